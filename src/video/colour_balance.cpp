/*
 * Applies brightness, contrast and saturation in place by mapping every byte of the Y plane and of
 * both chroma planes through two 256-entry tables built on each call.
 */
#include "video/colour_balance.h"

#include <algorithm>
#include <array>

namespace morvent {

void ApplyColourBalance(std::uint8_t* frame, const FrameLayout& layout, int brightness,
                        int contrast, int saturation) {
    brightness = std::clamp(brightness, 0, 100);
    contrast = std::clamp(contrast, 0, 100);
    saturation = std::clamp(saturation, 0, 100);
    if (!frame || !LayoutIsValid(layout) || layout.width == 0 || layout.height == 0)
        return;
    // At 50/50/50, b is 0, c is 128 and s is 64, which makes both tables the identity, so the work
    // is skipped.
    if (brightness == 50 && contrast == 50 && saturation == 50)
        return;
    const int b = (brightness - 50) * 256 / 100;
    const int c = contrast * 256 / 100;
    // Saturation is scaled by contrast too, so contrast 0 also drains the colour: s becomes 0 and
    // every chroma byte becomes 128.
    const int s = saturation * contrast * 256 / 10000;

    // Two 256-entry tables: every byte of a plane maps through one of them.
    std::array<std::uint8_t, 256> luma{};
    std::array<std::uint8_t, 256> chroma{};
    for (int v = 0; v < 256; ++v) {
        luma[v] = static_cast<std::uint8_t>(std::clamp(((v * c) >> 7) + b, 0, 255));
        // Arithmetic shift of a negative product rounds toward minus infinity.
        const int scaled = ((v - 128) * s) >> 6;
        chroma[v] = static_cast<std::uint8_t>(std::clamp(scaled, -128, 127) + 128);
    }
    Planes p = PlanesOf(frame, layout);
    const std::size_t yBytes = p.yPitch * layout.height;
    for (std::size_t i = 0; i < yBytes; ++i) p.y[i] = luma[p.y[i]];
    const std::size_t cBytes = p.chromaPitch * ChromaHeight(layout);
    for (std::size_t i = 0; i < cBytes; ++i) {
        p.v[i] = chroma[p.v[i]];
        p.u[i] = chroma[p.u[i]];
    }
}

}  // namespace morvent
