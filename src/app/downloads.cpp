/*
 * Gives the network layer its user interface and then takes stock of installed decoders. A
 * net::NetUi is filled with the main window as owner, the application's texts and direction, a
 * yes/no question and an error box, and handed over. Then the installed packages are registered,
 * and each one left out is logged as a warning.
 */
#include "app/downloads.h"

#include <string>
#include <vector>

#include "app/message_boxes.h"
#include "net/package.h"
#include "platform/dialogs/message_box.h"
#include "platform/log.h"

namespace morvent {

void SetUpDownloads(ui::WindowId mainWindow) {
    net::NetUi ui;
    ui.download.owner = mainWindow;
    ui.download.text = AppTextSource();
    ui.download.rightToLeft = AppRightToLeft();
    // The question counts as accepted only when the user answers Yes.
    ui.ask = [mainWindow] {
        return ShowAppMessage(AppMessage::kCantLocateDecompressor, mainWindow) == dialogs::kIdYes;
    };
    ui.showError = [mainWindow](const std::string& text) {
        dialogs::MessageBoxRequest box;
        box.text = text;
        box.caption = AppTextSource()("Error");
        box.icon = dialogs::MessageIcon::kError;
        box.buttonText = AppTextSource();
        box.rightToLeft = AppRightToLeft();
        dialogs::ShowMessageBox(mainWindow, box);
    };
    net::InstallNetworkHooks(std::move(ui));

    std::vector<std::string> report;
    net::RegisterInstalledPackages(&report);
    for (const std::string& line : report)
        log::Write(log::Level::kWarning, "decoder package left out: " + line);
}

}  // namespace morvent
