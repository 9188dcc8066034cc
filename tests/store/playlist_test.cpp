#include "store/playlist.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/test_env.h"
#include "platform/registry.h"
#include "store/storage_path.h"

namespace morvent {
namespace {

namespace fs = std::filesystem;

class PlaylistTest : public ::testing::Test {
protected:
    PlaylistTest() { registry::ResetForTests(); }
    ~PlaylistTest() override { registry::ResetForTests(); }

    test::TempHome m_home;
};

std::vector<std::string> Paths(const Playlist& list) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < list.count(); ++i) out.push_back(list.fullPath(i).str());
    return out;
}

std::vector<std::string> Names(const Playlist& list) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < list.count(); ++i) out.push_back(list.entry(i)->name.str());
    return out;
}

using Strings = std::vector<std::string>;

TEST_F(PlaylistTest, ReadsQuotedAndUnquotedLines) {
    const struct {
        const char* text;
        Strings names;
    } cases[] = {
        {"\"a.avi\"\nb.avi\n", {"a.avi", "b.avi"}},
        {"\"a.avi\"\r\n\r\n\"\"\n  \"\"\"\n\r\nb.avi", {"a.avi", "b.avi"}},
        {"   \"  spaced name .avi\"  \n", {"  spaced name .avi", "  "}},
        {"x.avi\x01y.avi\x1f\x1fz.avi", {"x.avi", "y.avi", "z.avi"}},
        {"", {}},
        {"\n\n\n", {}},
        // Names that need escapes travel as file URIs; a zero byte never
        // comes out of one.
        {"file:///v/a%20%22b%22%00%zz%4", {"/v/a \"b\"%00%zz%4"}},
        {"file://host/x.avi", {"file://host/x.avi"}},
    };
    Playlist list(FileRecordStore::MemoryOnly());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        list.loadText("/base", c.text);
        EXPECT_EQ(Names(list), c.names);
        EXPECT_EQ(list.baseFolder(), "/base");
    }
    // Names resolve against the base folder; absolute names stand alone.
    list.loadText("/base", "rel/a.avi\n/abs/b.avi\n");
    EXPECT_EQ(Paths(list), (Strings{"/base/rel/a.avi", "/abs/b.avi"}));
    // With a different base the names are joined first and kept joined.
    list.parseText("/other", "c.avi\n");
    EXPECT_EQ(list.entry(2)->name, "/other/c.avi");
    EXPECT_EQ(list.toText(), "\"rel/a.avi\"\n\"/abs/b.avi\"\n\"/other/c.avi\"\n");
}

// Names that the line format cannot hold as they stand (quotes, line ends)
// and names in other code pages come back exactly, through a file and
// through the saved registry value.
TEST_F(PlaylistTest, OddNamesRoundTrip) {
    const Strings names = {
        "/v/plain.avi",
        "/v/with space/and 'apos'.avi",
        "/v/say \"hi\".avi",
        "/v/line\nbreak\r.avi",
        "/v/\xD0\xBA\xD0\xB8\xD0\xBD\xD0\xBE \xE2\x98\x83.mkv",
        "/v/\xEA\xE8\xED\xEE cp1251.avi",
        "/v/100% 50%41.avi",
        "/v/ lead and trail ",
        "/v/" + std::string(3000, 'n') + ".avi",
    };
    const fs::path file = m_home.path() / "odd.mvl";
    {
        Playlist list(FileRecordStore::MemoryOnly());
        for (const auto& n : names) ASSERT_TRUE(list.add(n));
        ASSERT_TRUE(list.saveFile(file.string()).ok());
        ASSERT_TRUE(list.saveSaved());
    }
    Playlist fromFile(FileRecordStore::MemoryOnly());
    ASSERT_TRUE(fromFile.loadFile(file.string()).ok());
    EXPECT_EQ(Paths(fromFile), names);

    Playlist fromRegistry(FileRecordStore::MemoryOnly());
    fromRegistry.loadSaved("/somewhere/else");
    EXPECT_EQ(Paths(fromRegistry), names);
}

TEST_F(PlaylistTest, PlaylistFileNamesResolveAgainstItsFolder) {
    const fs::path dir = m_home.path() / "lists";
    fs::create_directories(dir);
    // A byte order mark from an editor, Windows line ends, a legacy code page.
    test::WriteFile(dir / "l.mvl",
                    "\xEF\xBB\xBF\"one.avi\"\r\nsub/two.avi\r\n\"/abs/\xE9t\xE9.avi\"\r\n");
    Playlist list(FileRecordStore::MemoryOnly());
    list.setBaseFolder("/unrelated");
    ASSERT_TRUE(list.loadFile((dir / "l.mvl").string()).ok());
    EXPECT_EQ(Paths(list), (Strings{(dir / "one.avi").string(), (dir / "sub/two.avi").string(),
                                    "/abs/\xE9t\xE9.avi"}));
    EXPECT_FALSE(list.loadFile((dir / "missing.mvl").string()).ok());
    EXPECT_FALSE(list.loadFile(dir.string()).ok());  // a folder is no playlist
    // Random bytes are no list of names: refused whole, the list unchanged
    // (read as text they became hundreds of entries, each skipped later).
    std::string noise(4096, '\0');
    std::uint32_t x = 12345;
    for (char& c : noise) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    test::WriteFile(dir / "noise.mvl", noise);
    EXPECT_FALSE(list.loadFile((dir / "noise.mvl").string()).ok());
    EXPECT_EQ(list.count(), 3u);
}

TEST_F(PlaylistTest, CapacityGrowsAndShrinksWithSlack) {
    Playlist list(FileRecordStore::MemoryOnly());
    EXPECT_EQ(list.capacity(), 256u);
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(list.add("/" + std::to_string(i)));
    // 256 -> 2*257+256 = 770 -> 2*771+256 = 1798.
    EXPECT_EQ(list.capacity(), 1798u);
    // Shrinking waits until the count plus 256 is under a quarter of it.
    while (list.count() > 194) {
        ASSERT_TRUE(list.remove(static_cast<std::int64_t>(list.count()) - 1));
        ASSERT_EQ(list.capacity(), 1798u) << list.count();
    }
    ASSERT_TRUE(list.remove(193));  // count 193: 4 * 449 < 1798
    EXPECT_EQ(list.capacity(), 2u * 193 + 256);
    EXPECT_EQ(list.fullPath(192), "/192");
}

TEST_F(PlaylistTest, IndexChecksAndRecordUses) {
    Playlist list(FileRecordStore::MemoryOnly());
    EXPECT_TRUE(list.isEmpty());
    EXPECT_EQ(list.entry(0), nullptr);
    EXPECT_EQ(list.fullPath(-1), "");
    EXPECT_FALSE(list.remove(0));
    EXPECT_FALSE(list.add(""));
    ASSERT_TRUE(list.add("/a.avi"));
    ASSERT_TRUE(list.add("/a.avi"));  // the same file twice shares its record
    EXPECT_EQ(list.entry(0)->record, list.entry(1)->record);
    FileRecord* r = list.entry(0)->record;
    EXPECT_EQ(list.store().useCount(r), 3);
    EXPECT_FALSE(list.swap(0, 2));
    EXPECT_FALSE(list.swap(-1, 0));
    EXPECT_EQ(list.entry(2), nullptr);
    EXPECT_TRUE(list.remove(1));
    EXPECT_EQ(list.store().useCount(r), 2);
    list.clear();
    EXPECT_EQ(list.store().useCount(r), 1);
    EXPECT_EQ(list.baseFolder(), "");
}

TEST_F(PlaylistTest, Titles) {
    const std::map<std::string, std::string> cases = {
        {"C:\\x\\b.avi", "b"}, {"/a/c.avi", "c"},  {"/a/b.c.d", "b.c"},
        {"/a/noext", "noext"}, {"plain", "plain"}, {"/dir.d/noext", "noext"},
        {"/a/.hidden", ""},    {"/a/b/", ""},
    };
    for (const auto& [path, title] : cases) EXPECT_EQ(Playlist::Title(path), title) << path;
}

TEST_F(PlaylistTest, SortingReversingAndShuffling) {
    Playlist list(FileRecordStore::MemoryOnly());
    for (const char* n :
         {"C:\\a\\c.avi", "C:\\x\\b.avi", "/z/B.avi", "/y/\xC3\xA9.avi", "/y/a.avi"})
        list.add(n);
    list.setCurrentIndex(1);  // C:\x\b.avi
    list.sortByTitle();
    // Byte order: upper case before lower case, UTF-8 after ASCII.
    EXPECT_EQ(Paths(list),
              (Strings{"/z/B.avi", "/y/a.avi", "C:\\x\\b.avi", "C:\\a\\c.avi", "/y/\xC3\xA9.avi"}));
    EXPECT_EQ(list.currentIndex(), 2);
    list.sortByFullPath();
    EXPECT_EQ(Paths(list),
              (Strings{"/y/a.avi", "/y/\xC3\xA9.avi", "/z/B.avi", "C:\\a\\c.avi", "C:\\x\\b.avi"}));
    EXPECT_EQ(list.currentIndex(), 4);
    list.reverse();
    EXPECT_EQ(list.fullPath(0), "C:\\x\\b.avi");
    EXPECT_EQ(list.currentIndex(), 0);

    const Strings before = Paths(list);
    list.randomize();
    Strings after = Paths(list);
    EXPECT_EQ(list.fullPath(list.currentIndex()), "C:\\x\\b.avi");
    std::sort(after.begin(), after.end());
    Strings sorted = before;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(after, sorted);

    // Deleting before the current entry keeps it; deleting it moves to the next.
    list.sortByFullPath();
    list.setCurrentIndex(2);
    list.remove(0);
    EXPECT_EQ(list.fullPath(list.currentIndex()), "/z/B.avi");
    list.remove(list.currentIndex());
    EXPECT_EQ(list.fullPath(list.currentIndex()), "C:\\a\\c.avi");

    Playlist one(FileRecordStore::MemoryOnly());
    one.add("/only.avi");
    one.randomize();
    EXPECT_EQ(Paths(one), Strings{"/only.avi"});
}

TEST_F(PlaylistTest, FolderAddsMediaFilesInNameOrder) {
    const fs::path dir = m_home.path() / "clips";
    fs::create_directories(dir / "sub.avi");  // a folder, whatever its name
    for (const char* n : {"b.mkv", "a.AVI", "Z.Mp3", "notes.txt", "noext", "c.m2ts", "d.avi.bak"})
        test::WriteFile(dir / n, "x");
    fs::create_symlink(dir / "b.mkv", dir / "link.webm");
    Playlist list(FileRecordStore::MemoryOnly());
    list.setBaseFolder(m_home.path().string());
    EXPECT_EQ(list.addFolder("clips"), 5u);
    const std::string d = dir.string();
    EXPECT_EQ(Paths(list),
              (Strings{d + "/Z.Mp3", d + "/a.AVI", d + "/b.mkv", d + "/c.m2ts", d + "/link.webm"}));
    EXPECT_EQ(list.addFolder("/no/such/folder"), 0u);
}

// The open dialogs offer this list and the scan compares lower-cased names
// with it: an entry with a capital or a dot would never match a file.
TEST_F(PlaylistTest, EveryListedExtensionIsTakenInAnyCase) {
    ASSERT_FALSE(Playlist::MediaExtensions().empty());
    for (const char* ext : Playlist::MediaExtensions()) {
        std::string upper = ext;
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        for (const std::string& name : {"/d/clip." + std::string(ext), "/d/CLIP." + upper})
            EXPECT_TRUE(Playlist::IsMediaFile(TextString(name))) << name;
    }
}

class FakeGatherer : public InformationGatherer {
public:
    explicit FakeGatherer(std::chrono::microseconds delay = {}) : m_delay(delay) {}
    bool gather(const TextString& path, FileInformation* info, Thumbnail* thumbnail) override {
        ++calls;
        if (m_delay.count() > 0)
            std::this_thread::sleep_for(m_delay);
        if (path.str().find("broken") != std::string::npos)
            return false;
        *info = {static_cast<std::int32_t>(path.size()), 64, 48, 1, 2};
        thumbnail->fill(static_cast<std::uint8_t>(path.size()));
        return true;
    }
    std::atomic<int> calls{0};

private:
    std::chrono::microseconds m_delay;
};

void WaitIdle(const Playlist& list) {
    // Shutdown polls the busy flag the same way.
    for (int i = 0; i < 1000 && list.isBusy(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(list.isBusy());
}

TEST_F(PlaylistTest, PreloadGathersAndReports) {
    auto gatherer = std::make_shared<FakeGatherer>();
    std::atomic<int> reports{0}, lastCommand{0};
    {
        Playlist list;
        list.store().setGatherer(gatherer);
        list.setWorkerNotify([&](int command) {
            lastCommand = command;
            ++reports;
        });
        EXPECT_FALSE(list.preload());  // empty
        for (const char* n : {"/v/1.avi", "/v/2.avi", "/v/broken.avi", "/v/4.avi", "/v/5.avi"})
            list.add(n);

        // Read-ahead takes only the range asked for.
        ASSERT_TRUE(list.readAhead(1, 2));
        WaitIdle(list);
        EXPECT_EQ(gatherer->calls, 2);
        EXPECT_TRUE(list.store().needsGathering(list.entry(0)->record));
        EXPECT_FALSE(list.store().needsGathering(list.entry(1)->record));
        EXPECT_FALSE(list.readAhead(2, 1));  // failed once: not retried

        ASSERT_TRUE(list.preload());
        WaitIdle(list);
        EXPECT_EQ(gatherer->calls, 5);
        EXPECT_FALSE(list.preload());
        EXPECT_EQ(lastCommand, Playlist::kWorkerDoneCommand);
        EXPECT_GE(reports, 2);
        ASSERT_TRUE(list.store().save().ok());
        ASSERT_TRUE(list.saveSaved());
    }
    // A restart finds the list and what was gathered, thumbnails included.
    Playlist list;
    list.loadSaved("/");
    ASSERT_EQ(list.count(), 5u);
    for (std::size_t i : {0, 1, 3, 4}) {
        Thumbnail t;
        ASSERT_TRUE(list.store().getThumbnail(list.entry(i)->record, &t)) << i;
        EXPECT_EQ(t[0], list.fullPath(i).size());
    }
    EXPECT_TRUE(list.store().needsGathering(list.entry(2)->record));
}

// The gatherer works while the user interface edits the list at full speed.
// Every record keeps exactly the uses its entries give it, every entry ends
// up gathered, and the destructor waits for the worker.
TEST_F(PlaylistTest, GathererRunsWhileTheListIsEdited) {
    auto gatherer = std::make_shared<FakeGatherer>(std::chrono::microseconds(50));
    std::atomic<int> reports{0};
    auto list = std::make_unique<Playlist>();
    list->store().setGatherer(gatherer);
    list->setWorkerNotify([&](int) { ++reports; });
    std::mt19937 random(7);
    for (int op = 0; op < 20000; ++op) {
        switch (random() % 10) {
            case 0:
            case 1:
            case 2:
                list->add("/media/" + std::to_string(random() % 500) + ".avi");
                break;
            case 3:
            case 4:
                if (!list->isEmpty())
                    list->remove(static_cast<std::int64_t>(random() % list->count()));
                break;
            case 5:
                list->sortByTitle();
                break;
            case 6:
                list->randomize();
                break;
            case 7:
                list->preload();
                break;
            case 8:
                list->readAhead(static_cast<std::int64_t>(random() % 50), 5);
                break;
            case 9:
                if (op % 500 == 9)
                    list->store().clearInformation();
                if (op % 2000 == 9) {
                    ASSERT_TRUE(list->store().save().ok());
                }
                break;
        }
    }
    list->preload();
    WaitIdle(*list);
    EXPECT_GT(reports, 0);

    std::map<FileRecord*, int> uses;
    for (std::size_t i = 0; i < list->count(); ++i) ++uses[list->entry(i)->record];
    for (const auto& [record, n] : uses) {
        EXPECT_EQ(list->store().useCount(record), n + 1) << record->fullPath().str();
        EXPECT_FALSE(list->store().needsGathering(record)) << record->fullPath().str();
    }
    ASSERT_TRUE(list->store().save().ok());

    // Shutdown with work still queued: the destructor stops the worker after
    // the file in hand and returns.
    auto slow = std::make_shared<FakeGatherer>(std::chrono::milliseconds(20));
    list->store().setGatherer(slow);
    list->store().clearInformation();
    ASSERT_TRUE(list->preload());
    const auto start = std::chrono::steady_clock::now();
    list.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_LT(slow->calls, 500);
}

}  // namespace
}  // namespace morvent
