/*
 * Runs the installer's two modal dialogs. The install dialog fills in the proposed folder, lets
 * Browse replace it, and reads the folder and three check boxes only when OK is pressed. The
 * association dialog ticks one box per listed extension from its current registry state and lets
 * Select all and Deselect all change the boxes. On Done it associates or releases every listed
 * extension and returns one error line for each that failed.
 */
#include "install/install_dialogs.h"

#include "install/associations.h"
#include "install/extensions.h"
#include "platform/dialogs/file_dialog.h"

namespace morvent::install {

std::optional<InstallChoice> RunInstallDialog(const dialogs::DialogTemplate& tmpl,
                                              dialogs::DialogOptions options, ui::WindowId owner,
                                              const std::string& folder) {
    InstallChoice choice;
    // The text source and reading direction are copied out because options is moved into RunModal
    // in the same call, and the Browse handler still needs them afterwards.
    const dialogs::TextSource text = options.text;
    const bool rtl = options.rightToLeft;
    std::int64_t end = dialogs::RunModal(
        tmpl, owner,
        [&](dialogs::Dialog& d, const ui::Message& m) {
            if (m.kind == dialogs::kInitDialog) {
                d.SetItemText(kInstallFolder, folder);
                return true;
            }
            // Only button clicks are handled here; returning false leaves every other message to
            // the dialog's default handling.
            if (m.kind != ui::kCommand || dialogs::NotificationOf(m) != dialogs::kClicked)
                return false;
            switch (ui::CommandId(m)) {
                case kInstallBrowse: {
                    dialogs::FileDialogRequest req;
                    // Without a text source the key itself is used as the title, so the dialog
                    // still shows something readable.
                    req.title = text ? text("View_Capture_SelectFolder")
                                     : std::string("View_Capture_SelectFolder");
                    req.folder = true;
                    req.start = d.ItemText(kInstallFolder);
                    req.text = text;
                    req.rightToLeft = rtl;
                    auto chosen = dialogs::ShowFileDialog(d.window(), req);
                    // An empty result means the folder picker was cancelled, so the folder already
                    // typed in is kept.
                    if (!chosen.empty())
                        d.SetItemText(kInstallFolder, chosen.front());
                    return true;
                }
                // The choice is filled only here, so after Cancel it keeps its defaults and end
                // differs from kIdOk.
                case dialogs::kIdOk:
                    choice.folder = d.ItemText(kInstallFolder);
                    choice.desktopIcon = d.IsChecked(kInstallDesktopIcon);
                    choice.allUsers = d.IsChecked(kInstallAllUsers);
                    choice.startMenuIcon = d.IsChecked(kInstallStartMenuIcon);
                    d.End(dialogs::kIdOk);
                    return true;
                default:
                    return false;
            }
        },
        std::move(options));
    // An empty folder is treated like Cancel, so callers never get a choice with no destination.
    if (end != dialogs::kIdOk || choice.folder.empty())
        return std::nullopt;
    return choice;
}

void FillAssociationsDialog(dialogs::Dialog& dialog) {
    // Check box i has id kAssocFirstCheck + i. For example, i = 1 gives 1101 for AVI; only the
    // first kListedExtensionCount entries get boxes.
    for (std::size_t i = 0; i < kListedExtensionCount; ++i) {
        const auto id = static_cast<std::uint32_t>(kAssocFirstCheck + i);
        dialog.SetItemText(id, kExtensions[i].name);
        dialog.CheckItem(id, IsAssociated(kExtensions[i]));
    }
}

std::string ApplyAssociationsDialog(const dialogs::Dialog& dialog) {
    std::string errors;
    // Every listed extension is written, checked or not, so an unchecked one is always passed to
    // Release. Failures do not stop the loop, and the result is empty when all succeed.
    for (std::size_t i = 0; i < kListedExtensionCount; ++i) {
        const bool on = dialog.IsChecked(static_cast<std::uint32_t>(kAssocFirstCheck + i));
        auto r = on ? Associate(kExtensions[i]) : Release(kExtensions[i]);
        if (!r)
            errors += std::string(kExtensions[i].name) + ": " + r.error().what() + "\n";
    }
    return errors;
}

std::string RunAssociationsDialog(const dialogs::DialogTemplate& tmpl,
                                  dialogs::DialogOptions options, ui::WindowId owner) {
    std::string errors;
    dialogs::RunModal(
        tmpl, owner,
        [&](dialogs::Dialog& d, const ui::Message& m) {
            if (m.kind == dialogs::kInitDialog) {
                FillAssociationsDialog(d);
                return true;
            }
            if (m.kind != ui::kCommand || dialogs::NotificationOf(m) != dialogs::kClicked)
                return false;
            const std::uint32_t id = ui::CommandId(m);
            // These buttons only change the boxes; nothing reaches the registry until Done.
            if (id == kAssocSelectAll || id == kAssocDeselectAll) {
                for (std::size_t i = 0; i < kListedExtensionCount; ++i)
                    d.CheckItem(static_cast<std::uint32_t>(kAssocFirstCheck + i),
                                id == kAssocSelectAll);
                return true;
            }
            if (id == kAssocDone) {
                // Applied before End, while the check boxes can still be read.
                errors = ApplyAssociationsDialog(d);
                d.End(kAssocDone);
                return true;
            }
            return false;
        },
        std::move(options));
    // Empty when the dialog closed without Done, since nothing was applied then.
    return errors;
}

}  // namespace morvent::install
