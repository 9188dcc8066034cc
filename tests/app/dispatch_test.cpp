// The running player driven through its main window: keys, drops and the
// timer go in as messages, the playing session is checked from outside.
// The player runs on the test's thread with SDL's offscreen video and dummy
// sound; a script thread posts messages and reads state through a probe
// window whose procedure runs functions on the user-interface thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/player.h"
#include "app/session.h"
#include "app/statistics_dialog.h"
#include "common/test_env.h"
#include "platform/dialogs/dialog.h"
#include "platform/display/display.h"
#include "platform/registry.h"
#include "platform/ui/window_system.h"
#include "store/playlist.h"
#include "store/settings.h"

namespace morvent {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kProbeClass = "DispatchTestProbe";
constexpr std::uint32_t kRunFunction = ui::kUser + 7;

// Clips shared by every test: made once.
const fs::path& ClipDir() {
    static const fs::path dir = [] {
        fs::path d = test::MakeTempDir("dispatch-clips");
        for (const char* name : {"a.avi", "b.avi", "c.avi"}) {
            const int rc = test::Run(
                "ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=25:duration=6 "
                "-f lavfi -i sine=frequency=440:duration=6 -c:v mpeg4 -q:v 6 -c:a libmp3lame "
                "-b:a 64k '" +
                (d / name).string() + "'");
            if (rc != 0)
                return fs::path();
        }
        return d;
    }();
    return dir;
}

std::string Clip(const char* name) {
    return (ClipDir() / name).string();
}

// What the script thread has to work with.
class Driver {
public:
    explicit Driver(ui::WindowId probe) : m_probe(probe) {}

    // Runs f on the user-interface thread and waits for it.
    void OnUi(const std::function<void()>& f) {
        ui::SendMessage(m_probe, kRunFunction, 0, reinterpret_cast<std::int64_t>(&f));
    }
    template <typename T>
    T Read(const std::function<T(Session&)>& f) {
        T value{};
        OnUi([&] { value = f(TheSession()); });
        return value;
    }
    int State() {
        return Read<int>([](Session& s) { return s.Core().State(); });
    }
    double Seconds() {
        return Read<double>(
            [](Session& s) { return static_cast<double>(s.Core().Position()) / 1e7; });
    }
    std::string File() {
        return Read<std::string>(
            [](Session& s) { return s.Core().IsOpen() ? s.Core().CurrentFile() : std::string(); });
    }
    // Polls until cond holds; false after the time limit.
    bool WaitFor(const std::function<bool()>& cond, std::chrono::milliseconds limit = 5000ms) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (cond())
                return true;
            std::this_thread::sleep_for(20ms);
        }
        return cond();
    }
    bool WaitPlaying(const std::string& file = "") {
        return WaitFor([&] {
            return State() == kSessionPlaying && Seconds() > 0.1 &&
                   (file.empty() || File() == file);
        });
    }
    // A key press with its modifiers, as the desktop delivers it.
    void Key(std::uint32_t key, bool ctrl = false) {
        const ui::WindowId main = App().mainWindow;
        if (ctrl)
            ui::PostMessage(main, ui::kKeyDown, ui::kKeyControl, 0);
        ui::PostMessage(main, ui::kKeyDown, key, 0);
        ui::PostMessage(main, ui::kKeyUp, key, 0);
        if (ctrl)
            ui::PostMessage(main, ui::kKeyUp, ui::kKeyControl, 0);
    }
    static Session& TheSession() { return *dynamic_cast<Session*>(App().session.get()); }

private:
    ui::WindowId m_probe;
};

class ProbeMenus final : public MenuHost {
public:
    void RefreshMenus() override {
        if (probe)
            return;
        ui::RegisterClass({kProbeClass, [](const ui::Message& m) -> std::int64_t {
                               if (m.kind == kRunFunction) {
                                   (*reinterpret_cast<const std::function<void()>*>(m.lParam))();
                                   return 1;
                               }
                               return ui::DefWindowProc(m);
                           }});
        probe = ui::CreateWindow(kProbeClass, "", 0, 0, ui::Rect{}, 0);
    }
    void TooltipTimer() override {}
    void DestroyTooltip() override {}
    std::atomic<ui::WindowId> probe{0};
};

class AppDispatch : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(ClipDir().empty()) << "ffmpeg could not make the clips";
        home.emplace();
        registry::ResetForTests();
        Settings() = PlayerSettings();
        defaultMenus = App().menus;
        // The first-start About box ends at once instead of waiting for a user.
        dialogs::InstallRecorder(&recorder);
    }
    void TearDown() override {
        dialogs::InstallRecorder(nullptr);
        App().menus = defaultMenus;
        Settings() = PlayerSettings();
        home.reset();
    }

    // Runs the player with a command line while script runs on its own
    // thread; the player is closed when the script returns.
    void Run(const std::string& commandLine, const std::function<void(Driver&)>& script) {
        // The menus are first refreshed once start-up is through: the probe
        // window is made then, on the user-interface thread.
        ProbeMenus menus;
        std::atomic<ui::WindowId>& probe = menus.probe;
        App().menus = &menus;
        std::thread driver([&] {
            while (!probe) std::this_thread::sleep_for(5ms);
            Driver d(probe);
            script(d);
            ui::PostMessage(App().mainWindow, ui::kClose, 0, 0);
        });
        StartOptions o;
        o.commandLine = commandLine;
        o.makeSession = [](Playlist* playlist, const std::string& stats, bool quitAtEnd) {
            return Session::Make(playlist, stats, quitAtEnd);
        };
        RunPlayer(std::move(o));
        driver.join();
    }

    MenuHost* defaultMenus = nullptr;
    test::ScopedEnv video{"SDL_VIDEODRIVER", "offscreen"};
    test::ScopedEnv audio{"SDL_AUDIODRIVER", "dummy"};
    std::optional<test::TempHome> home;
    dialogs::DialogRecorder recorder;
};

// Options change on the user-interface thread while the playback, audio and
// presentation threads read them: the frame-dropping strategy, the pause
// fade, picture adjustments and the volume, toggled again and again while a
// file plays and pauses. The threads take each change (ThreadSanitizer runs
// this test to show that they read them without a race).
TEST_F(AppDispatch, OptionsChangeWhilePlaying) {
    Run("\"" + Clip("a.avi") + "\"", [](Driver& d) {
        ASSERT_TRUE(d.WaitPlaying(Clip("a.avi")));
        constexpr std::uint32_t kStrategies[] = {
            CommandIdOf("Options_SpeedTtroubleshooting_SmoothVideo"),
            CommandIdOf("Options_SpeedTtroubleshooting_JumpKeyFrames"),
            CommandIdOf("Options_SpeedTtroubleshooting_SkipFrames"),
            CommandIdOf("Options_SpeedTtroubleshooting_KeepFastMotion")};
        const ui::WindowId main = App().mainWindow;
        for (int round = 0; round < 40; ++round) {
            ui::PostMessage(main, ui::kCommand, kStrategies[round % 4], 0);
            ui::PostMessage(main, ui::kCommand, CommandIdOf("View_FadeoutPause"), 0);
            d.Key(round % 2 ? ui::kKeyHome : ui::kKeyEnd);           // brightness
            d.Key(round % 2 ? ui::kKeyUpArrow : ui::kKeyDownArrow);  // volume
            if (round % 10 == 0)
                d.Key(ui::kKeySpace);
            std::this_thread::sleep_for(15ms);
        }
        // Whatever the last command left in the settings is what the
        // threads read now.
        d.OnUi([] {
            EXPECT_EQ(Live().SkipFrame, Settings().SkipFrame);
            EXPECT_EQ(Live().Fadeout, Settings().Fadeout);
            EXPECT_EQ(Live().CBrightness, Settings().CBrightness);
            EXPECT_EQ(Live().Volume, Settings().Volume);
        });
        EXPECT_EQ(d.File(), Clip("a.avi"));
    });
}

// Space pauses and resumes; Left at 3 s goes back to the start; N pressed
// seven times while paused leaves five steps, and five frames are shown.
TEST_F(AppDispatch, SpaceLeftAndFrameSteps) {
    Run("\"" + Clip("a.avi") + "\"", [](Driver& d) {
        ASSERT_TRUE(d.WaitPlaying());
        d.Key(ui::kKeySpace);
        EXPECT_TRUE(d.WaitFor([&] { return d.State() == kSessionPaused; }));
        d.Key(ui::kKeySpace);
        EXPECT_TRUE(d.WaitFor([&] { return d.State() == kSessionPlaying; }));

        ASSERT_TRUE(d.WaitFor([&] { return d.Seconds() >= 3.0; }));
        d.Key(ui::kKeyLeftArrow);
        EXPECT_TRUE(d.WaitFor([&] { return d.Seconds() < 1.0; }, 2000ms)) << d.Seconds();

        d.Key(ui::kKeySpace);
        ASSERT_TRUE(d.WaitFor([&] { return d.State() == kSessionPaused; }));
        // The pause settles on one frame of the new run near the start.
        auto shownTime = [&] {
            return d.Read<std::int64_t>(
                [](Session& s) { return s.Core().Shared().lastShownTime.load(); });
        };
        ASSERT_TRUE(d.WaitFor([&] {
            const std::int64_t first = shownTime();
            std::this_thread::sleep_for(200ms);
            return first >= 0 && first < 15'000'000 && shownTime() == first;
        }));
        std::int64_t before = 0;
        int pending = 0;
        d.OnUi([&] {
            Session& s = Driver::TheSession();
            before = s.Core().Shared().lastShownTime;
            // Holding the session lock keeps the playback thread from taking
            // steps while the seven presses arrive.
            std::lock_guard lock(s.Core().ClockLock());
            for (int i = 0; i < 7; ++i) {
                ui::Message m;
                m.window = App().mainWindow;
                m.kind = ui::kKeyDown;
                m.wParam = 'N';
                ui::DispatchMessage(m);
            }
            pending = s.Core().Shared().frameStepCount;
        });
        EXPECT_EQ(pending, 5);
        std::int64_t after = before;
        d.WaitFor([&] {
            after = d.Read<std::int64_t>(
                [](Session& s) { return s.Core().Shared().lastShownTime.load(); });
            return after - before >= 5 * 400'000;
        });
        std::this_thread::sleep_for(300ms);
        after =
            d.Read<std::int64_t>([](Session& s) { return s.Core().Shared().lastShownTime.load(); });
        // 40 ms a frame: five steps (one more only if the thread took one
        // before the lock was held).
        EXPECT_GE(after - before, 5 * 400'000);
        EXPECT_LE(after - before, 6 * 400'000);
        EXPECT_EQ(d.State(), kSessionPaused);
    });
}

// In the playlist view Down moves the selection and Enter stops what plays
// and plays the selected entry.
TEST_F(AppDispatch, EnterInThePlaylistViewPlaysTheSelectedEntry) {
    // A skin that declares the playlist view.
    class PlaylistViewSkin final : public SkinHost {
    public:
        bool SkinState(std::uint32_t) override { return false; }
        void ChooseSkin(int) override {}
        int VideoView() const override { return 0; }
        void BusyAnimation() override {}
    } skin;
    SkinHost* const defaultSkin = App().skin;
    App().skin = &skin;
    Run("\"" + Clip("a.avi") + "\" \"" + Clip("b.avi") + "\"", [](Driver& d) {
        ASSERT_TRUE(d.WaitPlaying(Clip("a.avi")));
        d.Key(ui::kKeyDownArrow);
        EXPECT_TRUE(d.WaitFor([&] {
            return d.Read<std::int64_t>(
                       [](Session& s) { return s.PlaylistOf()->currentIndex(); }) == 1;
        }));
        d.Key(ui::kKeyReturn);
        EXPECT_TRUE(d.WaitPlaying(Clip("b.avi"))) << d.File();
    });
    App().skin = defaultSkin;
}

// While the playlist's worker reads (the list panel asked it for the rows it
// shows), Space still pauses and resumes the open file at once.
TEST_F(AppDispatch, SpacePausesWhileThePlaylistWorkerReads) {
    class HeldGatherer final : public InformationGatherer {
    public:
        bool gather(const TextString&, FileInformation*, Thumbnail*) override {
            while (!release) std::this_thread::sleep_for(2ms);
            return false;
        }
        std::atomic<bool> release{false};
    };
    auto held = std::make_shared<HeldGatherer>();
    Run("\"" + Clip("a.avi") + "\" \"" + Clip("b.avi") + "\"", [&](Driver& d) {
        // Let the worker go however the script ends: shutdown waits for it.
        struct Release {
            HeldGatherer& g;
            ~Release() { g.release = true; }
        } release{*held};
        ASSERT_TRUE(d.WaitPlaying(Clip("a.avi")));
        bool busy = false;
        d.OnUi([&] {
            Playlist& list = *Driver::TheSession().PlaylistOf();
            list.store().setGatherer(held);
            list.readAhead(1, 1);
            busy = list.isBusy();
        });
        ASSERT_TRUE(busy);
        d.Key(ui::kKeySpace);
        EXPECT_TRUE(d.WaitFor([&] { return d.State() == kSessionPaused; }, 2000ms));
        d.Key(ui::kKeySpace);
        EXPECT_TRUE(d.WaitFor([&] { return d.State() == kSessionPlaying; }, 2000ms));
    });
}

// Dropping files with Ctrl and Shift replaces the playlist and starts the
// first of them, even while another file plays.
TEST_F(AppDispatch, DropWithCtrlAndShiftReplacesThePlaylistAndStarts) {
    Run("\"" + Clip("a.avi") + "\"", [](Driver& d) {
        ASSERT_TRUE(d.WaitPlaying(Clip("a.avi")));
        ui::Message drop;
        drop.window = App().mainWindow;
        drop.kind = ui::kDropFiles;
        drop.wParam = ui::kDropCtrl | ui::kDropShift;
        drop.files = std::make_shared<const std::vector<std::string>>(
            std::vector<std::string>{Clip("c.avi"), Clip("b.avi"), Clip("a.avi")});
        ui::PostMessage(drop);
        EXPECT_TRUE(d.WaitPlaying(Clip("c.avi"))) << d.File();
        EXPECT_EQ(d.Read<std::size_t>([](Session& s) { return s.PlaylistOf()->count(); }), 3u);
    });
}

// S opens the statistics of what plays: the picture goes through a real
// presenter mode and the decoders are named.
TEST_F(AppDispatch, StatisticsKeyShowsThePlayingPipeline) {
    std::string presenter, decoders, queue;
    auto readStatistics = [&] {
        recorder.AnswerWith([&](dialogs::Dialog& dialog) {
            presenter = dialog.ItemText(kStatPresenter);
            decoders = dialog.ItemText(kStatDecoders);
            queue = dialog.ItemText(kStatVideoQueue);
            dialog.End(1);
        });
    };
    readStatistics();
    Run("\"" + Clip("a.avi") + "\"", [&](Driver& d) {
        ASSERT_TRUE(d.WaitPlaying());
        // The first-start box may have taken the queued answer: queue another.
        d.OnUi([&] {
            if (presenter.empty())
                readStatistics();
        });
        d.Key('S');
        EXPECT_TRUE(
            d.WaitFor([&] { return d.Read<bool>([&](Session&) { return !presenter.empty(); }); }));
    });
    EXPECT_NE(presenter.find_first_not_of(' '), std::string::npos);
    EXPECT_EQ(presenter.find("Disabled"), std::string::npos) << presenter;
    EXPECT_NE(decoders.find("Morvent AVI Splitter > Morvent Video Decoder"), std::string::npos)
        << decoders;
    EXPECT_FALSE(queue.empty());
}

// The picture fills the window's video area with its shape kept: an area
// much wider than the picture's shape shows black bars left and right.
TEST_F(AppDispatch, PictureIsScaledIntoTheWindowWithItsShape) {
    Run("\"" + Clip("a.avi") + "\"", [&](Driver& d) {
        ASSERT_TRUE(d.WaitPlaying());
        d.Key(ui::kKeySpace);
        ASSERT_TRUE(d.WaitFor([&] { return d.State() == kSessionPaused; }));
        d.OnUi([] {
            const ui::Rect r = ui::WindowRect(App().mainWindow);
            ui::MoveWindow(App().mainWindow, ui::Rect{r.left, r.top, r.left + 640, r.top + 240},
                           true);
        });
        std::vector<std::uint32_t> left, middle;
        EXPECT_TRUE(d.WaitFor([&] {
            d.OnUi([&] {
                display::Display* display = ui::WindowDisplay(App().mainWindow);
                if (!display)
                    return;
                ui::SendMessage(App().mainWindow, ui::kCommand, kCmdFrameReady, 0);
                const ui::Rect r = ui::WindowRect(App().mainWindow);
                const ui::Rect a = App().skin->VideoArea(r.width(), r.height());
                const int midY = (a.top + a.bottom) / 2, midX = (a.left + a.right) / 2;
                display->ReadPixels(display::Rect{a.left, midY - 20, 120, 40}, &left);
                display->ReadPixels(display::Rect{midX - 50, midY - 50, 100, 100}, &middle);
            });
            auto black = [](const std::vector<std::uint32_t>& px) {
                return !px.empty() && std::all_of(px.begin(), px.end(), [](std::uint32_t p) {
                    return (p & 0xFFFFFF) == 0;
                });
            };
            return black(left) && !middle.empty() && !black(middle);
        }));
    });
}

// A file that cannot be read is passed over by the timer within about a
// second, but not while a dialog is open.
TEST_F(AppDispatch, UnreadableFileIsSkippedUnlessADialogIsOpen) {
    const std::string missing = (ClipDir() / "missing.avi").string();
    Run("\"" + missing + "\" \"" + Clip("a.avi") + "\"", [&](Driver& d) {
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(d.WaitPlaying(Clip("a.avi")));
        EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);

        // The same again with a dialog open: nothing moves until it closes.
        std::unique_ptr<dialogs::ModalScope> dialog;
        d.OnUi([&] { dialog = std::make_unique<dialogs::ModalScope>(); });
        ui::Message drop;
        drop.window = App().mainWindow;
        drop.kind = ui::kDropFiles;
        drop.wParam = ui::kDropCtrl | ui::kDropShift;
        drop.files = std::make_shared<const std::vector<std::string>>(
            std::vector<std::string>{missing, Clip("b.avi")});
        ui::PostMessage(drop);
        std::this_thread::sleep_for(2500ms);
        EXPECT_EQ(d.File(), "");
        d.OnUi([&] { dialog.reset(); });
        EXPECT_TRUE(d.WaitPlaying(Clip("b.avi"))) << d.File();
    });
}

}  // namespace
}  // namespace morvent
