#include "core/presentation.h"

namespace morvent {

bool PlaybackShared::RequestFrameStep() {
    // Compare-and-swap, so that a press racing with the playback thread's
    // decrement neither loses a step nor goes past the cap.
    std::int32_t n = frameStepCount.load();
    do {
        if (n >= kMaxFrameSteps)
            return false;
    } while (!frameStepCount.compare_exchange_weak(n, n < 0 ? 1 : n + 1));
    return true;
}

}  // namespace morvent
