#pragma once
// The window system: window classes with a procedure, windows, one message
// queue for the user-interface thread, sent messages, timers, paint requests,
// keyboard state and cursors. The player's procedures are written against
// these calls; what a window looks like on the desktop is the business of a
// Backend (sdl_backend.h puts real SDL2 windows behind it; NullBackend keeps
// windows that exist only here, for tests and for windows that have no face).
//
// Threads: Initialize binds the calling thread as the user-interface thread.
// Every call here belongs to that thread, except PostMessage, PostCommand,
// SendMessage, SendNotifyMessage and IsUiThread, which any thread may call:
// a post from another thread goes into the queue under its lock and wakes the
// loop through Backend::Wake (SDL_PushEvent in the SDL backend); a send from
// another thread waits until the user-interface thread has run the procedure.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/ui/message.h"

namespace morvent::display {
class Display;
}

namespace morvent::ui {

struct Rect {
    int left = 0, top = 0, right = 0, bottom = 0;
    int width() const { return right - left; }
    int height() const { return bottom - top; }
    friend bool operator==(const Rect&, const Rect&) = default;
};

// Class styles.
enum ClassStyle : std::uint32_t { kCsVRedraw = 0x1, kCsHRedraw = 0x2, kCsDblClks = 0x8 };
// Window styles that mean something here; the others are kept and ignored.
enum WindowStyle : std::uint32_t {
    kWsPopup = 0x80000000u,
    kWsVisible = 0x10000000u,
    kWsCaption = 0x00C00000u,
    kWsSysMenu = 0x00080000u,
    kWsMinimizeBox = 0x00020000u,
};
enum WindowExStyle : std::uint32_t {
    kWsExAcceptFiles = 0x10,
    // Ours: the window will draw through a renderer (WindowDisplay), so the
    // desktop window is made ready for one from the start; making it ready
    // later replaces the desktop window, which a shaped window cannot afford.
    kWsExRenderer = 0x40000000u,
    // Ours: a menu or tooltip popup. It stays above every window, has no
    // task bar entry and never takes the focus: keys keep going to the
    // window that had it (SDL makes such windows override-redirect on X11).
    kWsExPopupMenu = 0x20000000u,
    kWsExTooltip = 0x10000000u,
};
// ShowWindow commands.
enum ShowCommand : int {
    kSwHide = 0,
    kSwShowNormal = 1,
    kSwShowMinimized = 2,
    kSwShowMaximized = 3,
    kSwShow = 5,
    kSwMinimize = 6,
    kSwRestore = 9,
};

using CursorId = std::uint32_t;  // 0: no cursor
enum SystemCursor : int {
    kCursorNone = 0,
    kCursorArrow = 32512,
    kCursorWait = 32514,
    kCursorHand = 32649
};

// A cursor picture: 32-bit RGBA pixels (R first), the hot spot inside it.
struct CursorImage {
    int width = 0, height = 0;
    int hotX = 0, hotY = 0;
    std::vector<std::uint8_t> rgba;
};
// Limits for cursor resources.
inline constexpr int kMaxCursorSize = 128;

// Parses a cursor resource: a line "hotspot X Y", then one line of pixels per
// row, all rows equally long: '.' transparent, '#' black, 'o' white.
Result<CursorImage> ParseCursorResource(std::span<const std::uint8_t> data);

using WindowProc = std::function<std::int64_t(const Message&)>;

struct WindowClass {
    std::string name;
    WindowProc proc;
    std::uint32_t style = kCsHRedraw | kCsVRedraw | kCsDblClks;
    CursorId cursor = 0;  // shown while the pointer is over the window; 0: left as it is
};

// What a point of a window is to the desktop, for the moves and resizes that
// the desktop carries out itself (a skinned window has no frame of its own).
enum class HitArea : std::uint8_t {
    kNowhere,
    kClient,
    kCaption,  // dragging moves the window
    kTopLeft,
    kTopRight,
    kBottomLeft,
    kBottomRight,
    kLeft,
    kTop,
    kRight,
    kBottom,
};
// Asked by the backend with a point in window coordinates.
using HitTestFn = std::function<HitArea(int x, int y)>;

// What a backend needs to make a desktop window.
struct NativeWindowSpec {
    std::string title;
    Rect rect;
    std::uint32_t style = 0;
    std::uint32_t exStyle = 0;
    WindowId owner = 0;
};

// A desktop window system beneath our windows.
//
// Threads: every method on the user-interface thread except Wake, which any
// thread may call while the backend is installed.
class Backend {
public:
    virtual ~Backend() = default;
    // Makes the desktop window for a window; false when it cannot.
    virtual bool CreateNative(WindowId id, const NativeWindowSpec& spec) = 0;
    virtual void DestroyNative(WindowId id) = 0;
    virtual void MoveNative(WindowId id, const Rect& rect) = 0;
    virtual void ShowNative(WindowId id, int command) = 0;
    virtual void SetTitleNative(WindowId id, const std::string& title) = 0;
    // Brings the window to the front of the desktop.
    virtual void RaiseNative(WindowId id) = 0;
    // Fills the window with one colour (0xRRGGBB) and shows the result: the
    // plain face of a window until a skin or a presenter draws it.
    virtual void FillNative(WindowId id, std::uint32_t rgb) = 0;
    // Shows a picture as the window's face: width x height pixels 0xAARRGGBB,
    // pitch pixels from one row to the next, drawn from the top left corner.
    // Windows that draw their own face (dialogs) use it. False when the
    // backend keeps no face for the window; backends without a desktop keep
    // none, hence the default.
    virtual bool PresentNative(WindowId /*id*/, const std::uint32_t* /*pixels*/, int /*width*/,
                               int /*height*/, int /*pitch*/) {
        return false;
    }
    // A renderer on the window for pictures that are scaled and drawn every
    // frame (the video presenter), made on first use and kept until the
    // window goes. From then on FillNative and PresentNative draw through it
    // too: a window cannot have both a renderer and a plain surface. Null
    // when the backend keeps no face for the window, hence the default.
    virtual display::Display* DisplayNative(WindowId /*id*/) { return nullptr; }
    // Puts the window over the whole screen without a mode change, or back
    // to its own rectangle. False when the backend cannot.
    virtual bool FullScreenNative(WindowId /*id*/, bool /*on*/) { return false; }
    // The window's outline: the union of the rectangles (window
    // coordinates), or the plain rectangle when rects is null. False when
    // the desktop cannot shape windows.
    virtual bool ShapeNative(WindowId /*id*/, const std::vector<Rect>* /*rects*/) { return false; }
    // Which parts of the window move or size it; an empty function removes
    // the hit test. False when the desktop cannot do it.
    virtual bool HitTestNative(WindowId /*id*/, HitTestFn /*hit*/) { return false; }
    // The smallest and largest size the desktop lets the user give the window.
    virtual void SizeLimitsNative(WindowId /*id*/, int /*minWidth*/, int /*minHeight*/,
                                  int /*maxWidth*/, int /*maxHeight*/) {}
    // Keeps the window above the others (or not).
    virtual void TopmostNative(WindowId /*id*/, bool /*on*/) {}
    // Puts the desktop at the bottom of the window order (full screen while
    // another program is active) or raises it again, without activating it.
    virtual void LowerNative(WindowId /*id*/) {}
    // The part of the screen that windows may use: without panels and docks
    // when the desktop publishes it (_NET_WORKAREA), else the screen.
    virtual Rect WorkAreaNative() { return ScreenRect(); }
    // Full screen in the given display mode (bits per pixel are ignored:
    // the desktop has only its own depth). False when the display refuses.
    virtual bool DisplayModeNative(WindowId /*id*/, int /*width*/, int /*height*/,
                                   int /*bitsPerPixel*/, int /*rate*/) {
        return false;
    }
    // Turns the desktop's events into messages (QueueInput); waits up to
    // timeoutMs (-1: until woken) for the first one when none is waiting.
    virtual void Pump(int timeoutMs) = 0;
    // Makes a waiting Pump return. Any thread.
    virtual void Wake() = 0;
    virtual void ApplyCursor(CursorId id, const CursorImage* image, SystemCursor system) = 0;
    virtual void ShowCursorNative(bool show) = 0;
    virtual Rect ScreenRect() = 0;
    // The pointer's position on the screen, wherever it is.
    virtual void PointerPositionNative(int* x, int* y) {
        *x = 0;
        *y = 0;
    }
    // The desktop's screen saver: whether it may start, and switching it.
    virtual bool ScreenSaverAllowedNative() { return true; }
    virtual void AllowScreenSaverNative(bool allow) { (void)allow; }
    // The desktop's double-click time in milliseconds.
    virtual std::uint32_t DoubleClickTime() = 0;
    // The desktop window system's name ("offscreen", "x11", "none").
    virtual std::string DriverName() = 0;
};

// A backend without a desktop: windows exist only as records, input comes
// from tests posting messages. The screen is the given size.
std::unique_ptr<Backend> MakeNullBackend(int screenWidth = 1920, int screenHeight = 1080);

// Installs the backend and binds the calling thread. Fails when already
// initialised.
Result<bool> Initialize(std::unique_ptr<Backend> backend);
// Destroys every window, timer, class and queued message, answers waiting
// senders with 0, and removes the backend. Safe to call when not initialised.
void Shutdown();
bool IsInitialized();
bool IsUiThread();
Backend* CurrentBackend();

// Classes. False when the name is taken, empty, or the procedure is missing.
bool RegisterClass(const WindowClass& windowClass);
bool IsClassRegistered(const std::string& name);

// Windows. A window whose width or height is 0 gets no desktop window: it
// receives messages like any other, but the desktop never shows it. Sends
// kCreate before returning; 0 when the class is unknown or the desktop window
// cannot be made.
WindowId CreateWindow(const std::string& className, const std::string& title, std::uint32_t style,
                      std::uint32_t exStyle, const Rect& rect, WindowId owner);
// Destroys the windows it owns first, then sends it kDestroy, kills its
// timers and removes its desktop window.
bool DestroyWindow(WindowId id);
bool IsWindow(WindowId id);
// The first live window of that class in this process, or 0.
WindowId FindWindow(const std::string& className);
WindowId OwnerOf(WindowId id);
std::string ClassNameOf(WindowId id);
bool HasNativeWindow(WindowId id);
bool MoveWindow(WindowId id, const Rect& rect, bool repaint);
Rect WindowRect(WindowId id);
// On a window without a desktop window, minimise and restore act on the
// desktop windows it owns.
bool ShowWindow(WindowId id, int command);
bool IsVisible(WindowId id);
bool IsMinimized(WindowId id);
bool SetWindowText(WindowId id, const std::string& text);
std::string WindowText(WindowId id);
// Asks for a kPaint message once the queue has nothing else.
bool InvalidateWindow(WindowId id);
// Sends kPaint now when the window is invalid.
bool UpdateWindow(WindowId id);
// Fills the window's desktop face with one colour.
bool FillWindow(WindowId id, std::uint32_t rgb);
// Shows a picture as the window's desktop face (Backend::PresentNative);
// false for a window without one or a picture that does not make sense.
bool PresentWindow(WindowId id, const std::uint32_t* pixels, int width, int height, int pitch);
// The window's renderer (Backend::DisplayNative); null for a window without
// a desktop window or on a backend without a desktop. It goes with the window.
display::Display* WindowDisplay(WindowId id);
// Full screen on the window's screen (kSize follows), or back. A window
// without a desktop window, or a backend without a desktop, only records it.
bool SetFullScreen(WindowId id, bool on);
bool IsFullScreen(WindowId id);
// Full screen in a display mode; false (and nothing changed) when refused.
bool SetFullScreenMode(WindowId id, int width, int height, int bitsPerPixel, int rate);
// The window's outline (window coordinates); null: the plain rectangle.
// False on a window without a desktop window or a desktop without shapes.
bool SetWindowShape(WindowId id, const std::vector<Rect>* rects);
// The desktop's moves and resizes by the parts of the window; an empty
// function removes it.
bool SetWindowHitTest(WindowId id, HitTestFn hit);
void SetWindowSizeLimits(WindowId id, int minWidth, int minHeight, int maxWidth, int maxHeight);
void SetWindowTopmost(WindowId id, bool on);
void LowerWindow(WindowId id);
// The part of the screen windows may use (the screen without panels).
Rect WorkArea();
// Default handling: kClose destroys the window; kSysCommand minimises,
// restores or closes; everything else returns 0.
std::int64_t DefWindowProc(const Message& message);

// The queue.
bool PostMessage(const Message& message);
bool PostMessage(WindowId id, std::uint32_t kind, std::uint64_t wParam, std::int64_t lParam);
bool PostCommand(WindowId id, std::uint32_t command);
// Runs the window's procedure and returns its result. From another thread the
// call waits until the user-interface thread runs it; 0 when the system shuts
// down first.
std::int64_t SendMessage(WindowId id, std::uint32_t kind, std::uint64_t wParam,
                         std::int64_t lParam);
// Like SendMessage on the user-interface thread, like PostMessage elsewhere.
bool SendNotifyMessage(WindowId id, std::uint32_t kind, std::uint64_t wParam, std::int64_t lParam);
void PostQuitMessage(int exitCode);
// Waits for the next message: messages sent from other threads are run
// first, then posted and input messages, then paint, then timers. False when
// the message is kQuit (after PostQuitMessage, once the posted messages are
// drained).
bool GetMessage(Message& message);
// The next message without waiting; false when there is none. kQuit is
// returned (true) like any other message.
bool PeekMessage(Message& message);
// Nothing to translate: typed text arrives as kChar from the backend. Kept so
// that loops read as the design has them.
void TranslateMessage(const Message& message);
// Runs the procedure of the message's window; 0 for a window that is gone.
// Key messages update the keyboard state before the procedure runs.
std::int64_t DispatchMessage(const Message& message);
// GetMessage / TranslateMessage / DispatchMessage until kQuit; its exit code.
int RunMessageLoop();
// Backends deliver translated input here (user-interface thread).
void QueueInput(Message message);
// What backends ask about a window when they translate its events.
std::uint32_t ClassStyleOf(WindowId id);
std::uint32_t ExStyleOf(WindowId id);
// Windows without an owner, oldest first.
std::vector<WindowId> TopLevelWindows();
// The desktop moved or resized a window (the user dragged it): records the
// rectangle and sends kMove / kSize as MoveWindow does.
void NativeMoved(WindowId id, const Rect& rect);
// The desktop minimised (true) or restored (false) a window.
void NativeMinimized(WindowId id, bool minimized);

// Timers: a kTimer message at most once per period; missed periods are not
// queued up. Setting an existing identifier again restarts it.
bool SetTimer(WindowId id, std::uint32_t timerId, std::uint32_t periodMs);
bool KillTimer(WindowId id, std::uint32_t timerId);

// Keyboard state as of the last dispatched key message: bit 15 (negative
// value) when down, bit 0 toggled with each press.
std::int16_t GetKeyState(std::uint32_t key);
void SetKeyDown(std::uint32_t key, bool down);

// Cursors. Ids stay valid until Shutdown.
CursorId LoadSystemCursor(SystemCursor which);
CursorId CreateCursor(CursorImage image);
void SetCursor(CursorId id);
CursorId CurrentCursor();
// The show counter: the cursor shows while it is at least 0. Returns it.
int ShowCursor(bool show);

// The screen rectangle and the desktop's double-click time.
Rect ScreenRect();
// The pointer's position on the screen.
void PointerPosition(int* x, int* y);
// Whether the desktop's screen saver may start; playback switches it off.
bool ScreenSaverAllowed();
void AllowScreenSaver(bool allow);
std::uint32_t DoubleClickTime();

}  // namespace morvent::ui
