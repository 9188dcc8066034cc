#pragma once
// The installer: puts the player, the uninstaller, an icon and desktop
// entries in place for the current user, registers the player's file
// classes in the registry and records every change in the install log
// before making it (install_log.h).
//
// Layout of an installation (destination D, XDG data folder S):
//   D/morvent, D/morvent-uninstall, D/Skins/, D/Install.log
//   S/applications/morvent-player.desktop            opens the sixteen types
//   S/applications/morvent-player-uninstall.desktop  the desktop's uninstall entry
//   S/icons/hicolor/48x48/apps/morvent-player.png
//   <desktop folder>/morvent-player.desktop          when a desktop icon is wanted
//
// Threads: the user-interface thread or a program's main thread; the
// registry and the file system are the only shared state.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace morvent::install {

struct InstallOptions {
    std::string destination;  // absolute folder
    bool desktopIcon = true;
    // Accepted for the dialog's sake: a per-user installation may not write
    // the system's folders, so this changes nothing here.
    bool allUsers = false;
    // Shows the player in the applications menu. Its entry is written in
    // any case (hidden without this), since the desktop finds the handler
    // of a file type through it.
    bool startMenuIcon = true;
    std::string programSource;                  // the player copied in; empty: this program
    std::span<const std::uint8_t> uninstaller;  // the uninstaller program's bytes
    std::span<const std::uint8_t> icon;         // a 48 x 48 PNG
    // The desktop entries, with the fields @TITLE@, @EXEC@, @PATH@, @ICON@,
    // @MIMETYPES@ and @HIDDEN@ to fill in.
    std::string_view playerEntry;
    std::string_view uninstallEntry;
    std::string title;  // "Morvent Player 1.6"
};

struct InstallResult {
    bool ok = false;
    std::string logPath;
    std::string skinPath;
    std::vector<std::string> errors;  // what failed, on which file
};

// $XDG_DATA_HOME/Morvent Player.
std::string DefaultDestination();

// Why a destination cannot be used (relative, the file system root, the
// home or an XDG base folder itself, characters the log cannot hold), or
// empty text when it can.
std::string CheckDestination(const std::string& destination);

// The text of a desktop entry template with its fields filled in; a field
// not named stays as it is.
std::string FillTemplate(std::string_view text,
                         const std::vector<std::pair<std::string, std::string>>& fields);

// Installs. Steps after a failed one are not made; what was made stays and
// is named in the log, so the uninstaller can take it back.
InstallResult RunInstall(const InstallOptions& options);

}  // namespace morvent::install
