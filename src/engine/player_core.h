#pragma once
// PlayerCore: the media session. It owns which file is open, the media back
// end that decodes it, the two sample queues the back end's sink fills, the
// playback thread and the audio feed, and the session clock.
//
// Threads: Open, OpenWithFileSettings, Start, Stop, Seek, Close, Play, Pause,
// PrepareReopen and Reopen run on the user-interface thread. The playback
// thread reaches the session through the interfaces PlayerCore implements
// (AudioControl, BackEndControl, MainWindowLink, PositionRecord) and through
// SessionState; the audio feed thread through AudioClockHost.
//
// Locks: m_session.lock is the PlayerCore lock; it guards SessionState and
// every field below marked "session lock". It comes before the AudioOutput
// lock. The playback thread is joined (Stop) without the lock held, because
// its routine takes it. Fields marked "UI thread" are only touched by the
// user-interface thread, so they need no lock.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "audio/audio_filters.h"
#include "audio/audio_output.h"
#include "core/frame_layout.h"
#include "core/media_failure.h"
#include "core/sample_queue.h"
#include "engine/playback_thread.h"
#include "engine/playback_types.h"
#include "pipeline/media_back_end.h"

namespace morvent {

class MediaBackEnd;
class Playlist;
class FileRecordStore;
class FileRecord;

// The video queue never takes more than this, whatever memory is free.
inline constexpr std::uint64_t kMaxVideoQueueBytes = 0x8000000;  // 128 MiB
// Fewest frames the video queue holds, even when memory is short.
inline constexpr std::size_t kMinVideoFrames = 10;
// Low-water mark of the video queue: below it the source delivers at normal priority.
inline constexpr std::size_t kVideoLowWater = 10;
// Frame rate used when the back end reports none.
inline constexpr std::int64_t kFallbackFrameRate = 24;

// The display size for a decoded size: the fixed table of known broadcast
// and CD formats, 4:3 sizes unchanged, anything else the back end's answer
// (backEndWidth x backEndHeight).
void DisplaySizeFor(std::int32_t width, std::int32_t height, std::int32_t backEndWidth,
                    std::int32_t backEndHeight, std::int32_t* displayWidth,
                    std::int32_t* displayHeight);

// The video queue's memory budget for "BufSize" (0..4) and the available
// memory, capped at kMaxVideoQueueBytes.
std::uint64_t VideoQueueBudget(std::uint64_t available, int bufSize);
// Frames the video queue holds: budget / frameBytes, at least kMinVideoFrames.
std::size_t VideoQueueFrames(std::uint64_t budget, std::uint32_t frameBytes);

// Audio slots covering as long as `frames` video frames of rate/scale
// (R x frames x scale / rate / S - N), at least N + 5.
std::size_t AudioQueueSlots(std::uint32_t sampleRate, std::uint32_t samplesPerBlock, int segments,
                            std::size_t frames, std::int64_t rate, std::int64_t scale);

// Room below the picture for subtitles ("OutsideScreen"): the display height
// grows to the screen's aspect, half the extra below the picture.
struct OutsidePadding {
    std::int32_t displayLines = 0;  // added to the display height
    std::int32_t sourceLines = 0;   // added to the decoded height
};
OutsidePadding ComputeOutsidePadding(std::int32_t sourceHeight, std::int32_t displayWidth,
                                     std::int32_t displayHeight, std::int32_t screenWidth,
                                     std::int32_t screenHeight);

// What the session needs from the windows around it. The player's window
// code implements it; tests record the calls. All on the user-interface
// thread, except PostCommand, which any thread may call.
class SessionHost {
public:
    virtual ~SessionHost() = default;
    virtual void PostCommand(int id, int argument) {
        (void)id;
        (void)argument;
    }
    virtual void SendCommand(int id, int argument) {
        (void)id;
        (void)argument;
    }
    virtual bool FullScreen() const { return false; }
    // Leaves full screen, shows the cursor, lays the window out again.
    virtual void LeaveFullScreen() {}
    virtual void RefreshMenus() {}
    virtual void Repaint() {}
    virtual void SetCaption(const std::string& caption) { (void)caption; }
    // The program title, shown when no file is open.
    virtual std::string ProgramTitle() const { return "Morvent Player"; }
    // The message boxes of a failed open (what went wrong, to be put into
    // words by the host) and of a sound device that would not open.
    virtual void ShowOpeningTroubles(const MediaFailures& failures) { (void)failures; }
    virtual void ShowSoundTroubles() {}
    virtual void ShowCantChangeOptionIndex() {}
    virtual void ScreenSize(std::int32_t* width, std::int32_t* height) const {
        *width = 1920;
        *height = 1080;
    }
    // The picture of a newly opened file: decoded layout and display size.
    // The presenter is set up here.
    virtual void VideoOpened(const FrameLayout& layout, std::int32_t displayWidth,
                             std::int32_t displayHeight) {
        (void)layout;
        (void)displayWidth;
        (void)displayHeight;
    }
    virtual void VideoClosed() {}
    // True while a video plays: the screen must not blank or sleep.
    virtual void KeepScreenAwake(bool awake) { (void)awake; }
    // Shows the file name as an on-screen message.
    virtual void ShowFileName(const std::string& path) { (void)path; }
    // Clears the subtitles and, when wanted, searches them for the open file.
    // True when a subtitle file was loaded.
    virtual bool LoadSubtitles(const std::string& path, const std::string& storedFile) {
        (void)path;
        (void)storedFile;
        return false;
    }
    // The playback thread's presenter; null: frames are timed but not drawn.
    virtual FramePresenter* Presenter() { return nullptr; }
    virtual OverlayHooks* Overlays() { return nullptr; }
    // Screenshots and recording; null: none. Must outlive the open file.
    virtual CaptureHooks* Capture() { return nullptr; }
};

// What the file properties dialog shows of the open file.
struct StreamFacts {
    VideoProperties video;
    AudioProperties audio;
    bool hasAudio = false;
    int videoSubtype = 0;  // what the video sink receives (VideoSubtypeCode)
    // The display size the file gives itself, before a per-file aspect.
    std::int32_t ownDisplayWidth = 0, ownDisplayHeight = 0;
};

class PlayerCore final : public AudioClockHost,
                         public AudioControl,
                         public BackEndControl,
                         public MainWindowLink,
                         public PositionRecord {
public:
    // The playlist gives the file to open and holds the file records; the
    // audio output is shared with the rest of the program. Neither is owned.
    PlayerCore(Playlist* playlist, AudioOutput* audio, SessionHost* host);
    ~PlayerCore() override;  // closes
    PlayerCore(const PlayerCore&) = delete;
    PlayerCore& operator=(const PlayerCore&) = delete;

    // ---- User-interface thread ----
    // Opens the playlist's current entry and starts it paused at the resume
    // or remembered position. True when the file plays.
    bool Open();
    // Open, then the per-file values and the subtitles.
    bool OpenWithFileSettings();
    // (Re)starts decoding and playback at position; forward: the target
    // lies after the current position.
    void Start(std::int64_t position, bool forward);
    // Stops the threads and the back end; the file stays open.
    void Stop();
    // Stop then Start at position, keeping paused or playing. Nothing
    // happens without a file, or on a file that cannot seek unless the
    // target is 0.
    void Seek(std::int64_t position);
    void Close(bool keepLayout);
    void Play();
    void Pause();
    // Close and open the same file again at the same position and play
    // state. PrepareReopen fails (with the "Restriction" message) on a file
    // that cannot seek; it then sends "Playback_Stop".
    bool PrepareReopen();
    void Reopen();
    // Jump requests: one more frame step while paused.
    bool RequestFrameStep() { return m_shared.RequestFrameStep(); }

    // The next Open's start (the play command sets it from "StartFrom").
    void SetRememberedStart(std::int64_t position) { m_rememberedStart = position; }
    void ClearResumePosition() { m_resumePosition = -1; }
    std::int64_t ResumePosition() const { return m_resumePosition; }
    // Set when the back end could not open the file at all ("CantOpenFile"):
    // the timer moves on to the next entry. Cleared by TakeOpenFailed.
    bool TakeOpenFailed();

    // ---- Any thread ----
    int State() const;
    std::int64_t Position() const;
    std::int64_t Duration() const;
    std::uint32_t DroppedFrames() const;
    bool IsOpen() const;  // state 1 or 2
    bool CanSeek() const;
    bool HasAudio() const;
    std::string CurrentFile() const;
    std::int32_t DisplayWidth() const;
    std::int32_t DisplayHeight() const;
    // The queue sizes of the open file (tests, statistics).
    std::size_t VideoQueueCapacity() const { return m_videoQueue.Capacity(); }
    std::size_t VideoQueueCount() const { return m_videoQueue.Count(); }
    // The decoders have delivered the open file's last picture.
    bool VideoEnded() const { return IsOpen() && m_videoQueue.EndOfStream(); }
    std::size_t AudioQueueCount() const { return m_audioQueue.Count(); }
    // For the statistics: the container's description and the filters of
    // the video or audio chain, as the back end lists them. UI thread.
    std::string ContainerText() const;
    std::vector<std::string> DecoderChain(bool video) const;
    std::size_t AudioQueueCapacity() const { return m_audioQueue.Capacity(); }
    // The audio streams that reached the sink after the open file (which 0)
    // and after its external audio file too (which 1, both together); 0 when
    // nothing is open. UI thread.
    int AudioStreamCount(int which) const;
    // The open file's stream facts; false when nothing is open. UI thread.
    bool Facts(StreamFacts* facts) const;
    // The property pages of the index-th filter of a chain (in DecoderChain's
    // order) as "name = value" lines; empty when it has none. UI thread.
    std::string FilterPropertyPages(bool video, int index) const;
    // The per-file audio skew and subtitle shift in milliseconds, as the
    // session applies them now (the audio feed reads the skew per block).
    std::int32_t AudioSkew() const;
    void SetAudioSkew(std::int32_t ms);
    std::int32_t SubtitleShift() const;
    void SetSubtitleShift(std::int32_t ms);
    int AudioSegments() const;
    // The sample rate of the sound playing; 0 without sound.
    std::uint32_t AudioSampleRate() const;
    // The format of the sound playing; all 0 without sound.
    AudioFormat OpenAudioFormat() const;
    // The decoded frame's layout (one video slot).
    FrameLayout Layout() const;
    // The video's time base: frames per second as rate / scale; 0/0 when
    // nothing is open.
    void TimeBase(std::int64_t* rate, std::int64_t* scale) const;
    // The sample audible now in milliseconds of media time; false without
    // sound playing.
    bool AudibleTimeMs(double* ms) const;
    PlaybackShared& Shared() { return m_shared; }
    // Milestones, for tests and MORVENT_TRACE.
    void SetTrace(std::function<void(const char*)> trace) { m_trace = std::move(trace); }
    // Free memory as the queue sizing sees it; tests pin it.
    void SetMemoryProbe(std::function<std::uint64_t()> probe) { m_memoryProbe = std::move(probe); }

    // ---- AudioClockHost (audio feed thread, session lock held) ----
    std::mutex& ClockLock() override { return m_session.lock; }
    std::int64_t AudioClock() const override { return m_session.audioClock; }
    void SetAudioClock(std::int64_t value) override { m_session.audioClock = value; }
    std::int32_t AudioDelayMs() const override { return m_audioDelay; }
    void SetAudioLow(bool low) override { m_audioLow = low; }

    // ---- AudioControl (playback thread, no session lock) ----
    void StartAudio() override;
    void StopAudio() override;
    void SetAudioVolume(int percent) override;

    // ---- BackEndControl (playback thread) ----
    void SetDeliveryPriority(int priority) override;
    void SetPendingSeek(std::int64_t position) override;

    // ---- MainWindowLink (playback thread) ----
    void PostCommand(int id, int argument) override;
    bool FullScreen() const override;

    // ---- PositionRecord (playback thread) ----
    void StoreStartFrom(std::int64_t position) override;

private:
    void Trace(const char* milestone);
    void FailOpen(const MediaFailures& failures);
    bool OpenAudio();
    void StopLocked();
    void WriteBackRecord();

    Playlist* m_playlist;
    AudioOutput* m_audio;
    SessionHost* m_host;
    SessionHost m_nullHost;

    SessionState m_session;
    PlaybackShared m_shared;

    // Session lock for the values the threads read; the back end, queues
    // and threads are replaced only by the UI thread while no worker runs.
    std::unique_ptr<MediaBackEnd> m_backEnd;
    SampleQueue m_videoQueue;
    SampleQueue m_audioQueue;
    std::unique_ptr<PlaybackThread> m_playback;    // UI thread
    std::unique_ptr<PlaybackClock> m_masterClock;  // UI thread; read by the playback thread
    AudioFormat m_audioFormat;                     // UI thread, fixed while open
    // The pre-fill and the feed thread take turns on it; its state outlives files.
    AudioFilters m_audioFilters;
    bool m_audioOpen = false;                              // UI thread
    int m_segments = 0;                                    // session lock
    FrameLayout m_layout;                                  // session lock
    std::int32_t m_sourceWidth = 0, m_sourceHeight = 0;    // session lock
    std::int32_t m_displayWidth = 0, m_displayHeight = 0;  // session lock
    std::int32_t m_unpaddedDisplayHeight = 0;              // session lock
    OutsidePadding m_padding;                              // session lock
    std::int64_t m_rate = 0, m_scale = 0;                  // session lock: time base
    std::int32_t m_savedWidth = 0, m_savedHeight = 0;      // UI thread
    std::string m_currentFile;                             // session lock
    bool m_canSeek = false;                                // session lock
    std::int32_t m_audioDelay = 0;                         // session lock
    std::int32_t m_subtitleDelay = 0;                      // session lock
    // Hands the two shifts above to the presenter's chain; session lock held.
    void PublishSubtitleShiftLocked();
    std::int32_t m_zoom = 0, m_deltaX = 0, m_deltaY = 0;  // session lock
    std::int32_t m_audioStream = 0;                       // session lock
    std::atomic<bool> m_audioLow{false};
    bool m_screenSaverOff = false;  // UI thread
    // The display size the file gives itself, before its per-file aspect.
    std::int32_t m_ownDisplayWidth = 0, m_ownDisplayHeight = 0;  // session lock

    // UI thread: where the next Open starts.
    std::int64_t m_rememberedStart = 0;
    std::int64_t m_resumePosition = -1;
    bool m_resumePaused = false;
    bool m_openFailed = false;

    std::function<void(const char*)> m_trace;
    std::function<std::uint64_t()> m_memoryProbe;
};

}  // namespace morvent
