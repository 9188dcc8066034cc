// The recorder's cost per frame: on its worker, scaling the played frame to
// the recording size as an "r888" picture and encoding it with Snow into an
// MVR file (arguments: recording size index, source width, source height);
// on the playback thread, handing a frame over (the copy into the queue).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "video/capture.h"
#include "video/recorder.h"

namespace morvent {
namespace {

// A picture with smooth gradients and edges that move from frame to frame,
// closer to video than random bytes (which no codec compresses).
void Paint(std::vector<std::uint8_t>& frame, const FrameLayout& l, int n) {
    for (std::uint32_t y = 0; y < l.height; ++y)
        for (std::uint32_t x = 0; x < l.width; ++x)
            frame[y * l.yPitch + x] = static_cast<std::uint8_t>(
                ((x + static_cast<std::uint32_t>(n) * 3) / 16 % 2 ? 180 : 60) + (y / 4) % 32);
    for (std::uint32_t y = 0; y < (l.height + 1) / 2; ++y)
        for (std::uint32_t x = 0; x < (l.width + 1) / 2; ++x) {
            frame[l.uOffset + y * l.chromaPitch + x] = static_cast<std::uint8_t>(x + n);
            frame[l.vOffset + y * l.chromaPitch + x] = static_cast<std::uint8_t>(y);
        }
}

void RecordSizes(benchmark::internal::Benchmark* b) {
    for (int size = 0; size < kRecordingChoices; ++size) {
        b->Args({size, 640, 352});
        b->Args({size, 1920, 1080});
    }
}

void BM_RecorderEncodeFrame(benchmark::State& state) {
    const RecordingSize size = RecordingSizeOf(static_cast<int>(state.range(0)));
    const FrameLayout layout = MakeFrameLayout(static_cast<std::uint32_t>(state.range(1)),
                                               static_cast<std::uint32_t>(state.range(2)))
                                   .value();
    constexpr int kDistinct = 25;
    std::vector<std::vector<std::uint8_t>> frames(kDistinct,
                                                  std::vector<std::uint8_t>(layout.frameBytes));
    for (int i = 0; i < kDistinct; ++i) Paint(frames[static_cast<std::size_t>(i)], layout, i);
    RecordingParams params;
    params.width = size.width;
    params.height = size.height;
    params.rate = 25;
    params.scale = 1;
    const char* tmp = std::getenv("TMPDIR");
    const std::string path = std::string(tmp ? tmp : "/tmp") + "/bench_recorder.mvr";
    auto encoder = SnowMvrEncoder::Create(path, params);
    if (!encoder.ok()) {
        state.SkipWithError(encoder.error().what().c_str());
        return;
    }
    std::int64_t n = 0;
    for (auto _ : state) {
        auto picture = CaptureFrame(frames[static_cast<std::size_t>(n % kDistinct)].data(), layout,
                                    size.width, size.height);
        benchmark::DoNotOptimize((*encoder)->EncodeVideo(*picture, n * 400'000).ok());
        ++n;
    }
    (*encoder)->Finish();
    std::remove(path.c_str());
    state.SetLabel(std::to_string(size.width) + "x" + std::to_string(size.height));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RecorderEncodeFrame)->Apply(RecordSizes)->Unit(benchmark::kMillisecond);

// What the playback thread pays: the frame copied into the queue. The
// worker's encoder does nothing, so only the hand-over is measured.
class NullEncoder final : public RecordingEncoder {
public:
    Result<bool> EncodeVideo(const CapturedPicture&, std::int64_t) override { return true; }
    Result<bool> EncodeSound(const std::uint8_t*, std::size_t, std::int64_t) override {
        return true;
    }
    Result<bool> Finish() override { return true; }
};

void BM_RecorderSubmitFrame(benchmark::State& state) {
    const FrameLayout layout = MakeFrameLayout(static_cast<std::uint32_t>(state.range(0)),
                                               static_cast<std::uint32_t>(state.range(1)))
                                   .value();
    std::vector<std::uint8_t> frame(layout.frameBytes, 0x80);
    RecordingParams params;
    Recorder recorder(std::make_unique<NullEncoder>(), params);
    std::int64_t n = 0;
    for (auto _ : state) {
        recorder.SubmitFrame(frame.data(), layout, ++n * 400'000);
        // Untimed: the worker empties the queue, so every frame is copied
        // rather than dropped.
        state.PauseTiming();
        while (recorder.FramesRecorded() + recorder.FramesDropped() < n) std::this_thread::yield();
        state.ResumeTiming();
    }
    recorder.Stop();
    state.counters["dropped"] = static_cast<double>(recorder.FramesDropped());
}
BENCHMARK(BM_RecorderSubmitFrame)
    ->Args({640, 352})
    ->Args({1920, 1080})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace morvent
