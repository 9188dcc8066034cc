#pragma once
// Builds VIVO files for the tests from streams that ffmpeg encodes: H.263
// pictures (cut at their picture start codes) and 24-byte G.723.1 blocks,
// wrapped in VIVO packets (a text header, then 128-byte type-1 packets and a
// type-2 rest per picture, each followed by the audio blocks due by then as
// type-4 packets). FFmpeg reads the result, so it can be checked against it.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/test_env.h"
#include "input/input_test_util.h"
#include "input/reader_oracle.h"

namespace morvent::test {

struct VivoClip {
    std::string size = "176x144";
    int fps = 10;
    int seconds = 2;
    bool audio = true;
    std::string extraHeader;  // further header lines, each "\r\nKey:value"
};

inline void PutVivoLength(std::vector<std::uint8_t>& out, std::size_t n) {
    if (n > 127)
        out.push_back(static_cast<std::uint8_t>(0x80 | (n >> 7)));
    out.push_back(static_cast<std::uint8_t>(n & 0x7F));
}

// The H.263 pictures of a raw stream, cut at each byte-aligned start code.
inline std::vector<std::vector<std::uint8_t>> SplitPictures(const std::vector<std::uint8_t>& s) {
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i + 2 < s.size(); ++i)
        if (s[i] == 0 && s[i + 1] == 0 && (s[i + 2] & 0xFC) == 0x80)
            starts.push_back(i);
    std::vector<std::vector<std::uint8_t>> pictures;
    for (std::size_t k = 0; k < starts.size(); ++k) {
        std::size_t end = k + 1 < starts.size() ? starts[k + 1] : s.size();
        pictures.emplace_back(s.begin() + starts[k], s.begin() + end);
    }
    return pictures;
}

inline std::filesystem::path MakeVivo(const std::string& name, const VivoClip& c = {}) {
    const std::filesystem::path dir = FreshDir("vivo-" + name);
    const auto video = dir / "v.h263", audio = dir / "a.g723";
    const std::string secs = std::to_string(c.seconds);
    Run("ffmpeg -loglevel error -y -f lavfi -i testsrc=size=" + c.size +
        ":rate=" + std::to_string(c.fps) + ":duration=" + secs + " -c:v h263 -g 10 -f h263 " +
        Quote(video));
    if (c.audio)
        Run("ffmpeg -loglevel error -y -f lavfi -i sine=frequency=300:sample_rate=8000:duration=" +
            secs + " -c:a g723_1 -b:a 6300 -ar 8000 -ac 1 -f g723_1 " + Quote(audio));
    const auto pictures = SplitPictures(ReadBytesOf(video));
    const auto speech = c.audio ? ReadBytesOf(audio) : std::vector<std::uint8_t>{};

    std::vector<std::uint8_t> out;
    const std::string text = "\r\nVersion:Vivo/1.0\r\nDuration:" + std::to_string(c.seconds * 1000) +
                             "\r\nFPS:" + std::to_string(c.fps) + ".0" + c.extraHeader + "\r\n";
    out.push_back(0x00);
    PutVivoLength(out, text.size());
    out.insert(out.end(), text.begin(), text.end());
    std::size_t block = 0;
    const std::size_t blocks = speech.size() / 24;
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        const auto& p = pictures[i];
        const std::uint8_t seq = static_cast<std::uint8_t>(i & 0xF);
        std::size_t at = 0;
        while (p.size() - at > 128) {
            out.push_back(0x10 | seq);
            out.insert(out.end(), p.begin() + at, p.begin() + at + 128);
            at += 128;
        }
        out.push_back(0x20 | seq);
        PutVivoLength(out, p.size() - at);
        out.insert(out.end(), p.begin() + at, p.end());
        // A block is 30 ms of sound; send those that start before the next picture.
        while (block < blocks && block * 30 * c.fps < (i + 1) * 1000) {
            out.push_back(static_cast<std::uint8_t>(0x40 | (block & 0xF)));
            out.insert(out.end(), speech.begin() + block * 24, speech.begin() + block * 24 + 24);
            ++block;
        }
    }
    const auto file = dir / (name + ".viv");
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(out.data()),
                                                static_cast<std::streamsize>(out.size()));
    return file;
}

}  // namespace morvent::test
