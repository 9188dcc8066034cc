/*
 * Records played video and sound into an MVR file. Recorder copies frames and PCM blocks from the
 * playback and audio threads into one queue under m_lock, and maps their media times onto a
 * recording clock that starts at 0. A worker thread drains that queue into a RecordingEncoder.
 * SnowMvrEncoder turns each bottom-up BGR24 picture into YUV420P, encodes it with libavcodec's
 * Snow at a per-frame quantiser from its own rate control, and writes packets and raw PCM through
 * MvrWriter. Sound is held on the worker until encoded pictures cover it. Stop drains the queue,
 * joins the worker, then finishes the encoder.
 */
#include "video/recorder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "input/mvr_file.h"
#include "platform/media/media_type.h"

namespace morvent {

namespace {

// The codec tag and the frame format written into the MVR video header.
constexpr std::uint32_t kSnowFourcc = media::MakeFourcc('S', 'N', 'O', 'W');
constexpr std::uint32_t kR888 = media::MakeFourcc('r', '8', '8', '8');

// The rate control's constants: how fast the average follows each frame,
// how strongly the quantiser answers, its largest step per frame, its range.
constexpr double kRateSmoothing = 0.25;
constexpr double kRateResponse = 0.5;
constexpr double kRateMaxStep = 1.25;
constexpr double kMinQuantiser = 1.0;
constexpr double kMaxQuantiser = 200.0;

// Turns a libav error code into text for the Error messages; the buffer is zeroed first, so it is
// terminated.
std::string AvError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// Bytes per sample frame across all channels, for example 4 for 16-bit stereo; 0 when there are no
// channels, which callers take to mean no sound.
std::uint32_t BytesPerFrame(const RecordingSound& s) {
    return s.channels * (s.sixteenBit ? 2u : 1u);
}

}  // namespace

// Rounds rate / scale to whole frames. For example, 30000 / 1001 = 29.97 gives 30, and 1 / 1000
// rounds to 0 and is clamped up to 1.
std::uint32_t RecordingParams::FramesPerSecond() const {
    if (rate <= 0 || scale <= 0)
        return 25;
    const double fps = static_cast<double>(rate) / static_cast<double>(scale);
    return static_cast<std::uint32_t>(std::clamp<long long>(std::llround(fps), 1, 120));
}

// ---- SnowMvrEncoder ----

struct SnowMvrEncoder::Impl {
    RecordingParams params;
    MvrWriter writer;
    AVCodecContext* codec = nullptr;
    SwsContext* sws = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    // Encoder time stamps count frames sent from 0, in the 1/fps time base set in Create.
    std::int64_t nextPts = 0;
    // Duration of one frame in 100 ns units; 400000 is 25 fps until Create sets it from the frame
    // rate.
    std::int64_t frameTime = 400'000;
    // Recording times of the frames sent, by their encoder time stamps; the
    // encoder keeps no frames back, so this stays short.
    std::deque<std::pair<std::int64_t, std::int64_t>> times;
    // Our own rate control: Snow's one-pass control misses small pictures
    // by far, so each frame gets a quantiser from how far the recent frames
    // were off the average bit rate asked for.
    double quantiser = 4.0;
    double targetBits = 0;   // per frame
    double averageBits = 0;  // recent frames, smoothed

    // Also runs for an Impl left half built by a failed Create; these libav free calls accept null
    // members.
    ~Impl() {
        sws_freeContext(sws);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
    }

    // The average moves a quarter of the way to each packet's bits, and the quantiser is scaled by
    // the square root of average/target, by at most 1.25 either way. For example, target 5120,
    // average 5120, packet 10240: the average becomes 6400, the ratio is 1.25, the step is about
    // 1.118, and the quantiser goes from 4 to about 4.47.
    void FollowRate(double bits) {
        averageBits = averageBits * (1 - kRateSmoothing) + bits * kRateSmoothing;
        const double step = std::clamp(std::pow(averageBits / targetBits, kRateResponse),
                                       1 / kRateMaxStep, kRateMaxStep);
        quantiser = std::clamp(quantiser * step, kMinQuantiser, kMaxQuantiser);
    }

    // Takes every packet the encoder has ready. EAGAIN (it wants more input) and EOF (it is
    // flushed) both end the loop as success. Each packet's size feeds FollowRate before it is
    // written, so the next frame sent gets a quantiser that already reflects it.
    Result<bool> Drain() {
        for (;;) {
            const int r = avcodec_receive_packet(codec, packet);
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
                return true;
            if (r < 0)
                return Error("the picture encoder failed (" + AvError(r) + ")");
            std::int64_t time = 0;
            while (!times.empty() && times.front().first < packet->pts) times.pop_front();
            if (!times.empty() && times.front().first == packet->pts) {
                time = times.front().second;
                times.pop_front();
            }
            FollowRate(static_cast<double>(packet->size) * 8);
            Result<bool> w =
                writer.WritePacket(kMvrStreamVideo, (packet->flags & AV_PKT_FLAG_KEY) != 0, time,
                                   frameTime, packet->data, static_cast<std::size_t>(packet->size));
            // Unreferenced before the write result is checked, so the packet is empty again even
            // when the write failed.
            av_packet_unref(packet);
            if (!w.ok())
                return w;
        }
    }
};

SnowMvrEncoder::SnowMvrEncoder(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

// Finishes the file if Stop never ran Finish; the result is discarded here.
SnowMvrEncoder::~SnowMvrEncoder() {
    if (m_impl)
        Finish();
}

// Steps run in order: find the encoder, allocate, configure, open, size the frame from the opened
// context, build the converter, and only then create the file, so the header can carry the codec's
// extradata. On any failure the returned error drops the Impl, whose destructor frees what was
// made.
Result<std::unique_ptr<RecordingEncoder>> SnowMvrEncoder::Create(const std::string& path,
                                                                 const RecordingParams& params) {
    auto impl = std::make_unique<Impl>();
    impl->params = params;
    const AVCodec* snow = avcodec_find_encoder(AV_CODEC_ID_SNOW);
    if (!snow)
        return Error("no Snow encoder in this FFmpeg", path);
    const std::uint32_t fps = params.FramesPerSecond();
    // For example, 25 fps gives 10'000'000 / 25 = 400000 per frame.
    impl->frameTime = 10'000'000 / fps;
    AVCodecContext* c = impl->codec = avcodec_alloc_context3(snow);
    impl->frame = av_frame_alloc();
    impl->packet = av_packet_alloc();
    if (!c || !impl->frame || !impl->packet)
        return Error("out of memory for the recording", path);
    c->width = static_cast<int>(params.width);
    c->height = static_cast<int>(params.height);
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->time_base = AVRational{1, static_cast<int>(fps)};
    c->framerate = AVRational{static_cast<int>(fps), 1};
    c->bit_rate = std::int64_t{params.bitrateKbps} * 1000;
    // Fixed quality per frame: each frame's quality field (set in EncodeVideo) carries the
    // quantiser from FollowRate.
    c->flags |= AV_CODEC_FLAG_QSCALE;
    // A quality of 0 would ask for lossless coding.
    c->global_quality = static_cast<int>(impl->quantiser * FF_QP2LAMBDA);
    // For example, 128 kbps at 25 fps gives 5120 bits per frame. The average starts there, so the
    // first packet moves it by only a quarter of its deviation.
    impl->targetBits = static_cast<double>(c->bit_rate) / fps;
    impl->averageBits = impl->targetBits;
    // A key frame every second: the places a seek in the recording lands on.
    c->gop_size = static_cast<int>(fps);
    c->thread_count = 1;
    if (int r = avcodec_open2(c, snow, nullptr); r < 0)
        return Error("cannot open the Snow encoder (" + AvError(r) + ")", path);
    impl->frame->format = AV_PIX_FMT_YUV420P;
    impl->frame->width = c->width;
    impl->frame->height = c->height;
    if (av_frame_get_buffer(impl->frame, 0) < 0)
        return Error("out of memory for the recording", path);
    // Same size in and out: only a colour conversion, since EncodeVideo accepts only pictures of
    // the recording size.
    impl->sws = sws_getContext(c->width, c->height, AV_PIX_FMT_BGR24, c->width, c->height,
                               AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!impl->sws)
        return Error("cannot convert pictures for the recording", path);

    MvrVideoHeader video;
    video.codec = kSnowFourcc;
    video.frameFormat = kR888;
    video.width = params.width;
    video.height = params.height;
    video.rate = fps;
    video.scale = 1;
    video.bitrate = params.bitrateKbps * 1000;
    if (c->extradata && c->extradata_size > 0)
        video.extra.assign(c->extradata, c->extradata + c->extradata_size);
    MvrAudioHeader audio;
    // Both a channel count and a sample rate are needed; otherwise the file gets no audio header.
    const bool sound = params.sound.channels > 0 && params.sound.sampleRate > 0;
    if (sound) {
        audio.channels = static_cast<std::uint16_t>(params.sound.channels);
        audio.sampleRate = params.sound.sampleRate;
        audio.bitsPerSample = params.sound.sixteenBit ? 16 : 8;
    }
    if (Result<bool> r = impl->writer.Create(path, video, sound ? &audio : nullptr); !r.ok())
        return r.error();
    return std::unique_ptr<RecordingEncoder>(new SnowMvrEncoder(std::move(impl)));
}

Result<bool> SnowMvrEncoder::EncodeVideo(const CapturedPicture& picture, std::int64_t time) {
    Impl& m = *m_impl;
    if (!m.writer.IsOpen())
        return Error("the recording is closed");
    // The row buffer must hold stride × height bytes, because the conversion reads every row.
    if (picture.width != m.params.width || picture.height != m.params.height ||
        picture.rows.size() < picture.Stride() * picture.height)
        return Error("a picture of the wrong size for the recording");
    if (int r = av_frame_make_writable(m.frame); r < 0)
        return Error("the picture encoder failed (" + AvError(r) + ")");
    // r888 rows are stored bottom-up: start at the last and step backwards.
    const int stride = static_cast<int>(picture.Stride());
    // For example, height 144 and stride 528 (176 × 3): reading starts at offset 143 × 528 and
    // moves by −528 per row.
    const std::uint8_t* src[1] = {picture.rows.data() + (picture.height - 1) * picture.Stride()};
    const int srcStride[1] = {-stride};
    sws_scale(m.sws, src, srcStride, 0, static_cast<int>(picture.height), m.frame->data,
              m.frame->linesize);
    // The time stamp is paired with the recording time in times, so Drain can write each packet at
    // its time.
    m.frame->pts = m.nextPts++;
    m.frame->quality = static_cast<int>(m.quantiser * FF_QP2LAMBDA);
    m.times.emplace_back(m.frame->pts, time);
    if (int r = avcodec_send_frame(m.codec, m.frame); r < 0)
        return Error("the picture encoder failed (" + AvError(r) + ")");
    return m.Drain();
}

// Only whole sample frames are written, and their duration is derived from the count. For example,
// 17642 bytes of 4-byte frames at 44100 Hz is 4410 samples, 1'000'000 units (0.1 s); the trailing
// 2 bytes are dropped.
Result<bool> SnowMvrEncoder::EncodeSound(const std::uint8_t* pcm, std::size_t bytes,
                                         std::int64_t time) {
    Impl& m = *m_impl;
    const std::uint32_t align = BytesPerFrame(m.params.sound);
    if (align == 0)
        return Error("the recording has no sound");
    const std::int64_t samples = static_cast<std::int64_t>(bytes / align);
    return m.writer.WritePacket(kMvrStreamAudio, true, time,
                                samples * 10'000'000 / m.params.sound.sampleRate, pcm,
                                static_cast<std::size_t>(samples) * align);
}

// A null frame puts the encoder into draining. If sending it fails, the drain is skipped, but the
// writer is finished either way; a drain error is returned ahead of the writer's result.
Result<bool> SnowMvrEncoder::Finish() {
    Impl& m = *m_impl;
    if (!m.writer.IsOpen())
        return true;
    Result<bool> flushed = true;
    if (avcodec_send_frame(m.codec, nullptr) >= 0)
        flushed = m.Drain();
    Result<bool> finished = m.writer.Finish();
    return flushed.ok() ? finished : flushed;
}

// ---- Recorder ----

Recorder::Recorder(std::unique_ptr<RecordingEncoder> encoder, const RecordingParams& params,
                   std::size_t queueFrames)
    : m_encoder(std::move(encoder)),
      m_params(params),
      m_queueFrames(std::max<std::size_t>(queueFrames, 1)),
      m_soundLimit(std::size_t{BytesPerFrame(params.sound)} * params.sound.sampleRate *
                   kRecorderQueueSoundSeconds),
      m_frameTime(10'000'000 / params.FramesPerSecond()) {
    // Started only after every member is set up, because the worker reads them at once; m_worker
    // is declared last so it is destroyed first.
    m_worker = std::make_unique<WorkerThread>([this](const WorkerThread::Token& t) { Work(t); });
    m_worker->Resume();
}

// Stop returns at once with the stored error when it has already run.
Recorder::~Recorder() {
    Stop();
}

// Maps media time to recording time. For example, a first frame at 5'000'000 sets the origin there
// and gets 0, and a frame at 5'400'000 gets 400'000. A seek to 100'000'000 gives 95'000'000, more
// than the last time plus kRecorderMaxGap, so at 25 fps it gets 800'000 and the origin moves to
// 99'200'000.
void Recorder::SubmitFrame(const std::uint8_t* frame, const FrameLayout& layout,
                           std::int64_t time) {
    if (!frame || !LayoutIsValid(layout))
        return;
    std::vector<std::uint8_t> buffer;
    {
        std::lock_guard g(m_lock);
        if (m_stopping || m_error)
            return;
        // Checked before the queue limit, so redrawn paused frames are not counted as dropped.
        if (m_started && time == m_lastFrameMedia)
            return;
        if (m_queuedFrames >= m_queueFrames) {
            ++m_framesDropped;
            return;
        }
        std::int64_t at;
        if (!m_started) {
            m_started = true;
            m_origin = time;
            at = 0;
        } else {
            at = time - m_origin;
            if (at <= m_lastFrameTime || at > m_lastFrameTime + kRecorderMaxGap) {
                // A jump: the recording goes on one frame after the last.
                at = m_lastFrameTime + m_frameTime;
                m_origin = time - at;
            }
        }
        m_lastFrameMedia = time;
        m_lastFrameTime = at;
        ++m_queuedFrames;
        // Reuses a buffer the worker returned, so steady recording avoids a fresh allocation per
        // frame.
        if (!m_free.empty()) {
            buffer = std::move(m_free.back());
            m_free.pop_back();
        }
        // Copied under the lock: the worker only waits a moment for it,
        // and playback never waits for the worker.
        buffer.resize(layout.frameBytes);
        std::memcpy(buffer.data(), frame, layout.frameBytes);
        Item item;
        item.video = true;
        item.data = std::move(buffer);
        item.layout = layout;
        item.time = at;
        m_queue.push_back(std::move(item));
    }
    m_wake.notify_one();
}

// Sound is mapped with the origin current at submission, so a jump in the frames also moves the
// sound that follows.
void Recorder::SubmitSound(const std::uint8_t* pcm, std::size_t bytes, std::int64_t time) {
    const std::uint32_t align = BytesPerFrame(m_params.sound);
    if (!pcm || bytes == 0 || align == 0)
        return;
    {
        std::lock_guard g(m_lock);
        // Before the first picture there is nothing to keep the sound to.
        if (m_stopping || m_error || !m_started)
            return;
        // The limit is bytes per frame × rate × kRecorderQueueSoundSeconds, for example 4 × 44100
        // × 4 = 705600 bytes for 16-bit stereo.
        if (m_queuedSound + bytes > m_soundLimit)
            return;
        Item item;
        item.video = false;
        // A trailing partial sample frame is cut off.
        item.data.assign(pcm, pcm + bytes / align * align);
        // Negative when the block's media time lies before the first frame's.
        item.time = time - m_origin;
        m_queuedSound += item.data.size();
        m_queue.push_back(std::move(item));
    }
    m_wake.notify_one();
}

// Only the first error is kept; later ones are ignored.
void Recorder::Fail(const Error& e) {
    std::lock_guard g(m_lock);
    if (!m_error)
        m_error = e;
}

// Places the block by sample position. For example, at 44100 Hz a block at 1'000'000 starts at
// sample 4410. With 0 samples written, that gap of 4410 is within the allowed 88200
// (kRecorderMaxSilence), so 4410 samples of silence are written first. Samples before
// m_soundWritten, including those at negative positions, are skipped.
void Recorder::WriteSound(const Item& item, std::int64_t limit) {
    const std::uint32_t align = BytesPerFrame(m_params.sound);
    const std::uint32_t rate = m_params.sound.sampleRate;
    std::int64_t count = static_cast<std::int64_t>(item.data.size() / align);
    // The block's first sample on the recording's sample count.
    const std::int64_t first =
        item.time < 0 ? -(((-item.time) * rate) / 10'000'000) : item.time * rate / 10'000'000;
    // The recording's end cuts the last block.
    if (limit != INT64_MAX)
        count = std::clamp<std::int64_t>(limit * rate / 10'000'000 - first, 0, count);
    std::int64_t skip = 0;
    if (count == 0 || first + count <= m_soundWritten)
        return;  // all of it is already there
    if (first < m_soundWritten) {
        skip = m_soundWritten - first;
    } else if (first > m_soundWritten) {
        const std::int64_t gap = first - m_soundWritten;
        if (gap > kRecorderMaxSilence * rate / 10'000'000)
            return;  // ahead of the pictures after a jump: wait for them
        // Silence is 0 for signed 16-bit samples and 0x80, the midpoint, for unsigned 8-bit ones.
        m_silence.assign(static_cast<std::size_t>(gap) * align,
                         m_params.sound.sixteenBit ? 0 : 0x80);
        if (Result<bool> r = m_encoder->EncodeSound(m_silence.data(), m_silence.size(),
                                                    m_soundWritten * 10'000'000 / rate);
            !r.ok())
            return Fail(r.error());
        m_soundWritten += gap;
    }
    if (Result<bool> r = m_encoder->EncodeSound(item.data.data() + skip * align,
                                                static_cast<std::size_t>(count - skip) * align,
                                                m_soundWritten * 10'000'000 / rate);
        !r.ok())
        return Fail(r.error());
    m_soundWritten += count - skip;
}

// Ends only when the queue is empty after Stop set m_stopping, so everything queued before Stop is
// taken. After an error, items are only counted off and their buffers returned. Each item is
// followed by ReleaseSound(false); the final ReleaseSound(true) writes what is still held, cut at
// the end of the last picture.
void Recorder::Work(const WorkerThread::Token& token) {
    (void)token;  // Stop drains the queue first; the flag alone never ends the loop
    for (;;) {
        Item item;
        {
            std::unique_lock g(m_lock);
            m_wake.wait(g, [&] { return !m_queue.empty() || m_stopping; });
            if (m_queue.empty())
                break;
            item = std::move(m_queue.front());
            m_queue.pop_front();
            if (m_error) {
                // After a failure nothing more is written; the queue empties.
                if (item.video) {
                    --m_queuedFrames;
                    m_free.push_back(std::move(item.data));
                } else {
                    m_queuedSound -= item.data.size();
                }
                continue;
            }
        }
        if (item.video) {
            std::optional<CapturedPicture> picture =
                CaptureFrame(item.data.data(), item.layout, m_params.width, m_params.height);
            if (picture) {
                if (Result<bool> r = m_encoder->EncodeVideo(*picture, item.time); r.ok())
                    ++m_framesRecorded;
                else
                    Fail(r.error());
            }
            // Advances even when the capture or the encoding failed, so held sound is not kept
            // waiting on a frame that was lost.
            m_videoEnd = item.time + m_frameTime;
            std::lock_guard g(m_lock);
            --m_queuedFrames;
            if (m_free.size() < m_queueFrames)
                m_free.push_back(std::move(item.data));
        } else {
            m_heldSound.push_back(std::move(item));
        }
        ReleaseSound(false);
    }
    ReleaseSound(true);
}

// Releases blocks in arrival order. A block goes out once its end lies within m_videoEnd, or when
// it is stray, or at the last call. For example, with m_videoEnd at 4'000'000, a block at
// 3'800'000 of 4410 samples at 44100 Hz ends at 4'800'000 and waits. Stray blocks are counted off
// but not written.
void Recorder::ReleaseSound(bool last) {
    // The feed runs ahead of the pictures; sound waits until the pictures
    // cover it, so that a recording ends with both together: at the end the
    // last block is cut where the last picture ends.
    const std::uint32_t align = BytesPerFrame(m_params.sound);
    while (!m_heldSound.empty()) {
        Item& item = m_heldSound.front();
        const std::int64_t end = item.time + static_cast<std::int64_t>(item.data.size() / align) *
                                                 10'000'000 / m_params.sound.sampleRate;
        // Far ahead of the pictures (mapped before a jump back): never to
        // be reached, and it would hold up the blocks behind it.
        const bool stray = item.time > m_videoEnd + kRecorderMaxSilence;
        if (!last && !stray && end > m_videoEnd)
            break;
        bool failed = stray;
        {
            std::lock_guard g(m_lock);
            failed = failed || m_error.has_value();
        }
        // WriteSound runs without m_lock held; the lock is taken only to read the error and to
        // update the byte count.
        if (!failed)
            WriteSound(item, last ? m_videoEnd : INT64_MAX);
        std::lock_guard g(m_lock);
        m_queuedSound -= item.data.size();
        m_heldSound.pop_front();
    }
}

// The atomic exchange lets only the first call stop the worker; later calls report the stored
// error. The encoder is finished after the join, so the worker no longer touches it. An error the
// worker recorded is returned ahead of Finish's result.
Result<bool> Recorder::Stop() {
    if (!m_running.exchange(false)) {
        std::lock_guard g(m_lock);
        if (m_error)
            return *m_error;
        return true;
    }
    {
        std::lock_guard g(m_lock);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_worker)
        m_worker->Join();
    m_worker.reset();
    Result<bool> finished = m_encoder ? m_encoder->Finish() : Result<bool>(true);
    std::lock_guard g(m_lock);
    if (m_error)
        return *m_error;
    return finished;
}

}  // namespace morvent
