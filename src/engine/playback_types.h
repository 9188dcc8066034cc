#pragma once
// What the playback thread shares with the media session (PlayerCore), the
// user-interface thread and the presenter, and the narrow interfaces through
// which it reaches everything outside itself. PlayerCore owns the objects
// behind these interfaces and implements them; tests put fakes in their place.
//
// Lock order: the session lock (SessionState::lock, the PlayerCore lock) is
// taken before the AudioOutput lock, never the other way round. The playback
// thread calls AudioControl only while it does not hold the session lock, so
// an implementation may take the audio lock inside. SampleQueue locks are
// leaves.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "pipeline/sample_queue.h"
#include "platform/time_units.h"

namespace morvent {

class PlayerSettings;

// Session states of PlayerCore; the numbers are compared and stored.
enum SessionStateCode : std::int32_t {
    kSessionClosed = 0,
    kSessionPaused = 1,
    kSessionPlaying = 2,
    kSessionOpening = 3,
};

// Window commands the playback thread posts to the main window.
inline constexpr int kCommandShowCursor = 32863;  // argument 1 show, 0 hide
inline constexpr int kCommandNextFile = 32818;    // "Playback_NextFile"

// Media times are 100-ns units.

// The clock rate used when a session has no audio, or reports none.
inline constexpr std::uint32_t kDefaultClockRate = 44100;
// Most frame steps that may wait while paused; further presses are ignored.
inline constexpr std::int32_t kMaxFrameSteps = 5;
// Brightness points the paused picture loses at most (one per fade tick).
inline constexpr std::int32_t kMaxFadeLevel = 50;

// Session clock <-> media time, through a 128-bit intermediate, truncating.
// A rate of 0 is taken as kDefaultClockRate so that no caller divides by 0.
std::int64_t ClockToPosition(std::int64_t clock, std::uint32_t rate);
std::int64_t PositionToClock(std::int64_t position, std::uint32_t rate);

// The fields of PlayerCore that the playback thread reads and writes. They
// are all guarded by `lock`, which is the PlayerCore lock itself: PlayerCore
// embeds this record and uses its lock for the rest of its fields too.
struct SessionState {
    mutable std::mutex lock;
    std::int32_t state = kSessionClosed;  // SessionStateCode
    // The session clock in units of 1/clockRate. 64 bits: 32 would wrap
    // 12 hours into a file at 48 kHz.
    std::int64_t audioClock = 0;
    std::uint32_t clockRate = kDefaultClockRate;
    std::int64_t position = 0;       // current position, 100 ns
    std::int64_t startPosition = 0;  // where the current run started, 100 ns
    std::int64_t duration = 0;       // 100 ns; 0 unknown
    std::uint32_t droppedFrames = 0;
    std::uint32_t frameBytes = 0;  // one decoded frame (FrameLayout's frame size)
    bool hasAudio = false;         // the session plays sound
    bool openComplete = false;     // set at the end of every successful open
};

// Values shared between the playback thread, the user-interface thread and
// the presenter. Each is one atomic word: writers replace it whole, and no
// lock is needed or held. "Thread" says who writes; everyone may read.
struct PlaybackShared {
    // Playback thread (and PlayerCore's Start/Stop, which clear it while no
    // playback thread runs): the thread treats the session as playing.
    std::atomic<bool> running{false};
    // Playback thread: 0 no fade; 1..kMaxFadeLevel brightness points taken
    // off the picture the presenter prepares while paused with "Fadeout".
    std::atomic<std::int32_t> fadeLevel{0};
    // UI thread raises (RequestFrameStep), playback thread consumes.
    std::atomic<std::int32_t> frameStepCount{0};
    // UI thread raises on a layout change; the presenter's refresh hook
    // handles them and sets them to 0. The thread draws at once while > 0.
    std::atomic<std::int32_t> presentPending{0};
    std::atomic<std::int32_t> secondPending{0};
    // Any thread: an on-screen layer changed, the picture must be drawn again.
    std::atomic<bool> osdRedraw{false};
    // Presenter sets it once it adjusted the front frame in place; the
    // playback thread clears it whenever another frame becomes the front.
    std::atomic<bool> frameProcessed{false};
    // UI thread sets it on a volume command; the playback thread clears it.
    std::atomic<bool> volumeChanged{false};
    // 100-ns units left before the cursor hides again in full screen. UI
    // thread sets it on mouse moves; the playback thread counts it down.
    std::atomic<std::int64_t> cursorCountdown{0};
    // The cursor state last asked for. The UI thread sets it when it shows
    // or hides the cursor; the playback thread sets it when it posts
    // kCommandShowCursor, so that one change is posted once.
    std::atomic<bool> cursorVisible{true};
    // UI thread: a menu or dialog is open; the cursor countdown stands still.
    std::atomic<bool> dialogOpen{false};
    // UI thread sets, the screenshot step clears.
    std::atomic<bool> screenshotRequest{false};
    // Playback thread: start time of the frame at the front of the queue.
    std::atomic<std::int64_t> lastShownTime{-1};
    // Playback thread, at its end: the position the file continues from.
    std::atomic<std::int64_t> rememberedPosition{0};

    // UI thread: one more frame step, unless kMaxFrameSteps already wait.
    // True when the step was counted.
    bool RequestFrameStep();
};

// A clock that counts at a fixed rate: the master clock (the session's clock
// rate) and the fade ticker (24 per second). HighResClock in the player;
// tests drive a fake one.
class PlaybackClock {
public:
    virtual ~PlaybackClock() = default;
    // Units since the last Reset; 32 bits, wrapping.
    virtual std::int32_t Elapsed() = 0;
    virtual void Reset() = 0;
    // True, counting one step, whenever Elapsed differs from the last step.
    virtual bool Ticked() = 0;
};
// HighResClock(multiplier, divisor) behind the interface.
std::unique_ptr<PlaybackClock> MakeHighResPlaybackClock(std::int64_t multiplier,
                                                        std::int64_t divisor);

// The sound output. Called by the playback thread without the session lock
// held; each call takes the audio output's own lock.
class AudioControl {
public:
    virtual ~AudioControl() = default;
    virtual void StartAudio() = 0;  // resumes where it stopped; repeated calls do nothing
    virtual void StopAudio() = 0;
    virtual void SetAudioVolume(int percent) = 0;
};

// The presenter. Playback thread only, without the session lock held.
class FramePresenter {
public:
    virtual ~FramePresenter() = default;
    // The presenter's output mode (video/video_output.h VideoMode).
    virtual int Mode() const = 0;
    // Whether the main window exists, so that drawing makes sense.
    virtual bool WindowExists() const = 0;
    // Runs every pass with the front frame (null data when there is none):
    // handles the present-pending counts of PlaybackShared and sets them to 0.
    virtual void Refresh(const BlockDescriptor& front, const std::uint8_t* data) = 0;
    // Adjusts the front frame in place (picture adjustments, the fade level,
    // on-screen layers, subtitles at the frame's time) unless
    // PlaybackShared::frameProcessed is set, sets that flag, and draws it.
    virtual void PrepareAndDraw(std::uint8_t* frame, const BlockDescriptor& front) = 0;
    // Draws the buffering bar (RenderBufferingBar) at the bottom of the client area.
    virtual void DrawBufferingBar(int percent) = 0;
};

// The on-screen layers and texts. Playback thread, without the session lock.
// Texts are language keys; the implementation translates them.
class OverlayHooks {
public:
    virtual ~OverlayHooks() = default;
    // Whether any of the on-screen layers is active (animating or timed).
    virtual bool AnyLayerActive() { return false; }
    virtual void UpdateVolumeBar() {}
    // An on-screen message: a language key shown in a COLORREF colour.
    virtual void ShowMessage(const char* languageKey, std::uint32_t colour) {
        (void)languageKey;
        (void)colour;
    }
    // A message titled with a language key over a ready text.
    virtual void ShowTitledMessage(const char* titleKey, const std::string& text,
                                   std::uint32_t colour) {
        (void)titleKey;
        (void)text;
        (void)colour;
    }
    virtual void UpdatePositionLayer(std::int64_t position) { (void)position; }
    // The performance diagnosis text (BuildPerformanceDiagnosis); empty when
    // no costly feature is in use.
    virtual std::string PerformanceDiagnosis() { return {}; }
};

// Recording and screenshots, playback thread. CaptureStep runs under the
// session lock (it may not take it again); the rest without. The frame is
// null when the queue has none to show.
class CaptureHooks {
public:
    virtual ~CaptureHooks() = default;
    virtual bool CaptureRunning() { return false; }
    virtual void CaptureStep(const std::uint8_t* frame, const BlockDescriptor& front) {
        (void)frame;
        (void)front;
    }
    // Runs when PlaybackShared::screenshotRequest is set; clears it.
    virtual void ScreenshotStep(const std::uint8_t* frame, const BlockDescriptor& front) {
        (void)frame;
        (void)front;
    }
};

// The media back end. Playback thread, without the session lock; both calls
// must be cheap, they run on every pass.
class BackEndControl {
public:
    virtual ~BackEndControl() = default;
    // Delivery priority of the source's video pins: 0 normal, -1 below normal.
    virtual void SetDeliveryPriority(int priority) = 0;
    // The position the video pin should have reached; a pin that is behind
    // jumps to the key frame before it.
    virtual void SetPendingSeek(std::int64_t position) = 0;
};

// The main window. Playback thread, without the session lock.
class MainWindowLink {
public:
    virtual ~MainWindowLink() = default;
    // Posts WM_COMMAND id with an argument; never waits for the window.
    virtual void PostCommand(int id, int argument) = 0;
    virtual bool FullScreen() const = 0;
};

// The open file's record. Playback thread, at its end, without the session lock.
class PositionRecord {
public:
    virtual ~PositionRecord() = default;
    // Stores "StartFrom" (100 ns).
    virtual void StoreStartFrom(std::int64_t position) = 0;
};

// Everything one playback thread works with. Pointers that may be null say
// so; the rest must outlive the thread (PlayerCore joins it before freeing).
struct PlaybackEnv {
    SessionState* session = nullptr;
    PlaybackShared* shared = nullptr;
    const PlayerSettings* settings = nullptr;  // null: the process-wide Settings()
    PlaybackClock* master = nullptr;           // counts at the session's clock rate
    SampleQueue* video = nullptr;
    SampleQueue* audio = nullptr;      // null without sound
    AudioControl* audioOut = nullptr;  // null without sound
    FramePresenter* presenter = nullptr;
    OverlayHooks* overlays = nullptr;   // null: no layers
    CaptureHooks* capture = nullptr;    // null: no capture
    BackEndControl* backEnd = nullptr;  // null: nothing to steer
    MainWindowLink* window = nullptr;   // null: nothing is posted
    PositionRecord* record = nullptr;   // null: nothing is stored
    // The fade ticker, 24 ticks a second; null: HighResClock(24, 1).
    std::function<std::unique_ptr<PlaybackClock>()> makeFadeTicker;
    // Sleeps; null: SleepMs. Tests advance their fake clocks here.
    std::function<void(std::uint32_t ms)> sleep;
    // Milestones ("ThreadGo Started", "Frame", ...); null: none.
    std::function<void(const char*)> trace;
};

}  // namespace morvent
