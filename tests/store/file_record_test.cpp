/*
 * Tests FileRecordStore, which keeps one record per file name holding user settings, gathered
 * information and a thumbnail. Callers take a record with acquire and give it back with release.
 * save prunes records that carry nothing and are unused, trims the count to kRecordLimit, writes
 * information and thumbnails to two files in the per-user data folder and settings to a registry
 * value, and a new store reads them back. Damaged files and a fake gatherer check what is kept,
 * forgotten or retried.
 */
#include "store/file_record.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/test_env.h"
#include "platform/registry.h"
#include "store/damaged_copies.h"
#include "store/storage_path.h"

namespace morvent {
namespace {

namespace fs = std::filesystem;

class FileRecordTest : public ::testing::Test {
protected:
    // The registry is reset before and after each test, so a settings value written by one test
    // never reaches the next.
    FileRecordTest() { registry::ResetForTests(); }
    ~FileRecordTest() override { registry::ResetForTests(); }

    fs::path dataDir() const { return m_home.path() / ".local/share/morvent"; }
    fs::path infoFile() const { return dataDir() / FileRecordStore::kInformationFileName; }
    fs::path iconFile() const { return dataDir() / FileRecordStore::kThumbnailFileName; }

    // A temporary home folder; DefaultLocation resolves under it, which is where dataDir looks.
    test::TempHome m_home;
};

// Byte i is seed + 7i modulo 256, so seed 1 gives 1, 8, 15 and so on. Two different seeds give
// pictures that differ in every byte, letting a test tell which thumbnail came back.
Thumbnail Picture(std::uint8_t seed) {
    Thumbnail t;
    for (std::size_t i = 0; i < t.size(); ++i) t[i] = static_cast<std::uint8_t>(seed + i * 7);
    return t;
}

// Every field is set, and the two skew fields and startFrom vary with k so each record's settings
// differ. startFrom needs more than 32 bits, and the audio name carries quotes, an ampersand and
// angle brackets that the XML text must escape.
FileSettings FullSettings(int k) {
    FileSettings s;
    s.skewCorrection = -100 - k;
    s.subSkew = 200 + k;
    s.zoom = 3;
    s.deltaX = -4;
    s.deltaY = 5;
    s.aspectX = 16;
    s.aspectY = 9;
    s.startFrom = 0x123456789ALL + k;
    s.audioStream = 2;
    s.attachedAudioFile = "/music/dub \"ru\" & <en>.mp3";
    s.subtitlesFile = "/subs/\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82.srt";
    return s;
}

// Names that stress the XML text and the byte-for-byte key.
std::vector<std::string> OddNames() {
    return {
        "/video/plain.avi",
        "/video/with space/and \"quotes\" & <angles>.avi",
        "/video/\xD0\xBA\xD0\xB8\xD0\xBD\xD0\xBE.mkv",  // UTF-8
        "/video/\xEA\xE8\xED\xEE-cp1251.avi",           // not UTF-8: kept as bytes
        "/video/" + std::string(1500, 'x') + ".avi",    // long
        "/video/tab\there'apos'.avi",                   // blanks that XML would collapse
        "/video/two  spaces\nand line .avi",
        "/video/ lead and trail ",
        "/video/100%25 file:.avi",
    };
}

// One store writes a record per odd name with settings, information and a thumbnail, then is
// destroyed. A second store on the same location must read each of them back unchanged.
TEST_F(FileRecordTest, SettingsInformationAndThumbnailsSurviveARestart) {
    const auto names = OddNames();
    {
        FileRecordStore store(FileRecordStore::DefaultLocation());
        for (std::size_t i = 0; i < names.size(); ++i) {
            FileRecord* r = store.acquire(names[i]);
            store.setSettings(r, FullSettings(static_cast<int>(i)));
            store.setInformation(r,
                                 {100 + static_cast<int>(i), 640, 480, 1234567890123LL, 1LL << 40});
            store.setThumbnail(r, Picture(static_cast<std::uint8_t>(i)));
            store.release(r);
        }
        ASSERT_TRUE(store.save().ok());
    }
    // The cache lands in the per-user data folder.
    EXPECT_TRUE(fs::exists(infoFile()));
    // One fixed-size slot per thumbnail, with no spare slots.
    EXPECT_EQ(fs::file_size(iconFile()), names.size() * kThumbnailBytes);

    FileRecordStore store(FileRecordStore::DefaultLocation());
    EXPECT_EQ(store.recordCount(), names.size());
    std::set<std::int32_t> slots;
    for (std::size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(i);
        FileRecord* r = store.acquire(names[i]);
        EXPECT_EQ(store.getSettings(r), FullSettings(static_cast<int>(i)));
        FileInformation info;
        ASSERT_TRUE(store.getInformation(r, &info));
        EXPECT_EQ(info, (FileInformation{100 + static_cast<int>(i), 640, 480, 1234567890123LL,
                                         1LL << 40}));
        Thumbnail t;
        ASSERT_TRUE(store.getThumbnail(r, &t));
        EXPECT_EQ(t, Picture(static_cast<std::uint8_t>(i)));
        EXPECT_EQ(store.thumbnailState(r), kThumbnailStored);
        // Distinct slots, checked after the loop, show that no two thumbnails share storage.
        slots.insert(store.thumbnailSlot(r));
        EXPECT_FALSE(store.needsGathering(r));
        // Released by its last user, a stored thumbnail leaves memory.
        store.release(r);
        EXPECT_FALSE(store.getThumbnail(r, nullptr));
        EXPECT_EQ(store.useCount(r), 1);
    }
    EXPECT_EQ(slots.size(), names.size());
}

// A record that was only acquired has nothing to save, so no information file appears.
TEST_F(FileRecordTest, SaveWithoutChangesWritesNothing) {
    FileRecordStore store(FileRecordStore::DefaultLocation());
    FileRecord* r = store.acquire("/a.avi");
    ASSERT_TRUE(store.save().ok());
    EXPECT_FALSE(fs::exists(infoFile()));
    store.release(r);
}

TEST_F(FileRecordTest, PruningKeepsWhatCarriesDataOrIsInUse) {
    FileRecordStore store(FileRecordStore::DefaultLocation());
    // Default settings, nobody uses it: dropped.
    store.setSettings(store.acquire("/defaults.avi"), FileSettings());
    // find returns the record acquired on the line before, so this releases it.
    store.release(store.find("/defaults.avi"));
    // Default settings but in use: stays.
    FileRecord* used = store.acquire("/used.avi");
    // Settings, information or a thumbnail: each keeps its record.
    FileRecord* s = store.acquire("/settings.avi");
    FileSettings zoomed;
    zoomed.zoom = 1;
    store.setSettings(s, zoomed);
    store.release(s);
    FileRecord* i = store.acquire("/info.avi");
    store.setInformation(i, {1, 2, 3, 4, 5});
    store.release(i);

    ASSERT_TRUE(store.save().ok());
    EXPECT_EQ(store.find("/defaults.avi"), nullptr);
    EXPECT_NE(store.find("/used.avi"), nullptr);
    EXPECT_NE(store.find("/settings.avi"), nullptr);
    EXPECT_NE(store.find("/info.avi"), nullptr);
    store.release(used);

    // Only records with settings reach the registry value.
    const std::string text = storage::readValue(FileRecordStore::kSettingsValue).str();
    EXPECT_NE(text.find("/settings.avi"), std::string::npos);
    EXPECT_EQ(text.find("/info.avi"), std::string::npos);
    EXPECT_EQ(text.find("/used.avi"), std::string::npos);
}

// 5121 records that all survive pruning: exactly one goes, the first free one
// of the fullest bucket (the first such bucket by index).
TEST_F(FileRecordTest, RecordLimitEvictsFromTheFullestBucket) {
    // Each of the kRecordLimit + 1 records carries information, so pruning removes none and the
    // limit alone must evict one.
    FileRecordStore store(FileRecordStore::MemoryOnly(), 1234);
    FileInformation gathered;
    gathered.width = 320;
    gathered.height = 240;
    std::vector<std::vector<std::string>> buckets(FileRecordStore::kBucketCount);
    for (std::size_t k = 0; k <= FileRecordStore::kRecordLimit; ++k) {
        const std::string name = "/clips/" + std::to_string(k) + ".avi";
        FileRecord* r = store.acquire(name);
        store.setInformation(r, gathered);
        store.release(r);
        // The store's own bucketOf is used to sort the names, so the test can predict which record
        // goes.
        buckets[store.bucketOf(name)].push_back(name);
    }
    std::size_t fullest = 0;
    // The strict comparison keeps the lowest index among equally full buckets.
    for (std::size_t b = 1; b < buckets.size(); ++b) {
        if (buckets[b].size() > buckets[fullest].size())
            fullest = b;
    }
    ASSERT_GE(buckets[fullest].size(), 2u);
    // The bucket's first record is in use, so its second one goes.
    FileRecord* held = store.acquire(buckets[fullest][0]);

    ASSERT_TRUE(store.save().ok());
    EXPECT_EQ(store.recordCount(), FileRecordStore::kRecordLimit);
    EXPECT_EQ(store.find(buckets[fullest][1]), nullptr);
    EXPECT_EQ(store.find(buckets[fullest][0]), held);
    store.release(held);
}

// When every record is held nothing can be evicted, so save must still return and leave the count
// above the limit.
TEST_F(FileRecordTest, RecordLimitEndsWhenEveryRecordIsInUse) {
    FileRecordStore store(FileRecordStore::MemoryOnly(), 99);
    std::vector<FileRecord*> held;
    const std::size_t n = FileRecordStore::kRecordLimit + 50;
    for (std::size_t k = 0; k < n; ++k) held.push_back(store.acquire("/" + std::to_string(k)));
    ASSERT_TRUE(store.save().ok());  // must return
    EXPECT_EQ(store.recordCount(), n);
    for (FileRecord* r : held) store.release(r);
}

// Slots 0 and 2 are taken: two new thumbnails fill 1 and 3, and the file
// ends at four slots; the stored pictures stay untouched.
TEST_F(FileRecordTest, NewThumbnailsTakeTheLowestFreeSlots) {
    // Builds a thumbnail file with three slots holding Picture(100) to Picture(102), and an
    // information file that refers only to slots 0 and 2, leaving slot 1 free.
    fs::create_directories(dataDir());
    std::string icons;
    for (int s = 0; s < 3; ++s) {
        const Thumbnail t = Picture(static_cast<std::uint8_t>(100 + s));
        icons.append(reinterpret_cast<const char*>(t.data()), t.size());
    }
    test::WriteFile(iconFile(), icons);
    test::WriteFile(infoFile(),
                    "<FILEINFO><FILE name=\"/zero.avi\" cIcon=\"3\" iIcon=\"0\"/>"
                    "<FILE name=\"/two.avi\" cIcon=\"3\" iIcon=\"2\"/></FILEINFO>");
    {
        FileRecordStore store(FileRecordStore::DefaultLocation());
        for (const char* name : {"/new-a.avi", "/new-b.avi"}) {
            FileRecord* r = store.acquire(name);
            // name[5] is the letter after "/new-", so /new-a.avi gets Picture(1) and /new-b.avi
            // gets Picture(2).
            store.setThumbnail(r, Picture(name[5] == 'a' ? 1 : 2));
            store.release(r);
        }
        ASSERT_TRUE(store.save().ok());
        std::set<std::int32_t> slots = {store.thumbnailSlot(store.find("/new-a.avi")),
                                        store.thumbnailSlot(store.find("/new-b.avi"))};
        EXPECT_EQ(slots, (std::set<std::int32_t>{1, 3}));
    }
    // Slot 3 is appended after the three existing ones.
    EXPECT_EQ(fs::file_size(iconFile()), 4 * kThumbnailBytes);

    // A fresh store checks that the old pictures in slots 0 and 2 were not overwritten.
    FileRecordStore store(FileRecordStore::DefaultLocation());
    const std::map<std::string, Thumbnail> expected = {{"/zero.avi", Picture(100)},
                                                       {"/two.avi", Picture(102)},
                                                       {"/new-a.avi", Picture(1)},
                                                       {"/new-b.avi", Picture(2)}};
    for (const auto& [name, picture] : expected) {
        SCOPED_TRACE(name);
        FileRecord* r = store.acquire(name);
        Thumbnail t;
        ASSERT_TRUE(store.getThumbnail(r, &t));
        EXPECT_EQ(t, picture);
        store.release(r);
    }
}

// Damaged information files load what they can. Thumbnails whose slot is
// shared, negative, or past the end of the thumbnail file are forgotten (and
// made again by preloading) instead of overwriting or growing the file.
TEST_F(FileRecordTest, DamagedInformationLoadsWhatItCan) {
    // The thumbnail file has exactly two slots, so slot 2 and above lie past its end.
    fs::create_directories(dataDir());
    test::WriteFile(iconFile(), std::string(2 * kThumbnailBytes, '\x11'));
    struct Case {
        const char* what;
        std::string text;
        std::size_t records;
        std::map<std::string, std::pair<bool, ThumbnailState>> expect;  // has info, state
    };
    // Each case replaces the information file and opens a new store on it. Nameless FILE elements,
    // an empty name and other element types do not become records, which is why the last case
    // counts six. Every listed record reports information, even one with only thumbnail
    // attributes, and a duration too large for 64 bits does not drop its record.
    const std::vector<Case> cases = {
        {"garbage", "\x01\xff<<<>>>&&&", 0, {}},
        {"truncated",
         "<FILEINFO><FILE name=\"/a.avi\" lWidth=\"320\" cIcon=\"3\" iIcon=\"0\"/><FILE name=\"/b",
         1,
         {{"/a.avi", {true, kThumbnailStored}}}},
        {"shared slot",
         "<FILEINFO><FILE name=\"/a.avi\" cIcon=\"3\" iIcon=\"1\"/>"
         "<FILE name=\"/b.avi\" cIcon=\"3\" iIcon=\"1\"/></FILEINFO>",
         2,
         {}},
        {"bad slots and states",
         "<FILEINFO><FILE name=\"/neg.avi\" cIcon=\"3\" iIcon=\"-1\"/>"
         "<FILE name=\"/far.avi\" cIcon=\"3\" iIcon=\"2000000000\"/>"
         "<FILE name=\"/past.avi\" cIcon=\"3\" iIcon=\"2\"/>"
         "<FILE name=\"/made.avi\" cIcon=\"2\"/><FILE name=\"/odd.avi\" cIcon=\"77\" iIcon=\"0\"/>"
         "<FILE name=\"/ok.avi\" cIcon=\"3\" iIcon=\"0\" lDuration=\"99999999999999999999\"/>"
         "<FILE/><FILE name=\"\"/><OTHER name=\"/other.avi\"/></FILEINFO>",
         6,
         {{"/neg.avi", {true, kThumbnailNone}},
          {"/far.avi", {true, kThumbnailNone}},
          {"/past.avi", {true, kThumbnailNone}},
          {"/made.avi", {true, kThumbnailNone}},
          {"/odd.avi", {true, kThumbnailNone}},
          {"/ok.avi", {true, kThumbnailStored}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::WriteFile(infoFile(), c.text);
        FileRecordStore store(FileRecordStore::DefaultLocation());
        for (const auto& [name, want] : c.expect) {
            SCOPED_TRACE(name);
            FileRecord* r = store.find(name);
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(store.getInformation(r, nullptr), want.first);
            EXPECT_EQ(store.thumbnailState(r), want.second);
        }
        EXPECT_EQ(store.find("/other.avi"), nullptr);
        EXPECT_EQ(store.recordCount(), c.records);
        // Two records on one slot: exactly one keeps it.
        if (std::string(c.what) == "shared slot") {
            int stored = 0;
            for (const char* n : {"/a.avi", "/b.avi"}) {
                stored += store.thumbnailState(store.find(n)) == kThumbnailStored;
            }
            EXPECT_EQ(stored, 1);
        }
        // Saving what was loaded cannot make the thumbnail file grow.
        ASSERT_TRUE(store.save().ok());
        EXPECT_LE(fs::file_size(iconFile()), 2 * kThumbnailBytes);
    }
}

// Both records are saved with thumbnails, then a new store opens the files before the thumbnail
// file is cut to one whole slot plus 100 bytes, so the picture bytes are only read when asked for.
// Which record held the cut slot is not fixed, so the test counts outcomes: one thumbnail still
// reads, and the other is marked absent and due for gathering.
TEST_F(FileRecordTest, TruncatedThumbnailFileGivesNoThumbnail) {
    {
        FileRecordStore store(FileRecordStore::DefaultLocation());
        for (const char* name : {"/one.avi", "/two.avi"}) {
            FileRecord* r = store.acquire(name);
            store.setInformation(r, {1, 64, 48, 10, 20});
            // name[1] is the letter after the slash, so the two pictures use different seeds.
            store.setThumbnail(r, Picture(name[1]));
            store.release(r);
        }
        ASSERT_TRUE(store.save().ok());
    }
    // The file is cut in the middle of its second slot after the save.
    FileRecordStore store(FileRecordStore::DefaultLocation());
    fs::resize_file(iconFile(), kThumbnailBytes + 100);
    int whole = 0, lost = 0;
    for (const char* name : {"/one.avi", "/two.avi"}) {
        FileRecord* r = store.acquire(name);
        if (store.getThumbnail(r, nullptr)) {
            ++whole;
        } else {
            ++lost;
            EXPECT_TRUE(store.hasNoThumbnail(r));
            EXPECT_TRUE(store.needsGathering(r));
        }
        store.release(r);
    }
    EXPECT_EQ(whole, 1);
    EXPECT_EQ(lost, 1);
}

// Records holding the user's own settings are never evicted to keep the
// limit: only gathered information, which can be gathered again, goes.
TEST_F(FileRecordTest, RecordLimitNeverEvictsUserSettings) {
    // Ten records over the limit, none of them evictable, so the count stays above the limit after
    // save.
    FileRecordStore store(FileRecordStore::MemoryOnly(), 1234);
    FileSettings zoomed;
    zoomed.zoom = 1;
    for (std::size_t k = 0; k < FileRecordStore::kRecordLimit + 10; ++k) {
        FileRecord* r = store.acquire("/clips/" + std::to_string(k) + ".avi");
        store.setSettings(r, zoomed);
        store.release(r);
    }
    ASSERT_TRUE(store.save().ok());
    EXPECT_EQ(store.recordCount(), FileRecordStore::kRecordLimit + 10);
}

// The stored value is cut off inside its second element. Loading keeps the complete first FILE,
// and DamagedCopies finds one copy under the value's name that holds the damaged text byte for
// byte.
TEST_F(FileRecordTest, CorruptSettingsValueKeepsWhatReadsAndAnOriginal) {
    const std::string damaged = "<FILESETTINGS><FILE name=\"/a.avi\" Zoom=\"3\"><broken";
    ASSERT_TRUE(storage::writeValue(FileRecordStore::kSettingsValue, damaged));
    FileRecordStore store(FileRecordStore::DefaultLocation());
    // The record before the damage reads; the original stays beside it.
    EXPECT_EQ(store.recordCount(), 1u);
    EXPECT_EQ(store.getSettings(store.find("/a.avi")).zoom, 3);
    EXPECT_EQ(test::DamagedCopies("XMLFileSettings"), std::vector<std::string>{damaged});

    // Missing attributes read as zero or empty; unreadable numbers as zero.
    store.loadSettingsText(
        "<FILESETTINGS><FILE name=\"/b.avi\" Zoom=\"0x10\" DeltaX=\"junk\" StartFrom=\"-5\"/>"
        "</FILESETTINGS>");
    // Zoom="0x10" is read as hex 16, DeltaX="junk" as 0, and StartFrom keeps its sign; every other
    // field stays at its default.
    FileSettings want;
    want.zoom = 16;
    want.startFrom = -5;
    EXPECT_EQ(store.getSettings(store.find("/b.avi")), want);
}

// Fails for any path containing "broken". Otherwise it fills in information whose last field is
// the path length and a thumbnail seeded from that length, counting every call.
class FakeGatherer : public InformationGatherer {
public:
    bool gather(const TextString& path, FileInformation* info, Thumbnail* thumbnail) override {
        ++calls;
        if (path.str().find("broken") != std::string::npos)
            return false;
        *info = {25, 320, 240, 10000000, static_cast<std::int64_t>(path.size())};
        *thumbnail = Picture(static_cast<std::uint8_t>(path.size()));
        return true;
    }
    int calls = 0;
};

// Without a gatherer nothing changes. With one, a success leaves the thumbnail made but not stored
// until save, and a failure also ends the need to gather for this store.
TEST_F(FileRecordTest, GatheringFillsRecordsAndFailuresAreNotRetried) {
    FileRecordStore store(FileRecordStore::DefaultLocation());
    FileRecord* good = store.acquire("/good.avi");
    FileRecord* bad = store.acquire("/broken.avi");
    EXPECT_FALSE(store.gather(good));  // no gatherer yet
    EXPECT_TRUE(store.needsGathering(good));

    auto gatherer = std::make_shared<FakeGatherer>();
    store.setGatherer(gatherer);
    EXPECT_TRUE(store.gather(good));
    EXPECT_FALSE(store.gather(bad));
    EXPECT_FALSE(store.needsGathering(good));
    EXPECT_FALSE(store.needsGathering(bad));  // failed once this session
    EXPECT_EQ(store.thumbnailState(good), kThumbnailMade);
    FileInformation info;
    ASSERT_TRUE(store.getInformation(good, &info));
    EXPECT_EQ(info.width, 320);
    ASSERT_TRUE(store.save().ok());
    // Saving moves a made thumbnail into a slot of the file.
    EXPECT_EQ(store.thumbnailState(good), kThumbnailStored);

    // Clearing forgets everything gathered, also on disk, and allows a retry.
    store.clearInformation();
    EXPECT_TRUE(store.needsGathering(good));
    EXPECT_TRUE(store.needsGathering(bad));
    EXPECT_TRUE(store.hasNoThumbnail(good));
    ASSERT_TRUE(store.save().ok());
    store.release(good);
    store.release(bad);

    // The save ran while both records were still held, but neither carried settings or information
    // any more, so neither file holds a record to reload.
    FileRecordStore reloaded(FileRecordStore::DefaultLocation());
    EXPECT_EQ(reloaded.recordCount(), 0u);
}

}  // namespace
}  // namespace morvent
