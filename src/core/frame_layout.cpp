/*
 * Builds and checks YV12 frame layouts and splits a frame buffer into its three planes.
 * MakeFrameLayout derives the pitches and offsets in 64-bit arithmetic and refuses any layout
 * whose size would not fit 32 bits. LayoutIsValid rechecks a layout that came from elsewhere.
 * PlanesOf turns a frame pointer and a layout into plane pointers, in the order Y, then V, then U.
 */
#include "core/frame_layout.h"

#include <limits>
#include <string>

namespace morvent {

Result<FrameLayout> MakeFrameLayout(std::uint32_t width, std::uint32_t height,
                                    std::uint32_t pitch) {
    if (width == 0 || height == 0 || width > kMaxFrameSide || height > kMaxFrameSide) {
        return Error("frame size out of range",
                     std::to_string(width) + "x" + std::to_string(height));
    }
    if (pitch == 0) {
        pitch = (width + 15) & ~15u;
    } else if (pitch < width) {
        return Error("frame pitch below the width",
                     std::to_string(pitch) + " < " + std::to_string(width));
    }
    // For example, width 100, height 75 and pitch 0 give pitch 112, yPitch 112, chromaPitch 56 and
    // 38 chroma rows, so vOffset is 8400, uOffset is 10528, and the frame takes 12656 bytes.
    const std::uint64_t yPitch = (static_cast<std::uint64_t>(pitch) + 1) & ~std::uint64_t{1};
    const std::uint64_t chromaPitch = yPitch / 2;
    const std::uint64_t chromaRows = (height + 1) / 2;
    const std::uint64_t vOffset = yPitch * height;
    const std::uint64_t uOffset = vOffset + chromaPitch * chromaRows;
    const std::uint64_t total = uOffset + chromaPitch * chromaRows;
    // Only a very large explicit pitch can get here, since both sides are at most kMaxFrameSide.
    // This check keeps the 32-bit casts below exact.
    if (total > std::numeric_limits<std::uint32_t>::max()) {
        return Error("frame pitch too large", std::to_string(pitch));
    }
    FrameLayout l;
    l.yPitch = static_cast<std::uint32_t>(yPitch);
    l.chromaPitch = static_cast<std::uint32_t>(chromaPitch);
    l.vOffset = static_cast<std::uint32_t>(vOffset);
    l.uOffset = static_cast<std::uint32_t>(uOffset);
    l.frameBytes = static_cast<std::uint32_t>(total);
    l.width = width;
    l.height = height;
    return l;
}

bool LayoutIsValid(const FrameLayout& l) {
    if (l.width == 0 || l.height == 0 || l.width > kMaxFrameSide || l.height > kMaxFrameSide) {
        return false;
    }
    if (l.yPitch < l.width || l.chromaPitch < ChromaWidth(l)) {
        return false;
    }
    const std::uint64_t bytes = l.frameBytes;
    const std::uint64_t chromaPlane = std::uint64_t{l.chromaPitch} * ChromaHeight(l);
    // The products are widened to 64 bits, so an oversized pitch or offset cannot wrap around and
    // pass the test.
    return std::uint64_t{l.yPitch} * l.height <= bytes && l.vOffset + chromaPlane <= bytes &&
           l.uOffset + chromaPlane <= bytes;
}

// Expects frame to hold at least frameBytes bytes and a layout that LayoutIsValid accepts; the
// layout is not checked here.
ConstPlanes PlanesOf(const std::uint8_t* frame, const FrameLayout& l) {
    ConstPlanes p;
    p.y = frame;
    p.v = frame + l.vOffset;
    p.u = frame + l.uOffset;
    p.yPitch = l.yPitch;
    p.chromaPitch = l.chromaPitch;
    return p;
}

Planes PlanesOf(std::uint8_t* frame, const FrameLayout& l) {
    Planes p;
    p.y = frame;
    p.v = frame + l.vOffset;
    p.u = frame + l.uOffset;
    p.yPitch = l.yPitch;
    p.chromaPitch = l.chromaPitch;
    return p;
}

}  // namespace morvent
