// Which renderer draws the window: the GPU's unless its GL driver rasterises
// on the processor, SDL's software renderer then; an option and the
// environment force either. Xvfb's GL is Mesa on the processor, so under it
// the automatic choice must end in the software renderer, and that renderer
// must still reach the window the GL renderer had taken over.
#include <gtest/gtest.h>

#include <SDL.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/require.h"
#include "common/test_env.h"
#include "platform/display/display.h"

namespace morvent {
namespace {

using namespace display;

// The cases show that the match ignores case ("LLVMPIPE"), and that "LLVM" inside a hardware
// driver's string (the Radeon case) does not count; an empty or null name counts as hardware.
TEST(RendererChoice, SoftwareRasterizersAreKnownByName) {
    struct Case {
        const char* glRenderer;
        bool software;
    };
    const Case cases[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
        {"softpipe", true},
        {"Mesa DRI swrast", true},
        {"Software Rasterizer", true},
        {"LLVMPIPE", true},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
        {"NVIDIA GeForce RTX 3060/PCIe/SSE2", false},
        {"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49)", false},
        {"virgl", false},
        {"", false},
        {nullptr, false},
    };
    // A null name is streamed as "(null)", because streaming a null char pointer is undefined.
    for (const Case& c : cases)
        EXPECT_EQ(IsSoftwareRasterizer(c.glRenderer), c.software)
            << (c.glRenderer ? c.glRenderer : "(null)");
}

// The cases show that parsing ignores case, that "accelerated" means the GPU, and that "opengl",
// empty and null are rejected.
TEST(RendererChoice, PreferenceFromOptionAndEnvironment) {
    struct Case {
        const char* text;
        bool valid;
        RendererPreference value;
    };
    const Case cases[] = {
        {"auto", true, RendererPreference::kAuto},
        {"GPU", true, RendererPreference::kGpu},
        {"accelerated", true, RendererPreference::kGpu},
        {"Software", true, RendererPreference::kSoftware},
        {"opengl", false, RendererPreference::kAuto},
        {"", false, RendererPreference::kAuto},
        {nullptr, false, RendererPreference::kAuto},
    };
    for (const Case& c : cases) {
        // p is reset on each round, so a value left from an earlier case cannot pass the check.
        RendererPreference p = RendererPreference::kAuto;
        EXPECT_EQ(ParseRendererPreference(c.text, &p), c.valid) << (c.text ? c.text : "(null)");
        EXPECT_EQ(p, c.value) << (c.text ? c.text : "(null)");
    }

    // The option sets the preference; a valid environment value wins over
    // it, an invalid one is ignored.
    SetRendererPreference(RendererPreference::kGpu);
    {
        // The variable is set only for this block, so the next block starts from the option alone.
        test::ScopedEnv env("MORVENT_RENDERER", "software");
        EXPECT_EQ(CurrentRendererPreference(), RendererPreference::kSoftware);
    }
    {
        test::ScopedEnv env("MORVENT_RENDERER", "fastest");
        EXPECT_EQ(CurrentRendererPreference(), RendererPreference::kGpu);
    }
    // With the variable gone, only the option set above decides.
    unsetenv("MORVENT_RENDERER");
    EXPECT_EQ(CurrentRendererPreference(), RendererPreference::kGpu);
    // The preference is process-wide, so it goes back to automatic for the tests that follow.
    SetRendererPreference(RendererPreference::kAuto);
}

// ---- Under Xvfb ----

struct X11Api {
    void* lib = nullptr;
    ::Display* (*open)(const char*) = nullptr;
    int (*close)(::Display*) = nullptr;
    Window (*root)(::Display*) = nullptr;
    XImage* (*getImage)(::Display*, Drawable, int, int, unsigned, unsigned, unsigned long,
                        int) = nullptr;
    int (*sync)(::Display*, Bool) = nullptr;
    // libX11 is loaded at run time. The call returns true only when all five functions were found,
    // and ShownColour relies on each of them.
    bool Load() {
        lib = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        if (!lib)
            return false;
        open = reinterpret_cast<decltype(open)>(dlsym(lib, "XOpenDisplay"));
        close = reinterpret_cast<decltype(close)>(dlsym(lib, "XCloseDisplay"));
        root = reinterpret_cast<decltype(root)>(dlsym(lib, "XDefaultRootWindow"));
        getImage = reinterpret_cast<decltype(getImage)>(dlsym(lib, "XGetImage"));
        sync = reinterpret_cast<decltype(sync)>(dlsym(lib, "XSync"));
        return open && close && root && getImage && sync;
    }
};

// Fills the window with one colour through the renderer and reads the
// middle pixel back from the X server.
std::uint32_t ShownColour(X11Api& x, SDL_Window* window, SDL_Renderer* renderer,
                          std::uint32_t rgb) {
    // Ten rounds of pumping events, clearing, presenting and waiting 20 ms give the newly shown
    // window time to be mapped and to get the colour to the X server before it is read back.
    for (int i = 0; i < 10; ++i) {
        SDL_PumpEvents();
        SDL_SetRenderDrawColor(renderer, (rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF, 255);
        SDL_RenderClear(renderer);
        SDL_RenderPresent(renderer);
        SDL_Delay(20);
    }
    int wx = 0, wy = 0;
    SDL_GetWindowPosition(window, &wx, &wy);
    ::Display* dpy = x.open(nullptr);
    // 0xFFFFFFFF cannot match any tested colour, because a pixel that is read is masked to 24
    // bits.
    if (!dpy)
        return 0xFFFFFFFF;
    // XSync sends any pending requests and waits for them, so the read below sees the server's
    // current state.
    x.sync(dpy, False);
    // The pixel 30 right and 20 down from the window's corner lies near the middle of the 64 x 48
    // window.
    XImage* shot = x.getImage(dpy, x.root(dpy), wx + 30, wy + 20, 1, 1, AllPlanes, ZPixmap);
    std::uint32_t got =
        shot ? static_cast<std::uint32_t>(XGetPixel(shot, 0, 0) & 0xFFFFFF) : 0xFFFFFFFF;
    if (shot)
        XDestroyImage(shot);
    x.close(dpy);
    return got;
}

// This runs only when the parent test sets MORVENT_RENDERER_CHILD, inside the Xvfb server it
// starts.
TEST(RendererChoiceX11, Child) {
    if (!std::getenv("MORVENT_RENDERER_CHILD"))
        GTEST_SKIP() << "runs only under the parent test";
    X11Api x;
    ASSERT_TRUE(x.Load());
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    ASSERT_STREQ(SDL_GetCurrentVideoDriver(), "x11");
    struct Case {
        RendererPreference preference;
        std::uint32_t colour;
    };
    const Case cases[] = {
        {RendererPreference::kAuto, 0xC02010},
        {RendererPreference::kSoftware, 0x10C020},
        {RendererPreference::kGpu, 0x2010C0},
    };
    // Each preference gets a new window and its own colour, so a picture left by an earlier case
    // cannot pass.
    for (const Case& c : cases) {
        SDL_Window* window = SDL_CreateWindow("morvent renderer test", 10, 10, 64, 48,
                                              SDL_WINDOW_SHOWN | SDL_WINDOW_BORDERLESS);
        ASSERT_NE(window, nullptr) << SDL_GetError();
        RendererChoice choice = CreateRendererFor(window, c.preference);
        ASSERT_NE(choice.renderer, nullptr) << SDL_GetError();
        const int which = static_cast<int>(c.preference);
        // A forced GPU choice may end in SDL's software renderer or in a GL renderer named after
        // Mesa's processor driver; either is accepted.
        if (c.preference == RendererPreference::kGpu) {
            // Xvfb's GL is Mesa's processor driver; forced, it is kept.
            if (choice.name != "software") {
                EXPECT_TRUE(IsSoftwareRasterizer(choice.name.c_str())) << choice.name;
            }
        } else {
            EXPECT_EQ(choice.name, "software") << which;
        }
        // A fallback reason is optional, but when one is given it must name the processor.
        if (c.preference == RendererPreference::kAuto && !choice.fallbackReason.empty()) {
            EXPECT_NE(choice.fallbackReason.find("processor"), std::string::npos)
                << choice.fallbackReason;
        }
        // Whichever renderer it is, its picture reaches the window.
        EXPECT_EQ(ShownColour(x, window, choice.renderer, c.colour), c.colour)
            << which << " " << choice.name;
        SDL_DestroyRenderer(choice.renderer);
        SDL_DestroyWindow(window);
    }
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

// The parent runs this same binary again under xvfb-run, with -a picking a free display. The env
// -u options remove any renderer forced from outside, and the child's output is discarded, so a
// failure prints the command to rerun it by hand.
TEST(RendererChoiceX11, UnderXvfb) {
    if (std::getenv("MORVENT_RENDERER_CHILD"))
        GTEST_SKIP() << "the child itself";
    MORVENT_REQUIRE(test::HaveTool("xvfb-run"), "xvfb-run");
    X11Api x;
    MORVENT_REQUIRE(x.Load(), "libX11");
    // /proc/self/exe resolves to the running test binary.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string command =
        "xvfb-run -a -s '-screen 0 320x240x24' env -u SDL_RENDER_DRIVER -u MORVENT_RENDERER "
        "MORVENT_RENDERER_CHILD=1 SDL_VIDEODRIVER=x11 SDL_FRAMEBUFFER_ACCELERATION=0 '" +
        self + "' --gtest_filter=RendererChoiceX11.Child >/dev/null 2>&1";
    EXPECT_EQ(test::Run(command), 0) << "rerun with: " << command;
}

}  // namespace
}  // namespace morvent
