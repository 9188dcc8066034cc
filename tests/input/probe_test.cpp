// morvent-probe index / read / seek, run as the user runs them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "common/require.h"
#include "input/input_test_util.h"

namespace morvent {
namespace {

// Runs the built morvent-probe binary as a user would and compares its text output with fixed
// strings and with what ffmpeg and ffprobe report for the same clip.
class ProbeTool : public ::testing::Test {
protected:
    // The clip is made once under RunHome and reused while it exists. It is 96x64 at 10 fps for 2
    // s, MPEG-4 with a key frame every 5 pictures (-g 5), plus a 16-bit PCM sine.
    void SetUp() override {
        m_tool = std::filesystem::path(MORVENT_BINARY_DIR) / "morvent-probe";
        MORVENT_REQUIRE(std::filesystem::exists(m_tool), m_tool);
        m_clip = test::RunHome() / "probe.avi";
        if (!std::filesystem::exists(m_clip)) {
            ASSERT_EQ(test::Run("ffmpeg -loglevel error -y -f lavfi -i "
                                "testsrc=size=96x64:rate=10:duration=2 -f lavfi "
                                "-i sine=duration=2 -c:v mpeg4 -g 5 -c:a pcm_s16le " +
                                test::Quote(m_clip)),
                      0);
        }
    }
    std::string Tool(const std::string& args) {
        // stderr is merged into stdout, so the tool's error messages are compared like normal
        // output.
        return test::Capture(test::Quote(m_tool) + " " + args + " 2>&1");
    }
    std::filesystem::path m_tool, m_clip;
};

std::vector<std::string> Lines(const std::string& s) {
    std::vector<std::string> out;
    std::istringstream in(s);
    // getline yields no empty piece after a final newline, so output ending in "\n" adds no empty
    // line.
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

// The line with every number that follows a space or "=" replaced by "#".
std::string Mask(const std::string& line) {
    std::string out;
    for (std::size_t i = 0; i < line.size(); ++i) {
        bool digit = line[i] >= '0' && line[i] <= '9';
        // Only a digit run after a space or "=" is masked. For example, "v0 codec=0x0001" becomes
        // "v0 codec=#x0001": the "0" in "v0" follows a letter and stays, and after "=" only the
        // "0" before "x" is replaced.
        if (digit && i > 0 && (line[i - 1] == ' ' || line[i - 1] == '=')) {
            while (i + 1 < line.size() && line[i + 1] >= '0' && line[i + 1] <= '9') ++i;
            out += '#';
        } else {
            out += line[i];
        }
    }
    return out;
}

TEST_F(ProbeTool, IndexListsStreamsThenEntries) {
    std::vector<std::string> lines = Lines(Tool("index " + test::Quote(m_clip)));
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(
        Mask(lines[0]),
        "stream v0 codec=FMP4 entries=# rate=# scale=# start=# duration=# bytes=# container=AVI1");
    // The 20 entries are 10 fps times 2 s. A duration of 20000000 is 2 s in the same 100 ns units
    // that make one 25 fps frame 400000.
    EXPECT_NE(lines[0].find(" entries=20 rate=10 scale=1 start=0 duration=20000000 "),
              std::string::npos);
    EXPECT_EQ(Mask(lines[1]),
              "stream a0 codec=#x0001 entries=# rate=# scale=# start=# duration=# bytes=# "
              "container=AVI1");
    EXPECT_NE(lines[1].find(" codec=0x0001 "), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find(" rate=44100 scale=1837 "), std::string::npos) << lines[1];
    // 176400 bytes are 88200 samples (2 s at 44100 Hz) of 2 bytes each.
    EXPECT_NE(lines[1].find(" bytes=176400 "), std::string::npos) << lines[1];
    // The first entry line carries five numbers and ends in K, so the first picture is a key
    // frame.
    EXPECT_EQ(Mask(lines[2]), "v0 # # # # # K");
    EXPECT_EQ(lines[2].substr(0, 7), "v0 0 0 ");
    int video = 0, audio = 0;
    for (const auto& l : lines) {
        // rfind(prefix, 0) == 0 is a prefix test. The "stream v0 ..." header does not start with
        // "v0 ", so only entry lines are counted.
        video += l.rfind("v0 ", 0) == 0;
        audio += l.rfind("a0 ", 0) == 0;
    }
    EXPECT_EQ(video, 20);
    // This is 88200 samples divided by 1837, rounded up: 1837 * 48 = 88176 leaves 24 samples,
    // giving 49 entries.
    EXPECT_EQ(audio, (88200 + 1836) / 1837);
}

TEST_F(ProbeTool, ReadTotalsMatchFfmpegStreamCopies) {
    std::vector<std::string> lines = Lines(Tool("read " + test::Quote(m_clip)));
    std::string audioMd5 = test::Capture("ffmpeg -loglevel error -i " + test::Quote(m_clip) +
                                         " -map 0:a -c copy -f data - | md5sum")
                               .substr(0, 32);
    std::string videoMd5 = test::Capture("ffmpeg -loglevel error -i " + test::Quote(m_clip) +
                                         " -map 0:v -c copy -f data - | md5sum")
                               .substr(0, 32);
    ASSERT_GE(lines.size(), 2u);
    char md5[64] = {};
    unsigned size = 0;
    // The first read line must parse as both a size and an MD5, so sscanf returns 2. %40s bounds
    // the write into the 64-byte buffer.
    EXPECT_EQ(std::sscanf(lines[0].c_str(), "v0 0 0 %u 0 %40s", &size, md5), 2) << lines[0];
    EXPECT_EQ(std::string(md5).size(), 32u);
    std::string totals;
    for (const auto& l : lines) {
        if (l.rfind("total ", 0) == 0)
            totals += l + "\n";
    }
    // The video total is matched only by its MD5 at line end. The audio total must also carry the
    // byte count 176400.
    EXPECT_NE(totals.find(" " + videoMd5 + "\n"), std::string::npos) << totals;
    EXPECT_NE(totals.find("total a0 176400 " + audioMd5 + "\n"), std::string::npos) << totals;
}

TEST_F(ProbeTool, SeekAndErrors) {
    // 7000000 is 0.7 s, picture 7 at 10 fps. Direction -1 goes back to the key frame at picture 5
    // (5000000), and direction 0 stays on picture 7.
    EXPECT_EQ(Tool("seek " + test::Quote(m_clip) + " v0 7000000 -1"),
              "5000000\n");  // key frames every 5
    EXPECT_EQ(Tool("seek " + test::Quote(m_clip) + " v0 7000000 0"), "7000000\n");
    std::string missing = (test::RunHome() / "missing.avi").string();
    // A missing file must give the open message on index and a nonzero exit status on read.
    EXPECT_EQ(Tool("index '" + missing + "'"), "Can't Open File " + missing + "\n");
    EXPECT_NE(test::Run(test::Quote(m_tool) + " read '" + missing + "' 2>/dev/null"), 0);
    std::filesystem::path text = test::RunHome() / "not-avi.avi";
    test::WriteFile(text, "plain text, not a RIFF file");
    // A file that is not RIFF is reported as an unknown format, and seek on it must also fail.
    EXPECT_EQ(Tool("read " + test::Quote(text)), "Unknown Format, Can't Find Source Filter\n");
    EXPECT_NE(test::Run(test::Quote(m_tool) + " seek " + test::Quote(text) + " v0 0 0 2>/dev/null"),
              0);
}

// An MPEG program stream goes to the MPEG reader: streams, pictures with
// their key flags, totals equal to FFmpeg's stream copies, and seeks.
TEST_F(ProbeTool, MpegFilesGoToTheMpegReader) {
    // At 25 fps for 2 s this clip has 50 pictures. It uses B-frames (-bf 2) and a key frame at
    // most every 5 pictures.
    const std::filesystem::path clip = test::RunHome() / "probe.mpg";
    if (!std::filesystem::exists(clip)) {
        ASSERT_EQ(test::Run("ffmpeg -loglevel error -y -f lavfi -i "
                            "testsrc=size=96x64:rate=25:duration=2 -f lavfi -i sine=duration=2 "
                            "-c:v mpeg1video -g 5 -bf 2 -c:a mp2 -f mpeg " +
                            test::Quote(clip)),
                  0);
    }
    const std::vector<std::string> lines = Lines(Tool("index " + test::Quote(clip)));
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(Mask(lines[0]), "stream v0 codec=mpg1 entries=# duration=# bytes=# container=M1PS");
    EXPECT_EQ(Mask(lines[1]), "v0 # # # # # K");
    int video = 0, keys = 0;
    for (const auto& l : lines) {
        video += l.rfind("v0 ", 0) == 0;
        keys += l.rfind("v0 ", 0) == 0 && l.back() == 'K';
    }
    EXPECT_EQ(video, 50);
    const std::string probed = test::Capture(
        "ffprobe -v error -select_streams v:0 -show_entries packet=flags -of csv=p=0 " +
        test::Quote(clip));
    // This counts every 'K' in ffprobe's per-packet flags column, so it equals the number of
    // packets flagged key.
    EXPECT_EQ(keys, static_cast<int>(std::count(probed.begin(), probed.end(), 'K')));
    const auto copyMd5 = [&](const char* map) {
        return test::Capture("ffmpeg -loglevel error -i " + test::Quote(clip) + " -map " + map +
                             " -c copy -f data - | md5sum")
            .substr(0, 32);
    };
    std::string totals;
    for (const auto& l : Lines(Tool("read " + test::Quote(clip))))
        if (l.rfind("total ", 0) == 0)
            totals += l + "\n";
    EXPECT_NE(totals.find(" " + copyMd5("0:v") + "\n"), std::string::npos) << totals;
    EXPECT_NE(totals.find(" " + copyMd5("0:a") + "\n"), std::string::npos) << totals;
    // atoll reads the leading number of the output. With a GOP of 5 pictures at 400000 per
    // picture, the key frame at or before 1 s must lie within 2000000 of it.
    const long long key = std::atoll(Tool("seek " + test::Quote(clip) + " v0 10000000 -1").c_str());
    EXPECT_LE(key, 10'000'000);
    EXPECT_GT(key, 10'000'000 - 5 * 400'000);
}

// RealMedia goes to its own reader too: the streams with their container
// tag, every video packet, the video bytes as FFmpeg copies them, and seeks.
TEST_F(ProbeTool, RealMediaFilesGoToTheRealMediaReader) {
    const std::filesystem::path clip = test::RunHome() / "probe.rm";
    if (!std::filesystem::exists(clip)) {
        // RealVideo 1.0 with -g 10 and no audio (-an), so the index holds 50 video entries and
        // nothing else.
        ASSERT_EQ(test::Run("ffmpeg -loglevel error -y -f lavfi -i "
                            "testsrc=size=96x64:rate=25:duration=2 -c:v rv10 -g 10 -an " +
                            test::Quote(clip)),
                  0);
    }
    const std::vector<std::string> lines = Lines(Tool("index " + test::Quote(clip)));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_NE(lines[0].find("container=RMF"), std::string::npos) << lines[0];
    int video = 0;
    for (const auto& l : lines) video += l.rfind("v0 ", 0) == 0;
    EXPECT_EQ(video, 50);
    std::string totals;
    for (const auto& l : Lines(Tool("read " + test::Quote(clip))))
        if (l.rfind("total ", 0) == 0)
            totals += l + "\n";
    const std::string copied = test::Capture("ffmpeg -loglevel error -i " + test::Quote(clip) +
                                             " -map 0:v -c copy -f data - | md5sum")
                                   .substr(0, 32);
    EXPECT_NE(totals.find(" " + copied + "\n"), std::string::npos) << totals;
    // Only the bounds are checked: the landing time is at or before 1 s and not negative.
    const long long key = std::atoll(Tool("seek " + test::Quote(clip) + " v0 10000000 -1").c_str());
    EXPECT_LE(key, 10'000'000);
    EXPECT_GE(key, 0);
}

}  // namespace
}  // namespace morvent
