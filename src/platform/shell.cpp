#include "platform/shell.h"

#include <errno.h>
#include <pwd.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string_view>
#include <thread>
#include <vector>

#include "platform/file_io.h"
#include "platform/text_string.h"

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
