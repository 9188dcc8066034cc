// SAMI and RealText: one tag-driven pass. Both give only start times (a
// "sync" or "time" tag); an entry ends at the next stamp.
#include <cmath>

#include "subtitles/parse_common.h"

namespace morvent::subs {

namespace {

// kBeforeBody and kStopped collect no text; kCollecting follows a sync tag; in kHead sync tags are
// ignored until the matching "</head>".
enum class State { kBeforeBody, kCollecting, kHead, kStopped };

// The time attribute of a sync tag in milliseconds. `p` is after the tag
// name; the attributes end at ">".
bool SyncTime(const char* p, bool realText, std::int64_t& ms) {
    const char* name = realText ? "begin" : "start";
    // The attribute is searched for anywhere before ">", in any case; the first match decides, and
    // a value that fails to parse gives false.
    for (; *p && *p != '>'; ++p) {
        if (!StartsNoCase(p, name))
            continue;
        // Both attribute names are five letters long, which the jump of 5 depends on.
        const char* q = p + 5;
        if (!realText) {
            int v = 0;
            if (Scan(q, " = %d", &v) < 1)
                return false;
            ms = v;
            return true;
        }
        q = SkipSpacesTabs(q);
        if (*q != '=')
            return false;
        q = SkipSpacesTabs(q + 1);
        if (*q != '"')
            return false;
        ++q;
        // Clock values: seconds, or up to three more fields before them
        // (minutes, hours, days), each separated by ":".
        double fields[4] = {};
        int count = 0;
        // Example: "1:02.5" reads fields 1 and 2.5, count 2, so total = 2.5 * 1000 + 1 * 60000 =
        // 62500 ms.
        while (count < 4) {
            int n = 0;
            double v = 0;
            if (Scan(q, "%lf%n", &v, &n) < 1)
                break;
            fields[count++] = v;
            q += n;
            if (*q != ':')
                break;
            ++q;
        }
        if (count == 0)
            return false;
        static constexpr double kWeights[] = {1000, 60000, 3600000, 86400000};
        double total = 0;
        for (int i = 0; i < count; ++i) total += fields[count - 1 - i] * kWeights[i];
        total = std::trunc(total);
        // Beyond 9e14 ms the later multiplication by 10000 would leave the int64 range; the
        // negated test also rejects NaN.
        if (!(std::fabs(total) < 9e14))
            return false;
        ms = static_cast<std::int64_t>(total);
        return true;
    }
    return false;
}

const char* SkipPast(const char* p, char c) {
    while (*p && *p != c) ++p;
    return *p ? p + 1 : p;
}

}  // namespace

void ParseSami(const char* p, EntrySink& sink, bool realText) {
    const char* syncTag = realText ? "time" : "sync";
    State state = State::kBeforeBody;
    int headDepth = 0;
    bool haveStamp = false;
    std::int64_t stamp = 0;
    EntryText text;
    TagFontState font;
    TagColour colour;

    // Drops one trailing space, and for RealText one trailing line break, then adds the entry; it
    // ends at the next stamp, or 10 seconds after its start when that is not later.
    auto flush = [&](std::int64_t next) {
        if (text.Last() == ' ')
            text.PopBack();
        if (realText && text.Last() == char(kCodeLineBreak))
            text.PopBack();
        SubtitleEntry e = sink.Set().NewEntry();
        e.start = stamp;
        e.end = EntrySink::EndFor(stamp, next);
        sink.Add(std::move(e), text);
    };

    while (*p) {
        char c = *p;
        if (c == ' ' || c == '\r' || c == '\n') {
            while (*p == ' ' || *p == '\r' || *p == '\n') ++p;
            if (state == State::kCollecting && !text.empty() && text.Last() != ' ')
                text.Char(' ');
            continue;
        }
        if (c == '&' && state == State::kCollecting) {
            static constexpr struct {
                const char* name;
                char out;
            } kEntities[] = {{"lt;", '<'},    {"gt;", '>'},     {"amp;", '&'},
                             {"nbsp;", ' '},  {"quot;", '"'},   {"ldquo;", '"'},
                             {"rdquo;", '"'}, {"lsquo;", '\''}, {"rsquo;", '\''}};
            ++p;
            // An unknown entity keeps the "&" and reading goes on from the byte after it; entity
            // names are matched in exact case.
            char out = '&';
            for (const auto& e : kEntities) {
                if (Starts(p, e.name)) {
                    out = e.out;
                    p += std::char_traits<char>::length(e.name);
                    break;
                }
            }
            text.Char(out);
            continue;
        }
        if (c != '<') {
            if (state == State::kCollecting)
                text.Char(c);
            ++p;
            continue;
        }
        // Comments are skipped in every state, so tags inside them have no effect.
        if (Starts(p, "<!--")) {
            const char* q = p + 4;
            while (*q && !Starts(q, "-->")) ++q;
            p = *q ? q + 3 : q;
            continue;
        }
        // The tag name: a leading "/" belongs to it; at most 10 characters.
        const char* name = p + 1;
        const char* q = name;
        if (*q == '/')
            ++q;
        while (*q && *q != ' ' && *q != '\r' && *q != '\n' && *q != '/' && *q != '<' && *q != '>')
            ++q;
        // Names are compared whole; one longer than 10 characters is unknown.
        auto is = [&](std::string_view want) {
            // The length must match too, so "<bold>" is not taken as "<b>", while "<br/>" matches
            // "br" because the name stops at "/".
            return q - name == static_cast<std::ptrdiff_t>(want.size()) && StartsNoCase(name, want);
        };
        std::int64_t ms = 0;
        if (is(syncTag) && state != State::kHead && SyncTime(q, realText, ms)) {
            std::int64_t next = ms * 10000;
            // A new stamp closes the previous entry, which ends at this stamp.
            if (haveStamp)
                flush(next);
            text.Reset();
            stamp = next;
            haveStamp = true;
            state = State::kCollecting;
        } else if (is("br")) {
            if (state == State::kCollecting)
                text.Break();
        } else if (is("b") || is("i") || is("u")) {
            if (state == State::kCollecting)
                font.Open(Lower(*name), text);
        } else if (is("/b") || is("/i") || is("/u")) {
            if (state == State::kCollecting)
                font.Close(Lower(name[1]), text);
        } else if (is("font")) {
            if (state == State::kCollecting) {
                // FontTag already consumes up to ">", so the SkipPast below is bypassed.
                p = FontTag(q, colour, text);
                continue;
            }
        } else if (is("head")) {
            ++headDepth;
            state = State::kHead;
        } else if (is("/head")) {
            // Nested head tags are counted; a stray "</head>" at depth 0 is ignored.
            if (headDepth > 0 && --headDepth == 0)
                state = State::kBeforeBody;
        } else if (is("body")) {
            state = State::kBeforeBody;
        } else if (is("/body")) {
            state = State::kStopped;
        }
        p = SkipPast(q, '>');
    }
    // The last entry has no following stamp; passing its own start gives it 10 seconds.
    if (haveStamp)
        flush(stamp);
}

}  // namespace morvent::subs
