#pragma once
// Region: a set of pixels kept as a list of non-overlapping rectangles, the
// stand-in for window and skin outline regions.
//
// The list is kept in one canonical form: rectangles sorted by top then left,
// grouped in horizontal bands that share top and bottom, the rectangles of a
// band neither overlapping nor touching, and no two vertically adjacent bands
// with the same spans. Two regions covering the same pixels therefore hold
// equal lists, which makes operator== a set comparison.
//
// Threads: plain data; one writer at a time.
#include <cstdint>
#include <vector>

#include "platform/gfx/bitmap.h"

namespace morvent::gfx {

inline constexpr int kMaxRegionCoordinate = 1 << 15;

class Region {
public:
    Region() = default;
    explicit Region(const Rect& r);
    // Shapes for skin outlines. A pixel belongs to a shape when its centre
    // lies inside. Coordinates beyond +-kMaxRegionCoordinate are clamped to
    // it, so a wild value from a file cannot make the work unbounded.
    // The polygon is closed implicitly and filled with the winding rule
    // (a point is inside when the outline winds around it a non-zero number
    // of times), so a self-crossing star is filled solid.
    static Region FromPolygon(const std::vector<Point>& points);
    // The ellipse inscribed in box.
    static Region FromEllipse(const Rect& box);
    // box with its corners rounded by an ellipse of cornerWidth x
    // cornerHeight (each limited to the box's size); zero gives the box.
    static Region FromRoundRect(const Rect& box, int cornerWidth, int cornerHeight);
    // The pixels of bitmap whose colour (alpha ignored) differs from key,
    // placed with the bitmap's top-left corner at (x, y).
    static Region FromBitmap(const Bitmap& bitmap, Color key, int x = 0, int y = 0);

    const std::vector<Rect>& rects() const { return m_rects; }
    bool empty() const { return m_rects.empty(); }
    Rect bounds() const;
    bool Contains(int x, int y) const;
    // The number of pixels covered.
    std::int64_t Area() const;

    Region Union(const Region& o) const;
    Region Intersect(const Region& o) const;
    Region Subtract(const Region& o) const;
    Region Xor(const Region& o) const;
    void Offset(int dx, int dy);

    friend bool operator==(const Region&, const Region&) = default;

private:
    enum class Op { kUnion, kIntersect, kSubtract, kXor };
    Region Combine(const Region& o, Op op) const;
    // Appends a band's spans, merging it with the band above when it
    // continues it with the same spans.
    void AppendBand(int top, int bottom, const std::vector<std::pair<int, int>>& spans);

    std::vector<Rect> m_rects;
};

}  // namespace morvent::gfx
