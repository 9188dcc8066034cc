/*
 * Reads a file's size, picture size, frame count and duration, and optionally draws its thumbnail.
 * It builds a video-only MediaBackEnd for the path and takes the facts from stat and from the back
 * end's video properties. For the thumbnail it starts the graph into a small SampleQueue and polls
 * for the first decoded data block until kGatherFrameWaitMs runs out. A failed thumbnail step
 * leaves the thumbnail zero-filled but still returns true with the information.
 */
#include "pipeline/information_gatherer.h"

#include <sys/stat.h>

#include <chrono>
#include <limits>
#include <thread>
#include <vector>

#include "core/frame_layout.h"
#include "core/sample_queue.h"
#include "pipeline/media_back_end.h"
#include "video/convert.h"
#include "video/scale.h"

namespace morvent {

namespace {

// Frames the gatherer's queue holds: one to look at, a few for decoders that
// deliver in bursts.
constexpr std::size_t kGatherQueueFrames = 4;

// Negative values become 0 and values above INT32_MAX become INT32_MAX; for example, 5,000,000,000
// frames is reported as 2,147,483,647.
std::int32_t Clamp32(std::int64_t v) {
    if (v < 0)
        return 0;
    if (v > std::numeric_limits<std::int32_t>::max())
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(v);
}

}  // namespace

bool ThumbnailFromFrame(const std::uint8_t* frame, const FrameLayout& layout,
                        Thumbnail* thumbnail) {
    // A zero width or height is refused here because the RGB buffer below would be empty.
    if (!frame || !thumbnail || !LayoutIsValid(layout) || layout.width == 0 || layout.height == 0)
        return false;
    // One 32-bit pixel per source pixel, which is why the scaler gets a row stride of width * 4
    // bytes; for example, 320 x 240 gives 76,800 pixels and a 1,280-byte row.
    std::vector<std::uint32_t> rgb(static_cast<std::size_t>(layout.width) * layout.height);
    if (!YV12ToRgb32(frame, layout, rgb.data(), true))
        return false;
    return ScaleImageBilinear(rgb.data(), layout.width, layout.height, layout.width * 4u,
                              thumbnail->data(), kThumbnailWidth, kThumbnailHeight,
                              kThumbnailStride);
}

bool MediaInformationGatherer::gather(const TextString& path, FileInformation* info,
                                      Thumbnail* thumbnail) {
    struct stat st {};
    // A path that stat cannot see fails before any back end is built.
    if (::stat(path.c_str(), &st) != 0)
        return false;

    MediaBackEnd backEnd;
    MediaFailures failures;
    BackEndOptions options;
    // Only the picture is needed, so no audio pin or audio chain is built.
    options.audioOff = true;
    if (!backEnd.Build(path.c_str(), std::string(), failures, options))
        return false;

    const VideoProperties video = backEnd.Video();
    FileInformation found;
    found.size = static_cast<std::int64_t>(st.st_size);
    found.width = video.width;
    found.height = video.height;
    found.frameCount = Clamp32(video.frames);
    found.duration = video.duration;
    // The information is written before the thumbnail is tried, so a caller gets it even when no
    // picture arrives.
    if (info)
        *info = found;

    FrameLayout layout;
    // The link is shared with the sink the back end built, so its layout is copied under the
    // link's lock.
    if (auto link = backEnd.Link()) {
        std::lock_guard lock(link->lock);
        layout = link->layout;
    }
    bool drawn = false;
    SampleQueue queue;
    // The queue's frame time comes from the video's frame time when that is positive; otherwise a
    // fixed fallback is used.
    const std::int64_t frameTime = video.frameRateDen > 0 ? video.frameRateDen : 400000;
    if (thumbnail && LayoutIsValid(layout) &&
        queue.Init(layout.frameBytes, kGatherQueueFrames, 1, frameTime)) {
        std::int64_t position = 0;
        if (backEnd.Start(&queue, nullptr, position)) {
            const auto deadline =
                std::chrono::steady_clock::now() + std::chrono::milliseconds(kGatherFrameWaitMs);
            // The loop polls every 2 ms and ends at the first data block, at end of stream, or at
            // the deadline.
            while (std::chrono::steady_clock::now() < deadline) {
                BlockDescriptor d;
                const std::uint8_t* front = queue.Front(&d);
                if (front && d.kind == kBlockData) {
                    drawn = ThumbnailFromFrame(front, layout, thumbnail);
                    break;
                }
                if (queue.EndOfStream())
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            // The graph is stopped before the back end is closed on the line below.
            backEnd.Stop();
        }
    }
    backEnd.Close();
    // A file without a picture to show still has its information.
    if (thumbnail && !drawn)
        thumbnail->fill(0);
    return true;
}

}  // namespace morvent
