// The "subtitles" subcommand of morvent-probe, run as a program.
#include <gtest/gtest.h>

#include "common/require.h"
#include "subtitles/subtitle_test_util.h"

namespace morvent::test {
namespace {

// Runs the built probe binary through the shell and checks both its standard output and its exit
// status.
TEST(SubtitleProbe, PrintsOneLinePerEntry) {
    std::filesystem::path probe = std::filesystem::path(MORVENT_BINARY_DIR) / "morvent-probe";
    MORVENT_REQUIRE(std::filesystem::exists(probe), probe);
    TempHome home;
    auto out = home.path() / "out.txt";
    auto run = [&](const std::string& args) {
        // Every path is wrapped in single quotes for the shell; standard output goes to out.txt
        // and standard error is discarded.
        return test::Run("'" + probe.string() + "' subtitles " + args + " >'" + out.string() +
                         "' 2>/dev/null");
    };
    ASSERT_EQ(run("'" + (DataDir() / "features.srt").string() + "'"), 0);
    // Without --codes the style and colour codes are dropped, so the second entry prints as "abc x
    // y".
    EXPECT_EQ(ReadFile(out),
              "10000000 25000000 Line one\\NLine two\n"
              "30000000 40000000 abc x y\n"
              "70000000 80000000 back\\slash\\Nnext <notatag> unclosed\n"
              "90000000 100000000 last without blank line\n");
    // Frame numbers follow --rate and --scale; --codes shows the control codes.
    ASSERT_EQ(run("'" + (DataDir() / "features.mpl").string() + "' --codes"), 0);
    EXPECT_EQ(ReadFile(out).substr(0, 62),
              "10000000 25000000 {b=0 i=1 u=0 cs=254 size=0 face=}Hello\\N{b=0");
    ASSERT_EQ(run("'" + (DataDir() / "features.sub").string() + "' --rate 50 --scale 1"), 0);
    // At 50 frames per second the frames that gave 1 s to 2 s at 25 give 0.5 s to 1 s: 5000000 and
    // 10000000.
    EXPECT_EQ(ReadFile(out).substr(0, 30), "5000000 10000000 Hello\\NWorld\n");

    // A file that cannot be loaded exits with 1; a rate of 0 or no file at all exits with 2.
    EXPECT_EQ(run("'" + (DataDir() / "missing.smil").string() + "'"), 1);
    EXPECT_EQ(run("'" + (DataDir() / "features.sub").string() + "' --rate 0"), 2);
    EXPECT_EQ(run(""), 2);
}

}  // namespace
}  // namespace morvent::test
