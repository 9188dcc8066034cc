#include "audio/audio_output.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "core/sample_queue.h"
#include "platform/clock.h"
#include "platform/time_units.h"
#include "store/settings.h"

namespace morvent {
namespace {

// The feed sleeps this long when nothing can be written; the ring holds at
// least a second, so this never starves the device.
constexpr std::uint32_t kFeedIdleMs = 100;
// How long the notify thread waits before it checks its stop flag again.
constexpr std::uint32_t kNotifyWaitMs = 200;
constexpr std::uint32_t kPreFillPollMs = 10;
constexpr int kPreFillPolls = 200;

// Sleeps ms in short steps, so that a stop request is answered quickly.
void IdleSleep(const WorkerThread::Token& token, std::uint32_t ms) {
    for (std::uint32_t slept = 0; slept < ms && token.KeepRunning(); slept += 10) SleepMs(10);
}

}  // namespace

int AudioSegmentCount(std::uint32_t rate, std::uint32_t samplesPerBlock) {
    if (samplesPerBlock == 0)
        return 0;
    // The smallest N >= 3 with N x S >= rate, computed directly so that an
    // absurd rate or block size from a file cannot make it loop for long.
    const std::uint64_t n =
        std::max<std::uint64_t>(3, (std::uint64_t{rate} + samplesPerBlock - 1) / samplesPerBlock);
    return n > static_cast<std::uint64_t>(kSoundMaxSegments) ? 0 : static_cast<int>(n);
}

int VolumeToAttenuation(int percent) {
    const double e = std::exp(1.0);
    double a = -3000.0 * (1.0 - (std::exp(percent / 100.0) - 1.0) / (e - 1.0));
    // Clamp before converting: a huge percentage gives infinity.
    a = std::clamp(a, static_cast<double>(kSoundMinAttenuation), 0.0);
    return static_cast<int>(a);  // truncates toward zero
}

std::int64_t TimeToSamples(std::int64_t time100ns, std::uint32_t rate) {
    return static_cast<std::int64_t>(static_cast<__int128>(time100ns) * rate / kUnitsPerSecond);
}

std::int64_t ResyncFeedPosition(std::int64_t p, std::int64_t blockStart100ns, std::uint32_t rate,
                                int segments, std::uint32_t samplesPerBlock) {
    const std::int64_t expected = TimeToSamples(blockStart100ns, rate) -
                                  std::int64_t{segments - 1} * std::int64_t{samplesPerBlock};
    const std::int64_t diff = expected > p ? expected - p : p - expected;
    return diff > std::int64_t{rate / 8} ? expected : p;
}

std::int64_t PullAudioClock(std::int64_t clock, std::int64_t candidate, std::uint32_t rate) {
    const std::int64_t diff = candidate > clock ? candidate - clock : clock - candidate;
    if (diff > std::int64_t{rate / 8})
        return candidate;
    if (diff > std::int64_t{rate / kClockDeadBandDivisor})
        return (clock + candidate) / 2;  // C++ division truncates toward zero
    return clock;
}

AudioOutput::AudioOutput() = default;

AudioOutput::~AudioOutput() {
    CloseAudio();
}

bool AudioOutput::OpenAudio(std::uint32_t sampleRate, std::uint32_t channels,
                            std::uint32_t channelMask, bool sixteenBit,
                            std::uint32_t samplesPerSegment, int segmentCount,
                            const SoundOptions& options) {
    CloseAudio();
    std::lock_guard g(m_lock);
    const int segments = std::max(segmentCount, 2);
    m_sampleRate = sampleRate;
    m_channels = channels;
    m_channelMask = channelMask;
    m_sixteenBit = sixteenBit;

    SoundFormat format;
    format.sampleRate = sampleRate;
    format.channels = channels;
    format.channelMask = channelMask;
    format.sixteenBit = sixteenBit;
    auto opened = m_ring.Open(format, samplesPerSegment, segments, options);
    if (!opened.ok()) {
        m_lastError = opened.error().what();
        return false;
    }
    m_info = *opened;
    m_segments = m_info.segments;
    m_segmentBytes = m_info.segmentBytes;
    m_samplesPerSegment = samplesPerSegment;
    m_volumeControl = Settings().VControl;
    m_ring.SetVolume(0);
    m_playSegment.store(0);
    m_writeSegment = 0;
    m_lockedSegment = -1;
    m_lockedData = nullptr;
    m_started = false;
    m_feedPosition = -1;
    m_cueStarts = 0;
    m_lastError.clear();
    m_open = true;

    m_notifyThread =
        std::make_unique<WorkerThread>([this](const WorkerThread::Token& t) { NotifyLoop(t); });
    m_notifyThread->SetPriority(kPriorityTimeCritical);
    m_notifyThread->Resume();
    return true;
}

void AudioOutput::CloseAudio() {
    // No feed may outlive the ring it writes into.
    StopFeed();
    if (m_notifyThread) {
        m_notifyThread->RequestStop();
        m_ring.Wake();
    }
    {
        std::lock_guard g(m_lock);
        m_open = false;
        m_started = false;
        m_lockedSegment = -1;
        m_lockedData = nullptr;
        m_feedPosition = -1;
        // Closing the ring also ends any wait of the notify thread at once.
        m_ring.Close();
    }
    if (m_notifyThread) {
        m_notifyThread->Join();
        m_notifyThread.reset();
    }
}

bool AudioOutput::IsOpen() const {
    std::lock_guard g(m_lock);
    return m_open;
}

std::string AudioOutput::LastError() const {
    std::lock_guard g(m_lock);
    return m_lastError;
}

SoundOpenInfo AudioOutput::OpenInfo() const {
    std::lock_guard g(m_lock);
    return m_info;
}

void AudioOutput::StartAudio() {
    std::lock_guard g(m_lock);
    if (!m_open || m_started)
        return;
    m_started = true;
    m_ring.Start();
}

void AudioOutput::StopAudio() {
    std::lock_guard g(m_lock);
    if (!m_open || !m_started)
        return;
    m_started = false;
    m_ring.Stop();
}

bool AudioOutput::IsStarted() const {
    std::lock_guard g(m_lock);
    return m_started;
}

void AudioOutput::SetAudioVolume(int percent) {
    std::lock_guard g(m_lock);
    if (!m_open || !m_volumeControl)
        return;
    m_ring.SetVolume(VolumeToAttenuation(percent));
}

bool AudioOutput::LockWriteSegment(std::uint8_t** out) {
    std::lock_guard g(m_lock);
    if (!m_open || m_lockedSegment != -1 || !out)
        return false;
    std::uint8_t* data = nullptr;
    if (!m_ring.LockSegment(m_writeSegment, &data, nullptr))
        return false;
    m_lockedSegment = m_writeSegment;
    m_lockedData = data;
    *out = data;
    return true;
}

bool AudioOutput::CommitWriteSegment() {
    std::lock_guard g(m_lock);
    if (!m_open || m_lockedSegment == -1)
        return false;
    const int segment = m_lockedSegment;
    m_lockedSegment = -1;
    m_lockedData = nullptr;
    // A failed unlock keeps the write segment, so it is written again.
    if (!m_ring.UnlockSegment(segment))
        return false;
    m_writeSegment = (m_writeSegment + 1) % m_segments;
    return true;
}

void AudioOutput::PrepareSegments() {
    std::lock_guard g(m_lock);
    if (!m_open)
        return;
    // Refill from the segment the cursor is in, rewound to its start: the
    // first block then plays whole and first. Writing from the last
    // notified segment instead would cut the head off the first block, or
    // play it last when the ring stopped right at a segment boundary.
    const int cued = m_ring.CueSegment();
    if (cued >= 0) {
        m_playSegment.store(cued);
        m_cueStarts = m_ring.SegmentStarts();
    }
    m_writeSegment = m_playSegment.load() % m_segments;
}

bool AudioOutput::WaitForBlocks(const SampleQueue& queue, std::size_t blocks) {
    for (int i = 0; i < kPreFillPolls; ++i) {
        if (queue.Count() >= blocks)
            return true;
        SleepMs(kPreFillPollMs);
    }
    return queue.Count() >= blocks;
}

void AudioOutput::FillSilence(std::uint8_t* segment) const {
    std::memset(segment, m_sixteenBit ? 0x00 : 0x80, m_segmentBytes);
}

bool AudioOutput::FillFromQueue(std::uint8_t* segment, SampleQueue& queue,
                                const AudioFormat& format, const AudioFilterFn& filters,
                                std::int64_t* blockStart) {
    BlockDescriptor d;
    const std::uint8_t* data = queue.Front(&d);
    if (!data) {
        FillSilence(segment);
        return false;
    }
    if (d.kind == kBlockData) {
        // One block is one segment; never read past the slot or write past
        // the segment if the two were sized apart.
        const std::size_t n =
            std::min<std::size_t>({format.blockBytes, m_segmentBytes, queue.SlotBytes()});
        std::memcpy(segment, data, n);
        if (n < m_segmentBytes)
            std::memset(segment + n, m_sixteenBit ? 0x00 : 0x80, m_segmentBytes - n);
    } else {
        FillSilence(segment);
    }
    if (filters)
        filters(segment, format);
    *blockStart = d.start;
    queue.Pop();
    return true;
}

int AudioOutput::PreFill(SampleQueue& queue, const AudioFormat& format,
                         const AudioFilterFn& filters) {
    int segments = 0;
    {
        std::lock_guard g(m_lock);
        if (!m_open)
            return 0;
        segments = m_segments;
    }
    int filled = 0;
    for (int i = 0; i < segments; ++i) {
        std::uint8_t* segment = nullptr;
        if (!LockWriteSegment(&segment))
            continue;
        std::int64_t start = 0;
        FillFromQueue(segment, queue, format, filters, &start);
        if (CommitWriteSegment())
            ++filled;
    }
    return filled;
}

int AudioOutput::PreRoll(SampleQueue& queue, const AudioFormat& format,
                         const AudioFilterFn& filters) {
    PrepareSegments();
    WaitForBlocks(queue, static_cast<std::size_t>(Segments()));
    return PreFill(queue, format, filters);
}

bool AudioOutput::StartFeed(const AudioFeedParams& params) {
    StopFeed();
    {
        std::lock_guard g(m_lock);
        const AudioFormat& f = params.format;
        if (!m_open || !params.queue || f.sampleRate != m_sampleRate ||
            f.samplesPerBlock != m_samplesPerSegment || f.channels != m_channels ||
            f.sixteenBit != m_sixteenBit)
            return false;
        // Until the feed writes, the pre-filled ring starts with the block at
        // the start time, in the segment that is cued.
        m_feedPosition = TimeToSamples(params.startTime, m_sampleRate);
        m_feedSegment = m_writeSegment;
    }
    m_feedThread = std::make_unique<WorkerThread>(
        [this, params](const WorkerThread::Token& t) { FeedLoop(t, params); });
    m_feedThread->SetPriority(kPriorityTimeCritical);
    m_feedThread->Resume();
    return true;
}

void AudioOutput::StopFeed() {
    if (!m_feedThread)
        return;
    m_feedThread->Join();
    m_feedThread.reset();
    // A pass cut short between lock and commit leaves nothing locked.
    std::lock_guard g(m_lock);
    if (m_lockedSegment != -1) {
        m_ring.UnlockSegment(m_lockedSegment);
        m_lockedSegment = -1;
        m_lockedData = nullptr;
    }
}

bool AudioOutput::FeedRunning() const {
    return m_feedThread && m_feedThread->IsRunning();
}

int AudioOutput::Segments() const {
    std::lock_guard g(m_lock);
    return m_segments;
}

std::uint32_t AudioOutput::SegmentBytes() const {
    std::lock_guard g(m_lock);
    return m_segmentBytes;
}

int AudioOutput::WriteSegment() const {
    std::lock_guard g(m_lock);
    return m_writeSegment;
}

std::int64_t AudioOutput::FramesIntoSegment(int segment, int segments,
                                            std::uint32_t samplesPerSegment,
                                            std::uint64_t cueStarts) const {
    const SoundSnapshot s = m_ring.Snapshot();
    // Nothing played since the ring was cued: the listener waits at the
    // start of the cued segment.
    if (s.lastSegment < 0 || s.starts <= cueStarts || segments <= 0)
        return 0;
    const std::int64_t laps = ((s.lastSegment - segment) % segments + segments) % segments;
    const std::int64_t span = std::int64_t{segments} * samplesPerSegment;
    const std::int64_t frames = laps * samplesPerSegment + (s.playPosition - s.lastStartFrame);
    return std::clamp(frames, -span, span);
}

bool AudioOutput::AudibleSample(std::int64_t* sample) const {
    std::int64_t position = 0;
    int segment = 0, segments = 0;
    std::uint32_t spb = 0;
    std::uint64_t cueStarts = 0;
    {
        std::lock_guard g(m_lock);
        if (!m_open || m_feedPosition < 0)
            return false;
        position = m_feedPosition;
        segment = m_feedSegment;
        segments = m_segments;
        spb = m_samplesPerSegment;
        cueStarts = m_cueStarts;
    }
    *sample = position + FramesIntoSegment(segment, segments, spb, cueStarts);
    return true;
}

void AudioOutput::NotifyLoop(const WorkerThread::Token& token) {
    // The ring counts starts from its Open, which came just before this
    // thread: begin at 0, so that no start made before it ran is missed.
    std::uint64_t seen = 0;
    while (token.KeepRunning()) {
        const int segment = m_ring.WaitSegmentStart(&seen, kNotifyWaitMs);
        if (segment >= 0)
            m_playSegment.store(segment);
        else if (!m_ring.IsOpen())
            SleepMs(10);  // closing: the stop flag follows at once
    }
}

void AudioOutput::FeedLoop(const WorkerThread::Token& token, AudioFeedParams params) {
    const AudioFormat f = params.format;
    const std::uint32_t rate = f.sampleRate;
    const std::uint32_t spb = f.samplesPerBlock;
    int segments = 0;
    std::uint64_t cueStarts = 0;
    {
        std::lock_guard g(m_lock);
        segments = m_segments;
        cueStarts = m_cueStarts;
    }
    if (segments <= 0)
        return;
    // The media sample at the start of the oldest segment of the ring, the
    // one WriteSegment names.
    std::int64_t p = TimeToSamples(params.startTime, rate);

    while (token.KeepRunning()) {
        int free = 0;
        {
            std::lock_guard g(m_lock);
            if (!m_open)
                break;
            free = m_playSegment.load() - m_writeSegment;
            while (free < 0) free += segments;
        }
        if (free == 0) {
            IdleSleep(token, kFeedIdleMs);
            continue;
        }
        std::uint8_t* segment = nullptr;
        if (!LockWriteSegment(&segment)) {
            IdleSleep(token, kFeedIdleMs);
            continue;
        }
        std::int64_t blockStart = 0;
        const bool hadBlock = FillFromQueue(segment, *params.queue, f, params.filters, &blockStart);
        if (hadBlock) {
            p += spb;
            if (Live().SafeAud)
                p = ResyncFeedPosition(p, blockStart, rate, segments, spb);
            if (params.host && free == 1) {
                // Steady state: the segment after the one just written is
                // playing, and p is the media sample at its start. The
                // ring says how far past that start the listener is, so
                // the clock gets the sample heard now, not a segment start.
                int anchor = 0;
                {
                    std::lock_guard g(m_lock);
                    anchor = (m_writeSegment + 1) % segments;
                }
                const std::int64_t audible =
                    p + FramesIntoSegment(anchor, segments, spb, cueStarts);
                std::unique_lock clockLock(params.host->ClockLock(), std::defer_lock);
                // The session may hold its lock while it joins this thread;
                // then the stop flag is up and the correction is dropped.
                while (!clockLock.try_lock() && token.KeepRunning()) std::this_thread::yield();
                if (clockLock.owns_lock()) {
                    const std::int64_t delay =
                        std::int64_t{params.host->AudioDelayMs()} * rate / 1000;
                    params.host->SetAudioClock(
                        PullAudioClock(params.host->AudioClock(), audible + delay, rate));
                }
            }
        }
        if (params.host) {
            const std::size_t count = params.queue->Count();
            params.host->SetAudioLow(count < static_cast<std::size_t>(segments / 2));
        }
        {
            std::lock_guard g(m_lock);
            if (hadBlock) {
                m_feedPosition = p;
                m_feedSegment = (m_writeSegment + 1) % segments;
            }
        }
        // An underrun still commits (silence) and moves on, so the writer
        // stays one segment behind the device.
        CommitWriteSegment();
        if (!hadBlock)
            IdleSleep(token, kFeedIdleMs);
    }
}

bool MultichannelProbe(AudioOutput& output, const SoundOptions& options) {
    Settings().live = false;
    SoundOptions probe = options;
    // The stand-in device plays anything; it would say yes on every machine.
    probe.allowNull = false;
    if (probe.backend == "null")
        probe.backend.clear();
    const bool ok = output.OpenAudio(44100, 6, 0x3F, true, 44100, 10, probe);
    output.CloseAudio();
    Settings().live = ok;
    return ok;
}

}  // namespace morvent
