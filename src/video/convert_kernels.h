#pragma once
// The row kernels behind the conversions, one table per instruction set.
// The frame-level drivers in convert.cpp and scale.cpp walk the rows and
// hand each kernel rows that lie wholly inside the buffers; a kernel may
// assume width >= 1 and nothing else about it (vector kernels finish a
// row's tail with the reference kernel).
//
// Threads: the tables are constant after their first use.
#include <cstddef>
#include <cstdint>

namespace morvent::video_detail {

struct RowKernels {
    // Two luma rows that share one chroma row (y1/d1 may equal y0/d0 for the
    // last row of an odd height).
    void (*yv12ToRgb32Hq)(const std::uint8_t* y0, const std::uint8_t* y1, const std::uint8_t* u,
                          const std::uint8_t* v, std::uint32_t* d0, std::uint32_t* d1,
                          std::size_t width);
    // One packed 4:2:2 surface row of kind 1-3.
    void (*yv12ToPacked)(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v,
                         std::uint8_t* destination, std::size_t width, int kind);
    // Two packed 4:2:2 source rows of kind 1-3 into two Y rows and one chroma row.
    void (*packedToYv12)(const std::uint8_t* s0, const std::uint8_t* s1, std::uint8_t* y0,
                         std::uint8_t* y1, std::uint8_t* u, std::uint8_t* v, std::size_t width,
                         int kind);
    // Two RGB source rows (bytesPerPixel 3 or 4, in picture order) into two
    // Y rows and one chroma row.
    void (*rgbToYv12)(const std::uint8_t* s0, const std::uint8_t* s1, unsigned bytesPerPixel,
                      std::uint8_t* y0, std::uint8_t* y1, std::uint8_t* u, std::uint8_t* v,
                      std::size_t width);
    void (*rgb32ToRgb565)(const std::uint32_t* source, std::uint16_t* destination,
                          std::size_t count);
    void (*rgb32ToRgb24)(const std::uint32_t* source, std::uint8_t* destination, std::size_t count);
    // count pixels whose source index p >> 16 is inside the row and whose
    // position does not wrap past 2^32.
    void (*nearestRow)(const std::uint32_t* row, std::uint8_t* destination, std::uint32_t start,
                       std::uint32_t step, std::size_t count);
    // count pixels whose source index (p >> 16) + 1 is inside both rows and
    // whose position does not wrap past 2^32.
    void (*bilinearRow)(const std::uint32_t* row, const std::uint32_t* nextRow,
                        std::uint32_t fraction, std::uint8_t* destination, std::uint32_t start,
                        std::uint32_t step, std::size_t count);
};

const RowKernels& ReferenceKernels();
// Null when the build has no such kernels (not x86).
const RowKernels* Sse2Kernels();
const RowKernels* Avx2Kernels();

// The reference formulas for single values, shared with the vector tails.
inline std::int32_t Sat16(std::int32_t v) {
    return v < -32768 ? -32768 : (v > 32767 ? 32767 : v);
}
inline std::uint8_t Clamp255(std::int32_t v) {
    return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

}  // namespace morvent::video_detail

namespace morvent {
enum class SimdLevel;
}
namespace morvent::video_detail {
// The kernels of a level, or of the next lower level this build and this
// processor have.
const RowKernels& KernelsFor(SimdLevel level);
}  // namespace morvent::video_detail
