/*
 * Turns colours into limited-range YUV, builds a bitmap's glyph and under layers, composes them
 * and blends the result into a YV12 frame. Create resets everything. TakeCoverage, Outline,
 * Shadow, Box and Recolour change the layers and mark the bitmap dirty. Blend and Coverage call
 * Compose, which rebuilds luma and coverage only when dirty and drops the cached chroma blocks.
 * Blend then has ComposeChroma rebuild those blocks for the corner's parity, reusing them while
 * the parity stays the same. Shadow reads the under layer, so an outline made before it is
 * shadowed too.
 */
#include "video/overlay_bitmap.h"

#include <algorithm>

namespace morvent {

// Worked example: white 0xFFFFFF gives y = ((220 * 255 + 128) >> 8) + 16 = 235 and u = v = 128,
// the bitmap's default glyph colour.
YuvColour YuvFromColorRef(ColorRef c) {
    const int r = c & 0xFF, g = (c >> 8) & 0xFF, b = (c >> 16) & 0xFF;
    // BT.601 limited range in 8-bit fixed point.
    const int y = ((66 * r + 129 * g + 25 * b + 128) >> 8) + 16;
    const int u = ((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128;
    const int v = ((112 * r - 94 * g - 18 * b + 128) >> 8) + 128;
    auto clamp = [](int x) { return static_cast<std::uint8_t>(std::clamp(x, 0, 255)); };
    return {clamp(y), clamp(u), clamp(v)};
}

// Disjoint rectangles give right <= left or bottom <= top, which empty() reports.
OverlayRect OverlayRect::Intersect(const OverlayRect& o) const {
    return {std::max(left, o.left), std::max(top, o.top), std::min(right, o.right),
            std::min(bottom, o.bottom)};
}

bool OverlayBitmap::Create(int width, int height) {
    *this = OverlayBitmap();
    // The product is taken in 64 bits; with both sides at 8192 the area is 2^26, over the 2^24
    // limit, so the area check binds before the side check does.
    if (width < 1 || height < 1 || width > kMaxOverlaySide || height > kMaxOverlaySide ||
        std::int64_t{width} * height > kMaxOverlayPixels) {
        return false;
    }
    m_width = width;
    m_height = height;
    const std::size_t n = static_cast<std::size_t>(width) * height;
    m_glyph.assign(n, 0);
    m_glyphColour.assign(n, YuvColour{235, 128, 128});
    m_under.assign(n, 0);
    // The under colour starts as limited-range black (16, 128, 128) until Outline or Box sets it.
    m_underColour = YuvColour{16, 128, 128};
    m_dirty = true;
    return true;
}

void OverlayBitmap::TakeCoverage(const std::uint8_t* src, int srcWidth, int srcHeight, int pitch,
                                 int dx, int dy, bool doubleSize, ColorRef c) {
    if (empty() || !src || srcWidth <= 0 || srcHeight <= 0)
        return;
    const YuvColour colour = YuvFromColorRef(c);
    const int step = doubleSize ? 2 : 1;
    // Rounds up, so a 5-pixel-wide source at double size gives 3 columns.
    const int w = (srcWidth + step - 1) / step, h = (srcHeight + step - 1) / step;
    // Both loops start past negative offsets and stop at the bitmap's edge, so the source is
    // clipped rather than wrapped.
    for (int y = std::max(0, -dy); y < h && y + dy < m_height; ++y) {
        for (int x = std::max(0, -dx); x < w && x + dx < m_width; ++x) {
            int sum = 0;
            if (doubleSize) {
                // Missing pixels past an odd edge count as empty.
                for (int yy = 2 * y; yy < std::min(2 * y + 2, srcHeight); ++yy) {
                    for (int xx = 2 * x; xx < std::min(2 * x + 2, srcWidth); ++xx) {
                        sum += src[static_cast<std::ptrdiff_t>(yy) * pitch + xx];
                    }
                }
                // Always divides by four; a lone edge sample of 255 gives (255 + 2) / 4 = 64.
                sum = (sum + 2) / 4;
            } else {
                sum = src[static_cast<std::ptrdiff_t>(y) * pitch + x];
            }
            // Zero coverage leaves the pixel's existing glyph and colour untouched.
            if (sum == 0)
                continue;
            const std::size_t i = At(x + dx, y + dy);
            // With >=, a later call at equal coverage also takes over the colour.
            if (sum >= m_glyph[i]) {
                m_glyph[i] = static_cast<std::uint8_t>(sum);
                m_glyphColour[i] = colour;
            }
        }
    }
    m_dirty = true;
}

void OverlayBitmap::Outline(int width, ColorRef c) {
    if (empty())
        return;
    m_underColour = YuvFromColorRef(c);
    width = std::clamp(width, 0, kMaxOutline);
    // Grey-scale dilation of the glyphs, one pixel a pass. Passes alternate
    // between the four neighbours and all eight, so that the grown shape
    // approximates a disc and keeps the glyphs' soft edges. Both are made
    // of a row pass and a column pass over three pixels: the eight
    // neighbours are the column maximum of the row maxima, the four are the
    // larger of the row maximum and the column maximum.
    const int w = m_width, h = m_height;
    // The dilation starts from the glyphs alone; the existing under layer is only merged in at the
    // end.
    std::vector<std::uint8_t> grown = m_glyph, rows(grown.size()), next(grown.size());
    for (int pass = 0; pass < width; ++pass) {
        // Pass 0 is the four-neighbour cross, so width 1 grows by the cross alone and width 2 adds
        // one eight-neighbour pass.
        const bool diagonal = (pass & 1) != 0;
        for (int y = 0; y < h; ++y) {
            const std::uint8_t* g = grown.data() + At(0, y);
            std::uint8_t* r = rows.data() + At(0, y);
            if (w == 1) {
                r[0] = g[0];
                continue;
            }
            r[0] = std::max(g[0], g[1]);
            for (int x = 1; x + 1 < w; ++x) r[x] = std::max({g[x - 1], g[x], g[x + 1]});
            r[w - 1] = std::max(g[w - 2], g[w - 1]);
        }
        const std::vector<std::uint8_t>& columnsOf = diagonal ? rows : grown;
        for (int y = 0; y < h; ++y) {
            // At the top and bottom rows the edge row stands in for the missing neighbour.
            const std::uint8_t* up = columnsOf.data() + At(0, std::max(y - 1, 0));
            const std::uint8_t* mid = columnsOf.data() + At(0, y);
            const std::uint8_t* down = columnsOf.data() + At(0, std::min(y + 1, h - 1));
            const std::uint8_t* r = rows.data() + At(0, y);
            std::uint8_t* n = next.data() + At(0, y);
            for (int x = 0; x < w; ++x) n[x] = std::max({up[x], mid[x], down[x], r[x]});
        }
        grown.swap(next);
    }
    // Taking the maximum keeps any shadow or box already there. Width 0 leaves the coverage alone
    // but still changes the under colour set above.
    if (width > 0) {
        for (std::size_t i = 0; i < grown.size(); ++i) m_under[i] = std::max(m_under[i], grown[i]);
    }
    m_dirty = true;
}

void OverlayBitmap::Shadow(int depth) {
    if (empty() || depth <= 0)
        return;
    depth = std::min(depth, kMaxShadow);
    // A snapshot, so shifted reads never see pixels this loop has already raised. Shape pixels
    // that would land past the right or bottom edge are dropped.
    std::vector<std::uint8_t> shape(m_glyph.size());
    for (std::size_t i = 0; i < shape.size(); ++i) shape[i] = std::max(m_glyph[i], m_under[i]);
    for (int y = depth; y < m_height; ++y) {
        // With depth 3, pixel (5, 5) takes the shape at (2, 2); rows and columns below depth get
        // nothing.
        for (int x = depth; x < m_width; ++x) {
            std::uint8_t& u = m_under[At(x, y)];
            u = std::max(u, shape[At(x - depth, y - depth)]);
        }
    }
    m_dirty = true;
}

void OverlayBitmap::Box(ColorRef c) {
    if (empty())
        return;
    m_underColour = YuvFromColorRef(c);
    // Full under coverage makes Compose give every pixel a coverage of 255, so the whole bitmap
    // becomes opaque.
    std::fill(m_under.begin(), m_under.end(), std::uint8_t{255});
    m_dirty = true;
}

void OverlayBitmap::Recolour(const OverlayRect& r, ColorRef c) {
    const OverlayRect d = r.Intersect({0, 0, m_width, m_height});
    if (d.empty())
        return;
    const YuvColour colour = YuvFromColorRef(c);
    for (int y = d.top; y < d.bottom; ++y) {
        // Only colours change; coverage stays, so pixels without glyphs take the colour unseen.
        for (int x = d.left; x < d.right; ++x) m_glyphColour[At(x, y)] = colour;
    }
    m_dirty = true;
}

void OverlayBitmap::Compose() {
    if (!m_dirty)
        return;
    m_dirty = false;
    const std::size_t n = m_glyph.size();
    m_y.resize(n);
    m_a.resize(n);
    // With no covered row, m_lastRow stays below m_firstRow, which Blend treats as nothing to
    // draw.
    m_firstRow = m_height;
    m_lastRow = -1;
    const YuvColour uc = m_underColour;
    // Per-pixel chroma before it is gathered into blocks.
    std::vector<std::uint8_t> pu(n), pv(n);
    for (int y = 0; y < m_height; ++y) {
        bool any = false;
        for (int x = 0; x < m_width; ++x) {
            const std::size_t i = At(x, y);
            const int g = m_glyph[i];
            // The under layer shows only through what the glyph leaves, so a stays <= 255. With g
            // = 128 over a full outline, under = 127 and a = 255. A white glyph over black then
            // gives luma (235 * 128 + 16 * 127 + 127) / 255 = 126.
            const int under = m_under[i] * (255 - g) / 255;  // what shows beneath the glyph
            const int a = g + under;
            m_a[i] = static_cast<std::uint8_t>(a);
            if (a == 0) {
                m_y[i] = 0;
                pu[i] = pv[i] = 128;
                continue;
            }
            any = true;
            const YuvColour gc = m_glyphColour[i];
            m_y[i] = static_cast<std::uint8_t>((gc.y * g + uc.y * under + a / 2) / a);
            pu[i] = static_cast<std::uint8_t>((gc.u * g + uc.u * under + a / 2) / a);
            pv[i] = static_cast<std::uint8_t>((gc.v * g + uc.v * under + a / 2) / a);
        }
        if (any) {
            m_firstRow = std::min(m_firstRow, y);
            m_lastRow = y;
        }
    }
    m_pu.swap(pu);
    m_pv.swap(pv);
    // Invalidates the chroma blocks so that the next Blend rebuilds them from the new per-pixel
    // chroma.
    m_chromaParity = -1;
}

void OverlayBitmap::ComposeChroma(int px, int py) {
    // Packs the two parities into a key from 0 to 3 that matches m_chromaParity.
    const int parity = px | py << 1;
    if (parity == m_chromaParity)
        return;
    m_chromaParity = parity;
    // Block b covers overlay columns 2b - px and 2b - px + 1, so that the
    // blocks fall on the frame's own 2 x 2 grid at an odd position too.
    const int cw = (m_width + px + 1) / 2, ch = (m_height + py + 1) / 2;
    m_u.assign(static_cast<std::size_t>(cw) * ch, 128);
    m_v.assign(m_u.size(), 128);
    m_ca.assign(m_u.size(), 0);
    for (int by = 0; by < ch; ++by) {
        for (int bx = 0; bx < cw; ++bx) {
            int sa = 0, su = 0, sv = 0;
            for (int y = 2 * by - py; y < 2 * by - py + 2; ++y) {
                if (y < 0 || y >= m_height)
                    continue;
                for (int x = 2 * bx - px; x < 2 * bx - px + 2; ++x) {
                    if (x < 0 || x >= m_width)
                        continue;
                    const std::size_t i = At(x, y);
                    sa += m_a[i];
                    // Chroma is weighted by coverage, so uncovered pixels do not pull a block's
                    // colour toward neutral.
                    su += m_pu[i] * m_a[i];
                    sv += m_pv[i] * m_a[i];
                }
            }
            if (sa == 0)
                continue;
            const std::size_t b = static_cast<std::size_t>(by) * cw + bx;
            // Missing pixels of an edge block count as uncovered.
            m_ca[b] = static_cast<std::uint8_t>((sa + 2) / 4);
            m_u[b] = static_cast<std::uint8_t>((su + sa / 2) / sa);
            m_v[b] = static_cast<std::uint8_t>((sv + sa / 2) / sa);
        }
    }
}

std::uint8_t OverlayBitmap::Coverage(int x, int y) {
    if (x < 0 || y < 0 || x >= m_width || y >= m_height)
        return 0;
    // The layers may have changed since the last composition, so it is brought up to date first.
    Compose();
    return m_a[At(x, y)];
}

std::uint8_t OverlayBitmap::GlyphCoverage(int x, int y) const {
    if (x < 0 || y < 0 || x >= m_width || y >= m_height)
        return 0;
    // The raw glyph layer, without outline or shadow, and without composing.
    return m_glyph[At(x, y)];
}

namespace {

// Worked example: base 16, over 235, weight 128 gives (2032 + 30080 + 127) / 255 = 126.
inline std::uint8_t Mix(std::uint8_t base, std::uint8_t over, int weight) {
    // weight 0..255; 255 gives `over` exactly.
    return static_cast<std::uint8_t>((base * (255 - weight) + over * weight + 127) / 255);
}

}  // namespace

void OverlayBitmap::Blend(std::uint8_t* frame, const FrameLayout& layout, int x, int y, int opacity,
                          const OverlayRect& clip) {
    if (empty() || !frame || opacity <= 0 || !LayoutIsValid(layout))
        return;
    opacity = std::min(opacity, 255);
    Compose();
    // Nothing is covered, so neither plane is touched.
    if (m_lastRow < m_firstRow)
        return;
    const OverlayRect frameRect{0, 0, static_cast<int>(layout.width),
                                static_cast<int>(layout.height)};
    // Limited to the rows that hold anything, then to the clip and the frame, so empty bands and
    // off-frame pixels cost nothing.
    const OverlayRect area =
        OverlayRect{x, y + m_firstRow, x + m_width, y + m_lastRow + 1}.Intersect(clip).Intersect(
            frameRect);
    if (area.empty())
        return;
    Planes planes = PlanesOf(frame, layout);
    // coverage x opacity / 255, as a 0..255 weight, for every coverage value.
    std::uint8_t weight[256];
    // Precomputes one weight per coverage value: at opacity 128, full coverage gives (255 * 128 +
    // 127) / 255 = 128.
    for (int a = 0; a < 256; ++a) weight[a] = static_cast<std::uint8_t>((a * opacity + 127) / 255);

    for (int fy = area.top; fy < area.bottom; ++fy) {
        // The frame area is mapped back into overlay coordinates relative to the corner (x, y).
        const std::uint8_t* ay = m_a.data() + At(area.left - x, fy - y);
        const std::uint8_t* yy = m_y.data() + At(area.left - x, fy - y);
        std::uint8_t* dst = planes.y + static_cast<std::size_t>(fy) * planes.yPitch + area.left;
        for (int i = 0; i < area.width(); ++i) {
            const int w = weight[ay[i]];
            if (w)
                dst[i] = Mix(dst[i], yy[i], w);
        }
    }
    // The corner's parity picks the block alignment. ComposeChroma reuses its blocks when this
    // matches the previous Blend's parity.
    const int px = x & 1, py = y & 1;
    ComposeChroma(px, py);
    const int cw = (m_width + px + 1) / 2;
    // Frame chroma column of the overlay's block 0 (x - px is even).
    const int c0x = (x - px) / 2, c0y = (y - py) / 2;
    // Rounds outward, so a frame row or column that shares a chroma sample with the area is
    // blended.
    const int cTop = area.top / 2, cBottom = (area.bottom + 1) / 2;
    const int cLeft = area.left / 2, cRight = (area.right + 1) / 2;
    for (int cy = cTop; cy < cBottom; ++cy) {
        const std::size_t row = static_cast<std::size_t>(cy - c0y) * cw;
        std::uint8_t* du = planes.u + static_cast<std::size_t>(cy) * planes.chromaPitch;
        std::uint8_t* dv = planes.v + static_cast<std::size_t>(cy) * planes.chromaPitch;
        for (int cx = cLeft; cx < cRight; ++cx) {
            const std::size_t b = row + static_cast<std::size_t>(cx - c0x);
            const int w = weight[m_ca[b]];
            if (!w)
                continue;
            du[cx] = Mix(du[cx], m_u[b], w);
            dv[cx] = Mix(dv[cx], m_v[b], w);
        }
    }
}

}  // namespace morvent
