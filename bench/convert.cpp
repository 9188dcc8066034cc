// Speed of every pixel conversion and of the bilinear scaler, per frame, at
// 640 x 352 and 1920 x 1080, for the reference, SSE2 and AVX2 kernels
// (third argument 0, 1, 2), and libswscale doing the nearest equivalent
// work in the same run. items_per_second is frames per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

#include "bench_frame.h"
#include "video/convert.h"
#include "video/scale.h"

namespace {

using namespace morvent;

using bench::Frame;
using bench::RandomBytes;
using bench::Sizes;

// Reports frames per second as items and one byte per luma pixel as bytes, so a 640 x 352 frame
// counts 640 * 352 = 225,280 bytes whatever the format; chroma and packed source bytes are not
// counted.
void Finish(benchmark::State& state, const Frame& f) {
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * std::int64_t{f.w} * f.h);
}

// Frame supplies the random YV12 source and a destination with the same layout; Skip ends the run
// before any timing when the requested level is above BestSimdLevel.
void BM_CopyYV12(benchmark::State& state) {
    Frame f(state);
    if (f.Skip(state))
        return;
    for (auto _ : state) {
        // ClobberMemory makes the writes to f.out count as observed, so the copy cannot be dropped
        // as dead stores.
        CopyYV12(PlanesOf(f.yv12.data(), f.layout), f.out.data(), f.layout, f.level);
        benchmark::ClobberMemory();
    }
    Finish(state, f);
}
// Sizes registers both sizes at levels 0, 1 and 2, six runs in all.
BENCHMARK(BM_CopyYV12)->Apply(Sizes);

void BM_PackedToYV12(benchmark::State& state) {
    Frame f(state);
    if (f.Skip(state))
        return;
    // The YUY2 source holds f.h rows of the stride PackedInputStride gives for 2 bytes per pixel;
    // it is made once, outside the timed loop.
    const auto src = RandomBytes(PackedInputStride(f.w, 2) * f.h);
    for (auto _ : state) {
        PackedToYV12(src.data(), kInputYUY2, f.out.data(), f.layout, f.level);
        benchmark::ClobberMemory();
    }
    Finish(state, f);
}
BENCHMARK(BM_PackedToYV12)->Apply(Sizes);

template <bool kRgb32>
void BM_RgbToYV12(benchmark::State& state) {
    Frame f(state);
    if (f.Skip(state))
        return;
    // Source rows use 4 bytes per pixel for RGB32 and 3 for RGB24.
    const auto src = RandomBytes(PackedInputStride(f.w, kRgb32 ? 4 : 3) * f.h);
    for (auto _ : state) {
        RgbToYV12(src.data(), static_cast<std::int32_t>(f.w), static_cast<std::int32_t>(f.h),
                  kRgb32, f.out.data(), f.layout, f.level);
        benchmark::ClobberMemory();
    }
    Finish(state, f);
}
BENCHMARK(BM_RgbToYV12<true>)->Name("BM_Rgb32ToYV12")->Apply(Sizes);
BENCHMARK(BM_RgbToYV12<false>)->Name("BM_Rgb24ToYV12")->Apply(Sizes);

void BM_Rgb16ToYV12(benchmark::State& state) {
    Frame f(state);
    if (f.Skip(state))
        return;
    const auto src = RandomBytes(PackedInputStride(f.w, 2) * f.h);
    for (auto _ : state) {
        Rgb16ToYV12(src.data(), static_cast<std::int32_t>(f.w), static_cast<std::int32_t>(f.h),
                    false, f.out.data(), f.layout);
        benchmark::ClobberMemory();
    }
    Finish(state, f);
}
// Only level 0 is registered, since Rgb16ToYV12 is called without a SimdLevel.
BENCHMARK(BM_Rgb16ToYV12)->Args({640, 352, 0})->Args({1920, 1080, 0});

template <bool kHigh>
void BM_YV12ToRgb32(benchmark::State& state) {
    Frame f(state);
    if (f.Skip(state))
        return;
    // The output is one uint32_t per pixel with no row padding: w * h words.
    std::vector<std::uint32_t> rgb(std::size_t{f.w} * f.h);
    for (auto _ : state) {
        YV12ToRgb32(f.yv12.data(), f.layout, rgb.data(), kHigh, f.level);
        benchmark::ClobberMemory();
    }
    Finish(state, f);
}
BENCHMARK(BM_YV12ToRgb32<true>)->Name("BM_YV12ToRgb32High")->Apply(Sizes);
// The low variant runs only at level 0.
BENCHMARK(BM_YV12ToRgb32<false>)
    ->Name("BM_YV12ToRgb32Low")
    ->Args({640, 352, 0})
    ->Args({1920, 1080, 0});

template <RgbSurfaceFormat kFormat>
void BM_RgbSurface(benchmark::State& state) {
    Frame f(state);
    if (f.Skip(state))
        return;
    // The source is w * h packed 32-bit pixels; the surface keeps a pitch of four bytes per pixel
    // for every format, e.g. 1920 * 4 = 7680 bytes per row.
    const auto rgb = RandomBytes(std::size_t{f.w} * f.h * 4);
    const std::size_t pitch = std::size_t{f.w} * 4;
    std::vector<std::uint8_t> surface(pitch * f.h);
    for (auto _ : state) {
        // Source and surface sizes are equal, so only the format conversion is measured, not
        // scaling.
        WriteRgbSurface(reinterpret_cast<const std::uint32_t*>(rgb.data()), f.w, f.h, kFormat,
                        surface.data(), pitch, f.w, f.h, f.level);
        benchmark::ClobberMemory();
    }
    Finish(state, f);
}
BENCHMARK(BM_RgbSurface<RgbSurfaceFormat::kRgb565>)->Name("BM_Rgb32ToRgb565")->Apply(Sizes);
BENCHMARK(BM_RgbSurface<RgbSurfaceFormat::kRgb24>)->Name("BM_Rgb32ToRgb24")->Apply(Sizes);
BENCHMARK(BM_RgbSurface<RgbSurfaceFormat::kRgb32>)
    ->Name("BM_Rgb32Copy")
    ->Args({640, 352, 0})
    ->Args({1920, 1080, 0});

void BM_YV12ToYV12Surface(benchmark::State& state) {
    Frame f(state);
    if (f.Skip(state))
        return;
    for (auto _ : state) {
        // The destination pitch is the layout's own luma pitch, so the surface rows match the
        // source rows.
        YV12ToYV12Surface(f.yv12.data(), f.layout, f.out.data(), f.layout.yPitch, f.w, f.h);
        benchmark::ClobberMemory();
    }
    Finish(state, f);
}
BENCHMARK(BM_YV12ToYV12Surface)->Args({640, 352, 0})->Args({1920, 1080, 0});

void BM_YV12ToPacked(benchmark::State& state) {
    Frame f(state);
    if (f.Skip(state))
        return;
    // Packed output is 2 bytes per pixel with no padding: 1280 bytes per row at 640 wide.
    std::vector<std::uint8_t> surface(std::size_t{f.w} * 2 * f.h);
    for (auto _ : state) {
        YV12ToPacked(f.yv12.data(), f.layout, kInputYUY2, surface.data(), std::size_t{f.w} * 2, f.w,
                     f.h, f.level);
        benchmark::ClobberMemory();
    }
    Finish(state, f);
}
BENCHMARK(BM_YV12ToPacked)->Apply(Sizes);

// Bilinear scaling of the RGB32 picture to twice its size (640 x 352 ->
// 1280 x 704) and of 1920 x 1080 down to 1280 x 720, into 24-bit rows.
void BM_ScaleBilinear(benchmark::State& state) {
    Frame f(state);
    if (f.Skip(state))
        return;
    const std::uint32_t dw = f.w == 640 ? 1280 : 1280;
    const std::uint32_t dh = f.w == 640 ? 704 : 720;
    const auto rgb = RandomBytes(std::size_t{f.w} * f.h * 4);
    // The destination is 3 bytes per pixel, dw * 3 bytes per row: 1280 * 3 * 704 = 2,703,360 bytes
    // for the small size.
    std::vector<std::uint8_t> dst(std::size_t{dw} * 3 * dh);
    for (auto _ : state) {
        ScaleImageBilinear(reinterpret_cast<const std::uint32_t*>(rgb.data()), f.w, f.h, f.w * 4,
                           dst.data(), dw, dh, std::size_t{dw} * 3, f.level);
        benchmark::ClobberMemory();
    }
    Finish(state, f);
}
BENCHMARK(BM_ScaleBilinear)->Apply(Sizes);

void BM_ScaleNearest(benchmark::State& state) {
    Frame f(state);
    if (f.Skip(state))
        return;
    const std::uint32_t dw = 1280, dh = f.w == 640 ? 704 : 720;
    const auto rgb = RandomBytes(std::size_t{f.w} * f.h * 4);
    const auto* src = reinterpret_cast<const std::uint32_t*>(rgb.data());
    std::vector<std::uint8_t> dst(std::size_t{dw} * 3 * dh);
    // The row index below is (y * vs) >> 16, so vs is a step in 1/65536 of a source row; if vs
    // were 32768, destination row 5 would read source row 2.
    const std::uint32_t hs = ScaleStep(f.w, dw), vs = ScaleStep(f.h, dh);
    for (auto _ : state) {
        for (std::uint32_t y = 0; y < dh; ++y) {
            // Each destination row is made from one source row; the row loop sits in the benchmark
            // itself, so the time includes one ScaleRowNearest call per row.
            ScaleRowNearest(src + std::size_t{(y * vs) >> 16} * f.w, f.w,
                            dst.data() + std::size_t{y} * dw * 3, 0, hs, dw, f.level);
        }
        benchmark::ClobberMemory();
    }
    Finish(state, f);
}
BENCHMARK(BM_ScaleNearest)->Apply(Sizes);

// ---- libswscale on the same work, for comparison ----

void BM_Swscale_YV12ToBgra(benchmark::State& state) {
    // Uses no Frame and no level, so it runs once per size as the reference point.
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    const FrameLayout l = MakeFrameLayout(w, h).value();
    const auto frame = RandomBytes(l.frameBytes);
    std::vector<std::uint8_t> rgb(std::size_t(w) * h * 4);
    SwsContext* ctx = sws_getContext(w, h, AV_PIX_FMT_YUV420P, w, h, AV_PIX_FMT_BGRA, SWS_BILINEAR,
                                     nullptr, nullptr, nullptr);
    // The plane pointers follow YUV420P order, Y then U then V, taken from the layout's offsets
    // and pitches so libswscale reads the same bytes as our kernels.
    const std::uint8_t* src[3] = {frame.data(), frame.data() + l.uOffset, frame.data() + l.vOffset};
    const int srcStride[3] = {int(l.yPitch), int(l.chromaPitch), int(l.chromaPitch)};
    std::uint8_t* dst[1] = {rgb.data()};
    const int dstStride[1] = {w * 4};
    for (auto _ : state) {
        // Converts all h rows, starting from row 0, in one call.
        sws_scale(ctx, src, srcStride, 0, h, dst, dstStride);
        benchmark::ClobberMemory();
    }
    sws_freeContext(ctx);
    // Only items are set, so compare items_per_second with our runs rather than bytes.
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Swscale_YV12ToBgra)->Args({640, 352})->Args({1920, 1080});

void BM_Swscale_Bilinear(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    // Same targets as BM_ScaleBilinear: 1280 x 704 from 640 x 352, and 1280 x 720 otherwise.
    const int dw = 1280, dh = w == 640 ? 704 : 720;
    const auto rgb = RandomBytes(std::size_t(w) * h * 4);
    std::vector<std::uint8_t> out(std::size_t(dw) * dh * 3);
    // With the size change and the BGRA to BGR24 formats, one sws_scale call both scales and packs
    // the pixels into 24 bits.
    SwsContext* ctx = sws_getContext(w, h, AV_PIX_FMT_BGRA, dw, dh, AV_PIX_FMT_BGR24, SWS_BILINEAR,
                                     nullptr, nullptr, nullptr);
    const std::uint8_t* src[1] = {rgb.data()};
    const int srcStride[1] = {w * 4};
    std::uint8_t* dst[1] = {out.data()};
    const int dstStride[1] = {dw * 3};
    for (auto _ : state) {
        sws_scale(ctx, src, srcStride, 0, h, dst, dstStride);
        benchmark::ClobberMemory();
    }
    sws_freeContext(ctx);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Swscale_Bilinear)->Args({640, 352})->Args({1920, 1080});

}  // namespace
