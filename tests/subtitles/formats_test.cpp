// Each format against a fixture that exercises its features: times, line
// breaks, styles, colours, karaoke, directives, shifts, timers and
// malformed lines that must be skipped without losing their neighbours.
#include <gtest/gtest.h>

#include "subtitles/subtitle_test_util.h"

namespace morvent::test {
namespace {

struct FixtureCase {
    const char* file;
    std::int64_t rate;
    std::int64_t scale;
    std::vector<Row> rows;
};

std::string F(int b, int i, int u, int cs, int size, const char* face) {
    return "{b=" + std::to_string(b) + " i=" + std::to_string(i) + " u=" + std::to_string(u) +
           " cs=" + std::to_string(cs) + " size=" + std::to_string(size) + " face=" + face + "}";
}

const std::string kTagBold = F(1, 0, 0, 1, 0, "");
const std::string kTagPlain = F(0, 0, 0, 1, 0, "");
const std::string kTagItalic = F(0, 1, 0, 1, 0, "");
const std::string kMdPlain = F(0, 0, 0, 254, 0, "");
const std::string kMdItalic = F(0, 1, 0, 254, 0, "");

const std::vector<FixtureCase>& Cases() {
    static const std::vector<FixtureCase> cases = {
        {"features.srt",
         25,
         1,
         {
             // "," or "." before the milliseconds; CR LF inside the text is one break.
             {10000000, 25000000, "Line one\\NLine two"},
             // Nested bold emits once on and once off; "blueviolet" is blue.
             {30000000, 40000000,
              kTagBold + "abc" + kTagPlain + " {#0000FF}x{colour} {#00FF7F}y{colour}"},
             // The empty subtitle 3 is dropped without swallowing subtitle 4.
             {70000000, 80000000, "back\\slash\\Nnext <notatag> " + kTagItalic + "unclosed"},
             {90000000, 100000000, "last without blank line"},
         }},
        {"features.smi",
         25,
         1,
         {
             {10000000, 25000000,
              "Hello & " + kTagBold + "bold" + kTagPlain + "\\Nworld <3>  \"q\" &other;"},
             // The sync holding only &nbsp; ends the entry before it and adds none;
             // a sync with the same start as the next lasts 10 seconds.
             {40000000, 140000000, "{#FF0000}red text"},
             // A quoted time is not read, so that sync is skipped like any tag.
             {40000000, 60000000, "same start quoted"},
             {60000000, 160000000, "last"},
         }},
        {"features.rt",
         25,
         1,
         {
             {15000000, 32500000, "First\\Nline"},
             {32500000, 600000000, "Second"},
             {600000000, 700000000, "Third"},
         }},
        {"wrapper.smil",
         25,
         1,
         {
             {15000000, 32500000, "First\\Nline"},
             {32500000, 600000000, "Second"},
             {600000000, 700000000, "Third"},
         }},
        {"features.sub",
         25,
         1,
         {
             {10000000, 20000000, "Hello\\NWorld"},
             // Entry-wide bold stays after the break; line-local italic ends there.
             {40000000, 60000000,
              F(1, 0, 0, 254, 0, "") + "Bold" + F(1, 1, 0, 254, 0, "") + " both\\N" +
                  F(1, 0, 0, 254, 0, "") + "line two"},
             // Colours are written blue-green-red.
             {80000000, 100000000, "{#FF0000}red line\\N{colour}{#0000FF}blue entry\\Nplain"},
             {120000000, 140000000,
              F(0, 0, 0, 254, 20, "") + F(0, 0, 0, 254, 20, "Courier") + "sized\\N" + kMdPlain +
                  "back {unknown}"},
         }},
        {"features.mpl",
         25,
         1,
         {
             {10000000, 25000000, kMdItalic + "Hello\\N" + kMdPlain + "World"},
             {30000000, 40000000, kMdItalic + " both\\N" + kMdPlain + kMdItalic + "lines"},
         }},
        {"subviewer.sub",
         25,
         1,
         {
             // 00:00:01.50 is 1.5 s, plus the half-second [DELAY].
             {20000000, 35000000, "First\\Nsecond [x]"},
             {45000000, 57500000, "Third"},
         }},
        {"stamps.sub",
         25,
         1,
         {
             {10000000, 30000000, "Hello world\\Nx"},
             {40000000, 140000000, "Next"},
         }},
        {"features.dks",
         25,
         1,
         {
             {100000000, 150000000, "First line\\Nsecond"},
             {200000000, 300000000, "Third [x]"},
         }},
        {"features.js",
         25,
         1,
         {
             // 100 ticks per second and a shift of 1.50 (1 s and 50 ticks).
             {25000000, 40000000, "Top left"},
             {45000000, 55000000,
              "Red\\Nnext word " + F(1, 0, 0, 254, 0, "") + " bold" + F(0, 0, 0, 254, 0, "") +
                  " {x {#FF0000}red"},
             {65000000, 75000000, "Named dir joined line"},
             {85000000, 95000000, "plain"},
         }},
        {"features.ssa",
         25,
         1,
         {
             // Timer 50 %: every time doubles; entries sorted by start.
             {20000000, 40000000, "{k}Ka{K}ra" + F(255, 255, 255, 254, 30, "Times") + "ok"},
             {60000000, 80000000, "not karaoke"},
             {100000000, 120000000, "up"},
             {200000000, 250000000,
              "Hello, {#0000FF}" + F(1, 255, 255, 254, 0, "") + "world{colour}{base}\\Nend x {y}"},
         }},
    };
    return cases;
}

TEST(SubtitleFormats, FixturesGiveExpectedEntries) {
    for (const FixtureCase& c : Cases()) {
        SCOPED_TRACE(c.file);
        SubtitleSet set;
        ASSERT_TRUE(LoadSubtitleFile((DataDir() / c.file).string(), c.rate, c.scale, set));
        EXPECT_EQ(Rows(set), c.rows);
    }
}

TEST(SubtitleFormats, SubRipWithoutBlankLinesKeepsEverySubtitle) {
    const char* srt =
        "1\n00:00:01,000 --> 00:00:02,000\nfirst\n1984\n"
        "2\n00:00:03,000 --> 00:00:04,000\nsecond\n"
        "00:00:05,000 --> 00:00:06,000\nthird\n";
    EXPECT_EQ(Rows(ParseText(SubtitleFormat::kSubRip, srt)),
              (std::vector<Row>{{10000000, 20000000, "first\\N1984"},
                                {30000000, 40000000, "second"},
                                {50000000, 60000000, "third"}}));
}

// Text saved as UTF-16, with or without a byte-order mark, reads like the
// same text in UTF-8.
TEST(SubtitleFormats, Utf16TextReadsAsUtf8) {
    const std::u16string text = u"1\n00:00:01,000 --> 00:00:02,000\nCaf\u00e9 \u6f22\U0001F600\n";
    const std::string utf8 =
        "1\n00:00:01,000 --> 00:00:02,000\nCaf\xC3\xA9 \xE6\xBC\xA2\xF0\x9F\x98\x80\n";
    const auto expected = Rows(ParseText(SubtitleFormat::kSubRip, utf8));
    ASSERT_EQ(expected.size(), 1u);
    auto encode = [&](bool little, bool mark) {
        std::string out = mark ? (little ? "\xFF\xFE" : "\xFE\xFF") : "";
        for (char16_t u : text) {
            const char lo = static_cast<char>(u & 0xFF), hi = static_cast<char>(u >> 8);
            out += little ? std::string{lo, hi} : std::string{hi, lo};
        }
        return out;
    };
    for (bool little : {true, false}) {
        for (bool mark : {true, false}) {
            SCOPED_TRACE(std::string(little ? "LE" : "BE") + (mark ? " with mark" : ""));
            EXPECT_EQ(Rows(ParseText(SubtitleFormat::kSubRip, encode(little, mark))), expected);
        }
    }
}

TEST(SubtitleFormats, MicroDvdFramesFollowTheRate) {
    // {25}{50} at 25 fps is 1 s to 2 s; at 24000/1001 it is 25 * 1001 / 24000 s, truncated.
    EXPECT_EQ(Rows(ParseText(SubtitleFormat::kMicroDvd, "{25}{50}x\n", 25, 1)),
              (std::vector<Row>{{10000000, 20000000, "x"}}));
    EXPECT_EQ(Rows(ParseText(SubtitleFormat::kMicroDvd, "{25}{50}x\n", 24000, 1001)),
              (std::vector<Row>{{10427083, 20854166, "x"}}));
    // A stream without a frame rate must not divide by zero.
    EXPECT_EQ(ParseText(SubtitleFormat::kMicroDvd, "{25}{50}x\n", 0, 0).entries.at(0).start,
              10000000);
}

TEST(SubtitleFormats, SsaStylesReachTheEntries) {
    SubtitleSet set;
    ASSERT_TRUE(LoadSubtitleFile((DataDir() / "features.ssa").string(), 25, 1, set));
    ASSERT_EQ(set.entries.size(), 4u);
    EXPECT_EQ(set.playResX, 640);
    EXPECT_EQ(set.playResY, 480);  // derived as X * 3 / 4

    const SubtitleEntry& box = set.entries[0];
    EXPECT_EQ(box.primaryColour, 0xFFFF00u);  // decimal 65535, blue-green-red
    EXPECT_EQ(box.backColour, 0xFFFF0000u);   // BorderStyle 3: opaque box
    EXPECT_EQ(box.baseFont.italic, 1);
    EXPECT_EQ(box.baseFont.charset, 204);
    EXPECT_STREQ(box.baseFont.face, "Verdana");
    EXPECT_EQ(box.alignment, 7);     // "\a2" overrides the style's 10
    EXPECT_EQ(box.marginLeft, 15u);  // non-zero event margin wins
    EXPECT_EQ(box.marginRight, 5u);
    EXPECT_EQ(box.posX, 100);
    EXPECT_EQ(box.posY, 200);
    EXPECT_EQ(box.karaoke, (std::vector<std::int64_t>{0, 10000000, 20000000}));

    const SubtitleEntry& banner = set.entries[1];  // unknown style: "*Default"
    EXPECT_EQ(banner.primaryColour, kNoColour);
    EXPECT_EQ(banner.bannerDelay, 20);  // 10 at Timer 50 %
    EXPECT_EQ(banner.wrapStyle, 2);
    EXPECT_EQ(banner.marginLeft, 0x10000u);

    const SubtitleEntry& scroll = set.entries[2];
    EXPECT_EQ(scroll.scrollDelay, 40);
    EXPECT_EQ(scroll.marginVertical, 100u);
    EXPECT_EQ(scroll.marginLower, 480u - 300u);

    const SubtitleEntry& hello = set.entries[3];
    EXPECT_EQ(hello.primaryColour, 0xFF0000u);
    EXPECT_EQ(hello.backColour, 0x000000u);
    EXPECT_EQ(hello.outline, 1);  // 0 raised to 1 because a shadow is set
    EXPECT_EQ(hello.shadow, 2);
    EXPECT_EQ(hello.alphaStart, 0x80);
    EXPECT_EQ(hello.alphaEnd, 0xFF);
    EXPECT_EQ(hello.alignment, 11);  // SSA 6: top centre
    EXPECT_EQ(hello.hAlignCopy, 3);
    EXPECT_EQ(hello.baseFont.bold, 1);
    EXPECT_EQ(hello.baseFont.size, 20);
    EXPECT_EQ(hello.baseFont.charset, 1);  // Encoding 0 becomes 1
    EXPECT_EQ(hello.marginLeft, 10u);
    EXPECT_EQ(hello.marginRight, 20u);
    EXPECT_EQ(hello.marginVertical, 30u);
    EXPECT_EQ(hello.marginLower, 30u);
    EXPECT_EQ(hello.karaoke, (std::vector<std::int64_t>{0x00FF00}));
}

TEST(SubtitleFormats, SsaAlignmentNumbersMap) {
    const std::pair<int, int> table[] = {{1, 5},  {2, 7},  {3, 6},   {5, 9},  {6, 11},
                                         {7, 10}, {9, 13}, {10, 15}, {11, 14}};
    for (auto [ssa, byte] : table) {
        std::string file = "[Events]\nDialogue: 0,0:00:01.00,0:00:02.00,,,0,0,0,,{\\a" +
                           std::to_string(ssa) + "}x\n";
        SubtitleSet set = ParseText(SubtitleFormat::kSsa, file);
        ASSERT_EQ(set.entries.size(), 1u);
        EXPECT_EQ(set.entries[0].alignment, byte) << "SSA alignment " << ssa;
    }
}

TEST(SubtitleFormats, SsaShiftAndTimerApplyToEveryTime) {
    SubtitleSet set =
        ParseText(SubtitleFormat::kSsa,
                  "ScriptType: v4.00\nTimer: 200.0000\nShift: 1.50\nShift: -0:00:00.50\n[Events]\n"
                  "Dialogue: 0,0:00:10.00,0:00:12.00,,,0,0,0,Karaoke,{\\k100}x\n");
    ASSERT_EQ(set.entries.size(), 1u);
    // (10 s + 1 s shift) at 200 % speed, and the karaoke duration too.
    EXPECT_EQ(set.entries[0].start, 55000000);
    EXPECT_EQ(set.entries[0].end, 65000000);
    EXPECT_EQ(set.entries[0].karaoke.at(1), 5000000);
}

TEST(SubtitleFormats, SubViewerAndJacoSubStyleFields) {
    SubtitleSet sv;
    ASSERT_TRUE(LoadSubtitleFile((DataDir() / "subviewer.sub").string(), 25, 1, sv));
    EXPECT_EQ(sv.entries[0].primaryColour, 0x00FF00u);
    EXPECT_EQ(sv.entries[0].baseFont.bold, 1);
    EXPECT_EQ(sv.entries[0].baseFont.size, 24);
    EXPECT_STREQ(sv.entries[0].baseFont.face, "Arial");

    SubtitleSet js;
    ASSERT_TRUE(LoadSubtitleFile((DataDir() / "features.js").string(), 25, 1, js));
    ASSERT_EQ(js.entries.size(), 4u);
    EXPECT_EQ(js.entries[0].alignment, kAlignTop | kAlignLeft);  // through directive 1
    EXPECT_EQ(js.entries[0].backColour, 0u);                     // palette entry 2
    EXPECT_EQ(js.entries[1].primaryColour, 0xF00000u);           // #P 3 15 0 0: 4-bit red
    EXPECT_EQ(js.entries[1].outline, 3);
    EXPECT_EQ(js.entries[2].alignment, kAlignRight);  // the directive named "top"
    EXPECT_EQ(js.entries[3].marginLeft, MarginPercent(10));
    EXPECT_EQ(js.entries[3].marginRight, MarginPercent(80));
    EXPECT_EQ(js.entries[3].baseFont.bold, 1);
    EXPECT_EQ(js.entries[3].marginVertical, 0x40000u);  // the set's default
}

TEST(SubtitleFormats, NamedColoursFirstPrefixWins) {
    const std::pair<const char*, const char*> table[] = {
        {"blueviolet", "{#0000FF}"},  // "blue" comes first in the table
        {"\"#1a2B3c\"", "{#1A2B3C}"}, {"DarkSlateGray", "{#2F4F4F}"},
        {"yellowgreen", "{#FFFF00}"}, {"lightgoldenrodyellow", "{#FAFAD2}"},
        {"nosuchcolour", ""},
    };
    for (auto [value, code] : table) {
        std::string srt =
            std::string("1\n00:00:01,000 --> 00:00:02,000\n<font color=") + value + ">x\n";
        SubtitleSet set = ParseText(SubtitleFormat::kSubRip, srt);
        ASSERT_EQ(set.entries.size(), 1u) << value;
        EXPECT_EQ(DescribeEntry(set.entries[0], true), std::string(code) + "x") << value;
    }
}

TEST(SubtitleFormats, DvdStreamHeaderTakesPrecedenceOverSubViewer) {
    // A ".sub" beginning with "[" is SubViewer, anything else MicroDVD.
    EXPECT_EQ(ParseText(SubtitleFormat::kMicroDvd, "[SUBTITLE]\n00:00:01.00,00:00:02.00\nx\n")
                  .entries.size(),
              1u);
    EXPECT_EQ(ParseText(SubtitleFormat::kMicroDvd, " [SUBTITLE]\n00:00:01.00,00:00:02.00\nx\n")
                  .entries.size(),
              0u);
}

}  // namespace
}  // namespace morvent::test
