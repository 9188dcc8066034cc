#pragma once
// The menu resource: the tree of pop-up menus and items that the menu model
// is built from. Each item carries its command identifier and its language
// key (the command's name); each pop-up carries the key of its caption.
//
// Resource text, one entry per line, indentation free:
//   POPUP <key>            opens a pop-up
//   ITEM <id> <key>        a command
//   SEPARATOR
//   END                    closes the innermost pop-up
// '#' starts a comment line.
//
// Threads: no state; any thread.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace morvent {

struct MenuEntry {
    enum Kind { kItem, kPopup, kSeparator };
    Kind kind = kItem;
    std::uint16_t command = 0;        // kItem only
    std::string key;                  // kItem and kPopup
    std::vector<MenuEntry> children;  // kPopup only
};

// Limits of a menu resource.
inline constexpr std::size_t kMaxMenuEntries = 4096;
inline constexpr int kMaxMenuDepth = 8;

// The top-level pop-ups of a resource text.
Result<std::vector<MenuEntry>> ParseMenuResource(std::string_view text);

// Every command item of a tree, depth first.
void CollectMenuCommands(const std::vector<MenuEntry>& entries, std::vector<const MenuEntry*>* out);

}  // namespace morvent
