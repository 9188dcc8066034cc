#pragma once
// The processing chain: everything that happens to a decoded frame, in place,
// between the video queue and the presenter. Its steps run in one fixed order
// and each has a slot that its owner fills:
//   1. picture: post-processing, the user's video filters, colour balance
//      (with the pause fade) and the histogram;
//   2. subtitles, drawn for the frame's time;
//   3. the on-screen elements (message first, then the bars);
//   4. capture: the screenshot and the recording take the finished frame.
// An empty slot is passed over.
//
// Threads: Run on the playback thread; SetStep on the user-interface thread.
// The slots are atomic, so a step may be put in or taken out while frames
// run, but a step that is taken out must stay alive until the playback
// thread has left Run (the owners take theirs out only while no file plays,
// or keep them for the program's life).
#include <array>
#include <atomic>
#include <cstdint>

#include "core/frame_layout.h"
#include "video/filters.h"

namespace morvent {

// What a step knows about the frame besides its pixels.
struct FrameContext {
    std::int64_t time = 0;              // start of the frame, 100-ns units
    std::int32_t fadeLevel = 0;         // brightness points the pause fade takes off
    std::int32_t videoFillPercent = 0;  // the video queue's fill, for post-processing
    std::int64_t subtitleShift = 0;     // subtitles are drawn for time - subtitleShift
};

class FrameStep {
public:
    virtual ~FrameStep() = default;
    // Works on the frame in place; playback thread.
    virtual void Process(std::uint8_t* frame, const FrameLayout& layout,
                         const FrameContext& context) = 0;
};

enum class ChainSlot : int { kPicture = 0, kSubtitles, kOnScreen, kCapture };
inline constexpr int kChainSlots = 4;

class FrameChain {
public:
    void SetStep(ChainSlot slot, FrameStep* step);
    FrameStep* Step(ChainSlot slot) const;
    // Runs the filled slots in their order.
    void Run(std::uint8_t* frame, const FrameLayout& layout, const FrameContext& context) const;

private:
    std::array<std::atomic<FrameStep*>, kChainSlots> m_steps{};
};

// The picture step: post-processing, the video filters, colour balance
// (darkened by the pause fade) and the histogram, switched by the live
// options. It owns the filters' state (deblocking table, noise history,
// auto-level levels) for as long as it lives.
class PictureStep final : public FrameStep {
public:
    void Process(std::uint8_t* frame, const FrameLayout& layout,
                 const FrameContext& context) override;
    // Deblocking passes run on the last frame (0..2); any thread.
    int ActiveDeblockPasses() const { return m_filters.ActivePasses(); }

private:
    VideoFilters m_filters;
};

// The switches of the live options, with the brightness lowered by fade.
VideoFilterSwitches LiveVideoFilterSwitches(int fadeLevel);

}  // namespace morvent
