#pragma once
// VideoOutput: puts the current YV12 frame on the screen.
//
// Once per configuration it picks the best surface the display grants from a
// fixed candidate list (YUV textures, the off-screen YUY2 surface, RGB
// textures) and otherwise falls back to the window path: software conversion
// to RGB, software scaling (nearest or bilinear) into a 24-bit bottom-up
// picture drawn at the video area's corner.
//
// Threads. SDL runs on the user-interface thread only, while frames come from
// the playback thread. So the work is split in two:
//  - PresentFrame (playback thread) converts the frame into memory of the
//    presenter's own, laid out like the surface, and hands it over in a
//    prepared-frame slot; then it calls the frame-ready callback, which the
//    window code points at something that wakes its loop (SDL_PushEvent).
//  - Present (user-interface thread) uploads the newest prepared frame into
//    the surface and draws it; called again it repaints the last frame.
// SetupVideo, ShowOverlay, ReleaseVideo, Present and the status texts run on
// the user-interface thread. m_lock guards the configuration and the ready
// slot; m_workLock guards the playback side's work buffers, so conversion
// runs without holding m_lock and never stalls the user-interface thread.
// Present holds m_lock only to take the ready frame over (three buffers:
// being converted, ready, shown), so the upload and the drawing never stall
// the playback thread either. The configuration and the surfaces are written
// on the user-interface thread only (under m_lock, for the playback thread's
// reads), so that thread reads them without the lock.
// A frame prepared for a configuration that has since been replaced is
// dropped.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/frame_layout.h"
#include "core/sample_queue.h"
#include "platform/display/display.h"
#include "store/settings.h"

namespace morvent {

// Presenter modes; the numbers are stored and shown.
enum VideoMode : int {
    kModeDisabled = 0,
    kModeWindow = 1,  // "NonOverlayRGB": no surface, software path
    kModeRgb16 = 2,
    kModeRgb24 = 3,
    kModeRgb32 = 4,
    kModeYV12 = 5,
    kModeUYVY = 6,
    kModeYUY2 = 7,
    kModeYVYU = 8,
    kModeOffline = 9,  // YUY2 off-screen surface drawn by the renderer
};

// Bits of the allowed-format mask.
inline constexpr std::uint32_t kMaskWindow = 0x1;
inline constexpr std::uint32_t kMaskRgb16 = 0x2;
inline constexpr std::uint32_t kMaskRgb24And32 = 0x4;
inline constexpr std::uint32_t kMaskYUY2 = 0x8;
inline constexpr std::uint32_t kMaskYVYU = 0x10;
inline constexpr std::uint32_t kMaskUYVY = 0x20;
inline constexpr std::uint32_t kMaskYV12 = 0x40;
inline constexpr std::uint32_t kMaskFlip = 0x80;  // double buffering, no mode of its own
inline constexpr std::uint32_t kMaskOffline = 0x100;

// Nanoseconds on the steady clock, the time base of VideoOutput::Shown.
std::int64_t SteadyNs();

// The mask the window code builds from the settings before each setup.
std::uint32_t AllowedFormatMask(const PlayerSettings& settings);
// "Disabled", "NonOverlayRGB", "RGB16", ... "Offline"; the language key of the mode.
const char* VideoModeName(int mode);

// The visible video area, window coordinates, right and bottom exclusive.
struct ClipRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    int width() const { return right - left; }
    int height() const { return bottom - top; }
    friend bool operator==(const ClipRect&, const ClipRect&) = default;
};

// Source and destination of the shown picture.
struct OverlayRects {
    display::Rect source;
    display::Rect destination;
};
// The destination rectangle cut to bounds; each side cut off shortens the
// source by cut x 1000 / scale pixels (scale in thousandths, integer
// division). False, leaving out empty, when nothing of the picture is visible.
bool ComputeOverlayRects(const display::Rect& destination, std::uint32_t pictureWidth,
                         std::uint32_t pictureHeight, const display::Rect& bounds,
                         OverlayRects* out);

// What the pipeline status text reports besides the presenter's own mode.
struct PipelineState {
    bool hasMmx = true;
    int playerState = 0;         // 1 or 2 while a video stream plays
    int inputKind = 0;           // what the decoder delivers (video/convert.h InputKind)
    bool safeInput = false;      // the setting "SafeInput"
    bool outsideScreen = false;  // the video window is expanded for subtitles
    int deblockPasses = 0;       // 0..2
    bool videoFilters = false;
    bool audioFilters = false;
    bool colorBalance = false;  // brightness, contrast or saturation off 50
    bool skewCorrection = false;
};
// The translation of a language key; the key itself when there is none.
using TextLookup = std::function<std::string(const char* key)>;

class VideoOutput {
public:
    VideoOutput();
    ~VideoOutput();
    VideoOutput(const VideoOutput&) = delete;
    VideoOutput& operator=(const VideoOutput&) = delete;

    // ---- User-interface thread ----

    // Chooses the surface for a picture of width x height (each rounded down
    // to a multiple of 4) among the formats the mask allows. A null clip is
    // the whole window; a null destination is the clip. False only without a
    // display; every surface failure ends in the window path, which counts
    // as success. When only the rectangles changed the surfaces are kept.
    bool SetupVideo(display::Display* display, const ClipRect* clip,
                    const display::Rect* destination, std::uint32_t width, std::uint32_t height,
                    std::uint32_t formatMask);
    // Recomputes the source and destination after a move or resize of the
    // video area. False when there is no surface or it was lost.
    bool ShowOverlay();
    // Changes the rectangles only (a move or resize), then ShowOverlay.
    bool MoveVideo(const ClipRect* clip, const display::Rect* destination);
    // Frees every surface and buffer; mode 0. Must run before the Display
    // given to SetupVideo goes, since the surfaces belong to its renderer.
    void ReleaseVideo();
    void GetVideoMode(int* mode, bool* doubleBuffered) const;
    // The rectangle the picture is shown in (screenshots take its size).
    display::Rect Destination() const;
    // What a Present call put on the screen for the first time.
    struct Shown {
        std::int64_t time = -1;     // the frame's media time; -1: nothing new
        std::int64_t handedNs = 0;  // steady clock when PresentFrame handed it over
    };
    // Uploads the newest prepared frame (if any) and draws the current one;
    // with presentNow the renderer shows it (SDL_RenderPresent). False when
    // there is nothing to draw, the surface was lost or a draw failed.
    // shown, when given, says which frame was new on the screen.
    bool Present(bool presentNow = true, Shown* shown = nullptr);

    // The status lines, each ended by "\r\n".
    std::string PipelineStatus(const PipelineState& state, const TextLookup& text) const;
    // "%ix%i " + mode name (+ double buffering) for the options dialog.
    std::string OptionsSummary(const TextLookup& text) const;

    // ---- Playback thread (any thread) ----

    // Converts one frame for the current surface and hands it to Present.
    // The frame must be at least the set-up picture size. False in mode 0,
    // on a bad frame, or when the configuration changed while converting.
    // time is the frame's media time, reported back by Present.
    //
    // With a lender the frame is one of its slots, and when the surface
    // takes the frame's layout as it is (a YV12 surface as wide as the
    // frame's rows, single-buffered) nothing is converted here: the slot is
    // put on loan and Present reads it straight from there, once, as the
    // upload. The loan ends once the picture is uploaded into a texture, or,
    // on a surface that shows from memory (the software renderer), when the
    // next picture replaces it; or at Reclaim.
    bool PresentFrame(const std::uint8_t* frame, const FrameLayout& layout, std::int64_t time = -1,
                      SampleQueue* lender = nullptr);
    // Any thread: stops reading frame (null: every lent frame) and gives it
    // back to its lender; a picture still to be shown from it is copied
    // first. The caller may then write into the frame or let it go.
    void Reclaim(const std::uint8_t* frame);
    // Called after each prepared frame, on the thread of PresentFrame.
    void SetFrameReadyCallback(std::function<void()> callback);
    // Frames handed over but replaced by a newer one before Present took
    // them, since the last call; any thread.
    std::uint32_t TakeLostFrames() { return m_lostFrames.exchange(0); }

private:
    struct Prepared;
    struct Config {
        int mode = kModeDisabled;
        std::uint32_t width = 0;  // picture
        std::uint32_t height = 0;
        int surfacePitch = 0;  // bytes per row of the prepared surface memory
        std::size_t surfaceBytes = 0;
        ClipRect clip;
        display::Rect destination;
        bool highQuality = true;  // "NormalMode"
        bool bilinear = false;    // "ReSize" == 1
        // A single-buffered YV12 surface: frames with the surface's own
        // layout may be shown straight from a lender's slot.
        bool lendable = false;
        std::uint64_t generation = 0;
    };
    // A slot on loan and the queue it belongs to.
    struct Loan {
        const std::uint8_t* slot = nullptr;
        SampleQueue* lender = nullptr;
        void Return() {
            if (slot)
                lender->Return(slot);
            slot = nullptr;
        }
    };

    bool SetupSurfaces();  // steps 3-8; false sends the setup to the window path
    bool ComputeRects();
    void ReleaseLocked();
    // m_shown into the surface; user-interface thread, m_borrowLock held.
    bool Upload();
    // Gives back m_ready's loan (m_lock held) and the surface's borrowed
    // one (m_borrowLock held).
    void ReturnLoansLocked();
    static bool ScaleWindowPath(const Config& config, Prepared& prepared);

    // Guards the surface's borrowed memory (m_borrowed) against Reclaim on
    // another thread: the user-interface thread holds it while it draws
    // (Present) and while it replaces surfaces (SetupVideo, ReleaseVideo).
    // Taken before m_lock.
    std::mutex m_borrowLock;
    Loan m_borrowed;  // the slot m_front shows from; guarded by m_borrowLock

    mutable std::mutex m_lock;  // guards everything below up to m_work
    display::Display* m_display = nullptr;
    Config m_config;
    std::uint32_t m_formatMask = 0;
    unsigned m_resetCount = 0;  // the display's reset count when the surfaces were made
    std::unique_ptr<display::Surface> m_front;      // the video surface
    std::unique_ptr<display::Surface> m_back;       // back buffer of a flip chain
    std::unique_ptr<display::Surface> m_protected;  // mode 9's second surface
    OverlayRects m_overlay;
    bool m_overlayVisible = false;
    std::unique_ptr<Prepared> m_ready;  // newest prepared frame
    bool m_readyNew = false;            // not yet taken over by Present
    // The frame Present showed last; user-interface thread only (swapped
    // with m_ready under m_lock).
    std::unique_ptr<Prepared> m_shown;
    std::function<void()> m_frameReady;

    std::atomic<std::uint32_t> m_lostFrames{0};  // any thread

    std::mutex m_workLock;  // guards m_work
    std::unique_ptr<Prepared> m_work;
};

}  // namespace morvent
