#pragma once
// The player's message boxes: text and caption are language keys, shown in
// the active language (English where a table lacks the key), with the icon
// and buttons each failure calls for. Dialogs of the player read their texts
// through the same source.
//
// Threads: the user-interface thread.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/dialogs/dialog.h"
#include "platform/dialogs/message_box.h"
#include "platform/error.h"
#include "platform/ui/window_system.h"

namespace morvent {

// Every fixed message box of the player.
enum class AppMessage {
    kCantCreateSettings,      // start-up could not make its settings document
    kCantInitSound,           // the sound output would not open
    kCantChangeDisplayMode,   // full screen could not switch the display mode
    kCantChangeOption,        // load defaults while a file is open
    kCantChangeOptionIndex,   // an option that needs a reopen, on a file that cannot seek
    kCantFindWay,             // every file reader is switched off
    kCantInstall,             // the installer failed
    kCantLocateDecompressor,  // ask whether to download a missing decoder
};

struct AppMessageInfo {
    AppMessage message;
    const char* textKey;
    const char* captionKey;
    dialogs::MessageIcon icon;
    dialogs::MessageButtons buttons;
};

inline constexpr AppMessageInfo kAppMessages[] = {
    {AppMessage::kCantCreateSettings, "WinExplorer4", "Error", dialogs::MessageIcon::kError,
     dialogs::MessageButtons::kOk},
    {AppMessage::kCantInitSound, "CantInitDirectSound", "Troubles", dialogs::MessageIcon::kError,
     dialogs::MessageButtons::kOk},
    {AppMessage::kCantChangeDisplayMode, "CantChangeDisplayMode", "Troubles",
     dialogs::MessageIcon::kWarning, dialogs::MessageButtons::kOk},
    {AppMessage::kCantChangeOption, "CantChangeOption", "Restriction",
     dialogs::MessageIcon::kWarning, dialogs::MessageButtons::kOk},
    {AppMessage::kCantChangeOptionIndex, "CantChangeOptionIndex", "Restriction",
     dialogs::MessageIcon::kWarning, dialogs::MessageButtons::kOk},
    {AppMessage::kCantFindWay, "CantFindWay", "OpeningTroubles", dialogs::MessageIcon::kError,
     dialogs::MessageButtons::kOk},
    {AppMessage::kCantInstall, "CantInstall", "Troubles", dialogs::MessageIcon::kError,
     dialogs::MessageButtons::kOk},
    {AppMessage::kCantLocateDecompressor, "CantLocateDecompressor", "Error",
     dialogs::MessageIcon::kError, dialogs::MessageButtons::kYesNo},
};

const AppMessageInfo& InfoOf(AppMessage message);

// Language texts for dialogs, and whether the active language reads right
// to left (dialogs are then laid out mirrored).
dialogs::TextSource AppTextSource();
bool AppRightToLeft();

// Shows one of the fixed boxes over owner (0: none); the button pressed
// (dialogs::kIdOk, kIdYes or kIdNo).
std::int64_t ShowAppMessage(AppMessage message, ui::WindowId owner);

// A file that failed to open: the reader's or graph's message (already in
// the user's language) captioned "OpeningTroubles", with the error icon.
std::int64_t ShowOpeningTroubles(ui::WindowId owner, const std::string& message);

// Skin loading errors collected into one text, captioned "Troubles".
std::int64_t ShowSkinTroubles(ui::WindowId owner, const std::string& collected);

// The dialog template compiled in as resource "DIALOG/<id>".
Result<dialogs::DialogTemplate> LoadDialogResource(int id);

// Options for one of the player's dialogs: its name, the language texts and
// the reading direction of the active language.
dialogs::DialogOptions AppDialogOptions(int id);

}  // namespace morvent
