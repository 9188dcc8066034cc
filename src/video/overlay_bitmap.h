#pragma once
// OverlayBitmap: a small picture with a colour and a coverage per pixel that
// subtitles and on-screen texts are drawn on before they are blended into a
// YV12 frame. It keeps two layers: the glyphs (coverage and colour per
// pixel) and, beneath them, the outline, shadow or box in one colour. The
// two are composed into luma + coverage per pixel and chroma + coverage per
// 2 x 2 block, the frame's own layout, so that blending a frame costs one
// weighted mix per pixel.
//
// Threads: plain data without a lock; its owner serialises use.
#include <cstdint>
#include <vector>

#include "core/frame_layout.h"

namespace morvent {

// A colour as the design passes it: 0x00BBGGRR.
using ColorRef = std::uint32_t;

struct YuvColour {
    std::uint8_t y = 0, u = 128, v = 128;
};
// BT.601 limited range, the frames' own.
YuvColour YuvFromColorRef(ColorRef c);

struct OverlayRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    int width() const { return right - left; }
    int height() const { return bottom - top; }
    bool empty() const { return right <= left || bottom <= top; }
    OverlayRect Intersect(const OverlayRect& o) const;
};

// The largest overlay side and area; larger requests fail.
inline constexpr int kMaxOverlaySide = 8192;
inline constexpr std::int64_t kMaxOverlayPixels = std::int64_t{1} << 24;
// Widest outline and deepest shadow drawn.
inline constexpr int kMaxOutline = 10;
inline constexpr int kMaxShadow = 32;

class OverlayBitmap {
public:
    // A transparent w x h bitmap; false (and empty) when a side is below 1
    // or the size is beyond the limits.
    bool Create(int width, int height);
    int width() const { return m_width; }
    int height() const { return m_height; }
    bool empty() const { return m_width == 0; }

    // Takes a white-on-black rendering (coverage 0..255, pitch bytes a row)
    // as the glyph coverage at (dx, dy) in colour c; with doubleSize each
    // 2 x 2 block of the source becomes one pixel. Keeps the larger coverage
    // where glyphs already are.
    void TakeCoverage(const std::uint8_t* src, int srcWidth, int srcHeight, int pitch, int dx,
                      int dy, bool doubleSize, ColorRef c);
    // The under layer grows around the glyphs by `width` pixels (0 none;
    // clamped to kMaxOutline) in colour c. Width 1 is the message outline:
    // each pixel takes the largest coverage of itself and its four
    // neighbours.
    void Outline(int width, ColorRef c);
    // Adds a copy of glyphs and outline, moved depth pixels right and down,
    // to the under layer (its colour stays that of the outline).
    void Shadow(int depth);
    // An opaque box of the under colour behind everything.
    void Box(ColorRef c);
    // Glyph pixels of r take colour c (karaoke).
    void Recolour(const OverlayRect& r, ColorRef c);
    // Blends into the frame with its top-left corner at (x, y): each pixel
    // weighted by coverage x opacity / 255, nothing outside clip or the frame.
    void Blend(std::uint8_t* frame, const FrameLayout& layout, int x, int y, int opacity,
               const OverlayRect& clip);

    // The composed coverage of a pixel (0 outside), for tests and placement.
    std::uint8_t Coverage(int x, int y);
    std::uint8_t GlyphCoverage(int x, int y) const;
    // Pixels touched by Blend per call, an upper bound of the work it does.
    std::int64_t BlendWork() const { return std::int64_t{m_width} * m_height; }

private:
    void Compose();
    // Chroma blocks for an overlay corner of that parity (0 or 1 each).
    void ComposeChroma(int px, int py);
    std::size_t At(int x, int y) const { return static_cast<std::size_t>(y) * m_width + x; }

    int m_width = 0, m_height = 0;
    // Glyph layer.
    std::vector<std::uint8_t> m_glyph;
    std::vector<YuvColour> m_glyphColour;
    // Under layer: outline, shadow, box.
    std::vector<std::uint8_t> m_under;
    YuvColour m_underColour;
    // Composed: luma and coverage per pixel, chroma and coverage per block.
    bool m_dirty = true;
    std::vector<std::uint8_t> m_y, m_a, m_pu, m_pv;
    std::vector<std::uint8_t> m_u, m_v, m_ca;
    int m_chromaParity = -1;  // the corner parity m_u/m_v/m_ca are for
    // Rows that hold anything, so empty bands cost nothing when blending.
    int m_firstRow = 0, m_lastRow = -1;
};

}  // namespace morvent
