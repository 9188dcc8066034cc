/*
 * Live returns one process-wide LiveOptions, built on its first call.
 */
#include "core/live_options.h"

namespace morvent {

LiveOptions& Live() {
    static LiveOptions live;
    return live;
}

}  // namespace morvent
