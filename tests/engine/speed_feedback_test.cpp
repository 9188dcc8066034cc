/*
 * Checks two pieces of feedback output: the buffering bar's pixels, which are compared one by one
 * against a rectangle model of the filled and empty parts, and the performance diagnosis text,
 * which is checked for its line order and format. Each case traces one fill value through to the
 * column where the filled part stops.
 */
#include "engine/speed_feedback.h"

#include <gtest/gtest.h>

namespace morvent {
namespace {

// Colour at (x, y) of a bar picture.
std::uint32_t At(const std::vector<std::uint32_t>& bar, int width, int x, int y) {
    // Pixels are stored row by row, so (x, y) is at index y * width + x.
    return bar[static_cast<std::size_t>(y) * width + x];
}

// The inner span runs from x = 4 to width - 4, so 100 columns at width 108. A 50% fill ends at 4 +
// 50 = 54. The value 250 is held to 104, and 0 stays at 4. A percent of -1 takes its share from
// position and duration: 25 of 100 gives 29, and a zero duration fills nothing.
TEST(BufferingBar, FillsItsShareOfTheInnerSpan) {
    struct Case {
        int width, percent;
        std::int64_t position, duration;
        int split;  // first x of the empty part
    } const cases[] = {
        {108, 50, 0, 0, 54},   {108, 0, 0, 0, 4},      {108, 100, 0, 0, 104},
        {108, 250, 0, 0, 104}, {108, -1, 25, 100, 29}, {108, -1, 5, 0, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.percent) + " " + std::to_string(c.position));
        const auto bar = RenderBufferingBar(c.width, c.percent, c.position, c.duration);
        ASSERT_EQ(bar.size(), static_cast<std::size_t>(c.width) * kBufferingBarHeight);
        for (int y = 0; y < kBufferingBarHeight; ++y) {
            for (int x = 0; x < c.width; ++x) {
                std::uint32_t want = 0;
                // Filled pixels cover rows 3 to 12, while the empty part covers only rows 4 to 11.
                // Everything else, including the 4-column margins, must be 0.
                if (x >= 4 && x < c.split && y >= 3 && y <= 12)
                    want = kBarFilledColour;
                if (x >= c.split && x < c.width - 4 && y >= 4 && y <= 11)
                    want = kBarEmptyColour;
                ASSERT_EQ(At(bar, c.width, x, y), want) << x << "," << y;
            }
        }
    }
    // A zero width, or one above kBufferingBarMaxWidth, gives no picture at all.
    EXPECT_TRUE(RenderBufferingBar(0, 50).empty());
    EXPECT_TRUE(RenderBufferingBar(kBufferingBarMaxWidth + 1, 50).empty());
    // At width 6 the margins leave no inner span, so the picture is all zero.
    const auto narrow = RenderBufferingBar(6, 50);
    EXPECT_EQ(narrow, std::vector<std::uint32_t>(6 * kBufferingBarHeight, 0));
}

TEST(PerformanceDiagnosis, ListsTheFeaturesInUseInOrder) {
    // The lookup wraps each key in angle brackets, so the output shows which keys were asked for
    // and in what order.
    const LanguageLookup text = [](const char* key) { return std::string("<") + key + ">"; };
    // A default diagnosis gives an empty string.
    EXPECT_EQ(BuildPerformanceDiagnosis({}, text), "");
    SpeedDiagnosis d;
    d.soundVideoSkew = true;
    d.postProcessingLevel = 60;
    d.videoFilterKeys = {"Options_VideoFilters_Sharpen"};
    d.noMmx = true;
    // Lines follow a fixed order, not the order the fields were set. Each line ends in CRLF, and
    // the level is written after its label as " 60%".
    EXPECT_EQ(BuildPerformanceDiagnosis(d, text),
              "<CPUDoesntMMX>\r\n<PostProcessingLevel> 60%\r\n"
              "<Options_VideoFilters_Sharpen>\r\n<SoundVideoStreamSkew>\r\n");
}

}  // namespace
}  // namespace morvent
