/*
 * Computes 16.16 fixed-point scaling steps and scales RGB32 rows into 24-bit B, G, R rows. Each
 * row scaler gives the leading pixels whose reads stay inside the row to the SIMD kernel chosen by
 * level, and finishes the rest one pixel at a time with clamped reads. ScaleImageBilinear computes
 * both steps with ScaleStep and runs the bilinear row scaler once per destination row, taking
 * source rows from the bottom up.
 */
#include "video/scale.h"

#include <algorithm>
#include <limits>

#include "video/convert_kernels.h"

namespace morvent {

// Uses 64 bits so that (S − 1) × 65536 cannot overflow. For example, 176 to 352 gives 175 × 65536
// / 352 = 32581; the last pixel, 351 × 32581, lands on source pixel 174, so its right neighbour
// 175 is still inside.
std::uint32_t ScaleStep(std::uint32_t sourceSize, std::uint32_t destinationSize) {
    if (sourceSize == 0 || destinationSize == 0) {
        return 0;
    }
    const std::uint64_t step =
        (std::uint64_t{sourceSize} * 65536 - 65536) / std::uint64_t{destinationSize};
    return static_cast<std::uint32_t>(
        std::min<std::uint64_t>(step, std::numeric_limits<std::uint32_t>::max()));
}

std::uint32_t WindowScaleStep(std::uint32_t pictureSize, std::int64_t clipSize,
                              std::int64_t destinationSize) {
    if (pictureSize == 0 || clipSize <= 0 || destinationSize <= 0) {
        return 0;
    }
    if (destinationSize == pictureSize) {
        return 65536;
    }
    // For example, picture 176, clip 100, destination 352: 50 pixels are shown, and the step is 49
    // × 65536 / 100 = 32112.
    const std::int64_t shown = std::int64_t{pictureSize} * clipSize / destinationSize;
    // Clamped at 0 because shown can round down to 0, for example picture 1, clip 10, destination
    // 100.
    const std::int64_t step = std::max<std::int64_t>(0, (shown * 65536 - 65536) / clipSize);
    return static_cast<std::uint32_t>(
        std::min<std::int64_t>(step, std::numeric_limits<std::uint32_t>::max()));
}

namespace {

// The number of leading pixels, from start by step, whose position stays
// below limit (and so below 2^32).
std::size_t PixelsBelow(std::uint64_t limit, std::uint32_t start, std::uint32_t step,
                        std::uint32_t count) {
    // Positions are 32-bit, so no position reaches 2^32.
    limit = std::min<std::uint64_t>(limit, std::uint64_t{1} << 32);
    if (start >= limit) {
        return 0;
    }
    if (step == 0) {
        return count;
    }
    // A ceiling division. For example, limit 176 << 16, start 0 and step 65536 give all 176
    // pixels.
    return static_cast<std::size_t>(
        std::min<std::uint64_t>(count, (limit - start + step - 1) / step));
}

}  // namespace

void ScaleRowNearest(const std::uint32_t* sourceRow, std::uint32_t sourceWidth,
                     std::uint8_t* destination, std::uint32_t start, std::uint32_t step,
                     std::uint32_t count, SimdLevel level) {
    if (!sourceRow || !destination || sourceWidth == 0 || count == 0) {
        return;
    }
    // A position below width << 16 has p >> 16 below the width.
    const std::size_t safe = PixelsBelow(std::uint64_t{sourceWidth} << 16, start, step, count);
    if (safe) {
        video_detail::KernelsFor(level).nearestRow(sourceRow, destination, start, step, safe);
    }
    // Past the row (a step no caller should pass): the last pixel.
    std::uint32_t p = start + static_cast<std::uint32_t>(safe * step);
    for (std::size_t i = safe; i < count; ++i, p += step) {
        const std::uint32_t px = sourceRow[std::min(p >> 16, sourceWidth - 1)];
        destination[i * 3] = static_cast<std::uint8_t>(px);
        destination[i * 3 + 1] = static_cast<std::uint8_t>(px >> 8);
        destination[i * 3 + 2] = static_cast<std::uint8_t>(px >> 16);
    }
}

void ScaleRowBilinear(const std::uint32_t* row, const std::uint32_t* nextRow,
                      std::uint32_t sourceWidth, std::uint32_t fraction, std::uint8_t* destination,
                      std::uint32_t start, std::uint32_t step, std::uint32_t count,
                      SimdLevel level) {
    if (!row || !nextRow || !destination || sourceWidth == 0 || count == 0) {
        return;
    }
    // The leading pixels whose right neighbour lies inside the row go to the
    // kernel as they are; with steps from ScaleStep that is every pixel.
    const std::size_t safe = PixelsBelow(std::uint64_t{sourceWidth - 1} << 16, start, step, count);
    if (safe) {
        video_detail::KernelsFor(level).bilinearRow(row, nextRow, fraction, destination, start,
                                                    step, safe);
    }
    // The rest reads its two columns clamped to the row. Only the low 16
    // bits of the position weigh, so a two-pixel copy gives the same result.
    std::uint32_t p = start + static_cast<std::uint32_t>(safe * step);
    for (std::size_t i = safe; i < count; ++i, p += step) {
        const std::uint32_t ix = std::min(p >> 16, sourceWidth - 1);
        const std::uint32_t ix2 = std::min(ix + 1, sourceWidth - 1);
        const std::uint32_t a[2] = {row[ix], row[ix2]};
        const std::uint32_t b[2] = {nextRow[ix], nextRow[ix2]};
        // The reference kernel gets a two-pixel row, start p & 0xFFFF, step 0 and count 1, so it
        // blends columns 0 and 1 of the copy with the horizontal fraction.
        video_detail::ReferenceKernels().bilinearRow(a, b, fraction, destination + i * 3,
                                                     p & 0xFFFF, 0, 1);
    }
}

bool ScaleImageBilinear(const std::uint32_t* source, std::uint32_t sourceWidth,
                        std::uint32_t sourceHeight, std::size_t sourcePitch,
                        std::uint8_t* destination, std::uint32_t destinationWidth,
                        std::uint32_t destinationHeight, std::size_t destinationPitch,
                        SimdLevel level) {
    if (!source || !destination || sourceWidth == 0 || sourceHeight == 0 || destinationWidth == 0 ||
        destinationHeight == 0 || sourcePitch % 4 != 0 ||
        sourcePitch < std::size_t{sourceWidth} * 4 ||
        destinationPitch < std::size_t{destinationWidth} * 3) {
        return false;
    }
    const std::uint32_t hStep = ScaleStep(sourceWidth, destinationWidth);
    const std::uint32_t vStep = ScaleStep(sourceHeight, destinationHeight);
    const std::size_t pitch = sourcePitch / 4;
    for (std::uint32_t y = 0; y < destinationHeight; ++y) {
        // For example, 144 rows to 288: vStep is 143 × 65536 / 288 = 32540. Row 0 reads memory row
        // 143 and 142. Row 287 has pos 9'338'980, so k is 142, index 1 and before 0.
        const std::uint64_t pos = std::uint64_t{y} * vStep;
        const std::uint32_t k =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(pos >> 16, sourceHeight - 1));
        const std::uint32_t index = sourceHeight - k - 1;
        // A one-row source has no row before it; its weight is 0 there.
        const std::uint32_t before = index > 0 ? index - 1 : 0;
        ScaleRowBilinear(source + index * pitch, source + before * pitch, sourceWidth,
                         static_cast<std::uint32_t>(pos & 0xFFFF),
                         destination + y * destinationPitch, 0, hStep, destinationWidth, level);
    }
    return true;
}

}  // namespace morvent
