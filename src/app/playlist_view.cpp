/*
 * Implements PlaylistView. Place keeps a skin::PlaylistPanel built for the current skin and
 * element, and every handler derives a PanelLayout from the area, the row height and the list's
 * count on each call. Update moves the scroll offset to follow a changed selection. It then
 * compares a Look snapshot (counts, indices, scroll and, per shown row, the record and how much of
 * it is known) with the one stored at the last Paint, so the owner repaints only when something
 * visible changed. Paint draws the rows through EntryRows, which reads titles, information and
 * pictures from the playlist's record store, then asks the list to read ahead for the visible
 * range. Click, Drag and Release track one dragged row, which is walked through the list by
 * adjacent swaps.
 */
#include "app/playlist_view.h"

#include <algorithm>

#include "core/command_ids.h"
#include "store/playlist.h"

namespace morvent {

namespace {

// The playlist's entries as the panel's rows.
class EntryRows final : public skin::PanelRows {
public:
    // Holds a reference to the list and is built inside Paint for one paint only; playing is the
    // index PlayingIndex already found, so it is not searched for again per row.
    EntryRows(Playlist& list, std::int64_t playing) : m_list(list), m_playing(playing) {}
    std::int64_t Count() const override { return static_cast<std::int64_t>(m_list.count()); }
    std::int64_t Selected() const override { return m_list.currentIndex(); }
    std::int64_t Playing() const override { return m_playing; }
    void Row(std::int64_t i, bool withThumbnail, skin::PanelRow* row) const override {
        const Playlist::Entry* e = m_list.entry(i);
        // An index with no entry leaves the row as the panel handed it in.
        if (!e)
            return;
        row->title = Playlist::Title(e->record->fullPath()).str();
        // Without thumbnails only the title is filled and the store is not consulted.
        if (!withThumbnail)
            return;
        FileRecordStore& store = m_list.store();
        FileInformation info;
        // The detail line is set only once the store has the record's information; until then the
        // row shows its title alone.
        if (store.getInformation(e->record, &info)) {
            row->detail = skin::FormatDuration(info.duration);
            if (info.width > 0 && info.height > 0) {
                // When FormatDuration gives an empty text the separator is skipped, so the size
                // stands alone.
                if (!row->detail.empty())
                    row->detail += "  \xC2\xB7  ";  // a middle dot between the two
                row->detail += std::to_string(info.width) + " \xC3\x97 " +
                               std::to_string(info.height);  // "320 × 240"
            }
        }
        // hasThumbnail tells the panel whether the store put a picture into the row.
        row->hasThumbnail = store.getThumbnail(e->record, &row->thumbnail);
    }

private:
    Playlist& m_list;
    std::int64_t m_playing;
};

}  // namespace

PlaylistView::PlaylistView(CommandSink sink) : m_sink(std::move(sink)) {}
PlaylistView::~PlaylistView() = default;

void PlaylistView::Place(const skin::Skin* skin, const skin::PlaylistElement* element,
                         const gfx::Rect& area) {
    // A null skin or element clears everything, including the panel, so Shown() is false and Paint
    // draws nothing.
    if (!skin || !element) {
        m_skin = nullptr;
        m_element = nullptr;
        m_area = {};
        m_panel.reset();
        return;
    }
    // The panel is rebuilt only when the skin or element pointer changes (or none exists), so a
    // new area alone keeps the existing panel.
    if (skin != m_skin || element != m_element || !m_panel)
        m_panel = std::make_unique<skin::PlaylistPanel>(*skin, *element);
    m_skin = skin;
    m_element = element;
    m_area = area;
}

skin::PanelLayout PlaylistView::Layout(const PlaylistViewInput& in) const {
    // Without a panel the row height falls back to 1.
    const int rowHeight = m_panel ? m_panel->RowHeight(in.thumbnails) : 1;
    return skin::PanelLayout(m_area, rowHeight,
                             in.list ? static_cast<std::int64_t>(in.list->count()) : 0);
}

std::int64_t PlaylistView::PlayingIndex(const PlaylistViewInput& in) {
    // Nothing open or no list also clears the cache, so the next open file is searched afresh.
    if (!in.list || in.openFile.empty()) {
        m_playingFile.clear();
        m_playingIndex = -1;
        return -1;
    }
    const Playlist& list = *in.list;
    auto matches = [&](std::int64_t i) {
        const Playlist::Entry* e = list.entry(i);
        return e && e->record->fullPath().str() == in.openFile;
    };
    // The cached index is reused only while it still holds that path, so an insert, delete or move
    // that shifts the entry forces a new search.
    if (in.openFile == m_playingFile && matches(m_playingIndex))
        return m_playingIndex;
    m_playingFile = in.openFile;
    // Usually the current entry is what plays; else search the list.
    m_playingIndex = -1;
    if (matches(list.currentIndex())) {
        m_playingIndex = list.currentIndex();
    } else {
        // A linear search; with duplicate paths the first match wins, unless the current entry
        // already matched.
        for (std::int64_t i = 0; i < static_cast<std::int64_t>(list.count()); ++i)
            if (matches(i)) {
                m_playingIndex = i;
                break;
            }
    }
    return m_playingIndex;
}

PlaylistView::Look PlaylistView::LookOf(const PlaylistViewInput& in) {
    // Each row adds the record pointer as an integer and, with thumbnails, a second value: bit 0
    // whether information is known, the thumbnail state shifted above it; information known and
    // state 2 gives 1 | 4 = 5. A gatherer answer changes these values and so triggers a repaint.
    Look look;
    look.element = m_element;
    look.area = m_area;
    look.thumbnails = in.thumbnails;
    look.scroll = m_scroll;
    // Without a list, count, selected and playing keep their -1 defaults and rows stays empty.
    if (!in.list)
        return look;
    look.count = static_cast<std::int64_t>(in.list->count());
    look.selected = in.list->currentIndex();
    // PlayingIndex also refreshes its cache, which is why LookOf is not const.
    look.playing = PlayingIndex(in);
    const auto [first, last] = Layout(in).VisibleRows(m_scroll);
    FileRecordStore& store = in.list->store();
    // The loop treats the visible range as half-open, first included and last excluded.
    for (std::int64_t i = first; i < last; ++i) {
        const FileRecord* r = in.list->entry(i)->record;
        look.rows.push_back(reinterpret_cast<std::uintptr_t>(r));
        if (in.thumbnails) {
            // What the row can show of the record: information, picture.
            const bool info = store.getInformation(r, nullptr);
            look.rows.push_back((info ? 1u : 0u) | (std::uintptr_t{store.thumbnailState(r)} << 1));
        }
    }
    return look;
}

bool PlaylistView::Update(const PlaylistViewInput& in) {
    if (!Shown())
        return false;
    const skin::PanelLayout layout = Layout(in);
    const std::int64_t selected = in.list ? in.list->currentIndex() : -1;
    // m_followed starts at -2, unlike the -1 of no selection, so the first Update always scrolls
    // to the selection.
    if (selected != m_followed) {
        // The selection moved (keys, a click, the next file): keep it in view.
        m_followed = selected;
        m_scroll = layout.ScrollToShow(selected, m_scroll);
    }
    // Clamped on every call, since the count or the area may have shrunk since the scroll was set.
    m_scroll = layout.ClampScroll(m_scroll);
    // Before the first Paint m_painted is empty, so the answer is true.
    return !m_painted || !(*m_painted == LookOf(in));
}

void PlaylistView::Paint(gfx::Bitmap& target, const PlaylistViewInput& in) {
    if (!Shown() || !m_panel)
        return;
    // Update runs first so the snapshot stored next matches the scroll that is actually painted;
    // later Updates compare against it.
    Update(in);
    m_painted = LookOf(in);
    if (!in.list) {
        // With no list the panel still paints, with zero rows and nothing selected or playing.
        struct NoRows final : skin::PanelRows {
            std::int64_t Count() const override { return 0; }
            std::int64_t Selected() const override { return -1; }
            std::int64_t Playing() const override { return -1; }
            void Row(std::int64_t, bool, skin::PanelRow*) const override {}
        } none;
        m_panel->Paint(target, m_area, in.thumbnails, m_scroll, none);
        return;
    }
    // Uses the playing index from the snapshot just taken, so the painted highlight and the Look
    // agree.
    const EntryRows rows(*in.list, m_painted->playing);
    m_panel->Paint(target, m_area, in.thumbnails, m_scroll, rows);
    // Every row shown gets its information and picture; the gatherer works
    // on its own thread and answers with a repaint (command 110).
    if (in.thumbnails && !in.list->isBusy()) {
        const auto [first, last] = Layout(in).VisibleRows(m_scroll);
        // An empty visible range asks for nothing.
        if (last > first)
            in.list->readAhead(first, last - first);
    }
}

bool PlaylistView::Click(int x, int y, const PlaylistViewInput& in) {
    if (!Shown() || !m_area.Contains(x, y))
        return false;
    const std::int64_t row = Layout(in).RowAt(x, y, m_scroll);
    // When RowAt gives a negative row the selection stays and m_dragRow is negative, so Drag does
    // nothing; the click is still the panel's.
    if (row >= 0 && in.list)
        in.list->setCurrentIndex(row);
    m_dragRow = in.list ? row : -1;
    return true;
}

bool PlaylistView::Drag(int x, int y, const PlaylistViewInput& in) {
    (void)x;
    if (m_dragRow < 0 || !in.list || !Shown())
        return false;
    const std::int64_t count = static_cast<std::int64_t>(in.list->count());
    // The list may have shrunk since the click, so a row past its end ends the drag.
    if (m_dragRow >= count) {
        m_dragRow = -1;
        return false;
    }
    // The row under the pointer. Above or below the panel the list scrolls
    // a row a move, and the entry goes to the edge row.
    const skin::PanelLayout layout = Layout(in);
    if (y < m_area.top)
        m_scroll = layout.ClampScroll(m_scroll - layout.rowHeight());
    else if (y >= m_area.bottom)
        m_scroll = layout.ClampScroll(m_scroll + layout.rowHeight());
    // E.g. top 100, row height 20, scroll 40 and y 155: (155 - 100 + 40) / 20 = 4, so the pointer
    // is over entry 4, clamped to the last entry.
    const int inside = std::clamp(y, m_area.top, m_area.bottom - 1);
    const std::int64_t under = std::clamp<std::int64_t>(
        (std::int64_t{inside} - m_area.top + m_scroll) / layout.rowHeight(), 0, count - 1);
    if (under == m_dragRow)
        return false;
    const std::int64_t step = under > m_dragRow ? 1 : -1;
    // Adjacent swaps carry the entry while those between shift one step the other way; from 2 to 5
    // the swaps are (2,3), (3,4), (4,5).
    while (m_dragRow != under) {
        in.list->swap(m_dragRow, m_dragRow + step);
        m_dragRow += step;
    }
    return true;
}

bool PlaylistView::DoubleClick(int x, int y, const PlaylistViewInput& in) {
    if (!Shown() || !m_area.Contains(x, y))
        return false;
    const std::int64_t row = Layout(in).RowAt(x, y, m_scroll);
    // A double click inside the area but off the rows is consumed and does nothing.
    if (row < 0 || !in.list)
        return true;
    in.list->setCurrentIndex(row);
    // What plays stops first, so that play opens the chosen entry.
    if (!in.openFile.empty())
        m_sink(kCmdStopPlayback);
    m_sink(kCmdPlayPause);
    return true;
}

bool PlaylistView::Wheel(int x, int y, int delta, const PlaylistViewInput& in) {
    if (!Shown() || !m_area.Contains(x, y))
        return false;
    const skin::PanelLayout layout = Layout(in);
    // Up (a positive delta) shows earlier rows.
    const std::int64_t step = std::int64_t{delta} * kPanelWheelRows * layout.rowHeight() / 120;
    m_scroll = layout.ClampScroll(m_scroll - step);
    return true;
}

}  // namespace morvent
