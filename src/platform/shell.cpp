#include "platform/shell.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/file_io.h"
#include "platform/text_string.h"

extern char** environ;

namespace morvent::shell {

namespace {

// user-dirs.dirs is a few hundred bytes; the limit guards against odd files.
constexpr std::size_t kMaxUserDirsBytes = 64 * 1024;

std::string StripTrailingSlashes(std::string s) {
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

// An XDG variable counts only when it holds an absolute path, as the XDG base
// directory rules say; a relative value is ignored.
std::string AbsoluteEnv(const char* name) {
    const char* v = getenv(name);
    if (v && v[0] == '/')
        return StripTrailingSlashes(v);
    return {};
}

std::string OrHome(const char* var, const char* below) {
    std::string v = AbsoluteEnv(var);
    return v.empty() ? HomeFolder() + below : v;
}

// The value of one XDG_<NAME>_DIR="..." line: quoted, $HOME expanded, the
// escapes \" \\ \$ \` undone, as xdg-user-dirs writes and reads them.
std::string ParseUserDirsValue(std::string_view v) {
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    if (v.empty() || v.front() != '"')
        return {};
    v.remove_prefix(1);
    std::string out;
    if (v.substr(0, 5) == "$HOME") {
        out = HomeFolder();
        v.remove_prefix(5);
        if (!v.empty() && v.front() != '/' && v.front() != '"')
            return {};
    } else if (v.empty() || v.front() != '/') {
        return {};  // only absolute or $HOME-relative paths are valid
    }
    for (std::size_t i = 0; i < v.size(); ++i) {
        char c = v[i];
        if (c == '"')
            return StripTrailingSlashes(out);
        if (c == '\\' && i + 1 < v.size())
            c = v[++i];
        out += c;
    }
    return {};  // no closing quote
}

}  // namespace

std::string HomeFolder() {
    const char* h = getenv("HOME");
    if (h && *h)
        return StripTrailingSlashes(h);
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir)
        return pw->pw_dir;
    return "/";
}

std::string DataHome() {
    return OrHome("XDG_DATA_HOME", "/.local/share");
}
std::string ConfigHome() {
    return OrHome("XDG_CONFIG_HOME", "/.config");
}
std::string CacheHome() {
    return OrHome("XDG_CACHE_HOME", "/.cache");
}

std::string UserDir(const std::string& name) {
    auto text = fileio::ReadFilePrefix(ConfigHome() + "/user-dirs.dirs", kMaxUserDirsBytes);
    if (!text)
        return {};
    const std::string key = "XDG_" + name + "_DIR=";
    std::string_view all = *text;
    std::string found;
    while (!all.empty()) {
        std::string_view line = TakeLine(all);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
        if (line.substr(0, key.size()) != key)
            continue;
        // The last assignment wins, as when the shell sources the file.
        found = ParseUserDirsValue(line.substr(key.size()));
    }
    return found;
}

namespace {

std::string UserDirOr(const char* name, const char* fallbackBelowHome) {
    std::string d = UserDir(name);
    return d.empty() ? HomeFolder() + fallbackBelowHome : d;
}

}  // namespace

std::string SpecialFolderPath(int folderId) {
    switch (folderId) {
        case kDesktopFolder:
        case kDesktopDirectoryFolder:
        case kCommonDesktopDirectoryFolder:
            return UserDirOr("DESKTOP", "/Desktop");
        case kProgramsFolder:
        case kStartMenuFolder:
        case kCommonStartMenuFolder:
        case kCommonProgramsFolder:
            // Menu entries are .desktop files in one flat folder; a per-user
            // install has no system-wide menu it may write to.
            return DataHome() + "/applications";
        case kPersonalFolder:
            return UserDirOr("DOCUMENTS", "/Documents");
        case kMusicFolder:
            return UserDirOr("MUSIC", "/Music");
        case kVideoFolder:
            return UserDirOr("VIDEOS", "/Videos");
        case kAppDataFolder:
        case kLocalAppDataFolder:
        case kCommonAppDataFolder:
        case kProgramFilesFolder:
        case kCommonFilesFolder:
            return DataHome();
        case kInternetCacheFolder:
            return CacheHome();
        case kPicturesFolder:
            return UserDirOr("PICTURES", "/Pictures");
        case kProfileFolder:
            return HomeFolder();
        default:
            return {};
    }
}

std::string TempFolder() {
    std::string t = AbsoluteEnv("TMPDIR");
    return t.empty() ? "/tmp" : t;
}

std::string CurrentFolder() {
    std::vector<char> buf(4096);
    // Paths longer than PATH_MAX exist; grow until getcwd fits, within reason.
    while (buf.size() <= (1u << 20)) {
        if (getcwd(buf.data(), buf.size()))
            return buf.data();
        if (errno != ERANGE)
            return {};
        buf.resize(buf.size() * 2);
    }
    return {};
}

bool OpenWithDesktop(const std::string& target) {
    if (target.empty())
        return false;
    // xdg-open takes no "--": a target that begins with '-' would read as
    // one of its options, so it is refused (ours are absolute paths and
    // addresses).
    std::string arg = target;
    if (arg[0] == '-')
        return false;
    char program[] = "xdg-open";
    char* argv[] = {program, arg.data(), nullptr};
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Its own session: the handler outlives the player and gets no signals
    // meant for the player's terminal.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    const int r = posix_spawnp(&pid, program, nullptr, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    if (r != 0)
        return false;
    // Reaped in the background so that no zombie stays behind.
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

}  // namespace morvent::shell

namespace morvent::shell {

namespace {

constexpr const char* kDefaultGroup = "[Default Applications]";
// The list is a few kilobytes; the limit guards against odd files.
constexpr std::size_t kMaxMimeAppsBytes = 4u << 20;

std::string ReadMimeAppsList() {
    auto text = fileio::ReadFilePrefix(MimeAppsListPath(), kMaxMimeAppsBytes);
    return text ? *text : std::string();
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// Whether line is "mime=..." (blanks around '=' allowed), and its value.
bool EntryOf(std::string_view line, const std::string& mime, std::string* value) {
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos || Trim(line.substr(0, eq)) != mime)
        return false;
    if (value)
        *value = std::string(Trim(line.substr(eq + 1)));
    return true;
}

}  // namespace

std::string MimeAppsListPath() {
    return ConfigHome() + "/mimeapps.list";
}

std::string MimeAppsListValue(const std::string& text, const std::string& mime) {
    std::string_view all = text;
    bool inGroup = false;
    while (!all.empty()) {
        std::string_view line = Trim(TakeLine(all));
        if (!line.empty() && line.front() == '[') {
            inGroup = line == kDefaultGroup;
            continue;
        }
        std::string value;
        if (inGroup && EntryOf(line, mime, &value))
            return value;
    }
    return {};
}

std::string EditMimeAppsList(const std::string& text, const std::string& mime,
                             const std::string& value) {
    std::vector<std::string> lines;
    std::string_view all = text;
    while (!all.empty()) lines.emplace_back(TakeLine(all));
    const std::string entry = mime + "=" + value;
    bool inGroup = false, done = false;
    std::size_t groupEnd = std::string::npos;  // the line after the group's last entry
    std::vector<std::string> out;
    for (const std::string& line : lines) {
        std::string_view t = Trim(line);
        if (!t.empty() && t.front() == '[') {
            inGroup = t == kDefaultGroup;
            if (inGroup)
                groupEnd = out.size() + 1;
            out.push_back(line);
            continue;
        }
        if (inGroup && EntryOf(t, mime, nullptr)) {
            if (!done && !value.empty())
                out.push_back(entry);
            done = true;  // later duplicates go
            groupEnd = out.size();
            continue;
        }
        out.push_back(line);
        if (inGroup && !t.empty())
            groupEnd = out.size();
    }
    if (!done && !value.empty()) {
        if (groupEnd == std::string::npos) {
            if (!out.empty() && !Trim(out.back()).empty())
                out.emplace_back();
            out.emplace_back(kDefaultGroup);
            out.push_back(entry);
        } else {
            out.insert(out.begin() + static_cast<std::ptrdiff_t>(groupEnd), entry);
        }
    }
    std::string result;
    for (const std::string& l : out) result += l + "\n";
    return result;
}

std::string UserMimeDefault(const std::string& mime) {
    return MimeAppsListValue(ReadMimeAppsList(), mime);
}

bool WriteUserMimeDefault(const std::string& mime, const std::string& value) {
    const std::string before = ReadMimeAppsList();
    const std::string after = EditMimeAppsList(before, mime, value);
    if (after == before)
        return true;
    if (before.empty() && value.empty())
        return true;  // nothing to take out of a list that is not there
    std::error_code ec;
    std::filesystem::create_directories(ConfigHome(), ec);
    return fileio::WriteFileAtomic(MimeAppsListPath(), after).ok();
}

bool SetMimeDefault(const std::string& mime, const std::string& desktopId) {
    if (HaveProgram("xdg-mime"))
        RunProgram({"xdg-mime", "default", desktopId, mime});
    std::string now = UserMimeDefault(mime);
    if (now.rfind(desktopId, 0) == 0 &&
        (now.size() == desktopId.size() || now[desktopId.size()] == ';'))
        return true;
    // No tool, or one that keeps its defaults elsewhere: the list itself.
    return WriteUserMimeDefault(mime, desktopId + ";");
}

std::string QuoteExecArgument(const std::string& arg) {
    // Reserved characters force quoting; inside quotes ", `, $ and \ are
    // escaped with a backslash. The Exec value is itself a string value of
    // the entry, whose escape rules double every backslash once more.
    bool plain =
        !arg.empty() && arg.find_first_of(" \t\n\"'\\><~|&;$*?#()`%=") == std::string::npos;
    std::string q;
    if (plain) {
        q = arg;
    } else {
        q = "\"";
        for (char c : arg) {
            if (c == '"' || c == '`' || c == '$' || c == '\\')
                q += '\\';
            q += c;
        }
        q += '"';
    }
    std::string out;
    for (char c : q) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '%')
            out += "%%";
        else
            out += c;
    }
    return out;
}

bool HaveProgram(const std::string& name) {
    const char* path = getenv("PATH");
    if (!path)
        return false;
    std::string_view rest = path;
    while (true) {
        std::size_t colon = rest.find(':');
        std::string dir(rest.substr(0, colon));
        if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0)
            return true;
        if (colon == std::string_view::npos)
            return false;
        rest.remove_prefix(colon + 1);
    }
}

int RunProgram(const std::vector<std::string>& argv) {
    if (argv.empty())
        return -1;
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace morvent::shell
