/*
 * Fixed message boxes turn an AppMessage into its row of kAppMessages, look up the text and
 * caption keys in the active language through Text, and pass the result to dialogs::ShowMessageBox
 * with a source for button texts and the reading direction. Dialogs share that source and
 * direction through AppDialogOptions, and their templates are resources named after the dialog
 * number.
 */
#include "app/message_boxes.h"

#include "platform/resources.h"
#include "skin/language_table.h"

namespace morvent {

namespace {

// The language index whose texts read right to left.
constexpr int kHebrewIndex = 17;

// Every box goes through here, so each one gets the same button-text source and right-to-left
// flag; text arrives already resolved, while the caption is still a key.
std::int64_t Show(ui::WindowId owner, std::string text, std::string_view captionKey,
                  dialogs::MessageIcon icon, dialogs::MessageButtons buttons) {
    dialogs::MessageBoxRequest request;
    request.text = std::move(text);
    request.caption = Text(captionKey).str();
    request.icon = icon;
    request.buttons = buttons;
    request.buttonText = AppTextSource();
    request.rightToLeft = AppRightToLeft();
    return dialogs::ShowMessageBox(owner, request);
}

}  // namespace

// A linear scan of the table; an enumerator with no row gets the first row's texts, icon and
// buttons.
const AppMessageInfo& InfoOf(AppMessage message) {
    for (const AppMessageInfo& info : kAppMessages) {
        if (info.message == message)
            return info;
    }
    return kAppMessages[0];
}

// The returned function looks each key up on every call rather than once when it is made.
dialogs::TextSource AppTextSource() {
    return [](std::string_view key) { return Text(key).str(); };
}

bool AppRightToLeft() {
    return ActiveLanguage() == kHebrewIndex;
}

std::int64_t ShowAppMessage(AppMessage message, ui::WindowId owner) {
    const AppMessageInfo& info = InfoOf(message);
    return Show(owner, Text(info.textKey).str(), info.captionKey, info.icon, info.buttons);
}

std::int64_t ShowOpeningTroubles(ui::WindowId owner, const std::string& message) {
    return Show(owner, message, "OpeningTroubles", dialogs::MessageIcon::kError,
                dialogs::MessageButtons::kOk);
}

std::int64_t ShowSkinTroubles(ui::WindowId owner, const std::string& collected) {
    return Show(owner, collected, "Troubles", dialogs::MessageIcon::kWarning,
                dialogs::MessageButtons::kOk);
}

// For id 104 the resource name is "DIALOG/104"; an empty lookup becomes an error naming that
// resource instead of an attempt to parse nothing.
Result<dialogs::DialogTemplate> LoadDialogResource(int id) {
    const std::string name = "DIALOG/" + std::to_string(id);
    auto bytes = resources::Find(name);
    if (bytes.empty())
        return Error("the program carries no dialog template", name);
    return dialogs::ParseDialogTemplate(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), name);
}

dialogs::DialogOptions AppDialogOptions(int id) {
    dialogs::DialogOptions options;
    options.name = std::to_string(id);
    options.text = AppTextSource();
    options.rightToLeft = AppRightToLeft();
    return options;
}

}  // namespace morvent
