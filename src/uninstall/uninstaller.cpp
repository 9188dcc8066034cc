/*
 * Undoes an installation by walking its install log from the newest record back, deleting files,
 * folders, registry values and keys, and putting file associations back from their backups. Each
 * kind of record passes its own checks before anything changes. Filesystem paths must lie under
 * one of a few roots and are opened without following links below the root, files must still match
 * their logged fingerprint, and registry paths must belong to the player. Every outcome lands in a
 * Report as removed, left with a reason, or a problem. The uninstaller's own file is held back to
 * the very end, and folders that were not empty only because they held it are retried afterwards.
 */
#include "uninstall/uninstaller.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <thread>

#include "install/extensions.h"
#include "install/install_log.h"
#include "platform/file_io.h"
#include "platform/instance.h"
#include "platform/registry.h"
#include "platform/shell.h"

namespace morvent::uninstall {

namespace {

using install::LogRecord;
using install::RecordKind;
using registry::Root;

// A file descriptor closed when it goes.
class Fd {
public:
    // -1 means no descriptor. Move assignment swaps, so the descriptor being replaced ends up in
    // the source and is closed when that source goes; `dir = Fd(openat(...))` closes the previous
    // folder this way.
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0)
            close(m_fd);
    }
    Fd(Fd&& o) noexcept : m_fd(o.m_fd) { o.m_fd = -1; }
    Fd& operator=(Fd&& o) noexcept {
        std::swap(m_fd, o.m_fd);
        return *this;
    }
    int get() const { return m_fd; }

private:
    int m_fd;
};

// The components of an absolute path; nothing when it is not absolute or
// holds ".", ".." or an empty component (a log of ours never does).
std::optional<std::vector<std::string>> Components(const std::string& path) {
    if (path.empty() || path.front() != '/')
        return std::nullopt;
    std::vector<std::string> parts;
    std::size_t i = 1;
    // Splits after each slash. For "/a/b": i=1 gives "a", i=3 gives "b", then i=5 exceeds the size
    // 4 and the loop ends with {a, b}. Both "/" and "/a/" produce an empty component and so yield
    // nothing.
    while (i <= path.size()) {
        std::size_t slash = path.find('/', i);
        if (slash == std::string::npos)
            slash = path.size();
        std::string c = path.substr(i, slash - i);
        if (c.empty() || c == "." || c == "..")
            return std::nullopt;
        parts.push_back(std::move(c));
        i = slash + 1;
    }
    return parts;
}

// Every registry comparison below goes through the registry's own name folding.
std::string Fold(std::string_view s) {
    return registry::FoldName(s);
}

bool KeyWithin(const std::string& key, const std::string& base) {
    const std::string k = Fold(key), b = Fold(base);
    // The backslash boundary keeps "Software\Morvent PlayerX" from counting as within
    // "Software\Morvent Player".
    return k == b || k.rfind(b + "\\", 0) == 0;
}

// The player's own registry keys: what its installer creates.
bool OwnKey(Root root, const std::string& key) {
    switch (root) {
        case Root::kCurrentUser:
            return KeyWithin(key, "Software\\Morvent Software") ||
                   KeyWithin(key, "Software\\Morvent Player");
        case Root::kLocalMachine:
            return KeyWithin(key, "Software\\Morvent Player") ||
                   KeyWithin(key,
                             "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Morvent "
                             "Player");
        // Below the classes root, only the player's application key and classes named by their
        // first component are owned: the bare class, or the class prefix followed by a name
        // FindExtension knows.
        case Root::kClassesRoot: {
            if (KeyWithin(key, "Applications\\Morvent.exe"))
                return true;
            const std::string first = key.substr(0, key.find('\\'));
            const std::string prefix = install::kClassPrefix;
            if (Fold(first) == Fold(install::kBareClass))
                return true;
            return Fold(first).rfind(Fold(prefix), 0) == 0 &&
                   install::FindExtension(first.substr(prefix.size())) != nullptr;
        }
        // Other roots are never treated as the player's.
        default:
            return false;
    }
}

// One replay per Run call. It keeps a reference to the options, so they must outlive it.
class Replay {
public:
    explicit Replay(const Options& o) : m_o(o) {}
    Report Run();

private:
    struct Place {
        std::string root;
        // rel holds the path's components below the root.
        std::vector<std::string> rel;  // components below the root; empty: the root itself
    };

    // Records that a path was not removed, as "path: reason".
    void Left(const std::string& path, const std::string& why) {
        m_report.left.push_back(path + ": " + why);
    }
    std::optional<Place> Locate(const std::string& path) const;
    // The folder holding the place, opened without following links below
    // the root; -1 with errno set when it cannot be.
    Fd OpenParent(const Place& place) const;

    void File(const LogRecord& r);
    void Folder(const LogRecord& r, bool retry);
    void RegistryFile(const LogRecord& r);
    void RegistryFolder(const LogRecord& r);
    void Backup(const LogRecord& r);
    bool IsSelf(const std::string& path) const;

    const Options& m_o;
    Report m_report;
    std::string m_prefix;
    std::string m_logPath;
    std::vector<std::string> m_roots;
    std::vector<std::string> m_volatileFiles;  // removed without a fingerprint
    // The uninstaller's own fingerprinted file record, held back so that it is removed last.
    std::optional<LogRecord> m_self;
    // Paths already taken up: an installation over an earlier one appends
    // its records, and only the newest record of a path counts.
    std::set<std::string> m_seen;
    // Folders that failed as not empty while holding the uninstaller; they are retried once after
    // it is gone.
    std::vector<LogRecord> m_deferredFolders;
};

// The longest matching root wins. With roots "/a" and "/a/b", the path "/a/b/c" gives root "/a/b"
// and rel {c}. A path equal to a root gives an empty rel. Roots that are not absolute are skipped,
// and components are compared exactly.
std::optional<Replay::Place> Replay::Locate(const std::string& path) const {
    auto parts = Components(path);
    if (!parts)
        return std::nullopt;
    std::optional<Place> best;
    for (const std::string& root : m_roots) {
        auto rp = Components(root);
        if (!rp || rp->size() > parts->size())
            continue;
        if (!std::equal(rp->begin(), rp->end(), parts->begin()))
            continue;
        if (!best || root.size() > best->root.size())
            best = Place{root, std::vector<std::string>(parts->begin() + rp->size(), parts->end())};
    }
    return best;
}

// The root itself is opened normally. Each component after it except the last is opened with
// O_NOFOLLOW, and the loop stops at the first failure. With one rel component the root is the
// parent, and with none the root itself is returned.
Fd Replay::OpenParent(const Place& place) const {
    Fd dir(open(place.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (std::size_t i = 0; dir.get() >= 0 && i + 1 < place.rel.size(); ++i)
        dir = Fd(openat(dir.get(), place.rel[i].c_str(),
                        O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    return dir;
}

bool Replay::IsSelf(const std::string& path) const {
    // An exact string match; an empty selfPath never matches.
    return !m_o.selfPath.empty() && path == m_o.selfPath;
}

void Replay::File(const LogRecord& r) {
    auto place = Locate(r.path);
    if (!place || place->rel.empty())
        return Left(r.path, "outside the installation; not touched");
    const bool isVolatile =
        std::find(m_volatileFiles.begin(), m_volatileFiles.end(), r.path) != m_volatileFiles.end();
    // A file is removed only when the log carries its fingerprint, or when it is one of the
    // volatile files that change after installation; a fingerprint the log marks as bad always
    // keeps it.
    if (r.badFingerprint || (!r.fingerprint && !isVolatile))
        return Left(r.path, "the log does not prove it was installed; left in place");
    // A torn record is acted on only when it still carries a fingerprint to check against.
    if (!r.terminated && !r.fingerprint)
        return Left(r.path, "the log's last record is torn; left in place");
    Fd dir = OpenParent(*place);
    if (dir.get() < 0) {
        // A missing folder means the file is gone already, and nothing is reported.
        if (errno == ENOENT)
            return;
        return Left(r.path, errno == ELOOP || errno == ENOTDIR
                                ? "a symbolic link in its path; not followed"
                                : std::string("cannot open its folder: ") + std::strerror(errno));
    }
    const std::string& name = place->rel.back();
    struct stat st;
    // AT_SYMLINK_NOFOLLOW makes a link at the last component show as a link rather than as its
    // target.
    if (fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT)
            Left(r.path, std::string("cannot look at it: ") + std::strerror(errno));
        return;  // gone already
    }
    if (S_ISLNK(st.st_mode))
        return Left(r.path, "a symbolic link now; not followed");
    if (!S_ISREG(st.st_mode))
        return Left(r.path, "not a regular file now; left in place");
    if (r.fingerprint) {
        // O_NOFOLLOW and O_NONBLOCK keep this open from following a link or blocking if the name
        // was replaced after fstatat.
        Fd f(openat(dir.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        auto fp = f.get() >= 0 ? install::FingerprintFd(f.get(), r.path)
                               : Result<install::Fingerprint>(Error("cannot open", r.path));
        if (!fp)
            return Left(r.path, fp.error().what());
        if (!(*fp == *r.fingerprint))
            return Left(r.path, "changed since it was installed; left in place");
    }
    // A file that vanished just before the unlink still counts as removed.
    if (unlinkat(dir.get(), name.c_str(), 0) != 0 && errno != ENOENT)
        return Left(r.path, std::string("cannot delete it: ") + std::strerror(errno));
    m_report.removed.push_back(r.path);
}

void Replay::Folder(const LogRecord& r, bool retry) {
    if (!r.terminated)
        return Left(r.path, "the log's last record is torn; left in place");
    auto place = Locate(r.path);
    if (!place)
        return Left(r.path, "outside the installation; not touched");
    int rc;
    // A root has no parent below the roots, so it is removed by its full path.
    if (place->rel.empty()) {
        rc = rmdir(r.path.c_str());  // a root itself; rmdir never follows a link
    } else {
        Fd dir = OpenParent(*place);
        if (dir.get() < 0) {
            if (errno != ENOENT)
                Left(r.path, "a symbolic link or no folder in its path; not followed");
            return;
        }
        // AT_REMOVEDIR removes only an empty folder; anything left in it gives ENOTEMPTY or
        // EEXIST.
        rc = unlinkat(dir.get(), place->rel.back().c_str(), AT_REMOVEDIR);
    }
    if (rc == 0) {
        m_report.removed.push_back(r.path);
        return;
    }
    if (errno == ENOENT)
        return;
    // The folder is deferred only on the first pass, when the uninstaller is held back and lies
    // inside it. For example, self "/opt/m/bin/u" matches the prefix "/opt/m/bin/", so
    // "/opt/m/bin" waits.
    if ((errno == ENOTEMPTY || errno == EEXIST) && !retry && m_self &&
        m_o.selfPath.rfind(r.path + "/", 0) == 0) {
        m_deferredFolders.push_back(r);  // holds the uninstaller, which goes last
        return;
    }
    Left(r.path, errno == ENOTEMPTY || errno == EEXIST
                     ? "holds files the log does not name; kept"
                     : std::string("cannot remove it: ") + std::strerror(errno));
}

void Replay::RegistryFile(const LogRecord& r) {
    auto p = install::ParseRegistryValuePath(r.path);
    // Ownership is checked before the torn flag, so a foreign path is always reported as not the
    // player's.
    if (!p || !OwnKey(p->root, p->key))
        return Left(r.path, "not a registry value of the player; not touched");
    if (!r.terminated)
        return Left(r.path, "the log's last record is torn; left in place");
    auto key = registry::OpenKey(p->root, p->key);
    // A missing key or value means it is gone already, and nothing is reported.
    if (!key || !registry::QueryValueInfo(*key, p->value))
        return;
    if (!registry::DeleteValue(*key, p->value))
        return Left(r.path, "cannot delete the value");
    m_report.removed.push_back(r.path);
}

void Replay::RegistryFolder(const LogRecord& r) {
    auto p = install::ParseRegistryKeyPath(r.path);
    // An empty key would be a root itself and is refused.
    if (!p || p->key.empty() || !OwnKey(p->root, p->key))
        return Left(r.path, "not a registry key of the player; not touched");
    if (!r.terminated)
        return Left(r.path, "the log's last record is torn; left in place");
    if (!registry::KeyExists(p->root, p->key))
        return;
    // Only a key with nothing under it is deleted.
    if (!registry::DeleteEmptyKey(p->root, p->key))
        return Left(r.path, "holds keys the log does not name; kept");
    m_report.removed.push_back(r.path);
}

void Replay::Backup(const LogRecord& r) {
    auto p = install::ParseRegistryValuePath(r.path);
    if (!p || !r.terminated)
        return Left(r.path, "not a backup the installer made; not touched");
    // Only the two backups of an association of one of the player's
    // extensions: HKCR\.EXT\MorventBackup for the class, and the Explorer
    // key's MorventBackupApplication for the program.
    const std::string key = p->key;
    const install::ExtensionInfo* ext = nullptr;
    bool application = false;
    // The class backup must sit on a single-component key starting with '.', such as ".mp3", with
    // "(Default)" as the restored value.
    if (p->root == Root::kClassesRoot && r.valueName == "(Default)" &&
        Fold(p->value) == Fold(install::kClassBackup) && key.size() > 1 && key[0] == '.' &&
        key.find('\\') == std::string::npos) {
        ext = install::FindExtension(key);
    } else if (p->root == Root::kCurrentUser &&
               Fold(r.valueName) == Fold(install::kApplicationValue) &&
               Fold(p->value) == Fold(install::kApplicationBackup)) {
        const std::string base = std::string(install::kFileExtsKey) + "\\.";
        if (Fold(key).rfind(Fold(base), 0) == 0 && key.find('\\', base.size()) == std::string::npos)
            ext = install::FindExtension(key.substr(base.size()));
        application = true;
    }
    if (!ext)
        return Left(r.path, "not a backup the installer made; not touched");
    auto k = registry::OpenKey(p->root, key);
    // No key means the extension was never associated.
    if (!k)
        return;  // never associated: nothing to put back
    // The class lives in the key's default value, and the program in kApplicationValue.
    const std::string target = application ? install::kApplicationValue : "";
    auto current = registry::GetString(*k, target);
    const std::string now = current ? *current : std::string();
    // ours is true when the value in place still names the player.
    const bool ours = application ? now == install::kPlayerDesktopId
                                  : (now == std::string(install::kClassPrefix) + ext->name ||
                                     now == install::kBareClass);
    auto backup = registry::GetString(*k, p->value);
    // A stale backup is deleted without being reported as removed.
    if (backup && !ours && !now.empty()) {
        // Another program took the extension over since: its choice is the
        // newer one and stays; the player's backup is stale.
        registry::DeleteValue(*k, p->value);
        return;
    }
    // The saved value is written back first, and only then is the backup deleted.
    if (backup) {
        registry::SetString(*k, target, *backup);
        registry::DeleteValue(*k, p->value);
    } else if (ours) {
        // No backup: nothing was there before the player. A value of
        // another program's stays; only the player's own is cleared.
        if (application)
            registry::DeleteValue(*k, target);
        else
            registry::SetString(*k, target, "");
    } else {
        // No backup and a foreign or empty value: nothing changes and nothing is reported.
        return;
    }
    m_report.removed.push_back(r.path);
    // The desktop's default for the type goes back with the program value,
    // while it still names the player.
    if (application && ours && install::NamesPlayerValue(shell::UserMimeDefault(ext->mime)) &&
        !shell::WriteUserMimeDefault(ext->mime, backup ? *backup : std::string()))
        Left(shell::MimeAppsListPath(), std::string("cannot restore the default for ") + ext->mime);
}

Report Replay::Run() {
    m_logPath = std::filesystem::path(m_o.logPath).lexically_normal().string();
    m_prefix = std::filesystem::path(m_logPath).parent_path().string();
    struct stat st;
    // lstat refuses a log reached through a symbolic link, since that is not a regular file.
    if (lstat(m_logPath.c_str(), &st) != 0) {
        m_report.problems.push_back("no install log: " + m_logPath);
        return std::move(m_report);
    }
    if (!S_ISREG(st.st_mode)) {
        m_report.problems.push_back("the install log is not a regular file: " + m_logPath);
        return std::move(m_report);
    }
    auto text = fileio::ReadFilePrefix(m_logPath, install::kMaxLogBytes + 1);
    if (!text) {
        m_report.problems.push_back(text.error().what());
        return std::move(m_report);
    }
    const std::string data = shell::DataHome();
    // Only paths under the log's own folder, the desktop's application, icon and desktop folders,
    // and the player's data folder can be touched.
    m_roots = {m_prefix, data + "/applications", data + "/icons",
               shell::SpecialFolderPath(shell::kDesktopDirectoryFolder), data + "/morvent"};
    // These files change after installation, so they are removed without a fingerprint.
    m_volatileFiles = {m_logPath, data + "/morvent/MorventPlayer_FileInfo.xml",
                       data + "/morvent/MorventPlayer_FileIcons.dat"};
    // A destination that is a shared folder would make all of it "inside".
    for (const std::string& shared :
         {std::string("/"), shell::HomeFolder(), data, shell::ConfigHome(), shell::CacheHome()}) {
        if (m_prefix == shared) {
            m_report.problems.push_back("the log lies in a shared folder, not an installation: " +
                                        m_prefix);
            return std::move(m_report);
        }
    }

    install::ParsedLog log = install::ParseInstallLog(*text);
    // The parser's problems start the report; later checks append to it.
    m_report.problems = log.problems;
    // Walking backwards handles the newest record of a path first and undoes what was logged last
    // first.
    for (auto it = log.records.rbegin(); it != log.records.rend(); ++it) {
        const LogRecord& r = *it;
        if (r.kind == RecordKind::kBlank)
            continue;
        // The key joins the kind's number and the path, so a file and a folder of one path are
        // tracked apart. Backups and torn records are never marked as seen.
        if (r.kind != RecordKind::kBackup && r.terminated &&
            !m_seen.insert(std::to_string(static_cast<int>(r.kind)) + r.path).second)
            continue;
        // Progress shows the part after the last '/' or '\'; with neither, npos + 1 is 0 and the
        // whole path is shown.
        if (m_o.progress)
            m_o.progress(r.path.substr(r.path.find_last_of("/\\") + 1));
        switch (r.kind) {
            case RecordKind::kFolder:
                if (install::IsRegistryPath(r.path))
                    RegistryFolder(r);
                else
                    Folder(r, false);
                break;
            case RecordKind::kBackup:
                Backup(r);
                break;
            case RecordKind::kFile:
                if (install::IsRegistryPath(r.path))
                    RegistryFile(r);
                else if (IsSelf(r.path) && r.fingerprint && !m_self)
                    m_self = r;  // goes last
                else
                    File(r);
                break;
            case RecordKind::kBlank:
                break;
        }
    }
    if (m_self) {
        File(*m_self);
        // With retry set, a folder that is still not empty is reported instead of being deferred
        // again.
        for (const LogRecord& f : m_deferredFolders) Folder(f, true);
    }
    return std::move(m_report);
}

}  // namespace

Report ReplayLog(const Options& options) {
    return Replay(options).Run();
}

// Asks a running player to close, then checks every 50 ms until the timeout, with one last check
// at the end.
bool ClosePlayer(int timeoutMs) {
    if (!instance::IsRunning(kPlayerClass))
        return true;
    instance::Notify(kPlayerClass, "close");
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < until) {
        if (!instance::IsRunning(kPlayerClass))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return !instance::IsRunning(kPlayerClass);
}

std::string FormatReport(const Report& report) {
    // Problems come first, then removed paths, then those left, one line each.
    std::string out;
    for (const auto& p : report.problems) out += "problem: " + p + "\n";
    for (const auto& r : report.removed) out += "removed: " + r + "\n";
    for (const auto& l : report.left) out += "left: " + l + "\n";
    return out;
}

}  // namespace morvent::uninstall
