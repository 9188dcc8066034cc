/*
 * Reads MPEG-1 and MPEG-2 program streams, held either as a plain file or as the user data of VCD
 * image sectors, and hands out whole video pictures and whole audio frames with times in 100 ns
 * units. Opening recognises the first pack header, which decides MPEG-1 or MPEG-2. It then surveys
 * the first packets for streams and their headers, takes the duration from the time stamps near
 * the end, and gives each stream its own Cursor restarted at its first packet. Reading a stream
 * pulls its packets into a byte queue, with Marks that remember each payload's packet and time
 * stamp, and cuts samples from that queue. Seeks binary-search the file by time stamp, read ahead
 * with a scratch stream, then Restart the real stream at the place found.
 */
#include "input/mpeg_file.h"

#include <algorithm>
#include <cstring>
#include <deque>

#include "input/avi_file.h"
#include "platform/log.h"

namespace morvent {

using media::MakeFourcc;

namespace {

// Values of the byte after the 00 00 01 prefix; codes at or above kEndCode begin packs, system
// headers and packets, and the lower ones occur only inside video elementary data.
constexpr std::uint8_t kPackCode = 0xBA;
constexpr std::uint8_t kSystemHeaderCode = 0xBB;
constexpr std::uint8_t kEndCode = 0xB9;
constexpr std::uint8_t kPrivateStream1 = 0xBD;
constexpr std::uint8_t kSequenceHeaderCode = 0xB3;
constexpr std::uint8_t kSequenceEndCode = 0xB7;
constexpr std::uint8_t kGopCode = 0xB8;
constexpr std::uint8_t kExtensionCode = 0xB5;
constexpr std::uint8_t kPictureCode = 0x00;
// Slice start codes run from kSliceFirst to kSliceLast inclusive; once slices have been seen,
// FindFrameEnd ends a picture at the first code outside this range.
constexpr std::uint8_t kSliceFirst = 0x01;
constexpr std::uint8_t kSliceLast = 0xAF;

// These FOURCCs become the video subtype and also the compression field of the bitmap header,
// chosen by whether a sequence extension was found.
constexpr std::uint32_t kFourccMpg1 = MakeFourcc('m', 'p', 'g', '1');
constexpr std::uint32_t kFourccMpg2 = MakeFourcc('m', 'p', 'g', '2');
// Wave format tags for the audio media type: AC-3 streams get kWaveFormatAc3, layer 3 gets
// kWaveFormatMp3, and layers 1 and 2 get kWaveFormatMpeg.
constexpr std::uint16_t kWaveFormatMpeg = 0x0050;
constexpr std::uint16_t kWaveFormatMp3 = 0x0055;
constexpr std::uint16_t kWaveFormatAc3 = 0x2000;

// Marks a missing time stamp; real stamps read by ReadPts are never negative, being at most 33
// bits wide.
constexpr std::int64_t kNoPts = -1;
// The modulus of the 33-bit time stamp counter; ToTime folds differences by it.
constexpr std::int64_t kPtsWrap = std::int64_t{1} << 33;
// A "no position" value for byte indexes, such as Stream::firstPicture before any picture header
// is seen.
constexpr std::size_t kNone = static_cast<std::size_t>(-1);
constexpr std::size_t kSurveyStreamBytes = 256u << 10;  // elementary bytes kept per stream at open
constexpr std::size_t kMinFrameBuffer = 1u << 20;       // what a picture buffer is at least
constexpr std::uint64_t kSeekProbeBytes = 2u << 20;     // read per binary-search step
constexpr std::uint64_t kSeekStopBytes = 64u << 10;     // a search range this small is done
constexpr std::int64_t kSeekLeadIn = 10'000'000;        // searched before the target (1 s)
// With these values SeekVideo tries lead-ins of 1, 4, 16 and 64 seconds, and on its last round
// scans from the start of the data.
constexpr int kSeekWidenings = 4;                       // lead-in multiplied by 4 each time
// When the limit is reached PullPayload drops the oldest mark, so a very long picture may lose the
// time stamps of its first packets.
constexpr std::size_t kMaxPendingMarks = 4096;          // packet marks kept for one picture
// ReadDuration starts its tail scan at a multiple of this many logical bytes, at least this far
// before the end.
constexpr std::uint64_t kDurationWindow = 65536;
constexpr int kMaxSeekFrames = 4096;  // audio frames read forward to the time of a seek
// Seek targets are held within this, so that the sums around them cannot
// overflow; a file's times never come near it.
constexpr std::int64_t kMaxSeekTime = std::int64_t{1} << 60;

// Clamping keeps sums such as time + leadIn and time - leadIn inside int64 for any caller value,
// such as INT64_MAX, which becomes 2^60.
std::int64_t ClampSeekTime(std::int64_t time) {
    return std::clamp(time, -kMaxSeekTime, kMaxSeekTime);
}

// Big-endian, as every multi-byte field in the pack and packet headers is.
std::uint16_t Be16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

// A 33-bit time stamp with its three marker bits; -1 when a marker is off.
std::int64_t ReadPts(const std::uint8_t* p) {
    // Bits 32..30 come from p[0] bits 3..1, bits 29..15 from p[1] and p[2] bits 7..1, and bits
    // 14..0 from p[3] and p[4] bits 7..1; the low bit of p[0], p[2] and p[4] must be set.
    if (!(p[0] & 1) || !(p[2] & 1) || !(p[4] & 1))
        return kNoPts;
    return static_cast<std::int64_t>((p[0] >> 1) & 7) << 30 | static_cast<std::int64_t>(p[1]) << 22 |
           static_cast<std::int64_t>(p[2] >> 1) << 15 | static_cast<std::int64_t>(p[3]) << 7 |
           static_cast<std::int64_t>(p[4] >> 1);
}

// Frame time in 100 ns from the sequence header's frame-rate code.
std::int64_t FrameTimeOf(int code) {
    // Integer division truncates, e.g. code 1 gives 417,083 and code 3 gives 400,000; code 4 and
    // every unlisted code take the default of 333,666.
    switch (code) {
        case 1: return 10'010'000 / 24;
        case 2: return 10'000'000 / 24;
        case 3: return 10'000'000 / 25;
        case 5: return 10'000'000 / 30;
        case 6: return 10'000'000 / 50;
        case 7: return 10'010'000 / 60;
        case 8: return 10'000'000 / 60;
        default: return 10'010'000 / 30;
    }
}

// Kilobits per second, by [version row][layer row][index].
constexpr int kMpegAudioBitRates[2][3][16] = {
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}},
};
// Indexed by the 2-bit rate index; ParseMpegAudioHeader halves these for version 2 and quarters
// them for version 0.
constexpr int kMpegAudioRates[3] = {44100, 48000, 32000};
// Indexed by frmsizecod / 2, so each pair of size codes shares one bit rate.
constexpr int kAc3BitRates[19] = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                                  192, 224, 256, 320, 384, 448, 512, 576, 640};
// Indexed by fscod; value 3 is refused before indexing.
constexpr int kAc3Rates[3] = {48000, 44100, 32000};
// Full-range channels by acmod; ParseAc3Header adds one when the LFE bit is set.
constexpr int kAc3Channels[8] = {2, 1, 2, 3, 3, 4, 4, 5};

// Filled by the two header parsers; a stream keeps the first valid one from the survey, and later
// frames must match its rate, and for MPEG audio its layer.
struct AudioHeader {
    int rate = 0;
    int channels = 0;
    int bitRate = 0;  // bits per second
    int layer = 0;    // 1...3 for MPEG audio
    std::size_t frameBytes = 0;
    int samples = 0;  // per frame
};

// Reads four bytes at p without a length check, so callers keep at least four bytes available
// (AudioFrameAt and Survey require eight).
bool ParseMpegAudioHeader(const std::uint8_t* p, AudioHeader* h) {
    if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0)
        return false;
    const int version = (p[1] >> 3) & 3;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
    const int layerBits = (p[1] >> 1) & 3;
    const int index = p[2] >> 4;
    const int rateIndex = (p[2] >> 2) & 3;
    // Version value 1, layer bits 0 and rate index 3 are refused, as are bit rate indexes 0 and
    // 15, whose table entries are zero and would give no frame size.
    if (version == 1 || layerBits == 0 || rateIndex == 3 || index == 0 || index == 15)
        return false;
    h->layer = 4 - layerBits;
    const int row = version == 3 ? 0 : 1;
    h->bitRate = kMpegAudioBitRates[row][h->layer - 1][index] * 1000;
    // Example: rate index 1 gives 48,000 Hz for version 3, 24,000 for version 2 and 12,000 for
    // version 0.
    h->rate = kMpegAudioRates[rateIndex] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
    // Channel mode 3 is single channel; every other mode counts as two channels.
    h->channels = (p[3] >> 6) == 3 ? 1 : 2;
    const int padding = (p[2] >> 1) & 1;
    // Layer 1 frames hold 384 samples, layer 3 outside version 3 holds 576, and all others hold
    // 1,152.
    h->samples = h->layer == 1 ? 384 : h->layer == 3 && version != 3 ? 576 : 1152;
    // Example: FF FB 90 is version 3, layer 3, index 9, rate index 0, so 128 kbps at 44,100 Hz and
    // 144 * 128000 / 44100 = 417 bytes, plus one when padded.
    if (h->layer == 1)
        h->frameBytes = static_cast<std::size_t>((12 * h->bitRate / h->rate + padding) * 4);
    else if (h->layer == 3 && version != 3)
        h->frameBytes = static_cast<std::size_t>(72 * h->bitRate / h->rate + padding);
    else
        h->frameBytes = static_cast<std::size_t>(144 * h->bitRate / h->rate + padding);
    // A size no larger than the four header bytes could hold no frame data, so such a header
    // counts as not found.
    return h->frameBytes > 4;
}

// n guards the eight bytes read here; only rate, bit rate, channels and frame size are taken, and
// the rest of the frame is not checked.
bool ParseAc3Header(const std::uint8_t* p, std::size_t n, AudioHeader* h) {
    if (n < 8 || p[0] != 0x0B || p[1] != 0x77)
        return false;
    const int fscod = p[4] >> 6;
    const int frmsizecod = p[4] & 0x3F;
    // Refuses fscod 3, size codes past the bit-rate table, and a bsid above 10.
    if (fscod == 3 || frmsizecod / 2 >= 19 || (p[5] >> 3) > 10)
        return false;
    h->rate = kAc3Rates[fscod];
    h->bitRate = kAc3BitRates[frmsizecod / 2] * 1000;
    // acmod, the optional mixing levels it implies, then the LFE bit.
    const std::uint32_t bits = static_cast<std::uint32_t>(p[6]) << 8 | p[7];
    const int acmod = static_cast<int>(bits >> 13);
    // acmod sits in bits 15..13 and the LFE bit starts at bit 12; each 2-bit mixing or surround
    // field that acmod implies moves it two bits lower, so acmod 7 skips two fields and reads bit
    // 8.
    int at = 12;  // bit index, counted down from the top of the 16 bits
    if ((acmod & 1) && acmod != 1)
        at -= 2;
    if (acmod & 4)
        at -= 2;
    if (acmod == 2)
        at -= 2;
    const bool lfe = (bits >> at) & 1;
    h->channels = kAc3Channels[acmod] + (lfe ? 1 : 0);
    // 1,536 samples a frame, in 16-bit words; 44.1 kHz frames alternate in
    // length, the odd size codes being the longer ones.
    const int kbps = kAc3BitRates[frmsizecod / 2];
    std::size_t words = 0;
    // At 48 kHz each kbps gives two words (448 kbps: 896 words, 1,792 bytes) and at 32 kHz three
    // words; at 44.1 kHz, 192 kbps gives 294,912,000 / 44100 / 16 = 417 words, or 418 for the odd
    // size code.
    if (fscod == 0)
        words = static_cast<std::size_t>(kbps * 2);
    else if (fscod == 2)
        words = static_cast<std::size_t>(kbps * 3);
    else
        words = static_cast<std::size_t>(kbps * 1000 * 1536 / 44100 / 16 + (frmsizecod & 1));
    h->frameBytes = words * 2;
    h->samples = 1536;
    return true;
}

// Little-endian writers into a format block already sized by the caller; they never grow the
// vector.
void Put16(std::vector<std::uint8_t>& f, std::size_t at, std::uint32_t v) {
    f[at] = static_cast<std::uint8_t>(v);
    f[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(std::vector<std::uint8_t>& f, std::size_t at, std::uint32_t v) {
    for (int b = 0; b < 4; ++b) f[at + b] = static_cast<std::uint8_t>(v >> (8 * b));
}

}  // namespace

// ---------------------------------------------------------------------------
// The logical byte stream: the file itself, from a start offset, or the user
// data of a VCD image's sectors one after the other.

struct MpegFile::View {
    // Not owned; MpegFile holds the source and keeps it open while the View is in use.
    ByteSource* source = nullptr;
    // Physical offset of logical byte 0: the lead-in or the VCD data start, or 0.
    std::uint64_t base = 0;
    // When set, each sector of kMpegVcdSectorBytes contributes only its first kMpegVcdPayloadBytes
    // to the logical stream.
    bool vcd = false;
    // Logical length; Read never returns bytes at or past it.
    std::uint64_t size = 0;  // logical

    // Returns the number of bytes placed at out; a plain file read is all or nothing, while a VCD
    // read returns the bytes gathered before the first failed sector read.
    std::size_t Read(std::uint8_t* out, std::uint64_t offset, std::size_t length) const {
        if (offset >= size)
            return 0;
        length = static_cast<std::size_t>(std::min<std::uint64_t>(length, size - offset));
        if (!vcd)
            return source->Read(out, base + offset, length) ? length : 0;
        std::size_t done = 0;
        while (done < length) {
            const std::uint64_t at = offset + done;
            // Logical offset at maps to sector at / payload and position at % payload within it,
            // physically at base + sector * sectorBytes + in; each pass reads at most to the end
            // of that sector's payload.
            const std::uint64_t sector = at / kMpegVcdPayloadBytes;
            const std::uint64_t in = at % kMpegVcdPayloadBytes;
            const std::size_t n = static_cast<std::size_t>(
                std::min<std::uint64_t>(length - done, kMpegVcdPayloadBytes - in));
            if (!source->Read(out + done, base + sector * kMpegVcdSectorBytes + in, n))
                break;
            done += n;
        }
        return done;
    }
};

// One reader's window onto the logical stream, and its packet parser.
class MpegFile::Cursor {
public:
    // One PES packet as found by Next; every offset here is logical.
    struct Packet {
        std::uint64_t start = 0;
        std::uint64_t payload = 0;  // logical offset of the payload
        std::uint32_t payloadBytes = 0;
        std::uint8_t id = 0;
        std::uint8_t sub = 0;  // private stream 1's sub-stream
        // Left at kNoPts when the header has no time stamp or its marker bits are off.
        std::int64_t pts = kNoPts;
    };

    // Holds a reference to the View, which must outlive the Cursor.
    explicit Cursor(const View& view) : m_view(view) {}

    // The bytes at offset, as many of want as exist (fewer only at the end).
    const std::uint8_t* Get(std::uint64_t offset, std::size_t want, std::size_t* got) {
        // The returned pointer stays valid only until the next Get on this Cursor, since a miss
        // refills the one window from offset; a want larger than the window is cut to what the
        // window holds.
        if (offset < m_start || offset + want > m_start + m_length) {
            // A small file needs no more window than its own size.
            if (m_buffer.empty())
                m_buffer.resize(static_cast<std::size_t>(
                    std::min<std::uint64_t>(kMpegWindowBytes, std::max<std::uint64_t>(m_view.size, 16))));
            m_start = offset;
            m_length = m_view.Read(m_buffer.data(), offset, m_buffer.size());
        }
        // got is zero when offset lies past the bytes the refill could read, for example at the
        // end of the stream.
        const std::size_t at = static_cast<std::size_t>(offset - m_start);
        *got = at >= m_length ? 0 : std::min(want, m_length - at);
        return m_buffer.data() + at;
    }

    // The next packet with a payload at or after *pos; packs, system headers,
    // padding and damage are stepped over. False at the end of the stream.
    bool Next(std::uint64_t* pos, Packet* packet) {
        // Advances *pos past everything it consumes, so calling again continues after the packet
        // returned.
        while (*pos < m_view.size) {
            std::size_t got = 0;
            const std::uint8_t* p = Get(*pos, 16, &got);
            // Fewer than four bytes left means no start code can fit: end of stream.
            if (got < 4)
                return false;
            // Any byte run that is not a start code at or above kEndCode is damage or stray data,
            // and Resync moves to the next plausible code.
            if (p[0] != 0 || p[1] != 0 || p[2] != 1 || p[3] < kEndCode) {
                Resync(pos);
                continue;
            }
            const std::uint8_t code = p[3];
            if (code == kEndCode) {
                *pos += 4;
                continue;
            }
            // A pack header has no length field; its size follows from its marker bits, and any
            // other value there sends the cursor to resynchronise.
            if (code == kPackCode) {
                std::uint64_t length = 0;
                // Example: an MPEG-1 pack is 12 bytes; an MPEG-2 pack is 14 plus its stuffing
                // count, so p[13] & 7 == 2 gives 16.
                if (got >= 5 && (p[4] >> 4) == 2)
                    length = 12;
                else if (got >= 14 && (p[4] >> 6) == 1)
                    length = 14 + (p[13] & 7);
                if (length == 0) {
                    Resync(pos);
                    continue;
                }
                *pos += length;
                continue;
            }
            // Every remaining code is a packet with a 16-bit length at bytes 4 and 5.
            if (got < 6)
                return false;
            // Example: length 2028 at *pos = 1000 puts the next packet at 3034.
            const std::uint64_t end = *pos + 6 + Be16(p + 4);
            // Only private stream 1 and ids 0xC0 to 0xEF are parsed; system headers, padding and
            // other streams are stepped over by their length.
            const bool wanted = code == kPrivateStream1 || (code >= 0xC0 && code <= 0xEF);
            if (!wanted) {
                *pos = end;
                continue;
            }
            const std::size_t total = static_cast<std::size_t>(6 + Be16(p + 4));
            // The second Get may move the window to start at this packet so the whole packet can
            // be seen; got is smaller than total only at the end of the data.
            p = Get(*pos, total, &got);
            // *pos moves past the packet even when its header fails to parse, so a damaged header
            // loses that one packet only.
            const std::uint64_t start = *pos;
            *pos = end;
            if (ParseHeader(p, got, start, packet))
                return true;
        }
        return false;
    }

    std::uint64_t Skipped() const { return m_skipped; }

private:
    // Looks for the next start code that can begin a pack or a packet.
    void Resync(std::uint64_t* pos) {
        // Starts one byte on, so the code that failed at *pos is not found again.
        std::uint64_t at = *pos + 1;
        while (at < m_view.size) {
            std::size_t got = 0;
            const std::uint8_t* p = Get(at, 65536, &got);
            if (got < 4) {
                at = m_view.size;
                break;
            }
            std::size_t i = 0;
            // Stops at the first 00 00 01 whose fourth byte is kEndCode or above.
            for (; i + 3 < got; ++i)
                if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1 && p[i + 3] >= kEndCode)
                    break;
            if (i + 3 < got) {
                at += i;
                break;
            }
            // Steps on by all but three bytes, so a start code split across two windows is still
            // found on the next pass.
            at += got - 3;
        }
        // Counts every byte passed over, reported through SkippedBytes; if no code is found the
        // position becomes the end of the stream.
        m_skipped += at - *pos;
        if (log::Enabled(log::Level::kDebug))
            log::Printf(log::Level::kDebug, "MPEG: no start code at %llu; resynchronised at %llu",
                        static_cast<unsigned long long>(*pos), static_cast<unsigned long long>(at));
        *pos = at;
    }

    // The PES header, MPEG-2 or MPEG-1 style. False when it makes no sense.
    bool ParseHeader(const std::uint8_t* p, std::size_t got, std::uint64_t start, Packet* packet) {
        // On success q is the header's length, so the payload is the rest of the bytes read.
        if (got < 7)
            return false;
        std::size_t q = 6;
        std::int64_t pts = kNoPts;
        // The '10' marker bits mean an MPEG-2 header whose length is in p[8]; the time stamp is
        // read only when its flag is set and all five bytes are present.
        if ((p[6] & 0xC0) == 0x80) {
            if (got < 9)
                return false;
            const std::uint8_t flags = p[7];
            q = 9 + static_cast<std::size_t>(p[8]);
            if ((flags & 0x80) && got >= 14)
                pts = ReadPts(p + 9);
        } else {
            // MPEG-1 style: up to 16 stuffing bytes of 0xFF, an optional 2-byte field marked '01',
            // then a time stamp (5 bytes), a time stamp with a decode stamp (10 bytes), or 0x0F
            // for none.
            int stuffing = 0;
            while (q < got && p[q] == 0xFF && stuffing < 16) {
                ++q;
                ++stuffing;
            }
            if (q < got && (p[q] & 0xC0) == 0x40)
                q += 2;
            if (q >= got)
                return false;
            if ((p[q] & 0xF0) == 0x20) {
                if (q + 5 <= got)
                    pts = ReadPts(p + q);
                q += 5;
            } else if ((p[q] & 0xF0) == 0x30) {
                if (q + 5 <= got)
                    pts = ReadPts(p + q);
                q += 10;
            } else if (p[q] == 0x0F) {
                q += 1;
            } else {
                return false;
            }
        }
        packet->sub = 0;
        if (p[3] == kPrivateStream1) {
            if (q >= got)
                return false;
            packet->sub = p[q];
            // Sub-streams 0x80 to 0x87, which Survey treats as AC-3, carry three more bytes after
            // the sub-stream id; every other sub-stream carries only the id byte.
            if (packet->sub >= 0x80 && packet->sub <= 0x87)
                q += 4;  // sub-stream id, frame count, first access unit
            else
                q += 1;
        }
        // q equal to got is accepted and gives a packet with an empty payload, which PullPayload
        // and Survey then pass over.
        if (q > got)
            return false;
        packet->start = start;
        packet->id = p[3];
        packet->pts = pts;
        packet->payload = start + q;
        // Measured from what was read, so a packet cut short by the end of the data yields the
        // bytes that exist.
        packet->payloadBytes = static_cast<std::uint32_t>(got - q);
        return true;
    }

    const View& m_view;
    std::vector<std::uint8_t> m_buffer;
    std::uint64_t m_start = 0;
    std::size_t m_length = 0;
    std::uint64_t m_skipped = 0;
};

// ---------------------------------------------------------------------------

struct MpegFile::Stream {
    // kVideo streams are cut by FindFrameEnd; both audio kinds go through AudioFrameAt.
    enum class Kind { kVideo, kMpegAudio, kAc3 };
    Kind kind = Kind::kVideo;
    std::uint8_t id = 0;
    std::uint8_t sub = 0;
    // Logical offset of the first packet of this stream seen in the survey; Parse restarts the
    // stream there.
    std::uint64_t firstPacket = 0;  // where reading starts
    std::vector<std::uint8_t> head;  // elementary bytes gathered at open
    // Set once a sequence header (video) or an audio header was parsed; streams left unusable are
    // dropped by Survey.
    bool usable = false;

    // Video.
    std::vector<std::uint8_t> sequenceHeader;
    std::int32_t width = 0, height = 0;
    // 25 frames a second until a sequence header gives the real rate.
    std::int64_t frameTime = 400'000;
    bool mpeg2 = false;
    // From the sequence header's buffer size field, in units of 2,048 bytes; used to size the
    // largest sample.
    std::uint32_t bufferBytes = 0;
    // Bits per second from the sequence header, 400 bits per unit.
    std::uint32_t videoBitRate = 0;

    // Audio.
    AudioHeader audio;

    // Reading.
    std::unique_ptr<Cursor> cursor;
    // Logical offset this stream's cursor reads from next; each stream reads on its own.
    std::uint64_t pos = 0;
    bool eof = false;
    // Added to the next sample's flags and then cleared by GiveOut, so a sample read after a
    // Restart or seek reports the discontinuity.
    std::uint32_t pendingFlags = kSampleDiscontinuity;
    // Logical offset of the packet in which the last sample began.
    std::uint64_t lastOffset = 0;
    // -1 until a sample has a time; used to time samples that have no stamp of their own.
    std::int64_t lastTime = -1;

    // Picture assembly: the elementary bytes not yet given out.
    struct Mark {
        // es and packet together let a sample's first byte be mapped back to a file position for
        // seeking.
        std::uint64_t es = 0;      // elementary offset of the payload's first byte
        std::uint64_t packet = 0;  // logical offset of its packet
        std::int64_t pts = kNoPts;
        // Set once a sample has taken this stamp, so one stamp never times two samples.
        bool used = false;
    };
    std::vector<std::uint8_t> es;
    // Grows by every byte consumed, so es offsets from the marks stay comparable after bytes leave
    // the front of es.
    std::uint64_t esBase = 0;  // elementary offset of es[0]
    std::deque<Mark> marks;
    // After a restart inside a packet: the elementary bytes before the
    // picture sought, which belong to pictures before it.
    std::uint64_t discardBelow = 0;
    // Index in es where FindFrameEnd resumes, so bytes already looked at are not scanned again.
    std::size_t scan = 0;
    int frameState = 0;  // 0 looking for slices, 2 first field seen, 4 inside slices
    // Index in es of the first picture header of the sample being built, or kNone.
    std::size_t firstPicture = kNone;
    int pictureType = 0;
    int temporalRef = 0;
    // A group start code lies inside the current sample; NextVideoFrame then starts a new group
    // count.
    bool gopInFrame = false;
    int lastFrameTemporalRef = 0;  // of the picture given out last
    std::int64_t gopBase = -1;  // time of temporal reference 0 in the current group
    // Largest temporal reference given out in the current group; used to move gopBase on when a
    // new group arrives without a stamp.
    int maxTemporalRef = -1;

    std::vector<std::uint8_t> out;  // the sample being given out, kept to spare allocations
    // A frame read ahead by an audio seek, given out by the next read.
    std::vector<std::uint8_t> held;
    std::int64_t heldTime = 0;
    bool hasHeld = false;

    // Clears the held audio frame and the end flag too; the read position, discard point, group
    // timing and pending flags are set by Restart.
    void ResetAssembly() {
        held.clear();
        hasHeld = false;
        es.clear();
        esBase = 0;
        marks.clear();
        scan = 0;
        frameState = 0;
        firstPicture = kNone;
        pictureType = 0;
        temporalRef = 0;
        gopInFrame = false;
        eof = false;
    }
};

namespace {

// Whether a packet with this stream id (and private sub-stream) is the stream's.
bool Owns(const MpegFile::Stream& s, std::uint8_t id, std::uint8_t sub) {
    // The sub-stream byte is compared only for private stream 1, where several streams share one
    // id.
    return id == s.id && (id != kPrivateStream1 || sub == s.sub);
}

// FFmpeg's rule for where a picture ends: at the first start code after its
// slices that is not a slice, with the two fields of a field picture kept
// together and a sequence end code kept with the picture before it.
std::size_t FindFrameEnd(MpegFile::Stream& s, bool eof) {
    // Returns where the current sample ends in es, or kNone when more bytes are needed; scan,
    // frameState and the picture fields persist in s between calls until NextVideoFrame resets
    // them.
    const std::size_t n = s.es.size();
    while (true) {
        // Start codes are rare inside slice data: look for their 0x01 byte.
        std::size_t i = s.scan;
        // memchr searches from i + 2 up to index n - 2 for a 0x01, so a code byte always exists
        // after it; two zeros before it make a start code, e.g. 00 00 01 B3 at index 10 finds 0x01
        // at 12 and gives i = 10.
        while (i + 3 < n) {
            const void* one = std::memchr(s.es.data() + i + 2, 1, n - 3 - i);
            if (!one) {
                i = n;
                break;
            }
            const std::size_t at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(one) -
                                                            s.es.data());
            if (s.es[at - 1] == 0 && s.es[at - 2] == 0) {
                i = at - 2;
                break;
            }
            // Not a start code: the next search begins just past this 0x01.
            i = at - 1;
        }
        if (i + 3 >= n) {
            // No start code left; the last three bytes are scanned again on the next call, since a
            // code may begin among them.
            s.scan = n >= 3 ? std::max(s.scan, n - 3) : s.scan;
            return kNone;
        }
        // Up to eight bytes of a code are read below (picture and extension fields), so a code
        // that near the end waits for more data unless the stream has ended.
        if (i + 8 > n && !eof) {
            s.scan = i;
            return kNone;
        }
        const std::uint8_t code = s.es[i + 3];
        const bool slice = code >= kSliceFirst && code <= kSliceLast;
        // Slices have been seen and this code is not a slice: the sample ends at this code, which
        // begins the next sample.
        if (s.frameState == 4 && !slice) {
            s.scan = i;
            return i;
        }
        // A sequence end code closes the sample and goes out with it, four bytes past its start.
        if (code == kSequenceEndCode) {
            s.scan = i + 4;
            return i + 4;
        }
        const auto at = [&](std::size_t k) -> std::uint8_t { return k < n ? s.es[k] : 0; };
        // at() reads zero beyond the data, which is reached only at the end of the stream.
        if (code == kPictureCode) {
            if (s.firstPicture == kNone)
                s.firstPicture = i;
            // Temporal reference is the ten bits after the code; picture type is the next three
            // bits, and NextVideoFrame treats type 1 as a key picture.
            s.temporalRef = at(i + 4) << 2 | at(i + 5) >> 6;
            s.pictureType = (at(i + 5) >> 3) & 7;
        } else if (code == kGopCode) {
            s.gopInFrame = true;
        } else if (code == kSequenceHeaderCode && s.frameState == 2) {
            // A sequence header after a first field abandons the pairing and waits for slices
            // again.
            s.frameState = 0;
        } else if (code == kExtensionCode && (at(i + 4) >> 4) == 8) {
            // Extension id 8 carries the picture structure in the low two bits of byte 6, where 3
            // is a whole frame; the first field's extension moves to state 2 and the second
            // field's moves back to 0, so its slices then start state 4.
            const bool field = (at(i + 6) & 3) != 3;
            if (s.frameState == 0 && field)
                s.frameState = 2;
            else if (s.frameState == 2)
                s.frameState = 0;
        } else if (slice && s.frameState == 0) {
            // Slices seen with no field pending; the next non-slice code ends the sample.
            s.frameState = 4;
        }
        s.scan = i + 4;
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Open

namespace {

// The medium, opened with the reader's cache settings; not open when the
// file cannot be opened (the reader then reports it).
std::unique_ptr<ByteSource> OpenSource(const std::string& path, const MpegOptions& options) {
    // The source is returned even when Open fails; the constructor's adoption step then reports
    // it.
    auto source = std::make_unique<ByteSource>();
    source->Open(path, options.slotCount, options.preloadAmount, options.readMultiplier,
                 options.direct);
    return source;
}

}  // namespace

// Opens the path itself and hands over to the constructor that takes a source.
MpegFile::MpegFile(const std::string& path, std::string* errorText, const MpegOptions& options)
    : MpegFile(OpenSource(path, options), path, errorText, options) {}

MpegFile::MpegFile(std::unique_ptr<ByteSource> source, const std::string& name,
                   std::string* errorText, const MpegOptions& options)
    : m_options(options), m_source(std::move(source)) {
    // When adoption fails the error is kCantOpenFile and no parsing is done, so there are no
    // streams.
    if (!AdoptReaderSource(m_source, name, errorText)) {
        m_openError = ReaderOpenError::kCantOpenFile;
        return;
    }
    Parse(name, errorText);
}

// The streams, whose cursors refer to the View over the source, are dropped before the source is
// closed.
MpegFile::~MpegFile() {
    m_video.clear();
    m_audio.clear();
    if (m_source)
        m_source->Close();
}

void MpegFile::WaitIdle() {
    m_source->WaitIdle();
}

// Sets m_openError and appends to errorText on failure; on success every stream is positioned at
// its first packet.
void MpegFile::Parse(const std::string& name, std::string* errorText) {
    // Every unrecognised outcome drops any streams found, so a failed open has none.
    const auto unknown = [&] {
        m_openError = ReaderOpenError::kUnknownFormat;
        m_video.clear();
        m_audio.clear();
        if (errorText)
            *errorText += std::string(kTextUnknownFormat) + "\n";
    };
    const std::uint64_t size = m_source->Size();
    // Up to 1 MiB from the physical start, used to spot the CDXA container and an all-zero
    // lead-in; an empty file or a failed read is a read error.
    std::vector<std::uint8_t> head(static_cast<std::size_t>(std::min<std::uint64_t>(size, 1 << 20)));
    if (head.empty() || !m_source->Read(head.data(), 0, head.size())) {
        m_openError = ReaderOpenError::kCantOpenFile;
        if (errorText)
            *errorText += std::string("ReadError") + " " + name + "\n";
        return;
    }
    m_view = std::make_unique<View>();
    m_view->source = m_source.get();
    const bool cdxa = head.size() >= 12 && std::memcmp(head.data(), "RIFF", 4) == 0 &&
                      std::memcmp(head.data() + 8, "CDXA", 4) == 0;
    // A file too small to hold the VCD data start and minimum remainder is reported as unknown,
    // whatever else it holds.
    if (cdxa || size < kMpegVcdDataStart + kMpegVcdMinRemaining + 1) {
        if (size <= kMpegVcdDataStart + kMpegVcdMinRemaining)
            return unknown();
        const std::uint64_t remaining = size - kMpegVcdDataStart;
        m_view->vcd = true;
        m_view->base = kMpegVcdDataStart;
        // Whole sectors give their payload each, and a final partial sector gives at most a
        // payload's worth.
        m_view->size = remaining / kMpegVcdSectorBytes * kMpegVcdPayloadBytes +
                       std::min(remaining % kMpegVcdSectorBytes, kMpegVcdPayloadBytes);
    } else {
        // A file that opens with kMpegLeadInProbeBytes zero bytes and is large enough is read from
        // kMpegLeadInDataStart on.
        const bool zeros =
            head.size() >= kMpegLeadInProbeBytes &&
            std::all_of(head.begin(), head.begin() + kMpegLeadInProbeBytes,
                        [](std::uint8_t b) { return b == 0; });
        m_view->base = zeros && size > kMpegLeadInMinSize ? kMpegLeadInDataStart : 0;
        m_view->size = size - m_view->base;
    }
    // The recognition window, in logical bytes.
    std::vector<std::uint8_t> window(
        static_cast<std::size_t>(std::min<std::uint64_t>(m_view->size, 1 << 20)));
    // The window shrinks to the bytes actually read, so Recognise never sees unread zeros.
    window.resize(m_view->Read(window.data(), 0, window.size()));
    if (!Recognise(window))
        return unknown();
    m_containerTag = m_mpeg2 ? "M2PS" : "M1PS";
    if (m_view->vcd)
        m_containerTag += " VCD";
    Survey();
    if (m_video.empty() && m_audio.empty())
        return unknown();
    // ReadDuration runs after Survey because it adds the first video stream's frame time.
    ReadDuration();
    for (auto* list : {&m_video, &m_audio})
        for (auto& s : *list) {
            // Each stream gets its own cursor so that interleaved reads of different streams do
            // not refill one another's windows; the survey bytes are no longer needed.
            s->cursor = std::make_unique<Cursor>(*m_view);
            s->head.clear();
            s->head.shrink_to_fit();
            Restart(*s, s->firstPacket, 0);
        }
}

// Walks at most kMpegRecognitionStartCodes start codes for the first valid pack header, which sets
// m_mpeg2 and m_dataStart; anything else fails recognition.
bool MpegFile::Recognise(const std::vector<std::uint8_t>& head) {
    const std::size_t n = head.size();
    std::size_t pos = 0;
    for (int codes = 0; codes < kMpegRecognitionStartCodes; ++codes) {
        while (pos + 3 < n && !(head[pos] == 0 && head[pos + 1] == 0 && head[pos + 2] == 1)) ++pos;
        // The byte after the code is needed to tell the pack's version.
        if (pos + 4 >= n)
            return false;
        const std::uint8_t code = head[pos + 3];
        if (code == kPackCode) {
            if ((head[pos + 4] >> 4) == 2) {
                m_mpeg2 = false;
            } else if ((head[pos + 4] >> 6) == 1) {
                m_mpeg2 = true;
            } else {
                // A pack code with neither marker is skipped like stray data, and the search goes
                // on.
                pos += 3;
                continue;
            }
            m_dataStart = pos;
            return true;
        }
        // Codes below the system header code are stepped over by three bytes; the system header
        // and packets are skipped by their 16-bit length.
        if (code < kSystemHeaderCode) {
            pos += 3;
        } else {
            if (pos + 6 > n)
                return false;
            pos += 6 + Be16(head.data() + pos + 4);
        }
    }
    return false;
}

void MpegFile::Survey() {
    Cursor cursor(*m_view);
    // Slots indexed by stream id, so streams keep the order of their ids whatever order their
    // packets come in.
    std::unique_ptr<Stream> video[kMpegMaxVideoStreams];
    std::unique_ptr<Stream> audio[kMpegMaxAudioStreams + kMpegMaxAc3Streams];
    // Only counted, for GetStreamCounts; subpicture data is never read.
    bool subpicture[32] = {};
    std::uint64_t pos = m_dataStart;
    const std::uint64_t end = std::min<std::uint64_t>(m_view->size, m_dataStart + kMpegWindowBytes);
    Cursor::Packet p;
    // Limited both by packet count and by one window of bytes from the data start.
    for (int codes = 0; codes < kMpegSurveyStartCodes && pos < end && cursor.Next(&pos, &p);
         ++codes) {
        std::unique_ptr<Stream>* slot = nullptr;
        Stream::Kind kind = Stream::Kind::kVideo;
        if (p.id >= 0xE0 && p.id <= 0xEF) {
            slot = &video[p.id - 0xE0];
        } else if (p.id >= 0xC0 && p.id <= 0xDF) {
            slot = &audio[p.id - 0xC0];
            kind = Stream::Kind::kMpegAudio;
        } else if (p.id == kPrivateStream1 && p.sub >= 0x80 && p.sub <= 0x87) {
            slot = &audio[kMpegMaxAudioStreams + (p.sub - 0x80)];
            kind = Stream::Kind::kAc3;
        } else if (p.id == kPrivateStream1 && p.sub >= 0x20 && p.sub <= 0x3F) {
            subpicture[p.sub - 0x20] = true;
        }
        // Every stamped packet counts, of any stream, so all streams are timed from the earliest
        // stamp in the survey.
        if (p.pts != kNoPts && (m_startPts == kNoPts || p.pts < m_startPts))
            m_startPts = p.pts;
        if (!slot)
            continue;
        if (!*slot) {
            *slot = std::make_unique<Stream>();
            (*slot)->kind = kind;
            (*slot)->id = p.id;
            (*slot)->sub = p.sub;
            (*slot)->firstPacket = p.start;
        }
        Stream& s = **slot;
        // Checked before appending, so a stream may hold up to one payload more than
        // kSurveyStreamBytes.
        if (s.head.size() < kSurveyStreamBytes && p.payloadBytes > 0) {
            std::size_t got = 0;
            const std::uint8_t* b = cursor.Get(p.payload, p.payloadBytes, &got);
            s.head.insert(s.head.end(), b, b + got);
        }
    }
    m_subpictures = static_cast<int>(std::count(std::begin(subpicture), std::end(subpicture), true));
    // With no stamps in the survey, stamps found later are measured from zero.
    if (m_startPts == kNoPts)
        m_startPts = 0;

    for (auto& slot : video) {
        if (!slot)
            continue;
        Stream& s = *slot;
        const auto& h = s.head;
        // Needs 12 bytes at i; the first sequence header found decides the stream's format.
        for (std::size_t i = 0; i + 12 <= h.size(); ++i) {
            if (h[i] != 0 || h[i + 1] != 0 || h[i + 2] != 1 || h[i + 3] != kSequenceHeaderCode)
                continue;
            std::size_t length = 12;
            // Example: an intra matrix alone gives 76 bytes, both matrices 140; a non-intra matrix
            // alone also gives 76.
            if (h[i + 11] & 2) {  // intra matrix; the non-intra flag moves behind it
                length += 64;
                if (i + length <= h.size() && (h[i + length - 1] & 1))
                    length += 64;
            } else if (h[i + 11] & 1) {
                length += 64;
            }
            // A header cut off by the end of the survey bytes ends the search, leaving the stream
            // unusable.
            if (i + length > h.size())
                break;
            // Example: bytes 2D 02 40 at i + 4 give width 0x2D0 = 720 and height 0x240 = 576.
            s.width = h[i + 4] << 4 | h[i + 5] >> 4;
            s.height = (h[i + 5] & 0x0F) << 8 | h[i + 6];
            s.frameTime = FrameTimeOf(h[i + 7] & 0x0F);
            // 18 bits of bit rate in 400 bps units, then a 10-bit buffer size in 2,048-byte units.
            s.videoBitRate = (static_cast<std::uint32_t>(h[i + 8]) << 10 | h[i + 9] << 2 | h[i + 10] >> 6) * 400;
            s.bufferBytes = static_cast<std::uint32_t>(((h[i + 10] & 0x1F) << 5 | h[i + 11] >> 3) * 2048);
            s.sequenceHeader.assign(h.begin() + static_cast<std::ptrdiff_t>(i),
                                    h.begin() + static_cast<std::ptrdiff_t>(i + length));
            const std::size_t next = i + length;
            // A sequence extension (id 1) right after the header marks MPEG-2, adds two high bits
            // to width and height, and scales the frame rate by (n + 1) / (d + 1).
            if (next + 10 <= h.size() && h[next] == 0 && h[next + 1] == 0 && h[next + 2] == 1 &&
                h[next + 3] == kExtensionCode && (h[next + 4] >> 4) == 1) {
                const std::uint8_t* e = h.data() + next;
                s.mpeg2 = true;
                s.width |= ((e[5] & 1) << 1 | e[6] >> 7) << 12;
                s.height |= ((e[6] >> 5) & 3) << 12;
                const int n = (e[9] >> 5) & 3;
                const int d = e[9] & 31;
                // Frame time scales inversely: n = 1, d = 0 doubles the rate, so 400,000 becomes
                // 200,000.
                s.frameTime = s.frameTime * (d + 1) / (n + 1);
                s.sequenceHeader.insert(s.sequenceHeader.end(), e, e + 10);
            }
            // A zero size leaves the stream unusable and so dropped below.
            s.usable = s.width > 0 && s.height > 0 && s.frameTime > 0;
            break;
        }
        if (s.usable)
            m_video.push_back(std::move(slot));
    }
    for (auto& slot : audio) {
        if (!slot)
            continue;
        Stream& s = *slot;
        const auto& h = s.head;
        // Tries each byte offset until a header is accepted; AC-3 takes the first header that
        // parses, MPEG audio wants confirmation.
        for (std::size_t i = 0; i + 8 <= h.size() && !s.usable; ++i) {
            AudioHeader a;
            if (s.kind == Stream::Kind::kAc3) {
                s.usable = ParseAc3Header(h.data() + i, h.size() - i, &a);
            } else if (ParseMpegAudioHeader(h.data() + i, &a)) {
                // A second header where the first frame ends, when the
                // bytes reach that far, tells a real header from noise.
                AudioHeader b;
                // When the first frame reaches past the survey bytes, the first header is accepted
                // alone.
                s.usable = i + a.frameBytes + 4 > h.size() ||
                           ParseMpegAudioHeader(h.data() + i + a.frameBytes, &b);
            }
            if (s.usable)
                s.audio = a;
        }
        if (s.usable)
            m_audio.push_back(std::move(slot));
    }
}

// Sets m_duration from the latest stamp of any stream near the end of the file; if none is found
// m_duration is left unchanged.
void MpegFile::ReadDuration() {
    const std::uint64_t size = m_view->size;
    const std::uint64_t packBytes = m_mpeg2 ? 14 : 12;
    std::uint64_t from = 0;
    // Example: 1,000,000 logical bytes of MPEG-2 give (1,000,000 - 14 - 65,536) / 65,536 = 14
    // windows, so the scan starts at 917,504.
    if (size > packBytes + kDurationWindow)
        from = (size - packBytes - kDurationWindow) / kDurationWindow * kDurationWindow;
    from = std::max(from, m_dataStart);
    Cursor cursor(*m_view);
    std::int64_t last = kNoPts;
    std::uint64_t pos = from;
    Cursor::Packet p;
    while (cursor.Next(&pos, &p))
        if (p.pts != kNoPts) {
            const std::int64_t t = ToTime(p.pts);
            if (last == kNoPts || t > last)
                last = t;
        }
    // A last stamp before the start stamp gives no duration.
    if (last == kNoPts || last < 0)
        return;
    // The last stamp is a frame's start, so one video frame time is added to cover it.
    const std::int64_t tail = m_video.empty() ? 0 : m_video[0]->frameTime;
    m_duration = last + tail;
}

std::int64_t MpegFile::ToTime(std::int64_t pts) const {
    // Time stamps are 33 bits wide and may wrap once inside a file.
    std::int64_t d = ((pts - m_startPts) % kPtsWrap + kPtsWrap) % kPtsWrap;
    // Folds the difference into -2^32 to 2^32 - 1, so a stamp shortly after a wrap counts as
    // later: start 2^33 - 9000 and stamp 9000 give 18,000 ticks.
    if (d >= kPtsWrap / 2)
        d -= kPtsWrap;
    // 90 kHz ticks to 100 ns, rounded to nearest: 90,000 ticks give 10,000,000 and 18,000 give
    // 2,000,000.
    return d >= 0 ? (d * 1000 + 4) / 9 : (d * 1000 - 4) / 9;
}

// Null for an index out of range; every public reader returns end of stream or false for it.
MpegFile::Stream* MpegFile::VideoStream(int i) const {
    return i >= 0 && i < static_cast<int>(m_video.size()) ? m_video[i].get() : nullptr;
}

MpegFile::Stream* MpegFile::AudioStream(int i) const {
    return i >= 0 && i < static_cast<int>(m_audio.size()) ? m_audio[i].get() : nullptr;
}

void MpegFile::GetStreamCounts(int* video, int* audio, int* other) {
    if (video)
        *video = static_cast<int>(m_video.size());
    if (audio)
        *audio = static_cast<int>(m_audio.size());
    if (other)
        *other = m_subpictures;
}

// Zero for an unknown stream and before any sample has been read.
std::uint64_t MpegFile::LastSampleOffset(bool video, int i) const {
    const Stream* s = video ? VideoStream(i) : AudioStream(i);
    return s ? s->lastOffset : 0;
}

// Counts only the streams' own cursors; bytes passed by survey, duration and seek cursors are not
// included.
std::uint64_t MpegFile::SkippedBytes() const {
    std::uint64_t total = 0;
    for (auto* list : {&m_video, &m_audio})
        for (auto& s : *list)
            if (s->cursor)
                total += s->cursor->Skipped();
    return total;
}

// ---------------------------------------------------------------------------
// Stream information

bool MpegFile::GetVideoStreamInfo(int i, std::int64_t* entryCount, std::int64_t* duration,
                                  media::MediaType* mediaType, std::string* containerTag,
                                  std::uint32_t* maxSampleSize, std::uint32_t* sampleSize,
                                  std::uint64_t* totalBytes) {
    const Stream* s = VideoStream(i);
    if (!s)
        return false;
    // Estimated from the duration, e.g. 10 s at 400,000 per frame gives 250.
    if (entryCount)
        *entryCount = m_duration / s->frameTime;
    if (duration)
        *duration = m_duration;
    if (mediaType) {
        // Our decoders know MPEG video by its FOURCC; the sequence header
        // travels as codec data behind the bitmap header, so that a decoder
        // that starts after a seek knows the picture size and matrices.
        media::MediaType t;
        t.majorType = media::kMediaTypeVideo;
        const std::uint32_t fourcc = s->mpeg2 ? kFourccMpg2 : kFourccMpg1;
        t.subtype = media::FourccGuid(fourcc);
        t.temporalCompression = true;
        t.formatType = media::kFormatVideoInfo;
        // The block is the video info prefix, a bitmap header, then the sequence header (and
        // extension) as codec data.
        const std::size_t bih = media::kVideoInfoHeaderPrefix;
        t.format.assign(bih + media::kBitmapInfoHeaderSize + s->sequenceHeader.size(), 0);
        // At offsets 32 and 40 of the prefix: bit rate, then the 64-bit frame time in 100 ns as
        // two little-endian halves.
        Put32(t.format, 32, s->videoBitRate);
        const auto frameTime = static_cast<std::uint64_t>(s->frameTime);
        Put32(t.format, 40, static_cast<std::uint32_t>(frameTime));
        Put32(t.format, 44, static_cast<std::uint32_t>(frameTime >> 32));
        // The bitmap header's size field counts its 40 bytes plus the codec data that follows.
        Put32(t.format, bih, static_cast<std::uint32_t>(40 + s->sequenceHeader.size()));
        Put32(t.format, bih + 4, static_cast<std::uint32_t>(s->width));
        Put32(t.format, bih + 8, static_cast<std::uint32_t>(s->height));
        // One plane and 24 bits per pixel are fixed values.
        Put16(t.format, bih + 12, 1);
        Put16(t.format, bih + 14, 24);
        Put32(t.format, bih + 16, fourcc);
        // Image size for 4:2:0 pictures, e.g. 720 x 576 gives 622,080 bytes.
        Put32(t.format, bih + 20, static_cast<std::uint32_t>(s->width * s->height * 3 / 2));
        std::copy(s->sequenceHeader.begin(), s->sequenceHeader.end(),
                  t.format.begin() + static_cast<std::ptrdiff_t>(bih + media::kBitmapInfoHeaderSize));
        *mediaType = std::move(t);
    }
    if (containerTag)
        *containerTag = m_containerTag;
    // Twice the sequence header's buffer size, held between kMinFrameBuffer and
    // kMpegMaxFrameBytes: 112 units is 229,376 bytes, doubled to 458,752, then raised to 1 MiB.
    if (maxSampleSize)
        *maxSampleSize = static_cast<std::uint32_t>(std::clamp<std::size_t>(
            std::size_t{s->bufferBytes} * 2, kMinFrameBuffer, kMpegMaxFrameBytes));
    if (sampleSize)
        *sampleSize = 0;
    // Whole seconds times bytes per second; the part of a second is dropped.
    if (totalBytes)
        *totalBytes = static_cast<std::uint64_t>(m_duration / 10'000'000) * (s->videoBitRate / 8);
    return true;
}

bool MpegFile::GetAudioStreamInfo(int i, std::int64_t* entryCount, std::int64_t* duration,
                                  media::MediaType* mediaType, std::uint32_t* maxSampleSize,
                                  std::uint32_t* sampleSize, std::uint64_t* totalBytes) {
    const Stream* s = AudioStream(i);
    if (!s)
        return false;
    const AudioHeader& a = s->audio;
    // Milliseconds times bit rate / 8000, e.g. 60 s at 128,000 bps gives 960,000 bytes.
    const std::uint64_t bytes =
        static_cast<std::uint64_t>(m_duration / 10'000) * static_cast<std::uint64_t>(a.bitRate) / 8000;
    // Example: 60 s at 44,100 Hz with 1,152 samples a frame gives 2,646,000 / 1,152 = 2,296
    // frames; max guards a zero sample count.
    if (entryCount)
        *entryCount = m_duration / 10'000 * a.rate / 1000 / std::max(a.samples, 1);
    if (duration)
        *duration = m_duration;
    if (mediaType) {
        media::MediaType t;
        t.majorType = media::kMediaTypeAudio;
        std::uint16_t tag = s->kind == Stream::Kind::kAc3 ? kWaveFormatAc3
                            : a.layer == 3                ? kWaveFormatMp3
                                                          : kWaveFormatMpeg;
        t.subtype = media::FourccGuid(tag);
        // Whole frames, each with its time.
        t.fixedSizeSamples = false;
        // Zero with variable sizes: every sample is one whole frame of its own length.
        t.sampleSize = 0;
        t.formatType = media::kFormatWaveFormatEx;
        t.format.assign(media::kWaveFormatExSize, 0);
        // The usual wave format layout: tag, channels, sample rate, average bytes per second, then
        // a block alignment of one.
        Put16(t.format, 0, tag);
        Put16(t.format, 2, static_cast<std::uint32_t>(a.channels));
        Put32(t.format, 4, static_cast<std::uint32_t>(a.rate));
        Put32(t.format, 8, static_cast<std::uint32_t>(a.bitRate / 8));
        Put16(t.format, 12, 1);
        *mediaType = std::move(t);
    }
    // A fixed bound for one audio frame.
    if (maxSampleSize)
        *maxSampleSize = 65536;
    if (sampleSize)
        *sampleSize = 0;
    if (totalBytes)
        *totalBytes = bytes;
    return true;
}

// ---------------------------------------------------------------------------
// Reading

void MpegFile::Restart(Stream& s, std::uint64_t offset, std::uint64_t skip) {
    // skip counts elementary bytes from the first payload read at offset, since assembly starts
    // again at elementary offset zero; lastTime is left for callers to set.
    s.ResetAssembly();
    s.pos = offset;
    s.discardBelow = skip;
    s.gopBase = -1;
    s.maxTemporalRef = -1;
    s.pendingFlags = kSampleDiscontinuity;
}

// Appends the next payload of this stream to es and records its mark; false at the end of the
// stream, with s.pos left at the end.
bool MpegFile::PullPayload(Stream& s) {
    Cursor::Packet p;
    while (s.cursor->Next(&s.pos, &p)) {
        if (!Owns(s, p.id, p.sub))
            continue;
        std::size_t got = 0;
        const std::uint8_t* b = s.cursor->Get(p.payload, p.payloadBytes, &got);
        if (got == 0)
            continue;
        // The oldest mark goes first, so stamps of the latest packets survive.
        if (s.marks.size() >= kMaxPendingMarks)
            s.marks.pop_front();
        // The mark takes the elementary offset the payload will have once appended.
        s.marks.push_back({s.esBase + s.es.size(), p.start, p.pts, false});
        s.es.insert(s.es.end(), b, b + got);
        return true;
    }
    return false;
}

namespace {
// The mark of the packet that holds elementary byte at.
MpegFile::Stream::Mark* MarkOf(MpegFile::Stream& s, std::uint64_t at) {
    using Stream = MpegFile::Stream;
    // Marks are in rising es order, so the last one at or before at is the packet holding that
    // byte; null when at precedes every mark.
    Stream::Mark* found = nullptr;
    for (auto& m : s.marks)
        if (m.es <= at)
            found = &m;
    return found;
}
}  // namespace

void MpegFile::Consume(Stream& s, std::size_t bytes) {
    s.es.erase(s.es.begin(), s.es.begin() + static_cast<std::ptrdiff_t>(bytes));
    // Drops marks wholly before the new front, keeping the one that holds the byte now first in
    // es.
    s.esBase += bytes;
    while (s.marks.size() > 1 && s.marks[1].es <= s.esBase) s.marks.pop_front();
}

std::size_t MpegFile::AudioFrameAt(const Stream& s, std::size_t at) const {
    // Zero means no frame here, including when fewer than eight bytes remain after at.
    if (at + 8 > s.es.size())
        return 0;
    AudioHeader h;
    // MPEG audio must also keep the stream's layer; a header of another rate is refused below for
    // both kinds.
    const bool ok = s.kind == Stream::Kind::kAc3
                        ? ParseAc3Header(s.es.data() + at, s.es.size() - at, &h)
                        : ParseMpegAudioHeader(s.es.data() + at, &h) && h.layer == s.audio.layer;
    // A header of another rate is noise that happens to look like one.
    return ok && h.rate == s.audio.rate ? h.frameBytes : 0;
}

// Gives out one complete frame with its time; false at the end of the stream, where a partial last
// frame is dropped.
bool MpegFile::NextAudioFrame(Stream& s, std::vector<std::uint8_t>* out, std::int64_t* time) {
    while (true) {
        // Eight bytes are needed before a header can be judged.
        if (s.es.size() < 8) {
            if (s.eof || !PullPayload(s)) {
                s.eof = true;
                return false;
            }
            continue;
        }
        if (AudioFrameAt(s, 0) == 0) {
            // Lost sync (damage, or the tail of a frame after a seek): on to
            // the next header.
            std::size_t j = 1;
            while (j + 8 <= s.es.size() && AudioFrameAt(s, j) == 0) ++j;
            // j stops at the first good header, or seven bytes before the end when there is none,
            // so a header split across packets is still found once more bytes arrive.
            Consume(s, std::min(j, s.es.size()));
            continue;
        }
        // Computed once per frame here; the earlier call only tested for a header.
        const std::size_t length = AudioFrameAt(s, 0);
        if (s.es.size() < length) {
            if (s.eof || !PullPayload(s)) {
                s.eof = true;
                return false;  // a cut last frame is of no use to a decoder
            }
            continue;
        }
        // A packet's time stamp belongs to the first frame that starts in it.
        Stream::Mark* m = MarkOf(s, s.esBase);
        // When no mark covers the frame, the cursor's position stands in for the packet offset.
        s.lastOffset = m ? m->packet : s.pos;
        // The stamp is taken only by the first frame that starts in its packet; later frames in it
        // are timed by counting.
        if (m && !m->used && m->pts != kNoPts) {
            m->used = true;
            *time = ToTime(m->pts);
        } else {
            *time = s.lastTime < 0 ? 0
                                   : s.lastTime + std::int64_t{s.audio.samples} * 10'000'000 /
                                                      s.audio.rate;
        }
        // Counted times build on this: 1,152 samples at 48,000 Hz add 240,000 to it.
        s.lastTime = *time;
        // The frame's bytes are copied out before they leave es.
        out->assign(s.es.begin(), s.es.begin() + static_cast<std::ptrdiff_t>(length));
        Consume(s, length);
        return true;
    }
}

// Cuts the next picture from the stream; false at the end of the stream. packetOffset and esStart
// give where its first byte lies, in the form Restart takes them.
bool MpegFile::NextVideoFrame(Stream& s, std::vector<std::uint8_t>* out, std::int64_t* time,
                              bool* key, std::uint64_t* packetOffset, std::uint64_t* esStart) {
    // The bytes before a picture sought are passed over whole; a picture
    // header among them has taken its packet's time stamp, as it did when
    // the file was read in order.
    while (s.discardBelow > s.esBase) {
        const std::uint64_t want = s.discardBelow - s.esBase;
        // More bytes are pulled until the discard point is covered or the stream ends.
        if (s.es.size() < want && PullPayload(s))
            continue;
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(want, s.es.size()));
        // Only the first picture header among the discarded bytes has its packet's stamp marked
        // used.
        for (std::size_t i = 0; i + 3 < n; ++i)
            if (s.es[i] == 0 && s.es[i + 1] == 0 && s.es[i + 2] == 1 && s.es[i + 3] == kPictureCode) {
                if (Stream::Mark* m = MarkOf(s, s.esBase + i); m && m->pts != kNoPts)
                    m->used = true;
                break;
            }
        Consume(s, n);
        // When the stream ends before the discard point, the loop still ends, since discardBelow
        // is set to the current base.
        s.discardBelow = n < want ? s.esBase : 0;
        // Nothing left after discarding means the stream ended before the picture sought.
        if (s.es.empty() && n < want)
            return false;
    }
    std::size_t end = kNone;
    while (true) {
        // With eof set FindFrameEnd may end a sample at a code fewer than eight bytes from the
        // end.
        end = FindFrameEnd(s, s.eof);
        if (end != kNone)
            break;
        // A sample that reaches kMpegMaxFrameBytes with no end found is cut at that size.
        if (s.es.size() >= kMpegMaxFrameBytes) {
            end = s.es.size();  // no end in sight: damage, cut here
            break;
        }
        if (s.eof) {
            if (s.es.empty())
                return false;
            end = s.es.size();
            break;
        }
        // A failed pull marks the end, and the next pass takes the remaining bytes as the last
        // sample.
        if (!PullPayload(s))
            s.eof = true;
    }

    // Where the picture lies, and its time stamp: the one of the packet in
    // which its picture header starts, else of the one holding its first byte.
    const std::uint64_t start = s.esBase;
    const auto markOf = [&](std::uint64_t at) { return MarkOf(s, at); };
    // first is the packet holding the sample's first byte; its offset and the byte's place in its
    // payload are what SeekVideo later passes to Restart.
    Stream::Mark* first = markOf(start);
    *packetOffset = first ? first->packet : s.pos;
    *esStart = first ? start - first->es : 0;
    // Stays kNoPts when the sample has no picture header, or when neither packet has an unused
    // stamp.
    std::int64_t pts = kNoPts;
    if (s.firstPicture != kNone && s.firstPicture < end) {
        Stream::Mark* m = markOf(start + s.firstPicture);
        if (m && !m->used && m->pts != kNoPts) {
            pts = m->pts;
            m->used = true;
        } else if (first && !first->used && first->pts != kNoPts && first != m) {
            // The packet of the sample's first byte lends its stamp only when it differs from the
            // picture header's packet.
            pts = first->pts;
            first->used = true;
        }
    }
    // Samples without a picture header are never key samples and never change the group count.
    const bool hasPicture = s.firstPicture != kNone && s.firstPicture < end;
    *key = hasPicture && s.pictureType == 1;
    const int tr = s.temporalRef;
    std::int64_t t;
    if (pts != kNoPts) {
        t = ToTime(pts);
        if (hasPicture) {
            if (s.gopInFrame)
                s.maxTemporalRef = -1;
            // Example: a stamp at 2,000,000 on temporal reference 2 with 400,000 per frame puts
            // reference 0 at 1,200,000, so an unstamped reference 0 then gets 1,200,000.
            s.gopBase = t - tr * s.frameTime;
        }
    } else {
        // A new group without a stamp starts after the last one: with references up to 11 the base
        // moves by 12 * 400,000 = 4,800,000.
        if (s.gopInFrame && s.gopBase >= 0 && s.maxTemporalRef >= 0)
            s.gopBase += (s.maxTemporalRef + 1) * s.frameTime;
        if (s.gopInFrame)
            s.maxTemporalRef = -1;
        // Without a group base or picture the time simply follows the last sample by one frame, or
        // is 0 for the first sample.
        if (s.gopBase >= 0 && hasPicture)
            t = s.gopBase + tr * s.frameTime;
        else
            t = s.lastTime >= 0 ? s.lastTime + s.frameTime : 0;
    }
    if (hasPicture)
        s.maxTemporalRef = std::max(s.maxTemporalRef, tr);
    // Kept for SeekVideo and SkipVideoToKey, which rebuild gopBase from a key picture's reference.
    s.lastFrameTemporalRef = tr;
    *time = t;

    // The cut code at end stays in es and begins the next sample.
    out->assign(s.es.begin(), s.es.begin() + static_cast<std::ptrdiff_t>(end));
    Consume(s, end);
    // es now starts at the cut, so scanning and picture state start over for the next sample.
    s.scan = 0;
    s.frameState = 0;
    s.firstPicture = kNone;
    s.pictureType = 0;
    s.temporalRef = 0;
    s.gopInFrame = false;
    return true;
}

namespace {

// Hands a sample to the caller: its bytes when they fit the buffer, else
// the sample is passed over.
std::int32_t GiveOut(MpegFile::Stream& s, const std::vector<std::uint8_t>& sample,
                     std::int64_t t, std::uint32_t sampleFlags, void* buffer, std::uint32_t* size,
                     std::int64_t* time, std::uint32_t* flags) {
    // A null size counts as no room.
    const std::uint32_t capacity = size ? *size : 0;
    // The sample has already been taken from the stream, so a skipped sample is lost and the next
    // read gives the one after it; pending flags are kept for that next sample.
    if (!buffer || sample.size() > capacity) {
        if (size)
            *size = 0;
        return kSampleSkipped;
    }
    std::memcpy(buffer, sample.data(), sample.size());
    *size = static_cast<std::uint32_t>(sample.size());
    if (time)
        *time = t;
    if (flags)
        *flags = s.pendingFlags | sampleFlags;
    // Pending flags are cleared only when a sample is actually given out.
    s.pendingFlags = 0;
    return kSampleOk;
}

// Also used for an unknown stream index.
std::int32_t EndOfStream(std::uint32_t* size) {
    if (size)
        *size = 0;
    return kSampleEndOfStream;
}

}  // namespace

std::int32_t MpegFile::ReadVideoSample(int i, void* buffer, std::uint32_t* size,
                                       std::int64_t* time, std::uint32_t* flags) {
    // NextVideoFrame cuts into s->out, which is reused between calls.
    Stream* s = VideoStream(i);
    if (!s)
        return EndOfStream(size);
    std::int64_t t = 0;
    bool key = false;
    std::uint64_t packet = 0, inPayload = 0;
    if (!NextVideoFrame(*s, &s->out, &t, &key, &packet, &inPayload))
        return EndOfStream(size);
    // Recorded before GiveOut, so even a skipped sample moves the reported position and the time
    // that later unstamped pictures count from.
    s->lastOffset = packet;
    s->lastTime = t;
    return GiveOut(*s, s->out, t, key ? kSampleSyncPoint : 0, buffer, size, time, flags);
}

std::int32_t MpegFile::ReadAudioSample(int i, void* buffer, std::uint32_t* size,
                                       std::int64_t* time, std::uint32_t* flags) {
    Stream* s = AudioStream(i);
    if (!s)
        return EndOfStream(size);
    std::int64_t t = 0;
    // A frame held by SeekAudio is given first, with the time it was read at; swapping keeps both
    // buffers' storage.
    if (s->hasHeld) {
        s->out.swap(s->held);
        t = s->heldTime;
        s->hasHeld = false;
    } else if (!NextAudioFrame(*s, &s->out, &t)) {
        return EndOfStream(size);
    }
    return GiveOut(*s, s->out, t, kSampleSyncPoint, buffer, size, time, flags);
}

// ---------------------------------------------------------------------------
// Seeking

// A logical offset from which the stream's packets carry times at or before
// time, found by halving the range on the first time stamp after a probe.
std::uint64_t MpegFile::FindOffsetBefore(Stream& s, std::int64_t time) {
    Cursor cursor(*m_view);
    // The search starts with the whole data range; each probe reads up to kSeekProbeBytes from the
    // middle for this stream's first stamp.
    std::uint64_t lo = m_dataStart;
    std::uint64_t hi = m_view->size;
    // At most kMpegSeekProbes halvings, and none once the range is kSeekStopBytes or less.
    for (int probe = 0; probe < kMpegSeekProbes && hi - lo > kSeekStopBytes; ++probe) {
        const std::uint64_t mid = lo + (hi - lo) / 2;
        std::uint64_t pos = mid;
        std::int64_t found = kNoPts;
        Cursor::Packet p;
        while (pos < mid + kSeekProbeBytes && cursor.Next(&pos, &p))
            if (Owns(s, p.id, p.sub) && p.pts != kNoPts) {
                found = ToTime(p.pts);
                break;
            }
        // A probe with no stamp of this stream counts as too late, so the search moves back toward
        // the start.
        if (found == kNoPts || found > time)
            hi = mid;
        else
            lo = mid;
    }
    // lo only moves to probes whose first stamp was at or before time, or stays at the data start.
    return lo;
}

std::int64_t MpegFile::SeekVideo(int i, std::int64_t time, int direction) {
    time = ClampSeekTime(time);
    Stream* s = VideoStream(i);
    if (!s)
        return 0;
    // A key picture found while reading ahead: its time, where to Restart for it, and its temporal
    // reference.
    struct Candidate {
        std::int64_t time = -1;
        std::uint64_t packet = 0, skip = 0;
        int tr = 0;
    };
    // before is the last key at or before the time, after the first key past it, and last the
    // latest key read at all.
    Candidate before, after, last;
    // A scratch copy of the stream reads ahead, so the stream itself moves
    // only once the place is known.
    Stream scratch;
    // sub is not copied because video ids never belong to private stream 1, the only id for which
    // Owns compares it.
    scratch.kind = s->kind;
    scratch.id = s->id;
    scratch.frameTime = s->frameTime;
    scratch.cursor = std::make_unique<Cursor>(*m_view);
    std::vector<std::uint8_t> frame;
    std::int64_t leadIn = kSeekLeadIn;
    // Widens until a key picture at or before the time is found, or the scan has started from the
    // data start.
    for (int widen = 0; widen <= kSeekWidenings && before.time < 0; ++widen, leadIn *= 4) {
        const std::uint64_t from =
            widen == kSeekWidenings ? m_dataStart : FindOffsetBefore(*s, time - leadIn);
        Restart(scratch, from, 0);
        std::int64_t t = 0;
        bool key = false;
        std::uint64_t packet = 0, skip = 0;
        while (NextVideoFrame(scratch, &frame, &t, &key, &packet, &skip)) {
            // Only key pictures can be start points, so other pictures only advance the scan.
            if (key) {
                Candidate c{t, packet, skip, scratch.lastFrameTemporalRef};
                last = c;
                if (t <= time)
                    before = c;
                else if (after.time < 0)
                    after = c;
            }
            // Reading stops after kMpegSeekScanBytes, or once a later key is known and the times
            // have passed the target by the lead-in.
            if (packet > from + kMpegSeekScanBytes || (after.time >= 0 && t > time + leadIn))
                break;
        }
        // A round that already began at the data start cannot widen further.
        if (from == m_dataStart)
            break;
    }
    // Forward takes the first key after the time, else the last seen; otherwise the last key at or
    // before it, then after, then last.
    Candidate chosen = direction > 0 ? (after.time >= 0 ? after : last) : before;
    if (chosen.time < 0)
        chosen = after.time >= 0 ? after : last;
    // No key picture at all: the stream starts again from the data start at time 0.
    if (chosen.time < 0) {
        Restart(*s, m_dataStart, 0);
        s->lastTime = -1;
        return 0;
    }
    Restart(*s, chosen.packet, chosen.skip);
    // The key picture's time is known; pictures after it that carry no
    // time stamp count from it.
    s->gopBase = chosen.time - chosen.tr * s->frameTime;
    // The time before the key picture, so counting from it gives the key its own time.
    s->lastTime = chosen.time - s->frameTime;
    // Before the first key picture the file has only begun: the position is
    // the time asked for, so that the sound is not cut to the picture.
    if (direction <= 0 && before.time < 0 && time < chosen.time)
        return std::max<std::int64_t>(time, 0);
    // Otherwise the key picture's time, which may differ from the time asked for.
    return chosen.time;
}

bool MpegFile::SkipVideoToKey(int i, std::int64_t time, std::int64_t* skipped) {
    // Returns true only when the stream was moved to a key picture ahead of where it stands.
    time = ClampSeekTime(time);
    Stream* s = VideoStream(i);
    // A target within one frame of the last time needs no skip.
    if (!s || time <= s->lastTime + s->frameTime)
        return false;
    const std::int64_t current = s->lastTime;
    const std::uint64_t offset = s->lastOffset;
    // A reading of its own looks for the key picture; the stream moves only
    // when that lies ahead of where it stands.
    Stream probe;
    probe.id = s->id;
    probe.frameTime = s->frameTime;
    probe.cursor = std::make_unique<Cursor>(*m_view);
    std::vector<std::uint8_t> frame;
    // The scratch stream starts one lead-in before the target, found by time stamp search.
    Restart(probe, FindOffsetBefore(*s, time - kSeekLeadIn), 0);
    std::int64_t t = 0, keyTime = -1;
    bool key = false;
    std::uint64_t packet = 0, skip = 0, keyPacket = 0, keySkip = 0;
    int keyTr = 0;
    const std::uint64_t from = probe.pos;
    while (NextVideoFrame(probe, &frame, &t, &key, &packet, &skip)) {
        // Keeps the latest key picture at or before the target.
        if (key && t <= time) {
            keyTime = t;
            keyPacket = packet;
            keySkip = skip;
            keyTr = probe.lastFrameTemporalRef;
        }
        // Reading stops one lead-in past the target or after kMpegSeekScanBytes.
        if (t > time + kSeekLeadIn || packet > from + kMpegSeekScanBytes)
            break;
    }
    // The stream moves only forward: the key must be later in time than the last sample and lie
    // past its packet.
    if (keyTime < 0 || keyTime <= current || keyPacket <= offset)
        return false;
    // Pictures passed over are added to *skipped: from time 0 to a key at 2,000,000 with 400,000
    // per frame, 5 - 1 = 4.
    if (skipped)
        *skipped += std::max<std::int64_t>(0, (keyTime - current) / s->frameTime - 1);
    Restart(*s, keyPacket, keySkip);
    // As in SeekVideo, unstamped pictures after the key count from it.
    s->gopBase = keyTime - keyTr * s->frameTime;
    s->lastTime = keyTime - s->frameTime;
    return true;
}

std::int64_t MpegFile::SeekAudio(int i, std::int64_t time, int direction) {
    time = ClampSeekTime(time);
    Stream* s = AudioStream(i);
    if (!s)
        return 0;
    // From one second before the target, so the scan below meets a stamp at or before it.
    const std::uint64_t from = FindOffsetBefore(*s, time - kSeekLeadIn);
    Cursor cursor(*m_view);
    std::uint64_t pos = from;
    Cursor::Packet p;
    std::int64_t beforeTime = -1, afterTime = -1;
    std::uint64_t beforeAt = from, afterAt = from;
    // Keeps the last stamped packet of this stream at or before the time, and stops at the first
    // one after it.
    while (cursor.Next(&pos, &p)) {
        if (!Owns(*s, p.id, p.sub) || p.pts == kNoPts)
            continue;
        const std::int64_t t = ToTime(p.pts);
        if (t <= time) {
            beforeTime = t;
            beforeAt = p.start;
        } else {
            afterTime = t;
            afterAt = p.start;
            break;
        }
    }
    // Only when no stamp at or before the time was found does reading start at the later packet.
    const bool fromAfter = beforeTime < 0 && afterTime >= 0;
    Restart(*s, fromAfter ? afterAt : beforeAt, 0);
    // Every frame is a place to start: on to the one that holds the time
    // (or, forward, the first that starts at or after it).
    std::vector<std::uint8_t> frame;
    std::int64_t t = 0;
    // Returned if no frame reaches the time; the frames read on the way are then gone from the
    // stream.
    std::int64_t reached = std::max<std::int64_t>(time, 0);
    // Example: 1,152-sample frames at 48,000 Hz last 240,000; for time 1,000,000 the frame at
    // 960,000 ends at 1,200,000 and is held, while forward it is the frame at 1,200,000.
    for (int n = 0; n < kMaxSeekFrames && NextAudioFrame(*s, &frame, &t); ++n) {
        // End of the frame from its sample count, using the rate of the first header found.
        const std::int64_t end = t + std::int64_t{s->audio.samples} * 10'000'000 / s->audio.rate;
        if (direction > 0 ? t >= time : end > time) {
            s->held.swap(frame);
            s->heldTime = t;
            s->hasHeld = true;
            reached = t;
            break;
        }
    }
    // Set again because NextAudioFrame does not change it while reading ahead, so the next sample
    // given reports the jump.
    s->pendingFlags = kSampleDiscontinuity;
    return reached;
}

}  // namespace morvent
