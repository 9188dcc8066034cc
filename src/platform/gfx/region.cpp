/*
 * Holds an area as a list of rectangles kept in bands: ordered by top, with each band's rectangles
 * sharing a top and bottom and holding sorted, disjoint spans. The builders for bitmaps, polygons
 * and rounded rectangles scan one pixel row at a time, sampling at pixel centres, and pass each
 * row's spans to AppendBand. AppendBand grows the previous band when the new spans match it.
 * Combine implements the four set operations by cutting both regions into bands at every edge and
 * sweeping the span edges within each band. Contains relies on the ordering by top.
 */
#include "platform/gfx/region.h"

#include <algorithm>
#include <cmath>

namespace morvent::gfx {

namespace {
using Spans = std::vector<std::pair<int, int>>;  // [left, right) sorted, disjoint

// The spans of a canonical rectangle list that cover the row band starting
// at y. Rectangles are sorted by top; a band's rectangles are contiguous.
Spans SpansAt(const std::vector<Rect>& rects, std::size_t& cursor, int y) {
    while (cursor < rects.size() && rects[cursor].bottom <= y) ++cursor;
    Spans out;
    // The scan stops at the first rectangle starting below y, which relies on the list being
    // sorted by top.
    for (std::size_t i = cursor; i < rects.size() && rects[i].top <= y; ++i) {
        if (rects[i].bottom > y)
            out.emplace_back(rects[i].left, rects[i].right);
    }
    return out;
}

bool Inside(const Spans& s, std::size_t& i, int x) {
    while (i < s.size() && s[i].second <= x) ++i;
    return i < s.size() && s[i].first <= x;
}
}  // namespace

Region::Region(const Rect& r) {
    if (!r.empty())
        m_rects.push_back(r);
}

void Region::AppendBand(int top, int bottom, const Spans& spans) {
    if (spans.empty() || top >= bottom)
        return;
    // Find the previous band: the trailing rectangles sharing one top.
    std::size_t n = m_rects.size();
    std::size_t start = n;
    while (start > 0 && m_rects[start - 1].top == m_rects[n - 1].top) --start;
    // A band that starts exactly where the previous one ends, with the same spans, only extends
    // that band's bottom. For example, a column of rows that each span 0..10 becomes one rectangle
    // {0, top, 10, bottom}.
    if (n > 0 && m_rects[n - 1].bottom == top && n - start == spans.size()) {
        bool same = true;
        for (std::size_t i = 0; i < spans.size() && same; ++i) {
            same = m_rects[start + i].left == spans[i].first &&
                   m_rects[start + i].right == spans[i].second;
        }
        if (same) {
            for (std::size_t i = start; i < n; ++i) m_rects[i].bottom = bottom;
            return;
        }
    }
    // Otherwise the spans become a new band, in the order given, so callers must pass spans sorted
    // and disjoint.
    for (auto& s : spans) m_rects.push_back({s.first, top, s.second, bottom});
}

Region Region::FromBitmap(const Bitmap& bitmap, Color key, int x0, int y0) {
    Region r;
    // Only the colour bytes are compared with the key, so pixels that differ from the key only in
    // alpha still count as key pixels.
    const Color mask = 0x00FFFFFFu;
    Spans spans;
    for (int y = 0; y < bitmap.height(); ++y) {
        spans.clear();
        const Color* row = bitmap.row(y);
        int x = 0;
        while (x < bitmap.width()) {
            while (x < bitmap.width() && (row[x] & mask) == (key & mask)) ++x;
            int start = x;
            while (x < bitmap.width() && (row[x] & mask) != (key & mask)) ++x;
            if (x > start)
                spans.emplace_back(x0 + start, x0 + x);
        }
        r.AppendBand(y0 + y, y0 + y + 1, spans);
    }
    return r;
}

namespace {
int ClampCoord(std::int64_t v) {
    // Coordinates are clamped to a range symmetric around zero, so out-of-range points are pulled
    // to its edge instead of wrapping.
    return static_cast<int>(
        std::clamp<std::int64_t>(v, -kMaxRegionCoordinate, kMaxRegionCoordinate));
}
Rect ClampRect(const Rect& r) {
    return {ClampCoord(r.left), ClampCoord(r.top), ClampCoord(r.right), ClampCoord(r.bottom)};
}
}  // namespace

Region Region::FromPolygon(const std::vector<Point>& input) {
    Region out;
    // Fewer than three points enclose nothing.
    if (input.size() < 3)
        return out;
    std::vector<Point> pts;
    pts.reserve(input.size());
    for (auto& p : input) pts.push_back({ClampCoord(p.x), ClampCoord(p.y)});
    int top = pts[0].y, bottom = pts[0].y;
    for (auto& p : pts) top = std::min(top, p.y), bottom = std::max(bottom, p.y);
    struct Crossing {
        double x;
        int dir;
    };
    std::vector<Crossing> xs;
    Spans spans;
    for (int y = top; y < bottom; ++y) {
        // Each row is sampled at its centre line y + 0.5, so a vertex never lies exactly on the
        // sample.
        const double yc = y + 0.5;
        xs.clear();
        for (std::size_t i = 0; i < pts.size(); ++i) {
            const Point& a = pts[i];
            const Point& b = pts[(i + 1) % pts.size()];
            if (a.y == b.y)
                continue;
            const bool down = a.y < b.y;
            const Point& lo = down ? a : b;
            const Point& hi = down ? b : a;
            // Each edge covers the half-open range [lo.y, hi.y), so a vertex shared by two edges
            // is crossed only once. Horizontal edges were already skipped above.
            if (yc < lo.y || yc >= hi.y)
                continue;
            const double x = lo.x + (yc - lo.y) * (hi.x - lo.x) / static_cast<double>(hi.y - lo.y);
            // The direction is +1 for edges going down and -1 for edges going up. A span is filled
            // wherever the running sum is nonzero, which is the nonzero winding rule.
            xs.push_back({x, down ? 1 : -1});
        }
        std::sort(xs.begin(), xs.end(),
                  [](const Crossing& p, const Crossing& q) { return p.x < q.x; });
        spans.clear();
        int winding = 0;
        for (std::size_t i = 0; i + 1 < xs.size(); ++i) {
            winding += xs[i].dir;
            if (winding == 0)
                continue;
            // Pixels whose centre x + 0.5 lies in [xs[i], xs[i+1]).
            const int l = static_cast<int>(std::ceil(xs[i].x - 0.5));
            const int r = static_cast<int>(std::ceil(xs[i + 1].x - 0.5));
            if (r <= l)
                continue;
            // Spans that touch or overlap are joined, so the band stays disjoint for AppendBand.
            if (!spans.empty() && spans.back().second >= l) {
                spans.back().second = std::max(spans.back().second, r);
            } else {
                spans.emplace_back(l, r);
            }
        }
        out.AppendBand(y, y + 1, spans);
    }
    return out;
}

Region Region::FromRoundRect(const Rect& input, int cornerWidth, int cornerHeight) {
    const Rect box = ClampRect(input);
    if (box.empty())
        return {};
    // The corner sizes are clamped to the box and halved to give radii. A zero radius yields the
    // plain box.
    const double rx = std::clamp(cornerWidth, 0, box.width()) / 2.0;
    const double ry = std::clamp(cornerHeight, 0, box.height()) / 2.0;
    if (rx <= 0 || ry <= 0)
        return Region(box);
    Region out;
    Spans spans(1);
    for (int y = box.top; y < box.bottom; ++y) {
        const double yc = y + 0.5;
        // Distance into the top or bottom corner band, 0 in the straight part.
        double dy = 0;
        // dy is how far the row's centre lies past the corner ellipse's centre line. It stays 0
        // for rows between the corners.
        if (yc < box.top + ry)
            dy = box.top + ry - yc;
        if (yc > box.bottom - ry)
            dy = yc - (box.bottom - ry);
        const double t = dy / ry;
        // The inset is rx times (1 - sqrt(1 - t^2)). For example, rx = ry = 5 on the top row gives
        // dy = 4.5 and t = 0.9, so the inset is about 2.82 and l = ceil(2.32) = 3.
        const double inset = t > 0 ? rx - rx * std::sqrt(std::max(0.0, 1 - t * t)) : 0;
        const int l = static_cast<int>(std::ceil(box.left + inset - 0.5));
        const int r = static_cast<int>(std::ceil(box.right - inset - 0.5));
        // Rows where the two sides meet or cross have no pixel centre inside, so they are left
        // out.
        if (r <= l)
            continue;
        spans[0] = {l, r};
        out.AppendBand(y, y + 1, spans);
    }
    return out;
}

Region Region::FromEllipse(const Rect& box) {
    // An ellipse is a rounded rectangle whose corner ellipse takes up the whole box.
    return FromRoundRect(box, box.width(), box.height());
}

Rect Region::bounds() const {
    if (m_rects.empty())
        return {};
    Rect b = m_rects.front();
    for (auto& r : m_rects) {
        b.left = std::min(b.left, r.left);
        b.right = std::max(b.right, r.right);
        b.top = std::min(b.top, r.top);
        b.bottom = std::max(b.bottom, r.bottom);
    }
    return b;
}

bool Region::Contains(int x, int y) const {
    for (auto& r : m_rects) {
        // Because rectangles are ordered by top, none after this point can contain y.
        if (r.top > y)
            break;
        if (r.Contains(x, y))
            return true;
    }
    return false;
}

std::int64_t Region::Area() const {
    std::int64_t a = 0;
    // The sum is taken in 64 bits, since one large rectangle's area can already exceed int.
    for (auto& r : m_rects) a += std::int64_t{r.width()} * r.height();
    return a;
}

void Region::Offset(int dx, int dy) {
    // Every rectangle moves by the same amount, so the banded order is kept. Coordinates are not
    // clamped here.
    for (auto& r : m_rects) r = r.Offset(dx, dy);
}

Region Region::Union(const Region& o) const {
    return Combine(o, Op::kUnion);
}
Region Region::Intersect(const Region& o) const {
    return Combine(o, Op::kIntersect);
}
Region Region::Subtract(const Region& o) const {
    return Combine(o, Op::kSubtract);
}
Region Region::Xor(const Region& o) const {
    return Combine(o, Op::kXor);
}

// Cuts the plane into bands at every top and bottom edge of either region;
// inside a band both regions are fixed sets of spans, combined by a sweep
// over their span edges.
Region Region::Combine(const Region& o, Op op) const {
    // Every top and bottom of either region is collected. Between two consecutive values, neither
    // region changes its spans.
    std::vector<int> ys;
    ys.reserve(2 * (m_rects.size() + o.m_rects.size()));
    for (auto& r : m_rects) ys.push_back(r.top), ys.push_back(r.bottom);
    for (auto& r : o.m_rects) ys.push_back(r.top), ys.push_back(r.bottom);
    std::sort(ys.begin(), ys.end());
    ys.erase(std::unique(ys.begin(), ys.end()), ys.end());

    Region out;
    std::size_t ca = 0, cb = 0;
    Spans result;
    std::vector<int> edges;
    for (std::size_t k = 0; k + 1 < ys.size(); ++k) {
        const int y = ys[k];
        // Both cursors move forward together, because k goes through the bands from top to bottom.
        Spans a = SpansAt(m_rects, ca, y);
        Spans b = SpansAt(o.m_rects, cb, y);
        edges.clear();
        for (auto& s : a) edges.push_back(s.first), edges.push_back(s.second);
        for (auto& s : b) edges.push_back(s.first), edges.push_back(s.second);
        std::sort(edges.begin(), edges.end());
        edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
        result.clear();
        std::size_t ia = 0, ib = 0;
        // Each interval between adjacent edges is wholly in or out of each region, so testing its
        // left end decides it.
        for (std::size_t e = 0; e + 1 < edges.size(); ++e) {
            const int x = edges[e];
            const bool inA = Inside(a, ia, x), inB = Inside(b, ib, x);
            bool in = false;
            switch (op) {
                case Op::kUnion:
                    in = inA || inB;
                    break;
                case Op::kIntersect:
                    in = inA && inB;
                    break;
                case Op::kSubtract:
                    in = inA && !inB;
                    break;
                case Op::kXor:
                    in = inA != inB;
                    break;
            }
            if (!in)
                continue;
            // An interval that starts where the last kept one ends joins it. For example, a union
            // of [0,5) and [3,8) gives edges 0, 3, 5 and 8, and all three intervals merge into
            // [0,8).
            if (!result.empty() && result.back().second == x) {
                result.back().second = edges[e + 1];
            } else {
                result.emplace_back(x, edges[e + 1]);
            }
        }
        // Bands with no result add nothing, and bands that match the one above merge into it
        // through AppendBand.
        out.AppendBand(y, ys[k + 1], result);
    }
    return out;
}

}  // namespace morvent::gfx
