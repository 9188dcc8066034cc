// SubRip: a counter line, "h:m:s,ms --> h:m:s,ms", text lines, a blank line.
#include "subtitles/parse_common.h"

namespace morvent::subs {

namespace {

std::int64_t Units(int h, int m, int s, int ms) {
    return ClampTime((Hms(h, m, s) * 1000 + ms) * 10000);
}

// One tag at p ("<" already seen). Returns the position after it, or p when
// the "<" is an ordinary character.
const char* Tag(const char* p, TagFontState& font, TagColour& colour, EntryText& text) {
    static constexpr struct {
        const char* tag;
        char kind;
        bool open;
    } kFontTags[] = {{"<b>", 'b', true},   {"</b>", 'b', false}, {"<i>", 'i', true},
                     {"</i>", 'i', false}, {"<u>", 'u', true},   {"</u>", 'u', false}};
    for (const auto& t : kFontTags) {
        if (StartsNoCase(p, t.tag)) {
            if (t.open) {
                font.Open(t.kind, text);
            } else {
                font.Close(t.kind, text);
            }
            return p + std::char_traits<char>::length(t.tag);
        }
    }
    if (StartsNoCase(p, "<font "))
        return FontTag(p + 6, colour, text);
    if (StartsNoCase(p, "</font>")) {
        colour.Reset(text);
        return p + 7;
    }
    return p;
}

// A run of CR/LF bytes [run, end) ends the text when it is longer than two
// bytes, is two equal bytes, or reaches the end of the data.
bool EndsText(const char* run, const char* end) {
    std::size_t len = end - run;
    return len > 2 || (len == 2 && run[0] == run[1]) || !*end;
}

constexpr const char* kTimeLine = "%d : %d : %d %*1[,.] %d --> %d : %d : %d %*1[,.] %d%n";

bool IsTimeLine(const char* q) {
    // Fail at once on other lines: the pattern's whitespace would otherwise
    // run through every following blank-looking line, again for each line.
    if (!IsDigit(*q) && *q != '-' && *q != '+')
        return false;
    int v[8], n = 0;
    return Scan(q, kTimeLine, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &n) == 8;
}

// True when the line at q begins the next subtitle: a time line, or a
// counter line followed by one. Files that leave out the blank line between
// subtitles would otherwise have every later subtitle swallowed as text.
bool StartsNextSubtitle(const char* q) {
    q = SkipSpacesTabs(q);
    if (IsTimeLine(q))
        return true;
    const char* d = q;
    while (IsDigit(*d)) ++d;
    if (d == q)
        return false;
    d = SkipSpacesTabs(d);
    if (*d != '\r' && *d != '\n')
        return false;
    return IsTimeLine(SkipSpacesTabs(SkipLineBreak(d)));
}

}  // namespace

void ParseSubRip(const char* p, EntrySink& sink) {
    EntryText text;
    while (*p) {
        while (IsSpace(*p)) ++p;
        if (!*p)
            break;
        int h1, m1, s1, ms1, h2, m2, s2, ms2, n = 0;
        if (Scan(p, kTimeLine, &h1, &m1, &s1, &ms1, &h2, &m2, &s2, &ms2, &n) < 8) {
            p = SkipToLineEnd(p);
            continue;
        }
        SubtitleEntry entry = sink.Set().NewEntry();
        entry.start = Units(h1, m1, s1, ms1);
        entry.end = Units(h2, m2, s2, ms2);
        p = SkipToLineEnd(p + n);
        // The break after the time line. When it is already a blank line the
        // subtitle is empty; reading on would swallow the next counter and
        // time line as text and lose that subtitle.
        const char* run = p;
        while (*p == '\r' || *p == '\n') ++p;
        if (EndsText(run, p))
            continue;

        TagFontState font;
        TagColour colour;
        while (*p) {
            if (*p == '\r' || *p == '\n') {
                const char* run = p;
                while (*p == '\r' || *p == '\n') ++p;
                if (EndsText(run, p) || StartsNextSubtitle(p))
                    break;
                text.Break();
                continue;
            }
            if (*p == '\\' && p[1] == 'n') {
                text.Break();
                p += 2;
                continue;
            }
            if (*p == '<') {
                const char* after = Tag(p, font, colour, text);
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
