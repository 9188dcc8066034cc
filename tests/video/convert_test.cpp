// Known values of the conversions, run through every instruction set this
// processor has, on rows wide enough that the vector groups and the scalar
// tails both take part.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "video/convert.h"
#include "video/guarded.h"
#include "video/scale.h"

namespace morvent {
namespace {

using test::Guarded;

// Lists every SimdLevel from 0 up to BestSimdLevel() inclusive, so each conversion below is
// compared across the scalar path and all the vector levels available.
std::vector<SimdLevel> Levels() {
    std::vector<SimdLevel> v;
    for (int l = 0; l <= static_cast<int>(BestSimdLevel()); ++l) {
        v.push_back(static_cast<SimdLevel>(l));
    }
    return v;
}

// A pitch of 0 takes the default, which FieldsAndLimits shows equals the width for 640. A refused
// layout is reported as a test failure.
FrameLayout Layout(std::uint32_t w, std::uint32_t h, std::uint32_t pitch = 0) {
    auto l = MakeFrameLayout(w, h, pitch);
    EXPECT_TRUE(l.ok());
    return l.value();
}

TEST(FrameLayout, FieldsAndLimits) {
    // YV12 stores Y, then V, then U. For 640 x 352 the Y plane is 225280 bytes and V starts there.
    // U follows after 320 x 176 = 56320 V bytes, and the total of 337920 is one and a half bytes
    // per pixel.
    const FrameLayout l = Layout(640, 352);
    EXPECT_EQ(l.yPitch, 640u);
    EXPECT_EQ(l.chromaPitch, 320u);
    EXPECT_EQ(l.vOffset, 640u * 352);
    EXPECT_EQ(l.uOffset, 640u * 352 + 320 * 176);
    EXPECT_EQ(l.frameBytes, 640u * 352 * 3 / 2);
    EXPECT_TRUE(LayoutIsValid(l));

    // Odd sizes: chroma covers the last half block; an odd pitch grows to even.
    const FrameLayout o = Layout(5, 3, 5);
    // Width and pitch 5 give a luma pitch of 6, a chroma pitch of 3 and two chroma rows (3 luma
    // rows rounded up), so the frame is 18 + 2 x 6 = 30 bytes.
    EXPECT_EQ(o.yPitch, 6u);
    EXPECT_EQ(o.chromaPitch, 3u);
    EXPECT_EQ(o.frameBytes, 6u * 3 + 2 * 3 * 2);

    // Four layouts are refused: a zero side, a pitch of 9 below the width of 10, a side above
    // kMaxFrameSide, and a pitch so large that the frame size no longer fits.
    EXPECT_FALSE(MakeFrameLayout(0, 10).ok());
    EXPECT_FALSE(MakeFrameLayout(10, 10, 9).ok());
    EXPECT_FALSE(MakeFrameLayout(kMaxFrameSide + 1, 10).ok());
    EXPECT_FALSE(MakeFrameLayout(16, kMaxFrameSide, 0xFFFFFFF0u).ok());

    // Each copy damages one field of a good layout: one byte short of the planes, a chroma pitch
    // that is not half the luma pitch, or a U plane that starts at the end of the frame.
    FrameLayout bad = l;
    bad.frameBytes -= 1;
    EXPECT_FALSE(LayoutIsValid(bad));
    bad = l;
    bad.chromaPitch = 319;
    EXPECT_FALSE(LayoutIsValid(bad));
    bad = l;
    bad.uOffset = l.frameBytes;
    EXPECT_FALSE(LayoutIsValid(bad));
}

TEST(Convert, InvalidLayoutWritesNothing) {
    FrameLayout l = Layout(16, 4);
    l.frameBytes = 10;  // planes outside the frame
    // Frame and rgb are pre-filled with marker bytes, so any write by a refused call shows in the
    // comparisons below.
    std::vector<std::uint8_t> src(256, 7), frame(l.frameBytes, 0x11);
    std::vector<std::uint32_t> rgb(64, 0x22);
    EXPECT_FALSE(PackedToYV12(src.data(), kInputYUY2, frame.data(), l));
    EXPECT_FALSE(RgbToYV12(src.data(), 16, 4, true, frame.data(), l));
    EXPECT_FALSE(Rgb16ToYV12(src.data(), 16, 4, false, frame.data(), l));
    EXPECT_FALSE(FillBlack(frame.data(), l, 0, 4));
    EXPECT_FALSE(YV12ToRgb32(frame.data(), l, rgb.data(), true));
    EXPECT_EQ(frame, std::vector<std::uint8_t>(10, 0x11));
    EXPECT_EQ(rgb, std::vector<std::uint32_t>(64, 0x22));
    // An unknown packed kind is refused too.
    const FrameLayout good = Layout(16, 4);
    std::vector<std::uint8_t> f2(good.frameBytes);
    // The packed kinds are indexed as kind - 1 into three byte orders in
    // PackedChromaIsTheTruncatedMeanOfTwoRows, so 4 is none of them. A height of 0 is refused as
    // well.
    EXPECT_FALSE(PackedToYV12(src.data(), 4, f2.data(), good));
    EXPECT_FALSE(RgbToYV12(src.data(), 16, 0, true, f2.data(), good));
}

TEST(Convert, PackedInputStride) {
    struct Case {
        std::uint32_t width, bpp;
        std::size_t stride;
    } cases[] = {{5, 3, 16}, {4, 3, 12}, {1, 3, 4}, {5, 2, 12}, {4, 2, 8}, {3, 4, 12}, {0, 3, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(PackedInputStride(c.width, c.bpp), c.stride) << c.width << "x" << c.bpp;
    }
}

// One YUV colour over a whole frame, through both qualities.
TEST(Convert, Yv12ToRgb32KnownColours) {
    struct Case {
        std::uint8_t y, u, v;
        std::uint8_t hq[3];  // R, G, B
        std::uint8_t lq[3];
    } cases[] = {
        {16, 128, 128, {1, 1, 1}, {0, 0, 0}},
        {235, 128, 128, {255, 255, 255}, {252, 252, 252}},
        {128, 128, 128, {131, 131, 131}, {130, 130, 130}},
        {81, 90, 240, {255, 0, 0}, {253, 0, 0}},
        {255, 255, 255, {255, 103, 255}, {255, 130, 255}},
    };
    // Width 37 leaves a scalar tail after the vector groups. Height 5 ends with a chroma row that
    // covers a single luma row.
    const std::uint32_t w = 37, h = 5;
    const FrameLayout l = Layout(w, h);
    for (const Case& c : cases) {
        std::vector<std::uint8_t> frame(l.frameBytes);
        // The three memsets cover whole planes, padding included, using the plane offsets from the
        // layout.
        std::memset(frame.data(), c.y, l.vOffset);
        std::memset(frame.data() + l.vOffset, c.v, l.uOffset - l.vOffset);
        std::memset(frame.data() + l.uOffset, c.u, l.frameBytes - l.uOffset);
        for (SimdLevel level : Levels()) {
            for (bool hq : {true, false}) {
                // 0xDEADBEEF marks any pixel the call did not write.
                std::vector<std::uint32_t> rgb(w * h, 0xDEADBEEF);
                ASSERT_TRUE(YV12ToRgb32(frame.data(), l, rgb.data(), hq, level));
                const std::uint8_t* want = hq ? c.hq : c.lq;
                // Only the low 24 bits, 0xRRGGBB, are compared, because the fourth byte differs
                // between the two qualities, as the next test shows.
                const std::uint32_t rgbWant =
                    std::uint32_t{want[0]} << 16 | std::uint32_t{want[1]} << 8 | want[2];
                for (std::uint32_t i = 0; i < w * h; ++i) {
                    ASSERT_EQ(rgb[i] & 0xFFFFFF, rgbWant)
                        << "Y" << int(c.y) << " U" << int(c.u) << " V" << int(c.v) << " hq " << hq
                        << " " << SimdLevelName(level) << " pixel " << i;
                }
            }
        }
    }
}

TEST(Convert, Yv12ToRgb32FourthByte) {
    // High quality leaves the luma term in the X byte; the table leaves 0.
    const FrameLayout l = Layout(8, 2);
    std::vector<std::uint8_t> frame(l.frameBytes, 128);
    // Y 16 with U and V at 128 is black. The high-quality path puts 1 in every byte, the fourth
    // included, while the low-quality path gives all zero.
    std::memset(frame.data(), 16, l.vOffset);
    std::vector<std::uint32_t> rgb(16);
    ASSERT_TRUE(YV12ToRgb32(frame.data(), l, rgb.data(), true));
    EXPECT_EQ(rgb[0], 0x01010101u);
    ASSERT_TRUE(YV12ToRgb32(frame.data(), l, rgb.data(), false));
    EXPECT_EQ(rgb[0], 0u);
}

// RGB pictures of one colour into YV12; -1 is "not checked".
TEST(Convert, RgbToYv12KnownColours) {
    struct Case {
        std::uint8_t r, g, b;
        int y, u, v;
    } cases[] = {
        {0, 0, 0, 16, 128, 128},
        {255, 255, 255, 235, 128, 128},
        {255, 0, 0, -1, 91, 238},
        {0, 0, 255, -1, 238, 110},
    };
    // Width 21 gives a 63-byte RGB24 row padded to a 64-byte stride and exercises the scalar
    // tails. Height 5 leaves a half chroma block at the bottom.
    const std::int32_t w = 21, h = 5;
    const FrameLayout l = Layout(w, h);
    for (const Case& c : cases) {
        for (bool rgb32 : {true, false}) {
            const std::uint32_t bpp = rgb32 ? 4 : 3;
            const std::size_t stride = PackedInputStride(w, bpp);
            std::vector<std::uint8_t> src(stride * h);
            for (std::int32_t r = 0; r < h; ++r) {
                for (std::int32_t x = 0; x < w; ++x) {
                    std::uint8_t* p = &src[r * stride + x * bpp];
                    // Pixels are stored blue, green, red in memory, plus a fourth byte for RGB32.
                    p[0] = c.b;
                    p[1] = c.g;
                    p[2] = c.r;
                    if (rgb32) {
                        p[3] = 0x5A;  // the X byte does not take part
                    }
                }
            }
            for (SimdLevel level : Levels()) {
                std::vector<std::uint8_t> frame(l.frameBytes);
                // The height is positive here; with a uniform picture the row order cannot matter,
                // and the next test checks it.
                ASSERT_TRUE(RgbToYV12(src.data(), w, h, rgb32, frame.data(), l, level));
                const ConstPlanes p = PlanesOf(frame.data(), l);
                for (std::int32_t r = 0; r < h; ++r) {
                    for (std::int32_t x = 0; x < w; ++x) {
                        if (c.y >= 0) {
                            ASSERT_EQ(p.y[r * p.yPitch + x], c.y) << SimdLevelName(level);
                        }
                        // Each chroma sample covers a 2 x 2 luma block, so pixel (x, r) reads
                        // chroma (x / 2, r / 2), and every pixel of a block is checked against the
                        // same value.
                        ASSERT_EQ(p.u[(r / 2) * p.chromaPitch + x / 2], c.u)
                            << SimdLevelName(level) << " rgb32 " << rgb32;
                        ASSERT_EQ(p.v[(r / 2) * p.chromaPitch + x / 2], c.v)
                            << SimdLevelName(level) << " rgb32 " << rgb32;
                    }
                }
            }
        }
    }
}

TEST(Convert, RgbBottomUpAndTopDownGiveTheSamePicture) {
    // Picture rows get their own grey levels; the bottom-up copy holds them
    // in reverse memory order.
    const std::int32_t w = 10, h = 6;
    // Each row holds 30 bytes, rounded up to a 32-byte stride, and only the 30 picture bytes get a
    // grey level.
    const std::size_t stride = PackedInputStride(w, 3);
    std::vector<std::uint8_t> topDown(stride * h), bottomUp(stride * h);
    for (std::int32_t r = 0; r < h; ++r) {
        // Row 0 is black, the last row is white, and the rows between are 40 x r.
        const std::uint8_t grey =
            r == 0 ? 0 : (r == h - 1 ? 255 : static_cast<std::uint8_t>(40 * r));
        std::memset(&topDown[r * stride], grey, w * 3);
        std::memset(&bottomUp[(h - 1 - r) * stride], grey, w * 3);
    }
    const FrameLayout l = Layout(w, h);
    std::vector<std::uint8_t> a(l.frameBytes), b(l.frameBytes);
    // A positive height reads the buffer as bottom-up rows and a negative one as top-down rows, so
    // both calls must produce the same frame.
    ASSERT_TRUE(RgbToYV12(bottomUp.data(), w, h, false, a.data(), l));
    ASSERT_TRUE(RgbToYV12(topDown.data(), w, -h, false, b.data(), l));
    EXPECT_EQ(a, b);
    EXPECT_EQ(a[0], 16);                            // first picture row black
    EXPECT_EQ(a[(h - 1) * l.yPitch + w - 1], 235);  // last one white
}

TEST(Convert, Rgb16Table) {
    struct Case {
        // The pixel is one 16-bit value, and rgb555 chooses 5-5-5 bit fields over 5-6-5. So 0xF800
        // in 5-6-5 and 0x7C00 in 5-5-5 are both full red and give the same bytes. 0x03E0 is full
        // green in 5-5-5 but sets only the low five of six green bits in 5-6-5.
        std::uint16_t pixel;
        bool rgb555;
        std::uint8_t y, u, v;
    } cases[] = {
        {0x0000, false, 0, 128, 128}, {0xFFFF, false, 250, 126, 126}, {0xF800, false, 74, 86, 252},
        {0x7C00, true, 74, 86, 252},  {0x03E0, true, 145, 45, 24},    {0x03E0, false, 72, 86, 76},
    };
    for (const Case& c : cases) {
        const std::int32_t w = 3, h = 3;  // odd on both axes: edge blocks replicate
        const std::size_t stride = PackedInputStride(w, 2);
        std::vector<std::uint8_t> src(stride * h);
        for (std::int32_t r = 0; r < h; ++r) {
            for (std::int32_t x = 0; x < w; ++x) {
                // Each 16-bit pixel is stored low byte first.
                src[r * stride + 2 * x] = static_cast<std::uint8_t>(c.pixel);
                src[r * stride + 2 * x + 1] = static_cast<std::uint8_t>(c.pixel >> 8);
            }
        }
        const FrameLayout l = Layout(w, h);
        std::vector<std::uint8_t> frame(l.frameBytes);
        ASSERT_TRUE(Rgb16ToYV12(src.data(), w, h, c.rgb555, frame.data(), l));
        const ConstPlanes p = PlanesOf(frame.data(), l);
        // Pixel (2, 2) and chroma (1, 1) sit in the last, half-filled block on both axes.
        EXPECT_EQ(p.y[2 * p.yPitch + 2], c.y) << std::hex << c.pixel;
        EXPECT_EQ(p.u[p.chromaPitch + 1], c.u) << std::hex << c.pixel;
        EXPECT_EQ(p.v[p.chromaPitch + 1], c.v) << std::hex << c.pixel;
    }
    // A block of two white and two black pixels: truncated mean of the four.
    const std::uint8_t src[8] = {0xFF, 0xFF, 0, 0, 0xFF, 0xFF, 0, 0};
    const FrameLayout l = Layout(2, 2);
    std::vector<std::uint8_t> frame(l.frameBytes);
    ASSERT_TRUE(Rgb16ToYV12(src, 2, 2, false, frame.data(), l));
    // Each row is a white pixel and then a black one, so the block mixes chroma 126 for white and
    // 128 for black. The sum of 508 shifted right by 2 gives 127.
    EXPECT_EQ(frame[l.uOffset], (126 + 126 + 128 + 128) >> 2);
}

TEST(Convert, PackedChromaIsTheTruncatedMeanOfTwoRows) {
    // Width 38 is 19 pairs, which leaves a tail after any vector groups.
    const std::uint32_t w = 38, h = 2;
    const std::size_t stride = PackedInputStride(w, 2);
    for (int kind : {kInputYUY2, kInputYVYU, kInputUYVY}) {
        // Per pair: luma 2x and 2x+1 (+100 on row 1), U 100 / 103, V 50 / 53.
        std::vector<std::uint8_t> src(stride * h);
        for (std::uint32_t r = 0; r < h; ++r) {
            for (std::uint32_t x = 0; x < w; x += 2) {
                std::uint8_t* p = &src[r * stride + 2 * x];
                // The luma ramp is x on row 0 and x + 100 on row 1, at most 137 for width 38, so
                // output luma can be compared with x directly.
                const std::uint8_t y0 = static_cast<std::uint8_t>(x + 100 * r);
                const std::uint8_t u = r ? 103 : 100, v = r ? 53 : 50;
                // The rows give the byte orders of the three kinds in kind order: Y U Y V, then Y
                // V Y U, then U Y V Y.
                const std::uint8_t bytes[3][4] = {{y0, u, static_cast<std::uint8_t>(y0 + 1), v},
                                                  {y0, v, static_cast<std::uint8_t>(y0 + 1), u},
                                                  {u, y0, v, static_cast<std::uint8_t>(y0 + 1)}};
                std::memcpy(p, bytes[kind - 1], 4);
            }
        }
        for (SimdLevel level : Levels()) {
            const FrameLayout l = Layout(w, h);
            std::vector<std::uint8_t> frame(l.frameBytes);
            ASSERT_TRUE(PackedToYV12(src.data(), kind, frame.data(), l, level));
            const ConstPlanes p = PlanesOf(frame.data(), l);
            for (std::uint32_t x = 0; x < w; ++x) {
                ASSERT_EQ(p.y[x], x) << kind << SimdLevelName(level);
                ASSERT_EQ(p.y[p.yPitch + x], x + 100) << kind << SimdLevelName(level);
            }
            for (std::uint32_t c = 0; c < w / 2; ++c) {
                // U (100 + 103) / 2 = 101.5 and V (50 + 53) / 2 = 51.5 both truncate down.
                ASSERT_EQ(p.u[c], 101) << kind << SimdLevelName(level);
                ASSERT_EQ(p.v[c], 51) << kind << SimdLevelName(level);
            }
        }
    }
}

TEST(Convert, FillBlackAndPaddingStaysBlack) {
    // Pitch 16 for width 10 gives a chroma pitch of 8, with chroma columns 5 to 7 as padding. The
    // frame starts as 0x33, so any unwritten byte shows.
    const FrameLayout l = Layout(10, 6, 16);
    std::vector<std::uint8_t> frame(l.frameBytes, 0x33);
    // Rows 0 to 6 cover the whole frame, so luma becomes 0 and chroma 0x80 down to the last
    // padding byte.
    ASSERT_TRUE(FillBlack(frame.data(), l, 0, 6));
    const ConstPlanes p = PlanesOf(frame.data(), l);
    for (std::uint32_t i = 0; i < l.yPitch * l.height; ++i) {
        ASSERT_EQ(p.y[i], 0);
    }
    for (std::uint32_t i = 0; i < l.chromaPitch * ChromaHeight(l); ++i) {
        ASSERT_EQ(p.u[i], 0x80);
        ASSERT_EQ(p.v[i], 0x80);
    }
    // A white picture leaves the columns between width and pitch black.
    const std::size_t stride = PackedInputStride(10, 4);
    // A white RGB32 picture over the black frame must write only the columns below the width. So
    // luma columns 10 to 15 and chroma columns 5 to 7 must stay black at every level.
    std::vector<std::uint8_t> white(stride * 6, 0xFF);
    for (SimdLevel level : Levels()) {
        ASSERT_TRUE(RgbToYV12(white.data(), 10, 6, true, frame.data(), l, level));
        for (std::uint32_t r = 0; r < 6; ++r) {
            for (std::uint32_t x = 10; x < 16; ++x) {
                ASSERT_EQ(p.y[r * p.yPitch + x], 0) << SimdLevelName(level);
            }
        }
        for (std::uint32_t r = 0; r < 3; ++r) {
            for (std::uint32_t x = 5; x < 8; ++x) {
                ASSERT_EQ(p.u[r * p.chromaPitch + x], 0x80);
            }
        }
    }
    // Letter-box rows: rows 3-4 (and chroma rows 1-2 that touch them);
    // rows past the height are ignored.
    std::vector<std::uint8_t> f2(l.frameBytes, 0x33);
    // Start row 3 with a count of 100 is clipped to rows 3 to 5. Chroma row 1 covers luma rows 2
    // and 3, so chroma rows 1 and 2 turn 0x80.
    ASSERT_TRUE(FillBlack(f2.data(), l, 3, 100));
    // Row 2 keeps its bytes, its last padding byte included, and chroma row 0 keeps 0x33.
    EXPECT_EQ(f2[2 * l.yPitch + 15], 0x33);
    EXPECT_EQ(f2[3 * l.yPitch], 0);
    EXPECT_EQ(f2[l.vOffset], 0x33);
    EXPECT_EQ(f2[l.vOffset + l.chromaPitch], 0x80);
    EXPECT_EQ(f2[l.frameBytes - 1], 0x80);
    // Starting at the height leaves nothing to fill, and the call still returns true.
    EXPECT_TRUE(FillBlack(f2.data(), l, 6, 1));  // nothing to do
}

TEST(Convert, CopyYv12UsesEachSidesPitch) {
    // The source pitch is 12 and the destination pitch 8, and each side's rows are stepped with
    // its own pitch. That is 7 luma bytes per row, and 4 chroma bytes per row over 3 chroma rows.
    const FrameLayout src = Layout(7, 5, 12);
    const FrameLayout dst = Layout(7, 5, 8);
    std::vector<std::uint8_t> a(src.frameBytes), b(dst.frameBytes, 0xEE);
    // Multiplying by 7 gives the 96 source bytes distinct values, so a row taken from the wrong
    // place fails the memcmp.
    for (std::size_t i = 0; i < a.size(); ++i) {
        a[i] = static_cast<std::uint8_t>(i * 7);
    }
    ASSERT_TRUE(CopyYV12(PlanesOf(a.data(), src), b.data(), dst));
    const ConstPlanes s = PlanesOf(a.data(), src), d = PlanesOf(b.data(), dst);
    for (std::uint32_t r = 0; r < 5; ++r) {
        EXPECT_EQ(std::memcmp(d.y + r * d.yPitch, s.y + r * s.yPitch, 7), 0);
        EXPECT_EQ(d.y[r * d.yPitch + 7], 0xEE);  // padding untouched
    }
    for (std::uint32_t r = 0; r < 3; ++r) {
        EXPECT_EQ(std::memcmp(d.u + r * d.chromaPitch, s.u + r * s.chromaPitch, 4), 0);
        EXPECT_EQ(std::memcmp(d.v + r * d.chromaPitch, s.v + r * s.chromaPitch, 4), 0);
    }
}

TEST(Convert, Rgb565WhiteAndGrey) {
    // The 19 pixels leave a scalar tail, and d has one extra element that must keep 0x1234.
    std::vector<std::uint32_t> src(19);
    for (std::size_t i = 0; i < src.size(); ++i) {
        src[i] = i % 2 ? 0x00808080u : 0x00FFFFFFu;
    }
    for (SimdLevel level : Levels()) {
        std::vector<std::uint16_t> d(src.size() + 1, 0x1234);
        Rgb32ToRgb565(src.data(), d.data(), src.size(), level);
        for (std::size_t i = 0; i < src.size(); ++i) {
            // 0x808080 keeps the top 5, 6 and 5 bits of its channels, which are 10000, 100000 and
            // 10000 and pack into 0x8410. White gives 0xFFFF.
            ASSERT_EQ(d[i], i % 2 ? 0x8410 : 0xFFFF) << i << SimdLevelName(level);
        }
        EXPECT_EQ(d.back(), 0x1234);
    }
}

TEST(Convert, RgbSurfaceIsCentredAndClipped) {
    // The offset is (8 - 4) / 2 = 2 across and (6 - 2) / 2 = 2 down.
    EXPECT_EQ(CentreOffset(8, 6, 4, 2).x, 2);
    EXPECT_EQ(CentreOffset(8, 6, 4, 2).y, 2);
    std::vector<std::uint32_t> pic(4 * 2);
    for (std::size_t i = 0; i < pic.size(); ++i) {
        pic[i] = 0x00102030u + static_cast<std::uint32_t>(i);
    }
    // RGB24, surface 8 x 6 with a 28-byte pitch.
    std::vector<std::uint8_t> surf(28 * 6, 0xEE);
    // RGB24 pixels take 3 bytes each, in B, G, R order, so pixel 0 lands at row 2, byte 2 x 3.
    // Pixel 7, the last of picture row 1, lands at surface row 3, column 5 with blue 0x30 + 7 =
    // 0x37. Column 6 and row 4 keep 0xEE.
    ASSERT_TRUE(WriteRgbSurface(pic.data(), 4, 2, RgbSurfaceFormat::kRgb24, surf.data(), 28, 8, 6));
    EXPECT_EQ(surf[2 * 28 + 2 * 3], 0x30);  // pixel 0, B
    EXPECT_EQ(surf[2 * 28 + 2 * 3 + 2], 0x10);
    EXPECT_EQ(surf[3 * 28 + 5 * 3], 0x37);  // pixel 7
    EXPECT_EQ(surf[3 * 28 + 6 * 3], 0xEE);
    EXPECT_EQ(surf[4 * 28 + 2 * 3], 0xEE);
    // A picture larger than the surface keeps its middle.
    std::vector<std::uint32_t> small(2 * 1, 0xFFFFFFFF);
    // A 2 x 1 RGB32 surface with pitch 8 receives columns 1 and 2 of the picture's first row.
    ASSERT_TRUE(WriteRgbSurface(pic.data(), 4, 2, RgbSurfaceFormat::kRgb32,
                                reinterpret_cast<std::uint8_t*>(small.data()), 8, 2, 1));
    EXPECT_EQ(small[0], pic[1]);
    EXPECT_EQ(small[1], pic[2]);
    // Pitch 20 is below the 8 x 4 bytes of an RGB32 row of 8 pixels, so the call is refused.
    EXPECT_FALSE(
        WriteRgbSurface(pic.data(), 4, 2, RgbSurfaceFormat::kRgb32, surf.data(), 20, 8, 6));
}

TEST(Convert, Yv12SurfacePlanes) {
    // The planes hold 1 for Y, 2 for V and 3 for U, so each surface byte shows which plane it came
    // from, and 0 where nothing was written.
    const FrameLayout l = Layout(6, 4);
    std::vector<std::uint8_t> frame(l.frameBytes);
    std::memset(frame.data(), 1, l.vOffset);
    std::memset(frame.data() + l.vOffset, 2, l.uOffset - l.vOffset);
    std::memset(frame.data() + l.uOffset, 3, l.frameBytes - l.uOffset);
    // Surface 8 x 6 with pitch 10: Y 60 bytes, then V and U at pitch 5, 3 rows each.
    std::vector<std::uint8_t> s(60 + 15 + 15, 0);
    // The 6 x 4 picture is centred in the 8 x 6 surface, so luma row 3, column 5 is inside it and
    // column 6 is outside. The V bytes come before the U bytes in the surface, as in the frame.
    ASSERT_TRUE(YV12ToYV12Surface(frame.data(), l, s.data(), 10, 8, 6));
    EXPECT_EQ(s[3 * 10 + 5], 1);
    EXPECT_EQ(s[3 * 10 + 6], 0);
    EXPECT_EQ(s[60 + 5 + 2], 2);
    EXPECT_EQ(s[60 + 2 * 5], 0);
    EXPECT_EQ(s[75 + 5 + 2], 3);
    EXPECT_EQ(s[75 + 3], 0);
}

// Packed surface rows of 16, 12 and odd widths: the bytes of the row and
// not one byte past its last pixel.
TEST(Convert, PackedSurfaceRowsStopAtTheirLastPixel) {
    // The widths cover multiples of 16, 8 and 4, odd widths, and widths below one pair, so every
    // vector group and tail size gets a row.
    for (std::uint32_t w : {16u, 12u, 8u, 4u, 13u, 15u, 1u, 2u, 3u, 33u}) {
        const FrameLayout l = Layout(w, 2);
        std::vector<std::uint8_t> frame(l.frameBytes);
        // The bytes are numbered from 1, so a sample taken from the wrong place carries a
        // different value.
        for (std::size_t i = 0; i < frame.size(); ++i) {
            frame[i] = static_cast<std::uint8_t>(i + 1);
        }
        const ConstPlanes p = PlanesOf(frame.data(), l);
        for (int kind : {kInputYUY2, kInputYVYU, kInputUYVY}) {
            for (SimdLevel level : Levels()) {
                // Each row has 16 spare bytes filled with 0xA5 that must survive, and Guarded also
                // checks the bytes around the whole buffer.
                const std::size_t pitch = 2 * w + 16;
                Guarded surf(pitch * 2);
                std::memset(surf.data(), 0xA5, surf.size());
                ASSERT_TRUE(YV12ToPacked(frame.data(), l, kind, surf.data(), pitch, w, 2, level));
                EXPECT_TRUE(surf.GuardsIntact());
                for (std::uint32_t r = 0; r < 2; ++r) {
                    const std::uint8_t* row = surf.data() + r * pitch;
                    for (std::uint32_t x = 0; x < w; ++x) {
                        const std::uint8_t y = p.y[r * p.yPitch + x];
                        // YUY2 and UYVY put U on even pixels and V on odd ones, and YVYU does the
                        // reverse. Both luma rows take their chroma from chroma row 0, which they
                        // share.
                        const std::uint8_t c =
                            x % 2 == (kind == kInputYVYU ? 1u : 0u) ? p.u[x / 2] : p.v[x / 2];
                        // UYVY carries luma in the second byte of each 2-byte pixel, and the other
                        // kinds carry it in the first.
                        const int yAt = kind == kInputUYVY ? 1 : 0;
                        ASSERT_EQ(row[2 * x + yAt], y) << w << " " << kind << " " << x;
                        ASSERT_EQ(row[2 * x + 1 - yAt], c) << w << " " << kind << " " << x;
                    }
                    for (std::size_t b = 2 * w; b < pitch; ++b) {
                        ASSERT_EQ(row[b], 0xA5) << "width " << w << " kind " << kind << " byte "
                                                << b << " " << SimdLevelName(level);
                    }
                }
            }
        }
    }
}

TEST(Scale, StepsStayInsideTheSource) {
    // (S - 1) / D: 640 -> 640 steps by 639/640; the last sample blends
    // columns 637 and 638 and never reaches column 640.
    EXPECT_EQ(ScaleStep(640, 640), 65433u);
    EXPECT_EQ((639u * 65433u) >> 16, 637u);
    EXPECT_EQ(ScaleStep(640, 1280), (640u * 65536 - 65536) / 1280);
    // A one-pixel source, or an empty side, yields a step of 0.
    EXPECT_EQ(ScaleStep(1, 100), 0u);
    EXPECT_EQ(ScaleStep(0, 100), 0u);
    EXPECT_EQ(ScaleStep(100, 0), 0u);
    for (std::uint32_t s : {2u, 3u, 352u, 1080u}) {
        for (std::uint32_t d : {1u, 2u, 7u, 704u, 1920u}) {
            // The last destination sample sits at (d - 1) x step in 16.16 fixed point. Its integer
            // part plus one, the right neighbour a blend reads, must stay below the source width.
            const std::uint64_t last = std::uint64_t{d - 1} * ScaleStep(s, d);
            EXPECT_LT((last >> 16) + 1, s) << s << "->" << d;
        }
    }
}

TEST(Scale, NearestPicksAndClamps) {
    const std::uint32_t src[4] = {0x000A0B0C, 0x00010203, 0x00040506, 0x00070809};
    std::uint8_t d[3 * 4];
    // A start of 0x8000 and a step of 0x10000 sample 0.5, 1.5, 2.5 and 3.5, which truncate to
    // pixels 0 to 3. Each pixel is written as three bytes: B, G, R.
    ScaleRowNearest(src, 4, d, 0x8000, 0x10000, 4);  // 0.5, 1.5, ...
    const std::uint8_t want[] = {0x0C, 0x0B, 0x0A, 3, 2, 1, 6, 5, 4, 9, 8, 7};
    EXPECT_EQ(std::memcmp(d, want, sizeof want), 0);
    // A step that would run past the row keeps to its last pixel.
    ScaleRowNearest(src, 4, d, 0, 0x30000, 4);
    EXPECT_EQ(d[3 * 3], 9);
}

TEST(Scale, BilinearImageIsBottomUpAndWeighsInFifteenBits) {
    // Top-down source: top row red, bottom row blue.
    const std::uint32_t src[4] = {0x00FF0000, 0x00FF0000, 0x000000FF, 0x000000FF};
    for (SimdLevel level : Levels()) {
        std::uint8_t d[2 * 6];
        ASSERT_TRUE(ScaleImageBilinear(src, 2, 2, 8, d, 2, 2, 6, level));
        // Row 0 of the bitmap is the bottom of the picture; full weights
        // give 254, not 255 (15-bit weights of 32767).
        EXPECT_EQ(d[0], 254);
        EXPECT_EQ(d[2], 0);
        // Row 1 sits half way up. The two rows weigh 16384 and 32767 - 16384,
        // so red (from the row before) keeps a little more than blue.
        EXPECT_EQ(d[6 + 2], 127);
        EXPECT_EQ(d[6 + 0], 126);
    }
    std::uint8_t d[6];
    EXPECT_FALSE(ScaleImageBilinear(src, 2, 2, 4, d, 2, 1, 6));  // pitch below the width
    // A one-pixel source has no neighbour to the right or below.
    const std::uint32_t one = 0x00FFFFFF;
    // A one-pixel source still scales to two output pixels. The second one, whose blue byte is
    // d[3], gets white at the full weight of 254, with no neighbour to blend.
    ASSERT_TRUE(ScaleImageBilinear(&one, 1, 1, 4, d, 2, 1, 6));
    EXPECT_EQ(d[3], 254);
}

}  // namespace
}  // namespace morvent
