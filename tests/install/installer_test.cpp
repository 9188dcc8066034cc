// The installer: what it puts where, the order of its log, and that the log
// names everything made so far when a step fails.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "install/extensions.h"
#include "install/install_fixture.h"
#include "install/install_log.h"
#include "install/installer.h"
#include "platform/shell.h"

namespace morvent::install {
namespace {

// Small byte payloads handed to the installer as uninstaller and icon contents; the tests check
// only where they land and the uninstaller's mode.
const std::uint8_t kUninstaller[] = {'#', '!', 'u', 'n'};
const std::uint8_t kIcon[] = {0x89, 'P', 'N', 'G'};

class Installer : public ::testing::Test {
protected:
    // The program source is the file SetUp writes; the two desktop entry templates are the
    // program's own text resources.
    InstallOptions Options(const std::string& dest) {
        InstallOptions o;
        o.destination = dest;
        o.programSource = desktop.path("player-build").string();
        o.uninstaller = kUninstaller;
        o.icon = kIcon;
        o.title = "Morvent Player 1.6";
        o.playerEntry = test::ResourceText("TEXT/DESKTOP_ENTRY");
        o.uninstallEntry = test::ResourceText("TEXT/UNINSTALL_ENTRY");
        return o;
    }
    void SetUp() override { test::WriteFile(desktop.path("player-build"), "player program"); }

    test::PrivateDesktop desktop;
};

TEST_F(Installer, PutsEverythingInPlaceAndLogsItInOrder) {
    // The destination holds a space, so the Exec line must quote the program path, and no "@" may
    // remain once every template field is filled.
    const std::string dest = desktop.path("apps/Morvent Player").string();
    InstallResult r = RunInstall(Options(dest));
    ASSERT_TRUE(r.ok) << (r.errors.empty() ? "" : r.errors.front());
    EXPECT_EQ(r.logPath, dest + "/Install.log");
    EXPECT_EQ(test::ReadFile(dest + "/morvent"), "player program");
    struct stat st;
    ASSERT_EQ(stat((dest + "/morvent-uninstall").c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXUSR);
    const std::string data = shell::DataHome();
    const std::string entry = test::ReadFile(data + "/applications/morvent-player.desktop");
    EXPECT_NE(entry.find("Exec=\"" + dest + "/morvent\" %F\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("video/x-msvideo;"), std::string::npos);
    EXPECT_NE(entry.find("NoDisplay=false\n"), std::string::npos);
    EXPECT_EQ(entry.find('@'), std::string::npos) << entry;
    EXPECT_TRUE(std::filesystem::exists(data + "/applications/morvent-player-uninstall.desktop"));
    EXPECT_TRUE(std::filesystem::exists(data + "/icons/hicolor/48x48/apps/morvent-player.png"));
    EXPECT_TRUE(std::filesystem::exists(desktop.path("Desktop/morvent-player.desktop")));
    // The class command runs the quoted program with the quoted "%1".
    EXPECT_EQ(test::RegString(registry::Root::kClassesRoot,
                              "MorventPlayer.AVI\\shell\\open\\command", ""),
              "\"" + dest + "/morvent\" \"%1\"");

    ParsedLog log = ParseInstallLog(test::ReadFile(r.logPath));
    EXPECT_TRUE(log.problems.empty());
    const auto& recs = log.records;
    // The folders made for the destination come first, then the log itself,
    // so that replayed backwards they go last.
    ASSERT_GE(recs.size(), 4u);
    // The destination's parent "apps" did not exist, so two folder records come first: apps, then
    // the destination, then the log file.
    EXPECT_EQ(recs[0].path, desktop.path("apps").string());
    EXPECT_EQ(recs[1].path, dest);
    EXPECT_EQ(recs[2].path, r.logPath);
    // firstClass starts past the end, so the order check still holds when no class key is logged.
    std::size_t backups = 0, lastFile = 0, firstClass = recs.size();
    for (std::size_t i = 0; i < recs.size(); ++i) {
        const LogRecord& rec = recs[i];
        EXPECT_TRUE(rec.terminated);
        if (rec.kind == RecordKind::kBackup)
            ++backups;
        // A leading "/" picks files on disk; registry records start with a root name.
        if (rec.kind == RecordKind::kFile && rec.path.front() == '/') {
            lastFile = i;
            // Every installed file is vouched for by its content.
            const bool volatileFile = rec.path == r.logPath ||
                                      rec.path.find("/morvent/MorventPlayer_") != std::string::npos;
            EXPECT_EQ(rec.fingerprint.has_value(), !volatileFile) << rec.path;
            if (rec.fingerprint) {
                // Each stored fingerprint must still match the file now on disk.
                EXPECT_EQ(*FingerprintFile(rec.path), *rec.fingerprint) << rec.path;
            }
        }
        if (rec.path.rfind("HKEY_CLASSES_ROOT\\MorventPlayer.", 0) == 0)
            firstClass = std::min(firstClass, i);
    }
    // Two backup records for each of kExtensionCount extensions.
    EXPECT_EQ(backups, 2 * kExtensionCount);
    EXPECT_LT(lastFile, firstClass);  // class keys go first when replayed
}

TEST(InstallerTemplates, FieldsAreFilledAndStrayAtSignsKept) {
    // Only known names between "@" signs are replaced, in one pass: Y's value "@X@" is not
    // expanded again, while "@Z@" and the lone "@" in "me@host" stay. Traced: "a@X@b" gives "a1b",
    // then "@Y@" gives "@X@".
    EXPECT_EQ(FillTemplate("a@X@b@Y@@Z@ me@host", {{"X", "1"}, {"Y", "@X@"}}), "a1b@X@@Z@ me@host");
}

TEST_F(Installer, IconOptionsOffLeaveNoLaunchers) {
    // With both launchers off, no Desktop folder is made, but the entry is still written, with
    // NoDisplay=true.
    InstallOptions o = Options(desktop.path("mp").string());
    o.desktopIcon = false;
    o.startMenuIcon = false;
    ASSERT_TRUE(RunInstall(o).ok);
    EXPECT_FALSE(std::filesystem::exists(desktop.path("Desktop")));
    // The entry stays for the associations, hidden from the menu.
    EXPECT_NE(test::ReadFile(shell::DataHome() + "/applications/morvent-player.desktop")
                  .find("NoDisplay=true"),
              std::string::npos);
}

TEST_F(Installer, RefusesDestinationsThatAreNotItsOwn) {
    // Relative, root, home with or without a slash, the data home and its applications folder,
    // home's parent, and a path with a tab all fail CheckDestination, and RunInstall then stops
    // before any log exists.
    for (const std::string& bad :
         {std::string("relative/dir"), std::string("/"), desktop.home.path().string(),
          desktop.home.path().string() + "/", shell::DataHome(),
          shell::DataHome() + "/applications", desktop.home.path().parent_path().string(),
          desktop.path("a\tb").string()}) {
        EXPECT_NE(CheckDestination(bad), "") << bad;
        InstallResult r = RunInstall(Options(bad));
        EXPECT_FALSE(r.ok) << bad;
        EXPECT_TRUE(r.logPath.empty()) << bad;
    }
    // A fresh folder below home passes.
    EXPECT_EQ(CheckDestination(desktop.path("x/y").string()), "");
}

// A failed step leaves what was done, and the log names all of it: the
// uninstaller can take a half installation back.
TEST_F(Installer, AFailedStepLeavesALogOfWhatWasDone) {
    // A plain file named Desktop makes the desktop icon step fail, and the error must name that
    // path.
    test::WriteFile(desktop.path("Desktop"), "a file where the desktop folder should be");
    InstallResult r = RunInstall(Options(desktop.path("mp").string()));
    EXPECT_FALSE(r.ok);
    ASSERT_FALSE(r.errors.empty());
    EXPECT_NE(r.errors.front().find(desktop.path("Desktop").string()), std::string::npos);
    ParsedLog log = ParseInstallLog(test::ReadFile(r.logPath));
    std::vector<std::string> named;
    for (const auto& rec : log.records) named.push_back(rec.path);
    // Files made before the failure stay on disk and are each named in the log.
    for (const std::string& made :
         {desktop.path("mp/morvent").string(), desktop.path("mp/morvent-uninstall").string(),
          shell::DataHome() + "/applications/morvent-player.desktop"}) {
        EXPECT_TRUE(std::filesystem::exists(made)) << made;
        EXPECT_NE(std::find(named.begin(), named.end(), made), named.end()) << made;
    }
    // No backup record is expected: the run stops before any is logged.
    EXPECT_EQ(std::count_if(log.records.begin(), log.records.end(),
                            [](const LogRecord& x) { return x.kind == RecordKind::kBackup; }),
              0);
}

}  // namespace
}  // namespace morvent::install
