/*
 * Parses the line-based dialog template text into a DialogTemplate. A "caption" line takes a
 * language key and a "size" line takes the dialog's width and height. Every other line is a
 * control: a kind word, an identifier or "-", then x, y, width and height, an optional language
 * key, and flag words. Each rejection returns an Error naming the template and the line.
 * Identifiers must be unique, and every control has to come after a size line because its
 * rectangle is checked against the dialog.
 */
#include "platform/dialogs/dialog_template.h"

#include <charconv>
#include <set>

#include "platform/text_string.h"

namespace morvent::dialogs {

namespace {

struct KindWord {
    const char* word;
    ControlKind kind;
};
// Word-to-kind table used both to parse control lines and, in reverse, by ControlKindName.
constexpr KindWord kKinds[] = {
    {"static", ControlKind::kStatic},     {"group", ControlKind::kGroup},
    {"button", ControlKind::kButton},     {"check", ControlKind::kCheck},
    {"edit", ControlKind::kEdit},         {"combo", ControlKind::kCombo},
    {"dropdown", ControlKind::kDropDown}, {"list", ControlKind::kList},
    {"progress", ControlKind::kProgress}, {"icon", ControlKind::kIcon},
    {"swatch", ControlKind::kSwatch},
};

struct FlagWord {
    const char* word;
    std::uint32_t flag;
};
// Flag words; the bits of every flag on a control line are ORed together.
constexpr FlagWord kFlags[] = {
    {"default", kFlagDefault}, {"cancel", kFlagCancel},       {"disabled", kFlagDisabled},
    {"hidden", kFlagHidden},   {"checked", kFlagChecked},     {"center", kFlagCenter},
    {"right", kFlagRight},     {"readonly", kFlagReadOnly},   {"notab", kFlagNoTab},
    {"error", kFlagIconError}, {"warning", kFlagIconWarning}, {"information", kFlagIconInformation},
};

// The whole word must be a number within lo..hi inclusive; "12x" fails because from_chars stops
// before the 'x'.
bool ReadInt(std::string_view s, int lo, int hi, int& out) {
    int v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size() || v < lo || v > hi)
        return false;
    out = v;
    return true;
}

Error LineError(const std::string& name, std::size_t lineNo, const std::string& what) {
    return Error("dialog template line " + std::to_string(lineNo) + ": " + what, name);
}

}  // namespace

// Gives "?" for a kind that has no word in the table.
const char* ControlKindName(ControlKind kind) {
    for (const KindWord& k : kKinds) {
        if (k.kind == kind)
            return k.word;
    }
    return "?";
}

Result<DialogTemplate> ParseDialogTemplate(std::string_view text, const std::string& name) {
    // The size limit is checked before any line is read.
    if (text.size() > kMaxTemplateBytes)
        return Error("dialog template is too large", name);
    DialogTemplate t;
    bool sized = false;
    std::set<std::uint32_t> ids;
    // Counts every line taken, blank and comment lines included, so errors report the line's
    // position in the text.
    std::size_t lineNo = 0;
    while (!text.empty()) {
        const std::string_view line = TakeLine(text);
        ++lineNo;
        std::vector<std::string_view> w = SplitWords(line);
        // Blank lines and lines whose first word starts with '#' are skipped.
        if (w.empty() || w[0][0] == '#')
            continue;
        if (w[0] == "caption") {
            if (w.size() != 2 || w[1].size() > kMaxKeyLength)
                return LineError(name, lineNo, "caption takes one language key");
            // A later caption line replaces an earlier one.
            t.captionKey = std::string(w[1]);
            continue;
        }
        if (w[0] == "size") {
            if (w.size() != 3 || !ReadInt(w[1], 1, kMaxDialogSide, t.width) ||
                !ReadInt(w[2], 1, kMaxDialogSide, t.height)) {
                return LineError(name, lineNo, "size takes a width and a height of 1 to 4096");
            }
            sized = true;
            continue;
        }
        const KindWord* kind = nullptr;
        for (const KindWord& k : kKinds) {
            if (w[0] == k.word)
                kind = &k;
        }
        if (!kind)
            return LineError(name, lineNo, "unknown statement \"" + std::string(w[0]) + "\"");
        // A control's rectangle is checked against t.width and t.height, so the size must be known
        // first.
        if (!sized)
            return LineError(name, lineNo, "a control before the dialog's size");
        if (t.controls.size() >= kMaxControls)
            return LineError(name, lineNo, "more than 256 controls");
        if (w.size() < 6)
            return LineError(name, lineNo, "a control needs an identifier, x, y, width, height");
        ControlTemplate c;
        c.kind = kind->kind;
        if (w[1] != "-") {
            int id = 0;
            // The upper bound keeps every real identifier below kNoControlId, and the set rejects
            // duplicates.
            if (!ReadInt(w[1], 0, static_cast<int>(kNoControlId) - 1, id))
                return LineError(name, lineNo, "identifier out of range");
            c.id = static_cast<std::uint32_t>(id);
            if (!ids.insert(c.id).second)
                return LineError(name, lineNo, "identifier " + std::to_string(id) + " used twice");
        }
        // The rectangle must lie fully inside the dialog: in a dialog 200 wide, x=150 allows a
        // width of 1 to 50.
        if (!ReadInt(w[2], 0, t.width - 1, c.rect.x) || !ReadInt(w[3], 0, t.height - 1, c.rect.y) ||
            !ReadInt(w[4], 1, t.width - c.rect.x, c.rect.width) ||
            !ReadInt(w[5], 1, t.height - c.rect.y, c.rect.height)) {
            return LineError(name, lineNo, "control rectangle outside the dialog");
        }
        // Index of the first flag word; it moves to 7 when word 6 is a key.
        std::size_t next = 6;
        if (w.size() > 6) {
            bool isFlag = false;
            // "button 1 10 10 50 14 default" reads "default" as a flag with no key, while "button
            // 1 10 10 50 14 ok default" reads "ok" as the key.
            for (const FlagWord& f : kFlags) isFlag = isFlag || w[6] == f.word;
            // A word in the key's place that is a flag is taken as a flag
            // only when the control has no text ("-" spells that out).
            if (!isFlag) {
                if (w[6].size() > kMaxKeyLength)
                    return LineError(name, lineNo, "language key too long");
                if (w[6] != "-")
                    c.key = std::string(w[6]);
                next = 7;
            }
        }
        for (std::size_t i = next; i < w.size(); ++i) {
            const FlagWord* flag = nullptr;
            for (const FlagWord& f : kFlags) {
                if (w[i] == f.word)
                    flag = &f;
            }
            if (!flag)
                return LineError(name, lineNo, "unknown flag \"" + std::string(w[i]) + "\"");
            c.flags |= flag->flag;
        }
        t.controls.push_back(std::move(c));
    }
    // Even a template with only a caption is rejected without a size line.
    if (!sized)
        return Error("dialog template has no size line", name);
    return t;
}

}  // namespace morvent::dialogs
