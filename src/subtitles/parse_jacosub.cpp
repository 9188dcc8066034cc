// JACOsub: "#" directive lines (palette, named directives, time shift and
// resolution), and subtitle lines "h:mm:ss.t h:mm:ss.t FIELD text".
#include <algorithm>
#include <string>

#include "subtitles/parse_common.h"

namespace morvent::subs {

namespace {

// Highest directive number a "#D" line may define; the arrays below hold kMaxDirective + 1 slots,
// so numbers 0 to 30 are valid.
constexpr int kMaxDirective = 30;
// Highest palette index: the palette holds 16 colours, indexes 0 to 15, and a larger index read
// from a file is ignored.
constexpr int kMaxPalette = 15;
// A directive is read again by every subtitle line that names it, so its
// text is kept short (real ones are a few codes).
constexpr std::size_t kMaxDirectiveText = 256;

// State gathered from "#" lines as the file is read from top to bottom, so a palette entry,
// directive or shift affects only the subtitle lines that come after it.
struct JacoState {
    // Colours as 0x00RRGGBB; index 2 becomes each entry's back colour, and "\C" codes and "CF"
    // fields pick from the whole table.
    std::uint32_t palette[kMaxPalette + 1] = {
        0x808080, 0x00FF00, 0x000000, 0xFFFF00, 0x808080, 0x0000FF, 0xFF0000, 0xFFFFFF,
        0x808080, 0x808080, 0x808080, 0x808080, 0x808080, 0x808080, 0x808080, 0x808080};
    // Full text of each defined directive, cut to kMaxDirectiveText bytes; an undefined slot is
    // empty and expands to nothing.
    std::string directives[kMaxDirective + 1];
    // First word of each directive's text, used to find it by a "[name]" field; an empty name
    // never matches.
    std::string names[kMaxDirective + 1];
    std::int64_t shift = 0;
    // Length of one fractional unit of a time stamp: one thirtieth of a second until a "#T" line
    // changes it.
    std::int64_t tick = kUnitsPerSecond / 30;
};

// Reads the decimal digits at p (none gives 0); the value saturates.
int Digits(const char*& p) {
    int v = 0;
    while (IsDigit(*p)) {
        // Once v reaches 100000 it stops growing but the digits are still consumed, so a long run
        // of digits cannot overflow an int; the largest result is 999999.
        if (v < 100000)
            v = v * 10 + (*p - '0');
        ++p;
    }
    return v;
}

// Accepts the long name or the one-letter form in any case, so "#palette", "#P" and "#p" all take
// the palette branch; a line with an unknown letter has no effect.
void Directive(const char* p, JacoState& st) {
    char letter = *p >= 'a' && *p <= 'z' ? char(*p - 32) : *p;
    static constexpr struct {
        char letter;
        const char* longForm;
    } kLong[] = {{'D', "DIRECTIVE"}, {'P', "PALETTE"}, {'S', "SHIFT"}, {'T', "TIMERES"}};
    bool known = false;
    for (const auto& l : kLong) {
        if (l.letter != letter)
            continue;
        known = true;
        // Skips the whole long name when it is spelled out, otherwise only the letter, so "#SHIFT
        // 5" and "#S 5" both go on to read " 5".
        p += StartsNoCase(p, l.longForm) ? std::char_traits<char>::length(l.longForm) : 1;
    }
    if (!known)
        return;
    int n = 0, used = 0;
    switch (letter) {
        case 'D': {
            if (Scan(p, " %d%n", &n, &used) < 1 || n < 0 || n > kMaxDirective)
                return;
            const char* text = SkipSpacesTabs(p + used);
            const char* end = SkipToLineEnd(text);
            if (std::size_t(end - text) > kMaxDirectiveText)
                end = text + kMaxDirectiveText;
            st.directives[n].assign(text, end);
            // The name is the first word, ended by a space, "#" or "]": "#D 3 title JBC" stores
            // the name "title" and the text "title JBC".
            const char* w = text;
            while (w < end && *w != ' ' && *w != '#' && *w != ']') ++w;
            st.names[n].assign(text, w);
            return;
        }
        case 'P': {
            int r = 0, g = 0, b = 0;
            std::uint32_t hr = 0, hg = 0, hb = 0;
            // Decimal components are tried first; when any of the four fails, as with "1A", the
            // line is read again with hex components, each capped at 255.
            if (Scan(p, " %d %d %d %d", &n, &r, &g, &b) < 4) {
                if (Scan(p, " %d %X %X %X", &n, &hr, &hg, &hb) < 4)
                    return;
                r = int(std::min<std::uint32_t>(hr, 255));
                g = int(std::min<std::uint32_t>(hg, 255));
                b = int(std::min<std::uint32_t>(hb, 255));
            }
            if (n < 0 || n > kMaxPalette)
                return;
            auto component = [](int v) -> std::uint32_t {
                v = std::clamp(v, 0, 255);
                // Components are clamped to 0..255, and one below 16 is moved up four bits, so 15
                // becomes 0xF0 while 16 stays 0x10.
                return v < 16 ? std::uint32_t(v) << 4 : std::uint32_t(v);
            };
            // Example: "#P 5 255 0 0" stores 0xFF0000 at index 5.
            st.palette[n] = component(r) << 16 | component(g) << 8 | component(b);
            return;
        }
        case 'S':
            // Shifts add up over all "#S" lines; with the default tick, "#S 1.15" adds one second
            // and 15 thirtieths, and "#S 30" adds 30 ticks.
            st.shift = ClampTime(__int128(st.shift) + ShiftValue(p, st.tick, st.tick));
            return;
        case 'T':
            // A resolution of zero or below is ignored, and one above kUnitsPerSecond is held to
            // it so tick never becomes zero; "#T 100" makes a tick one hundredth of a second.
            if (Scan(p, " %d", &n) < 1 || n <= 0)
                return;
            st.tick = kUnitsPerSecond / std::min(n, int(kUnitsPerSecond));
            return;
    }
}

// Applies a directive field. `top` is false inside a defined directive's
// text, which is read once and does not expand further directives.
const char* Field(const char* p, JacoState& st, SubtitleEntry& e, bool top) {
    // Replaces only the bits in mask: mask 3 holds the horizontal choice and mask 12 the vertical
    // one, so "JBL" and "VT" combine.
    auto setAlign = [&](std::uint8_t mask, std::uint8_t value) {
        e.alignment = std::uint8_t((e.alignment & ~mask) | value);
    };
    // The field ends at the line end, at "{" or "~" where text begins, and at the top level also
    // at the first space.
    while (*p && *p != '\r' && *p != '\n' && *p != '{' && *p != '~') {
        if (*p == ' ') {
            if (top)
                break;
            ++p;
            continue;
        }
        if (IsDigit(*p) || *p == ']') {
            ++p;
            continue;
        }
        if (*p == '[') {
            const char* name = p + 1;
            const char* end = name;
            while (*end && *end != ']' && *end != '\r' && *end != '\n') ++end;
            std::string_view want(name, end - name);
            p = *end == ']' ? end + 1 : end;
            // Inside a directive's text a "[name]" is read but not expanded, which keeps the
            // recursion one level deep.
            if (!top)
                continue;
            // The lowest numbered directive with a matching name wins.
            for (int i = 0; i <= kMaxDirective; ++i) {
                if (!st.names[i].empty() && st.names[i] == want) {
                    Field(st.directives[i].c_str(), st, e, false);
                    break;
                }
            }
            continue;
        }
        // Codes without effect here, then the ones that matter.
        static constexpr const char* kIgnored[] = {"FSW", "FSE", "JC", "JF", "JL", "JR", "CS"};
        // The ignored codes are tried first, so "FSW" and "FSE" are not read as an "FS" shadow
        // value.
        bool ignored = false;
        for (const char* code : kIgnored) {
            if (StartsNoCase(p, code)) {
                p += std::char_traits<char>::length(code);
                ignored = true;
                break;
            }
        }
        if (ignored)
            continue;
        if (StartsNoCase(p, "JBL")) {
            setAlign(3, kAlignLeft), p += 3;
        } else if (StartsNoCase(p, "JBR")) {
            setAlign(3, kAlignRight), p += 3;
        } else if (StartsNoCase(p, "JBC")) {
            setAlign(3, kAlignCentre), p += 3;
        } else if (StartsNoCase(p, "CF")) {
            p += 2;
            int n = Digits(p);
            // Digits never returns a negative number, so only the upper bound is checked; "CF20"
            // leaves the colour unchanged.
            if (n <= kMaxPalette)
                e.primaryColour = st.palette[n];
        } else if (StartsNoCase(p, "FS")) {
            p += 2;
            e.shadow = std::uint8_t(std::min(Digits(p), 255));
        } else if (StartsNoCase(p, "FO")) {
            p += 2;
            e.outline = std::uint8_t(std::min(Digits(p), 255));
        } else if (StartsNoCase(p, "HL")) {
            p += 2;
            e.marginLeft = MarginPercent(std::uint32_t(std::min(Digits(p), 100)));
        } else if (StartsNoCase(p, "HR")) {
            p += 2;
            // Example: "HR80" passes 100 - 80 = 20; a value above 100 is taken as 100 and passes
            // 0.
            e.marginRight = MarginPercent(std::uint32_t(100 - std::min(Digits(p), 100)));
        } else if (StartsNoCase(p, "VB")) {
            setAlign(12, kAlignBottom), p += 2;
        } else if (StartsNoCase(p, "VT")) {
            setAlign(12, kAlignTop), p += 2;
        } else if (StartsNoCase(p, "VM")) {
            setAlign(12, kAlignMiddle), p += 2;
        } else if (StartsNoCase(p, "SB")) {
            e.baseFont.bold = 1, p += 2;
        } else if (StartsNoCase(p, "SI")) {
            e.baseFont.italic = 1, p += 2;
        } else if (StartsNoCase(p, "SU")) {
            e.baseFont.underline = 1, p += 2;
        } else if (StartsNoCase(p, "SN")) {
            e.baseFont.bold = e.baseFont.italic = e.baseFont.underline = 0, p += 2;
        } else if (Lower(*p) == 'd') {
            ++p;
            int n = Digits(p);
            // "D" with no digits selects directive 0; nothing is expanded inside directive text.
            if (top && n <= kMaxDirective)
                Field(st.directives[n].c_str(), st, e, false);
        } else {
            ++p;
        }
    }
    return p;
}

}  // namespace

// A time in one of the shift forms "h:m:s.f", "m:s.f", "s.f" or "f" where
// the last field counts `fraction` units and a bare number counts
// `bareUnit` units; a leading "-" negates.
std::int64_t ShiftValue(const char* p, std::int64_t fraction, std::int64_t bareUnit) {
    while (IsSpace(*p)) ++p;
    int sign = 1;
    if (*p == '-') {
        sign = -1;
        ++p;
    }
    int a = 0, b = 0, c = 0, d = 0;
    __int128 v = 0;
    // Forms are tried longest first; "1:02.5" assigns only 2 in the first pattern and is taken by
    // the second: 62 seconds plus 5 fraction units.
    if (Scan(p, "%d : %d : %d . %d", &a, &b, &c, &d) == 4) {
        v = Hms(a, b, c) * kUnitsPerSecond + __int128(d) * fraction;
    } else if (Scan(p, "%d : %d . %d", &a, &b, &c) == 3) {
        v = Hms(0, a, b) * kUnitsPerSecond + __int128(c) * fraction;
    } else if (Scan(p, "%d . %d", &a, &b) == 2) {
        v = __int128(a) * kUnitsPerSecond + __int128(b) * fraction;
    } else if (Scan(p, "%d", &a) == 1) {
        v = __int128(a) * bareUnit;
    }
    // The sign is applied to the whole time, so "-1:02.5" negates all of it rather than only the
    // first field.
    return ClampTime(sign * v);
}

void ParseJacoSub(const char* p, EntrySink& sink) {
    JacoState st;
    EntryText text;
    while (*p) {
        while (IsSpace(*p)) ++p;
        if (!*p)
            break;
        if (*p == '#') {
            Directive(p + 1, st);
            p = SkipToLineEnd(p);
            continue;
        }
        int t[8], n = 0;
        // Each stamp is h:mm:ss, one "," or "." and a tick count; a line without both stamps is
        // skipped whole.
        if (Scan(p, "%d : %d : %d %*1[,.] %d %d : %d : %d %*1[,.] %d%n", &t[0], &t[1], &t[2], &t[3],
                 &t[4], &t[5], &t[6], &t[7], &n) < 8) {
            p = SkipToLineEnd(p);
            continue;
        }
        p = SkipSpacesTabs(p + n);
        SubtitleEntry e = sink.Set().NewEntry();
        auto time = [&](int h, int m, int s, int ticks) {
            // Example with the default tick: "0:00:01.15" is one second plus 15/30 second; the
            // current shift is then added and the sum clamped.
            return ClampTime(Hms(h, m, s) * kUnitsPerSecond + __int128(ticks) * st.tick + st.shift);
        };
        e.start = time(t[0], t[1], t[2], t[3]);
        e.end = time(t[4], t[5], t[6], t[7]);
        e.backColour = st.palette[2];
        // Field reads the codes up to the first space; the subtitle text follows.
        p = SkipSpacesTabs(Field(p, st, e, true));

        // Each subtitle starts with no font attributes and no colour, so the first code that
        // changes either writes a control code.
        FontState font;
        font.bold = font.italic = font.underline = 0;
        std::uint32_t colour = kNoColour;
        auto setFont = [&](const FontState& f) {
            if (f == font)
                return;
            font = f;
            text.Font(f);
        };
        while (*p && *p != '\r' && *p != '\n') {
            char c = *p;
            if (c == '{') {
                // A comment; a backslash before a line break carries it on.
                ++p;
                // A comment may cross lines only through a backslash before the break; a bare line
                // break ends both the comment and the subtitle.
                while (*p && *p != '}') {
                    if (*p == '\\' && (p[1] == '\r' || p[1] == '\n')) {
                        p = SkipLineBreak(p + 1);
                        continue;
                    }
                    if (*p == '\r' || *p == '\n')
                        break;
                    ++p;
                }
                if (*p == '}')
                    ++p;
                continue;
            }
            if (c == '~') {
                text.Char(' ');
                ++p;
                continue;
            }
            if (c != '\\') {
                text.Char(c);
                ++p;
                continue;
            }
            char k = p[1];
            FontState f = font;
            if (k == '{') {
                text.Char('{');
                p += 2;
            } else if (k == '\r' || k == '\n') {
                // A backslash before a line break joins the next line to this subtitle.
                p = SkipLineBreak(p + 1);
            } else if (k == 'n') {
                text.Break();
                p += 2;
            } else if (k == 'C' && IsDigit(p[2])) {
                p += 2;
                int index = Digits(p);
                // A colour code is written only when the palette colour differs from the current
                // one; an index above 15 is consumed and ignored.
                if (index <= kMaxPalette && st.palette[index] != colour) {
                    colour = st.palette[index];
                    text.Colour(colour);
                }
            } else if (k == 'B' || k == 'b' || k == 'I' || k == 'i' || k == 'U' || k == 'u') {
                // A capital letter switches the attribute on and lower case switches it off: "\I"
                // starts italic, "\i" ends it.
                std::uint8_t on = k >= 'A' && k <= 'Z';
                char kind = Lower(k);
                (kind == 'b' ? f.bold : kind == 'i' ? f.italic : f.underline) = on;
                setFont(f);
                p += 2;
            } else if (k == 'N') {
                f.bold = f.italic = f.underline = 0;
                setFont(f);
                p += 2;
            } else {
                // An unknown escape keeps the backslash as text and advances one byte, so the byte
                // after it is read again as ordinary text.
                text.Char('\\');
                ++p;
            }
        }
        sink.Add(std::move(e), text);
    }
}

}  // namespace morvent::subs
