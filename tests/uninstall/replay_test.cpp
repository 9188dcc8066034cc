// The uninstaller's replay in-process: a log cut anywhere undoes exactly
// what it names, and a hostile log undoes nothing outside the installation.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>
#include <set>

#include "install/associations.h"
#include "install/extensions.h"
#include "install/install_fixture.h"
#include "install/install_log.h"
#include "install/installer.h"
#include "platform/registry.h"
#include "platform/shell.h"
#include "uninstall/uninstaller.h"

namespace morvent::uninstall {
namespace {

namespace fs = std::filesystem;
using install::LogRecord;
using install::RecordKind;

// Short byte contents given to the installer as the uninstaller program and the icon; only their
// bytes enter the log's fingerprints.
const std::uint8_t kUninstaller[] = {'#', '!', 'u', 'n'};
const std::uint8_t kIcon[] = {0x89, 'P', 'N', 'G'};

// Every path under root, with "@" appended for symlinks and "/" for folders. The symlink test
// comes first, so a link to a folder is marked "@", and the iterator does not descend into linked
// folders.
std::set<std::string> Tree(const fs::path& root) {
    std::set<std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        const std::string p = it->path().string();
        if (p.find("/.config/morvent/registry.db") != std::string::npos)
            continue;
        out.insert(p + (it->is_symlink() ? "@" : it->is_directory() ? "/" : ""));
    }
    return out;
}

// A value exists only when its path parses, its key opens and the query on the value succeeds; an
// unparsable path yields an error Result, so the && stops before p is dereferenced.
bool RegistryValueExists(const std::string& path) {
    auto p = install::ParseRegistryValuePath(path);
    auto k = p ? registry::OpenKey(p->root, p->key) : Result<registry::Key>(Error("none"));
    return k && registry::QueryValueInfo(*k, p->value).ok();
}

class Replay : public ::testing::Test {
protected:
    // Runs a real installation into "mp" under the private desktop, then keeps the log's path and
    // text, which each test replays whole, cut or replaced.
    void SetUp() override {
        test::WriteFile(desktop.path("player-build"), "player program");
        dest = desktop.path("mp").string();
        install::InstallOptions o;
        o.destination = dest;
        o.programSource = desktop.path("player-build").string();
        o.uninstaller = kUninstaller;
        o.icon = kIcon;
        o.title = "Morvent Player 1.6";
        o.playerEntry = test::ResourceText("TEXT/DESKTOP_ENTRY");
        o.uninstallEntry = test::ResourceText("TEXT/UNINSTALL_ENTRY");
        install::InstallResult r = install::RunInstall(o);
        ASSERT_TRUE(r.ok);
        logPath = r.logPath;
        logText = test::ReadFile(logPath);
    }
    // Replays the given log with default Options apart from the log's path.
    Report Uninstall(const std::string& log) {
        Options o;
        o.logPath = log;
        return ReplayLog(o);
    }

    test::PrivateDesktop desktop;
    std::string dest, logPath, logText;
};

TEST_F(Replay, WholeLogLeavesNothingBehind) {
    fs::create_directories(desktop.path("Documents"));
    const auto before = Tree(desktop.home.path());
    Report r = Uninstall(logPath);
    EXPECT_TRUE(r.complete()) << FormatReport(r);
    const auto after = Tree(desktop.home.path());
    for (const std::string& p : after) EXPECT_TRUE(before.count(p)) << p;
    // What is left is what was there before installing.
    const std::set<std::string> expected = {
        desktop.path(".config").string() + "/",     desktop.path(".config/morvent").string() + "/",
        desktop.path(".local").string() + "/",      desktop.path(".local/share").string() + "/",
        desktop.path("Documents").string() + "/",   desktop.path("player-build").string(),
        desktop.path("run").string() + "/",         desktop.path("tmp").string() + "/",
        desktop.path("system-data").string() + "/", desktop.path("system-config").string() + "/"};
    for (const std::string& p : after) EXPECT_TRUE(expected.count(p)) << "left behind: " << p;
    EXPECT_FALSE(registry::KeyExists(registry::Root::kClassesRoot, "MorventPlayer.AVI"));
    EXPECT_FALSE(registry::KeyExists(registry::Root::kLocalMachine,
                                     "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
                                     "Morvent Player"));
}

// Cut after every line: whatever the first lines name is undone, and
// nothing that only later lines name is touched.
TEST_F(Replay, ALogCutAtEveryLineUndoesWhatItNames) {
    // The parsed records are used to rebuild every prefix of the log and to know which paths each
    // prefix names.
    const install::ParsedLog full = install::ParseInstallLog(logText);
    // The state after installing, to go back to before each cut.
    const fs::path saved = desktop.path("saved");
    registry::ResetForTests();
    fs::create_directories(saved);
    // These four folders hold what the installation wrote. .config also holds the registry
    // database (see Tree), so each cut starts from the same files and the same registry.
    for (const char* d : {".local", "Desktop", "mp", ".config"})
        fs::copy(desktop.path(d), saved / d, fs::copy_options::recursive);
    // Remembers which registry values exist after installing; only those are checked after each
    // replay.
    std::map<std::string, bool> existed;
    for (const LogRecord& r : full.records)
        if (r.kind == RecordKind::kFile && install::IsRegistryPath(r.path))
            existed[r.path] = RegistryValueExists(r.path);

    // cut runs from 0, an empty log, to the full record count, the whole log.
    for (std::size_t cut = 0; cut <= full.records.size(); ++cut) {
        SCOPED_TRACE("cut after line " + std::to_string(cut));
        registry::ResetForTests();
        // Restores the installed state before each cut, because the previous replay removed part
        // of it.
        for (const char* d : {".local", "Desktop", "mp", ".config"}) {
            fs::remove_all(desktop.path(d));
            fs::copy(saved / d, desktop.path(d), fs::copy_options::recursive);
        }
        std::string text;
        // Rebuilds the first cut lines from the records. FILE takes three spaces after its command
        // and other kinds one; BACKUP puts the value name before the path; a fingerprint follows a
        // tab as size and hash, e.g. "FILE   <dest>/morvent\t14 <sha256>".
        for (std::size_t i = 0; i < cut; ++i) {
            const LogRecord& r = full.records[i];
            text += r.command + (r.kind == RecordKind::kFile ? "   " : " ") +
                    (r.kind == RecordKind::kBackup ? r.valueName + " " : "") + r.path +
                    (r.fingerprint
                         ? "\t" + std::to_string(r.fingerprint->size) + " " + r.fingerprint->sha256
                         : "") +
                    "\n";
        }
        // The rebuilt text must be a prefix of the real log, so each cut log is the real one
        // truncated at a line end.
        ASSERT_EQ(text, logText.substr(0, text.size()));
        const std::string cutLog = desktop.path("cut.log").string();
        test::WriteFile(cutLog, text);
        // The cut log stands where the real one does: its folder is the installation.
        fs::rename(cutLog, logPath);
        Report report = Uninstall(logPath);
        // Only folders that still hold what later lines name stay.
        for (const std::string& l : report.left)
            EXPECT_NE(l.find(": holds "), std::string::npos) << l;
        // Every FILE record except the log itself is checked, including the ones after the cut.
        for (std::size_t i = 0; i < full.records.size(); ++i) {
            const LogRecord& r = full.records[i];
            if (r.kind != RecordKind::kFile || r.path == logPath)
                continue;
            const bool named = i < cut;
            if (install::IsRegistryPath(r.path)) {
                // A key named in the cut part goes with its values.
                bool keyNamed = false;
                // keyNamed holds when a FOLDER record in the cut part is this value's direct key:
                // the value path starts with the folder path and a backslash, and no further
                // backslash follows. E.g. FOLDER HKCU\A covers HKCU\A\V but not HKCU\A\B\V.
                for (std::size_t j = 0; j < cut; ++j) {
                    const LogRecord& f = full.records[j];
                    keyNamed |= f.kind == RecordKind::kFolder &&
                                r.path.rfind(f.path + "\\", 0) == 0 &&
                                r.path.find('\\', f.path.size() + 1) == std::string::npos;
                }
                // A value that existed after installing must be gone exactly when its own line or
                // its key's line was replayed.
                if (existed[r.path]) {
                    EXPECT_EQ(RegistryValueExists(r.path), !named && !keyNamed) << r.path;
                }
            } else if (r.fingerprint) {
                // Only fingerprinted files are checked: each must be gone exactly when its line
                // lies in the cut part.
                EXPECT_EQ(fs::exists(r.path), !named) << r.path;
            }
        }
    }
}

// A crash inside a line leaves a torn last record: it counts only when its
// fingerprint is whole and matches.
TEST_F(Replay, ATornLastRecordProvesOnlyWithAWholeFingerprint) {
    const std::string player = dest + "/morvent";
    const std::size_t at = logText.find("FILE   " + player + "\t");
    ASSERT_NE(at, std::string::npos);
    const std::size_t eol = logText.find('\n', at);
    // Cut lengths inside the player's line: 9 bytes ("FILE   " plus two path characters), the
    // command and path without the tab (7 is the length of "FILE   "), the line lacking its last
    // five hash characters, and the whole line without its newline. Only the last carries a whole
    // fingerprint.
    for (std::size_t len : {std::size_t{9}, player.size() + 7, eol - at - 5, eol - at}) {
        SCOPED_TRACE(len);
        test::WriteFile(logPath, logText.substr(0, at + len));
        Report r = Uninstall(logPath);
        EXPECT_EQ(fs::exists(player), len != eol - at) << FormatReport(r);
        if (fs::exists(player)) {
            // A player that was kept must appear in the report's left list.
            EXPECT_FALSE(r.left.empty());
        }
        // Rewrites the full log and recreates Skins before the next length, so each length starts
        // from the same installation folder.
        test::WriteFile(dest + "/Install.log", logText);
        fs::create_directories(dest + "/Skins");
    }
}

TEST_F(Replay, HostileLogTouchesNothingOutsideTheInstallation) {
    const std::string home = desktop.home.path().string();
    fs::create_directories(home + "/Documents");
    const std::string outside = home + "/outside.txt";  // stands for /etc/passwd
    test::WriteFile(outside, "root:x:0:0\n");
    const std::string fp = "\t" + std::to_string(install::FingerprintOf("root:x:0:0\n").size) +
                           " " + install::FingerprintOf("root:x:0:0\n").sha256;
    // A link to a file outside the installation, and below a link to a folder outside it, so paths
    // through link and linkdir lead out of dest.
    fs::create_symlink(outside, dest + "/link");
    fs::create_directories(home + "/elsewhere");
    test::WriteFile(home + "/elsewhere/outside.txt", "root:x:0:0\n");
    fs::create_symlink(home + "/elsewhere", dest + "/linkdir");
    fs::create_directories(home + "/elsewhere/empty");
    // user.txt gets a record without a fingerprint, and changed.txt a fingerprint that does not
    // match its content.
    test::WriteFile(dest + "/user.txt", "mine");
    test::WriteFile(dest + "/changed.txt", "edited by the user");
    // Registry values outside the installation, some named like backups, which the BACKUP lines
    // below point at.
    auto other = registry::CreateKey(registry::Root::kCurrentUser, "Software\\Other");
    registry::SetString(*other, "Value", "keep");
    registry::SetString(*other, "Backup", "evil");
    auto txt = registry::CreateKey(registry::Root::kClassesRoot, ".txt");
    registry::SetString(*txt, "", "txtfile");
    registry::SetString(*txt, "MorventBackup", "evil");

    // Each line tries a different way out of the installation: the home or a folder in it, an
    // absolute path, ".." out of dest or the data home, a file or folder reached through a
    // symlink, a missing or mismatched fingerprint, foreign registry values and keys, and a
    // relative path.
    const std::string hostile[] = {
        "FOLDER " + home + "/Documents",
        "FOLDER " + home,
        "FILE   " + outside + fp,
        "FILE   " + dest + "/../outside.txt" + fp,
        "FILE   " + dest + "/link" + fp,
        "FILE   " + dest + "/linkdir/outside.txt" + fp,
        "FOLDER " + dest + "/linkdir/empty",
        "FOLDER " + dest + "/linkdir",
        "FILE   " + dest + "/user.txt",
        "FILE   " + dest + "/changed.txt" + fp,
        "FILE   " + shell::DataHome() + "/morvent/../../../outside.txt",
        "FILE   HKEY_CURRENT_USER\\Software\\Other\\Value",
        "FOLDER HKEY_CURRENT_USER\\Software\\Other",
        "BACKUP Application HKEY_CURRENT_USER\\Software\\Other\\Backup",
        "BACKUP (Default) HKEY_CLASSES_ROOT\\.txt\\MorventBackup",
        "FILE   relative/path",
    };
    std::string text;
    for (const auto& line : hostile) text += line + "\n";
    test::WriteFile(logPath, text);
    const auto before = Tree(desktop.home.path());
    Report r = Uninstall(logPath);
    // Symlinks are marked in Tree, so an unchanged tree also means no link was removed or
    // followed.
    EXPECT_EQ(Tree(desktop.home.path()), before);
    // Every line is refused and reported, one left entry per line.
    EXPECT_EQ(r.left.size(), std::size(hostile)) << FormatReport(r);
    EXPECT_TRUE(r.removed.empty()) << FormatReport(r);
    EXPECT_EQ(test::ReadFile(outside), "root:x:0:0\n");
    EXPECT_EQ(test::RegString(registry::Root::kCurrentUser, "Software\\Other", "Value"), "keep");
    EXPECT_EQ(test::RegString(registry::Root::kCurrentUser, "Software\\Other", "Backup"), "evil");
    EXPECT_EQ(test::RegString(registry::Root::kClassesRoot, ".txt", ""), "txtfile");
}

// What the user changed or added stays, with a note; the rest goes.
TEST_F(Replay, ChangedAndAddedFilesStayWithANote) {
    // The launcher is edited after installing, so its fingerprint no longer matches.
    const std::string launcher = desktop.path("Desktop/morvent-player.desktop").string();
    test::WriteFile(launcher, "edited");
    test::WriteFile(dest + "/Skins/mine.mvs", "a skin of the user's");
    Report r = Uninstall(logPath);
    EXPECT_TRUE(fs::exists(launcher));
    EXPECT_TRUE(fs::exists(dest + "/Skins/mine.mvs"));
    EXPECT_FALSE(fs::exists(dest + "/morvent"));
    const std::string text = FormatReport(r);
    EXPECT_NE(text.find("left: " + launcher + ": changed since it was installed"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("left: " + dest + "/Skins: holds files"), std::string::npos) << text;
    EXPECT_EQ(r.left.size(), 4u) << text;  // also the Desktop folder and the destination
}

// Installing again over an installation appends to its log; the newest
// record of each file is the one that counts.
TEST_F(Replay, AnInstallationOverAnotherUndoesBoth) {
    // A second installation into the same destination with a different program and no icon; its
    // records are appended to the same log.
    test::WriteFile(desktop.path("player-build"), "a newer player program");
    install::InstallOptions o;
    o.destination = dest;
    o.programSource = desktop.path("player-build").string();
    o.uninstaller = kUninstaller;
    o.title = "Morvent Player 1.7";
    o.playerEntry = test::ResourceText("TEXT/DESKTOP_ENTRY");
    o.uninstallEntry = test::ResourceText("TEXT/UNINSTALL_ENTRY");
    ASSERT_TRUE(install::RunInstall(o).ok);
    // One replay of the combined log must remove both installations, including the icons folder
    // that only the first one wrote.
    Report r = Uninstall(logPath);
    EXPECT_TRUE(r.complete()) << FormatReport(r);
    EXPECT_FALSE(fs::exists(dest));
    EXPECT_FALSE(fs::exists(shell::DataHome() + "/icons"));
}

// The associations go back to what they were, except where another program
// has taken an extension over since.
TEST_F(Replay, AssociationsComeBackUnlessAnotherProgramTookThem) {
    test::ScopedEnv path("PATH", desktop.path("nobin").string());  // the list, not xdg-mime
    // Before associating, AVI and WMV default to another program and MKV has no user default.
    ASSERT_TRUE(shell::WriteUserMimeDefault("video/x-msvideo", "other.desktop;"));
    ASSERT_TRUE(shell::WriteUserMimeDefault("video/x-ms-wmv", "other.desktop;"));
    for (const char* ext : {"AVI", "WMV", "MKV"})
        ASSERT_TRUE(install::Associate(*install::FindExtension(ext)).ok());
    // After associating, WMV is taken over by another program in both the registry's Application
    // value and the MIME defaults, so the replay must leave that choice alone.
    auto wmv = registry::CreateKey(registry::Root::kCurrentUser,
                                   std::string(install::kFileExtsKey) + "\\.WMV");
    registry::SetString(*wmv, install::kApplicationValue, "vlc.desktop");
    ASSERT_TRUE(shell::WriteUserMimeDefault("video/x-ms-wmv", "vlc.desktop;"));

    Report r = Uninstall(logPath);
    EXPECT_TRUE(r.complete()) << FormatReport(r);
    // AVI returns to its earlier default, WMV keeps the newer program, and MKV ends with no user
    // default.
    EXPECT_EQ(shell::UserMimeDefault("video/x-msvideo"), "other.desktop;");
    EXPECT_EQ(shell::UserMimeDefault("video/x-ms-wmv"), "vlc.desktop;");
    EXPECT_EQ(shell::UserMimeDefault("video/x-matroska"), "");
    const std::string exts = install::kFileExtsKey;
    EXPECT_EQ(test::RegString(registry::Root::kCurrentUser, exts + "\\.AVI", "Application"),
              "other.desktop;");
    EXPECT_EQ(test::RegString(registry::Root::kCurrentUser, exts + "\\.WMV", "Application"),
              "vlc.desktop");
    EXPECT_FALSE(test::RegString(registry::Root::kCurrentUser, exts + "\\.MKV", "Application"));
    // The backup value kept for WMV is removed even though WMV's association stays.
    EXPECT_FALSE(
        test::RegString(registry::Root::kCurrentUser, exts + "\\.WMV", "MorventBackupApplication"));
    EXPECT_EQ(test::RegString(registry::Root::kClassesRoot, ".AVI", ""), "");
    // Extensions the player never had keep no trace of the backups.
    EXPECT_FALSE(registry::KeyExists(registry::Root::kClassesRoot, ".VOB"));
}

TEST_F(Replay, MissingOrOddLogsDoNothing) {
    // A log that does not exist gives an incomplete report and removes nothing.
    Report r = Uninstall(desktop.path("nowhere/Install.log").string());
    EXPECT_FALSE(r.complete());
    EXPECT_TRUE(r.removed.empty());
    // A log lying in the home folder itself would make all of it "inside".
    test::WriteFile(desktop.path("Install.log"), "FILE   " + dest + "/morvent\n");
    // A log whose folder is the home folder is refused with a problem, and the file it names
    // stays.
    r = Uninstall(desktop.path("Install.log").string());
    EXPECT_FALSE(r.problems.empty());
    EXPECT_TRUE(fs::exists(dest + "/morvent"));
}

}  // namespace
}  // namespace morvent::uninstall
