// The cost of the skinned window's face: one full repaint of the built-in
// skin (every control's gradient and bitmap, the border, the idle video
// area) at its default size, and the same at a large size; plus the window
// shape that a resize rebuilds.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/gfx/bitmap.h"
#include "skin/skin_archive.h"
#include "skin/skin_runtime.h"

namespace {

using morvent::gfx::Bitmap;
using morvent::skin::SkinRuntime;

std::unique_ptr<SkinRuntime> BaseRuntime(int innerWidth, int innerHeight) {
    std::string errors;
    auto skin = morvent::skin::OpenBaseSkin(&errors);
    if (!skin)
        return nullptr;
    auto rt = std::make_unique<SkinRuntime>(std::move(skin), [](std::uint32_t, std::uint32_t) {});
    const auto w = rt->WindowFromInner({0, 0, innerWidth, innerHeight});
    rt->SetWindowSize(w.width(), w.height());
    return rt;
}

void Repaint(benchmark::State& state) {
    auto rt = BaseRuntime(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    if (!rt) {
        state.SkipWithError("no base skin");
        return;
    }
    const auto size = rt->windowSize();
    Bitmap face(size.cx, size.cy);
    for (auto _ : state) {
        face.Fill(0xFF000000);
        rt->Paint(face);
        face.Fill(rt->inner(), rt->Video().color);
        benchmark::DoNotOptimize(face.pixels().data());
    }
    state.SetLabel(std::to_string(size.cx) + "x" + std::to_string(size.cy));
}
// 380 x 230 is the video area of the default 400 x 300 window.
BENCHMARK(Repaint)->Args({380, 230})->Args({1280, 720})->Unit(benchmark::kMicrosecond);

void Shape(benchmark::State& state) {
    auto rt = BaseRuntime(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    if (!rt) {
        state.SkipWithError("no base skin");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(rt->WindowShape());
}
BENCHMARK(Shape)->Args({380, 230})->Args({1280, 720})->Unit(benchmark::kMicrosecond);

}  // namespace
