// The two programs as a user or a packager runs them, in a private HOME:
// morvent --install, --associate and --release, then the installed
// morvent-uninstall --yes, with and without a previous default handler and
// with the player running meanwhile. Afterwards the home folder is as it
// was before installing.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <map>
#include <thread>

#include "common/require.h"
#include "install/install_fixture.h"
#include "install/install_log.h"
#include "platform/instance.h"
#include "platform/shell.h"
#include "uninstall/uninstaller.h"

extern char** environ;

namespace morvent::uninstall {
namespace {

namespace fs = std::filesystem;

const std::string kPlayer = std::string(MORVENT_BINARY_DIR) + "/morvent";

// Every path below root with its content's hash; the registry database
// (whose content is checked apart), the caches of tools and the private
// runtime folders are left out.
std::map<std::string, std::string> Listing(const fs::path& root) {
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        const std::string rel = fs::relative(it->path(), root).string();
        if (rel.rfind(".config/morvent/registry.db", 0) == 0 || rel.rfind(".cache", 0) == 0 ||
            rel.rfind("run", 0) == 0 || rel.rfind("tmp", 0) == 0 ||
            rel == ".config/mimeapps.list") {
            continue;
        }
        std::string what = it->is_directory() ? "folder" : "";
        if (it->is_regular_file())
            what = install::FingerprintOf(test::ReadFile(it->path())).sha256;
        out[rel] = what;
    }
    return out;
}

std::string Output(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[256];
        while (fgets(buf, sizeof buf, p)) out += buf;
        pclose(p);
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

struct Scenario {
    const char* name;
    const char* previous;  // the default handler of AVI and MKV files before, "" for none
    bool playerRunning;
};

class Programs : public ::testing::TestWithParam<Scenario> {};

TEST_P(Programs, InstallAssociateReleaseUninstall) {
    MORVENT_REQUIRE(test::HaveTool("xdg-mime"), "xdg-mime (xdg-utils)");
    ASSERT_TRUE(fs::exists(kPlayer)) << kPlayer;
    const Scenario s = GetParam();
    test::PrivateDesktop desktop;
    test::ScopedEnv video("SDL_VIDEODRIVER", "offscreen");
    test::ScopedEnv audio("SDL_AUDIODRIVER", "dummy");
    test::ScopedEnv render("SDL_RENDER_DRIVER", "software");
    const fs::path home = desktop.home.path();
    // A desktop in use: a list of defaults, another player's entry, documents.
    fs::create_directories(home / ".local/share/applications");
    fs::create_directories(home / "Documents");
    test::WriteFile(home / "Documents/letter.txt", "keep me");
    test::WriteFile(home / ".local/share/applications/other.desktop",
                    "[Desktop Entry]\nType=Application\nName=Other\nExec=/bin/true %f\n"
                    "MimeType=video/x-msvideo;video/x-matroska;\n");
    test::WriteFile(home / ".config/mimeapps.list",
                    "[Default Applications]\ntext/plain=editor.desktop;\n");
    if (*s.previous) {
        ASSERT_TRUE(shell::WriteUserMimeDefault("video/x-msvideo", s.previous));
        ASSERT_TRUE(shell::WriteUserMimeDefault("video/x-matroska", s.previous));
    }
    // The settings store exists once any of the programs has run.
    ASSERT_TRUE(registry::CreateKey(registry::Root::kCurrentUser, "Software").ok());
    registry::ResetForTests();
    const std::string mimeBefore = test::ReadFile(home / ".config/mimeapps.list");

    const std::string prefix = (home / "opt/Morvent Player").string();
    fs::create_directories(home / "opt");
    const auto before = Listing(home);
    ASSERT_EQ(test::Run("'" + kPlayer + "' --install --prefix '" + prefix + "' >/dev/null"), 0);
    ASSERT_TRUE(fs::exists(prefix + "/morvent-uninstall"));
    ASSERT_EQ(test::Run("'" + kPlayer + "' --associate avi .MKV"), 0);
    EXPECT_EQ(Output("xdg-mime query default video/x-msvideo"), "morvent-player.desktop");
    EXPECT_EQ(Output("xdg-mime query default video/x-matroska"), "morvent-player.desktop");
    ASSERT_EQ(test::Run("'" + kPlayer + "' --release mkv"), 0);
    EXPECT_EQ(shell::UserMimeDefault("video/x-matroska"), s.previous);
    // Without a default of the user's, the desktop picks any handler.
    if (*s.previous) {
        EXPECT_EQ(Output("xdg-mime query default video/x-matroska"),
                  std::string(s.previous).substr(0, std::string(s.previous).find(';')));
    }
    EXPECT_NE(test::Run("'" + kPlayer + "' --associate txt 2>/dev/null"), 0);

    pid_t player = 0;
    if (s.playerRunning) {
        const std::string installed = prefix + "/morvent";
        char* argv[] = {const_cast<char*>(installed.c_str()), nullptr};
        ASSERT_EQ(posix_spawn(&player, installed.c_str(), nullptr, nullptr, argv, environ), 0);
        for (int i = 0; i < 300 && !instance::IsRunning(kPlayerClass); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_TRUE(instance::IsRunning(kPlayerClass));
    }
    const std::string report = Output("'" + prefix + "/morvent-uninstall' --yes; echo status=$?");
    EXPECT_NE(report.find("status=0"), std::string::npos) << report;
    if (player) {
        // The socket closes once the player has saved; it exits soon after.
        int status = 0;
        pid_t done = 0;
        for (int i = 0; i < 200 && done == 0; ++i) {
            done = waitpid(player, &status, WNOHANG);
            if (done == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_EQ(done, player) << "the player did not close";
        if (done != player) {
            kill(player, SIGKILL);
            waitpid(player, &status, 0);
        }
    }
    // Nothing left, nothing extra removed; the defaults are as they were.
    EXPECT_EQ(Listing(home), before) << report;
    EXPECT_EQ(shell::UserMimeDefault("video/x-msvideo"), s.previous);
    EXPECT_EQ(shell::UserMimeDefault("video/x-matroska"), s.previous);
    EXPECT_EQ(shell::UserMimeDefault("text/plain"), "editor.desktop;");
    EXPECT_EQ(test::ReadFile(home / ".config/mimeapps.list"), mimeBefore);
    EXPECT_FALSE(registry::KeyExists(registry::Root::kClassesRoot, "MorventPlayer.AVI"));
    EXPECT_FALSE(registry::KeyExists(registry::Root::kCurrentUser,
                                     "Software\\Morvent Player\\Morvent Player"));
}

INSTANTIATE_TEST_SUITE_P(Desktop, Programs,
                         ::testing::Values(Scenario{"NoPreviousDefault", "", false},
                                           Scenario{"AnotherPlayersDefault", "other.desktop;",
                                                    false},
                                           Scenario{"PlayerRunning", "other.desktop;", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace morvent::uninstall
