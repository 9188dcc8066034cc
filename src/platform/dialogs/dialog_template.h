#pragma once
// Dialog templates: a dialog described as data, its size, the language key of
// its caption and its controls with identifiers, positions and language keys.
// The program's dialogs are text resources ("DIALOG/131"); message boxes
// build theirs in code.
//
// The text form, one statement a line ('#' starts a comment line):
//   caption KEY              the language key of the window title
//   size WIDTH HEIGHT        the client area in pixels
//   KIND ID X Y W H [KEY] [FLAG...]
// KIND is static, group, button, check, edit, combo (editable), dropdown
// (a list to pick from), list, progress, icon or swatch (a colour sample). ID is 0..65534, or "-"
// for a control nobody addresses. KEY is the language key of the control's text,
// "-" for none. FLAGs: default, cancel, disabled, hidden, checked, center,
// right, readonly, notab, and for icons error, warning or information.
//
// Threads: plain data and a pure parser; any thread.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace morvent::dialogs {

// Limits a template must keep; anything beyond is refused, not clipped.
inline constexpr std::size_t kMaxTemplateBytes = 64 * 1024;
inline constexpr std::size_t kMaxControls = 256;
inline constexpr int kMaxDialogSide = 4096;
inline constexpr std::size_t kMaxKeyLength = 128;

// The identifier of a control that nobody addresses.
inline constexpr std::uint32_t kNoControlId = 0xFFFF;

enum class ControlKind {
    kStatic,
    kGroup,
    kButton,
    kCheck,
    kEdit,
    kCombo,     // an edit field with a list to pick from
    kDropDown,  // a list to pick from, shown one entry at a time
    kList,
    kProgress,
    kIcon,
    kSwatch,  // a sunken rectangle filled with one colour (colour choosers)
};

enum ControlFlag : std::uint32_t {
    kFlagDefault = 0x001,  // the button Enter presses
    kFlagCancel = 0x002,   // the button Esc presses
    kFlagDisabled = 0x004,
    kFlagHidden = 0x008,
    kFlagChecked = 0x010,
    kFlagCenter = 0x020,  // text alignment (leading edge otherwise)
    kFlagRight = 0x040,
    kFlagReadOnly = 0x080,
    kFlagNoTab = 0x100,  // Tab passes it by
    kFlagIconError = 0x1000,
    kFlagIconWarning = 0x2000,
    kFlagIconInformation = 0x4000,
};

struct ControlRect {
    int x = 0, y = 0, width = 0, height = 0;
    friend bool operator==(const ControlRect&, const ControlRect&) = default;
};

struct ControlTemplate {
    ControlKind kind = ControlKind::kStatic;
    std::uint32_t id = kNoControlId;
    ControlRect rect;
    std::string key;  // empty: no text
    std::uint32_t flags = 0;
};

struct DialogTemplate {
    int width = 0;
    int height = 0;
    std::string captionKey;
    std::vector<ControlTemplate> controls;
};

// Parses the text form above. The name only goes into error texts. Fails on
// an unknown statement or flag, a missing size, a control outside the dialog
// or beyond the limits, and two addressed controls with one identifier.
Result<DialogTemplate> ParseDialogTemplate(std::string_view text, const std::string& name);

// The kind's word in the text form ("button").
const char* ControlKindName(ControlKind kind);

}  // namespace morvent::dialogs
