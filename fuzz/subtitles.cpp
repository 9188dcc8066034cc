// Fuzz target for the subtitle readers of one family of formats, named by
// MORVENT_SUBTITLE_FORMATS (see subtitles.cmake). The first byte picks a
// format of the family, the rest is the file; every entry is described and
// looked up so that the encoded texts are walked too.
#include <cstddef>
#include <cstdint>
#include <string>

#include "subtitles/subtitles.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using enum morvent::SubtitleFormat;
    static constexpr morvent::SubtitleFormat kFormats[] = {MORVENT_SUBTITLE_FORMATS};
    if (size < 1)
        return 0;
    morvent::SubtitleSet set;
    morvent::ParseSubtitleBytes(kFormats[data[0] % (sizeof kFormats / sizeof kFormats[0])],
                                std::string(reinterpret_cast<const char*>(data + 1), size - 1),
                                24000, 1001, set);
    for (const morvent::SubtitleEntry& e : set.entries) morvent::DescribeEntry(e, true);
    if (!set.entries.empty()) {
        set.FindActive(set.entries.back().start);
        set.FindActive(set.entries.front().start);
    }
    return 0;
}
