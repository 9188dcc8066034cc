/*
 * Ties the playback core, the video presenter, the subtitle renderer, the on-screen layers, the
 * command dispatch, screen capture and the desktop remote control to the main window. The
 * constructor builds PlayerCore first and the presenter over its shared values, then puts the
 * subtitle and on-screen steps into the presenter's chain; the destructor takes these apart in
 * reverse. UI-thread commands such as PlayPause, Stop and NextFile close files through CloseCore,
 * so each file's dropped frames reach the statistics log. The playback thread calls back through
 * the PresenterHost methods: RequestDraw posts kCmdFrameReady, and Command turns that into
 * DrawWindow. Per-file choices, such as the audio stream and the resume position, are read and
 * written in the playlist's record store between an acquire and a release.
 */
#include "app/session.h"

#include <algorithm>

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

namespace morvent {

namespace {

// The commands that size and place the window and the picture.
// ("View_OnTop" and "View_Zoom_Panorama" switch their option and apply the
// layout through the option table.)
constexpr std::uint32_t kLayoutCommands[] = {
    CommandIdOf("View_HalfSize"), CommandIdOf("View_NormalSize"), CommandIdOf("View_DoubleSize"),
    CommandIdOf("View_Zoom_In"),  CommandIdOf("View_Zoom_Out"),   CommandIdOf("View_Zoom_Reset")};

// The face of the window while nothing plays.
constexpr std::uint32_t kIdleColour = 0x202830;

}  // namespace

// ---- Session ----

Session::Session(Playlist* playlist, SessionOptions options)
    : m_playlist(playlist), m_options(std::move(options)) {
    // PlayerCore comes first because the presenter takes a pointer to its shared values on the
    // next line.
    m_core = std::make_unique<PlayerCore>(playlist, &m_audio, this);
    m_presenter = std::make_unique<VideoPresenter>(&m_core->Shared(), this);
    m_osd = std::make_unique<OsdLayers>(&m_osdHost);
    m_subtitleRenderer = std::make_unique<SubtitleRenderer>(&m_subtitles);
    // The renderer gets its style before it joins the chain; SubtitlesChanged re-applies the style
    // whenever the subtitle settings change.
    m_subtitleRenderer->SetStyle(SubtitleStyleFromSettings(Settings()));
    // Both chain slots point at objects this session owns, so the destructor empties them before
    // it frees the renderer and the layers.
    m_presenter->Chain().SetStep(ChainSlot::kSubtitles, m_subtitleRenderer.get());
    m_presenter->Chain().SetStep(ChainSlot::kOnScreen, m_osd.get());
    m_dispatch = std::make_unique<CommandDispatch>(*this);
    CaptureEnvironment capture;
    capture.core = m_core.get();
    capture.presenter = m_presenter.get();
    // A capture message goes through ShowOsdMessage, which does nothing when there are no
    // overlays.
    capture.showMessage = [this](const char* key, std::uint32_t colour) {
        ShowOsdMessage(key, colour);
    };
    // The window is read from App() on each call rather than captured here, so the callback sees a
    // window that is made or replaced later.
    capture.mainWindow = [] { return static_cast<ui::WindowId>(App().mainWindow); };
    m_capture = std::make_unique<CaptureController>(std::move(capture));
    // Registered here and unregistered in the destructor before the controller is freed.
    m_capture->RegisterCommands();
    m_mediaCommands = std::make_unique<MediaCommands>(*this);
    // The statistics file is opened only when a path was given; if it cannot be opened, a line
    // goes to standard error and the session carries on.
    if (!m_options.statsPath.empty() && !m_stats.Open(m_options.statsPath))
        std::fprintf(stderr, "morvent: cannot write the statistics to %s\n",
                     m_options.statsPath.c_str());
    // The playlist's information thread opens files through the back end.
    if (m_playlist)
        m_playlist->store().setGatherer(std::make_shared<MediaInformationGatherer>());
    // The provider lambda captures this; the destructor clears it before anything it reads is
    // freed.
    InstallStatistics();
    // This session owns each layout command until the destructor hands the ownership back.
    for (std::uint32_t id : kLayoutCommands)
        SetCommandOwner(id, [this](std::uint32_t command) { LayoutCommand(command); });
}

// Unlike the bare constructor, the factory also starts the remote control, so sessions built
// directly stay off the bus.
std::unique_ptr<AppSession> Session::Make(Playlist* playlist, const std::string& statsPath,
                                          bool quitAtEnd) {
    auto session = std::make_unique<Session>(playlist, SessionOptions{statsPath, quitAtEnd});
    session->StartRemoteControl();
    return session;
}

void Session::StartRemoteControl() {
    // A second call does nothing while a service exists; the header says Start yields null without
    // a session bus.
    if (!m_mpris)
        m_mpris = MprisService::Start(*this);
}

// Playback stays at its default for every core state other than playing or paused. File, duration,
// position and seekability are filled in only while a file is open.
MediaStatus Session::Status() {
    MediaStatus s;
    PlayerCore& core = *m_core;
    switch (core.State()) {
        case kSessionPlaying:
            s.playback = MediaStatus::Playback::kPlaying;
            break;
        case kSessionPaused:
            s.playback = MediaStatus::Playback::kPaused;
            break;
        default:
            break;
    }
    if (core.IsOpen()) {
        s.file = core.CurrentFile();
        s.duration = core.Duration();
        s.position = core.Position();
        s.canSeek = core.CanSeek();
    }
    if (m_playlist) {
        const std::int64_t i = m_playlist->currentIndex();
        // Example: with 3 entries and index 2, 3 < 3 is false, so there is a next entry only with
        // Repeat on; with index -1, there is a next entry whenever the list is not empty.
        s.hasNext = i + 1 < static_cast<std::int64_t>(m_playlist->count()) || Settings().Repeat;
        s.hasPrevious = i > 0;
    }
    s.volume = Settings().Volume;
    return s;
}

// Does nothing when nothing is open or the source cannot seek; the position is in the core's own
// time units.
void Session::SeekTo(std::int64_t position) {
    PlayerCore& core = *m_core;
    if (!core.IsOpen() || !core.CanSeek())
        return;
    core.Seek(position);
    // Bumps the shared presentPending counter, as JumpBy and RedrawPicture do, so that the
    // playback side shows a picture for the new place.
    core.Shared().presentPending += 1;
    // The position layer is updated at once rather than waiting for the next frame.
    if (OverlayHooks* overlays = Overlays())
        overlays->UpdatePositionLayer(core.Position());
}

// Example: 150 is stored as 100 and -5 as 0; the playback side then sees the volume flag, and the
// live options are published.
void Session::SetVolume(int percent) {
    Settings().Volume = std::clamp(percent, 0, 100);
    VolumeChanged();
    PublishLiveOptions();
}

// Command owners, the remote control and the statistics provider go first, so no command or query
// reaches a half-freed session. CloseSession then closes the file and finishes the log.
Session::~Session() {
    for (std::uint32_t id : kLayoutCommands) SetCommandOwner(id, {});
    m_mpris.reset();
    m_mediaCommands.reset();
    SetStatisticsProvider({});
    CloseSession();
    m_capture->UnregisterCommands();
    m_capture.reset();
    // The presenter goes before PlayerCore, whose shared values it uses; no
    // playback thread runs any more.
    m_presenter->Chain().SetStep(ChainSlot::kSubtitles, nullptr);
    m_presenter->Chain().SetStep(ChainSlot::kOnScreen, nullptr);
    m_subtitleRenderer.reset();
    m_osd.reset();
    m_presenter.reset();
    m_core.reset();
}

// The snapshot is built on demand for the statistics dialog; with no file open, only open=false is
// filled in.
void Session::InstallStatistics() {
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
        s.framesShown = m_presenter->FramesShown();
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
        // Skipped when there is no audio, when no frame has been shown yet (lastShownTime is still
        // negative), or when the audible time is unknown.
        if (core.HasAudio() && shown >= 0 && core.AudibleTimeMs(&audibleMs))
            s.avOffset = static_cast<std::int64_t>(audibleMs * 10'000.0) - shown;
        int mode = 0;
        bool doubleBuffered = false;
        m_presenter->Output().GetVideoMode(&mode, &doubleBuffered);
        s.presenterMode = VideoModeName(mode);
        // The renderer's name is added only when it has one.
        if (const display::Display* d = MainDisplay(); d && !d->rendererName().empty())
            s.presenterMode += " on " + d->rendererName();
        const PlayerSettings& o = Settings();
        PipelineState state;
        state.playerState = core.State();
        state.safeInput = o.SafeInput;
        state.outsideScreen = o.OutsideScreen;
        state.deblockPasses = m_presenter->ActiveDeblockPasses();
        state.videoFilters = o.AnyVideoFilter();
        state.audioFilters = o.AnyAudioFilter();
        // Colour balance counts as active as soon as any of the three values is off its neutral
        // 50.
        state.colorBalance = o.CBrightness != 50 || o.CContrast != 50 || o.CSaturation != 50;
        s.pipelineStatus = m_presenter->Output().PipelineStatus(
            state, [](const char* key) { return Text(key).str(); });
        return s;
    });
}

// m_closed lets this run only once, whether FinishPlaylist or the destructor calls it first.
// MarkEnd comes before the close and Finish after it, so the last file's dropped frames are in the
// log.
void Session::CloseSession() {
    if (m_closed)
        return;
    m_closed = true;
    m_stats.MarkEnd();
    CloseCore(false);
    m_stats.Finish();
}

// NextFile passes true to keep the layout between entries; the other callers pass false.
void Session::CloseCore(bool keepLayout) {
    // The drops of the file that ends count in the run's statistics.
    if (m_core->IsOpen())
        m_stats.AddDropped(m_core->DroppedFrames());
    m_core->Close(keepLayout);
    m_osd->HideAll();
}

// The index is checked for >= 0 before the unsigned cast; the -1 of "no entry" is rejected here.
bool Session::HasCurrentEntry() const {
    return m_playlist && m_playlist->currentIndex() >= 0 &&
           static_cast<std::size_t>(m_playlist->currentIndex()) < m_playlist->count();
}

// Expects a current entry; the record is acquired and released around the read.
FileSettings Session::CurrentFileSettings() {
    FileRecordStore& store = m_playlist->store();
    FileRecord* r = store.acquire(m_playlist->fullPath(m_playlist->currentIndex()));
    FileSettings settings = store.getSettings(r);
    store.release(r);
    return settings;
}

// Reads the record, lets change edit the copy, then writes it back, all before the release.
void Session::ChangeCurrentFileSettings(const std::function<void(FileSettings&)>& change) {
    FileRecordStore& store = m_playlist->store();
    FileRecord* r = store.acquire(m_playlist->fullPath(m_playlist->currentIndex()));
    FileSettings settings = store.getSettings(r);
    change(settings);
    store.setSettings(r, settings);
    store.release(r);
}

// Frame-ready posts come from the playback thread's RequestDraw. They draw directly, skipping the
// dispatch and the option publishing.
bool Session::Command(const ui::Message& m) {
    if (ui::CommandId(m) == kCmdFrameReady) {
        DrawWindow();
        return true;
    }
    const bool handled = m_dispatch->Command(m);
    // Whatever the command changed, the threads that play see it next pass.
    PublishLiveOptions();
    return handled;
}

bool Session::MultichannelProbe() {
    return morvent::MultichannelProbe(m_audio);
}

// Returns false without seeking when nothing is open or the source cannot seek; the seek target is
// the current position plus delta.
bool Session::JumpBy(std::int64_t delta) {
    PlayerCore& core = *m_core;
    if (!core.IsOpen() || !core.CanSeek())
        return false;
    core.Seek(core.Position() + delta);
    core.Shared().presentPending += 1;
    return true;
}

void Session::Rewind() {
    // The message is queued before the seek.
    ShowOsdMessage("Rewind", 0x80FF80);
    m_core->Seek(0);
}

void Session::PlayPause() {
    PlayerCore& core = *m_core;
    // Marks that play was asked for, which stops Timer's unattended idle countdown.
    m_playRequested = true;
    // While the playlist's worker reads, the entries may still move: opening
    // one waits for it (the timer and the worker's answer run it then)
    // instead of being lost. Pausing or resuming what is open never waits:
    // the list's panel asks the worker for the rows it shows, and scrolling
    // the list must not hold up the pause key.
    if (m_playlist && m_playlist->isBusy() && !core.IsOpen()) {
        m_playWhenIdle = true;
        return;
    }
    m_playWhenIdle = false;
    // Opens only when nothing is open and no open is in progress. An empty or missing playlist
    // ends the call, and with no current entry the first one is chosen.
    if (!core.IsOpen() && core.State() != kSessionOpening) {
        if (!m_playlist || m_playlist->isEmpty())
            return;
        if (m_playlist->currentIndex() < 0)
            m_playlist->setCurrentIndex(0);
        // With RememberPos on, the start comes from the file's own record; otherwise from 0.
        core.SetRememberedStart(Settings().RememberPos ? CurrentFileSettings().startFrom : 0);
        core.ClearResumePosition();
        // A failed open leaves the skin, the layout and the window as they were.
        if (!core.OpenWithFileSettings())
            return;
    }
    // The state after any open decides: paused resumes and playing pauses, each with its skin
    // state. Any other state, such as still opening, returns before the layout and repaint.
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
    // In full screen the layout is left alone.
    if (!m_fullScreen)
        Layout();
    Repaint();
}

void Session::Stop() {
    PlayerCore& core = *m_core;
    // Drops a pending deferred play, so a stop is not followed by a late start.
    m_playWhenIdle = false;
    core.TakeOpenFailed();
    CloseCore(false);
    SetCursorVisible(true);
    SkinState(112);
    RestoreIdleWindow();
    // After RestoreIdleWindow the picture's layout and the menus are refreshed for the closed
    // state.
    Layout();
    RefreshMenus();
}

void Session::RestoreIdleWindow() {
    // Nothing plays any more: the window takes back its saved size where it
    // stands now (the user may have moved it meanwhile).
    ui::WindowId main = App().mainWindow;
    // Does nothing without a window or in full screen.
    if (!main || !App().mainWindowExists || m_fullScreen)
        return;
    const PlayerSettings& s = Settings();
    // Example: saved Left 100 and Right 740 give w = 640. A window now at (300, 200) is resized to
    // 640 wide from that corner, keeping its place.
    const int w = s.Right - s.Left, h = s.Bottom - s.Top;
    if (w <= 0 || h <= 0)
        return;
    const ui::Rect r = ui::WindowRect(main);
    if (r.width() == w && r.height() == h)
        return;
    ui::MoveWindow(main, ui::Rect{r.left, r.top, r.left + w, r.top + h}, true);
}

// Unlike Stop, this leaves the cursor, the menus and any deferred play alone.
void Session::CloseFile() {
    CloseCore(false);
    SkinState(112);
    RestoreIdleWindow();
    Repaint();
}

void Session::StartEntry(std::int64_t index) {
    m_playlist->setCurrentIndex(index);
    // The file path setting follows the chosen entry. PlayPause then opens it, since the callers
    // have closed the core before.
    Settings().FilePath = m_playlist->fullPath(index);
    PlayPause();
}

// Only an unattended run ends here: it closes the session and posts the exit.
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
    // Example: with 3 entries at index 2, next is 3, so pastEnd is true; with index -1, next is 0
    // and the first entry plays.
    const bool pastEnd = next < 0 || static_cast<std::size_t>(next) >= m_playlist->count();
    // A file that played to its end without a picture says so, instead of
    // passing by as if it had played.
    if (m_core->VideoEnded() && m_presenter->IsOpen() && m_presenter->FramesShown() == 0)
        ReportTroubles({{"NoPictures", " " + m_core->CurrentFile()}});
    // At the end without Repeat, Stop closes everything and restores the idle window; the close
    // just after then has nothing left to do.
    if (!Settings().Repeat && pastEnd)
        Stop();
    m_stats.MarkEnd();
    CloseCore(true);
    if (!pastEnd) {
        StartEntry(next);
        return;
    }
    // With Repeat on, the list wraps to its first entry.
    if (Settings().Repeat && !m_playlist->isEmpty()) {
        StartEntry(0);
        return;
    }
    // With nothing more to play: full screen ends, the cursor shows, and an unattended run exits.
    LeaveFullScreen();
    SetCursorVisible(true);
    Repaint();
    FinishPlaylist();
}

// After the stop, the index steps back one unless already at the first entry, which then plays
// again. The commands are posted, so they run in that order after this call returns.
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
    // Full screen only makes sense while something plays.
    const bool on = !m_fullScreen && m_core->IsOpen();
    // Equal only when windowed with nothing open: there is nothing to toggle, and the flag stays
    // false.
    if (on == m_fullScreen.load()) {
        m_fullScreen = false;
        return;
    }
    if (on) {
        m_fullScreen = true;
        ApplyLayout();
        // The shared cursor countdown is reset for the playback side.
        m_core->Shared().cursorCountdown = 0;
        m_dispatch->IgnoreMovesAfterFullScreen();
    } else {
        LeaveFullScreen();
    }
    RefreshMenus();
    Layout();
}

// Does nothing when already windowed.
void Session::LeaveFullScreen() {
    if (!m_fullScreen)
        return;
    m_fullScreen = false;
    ApplyLayout();
    SetCursorVisible(true);
    Layout();
}

// Does nothing without a window. The display mode comes from the Width, Height, Color and Rate
// settings.
void Session::ApplyLayout() {
    ui::WindowId main = App().mainWindow;
    if (!main)
        return;
    const PlayerSettings& s = Settings();
    const WindowLayout::Mode mode{s.Width, s.Height, s.Color, s.Rate};
    // A failed switch is reported in a box only when a window exists and the run is attended.
    if (!m_layout.Apply(main, m_fullScreen, s.OnTop, mode) && App().mainWindowExists &&
        !m_options.quitAtEnd)
        ShowAppMessage(AppMessage::kCantChangeDisplayMode, main);
    Layout();
}

// Zoom steps work with or without a file. The size commands need an open file and the windowed
// mode.
void Session::LayoutCommand(std::uint32_t id) {
    const std::string_view key = CommandKeyOf(id);
    if (key == "View_Zoom_In" || key == "View_Zoom_Out" || key == "View_Zoom_Reset") {
        // Reset goes to step 0; In and Out move one step from the current zoom.
        const int zoom = key == "View_Zoom_Reset" ? 0
                         : key == "View_Zoom_In"  ? m_layout.zoom() + 1
                                                  : m_layout.zoom() - 1;
        // Beyond 400 percent, or below nothing, a step changes nothing.
        m_layout.setZoom(std::clamp(zoom, -33, (kMaxZoomPercent - 100) / kZoomStepPercent));
        Layout();
        return;
    }
    // The sizes: only with a file open, outside full screen.
    if (m_fullScreen || !m_core->IsOpen() || !m_presenter->IsOpen())
        return;
    // Normal size is 256, so 128 halves the video's display size and 512 doubles it;
    // View_NormalSize and any other key fall through to 256.
    const int scale = key == "View_HalfSize" ? 128 : key == "View_DoubleSize" ? 512 : 256;
    App().skin->SizeToVideo(m_presenter->DisplayWidth(), m_presenter->DisplayHeight(), scale);
}

// Does nothing without a window. The skin's video area comes from the window's size, and the
// picture is fitted and zoomed inside it.
void Session::PlacePicture() {
    ui::WindowId main = App().mainWindow;
    if (!main)
        return;
    const ui::Rect r = ui::WindowRect(main);
    const ui::Rect area = App().skin->VideoArea(r.width(), r.height());
    const display::Rect picture =
        ZoomedPicture(area, m_presenter->DisplayWidth(), m_presenter->DisplayHeight(),
                      m_layout.zoom(), Settings().Panarama);
    m_presenter->SetPlacement(display::Rect{area.left, area.top, area.width(), area.height()},
                              picture);
}

// The presenter is placed and moved only while it is open; the window is repainted either way.
void Session::Layout() {
    if (m_presenter->IsOpen()) {
        PlacePicture();
        m_presenter->Move(MainDisplay());
    }
    Repaint();
}

// m_cursorShown keeps ShowCursor from being called again with the state it already has.
void Session::SetCursorVisible(bool visible) {
    // The playback thread records the state it asks for before its command
    // arrives, so the window keeps its own record of what ShowCursor did.
    m_core->Shared().cursorVisible = visible;
    if (m_cursorShown != visible) {
        m_cursorShown = visible;
        ui::ShowCursor(visible);
    }
}

// Ignores a missing entry and a negative index. While a file is open, picking the stream already
// stored changes nothing.
void Session::ChooseAudioStream(int index) {
    PlayerCore& core = *m_core;
    if (!HasCurrentEntry() || index < 0)
        return;
    // The choice is the file's own, kept in its record.
    if (core.IsOpen() && CurrentFileSettings().audioStream == index)
        return;  // the stream in use: nothing to reopen
    // When the core cannot be stopped for a reopen, the choice is dropped and the record stays as
    // it was.
    if (core.IsOpen() && !core.PrepareReopen())
        return;
    // Written after the stop, which writes the record back itself.
    ChangeCurrentFileSettings([index](FileSettings& fs) { fs.audioStream = index; });
    // Runs even when nothing was open, after the record holds the new stream.
    core.Reopen();
    RefreshMenus();
}

// Nothing shows when there are no overlays.
void Session::ShowOsdMessage(const char* languageKey, std::uint32_t colour) {
    if (OverlayHooks* overlays = Overlays())
        overlays->ShowMessage(languageKey, colour);
}

void Session::SkinState(std::uint32_t state) {
    App().skin->SkinState(state);
}

// Runs on a 100 ms timer. An unattended run that has not been asked to play counts up to
// kIdleTicksBeforeQuit ticks, 1 s; with an empty or missing playlist it ends at once. Example: a
// saved playlist shown at start-up with no play request ends after 10 ticks.
void Session::Timer() {
    // An unattended run with nothing to play is over at once; one that was
    // given nothing to play (a playlist saved by an earlier run is only
    // shown) is over once start-up has had its time to ask for a file.
    if (m_options.quitAtEnd && !m_closed && !m_core->IsOpen()) {
        const bool nothingToPlay = !m_playlist || m_playlist->isEmpty();
        if (!m_playRequested && m_idleTicks < kIdleTicksBeforeQuit)
            ++m_idleTicks;
        if (nothingToPlay || (!m_playRequested && m_idleTicks >= kIdleTicksBeforeQuit)) {
            FinishPlaylist();
            return;
        }
    }
    // The deferred play comes first, then the dispatch's timer, then the remote control's poll.
    RunDeferredPlay();
    m_dispatch->Timer();
    if (m_mpris)
        m_mpris->Poll();
}

// PlayPause clears m_playWhenIdle itself once the worker is idle.
void Session::RunDeferredPlay() {
    if (m_playWhenIdle && !(m_playlist && m_playlist->isBusy()))
        PlayPause();
}

// ---- OptionCommandHost ----

void Session::RedrawPicture() {
    // osdRedraw together with another presentPending bump has the playback side draw the picture
    // again.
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

void Session::SubtitlesChanged() {
    m_subtitleRenderer->SetStyle(SubtitleStyleFromSettings(Settings()));
}

void Session::ShowMessage(const TextString& text, std::uint32_t colour) {
    m_osd->ShowText(text.str(), colour);
}

void Session::VolumeChanged() {
    m_core->Shared().volumeChanged = true;
}

// Null when there is no main window.
display::Display* Session::MainDisplay() const {
    ui::WindowId main = App().mainWindow;
    return main ? ui::WindowDisplay(main) : nullptr;
}

// The placement is set before Setup so that the presenter starts with the current rectangle. The
// statistics log gets the renderer and the mode only when both a display and the log are open.
void Session::SetupPresenter() {
    PlacePicture();
    display::Display* d = MainDisplay();
    m_presenter->Setup(d, AllowedFormatMask(Settings()));
    if (d && m_stats.IsOpen())
        m_stats.SetVideo(d->rendererName(), VideoModeName(m_presenter->Mode()));
}

// Nothing is drawn without a window. Without a display or an open presenter, the skin paints the
// window, or it is filled with kIdleColour when the skin does not.
void Session::DrawWindow() {
    ui::WindowId main = App().mainWindow;
    if (!main || !App().mainWindowExists)
        return;
    display::Display* d = ui::WindowDisplay(main);
    if (!d || !m_presenter->IsOpen()) {
        if (!App().skin->PaintWindow(main))
            ui::FillWindow(main, kIdleColour);
        return;
    }
    // The presenter draws the picture, and the callback lets the skin draw its frame, or clears
    // the display when it does not.
    m_presenter->Draw(d, [](display::Display& display) {
        if (!App().skin->DrawFrame(display))
            display.Clear();
    });
}

// An empty string means nothing is open.
std::string Session::OpenFile() const {
    return m_core->IsOpen() ? m_core->CurrentFile() : std::string();
}

// Only the main window, with both the presenter and the core open, gets the picture; any other
// window gets the skin or the idle colour.
void Session::Paint(ui::WindowId window) {
    if (window == App().mainWindow && m_presenter->IsOpen() && m_core->IsOpen()) {
        DrawWindow();
        return;
    }
    if (!App().skin->PaintWindow(window))
        ui::FillWindow(window, kIdleColour);
}

// Mouse input goes to the dispatch; moves and resizes are handled here; activation is passed on as
// unhandled.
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
                // Example: a saved 100, 50, 740, 530 (640 by 480) moved to (300, 200) becomes 300,
                // 200, 940, 680; only the corner changes.
                const int w = s.Right - s.Left, h = s.Bottom - s.Top;
                s.Left = r.left;
                s.Top = r.top;
                s.Right = r.left + w;
                s.Bottom = r.top + h;
            }
            return true;
        case ui::kSize:
            Layout();
            return true;
        case ui::kActivate:
            // The layout learns whether the window is active; wParam holds ui::kInactive when it
            // is not.
            m_layout.Activated(App().mainWindow, m.wParam != ui::kInactive);
            return false;
        default:
            return false;
    }
}

// ---- SessionHost ----

void Session::PostCommand(int id, int argument) {
    // The atomic window handle is read once; without a window the command is dropped.
    ui::WindowId main = App().mainWindow.load();
    if (main)
        ui::PostMessage(main, ui::kCommand, static_cast<std::uint32_t>(id), argument);
}

// Like PostCommand, but through SendMessage; without a window the command is dropped.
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

// Unattended, the next entry is posted, so a failed file is passed over.
void Session::ShowOpeningTroubles(const MediaFailures& failures) {
    ReportTroubles(failures);
    // An unattended run has nobody to answer the box: it moves on.
    if (m_options.quitAtEnd)
        PostCommand(kCmdNextEntry, 0);
}

void Session::ReportTroubles(const MediaFailures& failures) {
    std::string message = FailureText(failures);
    while (!message.empty() && message.back() == '\n') message.pop_back();
    // Standard error gets it too, naming the file, so that a run without
    // windows (or its log) still says what failed on which file.
    const std::string file =
        HasCurrentEntry() ? m_playlist->fullPath(m_playlist->currentIndex()).str() : std::string();
    // Example: a message "cannot open /a/b.mkv" for file /a/b.mkv prints unchanged; any other
    // message prints as "/a/b.mkv: message". With no current entry, nothing is put before it.
    const bool named = file.empty() || message.find(file) != std::string::npos;
    std::fprintf(stderr, "morvent: %s%s%s\n", named ? "" : file.c_str(), named ? "" : ": ",
                 message.c_str());
    // A box only when a window exists and the run is attended; standard error always gets the
    // line.
    if (!m_options.quitAtEnd && App().mainWindowExists)
        morvent::ShowOpeningTroubles(App().mainWindow, message);
}

void Session::ShowSoundTroubles() {
    std::fprintf(stderr, "morvent: the sound output would not open; playing without sound\n");
    // Unattended runs and runs without a window get only the standard-error line.
    if (App().mainWindowExists && !m_options.quitAtEnd)
        ShowAppMessage(AppMessage::kCantInitSound, App().mainWindow);
}

void Session::ShowCantChangeOptionIndex() {
    if (App().mainWindowExists)
        ShowAppMessage(AppMessage::kCantChangeOptionIndex, App().mainWindow);
}

// Both pointers are written, so neither may be null.
void Session::ScreenSize(std::int32_t* width, std::int32_t* height) const {
    ui::Rect r = ui::ScreenRect();
    *width = r.width();
    *height = r.height();
}

void Session::VideoOpened(const FrameLayout& layout, std::int32_t displayWidth,
                          std::int32_t displayHeight) {
    // The presenter is opened first; the display size it now reports is used below.
    m_presenter->Open(layout, displayWidth, displayHeight);
    // A skin sizes its video area to the picture when asked to; a plain
    // window takes the display size, shrunk with its shape kept when the
    // screen is smaller.
    ui::WindowId main = App().mainWindow;
    // A skinned window resizes only with AutoSetSize, to the normal 256 scale.
    if (main && !FullScreen() && App().skin->Skinned()) {
        if (Settings().AutoSetSize)
            App().skin->SizeToVideo(displayWidth, displayHeight, 256);
    } else if (main && !FullScreen()) {
        const ui::Rect screen = ui::ScreenRect();
        std::int64_t w = m_presenter->DisplayWidth(), h = m_presenter->DisplayHeight();
        // Example: 3840 by 2160 on a 1920 by 1080 screen becomes 1920 by 1080; 1000 by 2000
        // becomes 540 by 1080. The sizes are 64-bit so the products cannot overflow.
        if (screen.width() > 0 && w > screen.width()) {
            h = h * screen.width() / w;
            w = screen.width();
        }
        if (screen.height() > 0 && h > screen.height()) {
            w = w * screen.height() / h;
            h = screen.height();
        }
        const ui::Rect r = ui::WindowRect(main);
        // Each side is at least 1, and the window keeps its top-left corner.
        ui::MoveWindow(
            main,
            ui::Rect{r.left, r.top, r.left + static_cast<int>(std::max<std::int64_t>(w, 1)),
                     r.top + static_cast<int>(std::max<std::int64_t>(h, 1))},
            true);
    }
    // The presenter is set up last, once the window has its new size.
    SetupPresenter();
}

void Session::ShowFileName(const std::string& path) {
    // The on-screen message with the name; the window's title says it too.
    const std::size_t slash = path.rfind('/');
    // Example: "a/b/c.mkv" gives "c.mkv"; a path without '/' stays as it is; a trailing '/' leaves
    // an empty name.
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (OverlayHooks* overlays = Overlays())
        overlays->ShowTitledMessage("", name, 0xFFFFFF);
}

bool Session::LoadSubtitles(const std::string& path, const std::string& storedFile) {
    m_subtitles.Clear();
    // When the core reports no usable time base (either part is zero or negative),
    // kFallbackFrameRate over 1 is used.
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
    search.hasVideo = m_presenter->IsOpen();
    search.rate = rate;
    search.scale = scale;
    const SubtitleSearchResult found = m_subtitles.AutoSearch(search);
    // The stored file is cleared only when there is a current entry whose record can be changed.
    if (found.forgetRemembered && HasCurrentEntry()) {
        // The search finds that file anyway: the record need not keep it.
        ChangeCurrentFileSettings([](FileSettings& fs) { fs.subtitlesFile = TextString(); });
    }
    return found.loaded;
}

void Session::VideoClosed() {
    // Capture learns of the close first; then the subtitles are cleared, the presenter is closed,
    // and the window is invalidated so it repaints idle.
    m_capture->FileClosed();
    m_subtitles.Clear();
    m_presenter->Close();
    if (App().mainWindow)
        ui::InvalidateWindow(App().mainWindow);
}

void Session::KeepScreenAwake(bool awake) {
    if (awake) {
        // Keeping awake records whether the screen saver was allowed; ending it allows the saver
        // again only if it was allowed before.
        m_screenSaverWasAllowed = ui::ScreenSaverAllowed();
        ui::AllowScreenSaver(false);
    } else if (m_screenSaverWasAllowed) {
        ui::AllowScreenSaver(true);
    }
}

void Session::RefreshMenus() {
    App().menus->RefreshMenus();
}

MenuFacts Session::ForMenus() {
    MenuFacts facts;
    facts.fileOpen = m_core->IsOpen();
    if (facts.fileOpen && HasCurrentEntry()) {
        const FileSettings fs = CurrentFileSettings();
        // Count 0 is the file's own streams and count 1 includes external ones; the difference,
        // held at no less than 0, is the external count. Example: 2 own and 3 in all give 1
        // external.
        facts.audioStreams = m_core->AudioStreamCount(0);
        // The second count includes the file's own streams.
        facts.externalAudio = std::max(m_core->AudioStreamCount(1) - facts.audioStreams, 0);
        // A source that does not count its streams still plays one.
        if (facts.audioStreams + facts.externalAudio == 0 && m_core->HasAudio())
            facts.audioStreams = 1;
        // The chosen stream comes from the file's record, not from the core.
        facts.chosenAudio = fs.audioStream;
    }
    return facts;
}

void Session::Repaint() {
    if (App().mainWindow)
        ui::InvalidateWindow(App().mainWindow);
}

// ---- PresenterHost ----

bool Session::WindowExists() const {
    return App().mainWindowExists;
}

// Called on the playback thread: the draw is posted to the main window, and Command runs it on the
// user-interface thread.
void Session::RequestDraw() {
    PostCommand(kCmdFrameReady, 0);
}

void Session::FrameShown(const BlockDescriptor& front) {
    // Nothing is counted without an open statistics log.
    if (!m_stats.IsOpen())
        return;
    // The same picture drawn again (an on-screen element animating while
    // playback waits) is not another frame.
    if (front.start == m_lastStatsFrame.exchange(front.start))
        return;
    // Frame starts are in 10,000-per-millisecond units, so 20,000,000 is 2000 ms.
    const double frameMs = static_cast<double>(front.start) / 10'000.0;
    double audioMs = 0;
    // Without an audible time, the core's position stands in as the audio time.
    if (!m_core->AudibleTimeMs(&audioMs))
        audioMs = static_cast<double>(m_core->Position()) / 10'000.0;
    m_stats.Frame(frameMs, audioMs);
}

}  // namespace morvent
