// The skinned window on a real X server (Xvfb, white root) with a window
// manager (openbox), driven by xdotool as a user would: its outline is the
// skin's shape, the title moves it, the corner sizes it within the video
// limits, the play button plays and changes its look, and hiding the panel
// shrinks the window. A shell script does the driving and prints what it
// measured as NAME=VALUE lines.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/player_x11.h"

namespace morvent {
namespace {

namespace fs = std::filesystem;

class SkinX11 : public test::PlayerX11Test {
protected:
    void SetUp() override {
        Prepare("skin-x11");
        MORVENT_REQUIRE(test::HaveTool("xwininfo"), "xwininfo (x11-utils)");
    }
};

TEST_F(SkinX11, WindowHasTheSkinsRoundedShape) {
    const auto v = Drive(R"sh(
xwininfo -id "$win" -shape | grep -q 'Window shape extents' && echo SHAPED=1
# The corner pixel shows the white root through the rounded corner; a
# pixel inside the title is the skin's.
echo CORNER=$(pixel $X $Y) INSIDE=$(pixel $((X + 200)) $((Y + 3)))
)sh");
    EXPECT_EQ(Int(v, "SHAPED"), 1) << m_log;
    EXPECT_EQ(v.count("CORNER") ? v.at("CORNER") : "", "ffffff") << m_log;
    ASSERT_TRUE(v.count("INSIDE")) << m_log;
    EXPECT_NE(v.at("INSIDE"), "ffffff") << m_log;
}

TEST_F(SkinX11, TitleMovesAndCornerSizesTheWindow) {
    const auto v = Drive(R"sh(
echo X0=$X Y0=$Y W0=$WIDTH H0=$HEIGHT
# Drag the title (beside the program's name) by (+150, +90).
xdotool mousemove --sync $((X + 320)) $((Y + 12)) mousedown 1
sleep 0.3; xdotool mousemove --sync $((X + 370)) $((Y + 42)); sleep 0.2
xdotool mousemove --sync $((X + 470)) $((Y + 102)); sleep 0.3; xdotool mouseup 1; sleep 0.8
eval "$(xdotool getwindowgeometry --shell "$win")"
echo X1=$X Y1=$Y
# Drag the bottom-right corner (inside its rounding) by (+100, +80), then
# far up and left.
xdotool mousemove --sync $((X + WIDTH - 5)) $((Y + HEIGHT - 5)) mousedown 1
sleep 0.3; xdotool mousemove --sync $((X + WIDTH + 35)) $((Y + HEIGHT + 25)); sleep 0.2
xdotool mousemove --sync $((X + WIDTH + 95)) $((Y + HEIGHT + 75)); sleep 0.3; xdotool mouseup 1; sleep 0.8
eval "$(xdotool getwindowgeometry --shell "$win")"
echo W1=$WIDTH H1=$HEIGHT
xdotool mousemove --sync $((X + WIDTH - 5)) $((Y + HEIGHT - 5)) mousedown 1
sleep 0.3; xdotool mousemove --sync $((X + 100)) $((Y + 60)); sleep 0.2
xdotool mousemove --sync $((X + 10)) $((Y + 10)); sleep 0.3; xdotool mouseup 1; sleep 0.8
eval "$(xdotool getwindowgeometry --shell "$win")"
echo W2=$WIDTH H2=$HEIGHT
)sh");
    ASSERT_NE(Int(v, "X1"), -99999) << m_log;
    EXPECT_EQ(Int(v, "X1") - Int(v, "X0"), 150) << m_log;
    EXPECT_EQ(Int(v, "Y1") - Int(v, "Y0"), 90) << m_log;
    EXPECT_EQ(Int(v, "W1") - Int(v, "W0"), 100) << m_log;
    EXPECT_EQ(Int(v, "H1") - Int(v, "H0"), 80) << m_log;
    // The smallest window: the built-in skin's video minimum (380 x 140)
    // with its frame (20 across, 28 + 42 down).
    EXPECT_EQ(Int(v, "W2"), 400) << m_log;
    EXPECT_EQ(Int(v, "H2"), 210) << m_log;
}

TEST_F(SkinX11, PlayButtonPlaysAndPanelHides) {
    const fs::path clip = m_dir / "clip.avi";
    ASSERT_EQ(test::Run("ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=25:duration=30 "
                        "-c:v mpeg4 -q:v 6 -an '" +
                        clip.string() + "'"),
              0);
    const auto v = Drive(R"sh(
# The window plays the file named on the command line; stop it first.
bx=$((X + WIDTH / 2)); by=$((Y + HEIGHT - 42 + 24))
sx=$((bx - 51)); vx=$((X + WIDTH / 2)); vy=$((Y + 28 + 60))
xdotool mousemove --sync $sx $by click 1; sleep 1; xdotool mousemove --sync $((X + 5)) $((Y + 40)); sleep 0.5
echo STOPPED=$(pixels $((bx - 15)) $((by - 15)) 30 30) VSTOP=$(pixel $vx $vy)
xdotool mousemove --sync $bx $by click 1; sleep 1.5; xdotool mousemove --sync $((X + 5)) $((Y + 40)); sleep 0.5
echo PLAYING=$(pixels $((bx - 15)) $((by - 15)) 30 30) VPLAY=$(pixel $vx $vy)
echo H0=$HEIGHT
# The panel's hide button, at its right end.
xdotool mousemove --sync $((X + WIDTH - 26)) $by click 1; sleep 1
eval "$(xdotool getwindowgeometry --shell "$win")"
echo H1=$HEIGHT
)sh",
                         clip.string());
    ASSERT_TRUE(v.count("STOPPED") && v.count("PLAYING")) << m_log;
    EXPECT_NE(v.at("STOPPED"), v.at("PLAYING")) << "the button kept its look\n" << m_log;
    EXPECT_EQ(v.count("VSTOP") ? v.at("VSTOP") : "", "000000") << m_log;
    ASSERT_TRUE(v.count("VPLAY")) << m_log;
    EXPECT_NE(v.at("VPLAY"), "000000") << "no picture after play\n" << m_log;
    EXPECT_EQ(Int(v, "H0") - Int(v, "H1"), 32) << m_log;
}

}  // namespace
}  // namespace morvent
