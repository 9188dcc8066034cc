// On-screen elements: the fade formulas, the message element's life, the
// overlay bitmap's outline, shadow and blend, and the bars with their click.
#include <gtest/gtest.h>

#include <vector>

#include "core/live_options.h"
#include "video/osd.h"
#include "video/overlay_bitmap.h"

namespace morvent {
namespace {

constexpr std::int64_t kSecond = 1'000'000'000;  // element clocks count nanoseconds

struct Frame {
    FrameLayout layout;
    std::vector<std::uint8_t> bytes;
    Frame(int w, int h) {
        layout = MakeFrameLayout(w, h).value();
        bytes.assign(layout.frameBytes, 128);
        std::fill(bytes.begin(), bytes.begin() + layout.vOffset, std::uint8_t{0});
    }
    std::uint8_t Y(int x, int y) const {
        return bytes[static_cast<std::size_t>(y) * layout.yPitch + x];
    }
    // Rows holding any luma above black.
    std::pair<int, int> LitRows() const {
        int first = -1, last = -1;
        for (int y = 0; y < static_cast<int>(layout.height); ++y) {
            for (int x = 0; x < static_cast<int>(layout.width); ++x) {
                if (Y(x, y) > 40) {
                    if (first < 0)
                        first = y;
                    last = y;
                    break;
                }
            }
        }
        return {first, last};
    }
};

TEST(OsdFade, LevelAndOpacityFollowTheClock) {
    struct Case {
        int t, hold, level, opacity;
    };
    // Messages hold 500 ticks: fade-in over 41 ticks, fade-out from 500 to 750.
    const Case cases[] = {
        {0, 500, 0, 0},      {20, 500, 20, 124},  {40, 500, 40, 248},  {41, 500, 41, 255},
        {300, 500, 41, 255}, {500, 500, 41, 255}, {501, 500, 41, 253}, {506, 500, 40, 248},
        {625, 500, 21, 127}, {750, 500, 0, 0},    {900, 500, 0, 0},    {10, 600, 10, 102},
        {25, 600, 25, 255},  {675, 600, 13, 127}, {-5, 500, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(OsdFadeLevel(c.t, c.hold), c.level) << "t=" << c.t << " h=" << c.hold;
        EXPECT_EQ(OsdOpacity(c.t, c.hold), c.opacity) << "t=" << c.t << " h=" << c.hold;
    }
}

TEST(OsdMessages, LifeOfAMessage) {
    Live().Messages = true;
    Frame frame(320, 240);
    OsdMessages m;
    const std::int64_t t0 = 100 * kSecond;
    m.ShowMessageAt("Volume|50", 0xFFFFFF, 1, 0, t0);
    EXPECT_EQ(OsdMessages::CountLines("Volume|50"), 2);
    m.DrawAt(frame.bytes.data(), frame.layout, t0 + kSecond / 2);
    // Two lines of 16 pixels, bottom-placed 4 pixels above the edge.
    const OverlayRect r = m.Placement();
    EXPECT_EQ(r.height(), 32);
    EXPECT_EQ(r.bottom, 240 - 4);
    const auto [first, last] = frame.LitRows();
    EXPECT_GE(first, r.top);
    EXPECT_LE(last, r.bottom);
    EXPECT_GT(first, 0);

    // A message replacing a fully visible one starts at full opacity.
    m.ShowMessageAt("Paused", 0x8080FF, 1, 0, t0 + kSecond);
    EXPECT_EQ(m.ElapsedAt(t0 + kSecond), 41);
    // Gone 2.5 s after it appeared (750 ticks at 300 a second, plus the 41 it carried).
    m.DrawAt(frame.bytes.data(), frame.layout, t0 + kSecond + 2 * kSecond + kSecond / 2);
    EXPECT_FALSE(m.IsVisible());
}

TEST(OsdMessages, SwitchedOffShowsNothing) {
    Frame frame(160, 120);
    OsdMessages m;
    m.SetSwitches(false, false);
    m.ShowMessageAt("hidden", 0xFFFFFF, 0, 0, kSecond);
    m.DrawAt(frame.bytes.data(), frame.layout, 2 * kSecond);
    EXPECT_FALSE(m.IsVisible());
    EXPECT_EQ(frame.LitRows().first, -1);
}

TEST(OsdMessages, PlacementFollowsTheArguments) {
    struct Case {
        int vertical, horizontal;
        bool top, middle, left, right;
    };
    const Case cases[] = {{-1, -1, true, false, true, false},
                          {0, 0, false, true, false, false},
                          {1, 1, false, false, false, true}};
    for (const Case& c : cases) {
        Frame frame(320, 240);
        OsdMessages m;
        m.SetSwitches(true, false);
        m.ShowMessageAt("Hi", 0xFFFFFF, c.vertical, c.horizontal, 0);
        m.SkipFadeInAt(0);
        m.DrawAt(frame.bytes.data(), frame.layout, kSecond / 2);
        int minX = 320, maxX = -1;
        for (int y = 0; y < 240; ++y) {
            for (int x = 0; x < 320; ++x) {
                if (frame.Y(x, y) > 40)
                    minX = std::min(minX, x), maxX = std::max(maxX, x);
            }
        }
        const auto [first, last] = frame.LitRows();
        ASSERT_GE(first, 0);
        if (c.top) {
            EXPECT_LT(last, 16);
        } else if (c.middle) {
            EXPECT_TRUE(first >= 104 && last < 136) << first << " " << last;
        } else {
            EXPECT_GE(first, 240 - 16);
        }
        if (c.left) {
            EXPECT_TRUE(minX >= 30 && minX < 40) << minX;
        } else if (c.right) {
            EXPECT_TRUE(maxX < 320 - 8 + 2 && maxX > 280) << maxX;
        } else {
            EXPECT_NEAR((minX + maxX) / 2, 160, 3);
        }
    }
}

TEST(OverlayBitmap, OutlineShadowAndBlend) {
    OverlayBitmap b;
    ASSERT_TRUE(b.Create(24, 24));
    const std::uint8_t dot[4] = {255, 255, 255, 255};
    b.TakeCoverage(dot, 2, 2, 2, 8, 8, true, 0xFFFFFF);  // a 2x2 source dot reduced to one pixel
    EXPECT_EQ(b.GlyphCoverage(8, 8), 255);
    b.Outline(1, 0x000000);
    // The one-pixel outline: four neighbours, not the diagonals.
    EXPECT_EQ(b.Coverage(7, 8), 255);
    EXPECT_EQ(b.Coverage(8, 9), 255);
    EXPECT_EQ(b.Coverage(9, 9), 0);

    OverlayBitmap w;
    ASSERT_TRUE(w.Create(24, 24));
    w.TakeCoverage(dot, 1, 1, 1, 8, 8, false, 0xFFFFFF);
    w.Outline(2, 0xFF0000);
    w.Shadow(3);
    EXPECT_EQ(w.Coverage(10, 8), 255);  // two pixels out
    EXPECT_EQ(w.Coverage(11, 8), 0);
    EXPECT_EQ(w.Coverage(9, 9), 255);    // the second pass reaches the diagonal
    EXPECT_EQ(w.Coverage(11, 11), 255);  // shadow of the dot, 3 down and right
    EXPECT_EQ(w.Coverage(14, 11), 0);    // beyond the shadow of the outline

    // Blend: full coverage at full opacity gives the colour; none keeps the frame.
    Frame frame(32, 32);
    w.Blend(frame.bytes.data(), frame.layout, 0, 0, 255, {0, 0, 32, 32});
    EXPECT_EQ(frame.Y(8, 8), YuvFromColorRef(0xFFFFFF).y);
    EXPECT_EQ(frame.Y(10, 8), YuvFromColorRef(0xFF0000).y);
    EXPECT_EQ(frame.Y(20, 20), 0);
    Frame half(32, 32);
    w.Blend(half.bytes.data(), half.layout, 0, 0, 128, {0, 0, 32, 32});
    EXPECT_NEAR(half.Y(8, 8), YuvFromColorRef(0xFFFFFF).y / 2, 2);
}

TEST(OverlayBitmap, BlendStaysInsideClipAndFrame) {
    OverlayBitmap b;
    ASSERT_TRUE(b.Create(40, 40));
    std::vector<std::uint8_t> full(40 * 40, 255);
    b.TakeCoverage(full.data(), 40, 40, 40, 0, 0, false, 0xFFFFFF);
    Frame frame(64, 48);
    // Partly outside on every side, and a clip smaller than the frame.
    for (auto [x, y] : {std::pair{-30, -30}, {50, 30}, {-100000, 5}, {1 << 20, 1 << 20}})
        b.Blend(frame.bytes.data(), frame.layout, x, y, 255, {0, 0, 64, 48});
    Frame clipped(64, 48);
    b.Blend(clipped.bytes.data(), clipped.layout, 0, 0, 255, {10, 10, 20, 20});
    EXPECT_EQ(clipped.Y(9, 15), 0);
    EXPECT_GT(clipped.Y(10, 10), 200);
    EXPECT_EQ(clipped.Y(20, 15), 0);
    // Sizes past the limits are refused.
    OverlayBitmap huge;
    EXPECT_FALSE(huge.Create(0, 10));
    EXPECT_FALSE(huge.Create(kMaxOverlaySide + 1, 1));
    EXPECT_FALSE(huge.Create(kMaxOverlaySide, kMaxOverlaySide));
}

class FakeHost final : public OsdHost {
public:
    std::string Text(const char* key) override { return key; }
    std::int64_t Duration() override { return 100 * 10'000'000LL; }
    bool WindowToFrame(int x, int y, int* fx, int* fy) override {
        *fx = x;  // the window shows the frame at its own size
        *fy = y;
        return true;
    }
    void Seek(std::int64_t position) override { seeks.push_back(position); }
    void Redraw() override { ++redraws; }
    std::vector<std::int64_t> seeks;
    int redraws = 0;
};

TEST(OsdLayers, BarsShowTheValueThatMovedAndTheSeekBarSeeks) {
    FakeHost host;
    OsdLayers layers(&host);
    Live().ShowBar = true;
    Live().ShowVolume = true;
    Live().Volume = 60;
    Live().CBrightness = 50;
    layers.UpdateVolumeBar();
    EXPECT_TRUE(layers.VolumeBar().IsVisible());
    Live().CBrightness = 55;
    layers.UpdateVolumeBar();
    EXPECT_TRUE(layers.AdjustmentBar().IsVisible());
    EXPECT_FALSE(layers.VolumeBar().IsVisible());
    Live().CBrightness = 50;
    layers.HideAll();
    // A request made before the new value is published waits for it.
    Frame small(64, 48);
    layers.UpdateVolumeBar();
    EXPECT_FALSE(layers.VolumeBar().IsVisible());
    EXPECT_TRUE(layers.AnyLayerActive());
    Live().CContrast = 40;
    layers.Process(small.bytes.data(), small.layout, {});
    EXPECT_TRUE(layers.AdjustmentBar().IsVisible());
    // Drawn near the top, once past its fade-in.
    layers.AdjustmentBar().SkipFadeInAt(OsdElement::Now());
    Frame big(640, 360);
    layers.Process(big.bytes.data(), big.layout, {});
    const auto [barTop, barBottom] = big.LitRows();
    EXPECT_GE(barTop, 32);
    EXPECT_LT(barBottom, 360 / 3);
    // One that finds nothing changed shows the volume after a few frames.
    layers.HideAll();
    layers.UpdateVolumeBar();
    for (int i = 0; i < 3; ++i) layers.Process(small.bytes.data(), small.layout, {});
    EXPECT_TRUE(layers.VolumeBar().IsVisible());
    Live().CContrast = 50;

    layers.UpdatePositionLayer(25 * 10'000'000LL);
    layers.PositionBar().SkipFadeInAt(OsdElement::Now());
    Frame frame(640, 360);
    layers.Process(frame.bytes.data(), frame.layout, {});
    const OverlayRect track = layers.PositionBar().Track();
    ASSERT_FALSE(track.empty());
    EXPECT_GT(frame.LitRows().second, track.top - 2);
    // A click three quarters along the track seeks to three quarters of the file.
    const int x = track.left + track.width() * 3 / 4;
    EXPECT_TRUE(layers.Click(x, (track.top + track.bottom) / 2));
    ASSERT_EQ(host.seeks.size(), 1u);
    EXPECT_NEAR(static_cast<double>(host.seeks[0]), 75 * 10'000'000.0, 0.5 * 10'000'000);
    // Above the bar the click is not the bar's.
    EXPECT_FALSE(layers.Click(x, track.top - 40));
    EXPECT_EQ(host.seeks.size(), 1u);
    EXPECT_GT(host.redraws, 0);
}

TEST(OsdLayers, SeekingLineFollowsThePositionAndJumpsRaiseTheBar) {
    FakeHost host;  // a 100 s file
    OsdLayers layers(&host);
    Live().ShowBar = true;
    const std::int64_t t = 50 * kSecond;
    layers.UpdatePositionAt(25 * 10'000'000LL, t);
    EXPECT_TRUE(layers.PositionBar().IsVisible());  // the first report shows the time
    layers.PositionBar().Hide();
    layers.UpdatePositionAt(26 * 10'000'000LL, t + kSecond);  // playing on
    EXPECT_FALSE(layers.PositionBar().IsVisible());
    layers.UpdatePositionAt(60 * 10'000'000LL, t + 2 * kSecond);  // a seek
    EXPECT_TRUE(layers.PositionBar().IsVisible());
    layers.PositionBar().Hide();

    // The line: the played part in the fill colour along the bottom rows.
    Frame frame(200, 100);
    layers.Process(frame.bytes.data(), frame.layout, {});
    const int fill = YuvFromColorRef(OsdLook().BarFill()).y * 192 / 255;
    EXPECT_NEAR(frame.Y(50, 98), fill, 2);
    EXPECT_LT(frame.Y(150, 98), fill - 20);
    EXPECT_EQ(frame.Y(50, 90), 0);
    // A click on it seeks to that fraction of the file.
    EXPECT_TRUE(layers.Click(50, 99));
    ASSERT_EQ(host.seeks.size(), 1u);
    EXPECT_EQ(host.seeks[0], 25 * 10'000'000LL);
    EXPECT_FALSE(layers.Click(50, 40));

    layers.HideAll();  // the file closed
    Frame after(200, 100);
    layers.Process(after.bytes.data(), after.layout, {});
    EXPECT_EQ(after.Y(50, 98), 0);
}

TEST(OsdLayers, FormatsTimes) {
    EXPECT_EQ(FormatOsdTime(0), "0:00");
    EXPECT_EQ(FormatOsdTime(65 * 10'000'000LL), "1:05");
    EXPECT_EQ(FormatOsdTime(3725 * 10'000'000LL), "1:02:05");
    EXPECT_EQ(FormatOsdTime(-5), "0:00");
}

}  // namespace
}  // namespace morvent
