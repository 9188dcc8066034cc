#pragma once
// FrameLayout: the canonical decoded picture, planar YV12. The Y plane comes
// first at full resolution, then the V (Cr) and U (Cb) planes at half width
// and half height. Black is Y 0 with chroma 0x80.
//
// Odd sizes: a chroma plane has (width + 1) / 2 columns and (height + 1) / 2
// rows, so the last chroma column or row covers a single luma column or row.
//
// Threads: plain values; any thread may use them.
#include <cstddef>
#include <cstdint>

#include "platform/error.h"

namespace morvent {

// The largest picture side we accept. Far above any real video, and small
// enough that every offset of a valid layout fits in 32 bits.
inline constexpr std::uint32_t kMaxFrameSide = 16384;

struct FrameLayout {
    std::uint32_t yPitch = 0;       // bytes per Y row
    std::uint32_t chromaPitch = 0;  // bytes per row of each chroma plane
    std::uint32_t vOffset = 0;      // byte offset of the V plane from the frame start
    std::uint32_t uOffset = 0;      // byte offset of the U plane from the frame start
    std::uint32_t frameBytes = 0;   // total size of one frame
    std::uint32_t width = 0;        // picture width in pixels
    std::uint32_t height = 0;       // picture height in pixels
};
static_assert(sizeof(FrameLayout) == 28, "seven 32-bit fields");

inline std::uint32_t ChromaWidth(const FrameLayout& l) {
    return (l.width + 1) / 2;
}
inline std::uint32_t ChromaHeight(const FrameLayout& l) {
    return (l.height + 1) / 2;
}

// A layout for a picture of width x height whose Y rows are pitch bytes
// apart. A pitch of 0 picks the width rounded up to a multiple of 16 (so
// that rows start aligned for the vector code); an odd pitch is rounded up
// to even so that the chroma pitch (half of it) still covers the chroma
// width. Fails on a zero or oversized side and on a pitch below the width.
Result<FrameLayout> MakeFrameLayout(std::uint32_t width, std::uint32_t height,
                                    std::uint32_t pitch = 0);

// True when every plane of the layout lies inside frameBytes and each pitch
// covers its plane's width. The conversions do nothing on a layout that
// fails this, rather than read or write outside the frame.
bool LayoutIsValid(const FrameLayout& layout);

// The three planes of a YV12 picture with their pitches; a source that is
// not one contiguous frame (a decoder's picture) is described by this.
struct ConstPlanes {
    const std::uint8_t* y = nullptr;
    const std::uint8_t* v = nullptr;
    const std::uint8_t* u = nullptr;
    std::size_t yPitch = 0;
    std::size_t chromaPitch = 0;
};
struct Planes {
    std::uint8_t* y = nullptr;
    std::uint8_t* v = nullptr;
    std::uint8_t* u = nullptr;
    std::size_t yPitch = 0;
    std::size_t chromaPitch = 0;
    operator ConstPlanes() const { return {y, v, u, yPitch, chromaPitch}; }
};
ConstPlanes PlanesOf(const std::uint8_t* frame, const FrameLayout& layout);
Planes PlanesOf(std::uint8_t* frame, const FrameLayout& layout);

}  // namespace morvent
