#pragma once
// The command-line grammar, the forwarded form a second copy hands to the
// first, the window title, and the window-rectangle rules of start-up.
//
// Threads: the user-interface thread (ParseCommandLine changes the playlist
// and may import settings); the rest keeps no state.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text_string.h"
#include "platform/ui/window_system.h"
#include "store/playlist.h"

namespace morvent {

// The items of a command line: blanks separate items; an item that begins
// with a double quote runs to the next double quote (or the end). Empty
// items are dropped.
std::vector<std::string> SplitCommandLine(std::string_view text);

// An item as a path: a "file:///" URI is decoded; relative items (not
// beginning with "/" and not a URL) get the current folder and exactly one
// "/" in front.
TextString AbsoluteItem(std::string_view item, const TextString& currentFolder);

// Imports an option file (".mvo"); true when it was read.
using OptionImporter = std::function<bool(const TextString& path)>;

// Adds the items of a command line to the playlist, in order: an item whose
// last '.' is followed by exactly "mvo" is an option file and goes to
// importOptions; a folder adds its files; "*.mvl" and "*.MVL" load playlist
// files; anything else is one media entry.
void ParseCommandLine(std::string_view text, const TextString& currentFolder, Playlist& playlist,
                      const OptionImporter& importOptions);

// The forwarded form: each item as an absolute path in double quotes (a
// path holding a double quote as its file URI), followed by one blank. No
// extension is looked at.
TextString BuildForwardedCommandLine(std::string_view text, const TextString& currentFolder);

// The command-line text of a program's arguments: each argument in double
// quotes, separated by blanks; one that holds a double quote (which the
// grammar cannot carry) as the file URI of its full path, which the grammar
// reads back as that path.
std::string CommandLineFromArguments(const std::vector<std::string>& arguments,
                                     const TextString& currentFolder);

// The command whose language key is name ("Playback_Stop" -> 32813);
// nullopt for a name no command has. Case matters, as in the key tables.
std::optional<std::uint32_t> CommandByName(std::string_view name);

// "Morvent Player 1.%i" for a version number such as 1600 (-> "1.6") or
// 1610 (-> "1.61").
TextString FormatTitle(int version);

// The saved main-window rectangle made usable on a screen of this size:
// negative left/top become 0; a rectangle reaching past the right or bottom
// edge moves back as a whole; left stays at most right - 40 and top at most
// bottom - 30.
ui::Rect SanitizeSavedRect(ui::Rect r, int screenWidth, int screenHeight);

// The window rectangle clamped to the screen: at least 64 x 64, inside the
// screen where it fits.
ui::Rect ClampWindowRect(ui::Rect r, int screenWidth, int screenHeight);

}  // namespace morvent
