// The media back end: which source takes a file, the failure texts, the
// missing-decoder report, and (through morvent-probe decode) decoded
// pictures and sound compared with what FFmpeg gives for the same file.
#include "pipeline/media_back_end.h"

#include <gtest/gtest.h>

#include <cmath>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "common/require.h"
#include "core/sample_queue.h"
#include "input/avi_file.h"
#include "input/input_test_util.h"
#include "input/md5.h"
#include "input/vivo_builder.h"
#include "input/vcd_image.h"
#include "pipeline/ffmpeg_decoder.h"
#include "skin/language_table.h"
#include "store/settings.h"

namespace morvent {
namespace {

using test::Quote;

class BackEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::RunHome();
        LoadLanguages(0);
        m_saved = Settings();
        CodecBase::SetHooks({});
        CodecBase::ResetRun();
    }
    void TearDown() override { Settings() = m_saved; }

    // A clip made by ffmpeg once per run and kept under the run's home.
    static std::filesystem::path Clip(const std::string& name, const std::string& args) {
        const std::filesystem::path p = test::RunHome() / ("backend-" + name);
        if (!std::filesystem::exists(p)) {
            const std::filesystem::path tmp = test::RunHome() / ("tmp-" + name);
            if (test::Run("ffmpeg -loglevel error -y " + args + " " + Quote(tmp)) != 0)
                return {};
            std::filesystem::rename(tmp, p);
        }
        return p;
    }
    // A short MJPEG + PCM AVI whose header fields the tests then patch.
    static std::string MjpegPcmAvi() {
        const auto p = Clip("mjpeg_pcm.avi",
                            "-f lavfi -i testsrc=size=64x48:rate=10:duration=1 "
                            "-f lavfi -i sine=duration=1:sample_rate=22050 "
                            "-c:v mjpeg -c:a pcm_s16le");
        return p.empty() ? std::string() : test::ReadFile(p);
    }

    PlayerSettings m_saved;
};

// Overwrites every occurrence of from in the first 4 KiB (the headers).
void PatchHeaders(std::string& file, const std::string& from, const std::string& to) {
    for (std::size_t at = file.find(from); at != std::string::npos && at < 4096;
         at = file.find(from, at + 1))
        file.replace(at, to.size(), to);
}

// Sets the wave format tag of the first audio stream.
bool PatchAudioTag(std::string& file, std::uint16_t tag) {
    const std::size_t auds = file.find("auds");
    const std::size_t strf = auds == std::string::npos ? auds : file.find("strf", auds);
    if (strf == std::string::npos)
        return false;
    file[strf + 8] = static_cast<char>(tag & 0xFF);
    file[strf + 9] = static_cast<char>(tag >> 8);
    return true;
}

TEST_F(BackEndTest, FilesNobodyOpensReportWhyAndNothingElse) {
    const auto dir = test::FreshDir("unopenable");
    test::WriteFile(dir / "garbage.avi", std::string(4000, 'x'));
    const auto soundOnly =
        Clip("sound_only.avi", "-f lavfi -i sine=duration=1:sample_rate=8000 -c:a pcm_s16le");
    ASSERT_FALSE(soundOnly.empty());
    struct Case {
        std::string path;
        bool useAvi;
        bool useMpeg;
        std::string expected;
    } cases[] = {
        // Our AVI reader cannot open it: the other readers and the system
        // source never see it.
        {(dir / "missing.avi").string(), true, true,
         Text("CantOpenFile").str() + " " + (dir / "missing.avi").string() + "\n"},
        // Not an AVI file, and nothing else knows it either.
        {(dir / "garbage.avi").string(), true, true, TextLine("UnknownFormat").str()},
        {(dir / "missing.avi").string(), false, false, TextLine("UnknownFormat").str()},
        // A later reader that cannot open the file says so.
        {(dir / "missing.avi").string(), false, true,
         Text("CantOpenFile").str() + " " + (dir / "missing.avi").string() + "\n"},
        // Opens, but there is no picture to show.
        {soundOnly.string(), true, true, TextLine("CantLocateVideoStream").str()},
    };
    for (const Case& c : cases) {
        Settings().UseAVI = c.useAvi;
        Settings().MPEGSplitter = c.useMpeg;
        MediaBackEnd backEnd;
        MediaFailures error{{"LeftOver", " from before"}};
        EXPECT_FALSE(backEnd.Build(c.path, "", error)) << c.path;
        EXPECT_EQ(FailureText(error), c.expected) << c.path;
        EXPECT_FALSE(backEnd.HasVideo());
        EXPECT_EQ(backEnd.Graph(), nullptr);
    }
}

TEST_F(BackEndTest, MissingDecoderFailureNamesTheKey) {
    const std::string video = Text("CantLocateVideo").str();
    const std::string audio = Text("CantLocateAudio").str();
    struct Case {
        bool video;
        media::Guid subtype;
        std::string expected;
    } cases[] = {
        {true, media::FourccGuid(media::MakeFourcc('Q', 'Q', 'Z', '9')), video + " <QQZ9>\n"},
        {false, media::FourccGuid(0x55), audio + " <55h>\n"},
        {false, media::FourccGuid(0x2000), audio + " <2000h>\n"},
        {false, media::FourccGuid(media::MakeFourcc('m', 'p', '4', 'a')), audio + " <mp4a>\n"},
        {true, media::kSubtypeRgb24, video + "\n"},  // not a FOURCC subtype: no key
    };
    for (const Case& c : cases)
        EXPECT_EQ(FailureText({MissingDecoderFailure(c.video, c.subtype)}), c.expected)
            << c.expected;
}

TEST_F(BackEndTest, UnknownVideoFourccIsReportedUpperCased) {
    std::string file = MjpegPcmAvi();
    ASSERT_FALSE(file.empty());
    ASSERT_EQ(VideoCodecForFourcc(media::MakeFourcc('q', 'q', 'z', '9')), 0);
    PatchHeaders(file, "MJPG", "qqz9");
    const auto path = test::FreshDir("fourcc") / "unknown.avi";
    test::WriteFile(path, file);

    MediaBackEnd backEnd;
    MediaFailures error;
    EXPECT_FALSE(backEnd.Build(path.string(), "", error));
    EXPECT_EQ(FailureText(error), Text("CantLocateVideo").str() + " <QQZ9>\n");
}

TEST_F(BackEndTest, VideoCodecInTheCodecBaseIsDescribedAndOfferedToTheInstaller) {
    std::string file = MjpegPcmAvi();
    ASSERT_FALSE(file.empty());
    ASSERT_EQ(VideoCodecForFourcc(media::MakeFourcc('M', 'W', 'V', '1')), 0);
    PatchHeaders(file, "MJPG", "mwv1");  // looked up upper-cased
    const auto path = test::FreshDir("known") / "known.avi";
    test::WriteFile(path, file);

    // Fetched table with a package link, so the installer is asked; it
    // declines and the build is not tried again.
    CodecBase::SetHooks({[] { return true; },
                         [] {
                             return std::string(
                                 "<CODECBASE><VIDEOFILTER fourccid=\"MWV1\" name=\"Wavelets\" "
                                 "info=\"Motion Wavelets\" sitelink=\"https://example.org/\" "
                                 "filterlink=\"https://example.org/mwv1.zip\"/></CODECBASE>");
                         }});
    // Whether or not the installer says it installed the package, it is
    // asked once: a build is retried at most once, and that retry reports.
    for (bool installs : {false, true}) {
        int offered = 0;
        MediaBackEnd backEnd;
        backEnd.SetInstaller([&](const CodecEntry& e) {
            ++offered;
            EXPECT_EQ(e.filterLink, "https://example.org/mwv1.zip");
            return installs;
        });
        MediaFailures error;
        EXPECT_FALSE(backEnd.Build(path.string(), "", error));
        EXPECT_EQ(offered, 1);
        EXPECT_EQ(FailureText(error), Text("CantLocateVideo").str() +
                                          " <Wavelets>\nName: Wavelets\nInfo: Motion Wavelets\n"
                                          "Link: https://example.org/\n");
    }
}

TEST_F(BackEndTest, AudioWithoutDecoderKeepsTheVideo) {
    std::string file = MjpegPcmAvi();
    ASSERT_FALSE(file.empty());
    // 0x3313 is nobody's tag; the built-in table knows 0x30 but FFmpeg does not.
    ASSERT_EQ(AudioCodecForTag(0x3313), 0);
    ASSERT_EQ(AudioCodecForTag(0x30), 0);
    const auto dir = test::FreshDir("audiotag");
    struct Case {
        std::uint16_t tag;
        std::string expected;
    } cases[] = {
        {0x3313, Text("CantLocateAudio").str() + " <3313h>\n"},
        {0x30, Text("CantLocateAudio").str() + " <Dolby AC2>\nName: Dolby AC2\n"},
    };
    for (const Case& c : cases) {
        std::string patched = file;
        ASSERT_TRUE(PatchAudioTag(patched, c.tag));
        const auto path = dir / ("tag" + std::to_string(c.tag) + ".avi");
        test::WriteFile(path, patched);
        MediaBackEnd backEnd;
        MediaFailures error;
        EXPECT_TRUE(backEnd.Build(path.string(), "", error)) << FailureText(error);
        EXPECT_TRUE(backEnd.HasVideo());
        EXPECT_FALSE(backEnd.HasAudio());
        EXPECT_EQ(FailureText(error).substr(0, c.expected.size()), c.expected);
    }
}

TEST_F(BackEndTest, DurationNobodyKnowsIsFourHours) {
    std::string file = MjpegPcmAvi();
    ASSERT_FALSE(file.empty());
    // Video scale 1 at 4e9 frames a second: ten frames last no time at all.
    const std::size_t strh = file.find("strh");
    ASSERT_NE(strh, std::string::npos);
    file.replace(strh + 8 + 20, 8, std::string("\x01\0\0\0\x00\x28\x6B\xEE", 8));
    const auto path = test::FreshDir("duration") / "instant.avi";
    test::WriteFile(path, file);
    MediaBackEnd backEnd;
    MediaFailures error;
    ASSERT_TRUE(backEnd.Build(path.string(), "", error)) << FailureText(error);
    EXPECT_EQ(backEnd.Video().duration, kFallbackDuration);
    EXPECT_EQ(backEnd.Video().frames, 10);
}

// The size word of the chunk whose header starts at at.
std::uint32_t ChunkSize(const std::string& file, std::size_t at) {
    std::uint32_t size = 0;
    for (int i = 3; i >= 0; --i) size = size << 8 | static_cast<std::uint8_t>(file[at + 4 + i]);
    return size;
}

TEST_F(BackEndTest, BuildsOwnAviSourceAndReportsProperties) {
    const auto path = Clip("props.avi",
                           "-f lavfi -i testsrc=size=96x64:rate=25:duration=2 "
                           "-f lavfi -i sine=duration=2:sample_rate=44100 -ac 2 "
                           "-c:v mpeg4 -c:a pcm_s16le");
    ASSERT_FALSE(path.empty());
    MediaBackEnd backEnd;
    MediaFailures error;
    ASSERT_TRUE(backEnd.Build(path.string(), "", error)) << FailureText(error);
    EXPECT_TRUE(backEnd.HasVideo());
    EXPECT_TRUE(backEnd.HasAudio());
    EXPECT_EQ(backEnd.ContainerText(), "<AVI1>");
    EXPECT_EQ(backEnd.SourceName(), "Morvent AVI Splitter");
    const VideoProperties v = backEnd.Video();
    EXPECT_EQ(v.width, 96);
    EXPECT_EQ(v.height, 64);
    EXPECT_EQ(v.frames, 50);
    EXPECT_EQ(v.duration, 20'000'000);
    EXPECT_EQ(v.frameRateDen, 400'000);
    const AudioProperties a = backEnd.Audio();
    EXPECT_EQ(a.channels, 2);
    EXPECT_EQ(a.sampleRate, 44100u);
    EXPECT_EQ(a.bitsPerSample, 16);
    EXPECT_EQ(backEnd.AudioStreamCount(), 1);
    const auto chain = backEnd.ChainNames(true);
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_EQ(chain.back(), "Morvent AVI Splitter");
    EXPECT_TRUE(backEnd.CanSeek());
    EXPECT_GT(backEnd.TotalVideoBytes(), 0u);

    backEnd.DropAudio();
    EXPECT_FALSE(backEnd.HasAudio());
    EXPECT_TRUE(backEnd.ChainNames(false).empty());
    // The decoder leaves too, so nothing decodes into a queue nobody reads.
    for (const auto& f : backEnd.Graph()->Filters()) EXPECT_NE(f->Name(), "Morvent Audio Decoder");
    backEnd.Close();
    EXPECT_FALSE(backEnd.HasVideo());
    EXPECT_EQ(backEnd.ContainerText(), "");
}

TEST_F(BackEndTest, AnAspectTheFileStatesSetsTheDisplaySize) {
    struct Case {
        const char* name;
        const char* args;
        bool stated;
        std::int32_t width, height;  // the display size
    };
    const Case cases[] = {
        // The AVI video properties header says 4:3: 720 x 576 widens to 768.
        {"aspect43.avi", "-f lavfi -i testsrc2=s=720x576:d=0.2 -c:v mpeg4 -aspect 4:3", true, 768,
         576},
        // Matroska's display size, read by the system source.
        {"aspect169.mkv", "-f lavfi -i testsrc=size=320x240:d=0.2 -c:v libx264 -aspect 16:9", true,
         426, 240},
        // Nothing said (ffmpeg's properties header turned into padding, as
        // most AVI writers leave it out): the decoded size, and the
        // engine's table decides.
        {"noaspect.avi", "-f lavfi -i testsrc2=s=720x576:d=0.2 -c:v mpeg4", false, 720, 576},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto path = Clip(c.name, c.args);
        ASSERT_FALSE(path.empty());
        if (!c.stated) {
            std::string bytes = test::ReadFile(path);
            const std::size_t vprp = bytes.find("vprp");
            ASSERT_NE(vprp, std::string::npos);
            bytes.replace(vprp, 4, "JUNK");
            path = test::FreshDir("aspect") / c.name;
            test::WriteFile(path, bytes);
        }
        MediaBackEnd backEnd;
        MediaFailures error;
        ASSERT_TRUE(backEnd.Build(path.string(), "", error)) << FailureText(error);
        const VideoProperties v = backEnd.Video();
        EXPECT_EQ(v.aspectStated, c.stated);
        EXPECT_EQ(v.displayWidth, c.width);
        EXPECT_EQ(v.displayHeight, c.height);
    }
}

// A file that gives no picture at all (every video chunk damaged beyond
// decoding) still ends its video stream, through either source, so that
// the engine learns there is nothing to show rather than waiting for ever.
TEST_F(BackEndTest, AFileWithoutAnyPictureEndsItsVideoStream) {
    const auto clean =
        Clip("nopicture-src.avi", "-f lavfi -i testsrc=size=64x48:rate=10:duration=1 -c:v mpeg4");
    ASSERT_FALSE(clean.empty());
    std::string d = test::ReadFile(clean);
    const std::size_t idx1 = d.rfind("idx1");
    for (std::size_t at = d.find("00dc"); at != std::string::npos && at < idx1;
         at = d.find("00dc", at + 8)) {
        const std::uint32_t size = ChunkSize(d, at);
        std::fill(
            d.begin() + static_cast<std::ptrdiff_t>(at + 8),
            d.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(at + 8 + size, idx1)),
            '\0');
    }
    const auto path = test::FreshDir("nopicture") / "nopicture.avi";
    test::WriteFile(path, d);
    for (bool ownReader : {true, false}) {
        SCOPED_TRACE(ownReader);
        Settings().UseAVI = ownReader;
        MediaBackEnd backEnd;
        MediaFailures error;
        ASSERT_TRUE(backEnd.Build(path.string(), "", error)) << FailureText(error);
        FrameLayout layout;
        {
            std::lock_guard lock(backEnd.Link()->lock);
            layout = backEnd.Link()->layout;
        }
        SampleQueue video;
        ASSERT_TRUE(video.Init(layout.frameBytes, 4, 2, 1'000'000));
        std::int64_t position = 0;
        ASSERT_TRUE(backEnd.Start(&video, nullptr, position));
        for (int wait = 0; wait < 5000 && !video.EndOfStream(); ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_TRUE(video.EndOfStream());
        EXPECT_EQ(video.Held(), 0u);
        BlockDescriptor front;
        ASSERT_NE(video.Front(&front), nullptr);
        EXPECT_EQ(front.kind, kBlockEndOfStream);
        backEnd.Close();
    }
}

// Open, run, seek and close again and again: threads must end cleanly every
// time (run under ASan or TSan to see leaks and races).
TEST_F(BackEndTest, RepeatedOpenStartSeekClose) {
    const auto path = Clip("cycle.avi",
                           "-f lavfi -i testsrc=size=64x48:rate=10:duration=2 "
                           "-f lavfi -i sine=duration=2:sample_rate=8000 "
                           "-c:v mpeg4 -g 5 -c:a pcm_s16le");
    ASSERT_FALSE(path.empty());
    for (int i = 0; i < 200; ++i) {
        MediaBackEnd backEnd;
        MediaFailures error;
        ASSERT_TRUE(backEnd.Build(path.string(), "", error)) << FailureText(error);
        auto link = backEnd.Link();
        FrameLayout layout;
        SinkAudioFormat audio;
        {
            std::lock_guard lock(link->lock);
            layout = link->layout;
            audio = link->audio;
        }
        SampleQueue video, sound;
        ASSERT_TRUE(video.Init(layout.frameBytes, 4, 2, 1'000'000));
        ASSERT_TRUE(sound.Init(audio.blockBytes, 8, 4, 333'333));
        std::int64_t position = (i % 3) * 5'000'000;  // 0, 0.5 s, 1 s
        ASSERT_TRUE(backEnd.Start(&video, &sound, position));
        // Take a frame or two while it runs, then seek and take again.
        for (int k = 0; k < 2 && i % 2 == 0; ++k) {
            for (int wait = 0; wait < 500 && video.Held() == 0; ++wait)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            video.Pop();
        }
        std::int64_t again = 10'000'000 - position;
        backEnd.Stop();
        video.Discard();
        sound.Discard();
        ASSERT_TRUE(backEnd.Start(&video, &sound, again));
        backEnd.Close();
    }
}

// What morvent-probe decode --framemd5 printed.
struct Decoded {
    bool ok = false;
    long long frames = -1;
    std::string videoMd5;
    unsigned long long audioBytes = 0;
    std::string audioMd5;
    std::vector<std::int64_t> videoTimes;
    std::vector<std::int64_t> audioTimes;  // of each output block
    std::string errors;
};

class DecodeOracle : public BackEndTest {
protected:
    void SetUp() override {
        BackEndTest::SetUp();
        m_tool = std::filesystem::path(MORVENT_BINARY_DIR) / "morvent-probe";
        MORVENT_REQUIRE(std::filesystem::exists(m_tool), m_tool);
    }

    Decoded Decode(const std::filesystem::path& file, const std::string& extra = "") {
        Decoded d;
        const auto err = test::FreshDir("decode-err") / "stderr.txt";
        std::istringstream out(test::Capture(Quote(m_tool) + " decode --framemd5 " + extra + " " +
                                             Quote(file) + " 2>" + Quote(err)));
        d.errors = test::ReadFile(err);
        std::string line;
        while (std::getline(out, line)) {
            std::istringstream in(line);
            std::string kind, what;
            in >> kind;
            if (kind == "v") {
                std::int64_t t = 0;
                in >> t;
                d.videoTimes.push_back(t);
            } else if (kind == "a") {
                std::int64_t t = 0;
                in >> t;
                d.audioTimes.push_back(t);
            } else if (kind == "total") {
                in >> what;
                if (what == "video")
                    in >> d.frames >> d.videoMd5;
                else
                    in >> d.audioBytes >> d.audioMd5;
                d.ok = true;
            }
        }
        return d;
    }

    // FFmpeg's own decoding of the file, as bytes.
    static std::string Ffmpeg(const std::filesystem::path& file, const std::string& output) {
        return test::Capture("ffmpeg -loglevel error -i " + Quote(file) + " " + output + " -");
    }
    // The container's frame times in 100 ns: its video packets' times in
    // presentation order, as ffprobe reads them.
    static std::vector<std::int64_t> FrameTimes(const std::filesystem::path& file) {
        std::istringstream in(
            test::Capture("ffprobe -v error -select_streams v:0 -show_entries "
                          "packet=pts_time,dts_time -of csv=p=0 " +
                          Quote(file)));
        std::vector<std::int64_t> times;
        std::string line;
        while (std::getline(in, line)) {
            // "pts,dts"; AVI carries only the decoding times.
            const std::size_t comma = line.find(',');
            std::string t = line.substr(0, comma);
            if (t == "N/A" && comma != std::string::npos)
                t = line.substr(comma + 1);
            if (!t.empty() && t != "N/A")
                times.push_back(static_cast<std::int64_t>(std::stod(t) * 1e7 + 0.5));
        }
        std::sort(times.begin(), times.end());
        // The system source counts from the container's start time (a
        // negative one when audio has priming samples), so that every
        // stream keeps its place against the others.
        const std::string start = test::Capture(
            "ffprobe -v error -show_entries format=start_time -of csv=p=0 " + Quote(file));
        if (file.extension() != ".avi" && !start.empty() && start.rfind("N/A", 0) != 0) {
            const auto origin = static_cast<std::int64_t>(std::llround(std::stod(start) * 1e7));
            for (std::int64_t& t : times) t -= origin;
        }
        return times;
    }

    void ExpectPicturesOf(const Decoded& d, const std::filesystem::path& file, int width,
                          int height);

    std::filesystem::path m_tool;
};

struct OracleCase {
    const char* name;  // file name; the extension picks the container
    const char* codecs;
};

// The sink closes the last audio block with silence; FFmpeg's PCM padded
// the same way must then give the same digest.
std::string PaddedMd5(std::string pcm, unsigned long long ourBytes) {
    if (ourBytes > pcm.size())
        pcm.append(ourBytes - pcm.size(), '\0');
    return Md5Hex(pcm.data(), pcm.size());
}

TEST_F(DecodeOracle, PicturesSoundAndTimesMatchFfmpeg) {
    const OracleCase cases[] = {
        {"mpeg4_mp3.avi", "-c:v mpeg4 -g 12 -c:a libmp3lame -b:a 64k"},
        {"msmpeg4v2_pcm.avi", "-c:v msmpeg4v2 -g 12 -c:a pcm_s16le"},
        {"mjpeg_pcm.avi", "-c:v mjpeg -pix_fmt yuvj420p -c:a pcm_s16le"},
        {"h264_pcm.avi", "-c:v libx264 -preset ultrafast -g 12 -bf 0 -c:a pcm_s16le"},
        // B-frames in AVI: samples are stamped in decoding order.
        {"mpeg4_bframes.avi", "-c:v mpeg4 -g 12 -bf 2 -c:a pcm_s16le"},
        {"h264_bframes.avi", "-c:v libx264 -preset veryfast -g 12 -bf 2 -c:a pcm_s16le"},
        // Codecs without a RIFF name travel under FFmpeg's codec id.
        {"vp8_opus.mkv", "-c:v libvpx -g 12 -c:a libopus -b:a 64k"},
        {"mpeg4_flac.mkv", "-c:v mpeg4 -g 12 -bf 2 -c:a flac"},
        {"h264_aac.mp4", "-c:v libx264 -preset ultrafast -g 12 -c:a aac -b:a 64k"},
    };
    for (const OracleCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = Clip(std::string("oracle-") + c.name,
                               std::string("-f lavfi -i testsrc=size=96x64:rate=25:duration=2 "
                                           "-f lavfi -i sine=duration=2:sample_rate=44100 -ac 2 ") +
                                   c.codecs);
        ASSERT_FALSE(file.empty());
        const Decoded d = Decode(file);
        ASSERT_TRUE(d.ok) << d.errors;
        ExpectPicturesOf(d, file, 96, 64);

        const std::string pcm = Ffmpeg(file, "-f s16le");
        ASSERT_GE(d.audioBytes, pcm.size());
        // Less than one block (at most a tenth of a second) of padding.
        EXPECT_LT(d.audioBytes - pcm.size(), 44100u / 10 * 4);
        // Lossy sound too: FFmpeg decodes it with the same decoder.
        EXPECT_EQ(d.audioMd5, PaddedMd5(pcm, d.audioBytes));
    }
}

// MPEG program streams and a VCD image go through our own reader; the
// pictures (in presentation order, with presentation times) and the sound are
// FFmpeg's decoding of the same file.
TEST_F(DecodeOracle, MpegProgramStreamsPlayThroughOurReader) {
    const std::string input =
        "-f lavfi -i testsrc=size=96x64:rate=25:duration=2 "
        "-f lavfi -i sine=duration=2:sample_rate=48000 -ac 2 ";
    const struct {
        const char* name;
        const char* codecs;
        const char* tag;
    } cases[] = {
        {"mpeg1_mp2.mpg", "-c:v mpeg1video -bf 2 -g 12 -c:a mp2 -f mpeg", "<M1PS>"},
        {"mpeg2_ac3.vob", "-c:v mpeg2video -bf 2 -g 12 -c:a ac3 -f vob", "<M2PS>"},
        {"mpeg2_mp3.mpg", "-c:v mpeg2video -bf 1 -g 6 -c:a libmp3lame -f mpeg", "<M1PS>"},
        {"vcd_image.dat", "-c:v mpeg1video -bf 2 -g 12 -c:a mp2 -f vcd", "<M1PS VCD>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // FFmpeg reads an image's sector headers as damage; its oracle is
        // the stream inside.
        const auto plain = Clip(std::string("oracle-") + c.name + ".mpg", input + c.codecs);
        ASSERT_FALSE(plain.empty());
        auto file = plain;
        if (std::string(c.name).ends_with(".dat")) {
            const auto image = test::RunHome() / c.name;
            test::WriteFile(image, test::WrapAsVcd(test::ReadFile(file)));
            file = image;
        }
        const Decoded d = Decode(file);
        ASSERT_TRUE(d.ok) << d.errors;
        EXPECT_NE(d.errors.find(c.tag), std::string::npos) << d.errors;
        const std::string raw = Ffmpeg(plain, "-vsync passthrough -f rawvideo -pix_fmt yuv420p");
        EXPECT_EQ(static_cast<std::size_t>(d.frames), raw.size() / (96 * 64 * 3 / 2));
        EXPECT_EQ(d.videoMd5, Md5Hex(raw.data(), raw.size()));
        // The packets of pictures after B-frames carry no time stamp, so
        // ffprobe's packet list is no oracle here; the decoder's best effort
        // times are the presentation times.
        std::istringstream in(test::Capture(
            "ffprobe -v error -select_streams v:0 -show_entries "
            "frame=best_effort_timestamp_time:format=start_time -of csv=p=0 " +
            Quote(plain)));
        constexpr std::int64_t kUnknown = INT64_MIN;
        std::vector<std::int64_t> times;
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty())
                continue;
            // The last picture may have no time at all: nothing follows it.
            times.push_back(line.rfind("N/A", 0) == 0 ? kUnknown : std::llround(std::stod(line) * 1e7));
        }
        ASSERT_GE(times.size(), 2u);
        const std::int64_t origin = times.back();  // the format's start time comes last
        times.pop_back();
        ASSERT_EQ(d.videoTimes.size(), times.size());
        for (std::size_t i = 0; i < times.size(); ++i) {
            if (times[i] != kUnknown) {
                EXPECT_NEAR(d.videoTimes[i], times[i] - origin, 10'000) << "frame " << i;
            }
        }
        const std::string pcm = Ffmpeg(plain, "-f s16le");
        ASSERT_GE(d.audioBytes, pcm.size());
        EXPECT_LT(d.audioBytes - pcm.size(), 48000u / 10 * 4);
        EXPECT_EQ(d.audioMd5, PaddedMd5(pcm, d.audioBytes));
    }
}

// The pictures, their count and their times are FFmpeg's for the file.
void DecodeOracle::ExpectPicturesOf(const Decoded& d, const std::filesystem::path& file, int width,
                                    int height) {
    ASSERT_TRUE(d.ok) << d.errors;
    const std::string raw = Ffmpeg(file, "-vsync passthrough -f rawvideo -pix_fmt yuv420p");
    const std::size_t frameBytes = static_cast<std::size_t>(width) * height * 3 / 2;
    EXPECT_EQ(static_cast<std::size_t>(d.frames), raw.size() / frameBytes);
    EXPECT_EQ(d.videoMd5, Md5Hex(raw.data(), raw.size()));
    const std::vector<std::int64_t> times = FrameTimes(file);
    ASSERT_EQ(d.videoTimes.size(), times.size());
    for (std::size_t i = 0; i < times.size(); ++i)
        EXPECT_NEAR(d.videoTimes[i], times[i], 10'000) << "frame " << i;
}

// Each container from its very first picture, also when that is the only key
// frame (a seek to the start and a wait for the next key frame would show
// nothing), and video FOURCCs in any case, as FFmpeg's tables match them.
TEST_F(DecodeOracle, EveryFileShowsEveryPictureFromTheFirst) {
    const struct {
        const char* name;
        const char* codecs;
    } cases[] = {
        {"one_key.ts", "-c:v libx264 -preset ultrafast -g 1000"},
        {"one_key.mkv", "-c:v libx264 -preset ultrafast -g 1000"},
        {"flv1.flv", "-c:v flv1 -g 1000"},
        {"mpeg2.mpg", "-c:v mpeg2video -g 12 -bf 0"},
        {"theora.ogg", "-c:v libtheora -g 1000"},
        {"xvid.avi", "-c:v mpeg4 -vtag xvid"},
        {"divx.avi", "-c:v mpeg4 -vtag divx"},
        {"dx50.avi", "-c:v mpeg4 -vtag dx50"},
        {"fmp4.avi", "-c:v mpeg4 -vtag fmp4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file =
            Clip(std::string("first-") + c.name,
                 std::string("-f lavfi -i testsrc2=size=96x64:rate=25:duration=2 ") + c.codecs);
        ASSERT_FALSE(file.empty());
        ExpectPicturesOf(Decode(file), file, 96, 64);
    }
}

// Our RealMedia and VIVO readers feed FFmpeg's RealVideo, AC-3, H.263 and
// G.723.1 decoders through the registry; the result is FFmpeg's own decode.
TEST_F(DecodeOracle, RealMediaAndVivoDecodeLikeFfmpeg) {
    for (const char* codecs : {"-c:v rv10 -g 12 -c:a ac3 -b:a 96k", "-c:v rv20 -g 12 -c:a ac3 -b:a 96k"}) {
        SCOPED_TRACE(codecs);
        const auto file =
            Clip("real-" + std::string(codecs + 5, 4) + ".rm",
                 std::string("-f lavfi -i testsrc=size=96x64:rate=25:duration=2 "
                             "-f lavfi -i sine=duration=2:sample_rate=44100 -ac 2 ") +
                     codecs + " -f rm");
        ASSERT_FALSE(file.empty());
        const Decoded d = Decode(file);
        EXPECT_NE(d.errors.find("<RMF>"), std::string::npos) << d.errors;  // our reader
        ExpectPicturesOf(d, file, 96, 64);
        const std::string pcm = Ffmpeg(file, "-f s16le");
        EXPECT_EQ(d.audioMd5, PaddedMd5(pcm, d.audioBytes));
    }
    const auto vivo = test::MakeVivo("oracle");
    const Decoded d = Decode(vivo);
    ASSERT_TRUE(d.ok) << d.errors;
    EXPECT_NE(d.errors.find("<VIVO>"), std::string::npos) << d.errors;
    // VIVO packets carry no times for ffprobe to list: pictures and sound only.
    const std::string raw = Ffmpeg(vivo, "-f rawvideo -pix_fmt yuv420p");
    EXPECT_EQ(static_cast<std::size_t>(d.frames), raw.size() / (176 * 144 * 3 / 2));
    EXPECT_EQ(d.videoMd5, Md5Hex(raw.data(), raw.size()));
    const std::string pcm = Ffmpeg(vivo, "-f s16le");
    EXPECT_EQ(d.audioMd5, PaddedMd5(pcm, d.audioBytes));
}

// Frames the encoder dropped leave a gap of two seconds in an AVI (empty
// chunks); the pictures after it keep the container's times. A file cut off
// inside its last video chunk shows what FFmpeg makes of the bytes left.
TEST_F(DecodeOracle, AviGapsAndACutLastChunkKeepTheContainersFrames) {
    const auto gap = Clip("gap.avi",
                          "-f lavfi -i testsrc2=size=96x64:rate=25:duration=4 "
                          "-vf select='not(between(n\\,25\\,74))' -fps_mode passthrough "
                          "-c:v mpeg4");
    ASSERT_FALSE(gap.empty());
    ASSERT_EQ(FrameTimes(gap).size(), 50u);
    ExpectPicturesOf(Decode(gap), gap, 96, 64);

    const auto whole =
        Clip("cut-src.avi", "-f lavfi -i testsrc2=size=96x64:rate=25:duration=1 -c:v mpeg4");
    ASSERT_FALSE(whole.empty());
    const std::string bytes = test::ReadFile(whole);
    const std::size_t last = bytes.rfind("00dc", bytes.rfind("idx1"));
    ASSERT_NE(last, std::string::npos);
    const auto cut = test::FreshDir("cut") / "cut.avi";
    test::WriteFile(cut, bytes.substr(0, last + 8 + ChunkSize(bytes, last) / 2));
    ASSERT_EQ(FrameTimes(cut).size(), 25u);
    ExpectPicturesOf(Decode(cut), cut, 96, 64);
}

TEST_F(DecodeOracle, PlaysTheChosenAudioStream) {
    const auto file = Clip("two_audio.avi",
                           "-f lavfi -i testsrc=size=64x48:rate=10:duration=1 "
                           "-f lavfi -i sine=frequency=300:duration=1:sample_rate=22050 "
                           "-f lavfi -i sine=frequency=900:duration=1:sample_rate=22050 "
                           "-map 0 -map 1 -map 2 -c:v mpeg4 -c:a pcm_s16le");
    ASSERT_FALSE(file.empty());
    for (int stream : {0, 1, 2}) {
        SCOPED_TRACE(stream);
        const Decoded d = Decode(file, "--audio-stream " + std::to_string(stream));
        ASSERT_TRUE(d.ok) << d.errors;
        // The choice wraps round the streams there are.
        const std::string pcm =
            Ffmpeg(file, "-map 0:a:" + std::to_string(stream % 2) + " -f s16le");
        EXPECT_EQ(d.audioMd5, PaddedMd5(pcm, d.audioBytes));
    }
}

// The tools named in a command that are not installed ("" when all are):
// programs, and GStreamer elements written as "gst:element".
std::string MissingTools(const std::vector<std::string>& tools) {
    std::string missing;
    for (const std::string& t : tools) {
        const bool element = t.rfind("gst:", 0) == 0;
        const std::string probe = element ? "gst-inspect-1.0 " + t.substr(4) : "command -v " + t;
        if (test::Run(probe + " >/dev/null 2>&1") != 0)
            missing += (missing.empty() ? "" : ", ") + t;
    }
    return missing;
}

// A test whose files another muxer makes skips without that muxer (and
// fails under CI, which must not pass by skipping).
#define REQUIRE_TOOLS(...)                               \
    MORVENT_REQUIRE(MissingTools({__VA_ARGS__}).empty(), \
                    MissingTools({__VA_ARGS__}) + " (scripts/install-deps installs it)")

// Our decoding of a file's sound equals FFmpeg's, lasts as long as the
// stream, and its block times run on without jumps.
void ExpectSoundAsFfmpeg(const Decoded& d, const std::string& pcm, double seconds,
                         std::uint32_t frameBytes, std::uint32_t rate) {
    ASSERT_GT(pcm.size(), 0u);
    ASSERT_GE(d.audioBytes, pcm.size());
    EXPECT_EQ(d.audioMd5, PaddedMd5(pcm, d.audioBytes));
    const double ours = static_cast<double>(d.audioBytes) / frameBytes / rate;
    EXPECT_NEAR(ours, seconds, 0.1);
    ASSERT_GE(d.audioTimes.size(), 2u);
    const std::int64_t step = static_cast<std::int64_t>(d.audioBytes / d.audioTimes.size()) /
                              frameBytes * 10'000'000 / rate;
    for (std::size_t i = 1; i < d.audioTimes.size(); ++i) {
        const std::int64_t gap = d.audioTimes[i] - d.audioTimes[i - 1];
        ASSERT_NEAR(gap, step, 500'000) << "block " << i;
    }
}

// Where a stream's last packet ends, in seconds, as ffprobe reads the file
// (AVI and Matroska headers often leave the stream's duration out).
double StreamSeconds(const std::filesystem::path& file, const std::string& stream) {
    std::istringstream in(test::Capture("ffprobe -v error -select_streams " + stream +
                                        " -show_entries packet=pts_time,duration_time -of "
                                        "csv=p=0 " +
                                        Quote(file)));
    double end = 0;
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t comma = line.find(',');
        if (comma == std::string::npos || line.rfind("N/A", 0) == 0)
            continue;
        const std::string duration = line.substr(comma + 1);
        end = std::max(end, std::stod(line.substr(0, comma)) +
                                (duration.rfind("N/A", 0) == 0 ? 0.0 : std::stod(duration)));
    }
    return end;
}

TEST_F(DecodeOracle, AudioChunksCutAcrossFramesPlayWhole) {
    REQUIRE_TOOLS("mencoder", "gst-launch-1.0", "gst:avimux", "gst:x264enc", "gst:lamemp3enc",
                  "gst:avenc_ac3");
    const auto master = Clip("recut-master.avi",
                             "-f lavfi -i testsrc=size=96x64:rate=25:duration=4 "
                             "-f lavfi -i sine=duration=4:sample_rate=44100 -ac 2 "
                             "-c:v mpeg4 -c:a pcm_s16le");
    ASSERT_FALSE(master.empty());
    const std::string gstVideo =
        "gst-launch-1.0 -q videotestsrc num-buffers=100 ! "
        "video/x-raw,framerate=25/1,width=96,height=64 ! x264enc ! avimux name=m ! "
        "filesink location=OUT audiotestsrc num-buffers=400 samplesperbuffer=480 ! "
        "audio/x-raw,rate=48000,channels=2 ! ";
    struct Case {
        const char* name;
        std::string command;  // OUT is the file it writes
        std::uint32_t rate;
    } cases[] = {
        // Chunks of arbitrary length with dwSampleSize 1.
        {"mencoder_mp3.avi",
         "mencoder -really-quiet " + Quote(master) +
             " -ovc lavc -oac mp3lame -lameopts cbr:br=128 -o OUT",
         44100},
        {"avimux_mp3.avi", gstVideo + "lamemp3enc target=bitrate bitrate=128 cbr=true ! m.", 48000},
        {"avimux_ac3.avi", gstVideo + "audioconvert ! avenc_ac3 ! m.", 48000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = test::FreshDir("recut") / c.name;
        std::string command = c.command;
        command.replace(command.find("OUT"), 3, Quote(file));
        ASSERT_EQ(test::Run(command + " >/dev/null 2>&1"), 0) << command;
        const Decoded d = Decode(file);
        ASSERT_TRUE(d.ok) << d.errors;
        // The whole film plays.
        const std::string raw = Ffmpeg(file, "-vsync passthrough -f rawvideo -pix_fmt yuv420p");
        EXPECT_EQ(static_cast<std::size_t>(d.frames), raw.size() / (96 * 64 * 3 / 2));
        ExpectSoundAsFfmpeg(d, Ffmpeg(file, "-f s16le -ac 2"), StreamSeconds(file, "a:0"), 4,
                            c.rate);
    }
}

TEST_F(DecodeOracle, PcmInAviKeepsItsSampleWidth) {
    const struct {
        const char* codec;
        const char* output;  // the sink plays 8-bit sound as 8-bit
        std::uint32_t frameBytes;
    } cases[] = {
        // WAVE_FORMAT_EXTENSIBLE
        {"pcm_s24le", "-f s16le", 2},
        {"pcm_s32le", "-f s16le", 2},
        {"pcm_f32le", "-f s16le", 2},
        // Plain WAVEFORMATEX, tag 1 with 8 bits
        {"pcm_u8", "-f u8", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.codec);
        const auto file = Clip(std::string("wide-") + c.codec + ".avi",
                               std::string("-f lavfi -i testsrc=size=96x64:rate=25:duration=3 "
                                           "-f lavfi -i sine=duration=3 -c:v mpeg4 -c:a ") +
                                   c.codec);
        ASSERT_FALSE(file.empty());
        const Decoded d = Decode(file);
        ASSERT_TRUE(d.ok) << d.errors;
        ExpectSoundAsFfmpeg(d, Ffmpeg(file, c.output), 3.0, c.frameBytes, 44100);
    }
}

TEST_F(DecodeOracle, EncoderPrimingIsNotPlayed) {
    const struct {
        const char* name;
        const char* codec;
        // The muxer states the priming, so the sound starts with the first
        // picture. Matroska keeps AAC's priming as sound and moves the
        // pictures instead, and rounds Opus's to milliseconds.
        bool startsTogether;
    } cases[] = {
        {"aac.mp4", "-c:v mpeg4 -c:a aac -b:a 96k", true},
        {"aac.mkv", "-c:v mpeg4 -c:a aac -b:a 96k", false},
        {"vorbis.ogg", "-c:v libtheora -c:a libvorbis", true},
        {"opus.ogg", "-c:v libtheora -c:a libopus", true},
        {"opus.mkv", "-c:v mpeg4 -c:a libopus", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file =
            Clip(std::string("priming-") + c.name,
                 std::string("-f lavfi -i testsrc=size=96x64:rate=25:duration=2 -f lavfi -i "
                             "sine=duration=2:sample_rate=48000 -ac 2 ") +
                     c.codec);
        ASSERT_FALSE(file.empty());
        const Decoded d = Decode(file);
        ASSERT_TRUE(d.ok) << d.errors;
        ExpectSoundAsFfmpeg(d, Ffmpeg(file, "-f s16le"), StreamSeconds(file, "a:0"), 4, 48000);
        // The first sound plays with the first picture, not a priming later.
        ASSERT_FALSE(d.videoTimes.empty());
        if (c.startsTogether) {
            EXPECT_NEAR(d.audioTimes.front(), d.videoTimes.front(), 10'000);
        }
    }
}

}  // namespace
}  // namespace morvent
