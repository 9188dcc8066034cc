/*
 * Implements SoundRing: a byte ring cut into equal segments that the device thread reads through
 * Render, while the renderer rewrites segments through a staging copy. Open checks the format and
 * sizes, resets every counter under m_lock, then tries backends in table order until one opens.
 * Start and Stop unpause or pause the device and move the position anchor. Render alone advances
 * the cursor, the consumed-frame count, the segment-start history and the anchor, and it signals
 * WaitSegmentStart once its lock is dropped. PlayPosition extrapolates from the anchor at the
 * sample rate, kept between the last value reported and the consumed frames.
 */
#include "platform/sound/sound_ring.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "platform/sound/sound_backends.h"

namespace morvent {
namespace {

std::int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The device buffer we ask for: the largest power of two not above 1/40 s,
// so that what the device holds beyond the ring stays near 20 ms.
std::uint32_t WishedBufferFrames(std::uint32_t rate) {
    // At 44100 Hz, rate/40 is 1102, so doubling stops at 1024. Rates below 5120 Hz keep the floor
    // of 64.
    std::uint32_t frames = 64;
    while (frames * 2 <= rate / 40 && frames < 8192) frames *= 2;
    return frames;
}

std::uint32_t GainQ16(int hundredthsDb) {
    // Q16 fixed point: 0 dB gives 65536, and -600 hundredths (-6 dB) gives lround(0.50119 * 65536)
    // = 32846.
    return static_cast<std::uint32_t>(std::lround(AttenuationToGain(hundredthsDb) * 65536.0));
}

// Copies n bytes of samples, scaled by gain (Q16, at most 1.0).
void CopyWithGain(std::uint8_t* out, const std::uint8_t* in, std::size_t n, bool sixteenBit,
                  std::uint32_t gainQ16) {
    // At unity gain the bytes are copied unchanged, with no rounding pass.
    if (gainQ16 >= 65536) {
        std::memcpy(out, in, n);
        return;
    }
    const std::int32_t g = static_cast<std::int32_t>(gainQ16);
    if (sixteenBit) {
        // Each sample is rounded to nearest: with g = 32768 (half), s = -3 gives (-98304 + 32768)
        // >> 16 = -1.
        const std::size_t samples = n / 2;
        for (std::size_t i = 0; i < samples; ++i) {
            std::int16_t s;
            std::memcpy(&s, in + 2 * i, 2);
            // |s| * g < 2^31, and the shift of a negative value is arithmetic.
            const std::int16_t v = static_cast<std::int16_t>((s * g + 32768) >> 16);
            std::memcpy(out + 2 * i, &v, 2);
        }
        // An odd trailing byte, half a sample, is passed through unscaled.
        if (n % 2)
            out[n - 1] = in[n - 1];
    } else {
        for (std::size_t i = 0; i < n; ++i) {
            // Eight-bit samples are centred on 128 before scaling and shifted back afterwards, so
            // silence (0x80) stays silence at any gain.
            const std::int32_t s = static_cast<std::int32_t>(in[i]) - 128;
            out[i] = static_cast<std::uint8_t>(((s * g + 32768) >> 16) + 128);
        }
    }
}

}  // namespace

double AttenuationToGain(int hundredthsDb) {
    // Hundredths of a dB divided by 2000 give the exponent of 10 for amplitude: -2000 (-20 dB)
    // gives 0.1, and -10000 gives 1e-5.
    const int a = std::clamp(hundredthsDb, kSoundMinAttenuation, 0);
    return std::pow(10.0, a / 2000.0);
}

SoundRing::SoundRing() = default;

SoundRing::~SoundRing() {
    Close();
}

Result<SoundOpenInfo> SoundRing::Open(const SoundFormat& format, std::uint32_t samplesPerSegment,
                                      int segmentCount, const SoundOptions& options) {
    // Closing first means a failed Open leaves the ring closed rather than leaving the old device
    // running.
    Close();
    if (format.channels == 0 || format.channels > kSoundMaxChannels)
        return Error("sound format refused: " + std::to_string(format.channels) +
                     " channels (1 to " + std::to_string(kSoundMaxChannels) + " are played)");
    if (format.sampleRate < kSoundMinRate || format.sampleRate > kSoundMaxRate)
        return Error("sound format refused: sample rate " + std::to_string(format.sampleRate) +
                     " Hz");
    // A count below the minimum is raised rather than refused; the error for too many quotes the
    // caller's own count.
    const int segments = std::max(segmentCount, kSoundMinSegments);
    if (segments > kSoundMaxSegments)
        return Error("sound ring refused: " + std::to_string(segmentCount) + " segments (at most " +
                     std::to_string(kSoundMaxSegments) + ")");
    // Each factor is bounded, so the 64-bit product cannot wrap.
    const std::uint64_t segmentBytes = std::uint64_t{samplesPerSegment} * format.BlockAlign();
    const std::uint64_t ringBytes = segmentBytes * static_cast<std::uint64_t>(segments);
    // Refusing zero frames keeps m_segmentBytes non-zero for the divisions in Render and
    // CueSegment, and the size limit lets the uint32 cast below keep the value.
    if (samplesPerSegment == 0 || ringBytes > kSoundMaxRingBytes)
        return Error("sound ring refused: " + std::to_string(segments) + " segments of " +
                     std::to_string(samplesPerSegment) + " samples");

    // m_control is taken after the checks and held through the backend loop, so Start, Stop and
    // Close cannot act on a half-opened device.
    std::lock_guard control(m_control);
    {
        std::lock_guard g(m_lock);
        m_format = format;
        m_segments = segments;
        m_segmentBytes = static_cast<std::uint32_t>(segmentBytes);
        // The ring is filled with the format's silence: 0 for signed 16-bit, 0x80 for unsigned
        // 8-bit.
        m_ring.assign(static_cast<std::size_t>(ringBytes), format.sixteenBit ? 0 : 0x80);
        m_staging.assign(m_segmentBytes, 0);
        m_lockedSegment = -1;
        m_readPos = 0;
        m_started = false;
        m_consumedFrames = 0;
        m_partialBytes = 0;
        m_segmentStarts = 0;
        m_playSegment = 0;
        m_anchorFrames = 0;
        m_anchorNs = NowNs();
        m_lastReported = 0;
        // The ring is open before any backend exists. With m_started false, a Render that arrives
        // early writes silence.
        m_open = true;
    }

    SoundDeviceRequest request;
    request.format = format;
    request.bufferFrames = WishedBufferFrames(format.sampleRate);
    request.ring = this;
    std::string reasons;
    std::size_t count = 0;
    const SoundBackend* backends = SoundBackends(&count);
    std::string chosen;
    // With no name given, "manual" is always skipped and "null" is skipped unless allowed; with a
    // name, only that entry is tried. Each failure appends "name: reason", and Refused ends the
    // loop.
    for (std::size_t i = 0; i < count && !m_device; ++i) {
        const std::string name = backends[i].name;
        if (!options.backend.empty() && options.backend != name)
            continue;
        if (options.backend.empty() && ((name == "null" && !options.allowNull) || name == "manual"))
            continue;
        SoundOpenOutcome outcome = SoundOpenOutcome::Unavailable;
        std::string why;
        m_device = backends[i].open(request, &outcome, &why);
        if (m_device) {
            chosen = name;
            break;
        }
        reasons += (reasons.empty() ? "" : "; ") + name + ": " + why;
        if (outcome == SoundOpenOutcome::Refused)
            break;
    }
    // The ring state set above is undone. The reason list is empty when a named backend is not in
    // the table.
    if (!m_device) {
        std::lock_guard g(m_lock);
        m_open = false;
        m_ring = {};
        m_staging = {};
        if (reasons.empty())
            reasons = "no backend named \"" + options.backend + "\"";
        return Error("cannot open a sound device: " + reasons);
    }

    SoundOpenInfo info;
    info.backend = chosen;
    info.driver = m_device->Driver();
    info.deviceBufferFrames = m_device->BufferFrames();
    info.segments = segments;
    info.segmentBytes = static_cast<std::uint32_t>(segmentBytes);
    // m_deviceBufferFrames is published here. Render cannot use it earlier, because it renders
    // nothing until Start, and Start waits for m_control.
    std::lock_guard g(m_lock);
    m_deviceBufferFrames = info.deviceBufferFrames;
    return info;
}

void SoundRing::Close() {
    // The device is reset before m_lock is taken, which keeps the lock order: destroying an SDL
    // device waits for its callback, and the callback takes m_lock.
    std::lock_guard control(m_control);
    m_device.reset();  // no Render runs after this
    std::lock_guard g(m_lock);
    m_open = false;
    m_started = false;
    m_ring = {};
    m_staging = {};
    m_lockedSegment = -1;
    // The new generation makes every WaitSegmentStart in progress return -1.
    ++m_wakeGeneration;
    m_segmentCv.notify_all();
}

bool SoundRing::IsOpen() const {
    std::lock_guard g(m_lock);
    return m_open;
}

bool SoundRing::Start() {
    std::lock_guard control(m_control);
    if (!m_device)
        return false;
    {
        std::lock_guard g(m_lock);
        if (m_started)
            return true;
        m_started = true;
        // The anchor restarts at the last reported position, so PlayPosition carries on from where
        // Stop left it instead of jumping.
        m_anchorFrames = m_lastReported;
        m_anchorNs = NowNs();
    }
    // The device is unpaused after m_lock is released, as the lock order requires.
    m_device->Pause(false);
    return true;
}

void SoundRing::Stop() {
    std::lock_guard control(m_control);
    if (!m_device)
        return;
    {
        std::lock_guard g(m_lock);
        if (!m_started)
            return;
    }
    // Pause(true) runs without m_lock, so a Render in progress can finish. Once it returns no
    // Render runs, and m_started is then cleared.
    m_device->Pause(true);
    std::lock_guard g(m_lock);
    m_started = false;
    // What the device already holds still plays out while it is paused, so
    // everything consumed has been heard once it is quiet.
    m_lastReported = std::max(m_lastReported, m_consumedFrames);
}

bool SoundRing::IsStarted() const {
    std::lock_guard g(m_lock);
    return m_started;
}

void SoundRing::SetVolume(int hundredthsDb) {
    std::lock_guard g(m_lock);
    m_volume = std::clamp(hundredthsDb, kSoundMinAttenuation, 0);
    m_gainQ16 = GainQ16(m_volume);
}

int SoundRing::Volume() const {
    std::lock_guard g(m_lock);
    return m_volume;
}

bool SoundRing::LockSegment(int index, std::uint8_t** data, std::uint32_t* bytes) {
    std::lock_guard g(m_lock);
    // There is one staging buffer, so a second lock is refused until the first is unlocked. data
    // must be non-null, but bytes may be null.
    if (!m_open || index < 0 || index >= m_segments || m_lockedSegment != -1 || !data)
        return false;
    const std::size_t offset = static_cast<std::size_t>(index) * m_segmentBytes;
    // The renderer writes to a copy, so Render never reads a half-written segment. The ring
    // changes only in UnlockSegment, all at once under m_lock.
    std::memcpy(m_staging.data(), m_ring.data() + offset, m_segmentBytes);
    m_lockedSegment = index;
    *data = m_staging.data();
    if (bytes)
        *bytes = m_segmentBytes;
    return true;
}

bool SoundRing::UnlockSegment(int index) {
    std::lock_guard g(m_lock);
    // index < 0 keeps UnlockSegment(-1) from matching the no-lock value of m_lockedSegment.
    if (!m_open || index != m_lockedSegment || index < 0)
        return false;
    const std::size_t offset = static_cast<std::size_t>(index) * m_segmentBytes;
    std::memcpy(m_ring.data() + offset, m_staging.data(), m_segmentBytes);
    m_lockedSegment = -1;
    return true;
}

std::int64_t SoundRing::PositionLocked(std::int64_t nowNs) const {
    if (!m_started)
        return m_lastReported;
    // Elapsed time is clamped at zero, and the 128-bit product cannot overflow before the
    // division. For example, 0.5 s at 48000 Hz adds 24000 frames to the anchor.
    const std::int64_t elapsed = std::max<std::int64_t>(0, nowNs - m_anchorNs);
    const std::int64_t advanced = static_cast<std::int64_t>(static_cast<__int128>(elapsed) *
                                                            m_format.sampleRate / 1'000'000'000);
    std::int64_t estimate = std::min(m_anchorFrames + advanced, m_consumedFrames);
    estimate = std::max(estimate, m_lastReported);
    // The value is stored through the mutable member, so the next reading cannot go below it, even
    // from a const method.
    m_lastReported = estimate;
    return estimate;
}

std::int64_t SoundRing::PlayPosition() const {
    std::lock_guard g(m_lock);
    return PositionLocked(NowNs());
}

SoundSnapshot SoundRing::Snapshot() const {
    std::lock_guard g(m_lock);
    SoundSnapshot s;
    s.playPosition = PositionLocked(NowNs());
    s.starts = m_segmentStarts;
    if (m_segmentStarts > 0) {
        // The latest start is at index (starts - 1) mod kSoundStartHistory.
        const StartRecord& r = m_startHistory[(m_segmentStarts - 1) % kSoundStartHistory];
        s.lastSegment = r.segment;
        s.lastStartFrame = r.frame;
    }
    return s;
}

int SoundRing::CueSegment() {
    std::lock_guard g(m_lock);
    if (!m_open || m_started || m_segmentBytes == 0)
        return -1;
    // The byte cursor is rounded down to a segment boundary: with 4096-byte segments and the
    // cursor at 10000, it moves to 8192 and the call returns 2. The next Render finds offset 0
    // there and records that segment's start again.
    m_readPos -= m_readPos % m_segmentBytes;
    return static_cast<int>(m_readPos / m_segmentBytes);
}

std::int64_t SoundRing::ConsumedFrames() const {
    std::lock_guard g(m_lock);
    return m_consumedFrames;
}

int SoundRing::PlaySegment() const {
    std::lock_guard g(m_lock);
    return m_playSegment;
}

std::uint64_t SoundRing::SegmentStarts() const {
    std::lock_guard g(m_lock);
    return m_segmentStarts;
}

int SoundRing::WaitSegmentStart(std::uint64_t* seen, std::uint32_t timeoutMs) {
    std::unique_lock l(m_lock);
    // The generation is captured before the wait; Wake or Close changes it, which ends the wait
    // with -1 even when starts are pending.
    const std::uint64_t generation = m_wakeGeneration;
    const bool woken = m_segmentCv.wait_for(l, std::chrono::milliseconds(timeoutMs), [&] {
        return !m_open || m_wakeGeneration != generation || m_segmentStarts > *seen;
    });
    if (!woken || !m_open || m_wakeGeneration != generation || m_segments <= 0)
        return -1;
    // A waiter more than kSoundStartHistory starts behind jumps to the oldest record still held:
    // with 300 starts and *seen at 10, *seen becomes 44.
    if (m_segmentStarts - *seen > kSoundStartHistory)
        *seen = m_segmentStarts - kSoundStartHistory;
    // *seen indexes the next start not yet reported; incrementing it marks that start as seen.
    const int segment = m_startHistory[*seen % kSoundStartHistory].segment;
    ++*seen;
    return segment;
}

void SoundRing::Wake() {
    {
        std::lock_guard g(m_lock);
        ++m_wakeGeneration;
    }
    m_segmentCv.notify_all();
}

int SoundRing::Segments() const {
    std::lock_guard g(m_lock);
    return m_segments;
}

std::uint32_t SoundRing::SegmentBytes() const {
    std::lock_guard g(m_lock);
    return m_segmentBytes;
}

SoundFormat SoundRing::Format() const {
    std::lock_guard g(m_lock);
    return m_format;
}

void SoundRing::Render(std::uint8_t* out, std::size_t len) {
    bool segmentStarted = false;
    {
        std::lock_guard g(m_lock);
        // Nothing is consumed and no counter moves while closed or stopped.
        if (!m_open || !m_started || m_ring.empty() || m_segmentBytes == 0) {
            std::memset(out, m_format.sixteenBit ? 0 : 0x80, len);
            return;
        }
        const std::size_t align = m_format.BlockAlign();
        std::size_t done = 0;
        // Chunks never cross a segment end, so a start is recorded whenever the cursor sits at
        // offset 0. A request longer than the ring wraps round and records several starts.
        while (done < len) {
            const std::size_t inSegment = m_readPos % m_segmentBytes;
            if (inSegment == 0) {
                m_playSegment = static_cast<int>(m_readPos / m_segmentBytes);
                StartRecord& r = m_startHistory[m_segmentStarts % kSoundStartHistory];
                r.segment = m_playSegment;
                // The start's frame is the frames consumed before this call plus the whole frames
                // of this call already copied, counting bytes left over from earlier calls.
                r.frame =
                    m_consumedFrames + static_cast<std::int64_t>((m_partialBytes + done) / align);
                ++m_segmentStarts;
                segmentStarted = true;
            }
            // With 4096-byte segments, the cursor at 3000 and len 2048: the first chunk of 1096
            // finishes the segment, and the second, 952 bytes, begins the next segment and records
            // its start.
            const std::size_t chunk = std::min(len - done, m_segmentBytes - inSegment);
            CopyWithGain(out + done, m_ring.data() + m_readPos, chunk, m_format.sixteenBit,
                         m_gainQ16);
            done += chunk;
            // The ring size is a whole number of segments, so wrapping to 0 lands on a segment
            // boundary.
            m_readPos = (m_readPos + chunk) % m_ring.size();
        }
        // Left-over bytes carry over, so lengths that are not whole frames still count exactly:
        // with 4-byte frames, two calls of 6 bytes add 1 frame, then 2.
        m_partialBytes += len;
        m_consumedFrames += static_cast<std::int64_t>(m_partialBytes / align);
        m_partialBytes %= align;
        // The chunk just handed over is heard after what the device already
        // holds: one device buffer behind what was consumed, from now on.
        m_anchorFrames = std::max<std::int64_t>(
            m_lastReported, m_consumedFrames - static_cast<std::int64_t>(m_deviceBufferFrames));
        m_anchorNs = NowNs();
    }
    // The signal is sent after m_lock is released, so a woken waiter can take the lock at once.
    if (segmentStarted)
        m_segmentCv.notify_all();
}

}  // namespace morvent
