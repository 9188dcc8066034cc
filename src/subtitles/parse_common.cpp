/*
 * Shared helpers for the subtitle format parsers. Scan is a small sscanf-like reader whose number
 * readers saturate instead of overflowing; the Skip helpers move over lines and blanks in
 * NUL-terminated text. Parsers drive TagFontState, TagColour and FontTag as they meet tags, and
 * those emit formatting control codes into an EntryText. EntryText also collects the visible
 * characters. EntrySink::Add then moves that text into the set, or discards it when nothing
 * visible was written, and leaves the builder empty for the next entry.
 */
#include "subtitles/parse_common.h"

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstring>

#include "platform/text_string.h"

namespace morvent::subs {

namespace {

// Steps over a leading sign within the field; true when it was a minus.
bool TakeSign(const char*& p, int& left) {
    // A sign is consumed only while the field width still has room.
    if ((*p != '-' && *p != '+') || left <= 0)
        return false;
    const bool negative = *p == '-';
    ++p;
    --left;
    return negative;
}

// Reads a signed integer in `base` of at most `width` characters (sign
// included); the value saturates instead of overflowing.
bool ReadNumber(const char*& s, int width, int base, std::int64_t lo, std::int64_t hi,
                std::int64_t& out) {
    // Works on a copy so that s advances only when a number was read.
    const char* p = s;
    int left = width > 0 ? width : INT_MAX;
    const bool negative = TakeSign(p, left);
    if (base == 0) {
        // "0x" counts as a prefix only when a hex digit follows and the width leaves room for it.
        // Otherwise "0x" reads as octal 0 and stops at the 'x'. Example: "0x1F" gives 31.
        if (*p == '0' && (p[1] == 'x' || p[1] == 'X') && HexDigitValue(p[2]) >= 0 && left > 2) {
            base = 16;
            p += 2;
            left -= 2;
        } else if (*p == '0') {
            base = 8;
        } else {
            base = 10;
        }
    } else if (base == 16 && *p == '0' && (p[1] == 'x' || p[1] == 'X') &&
               HexDigitValue(p[2]) >= 0 && left > 2) {
        p += 2;
        left -= 2;
    }
    std::int64_t v = 0;
    int digits = 0;
    while (left > 0) {
        int d = HexDigitValue(*p);
        // A character whose value is negative or not below the base ends the number.
        if (d < 0 || d >= base)
            break;
        // Past 2^40, further digits are still consumed but no longer accumulated, so v cannot
        // overflow. The clamp below then saturates it, since 2^40 lies beyond every range passed
        // in. Example: "99999999999" read as %d gives INT_MAX.
        if (v < (std::int64_t(1) << 40))
            v = v * base + d;
        ++p;
        --left;
        ++digits;
    }
    // A sign without digits fails and leaves s unmoved.
    if (digits == 0)
        return false;
    if (negative)
        v = -v;
    out = std::clamp(v, lo, hi);
    s = p;
    return true;
}

// Decimal only, with an optional fraction and no exponent. Fraction digits count as digits, so
// ".5" reads 0.5, while "." alone fails. Example: "12.25" sums to 12 + 0.2 + 0.05.
bool ReadDouble(const char*& s, int width, double& out) {
    const char* p = s;
    int left = width > 0 ? width : INT_MAX;
    const bool negative = TakeSign(p, left);
    double v = 0;
    int digits = 0;
    while (left > 0 && IsDigit(*p)) {
        // Integer digits past 1e15 are consumed but no longer change the value.
        if (v < 1e15)
            v = v * 10 + (*p - '0');
        ++p;
        --left;
        ++digits;
    }
    if (left > 0 && *p == '.') {
        ++p;
        --left;
        double scale = 0.1;
        while (left > 0 && IsDigit(*p)) {
            v += (*p - '0') * scale;
            scale /= 10;
            ++p;
            --left;
            ++digits;
        }
    }
    if (digits == 0)
        return false;
    out = negative ? -v : v;
    s = p;
    return true;
}

struct NamedColour {
    const char* name;
    std::uint32_t rgb;
};

// The sixteen basic names first, so that a longer name that begins with one
// of them ("blueviolet") is taken as that basic colour; then the other CSS
// colour keywords without the "grey" spellings, in alphabetical order.
constexpr NamedColour kColours[] = {
    {"red", 0xFF0000},
    {"blue", 0x0000FF},
    {"navy", 0x000080},
    {"teal", 0x008080},
    {"gray", 0x808080},
    {"lime", 0x00FF00},
    {"aqua", 0x00FFFF},
    {"black", 0x000000},
    {"white", 0xFFFFFF},
    {"green", 0x008000},
    {"olive", 0x808000},
    {"maroon", 0x800000},
    {"silver", 0xC0C0C0},
    {"purple", 0x800080},
    {"yellow", 0xFFFF00},
    {"fuchsia", 0xFF00FF},
    {"aliceblue", 0xF0F8FF},
    {"antiquewhite", 0xFAEBD7},
    {"aquamarine", 0x7FFFD4},
    {"azure", 0xF0FFFF},
    {"beige", 0xF5F5DC},
    {"bisque", 0xFFE4C4},
    {"blanchedalmond", 0xFFEBCD},
    {"blueviolet", 0x8A2BE2},
    {"brown", 0xA52A2A},
    {"burlywood", 0xDEB887},
    {"cadetblue", 0x5F9EA0},
    {"chartreuse", 0x7FFF00},
    {"chocolate", 0xD2691E},
    {"coral", 0xFF7F50},
    {"cornflowerblue", 0x6495ED},
    {"cornsilk", 0xFFF8DC},
    {"crimson", 0xDC143C},
    {"cyan", 0x00FFFF},
    {"darkblue", 0x00008B},
    {"darkcyan", 0x008B8B},
    {"darkgoldenrod", 0xB8860B},
    {"darkgray", 0xA9A9A9},
    {"darkgreen", 0x006400},
    {"darkkhaki", 0xBDB76B},
    {"darkmagenta", 0x8B008B},
    {"darkolivegreen", 0x556B2F},
    {"darkorange", 0xFF8C00},
    {"darkorchid", 0x9932CC},
    {"darkred", 0x8B0000},
    {"darksalmon", 0xE9967A},
    {"darkseagreen", 0x8FBC8F},
    {"darkslateblue", 0x483D8B},
    {"darkslategray", 0x2F4F4F},
    {"darkturquoise", 0x00CED1},
    {"darkviolet", 0x9400D3},
    {"deeppink", 0xFF1493},
    {"deepskyblue", 0x00BFFF},
    {"dimgray", 0x696969},
    {"dodgerblue", 0x1E90FF},
    {"firebrick", 0xB22222},
    {"floralwhite", 0xFFFAF0},
    {"forestgreen", 0x228B22},
    {"gainsboro", 0xDCDCDC},
    {"ghostwhite", 0xF8F8FF},
    {"gold", 0xFFD700},
    {"goldenrod", 0xDAA520},
    {"greenyellow", 0xADFF2F},
    {"honeydew", 0xF0FFF0},
    {"hotpink", 0xFF69B4},
    {"indianred", 0xCD5C5C},
    {"indigo", 0x4B0082},
    {"ivory", 0xFFFFF0},
    {"khaki", 0xF0E68C},
    {"lavender", 0xE6E6FA},
    {"lavenderblush", 0xFFF0F5},
    {"lawngreen", 0x7CFC00},
    {"lemonchiffon", 0xFFFACD},
    {"lightblue", 0xADD8E6},
    {"lightcoral", 0xF08080},
    {"lightcyan", 0xE0FFFF},
    {"lightgoldenrodyellow", 0xFAFAD2},
    {"lightgray", 0xD3D3D3},
    {"lightgreen", 0x90EE90},
    {"lightpink", 0xFFB6C1},
    {"lightsalmon", 0xFFA07A},
    {"lightseagreen", 0x20B2AA},
    {"lightskyblue", 0x87CEFA},
    {"lightslategray", 0x778899},
    {"lightsteelblue", 0xB0C4DE},
    {"lightyellow", 0xFFFFE0},
    {"limegreen", 0x32CD32},
    {"linen", 0xFAF0E6},
    {"magenta", 0xFF00FF},
    {"mediumaquamarine", 0x66CDAA},
    {"mediumblue", 0x0000CD},
    {"mediumorchid", 0xBA55D3},
    {"mediumpurple", 0x9370DB},
    {"mediumseagreen", 0x3CB371},
    {"mediumslateblue", 0x7B68EE},
    {"mediumspringgreen", 0x00FA9A},
    {"mediumturquoise", 0x48D1CC},
    {"mediumvioletred", 0xC71585},
    {"midnightblue", 0x191970},
    {"mintcream", 0xF5FFFA},
    {"mistyrose", 0xFFE4E1},
    {"moccasin", 0xFFE4B5},
    {"navajowhite", 0xFFDEAD},
    {"oldlace", 0xFDF5E6},
    {"olivedrab", 0x6B8E23},
    {"orange", 0xFFA500},
    {"orangered", 0xFF4500},
    {"orchid", 0xDA70D6},
    {"palegoldenrod", 0xEEE8AA},
    {"palegreen", 0x98FB98},
    {"paleturquoise", 0xAFEEEE},
    {"palevioletred", 0xDB7093},
    {"papayawhip", 0xFFEFD5},
    {"peachpuff", 0xFFDAB9},
    {"peru", 0xCD853F},
    {"pink", 0xFFC0CB},
    {"plum", 0xDDA0DD},
    {"powderblue", 0xB0E0E6},
    {"rosybrown", 0xBC8F8F},
    {"royalblue", 0x4169E1},
    {"saddlebrown", 0x8B4513},
    {"salmon", 0xFA8072},
    {"sandybrown", 0xF4A460},
    {"seagreen", 0x2E8B57},
    {"seashell", 0xFFF5EE},
    {"sienna", 0xA0522D},
    {"skyblue", 0x87CEEB},
    {"slateblue", 0x6A5ACD},
    {"slategray", 0x708090},
    {"snow", 0xFFFAFA},
    {"springgreen", 0x00FF7F},
    {"steelblue", 0x4682B4},
    {"tan", 0xD2B48C},
    {"thistle", 0xD8BFD8},
    {"tomato", 0xFF6347},
    {"turquoise", 0x40E0D0},
    {"violet", 0xEE82EE},
    {"wheat", 0xF5DEB3},
    {"whitesmoke", 0xF5F5F5},
    {"yellowgreen", 0x9ACD32},
};
// Adding or removing a colour needs this count changed too; ColourNameCount reports it.
static_assert(sizeof(kColours) / sizeof(kColours[0]) == 140);

}  // namespace

// Supports only a subset of sscanf. A blank in the format matches any run of blanks, including
// none, and other format characters must match exactly. Width digits are honoured and 'l'
// modifiers ignored. It returns the number of non-suppressed conversions assigned, stopping at the
// first mismatch or failed conversion. Assignments made before that point stay.
int Scan(const char* s, const char* f, ...) {
    va_list ap;
    va_start(ap, f);
    const char* start = s;
    int assigned = 0;
    while (*f) {
        if (IsSpace(*f)) {
            while (IsSpace(*f)) ++f;
            while (IsSpace(*s)) ++s;
            continue;
        }
        if (*f != '%') {
            // A mismatch, including the end of the input, stops the scan.
            if (*s != *f)
                break;
            ++s;
            ++f;
            continue;
        }
        ++f;
        bool suppress = false;
        if (*f == '*') {
            suppress = true;
            ++f;
        }
        int width = 0;
        while (IsDigit(*f)) width = width * 10 + (*f++ - '0');
        while (*f == 'l') ++f;
        char conv = *f++;
        // %n stores the characters consumed so far; it skips no blanks and does not count in the
        // return value.
        if (conv == 'n') {
            if (!suppress)
                *va_arg(ap, int*) = static_cast<int>(s - start);
            continue;
        }
        if (conv == '[') {
            // The set is taken literally, with no ranges or negation; an empty match fails the
            // scan.
            const char* setBegin = f;
            while (*f && *f != ']') ++f;
            std::string_view set(setBegin, f - setBegin);
            if (*f == ']')
                ++f;
            int n = 0;
            // Stops at the terminating zero even without a width.
            while (*s && (width == 0 || n < width) && set.find(*s) != std::string_view::npos) {
                ++s;
                ++n;
            }
            if (n == 0)
                break;
            continue;  // only the suppressed form is used
        }
        while (IsSpace(*s)) ++s;
        bool ok = false;
        // %d and %u read decimal, while %i picks its base from the prefix. All three saturate to
        // the target type's range.
        if (conv == 'd' || conv == 'u' || conv == 'i') {
            std::int64_t v = 0;
            ok = ReadNumber(s, width, conv == 'i' ? 0 : 10, INT_MIN,
                            conv == 'u' ? UINT_MAX : INT_MAX, v);
            if (ok && !suppress) {
                if (conv == 'u') {
                    *va_arg(ap, unsigned*) = static_cast<unsigned>(v);
                } else {
                    *va_arg(ap, int*) = static_cast<int>(v);
                }
            }
        } else if (conv == 'X' || conv == 'x') {
            std::int64_t v = 0;
            // Saturates to plus or minus UINT_MAX, then keeps the low 32 bits.
            ok = ReadNumber(s, width, 16, -std::int64_t(UINT_MAX), UINT_MAX, v);
            if (ok && !suppress)
                *va_arg(ap, std::uint32_t*) = static_cast<std::uint32_t>(v);
        } else if (conv == 'f') {
            double v = 0;
            ok = ReadDouble(s, width, v);
            if (ok && !suppress)
                *va_arg(ap, double*) = v;
        }
        // An unknown conversion also lands here, since ok stays false.
        if (!ok)
            break;
        if (!suppress)
            ++assigned;
    }
    va_end(ap);
    return assigned;
}

// Compares a case-insensitive prefix, stopping at the first mismatch, so a shorter p fails at its
// zero without reading further.
bool StartsNoCase(const char* p, std::string_view lit) {
    for (char c : lit) {
        if (Lower(*p++) != Lower(c))
            return false;
    }
    return true;
}

const char* SkipToLineEnd(const char* p) {
    while (*p && *p != '\r' && *p != '\n') ++p;
    return p;
}

// CR LF and LF CR each count as one break; a lone CR or LF as one; anything else leaves p
// unchanged.
const char* SkipLineBreak(const char* p) {
    if ((p[0] == '\r' && p[1] == '\n') || (p[0] == '\n' && p[1] == '\r'))
        return p + 2;
    if (*p == '\r' || *p == '\n')
        return p + 1;
    return p;
}

const char* SkipSpacesTabs(const char* p) {
    while (*p == ' ' || *p == '\t') ++p;
    return p;
}

// Dropped when Fits refuses room. Only a non-space character marks the text visible, so an entry
// of spaces and codes alone is later discarded by EntrySink::Add.
void EntryText::Char(char c) {
    if (!Fits(1))
        return;
    m_s += c;
    if (c != ' ')
        m_visible = true;
}

void EntryText::Break() {
    if (Fits(1))
        m_s += char(kCodeLineBreak);
}

void EntryText::BaseFont() {
    if (Fits(1))
        m_s += char(kCodeBaseFont);
}

// The code takes ten bytes plus the face: code, bold, italic, underline, charset, four
// little-endian size bytes, and the terminating zero. It is written whole or not at all. strnlen
// caps the face so an unterminated array is cut at its last byte.
void EntryText::Font(const FontState& f) {
    std::size_t face = strnlen(f.face, sizeof f.face - 1);
    if (!Fits(10 + face))
        return;
    m_s += char(kCodeFont);
    m_s += char(f.bold);
    m_s += char(f.italic);
    m_s += char(f.underline);
    m_s += char(f.charset);
    auto size = static_cast<std::uint32_t>(f.size);
    for (int i = 0; i < 4; ++i) m_s += char((size >> (8 * i)) & 0xFF);
    m_s.append(f.face, face);
    m_s += '\0';
}

void EntryText::DefaultColour() {
    if (Fits(1))
        m_s += char(kCodeDefaultColour);
}

// Five bytes: the code, then rgb little-endian.
void EntryText::Colour(std::uint32_t rgb) {
    if (!Fits(5))
        return;
    m_s += char(kCodeColour);
    for (int i = 0; i < 4; ++i) m_s += char((rgb >> (8 * i)) & 0xFF);
}

void EntryText::Karaoke(bool sweep) {
    if (Fits(1))
        m_s += char(sweep ? kCodeKaraokeSweep : kCodeKaraoke);
}

// Moving out and resetting leaves the builder empty and invisible, ready for the next entry.
std::string EntryText::Take() {
    std::string s = std::move(m_s);
    Reset();
    return s;
}

void EntryText::Reset() {
    m_s.clear();
    m_visible = false;
}

// Bold, italic and underline are on while any tag of that kind is open. Charset is set to 1, and
// the other fields keep FontState's defaults.
void TagFontState::Emit(EntryText& text) const {
    FontState f;
    f.bold = m_count[0] > 0;
    f.italic = m_count[1] > 0;
    f.underline = m_count[2] > 0;
    f.charset = 1;
    text.Font(f);
}

// Any kind other than 'b' or 'i' counts as underline.
static int KindIndex(char kind) {
    return kind == 'b' ? 0 : kind == 'i' ? 1 : 2;
}

// Opens nest: only the first open of a kind emits a font change, so "<b><b>" emits once. The count
// saturates at INT_MAX.
void TagFontState::Open(char kind, EntryText& text) {
    int& c = m_count[KindIndex(kind)];
    if (c < INT_MAX)
        ++c;
    if (c == 1)
        Emit(text);
}

// An unmatched close is ignored. A font change is emitted only when the last open tag of that kind
// closes.
void TagFontState::Close(char kind, EntryText& text) {
    int& c = m_count[KindIndex(kind)];
    if (c == 0)
        return;
    --c;
    if (c == 0)
        Emit(text);
}

// Setting the current colour again emits nothing.
void TagColour::Set(std::uint32_t rgb, EntryText& text) {
    if (rgb == m_colour)
        return;
    m_colour = rgb;
    text.Colour(rgb);
}

// Always emits the default-colour code and forgets the colour, so the next Set emits its code
// again.
void TagColour::Reset(EntryText& text) {
    text.DefaultColour();
    m_colour = kNoColour;
}

// "#" takes up to six hex digits with no shorthand expansion, so "#F00" gives 0x000F00. Names
// match as case-insensitive prefixes in table order, and the first match wins.
bool ReadColourValue(const char* p, std::uint32_t& rgb) {
    std::uint32_t v = 0;
    int n = 0;
    if (*p == '#') {
        if (Scan(p, "#%6lX%n", &v, &n) < 1)
            return false;
        rgb = v & 0xFFFFFF;
        return true;
    }
    for (const NamedColour& c : kColours) {
        if (StartsNoCase(p, c.name)) {
            rgb = c.rgb;
            return true;
        }
    }
    return false;
}

std::size_t ColourNameCount() {
    return sizeof(kColours) / sizeof(kColours[0]);
}

// Scans a tag's attributes up to '>' or the line end. Each "color" followed by "=", an optional
// quote and a readable colour changes the colour; an unreadable value leaves it unchanged. It
// returns the position just past '>', or the line end or zero where scanning stopped.
const char* FontTag(const char* p, TagColour& colour, EntryText& text) {
    while (*p && *p != '>' && *p != '\r' && *p != '\n') {
        if (StartsNoCase(p, "color")) {
            const char* q = SkipSpacesTabs(p + 5);
            if (*q == '=') {
                q = SkipSpacesTabs(q + 1);
                if (*q == '"')
                    ++q;
                std::uint32_t rgb;
                if (ReadColourValue(q, rgb))
                    colour.Set(rgb, text);
            }
            // Scanning resumes at the value itself, or right after "color" when no '=' followed.
            p = q;
            continue;
        }
        ++p;
    }
    return *p == '>' ? p + 1 : p;
}

// The 128-bit product cannot overflow before the division; the quotient goes through ClampTime. A
// zero divisor yields 0. Example: 1000, 3, 2 gives 1500.
std::int64_t SatMulDiv(std::int64_t a, std::int64_t b, std::int64_t c) {
    if (c == 0)
        return 0;
    return ClampTime(static_cast<__int128>(a) * b / c);
}

// Text with no visible character is discarded and the builder reset; otherwise it moves into the
// entry.
void EntrySink::Add(SubtitleEntry entry, EntryText& text) {
    if (!text.Visible()) {
        text.Reset();
        return;
    }
    entry.text = text.Take();
    m_set.entries.push_back(std::move(entry));
}

// The next entry's start is used when it is later. Otherwise the end is ten seconds after start,
// saturating to INT64_MAX. Example: start and next both at 5 s give 15 s.
std::int64_t EntrySink::EndFor(std::int64_t start, std::int64_t next) {
    if (next > start)
        return next;
    return start > INT64_MAX - 10 * kUnitsPerSecond ? INT64_MAX : start + 10 * kUnitsPerSecond;
}

}  // namespace morvent::subs
