/*
 * Installs the player for the current user. It copies the program, the embedded uninstaller, an
 * optional icon and filled-in desktop entries into place, then writes the file classes and
 * uninstall data into the registry. RunInstall hands the options to a one-shot Installer. Its Run
 * first checks the destination with CheckDestination, creates it and opens the install log there,
 * and only then makes further changes. The file and registry helpers write their log record before
 * the change they make; MakeFolders does so only once the log is open. A failure appends a message
 * to the result's errors and skips the remaining steps, and nothing already made is undone here.
 */
#include "install/installer.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <optional>

#include "install/extensions.h"
#include "install/install_log.h"
#include "platform/file_io.h"
#include "platform/registry.h"
#include "platform/shell.h"

namespace morvent::install {

namespace {

// The player binary is a few megabytes; the limit guards against a wrong source.
constexpr std::size_t kMaxProgramBytes = 512u << 20;

// The entries of kOldValues and kSettingsValues are only named in the log further down; this
// installer never writes them.
constexpr const char* kMorventSoftwareKey = "Software\\Morvent Software";
constexpr const char* kOldValues[] = {"Customs",    "XMLCustoms", "Options",
                                      "XMLOptions", "Playlist",   "XMLPlaylist"};
constexpr const char* kSettingsKey = "Software\\Morvent Player\\Morvent Player";
constexpr const char* kSettingsValues[] = {"XMLPlayerSettings", "XMLFileSettings", "MVLPlaylist"};
constexpr const char* kUninstallKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Morvent Player";

// Gives the parent of an absolute path with no trailing slash: "/a/b" gives "/a", and "/a" gives
// "/". A path with no slash at all comes back whole, so callers pass only absolute paths.
std::string Parent(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Resolves "." and ".." without touching the file system, so "/a/./b/../c" becomes "/a/c". A
// trailing slash survives, which is why callers strip it afterwards.
std::string Lexical(const std::string& path) {
    return std::filesystem::path(path).lexically_normal().string();
}

// Holds one install run: the options by reference, which must outlive Run, the result being built,
// the log and the normalized destination.
class Installer {
public:
    explicit Installer(const InstallOptions& o) : m_o(o) {}

    InstallResult Run();

private:
    bool Fail(const std::string& what) {
        m_result.errors.push_back(what);
        return false;
    }
    // A failed log write counts like any other failure, so the change it was meant to precede is
    // not made.
    bool Log(const std::string& record) {
        auto r = m_log.Append(record);
        return r ? true : Fail(r.error().what());
    }
    // Creates the folder and every missing one above it, each logged first.
    bool MakeFolders(const std::string& path);
    // Writes a file whole (temporary file, then rename), logged with its
    // fingerprint first.
    bool PlaceFile(const std::string& path, std::string_view bytes, mode_t mode);
    bool RegFolder(registry::Root root, const std::string& key);
    bool RegValue(registry::Root root, const std::string& key, const std::string& name,
                  const std::string& text);
    bool RegisterClass(const ExtensionInfo& ext, int iconIndex, const std::string& program);
    std::string DesktopEntry(bool hidden) const;
    std::string UninstallEntry() const;

    const InstallOptions& m_o;
    InstallResult m_result;
    LogWriter m_log;
    std::string m_dest;
};

bool Installer::MakeFolders(const std::string& path) {
    std::vector<std::string> missing;
    // Walks up to the nearest existing ancestor and collects the missing folders innermost first.
    // Reaching "/" ends the walk, so the root is never created.
    for (std::string p = path; p != "/"; p = Parent(p)) {
        // A folder reached through a link (a home on another disk) is a
        // folder all the same; only what is made here is logged.
        struct stat st;
        if (stat(p.c_str(), &st) == 0) {
            // An existing entry on the way that is not a folder ends the run, since nothing can be
            // made beneath it.
            if (!S_ISDIR(st.st_mode))
                return Fail("not a folder: " + p);
            break;
        }
        missing.push_back(p);
    }
    // Creates the outermost folder first, so each mkdir has its parent: for /a/b/c with only /a
    // present, /a/b is made before /a/b/c.
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        // Before the log is open, which is the case for the destination itself in Run, nothing is
        // logged here; Run records those folders on its own.
        if (m_log.IsOpen() && !Log(FolderRecord(*it)))
            return false;
        // EEXIST is tolerated, so a folder created meanwhile by someone else does not fail the
        // run.
        if (mkdir(it->c_str(), 0755) != 0 && errno != EEXIST)
            return Fail(std::string("cannot create the folder: ") + std::strerror(errno) + ": " +
                        *it);
    }
    return true;
}

bool Installer::PlaceFile(const std::string& path, std::string_view bytes, mode_t mode) {
    if (!MakeFolders(Parent(path)))
        return false;
    struct stat st;
    // The check uses lstat, not stat, so a symbolic link or other non-regular entry at the target
    // is refused instead of written through. A missing target passes.
    if (lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        return Fail("not a regular file, left as it is: " + path);
    if (!Log(FileRecord(path, FingerprintOf(bytes))))
        return false;
    auto w = fileio::WriteFileAtomic(path, bytes);
    if (!w)
        return Fail(w.error().what());
    // The chmod after the write sets the final mode, whatever mode the new file was created with.
    if (chmod(path.c_str(), mode) != 0)
        return Fail(std::string("cannot set the permissions: ") + std::strerror(errno) + ": " +
                    path);
    return true;
}

bool Installer::RegFolder(registry::Root root, const std::string& key) {
    if (!Log(FolderRecord(std::string(registry::RootName(root)) + "\\" + key)))
        return false;
    auto k = registry::CreateKey(root, key);
    return k ? true : Fail(k.error().what());
}

bool Installer::RegValue(registry::Root root, const std::string& key, const std::string& name,
                         const std::string& text) {
    // A value is logged like a file inside its key. An empty name stands for the key's default
    // value and is logged as "(Default)".
    if (!Log(FileRecord(std::string(registry::RootName(root)) + "\\" + key + "\\" +
                        (name.empty() ? "(Default)" : name))))
        return false;
    auto k = registry::CreateKey(root, key);
    if (!k)
        return Fail(k.error().what());
    auto s = registry::SetString(*k, name, text);
    return s ? true : Fail(s.error().what());
}

// Writes one extension's class: the icon as the program path, a comma and iconIndex, and an open
// command that passes the chosen file as a quoted %1. The && chain stops at the first failed step.
bool Installer::RegisterClass(const ExtensionInfo& ext, int iconIndex, const std::string& program) {
    const std::string k = std::string(kClassPrefix) + ext.name;
    const auto root = registry::Root::kClassesRoot;
    return RegFolder(root, k + "\\DefaultIcon") &&
           RegValue(root, k + "\\DefaultIcon", "", program + "," + std::to_string(iconIndex)) &&
           RegFolder(root, k + "\\shell") && RegFolder(root, k + "\\shell\\open") &&
           RegFolder(root, k + "\\shell\\open\\command") &&
           RegValue(root, k + "\\shell\\open\\command", "", "\"" + program + "\" \"%1\"");
}

std::string Installer::DesktopEntry(bool hidden) const {
    // Builds the MIME list once per distinct type. A type with its ';' is appended only if that
    // text is not already present, so extensions sharing a type yield one entry.
    std::string mimes;
    for (const ExtensionInfo& e : kExtensions) {
        if (mimes.find(std::string(e.mime) + ";") == std::string::npos)
            mimes += std::string(e.mime) + ";";
    }
    return FillTemplate(m_o.playerEntry,
                        {{"TITLE", m_o.title},
                         {"EXEC", shell::QuoteExecArgument(m_dest + "/" + kPlayerFileName)},
                         {"PATH", m_dest},
                         {"ICON", kIconName},
                         {"MIMETYPES", mimes},
                         {"HIDDEN", hidden ? "true" : "false"}});
}

// Fills only TITLE, EXEC, PATH and ICON; any other @NAME@ in the template stays as written.
std::string Installer::UninstallEntry() const {
    return FillTemplate(m_o.uninstallEntry,
                        {{"TITLE", m_o.title},
                         {"EXEC", shell::QuoteExecArgument(m_dest + "/" + kUninstallerFileName)},
                         {"PATH", m_dest},
                         {"ICON", kIconName}});
}

InstallResult Installer::Run() {
    // Runs before anything is made, so a refused destination leaves no folder and no log behind.
    if (std::string why = CheckDestination(m_o.destination); !why.empty()) {
        Fail(why);
        return std::move(m_result);
    }
    // Normalizing and stripping slashes turns "/x/y/" and "/x/./y" into "/x/y", the same form
    // CheckDestination compares.
    m_dest = Lexical(m_o.destination);
    while (m_dest.size() > 1 && m_dest.back() == '/') m_dest.pop_back();

    // The destination must exist before its log can; the folders made for
    // it are logged as soon as the log is open, ahead of everything else.
    std::vector<std::string> made;
    // Collects the folders MakeFolders is about to create, outermost first because each is
    // inserted at the front: for /a/b/c with /a present, made is /a/b, then /a/b/c.
    for (std::string p = m_dest; p != "/"; p = Parent(p)) {
        struct stat st;
        if (stat(p.c_str(), &st) == 0)
            break;
        made.insert(made.begin(), p);
    }
    // The log is not open yet, so MakeFolders logs nothing here; the loop below records made
    // instead.
    if (!MakeFolders(m_dest))
        return std::move(m_result);
    m_result.logPath = m_dest + "/" + kLogFileName;
    if (auto r = m_log.Open(m_result.logPath); !r) {
        Fail(r.error().what());
        return std::move(m_result);
    }
    for (const std::string& p : made)
        if (!Log(FolderRecord(p)))
            return std::move(m_result);
    // The log file names itself, so it is listed with everything else the run made.
    if (!Log(FileRecord(m_result.logPath)))
        return std::move(m_result);

    // All later steps run inside one lambda, so any early return still reaches the Close below.
    auto steps = [&]() -> bool {
        m_result.skinPath = m_dest + "/Skins";
        if (!MakeFolders(m_result.skinPath))
            return false;

        // With no source given, the running program itself is copied through /proc/self/exe.
        const std::string source =
            m_o.programSource.empty() ? std::string("/proc/self/exe") : m_o.programSource;
        // Reading one byte past the limit separates a source that is too large from one exactly at
        // the limit, without reading all of it. 512 MiB passes; 512 MiB plus one byte fails.
        auto program = fileio::ReadFilePrefix(source, kMaxProgramBytes + 1);
        if (!program)
            return Fail("cannot read the program: " + program.error().what());
        if (program->size() > kMaxProgramBytes)
            return Fail("the program is too large to copy: " + source);
        const std::string player = m_dest + "/" + kPlayerFileName;
        if (!PlaceFile(player, *program, 0755))
            return false;
        if (m_o.uninstaller.empty())
            return Fail("this program carries no uninstaller");
        if (!PlaceFile(
                m_dest + "/" + kUninstallerFileName,
                {reinterpret_cast<const char*>(m_o.uninstaller.data()), m_o.uninstaller.size()},
                0755))
            return false;

        const std::string data = shell::DataHome();
        if (!m_o.icon.empty() &&
            !PlaceFile(data + "/icons/hicolor/48x48/apps/" + kIconName + ".png",
                       {reinterpret_cast<const char*>(m_o.icon.data()), m_o.icon.size()}, 0644))
            return false;
        if (m_o.playerEntry.empty() || m_o.uninstallEntry.empty())
            return Fail("this program carries no desktop entry templates");
        const std::string apps = data + "/applications/";
        // The menu entry is always written and is hidden when startMenuIcon is off. The desktop
        // copy is never hidden and is made only with desktopIcon.
        if (!PlaceFile(apps + kPlayerDesktopId, DesktopEntry(!m_o.startMenuIcon), 0644) ||
            !PlaceFile(apps + kUninstallDesktopId, UninstallEntry(), 0644))
            return false;
        // Desktop launchers must be executable for file managers to run them.
        if (m_o.desktopIcon && !PlaceFile(shell::SpecialFolderPath(shell::kDesktopDirectoryFolder) +
                                              "/" + kPlayerDesktopId,
                                          DesktopEntry(false), 0755))
            return false;

        // The per-file caches the player keeps; named so that they go too.
        const std::string cache = data + "/morvent";
        // The cache folder and its two files are logged without being created here, folder first.
        if (!Log(FolderRecord(cache)) || !Log(FileRecord(cache + "/MorventPlayer_FileInfo.xml")) ||
            !Log(FileRecord(cache + "/MorventPlayer_FileIcons.dat")))
            return false;

        using registry::Root;
        // The old settings key and its values are named in the log without being written, so they
        // are listed alongside what was made.
        if (!Log(FolderRecord(std::string("HKEY_CURRENT_USER\\") + kMorventSoftwareKey)) ||
            !Log(FolderRecord(std::string("HKEY_CURRENT_USER\\") + kMorventSoftwareKey +
                              "\\Morvent Player")))
            return false;
        for (const char* v : kOldValues)
            if (!Log(FileRecord(std::string("HKEY_CURRENT_USER\\") + kMorventSoftwareKey +
                                "\\Morvent Player\\" + v)))
                return false;
        if (!RegFolder(Root::kCurrentUser, kSettingsKey))
            return false;
        for (const char* v : kSettingsValues)
            if (!Log(FileRecord(std::string("HKEY_CURRENT_USER\\") + kSettingsKey + "\\" + v)))
                return false;
        // Writes the machine-wide data: the settings key, and the uninstall entry with the title
        // and the uninstaller's path. It also logs the application key without writing it and
        // gives the bare class its title value. The || chain stops at the first failure.
        if (!RegFolder(Root::kLocalMachine, kSettingsKey) ||
            !RegFolder(Root::kLocalMachine, kUninstallKey) ||
            !RegValue(Root::kLocalMachine, kUninstallKey, "DisplayName", m_o.title) ||
            !RegValue(Root::kLocalMachine, kUninstallKey, "UninstallString",
                      m_dest + "/" + kUninstallerFileName) ||
            !Log(FolderRecord("HKEY_CLASSES_ROOT\\Applications\\Morvent.exe")) ||
            !RegFolder(Root::kClassesRoot, kBareClass) ||
            !RegValue(Root::kClassesRoot, kBareClass, "MorventTitle", m_o.title))
            return false;
        // Icon indexes start at 1 because the increment comes before use: the first extension gets
        // icon 1, the third gets icon 3.
        int index = 0;
        for (const ExtensionInfo& ext : kExtensions) {
            ++index;
            const std::string k = std::string(kClassPrefix) + ext.name;
            if (!RegFolder(Root::kClassesRoot, k))
                return false;
            // The title value is written directly, without a log record of its own; it lies inside
            // the class key logged just above.
            auto key = registry::CreateKey(Root::kClassesRoot, k);
            if (!key || !registry::SetString(*key, "MorventTitle", m_o.title))
                return Fail("cannot write the class title: HKEY_CLASSES_ROOT\\" + k);
            if (!RegisterClass(ext, index, player))
                return false;
            // Adds two backup records per extension, one for the default value of the extension's
            // own key and one for the application value under the per-user file-extensions key.
            // Neither key is written here.
            if (!Log(BackupRecord("(Default)", std::string("HKEY_CLASSES_ROOT\\.") + ext.name +
                                                   "\\" + kClassBackup)) ||
                !Log(BackupRecord(kApplicationValue, std::string("HKEY_CURRENT_USER\\") +
                                                         kFileExtsKey + "\\." + ext.name + "\\" +
                                                         kApplicationBackup)))
                return false;
        }
        return true;
    };
    // ok is true only when every step succeeded; the log is closed either way.
    m_result.ok = steps();
    m_log.Close();
    return std::move(m_result);
}

}  // namespace

// Scans for '@' and tries each field in order as @NAME@ at that spot; the first match is replaced
// by its value. An '@' that starts no field is copied, and the scan moves one character on. So
// "a@b @TITLE@" with TITLE "X" gives "a@b X". Values are not rescanned.
std::string FillTemplate(std::string_view text,
                         const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string out;
    while (!text.empty()) {
        std::size_t at = text.find('@');
        out += text.substr(0, at);
        if (at == std::string_view::npos)
            break;
        text.remove_prefix(at);
        bool filled = false;
        for (const auto& [name, value] : fields) {
            const std::string field = "@" + name + "@";
            if (text.substr(0, field.size()) == field) {
                out += value;
                text.remove_prefix(field.size());
                filled = true;
                break;
            }
        }
        if (!filled) {
            out += '@';
            text.remove_prefix(1);
        }
    }
    return out;
}

std::string DefaultDestination() {
    return shell::DataHome() + "/Morvent Player";
}

std::string CheckDestination(const std::string& destination) {
    if (destination.empty() || destination.front() != '/')
        return "the destination must be an absolute folder: " + destination;
    if (destination.find_first_of("\t\r\n") != std::string::npos)
        return "the destination holds a tab or a line break: " + destination;
    std::string d = Lexical(destination);
    while (d.size() > 1 && d.back() == '/') d.pop_back();
    // The uninstaller may remove whatever the log names inside the
    // destination, so it must be a folder of the player's own.
    for (const std::string& shared :
         {std::string("/"), shell::HomeFolder(), shell::DataHome(), shell::ConfigHome(),
          shell::CacheHome(), shell::DataHome() + "/applications",
          shell::SpecialFolderPath(shell::kDesktopDirectoryFolder)}) {
        // d has its trailing slashes removed, so "/home/u/" matches a home folder given as
        // "/home/u".
        if (d == Lexical(shared))
            return "the destination is a shared folder, not one of the player's own: " + d;
    }
    // Refuses any ancestor of home. With home /home/u, d = /home fails because "/home/u/" starts
    // with "/home/". /home/u2 passes, since the added '/' stops a mere name prefix from matching.
    if ((shell::HomeFolder() + "/").rfind(d + "/", 0) == 0)
        return "the destination holds the home folder: " + d;
    return {};
}

InstallResult RunInstall(const InstallOptions& options) {
    return Installer(options).Run();
}

}  // namespace morvent::install
