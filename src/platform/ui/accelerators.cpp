/*
 * Turns accelerator resource text into a table of key-to-command entries and applies that table to
 * key-down messages. Parse splits the text into lines and words, reads the command number from the
 * first word and passes each further word to ParseKeyName, which peels off modifier words and then
 * resolves the key name. Translate builds the modifier set from the current keyboard state, asks
 * Lookup for the first exact match and sends the command to the target window.
 */
#include "platform/ui/accelerators.h"

#include <charconv>
#include <string>

#include "platform/text_string.h"
#include "platform/ui/window_system.h"

namespace morvent::ui {

namespace {

// Case folding is ASCII only: each lower-case letter is shifted to upper case before comparing.
bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z')
            x = static_cast<char>(x - 32);
        if (y >= 'a' && y <= 'z')
            y = static_cast<char>(y - 32);
        if (x != y)
            return false;
    }
    return true;
}

struct NamedKey {
    const char* name;
    std::uint32_t key;
};

constexpr NamedKey kNamedKeys[] = {
    {"Space", kKeySpace},       {"Enter", kKeyReturn},   {"Esc", kKeyEscape},
    {"Tab", kKeyTab},           {"Backspace", kKeyBack}, {"Left", kKeyLeftArrow},
    {"Right", kKeyRightArrow},  {"Up", kKeyUpArrow},     {"Down", kKeyDownArrow},
    {"Home", kKeyHome},         {"End", kKeyEnd},        {"PageUp", kKeyPageUp},
    {"PageDown", kKeyPageDown}, {"Insert", kKeyInsert},  {"Delete", kKeyDelete},
    {"Pause", kKeyPause},       {"Num+", kKeyAdd},       {"Num-", kKeySubtract},
    {"Num*", kKeyMultiply},     {"Num/", kKeyDivide},
};

}  // namespace

bool ParseKeyName(std::string_view text, std::uint8_t* modifiers, std::uint32_t* key) {
    std::uint8_t mods = 0;
    for (;;) {
        // The last '+' of "Num+" is the key itself, not a separator.
        std::size_t plus = text.find('+');
        // plus == 0 covers text starting with '+'; a '+' as last character belongs to the key, so
        // "Ctrl+Num+" peels "Ctrl" and then stops at "Num+".
        if (plus == std::string_view::npos || plus == 0 || plus + 1 == text.size())
            break;
        std::string_view word = text.substr(0, plus);
        if (EqualsNoCase(word, "Ctrl")) {
            mods |= kAccelControl;
        } else if (EqualsNoCase(word, "Shift")) {
            mods |= kAccelShift;
        } else if (EqualsNoCase(word, "Alt")) {
            mods |= kAccelAlt;
        } else {
            // An unknown word before '+' ends the peeling, leaving the whole remainder to fail as
            // a key name.
            break;
        }
        text.remove_prefix(plus + 1);
    }
    std::uint32_t k = 0;
    // Only upper-case letters and digits are read here; their ASCII codes are the key codes, so
    // "A" gives 0x41.
    if (text.size() == 1 &&
        ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= '0' && text[0] <= '9'))) {
        k = static_cast<std::uint8_t>(text[0]);
    } else if (text.size() >= 2 && text.size() <= 3 && (text[0] == 'F' || text[0] == 'f')) {
        int n = 0;
        // The rest must be a whole number from 1 to 24, so "F12" gives kKeyF1 + 11 = 0x7B while
        // "F0", "F25" and "Fx" fail.
        auto [p, ec] = std::from_chars(text.data() + 1, text.data() + text.size(), n);
        if (ec != std::errc() || p != text.data() + text.size() || n < 1 || n > 24)
            return false;
        k = kKeyF1 + static_cast<std::uint32_t>(n - 1);
    } else {
        // Any other text is looked up by name ignoring case, so "pageup" matches too.
        for (const auto& nk : kNamedKeys) {
            if (EqualsNoCase(text, nk.name))
                k = nk.key;
        }
    }
    // Every key code here is nonzero, so 0 means nothing matched; the outputs are written only on
    // success.
    if (k == 0)
        return false;
    *modifiers = mods;
    *key = k;
    return true;
}

Result<AcceleratorTable> AcceleratorTable::Parse(std::string_view text) {
    AcceleratorTable table;
    int lineNo = 0;
    while (!text.empty()) {
        ++lineNo;
        const std::string_view line = TakeLine(text);
        // An over-long line fails the whole parse; lineNo counts blank and comment lines too, so
        // the reported number matches the text.
        if (line.size() > kMaxAcceleratorLineLength) {
            return Error("accelerator line too long", "line " + std::to_string(lineNo));
        }
        const std::vector<std::string_view> words = SplitWords(line);
        // Only a first word starting with '#' makes a comment; words is non-empty here, so
        // words[0][0] exists.
        if (words.empty() || words[0][0] == '#')
            continue;
        unsigned command = 0;
        auto [p, ec] = std::from_chars(words[0].data(), words[0].data() + words[0].size(), command);
        // The command must be all digits and in 1..0xFFFF, since Lookup uses 0 for no match and
        // the command is stored in 16 bits.
        if (ec != std::errc() || p != words[0].data() + words[0].size() || command == 0 ||
            command > 0xFFFF) {
            return Error("bad accelerator command", "line " + std::to_string(lineNo));
        }
        if (words.size() < 2)
            return Error("accelerator without a key", "line " + std::to_string(lineNo));
        // Each further word adds its own entry with the same command, so "32817 Space Ctrl+P"
        // gives two entries.
        for (std::size_t w = 1; w < words.size(); ++w) {
            Accelerator a;
            a.command = static_cast<std::uint16_t>(command);
            if (!ParseKeyName(words[w], &a.modifiers, &a.key)) {
                return Error("unknown accelerator key " + std::string(words[w]),
                             "line " + std::to_string(lineNo));
            }
            // The limit counts entries, not lines.
            if (table.m_entries.size() >= kMaxAccelerators)
                return Error("too many accelerators");
            table.m_entries.push_back(a);
        }
    }
    return table;
}

std::uint16_t AcceleratorTable::Lookup(std::uint8_t modifiers, std::uint32_t key) const {
    // Entries are searched in order and the first exact match wins, so a later duplicate key never
    // takes effect.
    for (const auto& a : m_entries) {
        if (a.key == key && a.modifiers == modifiers)
            return a.command;
    }
    return 0;
}

bool AcceleratorTable::Translate(WindowId target, const Message& message) const {
    if (message.kind != kKeyDown && message.kind != kSysKeyDown)
        return false;
    std::uint8_t mods = 0;
    // A negative GetKeyState value is taken as the key being held; the message's own flags are not
    // consulted.
    if (GetKeyState(kKeyControl) < 0)
        mods |= kAccelControl;
    if (GetKeyState(kKeyShift) < 0)
        mods |= kAccelShift;
    if (GetKeyState(kKeyAlt) < 0)
        mods |= kAccelAlt;
    std::uint16_t command = Lookup(mods, static_cast<std::uint32_t>(message.wParam));
    if (command == 0 || !IsWindow(target))
        return false;
    // For command 32817 (0x8031) wParam is 0x18031 and lParam is 0.
    SendMessage(target, kCommand, command | (1u << 16), 0);
    return true;
}

}  // namespace morvent::ui
