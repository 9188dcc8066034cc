#pragma once
// The uninstaller's work: replays an install log backwards, undoing what
// each record names, and never more than that.
//
// What it will touch:
//   - files and folders inside the destination (the folder of the log) and
//     inside the desktop folders an installation writes to: the
//     applications menu, the icon theme, the desktop, and the player's data
//     folder with its two caches;
//   - registry keys and values of the player's own, and the backups of the
//     associations of the player's extensions.
// Anything else a log names is refused and reported. Inside those folders
// no symbolic link is followed, only empty folders are removed, and a file
// is deleted only while it is exactly what was installed (the size and
// hash the log recorded); a file changed since is left with a note. The
// player's caches and the log itself, which change by design, are the only
// files removed without a recorded fingerprint.
//
// A damaged or truncated log is replayed as far as it proves anything: a
// record torn by a crash (the last line, without its line end) counts only
// when its fingerprint is whole and matches.
//
// Threads: one worker at a time; Progress is called on it.
#include <functional>
#include <string>
#include <vector>

namespace morvent::uninstall {

// The player's single-instance name, which stands for its main window class.
inline constexpr const char* kPlayerClass = "MorventPlayerClass";
// How long the player gets to close before the replay starts anyway.
inline constexpr int kPlayerCloseTimeoutMs = 10000;

struct Report {
    std::vector<std::string> removed;   // what was deleted or restored
    std::vector<std::string> left;      // "path: why", refused or failed
    std::vector<std::string> problems;  // of the log itself
    bool complete() const { return left.empty() && problems.empty(); }
};

struct Options {
    std::string logPath;
    // The running uninstaller, removed after everything else; empty: none.
    std::string selfPath;
    // Each record's item as it is taken up (its file name).
    std::function<void(const std::string& item)> progress;
};

Report ReplayLog(const Options& options);

// Asks a running player to close and waits until it has gone, at most
// timeoutMs. True when no player runs afterwards.
bool ClosePlayer(int timeoutMs = kPlayerCloseTimeoutMs);

// The report as text, one line per entry.
std::string FormatReport(const Report& report);

}  // namespace morvent::uninstall
