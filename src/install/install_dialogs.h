#pragma once
// The installer's dialog (resource 251) and the association dialog (252).
// The caller hands in the template and the dialog options (language texts,
// reading direction), which the program keeps as its resources.
//
// Threads: the user-interface thread.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/dialogs/dialog.h"
#include "platform/ui/window_system.h"

namespace morvent::install {

inline constexpr int kInstallDialogResource = 251;
inline constexpr int kAssociationsDialogResource = 252;

enum InstallDialogControl : std::uint32_t {
    kInstallFolder = 1001,
    kInstallBrowse = 1002,
    kInstallDesktopIcon = 1003,
    kInstallAllUsers = 1004,
    kInstallStartMenuIcon = 1005,
};
enum AssociationsControl : std::uint32_t {
    kAssocGroup = 1062,
    kAssocFirstCheck = 1100,  // one check box per listed extension, in list order
    kAssocSelectAll = 1068,
    kAssocDeselectAll = 1069,
    kAssocDone = 2,
};

struct InstallChoice {
    std::string folder;
    bool desktopIcon = true;
    bool allUsers = false;
    bool startMenuIcon = true;
};

// Shows the install dialog with folder filled in; the choice on "Next",
// nothing on "Cancel" or when it cannot be shown.
std::optional<InstallChoice> RunInstallDialog(const dialogs::DialogTemplate& tmpl,
                                              dialogs::DialogOptions options, ui::WindowId owner,
                                              const std::string& folder);

// Shows the association dialog; "Done" applies every extension as it is
// checked. Errors of the extensions that could not be changed, one a line.
std::string RunAssociationsDialog(const dialogs::DialogTemplate& tmpl,
                                  dialogs::DialogOptions options, ui::WindowId owner);

// Fills an open association dialog from the registry, and applies it.
void FillAssociationsDialog(dialogs::Dialog& dialog);
std::string ApplyAssociationsDialog(const dialogs::Dialog& dialog);

}  // namespace morvent::install
