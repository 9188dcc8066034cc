// VivoFile against FFmpeg's VIVO demuxer on files the builder makes from
// ffmpeg's H.263 and G.723.1 streams.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "common/require.h"
#include "input/reader_oracle.h"
#include "input/vivo_builder.h"
#include "input/vivo_file.h"

namespace morvent {
namespace {

// Every test here builds its input with ffmpeg, so each begins with this check.
void RequireFfmpeg() {
    MORVENT_REQUIRE(test::Run("ffmpeg -version >/dev/null 2>&1") == 0, "ffmpeg");
}

// For two picture sizes, a 2 s clip at 10 fps gives 20 pictures 1,000,000 units (100 ms) apart;
// each must match ffprobe in size and MD5, pictures 0 and 10 are keys because of -g 10, and the
// audio must match ffmpeg's copy as a whole.
TEST(VivoFile, StreamsMatchFfmpeg) {
    RequireFfmpeg();
    for (const char* size : {"176x144", "128x96"}) {
        SCOPED_TRACE(size);
        test::VivoClip clip;
        clip.size = size;
        const auto path = test::MakeVivo("clean", clip);
        std::string error;
        VivoFile f(path.string(), &error);
        ASSERT_EQ(error, "");
        int v = -1, a = -1;
        f.GetStreamCounts(&v, &a, nullptr);
        ASSERT_EQ(v, 1);
        ASSERT_EQ(a, 1);

        const auto want = test::ProbePackets(path, "v:0");
        const auto got = test::ReadStream(f, true, 0);
        ASSERT_EQ(got.samples.size(), want.size());
        ASSERT_EQ(want.size(), 20u);
        for (std::size_t k = 0; k < want.size(); ++k) {
            EXPECT_EQ(got.samples[k].size, want[k].size) << k;
            EXPECT_EQ(got.samples[k].md5, want[k].md5) << k;
            EXPECT_EQ(got.samples[k].time, static_cast<std::int64_t>(k) * 1'000'000) << k;
        }
        EXPECT_TRUE(got.samples[0].key);
        EXPECT_TRUE(got.samples[10].key);  // -g 10
        EXPECT_FALSE(got.samples[1].key);
        EXPECT_EQ(test::ReadStream(f, false, 0).md5, test::FfmpegCopyMd5(path, "a:0"));
    }
}

TEST(VivoFile, HeaderAndPictureHeaderGiveTheStreamTypes) {
    RequireFfmpeg();
    // width and height are what the reader must report, frameTime and duration are in 100 ns
    // units; in the second case the extra Width and Height lines disagree with the 128x96
    // pictures.
    struct Case {
        const char* size;
        const char* extra;
        std::int32_t width, height;
        std::int64_t frameTime, duration;
    };
    // The picture header's source format wins over the header's lines; the
    // frame rate and duration come from the header.
    for (const Case& c :
         {Case{"176x144", "", 176, 144, 1'000'000, 20'000'000},
          Case{"128x96", "\r\nWidth:320\r\nHeight:200", 128, 96, 1'000'000, 20'000'000}}) {
        SCOPED_TRACE(c.size);
        test::VivoClip clip;
        clip.size = c.size;
        clip.extraHeader = c.extra;
        VivoFile f(test::MakeVivo("types", clip).string(), nullptr);
        media::MediaType mt;
        std::int64_t count = 0, duration = 0;
        std::string tag;
        ASSERT_TRUE(
            f.GetVideoStreamInfo(0, &count, &duration, &mt, &tag, nullptr, nullptr, nullptr));
        EXPECT_EQ(tag, "VIVO");
        EXPECT_EQ(media::FourccOfGuid(mt.subtype), media::MakeFourcc('v', 'i', 'v', 'o'));
        EXPECT_EQ(static_cast<std::int32_t>(media::FormatU32(mt.format, 48 + 4)), c.width);
        EXPECT_EQ(static_cast<std::int32_t>(media::FormatU32(mt.format, 48 + 8)), c.height);
        // 24 bits per pixel, 14 bytes past offset 48.
        EXPECT_EQ(media::FormatU16(mt.format, 48 + 14), 24u);
        EXPECT_EQ(duration, c.duration);
        // 20,000,000 / 1,000,000 gives the 20 pictures of the 2 s clip.
        EXPECT_EQ(count, c.duration / c.frameTime);
        std::uint32_t sampleSize = 0;
        std::uint64_t total = 0;
        ASSERT_TRUE(f.GetAudioStreamInfo(0, nullptr, nullptr, &mt, nullptr, &sampleSize, &total));
        // The format tag sits at offset 0 and the 8000 rate at offset 4 of the audio format block.
        EXPECT_EQ(media::FormatU16(mt.format, 0), 0x111u);
        EXPECT_EQ(media::FormatU32(mt.format, 4), 8000u);
        // Each sample is one 24-byte block of 30 ms, which is 800 bytes per second.
        EXPECT_EQ(sampleSize, 24u);
        EXPECT_EQ(total, 1600u);  // 2 s at 800 bytes a second
    }
}

// The size and format checks of the header packet.
TEST(VivoFile, RefusesWhatIsNotVivo) {
    RequireFfmpeg();
    const auto good = test::ReadBytesOf(test::MakeVivo("refuse"));
    const auto dir = test::FreshDir("vivo-refuse");
    struct Case {
        const char* name;
        std::function<void(std::vector<std::uint8_t>&)> change;
    };
    // The one-byte header length becomes 0x89, whose high bit turns it into a two-byte length of 9
    // × 128 plus the next byte ('\r', 13), 1,165 in all.
    const Case cases[] = {
        {"short", [](auto& b) { b.resize(10239); }},
        {"first byte", [](auto& b) { b[0] = 0x10; }},
        {"version", [](auto& b) { b[4 + 9] = 'X'; }},   // "Version:VXvo/"
        {"long header", [](auto& b) { b[1] = 0x89; }},  // 9 x 128 + ... > 1024
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto b = good;
        c.change(b);
        const auto p = dir / (std::string(c.name) + ".viv");
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
        std::string error;
        VivoFile f(p.string(), &error);
        EXPECT_EQ(f.OpenError(), ReaderOpenError::kUnknownFormat);
        EXPECT_EQ(error, "Unknown Format, Can't Find Source Filter\n");
    }
}

// 4 s at 10 fps gives 40 pictures with keys at pictures 0, 10, 20 and 30; backward from 1.5 s
// lands on 1 s, forward on 2 s, and forward from 3.9 s, with no later key, falls back to 3 s.
TEST(VivoFile, SeeksCountPicturesToIntraPictures) {
    RequireFfmpeg();
    test::VivoClip clip;
    clip.seconds = 4;
    VivoFile f(test::MakeVivo("seek", clip).string(), nullptr);
    const auto all = test::ReadStream(f, true, 0);
    ASSERT_EQ(all.samples.size(), 40u);
    struct Case {
        std::int64_t to;
        int direction;
        std::int64_t reached;
    };
    for (const Case& c : {Case{15'000'000, -1, 10'000'000}, Case{15'000'000, 1, 20'000'000},
                          Case{0, 1, 0}, Case{39'000'000, 1, 30'000'000}}) {
        SCOPED_TRACE(c.to);
        EXPECT_EQ(f.SeekVideo(0, c.to, c.direction), c.reached);
        const auto rest = test::ReadStream(f, true, 0);
        // The rest of the stream after a seek must hold 40 minus the landing picture's index, e.g.
        // 40 − 10 = 30 after landing at 1 s.
        ASSERT_EQ(rest.samples.size(), 40u - static_cast<std::size_t>(c.reached / 1'000'000));
        EXPECT_EQ(rest.samples[0].md5, all.samples[c.reached / 1'000'000].md5);
        EXPECT_EQ(rest.samples[0].time, c.reached);
    }
    const auto sound = test::ReadStream(f, false, 0);
    const std::int64_t at = f.SeekAudio(0, 15'000'000, -1);
    EXPECT_EQ(at, 15'000'000);  // 1200 bytes: a block boundary
    const auto tail = test::ReadStream(f, false, 0);
    // 1.5 s at 800 bytes per second is 1,200 bytes, 50 blocks of 24, so the seek lands exactly on
    // the target and the remaining audio is 1,200 bytes shorter.
    EXPECT_EQ(tail.bytes, sound.bytes - 1200);
    EXPECT_EQ(tail.samples[0].time, 15'000'000);
}

// Bytes that are no packet header do not end the file: reading finds the
// packets again behind them and delivers the last picture.
TEST(VivoFile, ReadingFindsThePacketsAgainAfterGarbage) {
    RequireFfmpeg();
    const auto path = test::MakeVivo("resync");
    VivoFile clean(path.string(), nullptr);
    const auto want = test::ReadStream(clean, true, 0);
    auto bytes = test::ReadBytesOf(path);
    // 500 bytes of 0xF7 overwrite the middle of the file; more than half the pictures and the
    // final picture must still come back.
    for (std::size_t k = bytes.size() / 2; k < bytes.size() / 2 + 500; ++k) bytes[k] = 0xF7;
    const auto broken = test::FreshDir("vivo-resync") / "broken.viv";
    std::ofstream(broken, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    VivoFile f(broken.string(), nullptr);
    const auto got = test::ReadStream(f, true, 0);
    ASSERT_FALSE(got.samples.empty());
    EXPECT_GT(got.samples.size(), want.samples.size() / 2);
    EXPECT_EQ(got.samples.back().md5, want.samples.back().md5);
}

TEST(VivoFile, DamagedFilesKeepWhatFfmpegKeepsWithoutCrashOrHang) {
    RequireFfmpeg();
    const auto path = test::MakeVivo("damage");
    // The header length, and lengths inside the packet run.
    VivoFile whole(path.string(), nullptr);
    const auto clean = test::ReadStream(whole, true, 0).samples;
    // Offset 1 is the header length byte; 200, 1000 and 5000 fall inside the packet run. Later
    // reads and seeks on streams that still open are not checked for results.
    for (const auto& copy : test::DamagedCopies(path, {1, 200, 1000, 5000})) {
        SCOPED_TRACE(copy.filename().string());
        {
            // Every picture FFmpeg still finds whole, we find too.
            VivoFile f(copy.string(), nullptr);
            const auto intact = test::CountIntactPictures(f, copy, clean);
            EXPECT_GE(intact.ours, intact.ffmpeg);
        }
        VivoFile f(copy.string(), nullptr);
        int v = 0, a = 0;
        f.GetStreamCounts(&v, &a, nullptr);
        if (v) {
            test::ReadStream(f, true, 0);
            f.SeekVideo(0, 10'000'000, 1);
            test::ReadStream(f, true, 0);
        }
        if (a) {
            test::ReadStream(f, false, 0);
            f.SeekAudio(0, 10'000'000, -1);
            test::ReadStream(f, false, 0);
        }
    }
}

}  // namespace
}  // namespace morvent
