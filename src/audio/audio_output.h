#pragma once
// AudioOutput: the audio renderer. It plays decoded PCM from the audio
// SampleQueue through a SoundRing of N equal segments (one queue block fills
// one segment exactly):
//   - SegmentNotifyThread records which segment the device has entered
//     (PlaySegment); the writer keeps every other segment filled.
//   - The pre-fill fills all N segments before playback (re)starts.
//   - AudioFeedThread refills each segment as soon as it has been played,
//     runs the audio filters over it and pulls the session clock
//     (AudioClock) towards the sample that is audible now.
//   - MultichannelProbe tells at start-up whether six-channel output works.
// There is one AudioOutput for the whole program, opened once per file that
// has sound.
//
// Threads:
//   - OpenAudio, CloseAudio, PrepareSegments, PreFill, StartFeed, StopFeed:
//     the media session (user-interface thread).
//   - StartAudio, StopAudio, SetAudioVolume: the playback thread and the
//     media session.
//   - SegmentNotifyThread and AudioFeedThread are owned here.
//   - The getters: any thread, except FeedRunning (the media session).
// Locks: m_lock guards every field and every call into the ring, except
// m_playSegment, an atomic that the notify thread writes alone. The session
// lock (AudioClockHost::ClockLock, the PlayerCore lock) comes BEFORE m_lock:
// a thread that holds the session lock may call into AudioOutput, never the
// other way round. The feed thread takes m_lock and the session lock one
// after the other, never both at once, and it only tries for the session
// lock while it is not asked to stop, so StopFeed and CloseAudio (which join
// it) may be called with the session lock held.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/sound/sound_ring.h"
#include "platform/thread.h"

namespace morvent {

class SampleQueue;

// The audio stream's format as the media source reports it, and the
// geometry of one audio queue block.
struct AudioFormat {
    std::uint32_t channels = 0;
    std::uint32_t channelMask = 0;  // speaker bits
    bool sixteenBit = true;         // false: 8-bit unsigned
    std::uint32_t sampleRate = 0;   // Hz
    std::uint32_t samplesPerBlock = 0;
    std::uint32_t blockBytes = 0;  // samplesPerBlock x channels x bytes per sample

    std::uint32_t BlockAlign() const { return channels * (sixteenBit ? 2u : 1u); }
};

// Segments of the ring for a stream: 3, grown by one while the ring would
// hold less than a second (N x samplesPerBlock < rate). 0 when
// samplesPerBlock is 0, or when the count would exceed kSoundMaxSegments.
int AudioSegmentCount(std::uint32_t rate, std::uint32_t samplesPerBlock);

// The attenuation (hundredths of a decibel, -10000..0) for a volume in per
// cent: a curve from -30 dB at 0 % to 0 dB at 100 %.
int VolumeToAttenuation(int percent);

// 100-ns media time to samples at rate, truncated, 128-bit intermediate.
std::int64_t TimeToSamples(std::int64_t time100ns, std::uint32_t rate);

// The feed thread's two clock rules, as plain functions.
//
// ResyncFeedPosition: p is the running sample position, the media sample at
// the start of the segment now playing. The block just written starts
// (N - 1) segments after it, so its time gives what p should be; when the
// two are more than rate / 8 apart (a gap or jump in the stream), the
// block's time wins.
std::int64_t ResyncFeedPosition(std::int64_t p, std::int64_t blockStart100ns, std::uint32_t rate,
                                int segments, std::uint32_t samplesPerBlock);
// PullAudioClock: the new AudioClock for a measured candidate. More than
// rate / 8 off: jump to it; more than a millisecond off: halfway towards it;
// closer: unchanged. The pull runs with every block the feed writes (every
// 20-30 ms), so halving keeps the clock within about a millisecond of the
// sound even when the device runs a little fast or slow: a wider dead band
// let the picture drift up to that band ahead or behind before anything
// happened, and the drift showed as a saw-tooth in A-V. Steps under a
// millisecond are not seen in the picture.
inline constexpr std::uint32_t kClockDeadBandDivisor = 1000;
std::int64_t PullAudioClock(std::int64_t clock, std::int64_t candidate, std::uint32_t rate);

// What the feed thread needs from the media session; PlayerCore implements
// it. Lock order: ClockLock before AudioOutput's lock.
class AudioClockHost {
public:
    virtual ~AudioClockHost() = default;
    // The session lock that guards AudioClock and AudioDelay.
    virtual std::mutex& ClockLock() = 0;
    // Called by the feed thread with ClockLock held. AudioClock counts
    // samples at the clock rate, which is the audio sample rate while a file
    // with sound plays. It is 64-bit: a 32-bit sample count runs out after
    // about 12 hours at 48 kHz.
    virtual std::int64_t AudioClock() const = 0;
    // Also marks the audio clock valid; called on every steady-state pass,
    // even when the value is unchanged.
    virtual void SetAudioClock(std::int64_t value) = 0;
    // The user's audio shift in milliseconds (positive: sound later).
    virtual std::int32_t AudioDelayMs() const = 0;
    // Called by the feed thread without locks: whether the audio queue runs
    // low, so that the media source favours reading audio.
    virtual void SetAudioLow(bool low) = 0;
};

// The audio filters, run in place over one block (the segment it went into).
using AudioFilterFn = std::function<void(std::uint8_t* block, const AudioFormat& format)>;

struct AudioFeedParams {
    AudioFormat format;
    std::int64_t startTime = 0;  // where playback starts, 100-ns units
    SampleQueue* queue = nullptr;
    AudioClockHost* host = nullptr;  // may be null: the clock is then not corrected
    AudioFilterFn filters;           // may be empty
};

class AudioOutput {
public:
    AudioOutput();
    ~AudioOutput();  // closes
    AudioOutput(const AudioOutput&) = delete;
    AudioOutput& operator=(const AudioOutput&) = delete;

    // Closes whatever was open, then opens a ring of segmentCount segments
    // (at least 2) of samplesPerSegment frames, stopped, segment 0 cued, and
    // starts SegmentNotifyThread. False, closed, with LastError set when the
    // device cannot be opened or refuses the format. The ring has volume
    // control when the setting "VControl" is on at this moment.
    bool OpenAudio(std::uint32_t sampleRate, std::uint32_t channels, std::uint32_t channelMask,
                   bool sixteenBit, std::uint32_t samplesPerSegment, int segmentCount,
                   const SoundOptions& options = {});
    // Stops the feed and notify threads and closes the ring. Safe when closed.
    void CloseAudio();
    bool IsOpen() const;
    std::string LastError() const;
    // The backend and driver of the open ring ("sdl"/"dummy", "null"/"null").
    SoundOpenInfo OpenInfo() const;

    // Plays / stops the ring. A repeated start or stop does nothing; a stop
    // keeps the cursor, so the next start resumes there.
    void StartAudio();
    void StopAudio();
    bool IsStarted() const;
    // Volume in per cent (the setting "Volume"); only with volume control.
    void SetAudioVolume(int percent);

    // The segment WriteSegment, locked for writing: out receives a buffer of
    // SegmentBytes. False when closed or a lock is outstanding.
    bool LockWriteSegment(std::uint8_t** out);
    // Puts the locked segment into the ring; only then WriteSegment moves on.
    bool CommitWriteSegment();

    // Pre-fill, in three steps so that the media session can release its
    // lock during the wait: PrepareSegments (under the session lock) cues
    // the stopped ring to the start of its current segment and makes that
    // the write segment; WaitForBlocks waits for the queue; PreFill fills
    // all N segments and returns how many it filled.
    void PrepareSegments();
    // Polls every 10 ms, at most 200 times, until queue holds `blocks`
    // blocks (or its stream has ended). True when they are there.
    static bool WaitForBlocks(const SampleQueue& queue, std::size_t blocks);
    int PreFill(SampleQueue& queue, const AudioFormat& format, const AudioFilterFn& filters);
    // All three, for callers without a lock to release.
    int PreRoll(SampleQueue& queue, const AudioFormat& format, const AudioFilterFn& filters);

    // Starts AudioFeedThread (stopping any earlier one first). False when
    // closed or when the parameters do not match the open ring.
    bool StartFeed(const AudioFeedParams& params);
    // Joins the feed thread; a segment it had locked is released.
    void StopFeed();
    bool FeedRunning() const;

    int Segments() const;
    std::uint32_t SegmentBytes() const;
    int PlaySegment() const { return m_playSegment.load(); }
    int WriteSegment() const;
    // The media sample audible now (without the user's audio shift), from
    // the feed's running position and the ring's play position; false while
    // no feed has started since the ring was opened.
    bool AudibleSample(std::int64_t* sample) const;
    // The ring itself, for diagnostics and tests.
    SoundRing& Ring() { return m_ring; }

private:
    void NotifyLoop(const WorkerThread::Token& token);
    void FeedLoop(const WorkerThread::Token& token, AudioFeedParams params);
    // Fills the locked segment from one queue block (silence when the block
    // has no data) and pops it. Returns whether a block was there.
    bool FillFromQueue(std::uint8_t* segment, SampleQueue& queue, const AudioFormat& format,
                       const AudioFilterFn& filters, std::int64_t* blockStart);
    // Format and segment size are fixed while open, so these need no lock.
    void FillSilence(std::uint8_t* segment) const;
    // How many frames past the latest start of `segment` the listener is
    // (negative while the device still plays the segment before it). Asks
    // the ring only; call without m_lock.
    std::int64_t FramesIntoSegment(int segment, int segments, std::uint32_t samplesPerSegment,
                                   std::uint64_t cueStarts) const;

    SoundRing m_ring;  // its own locks are leaves below m_lock

    mutable std::mutex m_lock;  // guards the fields below, except where noted
    bool m_open = false;
    bool m_started = false;
    bool m_volumeControl = false;
    std::uint32_t m_sampleRate = 0;
    std::uint32_t m_channels = 0;
    std::uint32_t m_channelMask = 0;
    bool m_sixteenBit = true;
    std::uint32_t m_samplesPerSegment = 0;
    std::uint32_t m_segmentBytes = 0;
    int m_segments = 0;
    int m_writeSegment = 0;
    int m_lockedSegment = -1;
    std::uint8_t* m_lockedData = nullptr;
    std::string m_lastError;
    SoundOpenInfo m_info;
    // The feed's running position: the media sample at the start of
    // m_feedSegment (the oldest segment, the next to be rewritten); -1 while
    // no feed has started.
    std::int64_t m_feedPosition = -1;
    int m_feedSegment = 0;
    // The ring's start count when PrepareSegments cued it: until a later
    // start, the listener waits at the start of the cued segment.
    std::uint64_t m_cueStarts = 0;

    // Written by the notify thread alone; read anywhere.
    std::atomic<int> m_playSegment{0};

    // Owned by the media session's thread (Open/Close/StartFeed/StopFeed),
    // never touched by the two workers themselves.
    std::unique_ptr<WorkerThread> m_notifyThread;
    std::unique_ptr<WorkerThread> m_feedThread;
};

// Opens 44100 Hz, 6 channels (mask 0x3F), 16-bit, 44100 samples per
// segment, 10 segments on a real device (never the "null" stand-in), sets the
// setting "live" to the outcome and closes again. Returns the outcome.
bool MultichannelProbe(AudioOutput& output, const SoundOptions& options = {});

}  // namespace morvent
