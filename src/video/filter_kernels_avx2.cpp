#include "video/filter_kernels.h"

namespace morvent::video_detail {

const FilterKernels* Avx2FilterKernels() {
    return nullptr;
}

}  // namespace morvent::video_detail
