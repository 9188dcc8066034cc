#include "video/video_presenter.h"

#include <algorithm>

#include "store/settings.h"

namespace morvent {

namespace {

constexpr int kBarInset = 4;
constexpr std::uint32_t kBarFilled = 0x40C0FF;
constexpr std::uint32_t kBarEmpty = 0x0080C0;

void DrawBar(display::Display& d, int clientWidth, int clientHeight, int percent) {
    const int top = clientHeight - kBufferingBarHeight;
    d.FillRect(display::Rect{0, top, clientWidth, kBufferingBarHeight}, 0x000000);
    const int span = std::max(0, clientWidth - 2 * kBarInset);
    const int filled = span * std::clamp(percent, 0, 100) / 100;
    d.FillRect(display::Rect{kBarInset, top + 3, filled, 10}, kBarFilled);
    d.FillRect(display::Rect{kBarInset + filled, top + 4, span - filled, 8}, kBarEmpty);
}

// The black bars: every part of the client area outside the picture.
void FillAround(display::Display& d, int clientWidth, int clientHeight,
                const display::Rect& picture) {
    const display::Rect p = display::Intersect(picture, {0, 0, clientWidth, clientHeight});
    if (p.Empty()) {
        d.FillRect(display::Rect{0, 0, clientWidth, clientHeight}, 0x000000);
        return;
    }
    d.FillRect(display::Rect{0, 0, clientWidth, p.y}, 0x000000);
    d.FillRect(display::Rect{0, p.y + p.h, clientWidth, clientHeight - p.y - p.h}, 0x000000);
    d.FillRect(display::Rect{0, p.y, p.x, p.h}, 0x000000);
    d.FillRect(display::Rect{p.x + p.w, p.y, clientWidth - p.x - p.w, p.h}, 0x000000);
}

}  // namespace

VideoPresenter::VideoPresenter(PlaybackShared* shared, PresenterHost* host)
    : m_shared(shared), m_host(host) {
    m_chain.SetStep(ChainSlot::kPicture, &m_picture);
    m_video.SetFrameReadyCallback([this] { Wake(); });
}

void VideoPresenter::Wake() {
    // One wake-up at a time: the window draws whatever is newest when it runs.
    if (!m_drawRequested.exchange(true))
        m_host->RequestDraw();
}

void VideoPresenter::Open(const FrameLayout& layout, std::int32_t displayWidth,
                          std::int32_t displayHeight) {
    m_layout = layout;
    m_displayWidth = displayWidth > 0 ? displayWidth : static_cast<std::int32_t>(layout.width);
    m_displayHeight = displayHeight > 0 ? displayHeight : static_cast<std::int32_t>(layout.height);
    m_open = true;
    m_barShown = false;
    m_framesShown = 0;
}

void VideoPresenter::Close() {
    m_open = false;
    m_barShown = false;
    m_video.ReleaseVideo();
}

display::Rect VideoPresenter::PictureRect(int cw, int ch) const {
    if (cw <= 0 || ch <= 0 || m_displayWidth <= 0 || m_displayHeight <= 0)
        return display::Rect{0, 0, std::max(cw, 0), std::max(ch, 0)};
    // The largest rectangle of the display's shape that fits, centred.
    int w = cw;
    int h = static_cast<int>(static_cast<std::int64_t>(cw) * m_displayHeight / m_displayWidth);
    if (h > ch) {
        h = ch;
        w = static_cast<int>(static_cast<std::int64_t>(ch) * m_displayWidth / m_displayHeight);
    }
    w = std::max(w, 1);
    h = std::max(h, 1);
    return display::Rect{(cw - w) / 2, (ch - h) / 2, w, h};
}

void VideoPresenter::Setup(display::Display* display, std::uint32_t formatMask) {
    if (!display || !m_open)
        return;
    int w = 0, h = 0;
    display->OutputSize(&w, &h);
    const display::Rect dest = PictureRect(w, h);
    m_video.SetupVideo(display, nullptr, &dest, m_layout.width, m_layout.height, formatMask);
    // The surface is new and empty: the paused picture must be drawn again.
    m_shared->presentPending += 1;
}

void VideoPresenter::Move(display::Display* display) {
    if (!display || !m_open)
        return;
    int w = 0, h = 0;
    display->OutputSize(&w, &h);
    const display::Rect dest = PictureRect(w, h);
    m_video.MoveVideo(nullptr, &dest);
}

void VideoPresenter::Draw(display::Display* d) {
    m_drawRequested = false;
    if (!d)
        return;
    int w = 0, h = 0;
    d->OutputSize(&w, &h);
    // Black only around the picture: clearing the whole window first would
    // write every pixel twice, a whole extra frame's worth at full screen.
    const display::Rect picture = PictureRect(w, h);
    if (!m_video.Present(false))
        d->FillRect(picture, 0x000000);
    FillAround(*d, w, h, picture);
    if (m_barShown)
        DrawBar(*d, w, h, m_barPercent);
    d->Present();
}

int VideoPresenter::Mode() const {
    int mode = 0;
    bool doubleBuffered = false;
    m_video.GetVideoMode(&mode, &doubleBuffered);
    return mode;
}

bool VideoPresenter::WindowExists() const {
    return m_host->WindowExists();
}

void VideoPresenter::Refresh(const BlockDescriptor& front, const std::uint8_t* data) {
    (void)front;
    if (m_shared->presentPending <= 0 && m_shared->secondPending <= 0)
        return;
    m_shared->presentPending = 0;
    m_shared->secondPending = 0;
    // A frame step, a jump or a new surface: the front frame is shown at once.
    if (data)
        Present(data);
}

void VideoPresenter::Present(const std::uint8_t* frame) {
    if (frame && m_open)
        m_video.PresentFrame(frame, m_layout);
}

void VideoPresenter::PrepareAndDraw(std::uint8_t* frame, const BlockDescriptor& front) {
    // The chain runs once per frame: a paused frame drawn again keeps what
    // was done to it (the playback thread restores its clean copy when the
    // fade or a layer needs the chain to run again).
    if (!m_shared->frameProcessed.exchange(true) && frame) {
        FrameContext context;
        context.time = front.start;
        context.fadeLevel = m_shared->fadeLevel;
        context.videoFillPercent = m_shared->videoFillPercent;
        m_chain.Run(frame, m_layout, context);
    }
    m_barShown = false;
    ++m_framesShown;
    m_host->FrameShown(front);
    Present(frame);
}

void VideoPresenter::DrawBufferingBar(int percent) {
    m_barPercent = percent;
    m_barShown = true;
    Wake();
}

}  // namespace morvent
