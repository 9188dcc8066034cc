#pragma once
// SinkLink: what the media back end and the sink filter ("Morvent Sample
// Grabber") share. The back end creates it with the open flags, the sink's
// pins fill in the connected formats, the playback engine hands in the two
// queues and the running flag when it starts the graph.
//
// Threads: the back end (user-interface thread) writes the queues, the
// layout and the flags while the graph is stopped; the sink's pins read them
// on the decoders' streaming threads. `lock` guards every field except
// `running`, which the back end clears without the lock so that a pin waiting
// for queue space gives up at once. The sink filter uses the same lock for
// its pins' shared state. It is a short-held lock: nobody may hold it while
// calling into the graph or the sink's pins (connecting, rendering, stopping),
// because the pins take it themselves while they connect and stream.
#include <atomic>
#include <cstdint>
#include <mutex>

#include "core/frame_layout.h"
#include "platform/media/media_type.h"

namespace morvent {

class SampleQueue;

// Major types of the two stream families that the sink's null pins end:
// video ("vids", interleaved DV "iavs", analog video) and audio ("auds",
// MIDI "mids", analog audio).
inline constexpr media::Guid kSinkMajorInterleaved =
    media::FourccGuid(media::MakeFourcc('i', 'a', 'v', 's'));
inline constexpr media::Guid kSinkMajorMidi =
    media::FourccGuid(media::MakeFourcc('m', 'i', 'd', 's'));
inline constexpr media::Guid kSinkMajorAnalogVideo = {
    0x0482DDE1, 0x7817, 0x11CF, {0x8A, 0x03, 0x00, 0xAA, 0x00, 0x6E, 0xCB, 0x65}};
inline constexpr media::Guid kSinkMajorAnalogAudio = {
    0x0482DEE1, 0x7817, 0x11CF, {0x8A, 0x03, 0x00, 0xAA, 0x00, 0x6E, 0xCB, 0x65}};

inline bool IsSinkVideoFamily(const media::Guid& major) {
    return major == media::kMediaTypeVideo || major == kSinkMajorInterleaved ||
           major == kSinkMajorAnalogVideo;
}
inline bool IsSinkAudioFamily(const media::Guid& major) {
    return major == media::kMediaTypeAudio || major == kSinkMajorMidi ||
           major == kSinkMajorAnalogAudio;
}

// The VIDEOINFOHEADER2 format block (112 bytes): the VIDEOINFOHEADER prefix,
// then interlace and copy-protection flags, the picture aspect ratio, the
// control flags and the bitmap header at byte 72.
inline constexpr media::Guid kFormatVideoInfo2Block = {
    0xF72A76A0, 0xEB0A, 0x11D0, {0xAC, 0xE4, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA}};
inline constexpr std::uint32_t kAmControlUsed = 0x1;
inline constexpr std::uint32_t kAmControlPadTo4x3 = 0x2;
inline constexpr std::uint32_t kAmControlPadTo16x9 = 0x4;

// The display size of a width x height picture shown at the aspect x:y: one
// side grows to the aspect (integer division), none shrinks, neither beyond
// kMaxFrameSide. The picture's own size without a usable aspect.
inline void ApplyAspect(std::int32_t width, std::int32_t height, std::int64_t x, std::int64_t y,
                        std::int32_t& displayWidth, std::int32_t& displayHeight) {
    displayWidth = width;
    displayHeight = height;
    if (x <= 0 || y <= 0 || width <= 0 || height <= 0)
        return;
    const std::int64_t w = std::int64_t{height} * x / y;
    if (w >= width)
        displayWidth = static_cast<std::int32_t>(w < kMaxFrameSide ? w : kMaxFrameSide);
    else {
        const std::int64_t h = std::int64_t{width} * y / x;
        displayHeight = static_cast<std::int32_t>(h < kMaxFrameSide ? h : kMaxFrameSide);
    }
}

// The open flags that shape the negotiated formats.
struct SinkOptions {
    bool audioMono = false;               // "AMono": mix down to one channel
    bool audioEightBit = false;           // "A8Bit": 8-bit output
    bool audioHalfRate = false;           // "AHalf": every second frame
    bool averageFrameRate = true;         // "AverageFrameRateMode"
    bool ownAviReader = false;            // the source is our own AVI reader
    std::int64_t audioLead = 10'000'000;  // how far audio may run ahead of video (100 ns)
};

// Connected subtype codes of the video pin.
enum VideoSubtypeCode : int {
    kVideoYV12 = 0,
    kVideoYUY2 = 1,
    kVideoYVYU = 2,
    kVideoUYVY = 3,
    kVideoRGB32 = 4,
    kVideoRGB24 = 5,
    kVideoRGB565 = 6,
    kVideoRGB555 = 7,
};

struct SinkVideoFormat {
    bool connected = false;
    int subtypeCode = kVideoYV12;
    std::int32_t width = 0;         // decoded size
    std::int32_t height = 0;        // absolute decoded height
    std::int32_t displayWidth = 0;  // after the aspect ratio
    std::int32_t displayHeight = 0;
    std::int64_t avgTimePerFrame = 0;  // from the connection's format, 100 ns; 0 unknown
};

struct SinkAudioFormat {
    bool connected = false;
    int channels = 0;
    std::uint32_t channelMask = 0;
    bool sixteenBit = true;
    std::uint32_t rate = 0;        // output rate
    std::uint32_t streamRate = 0;  // the connection's rate
    std::uint32_t samplesPerBlock = 0;
    std::uint32_t blockBytes = 0;  // one audio queue slot
};

struct SinkLink {
    std::mutex lock;
    SinkOptions options;                // guarded by lock
    SampleQueue* videoQueue = nullptr;  // guarded by lock
    SampleQueue* audioQueue = nullptr;  // guarded by lock
    // One video queue slot. The sink sets a plain layout of the decoded size
    // when the video pin connects; the engine may replace it (letterbox rows
    // for "OutsideScreen") before it starts the graph. The picture goes
    // pictureTop rows down; rows above and below it and the columns right of
    // the decoded width are black.
    FrameLayout layout;            // guarded by lock
    std::uint32_t pictureTop = 0;  // guarded by lock
    SinkVideoFormat video;         // guarded by lock
    SinkAudioFormat audio;         // guarded by lock
    std::atomic<bool> running{false};
};

}  // namespace morvent
