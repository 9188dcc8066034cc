// The player playing real files end to end, headless: "--stats" tells how
// each frame was timed against the sound, "--quit-at-end" ends the run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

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
    EXPECT_GE(s["frames"], 48);  // 40 + 10
    EXPECT_EQ(s["dropped"], 0);
    // Each frame is shown when the clock reaches its time.
    int early = 0;
    for (const auto& f : s.frames)
        if (f[3] < -1.0)
            ++early;
    EXPECT_EQ(early, 0);
    EXPECT_GT(s["wall_s"], 2.7);
    EXPECT_LT(s["wall_s"], 4.5);
}

TEST_F(AppPlayback, HelpNamesTheDiagnosticOptions) {
    const fs::path out = m_dir / "help.txt";
    ASSERT_EQ(test::Run("'" + kPlayer + "' --help >'" + out.string() + "'"), 0);
    const std::string help = test::ReadFile(out);
    EXPECT_NE(help.find("--stats=PATH"), std::string::npos);
    EXPECT_NE(help.find("--quit-at-end"), std::string::npos);
}

}  // namespace
}  // namespace morvent
