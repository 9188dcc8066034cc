// The automatic search after a media file is opened.
#include <gtest/gtest.h>

#include "common/test_env.h"
#include "subtitles/subtitle_test_util.h"

namespace morvent::test {
namespace {

const char* kSrt = "1\n00:00:01,000 --> 00:00:02,000\nsrt\n";
const char* kSsa = "[Events]\nDialogue: 0,0:00:01.00,0:00:02.00,,,0,0,0,,ssa\n";
const char* kMpl = "[10][20]mpl\n";

class SubtitleSearchTest : public ::testing::Test {
protected:
    std::string Dir(const std::string& name) {
        auto d = m_home.path() / name;
        std::filesystem::create_directories(d);
        return d.string();
    }
    SubtitleSearch Search(const std::string& media) {
        SubtitleSearch s;
        s.mediaPath = media;
        return s;
    }
    TempHome m_home;
    SubtitleManager m_manager;
};

TEST_F(SubtitleSearchTest, ExtensionOrderAndFolders) {
    std::string media = Dir("media"), subs = Dir("subs");
    WriteFile(media + "/movie.avi", "");
    WriteFile(media + "/movie.srt", kSrt);
    WriteFile(media + "/movie.ssa", kSsa);  // "ssa" is tried before "srt"
    auto r = m_manager.AutoSearch(Search(media + "/movie.avi"));
    EXPECT_TRUE(r.loaded);
    EXPECT_EQ(r.path, media + "/movie.ssa");

    // The subtitle folder is searched first, whatever the extension order.
    WriteFile(subs + "/movie.mpl", kMpl);
    SubtitleSearch s = Search(media + "/movie.avi");
    s.subPath = subs;  // no trailing "/": it is added
    r = m_manager.AutoSearch(s);
    EXPECT_EQ(r.path, subs + "/movie.mpl");
    EXPECT_EQ(m_manager.FileName(), subs + "/movie.mpl");
}

TEST_F(SubtitleSearchTest, FallsBackToCaseInsensitiveNameAndSkipsBadCandidates) {
    std::string media = Dir("m");
    WriteFile(media + "/Movie.Part1.avi", "");
    WriteFile(media + "/movie.part1.SSA", "not a subtitle file\n");  // fails to load
    WriteFile(media + "/MOVIE.PART1.Srt", kSrt);
    auto r = m_manager.AutoSearch(Search(media + "/Movie.Part1.avi"));
    EXPECT_TRUE(r.loaded);
    EXPECT_EQ(r.path, media + "/MOVIE.PART1.Srt");
}

TEST_F(SubtitleSearchTest, SettingsAndRememberedFile) {
    std::string media = Dir("r"), other = Dir("o");
    WriteFile(media + "/movie.srt", kSrt);
    WriteFile(other + "/chosen.mpl", kMpl);

    SubtitleSearch off = Search(media + "/movie.avi");
    off.autoLoad = false;
    EXPECT_FALSE(m_manager.AutoSearch(off).loaded);
    SubtitleSearch audio = Search(media + "/movie.avi");
    audio.hasVideo = false;
    EXPECT_FALSE(m_manager.AutoSearch(audio).loaded);

    // A remembered file wins even with the automatic search off.
    SubtitleSearch remembered = off;
    remembered.remembered = other + "/chosen.mpl";
    auto r = m_manager.AutoSearch(remembered);
    EXPECT_TRUE(r.loaded);
    EXPECT_EQ(r.path, other + "/chosen.mpl");
    EXPECT_FALSE(r.forgetRemembered);

    // Remembering what the search finds anyway is forgotten.
    SubtitleSearch same = Search(media + "/movie.avi");
    same.remembered = media + "/movie.srt";
    r = m_manager.AutoSearch(same);
    EXPECT_TRUE(r.loaded);
    EXPECT_TRUE(r.forgetRemembered);

    // A remembered file that is gone falls back to the search.
    SubtitleSearch gone = Search(media + "/movie.avi");
    gone.remembered = other + "/deleted.srt";
    r = m_manager.AutoSearch(gone);
    EXPECT_TRUE(r.loaded);
    EXPECT_EQ(r.path, media + "/movie.srt");
}

}  // namespace
}  // namespace morvent::test
