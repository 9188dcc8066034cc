// SubViewer (a "[KEY]value" header, then time lines each followed by one
// text line), its "[BEGIN]" variant, and DKS; the last two are sequences of
// "[h:m:s]" stamps with the text between them.
#include <algorithm>

#include "subtitles/parse_common.h"

namespace morvent::subs {

namespace {

// h:m:s plus hundredths of a second plus the delay, in units.
std::int64_t Units(int h, int m, int s, int cs, std::int64_t delay) {
    // Example: 0:01:02 with 50 hundredths is 62 seconds of units plus 50 × 100,000; the delay is
    // added as is.
    return ClampTime(Hms(h, m, s) * kUnitsPerSecond + __int128(cs) * 100'000 + delay);
}

}  // namespace

void ParseStamps(const char* p, EntrySink& sink, std::int64_t delay, bool subViewer,
                 const SubtitleEntry& proto) {
    // Each "[h:m:s]" stamp closes the previous entry, whose end comes from EndFor with the new
    // stamp, and the text between stamps forms the entry. Each run of line breaks becomes one
    // space, and '|' breaks the line. The last entry is given its own start as the next stamp.
    EntryText text;
    bool have = false;
    std::int64_t stamp = 0;
    auto flush = [&](std::int64_t next) {
        while (text.Last() == ' ') text.PopBack();
        SubtitleEntry e = proto;
        e.start = stamp;
        e.end = EntrySink::EndFor(stamp, next);
        sink.Add(std::move(e), text);
    };
    while (*p) {
        if (*p == '[') {
            // In "[BEGIN]" mode, "[END]" stops parsing; DKS has no such marker.
            if (subViewer && Starts(p, "[END]"))
                break;
            int h = 0, m = 0, s = 0, n = 0;
            // A bracket that isn't a stamp falls through and is kept as text.
            if (Scan(p, "[ %d : %d : %d ]%n", &h, &m, &s, &n) == 3 && n > 0) {
                std::int64_t t = Units(h, m, s, 0, delay);
                if (have)
                    flush(t);
                text.Reset();
                stamp = t;
                have = true;
                p += n;
                // The line break after a SubViewer stamp is skipped so the text doesn't start with
                // a space.
                if (subViewer)
                    p = SkipLineBreak(p);
                continue;
            }
        }
        if (*p == '\r' || *p == '\n') {
            while (*p == '\r' || *p == '\n') ++p;
            text.Char(' ');
            continue;
        }
        if (*p == '|') {
            text.Break();
            ++p;
            continue;
        }
        text.Char(*p++);
    }
    if (have)
        flush(stamp);
}

void ParseDks(const char* p, EntrySink& sink) {
    ParseStamps(p, sink, 0, false, sink.Set().NewEntry());
}

void ParseSubViewer(const char* p, EntrySink& sink) {
    static constexpr const char* kTimeLine =
        "%d : %d : %d %*1[,.] %2d ,  %d : %d : %d %*1[,.] %2d%n";
    // Header keys fill proto, the base copied into every entry.
    SubtitleEntry proto = sink.Set().NewEntry();
    std::int64_t delay = 0;
    // The header: keys are looked for at every "[", a time line at every
    // digit; the first time line ends it.
    while (*p) {
        if (*p == '[') {
            int v = 0, n = 0;
            unsigned u = 0;
            std::uint32_t colour = 0;
            if (Starts(p, "[DELAY]")) {
                p += 7;
                if (Scan(p, " %i%n", &v, &n) >= 1) {
                    // The delay is in hundredths: "[DELAY] 150" shifts every time by 15,000,000
                    // units.
                    delay = std::int64_t(v) * 100'000;
                    p += n;
                }
            } else if (Starts(p, "[COLF]")) {
                p += 6;
                if (Scan(p, " &%*1[Hh]%6X%n", &colour, &n) >= 1) {
                    proto.primaryColour = colour;
                    p += n;
                }
            } else if (Starts(p, "[STYLE]")) {
                p += 7;
                if (Starts(p, "bd"))
                    proto.baseFont.bold = 1;
            } else if (Starts(p, "[SIZE]")) {
                p += 6;
                if (Scan(p, " %u%n", &u, &n) >= 1) {
                    // Sizes above the int32 range are capped.
                    proto.baseFont.size = static_cast<std::int32_t>(std::min(u, 0x7FFFFFFFu));
                    p += n;
                }
            } else if (Starts(p, "[FONT]")) {
                p += 6;
                const char* end = SkipToLineEnd(p);
                proto.baseFont.SetFace(std::string_view(p, end - p));
                p = end;
            } else if (Starts(p, "[BEGIN]")) {
                ParseStamps(p + 7, sink, delay, true, proto);
                return;
            } else {
                ++p;
            }
            continue;
        }
        if (IsDigit(*p)) {
            int t[8], n = 0;
            if (Scan(p, kTimeLine, &t[0], &t[1], &t[2], &t[3], &t[4], &t[5], &t[6], &t[7], &n) ==
                8) {
                // p stays at the time line, so the body loop reads it again.
                break;
            }
            // Not a time line: skip the whole number, or a long run of
            // digits would be read again from each of its positions.
            while (IsDigit(*p)) ++p;
            continue;
        }
        ++p;
    }
    EntryText text;
    // The body repeats a time line, then one text line in which "[br]", in any case, breaks the
    // line; lines that aren't time lines are skipped.
    while (*p) {
        while (IsSpace(*p)) ++p;
        int t[8], n = 0;
        if (Scan(p, kTimeLine, &t[0], &t[1], &t[2], &t[3], &t[4], &t[5], &t[6], &t[7], &n) < 8) {
            p = SkipToLineEnd(p);
            continue;
        }
        SubtitleEntry entry = proto;
        entry.start = Units(t[0], t[1], t[2], t[3], delay);
        entry.end = Units(t[4], t[5], t[6], t[7], delay);
        // The rest of the time line and its break are skipped, so p lands on the text line.
        p = SkipLineBreak(SkipToLineEnd(p + n));
        while (*p && *p != '\r' && *p != '\n') {
            if (*p == '[' && (p[1] == 'b' || p[1] == 'B') && (p[2] == 'r' || p[2] == 'R') &&
                p[3] == ']') {
                text.Break();
                p += 4;
                continue;
            }
            text.Char(*p++);
        }
        sink.Add(std::move(entry), text);
    }
}

}  // namespace morvent::subs
