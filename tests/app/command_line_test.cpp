// The command-line grammar in its POSIX form, the forwarded form, the title
// and the rectangle rules of start-up.
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>

#include "app/command_line.h"
#include "common/test_env.h"

namespace morvent {
namespace {

namespace fs = std::filesystem;

class AppCommandLine : public ::testing::Test {
protected:
    void SetUp() override {
        dir = test::MakeTempDir("morvent-cmdline-");
        test::WriteFile(dir / "list.mvl", "\"x.avi\"\r\n\"/abs/y.avi\"\n");
        test::WriteFile(dir / "UPPER.MVL", "z.avi\n");
        fs::create_directories(dir / "folder/sub");
        test::WriteFile(dir / "folder/b.avi", "");
        test::WriteFile(dir / "folder/a.avi", "");
    }
    void TearDown() override { fs::remove_all(dir); }

    test::TempHome home;  // the playlist's record store writes under it
    fs::path dir;
};

TEST_F(AppCommandLine, ItemsBecomePlaylistEntriesAndOptionImports) {
    const std::string d = dir.string();
    struct Case {
        const char* text;
        std::vector<std::string> entries;  // "~" stands for the current folder
        std::vector<std::string> imports;
    };
    const Case cases[] = {
        {"", {}, {}},
        {"   ", {}, {}},
        {"a.avi", {"~/a.avi"}, {}},
        // Quotes keep blanks; several blanks separate like one.
        {"\"my file.avi\"   b.avi", {"~/my file.avi", "~/b.avi"}, {}},
        // A slash inside does not make an item absolute here; a leading one does.
        {"sub/a.avi /abs/a.avi", {"~/sub/a.avi", "/abs/a.avi"}, {}},
        {"http://host/x.avi https://h/y", {"http://host/x.avi", "https://h/y"}, {}},
        // Option files: exactly "mvo" after the last dot.
        {"opts.mvo a.Mvo b.mvo.avi", {"~/a.Mvo", "~/b.mvo.avi"}, {"~/opts.mvo"}},
        // Playlist files load relative to their own folder, in either case.
        {"list.mvl UPPER.MVL", {"~/x.avi", "/abs/y.avi", "~/z.avi"}, {}},
        {"list.Mvl", {"~/list.Mvl"}, {}},
        // A folder adds its files in name order, not its sub-folders.
        {"folder", {"~/folder/a.avi", "~/folder/b.avi"}, {}},
        // An empty quoted item is skipped; an unterminated quote runs to the end.
        {"\"\" c.avi \"open end.avi", {"~/c.avi", "~/open end.avi"}, {}},
        // After a closing quote the next item begins at once.
        {"\"a.avi\"b.avi", {"~/a.avi", "~/b.avi"}, {}},
    };
    auto expand = [&](const std::string& s) { return s.rfind("~", 0) == 0 ? d + s.substr(1) : s; };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<std::string> imports;
        Playlist list;
        list.setBaseFolder(d + "/");
        // The current folder's trailing slash never doubles.
        ParseCommandLine(c.text, TextString(d + "/"), list, [&](const TextString& p) {
            imports.push_back(p.str());
            return true;
        });
        std::vector<std::string> got;
        for (std::size_t i = 0; i < list.count(); ++i) got.push_back(list.fullPath(i).str());
        std::vector<std::string> want, wantImports;
        for (const auto& e : c.entries) want.push_back(expand(e));
        for (const auto& e : c.imports) wantImports.push_back(expand(e));
        EXPECT_EQ(got, want);
        EXPECT_EQ(imports, wantImports);
    }
}

TEST_F(AppCommandLine, ForwardedFormQuotesAbsolutePathsAndLooksAtNoExtension) {
    const std::string d = dir.string();
    EXPECT_EQ(BuildForwardedCommandLine("a.avi \"b c.avi\" /x/opts.mvo", TextString(d)).str(),
              "\"" + d + "/a.avi\" \"" + d + "/b c.avi\" \"/x/opts.mvo\" ");
    EXPECT_EQ(BuildForwardedCommandLine("  \"\"  ", TextString(d)).str(), "");
    // What the first copy reads back is what the second copy meant.
    Playlist list;
    ParseCommandLine(BuildForwardedCommandLine("a.avi \"b c.avi\"", TextString(d)).str(),
                     TextString("/elsewhere"), list, nullptr);
    ASSERT_EQ(list.count(), 2u);
    EXPECT_EQ(list.fullPath(1).str(), d + "/b c.avi");
}

TEST(AppCommandLineText, ThousandsOfItemsDoNotExhaustTheStack) {
    std::string text;
    for (int i = 0; i < 200000; ++i) text += "\"/m/" + std::to_string(i) + ".avi\" ";
    test::TempHome home;
    Playlist list;
    ParseCommandLine(text, TextString("/"), list, nullptr);
    // Every item is parsed; the list keeps as many as it may hold.
    EXPECT_EQ(list.count(), std::min<std::size_t>(200000u, Playlist::kMaxEntries));
}

TEST(AppCommandLineText, ArgumentsBecomeQuotedItems) {
    const TextString here("/home/u");
    EXPECT_EQ(CommandLineFromArguments({}, here), "");
    EXPECT_EQ(CommandLineFromArguments({"a b.avi", "c.avi"}, here), "\"a b.avi\" \"c.avi\"");
    // A name holding a double quote plays itself, not a file cut at the
    // quote: it travels as its full path's URI, here and when forwarded.
    const std::string text = CommandLineFromArguments({"clip\"1.avi", "/m/\"q\".avi", "z"}, here);
    test::TempHome home;
    Playlist list;
    ParseCommandLine(text, here, list, nullptr);
    ParseCommandLine(BuildForwardedCommandLine(text, here).str(), here, list, nullptr);
    std::vector<std::string> names;
    for (std::size_t i = 0; i < list.count(); ++i)
        names.push_back(list.fullPath(static_cast<std::int64_t>(i)).str());
    const std::vector<std::string> once = {"/home/u/clip\"1.avi", "/m/\"q\".avi", "/home/u/z"};
    std::vector<std::string> twice = once;
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_EQ(names, twice);
}

TEST(AppTitle, VersionDigits) {
    EXPECT_EQ(FormatTitle(1600).str(), "Morvent Player 1.6");
    EXPECT_EQ(FormatTitle(1610).str(), "Morvent Player 1.61");
    EXPECT_EQ(FormatTitle(1700).str(), "Morvent Player 1.7");
}

TEST(AppWindowRect, SavedRectangleIsMovedOntoTheScreenNotShrunk) {
    struct Case {
        ui::Rect saved, want;
    };
    const Case cases[] = {
        {{101, 145, 501, 445}, {101, 145, 501, 445}},
        {{1800, 100, 2200, 400}, {1520, 100, 1920, 400}},  // shifted left as a whole
        {{100, 900, 500, 1200}, {100, 780, 500, 1080}},
        {{-50, -20, 300, 200}, {0, 0, 300, 200}},
        {{500, 500, 510, 505}, {470, 475, 510, 505}},  // at least 40 x 30
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SanitizeSavedRect(c.saved, 1920, 1080), c.want);
    }
    // Damaged stored numbers give some rectangle, without overflow.
    ui::Rect wild = SanitizeSavedRect({INT_MIN, INT_MAX, INT_MAX, INT_MIN}, 1920, 1080);
    ui::Rect r = ClampWindowRect(wild, 1920, 1080);
    EXPECT_GE(r.width(), 64);
    EXPECT_GE(r.height(), 64);
    EXPECT_GE(r.left, 0);
    EXPECT_LE(r.right, 1920);
    EXPECT_EQ(ClampWindowRect({10, 10, 20, 20}, 1920, 1080), (ui::Rect{10, 10, 74, 74}));
    EXPECT_EQ(ClampWindowRect({1900, 10, 2500, 500}, 1920, 1080), (ui::Rect{1856, 10, 1920, 500}));
}

TEST_F(AppCommandLine, PlaylistRoundTripAndTolerantReading) {
    Playlist list;
    list.setBaseFolder("/base/");
    list.add("/a/x.avi");
    list.add("rel.avi");
    EXPECT_EQ(list.toText().str(), "\"/a/x.avi\"\n\"rel.avi\"\n");
    EXPECT_EQ(list.fullPath(1).str(), "/base/rel.avi");
    Playlist back;
    back.loadText("/other/", "  \"/a/x.avi\"\r\n\n unquoted.avi\n\"\"\n");
    ASSERT_EQ(back.count(), 2u);
    EXPECT_EQ(back.fullPath(0).str(), "/a/x.avi");
    EXPECT_EQ(back.fullPath(1).str(), "/other/unquoted.avi");
    EXPECT_EQ(back.fullPath(5).str(), "");
}

}  // namespace
}  // namespace morvent
