#pragma once
// The two software scalers of the window path: RGB32 rows in, 24-bit rows
// (B, G, R) out, positions and steps in 16.16 fixed point.
//
// Every source read is kept inside the row: an index past the source width
// is clamped to the last pixel. With steps from ScaleStep that never
// happens except for the right neighbour of a one-pixel-wide source, whose
// weight is then 0, so the results equal the unclamped formulas.
//
// Threads: any thread; no shared state.
#include <cstddef>
#include <cstdint>

#include "video/convert.h"

namespace morvent {

// The 16.16 step from S source pixels to D destination pixels: (S - 1) / D,
// so that the last sample and its right or lower neighbour lie inside the
// source. 0 when either side is 0.
std::uint32_t ScaleStep(std::uint32_t sourceSize, std::uint32_t destinationSize);

// The window path's 16.16 step over the part of a picture of pictureSize
// pixels that a clip of clipSize shows of a destination of destinationSize:
// ((pictureSize x clipSize / destinationSize) - 1) / clipSize. A destination
// of the picture's own size steps by exactly one pixel, so that a picture
// shown 1:1 is copied as it is rather than resampled a fraction short of
// its last row and column. 0 when a size is not positive.
std::uint32_t WindowScaleStep(std::uint32_t pictureSize, std::int64_t clipSize,
                              std::int64_t destinationSize);

// count pixels: source pixel p >> 16 for p = start, start + step, ...
void ScaleRowNearest(const std::uint32_t* sourceRow, std::uint32_t sourceWidth,
                     std::uint8_t* destination, std::uint32_t start, std::uint32_t step,
                     std::uint32_t count, SimdLevel level = ActiveSimdLevel());

// count pixels blended from row and nextRow with the vertical fraction (the
// low 16 bits of the vertical position) and the horizontal position p.
void ScaleRowBilinear(const std::uint32_t* row, const std::uint32_t* nextRow,
                      std::uint32_t sourceWidth, std::uint32_t fraction, std::uint8_t* destination,
                      std::uint32_t start, std::uint32_t step, std::uint32_t count,
                      SimdLevel level = ActiveSimdLevel());

// Scales a whole RGB32 picture (sourcePitch bytes per row) into a 24-bit one
// (destinationPitch bytes per row). Destination row y takes source memory
// rows (sourceHeight - (pos >> 16) - 1) and the one before it, pos = y x the
// vertical step: a top-down RGB32 buffer comes out as a bottom-up bitmap.
// False, writing nothing, on a zero size, a null pointer or a pitch too
// small for its width.
bool ScaleImageBilinear(const std::uint32_t* source, std::uint32_t sourceWidth,
                        std::uint32_t sourceHeight, std::size_t sourcePitch,
                        std::uint8_t* destination, std::uint32_t destinationWidth,
                        std::uint32_t destinationHeight, std::size_t destinationPitch,
                        SimdLevel level = ActiveSimdLevel());

}  // namespace morvent
