#pragma once
// The media session as the player's windows see it: creates PlayerCore and
// the AudioOutput, presents the decoded frames in the main window, routes the
// playback commands (play/pause, stop, next file, jumps, frame steps) and
// writes the diagnostic statistics of "--stats".
//
// The picture goes through VideoOutput on the main window's renderer: the
// playback thread prepares each frame (colour balance with the pause fade,
// conversion for the chosen surface), the user-interface thread uploads and
// draws it, scaled into the window with the display aspect kept.
//
// Threads: everything runs on the user-interface thread except the
// presenter's Refresh, PrepareAndDraw and DrawBufferingBar and the
// statistics of each frame, which run on the playback thread. VideoOutput
// and StatsLog have their own locks; the playback thread's values for the
// window are atomics.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/commands.h"
#include "app/option_commands.h"
#include "app/player.h"
#include "audio/audio_output.h"
#include "engine/player_core.h"
#include "platform/clock.h"
#include "platform/ui/message.h"
#include "store/file_record.h"
#include "subtitles/subtitles.h"
#include "video/video_output.h"

namespace morvent {

class Playlist;

// The per-frame lines and the closing summary of "--stats=PATH":
//   frame <ms since the first frame> <frame time ms> <audible audio ms> <A-V ms>
//   summary frames=<n> dropped=<n> av_mean_ms=<mean |A-V|>
//           av_max_ms=<max |A-V| after the first second> wall_s=<first frame to end>
// Without sound the audible time is the session clock's position.
//
// Threads: Frame on the playback thread; the rest on the user-interface
// thread. m_lock guards everything.
class StatsLog {
public:
    // False when the file cannot be created.
    bool Open(const std::string& path);
    bool IsOpen() const;
    void Frame(double frameMs, double audioMs);
    // Frames the finished file dropped; added to the total.
    void AddDropped(std::uint32_t dropped);
    // Marks the end of playback (the last file ended or the session closed).
    void MarkEnd();
    // Writes the summary once and closes the file.
    void Finish();

private:
    mutable std::mutex m_lock;
    std::FILE* m_file = nullptr;
    bool m_started = false;
    bool m_ended = false;
    std::int64_t m_firstUs = 0;
    std::int64_t m_endUs = 0;
    std::uint64_t m_frames = 0;
    std::uint64_t m_dropped = 0;
    std::uint64_t m_avCount = 0;
    double m_avSum = 0;
    double m_avMax = 0;
};

struct SessionOptions {
    std::string statsPath;   // "--stats=PATH"; empty: none
    bool quitAtEnd = false;  // "--quit-at-end"
};

class Session final : public AppSession,
                      public SessionHost,
                      public FramePresenter,
                      public OptionCommandHost {
public:
    Session(Playlist* playlist, SessionOptions options);
    ~Session() override;
    // The factory start-up uses (StartOptions::makeSession): a session with
    // its hooks installed.
    static std::unique_ptr<AppSession> Make(Playlist* playlist, const std::string& statsPath,
                                            bool quitAtEnd);
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Installs the hooks of the main window (command, timer, paint,
    // closeSession, multichannelProbe) and the statistics provider.
    void InstallHooks();
    // The main window's command dispatch; true when handled.
    bool HandleCommand(const ui::Message& m);
    void Timer();
    void Paint(ui::WindowId window);
    void CloseSession();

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
    void ShowOpeningTroubles(const std::string& message) override;
    void ShowSoundTroubles() override;
    void ShowCantChangeOptionIndex() override;
    void ScreenSize(std::int32_t* width, std::int32_t* height) const override;
    void VideoOpened(const FrameLayout& layout, std::int32_t displayWidth,
                     std::int32_t displayHeight) override;
    void VideoClosed() override;
    void RefreshMenus() override;
    void Repaint() override;
    FramePresenter* Presenter() override { return this; }
    bool FullScreen() const override { return m_fullScreen; }
    void ShowFileName(const std::string& path) override;
    bool LoadSubtitles(const std::string& path, const std::string& storedFile) override;
    SubtitleManager& Subtitles() { return m_subtitles; }
    void LeaveFullScreen() override;

    // ---- OptionCommandHost (UI thread) ----
    void RedrawPicture() override;
    bool FileOpen() const override;
    bool PrepareReopen() override;
    void Reopen() override;
    void VolumeChanged() override;
    void StopPlayback() override { Stop(); }

    // ---- FramePresenter (playback thread) ----
    int Mode() const override;
    bool WindowExists() const override;
    void Refresh(const BlockDescriptor& front, const std::uint8_t* data) override;
    void PrepareAndDraw(std::uint8_t* frame, const BlockDescriptor& front) override;
    void DrawBufferingBar(int percent) override;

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
    // Draws the window: black, the picture, the buffering bar. UI thread.
    void DrawWindow();
    // Sets the presenter up for the open video in the window's client area.
    void SetupPresenter();
    // The picture's rectangle in the window: the display size fitted in,
    // centred.
    display::Rect PictureRect() const;
    bool WindowMessage(const ui::Message& m);
    // Playback thread: hands a frame to the presenter.
    void Present(const std::uint8_t* frame);

    Playlist* m_playlist;
    SessionOptions m_options;
    AudioOutput m_audio;
    std::unique_ptr<PlayerCore> m_core;
    StatsLog m_stats;
    bool m_closed = false;
    // The AppHooks members this session filled in (InstallHooks).
    std::vector<void*> m_installed;

    std::unique_ptr<CommandDispatch> m_dispatch;
    SubtitleManager m_subtitles;
    // UI thread writes; the playback thread reads it through PlayerCore.
    std::atomic<bool> m_fullScreen{false};
    ui::Rect m_windowedRect;      // the window before full screen
    bool m_cursorShown = true;    // what ShowCursor was last told
    bool m_playWhenIdle = false;  // a play command waits for the playlist's worker

    VideoOutput m_video;
    bool m_videoOpen = false;  // UI thread: a video stream is open
    FrameLayout m_layout;      // UI thread; the playback thread reads it while open
    std::int32_t m_displayWidth = 0, m_displayHeight = 0;  // UI thread
    std::atomic<bool> m_framePosted{false};
    // The buffering bar: shown while the playback thread waits for the
    // queue to fill (it sets both), hidden by the next frame.
    std::atomic<bool> m_barShown{false};
    std::atomic<int> m_barPercent{0};
    std::atomic<std::int64_t> m_framesShown{0};  // playback thread counts, statistics read
};

}  // namespace morvent
