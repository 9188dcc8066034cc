// The player playing real files end to end, headless: "--stats" tells how
// each frame was timed against the sound, "--quit-at-end" ends the run.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/stats_log.h"
#include "common/require.h"
#include "common/test_env.h"

namespace morvent {
namespace {

namespace fs = std::filesystem;

const std::string kPlayer = std::string(MORVENT_BINARY_DIR) + "/morvent";

struct Summary {
    bool found = false;
    std::map<std::string, double> values;
    std::vector<std::vector<double>> frames;  // since first, frame, audio, A-V
    double operator[](const std::string& k) const {
        auto it = values.find(k);
        return it == values.end() ? -1 : it->second;
    }
};

Summary ReadStats(const fs::path& path) {
    Summary s;
    std::istringstream in(test::ReadFile(path));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string kind;
        words >> kind;
        if (kind == "frame") {
            std::vector<double> f(4);
            for (double& v : f) words >> v;
            s.frames.push_back(f);
        } else if (kind == "summary") {
            s.found = true;
            std::string pair;
            while (words >> pair) {
                auto eq = pair.find('=');
                if (eq != std::string::npos)
                    s.values[pair.substr(0, eq)] = std::atof(pair.c_str() + eq + 1);
            }
        }
    }
    return s;
}

class AppPlayback : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(kPlayer)) << "build the morvent target first: " << kPlayer;
        m_dir = m_home.path() / "media";
        fs::create_directories(m_dir);
    }
    // Runs the player to the end of its playlist; its exit status.
    int Play(const std::vector<std::string>& files, const fs::path& stats) {
        std::string command = "cd '" + m_dir.string() +
                              "' && SDL_VIDEODRIVER=offscreen SDL_RENDER_DRIVER=software "
                              "SDL_AUDIODRIVER=dummy DISPLAY= WAYLAND_DISPLAY= timeout 60 '" +
                              kPlayer + "' --stats='" + stats.string() + "' --quit-at-end";
        for (const auto& f : files) command += " '" + f + "'";
        return test::Run(command + " >'" + (m_dir / "log.txt").string() + "' 2>&1");
    }
    void Make(const std::string& args, const std::string& name) {
        ASSERT_EQ(test::Run("ffmpeg -v error -y " + args + " '" + (m_dir / name).string() + "'"),
                  0);
    }

    test::TempHome m_home;
    fs::path m_dir;
};

// The reference run: 10 s of 640 x 360 at 25 fps with MP3 sound plays in
// real time, drops nothing and keeps picture and sound together.
TEST_F(AppPlayback, TenSecondsInSyncWithoutDrops) {
    Make(
        "-f lavfi -i testsrc2=size=640x360:rate=25:duration=10 "
        "-f lavfi -i sine=frequency=440:duration=10 -c:v mpeg4 -q:v 5 "
        "-c:a libmp3lame -b:a 128k",
        "ten.avi");
    const fs::path stats = m_dir / "stats.txt";
    ASSERT_EQ(Play({"ten.avi"}, stats), 0) << test::ReadFile(m_dir / "log.txt");
    Summary s = ReadStats(stats);
    ASSERT_TRUE(s.found) << test::ReadFile(stats);
    EXPECT_GE(s["frames"], 249);
    EXPECT_EQ(s["dropped"], 0);
    EXPECT_NEAR(s["wall_s"], 10.0, 0.3);
    EXPECT_LT(s["av_mean_ms"], 15.0);
    EXPECT_EQ(s.frames.size(), static_cast<std::size_t>(s["frames"]));
}

// Without sound the clock runs on its own at the frame rate; a second file
// in the playlist follows the first, and the run ends after it.
TEST_F(AppPlayback, SilentFilesPlayAtTheirFrameRateOneAfterTheOther) {
    Make("-f lavfi -i testsrc2=size=320x240:rate=20:duration=2 -c:v mpeg4 -an", "a.avi");
    Make("-f lavfi -i testsrc2=size=176x144:rate=10:duration=1 -c:v mpeg4 -an", "b.avi");
    // Files that cannot be played are passed over on the way.
    test::WriteFile(m_dir / "broken.avi", std::string("RIFF\x10\0\0\0AVI LIST", 16));
    const fs::path stats = m_dir / "stats.txt";
    ASSERT_EQ(Play({"a.avi", "missing.avi", "broken.avi", "b.avi"}, stats), 0)
        << test::ReadFile(m_dir / "log.txt");
    Summary s = ReadStats(stats);
    ASSERT_TRUE(s.found) << test::ReadFile(stats);
    EXPECT_EQ(s["frames"], 50);  // 40 + 10, the first pictures counted too
    ASSERT_FALSE(s.frames.empty());
    EXPECT_EQ(s.frames.front()[1], 0.0) << "the first picture is the file's first";
    EXPECT_EQ(s["dropped"], 0);
    // Each frame is shown when the clock reaches its time. Frames are handed
    // to the window ahead by its usual drawing time, so a draw quicker than
    // usual lands a few milliseconds early; a frame's worth early is a fault.
    int early = 0;
    std::string which;
    for (const auto& f : s.frames) {
        if (f[3] < -5.0) {
            ++early;
            which += " frame " + std::to_string(f[1]) + " ms by " + std::to_string(-f[3]) + " ms";
        }
    }
    EXPECT_EQ(early, 0) << "early:" << which;
    EXPECT_GT(s["wall_s"], 2.7);
    EXPECT_LT(s["wall_s"], 4.5);
}

// Files as other muxers write them play from their first picture to their
// end, in their duration, with nothing dropped: an H.264 transport stream
// with a single key frame (the start used to be lost, and with it every
// picture), and GStreamer's AVI with MP3 at 48 kHz cut across its frames
// (the clock used to jump and end the film within seconds).
TEST_F(AppPlayback, FilesFromOtherMuxersPlayToTheirEnd) {
    MORVENT_REQUIRE(test::HaveTool("gst-launch-1.0"), "gst-launch-1.0");
    Make("-f lavfi -i testsrc2=size=320x240:rate=25:duration=3 -c:v libx264 -g 1000", "one_key.ts");
    const std::string gst =
        "gst-launch-1.0 -q videotestsrc num-buffers=75 ! "
        "video/x-raw,framerate=25/1,width=320,height=240 ! x264enc ! avimux name=m ! "
        "filesink location='" +
        (m_dir / "avimux_mp3.avi").string() +
        "' audiotestsrc num-buffers=300 samplesperbuffer=480 ! "
        "audio/x-raw,rate=48000,channels=2 ! lamemp3enc target=bitrate bitrate=128 cbr=true ! m.";
    ASSERT_EQ(test::Run(gst + " >/dev/null 2>&1"), 0) << gst;
    for (const char* name : {"one_key.ts", "avimux_mp3.avi"}) {
        SCOPED_TRACE(name);
        const fs::path stats = m_dir / (std::string(name) + ".stats");
        ASSERT_EQ(Play({name}, stats), 0) << test::ReadFile(m_dir / "log.txt");
        Summary s = ReadStats(stats);
        ASSERT_TRUE(s.found) << test::ReadFile(m_dir / "log.txt");
        // Every picture is shown or counted as dropped. A picture that came
        // too late on a machine busy with other work may be dropped, as a
        // player should; the fault this guards against lost dozens.
        EXPECT_EQ(s["frames"] + s["dropped"], 75);
        EXPECT_LE(s["dropped"], 2);
        EXPECT_NEAR(s["wall_s"], 3.0, 0.35);
        ASSERT_FALSE(s.frames.empty());
        EXPECT_LT(s.frames.front()[1], 40.0) << "the film starts with its first picture";
    }
}

// A file that plays nothing says why, naming the file: one without a video
// stream, one whose every picture is damaged beyond decoding, one whose
// timing no stream has; and the file after them plays.
TEST_F(AppPlayback, FilesThatShowNothingSayWhy) {
    Make("-f lavfi -i sine=duration=1 -c:a mp2", "sound.avi");
    Make("-f lavfi -i testsrc2=size=160x120:rate=10:duration=1 -c:v mpeg4 -an", "blank.avi");
    // Every video chunk's bytes zeroed: the file is sound, its pictures are not.
    std::string avi = test::ReadFile(m_dir / "blank.avi");
    const std::size_t movi = avi.find("movi");
    ASSERT_NE(movi, std::string::npos);
    for (std::size_t at = avi.find("00dc", movi); at != std::string::npos && at + 8 <= avi.size();
         at = avi.find("00dc", at + 4)) {
        const std::uint32_t size =
            static_cast<std::uint8_t>(avi[at + 4]) | static_cast<std::uint8_t>(avi[at + 5]) << 8 |
            static_cast<std::uint8_t>(avi[at + 6]) << 16 |
            static_cast<std::uint32_t>(static_cast<std::uint8_t>(avi[at + 7])) << 24;
        if (avi.compare(at - 4, 4, "idx1") == 0 || at + 8 + size > avi.size())
            break;
        std::fill(avi.begin() + static_cast<std::ptrdiff_t>(at + 8),
                  avi.begin() + static_cast<std::ptrdiff_t>(at + 8 + size), '\0');
    }
    test::WriteFile(m_dir / "blank.avi", avi);
    // A picture every 13 years (the stream header's scale 0xFFFFFFFF): it
    // used to stall the run, so that the next file never played.
    Make("-f lavfi -i testsrc2=size=160x120:rate=10:duration=1 -c:v mpeg4 -an", "good.avi");
    std::string slow = test::ReadFile(m_dir / "good.avi");
    const std::size_t strh = slow.find("strh");
    ASSERT_NE(strh, std::string::npos);
    slow.replace(strh + 8 + 20, 4, std::string(4, '\xFF'));
    test::WriteFile(m_dir / "slow.avi", slow);
    const fs::path stats = m_dir / "stats.txt";
    ASSERT_EQ(Play({"sound.avi", "blank.avi", "slow.avi", "good.avi"}, stats), 0);
    const std::string log = test::ReadFile(m_dir / "log.txt");
    EXPECT_NE(log.find("sound.avi: Can't find a video stream"), std::string::npos) << log;
    EXPECT_NE(log.find("gave no picture"), std::string::npos) << log;
    EXPECT_NE(log.find("blank.avi"), std::string::npos) << log;
    EXPECT_NE(log.find("slow.avi: stream 0 left out"), std::string::npos) << log;
    Summary s = ReadStats(stats);
    EXPECT_EQ(s["frames"], 10) << "the last file plays";
}

// The summary's worst offset: after the first second when the run lasts
// longer, over every frame when it does not, so that a short run that went
// off by seconds does not read 0.
TEST(StatsLogSummary, ShortRunReportsItsWorstOffset) {
    test::TempHome home;
    const fs::path path = home.path() / "stats.txt";
    StatsLog log;
    ASSERT_TRUE(log.Open(path.string()));
    log.Frame(0.0, 0.0);
    log.Frame(40.0, 2040.0);  // sound two seconds ahead of the picture
    log.MarkEnd();
    log.Finish();
    Summary s = ReadStats(path);
    ASSERT_TRUE(s.found);
    EXPECT_EQ(s["frames"], 2);
    EXPECT_NEAR(s["av_max_ms"], 2000.0, 0.01);
}

// A named pipe in the playlist (as the file to play, and as the subtitle
// file beside the next one) is refused at once: opening it would wait for a
// writer that never comes, and the run would never end.
TEST_F(AppPlayback, NamedPipesNeverBlock) {
    Make("-f lavfi -i testsrc2=size=160x120:rate=10:duration=1 -c:v mpeg4 -an", "a.avi");
    ASSERT_EQ(mkfifo((m_dir / "pipe.avi").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((m_dir / "a.srt").c_str(), 0600), 0);
    const fs::path stats = m_dir / "stats.txt";
    ASSERT_EQ(Play({"pipe.avi", "a.avi"}, stats), 0) << test::ReadFile(m_dir / "log.txt");
    EXPECT_EQ(ReadStats(stats)["frames"], 10);
}

// "--quit-at-end" without files: the playlist an earlier run saved is shown,
// not played, and the run ends instead of waiting forever.
TEST_F(AppPlayback, QuitAtEndWithoutFilesEndsDespiteASavedPlaylist) {
    Make("-f lavfi -i testsrc2=size=160x120:rate=10:duration=1 -c:v mpeg4 -an", "a.avi");
    const fs::path stats = m_dir / "stats.txt";
    ASSERT_EQ(Play({"a.avi"}, stats), 0) << test::ReadFile(m_dir / "log.txt");
    EXPECT_EQ(Play({}, stats), 0) << test::ReadFile(m_dir / "log.txt");
}

TEST_F(AppPlayback, HelpNamesTheDiagnosticOptions) {
    const fs::path out = m_dir / "help.txt";
    ASSERT_EQ(test::Run("'" + kPlayer + "' --help >'" + out.string() + "'"), 0);
    const std::string help = test::ReadFile(out);
    EXPECT_NE(help.find("--stats=PATH"), std::string::npos);
    EXPECT_NE(help.find("--quit-at-end"), std::string::npos);
    EXPECT_NE(help.find("--renderer=auto|gpu|software"), std::string::npos);
    // A renderer nobody has is refused before anything starts.
    const int rc = test::Run("'" + kPlayer + "' --renderer=fastest >/dev/null 2>'" +
                             (m_dir / "err.txt").string() + "'");
    EXPECT_NE(rc, 0);
    EXPECT_NE(test::ReadFile(m_dir / "err.txt").find("--renderer takes auto, gpu or software"),
              std::string::npos);
}

}  // namespace
}  // namespace morvent
