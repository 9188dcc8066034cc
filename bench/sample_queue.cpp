// Cost of moving slots through a SampleQueue: the per-slot overhead of the
// lock and the bookkeeping, with and without a second thread polling it.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "core/sample_queue.h"

namespace morvent {
namespace {

// One thread pushes and pops: the bare cost of a round trip per slot.
void BM_PushPopSameThread(benchmark::State& state) {
    const std::size_t slotBytes = static_cast<std::size_t>(state.range(0));
    SampleQueue q;
    if (!q.Init(slotBytes, 64, 8, 400'000)) {
        state.SkipWithError("Init failed");
        return;
    }
    BlockDescriptor d;
    d.kind = kBlockData;
    for (auto _ : state) {
        std::uint8_t* p = q.WritePointer();
        p[0] = 1;
        q.Push(d);
        const std::uint8_t* f = q.Front(&d);
        benchmark::DoNotOptimize(f);
        q.Pop();
        d.start += 400'000;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PushPopSameThread)->Arg(4608)->Arg(921600);

// A producer thread fills audio-sized slots while the benchmark thread
// consumes them, both polling as the engine does.
void BM_ProducerConsumer(benchmark::State& state) {
    constexpr std::size_t kSlotBytes = 4608;  // 1152 stereo 16-bit samples
    SampleQueue q;
    if (!q.Init(kSlotBytes, 32, 4, 261'224)) {
        state.SkipWithError("Init failed");
        return;
    }
    std::atomic<bool> stop{false};
    std::thread producer([&] {
        BlockDescriptor d;
        d.kind = kBlockData;
        while (!stop.load(std::memory_order_relaxed)) {
            std::uint8_t* p = q.WritePointer();
            if (!p) {
                std::this_thread::yield();
                continue;
            }
            std::memset(p, 0x11, kSlotBytes);
            q.Push(d);
            d.start += 261'224;
        }
    });
    std::uint8_t sink[kSlotBytes];
    for (auto _ : state) {
        BlockDescriptor d;
        const std::uint8_t* p;
        while (!(p = q.Front(&d))) std::this_thread::yield();
        std::memcpy(sink, p, kSlotBytes);
        benchmark::DoNotOptimize(sink);
        q.Pop();
    }
    stop = true;
    producer.join();
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * kSlotBytes);
}
BENCHMARK(BM_ProducerConsumer)->UseRealTime();

}  // namespace
}  // namespace morvent
