#include "video/video_presenter.h"

#include <algorithm>

#include "store/settings.h"

namespace morvent {

namespace {

constexpr int kBarInset = 4;
constexpr std::uint32_t kBarFilled = 0x40C0FF;
constexpr std::uint32_t kBarEmpty = 0x0080C0;

void DrawBar(display::Display& d, int left, int areaTop, int clientWidth, int clientHeight,
             int percent) {
    const int top = areaTop + clientHeight - kBufferingBarHeight;
    d.FillRect(display::Rect{left, top, clientWidth, kBufferingBarHeight}, 0x000000);
    const int span = std::max(0, clientWidth - 2 * kBarInset);
    const int filled = span * std::clamp(percent, 0, 100) / 100;
    d.FillRect(display::Rect{left + kBarInset, top + 3, filled, 10}, kBarFilled);
    d.FillRect(display::Rect{left + kBarInset + filled, top + 4, span - filled, 8}, kBarEmpty);
}

// The black bars: every part of the area outside the picture.
void FillAround(display::Display& d, const display::Rect& area, const display::Rect& picture) {
    const display::Rect p = display::Intersect(picture, area);
    if (p.Empty()) {
        d.FillRect(area, 0x000000);
        return;
    }
    const int right = area.x + area.w, bottom = area.y + area.h;
    d.FillRect(display::Rect{area.x, area.y, area.w, p.y - area.y}, 0x000000);
    d.FillRect(display::Rect{area.x, p.y + p.h, area.w, bottom - p.y - p.h}, 0x000000);
    d.FillRect(display::Rect{area.x, p.y, p.x - area.x, p.h}, 0x000000);
    d.FillRect(display::Rect{p.x + p.w, p.y, right - p.x - p.w, p.h}, 0x000000);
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

void VideoPresenter::SetPlacement(const display::Rect& area, const display::Rect& picture) {
    m_area = area;
    m_pictureRect = picture;
}

display::Rect VideoPresenter::Area(int cw, int ch) const {
    return m_area.Empty() ? display::Rect{0, 0, cw, ch} : m_area;
}

display::Rect VideoPresenter::Destination(int cw, int ch) const {
    if (!m_pictureRect.Empty())
        return m_pictureRect;
    const display::Rect area = Area(cw, ch);
    display::Rect r = PictureRect(area.w, area.h);
    r.x += area.x;
    r.y += area.y;
    return r;
}

namespace {
ClipRect ClipOf(const display::Rect& a) {
    return ClipRect{a.x, a.y, a.x + a.w, a.y + a.h};
}
}  // namespace

void VideoPresenter::Setup(display::Display* display, std::uint32_t formatMask) {
    if (!display || !m_open)
        return;
    int w = 0, h = 0;
    display->OutputSize(&w, &h);
    const display::Rect dest = Destination(w, h);
    const ClipRect clip = ClipOf(Area(w, h));
    m_video.SetupVideo(display, m_area.Empty() ? nullptr : &clip, &dest, m_layout.width,
                       m_layout.height, formatMask);
    // The surface is new and empty: the paused picture must be drawn again.
    m_shared->presentPending += 1;
}

void VideoPresenter::Move(display::Display* display) {
    if (!display || !m_open)
        return;
    int w = 0, h = 0;
    display->OutputSize(&w, &h);
    const display::Rect dest = Destination(w, h);
    const ClipRect clip = ClipOf(Area(w, h));
    m_video.MoveVideo(m_area.Empty() ? nullptr : &clip, &dest);
}

void VideoPresenter::Draw(display::Display* d, const Backdrop& backdrop) {
    m_drawRequested = false;
    if (!d)
        return;
    int w = 0, h = 0;
    d->OutputSize(&w, &h);
    // The skin's face first; then black only around the picture inside the
    // video area: clearing the whole window first would write every pixel
    // twice, a whole extra frame's worth at full screen.
    const display::Rect area = Area(w, h);
    const display::Rect picture = Destination(w, h);
    if (backdrop)
        backdrop(*d);
    VideoOutput::Shown shown;
    if (!m_video.Present(false, &shown))
        d->FillRect(display::Intersect(picture, area), 0x000000);
    FillAround(*d, area, picture);
    if (m_barShown)
        DrawBar(*d, area.x, area.y, area.w, area.h, m_barPercent);
    d->Present();
    if (shown.time >= 0)
        NoteShown(shown);
}

void VideoPresenter::NoteShown(const VideoOutput::Shown& shown) {
    // The playback thread hands each frame over this much before its time,
    // so that it reaches the screen on time: the conversion, the wake-up of
    // this thread, the upload and the drawing all come after the hand-over.
    // It follows the quickest recent draws: a quicker draw lowers it at once,
    // slower ones raise it over about sixty frames, so a burst of slow draws
    // does not carry the pictures after it onto the screen early. Leading by
    // the average would put every quicker-than-average picture there early.
    // It starts from nothing: the first draws (which make the textures) are
    // the slowest, and starting from one of them put the next pictures
    // up on the screen early.
    const std::int64_t sample =
        std::clamp<std::int64_t>((SteadyNs() - shown.handedNs) / 100, 0, kMaxPresentLatency);
    const std::int64_t old = m_latency.load();
    m_latency = sample < old ? sample : old + (sample - old) / 64;
    BlockDescriptor front;
    front.kind = kBlockData;
    front.start = shown.time;
    m_host->FrameShown(front);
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
    // Copied, not lent: PrepareAndDraw may yet adjust this frame in place.
    if (data)
        Present(data, front.start, nullptr);
}

void VideoPresenter::Present(const std::uint8_t* frame, std::int64_t time, SampleQueue* lender) {
    if (frame && m_open)
        m_video.PresentFrame(frame, m_layout, time, lender);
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
        context.subtitleShift = m_shared->subtitleShift;
        m_chain.Run(frame, m_layout, context);
    }
    m_barShown = false;
    ++m_framesShown;
    // Adjusted now: the window may read it from its slot from here on.
    Present(frame, front.start, m_lender);
}

void VideoPresenter::DrawBufferingBar(int percent) {
    m_barPercent = percent;
    m_barShown = true;
    Wake();
}

}  // namespace morvent
