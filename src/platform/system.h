#pragma once
// Facts about the machine that the player sizes its caches by.
//
// Threads: any thread; no state is kept.
#include <cstdint>
#include <optional>
#include <string_view>

namespace morvent::sys {

// Bytes of physical memory available to new allocations without swapping
// (MemAvailable of /proc/meminfo). Falls back to free memory from sysinfo()
// on kernels without that line, and to 0 when nothing can be read.
std::uint64_t AvailablePhysicalMemory();
// Bytes of physical memory in total.
std::uint64_t TotalPhysicalMemory();

// The value of one "Name:   1234 kB" line of a /proc/meminfo text, in bytes.
std::optional<std::uint64_t> ParseMeminfo(std::string_view text, std::string_view name);

}  // namespace morvent::sys
