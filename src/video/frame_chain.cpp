/*
 * Runs the chain's slots and builds the picture step's filter switches from the live options for
 * each frame. SetStep and Step reach a slot atomically. Run loads each slot once, in index order,
 * and skips empty ones. PictureStep reads the live options afresh on every frame, so a changed
 * switch applies from the next frame.
 */
#include "video/frame_chain.h"

#include <algorithm>

#include "core/live_options.h"

namespace morvent {

void FrameChain::SetStep(ChainSlot slot, FrameStep* step) {
    m_steps[static_cast<std::size_t>(slot)].store(step);
}

FrameStep* FrameChain::Step(ChainSlot slot) const {
    return m_steps[static_cast<std::size_t>(slot)].load();
}

void FrameChain::Run(std::uint8_t* frame, const FrameLayout& layout,
                     const FrameContext& context) const {
    // A missing frame runs no step at all, not even the capture step.
    if (!frame)
        return;
    for (const auto& slot : m_steps) {
        if (FrameStep* step = slot.load())
            step->Process(frame, layout, context);
    }
}

VideoFilterSwitches LiveVideoFilterSwitches(int fadeLevel) {
    const LiveOptions& o = Live();
    VideoFilterSwitches s;
    s.flipVertical = o.FVertical;
    s.flipHorizontal = o.FHorizontal;
    s.negative = o.Negative;
    s.histogram = o.Histogram;
    s.gray = o.Gray;
    s.autoLevels = o.AutoLevels;
    s.soften = o.Soften;
    s.sharpen = o.Sharpen;
    s.doubleContrast = o.DContrast;
    s.doubleSaturation = o.DSat;
    s.noise = o.Noise;
    s.deblockH = o.DeblockHC;
    s.deblockV = o.DeblockVC;
    s.postProcessingMode = o.PostProcessingMode;
    // The fade lowers the brightness for this frame only; the playback
    // thread keeps a clean copy of the paused frame to start again from.
    s.brightness = std::max(0, o.CBrightness - fadeLevel);
    // With brightness 50 and a fade of 70 the result is max(0, -20) = 0, so the fade never makes
    // the brightness negative.
    s.contrast = o.CContrast;
    s.saturation = o.CSaturation;
    return s;
}

void PictureStep::Process(std::uint8_t* frame, const FrameLayout& layout,
                          const FrameContext& context) {
    m_filters.Run(frame, layout, LiveVideoFilterSwitches(context.fadeLevel),
                  context.videoFillPercent);
}

}  // namespace morvent
