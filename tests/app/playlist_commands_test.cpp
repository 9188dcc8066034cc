// The playlist commands of the main window, driven with the dialog recorder
// answering the file dialogs on the null window system.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "app/player.h"
#include "app/playlist_commands.h"
#include "common/test_env.h"
#include "platform/dialogs/dialog.h"
#include "skin/language_table.h"
#include "store/playlist.h"
#include "store/settings.h"

namespace morvent {
namespace {

namespace fs = std::filesystem;

// Drives RunPlaylistCommand against a bare main window on the null backend, with a dialog recorder
// answering the file choosers and recording every chooser and message box. SetUp points App() at
// that window, at a fresh Playlist and at a menu host that counts refreshes. It also saves
// FilePath and ListPath so TearDown can restore them, and fills a temporary folder with three
// media files and one text file. Commands sent to the window are logged into `sent` by the class
// procedure through g_sent, while posted ones stay queued until posted() drains them.
constexpr const char* kMainClassName = "PlaylistCommandsMain";

// Commands that reached the main window by SendMessage, in order.
std::vector<std::uint32_t>* g_sent = nullptr;

class PlaylistCommand : public ::testing::Test {
protected:
    void SetUp() override {
        // The backend must be up before the class is registered and the window is created.
        ASSERT_TRUE(ui::Initialize(ui::MakeNullBackend()).ok());
        // Logs each command id, then leaves everything else to DefWindowProc. Logging is skipped
        // while g_sent is null, which it is until the window exists.
        ui::RegisterClass({kMainClassName, [](const ui::Message& m) -> std::int64_t {
                               if (m.kind == ui::kCommand && g_sent)
                                   g_sent->push_back(ui::CommandId(m));
                               return ui::DefWindowProc(m);
                           }});
        main = ui::CreateWindow(kMainClassName, "main", ui::kWsPopup | ui::kWsVisible, 0,
                                {0, 0, 320, 240}, 0);
        ASSERT_NE(main, 0u);
        g_sent = &sent;
        App().mainWindow = main;
        App().playlist = std::make_unique<Playlist>(FileRecordStore::MemoryOnly(), 12345);
        // Keeps the real menu host so TearDown can put it back.
        defaultMenus = App().menus;
        App().menus = &countingMenus;
        dialogs::InstallRecorder(&recorder);
        // Loads the language tables so the dialog captions and error text come out as the tests
        // expect.
        LoadLanguages(0);
        savedFilePath = Settings().FilePath;
        savedListPath = Settings().ListPath;
        // Both paths start empty, so tests can check whether a command stored one.
        Settings().FilePath = TextString();
        Settings().ListPath = TextString();

        dir = test::MakeTempDir("morvent-plcmd-");
        // Media files in mixed case, plus a text file that folder scans must skip.
        for (const char* name : {"b.avi", "a.mkv", "c.MP4", "notes.txt"})
            test::WriteFile(dir / name, "");
        fs::create_directories(dir / "lists");
    }
    void TearDown() override {
        Settings().FilePath = savedFilePath;
        Settings().ListPath = savedListPath;
        dialogs::InstallRecorder(nullptr);
        App().menus = defaultMenus;
        App().playlist.reset();
        // Cleared before ui::Shutdown so App() keeps no id of a destroyed window.
        App().mainWindow = 0;
        g_sent = nullptr;
        ui::Shutdown();
        fs::remove_all(dir);
    }

    Playlist& list() { return *App().playlist; }
    std::string path(const std::string& name) const { return (dir / name).string(); }

    std::vector<std::string> fullPaths() {
        std::vector<std::string> out;
        for (std::size_t i = 0; i < list().count(); ++i)
            out.push_back(list().fullPath(static_cast<std::int64_t>(i)).str());
        return out;
    }
    // Replaces the entries only. Callers set the current index themselves afterwards.
    void fill(const std::vector<std::string>& paths) {
        list().clear();
        for (const std::string& p : paths) list().add(TextString(p));
    }
    // Commands posted to the main window, taken off the queue; notes
    // whether a repaint of it was pending.
    std::vector<std::uint32_t> posted() {
        std::vector<std::uint32_t> out;
        ui::Message m;
        // Drains the whole queue, so each call sees only what was posted since the last one. Paint
        // messages are consumed here too, which sets `repainted`.
        while (ui::PeekMessage(m)) {
            if (m.kind == ui::kCommand && m.window == main)
                out.push_back(ui::CommandId(m));
            if (m.kind == ui::kPaint && m.window == main)
                repainted = true;
        }
        return out;
    }
    // True when the command was taken as a playlist command.
    bool run(std::uint32_t id) { return RunPlaylistCommand(id, main); }

    test::TempHome home;
    fs::path dir;
    ui::WindowId main = 0;
    dialogs::DialogRecorder recorder;
    std::vector<std::uint32_t> sent;
    // Counts the refreshes of the menus.
    class CountingMenus final : public MenuHost {
    public:
        // Adds one to the counter that the fixture reads as menuRefreshes.
        explicit CountingMenus(int* count) : m_count(count) {}
        void RefreshMenus() override { ++*m_count; }
        void TooltipTimer() override {}
        void DestroyTooltip() override {}

    private:
        int* m_count;
    };
    int menuRefreshes = 0;
    // Declared after menuRefreshes, so the counter it points at is already initialised.
    CountingMenus countingMenus{&menuRefreshes};
    MenuHost* defaultMenus = nullptr;
    bool repainted = false;
    TextString savedFilePath, savedListPath;
};

TEST_F(PlaylistCommand, FileOpenReplacesTheListAndStartsTheFirstChosen) {
    fill({"/old/one.avi", "/old/two.avi"});
    list().setCurrentIndex(1);
    Settings().FilePath = TextString("/old/two.avi");
    // Answered in this order, which is the order the list must keep.
    recorder.AnswerFiles({path("b.avi"), path("a.mkv")});

    ASSERT_TRUE(run(kCmdFileOpen));

    ASSERT_EQ(recorder.records().size(), 1u);
    const dialogs::DialogRecord& r = recorder.records()[0];
    EXPECT_EQ(r.caption, "Open Video");
    // The filter text lists each pattern. Only the first video patterns and the playlist pattern
    // are checked here.
    EXPECT_NE(r.message.find("Video Files (*.avi *.AVI "), std::string::npos) << r.message;
    EXPECT_NE(r.message.find("*.mvl"), std::string::npos);
    EXPECT_NE(r.message.find("\nAll Files (*)"), std::string::npos);

    // In the order chosen, the base folder being theirs.
    EXPECT_EQ(fullPaths(), (std::vector<std::string>{path("b.avi"), path("a.mkv")}));
    // The base folder becomes the folder of the chosen files.
    EXPECT_EQ(list().baseFolder().str(), dir.string());
    EXPECT_EQ(list().currentIndex(), 0);
    EXPECT_EQ(Settings().FilePath.str(), path("b.avi"));
    // Stop goes at once; play waits in the queue for the loop.
    EXPECT_EQ(sent, (std::vector<std::uint32_t>{kCmdStopPlayback}));
    EXPECT_EQ(posted(), (std::vector<std::uint32_t>{kCmdPlayPause}));
    // One menu refresh for the whole command.
    EXPECT_EQ(menuRefreshes, 1);
}

TEST_F(PlaylistCommand, AddFilesAppendsFilesFoldersAndPlaylists) {
    fs::create_directories(dir / "sub");
    test::WriteFile(dir / "sub" / "z.avi", "");
    test::WriteFile(dir / "sub" / "y.VOB", "");
    test::WriteFile(dir / "sub" / "skip.txt", "");
    // A byte-order mark, a quoted relative name ending in CRLF, and an unquoted absolute path.
    test::WriteFile(dir / "lists" / "x.MVL", "\xEF\xBB\xBF\"rel.avi\"\r\n/abs/q.avi\n");
    fill({"/old/one.avi"});
    list().setCurrentIndex(0);
    Settings().FilePath = TextString("/old/one.avi");
    // A file, a folder and a playlist in one answer.
    recorder.AnswerFiles({path("c.MP4"), path("sub"), path("lists/x.MVL")});

    ASSERT_TRUE(run(kCmdPlaylistAddFiles));

    // Folder entries come sorted by name, so y.VOB precedes z.avi and skip.txt is left out.
    // Playlist entries resolve against the playlist's own folder.
    EXPECT_EQ(fullPaths(),
              (std::vector<std::string>{"/old/one.avi", path("c.MP4"), path("sub/y.VOB"),
                                        path("sub/z.avi"), path("lists/rel.avi"), "/abs/q.avi"}));
    // Adding keeps the current entry and starts nothing, so nothing is sent or posted.
    EXPECT_EQ(list().currentIndex(), 0);
    EXPECT_EQ(Settings().FilePath.str(), "/old/one.avi");
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(posted().empty());
}

TEST_F(PlaylistCommand, CancelledDialogsChangeNothing) {
    for (std::uint32_t id :
         {kCmdFileOpen, kCmdPlaylistAddFiles, kCmdPlaylistLoad, kCmdPlaylistAddDirectory}) {
        SCOPED_TRACE(id);
        fill({"/old/one.avi", "/old/two.avi"});
        list().setCurrentIndex(1);
        // Drops earlier records and queued answers, so the next chooser is cancelled.
        recorder.Clear();
        // No answer queued: the recorder cancels the dialog.
        ASSERT_TRUE(run(id));
        EXPECT_EQ(recorder.records().size(), 1u);
        EXPECT_EQ(fullPaths(), (std::vector<std::string>{"/old/one.avi", "/old/two.avi"}));
        EXPECT_EQ(list().currentIndex(), 1);
        EXPECT_TRUE(Settings().FilePath.empty());
        EXPECT_TRUE(Settings().ListPath.empty());
        EXPECT_TRUE(sent.empty());
        EXPECT_TRUE(posted().empty());
    }
}

TEST_F(PlaylistCommand, LoadReplacesTheListFromAPlaylistFile) {
    test::WriteFile(dir / "lists" / "good.mvl", "\"rel.avi\"\n\"/abs/q.avi\"\nsub/u.avi\r\n");
    // Preset to the temporary folder; a successful load replaces it with the playlist's folder.
    Settings().ListPath = TextString(dir.string());
    fill({"/old/one.avi"});
    list().setCurrentIndex(0);
    recorder.AnswerFiles({path("lists/good.mvl")});

    ASSERT_TRUE(run(kCmdPlaylistLoad));

    ASSERT_EQ(recorder.records().size(), 1u);
    EXPECT_EQ(recorder.records()[0].caption, "Open Playlist");
    // Exact text: only the playlist pattern in both cases, then all files.
    EXPECT_EQ(recorder.records()[0].message, "Playlists (*.mvl *.MVL)\nAll Files (*)");
    // Relative names resolve against the playlist file's folder.
    EXPECT_EQ(fullPaths(), (std::vector<std::string>{path("lists/rel.avi"), "/abs/q.avi",
                                                     path("lists/sub/u.avi")}));
    EXPECT_EQ(Settings().ListPath.str(), path("lists"));
    EXPECT_TRUE(sent.empty());
}

TEST_F(PlaylistCommand, UnreadablePlaylistKeepsTheOldListAndSaysSo) {
    // The explicit length of 14 keeps the embedded NUL and the bytes after it, which a plain
    // literal would cut off.
    test::WriteFile(dir / "lists" / "binary.mvl", std::string("\"a.avi\"\n\0\x01\x02junk", 14));
    struct Case {
        const char* name;
        std::uint32_t command;
        std::string chosen;
    };
    const Case cases[] = {
        {"missing", kCmdPlaylistLoad, path("lists/none.mvl")},
        {"binary", kCmdPlaylistLoad, path("lists/binary.mvl")},
        {"folder", kCmdPlaylistLoad, path("lists")},
        // Open with nothing usable chosen must not empty the list either.
        {"open binary", kCmdFileOpen, path("lists/binary.mvl")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fill({"/old/one.avi", "/old/two.avi"});
        list().setCurrentIndex(1);
        recorder.Clear();
        recorder.AnswerFiles({c.chosen});

        ASSERT_TRUE(run(c.command));

        EXPECT_EQ(fullPaths(), (std::vector<std::string>{"/old/one.avi", "/old/two.avi"}));
        EXPECT_EQ(list().currentIndex(), 1);
        EXPECT_TRUE(Settings().ListPath.empty());
        EXPECT_TRUE(sent.empty());
        EXPECT_TRUE(posted().empty());
        // The chooser comes first, then the error box.
        ASSERT_EQ(recorder.records().size(), 2u);
        const dialogs::DialogRecord& box = recorder.records()[1];
        EXPECT_TRUE(box.messageBox);
        EXPECT_EQ(box.caption, "Error");
        EXPECT_NE(box.message.find("Can't read the file"), std::string::npos);
        EXPECT_NE(box.message.find(c.chosen), std::string::npos);
    }
}

TEST_F(PlaylistCommand, AddDirectoryAddsTheMediaFilesOfTheChosenFolder) {
    // A folder chooser, without file filters, starting in the folder of the
    // last file opened.
    Settings().FilePath = TextString(path("b.avi"));
    // The chooser hands back the folder; a file typed into our own chooser
    // stands for its folder.
    for (const std::string& chosen : {dir.string(), path("notes.txt")}) {
        SCOPED_TRACE(chosen);
        fill({"/old/one.avi"});
        recorder.Clear();
        recorder.AnswerFiles({chosen});
        ASSERT_TRUE(run(kCmdPlaylistAddDirectory));
        ASSERT_EQ(recorder.records().size(), 1u);
        EXPECT_TRUE(recorder.records()[0].folder);
        // Starts in the folder of the last file opened, with a trailing slash.
        EXPECT_EQ(recorder.records()[0].start, dir.string() + "/");
        EXPECT_EQ(recorder.records()[0].message, "");
        // Sorted by name: a.mkv, b.avi, c.MP4, with notes.txt left out.
        EXPECT_EQ(fullPaths(), (std::vector<std::string>{"/old/one.avi", path("a.mkv"),
                                                         path("b.avi"), path("c.MP4")}));
    }
}

TEST_F(PlaylistCommand, EditsActOnTheListAndKeepTheCurrentEntry) {
    const std::vector<std::string> start = {"/x/b.avi", "/a/c.avi", "/z/a.avi"};
    struct Case {
        std::uint32_t command;
        std::int64_t current;  // before
        std::vector<std::string> after;
        std::int64_t currentAfter;
    };
    // Sorting by title orders a, b, c by file name. /x/b.avi was current at 0 and ends at 1 under
    // both sorts. Reversing three entries moves index 0 to 2. Deleting with no current entry
    // changes nothing.
    const Case cases[] = {
        {kCmdPlaylistNew, 1, {}, -1},
        {kCmdPlaylistDeleteFile, 1, {"/x/b.avi", "/z/a.avi"}, 1},
        // Deleting the last entry moves the current one back into range.
        {kCmdPlaylistDeleteFile, 2, {"/x/b.avi", "/a/c.avi"}, 1},
        {kCmdPlaylistDeleteFile, -1, start, -1},
        {kCmdPlaylistSortByTitle, 0, {"/z/a.avi", "/x/b.avi", "/a/c.avi"}, 1},
        {kCmdPlaylistSortByFullPath, 0, {"/a/c.avi", "/x/b.avi", "/z/a.avi"}, 1},
        {kCmdPlaylistReverse, 0, {"/z/a.avi", "/a/c.avi", "/x/b.avi"}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.command << " from " << c.current);
        fill(start);
        list().setCurrentIndex(c.current);
        menuRefreshes = 0;
        repainted = false;
        ASSERT_TRUE(run(c.command));
        EXPECT_EQ(fullPaths(), c.after);
        EXPECT_EQ(list().currentIndex(), c.currentAfter);
        EXPECT_EQ(menuRefreshes, 1);
        EXPECT_TRUE(posted().empty());
        // Each edit leaves a repaint of the main window pending and posts no command.
        EXPECT_TRUE(repainted);
    }
    EXPECT_TRUE(recorder.records().empty());
    EXPECT_TRUE(sent.empty());
}

TEST_F(PlaylistCommand, RandomizeShufflesAndTheCurrentEntryFollows) {
    std::vector<std::string> start;
    // With 50 entries, an unchanged order after the shuffle has odds of one in 50 factorial.
    for (int i = 0; i < 50; ++i) start.push_back("/m/" + std::to_string(i) + ".avi");
    fill(start);
    list().setCurrentIndex(7);
    ASSERT_TRUE(run(kCmdPlaylistRandomize));
    std::vector<std::string> after = fullPaths();
    EXPECT_NE(after, start);
    // The current index follows its entry to its new place.
    EXPECT_EQ(list().fullPath(list().currentIndex()).str(), "/m/7.avi");
    std::sort(after.begin(), after.end());
    std::sort(start.begin(), start.end());
    // Sorting both lists shows the shuffle kept every entry exactly once.
    EXPECT_EQ(after, start);
}

TEST_F(PlaylistCommand, OtherCommandsAreNotTaken) {
    // Ids that are not playlist commands come back false and refresh no menus.
    for (std::uint32_t id : {0u, 32813u, 32817u, 32818u, 105u}) EXPECT_FALSE(run(id)) << id;
    EXPECT_EQ(menuRefreshes, 0);
    // Without a playlist the commands are taken and do nothing.
    App().playlist.reset();
    EXPECT_TRUE(run(kCmdPlaylistDeleteFile));
    EXPECT_TRUE(run(kCmdFileOpen));
}

// The open dialog offers what a folder scan takes, plus playlists, in both
// cases (GTK's choosers match case-sensitively); then all files.
TEST_F(PlaylistCommand, VideoFilterOffersEveryMediaExtensionInBothCases) {
    const std::vector<dialogs::FileFilter> filters = VideoFileFilters();
    ASSERT_EQ(filters.size(), 2u);
    EXPECT_EQ(filters[0].name, "Video Files");
    EXPECT_EQ(filters[1].name, "All Files");
    EXPECT_EQ(filters[1].patterns, (std::vector<std::string>{"*"}));
    const std::vector<std::string>& patterns = filters[0].patterns;
    auto offered = [&](const std::string& p) {
        return std::find(patterns.begin(), patterns.end(), p) != patterns.end();
    };
    std::size_t media = 0;
    for (const char* ext : Playlist::MediaExtensions()) {
        std::string upper = ext;
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_TRUE(offered(std::string("*.") + ext)) << ext;
        EXPECT_TRUE(offered("*." + upper)) << upper;
        ++media;
    }
    EXPECT_TRUE(offered("*.mvl") && offered("*.MVL"));
    // Each media extension appears in two cases, and so does mvl, which gives 2 * (media + 1)
    // patterns.
    EXPECT_EQ(patterns.size(), 2 * (media + 1));
}

}  // namespace
}  // namespace morvent
