#include "platform/ui/x11_window.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

#include <algorithm>

namespace morvent::ui::x11 {

namespace {

bool X11Of(SDL_Window* w, ::Display** dpy, ::Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!w || !SDL_GetWindowWMInfo(w, &info) || info.subsystem != SDL_SYSWM_X11)
        return false;
    *dpy = info.info.x11.display;
    *window = info.info.x11.window;
    return *dpy != nullptr;
}

}  // namespace

bool ShapeWindow(SDL_Window* w, const std::vector<Rect>* rects) {
    ::Display* dpy = nullptr;
    ::Window window = 0;
    if (!X11Of(w, &dpy, &window))
        return false;
    int event = 0, error = 0;
    if (!XShapeQueryExtension(dpy, &event, &error))
        return false;
    if (!rects) {
        XShapeCombineMask(dpy, window, ShapeBounding, 0, 0, None, ShapeSet);
    } else {
        std::vector<XRectangle> xr;
        xr.reserve(rects->size());
        for (const Rect& r : *rects) {
            if (r.width() <= 0 || r.height() <= 0)
                continue;
            xr.push_back({static_cast<short>(std::clamp(r.left, -32768, 32767)),
                          static_cast<short>(std::clamp(r.top, -32768, 32767)),
                          static_cast<unsigned short>(std::min(r.width(), 65535)),
                          static_cast<unsigned short>(std::min(r.height(), 65535))});
        }
        // Our regions come sorted in bands, the order the server takes as is.
        XShapeCombineRectangles(dpy, window, ShapeBounding, 0, 0, xr.data(),
                                static_cast<int>(xr.size()), ShapeSet, YXBanded);
    }
    XFlush(dpy);
    return true;
}

void LowerWindow(SDL_Window* w) {
    ::Display* dpy = nullptr;
    ::Window window = 0;
    if (!X11Of(w, &dpy, &window))
        return;
    XLowerWindow(dpy, window);
    XFlush(dpy);
}

}  // namespace morvent::ui::x11
