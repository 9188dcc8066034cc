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
// its pins' shared state.
#include <atomic>
#include <cstdint>
#include <mutex>

#include "video/frame_layout.h"

namespace morvent {

class SampleQueue;

// The open flags that shape the negotiated formats.
struct SinkOptions {
    bool audioMono = false;          // "AMono": mix down to one channel
    bool audioEightBit = false;      // "A8Bit": 8-bit output
    bool audioHalfRate = false;      // "AHalf": every second frame
    bool averageFrameRate = true;    // "AverageFrameRateMode"
    bool ownAviReader = false;       // the source is our own AVI reader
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
    std::int32_t width = 0;          // decoded size
    std::int32_t height = 0;         // absolute decoded height
    std::int32_t displayWidth = 0;   // after the aspect ratio
    std::int32_t displayHeight = 0;
    std::int64_t avgTimePerFrame = 0;  // from the connection's format, 100 ns; 0 unknown
};

struct SinkAudioFormat {
    bool connected = false;
    int channels = 0;
    std::uint32_t channelMask = 0;
    bool sixteenBit = true;
    std::uint32_t rate = 0;            // output rate
    std::uint32_t streamRate = 0;      // the connection's rate
    std::uint32_t samplesPerBlock = 0;
    std::uint32_t blockBytes = 0;      // one audio queue slot
};

struct SinkLink {
    std::mutex lock;
    SinkOptions options;             // guarded by lock
    SampleQueue* videoQueue = nullptr;  // guarded by lock
    SampleQueue* audioQueue = nullptr;  // guarded by lock
    // One video queue slot. The sink sets a plain layout of the decoded size
    // when the video pin connects; the engine may replace it (letterbox rows
    // for "OutsideScreen") before it starts the graph. The picture goes
    // pictureTop rows down; rows above and below it and the columns right of
    // the decoded width are black.
    FrameLayout layout;              // guarded by lock
    std::uint32_t pictureTop = 0;    // guarded by lock
    SinkVideoFormat video;           // guarded by lock
    SinkAudioFormat audio;           // guarded by lock
    std::atomic<bool> running{false};
};

}  // namespace morvent
