/*
 * Keeps every window, class, timer, cursor and queue in one static State reached through S(), and
 * runs them on the user-interface thread. Messages enter through PostMessage, QueueInput and
 * cross-thread SendMessage into lock-guarded queues. GetMessage drains them through NextMessage,
 * which runs sent messages, pumps the backend, then serves posted messages, quit, paint and timers
 * in that order; DispatchMessage hands each message to its window's procedure. Windows are
 * WindowData records, and those with a non-empty rectangle also get a desktop window from the
 * Backend, which the window calls reach only when native is set. Initialize must precede window
 * creation, and Shutdown destroys windows while the backend is still installed.
 */
#include "platform/ui/window_system.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "platform/clock.h"
#include "platform/text_string.h"

namespace morvent::ui {

namespace {

using Clock = std::chrono::steady_clock;

// One window's record. Procedure, class style and class cursor are copied from its class when the
// window is made; destroying is set at the start of DestroyWindow so that a second destroy and
// IsWindow, FindWindow and TopLevelWindows treat it as gone while its owned windows and kDestroy
// run.
struct WindowData {
    std::string className;
    WindowProc proc;
    std::uint32_t classStyle = 0;
    CursorId classCursor = 0;
    std::string title;
    std::uint32_t style = 0;
    std::uint32_t exStyle = 0;
    Rect rect;
    WindowId owner = 0;
    // True only when the backend made a desktop window for this id; every forwarding call checks
    // it before naming the id to the backend.
    bool native = false;
    bool visible = false;
    bool minimized = false;
    // A pending paint: NextMessage turns it into one kPaint once the queues are empty, and
    // UpdateWindow sends it at once; both clear it first.
    bool invalid = false;
    bool fullScreen = false;
    bool destroying = false;
};

// due is the next firing time; when fired it becomes now + period, so periods missed while the
// loop was busy yield one kTimer, not a burst.
struct TimerData {
    WindowId window;
    std::uint32_t id;
    std::chrono::milliseconds period;
    Clock::time_point due;
};

// Shared by the waiting sender and the user-interface thread; the value is set once, by RunSent
// with the procedure's result or by Shutdown with 0.
struct SentMessage {
    Message message;
    std::promise<std::int64_t> result;
};

// system is kCursorNone for a cursor made from a picture, and image is then the picture to apply.
struct CursorData {
    SystemCursor system = kCursorNone;
    CursorImage image;
};

// The user-interface thread's state. Fields below the lock are guarded by
// it; the rest belong to the user-interface thread.
struct State {
    std::unique_ptr<Backend> backend;
    std::thread::id uiThread;
    std::map<std::string, WindowClass> classes;
    std::map<WindowId, std::shared_ptr<WindowData>> windows;
    WindowId nextId = 1;
    std::vector<TimerData> timers;
    std::array<std::uint8_t, kKeyCount> keys{};  // bit 7 down, bit 0 toggled
    // Entries are only appended until Shutdown, so an id keeps naming the same cursor.
    std::vector<CursorData> cursors;             // id = index + 1
    CursorId cursor = 0;
    // Starts at 0, so the cursor shows; ShowCursor tells the backend only when the count crosses
    // 0.
    int showCount = 0;

    std::mutex lock;
    // Under the lock because PostMessage and SendMessage read it from other threads.
    bool initialized = false;                       // guarded by lock
    std::deque<Message> posted;                     // guarded by lock
    std::deque<std::shared_ptr<SentMessage>> sent;  // guarded by lock
    bool quit = false;                              // guarded by lock
    int quitCode = 0;                               // guarded by lock
};

// Function-local static: built on first use, with the initialisation itself thread-safe in C++11
// and later.
State& S() {
    static State s;
    return s;
}

// Returns a shared_ptr copy, so a caller's record stays alive even if the window is erased during
// a procedure it triggers; records still being destroyed are returned too.
std::shared_ptr<WindowData> Find(WindowId id) {
    auto it = S().windows.find(id);
    return it == S().windows.end() ? nullptr : it->second;
}

// Runs the senders' messages that other threads queued.
void RunSent() {
    // Takes one item at a time and releases the lock before running it, so the procedure may post
    // or send without deadlock, and items queued meanwhile are run in the same call.
    for (;;) {
        std::shared_ptr<SentMessage> item;
        {
            std::lock_guard<std::mutex> g(S().lock);
            if (S().sent.empty())
                return;
            item = S().sent.front();
            S().sent.pop_front();
        }
        item->result.set_value(DispatchMessage(item->message));
    }
}

// One message without waiting, in the order GetMessage promises.
bool NextMessage(Message& out, int* waitMs) {
    // Sent messages run before and after the pump, so senders that queued during the pump are
    // answered before any posted message is served.
    RunSent();
    // A zero timeout turns desktop events already waiting into queued input without blocking.
    S().backend->Pump(0);
    RunSent();
    {
        std::lock_guard<std::mutex> g(S().lock);
        if (!S().posted.empty()) {
            out = std::move(S().posted.front());
            S().posted.pop_front();
            return true;
        }
        // Quit is served only once no posted message is left, and clearing the flag yields one
        // kQuit per PostQuitMessage.
        if (S().quit) {
            out = Message{};
            out.kind = kQuit;
            // Sign-extended through int64: an exit code of -1 becomes all ones here, and
            // RunMessageLoop casts it back to -1.
            out.wParam = static_cast<std::uint64_t>(static_cast<std::int64_t>(S().quitCode));
            S().quit = false;
            return true;
        }
    }
    // At most one kPaint per call, for the lowest-id window that is invalid, visible and not being
    // destroyed.
    for (auto& [id, w] : S().windows) {
        if (w->invalid && w->visible && !w->destroying) {
            w->invalid = false;
            out = Message{};
            out.window = id;
            out.kind = kPaint;
            out.time = TickCount();
            return true;
        }
    }
    auto now = Clock::now();
    Clock::time_point next = Clock::time_point::max();
    // The first due timer in list order fires; when none fires, next ends as the earliest due time
    // of all timers.
    for (auto& t : S().timers) {
        if (t.due <= now) {
            t.due = now + t.period;
            out = Message{};
            out.window = t.window;
            out.kind = kTimer;
            out.wParam = t.id;
            out.time = TickCount();
            return true;
        }
        next = std::min(next, t.due);
    }
    if (waitMs) {
        // No timers: -1 makes Pump wait until something wakes it.
        if (next == Clock::time_point::max()) {
            *waitMs = -1;
        } else {
            // The +1 covers truncation: 2.7 ms remaining truncates to 2 and waits 3, so the loop
            // never wakes just before the timer is due; the clamp keeps the wait between 1 ms and
            // 1000 s.
            auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count();
            *waitMs = static_cast<int>(std::clamp<long long>(ms + 1, 1, 1000000));
        }
    }
    return false;
}

// A backend without a desktop: native calls do nothing, and Pump only sleeps on a condition
// variable until Wake or the timeout, delivering no input itself.
class NullBackend : public Backend {
public:
    NullBackend(int w, int h) : m_screen{0, 0, w, h} {}
    bool CreateNative(WindowId, const NativeWindowSpec&) override { return true; }
    void DestroyNative(WindowId) override {}
    void MoveNative(WindowId, const Rect&) override {}
    void ShowNative(WindowId, int) override {}
    void SetTitleNative(WindowId, const std::string&) override {}
    void RaiseNative(WindowId) override {}
    void FillNative(WindowId, std::uint32_t) override {}
    void Pump(int timeoutMs) override {
        std::unique_lock<std::mutex> g(m_lock);
        // A Wake that came before Pump leaves m_woken set, so the wait returns at once; the flag
        // is cleared after every Pump, zero timeouts included.
        if (timeoutMs != 0 && !m_woken) {
            if (timeoutMs < 0) {
                m_cv.wait(g, [&] { return m_woken; });
            } else {
                m_cv.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return m_woken; });
            }
        }
        m_woken = false;
    }
    void Wake() override {
        std::lock_guard<std::mutex> g(m_lock);
        m_woken = true;
        m_cv.notify_all();
    }
    void ApplyCursor(CursorId, const CursorImage*, SystemCursor) override {}
    void ShowCursorNative(bool) override {}
    Rect ScreenRect() override { return m_screen; }
    // A fixed double-click time of 500 ms.
    std::uint32_t DoubleClickTime() override { return 500; }
    std::string DriverName() override { return "none"; }

private:
    Rect m_screen;
    std::mutex m_lock;
    std::condition_variable m_cv;
    bool m_woken = false;  // guarded by m_lock
};

}  // namespace

std::unique_ptr<Backend> MakeNullBackend(int screenWidth, int screenHeight) {
    return std::make_unique<NullBackend>(screenWidth, screenHeight);
}

// Checks and sets under the lock, so a second Initialize from any thread fails; the calling thread
// becomes the user-interface thread and any quit left from before is cleared.
Result<bool> Initialize(std::unique_ptr<Backend> backend) {
    if (!backend)
        return Error("no window system backend");
    std::lock_guard<std::mutex> g(S().lock);
    if (S().initialized)
        return Error("the window system is already initialised");
    S().backend = std::move(backend);
    S().uiThread = std::this_thread::get_id();
    S().initialized = true;
    S().quit = false;
    S().quitCode = 0;
    return true;
}

// Destroys windows while the backend is still installed so their desktop windows go through
// DestroyNative, then clears the records and removes the backend last.
void Shutdown() {
    if (!IsInitialized())
        return;
    // Owners destroy what they own, so top-level windows first.
    for (;;) {
        WindowId top = 0;
        for (auto& [id, w] : S().windows) {
            // A window whose owner record no longer exists counts as top level too; DestroyWindow
            // takes each chosen window's owned windows with it, and the loop stops when no
            // candidate is left.
            if (!w->destroying && (w->owner == 0 || !Find(w->owner))) {
                top = id;
                break;
            }
        }
        if (!top)
            break;
        DestroyWindow(top);
    }
    // Records still left, such as windows whose destroy is under way, are dropped without
    // kDestroy.
    S().windows.clear();
    S().timers.clear();
    S().classes.clear();
    S().cursors.clear();
    S().cursor = 0;
    S().showCount = 0;
    S().keys.fill(0);
    // Clearing initialized under the lock stops new sends and posts from queuing; waiting senders
    // are answered with 0 after the lock is released, and the backend moved into a local is
    // destroyed when the function returns.
    std::deque<std::shared_ptr<SentMessage>> waiting;
    std::unique_ptr<Backend> backend;
    {
        std::lock_guard<std::mutex> g(S().lock);
        S().initialized = false;
        S().posted.clear();
        waiting.swap(S().sent);
        backend = std::move(S().backend);
        S().quit = false;
    }
    for (auto& item : waiting) item->result.set_value(0);
}

bool IsInitialized() {
    std::lock_guard<std::mutex> g(S().lock);
    return S().initialized;
}

// False before Initialize, so SendMessage then takes the queued path and returns 0 at its
// initialized check.
bool IsUiThread() {
    std::lock_guard<std::mutex> g(S().lock);
    return S().initialized && S().uiThread == std::this_thread::get_id();
}

Backend* CurrentBackend() {
    return S().backend.get();
}

bool RegisterClass(const WindowClass& windowClass) {
    if (windowClass.name.empty() || !windowClass.proc)
        return false;
    // emplace leaves an existing class in place and reports false for the duplicate name.
    return S().classes.emplace(windowClass.name, windowClass).second;
}

bool IsClassRegistered(const std::string& name) {
    return S().classes.count(name) != 0;
}

// An owner that is not a known window is dropped to 0 rather than failing. The id is taken before
// CreateNative, so a failed desktop window still uses up a number.
WindowId CreateWindow(const std::string& className, const std::string& title, std::uint32_t style,
                      std::uint32_t exStyle, const Rect& rect, WindowId owner) {
    if (!S().backend)
        return 0;
    auto cls = S().classes.find(className);
    if (cls == S().classes.end())
        return 0;
    if (owner && !Find(owner))
        owner = 0;
    auto w = std::make_shared<WindowData>();
    w->className = className;
    w->proc = cls->second.proc;
    w->classStyle = cls->second.style;
    w->classCursor = cls->second.cursor;
    w->title = title;
    w->style = style;
    w->exStyle = exStyle;
    w->rect = rect;
    w->owner = owner;
    w->visible = (style & kWsVisible) != 0;
    WindowId id = S().nextId++;
    // A rectangle with zero or negative width or height, such as {0,0,0,100}, gives a window with
    // no desktop window.
    if (rect.width() > 0 && rect.height() > 0) {
        NativeWindowSpec spec{title, rect, style, exStyle, owner};
        if (!S().backend->CreateNative(id, spec))
            return 0;
        w->native = true;
    }
    // Inserted before kCreate so the procedure can already call the other window functions with
    // its id; kCreate's result is ignored.
    S().windows[id] = w;
    SendMessage(id, kCreate, 0, 0);
    // A window visible from the start gets its first paint through the queue, after kCreate has
    // run.
    if (w->visible)
        w->invalid = true;
    return id;
}

// Order: flag the window, destroy its owned windows, call its procedure with kDestroy, drop its
// timers, remove its desktop window, then erase its record. False for an unknown window or one
// already being destroyed.
bool DestroyWindow(WindowId id) {
    auto w = Find(id);
    if (!w || w->destroying)
        return false;
    w->destroying = true;
    // Owned ids are collected first because each recursive DestroyWindow erases from the map being
    // walked.
    std::vector<WindowId> owned;
    for (auto& [other, data] : S().windows) {
        if (data->owner == id)
            owned.push_back(other);
    }
    for (WindowId o : owned) DestroyWindow(o);
    Message m;
    m.window = id;
    m.kind = kDestroy;
    m.time = TickCount();
    // kDestroy goes straight to the procedure, without DispatchMessage's key and cursor handling.
    if (w->proc)
        w->proc(m);
    std::erase_if(S().timers, [&](const TimerData& t) { return t.window == id; });
    if (w->native && S().backend)
        S().backend->DestroyNative(id);
    S().windows.erase(id);
    return true;
}

bool IsWindow(WindowId id) {
    auto w = Find(id);
    return w && !w->destroying;
}

WindowId FindWindow(const std::string& className) {
    for (auto& [id, w] : S().windows) {
        if (!w->destroying && w->className == className)
            return id;
    }
    return 0;
}

WindowId OwnerOf(WindowId id) {
    auto w = Find(id);
    return w ? w->owner : 0;
}

std::string ClassNameOf(WindowId id) {
    auto w = Find(id);
    return w ? w->className : std::string();
}

bool HasNativeWindow(WindowId id) {
    auto w = Find(id);
    return w && w->native;
}

// The desktop window is moved before kMove (lParam packs left and top) and kSize (width and
// height) are sent; repaint only marks the window invalid, without waking the backend.
bool MoveWindow(WindowId id, const Rect& rect, bool repaint) {
    auto w = Find(id);
    if (!w)
        return false;
    bool moved = rect.left != w->rect.left || rect.top != w->rect.top;
    bool sized = rect.width() != w->rect.width() || rect.height() != w->rect.height();
    w->rect = rect;
    if (w->native)
        S().backend->MoveNative(id, rect);
    if (moved)
        SendMessage(id, kMove, 0, MakePoint(rect.left, rect.top));
    if (sized)
        SendMessage(id, kSize, 0, MakePoint(rect.width(), rect.height()));
    if (repaint)
        w->invalid = true;
    return true;
}

Rect WindowRect(WindowId id) {
    auto w = Find(id);
    return w ? w->rect : Rect{};
}

// Returns the visibility before the call. kSwHide leaves minimized as it was; every command other
// than hide and the two minimise commands shows the window un-minimised, kSwShowMaximized
// included.
bool ShowWindow(WindowId id, int command) {
    auto w = Find(id);
    if (!w)
        return false;
    bool was = w->visible;
    switch (command) {
        case kSwHide:
            w->visible = false;
            break;
        case kSwMinimize:
        case kSwShowMinimized:
            w->visible = true;
            w->minimized = true;
            break;
        default:
            w->visible = true;
            w->minimized = false;
            break;
    }
    if (w->native) {
        S().backend->ShowNative(id, command);
        if (command == kSwRestore)
            S().backend->RaiseNative(id);
    } else if (command == kSwMinimize || command == kSwShowMinimized || command == kSwRestore) {
        // A window without a face stands for the desktop windows it owns.
        for (auto& [other, data] : S().windows) {
            // Owned desktop windows take the faceless owner's minimized state and the same
            // command.
            if (data->owner == id && data->native) {
                data->minimized = w->minimized;
                S().backend->ShowNative(other, command);
                if (command == kSwRestore)
                    S().backend->RaiseNative(other);
            }
        }
    }
    // Only a hidden-to-shown change asks for a paint.
    if (w->visible && !was)
        w->invalid = true;
    return was;
}

bool IsVisible(WindowId id) {
    auto w = Find(id);
    return w && w->visible;
}

bool IsMinimized(WindowId id) {
    auto w = Find(id);
    return w && w->minimized;
}

bool SetWindowText(WindowId id, const std::string& text) {
    auto w = Find(id);
    if (!w)
        return false;
    w->title = text;
    if (w->native)
        S().backend->SetTitleNative(id, text);
    return true;
}

std::string WindowText(WindowId id) {
    auto w = Find(id);
    return w ? w->title : std::string();
}

// Wakes the backend so a GetMessage blocked in Pump returns and produces the kPaint.
bool InvalidateWindow(WindowId id) {
    auto w = Find(id);
    if (!w)
        return false;
    w->invalid = true;
    if (S().backend)
        S().backend->Wake();
    return true;
}

// Sends kPaint synchronously whether or not the window is visible, unlike the queued paint.
bool UpdateWindow(WindowId id) {
    auto w = Find(id);
    if (!w)
        return false;
    if (w->invalid) {
        w->invalid = false;
        SendMessage(id, kPaint, 0, 0);
    }
    return true;
}

bool FillWindow(WindowId id, std::uint32_t rgb) {
    auto w = Find(id);
    if (!w || !w->native)
        return false;
    S().backend->FillNative(id, rgb);
    return true;
}

bool PresentWindow(WindowId id, const std::uint32_t* pixels, int width, int height, int pitch) {
    auto w = Find(id);
    // pitch counts pixels per row and must be at least width.
    if (!w || !w->native || !pixels || width <= 0 || height <= 0 || pitch < width)
        return false;
    return S().backend->PresentNative(id, pixels, width, height, pitch);
}

display::Display* WindowDisplay(WindowId id) {
    auto w = Find(id);
    if (!w || !w->native)
        return nullptr;
    return S().backend->DisplayNative(id);
}

bool SetFullScreen(WindowId id, bool on) {
    auto w = Find(id);
    if (!w)
        return false;
    // Recorded even without a desktop window.
    w->fullScreen = on;
    if (w->native)
        S().backend->FullScreenNative(id, on);
    return true;
}

bool SetFullScreenMode(WindowId id, int width, int height, int bitsPerPixel, int rate) {
    auto w = Find(id);
    if (!w || !w->native)
        return false;
    if (!S().backend->DisplayModeNative(id, width, height, bitsPerPixel, rate))
        return false;
    // Marked full screen only after the backend accepted the mode.
    w->fullScreen = true;
    return true;
}

bool SetWindowShape(WindowId id, const std::vector<Rect>* rects) {
    auto w = Find(id);
    return w && w->native && S().backend->ShapeNative(id, rects);
}

bool SetWindowHitTest(WindowId id, HitTestFn hit) {
    auto w = Find(id);
    return w && w->native && S().backend->HitTestNative(id, std::move(hit));
}

void SetWindowSizeLimits(WindowId id, int minWidth, int minHeight, int maxWidth, int maxHeight) {
    auto w = Find(id);
    if (w && w->native)
        S().backend->SizeLimitsNative(id, minWidth, minHeight, maxWidth, maxHeight);
}

void SetWindowTopmost(WindowId id, bool on) {
    auto w = Find(id);
    if (w && w->native)
        S().backend->TopmostNative(id, on);
}

void LowerWindow(WindowId id) {
    auto w = Find(id);
    if (w && w->native)
        S().backend->LowerNative(id);
}

Rect WorkArea() {
    return S().backend ? S().backend->WorkAreaNative() : Rect{};
}

bool IsFullScreen(WindowId id) {
    auto w = Find(id);
    return w && w->fullScreen;
}

std::int64_t DefWindowProc(const Message& message) {
    switch (message.kind) {
        case kClose:
            DestroyWindow(message.window);
            return 0;
        case kSysCommand:
            // The low four bits of a system command are masked off before matching.
            switch (message.wParam & 0xFFF0) {
                case kScMinimize:
                    ShowWindow(message.window, kSwMinimize);
                    break;
                case kScRestore:
                    ShowWindow(message.window, kSwRestore);
                    break;
                case kScClose:
                    SendMessage(message.window, kClose, 0, 0);
                    break;
                default:
                    break;
            }
            return 0;
        default:
            return 0;
    }
}

// False before Initialize or after Shutdown. An unknown window id is still queued; DispatchMessage
// then returns 0 for it. A zero time is stamped with TickCount.
bool PostMessage(const Message& message) {
    std::lock_guard<std::mutex> g(S().lock);
    if (!S().initialized)
        return false;
    S().posted.push_back(message);
    if (S().posted.back().time == 0)
        S().posted.back().time = TickCount();
    S().backend->Wake();
    return true;
}

bool PostMessage(WindowId id, std::uint32_t kind, std::uint64_t wParam, std::int64_t lParam) {
    Message m;
    m.window = id;
    m.kind = kind;
    m.wParam = wParam;
    m.lParam = lParam;
    return PostMessage(m);
}

bool PostCommand(WindowId id, std::uint32_t command) {
    // Only the low 16 bits of the command are kept: 0x12345 is posted as 0x2345.
    return PostMessage(id, kCommand, command & 0xFFFF, 0);
}

std::int64_t SendMessage(WindowId id, std::uint32_t kind, std::uint64_t wParam,
                         std::int64_t lParam) {
    Message m;
    m.window = id;
    m.kind = kind;
    m.wParam = wParam;
    m.lParam = lParam;
    m.time = TickCount();
    // On the user-interface thread the procedure runs at once; elsewhere the message is queued and
    // this thread blocks on the future until RunSent or Shutdown answers it.
    if (IsUiThread())
        return DispatchMessage(m);
    auto item = std::make_shared<SentMessage>();
    item->message = m;
    auto future = item->result.get_future();
    {
        std::lock_guard<std::mutex> g(S().lock);
        // Not initialised: 0 without queuing, so nothing is left waiting.
        if (!S().initialized)
            return 0;
        S().sent.push_back(item);
        S().backend->Wake();
    }
    return future.get();
}

// Only the user-interface path checks that the window exists; from another thread the message is
// posted and the call does not wait.
bool SendNotifyMessage(WindowId id, std::uint32_t kind, std::uint64_t wParam, std::int64_t lParam) {
    if (IsUiThread()) {
        if (!IsWindow(id))
            return false;
        SendMessage(id, kind, wParam, lParam);
        return true;
    }
    return PostMessage(id, kind, wParam, lParam);
}

void PostQuitMessage(int exitCode) {
    std::lock_guard<std::mutex> g(S().lock);
    if (!S().initialized)
        return;
    // A second call before kQuit is served only replaces the exit code.
    S().quit = true;
    S().quitCode = exitCode;
    S().backend->Wake();
}

bool GetMessage(Message& message) {
    // Without a backend: an immediate kQuit with wParam 0 and false.
    if (!S().backend) {
        message = Message{};
        message.kind = kQuit;
        return false;
    }
    for (;;) {
        int waitMs = -1;
        if (NextMessage(message, &waitMs))
            return message.kind != kQuit;
        // Sleeps until the next timer is due, or without limit when there are none, unless a post,
        // send or invalidate wakes the backend.
        S().backend->Pump(waitMs);
    }
}

bool PeekMessage(Message& message) {
    if (!S().backend)
        return false;
    // Never waits; kQuit is reported like any other message.
    return NextMessage(message, nullptr);
}

void TranslateMessage(const Message&) {}

std::int64_t DispatchMessage(const Message& message) {
    switch (message.kind) {
        case kKeyDown:
        case kSysKeyDown:
        case kKeyUp:
        case kSysKeyUp:
            // Key state changes even when the message's window is gone; wParam carries the key
            // code.
            SetKeyDown(static_cast<std::uint32_t>(message.wParam),
                       message.kind == kKeyDown || message.kind == kSysKeyDown);
            break;
        default:
            break;
    }
    auto w = Find(message.window);
    if (!w || !w->proc)
        return 0;
    // The pointer over a window shows its class cursor, unless the class
    // leaves the cursor to the program.
    if (message.kind == kMouseMove && w->classCursor)
        SetCursor(w->classCursor);
    WindowProc proc = w->proc;  // the procedure may destroy its window
    return proc(message);
}

int RunMessageLoop() {
    Message m;
    while (GetMessage(m)) {
        TranslateMessage(m);
        DispatchMessage(m);
    }
    // The exit code from kQuit's wParam, cast back through int64 to keep its sign.
    return static_cast<int>(static_cast<std::int64_t>(m.wParam));
}

// Called from the backend's Pump on the user-interface thread, so it stamps and queues without
// waking anything; input is dropped when not initialised.
void QueueInput(Message message) {
    if (message.time == 0)
        message.time = TickCount();
    std::lock_guard<std::mutex> g(S().lock);
    if (S().initialized)
        S().posted.push_back(std::move(message));
}

std::uint32_t ClassStyleOf(WindowId id) {
    auto w = Find(id);
    return w ? w->classStyle : 0;
}

std::uint32_t ExStyleOf(WindowId id) {
    auto w = Find(id);
    return w ? w->exStyle : 0;
}

std::vector<WindowId> TopLevelWindows() {
    std::vector<WindowId> out;
    for (auto& [id, w] : S().windows) {
        // Ordered by id because the map is, and ids only grow, so oldest first.
        if (!w->destroying && w->owner == 0)
            out.push_back(id);
    }
    return out;
}

// The desktop already moved the window, so MoveNative is not called back; an unchanged rectangle
// sends nothing.
void NativeMoved(WindowId id, const Rect& rect) {
    auto w = Find(id);
    if (!w || w->rect == rect)
        return;
    bool moved = rect.left != w->rect.left || rect.top != w->rect.top;
    bool sized = rect.width() != w->rect.width() || rect.height() != w->rect.height();
    w->rect = rect;
    if (moved)
        SendMessage(id, kMove, 0, MakePoint(rect.left, rect.top));
    if (sized)
        SendMessage(id, kSize, 0, MakePoint(rect.width(), rect.height()));
}

void NativeMinimized(WindowId id, bool minimized) {
    auto w = Find(id);
    if (w)
        w->minimized = minimized;
}

bool SetTimer(WindowId id, std::uint32_t timerId, std::uint32_t periodMs) {
    if (!IsWindow(id))
        return false;
    // A period of 0 runs as 1 ms; the first kTimer comes one period after this call.
    auto period = std::chrono::milliseconds(std::max<std::uint32_t>(periodMs, 1));
    auto due = Clock::now() + period;
    for (auto& t : S().timers) {
        if (t.window == id && t.id == timerId) {
            t.period = period;
            t.due = due;
            return true;
        }
    }
    S().timers.push_back({id, timerId, period, due});
    return true;
}

bool KillTimer(WindowId id, std::uint32_t timerId) {
    // erase_if returns the count removed, so false when that timer did not exist.
    return std::erase_if(S().timers, [&](const TimerData& t) {
               return t.window == id && t.id == timerId;
           }) != 0;
}

std::int16_t GetKeyState(std::uint32_t key) {
    if (key >= kKeyCount)
        return 0;
    std::uint8_t k = S().keys[key];
    // Bit 7 becomes bit 15 and bit 0 stays: a stored 0x81 gives 0x8001, a negative short.
    return static_cast<std::int16_t>(((k & 0x80) ? 0x8000 : 0) | (k & 1));
}

void SetKeyDown(std::uint32_t key, bool down) {
    if (key >= kKeyCount)
        return;
    std::uint8_t& k = S().keys[key];
    // Only an up-to-down change flips the toggle, so repeated downs while held do not: from 0 a
    // press gives 0x81 and the release 0x01.
    if (down && !(k & 0x80))
        k ^= 1;  // a fresh press toggles
    k = static_cast<std::uint8_t>(down ? (k | 0x80) : (k & ~0x80));
}

// Each call appends a new entry, even for a system cursor loaded before; the returned size is the
// new entry's index + 1.
CursorId LoadSystemCursor(SystemCursor which) {
    if (which == kCursorNone)
        return 0;
    CursorData c;
    c.system = which;
    S().cursors.push_back(std::move(c));
    return static_cast<CursorId>(S().cursors.size());
}

CursorId CreateCursor(CursorImage image) {
    // The pixels must be exactly width x height x 4 bytes: a 2x3 picture needs 24.
    if (image.width <= 0 || image.height <= 0 ||
        image.rgba.size() != static_cast<std::size_t>(image.width) * image.height * 4) {
        return 0;
    }
    CursorData c;
    c.image = std::move(image);
    S().cursors.push_back(std::move(c));
    return static_cast<CursorId>(S().cursors.size());
}

// The current id is skipped; an id beyond the list is ignored. Id 0 is recorded without telling
// the backend, so the desktop cursor stays as it was; the picture is passed only for picture
// cursors.
void SetCursor(CursorId id) {
    if (id == S().cursor)
        return;
    if (id > S().cursors.size())
        return;
    S().cursor = id;
    if (!S().backend || id == 0)
        return;
    const CursorData& c = S().cursors[id - 1];
    S().backend->ApplyCursor(id, c.system == kCursorNone ? &c.image : nullptr, c.system);
}

CursorId CurrentCursor() {
    return S().cursor;
}

int ShowCursor(bool show) {
    int before = S().showCount;
    S().showCount += show ? 1 : -1;
    // Only a crossing of 0 reaches the backend: from 0, a hide gives -1 and hides; from -1,
    // another hide gives -2 with no call.
    if (S().backend && (before >= 0) != (S().showCount >= 0)) {
        S().backend->ShowCursorNative(S().showCount >= 0);
    }
    return S().showCount;
}

Rect ScreenRect() {
    return S().backend ? S().backend->ScreenRect() : Rect{};
}

// Zeroed first so both hold 0 when there is no backend.
void PointerPosition(int* x, int* y) {
    *x = 0;
    *y = 0;
    if (S().backend)
        S().backend->PointerPositionNative(x, y);
}

bool ScreenSaverAllowed() {
    return S().backend ? S().backend->ScreenSaverAllowedNative() : true;
}

void AllowScreenSaver(bool allow) {
    if (S().backend)
        S().backend->AllowScreenSaverNative(allow);
}

std::uint32_t DoubleClickTime() {
    return S().backend ? S().backend->DoubleClickTime() : 500;
}

Result<CursorImage> ParseCursorResource(std::span<const std::uint8_t> data) {
    std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::string_view line = TakeLine(text);
        if (!line.empty())
            lines.push_back(line);
        // Counting stops the read early: the hotspot line plus at most kMaxCursorSize rows, blank
        // lines not counted.
        if (lines.size() > kMaxCursorSize + 1)
            return Error("cursor resource has too many rows");
    }
    if (lines.empty())
        return Error("cursor resource is empty");
    CursorImage image;
    {
        // Copied into a string for sscanf, which needs a NUL terminator the view lacks; text after
        // the two numbers is ignored.
        std::string head(lines[0]);
        if (std::sscanf(head.c_str(), "hotspot %d %d", &image.hotX, &image.hotY) != 2) {
            return Error("cursor resource lacks its hotspot line");
        }
    }
    // A resource holding only the hotspot line has height 0 and fails here.
    image.height = static_cast<int>(lines.size()) - 1;
    if (image.height <= 0)
        return Error("cursor resource has no rows");
    // The first pixel row sets the width, and every row is checked against it below.
    image.width = static_cast<int>(lines[1].size());
    if (image.width <= 0 || image.width > kMaxCursorSize) {
        return Error("cursor resource row width out of range");
    }
    if (image.hotX < 0 || image.hotY < 0 || image.hotX >= image.width ||
        image.hotY >= image.height) {
        return Error("cursor hotspot lies outside the picture");
    }
    image.rgba.reserve(static_cast<std::size_t>(image.width) * image.height * 4);
    for (int y = 1; y <= image.height; ++y) {
        if (static_cast<int>(lines[y].size()) != image.width) {
            return Error("cursor resource rows differ in width");
        }
        for (char c : lines[y]) {
            std::uint8_t v = 0, a = 0;
            // '#' gives opaque black, 'o' opaque white, '.' transparent black: row ".#o" adds
            // 0,0,0,0 then 0,0,0,255 then 255,255,255,255.
            if (c == '#') {
                a = 255;
            } else if (c == 'o') {
                v = 255;
                a = 255;
            } else if (c != '.') {
                return Error("cursor resource holds an unknown pixel character");
            }
            image.rgba.insert(image.rgba.end(), {v, v, v, a});
        }
    }
    return image;
}

}  // namespace morvent::ui
