#pragma once
// The seam between the playback thread and what shows its frames: the values
// the playback thread shares with the user-interface thread and the
// presenter, and the interfaces of the presenter and of the steps that work
// on a frame before it is drawn (on-screen layers, capture). The engine calls
// them; video/ implements the presenter, and the layers and capture plug in
// there. Nothing here knows about windows, SDL or the media back end.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/sample_queue.h"

namespace morvent {

// Most frame steps that may wait while paused; further presses are ignored.
inline constexpr std::int32_t kMaxFrameSteps = 5;
// Brightness points the paused picture loses at most (one per fade tick).
inline constexpr std::int32_t kMaxFadeLevel = 50;

// Values shared between the playback thread, the user-interface thread and
// the presenter. Each is one atomic word: writers replace it whole, and no
// lock is needed or held. "Thread" says who writes; everyone may read.
struct PlaybackShared {
    // Playback thread (and PlayerCore's Start/Stop, which clear it while no
    // playback thread runs): the thread treats the session as playing.
    std::atomic<bool> running{false};
    // Playback thread: 0 no fade; 1..kMaxFadeLevel brightness points taken
    // off the picture the presenter prepares while paused with "Fadeout".
    std::atomic<std::int32_t> fadeLevel{0};
    // UI thread raises (RequestFrameStep), playback thread consumes.
    std::atomic<std::int32_t> frameStepCount{0};
    // UI thread raises on a layout change; the presenter's refresh hook
    // handles them and sets them to 0. The thread draws at once while > 0.
    std::atomic<std::int32_t> presentPending{0};
    std::atomic<std::int32_t> secondPending{0};
    // Any thread: an on-screen layer changed, the picture must be drawn again.
    std::atomic<bool> osdRedraw{false};
    // Presenter sets it once it adjusted the front frame in place; the
    // playback thread clears it whenever another frame becomes the front.
    std::atomic<bool> frameProcessed{false};
    // UI thread sets it on a volume command; the playback thread clears it.
    std::atomic<bool> volumeChanged{false};
    // 100-ns units left before the cursor hides again in full screen. UI
    // thread sets it on mouse moves; the playback thread counts it down.
    std::atomic<std::int64_t> cursorCountdown{0};
    // The cursor state last asked for. The UI thread sets it when it shows
    // or hides the cursor; the playback thread sets it when it posts
    // kCmdCursor, so that one change is posted once.
    std::atomic<bool> cursorVisible{true};
    // UI thread: a menu or dialog is open; the cursor countdown stands still.
    std::atomic<bool> dialogOpen{false};
    // UI thread sets, the screenshot step clears.
    std::atomic<bool> screenshotRequest{false};
    // UI thread: how far behind the frame time subtitles are drawn, the
    // file's audio skew plus its subtitle shift, in 100-ns units.
    std::atomic<std::int64_t> subtitleShift{0};
    // Playback thread: the video queue's fill in per cent at the last frame
    // taken (post-processing follows it in its automatic mode).
    std::atomic<std::int32_t> videoFillPercent{0};
    // Playback thread: start time of the frame at the front of the queue.
    std::atomic<std::int64_t> lastShownTime{-1};
    // Playback thread, at its end: the position the file continues from.
    std::atomic<std::int64_t> rememberedPosition{0};

    // UI thread: one more frame step, unless kMaxFrameSteps already wait.
    // True when the step was counted.
    bool RequestFrameStep();
};

// The presenter. Playback thread only, without the session lock held.
class FramePresenter {
public:
    virtual ~FramePresenter() = default;
    // The presenter's output mode (video/video_output.h VideoMode).
    virtual int Mode() const = 0;
    // Whether the main window exists, so that drawing makes sense.
    virtual bool WindowExists() const = 0;
    // Runs every pass with the front frame (null data when there is none):
    // handles the present-pending counts of PlaybackShared and sets them to 0.
    virtual void Refresh(const BlockDescriptor& front, const std::uint8_t* data) = 0;
    // Adjusts the front frame in place (picture adjustments, the fade level,
    // on-screen layers, subtitles at the frame's time) unless
    // PlaybackShared::frameProcessed is set, sets that flag, and draws it.
    virtual void PrepareAndDraw(std::uint8_t* frame, const BlockDescriptor& front) = 0;
    // Draws the buffering bar (RenderBufferingBar) at the bottom of the client area.
    virtual void DrawBufferingBar(int percent) = 0;
    // How long a frame handed to PrepareAndDraw takes to reach the screen,
    // in 100-ns units: the playback thread hands frames over this much
    // before they are due. 0 when the presenter does not know.
    virtual std::int64_t PresentLatency() const { return 0; }
    // Frames handed to PrepareAndDraw that never reached the screen (the
    // window drew a newer one first) since the last call: dropped frames.
    virtual std::uint32_t TakeLostFrames() { return 0; }
    // The frames PrepareAndDraw gets from now on are slots of queue (null:
    // of nothing that can be lent): the presenter may keep reading a slot
    // after the call, on loan (SampleQueue::Lend), instead of copying it.
    virtual void LendFrom(SampleQueue* queue) { (void)queue; }
    // Stops reading frame (null: every lent frame) and gives it back; after
    // the call the caller may write into it. Any thread; the playback
    // thread calls it before it changes a frame it may have lent.
    virtual void Reclaim(const std::uint8_t* frame) { (void)frame; }
};

// The on-screen layers and texts. Playback thread, without the session lock.
// Texts are language keys; the implementation translates them.
class OverlayHooks {
public:
    virtual ~OverlayHooks() = default;
    // Whether any of the on-screen layers is active (animating or timed).
    virtual bool AnyLayerActive() { return false; }
    virtual void UpdateVolumeBar() {}
    // An on-screen message: a language key shown in a COLORREF colour.
    virtual void ShowMessage(const char* languageKey, std::uint32_t colour) {
        (void)languageKey;
        (void)colour;
    }
    // A message titled with a language key over a ready text.
    virtual void ShowTitledMessage(const char* titleKey, const std::string& text,
                                   std::uint32_t colour) {
        (void)titleKey;
        (void)text;
        (void)colour;
    }
    virtual void UpdatePositionLayer(std::int64_t position) { (void)position; }
    // User-interface thread: a click in the video area at window
    // coordinates; true when one of the bars took it (a seek on the
    // position bar).
    virtual bool Click(int x, int y) {
        (void)x;
        (void)y;
        return false;
    }
    // The performance diagnosis text (BuildPerformanceDiagnosis); empty when
    // no costly feature is in use.
    virtual std::string PerformanceDiagnosis() { return {}; }
};

// Recording and screenshots, playback thread. CaptureStep runs under the
// session lock (it may not take it again); the rest without. The frame is
// null when the queue has none to show.
class CaptureHooks {
public:
    virtual ~CaptureHooks() = default;
    virtual bool CaptureRunning() { return false; }
    virtual void CaptureStep(const std::uint8_t* frame, const BlockDescriptor& front) {
        (void)frame;
        (void)front;
    }
    // Runs when PlaybackShared::screenshotRequest is set; clears it.
    virtual void ScreenshotStep(const std::uint8_t* frame, const BlockDescriptor& front) {
        (void)frame;
        (void)front;
    }
    // Audio feed thread, while CaptureRunning: one block of sound as it goes
    // to the device (after the audio filters), with its media time.
    virtual void CaptureSound(const std::uint8_t* pcm, std::size_t bytes, std::int64_t time) {
        (void)pcm;
        (void)bytes;
        (void)time;
    }
};

}  // namespace morvent
