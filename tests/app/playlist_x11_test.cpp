// The playlist panel of the built-in skin on a real X server (Xvfb) with a
// window manager (openbox), driven by xdotool: the list button opens the
// list below the control panel, a double click on a row plays that entry,
// and the wheel scrolls a long list so that the row under the pointer is a
// later entry. The window's title names the file that plays.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "common/require.h"
#include "common/test_env.h"

namespace morvent {
namespace {

namespace fs = std::filesystem;

const std::string kPlayer = std::string(MORVENT_BINARY_DIR) + "/morvent";

class PlaylistX11 : public ::testing::Test {
protected:
    void SetUp() override {
        MORVENT_REQUIRE(test::HaveTool("xvfb-run"), "xvfb-run");
        MORVENT_REQUIRE(test::HaveTool("xdotool"), "xdotool");
        MORVENT_REQUIRE(test::HaveTool("openbox"), "openbox");
        MORVENT_REQUIRE(test::HaveTool("ffmpeg"), "ffmpeg");
        ASSERT_TRUE(fs::exists(kPlayer)) << kPlayer;
        m_dir = test::MakeTempDir("playlist-x11");
        test::WriteFile(m_dir / "opts.mvo",
                        "<Settings Version=\"1600\" ShowCounter=\"20\" AutoSetSize=\"false\"/>");
        test::WriteFile(
            m_dir / "lsan.supp",
            "leak:libdbus-1.so\nleak:libxcb-glx.so\nleak:libGLX_mesa.so\n"
            "leak:swrast_dri.so\nleak:libLLVM\nleak:libX11.so\nleak:libfontconfig.so\n");
    }
    void TearDown() override {
        if (!m_dir.empty())
            fs::remove_all(m_dir);
    }

    fs::path m_dir;
};

TEST_F(PlaylistX11, DoubleClickPlaysTheRowAndTheWheelScrolls) {
    // Two short clips, and more entries after them so that the list scrolls.
    for (const char* name : {"first", "second"}) {
        ASSERT_EQ(test::Run("ffmpeg -v error -y -f lavfi -i testsrc2=size=160x120:rate=25:"
                            "duration=20 -c:v mpeg4 -q:v 8 -an '" +
                            (m_dir / (std::string(name) + ".avi")).string() + "'"),
                  0);
    }
    // Temporary folders have no blanks: the names need no quoting.
    std::string files = (m_dir / "first.avi").string() + " " + (m_dir / "second.avi").string();
    for (int i = 3; i <= 24; ++i) {
        const fs::path copy = m_dir / ("n" + std::to_string(i) + ".avi");
        fs::copy_file(m_dir / "second.avi", copy);
        files += " " + copy.string();
    }
    const std::string body = R"sh(#!/bin/sh
unset SDL_VIDEODRIVER
export SDL_RENDER_DRIVER=software SDL_AUDIODRIVER=dummy
openbox >/dev/null 2>&1 &
sleep 1
"$PLAYER" "$DIR/opts.mvo" $FILES >"$DIR/player.log" 2>&1 &
pid=$!
xdotool search --sync --onlyvisible --pid $pid >/dev/null
sleep 1.5
win=$(xdotool search --onlyvisible --pid $pid | head -n 1)
eval "$(xdotool getwindowgeometry --shell "$win")"
echo "NAME1=$(xdotool getwindowname $win | tr ' ' '_')"
# The list button at the control panel's left end; the window grows down.
xdotool windowmove --sync $win 100 0; sleep 0.5
eval "$(xdotool getwindowgeometry --shell "$win")"
h0=$HEIGHT
xdotool mousemove --sync $((X + 27)) $((Y + HEIGHT - 42 + 24)) click 1; sleep 1.5
eval "$(xdotool getwindowgeometry --shell "$win")"
echo GROWN=$((HEIGHT - h0))
# Rows of 52 pixels from 46 below the video area, which ends 262 above
# the window's bottom.
top=$((Y + HEIGHT - 262 + 46)); x=$((X + 150))
xdotool mousemove --sync $x $((top + 52 + 26)) click --repeat 2 --delay 60 1; sleep 4
echo "NAME2=$(xdotool getwindowname $win | tr ' ' '_')"
# One notch down moves three rows: the first row shown is the fourth entry.
# (Opening the file sized the window to it: measure again.)
eval "$(xdotool getwindowgeometry --shell "$win")"
top=$((Y + HEIGHT - 262 + 46))
xdotool mousemove --sync $x $((top + 26)) click 5; sleep 0.8
xdotool click --repeat 2 --delay 60 1; sleep 4
echo "NAME3=$(xdotool getwindowname $win | tr ' ' '_')"
kill $pid
wait $pid
)sh";
    const fs::path script = m_dir / "drive.sh";
    test::WriteFile(script, body);
    test::TempHome home;
    test::ScopedEnv lsan("LSAN_OPTIONS", "suppressions=" + (m_dir / "lsan.supp").string());
    test::Run("PLAYER='" + kPlayer + "' DIR='" + m_dir.string() + "' FILES=\"" + files +
              "\" timeout 120 xvfb-run -a -s '-screen 0 1024x768x24 -wr' sh '" + script.string() +
              "' >'" + (m_dir / "out.txt").string() + "' 2>'" + (m_dir / "err.txt").string() + "'");
    const std::string log = test::ReadFile(m_dir / "out.txt") + test::ReadFile(m_dir / "err.txt") +
                            test::ReadFile(m_dir / "player.log");
    std::map<std::string, std::string> v;
    std::istringstream in(test::ReadFile(m_dir / "out.txt"));
    std::string word;
    while (in >> word)
        if (const std::size_t eq = word.find('='); eq != std::string::npos)
            v[word.substr(0, eq)] = word.substr(eq + 1);
    EXPECT_NE(v["NAME1"].find("first.avi"), std::string::npos) << log;
    EXPECT_EQ(v["GROWN"], "220") << log;
    EXPECT_NE(v["NAME2"].find("second.avi"), std::string::npos) << log;
    EXPECT_NE(v["NAME3"].find("/n4.avi"), std::string::npos) << log;
}

}  // namespace
}  // namespace morvent
