#include "core/sample_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/clock.h"

namespace morvent {
namespace {

constexpr std::int64_t kDur = 400'000;  // 40 ms in 100-ns units

BlockDescriptor Desc(std::int64_t start, std::uint8_t kind = kBlockData) {
    BlockDescriptor d;
    d.kind = kind;
    d.start = start;
    return d;
}

// Fills the next slot with the byte value and pushes it at the given time.
bool Produce(SampleQueue& q, std::uint8_t value, std::int64_t start) {
    std::uint8_t* p = q.WritePointer();
    if (!p)
        return false;
    std::memset(p, value, q.SlotBytes());
    return q.Push(Desc(start));
}

TEST(SampleQueue, InitRejectsSizesBeyondLimits) {
    struct Case {
        std::size_t slotBytes, capacity;
        std::int64_t duration;
        bool ok;
    };
    const Case cases[] = {
        {4096, 16, kDur, true},
        {0, 16, kDur, false},
        {4096, 0, kDur, false},
        {kSampleQueueMaxSlotBytes + 1, 1, kDur, false},
        {16, kSampleQueueMaxSlots + 1, kDur, false},
        // Each factor within its limit, the product beyond the byte limit.
        {kSampleQueueMaxSlotBytes, kSampleQueueMaxBytes / kSampleQueueMaxSlotBytes + 1, kDur,
         false},
        {SIZE_MAX / 2, 4, kDur, false},
        {4096, 16, -1, false},
    };
    for (const Case& c : cases) {
        SampleQueue q;
        EXPECT_EQ(q.Init(c.slotBytes, c.capacity, 2, c.duration), c.ok)
            << c.slotBytes << " x " << c.capacity;
        if (!c.ok) {
            // A failed Init leaves a queue that can neither be written nor read.
            EXPECT_EQ(q.WritePointer(), nullptr);
            EXPECT_FALSE(q.Push(Desc(0)));
            EXPECT_EQ(q.Front(nullptr), nullptr);
            EXPECT_EQ(q.FillPercent(), 0);
        }
    }
}

TEST(SampleQueue, FillsWrapsAroundAndKeepsOrder) {
    SampleQueue q;
    ASSERT_TRUE(q.Init(64, 4, 2, kDur));
    EXPECT_TRUE(q.BelowLowWater());
    // Several laps round the ring: every slot comes out as it went in.
    std::int64_t t = 0;
    int next = 0;
    for (int lap = 0; lap < 5; ++lap) {
        while (Produce(q, static_cast<std::uint8_t>(t / kDur), t)) t += kDur;
        EXPECT_TRUE(q.IsFull());
        EXPECT_FALSE(q.BelowLowWater());
        EXPECT_EQ(q.FillPercent(), 100);
        EXPECT_EQ(q.WritePointer(), nullptr);
        EXPECT_FALSE(q.Push(Desc(t)));
        EXPECT_EQ(q.EndTime(), t);
        for (int i = 0; i < 3; ++i) {  // leave one behind so the lap boundary shifts
            BlockDescriptor d;
            const std::uint8_t* p = q.Front(&d);
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(d.kind, kBlockData);
            EXPECT_EQ(d.start, next * kDur);
            EXPECT_EQ(p[0], static_cast<std::uint8_t>(next));
            EXPECT_EQ(p[63], static_cast<std::uint8_t>(next));
            BlockDescriptor n;
            EXPECT_EQ(q.Next(&n), q.Held() >= 2);
            if (q.Held() >= 2) {
                EXPECT_EQ(n.start, (next + 1) * kDur);
            }
            EXPECT_TRUE(q.Pop());
            ++next;
        }
        EXPECT_EQ(q.Count(), 1u);
        EXPECT_EQ(q.FillPercent(), 25);
        EXPECT_TRUE(q.BelowLowWater());
    }
}

TEST(SampleQueue, EmptyWithoutEndOfStreamYieldsNothing) {
    SampleQueue q;
    ASSERT_TRUE(q.Init(32, 3, 1, kDur));
    BlockDescriptor d = Desc(77, 9);
    EXPECT_EQ(q.Front(&d), nullptr);
    EXPECT_EQ(d.start, 77);  // untouched
    EXPECT_FALSE(q.Next(&d));
    EXPECT_FALSE(q.Pop());
    EXPECT_EQ(q.Count(), 0u);
}

TEST(SampleQueue, EndOfStreamKeepsTheClockRunning) {
    SampleQueue q;
    ASSERT_TRUE(q.Init(32, 8, 2, kDur));
    ASSERT_TRUE(Produce(q, 1, 10 * kDur));
    ASSERT_TRUE(Produce(q, 2, 11 * kDur));
    const std::uint8_t* lastSlot = q.WritePointer() - 32;
    q.SetEndOfStream();

    // Data still held comes first; Count already reports the capacity so
    // that the consumer does not wait for more.
    EXPECT_EQ(q.Count(), 8u);
    EXPECT_EQ(q.FillPercent(), 100);
    EXPECT_FALSE(q.IsFull());
    BlockDescriptor d, n;
    ASSERT_NE(q.Front(&d), nullptr);
    EXPECT_EQ(d.kind, kBlockData);
    EXPECT_EQ(d.start, 10 * kDur);
    ASSERT_TRUE(q.Next(&n));
    EXPECT_EQ(n.kind, kBlockData);
    EXPECT_EQ(n.start, 11 * kDur);
    ASSERT_TRUE(q.Pop());

    // One held: Next is already the made-up block after it.
    ASSERT_TRUE(q.Next(&n));
    EXPECT_EQ(n.kind, kBlockEndOfStream);
    EXPECT_EQ(n.start, 12 * kDur);
    ASSERT_TRUE(q.Pop());

    // Empty: an endless run of end-of-stream blocks, one slot duration apart,
    // pointing at the last written slot.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(q.Front(&d), lastSlot);
        EXPECT_EQ(d.kind, kBlockEndOfStream);
        EXPECT_EQ(d.start, (11 + i) * kDur);
        ASSERT_TRUE(q.Next(&n));
        EXPECT_EQ(n.kind, kBlockEndOfStream);
        EXPECT_EQ(n.start, (12 + i) * kDur);
        EXPECT_TRUE(q.Pop());
    }
    EXPECT_EQ(q.Count(), 8u);
    EXPECT_EQ(q.Held(), 0u);
    EXPECT_EQ(q.EndTime(), 15 * kDur);
}

TEST(SampleQueue, EndOfStreamTimesSaturateInsteadOfWrapping) {
    SampleQueue q;
    ASSERT_TRUE(q.Init(16, 2, 1, kDur));
    ASSERT_TRUE(Produce(q, 0, INT64_MAX - 1));
    q.SetEndOfStream();
    EXPECT_EQ(q.EndTime(), INT64_MAX);
    ASSERT_TRUE(q.Pop());
    ASSERT_TRUE(q.Pop());
    BlockDescriptor d;
    ASSERT_NE(q.Front(&d), nullptr);
    EXPECT_EQ(d.start, INT64_MAX);
}

TEST(SampleQueue, DiscardAndInitResetState) {
    SampleQueue q;
    ASSERT_TRUE(q.Init(32, 4, 3, kDur));
    ASSERT_TRUE(Produce(q, 5, 0));
    ASSERT_TRUE(Produce(q, 6, kDur));
    q.SetEndOfStream();
    std::uint8_t* storage = q.WritePointer();

    // Discard keeps the storage and the write position, drops what is held
    // and ends the end-of-stream run.
    q.Discard();
    EXPECT_EQ(q.Count(), 0u);
    EXPECT_FALSE(q.EndOfStream());
    EXPECT_EQ(q.Front(nullptr), nullptr);
    EXPECT_FALSE(q.Pop());
    EXPECT_EQ(q.WritePointer(), storage);
    ASSERT_TRUE(Produce(q, 7, 50 * kDur));
    BlockDescriptor d;
    const std::uint8_t* p = q.Front(&d);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[0], 7);
    EXPECT_EQ(d.start, 50 * kDur);

    // SetLastTime moves the end time the producer reports.
    q.SetLastTime(90 * kDur);
    EXPECT_EQ(q.EndTime(), 91 * kDur);

    // Init forgets everything, the last descriptor included.
    ASSERT_TRUE(q.Init(16, 2, 5, kDur));
    EXPECT_EQ(q.Count(), 0u);
    EXPECT_EQ(q.EndTime(), kDur);
    // A low-water mark above the capacity is the capacity: a full queue is
    // never below it.
    ASSERT_TRUE(Produce(q, 1, 0));
    EXPECT_TRUE(q.BelowLowWater());
    ASSERT_TRUE(Produce(q, 2, kDur));
    EXPECT_FALSE(q.BelowLowWater());

    q.Release();
    EXPECT_EQ(q.Capacity(), 0u);
    EXPECT_EQ(q.WritePointer(), nullptr);
    EXPECT_TRUE(q.IsFull());
    q.SetEndOfStream();
    EXPECT_EQ(q.Front(nullptr), nullptr);  // no storage, no made-up slot
}

// A slot lent to a reader survives its Pop: the producer stops in front of
// it until every loan of it is returned, and then goes on as before.
TEST(SampleQueue, LentSlotIsNotRewrittenUntilReturned) {
    SampleQueue q;
    ASSERT_TRUE(q.Init(32, 3, 1, kDur));
    ASSERT_TRUE(Produce(q, 1, 0));
    const std::uint8_t* first = q.Front(nullptr);
    ASSERT_TRUE(q.Lend(first));
    ASSERT_TRUE(q.Lend(first));  // drawn twice: two loans
    ASSERT_TRUE(q.Pop());
    ASSERT_TRUE(Produce(q, 2, kDur));
    ASSERT_TRUE(Produce(q, 3, 2 * kDur));
    // Two held of three, but the next slot to write is the lent one.
    EXPECT_EQ(q.WritePointer(), nullptr);
    EXPECT_FALSE(q.Push(Desc(3 * kDur)));
    EXPECT_TRUE(q.IsFull());
    EXPECT_EQ(q.Loans(), 2u);
    q.Return(first);
    EXPECT_EQ(q.WritePointer(), nullptr);
    q.Return(first);
    EXPECT_EQ(q.Loans(), 0u);
    EXPECT_EQ(first[0], 1) << "the lent picture stayed intact";
    ASSERT_TRUE(Produce(q, 4, 3 * kDur));
    EXPECT_EQ(first[0], 4);

    // Only the queue's own slots can be lent; stray returns change nothing.
    std::uint8_t outside[32] = {};
    EXPECT_FALSE(q.Lend(outside));
    EXPECT_FALSE(q.Lend(first + 1));
    q.Return(outside);
    q.Return(first);
    EXPECT_EQ(q.Loans(), 0u);
    // Init drops loans with the storage.
    ASSERT_TRUE(q.Lend(q.Front(nullptr)));
    ASSERT_TRUE(q.Init(32, 3, 1, kDur));
    EXPECT_EQ(q.Loans(), 0u);
    EXPECT_NE(q.WritePointer(), nullptr);
}

// One producer and one consumer polling, as the sink filter and the
// playback thread do: every slot arrives once, in order, intact.
TEST(SampleQueue, ProducerAndConsumerThreadsLoseNothing) {
    constexpr int kSlots = 20000;
    constexpr std::size_t kBytes = 256;
    SampleQueue q;
    ASSERT_TRUE(q.Init(kBytes, 7, 2, kDur));

    std::thread producer([&] {
        for (int i = 0; i < kSlots;) {
            std::uint8_t* p = q.WritePointer();
            if (!p) {
                std::this_thread::yield();
                continue;
            }
            for (std::size_t b = 0; b < kBytes; b += 4) std::memcpy(p + b, &i, 4);
            ASSERT_TRUE(q.Push(Desc(std::int64_t{i} * kDur)));
            ++i;
        }
        q.SetEndOfStream();
    });

    int expected = 0;
    bool intact = true;
    for (;;) {
        BlockDescriptor d;
        const std::uint8_t* p = q.Front(&d);
        if (!p) {
            std::this_thread::yield();
            continue;
        }
        if (d.kind == kBlockEndOfStream)
            break;
        if (d.start != std::int64_t{expected} * kDur)
            break;
        for (std::size_t b = 0; b < kBytes; b += 4) {
            int v;
            std::memcpy(&v, p + b, 4);
            intact = intact && v == expected;
        }
        ASSERT_TRUE(q.Pop());
        ++expected;
    }
    producer.join();
    EXPECT_EQ(expected, kSlots);
    EXPECT_TRUE(intact);
}

}  // namespace
}  // namespace morvent
