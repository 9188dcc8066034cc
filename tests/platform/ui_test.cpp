// The window system's core on the backend without a desktop, the accelerator
// tables and the single-instance socket. The SDL backend is tested in
// tests/app, which links SDL.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "common/test_env.h"
#include "platform/instance.h"
#include "platform/ui/accelerators.h"
#include "platform/ui/window_system.h"

namespace morvent::ui {
namespace {

class UiWindowSystem : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(Initialize(MakeNullBackend(800, 600)).ok()); }
    void TearDown() override {
        also = nullptr;  // it may refer to the test body's locals
        Shutdown();
    }

    // A class whose procedure records every message and hands it to `also`.
    WindowId Make(const std::string& cls, WindowId owner = 0, Rect r = {0, 0, 100, 80}) {
        if (!IsClassRegistered(cls)) {
            RegisterClass({cls, [this](const Message& m) {
                               log.push_back(m);
                               if (also)
                                   return also(m);
                               return DefWindowProc(m);
                           }});
        }
        return CreateWindow(cls, "t", kWsVisible, 0, r, owner);
    }

    std::vector<Message> log;
    std::function<std::int64_t(const Message&)> also;
};

TEST_F(UiWindowSystem, CloseDestroysOwnedWindowsFirstAndEndsTheLoop) {
    WindowId owner = Make("Owner", 0, {400, 300, 400, 300});
    WindowId main = Make("Main", owner);
    ASSERT_NE(owner, 0u);
    ASSERT_NE(main, 0u);
    EXPECT_FALSE(HasNativeWindow(owner));  // 0 x 0: no face on the desktop
    EXPECT_TRUE(HasNativeWindow(main));
    EXPECT_EQ(FindWindow("Main"), main);
    also = [&](const Message& m) -> std::int64_t {
        if (m.window == main && m.kind == kDestroy)
            PostQuitMessage(7);
        return DefWindowProc(m);
    };
    PostMessage(owner, kClose, 0, 0);
    EXPECT_EQ(RunMessageLoop(), 7);
    EXPECT_FALSE(IsWindow(owner));
    EXPECT_FALSE(IsWindow(main));
    EXPECT_EQ(FindWindow("Main"), 0u);
    // The owned window's kDestroy comes before the owner's.
    std::vector<WindowId> destroyed;
    for (const auto& m : log) {
        if (m.kind == kDestroy)
            destroyed.push_back(m.window);
    }
    EXPECT_EQ(destroyed, (std::vector<WindowId>{main, owner}));
}

TEST_F(UiWindowSystem, OrderOfPostedPaintAndTimerMessages) {
    WindowId w = Make("W");
    ASSERT_TRUE(SetTimer(w, 5, 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    PostCommand(w, 32817);
    Message m;
    // The creation left the visible window invalid: posted first, then
    // paint, then the timer.
    ASSERT_TRUE(GetMessage(m));
    EXPECT_EQ(m.kind, kCommand);
    EXPECT_EQ(CommandId(m), 32817u);
    ASSERT_TRUE(GetMessage(m));
    EXPECT_EQ(m.kind, kPaint);
    ASSERT_TRUE(GetMessage(m));
    EXPECT_EQ(m.kind, kTimer);
    EXPECT_EQ(m.wParam, 5u);
    // Nothing is pending: a PostQuitMessage ends GetMessage with the code.
    KillTimer(w, 5);
    PostQuitMessage(3);
    EXPECT_FALSE(GetMessage(m));
    EXPECT_EQ(m.kind, kQuit);
    EXPECT_EQ(m.wParam, 3u);
}

TEST_F(UiWindowSystem, TimersTickAtTheirPeriodWithoutPilingUp) {
    WindowId w = Make("W");
    int ticks = 0;
    also = [&](const Message& m) -> std::int64_t {
        if (m.kind == kTimer && ++ticks == 3)
            PostQuitMessage(0);
        return 0;
    };
    SetTimer(w, 0, 20);
    auto start = std::chrono::steady_clock::now();
    RunMessageLoop();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - start)
                  .count();
    EXPECT_EQ(ticks, 3);
    EXPECT_GE(ms, 55);  // three periods of 20 ms, not sooner
    // A timer that could not run for many periods gives one message, not many.
    ticks = 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Message m;
    int timerMessages = 0;
    while (PeekMessage(m)) {
        if (m.kind == kTimer)
            ++timerMessages;
    }
    // One for the missed periods (a second only if this loop itself was held
    // up for a whole period), never one per missed period.
    EXPECT_GE(timerMessages, 1);
    EXPECT_LE(timerMessages, 2);
    // Destroying the window stops its timers.
    DestroyWindow(w);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(PeekMessage(m));
}

TEST_F(UiWindowSystem, OtherThreadsPostAndSendSafely) {
    WindowId w = Make("W");
    std::atomic<int> commands{0};
    also = [&](const Message& m) -> std::int64_t {
        EXPECT_TRUE(IsUiThread());
        if (m.kind == kCommand)
            ++commands;
        if (m.kind == kUser)
            return 41 + static_cast<std::int64_t>(m.wParam);
        if (m.kind == kUser + 1)
            PostQuitMessage(0);
        return 0;
    };
    std::int64_t sent = 0;
    std::thread worker([&] {
        for (int i = 0; i < 1000; ++i) PostCommand(w, 32818);
        sent = SendMessage(w, kUser, 1, 0);  // waits for the UI thread
        PostMessage(w, kUser + 1, 0, 0);
    });
    RunMessageLoop();
    worker.join();
    EXPECT_EQ(commands.load(), 1000);
    EXPECT_EQ(sent, 42);
}

TEST_F(UiWindowSystem, SenderIsReleasedWhenTheSystemShutsDown) {
    Make("W");
    WindowId w = FindWindow("W");
    std::atomic<bool> returned{false};
    std::thread worker([&] {
        EXPECT_EQ(SendMessage(w, kUser, 0, 0), 0);
        returned = true;
    });
    // Let the worker queue its message, then shut down without running it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Shutdown();
    worker.join();
    EXPECT_TRUE(returned);
    ASSERT_TRUE(Initialize(MakeNullBackend()).ok());  // for TearDown
    EXPECT_FALSE(PostMessage(w, kUser, 0, 0) && IsWindow(w));
}

TEST_F(UiWindowSystem, MinimiseAndRestoreOnAFacelessOwnerActOnTheWindowsItOwns) {
    WindowId owner = Make("Owner", 0, {400, 300, 400, 300});
    WindowId main = Make("Main", owner);
    SendMessage(owner, kSysCommand, kScMinimize, 0);
    EXPECT_TRUE(IsMinimized(main));
    SendMessage(owner, kSysCommand, kScRestore, 0);
    EXPECT_FALSE(IsMinimized(main));
}

TEST_F(UiWindowSystem, AcceleratorsTurnKeysIntoCommandsWithExactModifiers) {
    auto table = AcceleratorTable::Parse(
        "# comment\n"
        "32817 Space\n"
        "32818 Ctrl+Down\n"
        "325 Num+\n"
        "32881 Shift+O Ctrl+Shift+O\n"
        "105 Alt+F4\n");
    ASSERT_TRUE(table.ok()) << table.error().what();
    WindowId w = Make("W");
    std::vector<std::uint32_t> commands;
    also = [&](const Message& m) -> std::int64_t {
        if (table->Translate(w, m))
            return 0;
        if (m.kind == kCommand)
            commands.push_back(static_cast<std::uint32_t>(m.wParam));
        return 0;
    };
    auto key = [&](std::uint32_t kind, std::uint32_t k) {
        Message m;
        m.window = w;
        m.kind = kind;
        m.wParam = k;
        DispatchMessage(m);
    };
    auto press = [&](std::vector<std::uint32_t> mods, std::uint32_t k) {
        for (auto mod : mods) key(kKeyDown, mod);
        key(GetKeyState(kKeyAlt) < 0 ? std::uint32_t{kSysKeyDown} : kKeyDown, k);
        key(kKeyUp, k);
        for (auto mod : mods) key(kKeyUp, mod);
    };
    press({}, kKeySpace);
    press({kKeyControl}, kKeySpace);  // Ctrl+Space has no entry
    press({kKeyControl}, kKeyDownArrow);
    press({}, kKeyAdd);
    press({kKeyShift}, 'O');
    press({kKeyControl, kKeyShift}, 'O');
    press({kKeyControl}, 'O');  // no entry
    press({kKeyAlt}, kKeyF1 + 3);
    const std::uint32_t acc = 1u << 16;  // the high word marks an accelerator
    EXPECT_EQ(commands, (std::vector<std::uint32_t>{32817 | acc, 32818 | acc, 325 | acc,
                                                    32881 | acc, 32881 | acc, 105 | acc}));
}

TEST(UiAcceleratorParse, RejectsBadLines) {
    for (const char* text : {"abc Space\n", "0 Space\n", "70000 Space\n", "32817\n",
                             "32817 Hyper+X\n", "32817 F25\n", "32817 Ctrl+\n"}) {
        EXPECT_FALSE(AcceleratorTable::Parse(text).ok()) << text;
    }
    std::string huge = "1 " + std::string(300, 'A') + "\n";
    EXPECT_FALSE(AcceleratorTable::Parse(huge).ok());
}

TEST(UiCursorResource, ParsesPixelsAndRejectsDamage) {
    std::string good = "hotspot 1 0\n#o.\n.o#\n";
    auto c = ParseCursorResource({reinterpret_cast<const std::uint8_t*>(good.data()), good.size()});
    ASSERT_TRUE(c.ok()) << c.error().what();
    EXPECT_EQ(c->width, 3);
    EXPECT_EQ(c->height, 2);
    EXPECT_EQ(c->hotX, 1);
    // '#' is opaque black, 'o' opaque white, '.' clear.
    EXPECT_EQ(c->rgba[3], 255);
    EXPECT_EQ(c->rgba[4], 255);
    EXPECT_EQ(c->rgba[11], 0);
    for (std::string bad : {std::string(""), std::string("#o\n"), std::string("hotspot 5 0\n#o\n"),
                            std::string("hotspot 0 0\n#o\n#\n"), std::string("hotspot 0 0\n#x\n"),
                            "hotspot 0 0\n" + std::string(200, '#') + "\n"}) {
        EXPECT_FALSE(
            ParseCursorResource({reinterpret_cast<const std::uint8_t*>(bad.data()), bad.size()})
                .ok())
            << bad;
    }
}

class SingleInstance : public ::testing::Test {
protected:
    test::TempHome home;
};

TEST_F(SingleInstance, SecondListenerIsRefusedAndNotificationsArrive) {
    std::atomic<int> got{0};
    std::string last;
    std::mutex lock;
    auto server = instance::InstanceServer::Listen(
        "TestClass", [&](const std::string& line, const std::string&) {
            std::lock_guard<std::mutex> g(lock);
            last = line;
            ++got;
        });
    ASSERT_TRUE(server.ok()) << server.error().what();
    const std::string path = (*server)->path();
    EXPECT_EQ(path.rfind(home.path().string() + "/run/TestClass-", 0), 0u) << path;
    EXPECT_TRUE(instance::IsRunning("TestClass"));
    auto second = instance::InstanceServer::Listen("TestClass", nullptr);
    ASSERT_FALSE(second.ok());
    EXPECT_NE(second.error().what().find("already running"), std::string::npos);

    ASSERT_TRUE(instance::Notify("TestClass", "123"));
    for (int i = 0; i < 200 && got.load() < 1; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The IsRunning probe connects without writing: it is not a notification.
    EXPECT_EQ(got.load(), 1);
    {
        std::lock_guard<std::mutex> g(lock);
        EXPECT_EQ(last, "123");
    }
    server->reset();
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(instance::IsRunning("TestClass"));
    EXPECT_FALSE(instance::Notify("TestClass", "123"));
}

TEST_F(SingleInstance, StaleSocketOfACrashedCopyDoesNotBlock) {
    // A bound socket whose owner never listens and is gone: what a crash
    // leaves behind.
    std::string path = instance::SocketPath("TestClass");
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", path.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    close(fd);
    ASSERT_TRUE(std::filesystem::exists(path));
    EXPECT_FALSE(instance::IsRunning("TestClass"));
    auto server = instance::InstanceServer::Listen("TestClass", nullptr);
    ASSERT_TRUE(server.ok()) << server.error().what();
    EXPECT_TRUE(instance::IsRunning("TestClass"));
}

TEST_F(SingleInstance, NonSocketFileIsLeftAloneAndTempFolderIsTheFallback) {
    unsetenv("XDG_RUNTIME_DIR");
    std::string path = instance::SocketPath("TestClass");
    const std::string own = (home.path() / "tmp").string() + "/morvent-" + std::to_string(getuid());
    EXPECT_EQ(path.rfind(own + "/TestClass-", 0), 0u) << path;
    // The fallback folder is ours alone.
    struct stat st;
    ASSERT_EQ(lstat(own.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    test::WriteFile(path, "not a socket");
    EXPECT_FALSE(instance::InstanceServer::Listen("TestClass", nullptr).ok());
    EXPECT_EQ(test::ReadFile(path), "not a socket");
}

// In a shared temp folder another user may have made our folder's name
// first (here: a link to a folder elsewhere, or a folder others may enter):
// the player then uses no socket rather than one another user controls.
TEST_F(SingleInstance, PlantedFallbackFolderIsRefused) {
    unsetenv("XDG_RUNTIME_DIR");
    const std::string own = (home.path() / "tmp").string() + "/morvent-" + std::to_string(getuid());
    const std::filesystem::path elsewhere = home.path() / "elsewhere";
    std::filesystem::create_directories(elsewhere);
    std::filesystem::create_directory_symlink(elsewhere, own);
    EXPECT_EQ(instance::SocketPath("TestClass"), "");
    EXPECT_FALSE(instance::InstanceServer::Listen("TestClass", nullptr).ok());
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
    std::filesystem::remove(own);
    std::filesystem::create_directories(own);
    std::filesystem::permissions(own, std::filesystem::perms::all);
    EXPECT_EQ(instance::SocketPath("TestClass"), "");
}

// Command lines handed over by many copies at once each arrive whole and
// once; a copy with another configuration folder is a player of its own.
TEST_F(SingleInstance, ForwardedCommandLinesArriveWholeAndOnce) {
    std::mutex lock;
    std::vector<std::string> texts;
    auto server = instance::InstanceServer::Listen(
        "TestClass", [&](const std::string& line, const std::string& text) {
            std::lock_guard<std::mutex> g(lock);
            if (line == instance::kForwardPrefix)
                texts.push_back(text);
        });
    ASSERT_TRUE(server.ok()) << server.error().what();
    const std::string big(100000, 'x');
    std::vector<std::thread> senders;
    std::atomic<int> delivered{0};
    for (int i = 0; i < 20; ++i) {
        senders.emplace_back([&, i] {
            if (instance::Forward("TestClass", "\"/m/" + std::to_string(i) + ".avi\" " + big))
                ++delivered;
        });
    }
    for (auto& t : senders) t.join();
    // Forward returns once the player has read the message; its handler
    // may still be running for the last ones.
    EXPECT_EQ(delivered.load(), 20);
    std::vector<std::string> got;
    for (int wait = 0; wait < 500; ++wait) {
        {
            std::lock_guard<std::mutex> g(lock);
            got = texts;
        }
        if (got.size() >= 20u)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(got.size(), 20u);
    std::sort(got.begin(), got.end());
    for (int i = 0; i < 20; ++i)
        EXPECT_NE(std::find(got.begin(), got.end(), "\"/m/" + std::to_string(i) + ".avi\" " + big),
                  got.end())
            << i;
    setenv("XDG_CONFIG_HOME", (home.path() / "other-config").c_str(), 1);
    EXPECT_FALSE(instance::IsRunning("TestClass"));
}

TEST_F(SingleInstance, SilentPeerDoesNotHoldTheListener) {
    std::atomic<int> got{0};
    auto server = instance::InstanceServer::Listen(
        "TestClass", [&](const std::string&, const std::string&) { ++got; });
    ASSERT_TRUE(server.ok());
    // A peer that connects and says nothing, then a real notification.
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", (*server)->path().c_str());
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ASSERT_TRUE(instance::Notify("TestClass", "123"));
    for (int i = 0; i < 300 && got.load() < 1; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(got.load(), 1);
    close(fd);
}

}  // namespace
}  // namespace morvent::ui
