// Shell folders, the file helpers and the system facts.
#include "platform/shell.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/test_env.h"
#include "platform/clock.h"
#include "platform/file_io.h"
#include "platform/system.h"

namespace morvent {
namespace {

namespace fs = std::filesystem;

// TempHome gives each test its own HOME. The expected paths below assume the environment that
// TempHome sets up.
class Shell : public ::testing::Test {
protected:
    std::string Home() const { return m_home.path().string(); }
    test::TempHome m_home;
};

// The program-files, common-files and app-data ids all map to the XDG data home. An unknown id
// yields an empty string.
TEST_F(Shell, SpecialFoldersFollowXdg) {
    const std::string data = Home() + "/.local/share";
    struct Case {
        int id;
        std::string expected;
    } cases[] = {
        {shell::kProgramFilesFolder, data},
        {shell::kCommonFilesFolder, data},
        {shell::kAppDataFolder, data},
        {shell::kProgramsFolder, data + "/applications"},
        {shell::kCommonProgramsFolder, data + "/applications"},
        {shell::kDesktopDirectoryFolder, Home() + "/Desktop"},
        {shell::kPicturesFolder, Home() + "/Pictures"},
        {shell::kInternetCacheFolder, Home() + "/.cache"},
        {0x7777, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(shell::SpecialFolderPath(c.id), c.expected) << c.id;

    // The user's own folder names, as xdg-user-dirs records them.
    fs::create_directories(m_home.path() / ".config");
    // $HOME is expanded, and a later line for the same key overrides an earlier one. Escaped
    // quotes are unescaped and a trailing space inside quotes is kept. A relative entry is
    // ignored, so Music falls back to its default folder.
    test::WriteFile(m_home.path() / ".config/user-dirs.dirs",
                    "# written by xdg-user-dirs-update\n"
                    "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
                    "XDG_PICTURES_DIR=\"/srv/pics/\"\n"
                    "XDG_PICTURES_DIR=\"/srv/Bilder \\\"neu\\\"\"\n"
                    "XDG_MUSIC_DIR=\"relative/ignored\"\n");
    EXPECT_EQ(shell::SpecialFolderPath(shell::kDesktopDirectoryFolder), Home() + "/Schreibtisch");
    EXPECT_EQ(shell::SpecialFolderPath(shell::kPicturesFolder), "/srv/Bilder \"neu\"");
    EXPECT_EQ(shell::SpecialFolderPath(shell::kMusicFolder), Home() + "/Music");

    // Unset or relative XDG variables fall back to the folders below HOME.
    unsetenv("XDG_DATA_HOME");
    // A relative XDG_CACHE_HOME counts as unset.
    setenv("XDG_CACHE_HOME", "relative", 1);
    EXPECT_EQ(shell::SpecialFolderPath(shell::kAppDataFolder), data);
    EXPECT_EQ(shell::CacheHome(), Home() + "/.cache");
    // A trailing slash is trimmed from the result.
    setenv("XDG_DATA_HOME", "/elsewhere/data/", 1);
    EXPECT_EQ(shell::SpecialFolderPath(shell::kProgramFilesFolder), "/elsewhere/data");
}

TEST_F(Shell, TempAndCurrentFolder) {
    EXPECT_EQ(shell::TempFolder(), Home() + "/tmp");
    // Repeated trailing slashes in TMPDIR are stripped. With TMPDIR unset, the result is /tmp.
    setenv("TMPDIR", (Home() + "/tmp//").c_str(), 1);
    EXPECT_EQ(shell::TempFolder(), Home() + "/tmp");
    unsetenv("TMPDIR");
    EXPECT_EQ(shell::TempFolder(), "/tmp");

    const fs::path before = fs::current_path();
    fs::current_path(m_home.path());
    // The expected value is canonicalised because the temp home's path may pass through a symlink.
    // The old working directory is restored afterwards so later tests are unaffected.
    EXPECT_EQ(shell::CurrentFolder(), fs::canonical(m_home.path()).string());
    fs::current_path(before);
}

TEST_F(Shell, WriteFileAtomicReplacesAndKeepsLinksAndModes) {
    const std::string path = Home() + "/settings.xml";
    ASSERT_TRUE(fileio::WriteFileAtomic(path, "first").ok());
    EXPECT_EQ(test::ReadFile(path), "first");
    // The replacement keeps the file mode 0640. Content with an embedded zero byte is written
    // whole, all 8 bytes.
    chmod(path.c_str(), 0640);
    ASSERT_TRUE(fileio::WriteFileAtomic(path, std::string("second\0x", 8)).ok());
    EXPECT_EQ(test::ReadFile(path), std::string("second\0x", 8));
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    // Writing through a link replaces the target and keeps the link.
    const std::string link = Home() + "/link.xml";
    // Writing through the link updates its target and leaves the link itself as a symlink.
    ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);
    ASSERT_TRUE(fileio::WriteFileAtomic(link, "third").ok());
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(test::ReadFile(path), "third");

    // No temporary file is left behind.
    int entries = 0;
    for (const auto& e : fs::directory_iterator(m_home.path())) {
        // rfind with position 0 is a prefix test. It counts names starting with ".settings", the
        // prefix this check looks for as a leftover temporary.
        entries += e.path().filename().string().rfind(".settings", 0) == 0;
    }
    EXPECT_EQ(entries, 0);

    auto missing = fileio::WriteFileAtomic(Home() + "/no/such/folder/f", "x");
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(missing.error().what().find(Home() + "/no/such/folder/f"), std::string::npos);
    // A folder path is refused with its own message.
    EXPECT_EQ(fileio::WriteFileAtomic(Home(), "x").error().what(),
              "cannot replace a folder with a file: " + Home());
}

// A writer killed at random moments leaves the old or the new content,
// never a mixture, a truncated file or nothing.
TEST_F(Shell, WriteFileAtomicSurvivesAKillAtAnyMoment) {
    const std::string path = Home() + "/state.xml";
    // The two contents have different lengths, so a truncated or mixed file cannot equal either of
    // them.
    const std::string a(256 * 1024, 'a'), b(300 * 1024, 'b');
    ASSERT_TRUE(fileio::WriteFileAtomic(path, a).ok());
    for (int round = 0; round < 12; ++round) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The child writes b and a alternately until it is killed. Exit code 1 would mean a
            // write failed.
            for (int i = 0;; ++i) {
                if (!fileio::WriteFileAtomic(path, i % 2 ? a : b).ok())
                    _exit(1);
            }
        }
        // The delay grows from 5 ms to 38 ms over the 12 rounds, so the kill lands at varied
        // points in a write.
        SleepMs(5 + static_cast<std::uint32_t>(round) * 3);
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        // WIFSIGNALED shows the kill ended the child, not its own _exit(1).
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer failed on its own";
        const std::string now = test::ReadFile(path);
        EXPECT_TRUE(now == a || now == b) << "round " << round << ": " << now.size() << " bytes";
    }
}

TEST_F(Shell, ReadFilePrefixIsBoundedAndNeverBlocks) {
    const std::string path = Home() + "/f.bin";
    test::WriteFile(path, "0123456789");
    EXPECT_EQ(*fileio::ReadFilePrefix(path, 4), "0123");
    EXPECT_EQ(*fileio::ReadFilePrefix(path, 100), "0123456789");
    // Zero returns an empty string; a limit larger than the file returns the whole file.
    EXPECT_EQ(*fileio::ReadFilePrefix(path, 0), "");

    const std::string fifo = Home() + "/pipe";
    // A FIFO is refused instead of blocking on open or read, and a directory is refused the same
    // way.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(fileio::ReadFilePrefix(fifo, 10).error().what(), "not a regular file: " + fifo);
    EXPECT_EQ(fileio::ReadFilePrefix(Home(), 10).error().what(), "not a regular file: " + Home());
    auto missing = fileio::ReadFilePrefix(Home() + "/none", 10);
    ASSERT_FALSE(missing.ok());
    // The message for a missing file includes the system's error text and the path.
    EXPECT_EQ(missing.error().what(),
              "cannot open (No such file or directory): " + Home() + "/none");
}

TEST(System, Meminfo) {
    const char* text =
        "MemTotal:       16318412 kB\n"
        "MemFree:         1022000 kB\n"
        "MemAvailable:    9000000 kB\n"
        "HugePages_Total:       0\n"
        "Broken:        99999999999999999999999 kB\n";
    // kB values are returned in bytes: 9000000 × 1024.
    EXPECT_EQ(sys::ParseMeminfo(text, "MemAvailable"), 9000000ull * 1024);
    EXPECT_EQ(sys::ParseMeminfo(text, "MemTotal"), 16318412ull * 1024);
    EXPECT_EQ(sys::ParseMeminfo(text, "HugePages_Total"), 0u);
    EXPECT_EQ(sys::ParseMeminfo(text, "Mem"), std::nullopt);  // a prefix is not a name
    // A number too large for 64 bits yields nullopt rather than a wrapped value.
    EXPECT_EQ(sys::ParseMeminfo(text, "Broken"), std::nullopt);
    EXPECT_EQ(sys::ParseMeminfo(text, "Missing"), std::nullopt);

    // These read the live machine's figures, so only their ordering is checked.
    const std::uint64_t avail = sys::AvailablePhysicalMemory();
    EXPECT_GT(avail, 0u);
    EXPECT_LE(avail, sys::TotalPhysicalMemory());
}

}  // namespace
}  // namespace morvent
