// SSA (Sub Station Alpha): script info keys, a style table, and Dialogue
// lines whose fields follow the section's "Format:" list; text carries
// "{\...}" override codes and karaoke.
#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "subtitles/parse_common.h"

namespace morvent::subs {

namespace {

struct SsaStyle {
    std::string name;
    FontState font;
    std::uint32_t primary = kNoColour;
    std::uint32_t secondary = kNoColour;
    std::uint32_t back = kNoColour;
    std::uint8_t outline = 1;
    std::uint8_t shadow = 0;
    std::uint16_t alpha = 0;
    std::uint8_t alignment = 0;
    std::uint32_t marginLeft = 0, marginRight = 0, marginTop = 0, marginBottom = 0;
};

enum class Section { kOther, kStyles, kEvents };

// Field lists longer than this are cut: every Style and Dialogue line is
// split by the list, and real lists have at most 23 names.
constexpr std::size_t kMaxFields = 64;

// Produces lower-cased names, one per comma, with spaces trimmed at both ends. Because the loop
// runs while at <= size, a trailing comma or an empty list still yields one empty name: "A, b,"
// gives "a", "b", "". At most kMaxFields names are kept.
std::vector<std::string> SplitNames(std::string_view list) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at <= list.size() && out.size() < kMaxFields) {
        std::size_t comma = list.find(',', at);
        if (comma == std::string_view::npos)
            comma = list.size();
        std::string_view v = list.substr(at, comma - at);
        while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
        while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
        std::string name(v);
        for (char& c : name) c = Lower(c);
        out.push_back(std::move(name));
        // Past the last name, at becomes size + 1, which ends the loop.
        at = comma + 1;
    }
    return out;
}

// The values of a Style or Dialogue line, one per field name; a "text"
// field takes the rest of the line, commas included.
std::vector<std::string> SplitValues(std::string_view line, const std::vector<std::string>& names) {
    std::vector<std::string> out;
    std::size_t at = 0;
    // One value is produced per name, so callers may index the name list by the value index. Once
    // the line is used up, the remaining names get empty values; after a "text" field, at is past
    // the end, so every later field is empty. Example: names start, end, text and "0:00:01.00,
    // 0:00:02.00, a, b" give "0:00:01.00", "0:00:02.00", " a, b".
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (at > line.size()) {
            out.emplace_back();
            continue;
        }
        std::size_t end = names[i] == "text" ? line.size() : line.find(',', at);
        if (end == std::string_view::npos)
            end = line.size();
        std::string_view v = line.substr(at, end - at);
        // Text keeps its spaces, since they are part of what is shown.
        if (names[i] != "text") {
            while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
            while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
        }
        out.emplace_back(v);
        at = end + 1;
    }
    return out;
}

// Returns the leading integer of v; n starts at 0, which is the result when no number is read.
int Int(const std::string& v) {
    int n = 0;
    Scan(v.c_str(), "%d", &n);
    return n;
}

std::uint8_t Byte(int v) {
    // Clamping means an outline of -3 becomes 0 rather than wrapping to 253.
    return std::uint8_t(std::clamp(v, 0, 255));
}

// "&Hbbggrr" or a decimal "%i", blue-green-red, as 0x00RRGGBB.
bool Colour(const std::string& v, std::uint32_t& rgb) {
    // The hex form takes at most six digits after "&H" or "&h"; the decimal form keeps the low 24
    // bits, so "-1" becomes 0xFFFFFF before reordering. On false, rgb is left unchanged, so
    // callers keep the colour they already had.
    std::uint32_t x = 0;
    int i = 0;
    if (Scan(v.c_str(), "&%*1[Hh]%6X", &x) == 1) {
        rgb = BgrToRgb(x);
        return true;
    }
    if (Scan(v.c_str(), "%i", &i) == 1) {
        rgb = BgrToRgb(static_cast<std::uint32_t>(i) & 0xFFFFFF);
        return true;
    }
    return false;
}

// SSA alignment numbers (1-3 bottom, 5-7 top, 9-11 middle) to the entry's
// alignment byte.
std::uint8_t MapAlignment(int n) {
    // XOR with 1 when bit 1 is set swaps 2 and 3 in the low bits, then adding 4 moves the row
    // group up: 1, 2, 3 give 5, 7, 6; 5, 6, 7 give 9, 11, 10; 9, 10, 11 give 13, 15, 14. The low
    // two bits carry the horizontal part, which Dialogue copies to hAlignCopy.
    unsigned v = (unsigned(n) ^ ((n & 2) ? 1u : 0u)) + 4u;
    // Masking keeps four bits, so numbers outside the SSA ranges still give a value from 0 to 15.
    return std::uint8_t(v & 0x0F);
}

std::uint32_t Pixels(int v) {
    return std::uint32_t(std::clamp(v, 0, 0xFFFF));
}

// State carries from line to line: styles, field lists, timer and shift read from earlier lines
// apply to every later Dialogue line, so header lines only affect the dialogue that follows them.
class SsaParser {
public:
    // The default style takes the set's margins. The built-in field lists lack Effect and Shadow;
    // ScriptType or Format lines may replace them.
    explicit SsaParser(EntrySink& sink) : m_sink(sink) {
        SsaStyle d;
        d.name = "*Default";
        const SubtitleSet& set = sink.Set();
        d.marginLeft = set.marginLeft;
        d.marginRight = set.marginRight;
        d.marginTop = set.marginTop;
        d.marginBottom = set.marginBottom;
        m_styles.push_back(d);
        m_styleFields = SplitNames(
            "Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, TertiaryColour, BackColour, "
            "Bold, Italic, BorderStyle, Outline, Alignment, MarginL, MarginR, MarginV, AlphaLevel, "
            "Encoding");
        m_eventFields =
            SplitNames("Marked, Start, End, Style, Name, MarginL, MarginR, MarginV, Text");
    }

    // Skipping leading white space also skips the line break that SkipToLineEnd stops at, so blank
    // lines never reach Line().
    void Run(const char* p) {
        while (*p) {
            while (IsSpace(*p)) ++p;
            if (!*p)
                break;
            const char* end = SkipToLineEnd(p);
            Line(p, std::string_view(p, end - p));
            p = end;
        }
    }

private:
    // p and line start at the same place. The prefix tests read through p, while line bounds the
    // Format, Style and Dialogue fields to this one line.
    void Line(const char* p, std::string_view line) {
        if (*p == ';' || Starts(p, "!:") || StartsNoCase(p, "Comment:"))
            return;
        int v = 0, f = 0;
        if (*p == '[') {
            m_section = StartsNoCase(p, "[V4 Styles]") || StartsNoCase(p, "[V4+ Styles]")
                            ? Section::kStyles
                        : StartsNoCase(p, "[Events]") ? Section::kEvents
                                                      : Section::kOther;
        } else if (StartsNoCase(p, "PlayResX:")) {
            // 9 is the length of "PlayResX:"; zero or negative sizes are ignored.
            if (Scan(p + 9, " %d", &v) == 1 && v > 0)
                m_sink.Set().playResX = v;
        } else if (StartsNoCase(p, "PlayResY:")) {
            if (Scan(p + 9, " %d", &v) == 1 && v > 0)
                m_sink.Set().playResY = v;
        } else if (StartsNoCase(p, "Timer:")) {
            // "Timer: 50" reads v = 50 and gives 500,000, half the default 1,000,000, so Time()
            // doubles every stamp.
            int got = Scan(p + 6, " %d%*1[,.]%4d", &v, &f);
            std::int64_t timer = got >= 1 ? std::int64_t(v) * 10000 + (got == 2 ? f : 0) : 0;
            // A zero or negative speed would divide every time by zero.
            if (timer > 0)
                m_timer = timer;
        } else if (StartsNoCase(p, "Shift:")) {
            // Shift lines add up; summing in 128 bits and clamping keeps repeated large shifts
            // from overflowing.
            m_shift = ClampTime(__int128(m_shift) + ShiftValue(p + 6, 100'000, kUnitsPerSecond));
        } else if (StartsNoCase(p, "ScriptType:")) {
            // The first digit after the key picks the lists. "v4.00" has '4', so both lists gain a
            // field (Effect, Shadow); "v3" changes only the event list. A later Format line still
            // replaces either.
            const char* q = p + 11;
            while (*q && *q != '\r' && *q != '\n' && !IsDigit(*q)) ++q;
            if (*q > '2' && IsDigit(*q)) {
                m_eventFields = SplitNames(
                    "Marked, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text");
            }
            if (*q > '3' && IsDigit(*q)) {
                m_styleFields = SplitNames(
                    "Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, TertiaryColour, "
                    "BackColour, Bold, Italic, BorderStyle, Outline, Shadow, Alignment, MarginL, "
                    "MarginR, MarginV, AlphaLevel, Encoding");
            }
        } else if (StartsNoCase(p, "Format:")) {
            // "Format:" is 7 characters long; a Format line outside both sections is ignored.
            if (m_section == Section::kStyles)
                m_styleFields = SplitNames(line.substr(7));
            if (m_section == Section::kEvents)
                m_eventFields = SplitNames(line.substr(7));
        } else if (StartsNoCase(p, "Style:")) {
            Style(SplitValues(line.substr(6), m_styleFields));
        } else if (StartsNoCase(p, "Dialogue:")) {
            Dialogue(SplitValues(line.substr(9), m_eventFields));
        }
    }

    void Style(const std::vector<std::string>& values) {
        // Starting from the default style means any field the line lacks keeps the default value.
        // values and m_styleFields have the same length because SplitValues makes one value per
        // name.
        SsaStyle s = m_styles.front();
        bool box = false;
        for (std::size_t i = 0; i < values.size(); ++i) {
            const std::string& name = m_styleFields[i];
            const std::string& v = values[i];
            std::uint32_t rgb = 0, x = 0;
            if (name == "name") {
                s.name = v;
            } else if (name == "fontname") {
                s.font.SetFace(v);
            } else if (name == "fontsize") {
                s.font.size = Int(v);
            } else if (name == "primarycolour") {
                if (Colour(v, rgb))
                    s.primary = rgb;
            } else if (name == "secondarycolour") {
                if (Colour(v, rgb))
                    s.secondary = rgb;
            } else if (name == "backcolour") {
                if (Colour(v, rgb))
                    s.back = rgb;
            } else if (name == "bold") {
                s.font.bold = Int(v) != 0;
            } else if (name == "italic") {
                s.font.italic = Int(v) != 0;
            } else if (name == "borderstyle") {
                // The box flag is applied after the loop, so the final back colour gets it
                // whatever the field order.
                box = !v.empty() && v[0] == '3';
            } else if (name == "outline") {
                s.outline = Byte(Int(v));
            } else if (name == "shadow") {
                s.shadow = Byte(Int(v));
            } else if (name == "alignment") {
                s.alignment = MapAlignment(Int(v));
            } else if (name == "marginl") {
                s.marginLeft = Pixels(Int(v));
            } else if (name == "marginr") {
                s.marginRight = Pixels(Int(v));
            } else if (name == "marginv") {
                // One vertical margin sets both top and bottom.
                s.marginTop = s.marginBottom = Pixels(Int(v));
            } else if (name == "alphalevel") {
                // "&H8040" reads 0x8040, which Dialogue splits into start alpha 0x80 and end alpha
                // 0x40. Any other value is read as decimal and truncated to 16 bits.
                if (Scan(v.c_str(), "&%*1[Hh]%4X", &x) == 1) {
                    s.alpha = std::uint16_t(x);
                } else {
                    s.alpha = std::uint16_t(Int(v));
                }
            } else if (name == "encoding") {
                int cs = Int(v);
                // Encoding 0 is stored as 1; other values are truncated to a byte.
                s.font.charset = std::uint8_t(cs == 0 ? 1 : cs);
            }
        }
        if (box)
            s.back |= 0xFF000000u;
        // The first style of a name is the one Dialogue lines find.
        m_styleIndex.emplace(s.name, m_styles.size());
        m_styles.push_back(std::move(s));
    }

    // A time stamp: the shift applies, then the speed.
    std::int64_t Time(std::int64_t hundredths) const {
        // Example: 6,250 hundredths (1:02.50) with no shift and the default timer give 625,000,000
        // units; with "Timer: 50" they give 1,250,000,000. The 128-bit product cannot overflow
        // before ClampTime.
        return ClampTime((__int128(hundredths) * 100'000 + m_shift) * 1'000'000 / m_timer);
    }
    // A duration (karaoke): only the speed applies.
    std::int64_t Duration(std::int64_t hundredths) const {
        // Example: \k25 gives 2,500,000 units at the default speed.
        return ClampTime(__int128(hundredths) * 100'000 * 1'000'000 / m_timer);
    }

    bool ReadTime(const std::string& v, std::int64_t& out) const {
        int h = 0, m = 0, s = 0, cs = 0;
        // "0:01:02.50" reads h 0, m 1, s 2, cs 50; Hms gives 62 seconds, so 6,250 hundredths go to
        // Time(). At most two hundredths digits are read. Fewer than four numbers make Dialogue
        // drop the line.
        if (Scan(v.c_str(), " %d : %d : %d . %2d", &h, &m, &s, &cs) < 4)
            return false;
        out = Time(ClampTime(Hms(h, m, s) * 100 + cs));
        return true;
    }

    std::uint8_t Delay(unsigned d) const {
        // The delay is scaled by speed like the times: d = 10 gives 10 at the default timer and 20
        // with "Timer: 50". A result of 0 becomes 255 and larger ones are capped at 254, so 255
        // only ever stands for zero.
        std::int64_t v = std::int64_t(d) * 1'000'000 / m_timer;
        if (v == 0)
            return 255;
        return std::uint8_t(std::min<std::int64_t>(v, 254));
    }

    std::int32_t PlayResY() const {
        const SubtitleSet& set = m_sink.Set();
        if (set.playResY > 0)
            return set.playResY;
        // Falls back to 3/4 of the width, e.g. 640 gives 480, or to 360 when neither size is
        // known.
        return set.playResX > 0 ? std::int32_t(std::int64_t(set.playResX) * 3 / 4) : 360;
    }

    void Effect(const char* q, SubtitleEntry& e, bool& karaoke) const {
        // Tokens are separated by ';'. After a recognised token's numbers, or after any unknown
        // token, everything up to the next ';' is skipped. The values are written straight into e,
        // over what Dialogue took from the style.
        while (*q) {
            while (*q == ' ') ++q;
            int n = 0, a = 0, b = 0;
            unsigned d = 0;
            if (StartsNoCase(q, "Banner")) {
                q += 6;
                // %n is set only when the whole format matched, so n > 0 confirms that the pointer
                // may advance.
                if (Scan(q, " ; %u%n", &d, &n) >= 1 && n > 0) {
                    e.bannerDelay = Delay(d);
                    e.wrapStyle = 2;
                    q += n;
                }
            } else if (StartsNoCase(q, "Scroll Up")) {
                q += 9;
                if (Scan(q, " ; %i ; %i ; %4u%n", &a, &b, &d, &n) >= 3 && n > 0) {
                    // Ordered so that a is the smaller edge: "Scroll Up;400;80;10" with PlayResY
                    // 480 gives marginVertical 80 and marginLower 480 - 400 = 80.
                    if (a > b)
                        std::swap(a, b);
                    // A b of 0 leaves the lower margin as the style set it.
                    if (b != 0)
                        e.marginLower = Pixels(PlayResY() - b);
                    e.marginVertical = Pixels(a);
                    e.scrollDelay = Delay(d);
                    q += n;
                }
            } else if (StartsNoCase(q, "Karaoke")) {
                // This only turns on \k handling in Text(); without it, \k codes are skipped.
                karaoke = true;
                q += 7;
            } else if (StartsNoCase(q, "Pos")) {
                q += 3;
                if (Scan(q, " ; %i ; %i%n", &a, &b, &n) >= 2 && n > 0) {
                    e.posX = a;
                    e.posY = b;
                    q += n;
                }
            } else if (StartsNoCase(q, "Dst")) {
                q += 3;
                if (Scan(q, " ; %i ; %i%n", &a, &b, &n) >= 2 && n > 0) {
                    e.destX = a;
                    e.destY = b;
                    q += n;
                }
            }
            while (*q && *q != ';') ++q;
            if (*q == ';')
                ++q;
        }
    }

    void Dialogue(const std::vector<std::string>& values) {
        // Fields are found by name, so the column order follows the active Format list. The style
        // stays "*Default" when the Style field is missing or names no known style.
        const std::string* start = nullptr;
        const std::string* end = nullptr;
        const std::string* text = nullptr;
        const std::string* effect = nullptr;
        const SsaStyle* style = &m_styles.front();
        int marginL = 0, marginR = 0, marginV = 0;
        for (std::size_t i = 0; i < values.size(); ++i) {
            const std::string& name = m_eventFields[i];
            if (name == "start") {
                start = &values[i];
            } else if (name == "end") {
                end = &values[i];
            } else if (name == "text") {
                text = &values[i];
            } else if (name == "effect") {
                effect = &values[i];
            } else if (name == "style") {
                auto it = m_styleIndex.find(values[i]);
                if (it != m_styleIndex.end())
                    style = &m_styles[it->second];
            } else if (name == "marginl") {
                marginL = Int(values[i]);
            } else if (name == "marginr") {
                marginR = Int(values[i]);
            } else if (name == "marginv") {
                marginV = Int(values[i]);
            }
        }
        SubtitleEntry e = m_sink.Set().NewEntry();
        // The entry is dropped when start, end or text is missing or when a time doesn't parse.
        if (!start || !end || !text || !ReadTime(*start, e.start) || !ReadTime(*end, e.end))
            return;
        e.shadow = style->shadow;
        // A shadow with no outline still gets an outline of 1.
        e.outline = style->outline == 0 && style->shadow != 0 ? 1 : style->outline;
        e.alphaStart = std::uint8_t(style->alpha >> 8);
        e.alphaEnd = std::uint8_t(style->alpha & 0xFF);
        e.primaryColour = style->primary;
        e.backColour = style->back;
        e.baseFont = style->font;
        e.alignment = style->alignment;
        e.hAlignCopy = style->alignment & 3;
        // A margin of 0 on the Dialogue line means the style's margin is used.
        e.marginLeft = marginL ? Pixels(marginL) : style->marginLeft;
        e.marginRight = marginR ? Pixels(marginR) : style->marginRight;
        e.marginVertical = marginV ? Pixels(marginV) : style->marginTop;
        e.marginLower = marginV ? Pixels(marginV) : style->marginBottom;
        // The karaoke list holds the style's secondary colour first, then one duration for each \k
        // code that Overrides() appends.
        e.karaoke.push_back(style->secondary);
        bool karaoke = false;
        // Effect runs before Text so the karaoke flag is known when \k codes are met.
        if (effect)
            Effect(effect->c_str(), e, karaoke);
        Text(text->c_str(), e, karaoke);
        // m_text holds what Text() built for this line.
        m_sink.Add(std::move(e), m_text);
    }

    // One "{...}" block of override codes; p is after the "{".
    const char* Overrides(const char* p, SubtitleEntry& e, bool karaoke) {
        // m_font and m_colour persist across blocks until Text() resets them for the next line.
        // Changes are sent to m_text once, at the end of the block, and only when the state
        // differs from the block's start, so "{\b1\b0}" emits nothing.
        FontState before = m_font;
        std::uint32_t colourBefore = m_colour;
        while (*p && *p != '}') {
            if (*p != '\\') {
                ++p;
                continue;
            }
            ++p;
            int n = 0, used = 0;
            std::uint32_t bgr = 0;
            // \fn takes everything up to the next code, brace or line end as the face name, so it
            // is handled before the generic skip at the end of the loop.
            if (Starts(p, "fn")) {
                const char* q = p + 2;
                while (*q && *q != '\\' && *q != '}' && *q != '\r' && *q != '\n') ++q;
                m_font.SetFace(std::string_view(p + 2, q - p - 2));
                p = q;
                continue;
            }
            if (Starts(p, "fs") || Starts(p, "fe")) {
                // When the number doesn't parse, p stays put and the skip loop drops the code.
                if (Scan(p + 2, "%d%n", &n, &used) == 1) {
                    if (p[1] == 's') {
                        m_font.size = n;
                    } else {
                        m_font.charset = std::uint8_t(n);
                    }
                    p += 2 + used;
                }
            } else if (*p == 'a' || *p == 'b' || *p == 'i' || *p == 'u' || *p == 'q') {
                // Two-letter codes starting with these letters, such as "\be1", fail the number
                // read and are skipped.
                if (Scan(p + 1, "%d%n", &n, &used) == 1) {
                    switch (*p) {
                        case 'a':
                            e.alignment = MapAlignment(n);
                            e.hAlignCopy = e.alignment & 3;
                            break;
                        case 'b':
                            m_font.bold = n != 0;
                            break;
                        case 'i':
                            m_font.italic = n != 0;
                            break;
                        case 'u':
                            m_font.underline = n != 0;
                            break;
                        case 'q':
                            e.wrapStyle = Byte(n);
                            break;
                    }
                    p += 1 + used;
                }
            } else if (*p == 'c') {
                // \c&H0000FF& reads 0x0000FF in blue-green-red order; the closing '&' is optional.
                if (Scan(p + 1, "&%*1[Hh]%6X%n", &bgr, &used) == 1 && used > 0) {
                    m_colour = BgrToRgb(bgr);
                    p += 1 + used;
                    if (*p == '&')
                        ++p;
                }
            } else if (*p == 'r') {
                // \r returns to the default state, which the block end reports as BaseFont and
                // DefaultColour.
                m_font = FontState();
                m_colour = kNoColour;
                ++p;
            } else if (*p == 'k' || *p == 'K') {
                if (karaoke && Scan(p + 1, "%d%n", &n, &used) == 1) {
                    m_text.Karaoke(*p == 'K');
                    // The list is capped at kMaxEntryText values; further \k codes still mark the
                    // text.
                    if (e.karaoke.size() < kMaxEntryText)
                        e.karaoke.push_back(Duration(n));
                    p += 1 + used;
                }
            }
            while (*p && *p != '\\' && *p != '}') ++p;
        }
        if (m_colour != colourBefore) {
            if (m_colour == kNoColour) {
                m_text.DefaultColour();
            } else {
                m_text.Colour(m_colour);
            }
        }
        if (!(m_font == before)) {
            // Reaching the default state again is sent as a return to the base font rather than as
            // explicit values.
            if (m_font == FontState()) {
                m_text.BaseFont();
            } else {
                m_text.Font(m_font);
            }
        }
        // For an unclosed block, p is at the terminator, so the text ends there.
        return *p == '}' ? p + 1 : p;
    }

    void Text(const char* p, SubtitleEntry& e, bool karaoke) {
        // \n and \N break the line, \h is a space, and \{ is a literal brace. Any other backslash
        // is kept and only it is consumed, so "\x" shows as "\x".
        m_font = FontState();
        m_colour = kNoColour;
        m_text.Reset();
        while (*p) {
            if (*p == '\\') {
                char k = p[1];
                if (k == 'n' || k == 'N') {
                    m_text.Break();
                } else if (k == 'h') {
                    m_text.Char(' ');
                } else if (k == '{') {
                    m_text.Char('{');
                } else {
                    m_text.Char('\\');
                    ++p;
                    continue;
                }
                p += 2;
                continue;
            }
            // Braces open override blocks and never reach the text.
            if (*p == '{') {
                p = Overrides(p + 1, e, karaoke);
                continue;
            }
            m_text.Char(*p++);
        }
    }

    EntrySink& m_sink;
    Section m_section = Section::kOther;
    std::vector<SsaStyle> m_styles;                             // [0] is "*Default"
    std::unordered_map<std::string, std::size_t> m_styleIndex;  // name -> first style
    std::vector<std::string> m_styleFields;
    std::vector<std::string> m_eventFields;
    std::int64_t m_timer = 1'000'000;  // percent x 10,000
    // Sum of every Shift line, in units, added in Time() before the speed scaling.
    std::int64_t m_shift = 0;
    EntryText m_text;
    // Font and colour state inside one Dialogue text, reset by Text().
    FontState m_font;
    std::uint32_t m_colour = kNoColour;
};

}  // namespace

void ParseSsa(const char* text, EntrySink& sink) {
    // One parser per call, so styles and settings never carry over between files.
    SsaParser parser(sink);
    parser.Run(text);
}

}  // namespace morvent::subs
