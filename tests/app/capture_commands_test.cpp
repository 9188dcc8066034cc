// Screenshots and recordings of a real file playing in a real session
// (PlayerCore, the presenter on an offscreen display, the capture
// controller), and the recordings played back through the player.
#include "app/capture_commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <regex>
#include <thread>

#include <signal.h>

#include "app/message_boxes.h"
#include "audio/audio_output.h"
#include "common/require.h"
#include "common/test_env.h"
#include "engine/player_core.h"
#include "input/mvr_file.h"
#include "platform/dialogs/dialog.h"
#include "platform/display/display.h"
#include "platform/gfx/bitmap.h"
#include "platform/ui/sdl_backend.h"
#include "skin/language_table.h"
#include "store/file_record.h"
#include "store/playlist.h"
#include "store/settings.h"
#include "video/video_presenter.h"

namespace morvent {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Times here use 100-ns units, like Position and Duration; the tests divide by 1e7 to get seconds,
// so kSecond / 2 is half a second.
constexpr std::int64_t kSecond = 10'000'000;

// Plays the window and session roles for the tests. It forwards video open and close to the
// presenter and the capture controller, and flags the end of a file.
class Host final : public SessionHost, public PresenterHost {
public:
    // ---- SessionHost ----
    void PostCommand(int id, int) override {
        // The tests wait on ended. Only this one command id sets it; any other posted command is
        // ignored.
        if (id == 32818)
            ended = true;
    }
    // Open has to come first because Setup returns early while the presenter is not open.
    void VideoOpened(const FrameLayout& layout, std::int32_t dw, std::int32_t dh) override {
        presenter->Open(layout, dw, dh);
        // Only the screenshot test sets a display, so the recording tests never set up surfaces.
        // ~0u offers every bit of the format mask.
        if (display)
            presenter->Setup(display, ~0u);
    }
    // The capture controller hears of the close before the presenter releases its video.
    void VideoClosed() override {
        if (capture)
            capture->FileClosed();
        presenter->Close();
    }
    FramePresenter* Presenter() override { return presenter; }
    CaptureHooks* Capture() override { return capture; }
    // ---- PresenterHost ----
    bool WindowExists() const override { return true; }
    // Does nothing, so Draw never runs here. After the first Wake, m_drawRequested stays true and
    // later wakes skip this call; NoteShown and FrameShown are never reached.
    void RequestDraw() override {}

    VideoPresenter* presenter = nullptr;
    CaptureController* capture = nullptr;
    display::Display* display = nullptr;
    std::atomic<bool> ended{false};
};

class CaptureSession : public ::testing::Test {
protected:
    // The clip is made once per suite. 18 s covers the half-second wait plus three 5-second
    // recordings (15.5 s). Without ffmpeg no clip is made, and SetUp's requirement stops each
    // test.
    static void SetUpTestSuite() {
        s_dir = test::MakeTempDir("capture");
        if (!test::HaveTool("ffmpeg"))
            return;
        // 352 x 288 at 25 frames per second with sound; long enough for
        // three 5-second recordings in one run.
        test::Run(
            "ffmpeg -v error -y -f lavfi -i testsrc2=size=352x288:rate=25:duration=18"
            " -f lavfi -i sine=frequency=440:sample_rate=44100:duration=18"
            " -c:v mpeg4 -q:v 3 -g 25 -c:a pcm_s16le '" +
            (s_dir / "clip.avi").string() + "'");
    }
    // Removes the clip and every shot folder made by the runs.
    static void TearDownTestSuite() { fs::remove_all(s_dir); }

    void SetUp() override {
        MORVENT_REQUIRE(test::HaveTool("ffmpeg"), "ffmpeg");
        ASSERT_TRUE(fs::exists(s_dir / "clip.avi"));
        // SDL's dummy audio driver lets AudioOutput open without sound hardware.
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        Settings() = PlayerSettings();
        // The counter gives each test a fresh shot folder, so file counts and paths never mix
        // between tests. ShotPath keeps its trailing separator.
        m_shots = s_dir / ("shots-" + std::to_string(++s_run));
        fs::create_directories(m_shots);
        Settings().ShotPath = TextString(m_shots.string() + "/");
        m_playlist = std::make_unique<Playlist>(FileRecordStore::MemoryOnly());
        m_core = std::make_unique<PlayerCore>(m_playlist.get(), &m_audio, &m_host);
        // Built after the core because it takes the core's shared state. The host must know the
        // presenter before any file opens, since VideoOpened calls through it.
        m_presenter = std::make_unique<VideoPresenter>(&m_core->Shared(), &m_host);
        m_host.presenter = m_presenter.get();
        CaptureEnvironment env;
        env.core = m_core.get();
        env.presenter = m_presenter.get();
        // Appends under m_lock because it may run off the test thread; Messages() copies under the
        // same lock.
        env.showMessage = [this](const char* key, std::uint32_t colour) {
            std::lock_guard g(m_lock);
            m_messages.emplace_back(key, colour);
        };
        env.beep = [this] { ++m_beeps; };
        m_capture = std::make_unique<CaptureController>(std::move(env));
        m_host.capture = m_capture.get();
    }
    // Closing the file first stops playback before the objects it reaches through the host go. The
    // host's capture pointer is cleared before the controller is destroyed.
    void TearDown() override {
        if (m_core)
            m_core->Close(false);
        m_host.capture = nullptr;
        m_capture.reset();
        m_core.reset();
        m_presenter.reset();
        m_audio.CloseAudio();
        m_playlist.reset();
        Settings() = PlayerSettings();
    }

    // ended is reset before opening, so the end of an earlier file cannot satisfy a later wait.
    void Play(const fs::path& file) {
        m_playlist->clear();
        ASSERT_TRUE(m_playlist->add(TextString(file.string())));
        m_playlist->setCurrentIndex(0);
        m_host.ended = false;
        ASSERT_TRUE(m_core->Open());
        m_core->Play();
    }
    template <typename F>
    static bool WaitFor(F condition, std::chrono::milliseconds limit = 15000ms) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (condition())
                return true;
            std::this_thread::sleep_for(5ms);
        }
        return condition();
    }
    std::vector<std::pair<std::string, std::uint32_t>> Messages() {
        std::lock_guard g(m_lock);
        return m_messages;
    }

    static fs::path s_dir;
    static int s_run;
    test::TempHome m_home;
    fs::path m_shots;
    Host m_host;
    AudioOutput m_audio;
    std::unique_ptr<Playlist> m_playlist;
    std::unique_ptr<PlayerCore> m_core;
    std::unique_ptr<VideoPresenter> m_presenter;
    std::unique_ptr<CaptureController> m_capture;
    std::mutex m_lock;
    std::vector<std::pair<std::string, std::uint32_t>> m_messages;
    std::atomic<int> m_beeps{0};
};
fs::path CaptureSession::s_dir;
int CaptureSession::s_run = 0;

// Expected sizes are a 54-byte BMP header plus 3 bytes per pixel. 352 × 288 × 3 + 54 = 304,182 and
// 704 × 576 × 3 + 54 = 1,216,566; both row widths are multiples of 4, so there is no padding.
TEST_F(CaptureSession, ScreenshotsAtOwnAndShownSize) {
    // The window shows the 352 x 288 picture at twice its size.
    auto display = display::Display::CreateOffscreen(704, 576);
    ASSERT_TRUE(display) << display.error().what();
    m_host.display = display->get();
    Play(s_dir / "clip.avi");
    ASSERT_TRUE(WaitFor([&] { return m_core->Position() > kSecond / 2; }));
    // A nonzero mode shows that Setup built surfaces on the offscreen display.
    ASSERT_NE(m_presenter->Mode(), 0);

    struct Case {
        bool resize;
        std::uintmax_t bytes;
    };
    // ResizeCapture false keeps the picture's own size; true takes the shown size, twice as large
    // here.
    for (const Case& c : {Case{false, 304'182}, Case{true, 1'216'566}}) {
        Settings().ResizeCapture = c.resize;
        const std::string before = m_capture->LastShotPath();
        ASSERT_TRUE(m_capture->RequestScreenshot(true));
        // The shot is written after the request returns, so the test waits for the last path to
        // change.
        ASSERT_TRUE(WaitFor([&] { return m_capture->LastShotPath() != before; }));
        const fs::path shot = m_capture->LastShotPath();
        EXPECT_EQ(shot.parent_path(), m_shots);
        EXPECT_TRUE(
            std::regex_match(shot.filename().string(), std::regex(R"(clip\.00\.\d\d\.\d\d\.bmp)")))
            << shot;
        EXPECT_EQ(fs::file_size(shot), c.bytes);
        // A colour picture, not a black one: the test pattern's bars.
        const std::string bmp = test::ReadFile(shot);
        int bright = 0;
        // Samples every 97th byte after the header. For the small shot that is 3,136 samples, and
        // more than 304,182 / 97 / 10 = 313 of them must exceed 100.
        for (std::size_t i = 54; i < bmp.size(); i += 97)
            bright += static_cast<unsigned char>(bmp[i]) > 100;
        EXPECT_GT(bright, static_cast<int>(bmp.size() / 97 / 10));
    }

    // The clipboard gets the same picture.
    std::optional<CapturedPicture> clipped;
    // Replaced below with one whose clipboard we see. The playback thread
    // holds the controller while it runs, so the file closes first.
    m_core->Close(false);
    // Cleared before the controller is destroyed, so the host never hands out the old one.
    m_host.capture = nullptr;
    m_capture = nullptr;
    CaptureEnvironment env;
    env.core = m_core.get();
    env.presenter = m_presenter.get();
    env.beep = [this] { ++m_beeps; };
    std::mutex lock;
    // Called from another thread, so the picture is stored under the lock the wait below also
    // takes.
    env.toClipboard = [&](const CapturedPicture& p) {
        std::lock_guard g(lock);
        clipped = p;
        return true;
    };
    m_capture = std::make_unique<CaptureController>(std::move(env));
    m_host.capture = m_capture.get();
    Play(s_dir / "clip.avi");
    ASSERT_TRUE(WaitFor([&] { return m_core->Position() > kSecond / 2; }));
    Settings().ResizeCapture = false;
    ASSERT_TRUE(m_capture->RequestScreenshot(false));
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard g(lock);
        return clipped.has_value();
    }));
    // ResizeCapture is false, so the clipboard gets the picture's own 352 × 288.
    EXPECT_EQ(clipped->width, 352u);
    EXPECT_EQ(clipped->height, 288u);

    // No shot folder: a beep and nothing written.
    const auto files = std::distance(fs::directory_iterator(m_shots), fs::directory_iterator());
    // With an empty folder, screenshot and recording each refuse with one beep. The count covers
    // the whole test, so the earlier shots and the clipboard copy must not have beeped.
    Settings().ShotPath = TextString("");
    EXPECT_FALSE(m_capture->RequestScreenshot(true));
    EXPECT_FALSE(m_capture->StartRecord());
    EXPECT_EQ(m_beeps, 2);
    // Gives any late asynchronous write time to show up before the folder is counted again.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(std::distance(fs::directory_iterator(m_shots), fs::directory_iterator()), files);
    m_core->Close(false);
    // The local display goes when the test returns, before TearDown, so the host must not keep
    // pointing at it.
    m_host.display = nullptr;
}

// No display is set: recording works from frames without any window surfaces.
TEST_F(CaptureSession, RecordsThreeSizesThatPlayBack) {
    Play(s_dir / "clip.avi");
    ASSERT_TRUE(WaitFor([&] { return m_core->Position() > kSecond / 2; }));
    std::vector<fs::path> recordings;
    // Each pass uses the same index for resolution and bitrate, and waits for 5 s of playback
    // time, not wall time.
    for (int size = 0; size < kRecordingChoices; ++size) {
        Settings().CaptureResolution = size;
        Settings().CaptureBitrate = size;
        ASSERT_TRUE(m_capture->StartRecord());
        recordings.push_back(m_capture->RecordingPath());
        const std::int64_t start = m_core->Position();
        ASSERT_TRUE(WaitFor([&] { return m_core->Position() >= start + 5 * kSecond; }));
        m_capture->StopRecord();
        EXPECT_EQ(m_capture->FramesDropped(), 0);
        EXPECT_FALSE(m_capture->CaptureRunning());
    }
    m_core->Close(false);
    const auto messages = Messages();
    // One start and one stop message per recording: three recordings give six. The stop message
    // carries the colour 0x8080FF.
    ASSERT_EQ(messages.size(), 6u);
    EXPECT_EQ(messages[0].first, "View_Capture_Start");
    EXPECT_EQ(messages[1], (std::pair<std::string, std::uint32_t>{"View_Capture_Stop", 0x8080FF}));

    for (int size = 0; size < kRecordingChoices; ++size) {
        SCOPED_TRACE(recordings[size]);
        EXPECT_TRUE(std::regex_match(recordings[size].filename().string(),
                                     std::regex(R"(clip\.00\.\d\d\.\d\d\.mvr)")));
        std::string error;
        MvrFile file(recordings[size].string(), &error);
        ASSERT_EQ(file.OpenError(), ReaderOpenError::kNone) << error;
        // A recording stopped normally has its index; the killed recording below has none.
        EXPECT_TRUE(file.IndexUsed());
        EXPECT_EQ(file.Video().width, kRecordingSizes[size].width);
        EXPECT_EQ(file.Video().height, kRecordingSizes[size].height);
        // 5 s at 25 frames per second; the playback thread may drop a few.
        EXPECT_NEAR(static_cast<double>(file.VideoPackets()), 125.0, 15.0);
        std::int64_t videoDuration = 0, audioDuration = 0;
        ASSERT_TRUE(file.GetVideoStreamInfo(0, nullptr, &videoDuration, nullptr, nullptr, nullptr,
                                            nullptr, nullptr));
        EXPECT_NEAR(videoDuration / 1e7, 5.0, 0.4);
        ASSERT_TRUE(file.HasAudio());
        EXPECT_EQ(file.Audio().sampleRate, 44100u);
        ASSERT_TRUE(file.GetAudioStreamInfo(0, nullptr, &audioDuration, nullptr, nullptr, nullptr,
                                            nullptr));
        EXPECT_NEAR(audioDuration / 1e7, videoDuration / 1e7, 0.5);
    }

    // The smallest recording through the player: every recorded frame is
    // shown, for as long as it was recorded.
    std::string error;
    // Index 2 is the 80 × 64 size, as the layout checks below and the dialog test's choices
    // confirm.
    MvrFile recorded(recordings[2].string(), &error);
    std::int64_t recordedDuration = 0;
    recorded.GetVideoStreamInfo(0, nullptr, &recordedDuration, nullptr, nullptr, nullptr, nullptr,
                                nullptr);
    Play(recordings[2]);
    EXPECT_NEAR(m_core->Duration() / 1e7, recordedDuration / 1e7, 0.1);
    EXPECT_EQ(m_core->Layout().width, 80u);
    EXPECT_EQ(m_core->Layout().height, 64u);
    ASSERT_TRUE(WaitFor([&] { return m_host.ended.load(); }, 20000ms));
    // At least nine tenths of the recorded packets must reach the presenter; for 125 packets that
    // is 112.
    EXPECT_GE(m_presenter->FramesShown(),
              static_cast<std::int64_t>(recorded.VideoPackets()) * 9 / 10);
    // And it seeks.
    m_core->Seek(2 * kSecond);
    EXPECT_NEAR(m_core->Position() / 1e7, 2.0, 1.1);
}

// Run by the next test in a process of its own, which it kills: records
// until then, after writing where to.
TEST_F(CaptureSession, DISABLED_RecordUntilKilled) {
    const char* note = std::getenv("MORVENT_RECORDING_NOTE");
    ASSERT_NE(note, nullptr);
    Play(s_dir / "clip.avi");
    ASSERT_TRUE(WaitFor([&] { return m_core->Position() > kSecond / 2; }));
    ASSERT_TRUE(m_capture->StartRecord());
    test::WriteFile(note, m_capture->RecordingPath());
    std::this_thread::sleep_for(60s);
}

TEST_F(CaptureSession, ARecordingKilledMidWayStillPlays) {
    const fs::path note = m_shots / "note.txt";
    // Reruns this same test binary, read through Linux's /proc link. The shell backgrounds it,
    // writes its pid via $!, and sends its output to child.txt for the failure message.
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const std::string command =
        "MORVENT_RECORDING_NOTE='" + note.string() + "' '" + self +
        "' --gtest_also_run_disabled_tests --gtest_filter=CaptureSession.DISABLED_RecordUntilKilled"
        " >'" +
        (m_shots / "child.txt").string() + "' 2>&1 & echo $! >'" + (m_shots / "pid").string() + "'";
    ASSERT_EQ(test::Run(command), 0);
    // The note is written only after StartRecord succeeds. Waiting for it to be nonempty covers
    // the child's fixture setup and its half-second wait.
    ASSERT_TRUE(WaitFor([&] { return fs::exists(note) && fs::file_size(note) > 0; }, 30000ms))
        << test::ReadFile(m_shots / "child.txt");
    const fs::path recording = test::ReadFile(note);
    // About three seconds of recording, then SIGKILL: no index, no trailer.
    std::this_thread::sleep_for(3s);
    const int pid = std::stoi(test::ReadFile(m_shots / "pid"));
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    // kill with signal 0 only checks the process; the wait ends once that check fails.
    ASSERT_TRUE(WaitFor([&] { return kill(pid, 0) != 0; }, 5000ms));

    std::string error;
    MvrFile file(recording.string(), &error);
    ASSERT_EQ(file.OpenError(), ReaderOpenError::kNone) << error;
    EXPECT_FALSE(file.IndexUsed());
    // About 3 s at 25 frames per second gives roughly 75 packets, so more than 40 must survive the
    // kill.
    EXPECT_GT(file.VideoPackets(), 40u);
    std::int64_t duration = 0;
    file.GetVideoStreamInfo(0, nullptr, &duration, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_NEAR(duration / 1e7, 3.0, 1.0);

    Play(recording);
    ASSERT_TRUE(WaitFor([&] { return m_host.ended.load(); }, 20000ms));
    EXPECT_GE(m_presenter->FramesShown(), static_cast<std::int64_t>(file.VideoPackets()) * 9 / 10);
    // The child's own folder (its clip and shots) is left to us.
    fs::remove_all(recording.parent_path().parent_path());
}

// The shot folder chooser and the "MVR Configuration" dialog, answered by the
// dialog recorder on the offscreen driver.
class CaptureDialogs : public ::testing::Test {
protected:
    void SetUp() override {
        // The offscreen video driver and software renderer let dialogs be created and rendered
        // without a screen.
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        setenv("SDL_RENDER_DRIVER", "software", 1);
        Settings() = PlayerSettings();
        auto backend = ui::MakeSdlBackend();
        ASSERT_TRUE(backend.ok()) << backend.error().what();
        ASSERT_TRUE(ui::Initialize(std::move(*backend)).ok());
        // The recorder answers each dialog in place of a user.
        dialogs::InstallRecorder(&recorder);
        LoadLanguages(0);
    }
    void TearDown() override {
        dialogs::InstallRecorder(nullptr);
        ui::Shutdown();
        Settings() = PlayerSettings();
    }
    test::TempHome home;
    dialogs::DialogRecorder recorder;
};

TEST_F(CaptureDialogs, FolderChooserStoresTheFolderWithItsSeparator) {
    // An empty environment is enough: only settings and dialogs are used.
    CaptureController capture{CaptureEnvironment{}};
    Settings().ShotPath = TextString("/old/shots");
    recorder.AnswerFiles({"/new/shots"});
    capture.SelectFolder();
    ASSERT_EQ(recorder.records().size(), 1u);
    EXPECT_TRUE(recorder.records()[0].folder);
    // The chooser starts at the stored folder with a separator added.
    EXPECT_EQ(recorder.records()[0].start, "/old/shots/");
    EXPECT_EQ(Settings().ShotPath.str(), "/new/shots/");
    // Cancelled: the folder stays.
    capture.SelectFolder();
    EXPECT_EQ(Settings().ShotPath.str(), "/new/shots/");
}

TEST_F(CaptureDialogs, ConfigurationDialogShowsAndStoresTheChoices) {
    CaptureController capture{CaptureEnvironment{}};
    // An out-of-range index has to show as the first choice, not fail.
    Settings().CaptureResolution = 7;  // out of range: shown as the first
    Settings().CaptureBitrate = 1;
    const fs::path picture = home.path() / "mvr-configuration.bmp";
    recorder.AnswerWith([&](dialogs::Dialog& d) {
        EXPECT_EQ(d.caption(), "MVR Configuration");
        EXPECT_EQ(d.ItemCount(1601), kRecordingChoices);
        EXPECT_EQ(d.ItemString(1601, 0), "176 \xC3\x97 144");
        EXPECT_EQ(d.Selection(1601), 0);
        EXPECT_EQ(d.ItemString(1602, 2), "512");
        EXPECT_EQ(d.Selection(1602), 1);
        // Saves the rendered dialog in the test home; its existence is checked after Configure
        // returns.
        gfx::WriteBmpFile(picture.string(), d.Render());
        // The user picks 80 x 64 at 512 kbit/s and presses OK.
        d.SetSelection(1601, 2);
        d.SetSelection(1602, 2);
        // OK is delivered as a command message to the dialog's window, as a button press would be.
        ui::Message ok;
        ok.window = d.window();
        ok.kind = ui::kCommand;
        ok.wParam = dialogs::kIdOk;
        d.HandleMessage(ok);
    });
    capture.Configure();
    EXPECT_EQ(Settings().CaptureResolution, 2);
    EXPECT_EQ(Settings().CaptureBitrate, 2);
    EXPECT_TRUE(fs::exists(picture));
    // Cancel changes nothing.
    recorder.Answer(dialogs::kIdCancel);
    capture.Configure();
    EXPECT_EQ(Settings().CaptureResolution, 2);
}

}  // namespace
}  // namespace morvent
