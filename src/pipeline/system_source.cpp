#include "pipeline/system_source.h"

namespace morvent {

Result<std::shared_ptr<media::Filter>> CreateSystemSource(const std::string& path) {
    return Error("not built yet: " + path);
}

}  // namespace morvent
