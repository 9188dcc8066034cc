#pragma once
// SourceFilter ("Morvent AVI Splitter"): delivers the samples of a MediaFile
// on one output pin per video stream ("Video Stream", "ISourceVideo") and one
// per audio stream ("Audio Stream", "ISourceAudio"), at most 16 of each. Each
// connected pin runs a delivery thread while the filter runs. The pins answer
// seeking in media time, frames, bytes and our own MVTF format.
//
// Threads: construction, state changes, seeking and the pending seek come
// from the user-interface thread (or the playback thread that owns the graph);
// the delivery threads read the MediaFile, one per pin.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "input/media_file.h"
#include "platform/media/filter.h"

namespace morvent {

inline constexpr int kMaxSourcePins = 16;  // per kind
// Buffer size of a stream that does not say its largest sample.
inline constexpr std::uint32_t kDefaultSourceBufferBytes = 65536;

class SourceFilter : public media::Filter {
public:
    static constexpr media::Guid kClassId = media::FourccGuid(media::MakeFourcc('M', 'V', 'S', 'F'));

    // aviReader: the file is read by our own AVI reader (the sink's time
    // stamping depends on it). containerTag: "AVI1", "AVI2", ... (may be empty).
    SourceFilter(std::unique_ptr<MediaFile> file, bool aviReader, std::string containerTag);
    ~SourceFilter() override;

    std::vector<media::Pin*> Pins() override;

    MediaFile& File();
    bool IsAviReader() const;
    const std::string& ContainerTag() const;
    bool CanSeek();

    // The player's current playback position; a video seek goes forward when
    // its target lies after it. Without one, the pin's own position is used.
    void SetPlaybackPosition(std::function<std::int64_t()> position);
    // Hands a seek time to the video pins; their delivery threads skip to the
    // key frame before it.
    void SetPendingSeek(std::int64_t time);
    // Sets the priority (a nice value) of the video or audio pins' delivery
    // threads; false when no such thread runs.
    bool SetDeliveryPriority(bool video, int priority);
    // Sum of the total bytes of every video stream.
    std::uint64_t TotalVideoBytes();

    // Skipped samples of video stream i (SkipVideoToKey), for statistics.
    std::int64_t SkippedSamples(int videoStream) const;

protected:
    media::Status OnRun(media::ReferenceTime start) override;
    void OnStop() override;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace morvent
