#pragma once
// Recording the playing video into an MVR file (input/mvr_file.h).
//
// Recorder takes the finished frames and the sound as they are played and
// hands them to a worker thread through a bounded queue; the worker scales
// each frame to the recording size as an "r888" picture (24-bit, rows padded
// to 4 bytes, see video/capture.h) and gives it to the encoder. Playback
// never waits for the recording: when the worker falls behind, the newest
// recorded frame is dropped (and counted), never a played one.
//
// Times: the recording starts at 0 with the first frame taken. A jump in the
// played times (a seek, a new file) is closed up so that the recording runs
// on without a gap. The sound keeps to the pictures: its blocks are placed
// by their media times, and where the feed ran ahead of the pictures when the
// recording began, the recording starts with silence.
//
// SnowMvrEncoder is the encoder of the recordings: libavcodec's Snow (a
// wavelet codec with an adaptive range coder) for the pictures, 16-bit PCM
// for the sound.
//
// Threads: SubmitFrame on the playback thread, SubmitSound on the audio feed
// thread, Stop and the constructor on the user-interface thread; the
// counters on any thread. m_lock guards the queue, the free buffers and the
// time mapping; the encoder belongs to the worker alone.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/frame_layout.h"
#include "platform/error.h"
#include "platform/thread.h"
#include "video/capture.h"

namespace morvent {

// Frames the queue holds before new ones are dropped.
inline constexpr std::size_t kRecorderQueueFrames = 8;
// Sound the queue holds before new blocks are dropped, in seconds.
inline constexpr std::uint32_t kRecorderQueueSoundSeconds = 4;
// A played time that moves by more than this (or backwards) is a jump.
inline constexpr std::int64_t kRecorderMaxGap = 20'000'000;
// At most this much silence is put before a sound block (the feed's lead
// when recording starts); a block further ahead waits for the pictures.
inline constexpr std::int64_t kRecorderMaxSilence = 20'000'000;

struct RecordingSound {
    std::uint32_t channels = 0;  // 0: no sound
    std::uint32_t sampleRate = 0;
    bool sixteenBit = true;
};

struct RecordingParams {
    std::uint32_t width = 176;
    std::uint32_t height = 144;
    std::uint32_t bitrateKbps = 128;
    // The played video's frame rate, rate / scale frames per second; 0 / 0
    // (unknown) records at 25.
    std::int64_t rate = 0, scale = 0;
    RecordingSound sound;

    // Frames per second the encoder is told, 1..120.
    std::uint32_t FramesPerSecond() const;
};

// What the worker feeds. Worker thread only.
class RecordingEncoder {
public:
    virtual ~RecordingEncoder() = default;
    // One "r888" picture of the recording size, at time (100 ns from the start).
    virtual Result<bool> EncodeVideo(const CapturedPicture& picture, std::int64_t time) = 0;
    // Interleaved PCM in the recording's sound format, at time.
    virtual Result<bool> EncodeSound(const std::uint8_t* pcm, std::size_t bytes,
                                     std::int64_t time) = 0;
    // Flushes the encoder and closes the file.
    virtual Result<bool> Finish() = 0;
};

class SnowMvrEncoder final : public RecordingEncoder {
public:
    // Creates the file; the error names it.
    static Result<std::unique_ptr<RecordingEncoder>> Create(const std::string& path,
                                                            const RecordingParams& params);
    ~SnowMvrEncoder() override;
    Result<bool> EncodeVideo(const CapturedPicture& picture, std::int64_t time) override;
    Result<bool> EncodeSound(const std::uint8_t* pcm, std::size_t bytes,
                             std::int64_t time) override;
    Result<bool> Finish() override;

private:
    struct Impl;
    explicit SnowMvrEncoder(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

class Recorder {
public:
    // Starts the worker. The encoder must be made for params.
    Recorder(std::unique_ptr<RecordingEncoder> encoder, const RecordingParams& params,
             std::size_t queueFrames = kRecorderQueueFrames);
    ~Recorder();  // stops
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // Playback thread: a finished frame at its media time. Copies it and
    // returns at once; the same time again (a paused frame drawn anew) is
    // passed over.
    void SubmitFrame(const std::uint8_t* frame, const FrameLayout& layout, std::int64_t time);
    // Audio feed thread: one block of played sound at its media time.
    void SubmitSound(const std::uint8_t* pcm, std::size_t bytes, std::int64_t time);
    // User-interface thread: encodes what is queued, finishes the file and
    // joins the worker. The first error of the recording, if any.
    Result<bool> Stop();
    bool Running() const { return m_running; }

    std::int64_t FramesRecorded() const { return m_framesRecorded; }
    std::int64_t FramesDropped() const { return m_framesDropped; }
    const RecordingParams& Params() const { return m_params; }

private:
    struct Item {
        bool video = true;
        std::vector<std::uint8_t> data;
        FrameLayout layout;
        std::int64_t time = 0;  // recording time
    };
    void Work(const WorkerThread::Token& token);
    void WriteSound(const Item& item, std::int64_t limit);
    void ReleaseSound(bool last);
    void Fail(const Error& e);

    std::unique_ptr<RecordingEncoder> m_encoder;  // worker thread
    RecordingParams m_params;
    std::size_t m_queueFrames;
    std::size_t m_soundLimit;  // bytes
    std::int64_t m_frameTime;  // 100 ns

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<Item> m_queue;                       // m_lock
    std::vector<std::vector<std::uint8_t>> m_free;  // m_lock: buffers to reuse
    std::size_t m_queuedFrames = 0;                 // m_lock
    std::size_t m_queuedSound = 0;                  // m_lock: bytes
    bool m_stopping = false;                        // m_lock
    bool m_started = false;                         // m_lock: the first frame came
    std::int64_t m_origin = 0;                      // m_lock: media time of recording time 0
    std::int64_t m_lastFrameMedia = 0;              // m_lock
    std::int64_t m_lastFrameTime = 0;               // m_lock: recording time
    std::optional<Error> m_error;                   // m_lock

    // Worker thread: sound samples written so far, the end of the last
    // picture encoded, and the sound that lies beyond it.
    std::int64_t m_soundWritten = 0;
    std::int64_t m_videoEnd = 0;
    std::deque<Item> m_heldSound;
    std::vector<std::uint8_t> m_silence;

    std::atomic<bool> m_running{true};
    std::atomic<std::int64_t> m_framesRecorded{0};
    std::atomic<std::int64_t> m_framesDropped{0};
    std::unique_ptr<WorkerThread> m_worker;  // last: joined before the rest goes
};

}  // namespace morvent
