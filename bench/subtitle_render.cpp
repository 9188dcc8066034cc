// Subtitle and on-screen drawing costs: preparing a typical two-line entry
// (layout at double size, reduction, outline, shadow), and the per-frame
// cost of a visible subtitle and of a visible message at 720p and 1080p,
// which is what every frame pays while text shows.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "subtitles/subtitle_render.h"
#include "subtitles/subtitles.h"
#include "video/osd.h"

namespace {

using namespace morvent;

constexpr std::int64_t kSec = 10'000'000;

std::unique_ptr<SubtitleSet> TwoLineSet() {
    auto set = std::make_unique<SubtitleSet>();
    SubtitleEntry e = set->NewEntry();
    e.start = 0;
    e.end = 3600 * kSec;
    e.alignment = kAlignCentre | kAlignBottom;
    e.outline = 2;
    e.shadow = 1;
    e.text = "I told you we should have taken\nthe other road, but you never listen.";
    set->entries.push_back(e);
    set->playResX = 384;
    set->playResY = 288;
    return set;
}

struct Picture {
    FrameLayout layout;
    std::vector<std::uint8_t> bytes;
    Picture(int w, int h) {
        layout = MakeFrameLayout(w, h).value();
        bytes.assign(layout.frameBytes, 90);
    }
};

// Layout and glyph drawing of the entry, then one blend: what the frame on
// which the entry appears costs.
void BM_PrepareTwoLineEntry(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    SubtitleManager manager;
    manager.Adopt(TwoLineSet(), "bench");
    SubtitleRenderer renderer(&manager);
    Picture pic(w, h);
    for (auto _ : state) {
        manager.SetChanged(true);  // every bitmap is drawn anew
        renderer.RenderSubtitles(pic.bytes.data(), pic.layout, kSec);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_PrepareTwoLineEntry)
    ->Args({1280, 720})
    ->Args({1920, 1080})
    ->Unit(benchmark::kMicrosecond);

// Every later frame: opacity, position and the blend of the kept bitmap.
void BM_SubtitleFrame(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    SubtitleManager manager;
    manager.Adopt(TwoLineSet(), "bench");
    SubtitleRenderer renderer(&manager);
    Picture pic(w, h);
    renderer.RenderSubtitles(pic.bytes.data(), pic.layout, kSec);
    std::int64_t t = kSec;
    for (auto _ : state) {
        t += 400'000;
        renderer.RenderSubtitles(pic.bytes.data(), pic.layout, t);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_SubtitleFrame)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMicrosecond);

// A visible on-screen message and volume bar, drawn by the chain's step.
void BM_OsdFrame(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    OsdLayers layers(nullptr);
    Picture pic(w, h);
    layers.ShowText("Volume: 80", kOsdConfirmColour);
    layers.UpdateVolumeBar();
    // Past their fade-in: drawn at full opacity.
    layers.Messages().SkipFadeInAt(OsdElement::Now());
    layers.VolumeBar().SkipFadeInAt(OsdElement::Now());
    layers.Process(pic.bytes.data(), pic.layout, {});
    for (auto _ : state) {
        layers.Process(pic.bytes.data(), pic.layout, {});
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_OsdFrame)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMicrosecond);

}  // namespace
