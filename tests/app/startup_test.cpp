// The player as real processes: start-up without a display and under Xvfb,
// clean exit on close with the settings saved, and the single-instance
// hand-over between two copies.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <thread>

#include "app/player.h"
#include "common/require.h"
#include "common/test_env.h"
#include "platform/instance.h"
#include "platform/registry.h"
#include "store/settings.h"
#include "store/storage_path.h"

namespace morvent {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kPlayer = std::string(MORVENT_BINARY_DIR) + "/morvent";

// One running player: its process, its trace (stderr) and its exit.
class PlayerProcess {
public:
    PlayerProcess(const fs::path& log, const fs::path& cwd, std::vector<std::string> args)
        : m_log(log) {
        m_pid = fork();
        if (m_pid == 0) {
            int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, 2);
            dup2(fd, 1);
            if (chdir(cwd.c_str()) != 0)
                _exit(126);
            std::vector<char*> argv{const_cast<char*>(kPlayer.c_str())};
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(kPlayer.c_str(), argv.data());
            _exit(127);
        }
    }
    ~PlayerProcess() {
        if (m_pid > 0 && !m_status) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }

    std::string Log() const { return test::ReadFile(m_log); }
    // Waits until the trace shows the milestone.
    bool WaitFor(const std::string& milestone, std::chrono::milliseconds limit = 20s) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (Log().find(" " + milestone + "\n") != std::string::npos)
                return true;
            if (Exited())
                return Log().find(" " + milestone + "\n") != std::string::npos;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    bool Exited() {
        if (m_status)
            return true;
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid)
            m_status = status;
        return m_status.has_value();
    }
    // The exit code, or -1 when it did not end in time or ended by a signal.
    int Wait(std::chrono::milliseconds limit = 20s) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (!Exited() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(10ms);
        if (!m_status)
            return -1;
        return WIFEXITED(*m_status) ? WEXITSTATUS(*m_status) : -1;
    }
    pid_t pid() const { return m_pid; }

    // The milestones in the trace, in order.
    std::vector<std::string> Milestones() const {
        std::vector<std::string> out;
        std::string log = Log();
        std::size_t at = 0;
        while ((at = log.find("trace ", at)) != std::string::npos) {
            std::size_t nameAt = log.find(' ', at + 6) + 1;
            std::size_t eol = log.find('\n', nameAt);
            out.push_back(log.substr(nameAt, eol - nameAt));
            at = eol;
        }
        return out;
    }

private:
    fs::path m_log;
    pid_t m_pid = -1;
    std::optional<int> m_status;
};

class AppStartup : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(kPlayer)) << "build the morvent target first: " << kPlayer;
        registry::ResetForTests();
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        setenv("SDL_RENDER_DRIVER", "software", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        setenv("MORVENT_TRACE", "1", 1);
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        media = home.path() / "media";
        fs::create_directories(media);
    }

    std::string Value(const char* name) {
        return storage::readValue(std::string("HKEY_CURRENT_USER\\") + kProgramKey + "\\" + name)
            .str();
    }
    bool HasValue(const char* name) {
        auto key = registry::OpenKey(registry::Root::kCurrentUser, kProgramKey);
        return key && registry::QueryValueInfo(*key, name).ok();
    }
    fs::path Log(const char* name) { return home.path() / name; }

    test::TempHome home;
    fs::path media;
};

TEST_F(AppStartup, HeadlessStartRunsTheLoopAndSavesOnClose) {
    PlayerProcess player(Log("first.log"), media, {"clip.avi"});
    ASSERT_TRUE(player.WaitFor("Go")) << player.Log();
    EXPECT_TRUE(instance::IsRunning(kMainClass));
    ASSERT_TRUE(instance::Notify(kMainClass, "close"));
    ASSERT_EQ(player.Wait(), 0) << player.Log();
    std::vector<std::string> got;
    for (const auto& m : player.Milestones()) {
        if (m != "Painted")
            got.push_back(m);
    }
    EXPECT_EQ(got,
              (std::vector<std::string>{
                  "Setings Loaded", "Language Loaded", "Filters Created", "Class registered",
                  "Owner Window Created", "Main Window Created", "Base Skin is going to be loaded",
                  "Skin is going to be loaded from file", "Skin Decompressed", "Skin XML Loaded",
                  "Skin Loaded", "Menu Updated", "Instance Initialized", "Go", "Destroy",
                  "Going to be terminated1", "Quit"}));
    EXPECT_NE(player.Log().find("Painted"), std::string::npos);
    // Settings, the playlist and the current file were saved; the socket is gone.
    EXPECT_NE(Value("XMLPlayerSettings").find("SETTINGS"), std::string::npos);
    EXPECT_EQ(Value("MVLPlaylist"), "\"" + (media / "clip.avi").string() + "\"\n");
    EXPECT_NE(Value("XMLPlayerSettings").find((media / "clip.avi").string()), std::string::npos);
    EXPECT_FALSE(instance::IsRunning(kMainClass));

    // The next start without a command line keeps the saved playlist; a
    // command line that names nothing (one empty argument) drops it.
    PlayerProcess again(Log("again.log"), media, {});
    ASSERT_TRUE(again.WaitFor("Go")) << again.Log();
    kill(again.pid(), SIGTERM);  // a termination request closes like the user would
    ASSERT_EQ(again.Wait(), 0) << again.Log();
    EXPECT_EQ(Value("MVLPlaylist"), "\"" + (media / "clip.avi").string() + "\"\n");
    PlayerProcess blank(Log("blank.log"), media, {""});
    ASSERT_TRUE(blank.WaitFor("Go")) << blank.Log();
    instance::Notify(kMainClass, "close");
    ASSERT_EQ(blank.Wait(), 0);
    EXPECT_EQ(Value("MVLPlaylist"), "");
}

TEST_F(AppStartup, SecondCopyHandsItsFilesToTheFirst) {
    PlayerProcess first(Log("first.log"), media, {"old.avi"});
    ASSERT_TRUE(first.WaitFor("Go")) << first.Log();

    fs::path other = home.path() / "other";
    fs::create_directories(other);
    PlayerProcess second(Log("second.log"), other, {"a.avi", "b c.avi"});
    EXPECT_EQ(second.Wait(), 0) << second.Log();
    // It stopped at the hand-over: no windows, nothing saved.
    std::string log = second.Log();
    EXPECT_NE(log.find("Language Loaded"), std::string::npos);
    EXPECT_EQ(log.find("Class registered"), std::string::npos);
    EXPECT_EQ(log.find("Going to be terminated1"), std::string::npos);

    // The first copy takes the value (command 123) and deletes it.
    auto end = std::chrono::steady_clock::now() + 10s;
    while (HasValue(kCommandLineValue) && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_FALSE(HasValue(kCommandLineValue));
    instance::Notify(kMainClass, "close");
    ASSERT_EQ(first.Wait(), 0) << first.Log();
    // The playlist was replaced with the two files as absolute paths.
    EXPECT_EQ(Value("MVLPlaylist"),
              "\"" + (other / "a.avi").string() + "\"\n\"" + (other / "b c.avi").string() + "\"\n");
}

// Twenty copies started at once, one file each: exactly one becomes the
// player; every other copy hands its file over and exits 0; the player's
// trace shows each hand-over once, and it ends with the last one's file.
TEST_F(AppStartup, TwentyCopiesAtOnceLoseNoFile) {
    std::vector<std::unique_ptr<PlayerProcess>> copies;
    for (int i = 0; i < 20; ++i) {
        const std::string name = "f" + std::to_string(i) + ".avi";
        copies.push_back(
            std::make_unique<PlayerProcess>(Log(("copy" + std::to_string(i) + ".log").c_str()),
                                            media, std::vector<std::string>{name}));
    }
    // The copies that hand over end by themselves; one stays.
    const auto end = std::chrono::steady_clock::now() + 60s;
    auto exited = [&] {
        int n = 0;
        for (auto& c : copies) n += c->Exited() ? 1 : 0;
        return n;
    };
    while (exited() < 19 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(20ms);
    std::this_thread::sleep_for(200ms);
    PlayerProcess* player = nullptr;
    int playerIndex = -1;
    for (int i = 0; i < 20; ++i) {
        PlayerProcess& c = *copies[static_cast<std::size_t>(i)];
        if (c.Exited()) {
            EXPECT_EQ(c.Wait(), 0) << c.Log();
            continue;
        }
        EXPECT_EQ(player, nullptr) << "a second player";
        player = &c;
        playerIndex = i;
    }
    ASSERT_NE(player, nullptr);
    ASSERT_TRUE(player->WaitFor("Go", 60s)) << player->Log();
    // Every hand-over is handled before the close that comes after them.
    instance::Notify(kMainClass, "close");
    ASSERT_EQ(player->Wait(60s), 0) << player->Log();
    std::vector<std::string> forwarded;
    for (const std::string& m : player->Milestones()) {
        if (m.rfind("Forwarded ", 0) == 0)
            forwarded.push_back(m.substr(10));
    }
    ASSERT_EQ(forwarded.size(), 19u) << player->Log();
    std::set<std::string> distinct(forwarded.begin(), forwarded.end());
    EXPECT_EQ(distinct.size(), 19u);
    for (int i = 0; i < 20; ++i) {
        const std::string item =
            "\"" + (media / ("f" + std::to_string(i) + ".avi")).string() + "\" ";
        EXPECT_EQ(distinct.count(item), i == playerIndex ? 0u : 1u) << item;
    }
    // The last hand-over replaced the playlist.
    const std::string last = forwarded.back();
    EXPECT_EQ(Value("MVLPlaylist"), last.substr(0, last.size() - 1) + "\n");
}

TEST_F(AppStartup, SecondCopyWithoutFilesOnlyRaisesTheFirst) {
    PlayerProcess first(Log("first.log"), media, {"keep.avi"});
    ASSERT_TRUE(first.WaitFor("Go")) << first.Log();
    PlayerProcess second(Log("second.log"), media, {});
    EXPECT_EQ(second.Wait(), 0) << second.Log();
    EXPECT_FALSE(HasValue(kCommandLineValue));
    // Give the first copy time to handle command 123, then close it.
    std::this_thread::sleep_for(300ms);
    instance::Notify(kMainClass, "close");
    ASSERT_EQ(first.Wait(), 0) << first.Log();
    EXPECT_EQ(Value("MVLPlaylist"), "\"" + (media / "keep.avi").string() + "\"\n");
}

TEST_F(AppStartup, WithMultiWindowBothCopiesRun) {
    Settings().MultiWindow = true;
    ASSERT_TRUE(Settings().Save());
    Settings().MultiWindow = false;
    PlayerProcess first(Log("first.log"), media, {"one.avi"});
    ASSERT_TRUE(first.WaitFor("Go")) << first.Log();
    PlayerProcess second(Log("second.log"), media, {"two.avi"});
    ASSERT_TRUE(second.WaitFor("Go")) << second.Log();
    EXPECT_FALSE(second.Exited());
    EXPECT_FALSE(HasValue(kCommandLineValue));
    kill(second.pid(), SIGTERM);
    EXPECT_EQ(second.Wait(), 0) << second.Log();
    EXPECT_FALSE(first.Exited());
    instance::Notify(kMainClass, "close");
    EXPECT_EQ(first.Wait(), 0) << first.Log();
}

TEST_F(AppStartup, StaleSocketOfACrashedCopyDoesNotStopTheNextStart) {
    PlayerProcess crashed(Log("crashed.log"), media, {});
    ASSERT_TRUE(crashed.WaitFor("Go")) << crashed.Log();
    kill(crashed.pid(), SIGKILL);
    crashed.Wait();
    ASSERT_TRUE(fs::exists(instance::SocketPath(kMainClass)));
    PlayerProcess next(Log("next.log"), media, {"x.avi"});
    ASSERT_TRUE(next.WaitFor("Go")) << next.Log();
    EXPECT_TRUE(instance::IsRunning(kMainClass));
    instance::Notify(kMainClass, "close");
    EXPECT_EQ(next.Wait(), 0) << next.Log();
}

TEST_F(AppStartup, RealX11DisplayUnderXvfb) {
    MORVENT_REQUIRE(test::HaveTool("xvfb-run"), "xvfb-run");
    // Without xdotool the window is checked less closely; under CI that is a failure.
    const bool xdotool = test::HaveTool("xdotool");
    EXPECT_TRUE(xdotool || !test::InCi()) << "missing under CI: xdotool";
    unsetenv("SDL_VIDEODRIVER");
    // The X11 client libraries keep a D-Bus buffer for the life of the
    // process; leak checking (in sanitizer builds) is about our code.
    test::WriteFile(home.path() / "lsan.supp", "leak:libdbus-1.so\n");
    setenv("LSAN_OPTIONS", ("suppressions=" + (home.path() / "lsan.supp").string()).c_str(), 1);
    // Xvfb's GL is emulated on the processor (and its driver is unloaded at
    // exit, out of reach of leak suppressions): the software renderer.
    test::ScopedEnv software("SDL_RENDER_DRIVER", "software");
    fs::path script = home.path() / "x11.sh";
    // Inside the X server: start, wait for the loop, find the window by its
    // title, ask the player to close with a termination request.
    test::WriteFile(script,
                    "#!/bin/sh\n"
                    "cd '" +
                        media.string() +
                        "'\n"
                        "'" +
                        kPlayer + "' clip.avi 2>'" + Log("x11.log").string() +
                        "' &\n"
                        "pid=$!\n"
                        "for i in $(seq 200); do grep -q ' Go$' '" +
                        Log("x11.log").string() + "' && break; sleep 0.05; done\n" +
                        (xdotool ? "xdotool search --name '^Morvent Player 1.6$' >'" +
                                       (home.path() / "windows.txt").string() + "'\n"
                                 : std::string()) +
                        "kill -TERM $pid\n"
                        "wait $pid\n");
    int rc = test::Run("xvfb-run -a sh '" + script.string() + "'");
    std::string log = test::ReadFile(Log("x11.log"));
    EXPECT_EQ(rc, 0) << log;
    EXPECT_NE(log.find(" Go\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" Quit\n"), std::string::npos) << log;
    if (xdotool) {
        EXPECT_FALSE(test::ReadFile(home.path() / "windows.txt").empty());
    }
    EXPECT_NE(Value("XMLPlayerSettings").find("SETTINGS"), std::string::npos);
}

}  // namespace
}  // namespace morvent
