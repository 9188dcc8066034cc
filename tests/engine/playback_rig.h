#pragma once
// A playback thread on fake parts: a simulated clock that moves only when
// the thread sleeps (or a fake says so), a real SampleQueue, and fakes that
// record what was drawn, posted, shown and stored.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/test_env.h"
#include "engine/playback_thread.h"
#include "store/settings.h"

namespace morvent::test {

inline constexpr std::int64_t kFrame = 400'000;  // 25 fps, 100 ns
inline constexpr std::size_t kSlot = 64;

// Simulated time in nanoseconds.
struct FakeTime {
    std::atomic<std::int64_t> ns{0};
    void AdvanceMs(std::int64_t ms) { ns += ms * 1'000'000; }
};

class FakeClock final : public PlaybackClock {
public:
    FakeClock(FakeTime& time, std::int64_t rate) : m_time(time), m_rate(rate), m_start(time.ns) {}
    std::int32_t Elapsed() override {
        return static_cast<std::int32_t>((m_time.ns - m_start) * m_rate / 1'000'000'000);
    }
    void Reset() override { m_start = m_time.ns; }
    bool Ticked() override {
        const std::int32_t e = Elapsed();
        if (e == m_step)
            return false;
        m_step = e > m_step ? m_step + 1 : e;
        return true;
    }

private:
    FakeTime& m_time;
    std::int64_t m_rate;
    std::int64_t m_start;
    std::int32_t m_step = 0;
};

struct Draw {
    int index;              // frame index (start / kFrame)
    int level;              // fade level it was drawn with
    int firstByte;          // the picture's first byte after adjusting
    std::int64_t atNs = 0;  // simulated time of the draw
};

class FakePresenter final : public FramePresenter {
public:
    explicit FakePresenter(PlaybackShared& shared) : m_shared(shared) {}
    int Mode() const override { return mode; }
    bool WindowExists() const override { return true; }
    void Refresh(const BlockDescriptor& front, const std::uint8_t* data) override {
        // A pending present shows the front frame again, as the real hook does.
        if (m_shared.presentPending > 0 || m_shared.secondPending > 0) {
            m_shared.presentPending = 0;
            m_shared.secondPending = 0;
            if (data && front.kind == kBlockData)
                PrepareAndDraw(const_cast<std::uint8_t*>(data), front);
        }
    }
    void PrepareAndDraw(std::uint8_t* frame, const BlockDescriptor& front) override {
        const int level = m_shared.fadeLevel;
        // Darkens in place, like the brightness adjustment: a frame adjusted
        // twice would come out darker than its level says.
        if (!m_shared.frameProcessed) {
            // The window might be reading a lent frame right now.
            if (lent == frame)
                ++writesWhileLent;
            frame[0] = static_cast<std::uint8_t>(frame[0] - level);
        }
        if (lender)
            lent = frame;  // shown from its slot from here on
        m_shared.frameProcessed = true;
        draws.push_back(
            {static_cast<int>(front.start / kFrame), level, frame[0], time ? time->ns.load() : 0});
        if (onDraw)
            onDraw(draws.back());
    }
    void DrawBufferingBar(int percent) override {
        bars.push_back(percent);
        if (onBar)
            onBar(percent);
    }

    std::int64_t PresentLatency() const override { return latency; }
    void LendFrom(SampleQueue* queue) override { lender = queue; }
    void Reclaim(const std::uint8_t* frame) override {
        if (!frame || frame == lent)
            lent = nullptr;
    }

    int mode = 5;
    std::int64_t latency = 0;  // 100 ns
    SampleQueue* lender = nullptr;
    const std::uint8_t* lent = nullptr;  // the frame the window reads
    int writesWhileLent = 0;
    FakeTime* time = nullptr;  // stamps the draws when set
    std::vector<Draw> draws;
    std::vector<int> bars;
    std::function<void(const Draw&)> onDraw;
    std::function<void(int)> onBar;

private:
    PlaybackShared& m_shared;
};

class FakeAudio final : public AudioControl {
public:
    void StartAudio() override {
        ++starts;
        playing = true;
    }
    void StopAudio() override {
        ++stops;
        playing = false;
    }
    void SetAudioVolume(int percent) override { volumes.push_back(percent); }
    int starts = 0, stops = 0;
    bool playing = false;
    std::vector<int> volumes;
};

class FakeOverlays final : public OverlayHooks {
public:
    void ShowMessage(const char* key, std::uint32_t colour) override {
        messages.push_back({key, colour});
    }
    void ShowTitledMessage(const char* title, const std::string& text,
                           std::uint32_t colour) override {
        messages.push_back({std::string(title) + ":" + text, colour});
    }
    void UpdatePositionLayer(std::int64_t position) override { positions.push_back(position); }
    void UpdateVolumeBar() override { ++volumeBars; }
    std::string PerformanceDiagnosis() override { return diagnosis; }
    std::vector<std::pair<std::string, std::uint32_t>> messages;
    std::vector<std::int64_t> positions;
    int volumeBars = 0;
    std::string diagnosis;
};

class FakeWindow final : public MainWindowLink {
public:
    void PostCommand(int id, int argument) override {
        std::lock_guard g(lock);
        posts.push_back({id, argument});
    }
    bool FullScreen() const override { return fullScreen; }
    int Count(int id) const {
        std::lock_guard g(lock);
        int n = 0;
        for (auto& p : posts) n += p.first == id;
        return n;
    }
    mutable std::mutex lock;
    std::vector<std::pair<int, int>> posts;
    bool fullScreen = false;
};

class FakeRecord final : public PositionRecord {
public:
    void StoreStartFrom(std::int64_t position) override { stored.push_back(position); }
    std::vector<std::int64_t> stored;
};

class FakeBackEnd final : public BackEndControl {
public:
    void SetDeliveryPriority(int p) override { priority = p; }
    void SetPendingSeek(std::int64_t position) override { pendingSeek = position; }
    int priority = 99;
    std::int64_t pendingSeek = -1;
};

// Everything wired together. Frames are pushed with start = index x kFrame
// and their index in the first byte.
struct Rig {
    explicit Rig(std::size_t capacity = 64, std::uint32_t rate = 44100) : presenter(shared) {
        video.Init(kSlot, capacity, 10, kFrame);
        session.clockRate = rate;
        session.state = kSessionPlaying;
        session.openComplete = true;
        session.frameBytes = kSlot;
        master = std::make_unique<FakeClock>(time, rate);
        settings.SkipFrame = 1;
        settings.Fadeout = false;
        settings.Tooltips = true;
        env.session = &session;
        env.shared = &shared;
        env.settings = &settings;
        env.master = master.get();
        env.video = &video;
        env.presenter = &presenter;
        env.overlays = &overlays;
        env.window = &window;
        env.record = &record;
        env.backEnd = &backEnd;
        env.makeFadeTicker = [this] { return std::make_unique<FakeClock>(time, 24); };
        env.sleep = [this](std::uint32_t ms) {
            time.AdvanceMs(ms);
            if (onSleep)
                onSleep(ms);
        };
    }
    void WithAudio(std::size_t blocks) {
        audio.Init(16, 32, 4, 1'000'000);
        for (std::size_t i = 0; i < blocks; ++i) PushAudio();
        session.hasAudio = true;
        env.audio = &audio;
        env.audioOut = &audioOut;
    }
    void PushAudio() {
        if (audio.WritePointer())
            audio.Push({kBlockData, {}, 0});
    }
    // Pushes the next frame; false when the queue is full.
    bool Push(std::uint8_t kind = kBlockData) {
        std::uint8_t* p = video.WritePointer();
        if (!p)
            return false;
        p[0] = static_cast<std::uint8_t>(100 + nextIndex % 100);
        BlockDescriptor d;
        d.kind = kind;
        d.start = firstStart + nextIndex * kFrame;
        ++nextIndex;
        return video.Push(d);
    }
    void PushFrames(int n) {
        for (int i = 0; i < n; ++i) Push();
    }
    void TopUpTo(std::size_t held) {
        while (video.Held() < held && Push()) {
        }
    }
    PlaybackThread& Thread() {
        if (!thread)
            thread = std::make_unique<PlaybackThread>(env);
        return *thread;
    }
    // Runs passes until the loop ends or `limit` passes are done; the count.
    int RunPasses(int limit) {
        int n = 0;
        while (n < limit && Thread().Pass()) ++n;
        return n;
    }
    // Runs passes until `done` holds; false when the loop ended first or it
    // took more than `limit` passes, so that a fault fails instead of hanging.
    bool PassUntil(const std::function<bool()>& done, int limit = 1'000'000) {
        for (int i = 0; i < limit; ++i) {
            if (done())
                return true;
            if (!Thread().Pass())
                return done();
        }
        return false;
    }
    void SetState(int state) {
        std::lock_guard g(session.lock);
        session.state = state;
    }
    std::int64_t Position() {
        std::lock_guard g(session.lock);
        return session.position;
    }
    std::uint32_t Dropped() {
        std::lock_guard g(session.lock);
        return session.droppedFrames;
    }
    std::vector<int> DrawnIndices() const {
        std::vector<int> v;
        for (auto& d : presenter.draws) v.push_back(d.index);
        return v;
    }

    TempHome home;
    FakeTime time;
    SessionState session;
    PlaybackShared shared;
    LiveOptions settings;
    std::unique_ptr<FakeClock> master;
    SampleQueue video;
    SampleQueue audio;
    FakePresenter presenter;
    FakeAudio audioOut;
    FakeOverlays overlays;
    FakeWindow window;
    FakeRecord record;
    FakeBackEnd backEnd;
    PlaybackEnv env;
    std::function<void(std::uint32_t)> onSleep;
    std::int64_t firstStart = 0;
    int nextIndex = 0;
    std::unique_ptr<PlaybackThread> thread;
};

}  // namespace morvent::test
