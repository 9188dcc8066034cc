/*
 * Tests PlayerSettings in five areas: defaults read from an empty or null element, the reading
 * rule of each key (case-sensitive booleans, range-checked decimal integers, length-limited texts,
 * fixed-length hex blocks), the version-driven start counter, saving and loading through
 * registry-backed storage and option files, and a save killed part way. Each SettingsTest gets its
 * own HOME through test::TempHome, with the registry reset around it. The helpers Text and
 * FromText turn a record into serialized XML and back, so whole records can be compared as
 * strings.
 */
#include "store/settings.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "common/test_env.h"
#include "platform/registry.h"
#include "store/damaged_copies.h"
#include "store/storage_path.h"

namespace morvent {
namespace {

// Each test gets its own HOME, and the registry follows it.
class SettingsTest : public ::testing::Test {
protected:
    // Members are built before the constructor body and destroyed after the destructor body, so
    // both resets run while m_home exists, and no registry state reaches the next test.
    SettingsTest() { registry::ResetForTests(); }
    ~SettingsTest() override { registry::ResetForTests(); }
    test::TempHome m_home;
};

// The record as text, for whole-record comparisons.
std::string Text(const PlayerSettings& s) {
    XmlDocument doc;
    doc.Reset("SETTINGS");
    // Only what WriteTo writes takes part in the comparison, so members it leaves out, such as
    // Sharpen, never make two Texts differ.
    s.WriteTo(doc.Root());
    return doc.Serialize(60).str();
}

PlayerSettings FromText(const std::string& text) {
    XmlDocument doc;
    // EXPECT rather than ASSERT, because ASSERT cannot return from a function with a value; after
    // a failed parse the record is still read from whatever root the document has.
    EXPECT_TRUE(doc.Parse(text.c_str())) << text;
    PlayerSettings s;
    s.ReadFrom(doc.Root());
    return s;
}

// Every member away from its default, for round trips.
PlayerSettings Changed() {
    // Each value differs from its default (Volume 37 against 100, SubCol 0x123456 against
    // 0xFFFFFF), so a member that is not written or read back shows up in a Text comparison.
    PlayerSettings s;
    s.AutoSetSize = false;
    s.RGB15 = false;
    s.DeblockVC = false;
    s.Repeat = true;
    s.LockClocks = true;
    s.Swap = true;
    s.Noise = true;
    s.NormalMode = false;
    s.ShowCounter = 41;
    s.SkipFrame = 3;
    s.BufSize = 4;
    s.Volume = 37;
    s.SubCol = 0x123456;
    s.CBrightness = 0;
    s.CSaturation = 99;
    s.Language = 1049;
    s.Width = 1920;
    s.Height = 1080;
    s.Color = 2;
    s.Rate = 60;
    s.Left = -5;
    s.Bottom = 2000;
    // The ampersand, quotes and angle brackets must survive XML escaping on write and unescaping
    // on read.
    s.SkinName = "/home/u/skins/Blue & \"Grey\" <2>.mvs";
    s.ShotPath = "/tmp/shots";
    s.InstallPath = "/opt/morvent";
    // Every slot gets a different value (slot 0 is 0x01020304, slot 1 is 0x02040608), so a shifted
    // or reordered block does not compare equal.
    for (std::size_t i = 0; i < s.ColorsSet.size(); ++i) s.ColorsSet[i] = 0x01020304u * (i + 1);
    s.SubFont.lfHeight = -33;
    s.SubFont.lfItalic = 1;
    std::strcpy(s.SubFont.lfFaceName, "DejaVu Sans");
    return s;
}

TEST_F(SettingsTest, EmptyDocumentGivesEveryDefault) {
    // The default language is set before the read, so the 1031 checked below comes from this
    // default and not from the document. It is set back to 0 afterwards so later tests see their
    // own default.
    PlayerSettings::SetDefaultLanguage(1031);
    PlayerSettings s = Changed();
    // Comparing this with the result of parsing an empty root shows that every value Changed set
    // is replaced, not kept.
    s.ReadFrom(XmlNode());  // a null element reads like an empty one
    const std::string empty = Text(s);
    s = FromText("<SETTINGS/>");
    EXPECT_EQ(Text(s), empty);
    PlayerSettings::SetDefaultLanguage(0);

    EXPECT_EQ(s.SkipFrame, 1);
    EXPECT_EQ(s.BufSize, 1);
    EXPECT_EQ(s.Volume, 100);
    EXPECT_EQ(s.StepVolume, 4);
    EXPECT_EQ(s.Preload, 5);
    EXPECT_EQ(s.Arrange, 12);
    EXPECT_EQ(s.CacheSize, 9);
    EXPECT_EQ(s.PostProcessingMode, 2);
    EXPECT_EQ(s.SubCol, 0xFFFFFF);
    EXPECT_EQ(s.Color, 1);
    EXPECT_EQ(s.Width + s.Height + s.Rate + s.ReSize + s.BlockRead, 0);
    EXPECT_EQ(s.CaptureResolution + s.CaptureBitrate, 0);
    EXPECT_EQ((std::array{s.CBrightness, s.CContrast, s.CSaturation}), (std::array{50, 50, 50}));
    // The default window rectangle is 400 wide (501 - 101) and 300 high (445 - 145).
    EXPECT_EQ((std::array{s.Left, s.Top, s.Right, s.Bottom}), (std::array{101, 145, 501, 445}));
    EXPECT_EQ(s.ShowCounter, 0);
    EXPECT_EQ(s.Language, 1031);
    EXPECT_TRUE(s.NormalMode);  // every x86-64 processor has MMX
    // The screenshot folder defaults to the pictures special folder, which must resolve to a
    // non-empty path under the test HOME.
    EXPECT_EQ(s.ShotPath, storage::specialFolder(storage::kFolderPictures, ""));
    EXPECT_FALSE(s.ShotPath.empty());
    EXPECT_TRUE(s.SkinName.empty() && s.FilePath.empty() && s.InstallPath.empty());
    EXPECT_EQ(s.ColorsSet, PlayerSettings::kDefaultColors);
    EXPECT_EQ(s.SubFont.lfHeight, -21);
    EXPECT_EQ(s.SubFont.lfWeight, 700);
    EXPECT_EQ(s.SubFont.lfCharSet, 1);
    EXPECT_EQ(s.SubFont.lfPitchAndFamily, 0x22);
    EXPECT_STREQ(s.SubFont.lfFaceName, "Verdana");
    EXPECT_EQ(s.SubFont.ToBytes()[24], 3);  // output precision, at its LOGFONTA offset

    // Every boolean by its reading rule, checked through what is written.
    XmlDocument doc;
    doc.Reset("SETTINGS");
    s.WriteTo(doc.Root());
    // These keys read as true unless their text is exactly "false", so with nothing stored they
    // are written as "true".
    const char* notFalse[] = {"AutoSetSize",
                              "AllowHighColor",
                              "AllowTrueColor",
                              "AllowYUY2Color",
                              "AllowYV12Color",
                              "AutoSub",
                              "VControl",
                              "Flipping",
                              "SafeAud",
                              "PreloadIndex",
                              "AutoSubSize",
                              "Messages",
                              "ShowVolume",
                              "ShowBar",
                              "UseAVI",
                              "UseDShow",
                              "ShowMenu",
                              "SizeProp",
                              "live",
                              "YV12",
                              "YUY2",
                              "YVYU",
                              "UYVY",
                              "RGB32",
                              "RGB24",
                              "RGB16",
                              "RGB15",
                              "YUVOffline",
                              "Tooltips",
                              "OfflineProtectedMode",
                              "MPEGSplitter",
                              "MVRSplitter",
                              "VIVOSplitter",
                              "RealSplitter",
                              "AverageFrameRateMode",
                              "Thumbnails",
                              "PreloadFiles"};
    // These keys read as true only for exactly "true", so "TRUE" or "1" leaves them false, and
    // their defaults are written as "false".
    const char* trueOnly[] = {"Repeat",         "OnTop",      "LockOverlay",   "SafeInput",
                              "DisAudio",       "TransSub",   "CountSub",      "AMono",
                              "A8Bit",          "AHalf",      "DefFull",       "Fadeout",
                              "FullRender",     "ROT",        "MultiWindow",   "SubOnTop",
                              "FadeSub",        "FileDirect", "StopProp",      "ResizeCapture",
                              "RememberPos",    "ClickPause", "OutsideScreen", "Panarama",
                              "BuildIndexMode", "SearchKeys", "LockClocks"};
    XmlNode root = doc.Root();
    for (const char* k : notFalse) EXPECT_EQ(root.GetAttribute(k), "true") << k;
    for (const char* k : trueOnly) EXPECT_EQ(root.GetAttribute(k), "false") << k;
    // These attributes live in child elements, and the reader looks for them only there, so each
    // is checked on its element and not on the root.
    const struct {
        const char* element;
        std::vector<const char*> keys;
        const char* value;
    } groups[] = {
        {"AudioFilters", {"AVolume", "Bass", "HiStereo", "NoiseGate", "Swap", "VoiceR"}, "false"},
        {"VideFilters",
         {"AutoLevels", "Soften", "DContrast", "DSat", "FHorizontal", "FVertical", "Gray",
          "Histogram", "Negative", "Noise"},
         "false"},
        {"PostFilters", {"DeblockHC", "DeblockVC"}, "true"},
        {"VideoMode", {"Width", "Height", "Rate"}, "0"},
        {"MainRect", {"Left"}, "101"},
    };
    for (const auto& g : groups) {
        XmlNode e = root.FindChild(g.element);
        ASSERT_FALSE(e.IsNull()) << g.element;
        for (const char* k : g.keys) EXPECT_EQ(e.GetAttribute(k), g.value) << g.element << k;
    }
    // The writer always stamps Version 1600; VersionDrivesStartCounter shows how the reader uses
    // it.
    EXPECT_EQ(root.GetAttribute("Version"), "1600");
}

TEST_F(SettingsTest, ReadingRules) {
    struct Case {
        const char* document;
        // A pointer to member lets one table drive many flags. The rows show AutoSetSize as a
        // not-false key, Repeat as a true-only key, and NormalMode as true only when absent.
        // DeblockHC is read only inside PostFilters, where "no" still counts as not false.
        bool PlayerSettings::*flag;
        bool expected;
    } flags[] = {
        {"<S AutoSetSize=\"TRUE\"/>", &PlayerSettings::AutoSetSize, true},
        {"<S AutoSetSize=\"false\"/>", &PlayerSettings::AutoSetSize, false},
        {"<S AutoSetSize=\"False\"/>", &PlayerSettings::AutoSetSize, true},
        {"<S Repeat=\"TRUE\"/>", &PlayerSettings::Repeat, false},
        {"<S Repeat=\"true\"/>", &PlayerSettings::Repeat, true},
        {"<S Repeat=\"1\"/>", &PlayerSettings::Repeat, false},
        {"<S NormalMode=\"TRUE\"/>", &PlayerSettings::NormalMode, false},
        {"<S NormalMode=\"false\"/>", &PlayerSettings::NormalMode, false},
        {"<S/>", &PlayerSettings::NormalMode, true},
        {"<S><PostFilters DeblockHC=\"no\"/></S>", &PlayerSettings::DeblockHC, true},
        {"<S><PostFilters DeblockHC=\"false\"/></S>", &PlayerSettings::DeblockHC, false},
        {"<S DeblockHC=\"false\"/>", &PlayerSettings::DeblockHC, true},  // only in its element
        {"<S><AudioFilters Swap=\"true\"/></S>", &PlayerSettings::Swap, true},
        {"<S><VideFilters Gray=\"true\"/></S>", &PlayerSettings::Gray, true},
    };
    for (const Case& c : flags) EXPECT_EQ(FromText(c.document).*c.flag, c.expected) << c.document;

    // Integers parse as leading decimal digits after spaces, like atoi: " 42x" gives 42, "0x10"
    // gives 0, "010" gives 10, "abc" gives 0. An empty value counts as missing (Volume 100).
    // Out-of-range values take the default: CContrast 101 and CSaturation 0 give 50, SkipFrame 4
    // gives 1, BufSize -1 gives 1. CBrightness 0 and SubCol -1 are kept.
    struct IntCase {
        const char* document;
        std::int32_t PlayerSettings::*member;
        std::int32_t expected;
    } ints[] = {
        {"<S CSaturation=\"0\"/>", &PlayerSettings::CSaturation, 50},
        {"<S CBrightness=\"0\"/>", &PlayerSettings::CBrightness, 0},
        {"<S CContrast=\"73\"/>", &PlayerSettings::CContrast, 73},
        {"<S CContrast=\"101\"/>", &PlayerSettings::CContrast, 50},
        {"<S Volume=\"\"/>", &PlayerSettings::Volume, 100},
        {"<S Volume=\"abc\"/>", &PlayerSettings::Volume, 0},
        {"<S Volume=\" 42x\"/>", &PlayerSettings::Volume, 42},
        {"<S Volume=\"0x10\"/>", &PlayerSettings::Volume, 0},  // decimal only
        {"<S Volume=\"010\"/>", &PlayerSettings::Volume, 10},
        {"<S SubCol=\"-1\"/>", &PlayerSettings::SubCol, -1},
        {"<S SkipFrame=\"3\"/>", &PlayerSettings::SkipFrame, 3},
        {"<S SkipFrame=\"4\"/>", &PlayerSettings::SkipFrame, 1},
        {"<S BufSize=\"-1\"/>", &PlayerSettings::BufSize, 1},
        {"<S><VideoMode Color=\"\"/></S>", &PlayerSettings::Color, 1},
        {"<S Color=\"5\"/>", &PlayerSettings::Color, 1},  // only in its element
        {"<S><MainRect Left=\"5\"/></S>", &PlayerSettings::Left, 5},
        {"<S><MainRect Left=\"5\"/></S>", &PlayerSettings::Right, 501},
        {"<S Language=\"1049\"/>", &PlayerSettings::Language, 1049},
    };
    for (const IntCase& c : ints)
        EXPECT_EQ(FromText(c.document).*c.member, c.expected) << c.document;

    // Texts are taken as they are, up to the length limit.
    EXPECT_EQ(FromText("<S SubPath=\" /a b/ \"/>").SubPath, " /a b/ ");
    // A text of exactly kMaxTextLength characters is kept. One more character empties it rather
    // than cutting it.
    const std::string longest(PlayerSettings::kMaxTextLength, 'x');
    EXPECT_EQ(FromText("<S SkinName=\"" + longest + "\"/>").SkinName, longest);
    EXPECT_EQ(FromText("<S SkinName=\"" + longest + "y\"/>").SkinName, "");
    EXPECT_EQ(FromText("<S ShotPath=\"/p\"/>").ShotPath, "/p");

    // An empty resource gives 0, and the decimal text "1036" gives 1036.
    EXPECT_EQ(PlayerSettings::LanguageFromResource({}), 0);
    const std::string resource = "1036";
    EXPECT_EQ(PlayerSettings::LanguageFromResource(std::span(
                  reinterpret_cast<const std::uint8_t*>(resource.data()), resource.size())),
              1036);
}

TEST_F(SettingsTest, BinaryBlocksNeedTheirExactLength) {
    const PlayerSettings changed = Changed();
    XmlDocument doc;
    doc.Reset("S");
    changed.WriteTo(doc.Root());
    const std::string colors = doc.GetAttribute(doc.Root(), "ColorsSet").str();
    const std::string font = doc.GetAttribute(doc.Root(), "SubFont").str();
    // Two hex digits per byte: the colours are 64 bytes, and the font is 60 bytes, the LOGFONTA
    // size.
    ASSERT_EQ(colors.size(), 128u);
    ASSERT_EQ(font.size(), 120u);
    // Low nibble first: the first colour 0x01020304 is stored as 04 03 02 01.
    EXPECT_EQ(colors.substr(0, 8), "40302010");

    auto read = [](const std::string& c, const std::string& f) {
        return FromText("<S ColorsSet=\"" + c + "\" SubFont=\"" + f + "\"/>");
    };
    PlayerSettings s = read(colors, font);
    EXPECT_EQ(s.ColorsSet, changed.ColorsSet);
    EXPECT_EQ(s.SubFont, changed.SubFont);
    // A block one byte short, one byte long, or empty puts both members back to their defaults, so
    // only the exact length is accepted.
    for (const auto& [c, f] :
         {std::pair{colors.substr(2), font.substr(2)}, std::pair{colors + "00", font + "00"},
          std::pair{std::string(), std::string()}}) {
        s = read(c, f);
        EXPECT_EQ(s.ColorsSet, PlayerSettings::kDefaultColors) << c.size();
        EXPECT_EQ(s.SubFont, PlayerSettings::DefaultSubFont()) << f.size();
    }
    // A non-hex digit counts as 0; a face name without a terminator is cut.
    std::string odd = font;
    // Index 0 is the low nibble of lfHeight's first byte. Read as 0, -33 (0xFFFFFFDF) becomes
    // 0xFFFFFFD0, which is -48.
    odd[0] = 'Z';
    // Hex characters 56 to 119 are bytes 28 to 59, the 32-byte face name. Each "11" pair gives
    // 0x11 with no zero byte, and the reader keeps 31 characters so that a terminator fits.
    for (std::size_t i = 56; i < 120; ++i) odd[i] = '1';
    s = read(colors, odd);
    EXPECT_EQ(s.SubFont.lfHeight, changed.SubFont.lfHeight & ~0xF);
    EXPECT_EQ(std::strlen(s.SubFont.lfFaceName), 31u);
}

// With Version 1600 the stored counter goes up by one per read: 7 gives 8, and a missing counter
// gives 1. Any other or missing version starts over at 0. INT_MAX stays INT_MAX instead of
// wrapping.
TEST_F(SettingsTest, VersionDrivesStartCounter) {
    struct {
        const char* attributes;
        std::int32_t counter;
    } cases[] = {
        {"Version=\"1600\" ShowCounter=\"7\"", 8},
        {"Version=\"1600\"", 1},
        {"Version=\"1500\" ShowCounter=\"7\"", 0},
        {"ShowCounter=\"7\"", 0},
        {"Version=\"1600\" ShowCounter=\"2147483647\"", INT_MAX},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FromText(std::string("<S ") + c.attributes + "/>").ShowCounter, c.counter)
            << c.attributes;
    }
}

TEST_F(SettingsTest, SaveAndLoadThroughRegistry) {
    PlayerSettings fresh;
    EXPECT_FALSE(fresh.Load());  // nothing stored yet
    EXPECT_TRUE(fresh.NormalMode);
    EXPECT_FALSE(fresh.ShotPath.empty());

    PlayerSettings saved = Changed();
    saved.Sharpen = true;  // a menu switch: storage never carries it
    ASSERT_TRUE(saved.Save());
    // The text is checked at the storage level so that its layout is seen directly: root name,
    // Version and ShowCounter as the first attributes, and a CRLF after the closing tag
    // ("</SETTINGS>" is 11 characters, plus 2, making 13).
    const TextString stored = storage::readValue(PlayerSettings::kStoragePath);
    EXPECT_EQ(stored.str().rfind("<SETTINGS Version=\"1600\" ShowCounter=\"41\"", 0), 0u);
    EXPECT_EQ(stored.str().find("Sharpen"), std::string::npos);
    EXPECT_EQ(stored.str().substr(stored.size() - 13), "</SETTINGS>\r\n");

    PlayerSettings loaded;
    EXPECT_TRUE(loaded.Load());
    EXPECT_EQ(loaded.ShowCounter, 42);  // one more start of this version
    // The counter is copied back so that only the increment made by Load is left out of the
    // comparison.
    loaded.ShowCounter = saved.ShowCounter;
    EXPECT_EQ(Text(loaded), Text(saved));
    EXPECT_FALSE(loaded.Sharpen);

    // Damaged stored text (cut short): what reads is kept, the rest takes
    // its defaults, Load says so, and the original is kept beside it.
    ASSERT_TRUE(storage::writeValue(PlayerSettings::kStoragePath,
                                    "<SETTINGS Volume=\"5\" CBrightness=\"7"));
    // The stored text breaks off inside CBrightness's quoted value: Volume 5 is kept, while
    // CBrightness and SkinName fall back to 50 and an empty string.
    EXPECT_FALSE(loaded.Load());
    EXPECT_EQ(loaded.Volume, 5);
    EXPECT_EQ(loaded.CBrightness, 50);
    EXPECT_EQ(loaded.SkinName, "");
    EXPECT_EQ(test::DamagedCopies("XMLPlayerSettings"),
              std::vector<std::string>{"<SETTINGS Volume=\"5\" CBrightness=\"7"});

    // Settings() hands out one shared instance, the same object on every call.
    EXPECT_EQ(&Settings(), &Settings());
}

TEST_F(SettingsTest, ExportAndImportOptionFiles) {
    const std::string dir = m_home.path().string();
    const PlayerSettings saved = Changed();
    const TextString file = dir + "/mine.mvo";
    ASSERT_TRUE(saved.ExportOptions(file));
    const std::string text = test::ReadFile(file.str());
    // Option files use the root name "Settings", while registry storage uses "SETTINGS".
    EXPECT_EQ(text.rfind("<Settings Version=\"1600\"", 0), 0u);

    PlayerSettings imported;
    ASSERT_TRUE(imported.ImportOptions(file));
    // Import reads the counter like Load does, so it is made equal before the whole-record
    // comparison.
    imported.ShowCounter = saved.ShowCounter;
    EXPECT_EQ(Text(imported), Text(saved));

    // The registry's root name imports too, and so would any other.
    test::WriteFile(dir + "/upper.mvo",
                    "<SETTINGS Volume=\"12\"><MainRect Left=\"3\"/></SETTINGS>");
    test::WriteFile(dir + "/other.mvo", "<Whatever Volume=\"13\"/>");
    ASSERT_TRUE(imported.ImportOptions(dir + "/upper.mvo"));
    EXPECT_EQ(imported.Volume, 12);
    EXPECT_EQ(imported.Left, 3);
    EXPECT_EQ(imported.SkinName, "");  // missing keys take their defaults
    // The root name is not checked: any root's attributes are read.
    ASSERT_TRUE(imported.ImportOptions(dir + "/other.mvo"));
    EXPECT_EQ(imported.Volume, 13);

    // A file that cannot be read or parsed leaves the options as they are.
    test::WriteFile(dir + "/broken.mvo", "<Settings Volume=\"14\"><MainRect></Settings>");
    // Unlike a damaged registry value, a file that fails to parse changes nothing. Volume stays at
    // 13 from the previous import, not the 14 in the broken file.
    EXPECT_FALSE(imported.ImportOptions(dir + "/broken.mvo"));
    EXPECT_FALSE(imported.ImportOptions(dir + "/missing.mvo"));
    EXPECT_EQ(imported.Volume, 13);
}

TEST_F(SettingsTest, LoadDefaultsClearsRelatedValues) {
    // Sibling values under the registry key are planted so the test can show which ones
    // LoadDefaults deletes and that an unrelated one ("Keep") survives.
    const std::string key = PlayerSettings::kRegistryKey;
    for (const char* name : {"Options", "Playlist", "Customs", "Displacement", "Keep"})
        ASSERT_TRUE(storage::writeValue(key + "\\" + name, "x"));
    PlayerSettings s = Changed();
    s.Sharpen = true;
    s.LoadDefaults();
    // Sharpen is never stored, yet LoadDefaults still turns it off together with every stored
    // member.
    EXPECT_FALSE(s.Sharpen);
    for (const char* name : {"Options", "Playlist", "Customs", "Displacement"})
        EXPECT_EQ(storage::readValue(key + "\\" + name), "") << name;
    EXPECT_EQ(storage::readValue(key + "\\Keep"), "x");
    EXPECT_EQ(Text(s), Text(FromText("<SETTINGS/>")));
}

// Two complete versions that a killed save must never mix.
PlayerSettings Version(char which) {
    // Volume tells the two versions apart after loading, and the 900-character SkinName and filled
    // ColorsSet make a half-written mix of the two visible in a Text comparison.
    PlayerSettings s;
    s.Volume = which == 'a' ? 11 : 22;
    s.SkinName = std::string(900, which);
    s.ShotPath = "/shots";
    s.ColorsSet.fill(which == 'a' ? 0x111111 : 0x222222);
    return s;
}

// Not a test by itself (hence disabled): the child process that
// KilledSaveKeepsOneWholeVersion starts and kills.
TEST(SettingsChild, DISABLED_SaveLoop) {
    // The environment variable is set only by the parent, so running disabled tests directly just
    // skips this one.
    if (!std::getenv("MORVENT_SETTINGS_SAVE_LOOP"))
        GTEST_SKIP() << "runs only as a child";
    const PlayerSettings a = Version('a'), b = Version('b');
    // Saves alternate without end until the parent kills the process.
    for (;;) {
        a.Save();
        b.Save();
    }
}

TEST_F(SettingsTest, KilledSaveKeepsOneWholeVersion) {
    // A complete 'a' is stored first, so even a kill before the child's first save leaves a whole
    // version to load.
    ASSERT_TRUE(Version('a').Save());
    registry::ResetForTests();  // no connection is carried into the child
    for (int round = 0; round < 4; ++round) {
        // The child replaces itself with a fresh run of this test binary through exec, so it
        // shares no gtest or registry state with the parent.
        const pid_t child = fork();
        ASSERT_NE(child, -1);
        if (child == 0) {
            setenv("MORVENT_SETTINGS_SAVE_LOOP", "1", 1);
            freopen("/dev/null", "w", stdout);
            // /proc/self/exe re-runs the same executable, and the filter selects only the save
            // loop.
            execl("/proc/self/exe", "test_store", "--gtest_also_run_disabled_tests",
                  "--gtest_filter=SettingsChild.DISABLED_SaveLoop", static_cast<char*>(nullptr));
            // This is reached only if exec fails. _exit skips the parent's atexit handlers and
            // gtest teardown in the child.
            _exit(127);
        }
        // The kill comes at 300, 370, 440 and 510 ms over the four rounds, to land at different
        // points of a save.
        usleep(300000 + 70000 * round);
        // SIGKILL cannot be caught or handled, so the save stops wherever it happens to be.
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        // A child that exited (exec failure 127 or a skip) would mean no save was interrupted, so
        // a signal death is required.
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended early: " << status;

        PlayerSettings loaded;
        // Load must succeed, meaning the stored text is whole. The Volume then decides which of
        // the two versions it must equal in full.
        ASSERT_TRUE(loaded.Load());
        const PlayerSettings& expected = loaded.Volume == 11 ? Version('a') : Version('b');
        loaded.ShowCounter = expected.ShowCounter;
        EXPECT_EQ(Text(loaded), Text(expected)) << "round " << round;
        // The parent's registry connection is dropped before the next fork, as before the loop.
        registry::ResetForTests();
    }
}

}  // namespace
}  // namespace morvent
