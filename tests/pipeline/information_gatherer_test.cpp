// The information gatherer opens files through the media back end: it must
// report what ffprobe reports and draw the thumbnail the ffmpeg tool draws
// from the first picture, and turn down files it cannot play.
#include "pipeline/information_gatherer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/test_env.h"
#include "store/playlist.h"

namespace morvent {
namespace {

namespace fs = std::filesystem;

class InformationGathererTest : public ::testing::Test {
protected:
    void SetUp() override { m_dir = test::MakeTempDir("gatherer"); }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
    // A 1 s, 25 fps clip of four flat colour bars, so that the thumbnail is
    // predictable whatever the scaler's rounding.
    fs::path MakeClip(const std::string& name, const std::string& codec) {
        const fs::path p = m_dir / name;
        const std::string cmd =
            "ffmpeg -nostdin -loglevel error -y -f lavfi -i "
            "\"color=c=red:s=80x240:r=25,format=yuv420p[a];color=c=lime:s=80x240:r=25[b];"
            "color=c=blue:s=80x240:r=25[c];color=c=white:s=80x240:r=25[d];"
            "[a][b][c][d]hstack=4\" -t 1 -c:v " +
            codec + " -q:v 2 '" + p.string() + "'";
        EXPECT_EQ(test::Run(cmd), 0) << cmd;
        return p;
    }
    fs::path m_dir;
    test::TempHome m_home;
};

TEST_F(InformationGathererTest, ReportsSizeLengthAndAThumbnailOfTheFirstPicture) {
    for (const char* codec : {"mpeg4", "mjpeg"}) {
        SCOPED_TRACE(codec);
        const fs::path clip = MakeClip(std::string("bars_") + codec + ".avi", codec);
        MediaInformationGatherer gatherer;
        FileInformation info;
        Thumbnail thumb;
        thumb.fill(0x55);
        ASSERT_TRUE(gatherer.gather(TextString(clip.string()), &info, &thumb));
        EXPECT_EQ(info.width, 320);
        EXPECT_EQ(info.height, 240);
        EXPECT_EQ(info.frameCount, 25);
        EXPECT_NEAR(static_cast<double>(info.duration), 10'000'000.0, 400'000.0);
        EXPECT_EQ(info.size, static_cast<std::int64_t>(fs::file_size(clip)));
        // Bars of 16 columns each: red, green, blue, white (B, G, R bytes),
        // bottom-up rows, so every row looks alike. Check the middle of each bar.
        const int expected[4][3] = {{0, 0, 255}, {0, 255, 0}, {255, 0, 0}, {255, 255, 255}};
        for (int row : {2, 24, 45}) {
            for (int bar = 0; bar < 4; ++bar) {
                const std::uint8_t* px = thumb.data() + row * kThumbnailStride + (bar * 16 + 8) * 3;
                for (int c = 0; c < 3; ++c)
                    EXPECT_NEAR(px[c], expected[bar][c], 24) << "row " << row << " bar " << bar;
            }
        }
    }
}

TEST_F(InformationGathererTest, TurnsDownFilesItCannotPlay) {
    const fs::path garbage = m_dir / "garbage.avi";
    test::WriteFile(garbage, std::string(4096, '\x5a'));
    MediaInformationGatherer gatherer;
    for (const fs::path& p : {garbage, m_dir / "missing.avi"}) {
        FileInformation info;
        Thumbnail thumb;
        EXPECT_FALSE(gatherer.gather(TextString(p.string()), &info, &thumb)) << p;
    }
}

}  // namespace
}  // namespace morvent
