#pragma once
// SoundRing: a looping ring of N equal segments of PCM that an output device
// plays round and round, the way a streaming sound buffer does. The writer
// fills segments (LockSegment / UnlockSegment) and learns from a segment-start
// notification which segment the device has moved into; everything except
// the segment being played may then be rewritten.
//
// The device side is a backend chosen from a table, tried in order: "sdl"
// (an SDL2 audio device whose callback consumes the ring; SDL_AUDIODRIVER
// picks the driver, so the dummy and disk drivers work headless) and "null"
// (no device: a thread that consumes the ring at real-time pace, so that a
// machine without sound still gets a running audio clock). "manual" opens
// no device: its owner calls Render itself (tests drive the ring that way).
//
// Play position: the frame (one sample of every channel) that is audible
// now, counted from Open. The device callback counts what it consumed; what
// SDL and the device still hold (one device buffer) is subtracted, and the
// time since the last callback is added back at the sample rate, so the
// position moves smoothly and is right to within a fraction of the device
// buffer rather than a segment. It never goes backwards and never passes what
// was consumed.
//
// Threads and locks:
//   - Open, Close, Start, Stop, CueSegment, SetVolume, LockSegment,
//     UnlockSegment: the renderer, under its own lock; m_control serialises
//     Open, Close, Start and Stop.
//   - PlayPosition, Snapshot, PlaySegment, SegmentStarts: any thread.
//   - WaitSegmentStart: the renderer's notify thread. It waits on a condition
//     variable; the device thread only counts and signals, it never runs
//     renderer code.
//   - Render: the device thread (SDL's audio callback or the null thread).
// Lock order: m_control, then the SDL device lock, then m_lock (a leaf). No
// SDL call that takes the device lock is made while m_lock is held.
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/error.h"

namespace morvent {

inline constexpr std::uint32_t kSoundMaxChannels = 8;
inline constexpr std::uint32_t kSoundMinRate = 1000;
inline constexpr std::uint32_t kSoundMaxRate = 384000;
inline constexpr int kSoundMinSegments = 2;
inline constexpr int kSoundMaxSegments = 1024;
// Largest ring: 16 s of 8-channel 16-bit 192 kHz sound.
inline constexpr std::size_t kSoundMaxRingBytes = 64u << 20;
// Attenuation range in hundredths of a decibel: 0 is full volume, -10000 is
// -100 dB, as good as silence.
inline constexpr int kSoundMinAttenuation = -10000;
// Segment starts remembered for WaitSegmentStart and Snapshot; a waiter that
// falls further behind than this skips to the oldest one still held.
inline constexpr std::size_t kSoundStartHistory = 256;

struct SoundFormat {
    std::uint32_t sampleRate = 44100;
    std::uint32_t channels = 2;
    std::uint32_t channelMask = 0;  // speaker bits; informative (SDL has fixed layouts)
    bool sixteenBit = true;         // false: 8-bit unsigned

    std::uint32_t BlockAlign() const { return channels * (sixteenBit ? 2u : 1u); }
};

struct SoundOptions {
    // Empty: try "sdl", then "null". Otherwise only the one named; "manual"
    // opens no device at all, the caller drives Render (tests).
    std::string backend;
    // Whether the "null" backend may stand in when no device can be opened.
    bool allowNull = true;
};

struct SoundOpenInfo {
    std::string backend;                   // "sdl" or "null"
    std::string driver;                    // SDL's driver name, or "null"
    std::uint32_t deviceBufferFrames = 0;  // what the device holds beyond the ring
    int segments = 0;
    std::uint32_t segmentBytes = 0;
};

// Linear gain (0..1) for an attenuation in hundredths of a decibel; values
// outside kSoundMinAttenuation..0 are clamped.
double AttenuationToGain(int hundredthsDb);

// One consistent reading of the ring's position (see Snapshot).
struct SoundSnapshot {
    std::int64_t playPosition = 0;    // the audible frame, as PlayPosition
    std::uint64_t starts = 0;         // segment starts so far
    int lastSegment = -1;             // the segment of the latest start; -1 before the first
    std::int64_t lastStartFrame = 0;  // the consumed-frame count at which it started
};

class SoundDevice;  // a backend's open device (sound_backends.h)

class SoundRing {
public:
    SoundRing();
    ~SoundRing();  // closes
    SoundRing(const SoundRing&) = delete;
    SoundRing& operator=(const SoundRing&) = delete;

    // Closes whatever was open, then opens a ring of segmentCount segments of
    // samplesPerSegment frames each (a count below 2 becomes 2) filled with
    // silence, stopped, the cursor at segment 0. Fails with a clear error,
    // leaving the ring closed, when the format or sizes are out of range,
    // when no backend can open a device, or when the device refuses the
    // format (it offers fewer channels): that last case does not fall back to
    // "null", because then a format test would always pass.
    Result<SoundOpenInfo> Open(const SoundFormat& format, std::uint32_t samplesPerSegment,
                               int segmentCount, const SoundOptions& options = {});
    // Stops the device and frees the ring; wakes WaitSegmentStart. Safe on a
    // closed ring.
    void Close();
    bool IsOpen() const;

    // Plays from the cursor; a second Start does nothing. False when closed.
    bool Start();
    // Stops; the cursor stays, so the next Start resumes where this stopped.
    void Stop();
    bool IsStarted() const;

    // Attenuation in hundredths of a decibel (clamped to -10000..0), applied
    // to the samples as they leave the ring.
    void SetVolume(int hundredthsDb);
    int Volume() const;

    // Write access to one whole segment: LockSegment hands out a buffer of
    // SegmentBytes() holding the segment's current contents; UnlockSegment
    // puts it into the ring. One lock at a time; false when closed, when the
    // index is out of range or when another lock is outstanding.
    bool LockSegment(int index, std::uint8_t** data, std::uint32_t* bytes);
    bool UnlockSegment(int index);

    // While stopped: moves the cursor back to the start of the segment it
    // is in, so that the next Start plays that segment whole (and reports its
    // start again). Returns the segment, or -1 when closed or playing.
    int CueSegment();

    // The audible frame, counted from Open (see the top of this file).
    std::int64_t PlayPosition() const;
    // The play position together with the latest segment start, read at one
    // moment, so a caller can tell how far into which segment the listener is.
    SoundSnapshot Snapshot() const;
    // Frames the device has taken from the ring since Open.
    std::int64_t ConsumedFrames() const;
    // The segment the device is reading now (its start was the last notification).
    int PlaySegment() const;
    // Segment starts so far. Without CueSegment, start k (from 0) is of
    // segment k mod N, since the cursor only moves forward from segment 0.
    std::uint64_t SegmentStarts() const;
    // Waits up to timeoutMs for a segment start later than *seen. Returns its
    // segment and advances *seen by one, so every start is reported once and
    // in order even to a waiter that fell behind (up to kSoundStartHistory
    // starts). -1 on time-out, on Wake and once closed. Start *seen at 0
    // after every Open: the count restarts.
    int WaitSegmentStart(std::uint64_t* seen, std::uint32_t timeoutMs);
    // Ends the waits in progress (the notify thread is being stopped).
    void Wake();

    int Segments() const;
    std::uint32_t SegmentBytes() const;
    SoundFormat Format() const;

    // Device side: copies len bytes from the cursor into out with the volume
    // applied, counting segment starts and consumed frames. Silence when
    // closed or stopped.
    void Render(std::uint8_t* out, std::size_t len);

private:
    std::int64_t PositionLocked(std::int64_t nowNs) const;  // m_lock held

    std::mutex m_control;                   // serialises Open/Close/Start/Stop
    std::unique_ptr<SoundDevice> m_device;  // guarded by m_control

    mutable std::mutex m_lock;  // leaf; guards everything below
    std::condition_variable m_segmentCv;
    bool m_open = false;
    bool m_started = false;
    SoundFormat m_format;
    int m_segments = 0;
    std::uint32_t m_segmentBytes = 0;
    std::vector<std::uint8_t> m_ring;
    std::vector<std::uint8_t> m_staging;  // LockSegment's buffer
    int m_lockedSegment = -1;
    std::size_t m_readPos = 0;  // byte offset of the cursor in m_ring
    std::uint32_t m_gainQ16 = 65536;
    int m_volume = 0;
    std::uint32_t m_deviceBufferFrames = 0;
    std::int64_t m_consumedFrames = 0;
    std::size_t m_partialBytes = 0;  // consumed bytes short of a whole frame
    std::uint64_t m_segmentStarts = 0;
    // Start k is at m_startHistory[k % kSoundStartHistory] while k is one of
    // the last kSoundStartHistory starts.
    struct StartRecord {
        int segment = 0;
        std::int64_t frame = 0;
    };
    StartRecord m_startHistory[kSoundStartHistory];
    int m_playSegment = 0;
    std::uint64_t m_wakeGeneration = 0;
    // Anchor of the position estimate: at m_anchorNs the audible frame was
    // m_anchorFrames; it advances at the sample rate while started.
    std::int64_t m_anchorFrames = 0;
    std::int64_t m_anchorNs = 0;
    mutable std::int64_t m_lastReported = 0;  // keeps the position monotonic
};

}  // namespace morvent
