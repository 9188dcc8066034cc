/*
 * Lays out and paints the playlist panel into a bitmap. PanelLayout turns a pixel scroll offset
 * into rows with 64-bit arithmetic. Paint draws the ground, which is scaled once and cached in
 * mutable members, then asks PanelRows for each visible row, hands each to PaintRow, and overlays
 * a scroll mark. PaintRow fills the row's gradient, then draws either one text line or a thumbnail
 * with one or two lines. All text goes through Line, which caches fitted, rendered masks and
 * empties the whole cache when it is full.
 */
#include "skin/playlist_panel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "skin/skin_runtime.h"

namespace morvent::skin {

namespace {

// A gradient a skin left out reads as four transparent zeros: nothing to draw.
bool Drawn(const Gradient& g) {
    // True when at least one stop has nonzero alpha; a gradient whose stops are all transparent is
    // skipped entirely.
    return std::any_of(g.begin(), g.end(), [](Color c) { return gfx::ColorA(c) != 0; });
}

// Blends each colour channel with weightOfB out of 256 and forces the result opaque. For example,
// a channel of 0 in a and 255 in b at weight 40 gives (255*40)>>8 = 39; a weight of 256 gives b
// exactly.
Color Mix(Color a, Color b, int weightOfB) {
    auto ch = [&](int s) {
        const int v = (static_cast<int>((a >> s) & 0xFF) * (256 - weightOfB) +
                       static_cast<int>((b >> s) & 0xFF) * weightOfB) >>
                      8;
        return static_cast<Color>(v) << s;
    };
    return ch(16) | ch(8) | ch(0) | 0xFF000000u;
}

// Height and weight are clamped before opening, so odd skin values still produce a font. An empty
// OpenFont result becomes null, which the panel reads as "draw no text".
std::shared_ptr<gfx::Font> Open(const std::string& face, int height, int weight) {
    gfx::FontDesc desc;
    desc.face = face;
    // The skin gives the line's height in pixels (ascent plus descent).
    desc.height = std::clamp(height, 1, gfx::kMaxFontHeight);
    desc.weight = std::clamp(weight, 1, 1000);
    auto font = gfx::OpenFont(desc);
    return font ? *font : nullptr;
}

// Draws a rendered line with its top at (x, y), clipped to clip.
void DrawMask(gfx::Bitmap& target, const gfx::CoverageMask& mask, int x, int y, Color c,
              const gfx::Rect& clip) {
    // An empty mask, such as one from empty text, has nothing to blend; the mask's rows are
    // tightly packed, so its stride is its width.
    if (mask.width <= 0 || mask.height <= 0)
        return;
    target.BlendCoverage(mask.data.data(), mask.width, mask.height, mask.width, x, y, c, clip);
}

// The stored thumbnail (B, G, R bytes, bottom-up rows) as a picture.
gfx::Bitmap ThumbnailPicture(const Thumbnail& t) {
    gfx::Bitmap b(kThumbnailWidth, kThumbnailHeight);
    for (int y = 0; y < kThumbnailHeight; ++y) {
        // Stored rows run bottom-up, so picture row y reads stored row height-1-y. The stride
        // steps whole stored rows, and each pixel's three bytes are reordered from B, G, R.
        const std::uint8_t* src = t.data() + (kThumbnailHeight - 1 - y) * kThumbnailStride;
        Color* dst = b.row(y);
        for (int x = 0; x < kThumbnailWidth; ++x, src += 3)
            dst[x] = gfx::MakeColor(src[2], src[1], src[0]);
    }
    return b;
}

}  // namespace

// ---- Layout ----

PanelLayout::PanelLayout(const gfx::Rect& area, int rowHeight, std::int64_t count)
    : m_area(area),
      m_rowHeight(std::max(rowHeight, 1)),
      m_count(std::max<std::int64_t>(count, 0)) {}

// For example, 100 rows of 20 px in an area 300 high give 2000-300 = 1700. An area with negative
// height counts as 0.
std::int64_t PanelLayout::MaxScroll() const {
    const std::int64_t total = m_count * m_rowHeight;
    return std::max<std::int64_t>(total - std::max(m_area.height(), 0), 0);
}

std::int64_t PanelLayout::ClampScroll(std::int64_t scroll) const {
    return std::clamp<std::int64_t>(scroll, 0, MaxScroll());
}

std::int64_t PanelLayout::RowAt(int x, int y, std::int64_t scroll) const {
    if (!m_area.Contains(x, y))
        return -1;
    // For example, with area top 10, y 55, scroll 30 and row height 20, the row is (45+30)/20 = 3.
    // A point below the last entry gives -1.
    const std::int64_t row = (y - m_area.top + ClampScroll(scroll)) / m_rowHeight;
    return row < m_count ? row : -1;
}

std::int64_t PanelLayout::ScrollToShow(std::int64_t row, std::int64_t scroll) const {
    scroll = ClampScroll(scroll);
    // A row index outside the list leaves the clamped scroll unchanged.
    if (row < 0 || row >= m_count)
        return scroll;
    const std::int64_t top = row * m_rowHeight, bottom = top + m_rowHeight;
    // A row above the view, or one at least as tall as the area, is aligned by its top.
    if (top < scroll || m_rowHeight >= m_area.height())
        return ClampScroll(top);
    // A row below the view is aligned by its bottom. For example, with row height 20, area height
    // 100 and scroll 0, row 7 (140..160) gives scroll 60.
    if (bottom > scroll + m_area.height())
        return ClampScroll(bottom - m_area.height());
    return scroll;
}

std::pair<std::int64_t, std::int64_t> PanelLayout::VisibleRows(std::int64_t scroll) const {
    if (m_area.empty() || m_count == 0)
        return {0, 0};
    scroll = ClampScroll(scroll);
    const std::int64_t first = scroll / m_rowHeight;
    // Rounds up so that a partly shown bottom row counts. For example, scroll 30, height 100 and
    // row height 20 give rows 1 to 7, both capped at count.
    const std::int64_t last = (scroll + m_area.height() + m_rowHeight - 1) / m_rowHeight;
    return {std::min(first, m_count), std::min(last, m_count)};
}

gfx::Rect PanelLayout::RowRect(std::int64_t row, std::int64_t scroll) const {
    const std::int64_t top = m_area.top + row * m_rowHeight - ClampScroll(scroll);
    // The top is clamped to ±2^28 before narrowing to int, so far-off rows cannot overflow. Such a
    // rectangle lies wholly outside the area and is clipped away.
    const int t = static_cast<int>(std::clamp<std::int64_t>(top, -(1 << 28), 1 << 28));
    return {m_area.left, t, m_area.right, t + m_rowHeight};
}

// ---- Text ----

std::u32string FitText(const gfx::Font& font, std::string_view text, int width) {
    // The bytes are decoded with the default charset; text that already fits is returned whole.
    std::u32string all = gfx::DecodeText(text, gfx::kDefaultCharset);
    const int full = font.Measure(all).cx;
    if (full <= width)
        return all;
    // The longest start that fits with the ellipsis. Widths grow with the
    // length; the first guess is in proportion to the whole text's width,
    // which is near enough that a binary search round it measures little.
    std::u32string trial;
    auto fits = [&](std::size_t n) {
        trial.assign(all, 0, n);
        trial += U'\u2026';
        return font.Measure(trial).cx <= width;
    };
    // A proportional first guess: 100 characters measuring 500 px, fitted to 200 px, give a guess
    // of 40. A negative width gives 0, which skips the bracketing and leads to the ellipsis alone.
    const std::size_t guess =
        all.size() * static_cast<std::size_t>(std::max(width, 0)) / static_cast<std::size_t>(full);
    std::size_t lo = 0, hi = all.size();
    // Bracket the answer close to the guess first.
    if (guess > 0 && guess < all.size()) {
        // When the guess fits, the code tries 4 more characters; the answer lies above 44 if those
        // fit, otherwise in 40..43.
        if (fits(guess)) {
            lo = guess;
            const std::size_t up = std::min(all.size(), guess + 4);
            if (!fits(up))
                hi = up - 1;
            else
                lo = up;
        } else {
            // When the guess fails, the code tries 4 fewer characters; if those fail too, the
            // search keeps only the range below them.
            hi = guess - 1;
            const std::size_t down = guess > 4 ? guess - 4 : 0;
            if (down > 0 && fits(down))
                lo = down;
            else
                hi = down > 0 ? down - 1 : 0;
        }
    }
    // Invariant: lo is 0 or a length that fits, and hi is the largest length not ruled out.
    // Rounding mid up makes every step shrink the range; lo 0 means the ellipsis alone.
    while (lo < hi) {
        const std::size_t mid = (lo + hi + 1) / 2;
        if (fits(mid))
            lo = mid;
        else
            hi = mid - 1;
    }
    // No blank before the ellipsis: "Summer …" reads worse than "Summer…".
    while (lo > 0 && all[lo - 1] == U' ') --lo;
    all.resize(lo);
    all += U'\u2026';
    return all;
}

std::string FormatDuration(std::int64_t duration) {
    if (duration <= 0)
        return {};
    // The duration is in 100-ns ticks, 10^7 per second, and fractions are dropped. For example,
    // 3723 s gives "1:02:03" and 245 s gives "4:05"; minutes below an hour are not padded.
    const std::int64_t seconds = duration / 10'000'000;
    char text[48];
    if (seconds >= 3600) {
        std::snprintf(text, sizeof text, "%lld:%02d:%02d", static_cast<long long>(seconds / 3600),
                      static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
    } else {
        std::snprintf(text, sizeof text, "%d:%02d", static_cast<int>(seconds / 60),
                      static_cast<int>(seconds % 60));
    }
    return text;
}

// ---- Painting ----

PlaylistPanel::PlaylistPanel(const Skin& skin, const PlaylistElement& element)
    : m_skin(skin), m_element(element) {
    // Both fonts are opened once per panel; either may be null, and then its rows get no text.
    m_font = Open(element.font, element.fontHeight, element.fontBold);
    m_thumbFont = Open(element.thumbFont, element.thumbFontHeight, element.thumbFontBold);
}

int PlaylistPanel::RowHeight(bool thumbnails) const {
    return std::max(thumbnails ? m_element.thumbLineHeight : m_element.height, 1);
}

void PlaylistPanel::Paint(gfx::Bitmap& target, const gfx::Rect& area, bool thumbnails,
                          std::int64_t scroll, const PanelRows& rows) const {
    // Nothing is painted outside the area or the bitmap; an empty overlap paints nothing.
    const gfx::Rect clip = area.Intersect(target.bounds());
    if (clip.empty())
        return;
    const std::int64_t count = rows.Count();
    // The ground behind the rows; the dimmed one while there is nothing to
    // choose from.
    const int groundIndex =
        count == 0 && m_element.grayGround >= 0 ? m_element.grayGround : m_element.ground;
    if (const SkinBitmap* ground = m_skin.bitmap(groundIndex)) {
        // Scaled once for the area's size: scrolling repaints often.
        if (m_groundIndex != groundIndex || m_ground.width() != area.width() ||
            m_ground.height() != area.height()) {
            m_ground = gfx::Bitmap(area.width(), area.height());
            DrawScaled(m_ground, ground->pixels, m_ground.bounds());
            m_groundIndex = groundIndex;
            // Opacity is checked once per rebuild, so an opaque ground can take a plain Blit
            // instead of a blend.
            m_groundOpaque = std::all_of(m_ground.pixels().begin(), m_ground.pixels().end(),
                                         [](Color c) { return gfx::ColorA(c) == 255; });
        }
        // The clip expressed in the cached bitmap's own coordinates.
        const gfx::Rect from = clip.Offset(-area.left, -area.top);
        if (m_groundOpaque)
            target.Blit(m_ground, from, clip.left, clip.top);
        else
            target.AlphaBlend(m_ground, from, clip.left, clip.top);
    }
    const PanelLayout layout(area, RowHeight(thumbnails), count);
    const auto [first, last] = layout.VisibleRows(scroll);
    const std::int64_t selected = rows.Selected(), playing = rows.Playing();
    PanelRow content;
    for (std::int64_t i = first; i < last; ++i) {
        // Reset for each row, so fields that Row leaves unset do not carry over from the previous
        // row.
        content = PanelRow{};
        rows.Row(i, thumbnails, &content);
        PaintRow(target, layout.RowRect(i, scroll), clip, i, thumbnails, i == selected,
                 i == playing, content);
    }
    // Where the view is in a list longer than the area: a slim bar at the
    // right edge, as long as the part shown, in the text's ink, faint.
    const std::int64_t total = count * layout.rowHeight();
    // The mark shows only for a list longer than the area, in an area at least 9 px tall.
    if (total > area.height() && area.height() >= 3 * kPanelScrollMarkWidth) {
        const std::int64_t h = area.height();
        // The length is in proportion to the visible share, at least 6 px. For example, h 300 and
        // total 3000 give 30.
        const std::int64_t len = std::max<std::int64_t>(h * h / total, 2 * kPanelScrollMarkWidth);
        // MaxScroll is positive here because total exceeds h. For example, scroll 1350 of 2700
        // places the mark's top at (300-30)*1350/2700 = 135.
        const std::int64_t top = (h - len) * layout.ClampScroll(scroll) / layout.MaxScroll();
        const gfx::Rect mark{area.right - kPanelScrollMarkWidth - 1,
                             area.top + static_cast<int>(top), area.right - 1,
                             area.top + static_cast<int>(top + len)};
        // The text colour with its alpha replaced by 0x60.
        const Color ink = (m_element.textColor & 0xFFFFFF) | 0x60000000u;
        for (int y = std::max(mark.top, clip.top); y < std::min(mark.bottom, clip.bottom); ++y)
            for (int x = std::max(mark.left, clip.left); x < std::min(mark.right, clip.right); ++x)
                target.setPixel(x, y, gfx::BlendOver(target.pixel(x, y), ink));
    }
}

void PlaylistPanel::PaintRow(gfx::Bitmap& target, const gfx::Rect& row, const gfx::Rect& clip,
                             std::int64_t index, bool thumbnails, bool selected, bool playing,
                             const PanelRow& content) const {
    const PlaylistElement& e = m_element;
    const Gradient& back = selected ? e.active : e.back;
    if (Drawn(back)) {
        // The gradient spans the whole row even where the area cuts it.
        const gfx::Rect shown = row.Intersect(clip);
        // When the row is clipped, a row-sized strip is filled and only its shown part is copied.
        // This keeps the gradient spread over the whole row, not just the visible slice.
        if (shown == row) {
            FillGradient(target, row, back);
        } else if (!shown.empty()) {
            gfx::Bitmap strip(row.width(), row.height());
            FillGradient(strip, strip.bounds(), back);
            target.Blit(strip, shown.Offset(-row.left, -row.top), shown.left, shown.top);
        }
    }
    const std::string number = std::to_string(index + 1) + ". ";
    if (!thumbnails) {
        if (!m_font)
            return;
        // The playing colour wins over the selected one.
        const Color ink = playing ? e.playColor : selected ? e.activeColor : e.textColor;
        const int y = row.top + (row.height() - m_font->height()) / 2;
        const int x = row.left + kPanelTextIndent;
        DrawMask(target, Line(*m_font, number + content.title, row.right - kPanelTextIndent - x), x,
                 y, ink, clip);
        return;
    }
    // The picture: 64 x 48 where the row has room, smaller (same shape)
    // where it has not.
    const int room = std::max(row.height() - 2 * kPanelThumbMargin, 1);
    const int ph = std::min(kThumbnailHeight, room);
    const int pw = ph * kThumbnailWidth / kThumbnailHeight;
    const gfx::Rect pic =
        gfx::Rect::FromSize(row.left + kPanelTextIndent, row.top + (row.height() - ph) / 2, pw, ph);
    const gfx::Rect picShown = pic.Intersect(clip);
    if (content.hasThumbnail) {
        const gfx::Bitmap b = ThumbnailPicture(content.thumbnail);
        // A direct copy only when the picture is full size and wholly inside the clip; otherwise
        // it is scaled and only its shown part is copied.
        if (picShown == pic && pw == kThumbnailWidth) {
            target.Blit(b, pic.left, pic.top);
        } else if (!picShown.empty()) {
            gfx::Bitmap scaled(pw, ph);
            DrawScaled(scaled, b, scaled.bounds());
            target.Blit(scaled, picShown.Offset(-pic.left, -pic.top), picShown.left, picShown.top);
        }
    } else {
        // No picture yet (or none to be had): a quiet frame where it goes.
        const Color base = gfx::ColorA(back[0]) ? back[0] : gfx::MakeColor(0, 0, 0);
        target.Fill(picShown, Mix(base, e.thumbTextColor, 40));
        const gfx::Rect inner{pic.left + 1, pic.top + 1, pic.right - 1, pic.bottom - 1};
        target.Fill(inner.Intersect(clip), Mix(base, e.thumbTextColor, 16));
    }
    if (!m_thumbFont)
        return;
    const Color ink = playing ? e.thumbPlayColor : selected ? e.thumbActiveColor : e.thumbTextColor;
    const int x = pic.right + kPanelTextIndent;
    const int width = row.right - kPanelTextIndent - x;
    if (width <= 0)
        return;
    const int line = m_thumbFont->height();
    const int lines = content.detail.empty() ? 1 : 2;
    // The lines are centred as a block with 2 px between them. For example, a row 56 high with
    // 16-px lines and two lines starts at (56-32-2)/2 = 11.
    const int top = row.top + (row.height() - line * lines - (lines - 1) * 2) / 2;
    DrawMask(target, Line(*m_thumbFont, number + content.title, width), x, top, ink, clip);
    if (lines == 2) {
        // The details a step quieter than the title.
        const Color base = gfx::ColorA(back[0]) ? back[0] : gfx::MakeColor(0, 0, 0);
        DrawMask(target, Line(*m_thumbFont, content.detail, width), x, top + line + 2,
                 Mix(ink, base, 72), clip);
    }
}

const gfx::CoverageMask& PlaylistPanel::Line(const gfx::Font& font, const std::string& text,
                                             int width) const {
    // Scrolling shows mostly the rows of the last paint again: their
    // fitted, rendered lines are kept for a while.
    std::string key = std::to_string(reinterpret_cast<std::uintptr_t>(&font)) + ':' +
                      std::to_string(width) + ':' + text;
    if (auto it = m_lines.find(key); it != m_lines.end())
        return it->second;
    // The whole cache is dropped at the limit, not single entries.
    if (m_lines.size() >= kMaxCachedLines)
        m_lines.clear();
    // The returned reference lasts only until a later call clears the cache; each caller draws
    // with it at once.
    return m_lines.emplace(std::move(key), font.RenderMask(FitText(font, text, width)))
        .first->second;
}

void DrawBusyAnimation(gfx::Bitmap& target, gfx::Point centre, int radius, int phase, Color c) {
    constexpr int kDots = 12;
    // Each dot's radius is a fifth of the ring's, at least 1.5 px.
    const double dot = std::max(radius / 5.0, 1.5);
    // Keeps lead in 0..11 for any phase; for example, phase -1 gives 11.
    const int lead = ((phase % kDots) + kDots) % kDots;
    for (int i = 0; i < kDots; ++i) {
        // Dot 0 sits at the top, and the dots go clockwise on a screen where y grows downward.
        const double a = 2 * 3.14159265358979 * i / kDots - 3.14159265358979 / 2;
        const double cx = centre.x + std::cos(a) * radius, cy = centre.y + std::sin(a) * radius;
        // The dot at the lead is brightest; those behind it fade out.
        const int age = (lead - i + kDots) % kDots;
        // Alpha runs from 255 at the lead (age 0) down to 55 at age 11.
        const unsigned alpha = 255 - age * 200 / (kDots - 1);
        const int x0 = static_cast<int>(std::floor(cx - dot)), x1 = static_cast<int>(cx + dot) + 1;
        const int y0 = static_cast<int>(std::floor(cy - dot)), y1 = static_cast<int>(cy + dot) + 1;
        for (int y = y0; y <= y1; ++y) {
            for (int x = x0; x <= x1; ++x) {
                // 4 x 4 samples a pixel for a smooth edge.
                int hits = 0;
                for (int sy = 0; sy < 4; ++sy)
                    for (int sx = 0; sx < 4; ++sx) {
                        // Sixteen sub-pixel samples per pixel; the count of samples inside the dot
                        // scales the alpha in sixteenths.
                        const double px = x + (sx + 0.5) / 4 - cx, py = y + (sy + 0.5) / 4 - cy;
                        hits += px * px + py * py <= dot * dot ? 1 : 0;
                    }
                // Pixels outside the bitmap are skipped, so a ring may run off its edges.
                if (hits == 0 || x < 0 || y < 0 || x >= target.width() || y >= target.height())
                    continue;
                const Color src = (c & 0xFFFFFF) | (static_cast<Color>(alpha * hits / 16) << 24);
                target.setPixel(x, y, gfx::BlendOver(target.pixel(x, y), src));
            }
        }
    }
}

}  // namespace morvent::skin
