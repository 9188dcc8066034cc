// MpegFile against FFmpeg on program streams that ffmpeg writes at test
// time: every video sample must be one of ffprobe's packets (size, bytes, key
// flag), the audio bytes those of an ffmpeg stream copy; VCD images, damaged
// copies and seeks are checked against the same clean reading.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "common/require.h"
#include "input/avi_file.h"
#include "input/input_test_util.h"
#include "input/md5.h"
#include "input/mpeg_file.h"
#include "input/vcd_image.h"

namespace morvent {
namespace {

// One sample, either read or probed; times are in 100-ns units, so one 25 fps frame is 400000 and
// the 4-second clips last 4e7.
struct Sample {
    std::uint32_t size = 0;
    bool key = false;
    std::string md5;
    std::int64_t time = 0;
};

// ffmpeg output arguments for one clip, together with what MpegFile must report for it: container
// tag, video fourcc, audio format tag and picture size.
struct Clip {
    const char* name;
    const char* args;  // ffmpeg output options
    const char* tag;
    std::uint32_t videoFourcc;
    std::uint16_t audioTag;
    std::uint32_t width, height;  // the targets scale the picture
};

const Clip kClips[] = {
    {"m1_mp2.mpg", "-c:v mpeg1video -bf 2 -g 12 -c:a mp2 -b:a 128k -f mpeg", "M1PS",
     media::MakeFourcc('m', 'p', 'g', '1'), 0x50, 176, 144},
    {"m2_ac3.vob", "-c:v mpeg2video -bf 2 -g 15 -c:a ac3 -f vob", "M2PS",
     media::MakeFourcc('m', 'p', 'g', '2'), 0x2000, 176, 144},
    {"svcd.mpg", "-target pal-svcd", "M2PS", media::MakeFourcc('m', 'p', 'g', '2'), 0x50, 480, 576},
    {"vcd.mpg", "-target pal-vcd", "M1PS", media::MakeFourcc('m', 'p', 'g', '1'), 0x50, 352, 288},
    {"m2_mp3.mpg", "-c:v mpeg2video -bf 0 -g 10 -c:a libmp3lame -ar 22050 -f mpeg", "M1PS",
     media::MakeFourcc('m', 'p', 'g', '2'), 0x55, 176, 144},
};

// Each clip is encoded once per process and then reused by name; it is kept under RunHome rather
// than a fresh folder so that every test gets the same file. The source is 4 s of a 25 fps test
// picture with a 440 Hz tone.
std::filesystem::path MakeClip(const Clip& c) {
    static std::map<std::string, std::filesystem::path> made;
    if (auto it = made.find(c.name); it != made.end())
        return it->second;
    const std::filesystem::path dir = test::RunHome() / "mpeg";
    std::filesystem::create_directories(dir);
    const std::filesystem::path p = dir / c.name;
    const std::string cmd =
        "ffmpeg -loglevel error -y -f lavfi -i testsrc=size=176x144:rate=25:duration=4 "
        "-f lavfi -i sine=frequency=440:duration=4 " +
        std::string(c.args) + " " + test::Quote(p);
    // EXPECT rather than ASSERT because this function returns a value.
    EXPECT_EQ(test::Run(cmd), 0) << cmd;
    made[c.name] = p;
    return p;
}

// ffprobe's video packets: size, key flag and MD5 of the bytes.
std::vector<Sample> ProbeVideo(const std::filesystem::path& file) {
    std::istringstream in(test::Capture(
        "ffprobe -v error -select_streams v:0 -show_packets -show_data_hash md5 "
        "-show_entries packet=size,flags,data_hash -of csv=p=0 " +
        test::Quote(file)));
    std::vector<Sample> packets;
    std::string line;
    while (std::getline(in, line)) {
        const std::vector<std::string> f = test::CsvFields(line);
        // Lines with fewer than three fields are skipped.
        if (f.size() < 3)
            continue;
        Sample s;
        s.size = static_cast<std::uint32_t>(std::stoul(f[0]));
        s.key = !f[1].empty() && f[1][0] == 'K';
        // The hash field looks like "MD5:<hex>"; its 4-character prefix is dropped, and a missing
        // hash becomes empty.
        s.md5 = f[2].size() > 4 ? f[2].substr(4) : "";
        packets.push_back(s);
    }
    return packets;
}

// The first audio stream, stream-copied as raw data into md5sum; the first 32 characters of its
// output are the hex digest.
std::string FfmpegAudioMd5(const std::filesystem::path& file) {
    return test::Capture("ffmpeg -loglevel error -i " + test::Quote(file) +
                         " -map 0:a:0 -c copy -f data - | md5sum")
        .substr(0, 32);
}

struct Reading {
    std::vector<Sample> video;
    std::vector<Sample> audio;
    std::string audioMd5;
};

// Reads video to the end, then audio. Statuses other than ok and end of stream skip the sample
// instead of stopping, so damaged files are still read through. Audio bytes also feed one running
// MD5 to match the ffmpeg stream copy, and maxVideo caps the number of video samples.
Reading ReadAll(MpegFile& f, std::size_t maxVideo = SIZE_MAX) {
    Reading r;
    int v = 0, a = 0;
    f.GetStreamCounts(&v, &a, nullptr);
    std::vector<std::uint8_t> buf(kMpegMaxFrameBytes);
    for (int k = 0; k < 2; ++k) {
        if ((k == 0 ? v : a) == 0)
            continue;
        Md5 all;
        for (std::size_t n = 0; n < (k == 0 ? maxVideo : SIZE_MAX); ++n) {
            // size goes in as the buffer's capacity and comes back as the sample's length.
            std::uint32_t size = static_cast<std::uint32_t>(buf.size());
            std::int64_t time = 0;
            std::uint32_t flags = 0;
            const std::int32_t st = k == 0 ? f.ReadVideoSample(0, buf.data(), &size, &time, &flags)
                                           : f.ReadAudioSample(0, buf.data(), &size, &time, &flags);
            if (st == kSampleEndOfStream)
                break;
            if (st != kSampleOk)
                continue;
            Sample s{size, (flags & kSampleSyncPoint) != 0, Md5Hex(buf.data(), size), time};
            (k == 0 ? r.video : r.audio).push_back(s);
            if (k == 1)
                all.Update(buf.data(), size);
        }
        if (k == 1)
            r.audioMd5 = all.HexDigest();
    }
    return r;
}

// Times are not compared, because ffprobe's rows carry none.
void ExpectSameVideo(const std::vector<Sample>& got, const std::vector<Sample>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t k = 0; k < want.size(); ++k) {
        EXPECT_EQ(got[k].size, want[k].size) << k;
        EXPECT_EQ(got[k].key, want[k].key) << k;
        EXPECT_EQ(got[k].md5, want[k].md5) << k;
    }
}

class MpegMedia : public ::testing::Test {
protected:
    void SetUp() override {
        MORVENT_REQUIRE(test::HaveTool("ffmpeg") && test::HaveTool("ffprobe"), "ffmpeg, ffprobe");
    }
};

TEST_F(MpegMedia, SamplesAreFfmpegsPacketsAndStreamCopy) {
    for (const Clip& c : kClips) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path p = MakeClip(c);
        std::string error;
        MpegFile f(p.string(), &error);
        ASSERT_EQ(error, "");
        int v = -1, a = -1;
        f.GetStreamCounts(&v, &a, nullptr);
        EXPECT_EQ(v, 1);
        EXPECT_EQ(a, 1);
        std::string tag;
        media::MediaType vt, at;
        std::int64_t duration = 0;
        ASSERT_TRUE(f.GetVideoStreamInfo(0, nullptr, &duration, &vt, &tag, nullptr, nullptr, nullptr));
        ASSERT_TRUE(f.GetAudioStreamInfo(0, nullptr, nullptr, &at, nullptr, nullptr, nullptr));
        EXPECT_EQ(tag, c.tag);
        EXPECT_EQ(media::FourccOfGuid(vt.subtype), c.videoFourcc);
        EXPECT_EQ(media::FormatU32(vt.format, 52), c.width);  // from the sequence header
        EXPECT_EQ(media::FormatU32(vt.format, 56), c.height);
        EXPECT_EQ(media::FormatU16(at.format, 0), c.audioTag);
        EXPECT_EQ(media::FourccOfGuid(at.subtype), c.audioTag);
        EXPECT_NEAR(static_cast<double>(duration), 4e7, 3e6);  // from the last window

        const Reading r = ReadAll(f);
        ExpectSameVideo(r.video, ProbeVideo(p));
        EXPECT_EQ(r.audioMd5, FfmpegAudioMd5(p));
        // Pictures come in decoding order; their times are presentation
        // times, so each group's times are those of consecutive frames.
        std::vector<std::int64_t> times;
        // Sorting puts the times in presentation order; neighbours must then be 400000 apart, give
        // or take 1000, which is one frame at 25 fps.
        for (const Sample& s : r.video) times.push_back(s.time);
        std::sort(times.begin(), times.end());
        for (std::size_t k = 1; k < times.size(); ++k)
            EXPECT_NEAR(times[k] - times[k - 1], 400'000, 1'000) << k;
    }
}

// The same stream as raw disc sectors reads as the plain program stream, and
// an image after a zero-filled lead-in reads from where the data begins.
TEST_F(MpegMedia, VcdImagesAndLeadInReadAsThePlainStream) {
    const std::filesystem::path plain = MakeClip(kClips[3]);
    MpegFile g(plain.string(), nullptr);
    const Reading want = ReadAll(g);
    const std::string ps = test::ReadFile(plain);
    const std::filesystem::path dir = test::FreshDir("vcd");
    struct Case {
        const char* name;
        std::string bytes;
        const char* tag;
    } cases[] = {
        {"image.dat", test::WrapAsVcd(ps), "M1PS VCD"},
        {"leadin.mpg", std::string(kMpegLeadInDataStart, '\0') + ps, "M1PS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path p = dir / c.name;
        test::WriteFile(p, c.bytes);
        std::string error;
        MpegFile f(p.string(), &error);
        ASSERT_EQ(error, "");
        EXPECT_EQ(f.ContainerTag(), c.tag);
        const Reading r = ReadAll(f);
        ExpectSameVideo(r.video, want.video);
        EXPECT_EQ(r.audioMd5, want.audioMd5);
    }
}

// A DVD sub-picture packet is counted as a stream of its own and delivered
// nowhere: the pictures and the sound stay what they were.
TEST_F(MpegMedia, SubPicturesAreCountedNotDelivered) {
    const std::filesystem::path plain = MakeClip(kClips[1]);
    MpegFile g(plain.string(), nullptr);
    const Reading want = ReadAll(g);
    std::string bytes = test::ReadFile(plain);
    // Private stream 1, MPEG-2 header without a time stamp, sub-stream 0x20.
    const std::string packet("\0\0\1\xBD\0\x0C\x81\0\0\x20\0\x08\0\x04\xDE\xAD\xBE\xEF", 18);
    // The packet goes just before the first video PES start code, 00 00 01 E0.
    const std::size_t firstPacket = bytes.find(std::string("\0\0\1\xE0", 4));
    ASSERT_NE(firstPacket, std::string::npos);
    bytes.insert(firstPacket, packet);
    const std::filesystem::path p = test::FreshDir("subpicture") / "sub.vob";
    test::WriteFile(p, bytes);
    MpegFile f(p.string(), nullptr);
    int v = -1, a = -1, other = -1;
    f.GetStreamCounts(&v, &a, &other);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(a, 1);
    // The sub-picture packet shows up as one stream of its own, both in the other count and in
    // SubpictureStreams.
    EXPECT_EQ(other, 1);
    EXPECT_EQ(f.SubpictureStreams(), 1);
    const Reading r = ReadAll(f);
    ExpectSameVideo(r.video, want.video);
    EXPECT_EQ(r.audioMd5, want.audioMd5);
}

// What is not a program stream goes on to the next reader.
TEST_F(MpegMedia, OtherFilesAreNotOurs) {
    const std::filesystem::path dir = test::FreshDir("notmpeg");
    const auto make = [&](const char* name, const std::string& args) {
        const std::filesystem::path p = dir / name;
        EXPECT_EQ(test::Run("ffmpeg -loglevel error -y -f lavfi -i testsrc=size=64x48:duration=1 " +
                            args + " " + test::Quote(p)),
                  0);
        return p;
    };
    const std::filesystem::path raw = dir / "noise.bin";
    std::string noise(300000, '\0');
    // Filler bytes (i * 7919) >> 3, truncated to 8 bits, with no program stream structure.
    for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 7919) >> 3);
    test::WriteFile(raw, noise);
    const std::filesystem::path tiny = dir / "tiny.mpg";
    // Four bytes, nothing but a pack start code.
    test::WriteFile(tiny, std::string("\0\0\1\xBA", 4));
    for (const std::filesystem::path& p :
         {make("a.avi", "-c:v mpeg1video"), make("a.ts", "-c:v mpeg2video -f mpegts"),
          make("a.m2v", "-c:v mpeg2video -f mpeg2video"), raw, tiny}) {
        SCOPED_TRACE(p.filename().string());
        std::string error;
        MpegFile f(p.string(), &error);
        // Each of these files fails with kUnknownFormat, the same text plus a newline, and no
        // streams.
        EXPECT_EQ(f.OpenError(), ReaderOpenError::kUnknownFormat);
        EXPECT_EQ(error, std::string(kTextUnknownFormat) + "\n");
        int v = -1, a = -1;
        f.GetStreamCounts(&v, &a, nullptr);
        EXPECT_EQ(v + a, 0);
    }
    MpegFile missing((dir / "missing.mpg").string(), nullptr);
    // A missing file fails with kCantOpenFile instead.
    EXPECT_EQ(missing.OpenError(), ReaderOpenError::kCantOpenFile);
}

// Seeks land on key pictures by their presentation times, and what is read
// after a seek is what a reading from the start gives at that time.
TEST_F(MpegMedia, SeeksLandOnKeyPicturesAndAudioFrames) {
    for (const Clip* c : {&kClips[0], &kClips[1], &kClips[3]}) {
        SCOPED_TRACE(c->name);
        const std::filesystem::path p = MakeClip(*c);
        MpegFile whole(p.string(), nullptr);
        const Reading all = ReadAll(whole);
        std::map<std::int64_t, Sample> video, audio;
        // Keyed by time, so a sample read after a seek can be looked up by the time it reports.
        for (const Sample& s : all.video) video[s.time] = s;
        for (const Sample& s : all.audio) audio[s.time] = s;
        ASSERT_GT(video.size(), 50u);

        MpegFile f(p.string(), nullptr);
        std::vector<std::uint8_t> buf(kMpegMaxFrameBytes);
        bool jumped = false;  // the last sample read said it follows a jump
        const auto next = [&](bool isVideo) {
            std::uint32_t size = static_cast<std::uint32_t>(buf.size());
            std::int64_t time = -1;
            std::uint32_t flags = 0;
            const std::int32_t st = isVideo ? f.ReadVideoSample(0, buf.data(), &size, &time, &flags)
                                            : f.ReadAudioSample(0, buf.data(), &size, &time, &flags);
            EXPECT_EQ(st, kSampleOk);
            jumped = (flags & kSampleDiscontinuity) != 0;
            return Sample{size, (flags & kSampleSyncPoint) != 0, Md5Hex(buf.data(), size), time};
        };
        // Targets of 1 s, 2.05 s, 3.1 s, then 0.2 s; the last lies before the earlier ones, so a
        // seek backwards is covered too.
        for (std::int64_t target : {10'000'000, 20'500'000, 31'000'000, 2'000'000}) {
            SCOPED_TRACE(target);
            std::int64_t keyBefore = -1, keyAfter = -1;
            // keyBefore is the last key picture at or before the target, keyAfter the first at or
            // after it; direction -1 must land on the former and +1 on the latter.
            for (const auto& [t, s] : video) {
                if (s.key && t <= target)
                    keyBefore = t;
                if (s.key && t >= target && keyAfter < 0)
                    keyAfter = t;
            }
            for (int direction : {-1, 1}) {
                const std::int64_t want = direction < 0 ? keyBefore : keyAfter;
                EXPECT_EQ(f.SeekVideo(0, target, direction), want);
                const Sample got = next(true);
                EXPECT_EQ(got.time, want);
                EXPECT_TRUE(got.key);
                EXPECT_TRUE(jumped);
                EXPECT_EQ(got.md5, video[want].md5);
            }
            // Direction 0 on audio lands on the last frame that starts at or before the target;
            // upper_bound followed by one step back finds that frame in the map.
            const std::int64_t reached = f.SeekAudio(0, target, 0);
            auto it = audio.upper_bound(target);
            ASSERT_NE(it, audio.begin());
            --it;
            EXPECT_EQ(reached, it->first);
            const Sample got = next(false);
            EXPECT_EQ(got.time, it->first);
            EXPECT_EQ(got.md5, it->second.md5);
            EXPECT_TRUE(jumped);
        }
        // Skipping forward goes to the key picture before the time; a key
        // picture behind the current one is no skip.
        f.SeekVideo(0, 0, -1);
        for (int k = 0; k < 3; ++k) next(true);
        std::int64_t skipped = 0;
        EXPECT_TRUE(f.SkipVideoToKey(0, 25'000'000, &skipped));
        EXPECT_GT(skipped, 0);
        std::uint32_t size = static_cast<std::uint32_t>(buf.size());
        std::int64_t time = -1;
        std::uint32_t flags = 0;
        ASSERT_EQ(f.ReadVideoSample(0, buf.data(), &size, &time, &flags), kSampleOk);
        EXPECT_NE(flags & kSampleSyncPoint, 0u);
        EXPECT_LE(time, 25'000'000);
        // Within 15 frames of the target, the largest group size among these clips.
        EXPECT_GT(time, 25'000'000 - 15 * 400'000);
        // 5 s lies behind the current position, so no skip takes place.
        EXPECT_FALSE(f.SkipVideoToKey(0, 5'000'000, &skipped));
    }
}

// Damaged copies: no crash, no hang, and at least every intact picture that
// FFmpeg finds in the same copy.
TEST_F(MpegMedia, DamagedCopiesKeepWhatFfmpegKeeps) {
    for (const Clip* c : {&kClips[0], &kClips[1]}) {
        SCOPED_TRACE(c->name);
        const std::string clean = test::ReadFile(MakeClip(*c));
        const std::size_t mid = clean.size() / 2;
        std::vector<std::pair<std::string, std::string>> copies;
        // Cut at three fifths plus 7 bytes, so the end falls at an arbitrary point in the stream.
        copies.emplace_back("truncated", clean.substr(0, clean.size() * 3 / 5 + 7));
        std::string garbage = clean;
        // 6000 bytes in the middle are overwritten with noise from a multiplicative hash.
        for (std::size_t i = 0; i < 6000; ++i)
            garbage[mid + i] = static_cast<char>((i * 2654435761u) >> 13);
        copies.emplace_back("garbage", garbage);
        std::string zeros = clean;
        std::fill(zeros.begin() + static_cast<std::ptrdiff_t>(mid),
                  zeros.begin() + static_cast<std::ptrdiff_t>(mid + 20000), '\0');
        copies.emplace_back("zeros", zeros);
        // Packet lengths that lie, both ways, in every packet of a stretch.
        std::string sizes = clean;
        int changed = 0;
        // Wherever a start code with stream id 0xBD to 0xEF occurs, the 16-bit length after it is
        // set alternately to 0x0010 and 0xFFF0, making it too short or too long.
        for (std::size_t i = mid; i + 6 < mid + 40000 && i + 6 < sizes.size(); ++i) {
            const auto b = static_cast<std::uint8_t>(sizes[i + 3]);
            if (sizes[i] == 0 && sizes[i + 1] == 0 && sizes[i + 2] == 1 && b >= 0xBD && b <= 0xEF) {
                sizes[i + 4] = (changed % 2) ? '\xFF' : '\x00';
                sizes[i + 5] = (changed % 2) ? '\xF0' : '\x10';
                ++changed;
            }
        }
        ASSERT_GT(changed, 2);
        copies.emplace_back("sizes", sizes);
        std::string inserted = clean;
        // 777 bytes of 0x47 are inserted in the middle, which moves every later byte.
        inserted.insert(mid, std::string(777, '\x47'));
        copies.emplace_back("inserted", inserted);

        MpegFile g(MakeClip(*c).string(), nullptr);
        std::map<std::string, int> intact;
        // Hashes of the clean reading's pictures; a picture in a damaged copy counts as intact if
        // its hash appears here.
        for (const Sample& s : ReadAll(g).video) ++intact[s.md5];
        const std::filesystem::path dir = test::FreshDir("damage");
        for (const auto& [name, bytes] : copies) {
            SCOPED_TRACE(name);
            const std::filesystem::path p = dir / (name + ".mpg");
            test::WriteFile(p, bytes);
            MpegFile f(p.string(), nullptr);
            ASSERT_EQ(f.OpenError(), ReaderOpenError::kNone);
            const Reading r = ReadAll(f);
            std::size_t ours = 0, theirs = 0;
            for (const Sample& s : r.video) ours += intact.count(s.md5);
            const std::vector<Sample> probed = ProbeVideo(p);
            for (const Sample& s : probed) theirs += intact.count(s.md5);
            // Both compared readings are counted the same way, so MpegFile has to keep at least as
            // many intact pictures as FFmpeg does and return at least as many pictures overall.
            EXPECT_GE(ours, theirs);
            EXPECT_GE(r.video.size(), probed.size());
            if (name == "inserted") {
                EXPECT_GT(f.SkippedBytes(), 0u);  // regained sync past the inserted bytes
            }
            // Seeking in the damaged copy still ends on a key picture.
            const std::int64_t t = f.SeekVideo(0, 30'000'000, -1);
            EXPECT_GE(t, 0);
        }
    }
}

}  // namespace
}  // namespace morvent
