#pragma once
// PlaybackThread: times the decoded frames of the video queue against the
// session clock and has them drawn.
//
// The thread keeps the session clock moving with the master clock while
// playing, waits for each frame's due time, drops late frames according to
// the frame-dropping setting ("SkipFrame"), pauses and resumes the sound,
// darkens the paused picture ("Fadeout"), steps single frames while paused,
// buffers when the decoder runs dry (strategy 2), hides the cursor in full
// screen, keeps the position display current and, at the end of the file,
// stores the position to continue from and asks for the next playlist entry.
//
// Frame-dropping strategies ("SkipFrame"):
//   0  frames more than a frame late are skipped; below 30 % queue fill
//      every second frame is forced out until the fill is back above 40 %
//   1  frames more than a frame late are skipped (at most 6 in a row), and
//      frames more than a second late while more than 8 wait (at most 8)
//   2  like 1, and an empty queue pauses playback until it has refilled
//   3  nothing is skipped, the source never jumps
// "Late" is measured at the screen: a frame is handed to the presenter its
// latency (FramePresenter::PresentLatency) before it is due.
//
// One object serves one run: PlayerCore's Start makes a new one after it has
// set the session clock and position, Stop lowers its priority, joins it
// and deletes it before touching the queues or the master clock.
//
// Threads: Start and Join are called by the session's owner (the user-
// interface thread); Join never with the session lock held, since the
// routine takes that lock. The routine runs Begin, Pass until it returns
// false, then Finish; tests call those three directly, without a thread, with fake
// clocks in the PlaybackEnv. Everything under "Thread-local" below belongs
// to whichever thread runs the routine.
#include <cstdint>
#include <memory>

#include "engine/playback_types.h"
#include "platform/thread.h"

namespace morvent {

// The longest stretch of clock time the frame wait covers at once: a fifth
// of a second, so that the loop stays responsive.
inline constexpr std::int32_t kWaitDivisor = 5;
// The longest single sleep while a frame is not yet due, in milliseconds.
inline constexpr std::int64_t kMaxDueSleepMs = 8;
// The most a frame is handed to the presenter ahead of its time to make up
// for the presenter's latency (100 ns): 40 ms.
inline constexpr std::int64_t kMaxPresentLead = 400'000;
// How often and how long the start waits for the first two frames.
inline constexpr int kWarmupPolls = 1000;
inline constexpr std::uint32_t kWarmupPollMs = 10;
// The buffering of strategy 2 gives up after this many 50 ms steps without
// a new frame (2 s).
inline constexpr int kBufferingSteps = 40;
inline constexpr std::uint32_t kBufferingStepMs = 50;
// The performance hint shows at most this often (100 ns): 30 s, first after 1 s.
inline constexpr std::int64_t kSpeedHintInterval = 300'000'000;
inline constexpr std::int64_t kSpeedHintFirst = 10'000'000;
// How long the cursor stays after a volume change (100 ns).
inline constexpr std::int64_t kVolumeCursorTime = 20'000'000;
// Colours of the on-screen messages (COLORREF).
inline constexpr std::uint32_t kPausedColour = 0xFFFFFF;
inline constexpr std::uint32_t kSpeedHintColour = 0xFF8080;

class PlaybackThread {
public:
    explicit PlaybackThread(const PlaybackEnv& env);
    ~PlaybackThread();  // joins
    PlaybackThread(const PlaybackThread&) = delete;
    PlaybackThread& operator=(const PlaybackThread&) = delete;

    // ---- Owner (user-interface thread) ----

    // Creates the worker at above-normal priority and starts it. False when
    // it was started before.
    bool Start();
    // Changes the worker's priority (Stop lowers it to normal before joining).
    void SetPriority(int priority);
    // Asks the routine to end and waits for it.
    void Join();
    bool IsRunning() const;

    // ---- The routine's steps, for the worker or a test ----

    // Thread start: volume, warm-up wait for two frames, clocks.
    void Begin();
    // One pass of the loop; false when the loop is over (end of stream,
    // stop requested, or the session left the paused and playing states).
    bool Pass();
    // Thread end: stores the position to continue from and, at the end of
    // the file, posts kCmdNextEntry.
    void Finish();
    // Makes KeepRunning false, as Join does, without waiting.
    void RequestStop();

    // ---- Observers (tests; the routine's thread or after Join) ----
    int SkipRun() const { return m_skipRun; }
    int WarmupCount() const { return m_warmup; }
    bool ForceSkip() const { return m_forceSkip; }
    bool EndReached() const { return m_endReached; }
    int OwnPriority() const { return m_ownPriority; }
    bool HasPausedCopy() const { return m_pausedCopy != nullptr; }

private:
    bool KeepRunning() const;
    void Sleep(std::uint32_t ms);
    void Trace(const char* milestone);
    const LiveOptions& Options() const;
    int State() const;
    // Folds the master clock's progress into the session clock (while
    // running) and recomputes the position. Session lock held.
    std::int64_t AdvanceClockLocked(std::int64_t* accumulated);
    void WaitForDueTime(std::int64_t* oldPosition);
    void ReadFront();
    void HandleVolumeChange();
    void SetPriorities();
    bool Starving() const;
    void Buffer();
    void SpeedHint();
    void Present();
    void AdvancePlaying();
    void AdvancePaused();
    void UpdatePositionDisplay();
    void StopSound();
    void StartSound();
    std::size_t FrameBytes() const;
    void FreePausedCopy();

    PlaybackEnv m_env;
    // Set by Start before the worker runs and kept until the object goes;
    // the routine only calls its SetPriority, which has its own lock.
    std::unique_ptr<WorkerThread> m_worker;
    std::atomic<bool> m_stop{false};  // any thread

    // Thread-local.
    std::unique_ptr<PlaybackClock> m_fadeTicker;
    BlockDescriptor m_front;  // the frame on screen
    std::uint8_t* m_frontData = nullptr;
    BlockDescriptor m_next;         // the frame after it
    std::int32_t m_lastMaster = 0;  // last master clock reading
    std::int64_t m_waitLimit = 0;   // W, clock units
    std::int64_t m_position = 0;    // copy of the session position
    std::int64_t m_lead = 0;        // the presenter's latency, 100 ns
    int m_skipRun = 0;
    bool m_forceSkip = false;
    bool m_starving = false;
    int m_warmup = 0;
    std::int64_t m_speedHintCountdown = kSpeedHintFirst;
    bool m_redraw = true;
    std::int64_t m_lastDisplay = -1;
    // The clean paused picture, so that a new fade level or layer is drawn
    // over the original rather than over an already darkened frame.
    std::unique_ptr<std::uint8_t[]> m_pausedCopy;
    std::size_t m_pausedBytes = 0;
    bool m_hasAudio = false;  // the session's, read once at the start
    int m_ownPriority = kPriorityAboveNormal;
    bool m_endReached = false;
};

}  // namespace morvent
