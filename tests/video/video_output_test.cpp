// The presenter on an offscreen SDL window with the software renderer, whose
// readback is exact: each mode shows a frame of four flat colour bars, and
// the pixels read back are compared with what the conversions predict.
#include <gtest/gtest.h>

#include <SDL.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "common/require.h"
#include "common/test_env.h"
#include "platform/display/display.h"
#include "store/settings.h"
#include "video/convert.h"
#include "video/video_output.h"

// Under LeakSanitizer: SDL's X11 driver connects to D-Bus, which keeps one
// buffer for the life of the process; Mesa's GL driver (the renderer choice
// tries it under Xvfb) keeps its own until it is unloaded at exit; and
// fontconfig, reading its configuration for the on-screen texts, drops one
// small block. Only one definition may exist in this test binary.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libdbus-1.so\nleak:libGLX_mesa.so\nleak:swrast_dri.so\nleak:libLLVM\n"
           "leak:libX11.so\nleak:libxcb-glx.so\nleak:libfontconfig.so\n";
}

namespace morvent {
namespace {

using display::Display;
using display::PixelFormat;
using display::Rect;

struct Yuv {
    std::uint8_t y, u, v;
};
// Red, green, blue and white, each a 16-pixel bar of the test frame.
constexpr Yuv kBars[4] = {{81, 90, 240}, {145, 54, 34}, {41, 240, 110}, {235, 128, 128}};
constexpr std::uint32_t kW = 64, kH = 32, kBarW = 16;

struct Frame {
    FrameLayout layout;
    std::vector<std::uint8_t> bytes;
};

// A frame of w x h with bars of kBarW pixels cycling through colours.
Frame MakeBars(std::uint32_t w, std::uint32_t h, const Yuv* colours = kBars) {
    Frame f;
    f.layout = MakeFrameLayout(w, h).value();
    f.bytes.assign(f.layout.frameBytes, 0);
    Planes p = PlanesOf(f.bytes.data(), f.layout);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) p.y[y * p.yPitch + x] = colours[(x / kBarW) % 4].y;
    for (std::uint32_t y = 0; y < ChromaHeight(f.layout); ++y) {
        for (std::uint32_t x = 0; x < ChromaWidth(f.layout); ++x) {
            const Yuv& c = colours[(2 * x / kBarW) % 4];
            p.u[y * p.chromaPitch + x] = c.u;
            p.v[y * p.chromaPitch + x] = c.v;
        }
    }
    return f;
}

// The colour our own high-quality conversion gives for a flat YUV colour.
std::uint32_t Reference(const Yuv& c) {
    Frame f;
    f.layout = MakeFrameLayout(2, 2).value();
    f.bytes.assign(f.layout.frameBytes, 0);
    Planes p = PlanesOf(f.bytes.data(), f.layout);
    p.y[0] = p.y[1] = p.y[p.yPitch] = p.y[p.yPitch + 1] = c.y;
    p.u[0] = c.u;
    p.v[0] = c.v;
    std::uint32_t rgb[4];
    EXPECT_TRUE(YV12ToRgb32(f.bytes.data(), f.layout, rgb, true));
    return rgb[0] & 0xFFFFFF;
}

// What SDL draws for a 2x2 patch of one colour stored in a surface format:
// the bytes are written by hand, independently of the presenter.
std::uint32_t Predicted(PixelFormat format, const Yuv& c) {
    std::vector<std::uint8_t> patch;
    int pitch = 0;
    const std::uint32_t rgb = Reference(c);
    const std::uint8_t r = rgb >> 16, g = rgb >> 8, b = rgb;
    switch (format) {
        case PixelFormat::kYV12:
            patch = {c.y, c.y, c.y, c.y, c.v, c.u};
            pitch = 2;
            break;
        case PixelFormat::kYUY2:
            patch = {c.y, c.u, c.y, c.v, c.y, c.u, c.y, c.v};
            pitch = 4;
            break;
        case PixelFormat::kUYVY:
            patch = {c.u, c.y, c.v, c.y, c.u, c.y, c.v, c.y};
            pitch = 4;
            break;
        case PixelFormat::kYVYU:
            patch = {c.y, c.v, c.y, c.u, c.y, c.v, c.y, c.u};
            pitch = 4;
            break;
        case PixelFormat::kRgb565: {
            const std::uint16_t v =
                static_cast<std::uint16_t>((r >> 3) << 11 | (g >> 2) << 5 | b >> 3);
            for (int i = 0; i < 4; ++i) {
                patch.push_back(v & 0xFF);
                patch.push_back(v >> 8);
            }
            pitch = 4;
            break;
        }
        case PixelFormat::kRgb24:
            patch = {b, g, r, b, g, r, b, g, r, b, g, r};
            pitch = 6;
            break;
        case PixelFormat::kRgb32:
            patch = {b, g, r, 0, b, g, r, 0, b, g, r, 0, b, g, r, 0};
            pitch = 8;
            break;
    }
    std::uint32_t out[4] = {};
    EXPECT_EQ(SDL_ConvertPixels(2, 2, display::SdlFormatOf(format), patch.data(), pitch,
                                SDL_PIXELFORMAT_RGB888, out, 8),
              0)
        << SDL_GetError();
    return out[0] & 0xFFFFFF;
}

int Distance(std::uint32_t a, std::uint32_t b) {
    int d = 0;
    for (int s = 0; s < 24; s += 8)
        d = std::max(
            d, std::abs(static_cast<int>((a >> s) & 0xFF) - static_cast<int>((b >> s) & 0xFF)));
    return d;
}

class VideoOutputTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        setenv("SDL_RENDER_DRIVER", "software", 1);
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    }
    static void TearDownTestSuite() { SDL_QuitSubSystem(SDL_INIT_VIDEO); }

    void SetUp() override {
        m_saved = Settings();
        Fresh();
    }
    // A new display without refused formats; the presenter released first,
    // since its surfaces belong to the old renderer.
    void Fresh() {
        m_output.ReleaseVideo();
        m_display.reset();
        auto d = Display::CreateOffscreen(160, 96);
        ASSERT_TRUE(d.ok()) << d.error().what();
        m_display = std::move(d.value());
    }
    void TearDown() override {
        m_output.ReleaseVideo();
        m_display.reset();
        Settings() = m_saved;
    }

    // The picture 1:1 in a clip area at (16, 16).
    bool Setup(std::uint32_t mask, std::uint32_t w = kW, std::uint32_t h = kH) {
        const ClipRect clip{16, 16, 16 + static_cast<int>(w), 16 + static_cast<int>(h)};
        return m_output.SetupVideo(m_display.get(), &clip, nullptr, w, h, mask);
    }
    int Mode() {
        int mode = -1;
        m_output.GetVideoMode(&mode, nullptr);
        return mode;
    }
    std::uint32_t Pixel(int x, int y) {
        std::vector<std::uint32_t> px;
        EXPECT_TRUE(m_display->ReadPixels({x, y, 1, 1}, &px));
        return px.empty() ? 0 : px[0] & 0xFFFFFF;
    }

    test::TempHome m_home;
    PlayerSettings m_saved;
    std::unique_ptr<Display> m_display;
    VideoOutput m_output;
};

struct ModeCase {
    std::uint32_t mask;
    std::vector<PixelFormat> refused;
    int mode;
    PixelFormat format;  // what the surface holds (mode 1: RGB24 bitmap)
    bool protectedSurface;
};

TEST_F(VideoOutputTest, EachModeShowsThePredictedColours) {
    const ModeCase cases[] = {
        {kMaskYV12, {}, kModeYV12, PixelFormat::kYV12, false},
        {kMaskYUY2, {}, kModeYUY2, PixelFormat::kYUY2, false},
        {kMaskUYVY, {}, kModeUYVY, PixelFormat::kUYVY, false},
        {kMaskYVYU, {}, kModeYVYU, PixelFormat::kYVYU, false},
        {kMaskOffline, {}, kModeOffline, PixelFormat::kYUY2, false},
        {kMaskOffline, {}, kModeOffline, PixelFormat::kYUY2, true},
        {kMaskRgb24And32, {}, kModeRgb32, PixelFormat::kRgb32, false},
        {kMaskRgb24And32, {PixelFormat::kRgb32}, kModeRgb24, PixelFormat::kRgb24, false},
        {kMaskRgb16, {}, kModeRgb16, PixelFormat::kRgb565, false},
        {kMaskWindow, {}, kModeWindow, PixelFormat::kRgb24, false},
    };
    const Frame frame = MakeBars(kW, kH);
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "mode " << c.mode << " protected " << c.protectedSurface);
        Settings().OfflineProtectedMode = c.protectedSurface;
        Fresh();
        for (PixelFormat f : c.refused) m_display->RefuseFormat(f);
        ASSERT_TRUE(Setup(c.mask));
        bool doubled = false;
        int mode = 0;
        m_output.GetVideoMode(&mode, &doubled);
        ASSERT_EQ(mode, c.mode);
        EXPECT_EQ(doubled, c.protectedSurface);
        ASSERT_TRUE(m_output.PresentFrame(frame.bytes.data(), frame.layout));
        ASSERT_TRUE(m_output.Present(false));
        for (int bar = 0; bar < 4; ++bar) {
            for (int y : {16, 16 + static_cast<int>(kH) - 1}) {
                const int x = 16 + bar * static_cast<int>(kBarW) + 5;
                const std::uint32_t got = Pixel(x, y);
                EXPECT_EQ(got, Predicted(c.format, kBars[bar])) << "bar " << bar << " y " << y;
                // Whatever SDL's YUV formulas, the colour is the one meant.
                EXPECT_LE(Distance(got, Reference(kBars[bar])), 8) << "bar " << bar;
            }
        }
        // Outside the video area nothing was drawn.
        EXPECT_EQ(Pixel(8, 8), 0u);
        EXPECT_EQ(Pixel(16 + kW, 16), 0u);
        m_output.ReleaseVideo();
    }
}

TEST_F(VideoOutputTest, RefusedFormatsFallThroughTheCandidateOrder) {
    const std::uint32_t all = 0x1FF & ~kMaskFlip;
    struct Case {
        std::vector<PixelFormat> refused;
        std::uint32_t mask;
        int mode;
    } cases[] = {
        {{}, all, kModeYV12},
        {{PixelFormat::kYV12}, all, kModeYUY2},
        {{PixelFormat::kYV12, PixelFormat::kYUY2}, all, kModeUYVY},
        {{PixelFormat::kYV12, PixelFormat::kYUY2, PixelFormat::kUYVY}, all, kModeYVYU},
        // YUY2 refused takes the off-screen YUY2 surface with it.
        {{PixelFormat::kYV12, PixelFormat::kYUY2, PixelFormat::kUYVY, PixelFormat::kYVYU},
         all,
         kModeRgb32},
        {{PixelFormat::kYV12, PixelFormat::kUYVY, PixelFormat::kYVYU, PixelFormat::kRgb32,
          PixelFormat::kRgb24},
         all & ~(kMaskYUY2 | kMaskOffline),
         kModeRgb16},
        {{PixelFormat::kYV12, PixelFormat::kYUY2, PixelFormat::kUYVY, PixelFormat::kYVYU,
          PixelFormat::kRgb32, PixelFormat::kRgb24, PixelFormat::kRgb565},
         all,
         kModeWindow},
        // Only YUY2/UYVY/YVYU allowed, driver with both YUY2 and UYVY: YUY2.
        {{}, kMaskWindow | kMaskYUY2 | kMaskUYVY | kMaskYVYU, kModeYUY2},
        // Nothing allowed but the window path.
        {{}, kMaskWindow, kModeWindow},
    };
    for (const Case& c : cases) {
        Fresh();
        for (PixelFormat f : c.refused) m_display->RefuseFormat(f);
        ASSERT_TRUE(Setup(c.mask));
        EXPECT_EQ(Mode(), c.mode) << "mask " << c.mask;
        m_output.ReleaseVideo();
        EXPECT_EQ(Mode(), kModeDisabled);
    }
    EXPECT_FALSE(m_output.SetupVideo(nullptr, nullptr, nullptr, kW, kH, all));
}

TEST_F(VideoOutputTest, MaskFromSettings) {
    PlayerSettings s;
    EXPECT_EQ(AllowedFormatMask(s), 0x1FFu);
    s.LockOverlay = true;
    EXPECT_EQ(AllowedFormatMask(s), kMaskWindow | kMaskOffline);
    s.YUVOffline = false;
    EXPECT_EQ(AllowedFormatMask(s), kMaskWindow);
    s = PlayerSettings();
    s.AllowYV12Color = s.AllowTrueColor = s.AllowHighColor = s.Flipping = s.YUVOffline = false;
    EXPECT_EQ(AllowedFormatMask(s), kMaskWindow | kMaskYUY2 | kMaskUYVY | kMaskYVYU);

    // "LockOverlay" and "YUVOffline": only mode 9 or the window path.
    s = PlayerSettings();
    s.LockOverlay = true;
    ASSERT_TRUE(Setup(AllowedFormatMask(s)));
    EXPECT_EQ(Mode(), kModeOffline);
    Fresh();
    m_display->RefuseFormat(PixelFormat::kYUY2);
    ASSERT_TRUE(Setup(AllowedFormatMask(s)));
    EXPECT_EQ(Mode(), kModeWindow);
}

TEST_F(VideoOutputTest, DoubleBufferingAndSizes) {
    // The software renderer takes no flip chain unless asked: a second
    // surface would only cost a copy there.
    EXPECT_TRUE(m_display->FlipChainsRefused());
    m_display->RefuseFlipChains(false);
    // 722 x 578 is set up as 720 x 576.
    const ClipRect clip{0, 0, 96, 64};
    ASSERT_TRUE(
        m_output.SetupVideo(m_display.get(), &clip, nullptr, 722, 578, kMaskYV12 | kMaskFlip));
    bool doubled = false;
    int mode = 0;
    m_output.GetVideoMode(&mode, &doubled);
    EXPECT_EQ(mode, kModeYV12);
    EXPECT_TRUE(doubled);
    auto keys = [](const char* key) { return std::string(key); };
    EXPECT_EQ(m_output.OptionsSummary(keys), "720x576 YV12 DoubleBuffering");

    // A refused flip chain retries the same format single-buffered.
    m_display->RefuseFlipChains(true);
    m_output.ReleaseVideo();
    ASSERT_TRUE(m_output.SetupVideo(m_display.get(), &clip, nullptr, 722, 578,
                                    kMaskYV12 | kMaskYUY2 | kMaskFlip));
    m_output.GetVideoMode(&mode, &doubled);
    EXPECT_EQ(mode, kModeYV12);
    EXPECT_FALSE(doubled);
    EXPECT_EQ(m_output.OptionsSummary(keys), "720x576 YV12");

    // The window path reports the video area; nothing set up reports the name only.
    ASSERT_TRUE(m_output.SetupVideo(m_display.get(), &clip, nullptr, 722, 578, kMaskWindow));
    EXPECT_EQ(m_output.OptionsSummary(keys), "96x64 NonOverlayRGB");
    m_output.ReleaseVideo();
    EXPECT_EQ(m_output.OptionsSummary(keys), "Disabled");

    // The double-buffered chain alternates surfaces; both frames show.
    m_display->RefuseFlipChains(false);
    ASSERT_TRUE(Setup(kMaskYUY2 | kMaskFlip));
    const Yuv grey[4] = {{128, 128, 128}, {128, 128, 128}, {128, 128, 128}, {128, 128, 128}};
    const Frame a = MakeBars(kW, kH), b = MakeBars(kW, kH, grey);
    for (const Frame* f : {&a, &b, &a}) {
        ASSERT_TRUE(m_output.PresentFrame(f->bytes.data(), f->layout));
        ASSERT_TRUE(m_output.Present());
        EXPECT_EQ(Pixel(20, 20), Predicted(PixelFormat::kYUY2, f == &a ? kBars[0] : grey[0]));
    }
}

TEST(OverlayRects, CutsTheSourceWithTheDestination) {
    struct Case {
        Rect destination;
        Rect bounds;
        Rect source, shown;
    } cases[] = {
        // Inside: whole picture.
        {{10, 10, 200, 100}, {0, 0, 640, 480}, {0, 0, 100, 50}, {10, 10, 200, 100}},
        // 100 pixels past the right edge at scale 2000: 50 source pixels go.
        {{540, 0, 200, 100}, {0, 0, 640, 480}, {0, 0, 50, 50}, {540, 0, 100, 100}},
        // Past the left and top edges.
        {{-30, -20, 200, 100}, {0, 0, 640, 480}, {15, 10, 85, 40}, {0, 0, 170, 80}},
        // Cut to a clip area inside the window (zoom beyond the video area).
        {{0, 0, 300, 150}, {50, 25, 200, 100}, {16, 8, 68, 34}, {50, 25, 200, 100}},
    };
    for (const Case& c : cases) {
        OverlayRects r;
        ASSERT_TRUE(ComputeOverlayRects(c.destination, 100, 50, c.bounds, &r));
        EXPECT_EQ(r.source, c.source);
        EXPECT_EQ(r.destination, c.shown);
    }
    OverlayRects r;
    EXPECT_FALSE(ComputeOverlayRects({700, 0, 100, 50}, 100, 50, {0, 0, 640, 480}, &r));
    EXPECT_FALSE(ComputeOverlayRects({0, 0, 100, 50}, 0, 50, {0, 0, 640, 480}, &r));
}

TEST_F(VideoOutputTest, OverlayIsScaledAndCutToTheVideoArea) {
    // Twice the picture size, from (0, 0): the clip area at (16, 16) sees
    // source pixels from (8, 8) on, so the first bar ends at x = 32.
    const ClipRect clip{16, 16, 80, 48};
    const Rect destination{0, 0, 128, 64};
    ASSERT_TRUE(m_output.SetupVideo(m_display.get(), &clip, &destination, kW, kH, kMaskYUY2));
    const Frame frame = MakeBars(kW, kH);
    ASSERT_TRUE(m_output.PresentFrame(frame.bytes.data(), frame.layout));
    ASSERT_TRUE(m_output.Present(false));
    EXPECT_EQ(Pixel(17, 17), Predicted(PixelFormat::kYUY2, kBars[0]));
    EXPECT_EQ(Pixel(31, 47), Predicted(PixelFormat::kYUY2, kBars[0]));
    EXPECT_EQ(Pixel(33, 20), Predicted(PixelFormat::kYUY2, kBars[1]));
    EXPECT_EQ(Pixel(79, 20), Predicted(PixelFormat::kYUY2, kBars[2]));
    EXPECT_EQ(Pixel(81, 20), 0u);  // outside the clip area
    EXPECT_EQ(Pixel(20, 49), 0u);
}

TEST_F(VideoOutputTest, WindowPathScalesWithBothScalers) {
    for (int resize : {0, 1}) {
        SCOPED_TRACE(resize);
        Settings().ReSize = resize;
        Fresh();
        // Twice the size: each bar is 32 output pixels wide.
        const ClipRect clip{0, 0, 2 * kW, 2 * kH};
        ASSERT_TRUE(m_output.SetupVideo(m_display.get(), &clip, nullptr, kW, kH, kMaskWindow));
        const Frame frame = MakeBars(kW, kH);
        ASSERT_TRUE(m_output.PresentFrame(frame.bytes.data(), frame.layout));
        ASSERT_TRUE(m_output.Present(false));
        // Nearest copies source pixels; bilinear weights may lose a step
        // even on a flat colour.
        const int tolerance = resize == 0 ? 0 : 3;
        for (int bar = 0; bar < 4; ++bar) {
            EXPECT_LE(Distance(Pixel(bar * 32 + 12, 2), Reference(kBars[bar])), tolerance) << bar;
            EXPECT_LE(Distance(Pixel(bar * 32 + 12, 2 * kH - 1), Reference(kBars[bar])), tolerance)
                << bar;
        }
        // A move repaints the kept picture at the new size without a new frame.
        const ClipRect smaller{0, 0, kW / 2, kH / 2};
        m_display->Clear();
        ASSERT_TRUE(m_output.MoveVideo(&smaller, nullptr));
        ASSERT_TRUE(m_output.Present(false));
        EXPECT_LE(Distance(Pixel(2, 2), Reference(kBars[0])), tolerance);
        EXPECT_LE(Distance(Pixel(kW / 2 - 2, 2), Reference(kBars[3])), tolerance);
        EXPECT_EQ(Pixel(kW / 2 + 1, 2), 0u);
        m_output.ReleaseVideo();
    }
}

TEST_F(VideoOutputTest, WindowPathAtThePicturesOwnSizeCopiesItExactly) {
    // Every pixel differs from its neighbours, so a dropped or doubled row or
    // column anywhere shows; flat bars would hide it.
    Frame frame;
    frame.layout = MakeFrameLayout(kW, kH).value();
    frame.bytes.resize(frame.layout.frameBytes);
    std::uint32_t seed = 12345;
    for (std::uint8_t& b : frame.bytes) {
        seed = seed * 1103515245 + 12345;
        b = static_cast<std::uint8_t>(seed >> 16);
    }
    std::vector<std::uint32_t> converted(kW * kH);
    for (int resize : {0, 1}) {
        SCOPED_TRACE(resize);
        Settings().ReSize = resize;
        Fresh();
        ASSERT_TRUE(Setup(kMaskWindow));
        ASSERT_EQ(Mode(), kModeWindow);
        ASSERT_TRUE(
            YV12ToRgb32(frame.bytes.data(), frame.layout, converted.data(), Settings().NormalMode));
        ASSERT_TRUE(m_output.PresentFrame(frame.bytes.data(), frame.layout));
        ASSERT_TRUE(m_output.Present(false));
        std::vector<std::uint32_t> shown;
        ASSERT_TRUE(
            m_display->ReadPixels({16, 16, static_cast<int>(kW), static_cast<int>(kH)}, &shown));
        ASSERT_EQ(shown.size(), converted.size());
        int wrong = 0;
        for (std::size_t i = 0; i < shown.size(); ++i)
            wrong += (shown[i] & 0xFFFFFF) != (converted[i] & 0xFFFFFF);
        EXPECT_EQ(wrong, 0);
        m_output.ReleaseVideo();
    }
}

TEST_F(VideoOutputTest, FaceDrawnAroundAHoleLeavesTheHoleAlone) {
    // The skinned window's face is drawn around the video area, which the
    // presenter covers: every pixel outside the hole is the face's, every
    // pixel inside keeps what was there.
    constexpr int W = 160, H = 96;
    std::vector<std::uint32_t> face(W * H);
    for (int i = 0; i < W * H; ++i)
        face[i] = 0xFF000000u | static_cast<std::uint32_t>(i * 2654435761u >> 8);
    struct HoleCase {
        display::Rect hole;
    };
    const HoleCase cases[] = {{{20, 10, 100, 60}}, {{0, 0, 50, 96}}, {{150, 90, 40, 40}},
                              {{-5, -5, 10, 10}}, {{0, 0, 0, 0}}};
    for (const HoleCase& c : cases) {
        SCOPED_TRACE(c.hole.x * 1000 + c.hole.y);
        ASSERT_TRUE(m_display->FillRect({0, 0, W, H}, 0x123456));
        ASSERT_TRUE(m_display->DrawPicture32(face.data(), W, H, W, 0, 0, true, &c.hole));
        std::vector<std::uint32_t> shown;
        ASSERT_TRUE(m_display->ReadPixels({0, 0, W, H}, &shown));
        ASSERT_EQ(shown.size(), face.size());
        const display::Rect in = display::Intersect(c.hole, {0, 0, W, H});
        int wrong = 0;
        for (int y = 0; y < H; ++y) {
            for (int x = 0; x < W; ++x) {
                const bool inHole =
                    x >= in.x && x < in.x + in.w && y >= in.y && y < in.y + in.h;
                const std::uint32_t want = inHole ? 0x123456 : face[y * W + x] & 0xFFFFFF;
                wrong += (shown[y * W + x] & 0xFFFFFF) != want;
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

TEST_F(VideoOutputTest, WindowPathNeverReadsPastThePicture) {
    // Destinations smaller than, offset from, or far larger than the video
    // area: the steps would run past the picture's last row and column.
    const ClipRect clip{0, 0, 96, 64};
    const Rect destinations[] = {
        {0, 0, 8, 4}, {40, 30, 10, 10}, {-5000, -5000, 20000, 20000}, {0, 0, 1, 1}};
    const Frame frame = MakeBars(kW, kH);
    for (int resize : {0, 1}) {
        Settings().ReSize = resize;
        for (const Rect& d : destinations) {
            ASSERT_TRUE(m_output.SetupVideo(m_display.get(), &clip, &d, kW, kH, kMaskWindow));
            ASSERT_TRUE(m_output.PresentFrame(frame.bytes.data(), frame.layout));
            EXPECT_TRUE(m_output.Present(false));
        }
    }
    // An empty destination or area cannot be drawn.
    const Rect empty{0, 0, 0, 10};
    ASSERT_TRUE(m_output.SetupVideo(m_display.get(), &clip, &empty, kW, kH, kMaskWindow));
    EXPECT_FALSE(m_output.PresentFrame(frame.bytes.data(), frame.layout));
}

TEST_F(VideoOutputTest, ResizeKeepsSurfacesAndLostSurfacesFail) {
    ASSERT_TRUE(Setup(kMaskYV12));
    const Frame frame = MakeBars(kW, kH);
    ASSERT_TRUE(m_output.PresentFrame(frame.bytes.data(), frame.layout));
    ASSERT_TRUE(m_output.Present(false));
    // Same picture and options, new area: the surface and its frame stay.
    const ClipRect moved{0, 0, kW, kH};
    ASSERT_TRUE(m_output.SetupVideo(m_display.get(), &moved, nullptr, kW, kH, kMaskYV12));
    m_display->Clear();
    ASSERT_TRUE(m_output.Present(false));
    EXPECT_EQ(Pixel(2, 2), Predicted(PixelFormat::kYV12, kBars[0]));
    // A different size rebuilds: the new surface is cleared to 0x80.
    ASSERT_TRUE(m_output.SetupVideo(m_display.get(), &moved, nullptr, kW - 4, kH, kMaskYV12));
    ASSERT_TRUE(m_output.Present(false));
    EXPECT_EQ(Pixel(2, 2), Predicted(PixelFormat::kYV12, {0x80, 0x80, 0x80}));
    // A frame smaller than the picture, a damaged layout or no frame is refused.
    const Frame small = MakeBars(16, 16);
    EXPECT_FALSE(m_output.PresentFrame(small.bytes.data(), small.layout));
    FrameLayout damaged = frame.layout;
    damaged.uOffset = damaged.frameBytes;
    EXPECT_FALSE(m_output.PresentFrame(frame.bytes.data(), damaged));
    EXPECT_FALSE(m_output.PresentFrame(nullptr, frame.layout));

    m_output.ReleaseVideo();
    EXPECT_FALSE(m_output.PresentFrame(frame.bytes.data(), frame.layout));
    EXPECT_FALSE(m_output.Present(false));
    ASSERT_TRUE(m_output.SetupVideo(m_display.get(), &moved, nullptr, kW, kH, kMaskYV12));

    m_display->NotifyDeviceReset();
    EXPECT_FALSE(m_output.ShowOverlay());
    EXPECT_FALSE(m_output.Present(false));
    ASSERT_TRUE(m_output.SetupVideo(m_display.get(), &moved, nullptr, kW, kH, kMaskYV12));
    ASSERT_TRUE(m_output.PresentFrame(frame.bytes.data(), frame.layout));
    EXPECT_TRUE(m_output.Present(false));
}

// Frames handed over with their queue are shown straight from their slots:
// a slot stays on loan while the window shows from it and goes back when
// the next picture replaces it; a frame the window never took goes back and
// counts as lost; Reclaim leaves the window a copy of its own.
TEST_F(VideoOutputTest, LentSlotsAreShownInPlaceAndGivenBack) {
    ASSERT_TRUE(Setup(kMaskYV12));
    const Frame bars = MakeBars(kW, kH);
    const Yuv reversed[4] = {kBars[3], kBars[2], kBars[1], kBars[0]};
    const Frame other = MakeBars(kW, kH, reversed);
    SampleQueue queue;
    ASSERT_TRUE(queue.Init(bars.layout.frameBytes, 4, 1, 400'000));
    auto push = [&](const Frame& f, std::int64_t time) {
        std::uint8_t* slot = queue.WritePointer();
        EXPECT_NE(slot, nullptr);
        std::memcpy(slot, f.bytes.data(), f.bytes.size());
        EXPECT_TRUE(queue.Push({kBlockData, {}, time}));
        return slot;
    };
    std::uint8_t* a = push(bars, 0);
    std::uint8_t* b = push(other, 400'000);
    const std::uint32_t first = Predicted(PixelFormat::kYV12, kBars[0]);
    const std::uint32_t last = Predicted(PixelFormat::kYV12, kBars[3]);

    ASSERT_TRUE(m_output.PresentFrame(a, bars.layout, 0, &queue));
    EXPECT_EQ(queue.Loans(), 1u);
    VideoOutput::Shown shown;
    ASSERT_TRUE(m_output.Present(false, &shown));
    EXPECT_EQ(shown.time, 0);
    EXPECT_EQ(Pixel(18, 18), first);
    EXPECT_EQ(queue.Loans(), 1u) << "the software surface shows from the slot";

    ASSERT_TRUE(m_output.PresentFrame(b, other.layout, 400'000, &queue));
    ASSERT_TRUE(m_output.Present(false, &shown));
    EXPECT_EQ(shown.time, 400'000);
    EXPECT_EQ(Pixel(18, 18), last);
    EXPECT_EQ(queue.Loans(), 1u) << "the first slot went back";
    EXPECT_EQ(m_output.TakeLostFrames(), 0u);

    // Replaced before the window took it: lost, and its slot goes back.
    ASSERT_TRUE(m_output.PresentFrame(a, bars.layout, 800'000, &queue));
    ASSERT_TRUE(m_output.PresentFrame(b, other.layout, 1'200'000, &queue));
    EXPECT_EQ(m_output.TakeLostFrames(), 1u);
    EXPECT_EQ(queue.Loans(), 2u);  // b shown and b waiting

    // Taken back: both the waiting frame and the shown one are copied, so
    // the slot may be overwritten and the window still has its picture.
    m_output.Reclaim(nullptr);
    EXPECT_EQ(queue.Loans(), 0u);
    std::memset(b, 0, bars.layout.frameBytes);
    ASSERT_TRUE(m_output.Present(false, &shown));
    EXPECT_EQ(shown.time, 1'200'000);
    EXPECT_EQ(Pixel(18, 18), last);
    m_display->Clear();
    ASSERT_TRUE(m_output.Present(false));
    EXPECT_EQ(Pixel(18, 18), last);

    // Rows wider than the picture do not fit the surface as they are: such
    // a frame is converted, never lent.
    SampleQueue wide;
    const FrameLayout padded = MakeFrameLayout(kW, kH, kW + 16).value();
    ASSERT_TRUE(wide.Init(padded.frameBytes, 2, 1, 400'000));
    std::uint8_t* w = wide.WritePointer();
    std::memset(w, 0x80, padded.frameBytes);
    ASSERT_TRUE(m_output.PresentFrame(w, padded, 1'600'000, &wide));
    EXPECT_EQ(wide.Loans(), 0u);

    // Nothing stays on loan to a released output.
    ASSERT_TRUE(m_output.PresentFrame(a, bars.layout, 2'000'000, &queue));
    ASSERT_TRUE(m_output.Present(false));
    ASSERT_TRUE(m_output.PresentFrame(b, bars.layout, 2'400'000, &queue));
    EXPECT_EQ(queue.Loans(), 2u);
    m_output.ReleaseVideo();
    EXPECT_EQ(queue.Loans(), 0u);
}

TEST_F(VideoOutputTest, FramesFromAPlaybackThread) {
    m_display->RefuseFlipChains(false);
    ASSERT_TRUE(Setup(kMaskYV12 | kMaskFlip));
    std::atomic<int> ready{0};
    m_output.SetFrameReadyCallback([&] { ready.fetch_add(1); });
    const Yuv grey[4] = {{128, 128, 128}, {128, 128, 128}, {128, 128, 128}, {128, 128, 128}};
    const Frame a = MakeBars(kW, kH), last = MakeBars(kW, kH, grey);
    constexpr int kFrames = 200;
    std::atomic<bool> done{false};
    std::thread playback([&] {
        for (int i = 0; i < kFrames; ++i)
            EXPECT_TRUE(m_output.PresentFrame(a.bytes.data(), a.layout));
        EXPECT_TRUE(m_output.PresentFrame(last.bytes.data(), last.layout));
        done = true;
    });
    int shown = 0;
    while (!done) {
        shown += m_output.Present(false) ? 1 : 0;
    }
    playback.join();
    ASSERT_TRUE(m_output.Present(false));
    EXPECT_EQ(ready.load(), kFrames + 1);
    EXPECT_EQ(Pixel(20, 20), Predicted(PixelFormat::kYV12, grey[0]));
    (void)shown;
}

// Lending across threads, as in playback: a decoder thread fills a queue,
// the playback thread hands each frame over on loan and pops it, now and
// then takes the front back to rewrite it in place (the pause fade), while
// this thread draws. A slot is never rewritten while the window shows from
// it: every picture drawn is one whole frame, top row like bottom row.
TEST_F(VideoOutputTest, LentFramesAcrossThreadsStayWhole) {
    ASSERT_TRUE(Setup(kMaskYV12));
    const FrameLayout layout = MakeFrameLayout(kW, kH).value();
    SampleQueue queue;
    ASSERT_TRUE(queue.Init(layout.frameBytes, 3, 1, 400'000));
    constexpr int kFrames = 150;
    auto fill = [&](std::uint8_t* p, int value) {
        std::memset(p, 16 + value % 200, layout.vOffset);
        std::memset(p + layout.vOffset, 128, layout.frameBytes - layout.vOffset);
    };
    std::atomic<bool> done{false};
    std::thread decoder([&] {
        for (int i = 0; i < kFrames && !done; ++i) {
            std::uint8_t* p;
            while (!(p = queue.WritePointer()) && !done) std::this_thread::yield();
            if (!p)
                break;
            fill(p, i);
            queue.Push({kBlockData, {}, i * 400'000});
        }
    });
    std::thread playback([&] {
        for (int i = 0; i < kFrames; ++i) {
            BlockDescriptor d;
            const std::uint8_t* front;
            while (!(front = queue.Front(&d))) std::this_thread::yield();
            EXPECT_TRUE(m_output.PresentFrame(front, layout, d.start, &queue));
            if (i % 10 == 5) {
                m_output.Reclaim(front);
                fill(const_cast<std::uint8_t*>(front), 7 * i);
                EXPECT_TRUE(m_output.PresentFrame(front, layout, d.start, &queue));
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            queue.Pop();
        }
        done = true;
    });
    auto whole = [&] {
        const std::uint32_t top = Pixel(20, 16), bottom = Pixel(20, 16 + kH - 1);
        EXPECT_EQ(top, bottom);
    };
    while (!done) {
        if (m_output.Present(false))
            whole();
    }
    playback.join();
    decoder.join();
    m_output.Reclaim(nullptr);
    EXPECT_EQ(queue.Loans(), 0u);
    ASSERT_TRUE(m_output.Present(false));
    whole();
}

TEST_F(VideoOutputTest, DisplayModesComeFromSdl) {
    // The offscreen driver lists one empty mode, which is left out.
    for (const display::DisplayMode& m : display::ListDisplayModes()) {
        EXPECT_GT(m.width, 0);
        EXPECT_GT(m.height, 0);
    }
    const display::DisplayMode desktop = display::DesktopMode();
    EXPECT_GT(desktop.width, 0);
    EXPECT_EQ(desktop.bitsPerPixel, 32);  // XRGB8888
}

TEST_F(VideoOutputTest, PipelineStatusLines) {
    auto keys = [](const char* key) { return std::string(key); };
    ASSERT_TRUE(Setup(kMaskWindow));
    PipelineState s;
    s.playerState = 1;
    s.inputKind = kInputYUY2;
    s.deblockPasses = 1;
    s.audioFilters = true;
    EXPECT_EQ(m_output.PipelineStatus(s, keys),
              "SoftwareYUVYUVConversion\r\nPostProcessingLevel50%\r\nSoftwareYUVRGBConversion\r\n"
              "SoftwareResizing\r\nAudioFiltersUsing\r\n");
    // Stopped: only the items that do not depend on a playing stream.
    s.playerState = 0;
    s.hasMmx = false;
    s.skewCorrection = true;
    EXPECT_EQ(m_output.PipelineStatus(s, keys),
              "CPUDoesntMMX\r\nAudioFiltersUsing\r\nSoundVideoStreamSkew\r\n");
    ASSERT_TRUE(Setup(kMaskUYVY));
    s = PipelineState();
    s.playerState = 2;
    s.safeInput = true;
    s.inputKind = kInputRGB24;
    s.outsideScreen = s.videoFilters = s.colorBalance = true;
    s.deblockPasses = 2;
    EXPECT_EQ(m_output.PipelineStatus(s, keys),
              "OutsideTheScreen\r\nSoftwareRGBYUVConversion\r\nPostProcessingLevel100%\r\n"
              "VideoFiltersUsing\r\nNoYV12\r\nColorBalanceFilterUsing\r\n");
}

// ---- A real X11 window under Xvfb ----
// The parent test starts this binary again under xvfb-run with only the
// child test selected; the child shows a frame in a real window and compares
// a screenshot of that region, taken from the X server, with the renderer's
// own picture and with the predicted colours.

// libX11 is loaded at run time: only this test needs it.
struct X11Api {
    void* lib = nullptr;
    ::Display* (*open)(const char*) = nullptr;
    int (*close)(::Display*) = nullptr;
    Window (*root)(::Display*) = nullptr;
    XImage* (*getImage)(::Display*, Drawable, int, int, unsigned, unsigned, unsigned long,
                        int) = nullptr;
    int (*sync)(::Display*, Bool) = nullptr;
    bool Load() {
        lib = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        if (!lib)
            return false;
        open = reinterpret_cast<decltype(open)>(dlsym(lib, "XOpenDisplay"));
        close = reinterpret_cast<decltype(close)>(dlsym(lib, "XCloseDisplay"));
        root = reinterpret_cast<decltype(root)>(dlsym(lib, "XDefaultRootWindow"));
        getImage = reinterpret_cast<decltype(getImage)>(dlsym(lib, "XGetImage"));
        sync = reinterpret_cast<decltype(sync)>(dlsym(lib, "XSync"));
        return open && close && root && getImage && sync;
    }
};

TEST(X11Window, ChildShowsFrame) {
    if (!std::getenv("MORVENT_X11_CHILD"))
        GTEST_SKIP() << "runs only under the parent test";
    X11Api x;
    ASSERT_TRUE(x.Load());
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    ASSERT_STREQ(SDL_GetCurrentVideoDriver(), "x11");
    SDL_Window* window = SDL_CreateWindow("morvent x11 test", 10, 10, 96, 64,
                                          SDL_WINDOW_SHOWN | SDL_WINDOW_BORDERLESS);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
    ASSERT_NE(renderer, nullptr) << SDL_GetError();
    std::vector<std::uint32_t> drawn;
    {
        Display d(window, renderer);
        VideoOutput output;
        const ClipRect clip{16, 16, 16 + kW, 16 + kH};
        ASSERT_TRUE(output.SetupVideo(&d, &clip, nullptr, kW, kH, kMaskYV12));
        const Frame frame = MakeBars(kW, kH);
        ASSERT_TRUE(output.PresentFrame(frame.bytes.data(), frame.layout));
        // Let the window be mapped, then draw and show it.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        while (std::chrono::steady_clock::now() < until) {
            SDL_PumpEvents();
            d.Clear();
            ASSERT_TRUE(output.Present(false));
            ASSERT_TRUE(d.ReadPixels({16, 16, kW, kH}, &drawn));
            d.Present();
            SDL_Delay(20);
        }
    }
    int wx = 0, wy = 0;
    SDL_GetWindowPosition(window, &wx, &wy);
    ::Display* dpy = x.open(nullptr);
    ASSERT_NE(dpy, nullptr);
    x.sync(dpy, False);
    XImage* shot = x.getImage(dpy, x.root(dpy), wx + 16, wy + 16, kW, kH, AllPlanes, ZPixmap);
    ASSERT_NE(shot, nullptr);
    int mismatches = 0;
    for (int y = 0; y < static_cast<int>(kH); ++y) {
        for (int px = 0; px < static_cast<int>(kW); ++px) {
            const std::uint32_t got = XGetPixel(shot, px, y) & 0xFFFFFF;
            if (got != (drawn[static_cast<std::size_t>(y) * kW + px] & 0xFFFFFF))
                ++mismatches;
        }
    }
    EXPECT_EQ(mismatches, 0);
    for (int bar = 0; bar < 4; ++bar)
        EXPECT_EQ(XGetPixel(shot, bar * kBarW + 5, 3) & 0xFFFFFF,
                  Predicted(PixelFormat::kYV12, kBars[bar]));
    XDestroyImage(shot);
    x.close(dpy);
    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

TEST(X11Window, ScreenshotShowsTheFrame) {
    if (std::getenv("MORVENT_X11_CHILD"))
        GTEST_SKIP() << "the child itself";
    MORVENT_REQUIRE(test::HaveTool("xvfb-run"), "xvfb-run");
    X11Api x;
    MORVENT_REQUIRE(x.Load(), "libX11");
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string command =
        "xvfb-run -a -s '-screen 0 320x240x24' env MORVENT_X11_CHILD=1 SDL_VIDEODRIVER=x11 "
        "SDL_FRAMEBUFFER_ACCELERATION=0 "
        "SDL_RENDER_DRIVER=software '" +
        self + "' --gtest_filter=X11Window.ChildShowsFrame >/dev/null 2>&1";
    EXPECT_EQ(test::Run(command), 0) << "rerun with: " << command;
}

}  // namespace
}  // namespace morvent
