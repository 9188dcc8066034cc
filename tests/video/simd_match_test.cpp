// Every vector kernel against the reference on random pictures of odd and
// even sizes (widths 1 to 67, heights 2 to 35, pitches with and without
// padding), with guard bytes around every buffer. Destinations start with
// the same random bytes on both sides, so a kernel that writes a byte the
// reference leaves alone (padding, a half pair) shows up as a difference.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "video/convert.h"
#include "video/filters.h"
#include "video/guarded.h"
#include "video/scale.h"

namespace morvent {
namespace {

using test::Guarded;

class SimdMatch : public ::testing::TestWithParam<SimdLevel> {
protected:
    void SetUp() override {
        if (GetParam() > BestSimdLevel()) {
            GTEST_SKIP() << "processor lacks " << SimdLevelName(GetParam());
        }
    }

    // Runs convert(level, destination) for the reference and the level under
    // test on identical destinations and compares the results.
    template <typename F>
    void Compare(std::size_t destinationBytes, F convert, const char* what, std::uint32_t w,
                 std::uint32_t h) {
        Guarded ref(destinationBytes), fast(destinationBytes);
        std::mt19937 fill(w * 1000 + h);
        ref.Fill(fill);
        std::mt19937 fill2(w * 1000 + h);
        fast.Fill(fill2);
        convert(SimdLevel::kReference, ref.data());
        convert(GetParam(), fast.data());
        ASSERT_TRUE(fast.GuardsIntact()) << what << " " << w << "x" << h;
        ASSERT_TRUE(ref.SameContent(fast)) << what << " " << w << "x" << h;
    }

    std::mt19937 m_rng{12345};
};

FrameLayout RandomLayout(std::uint32_t w, std::uint32_t h, std::mt19937& rng) {
    const std::uint32_t pad = rng() % 3 == 0 ? 0 : rng() % 18;
    return MakeFrameLayout(w, h, w + pad).value();
}

// Widths 1 to 67, then a few wide rows that cross the kernels' chunking.
std::vector<std::uint32_t> Widths() {
    std::vector<std::uint32_t> v;
    for (std::uint32_t w = 1; w <= 67; ++w) {
        v.push_back(w);
    }
    for (std::uint32_t w : {127u, 128u, 129u, 130u, 257u, 641u}) {
        v.push_back(w);
    }
    return v;
}

TEST_P(SimdMatch, InputConversions) {
    for (std::uint32_t w : Widths()) {
        for (std::uint32_t h = 2; h <= 35; h += 1 + w % 3) {
            const FrameLayout l = RandomLayout(w, h, m_rng);
            // Packed 4:2:2, all three byte orders.
            Guarded packed(PackedInputStride(w, 2) * h);
            packed.Fill(m_rng);
            for (int kind : {kInputYUY2, kInputYVYU, kInputUYVY}) {
                Compare(
                    l.frameBytes,
                    [&](SimdLevel lv, std::uint8_t* d) {
                        ASSERT_TRUE(PackedToYV12(packed.data(), kind, d, l, lv));
                    },
                    "packed to YV12", w, h);
            }
            // RGB32 and RGB24, bottom-up and top-down.
            for (std::uint32_t bpp : {4u, 3u}) {
                Guarded rgb(PackedInputStride(w, bpp) * h);
                rgb.Fill(m_rng);
                for (int sign : {1, -1}) {
                    Compare(
                        l.frameBytes,
                        [&](SimdLevel lv, std::uint8_t* d) {
                            ASSERT_TRUE(RgbToYV12(rgb.data(), static_cast<std::int32_t>(w),
                                                  sign * static_cast<std::int32_t>(h), bpp == 4, d,
                                                  l, lv));
                        },
                        bpp == 4 ? "RGB32 to YV12" : "RGB24 to YV12", w, h);
                }
            }
            ASSERT_TRUE(packed.GuardsIntact());
        }
    }
}

TEST_P(SimdMatch, OutputConversions) {
    for (std::uint32_t w : Widths()) {
        for (std::uint32_t h = 2; h <= 35; h += 1 + w % 3) {
            const FrameLayout l = RandomLayout(w, h, m_rng);
            Guarded frame(l.frameBytes);
            frame.Fill(m_rng);
            Compare(
                std::size_t{w} * h * 4,
                [&](SimdLevel lv, std::uint8_t* d) {
                    ASSERT_TRUE(YV12ToRgb32(frame.data(), l, reinterpret_cast<std::uint32_t*>(d),
                                            true, lv));
                },
                "YV12 to RGB32", w, h);
            // Packed surfaces one pixel wider than the picture, pitch padded.
            const std::size_t pitch = 2 * (w + 1) + m_rng() % 9;
            for (int kind : {kInputYUY2, kInputYVYU, kInputUYVY}) {
                Compare(
                    pitch * h,
                    [&](SimdLevel lv, std::uint8_t* d) {
                        ASSERT_TRUE(YV12ToPacked(frame.data(), l, kind, d, pitch, w + 1, h, lv));
                    },
                    "YV12 to packed", w, h);
            }
            // Surface rows from an RGB32 row of w * h pixels.
            Guarded rgb(std::size_t{w} * h * 4);
            rgb.Fill(m_rng);
            const std::size_t n = std::size_t{w} * h;
            Compare(
                n * 2,
                [&](SimdLevel lv, std::uint8_t* d) {
                    Rgb32ToRgb565(rgb.as<std::uint32_t>(), reinterpret_cast<std::uint16_t*>(d), n,
                                  lv);
                },
                "RGB565 row", w, h);
            Compare(
                n * 3,
                [&](SimdLevel lv, std::uint8_t* d) {
                    Rgb32ToRgb24(rgb.as<std::uint32_t>(), d, n, lv);
                },
                "RGB24 row", w, h);
            ASSERT_TRUE(frame.GuardsIntact());
        }
    }
}

// Every (Y, U, V) triple through the high-quality conversion: 64 frames of
// 256 x 256 chroma blocks (U by column, V by row), each block's four luma
// samples stepping through all 256 values over the frames. The saturation
// corners (Y 255 against extreme chroma) are where a vector kernel would
// part from the reference.
TEST_P(SimdMatch, HighQualityEveryYuvTriple) {
    const FrameLayout l = MakeFrameLayout(512, 512).value();
    std::vector<std::uint8_t> frame(l.frameBytes);
    const Planes p = PlanesOf(frame.data(), l);
    for (std::uint32_t r = 0; r < 256; ++r) {
        for (std::uint32_t c = 0; c < 256; ++c) {
            p.u[r * p.chromaPitch + c] = static_cast<std::uint8_t>(c);
            p.v[r * p.chromaPitch + c] = static_cast<std::uint8_t>(r);
        }
    }
    std::vector<std::uint32_t> ref(512 * 512), fast(512 * 512);
    for (std::uint32_t f = 0; f < 64; ++f) {
        for (std::uint32_t r = 0; r < 512; ++r) {
            for (std::uint32_t x = 0; x < 512; ++x) {
                p.y[r * p.yPitch + x] = static_cast<std::uint8_t>(4 * f + 2 * (r % 2) + x % 2);
            }
        }
        ASSERT_TRUE(YV12ToRgb32(frame.data(), l, ref.data(), true, SimdLevel::kReference));
        ASSERT_TRUE(YV12ToRgb32(frame.data(), l, fast.data(), true, GetParam()));
        ASSERT_EQ(ref, fast) << "luma " << 4 * f << "..." << 4 * f + 3;
    }
}

TEST_P(SimdMatch, Scalers) {
    // Whole pictures, down and up, odd and even.
    const std::uint32_t sizes[] = {1, 2, 3, 5, 8, 17, 33, 64, 67};
    for (std::uint32_t sw : sizes) {
        for (std::uint32_t sh : {1u, 2u, 7u, 35u}) {
            Guarded src(std::size_t{sw} * 4 * sh);
            src.Fill(m_rng);
            for (std::uint32_t dw : sizes) {
                const std::uint32_t dh = 1 + m_rng() % 40;
                const std::size_t dpitch = std::size_t{dw} * 3 + m_rng() % 5;
                Compare(
                    dpitch * dh,
                    [&](SimdLevel lv, std::uint8_t* d) {
                        ASSERT_TRUE(ScaleImageBilinear(src.as<std::uint32_t>(), sw, sh, sw * 4, d,
                                                       dw, dh, dpitch, lv));
                    },
                    "bilinear image", sw * 100 + dw, sh * 100 + dh);
            }
        }
    }
    // Wide rows, up and down, longer than one pass of the vector kernel.
    for (const auto& [sw, dw] :
         {std::pair{640u, 1280u}, {1920u, 1280u}, {333u, 1001u}, {700u, 701u}, {257u, 129u}}) {
        Guarded src(std::size_t{sw} * 4 * 3);
        src.Fill(m_rng);
        Compare(
            std::size_t{dw} * 3 * 5,
            [&](SimdLevel lv, std::uint8_t* d) {
                ASSERT_TRUE(ScaleImageBilinear(src.as<std::uint32_t>(), sw, 3, sw * 4, d, dw, 5,
                                               std::size_t{dw} * 3, lv));
            },
            "wide bilinear image", sw, dw);
    }
    // Single rows with arbitrary positions, fractions and steps, including
    // steps that run past the row and must be clamped.
    for (int i = 0; i < 2000; ++i) {
        const std::uint32_t sw = 1 + m_rng() % 80;
        Guarded a(sw * 4), b(sw * 4);
        a.Fill(m_rng);
        b.Fill(m_rng);
        const std::uint32_t count = 1 + m_rng() % 70;
        const std::uint32_t step = m_rng() % 4 == 0 ? m_rng() : m_rng() % 0x30000;
        const std::uint32_t start = m_rng() % (sw << 16);
        const std::uint32_t fraction = m_rng() & 0xFFFF;
        Compare(
            std::size_t{count} * 3,
            [&](SimdLevel lv, std::uint8_t* d) {
                ScaleRowNearest(a.as<std::uint32_t>(), sw, d, start, step, count, lv);
            },
            "nearest row", sw, count);
        Compare(
            std::size_t{count} * 3,
            [&](SimdLevel lv, std::uint8_t* d) {
                ScaleRowBilinear(a.as<std::uint32_t>(), b.as<std::uint32_t>(), sw, fraction, d,
                                 start, step, count, lv);
            },
            "bilinear row", sw, count);
        ASSERT_TRUE(a.GuardsIntact() && b.GuardsIntact());
    }
}

// The video filters with vector kernels, in place on random frames: random
// bytes reach every clamp, and the padded pitches show a filter that runs
// into or misses the padding.
TEST_P(SimdMatch, VideoFilters) {
    using Filter = void (*)(std::uint8_t*, const FrameLayout&, SimdLevel);
    const std::pair<const char*, Filter> filters[] = {
        {"flip vertical", FlipVertical},       {"flip horizontal", FlipHorizontal},
        {"double contrast", DoubleContrast},   {"double saturation", DoubleSaturation},
        {"negative", Negative},                {"soften", Soften},
        {"sharpen", Sharpen},                  {"vertical deblocking", DeblockVertical},
    };
    HorizontalDeblocker deblock;
    std::vector<std::uint32_t> widths = Widths();
    widths.push_back(1923);
    for (std::uint32_t w : widths) {
        for (std::uint32_t h = 1; h <= 35; h += 1 + w % 5) {
            const FrameLayout l = RandomLayout(w, h, m_rng);
            for (const auto& [name, filter] : filters)
                Compare(l.frameBytes, [&](SimdLevel lv, std::uint8_t* d) { filter(d, l, lv); }, name,
                        w, h);
            Compare(
                l.frameBytes, [&](SimdLevel lv, std::uint8_t* d) { deblock.Process(d, l, lv); },
                "horizontal deblocking", w, h);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, SimdMatch, ::testing::Values(SimdLevel::kSse2, SimdLevel::kAvx2),
                         [](const auto& info) { return std::string(SimdLevelName(info.param)); });

}  // namespace
}  // namespace morvent
