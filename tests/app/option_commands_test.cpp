// The option commands: switches and choices, the reopen for decoding
// options, languages, import/export/defaults and the owner entry points,
// against a fake session.
#include "app/option_commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/app_resources.h"
#include "common/test_env.h"
#include "platform/dialogs/dialog.h"
#include "platform/registry.h"
#include "skin/language_table.h"
#include "store/settings.h"

namespace morvent {
namespace {

namespace fs = std::filesystem;
using P = PlayerSettings;

// Records every call in order; PrepareReopen answers `seekable`.
class FakeHost : public OptionCommandHost {
public:
    // Each callback appends a tag to `log`, so a test can check whether the command table called
    // back into the host, and with log[0] and log[1] in which order.
    void RefreshMenus() override { log.push_back("menus"); }
    void RedrawPicture() override { log.push_back("redraw"); }
    // Logs nothing and only answers `open`, so an exact log such as {"prepare"} does not depend on
    // how often the command asks whether a file is open.
    bool FileOpen() const override { return open; }
    // Logs "prepare" before answering. The reopen test reads a false answer as a refused change:
    // the log then holds only "prepare", with no "menus" and no "reopen".
    bool PrepareReopen() override {
        log.push_back("prepare");
        return seekable;
    }
    void Reopen() override { log.push_back("reopen"); }
    void VolumeChanged() override { log.push_back("volume"); }
    void SubtitlesChanged() override { log.push_back("subtitles"); }
    void ApplyLayout() override { log.push_back("layout"); }
    // Text and colour go into parallel vectors at the same index, so messages[0] pairs with
    // colours[0].
    void ShowMessage(const TextString& text, std::uint32_t colour) override {
        log.push_back("message");
        messages.push_back(text.str());
        colours.push_back(colour);
    }
    void StopPlayback() override { log.push_back("stop"); }

    // True if the tag occurs anywhere in the log, whatever its position or count.
    bool Called(const std::string& what) const {
        return std::find(log.begin(), log.end(), what) != log.end();
    }

    // The knobs a test sets before Run. By default no file is open, and when one is, a reopen is
    // allowed.
    bool open = false;
    bool seekable = true;
    std::vector<std::string> log;
    std::vector<std::string> messages;
    std::vector<std::uint32_t> colours;
};

class OptionCommands : public ::testing::Test {
protected:
    // Each test starts from default settings, a reset registry, dialogs routed to this fixture's
    // recorder and the language tables loaded at index 0. Run(186) later shows that index 0 gives
    // the English "Open...".
    void SetUp() override {
        home.emplace();
        registry::ResetForTests();
        Settings() = PlayerSettings();
        dialogs::InstallRecorder(&recorder);
        LoadLanguages(0);
    }
    // The recorder is a member of this fixture, so it is uninstalled first. Otherwise the dialogs
    // would keep a pointer to it after the fixture is gone. Settings and language are reset before
    // the home is dropped.
    void TearDown() override {
        dialogs::InstallRecorder(nullptr);
        LoadLanguages(0);
        Settings() = PlayerSettings();
        home.reset();
    }

    // Passes the fake host and 0 and returns whether the table took the id. Several tests assert
    // true even when the change is refused or a dialog is cancelled.
    bool Run(std::uint32_t id) { return RunOptionCommand(id, host, 0); }

    // Optional, so SetUp can make a fresh home for every test and TearDown can drop it at a chosen
    // point.
    std::optional<test::TempHome> home;
    dialogs::DialogRecorder recorder;
    FakeHost host;
};

// The commands the main window handles itself, outside this table.
bool HandledElsewhere(std::uint32_t id) {
    // Ids besides these also count as handled elsewhere when they fall in 32982–32992, 301–320 or
    // 362–369. For example, 305 is in 301–320, so IsOptionCommand(305) must be false.
    static const std::set<std::uint32_t> kOthers = {
        105,   110,   123,   124,   32773, 32813, 32816, 32817, 32818, 32819, 32859,
        32863, 32853, 32861, 32876, 32877, 32878, 32971, 32972, 32772, 32777, 32779,
        32780, 267,   32842, 407,   32849, 32850, 32851, 33007, 33008};
    return kOthers.contains(id) || (id >= 32982 && id <= 32992) || (id >= 301 && id <= 320) ||
           (id >= 362 && id <= 369);
}

// The menu resource and the table must agree, or a menu item would show one
// name and run nothing.
TEST(OptionCommandTable, MenuResourceAgrees) {
    // The lower bound on the item count makes a failed or truncated collection fail the test
    // rather than pass over an empty loop.
    auto menu = LoadMenuResource(109);
    ASSERT_TRUE(menu.ok()) << menu.error().what();
    std::vector<const MenuEntry*> items;
    CollectMenuCommands(*menu, &items);
    ASSERT_GT(items.size(), 150u);
    for (const MenuEntry* item : items) {
        SCOPED_TRACE(item->key);
        // The language key the table derives from the id must be the key the menu entry carries.
        EXPECT_EQ(CommandLanguageKey(item->command), item->key);
        EXPECT_EQ(IsOptionCommand(item->command), !HandledElsewhere(item->command));
    }
}

TEST_F(OptionCommands, UnknownIdentifiersAreNotTaken) {
    // 105, 301, 362 and 32817 belong to the main window, 70000 lies beyond 16 bits, and the rest
    // are unknown. For each, Run refuses, nothing shows checked, and a registered owner is
    // silently dropped.
    for (std::uint32_t id : {0u, 2u, 105u, 301u, 362u, 32817u, 32973u, 65535u, 70000u}) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(Run(id));
        EXPECT_FALSE(OptionChecked(id));
        SetCommandOwner(id, [](std::uint32_t) {});
        EXPECT_FALSE(HasCommandOwner(id));
    }
    EXPECT_TRUE(host.log.empty());
}

struct ToggleCase {
    std::uint32_t id;
    // A pointer to member, so one loop can read and flip any bool field of the live Settings().
    bool P::*flag;
    bool inverted;  // the menu check shows the switch off
    bool reopen;    // changes how a file is decoded
    bool redraw;    // changes the picture
};
// clang-format off
const ToggleCase kToggles[] = {
    {159, &P::AutoSubSize, false, false, true}, {161, &P::SubOnTop, false, false, true},
    {175, &P::DeblockHC, false, false, true}, {176, &P::DeblockVC, false, false, true},
    {180, &P::Noise, false, false, true}, {184, &P::Messages, false, false, true},
    {187, &P::FadeSub, false, false, true}, {191, &P::UseAVI, false, true, false},
    {193, &P::UseDShow, false, true, false}, {194, &P::ShowVolume, false, false, false},
    {195, &P::ShowBar, false, false, true}, {197, &P::Bass, false, false, false},
    {198, &P::HiStereo, false, false, false}, {199, &P::FileDirect, false, true, false},
    {204, &P::ShowMenu, false, false, true}, {259, &P::SizeProp, false, false, false},
    {266, &P::AutoSetSize, false, false, false}, {297, &P::RememberPos, false, false, false},
    {298, &P::ClickPause, false, false, false}, {322, &P::live, true, true, false},
    {323, &P::OutsideScreen, false, false, true}, {328, &P::Panarama, false, false, true},
    {347, &P::YV12, false, true, false}, {348, &P::YUY2, false, true, false},
    {350, &P::YVYU, false, true, false}, {351, &P::UYVY, false, true, false},
    {352, &P::RGB32, false, true, false}, {353, &P::RGB24, false, true, false},
    {354, &P::RGB16, false, true, false}, {355, &P::RGB15, false, true, false},
    {356, &P::Tooltips, false, false, false}, {382, &P::YUVOffline, false, false, true},
    {384, &P::OfflineProtectedMode, false, false, true}, {389, &P::MPEGSplitter, false, true, false},
    {390, &P::BuildIndexMode, false, true, false}, {396, &P::AverageFrameRateMode, false, true, false},
    {399, &P::MVRSplitter, false, true, false}, {401, &P::VIVOSplitter, false, true, false},
    {402, &P::RealSplitter, false, true, false}, {403, &P::Thumbnails, false, false, false},
    {32783, &P::Repeat, false, false, false}, {32784, &P::OnTop, false, false, false},
    {32802, &P::LockOverlay, true, false, true}, {32823, &P::Gray, false, false, true},
    {32824, &P::Soften, false, false, true}, {32826, &P::Negative, false, false, true},
    {32827, &P::Histogram, false, false, true}, {32828, &P::AutoLevels, false, false, true},
    {32830, &P::VoiceR, false, false, false}, {32831, &P::Swap, false, false, false},
    {32846, &P::FVertical, false, false, true}, {32847, &P::FHorizontal, false, false, true},
    {32869, &P::AllowHighColor, false, false, true}, {32871, &P::AllowYUY2Color, false, false, true},
    {32872, &P::AllowTrueColor, false, false, true}, {32874, &P::SafeInput, false, true, false},
    {32879, &P::DisAudio, false, true, false}, {32883, &P::AutoSub, false, false, false},
    {32884, &P::TransSub, false, false, true}, {32885, &P::CountSub, false, false, true},
    {32898, &P::AHalf, false, true, false}, {32899, &P::AMono, false, true, false},
    {32900, &P::A8Bit, false, true, false}, {32902, &P::VControl, false, false, false},
    {32906, &P::DContrast, false, false, true}, {32907, &P::DSat, false, false, true},
    {32929, &P::SafeAud, false, false, false}, {32930, &P::Fadeout, false, false, false},
    {32931, &P::DefFull, false, false, false}, {32932, &P::Flipping, false, false, true},
    {32933, &P::PreloadIndex, false, true, false}, {32939, &P::FullRender, true, true, false},
    {32940, &P::ROT, false, true, false}, {32953, &P::MultiWindow, false, false, false},
    {32954, &P::AllowYV12Color, false, false, true}, {32977, &P::AVolume, false, false, false},
    {33022, &P::ResizeCapture, false, false, false},
};
// clang-format on

// With a file open, each switch flips twice back to where it started, the
// menus follow every flip, the decoding options go through a reopen and the
// picture options redraw.
TEST_F(OptionCommands, TogglesFlipAndFollowUp) {
    // A file must be open for the reopen column to show. With nothing open, only "menus" is
    // logged.
    host.open = true;
    for (const ToggleCase& c : kToggles) {
        SCOPED_TRACE(CommandLanguageKey(c.id));
        // A reference into the live settings, so it sees what Run changed. `start` is read rather
        // than assumed, so the test holds whatever a switch's default is.
        bool& member = Settings().*c.flag;
        const bool start = member;
        for (int round = 1; round <= 2; ++round) {
            host.log.clear();
            ASSERT_TRUE(Run(c.id));
            // Round 1 expects the opposite of start and round 2 expects start again. For example,
            // false becomes true and then false.
            const bool expected = round == 1 ? !start : start;
            EXPECT_EQ(member, expected);
            // For the inverted entries (live, LockOverlay, FullRender), the check mark is the
            // opposite of the stored value: a member that becomes true shows unchecked.
            EXPECT_EQ(OptionChecked(c.id), c.inverted ? !expected : expected);
            EXPECT_TRUE(host.Called("menus"));
            // `seekable` keeps its default true, so no reopen is refused. Prepare and reopen
            // appear together exactly for the decoding switches.
            EXPECT_EQ(host.Called("prepare"), c.reopen);
            EXPECT_EQ(host.Called("reopen"), c.reopen);
            EXPECT_EQ(host.Called("redraw"), c.redraw);
        }
    }
}

TEST_F(OptionCommands, ReopenOnlyWithAFileAndRefusedWhenItCannotSeek) {
    struct Case {
        std::uint32_t id;
        // Reads the option as int32, so the bool DisAudio and the integer sizes compare alike.
        std::function<std::int32_t()> value;
    };
    const Case cases[] = {
        {32879, [] { return std::int32_t(Settings().DisAudio); }},
        {32811, [] { return Settings().BufSize; }},
        {32935, [] { return Settings().CacheSize; }},
        {280, [] { return Settings().Preload; }},
        {285, [] { return Settings().BlockRead; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // The seekable half of the previous case changed its option, so defaults are restored
        // before `before` is taken.
        Settings() = PlayerSettings();
        const std::int32_t before = c.value();

        // Cannot seek: refused, nothing changes, no reopen.
        host = FakeHost();
        host.open = true;
        host.seekable = false;
        EXPECT_TRUE(Run(c.id));
        EXPECT_EQ(c.value(), before);
        EXPECT_EQ(host.log, std::vector<std::string>{"prepare"});

        // Seekable: the option changes between the two halves of the reopen.
        host = FakeHost();
        host.open = true;
        EXPECT_TRUE(Run(c.id));
        // Relies on each id choosing a value other than the default. For example, 32811 stores
        // BufSize 4.
        EXPECT_NE(c.value(), before);
        ASSERT_GE(host.log.size(), 2u);
        // Only the first two entries are fixed. Whatever follows the reopen, such as "menus", is
        // not checked.
        EXPECT_EQ(host.log[0], "prepare");
        EXPECT_EQ(host.log[1], "reopen");

        // Nothing open: only the option and the menus.
        Settings() = PlayerSettings();
        host = FakeHost();
        EXPECT_TRUE(Run(c.id));
        EXPECT_NE(c.value(), before);
        EXPECT_EQ(host.log, std::vector<std::string>{"menus"});
    }
}

// Radio groups: choosing an entry sets the value and checks exactly that
// entry of its group.
TEST_F(OptionCommands, RadioChoicesAndChecks) {
    struct Choice {
        std::uint32_t id;
        std::int32_t value;
    };
    struct Group {
        const char* name;
        std::function<std::int32_t()> read;
        std::vector<Choice> choices;
    };
    // Each id stores a fixed value, not in id order. For example, 32786 stores SkipFrame 3 and
    // 32788 stores 0.
    const Group groups[] = {
        {"SkipFrame",
         [] { return Settings().SkipFrame; },
         {{32786, 3}, {32787, 1}, {32788, 0}, {32790, 2}}},
        {"BufSize",
         [] { return Settings().BufSize; },
         {{32807, 0}, {32808, 1}, {32809, 2}, {32810, 3}, {32811, 4}}},
        {"ReSize", [] { return Settings().ReSize; }, {{32950, 0}, {32951, 1}}},
        {"NormalMode",
         [] { return std::int32_t(Settings().NormalMode); },
         {{32924, 1}, {32925, 0}}},
        {"PostProcessingMode",
         [] { return Settings().PostProcessingMode; },
         {{170, 2}, {171, 1}, {172, 0}}},
        {"CacheSize",
         [] { return Settings().CacheSize; },
         {{32935, 1},
          {32936, 2},
          {32937, 3},
          {32938, 4},
          {211, 5},
          {270, 6},
          {271, 7},
          {272, 8},
          {273, 9}}},
        {"Preload",
         [] { return Settings().Preload; },
         {{280, 1}, {276, 2}, {281, 3}, {282, 4}, {278, 5}}},
        {"BlockRead",
         [] { return Settings().BlockRead; },
         {{283, 0}, {284, 1}, {287, 2}, {285, 3}}},
    };
    for (const Group& g : groups) {
        SCOPED_TRACE(g.name);
        // The defaults show as one checked entry.
        int checked = 0;
        // Each bool adds 0 or 1, so exactly one entry of the group must be checked before any
        // change.
        for (const Choice& c : g.choices) checked += OptionChecked(c.id);
        EXPECT_EQ(checked, 1);
        // Walk backwards so that every choice is a change.
        for (auto it = g.choices.rbegin(); it != g.choices.rend(); ++it) {
            SCOPED_TRACE(it->id);
            ASSERT_TRUE(Run(it->id));
            // For example, the BufSize walk runs 32811→4, 32810→3 down to 32807→0, and after each
            // step only that id shows checked.
            EXPECT_EQ(g.read(), it->value);
            for (const Choice& other : g.choices)
                EXPECT_EQ(OptionChecked(other.id), other.id == it->id);
        }
    }
}

TEST_F(OptionCommands, OwnersAreCalledAndCanLeave) {
    std::vector<std::uint32_t> calls;
    const CommandOwner owner = [&](std::uint32_t id) { calls.push_back(id); };

    // No owner yet: accepted, nothing happens.
    EXPECT_FALSE(HasCommandOwner(215));
    // With no owner, 215 is still accepted and nothing reaches the host.
    EXPECT_TRUE(Run(215));
    EXPECT_TRUE(host.log.empty());

    SetCommandOwner(215, owner);
    SetCommandOwner(32784, owner);
    EXPECT_TRUE(HasCommandOwner(215));
    EXPECT_TRUE(Run(215));
    // An owner of a switch follows the change.
    EXPECT_TRUE(Run(32784));
    EXPECT_TRUE(Settings().OnTop);
    EXPECT_TRUE(host.Called("layout"));
    EXPECT_EQ(calls, (std::vector<std::uint32_t>{215, 32784}));

    // A refused change does not reach the owner.
    SetCommandOwner(32879, owner);
    host.open = true;
    host.seekable = false;
    // 32879 is the DisAudio decoding switch. The unseekable file makes PrepareReopen refuse, so
    // the owner is not called and `calls` stays at two.
    EXPECT_TRUE(Run(32879));
    EXPECT_EQ(calls.size(), 2u);

    // A null owner removes the entry. Afterwards 215 is again accepted with no call.
    for (std::uint32_t id : {215u, 32784u, 32879u}) SetCommandOwner(id, nullptr);
    EXPECT_FALSE(HasCommandOwner(215));
    EXPECT_TRUE(Run(215));
    EXPECT_EQ(calls.size(), 2u);
}

TEST_F(OptionCommands, LanguageChoiceSwitchesTheTables) {
    // A separate table loaded at index 3 serves as the reference. Find gives a pointer, which the
    // assert requires to be non-null for both keys.
    LanguageTable german;
    ASSERT_TRUE(german.LoadLanguage(3));
    const std::string* open = german.Find("File_Open");
    const std::string* language = german.Find("View_Language");
    ASSERT_TRUE(open && language);

    // 234 is the entry for index 3. Settings, the active tables and the check marks follow it, and
    // one message in 0x80FF80 joins the "View_Language" text and the language's name.
    ASSERT_TRUE(Run(234));
    EXPECT_EQ(Settings().Language, 3);
    EXPECT_EQ(ActiveLanguage(), 3);
    EXPECT_EQ(Text("File_Open").str(), *open);
    EXPECT_TRUE(OptionChecked(234));
    EXPECT_FALSE(OptionChecked(186));
    EXPECT_TRUE(host.Called("menus"));
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0], *language + ": " + Text(kLanguages[3].name).str());
    EXPECT_EQ(host.colours[0], 0x80FF80u);

    // The same language again changes nothing on screen.
    ASSERT_TRUE(Run(234));
    EXPECT_EQ(host.messages.size(), 1u);

    ASSERT_TRUE(Run(186));
    EXPECT_EQ(ActiveLanguage(), 0);
    EXPECT_EQ(Text("File_Open").str(), "Open...");

    // A stored number no table has reads as English in the menu.
    Settings().Language = 99;
    EXPECT_TRUE(OptionChecked(186));
}

TEST_F(OptionCommands, GroupActions) {
    // A reference, so the changes Run makes are read through `s`.
    PlayerSettings& s = Settings();
    // Every video filter off, the unstored sharpen switch included.
    s.Gray = s.Negative = s.FVertical = s.Noise = true;
    // 32873 is the Sharpen switch. Setting it first shows that 32980 clears it along with the
    // stored filters.
    ASSERT_TRUE(Run(32873));
    EXPECT_TRUE(s.Sharpen);
    EXPECT_TRUE(OptionChecked(32873));
    ASSERT_TRUE(Run(32980));
    EXPECT_FALSE(s.Gray || s.Negative || s.FVertical || s.Noise || s.Sharpen);
    EXPECT_TRUE(host.Called("redraw"));

    s.Bass = s.Swap = s.NoiseGate = s.AVolume = true;
    ASSERT_TRUE(Run(32981));
    EXPECT_FALSE(s.Bass || s.Swap || s.NoiseGate || s.AVolume);

    // Check/uncheck all: one pass on checks both, both on clears both.
    s.DeblockHC = true;
    s.DeblockVC = false;
    // With one of the pair set, a pass sets both. Only when both are set does the next pass clear
    // both.
    ASSERT_TRUE(Run(173));
    EXPECT_TRUE(s.DeblockHC && s.DeblockVC);
    ASSERT_TRUE(Run(173));
    EXPECT_FALSE(s.DeblockHC || s.DeblockVC);

    // Default colours: the three adjustments back to 50, with a confirmation.
    s.CBrightness = 0;
    s.CContrast = 100;
    s.CSaturation = 7;
    host.log.clear();
    ASSERT_TRUE(Run(32969));
    EXPECT_EQ(s.CBrightness, 50);
    EXPECT_EQ(s.CContrast, 50);
    EXPECT_EQ(s.CSaturation, 50);
    EXPECT_TRUE(host.Called("redraw"));
    ASSERT_FALSE(host.messages.empty());
    EXPECT_EQ(host.messages.back(), Text("View_DefaultColors").str());

    // The volume control switch applies the volume at once.
    host.log.clear();
    // Starting from defaults, 32902 turns VControl off and calls VolumeChanged straight away.
    ASSERT_TRUE(Run(32902));
    EXPECT_FALSE(s.VControl);
    EXPECT_TRUE(host.Called("volume"));
}

TEST_F(OptionCommands, LoadDefaultsRefusedWhileAFileIsOpen) {
    // Settings and the tables are moved away from the defaults so that a load of defaults is
    // visible. LoadLanguages(3) keeps the tables in step with Language 3.
    Settings().Volume = 30;
    Settings().Gray = true;
    Settings().Sharpen = true;
    Settings().Language = 3;
    LoadLanguages(3);

    host.open = true;
    // With a file open, 32875 changes nothing and records a single message box. Its message and
    // caption are the "CantChangeOption" and "Restriction" texts.
    ASSERT_TRUE(Run(32875));
    EXPECT_EQ(Settings().Volume, 30);
    ASSERT_EQ(recorder.records().size(), 1u);
    EXPECT_TRUE(recorder.records()[0].messageBox);
    EXPECT_EQ(recorder.records()[0].message, Text("CantChangeOption").str());
    EXPECT_EQ(recorder.records()[0].caption, Text("Restriction").str());

    host.open = false;
    ASSERT_TRUE(Run(32875));
    // Volume returns to its default of 100.
    EXPECT_EQ(Settings().Volume, 100);
    EXPECT_FALSE(Settings().Gray || Settings().Sharpen);
    // The default language is back in the tables too.
    EXPECT_EQ(ActiveLanguage(), Settings().Language);
    // Loading defaults tells the host about menus, volume, subtitles and the picture.
    for (const char* what : {"menus", "volume", "subtitles", "redraw"})
        EXPECT_TRUE(host.Called(what)) << what;
}

TEST_F(OptionCommands, ExportThenImportRoundTrip) {
    const fs::path dir = test::MakeTempDir("options");
    Settings().Gray = true;
    Settings().SkipFrame = 3;
    // Stored in the exported file. After import, the path must come back unchanged.
    Settings().OptionsPath = TextString(dir.string());

    // A name without an extension gets ".mvo".
    recorder.AnswerFiles({(dir / "mine").string()});
    // 296 exports. The recorder answers "mine", the file dialog is recorded, and its message
    // carries the "*.mvo" pattern and the translated "OptionFiles" label.
    ASSERT_TRUE(Run(296));
    ASSERT_TRUE(fs::exists(dir / "mine.mvo"));
    ASSERT_EQ(recorder.records().size(), 1u);
    EXPECT_EQ(recorder.records()[0].name, "FileDialog");
    EXPECT_NE(recorder.records()[0].message.find("*.mvo"), std::string::npos);
    EXPECT_NE(recorder.records()[0].message.find(Text("OptionFiles").str()), std::string::npos);

    // Defaults first, so the import has to bring back Gray and SkipFrame 3.
    Settings() = PlayerSettings();
    host.open = true;
    recorder.AnswerFiles({(dir / "mine.mvo").string()});
    // 295 imports. With a file open, StopPlayback must come first in the log.
    ASSERT_TRUE(Run(295));
    EXPECT_TRUE(Settings().Gray);
    EXPECT_EQ(Settings().SkipFrame, 3);
    EXPECT_EQ(Settings().OptionsPath.str(), dir.string());
    // The playing file was stopped before the options changed.
    ASSERT_FALSE(host.log.empty());
    EXPECT_EQ(host.log[0], "stop");
    EXPECT_TRUE(host.Called("menus"));

    // Cancelled dialogs change nothing.
    host.log.clear();
    // No answer is queued, so the dialog reads as cancelled. Both commands are still taken, and
    // the host hears nothing.
    EXPECT_TRUE(Run(295));
    EXPECT_TRUE(Run(296));
    EXPECT_TRUE(host.log.empty());
    fs::remove_all(dir);
}

TEST_F(OptionCommands, ImportAndExportFailuresAreShown) {
    const fs::path dir = test::MakeTempDir("options");
    test::WriteFile(dir / "bad.mvo", "this is <not xml");
    Settings().SkipFrame = 2;

    recorder.AnswerFiles({(dir / "bad.mvo").string()});
    // records[0] is the file dialog and records[1] is the message box. Its message names the file,
    // and its caption is the "OpeningTroubles" text.
    ASSERT_TRUE(Run(295));
    EXPECT_EQ(Settings().SkipFrame, 2);  // the current options stay
    ASSERT_EQ(recorder.records().size(), 2u);
    EXPECT_TRUE(recorder.records()[1].messageBox);
    EXPECT_EQ(recorder.records()[1].caption, Text("OpeningTroubles").str());
    EXPECT_NE(recorder.records()[1].message.find("bad.mvo"), std::string::npos);

    // A folder that cannot exist: below a plain file.
    recorder.AnswerFiles({(dir / "bad.mvo" / "out.mvo").string()});
    // The export records a dialog at [2] and a message box at [3] with the "Troubles" caption.
    ASSERT_TRUE(Run(296));
    ASSERT_EQ(recorder.records().size(), 4u);
    EXPECT_TRUE(recorder.records()[3].messageBox);
    EXPECT_EQ(recorder.records()[3].caption, Text("Troubles").str());
    // A failed export does not refresh the menus.
    EXPECT_FALSE(host.Called("menus"));
    fs::remove_all(dir);
}

}  // namespace
}  // namespace morvent
