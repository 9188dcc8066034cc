/*
 * Runs an X11 CLIPBOARD selection owner on a private display connection and thread. The first
 * Offer opens the connection, the wake pipe and a hidden window, then starts Run. Each Offer then
 * passes its formats to Run under the lock, writes a byte to the pipe, and waits for Run to report
 * whether it became the owner. Run loops: it takes any pending offer, answers SelectionRequest
 * events with a TARGETS list, the whole data or INCR pieces, and sleeps in poll on the X socket
 * and the pipe. The destructor sets quit, wakes Run and joins it, and Run closes the display.
 */
#include "platform/ui/x11_clipboard.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <chrono>

#include <algorithm>
#include <atomic>
#include <list>

namespace morvent::ui {

namespace {

// The owner's connection, so that the error handler knows which errors are
// ours: a requestor window that vanished mid-transfer is no reason to end
// the program, which is what Xlib's default handler does.
std::atomic<Display*> g_ownDisplay{nullptr};
// Set only when the handler replaced by Offer is not IgnoreOwnErrors itself, so a second install
// never makes the handler call itself.
XErrorHandler g_previousHandler = nullptr;

// Returning 0 drops errors from the owner's connection; errors on other connections go to the
// earlier handler, or are dropped when none was recorded.
int IgnoreOwnErrors(Display* d, XErrorEvent* e) {
    if (d == g_ownDisplay.load())
        return 0;
    return g_previousHandler ? g_previousHandler(d, e) : 0;
}

// On timeout Offer reports an error, but offerPending stays set, so Run may still take the
// clipboard later.
constexpr auto kOfferTimeout = std::chrono::seconds(3);

}  // namespace

struct X11ClipboardOwner::State {
    std::mutex lock;
    std::condition_variable answered;
    // Guarded by lock:
    std::vector<ClipboardFormat> pending;
    // Offer sets offerPending and Run clears it when it takes the formats; offerDone tells Offer
    // that owns and offerError hold this offer's answer.
    bool offerPending = false;
    bool offerDone = false;
    std::string offerError;
    bool quit = false;
    bool owns = false;
    bool started = false;
    std::string startError;
    // Owner thread only:
    Display* display = nullptr;
    Window window = 0;
    Atom clipboard = 0, targets = 0, incr = 0;
    // Each format's target atom with its bytes; shared so an INCR transfer keeps its data after a
    // new offer or a SelectionClear empties this list.
    std::vector<std::pair<Atom, std::shared_ptr<const std::vector<std::uint8_t>>>> formats;
    // One INCR transfer in progress, found by requestor window and property; offset counts the
    // bytes already sent.
    struct Transfer {
        Window requestor;
        Atom property;
        Atom type;
        std::shared_ptr<const std::vector<std::uint8_t>> data;
        std::size_t offset;
    };
    std::list<Transfer> transfers;
    // Offer and the destructor write to [1] so that Run's poll on [0] returns at once instead of
    // after its one-second timeout.
    int wake[2] = {-1, -1};
};

X11ClipboardOwner::X11ClipboardOwner() : m_state(std::make_unique<State>()) {}

X11ClipboardOwner::~X11ClipboardOwner() {
    {
        std::lock_guard g(m_state->lock);
        m_state->quit = true;
    }
    // quit is set under the lock before the byte is written, so Run sees it when it wakes; the
    // pipe is closed only after join because Run reads it until it exits.
    if (m_state->wake[1] >= 0) {
        const char c = 'q';
        (void)!::write(m_state->wake[1], &c, 1);
    }
    if (m_thread.joinable())
        m_thread.join();
    for (int& fd : m_state->wake)
        if (fd >= 0)
            ::close(fd);
}

bool X11ClipboardOwner::Owns() const {
    std::lock_guard g(m_state->lock);
    return m_state->owns;
}

Result<bool> X11ClipboardOwner::Offer(std::vector<ClipboardFormat> formats) {
    State& s = *m_state;
    std::unique_lock g(s.lock);
    // Setup runs under the lock; on failure started stays false, so the next Offer tries again.
    if (!s.started) {
        Display* d = XOpenDisplay(nullptr);
        if (!d)
            return Error("no X display for the clipboard");
        if (::pipe2(s.wake, O_CLOEXEC | O_NONBLOCK) != 0) {
            XCloseDisplay(d);
            return Error("cannot start the clipboard owner");
        }
        s.display = d;
        g_ownDisplay = d;
        XErrorHandler previous = XSetErrorHandler(IgnoreOwnErrors);
        if (previous != IgnoreOwnErrors)
            g_previousHandler = previous;
        s.window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
        s.clipboard = XInternAtom(d, "CLIPBOARD", False);
        s.targets = XInternAtom(d, "TARGETS", False);
        s.incr = XInternAtom(d, "INCR", False);
        XFlush(d);
        s.started = true;
        // The thread starts only after display, window and atoms are set, because Run reads them
        // without the lock.
        m_thread = std::thread([this] { Run(); });
    }
    // Replaces formats not yet taken, and resets offerDone so the wait below is for this offer's
    // answer.
    s.pending = std::move(formats);
    s.offerPending = true;
    s.offerDone = false;
    const char c = 'o';
    (void)!::write(s.wake[1], &c, 1);
    // wait_for releases the lock while waiting, which lets Run take it and answer.
    if (!s.answered.wait_for(g, kOfferTimeout, [&] { return s.offerDone; }))
        return Error("the X server did not answer the clipboard request");
    if (!s.offerError.empty())
        return Error(s.offerError);
    return true;
}

void X11ClipboardOwner::Run() {
    State& s = *m_state;
    Display* d = s.display;
    const int xfd = ConnectionNumber(d);
    for (;;) {
        {
            std::lock_guard g(s.lock);
            if (s.quit)
                break;
            if (s.offerPending) {
                s.offerPending = false;
                s.formats.clear();
                for (ClipboardFormat& f : s.pending)
                    s.formats.emplace_back(
                        XInternAtom(d, f.mimeType.c_str(), False),
                        std::make_shared<const std::vector<std::uint8_t>>(std::move(f.data)));
                s.pending.clear();
                XSetSelectionOwner(d, s.clipboard, s.window, CurrentTime);
                // Reading the owner back shows whether the server accepted the claim.
                s.owns = XGetSelectionOwner(d, s.clipboard) == s.window;
                s.offerError = s.owns ? "" : "another program holds the clipboard";
                s.offerDone = true;
                s.answered.notify_all();
            }
        }
        // XPending reads socket data into Xlib's queue, so every queued event is handled before
        // poll; poll sees only unread socket data.
        while (XPending(d) > 0) {
            XEvent e;
            XNextEvent(d, &e);
            // Another client took the clipboard; with formats empty, later data requests are
            // answered with property None.
            if (e.type == SelectionClear && e.xselectionclear.selection == s.clipboard) {
                std::lock_guard g(s.lock);
                s.owns = false;
                s.formats.clear();
            } else if (e.type == SelectionRequest) {
                const XSelectionRequestEvent& r = e.xselectionrequest;
                XSelectionEvent reply{};
                reply.type = SelectionNotify;
                reply.display = d;
                reply.requestor = r.requestor;
                reply.selection = r.selection;
                reply.target = r.target;
                reply.time = r.time;
                // Clients of old ICCCM versions name no property: use the target.
                const Atom property = r.property != None ? r.property : r.target;
                reply.property = None;
                // TARGETS first, then each offered format, as 32-bit atoms.
                if (r.selection == s.clipboard && r.target == s.targets) {
                    std::vector<Atom> list{s.targets};
                    for (const auto& f : s.formats) list.push_back(f.first);
                    XChangeProperty(d, r.requestor, property, XA_ATOM, 32, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(list.data()),
                                    static_cast<int>(list.size()));
                    reply.property = property;
                } else if (r.selection == s.clipboard) {
                    for (const auto& f : s.formats) {
                        if (f.first != r.target)
                            continue;
                        const auto& data = *f.second;
                        // A 614400-byte picture exceeds 262144 bytes, so the property gets type
                        // INCR with the size, and the pieces follow.
                        if (data.size() > kClipboardChunk) {
                            // Too big for one property: announce the size and
                            // send pieces each time the requestor deletes one.
                            XSelectInput(d, r.requestor, PropertyChangeMask);
                            const long size = static_cast<long>(data.size());
                            XChangeProperty(d, r.requestor, property, s.incr, 32, PropModeReplace,
                                            reinterpret_cast<const unsigned char*>(&size), 1);
                            s.transfers.push_back({r.requestor, property, r.target, f.second, 0});
                        } else {
                            XChangeProperty(d, r.requestor, property, r.target, 8, PropModeReplace,
                                            data.data(), static_cast<int>(data.size()));
                        }
                        reply.property = property;
                        break;
                    }
                }
                // reply.property stays None for an unknown target or another selection, which
                // refuses the request.
                XEvent out;
                out.xselection = reply;
                XSendEvent(d, r.requestor, False, NoEventMask, &out);
            } else if (e.type == PropertyNotify && e.xproperty.state == PropertyDelete) {
                // For 614400 bytes: deleting the INCR property brings 262144 bytes, then 262144,
                // then 90112, then an empty piece; the next deletion is not matched because the
                // transfer is gone.
                for (auto it = s.transfers.begin(); it != s.transfers.end(); ++it) {
                    if (it->requestor != e.xproperty.window || it->property != e.xproperty.atom)
                        continue;
                    const std::size_t left = it->data->size() - it->offset;
                    const std::size_t n = std::min(left, kClipboardChunk);
                    // The last piece is an empty one: it ends the transfer.
                    XChangeProperty(d, it->requestor, it->property, it->type, 8, PropModeReplace,
                                    it->data->data() + it->offset, static_cast<int>(n));
                    it->offset += n;
                    if (n == 0) {
                        // Stops watching the requestor window; erase comes just before break, so
                        // the erased iterator is never advanced.
                        XSelectInput(d, it->requestor, NoEventMask);
                        s.transfers.erase(it);
                    }
                    break;
                }
            }
        }
        XFlush(d);
        // Wakes on X data, on a byte in the pipe, or after one second.
        pollfd fds[2] = {{xfd, POLLIN, 0}, {s.wake[0], POLLIN, 0}};
        ::poll(fds, 2, 1000);
        if (fds[1].revents & POLLIN) {
            char buf[64];
            // The pipe is non-blocking, so this empties it and stops when read fails instead of
            // blocking.
            while (::read(s.wake[0], buf, sizeof buf) > 0) {
            }
        }
    }
    // Clearing g_ownDisplay first makes the error handler pass on errors from this connection
    // again.
    g_ownDisplay = nullptr;
    XDestroyWindow(d, s.window);
    XCloseDisplay(d);
    s.display = nullptr;
}

X11ClipboardOwner& PictureClipboard() {
    // Built on the first call and destroyed at program exit, whose destructor joins the owner's
    // thread.
    static X11ClipboardOwner owner;
    return owner;
}

// A short connection of its own per call, so any thread may beep without sharing a display;
// XBell's 0 keeps the bell's base volume.
void Beep() {
    Display* d = XOpenDisplay(nullptr);
    if (!d)
        return;
    XBell(d, 0);
    XFlush(d);
    XCloseDisplay(d);
}

}  // namespace morvent::ui
