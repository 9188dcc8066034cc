#pragma once
// Pieces shared by the subtitle parsers. Text parsers work on a buffer in
// which every byte below 0x20 other than CR and LF has become a space, so the
// only NUL is the terminator: scanning with plain pointers cannot run past it.
//
// Threads: plain functions, called by whichever thread loads a file.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "subtitles/subtitles.h"

namespace morvent::subs {

// A small scanf over a NUL-terminated buffer (glibc's sscanf measures the
// whole remaining buffer with strlen on every call, which makes a parser that
// calls it per line quadratic). Supported: whitespace (any run, also none),
// literal bytes, %d %u %i %X %lX %lf with an optional width, %*N[set], %n.
// Returns the number of assigned conversions (0 when the first fails).
// Arguments: %d %i -> int*, %u -> unsigned*, %X -> std::uint32_t*,
// %lf -> double*, %n -> int*.
int Scan(const char* s, const char* format, ...);

inline bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}
inline bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
inline char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c + 32) : c;
}
// True when p begins with lit, compared without regard to ASCII case.
bool StartsNoCase(const char* p, std::string_view lit);
inline bool Starts(const char* p, std::string_view lit) {
    for (char c : lit) {
        if (*p++ != c)
            return false;
    }
    return true;
}
const char* SkipToLineEnd(const char* p);  // to the CR, LF or NUL
const char* SkipLineBreak(const char* p);  // one CR LF, LF CR, CR or LF
const char* SkipSpacesTabs(const char* p);

// The text of one entry as it is being built: printable bytes and control
// codes, cut at kMaxEntryText without ever splitting a code.
class EntryText {
public:
    void Char(char c);
    void Break();
    void BaseFont();
    void Font(const FontState& f);
    void DefaultColour();
    void Colour(std::uint32_t rgb);
    void Karaoke(bool sweep);

    // True when some byte other than space and line break was written.
    bool Visible() const { return m_visible; }
    bool empty() const { return m_s.empty(); }
    char Last() const { return m_s.empty() ? '\0' : m_s.back(); }
    void PopBack() { m_s.pop_back(); }
    std::string Take();
    void Reset();

private:
    bool Fits(std::size_t n) const { return m_s.size() + n <= kMaxEntryText; }
    std::string m_s;
    bool m_visible = false;
};

// Font counters of the tag formats: a code is written only when a counter
// moves between 0 and 1.
class TagFontState {
public:
    // kind: 'b', 'i' or 'u'.
    void Open(char kind, EntryText& text);
    void Close(char kind, EntryText& text);

private:
    void Emit(EntryText& text) const;
    int m_count[3] = {0, 0, 0};
};

// Colour of the tag formats, written only when it changes.
class TagColour {
public:
    void Set(std::uint32_t rgb, EntryText& text);
    void Reset(EntryText& text);  // "</font>": 0x03 and no current colour

private:
    std::uint32_t m_colour = kNoColour;
};

// Reads a colour value of a "color" attribute: "#RRGGBB" or a colour name
// (first table name that begins the value, any case). False when neither.
bool ReadColourValue(const char* p, std::uint32_t& rgb);
std::size_t ColourNameCount();

// Handles `<font ...>` attributes up to ">" (or the end of the line): a
// "color" attribute sets the colour. Returns the position after ">".
const char* FontTag(const char* p, TagColour& colour, EntryText& text);

// Blue-green-red as written by SSA, MicroDVD and SubViewer to 0x00RRGGBB.
inline std::uint32_t BgrToRgb(std::uint32_t v) {
    return ((v & 0xFF) << 16) | (v & 0xFF00) | ((v >> 16) & 0xFF);
}

// Times read from files are kept within +-2^60 units (36,000 years), so
// that adding a shift or a delay to one can never overflow.
constexpr std::int64_t kTimeLimit = std::int64_t(1) << 60;
inline std::int64_t ClampTime(__int128 v) {
    return v > kTimeLimit    ? kTimeLimit
           : v < -kTimeLimit ? -kTimeLimit
                             : static_cast<std::int64_t>(v);
}
// Hours, minutes and seconds as seconds, without overflow.
inline __int128 Hms(std::int64_t h, std::int64_t m, std::int64_t s) {
    return (static_cast<__int128>(h) * 60 + m) * 60 + s;
}
// a * b / c for times, clamped (0 when c is 0).
std::int64_t SatMulDiv(std::int64_t a, std::int64_t b, std::int64_t c);

// Collects entries in file order; Finish sorts them stably by start.
class EntrySink {
public:
    explicit EntrySink(SubtitleSet& set) : m_set(set) {}
    SubtitleSet& Set() { return m_set; }
    // Adds `entry` with `text` when the text is visible.
    void Add(SubtitleEntry entry, EntryText& text);
    // For formats that give only start times: the entry ends at `next`, or
    // 10 seconds after its start when `next` is not later.
    static std::int64_t EndFor(std::int64_t start, std::int64_t next);

private:
    SubtitleSet& m_set;
};

// The parsers. `text` is NUL-terminated with control bytes replaced.
void ParseSubRip(const char* text, EntrySink& sink);
void ParseSami(const char* text, EntrySink& sink, bool realText);
void ParseMicroDvd(const char* text, EntrySink& sink, std::int64_t rate, std::int64_t scale,
                   bool mpl2);
void ParseSubViewer(const char* text, EntrySink& sink);
void ParseDks(const char* text, EntrySink& sink);
void ParseJacoSub(const char* text, EntrySink& sink);
void ParseSsa(const char* text, EntrySink& sink);
// `data` is the raw file (binary).
void ParseVobSub(const std::uint8_t* data, std::size_t size, EntrySink& sink);

// A time shift written "h:m:s.f", "m:s.f", "s.f" or a bare number, where f
// counts `fraction` units and a bare number `bareUnit` units; "-" negates.
std::int64_t ShiftValue(const char* p, std::int64_t fraction, std::int64_t bareUnit);

// Shared by DKS and the SubViewer stamp variant.
void ParseStamps(const char* text, EntrySink& sink, std::int64_t delay, bool subViewer,
                 const SubtitleEntry& proto);

}  // namespace morvent::subs
