#pragma once
// Message boxes on the dialog machinery: a text, a caption, an icon and one
// of the button sets the program uses. They run modal like any dialog, so
// the picture keeps moving behind them. Without a running window system
// they fall back to SDL's own message box (start-up failures come before the
// first window), and a recorder answers them in tests either way.
//
// Threads: the user-interface thread.
#include <cstdint>
#include <string>

#include "platform/dialogs/dialog.h"

namespace morvent::dialogs {

enum class MessageIcon { kNone, kError, kWarning, kInformation };
enum class MessageButtons { kOk, kYesNo };

struct MessageBoxRequest {
    std::string text;
    std::string caption;
    MessageIcon icon = MessageIcon::kNone;
    MessageButtons buttons = MessageButtons::kOk;
    // Texts of the button keys "OK", "Yes" and "No"; empty shows the keys.
    TextSource buttonText;
    bool rightToLeft = false;
};

// Widest text line before a message box wraps it, in pixels.
inline constexpr int kMessageMaxTextWidth = 420;
// Longest text a box shows, in bytes; a longer one (collected errors) is cut
// there, since nobody reads further and wrapping it would take long.
inline constexpr std::size_t kMessageMaxTextBytes = 16 * 1024;

// The template of a message box: the icon, the text (control kMessageTextId,
// its text set when the box opens) and the buttons, sized to the text.
DialogTemplate MessageBoxTemplate(const MessageBoxRequest& request);

// Shows the box and returns the button pressed: kIdOk, or kIdYes / kIdNo.
// Closing the box answers kIdOk, or kIdNo for a Yes/No question.
std::int64_t ShowMessageBox(ui::WindowId owner, const MessageBoxRequest& request);

}  // namespace morvent::dialogs
