/*
 * Reads a RealMedia container and delivers its video frames and audio blocks as samples. Parse
 * walks the header chunks up to DATA, turns each MDPR chunk into a Stream when its cook, AC-3 or
 * RV description is accepted, and loads any INDX chain. Each Stream keeps its own cursor over the
 * shared DATA chunk. NextPacket steps over other streams' packets and resyncs after a bad header;
 * video slices are put together into a slice-table frame, and cook packets are de-interleaved into
 * a superblock that is handed out one block at a time. Seek and SkipVideoToKey find a key frame
 * with a throwaway probe Stream, then Restart moves the real stream and marks its next sample.
 */
#include "input/real_file.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <set>

namespace morvent {

using media::MakeFourcc;

namespace {

// Chunk ids and codec tags; each is compared with Le32 (or Cursor::Fourcc) of four bytes read from
// the file.
constexpr std::uint32_t kRmf = MakeFourcc('.', 'R', 'M', 'F');
constexpr std::uint32_t kProp = MakeFourcc('P', 'R', 'O', 'P');
constexpr std::uint32_t kMdpr = MakeFourcc('M', 'D', 'P', 'R');
constexpr std::uint32_t kData = MakeFourcc('D', 'A', 'T', 'A');
constexpr std::uint32_t kIndx = MakeFourcc('I', 'N', 'D', 'X');
constexpr std::uint32_t kVido = MakeFourcc('V', 'I', 'D', 'O');
constexpr std::uint32_t kMlti = MakeFourcc('M', 'L', 'T', 'I');
constexpr std::uint32_t kRaHeader = MakeFourcc('.', 'r', 'a', '\xfd');
constexpr std::uint32_t kCook = MakeFourcc('c', 'o', 'o', 'k');
constexpr std::uint32_t kDnet = MakeFourcc('d', 'n', 'e', 't');
constexpr std::uint32_t kGenr = MakeFourcc('g', 'e', 'n', 'r');
constexpr std::uint32_t kInt0 = MakeFourcc('I', 'n', 't', '0');
constexpr std::uint16_t kWaveFormatAc3 = 0x2000;
constexpr std::size_t kChunkHeader = 10;  // id, size, version
constexpr std::size_t kDataHeader = 18;   // chunk header, packet count, next DATA
// In each INDX entry the time in milliseconds is read at byte 2 and the packet header's offset at
// byte 6; the other bytes are not read.
constexpr std::size_t kIndexEntry = 14;
// Bit of a packet header's flag byte that marks a key packet.
constexpr std::uint8_t kPacketKey = 2;
// The source filter reads bit 0 of the flags as "this sample has no time of
// its own": the blocks after the first of an interleaved audio superblock.
constexpr std::uint32_t kSampleUntimed = 1;
// Times passed in and out are in units of 1/10000 ms, so 250 ms is 2,500,000 units.
constexpr std::int64_t kUnitsPerMs = 10000;
// Floor for every stream's reported maxSample.
constexpr std::uint32_t kMinMaxSample = 65536;
// How far before its target an audio seek starts when it follows the video
// stream's index, in milliseconds.
constexpr std::int64_t kRealForeignIndexLead = 2000;

// Only these four codecs are accepted; any other VIDO codec makes ParseMdpr drop the stream.
bool IsRealVideo(std::uint32_t fourcc) {
    return fourcc == MakeFourcc('R', 'V', '1', '0') || fourcc == MakeFourcc('R', 'V', '2', '0') ||
           fourcc == MakeFourcc('R', 'V', '3', '0') || fourcc == MakeFourcc('R', 'V', '4', '0');
}

// Bounds-checked big-endian reading of a header block.
class Cursor {
public:
    // Failure is sticky: once a read runs past the end, every later U8, U16, U32 or Fourcc returns
    // 0 and Left() returns 0, so a parser can read a run of fields and test Ok() once.
    Cursor(const std::uint8_t* p, std::size_t n) : m_p(p), m_n(n) {}
    bool Skip(std::size_t k) {
        if (m_n - m_at < k || m_at > m_n) {
            m_ok = false;
            return false;
        }
        m_at += k;
        return true;
    }
    std::uint32_t U8() { return Take(1) ? m_p[m_at - 1] : 0; }
    std::uint32_t U16() { return Take(2) ? Be16(m_p + m_at - 2) : 0; }
    std::uint32_t U32() { return Take(4) ? Be32(m_p + m_at - 4) : 0; }
    // Read in little-endian order, like the chunk ids, unlike the big-endian numeric fields.
    std::uint32_t Fourcc() { return Take(4) ? Le32(m_p + m_at - 4) : 0; }
    // A string with a one-byte length; its first four bytes as a FOURCC.
    std::uint32_t Str8() {
        std::uint32_t len = U8();
        // A string shorter than four bytes leaves the rest zero: a length of 2 with bytes "ab"
        // gives the bytes a, b, 0, 0. A longer string is consumed whole but only its first four
        // bytes count.
        std::uint8_t b[4] = {};
        if (!Take(len))
            return 0;
        std::memcpy(b, m_p + m_at - len, std::min<std::uint32_t>(len, 4));
        return Le32(b);
    }
    const std::uint8_t* Here() const { return m_p + m_at; }
    // Returning 0 after a failure makes checks such as "typeLen > c.Left()" reject the field.
    std::size_t Left() const { return m_ok ? m_n - m_at : 0; }
    bool Ok() const { return m_ok; }

private:
    // Take only moves m_at within m_n, so m_n - m_at cannot wrap around.
    bool Take(std::size_t k) {
        if (!m_ok || m_n - m_at < k) {
            m_ok = false;
            return false;
        }
        m_at += k;
        return true;
    }
    const std::uint8_t* m_p;
    std::size_t m_n;
    std::size_t m_at = 0;
    bool m_ok = true;
};

}  // namespace

// One packet header found in the DATA chunk, filled in by HeaderAt.
struct RealFile::Packet {
    std::uint64_t at = 0;       // header
    std::uint64_t payload = 0;  // first payload byte
    std::uint32_t size = 0;     // payload bytes present in the file
    std::uint64_t next = 0;     // header of the following packet
    std::uint32_t stream = 0;
    // The packet's time in milliseconds, from its header.
    std::uint32_t ms = 0;
    std::uint8_t flags = 0;
    // Only sub-stream 0 is ever read; NextPacket steps over the others.
    int subStream = 0;
};

// Everything known about one stream: its description from the MDPR, its index, and the state of
// reading it. Each stream has its own cursor, so streams are read independently over the same DATA
// chunk.
struct RealFile::Stream {
    // Matched against the stream number in each packet header.
    std::uint32_t number = 0;
    bool video = false;
    std::uint32_t codec = 0;
    media::MediaType type;
    // In 1/10000 ms units; filled from the file's PROP duration when the MDPR gives none.
    std::int64_t duration = 0;
    // An estimate: frames from duration and frame rate for video, blocks from totalBytes for
    // audio.
    std::int64_t entryCount = 0;
    // Estimated from duration and average bit rate, not counted from packets.
    std::uint64_t totalBytes = 0;
    std::uint32_t maxSample = kMinMaxSample;
    std::uint32_t fps16 = 0;  // 16.16 frames per second
    // Audio interleaving: h packets of w bytes form a superblock of blocks.
    bool genr = false;
    // For cook without genr interleaving h is forced to 1; for AC-3 w is at least 1.
    std::uint32_t h = 1, w = 0, blockBytes = 0;
    // Times never decrease along the list, because ReadIndex appends only such entries; Seek's
    // scan for the last entry at or before a time depends on this.
    std::vector<std::pair<std::uint32_t, std::uint64_t>> index;  // ms, packet header

    // Reading.
    std::uint64_t cursor = 0;
    std::vector<std::uint8_t> payload;
    // At or past payload.size() a new packet must be fetched.
    std::size_t payloadPos = 0;
    std::uint32_t payloadMs = 0;
    bool payloadKey = false;
    bool payloadFresh = false;  // no sample taken from it yet
    // Video frame being put together.
    std::vector<std::uint8_t> frame;
    bool assembling = false;
    // slices is the count the frame's first slice announced, curSlice how many have been stored,
    // bufPos where the next slice's bytes go in frame.
    std::uint32_t slices = 0, curSlice = 0, bufPos = 0;
    // -1 matches no picture number, so the first slice after a Restart always opens a frame.
    int curPic = -1;
    // Audio superblock.
    std::vector<std::uint8_t> superblock;
    // subCount is how many packets of the current superblock are stored; blocksLeft is how many
    // blocks are still to hand out.
    std::uint32_t subCount = 0, blocksLeft = 0;
    std::uint32_t superMs = 0;
    // Only the first block handed out from a superblock carries its time.
    bool superTimed = false;
    std::vector<std::uint8_t> sample;
    // Count of samples delivered; Seek resets it to an estimate.
    std::int64_t nextEntry = 0;
    // Added to the flags of the next sample only, then cleared by Deliver.
    std::uint32_t pendingFlags = 0;
    // The last key frame this stream's reading passed (0: none yet).
    std::uint64_t lastKeyAt = 0;
    std::uint32_t lastKeyMs = 0;
};

// Parse runs only when the base class opened the source.
RealFile::RealFile(const std::string& path, std::string* errorText, const ReaderOptions& options)
    : SourcedReader(path, errorText, options) {
    if (Opened())
        Parse(errorText);
}

RealFile::RealFile(std::unique_ptr<ByteSource> source, const std::string& name,
                   std::string* errorText, const ReaderOptions& options)
    : SourcedReader(std::move(source), name, errorText, options) {
    if (Opened())
        Parse(errorText);
}

RealFile::~RealFile() = default;

// Walks the header chunks in order from the end of the .RMF chunk until DATA, then sets up the
// streams and reads the index, then estimates entry counts.
void RealFile::Parse(std::string* errorText) {
    m_fileSize = m_source->Size();
    // Clears the stream lists so that a failed parse exposes no streams; it returns void, so
    // "return unknown()" works.
    auto unknown = [&] {
        m_openError = ReaderOpenError::kUnknownFormat;
        AppendUnknownFormat(errorText);
        m_streams.clear();
        m_video.clear();
        m_audio.clear();
    };
    std::uint8_t h[kDataHeader];
    // The first chunk's id must be .RMF; the buffer is sized for a DATA header though only 8 or 10
    // bytes go into it here.
    if (m_fileSize < kDataHeader || !m_source->Read(h, 0, 8) || Le32(h) != kRmf)
        return unknown();
    // The .RMF chunk's own size is where the next chunk starts: a size of 18 puts the next chunk
    // at offset 18.
    std::uint64_t at = Be32(h + 4);
    if (at < 8 || at > kRealMaxHeaderChunk)
        return unknown();
    std::uint64_t indexOffset = 0;
    std::uint32_t propDurationMs = 0;
    bool sawData = false;
    // Bounded both by the chunk count and by room for a 10-byte chunk header; the walk ends at
    // DATA.
    for (int n = 0; n < kRealMaxHeaderChunks && at + kChunkHeader <= m_fileSize; ++n) {
        if (!m_source->Read(h, at, kChunkHeader))
            break;
        const std::uint32_t id = Le32(h);
        const std::uint32_t size = Be32(h + 4);
        if (id == kData) {
            m_dataStart = at + kDataHeader;
            // A size that runs past the end (a cut download) ends at the file's end.
            m_dataEnd = size >= kDataHeader && at + size <= m_fileSize ? at + size : m_fileSize;
            sawData = true;
            break;
        }
        // Any malformed size ends the walk; without a DATA chunk the file is then reported as
        // unknown.
        if (size < kChunkHeader || size > kRealMaxHeaderChunk || at + size > m_fileSize)
            break;
        if (id == kProp || id == kMdpr) {
            std::vector<std::uint8_t> body(size - kChunkHeader);
            if (!body.empty() && !m_source->Read(body.data(), at + kChunkHeader, body.size()))
                break;
            // Offsets are within the body after the 10-byte chunk header: duration at 20, index
            // offset at 28; shorter PROP bodies are ignored.
            if (id == kProp && body.size() >= 40) {
                propDurationMs = Be32(body.data() + 20);
                indexOffset = Be32(body.data() + 28);
            } else if (id == kMdpr && static_cast<int>(m_declared.size()) < kRealMaxStreams) {
                ParseMdpr(body.data(), body.size());
            }
        }
        at += size;
    }
    if (!sawData || m_dataStart > m_dataEnd)
        return unknown();
    // A PROP duration of 60000 ms gives 600,000,000 units.
    m_duration = static_cast<std::int64_t>(propDurationMs) * kUnitsPerMs;
    // A RealMedia file whose every stream was left out (no decoder) is ours
    // and unplayable: no other reader should try it.
    if (m_streams.empty() && !m_declared.empty())
        m_openError = ReaderOpenError::kNoUsableStream;
    // All cursors start at the first packet header after the DATA header.
    for (auto& s : m_streams) {
        if (s->duration <= 0)
            s->duration = m_duration;
        s->cursor = m_dataStart;
        (s->video ? m_video : m_audio).push_back(s.get());
    }
    // The index is read only now because entries outside [m_dataStart, m_dataEnd) are dropped.
    if (indexOffset != 0)
        ReadIndex(indexOffset);
    for (auto& s : m_streams) {
        const std::int64_t ms = s->duration / kUnitsPerMs;
        if (s->video) {
            // Frames = ms × fps16 / (1000 × 65536), rounded to nearest by adding half the divisor;
            // __int128 keeps the product from overflowing. With ms 10000 and fps16 = 25 × 65536
            // this gives 16,416,768,000 / 65,536,000 = 250.
            s->entryCount = static_cast<std::int64_t>(
                (static_cast<__int128>(ms) * s->fps16 + 500 * 65536) / (1000 * 65536));
        } else {
            // Blocks = estimated bytes / block: 160000 bytes with w = 400 gives 400; a zero block
            // gives 0.
            std::uint64_t bytes = s->totalBytes;
            std::uint32_t block = s->genr ? s->blockBytes : s->w;
            s->entryCount = block > 0 ? static_cast<std::int64_t>(bytes / block) : 0;
        }
    }
}

// Parses one MDPR body into a Stream and keeps it only if every check passes; on false the stream
// is dropped, but a readable number stays in m_declared so its packets are still stepped over.
bool RealFile::ParseMdpr(const std::uint8_t* p, std::size_t n) {
    Cursor c(p, n);
    auto s = std::make_unique<Stream>();
    s->number = c.U16();
    if (c.Ok())
        m_declared.push_back(s->number);
    c.U32();  // max bit rate
    const std::uint32_t avgBitRate = c.U32();
    const std::uint32_t maxPacket = c.U32();
    c.U32();  // average packet
    c.U32();  // start
    c.U32();  // preroll
    const std::uint32_t durationMs = c.U32();
    c.Str8();  // name
    c.Str8();  // mime type
    const std::uint32_t typeLen = c.U32();
    // The type-specific data must fit in what is left of the body.
    if (!c.Ok() || typeLen > c.Left())
        return false;
    s->duration = static_cast<std::int64_t>(durationMs) * kUnitsPerMs;
    // 60000 ms at an average of 64000 bit/s gives 8000 × 60000 / 1000 = 480,000 bytes.
    s->totalBytes = static_cast<std::uint64_t>(durationMs) * (avgBitRate / 8) / 1000;
    const std::uint8_t* typeData = c.Here();
    std::size_t typeSize = typeLen;
    // A multi-rate stream ("MLTI") holds several codec descriptions; the
    // first one, sub-stream 0, is the one played.
    if (typeSize >= 4 && Le32(typeData) == kMlti) {
        // After MLTI comes a rule count with two bytes per rule, then a description count, then
        // the first description's length.
        Cursor m(typeData + 4, typeSize - 4);
        const std::uint32_t rules = m.U16();
        m.Skip(2 * static_cast<std::size_t>(rules));
        const std::uint32_t descriptions = m.U16();
        const std::uint32_t size = m.U32();
        if (!m.Ok() || descriptions == 0 || size > m.Left())
            return false;
        typeData = m.Here();
        typeSize = size;
    }
    Cursor t(typeData, typeSize);
    const std::uint32_t first = t.Fourcc();
    // An audio header of version 4 or 5; the two versions lay out the later fields differently.
    if (first == kRaHeader) {
        const std::uint32_t version = t.U16();
        if (version != 4 && version != 5)
            return false;
        t.Skip(2 + 4 + 4 + 2 + 4 + 2);  // unused, ".ra4", data size, version, header size, flavor
        const std::uint32_t codedFrame = t.U32();
        t.Skip(4 + 4 + 4);
        // h, w and blockBytes as Stream describes them.
        s->h = t.U16();
        s->w = t.U16();
        s->blockBytes = t.U16();
        t.Skip(2);
        // Version 5 has six more bytes before the sample rate.
        if (version == 5)
            t.Skip(6);
        const std::uint32_t rate = t.U16();
        t.Skip(4);
        const std::uint32_t channels = t.U16();
        std::uint32_t interleaver = 0;
        // Version 5 stores the interleaver and codec as four raw bytes, version 4 as strings with
        // a one-byte length.
        if (version == 5) {
            interleaver = t.Fourcc();
            s->codec = t.Fourcc();
        } else {
            interleaver = t.Str8();
            s->codec = t.Str8();
        }
        if (!t.Ok() || channels < 1 || channels > 8 || rate == 0)
            return false;
        (void)codedFrame;
        if (s->codec == kCook) {
            // The codec's extra data length comes after three bytes, or four in version 5.
            t.Skip(3 + (version == 5 ? 1 : 0));
            const std::uint32_t extraLen = t.U32();
            if (!t.Ok() || extraLen > t.Left())
                return false;
            s->genr = interleaver == kGenr;
            // Only the genr and Int0 interleavers are accepted.
            if (!s->genr && interleaver != kInt0)
                return false;
            // w must be a whole number of blocks and the superblock must stay bounded: h 16, w
            // 600, blockBytes 150 gives four blocks per packet and a 9600-byte superblock.
            if (s->blockBytes == 0 || s->w == 0 || s->h == 0 || s->blockBytes > s->w ||
                s->w % s->blockBytes != 0 ||
                static_cast<std::uint64_t>(s->h) * s->w > kRealMaxSuperblock)
                return false;
            if (!s->genr) {
                // Without interleaving each packet holds whole blocks.
                s->h = 1;
            }
            // The bytes after the length field are passed through as the codec's extra data.
            s->type =
                WaveAudioType(kCook, 0, static_cast<std::uint16_t>(channels), rate, avgBitRate / 8,
                              static_cast<std::uint16_t>(s->blockBytes), 16, t.Here(), extraLen);
            s->maxSample = std::max(kMinMaxSample, s->blockBytes);
        } else if (s->codec == kDnet) {
            if (interleaver != kInt0)
                return false;
            // Kept nonzero so Parse's entry count divides by a nonzero block.
            s->w = s->w == 0 ? 1 : s->w;
            static const std::uint8_t kAc3Extra[5] = {};
            s->type =
                WaveAudioType(kWaveFormatAc3, kWaveFormatAc3, static_cast<std::uint16_t>(channels),
                              rate, avgBitRate / 8, 1, 0, kAc3Extra, sizeof kAc3Extra);
            s->type.sampleSize = 0;
            s->maxSample = std::max<std::uint32_t>(kMinMaxSample, maxPacket);
        } else {
            return false;
        }
    } else {
        // For video the first four bytes are passed over and VIDO must follow.
        if (t.Fourcc() != kVido)
            return false;
        s->codec = t.Fourcc();
        const std::uint32_t width = t.U16();
        const std::uint32_t height = t.U16();
        t.Skip(2 + 4);
        s->fps16 = t.U32();
        if (!t.Ok() || !IsRealVideo(s->codec) || width == 0 || height == 0)
            return false;
        s->video = true;
        // frameTime is kUnitsPerSecond × 65536 / fps16; for fps16 = 25 × 65536 that is
        // kUnitsPerSecond / 25, and 0 when no rate is given.
        const std::int64_t frameTime =
            s->fps16 > 0 ? static_cast<std::int64_t>(
                               (static_cast<std::uint64_t>(kUnitsPerSecond) * 65536) / s->fps16)
                         : 0;
        // Everything after the frame-rate field goes to the media type as codec extra data.
        s->type = CompressedVideoType(s->codec, static_cast<std::int32_t>(width),
                                      static_cast<std::int32_t>(height), frameTime, 12, t.Here(),
                                      t.Left());
        // A frame spans packets; the frame buffer's bound is the real limit.
        s->maxSample = std::max<std::uint32_t>(kMinMaxSample, width * height * 2);
    }
    // The caller's decodable filter can still reject the type; the number stays in m_declared.
    if (m_options.decodable && !m_options.decodable(s->type))
        return false;
    m_streams.push_back(std::move(s));
    return true;
}

// Follows the chain of INDX chunks, each for one stream and each naming the next by offset.
void RealFile::ReadIndex(std::uint64_t offset) {
    std::set<std::uint64_t> seen;  // a chain that loops ends at the second visit
    // At most twice kRealMaxStreams chunks are visited.
    for (int n = 0; n < kRealMaxStreams * 2 && offset != 0 && seen.insert(offset).second; ++n) {
        std::uint8_t h[20];
        // The 20-byte header holds id and size, then the entry count at byte 10, the stream number
        // at 14 and the next chunk's offset at 16.
        if (offset + 20 > m_fileSize || !m_source->Read(h, offset, 20) || Le32(h) != kIndx)
            return;
        const std::uint32_t size = Be32(h + 4);
        std::uint32_t count = Be32(h + 10);
        const std::uint32_t number = Be16(h + 14);
        const std::uint64_t next = Be32(h + 16);
        if (size < 20 || offset + size > m_fileSize)
            return;
        // Clamped to what the chunk's size holds and to a global limit: a size of 160 allows (160
        // - 20) / 14 = 10 entries.
        count = std::min<std::uint32_t>(
            {count, static_cast<std::uint32_t>((size - 20) / kIndexEntry), kRealMaxIndexEntries});
        Stream* s = nullptr;
        for (auto& k : m_streams)
            if (k->number == number)
                s = k.get();
        // Only the first chunk found for a stream is used; later chunks for the same stream are
        // passed over.
        if (s && count > 0 && s->index.empty()) {
            std::vector<std::uint8_t> raw(static_cast<std::size_t>(count) * kIndexEntry);
            if (m_source->Read(raw.data(), offset + 20, raw.size())) {
                for (std::uint32_t k = 0; k < count; ++k) {
                    const std::uint8_t* e = raw.data() + k * kIndexEntry;
                    const std::uint64_t at = Be32(e + 6);
                    // Entries pointing outside DATA, or with a time below the previous entry's,
                    // are dropped.
                    if (at >= m_dataStart && at < m_dataEnd &&
                        (s->index.empty() || s->index.back().first <= Be32(e + 2)))
                        s->index.emplace_back(Be32(e + 2), at);
                }
            }
        }
        offset = next;
    }
}

// Decodes the packet header at the given offset; false means no plausible header there. NextPacket
// uses it to read and Resync uses it to test candidates.
bool RealFile::HeaderAt(std::uint64_t at, Packet& packet) {
    std::uint8_t h[13];
    if (at < m_dataStart || at >= m_dataEnd || m_dataEnd - at < kRealPacketHeader ||
        !m_source->Read(h, at, kRealPacketHeader))
        return false;
    const std::uint32_t version = Be16(h);
    const std::uint32_t len = Be16(h + 2);
    // A version 1 header is 13 bytes, one longer, with its flags in the extra byte.
    const std::size_t header = version == 1 ? 13 : kRealPacketHeader;
    // The packet length includes the header, so a length below the header size is invalid.
    if (version > 1 || len < header)
        return false;
    packet.stream = Be16(h + 4);
    // Packets of streams that were left out are still packets to step over;
    // a number no MDPR declared marks lost sync.
    if (std::find(m_declared.begin(), m_declared.end(), packet.stream) == m_declared.end())
        return false;
    packet.at = at;
    packet.ms = Be32(h + 6);
    packet.flags = h[11];
    // The group byte names a multi-rate stream's sub-stream: (group / 2) - 1.
    packet.subStream = std::max(static_cast<int>(h[10] >> 1) - 1, 0);
    if (version == 1) {
        if (m_dataEnd - at < header || !m_source->Read(h + 12, at + 12, 1))
            return false;
        packet.flags = h[12];
    }
    packet.payload = at + header;
    packet.next = at + len;
    // The size is clipped to the data's end for a cut file, while next keeps the declared length,
    // so the following header lands at or past m_dataEnd and reading stops there.
    packet.size = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(len - header, m_dataEnd - packet.payload));
    return true;
}

// Searches byte by byte from the given offset, at most kRealResyncScan bytes, for a header that
// HeaderAt accepts and whose follower it also accepts.
bool RealFile::Resync(std::uint64_t from, Packet& packet) {
    // The window overlaps the next block by one header so a header starting near the end of a
    // block is read whole.
    std::vector<std::uint8_t> window(kBlockSize + kRealPacketHeader);
    const std::uint64_t stop = std::min(m_dataEnd, from + kRealResyncScan);
    for (std::uint64_t base = from; base < stop; base += kBlockSize) {
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(window.size(), m_dataEnd - base));
        if (n < kRealPacketHeader || !m_source->Read(window.data(), base, n))
            return false;
        for (std::size_t k = 0; k + kRealPacketHeader <= n && k < kBlockSize; ++k) {
            const std::uint8_t* p = window.data() + k;
            // Cheap test before HeaderAt: the version's high byte 0, its low byte at most 1, and
            // the stream number's high byte 0, so a resync only lands on streams numbered below
            // 256.
            if (p[0] != 0 || p[1] > 1 || p[4] != 0)
                continue;
            Packet candidate, follower;
            if (!HeaderAt(base + k, candidate))
                continue;
            // Two headers in a row, or one that ends exactly at the data's end.
            if (candidate.next == m_dataEnd || HeaderAt(candidate.next, follower)) {
                packet = candidate;
                return true;
            }
        }
    }
    return false;
}

// Returns the next packet of this stream and sub-stream 0, moving s.cursor past it and past any
// packets of other streams.
bool RealFile::NextPacket(Stream& s, Packet& packet) {
    while (s.cursor < m_dataEnd) {
        if (!HeaderAt(s.cursor, packet)) {
            // After a bad header the search resumes one byte on; if none is found the cursor is
            // put at the end, so later calls return false at once.
            if (!Resync(s.cursor + 1, packet)) {
                s.cursor = m_dataEnd;
                return false;
            }
        }
        // The cursor moves before the stream test so packets of other streams are not looked at
        // again.
        s.cursor = packet.next;
        if (packet.stream == s.number && packet.subStream == 0) {
            // lastKeyAt only moves forward, which Seek's shortcut relies on.
            if ((packet.flags & kPacketKey) && packet.at > s.lastKeyAt &&
                KeyFrameStart(s, packet)) {
                s.lastKeyAt = packet.at;
                s.lastKeyMs = packet.ms;
            }
            return true;
        }
    }
    return false;
}

namespace {
// The length fields of a video slice header: 14 bits with a flag, else 30.
bool GetNum(const std::vector<std::uint8_t>& p, std::size_t& at, std::uint32_t& value) {
    if (p.size() - at < 2)
        return false;
    std::uint32_t n = Be16(p.data() + at) & 0x7FFF;
    at += 2;
    // The top bit is dropped; with the 0x4000 bit set the value is the low 14 bits, else those 14
    // bits and the next two bytes form 30 bits. Bytes 40 20 give 32; bytes 00 01 00 02 give 65538.
    if (n >= 0x4000) {
        value = n - 0x4000;
        return true;
    }
    if (p.size() - at < 2)
        return false;
    value = n << 16 | Be16(p.data() + at);
    at += 2;
    return true;
}
}  // namespace

// Builds one video frame in the slice-table form: a byte holding slice count minus one, then eight
// bytes per slice (a 32-bit 1 and the slice's offset in the data), then the slice bytes. A frame
// may come whole in one packet or in slices over several.
bool RealFile::NextVideoFrame(Stream& s, std::vector<std::uint8_t>& out, std::int64_t& time,
                              bool& key) {
    for (;;) {
        if (s.payloadPos >= s.payload.size()) {
            Packet packet;
            if (!NextPacket(s, packet))
                return false;
            s.payload.resize(packet.size);
            // Empty or unreadable packets are passed over.
            if (packet.size == 0 ||
                !m_source->Read(s.payload.data(), packet.payload, packet.size)) {
                s.payload.clear();
                continue;
            }
            s.payloadPos = 0;
            s.payloadMs = packet.ms;
            s.payloadKey = (packet.flags & kPacketKey) != 0;
            s.payloadFresh = true;
        }
        auto& p = s.payload;
        std::size_t at = s.payloadPos;
        // Gives up the rest of the current packet.
        auto fail = [&] { s.payloadPos = p.size(); };
        // The top two bits give the slice type: type 3 has no sequence byte and type 1 has no
        // length, position or picture fields.
        const std::uint32_t hdr = p[at++];
        const std::uint32_t type = hdr >> 6;
        std::uint32_t seq = 0, len2 = 0, pos = 0, picNum = 0;
        if (type != 3) {
            if (at >= p.size()) {
                fail();
                continue;
            }
            seq = p[at++];
        }
        if (type != 1) {
            if (!GetNum(p, at, len2) || !GetNum(p, at, pos) || at >= p.size()) {
                fail();
                continue;
            }
            picNum = p[at++];
        }
        // By default the slice runs to the end of the packet.
        std::uint32_t len = static_cast<std::uint32_t>(p.size() - at);
        std::uint32_t ms = s.payloadMs;
        // Only the first sample taken from a key packet is marked key.
        key = s.payloadFresh && s.payloadKey;
        if (type & 1) {
            // A whole frame: alone in the packet, or one of several.
            if (type == 3) {
                // Type 3 carries its own length and time in the two number fields.
                len = len2;
                ms = pos;
            }
            if (p.size() - at < len || len > kRealMaxFrameBytes) {
                fail();
                continue;
            }
            // A whole frame of 1000 bytes becomes 1009 bytes: count byte 0, a table entry of 1 and
            // offset 0, then the data.
            out.assign(9 + len, 0);
            PutLe32(out.data() + 1, 1);
            std::memcpy(out.data() + 9, p.data() + at, len);
            s.payloadPos = at + len;
            s.payloadFresh = false;
            time = static_cast<std::int64_t>(ms) * kUnitsPerMs;
            return true;
        }
        // One slice of a frame that spans packets.
        if ((seq & 0x7F) == 1 || s.curPic != static_cast<int>(picNum)) {
            if (len2 > kRealMaxFrameBytes) {
                fail();
                continue;
            }
            s.slices = ((hdr & 0x3F) << 1) + 1;
            s.frame.assign(len2 + 8 * s.slices + 1, 0);
            s.bufPos = 8 * s.slices + 1;
            s.curSlice = 0;
            s.curPic = static_cast<int>(picNum);
            s.assembling = true;
        }
        // A slice with no frame under way, as after a failure, is dropped.
        if (!s.assembling) {
            fail();
            continue;
        }
        // Type 2 is a frame's last slice; its position field bounds its length.
        if (type == 2)
            len = std::min(len, pos);
        // More slices than announced, or bytes past the buffer, abandon the frame.
        if (++s.curSlice > s.slices ||
            s.bufPos + static_cast<std::uint64_t>(len) > s.frame.size()) {
            s.assembling = false;
            fail();
            continue;
        }
        // Table entry: 1, then the slice's offset from the start of the slice data.
        PutLe32(s.frame.data() + 1 + 8 * (s.curSlice - 1), 1);
        PutLe32(s.frame.data() + 5 + 8 * (s.curSlice - 1), s.bufPos - 8 * s.slices - 1);
        std::memcpy(s.frame.data() + s.bufPos, p.data() + at, len);
        s.bufPos += len;
        s.payloadPos = at + len;
        // The frame ends at a type 2 slice or when the buffer is full.
        if (type == 2 || s.bufPos == s.frame.size()) {
            s.frame[0] = static_cast<std::uint8_t>(s.curSlice - 1);
            // Fewer slices came than the header announced: close the table up.
            if (s.slices != s.curSlice)
                std::memmove(s.frame.data() + 1 + 8 * s.curSlice, s.frame.data() + 1 + 8 * s.slices,
                             s.bufPos - 1 - 8 * s.slices);
            // With 5 slices announced and 3 received, the data moves 16 bytes down and the frame
            // is 16 bytes shorter than bufPos.
            out.assign(s.frame.begin(), s.frame.begin() + (s.bufPos - 8 * (s.slices - s.curSlice)));
            s.assembling = false;
            s.payloadFresh = false;
            // The frame takes the time of the packet holding its last slice.
            time = static_cast<std::int64_t>(ms) * kUnitsPerMs;
            return true;
        }
        s.payloadFresh = false;
    }
}

// Returns one audio sample: a whole packet for AC-3, or one block of a de-interleaved cook
// superblock.
bool RealFile::NextAudioBlock(Stream& s, std::vector<std::uint8_t>& out, std::int64_t& time,
                              bool& key, bool& timed) {
    // Every audio sample is a sync point.
    key = true;
    if (s.blocksLeft > 0) {
        // h × w / blockBytes blocks in all: h 16, w 600, blockBytes 150 gives 64.
        const std::uint32_t total = s.h * s.w / s.blockBytes;
        const std::uint8_t* b = s.superblock.data() + (total - s.blocksLeft) * s.blockBytes;
        out.assign(b, b + s.blockBytes);
        // Only the superblock's first block carries a time; the rest go out untimed.
        timed = s.superTimed;
        s.superTimed = false;
        time = static_cast<std::int64_t>(s.superMs) * kUnitsPerMs;
        --s.blocksLeft;
        return true;
    }
    for (;;) {
        Packet packet;
        if (!NextPacket(s, packet))
            return false;
        std::vector<std::uint8_t>& p = s.payload;
        p.assign(packet.size, 0);
        if (packet.size == 0 || !m_source->Read(p.data(), packet.payload, packet.size))
            continue;
        if (s.codec == kDnet) {
            // AC-3 stored as 16-bit words in the other byte order.
            for (std::size_t k = 0; k + 1 < p.size(); k += 2) std::swap(p[k], p[k + 1]);
            out = p;
            time = static_cast<std::int64_t>(packet.ms) * kUnitsPerMs;
            timed = true;
            return true;
        }
        // cook: h packets of w bytes, each cut into w / blockBytes pieces
        // scattered over the superblock.
        if (packet.flags & kPacketKey)
            s.subCount = 0;
        if (s.subCount == 0) {
            s.superMs = packet.ms;
            s.superblock.assign(static_cast<std::size_t>(s.h) * s.w, 0);
        }
        const std::uint32_t y = s.subCount;
        const std::uint32_t sps = s.blockBytes;
        for (std::uint32_t x = 0; x < s.w / sps; ++x) {
            // Block x of packet y goes to slot h × x + ((h + 1) / 2) × (y & 1) + (y >> 1): with h
            // 16, blockBytes 150, y 3, x 1 that is slot 25, offset 3750.
            const std::uint64_t to =
                static_cast<std::uint64_t>(sps) * (s.h * x + ((s.h + 1) / 2) * (y & 1) + (y >> 1));
            const std::uint64_t from = static_cast<std::uint64_t>(x) * sps;
            // A short packet fills only the blocks it has.
            if (to + sps > s.superblock.size() || from >= p.size())
                break;
            std::memcpy(s.superblock.data() + to, p.data() + from,
                        std::min<std::uint64_t>(sps, p.size() - from));
        }
        // A superblock needs h packets; h is 1 without interleaving.
        if (++s.subCount < s.h)
            continue;
        s.subCount = 0;
        s.blocksLeft = s.h * s.w / sps;
        s.superTimed = true;
        // The recursive call takes the blocksLeft branch and returns the first block.
        return NextAudioBlock(s, out, time, key, timed);
    }
}

// Fetches the next sample of a stream and hands it out with its time and flags; a null stream
// gives kSampleSkipped.
std::int32_t RealFile::Deliver(Stream* s, void* buffer, std::uint32_t* size, std::int64_t* time,
                               std::uint32_t* flags) {
    if (!s) {
        if (size)
            *size = 0;
        return kSampleSkipped;
    }
    std::int64_t t = 0;
    // Video samples are always timed; only NextAudioBlock can clear timed.
    bool key = false, timed = true;
    const bool got = s->video ? NextVideoFrame(*s, s->sample, t, key)
                              : NextAudioBlock(*s, s->sample, t, key, timed);
    if (!got) {
        if (size)
            *size = 0;
        return kSampleEndOfStream;
    }
    if (time)
        *time = t;
    // Flags left by Restart or SkipVideoToKey go on this one sample only.
    if (flags)
        *flags = s->pendingFlags | (key ? kSampleSyncPoint : 0) | (timed ? 0 : kSampleUntimed);
    s->pendingFlags = 0;
    ++s->nextEntry;
    return HandOut(s->sample, buffer, size);
}

std::int32_t RealFile::ReadVideoSample(int i, void* buffer, std::uint32_t* size, std::int64_t* time,
                                       std::uint32_t* flags) {
    return Deliver(i >= 0 && i < static_cast<int>(m_video.size()) ? m_video[i] : nullptr, buffer,
                   size, time, flags);
}

std::int32_t RealFile::ReadAudioSample(int i, void* buffer, std::uint32_t* size, std::int64_t* time,
                                       std::uint32_t* flags) {
    return Deliver(i >= 0 && i < static_cast<int>(m_audio.size()) ? m_audio[i] : nullptr, buffer,
                   size, time, flags);
}

// Points the stream at a packet header and drops any partial packet, frame or superblock; the next
// sample is marked as a discontinuity and a sync point.
void RealFile::Restart(Stream& s, std::uint64_t at) {
    s.cursor = at;
    s.payload.clear();
    s.payloadPos = 0;
    s.assembling = false;
    s.curPic = -1;
    s.subCount = 0;
    s.blocksLeft = 0;
    s.pendingFlags = kSampleDiscontinuity | kSampleSyncPoint;
}

// An audio packet qualifies by its key flag alone; a video packet must also begin a frame: a whole
// frame (type 1 or 3) or a slice with sequence 1.
bool RealFile::KeyFrameStart(const Stream& s, const Packet& packet) {
    if (!(packet.flags & kPacketKey))
        return false;
    if (!s.video)
        return true;
    std::uint8_t b[2];
    if (packet.size < 2 || !m_source->Read(b, packet.payload, 2))
        return false;
    const std::uint32_t type = b[0] >> 6;
    return type == 1 || type == 3 || (b[1] & 0x7F) == 1;
}

// Moves the stream to a key frame near the given time and returns that frame's time in units. A
// positive direction prefers the first key frame at or after the target, otherwise the last at or
// before it.
std::int64_t RealFile::Seek(Stream* s, std::int64_t time, int direction) {
    if (!s)
        return 0;
    const std::int64_t target = std::max<std::int64_t>(time, 0) / kUnitsPerMs;
    // Start from the last index entry at or before the target: this stream's
    // own index, else the first video stream's (its packets lie among ours).
    const std::vector<std::pair<std::uint32_t, std::uint64_t>>* index = &s->index;
    std::int64_t from = target;
    if (index->empty() && !m_video.empty()) {
        index = &m_video[0]->index;
        // Muxers put sound somewhat ahead of the pictures of the same time.
        from -= kRealForeignIndexLead;
    }
    // Entries are in time order, so the loop ends on the last entry at or before from; with no
    // entry that early, reading starts at the data's start.
    std::uint64_t start = m_dataStart;
    for (const auto& [ms, at] : *index) {
        if (static_cast<std::int64_t>(ms) > from)
            break;
        start = at;
    }
    const bool indexed = !index->empty();
    struct Key {
        std::uint64_t at = 0;
        std::uint32_t ms = 0;
        bool valid = false;
    } before, after;  // the last key frame at or before the target, the first at or after
    // Scans with a probe Stream that has only the number and cursor, so the real stream's reading
    // state is untouched until Restart.
    auto scan = [&](std::uint64_t at) {
        // A seek ahead of where the stream has read starts at the last key
        // frame read rather than further back.
        if (s->lastKeyAt > at && static_cast<std::int64_t>(s->lastKeyMs) <= from)
            at = s->lastKeyAt;
        before = after = Key{};
        Stream probe;
        probe.number = s->number;
        probe.cursor = at;
        Packet packet;
        while (NextPacket(probe, packet)) {
            // Stops past the target once a key frame after it is known, or once one before it is
            // known and no later one is wanted.
            if (packet.ms > target && (after.valid || (before.valid && direction <= 0)))
                break;
            if (!KeyFrameStart(*s, packet))
                continue;
            if (packet.ms <= target)
                before = {packet.at, packet.ms, true};
            if (packet.ms >= target && !after.valid)
                after = {packet.at, packet.ms, true};
        }
    };
    if (indexed) {
        scan(start);
    } else {
        // No index: reading from the start of the data would cost the whole
        // file before the target. Bisect by packet times to a little before
        // the target, and go further back until a key frame lies between.
        for (std::int64_t lead = kRealBisectLeadMs;; lead *= 2) {
            const std::uint64_t at = PacketBefore(target - lead, m_dataStart);
            scan(at);
            // Done once a key frame at or before the target is found, or the scan already began at
            // the data's start.
            if (before.valid || at <= m_dataStart)
                break;
            if (!after.valid) {
                // No key frame from here to the end: one read from the start
                // settles it rather than one per doubling.
                scan(m_dataStart);
                break;
            }
        }
    }
    const Key& pick =
        direction > 0 ? (after.valid ? after : before) : (before.valid ? before : after);
    if (!pick.valid) {
        // With no key frame anywhere the stream is put at the end and its duration returned.
        Restart(*s, m_dataEnd);
        return s->duration;
    }
    const std::uint64_t chosen = pick.at;
    const std::uint32_t chosenMs = pick.ms;
    Restart(*s, chosen);
    const std::int64_t reached = static_cast<std::int64_t>(chosenMs) * kUnitsPerMs;
    // The frame number is estimated from time: 4000 ms at 25 fps gives 100. Audio starts again
    // from 0.
    s->nextEntry =
        s->video && s->fps16 > 0
            ? static_cast<std::int64_t>(static_cast<__int128>(chosenMs) * s->fps16 / (1000 * 65536))
            : 0;
    return reached;
}

// Bisects file offsets for a packet, of any stream, whose time is at most ms, returning the last
// such packet found or lo. It stops when the range is within kRealBisectWindow or after
// kRealMaxBisectSteps steps.
std::uint64_t RealFile::PacketBefore(std::int64_t ms, std::uint64_t lo) {
    if (ms <= 0)
        return lo;
    std::uint64_t hi = m_dataEnd;
    std::uint64_t best = lo;
    for (int step = 0; step < kRealMaxBisectSteps && hi - lo > kRealBisectWindow; ++step) {
        const std::uint64_t mid = lo + (hi - lo) / 2;
        Packet packet;
        // Resync from the midpoint finds the next header; if there is none before hi the upper
        // half is dropped.
        if (!Resync(mid, packet) || packet.at >= hi) {
            hi = mid;
            continue;
        }
        if (static_cast<std::int64_t>(packet.ms) <= ms) {
            best = lo = packet.at;
        } else {
            hi = mid;
        }
    }
    return best;
}

std::int64_t RealFile::SeekVideo(int i, std::int64_t time, int direction) {
    return Seek(i >= 0 && i < static_cast<int>(m_video.size()) ? m_video[i] : nullptr, time,
                direction);
}

std::int64_t RealFile::SeekAudio(int i, std::int64_t time, int direction) {
    return Seek(i >= 0 && i < static_cast<int>(m_audio.size()) ? m_audio[i] : nullptr, time,
                direction);
}

// Moves the stream forward to the last key frame at or before the time, provided at least one
// frame lies before it, and adds the frames passed over to nextEntry and *skipped.
bool RealFile::SkipVideoToKey(int i, std::int64_t time, std::int64_t* skipped) {
    if (i < 0 || i >= static_cast<int>(m_video.size()))
        return false;
    Stream& s = *m_video[i];
    // Only from a frame boundary: a frame half put together would be lost.
    if (s.assembling || s.payloadPos < s.payload.size())
        return false;
    const std::int64_t target = time / kUnitsPerMs;
    Stream probe;
    probe.number = s.number;
    probe.cursor = s.cursor;
    Packet packet;
    std::int64_t frames = 0, framesBefore = 0;
    std::uint64_t key = 0;
    bool found = false;
    // The probe reads from the stream's current position without disturbing it.
    while (NextPacket(probe, packet) && static_cast<std::int64_t>(packet.ms) <= target) {
        std::uint8_t b[2];
        if (packet.size < 2 || !m_source->Read(b, packet.payload, 2))
            continue;
        const std::uint32_t type = b[0] >> 6;
        const bool starts = type == 1 || type == 3 || (b[1] & 0x7F) == 1;
        // frames > 0 stops the frame at the current position from being taken as the target, which
        // would skip nothing.
        if (starts && KeyFrameStart(s, packet) && frames > 0) {
            key = packet.at;
            framesBefore = frames;
            found = true;
        }
        frames += starts ? 1 : 0;
    }
    if (!found)
        return false;
    Restart(s, key);
    // This replaces Restart's flags; Deliver still adds the sync flag from the frame itself.
    s.pendingFlags = kSampleDiscontinuity;
    s.nextEntry += framesBefore;
    // *skipped is added to, not set.
    if (skipped)
        *skipped += framesBefore;
    return true;
}

int RealFile::StreamCount(bool video) const {
    return static_cast<int>((video ? m_video : m_audio).size());
}

// i must be a valid index into the chosen list. sampleSize is the fixed block size for genr cook
// and 0 otherwise.
bool RealFile::Describe(bool video, int i, StreamDescription& d) const {
    const Stream& s = *(video ? m_video : m_audio)[static_cast<std::size_t>(i)];
    d.entryCount = s.entryCount;
    d.duration = s.duration;
    d.type = s.type;
    d.maxSample = s.maxSample;
    d.sampleSize = s.genr ? s.blockBytes : 0;
    d.totalBytes = s.totalBytes;
    return true;
}

std::size_t RealFile::IndexEntries(bool video, int i) const {
    const auto& list = video ? m_video : m_audio;
    // An index out of range gives 0.
    return i >= 0 && i < static_cast<int>(list.size()) ? list[i]->index.size() : 0;
}

}  // namespace morvent
