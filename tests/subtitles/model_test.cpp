// The entry list, the lookup, Load and Clear, and what every format shares:
// reading limits, the byte-order mark, control bytes, the text limit.
#include <gtest/gtest.h>

#include <random>

#include "common/test_env.h"
#include "subtitles/subtitle_test_util.h"

namespace morvent::test {
namespace {

SubtitleSet ThreeEntries() {
    // [0,10) and [5,15) overlap; [20,30) comes after a gap.
    return ParseText(SubtitleFormat::kMpl2, "[200][300]c\n[0][100]a\n[50][150]b\n");
}

TEST(SubtitleModel, EntriesSortedWithEqualStartsInFileOrder) {
    SubtitleSet set = ParseText(SubtitleFormat::kMpl2, "[20][30]late\n[10][20]one\n[10][25]two\n");
    EXPECT_EQ(Rows(set), (std::vector<Row>{{10000000, 20000000, "one"},
                                           {10000000, 25000000, "two"},
                                           {20000000, 30000000, "late"}}));
}

TEST(SubtitleModel, FindActiveWalksFromTheCursor) {
    SubtitleSet set = ThreeEntries();
    const std::int64_t s = kUnitsPerSecond;
    struct Step {
        std::int64_t t;
        const char* expect;  // nullptr: nothing visible
    } steps[] = {
        {7 * s, "a"},       // the first entry still shows; the second does too, after it
        {12 * s, "b"},      // a has ended; the cursor moves on
        {17 * s, nullptr},  // in the gap: the cursor waits at c
        {20 * s, "c"},      // start is inclusive
        {3 * s, "a"},       // seeking back restarts from the first entry
        {30 * s, nullptr},  // end is exclusive
        {-1, nullptr},
    };
    for (const Step& step : steps) {
        const SubtitleEntry* e = set.FindActive(step.t);
        if (!step.expect) {
            EXPECT_EQ(e, nullptr) << step.t;
        } else {
            ASSERT_NE(e, nullptr) << step.t;
            EXPECT_EQ(e->text, step.expect) << step.t;
        }
    }
}

TEST(SubtitleModel, LoadAndClearManageTheSet) {
    TempHome home;
    auto dir = home.path();
    WriteFile(dir / "a.srt", "1\n00:00:01,000 --> 00:00:02,000\nhello\n");
    WriteFile(dir / "movie.txt", "1\n00:00:01,000 --> 00:00:02,000\nhello\n");
    WriteFile(dir / "empty.srt", "");
    WriteFile(dir / "none.srt", "no subtitles here\n");

    SubtitleManager m;
    int drops = 0;
    m.SetRenderCacheDropper([&] { ++drops; });
    ASSERT_TRUE(m.Load((dir / "a.srt").string(), 25, 1));
    EXPECT_EQ(m.FileName(), (dir / "a.srt").string());
    EXPECT_TRUE(m.Changed());
    ASSERT_NE(m.FindActive(15000000), nullptr);
    EXPECT_EQ(m.FindActive(15000000)->text, "hello");

    // Failures of every kind leave no set and no file name.
    for (const char* bad : {"movie.txt", "empty.srt", "none.srt", "missing.srt", ""}) {
        m.SetChanged(false);
        EXPECT_FALSE(m.Load((dir / bad).string(), 25, 1)) << bad;
        EXPECT_TRUE(m.Changed());
        std::lock_guard<std::recursive_mutex> lock(m.Mutex());
        EXPECT_EQ(m.Set(), nullptr) << bad;
        EXPECT_EQ(m.FileName(), "") << bad;
    }
    ASSERT_TRUE(m.Load((dir / "a.srt").string(), 25, 1));
    int before = drops;
    m.Clear();
    EXPECT_GT(drops, before);
    EXPECT_EQ(m.FindActive(15000000), nullptr);
    EXPECT_EQ(m.FileName(), "");
}

TEST(SubtitleModel, FormatFromExtensionIgnoresCase) {
    EXPECT_EQ(FormatForPath("/a/b.SRT"), SubtitleFormat::kSubRip);
    EXPECT_EQ(FormatForPath("x.Smil"), SubtitleFormat::kSmil);
    EXPECT_EQ(FormatForPath("x.js"), SubtitleFormat::kJacoSub);
    EXPECT_EQ(FormatForPath("x.txt"), SubtitleFormat::kNone);
    EXPECT_EQ(FormatForPath("/dir.srt/file"), SubtitleFormat::kNone);
    EXPECT_EQ(FormatForPath("noext"), SubtitleFormat::kNone);
}

TEST(SubtitleModel, ByteOrderMarkIsSkipped) {
    const std::string body = "1\r\n00:00:01,000 --> 00:00:02,000\r\nfirst\r\n\r\n";
    SubtitleSet set = ParseText(SubtitleFormat::kSubRip, "\xEF\xBB\xBF" + body);
    ASSERT_EQ(set.entries.size(), 1u);
    EXPECT_EQ(set.entries[0].text, "first");
    // Also where the first byte decides the format.
    EXPECT_EQ(
        ParseText(SubtitleFormat::kMicroDvd, "\xEF\xBB\xBF[SUBTITLE]\n00:00:01.00,00:00:02.00\nx\n")
            .entries.size(),
        1u);
}

TEST(SubtitleModel, ControlBytesInTheFileCannotForgeCodes) {
    // A stray 0x04 or 0x02 byte would otherwise be read as a colour or font
    // code with the following bytes as its payload.
    SubtitleSet set =
        ParseText(SubtitleFormat::kSubRip, std::string("1\n00:00:01,000 --> 00:00:02,000\na\x04") +
                                               "bcd\x02" + std::string(1, '\0') + "e\tf\n");
    ASSERT_EQ(set.entries.size(), 1u);
    EXPECT_EQ(set.entries[0].text, "a bcd  e f");
}

TEST(SubtitleModel, EntryTextIsCutAtTheLimitWithoutSplittingCodes) {
    std::string srt = "1\n00:00:01,000 --> 00:00:02,000\n";
    for (int i = 0; i < 3000; ++i) srt += "ab<b></b>";
    SubtitleSet set = ParseText(SubtitleFormat::kSubRip, srt + "\n");
    ASSERT_EQ(set.entries.size(), 1u);
    const std::string& t = set.entries[0].text;
    EXPECT_LE(t.size(), kMaxEntryText);
    EXPECT_GT(t.size(), kMaxEntryText - 20);
    // Walk the codes: every font code is complete.
    for (std::size_t i = 0; i < t.size();) {
        if (t[i] == kCodeFont) {
            ASSERT_LE(i + 10, t.size());
            i += 10;
        } else {
            ++i;
        }
    }
}

TEST(SubtitleModel, ReferenceSizeIsDerived) {
    struct {
        const char* info;
        int x, y;
    } table[] = {{"", 480, 360},
                 {"PlayResX: 640\n", 640, 480},
                 {"PlayResY: 288\n", 384, 288},
                 {"PlayResX: 1920\nPlayResY: 1080\n", 1920, 1080}};
    for (const auto& row : table) {
        SubtitleSet set = ParseText(SubtitleFormat::kSsa, std::string(row.info) +
                                                              "[Events]\nDialogue: 0,0:00:01.00,"
                                                              "0:00:02.00,,,0,0,0,,x\n");
        EXPECT_EQ(set.playResX, row.x) << row.info;
        EXPECT_EQ(set.playResY, row.y) << row.info;
    }
}

TEST(SubtitleModel, InputsThatCouldMakeParsingQuadraticFinish) {
    // Each would take minutes if a parser re-read the same bytes per
    // position or per line; here they run in milliseconds.
    std::string digits = "[SUBTITLE]\n" + std::string(1 << 20, '7');
    EXPECT_TRUE(ParseText(SubtitleFormat::kSubViewer, digits).entries.empty());

    std::string spaces = "1\n00:00:01,000 --> 00:00:02,000\nx";
    for (int i = 0; i < 300000; ++i) spaces += "\n ";
    EXPECT_EQ(ParseText(SubtitleFormat::kSubRip, spaces).entries.size(), 1u);

    std::string js = "#D 1 " + std::string(500000, 'x') + "\n";
    for (int i = 0; i < 20000; ++i) js += "0:00:01.00 0:00:02.00 D1 t\n";
    EXPECT_EQ(ParseText(SubtitleFormat::kJacoSub, js).entries.size(), 20000u);

    std::string ssa = "[Events]\nFormat: Start, End";
    for (int i = 0; i < 100000; ++i) ssa += ", F";
    ssa += ", Text\n";
    for (int i = 0; i < 20000; ++i) ssa += "Dialogue: 0:00:01.00,0:00:02.00,x\n";
    ParseText(SubtitleFormat::kSsa, ssa);

    std::string styles;
    for (int i = 0; i < 50000; ++i) styles += "Style: s" + std::to_string(i) + "\n";
    styles += "[Events]\n";
    for (int i = 0; i < 50000; ++i) styles += "Dialogue: 0,0:00:01.00,0:00:02.00,s9,,0,0,0,,x\n";
    EXPECT_EQ(ParseText(SubtitleFormat::kSsa, styles).entries.size(), 50000u);
}

TEST(SubtitleModel, RandomBytesLoadOrFailForEveryExtension) {
    // 10 MB of noise under every extension: each load returns, and the
    // manager is usable afterwards. (Its speed is measured by the benchmark.)
    TempHome home;
    std::string noise(10 << 20, '\0');
    std::mt19937 rng(7);
    for (char& c : noise) c = static_cast<char>(rng());
    std::string mpeg = noise;
    mpeg[0] = 0, mpeg[1] = 0, mpeg[2] = 1, mpeg[3] = char(0xBA);
    SubtitleManager m;
    for (const char* ext : {"srt", "smi", "rt", "sub", "mpl", "dks", "js", "ssa", "smil"}) {
        auto path = home.path() / (std::string("noise.") + ext);
        WriteFile(path, noise);
        m.Load(path.string(), 25, 1);
    }
    auto path = home.path() / "mpeg.sub";
    WriteFile(path, mpeg);
    m.Load(path.string(), 25, 1);
    m.Clear();
    EXPECT_EQ(m.FindActive(0), nullptr);
}

}  // namespace
}  // namespace morvent::test
