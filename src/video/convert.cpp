// Frame-level drivers of the conversions: they check sizes, walk the rows
// and hand each row to the kernel of the chosen instruction set.
#include "video/convert.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "video/convert_kernels.h"

namespace morvent {

using video_detail::RowKernels;

namespace video_detail {

// The kernels of a level, falling back to the next lower level that this
// build and this processor have.
const RowKernels& KernelsFor(SimdLevel level) {
    // Levels are ordered kReference < kSse2 < kAvx2, as these comparisons need. A level above what
    // the processor has is lowered first, and a kernel set that reports null is passed over.
    if (level > BestSimdLevel()) {
        level = BestSimdLevel();
    }
    if (level == SimdLevel::kAvx2 && Avx2Kernels()) {
        return *Avx2Kernels();
    }
    if (level >= SimdLevel::kSse2 && Sse2Kernels()) {
        return *Sse2Kernels();
    }
    return ReferenceKernels();
}

}  // namespace video_detail

using video_detail::Clamp255;
using video_detail::KernelsFor;

// Probed once and kept. A level is chosen only when the processor reports the feature and the
// build provides that kernel set; other architectures get kReference.
SimdLevel BestSimdLevel() {
    static const SimdLevel best = [] {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_cpu_init();
        if (__builtin_cpu_supports("avx2") && video_detail::Avx2Kernels()) {
            return SimdLevel::kAvx2;
        }
        if (__builtin_cpu_supports("sse2") && video_detail::Sse2Kernels()) {
            return SimdLevel::kSse2;
        }
#endif
        return SimdLevel::kReference;
    }();
    return best;
}

SimdLevel ActiveSimdLevel() {
    static const SimdLevel active = [] {
        SimdLevel level = BestSimdLevel();
        // MORVENT_SIMD can only lower the level. With AVX2 available, "sse2" gives kSse2, while
        // "avx2" on an SSE2-only machine stays kSse2 through std::min; an unrecognised value
        // changes nothing. The variable is read once, so a later change to the environment has no
        // effect.
        if (const char* env = std::getenv("MORVENT_SIMD")) {
            const std::string_view v(env);
            SimdLevel asked = level;
            if (v == "ref") {
                asked = SimdLevel::kReference;
            } else if (v == "sse2") {
                asked = SimdLevel::kSse2;
            } else if (v == "avx2") {
                asked = SimdLevel::kAvx2;
            }
            level = std::min(asked, level);
        }
        return level;
    }();
    return active;
}

const char* SimdLevelName(SimdLevel level) {
    switch (level) {
        case SimdLevel::kReference:
            return "reference";
        case SimdLevel::kSse2:
            return "sse2";
        case SimdLevel::kAvx2:
            return "avx2";
    }
    // Reached only for a value outside the three named levels.
    return "?";
}

// Rounds a row's byte count up to a multiple of 4: width 3 at 3 bytes per pixel is 9 bytes, giving
// 12, and width 0 gives 0.
std::size_t PackedInputStride(std::uint32_t width, std::uint32_t bytesPerPixel) {
    const std::size_t rowBytes = std::size_t{width} * bytesPerPixel;
    if (rowBytes == 0) {
        return 0;
    }
    return ((rowBytes - 1) / 4) * 4 + 4;
}

// ---- Input side ----

bool CopyYV12(const ConstPlanes& s, std::uint8_t* frame, const FrameLayout& layout, SimdLevel) {
    // Only layout.width bytes of each row are copied, so the frame's pitch padding keeps its old
    // contents; the source and the frame each use their own pitches.
    if (!frame || !s.y || !s.u || !s.v || !LayoutIsValid(layout)) {
        return false;
    }
    // Plane copies are memory-bound: the C library's copy is as fast as a
    // vector loop here, so every level shares it.
    const Planes d = PlanesOf(frame, layout);
    for (std::uint32_t r = 0; r < layout.height; ++r) {
        std::memcpy(d.y + r * d.yPitch, s.y + r * s.yPitch, layout.width);
    }
    const std::uint32_t cw = ChromaWidth(layout);
    for (std::uint32_t r = 0; r < ChromaHeight(layout); ++r) {
        std::memcpy(d.v + r * d.chromaPitch, s.v + r * s.chromaPitch, cw);
        std::memcpy(d.u + r * d.chromaPitch, s.u + r * s.chromaPitch, cw);
    }
    return true;
}

bool PackedToYV12(const std::uint8_t* source, int kind, std::uint8_t* frame,
                  const FrameLayout& layout, SimdLevel level) {
    // kind must lie between kInputYUY2 and kInputUYVY, and it is passed on to the kernel with each
    // row.
    if (!source || !frame || kind < kInputYUY2 || kind > kInputUYVY || !LayoutIsValid(layout)) {
        return false;
    }
    const RowKernels& k = KernelsFor(level);
    // Source rows are width * 2 bytes rounded up to a multiple of 4, so width 3 gives 8.
    const std::size_t stride = PackedInputStride(layout.width, 2);
    const Planes d = PlanesOf(frame, layout);
    // Each chroma row pairs two luma rows. When r0 is the last luma row, r1 repeats it, so an odd
    // height reads its last source row twice and writes its Y row twice.
    for (std::uint32_t r = 0; r < ChromaHeight(layout); ++r) {
        const std::uint32_t r0 = 2 * r;
        const std::uint32_t r1 = r0 + 1 < layout.height ? r0 + 1 : r0;
        k.packedToYv12(source + r0 * stride, source + r1 * stride, d.y + r0 * d.yPitch,
                       d.y + r1 * d.yPitch, d.u + r * d.chromaPitch, d.v + r * d.chromaPitch,
                       layout.width, kind);
    }
    return true;
}

namespace {

// The rows of a packed RGB source in picture order.
struct RgbRows {
    const std::uint8_t* base;
    std::size_t stride;
    std::uint32_t rows;  // rows in the source
    bool bottomUp;
    // k counts in picture order: with 4 rows and bottomUp set, k = 0 reads the last stored row,
    // row 3.
    const std::uint8_t* Row(std::uint32_t k) const {
        return base + (bottomUp ? rows - 1 - k : k) * stride;
    }
};

bool RgbGeometry(const std::uint8_t* source, std::int32_t width, std::int32_t height,
                 std::uint32_t bpp, const FrameLayout& layout, RgbRows* rows, std::uint32_t* w,
                 std::uint32_t* h) {
    // A positive height means bottom-up rows and a negative one top-down; INT32_MIN is refused
    // because its negation does not fit in int32_t. The sizes set below are clamped, so a source
    // larger than the frame is cropped to its first w columns and h rows in picture order, and a
    // smaller one leaves the rest of the frame as it was.
    if (!source || width <= 0 || height == 0 || height == INT32_MIN || !LayoutIsValid(layout)) {
        return false;
    }
    const std::uint32_t absHeight = static_cast<std::uint32_t>(height < 0 ? -height : height);
    rows->base = source;
    rows->stride = PackedInputStride(static_cast<std::uint32_t>(width), bpp);
    rows->rows = absHeight;
    rows->bottomUp = height > 0;
    *w = std::min(static_cast<std::uint32_t>(width), layout.width);
    *h = std::min(absHeight, layout.height);
    return true;
}

}  // namespace

bool RgbToYV12(const std::uint8_t* source, std::int32_t width, std::int32_t height, bool rgb32,
               std::uint8_t* frame, const FrameLayout& layout, SimdLevel level) {
    const std::uint32_t bpp = rgb32 ? 4 : 3;
    RgbRows rows;
    std::uint32_t w = 0, h = 0;
    if (!frame || !RgbGeometry(source, width, height, bpp, layout, &rows, &w, &h)) {
        return false;
    }
    const RowKernels& k = KernelsFor(level);
    const Planes d = PlanesOf(frame, layout);
    // The loop runs while 2 * r < h, so h = 5 gives r = 0, 1 and 2, and the last pass uses row 4
    // as both r0 and r1.
    for (std::uint32_t r = 0; 2 * r < h; ++r) {
        const std::uint32_t r0 = 2 * r;
        const std::uint32_t r1 = r0 + 1 < h ? r0 + 1 : r0;
        k.rgbToYv12(rows.Row(r0), rows.Row(r1), bpp, d.y + r0 * d.yPitch, d.y + r1 * d.yPitch,
                    d.u + r * d.chromaPitch, d.v + r * d.chromaPitch, w);
    }
    return true;
}

namespace {

// Y in bits 0-7, U in 8-15, V in 16-23, for every 16-bit pixel.
std::vector<std::uint32_t> BuildRgb16Table(bool rgb555) {
    // One entry for each possible 16-bit pixel value, 256 KB in all.
    std::vector<std::uint32_t> t(65536);
    for (std::uint32_t i = 0; i < 65536; ++i) {
        std::int32_t r8, g8, b8;
        if (rgb555) {
            // Each 5-bit field is widened by a shift of 3 and the 6-bit green of RGB565 by a shift
            // of 2, leaving the low bits 0, so white peaks at 248 for red and blue and at 252 for
            // green.
            r8 = static_cast<std::int32_t>((i >> 10) & 31) << 3;
            g8 = static_cast<std::int32_t>((i >> 5) & 31) << 3;
        } else {
            r8 = static_cast<std::int32_t>((i >> 11) & 31) << 3;
            g8 = static_cast<std::int32_t>((i >> 5) & 63) << 2;
        }
        b8 = static_cast<std::int32_t>(i & 31) << 3;
        // The Y weights 77, 150 and 29 sum to 256. For RGB565 white, (77 * 248 + 150 * 252 + 29 *
        // 248) >> 8 = 64088 >> 8 = 250.
        const std::int32_t y = std::min(77 * r8 + 150 * g8 + 29 * b8, 65535) >> 8;
        // U and V are centred on 128: the 256 * 128 term adds 128 after the shift, and the sums
        // are capped at 65535 so the shifted result fits one byte.
        const std::int32_t u = std::clamp((b8 + 256) * 128 - 85 * g8 - 43 * r8, 0, 65535) >> 8;
        const std::int32_t v = std::min((r8 + 256) * 128 - 107 * g8 - 21 * b8, 65535) >> 8;
        t[i] = static_cast<std::uint32_t>(y) | static_cast<std::uint32_t>(u) << 8 |
               static_cast<std::uint32_t>(v) << 16;
    }
    return t;
}

const std::uint32_t* Rgb16Table(bool rgb555) {
    // Built on first use; the guard of function-local statics makes a first
    // use from two sink threads at once safe.
    static const std::vector<std::uint32_t> t565 = BuildRgb16Table(false);
    static const std::vector<std::uint32_t> t555 = BuildRgb16Table(true);
    return rgb555 ? t555.data() : t565.data();
}

std::vector<std::uint32_t> BuildLowQualityTable() {
    std::vector<std::uint32_t> t(65536);
    // The index holds V's top 5 bits in bits 0-4, Y's top 6 bits in bits 5-10 and U's top 5 bits
    // in bits 11-15, the way YV12ToRgb32 builds it.
    for (std::int32_t i = 0; i < 65536; ++i) {
        const std::int32_t cr5 = i & 31;
        const std::int32_t y6 = (i >> 5) & 63;
        const std::int32_t cb5 = (i >> 11) & 31;
        // 16 * x5 - 256 is twice the chroma's distance from 128 once the field is widened to 8
        // bits (x5 * 8 - 128).
        const std::int32_t cr2 = 16 * cr5 - 256;
        const std::int32_t cb2 = 16 * cb5 - 256;
        // Fixed point with 14 fraction bits; 8192 is half a unit, so the final shift rounds.
        // Example: Y bits 63 with neutral chroma give l = 236 * 19077 + 8192 = 4510364, which is
        // above 0x3FFFFF, so each channel clamps to 255.
        const std::int32_t l = (4 * y6 - 16) * 19077 + 8192;
        const std::uint32_t r =
            static_cast<std::uint32_t>(std::clamp(l + 13075 * cr2, 0, 0x3FFFFF) >> 14);
        const std::uint32_t g =
            static_cast<std::uint32_t>(std::clamp(l - 3209 * cb2 - 6660 * cr2, 0, 0x3FFFFF) >> 14);
        const std::uint32_t b =
            static_cast<std::uint32_t>(std::clamp(l + 16525 * cb2, 0, 0x3FFFFF) >> 14);
        // Stored as 0x00RRGGBB, with a zero top byte.
        t[static_cast<std::size_t>(i)] = r << 16 | g << 8 | b;
    }
    return t;
}

const std::uint32_t* LowQualityTable() {
    static const std::vector<std::uint32_t> t = BuildLowQualityTable();
    return t.data();
}

// Two bytes, low byte first.
inline std::uint32_t Pixel16(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8;
}

}  // namespace

bool Rgb16ToYV12(const std::uint8_t* source, std::int32_t width, std::int32_t height, bool rgb555,
                 std::uint8_t* frame, const FrameLayout& layout) {
    RgbRows rows;
    std::uint32_t w = 0, h = 0;
    if (!frame || !RgbGeometry(source, width, height, 2, layout, &rows, &w, &h)) {
        return false;
    }
    const std::uint32_t* table = Rgb16Table(rgb555);
    const Planes d = PlanesOf(frame, layout);
    for (std::uint32_t r = 0; 2 * r < h; ++r) {
        const std::uint32_t r0 = 2 * r;
        const std::uint32_t r1 = r0 + 1 < h ? r0 + 1 : r0;
        const std::uint8_t* s0 = rows.Row(r0);
        const std::uint8_t* s1 = rows.Row(r1);
        std::uint8_t* y0 = d.y + r0 * d.yPitch;
        std::uint8_t* y1 = d.y + r1 * d.yPitch;
        // Each step covers a 2 x 2 block. On an odd width x1 repeats x, so the last column counts
        // twice in the chroma average while its Y is written once.
        for (std::uint32_t x = 0; x < w; x += 2) {
            const std::uint32_t x1 = x + 1 < w ? x + 1 : x;
            const std::uint32_t e[4] = {table[Pixel16(s0 + 2 * x)], table[Pixel16(s0 + 2 * x1)],
                                        table[Pixel16(s1 + 2 * x)], table[Pixel16(s1 + 2 * x1)]};
            y0[x] = static_cast<std::uint8_t>(e[0]);
            y1[x] = static_cast<std::uint8_t>(e[2]);
            if (x + 1 < w) {
                y0[x + 1] = static_cast<std::uint8_t>(e[1]);
                y1[x + 1] = static_cast<std::uint8_t>(e[3]);
            }
            // U and V are the truncated mean of the block's four entries; >> 2 divides the sum by
            // 4.
            std::uint32_t us = 0, vs = 0;
            for (std::uint32_t v : e) {
                us += (v >> 8) & 0xFF;
                vs += (v >> 16) & 0xFF;
            }
            d.u[r * d.chromaPitch + x / 2] = static_cast<std::uint8_t>(us >> 2);
            d.v[r * d.chromaPitch + x / 2] = static_cast<std::uint8_t>(vs >> 2);
        }
    }
    return true;
}

bool FillBlack(std::uint8_t* frame, const FrameLayout& layout, std::uint32_t firstRow,
               std::uint32_t rowCount) {
    if (!frame || !LayoutIsValid(layout)) {
        return false;
    }
    if (firstRow >= layout.height || rowCount == 0) {
        return true;
    }
    // rowCount is clamped to the rows left before the addition, so a huge count cannot wrap;
    // firstRow 3 with rowCount 2 gives end 5.
    const std::uint32_t end = firstRow + std::min(rowCount, layout.height - firstRow);
    const Planes d = PlanesOf(frame, layout);
    for (std::uint32_t r = firstRow; r < end; ++r) {
        // Y is set to 0 across the full pitch, padding included, and chroma to 0x80, the neutral
        // value.
        std::memset(d.y + r * d.yPitch, 0, d.yPitch);
    }
    // Every chroma row shared with a blanked luma row is reset. For rows 3 and 4 that is chroma
    // rows 1 and 2, so the colour of row 2 is neutralised as well.
    for (std::uint32_t r = firstRow / 2; r <= (end - 1) / 2; ++r) {
        std::memset(d.v + r * d.chromaPitch, 0x80, d.chromaPitch);
        std::memset(d.u + r * d.chromaPitch, 0x80, d.chromaPitch);
    }
    return true;
}

// ---- Output side ----

bool YV12ToRgb32(const std::uint8_t* frame, const FrameLayout& layout, std::uint32_t* destination,
                 bool highQuality, SimdLevel level) {
    if (!frame || !destination || !LayoutIsValid(layout)) {
        return false;
    }
    const ConstPlanes s = PlanesOf(frame, layout);
    // destination holds width pixels per row with no padding, width * height pixels in all.
    const std::size_t w = layout.width;
    if (highQuality) {
        const RowKernels& k = KernelsFor(level);
        // The high-quality kernel converts two luma rows per chroma row, and the second repeats
        // the first on an odd last row.
        for (std::uint32_t r = 0; r < ChromaHeight(layout); ++r) {
            const std::uint32_t r0 = 2 * r;
            const std::uint32_t r1 = r0 + 1 < layout.height ? r0 + 1 : r0;
            k.yv12ToRgb32Hq(s.y + r0 * s.yPitch, s.y + r1 * s.yPitch, s.u + r * s.chromaPitch,
                            s.v + r * s.chromaPitch, destination + r0 * w, destination + r1 * w, w);
        }
        return true;
    }
    // One lookup per pixel; a gather would not beat the scalar loads.
    const std::uint32_t* table = LowQualityTable();
    for (std::uint32_t r = 0; r < layout.height; ++r) {
        const std::uint8_t* y = s.y + r * s.yPitch;
        const std::uint8_t* u = s.u + (r / 2) * s.chromaPitch;
        const std::uint8_t* v = s.v + (r / 2) * s.chromaPitch;
        std::uint32_t* d = destination + r * w;
        // Each pair of pixels shares one chroma sample and so one index base c; only the Y bits
        // change between the two.
        for (std::size_t x = 0; x < w; x += 2) {
            const std::uint32_t c = (static_cast<std::uint32_t>(u[x / 2] >> 3) << 11) |
                                    static_cast<std::uint32_t>(v[x / 2] >> 3);
            d[x] = table[c | static_cast<std::uint32_t>(y[x] >> 2) << 5];
            if (x + 1 < w) {
                d[x + 1] = table[c | static_cast<std::uint32_t>(y[x + 1] >> 2) << 5];
            }
        }
    }
    return true;
}

void Rgb32ToRgb565(const std::uint32_t* source, std::uint16_t* destination, std::size_t count,
                   SimdLevel level) {
    // A null pointer or a zero count does nothing.
    if (source && destination && count) {
        KernelsFor(level).rgb32ToRgb565(source, destination, count);
    }
}

void Rgb32ToRgb24(const std::uint32_t* source, std::uint8_t* destination, std::size_t count,
                  SimdLevel level) {
    if (source && destination && count) {
        KernelsFor(level).rgb32ToRgb24(source, destination, count);
    }
}

void Rgb32Copy(const std::uint32_t* source, std::uint32_t* destination, std::size_t count) {
    if (source && destination && count) {
        std::memcpy(destination, source, count * 4);
    }
}

SurfaceRect CentreOffset(std::uint32_t surfaceWidth, std::uint32_t surfaceHeight,
                         std::uint32_t pictureWidth, std::uint32_t pictureHeight) {
    SurfaceRect r;
    // Computed in 64 bits so that a picture larger than the surface gives a negative offset
    // instead of an unsigned wrap. The division truncates toward zero, so surface 7 and picture 10
    // give -1.
    r.x = static_cast<std::int32_t>((std::int64_t{surfaceWidth} - pictureWidth) / 2);
    r.y = static_cast<std::int32_t>((std::int64_t{surfaceHeight} - pictureHeight) / 2);
    return r;
}

bool WriteRgbSurface(const std::uint32_t* rgb, std::uint32_t width, std::uint32_t height,
                     RgbSurfaceFormat format, std::uint8_t* surface, std::size_t surfacePitch,
                     std::uint32_t surfaceWidth, std::uint32_t surfaceHeight, SimdLevel level) {
    // Two, three or four bytes per pixel, and the pitch must hold at least surfaceWidth of them.
    const std::size_t bpp =
        format == RgbSurfaceFormat::kRgb565 ? 2 : (format == RgbSurfaceFormat::kRgb24 ? 3 : 4);
    if (!rgb || !surface || width == 0 || height == 0 || surfaceWidth == 0 || surfaceHeight == 0 ||
        surfacePitch < surfaceWidth * bpp) {
        return false;
    }
    const SurfaceRect off = CentreOffset(surfaceWidth, surfaceHeight, width, height);
    // A picture larger than the surface is cropped evenly rather than
    // written past the surface's edges.
    const std::uint32_t srcX = off.x < 0 ? static_cast<std::uint32_t>(-off.x) : 0;
    const std::uint32_t srcY = off.y < 0 ? static_cast<std::uint32_t>(-off.y) : 0;
    const std::uint32_t dstX = off.x < 0 ? 0 : static_cast<std::uint32_t>(off.x);
    const std::uint32_t dstY = off.y < 0 ? 0 : static_cast<std::uint32_t>(off.y);
    // Example: a 1000-wide picture on an 800-wide surface has x offset -100, so source columns 100
    // to 899 land from surface column 0. A 640-wide picture has offset 80 and is written from
    // column 80.
    const std::uint32_t cols = std::min(width, surfaceWidth);
    const std::uint32_t rows = std::min(height, surfaceHeight);
    const RowKernels& k = KernelsFor(level);
    for (std::uint32_t r = 0; r < rows; ++r) {
        // Source rows are exactly width pixels apart.
        const std::uint32_t* s = rgb + std::size_t{srcY + r} * width + srcX;
        std::uint8_t* d = surface + (dstY + r) * surfacePitch + dstX * bpp;
        switch (format) {
            case RgbSurfaceFormat::kRgb565:
                k.rgb32ToRgb565(s, reinterpret_cast<std::uint16_t*>(d), cols);
                break;
            case RgbSurfaceFormat::kRgb24:
                k.rgb32ToRgb24(s, d, cols);
                break;
            case RgbSurfaceFormat::kRgb32:
                std::memcpy(d, s, std::size_t{cols} * 4);
                break;
        }
    }
    return true;
}

bool YV12ToYV12Surface(const std::uint8_t* frame, const FrameLayout& layout, std::uint8_t* surface,
                       std::size_t surfacePitch, std::uint32_t surfaceWidth,
                       std::uint32_t surfaceHeight) {
    // The picture is copied to the surface's top-left corner, not centred, and is cropped to the
    // surface.
    if (!frame || !surface || !LayoutIsValid(layout) || surfaceWidth == 0 || surfaceHeight == 0 ||
        surfacePitch < surfaceWidth) {
        return false;
    }
    const ConstPlanes s = PlanesOf(frame, layout);
    const std::uint32_t cols = std::min(layout.width, surfaceWidth);
    const std::uint32_t rows = std::min(layout.height, surfaceHeight);
    for (std::uint32_t r = 0; r < rows; ++r) {
        std::memcpy(surface + r * surfacePitch, s.y + r * s.yPitch, cols);
    }
    // The surface holds a Y plane of surfacePitch * surfaceHeight bytes, then V and then U, each
    // at half the pitch and half the height.
    const std::size_t cPitch = surfacePitch / 2;
    const std::uint32_t cRowsSurface = surfaceHeight / 2;
    // Chroma columns are rounded up from the luma columns and kept within the chroma pitch, so 5
    // columns give 3.
    const std::size_t cCols = std::min<std::size_t>((cols + 1) / 2, cPitch);
    const std::uint32_t cRows = std::min((rows + 1) / 2, cRowsSurface);
    std::uint8_t* v = surface + surfacePitch * surfaceHeight;
    std::uint8_t* u = v + cPitch * cRowsSurface;
    for (std::uint32_t r = 0; r < cRows; ++r) {
        std::memcpy(v + r * cPitch, s.v + r * s.chromaPitch, cCols);
        std::memcpy(u + r * cPitch, s.u + r * s.chromaPitch, cCols);
    }
    return true;
}

bool YV12ToPacked(const std::uint8_t* frame, const FrameLayout& layout, int kind,
                  std::uint8_t* surface, std::size_t surfacePitch, std::uint32_t surfaceWidth,
                  std::uint32_t surfaceHeight, SimdLevel level) {
    // Packed output takes two bytes per pixel, so the pitch must hold surfaceWidth * 2 bytes.
    if (!frame || !surface || kind < kInputYUY2 || kind > kInputUYVY || !LayoutIsValid(layout) ||
        surfaceWidth == 0 || surfaceHeight == 0 || surfacePitch < std::size_t{surfaceWidth} * 2) {
        return false;
    }
    const RowKernels& k = KernelsFor(level);
    const ConstPlanes s = PlanesOf(frame, layout);
    const std::uint32_t cols = std::min(layout.width, surfaceWidth);
    const std::uint32_t rows = std::min(layout.height, surfaceHeight);
    // Each output row takes chroma row r / 2, so two consecutive rows share the same U and V; the
    // picture is placed top-left and cropped.
    for (std::uint32_t r = 0; r < rows; ++r) {
        k.yv12ToPacked(s.y + r * s.yPitch, s.u + (r / 2) * s.chromaPitch,
                       s.v + (r / 2) * s.chromaPitch, surface + r * surfacePitch, cols, kind);
    }
    return true;
}

}  // namespace morvent
