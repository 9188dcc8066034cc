#pragma once
// SourceFilter ("Morvent AVI Splitter"): delivers the samples of a MediaFile
// on one output pin per video stream ("Video Stream", "ISourceVideo") and one
// per audio stream ("Audio Stream", "ISourceAudio"), at most 16 of each. Each
// connected pin runs a delivery thread while the filter runs. The pins answer
// seeking in media time, frames, bytes and our own MVTF format.
//
// A pin offers exactly its stream's media type and takes a proposed type only
// when major type, subtype and format type are the stream's and, for video,
// the format block holds a full VIDEOINFOHEADER whose width, height and
// compression are the stream's.
//
// Delivery (one thread per connected pin, started by OnRun, asked to end and
// joined by OnStop): a new segment first, starting where the last seek of the
// pin arrived (0 before any), then one sample per read, stamped relative to
// that segment start as the framework's contract has it, until the
// reader reports the end (EndOfStream downstream, once) or the filter stops;
// the thread ends with a flush downstream either way. A read that fails or
// does not fit is passed over. A delivery that the downstream refuses with an
// error (it stopped) ends the thread, so a stop never waits on a stream that
// nobody consumes; a stop also wakes a thread blocked for a buffer, because
// it decommits the pin's allocator first.
//
// Threads: construction, state changes, seeking and the pending seek come
// from the user-interface thread (or the playback thread that owns the graph);
// the delivery threads read the MediaFile, one per pin.
// Locks: the filter lock (inside Impl) guards each pin's segment start,
// current position, pending seek and thread id, the playback-position
// callback and the delivery priorities. Each pin has a stream lock that
// serialises every call into the MediaFile for its stream, so that a seek or
// a stream-information query never overlaps the delivery thread's read on
// the same stream. The stream lock is taken before the filter lock, never the
// other way round, and neither is held while calling another filter.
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
// The largest buffer a stream may ask for: the size comes from the file's
// header, so a damaged one must not make us allocate without bound. Samples
// larger than this (none in practice: a raw 4K RGB32 frame is 33 MB) are
// passed over by the reader.
inline constexpr std::uint32_t kMaxSourceBufferBytes = 64u << 20;
// Buffers per pin: one in the decoder's hands, one being read.
inline constexpr std::int32_t kSourceBufferCount = 2;

class SourceFilter : public media::Filter {
public:
    static constexpr media::Guid kClassId =
        media::FourccGuid(media::MakeFourcc('M', 'V', 'S', 'F'));

    // aviReader: the file is read by our own AVI reader (the sink's time
    // stamping depends on it). containerTag: "AVI1", "AVI2", ... (may be empty).
    SourceFilter(std::unique_ptr<MediaFile> file, bool aviReader, std::string containerTag);
    // Stops the delivery threads.
    ~SourceFilter() override;

    // Video pins first, then audio pins, each in stream order.
    std::vector<media::Pin*> Pins() override;

    MediaFile& File();
    bool IsAviReader() const;
    const std::string& ContainerTag() const;
    bool CanSeek();

    // The player's current playback position; a video seek goes forward when
    // its target lies after it. Without one, the pin's own position is used.
    // The callback is called on the seeking thread without any of our locks.
    void SetPlaybackPosition(std::function<std::int64_t()> position);
    // Hands a seek time to the video pins; their delivery threads skip to the
    // key frame before it.
    void SetPendingSeek(std::int64_t time);
    // Sets the priority (a nice value) of the video or audio pins' delivery
    // threads; false when no such thread runs. The value is kept for the
    // threads started later.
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
    class StreamPin;
    class StreamSeeking;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace morvent
