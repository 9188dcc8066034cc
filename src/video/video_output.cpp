#include "video/video_output.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "video/convert.h"
#include "video/scale.h"

namespace morvent {

using display::PixelFormat;
using display::Rect;

namespace {

struct Candidate {
    int mode;
    std::uint32_t maskBit;
    PixelFormat format;
};

// Tried in this order, the first surface created wins.
constexpr Candidate kCandidates[] = {
    {kModeYV12, kMaskYV12, PixelFormat::kYV12},
    {kModeYUY2, kMaskYUY2, PixelFormat::kYUY2},
    {kModeUYVY, kMaskUYVY, PixelFormat::kUYVY},
    {kModeYVYU, kMaskYVYU, PixelFormat::kYVYU},
    {kModeOffline, kMaskOffline, PixelFormat::kYUY2},
    {kModeRgb32, kMaskRgb24And32, PixelFormat::kRgb32},
    {kModeRgb24, kMaskRgb24And32, PixelFormat::kRgb24},
    {kModeRgb16, kMaskRgb16, PixelFormat::kRgb565},
};

// Bytes per row of the prepared surface memory for a picture width.
int SurfacePitch(int mode, std::uint32_t width) {
    switch (mode) {
        case kModeRgb16:
            return static_cast<int>(width * 2);
        case kModeRgb24:
            return static_cast<int>(width * 3);
        case kModeRgb32:
            return static_cast<int>(width * 4);
        case kModeYV12:
            return static_cast<int>(width);
        case kModeUYVY:
        case kModeYUY2:
        case kModeYVYU:
        case kModeOffline:
            return static_cast<int>(width * 2);
        default:
            return 0;
    }
}

int PackedKind(int mode) {
    switch (mode) {
        case kModeUYVY:
            return kInputUYVY;
        case kModeYVYU:
            return kInputYVYU;
        default:
            return kInputYUY2;
    }
}

Rect ClipToRect(const ClipRect& c) {
    return {c.left, c.top, c.width(), c.height()};
}

// Fills a surface's whole memory with 0x80: mid-grey luma and neutral chroma
// for the YUV formats, so a surface shown before its first frame is not green.
bool ClearSurface(display::Surface& surface) {
    std::uint8_t* pixels = nullptr;
    int pitch = 0;
    if (!surface.Lock(&pixels, &pitch))
        return false;
    std::memset(pixels, 0x80, surface.BytesFor(pitch));
    surface.Unlock();
    return true;
}

}  // namespace

std::int64_t SteadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct VideoOutput::Prepared {
    std::uint64_t generation = 0;
    bool valid = false;
    std::int64_t time = -1;     // the frame's media time
    std::int64_t handedNs = 0;  // steady clock at the hand-over
    // The frame itself, still in its lender's slot (then `surface` is not
    // used). Only m_work while it is prepared, m_ready while it is new and
    // m_shown during an upload hold a loan.
    Loan loan;
    std::vector<std::uint8_t> surface;  // modes 2-9, Config::surfacePitch per row
    std::vector<std::uint32_t> rgb;     // modes 1-4: the picture as RGB32
    // Mode 1: the 24-bit bottom-up bitmap and the geometry it was scaled for.
    std::vector<std::uint8_t> bitmap;
    std::uint32_t lineWidth = 0;
    std::uint32_t lineHeight = 0;
    std::size_t lineStride = 0;
    ClipRect scaledClip;
    Rect scaledDestination;
    bool scaledBilinear = false;
};

std::uint32_t AllowedFormatMask(const PlayerSettings& s) {
    std::uint32_t mask = kMaskWindow;
    if (!s.LockOverlay) {
        if (s.AllowHighColor)
            mask |= 0x3;
        if (s.AllowTrueColor)
            mask |= kMaskRgb24And32;
        if (s.AllowYUY2Color)
            mask |= kMaskYUY2 | kMaskYVYU | kMaskUYVY;
        if (s.AllowYV12Color)
            mask |= kMaskYV12;
        if (s.Flipping)
            mask |= kMaskFlip;
    }
    if (s.YUVOffline)
        mask |= kMaskOffline;
    return mask;
}

const char* VideoModeName(int mode) {
    static const char* const kNames[] = {"Disabled", "NonOverlayRGB", "RGB16", "RGB24", "RGB32",
                                         "YV12",     "UYVY",          "YUY2",  "YVYU",  "Offline"};
    if (mode < 0 || mode > kModeOffline)
        return "Disabled";
    return kNames[mode];
}

bool ComputeOverlayRects(const Rect& destination, std::uint32_t pictureWidth,
                         std::uint32_t pictureHeight, const Rect& bounds, OverlayRects* out) {
    if (!out || pictureWidth == 0 || pictureHeight == 0 || destination.Empty())
        return false;
    const std::int64_t sx =
        std::max<std::int64_t>(1, std::int64_t{destination.w} * 1000 / pictureWidth);
    const std::int64_t sy =
        std::max<std::int64_t>(1, std::int64_t{destination.h} * 1000 / pictureHeight);
    std::int64_t srcLeft = 0, srcTop = 0, srcRight = pictureWidth, srcBottom = pictureHeight;
    std::int64_t left = destination.x, top = destination.y;
    std::int64_t right = left + destination.w, bottom = top + destination.h;
    const std::int64_t bLeft = bounds.x, bTop = bounds.y;
    const std::int64_t bRight = bLeft + bounds.w, bBottom = bTop + bounds.h;
    if (left < bLeft) {
        srcLeft += (bLeft - left) * 1000 / sx;
        left = bLeft;
    }
    if (right > bRight) {
        srcRight -= (right - bRight) * 1000 / sx;
        right = bRight;
    }
    if (top < bTop) {
        srcTop += (bTop - top) * 1000 / sy;
        top = bTop;
    }
    if (bottom > bBottom) {
        srcBottom -= (bottom - bBottom) * 1000 / sy;
        bottom = bBottom;
    }
    if (right <= left || bottom <= top || srcRight <= srcLeft || srcBottom <= srcTop)
        return false;
    out->source = {static_cast<int>(srcLeft), static_cast<int>(srcTop),
                   static_cast<int>(srcRight - srcLeft), static_cast<int>(srcBottom - srcTop)};
    out->destination = {static_cast<int>(left), static_cast<int>(top),
                        static_cast<int>(right - left), static_cast<int>(bottom - top)};
    return true;
}

VideoOutput::VideoOutput()
    : m_ready(std::make_unique<Prepared>()),
      m_shown(std::make_unique<Prepared>()),
      m_work(std::make_unique<Prepared>()) {}

VideoOutput::~VideoOutput() {
    ReleaseVideo();
}

void VideoOutput::SetFrameReadyCallback(std::function<void()> callback) {
    std::lock_guard lock(m_lock);
    m_frameReady = std::move(callback);
}

bool VideoOutput::SetupVideo(display::Display* display, const ClipRect* clip,
                             const Rect* destination, std::uint32_t width, std::uint32_t height,
                             std::uint32_t formatMask) {
    if (!display)
        return false;
    // Sides beyond the conversions' limit would never get a valid frame.
    width = std::min(width, kMaxFrameSide) & ~3u;
    height = std::min(height, kMaxFrameSide) & ~3u;
    {
        std::lock_guard borrow(m_borrowLock);
        std::lock_guard lock(m_lock);
        const int mode = m_config.mode;
        if (mode != kModeDisabled && mode != kModeWindow && mode != kModeOffline &&
            display == m_display && width == m_config.width && height == m_config.height &&
            formatMask == m_formatMask) {
            // Only the rectangles changed: keep the surfaces.
            ClipRect oldClip = m_config.clip;
            Rect oldDestination = m_config.destination;
            int w = 0, h = 0;
            display->OutputSize(&w, &h);
            m_config.clip = clip ? *clip : ClipRect{0, 0, w, h};
            m_config.destination = destination ? *destination : ClipToRect(m_config.clip);
            if (ComputeRects())
                return true;
            m_config.clip = oldClip;
            m_config.destination = oldDestination;
        }
        ReleaseLocked();

        m_display = display;
        int w = 0, h = 0;
        display->OutputSize(&w, &h);
        m_config.clip = clip ? *clip : ClipRect{0, 0, w, h};
        m_config.destination = destination ? *destination : ClipToRect(m_config.clip);
        m_config.width = width;
        m_config.height = height;
        m_config.highQuality = Settings().NormalMode;
        m_config.bilinear = Settings().ReSize == 1;
        m_formatMask = formatMask;
        m_resetCount = display->resetCount();

        if (!SetupSurfaces()) {
            // Whatever the display refused, the window path always works.
            ReleaseLocked();
            m_display = display;
            m_config.mode = kModeWindow;
        }
        m_config.surfacePitch = SurfacePitch(m_config.mode, width);
        m_config.surfaceBytes = m_front ? m_front->BytesFor(m_config.surfacePitch) : 0;
        m_config.lendable = m_config.mode == kModeYV12 && m_front && !m_back && !m_protected;
        ++m_config.generation;
        m_ready->valid = false;
        m_shown->valid = false;
        m_readyNew = false;
    }
    return true;
}

bool VideoOutput::SetupSurfaces() {
    const int w = static_cast<int>(m_config.width);
    const int h = static_cast<int>(m_config.height);
    for (const Candidate& c : kCandidates) {
        if (!(m_formatMask & c.maskBit))
            continue;
        if ((m_formatMask & kMaskFlip) && c.mode != kModeOffline &&
            !m_display->FlipChainsRefused()) {
            // A flip chain is two textures: the one shown and the one the
            // next frame goes into.
            m_front = m_display->CreateSurface(c.format, w, h);
            m_back = m_front ? m_display->CreateSurface(c.format, w, h) : nullptr;
            if (!m_back)
                m_front.reset();
        }
        if (!m_front)
            m_front = m_display->CreateSurface(c.format, w, h);
        if (!m_front)
            continue;
        m_config.mode = c.mode;
        if (!ClearSurface(*m_front))
            return false;
        // A back buffer that cannot be cleared leaves the presenter single-buffered.
        if (m_back && !ClearSurface(*m_back))
            m_back.reset();
        break;
    }
    if (!m_front)
        return false;
    // The old overlays were confined to the video area by a destination
    // colour key (or a clipper); here the renderer's clip rectangle does that
    // job when the picture is drawn, so there is no key colour to find.
    if (m_config.mode == kModeOffline && Settings().OfflineProtectedMode) {
        // The protected copy: drawn into first, then shown whole. Without it
        // mode 9 goes on single-buffered.
        m_protected = m_display->CreateTargetSurface(w, h);
    }
    return ComputeRects();
}

bool VideoOutput::ComputeRects() {
    if (!m_display || !m_front)
        return false;
    if (m_display->resetCount() != m_resetCount)
        return false;  // the textures went with the device
    int w = 0, h = 0;
    m_display->OutputSize(&w, &h);
    // The clip rectangle stands in for the colour key: only the video area
    // shows the picture, whatever the zoom makes of the destination.
    const Rect bounds = display::Intersect({0, 0, w, h}, ClipToRect(m_config.clip));
    m_overlayVisible = ComputeOverlayRects(m_config.destination, m_config.width, m_config.height,
                                           bounds, &m_overlay);
    return true;
}

bool VideoOutput::ShowOverlay() {
    std::lock_guard lock(m_lock);
    return ComputeRects();
}

bool VideoOutput::MoveVideo(const ClipRect* clip, const Rect* destination) {
    std::lock_guard lock(m_lock);
    if (!m_display)
        return false;
    int w = 0, h = 0;
    m_display->OutputSize(&w, &h);
    m_config.clip = clip ? *clip : ClipRect{0, 0, w, h};
    m_config.destination = destination ? *destination : ClipToRect(m_config.clip);
    if (m_config.mode == kModeWindow)
        return true;  // Present rescales the last picture to the new area
    return ComputeRects();
}

void VideoOutput::ReleaseVideo() {
    std::lock_guard borrow(m_borrowLock);
    std::lock_guard lock(m_lock);
    ReleaseLocked();
}

void VideoOutput::ReturnLoansLocked() {
    m_ready->loan.Return();
    m_borrowed.Return();
}

void VideoOutput::ReleaseLocked() {
    // No slot stays on loan to a surface that goes or a frame that is
    // dropped.
    ReturnLoansLocked();
    // Order: back buffer with its chain, the video surface, the protected one.
    m_back.reset();
    m_front.reset();
    m_protected.reset();
    for (Prepared* p : {m_ready.get(), m_shown.get()}) {
        p->rgb.clear();
        p->rgb.shrink_to_fit();
        p->bitmap.clear();
        p->bitmap.shrink_to_fit();
        p->surface.clear();
        p->surface.shrink_to_fit();
        p->valid = false;
    }
    m_readyNew = false;
    m_overlayVisible = false;
    m_display = nullptr;
    m_config.mode = kModeDisabled;
    m_config.lendable = false;
    ++m_config.generation;
}

void VideoOutput::GetVideoMode(int* mode, bool* doubleBuffered) const {
    std::lock_guard lock(m_lock);
    if (mode)
        *mode = m_config.mode;
    if (doubleBuffered)
        *doubleBuffered = m_back != nullptr || m_protected != nullptr;
}

display::Rect VideoOutput::Destination() const {
    std::lock_guard lock(m_lock);
    return m_config.destination;
}

bool VideoOutput::ScaleWindowPath(const Config& c, Prepared& p) {
    const std::int64_t cw = c.clip.width(), ch = c.clip.height();
    const std::int64_t dw = c.destination.w, dh = c.destination.h;
    if (cw <= 0 || ch <= 0 || dw <= 0 || dh <= 0 || c.width == 0 || c.height == 0)
        return false;
    if (cw > kMaxFrameSide || ch > kMaxFrameSide || p.rgb.size() < std::size_t{c.width} * c.height)
        return false;
    const std::size_t stride = static_cast<std::size_t>(((cw * 3 - 1) / 4) * 4 + 4);
    if (p.lineWidth != cw || p.lineHeight != ch || p.bitmap.size() != stride * ch) {
        p.bitmap.assign(stride * static_cast<std::size_t>(ch), 0);
        p.lineWidth = static_cast<std::uint32_t>(cw);
        p.lineHeight = static_cast<std::uint32_t>(ch);
        p.lineStride = stride;
    }
    // 16.16 steps over the part of the picture the clip rectangle shows.
    const std::int64_t stepY = WindowScaleStep(c.height, ch, dh);
    const std::int64_t stepX = WindowScaleStep(c.width, cw, dw);
    std::int64_t pos = std::max<std::int64_t>(0, (c.clip.top - c.destination.y) * stepY);
    const std::int64_t offsetX =
        std::max<std::int64_t>(0, ((c.clip.left - c.destination.x) * stepX) >> 16);
    // A destination smaller than the clip rectangle would step past the
    // picture's last row and column; those repeat the last ones instead.
    const std::uint32_t column =
        static_cast<std::uint32_t>(std::min<std::int64_t>(offsetX, c.width - 1));
    const std::uint32_t rowWidth = c.width - column;
    const std::uint32_t step =
        static_cast<std::uint32_t>(std::min<std::int64_t>(stepX, 0xFFFFFFFF));
    // At the picture's own size there is nothing to blend, and the bilinear
    // kernel's 15-bit weights would still take a step off every colour.
    const bool blend = c.bilinear && !(stepX == 65536 && stepY == 65536);
    for (std::int64_t i = 0; i < ch; ++i) {
        const std::uint32_t y =
            static_cast<std::uint32_t>(std::min<std::int64_t>(pos >> 16, c.height - 1));
        const std::uint32_t* row = p.rgb.data() + std::size_t{y} * c.width + column;
        std::uint8_t* line = p.bitmap.data() + static_cast<std::size_t>(ch - 1 - i) * stride;
        if (blend) {
            const std::uint32_t next = std::min(y + 1, c.height - 1);
            const std::uint32_t* nextRow = p.rgb.data() + std::size_t{next} * c.width + column;
            ScaleRowBilinear(row, nextRow, rowWidth, static_cast<std::uint32_t>(pos & 0xFFFF), line,
                             0, step, static_cast<std::uint32_t>(cw));
        } else {
            ScaleRowNearest(row, rowWidth, line, 0, step, static_cast<std::uint32_t>(cw));
        }
        pos += stepY;
    }
    p.scaledClip = c.clip;
    p.scaledDestination = c.destination;
    p.scaledBilinear = c.bilinear;
    return true;
}

namespace {

// Whether a frame is laid out exactly like the YV12 surface memory of a
// picture of that size (rows as long as the picture, V then U right after),
// so that the surface can show it as it is.
bool SurfaceShaped(const FrameLayout& l, std::uint32_t width, std::uint32_t height,
                   int surfacePitch, std::size_t surfaceBytes) {
    const std::size_t luma = std::size_t{width} * height;
    const std::size_t chroma = std::size_t{width / 2} * (height / 2);
    return l.width == width && l.height == height && l.yPitch == width &&
           static_cast<int>(l.yPitch) == surfacePitch && l.chromaPitch == width / 2 &&
           l.vOffset == luma && l.uOffset == luma + chroma && surfaceBytes == luma + 2 * chroma &&
           l.frameBytes >= surfaceBytes;
}

}  // namespace

bool VideoOutput::PresentFrame(const std::uint8_t* frame, const FrameLayout& layout,
                               std::int64_t time, SampleQueue* lender) {
    if (!frame || !LayoutIsValid(layout))
        return false;
    std::lock_guard work(m_workLock);
    Config c;
    {
        std::lock_guard lock(m_lock);
        c = m_config;
    }
    if (c.mode == kModeDisabled || layout.width < c.width || layout.height < c.height ||
        c.width == 0 || c.height == 0)
        return false;
    // The picture is the set-up size; a frame larger than it (sides not a
    // multiple of 4) loses its last columns and rows.
    FrameLayout picture = layout;
    picture.width = c.width;
    picture.height = c.height;
    Prepared& p = *m_work;
    const std::size_t pixels = std::size_t{c.width} * c.height;
    bool ok = true;
    p.loan = Loan{};
    if (lender && c.lendable &&
        SurfaceShaped(layout, c.width, c.height, c.surfacePitch, c.surfaceBytes) &&
        lender->Lend(frame)) {
        // Shown from the slot: the upload is the only read of the frame.
        p.loan = Loan{frame, lender};
    } else if (c.mode < kModeYV12) {
        p.rgb.resize(pixels);
        ok = YV12ToRgb32(frame, picture, p.rgb.data(), c.highQuality);
    }
    if (p.loan.slot) {
        // Nothing to convert.
    } else if (ok && c.mode == kModeWindow) {
        ok = ScaleWindowPath(c, p);
    } else if (ok) {
        p.surface.resize(c.surfaceBytes);
        const int pitch = c.surfacePitch;
        switch (c.mode) {
            case kModeRgb16:
            case kModeRgb24:
            case kModeRgb32: {
                const RgbSurfaceFormat f = c.mode == kModeRgb16   ? RgbSurfaceFormat::kRgb565
                                           : c.mode == kModeRgb24 ? RgbSurfaceFormat::kRgb24
                                                                  : RgbSurfaceFormat::kRgb32;
                ok = WriteRgbSurface(p.rgb.data(), c.width, c.height, f, p.surface.data(), pitch,
                                     c.width, c.height);
                break;
            }
            case kModeYV12:
                ok = YV12ToYV12Surface(frame, picture, p.surface.data(), pitch, c.width, c.height);
                break;
            default:
                ok = YV12ToPacked(frame, picture, PackedKind(c.mode), p.surface.data(), pitch,
                                  c.width, c.height);
                break;
        }
    }
    if (!ok)
        return false;
    p.generation = c.generation;
    p.valid = true;
    p.time = time;
    p.handedNs = SteadyNs();
    std::function<void()> notify;
    {
        std::lock_guard lock(m_lock);
        if (m_config.generation != c.generation) {
            p.loan.Return();
            return false;  // set up again meanwhile: this frame fits no surface
        }
        // The window did not draw the last frame before this one came: that
        // frame never reaches the screen. (A paused picture drawn again has
        // the same time and is not a frame lost.)
        if (m_readyNew && m_ready->valid && m_ready->time != time)
            m_lostFrames.fetch_add(1);
        std::swap(m_ready, m_work);
        // A replaced frame that was never taken gives its slot back; the
        // one Present took last holds none any more.
        m_work->loan.Return();
        m_readyNew = true;
        notify = m_frameReady;
    }
    if (notify)
        notify();
    return true;
}

void VideoOutput::Reclaim(const std::uint8_t* frame) {
    std::lock_guard borrow(m_borrowLock);
    {
        std::lock_guard lock(m_lock);
        Prepared& r = *m_ready;
        if (m_readyNew && r.loan.slot && (!frame || r.loan.slot == frame)) {
            // Not drawn yet: it is still shown, from a copy.
            r.surface.assign(r.loan.slot, r.loan.slot + m_config.surfaceBytes);
            r.loan.Return();
        }
    }
    if (m_borrowed.slot && (!frame || m_borrowed.slot == frame)) {
        if (m_front)
            m_front->EndBorrow();
        m_borrowed.Return();
    }
}

bool VideoOutput::Upload() {
    display::Surface* target = m_back ? m_back.get() : m_front.get();
    Prepared& p = *m_shown;
    if (p.loan.slot && target->Borrow(p.loan.slot, m_config.surfacePitch)) {
        // A surface that shows from memory shows the slot itself until the
        // next picture; the slot of the picture before goes back now.
        m_borrowed.Return();
        m_borrowed = p.loan;
        p.loan = Loan{};
        return true;
    }
    // A surface that keeps its memory apart from the texture takes the
    // prepared picture as it is; the buffer it hands back is overwritten
    // whole by the next conversion, and the shown picture lives on in the
    // surface for repaints.
    if (!p.loan.slot && target->Adopt(p.surface, m_config.surfacePitch)) {
        m_borrowed.Return();  // the surface stopped reading it
        if (m_back)
            std::swap(m_front, m_back);
        return true;
    }
    std::uint8_t* pixels = nullptr;
    int pitch = 0;
    // Lock copies a borrowed picture into the surface's own memory first.
    if (!target->Lock(&pixels, &pitch))
        return false;
    m_borrowed.Return();
    const std::size_t ours = static_cast<std::size_t>(m_config.surfacePitch);
    const std::size_t theirs = static_cast<std::size_t>(pitch);
    const std::uint8_t* src = p.loan.slot ? p.loan.slot : p.surface.data();
    const std::size_t srcBytes = p.loan.slot ? m_config.surfaceBytes : p.surface.size();
    const std::size_t rows = m_config.height;
    if (ours == theirs) {
        // The usual case: the texture's rows are as long as ours, and the
        // whole picture (both chroma planes too) is one block.
        std::memcpy(pixels, src, std::min(srcBytes, target->BytesFor(pitch)));
    } else {
        const std::size_t rowBytes = std::min(ours, theirs);
        for (std::size_t y = 0; y < rows; ++y)
            std::memcpy(pixels + y * theirs, src + y * ours, rowBytes);
        if (m_config.mode == kModeYV12) {
            // V then U, each half the pitch and half the rows.
            const std::uint8_t* s = src + ours * rows;
            std::uint8_t* d = pixels + theirs * rows;
            for (std::size_t y = 0; y < rows; ++y)  // both planes: rows / 2 each
                std::memcpy(d + y * (theirs / 2), s + y * (ours / 2), rowBytes / 2);
        }
    }
    target->Unlock();
    p.loan.Return();  // copied into the texture: the slot is free again
    if (m_back)
        std::swap(m_front, m_back);  // the flip
    return true;
}

bool VideoOutput::Present(bool presentNow, Shown* shown) {
    if (shown)
        *shown = Shown{};
    // Only the hand-over of the newest prepared frame happens under m_lock:
    // the upload and the drawing take milliseconds at large sizes, and the
    // playback thread must never wait for them. Everything else read here
    // (configuration, surfaces) is written on this thread only. m_borrowLock
    // is held throughout: the surface may show from a lent slot, which
    // Reclaim must not take back halfway through a draw.
    std::lock_guard borrow(m_borrowLock);
    bool fresh = false;
    {
        std::lock_guard lock(m_lock);
        if (!m_display || m_config.mode == kModeDisabled)
            return false;
        if (m_readyNew) {
            std::swap(m_ready, m_shown);
            m_readyNew = false;
            fresh = true;
        }
    }
    // A new frame's slot goes back however this ends, unless the surface
    // now shows from it (Upload then moved it to m_borrowed).
    struct ReturnShown {
        Prepared& p;
        ~ReturnShown() { p.loan.Return(); }
    } returnShown{*m_shown};
    bool ok = false;
    if (m_config.mode == kModeWindow) {
        Prepared& p = *m_shown;
        if (!p.valid || p.generation != m_config.generation)
            return false;
        if (!(p.scaledClip == m_config.clip) || !(p.scaledDestination == m_config.destination) ||
            p.scaledBilinear != m_config.bilinear) {
            // Moved or resized since the frame was prepared: scale the kept
            // picture again for the new area.
            if (!ScaleWindowPath(m_config, p))
                return false;
        }
        ok = m_display->DrawBitmap24(p.bitmap.data(), static_cast<int>(p.lineWidth),
                                     static_cast<int>(p.lineHeight), p.lineStride,
                                     m_config.clip.left, m_config.clip.top);
    } else {
        if (!m_front || m_display->resetCount() != m_resetCount)
            return false;  // lost: the next setup makes new surfaces
        if (fresh && m_shown->valid && m_shown->generation == m_config.generation &&
            (m_shown->loan.slot || m_shown->surface.size() == m_config.surfaceBytes) && !Upload())
            return false;
        if (!m_overlayVisible)
            return true;  // nothing of the picture is inside the video area
        if (m_config.mode == kModeOffline && m_protected) {
            // Into the protected copy first, then onto the window. The wait
            // for the vertical blank is the renderer's vsync, when it has one.
            ok = m_display->Copy(*m_front, *m_protected) &&
                 m_display->Show(*m_protected, m_overlay.source, m_overlay.destination,
                                 ClipToRect(m_config.clip));
        } else {
            ok = m_display->Show(*m_front, m_overlay.source, m_overlay.destination,
                                 ClipToRect(m_config.clip));
        }
    }
    if (ok && presentNow)
        m_display->Present();
    if (ok && fresh && shown && m_shown->valid) {
        shown->time = m_shown->time;
        shown->handedNs = m_shown->handedNs;
    }
    return ok;
}

std::string VideoOutput::PipelineStatus(const PipelineState& s, const TextLookup& text) const {
    int mode = 0;
    GetVideoMode(&mode, nullptr);
    std::string out;
    auto line = [&](const char* key) { out += text(key) + "\r\n"; };
    if (!s.hasMmx)
        line("CPUDoesntMMX");
    if (s.playerState == 1 || s.playerState == 2) {
        if (s.safeInput && s.inputKind == kInputYV12)
            line("Framebackuping");
        if (s.inputKind >= kInputYUY2 && s.inputKind <= kInputUYVY)
            line("SoftwareYUVYUVConversion");
        if (s.outsideScreen)
            line("OutsideTheScreen");
        if (s.inputKind >= kInputRGB32 && s.inputKind <= kInputRGB15)
            line("SoftwareRGBYUVConversion");
        const int passes = std::clamp(s.deblockPasses, 0, 2);
        if (passes > 0)
            out += text("PostProcessingLevel") + std::to_string(passes * 100 / 2) + "%\r\n";
        if (s.videoFilters)
            line("VideoFiltersUsing");
        if (mode >= kModeWindow && mode <= kModeRgb32)
            line("SoftwareYUVRGBConversion");
        if (mode == kModeWindow)
            line("SoftwareResizing");
        if (mode >= kModeUYVY && mode <= kModeOffline)
            line("NoYV12");
    }
    if (s.audioFilters)
        line("AudioFiltersUsing");
    if (s.colorBalance)
        line("ColorBalanceFilterUsing");
    if (s.skewCorrection)
        line("SoundVideoStreamSkew");
    return out;
}

std::string VideoOutput::OptionsSummary(const TextLookup& text) const {
    std::lock_guard lock(m_lock);
    const int mode = m_config.mode;
    std::string out;
    if (mode != kModeDisabled) {
        const int w =
            mode == kModeWindow ? m_config.clip.width() : static_cast<int>(m_config.width);
        const int h =
            mode == kModeWindow ? m_config.clip.height() : static_cast<int>(m_config.height);
        out += std::to_string(w) + "x" + std::to_string(h) + " ";
    }
    out += text(VideoModeName(mode));
    if (m_back || m_protected) {
        out += " ";
        out += text(mode == kModeOffline ? "Options_OfflineProtectedMode" : "DoubleBuffering");
    }
    return out;
}

}  // namespace morvent
