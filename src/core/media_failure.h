#pragma once
// Why a file could not be opened or played, as the pipeline and the engine
// report it: language keys with their details, never finished texts. Only
// the application turns them into the active language (app/failure_text.h),
// so nothing below it compares or builds user-visible text.
#include <string>
#include <vector>

namespace morvent {

struct MediaFailure {
    std::string key;     // language key of the line, e.g. "CantOpenFile"
    std::string detail;  // what follows the text: " /path", " <XVID>", further lines
};
using MediaFailures = std::vector<MediaFailure>;

// Language keys the pipeline and the engine report.
inline constexpr const char* kFailCantOpenFile = "CantOpenFile";  // not readable at all
inline constexpr const char* kFailUnknownFormat = "UnknownFormat";
inline constexpr const char* kFailCantFindWay = "CantFindWay";  // every reader is switched off

// A file that cannot be read at all: the player passes it over without a box.
inline bool IsUnreadableFile(const MediaFailures& failures) {
    return !failures.empty() && failures.front().key == kFailCantOpenFile;
}

}  // namespace morvent
