#pragma once
// MediaFile: what every container reader offers the source filter. Streams
// are numbered per kind (video 0..., audio 0...). Times are 100 ns units.
//
// Threads: a reader has no lock of its own. The source filter calls it from
// one thread per stream at most; calls on different streams may overlap.
#include <cstdint>
#include <string>

#include "platform/media/media_type.h"
#include "platform/time_units.h"

namespace morvent {

// ReadVideoSample / ReadAudioSample results.
inline constexpr std::int32_t kSampleOk = 0;
inline constexpr std::int32_t kSampleSkipped =
    1;  // did not fit, or a read failed; the entry is passed
inline constexpr std::int32_t kSampleEndOfStream =
    static_cast<std::int32_t>(0x8004022E);  // no such entry

// Sample flags.
inline constexpr std::uint32_t kSampleDiscontinuity = 2;
inline constexpr std::uint32_t kSampleSyncPoint = 4;

// Why a reader turned a file down.
enum class ReaderOpenError {
    kNone,
    kCantOpenFile,   // it could not be read at all
    kUnknownFormat,  // it is not this reader's format
    kNoUsableStream,  // it is, but every stream in it is unusable
};

class MediaFile {
public:
    virtual ~MediaFile() = default;
    virtual void WaitIdle() = 0;
    // Every output pointer may be null. False when i is beyond the streams.
    virtual bool GetVideoStreamInfo(int i, std::int64_t* entryCount, std::int64_t* duration,
                                    media::MediaType* mediaType, std::string* containerTag,
                                    std::uint32_t* maxSampleSize, std::uint32_t* sampleSize,
                                    std::uint64_t* totalBytes) = 0;
    virtual bool GetAudioStreamInfo(int i, std::int64_t* entryCount, std::int64_t* duration,
                                    media::MediaType* mediaType, std::uint32_t* maxSampleSize,
                                    std::uint32_t* sampleSize, std::uint64_t* totalBytes) = 0;
    // size: the buffer's capacity on entry, the bytes delivered on return.
    virtual std::int32_t ReadVideoSample(int i, void* buffer, std::uint32_t* size,
                                         std::int64_t* time, std::uint32_t* flags) = 0;
    virtual std::int32_t ReadAudioSample(int i, void* buffer, std::uint32_t* size,
                                         std::int64_t* time, std::uint32_t* flags) = 0;
    // direction > 0: the next seek point at or after time; < 0: at or before;
    // 0: the entry at time. Returns the chosen entry's time.
    virtual std::int64_t SeekAudio(int i, std::int64_t time, int direction) = 0;
    virtual std::int64_t SeekVideo(int i, std::int64_t time, int direction) = 0;
    // Jumps forward to the key frame before time when that lies past the
    // current entry; adds the entries passed over to skipped.
    virtual bool SkipVideoToKey(int i, std::int64_t time, std::int64_t* skipped) = 0;
    virtual bool CanSeek() = 0;
    virtual void GetStreamCounts(int* video, int* audio, int* other) = 0;
};

}  // namespace morvent
