#include "platform/ui/x11_window.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xatom.h>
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

namespace {

// Whether the window manager announces _NET_WM_MOVERESIZE.
bool ManagerMoves(::Display* dpy) {
    const Atom supported = XInternAtom(dpy, "_NET_SUPPORTED", True);
    const Atom moveResize = XInternAtom(dpy, "_NET_WM_MOVERESIZE", True);
    if (supported == None || moveResize == None)
        return false;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy, DefaultRootWindow(dpy), supported, 0, 4096, False, XA_ATOM, &type,
                           &format, &count, &after, &data) != Success ||
        !data)
        return false;
    bool found = false;
    if (type == XA_ATOM && format == 32) {
        const auto* atoms = reinterpret_cast<const Atom*>(data);
        for (unsigned long i = 0; i < count && !found; ++i) found = atoms[i] == moveResize;
    }
    XFree(data);
    return found;
}

}  // namespace

bool RootPosition(SDL_Window* w, int* x, int* y) {
    ::Display* dpy = nullptr;
    ::Window window = 0;
    if (!X11Of(w, &dpy, &window))
        return false;
    ::Window child = 0;
    return XTranslateCoordinates(dpy, window, DefaultRootWindow(dpy), 0, 0, x, y, &child) != 0;
}

bool PointerInWindow(SDL_Window* w, int* x, int* y) {
    ::Display* dpy = nullptr;
    ::Window window = 0;
    if (!X11Of(w, &dpy, &window))
        return false;
    ::Window root = 0, child = 0;
    int rx = 0, ry = 0;
    unsigned int mask = 0;
    return XQueryPointer(dpy, window, &root, &child, &rx, &ry, x, y, &mask) != 0;
}

bool BeginMoveResize(SDL_Window* w, int rootX, int rootY, HitArea area) {
    ::Display* dpy = nullptr;
    ::Window window = 0;
    if (!X11Of(w, &dpy, &window) || !ManagerMoves(dpy))
        return false;
    // The directions of _NET_WM_MOVERESIZE.
    long direction = 8;  // move
    switch (area) {
        case HitArea::kTopLeft:
            direction = 0;
            break;
        case HitArea::kTop:
            direction = 1;
            break;
        case HitArea::kTopRight:
            direction = 2;
            break;
        case HitArea::kRight:
            direction = 3;
            break;
        case HitArea::kBottomRight:
            direction = 4;
            break;
        case HitArea::kBottom:
            direction = 5;
            break;
        case HitArea::kBottomLeft:
            direction = 6;
            break;
        case HitArea::kLeft:
            direction = 7;
            break;
        case HitArea::kCaption:
            direction = 8;
            break;
        default:
            return false;
    }
    // The press grabbed the pointer for us; the manager needs it.
    XUngrabPointer(dpy, CurrentTime);
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = XInternAtom(dpy, "_NET_WM_MOVERESIZE", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = rootX;
    e.xclient.data.l[1] = rootY;
    e.xclient.data.l[2] = direction;
    e.xclient.data.l[3] = 1;  // the left button
    e.xclient.data.l[4] = 1;  // from an ordinary program
    XSendEvent(dpy, DefaultRootWindow(dpy), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &e);
    // The manager keeps the release; without one SDL would take the button
    // as still down and drop the next press.
    int x = 0, y = 0;
    ::Window child = 0;
    XTranslateCoordinates(dpy, DefaultRootWindow(dpy), window, rootX, rootY, &x, &y, &child);
    XEvent up{};
    up.xbutton.type = ButtonRelease;
    up.xbutton.display = dpy;
    up.xbutton.window = window;
    up.xbutton.root = DefaultRootWindow(dpy);
    up.xbutton.time = CurrentTime;
    up.xbutton.x = x;
    up.xbutton.y = y;
    up.xbutton.x_root = rootX;
    up.xbutton.y_root = rootY;
    up.xbutton.state = Button1Mask;
    up.xbutton.button = Button1;
    up.xbutton.same_screen = True;
    XSendEvent(dpy, window, False, ButtonReleaseMask, &up);
    XFlush(dpy);
    return true;
}

namespace {

XErrorHandler g_previousHandler = nullptr;

// SDL wakes its waiting thread with an event sent, over a second connection,
// to a window it picked when the wait began; a thread that wakes it just as
// the waiting thread destroys that window (a menu closing) gets BadWindow
// back, which Xlib's default handler turns into an exit. The wake-up is
// harmless to lose: the loop never waits longer than its next timer.
int FilterErrors(::Display* dpy, XErrorEvent* e) {
    constexpr unsigned char kSendEvent = 25;
    if (e->error_code == BadWindow && e->request_code == kSendEvent)
        return 0;
    return g_previousHandler ? g_previousHandler(dpy, e) : 0;
}

}  // namespace

void IgnoreLostWakeups() {
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    g_previousHandler = XSetErrorHandler(FilterErrors);
}

}  // namespace morvent::ui::x11
