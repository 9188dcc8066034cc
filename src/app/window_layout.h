#pragma once
// The main window's place and size: snapping to the edges of the work area,
// docking, sizing the window round the video, the picture's zoom inside the
// video area, and full screen with the windowed rectangle kept for the way
// back. The arithmetic is in free functions that tests call directly;
// WindowLayout applies it to the main window.
//
// Threads: the user-interface thread.
#include <cstdint>
#include <functional>

#include "platform/display/display.h"
#include "platform/ui/window_system.h"

namespace morvent {

// Moves (x, y) onto a work-area edge when it lies within arrange pixels of
// it (x against the left and right edges while y is within the vertical
// span, and the other way round). True when it moved.
bool SnapPoint(int* x, int* y, const ui::Rect& work, int arrange);

// Whether the window sits against the right (bottom) edge of the work area
// and not against the left (top) one: such edges stay in place when the
// window changes size.
bool DockedRight(const ui::Rect& window, const ui::Rect& work, int arrange);
bool DockedBottom(const ui::Rect& window, const ui::Rect& work, int arrange);

// Snaps the four corners of a proposed window rectangle; moving one corner
// moves its two edges.
ui::Rect SnapRect(const ui::Rect& r, const ui::Rect& work, int arrange);

// The window rectangle that shows a video area of target size, keeping the
// docked edges of the current video area (inner) in place. windowFor turns
// a video area into the window rectangle the skin allows (its limits may
// make it larger); innerOf does the reverse.
ui::Rect SizeToVideoRect(const ui::Rect& inner, int targetWidth, int targetHeight, bool dockRight,
                         bool dockBottom, const std::function<ui::Rect(const ui::Rect&)>& windowFor,
                         const std::function<ui::Rect(const ui::Rect&)>& innerOf);

// The picture's rectangle in the video area: fitted with its display shape,
// then scaled to 100 + 3 x zoom percent (at most 400), or with panorama to
// fill the area (at least 101 percent); centred.
inline constexpr int kZoomStepPercent = 3;
inline constexpr int kMaxZoomPercent = 400;
display::Rect ZoomedPicture(const ui::Rect& area, int displayWidth, int displayHeight, int zoom,
                            bool panorama);

// Full screen and the windowed rectangle kept meanwhile.
class WindowLayout {
public:
    struct Mode {
        int width = 0, height = 0, bitsPerPixel = 1, rate = 0;  // 1: keep the mode
    };
    // Applies full screen (with the display mode when one is asked for),
    // the topmost state and the rectangle to the window. False when the
    // display mode was refused (the window still covers the screen).
    bool Apply(ui::WindowId window, bool fullScreen, bool onTop, const Mode& mode);
    bool FullScreen() const { return m_previousFullScreen; }
    // The rectangle the window had before full screen.
    const ui::Rect& WindowedRect() const { return m_windowed; }
    // Full screen while another program is active goes to the bottom, and
    // comes back on top when the player is active again.
    void Activated(ui::WindowId window, bool active);

    int zoom() const { return m_zoom; }
    void setZoom(int zoom) { m_zoom = zoom; }

private:
    bool m_previousFullScreen = false;
    ui::Rect m_windowed;
    int m_zoom = 0;
};

}  // namespace morvent
