#include "engine/playback_thread.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "platform/clock.h"
#include "store/settings.h"

namespace morvent {
namespace {

// Queue fill (per cent) below which strategy 0 starts forcing frames out,
// and above which it stops; in between the last decision holds, so that the
// forcing does not flicker on and off around one value.
constexpr int kForceSkipOnBelow = 30;
constexpr int kForceSkipOffAbove = 40;
// Skip runs: a frame a frame-duration late may be skipped 5 times in a row
// (strategy 0), a frame a second late 7 times, and only while more than 8
// frames wait, so that a slow decoder still shows some pictures.
constexpr int kMaxLateSkipRun = 6;
constexpr int kMaxVeryLateSkipRun = 8;
constexpr std::size_t kVeryLateMinQueued = 8;
// Below this fill the video pins deliver at normal priority.
constexpr int kDeliveryBoostBelow = 50;

// a - b without overflow: frame times come from the file and may be anything.
std::int64_t Difference(std::int64_t a, std::int64_t b) {
    const __int128 d = static_cast<__int128>(a) - b;
    if (d > std::numeric_limits<std::int64_t>::max())
        return std::numeric_limits<std::int64_t>::max();
    if (d < std::numeric_limits<std::int64_t>::min())
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(d);
}

enum SkipStrategy : int {
    kSkipFrames = 0,
    kJumpKeyFrames = 1,
    kKeepFastMotion = 2,
    kSmoothVideo = 3,
};

}  // namespace

PlaybackThread::PlaybackThread(const PlaybackEnv& env) : m_env(env) {}

PlaybackThread::~PlaybackThread() {
    Join();
}

bool PlaybackThread::Start() {
    if (m_worker)
        return false;
    m_stop = false;
    m_worker = std::make_unique<WorkerThread>([this](const WorkerThread::Token&) {
        Begin();
        while (Pass()) {
        }
        Finish();
    });
    m_worker->SetPriority(kPriorityAboveNormal);
    return m_worker->Resume();
}

void PlaybackThread::SetPriority(int priority) {
    if (m_worker)
        m_worker->SetPriority(priority);
}

void PlaybackThread::Join() {
    m_stop = true;
    if (m_worker)
        m_worker->Join();
}

bool PlaybackThread::IsRunning() const {
    return m_worker && m_worker->IsRunning();
}

void PlaybackThread::RequestStop() {
    m_stop = true;
}

bool PlaybackThread::KeepRunning() const {
    return !m_stop.load();
}

void PlaybackThread::Sleep(std::uint32_t ms) {
    if (m_env.sleep)
        m_env.sleep(ms);
    else
        SleepMs(ms);
}

void PlaybackThread::Trace(const char* milestone) {
    if (m_env.trace)
        m_env.trace(milestone);
}

const LiveOptions& PlaybackThread::Options() const {
    return m_env.settings ? *m_env.settings : Live();
}

int PlaybackThread::State() const {
    std::lock_guard g(m_env.session->lock);
    return m_env.session->state;
}

std::size_t PlaybackThread::FrameBytes() const {
    // Never more than a slot holds, whatever the session believes.
    const std::size_t slot = m_env.video->SlotBytes();
    std::uint32_t frame;
    {
        std::lock_guard g(m_env.session->lock);
        frame = m_env.session->frameBytes;
    }
    return frame == 0 ? slot : std::min<std::size_t>(frame, slot);
}

void PlaybackThread::FreePausedCopy() {
    m_pausedCopy.reset();
    m_pausedBytes = 0;
}

void PlaybackThread::StartSound() {
    if (m_env.audioOut)
        m_env.audioOut->StartAudio();
}

void PlaybackThread::StopSound() {
    if (m_env.audioOut)
        m_env.audioOut->StopAudio();
}

// ---------------------------------------------------------------- start

void PlaybackThread::Begin() {
    SessionState& s = *m_env.session;
    PlaybackShared& shared = *m_env.shared;
    Trace("ThreadGo Started");
    {
        std::lock_guard g(s.lock);
        m_hasAudio = s.hasAudio && m_env.audio != nullptr;
    }
    if (m_hasAudio && m_env.audioOut)
        m_env.audioOut->SetAudioVolume(Options().Volume);
    m_front = BlockDescriptor{};
    m_front.kind = kBlockNone;
    m_front.start = -1;
    m_frontData = nullptr;
    m_next = BlockDescriptor{};
    m_next.start = -1;
    m_warmup = static_cast<int>(std::min<std::size_t>(m_env.video->Capacity(), 1u << 30));
    shared.volumeChanged = false;
    // The presenter may show the queue's frames straight from their slots.
    m_env.presenter->LendFrom(m_env.video);

    // Give the decoder a moment to deliver two frames, but never hold up a
    // Stop: a file that delivers nothing must not block the user interface.
    for (int i = 0; i < kWarmupPolls && KeepRunning() && m_env.video->Count() < 2; ++i)
        Sleep(kWarmupPollMs);

    m_fadeTicker = m_env.makeFadeTicker ? m_env.makeFadeTicker() : nullptr;
    if (!m_fadeTicker)
        m_fadeTicker = MakeHighResPlaybackClock(24, 1);
    shared.fadeLevel = 0;
    bool running;
    {
        std::lock_guard g(s.lock);
        m_env.master->Reset();
        running = s.state == kSessionPlaying;
    }
    shared.running = running;
    if (running)
        StartSound();

    // Without sound nothing else sets the clock: start it at the first
    // frame, so that a file whose first frame is late does not wait for it.
    BlockDescriptor first;
    const bool haveFirst = m_env.video->Front(&first) != nullptr;
    {
        std::lock_guard g(s.lock);
        if (haveFirst && !m_hasAudio) {
            s.position = s.startPosition = first.start;
            s.audioClock = PositionToClock(first.start, s.clockRate);
        }
        m_lastMaster = m_env.master->Elapsed();
        m_position = s.position;
        m_waitLimit = (s.clockRate == 0 ? kDefaultClockRate : s.clockRate) / kWaitDivisor;
    }
    Trace("ThreadGo Loop Started");
    m_speedHintCountdown = kSpeedHintFirst;
    m_skipRun = 0;
    m_forceSkip = false;
    m_redraw = true;
    m_lastDisplay = -1;
    m_endReached = false;
}

// ---------------------------------------------------------------- loop

std::int64_t PlaybackThread::AdvanceClockLocked(std::int64_t* accumulated) {
    SessionState& s = *m_env.session;
    const std::int32_t now = m_env.master->Elapsed();
    // The master clock is 32 bits wide and wraps; the difference taken
    // modulo 2^32 stays right across the wrap.
    const std::int32_t delta = static_cast<std::int32_t>(static_cast<std::uint32_t>(now) -
                                                         static_cast<std::uint32_t>(m_lastMaster));
    m_lastMaster = now;
    if (m_env.shared->running)
        s.audioClock += delta;
    *accumulated += delta;
    s.position = ClockToPosition(s.audioClock, s.clockRate);
    return s.position;
}

void PlaybackThread::WaitForDueTime(std::int64_t* oldPosition) {
    PlaybackShared& shared = *m_env.shared;
    {
        std::lock_guard g(m_env.session->lock);
        *oldPosition = m_env.session->position;
    }
    std::int64_t accumulated = 0;
    for (;;) {
        {
            std::lock_guard g(m_env.session->lock);
            m_position = AdvanceClockLocked(&accumulated);
        }
        if (!KeepRunning() || shared.presentPending > 0 || shared.secondPending > 0 || m_redraw)
            return;
        std::uint32_t sleepMs = 1;
        if (shared.running) {
            const std::int64_t ahead = Difference(Difference(m_next.start, m_position), m_lead);
            if (ahead <= 0 || accumulated >= m_waitLimit)
                return;
            // Far from the due time there is no need to look every
            // millisecond: sleep most of the way, short enough that a pause,
            // seek or redraw request is still noticed at once.
            const std::int64_t aheadMs = ahead / 10'000;
            if (aheadMs > 2)
                sleepMs =
                    static_cast<std::uint32_t>(std::min<std::int64_t>(aheadMs - 1, kMaxDueSleepMs));
        } else if (m_fadeTicker->Ticked()) {
            return;
        }
        Sleep(sleepMs);
    }
}

void PlaybackThread::ReadFront() {
    BlockDescriptor d;
    const std::uint8_t* data = m_env.video->Front(&d);
    if (data) {
        m_front = d;
        // The consumer owns the front slot until it pops it: the presenter
        // adjusts the picture there in place.
        m_frontData = const_cast<std::uint8_t*>(data);
    } else {
        m_frontData = nullptr;
    }
}

void PlaybackThread::HandleVolumeChange() {
    PlaybackShared& shared = *m_env.shared;
    if (!shared.volumeChanged.exchange(false))
        return;
    const LiveOptions& o = Options();
    if (o.ShowVolume)
        shared.cursorCountdown = kVolumeCursorTime;
    shared.osdRedraw = true;
    if (m_env.overlays)
        m_env.overlays->UpdateVolumeBar();
    if (o.VControl && m_env.audioOut && m_hasAudio)
        m_env.audioOut->SetAudioVolume(o.Volume);
}

void PlaybackThread::SetPriorities() {
    // The window path and the RGB surfaces convert in software, and a
    // capture encodes: then this thread must not starve the decoder.
    const int mode = m_env.presenter->Mode();
    const bool capturing = m_env.capture && m_env.capture->CaptureRunning();
    const int own = (mode >= 1 && mode <= 4) || capturing ? kPriorityNormal : kPriorityAboveNormal;
    if (own != m_ownPriority) {
        m_ownPriority = own;
        if (m_worker)
            m_worker->SetPriority(own);
    }
    if (m_env.backEnd) {
        const bool boost =
            (m_env.video->FillPercent() < kDeliveryBoostBelow && own == kPriorityAboveNormal) ||
            m_env.video->BelowLowWater();
        m_env.backEnd->SetDeliveryPriority(boost ? kPriorityNormal : kPriorityBelowNormal);
    }
}

bool PlaybackThread::Starving() const {
    return m_frontData == nullptr || m_env.video->Count() < 2 ||
           (m_hasAudio && m_env.audio->Count() < 2);
}

void PlaybackThread::Buffer() {
    PlaybackShared& shared = *m_env.shared;
    SampleQueue& video = *m_env.video;
    shared.running = false;
    StopSound();
    const std::size_t capacity = video.Capacity();
    std::size_t before = video.Count();
    for (;;) {
        m_env.presenter->DrawBufferingBar(video.FillPercent());
        Sleep(kBufferingStepMs);
        for (int i = 0; i < kBufferingSteps && KeepRunning() && video.Count() == before &&
                        video.Count() < capacity;
             ++i)
            Sleep(kBufferingStepMs);
        ReadFront();
        m_env.presenter->Refresh(m_front, m_frontData);
        const std::size_t now = video.Count();
        if (now >= capacity || !KeepRunning() || now == before || State() != kSessionPlaying)
            break;
        // Measure the next 2 s from here: buffering gives up once the
        // decoder has delivered nothing for that long, not only at first.
        before = now;
    }
    {
        // The time spent buffering is not played: the clock resumes where
        // it stood.
        std::lock_guard g(m_env.session->lock);
        m_lastMaster = m_env.master->Elapsed();
    }
    // A pause requested while buffering stays a pause.
    if (State() == kSessionPlaying) {
        shared.running = true;
        StartSound();
    }
    shared.presentPending = 1;
    Sleep(10);
}

void PlaybackThread::SpeedHint() {
    if (m_speedHintCountdown <= 0 && Options().Tooltips) {
        m_speedHintCountdown = kSpeedHintInterval;
        if (m_env.overlays) {
            const std::string text = m_env.overlays->PerformanceDiagnosis();
            if (!text.empty())
                m_env.overlays->ShowTitledMessage("SpeedTroubles", text, kSpeedHintColour);
        }
    }
    Sleep(10);
}

void PlaybackThread::Present() {
    PlaybackShared& shared = *m_env.shared;
    const bool pending = shared.presentPending > 0 || shared.secondPending > 0;
    if (pending && m_redraw && m_frontData && m_front.kind == kBlockData &&
        m_env.presenter->WindowExists()) {
        // A frame is due and the window asks for a picture too (the first
        // frame after an open or a seek finds the new surface waiting): the
        // due frame's own draw below answers both. Shown by the refresh, it
        // would go out without the processing chain and uncounted.
        shared.presentPending = 0;
        shared.secondPending = 0;
    } else if (pending) {
        m_redraw = false;
    }
    m_env.presenter->Refresh(m_front, m_frontData);
    Trace("Frame");
    shared.lastShownTime = m_front.start;
    if (shared.screenshotRequest || m_redraw) {
        m_skipRun = 0;
        if (m_frontData && m_front.kind == kBlockData && m_env.presenter->WindowExists())
            m_env.presenter->PrepareAndDraw(m_frontData, m_front);
        m_redraw = false;
    }
    if (m_env.capture) {
        if (m_env.capture->CaptureRunning()) {
            std::lock_guard g(m_env.session->lock);
            m_env.capture->CaptureStep(m_frontData, m_front);
        }
        if (shared.screenshotRequest)
            m_env.capture->ScreenshotStep(m_frontData, m_front);
    } else {
        // Nobody would ever take it; a request left standing would redraw
        // the picture on every pass.
        shared.screenshotRequest = false;
    }
}

void PlaybackThread::AdvancePlaying() {
    PlaybackShared& shared = *m_env.shared;
    SampleQueue& video = *m_env.video;
    const LiveOptions& o = Options();
    const int strategy = o.SkipFrame;
    BlockDescriptor next;
    if (video.Next(&next)) {
        m_next = next;
        // Due once it would reach the screen at its time or later.
        if (Difference(next.start, m_position) <= m_lead) {
            m_redraw = true;
            if (m_warmup > 0)
                --m_warmup;
            const int fill = video.FillPercent();
            shared.videoFillPercent = fill;
            const std::size_t queued = video.Count();
            if (fill < kForceSkipOnBelow && strategy == kSkipFrames && m_warmup == 0)
                m_forceSkip = true;
            else if (fill > kForceSkipOffAbove || strategy != kSkipFrames)
                m_forceSkip = false;

            const BlockDescriptor previous = m_front;
            video.Pop();
            ReadFront();
            shared.frameProcessed = false;

            if (State() != kSessionPlaying) {
                shared.running = false;
                StopSound();
                if (o.Fadeout && m_env.overlays)
                    m_env.overlays->ShowMessage("Paused", kPausedColour);
                m_fadeTicker->Reset();
            }

            // How late the frame would reach the screen, and how long it
            // should stay there.
            const std::int64_t frameGap = Difference(next.start, previous.start);
            const std::int64_t lateness = Difference(Difference(m_position, next.start), m_lead);
            bool skip = false;
            if (m_forceSkip && m_skipRun == 0 && strategy == kSkipFrames)
                skip = true;
            else if (lateness > frameGap && strategy != kSmoothVideo && m_skipRun < kMaxLateSkipRun)
                // A frame already a whole frame late would only hold the
                // pictures after it back: showing it and then the next one
                // just as late leaves the picture behind the sound for as
                // long as the load lasts. Skipping it lets the next frame be
                // on time. Every strategy but "SmoothVideo" does this; the
                // run limit still shows some pictures of a slow decoder.
                skip = true;
            else if (lateness > kUnitsPerSecond && strategy != kSmoothVideo &&
                     m_skipRun < kMaxVeryLateSkipRun && queued > kVeryLateMinQueued)
                skip = true;
            if (skip) {
                ++m_skipRun;
                m_redraw = false;
            }
            if (previous.kind == kBlockNone || skip) {
                std::lock_guard g(m_env.session->lock);
                ++m_env.session->droppedFrames;
            }
        }
    }
    shared.fadeLevel = 0;
    shared.frameStepCount = 0;
}

void PlaybackThread::AdvancePaused() {
    PlaybackShared& shared = *m_env.shared;
    SampleQueue& video = *m_env.video;
    const LiveOptions& o = Options();
    if (shared.frameStepCount > 0) {
        // A step waits until there is a frame to step to, so that a press
        // made while the queue refills is not lost.
        BlockDescriptor next;
        if (video.Next(&next)) {
            shared.frameStepCount.fetch_sub(1);
            m_next = next;
            video.Pop();
            ReadFront();
            shared.frameProcessed = false;
            FreePausedCopy();
            shared.presentPending = 1;
            shared.fadeLevel = 0;
        }
    } else if (o.Fadeout) {
        std::int32_t level = m_fadeTicker->Elapsed();
        if (level > kMaxFadeLevel)
            level = kMaxFadeLevel;
        if (level <= 0)
            level = 1;
        if (level != shared.fadeLevel) {
            shared.fadeLevel = level;
            shared.osdRedraw = true;
        }
    }
    if (shared.osdRedraw && shared.frameProcessed && m_pausedCopy && m_frontData) {
        // The window may be showing this very slot: it lets go of it first.
        m_env.presenter->Reclaim(m_frontData);
        std::memcpy(m_frontData, m_pausedCopy.get(), std::min(m_pausedBytes, FrameBytes()));
        shared.osdRedraw = false;
        shared.frameProcessed = false;
        m_redraw = true;
    }
    if (State() == kSessionPlaying) {
        // Give the picture its full brightness back at once rather than
        // with the next frame, which may be a while away.
        if (shared.fadeLevel > 0 && shared.frameProcessed && m_pausedCopy && m_frontData) {
            m_env.presenter->Reclaim(m_frontData);
            std::memcpy(m_frontData, m_pausedCopy.get(), std::min(m_pausedBytes, FrameBytes()));
            shared.frameProcessed = false;
            m_redraw = true;
        }
        shared.running = true;
        StartSound();
        shared.fadeLevel = 0;
    }
}

void PlaybackThread::UpdatePositionDisplay() {
    std::int64_t position;
    bool update = false;
    {
        std::lock_guard g(m_env.session->lock);
        position = m_env.session->position;
        if (position >= 0 &&
            (Difference(position, m_lastDisplay) > kUnitsPerSecond || position < m_lastDisplay)) {
            m_lastDisplay = position;
            update = true;
        }
    }
    if (update && m_env.overlays)
        m_env.overlays->UpdatePositionLayer(position);
}

bool PlaybackThread::Pass() {
    PlaybackShared& shared = *m_env.shared;
    if (!KeepRunning() || m_front.kind == kBlockEndOfStream)
        return false;
    const int state = State();
    if (state != kSessionPaused && state != kSessionPlaying)
        return false;

    // The presenter's latency, read once a pass: frames are handed over
    // that much early so that they reach the screen on time.
    m_lead = std::clamp<std::int64_t>(m_env.presenter->PresentLatency(), 0, kMaxPresentLead);
    std::int64_t oldPosition = 0;
    WaitForDueTime(&oldPosition);
    const std::int64_t advanced = Difference(m_position, oldPosition);
    m_speedHintCountdown = Difference(m_speedHintCountdown, advanced);
    ReadFront();
    HandleVolumeChange();
    SetPriorities();
    const int strategy = Options().SkipFrame;
    if (strategy != kSmoothVideo && m_env.backEnd)
        m_env.backEnd->SetPendingSeek(m_position);

    m_starving = Starving();
    if (m_starving) {
        if (strategy == kKeepFastMotion)
            Buffer();
        else
            SpeedHint();
        return true;
    }

    const bool running = shared.running;
    if (running) {
        FreePausedCopy();
    } else if (!m_pausedCopy && m_frontData) {
        const std::size_t bytes = FrameBytes();
        m_pausedCopy.reset(new (std::nothrow) std::uint8_t[bytes]);
        if (m_pausedCopy) {
            std::memcpy(m_pausedCopy.get(), m_frontData, bytes);
            m_pausedBytes = bytes;
        }
    }
    if (m_env.overlays && m_env.overlays->AnyLayerActive())
        shared.osdRedraw = true;

    // The cursor shows while its countdown runs or outside full screen. The
    // countdown runs with playback time, so it stands still while paused.
    const std::int64_t countdown = shared.cursorCountdown;
    const bool fullScreen = m_env.window && m_env.window->FullScreen();
    const bool visible = countdown > 0 || !fullScreen;
    if (visible != shared.cursorVisible) {
        shared.cursorVisible = visible;
        if (m_env.window)
            m_env.window->PostCommand(kCmdCursor, visible ? 1 : 0);
    }
    if (countdown > 0 && !shared.dialogOpen) {
        std::int64_t left = std::max<std::int64_t>(Difference(countdown, advanced), 0);
        std::int64_t expected = countdown;
        // A mouse move on the user-interface thread in the meantime wins.
        shared.cursorCountdown.compare_exchange_strong(expected, left);
    }

    Present();
    if (const std::uint32_t lost = m_env.presenter->TakeLostFrames(); lost > 0) {
        std::lock_guard g(m_env.session->lock);
        m_env.session->droppedFrames += lost;
    }
    if (running)
        AdvancePlaying();
    else
        AdvancePaused();
    UpdatePositionDisplay();
    Sleep(m_redraw ? 0 : 1);
    return true;
}

// ---------------------------------------------------------------- end

void PlaybackThread::Finish() {
    StopSound();
    // Whoever owns the queues may discard or free them once this returns.
    m_env.presenter->LendFrom(nullptr);
    m_env.presenter->Reclaim(nullptr);
    for (;;) {
        {
            std::lock_guard g(m_env.session->lock);
            if (m_env.session->openComplete)
                break;
        }
        if (!KeepRunning())
            break;
        Sleep(1);
    }
    // Only a real end of the file moves on to the next entry; a loop that
    // ended for any other reason keeps the place like a stop does.
    m_endReached = KeepRunning() && m_front.kind == kBlockEndOfStream;
    std::int64_t position;
    {
        std::lock_guard g(m_env.session->lock);
        position = m_env.session->position;
    }
    const std::int64_t remembered = m_endReached || !Options().RememberPos ? 0 : position;
    m_env.shared->rememberedPosition = remembered;
    if (m_env.record)
        m_env.record->StoreStartFrom(remembered);
    FreePausedCopy();
    m_fadeTicker.reset();
    if (m_endReached && m_env.window)
        m_env.window->PostCommand(kCmdNextEntry, 0);
}

}  // namespace morvent
