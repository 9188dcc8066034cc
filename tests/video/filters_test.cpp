// The video filters on small frames against values worked out by hand from
// their formulas, the post-processing choice, and the order of the chain.
#include "video/filters.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <vector>

#include "core/live_options.h"
#include "video/colour_balance.h"
#include "video/frame_chain.h"

namespace morvent {
namespace {

// A frame with plane accessors; the pitch is padded so that a filter that
// wanders into the padding (or misses it) shows.
struct Frame {
    Frame(std::uint32_t w, std::uint32_t h, std::uint32_t pitch = 0)
        : layout(MakeFrameLayout(w, h, pitch ? pitch : w + 6).value()), bytes(layout.frameBytes) {
        Planes p = planes();
        std::fill(p.v, p.v + p.chromaPitch * ChromaHeight(layout), 0x80);
        std::fill(p.u, p.u + p.chromaPitch * ChromaHeight(layout), 0x80);
    }
    Planes planes() { return PlanesOf(bytes.data(), layout); }
    std::uint8_t& Y(std::size_t x, std::size_t y) { return planes().y[y * layout.yPitch + x]; }
    std::uint8_t& V(std::size_t x, std::size_t y) { return planes().v[y * layout.chromaPitch + x]; }
    std::uint8_t& U(std::size_t x, std::size_t y) { return planes().u[y * layout.chromaPitch + x]; }
    void FillY(const std::function<int(std::size_t, std::size_t)>& f) {
        for (std::size_t y = 0; y < layout.height; ++y)
            for (std::size_t x = 0; x < layout.width; ++x) Y(x, y) = static_cast<std::uint8_t>(f(x, y));
    }
    void FillChroma(const std::function<int(std::size_t, std::size_t)>& f) {
        for (std::size_t y = 0; y < ChromaHeight(layout); ++y)
            for (std::size_t x = 0; x < ChromaWidth(layout); ++x)
                V(x, y) = U(x, y) = static_cast<std::uint8_t>(f(x, y));
    }
    std::uint8_t* data() { return bytes.data(); }

    FrameLayout layout;
    std::vector<std::uint8_t> bytes;
};

enum class Plane { kY, kV, kU };
struct Probe {
    Plane plane;
    std::size_t x, y;
    int expected;
};
struct FilterCase {
    const char* name;
    std::uint32_t width, height;
    std::function<void(Frame&)> fill;
    std::function<void(Frame&)> apply;
    std::vector<Probe> probes;
};

TEST(VideoFilters, ValuesWorkedOutByHand) {
    const auto ramp = [](Frame& f) { f.FillY([](std::size_t x, std::size_t y) { return 10 * y + x; }); };
    const FilterCase cases[] = {
        {"double contrast", 4, 2, [](Frame& f) { f.Y(0, 0) = 200; f.Y(1, 0) = 100; f.Y(2, 0) = 1; },
         [](Frame& f) { DoubleContrast(f.data(), f.layout); },
         {{Plane::kY, 0, 0, 255}, {Plane::kY, 1, 0, 150}, {Plane::kY, 2, 0, 1}}},
        {"double saturation", 4, 2, [](Frame& f) { f.V(0, 0) = 200; f.U(0, 0) = 20; f.V(1, 0) = 127; },  // -1 + (-1 >> 1) = -2
         [](Frame& f) { DoubleSaturation(f.data(), f.layout); },
         {{Plane::kV, 0, 0, 236}, {Plane::kU, 0, 0, 0}, {Plane::kV, 1, 0, 126}, {Plane::kU, 1, 0, 128}}},
        {"negative", 4, 2, [](Frame& f) { f.Y(0, 0) = 10; f.V(0, 0) = 100; },
         [](Frame& f) { Negative(f.data(), f.layout); },
         {{Plane::kY, 0, 0, 245}, {Plane::kY, 1, 1, 255}, {Plane::kV, 0, 0, 155}, {Plane::kU, 0, 0, 127},
          {Plane::kY, 5, 0, 255}}},  // the pitch padding too
        {"grayscale", 4, 2, [](Frame& f) { f.Y(1, 1) = 77; f.V(0, 0) = 3; },
         [](Frame& f) { Grayscale(f.data(), f.layout); },
         {{Plane::kY, 1, 1, 77}, {Plane::kV, 0, 0, 0x90}, {Plane::kU, 1, 0, 0x70}}},
        {"flip vertical, odd height", 4, 5, [&](Frame& f) {
             ramp(f);
             f.FillChroma([](std::size_t, std::size_t y) { return 50 + y; });
         },
         [](Frame& f) { FlipVertical(f.data(), f.layout); },
         {{Plane::kY, 1, 0, 41}, {Plane::kY, 1, 2, 21}, {Plane::kY, 3, 4, 3},
          {Plane::kV, 0, 0, 52}, {Plane::kU, 1, 1, 51}, {Plane::kV, 0, 2, 50}}},
        {"flip horizontal, odd width", 5, 2, [&](Frame& f) {
             ramp(f);
             f.FillChroma([](std::size_t x, std::size_t) { return 50 + x; });
         },
         [](Frame& f) { FlipHorizontal(f.data(), f.layout); },
         {{Plane::kY, 0, 0, 4}, {Plane::kY, 4, 1, 10}, {Plane::kY, 2, 1, 12},
          {Plane::kV, 0, 0, 52}, {Plane::kU, 2, 0, 50}}},
        // Columns 0..3 only (width 9: 4 x (9 / 4 - 1)); the last row stays.
        {"soften", 9, 3, [](Frame& f) { f.FillY([](std::size_t x, std::size_t y) { return 40 * y + 3 * x; }); },
         [](Frame& f) { Soften(f.data(), f.layout); },
         {{Plane::kY, 0, 0, (0 + 3 + 40 + 43) >> 2}, {Plane::kY, 3, 1, (49 + 52 + 89 + 92) >> 2},
          {Plane::kY, 4, 0, 12}, {Plane::kY, 0, 2, 80}}},
        {"sharpen, clamped both ways", 8, 2,
         [](Frame& f) {
             f.FillY([](std::size_t, std::size_t) { return 100; });
             f.Y(0, 0) = 10;   // 70 - 300 < 0
             f.Y(2, 0) = 200;  // (1400 - 300) >> 2 = 275
             f.Y(1, 0) = 101;  // (707 - 200 - 100 - 100) >> 2: the right neighbour unfiltered
         },
         [](Frame& f) { Sharpen(f.data(), f.layout); },
         {{Plane::kY, 0, 0, 0}, {Plane::kY, 2, 0, 255}, {Plane::kY, 1, 0, 76}, {Plane::kY, 3, 0, 100}}},
        // A band of 100 over a next row of 116 tilts up by at most 1 at
        // rows 5..7; over 84 it drops, rounding down: -1 at row 1, -2 at row 7.
        {"vertical deblocking", 16, 17,
         [](Frame& f) {
             f.FillY([](std::size_t x, std::size_t y) { return y < 8 ? 100 : (x < 8 ? 116 : 84); });
         },
         [](Frame& f) { DeblockVertical(f.data(), f.layout); },
         {{Plane::kY, 0, 0, 100}, {Plane::kY, 0, 4, 100}, {Plane::kY, 0, 5, 101}, {Plane::kY, 0, 7, 101},
          {Plane::kY, 8, 0, 100}, {Plane::kY, 8, 1, 99}, {Plane::kY, 9, 7, 98},
          {Plane::kY, 0, 8, 116}, {Plane::kY, 0, 9, 116}}},  // the flat second band stays
        // Within a group of 4 the correction is averaged with the left column.
        {"vertical deblocking, neighbour", 8, 9,
         [](Frame& f) { f.FillY([](std::size_t x, std::size_t y) { return y < 8 ? 100 : (x == 0 ? 116 : 84); }); },
         [](Frame& f) { DeblockVertical(f.data(), f.layout); },
         {{Plane::kY, 0, 7, 101}, {Plane::kY, 1, 7, 99}, {Plane::kY, 1, 1, 99}, {Plane::kY, 2, 7, 98}}},
        // Two blocks per 17 pixels: the first tilts towards pixel 8, by
        // 96 x k / 256 at pixel k (2 at its end).
        {"horizontal deblocking", 17, 2,
         [](Frame& f) { f.FillY([](std::size_t x, std::size_t y) { return x < 8 ? 128 : (y == 0 ? 144 : 112); }); },
         [](Frame& f) { HorizontalDeblocker().Process(f.data(), f.layout); },
         {{Plane::kY, 0, 0, 128}, {Plane::kY, 2, 0, 128}, {Plane::kY, 3, 0, 129}, {Plane::kY, 7, 0, 130},
          {Plane::kY, 3, 1, 127}, {Plane::kY, 7, 1, 126}, {Plane::kY, 8, 0, 144}, {Plane::kY, 15, 0, 144}}},
        // Each value x once per column: every smoothed bin holds 16, every bar
        // is (16 x 255 / 16) / 25 = 10 rows high, and the chroma under the
        // bars (5 rows) turns neutral.
        {"histogram", 256, 16,
         [](Frame& f) {
             f.FillY([](std::size_t x, std::size_t) { return x; });
             f.FillChroma([](std::size_t, std::size_t) { return 50; });
         },
         [](Frame& f) { Histogram(f.data(), f.layout); },
         {{Plane::kY, 7, 5, 7}, {Plane::kY, 7, 6, 255}, {Plane::kY, 200, 15, 255},
          {Plane::kV, 3, 2, 50}, {Plane::kV, 3, 3, 128}, {Plane::kU, 127, 7, 128}}},
    };
    for (const FilterCase& c : cases) {
        SCOPED_TRACE(c.name);
        Frame f(c.width, c.height);
        c.fill(f);
        c.apply(f);
        for (const Probe& p : c.probes) {
            const int got = p.plane == Plane::kY ? f.Y(p.x, p.y) : p.plane == Plane::kV ? f.V(p.x, p.y) : f.U(p.x, p.y);
            EXPECT_EQ(got, p.expected) << "plane " << static_cast<int>(p.plane) << " at " << p.x << "," << p.y;
        }
    }
}

TEST(VideoFilters, DeblockingCorrections) {
    // The correction at pixel k is (7a/8 - b) x k / 7, at most 96 x 7 / 256.
    EXPECT_EQ(HorizontalDeblocker::Corrections(16, 0)[7], 2);
    EXPECT_EQ(HorizontalDeblocker::Corrections(-16, 0)[7], -2);
    EXPECT_EQ(HorizontalDeblocker::Corrections(8, 7)[7], 0);  // already on the line
    EXPECT_EQ(HorizontalDeblocker::Corrections(0, 1)[7], 0);  // t = -36: rounds toward zero
    EXPECT_EQ(HorizontalDeblocker::Corrections(0, 7)[7], -2);  // t clamped to -96
    for (int a : {-128, 127})
        for (int b : {-128, 127})
            for (std::int8_t e : HorizontalDeblocker::Corrections(a, b)) EXPECT_LE(std::abs(e), 2);
    // The kernels look corrections up by the slope, clamped: for every pair
    // of differences that gives what the pair itself gives.
    for (int a = -128; a <= 127; ++a) {
        for (int b = -128; b <= 127; ++b) {
            std::uint8_t block[9] = {128};
            block[8] = static_cast<std::uint8_t>(128 + a);
            block[7] = static_cast<std::uint8_t>(128 + b);
            const int slope = static_cast<int>(video_detail::DeblockIndex(block)) -
                              video_detail::kDeblockMaxSlope;
            ASSERT_EQ(HorizontalDeblocker::SlopeCorrections(slope), HorizontalDeblocker::Corrections(a, b))
                << a << ", " << b;
        }
    }
}

TEST(VideoFilters, NoiseRemovalPullsSmallChangesBack) {
    struct Pull {
        int p, c, luma;
    };
    // g = 0 for a difference of 1 or 2, 1 for 5, 4 for 10, 16 for 20, 127 for 128.
    const Pull pulls[] = {{100, 101, 100}, {100, 102, 100}, {100, 105, 102},
                          {100, 110, 105}, {100, 120, 117}, {0, 128, 127}, {120, 100, 104}};
    for (const Pull& q : pulls)
        EXPECT_EQ(NoiseRemover::Blend(q.p, q.c, false), q.luma) << q.p << " -> " << q.c;

    // The first frame is only remembered; a step then settles where the
    // history holds it.
    Frame f(6, 4);
    f.FillY([](std::size_t, std::size_t) { return 100; });
    NoiseRemover noise;
    const std::vector<std::uint8_t> still = f.bytes;
    noise.Process(f.data(), f.layout);
    noise.Process(f.data(), f.layout);
    EXPECT_EQ(f.bytes, still);
    for (int expected : {102, 102}) {
        f.FillY([](std::size_t, std::size_t) { return 105; });
        noise.Process(f.data(), f.layout);
        EXPECT_EQ(f.Y(3, 2), expected);
    }
}

TEST(VideoFilters, AutoLevelFollowsTheSampledRange) {
    AutoLevel levels;
    // Luma 16..235: black stays at 0, white moves 1/32 of the way to 235,
    // and the picture is stretched by 255 / 254.
    Frame f(8, 2);
    f.FillY([](std::size_t x, std::size_t) { return x < 4 ? 16 : 235; });
    levels.Process(f.data(), f.layout);
    EXPECT_EQ(levels.Black(), 0);
    EXPECT_EQ(levels.White(), 254);
    EXPECT_EQ(f.Y(0, 0), 16);   // 255 x 16 / 254
    EXPECT_EQ(f.Y(7, 1), 235);  // 255 x 235 / 254 = 235.9

    // The second frame samples bytes 0, 1, 4, 5 (the first took 2, 3, 6, 7).
    Frame g(8, 1);
    g.FillY([](std::size_t x, std::size_t) { return x % 4 < 2 ? 250 : 40; });
    levels.Process(g.data(), g.layout);
    EXPECT_EQ(levels.Black(), (31 * 0 + 246 + 16) >> 5);
    EXPECT_EQ(levels.White(), (31 * 254 + 250 + 16) >> 5);

    // A black frame well below the black level pulls it three quarters down.
    AutoLevel dark;
    for (int i = 0; i < 40; ++i) {
        Frame bright(8, 1);
        bright.FillY([](std::size_t, std::size_t) { return 250; });
        dark.Process(bright.data(), bright.layout);
    }
    const int before = dark.Black();
    ASSERT_GE(before, 24);
    Frame black(8, 1);
    dark.Process(black.data(), black.layout);
    EXPECT_EQ(dark.Black(), (before + 3 * 0 + 2) >> 2);
}

TEST(VideoFilters, PostProcessingPasses) {
    struct Choice {
        int mode;
        bool h, v;
        int fill;
        bool wantH, wantV;
    };
    const Choice choices[] = {
        {0, true, true, 100, false, false}, {1, true, false, 0, true, false},
        {1, true, true, 0, true, true},     {2, true, true, 40, true, false},
        {2, true, true, 75, true, true},    {2, true, true, 24, false, false},
        {2, false, true, 50, false, true},  {2, false, false, 100, false, false},
    };
    for (const Choice& c : choices) {
        const DeblockPasses d = ChooseDeblockPasses(c.mode, c.h, c.v, c.fill);
        EXPECT_EQ(d.horizontal, c.wantH) << c.mode << " " << c.h << c.v << " " << c.fill;
        EXPECT_EQ(d.vertical, c.wantV) << c.mode << " " << c.h << c.v << " " << c.fill;
    }
}

// A frame through every switch equals the filters applied one by one in the
// chain's order (two frames, so that the noise history takes part).
TEST(VideoFilters, ChainRunsInItsFixedOrder) {
    VideoFilterSwitches s;
    s.flipVertical = s.flipHorizontal = s.negative = s.histogram = s.gray = s.autoLevels = true;
    s.soften = s.sharpen = s.doubleContrast = s.doubleSaturation = s.noise = true;
    s.deblockH = s.deblockV = true;
    s.postProcessingMode = 1;
    s.brightness = 60;
    s.contrast = 40;
    s.saturation = 70;

    std::mt19937 rng(7);
    VideoFilters chain;
    HorizontalDeblocker deblock;
    NoiseRemover noise;
    AutoLevel levels;
    Frame a(37, 29), b(37, 29);
    for (int n = 0; n < 2; ++n) {
        for (auto& byte : a.bytes) byte = static_cast<std::uint8_t>(rng() % 200 + 20);
        b.bytes = a.bytes;
        chain.Run(a.data(), a.layout, s, 0);
        std::uint8_t* f = b.data();
        const FrameLayout& l = b.layout;
        deblock.Process(f, l);
        DeblockVertical(f, l);
        noise.Process(f, l);
        FlipVertical(f, l);
        FlipHorizontal(f, l);
        levels.Process(f, l);
        DoubleContrast(f, l);
        DoubleSaturation(f, l);
        Negative(f, l);
        Grayscale(f, l);
        Soften(f, l);
        Sharpen(f, l);
        ApplyColourBalance(f, l, 60, 40, 70);
        Histogram(f, l);
        ASSERT_EQ(a.bytes, b.bytes) << "frame " << n;
        EXPECT_EQ(chain.ActivePasses(), 2);
    }
}

// Switching Remove Noise off drops its history: switched on again, it starts
// from the frame in hand instead of pulling it towards an old one.
TEST(VideoFilters, NoiseHistoryGoesWithItsSwitch) {
    VideoFilterSwitches on;
    on.noise = true;
    const VideoFilterSwitches off;
    VideoFilters chain;
    Frame f(6, 4);
    auto run = [&](int y, const VideoFilterSwitches& s) {
        f.FillY([&](std::size_t, std::size_t) { return y; });
        chain.Run(f.data(), f.layout, s, 0);
        return f.Y(2, 2);
    };
    EXPECT_EQ(run(100, on), 100);
    EXPECT_EQ(run(105, on), 102);
    EXPECT_EQ(run(105, off), 105);
    EXPECT_EQ(run(110, on), 110);
}

// The picture step takes each switch from its own live option, and the
// video queue's fill from the frame's context.
TEST(VideoFilters, PictureStepReadsTheLiveOptions) {
    using Filter = std::function<void(std::uint8_t*, const FrameLayout&)>;
    LiveOptions& live = Live();
    const struct {
        std::atomic<bool> LiveOptions::*option;
        Filter expected;
    } switches[] = {
        {&LiveOptions::FVertical, [](std::uint8_t* f, const FrameLayout& l) { FlipVertical(f, l); }},
        {&LiveOptions::FHorizontal, [](std::uint8_t* f, const FrameLayout& l) { FlipHorizontal(f, l); }},
        {&LiveOptions::Negative, [](std::uint8_t* f, const FrameLayout& l) { Negative(f, l); }},
        {&LiveOptions::Histogram, [](std::uint8_t* f, const FrameLayout& l) { Histogram(f, l); }},
        {&LiveOptions::Gray, [](std::uint8_t* f, const FrameLayout& l) { Grayscale(f, l); }},
        {&LiveOptions::AutoLevels, [](std::uint8_t* f, const FrameLayout& l) { AutoLevel().Process(f, l); }},
        {&LiveOptions::Soften, [](std::uint8_t* f, const FrameLayout& l) { Soften(f, l); }},
        {&LiveOptions::Sharpen, [](std::uint8_t* f, const FrameLayout& l) { Sharpen(f, l); }},
        {&LiveOptions::DContrast, [](std::uint8_t* f, const FrameLayout& l) { DoubleContrast(f, l); }},
        {&LiveOptions::DSat, [](std::uint8_t* f, const FrameLayout& l) { DoubleSaturation(f, l); }},
        // Automatic post-processing with both passes checked and a 40 % queue:
        // horizontal deblocking only.
        {&LiveOptions::DeblockHC, [](std::uint8_t* f, const FrameLayout& l) { HorizontalDeblocker().Process(f, l); }},
    };
    std::mt19937 rng(3);
    for (const auto& sw : switches) {
        live.DeblockVC = true;
        live.PostProcessingMode = 2;
        (live.*sw.option) = true;
        Frame a(41, 23), b(41, 23);
        for (auto& byte : a.bytes) byte = static_cast<std::uint8_t>(rng());
        b.bytes = a.bytes;
        PictureStep step;
        FrameContext context;
        context.videoFillPercent = 40;
        step.Process(a.data(), a.layout, context);
        sw.expected(b.data(), b.layout);
        (live.*sw.option) = false;
        live.DeblockVC = false;
        live.PostProcessingMode = 0;
        EXPECT_EQ(a.bytes, b.bytes) << "switch " << (&sw - switches);
    }
}

TEST(VideoFilters, EmptyAndInvalidFramesAreLeftAlone) {
    FrameLayout bogus;
    bogus.width = 64;
    bogus.height = 64;
    bogus.yPitch = 64;
    bogus.frameBytes = 16;
    std::vector<std::uint8_t> bytes(16, 77);
    VideoFilterSwitches all;
    all.flipVertical = all.flipHorizontal = all.negative = all.histogram = all.gray = true;
    all.autoLevels = all.soften = all.sharpen = all.doubleContrast = all.doubleSaturation = true;
    all.noise = all.deblockH = all.deblockV = true;
    all.postProcessingMode = 1;
    VideoFilters chain;
    chain.Run(bytes.data(), bogus, all, 100);
    EXPECT_EQ(bytes, std::vector<std::uint8_t>(16, 77));
}

}  // namespace
}  // namespace morvent
