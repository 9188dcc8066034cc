#pragma once
// The subtitle model: every file format is turned into one list of timed
// entries whose text carries a few in-band control codes (fonts, colours,
// karaoke, line breaks). The renderer draws from these entries alone and
// knows nothing of the formats.
//
// Threads: the user-interface thread loads and clears; the playback thread
// looks entries up and draws them. Every public method of SubtitleManager
// takes the manager's lock; the renderer holds it (Mutex()) around a whole
// frame, and may call FindActive while holding it (the lock is recursive).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/time_units.h"

namespace morvent {

// Media times are 100-nanosecond units.

// Position fields that were never set.
constexpr std::int32_t kPosNotSet = static_cast<std::int32_t>(0x80000000u);
// A colour field that is not set: the viewer's colour is used.
constexpr std::uint32_t kNoColour = 0xFEFFFFFFu;
// Font fields that keep the viewer's setting.
constexpr std::uint8_t kKeepStyle = 0xFF;
constexpr std::uint8_t kKeepCharset = 0xFE;

// Control codes inside an entry's encoded text.
enum SubtitleCode : std::uint8_t {
    kCodeBaseFont = 0x01,       // back to the entry's base font
    kCodeFont = 0x02,           // + b, i, u, charset (u8), size (i32 LE), face, NUL
    kCodeDefaultColour = 0x03,  // back to the entry's / viewer's colour
    kCodeColour = 0x04,         // + u32 LE 0x00RRGGBB
    kCodeKaraoke = 0x05,        // syllable boundary written "\k"
    kCodeKaraokeSweep = 0x06,   // syllable boundary written "\K"
    kCodeLineBreak = 0x0A,
};

// The style an entry starts in, and the payload of a kCodeFont code.
struct FontState {
    std::uint8_t bold = kKeepStyle;
    std::uint8_t italic = kKeepStyle;
    std::uint8_t underline = kKeepStyle;
    std::uint8_t charset = kKeepCharset;
    std::int32_t size = 0;  // font height; 0 keeps
    char face[32] = {};     // NUL-terminated; empty keeps

    void SetFace(std::string_view name);  // cut to 31 bytes
    friend bool operator==(const FontState& a, const FontState& b);
};
static_assert(sizeof(FontState) == 40);

// Alignment byte: horizontal in bits 0-1, vertical in bits 2-3.
enum SubtitleAlign : std::uint8_t {
    kAlignLeft = 1,
    kAlignRight = 2,
    kAlignCentre = 3,
    kAlignBottom = 1 << 2,
    kAlignTop = 2 << 2,
    kAlignMiddle = 3 << 2,
};

// Margins: below 65536 a distance in reference pixels, from 65536 up a
// percentage of the video's width or height in 16.16 fixed point.
constexpr std::uint32_t MarginPercent(std::uint32_t percent) {
    return percent << 16;
}

struct SubtitleEntry {
    std::int64_t start = 0;
    std::int64_t end = 0;  // exclusive
    std::int32_t posX = kPosNotSet;
    std::int32_t posY = kPosNotSet;
    // Movement target, or the top-left corner of a bitmap entry.
    std::int32_t destX = kPosNotSet;
    std::int32_t destY = kPosNotSet;
    std::uint8_t outline = 1;
    std::uint8_t shadow = 0;
    std::uint8_t alignment = 0;
    std::uint8_t hAlignCopy = 0;
    std::uint8_t wrapStyle = 0;   // 2 = no automatic wrapping
    std::uint8_t alphaStart = 0;  // 0 opaque ... 255 invisible
    std::uint8_t alphaEnd = 0;
    std::uint8_t kind = 0;  // 0 text; bitmap entries: sub-stream id (0x20-0x3F) + 0x60
    std::uint8_t bannerDelay = 0;
    std::uint8_t scrollDelay = 0;
    FontState baseFont;
    std::uint32_t primaryColour = kNoColour;
    // A top byte of 0xFF asks for an opaque box behind the text.
    std::uint32_t backColour = kNoColour;
    std::uint32_t marginLeft = 0;
    std::uint32_t marginRight = 0;
    std::uint32_t marginVertical = 0;
    std::uint32_t marginLower = 0;
    // The encoded text (printable bytes and control codes). Its stored
    // length counts one more byte for the terminating NUL that c_str() adds.
    // Bitmap entries hold: u16 row width (720, or more for a wider display
    // area), u16 line count, then each line in the DVD run-length code
    // starting on a byte boundary and ending with a run-to-end-of-line code.
    // Lines cover columns from 0 of the reference space; destX/destY give
    // the top-left corner of the drawn part.
    std::string text;
    // SSA only: [0] is the style's secondary colour, then one duration per
    // karaoke syllable. Empty for other formats.
    std::vector<std::int64_t> karaoke;
    // The renderer's prepared bitmap for this entry; cleared when it drops it.
    void* renderLink = nullptr;

    bool IsBitmap() const { return (kind & 0x80) != 0; }
};

struct SubtitleSet {
    static constexpr std::size_t kNoCursor = static_cast<std::size_t>(-1);

    // Sorted by start; equal starts keep file order. entries[0] is the first.
    std::vector<SubtitleEntry> entries;
    std::size_t cursor = kNoCursor;  // entry found by the last lookup
    std::int32_t playResX = 0;
    std::int32_t playResY = 0;
    // Defaults copied into every new entry (1 %, 1 %, 4 %, 4 %).
    std::uint32_t marginLeft = 0x10000;
    std::uint32_t marginRight = 0x10000;
    std::uint32_t marginTop = 0x40000;
    std::uint32_t marginBottom = 0x40000;
    // The code page the file's text looks written in (an iconv name), for
    // entries whose font leaves the character set to the file; empty for
    // UTF-8 and bitmap files.
    std::string codePage;

    // A fresh text entry carrying this set's default margins.
    SubtitleEntry NewEntry() const;
    // The lookup of FindActive on this set (moves the cursor).
    const SubtitleEntry* FindActive(std::int64_t t);
    // Index of the entry FindActive last returned, or kNoCursor.
    std::size_t FindActiveIndex(std::int64_t t);
};

enum class SubtitleFormat {
    kNone,
    kSubRip,     // srt
    kSami,       // smi
    kRealText,   // rt
    kMicroDvd,   // sub (SubViewer or DVD subpictures by content)
    kSubViewer,  // sub beginning with "["
    kMpl2,       // mpl
    kDks,        // dks
    kJacoSub,    // js
    kSsa,        // ssa
    kSmil,       // smil (points at a RealText file)
    kVobSub,     // sub holding an MPEG program stream
};

// The format chosen by the extension after the last "." (any case), or kNone.
SubtitleFormat FormatForPath(std::string_view path);
const char* FormatName(SubtitleFormat f);

// Read limits.
constexpr std::size_t kMaxTextFileBytes = 1'048'575;
constexpr std::size_t kMaxSubpictureFileBytes = 10'485'760;
// Encoded text of one entry, in bytes (the terminating NUL not counted).
constexpr std::size_t kMaxEntryText = 10'203;

// Parses the bytes of a file whose extension chose `format` into `set`
// (which should be fresh). "sub" bytes are recognised as DVD subpictures or
// SubViewer by their content. rate/scale give the frame rate for
// frame-numbered formats. Sorts the entries and settles the reference size.
// Returns true when at least one entry was produced. kSmil is not accepted
// here (it needs the file system); SubtitleManager::Load resolves it.
bool ParseSubtitleBytes(SubtitleFormat format, std::string bytes, std::int64_t rate,
                        std::int64_t scale, SubtitleSet& set);

// What the session knows when it looks for subtitles after opening a file.
struct SubtitleSearch {
    std::string mediaPath;
    std::string remembered;  // the per-file record's subtitle path, or empty
    std::string subPath;     // the configured subtitle folder, or empty
    bool autoLoad = true;    // the "Subtitles_AutoLoad" setting
    bool hasVideo = true;
    std::int64_t rate = 25;
    std::int64_t scale = 1;
};

struct SubtitleSearchResult {
    bool loaded = false;
    std::string path;  // the file that was loaded
    // The remembered name is what the search finds anyway: the caller drops
    // it from the per-file record.
    bool forgetRemembered = false;
};

class SubtitleManager {
public:
    SubtitleManager() = default;
    ~SubtitleManager();
    SubtitleManager(const SubtitleManager&) = delete;
    SubtitleManager& operator=(const SubtitleManager&) = delete;

    // UI thread. Drops the current set and the renderer's cache, then reads
    // and parses the file. False (and no set) when the extension is unknown,
    // the file cannot be read or is empty, a SMIL reference is missing, or no
    // entry came out. Failures are silent; the caller shows its own message.
    bool Load(const std::string& path, std::int64_t rate, std::int64_t scale);
    // UI thread: deletes every entry, the set, the file name and the
    // renderer's cache.
    void Clear();
    // UI thread: replaces what is loaded with a set parsed elsewhere
    // (benchmarks, fuzzing, tools); null clears.
    void Adopt(std::unique_ptr<SubtitleSet> set, const std::string& name);
    // Playback thread (usually with the lock already held by the renderer).
    const SubtitleEntry* FindActive(std::int64_t t);

    // The automatic search after a media file is opened (UI thread).
    SubtitleSearchResult AutoSearch(const SubtitleSearch& search);

    // The lock that guards everything below; the renderer holds it per frame.
    std::recursive_mutex& Mutex() { return m_lock; }
    // Caller holds Mutex(). Null when nothing is loaded.
    SubtitleSet* Set() { return m_set.get(); }
    const std::string& FileName() const { return m_fileName; }
    std::int64_t Rate() const { return m_rate; }
    std::int64_t Scale() const { return m_scale; }
    // Set by every Load; the renderer clears it after redrawing.
    bool Changed() const { return m_changed; }
    void SetChanged(bool changed) { m_changed = changed; }
    // The renderer registers how to drop its prepared bitmaps; called under
    // the lock by Load and Clear.
    void SetRenderCacheDropper(std::function<void()> dropper) {
        m_dropRenderCache = std::move(dropper);
    }

private:
    void ClearLocked();

    std::recursive_mutex m_lock;
    std::unique_ptr<SubtitleSet> m_set;       // guarded by m_lock
    std::int64_t m_rate = 25;                 // guarded by m_lock
    std::int64_t m_scale = 1;                 // guarded by m_lock
    std::string m_fileName;                   // guarded by m_lock
    bool m_changed = false;                   // guarded by m_lock
    std::function<void()> m_dropRenderCache;  // guarded by m_lock
};

// Reads a subtitle file the way Load does and parses it into `set`.
bool LoadSubtitleFile(const std::string& path, std::int64_t rate, std::int64_t scale,
                      SubtitleSet& set);

}  // namespace morvent

namespace morvent {

// An entry's text for people: printable bytes as they are, each line break
// as "\N" and the other control codes left out, or with `showCodes` written
// as "{b=1 i=0 u=0 cs=1 size=0 face=Arial}", "{base}", "{#RRGGBB}",
// "{colour}", "{k}" and "{K}". Bitmap entries read "<bitmap WxH at X,Y>".
std::string DescribeEntry(const SubtitleEntry& entry, bool showCodes = false);

}  // namespace morvent
