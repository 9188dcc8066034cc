/*
 * Runs the UI backend on SDL2: native windows are created, moved, shown and painted through SDL,
 * and SDL events are turned into the program's window messages and queued with QueueInput. Each
 * window sits in two maps, program id to SDL window and SDL window id back to program id, and the
 * event handlers find their target through the second. A window can also get a renderer-backed
 * display through DisplayNative; from then on filling and presenting go through that renderer
 * instead of the window surface. Pump waits for and drains events, and Wake pushes a registered
 * event that only ends such a wait. MakeSdlBackend sets hints, starts SDL video and events and
 * registers that event, so it must run before any backend call.
 */
#include "platform/ui/sdl_backend.h"

#include <SDL2/SDL.h>

#include <algorithm>

#include <charconv>
#include <cstdlib>
#include <map>

#include <string>
#include <vector>

#include "platform/display/display.h"
#include "platform/file_io.h"
#include "platform/log.h"
#include "platform/shell.h"
#include "platform/text_string.h"
#include "platform/ui/x11_window.h"

namespace morvent::ui {

namespace {

// Owns every SDL window, renderer, texture and cursor it creates and frees them in DestroyNative,
// ReleaseDisplay or the destructor; a left press on a non-client area is handed to the window
// manager through the X11 helpers or followed here as a drag.
class SdlBackend : public Backend {
public:
    // The event type registered by MakeSdlBackend; Handle drops events of this type, so they serve
    // only to end a wait in Pump.
    explicit SdlBackend(Uint32 wakeEvent) : m_wakeEvent(wakeEvent) {}

    // Each window's display is released before its SDL window is destroyed, because the renderer
    // belongs to the window; the subsystems that MakeSdlBackend started are shut down last.
    ~SdlBackend() override {
        for (auto& [id, c] : m_cursors) SDL_FreeCursor(c);
        for (auto& [id, w] : m_windows) {
            ReleaseDisplay(id);
            SDL_DestroyWindow(w);
        }
        SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
    }

    bool CreateNative(WindowId id, const NativeWindowSpec& spec) override {
        // Every window is created hidden and shown at the end only if kWsVisible is set, so it
        // appears with its final title, position and size.
        Uint32 flags = SDL_WINDOW_HIDDEN;
        // A popup without a caption draws its own frame (the skin does).
        if ((spec.style & kWsPopup) && (spec.style & kWsCaption) != kWsCaption) {
            flags |= SDL_WINDOW_BORDERLESS;
        }
        // Popup menus and tooltips are borderless, kept off the taskbar and above other windows;
        // when both bits are set, the else-if makes the menu flags win.
        if (spec.exStyle & kWsExPopupMenu)
            flags |= SDL_WINDOW_BORDERLESS | SDL_WINDOW_POPUP_MENU | SDL_WINDOW_SKIP_TASKBAR |
                     SDL_WINDOW_ALWAYS_ON_TOP;
        else if (spec.exStyle & kWsExTooltip)
            flags |= SDL_WINDOW_BORDERLESS | SDL_WINDOW_TOOLTIP | SDL_WINDOW_SKIP_TASKBAR |
                     SDL_WINDOW_ALWAYS_ON_TOP;
        // OpenGL is asked for only when the window wants a renderer, a display exists and the
        // preference allows a GPU renderer, so a later GPU renderer in DisplayNative finds the
        // window ready for it.
        if ((spec.exStyle & kWsExRenderer) && !Headless() &&
            display::MayUseGpuRenderer(display::CurrentRendererPreference()))
            flags |= SDL_WINDOW_OPENGL;
        SDL_Window* w = SDL_CreateWindow(spec.title.c_str(), spec.rect.left, spec.rect.top,
                                         spec.rect.width(), spec.rect.height(), flags);
        if (!w)
            return false;
        // Both maps are filled together; without the reverse entry Id() returns 0 and every event
        // for this window is dropped.
        m_windows[id] = w;
        m_ids[SDL_GetWindowID(w)] = id;
        if (spec.style & kWsVisible)
            SDL_ShowWindow(w);
        return true;
    }

    // An unknown id is a no-op. The SDL id is unregistered first so events still queued for the
    // window are ignored, a drag on it ends and releases the capture, and the display goes before
    // the window it draws into.
    void DestroyNative(WindowId id) override {
        auto it = m_windows.find(id);
        if (it == m_windows.end())
            return;
        m_ids.erase(SDL_GetWindowID(it->second));
        m_hitTests.erase(id);
        if (m_drag.window == id)
            EndDrag();
        ReleaseDisplay(id);
        SDL_DestroyWindow(it->second);
        m_windows.erase(it);
    }

    void MoveNative(WindowId id, const Rect& r) override {
        if (SDL_Window* w = Get(id)) {
            SDL_SetWindowPosition(w, r.left, r.top);
            // Width and height are raised to at least 1: a rect with left equal to right, say 10
            // and 10, gives a window 1 pixel wide.
            SDL_SetWindowSize(w, std::max(r.width(), 1), std::max(r.height(), 1));
        }
    }

    void ShowNative(WindowId id, int command) override {
        SDL_Window* w = Get(id);
        if (!w)
            return;
        // Every command but kSwHide shows the window first, so minimizing, maximizing or restoring
        // a hidden window also makes it visible; unknown commands only show it.
        switch (command) {
            case kSwHide:
                SDL_HideWindow(w);
                break;
            case kSwMinimize:
            case kSwShowMinimized:
                SDL_ShowWindow(w);
                SDL_MinimizeWindow(w);
                break;
            case kSwShowMaximized:
                SDL_ShowWindow(w);
                SDL_MaximizeWindow(w);
                break;
            case kSwRestore:
                SDL_ShowWindow(w);
                SDL_RestoreWindow(w);
                break;
            default:
                SDL_ShowWindow(w);
                break;
        }
    }

    void SetTitleNative(WindowId id, const std::string& title) override {
        if (SDL_Window* w = Get(id))
            SDL_SetWindowTitle(w, title.c_str());
    }

    void RaiseNative(WindowId id) override {
        if (SDL_Window* w = Get(id))
            SDL_RaiseWindow(w);
    }

    // The colour is 0xRRGGBB: 0x336699 gives red 0x33, green 0x66, blue 0x99, fully opaque. Once a
    // renderer owns the window the fill goes through it and is presented at once; otherwise the
    // window surface is filled and updated.
    void FillNative(WindowId id, std::uint32_t rgb) override {
        SDL_Window* w = Get(id);
        if (!w)
            return;
        if (WindowDisplay* d = FindDisplay(id)) {
            SDL_SetRenderDrawColor(d->renderer, (rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF,
                                   0xFF);
            SDL_RenderClear(d->renderer);
            SDL_RenderPresent(d->renderer);
            return;
        }
        SDL_Surface* s = SDL_GetWindowSurface(w);
        if (!s)
            return;
        SDL_FillRect(s, nullptr,
                     SDL_MapRGB(s->format, (rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF));
        SDL_UpdateWindowSurface(w);
    }

    // The pixels are ARGB8888 rows whose pitch counts pixels, not bytes: width 800 with pitch 800
    // gives 3200-byte rows. The picture lands at the window's top-left corner, unscaled.
    bool PresentNative(WindowId id, const std::uint32_t* pixels, int width, int height,
                       int pitch) override {
        SDL_Window* w = Get(id);
        if (!w)
            return false;
        if (WindowDisplay* d = FindDisplay(id))
            return PresentThroughRenderer(*d, pixels, width, height, pitch);
        SDL_Surface* dst = SDL_GetWindowSurface(w);
        if (!dst)
            return false;
        // The surface wraps the caller's buffer without copying it; the const_cast only suits the
        // API, since the surface is read as a blit source and freed before returning.
        SDL_Surface* src =
            SDL_CreateRGBSurfaceWithFormatFrom(const_cast<std::uint32_t*>(pixels), width, height,
                                               32, pitch * 4, SDL_PIXELFORMAT_ARGB8888);
        if (!src)
            return false;
        // The picture is opaque whatever its alpha says: copy, do not blend.
        SDL_SetSurfaceBlendMode(src, SDL_BLENDMODE_NONE);
        bool ok = SDL_BlitSurface(src, nullptr, dst, nullptr) == 0;
        SDL_FreeSurface(src);
        // Success needs both the blit and the window update to succeed.
        return ok && SDL_UpdateWindowSurface(w) == 0;
    }

    bool FullScreenNative(WindowId id, bool on) override {
        SDL_Window* w = Get(id);
        // Fullscreen takes the desktop's own mode; false returns the window to windowed mode. A
        // missing window gives false.
        return w && SDL_SetWindowFullscreen(w, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0) == 0;
    }

    bool ShapeNative(WindowId id, const std::vector<Rect>* rects) override {
        SDL_Window* w = Get(id);
        if (!w)
            return false;
        // Shaping is left to the X11 helper, and its result is the answer.
        return x11::ShapeWindow(w, rects);
    }

    // Returns false only for an unknown window. A hit function that tests false removes the
    // window's entry, so its presses go back to being plain client presses.
    bool HitTestNative(WindowId id, HitTestFn hit) override {
        if (!Get(id))
            return false;
        // Asked at each left press (Handle): SDL's own hit test hands X11
        // window managers the wrong pointer position, and does nothing
        // without one.
        if (hit)
            m_hitTests[id] = std::make_unique<HitTestFn>(std::move(hit));
        else
            m_hitTests.erase(id);
        return true;
    }

    // Missing windows are skipped. Minimums are raised to 1 and maximums to at least the minimums:
    // min 300x200 with max 100x100 gives max 300x200.
    void SizeLimitsNative(WindowId id, int minWidth, int minHeight, int maxWidth,
                          int maxHeight) override {
        if (SDL_Window* w = Get(id)) {
            // A window with limits is one the user may size (SDL pins the
            // size of the others for the window manager).
            SDL_SetWindowResizable(w, SDL_TRUE);
            SDL_SetWindowMinimumSize(w, std::max(minWidth, 1), std::max(minHeight, 1));
            SDL_SetWindowMaximumSize(w, std::max(maxWidth, minWidth),
                                     std::max(maxHeight, minHeight));
        }
    }

    void TopmostNative(WindowId id, bool on) override {
        if (SDL_Window* w = Get(id))
            SDL_SetWindowAlwaysOnTop(w, on ? SDL_TRUE : SDL_FALSE);
    }

    // The always-on-top flag is dropped first, because a topmost window would stay above others
    // once lowered.
    void LowerNative(WindowId id) override {
        SDL_Window* w = Get(id);
        if (!w)
            return;
        SDL_SetWindowAlwaysOnTop(w, SDL_FALSE);
        x11::LowerWindow(w);
    }

    Rect WorkAreaNative() override {
        // SDL reads the root window's _NET_WORKAREA when the window manager
        // publishes it, and gives the screen otherwise.
        SDL_Rect r;
        // Only display 0 is asked. On failure or an empty area the whole screen rect is used.
        // SDL's x, y, w, h become left, top, right, bottom: x 0, y 27, w 1920, h 1053 gives {0,
        // 27, 1920, 1080}.
        if (SDL_GetDisplayUsableBounds(0, &r) != 0 || r.w <= 0 || r.h <= 0)
            return ScreenRect();
        return Rect{r.x, r.y, r.x + r.w, r.y + r.h};
    }

    // The mode is chosen on the window's display, or display 0 when SDL cannot tell which one. The
    // refresh rate is not checked: asking 800x600 at 60 accepts a closest 800x600 at 75 but
    // refuses a closest 1024x768. On success the window enters exclusive fullscreen in that mode.
    bool DisplayModeNative(WindowId id, int width, int height, int /*bitsPerPixel*/,
                           int rate) override {
        SDL_Window* w = Get(id);
        if (!w || width <= 0 || height <= 0)
            return false;
        SDL_DisplayMode want{};
        want.w = width;
        want.h = height;
        want.refresh_rate = rate;
        SDL_DisplayMode got{};
        const int display = std::max(SDL_GetWindowDisplayIndex(w), 0);
        // Only the size asked for will do; the depth is the desktop's own.
        if (!SDL_GetClosestDisplayMode(display, &want, &got) || got.w != width || got.h != height)
            return false;
        if (SDL_SetWindowDisplayMode(w, &got) != 0)
            return false;
        return SDL_SetWindowFullscreen(w, SDL_WINDOW_FULLSCREEN) == 0;
    }

    // A display is created on first request and cached per window. Headless runs always get the
    // software renderer. If no renderer can be made, nothing is cached and the next call tries
    // again. A fallback reason is logged once, when the display is made.
    display::Display* DisplayNative(WindowId id) override {
        if (WindowDisplay* d = FindDisplay(id))
            return d->display.get();
        SDL_Window* w = Get(id);
        if (!w)
            return nullptr;
        // A window that showed a plain surface before keeps working: SDL's
        // renderers take the window over (the software one draws into that
        // very surface, the others recreate the window for their context).
        display::RendererChoice choice =
            display::CreateRendererFor(w, Headless() ? display::RendererPreference::kSoftware
                                                     : display::CurrentRendererPreference());
        if (!choice.renderer)
            return nullptr;
        if (!choice.fallbackReason.empty())
            log::Write(log::Level::kInfo, "renderer: software, " + choice.fallbackReason);
        // operator[] makes the entry; picture stays null until the first PresentNative.
        auto& slot = m_displays[id];
        slot.renderer = choice.renderer;
        slot.display = std::make_unique<display::Display>(w, choice.renderer);
        slot.display->SetRendererName(choice.name);
        return slot.display.get();
    }

    // A timeout of 0 only polls, a negative one blocks until an event, and a positive one waits up
    // to that many milliseconds. After the first event, whatever else is queued is handled without
    // waiting, so Pump(16) waits at most 16 ms and then drains the queue.
    void Pump(int timeoutMs) override {
        SDL_Event e;
        if (timeoutMs != 0) {
            int got = timeoutMs < 0 ? SDL_WaitEvent(&e) : SDL_WaitEventTimeout(&e, timeoutMs);
            if (got)
                Handle(e);
        }
        while (SDL_PollEvent(&e)) Handle(e);
    }

    // The pushed event carries no data; Handle ignores it, and its only effect is to end
    // SDL_WaitEvent or SDL_WaitEventTimeout in Pump.
    void Wake() override {
        SDL_Event e{};
        e.type = m_wakeEvent;
        SDL_PushEvent(&e);
    }

    // Cursors are cached by id until the backend goes away, so the first call for an id decides
    // its image; later calls with that id reuse the cached cursor whatever image or system they
    // pass. A failed creation caches nothing, so the next call tries again.
    void ApplyCursor(CursorId id, const CursorImage* image, SystemCursor system) override {
        auto it = m_cursors.find(id);
        if (it == m_cursors.end()) {
            SDL_Cursor* c = nullptr;
            if (image) {
                // The image is RGBA32 with rows of width * 4 bytes and no padding; the temporary
                // surface is freed as soon as the cursor exists.
                SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(
                    const_cast<std::uint8_t*>(image->rgba.data()), image->width, image->height, 32,
                    image->width * 4, SDL_PIXELFORMAT_RGBA32);
                if (s) {
                    c = SDL_CreateColorCursor(s, image->hotX, image->hotY);
                    SDL_FreeSurface(s);
                }
            } else {
                // Only hand and wait have their own system cursors; every other system cursor
                // becomes the arrow.
                SDL_SystemCursor which = system == kCursorHand   ? SDL_SYSTEM_CURSOR_HAND
                                         : system == kCursorWait ? SDL_SYSTEM_CURSOR_WAIT
                                                                 : SDL_SYSTEM_CURSOR_ARROW;
                c = SDL_CreateSystemCursor(which);
            }
            if (!c)
                return;  // the driver has no cursors (offscreen): nothing to show
            it = m_cursors.emplace(id, c).first;
        }
        SDL_SetCursor(it->second);
    }

    void ShowCursorNative(bool show) override { SDL_ShowCursor(show ? SDL_ENABLE : SDL_DISABLE); }
    // The position is in screen coordinates; the button state SDL returns is ignored.
    void PointerPositionNative(int* x, int* y) override { SDL_GetGlobalMouseState(x, y); }
    bool ScreenSaverAllowedNative() override { return SDL_IsScreenSaverEnabled() == SDL_TRUE; }
    void AllowScreenSaverNative(bool allow) override {
        if (allow)
            SDL_EnableScreenSaver();
        else
            SDL_DisableScreenSaver();
    }

    // Bounds of display 0 as left, top, right, bottom; when SDL fails or reports an empty display,
    // a 1024x768 screen at the origin is assumed.
    Rect ScreenRect() override {
        SDL_Rect r;
        if (SDL_GetDisplayBounds(0, &r) != 0 || r.w <= 0 || r.h <= 0)
            return Rect{0, 0, 1024, 768};
        return Rect{r.x, r.y, r.x + r.w, r.y + r.h};
    }

    std::uint32_t DoubleClickTime() override {
        // SDL counts clicks with this time; we report the same one.
        const char* hint = SDL_GetHint(SDL_HINT_MOUSE_DOUBLE_CLICK_TIME);
        // The hint is taken only between 1 and 9999 ms: "400" gives 400, while "abc" parses to 0
        // and gives the 500 ms default. MakeSdlBackend may have set the hint from the GTK
        // settings.
        if (hint && *hint) {
            long v = std::strtol(hint, nullptr, 10);
            if (v > 0 && v < 10000)
                return static_cast<std::uint32_t>(v);
        }
        return 500;
    }

    std::string DriverName() override {
        // An empty name comes back when no video driver is running.
        const char* d = SDL_GetCurrentVideoDriver();
        return d ? d : "";
    }

private:
    // Without a display (offscreen) an accelerated renderer would be GL
    // emulated on the processor: slower than the software renderer.
    // The same when the user asks for the software renderer
    // (SDL_RENDER_DRIVER=software): then no window needs to be ready for GL.
    static bool Headless() {
        // The offscreen and dummy drivers count as headless, as does a render-driver hint of
        // "software" in any letter case.
        const char* driver = SDL_GetCurrentVideoDriver();
        if (driver && (std::string(driver) == "offscreen" || std::string(driver) == "dummy"))
            return true;
        const char* renderer = SDL_GetHint(SDL_HINT_RENDER_DRIVER);
        return renderer && SDL_strcasecmp(renderer, "software") == 0;
    }

    // One per window that has asked for a display. The streaming texture in picture is kept and
    // reused while frames keep the same size.
    struct WindowDisplay {
        SDL_Renderer* renderer = nullptr;
        std::unique_ptr<display::Display> display;
        SDL_Texture* picture = nullptr;  // PresentNative's picture
        int pictureWidth = 0, pictureHeight = 0;
    };

    // A press on a part of the window that moves or sizes it: the window
    // manager takes it over, or without one we follow the pointer.
    bool PressMovesWindow(WindowId id, int x, int y) {
        // Only windows with a hit test can be moved by a press; every other press stays a plain
        // client press.
        auto it = m_hitTests.find(id);
        if (it == m_hitTests.end())
            return false;
        // Setting MORVENT_TRACE to any value prints each tested press and its area to stderr.
        const HitArea area = (*it->second)(x, y);
        if (std::getenv("MORVENT_TRACE"))
            std::fprintf(stderr, "trace press %d %d area %d\n", x, y, static_cast<int>(area));
        if (area == HitArea::kClient || area == HitArea::kNowhere)
            return false;
        // The window's rect in root coordinates, with the size from SDL.
        SDL_Window* w = Get(id);
        Rect start;
        int cw = 0, ch = 0;
        WindowPosition(w, &start.left, &start.top);
        SDL_GetWindowSize(w, &cw, &ch);
        start.right = start.left + cw;
        start.bottom = start.top + ch;
        // x and y are window-relative, so the screen point is the window origin plus them: a
        // window at 100,50 pressed at 10,5 gives 110,55. When the window manager takes the move
        // over, no drag state is kept.
        if (x11::BeginMoveResize(w, start.left + x, start.top + y, area))
            return true;
        // Without a window manager the drag is followed here; capturing the mouse keeps motion
        // arriving after the pointer leaves the window.
        m_drag.window = id;
        m_drag.area = area;
        m_drag.startX = start.left + x;
        m_drag.startY = start.top + y;
        m_drag.start = m_drag.now = start;
        SDL_CaptureMouse(SDL_TRUE);
        return true;
    }

    // The pointer is at (x, y) in the window, which is where we last put
    // it: the screen position that X reports while the button holds the
    // pointer lags behind, and the relative motion counts our own moves.
    void FollowDrag(int x, int y) {
        // A window destroyed mid-drag ends the drag.
        SDL_Window* w = Get(m_drag.window);
        if (!w) {
            EndDrag();
            return;
        }
        // The pointer's screen position is taken as where we last put the window plus the
        // window-relative motion. Pressed at 110,55 with the window now at 100,50 and motion at
        // 30,5, dx = 100 + 30 - 110 = 20.
        const int dx = m_drag.now.left + x - m_drag.startX;
        const int dy = m_drag.now.top + y - m_drag.startY;
        Rect r = m_drag.start;
        // A maximum of 0 means none, so 32767 stands in as the upper bound of the clamps.
        int minW = 1, minH = 1, maxW = 0, maxH = 0;
        SDL_GetWindowMinimumSize(w, &minW, &minH);
        SDL_GetWindowMaximumSize(w, &maxW, &maxH);
        if (maxW <= 0)
            maxW = 32767;
        if (maxH <= 0)
            maxH = 32767;
        const HitArea a = m_drag.area;
        // A caption drag shifts the whole rect; edges and corners move only their sides.
        if (a == HitArea::kCaption) {
            r = Rect{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
        } else {
            const bool left =
                a == HitArea::kLeft || a == HitArea::kTopLeft || a == HitArea::kBottomLeft;
            const bool right =
                a == HitArea::kRight || a == HitArea::kTopRight || a == HitArea::kBottomRight;
            const bool top =
                a == HitArea::kTop || a == HitArea::kTopLeft || a == HitArea::kTopRight;
            const bool bottom =
                a == HitArea::kBottom || a == HitArea::kBottomLeft || a == HitArea::kBottomRight;
            // The opposite edge stays fixed: dragging the left edge of a 400-wide window by dx 50
            // gives width 350, clamped to the limits, and left = right - 350.
            if (left)
                r.left = r.right - std::clamp(r.width() - dx, std::max(minW, 1), maxW);
            if (right)
                r.right = r.left + std::clamp(r.width() + dx, std::max(minW, 1), maxW);
            if (top)
                r.top = r.bottom - std::clamp(r.height() - dy, std::max(minH, 1), maxH);
            if (bottom)
                r.bottom = r.top + std::clamp(r.height() + dy, std::max(minH, 1), maxH);
        }
        // now must be updated before the next motion event, whose coordinates are relative to this
        // new position.
        m_drag.now = r;
        MoveNative(m_drag.window, r);
        // The new rect is reported at once rather than waiting for SDL's move event.
        NativeMoved(m_drag.window, r);
    }

    static void WindowPosition(SDL_Window* w, int* x, int* y) {
        // The X11 root position is preferred; SDL's own position is used when the helper cannot
        // give one.
        if (!x11::RootPosition(w, x, y))
            SDL_GetWindowPosition(w, x, y);
    }

    void EndDrag() {
        // The capture is released only if a drag was running; the reset leaves window 0, which
        // means no drag.
        if (m_drag.window)
            SDL_CaptureMouse(SDL_FALSE);
        m_drag = Drag{};
    }

    WindowDisplay* FindDisplay(WindowId id) {
        auto it = m_displays.find(id);
        return it == m_displays.end() ? nullptr : &it->second;
    }

    void ReleaseDisplay(WindowId id) {
        auto it = m_displays.find(id);
        if (it == m_displays.end())
            return;
        // Order matters: the picture, then the display and its textures, then the renderer that
        // owns them.
        if (it->second.picture)
            SDL_DestroyTexture(it->second.picture);
        it->second.display.reset();  // its textures go before the renderer
        SDL_DestroyRenderer(it->second.renderer);
        m_displays.erase(it);
    }

    static bool PresentThroughRenderer(WindowDisplay& d, const std::uint32_t* pixels, int width,
                                       int height, int pitch) {
        // The texture is remade only when the frame size changes. After a failed creation the size
        // stays 0 and no texture is kept, so the next frame tries again.
        if (!d.picture || d.pictureWidth != width || d.pictureHeight != height) {
            if (d.picture)
                SDL_DestroyTexture(d.picture);
            d.picture = SDL_CreateTexture(d.renderer, SDL_PIXELFORMAT_ARGB8888,
                                          SDL_TEXTUREACCESS_STREAMING, width, height);
            d.pictureWidth = d.picture ? width : 0;
            d.pictureHeight = d.picture ? height : 0;
            if (!d.picture)
                return false;
        }
        if (SDL_UpdateTexture(d.picture, nullptr, pixels, pitch * 4) != 0)
            return false;
        // Clearing to black first means a window larger than the picture shows black around it
        // instead of old content.
        SDL_SetRenderDrawColor(d.renderer, 0, 0, 0, 0xFF);
        SDL_RenderClear(d.renderer);
        SDL_Rect dst{0, 0, width, height};
        SDL_RenderCopy(d.renderer, d.picture, nullptr, &dst);
        SDL_RenderPresent(d.renderer);
        return true;
    }

    SDL_Window* Get(WindowId id) {
        auto it = m_windows.find(id);
        return it == m_windows.end() ? nullptr : it->second;
    }

    WindowId Id(Uint32 sdlId) {
        auto it = m_ids.find(sdlId);
        // 0 stands for an SDL window that is not ours, or no longer is; every handler drops events
        // that map to it.
        return it == m_ids.end() ? 0 : it->second;
    }

    // Button bits come from the given SDL mask, but Shift and Ctrl come from the current keyboard
    // state, not from the event.
    static std::uint32_t MouseFlags(Uint32 buttons) {
        std::uint32_t f = 0;
        if (buttons & SDL_BUTTON_LMASK)
            f |= kMkLButton;
        if (buttons & SDL_BUTTON_RMASK)
            f |= kMkRButton;
        if (buttons & SDL_BUTTON_MMASK)
            f |= kMkMButton;
        SDL_Keymod mod = SDL_GetModState();
        if (mod & KMOD_SHIFT)
            f |= kMkShift;
        if (mod & KMOD_CTRL)
            f |= kMkControl;
        return f;
    }

    // Every input message goes through here to QueueInput with its two parameters.
    void Post(WindowId id, std::uint32_t kind, std::uint64_t w, std::int64_t l) {
        Message m;
        m.window = id;
        m.kind = kind;
        m.wParam = w;
        m.lParam = l;
        QueueInput(std::move(m));
    }

    // Activation goes to the window and to a faceless owner: the owner's
    // procedure keeps the active flag that the design gives it.
    void PostActivate(WindowId id, std::uint32_t state) {
        // The owner also gets the message only when it exists and has no native window of its own.
        Post(id, kActivate, state, 0);
        WindowId owner = OwnerOf(id);
        if (owner && !HasNativeWindow(owner))
            Post(owner, kActivate, state, 0);
    }

    void Handle(const SDL_Event& e) {
        // The wake event ends a wait and carries nothing to handle.
        if (e.type == m_wakeEvent)
            return;
        switch (e.type) {
            case SDL_RENDER_TARGETS_RESET:
            case SDL_RENDER_DEVICE_RESET:
                // The textures are gone: the presenter makes new ones at its
                // next setup and repaints meanwhile.
                for (auto& [id, d] : m_displays) {
                    d.display->NotifyDeviceReset();
                    if (d.picture) {
                        SDL_DestroyTexture(d.picture);
                        d.picture = nullptr;
                        d.pictureWidth = d.pictureHeight = 0;
                    }
                    InvalidateWindow(id);
                }
                break;
            case SDL_QUIT:
                // A termination signal or the session ending: close as the
                // user would, so that everything is saved.
                for (WindowId id : TopLevelWindows()) Post(id, kClose, 0, 0);
                // Each top-level window gets its own close message.
                break;
            case SDL_WINDOWEVENT: {
                WindowId id = Id(e.window.windowID);
                // Events for windows not in m_ids are dropped.
                if (!id)
                    break;
                switch (e.window.event) {
                    case SDL_WINDOWEVENT_CLOSE:
                        Post(id, kClose, 0, 0);
                        break;
                    case SDL_WINDOWEVENT_EXPOSED:
                        InvalidateWindow(id);
                        break;
                    case SDL_WINDOWEVENT_LEAVE:
                        Post(id, kMouseLeave, 0, 0);
                        break;
                    case SDL_WINDOWEVENT_FOCUS_GAINED:
                        PostActivate(id, kActive);
                        break;
                    case SDL_WINDOWEVENT_FOCUS_LOST:
                        PostActivate(id, kInactive);
                        break;
                    case SDL_WINDOWEVENT_MINIMIZED:
                        NativeMinimized(id, true);
                        break;
                    case SDL_WINDOWEVENT_RESTORED:
                        NativeMinimized(id, false);
                        break;
                    case SDL_WINDOWEVENT_MOVED:
                    // Moves and resizes both report the full rect, with the position in root
                    // coordinates where X11 gives one.
                    case SDL_WINDOWEVENT_SIZE_CHANGED: {
                        SDL_Window* w = Get(id);
                        int x, y, cw, ch;
                        WindowPosition(w, &x, &y);
                        SDL_GetWindowSize(w, &cw, &ch);
                        NativeMoved(id, Rect{x, y, x + cw, y + ch});
                        break;
                    }
                    default:
                        break;
                }
                break;
            }
            case SDL_KEYDOWN:
            case SDL_KEYUP: {
                WindowId id = Id(e.key.windowID);
                std::uint32_t key = KeyFromSdl(e.key.keysym.sym);
                // Keys that KeyFromSdl does not map return 0 and are dropped; with Alt held, the
                // system key messages are sent.
                if (!id || !key)
                    break;
                bool alt = (e.key.keysym.mod & KMOD_ALT) != 0;
                bool down = e.type == SDL_KEYDOWN;
                std::uint32_t kind =
                    down ? (alt ? kSysKeyDown : kKeyDown) : (alt ? kSysKeyUp : kKeyUp);
                // A first press gives 1, an auto-repeat sets bit 30 (0x40000001), and a release
                // sets bits 30 and 31 (0xC0000001); the low bits hold a repeat count of 1.
                std::int64_t l = 1 | (e.key.repeat ? (1ll << 30) : 0) | (down ? 0 : (3ll << 30));
                Post(id, kind, key, l);
                break;
            }
            case SDL_TEXTINPUT: {
                WindowId id = Id(e.text.windowID);
                if (!id)
                    break;
                // The UTF-8 text is split into code points, and each one becomes its own kChar
                // message with a count of 1.
                std::u32string wide = TextString(e.text.text).Wide();
                for (char32_t c : wide) Post(id, kChar, c, 1);
                break;
            }
            case SDL_MOUSEMOTION: {
                // During a drag followed here, motion moves the window and is not posted to it.
                if (m_drag.window) {
                    FollowDrag(e.motion.x, e.motion.y);
                    break;
                }
                WindowId id = Id(e.motion.windowID);
                if (id)
                    Post(id, kMouseMove, MouseFlags(e.motion.state),
                         MakePoint(e.motion.x, e.motion.y));
                break;
            }
            case SDL_MOUSEBUTTONDOWN:
            case SDL_MOUSEBUTTONUP: {
                WindowId id = Id(e.button.windowID);
                // Mouse events that SDL makes from touches are ignored.
                if (!id || e.button.which == SDL_TOUCH_MOUSEID)
                    break;
                bool down = e.type == SDL_MOUSEBUTTONDOWN;
                int bx = e.button.x, by = e.button.y;
                // The X11 pointer position replaces SDL's when available; otherwise SDL's own
                // event coordinates are restored.
                if (!x11::PointerInWindow(Get(id), &bx, &by)) {
                    bx = e.button.x;
                    by = e.button.y;
                }
                if (e.button.button == SDL_BUTTON_LEFT) {
                    // Releasing the left button ends a drag followed here; the release is not
                    // posted.
                    if (!down && m_drag.window) {
                        EndDrag();
                        break;
                    }
                    // A press that starts a move or size is consumed and never reaches the window.
                    if (down && PressMovesWindow(id, bx, by))
                        break;
                }
                // The second click of a pair is a double click for classes
                // that ask for them; SDL counts clicks by the desktop's time.
                bool dbl = down && e.button.clicks >= 2 && (e.button.clicks % 2) == 0 &&
                           (ClassStyleOf(id) & kCsDblClks);
                std::uint32_t kind;
                switch (e.button.button) {
                    case SDL_BUTTON_LEFT:
                        kind = down ? (dbl ? kLButtonDblClk : kLButtonDown) : kLButtonUp;
                        break;
                    case SDL_BUTTON_RIGHT:
                        kind = down ? (dbl ? kRButtonDblClk : kRButtonDown) : kRButtonUp;
                        break;
                    case SDL_BUTTON_MIDDLE:
                        kind = down ? (dbl ? kMButtonDblClk : kMButtonDown) : kMButtonUp;
                        break;
                    default:
                        // Other buttons post nothing; return leaves Handle at once.
                        return;
                }
                // The flags are read after the event, so a release no longer includes the button
                // just released.
                Post(id, kind, MouseFlags(SDL_GetMouseState(nullptr, nullptr)), MakePoint(bx, by));
                break;
            }
            case SDL_MOUSEWHEEL: {
                WindowId id = Id(e.wheel.windowID);
                if (!id || e.wheel.y == 0)
                    break;
                // A flipped wheel reverses the sign. wParam holds the flags in its low 16 bits and
                // the delta as a 16-bit two's-complement value above them; the position is in
                // screen coordinates.
                int delta = e.wheel.y * kWheelDelta;
                if (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED)
                    delta = -delta;
                int gx = 0, gy = 0;
                Uint32 buttons = SDL_GetGlobalMouseState(&gx, &gy);
                std::uint64_t w =
                    (MouseFlags(buttons) & 0xFFFF) |
                    (static_cast<std::uint64_t>(static_cast<std::uint16_t>(delta)) << 16);
                Post(id, kMouseWheel, w, MakePoint(gx, gy));
                break;
            }
            case SDL_DROPBEGIN:
                // A new drop starts an empty list aimed at the window SDL names, which may be 0.
                m_drop.clear();
                m_dropWindow = Id(e.drop.windowID);
                break;
            case SDL_DROPFILE: {
                // SDL hands over a string it allocated; it is copied and freed here. Paths beyond
                // kMaxDroppedFiles are dropped.
                if (e.drop.file) {
                    if (m_drop.size() < kMaxDroppedFiles)
                        m_drop.emplace_back(e.drop.file);
                    SDL_free(e.drop.file);
                }
                // When the begin event named no window, the first file's window is used.
                if (!m_dropWindow)
                    m_dropWindow = Id(e.drop.windowID);
                break;
            }
            case SDL_DROPCOMPLETE: {
                // A message is posted only for a non-empty list and a window with
                // kWsExAcceptFiles; Ctrl and Shift are read when the drop completes.
                WindowId id = m_dropWindow ? m_dropWindow : Id(e.drop.windowID);
                if (id && !m_drop.empty() && (ExStyleOf(id) & kWsExAcceptFiles)) {
                    SDL_Keymod mod = SDL_GetModState();
                    Message m;
                    m.window = id;
                    m.kind = kDropFiles;
                    m.wParam = ((mod & KMOD_CTRL) ? std::uint64_t{kDropCtrl} : 0) |
                               ((mod & KMOD_SHIFT) ? std::uint64_t{kDropShift} : 0);
                    m.files = std::make_shared<std::vector<std::string>>(std::move(m_drop));
                    QueueInput(std::move(m));
                }
                // The list and target are reset whether or not a message was posted.
                m_drop.clear();
                m_dropWindow = 0;
                break;
            }
            default:
                break;
        }
    }

    // Most paths one drop may carry; the rest of a larger drop is ignored.
    static constexpr std::size_t kMaxDroppedFiles = 100000;

    Uint32 m_wakeEvent;
    // Each entry has a matching entry in m_ids; CreateNative and DestroyNative keep the two maps
    // in step.
    std::map<WindowId, SDL_Window*> m_windows;
    std::map<Uint32, WindowId> m_ids;
    // Cursors stay cached until the destructor frees them.
    std::map<CursorId, SDL_Cursor*> m_cursors;
    // Present only for windows that have asked DisplayNative for a display.
    std::map<WindowId, WindowDisplay> m_displays;
    // The windows' hit tests, asked at each left press.
    std::map<WindowId, std::unique_ptr<HitTestFn>> m_hitTests;
    // A move or resize we carry out ourselves (no window manager does).
    struct Drag {
        // 0 means no drag is running.
        WindowId window = 0;
        HitArea area = HitArea::kNowhere;
        int startX = 0, startY = 0;  // the pointer on the screen at the press
        Rect start;                  // the window then
        Rect now;                    // where we last put it
    };
    Drag m_drag;
    // Paths gathered between SDL_DROPBEGIN and SDL_DROPCOMPLETE, and the window they will go to.
    std::vector<std::string> m_drop;
    WindowId m_dropWindow = 0;
};

}  // namespace

// The ranges take SDL's codes and the key constants as contiguous: SDLK_c gives kKeyA + 2, F13
// gives kKeyF1 + 12, and keypad 1 to 9 give kKeyNumpad0 + 1 to + 9. 0 means the key has no
// mapping.
std::uint32_t KeyFromSdl(int k) {
    if (k >= SDLK_a && k <= SDLK_z)
        return kKeyA + static_cast<std::uint32_t>(k - SDLK_a);
    if (k >= SDLK_0 && k <= SDLK_9)
        return kKey0 + static_cast<std::uint32_t>(k - SDLK_0);
    if (k >= SDLK_F1 && k <= SDLK_F12)
        return kKeyF1 + static_cast<std::uint32_t>(k - SDLK_F1);
    if (k >= SDLK_F13 && k <= SDLK_F24)
        return kKeyF1 + 12 + static_cast<std::uint32_t>(k - SDLK_F13);
    if (k >= SDLK_KP_1 && k <= SDLK_KP_9)
        return kKeyNumpad0 + 1 + static_cast<std::uint32_t>(k - SDLK_KP_1);
    switch (k) {
        case SDLK_KP_0:
            return kKeyNumpad0;
        case SDLK_BACKSPACE:
            return kKeyBack;
        case SDLK_TAB:
            return kKeyTab;
        case SDLK_RETURN:
        case SDLK_KP_ENTER:
            return kKeyReturn;
        case SDLK_LSHIFT:
        case SDLK_RSHIFT:
            return kKeyShift;
        case SDLK_LCTRL:
        case SDLK_RCTRL:
            return kKeyControl;
        case SDLK_LALT:
        case SDLK_RALT:
            return kKeyAlt;
        case SDLK_PAUSE:
            return kKeyPause;
        case SDLK_APPLICATION:
        case SDLK_MENU:
            return kKeyApps;
        case SDLK_ESCAPE:
            return kKeyEscape;
        case SDLK_SPACE:
            return kKeySpace;
        case SDLK_PAGEUP:
            return kKeyPageUp;
        case SDLK_PAGEDOWN:
            return kKeyPageDown;
        case SDLK_END:
            return kKeyEnd;
        case SDLK_HOME:
            return kKeyHome;
        case SDLK_LEFT:
            return kKeyLeftArrow;
        case SDLK_UP:
            return kKeyUpArrow;
        case SDLK_RIGHT:
            return kKeyRightArrow;
        case SDLK_DOWN:
            return kKeyDownArrow;
        case SDLK_INSERT:
            return kKeyInsert;
        case SDLK_DELETE:
            return kKeyDelete;
        case SDLK_KP_MULTIPLY:
            return kKeyMultiply;
        case SDLK_KP_PLUS:
            return kKeyAdd;
        case SDLK_KP_MINUS:
            return kKeySubtract;
        case SDLK_KP_PERIOD:
            return kKeyDecimal;
        case SDLK_KP_DIVIDE:
            return kKeyDivide;
        // Equals and plus give the same key, as on a keyboard where they share a key.
        case SDLK_EQUALS:
        case SDLK_PLUS:
            return kKeyPlus;
        case SDLK_MINUS:
            return kKeyMinus;
        default:
            return 0;
    }
}

std::uint32_t DesktopDoubleClickTime() {
    // Only the first 64 KiB of the GTK 3 settings file is read; a missing or unreadable file gives
    // 0, meaning no preference.
    auto text = fileio::ReadFilePrefix(shell::ConfigHome() + "/gtk-3.0/settings.ini", 64 * 1024);
    if (!text)
        return 0;
    std::string_view t = *text;
    const std::string_view key = "gtk-double-click-time";
    for (std::size_t at = t.find(key); at != std::string_view::npos; at = t.find(key, at + 1)) {
        // The key counts only at the start of a line, which also rejects longer keys ending in the
        // same name.
        if (at != 0 && t[at - 1] != '\n')
            continue;
        std::size_t i = at + key.size();
        while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) ++i;
        // Blanks may surround the '='; "gtk-double-click-time = 400" gives 400, while a key
        // followed by other text is skipped.
        if (i >= t.size() || t[i] != '=')
            continue;
        ++i;
        while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) ++i;
        unsigned v = 0;
        // The first valid value wins. A value outside the range, such as 50, is skipped and the
        // search goes on to later lines.
        auto [p, ec] = std::from_chars(t.data() + i, t.data() + t.size(), v);
        // Outside this range the value is a mistake, not a preference.
        if (ec == std::errc() && v >= 100 && v <= 5000)
            return v;
    }
    return 0;
}

Result<std::unique_ptr<Backend>> MakeSdlBackend() {
    // Default priority lets the environment variable still decide the double-click time.
    if (std::uint32_t ms = DesktopDoubleClickTime()) {
        SDL_SetHintWithPriority(SDL_HINT_MOUSE_DOUBLE_CLICK_TIME, std::to_string(ms).c_str(),
                                SDL_HINT_DEFAULT);
    }
    // The plain window face is drawn into the window surface; SDL would
    // otherwise back that surface with a renderer, which costs a second or
    // so of start-up on some drivers for no gain. The environment still wins.
    SDL_SetHintWithPriority(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0", SDL_HINT_DEFAULT);
    if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
        return Error(std::string("cannot start the window system: ") + SDL_GetError());
    }
    // SDL returns (Uint32)-1 when no event type is left, and the subsystems just started are shut
    // down again before reporting the error.
    Uint32 wake = SDL_RegisterEvents(1);
    if (wake == static_cast<Uint32>(-1)) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
        return Error("cannot register the wake-up event");
    }
    // With the X11 driver the X11 helper is set to ignore lost wakeups.
    if (const char* driver = SDL_GetCurrentVideoDriver(); driver && std::string(driver) == "x11")
        x11::IgnoreLostWakeups();
    // Handle builds each drop from these three events, so all three are enabled.
    SDL_EventState(SDL_DROPFILE, SDL_ENABLE);
    SDL_EventState(SDL_DROPBEGIN, SDL_ENABLE);
    SDL_EventState(SDL_DROPCOMPLETE, SDL_ENABLE);
    return std::unique_ptr<Backend>(std::make_unique<SdlBackend>(wake));
}

}  // namespace morvent::ui
