#pragma once
// The clipboard for pictures. SDL's clipboard carries text only, so a small
// X11 selection owner of ours holds the CLIPBOARD selection and hands the
// picture to whoever asks, in every format it was given ("image/bmp",
// "image/png"); large answers go out in pieces (the INCR protocol). It has
// its own connection to the X server and its own thread, so it answers
// while the program is busy, and keeps the picture until another program
// takes the clipboard or the owner is destroyed.
//
// Without an X server (DISPLAY unset, a Wayland session without XWayland)
// Offer fails and nothing else happens.
//
// Threads: Offer, Owns and the destructor on any one thread at a time; the
// owner's thread does every Xlib call. m_lock guards the formats and the
// request flags.
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/error.h"

namespace morvent::ui {

struct ClipboardFormat {
    std::string mimeType;  // "image/png"
    std::vector<std::uint8_t> data;
};

// Answers larger than this go out in pieces of this size.
inline constexpr std::size_t kClipboardChunk = 256 * 1024;

class X11ClipboardOwner {
public:
    X11ClipboardOwner();
    ~X11ClipboardOwner();
    X11ClipboardOwner(const X11ClipboardOwner&) = delete;
    X11ClipboardOwner& operator=(const X11ClipboardOwner&) = delete;

    // Takes the clipboard with these formats, replacing what it held. Waits
    // until the server has made us the owner. The error says why not.
    Result<bool> Offer(std::vector<ClipboardFormat> formats);
    // Whether we still own the clipboard (nobody else took it since).
    bool Owns() const;

private:
    struct State;
    void Run();
    std::unique_ptr<State> m_state;
    std::thread m_thread;
};

// The program's one clipboard owner, made on first use.
X11ClipboardOwner& PictureClipboard();

// The system's warning sound (MessageBeep): the X server's bell when there
// is one; otherwise nothing. Any thread.
void Beep();

}  // namespace morvent::ui
