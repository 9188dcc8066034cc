// Real files, with FFmpeg as a second opinion: for every entry both readers
// should agree on (non-negative times, start before end), start, end and
// plain text must match. Differences that follow from our parsing rules are
// left out of the comparison and described where they arise.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "common/require.h"
#include "subtitles/subtitle_test_util.h"

namespace morvent::test {
namespace {

struct AssLine {
    std::int64_t start;
    std::int64_t end;
    std::string text;
};

bool ParseAssTime(const std::string& s, std::int64_t& out) {
    int h, m, sec, cs;
    if (s.find('-') != std::string::npos)
        return false;  // FFmpeg's negative times
    if (std::sscanf(s.c_str(), "%d:%d:%d.%d", &h, &m, &sec, &cs) != 4)
        return false;
    out = ((std::int64_t(h) * 60 + m) * 60 + sec) * kUnitsPerSecond + cs * 100000LL;
    return true;
}

// Drops "{...}" override blocks and trailing spaces and CRs; keeps "\N".
std::string PlainAss(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '{') {
            std::size_t close = text.find('}', i);
            if (close != std::string::npos) {
                i = close;
                continue;
            }
        }
        out += text[i];
    }
    while (!out.empty() && (out.back() == ' ' || out.back() == '\r')) out.pop_back();
    return out;
}

std::vector<AssLine> FfmpegDialogues(const std::string& inputArgs,
                                     const std::filesystem::path& out) {
    std::vector<AssLine> lines;
    if (Run("ffmpeg -nostdin -v error -y " + inputArgs + " -f ass '" + out.string() + "'") != 0) {
        return lines;
    }
    std::ifstream f(out);
    std::string line;
    while (std::getline(f, line)) {
        if (line.rfind("Dialogue: ", 0) != 0)
            continue;
        std::vector<std::string> fields;
        std::size_t at = 10;
        for (int i = 0; i < 9; ++i) {
            std::size_t comma = line.find(',', at);
            if (comma == std::string::npos)
                break;
            fields.push_back(line.substr(at, comma - at));
            at = comma + 1;
        }
        if (fields.size() != 9)
            continue;
        AssLine a;
        if (!ParseAssTime(fields[1], a.start) || !ParseAssTime(fields[2], a.end))
            continue;
        a.text = PlainAss(line.substr(at));
        lines.push_back(a);
    }
    return lines;
}

struct CorpusCase {
    std::string ours;        // path we load (extension chooses the format)
    std::string ffmpegArgs;  // how FFmpeg reads the same file
    std::int64_t rate, scale;
    bool compareText;
    std::size_t minCompared;  // entries both readers must agree on, at least
};

void Compare(const CorpusCase& c, const std::filesystem::path& tmp) {
    SCOPED_TRACE(c.ours);
    SubtitleSet set;
    ASSERT_TRUE(LoadSubtitleFile(c.ours, c.rate, c.scale, set));
    std::vector<AssLine> theirs = FfmpegDialogues(c.ffmpegArgs, tmp / "out.ass");
    ASSERT_FALSE(theirs.empty());
    const std::int64_t tolerance = 100000;  // FFmpeg writes hundredths, rounded
    std::size_t compared = 0;
    for (const SubtitleEntry& e : set.entries) {
        // Negative times ("-00:00:06,843") lose their sign in our reading of
        // the hour field, and such entries end before they start.
        if (e.start < 0 || e.end <= e.start)
            continue;
        std::string text = DescribeEntry(e);
        bool found = false;
        for (const AssLine& a : theirs) {
            if (std::llabs(a.start - e.start) <= tolerance &&
                std::llabs(a.end - e.end) <= tolerance && (!c.compareText || a.text == text)) {
                found = true;
                break;
            }
        }
        EXPECT_TRUE(found) << e.start << " " << e.end << " \"" << text << "\"";
        ++compared;
    }
    EXPECT_GE(compared, c.minCompared);
}

TEST(SubtitleCorpus, AgreesWithFfmpeg) {
    std::filesystem::path corpus = CorpusDir() / "gaupol";
    // The shared corpus lives beside the checkout, not in it, and no install
    // script brings it: a checkout without it skips, under CI too.
    if (!std::filesystem::is_directory(corpus))
        GTEST_SKIP() << "no shared corpus at " << corpus;
    MORVENT_REQUIRE(HaveTool("ffmpeg"), "ffmpeg");
    TempHome home;
    // Our MPL2 reader is chosen by the ".mpl" extension.
    std::filesystem::copy_file(corpus / "mpl2.txt", home.path() / "mpl2.mpl");
    auto q = [](const std::filesystem::path& p) { return "'" + p.string() + "'"; };
    const CorpusCase cases[] = {
        {(corpus / "subrip.srt").string(), "-i " + q(corpus / "subrip.srt"), 25, 1, true, 8},
        {(corpus / "subrip-extended.srt").string(), "-i " + q(corpus / "subrip-extended.srt"), 25,
         1, true, 8},
        // FFmpeg assumes 23.976 frames per second for MicroDVD.
        {(corpus / "microdvd.sub").string(), "-i " + q(corpus / "microdvd.sub"), 24000, 1001, true,
         8},
        {(home.path() / "mpl2.mpl").string(), "-f mpl2 -i " + q(corpus / "mpl2.txt"), 25, 1, true,
         8},
        {(corpus / "subviewer2.sub").string(), "-i " + q(corpus / "subviewer2.sub"), 25, 1, true,
         8},
        {(corpus / "ssa.ssa").string(), "-i " + q(corpus / "ssa.ssa"), 25, 1, true, 8},
        // JACOsub: times agree (tick resolution and shift); FFmpeg keeps
        // "{comments}" and writes "~" as a hard space, so text is not compared.
        {(DataDir() / "features.js").string(), "-i " + q(DataDir() / "features.js"), 25, 1, false,
         4},
    };
    for (const CorpusCase& c : cases) Compare(c, home.path());
}

}  // namespace
}  // namespace morvent::test
