#pragma once
// VideoPresenter: the playback thread's presenter for the main window. It
// runs the processing chain over each frame once, hands the frame to
// VideoOutput for conversion, and asks the window to draw; the window's
// user-interface thread then draws the picture (scaled into the window with
// the display shape kept, black bars around) and the buffering bar.
//
// Threads: the FramePresenter methods run on the playback thread; Open,
// Close, Setup, Move, Draw and the queries on the user-interface thread.
// The layout and display size are written by the user-interface thread only
// while no playback thread runs (Open, Close); the values both threads
// touch while playing are atomics.
#include <atomic>
#include <cstdint>
#include <functional>

#include "core/frame_layout.h"
#include "core/presentation.h"
#include "platform/display/display.h"
#include "video/frame_chain.h"
#include "video/video_output.h"

namespace morvent {

// What the presenter needs from the window around it.
class PresenterHost {
public:
    virtual ~PresenterHost() = default;
    // Any thread: whether the main window exists, so that drawing makes sense.
    virtual bool WindowExists() const = 0;
    // Any thread: wake the user-interface thread to call Draw. The presenter
    // asks once until Draw runs.
    virtual void RequestDraw() = 0;
    // User-interface thread, from Draw: a frame has just reached the screen
    // for the first time (statistics).
    virtual void FrameShown(const BlockDescriptor& front) { (void)front; }
};

// The buffering bar: 16 pixels at the bottom of the window, the filled part
// in 0x40C0FF on rows 3-12 and the rest in 0x0080C0 on rows 4-11, 4 pixels
// in from each side.
inline constexpr int kBufferingBarHeight = 16;

class VideoPresenter final : public FramePresenter {
public:
    VideoPresenter(PlaybackShared* shared, PresenterHost* host);
    VideoPresenter(const VideoPresenter&) = delete;
    VideoPresenter& operator=(const VideoPresenter&) = delete;

    // ---- User-interface thread ----
    // A video stream opened: its decoded layout and display size.
    void Open(const FrameLayout& layout, std::int32_t displayWidth, std::int32_t displayHeight);
    void Close();
    bool IsOpen() const { return m_open; }
    std::int32_t DisplayWidth() const { return m_displayWidth; }
    std::int32_t DisplayHeight() const { return m_displayHeight; }
    // The picture's rectangle in a client area of that size: the display
    // size fitted in, centred.
    display::Rect PictureRect(int clientWidth, int clientHeight) const;
    // Where the picture goes inside the window: the video area (the picture
    // is cut to it) and the picture's own rectangle, which may reach past
    // the area when zoomed. Empty rectangles: the whole client area, and the
    // picture fitted into the area. Takes effect at the next Setup or Move.
    void SetPlacement(const display::Rect& area, const display::Rect& picture);
    // Sets the surfaces up on the window's display, the picture in its
    // placement; the paused picture is drawn again.
    void Setup(display::Display* display, std::uint32_t formatMask);
    // The window was resized: the picture takes its new place.
    void Move(display::Display* display);
    // Draws the window: the backdrop (black when there is none), the
    // picture, the buffering bar; shows it.
    using Backdrop = std::function<void(display::Display&)>;
    void Draw(display::Display* display, const Backdrop& backdrop = {});
    // Frames shown since the open.
    std::int64_t FramesShown() const { return m_framesShown; }
    VideoOutput& Output() { return m_video; }
    const VideoOutput& Output() const { return m_video; }
    FrameChain& Chain() { return m_chain; }
    // Deblocking passes the picture step ran on the last frame (0..2).
    int ActiveDeblockPasses() const { return m_picture.ActiveDeblockPasses(); }

    // ---- FramePresenter (playback thread) ----
    int Mode() const override;
    bool WindowExists() const override;
    void Refresh(const BlockDescriptor& front, const std::uint8_t* data) override;
    void PrepareAndDraw(std::uint8_t* frame, const BlockDescriptor& front) override;
    void DrawBufferingBar(int percent) override;
    std::int64_t PresentLatency() const override { return m_latency; }
    std::uint32_t TakeLostFrames() override { return m_video.TakeLostFrames(); }
    void LendFrom(SampleQueue* queue) override { m_lender = queue; }
    void Reclaim(const std::uint8_t* frame) override { m_video.Reclaim(frame); }

private:
    void Present(const std::uint8_t* frame, std::int64_t time, SampleQueue* lender);
    void NoteShown(const VideoOutput::Shown& shown);
    void Wake();
    // The video area and the picture's rectangle on a window of that size.
    display::Rect Area(int clientWidth, int clientHeight) const;
    display::Rect Destination(int clientWidth, int clientHeight) const;

    PlaybackShared* m_shared;
    PresenterHost* m_host;
    VideoOutput m_video;
    FrameChain m_chain;
    PictureStep m_picture;
    // Playback thread: the queue PrepareAndDraw's frames are slots of.
    SampleQueue* m_lender = nullptr;

    // User-interface thread; read by the playback thread while a file plays.
    bool m_open = false;
    FrameLayout m_layout;
    std::int32_t m_displayWidth = 0, m_displayHeight = 0;
    // User-interface thread: SetPlacement's rectangles.
    display::Rect m_area;
    display::Rect m_pictureRect;

    std::atomic<bool> m_drawRequested{false};
    // Shown while the playback thread waits for the queue to fill (it sets
    // both), hidden by the next frame.
    std::atomic<bool> m_barShown{false};
    std::atomic<int> m_barPercent{0};
    std::atomic<std::int64_t> m_framesShown{0};
    // How long a frame takes from PrepareAndDraw to the screen (100-ns
    // units), smoothed; written by Draw, read by the playback thread.
    std::atomic<std::int64_t> m_latency{0};
};

// The most the presenter's latency may move frames ahead of their time
// (100-ns units): a stalled window must not make playback run ahead.
inline constexpr std::int64_t kMaxPresentLatency = 400'000;

}  // namespace morvent
