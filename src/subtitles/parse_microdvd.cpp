// MicroDVD ("{start}{end}text", frame numbers) and MPL2 ("[start][end]text",
// tenths of a second): one subtitle per line, "|" between its lines.
#include <algorithm>
#include <cstring>

#include "subtitles/parse_common.h"

namespace morvent::subs {

namespace {

// Font and colour of the entry as a whole and of the current line.
struct LineStyle {
    FontState entryFont;
    FontState lineFont;
    std::uint32_t entryColour = kNoColour;
    std::uint32_t lineColour = kNoColour;
    EntryText* text;

    explicit LineStyle(EntryText& t) : text(&t) {
        entryFont.bold = entryFont.italic = entryFont.underline = 0;
        lineFont = entryFont;
    }
    void SetColour(std::uint32_t rgb) {
        if (rgb == lineColour)
            return;
        lineColour = rgb;
        if (rgb == kNoColour) {
            text->DefaultColour();
        } else {
            text->Colour(rgb);
        }
    }
    void SetLineFont(const FontState& f) {
        if (f == lineFont)
            return;
        lineFont = f;
        text->Font(f);
    }
    // After a line break the line-local changes end.
    void NewLine() {
        SetLineFont(entryFont);
        SetColour(entryColour);
    }
};

std::uint8_t* Attribute(FontState& f, char kind) {
    return kind == 'b' ? &f.bold : kind == 'i' ? &f.italic : &f.underline;
}

// A "{X:...}" code at p; returns the position after it, or p when it is
// not one (then the "{" is an ordinary character).
const char* Code(const char* p, LineStyle& st) {
    char k = p[1];
    if (k == 0 || p[2] != ':')
        return p;
    bool entryWide = k >= 'A' && k <= 'Z';
    char kind = entryWide ? char(k + 32) : k;
    if (kind == 'c') {
        std::uint32_t bgr = 0;
        int n = 0;
        const char* fmt = entryWide ? "{C: $ %6lX}%n" : "{c: $ %6lX}%n";
        if (Scan(p, fmt, &bgr, &n) < 1 || n == 0)
            return p;
        std::uint32_t rgb = BgrToRgb(bgr);
        if (entryWide)
            st.entryColour = rgb;
        st.SetColour(rgb);
        return p + n;
    }
    if (kind == 'y') {
        char a = p[3];
        if ((a != 'b' && a != 'i' && a != 'u') || p[4] != '}')
            return p;
        if (entryWide)
            *Attribute(st.entryFont, a) = 1;
        FontState f = st.lineFont;
        *Attribute(f, a) = 1;
        st.SetLineFont(f);
        return p + 5;
    }
    if (kind == 's') {
        int size = 0, n = 0;
        if (Scan(p + 3, "%d}%n", &size, &n) < 1 || n == 0)
            return p;
        if (size != 0) {
            if (entryWide)
                st.entryFont.size = size;
            FontState f = st.lineFont;
            f.size = size;
            st.SetLineFont(f);
        }
        return p + 3 + n;
    }
    if (kind == 'f') {
        const char* name = p + 3;
        const char* q = name;
        while (*q && *q != '}' && *q != '\r' && *q != '\n' && q - name < 32) ++q;
        if (*q != '}' || q - name > 31)
            return p;
        std::string_view face(name, q - name);
        if (entryWide)
            st.entryFont.SetFace(face);
        FontState f = st.lineFont;
        f.SetFace(face);
        st.SetLineFont(f);
        return q + 1;
    }
    return p;
}

}  // namespace

void ParseMicroDvd(const char* p, EntrySink& sink, std::int64_t rate, std::int64_t scale,
                   bool mpl2) {
    // A stream without a usable frame rate would divide by zero; such files
    // are nearly always made for 25 frames per second.
    if (rate <= 0 || scale <= 0) {
        rate = 25;
        scale = 1;
    }
    // Stream rates are 32-bit; larger values only come from bad headers.
    rate = std::min<std::int64_t>(rate, 0xFFFFFFFF);
    scale = std::min<std::int64_t>(scale, 0xFFFFFFFF);
    const char open = mpl2 ? '[' : '{';
    const char* pattern = mpl2 ? "[%d] [%d]%n" : "{%d} {%d}%n";
    EntryText text;
    while (*p) {
        if (*p != open) {
            ++p;
            continue;
        }
        int a = 0, b = 0, n = 0;
        if (Scan(p, pattern, &a, &b, &n) < 2 || n == 0) {
            ++p;
            continue;
        }
        p += n;
        SubtitleEntry entry = sink.Set().NewEntry();
        if (mpl2) {
            entry.start = std::int64_t(a) * 1'000'000;
            entry.end = std::int64_t(b) * 1'000'000;
        } else {
            entry.start = SatMulDiv(a, scale * kUnitsPerSecond, rate);
            entry.end = SatMulDiv(b, scale * kUnitsPerSecond, rate);
        }
        p = SkipSpacesTabs(p);
        LineStyle st(text);
        bool lineStart = true;
        while (*p && *p != '\r' && *p != '\n') {
            if (lineStart && mpl2) {
                const char* q = SkipSpacesTabs(p);
                if (*q == '/') {
                    FontState f = st.lineFont;
                    f.italic = 1;
                    st.SetLineFont(f);
                    p = q + 1;
                }
            }
            lineStart = false;
            if (*p == '\r' || *p == '\n' || !*p)
                break;
            if (*p == '|') {
                text.Break();
                st.NewLine();
                lineStart = true;
                ++p;
                continue;
            }
            if (*p == '{') {
                const char* after = Code(p, st);
                if (after != p) {
                    p = after;
                    continue;
                }
            }
            text.Char(*p++);
        }
        sink.Add(std::move(entry), text);
    }
}

}  // namespace morvent::subs
