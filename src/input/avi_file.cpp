/*
 * Reads AVI and OpenDML files by parsing the RIFF header lists into one record per stream, then
 * building each stream's sample index lazily from idx1, from OpenDML standard indexes, or by
 * walking the chunks of the movi list. The chunk helpers bound every chunk by its parent's end and
 * the file size, and FlatNext can scan ahead for a believable header after damage. FindEntry joins
 * these sources: it tries the filled index, then the super index, a short walk and idx1, and
 * finally a full walk or a resync at an estimated offset. Fixed-size audio is regrouped into
 * blocks of several samples, and a block that spans chunks keeps its later pieces in a per-stream
 * extents list chained from the index entry. Reads and seeks advance per-stream state: the current
 * entry, pending flags, the walk cursor and its progress.
 */
#include "input/avi_file.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "platform/aligned_alloc.h"
#include "platform/log.h"

namespace morvent {

using media::MakeFourcc;

namespace {

// Ids are compared with the little-endian words that U32 reads, so the first character sits in the
// low byte.
constexpr std::uint32_t kRiff = MakeFourcc('R', 'I', 'F', 'F');
constexpr std::uint32_t kList = MakeFourcc('L', 'I', 'S', 'T');
constexpr std::uint32_t kData = MakeFourcc('D', 'A', 'T', 'A');
constexpr std::uint32_t kAvi = MakeFourcc('A', 'V', 'I', ' ');
constexpr std::uint32_t kHdrl = MakeFourcc('h', 'd', 'r', 'l');
constexpr std::uint32_t kAvih = MakeFourcc('a', 'v', 'i', 'h');
constexpr std::uint32_t kStrl = MakeFourcc('s', 't', 'r', 'l');
constexpr std::uint32_t kStrh = MakeFourcc('s', 't', 'r', 'h');
constexpr std::uint32_t kStrf = MakeFourcc('s', 't', 'r', 'f');
constexpr std::uint32_t kVprp = MakeFourcc('v', 'p', 'r', 'p');
constexpr std::uint32_t kMovi = MakeFourcc('m', 'o', 'v', 'i');
constexpr std::uint32_t kIdx1 = MakeFourcc('i', 'd', 'x', '1');
constexpr std::uint32_t kIndx = MakeFourcc('i', 'n', 'd', 'x');
constexpr std::uint32_t kVids = MakeFourcc('v', 'i', 'd', 's');
constexpr std::uint32_t kAuds = MakeFourcc('a', 'u', 'd', 's');

// Bits of Entry::sizeFlags: the low 30 bits hold the size and the top two flag seek points and key
// frames. kFilled reuses bit 31, but in the separate link word.
constexpr std::uint32_t kSizeMask = 0x3FFFFFFF;
constexpr std::uint32_t kSeekPoint = 1u << 30;
constexpr std::uint32_t kKeyFrame = 1u << 31;
constexpr std::uint32_t kFilled = 1u << 31;  // in Entry::link
// These two constants share a value but test different words: the avih flags that announce idx1,
// and the flags of one idx1 entry.
constexpr std::uint32_t kAvifHasIndex = 0x10;
constexpr std::uint32_t kAviifKeyframe = 0x10;

constexpr int kWalkAhead = 100;                 // entries walked before a far jump scans instead
// The window holds 24 bytes more than the positions tested in it, so every tested position has its
// full 8-byte header inside; stepping by 1000 makes windows overlap.
constexpr std::size_t kResyncWindow = 1024;     // bytes read per scan step
constexpr std::size_t kResyncPositions = 1000;  // positions tested per step
constexpr std::uint32_t kResyncMaxCandidate = 0x80000;  // a candidate's size word is below this
constexpr std::uint32_t kResyncMaxChunk = 524289;       // confirmation stops at a chunk this big
constexpr int kResyncConfirmChunks = 256;
constexpr int kResyncConfirmCount = 10;
constexpr std::uint64_t kResyncNear = 1048576;         // audio reuses a video position this close
constexpr std::uint64_t kResyncScanLimit = 32u << 20;  // bytes scanned before giving up
constexpr std::uint64_t kRecoverScanLimit = 4u << 20;  // bytes scanned to regain sync while walking

// Little-endian readers for the raw bytes of headers and index entries.
std::uint16_t U16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
std::uint32_t U32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint64_t U64(const std::uint8_t* p) {
    return U32(p) | static_cast<std::uint64_t>(U32(p + 4)) << 32;
}

bool IsAlnum(std::uint8_t c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Chunk ids of stream data ("00dc", "01wb", ...) lose their type so that every
// chunk of stream N compares equal to the stream's pattern "0Ncs".
std::uint32_t Normalize(std::uint32_t id) {
    // Example: "01wb" and "01dc" both become "01cs", while "ix01" stays as it is because its first
    // character is not '0'.
    std::uint8_t c0 = id & 0xFF, c1 = (id >> 8) & 0xFF, c2 = (id >> 16) & 0xFF, c3 = id >> 24;
    if (c0 == '0' && c1 >= '0' && c1 <= '9' && IsAlnum(c2) && IsAlnum(c3)) {
        return MakeFourcc(static_cast<char>(c0), static_cast<char>(c1), 'c', 's');
    }
    return id;
}

std::uint32_t PatternFor(int ordinal) {
    return MakeFourcc('0', static_cast<char>('0' + ordinal), 'c', 's');
}

// True only when all four bytes are printable ASCII.
bool PlausibleId(std::uint32_t id) {
    for (int i = 0; i < 4; ++i) {
        std::uint8_t c = (id >> (8 * i)) & 0xFF;
        if (c < 0x20 || c > 0x7E)
            return false;
    }
    return true;
}

// Ids that a movi list holds: stream data, index chunks, lists and padding.
bool MoviId(std::uint32_t id) {
    // Accepts two digits followed by two alphanumerics, "ix" followed by two alphanumerics, or
    // LIST, RIFF, JUNK and idx1.
    std::uint8_t c0 = id & 0xFF, c1 = (id >> 8) & 0xFF, c2 = (id >> 16) & 0xFF, c3 = id >> 24;
    if (c0 >= '0' && c0 <= '9' && c1 >= '0' && c1 <= '9' && IsAlnum(c2) && IsAlnum(c3))
        return true;
    if (c0 == 'i' && c1 == 'x' && IsAlnum(c2) && IsAlnum(c3))
        return true;
    return id == kList || id == kRiff || id == MakeFourcc('J', 'U', 'N', 'K') || id == kIdx1;
}

// Computes a * b / c in 128 bits and saturates to the int64 range; a zero divisor gives 0 instead
// of trapping.
std::int64_t MulDiv(std::int64_t a, std::uint64_t b, std::uint64_t c) {
    if (c == 0)
        return 0;
    __int128 r = static_cast<__int128>(a) * static_cast<__int128>(b) / static_cast<__int128>(c);
    if (r > INT64_MAX)
        return INT64_MAX;
    if (r < INT64_MIN)
        return INT64_MIN;
    return static_cast<std::int64_t>(r);
}

}  // namespace

// A chunk header found in the file: data points past the 8-byte header, and for a list also past
// its 4-byte type. limit is the end the enclosing list allows.
struct AviFile::Chunk {
    std::uint32_t id = 0;    // a plain chunk's id, or a list's type
    std::uint32_t size = 0;  // data size (a list's without its type)
    std::uint32_t kind = 0;  // kRiff, kList, kData; 0 = no chunk
    std::uint64_t data = 0;
    std::uint64_t limit = 0;
    bool valid() const { return kind != 0; }
    bool list() const { return kind == kRiff || kind == kList; }
    std::uint64_t header() const { return data - (list() ? 12 : 8); }
    // The padded end; an empty chunk ends at its data (not 2 bytes later, which
    // would throw every following header off).
    std::uint64_t End() const { return data + size + (size & 1); }
};

// One index entry: 48-bit data offset, key distance, size word (bits 0-29
// size, 30 seek point, 31 key frame) and link (bit 31 filled, bits 0-30 the
// next extent's position + 1). All zero = empty, so a fresh index costs
// nothing until its pages are written.
struct AviFile::Entry {
    std::uint32_t offsetLow;
    std::uint16_t offsetHigh;
    // Entries back to the last key frame, as set by SetEntry; 0 when negative, too large for 16
    // bits, or unknown.
    std::uint16_t keyDistance;
    std::uint32_t sizeFlags;
    // Bit 31 marks the entry as filled; the other bits chain to the next piece, and 0 ends the
    // chain.
    std::uint32_t link;

    bool filled() const { return (link & kFilled) != 0; }
    std::uint64_t offset() const {
        return offsetLow | static_cast<std::uint64_t>(offsetHigh) << 32;
    }
    // 0 means no further piece; otherwise the next piece is extents[next() - 1].
    std::uint32_t next() const { return link & ~kFilled; }
};

struct AviFile::Stream {
    int ordinal = 0;
    bool video = false;
    // stream header fields
    std::uint32_t fccType = 0, fccHandler = 0, flags = 0, initialFrames = 0, scale = 0, rate = 0,
                  start = 0, length = 0, suggestedBuffer = 0, quality = 0, headerSampleSize = 0;
    std::vector<std::uint8_t> format;
    std::int64_t startTime = 0;
    std::int64_t entryCount = 0;
    // Entries per second as a reduced fraction entryRate / entryScale. For block audio, the scale
    // includes samplesPerEntry.
    std::uint64_t entryRate = 1, entryScale = 1;
    // entryCount entries from AllocLarge, released by the destructor.
    Entry* index = nullptr;
    // Second and later pieces of audio blocks that span chunks. Each is reached through a link
    // holding its position plus 1.
    std::vector<Entry> extents;
    // One OpenDML super index slot: where a standard index lies, and the range of entries (first,
    // count) it covers.
    struct Super {
        std::uint64_t offset = 0;
        std::uint32_t size = 0;
        std::int64_t first = 0;
        std::int64_t count = 0;
        std::uint8_t subtype = 0;
        bool loaded = false;
    };
    std::vector<Super> super;
    std::size_t superPoured = 0;  // fixed-size streams load their standard indexes in order
    // Flags added to the next sample's flags. Seek and SkipVideoToKey set them, and ReadSample
    // clears them.
    std::uint32_t pendingFlags = 0;
    // The entry that the next ReadSample delivers.
    std::int64_t current = 0;
    std::uint32_t pattern = 0;
    // The chunk of this stream that walking has reached; invalid once the walk runs out of chunks.
    Chunk cursor;
    // Bytes of the cursor chunk already taken into blocks; -1 until a walk starts.
    std::int64_t bytesUsed = -1;
    // 0 means one entry per chunk; otherwise entries are blocks of samplesPerEntry samples.
    std::uint32_t sampleSize = 0;
    std::uint32_t samplesPerEntry = 1;
    // blockBytes = samplesPerEntry * sampleSize; a nonzero value marks a block stream.
    std::uint32_t blockBytes = 0;
    // The next entry number that Walk fills.
    std::int64_t walked = 0;
    bool walkEnded = false;
    // pouring into audio blocks
    std::int64_t pourEntry = 0;
    std::uint64_t pourFill = 0;
    std::int64_t pourTail = -1;  // last piece of the block being filled: -1 the entry itself
    bool pourSkip = false;       // the block was filled by another source; leave it
    // The most recent key frame entry; SetEntry derives key distances from it.
    std::int64_t lastKey = 0;
    // The frame aspect from the video properties header; 0 when it has none.
    std::uint32_t aspectX = 0, aspectY = 0;

    ~Stream() {
        if (index)
            FreeLarge(index);
    }
};

AviFile::AviFile(const std::string& path, std::string* errorText, const AviOptions& options)
    : m_options(options), m_source(std::make_unique<ByteSource>()) {
    // On failure, no streams are set up and m_openError reports kCantOpenFile.
    if (!m_source->Open(path, options.slotCount, options.preloadAmount, options.readMultiplier,
                        options.direct)) {
        m_openError = ReaderOpenError::kCantOpenFile;
        if (errorText)
            *errorText += std::string(kTextCantOpenFile) + " " + path + "\n";
        return;
    }
    Parse(path, errorText);
}

// When the source is missing, a fresh unopened ByteSource takes its place, so m_source is never
// null after construction.
bool AdoptReaderSource(std::unique_ptr<ByteSource>& source, const std::string& name,
                       std::string* errorText) {
    if (source && source->IsOpen())
        return true;
    if (!source)
        source = std::make_unique<ByteSource>();
    if (errorText)
        *errorText += std::string(kTextCantOpenFile) + " " + name + "\n";
    return false;
}

AviFile::AviFile(std::unique_ptr<ByteSource> source, const std::string& name,
                 std::string* errorText, const AviOptions& options)
    : m_options(options), m_source(std::move(source)) {
    if (!AdoptReaderSource(m_source, name, errorText)) {
        m_openError = ReaderOpenError::kCantOpenFile;
        return;
    }
    Parse(name, errorText);
}

AviFile::~AviFile() {
    if (m_source)
        m_source->Close();
}

void AviFile::WaitIdle() {
    m_source->WaitIdle();
}

// ---------------------------------------------------------------------------
// Chunk walking

AviFile::Chunk AviFile::ReadChunkAt(std::uint64_t offset) {
    Chunk c;
    std::uint8_t h[12];
    if (!m_source->IsOpen() || offset > m_fileSize || m_fileSize - offset < 8)
        return c;
    if (!m_source->Read(h, offset, 8))
        return c;
    c.id = U32(h);
    c.size = U32(h + 4);
    c.kind = kData;
    c.data = offset + 8;
    c.limit = m_fileSize;
    // A RIFF or LIST header becomes a list chunk whose id is its type. For example, LIST with size
    // 4 is a list with no children and size 0.
    if (c.id == kRiff || c.id == kList) {
        // A list too small to hold its own type is not a list at all; taking
        // 4 from its size would wrap around.
        if (c.size < 4 || m_fileSize - offset < 12 || !m_source->Read(h + 8, offset + 8, 4))
            return Chunk{};
        c.kind = c.id;
        c.id = U32(h + 8);
        c.size -= 4;
        c.data += 4;
    }
    return c;
}

bool AviFile::Fits(const Chunk& c) const {
    if (!c.valid())
        return false;
    // A list only needs its header inside; its children are checked one by
    // one, so a list cut short by a truncated download is still entered.
    if (c.list())
        return c.data <= c.limit && c.data <= m_fileSize;
    // A data chunk must fit without its pad byte, so a final odd-sized chunk is still accepted.
    std::uint64_t end = c.data + c.size;
    return end <= c.limit && end <= m_fileSize;
}

AviFile::Chunk AviFile::FirstChild(const Chunk& parent) {
    // Fewer than 8 bytes of list data cannot hold a child header.
    if (!parent.list() || parent.size < 8)
        return Chunk{};
    Chunk c = ReadChunkAt(parent.data);
    // A child may not run past its parent's padded end.
    c.limit = parent.End();
    return Fits(c) ? c : Chunk{};
}

AviFile::Chunk AviFile::NextSibling(const Chunk& c) {
    if (!c.valid())
        return Chunk{};
    // The sibling keeps the parent's limit, so a chain ends where its list ends.
    Chunk n = ReadChunkAt(c.End());
    n.limit = c.limit;
    return Fits(n) ? n : Chunk{};
}

// Steps forward from c itself. Returns an invalid chunk when no sibling matches.
AviFile::Chunk AviFile::FindSibling(Chunk c, std::uint32_t fourcc, std::uint32_t kind) {
    while (c.valid()) {
        if (c.id == fourcc && c.kind == kind)
            return c;
        c = NextSibling(c);
    }
    return c;
}

// Tests whether p holds a header that a movi list could contain. With depth 1, the header that
// follows must pass too. A list's next header is its first child, 12 bytes on. A data chunk's next
// header is at its padded end: "00dc" with size 5 at offset 100 leads to offset 114.
bool AviFile::PlausibleHeaderAt(const std::uint8_t* p, std::uint64_t at, int depth) {
    std::uint32_t id = U32(p);
    std::uint32_t size = U32(p + 4);
    if (!MoviId(id))
        return false;
    std::uint64_t end = at + 8 + size;
    if (id == kList || id == kRiff)
        end = at + 8 + std::max<std::uint32_t>(size, 4);
    // A list may reach past the file's end (its children are checked later), but a data chunk must
    // end within the file.
    if ((id != kList && id != kRiff && end > m_fileSize) || at + 8 > m_fileSize)
        return false;
    if (depth == 0)
        return true;
    // One header may be chance; a second right behind it is not.
    std::uint64_t next = (id == kList || id == kRiff) ? at + 12 : end + (size & 1);
    if (next + 8 > m_fileSize)
        return true;  // the last header of the file
    std::uint8_t h[8];
    if (!m_source->Read(h, next, 8))
        return false;
    return PlausibleHeaderAt(h, next, depth - 1);
}

// Scans forward from `from` for a header pair that PlausibleHeaderAt accepts and that fits the
// file, giving up after kRecoverScanLimit bytes.
AviFile::Chunk AviFile::RecoverAfter(std::uint64_t from) {
    std::vector<std::uint8_t> window(kBlockSize + 8);
    std::uint64_t pos = from;
    while (pos + 8 <= m_fileSize && pos - from < kRecoverScanLimit) {
        std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(window.size(), m_fileSize - pos));
        if (!m_source->Read(window.data(), pos, want))
            return Chunk{};
        // Positions 0 to want - 8 each have a whole 8-byte header in the window; stepping by want
        // - 7 makes consecutive windows overlap by 7 bytes.
        std::size_t positions = want - 7;
        for (std::size_t i = 0; i < positions; ++i) {
            if (PlausibleHeaderAt(window.data() + i, pos + i, 1)) {
                Chunk c = ReadChunkAt(pos + i);
                if (Fits(c))
                    return c;
            }
        }
        pos += positions;
    }
    return Chunk{};
}

// Walks chunks in file order regardless of nesting: it steps into lists instead of over them, and
// resets limit to the file size. With recover set, a bad header triggers a forward scan.
AviFile::Chunk AviFile::FlatNext(const Chunk& c, bool recover) {
    if (!c.valid())
        return Chunk{};
    // A list with fewer than 8 data bytes has no children, so it is stepped over as a whole.
    std::uint64_t at = (c.list() && c.size >= 8) ? c.data : c.End();
    Chunk n = ReadChunkAt(at);
    n.limit = m_fileSize;
    ++m_chunksWalked;
    if (Fits(n) && PlausibleId(n.kind == kData ? n.id : n.kind))
        return n;
    // Lost sync (garbage, or a size that leads nowhere): look for the next
    // real header, starting inside the last good chunk in case its own size
    // was the damaged part. A clean end of the file is no loss of sync.
    if (!recover || at + 8 > m_fileSize)
        return Chunk{};
    log::Printf(log::Level::kDebug, "AVI: no chunk header at offset %llu; looking for the next one",
                static_cast<unsigned long long>(at));
    // A data chunk's scan starts one byte into its data, so that even the chunk's own header
    // cannot match again.
    Chunk found = RecoverAfter(c.list() ? c.data : c.data + 1);
    if (found.valid())
        return found;
    // No header follows anywhere: a stream chunk that the end of the file
    // cuts short (an unfinished recording or download) is the last one, and
    // it holds what the file holds of it, so that the decoder shows what it
    // can of the last picture.
    if (n.kind == kData && MoviId(n.id) && n.data < m_fileSize && n.data + n.size > m_fileSize) {
        // Example: data at 1000 with size 5000 in a 3000-byte file keeps 2000 bytes.
        n.size = static_cast<std::uint32_t>(m_fileSize - n.data);
        return n;
    }
    return Chunk{};
}

// Returns c itself when it already matches; invalid when the walk runs out.
AviFile::Chunk AviFile::FindLeafFlat(Chunk c, std::uint32_t pattern, bool recover) {
    while (c.valid()) {
        if (c.kind == kData && Normalize(c.id) == pattern)
            return c;
        c = FlatNext(c, recover);
    }
    return c;
}

// ---------------------------------------------------------------------------
// Open

void AviFile::Parse(const std::string& name, std::string* errorText) {
    // Any unknown-format exit clears all three stream lists, so a refused file exposes no streams.
    m_fileSize = m_source->Size();
    auto unknown = [&] {
        m_openError = ReaderOpenError::kUnknownFormat;
        if (errorText)
            *errorText += std::string(kTextUnknownFormat) + "\n";
        m_streams.clear();
        m_video.clear();
        m_audio.clear();
    };
    Chunk riff = ReadChunkAt(0);
    if (riff.kind != kRiff || riff.id != kAvi)
        return unknown();
    riff.limit = m_fileSize;
    m_riff = std::make_unique<Chunk>(riff);
    Chunk hdrl = FindSibling(FirstChild(riff), kHdrl, kList);
    Chunk avih = FindSibling(FirstChild(hdrl), kAvih, kData);
    if (!avih.valid())
        return unknown();
    // Reads at most 56 bytes of the main header; a shorter chunk leaves the rest zero. dwFlags is
    // at byte 12 and dwTotalFrames at byte 16.
    std::uint8_t ah[56] = {};
    std::size_t ahSize = std::min<std::uint32_t>(avih.size, sizeof ah);
    if (ahSize > 0 && !m_source->Read(ah, avih.data, ahSize))
        return unknown();
    std::uint32_t aviFlags = U32(ah + 12);
    std::uint32_t totalFrames = U32(ah + 16);

    int leftOut = 0;  // streams whose headers are unusable
    // At most kAviMaxStreams strl lists are read; any after that are ignored.
    for (Chunk strl = FindSibling(FirstChild(hdrl), kStrl, kList);
         strl.valid() && static_cast<int>(m_streams.size()) < kAviMaxStreams;
         strl = FindSibling(NextSibling(strl), kStrl, kList)) {
        auto s = std::make_unique<Stream>();
        // The ordinal counts every strl list, including streams left out below, so pattern matches
        // the digits in that stream's chunk ids.
        s->ordinal = static_cast<int>(m_streams.size());
        s->pattern = PatternFor(s->ordinal);
        Chunk strh = FindSibling(FirstChild(strl), kStrh, kData);
        // A missing or short strh leaves fields zero. The offsets follow the AVI stream header,
        // skipping the priority, language and rectangle fields.
        std::uint8_t sh[64] = {};
        if (strh.valid() && strh.size > 0)
            m_source->Read(sh, strh.data, std::min<std::uint32_t>(strh.size, 64));
        s->fccType = U32(sh);
        s->fccHandler = U32(sh + 4);
        s->flags = U32(sh + 8);
        s->initialFrames = U32(sh + 16);
        s->scale = U32(sh + 20);
        s->rate = U32(sh + 24);
        s->start = U32(sh + 28);
        s->length = U32(sh + 32);
        s->suggestedBuffer = U32(sh + 36);
        s->quality = U32(sh + 40);
        s->headerSampleSize = U32(sh + 44);
        Chunk strf = FindSibling(FirstChild(strl), kStrf, kData);
        if (strf.valid() && strf.size > 0) {
            // The format is capped at kAviMaxFormatSize bytes; a failed read leaves it
            // zero-filled.
            s->format.assign(std::min(strf.size, kAviMaxFormatSize), 0);
            if (!m_source->Read(s->format.data(), strf.data, s->format.size()))
                s->format.assign(s->format.size(), 0);
        }
        s->video = s->fccType == kVids;
        if (s->video) {
            // The video properties header's frame aspect: x in the high
            // word, y in the low word of its sixth field.
            Chunk vprp = FindSibling(FirstChild(strl), kVprp, kData);
            std::uint8_t v[24];
            if (vprp.valid() && vprp.size >= sizeof v && m_source->Read(v, vprp.data, sizeof v)) {
                const std::uint32_t ratio = U32(v + 20);
                if ((ratio >> 16) != 0 && (ratio & 0xFFFF) != 0) {
                    s->aspectX = ratio >> 16;
                    s->aspectY = ratio & 0xFFFF;
                }
            }
        }
        // A zero rate or scale would divide every time by zero: such a stream
        // runs at 25 entries per second.
        if (s->scale == 0)
            s->scale = 1;
        // Example: scale 0 and rate 0 become scale 1 and rate 25.
        if (s->rate == 0)
            s->rate = 25 * s->scale;
        std::uint32_t sampleSize = s->headerSampleSize;
        std::uint32_t length = s->length;
        Chunk indx = FindSibling(FirstChild(strl), kIndx, kData);
        bool hasIndx = indx.valid() && indx.size >= 40;
        if (s->video) {
            // The biCompression field of the bitmap header. For compressed video, a sample size
            // larger than the suggested buffer is treated as variable.
            std::uint32_t compression = media::FormatU32(s->format, 16);
            if (compression != 0 && sampleSize > s->suggestedBuffer)
                sampleSize = 0;
            // In an OpenDML file dwTotalFrames counts the first RIFF only;
            // trusting it there would cut off everything in the AVIX parts.
            if (length > totalFrames && totalFrames != 0 && !hasIndx)
                length = totalFrames;
        }
        s->sampleSize = sampleSize;
        // The start offset in time units: start * kUnitsPerSecond * scale / rate.
        s->startTime =
            MulDiv(static_cast<std::int64_t>(s->start) * kUnitsPerSecond, s->scale, s->rate);
        s->bytesUsed = -1;
        std::uint64_t entries = length;
        std::uint64_t rate = s->rate, scale = s->scale;
        // Example, where kAviMaxBlockBytes allows it: rate 44100, scale 1 and 4-byte samples give
        // k = 44100 / 24 = 1837, so blockBytes is 7348. entries is length / 1837 rounded up, at
        // 44100/1837 (about 24) entries per second.
        if (!s->video && sampleSize != 0 && sampleSize <= kAviMaxBlockBytes) {
            std::uint64_t k = std::max<std::uint64_t>(1, (s->rate / s->scale) / 24);
            // A block is one sample read; keep it within what an entry can say.
            k = std::min<std::uint64_t>(k,
                                        std::max<std::uint64_t>(1, kAviMaxBlockBytes / sampleSize));
            s->samplesPerEntry = static_cast<std::uint32_t>(k);
            s->blockBytes = static_cast<std::uint32_t>(k * sampleSize);
            // The samples after the last whole block form one short block:
            // dropping them would lose the end of the sound.
            entries = (static_cast<std::uint64_t>(length) + k - 1) / k;
            rate = s->rate;
            scale = k * s->scale;
        } else if (!s->video && sampleSize != 0) {
            s->sampleSize = 0;  // a "sample" too big for one block: one entry per chunk
        }
        // rate is never zero here, so the gcd is positive.
        std::uint64_t g = std::gcd(rate, scale);
        s->entryRate = rate / g;
        s->entryScale = scale / g;
        // dwLength comes from the file: never index more entries than the
        // medium could hold (each needs a chunk header, or a block of bytes).
        std::uint64_t capacity =
            s->blockBytes ? m_fileSize / s->blockBytes + 1 : m_fileSize / 8 + 1;
        entries = std::min<std::uint64_t>(
            {entries, capacity, static_cast<std::uint64_t>(kAviMaxEntries)});
        s->entryCount = static_cast<std::int64_t>(entries);
        if (entries > 0) {
            s->index =
                static_cast<Entry*>(AllocLarge(static_cast<std::size_t>(entries) * sizeof(Entry)));
            // When allocation fails, the stream keeps no entries, and FindEntry returns null for
            // every one of them.
            if (!s->index)
                s->entryCount = 0;
        }
        // OpenDML super index
        if (hasIndx && indx.size <= kAviMaxStdIndexBytes) {
            m_containerTag = "AVI2";
            m_hasOdml = true;
            std::vector<std::uint8_t> ix(indx.size);
            if (m_source->Read(ix.data(), indx.data, ix.size())) {
                // bIndexType is at byte 3 of the indx data and bIndexSubType at byte 2;
                // nEntriesInUse is at byte 4.
                std::uint8_t type = ix[3];
                if (type == 1) {
                    // A standard index in place of the super index.
                    Stream::Super one;
                    // The inline standard index is wrapped as a one-slot super index, counting its
                    // 8-byte chunk header, so that LoadStandardIndex can read it. The list is then
                    // cleared, so FindEntry never consults it.
                    one.offset = indx.data - 8;
                    one.size = indx.size + 8;
                    one.first = 0;
                    one.count = s->entryCount;
                    s->super.push_back(one);
                    LoadStandardIndex(*s, 0);
                    s->super.clear();
                } else {
                    // Super index entries start at byte 24 and take 16 bytes each: a 64-bit
                    // offset, a size and a duration.
                    std::uint64_t slots = (indx.size - 24) / 16;
                    std::uint64_t used = U32(ix.data() + 4);
                    if (used == 0 || used > slots)
                        used = slots;
                    std::uint64_t sum = 0;
                    std::uint64_t per = s->samplesPerEntry;
                    for (std::uint64_t k = 0; k < used; ++k) {
                        const std::uint8_t* e = ix.data() + 24 + k * 16;
                        Stream::Super se;
                        se.offset = U64(e);
                        // A slot with offset 0 is kept with count 0, so FindEntry never chooses
                        // it.
                        if (se.offset != 0) {
                            se.size = U32(e + 8);
                            std::uint32_t duration = U32(e + 12);
                            se.subtype = ix[2];
                            // Durations count samples, which are turned into entries by dividing
                            // by samplesPerEntry. Example, with per 1837 and durations 5000 and
                            // 5000: the first slot covers entries 0 to 1, and the second covers
                            // first 2 with count 10000 / 1837 - 2 = 3.
                            se.first = static_cast<std::int64_t>(sum / per);
                            se.count = static_cast<std::int64_t>((sum + duration) / per) - se.first;
                            sum += duration;
                        }
                        s->super.push_back(se);
                    }
                }
            }
        }
        // A stream whose header claims timing no real stream has (an entry
        // every few years, a sample bigger than any block) would stall
        // playback or overflow the session's time arithmetic: it is left
        // out, and the file plays without it (or is refused without video).
        const bool usable = static_cast<std::uint64_t>(s->scale) <=
                                static_cast<std::uint64_t>(s->rate) * kAviMaxSecondsPerEntry &&
                            (s->video || s->headerSampleSize <= kAviMaxBlockBytes);
        // Only video and audio streams count as left out; other streams stay in m_streams but are
        // never offered.
        if (!usable && (s->fccType == kVids || s->fccType == kAuds)) {
            ++leftOut;
            log::Printf(log::Level::kWarning,
                        "%s: stream %d left out: its header's timing is unusable (rate %u, scale "
                        "%u, sample size %u)",
                        name.c_str(), s->ordinal, s->rate, s->scale, s->headerSampleSize);
        }
        if (usable && s->fccType == kVids && m_video.size() < kAviMaxStreams)
            m_video.push_back(s.get());
        if (usable && s->fccType == kAuds && m_audio.size() < kAviMaxStreams)
            m_audio.push_back(s.get());
        // Every stream is kept in m_streams, so the ordinals taken from chunk ids still index it.
        m_streams.push_back(std::move(s));
    }

    // Nothing of the file is playable: no other reader should try what is
    // plainly an AVI file with hostile headers.
    if (leftOut > 0 && m_video.empty() && m_audio.empty())
        m_openError = ReaderOpenError::kNoUsableStream;

    Chunk movi = FindSibling(FirstChild(riff), kMovi, kList);
    if (movi.valid()) {
        m_movi = std::make_unique<Chunk>(movi);
        Chunk first = FirstChild(movi);
        // With recovery, FlatNext steps into movi and scans for the first believable header.
        if (!first.valid())
            first = FlatNext(movi, true);  // a damaged first header
        if (first.valid()) {
            m_moviFirst = std::make_unique<Chunk>(first);
            // Unless preloading is asked for, idx1 is only read when an entry is first missing
            // (FindEntry) or on a seek (Seek).
            m_indexPending = (aviFlags & kAvifHasIndex) != 0;
            if (m_indexPending && m_options.preloadIndex)
                LoadIdx1();
        }
    }
}

// ---------------------------------------------------------------------------
// Index building

bool AviFile::SetEntry(Stream& s, std::int64_t n, std::uint64_t offset, std::uint32_t sizeFlags,
                       std::int64_t keyDistance) {
    // The first source to fill an entry wins; idx1, OpenDML indexes and walking never overwrite
    // each other. Returns false only for n out of range.
    if (n < 0 || n >= s.entryCount)
        return false;
    Entry& e = s.index[n];
    if (e.filled())
        return true;
    // Offsets past 48 bits cannot be stored; point them past any medium.
    if (offset >> 48)
        offset = (std::uint64_t{1} << 48) - 1;
    e.offsetLow = static_cast<std::uint32_t>(offset);
    e.offsetHigh = static_cast<std::uint16_t>(offset >> 32);
    e.keyDistance =
        (keyDistance < 0 || keyDistance >= 65536) ? 0 : static_cast<std::uint16_t>(keyDistance);
    e.sizeFlags = sizeFlags;
    e.link = kFilled;
    return true;
}

namespace {
// Sizes that do not fit the entry's 30 bits become the largest one, which no
// buffer accepts, rather than spilling into the flag bits.
std::uint32_t ClampSize(std::uint64_t size) {
    if (size > kAviMaxEntrySize) {
        log::Printf(log::Level::kDebug, "AVI: chunk size %llu clamped to %u",
                    static_cast<unsigned long long>(size), kAviMaxEntrySize);
    }
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(size, kAviMaxEntrySize));
}
}  // namespace

// Splits size bytes at offset into blocks of blockBytes. The first piece of each block goes into
// its index entry, and later pieces go into extents chained from it. Callers only pour into block
// streams, since with blockBytes 0 each step would move no bytes.
void AviFile::Pour(Stream& s, std::uint64_t offset, std::uint64_t size, std::uint32_t flags) {
    while (size > 0 && s.pourEntry < s.entryCount) {
        // Example: with blockBytes 7348 and an empty block, a 10000-byte chunk fills entry k with
        // 7348 bytes and starts entry k + 1 with 2652. The next chunk's first 4696 bytes then
        // become an extent of k + 1.
        std::uint64_t m = std::min<std::uint64_t>(size, s.blockBytes - s.pourFill);
        std::uint32_t word = ClampSize(m) | flags;
        if (s.pourFill == 0) {
            Entry& e = s.index[s.pourEntry];
            // A block that another source has already filled is passed over piece by piece until
            // it is full, so that no extents are attached to it.
            s.pourSkip = e.filled();
            if (!s.pourSkip)
                SetEntry(s, s.pourEntry, offset, word, 0);
            s.pourTail = -1;
        } else if (!s.pourSkip) {
            // An extent position plus 1 must fit the 31 link bits; pouring stops before they run
            // out.
            if (s.extents.size() >= (std::size_t{1} << 31) - 2)
                return;
            Entry x{};
            std::uint64_t o = offset >> 48 ? (std::uint64_t{1} << 48) - 1 : offset;
            x.offsetLow = static_cast<std::uint32_t>(o);
            x.offsetHigh = static_cast<std::uint16_t>(o >> 32);
            x.sizeFlags = word;
            x.link = kFilled;
            s.extents.push_back(x);
            std::uint32_t pos = static_cast<std::uint32_t>(s.extents.size());  // position + 1
            if (s.pourTail < 0) {
                s.index[s.pourEntry].link = kFilled | pos;
            } else {
                s.extents[s.pourTail].link = kFilled | pos;
            }
            s.pourTail = pos - 1;
        }
        offset += m;
        size -= m;
        s.pourFill += m;
        if (s.pourFill >= s.blockBytes) {
            ++s.pourEntry;
            s.pourFill = 0;
        }
    }
}

void AviFile::LoadIdx1() {
    // Cleared first, so idx1 is tried only once even when it turns out unusable.
    m_indexPending = false;
    if (!m_riff || m_streams.empty())
        return;
    Chunk idx1 = FindSibling(FirstChild(*m_riff), kIdx1, kData);
    if (!idx1.valid() || idx1.size < 16) {
        log::Write(log::Level::kDebug, "AVI: no usable idx1; the index is built by walking the chunks");
        return;
    }
    std::uint64_t n = idx1.size / 16;
    // An idx1 larger than one uncached read is ignored, and walking builds the index instead.
    if (n * 16 > kMaxUncachedRead)
        return;
    auto* buf = static_cast<std::uint8_t*>(AllocLarge(static_cast<std::size_t>(n * 16)));
    if (!buf)
        return;
    if (!m_source->ReadUncached(buf, idx1.data, static_cast<std::size_t>(n * 16))) {
        FreeLarge(buf);
        return;
    }
    // Base: where stream 0's first chunk really lies, minus the offset idx1
    // gives for it. Offsets may be relative to movi or absolute; a candidate
    // is only taken when the headers it points at agree with the entries.
    std::uint64_t movi0 = m_moviFirst ? m_moviFirst->data : 0;
    // Tests a base on 9 entries spread evenly (for n = 1001: entries 0, 125, ..., 1000). The base
    // passes when more than half of the stream-data entries among them point at a header with the
    // same id and size.
    auto check = [&](std::int64_t base) {
        int checked = 0, good = 0;
        // Entries spread over the file; damage may hide a few of them, but a
        // wrong base matches none.
        constexpr int kPicks = 9;
        for (int k = 0; k < kPicks; ++k) {
            std::uint64_t p = (n - 1) * static_cast<std::uint64_t>(k) / (kPicks - 1);
            const std::uint8_t* e = buf + p * 16;
            std::uint32_t id = U32(e);
            if (Normalize(id) == id)
                continue;  // not stream data
            std::int64_t data = base + static_cast<std::int64_t>(U32(e + 8));
            ++checked;
            std::uint8_t h[8];
            if (data >= 8 && m_source->Read(h, static_cast<std::uint64_t>(data - 8), 8) &&
                Normalize(U32(h)) == Normalize(id) && U32(h + 4) == U32(e + 12)) {
                ++good;
            }
        }
        return good > 0 && 2 * good > checked;
    };
    std::int64_t probeBase = static_cast<std::int64_t>(movi0);
    if (m_moviFirst) {
        // The likeliest base: where stream 0's first chunk actually lies, minus the offset idx1
        // gives for that stream's first entry.
        Chunk c = FindLeafFlat(*m_moviFirst, m_streams[0]->pattern, false);
        if (c.valid()) {
            for (std::uint64_t i = 0; i < n; ++i) {
                if (Normalize(U32(buf + i * 16)) == m_streams[0]->pattern) {
                    probeBase = static_cast<std::int64_t>(c.data) -
                                static_cast<std::int64_t>(U32(buf + i * 16 + 8));
                    break;
                }
            }
        }
    }
    std::int64_t base = probeBase;
    if (!check(probeBase)) {
        // Adding movi.data + 4 turns offsets counted from the movi type into data positions;
        // adding 8 does the same for absolute header offsets. When neither check passes, the first
        // probe is kept.
        std::int64_t others[2] = {m_movi ? static_cast<std::int64_t>(m_movi->data) + 4 : 0, 8};
        for (std::int64_t b : others) {
            if (check(b)) {
                base = b;
                break;
            }
        }
    }

    // found is each chunk stream's next entry number; lastEnd is the padded end of its last
    // indexed chunk.
    std::int64_t found[kAviMaxStreams] = {};
    std::uint64_t lastEnd[kAviMaxStreams] = {};
    for (std::uint64_t i = 0; i < n; ++i) {
        const std::uint8_t* e = buf + i * 16;
        std::uint32_t id = Normalize(U32(e));
        // Entries that are not stream data (index chunks, lists, padding) are skipped.
        if (id == U32(e))
            continue;
        int ordinal = ((id >> 8) & 0xFF) - '0';
        if (ordinal < 0 || ordinal >= static_cast<int>(m_streams.size()))
            continue;
        Stream& s = *m_streams[ordinal];
        // A block stream with a super index gets its blocks from there, so it is not poured a
        // second time from idx1.
        if (!s.super.empty() && s.blockBytes)
            continue;  // the OpenDML index pours this stream
        std::int64_t data = base + static_cast<std::int64_t>(U32(e + 8));
        // A negative position becomes the largest storable offset, which ReadSample refuses as
        // past the medium.
        std::uint64_t offset =
            data < 0 ? (std::uint64_t{1} << 48) - 1 : static_cast<std::uint64_t>(data);
        std::uint32_t length = U32(e + 12);
        if (s.blockBytes) {
            if (s.pourEntry >= s.entryCount)
                continue;
            Pour(s, offset, length, kSeekPoint | kKeyFrame);
            found[ordinal] = s.pourEntry;
        } else {
            std::int64_t k = found[ordinal];
            if (k >= s.entryCount)
                continue;
            // Non-video entries always count as key frames.
            bool key = (U32(e + 4) & kAviifKeyframe) != 0 || !s.video;
            if (key)
                s.lastKey = k;
            SetEntry(s, k, offset, ClampSize(length) | (key ? kSeekPoint | kKeyFrame : 0),
                     k - s.lastKey);
            found[ordinal] = k + 1;
        }
        lastEnd[ordinal] = offset + length + (length & 1);
    }
    FreeLarge(buf);
    // A short idx1 (a capture that was cut off): walking goes on from the
    // chunk after the last indexed one.
    for (std::size_t k = 0; k < m_streams.size(); ++k) {
        Stream& s = *m_streams[k];
        // A partly filled block counts as one entry already indexed.
        std::int64_t have = s.blockBytes ? s.pourEntry + (s.pourFill ? 1 : 0) : found[k];
        if (have > 0 && have < s.entryCount && lastEnd[k] > 0) {
            log::Printf(log::Level::kDebug,
                        "AVI: idx1 ends at entry %lld of %lld for %s; the rest is rebuilt by walking",
                        static_cast<long long>(have), static_cast<long long>(s.entryCount),
                        media::FourccText(s.pattern).c_str());
            // Walking resumes at the chunk after the last indexed one, with walked at the count
            // already filled.
            s.cursor = FindLeafFlat(ReadChunkAt(lastEnd[k]), s.pattern, true);
            s.cursor.limit = m_fileSize;
            s.bytesUsed = 0;
            s.walked = have;
            s.walkEnded = !s.cursor.valid();
        }
    }
}

void AviFile::LoadStandardIndex(Stream& s, std::size_t j) {
    Stream::Super& se = s.super[j];
    // Marked loaded before any check, so a damaged standard index is never read twice.
    if (se.loaded)
        return;
    se.loaded = true;
    if (se.size < 32 || se.size > kAviMaxStdIndexBytes || se.offset >= m_fileSize)
        return;
    std::vector<std::uint8_t> ix(se.size);
    if (!m_source->ReadUncached(ix.data(), se.offset, ix.size()))
        return;
    // Byte 11 is bIndexType (after the 8-byte chunk header); entries start at byte 32 and take 8
    // bytes each: an offset and a size whose bit 31 marks a non-key frame.
    if (ix[11] != 1)
        return;  // not an index of chunks
    std::uint64_t slots = (se.size - 32) / 8;
    std::uint64_t used = U32(ix.data() + 12);
    if (used == 0 || used > slots)
        used = slots;
    if (used == 0)
        return;
    const std::uint8_t* entries = ix.data() + 32;
    // Base: qwBaseOffset as written, or where the stream's next chunk after
    // the index lies (index chunks placed before their data); whichever
    // points at a header that agrees with the first entry.
    auto check = [&](std::int64_t base) {
        std::int64_t data = base + static_cast<std::int64_t>(U32(entries));
        std::uint8_t h[8];
        return data >= 8 && m_source->Read(h, static_cast<std::uint64_t>(data - 8), 8) &&
               Normalize(U32(h)) == s.pattern && U32(h + 4) == (U32(entries + 4) & 0x7FFFFFFF);
    };
    std::int64_t probe = 0;
    // The chunk right after the index chunk, for indexes written ahead of their data.
    Chunk after = ReadChunkAt(se.offset + 8 + U32(ix.data() + 4));
    after.limit = m_fileSize;
    Chunk c = FindLeafFlat(after, s.pattern, false);
    if (c.valid())
        probe = static_cast<std::int64_t>(c.data) - static_cast<std::int64_t>(U32(entries));
    // qwBaseOffset at byte 20, with its top two bits masked off.
    std::int64_t written =
        static_cast<std::int64_t>(U64(ix.data() + 20) & ((std::uint64_t{1} << 62) - 1));
    std::int64_t base = probe;
    // The written base replaces the probe only when the probe fails its check and the written one
    // passes.
    if (!check(probe) && check(written))
        base = written;
    // The slot stays marked loaded, so a field index fills no entries.
    if (se.subtype == 1)
        return;  // field index: not supported
    for (std::uint64_t p = 0; p < used; ++p) {
        std::uint32_t off = U32(entries + p * 8);
        std::uint32_t size = U32(entries + p * 8 + 4);
        std::uint64_t offset = static_cast<std::uint64_t>(std::max<std::int64_t>(0, base + off));
        if (s.blockBytes) {
            // Block streams pour in file order and ignore se.first; LoadSuper keeps the slots in
            // order.
            Pour(s, offset, size & 0x7FFFFFFF, kSeekPoint | kKeyFrame);
            continue;
        }
        std::int64_t num = se.first + static_cast<std::int64_t>(p);
        if (num >= s.entryCount)
            break;
        bool key = (size & 0x80000000u) == 0;
        if (key)
            s.lastKey = num;
        SetEntry(s, num, offset, ClampSize(size & 0x7FFFFFFF) | (key ? kSeekPoint | kKeyFrame : 0),
                 num - s.lastKey);
    }
}

void AviFile::LoadSuper(Stream& s, std::size_t j) {
    // For block streams, asking for slot j loads every slot from superPoured up to j, so slot 5 on
    // its own loads slots 0 to 5.
    if (j >= s.super.size())
        return;
    if (s.blockBytes) {
        // Audio blocks straddle index chunks: pour them in file order.
        for (; s.superPoured <= j; ++s.superPoured) LoadStandardIndex(s, s.superPoured);
    } else {
        LoadStandardIndex(s, j);
    }
}

void AviFile::ResetCursor(Stream& s) {
    // Restarts walking at this stream's first chunk in movi.
    s.cursor = m_moviFirst ? FindLeafFlat(*m_moviFirst, s.pattern, true) : Chunk{};
    s.bytesUsed = 0;
    s.walked = 0;
    s.walkEnded = !s.cursor.valid();
}

// Fills entries from s.walked through n by stepping through this stream's chunks in file order.
// Each non-block chunk becomes one seek-point entry without a key frame flag. Its key distance is
// its own number, so it points back to entry 0.
void AviFile::Walk(Stream& s, std::int64_t n) {
    if (n >= s.entryCount)
        n = s.entryCount - 1;
    auto advance = [&] {
        s.cursor = FindLeafFlat(FlatNext(s.cursor, true), s.pattern, true);
        s.bytesUsed = 0;
    };
    while (s.walked <= n && s.cursor.valid()) {
        if (!s.blockBytes) {
            SetEntry(s, s.walked, s.cursor.data, ClampSize(s.cursor.size) | kSeekPoint, s.walked);
            advance();
        } else {
            // Gather one block from the rest of this chunk and the next ones.
            std::uint64_t need = s.blockBytes;
            // Offset and length of each piece making up the block.
            std::vector<std::pair<std::uint64_t, std::uint64_t>> pieces;
            while (need > 0 && s.cursor.valid()) {
                if (s.bytesUsed < 0)
                    s.bytesUsed = 0;
                std::uint64_t used = static_cast<std::uint64_t>(s.bytesUsed);
                std::uint64_t avail = s.cursor.size > used ? s.cursor.size - used : 0;
                std::uint64_t take = std::min(avail, need);
                if (take > 0)
                    pieces.emplace_back(s.cursor.data + used, take);
                s.bytesUsed += static_cast<std::int64_t>(take);
                need -= take;
                // A chunk used up moves the cursor to the next matching chunk, with recovery on.
                if (static_cast<std::uint64_t>(s.bytesUsed) >= s.cursor.size)
                    advance();
            }
            // No bytes are left, so walked stays at the unfilled entry.
            if (pieces.empty())
                break;
            // A block cut short by the end of the data is still delivered.
            if (!s.index[s.walked].filled()) {
                SetEntry(s, s.walked, pieces[0].first, ClampSize(pieces[0].second) | kSeekPoint, 0);
                std::int64_t tail = -1;
                for (std::size_t k = 1; k < pieces.size(); ++k) {
                    Entry x{};
                    x.offsetLow = static_cast<std::uint32_t>(pieces[k].first);
                    x.offsetHigh = static_cast<std::uint16_t>(pieces[k].first >> 32);
                    x.sizeFlags = ClampSize(pieces[k].second) | kSeekPoint;
                    x.link = kFilled;
                    s.extents.push_back(x);
                    std::uint32_t pos = static_cast<std::uint32_t>(s.extents.size());
                    (tail < 0 ? s.index[s.walked].link : s.extents[tail].link) = kFilled | pos;
                    tail = pos - 1;
                }
            }
        }
        ++s.walked;
    }
    if (!s.cursor.valid())
        s.walkEnded = true;
}

// Confirms a resync candidate by following up to 256 chunks, without recovery. More than 10 chunks
// of this stream confirm it. A chunk of kResyncMaxChunk bytes or more stops the count.
bool AviFile::ConfirmCandidate(const Stream& s, std::uint64_t at) {
    Chunk c = ReadChunkAt(at);
    c.limit = m_fileSize;
    if (!Fits(c))
        return false;
    int count = 0;
    bool cleanEnd = false;
    for (int k = 0; k < kResyncConfirmChunks && c.valid(); ++k) {
        if (c.kind == kData) {
            if (c.size >= kResyncMaxChunk)
                break;
            if (Normalize(c.id) == s.pattern)
                ++count;
        }
        if (count > kResyncConfirmCount)
            return true;
        // Where FlatNext looks next; if that lies at the file's end, the walk ended cleanly.
        std::uint64_t next = (c.list() && c.size >= 8) ? c.data : c.End();
        Chunk n = FlatNext(c, false);
        if (!n.valid() && next + 8 > m_fileSize)
            cleanEnd = true;
        c = n;
    }
    // Near the end of the file fewer chunks remain; a chain of sound headers
    // that runs right to the end confirms as well.
    return cleanEnd && count > 0;
}

void AviFile::Resync(Stream& s, std::int64_t n) {
    ++m_resyncCount;
    std::uint64_t moviSize = m_movi ? m_movi->size : m_fileSize;
    // An estimated position, in proportion to the entry: entry 500 of 1000 in a 100 MB movi starts
    // about 50 MB past the RIFF data.
    std::uint64_t pos = m_riff->data + static_cast<std::uint64_t>(MulDiv(
                                           n, moviSize, static_cast<std::uint64_t>(s.entryCount)));
    std::int64_t lastVideo = m_lastVideoResync.load();
    // Audio within kResyncNear of the last video resync starts where video did, so both streams
    // pick up the same stretch of the file.
    if (!s.video && lastVideo >= 0) {
        std::uint64_t lv = static_cast<std::uint64_t>(lastVideo);
        if ((pos > lv ? pos - lv : lv - pos) < kResyncNear)
            pos = lv;
    }
    std::uint8_t window[kResyncWindow];
    std::uint64_t found = 0;
    bool confirmed = false;
    for (std::uint64_t start = pos;
         start < m_fileSize && start - pos < kResyncScanLimit && !confirmed;
         start += kResyncPositions) {
        if (!m_source->Read(window, start, sizeof window))
            break;
        for (std::size_t i = 0; i < kResyncPositions && !confirmed; ++i) {
            // A candidate needs this stream's id and a size below kResyncMaxCandidate before the
            // costlier confirmation runs.
            if (Normalize(U32(window + i)) != s.pattern ||
                U32(window + i + 4) >= kResyncMaxCandidate)
                continue;
            if (ConfirmCandidate(s, start + i)) {
                found = start + i;
                confirmed = true;
            }
        }
    }
    if (confirmed) {
        Chunk c = ReadChunkAt(found);
        c.limit = m_fileSize;
        s.cursor = FindLeafFlat(c, s.pattern, true);
        if (s.video && s.cursor.valid()) {
            // Records the header position for the audio check above.
            m_lastVideoResync = static_cast<std::int64_t>(s.cursor.data - 8);
            // Start half a second on, so that audio, which resynchronises at
            // this position, has its data before the picture.
            std::uint64_t half = s.entryRate / s.entryScale / 2;
            for (std::uint64_t k = 0; k < half && s.cursor.valid(); ++k) {
                s.cursor = FindLeafFlat(FlatNext(s.cursor, true), s.pattern, true);
            }
        }
        s.cursor.limit = m_fileSize;
        s.bytesUsed = 0;
        // The chunk found stands for entry n from here on, since its true number is not known.
        s.walked = n;
        s.walkEnded = !s.cursor.valid();
        log::Printf(log::Level::kDebug, "AVI: %s resynchronised at offset %llu for entry %lld",
                    media::FourccText(s.pattern).c_str(), static_cast<unsigned long long>(found),
                    static_cast<long long>(n));
    } else {
        log::Printf(log::Level::kDebug, "AVI: %s found no chunk to resynchronise on for entry %lld",
                    media::FourccText(s.pattern).c_str(), static_cast<long long>(n));
        ResetCursor(s);
    }
    // The walk from the new cursor fills entry n itself.
    Walk(s, n);
}

// Tries each source in order of cost and stops at the first that fills entry n. Returns null when
// n is out of range, there is no index, or every source fails.
AviFile::Entry* AviFile::FindEntry(Stream& s, std::int64_t n) {
    if (n < 0 || n >= s.entryCount || !s.index)
        return nullptr;
    if (s.index[n].filled())
        return &s.index[n];
    // A cursor that ran off the end stays there until an earlier entry is
    // wanted: walking the whole file again for every read would go nowhere.
    if ((!s.cursor.valid() && !s.walkEnded) || n < s.walked)
        ResetCursor(s);
    if (!s.super.empty()) {
        for (std::size_t j = 0; j < s.super.size(); ++j) {
            const auto& se = s.super[j];
            // Loads the slot whose range holds n. When that does not fill n, the neighbouring
            // slots are loaded too, in case the entry lies in one of them.
            if (se.count > 0 && n >= se.first && n < se.first + se.count) {
                LoadSuper(s, j);
                if (!s.index[n].filled()) {
                    if (j + 1 < s.super.size())
                        LoadSuper(s, j + 1);
                    if (j > 0)
                        LoadSuper(s, j - 1);
                }
                break;
            }
        }
        if (s.index[n].filled())
            return &s.index[n];
    }
    // Walks only when n lies within kWalkAhead entries of the walk; farther entries try idx1 and
    // resync first.
    if (n < s.walked + kWalkAhead)
        Walk(s, n);
    if (s.index[n].filled())
        return &s.index[n];
    if (m_indexPending)
        LoadIdx1();
    if (s.index[n].filled())
        return &s.index[n];
    // Build-index mode walks the whole way instead of jumping. Otherwise a resync runs unless the
    // walk has ended with n already behind it.
    if (m_options.buildIndexMode) {
        Walk(s, n);
    } else if (!s.walkEnded || n >= s.walked) {
        if (m_riff)
            Resync(s, n);
    }
    return s.index[n].filled() ? &s.index[n] : nullptr;
}

// Sums sizes, extents included, over the run of filled entries from 0; it stops at the first
// unfilled one.
std::uint64_t AviFile::SumBytes(const Stream& s) const {
    std::uint64_t total = 0;
    for (std::int64_t n = 0; n < s.entryCount && s.index[n].filled(); ++n) {
        const Entry* e = &s.index[n];
        while (true) {
            total += e->sizeFlags & kSizeMask;
            std::uint32_t next = e->next();
            // The chain also ends at an out-of-range link.
            if (next == 0 || next > s.extents.size())
                break;
            e = &s.extents[next - 1];
        }
    }
    return total;
}

// ---------------------------------------------------------------------------
// Reading and seeking

AviFile::Stream* AviFile::VideoStream(int i) const {
    return i >= 0 && static_cast<std::size_t>(i) < m_video.size() ? m_video[i] : nullptr;
}
AviFile::Stream* AviFile::AudioStream(int i) const {
    return i >= 0 && static_cast<std::size_t>(i) < m_audio.size() ? m_audio[i] : nullptr;
}

std::int64_t AviFile::TimeOf(const Stream& s, std::int64_t n) const {
    // scale x 10^7 alone can pass 64 bits for the block streams' scales.
    __int128 t = static_cast<__int128>(n) * s.entryScale * kUnitsPerSecond / s.entryRate;
    if (t > INT64_MAX)
        return INT64_MAX;
    if (t < INT64_MIN)
        return INT64_MIN;
    return static_cast<std::int64_t>(t);
}

std::int64_t AviFile::EntryAt(const Stream& s, std::int64_t time) const {
    __int128 num = static_cast<__int128>(time) * s.entryRate;
    __int128 den = static_cast<__int128>(s.entryScale) * kUnitsPerSecond;
    __int128 q = num / den;
    // Rounds toward minus infinity. A time of -1 gives entry -1, where plain division would give
    // 0.
    if (num % den != 0 && num < 0)
        --q;  // floor
    if (q > INT64_MAX)
        return INT64_MAX;
    if (q < INT64_MIN)
        return INT64_MIN;
    return static_cast<std::int64_t>(q);
}

// Copies every piece of the current entry into buffer and reports the entry's time and flags. A
// buffer too small (capacity from *size) or a failed read gives kSampleSkipped with the bytes
// copied so far. current advances even then.
std::int32_t AviFile::ReadSample(Stream* s, void* buffer, std::uint32_t* size, std::int64_t* time,
                                 std::uint32_t* flags) {
    if (!s)
        return kSampleSkipped;
    std::uint32_t capacity = size ? *size : 0;
    if (size)
        *size = 0;
    Entry* e = FindEntry(*s, s->current);
    if (!e)
        return kSampleEndOfStream;
    std::int32_t status = kSampleOk;
    std::uint32_t copied = 0;
    auto* out = static_cast<std::uint8_t*>(buffer);
    const Entry* piece = e;
    std::size_t guard = 0;
    while (piece) {
        std::uint32_t n = piece->sizeFlags & kSizeMask;
        std::uint64_t off = piece->offset();
        // copied never exceeds capacity, so capacity - copied cannot wrap.
        if (n > capacity - copied || (n > 0 && !out)) {
            status = kSampleSkipped;
            break;
        }
        // A piece that reaches past the end of the medium is not a sample.
        if (n > 0 &&
            (off > m_fileSize || m_fileSize - off < n || !m_source->Read(out + copied, off, n))) {
            status = kSampleSkipped;
            break;
        }
        copied += n;
        std::uint32_t next = piece->next();
        // guard stops after as many links as there are extents, so a chain that loops still ends.
        if (next == 0 || next > s->extents.size() || ++guard > s->extents.size())
            break;
        piece = &s->extents[next - 1];
    }
    if (size)
        *size = copied;
    if (time)
        *time = TimeOf(*s, s->current);
    if (flags)
        *flags = s->pendingFlags | ((e->sizeFlags & kKeyFrame) ? kSampleSyncPoint : 0);
    ++s->current;
    s->pendingFlags = 0;
    return status;
}

std::int32_t AviFile::ReadVideoSample(int i, void* buffer, std::uint32_t* size, std::int64_t* time,
                                      std::uint32_t* flags) {
    return ReadSample(VideoStream(i), buffer, size, time, flags);
}
std::int32_t AviFile::ReadAudioSample(int i, void* buffer, std::uint32_t* size, std::int64_t* time,
                                      std::uint32_t* flags) {
    return ReadSample(AudioStream(i), buffer, size, time, flags);
}

// Positions the stream on the entry at time. A positive direction moves forward to the next seek
// point, a negative one back to the previous, and 0 keeps the entry. Returns that entry's time.
std::int64_t AviFile::Seek(Stream* s, std::int64_t time, int direction) {
    if (!s || s->entryCount <= 0)
        return 0;
    std::int64_t n = std::clamp<std::int64_t>(EntryAt(*s, time), 0, s->entryCount - 1);
    // Loads idx1 first so the search below finds indexed seek points, unless entry 0 is wanted or
    // a super index serves the stream.
    if (m_indexPending && n != 0 && s->super.empty())
        LoadIdx1();
    auto seekPoint = [&](std::int64_t k) -> int {  // 1 seek point, 0 not, -1 no entry
        Entry* e = FindEntry(*s, k);
        if (!e)
            return -1;
        return (e->sizeFlags & kSeekPoint) ? 1 : 0;
    };
    if (direction > 0) {
        std::int64_t k = n;
        int r = 0;
        while (k < s->entryCount && (r = seekPoint(k)) == 0) ++k;
        if (r == 1) {
            n = k;
        } else if (r == -1) {
            // An entry that cannot be found ends the search, on the entry just before it.
            n = k > n ? k - 1 : n;
        } else {
            // Past the last entry: the last seek point before the end.
            k = s->entryCount - 1;
            while (k > 0 && seekPoint(k) == 0) --k;
            n = k;
        }
    } else if (direction < 0) {
        std::int64_t k = n;
        while (k > 0 && seekPoint(k) == 0) --k;
        n = k;
    }
    s->current = n;
    // The next sample is reported as a discontinuity and a sync point.
    s->pendingFlags = kSampleDiscontinuity | kSampleSyncPoint;
    return TimeOf(*s, n);
}

std::int64_t AviFile::SeekVideo(int i, std::int64_t time, int direction) {
    return Seek(VideoStream(i), time, direction);
}
std::int64_t AviFile::SeekAudio(int i, std::int64_t time, int direction) {
    return Seek(AudioStream(i), time, direction);
}

// Jumps forward past entries up to the key frame at or before time, and adds the jump to *skipped.
// Example: current 10 and target entry 40 with key distance 5 give 35, adding 25.
bool AviFile::SkipVideoToKey(int i, std::int64_t time, std::int64_t* skipped) {
    Stream* s = VideoStream(i);
    if (!s)
        return false;
    std::int64_t n = EntryAt(*s, time);
    if (n < 0 || n >= s->entryCount || n <= s->current)
        return false;
    Entry* e = FindEntry(*s, n);
    if (!e)
        return false;
    std::int64_t target =
        e->keyDistance ? n - e->keyDistance : ((e->sizeFlags & kKeyFrame) ? n : 0);
    if (target <= s->current)
        return false;
    if (skipped)
        *skipped += target - s->current;
    s->current = target;
    s->pendingFlags = kSampleDiscontinuity;
    return true;
}

void AviFile::GetStreamCounts(int* video, int* audio, int* other) {
    if (video)
        *video = static_cast<int>(m_video.size());
    if (audio)
        *audio = static_cast<int>(m_audio.size());
    // Only video and audio streams are offered.
    if (other)
        *other = 0;
}

// ---------------------------------------------------------------------------
// Stream information

bool AviFile::GetVideoStreamInfo(int i, std::int64_t* entryCount, std::int64_t* duration,
                                 media::MediaType* mediaType, std::string* containerTag,
                                 std::uint32_t* maxSampleSize, std::uint32_t* sampleSize,
                                 std::uint64_t* totalBytes) {
    Stream* s = VideoStream(i);
    if (!s)
        return false;
    if (entryCount)
        *entryCount = s->entryCount;
    if (duration)
        *duration = TimeOf(*s, s->entryCount);
    if (mediaType) {
        media::MediaType mt;
        mt.majorType = media::kMediaTypeVideo;
        // The biCompression field; 0 means uncompressed RGB, identified by biBitCount at byte 14.
        std::uint32_t compression = media::FormatU32(s->format, 16);
        if (compression != 0) {
            mt.subtype = media::FourccGuid(compression);
        } else {
            switch (media::FormatU16(s->format, 14)) {
                case 1:
                    mt.subtype = media::kSubtypeRgb1;
                    break;
                case 4:
                    mt.subtype = media::kSubtypeRgb4;
                    break;
                case 8:
                    mt.subtype = media::kSubtypeRgb8;
                    break;
                case 16:
                    mt.subtype = media::kSubtypeRgb555;
                    break;
                case 24:
                    mt.subtype = media::kSubtypeRgb24;
                    break;
                case 32:
                    mt.subtype = media::kSubtypeRgb32;
                    break;
                default:
                    break;
            }
        }
        mt.fixedSizeSamples = false;
        mt.temporalCompression = true;
        mt.sampleSize = 0;
        mt.formatType = media::kFormatVideoInfo;
        // A video info header: the bitmap header is copied at byte 48 and the 64-bit frame
        // duration is written at byte 40. The size is at least 88 bytes.
        mt.format.assign(
            std::max<std::size_t>(s->format.size() + media::kVideoInfoHeaderPrefix, 88), 0);
        if (!s->format.empty())
            std::memcpy(mt.format.data() + 48, s->format.data(), s->format.size());
        std::int64_t perFrame = MulDiv(kUnitsPerSecond, s->entryScale, s->entryRate);
        for (int b = 0; b < 8; ++b)
            mt.format[40 + b] =
                static_cast<std::uint8_t>(static_cast<std::uint64_t>(perFrame) >> (8 * b));
        *mediaType = std::move(mt);
    }
    if (containerTag)
        *containerTag = m_containerTag;
    if (maxSampleSize)
        *maxSampleSize =
            std::max<std::uint32_t>(s->sampleSize >= 1 ? s->sampleSize : s->suggestedBuffer, 65536);
    if (sampleSize)
        *sampleSize = s->sampleSize;
    if (totalBytes)
        *totalBytes = SumBytes(*s);
    return true;
}

bool AviFile::GetAudioStreamInfo(int i, std::int64_t* entryCount, std::int64_t* duration,
                                 media::MediaType* mediaType, std::uint32_t* maxSampleSize,
                                 std::uint32_t* sampleSize, std::uint64_t* totalBytes) {
    Stream* s = AudioStream(i);
    if (!s)
        return false;
    if (entryCount)
        *entryCount = s->entryCount;
    if (duration)
        *duration = TimeOf(*s, s->entryCount);
    if (mediaType) {
        media::MediaType mt;
        mt.majorType = media::kMediaTypeAudio;
        std::uint16_t tag = media::FormatU16(s->format, 0);
        mt.subtype = media::FourccGuid(tag);
        // For the extensible format, the subformat GUID at byte 24 replaces the subtype built from
        // the tag.
        if (tag == media::kWaveFormatExtensible &&
            s->format.size() >= media::kWaveFormatExtensibleSize) {
            const std::uint8_t* g = s->format.data() + 24;
            mt.subtype.data1 = U32(g);
            mt.subtype.data2 = U16(g + 4);
            mt.subtype.data3 = U16(g + 6);
            std::memcpy(mt.subtype.data4, g + 8, 8);
        }
        mt.fixedSizeSamples = true;
        mt.sampleSize = s->blockBytes;
        mt.formatType = media::kFormatWaveFormatEx;
        // PCM keeps the first 16 bytes, zero-padded to the full structure with cbSize 0. Other
        // tags add cbSize extra bytes, zero where the stored format is shorter.
        if (tag == media::kWaveFormatPcm) {
            mt.format.assign(s->format.begin(),
                             s->format.begin() + std::min<std::size_t>(16, s->format.size()));
            mt.format.resize(media::kWaveFormatExSize, 0);  // cbSize 0
        } else {
            std::size_t want = media::kWaveFormatExSize + media::FormatU16(s->format, 16);
            mt.format.assign(want, 0);
            if (!s->format.empty())
                std::memcpy(mt.format.data(), s->format.data(), std::min(want, s->format.size()));
        }
        *mediaType = std::move(mt);
    }
    if (maxSampleSize)
        *maxSampleSize =
            std::max<std::uint32_t>(s->blockBytes > 0 ? s->blockBytes : s->suggestedBuffer, 65536);
    if (sampleSize)
        *sampleSize = s->sampleSize;
    if (totalBytes)
        *totalBytes = SumBytes(*s);
    return true;
}

// Fills info with the entry's time, offset, flags, key distance, and the total size and piece
// count across its extent chain.
bool AviFile::GetEntry(bool video, int i, std::int64_t n, EntryInfo* info) {
    Stream* s = video ? VideoStream(i) : AudioStream(i);
    if (!s)
        return false;
    Entry* e = FindEntry(*s, n);
    if (!e)
        return false;
    if (info) {
        info->time = TimeOf(*s, n);
        info->offset = e->offset();
        info->key = (e->sizeFlags & kKeyFrame) != 0;
        info->seekPoint = (e->sizeFlags & kSeekPoint) != 0;
        info->keyDistance = e->keyDistance;
        info->size = 0;
        info->pieces = 0;
        const Entry* p = e;
        while (true) {
            info->size += p->sizeFlags & kSizeMask;
            ++info->pieces;
            std::uint32_t next = p->next();
            if (next == 0 || next > s->extents.size() ||
                info->pieces > static_cast<int>(s->extents.size()))
                break;
            p = &s->extents[next - 1];
        }
    }
    return true;
}

bool AviFile::GetTiming(bool video, int i, StreamTiming* timing) const {
    Stream* s = video ? VideoStream(i) : AudioStream(i);
    if (!s || !timing)
        return false;
    // The codec is biCompression for video and the format tag for audio.
    timing->codec = video ? media::FormatU32(s->format, 16) : media::FormatU16(s->format, 0);
    timing->rate = s->entryRate;
    timing->scale = s->entryScale;
    timing->start = s->startTime;
    timing->samplesPerEntry = s->samplesPerEntry;
    return true;
}

bool AviFile::FrameAspect(int i, std::uint32_t* x, std::uint32_t* y) const {
    const Stream* s = VideoStream(i);
    // Fails when the video properties header gave no aspect.
    if (!s || s->aspectX == 0 || s->aspectY == 0)
        return false;
    *x = s->aspectX;
    *y = s->aspectY;
    return true;
}

std::int64_t AviFile::CurrentEntry(bool video, int i) const {
    Stream* s = video ? VideoStream(i) : AudioStream(i);
    return s ? s->current : 0;
}

}  // namespace morvent
