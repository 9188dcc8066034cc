// Speed of the drawing layer on the shapes callers use: a subtitle line
// measured and drawn at double size, a dialog label, a skin bitmap read from
// its file and turned into a window outline region.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/gfx/bitmap.h"
#include "platform/gfx/region.h"
#include "platform/gfx/text.h"

namespace {

using namespace morvent::gfx;

std::shared_ptr<Font> SubtitleFont() {
    FontDesc d;
    d.face = "Verdana";
    d.height = -42;  // a -21 subtitle font at double size
    d.weight = kFontWeightBold;
    return *OpenFont(d);
}

const char* kLine = "I never said she stole my money, I only said somebody did.";

void BM_MeasureSubtitleLine(benchmark::State& state) {
    auto f = SubtitleFont();
    // Times measuring alone, with no pixels drawn.
    for (auto _ : state) benchmark::DoNotOptimize(f->Measure(kLine));
}
BENCHMARK(BM_MeasureSubtitleLine);

void BM_DrawSubtitleLine(benchmark::State& state) {
    auto f = SubtitleFont();
    // The canvas is sized to the measured extent of the line, and the same canvas is drawn over on
    // every iteration.
    Size s = f->Measure(kLine);
    Bitmap canvas(s.cx, s.cy);
    for (auto _ : state) {
        f->Draw(canvas, kLine, canvas.bounds(), MakeColor(255, 255, 255));
        // Passing the pixel data to DoNotOptimize keeps the drawing from being discarded as
        // unused.
        benchmark::DoNotOptimize(canvas.pixels().data());
    }
}
BENCHMARK(BM_DrawSubtitleLine);

void BM_HebrewLineMask(benchmark::State& state) {
    FontDesc d;
    d.height = -42;
    d.charset = kHebrewCharset;
    auto f = *OpenFont(d);
    // The line mixes Hebrew letters with a Latin word, brackets and digits.
    const char* text = "שלום עולם, זו שורת כתוביות (test) 123";
    // RenderMask produces its own mask rather than drawing onto a canvas.
    for (auto _ : state) benchmark::DoNotOptimize(f->RenderMask(text).data.data());
}
BENCHMARK(BM_HebrewLineMask);

void BM_DialogLabel(benchmark::State& state) {
    FontDesc d;
    d.face = "Tahoma";
    d.height = -11;
    auto f = *OpenFont(d);
    Bitmap canvas(300, 20);
    for (auto _ : state) {
        f->Draw(canvas, "Open the file in a new window", canvas.bounds(), 0xFF000000);
        benchmark::DoNotOptimize(canvas.pixels().data());
    }
}
BENCHMARK(BM_DialogLabel);

// A 640 x 480 skin picture: a rounded panel on a magenta key.
Bitmap SkinPicture() {
    const Color key = MakeColor(255, 0, 255);
    Bitmap b(640, 480, key);
    for (int y = 0; y < 480; ++y) {
        // The inset narrows the top and bottom 40 rows: y = 0 gives 40, y = 39 gives 1, rows 40 to
        // 440 give 0, and y = 479 gives 39, leaving key-coloured corners.
        int inset = y < 40 ? 40 - y : (y > 440 ? y - 440 : 0);
        // Each row covers x from inset to 640 - inset, and its red part follows y & 255, so rows
        // differ.
        b.Fill(Rect{inset, y, 640 - inset, y + 1}, MakeColor(y & 255, 90, 160));
    }
    return b;
}

void BM_ReadBmp24(benchmark::State& state) {
    // The picture is encoded as a 24-bit file once; the loop times reading only.
    std::string file = *WriteBmp(SkinPicture(), 24);
    for (auto _ : state) benchmark::DoNotOptimize(ReadBmp(file).ok());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(file.size()));
}
BENCHMARK(BM_ReadBmp24);

void BM_RegionFromSkin(benchmark::State& state) {
    Bitmap b = SkinPicture();
    for (auto _ : state) {
        // The key colour passed is the magenta SkinPicture paints outside the panel.
        Region r = Region::FromBitmap(b, MakeColor(255, 0, 255));
        benchmark::DoNotOptimize(r.rects().data());
    }
}
BENCHMARK(BM_RegionFromSkin);

void BM_RegionUnion(benchmark::State& state) {
    Region a = Region::FromBitmap(SkinPicture(), MakeColor(255, 0, 255));
    // The copy is moved by (37, 11), so the two regions only partly overlap and the union must
    // merge their rows.
    Region b = a;
    b.Offset(37, 11);
    for (auto _ : state) benchmark::DoNotOptimize(a.Union(b).rects().data());
}
BENCHMARK(BM_RegionUnion);

}  // namespace
