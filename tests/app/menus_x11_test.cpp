// The player's own menus and tooltips on a real X server (Xvfb, white root)
// with a window manager (openbox), driven by xdotool: a menu button drops
// its menu below it, keys walk it and run the chosen command, Esc closes
// it, a right click in the picture opens the context menu, choosing German
// changes the texts, and a tooltip comes and goes over a button. A shell
// script drives the player and prints what it saw as NAME=VALUE lines.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/player_x11.h"

namespace morvent {
namespace {

namespace fs = std::filesystem;

// The built-in skin: inner area at (10, 28); the File button's left edge at
// x 4, its bottom at y 23; the View button 80 pixels further right.
constexpr const char* kButtons = R"sh(
fx=$((X + 15)); fy=$((Y + 13)); vx=$((X + 95))
)sh";

class MenusX11 : public test::PlayerX11Test {
protected:
    void SetUp() override {
        Prepare("menus-x11", "Left=\"100\" Top=\"100\" Right=\"500\" Bottom=\"400\"");
        MORVENT_REQUIRE(test::HaveTool("xprop"), "xprop (x11-utils)");
    }
    Values Drive(const std::string& body) { return PlayerX11Test::Drive(kButtons + body); }

    // A pixel of the menu's background: the base skin's MENU "back"
    // gradient runs from #2b3442 to #232a35.
    static bool MenuBack(const std::string& rgb) {
        if (rgb.size() != 6)
            return false;
        const long v = std::strtol(rgb.c_str(), nullptr, 16);
        const int r = (v >> 16) & 0xFF, g = (v >> 8) & 0xFF, b = v & 0xFF;
        return r >= 0x23 && r <= 0x2b && g >= 0x2a && g <= 0x34 && b >= 0x35 && b <= 0x42;
    }
};

TEST_F(MenusX11, ButtonOpensMenuBelowItAndEscCloses) {
    const auto v = Drive(R"sh(
# The check column of the first item, just below the File button.
px=$((X + 14)); py=$((Y + 23 + 12))
echo BEFORE=$(pixel $px $py)
xdotool mousemove --sync $fx $fy click 1; sleep 0.7
echo OPEN=$(pixel $px $py)
xdotool key Escape; sleep 0.5
echo CLOSED=$(pixel $px $py)
)sh");
    EXPECT_FALSE(MenuBack(Get(v, "BEFORE"))) << m_log;
    EXPECT_TRUE(MenuBack(Get(v, "OPEN"))) << Get(v, "OPEN") << "\n" << m_log;
    EXPECT_EQ(Get(v, "CLOSED"), Get(v, "BEFORE")) << m_log;
    EXPECT_NE(m_log.find("trace menu shown"), std::string::npos) << m_log;
}

TEST_F(MenusX11, KeysChooseAnItemAndItsCommandRuns) {
    // View: "Full Screen" is disabled without a file, so Down, Down lands
    // on "Always on Top", which Enter switches on.
    const auto v = Drive(R"sh(
echo ABOVE0=$(xprop -id $win _NET_WM_STATE | grep -c ABOVE)
xdotool mousemove --sync $vx $fy click 1; sleep 0.6
xdotool key Down; sleep 0.2; xdotool key Down; sleep 0.2; xdotool key Return; sleep 0.8
echo ABOVE1=$(xprop -id $win _NET_WM_STATE | grep -c ABOVE)
echo GONE=$(pixel $((X + 88)) $((Y + 23 + 12)))
)sh");
    EXPECT_EQ(Get(v, "ABOVE0"), "0") << m_log;
    EXPECT_EQ(Get(v, "ABOVE1"), "1") << m_log;
    EXPECT_FALSE(MenuBack(Get(v, "GONE"))) << "the menu stayed open\n" << m_log;
}

TEST_F(MenusX11, RightClickInThePictureOpensTheContextMenu) {
    const auto v = Drive(R"sh(
cx=$((X + 150)); cy=$((Y + 80))
echo BEFORE=$(pixel $((cx + 6)) $((cy + 10)))
xdotool mousemove --sync $cx $cy click 3; sleep 0.7
echo OPEN=$(pixel $((cx + 6)) $((cy + 10)))
# A click elsewhere in the picture closes it again.
xdotool mousemove --sync $((X + 30)) $((Y + 200)) click 1; sleep 0.6
echo CLOSED=$(pixel $((cx + 6)) $((cy + 10)))
)sh");
    EXPECT_EQ(Get(v, "BEFORE"), "000000") << m_log;
    EXPECT_TRUE(MenuBack(Get(v, "OPEN"))) << Get(v, "OPEN") << "\n" << m_log;
    EXPECT_EQ(Get(v, "CLOSED"), "000000") << m_log;
}

TEST_F(MenusX11, ChoosingGermanChangesTheMenuTexts) {
    // View ends with "Language" and "ToolTips": Up, Up reaches the
    // language list, Right opens it on "English", three Downs reach
    // "Deutsch".
    const auto v = Drive(R"sh(
xdotool mousemove --sync $vx $fy click 1; sleep 0.6
echo ENGLISH=$(pixels $((X + 30)) $((Y + 26)) 150 60)
xdotool key Up Up Right; sleep 0.5
xdotool key Down Down Down Return; sleep 0.8
xdotool mousemove --sync $vx $fy click 1; sleep 0.6
echo GERMAN=$(pixels $((X + 30)) $((Y + 26)) 150 60)
xdotool key Escape; sleep 0.3
)sh");
    ASSERT_NE(Get(v, "ENGLISH"), "missing") << m_log;
    ASSERT_NE(Get(v, "GERMAN"), "missing") << m_log;
    EXPECT_NE(Get(v, "ENGLISH"), Get(v, "GERMAN")) << m_log;
}

TEST_F(MenusX11, TooltipComesOverAButtonAndGoesWhenThePointerLeaves) {
    const auto v = Drive(R"sh(
# The stop button of the panel: BC(-64, 11) to BC(-38, 37).
bx=$((X + WIDTH / 2 - 51)); by=$((Y + HEIGHT - 42 + 24)); below=$((Y + HEIGHT - 42 + 37 + 6))
xdotool mousemove --sync $((bx - 2)) $by; sleep 0.1; xdotool mousemove --sync $bx $by; sleep 1.1
echo SHOWN=$(pixel $((bx + 3)) $((below + 8)))
xdotool mousemove --sync $((X + 200)) $((Y + 100)); sleep 0.8
echo GONE=$(pixel $((bx + 3)) $((below + 8)))
)sh");
    ASSERT_NE(Get(v, "SHOWN"), "missing") << m_log;
    EXPECT_NE(Get(v, "SHOWN"), "ffffff") << "no tooltip\n" << m_log;
    EXPECT_EQ(Get(v, "GONE"), "ffffff") << m_log;
}

}  // namespace
}  // namespace morvent
