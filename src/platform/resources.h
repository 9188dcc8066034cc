#pragma once
// Module resources compiled into the binary (see resources/CMakeLists.txt).
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace morvent::resources {

struct Entry {
    const char* name;
    const unsigned char* data;
    std::size_t size;
};

extern const Entry kEntries[];
extern const std::size_t kEntryCount;

// The bytes of the resource with this name ("RCDATA/152"), or an empty span.
inline std::span<const std::uint8_t> Find(std::string_view name) {
    for (std::size_t i = 0; i < kEntryCount; ++i) {
        if (name == kEntries[i].name) return {kEntries[i].data, kEntries[i].size};
    }
    return {};
}

// The uninstaller program's bytes (raw data resource 254). Only programs
// that link morvent_uninstaller_blob carry it.
std::span<const std::uint8_t> Uninstaller();

}  // namespace morvent::resources
