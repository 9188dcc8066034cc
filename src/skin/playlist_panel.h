#pragma once
// The playlist panel as the skin draws it: the geometry of its rows (which
// row is under the pointer, how far to scroll so that a row shows) and the
// painting of the rows into the window's picture with the colours, fonts and
// ground of the skin's PLAYLIST element. Nothing here knows the playlist or a
// window: the rows come through PanelRows, so the panel can be laid out and
// painted into a bitmap alone.
//
// Threads: the user-interface thread (the fonts may be shared with others).
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "platform/gfx/bitmap.h"
#include "platform/gfx/text.h"
#include "skin/skin.h"
#include "store/file_record.h"

namespace morvent::skin {

// Room left of a row's text and round a thumbnail.
inline constexpr int kPanelTextIndent = 6;
inline constexpr int kPanelThumbMargin = 2;
// Width of the mark that shows where a long list is scrolled to.
inline constexpr int kPanelScrollMarkWidth = 3;

// Rows of one height stacked down from the area's top, the whole list moved
// up by a scroll offset in pixels.
class PanelLayout {
public:
    PanelLayout(const gfx::Rect& area, int rowHeight, std::int64_t count);

    const gfx::Rect& area() const { return m_area; }
    int rowHeight() const { return m_rowHeight; }
    std::int64_t count() const { return m_count; }

    // The largest offset: the last row's bottom at the area's bottom (0 when
    // the list fits).
    std::int64_t MaxScroll() const;
    std::int64_t ClampScroll(std::int64_t scroll) const;
    // The entry under the point (window coordinates); -1 outside the area or
    // below the last entry.
    std::int64_t RowAt(int x, int y, std::int64_t scroll) const;
    // The offset nearest to scroll at which the row shows whole (its top
    // when the row is taller than the area).
    std::int64_t ScrollToShow(std::int64_t row, std::int64_t scroll) const;
    // The first row and one past the last that are at least partly visible.
    std::pair<std::int64_t, std::int64_t> VisibleRows(std::int64_t scroll) const;
    // The row's rectangle in window coordinates (it may reach outside the area).
    gfx::Rect RowRect(std::int64_t row, std::int64_t scroll) const;

private:
    gfx::Rect m_area;
    int m_rowHeight;
    std::int64_t m_count;
};

// What one row shows.
struct PanelRow {
    std::string title;   // the entry's title; bytes as the file system has them
    std::string detail;  // second line of a thumbnail row (duration, picture size)
    bool hasThumbnail = false;
    Thumbnail thumbnail{};  // 64 x 48, 24-bit, bottom-up
};

// The rows a panel shows, as its owner supplies them.
class PanelRows {
public:
    virtual ~PanelRows() = default;
    virtual std::int64_t Count() const = 0;
    // The selected entry and the one that plays; -1 for none.
    virtual std::int64_t Selected() const = 0;
    virtual std::int64_t Playing() const = 0;
    // Fills row i; thumbnails only when withThumbnail.
    virtual void Row(std::int64_t i, bool withThumbnail, PanelRow* row) const = 0;
};

// Text that fits width pixels in font: the whole text, or its longest start
// that fits with "…" after it (the ellipsis alone when nothing else fits).
std::u32string FitText(const gfx::Font& font, std::string_view text, int width);
// "1:02:03" or "4:05" for a duration in 100-ns units; empty for none.
std::string FormatDuration(std::int64_t duration);

// Paints the panel of one PLAYLIST element.
class PlaylistPanel {
public:
    // Opens the element's fonts; without a usable font the rows are drawn
    // without text.
    PlaylistPanel(const Skin& skin, const PlaylistElement& element);

    // The height of a row: the thumbnail row height when thumbnails shows.
    int RowHeight(bool thumbnails) const;
    // The area's rows at scroll: the ground, then each row's gradient (the
    // selected one's active gradient), picture and text. The dimmed ground
    // shows while the list is empty.
    void Paint(gfx::Bitmap& target, const gfx::Rect& area, bool thumbnails, std::int64_t scroll,
               const PanelRows& rows) const;

private:
    void PaintRow(gfx::Bitmap& target, const gfx::Rect& row, const gfx::Rect& clip,
                  std::int64_t index, bool thumbnails, bool selected, bool playing,
                  const PanelRow& content) const;

    // text fitted to width and rendered in font, from the cache.
    const gfx::CoverageMask& Line(const gfx::Font& font, const std::string& text, int width) const;

    // Lines kept between paints; the cache starts over when it is full.
    static constexpr std::size_t kMaxCachedLines = 512;

    const Skin& m_skin;
    PlaylistElement m_element;
    std::shared_ptr<gfx::Font> m_font;
    std::shared_ptr<gfx::Font> m_thumbFont;
    // The ground scaled to the last area painted, and which ground it is.
    mutable gfx::Bitmap m_ground;
    mutable int m_groundIndex = -1;
    mutable bool m_groundOpaque = false;
    mutable std::unordered_map<std::string, gfx::CoverageMask> m_lines;
};

// The busy animation: a ring of dots round centre whose bright end moves
// one step each phase, in colour c.
void DrawBusyAnimation(gfx::Bitmap& target, gfx::Point centre, int radius, int phase, Color c);

}  // namespace morvent::skin
