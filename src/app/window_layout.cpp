/*
 * Computes the main window's geometry and applies full screen. SnapPoint is the primitive:
 * SnapRect probes corners with it, and DockedRight and DockedBottom probe edge points with it, all
 * against the work area. SizeToVideoRect and ZoomedPicture are pure arithmetic over the rectangles
 * passed in, with the skin's mapping supplied as callbacks. WindowLayout keeps the windowed
 * rectangle and the last full-screen state between Apply calls, and Activated uses that state to
 * raise or lower a full-screen window.
 */
#include "app/window_layout.h"

#include <algorithm>
#include <cstdlib>

namespace morvent {

bool SnapPoint(int* x, int* y, const ui::Rect& work, int arrange) {
    const int x0 = *x, y0 = *y;
    // An arrange of zero or less disables snapping, and the function then returns false.
    if (arrange > 0) {
        if (y0 >= work.top && y0 <= work.bottom) {
            // The left edge wins when both edges are within reach. For example, with a work area
            // of 0..1920 and arrange 10, x 1915 becomes 1920.
            if (std::abs(x0 - work.left) < arrange)
                *x = work.left;
            else if (std::abs(x0 - work.right) < arrange)
                *x = work.right;
        }
        if (x0 >= work.left && x0 <= work.right) {
            if (std::abs(y0 - work.top) < arrange)
                *y = work.top;
            else if (std::abs(y0 - work.bottom) < arrange)
                *y = work.bottom;
        }
    }
    return *x != x0 || *y != y0;
}

namespace {

// A point counts as snapped when it, or the point one pixel down and right
// of it, would move.
bool Snaps(int x, int y, const ui::Rect& work, int arrange) {
    int a = x, b = y;
    if (SnapPoint(&a, &b, work, arrange))
        return true;
    // The shifted probe also counts a point exactly arrange pixels before an edge: with an edge at
    // 100 and arrange 10, x 90 misses on its own, but its probe at 91 snaps.
    a = x + 1;
    b = y + 1;
    return SnapPoint(&a, &b, work, arrange);
}

}  // namespace

bool DockedRight(const ui::Rect& w, const ui::Rect& work, int arrange) {
    auto edge = [&](int x) {
        // Each vertical edge is probed at two points, 2 x arrange in from its ends, and either
        // probe snapping counts.
        return Snaps(x, w.top + 2 * arrange, work, arrange) ||
               Snaps(x, w.bottom - 2 * arrange, work, arrange);
    };
    // A window is docked right only when its right edge snaps and its left edge does not, so a
    // window as wide as the work area is docked to neither side.
    return edge(w.right) && !edge(w.left);
}

bool DockedBottom(const ui::Rect& w, const ui::Rect& work, int arrange) {
    auto edge = [&](int y) {
        return Snaps(w.left + 2 * arrange, y, work, arrange) ||
               Snaps(w.right - 2 * arrange, y, work, arrange);
    };
    return edge(w.bottom) && !edge(w.top);
}

ui::Rect SnapRect(const ui::Rect& r, const ui::Rect& work, int arrange) {
    ui::Rect out = r;
    // Top-left and bottom-right decide; the other two corners only confirm
    // the same edges.
    int x = r.left, y = r.top;
    SnapPoint(&x, &y, work, arrange);
    const int dxLeft = x - r.left, dyTop = y - r.top;
    x = r.right;
    y = r.bottom;
    SnapPoint(&x, &y, work, arrange);
    const int dxRight = x - r.right, dyBottom = y - r.bottom;
    // A window is moved, not stretched: one shift per axis, the left/top
    // edge first.
    const int dx = dxLeft ? dxLeft : dxRight;
    const int dy = dyTop ? dyTop : dyBottom;
    out.left += dx;
    out.right += dx;
    out.top += dy;
    out.bottom += dy;
    return out;
}

ui::Rect SizeToVideoRect(const ui::Rect& inner, int targetWidth, int targetHeight, bool dockRight,
                         bool dockBottom, const std::function<ui::Rect(const ui::Rect&)>& windowFor,
                         const std::function<ui::Rect(const ui::Rect&)>& innerOf) {
    ui::Rect target = inner;
    // The docked edge stays fixed and the opposite edge moves to give the target size. On an
    // undocked axis, the left or top edge stays.
    if (dockRight) {
        target.left = inner.right - targetWidth;
    } else {
        target.right = inner.left + targetWidth;
    }
    if (dockBottom) {
        target.top = inner.bottom - targetHeight;
    } else {
        target.bottom = inner.top + targetHeight;
    }
    ui::Rect window = windowFor(target);
    // The skin's limits may have grown the area past the docked edge: shift
    // it back by the excess.
    const ui::Rect got = innerOf(window);
    int dx = 0, dy = 0;
    // Only growth past a docked edge is corrected. For example, with inner.right 800 and got.right
    // 820, the window shifts left by 20.
    if (dockRight && got.right > inner.right)
        dx = inner.right - got.right;
    if (dockBottom && got.bottom > inner.bottom)
        dy = inner.bottom - got.bottom;
    window.left += dx;
    window.right += dx;
    window.top += dy;
    window.bottom += dy;
    return window;
}

display::Rect ZoomedPicture(const ui::Rect& area, int displayWidth, int displayHeight, int zoom,
                            bool panorama) {
    const int aw = area.width(), ah = area.height();
    // With an empty area or display size, the picture is the area itself, with negative sizes
    // clamped to 0.
    if (aw <= 0 || ah <= 0 || displayWidth <= 0 || displayHeight <= 0)
        return display::Rect{area.left, area.top, std::max(aw, 0), std::max(ah, 0)};
    // The fitted size keeps the display shape.
    std::int64_t fw = aw;
    // The products are 64-bit. Example: an 800x600 area with a 1920x1080 display gives fh 450,
    // which fits, so the fitted size is 800x450.
    std::int64_t fh = std::int64_t{aw} * displayHeight / displayWidth;
    if (fh > ah) {
        fh = ah;
        fw = std::int64_t{ah} * displayWidth / displayHeight;
    }
    int percent = 100 + kZoomStepPercent * zoom;
    if (panorama) {
        // Enough to fill the area in both directions.
        const std::int64_t pw = fw > 0 ? (std::int64_t{aw} * 100 + fw - 1) / fw : 100;
        const std::int64_t ph = fh > 0 ? (std::int64_t{ah} * 100 + fh - 1) / fh : 100;
        percent = static_cast<int>(std::max<std::int64_t>({pw, ph, 101}));
    }
    // A zoom of -40 gives -20 percent, which the clamp raises to 1.
    percent = std::clamp(percent, 1, kMaxZoomPercent);
    const int w = static_cast<int>(std::max<std::int64_t>(fw * percent / 100, 1));
    const int h = static_cast<int>(std::max<std::int64_t>(fh * percent / 100, 1));
    // A picture larger than the area gets negative offsets and is centred on it.
    return display::Rect{area.left + (aw - w) / 2, area.top + (ah - h) / 2, w, h};
}

bool WindowLayout::Apply(ui::WindowId window, bool fullScreen, bool onTop, const Mode& mode) {
    bool modeOk = true;
    ui::Rect rect = ui::WindowRect(window);
    // The windowed rectangle is kept from the last layout that was not
    // full screen.
    if (m_previousFullScreen)
        rect = m_windowed;
    else
        m_windowed = rect;
    // At this point, rect is the saved windowed rectangle when the last layout was full screen,
    // and the current one otherwise.
    if (fullScreen) {
        // A bitsPerPixel of 1, or no size given, keeps the current mode. A refused mode also falls
        // back to plain full screen.
        if (mode.bitsPerPixel != 1 && mode.width > 0 && mode.height > 0)
            modeOk = ui::SetFullScreenMode(window, mode.width, mode.height, mode.bitsPerPixel,
                                           mode.rate);
        if (!modeOk || mode.bitsPerPixel == 1 || mode.width <= 0 || mode.height <= 0)
            ui::SetFullScreen(window, true);
        ui::SetWindowTopmost(window, true);
    } else {
        if (ui::IsFullScreen(window))
            ui::SetFullScreen(window, false);
        ui::SetWindowTopmost(window, onTop);
        // The window moves only when the saved rectangle is non-empty and differs from where the
        // window is now.
        if (rect.width() > 0 && rect.height() > 0 && !(ui::WindowRect(window) == rect))
            ui::MoveWindow(window, rect, true);
    }
    m_previousFullScreen = fullScreen;
    ui::InvalidateWindow(window);
    return modeOk;
}

void WindowLayout::Activated(ui::WindowId window, bool active) {
    // Only a full-screen layout reacts to activation.
    if (!m_previousFullScreen)
        return;
    if (active)
        ui::SetWindowTopmost(window, true);
    else
        ui::LowerWindow(window);
}

}  // namespace morvent
