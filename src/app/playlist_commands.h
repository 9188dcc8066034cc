#pragma once
// The playlist commands of the main window and their file dialogs: open
// files (replacing the list and starting the first), add files or a folder,
// load a ".mvl" playlist, empty the list, delete the current entry, sort,
// reverse and shuffle. Each acts on App().playlist and then refreshes the
// menus and repaints the main window.
//
// The information gatherer may be reading records while a command edits the
// list: every record it holds carries a use of its own, so the commands do
// not wait for it.
//
// Threads: everything here belongs to the user-interface thread.
#include <cstdint>
#include <string>
#include <vector>

#include "core/command_ids.h"
#include "platform/dialogs/file_dialog.h"
#include "platform/error.h"
#include "platform/text_string.h"
#include "platform/ui/window_system.h"

namespace morvent {

// Runs a playlist command on App().playlist with dialogs owned by
// mainWindow; false when id is not one of them.
bool RunPlaylistCommand(std::uint32_t id, ui::WindowId mainWindow);

// The filters of the open dialogs: "VideoFiles" with the extensions the
// player opens (those a folder scan takes, and playlists), then all files.
std::vector<dialogs::FileFilter> VideoFileFilters();
// The filters of the playlist dialog: "PlayListFiles" (*.mvl), then all files.
std::vector<dialogs::FileFilter> PlaylistFileFilters();

// The text of a playlist file, ready for Playlist::parseText: at most
// Playlist::kMaxTextBytes, without a leading UTF-8 byte order mark. A file
// that cannot be read, or that holds a zero byte (a binary file, never a
// playlist: read as text it would fill the list with garbage names), is an
// error naming the file.
Result<TextString> ReadPlaylistText(const TextString& path);

}  // namespace morvent
