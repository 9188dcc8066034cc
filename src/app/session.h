#pragma once
// The media session as the player's windows see it: creates PlayerCore and
// the AudioOutput, presents the decoded frames in the main window, routes the
// playback commands (play/pause, stop, next file, jumps, frame steps) and
// writes the diagnostic statistics of "--stats".
//
// The picture goes through the video presenter (video/video_presenter.h)
// on the main window's renderer: the playback thread runs the processing
// chain and converts each frame, the user-interface thread draws it.
//
// Threads: everything runs on the user-interface thread except the
// PresenterHost calls, which the playback thread makes. StatsLog has its own
// lock.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/capture_commands.h"
#include "app/commands.h"
#include "app/media_commands.h"
#include "app/mpris.h"
#include "app/option_commands.h"
#include "app/player.h"
#include "app/session_overlays.h"
#include "app/stats_log.h"
#include "app/window_layout.h"
#include "audio/audio_output.h"
#include "engine/player_core.h"
#include "platform/clock.h"
#include "platform/ui/message.h"
#include "store/file_record.h"
#include "subtitles/subtitles.h"
#include "video/video_presenter.h"

namespace morvent {

class Playlist;

struct SessionOptions {
    std::string statsPath;   // "--stats=PATH"; empty: none
    bool quitAtEnd = false;  // "--quit-at-end"
};

class Session final : public AppSession,
                      public SessionHost,
                      public PresenterHost,
                      public OptionCommandHost,
                      public MediaControlHost {
public:
    Session(Playlist* playlist, SessionOptions options);
    ~Session() override;
    // The factory start-up uses (StartOptions::makeSession).
    static std::unique_ptr<AppSession> Make(Playlist* playlist, const std::string& statsPath,
                                            bool quitAtEnd);
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // ---- AppSession (UI thread) ----
    bool Command(const ui::Message& m) override;
    void Timer() override;
    void Paint(ui::WindowId window) override;
    MenuFacts ForMenus() override;
    bool WindowMessage(const ui::Message& m) override;
    void CloseSession() override;
    bool MultichannelProbe() override;
    std::string OpenFile() const override;

    PlayerCore& Core() { return *m_core; }
    AudioOutput& Audio() { return m_audio; }
    Playlist* PlaylistOf() { return m_playlist; }
    CommandDispatch& Dispatch() { return *m_dispatch; }
    // "--quit-at-end": nobody answers boxes, failed files are passed over.
    bool Unattended() const { return m_options.quitAtEnd; }

    // ---- Playback commands (UI thread) ----
    // Opens the current entry and plays it, or pauses / resumes what is open.
    void PlayPause();
    // Stops and closes; the cursor shows again.
    void Stop();
    // Closes the file, keeping the layout and the playlist.
    void CloseFile();
    void NextFile();
    void PreviousFile();
    // Seeks by delta from the position when the file can seek; true when it did.
    bool JumpBy(std::int64_t delta);
    void Rewind();
    void ToggleFullScreen();
    // Shows or hides the mouse cursor when that changes its state.
    void SetCursorVisible(bool visible);
    // The audio stream of the open file (0 = first); reopens when it changes.
    void ChooseAudioStream(int index);
    // An on-screen message: a language key in a colour (0x00BBGGRR).
    void ShowOsdMessage(const char* languageKey, std::uint32_t colour);
    // The skin's state of that number (137 playing, 122 paused, 112 stopped).
    void SkinState(std::uint32_t state);

    // ---- SessionHost (UI thread; PostCommand any thread) ----
    void PostCommand(int id, int argument) override;
    void SendCommand(int id, int argument) override;
    void SetCaption(const std::string& caption) override;
    std::string ProgramTitle() const override;
    void ShowOpeningTroubles(const MediaFailures& failures) override;
    void ShowSoundTroubles() override;
    void ShowCantChangeOptionIndex() override;
    void ScreenSize(std::int32_t* width, std::int32_t* height) const override;
    void VideoOpened(const FrameLayout& layout, std::int32_t displayWidth,
                     std::int32_t displayHeight) override;
    void VideoClosed() override;
    void KeepScreenAwake(bool awake) override;
    void RefreshMenus() override;
    void Repaint() override;
    FramePresenter* Presenter() override { return m_presenter.get(); }
    CaptureHooks* Capture() override { return m_capture.get(); }
    CaptureController& CaptureCommands() { return *m_capture; }
    bool FullScreen() const override { return m_fullScreen; }
    void ShowFileName(const std::string& path) override;
    bool LoadSubtitles(const std::string& path, const std::string& storedFile) override;
    SubtitleManager& Subtitles() { return m_subtitles; }
    void LeaveFullScreen() override;
    OverlayHooks* Overlays() override { return m_osd.get(); }
    // The picture's rectangle in a client area of that size.
    display::Rect PresenterRect(int clientWidth, int clientHeight) const {
        return m_presenter->PictureRect(clientWidth, clientHeight);
    }

    // ---- OptionCommandHost (UI thread) ----
    void RedrawPicture() override;
    bool FileOpen() const override;
    bool PrepareReopen() override;
    void Reopen() override;
    void VolumeChanged() override;
    void StopPlayback() override { Stop(); }
    void ApplyLayout() override;
    void SubtitlesChanged() override;
    void ShowMessage(const TextString& text, std::uint32_t colour) override;

    // ---- MediaControlHost (UI thread): the desktop's remote control ----
    MediaStatus Status() override;
    void PostPlayerCommand(std::uint32_t id) override { PostCommand(static_cast<int>(id), 0); }
    void SeekTo(std::int64_t position) override;
    void SetVolume(int percent) override;
    // Publishes the player on the session bus (the program does; tests of
    // the session in-process do not). Nothing without a bus.
    void StartRemoteControl();

    // ---- PresenterHost (any thread) ----
    bool WindowExists() const override;
    void RequestDraw() override;
    void FrameShown(const BlockDescriptor& front) override;

private:
    void StartEntry(std::int64_t index);
    void FinishPlaylist();
    // The window's size for the picture, or the whole screen.
    void Layout();
    // The window goes back to its saved size when playback ends.
    void RestoreIdleWindow();
    // Closes the file, its dropped frames counted in the statistics.
    void CloseCore(bool keepLayout);
    // The current playlist entry's per-file record.
    bool HasCurrentEntry() const;
    FileSettings CurrentFileSettings();
    void ChangeCurrentFileSettings(const std::function<void(FileSettings&)>& change);

public:
    // A play command that came while the playlist's worker was reading runs
    // now, once the worker is idle. UI thread.
    void RunDeferredPlay();

private:
    // Tells what went wrong with the current file: a box, and a line on
    // standard error naming the file.
    void ReportTroubles(const MediaFailures& failures);
    // Draws the window: black, the picture, the buffering bar. UI thread.
    void DrawWindow();
    // Sets the presenter up for the open video in the window's client area.
    void SetupPresenter();
    // The picture's place: the skin's video area, zoomed.
    void PlacePicture();
    // The layout commands: half, normal and double size, zoom, on top.
    void LayoutCommand(std::uint32_t id);
    // The main window's renderer; null without a window.
    display::Display* MainDisplay() const;
    // The statistics dialog's view of what plays.
    void InstallStatistics();

    Playlist* m_playlist;
    SessionOptions m_options;
    AudioOutput m_audio;
    std::unique_ptr<PlayerCore> m_core;
    StatsLog m_stats;
    bool m_closed = false;

    std::unique_ptr<CommandDispatch> m_dispatch;
    SubtitleManager m_subtitles;
    // UI thread writes; the playback thread reads it through PlayerCore.
    std::atomic<bool> m_fullScreen{false};
    WindowLayout m_layout;                // full screen, the windowed rectangle, zoom
    bool m_cursorShown = true;            // what ShowCursor was last told
    bool m_playWhenIdle = false;          // a play command waits for the playlist's worker
    bool m_screenSaverWasAllowed = true;  // before playback switched it off
    // "--quit-at-end": whether anything asked to play, and the timer ticks
    // since start-up while nothing did.
    bool m_playRequested = false;
    int m_idleTicks = 0;
    static constexpr int kIdleTicksBeforeQuit = 10;  // 1 s of the 100 ms timer

    // The playback thread's presenter; made after PlayerCore, whose shared
    // values it uses, and freed before it.
    std::unique_ptr<VideoPresenter> m_presenter;
    // Screenshots and recording; made after the presenter, whose chain it
    // joins, and freed before it.
    std::unique_ptr<CaptureController> m_capture;
    // The on-screen elements and the subtitles, in the presenter's chain;
    // freed before the presenter.
    SessionOsdHost m_osdHost{*this};
    std::unique_ptr<OsdLayers> m_osd;
    std::unique_ptr<SubtitleRenderer> m_subtitleRenderer;
    // Playback thread: the start of the frame the statistics counted last.
    std::atomic<std::int64_t> m_lastStatsFrame{-1};
    // The desktop's remote control; null without a session bus. UI thread.
    std::unique_ptr<MprisService> m_mpris;
    // The owners of the subtitle, sound, picture and help commands.
    std::unique_ptr<MediaCommands> m_mediaCommands;
};

}  // namespace morvent
