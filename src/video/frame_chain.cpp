#include "video/frame_chain.h"

#include <algorithm>

#include "core/live_options.h"
#include "video/colour_balance.h"

namespace morvent {

void FrameChain::SetStep(ChainSlot slot, FrameStep* step) {
    m_steps[static_cast<std::size_t>(slot)].store(step);
}

FrameStep* FrameChain::Step(ChainSlot slot) const {
    return m_steps[static_cast<std::size_t>(slot)].load();
}

void FrameChain::Run(std::uint8_t* frame, const FrameLayout& layout,
                     const FrameContext& context) const {
    if (!frame)
        return;
    for (const auto& slot : m_steps) {
        if (FrameStep* step = slot.load())
            step->Process(frame, layout, context);
    }
}

void PictureStep::Process(std::uint8_t* frame, const FrameLayout& layout,
                          const FrameContext& context) {
    // The fade lowers the brightness for this frame only; the playback
    // thread keeps a clean copy of the paused frame to start again from.
    const LiveOptions& o = Live();
    ApplyColourBalance(frame, layout, std::max(0, o.CBrightness - context.fadeLevel), o.CContrast,
                       o.CSaturation);
}

}  // namespace morvent
