#pragma once
// File choosers: the desktop's own, through zenity or kdialog when one of
// them is installed, else a small dialog of ours with a path field. While
// the chooser is up the message loop keeps dispatching (timers, posted
// messages, paint), and the program's windows take no input, as with any
// modal dialog. A recorder, when installed, answers instead of a user.
//
// Threads: ShowFileDialog on the user-interface thread; the helpers anywhere.
#include <string>
#include <string_view>
#include <vector>

#include "platform/dialogs/dialog.h"
#include "platform/ui/window_system.h"

namespace morvent::dialogs {

struct FileFilter {
    std::string name;                   // "Video Files"
    std::vector<std::string> patterns;  // "*.avi", "*.mpg"
};

struct FileDialogRequest {
    std::string title;
    std::vector<FileFilter> filters;
    // The folder (or file) it starts in; empty: the current folder.
    std::string start;
    bool multiple = false;  // several files may be chosen
    bool save = false;      // choose a name to write
    // A folder is chosen, not files: the desktop choosers show folders only
    // and take no filters; our own dialog's path field takes a folder as it
    // is. Wins over save.
    bool folder = false;
    // Button texts of our own dialog ("OK", "Cancel" keys).
    TextSource text;
    bool rightToLeft = false;
};

enum class FileDialogTool { kNone, kZenity, kKdialog };

// Limits on what a chooser may hand back.
inline constexpr std::size_t kMaxFileDialogOutput = 4u << 20;
inline constexpr std::size_t kMaxChosenFiles = 100000;

// The chooser found on PATH: zenity first, then kdialog.
FileDialogTool FindFileDialogTool();
// The command line for that tool.
std::vector<std::string> FileDialogCommand(FileDialogTool tool, const FileDialogRequest& request);
// The paths in a tool's output: one a line, empty lines dropped, only the
// first unless several were asked for.
std::vector<std::string> ParseFileDialogOutput(std::string_view output, bool multiple);

// Shows a chooser over owner; the chosen paths, empty when cancelled.
std::vector<std::string> ShowFileDialog(ui::WindowId owner, const FileDialogRequest& request);

}  // namespace morvent::dialogs
