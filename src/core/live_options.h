#pragma once
// The options that threads other than the user-interface thread read while a
// file plays. The settings object belongs to the user-interface thread, which
// changes it from commands and dialogs; these are copies of the few fields
// the playback, audio feed and presentation threads need, each one atomic
// word, published by the user-interface thread after every change (and
// before playback starts). A reader sees either the old or the new value of
// a field, never a torn one, and takes changes from its next pass.
//
// Names are those of the settings keys they copy; defaults are theirs too.
#include <atomic>
#include <cstdint>

namespace morvent {

struct LiveOptions {
    // Playback thread.
    std::atomic<std::int32_t> SkipFrame{1};
    std::atomic<bool> Fadeout{false};
    std::atomic<bool> Tooltips{true};
    std::atomic<bool> RememberPos{false};
    std::atomic<bool> ShowVolume{true};
    // The on-screen elements: messages at all, and the seeking bar.
    std::atomic<bool> Messages{true};
    std::atomic<bool> ShowBar{true};
    std::atomic<bool> VControl{true};
    std::atomic<std::int32_t> Volume{100};
    // Audio feed thread.
    std::atomic<bool> SafeAud{true};
    // The picture step of the processing chain.
    std::atomic<std::int32_t> CBrightness{50};
    std::atomic<std::int32_t> CContrast{50};
    std::atomic<std::int32_t> CSaturation{50};
    // The video filter switches, in their settings order, and post-processing.
    std::atomic<bool> FVertical{false}, FHorizontal{false}, Negative{false}, Histogram{false},
        Gray{false}, AutoLevels{false}, Soften{false}, Sharpen{false}, DContrast{false},
        DSat{false}, Noise{false};
    std::atomic<bool> DeblockHC{false}, DeblockVC{false};
    std::atomic<std::int32_t> PostProcessingMode{0};
    // The audio filters (pre-fill and audio feed thread).
    std::atomic<bool> VoiceR{false}, Swap{false}, AVolume{false}, Bass{false}, HiStereo{false};
};

// The process-wide copy the player publishes into.
LiveOptions& Live();

}  // namespace morvent
