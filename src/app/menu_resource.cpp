/*
 * Parses the line-based menu resource text into a tree of MenuEntry values, and flattens such a
 * tree into its command items. The parser keeps a stack of pointers to the open pop-ups, starting
 * with an unnamed root pop-up. Each entry line is appended to the innermost pop-up; POPUP also
 * pushes its new child and END pops. The first malformed line stops the parse with an error naming
 * its line number. On success the root's children are returned, and they must all be pop-ups.
 */
#include "app/menu_resource.h"

#include <charconv>

#include "platform/text_string.h"

namespace morvent {

Result<std::vector<MenuEntry>> ParseMenuResource(std::string_view text) {
    MenuEntry root;
    root.kind = MenuEntry::kPopup;
    // The stacked pointers stay valid because only the innermost pop-up's children vector grows,
    // and no stacked pointer points into it: any earlier pop-up child has already been closed by
    // END.
    std::vector<MenuEntry*> stack{&root};
    std::size_t count = 0;
    int lineNo = 0;
    while (!text.empty()) {
        ++lineNo;
        auto w = SplitWords(TakeLine(text));
        // Blank lines and '#' lines are skipped but still counted in lineNo, so error positions
        // match the text.
        if (w.empty() || w[0][0] == '#')
            continue;
        const std::string where = "line " + std::to_string(lineNo);
        // Every entry line counts, END included, so the 4097th one is rejected.
        if (++count > kMaxMenuEntries)
            return Error("menu resource has too many entries", where);
        MenuEntry& parent = *stack.back();
        if (w[0] == "POPUP" && w.size() == 2) {
            // The stack holds the root plus the open pop-ups. Eight nested POPUPs bring it to 9,
            // so a ninth nested POPUP fails the check (9 > 8).
            if (static_cast<int>(stack.size()) > kMaxMenuDepth) {
                return Error("menu resource nests too deeply", where);
            }
            MenuEntry e;
            e.kind = MenuEntry::kPopup;
            e.key = std::string(w[1]);
            parent.children.push_back(std::move(e));
            stack.push_back(&parent.children.back());
        } else if (w[0] == "ITEM" && w.size() == 3) {
            unsigned id = 0;
            auto [p, ec] = std::from_chars(w[1].data(), w[1].data() + w[1].size(), id);
            // The whole word must be decimal digits with a value from 1 to 65535. For example,
            // "12a" fails the end check and "0" is rejected.
            if (ec != std::errc() || p != w[1].data() + w[1].size() || id == 0 || id > 0xFFFF) {
                return Error("bad menu command identifier", where);
            }
            MenuEntry e;
            e.command = static_cast<std::uint16_t>(id);
            e.key = std::string(w[2]);
            parent.children.push_back(std::move(e));
        } else if (w[0] == "SEPARATOR" && w.size() == 1) {
            MenuEntry e;
            e.kind = MenuEntry::kSeparator;
            parent.children.push_back(std::move(e));
        } else if (w[0] == "END" && w.size() == 1) {
            if (stack.size() == 1)
                return Error("END without POPUP", where);
            stack.pop_back();
        } else {
            return Error("unknown menu resource line", where);
        }
    }
    if (stack.size() != 1)
        return Error("menu resource ends inside a POPUP");
    // Items or separators at the top level are only caught here, after the whole text has parsed.
    for (const auto& e : root.children) {
        if (e.kind != MenuEntry::kPopup)
            return Error("menu resource has an item outside any POPUP");
    }
    return std::move(root.children);
}

// Walks the tree depth first in pre-order and skips separators. The pointers it appends point into
// entries, so they are valid only while that tree is unchanged.
void CollectMenuCommands(const std::vector<MenuEntry>& entries,
                         std::vector<const MenuEntry*>* out) {
    for (const auto& e : entries) {
        if (e.kind == MenuEntry::kItem)
            out->push_back(&e);
        if (e.kind == MenuEntry::kPopup)
            CollectMenuCommands(e.children, out);
    }
}

}  // namespace morvent
