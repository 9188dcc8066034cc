#pragma once
// The About dialog (resource 131): the program's name and version, what it
// does, and the libraries in use with the versions found at run time. It
// opens on "Help_About" and at the first starts of a version.
//
// Threads: the user-interface thread.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/dialogs/dialog.h"
#include "platform/dialogs/library_versions.h"
#include "platform/ui/window_system.h"

namespace morvent {

inline constexpr int kAboutDialogResource = 131;

// Its controls.
enum AboutControl : std::uint32_t {
    kAboutTitle = 1001,      // "Morvent Player 1.6"
    kAboutText = 1002,       // the About text
    kAboutLibraries = 1003,  // the group around the library list
    kAboutNames1 = 1004,     // first column: names, versions
    kAboutVersions1 = 1005,
    kAboutNames2 = 1006,  // second column
    kAboutVersions2 = 1007,
};

// Fills an open About dialog: the title, the About text (without its first
// line when that only repeats the program's name) and the library columns; a
// library the process has not loaded shows "About_NotLoaded".
void FillAboutDialog(dialogs::Dialog& dialog, const std::vector<LibraryVersion>& libraries);

// Runs the About dialog, modal over owner; its end code, -1 when it cannot
// be shown.
std::int64_t ShowAboutDialog(ui::WindowId owner);

}  // namespace morvent
