/*
 * Tests for the platform clock, the worker thread and the text string helpers. HighResClock turns
 * a raw counter (Now, with Frequency counts per second) into elapsed units at a chosen rate,
 * anchored by SetElapsedAt; the tests check this mapping, its inverse and Ticked's stepping. A
 * WorkerThread starts suspended until Resume, and Join or Terminate end it through the token's
 * KeepRunning. TextString tests cover number parsing, hex byte blocks and wide decoding.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "platform/clock.h"
#include "platform/text_string.h"
#include "platform/thread.h"

namespace morvent {
namespace {

TEST(HighResClock, ArithmeticUsesScaledCounter) {
    // Milliseconds: frequency is 1e9/1024 per scaled tick.
    HighResClock ms(1000, 1);
    std::int64_t t0 = ms.Now();
    ms.SetElapsedAt(0, t0);
    const std::int64_t f = ms.Frequency();
    EXPECT_EQ(ms.ElapsedAt(t0), 0);
    // One Frequency of counter is one second, so at 1000 units per second it gives 1000, and half
    // of it gives 500.
    EXPECT_EQ(ms.ElapsedAt(t0 + f), 1000);
    EXPECT_EQ(ms.ElapsedAt(t0 + f / 2), 500);
    // A 44.1 kHz clock over an hour does not overflow the intermediate.
    HighResClock audio(44100, 1);
    audio.SetElapsedAt(0, t0);
    // An hour at 44100 units per second must come out as exactly 158,760,000 units.
    EXPECT_EQ(audio.ElapsedAt(t0 + f * 3600), 44100 * 3600);
}

TEST(HighResClock, SetElapsedIsExactInverse) {
    for (std::int64_t mult : {1, 24, 1000, 44100, 48000}) {
        HighResClock c(mult, 1);
        std::int64_t now = c.Now();
        for (std::int32_t v : {0, 1, 7, 999, 123456}) {
            c.SetElapsedAt(v, now);
            EXPECT_EQ(c.ElapsedAt(now), v) << "mult " << mult;
        }
    }
}

TEST(HighResClock, TickedCountsOneStepPerCall) {
    HighResClock c(1000, 1);
    // With elapsed set to 3, Ticked should return true at least three times; the cap of 10 ends
    // the loop if elapsed keeps growing.
    c.SetElapsed(3);
    int ticks = 0;
    while (c.Ticked() && ticks < 10) ++ticks;
    // Elapsed may have moved on a few ms while we counted.
    EXPECT_GE(ticks, 3);
}

TEST(WorkerThread, CreatedSuspendedAndStoppedByJoin) {
    std::atomic<int> passes{0};
    std::atomic<bool> started{false};
    WorkerThread t([&](const WorkerThread::Token& token) {
        started = true;
        while (token.KeepRunning()) {
            ++passes;
            SleepMs(1);
        }
    });
    SleepMs(20);
    // The routine has not run yet because the thread is created suspended.
    EXPECT_FALSE(started);
    EXPECT_TRUE(t.Resume());
    EXPECT_FALSE(t.Resume());
    while (passes < 3) SleepMs(1);
    EXPECT_TRUE(t.IsRunning());
    t.Join();
    EXPECT_FALSE(t.IsRunning());
    EXPECT_FALSE(t.KeepRunning());
}

TEST(WorkerThread, TerminateAbandonsAStuckRoutine) {
    auto release = std::make_shared<std::atomic<bool>>(false);
    {
        // The flag is shared by pointer so the abandoned routine can still read it after t and
        // this scope are gone.
        WorkerThread t([release](const WorkerThread::Token&) {
            while (!*release) SleepMs(1);  // ignores the stop flag
        });
        t.Resume();
        t.Terminate();
        // Terminate returned although the routine still runs: it was abandoned.
        EXPECT_TRUE(t.IsRunning());
        EXPECT_FALSE(t.KeepRunning());
    }  // the destructor must not wait for it either
    *release = true;
}

TEST(TextString, NumberConventions) {
    struct Case {
        const char* text;
        std::int32_t value;
    } cases[] = {{"42", 42},   {"-7", -7},      {"0x1F", 31}, {"010", 8}, {"", 0},
                 {"abc", 0},   {" 12xyz", 12},  {"0x", 0},    {"4294967295", -1}};
    // Hex takes 0x, a leading 0 means octal, leading spaces are skipped, trailing text is ignored
    // and 4294967295 wraps to -1.
    for (const auto& c : cases) EXPECT_EQ(TextString(c.text).ToInt(), c.value) << c.text;
    EXPECT_EQ(TextString("-9000000000").ToInt64(), -9000000000LL);
    EXPECT_EQ(TextString("0x10").ToInt64(), 0);  // decimal only
    EXPECT_EQ(TextString::Hex64(0xABCull).str(), "0000000000000ABC");
}

TEST(TextString, ByteBlocksWriteLowNibbleFirst) {
    const std::uint8_t bytes[] = {0x12, 0xAB, 0x00, 0xF0};
    TextString t = TextString::FromBytes(bytes, sizeof bytes);
    // Each byte is written low nibble first: 0x12 becomes "21" and 0xAB becomes "BA".
    EXPECT_EQ(t.str(), "21BA000F");
    EXPECT_EQ(t.ToBytes(), std::vector<std::uint8_t>(bytes, bytes + 4));
    // Non-hex characters read as 0; lower case is accepted.
    EXPECT_EQ(TextString("zzba").ToBytes(), (std::vector<std::uint8_t>{0x00, 0xAB}));
}

TEST(TextString, WideDecodesUtf8ElseWindows1252) {
    EXPECT_EQ(TextString("\xC3\xA9t\xC3\xA9").Wide(), U"\u00e9t\u00e9");
    // 0xF1 is not valid UTF-8, so the string decodes as Windows-1252, where 0x80 is the euro sign.
    EXPECT_EQ(TextString("Espa\xF1ol \x80").Wide(), U"Espa\u00f1ol \u20ac");
}

}  // namespace
}  // namespace morvent
