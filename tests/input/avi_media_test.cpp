// AviFile against FFmpeg on files that ffmpeg writes at test time: every
// video entry's data offset, size, key flag and bytes, and each audio
// stream's bytes, must be what ffprobe and an ffmpeg stream copy report.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>

#include "input/avi_file.h"
#include "input/input_test_util.h"
#include "input/md5.h"

namespace morvent {
namespace {

// One video sample, filled either from ffprobe or from AviFile, so the two can be compared field
// by field.
struct Packet {
    std::uint64_t pos = 0;
    std::uint32_t size = 0;
    bool key = false;
    std::string md5;
};

// ffprobe's video packets (pos is the data offset in an AVI).
std::vector<Packet> ProbeVideo(const std::filesystem::path& file, bool hashes) {
    // With csv=p=0 each line is size, pos and flags, with the hash last when asked for.
    std::string out = test::Capture("ffprobe -v error -select_streams v:0 -show_packets " +
                                    std::string(hashes ? "-show_data_hash md5 " : "") +
                                    "-show_entries packet=pos,size,flags,data_hash -of csv=p=0 " +
                                    test::Quote(file));
    std::vector<Packet> packets;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        // size,pos,flags[,MD5:hash]
        const std::vector<std::string> f = test::CsvFields(line);
        // Lines with fewer than three fields are ignored.
        if (f.size() < 3)
            continue;
        Packet p;
        p.size = static_cast<std::uint32_t>(std::stoul(f[0]));
        p.pos = std::stoull(f[1]);
        // A packet counts as key when its flags begin with 'K'.
        p.key = !f[2].empty() && f[2][0] == 'K';
        // Drops the 4-character "MD5:" prefix, and only when something follows it.
        if (f.size() > 3 && f[3].size() > 4)
            p.md5 = f[3].substr(4);
        packets.push_back(p);
    }
    return packets;
}

// The md5 of ffmpeg's copy of audio stream i.
std::string FfmpegAudioMd5(const std::filesystem::path& file, int i) {
    // Copies the stream untouched as raw data into md5sum. Its first 32 characters are the hex
    // digest.
    std::string out =
        test::Capture("ffmpeg -loglevel error -i " + test::Quote(file) +
                      " -map 0:a:" + std::to_string(i) + " -c copy -f data - | md5sum");
    return out.substr(0, 32);
}

struct Clip {
    const char* name;
    const char* args;  // ffmpeg output options
    bool audio;
    // The fourcc expected as the media subtype. It is empty for raw video, which maps to RGB24.
    const char* videoCodec;
};

const Clip kClips[] = {
    {"mpeg4_mp3", "-c:v mpeg4 -g 12 -c:a libmp3lame", true, "FMP4"},
    {"msmpeg4_pcm", "-c:v msmpeg4v2 -c:a pcm_s16le", true, "MP42"},
    {"mjpeg", "-c:v mjpeg", false, "MJPG"},
    {"h264_aac", "-c:v libx264 -bf 2 -g 30 -c:a aac", true, "H264"},
    {"raw", "-c:v rawvideo -pix_fmt bgr24", false, ""},
};

// Each name and length pair is encoded once per run and then served from the static map. A failed
// encode is still cached, after its EXPECT fails.
std::filesystem::path MakeClip(const Clip& c, int seconds = 4) {
    static std::map<std::string, std::filesystem::path> made;
    std::string key = std::string(c.name) + "-" + std::to_string(seconds);
    auto it = made.find(key);
    if (it != made.end())
        return it->second;
    std::filesystem::path dir = test::RunHome() / "media";
    std::filesystem::create_directories(dir);
    std::filesystem::path p = dir / (key + ".avi");
    std::string dur = std::to_string(seconds);
    std::string cmd =
        "ffmpeg -loglevel error -y -f lavfi -i testsrc=size=160x120:rate=25:duration=" + dur;
    if (c.audio)
        cmd += " -f lavfi -i sine=frequency=440:duration=" + dur;
    cmd += std::string(" ") + c.args + " " + test::Quote(p);
    EXPECT_EQ(test::Run(cmd), 0) << cmd;
    made[key] = p;
    return p;
}

struct ReadResult {
    // Only samples read as kSampleOk with a nonzero size are kept.
    std::vector<Packet> video;  // non-empty samples, in order
    std::string audioMd5;
    std::uint64_t audioBytes = 0;
};

// Video is read from the first stream only and audio from stream 0. The entry is looked up before
// the read, so its offset belongs to the sample that read returns.
ReadResult ReadAll(AviFile& f) {
    ReadResult r;
    int v = 0, a = 0;
    f.GetStreamCounts(&v, &a, nullptr);
    std::vector<std::uint8_t> buf(1 << 20);
    for (int i = 0; i < v && i < 1; ++i) {
        for (;;) {
            AviFile::EntryInfo e;
            bool have = f.GetEntry(true, i, f.CurrentEntry(true, i), &e);
            std::uint32_t size = static_cast<std::uint32_t>(buf.size());
            std::int64_t time;
            std::uint32_t flags;
            std::int32_t st = f.ReadVideoSample(i, buf.data(), &size, &time, &flags);
            if (st == kSampleEndOfStream)
                break;
            // Every read short of end of stream must have an entry behind it.
            EXPECT_TRUE(have);
            if (st == kSampleOk && size > 0) {
                r.video.push_back(
                    {e.offset, size, (flags & kSampleSyncPoint) != 0, Md5Hex(buf.data(), size)});
            }
        }
    }
    if (a > 0) {
        Md5 all;
        for (;;) {
            std::uint32_t size = static_cast<std::uint32_t>(buf.size());
            std::int64_t time;
            std::uint32_t flags;
            std::int32_t st = f.ReadAudioSample(0, buf.data(), &size, &time, &flags);
            if (st == kSampleEndOfStream)
                break;
            if (st == kSampleOk) {
                all.Update(buf.data(), size);
                r.audioBytes += size;
            }
        }
        // The digest covers every audio byte read as kSampleOk, in order.
        r.audioMd5 = all.HexDigest();
    }
    return r;
}

TEST(AviMedia, CleanFilesMatchFfprobe) {
    for (const Clip& c : kClips) {
        SCOPED_TRACE(c.name);
        std::filesystem::path p = MakeClip(c);
        std::string error;
        AviFile f(p.string(), &error);
        ASSERT_EQ(error, "");
        int v = -1, a = -1, o = -1;
        f.GetStreamCounts(&v, &a, &o);
        EXPECT_EQ(v, 1);
        EXPECT_EQ(a, c.audio ? 1 : 0);
        EXPECT_EQ(o, 0);
        EXPECT_EQ(f.ContainerTag(), "AVI1");
        ReadResult r = ReadAll(f);
        std::vector<Packet> want = ProbeVideo(p, true);
        ASSERT_EQ(r.video.size(), want.size());
        for (std::size_t k = 0; k < want.size(); ++k) {
            EXPECT_EQ(r.video[k].pos, want[k].pos) << k;
            EXPECT_EQ(r.video[k].size, want[k].size) << k;
            EXPECT_EQ(r.video[k].key, want[k].key) << k;
            EXPECT_EQ(r.video[k].md5, want[k].md5) << k;
        }
        if (c.audio) {
            EXPECT_EQ(r.audioMd5, FfmpegAudioMd5(p, 0));
        }
        // Without the index loaded up front, walking gives the same bytes.
        AviOptions lazy;
        lazy.preloadIndex = false;
        lazy.buildIndexMode = true;
        AviFile g(p.string(), nullptr, lazy);
        ReadResult w = ReadAll(g);
        ASSERT_EQ(w.video.size(), want.size());
        for (std::size_t k = 0; k < want.size(); ++k) EXPECT_EQ(w.video[k].md5, want[k].md5) << k;
    }
}

TEST(AviMedia, StreamInformationAndMediaTypes) {
    for (const Clip& c : kClips) {
        SCOPED_TRACE(c.name);
        AviFile f(MakeClip(c).string(), nullptr);
        std::int64_t count = 0, duration = 0;
        media::MediaType mt;
        std::string tag;
        std::uint32_t maxSize = 0, sampleSize = 0;
        std::uint64_t total = 0;
        ASSERT_TRUE(
            f.GetVideoStreamInfo(0, &count, &duration, &mt, &tag, &maxSize, &sampleSize, &total));
        EXPECT_FALSE(
            f.GetVideoStreamInfo(1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
        // At 25 fps each entry lasts 400000 units.
        EXPECT_EQ(duration, count * 400000);  // 25 fps
        EXPECT_EQ(mt.majorType, media::kMediaTypeVideo);
        EXPECT_EQ(mt.formatType, media::kFormatVideoInfo);
        if (*c.videoCodec) {
            EXPECT_EQ(media::FourccOfGuid(mt.subtype),
                      media::MakeFourcc(c.videoCodec[0], c.videoCodec[1], c.videoCodec[2],
                                        c.videoCodec[3]));
        } else {
            EXPECT_EQ(mt.subtype, media::kSubtypeRgb24);
        }
        // 88 bytes is a 48-byte video info header followed by the 40-byte bitmap header.
        ASSERT_EQ(mt.format.size(), 88u);
        EXPECT_EQ(media::FormatU32(mt.format, 40), 400000u);  // AvgTimePerFrame
        EXPECT_EQ(media::FormatU32(mt.format, 48), 40u);      // biSize
        EXPECT_EQ(media::FormatU32(mt.format, 52), 160u);     // biWidth
        EXPECT_GE(maxSize, 65536u);
        if (c.audio) {
            ASSERT_TRUE(
                f.GetAudioStreamInfo(0, &count, &duration, &mt, &maxSize, &sampleSize, &total));
            EXPECT_EQ(mt.majorType, media::kMediaTypeAudio);
            EXPECT_EQ(mt.formatType, media::kFormatWaveFormatEx);
            std::uint16_t wtag = media::FormatU16(mt.format, 0);
            // The audio subtype carries the wave format tag.
            EXPECT_EQ(media::FourccOfGuid(mt.subtype), wtag);
            // 4 seconds is 4e7 units, with up to 1.5e6 allowed for padding.
            EXPECT_NEAR(static_cast<double>(duration), 4e7, 1.5e6);  // encoders pad the end
            if (wtag == media::kWaveFormatPcm) {
                EXPECT_EQ(mt.format.size(), 18u);
                EXPECT_EQ(media::FormatU16(mt.format, 16), 0u);
                EXPECT_EQ(sampleSize, 2u);
                EXPECT_EQ(maxSize, 65536u);
                // The source sine is mono 16-bit, so 2 bytes a sample: 4 * 44100 * 2 = 352800
                // bytes.
                EXPECT_EQ(total, 4u * 44100 * 2);
            } else {
                // Compressed formats carry their extra-size bytes after the 18 fixed ones.
                EXPECT_EQ(mt.format.size(), 18u + media::FormatU16(mt.format, 16));
            }
        }
    }
}

// A recording cut off inside its last video chunk (and so without idx1):
// the chunk's bytes that are there are its sample, as FFmpeg delivers them.
TEST(AviMedia, AChunkCutByTheEndOfTheFileGivesTheBytesThatAreThere) {
    const std::string d = test::ReadFile(MakeClip(kClips[0]));
    const std::size_t idx1 = d.rfind("idx1");
    const std::size_t last = d.rfind("00dc", idx1);
    ASSERT_NE(last, std::string::npos);
    // Only the low three size bytes are read, so this holds for chunks under 16 MiB.
    const std::uint32_t size = static_cast<std::uint8_t>(d[last + 4]) |
                               static_cast<std::uint8_t>(d[last + 5]) << 8 |
                               static_cast<std::uint8_t>(d[last + 6]) << 16;
    const std::filesystem::path p = test::FreshDir("cut") / "cut.avi";
    // Keeps the chunk header and half its data, which also drops idx1.
    test::WriteFile(p, d.substr(0, last + 8 + size / 2));
    const std::vector<Packet> want = ProbeVideo(p, true);
    ASSERT_FALSE(want.empty());
    ASSERT_EQ(want.back().size, size / 2);
    // The same bytes must come out whether the file is read through the index or walked.
    for (bool buildIndex : {false, true}) {
        SCOPED_TRACE(buildIndex);
        AviOptions options;
        options.buildIndexMode = buildIndex;
        AviFile f(p.string(), nullptr, options);
        const ReadResult r = ReadAll(f);
        ASSERT_EQ(r.video.size(), want.size());
        for (std::size_t k = 0; k < want.size(); ++k) {
            EXPECT_EQ(r.video[k].pos, want[k].pos) << k;
            EXPECT_EQ(r.video[k].md5, want[k].md5) << k;
        }
    }
}

// PCM audio goes in blocks of rate/24 samples gathered from as many chunks as
// needed; the short block at the end is kept, so nothing of the sound is lost.
TEST(AviMedia, PcmAudioBlocks) {
    AviFile f(MakeClip(kClips[1]).string(), nullptr);
    AviFile::StreamTiming t;
    ASSERT_TRUE(f.GetTiming(false, 0, &t));
    // 1837 is 44100 / 24 rounded down. With the scale set to 1837, rate / scale is the number of
    // entries a second.
    EXPECT_EQ(t.samplesPerEntry, 1837u);
    EXPECT_EQ(t.rate, 44100u);
    EXPECT_EQ(t.scale, 1837u);
    std::int64_t count = 0;
    f.GetAudioStreamInfo(0, &count, nullptr, nullptr, nullptr, nullptr, nullptr);
    // 4 * 44100 = 176400 samples in blocks of 1837, rounded up: 97 entries, the last holding 48
    // samples.
    EXPECT_EQ(count, (4 * 44100 + 1836) / 1837);
    AviFile::EntryInfo e;
    ASSERT_TRUE(f.GetEntry(false, 0, 1, &e));
    // Mono 16-bit gives 1837 * 2 = 3674 bytes. A block that size spans more than one chunk, so
    // pieces is above 1.
    EXPECT_EQ(e.size, 1837u * 2);
    EXPECT_GT(e.pieces, 1);
    EXPECT_TRUE(e.key);
    // 1837 * 10^7 / 44100 = 416553 in integer units.
    EXPECT_EQ(e.time, 1837ll * 10000000 / 44100);
}

}  // namespace
}  // namespace morvent
