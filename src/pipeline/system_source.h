#pragma once
// The system source: a source filter over libavformat for the files our own
// readers do not take (Matroska, MP4, Ogg, ASF, FLV, ...). One output pin per
// video and audio stream, with media types that the system decoders take;
// seeking in media time on every pin.
//
// Threads: as for SourceFilter.
#include <memory>
#include <string>

#include "platform/error.h"
#include "platform/media/filter.h"

namespace morvent {

// Opens the file (or URL) and builds the filter; an error names the file and
// what failed. The filter's name is the file's base name, as the system's
// source names itself.
Result<std::shared_ptr<media::Filter>> CreateSystemSource(const std::string& path);

}  // namespace morvent
