// Loading: the format chosen by extension (and by content for ".sub"),
// reading with the size limits, the SMIL indirection, the lookup, and the
// automatic search for the subtitles beside a media file.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "subtitles/subtitle_charset.h"
#include "subtitles/parse_common.h"
#include "subtitles/subtitles.h"

#include "platform/file_io.h"
#include "platform/text_string.h"

namespace morvent {

// Copies at most sizeof face - 1 bytes and zero-fills the rest, so face always ends in a NUL and a
// longer name keeps only its leading bytes.
void FontState::SetFace(std::string_view name) {
    std::size_t n = std::min(name.size(), sizeof face - 1);
    std::memcpy(face, name.data(), n);
    std::memset(face + n, 0, sizeof face - n);
}

// Faces are compared only up to the array size, which SetFace keeps NUL-terminated.
bool operator==(const FontState& a, const FontState& b) {
    return a.bold == b.bold && a.italic == b.italic && a.underline == b.underline &&
           a.charset == b.charset && a.size == b.size &&
           std::strncmp(a.face, b.face, sizeof a.face) == 0;
}

// A new entry takes the set's margins; the set's top margin becomes marginVertical and its bottom
// margin marginLower, the names Place reads them by.
SubtitleEntry SubtitleSet::NewEntry() const {
    SubtitleEntry e;
    e.marginLeft = marginLeft;
    e.marginRight = marginRight;
    e.marginVertical = marginTop;
    e.marginLower = marginBottom;
    return e;
}

// Starts from the cursor when that entry has already started at t, which is the usual case when
// playing forward; after a backward seek it scans from 0. It skips every entry ended by t, leaves
// the cursor on the first one not ended (or kNoCursor), and returns that index only if it has
// started. With entries [0,1000), [500,2000) and [3000,4000) and t = 2500, i stops at 2, so the
// cursor is 2 but kNoCursor is returned. The scan relies on entries ordered by start, as
// ParseSubtitleBytes leaves them.
std::size_t SubtitleSet::FindActiveIndex(std::int64_t t) {
    std::size_t i = 0;
    if (cursor < entries.size() && entries[cursor].start <= t)
        i = cursor;
    while (i < entries.size() && entries[i].end <= t) ++i;
    cursor = i < entries.size() ? i : kNoCursor;
    if (i < entries.size() && entries[i].start <= t)
        return i;
    return kNoCursor;
}

const SubtitleEntry* SubtitleSet::FindActive(std::int64_t t) {
    std::size_t i = FindActiveIndex(t);
    return i == kNoCursor ? nullptr : &entries[i];
}

namespace {

// Strings of different lengths never match; otherwise each byte is compared after subs::Lower.
bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (subs::Lower(a[i]) != subs::Lower(b[i]))
            return false;
    }
    return true;
}

// Up to `limit` bytes of a file; empty when it cannot be read, or when it is
// not a regular file (a named pipe would block the reader for good).
std::string ReadUpTo(const std::string& path, std::size_t limit) {
    // A failed read gives the same empty string as an empty file, and every caller treats empty as
    // failure.
    Result<std::string> bytes = fileio::ReadFilePrefix(path, limit);
    return bytes ? std::move(*bytes) : std::string();
}

// Tests for the four bytes of an MPEG pack header; a ".sub" file that opens with them holds DVD
// subpictures rather than MicroDVD text.
bool IsMpegPack(const std::string& b) {
    return b.size() >= 4 && b[0] == 0 && b[1] == 0 && b[2] == 1 &&
           static_cast<unsigned char>(b[3]) == 0xBA;
}

// Fills a missing reference size from the other axis at 4:3, or uses 480x360 when both are
// missing.
void SettleReferenceSize(SubtitleSet& set) {
    if (set.playResX > 0 && set.playResY <= 0) {
        // Done in 64 bits so a large width cannot overflow; 640 gives 480, while 1 gives 0, which
        // the checks below turn into 360.
        set.playResY = std::int32_t(std::int64_t(set.playResX) * 3 / 4);
    } else if (set.playResY > 0 && set.playResX <= 0) {
        // Y * 4 / 3 can pass INT32_MAX, so the result is capped before narrowing.
        set.playResX = static_cast<std::int32_t>(
            std::min<std::int64_t>(std::int64_t(set.playResY) * 4 / 3, INT32_MAX));
    } else if (set.playResX <= 0 && set.playResY <= 0) {
        set.playResX = 480;
        set.playResY = 360;
    }
    if (set.playResX <= 0)
        set.playResX = 480;
    if (set.playResY <= 0)
        set.playResY = 360;
}

// The file a SMIL wrapper names in its textstream element, or empty.
std::string SmilTarget(const std::string& smilPath, const std::string& bytes) {
    // Takes the first "src" after the first "<textstream" and accepts it only as src, optional
    // spaces or tabs, '=', optional spaces or tabs, then a double-quoted name.
    std::size_t at = bytes.find("<textstream");
    if (at == std::string::npos)
        return {};
    at = bytes.find("src", at);
    if (at == std::string::npos)
        return {};
    std::size_t p = at + 3;
    while (p < bytes.size() && (bytes[p] == ' ' || bytes[p] == '\t')) ++p;
    if (p >= bytes.size() || bytes[p] != '=')
        return {};
    ++p;
    while (p < bytes.size() && (bytes[p] == ' ' || bytes[p] == '\t')) ++p;
    if (p >= bytes.size() || bytes[p] != '"')
        return {};
    ++p;
    std::size_t end = p;
    // The name also ends at a line break or NUL, so an unclosed quote takes no more than the rest
    // of the line.
    while (end < bytes.size() && bytes[end] != '"' && bytes[end] != '\r' && bytes[end] != '\n' &&
           bytes[end] != '\0') {
        ++end;
    }
    std::string name = bytes.substr(p, end - p);
    if (name.empty())
        return {};
    // Wrappers written on Windows separate folders with backslashes.
    std::replace(name.begin(), name.end(), '\\', '/');
    // A relative name is resolved against the SMIL file's folder; "a/b.smil" naming sub\file.rt
    // gives "a/sub/file.rt", and a SMIL path without a slash leaves the name as it is.
    if (name[0] == '/')
        return name;
    std::size_t slash = smilPath.rfind('/');
    if (slash == std::string::npos)
        return name;
    return smilPath.substr(0, slash + 1) + name;
}

}  // namespace

// The extension is the text after the last dot, matched without regard to case; ".sub" always maps
// to MicroDVD here, and the content later decides between MicroDVD, SubViewer and DVD subpictures.
SubtitleFormat FormatForPath(std::string_view path) {
    std::size_t dot = path.rfind('.');
    if (dot == std::string_view::npos)
        return SubtitleFormat::kNone;
    std::string_view ext = path.substr(dot + 1);
    struct {
        const char* ext;
        SubtitleFormat format;
    } static constexpr kTable[] = {
        {"srt", SubtitleFormat::kSubRip},  {"smi", SubtitleFormat::kSami},
        {"rt", SubtitleFormat::kRealText}, {"sub", SubtitleFormat::kMicroDvd},
        {"mpl", SubtitleFormat::kMpl2},    {"dks", SubtitleFormat::kDks},
        {"js", SubtitleFormat::kJacoSub},  {"ssa", SubtitleFormat::kSsa},
        {"smil", SubtitleFormat::kSmil},
    };
    for (const auto& e : kTable) {
        if (EqualNoCase(ext, e.ext))
            return e.format;
    }
    return SubtitleFormat::kNone;
}

// SubViewer and DVD subpictures never come from an extension; ParseSubtitleBytes and
// LoadSubtitleFile pick them from the content.
const char* FormatName(SubtitleFormat f) {
    switch (f) {
        case SubtitleFormat::kNone:
            return "none";
        case SubtitleFormat::kSubRip:
            return "SubRip";
        case SubtitleFormat::kSami:
            return "SAMI";
        case SubtitleFormat::kRealText:
            return "RealText";
        case SubtitleFormat::kMicroDvd:
            return "MicroDVD";
        case SubtitleFormat::kSubViewer:
            return "SubViewer";
        case SubtitleFormat::kMpl2:
            return "MPL2";
        case SubtitleFormat::kDks:
            return "DKS";
        case SubtitleFormat::kJacoSub:
            return "JACOsub";
        case SubtitleFormat::kSsa:
            return "SSA";
        case SubtitleFormat::kSmil:
            return "SMIL";
        case SubtitleFormat::kVobSub:
            return "DVD subpictures";
    }
    return "?";
}

namespace {

// Text saved as UTF-16 (Windows' "Unicode"), with or without a byte-order
// mark, read as UTF-8: every parser works on 8-bit text, and UTF-16 would
// reach them as letters between zero bytes. Without a mark the text is
// taken as UTF-16 when most of its first characters have a zero high byte,
// which 8-bit text never has.
std::string WideTextAsUtf8(const std::string& bytes) {
    // Fewer than four bytes are too few to tell, and are returned unchanged.
    if (bytes.size() < 4)
        return bytes;
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    bool little = false, big = false;
    std::size_t start = 0;
    if (at(0) == 0xFF && at(1) == 0xFE) {
        little = true;
        start = 2;
    } else if (at(0) == 0xFE && at(1) == 0xFF) {
        big = true;
        start = 2;
    } else {
        constexpr std::size_t kSniffUnits = 256;
        std::size_t units = 0, zeroHigh[2] = {0, 0};
        // At most 256 units are sampled; a unit whose bytes are both zero counts for neither
        // order.
        for (std::size_t i = 0; i + 1 < bytes.size() && units < kSniffUnits; i += 2, ++units) {
            zeroHigh[0] += at(i + 1) == 0 && at(i) != 0;  // little-endian ASCII
            zeroHigh[1] += at(i) == 0 && at(i + 1) != 0;  // big-endian ASCII
        }
        // At least three in four units must look like ASCII in one byte order; of 100 units, 75
        // with a zero second byte gives 300 >= 300, so the text is read as little-endian.
        little = zeroHigh[0] * 4 >= units * 3;
        big = !little && zeroHigh[1] * 4 >= units * 3;
    }
    if (!little && !big)
        return bytes;
    std::string out;
    out.reserve(bytes.size());
    const auto unit = [&](std::size_t i) -> char32_t {
        return little ? (at(i) | at(i + 1) << 8) : (at(i) << 8 | at(i + 1));
    };
    // A trailing odd byte has no partner and is dropped.
    for (std::size_t i = start; i + 1 < bytes.size(); i += 2) {
        char32_t c = unit(i);
        // A high surrogate followed by a low one forms one code point: D83D then DE00 gives
        // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        if (c >= 0xD800 && c < 0xDC00 && i + 3 < bytes.size()) {
            const char32_t low = unit(i + 2);
            if (low >= 0xDC00 && low < 0xE000) {
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            }
        }
        if (c >= 0xD800 && c < 0xE000)
            c = 0xFFFD;  // a lone surrogate
        AppendUtf8(out, c);
    }
    return out;
}

}  // namespace

// Binary DVD subpictures go straight to the VobSub parser, while text is normalised and then
// dispatched by format. Entries are sorted by start, the cursor is reset and the reference size is
// settled; true only when at least one entry was read.
bool ParseSubtitleBytes(SubtitleFormat format, std::string bytes, std::int64_t rate,
                        std::int64_t scale, SubtitleSet& set) {
    subs::EntrySink sink(set);
    if (format == SubtitleFormat::kVobSub ||
        (format == SubtitleFormat::kMicroDvd && IsMpegPack(bytes))) {
        subs::ParseVobSub(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), sink);
    } else {
        bytes = WideTextAsUtf8(bytes);
        // A byte-order mark is not text: left in, it would hide the first
        // time line of many SubRip files.
        if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0)
            bytes.erase(0, 3);
        // The parsers receive a C string, so an embedded NUL would cut the text short; turning
        // every control byte except CR and LF into a space keeps the whole file visible to them.
        for (char& c : bytes) {
            if (static_cast<unsigned char>(c) < 0x20 && c != '\r' && c != '\n')
                c = ' ';
        }
        // Done after the UTF-16 conversion, so converted text is valid UTF-8 and gets no code
        // page.
        set.codePage = DetectCodePage(bytes);
        // A ".sub" file whose text opens with '[' is parsed as SubViewer rather than MicroDVD.
        if (format == SubtitleFormat::kMicroDvd && !bytes.empty() && bytes[0] == '[') {
            format = SubtitleFormat::kSubViewer;
        }
        const char* text = bytes.c_str();
        switch (format) {
            case SubtitleFormat::kSubRip:
                subs::ParseSubRip(text, sink);
                break;
            case SubtitleFormat::kSami:
                subs::ParseSami(text, sink, false);
                break;
            case SubtitleFormat::kRealText:
                subs::ParseSami(text, sink, true);
                break;
            case SubtitleFormat::kMicroDvd:
                subs::ParseMicroDvd(text, sink, rate, scale, false);
                break;
            case SubtitleFormat::kMpl2:
                subs::ParseMicroDvd(text, sink, rate, scale, true);
                break;
            case SubtitleFormat::kSubViewer:
                subs::ParseSubViewer(text, sink);
                break;
            case SubtitleFormat::kDks:
                subs::ParseDks(text, sink);
                break;
            case SubtitleFormat::kJacoSub:
                subs::ParseJacoSub(text, sink);
                break;
            case SubtitleFormat::kSsa:
                subs::ParseSsa(text, sink);
                break;
            default:
                return false;
        }
    }
    // Stable, so entries with equal starts keep their file order; FindActiveIndex and the renderer
    // rely on this start order.
    std::stable_sort(
        set.entries.begin(), set.entries.end(),
        [](const SubtitleEntry& a, const SubtitleEntry& b) { return a.start < b.start; });
    // The cursor is an index into the entries, which the sort may have reordered.
    set.cursor = SubtitleSet::kNoCursor;
    SettleReferenceSize(set);
    return !set.entries.empty();
}

// Fails on an unknown extension or an unreadable or empty file. A SMIL wrapper is followed one
// level, and its target is parsed as RealText whatever its own extension.
bool LoadSubtitleFile(const std::string& path, std::int64_t rate, std::int64_t scale,
                      SubtitleSet& set) {
    SubtitleFormat format = FormatForPath(path);
    if (format == SubtitleFormat::kNone)
        return false;
    std::string bytes = ReadUpTo(path, kMaxTextFileBytes);
    if (bytes.empty())
        return false;
    if (format == SubtitleFormat::kSmil) {
        std::string target = SmilTarget(path, bytes);
        if (target.empty())
            return false;
        bytes = ReadUpTo(target, kMaxTextFileBytes);
        if (bytes.empty())
            return false;
        format = SubtitleFormat::kRealText;
    } else if (format == SubtitleFormat::kMicroDvd && IsMpegPack(bytes)) {
        // The first read stopped at the text limit, so a subpicture file is read again with the
        // larger limit.
        bytes = ReadUpTo(path, kMaxSubpictureFileBytes);
        format = SubtitleFormat::kVobSub;
    }
    return ParseSubtitleBytes(format, std::move(bytes), rate, scale, set);
}

SubtitleManager::~SubtitleManager() {
    Clear();
}

// The render cache is dropped first so the renderer lets go of bitmaps that point into the old
// entries before the set is freed. The caller must hold m_lock.
void SubtitleManager::ClearLocked() {
    if (m_dropRenderCache)
        m_dropRenderCache();
    if (m_set) {
        for (SubtitleEntry& e : m_set->entries) e.renderLink = nullptr;
    }
    m_set.reset();
    m_fileName.clear();
}

// The old set is cleared and m_changed raised even when loading fails; the manager then holds no
// set and no name.
bool SubtitleManager::Load(const std::string& path, std::int64_t rate, std::int64_t scale) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    ClearLocked();
    m_changed = true;
    m_rate = rate;
    m_scale = scale;
    auto set = std::make_unique<SubtitleSet>();
    // The set is built apart and adopted only on success, so a failed load never leaves a
    // half-filled set in m_set.
    if (!LoadSubtitleFile(path, rate, scale, *set))
        return false;
    m_set = std::move(set);
    m_fileName = path;
    return true;
}

// A null set clears the manager and leaves the name empty.
void SubtitleManager::Adopt(std::unique_ptr<SubtitleSet> set, const std::string& name) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    ClearLocked();
    m_changed = true;
    m_set = std::move(set);
    m_fileName = m_set ? name : std::string();
}

void SubtitleManager::Clear() {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    ClearLocked();
}

// The pointer stays valid only until the next Load, Adopt or Clear frees the set.
const SubtitleEntry* SubtitleManager::FindActive(std::int64_t t) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_set ? m_set->FindActive(t) : nullptr;
}

namespace {

// The path of `dir` + `name`: the exact name when it exists, else the first
// entry of the folder whose name matches without regard to case.
std::string FindCompanion(const std::string& dir, const std::string& name) {
    namespace fs = std::filesystem;
    // The exact name is tried first, then the folder is scanned for a match that ignores case; any
    // directory error ends the scan, and an empty dir means the current folder.
    std::string exact = dir + name;
    std::error_code ec;
    if (fs::is_regular_file(exact, ec))
        return exact;
    for (fs::directory_iterator it(dir.empty() ? "." : dir, ec), end; !ec && it != end;
         it.increment(ec)) {
        std::string entry = it->path().filename().string();
        if (EqualNoCase(entry, name) && it->is_regular_file(ec))
            return dir + entry;
    }
    return {};
}

// The order is the search priority: the first extension found in a folder wins.
constexpr const char* kSearchExtensions[] = {"ssa", "smi", "srt", "sub", "js",
                                             "dks", "mpl", "rt",  "smil"};

}  // namespace

// Looks in s.subPath first, then in the media file's folder, for the media name's stem with each
// extension. A remembered file that loads is kept and ends the search.
SubtitleSearchResult SubtitleManager::AutoSearch(const SubtitleSearch& s) {
    SubtitleSearchResult result;
    std::string folder, stem;
    std::size_t slash = s.mediaPath.rfind('/');
    folder = slash == std::string::npos ? std::string() : s.mediaPath.substr(0, slash + 1);
    stem = slash == std::string::npos ? s.mediaPath : s.mediaPath.substr(slash + 1);
    // Only the last extension goes: "movie.en.mkv" gives the stem "movie.en".
    std::size_t dot = stem.rfind('.');
    if (dot != std::string::npos)
        stem.resize(dot);

    std::vector<std::string> dirs;
    if (!s.subPath.empty())
        dirs.push_back(s.subPath);
    dirs.push_back(folder);
    for (std::string& d : dirs) {
        // An empty folder stays empty, so FindCompanion searches the current folder.
        if (!d.empty() && d.back() != '/')
            d += '/';
    }

    if (!s.remembered.empty()) {
        // A remembered file that has gone away falls back to the search
        // instead of leaving the video without the subtitles beside it.
        if (Load(s.remembered, s.rate, s.scale)) {
            result.loaded = true;
            result.path = s.remembered;
            if (s.autoLoad && s.hasVideo) {
                for (const char* ext : kSearchExtensions) {
                    std::string found = FindCompanion(dirs.front(), stem + "." + ext);
                    if (found.empty())
                        continue;
                    // Set when the first companion found in the first search folder is the
                    // remembered file itself, so the automatic search would have picked it anyway.
                    result.forgetRemembered = found == s.remembered;
                    break;
                }
            }
            return result;
        }
    }
    if (!s.autoLoad || !s.hasVideo)
        return result;
    for (const std::string& dir : dirs) {
        for (const char* ext : kSearchExtensions) {
            std::string found = FindCompanion(dir, stem + "." + ext);
            // A companion that fails to load is passed over and the search goes on with the next
            // extension and folder.
            if (found.empty() || !Load(found, s.rate, s.scale))
                continue;
            result.loaded = true;
            result.path = found;
            return result;
        }
    }
    return result;
}

}  // namespace morvent
