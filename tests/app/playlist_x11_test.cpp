// The playlist panel of the built-in skin on a real X server (Xvfb) with a
// window manager (openbox), driven by xdotool: the list button opens the
// list below the control panel, a double click on a row plays that entry,
// and the wheel scrolls a long list so that the row under the pointer is a
// later entry. The window's title names the file that plays.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/player_x11.h"

namespace morvent {
namespace {

namespace fs = std::filesystem;

class PlaylistX11 : public test::PlayerX11Test {
protected:
    void SetUp() override { Prepare("playlist-x11"); }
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
    const Values v = Drive(R"sh(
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
)sh",
                           files, 120);
    EXPECT_NE(Get(v, "NAME1").find("first.avi"), std::string::npos) << m_log;
    EXPECT_EQ(Get(v, "GROWN"), "220") << m_log;
    EXPECT_NE(Get(v, "NAME2").find("second.avi"), std::string::npos) << m_log;
    EXPECT_NE(Get(v, "NAME3").find("/n4.avi"), std::string::npos) << m_log;
}

}  // namespace
}  // namespace morvent
