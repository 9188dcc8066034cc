/*
 * Reports physical memory sizes, preferring /proc/meminfo and falling back to sysinfo(). FromProc
 * reads a bounded prefix of /proc/meminfo and hands the text to ParseMeminfo, which finds the
 * named line and converts its kB value to bytes. Each query rereads the file, so no state is kept
 * between calls.
 */
#include "platform/system.h"

#include <sys/sysinfo.h>

#include <limits>

#include "platform/file_io.h"
#include "platform/text_string.h"

namespace morvent::sys {

namespace {

// /proc/meminfo is about 1.5 KiB; the limit only guards against an odd file.
constexpr std::size_t kMaxMeminfoBytes = 64 * 1024;

std::optional<std::uint64_t> FromProc(std::string_view name) {
    auto text = fileio::ReadFilePrefix("/proc/meminfo", kMaxMeminfoBytes);
    if (!text)
        return std::nullopt;
    return ParseMeminfo(*text, name);
}

}  // namespace

std::optional<std::uint64_t> ParseMeminfo(std::string_view text, std::string_view name) {
    while (!text.empty()) {
        const std::string_view line = TakeLine(text);
        // A line matches only when the name is followed directly by ':', so a longer name sharing
        // the prefix does not match, and a line no longer than the name is skipped.
        if (line.size() <= name.size() || line.substr(0, name.size()) != name ||
            line[name.size()] != ':') {
            continue;
        }
        std::size_t i = name.size() + 1;
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        std::uint64_t v = 0;
        std::size_t digits = 0;
        for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i, ++digits) {
            // Stops with nullopt before a further digit could carry the value past 64 bits.
            if (v > (std::numeric_limits<std::uint64_t>::max() - 9) / 10)
                return std::nullopt;
            v = v * 10 + static_cast<std::uint64_t>(line[i] - '0');
        }
        if (digits == 0)
            return std::nullopt;
        std::string_view unit = line.substr(i);
        while (!unit.empty() && (unit.front() == ' ' || unit.front() == '\t'))
            unit.remove_prefix(1);
        // A kB value is scaled to bytes, e.g. "MemTotal:  16384 kB" gives 16777216; a line without
        // that unit keeps its bare number.
        if (unit.substr(0, 2) == "kB") {
            if (v > std::numeric_limits<std::uint64_t>::max() / 1024)
                return std::nullopt;
            v *= 1024;
        }
        // The first line with the name decides; a malformed value there yields nullopt rather than
        // a later line's value.
        return v;
    }
    return std::nullopt;
}

std::uint64_t AvailablePhysicalMemory() {
    if (auto v = FromProc("MemAvailable"))
        return *v;
    // Reached when the file or the line cannot be read; sysinfo counts in units of mem_unit bytes,
    // so the count is widened to 64 bits before multiplying.
    struct sysinfo si;
    if (sysinfo(&si) == 0)
        return static_cast<std::uint64_t>(si.freeram) * si.mem_unit;
    return 0;
}

std::uint64_t TotalPhysicalMemory() {
    if (auto v = FromProc("MemTotal"))
        return *v;
    struct sysinfo si;
    if (sysinfo(&si) == 0)
        return static_cast<std::uint64_t>(si.totalram) * si.mem_unit;
    return 0;
}

}  // namespace morvent::sys
