// The playback thread's timing rules, driven pass by pass on a simulated
// clock that moves only while the thread sleeps, so every case is exact and
// nothing depends on the speed of the machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <thread>

#include "engine/playback_rig.h"  // tests/engine

namespace morvent::test {
namespace {

// Plays everything and returns the frame indices drawn.
std::vector<int> PlayToEnd(Rig& rig, int passLimit = 200000) {
    rig.Thread().Begin();
    rig.RunPasses(passLimit);
    rig.Thread().Finish();
    return rig.DrawnIndices();
}

int LongestGap(const std::vector<int>& drawn) {
    int longest = 0;
    for (std::size_t i = 1; i < drawn.size(); ++i)
        longest = std::max(longest, drawn[i] - drawn[i - 1] - 1);
    return longest;
}

// The presenter stalls once on frame 5 (a slow draw, a busy machine); what
// each strategy does with the frames that are late afterwards.
struct LateCase {
    int strategy;
    int stallMs;
    bool drops;    // some frames are skipped
    int maxRun;    // most frames skipped in a row
    int held = 0;  // 0: the whole file is queued; else the queue is kept this full
};

TEST(PlaybackThread, LateFramesFollowTheStrategy) {
    const LateCase cases[] = {
        // Frames a whole frame late are skipped under every strategy but
        // "SmoothVideo", so the picture is back on time after the stall.
        {0, 200, true, 6},
        {1, 200, true, 6},
        {2, 200, true, 6},
        {3, 200, false, 0},
        {0, 2000, true, 8},
        {1, 2000, true, 8},
        {2, 2000, true, 8},
        {3, 2000, false, 0},
        // With few frames queued the second-late rule holds back, but the
        // frame-late one still catches up, showing every seventh picture.
        {1, 2000, true, 6, 6},
        {0, 2000, true, 6, 6},
        {3, 2000, false, 0, 6},
    };
    for (const LateCase& c : cases) {
        SCOPED_TRACE("strategy " + std::to_string(c.strategy) + ", stall " +
                     std::to_string(c.stallMs));
        Rig rig(128);
        rig.settings.SkipFrame = c.strategy;
        if (c.held == 0) {
            rig.PushFrames(100);
            rig.video.SetEndOfStream();
        } else {
            rig.PushFrames(c.held);
            rig.onSleep = [&](std::uint32_t) {
                while (rig.nextIndex < 100 && rig.video.Held() < static_cast<std::size_t>(c.held))
                    rig.Push();
                if (rig.nextIndex == 100)
                    rig.video.SetEndOfStream();
            };
        }
        bool stalled = false;
        rig.presenter.onDraw = [&](const Draw& d) {
            if (d.index == 5 && !stalled) {
                stalled = true;
                rig.time.AdvanceMs(c.stallMs);
            }
        };
        const std::vector<int> drawn = PlayToEnd(rig);
        ASSERT_FALSE(drawn.empty());
        EXPECT_TRUE(std::is_sorted(drawn.begin(), drawn.end()));
        EXPECT_EQ(std::adjacent_find(drawn.begin(), drawn.end()), drawn.end()) << "drawn twice";
        EXPECT_EQ(drawn.front(), 0);
        EXPECT_EQ(drawn.back(), 99) << "playback caught up and showed the last frame";
        const int skipped = 100 - static_cast<int>(drawn.size());
        EXPECT_EQ(c.drops, skipped > 0) << skipped << " skipped";
        EXPECT_EQ(rig.Dropped(), static_cast<std::uint32_t>(skipped));
        EXPECT_LE(LongestGap(drawn), c.maxRun);
        EXPECT_EQ(rig.window.Count(kCmdNextEntry), 1);
    }
}

// A presenter that takes a while to get a picture onto the screen gets each
// frame that much before its time, so that it appears on time; an absurd
// latency moves frames at most kMaxPresentLead ahead.
TEST(PlaybackThread, FramesAreHandedOverThePresentersLatencyEarly) {
    const std::pair<std::int64_t, std::int64_t> cases[] = {
        {0, 0}, {100'000, 100'000}, {50'000'000, kMaxPresentLead}};
    for (auto [latency, lead] : cases) {
        SCOPED_TRACE("latency " + std::to_string(latency));
        Rig rig(64);
        rig.presenter.latency = latency;
        rig.presenter.time = &rig.time;
        rig.PushFrames(20);
        rig.video.SetEndOfStream();
        PlayToEnd(rig);
        ASSERT_EQ(rig.presenter.draws.size(), 20u);
        EXPECT_EQ(rig.Dropped(), 0u);
        // The clock counts whole samples and the wait sleeps whole
        // milliseconds: a frame may go up to 2 ms after its handing time.
        for (const Draw& d : rig.presenter.draws) {
            if (d.index == 0)
                continue;                                      // the first frame shows at once
            const std::int64_t due = d.index * kFrame - lead;  // 100 ns
            EXPECT_GE(d.atNs / 100, due - 1'000) << "frame " << d.index;
            EXPECT_LE(d.atNs / 100, due + 20'000) << "frame " << d.index;
        }
    }
}

// Strategy 0 with a draining queue: after warm-up (one due frame per slot of
// the queue) every second frame is forced out below 30 % fill, and the
// forcing holds until the fill is back above 40 %.
TEST(PlaybackThread, ForcedSkipsStartAfterWarmupWithHysteresis) {
    Rig rig(20);
    rig.settings.SkipFrame = 0;
    rig.PushFrames(5);
    rig.Thread().Begin();

    struct Phase {
        std::size_t held;  // frames in the queue when each frame falls due
        int frames;        // due frames in this phase
        int drawn;         // of them drawn
        bool forcing;      // force-skip at the end of the phase
    };
    const Phase phases[] = {
        {5, 19, 19, false},  // 25 %, still warming up
        {5, 10, 5, true},    // 25 %: every second frame
        {7, 10, 5, true},    // 35 %: between the marks, forcing holds
        {9, 6, 6, false},    // 45 %: forcing ends
        {7, 6, 6, false},    // 35 %: and stays off
    };
    std::vector<std::pair<int, int>> ranges;  // first and last due index per phase
    for (const Phase& p : phases) {
        const int first = rig.nextIndex - static_cast<int>(rig.video.Held()) + 1;
        for (int i = 0; i < p.frames; ++i) {
            rig.TopUpTo(p.held);
            const int popped = rig.nextIndex - static_cast<int>(rig.video.Held());
            ASSERT_TRUE(rig.PassUntil(
                [&] { return rig.nextIndex - static_cast<int>(rig.video.Held()) != popped; }));
        }
        ranges.push_back({first, first + p.frames - 1});
        EXPECT_EQ(rig.Thread().ForceSkip(), p.forcing)
            << "phase ending at " << ranges.back().second;
    }
    rig.TopUpTo(9);
    rig.RunPasses(3);  // draws the last due frame

    const std::vector<int> drawn = rig.DrawnIndices();
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        const int n = static_cast<int>(std::count_if(drawn.begin(), drawn.end(), [&](int f) {
            return f >= ranges[i].first && f <= ranges[i].second;
        }));
        EXPECT_EQ(n, phases[i].drawn) << "phase " << i;
    }
    EXPECT_LE(LongestGap(drawn), 1);
}

// Strategy 2 pauses on an empty queue, shows how full it is, and resumes
// once it is full or nothing has arrived for 2 s, without a jump in the clock.
struct BufferCase {
    const char* name;
    std::vector<int> arrivalsMs;  // after the bar appears, one frame each
    std::vector<int> bars;        // percentages drawn
    int minMs, maxMs;             // how long the buffering lasted
    int pauseAtMs = -1;           // the user pauses this long after the bar appears
};

TEST(PlaybackThread, KeepFastMotionBuffersUntilFullOrStalled) {
    const BufferCase cases[] = {
        {"refills",
         {100, 200, 300, 400, 500, 600, 700, 800, 900},
         {10, 20, 30, 40, 50, 60, 70, 80, 90},
         900,
         1000},
        {"nothing arrives", {}, {10}, 2050, 2100},
        // Frames trickle in and then stop: the 2 s count restarts with each
        // arrival, so buffering ends 2 s after the last one.
        {"stalls", {100, 250}, {10, 20, 30}, 2250, 2400},
        // A pause while buffering ends it and stays a pause: no sound.
        {"paused", {100, 200, 300}, {10, 20, 30}, 250, 350, 220},
    };
    for (const BufferCase& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(10);
        rig.settings.SkipFrame = 2;
        rig.WithAudio(32);
        rig.PushFrames(10);
        rig.Thread().Begin();
        EXPECT_EQ(rig.audioOut.starts, 1);

        std::int64_t barAt = -1, positionAtBar = -1, sinceBar = 0;
        std::size_t next = 0;
        rig.presenter.onBar = [&](int) {
            if (barAt < 0) {
                barAt = rig.time.ns / 1'000'000;
                positionAtBar = rig.Position();
                EXPECT_FALSE(rig.audioOut.playing);
                EXPECT_FALSE(rig.shared.running);
            }
        };
        rig.onSleep = [&](std::uint32_t ms) {
            if (barAt < 0)
                return;
            sinceBar += ms;
            if (c.pauseAtMs >= 0 && sinceBar >= c.pauseAtMs)
                rig.SetState(kSessionPaused);
            while (next < c.arrivalsMs.size() && sinceBar >= c.arrivalsMs[next]) {
                rig.Push();
                ++next;
            }
            if (sinceBar > 60'000)
                rig.Thread().RequestStop();  // a hang fails, not blocks
        };
        ASSERT_TRUE(rig.PassUntil([&] { return barAt >= 0; }));
        const std::int64_t took = rig.time.ns / 1'000'000 - barAt;
        rig.onSleep = nullptr;

        EXPECT_EQ(rig.presenter.bars, c.bars);
        EXPECT_GE(took, c.minMs);
        EXPECT_LE(took, c.maxMs);
        const bool playing = c.pauseAtMs < 0;
        EXPECT_EQ(rig.shared.running, playing);
        EXPECT_EQ(rig.audioOut.playing, playing);
        EXPECT_EQ(rig.audioOut.stops, 1);
        // The wait is not played: the clock goes on from where it stood.
        rig.RunPasses(1);
        EXPECT_LT(rig.Position() - positionAtBar, 20 * 10'000);
    }
}

// A starving queue under the other strategies sleeps and, after a second of
// playback and then every 30 s, shows what slows playback down.
struct StarveCase {
    const char* name;
    int frames;
    int audioBlocks;  // -1: no sound
    const char* diagnosis;
    bool tooltips;
    int hints;
};

TEST(PlaybackThread, StarvingShowsTheSpeedHintEvery30Seconds) {
    const StarveCase cases[] = {
        {"no frames", 0, -1, "Slow filter\r\n", true, 2},
        {"no sound blocks", 10, 1, "Slow filter\r\n", true, 2},
        {"nothing to say", 0, -1, "", true, 0},
        {"tooltips off", 0, -1, "Slow filter\r\n", false, 0},
    };
    for (const StarveCase& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(10);
        rig.settings.Tooltips = c.tooltips;
        rig.overlays.diagnosis = c.diagnosis;
        if (c.audioBlocks >= 0)
            rig.WithAudio(c.audioBlocks);
        rig.PushFrames(c.frames);
        rig.Thread().Begin();
        const std::int64_t start = rig.time.ns;
        std::vector<std::int64_t> shownAtMs;
        while (rig.time.ns - start < 35'000'000'000) {
            const std::size_t before = rig.overlays.messages.size();
            ASSERT_TRUE(rig.Thread().Pass());
            if (rig.overlays.messages.size() > before)
                shownAtMs.push_back((rig.time.ns - start) / 1'000'000);
        }
        EXPECT_TRUE(rig.presenter.draws.empty());
        ASSERT_EQ(static_cast<int>(shownAtMs.size()), c.hints);
        if (c.hints == 0)
            continue;
        EXPECT_EQ(rig.overlays.messages[0].first, std::string("SpeedTroubles:") + c.diagnosis);
        EXPECT_EQ(rig.overlays.messages[0].second, kSpeedHintColour);
        EXPECT_NEAR(shownAtMs[0], 1000, 30);
        EXPECT_NEAR(shownAtMs[1] - shownAtMs[0], 30000, 30);
    }
}

// Pausing with "Fadeout": "Paused" in white, the sound stops, the clock
// stands, and the picture darkens one point per tick up to 50, always from
// the clean picture; resuming shows it at full brightness again.
TEST(PlaybackThread, PauseFadesFromTheCleanPictureAndResumeRestoresIt) {
    Rig rig(64);
    rig.settings.Fadeout = true;
    rig.WithAudio(32);
    rig.PushFrames(60);
    rig.Thread().Begin();
    ASSERT_TRUE(rig.PassUntil([&] { return rig.presenter.draws.size() >= 10; }));

    rig.SetState(kSessionPaused);
    ASSERT_TRUE(rig.PassUntil([&] { return !rig.shared.running; }));
    ASSERT_EQ(rig.overlays.messages.size(), 1u);
    EXPECT_EQ(rig.overlays.messages[0], std::make_pair(std::string("Paused"), kPausedColour));
    EXPECT_FALSE(rig.audioOut.playing);
    const std::int64_t pausedAt = rig.Position();
    const std::size_t firstPaused = rig.presenter.draws.size();
    const std::int64_t t0 = rig.time.ns;
    ASSERT_TRUE(rig.PassUntil([&] { return rig.time.ns - t0 >= 3'000'000'000; }));

    std::vector<int> levels;
    for (std::size_t i = firstPaused; i < rig.presenter.draws.size(); ++i) {
        const Draw& d = rig.presenter.draws[i];
        levels.push_back(d.level);
        EXPECT_EQ(d.firstByte, (100 + d.index - d.level) & 0xFF) << "adjusted twice at " << d.level;
        EXPECT_EQ(d.index, rig.presenter.draws[firstPaused].index);
    }
    std::vector<int> expected(kMaxFadeLevel + 1);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(levels, expected);
    EXPECT_EQ(rig.Position(), pausedAt);

    rig.SetState(kSessionPlaying);
    ASSERT_TRUE(rig.PassUntil([&] { return rig.shared.running.load(); }));
    rig.RunPasses(1);
    const Draw& resumed = rig.presenter.draws.back();
    EXPECT_EQ(resumed.level, 0);
    EXPECT_EQ(resumed.firstByte, 100 + resumed.index);
    EXPECT_TRUE(rig.audioOut.playing);
    ASSERT_TRUE(rig.PassUntil([&] { return rig.presenter.draws.back().index != resumed.index; }));
    EXPECT_GT(rig.Position(), pausedAt);
    // Every frame went to the presenter on loan, and each was taken back
    // before the fade wrote into it again.
    EXPECT_EQ(rig.presenter.lender, &rig.video);
    EXPECT_EQ(rig.presenter.writesWhileLent, 0);
    rig.Thread().Finish();
    EXPECT_EQ(rig.presenter.lender, nullptr);
    EXPECT_EQ(rig.presenter.lent, nullptr) << "nothing stays on loan after the thread";
}

TEST(PlaybackThread, FrameStepsWhilePausedAdvanceExactlyThePendingSteps) {
    Rig rig(64);
    rig.session.state = kSessionPaused;
    rig.PushFrames(40);
    rig.Thread().Begin();
    rig.RunPasses(50);
    EXPECT_EQ(rig.DrawnIndices(), std::vector<int>{0});

    int counted = 0;
    for (int i = 0; i < 7; ++i) counted += rig.shared.RequestFrameStep();
    EXPECT_EQ(counted, kMaxFrameSteps);
    rig.RunPasses(200);
    EXPECT_EQ(rig.DrawnIndices(), (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(rig.shared.frameStepCount, 0);
    EXPECT_EQ(rig.Dropped(), 0u);

    // Steps asked for while playing are dropped, not saved for a later pause.
    rig.SetState(kSessionPlaying);
    rig.RunPasses(5);
    rig.shared.RequestFrameStep();
    rig.shared.RequestFrameStep();
    const std::size_t before = rig.presenter.draws.size();
    ASSERT_TRUE(rig.PassUntil([&] { return rig.presenter.draws.size() != before; }));
    EXPECT_EQ(rig.shared.frameStepCount, 0);
}

// The end of the thread: the place to continue from goes into the file's
// record, and only a real end of the file asks for the next entry.
TEST(PlaybackThread, EndOfFileAndStopStoreTheRightPosition) {
    struct Case {
        bool rememberPos;
        bool stopMidway;
        bool expectNext;
        bool expectPosition;       // else 0
        bool leaveStates = false;  // the session leaves paused/playing without a stop
    } const cases[] = {
        {true, false, true, false},  {false, false, true, false},     {true, true, false, true},
        {false, true, false, false}, {true, true, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rememberPos) + std::to_string(c.stopMidway));
        Rig rig(64);
        rig.settings.RememberPos = c.rememberPos;
        rig.PushFrames(30);
        rig.video.SetEndOfStream();
        if (c.stopMidway)
            rig.presenter.onDraw = [&](const Draw& d) {
                if (d.index != 10)
                    return;
                if (c.leaveStates)
                    rig.SetState(kSessionClosed);
                else
                    rig.Thread().RequestStop();
            };
        PlayToEnd(rig);
        const std::int64_t position = rig.Position();
        EXPECT_EQ(rig.window.Count(kCmdNextEntry), c.expectNext ? 1 : 0);
        const std::int64_t expected = c.expectPosition ? position : 0;
        if (c.expectPosition) {
            EXPECT_GE(position, 10 * kFrame);
        }
        EXPECT_EQ(rig.record.stored, std::vector<std::int64_t>{expected});
        EXPECT_EQ(rig.shared.rememberedPosition, expected);
    }
}

// In full screen the cursor hides once its countdown has run out; the
// countdown runs with playback time, so it stands while paused or while a
// dialog is open. Each change of visibility is posted once.
TEST(PlaybackThread, CursorCountdownRunsWithPlaybackTime) {
    Rig rig(128);
    rig.window.fullScreen = true;
    rig.shared.cursorCountdown = 10'000'000;
    rig.PushFrames(120);
    rig.Thread().Begin();
    ASSERT_TRUE(rig.PassUntil([&] { return rig.Position() >= 9'000'000; }));
    EXPECT_EQ(rig.window.Count(kCmdCursor), 0);
    ASSERT_TRUE(rig.PassUntil([&] { return rig.Position() >= 11'000'000; }));
    EXPECT_EQ(rig.window.posts, (std::vector<std::pair<int, int>>{{kCmdCursor, 0}}));
    EXPECT_EQ(rig.shared.cursorCountdown, 0);
    rig.RunPasses(100);
    EXPECT_EQ(rig.window.Count(kCmdCursor), 1) << "posted again and again";

    rig.SetState(kSessionPaused);
    ASSERT_TRUE(rig.PassUntil([&] { return !rig.shared.running; }));
    rig.shared.cursorCountdown = 10'000'000;  // the mouse moved
    rig.RunPasses(200);
    EXPECT_EQ(rig.window.posts.back(), std::make_pair(static_cast<int>(kCmdCursor), 1));
    EXPECT_EQ(rig.shared.cursorCountdown, 10'000'000);

    rig.shared.dialogOpen = true;
    rig.SetState(kSessionPlaying);
    const std::int64_t from = rig.Position();
    ASSERT_TRUE(rig.PassUntil([&] { return rig.Position() >= from + 20'000'000; }));
    EXPECT_EQ(rig.shared.cursorCountdown, 10'000'000);
    EXPECT_EQ(rig.window.Count(kCmdCursor), 2);
}

TEST(PlaybackThread, VolumeRequestSetsTheVolumeAndShowsTheCursor) {
    Rig rig(64);
    rig.WithAudio(32);
    rig.settings.Volume = 70;
    rig.PushFrames(20);
    rig.Thread().Begin();
    EXPECT_EQ(rig.audioOut.volumes, std::vector<int>{70});
    rig.settings.Volume = 40;
    rig.shared.volumeChanged = true;
    rig.RunPasses(1);
    EXPECT_EQ(rig.audioOut.volumes, (std::vector<int>{70, 40}));
    EXPECT_EQ(rig.overlays.volumeBars, 1);
    EXPECT_FALSE(rig.shared.volumeChanged);
    EXPECT_GT(rig.shared.cursorCountdown, 0);
}

// Without sound the clock starts at the first frame, so a file that starts
// at 2 s shows its first frame at once. The position display follows once
// per second of playback, and at once after the clock moved back.
TEST(PlaybackThread, SilentFileStartsAtItsFirstFrameAndPositionDisplayIsThrottled) {
    Rig rig(256);
    rig.firstStart = 20'000'000;
    rig.PushFrames(200);
    rig.video.SetEndOfStream();
    std::int64_t firstDrawAt = -1;
    bool jumped = false;
    rig.presenter.onDraw = [&](const Draw& d) {
        if (firstDrawAt < 0)
            firstDrawAt = rig.time.ns / 1'000'000;
        if (d.index == 120 && !jumped) {
            // The audio feed pulls the clock back a second and a half.
            jumped = true;
            std::lock_guard g(rig.session.lock);
            rig.session.audioClock -= rig.session.clockRate * 3 / 2;
        }
    };
    rig.Thread().Begin();
    {
        std::lock_guard g(rig.session.lock);
        EXPECT_EQ(rig.session.startPosition, 20'000'000);
    }
    rig.RunPasses(200000);
    rig.Thread().Finish();
    EXPECT_LT(firstDrawAt, 50);
    const std::vector<std::int64_t>& shown = rig.overlays.positions;
    ASSERT_GE(shown.size(), 8u);
    EXPECT_GE(shown.front(), 20'000'000);
    int backwards = 0;
    for (std::size_t i = 1; i < shown.size(); ++i) {
        if (shown[i] < shown[i - 1]) {
            ++backwards;
        } else {
            EXPECT_GT(shown[i] - shown[i - 1], 10'000'000);
        }
    }
    EXPECT_EQ(backwards, 1);
}

TEST(PlaybackThread, PrioritiesFollowPresenterModeAndQueueFill) {
    struct Case {
        int mode;
        int held;  // of 40, low water 10
        int skipFrame;
        int own, delivery;
        bool pendingSeek;
    } const cases[] = {
        {5, 40, 1, kPriorityAboveNormal, kPriorityBelowNormal, true},
        {5, 12, 1, kPriorityAboveNormal, kPriorityNormal, true},  // under half full
        {1, 12, 0, kPriorityNormal, kPriorityBelowNormal, true},  // software path
        {1, 5, 2, kPriorityNormal, kPriorityNormal, true},        // under low water
        {5, 40, 3, kPriorityAboveNormal, kPriorityBelowNormal, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + "/" + std::to_string(c.held));
        Rig rig(40);
        rig.presenter.mode = c.mode;
        rig.settings.SkipFrame = c.skipFrame;
        rig.PushFrames(c.held);
        rig.Thread().Begin();
        rig.RunPasses(1);
        EXPECT_EQ(rig.Thread().OwnPriority(), c.own);
        EXPECT_EQ(rig.backEnd.priority, c.delivery);
        EXPECT_EQ(rig.backEnd.pendingSeek >= 0, c.pendingSeek);
    }
}

// A file that starts 13 hours in: the session clock at 48 kHz is past 2^31
// samples there, and the position must not wrap.
TEST(PlaybackThread, PositionsBeyondThirteenHoursStayRight) {
    Rig rig(64, 48000);
    rig.firstStart = 13LL * 3600 * kUnitsPerSecond;
    rig.PushFrames(20);
    rig.video.SetEndOfStream();
    std::vector<int> expected(20);
    std::iota(expected.begin(), expected.end(), static_cast<int>(rig.firstStart / kFrame));
    EXPECT_EQ(PlayToEnd(rig), expected);
    EXPECT_GE(rig.Position(), rig.firstStart + 19 * kFrame);
    ASSERT_FALSE(rig.overlays.positions.empty());
    EXPECT_EQ(rig.overlays.positions.front(), rig.firstStart);
}

// A stop (a seek, a close) never waits for a decoder that delivers nothing,
// nor for an open that will not complete.
TEST(PlaybackThread, StopIsNotHeldUpByAnEmptyQueue) {
    Rig rig(10);
    rig.session.openComplete = false;
    rig.Thread().RequestStop();
    rig.Thread().Begin();
    EXPECT_FALSE(rig.Thread().Pass());
    rig.Thread().Finish();
    EXPECT_LT(rig.time.ns, 100'000'000);
    EXPECT_EQ(rig.window.Count(kCmdNextEntry), 0);
    EXPECT_EQ(rig.record.stored, std::vector<std::int64_t>{0});
}

// The real thread on a real queue fed by another thread: every frame is
// shown, in order, and the end of the file is posted once.
TEST(PlaybackThread, RealThreadPresentsEveryFrameInOrder) {
    Rig rig(8);
    rig.settings.SkipFrame = 3;
    rig.env.sleep = [&](std::uint32_t ms) {
        rig.time.AdvanceMs(ms);
        std::this_thread::yield();
    };
    constexpr int kFrames = 60;
    std::thread producer([&] {
        for (int i = 0; i < kFrames; ++i)
            while (!rig.Push()) std::this_thread::yield();
        rig.video.SetEndOfStream();
    });
    ASSERT_TRUE(rig.Thread().Start());
    EXPECT_FALSE(rig.Thread().Start());
    producer.join();
    // A guard against a hang, not a speed check.
    for (int i = 0; i < 60000 && rig.window.Count(kCmdNextEntry) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    rig.Thread().Join();

    std::vector<int> expected(kFrames);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(rig.DrawnIndices(), expected);
    EXPECT_EQ(rig.window.Count(kCmdNextEntry), 1);
    EXPECT_EQ(rig.record.stored, std::vector<std::int64_t>{0});
    EXPECT_EQ(rig.Dropped(), 0u);
}

// The same with the real clocks and sleeps the player uses: a short clip at
// 100 frames a second, so this takes about a tenth of a second.
TEST(PlaybackThread, RealClocksPlayAShortClip) {
    Rig rig(16);
    rig.settings.SkipFrame = 3;
    std::unique_ptr<PlaybackClock> master = MakeHighResPlaybackClock(44100, 1);
    rig.env.master = master.get();
    rig.env.sleep = nullptr;
    rig.env.makeFadeTicker = nullptr;
    for (int i = 0; i < 10; ++i) {
        std::uint8_t* p = rig.video.WritePointer();
        ASSERT_NE(p, nullptr);
        p[0] = static_cast<std::uint8_t>(100 + i);
        ASSERT_TRUE(rig.video.Push({kBlockData, {}, i * 100'000}));
    }
    rig.video.SetEndOfStream();
    ASSERT_TRUE(rig.Thread().Start());
    for (int i = 0; i < 60000 && rig.window.Count(kCmdNextEntry) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    rig.Thread().Join();
    std::vector<int> drawn;
    for (const Draw& d : rig.presenter.draws) drawn.push_back(d.firstByte - 100);
    EXPECT_EQ(drawn, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(rig.window.Count(kCmdNextEntry), 1);
}

}  // namespace
}  // namespace morvent::test
