// The presenter's two halves on 640 x 352 and 1920 x 1080 frames: the
// playback thread's preparation (conversion into the presenter's memory)
// and the user-interface thread's upload and draw, offscreen with the
// software renderer (which also converts YUV to RGB itself, so the draw
// figures are an upper bound for a GPU renderer).
#include <benchmark/benchmark.h>

#include <SDL.h>

#include <cstdlib>
#include <vector>

#include "platform/display/display.h"
#include "video/video_output.h"

namespace morvent {
namespace {

struct Env {
    std::unique_ptr<display::Display> display;
    FrameLayout layout;
    std::vector<std::uint8_t> frame;
};

std::uint32_t MaskFor(int mode) {
    switch (mode) {
        case kModeWindow:
            return kMaskWindow;
        case kModeRgb32:
            return kMaskRgb24And32;
        case kModeYV12:
            return kMaskYV12;
        case kModeYUY2:
            return kMaskYUY2;
        default:
            return kMaskWindow;
    }
}

bool Prepare(benchmark::State& state, Env* env, VideoOutput* output) {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    setenv("SDL_RENDER_DRIVER", "software", 1);
    const int mode = static_cast<int>(state.range(0));
    const std::uint32_t h = static_cast<std::uint32_t>(state.range(1));
    const std::uint32_t w = h == 352 ? 640 : 1920;
    auto d = display::Display::CreateOffscreen(static_cast<int>(w), static_cast<int>(h));
    if (!d.ok()) {
        state.SkipWithError(d.error().what().c_str());
        return false;
    }
    env->display = std::move(d.value());
    env->layout = MakeFrameLayout(w, h).value();
    env->frame.resize(env->layout.frameBytes);
    for (std::size_t i = 0; i < env->frame.size(); ++i)
        env->frame[i] = static_cast<std::uint8_t>(i * 7 + (i >> 11));
    const ClipRect clip{0, 0, static_cast<int>(w), static_cast<int>(h)};
    if (!output->SetupVideo(env->display.get(), &clip, nullptr, w, h, MaskFor(mode))) {
        state.SkipWithError("setup failed");
        return false;
    }
    return true;
}

void BM_PrepareFrame(benchmark::State& state) {
    Env env;
    VideoOutput output;
    if (!Prepare(state, &env, &output))
        return;
    for (auto _ : state)
        benchmark::DoNotOptimize(output.PresentFrame(env.frame.data(), env.layout));
    state.SetItemsProcessed(state.iterations());
}

void BM_UploadAndDraw(benchmark::State& state) {
    Env env;
    VideoOutput output;
    if (!Prepare(state, &env, &output))
        return;
    for (auto _ : state) {
        state.PauseTiming();
        output.PresentFrame(env.frame.data(), env.layout);
        state.ResumeTiming();
        benchmark::DoNotOptimize(output.Present(false));
    }
    state.SetItemsProcessed(state.iterations());
}

// Arguments: mode, picture height (352 means 640 x 352, 1080 means 1920 x 1080).
void Modes(benchmark::internal::Benchmark* b) {
    for (int mode : {kModeWindow, kModeRgb32, kModeYV12, kModeYUY2})
        for (int h : {352, 1080}) b->Args({mode, h});
    b->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_PrepareFrame)->Apply(Modes);
BENCHMARK(BM_UploadAndDraw)->Apply(Modes);

}  // namespace
}  // namespace morvent
