// The SDL2 backend of the window system on the offscreen driver: real SDL
// windows, SDL's events turned into our messages, wake-ups from other threads.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "common/test_env.h"

#include "platform/ui/sdl_backend.h"
#include "platform/ui/window_system.h"

namespace morvent::ui {
namespace {

// Each test starts a fresh SDL backend and records every message the two window classes receive;
// TearDown shuts it down so tests don't share windows.
class UiSdlBackend : public ::testing::Test {
protected:
    void SetUp() override {
        // The variables must be set before MakeSdlBackend so that SDL starts on the offscreen
        // video driver with software rendering and no sound device.
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        setenv("SDL_RENDER_DRIVER", "software", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        auto backend = MakeSdlBackend();
        ASSERT_TRUE(backend.ok()) << backend.error().what();
        ASSERT_TRUE(Initialize(std::move(*backend)).ok());
        RegisterClass({"Test", [this](const Message& m) {
                           log.push_back(m);
                           return DefWindowProc(m);
                       }});
        // NoDbl registers with only the redraw styles, so a second click within the double-click
        // time reaches it as another button down, as the input test checks.
        RegisterClass({"NoDbl",
                       [this](const Message& m) {
                           log.push_back(m);
                           return DefWindowProc(m);
                       },
                       kCsHRedraw | kCsVRedraw});
    }
    void TearDown() override { Shutdown(); }

    // The SDL window behind one of ours, found by its title.
    static Uint32 SdlId(const char* title) {
        // SDL hands out window ids from 1 upward; the search stops at 999 and returns 0 when no
        // window has that title.
        for (Uint32 id = 1; id < 1000; ++id) {
            SDL_Window* w = SDL_GetWindowFromID(id);
            if (w && std::string(SDL_GetWindowTitle(w)) == title)
                return id;
        }
        return 0;
    }

    // Runs the loop until it has nothing more to do.
    void Drain() {
        Message m;
        while (PeekMessage(m)) DispatchMessage(m);
    }

    // Returns the logged messages of one kind in the order they were dispatched.
    std::vector<Message> Of(std::uint32_t kind) {
        std::vector<Message> out;
        for (const auto& m : log) {
            if (m.kind == kind)
                out.push_back(m);
        }
        return out;
    }

    std::vector<Message> log;
};

TEST_F(UiSdlBackend, WindowsWithAndWithoutAFace) {
    EXPECT_EQ(CurrentBackend()->DriverName(), "offscreen");
    // The owner's rectangle has equal corners, so it is empty; the test expects no SDL window
    // behind it, while main, a window it owns, gets one.
    WindowId owner =
        CreateWindow("Test", "owner", kWsPopup | kWsVisible, 0, {400, 300, 400, 300}, 0);
    WindowId main = CreateWindow("Test", "main", kWsPopup, kWsExAcceptFiles, {0, 0, 16, 16}, owner);
    ASSERT_NE(main, 0u);
    EXPECT_FALSE(HasNativeWindow(owner));
    EXPECT_EQ(SdlId("owner"), 0u);
    Uint32 sdl = SdlId("main");
    ASSERT_NE(sdl, 0u);
    // The rectangle is left, top, right, bottom: 450 - 50 and 360 - 60 give the 400 by 300 that
    // SDL reports.
    MoveWindow(main, {50, 60, 450, 360}, true);
    ShowWindow(main, kSwShowNormal);
    int w = 0, h = 0;
    SDL_GetWindowSize(SDL_GetWindowFromID(sdl), &w, &h);
    EXPECT_EQ(w, 400);
    EXPECT_EQ(h, 300);
    EXPECT_TRUE(SDL_GetWindowFlags(SDL_GetWindowFromID(sdl)) & SDL_WINDOW_SHOWN);
    SetWindowText(main, "renamed");
    EXPECT_NE(SdlId("renamed"), 0u);
    // The plain face: the window surface holds the colour.
    EXPECT_TRUE(FillWindow(main, 0x102030));
    SDL_Surface* s = SDL_GetWindowSurface(SDL_GetWindowFromID(sdl));
    ASSERT_NE(s, nullptr);
    Uint8 r, g, b;
    // The first pixel is read back through the surface's own format, so the check holds whatever
    // pixel layout the software renderer chose.
    SDL_GetRGB(static_cast<Uint32*>(s->pixels)[0], s->format, &r, &g, &b);
    EXPECT_EQ((r << 16) | (g << 8) | b, 0x102030);
    // Destroying the owner also removes the window it owns, so the renamed SDL window is gone.
    DestroyWindow(owner);
    EXPECT_EQ(SdlId("renamed"), 0u);
}

TEST_F(UiSdlBackend, InputEventsBecomeMessages) {
    WindowId main =
        CreateWindow("Test", "main", kWsPopup | kWsVisible, kWsExAcceptFiles, {0, 0, 200, 100}, 0);
    WindowId plain = CreateWindow("NoDbl", "plain", kWsPopup | kWsVisible, 0, {0, 0, 50, 50}, 0);
    Uint32 sdl = SdlId("main");
    Uint32 sdlPlain = SdlId("plain");
    Drain();
    log.clear();

    // One event struct is reused: Alt+F4 must arrive as a system key with wParam kKeyF1 + 3, and
    // keypad plus as a plain key with kKeyAdd.
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.windowID = sdl;
    e.key.keysym.sym = SDLK_F4;
    e.key.keysym.mod = KMOD_LALT;
    SDL_PushEvent(&e);
    e.key.keysym.sym = SDLK_KP_PLUS;
    e.key.keysym.mod = KMOD_NONE;
    SDL_PushEvent(&e);

    SDL_Event click{};
    click.type = SDL_MOUSEBUTTONDOWN;
    click.button.windowID = sdl;
    click.button.button = SDL_BUTTON_LEFT;
    click.button.x = 30;
    click.button.y = 40;
    click.button.clicks = 1;
    SDL_PushEvent(&click);
    click.button.clicks = 2;  // the second click within the double-click time
    SDL_PushEvent(&click);
    // The same double click sent to the NoDbl window yields a second button down, not a double
    // click.
    click.button.windowID = sdlPlain;  // a class without double clicks
    SDL_PushEvent(&click);

    SDL_Event wheel{};
    wheel.type = SDL_MOUSEWHEEL;
    wheel.wheel.windowID = sdl;
    // Each wheel step becomes one kWheelDelta, so -2 steps give a delta of -2 * kWheelDelta.
    wheel.wheel.y = -2;
    SDL_PushEvent(&wheel);

    SDL_Event close{};
    close.type = SDL_WINDOWEVENT;
    close.window.windowID = sdl;
    // Gaining focus turns into kActivate with kActive; the close event that follows goes through
    // DefWindowProc, which destroys the window.
    close.window.event = SDL_WINDOWEVENT_FOCUS_GAINED;
    SDL_PushEvent(&close);
    close.window.event = SDL_WINDOWEVENT_CLOSE;
    SDL_PushEvent(&close);
    Drain();

    auto sys = Of(kSysKeyDown);
    ASSERT_EQ(sys.size(), 1u);
    EXPECT_EQ(sys[0].wParam, kKeyF1 + 3);
    auto keys = Of(kKeyDown);
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].wParam, kKeyAdd);
    auto downs = Of(kLButtonDown);
    // Of the three clicks, main's second becomes the double click, leaving main's first and
    // plain's click as the two button downs.
    ASSERT_EQ(downs.size(), 2u);
    EXPECT_EQ(downs[0].window, main);
    EXPECT_EQ(PointX(downs[0].lParam), 30);
    EXPECT_EQ(PointY(downs[0].lParam), 40);
    EXPECT_EQ(downs[1].window, plain);
    auto dbl = Of(kLButtonDblClk);
    ASSERT_EQ(dbl.size(), 1u);
    EXPECT_EQ(dbl[0].window, main);
    auto wheels = Of(kMouseWheel);
    ASSERT_EQ(wheels.size(), 1u);
    EXPECT_EQ(WheelDelta(wheels[0]), -2 * kWheelDelta);
    auto act = Of(kActivate);
    ASSERT_EQ(act.size(), 1u);
    EXPECT_EQ(act[0].wParam, kActive);
    // Close: the default handling destroys the window.
    EXPECT_EQ(Of(kClose).size(), 1u);
    EXPECT_EQ(Of(kDestroy).size(), 1u);
    EXPECT_FALSE(IsWindow(main));
}

TEST_F(UiSdlBackend, DroppedFilesArriveTogetherWithTheModifiersOfTheDrop) {
    WindowId main =
        CreateWindow("Test", "main", kWsPopup | kWsVisible, kWsExAcceptFiles, {0, 0, 200, 100}, 0);
    CreateWindow("Test", "refuses", kWsPopup | kWsVisible, 0, {0, 0, 20, 20}, 0);
    // A drop is one begin event, one event per file with a copied path, then a completion event;
    // the files of one drop arrive as a single message.
    auto drop = [](Uint32 window, std::vector<const char*> files) {
        SDL_Event e{};
        e.type = SDL_DROPBEGIN;
        e.drop.windowID = window;
        SDL_PushEvent(&e);
        for (const char* f : files) {
            e.type = SDL_DROPFILE;
            e.drop.file = SDL_strdup(f);
            SDL_PushEvent(&e);
        }
        e.type = SDL_DROPCOMPLETE;
        e.drop.file = nullptr;
        SDL_PushEvent(&e);
    };
    // The modifiers held during a drop become the message's wParam flags, Control and Shift here.
    SDL_SetModState(static_cast<SDL_Keymod>(KMOD_LCTRL | KMOD_LSHIFT));
    drop(SdlId("main"), {"/m/a b.avi", "/m/c.avi", "/m/d.avi"});
    Drain();
    SDL_SetModState(KMOD_NONE);
    drop(SdlId("main"), {"/m/e.avi"});
    // The window without kWsExAcceptFiles gets no message, which keeps the count at two.
    drop(SdlId("refuses"), {"/m/f.avi"});  // no kWsExAcceptFiles
    Drain();
    auto drops = Of(kDropFiles);
    ASSERT_EQ(drops.size(), 2u);
    EXPECT_EQ(drops[0].window, main);
    EXPECT_EQ(drops[0].wParam, std::uint64_t{kDropCtrl | kDropShift});
    ASSERT_TRUE(drops[0].files);
    // The blank in the first path survives: each file is one whole string.
    EXPECT_EQ(*drops[0].files, (std::vector<std::string>{"/m/a b.avi", "/m/c.avi", "/m/d.avi"}));
    EXPECT_EQ(drops[1].wParam, 0u);
    EXPECT_EQ(drops[1].files->size(), 1u);
}

TEST_F(UiSdlBackend, PostFromAnotherThreadWakesAWaitingLoop) {
    WindowId w = CreateWindow("Test", "w", kWsPopup, 0, {0, 0, 20, 20}, 0);
    Drain();
    std::thread poster([&] {
        // The 50 ms delay lets the main thread block in GetMessage first, so only the wake-up from
        // this thread can return it.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        PostMessage(w, kUser, 1, 0);
        PostQuitMessage(9);
    });
    // No timer: without the wake-up GetMessage would wait for ever.
    Message m;
    ASSERT_TRUE(GetMessage(m));
    EXPECT_EQ(m.kind, kUser);
    // The quit message makes GetMessage return false and carries the exit code 9 in wParam.
    EXPECT_FALSE(GetMessage(m));
    EXPECT_EQ(m.wParam, 9u);
    poster.join();
}

TEST_F(UiSdlBackend, CursorsAreAcceptedWithoutADisplay) {
    CursorId arrow = LoadSystemCursor(kCursorArrow);
    CursorImage img;
    img.width = img.height = 2;
    // Four bytes per pixel: a 2 by 2 cursor needs 16 bytes.
    img.rgba.assign(16, 255);
    CursorId own = CreateCursor(img);
    ASSERT_NE(own, 0u);
    SetCursor(own);
    SetCursor(arrow);
    EXPECT_EQ(CurrentCursor(), arrow);
    // ShowCursor returns a counter: hiding takes it from 0 to -1, showing brings it back to 0.
    EXPECT_EQ(ShowCursor(false), -1);
    EXPECT_EQ(ShowCursor(true), 0);
    // Three bytes cannot hold a 2 by 2 image, so CreateCursor fails with 0.
    img.rgba.resize(3);
    EXPECT_EQ(CreateCursor(img), 0u);
}

}  // namespace
}  // namespace morvent::ui

namespace morvent::ui {
namespace {

TEST(UiSdlDesktop, DoubleClickTimeFollowsTheDesktopSettings) {
    const char* old = getenv("XDG_CONFIG_HOME");
    std::string saved = old ? old : "";
    auto dir = test::MakeTempDir("morvent-gtk-");
    // Pointing XDG_CONFIG_HOME at an empty temporary folder means no settings file exists, which
    // reads as 0.
    setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    EXPECT_EQ(DesktopDoubleClickTime(), 0u);  // nothing said
    std::filesystem::create_directories(dir / "gtk-3.0");
    // The key must match whole, so my-gtk-double-click-time is passed over, and blanks around the
    // equals sign are allowed.
    test::WriteFile(dir / "gtk-3.0/settings.ini",
                    "[Settings]\nmy-gtk-double-click-time=900\ngtk-double-click-time = 350\n");
    EXPECT_EQ(DesktopDoubleClickTime(), 350u);

    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    auto backend = MakeSdlBackend();
    ASSERT_TRUE(backend.ok()) << backend.error().what();
    ASSERT_TRUE(Initialize(std::move(*backend)).ok());
    EXPECT_EQ(DoubleClickTime(), 350u);  // what SDL counts clicks with
    Shutdown();
    // Resetting the hint keeps the 350 ms from carrying into later tests in the same process.
    SDL_ResetHint(SDL_HINT_MOUSE_DOUBLE_CLICK_TIME);

    test::WriteFile(dir / "gtk-3.0/settings.ini", "[Settings]\ngtk-double-click-time=999999\n");
    // An out-of-range value is ignored rather than clamped, so the result falls back to 0.
    EXPECT_EQ(DesktopDoubleClickTime(), 0u);  // nonsense is ignored
    std::filesystem::remove_all(dir);
    // The caller's XDG_CONFIG_HOME is put back, or removed if it was never set.
    if (old) {
        setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    } else {
        unsetenv("XDG_CONFIG_HOME");
    }
}

}  // namespace
}  // namespace morvent::ui
