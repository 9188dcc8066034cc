/*
 * Lays out and shows message boxes. The template is sized from the text as it is measured and
 * wrapped in the dialog font. ShowMessageBox runs that template modal on the user-interface
 * thread; without a window it lets a recorder answer, then tries SDL's own box, and at last prints
 * the message to standard error. An overlong text is cut first, so every path shows the same
 * shortened text.
 */
#include "platform/dialogs/message_box.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cstdio>

namespace morvent::dialogs {

namespace {

constexpr int kMargin = 16;
constexpr int kIconSize = 32;
constexpr int kIconGap = 14;
constexpr int kButtonHeight = 24;
constexpr int kButtonMinWidth = 80;
constexpr int kButtonGap = 8;

std::string ButtonText(const MessageBoxRequest& request, const char* key) {
    // Without a text source the key itself, such as "OK", is the label.
    return request.buttonText ? request.buttonText(key) : std::string(key);
}

}  // namespace

DialogTemplate MessageBoxTemplate(const MessageBoxRequest& request) {
    auto font = DialogFont();
    // Without a font the text counts as one 14-pixel line of width 0, and the minimum widths
    // decide the box's size.
    int textW = 0, textH = 14, lineH = 14;
    std::string wrapped = request.text;
    if (font) {
        lineH = font->height();
        wrapped = WrapText(*font, request.text, kMessageMaxTextWidth);
        gfx::Size s = font->Measure(wrapped);
        textW = std::min(s.cx, kMessageMaxTextWidth);
        textH = s.cy;
    }
    // Texts from outside are kept to a size that still fits a screen.
    textH = std::min(textH, 40 * lineH);

    struct Button {
        std::int64_t id;
        const char* key;
        std::uint32_t flags;
    };
    std::vector<Button> buttons;
    if (request.buttons == MessageButtons::kYesNo) {
        buttons = {{kIdYes, "Yes", kFlagDefault}, {kIdNo, "No", kFlagCancel}};
    } else {
        // The single OK button is both the Enter and the Esc button.
        buttons = {{kIdOk, "OK", kFlagDefault | kFlagCancel}};
    }
    int buttonW = kButtonMinWidth;
    // All buttons share the width of the widest label plus 24, at least 80. Two buttons at 80 take
    // 2 * 80 + 8 = 168 pixels.
    for (const Button& b : buttons) {
        if (font)
            buttonW = std::max(buttonW, font->Measure(ButtonText(request, b.key)).cx + 24);
    }
    const int buttonsW = static_cast<int>(buttons.size()) * buttonW +
                         (static_cast<int>(buttons.size()) - 1) * kButtonGap;

    const bool icon = request.icon != MessageIcon::kNone;
    const int textX = kMargin + (icon ? kIconSize + kIconGap : 0);
    int captionW = font ? std::min(font->Measure(request.caption).cx + 80, 600) : 0;
    // The widest need wins, at least 180. Without an icon, text 200 wide needs 16 + 200 + 16 =
    // 232, against 168 + 32 = 200 for two buttons, so the box is 232 wide.
    int width = std::max({textX + textW + kMargin, buttonsW + 2 * kMargin, captionW, 180});
    int contentH = std::max(textH, icon ? kIconSize : 0);
    // One line of text beside an icon gives 16 + 32 + 16 + 24 + 12 = 100 pixels.
    int height = kMargin + contentH + kMargin + kButtonHeight + 12;

    DialogTemplate t;
    t.width = std::min(width, kMaxDialogSide);
    t.height = std::min(height, kMaxDialogSide);
    if (icon) {
        ControlTemplate c;
        c.kind = ControlKind::kIcon;
        c.rect = {kMargin, kMargin, kIconSize, kIconSize};
        c.flags = request.icon == MessageIcon::kError     ? kFlagIconError
                  : request.icon == MessageIcon::kWarning ? kFlagIconWarning
                                                       : kFlagIconInformation;
        t.controls.push_back(c);
    }
    ControlTemplate text;
    text.kind = ControlKind::kStatic;
    text.id = kMessageTextId;
    // Text shorter than the icon is centred on it: text 14 pixels high starts at y = 16 + (32 -
    // 14) / 2 = 25.
    int textY = kMargin + (icon && textH < kIconSize ? (kIconSize - textH) / 2 : 0);
    text.rect = {textX, textY, std::max(1, t.width - textX - kMargin), std::max(1, textH)};
    t.controls.push_back(text);
    // The buttons are centred as a row and sit 12 pixels above the bottom edge.
    int x = (t.width - buttonsW) / 2;
    int y = t.height - 12 - kButtonHeight;
    for (const Button& b : buttons) {
        ControlTemplate c;
        c.kind = ControlKind::kButton;
        c.id = static_cast<std::uint32_t>(b.id);
        c.rect = {x, y, buttonW, kButtonHeight};
        c.key = b.key;
        c.flags = b.flags;
        t.controls.push_back(c);
        x += buttonW + kButtonGap;
    }
    return t;
}

std::int64_t ShowMessageBox(ui::WindowId owner, const MessageBoxRequest& fullRequest) {
    MessageBoxRequest cut;
    const bool tooLong = fullRequest.text.size() > kMessageMaxTextBytes;
    if (tooLong) {
        cut = fullRequest;
        // Steps back over UTF-8 continuation bytes (10xxxxxx), so the cut falls just before a
        // character's lead byte and no character is split.
        std::size_t n = kMessageMaxTextBytes;
        while (n > 0 && (static_cast<unsigned char>(cut.text[n]) & 0xC0) == 0x80) --n;
        cut.text.resize(n);
        cut.text += "\xE2\x80\xA6";  // an ellipsis
    }
    const MessageBoxRequest& request = tooLong ? cut : fullRequest;
    DialogOptions options;
    options.name = "MessageBox";
    options.text = request.buttonText;
    options.rightToLeft = request.rightToLeft;
    options.messageBox = true;
    // This is the answer given when the box is closed rather than answered.
    options.cancelCode = request.buttons == MessageButtons::kYesNo ? kIdNo : kIdOk;
    DialogProc proc = [&request](Dialog& d, const ui::Message& m) {
        if (m.kind != kInitDialog)
            return false;
        d.SetCaption(request.caption);
        d.SetItemText(kMessageTextId, request.text);
        return true;
    };
    const DialogTemplate tmpl = MessageBoxTemplate(request);
    if (ui::IsInitialized() && ui::IsUiThread()) {
        std::int64_t r = RunModal(tmpl, owner, proc, options);
        // A negative result means the modal loop did not run the box, and the paths below take
        // over.
        if (r >= 0)
            return r;
    }
    // No window system to draw on: a recorder answers, else SDL's own box.
    Dialog d(tmpl, options, proc);
    // d carries the same template and procedure, so a recorder sees what a window would have
    // shown.
    if (CurrentRecorder())
        return AnswerWithoutWindow(d);
    // The labels live in these strings, which outlive SDL_ShowMessageBox, since the button data
    // only points at them.
    std::string yes = ButtonText(request, "Yes"), no = ButtonText(request, "No"),
                ok = ButtonText(request, "OK");
    std::vector<SDL_MessageBoxButtonData> buttons;
    if (request.buttons == MessageButtons::kYesNo) {
        buttons.push_back(
            {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, static_cast<int>(kIdYes), yes.c_str()});
        buttons.push_back(
            {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, static_cast<int>(kIdNo), no.c_str()});
    } else {
        buttons.push_back(
            {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT | SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT,
             static_cast<int>(kIdOk), ok.c_str()});
    }
    SDL_MessageBoxData data{};
    data.flags = request.icon == MessageIcon::kError     ? SDL_MESSAGEBOX_ERROR
                 : request.icon == MessageIcon::kWarning ? SDL_MESSAGEBOX_WARNING
                                                      : SDL_MESSAGEBOX_INFORMATION;
    data.title = request.caption.c_str();
    data.message = request.text.c_str();
    data.numbuttons = static_cast<int>(buttons.size());
    data.buttons = buttons.data();
    int pressed = -1;
    if (SDL_ShowMessageBox(&data, &pressed) == 0 && pressed >= 0)
        return pressed;
    // Nowhere to show it: the message still reaches whoever reads the log.
    std::fprintf(stderr, "%s: %s\n", request.caption.c_str(), request.text.c_str());
    // With no box shown at all, the caller gets the answer for closing the box.
    return options.cancelCode;
}

}  // namespace morvent::dialogs
