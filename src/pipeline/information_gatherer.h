#pragma once
// MediaInformationGatherer: learns a file's size, picture size, frame count
// and duration, and draws its 64 x 48 thumbnail, by opening it through the
// media back end exactly as the player does (video only) and taking the first
// decoded picture.
//
// Threads: gather runs on the playlist's information thread; each call builds
// and closes a back end of its own, so calls share nothing.
#include <cstdint>

#include "store/file_record.h"

namespace morvent {

// How long one file may take to give its first picture before the gatherer
// gives up on the thumbnail (the information is kept).
inline constexpr int kGatherFrameWaitMs = 3000;

class MediaInformationGatherer : public InformationGatherer {
public:
    bool gather(const TextString& path, FileInformation* info, Thumbnail* thumbnail) override;
};

// Draws a thumbnail from a decoded YV12 frame: scaled to 64 x 48, 24-bit,
// bottom-up. False, leaving the thumbnail as it was, on an invalid layout.
bool ThumbnailFromFrame(const std::uint8_t* frame, const struct FrameLayout& layout,
                        Thumbnail* thumbnail);

}  // namespace morvent
