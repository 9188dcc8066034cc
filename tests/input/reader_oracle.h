#pragma once
// Reading a whole stream from a MediaFile, and FFmpeg's view of the same
// stream (ffprobe's packets, an ffmpeg stream copy), for the reader tests.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

#include "input/input_test_util.h"
#include "input/md5.h"
#include "input/media_file.h"

namespace morvent::test {

struct ReadSample {
    std::uint32_t size = 0;
    bool key = false;
    std::int64_t time = 0;
    std::string md5;
};

struct ReadStreamResult {
    std::vector<ReadSample> samples;  // delivered whole, in order
    std::uint64_t bytes = 0;
    std::string md5;  // of all bytes delivered, once the stream ended
    int skipped = 0;
};

// Reads until end of stream, at most `limit` calls (a reader that never ends
// fails the test instead of hanging it).
inline ReadStreamResult ReadStream(MediaFile& f, bool video, int i, int limit = 1 << 20) {
    ReadStreamResult r;
    std::vector<std::uint8_t> buf(16u << 20);
    Md5 all;
    for (int n = 0; n < limit; ++n) {
        std::uint32_t size = static_cast<std::uint32_t>(buf.size());
        std::int64_t time = 0;
        std::uint32_t flags = 0;
        const std::int32_t st = video ? f.ReadVideoSample(i, buf.data(), &size, &time, &flags)
                                      : f.ReadAudioSample(i, buf.data(), &size, &time, &flags);
        if (st == kSampleEndOfStream) {
            r.md5 = all.HexDigest();
            return r;
        }
        if (st != kSampleOk) {
            ++r.skipped;
            continue;
        }
        r.samples.push_back(
            {size, (flags & kSampleSyncPoint) != 0, time, Md5Hex(buf.data(), size)});
        all.Update(buf.data(), size);
        r.bytes += size;
    }
    ADD_FAILURE() << "the stream did not end";
    return r;
}

struct ProbedPacket {
    std::uint32_t size = 0;
    bool key = false;
    std::string md5;
};

// ffprobe's packets of one stream ("v:0", "a:0").
inline std::vector<ProbedPacket> ProbePackets(const std::filesystem::path& file,
                                              const std::string& stream) {
    std::vector<ProbedPacket> packets;
    for (const auto& f : ProbeRows(file, stream, "size,flags", true)) {
        if (f.size() < 3)
            continue;
        ProbedPacket p;
        p.size = static_cast<std::uint32_t>(std::stoul(f[0]));
        p.key = !f[1].empty() && f[1][0] == 'K';
        if (f[2].size() > 4)
            p.md5 = f[2].substr(4);
        packets.push_back(p);
    }
    return packets;
}

// The md5 of ffmpeg's stream copy of one stream.
inline std::string FfmpegCopyMd5(const std::filesystem::path& file, const std::string& stream) {
    return Capture("ffmpeg -loglevel error -i " + Quote(file) + " -map 0:" + stream +
                   " -c copy -f data - | md5sum")
        .substr(0, 32);
}

inline std::vector<std::uint8_t> ReadBytesOf(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// How many of the clean file's video pictures our reader and FFmpeg each
// find whole in a damaged copy (pictures counted by their MD5s).
struct IntactPictures {
    int ours = 0;
    int ffmpeg = 0;
};
inline IntactPictures CountIntactPictures(MediaFile& damaged, const std::filesystem::path& copy,
                                          const std::vector<ReadSample>& clean) {
    std::multiset<std::string> left;
    for (const ReadSample& s : clean) left.insert(s.md5);
    auto count = [&](const std::vector<std::string>& md5s) {
        std::multiset<std::string> pool = left;
        int n = 0;
        for (const std::string& m : md5s) {
            if (auto it = pool.find(m); it != pool.end()) {
                pool.erase(it);
                ++n;
            }
        }
        return n;
    };
    std::vector<std::string> ours, theirs;
    int v = 0;
    damaged.GetStreamCounts(&v, nullptr, nullptr);
    if (v > 0)
        for (const ReadSample& s : ReadStream(damaged, true, 0).samples) ours.push_back(s.md5);
    for (const ProbedPacket& p : ProbePackets(copy, "v:0")) theirs.push_back(p.md5);
    return {count(ours), count(theirs)};
}

// Copies of a file with the damage the readers must survive: cut short,
// garbage in the middle, and length fields overwritten.
inline std::vector<std::filesystem::path> DamagedCopies(
    const std::filesystem::path& file, const std::vector<std::size_t>& sizeFields) {
    const std::vector<std::uint8_t> bytes = ReadBytesOf(file);
    std::vector<std::filesystem::path> out;
    auto write = [&](const std::string& tag, const std::vector<std::uint8_t>& b) {
        auto p = file.parent_path() / (tag + "-" + file.filename().string());
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
        out.push_back(p);
    };
    for (std::size_t cut : {bytes.size() / 3, bytes.size() - 7, std::size_t{40}})
        write("cut" + std::to_string(cut),
              {bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut)});
    std::vector<std::uint8_t> garbage = bytes;
    std::uint32_t x = 12345;
    for (std::size_t k = garbage.size() / 2; k < garbage.size() / 2 + 3000 && k < garbage.size();
         ++k) {
        x = x * 1103515245 + 12345;
        garbage[k] = static_cast<std::uint8_t>(x >> 16);
    }
    write("garbage", garbage);
    int n = 0;
    for (std::size_t at : sizeFields) {
        for (std::uint8_t v : {0x00, 0xFF}) {
            std::vector<std::uint8_t> b = bytes;
            for (std::size_t k = at; k < at + 4 && k < b.size(); ++k) b[k] = v;
            write("size" + std::to_string(n++), b);
        }
    }
    return out;
}

}  // namespace morvent::test
