// DVD subpictures in an MPEG program stream (the ".sub" of a VobSub pair):
// subpicture units are gathered from private-stream-1 packets, decoded by
// the DVD-Video rules, and cut into bitmap entries.
#include <algorithm>
#include <array>
#include <vector>

#include "subtitles/parse_common.h"

namespace morvent::subs {

namespace {

// A subpicture unit longer than this is dropped while it is being gathered.
constexpr std::size_t kMaxUnitBytes = 10'240;
// One slot per sub-stream number 0x20-0x3F.
constexpr int kStreams = 32;
// Runs of more than this many empty lines split a picture into entries.
constexpr int kMaxGapLines = 20;
// Rows in the bitmap header are at least this wide.
constexpr int kRowWidth = 720;

std::uint16_t Be16(const std::uint8_t* p) {
    return std::uint16_t(p[0] << 8 | p[1]);
}

// 90 kHz clock ticks to 100 ns units.
std::int64_t TicksToUnits(std::int64_t ticks) {
    // 90,000 ticks (one second) become 10,000,000 units.
    return ticks * 1000 / 9;
}

// Reads 4-bit values from the bytes [begin, end). Past end, Next returns 0 but still advances, so
// a code cut off at the end gets zeros instead of reading out of range.
class NibbleReader {
public:
    NibbleReader(const std::uint8_t* data, std::size_t begin, std::size_t end)
        : m_data(data), m_pos(begin * 2), m_end(end * 2) {}
    bool Exhausted() const { return m_pos >= m_end; }
    int Next() {
        if (m_pos >= m_end) {
            ++m_pos;
            return 0;
        }
        std::uint8_t b = m_data[m_pos / 2];
        int v = (m_pos & 1) ? (b & 0x0F) : (b >> 4);
        ++m_pos;
        return v;
    }
    // Rounds up to a whole byte, where each line of pixel data starts.
    void Align() { m_pos = (m_pos + 1) & ~std::size_t(1); }

private:
    const std::uint8_t* m_data;
    std::size_t m_pos;  // in nibbles
    std::size_t m_end;
};

struct Run {
    int length;
    int colour;
};

// Writes runs in the DVD run-length code, a line at a time.
class RleWriter {
public:
    void Run(int length, int colour) {
        // Longer runs are split: 300 becomes 255, then 45.
        while (length > 255) {
            Code(255, colour);
            length -= 255;
        }
        if (length > 0)
            Code(length, colour);
    }
    // The run to the end of the line; lines start on a byte boundary.
    void EndOfLine(int colour) {
        // A zero length means "fill to line end". Clearing m_half leaves a half-filled byte padded
        // with a zero nibble.
        Code(0, colour);
        m_half = false;
    }
    std::string& Bytes() { return m_bytes; }

private:
    void Nibble(int v) {
        if (m_half) {
            m_bytes.back() = char(static_cast<std::uint8_t>(m_bytes.back()) | (v & 0x0F));
            m_half = false;
        } else {
            m_bytes += char((v & 0x0F) << 4);
            m_half = true;
        }
    }
    void Code(int length, int colour) {
        int v = length << 2 | colour;
        // The code needs enough nibbles to hold its leading zeros: length 20, colour 1 gives 81 =
        // 0x51, written as three nibbles 0, 5, 1. Lengths 64-255, and 0, take four.
        int nibbles = length == 0 ? 4 : length < 4 ? 1 : length < 16 ? 2 : length < 64 ? 3 : 4;
        for (int i = nibbles - 1; i >= 0; --i) Nibble(v >> (4 * i));
    }
    std::string m_bytes;
    bool m_half = false;
};

// Holds the bytes of one subpicture unit gathered across packets. expected is the size read from
// its first two bytes, and pts is the time of the packet it started in.
struct Unit {
    std::vector<std::uint8_t> bytes;
    std::size_t expected = 0;
    std::int64_t pts = 0;
};

class SpuDecoder {
public:
    explicit SpuDecoder(EntrySink& sink) : m_sink(sink) {}

    void Decode(const std::vector<std::uint8_t>& u, std::int64_t pts, int stream) {
        // The unit starts with its total size and the offset of the control table. Commands in the
        // table set the display times, the pixel rectangle and the two field offsets. The
        // interlaced pixel data is then decoded row by row into Row() and Flush().
        if (u.size() < 4)
            return;
        const std::size_t size = std::min<std::size_t>(Be16(&u[0]), u.size());
        const std::size_t table = Be16(&u[2]);
        if (table + 4 > size)
            return;
        int x1 = -1, x2 = -1, y1 = -1, y2 = -1;
        std::size_t top = 0, bottom = 0;
        bool haveOffsets = false;
        std::int64_t start = -1, stop = -1;
        std::size_t seq = table;
        // Each sequence: delay, offset of the next, commands. The last one
        // points at itself; a bounded count also stops a loop of sequences.
        for (int guard = 0; guard < 64 && seq + 4 <= size; ++guard) {
            // Sequence delays count 1024-tick steps of the 90 kHz clock, so 88 gives 90,112 ticks,
            // about one second.
            std::int64_t delay = TicksToUnits(std::int64_t(Be16(&u[seq])) * 1024);
            std::size_t next = Be16(&u[seq + 2]);
            std::size_t p = seq + 4;
            bool end = false;
            while (p < size && !end) {
                switch (u[p]) {
                    case 0x00:
                    case 0x01:
                        // Only the first start command and the first stop command count.
                        if (start < 0)
                            start = delay;
                        p += 1;
                        break;
                    case 0x02:
                        if (stop < 0)
                            stop = delay;
                        p += 1;
                        break;
                    case 0x03:
                    case 0x04:
                        // Three-byte commands whose arguments aren't used.
                        p += 3;
                        break;
                    case 0x05:
                        if (p + 7 > size) {
                            end = true;
                            break;
                        }
                        // These are four 12-bit values: bytes 00 02 CF 00 01 DF give x1 0, x2 719,
                        // y1 0, y2 479.
                        x1 = (u[p + 1] << 4) | (u[p + 2] >> 4);
                        x2 = ((u[p + 2] & 0x0F) << 8) | u[p + 3];
                        y1 = (u[p + 4] << 4) | (u[p + 5] >> 4);
                        y2 = ((u[p + 5] & 0x0F) << 8) | u[p + 6];
                        p += 7;
                        break;
                    case 0x06:
                        if (p + 5 > size) {
                            end = true;
                            break;
                        }
                        top = Be16(&u[p + 1]);
                        bottom = Be16(&u[p + 3]);
                        haveOffsets = true;
                        p += 5;
                        break;
                    case 0x07:
                        if (p + 3 > size) {
                            end = true;
                            break;
                        }
                        // A length-prefixed command is skipped by its own length.
                        p += 1 + Be16(&u[p + 1]);
                        break;
                    default:  // 0xFF ends the sequence; anything else is corrupt
                        end = true;
                        break;
                }
            }
            if (next == seq || next <= seq)
                break;
            seq = next;
        }
        // A unit with no start, no field offsets or no valid rectangle gives no entry.
        if (start < 0 || !haveOffsets || x1 < 0 || x2 < x1 || y2 < y1)
            return;
        m_start = ClampTime(__int128(pts) + start);
        m_end =
            stop > start ? ClampTime(__int128(pts) + stop) : EntrySink::EndFor(m_start, m_start);
        m_stream = stream;
        m_x1 = x1;
        m_y1 = y1;
        // Rows are written from x = 0 (see Row), so the width must reach the rectangle's right
        // edge.
        m_rowWidth = std::max(kRowWidth, x2 + 1);
        SubtitleSet& set = m_sink.Set();
        // The set's play size grows to fit every rectangle.
        set.playResX = std::max(set.playResX, x2 + 1);
        set.playResY = std::max(set.playResY, y2 + 1);

        const int width = x2 - x1 + 1;
        const int height = y2 - y1 + 1;
        // Pixel data lies before the control table.
        NibbleReader fields[2] = {NibbleReader(u.data(), std::min(top, table), table),
                                  NibbleReader(u.data(), std::min(bottom, table), table)};
        m_lines = 0;
        m_pendingEmpty = 0;
        m_rle.Bytes().clear();
        std::vector<Run> runs;
        for (int row = 0; row < height; ++row) {
            NibbleReader& r = fields[row & 1];
            // Decoding stops once both fields are used up, even if rows remain.
            if (fields[0].Exhausted() && fields[1].Exhausted())
                break;
            runs.clear();
            bool visible = false;
            int x = 0;
            while (x < width && !r.Exhausted()) {
                // A first nibble of 4 or more is a whole code; smaller values pull in more nibbles
                // until the value reaches 0x4, 0x10 or 0x40. Example: nibbles 0, 5, 1 give 0x51,
                // length 20, colour 1.
                int v = r.Next();
                if (v < 0x4) {
                    v = v << 4 | r.Next();
                    if (v < 0x10) {
                        v = v << 4 | r.Next();
                        if (v < 0x40)
                            v = v << 4 | r.Next();
                    }
                }
                int length = v >> 2;
                int colour = v & 3;
                // Length 0 means the rest of the row; a run past the right edge is cut to fit.
                if (length == 0 || length > width - x)
                    length = width - x;
                runs.push_back({length, colour});
                if (colour != 0)
                    visible = true;
                x += length;
            }
            // Each row's data starts on a byte boundary.
            r.Align();
            Row(row, runs, visible);
        }
        Flush();
    }

private:
    void Row(int row, const std::vector<Run>& runs, bool visible) {
        // Empty rows before the first visible row are dropped. Empty rows after it are counted and
        // written as blank lines only when another visible row follows, so trailing empty rows are
        // never stored. A gap of more than kMaxGapLines ends the current entry and starts a new
        // one at this row.
        if (!visible) {
            if (m_lines > 0)
                ++m_pendingEmpty;
            return;
        }
        if (m_lines > 0 && m_pendingEmpty > kMaxGapLines)
            Flush();
        if (m_lines == 0) {
            m_firstRow = row;
            m_pendingEmpty = 0;
        }
        for (; m_pendingEmpty > 0; --m_pendingEmpty) {
            m_rle.EndOfLine(0);
            ++m_lines;
        }
        // Each line starts with m_x1 transparent pixels.
        m_rle.Run(m_x1, 0);
        for (const Run& run : runs) m_rle.Run(run.length, run.colour);
        m_rle.EndOfLine(0);
        ++m_lines;
    }

    void Flush() {
        // The entry text is a 4-byte header, row width then line count, each low byte first,
        // followed by the RLE lines; a width of 720 gives bytes 0xD0, 0x02. Entries go straight
        // into the set's list, not through Add.
        if (m_lines > 0) {
            SubtitleEntry e = m_sink.Set().NewEntry();
            e.start = m_start;
            e.end = m_end;
            // The sub-stream number (0x20-0x3F) + 0x60: bit 7 marks a bitmap.
            e.kind = std::uint8_t(0x60 + 0x20 + m_stream);
            e.destX = m_x1;
            e.destY = m_y1 + m_firstRow;
            std::string& rle = m_rle.Bytes();
            e.text.reserve(4 + rle.size());
            e.text += char(m_rowWidth & 0xFF);
            e.text += char(m_rowWidth >> 8);
            e.text += char(m_lines & 0xFF);
            e.text += char(m_lines >> 8);
            e.text += rle;
            m_sink.Set().entries.push_back(std::move(e));
        }
        m_lines = 0;
        m_pendingEmpty = 0;
        m_rle.Bytes().clear();
    }

    EntrySink& m_sink;
    std::int64_t m_start = 0, m_end = 0;
    int m_stream = 0, m_x1 = 0, m_y1 = 0, m_rowWidth = kRowWidth;
    int m_lines = 0, m_pendingEmpty = 0, m_firstRow = 0;
    RleWriter m_rle;
};

}  // namespace

void ParseVobSub(const std::uint8_t* d, std::size_t size, EntrySink& sink) {
    // Scans byte by byte for 00 00 01 start codes. Packets of private stream 1 (0xBD) with an
    // MPEG-2 header feed their sub-stream's unit, which is decoded once its bytes reach the
    // expected size.
    std::array<Unit, kStreams> units;
    std::array<std::int64_t, kStreams> lastPts{};
    SpuDecoder decoder(sink);
    // Bitmap subtitles start from the DVD picture size and grow to cover
    // every display area.
    sink.Set().playResX = std::max(sink.Set().playResX, kRowWidth);
    sink.Set().playResY = std::max(sink.Set().playResY, 480);
    std::size_t i = 0;
    while (i + 4 <= size) {
        if (d[i] != 0 || d[i + 1] != 0 || d[i + 2] != 1) {
            ++i;
            continue;
        }
        const std::uint8_t code = d[i + 3];
        if (code == 0xBA) {
            // MPEG-2 pack headers are 14 bytes plus stuffing, MPEG-1 ones 12.
            if (i + 14 <= size && (d[i + 4] & 0xC0) == 0x40) {
                // The low three bits of byte 13 give the stuffing length.
                i += 14 + (d[i + 13] & 7);
            } else {
                i += 12;
            }
            continue;
        }
        // Other start codes below 0xBB have no length field, so only the four code bytes are
        // skipped.
        if (code < 0xBB) {
            i += 4;
            continue;
        }
        if (i + 6 > size)
            break;
        // The 16-bit packet length counts the bytes after the length field; end is cut to the
        // buffer.
        const std::size_t end = std::min(size, i + 6 + Be16(d + i + 4));
        if (code == 0xBD && i + 9 <= end && (d[i + 6] & 0xC0) == 0x80) {
            const std::uint8_t flags = d[i + 7];
            // The payload follows the 9-byte header and its header-data length.
            const std::size_t payload = i + 9 + d[i + 8];
            bool hasPts = (flags & 0x80) && i + 14 <= end;
            std::int64_t pts = 0;
            if (hasPts) {
                const std::uint8_t* p = d + i + 9;
                // The 33-bit PTS is spread over five bytes with marker bits: 3 bits from byte 0,
                // then 15 bits each from bytes 1-2 and 3-4.
                pts = (std::int64_t(p[0] >> 1) & 7) << 30 | std::int64_t(p[1]) << 22 |
                      std::int64_t(p[2] >> 1) << 15 | std::int64_t(p[3]) << 7 | (p[4] >> 1);
            }
            // The first payload byte selects the sub-stream: 0x20-0x3F give slots 0-31.
            if (payload < end && (d[payload] & 0xE0) == 0x20) {
                const int stream = d[payload] & 0x1F;
                Unit& unit = units[stream];
                // A packet without a PTS keeps the stream's last one.
                if (hasPts)
                    lastPts[stream] = TicksToUnits(pts);
                const std::uint8_t* data = d + payload + 1;
                std::size_t n = end - payload - 1;
                // Only a unit's first packet sets its time and expected size.
                if (unit.bytes.empty()) {
                    unit.pts = lastPts[stream];
                    unit.expected = n >= 2 ? Be16(data) : 0;
                }
                if (unit.bytes.size() + n <= kMaxUnitBytes) {
                    unit.bytes.insert(unit.bytes.end(), data, data + n);
                } else {
                    unit.bytes.clear();  // larger than any unit may be
                    unit.expected = 0;
                }
                // An unusable size drops what was gathered. A complete unit is decoded, and any
                // bytes past the expected size are dropped with it.
                if (unit.expected < 4 || unit.expected > kMaxUnitBytes) {
                    unit.bytes.clear();
                } else if (unit.bytes.size() >= unit.expected) {
                    decoder.Decode(unit.bytes, unit.pts, stream);
                    unit.bytes.clear();
                }
            }
        }
        // Guarantees at least four bytes of progress, even for a zero-length packet.
        i = std::max(end, i + 4);
    }
}

}  // namespace morvent::subs
