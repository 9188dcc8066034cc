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

#include "core/command_ids.h"
#include "core/live_options.h"
#include "core/presentation.h"
#include "core/sample_queue.h"
#include "platform/time_units.h"

namespace morvent {

// Session states of PlayerCore; the numbers are compared and stored.
enum SessionStateCode : std::int32_t {
    kSessionClosed = 0,
    kSessionPaused = 1,
    kSessionPlaying = 2,
    kSessionOpening = 3,
};

// Media times are 100-ns units.

// The clock rate used when a session has no audio, or reports none.
inline constexpr std::uint32_t kDefaultClockRate = 44100;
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
    const LiveOptions* settings = nullptr;  // null: the process-wide Live()
    PlaybackClock* master = nullptr;        // counts at the session's clock rate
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
