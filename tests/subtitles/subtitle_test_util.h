#pragma once
// Helpers for the subtitle tests: parse bytes or a fixture, and describe the
// entries as "start end text" rows with the control codes made readable.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/test_env.h"
#include "subtitles/subtitles.h"

namespace morvent::test {

struct Row {
    std::int64_t start;
    std::int64_t end;
    std::string text;  // DescribeEntry(entry, true)
    friend bool operator==(const Row&, const Row&) = default;
};

inline std::ostream& operator<<(std::ostream& os, const Row& r) {
    return os << r.start << " " << r.end << " \"" << r.text << "\"";
}

inline std::vector<Row> Rows(const SubtitleSet& set) {
    std::vector<Row> rows;
    for (const SubtitleEntry& e : set.entries)
        rows.push_back({e.start, e.end, DescribeEntry(e, true)});
    return rows;
}

inline std::filesystem::path DataDir() {
    return std::filesystem::path(MORVENT_SOURCE_DIR) / "tests/subtitles/data";
}

inline std::filesystem::path CorpusDir() {
    return std::filesystem::path(MORVENT_SOURCE_DIR) / "../shared/corpus/subtitles";
}

inline SubtitleSet ParseText(SubtitleFormat format, const std::string& bytes,
                             std::int64_t rate = 25, std::int64_t scale = 1) {
    SubtitleSet set;
    ParseSubtitleBytes(format, bytes, rate, scale, set);
    return set;
}

}  // namespace morvent::test
