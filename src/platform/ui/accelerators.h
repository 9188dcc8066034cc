#pragma once
// Accelerator tables: key presses that become command messages before any
// window procedure sees them. A table is data (a resource); every procedure
// of the player offers each message to Translate first.
//
// Threads: parsed anywhere; Translate on the user-interface thread (it reads
// the keyboard state and sends the command).
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/ui/message.h"

namespace morvent::ui {

enum AccelModifiers : std::uint8_t { kAccelShift = 0x04, kAccelControl = 0x08, kAccelAlt = 0x10 };

struct Accelerator {
    std::uint8_t modifiers = 0;  // kAccel* flags, all of which must be held, and no others
    std::uint32_t key = 0;       // a Key code
    std::uint16_t command = 0;
    friend bool operator==(const Accelerator&, const Accelerator&) = default;
};

// Limits of an accelerator resource.
inline constexpr std::size_t kMaxAccelerators = 1024;
inline constexpr std::size_t kMaxAcceleratorLineLength = 256;

// "Ctrl+Shift+F1" -> modifiers and key. Key names: A..Z, 0..9, F1..F24,
// Space, Enter, Esc, Tab, Backspace, Left, Right, Up, Down, Home, End, PageUp,
// PageDown, Insert, Delete, Pause, Num+, Num-, Num*, Num/ (the keypad keys).
bool ParseKeyName(std::string_view text, std::uint8_t* modifiers, std::uint32_t* key);

class AcceleratorTable {
public:
    // Parses the resource text: per line a command number and one or more key
    // names separated by blanks ("32817 Space"); '#' starts a comment line.
    static Result<AcceleratorTable> Parse(std::string_view text);

    void Add(Accelerator a) { m_entries.push_back(a); }
    const std::vector<Accelerator>& entries() const { return m_entries; }
    bool empty() const { return m_entries.empty(); }
    // The command for a key press with these modifiers, or 0.
    std::uint16_t Lookup(std::uint8_t modifiers, std::uint32_t key) const;
    // For kKeyDown and kSysKeyDown: when the key with the modifiers held now
    // (keyboard state) has an entry, sends kCommand (the command in the low
    // word, 1 in the high word) to target and returns true.
    bool Translate(WindowId target, const Message& message) const;

private:
    std::vector<Accelerator> m_entries;
};

}  // namespace morvent::ui
