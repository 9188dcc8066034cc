#pragma once
// The row kernels behind the video filters, one table per instruction set,
// like the conversions' (convert_kernels.h). The drivers in filters.cpp hand
// each kernel rows that lie wholly inside the frame; vector kernels finish a
// row's tail with the reference formulas.
//
// Threads: the tables are constant.
#include <cstddef>
#include <cstdint>

namespace morvent {
enum class SimdLevel;
}

namespace morvent::video_detail {

struct FilterKernels {
    // Exchanges n bytes of two rows that do not overlap.
    void (*swapRows)(std::uint8_t* a, std::uint8_t* b, std::size_t n);
    // Reverses n bytes in place.
    void (*reverseRow)(std::uint8_t* p, std::size_t n);
    // x = 255 - x.
    void (*invert)(std::uint8_t* p, std::size_t n);
    // y = min(255, y + (y >> 1)).
    void (*doubleContrast)(std::uint8_t* p, std::size_t n);
    // d = c - 128: c = clamp(d + (d >> 1), -128, 127) + 128.
    void (*doubleSaturation)(std::uint8_t* p, std::size_t n);
    // row[0..n) in place from row[0..n] and below[0..n], which are read
    // before they are written (below is not written).
    void (*softenRow)(std::uint8_t* row, const std::uint8_t* below, std::size_t n);
    void (*sharpenRow)(std::uint8_t* row, const std::uint8_t* below, std::size_t n);
    // One band of 8 rows starting at top (rows pitch bytes apart) towards the
    // row below it, over columns bytes (a multiple of 8).
    void (*deblockBand)(std::uint8_t* top, std::size_t pitch, std::size_t columns);
    // One row of `blocks` 8-byte blocks (an even count; the byte after the
    // last block is read), each tilted by the corrections that the table
    // (65536 entries of 8) holds for its index.
    void (*deblockRow)(std::uint8_t* row, std::size_t blocks, const std::int8_t* table);
};

// The horizontal deblocking correction of a block depends on its two
// differences a = sat8(x8 - x0) and b = sat8(x7 - x0) only through the slope
// 7a - 8b, and a slope beyond +-kDeblockMaxSlope gives the clamped
// correction: so the table has 2 kDeblockMaxSlope + 1 rows of 8, small
// enough to stay in the first-level cache. (A row per (a, b) pair made a
// 512 KB table, and every block's look-up missed the cache.)
inline constexpr int kDeblockMaxSlope = 21;
inline constexpr std::size_t kDeblockTableRows = 2 * kDeblockMaxSlope + 1;
// The table row of the block starting at x.
inline std::size_t DeblockIndex(const std::uint8_t* x) {
    int a = x[8] - x[0], b = x[7] - x[0];
    a = a < -128 ? -128 : (a > 127 ? 127 : a);
    b = b < -128 ? -128 : (b > 127 ? 127 : b);
    int slope = 7 * a - 8 * b;
    slope = slope < -kDeblockMaxSlope ? -kDeblockMaxSlope
                                      : (slope > kDeblockMaxSlope ? kDeblockMaxSlope : slope);
    return static_cast<std::size_t>(slope + kDeblockMaxSlope);
}

const FilterKernels& ReferenceFilterKernels();
// Null when the build has no such kernels (not x86).
const FilterKernels* Sse2FilterKernels();
const FilterKernels* Avx2FilterKernels();
// The kernels of a level, or of the next lower level this build and this
// processor have.
const FilterKernels& FilterKernelsFor(SimdLevel level);

// Single-value formulas shared by the reference and the vector tails.
inline std::uint8_t DoubleContrastValue(std::uint8_t y) {
    const int v = y + (y >> 1);
    return static_cast<std::uint8_t>(v > 255 ? 255 : v);
}
inline std::uint8_t DoubleSaturationValue(std::uint8_t c) {
    const int d = c - 128;
    int v = d + (d >> 1);
    v = v < -128 ? -128 : (v > 127 ? 127 : v);
    return static_cast<std::uint8_t>(v + 128);
}
inline std::uint8_t SoftenValue(int y, int right, int below, int diagonal) {
    return static_cast<std::uint8_t>((y + right + below + diagonal) >> 2);
}
inline std::uint8_t SharpenValue(int y, int right, int below, int diagonal) {
    const int v = (7 * y - right - below - diagonal) >> 2;
    return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}
// The vertical deblocking correction of one column: t1 = clamp(64 d8 -
// 72 d7, -128, 127) >> 3.
inline int DeblockSlope(int x0, int x7, int x8) {
    int t0 = 64 * (x8 - x0) - 72 * (x7 - x0);
    t0 = t0 < -128 ? -128 : (t0 > 127 ? 127 : t0);
    return t0 >> 3;
}
// Row k of the band moved by k x t2 / 64, rounded down, clamped.
inline std::uint8_t DeblockRow(int x, int k, int t2) {
    const int v = ((x << 6) + k * t2) >> 6;
    return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

}  // namespace morvent::video_detail
