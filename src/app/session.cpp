#include "app/session.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "app/message_boxes.h"
#include "app/player.h"
#include "app/statistics_dialog.h"
#include "pipeline/information_gatherer.h"
#include "platform/display/display.h"
#include "platform/ui/window_system.h"
#include "skin/language_table.h"
#include "store/file_record.h"
#include "store/playlist.h"
#include "store/settings.h"
#include "video/colour_balance.h"

namespace morvent {

namespace {

std::int64_t NowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Sync is judged once playback has settled: the first second may carry the
// start-up of the sound device.
constexpr double kSettleMs = 1000.0;

// The face of the window while nothing plays.
constexpr std::uint32_t kIdleColour = 0x202830;

// The buffering bar: 16 pixels at the bottom of the window, the filled part
// in 0x40C0FF on rows 3-12 and the rest in 0x0080C0 on rows 4-11, 4 pixels
// in from each side.
constexpr int kBarHeight = 16;
constexpr int kBarInset = 4;
constexpr std::uint32_t kBarFilled = 0x40C0FF;
constexpr std::uint32_t kBarEmpty = 0x0080C0;

void DrawBar(display::Display& d, int clientWidth, int clientHeight, int percent) {
    const int top = clientHeight - kBarHeight;
    d.FillRect(display::Rect{0, top, clientWidth, kBarHeight}, 0x000000);
    const int span = std::max(0, clientWidth - 2 * kBarInset);
    const int filled = span * std::clamp(percent, 0, 100) / 100;
    d.FillRect(display::Rect{kBarInset, top + 3, filled, 10}, kBarFilled);
    d.FillRect(display::Rect{kBarInset + filled, top + 4, span - filled, 8}, kBarEmpty);
}

}  // namespace

// ---- StatsLog ----

bool StatsLog::Open(const std::string& path) {
    std::lock_guard lock(m_lock);
    m_file = std::fopen(path.c_str(), "w");
    return m_file != nullptr;
}

bool StatsLog::IsOpen() const {
    std::lock_guard lock(m_lock);
    return m_file != nullptr;
}

void StatsLog::Frame(double frameMs, double audioMs) {
    std::lock_guard lock(m_lock);
    if (!m_file)
        return;
    const std::int64_t now = NowUs();
    if (!m_started) {
        m_started = true;
        m_firstUs = now;
    }
    // A frame after an end (the next playlist entry) reopens the run.
    m_ended = false;
    const double sinceFirst = static_cast<double>(now - m_firstUs) / 1000.0;
    const double av = audioMs - frameMs;
    ++m_frames;
    m_avSum += std::fabs(av);
    ++m_avCount;
    if (sinceFirst >= kSettleMs)
        m_avMax = std::max(m_avMax, std::fabs(av));
    std::fprintf(m_file, "frame %.1f %.1f %.1f %.1f\n", sinceFirst, frameMs, audioMs, av);
}

void StatsLog::AddDropped(std::uint32_t dropped) {
    std::lock_guard lock(m_lock);
    m_dropped += dropped;
}

void StatsLog::MarkEnd() {
    std::lock_guard lock(m_lock);
    if (m_started && !m_ended) {
        m_ended = true;
        m_endUs = NowUs();
    }
}

void StatsLog::Finish() {
    std::lock_guard lock(m_lock);
    if (!m_file)
        return;
    const std::int64_t end = m_ended ? m_endUs : NowUs();
    const double wall = m_started ? static_cast<double>(end - m_firstUs) / 1e6 : 0.0;
    const double mean = m_avCount ? m_avSum / static_cast<double>(m_avCount) : 0.0;
    std::fprintf(m_file,
                 "summary frames=%llu dropped=%llu av_mean_ms=%.2f av_max_ms=%.2f wall_s=%.3f\n",
                 static_cast<unsigned long long>(m_frames),
                 static_cast<unsigned long long>(m_dropped), mean, m_avMax, wall);
    std::fclose(m_file);
    m_file = nullptr;
}

// ---- Session ----

Session::Session(Playlist* playlist, SessionOptions options)
    : m_playlist(playlist), m_options(std::move(options)) {
    m_core = std::make_unique<PlayerCore>(playlist, &m_audio, this);
    m_dispatch = std::make_unique<CommandDispatch>(*this);
    // One wake-up at a time: the window draws whatever is newest when it runs.
    m_video.SetFrameReadyCallback([this] {
        if (!m_framePosted.exchange(true))
            PostCommand(kCmdFrameReady, 0);
    });
    if (!m_options.statsPath.empty() && !m_stats.Open(m_options.statsPath))
        std::fprintf(stderr, "morvent: cannot write the statistics to %s\n",
                     m_options.statsPath.c_str());
    // The playlist's information thread opens files through the back end.
    if (m_playlist)
        m_playlist->store().setGatherer(std::make_shared<MediaInformationGatherer>());
}

std::unique_ptr<AppSession> Session::Make(Playlist* playlist, const std::string& statsPath,
                                          bool quitAtEnd) {
    auto session = std::make_unique<Session>(playlist, SessionOptions{statsPath, quitAtEnd});
    session->InstallHooks();
    return session;
}

Session::~Session() {
    SetStatisticsProvider({});
    // The hooks this session put in place must not outlive it.
    for (void* hook : m_installed) {
        AppHooks& h = App().hooks;
        if (hook == &h.command)
            h.command = nullptr;
        if (hook == &h.timer)
            h.timer = nullptr;
        if (hook == &h.paint)
            h.paint = nullptr;
        if (hook == &h.windowMessage)
            h.windowMessage = nullptr;
        if (hook == &h.closeSession)
            h.closeSession = nullptr;
        if (hook == &h.multichannelProbe)
            h.multichannelProbe = nullptr;
    }
    CloseSession();
    m_core.reset();
}

void Session::InstallHooks() {
    // A hook already in place (a test's, or a later part's) is kept.
    AppHooks& hooks = App().hooks;
    auto fill = [this](auto& hook, auto value) {
        if (!hook) {
            hook = std::move(value);
            m_installed.push_back(&hook);
        }
    };
    fill(hooks.command, std::function<bool(const ui::Message&)>(
                            [this](const ui::Message& m) { return HandleCommand(m); }));
    fill(hooks.timer, std::function<void()>([this] { Timer(); }));
    fill(hooks.paint, std::function<void(ui::WindowId)>([this](ui::WindowId w) { Paint(w); }));
    fill(hooks.windowMessage, std::function<bool(const ui::Message&)>(
                                  [this](const ui::Message& m) { return WindowMessage(m); }));
    fill(hooks.closeSession, std::function<void()>([this] { CloseSession(); }));
    fill(hooks.multichannelProbe,
         std::function<bool()>([this] { return MultichannelProbe(m_audio); }));
    SetStatisticsProvider([this] {
        StatisticsSnapshot s;
        PlayerCore& core = *m_core;
        s.open = core.IsOpen();
        if (!s.open)
            return s;
        s.file = core.CurrentFile();
        const FrameLayout l = core.Layout();
        s.pictureWidth = static_cast<int>(l.width);
        s.pictureHeight = static_cast<int>(l.height);
        s.displayWidth = core.DisplayWidth();
        s.displayHeight = core.DisplayHeight();
        s.framesDropped = core.DroppedFrames();
        s.framesShown = m_framesShown;
        s.container = core.ContainerText();
        // The back end lists a chain from its end; shown from the source on.
        auto join = [](const std::vector<std::string>& names) {
            std::string out;
            for (auto it = names.rbegin(); it != names.rend(); ++it)
                out += (out.empty() ? "" : " > ") + *it;
            return out;
        };
        s.videoDecoder = join(core.DecoderChain(true));
        s.audioDecoder = join(core.DecoderChain(false));
        s.videoQueueSlots = static_cast<int>(core.VideoQueueCapacity());
        s.audioQueueSlots = static_cast<int>(core.AudioQueueCapacity());
        s.videoQueueFilled = static_cast<int>(core.VideoQueueCount());
        s.audioQueueFilled = static_cast<int>(core.AudioQueueCount());
        double audibleMs = 0;
        const std::int64_t shown = core.Shared().lastShownTime;
        if (core.HasAudio() && shown >= 0 && core.AudibleTimeMs(&audibleMs))
            s.avOffset = static_cast<std::int64_t>(audibleMs * 10'000.0) - shown;
        int mode = 0;
        bool doubleBuffered = false;
        m_video.GetVideoMode(&mode, &doubleBuffered);
        s.presenterMode = VideoModeName(mode);
        const PlayerSettings& o = Settings();
        PipelineState state;
        state.playerState = core.State();
        state.safeInput = o.SafeInput;
        state.outsideScreen = o.OutsideScreen;
        state.videoFilters = o.AnyVideoFilter();
        state.audioFilters = o.AnyAudioFilter();
        state.colorBalance = o.CBrightness != 50 || o.CContrast != 50 || o.CSaturation != 50;
        s.pipelineStatus =
            m_video.PipelineStatus(state, [](const char* key) { return Text(key).str(); });
        return s;
    });
}

void Session::CloseSession() {
    if (m_closed)
        return;
    m_closed = true;
    m_stats.MarkEnd();
    CloseCore(false);
    m_stats.Finish();
}

void Session::CloseCore(bool keepLayout) {
    // The drops of the file that ends count in the run's statistics.
    if (m_core->IsOpen())
        m_stats.AddDropped(m_core->DroppedFrames());
    m_core->Close(keepLayout);
}

bool Session::HasCurrentEntry() const {
    return m_playlist && m_playlist->currentIndex() >= 0 &&
           static_cast<std::size_t>(m_playlist->currentIndex()) < m_playlist->count();
}

FileSettings Session::CurrentFileSettings() {
    FileRecordStore& store = m_playlist->store();
    FileRecord* r = store.acquire(m_playlist->fullPath(m_playlist->currentIndex()));
    FileSettings settings = store.getSettings(r);
    store.release(r);
    return settings;
}

void Session::ChangeCurrentFileSettings(const std::function<void(FileSettings&)>& change) {
    FileRecordStore& store = m_playlist->store();
    FileRecord* r = store.acquire(m_playlist->fullPath(m_playlist->currentIndex()));
    FileSettings settings = store.getSettings(r);
    change(settings);
    store.setSettings(r, settings);
    store.release(r);
}

bool Session::HandleCommand(const ui::Message& m) {
    if (ui::CommandId(m) == kCmdFrameReady) {
        m_framePosted = false;
        DrawWindow();
        return true;
    }
    return m_dispatch->Command(m);
}

bool Session::JumpBy(std::int64_t delta) {
    PlayerCore& core = *m_core;
    if (!core.IsOpen() || !core.CanSeek())
        return false;
    core.Seek(core.Position() + delta);
    core.Shared().presentPending += 1;
    return true;
}

void Session::Rewind() {
    ShowOsdMessage("Rewind", 0x80FF80);
    m_core->Seek(0);
}

void Session::PlayPause() {
    PlayerCore& core = *m_core;
    // While the playlist's worker reads, the entries may still move: the
    // command waits for it (the timer and the worker's answer run it then)
    // instead of being lost.
    if (m_playlist && m_playlist->isBusy()) {
        m_playWhenIdle = true;
        return;
    }
    m_playWhenIdle = false;
    if (!core.IsOpen() && core.State() != kSessionOpening) {
        if (!m_playlist || m_playlist->isEmpty())
            return;
        if (m_playlist->currentIndex() < 0)
            m_playlist->setCurrentIndex(0);
        core.SetRememberedStart(Settings().RememberPos ? CurrentFileSettings().startFrom : 0);
        core.ClearResumePosition();
        if (!core.OpenWithFileSettings())
            return;
    }
    switch (core.State()) {
        case kSessionPaused:
            core.Play();
            SkinState(137);
            break;
        case kSessionPlaying:
            core.Pause();
            SkinState(122);
            break;
        default:
            return;
    }
    if (!m_fullScreen)
        Layout();
    Repaint();
}

void Session::Stop() {
    PlayerCore& core = *m_core;
    m_playWhenIdle = false;
    core.TakeOpenFailed();
    CloseCore(false);
    SetCursorVisible(true);
    SkinState(112);
    RestoreIdleWindow();
    Layout();
    RefreshMenus();
}

void Session::RestoreIdleWindow() {
    // Nothing plays any more: the window takes back its saved size where it
    // stands now (the user may have moved it meanwhile).
    ui::WindowId main = App().mainWindow;
    if (!main || !App().mainWindowExists || m_fullScreen)
        return;
    const PlayerSettings& s = Settings();
    const int w = s.Right - s.Left, h = s.Bottom - s.Top;
    if (w <= 0 || h <= 0)
        return;
    const ui::Rect r = ui::WindowRect(main);
    if (r.width() == w && r.height() == h)
        return;
    ui::MoveWindow(main, ui::Rect{r.left, r.top, r.left + w, r.top + h}, true);
}

void Session::CloseFile() {
    CloseCore(false);
    SkinState(112);
    RestoreIdleWindow();
    Repaint();
}

void Session::StartEntry(std::int64_t index) {
    m_playlist->setCurrentIndex(index);
    Settings().FilePath = m_playlist->fullPath(index);
    PlayPause();
}

void Session::FinishPlaylist() {
    if (!m_options.quitAtEnd)
        return;
    CloseSession();
    ui::PostCommand(App().mainWindow, kCmdExit);
}

void Session::NextFile() {
    if (!m_playlist)
        return;
    const std::int64_t next = m_playlist->currentIndex() + 1;
    const bool pastEnd = next < 0 || static_cast<std::size_t>(next) >= m_playlist->count();
    if (!Settings().Repeat && pastEnd)
        Stop();
    m_stats.MarkEnd();
    CloseCore(true);
    if (!pastEnd) {
        StartEntry(next);
        return;
    }
    if (Settings().Repeat && !m_playlist->isEmpty()) {
        StartEntry(0);
        return;
    }
    LeaveFullScreen();
    SetCursorVisible(true);
    Repaint();
    FinishPlaylist();
}

void Session::PreviousFile() {
    const bool wasFullScreen = m_fullScreen;
    Stop();
    if (m_playlist && m_playlist->currentIndex() > 0)
        m_playlist->setCurrentIndex(m_playlist->currentIndex() - 1);
    PostCommand(kCmdPlayPause, 0);
    if (wasFullScreen)
        PostCommand(kCmdFullscreen, 0);
}

void Session::ToggleFullScreen() {
    ui::WindowId main = App().mainWindow;
    // Full screen only makes sense while something plays.
    const bool on = !m_fullScreen && m_core->IsOpen();
    if (on == m_fullScreen.load()) {
        m_fullScreen = false;
        return;
    }
    if (on) {
        m_windowedRect = ui::WindowRect(main);
        m_fullScreen = true;
        ui::SetFullScreen(main, true);
        m_core->Shared().cursorCountdown = 0;
        m_dispatch->IgnoreMovesAfterFullScreen();
    } else {
        LeaveFullScreen();
    }
    RefreshMenus();
    Layout();
}

void Session::LeaveFullScreen() {
    if (!m_fullScreen)
        return;
    m_fullScreen = false;
    ui::WindowId main = App().mainWindow;
    if (main) {
        ui::SetFullScreen(main, false);
        if (m_windowedRect.width() > 0)
            ui::MoveWindow(main, m_windowedRect, true);
    }
    SetCursorVisible(true);
    Layout();
}

void Session::Layout() {
    // The window follows the picture's rectangle; the skin's layout takes
    // this over once skins draw the window.
    if (m_videoOpen) {
        const display::Rect dest = PictureRect();
        m_video.MoveVideo(nullptr, &dest);
    }
    Repaint();
}

void Session::SetCursorVisible(bool visible) {
    // The playback thread records the state it asks for before its command
    // arrives, so the window keeps its own record of what ShowCursor did.
    m_core->Shared().cursorVisible = visible;
    if (m_cursorShown != visible) {
        m_cursorShown = visible;
        ui::ShowCursor(visible);
    }
}

void Session::ChooseAudioStream(int index) {
    PlayerCore& core = *m_core;
    if (!HasCurrentEntry() || index < 0)
        return;
    // The choice is the file's own, kept in its record.
    if (core.IsOpen() && CurrentFileSettings().audioStream == index)
        return;  // the stream in use: nothing to reopen
    if (core.IsOpen() && !core.PrepareReopen())
        return;
    // Written after the stop, which writes the record back itself.
    ChangeCurrentFileSettings([index](FileSettings& fs) { fs.audioStream = index; });
    core.Reopen();
    RefreshMenus();
}

void Session::ShowOsdMessage(const char* languageKey, std::uint32_t colour) {
    if (OverlayHooks* overlays = Overlays())
        overlays->ShowMessage(languageKey, colour);
}

void Session::SkinState(std::uint32_t state) {
    if (App().hooks.skinState)
        App().hooks.skinState(state);
}

void Session::Timer() {
    // An unattended run with nothing to play is over at once.
    if (m_options.quitAtEnd && !m_closed && (!m_playlist || m_playlist->isEmpty()) &&
        !m_core->IsOpen()) {
        FinishPlaylist();
        return;
    }
    RunDeferredPlay();
    m_dispatch->Timer();
}

void Session::RunDeferredPlay() {
    if (m_playWhenIdle && !(m_playlist && m_playlist->isBusy()))
        PlayPause();
}

// ---- OptionCommandHost ----

void Session::RedrawPicture() {
    PlaybackShared& shared = m_core->Shared();
    // A paused picture is adjusted again from its clean copy.
    shared.osdRedraw = true;
    shared.presentPending += 1;
}

bool Session::FileOpen() const {
    return m_core->IsOpen();
}

bool Session::PrepareReopen() {
    return m_core->PrepareReopen();
}

void Session::Reopen() {
    m_core->Reopen();
}

void Session::VolumeChanged() {
    m_core->Shared().volumeChanged = true;
}

display::Rect Session::PictureRect() const {
    const ui::Rect r = ui::WindowRect(App().mainWindow);
    const int cw = r.width(), ch = r.height();
    if (cw <= 0 || ch <= 0 || m_displayWidth <= 0 || m_displayHeight <= 0)
        return display::Rect{0, 0, std::max(cw, 0), std::max(ch, 0)};
    // The largest rectangle of the display's shape that fits, centred.
    int w = cw;
    int h = static_cast<int>(static_cast<std::int64_t>(cw) * m_displayHeight / m_displayWidth);
    if (h > ch) {
        h = ch;
        w = static_cast<int>(static_cast<std::int64_t>(ch) * m_displayWidth / m_displayHeight);
    }
    w = std::max(w, 1);
    h = std::max(h, 1);
    return display::Rect{(cw - w) / 2, (ch - h) / 2, w, h};
}

void Session::SetupPresenter() {
    ui::WindowId main = App().mainWindow;
    display::Display* d = main ? ui::WindowDisplay(main) : nullptr;
    if (!d || !m_videoOpen)
        return;
    const display::Rect dest = PictureRect();
    m_video.SetupVideo(d, nullptr, &dest, m_layout.width, m_layout.height,
                       AllowedFormatMask(Settings()));
    // The surface is new and empty: the paused picture must be drawn again.
    m_core->Shared().presentPending += 1;
}

void Session::DrawWindow() {
    ui::WindowId main = App().mainWindow;
    if (!main || !App().mainWindowExists)
        return;
    display::Display* d = ui::WindowDisplay(main);
    if (!d || !m_videoOpen) {
        ui::FillWindow(main, kIdleColour);
        return;
    }
    d->Clear();
    m_video.Present(false);
    if (m_barShown) {
        int w = 0, h = 0;
        d->OutputSize(&w, &h);
        DrawBar(*d, w, h, m_barPercent);
    }
    d->Present();
}

void Session::Paint(ui::WindowId window) {
    if (window == App().mainWindow && m_videoOpen && m_core->IsOpen()) {
        DrawWindow();
        return;
    }
    ui::FillWindow(window, kIdleColour);
}

bool Session::WindowMessage(const ui::Message& m) {
    switch (m.kind) {
        case ui::kMouseMove:
        case ui::kLButtonDown:
        case ui::kLButtonDblClk:
            return m_dispatch->Mouse(m);
        case ui::kMove:
            // The saved rectangle follows the window's place; its size stays
            // the idle window's.
            if (!m_fullScreen) {
                PlayerSettings& s = Settings();
                const ui::Rect r = ui::WindowRect(App().mainWindow);
                const int w = s.Right - s.Left, h = s.Bottom - s.Top;
                s.Left = r.left;
                s.Top = r.top;
                s.Right = r.left + w;
                s.Bottom = r.top + h;
            }
            return false;
        case ui::kSize:
            Layout();
            return false;
        default:
            return false;
    }
}

// ---- SessionHost ----

void Session::PostCommand(int id, int argument) {
    ui::WindowId main = App().mainWindow.load();
    if (main)
        ui::PostMessage(main, ui::kCommand, static_cast<std::uint32_t>(id), argument);
}

void Session::SendCommand(int id, int argument) {
    ui::WindowId main = App().mainWindow.load();
    if (main)
        ui::SendMessage(main, ui::kCommand, static_cast<std::uint32_t>(id), argument);
}

void Session::SetCaption(const std::string& caption) {
    if (App().mainWindow)
        ui::SetWindowText(App().mainWindow, caption);
}

std::string Session::ProgramTitle() const {
    return App().title.str();
}

void Session::ShowOpeningTroubles(const std::string& message) {
    // Without a window to hold the box (a run without windows) the reason
    // still reaches the user.
    std::fprintf(stderr, "morvent: %s\n", message.c_str());
    if (m_options.quitAtEnd) {
        // An unattended run has nobody to answer the box: it moves on.
        PostCommand(kCmdNextEntry, 0);
        return;
    }
    if (App().mainWindowExists)
        morvent::ShowOpeningTroubles(App().mainWindow, message);
}

void Session::ShowSoundTroubles() {
    std::fprintf(stderr, "morvent: the sound output would not open; playing without sound\n");
    if (App().mainWindowExists && !m_options.quitAtEnd)
        ShowAppMessage(AppMessage::kCantInitSound, App().mainWindow);
}

void Session::ShowCantChangeOptionIndex() {
    if (App().mainWindowExists)
        ShowAppMessage(AppMessage::kCantChangeOptionIndex, App().mainWindow);
}

void Session::ScreenSize(std::int32_t* width, std::int32_t* height) const {
    ui::Rect r = ui::ScreenRect();
    *width = r.width();
    *height = r.height();
}

void Session::VideoOpened(const FrameLayout& layout, std::int32_t displayWidth,
                          std::int32_t displayHeight) {
    m_layout = layout;
    m_displayWidth = displayWidth > 0 ? displayWidth : static_cast<std::int32_t>(layout.width);
    m_displayHeight = displayHeight > 0 ? displayHeight : static_cast<std::int32_t>(layout.height);
    m_videoOpen = true;
    m_barShown = false;
    m_framesShown = 0;
    // Until the window layout takes the window's size over, the window takes
    // the display size, shrunk with its shape kept when the screen is smaller.
    ui::WindowId main = App().mainWindow;
    if (main && !FullScreen()) {
        const ui::Rect screen = ui::ScreenRect();
        std::int64_t w = m_displayWidth, h = m_displayHeight;
        if (screen.width() > 0 && w > screen.width()) {
            h = h * screen.width() / w;
            w = screen.width();
        }
        if (screen.height() > 0 && h > screen.height()) {
            w = w * screen.height() / h;
            h = screen.height();
        }
        const ui::Rect r = ui::WindowRect(main);
        ui::MoveWindow(
            main,
            ui::Rect{r.left, r.top, r.left + static_cast<int>(std::max<std::int64_t>(w, 1)),
                     r.top + static_cast<int>(std::max<std::int64_t>(h, 1))},
            true);
    }
    SetupPresenter();
}

void Session::ShowFileName(const std::string& path) {
    // The on-screen message with the name; the window's title says it too.
    const std::size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (OverlayHooks* overlays = Overlays())
        overlays->ShowTitledMessage("", name, 0xFFFFFF);
}

bool Session::LoadSubtitles(const std::string& path, const std::string& storedFile) {
    m_subtitles.Clear();
    std::int64_t rate = 0, scale = 0;
    m_core->TimeBase(&rate, &scale);
    if (rate <= 0 || scale <= 0) {
        rate = kFallbackFrameRate;
        scale = 1;
    }
    const PlayerSettings& s = Settings();
    SubtitleSearch search;
    search.mediaPath = path;
    search.remembered = storedFile;
    search.subPath = s.SubPath.str();
    search.autoLoad = s.AutoSub;
    search.hasVideo = m_videoOpen;
    search.rate = rate;
    search.scale = scale;
    const SubtitleSearchResult found = m_subtitles.AutoSearch(search);
    if (found.forgetRemembered && HasCurrentEntry()) {
        // The search finds that file anyway: the record need not keep it.
        ChangeCurrentFileSettings([](FileSettings& fs) { fs.subtitlesFile = TextString(); });
    }
    return found.loaded;
}

void Session::VideoClosed() {
    m_subtitles.Clear();
    m_videoOpen = false;
    m_barShown = false;
    m_video.ReleaseVideo();
    if (App().mainWindow)
        ui::InvalidateWindow(App().mainWindow);
}

void Session::RefreshMenus() {
    // The menus are built by the command dispatch; nothing to refresh yet.
}

void Session::Repaint() {
    if (App().mainWindow)
        ui::InvalidateWindow(App().mainWindow);
}

// ---- FramePresenter ----

int Session::Mode() const {
    int mode = 0;
    bool doubleBuffered = false;
    m_video.GetVideoMode(&mode, &doubleBuffered);
    return mode;
}

bool Session::WindowExists() const {
    return App().mainWindowExists;
}

void Session::Refresh(const BlockDescriptor& front, const std::uint8_t* data) {
    (void)front;
    PlaybackShared& shared = m_core->Shared();
    if (shared.presentPending <= 0 && shared.secondPending <= 0)
        return;
    shared.presentPending = 0;
    shared.secondPending = 0;
    // A frame step, a jump or a new surface: the front frame is shown at once.
    if (data)
        Present(data);
}

void Session::Present(const std::uint8_t* frame) {
    if (frame && m_videoOpen)
        m_video.PresentFrame(frame, m_layout);
}

void Session::PrepareAndDraw(std::uint8_t* frame, const BlockDescriptor& front) {
    PlaybackShared& shared = m_core->Shared();
    if (!shared.frameProcessed.exchange(true) && frame) {
        // The pause fade lowers the brightness for this frame only; the
        // playback thread keeps a clean copy to start again from.
        const PlayerSettings& s = Settings();
        const int fade = shared.fadeLevel;
        ApplyColourBalance(frame, m_layout, std::max(0, s.CBrightness - fade), s.CContrast,
                           s.CSaturation);
    }
    m_barShown = false;
    ++m_framesShown;
    if (m_stats.IsOpen()) {
        const double frameMs = static_cast<double>(front.start) / 10'000.0;
        double audioMs = 0;
        if (!m_core->AudibleTimeMs(&audioMs))
            audioMs = static_cast<double>(m_core->Position()) / 10'000.0;
        m_stats.Frame(frameMs, audioMs);
    }
    Present(frame);
}

void Session::DrawBufferingBar(int percent) {
    m_barPercent = percent;
    m_barShown = true;
    if (!m_framePosted.exchange(true))
        PostCommand(kCmdFrameReady, 0);
}

}  // namespace morvent
