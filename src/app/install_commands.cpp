/*
 * Runs installation either from the menu or from the command line, and both paths build the same
 * InstallOptions through InstallOptionsFor. The menu path stops playback, runs the install dialog,
 * installs, and remembers the chosen folder and the skin path in the settings. The associations
 * dialog is registered as a second command owner. The command-line forms report on stderr and
 * return an exit status instead of showing dialogs.
 */
#include "app/install_commands.h"

#include <cstdio>

#include "app/command_line.h"
#include "app/message_boxes.h"
#include "app/option_commands.h"
#include "app/player.h"
#include "core/command_ids.h"
#include "install/associations.h"
#include "install/install_dialogs.h"
#include "platform/resources.h"
#include "store/settings.h"

namespace morvent {

install::InstallOptions InstallOptionsFor(const std::string& destination) {
    install::InstallOptions o;
    o.destination = destination;
    o.uninstaller = resources::Uninstaller();
    o.icon = resources::Find("PNG/ICON");
    // Reads a named resource as text: its bytes are viewed as characters, with no terminator
    // expected.
    auto text = [](const char* name) {
        auto bytes = resources::Find(name);
        return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    };
    o.playerEntry = text("TEXT/DESKTOP_ENTRY");
    o.uninstallEntry = text("TEXT/UNINSTALL_ENTRY");
    o.title = FormatTitle(PlayerSettings::kVersion).str();
    return o;
}

bool RunInstallCommand(ui::WindowId owner) {
    // Playback is stopped through the owner window before the dialog appears.
    ui::SendMessage(owner, ui::kCommand, CommandIdOf("Playback_Stop"), 0);
    auto tmpl = LoadDialogResource(install::kInstallDialogResource);
    if (!tmpl)
        return false;
    const std::string remembered = Settings().InstallPath.str();
    // A remembered install path is offered first; an empty one falls back to the default
    // destination.
    auto choice =
        install::RunInstallDialog(*tmpl, AppDialogOptions(install::kInstallDialogResource), owner,
                                  remembered.empty() ? install::DefaultDestination() : remembered);
    if (!choice)
        return false;
    install::InstallOptions o = InstallOptionsFor(choice->folder);
    o.desktopIcon = choice->desktopIcon;
    o.allUsers = choice->allUsers;
    o.startMenuIcon = choice->startMenuIcon;
    install::InstallResult r = install::RunInstall(o);
    // InstallPath is stored whenever the installer wrote a log, which can happen even when r.ok is
    // false.
    if (!r.logPath.empty())
        Settings().InstallPath = TextString(choice->folder);
    if (!r.skinPath.empty())
        Settings().SkinPath = TextString(r.skinPath);
    // The error lines are printed whatever the outcome, before any failure message.
    for (const std::string& e : r.errors) std::fprintf(stderr, "morvent: install: %s\n", e.c_str());
    if (!r.ok)
        ShowAppMessage(AppMessage::kCantInstall, owner);
    return r.ok;
}

void RegisterInstallCommands() {
    // Both owners ignore the command identifier they receive.
    SetCommandOwner(CommandIdOf("Help_Install"),
                    [](std::uint32_t) { RunInstallCommand(App().mainWindow); });
    SetCommandOwner(CommandIdOf("File_Associations"), [](std::uint32_t) {
        auto tmpl = LoadDialogResource(install::kAssociationsDialogResource);
        if (!tmpl)
            return;
        std::string errors = install::RunAssociationsDialog(
            *tmpl, AppDialogOptions(install::kAssociationsDialogResource), App().mainWindow);
        if (!errors.empty())
            std::fprintf(stderr, "morvent: associations:\n%s", errors.c_str());
    });
}

int InstallFromCommandLine(const std::string& prefix) {
    // An empty prefix means the default destination.
    install::InstallResult r = install::RunInstall(
        InstallOptionsFor(prefix.empty() ? install::DefaultDestination() : prefix));
    for (const std::string& e : r.errors) std::fprintf(stderr, "morvent: install: %s\n", e.c_str());
    if (!r.ok)
        return 1;
    std::printf("installed; log: %s\n", r.logPath.c_str());
    return 0;
}

int AssociateFromCommandLine(const std::vector<std::string>& extensions, bool associate) {
    int status = 0;
    // Every extension is tried even after an earlier failure; the status becomes 1 if any name is
    // unknown or any change fails.
    for (const std::string& name : extensions) {
        const install::ExtensionInfo* ext = install::FindExtension(name);
        if (!ext) {
            std::fprintf(stderr, "morvent: not an extension the player handles: %s\n",
                         name.c_str());
            status = 1;
            continue;
        }
        auto r = associate ? install::Associate(*ext) : install::Release(*ext);
        if (!r) {
            std::fprintf(stderr, "morvent: %s: %s\n", name.c_str(), r.error().what().c_str());
            status = 1;
        }
    }
    return status;
}

}  // namespace morvent
