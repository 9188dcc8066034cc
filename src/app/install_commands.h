#pragma once
// The player's side of installation: the owners of "Help_Install" and
// "File_Associations", and the command-line forms for scripts and
// packagers (--install, --associate, --release).
//
// Threads: the user-interface thread (the command-line forms run before
// the player starts and use no window).
#include <string>
#include <vector>

#include "install/installer.h"
#include "platform/ui/window_system.h"

namespace morvent {

// Registers the two command owners.
void RegisterInstallCommands();

// The installation options for a destination, with this program, the
// uninstaller and the icon it carries, and the window title.
install::InstallOptions InstallOptionsFor(const std::string& destination);

// The installer procedure behind "Help_Install": stops playback, asks for
// the destination, installs, remembers "InstallPath" and "SkinPath".
// "Troubles"/"CantInstall" when a step failed.
bool RunInstallCommand(ui::WindowId owner);

// morvent --install [--prefix DIR]: installs without asking; what failed
// goes to stderr. Exit status 0 on success.
int InstallFromCommandLine(const std::string& prefix);
// morvent --associate EXT... / --release EXT...: exit status 0 when every
// extension was one of the player's and was changed.
int AssociateFromCommandLine(const std::vector<std::string>& extensions, bool associate);

}  // namespace morvent
