// The real window under Xvfb with real input: xdotool types keys and clicks
// the mouse through the X server, as a user would, and the player's timing
// statistics show what the input did. Skipped where Xvfb or xdotool is
// missing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include "common/require.h"
#include "common/test_env.h"

namespace morvent {
namespace {

namespace fs = std::filesystem;

const std::string kPlayer = std::string(MORVENT_BINARY_DIR) + "/morvent";

double SummaryValue(const std::string& stats, const std::string& key) {
    const std::size_t at = stats.find(" " + key + "=");
    if (at == std::string::npos)
        return -1;
    return std::atof(stats.c_str() + at + key.size() + 2);
}

// Space pauses and resumes, a click pauses and the next one resumes (with
// "ClickPause" on): each pause lengthens the run by its length, so a 4 s
// clip paused twice for 1.5 s takes about 7 s from first frame to end. The
// run ends with Alt+F4 typed at the window, which must end the process.
TEST(X11Input, KeysAndClicksReachThePlayer) {
    MORVENT_REQUIRE(test::HaveTool("xvfb-run"), "xvfb-run");
    MORVENT_REQUIRE(test::HaveTool("xdotool"), "xdotool");
    ASSERT_TRUE(fs::exists(kPlayer)) << kPlayer;
    test::TempHome home;
    const fs::path dir = test::MakeTempDir("x11-input");
    ASSERT_EQ(test::Run("ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=25:duration=4 "
                        "-c:v mpeg4 -q:v 6 -an '" +
                        (dir / "clip.avi").string() + "'"),
              0);
    // Options given on the command line: clicks pause, and no first-start
    // box takes the keys.
    test::WriteFile(dir / "input.mvo",
                    "<Settings Version=\"1600\" ShowCounter=\"20\" ClickPause=\"true\"/>");
    // The X11, D-Bus and GL client libraries keep buffers for the life of
    // the process; leak checking (in sanitizer builds) is about our code.
    test::WriteFile(dir / "lsan.supp",
                    "leak:libdbus-1.so\nleak:libxcb-glx.so\nleak:libGLX_mesa.so\n"
                    "leak:swrast_dri.so\nleak:libLLVM\nleak:libX11.so\n");
    test::ScopedEnv lsan("LSAN_OPTIONS", "suppressions=" + (dir / "lsan.supp").string());
    const fs::path stats = dir / "stats.txt";
    const fs::path script = dir / "drive.sh";
    test::WriteFile(script, R"(#!/bin/sh
unset SDL_VIDEODRIVER
# The GL stack of Xvfb is emulated on the processor; the software renderer
# draws the same picture without it.
export SDL_RENDER_DRIVER=software
SDL_AUDIODRIVER=dummy "$1" --stats="$2" "$3" "$4" &
pid=$!
xdotool search --sync --onlyvisible --pid $pid >/dev/null
sleep 1
win=$(xdotool search --onlyvisible --pid $pid | head -n 1)
xdotool windowfocus --sync "$win"
xdotool key --window "$win" space
sleep 1.5
xdotool key --window "$win" space
sleep 0.6
xdotool mousemove --window "$win" 60 60 click 1
sleep 1.5
xdotool mousemove --window "$win" 61 61 click 1
sleep 2.5
xdotool key --window "$win" alt+F4
wait $pid
)");
    const std::string command = "timeout 60 xvfb-run -a -s '-screen 0 1024x768x24' sh '" +
                                script.string() + "' '" + kPlayer + "' '" + stats.string() + "' '" +
                                (dir / "input.mvo").string() + "' '" + (dir / "clip.avi").string() +
                                "' >'" + (dir / "log.txt").string() + "' 2>&1";
    ASSERT_EQ(test::Run(command), 0) << test::ReadFile(dir / "log.txt");
    const std::string text = test::ReadFile(stats);
    ASSERT_NE(text.find("summary"), std::string::npos) << text;
    EXPECT_GE(SummaryValue(text, "frames"), 95);
    const double wall = SummaryValue(text, "wall_s");
    EXPECT_GT(wall, 6.3) << "the pauses did not happen";
    EXPECT_LT(wall, 8.5);
}

}  // namespace
}  // namespace morvent
