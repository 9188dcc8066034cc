// Speed of every video filter, per frame, at 640 x 352 and 1920 x 1080: the
// filters with vector kernels for the reference, SSE2 and AVX2 (third
// argument 0, 1, 2), the others for the one path they have; and, in the same
// run when libavfilter is there, FFmpeg's nearest equivalents on the same
// picture (hflip, vflip, negate, hue=s=0, unsharp, deblock). items_per_second
// is frames per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "bench_frame.h"
#include "video/colour_balance.h"
#include "video/filters.h"

#ifdef MORVENT_HAVE_AVFILTER
extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/frame.h>
}
#endif

namespace {

using namespace morvent;

void OnePath(benchmark::internal::Benchmark* b) {
    b->Args({640, 352, 0});
    b->Args({1920, 1080, 0});
}

// The picture is filtered in place: the destination of the shared frame is
// left unused.
using Picture = bench::Frame;
using bench::Sizes;

// A filter that changes the frame in place runs on its own output again;
// every filter here costs the same whatever the bytes are.
template <void (*F)(std::uint8_t*, const FrameLayout&, SimdLevel)>
void BM_Simd(benchmark::State& state) {
    Picture p(state);
    if (p.Skip(state))
        return;
    for (auto _ : state) {
        F(p.yv12.data(), p.layout, p.level);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Simd<FlipVertical>)->Name("BM_FlipVertical")->Apply(Sizes);
BENCHMARK(BM_Simd<FlipHorizontal>)->Name("BM_FlipHorizontal")->Apply(Sizes);
BENCHMARK(BM_Simd<Negative>)->Name("BM_Negative")->Apply(Sizes);
BENCHMARK(BM_Simd<DoubleContrast>)->Name("BM_DoubleContrast")->Apply(Sizes);
BENCHMARK(BM_Simd<DoubleSaturation>)->Name("BM_DoubleSaturation")->Apply(Sizes);
BENCHMARK(BM_Simd<Soften>)->Name("BM_Soften")->Apply(Sizes);
BENCHMARK(BM_Simd<Sharpen>)->Name("BM_Sharpen")->Apply(Sizes);
BENCHMARK(BM_Simd<DeblockVertical>)->Name("BM_DeblockVertical")->Apply(Sizes);

template <typename F>
void RunPlain(benchmark::State& state, F filter) {
    Picture p(state);
    for (auto _ : state) {
        filter(p.yv12.data(), p.layout);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_Grayscale(benchmark::State& state) {
    RunPlain(state, [](std::uint8_t* f, const FrameLayout& l) { Grayscale(f, l); });
}
BENCHMARK(BM_Grayscale)->Apply(OnePath);

void BM_Histogram(benchmark::State& state) {
    RunPlain(state, [](std::uint8_t* f, const FrameLayout& l) { Histogram(f, l); });
}
BENCHMARK(BM_Histogram)->Apply(OnePath);

void BM_ColourBalance(benchmark::State& state) {
    RunPlain(state, [](std::uint8_t* f, const FrameLayout& l) { ApplyColourBalance(f, l, 60, 55, 45); });
}
BENCHMARK(BM_ColourBalance)->Apply(OnePath);

void BM_DeblockHorizontal(benchmark::State& state) {
    Picture p(state);
    if (p.Skip(state))
        return;
    HorizontalDeblocker deblock;
    for (auto _ : state) {
        deblock.Process(p.yv12.data(), p.layout, p.level);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DeblockHorizontal)->Apply(Sizes);

void BM_RemoveNoise(benchmark::State& state) {
    NoiseRemover noise;
    RunPlain(state, [&](std::uint8_t* f, const FrameLayout& l) { noise.Process(f, l); });
}
BENCHMARK(BM_RemoveNoise)->Apply(OnePath);

void BM_AutoLevel(benchmark::State& state) {
    AutoLevel levels;
    RunPlain(state, [&](std::uint8_t* f, const FrameLayout& l) { levels.Process(f, l); });
}
BENCHMARK(BM_AutoLevel)->Apply(OnePath);

#ifdef MORVENT_HAVE_AVFILTER

// One libavfilter graph (buffer -> filter -> buffersink) over a yuv420p
// picture of random bytes; each iteration pushes the same frame through.
void RunFfmpeg(benchmark::State& state, const char* description) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    state.SetLabel(std::string("ffmpeg ") + description);
    AVFilterGraph* graph = avfilter_graph_alloc();
    AVFilterContext *source = nullptr, *sink = nullptr;
    const std::string args = "video_size=" + std::to_string(w) + "x" + std::to_string(h) +
                             ":pix_fmt=yuv420p:time_base=1/25:pixel_aspect=1/1";
    AVFilterInOut* outputs = avfilter_inout_alloc();
    AVFilterInOut* inputs = avfilter_inout_alloc();
    bool ok = graph && outputs && inputs &&
              avfilter_graph_create_filter(&source, avfilter_get_by_name("buffer"), "in", args.c_str(),
                                           nullptr, graph) >= 0 &&
              avfilter_graph_create_filter(&sink, avfilter_get_by_name("buffersink"), "out", nullptr,
                                           nullptr, graph) >= 0;
    if (ok) {
        outputs->name = av_strdup("in");
        outputs->filter_ctx = source;
        inputs->name = av_strdup("out");
        inputs->filter_ctx = sink;
        ok = avfilter_graph_parse_ptr(graph, description, &inputs, &outputs, nullptr) >= 0 &&
             avfilter_graph_config(graph, nullptr) >= 0;
    }
    avfilter_inout_free(&inputs);
    avfilter_inout_free(&outputs);
    AVFrame* frame = av_frame_alloc();
    AVFrame* out = av_frame_alloc();
    if (ok && frame && out) {
        frame->format = AV_PIX_FMT_YUV420P;
        frame->width = w;
        frame->height = h;
        ok = av_frame_get_buffer(frame, 32) >= 0;
    }
    if (!ok) {
        state.SkipWithError("libavfilter graph could not be built");
    } else {
        std::mt19937 rng(7);
        for (int plane = 0; plane < 3; ++plane) {
            const int rows = plane == 0 ? h : (h + 1) / 2;
            for (int r = 0; r < rows; ++r)
                for (int x = 0; x < frame->linesize[plane]; ++x)
                    frame->data[plane][r * frame->linesize[plane] + x] = static_cast<std::uint8_t>(rng());
        }
        std::int64_t pts = 0;
        for (auto _ : state) {
            frame->pts = pts++;
            if (av_buffersrc_add_frame_flags(source, frame, AV_BUFFERSRC_FLAG_KEEP_REF) < 0 ||
                av_buffersink_get_frame(sink, out) < 0) {
                state.SkipWithError("libavfilter refused the frame");
                break;
            }
            av_frame_unref(out);
        }
        state.SetItemsProcessed(state.iterations());
    }
    av_frame_free(&out);
    av_frame_free(&frame);
    avfilter_graph_free(&graph);
}

void BM_FfmpegHflip(benchmark::State& s) { RunFfmpeg(s, "hflip"); }
void BM_FfmpegVflip(benchmark::State& s) { RunFfmpeg(s, "vflip"); }
void BM_FfmpegNegate(benchmark::State& s) { RunFfmpeg(s, "negate"); }
void BM_FfmpegGray(benchmark::State& s) { RunFfmpeg(s, "hue=s=0"); }
// A 3 x 3 luma kernel, the nearest to our 2 x 2 sharpen.
void BM_FfmpegUnsharp(benchmark::State& s) { RunFfmpeg(s, "unsharp=3:3:1.0:3:3:0"); }
void BM_FfmpegDeblock(benchmark::State& s) { RunFfmpeg(s, "deblock"); }
BENCHMARK(BM_FfmpegHflip)->Apply(OnePath);
BENCHMARK(BM_FfmpegVflip)->Apply(OnePath);
BENCHMARK(BM_FfmpegNegate)->Apply(OnePath);
BENCHMARK(BM_FfmpegGray)->Apply(OnePath);
BENCHMARK(BM_FfmpegUnsharp)->Apply(OnePath);
BENCHMARK(BM_FfmpegDeblock)->Apply(OnePath);

#endif

}  // namespace
