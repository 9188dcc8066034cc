#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/test_env.h"
#include "platform/sound/sound_ring.h"

namespace morvent {
namespace {

using test::ScopedEnv;

// SDL's disk driver, writing as fast as it is fed, into a file of the test's
// temp home.
class DiskSound {
public:
    DiskSound()
        : m_file(m_home.path() / "out.raw"),
          m_driver("SDL_AUDIODRIVER", "disk"),
          m_path("SDL_DISKAUDIOFILE", m_file.string()),
          m_delay("SDL_DISKAUDIODELAY", "0") {}
    std::string Output() const { return test::ReadFile(m_file); }

private:
    test::TempHome m_home;
    std::filesystem::path m_file;
    ScopedEnv m_driver, m_path, m_delay;
};

// First-channel value of frame k of the test pattern, centred on 0: never
// silent, different from its neighbours.
int PatternValue(std::size_t k, bool sixteenBit) {
    return sixteenBit ? 1000 + static_cast<int>(k) : 20 + static_cast<int>(k % 90);
}

void FillRing(SoundRing& ring, const SoundFormat& f) {
    const std::uint32_t frameBytes = f.BlockAlign();
    std::size_t k = 0;
    for (int s = 0; s < ring.Segments(); ++s) {
        std::uint8_t* p = nullptr;
        std::uint32_t bytes = 0;
        ASSERT_TRUE(ring.LockSegment(s, &p, &bytes));
        for (std::uint32_t off = 0; off < bytes; off += frameBytes, ++k) {
            for (std::uint32_t c = 0; c < f.channels; ++c) {
                const int v = PatternValue(k, f.sixteenBit) * (c % 2 ? -1 : 1);
                if (f.sixteenBit) {
                    const std::int16_t s16 = static_cast<std::int16_t>(v);
                    std::memcpy(p + off + 2 * c, &s16, 2);
                } else {
                    p[off + c] = static_cast<std::uint8_t>(v + 128);
                }
            }
        }
        ASSERT_TRUE(ring.UnlockSegment(s));
    }
}

// The first-channel values (centred) of every frame in a raw output file.
std::vector<int> Frames(const std::string& raw, const SoundFormat& f) {
    std::vector<int> out;
    const std::size_t frameBytes = f.BlockAlign();
    for (std::size_t off = 0; off + frameBytes <= raw.size(); off += frameBytes) {
        if (f.sixteenBit) {
            std::int16_t s;
            std::memcpy(&s, raw.data() + off, 2);
            out.push_back(s);
        } else {
            out.push_back(static_cast<std::uint8_t>(raw[off]) - 128);
        }
    }
    return out;
}

// Checks that the non-silent frames of the output are the ring's frames in
// ring order, lap after lap from frame 0, scaled by gain, whatever silence
// the device put around them. Returns how many there were.
std::size_t CheckRingOrder(const std::vector<int>& frames, const SoundFormat& f,
                           std::size_t ringFrames, double gain) {
    std::size_t k = 0;
    for (int v : frames) {
        if (v == 0)
            continue;
        const double expected = PatternValue(k % ringFrames, f.sixteenBit) * gain;
        if (std::abs(v - expected) > 1.0) {
            ADD_FAILURE() << "frame " << k << " is " << v << ", expected " << expected;
            return k;
        }
        ++k;
    }
    return k;
}

TEST(SoundRing, RefusesFormatsAndDevicesWithClearErrors) {
    struct Case {
        std::uint32_t rate, channels, samples;
        int segments;
        const char* says;
    };
    const Case cases[] = {
        {44100, 0, 441, 4, "0 channels"},         {44100, 9, 441, 4, "9 channels"},
        {500, 2, 441, 4, "sample rate 500"},      {1'000'000, 2, 441, 4, "sample rate 1000000"},
        {44100, 2, 441, 5000, "5000 segments"},   {44100, 2, 0, 4, "0 samples"},
        {192000, 8, 0xFFFFFFFF, 1024, "samples"},  // the ring would not fit in memory
    };
    SoundOptions null;
    null.backend = "null";
    for (const Case& c : cases) {
        SoundRing ring;
        SoundFormat f;
        f.sampleRate = c.rate;
        f.channels = c.channels;
        auto r = ring.Open(f, c.samples, c.segments, null);
        ASSERT_FALSE(r.ok()) << c.says;
        EXPECT_NE(r.error().what().find(c.says), std::string::npos) << r.error().what();
        EXPECT_FALSE(ring.IsOpen());
        EXPECT_FALSE(ring.Start());
    }

    // No audio driver at all: the null backend stands in, unless forbidden.
    ScopedEnv driver("SDL_AUDIODRIVER", "no-such-driver");
    SoundRing ring;
    SoundOptions noNull;
    noNull.allowNull = false;
    auto refused = ring.Open(SoundFormat{}, 441, 4, noNull);
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().what().find("cannot open a sound device: sdl: "), std::string::npos)
        << refused.error().what();
    auto fallback = ring.Open(SoundFormat{}, 441, 4);
    ASSERT_TRUE(fallback.ok()) << fallback.error().what();
    EXPECT_EQ(fallback->backend, "null");
    SoundOptions unknown;
    unknown.backend = "oss";
    EXPECT_FALSE(ring.Open(SoundFormat{}, 441, 4, unknown).ok());
    EXPECT_FALSE(ring.IsOpen());
}

TEST(SoundRing, SegmentLocksAreCheckedAndTheSegmentCountIsAtLeastTwo) {
    SoundRing ring;
    SoundOptions null;
    null.backend = "null";
    auto info = ring.Open(SoundFormat{}, 100, 0, null);
    ASSERT_TRUE(info.ok()) << info.error().what();
    EXPECT_EQ(info->segments, 2);
    EXPECT_EQ(info->segmentBytes, 400u);
    std::uint8_t* p = nullptr;
    std::uint32_t bytes = 0;
    EXPECT_FALSE(ring.LockSegment(2, &p, &bytes));
    EXPECT_FALSE(ring.LockSegment(-1, &p, &bytes));
    EXPECT_FALSE(ring.UnlockSegment(0));  // not locked
    ASSERT_TRUE(ring.LockSegment(1, &p, &bytes));
    EXPECT_EQ(bytes, 400u);
    EXPECT_EQ(p[0], 0);                             // a fresh ring is silence
    EXPECT_FALSE(ring.LockSegment(0, &p, &bytes));  // one lock at a time
    EXPECT_FALSE(ring.UnlockSegment(0));
    EXPECT_TRUE(ring.UnlockSegment(1));
    ring.Close();
    EXPECT_FALSE(ring.LockSegment(0, &p, &bytes));

    // 8-bit silence is the mid value.
    SoundFormat u8;
    u8.sixteenBit = false;
    ASSERT_TRUE(ring.Open(u8, 100, 3, null).ok());
    ASSERT_TRUE(ring.LockSegment(2, &p, &bytes));
    EXPECT_EQ(p[bytes - 1], 0x80);
}

TEST(SoundRing, VolumeMapsHundredthsOfDecibelToGain) {
    EXPECT_DOUBLE_EQ(AttenuationToGain(0), 1.0);
    EXPECT_DOUBLE_EQ(AttenuationToGain(250), 1.0);  // no amplification
    EXPECT_NEAR(AttenuationToGain(-600), 0.5012, 1e-4);
    EXPECT_NEAR(AttenuationToGain(-2000), 0.1, 1e-12);
    EXPECT_NEAR(AttenuationToGain(-30000), 1e-5, 1e-12);  // clamped to -100 dB
}

// The samples come out in ring order with the volume applied, every segment
// start is reported once and in order, and the play position rises steadily
// without passing what the device consumed.
TEST(SoundRing, DiskOutputIsTheRingInOrder) {
    struct Case {
        bool sixteenBit;
        std::uint32_t channels;
        int volume;
    };
    for (const Case& c : {Case{true, 2, 0}, Case{true, 2, -600}, Case{false, 1, -600}}) {
        SCOPED_TRACE(std::to_string(c.sixteenBit ? 16 : 8) + " bit, volume " +
                     std::to_string(c.volume));
        DiskSound disk;
        SoundFormat f;
        f.sampleRate = 8000;
        f.channels = c.channels;
        f.sixteenBit = c.sixteenBit;
        constexpr int kSegments = 4;
        constexpr std::uint32_t kSamples = 300;  // not a multiple of the device buffer
        SoundRing ring;
        SoundOptions sdlOnly;
        sdlOnly.backend = "sdl";
        auto info = ring.Open(f, kSamples, kSegments, sdlOnly);
        ASSERT_TRUE(info.ok()) << info.error().what();
        EXPECT_EQ(info->driver, "disk");
        FillRing(ring, f);
        ring.SetVolume(c.volume);
        ASSERT_TRUE(ring.Start());
        EXPECT_TRUE(ring.Start());  // a second start changes nothing

        std::uint64_t seen = 0;
        std::int64_t lastPosition = 0;
        for (int expected = 0; expected < 3 * kSegments; ++expected) {
            const int segment = ring.WaitSegmentStart(&seen, 5000);
            ASSERT_EQ(segment, expected % kSegments);
            const std::int64_t before = ring.ConsumedFrames();
            const std::int64_t position = ring.PlayPosition();
            const std::int64_t after = ring.ConsumedFrames();
            EXPECT_GE(position, lastPosition);
            EXPECT_LE(position, after);
            EXPECT_GE(position, before - static_cast<std::int64_t>(info->deviceBufferFrames));
            lastPosition = position;
        }
        ring.Stop();
        const std::int64_t consumed = ring.ConsumedFrames();
        ring.Close();

        const std::vector<int> frames = Frames(disk.Output(), f);
        const std::size_t played =
            CheckRingOrder(frames, f, kSegments * kSamples, AttenuationToGain(c.volume));
        EXPECT_EQ(static_cast<std::int64_t>(played), consumed);
        EXPECT_GT(played, (3u * kSegments - 1) * kSamples);  // the last start was seen
    }
}

TEST(SoundRing, StopAndStartResumeAtTheCursor) {
    DiskSound disk;
    SoundFormat f;
    f.sampleRate = 8000;
    constexpr int kSegments = 3;
    constexpr std::uint32_t kSamples = 200;
    SoundRing ring;
    SoundOptions sdlOnly;
    sdlOnly.backend = "sdl";
    ASSERT_TRUE(ring.Open(f, kSamples, kSegments, sdlOnly).ok());
    FillRing(ring, f);
    ASSERT_TRUE(ring.Start());
    std::uint64_t seen = 0;
    for (int i = 0; i < kSegments + 2; ++i) ASSERT_GE(ring.WaitSegmentStart(&seen, 5000), 0);

    ring.Stop();
    ring.Stop();  // a second stop changes nothing
    EXPECT_FALSE(ring.IsStarted());
    const std::int64_t consumed = ring.ConsumedFrames();
    const std::int64_t position = ring.PlayPosition();
    const std::uint64_t starts = ring.SegmentStarts();
    EXPECT_EQ(position, consumed);  // the device has played out what it held
    seen = starts;
    EXPECT_EQ(ring.WaitSegmentStart(&seen, 20), -1);  // nothing moves while stopped
    EXPECT_EQ(ring.ConsumedFrames(), consumed);
    EXPECT_EQ(ring.PlayPosition(), position);

    ASSERT_TRUE(ring.Start());
    const int resumed = ring.WaitSegmentStart(&seen, 5000);
    EXPECT_EQ(resumed, static_cast<int>(starts % kSegments));
    EXPECT_GE(ring.PlayPosition(), position);
    ring.Stop();
    const std::int64_t total = ring.ConsumedFrames();
    ring.Close();

    // Across the pause the output goes on with the very next frame.
    const std::size_t played = CheckRingOrder(Frames(disk.Output(), f), f, kSegments * kSamples, 1);
    EXPECT_EQ(static_cast<std::int64_t>(played), total);
    EXPECT_GT(total, consumed);
}

// Cueing a stopped ring rewinds to the start of the segment the cursor is
// in: that segment plays again whole and its start is reported again, and
// the snapshot tells where in it the listener is.
TEST(SoundRing, CueReplaysTheCurrentSegmentWhole) {
    SoundFormat f;
    f.sampleRate = 8000;
    f.channels = 1;
    SoundRing ring;
    SoundOptions manual;
    manual.backend = "manual";  // the test is the device
    ASSERT_TRUE(ring.Open(f, 100, 3, manual).ok());
    FillRing(ring, f);
    EXPECT_EQ(ring.CueSegment(), 0);
    ASSERT_TRUE(ring.Start());
    EXPECT_EQ(ring.CueSegment(), -1);  // not while playing
    std::vector<std::int16_t> out(150);
    ring.Render(reinterpret_cast<std::uint8_t*>(out.data()), 300);
    EXPECT_EQ(out[149], PatternValue(149, true));
    SoundSnapshot s = ring.Snapshot();
    EXPECT_EQ(s.playPosition, 150);  // the manual device holds nothing
    EXPECT_EQ(s.starts, 2u);
    EXPECT_EQ(s.lastSegment, 1);
    EXPECT_EQ(s.lastStartFrame, 100);

    ring.Stop();
    EXPECT_EQ(ring.CueSegment(), 1);
    ASSERT_TRUE(ring.Start());
    ring.Render(reinterpret_cast<std::uint8_t*>(out.data()), 300);
    EXPECT_EQ(out[0], PatternValue(100, true));  // segment 1 from its start
    EXPECT_EQ(out[149], PatternValue(249, true));
    s = ring.Snapshot();
    EXPECT_EQ(s.playPosition, 300);
    EXPECT_EQ(s.lastSegment, 2);
    EXPECT_EQ(s.lastStartFrame, 250);
    std::uint64_t seen = 0;
    std::vector<int> reported;
    for (int segment; (segment = ring.WaitSegmentStart(&seen, 0)) >= 0;)
        reported.push_back(segment);
    EXPECT_EQ(reported, (std::vector<int>{0, 1, 1, 2}));
}

// The null backend consumes the ring at real-time pace: never faster than
// the clock allows, and its notifications and position work as a device's.
TEST(SoundRing, NullBackendKeepsRealTimePace) {
    SoundFormat f;
    f.sampleRate = 8000;
    SoundRing ring;
    SoundOptions null;
    null.backend = "null";
    auto info = ring.Open(f, 400, 3, null);  // 50 ms segments
    ASSERT_TRUE(info.ok()) << info.error().what();
    EXPECT_EQ(info->driver, "null");
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(ring.Start());
    std::uint64_t seen = 0;
    for (int expected = 0; expected < 4; ++expected)
        ASSERT_EQ(ring.WaitSegmentStart(&seen, 5000), expected % 3);
    const std::int64_t consumed = ring.ConsumedFrames();
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // Segment 3 (0 again) starts after 3 x 400 frames were taken.
    EXPECT_GE(consumed, 1200);
    EXPECT_LE(consumed, elapsed * f.sampleRate + info->deviceBufferFrames);
    EXPECT_GT(ring.PlayPosition(), 0);

    // Wake releases a waiting notify thread; Close ends every wait.
    std::thread waker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ring.Wake();
    });
    ring.Stop();
    seen = ring.SegmentStarts();
    EXPECT_EQ(ring.WaitSegmentStart(&seen, 5000), -1);
    waker.join();
    ring.Close();
    EXPECT_EQ(ring.WaitSegmentStart(&seen, 5000), -1);
}

// Open, start, stop and close in a loop while a notify thread waits and
// another thread reads the position, as the renderer's threads do around a
// seek: nothing deadlocks and every wait ends.
TEST(SoundRing, OpenStartStopCloseLoopWithWaitingThreads) {
    DiskSound disk;
    SoundRing ring;
    std::atomic<bool> done{false};
    std::thread notify([&] {
        std::uint64_t seen = 0;
        while (!done) {
            // After a Close the count restarts: begin again from the ring's.
            if (ring.WaitSegmentStart(&seen, 50) < 0)
                seen = ring.SegmentStarts();
        }
    });
    std::thread clock([&] {
        while (!done) {
            ring.PlayPosition();
            std::this_thread::yield();
        }
    });
    for (int i = 0; i < 24; ++i) {
        SoundOptions options;
        options.backend = i % 4 == 3 ? "null" : "sdl";
        SoundFormat f;
        f.sampleRate = 8000;
        ASSERT_TRUE(ring.Open(f, 64, 3, options).ok());
        ASSERT_TRUE(ring.Start());
        std::this_thread::yield();
        ring.Stop();
        ASSERT_TRUE(ring.Start());
        if (i % 2)
            ring.Stop();
        ring.Close();
    }
    done = true;
    ring.Wake();
    notify.join();
    clock.join();
}

}  // namespace
}  // namespace morvent
