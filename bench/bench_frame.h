#pragma once
// What the picture benchmarks share: random bytes, the sizes and kernel
// levels they run at (arguments width, height, level), and one YV12 picture
// of the benchmark's size with a destination of the same size.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "video/convert.h"

namespace morvent::bench {

inline std::vector<std::uint8_t> RandomBytes(std::size_t n) {
    std::vector<std::uint8_t> v(n);
    std::mt19937 rng(7);
    for (auto& b : v) {
        b = static_cast<std::uint8_t>(rng());
    }
    return v;
}

inline void Sizes(benchmark::internal::Benchmark* b) {
    for (int level = 0; level <= 2; ++level) {
        b->Args({640, 352, level});
        b->Args({1920, 1080, level});
    }
}

// Sets up one picture of the benchmark's size; skips levels the processor lacks.
struct Frame {
    explicit Frame(benchmark::State& state)
        : w(static_cast<std::uint32_t>(state.range(0))),
          h(static_cast<std::uint32_t>(state.range(1))),
          level(static_cast<SimdLevel>(state.range(2))),
          layout(MakeFrameLayout(w, h).value()),
          yv12(RandomBytes(layout.frameBytes)),
          out(layout.frameBytes) {
        state.SetLabel(SimdLevelName(level));
    }
    bool Skip(benchmark::State& state) const {
        if (level > BestSimdLevel()) {
            state.SkipWithError("level not supported here");
            return true;
        }
        return false;
    }
    std::uint32_t w, h;
    SimdLevel level;
    FrameLayout layout;
    std::vector<std::uint8_t> yv12, out;
};

}  // namespace morvent::bench
