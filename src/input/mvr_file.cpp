/*
 * Writes and reads the MVR recording format. MvrWriter lays the file out as a file header, one
 * video header chunk and an optional audio header chunk, then one "pack" chunk per packet, and on
 * Finish an "indx" chunk listing every packet and an "mvri" trailer that points at it. MvrFile
 * reads the headers, then takes the packet list from the trailer's index if it checks out, and
 * otherwise walks the packet chunks from the first one. Either way it builds one time-ordered
 * entry list per stream, and each stream's cursor reads, seeks and skips over that list.
 */
#include "input/mvr_file.h"

#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>

namespace morvent {

namespace {

// Packs four characters little-endian, first character in the lowest byte, so a tag written with
// PutLe32 appears in the file as its own letters.
constexpr std::uint32_t Tag(const char (&t)[5]) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(t[0])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(t[1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(t[2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(t[3])) << 24;
}
constexpr std::uint32_t kTagVideo = Tag("vids");
constexpr std::uint32_t kTagAudio = Tag("auds");
constexpr std::uint32_t kTagPacket = Tag("pack");
constexpr std::uint32_t kTagIndex = Tag("indx");
constexpr std::uint32_t kTagTrailer = Tag("mvri");
// The video header's fields take 32 bytes: codec, frame format, width, height, rate, scale,
// bitrate and the extra-data length. Only the extra data follows them.
constexpr std::uint32_t kVideoHeaderBytes = 32;  // before the extra data
constexpr std::uint32_t kAudioHeaderBytes = 12;
// Caps how many header chunks ReadHeaders steps over before it treats the position as the start of
// the packets.
constexpr std::uint32_t kMaxHeaderChunks = 16;

std::uint16_t Le16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
// Reads the low 32-bit word first, then the high one, the order PutLe64 writes them in.
std::uint64_t Le64(const std::uint8_t* p) {
    return std::uint64_t{Le32(p)} | std::uint64_t{Le32(p + 4)} << 32;
}
void PutLe64(std::uint8_t* p, std::uint64_t v) {
    PutLe32(p, static_cast<std::uint32_t>(v));
    PutLe32(p + 4, static_cast<std::uint32_t>(v >> 32));
}

// Writes an 8-byte chunk header: the tag, then the payload length, not counting the header. The
// payload follows it.
void AppendChunk(std::vector<std::uint8_t>& out, std::uint32_t tag,
                 const std::vector<std::uint8_t>& payload) {
    const std::size_t at = out.size();
    out.resize(at + kMvrChunkHeaderBytes);
    PutLe32(&out[at], tag);
    PutLe32(&out[at + 4], static_cast<std::uint32_t>(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
}

}  // namespace

// ---- MvrWriter ----

MvrWriter::~MvrWriter() {
    Finish();
}

// Loops until every byte is out, because write may take only part of a buffer. A call interrupted
// by a signal is retried, and a return of zero counts as a failure. m_offset advances only after a
// full write, so it stays equal to the file length. WritePacket and Finish rely on that for the
// offsets they record.
Result<bool> MvrWriter::Write(const std::vector<std::uint8_t>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(m_fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return Error(std::string("cannot write the recording (") + std::strerror(errno) + ")",
                         m_path);
        done += static_cast<std::size_t>(n);
    }
    m_offset += bytes.size();
    return true;
}

Result<bool> MvrWriter::Create(const std::string& path, const MvrVideoHeader& video,
                               const MvrAudioHeader* audio) {
    // Closes any recording still open, with its index, before starting another. The headers are
    // checked before the file is opened, so rejected headers never create or truncate a file.
    Finish();
    if (video.width == 0 || video.height == 0 || video.width > kMvrMaxSide ||
        video.height > kMvrMaxSide || video.rate == 0 || video.scale == 0 ||
        video.extra.size() > kMvrMaxExtra)
        return Error("unusable video stream for a recording", path);
    if (audio && (audio->channels == 0 || audio->channels > kMvrMaxChannels ||
                  audio->sampleRate == 0 || audio->sampleRate > kMvrMaxSampleRate))
        return Error("unusable audio stream for a recording", path);
    m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (m_fd < 0)
        return Error(std::string("cannot create the recording (") + std::strerror(errno) + ")",
                     path);
    m_path = path;
    m_offset = 0;
    m_index.clear();

    std::vector<std::uint8_t> out(kMvrFileHeaderBytes, 0);
    std::memcpy(out.data(), kMvrMagic, 4);
    PutLe32(&out[4], kMvrVersion);
    PutLe32(&out[8], kMvrFileHeaderBytes);
    // The header gives the stream count as 2 with audio, 1 without.
    PutLe32(&out[12], audio ? 2 : 1);  // streams

    std::vector<std::uint8_t> v(kVideoHeaderBytes, 0);
    PutLe32(&v[0], video.codec);
    PutLe32(&v[4], video.frameFormat);
    PutLe32(&v[8], video.width);
    PutLe32(&v[12], video.height);
    PutLe32(&v[16], video.rate);
    PutLe32(&v[20], video.scale);
    PutLe32(&v[24], video.bitrate);
    PutLe32(&v[28], static_cast<std::uint32_t>(video.extra.size()));
    v.insert(v.end(), video.extra.begin(), video.extra.end());
    AppendChunk(out, kTagVideo, v);
    if (audio) {
        std::vector<std::uint8_t> a(kAudioHeaderBytes, 0);
        PutLe16(&a[0], audio->formatTag);
        PutLe16(&a[2], audio->channels);
        PutLe32(&a[4], audio->sampleRate);
        PutLe16(&a[8], audio->bitsPerSample);
        PutLe16(&a[10], audio->blockAlign());
        AppendChunk(out, kTagAudio, a);
    }
    Result<bool> r = Write(out);
    if (!r.ok()) {
        ::close(m_fd);
        m_fd = -1;
        ::unlink(path.c_str());
    }
    return r;
}

Result<bool> MvrWriter::WritePacket(std::uint32_t stream, bool key, std::int64_t time,
                                    std::int64_t duration, const std::uint8_t* data,
                                    std::size_t size) {
    if (m_fd < 0)
        return Error("no recording is open");
    // Null data is accepted only with an empty payload.
    if (size > kMvrMaxPacket || (size > 0 && !data))
        return Error("packet too large for a recording", m_path);
    // Packet header bytes 2-3 are never set and stay zero from the vector's initial fill.
    std::vector<std::uint8_t> out(kMvrChunkHeaderBytes + kMvrPacketHeaderBytes + size);
    PutLe32(&out[0], kTagPacket);
    PutLe32(&out[4], static_cast<std::uint32_t>(kMvrPacketHeaderBytes + size));
    std::uint8_t* p = &out[kMvrChunkHeaderBytes];
    p[0] = static_cast<std::uint8_t>(stream);
    p[1] = key ? kMvrPacketKey : 0;
    PutLe64(p + 4, static_cast<std::uint64_t>(time));
    // Clamps the duration into the 32-bit field: a negative value is stored as 0.
    PutLe32(p + 12, static_cast<std::uint32_t>(std::clamp<std::int64_t>(duration, 0, UINT32_MAX)));
    if (size)
        std::memcpy(p + kMvrPacketHeaderBytes, data, size);
    // The index records the offset of the chunk header, not of the payload. It is taken before the
    // write and kept only if the write succeeds, so a failed write leaves no index entry.
    const std::uint64_t at = m_offset;
    Result<bool> r = Write(out);
    if (r.ok())
        m_index.push_back(Entry{at, time, static_cast<std::uint32_t>(size),
                                static_cast<std::uint8_t>(stream),
                                static_cast<std::uint8_t>(key ? kMvrPacketKey : 0)});
    return r;
}

Result<bool> MvrWriter::Finish() {
    // Returns true without writing when nothing is open. The destructor's call after an explicit
    // Finish therefore adds no second index.
    if (m_fd < 0)
        return true;
    // Each index entry holds a 64-bit chunk offset, a 64-bit time, a 32-bit payload size, the
    // stream byte, the flags byte and two zero bytes. Durations are not stored; ReadIndex rebuilds
    // them.
    std::vector<std::uint8_t> index(4 + m_index.size() * kMvrIndexEntryBytes);
    PutLe32(index.data(), static_cast<std::uint32_t>(m_index.size()));
    std::uint8_t* p = index.data() + 4;
    for (const Entry& e : m_index) {
        PutLe64(p, e.offset);
        PutLe64(p + 8, static_cast<std::uint64_t>(e.time));
        PutLe32(p + 16, e.size);
        p[20] = e.stream;
        p[21] = e.flags;
        p[22] = p[23] = 0;
        p += kMvrIndexEntryBytes;
    }
    std::vector<std::uint8_t> out;
    // The index chunk is the first thing this write appends, so the offset recorded in the trailer
    // is the current file length.
    const std::uint64_t indexAt = m_offset;
    AppendChunk(out, kTagIndex, index);
    std::vector<std::uint8_t> trailer(kMvrTrailerBytes - kMvrChunkHeaderBytes);
    PutLe64(trailer.data(), indexAt);
    AppendChunk(out, kTagTrailer, trailer);
    Result<bool> r = Write(out);
    // A close failure is reported only when the write itself succeeded, so the first error is the
    // one returned.
    if (::close(m_fd) != 0 && r.ok())
        r = Error(std::string("cannot close the recording (") + std::strerror(errno) + ")", m_path);
    m_fd = -1;
    return r;
}

// ---- MvrFile ----

MvrFile::MvrFile(const std::string& path, std::string* errorText, const ReaderOptions& options)
    : SourcedReader(path, errorText, options) {
    // Parse runs only when the source opened; otherwise no stream is set up.
    if (Opened())
        Parse(errorText);
}

MvrFile::MvrFile(std::unique_ptr<ByteSource> source, const std::string& name,
                 std::string* errorText, const ReaderOptions& options)
    : SourcedReader(std::move(source), name, errorText, options) {
    if (Opened())
        Parse(errorText);
}

MvrFile::~MvrFile() = default;

bool MvrFile::ReadHeaders(std::uint64_t* dataStart) {
    std::uint8_t head[kMvrFileHeaderBytes];
    // Every read is checked against m_fileSize, so Parse must set it before calling here.
    if (m_fileSize < kMvrFileHeaderBytes || !m_source->Read(head, 0, sizeof head) ||
        std::memcmp(head, kMvrMagic, 4) != 0)
        return false;
    const std::uint32_t headerBytes = Le32(head + 8);
    if (Le32(head + 4) != kMvrVersion || headerBytes < kMvrFileHeaderBytes ||
        headerBytes > m_fileSize)
        return false;
    // Header chunks start where the file header says it ends. A larger header value leaves room
    // for fields this reader does not use.
    std::uint64_t at = headerBytes;
    for (std::uint32_t n = 0; n < kMaxHeaderChunks; ++n) {
        std::uint8_t ch[kMvrChunkHeaderBytes];
        if (at + kMvrChunkHeaderBytes > m_fileSize || !m_source->Read(ch, at, sizeof ch))
            break;
        const std::uint32_t tag = Le32(ch), size = Le32(ch + 4);
        // The first chunk that is neither a video nor an audio header ends the headers. In a
        // written file that is the first packet, and that position becomes the data start.
        if (tag != kTagVideo && tag != kTagAudio)
            break;
        // The size limit allows the largest video header, and audio chunks are held to it too. A
        // chunk that runs past the end of the file rejects the whole file.
        if (size > kVideoHeaderBytes + kMvrMaxExtra ||
            at + kMvrChunkHeaderBytes + size > m_fileSize)
            return false;
        std::vector<std::uint8_t> p(size);
        if (size && !m_source->Read(p.data(), at + kMvrChunkHeaderBytes, size))
            return false;
        // Only the first video header and the first valid audio header are used. Later ones are
        // stepped over like any other chunk.
        if (tag == kTagVideo && size >= kVideoHeaderBytes && !m_hasVideo) {
            MvrVideoHeader& v = m_video;
            v.codec = Le32(&p[0]);
            v.frameFormat = Le32(&p[4]);
            v.width = Le32(&p[8]);
            v.height = Le32(&p[12]);
            v.rate = Le32(&p[16]);
            v.scale = Le32(&p[20]);
            v.bitrate = Le32(&p[24]);
            const std::uint32_t extra = Le32(&p[28]);
            if (v.width == 0 || v.height == 0 || v.width > kMvrMaxSide || v.height > kMvrMaxSide ||
                v.rate == 0 || v.scale == 0 || extra > size - kVideoHeaderBytes)
                return false;
            v.extra.assign(p.begin() + kVideoHeaderBytes, p.begin() + kVideoHeaderBytes + extra);
            m_hasVideo = true;
        } else if (tag == kTagAudio && size >= kAudioHeaderBytes && !m_hasAudio) {
            MvrAudioHeader& a = m_audio;
            a.formatTag = Le16(&p[0]);
            a.channels = Le16(&p[2]);
            a.sampleRate = Le32(&p[4]);
            a.bitsPerSample = Le16(&p[8]);
            // Only 8- and 16-bit PCM is written; anything else is passed over.
            m_hasAudio = a.formatTag == media::kWaveFormatPcm && a.channels > 0 &&
                         a.channels <= kMvrMaxChannels && a.sampleRate > 0 &&
                         a.sampleRate <= kMvrMaxSampleRate &&
                         (a.bitsPerSample == 8 || a.bitsPerSample == 16);
        }
        at += kMvrChunkHeaderBytes + size;
    }
    *dataStart = at;
    // Audio is optional, but a file with no valid video header is not a recording.
    return m_hasVideo;
}

bool MvrFile::AddPacket(std::uint64_t chunkOffset, std::uint32_t chunkSize) {
    // Reads only the packet header; the payload is read later, when a sample is requested. A false
    // return ends the walk at this chunk.
    if (chunkSize < kMvrPacketHeaderBytes || chunkSize - kMvrPacketHeaderBytes > kMvrMaxPacket ||
        chunkOffset + kMvrChunkHeaderBytes + chunkSize > m_fileSize)
        return false;
    std::uint8_t p[kMvrPacketHeaderBytes];
    if (!m_source->Read(p, chunkOffset + kMvrChunkHeaderBytes, sizeof p))
        return false;
    Entry e;
    e.payload = chunkOffset + kMvrChunkHeaderBytes + kMvrPacketHeaderBytes;
    e.size = chunkSize - kMvrPacketHeaderBytes;
    e.time = static_cast<std::int64_t>(Le64(p + 4));
    e.duration = Le32(p + 12);
    e.key = (p[1] & kMvrPacketKey) != 0;
    // The time is stored as unsigned 64 bits, so values with the top bit set come back negative
    // and are rejected.
    if (e.time < 0)
        return false;
    if (p[0] == kMvrStreamVideo) {
        // Times only go forward; a packet that goes back is damage.
        if (!m_videoEntries.empty() && e.time < m_videoEntries.back().time)
            return false;
        m_videoEntries.push_back(e);
        m_maxVideoPacket = std::max(m_maxVideoPacket, e.size);
    } else if (p[0] == kMvrStreamAudio && m_hasAudio) {
        if (!m_audioEntries.empty() && e.time < m_audioEntries.back().time)
            return false;
        m_audioEntries.push_back(e);
        m_audioBytes += e.size;
        m_maxAudioPacket = std::max(m_maxAudioPacket, e.size);
    }
    return true;
}

bool MvrFile::ReadIndex(std::uint64_t dataStart) {
    if (m_fileSize < dataStart + kMvrTrailerBytes)
        return false;
    std::uint8_t t[kMvrTrailerBytes];
    // The trailer must be the file's last bytes and carry the exact payload size Finish writes.
    // Its first eight payload bytes give the index offset.
    if (!m_source->Read(t, m_fileSize - kMvrTrailerBytes, sizeof t) || Le32(t) != kTagTrailer ||
        Le32(t + 4) != kMvrTrailerBytes - kMvrChunkHeaderBytes)
        return false;
    const std::uint64_t indexAt = Le64(t + 8);
    std::uint8_t ch[kMvrChunkHeaderBytes + 4];
    if (indexAt < dataStart || indexAt + sizeof ch > m_fileSize - kMvrTrailerBytes ||
        !m_source->Read(ch, indexAt, sizeof ch) || Le32(ch) != kTagIndex)
        return false;
    const std::uint32_t size = Le32(ch + 4);
    const std::uint32_t count = Le32(ch + 8);
    // Widening to 64 bits keeps count times the entry size from overflowing. The index chunk must
    // end exactly where the trailer begins.
    if (count > kMvrMaxPackets || size != 4 + std::uint64_t{count} * kMvrIndexEntryBytes ||
        indexAt + kMvrChunkHeaderBytes + size != m_fileSize - kMvrTrailerBytes)
        return false;
    std::vector<std::uint8_t> entries(std::size_t{count} * kMvrIndexEntryBytes);
    if (count && !m_source->Read(entries.data(), indexAt + sizeof ch, entries.size()))
        return false;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t* e = &entries[std::size_t{i} * kMvrIndexEntryBytes];
        const std::uint64_t offset = Le64(e);
        const std::uint32_t payload = Le32(e + 16);
        // The index must agree with the chunk it names; otherwise walk.
        std::uint8_t c[kMvrChunkHeaderBytes];
        if (offset < dataStart || offset >= indexAt || payload > kMvrMaxPacket)
            return false;
        // Only the first and last entries are checked against the packet chunks they name, so
        // opening a long recording costs two extra reads.
        if (i == 0 || i + 1 == count) {
            if (!m_source->Read(c, offset, sizeof c) || Le32(c) != kTagPacket ||
                Le32(c + 4) != payload + kMvrPacketHeaderBytes)
                return false;
        }
        Entry en;
        en.payload = offset + kMvrChunkHeaderBytes + kMvrPacketHeaderBytes;
        en.size = payload;
        en.time = static_cast<std::int64_t>(Le64(e + 8));
        en.key = (e[21] & kMvrPacketKey) != 0;
        // A payload reaching into the index means the entry does not match the file.
        if (en.time < 0 || en.payload + en.size > indexAt)
            return false;
        // The list is picked before the stream check. Entries for other streams, or for audio
        // without a usable header, are skipped by the next line before anything is added.
        std::vector<Entry>& list = e[20] == kMvrStreamVideo ? m_videoEntries : m_audioEntries;
        if (e[20] != kMvrStreamVideo && (e[20] != kMvrStreamAudio || !m_hasAudio))
            continue;
        if (!list.empty() && en.time < list.back().time)
            return false;
        list.push_back(en);
        if (e[20] == kMvrStreamVideo) {
            m_maxVideoPacket = std::max(m_maxVideoPacket, en.size);
        } else {
            m_audioBytes += en.size;
            m_maxAudioPacket = std::max(m_maxAudioPacket, en.size);
        }
    }
    // The index holds no durations: each entry lasts until the next one;
    // the last video entry one frame, the last audio one its bytes.
    for (std::size_t i = 0; i + 1 < m_videoEntries.size(); ++i)
        m_videoEntries[i].duration = m_videoEntries[i + 1].time - m_videoEntries[i].time;
    // Frame time in units of 10,000,000 per second, for example rate 25, scale 1 gives 400,000.
    if (!m_videoEntries.empty())
        m_videoEntries.back().duration = std::int64_t{10'000'000} * m_video.scale / m_video.rate;
    if (!m_audioEntries.empty()) {
        const std::uint32_t align = std::max<std::uint32_t>(m_audio.blockAlign(), 1);
        for (Entry& en : m_audioEntries)
            en.duration = std::int64_t{en.size / align} * 10'000'000 / m_audio.sampleRate;
    }
    return true;
}

void MvrFile::WalkPackets(std::uint64_t dataStart) {
    // A failed ReadIndex may already have filled the lists and totals, so the walk starts by
    // clearing them all.
    m_videoEntries.clear();
    m_audioEntries.clear();
    m_audioBytes = 0;
    m_maxVideoPacket = m_maxAudioPacket = 0;
    std::uint64_t at = dataStart;
    // The packet cap matches the one ReadIndex enforces.
    while (at + kMvrChunkHeaderBytes <= m_fileSize &&
           m_videoEntries.size() + m_audioEntries.size() < kMvrMaxPackets) {
        std::uint8_t ch[kMvrChunkHeaderBytes];
        if (!m_source->Read(ch, at, sizeof ch))
            break;
        const std::uint32_t tag = Le32(ch), size = Le32(ch + 4);
        // The index or anything after the packets ends the walk, and so
        // does a chunk cut off by the end of the file.
        if (tag != kTagPacket || !AddPacket(at, size))
            break;
        // The size is widened before it is added, so the position cannot wrap.
        at += kMvrChunkHeaderBytes + std::uint64_t{size};
    }
}

void MvrFile::Parse(std::string* errorText) {
    m_fileSize = m_source->Size();
    std::uint64_t dataStart = 0;
    if (!ReadHeaders(&dataStart)) {
        m_openError = ReaderOpenError::kUnknownFormat;
        AppendUnknownFormat(errorText);
        m_hasVideo = m_hasAudio = false;
        return;
    }
    // The walk is used only when the index is rejected. It reads the durations stored in each
    // packet, while the index path derives them.
    m_indexUsed = ReadIndex(dataStart);
    if (!m_indexUsed)
        WalkPackets(dataStart);
    // A recording whose every packet was lost still names its streams, but
    // there is nothing to play.
    if (m_videoEntries.empty()) {
        m_openError = ReaderOpenError::kNoUsableStream;
        m_hasVideo = m_hasAudio = false;
        return;
    }
    if (m_audioEntries.empty())
        m_hasAudio = false;
    const std::int64_t frameTime = std::int64_t{10'000'000} * m_video.scale / m_video.rate;
    m_videoType = CompressedVideoType(m_video.codec, static_cast<std::int32_t>(m_video.width),
                                      static_cast<std::int32_t>(m_video.height), frameTime, 24,
                                      m_video.extra.data(), m_video.extra.size());
    // The optional decodable callback can still reject a video type that parsed fine, and a
    // rejected video drops audio too.
    if (m_options.decodable && !m_options.decodable(m_videoType)) {
        m_openError = ReaderOpenError::kNoUsableStream;
        m_hasVideo = m_hasAudio = false;
        return;
    }
    if (m_hasAudio) {
        const std::uint16_t align = m_audio.blockAlign();
        // Bytes per second is the sample rate times the block size.
        m_audioType = WaveAudioType(media::kWaveFormatPcm, media::kWaveFormatPcm, m_audio.channels,
                                    m_audio.sampleRate, m_audio.sampleRate * align, align,
                                    m_audio.bitsPerSample, nullptr, 0);
    }
}

int MvrFile::StreamCount(bool video) const {
    return video ? (m_hasVideo ? 1 : 0) : (m_hasAudio ? 1 : 0);
}

bool MvrFile::Describe(bool video, int i, StreamDescription& d) const {
    if (i != 0 || (video ? !m_hasVideo : !m_hasAudio))
        return false;
    if (video) {
        const Entry& last = m_videoEntries.back();
        // The stream runs to the end of its last packet. Parse has ensured the list is not empty
        // whenever the flag is set.
        d.duration = last.time + last.duration;
        d.entryCount = static_cast<std::int64_t>(m_videoEntries.size());
        d.type = m_videoType;
        // At least 4,096 bytes is reported even for small packets.
        d.maxSample = std::max<std::uint32_t>(m_maxVideoPacket, 4096);
        return true;
    }
    const Entry& last = m_audioEntries.back();
    d.duration = last.time + last.duration;
    d.totalBytes = m_audioBytes;
    d.sampleSize = std::max<std::uint32_t>(m_audio.blockAlign(), 1);
    // Counts audio in whole blocks, not packets, for example 9,600,000 bytes with a 4-byte block
    // gives 2,400,000 entries.
    d.entryCount = static_cast<std::int64_t>(m_audioBytes / d.sampleSize);
    d.type = m_audioType;
    d.maxSample = std::max<std::uint32_t>(m_maxAudioPacket, 4096);
    return true;
}

std::int32_t MvrFile::Read(Cursor& c, const std::vector<Entry>& entries, void* buffer,
                           std::uint32_t* size, std::int64_t* time, std::uint32_t* flags) {
    if (c.next >= entries.size()) {
        if (size)
            *size = 0;
        return kSampleEndOfStream;
    }
    // The cursor advances and the pending flags are cleared before the buffer is checked. A sample
    // that does not fit is lost, and the discontinuity after a seek is reported only with the
    // first sample read, even when that one is skipped.
    const Entry& e = entries[c.next++];
    if (time)
        *time = e.time;
    if (flags)
        *flags = c.pendingFlags | (e.key ? kSampleSyncPoint : 0);
    c.pendingFlags = 0;
    // On a skip, *size is set to 0, but time and flags still describe the entry that was passed.
    if (!size || !buffer || *size < e.size ||
        (e.size > 0 && !m_source->Read(buffer, e.payload, e.size))) {
        if (size)
            *size = 0;
        return kSampleSkipped;
    }
    *size = e.size;
    return kSampleOk;
}

std::int32_t MvrFile::ReadVideoSample(int i, void* buffer, std::uint32_t* size, std::int64_t* time,
                                      std::uint32_t* flags) {
    if (i != 0 || !m_hasVideo)
        return kSampleSkipped;
    return Read(m_videoCursor, m_videoEntries, buffer, size, time, flags);
}

std::int32_t MvrFile::ReadAudioSample(int i, void* buffer, std::uint32_t* size, std::int64_t* time,
                                      std::uint32_t* flags) {
    if (i != 0 || !m_hasAudio)
        return kSampleSkipped;
    return Read(m_audioCursor, m_audioEntries, buffer, size, time, flags);
}

std::int64_t MvrFile::SeekVideo(int i, std::int64_t time, int direction) {
    if (i != 0 || !m_hasVideo)
        return 0;
    // The packet at time: the last one starting at or before it.
    const auto after = std::upper_bound(m_videoEntries.begin(), m_videoEntries.end(), time,
                                        [](std::int64_t t, const Entry& e) { return t < e.time; });
    std::size_t at = after == m_videoEntries.begin()
                         ? 0
                         : static_cast<std::size_t>(after - m_videoEntries.begin()) - 1;
    if (direction < 0) {
        while (at > 0 && !m_videoEntries[at].key) --at;
    } else if (direction > 0) {
        std::size_t k = at;
        // Forward starts at the packet playing at the time only if it begins exactly then. For
        // example, entries at 0, 400,000 and 800,000 with keys at 0 and 800,000: a forward seek to
        // 500,000 gives 800,000, a backward one gives 0. Direction 0 keeps the packet itself, key
        // or not.
        if (m_videoEntries[k].time < time)
            ++k;
        while (k < m_videoEntries.size() && !m_videoEntries[k].key) ++k;
        // No key frame after it: the last one before it will do.
        if (k < m_videoEntries.size())
            at = k;
        else
            while (at > 0 && !m_videoEntries[at].key) --at;
    }
    m_videoCursor.next = at;
    // The next sample read carries the discontinuity flag so the consumer knows the sequence
    // broke.
    m_videoCursor.pendingFlags = kSampleDiscontinuity;
    return m_videoEntries[at].time;
}

std::int64_t MvrFile::SeekAudio(int i, std::int64_t time, int direction) {
    (void)direction;  // every PCM packet is a place to start
    if (i != 0 || !m_hasAudio)
        return 0;
    const auto after = std::upper_bound(m_audioEntries.begin(), m_audioEntries.end(), time,
                                        [](std::int64_t t, const Entry& e) { return t < e.time; });
    // Audio needs no key search, so this is the packet playing at the time.
    const std::size_t at = after == m_audioEntries.begin()
                               ? 0
                               : static_cast<std::size_t>(after - m_audioEntries.begin()) - 1;
    m_audioCursor.next = at;
    m_audioCursor.pendingFlags = kSampleDiscontinuity;
    return m_audioEntries[at].time;
}

bool MvrFile::SkipVideoToKey(int i, std::int64_t time, std::int64_t* skipped) {
    if (i != 0 || !m_hasVideo)
        return false;
    // Finds the last key frame from the cursor up to the time. The cursor only moves forward, and
    // false means no later key lies within reach.
    std::size_t key = m_videoCursor.next;
    for (std::size_t k = m_videoCursor.next;
         k < m_videoEntries.size() && m_videoEntries[k].time <= time; ++k)
        if (m_videoEntries[k].key)
            key = k;
    if (key <= m_videoCursor.next)
        return false;
    // Adds to the caller's count rather than setting it, so repeated skips accumulate.
    if (skipped)
        *skipped += static_cast<std::int64_t>(key - m_videoCursor.next);
    m_videoCursor.next = key;
    return true;
}

}  // namespace morvent
