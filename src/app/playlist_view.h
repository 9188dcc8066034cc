#pragma once
// PlaylistView: the playlist's entries in the panel of the skin's PLAYLIST
// element. It keeps the scroll offset (following the selection when it moves),
// turns clicks into the current entry, double clicks into playing it, a drag
// into moving the entry and the wheel into scrolling, paints the rows through skin::PlaylistPanel,
// and asks the playlist's gatherer for the information and thumbnails of the rows it shows. The
// window that holds it says where the panel is and what the player is doing; nothing here reaches a
// window.
//
// Threads: the user-interface thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/gfx/bitmap.h"
#include "skin/playlist_panel.h"
#include "skin/skin.h"

namespace morvent {

class Playlist;

// The player as the panel sees it at one moment.
struct PlaylistViewInput {
    Playlist* list = nullptr;
    std::string openFile;  // the open file's full path; empty while nothing is open
    bool thumbnails = true;
};

// Wheel steps: rows moved per notch (120 units).
inline constexpr int kPanelWheelRows = 3;

class PlaylistView {
public:
    // Receives the commands a double click sends (posted by the owner).
    using CommandSink = std::function<void(std::uint32_t command)>;
    explicit PlaylistView(CommandSink sink);
    ~PlaylistView();

    // Where the panel is now: the skin's effective element and its rectangle
    // (window coordinates); null hides the panel.
    void Place(const skin::Skin* skin, const skin::PlaylistElement* element, const gfx::Rect& area);
    bool Shown() const { return m_element != nullptr && !m_area.empty(); }
    const gfx::Rect& area() const { return m_area; }
    std::int64_t scroll() const { return m_scroll; }
    skin::PanelLayout Layout(const PlaylistViewInput& in) const;

    // Brings the view up to date with the player (the selection that moved
    // is scrolled into view) and tells whether its picture differs from the
    // one last painted.
    bool Update(const PlaylistViewInput& in);
    // Paints the panel into target; then asks the gatherer for what the
    // shown rows lack, unless it is busy already.
    void Paint(gfx::Bitmap& target, const PlaylistViewInput& in);

    // Mouse input at window coordinates; true when the point is in the panel
    // (the message is the panel's).
    bool Click(int x, int y, const PlaylistViewInput& in);
    bool DoubleClick(int x, int y, const PlaylistViewInput& in);
    bool Wheel(int x, int y, int delta, const PlaylistViewInput& in);
    // The pointer moves with the button held after a click on a row: the
    // entry follows it up or down the list (the others make room). True
    // when the list changed.
    bool Drag(int x, int y, const PlaylistViewInput& in);
    // The button is up: no entry follows the pointer any more.
    void Release() { m_dragRow = -1; }

    // The entry that plays: the one whose full path is the open file; -1.
    std::int64_t PlayingIndex(const PlaylistViewInput& in);

private:
    // What the picture depends on; a change means a repaint.
    struct Look {
        std::int64_t count = -1, selected = -1, playing = -1, scroll = -1;
        bool thumbnails = false;
        const skin::PlaylistElement* element = nullptr;
        gfx::Rect area;
        // Per shown row: its record and how much of it is known.
        std::vector<std::uintptr_t> rows;
        friend bool operator==(const Look&, const Look&) = default;
    };
    Look LookOf(const PlaylistViewInput& in);

    CommandSink m_sink;
    const skin::Skin* m_skin = nullptr;
    const skin::PlaylistElement* m_element = nullptr;
    gfx::Rect m_area;
    std::unique_ptr<skin::PlaylistPanel> m_panel;  // for m_element
    std::int64_t m_scroll = 0;
    std::int64_t m_followed = -2;  // the selection the scroll last followed
    std::int64_t m_dragRow = -1;   // the entry that follows the pointer; -1 none
    std::optional<Look> m_painted;
    // The playing entry as last found, to avoid a search of the list on
    // every frame.
    std::string m_playingFile;
    std::int64_t m_playingIndex = -1;
};

}  // namespace morvent
