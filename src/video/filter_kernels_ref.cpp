// The plain C++ row kernels of the video filters: the definition of every
// result the vector kernels must match.
#include <algorithm>

#include "video/convert.h"
#include "video/filter_kernels.h"

namespace morvent::video_detail {
namespace {

void SwapRows(std::uint8_t* a, std::uint8_t* b, std::size_t n) {
    std::swap_ranges(a, a + n, b);
}

void ReverseRow(std::uint8_t* p, std::size_t n) {
    std::reverse(p, p + n);
}

void Invert(std::uint8_t* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<std::uint8_t>(255 - p[i]);
}

void DoubleContrastRow(std::uint8_t* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) p[i] = DoubleContrastValue(p[i]);
}

void DoubleSaturationRow(std::uint8_t* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) p[i] = DoubleSaturationValue(p[i]);
}

// Left to right in place: row[i + 1] is still unfiltered when row[i] needs it.
void SoftenRow(std::uint8_t* row, const std::uint8_t* below, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        row[i] = SoftenValue(row[i], row[i + 1], below[i], below[i + 1]);
}

// Uses the same in-place order as SoftenRow. Both read row[n] and below[n], one byte past the n
// bytes they write.
void SharpenRow(std::uint8_t* row, const std::uint8_t* below, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        row[i] = SharpenValue(row[i], row[i + 1], below[i], below[i + 1]);
}

// Only whole groups of four columns are filtered, and up to three trailing columns stay as they
// are. Rows 1 to 7 of each group change, but only after the slopes of all its columns have been
// read from rows 0, 7 and 8.
void DeblockBand(std::uint8_t* top, std::size_t pitch, std::size_t columns) {
    for (std::size_t g = 0; g + 4 <= columns; g += 4) {
        // The slopes of the whole group come from the unfiltered rows.
        int t1[4];
        for (int c = 0; c < 4; ++c)
            t1[c] = DeblockSlope(top[g + c], top[7 * pitch + g + c], top[8 * pitch + g + c]);
        for (int c = 0; c < 4; ++c) {
            // The first column of a group pairs its slope with itself, so t2 = t1 there. Any later
            // column averages its slope with column c - 1; slopes 5 and 2 give 3.
            const int t2 = (t1[c] + t1[c == 0 ? 0 : c - 1]) >> 1;
            for (int k = 1; k < 8; ++k) {
                std::uint8_t& x = top[k * pitch + g + c];
                x = DeblockRow(x, k, t2);
            }
        }
    }
}

// Each block is 8 bytes. DeblockIndex picks one 8-entry row of table, and entries 1 to 7 correct
// bytes 1 to 7, leaving byte 0 as it is.
void DeblockRow(std::uint8_t* row, std::size_t blocks, const std::int8_t* table) {
    for (std::size_t blk = 0; blk < blocks; ++blk) {
        std::uint8_t* x = row + 8 * blk;
        const std::int8_t* e = table + 8 * DeblockIndex(x);
        // Signed saturating add on the values taken around 128.
        for (int k = 1; k < 8; ++k)
            x[k] = static_cast<std::uint8_t>(std::clamp(x[k] - 128 + e[k], -128, 127) + 128);
    }
}

constexpr FilterKernels kReference = {SwapRows,          ReverseRow,          Invert,
                                      DoubleContrastRow, DoubleSaturationRow, SoftenRow,
                                      SharpenRow,        DeblockBand,         DeblockRow};

}  // namespace

const FilterKernels& ReferenceFilterKernels() {
    return kReference;
}

// The request is first lowered to what the processor offers. A level whose table is null falls to
// the next one down, ending at the reference table. Asking for AVX2 where only SSE2 is available
// returns the SSE2 table.
const FilterKernels& FilterKernelsFor(SimdLevel level) {
    if (level > BestSimdLevel())
        level = BestSimdLevel();
    if (level == SimdLevel::kAvx2 && Avx2FilterKernels())
        return *Avx2FilterKernels();
    if (level >= SimdLevel::kSse2 && Sse2FilterKernels())
        return *Sse2FilterKernels();
    return kReference;
}

}  // namespace morvent::video_detail
