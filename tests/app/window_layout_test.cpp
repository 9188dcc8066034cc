#include "app/window_layout.h"

#include <gtest/gtest.h>

#include <string>

#include "app/skin_window.h"
#include "platform/ui/window_system.h"
#include "skin/language_table.h"

namespace morvent {
namespace {

TEST(WindowLayout, SnapPointPullsNearbyPointsOntoTheWorkArea) {
    const ui::Rect work{0, 0, 1000, 700};
    struct Case {
        int x, y, ex, ey;
        bool moved;
    } cases[] = {
        {11, 300, 0, 300, true},        // within 12 of the left edge
        {12, 300, 12, 300, false},      // just outside
        {995, 690, 1000, 700, true},    // the bottom-right corner
        {500, 689, 500, 700, true},     // 11 above the bottom
        {500, 300, 500, 300, false},    // the middle
        {1005, 900, 1005, 900, false},  // outside the spans: nothing snaps
    };
    for (const Case& c : cases) {
        int x = c.x, y = c.y;
        EXPECT_EQ(SnapPoint(&x, &y, work, 12), c.moved) << c.x << "," << c.y;
        EXPECT_EQ(x, c.ex);
        EXPECT_EQ(y, c.ey);
    }
    EXPECT_TRUE(DockedRight({600, 300, 1000, 700}, work, 12));
    EXPECT_TRUE(DockedBottom({600, 300, 1000, 700}, work, 12));
    EXPECT_FALSE(DockedRight({0, 300, 1000, 700}, work, 12));  // both sides: not docked
    EXPECT_FALSE(DockedBottom({600, 100, 1000, 500}, work, 12));
    EXPECT_EQ(SnapRect({5, 100, 405, 400}, work, 12), (ui::Rect{0, 100, 400, 400}));
}

TEST(WindowLayout, ZoomAndPanoramaPlaceThePicture) {
    const ui::Rect area{10, 20, 810, 470};  // 800 x 450 (16:9)
    struct Case {
        int zoom;
        bool panorama;
        display::Rect expected;
    } cases[] = {
        {0, false, {110, 20, 600, 450}},          // 4:3 fitted, centred
        {10, false, {20, -47, 780, 585}},         // 130 percent, reaching past the area
        {1000, false, {-790, -655, 2400, 1800}},  // capped at 400 percent
        {0, true, {8, -56, 804, 603}},            // fills the width: 134 percent
    };
    for (const Case& c : cases)
        EXPECT_EQ(ZoomedPicture(area, 640, 480, c.zoom, c.panorama), c.expected) << c.zoom;
}

// The real window code over a window system without a desktop.
class LayoutWindow : public ::testing::Test {
protected:
    void SetUp() override {
        LoadLanguages(0);
        ASSERT_TRUE(ui::Initialize(ui::MakeNullBackend(1920, 1080)));
        ASSERT_TRUE(ui::RegisterClass({"LayoutTest", ui::DefWindowProc}));
        m_window = ui::CreateWindow("LayoutTest", "t", ui::kWsPopup, 0, {100, 100, 500, 400}, 0);
        ASSERT_NE(m_window, 0u);
    }
    void TearDown() override { ui::Shutdown(); }
    ui::WindowId m_window = 0;
};

TEST_F(LayoutWindow, FullScreenComesBackToTheSameRectangle) {
    WindowLayout layout;
    const ui::Rect before{123, 77, 640, 519};
    ui::MoveWindow(m_window, before, false);
    ASSERT_TRUE(layout.Apply(m_window, true, false, {}));
    EXPECT_TRUE(ui::IsFullScreen(m_window));
    // The desktop gives the window the whole screen meanwhile.
    ui::NativeMoved(m_window, ui::ScreenRect());
    layout.Apply(m_window, true, false, {});  // applied again: the saved rectangle stays
    ASSERT_TRUE(layout.Apply(m_window, false, false, {}));
    EXPECT_FALSE(ui::IsFullScreen(m_window));
    EXPECT_EQ(ui::WindowRect(m_window), before);
    // A display mode the desktop refuses: reported, and full screen all the same.
    EXPECT_FALSE(layout.Apply(m_window, true, false, {800, 600, 32, 60}));
    EXPECT_TRUE(ui::IsFullScreen(m_window));
}

TEST_F(LayoutWindow, DockedCornerStaysAcrossHalfAndDoubleSize) {
    std::string errors;
    auto skinned = SkinWindow::MakeBase(m_window, &errors);
    ASSERT_NE(skinned, nullptr) << errors;
    const ui::Rect work = ui::WorkArea();
    // A 352 x 288 picture shown 384 x 288: double size is 768 x 576.
    ui::MoveWindow(m_window, {200, 200, 600, 600}, false);
    skinned->SizeToVideo(384, 288, 512);
    EXPECT_EQ(skinned->InnerOnScreen(), (ui::Rect{210, 228, 210 + 768, 228 + 576}));
    // Put against the bottom-right corner of the work area.
    ui::Rect r = ui::WindowRect(m_window);
    ui::MoveWindow(m_window,
                   {work.right - r.width(), work.bottom - r.height(), work.right, work.bottom},
                   false);
    for (int scale : {128, 512, 128, 256}) {
        skinned->SizeToVideo(384, 288, scale);
        r = ui::WindowRect(m_window);
        EXPECT_EQ(r.right, work.right) << scale;
        EXPECT_EQ(r.bottom, work.bottom) << scale;
    }
    // Half size asks for 192 x 144, less than the skin's minimum: the
    // window stops at the minimum, still in the corner.
    skinned->SizeToVideo(384, 288, 128);
    const ui::Rect inner = skinned->InnerOnScreen();
    EXPECT_EQ(inner.width(), skinned->runtime().Video().minWidth);
    EXPECT_EQ(inner.height(), std::max(144, skinned->runtime().Video().minHeight));
}

}  // namespace
}  // namespace morvent
