// Control of the player from outside and the commands that had no owner:
// "--command NAME" over the single-instance socket, the media player
// interface on a real session bus driven by playerctl, the file properties
// dialog on a playing file, the colour and font choosers, and a walk over
// every command identifier that fails on one that nothing handles.
#include <dbus/dbus.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include "app/command_line.h"
#include "app/commands.h"
#include "app/install_commands.h"
#include "app/media_commands.h"
#include "app/message_boxes.h"
#include "app/mpris.h"
#include "app/option_commands.h"
#include "app/player.h"
#include "app/properties_dialog.h"
#include "app/session.h"
#include "common/require.h"
#include "common/test_env.h"
#include "core/command_ids.h"
#include "platform/bus.h"
#include "platform/dialogs/choosers.h"
#include "platform/dialogs/dialog.h"
#include "platform/registry.h"
#include "platform/shell.h"
#include "platform/ui/window_system.h"
#include "skin/language_table.h"
#include "store/file_record.h"
#include "store/playlist.h"
#include "store/settings.h"

namespace morvent {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kPlayer = std::string(MORVENT_BINARY_DIR) + "/morvent";

// Keeps a picture of a dialog for a person to look at when MORVENT_SHOT_DIR
// names a folder.
void Keep(const dialogs::Dialog& d, const std::string& name) {
    if (const char* dir = std::getenv("MORVENT_SHOT_DIR"))
        gfx::WriteBmpFile(std::string(dir) + "/" + name + ".bmp", d.Render());
}

// A control's notification, as the dialog hands it to its procedure.
void Notify(dialogs::Dialog& d, std::uint32_t id, std::uint32_t code) {
    ui::Message m;
    m.window = d.window();
    m.kind = ui::kCommand;
    m.wParam = id | (std::uint64_t{code} << 16);
    d.CallProc(m);
}

// ---- Commands by name ----

TEST(ControlNames, CommandsAreNamedByTheirLanguageKey) {
    struct Case {
        const char* name;
        std::optional<std::uint32_t> id;
    };
    const Case cases[] = {
        {"Playback_Stop", 32813},
        {"Playback_PlayPause", 32817},
        {"View_Fullscreen", 32859},
        {"Subtitles_Open", 32881},
        {"playback_stop", std::nullopt},  // keys are case-sensitive
        {"", std::nullopt},
        {"Playback", std::nullopt},
        {"Playback_Stop ", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(CommandByName(c.name), c.id) << c.name;

    // What the socket carries: only a command that has a name is taken, so
    // that nothing internal (the forwarded line, a new picture) can be
    // posted from outside.
    const std::pair<const char*, std::optional<std::uint32_t>> notices[] = {
        {"command 32813", 32813},        {"command 3", 3},
        {"command 123", std::nullopt},   {"command 32257", std::nullopt},  // 0x7E01
        {"command 99999", std::nullopt}, {"command 999999", std::nullopt},
        {"command 328x3", std::nullopt}, {"command ", std::nullopt},
        {"command -1", std::nullopt},    {"32813", std::nullopt},
    };
    for (const auto& [line, id] : notices) EXPECT_EQ(CommandFromNotice(line), id) << line;
}

// ---- Every identifier has an owner ----

// The commands this test cannot see handled: each is accepted and does
// nothing until its owner registers.
struct Pending {
    const char* what;  // the language key, or the number as text
    const char* reason;
};
constexpr Pending kPendingOwners[] = {
    {"View_Skin_Load", "registered with the main window, which this test does not make"},
    {"View_Skin_Base", "registered with the main window, which this test does not make"},
    {"1", "older skins' keyboard command (skin runtime)"},
    {"113", "older skins' keyboard command (skin runtime)"},
    {"114", "older skins' keyboard command (skin runtime)"},
    {"115", "older skins' keyboard command (skin runtime)"},
    {"116", "older skins' keyboard command (skin runtime)"},
    {"117", "older skins' keyboard command (skin runtime)"},
    {"118", "older skins' keyboard command (skin runtime)"},
    {"119", "older skins' keyboard command (skin runtime)"},
    {"121", "older skins' keyboard command (skin runtime)"},
    {"156", "older skins' keyboard command (skin runtime)"},
    {"196", "older skins' keyboard command (skin runtime)"},
    {"224", "older skins' keyboard command (skin runtime)"},
    {"391", "older skins' keyboard command (skin runtime)"},
    {"397", "older skins' keyboard command (skin runtime)"},
};

std::string NameOf(std::uint32_t id) {
    const std::string_view key = CommandKeyOf(id);
    return key.empty() ? std::to_string(id) : std::string(key);
}

TEST(ControlOwners, EveryCommandIsHandled) {
    test::TempHome home;
    registry::ResetForTests();
    Playlist playlist;
    // The session registers the owners of the features it carries; the
    // installer's commands are registered beside the main window.
    Session session(&playlist, SessionOptions{});
    RegisterInstallCommands();
    // Handled by the window procedure and the session before the tables.
    const std::set<std::uint32_t> handledAbove = {kCmdExit,
                                                  kCmdForwardedCommandLine,
                                                  kCmdFrameReady,
                                                  kCmdFileOpen,
                                                  kCmdPlaylistLoad,
                                                  kCmdPlaylistAddFiles,
                                                  kCmdPlaylistNew,
                                                  kCmdPlaylistAddDirectory,
                                                  kCmdPlaylistDeleteFile,
                                                  kCmdPlaylistSortByTitle,
                                                  kCmdPlaylistSortByFullPath,
                                                  kCmdPlaylistReverse,
                                                  kCmdPlaylistRandomize};
    std::set<std::string> pending;
    for (const Pending& p : kPendingOwners) pending.insert(p.what);

    std::vector<std::uint32_t> all;
    for (const CommandName& c : kCommandNames) all.push_back(c.id);
    all.insert(all.end(), std::begin(kUnnamedCommands), std::end(kUnnamedCommands));
    all.insert(all.end(), std::begin(kUnlistedCommands), std::end(kUnlistedCommands));

    std::vector<std::string> unhandled, stale;
    for (std::uint32_t id : all) {
        const bool range = (id >= kFirstSkinCommand && id <= kLastSkinCommand) ||
                           (id >= kFirstAudioStreamCommand && id <= kLastAudioStreamCommand);
        const bool handled = range || handledAbove.contains(id) || HasCommandRoute(id) ||
                             (IsOptionCommand(id) && !IsOwnerCommand(id)) || HasCommandOwner(id);
        const bool excused = pending.contains(NameOf(id));
        if (!handled && !excused)
            unhandled.push_back(NameOf(id));
        if (handled && excused)
            stale.push_back(NameOf(id));
    }
    std::ostringstream list;
    for (const std::string& n : unhandled) list << n << " ";
    EXPECT_TRUE(unhandled.empty()) << "no owner handles: " << list.str();
    std::ostringstream old;
    for (const std::string& n : stale) old << n << " ";
    EXPECT_TRUE(stale.empty()) << "handled now, take them out of kPendingOwners: " << old.str();
    SetCommandOwner(CommandIdOf("Help_Install"), {});
    SetCommandOwner(CommandIdOf("File_Associations"), {});
}

// ---- The readings of the properties dialog's fields ----

TEST(PropertiesFields, SubtitleShiftReadsUpToFourNumbers) {
    const std::pair<const char*, std::int32_t> cases[] = {
        {"500", 500},
        {"2 500", 2500},
        {"-2 500", -2500},
        {"  -2,500", -2500},
        {"1:30.5", 90005},         // (1 x 60 + 30) x 1000 + 5
        {"1:02:03.004", 3723004},  // hours too
        {"1:2:3:4:5", 3723004},    // a fifth number is not read
        {"", 0},
        {"abc", 0},
        {"5-", 5},                             // a minus after the first blank counts as a gap
        {"99999999999999999999", 1000000000},  // saturates, never wraps
        // 19 characters read, "99999:99999:99999:9": far past the range, saturated.
        {"99999:99999:99999:99999", 2147483647},
    };
    for (const auto& [text, ms] : cases) EXPECT_EQ(ReadSubtitleShift(text), ms) << text;
}

TEST(PropertiesFields, AspectIsRaisedReducedAndTheOwnRatioIsZero) {
    using R = std::optional<std::pair<std::int32_t, std::int32_t>>;
    struct Case {
        const char* text;
        R stored;
    };
    // The file shows itself at 4:3.
    const Case cases[] = {
        {"16:9", R({16, 9})},
        {"32:18", R({16, 9})},
        {"100:1", R({10, 1})},
        {"1:100", R({1, 10})},
        {"0:0", R({1, 1})},
        {"-5:3", R({1, 3})},
        {"4:3", R({0, 0})},
        {"8:6 (original)", R({0, 0})},
        {"16:9 (Wide)", R({16, 9})},
        {"16", std::nullopt},
        {"", std::nullopt},
        {"wide", std::nullopt},
        {"99999999999:1", R({2147483647, 214748364})},  // saturated, raised
    };
    for (const Case& c : cases) EXPECT_EQ(ReadAspect(c.text, 4, 3), c.stored) << c.text;
    EXPECT_EQ(ReadAspect("4:3", 0, 0), R({4, 3})) << "a file without its own ratio";
}

TEST(PropertiesFields, SkewIsClamped) {
    const std::pair<const char*, std::optional<std::int32_t>> cases[] = {
        {"250", 250},
        {"-40 ms", -40},
        {"20000", 10000},
        {"-20000", -10000},
        {"", std::nullopt},
        {"ms", std::nullopt},
        {"99999999999999999999", 10000},
    };
    for (const auto& [text, skew] : cases) EXPECT_EQ(ReadSkew(text), skew) << text;
}

// ---- Calls from the bus ----

// A call as the bus carries it, made with the bus library itself.
std::vector<std::uint8_t> Wire(const char* member,
                               const std::function<void(DBusMessageIter*)>& args) {
    DBusMessage* m = dbus_message_new_method_call(kMprisName, kMprisPath, kMprisPlayer, member);
    DBusMessageIter it;
    dbus_message_iter_init_append(m, &it);
    args(&it);
    dbus_message_set_serial(m, 1);
    char* bytes = nullptr;
    int length = 0;
    dbus_message_marshal(m, &bytes, &length);
    std::vector<std::uint8_t> wire(bytes, bytes + length);
    dbus_free(bytes);
    dbus_message_unref(m);
    return wire;
}

TEST(ControlBus, CallsAreReadIntoValuesAndOddArgumentsRefused) {
    const auto setPosition = Wire("SetPosition", [](DBusMessageIter* it) {
        const char* track = "/org/morvent/track/3";
        dbus_int64_t position = 10'000'000;
        dbus_message_iter_append_basic(it, DBUS_TYPE_OBJECT_PATH, &track);
        dbus_message_iter_append_basic(it, DBUS_TYPE_INT64, &position);
    });
    auto call = bus::DecodeCall(setPosition);
    ASSERT_TRUE(call) << call.error().what();
    EXPECT_EQ(call->member, "SetPosition");
    EXPECT_EQ(call->interface, kMprisPlayer);
    ASSERT_EQ(call->args.size(), 2u);
    EXPECT_EQ(std::get<bus::ObjectPath>(call->args[0].v).path, "/org/morvent/track/3");
    EXPECT_EQ(std::get<std::int64_t>(call->args[1].v), 10'000'000);

    // A variant's value arrives unwrapped; an unsigned 32-bit number widened.
    const auto volume = Wire("Set", [](DBusMessageIter* it) {
        DBusMessageIter v;
        double d = 0.25;
        dbus_message_iter_open_container(it, DBUS_TYPE_VARIANT, "d", &v);
        dbus_message_iter_append_basic(&v, DBUS_TYPE_DOUBLE, &d);
        dbus_message_iter_close_container(it, &v);
        dbus_uint32_t u = 4000000000u;
        dbus_message_iter_append_basic(it, DBUS_TYPE_UINT32, &u);
    });
    call = bus::DecodeCall(volume);
    ASSERT_TRUE(call) << call.error().what();
    EXPECT_EQ(std::get<double>(call->args[0].v), 0.25);
    EXPECT_EQ(std::get<std::int64_t>(call->args[1].v), 4000000000);

    // Refused: a structure (nothing the player takes), an unsigned number
    // beyond the signed range, and bytes that are no message.
    const auto structure = Wire("Seek", [](DBusMessageIter* it) {
        DBusMessageIter s;
        dbus_int32_t a = 1;
        dbus_message_iter_open_container(it, DBUS_TYPE_STRUCT, nullptr, &s);
        dbus_message_iter_append_basic(&s, DBUS_TYPE_INT32, &a);
        dbus_message_iter_close_container(it, &s);
    });
    EXPECT_FALSE(bus::DecodeCall(structure));
    const auto huge = Wire("Seek", [](DBusMessageIter* it) {
        dbus_uint64_t u = ~dbus_uint64_t{0};
        dbus_message_iter_append_basic(it, DBUS_TYPE_UINT64, &u);
    });
    EXPECT_FALSE(bus::DecodeCall(huge));
    std::vector<std::uint8_t> cut(setPosition.begin(), setPosition.end() - 4);
    EXPECT_FALSE(bus::DecodeCall(cut));
    EXPECT_FALSE(bus::DecodeCall(std::vector<std::uint8_t>(64, 'l')));
}

// ---- Without a session bus ----

TEST(ControlBus, NoSessionBusMeansNoRemoteControlAndNoError) {
    test::TempHome home;
    test::ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", "");
    test::ScopedEnv runtime("XDG_RUNTIME_DIR", home.path().string());
    struct Host final : MediaControlHost {
        MediaStatus Status() override { return {}; }
        void PostPlayerCommand(std::uint32_t) override {}
        void SeekTo(std::int64_t) override {}
        void SetVolume(int) override {}
    } host;
    EXPECT_EQ(MprisService::Start(host), nullptr);
}

// ---- The real player, driven from outside ----

// A 20 s clip, made once.
const fs::path& LongClip() {
    static const fs::path clip = [] {
        const fs::path d = test::MakeTempDir("control-clips");
        const fs::path f = d / "long clip.avi";
        const int rc = test::Run(
            "ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=25:duration=20 "
            "-f lavfi -i sine=frequency=440:duration=20 -c:v mpeg4 -q:v 8 -c:a libmp3lame "
            "-b:a 64k '" +
            f.string() + "'");
        return rc == 0 ? f : fs::path();
    }();
    return clip;
}

// playerctl plays, pauses, seeks and describes the playing file over a
// session bus of the test's own; "--command" stops it and an unknown name is
// refused; without a running player "--command" says so.
TEST(ControlRemote, PlayerctlAndCommandDriveThePlayingFile) {
    MORVENT_REQUIRE(test::HaveTool("dbus-run-session"), "dbus-run-session (dbus)");
    MORVENT_REQUIRE(test::HaveTool("playerctl"), "playerctl");
    ASSERT_TRUE(fs::exists(kPlayer)) << kPlayer;
    ASSERT_FALSE(LongClip().empty());
    test::TempHome home;
    const fs::path dir = home.path();
    test::WriteFile(dir / "quiet.mvo", "<Settings Version=\"1600\" ShowCounter=\"20\"/>");
    test::WriteFile(dir / "lsan.supp", "leak:libdbus-1.so\nleak:libfontconfig.so\n");
    test::ScopedEnv lsan("LSAN_OPTIONS", "suppressions=" + (dir / "lsan.supp").string());
    // No player yet: refused, and nothing else happens.
    EXPECT_EQ(test::Run("'" + kPlayer + "' --command Playback_Stop 2>'" +
                        (dir / "none.txt").string() + "'"),
              1);
    EXPECT_NE(test::ReadFile(dir / "none.txt").find("no player is running"), std::string::npos);

    const fs::path script = dir / "drive.sh";
    test::WriteFile(script, R"SH(#!/bin/sh
player="$1"; clip="$2"; out="$3"; options="$4"
SDL_VIDEODRIVER=offscreen SDL_RENDER_DRIVER=software SDL_AUDIODRIVER=dummy \
  "$player" "$options" "$clip" >"$out/player.txt" 2>&1 &
pid=$!
pc() { playerctl -p morvent "$@"; }
i=0
until [ "$(pc status 2>/dev/null)" = Playing ] || [ $i -ge 150 ]; do sleep 0.1; i=$((i+1)); done
pc status >"$out/status1"
# Every change of the status as listeners hear it (PropertiesChanged).
pc --follow status >"$out/follow" 2>/dev/null &
follow=$!
sleep 0.5
pc play-pause; sleep 0.5
pc status >"$out/status2"
pc position 10; sleep 0.5
pc position >"$out/position"
pc metadata >"$out/metadata"
pc play; sleep 0.3
pc status >"$out/status3"
"$player" --command Playback_Stop; echo $? >"$out/stop_rc"
sleep 0.5
pc status >"$out/status4"
kill $follow
"$player" --command Playback_Nonsense 2>"$out/unknown.txt"; echo $? >"$out/unknown_rc"
"$player" --command File_Exit
wait $pid; echo $? >"$out/player_rc"
)SH");
    const std::string command = "timeout 90 dbus-run-session -- sh '" + script.string() + "' '" +
                                kPlayer + "' '" + LongClip().string() + "' '" + dir.string() +
                                "' '" + (dir / "quiet.mvo").string() + "' >'" +
                                (dir / "bus.txt").string() + "' 2>&1";
    ASSERT_EQ(test::Run(command), 0) << test::ReadFile(dir / "bus.txt");
    auto read = [&](const char* name) {
        std::string s = test::ReadFile(dir / name);
        while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
        return s;
    };
    EXPECT_EQ(read("status1"), "Playing") << read("player.txt");
    EXPECT_EQ(read("status2"), "Paused");
    // Paused at 10 s: the position stays where the seek put it.
    const double position = std::atof(read("position").c_str());
    EXPECT_NEAR(position, 10.0, 0.5) << read("position");
    const std::string meta = read("metadata");
    EXPECT_NE(meta.find("xesam:title"), std::string::npos) << meta;
    EXPECT_NE(meta.find("long clip.avi"), std::string::npos) << meta;
    const std::size_t length = meta.find("mpris:length");
    ASSERT_NE(length, std::string::npos) << meta;
    EXPECT_NEAR(std::atof(meta.c_str() + meta.find_first_of("0123456789", length)) / 1e6, 20.0, 0.2)
        << meta;
    EXPECT_NE(meta.find("file:///"), std::string::npos) << meta;
    EXPECT_EQ(read("status3"), "Playing");
    EXPECT_EQ(read("stop_rc"), "0");
    EXPECT_EQ(read("status4"), "Stopped");
    EXPECT_EQ(read("follow"), "Playing\nPaused\nPlaying\nStopped");
    EXPECT_EQ(read("unknown_rc"), "2");
    EXPECT_NE(read("unknown.txt").find("unknown command \"Playback_Nonsense\""), std::string::npos)
        << read("unknown.txt");
    EXPECT_EQ(read("player_rc"), "0") << read("player.txt");
}

// ---- The player in-process, with a file playing ----

// A 10 s clip without sound, its subtitles and a sound file to play with
// it, made once.
const fs::path& SilentClipDir() {
    static const fs::path dir = [] {
        const fs::path d = test::MakeTempDir("control-silent");
        const int video = test::Run(
            "ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=25:duration=10 -c:v mpeg4 "
            "-q:v 8 -an '" +
            (d / "silent.avi").string() + "'");
        const int sound =
            test::Run("ffmpeg -v error -y -f lavfi -i sine=frequency=660:duration=10 -ac 2 '" +
                      (d / "dub.wav").string() + "'");
        test::WriteFile(d / "other name.srt", "1\n00:00:00,000 --> 00:00:30,000\nHello\n\n");
        return video == 0 && sound == 0 ? d : fs::path();
    }();
    return dir;
}

bool SubtitlesLoaded(Session& s) {
    std::lock_guard lock(s.Subtitles().Mutex());
    return s.Subtitles().Set() != nullptr;
}

class ProbeMenus final : public MenuHost {
public:
    void RefreshMenus() override { ready = true; }
    void TooltipTimer() override {}
    void DestroyTooltip() override {}
    std::atomic<bool> ready{false};
};

Session& TheSession() {
    return *dynamic_cast<Session*>(App().session.get());
}

bool WaitFor(const std::function<bool()>& cond, std::chrono::milliseconds limit = 8000ms) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (cond())
            return true;
        std::this_thread::sleep_for(20ms);
    }
    return cond();
}

FileSettings RecordOf(const std::string& path) {
    FileRecordStore& store = App().playlist->store();
    FileRecord* r = store.acquire(TextString(path));
    FileSettings fs = store.getSettings(r);
    store.release(r);
    return fs;
}

void Post(const char* command) {
    ui::PostCommand(App().mainWindow, *CommandByName(command));
}

// The player runs on the test's thread with SDL's offscreen video and dummy
// sound; the script runs on its own thread once the file plays, and the
// player is closed when it returns. Dialogs are answered by the recorder.
class ControlPlaying : public ::testing::Test {
protected:
    void SetUp() override {
        // The clips live outside the test's home, which goes with the test.
        ASSERT_FALSE(LongClip().empty());
        ASSERT_FALSE(SilentClipDir().empty());
        home.emplace();
        registry::ResetForTests();
        Settings() = PlayerSettings();
        // A known start: no About box.
        Settings().ShowCounter = 20;
        ASSERT_TRUE(Settings().Save());
        dialogs::InstallRecorder(&recorder);
        defaultMenus = App().menus;
        App().menus = &menus;
    }
    void TearDown() override {
        dialogs::InstallRecorder(nullptr);
        App().menus = defaultMenus;
        Settings() = PlayerSettings();
        home.reset();
    }
    void Run(const std::string& clip, const std::function<void(Session&)>& script) {
        std::thread driver([&] {
            const bool playing =
                WaitFor([&] { return menus.ready && App().session; }) &&
                WaitFor([&] { return TheSession().Core().State() == kSessionPlaying; });
            if (playing)
                script(TheSession());
            else
                ADD_FAILURE() << "the file did not start playing";
            ui::PostMessage(App().mainWindow, ui::kClose, 0, 0);
        });
        StartOptions o;
        o.commandLine = "\"" + clip + "\"";
        o.makeSession = [](Playlist* playlist, const std::string& stats, bool quitAtEnd) {
            return std::unique_ptr<AppSession>(
                std::make_unique<Session>(playlist, SessionOptions{stats, quitAtEnd}));
        };
        RunPlayer(std::move(o));
        driver.join();
    }
    // Whether a message box saying this was shown.
    bool BoxSaid(const std::string& text) const {
        for (const dialogs::DialogRecord& r : recorder.records())
            if (r.messageBox && r.message.find(text) != std::string::npos)
                return true;
        return false;
    }

    std::optional<test::TempHome> home;
    test::ScopedEnv video{"SDL_VIDEODRIVER", "offscreen"};
    test::ScopedEnv audio{"SDL_AUDIODRIVER", "dummy"};
    dialogs::DialogRecorder recorder;
    MenuHost* defaultMenus = nullptr;
    ProbeMenus menus;
};

// The dialog shows the clip's streams and decoders; a skew typed out of
// range and an aspect of 100:1 are closed with Cancel, which keeps them:
// the skew is clamped, stored and used, the ratio stored as 10:1 and the
// file shown in it.
TEST_F(ControlPlaying, PropertiesShowTheStreamsAndApplyTheEdits) {
    ASSERT_FALSE(LongClip().empty());
    const std::string clip = LongClip().string();
    std::map<std::uint32_t, std::string> shown;
    std::vector<std::string> aspects;
    bool shiftEnabled = true, pagesEnabled = false;
    recorder.AnswerWith([&](dialogs::Dialog& d) {
        for (std::uint32_t id :
             {kPropLength, kPropResolution, kPropFrameRate, kPropDepth, kPropPixelFormat,
              kPropVideoBitrate, kPropSamplingRate, kPropChannels, kPropPrecision,
              kPropAudioBitrate, kPropSkew, kPropAspect})
            shown[id] = d.ItemText(id);
        shown[kPropVideoChain] = d.ItemString(kPropVideoChain, d.Selection(kPropVideoChain));
        shown[kPropAudioChain] = d.ItemString(kPropAudioChain, d.Selection(kPropAudioChain));
        for (int i = 0; i < d.ItemCount(kPropAspect); ++i)
            aspects.push_back(d.ItemString(kPropAspect, i));
        shiftEnabled = d.Item(kPropShift)->enabled;
        pagesEnabled = d.Item(kPropVideoPages)->enabled;
        Keep(d, "properties");
        // The decoder's page opens over the dialog.
        Notify(d, kPropVideoPages, dialogs::kClicked);
        d.SetItemText(kPropSkew, "20000");
        d.SetItemText(kPropAspect, "100:1");
        Notify(d, dialogs::kIdCancel, dialogs::kClicked);
    });

    std::int32_t skewAfter = 0, widthAfter = 0, heightAfter = 0;
    FileSettings stored;
    Run(clip, [&](Session& s) {
        Post("File_Properties");
        // The dialog reopens the file for the new ratio; it plays on.
        ASSERT_TRUE(WaitFor([&] { return RecordOf(clip).aspectX == 10; }));
        ASSERT_TRUE(WaitFor([&] {
            return s.Core().State() == kSessionPlaying && s.Core().DisplayHeight() > 0 &&
                   s.Core().DisplayWidth() / s.Core().DisplayHeight() == 10;
        }));
        skewAfter = s.Core().AudioSkew();
        widthAfter = s.Core().DisplayWidth();
        heightAfter = s.Core().DisplayHeight();
        stored = RecordOf(clip);
    });

    // The muxer may add a frame to cover the sound's last block.
    EXPECT_TRUE(shown[kPropLength] == "500 frames (0:20)" ||
                shown[kPropLength] == "501 frames (0:20)")
        << shown[kPropLength];
    EXPECT_EQ(shown[kPropResolution], "320x240");
    EXPECT_EQ(shown[kPropFrameRate], "25.000 fps (40 ms)");
    EXPECT_EQ(shown[kPropDepth], "1 planes, 12 bits YV12 ");
    EXPECT_EQ(shown[kPropPixelFormat], "YV12 ");
    EXPECT_NE(shown[kPropVideoBitrate].find(" kbit/s (size: "), std::string::npos)
        << shown[kPropVideoBitrate];
    EXPECT_EQ(shown[kPropSamplingRate], "44100 Hz");
    EXPECT_EQ(shown[kPropChannels], "1 (mono)");
    EXPECT_EQ(shown[kPropPrecision], "16 bit");
    EXPECT_EQ(shown[kPropAudioBitrate].rfind("705 kbit/s (size: ", 0), 0u)
        << shown[kPropAudioBitrate];
    EXPECT_FALSE(shown[kPropVideoChain].empty());
    EXPECT_FALSE(shown[kPropAudioChain].empty());
    EXPECT_EQ(shown[kPropSkew], "0");
    EXPECT_EQ(shown[kPropAspect], "4:3");
    EXPECT_EQ(aspects, (std::vector<std::string>{"4:3 (original)", "4:3 (TV)", "16:9 (widescreen)",
                                                 "4:3 (decoder)"}));
    EXPECT_FALSE(shiftEnabled) << "no subtitles are loaded";
    EXPECT_TRUE(pagesEnabled);
    const auto& records = recorder.records();
    const auto page = std::find_if(records.begin(), records.end(),
                                   [](const dialogs::DialogRecord& r) { return r.messageBox; });
    ASSERT_NE(page, records.end()) << "the decoder's property page";
    EXPECT_EQ(page->caption, shown[kPropVideoChain]);
    EXPECT_NE(page->message.find(" = "), std::string::npos) << page->message;

    EXPECT_EQ(stored.skewCorrection, 10000);
    EXPECT_EQ(skewAfter, 10000) << "the reopened file keeps the skew";
    EXPECT_EQ(stored.aspectX, 10);
    EXPECT_EQ(stored.aspectY, 1);
    EXPECT_EQ(widthAfter, 320);
    EXPECT_EQ(heightAfter, 32);
}

// Subtitles opened by hand load and are remembered for the file; closing
// them forgets them; a file that cannot be read says so. An external sound
// file plays with a silent video (the file is opened again with it, and
// remembers it); closing it returns to the silence.
TEST_F(ControlPlaying, SubtitlesAndExternalSoundFollowTheirCommands) {
    const fs::path dir = SilentClipDir();
    ASSERT_FALSE(dir.empty());
    const std::string clip = (dir / "silent.avi").string();
    const std::string srt = (dir / "other name.srt").string();
    const std::string wav = (dir / "dub.wav").string();
    bool hadSound = true;
    Run(clip, [&](Session& s) {
        hadSound = s.Core().HasAudio();
        EXPECT_FALSE(SubtitlesLoaded(s));
        recorder.AnswerFiles({srt});
        Post("Subtitles_Open");
        EXPECT_TRUE(WaitFor(
            [&] { return SubtitlesLoaded(s) && RecordOf(clip).subtitlesFile.str() == srt; }));
        Post("Subtitles_Close");
        EXPECT_TRUE(
            WaitFor([&] { return !SubtitlesLoaded(s) && RecordOf(clip).subtitlesFile.empty(); }));

        recorder.AnswerFiles({wav});
        Post("Audio_Open");
        EXPECT_TRUE(WaitFor([&] {
            return RecordOf(clip).attachedAudioFile.str() == wav &&
                   s.Core().State() == kSessionPlaying && s.Core().HasAudio();
        }));
        Post("Audio_Close");
        EXPECT_TRUE(WaitFor([&] {
            return RecordOf(clip).attachedAudioFile.empty() &&
                   s.Core().State() == kSessionPlaying && !s.Core().HasAudio();
        }));
        // Last: the box it shows is answered before the player closes.
        recorder.AnswerFiles({(dir / "missing.srt").string()});
        Post("Subtitles_Open");
    });
    EXPECT_FALSE(hadSound);
    EXPECT_TRUE(BoxSaid((dir / "missing.srt").string()));
}

// The manual is written to the data folder and handed to the desktop's
// handler; so is the home page.
TEST_F(ControlPlaying, HelpGoesToTheDesktopHandler) {
    const fs::path dir = SilentClipDir();
    ASSERT_FALSE(dir.empty());
    const fs::path bin = home->path() / "bin";
    fs::create_directories(bin);
    const fs::path opened = home->path() / "opened.txt";
    test::WriteFile(bin / "xdg-open", "#!/bin/sh\necho \"$1\" >>'" + opened.string() + "'\n");
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    test::ScopedEnv path("PATH", bin.string() + ":" + std::getenv("PATH"));
    Run((dir / "silent.avi").string(), [&](Session&) {
        Post("Help_Content");
        EXPECT_TRUE(
            WaitFor([&] { return test::ReadFile(opened).find('\n') != std::string::npos; }));
        Post("Help_WebPage");
        EXPECT_TRUE(WaitFor(
            [&] { return test::ReadFile(opened).find(kHomePageAddress) != std::string::npos; }));
    });
    const std::string lines = test::ReadFile(opened);
    const std::string manual = lines.substr(0, lines.find('\n'));
    EXPECT_EQ(manual, shell::DataHome() + kManualFolder + "/index.html");
    EXPECT_NE(test::ReadFile(manual).find("<title>Morvent Player"), std::string::npos);
    EXPECT_FALSE(BoxSaid(""));
}

// The full-screen display mode: keeping the desktop's mode is the first
// choice; a mode the display offers is stored with its size, depth and rate.
TEST_F(ControlPlaying, FullScreenModeChoice) {
    std::vector<std::string> first;
    int modes = 0;
    std::atomic<bool> answered{false};
    recorder.AnswerWith([&](dialogs::Dialog& d) {
        modes = d.ItemCount(kVideoModeList) - 1;
        first.push_back(d.ItemString(kVideoModeList, d.Selection(kVideoModeList)));
        d.SetSelection(kVideoModeList, modes > 0 ? 1 : 0);
        first.push_back(d.ItemString(kVideoModeList, d.Selection(kVideoModeList)));
        Keep(d, "video_mode");
        Notify(d, dialogs::kIdOk, dialogs::kClicked);
        answered = true;
    });
    Run((SilentClipDir() / "silent.avi").string(), [&](Session&) {
        Post("Options_FullscreenVideoMode");
        // The choice is stored before the player takes the close that follows.
        EXPECT_TRUE(WaitFor([&] { return answered.load(); }));
    });
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0], "Keep the current display mode");
    if (modes > 0) {
        const std::string chosen =
            std::to_string(Settings().Width) + " x " + std::to_string(Settings().Height) + ", " +
            std::to_string(Settings().Color) + " bits, " + std::to_string(Settings().Rate) + " Hz";
        EXPECT_EQ(first[1], chosen);
    } else {
        EXPECT_EQ(Settings().Color, 1);
    }
}

// ---- The choosers ----

class ControlChoosers : public ::testing::Test {
protected:
    void SetUp() override {
        home.emplace();
        LoadLanguages(0);  // English texts, as a user sees them
        ASSERT_TRUE(ui::Initialize(ui::MakeNullBackend(1280, 720)));
        dialogs::InstallRecorder(&recorder);
    }
    void TearDown() override {
        dialogs::InstallRecorder(nullptr);
        ui::Shutdown();
        home.reset();
    }
    std::optional<test::TempHome> home;
    dialogs::DialogRecorder recorder;
};

TEST_F(ControlChoosers, ColourPresetAndTypedValuesShowInTheSample) {
    auto tmpl = LoadDialogResource(kColourDialogResource);
    ASSERT_TRUE(tmpl) << tmpl.error().what();
    std::vector<std::uint32_t> samples;
    recorder.AnswerWith([&](dialogs::Dialog& d) {
        samples.push_back(d.Swatch(dialogs::kColourSample));  // the colour it starts with
        // Yellow from the list.
        d.SetSelection(dialogs::kColourPresets, 1);
        Notify(d, dialogs::kColourPresets, dialogs::kSelChange);
        samples.push_back(d.Swatch(dialogs::kColourSample));
        EXPECT_EQ(d.ItemText(dialogs::kColourBlue), "0");
        // Blue typed in.
        d.SetItemText(dialogs::kColourBlue, "200");
        Notify(d, dialogs::kColourBlue, dialogs::kEditChange);
        samples.push_back(d.Swatch(dialogs::kColourSample));
        // The sample is drawn in the colour.
        const gfx::Bitmap picture = d.Render();
        const dialogs::Control* swatch = d.Item(dialogs::kColourSample);
        const gfx::Color c = picture.pixel(swatch->rect.x + swatch->rect.width / 2,
                                           swatch->rect.y + swatch->rect.height / 2);
        EXPECT_EQ(c, gfx::MakeColor(0xFF, 0xFF, 200));
        Keep(d, "colour");
        // A value out of range is not taken: OK keeps the dialog open.
        d.SetItemText(dialogs::kColourRed, "300");
        Notify(d, dialogs::kIdOk, dialogs::kClicked);
        EXPECT_FALSE(d.ended());
        EXPECT_EQ(d.Focus(), dialogs::kColourRed);
        d.SetItemText(dialogs::kColourRed, "16");
        Notify(d, dialogs::kIdOk, dialogs::kClicked);
        EXPECT_TRUE(d.ended());
    });
    const auto chosen = dialogs::ShowColourDialog(0, *tmpl, AppDialogOptions(140), 0x123456);
    EXPECT_EQ(samples, (std::vector<std::uint32_t>{0x123456, 0xFFFF00, 0xFFFFC8}));
    EXPECT_EQ(chosen, 0x10FFC8u);
    // Cancelled: nothing chosen.
    recorder.Answer(dialogs::kIdCancel);
    EXPECT_EQ(dialogs::ShowColourDialog(0, *tmpl, AppDialogOptions(140), 0xFFFFFF), std::nullopt);
}

TEST_F(ControlChoosers, FontFromFontconfigFamilies) {
    const std::vector<std::string> families = dialogs::FontFamilies();
    MORVENT_REQUIRE(std::find(families.begin(), families.end(), "DejaVu Sans") != families.end(),
                    "DejaVu fonts (fonts-dejavu-core)");
    EXPECT_TRUE(std::is_sorted(families.begin(), families.end()));
    auto tmpl = LoadDialogResource(kFontDialogResource);
    ASSERT_TRUE(tmpl) << tmpl.error().what();
    std::string selected;
    recorder.AnswerWith([&](dialogs::Dialog& d) {
        // A face the system lacks is still offered, selected.
        selected = d.ItemString(dialogs::kFontFamilies, d.Selection(dialogs::kFontFamilies));
        EXPECT_EQ(d.ItemText(dialogs::kFontSize), "21");
        EXPECT_TRUE(d.IsChecked(dialogs::kFontBold));
        Keep(d, "font");
        int sans = -1;
        for (int i = 0; i < d.ItemCount(dialogs::kFontFamilies); ++i)
            if (d.ItemString(dialogs::kFontFamilies, i) == "DejaVu Sans")
                sans = i;
        // The sample follows the choice.
        const std::shared_ptr<gfx::Font> before = d.Item(dialogs::kFontSample)->font;
        EXPECT_NE(before, nullptr);
        d.SetSelection(dialogs::kFontFamilies, sans);
        Notify(d, dialogs::kFontFamilies, dialogs::kSelChange);
        EXPECT_NE(d.Item(dialogs::kFontSample)->font, before);
        d.CheckItem(dialogs::kFontBold, false);
        d.CheckItem(dialogs::kFontItalic, true);
        d.SetItemText(dialogs::kFontSize, "500");  // beyond the largest height
        Notify(d, dialogs::kIdOk, dialogs::kClicked);
        EXPECT_FALSE(d.ended());
        d.SetItemText(dialogs::kFontSize, "30");
        Notify(d, dialogs::kIdOk, dialogs::kClicked);
    });
    const auto chosen =
        dialogs::ShowFontDialog(0, *tmpl, AppDialogOptions(141), {"Verdana", 21, true, false});
    EXPECT_EQ(selected, "Verdana");
    EXPECT_EQ(chosen, (dialogs::FontChoice{"DejaVu Sans", 30, false, true}));
}

}  // namespace
}  // namespace morvent
