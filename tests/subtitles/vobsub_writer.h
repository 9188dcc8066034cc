/*
 * Builds a byte stream of DVD subpictures for the vobsub tests. Unit turns a picture into a
 * subpicture unit: Field run-length codes the even rows, then the odd rows, through Code and
 * Nibbles. Two control sequences follow it: the first sets the area, the field offsets and the
 * start of display, and the second, dated by stopDelay, stops the display. Add and AddInterleaved
 * cut a unit into chunks, and Packet wraps each chunk in a pack header and a private-stream-1
 * packet appended to m_out, which Bytes returns. Only the first packet of a unit carries the time
 * stamp.
 */
#pragma once
// Writes DVD subpicture streams for tests and benchmarks: each picture is
// rows of 2-bit colour indices ('0'..'3'), run-length coded by the DVD rules,
// put in a subpicture unit and cut into private-stream-1 packets.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace morvent::test {

struct SpuPicture {
    int stream = 0;
    std::int64_t pts = 0;  // 90 kHz ticks
    int stopDelay = 100;   // in 1024-tick units
    int x = 0, y = 0;      // top-left of the display area
    std::vector<std::string> rows;
};

class VobSubWriter {
public:
    // Appends the unit of `pic`, in packets carrying at most `chunk` bytes.
    void Add(const SpuPicture& pic, std::size_t chunk = 2000) {
        std::string unit = Unit(pic);
        for (std::size_t at = 0; at < unit.size(); at += chunk) {
            Packet(pic, unit.substr(at, chunk), at == 0);
        }
    }
    // Packets of several units interleaved: first packets of all, then the rest.
    void AddInterleaved(const SpuPicture& a, const SpuPicture& b, std::size_t chunk) {
        std::string ua = Unit(a), ub = Unit(b);
        // Each round writes the next chunk of a, then the next chunk of b, so a reader must join
        // packets by their sub-stream id.
        for (std::size_t at = 0; at < std::max(ua.size(), ub.size()); at += chunk) {
            if (at < ua.size())
                Packet(a, ua.substr(at, chunk), at == 0);
            if (at < ub.size())
                Packet(b, ub.substr(at, chunk), at == 0);
        }
    }
    const std::string& Bytes() const { return m_out; }

    // The unit alone (size, control table offset, fields, control sequences).
    static std::string Unit(const SpuPicture& pic) {
        std::string top, bottom;
        int width = 0;
        // Field pads rows shorter than the widest with colour 0, so the area is the widest row by
        // the number of rows.
        for (const std::string& r : pic.rows) width = std::max<int>(width, int(r.size()));
        top = Field(pic.rows, 0, width);
        bottom = Field(pic.rows, 1, width);
        std::size_t topAt = 4, bottomAt = 4 + top.size();
        std::size_t seq1 = bottomAt + bottom.size();
        // The first sequence takes 4 bytes of date and next offset, 7 for the area command, 5 for
        // the field offsets, then the start command and the end marker: 18 bytes in all.
        std::size_t seq2 = seq1 + 4 + 7 + 5 + 1 + 1;
        std::size_t size = seq2 + 4 + 1 + 1;
        // The corners are inclusive: x 100 with a width of 7 gives x2 106.
        int x2 = pic.x + width - 1, y2 = pic.y + int(pic.rows.size()) - 1;
        std::string u;
        Put16(u, size);
        Put16(u, seq1);
        u += top;
        u += bottom;
        Put16(u, 0);
        Put16(u, seq2);
        u += char(0x05);
        // Each coordinate is 12 bits, and the four of them pack into six bytes: x, then x2, then
        // y, then y2.
        u += char(pic.x >> 4);
        u += char(((pic.x & 15) << 4) | (x2 >> 8));
        u += char(x2 & 0xFF);
        u += char(pic.y >> 4);
        u += char(((pic.y & 15) << 4) | (y2 >> 8));
        u += char(y2 & 0xFF);
        u += char(0x06);
        Put16(u, topAt);
        Put16(u, bottomAt);
        u += char(0x01);
        u += char(0xFF);
        Put16(u, pic.stopDelay);
        // The last sequence points at itself, which ends the chain.
        Put16(u, seq2);
        u += char(0x02);
        u += char(0xFF);
        return u;
    }

private:
    struct Nibbles {
        std::string bytes;
        bool half = false;
        // The high nibble is filled first; half says the last byte still has a free low nibble.
        void Put(int v) {
            if (half) {
                bytes.back() = char(static_cast<unsigned char>(bytes.back()) | (v & 15));
            } else {
                bytes += char((v & 15) << 4);
            }
            half = !half;
        }
    };
    static void Code(Nibbles& n, int length, int colour) {
        int v = length << 2 | colour;
        // Longer runs take more nibbles so a decoder can tell them apart by their leading zeros:
        // length 5 with colour 2 gives 0x16, written as 1 then 6. Length 0 means to the end of the
        // line and takes four nibbles.
        int count = length == 0 ? 4 : length < 4 ? 1 : length < 16 ? 2 : length < 64 ? 3 : 4;
        for (int i = count - 1; i >= 0; --i) n.Put(v >> (4 * i));
    }

    static std::string Field(const std::vector<std::string>& rows, std::size_t first, int width) {
        Nibbles n;
        for (std::size_t i = first; i < rows.size(); i += 2) {
            std::string row = rows[i];
            row.resize(width, '0');
            for (std::size_t x = 0; x < row.size();) {
                std::size_t e = x;
                while (e < row.size() && row[e] == row[x] && e - x < 255) ++e;
                // A run that reaches the end of the row is written as length 0, unless it is the
                // whole row, which keeps its explicit length; runs are cut at 255.
                if (e == row.size() && x > 0) {
                    Code(n, 0, row[x] - '0');  // to the end of the line
                } else {
                    Code(n, int(e - x), row[x] - '0');
                }
                x = e;
            }
            // Each line starts on a byte boundary, so a half-filled byte keeps a zero low nibble.
            n.half = false;
        }
        return n.bytes;
    }

    static void Put16(std::string& s, std::size_t v) {
        s += char((v >> 8) & 0xFF);
        s += char(v & 0xFF);
    }

    void Packet(const SpuPicture& pic, const std::string& data, bool withPts) {
        static const unsigned char kPack[] = {0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04,
                                              0x00, 0x04, 0x01, 0x01, 0x89, 0xC3, 0xF8};
        m_out.append(reinterpret_cast<const char*>(kPack), sizeof kPack);
        std::string pes;
        pes += char(0x81);
        // With a time stamp, the header flags mark a PTS as present and the header data is 5 bytes
        // long.
        pes += char(withPts ? 0x80 : 0x00);
        pes += char(withPts ? 5 : 0);
        if (withPts) {
            std::int64_t p = pic.pts;
            // The 33-bit tick count is spread over five bytes with their marker bits set, in the
            // MPEG PES layout.
            pes += char(0x21 | ((p >> 29) & 0x0E));
            pes += char((p >> 22) & 0xFF);
            pes += char(((p >> 14) & 0xFE) | 1);
            pes += char((p >> 7) & 0xFF);
            pes += char(((p << 1) & 0xFE) | 1);
        }
        pes += char(0x20 + pic.stream);
        pes += data;
        m_out += std::string("\x00\x00\x01\xBD", 4);
        // The packet length counts every byte that follows it.
        Put16(m_out, pes.size());
        m_out += pes;
    }

    std::string m_out;
};

}  // namespace morvent::test
