#include "audio/audio_output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/test_env.h"
#include "core/sample_queue.h"
#include "platform/clock.h"
#include "store/settings.h"

namespace morvent {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

using test::ScopedEnv;

// Puts the settings this file changes back as they were.
class SavedSettings {
public:
    SavedSettings() : m_saved(Settings()) {}
    ~SavedSettings() {
        Settings() = m_saved;
        PublishLiveOptions();
    }

private:
    PlayerSettings m_saved;
};

// Polls cond every millisecond for up to `limit` (generous: a loaded
// machine runs the devices late).
template <class F>
bool WaitFor(F cond, std::chrono::seconds limit = std::chrono::seconds(10)) {
    const auto end = steady_clock::now() + limit;
    while (!cond()) {
        if (steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(milliseconds(1));
    }
    return true;
}

// A session clock as PlayerCore keeps it.
class FakeHost : public AudioClockHost {
public:
    std::mutex& ClockLock() override { return m_lock; }
    std::int64_t AudioClock() const override { return clock; }
    void SetAudioClock(std::int64_t value) override {
        clock = value;
        sets.fetch_add(1);
    }
    std::int32_t AudioDelayMs() const override { return delayMs; }
    void SetAudioLow(bool low) override { this->low = low; }

    std::int64_t Clock() {
        std::lock_guard g(m_lock);
        return clock;
    }

    std::mutex m_lock;
    std::int64_t clock = 0;  // guarded by m_lock
    std::int32_t delayMs = 0;
    std::atomic<int> sets{0};
    std::atomic<bool> low{false};
};

// Mono 16-bit stream; frame k of the content carries `base + k` (never 0),
// so any repeat, loss or reordering shows in the output.
struct Stream {
    std::uint32_t rate = 8000;
    std::uint32_t spb = 400;  // samples per block

    AudioFormat Format() const {
        AudioFormat f;
        f.channels = 1;
        f.sixteenBit = true;
        f.sampleRate = rate;
        f.samplesPerBlock = spb;
        f.blockBytes = spb * 2;
        return f;
    }
    std::int64_t BlockTime(std::int64_t block) const { return block * spb * 10'000'000 / rate; }
};

bool InitQueue(SampleQueue& q, const Stream& s, std::size_t capacity) {
    return q.Init(s.spb * 2, capacity, 2, s.BlockTime(1));
}

// Pushes block number `block` with the given kind; its frames are
// base + block * spb + i.
void PushBlock(SampleQueue& q, const Stream& s, int block, int base, std::uint8_t kind = 1,
               std::int64_t timeShift = 0) {
    std::uint8_t* p = q.WritePointer();
    ASSERT_NE(p, nullptr) << "queue full";
    for (std::uint32_t i = 0; i < s.spb; ++i) {
        const std::int16_t v = static_cast<std::int16_t>(base + block * s.spb + i);
        std::memcpy(p + 2 * i, &v, 2);
    }
    BlockDescriptor d;
    d.kind = kind;
    d.start = s.BlockTime(block) + timeShift;
    ASSERT_TRUE(q.Push(d));
}

std::vector<std::int16_t> Samples(const std::string& raw) {
    std::vector<std::int16_t> out(raw.size() / 2);
    std::memcpy(out.data(), raw.data(), out.size() * 2);
    return out;
}

// The output without its silence.
std::vector<std::int16_t> Sound(const std::vector<std::int16_t>& all) {
    std::vector<std::int16_t> out;
    for (std::int16_t v : all)
        if (v != 0)
            out.push_back(v);
    return out;
}

// ---- plain rules ----

TEST(AudioRules, SegmentCountCoversASecond) {
    struct Case {
        std::uint32_t rate, spb;
        int segments;
    };
    const Case cases[] = {
        {44100, 1152, 39},
        {48000, 48000, 3},
        {44100, 4410, 10},
        {8000, 100000, 3},
        {44100, 0, 0},                  // no block size: no geometry
        {384000, 1, 0},                 // more segments than a ring may have
        {0xFFFFFFFFu, 1, 0},            // a rate from a broken header must not hang
        {0xFFFFFFFFu, 0xFFFFFFFFu, 3},  // ... nor overflow
    };
    for (const Case& c : cases)
        EXPECT_EQ(AudioSegmentCount(c.rate, c.spb), c.segments) << c.rate << " / " << c.spb;
}

TEST(AudioRules, VolumeCurve) {
    const std::pair<int, int> cases[] = {{100, 0},   {75, -1049}, {50, -1867},  {25, -2504},
                                         {0, -3000}, {101, 0},    {INT_MAX, 0}, {INT_MIN, -4745}};
    for (auto [percent, attenuation] : cases)
        EXPECT_EQ(VolumeToAttenuation(percent), attenuation) << percent << " %";
}

TEST(AudioRules, ClockCorrections) {
    // 8000 Hz: a jump beyond 1000 samples, averaging beyond 8 (1 ms).
    struct Pull {
        std::int64_t clock, candidate, result;
    };
    const Pull pulls[] = {
        {5000, 5000, 5000},
        {5000, 5008, 5000},  // within a millisecond: unchanged
        {5000, 4992, 5000},
        {5000, 5009, 5004},  // a drift of a few ms is pulled in, not left standing
        {5000, 5101, 5050},
        {5000, 4000, 4500},  // halfway
        {5000, 6000, 5500},
        {5000, 6001, 6001},  // beyond 1000: jump
        {-3, -1000, -501},   // halving truncates toward zero
        {0, std::int64_t{1} << 40, std::int64_t{1} << 40},
    };
    for (const Pull& c : pulls)
        EXPECT_EQ(PullAudioClock(c.clock, c.candidate, 8000), c.result)
            << c.clock << " -> " << c.candidate;

    // The running position follows the block times when they jump more than
    // rate / 8 away; 4 segments of 400 samples, so a block at sample s puts
    // the playing segment at s - 1200.
    struct Resync {
        std::int64_t p, blockSample, result;
    };
    const Resync resyncs[] = {
        {8800, 10000, 8800},                             // in step
        {8800, 10900, 8800},        {8800, 9100, 8800},  // small drift is kept
        {8800, 10000 + 1001, 9801},                      // a gap in the stream
        {8800, 10000 - 1001, 7799},                      // a step back
    };
    for (const Resync& c : resyncs) {
        EXPECT_EQ(ResyncFeedPosition(c.p, c.blockSample * 1250, 8000, 4, 400), c.result)
            << c.p << " at block sample " << c.blockSample;
    }
}

// ---- the ring driven by hand: segments, notifications, clock ----

// An output on the "manual" device: nothing plays until the test calls
// Render, and the play position is exactly what was rendered.
class ManualOutput : public ::testing::Test {
protected:
    static constexpr int kSegments = 4;

    void SetUp() override {
        Settings().SafeAud = true;
        PublishLiveOptions();
        SoundOptions manual;
        manual.backend = "manual";
        ASSERT_TRUE(m_out.OpenAudio(m_s.rate, 1, 0, true, m_s.spb, kSegments, manual))
            << m_out.LastError();
        ASSERT_TRUE(InitQueue(m_queue, m_s, 64));
    }

    // Renders `frames` frames and returns them.
    std::vector<std::int16_t> Render(std::size_t frames) {
        std::vector<std::int16_t> out(frames);
        m_out.Ring().Render(reinterpret_cast<std::uint8_t*>(out.data()), frames * 2);
        return out;
    }
    // Waits until the writer has refilled every segment but the playing one.
    bool WaitRefilled() {
        return WaitFor([&] { return m_out.WriteSegment() == m_out.PlaySegment(); });
    }

    test::TempHome m_home;
    SavedSettings m_settings;
    Stream m_s;
    SampleQueue m_queue;
    FakeHost m_host;
    AudioOutput m_out;
};

TEST_F(ManualOutput, FeedKeepsTheRingOneSegmentBehindInOrder) {
    for (int b = 0; b < 12; ++b) PushBlock(m_queue, m_s, b, 100);
    EXPECT_EQ(m_out.PreRoll(m_queue, m_s.Format(), {}), kSegments);
    EXPECT_EQ(m_out.WriteSegment(), 0);
    AudioFeedParams params;
    params.format = m_s.Format();
    params.queue = &m_queue;
    params.host = &m_host;
    ASSERT_TRUE(m_out.StartFeed(params));
    m_out.StartAudio();

    // Segment by segment the device hears block after block; the notify
    // thread records each start and the feed refills what was played.
    for (int b = 0; b < 10; ++b) {
        const std::vector<std::int16_t> seg = Render(m_s.spb);
        ASSERT_EQ(seg.front(), 100 + b * 400) << "block " << b;
        ASSERT_EQ(seg.back(), 100 + b * 400 + 399);
        if (b >= 1) {
            ASSERT_TRUE(WaitFor([&] { return m_out.PlaySegment() == b % kSegments; }));
            ASSERT_TRUE(WaitRefilled()) << "block " << b;
        }
    }
    // Ten blocks played, twelve queued: the queue now runs low.
    EXPECT_TRUE(WaitFor([&] { return m_host.low.load(); }));
    m_out.StopFeed();
    EXPECT_FALSE(m_out.FeedRunning());
}

// One steady-state correction after the device entered segment 1, 40
// frames in: the listener is at sample 440 of the stream.
TEST_F(ManualOutput, ClockIsPulledTowardsTheAudibleSample) {
    struct Case {
        std::int64_t clock;
        std::int32_t delayMs;
        std::int64_t expected;
    };
    const Case cases[] = {
        {440, 0, 440},   // right: unchanged
        {445, 0, 445},   // within a millisecond: unchanged
        {500, 0, 470},   // 60 off: halfway
        {0, 0, 220},     // 440 off: halfway
        {5000, 0, 440},  // far off: jump
        {0, 250, 2440},  // the user's shift: 250 ms = 2000 samples later
        {2440, -250, -1560},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("clock " + std::to_string(c.clock) + ", delay " + std::to_string(c.delayMs));
        SoundOptions manual;
        manual.backend = "manual";
        ASSERT_TRUE(m_out.OpenAudio(m_s.rate, 1, 0, true, m_s.spb, kSegments, manual));
        m_queue.Discard();
        for (int b = 0; b < 8; ++b) PushBlock(m_queue, m_s, b, 100);
        m_out.PreRoll(m_queue, m_s.Format(), {});
        {
            std::lock_guard g(m_host.m_lock);
            m_host.clock = c.clock;
            m_host.delayMs = c.delayMs;
        }
        m_host.sets = 0;
        AudioFeedParams params;
        params.format = m_s.Format();
        params.queue = &m_queue;
        params.host = &m_host;
        ASSERT_TRUE(m_out.StartFeed(params));
        m_out.StartAudio();
        Render(m_s.spb + 40);
        ASSERT_TRUE(WaitFor([&] { return m_host.sets.load() > 0; }));
        m_out.StopFeed();
        EXPECT_EQ(m_host.Clock(), c.expected);
        std::int64_t audible = 0;
        ASSERT_TRUE(m_out.AudibleSample(&audible));
        EXPECT_EQ(audible, 440);
    }
}

// A jump in the block times (a gap in the stream) moves the running
// position as soon as the feed meets it, once the jump is over rate / 8;
// without "SafeAud" the position just counts blocks.
TEST_F(ManualOutput, GapInTheStreamMovesThePosition) {
    const std::int64_t gap = 10'000'000;  // one second, 8000 samples
    for (bool safe : {true, false}) {
        SCOPED_TRACE(safe ? "SafeAud" : "no SafeAud");
        Settings().SafeAud = safe;
        PublishLiveOptions();
        {
            std::lock_guard g(m_host.m_lock);
            m_host.clock = 0;
        }
        m_out.StopFeed();
        m_out.StopAudio();
        m_queue.Discard();
        for (int b = 0; b < 12; ++b) PushBlock(m_queue, m_s, b, 100, kBlockData, b >= 6 ? gap : 0);
        m_out.PreRoll(m_queue, m_s.Format(), {});
        AudioFeedParams params;
        params.format = m_s.Format();
        params.queue = &m_queue;
        params.host = &m_host;
        ASSERT_TRUE(m_out.StartFeed(params));
        m_out.StartAudio();
        // The device plays blocks 0 to 3; meanwhile the feed writes 4 to 6.
        Render(m_s.spb);
        for (int b = 1; b <= 3; ++b) {
            Render(m_s.spb);
            ASSERT_TRUE(WaitFor([&] { return m_out.PlaySegment() == b % kSegments; }));
            ASSERT_TRUE(WaitRefilled());
        }
        std::int64_t audible = 0;
        ASSERT_TRUE(m_out.AudibleSample(&audible));
        EXPECT_EQ(audible, 1600 + (safe ? 8000 : 0));
        // Halfway towards 800 and 1200, then a jump or halfway again.
        EXPECT_EQ(m_host.Clock(), safe ? 9600 : 1200);
    }
}

TEST_F(ManualOutput, OpenLimitsAndVolumeControl) {
    SoundOptions manual;
    manual.backend = "manual";
    for (int count : {-5, 0, 1}) {
        ASSERT_TRUE(m_out.OpenAudio(8000, 2, 0, true, 100, count, manual));
        EXPECT_EQ(m_out.Segments(), 2);
        EXPECT_EQ(m_out.SegmentBytes(), 400u);
    }
    // Refused formats leave it closed with the reason.
    EXPECT_FALSE(m_out.OpenAudio(8000, 9, 0, true, 100, 3, manual));
    EXPECT_FALSE(m_out.IsOpen());
    EXPECT_NE(m_out.LastError().find("9 channels"), std::string::npos) << m_out.LastError();
    EXPECT_FALSE(m_out.LockWriteSegment(nullptr));
    m_out.StartAudio();  // harmless when closed
    EXPECT_FALSE(m_out.IsStarted());

    // Volume only with volume control, fixed when the ring opens.
    Settings().VControl = false;
    ASSERT_TRUE(m_out.OpenAudio(8000, 1, 0, true, 100, 3, manual));
    m_out.SetAudioVolume(50);
    EXPECT_EQ(m_out.Ring().Volume(), 0);
    Settings().VControl = true;
    ASSERT_TRUE(m_out.OpenAudio(8000, 1, 0, true, 100, 3, manual));
    m_out.SetAudioVolume(50);
    EXPECT_EQ(m_out.Ring().Volume(), -1867);

    // A feed for another format than the ring's is refused.
    AudioFeedParams params;
    params.format = m_s.Format();
    params.queue = &m_queue;
    EXPECT_FALSE(m_out.StartFeed(params));

    // 8-bit silence is the mid value, also in the pre-fill of an empty queue.
    ASSERT_TRUE(m_out.OpenAudio(8000, 1, 0, false, 100, 3, manual));
    SampleQueue empty;
    ASSERT_TRUE(empty.Init(100, 8, 2, 125000));
    EXPECT_EQ(m_out.PreFill(empty, AudioFormat{1, 0, false, 8000, 100, 100}, {}), 3);
    m_out.StartAudio();
    std::vector<std::uint8_t> out(300);
    m_out.Ring().Render(out.data(), out.size());
    for (std::uint8_t v : out) ASSERT_EQ(v, 0x80);
}

// ---- a real SDL device ----

// SDL's disk driver writing into a temp file, at the real-time pace of the
// stream (the driver sleeps one buffer's duration per buffer).
class DiskOutput : public ::testing::Test {
protected:
    DiskOutput()
        : m_file(m_home.path() / "out.raw"),
          m_driver("SDL_AUDIODRIVER", "disk"),
          m_path("SDL_DISKAUDIOFILE", m_file.string()) {}

    void SetUp() override {
        Settings().SafeAud = true;
        PublishLiveOptions();
        Settings().VControl = true;
        SoundOptions sdl;
        sdl.backend = "sdl";
        const int n = AudioSegmentCount(m_s.rate, m_s.spb);
        ASSERT_EQ(n, 20);
        ASSERT_TRUE(m_out.OpenAudio(m_s.rate, 1, 0, true, m_s.spb, n, sdl)) << m_out.LastError();
        ASSERT_EQ(m_out.OpenInfo().driver, "disk");
        ASSERT_TRUE(InitQueue(m_queue, m_s, 64));
        m_params.format = m_s.Format();
        m_params.queue = &m_queue;
        m_params.host = &m_host;
    }
    void Play() {
        m_out.PreRoll(m_queue, m_s.Format(), m_filters);
        ASSERT_TRUE(m_out.StartFeed(m_params));
        m_out.StartAudio();
    }
    // Waits until the queue is drained and the device has taken the whole
    // ring after that, so the last block has reached it.
    void PlayOut() {
        ASSERT_TRUE(WaitFor([&] { return m_queue.Held() == 0; }));
        const std::int64_t drained = m_out.Ring().ConsumedFrames();
        const std::int64_t ring = std::int64_t{m_out.Segments()} * m_s.spb;
        ASSERT_TRUE(WaitFor([&] { return m_out.Ring().ConsumedFrames() >= drained + ring; }));
    }
    std::vector<std::int16_t> Output() {
        m_out.CloseAudio();
        return Samples(test::ReadFile(m_file));
    }

    test::TempHome m_home;
    SavedSettings m_settings;
    std::filesystem::path m_file;
    ScopedEnv m_driver, m_path;
    Stream m_s;  // 50 ms blocks, 20 segments
    SampleQueue m_queue;
    FakeHost m_host;
    AudioFeedParams m_params;
    AudioFilterFn m_filters;
    AudioOutput m_out;
};

// What reaches the device is the queue's blocks in order: a block without
// data and a starving queue give silence (never a replay of old sound), and
// after the end of the stream only silence follows.
TEST_F(DiskOutput, DeviceGetsTheQueueInOrder) {
    int next = 0;
    for (; next < 30; ++next) PushBlock(m_queue, m_s, next, 1, next == 25 ? kBlockNone : 1);
    Play();
    // Let the queue run dry for a while, then go on.
    ASSERT_TRUE(WaitFor([&] { return m_queue.Held() == 0; }));
    std::this_thread::sleep_for(milliseconds(300));
    for (; next < 40; ++next) PushBlock(m_queue, m_s, next, 1);
    m_queue.SetEndOfStream();
    PlayOut();
    // The clock goes on running over the end-of-stream silence.
    EXPECT_TRUE(WaitFor([&] { return m_host.Clock() > 40 * 400; }));
    const std::vector<std::int16_t> all = Output();

    std::vector<std::int16_t> expected;
    for (int b = 0; b < 40; ++b)
        for (std::uint32_t i = 0; i < m_s.spb; ++i)
            if (b != 25)
                expected.push_back(static_cast<std::int16_t>(1 + b * m_s.spb + i));
    EXPECT_EQ(Sound(all), expected);
    // The block without data is exactly one block of silence in place.
    const auto at24 = std::find(all.begin(), all.end(), std::int16_t(1 + 25 * 400 - 1));
    ASSERT_NE(at24, all.end());
    ASSERT_GT(all.end() - at24, 402);
    EXPECT_EQ(at24[1], 0);
    EXPECT_EQ(at24[400], 0);
    EXPECT_EQ(at24[401], 1 + 26 * 400);
}

// Pausing resumes with the very next sample; a seek (stop, new blocks,
// pre-fill) starts the new stretch whole even though the ring stopped in the
// middle of a segment; the volume scales what leaves the ring.
TEST_F(DiskOutput, PauseSeekAndVolume) {
    int next = 0;
    for (; next < 40; ++next) PushBlock(m_queue, m_s, next, 1);
    Play();
    std::this_thread::sleep_for(milliseconds(230));
    m_out.StopAudio();
    std::this_thread::sleep_for(milliseconds(100));
    m_out.StartAudio();
    std::this_thread::sleep_for(milliseconds(230));

    // Seek: the session stops sound and feed, refills and restarts.
    m_out.StopAudio();
    m_out.StopFeed();
    m_queue.Discard();
    for (int b = 0; b < 30; ++b) PushBlock(m_queue, m_s, b, -32000);
    m_out.SetAudioVolume(50);
    Play();
    m_queue.SetEndOfStream();
    PlayOut();
    const std::vector<std::int16_t> sound = Sound(Output());

    // The first stretch: a run from 1 without a gap or a repeat.
    std::size_t i = 0;
    while (i < sound.size() && sound[i] == static_cast<std::int16_t>(1 + i)) ++i;
    EXPECT_GT(i, 400u);  // something played before the seek
    // The second one from its first sample, at half volume.
    const double gain = AttenuationToGain(VolumeToAttenuation(50));
    ASSERT_EQ(sound.size() - i, 30u * 400);
    for (std::size_t k = 0; k < 30u * 400; ++k)
        ASSERT_NEAR(sound[i + k], (-32000 + static_cast<double>(k)) * gain, 1.0) << "frame " << k;
}

// The filters run over every block on its way into the ring.
TEST_F(DiskOutput, FiltersRunOnEveryBlock) {
    std::atomic<int> calls{0};
    m_filters = [&](std::uint8_t* block, const AudioFormat& f) {
        ++calls;
        for (std::uint32_t i = 0; i < f.samplesPerBlock; ++i) {
            std::int16_t v;
            std::memcpy(&v, block + 2 * i, 2);
            v = static_cast<std::int16_t>(-v);
            std::memcpy(block + 2 * i, &v, 2);
        }
    };
    m_params.filters = m_filters;
    for (int b = 0; b < 24; ++b) PushBlock(m_queue, m_s, b, 1);
    m_queue.SetEndOfStream();
    Play();
    PlayOut();
    const std::vector<std::int16_t> sound = Sound(Output());
    ASSERT_EQ(sound.size(), 24u * 400);
    for (std::size_t k = 0; k < sound.size(); ++k)
        ASSERT_EQ(sound[k], -static_cast<int>(1 + k)) << "frame " << k;
    EXPECT_GE(calls.load(), 24);
}

// On the dummy driver the audible sample advances with real time. Loose
// bounds: a loaded machine may run the device late, never early.
TEST(AudioOutputDummy, AudibleSampleFollowsRealTime) {
    test::TempHome home;
    SavedSettings settings;
    ScopedEnv driver("SDL_AUDIODRIVER", "dummy");
    Stream s;
    SampleQueue queue;
    ASSERT_TRUE(InitQueue(queue, s, 64));
    for (int b = 0; b < 40; ++b) PushBlock(queue, s, b, 1, kBlockData, s.BlockTime(100));
    queue.SetEndOfStream();
    AudioOutput out;
    SoundOptions sdl;
    sdl.backend = "sdl";
    ASSERT_TRUE(out.OpenAudio(s.rate, 1, 0, true, s.spb, 20, sdl)) << out.LastError();
    out.PreRoll(queue, s.Format(), {});
    AudioFeedParams params;
    params.format = s.Format();
    params.queue = &queue;
    params.startTime = s.BlockTime(100);  // the stream starts at sample 40000
    ASSERT_TRUE(out.StartFeed(params));
    const auto t0 = steady_clock::now();
    out.StartAudio();
    std::this_thread::sleep_for(milliseconds(400));
    std::int64_t audible = 0;
    ASSERT_TRUE(out.AudibleSample(&audible));
    const double elapsed = std::chrono::duration<double>(steady_clock::now() - t0).count();
    const double played = static_cast<double>(audible - 40000);
    EXPECT_LE(played, elapsed * s.rate + 10);
    EXPECT_GE(played, 0.25 * 0.4 * s.rate);
    out.StopAudio();
    std::int64_t paused = 0;
    ASSERT_TRUE(out.AudibleSample(&paused));
    std::this_thread::sleep_for(milliseconds(50));
    std::int64_t later = 0;
    ASSERT_TRUE(out.AudibleSample(&later));
    EXPECT_EQ(later, paused);  // still while stopped
}

TEST(AudioOutputDummy, MultichannelProbe) {
    test::TempHome home;
    SavedSettings settings;
    AudioOutput out;
    {
        ScopedEnv driver("SDL_AUDIODRIVER", "dummy");
        EXPECT_TRUE(MultichannelProbe(out));
        EXPECT_TRUE(Settings().live);
        EXPECT_FALSE(out.IsOpen());
    }
    // No device: the stand-in does not count as six-channel output.
    ScopedEnv driver("SDL_AUDIODRIVER", "no-such-driver");
    EXPECT_FALSE(MultichannelProbe(out));
    EXPECT_FALSE(Settings().live);
}

// Start, stop, seek and reopen in a loop while a producer keeps feeding the
// queue and another thread reads the clock: nothing deadlocks, also when
// the feed is joined under the session lock, and nothing crashes (run it
// under ASan and TSan).
TEST(AudioOutputDummy, StartStopSeekLoopWhileFeeding) {
    test::TempHome home;
    SavedSettings settings;
    ScopedEnv driver("SDL_AUDIODRIVER", "dummy");
    Stream s;
    s.spb = 200;
    SampleQueue queue;
    ASSERT_TRUE(InitQueue(queue, s, 80));
    FakeHost host;
    AudioOutput out;
    std::atomic<bool> done{false};
    std::mutex queueOwner;  // the producer pauses while the session discards
    std::thread producer([&] {
        int b = 0;
        while (!done) {
            {
                std::lock_guard g(queueOwner);
                if (std::uint8_t* p = queue.WritePointer()) {
                    std::memset(p, 1, s.spb * 2);
                    BlockDescriptor d;
                    d.kind = kBlockData;
                    d.start = s.BlockTime(b++);
                    queue.Push(d);
                }
            }
            std::this_thread::sleep_for(milliseconds(1));
        }
    });
    std::thread reader([&] {
        std::int64_t v = 0;
        while (!done) {
            out.AudibleSample(&v);
            std::lock_guard g(host.ClockLock());
            std::this_thread::yield();
        }
    });
    AudioFeedParams params;
    params.format = s.Format();
    params.queue = &queue;
    params.host = &host;
    SoundOptions sdl;
    sdl.backend = "sdl";
    for (int i = 0; i < 40; ++i) {
        if (i % 10 == 0 || !out.IsOpen()) {
            ASSERT_TRUE(out.OpenAudio(s.rate, 1, 0, true, s.spb, 40, sdl)) << out.LastError();
        }
        out.StopAudio();
        if (i % 4 == 1) {
            // The session may join the feed while it holds its own lock.
            std::lock_guard g(host.ClockLock());
            out.StopFeed();
        } else {
            out.StopFeed();
        }
        {
            std::lock_guard g(queueOwner);
            queue.Discard();
        }
        out.PrepareSegments();
        AudioOutput::WaitForBlocks(queue, 5);
        out.PreFill(queue, s.Format(), {});
        ASSERT_TRUE(out.StartFeed(params));
        out.StartAudio();
        std::this_thread::sleep_for(milliseconds(i % 3 * 5));
        out.StopAudio();
        out.SetAudioVolume(i);
        out.StartAudio();
        if (i % 7 == 6)
            out.CloseAudio();
    }
    out.CloseAudio();
    done = true;
    producer.join();
    reader.join();
}

}  // namespace
}  // namespace morvent

namespace morvent {
namespace {

// Not a check but a measurement: how far the play position is from the
// sample a steadily playing device has reached. SDL's disk driver takes one
// device buffer per period, writes it and sleeps for the buffer's duration:
// the buffer taken at a callback is "heard" evenly from then until the next
// callback. Callback times come from polling the consumed count every
// millisecond, so the truth itself is good to about 1 ms. The same figures
// for the latest segment start show what a clock that only knows segment
// boundaries sees. Run with
//   test_audio --gtest_also_run_disabled_tests --gtest_filter='*PlayPositionAccuracy*'
TEST(AudioMeasure, DISABLED_PlayPositionAccuracy) {
    test::TempHome home;
    ScopedEnv driver("SDL_AUDIODRIVER", "disk");
    ScopedEnv path("SDL_DISKAUDIOFILE", (home.path() / "out.raw").string());
    SoundFormat f;
    f.sampleRate = 48000;
    f.channels = 2;
    const std::uint32_t spb = 1152;
    SoundRing ring;
    SoundOptions sdl;
    sdl.backend = "sdl";
    auto info = ring.Open(f, spb, AudioSegmentCount(f.sampleRate, spb), sdl);
    ASSERT_TRUE(info.ok()) << info.error().what();
    ASSERT_TRUE(ring.Start());

    struct Reading {
        double t, position, segmentStart, consumed;
    };
    std::vector<Reading> readings;
    const auto t0 = steady_clock::now();
    while (steady_clock::now() - t0 < std::chrono::seconds(3)) {
        const SoundSnapshot s = ring.Snapshot();
        const double consumed = static_cast<double>(ring.ConsumedFrames());
        const double t = std::chrono::duration<double>(steady_clock::now() - t0).count();
        if (s.lastSegment >= 0 && t > 0.2)  // once the device has settled
            readings.push_back({t, static_cast<double>(s.playPosition),
                                static_cast<double>(s.lastStartFrame), consumed});
        std::this_thread::sleep_for(milliseconds(1));
    }
    ring.Close();

    // Callback k: first seen at time t[k] with the count c[k].
    std::vector<std::pair<double, double>> callbacks;
    for (std::size_t i = 0; i < readings.size(); ++i)
        if (i == 0 || readings[i].consumed != readings[i - 1].consumed)
            callbacks.push_back({readings[i].t, readings[i].consumed});
    ASSERT_GT(callbacks.size(), 20u);
    const double buffer = info->deviceBufferFrames;
    auto truth = [&](double t, double* value) {
        for (std::size_t k = 0; k + 1 < callbacks.size(); ++k) {
            const auto [t1, c1] = callbacks[k];
            const auto [t2, c2] = callbacks[k + 1];
            if (t >= t1 && t < t2) {
                *value = c1 - buffer + (t - t1) / (t2 - t1) * (c2 - c1);
                return true;
            }
        }
        return false;
    };
    auto report = [&](const char* what, double Reading::*field) {
        double sum = 0, sq = 0, worst = 0;
        int n = 0;
        for (const Reading& r : readings) {
            double v = 0;
            if (!truth(r.t, &v))
                continue;
            const double e = (r.*field - v) * 1000.0 / f.sampleRate;
            sum += e;
            sq += e * e;
            worst = std::max(worst, std::abs(e));
            ++n;
        }
        std::printf(
            "%-14s minus truth: mean %+.2f ms, rms %.2f ms, max |%.2f| ms over %d readings\n", what,
            sum / n, std::sqrt(sq / n), worst, n);
    };
    const double period =
        (callbacks.back().first - callbacks.front().first) / (callbacks.size() - 1) * 1000.0;
    std::printf(
        "disk driver, %u Hz, device buffer %u frames (%.2f ms), a callback every %.2f ms, "
        "segments of %u frames (%.2f ms)\n",
        f.sampleRate, info->deviceBufferFrames, buffer * 1000.0 / f.sampleRate, period, spb,
        spb * 1000.0 / f.sampleRate);
    report("play position", &Reading::position);
    report("segment start", &Reading::segmentStart);
}

}  // namespace
}  // namespace morvent
