#pragma once
// Our message record and the numbers that travel in it. The player's window
// procedures were designed around a message vocabulary in which a command, a
// key, a click or a timer tick is one small record: a kind and two arguments.
// We keep that shape, and we keep the numbers of the kinds, keys, command
// arguments and flags that the procedures and stored tables already use, so
// that a table of commands, accelerators or skin events means the same here.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace morvent::ui {

// 0 is "no window".
using WindowId = std::uint32_t;

// Message kinds.
enum MessageKind : std::uint32_t {
    kNullMessage = 0x0000,
    kCreate = 0x0001,    // sent by CreateWindow before it returns
    kDestroy = 0x0002,   // sent by DestroyWindow
    kMove = 0x0003,      // lParam: x low word, y high word
    kSize = 0x0005,      // lParam: width low word, height high word
    kActivate = 0x0006,  // wParam: kInactive, kActive or kClickActive
    kPaint = 0x000F,     // generated when an invalidated window has nothing else to do
    kClose = 0x0010,     // the user (or the window manager) asks the window to close
    kQuit = 0x0012,      // returned by GetMessage after PostQuitMessage; wParam: exit code
    kShowWindow = 0x0018,
    kKeyDown = 0x0100,  // wParam: key code (Key below); lParam: repeat count, bit 30 was down
    kKeyUp = 0x0101,
    kChar = 0x0102,        // wParam: one Unicode code point of typed text
    kSysKeyDown = 0x0104,  // a key pressed while Alt is held
    kSysKeyUp = 0x0105,
    kCommand = 0x0111,     // wParam: command identifier in the low word; lParam: source
    kSysCommand = 0x0112,  // wParam: kScMinimize, kScRestore, kScClose
    kTimer = 0x0113,       // wParam: timer identifier
    kMouseMove = 0x0200,   // lParam: client x low word, y high word (signed); wParam: kMk* flags
    kLButtonDown = 0x0201,
    kLButtonUp = 0x0202,
    kLButtonDblClk = 0x0203,
    kRButtonDown = 0x0204,
    kRButtonUp = 0x0205,
    kRButtonDblClk = 0x0206,
    kMButtonDown = 0x0207,
    kMButtonUp = 0x0208,
    kMButtonDblClk = 0x0209,
    kMouseWheel = 0x020A,   // wParam: kMk* flags low word, signed delta (120 a notch) high word
    kMouseLeave = 0x02A3,   // the pointer left the window
    kDropFiles = 0x0233,    // files: the dropped paths; wParam: kDropCtrl | kDropShift at the drop
    kTaskbarMenu = 0x0313,  // the taskbar's request for the window menu
    kUser = 0x0400,         // first number free for private messages
};

// kActivate arguments.
enum ActivateState : std::uint32_t { kInactive = 0, kActive = 1, kClickActive = 2 };

// kSysCommand arguments.
enum SysCommand : std::uint32_t {
    kScMinimize = 0xF020,
    kScMaximize = 0xF030,
    kScClose = 0xF060,
    kScRestore = 0xF120,
};

// Mouse message flags in wParam.
enum MouseFlags : std::uint32_t {
    kMkLButton = 0x01,
    kMkRButton = 0x02,
    kMkShift = 0x04,
    kMkControl = 0x08,
    kMkMButton = 0x10,
};

// kDropFiles flags: the modifier keys held when the files were dropped.
enum DropFlags : std::uint32_t { kDropCtrl = 0x01, kDropShift = 0x02 };

// One notch of the mouse wheel.
inline constexpr int kWheelDelta = 120;

// Key codes: the virtual key numbers that accelerator tables store.
enum Key : std::uint32_t {
    kKeyBack = 0x08,
    kKeyTab = 0x09,
    kKeyReturn = 0x0D,
    kKeyShift = 0x10,
    kKeyControl = 0x11,
    kKeyAlt = 0x12,
    kKeyPause = 0x13,
    kKeyEscape = 0x1B,
    kKeySpace = 0x20,
    kKeyPageUp = 0x21,
    kKeyPageDown = 0x22,
    kKeyEnd = 0x23,
    kKeyHome = 0x24,
    kKeyLeftArrow = 0x25,
    kKeyUpArrow = 0x26,
    kKeyRightArrow = 0x27,
    kKeyDownArrow = 0x28,
    kKeyInsert = 0x2D,
    kKeyDelete = 0x2E,
    kKey0 = 0x30,  // '0'..'9' are 0x30..0x39
    kKeyA = 0x41,  // 'A'..'Z' are 0x41..0x5A
    kKeyApps = 0x5D,  // the context menu key
    kKeyNumpad0 = 0x60,
    kKeyMultiply = 0x6A,  // keypad *
    kKeyAdd = 0x6B,       // keypad +
    kKeySubtract = 0x6D,  // keypad -
    kKeyDecimal = 0x6E,
    kKeyDivide = 0x6F,  // keypad /
    kKeyF1 = 0x70,      // F1..F24 are 0x70..0x87
    kKeyPlus = 0xBB,    // the '=' / '+' key of the main block
    kKeyMinus = 0xBD,   // the '-' key of the main block
    kKeyCount = 256,
};

// Our message record. Kinds carry their arguments in wParam and lParam;
// a drop carries its paths in files.
struct Message {
    WindowId window = 0;
    std::uint32_t kind = kNullMessage;
    std::uint64_t wParam = 0;
    std::int64_t lParam = 0;
    std::uint32_t time = 0;  // TickCount() when the message was queued
    std::shared_ptr<const std::vector<std::string>> files;
};

// Packs two signed 16-bit coordinates the way mouse messages carry them.
inline std::int64_t MakePoint(int x, int y) {
    return static_cast<std::int64_t>(
        static_cast<std::uint16_t>(x) |
        (static_cast<std::uint32_t>(static_cast<std::uint16_t>(y)) << 16));
}
inline int PointX(std::int64_t l) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(l & 0xFFFF));
}
inline int PointY(std::int64_t l) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>((l >> 16) & 0xFFFF));
}
// The command identifier of a kCommand message.
inline std::uint32_t CommandId(const Message& m) {
    return static_cast<std::uint32_t>(m.wParam & 0xFFFF);
}
// The wheel delta of a kMouseWheel message.
inline int WheelDelta(const Message& m) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>((m.wParam >> 16) & 0xFFFF));
}

}  // namespace morvent::ui
