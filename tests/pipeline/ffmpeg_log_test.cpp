// FFmpeg's messages in the program's log: a complaint repeated for every
// frame prints once per file, info only when tracing, and a whole decode
// stays quiet on standard error unless MORVENT_TRACE=1.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "common/require.h"
#include "common/test_env.h"
#include "pipeline/ffmpeg_log.h"
#include "platform/log.h"

extern "C" {
#include <libavutil/log.h>
}

namespace morvent {
namespace {

TEST(FfmpegLog, RepeatedComplaintsPrintOncePerFileAndInfoOnlyWhenTracing) {
    std::vector<std::string> got;
    log::SetSink([&](log::Level, std::string_view text) { got.emplace_back(text); });
    log::SetTrace(false);
    InstallFfmpegLog();
    ResetFfmpegLogOnce();
    auto frames = [](int n) {
        for (int i = 0; i < n; ++i) {
            av_log(nullptr, AV_LOG_WARNING, "deprecated pixel format used\n");
            av_log(nullptr, AV_LOG_ERROR, "Header missing at %d\n", i);
            av_log(nullptr, AV_LOG_INFO, "frame %d\n", i);
        }
    };
    frames(50);
    EXPECT_EQ(got,
              (std::vector<std::string>{"deprecated pixel format used", "Header missing at 0"}));
    got.clear();
    frames(5);
    EXPECT_TRUE(got.empty()) << got.front();
    ResetFfmpegLogOnce();  // the next file
    frames(5);
    EXPECT_EQ(got.size(), 2u);
    got.clear();
    log::SetTrace(true);
    frames(5);
    EXPECT_EQ(got.size(), 15u);
    log::SetTrace(false);
    log::SetSink({});
}

// Every frame of a full-range MJPEG clip makes FFmpeg's scaler warn about
// the deprecated pixel format: 100 times for this clip.
TEST(FfmpegLog, DecodingAFileThatWarnsOnEveryFrameStaysQuiet) {
    const std::filesystem::path probe = std::filesystem::path(MORVENT_BINARY_DIR) / "morvent-probe";
    MORVENT_REQUIRE(std::filesystem::exists(probe), probe);
    MORVENT_REQUIRE(test::HaveTool("ffmpeg"), "ffmpeg");
    test::TempHome home;
    const std::string clip = (home.path() / "mjpeg.avi").string();
    ASSERT_EQ(test::Run("ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=25:duration=4 "
                        "-c:v mjpeg -pix_fmt yuvj420p '" +
                        clip + "'"),
              0);
    struct Count {
        int lines = 0, warnings = 0;
    };
    auto run = [&](const std::string& trace) {
        const std::string err = (home.path() / "err.txt").string();
        test::Run("MORVENT_TRACE=" + trace + " '" + probe.string() + "' decode '" + clip +
                  "' >/dev/null 2>'" + err + "'");
        Count c;
        std::istringstream in(test::ReadFile(err));
        for (std::string line; std::getline(in, line);) {
            ++c.lines;
            c.warnings += line.find("deprecated pixel format") != std::string::npos;
        }
        return c;
    };
    const Count quiet = run("0");
    EXPECT_EQ(quiet.warnings, 1);
    EXPECT_LE(quiet.lines, 5);
    const Count traced = run("1");
    EXPECT_GE(traced.warnings, 90);
}

}  // namespace
}  // namespace morvent
