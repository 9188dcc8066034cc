/*
 * Every number is written little-endian, and every list's size counts its 4-byte type. Odd-sized
 * chunk data is padded to an even length. StreamList puts a 56-byte strh and a strf in a strl
 * list, using a bitmap header for "vids" and a wave format for any other type. BuildAvi then
 * gathers these after the avih chunk into hdrl, lays the chunks out in movi and writes one idx1
 * entry per chunk. It tracks each chunk's file offset as it goes so that idx1 can give offsets
 * from the "movi" type or from the start of the file.
 */
#pragma once
// Builds small AVI files byte by byte, for the cases ffmpeg never writes:
// absolute idx1 offsets, odd chunk ids, broken headers.
#include <cstdint>
#include <string>
#include <vector>

namespace morvent::test {

// Least significant byte first: 0x12345678 becomes 78 56 34 12.
inline std::string Le32(std::uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
    return s;
}
inline std::string Le16(std::uint16_t v) {
    // Keeps the low two bytes of the 32-bit form.
    return Le32(v).substr(0, 2);
}

inline std::string Chunk(const std::string& id, const std::string& data) {
    // The size field holds the data length without the pad byte. 5 bytes of data make 8 + 5 + 1 =
    // 14 bytes.
    std::string s = id + Le32(static_cast<std::uint32_t>(data.size())) + data;
    if (data.size() & 1)
        s += '\0';
    return s;
}
inline std::string List(const std::string& kind, const std::string& type, const std::string& body) {
    // The size includes the 4-byte type, so an empty list has size 4.
    return kind + Le32(static_cast<std::uint32_t>(body.size() + 4)) + type + body;
}

struct StreamSpec {
    std::string type = "vids";   // fccType
    std::string codec = "XVID";  // biCompression (video) ; audio uses formatTag
    std::uint32_t scale = 1, rate = 25, length = 0, sampleSize = 0, suggested = 0;
    std::uint16_t formatTag = 1, channels = 2, bits = 16;
    std::uint32_t sampleRate = 44100;
    std::string indx;  // raw indx chunk data, if any
};

inline std::string StreamList(const StreamSpec& s) {
    // The fields are type, handler (the codec for video, zeros otherwise), three zero dwords,
    // scale at offset 20, rate at 24, a zero, length, suggested buffer, a zero, sample size at 44,
    // and an 8-byte zero rectangle.
    std::string strh = s.type + (s.type == "vids" ? s.codec : std::string(4, '\0')) + Le32(0) +
                       Le32(0) + Le32(0) + Le32(s.scale) + Le32(s.rate) + Le32(0) + Le32(s.length) +
                       Le32(s.suggested) + Le32(0) + Le32(s.sampleSize) + std::string(8, '\0');
    std::string strf;
    if (s.type == "vids") {
        // A 40-byte bitmap header: size 40, 32 by 24 pixels, 1 plane, 24 bits, the codec as
        // compression, then 20 zero bytes.
        strf = Le32(40) + Le32(32) + Le32(24) + Le16(1) + Le16(24) + s.codec + Le32(0) +
               std::string(16, '\0');
    } else {
        // Block align is channels * bits / 8, so 2 * 16 / 8 = 4. Bytes per second are then 44100 *
        // 4 = 176400.
        std::uint16_t align = static_cast<std::uint16_t>(s.channels * s.bits / 8);
        // An 18-byte wave format whose trailing extra size is 0.
        strf = Le16(s.formatTag) + Le16(s.channels) + Le32(s.sampleRate) +
               Le32(s.sampleRate * align) + Le16(align) + Le16(s.bits) + Le16(0);
    }
    std::string body = Chunk("strh", strh) + Chunk("strf", strf);
    // An indx chunk is written only when raw data was given.
    if (!s.indx.empty())
        body += Chunk("indx", s.indx);
    return List("LIST", "strl", body);
}

struct MoviChunk {
    std::string id;
    std::string data;
    // Sets flag 0x10 on this chunk's idx1 entry.
    bool key = true;
};

// A whole file. idx1: 0 none, 1 offsets relative to "movi", 2 absolute.
inline std::string BuildAvi(const std::vector<StreamSpec>& streams,
                            const std::vector<MoviChunk>& chunks, int idx1,
                            std::uint32_t totalFrames = 0) {
    std::string strls;
    for (const auto& s : streams) strls += StreamList(s);
    // The first field is 40000 microseconds per frame, i.e. 25 fps. The flags hold 0x10 only when
    // an idx1 is written. The stream count comes after the total frame count and one zero field.
    std::string avih = Le32(40000) + Le32(0) + Le32(0) + Le32(idx1 ? 0x10 : 0) + Le32(totalFrames) +
                       Le32(0) + Le32(static_cast<std::uint32_t>(streams.size())) +
                       std::string(36, '\0');
    std::string hdrl = List("LIST", "hdrl", Chunk("avih", avih) + strls);
    // 12 bytes of RIFF header and type, then hdrl, then the 8-byte id and size of the movi list.
    std::size_t moviFourcc = 12 + hdrl.size() + 8;  // file offset of the "movi" type
    std::string movi;
    std::string index;
    for (const auto& c : chunks) {
        // The file offset of this chunk's id, which sits 4 bytes past the "movi" type plus the
        // chunks already laid out.
        std::size_t header = moviFourcc + 4 + movi.size();
        // Relative offsets count from the "movi" type, so the first chunk's is always 4. Absolute
        // offsets are file positions.
        std::uint32_t off = static_cast<std::uint32_t>(idx1 == 2 ? header : header - moviFourcc);
        index += c.id + Le32(c.key ? 0x10 : 0) + Le32(off) +
                 Le32(static_cast<std::uint32_t>(c.data.size()));
        movi += Chunk(c.id, c.data);
    }
    std::string body = hdrl + List("LIST", "movi", movi);
    // With mode 0 the file ends after the movi list.
    if (idx1)
        body += Chunk("idx1", index);
    return List("RIFF", "AVI ", body);
}

}  // namespace morvent::test
