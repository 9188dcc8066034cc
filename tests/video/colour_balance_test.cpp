/*
 * Runs ApplyColourBalance over uniform YV12 frames and compares the result with a table of
 * expected luma and chroma bytes. It also checks that a layout too small for its own planes leaves
 * the buffer as it was.
 */
#include "video/colour_balance.h"

#include <gtest/gtest.h>

#include <vector>

namespace morvent {
namespace {

struct BalanceCase {
    // Brightness, contrast and saturation use 50 as neutral. yIn and cIn fill the luma plane and
    // both chroma planes, and yOut and cOut are the bytes expected afterwards.
    int brightness, contrast, saturation;
    std::uint8_t yIn, yOut;
    std::uint8_t cIn, cOut;
};

TEST(ColourBalance, MapsLumaAndChroma) {
    const BalanceCase cases[] = {
        {50, 50, 50, 100, 100, 160, 160},   // neutral: untouched
        {50, 100, 50, 100, 200, 160, 192},  // double contrast scales chroma too
        {0, 50, 50, 100, 0, 160, 160},      // brightness 0 takes 128 off, not below 0
        {0, 50, 50, 200, 72, 60, 60},      {100, 50, 50, 200, 255, 60, 60},  // clamped at white
        {50, 50, 0, 90, 90, 20, 128},                                        // no saturation: grey
        {50, 50, 100, 90, 90, 40, 0},    // chroma clamped at -128
        {20, 50, 50, 90, 14, 128, 128},  // fade by 30 points
    };
    auto layout = MakeFrameLayout(6, 4);
    ASSERT_TRUE(layout);
    for (const BalanceCase& c : cases) {
        std::vector<std::uint8_t> frame(layout->frameBytes);
        Planes p = PlanesOf(frame.data(), *layout);
        // Filling whole pitch-by-rows spans also puts the value in any padding, so the last-byte
        // checks below show whether padding is processed as well.
        std::fill(p.y, p.y + p.yPitch * layout->height, c.yIn);
        std::fill(p.v, p.v + p.chromaPitch * ChromaHeight(*layout), c.cIn);
        std::fill(p.u, p.u + p.chromaPitch * ChromaHeight(*layout), c.cIn);
        ApplyColourBalance(frame.data(), *layout, c.brightness, c.contrast, c.saturation);
        SCOPED_TRACE(testing::Message()
                     << c.brightness << "/" << c.contrast << "/" << c.saturation);
        EXPECT_EQ(p.y[0], c.yOut);
        EXPECT_EQ(p.y[p.yPitch * layout->height - 1], c.yOut);  // padding included
        EXPECT_EQ(p.v[0], c.cOut);
        EXPECT_EQ(p.u[p.chromaPitch * ChromaHeight(*layout) - 1], c.cOut);
    }
}

TEST(ColourBalance, LeavesInvalidLayoutsAlone) {
    FrameLayout bogus;
    bogus.width = 64;
    bogus.height = 64;
    bogus.frameBytes = 16;  // far too small for the planes it claims
    std::vector<std::uint8_t> frame(16, 77);
    ApplyColourBalance(frame.data(), bogus, 0, 100, 100);
    // Every byte must still be 77, because the call returns without writing when the planes do not
    // fit the frame.
    EXPECT_EQ(frame, std::vector<std::uint8_t>(16, 77));
}

}  // namespace
}  // namespace morvent
