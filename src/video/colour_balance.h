#pragma once
// Colour balance: brightness, contrast and saturation applied in place to a
// YV12 frame. Each setting runs 0..100 with 50 neutral; at 50/50/50 the
// frame is left as it is. The pause fade darkens the picture by lowering
// the brightness it passes here.
//
// Threads: plain functions; the playback thread calls them on the frame it
// is about to present.
#include <cstdint>

#include "core/frame_layout.h"

namespace morvent {

// Every Y byte (the whole plane, pitch padding included) becomes
// clamp(((y * c) >> 7) + b, 0, 255) and every chroma byte
// clamp(((u - 128) * s) >> 6, -128, 127) + 128, with b = (B - 50) * 256 / 100,
// c = C * 256 / 100 and s = S * C * 256 / 10000 (truncated). Values outside
// 0..100 are taken as the nearest end. Nothing happens on an invalid layout.
void ApplyColourBalance(std::uint8_t* frame, const FrameLayout& layout, int brightness,
                        int contrast, int saturation);

}  // namespace morvent
