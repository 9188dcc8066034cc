/*
 * Reads VIVO files through the shared ByteSource. Parse checks the header packets inside the first
 * kVivoHeaderWindow bytes, takes width, height, duration and frame rate from their text, then
 * looks at up to kVivoScanPackets packets to learn which streams exist and the first picture's
 * size. Each read or seek goes through NextSample, which walks packets with PacketAt, recovers
 * from bad bytes with Resync, and joins same-sequence packets into one sample. Video and audio
 * each keep a Cursor; seeks rescan from m_dataStart because the format has no index.
 */
#include "input/vivo_file.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace morvent {

namespace {

constexpr std::uint32_t kPictureMask = 0x3FCFFFF;  // start code and the fixed type bits
constexpr std::uint32_t kPictureStart = 0x2800000;
constexpr std::uint16_t kWaveFormatG723 = 0x111;
constexpr std::uint16_t kWaveFormatSiren = 0x112;

bool IsVideo(std::uint32_t type) {
    return type == 1 || type == 2;
}
bool IsAudio(std::uint32_t type) {
    return type == 3 || type == 4;
}

// The picture size an H.263 picture header's source format names; false for
// a header that isn't one, or a format that leaves the size to the file.
bool PictureSize(const std::uint8_t* p, std::size_t n, std::int32_t* w, std::int32_t* h,
                 bool* valid) {
    *valid = n >= 8 && (Le32(p) & kPictureMask) == kPictureStart;
    if (!*valid)
        return false;
    static const std::int32_t kSizes[][2] = {{128, 96}, {176, 144}, {352, 288}, {704, 576},
                                             {1408, 1152}};
    const std::uint32_t format = (Le32(p + 4) >> 2) & 7;
    if (format < 1 || format > 5)
        return false;
    *w = kSizes[format - 1][0];
    *h = kSizes[format - 1][1];
    return true;
}

// A picture counts as intra when bit 1 of its fifth byte is clear.
bool IntraPicture(const std::uint8_t* p, std::size_t n) {
    return n >= 8 && (Le32(p) & kPictureMask) == kPictureStart && ((p[4] >> 1) & 1) == 0;
}

}  // namespace

VivoFile::VivoFile(const std::string& path, std::string* errorText, const ReaderOptions& options)
    : SourcedReader(path, errorText, options) {
    if (Opened())
        Parse(errorText);
}

VivoFile::VivoFile(std::unique_ptr<ByteSource> source, const std::string& name, std::string* errorText,
             const ReaderOptions& options)
    : SourcedReader(std::move(source), name, errorText, options) {
    if (Opened())
        Parse(errorText);
}

VivoFile::~VivoFile() = default;

// A packet header: an optional 0x82 (a length follows), the type and
// sequence byte, and for types 0 and 2 (or after 0x82) a length of one or
// two 7-bit bytes; types 1, 3 and 4 have fixed lengths.
bool VivoFile::PacketAt(std::uint64_t at, Packet& packet) const {
    if (at >= m_fileSize)
        return false;
    std::uint8_t b[4] = {};
    // Near the end of the file fewer than four bytes are read, and each later index is checked
    // against n.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(4, m_fileSize - at));
    if (!m_source->Read(b, at, n))
        return false;
    std::size_t k = 0;
    bool hasLength = false;
    if (b[k] == 0x82) {
        hasLength = true;
        ++k;
    }
    if (k >= n)
        return false;
    packet.type = b[k] >> 4;
    packet.sequence = b[k] & 0xF;
    ++k;
    switch (packet.type) {
        case 0:
        case 2:
            hasLength = true;
            break;
        case 1:
            packet.length = 128;
            break;
        case 3:
            packet.length = 40;
            break;
        case 4:
            packet.length = 24;
            break;
        default:
            return false;
    }
    if (hasLength) {
        if (k >= n)
            return false;
        std::uint32_t c = b[k++];
        packet.length = c & 0x7F;
        if (c & 0x80) {
            if (k >= n)
                return false;
            c = b[k++];
            if (c & 0x80)
                return false;
            packet.length = packet.length << 7 | (c & 0x7F);
        }
    }
    packet.at = at;
    packet.payload = at + k;
    // A packet cut by the end of the file keeps what is there.
    if (packet.payload > m_fileSize)
        return false;
    packet.length =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(packet.length, m_fileSize - packet.payload));
    return true;
}

// Each key is matched at its first occurrence only. A missing, unparsable or out-of-range value
// keeps the default. Duration is multiplied by 10000 to give 100 ns units, and the bound keeps
// that product from overflowing. FPS becomes a rounded frame time, for example 15 fps gives
// 666667.
void VivoFile::ParseHeaderText(const std::string& text) {
    auto field = [&](const char* key) -> const char* {
        const std::size_t k = text.find(key);
        return k == std::string::npos ? nullptr : text.c_str() + k + std::strlen(key);
    };
    int v = 0;
    long long ll = 0;
    double d = 0;
    if (const char* p = field("\r\nWidth:"); p && std::sscanf(p, "%d", &v) == 1 && v > 0 &&
                                             v <= 16384)
        m_width = v;
    if (const char* p = field("\r\nHeight:"); p && std::sscanf(p, "%d", &v) == 1 && v > 0 &&
                                              v <= 16384)
        m_height = v;
    if (const char* p = field("\r\nDuration:");
        p && std::sscanf(p, "%lld", &ll) == 1 && ll > 0 && ll < INT64_MAX / 10000)
        m_duration = ll * 10000;
    if (const char* p = field("\r\nFPS:"); p && std::sscanf(p, "%lf", &d) == 1 && d >= 0.1 &&
                                           d <= 1000)
        m_frameTime = std::llround(10'000'000.0 / d);
}

void VivoFile::Parse(std::string* errorText) {
    m_fileSize = m_source->Size();
    // Clearing both stream flags makes StreamCount report no streams after any rejection.
    auto unknown = [&] {
        m_openError = ReaderOpenError::kUnknownFormat;
        AppendUnknownFormat(errorText);
        m_hasVideo = m_hasAudio = false;
    };
    if (m_fileSize < kVivoMinFileSize)
        return unknown();
    std::vector<std::uint8_t> window(
        static_cast<std::size_t>(std::min<std::uint64_t>(m_fileSize, kVivoHeaderWindow)));
    if (!m_source->Read(window.data(), 0, window.size()))
        return unknown();
    // A zero first byte means the file starts with a type 0, sequence 0 packet that has no 0x82
    // prefix.
    if (window[0] != 0)
        return unknown();
    // The header packets: type 0, sequence 0, text lines.
    std::uint64_t at = 0;
    std::string text;
    Packet packet;
    bool first = true;
    while (PacketAt(at, packet) && packet.type == 0 && packet.sequence == 0) {
        // Every header packet must lie entirely inside the window already read, so its text is
        // copied from memory and not read again.
        if (packet.length >= 1025 || packet.next() > window.size())
            return unknown();
        std::string part(window.begin() + static_cast<std::ptrdiff_t>(packet.payload),
                         window.begin() + static_cast<std::ptrdiff_t>(packet.next()));
        if (first) {
            const std::size_t start = part.find_first_not_of("\r\n");
            if (start == std::string::npos || part.compare(start, 13, "Version:Vivo/") != 0)
                return unknown();
            first = false;
        }
        text += part;
        at = packet.next();
    }
    if (first)
        return unknown();
    // Lines are found by their leading CR LF; the first one may have none.
    ParseHeaderText("\r\n" + text);
    m_dataStart = at;

    // Survey: which kinds of packet there are, and the first picture header.
    bool sawVideo = false, sawAudio = false, pictureValid = false;
    std::int32_t w = m_width, h = m_height;
    // Only the first video packet and the first audio packet are examined; a type 3 or type 4 in
    // the first audio packet decides the codec for the whole file.
    for (int n = 0; n < kVivoScanPackets && PacketAt(at, packet); ++n, at = packet.next()) {
        if (IsVideo(packet.type) && !sawVideo) {
            sawVideo = true;
            std::uint8_t p[8] = {};
            const std::size_t k = std::min<std::size_t>(8, packet.length);
            if (k > 0 && m_source->Read(p, packet.payload, k))
                PictureSize(p, k, &w, &h, &pictureValid);
        } else if (IsAudio(packet.type) && !sawAudio) {
            sawAudio = true;
            m_sirenAudio = packet.type == 3;
        }
    }
    // Video is kept only when the first video payload has a picture header; the decodable
    // callback, when set, can still turn either stream off.
    if (sawVideo && pictureValid) {
        m_width = w;
        m_height = h;
        m_videoType = CompressedVideoType(media::MakeFourcc('v', 'i', 'v', 'o'), m_width, m_height,
                                          m_frameTime, 24, nullptr, 0);
        m_hasVideo = !m_options.decodable || m_options.decodable(m_videoType);
    }
    if (sawAudio) {
        const std::uint16_t tag = m_sirenAudio ? kWaveFormatSiren : kWaveFormatG723;
        m_audioType = WaveAudioType(tag, tag, 1, m_sirenAudio ? 16000 : 8000,
                                    m_sirenAudio ? 2000 : 800, m_sirenAudio ? 40 : 24, 8, nullptr,
                                    0);
        m_hasAudio = !m_options.decodable || m_options.decodable(m_audioType);
    }
    m_video.at = m_audio.at = m_dataStart;
}

// Lost sync (a byte that is no packet header): the next place within reach
// where a run of packets of the stream types follows.
bool VivoFile::Resync(std::uint64_t from, Packet& packet) const {
    const std::uint64_t stop = std::min(m_fileSize, from + kVivoResyncScan);
    for (std::uint64_t at = from; at < stop; ++at) {
        Packet p;
        std::uint64_t next = at;
        int run = 0;
        while (run < kVivoResyncRun && PacketAt(next, p) && p.type != 0 && p.length > 0) {
            next = p.next();
            ++run;
        }
        if (run == kVivoResyncRun || (run > 0 && next >= m_fileSize)) {
            PacketAt(at, packet);
            return true;
        }
    }
    return false;
}

bool VivoFile::NextSample(Cursor& c, bool video, std::vector<std::uint8_t>* out,
                          std::uint64_t* sampleAt) {
    auto ofKind = [video](std::uint32_t type) { return video ? IsVideo(type) : IsAudio(type); };
    Packet packet;
    for (;;) {
        // When no packet can be found, the cursor moves to the end of the file, so later reads on
        // it also end.
        if (!PacketAt(c.at, packet) && !Resync(c.at + 1, packet)) {
            c.at = m_fileSize;
            return false;
        }
        c.at = packet.next();
        if (ofKind(packet.type))
            break;
    }
    if (sampleAt)
        *sampleAt = packet.at;
    if (out)
        out->clear();
    const std::uint32_t sequence = packet.sequence;
    const std::uint32_t type = packet.type;
    std::size_t total = 0;
    for (;;) {
        // The first packet always fits, because one packet is under 16384 bytes; a later packet
        // that would pass the cap is left at c.at and starts the next sample.
        if (total + packet.length > kVivoMaxSample)
            return true;  // the rest stays unread; the next sample starts there
        if (out) {
            out->resize(total + packet.length);
            if (packet.length > 0 && !m_source->Read(out->data() + total, packet.payload, packet.length))
                out->resize(total);
        }
        total += packet.length;
        c.at = packet.next();
        Packet next;
        // ((type - 1) >> 1) puts types 1 and 2 in one group and 3 and 4 in another, so a picture
        // may mix types 1 and 2 under one sequence number.
        if (!PacketAt(c.at, next) || next.sequence != sequence ||
            ((next.type - 1) >> 1) != ((type - 1) >> 1) || !ofKind(next.type))
            return true;
        packet = next;
    }
}

std::int32_t VivoFile::Read(Cursor& c, bool video, void* buffer, std::uint32_t* size,
                            std::int64_t* time, std::uint32_t* flags) {
    std::vector<std::uint8_t>& sample = video ? m_videoSample : m_audioSample;
    if (!NextSample(c, video, &sample, nullptr)) {
        if (size)
            *size = 0;
        return kSampleEndOfStream;
    }
    const std::uint32_t avgBytes = m_sirenAudio ? 2000 : 800;
    // Example: after 1600 bytes of G.723.1 audio at 800 bytes per second, the time is 1600 *
    // 10000000 / 800 = 20000000, which is 2 s.
    if (time)
        *time = video ? c.entry * m_frameTime : c.entry * 10'000'000 / avgBytes;
    const bool key = video ? IntraPicture(sample.data(), sample.size()) : true;
    if (flags)
        *flags = c.pendingFlags | (key ? kSampleSyncPoint : 0);
    // Flags set by a seek go out with the first sample after it, and only with that one.
    c.pendingFlags = 0;
    c.entry += video ? 1 : static_cast<std::int64_t>(sample.size());
    return HandOut(sample, buffer, size);
}

std::int32_t VivoFile::ReadVideoSample(int i, void* buffer, std::uint32_t* size,
                                       std::int64_t* time, std::uint32_t* flags) {
    // Only stream 0 exists; any other index, or a stream that was not kept, reports
    // kSampleSkipped.
    if (i != 0 || !m_hasVideo)
        return kSampleSkipped;
    return Read(m_video, true, buffer, size, time, flags);
}

std::int32_t VivoFile::ReadAudioSample(int i, void* buffer, std::uint32_t* size,
                                       std::int64_t* time, std::uint32_t* flags) {
    if (i != 0 || !m_hasAudio)
        return kSampleSkipped;
    return Read(m_audio, false, buffer, size, time, flags);
}

std::int64_t VivoFile::SeekVideo(int i, std::int64_t time, int direction) {
    if (i != 0 || !m_hasVideo)
        return 0;
    // Count pictures from the start; the intra pictures are the places a
    // decoder can begin.
    const std::int64_t target = std::max<std::int64_t>(time, 0) / m_frameTime;
    Cursor c{m_dataStart, 0, 0};
    // Without an intra picture at or before the target, the backward choice stays at the data
    // start, picture 0.
    Cursor before{m_dataStart, 0, 0}, after{};
    bool haveAfter = false;
    std::vector<std::uint8_t> head;
    for (;;) {
        // here is copied before NextSample advances c, so here.entry counts the pictures before
        // this sample.
        Cursor here = c;
        std::uint64_t sampleAt = 0;
        if (!NextSample(c, true, nullptr, &sampleAt))
            break;
        here.at = sampleAt;
        Packet packet;
        std::uint8_t p[8] = {};
        bool intra = false;
        // Only the first packet's first 8 bytes are read, because out is null and NextSample reads
        // no payload.
        if (PacketAt(sampleAt, packet) && packet.length >= 8 &&
            m_source->Read(p, packet.payload, 8))
            intra = IntraPicture(p, 8);
        if (intra && here.entry <= target)
            before = here;
        if (intra && here.entry >= target) {
            after = here;
            haveAfter = true;
            break;
        }
        c.entry += 1;
    }
    // A forward seek with no intra picture at or after the target falls back to the backward
    // choice.
    m_video = direction > 0 && haveAfter ? after : before;
    m_video.pendingFlags = kSampleDiscontinuity | kSampleSyncPoint;
    return m_video.entry * m_frameTime;
}

std::int64_t VivoFile::SeekAudio(int i, std::int64_t time, int direction) {
    (void)direction;  // every audio block is a place to begin
    if (i != 0 || !m_hasAudio)
        return 0;
    const std::uint32_t avgBytes = m_sirenAudio ? 2000 : 800;
    // Time goes to milliseconds first, then to bytes. Example: 25000000 (2.5 s) of G.723.1 gives
    // 2500 * 800 / 1000 = 2000 bytes.
    const std::int64_t target = std::max<std::int64_t>(time, 0) / 10'000 * avgBytes / 1000;
    Cursor c{m_dataStart, 0, 0};
    std::vector<std::uint8_t> sample;
    for (;;) {
        Cursor here = c;
        std::uint64_t sampleAt = 0;
        if (!NextSample(c, false, &sample, &sampleAt))
            break;
        here.at = sampleAt;
        // Stops at the sample that contains the target byte and returns that sample's start, which
        // can be earlier than the time asked for. Past the end, the cursor rests at the end of the
        // data.
        if (here.entry + static_cast<std::int64_t>(sample.size()) > target) {
            c = here;
            break;
        }
        c.entry += static_cast<std::int64_t>(sample.size());
    }
    m_audio = c;
    m_audio.pendingFlags = kSampleDiscontinuity | kSampleSyncPoint;
    return m_audio.entry * 10'000'000 / avgBytes;
}

int VivoFile::StreamCount(bool video) const {
    return (video ? m_hasVideo : m_hasAudio) ? 1 : 0;
}

bool VivoFile::Describe(bool video, int, StreamDescription& d) const {
    d.duration = m_duration;
    if (video) {
        // Rounded to the nearest picture. For example, the default two hours at 10 fps gives 72000
        // pictures.
        d.entryCount = (m_duration + m_frameTime / 2) / m_frameTime;
        d.type = m_videoType;
        // A compressed picture stays well below the raw one.
        d.maxSample = static_cast<std::uint32_t>(
            std::max<std::int64_t>(65536, std::int64_t{m_width} * m_height * 2));
        return true;
    }
    const std::uint32_t block = m_sirenAudio ? 40 : 24;
    // Dividing by 5000 or 12500 turns 100 ns units into bytes at 2000 or 800 bytes per second.
    // Example: two hours of G.723.1 gives 5760000 bytes, which is 240000 blocks of 24.
    d.totalBytes = static_cast<std::uint64_t>(m_duration) / (m_sirenAudio ? 5000 : 12500);
    d.entryCount = static_cast<std::int64_t>(d.totalBytes / block);
    d.type = m_audioType;
    d.sampleSize = block;
    return true;
}

}  // namespace morvent
