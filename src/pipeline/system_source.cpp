#include "pipeline/system_source.h"

#include "platform/log.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "pipeline/ffmpeg_decoder.h"
#include "platform/file_io.h"
#include "platform/http.h"
#include "platform/thread.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/intreadwrite.h>
}

namespace morvent {

using media::Guid;
using media::MediaType;
using media::ReferenceTime;
using media::SamplePtr;
using media::Status;

namespace {

constexpr Guid kSystemSourceClassId = media::FourccGuid(media::MakeFourcc('M', 'V', 'S', 'Y'));
constexpr AVRational kUnits = {1, static_cast<int>(kUnitsPerSecond)};
constexpr std::size_t kVideoInfoSize = 88;
constexpr std::size_t kBih = media::kVideoInfoHeaderPrefix;
// Buffers lent out per pin; the decoders copy a sample before they return.
constexpr std::int32_t kVideoBuffers = 4;
constexpr std::int32_t kAudioBuffers = 8;
// Read errors in a row that the reader skips before it calls the file ended:
// a damaged stretch gives a few, a dead file gives them for ever.
constexpr int kMaxReadErrorsInRow = 64;
// Further attempts, each a step further back, when a seek lands after its target.
constexpr int kSeekRetries = 3;

std::string AvError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

void Put32(std::vector<std::uint8_t>& f, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) f[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void Put16(std::vector<std::uint8_t>& f, std::size_t at, std::uint16_t v) {
    f[at] = static_cast<std::uint8_t>(v);
    f[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void Put64(std::vector<std::uint8_t>& f, std::size_t at, std::int64_t v) {
    Put32(f, at, static_cast<std::uint32_t>(v));
    Put32(f, at + 4, static_cast<std::uint32_t>(static_cast<std::uint64_t>(v) >> 32));
}

// The subtype for a stream: its RIFF name (the stream's own when it has one,
// else the one FFmpeg's tables give the codec) when that leads the decoder
// back to the same codec, otherwise our own subtype with the codec id. A
// codec that FFmpeg cannot decode keeps its RIFF name so that a
// missing-decoder report can show it.
Guid VideoSubtype(const AVCodecParameters& par, std::uint32_t& fourcc) {
    const AVCodecTag* const tags[] = {avformat_get_riff_video_tags(), nullptr};
    // MP4 and QuickTime name the codec by a sample-entry code ('avc1',
    // 'mp4v'), some of which the RIFF tables list as well; the stream is
    // then named as an AVI names it ('H264', 'FMP4').
    const AVCodecTag* const mov[] = {avformat_get_mov_video_tags(), nullptr};
    fourcc = 0;
    if (par.codec_tag != 0 && av_codec_get_id(tags, par.codec_tag) == par.codec_id &&
        av_codec_get_id(mov, par.codec_tag) != par.codec_id)
        fourcc = par.codec_tag;
    else
        fourcc = av_codec_get_tag(tags, par.codec_id);
    bool decodable = avcodec_find_decoder(par.codec_id) != nullptr;
    if (fourcc != 0 &&
        (!decodable || VideoCodecForFourcc(fourcc) == static_cast<int>(par.codec_id)))
        return media::FourccGuid(fourcc);
    fourcc = par.codec_tag;  // the container's own name, for the decoder's benefit
    return FfmpegCodecSubtype(static_cast<int>(par.codec_id));
}

Guid AudioSubtype(const AVCodecParameters& par, std::uint16_t& tag) {
    const AVCodecTag* const tags[] = {avformat_get_riff_audio_tags(), nullptr};
    const AVCodecTag* const mov[] = {avformat_get_mov_audio_tags(), nullptr};
    std::uint32_t t = 0;
    if (par.codec_tag != 0 && par.codec_tag <= 0xFFFF &&
        av_codec_get_id(tags, par.codec_tag) == par.codec_id &&
        av_codec_get_id(mov, par.codec_tag) != par.codec_id)
        t = par.codec_tag;
    else
        t = av_codec_get_tag(tags, par.codec_id);
    bool decodable = avcodec_find_decoder(par.codec_id) != nullptr;
    // The PCM variants share tag 1 (and the float ones tag 3); only the first
    // of each maps back, the others need our own subtype.
    if (t != 0 && t <= 0xFFFF &&
        (!decodable || AudioCodecForTag(t) == static_cast<int>(par.codec_id))) {
        tag = static_cast<std::uint16_t>(t);
        return media::FourccGuid(t);
    }
    tag = 0;
    return FfmpegCodecSubtype(static_cast<int>(par.codec_id));
}

std::int32_t ClampedInt(std::int64_t v, std::int64_t lo, std::int64_t hi) {
    return static_cast<std::int32_t>(std::clamp(v, lo, hi));
}

// The largest packet the stream's index knows of (0 without an index).
std::int64_t LargestIndexedPacket(AVStream* st) {
    std::int64_t largest = 0;
    int n = avformat_index_get_entries_count(st);
    for (int i = 0; i < n; ++i)
        if (const AVIndexEntry* e = avformat_index_get_entry(st, i))
            largest = std::max<std::int64_t>(largest, e->size);
    return largest;
}

class SystemSource;

class SystemSourcePin : public media::OutputPin {
public:
    SystemSourcePin(SystemSource& source, std::string id, bool video, int stream, MediaType type,
                    std::int32_t bufferSize);

    Status CheckMediaType(const MediaType& type) override {
        return type.majorType == m_type.majorType && type.subtype == m_type.subtype &&
                       type.formatType == m_type.formatType && type.format == m_type.format
                   ? Status::Ok
                   : Status::TypeNotAccepted;
    }
    bool GetMediaType(std::size_t index, MediaType& type) override {
        if (index > 0)
            return false;
        type = m_type;
        return true;
    }
    media::MediaSeeking* Seeking() override { return &m_seeking; }

    bool IsVideo() const { return m_video; }
    int Stream() const { return m_stream; }

protected:
    Status DecideBufferSize(media::MemAllocator& allocator,
                            const media::AllocatorProperties& request) override {
        media::AllocatorProperties p;
        p.count = std::max(request.count, m_video ? kVideoBuffers : kAudioBuffers);
        p.size = std::max(request.size, m_bufferSize);
        p.alignment = std::max(request.alignment, 1);
        media::AllocatorProperties actual;
        return allocator.SetProperties(p, actual);
    }

private:
    friend class SystemSource;

    // Seeking in media time (and, for video with a known frame count or rate,
    // the length in frames).
    class PinSeeking : public media::SeekingBase {
    public:
        PinSeeking(SystemSourcePin& pin, std::vector<Guid> formats)
            : SeekingBase(std::move(formats)), m_pin(pin) {}
        Status GetDuration(std::int64_t& duration) override;
        Status GetStopPosition(std::int64_t& stop) override;
        Status GetCurrentPosition(std::int64_t& current) override;
        Status SetPositions(std::int64_t* current, std::uint32_t currentFlags, std::int64_t* stop,
                            std::uint32_t stopFlags) override;

    private:
        SystemSourcePin& m_pin;
    };

    void DeliveryLoop(ReferenceTime segmentStart, ReferenceTime segmentStop);

    SystemSource& m_source;
    const bool m_video;
    const int m_stream;
    const MediaType m_type;
    const std::int32_t m_bufferSize;
    PinSeeking m_seeking;

    // Guarded by SystemSource::m_queueLock.
    std::deque<AVPacket*> m_queue;
    std::size_t m_queueBytes = 0;
    bool m_active = false;         // connected when the threads started or the seek ran
    bool m_discontinuity = false;  // the next sample follows a seek

    // Guarded by SystemSource::m_control.
    std::unique_ptr<WorkerThread> m_thread;

    std::atomic<ReferenceTime> m_position{0};  // media time of the last sample handed on
    std::atomic<std::int64_t> m_delivered{0};
    std::atomic<std::int64_t> m_skipped{0};
};

class SystemSource : public media::Filter {
public:
    SystemSource(const std::string& path, std::string name)
        : Filter(std::move(name), kSystemSourceClassId), m_path(path) {}
    ~SystemSource() override {
        Stop();
        {
            std::lock_guard control(m_control);
            StopThreads();
        }
        ClearQueues();
        avformat_close_input(&m_fmt);
    }

    // Opens the file and makes the pins; the error names the file.
    std::optional<Error> Open(std::chrono::milliseconds openLimit);

    std::vector<media::Pin*> Pins() override {
        std::vector<media::Pin*> pins;
        for (auto& p : m_pins) pins.push_back(p.get());
        return pins;
    }

    ReferenceTime StreamDuration(int stream) const { return m_streams[stream].duration; }
    std::int64_t StreamFrames(int stream) const { return m_streams[stream].frames; }
    // Moves the reader to the key frame at or before target (media time) and
    // answers the time reached.
    Status SeekTo(ReferenceTime target, int pinStream, ReferenceTime& reached);

    // The display aspect of the first video stream when the container or
    // the codec states one; false otherwise.
    bool FrameAspect(std::int64_t* x, std::int64_t* y) const {
        if (m_aspect.num <= 0 || m_aspect.den <= 0)
            return false;
        *x = m_aspect.num;
        *y = m_aspect.den;
        return true;
    }

    std::int64_t Skipped() const {
        std::int64_t n = 0;
        for (auto& p : m_pins) n += p->m_skipped.load();
        return n;
    }
    std::int64_t Delivered() const {
        std::int64_t n = 0;
        for (auto& p : m_pins) n += p->m_delivered.load();
        return n;
    }

protected:
    Status OnRun(ReferenceTime) override {
        std::lock_guard control(m_control);
        if (!m_threadsRunning)
            StartThreads();
        return Status::Ok;
    }
    void OnStop() override {
        std::lock_guard control(m_control);
        StopThreads();
    }

private:
    friend class SystemSourcePin;

    static int Interrupted(void* opaque) {
        auto* self = static_cast<SystemSource*>(opaque);
        if (self->m_interrupt.load())
            return 1;
        const std::int64_t deadline = self->m_openDeadline.load();
        return deadline != 0 && SteadyNanoseconds() > deadline ? 1 : 0;
    }
    static std::int64_t SteadyNanoseconds() {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    // What the threads and the seeking calls need of each stream, taken once
    // after opening, because libavformat may update its own fields while the
    // reader runs.
    void NoteStreams();
    void MakePins();
    // The packet's media time in 100 ns from the container's start; false
    // when it has neither pts nor dts.
    bool PacketTime(const AVPacket& pkt, ReferenceTime& time) const;
    SystemSourcePin* PinOf(int stream) const {
        return stream >= 0 && static_cast<std::size_t>(stream) < m_pinOfStream.size()
                   ? m_pinOfStream[stream]
                   : nullptr;
    }
    // Both with m_control held.
    void StartThreads();
    void StopThreads();
    void ReadLoop();
    // Queues a packet for its pin, waiting while the queue is full. False
    // when told to stop first (the packet is then kept for the next run).
    bool Route(AVPacket* pkt);
    void ClearQueues();
    Status DoSeek(ReferenceTime target, int refStream, ReferenceTime& reached);
    // Moves the reader back to the first packet; false when it cannot.
    bool Rewind();
    // Moves the reader to the key frame at or before at (media time) on
    // refStream, as libavformat finds it; false when it cannot.
    bool SeekReader(ReferenceTime at, int refStream);

    const std::string m_path;
    AVFormatContext* m_fmt = nullptr;  // the reader thread's alone while it runs
    ReferenceTime m_startTime = 0;     // the container's start, 100 ns
    struct StreamFacts {
        AVRational timeBase{1, 90000};
        ReferenceTime duration = 0;  // 0: unknown
        std::int64_t frames = 0;     // 0: unknown
    };
    std::vector<StreamFacts> m_streams;  // fixed after Open
    std::vector<std::unique_ptr<SystemSourcePin>> m_pins;
    std::vector<SystemSourcePin*> m_pinOfStream;  // fixed after Open
    std::atomic<bool> m_interrupt{false};         // makes libavformat's blocking calls give up
    std::atomic<std::int64_t> m_openDeadline{0};  // steady ns while opening; 0 otherwise
    bool m_network = false;                       // fixed after Open: a URL, not a local file
    AVRational m_aspect{0, 1};                    // fixed after Open: see FrameAspect

    std::mutex m_control;                    // serialises run, stop and seek
    std::unique_ptr<WorkerThread> m_reader;  // guarded by m_control
    bool m_threadsRunning = false;           // guarded by m_control
    bool m_atStart = true;                   // guarded by m_control: nothing read or sought yet
    ReferenceTime m_segmentStart = 0;        // guarded by m_control
    bool m_seekValid = false;                // guarded by m_control: the last seek stands
    ReferenceTime m_lastTarget = 0;          // guarded by m_control
    ReferenceTime m_lastReached = 0;         // guarded by m_control

    std::mutex m_queueLock;
    std::condition_variable m_dataReady;  // a queue got a packet, or the end, or stop
    std::condition_variable m_spaceFree;  // a queue gave a packet away, or stop
    bool m_eof = false;                   // guarded by m_queueLock: the reader is done
    bool m_stopping = false;              // guarded by m_queueLock
    AVPacket* m_held = nullptr;           // guarded by m_queueLock: read, not yet queued
};

SystemSourcePin::SystemSourcePin(SystemSource& source, std::string id, bool video, int stream,
                                 MediaType type, std::int32_t bufferSize)
    : OutputPin(source, video ? "Video Stream" : "Audio Stream", std::move(id)),
      m_source(source),
      m_video(video),
      m_stream(stream),
      m_type(std::move(type)),
      m_bufferSize(bufferSize),
      m_seeking(*this, video && source.StreamFrames(stream) > 0
                           ? std::vector<Guid>{media::kTimeFormatMediaTime, media::kTimeFormatFrame}
                           : std::vector<Guid>{media::kTimeFormatMediaTime}) {}

Status SystemSourcePin::PinSeeking::GetDuration(std::int64_t& duration) {
    if (TimeFormat() == media::kTimeFormatFrame)
        duration = m_pin.m_source.StreamFrames(m_pin.m_stream);
    else
        duration = m_pin.m_source.StreamDuration(m_pin.m_stream);
    return Status::Ok;
}

Status SystemSourcePin::PinSeeking::GetStopPosition(std::int64_t& stop) {
    if (TimeFormat() != media::kTimeFormatMediaTime)
        return Status::NotImpl;
    stop = m_pin.m_source.StreamDuration(m_pin.m_stream);
    return Status::Ok;
}

Status SystemSourcePin::PinSeeking::GetCurrentPosition(std::int64_t& current) {
    if (TimeFormat() != media::kTimeFormatMediaTime)
        return Status::NotImpl;
    current = m_pin.m_position.load();
    return Status::Ok;
}

Status SystemSourcePin::PinSeeking::SetPositions(std::int64_t* current, std::uint32_t currentFlags,
                                                 std::int64_t*, std::uint32_t) {
    // The stop position is always the end of the stream.
    std::uint32_t positioning = currentFlags & media::kSeekPositioningMask;
    if (!current || positioning == media::kSeekNoPositioning)
        return Status::Ok;
    if (TimeFormat() != media::kTimeFormatMediaTime)
        return Status::NotImpl;
    if (positioning != media::kSeekAbsolutePositioning)
        return Status::InvalidArg;
    ReferenceTime reached = 0;
    Status s = m_pin.m_source.SeekTo(*current, m_pin.m_stream, reached);
    if (s != Status::Ok)
        return s;
    if (currentFlags & media::kSeekReturnTime)
        *current = reached;
    return Status::Ok;
}

void SystemSourcePin::DeliveryLoop(ReferenceTime segmentStart, ReferenceTime segmentStop) {
    SystemSource& src = m_source;
    DeliverNewSegment(segmentStart, segmentStop, 1.0);
    const AVRational timeBase = src.m_streams[m_stream].timeBase;
    bool ended = false;
    for (;;) {
        AVPacket* pkt = nullptr;
        bool discontinuity = false;
        {
            std::unique_lock lock(src.m_queueLock);
            src.m_dataReady.wait(lock,
                                 [&] { return src.m_stopping || !m_queue.empty() || src.m_eof; });
            if (src.m_stopping)
                break;
            if (m_queue.empty()) {
                ended = true;
                break;
            }
            pkt = m_queue.front();
        }
        // The packet stays queued until a buffer is free, so that a stop in
        // between loses nothing.
        SamplePtr sample;
        if (GetDeliveryBuffer(sample) != Status::Ok)
            break;  // decommitted: the filter stops
        {
            std::lock_guard lock(src.m_queueLock);
            m_queue.pop_front();
            m_queueBytes -= static_cast<std::size_t>(pkt->size);
            discontinuity = m_discontinuity;
            m_discontinuity = false;
        }
        src.m_spaceFree.notify_all();
        if (pkt->size > sample->Size()) {
            ++m_skipped;
            av_packet_free(&pkt);
            continue;
        }
        std::memcpy(sample->Pointer(), pkt->data, static_cast<std::size_t>(pkt->size));
        sample->SetActualLength(pkt->size);
        ReferenceTime t = 0;
        if (src.PacketTime(*pkt, t)) {
            m_position.store(t);
            ReferenceTime start = t - segmentStart;
            if (pkt->duration > 0) {
                ReferenceTime stop = start + av_rescale_q(pkt->duration, timeBase, kUnits);
                sample->SetTime(&start, &stop);
            } else {
                sample->SetTime(&start, nullptr);
            }
        }
        sample->SetSyncPoint((pkt->flags & AV_PKT_FLAG_KEY) != 0);
        sample->SetDiscontinuity(discontinuity);
        // Encoder priming (AAC, Opus pre-skip) and end padding, as the
        // demultiplexer found them in the container.
        std::size_t sideSize = 0;
        if (const std::uint8_t* side =
                av_packet_get_side_data(pkt, AV_PKT_DATA_SKIP_SAMPLES, &sideSize);
            side && sideSize >= 8)
            sample->SetTrim(AV_RL32(side), AV_RL32(side + 4));
        av_packet_free(&pkt);
        Status s = Deliver(sample);
        sample.reset();
        if (s == Status::WrongState || s == Status::NotConnected || s == Status::NotCommitted)
            break;  // downstream stopped
        ++m_delivered;
    }
    if (ended) {
        DeliverEndOfStream();
        DeliverBeginFlush();
        DeliverEndFlush();
    }
}

std::optional<Error> SystemSource::Open(std::chrono::milliseconds openLimit) {
    m_fmt = avformat_alloc_context();
    if (!m_fmt)
        return Error("Out of memory opening the file", m_path);
    const std::size_t scheme = m_path.find("://");
    m_network = scheme != std::string::npos && m_path.compare(0, scheme, "file") != 0;
    m_fmt->interrupt_callback.callback = &SystemSource::Interrupted;
    m_fmt->interrupt_callback.opaque = this;
    if (openLimit.count() <= 0)
        openLimit = m_network ? kSystemSourceUrlOpenLimit : kSystemSourceOpenLimit;
    m_openDeadline = SteadyNanoseconds() +
                     std::chrono::duration_cast<std::chrono::nanoseconds>(openLimit).count();
    // Whatever libavformat made of the interruption, the deadline passing is the cause.
    auto tooLong = [&](int) { return SteadyNanoseconds() > m_openDeadline.load(); };
    auto gaveUp = [&] {
        log::Printf(log::Level::kWarning, "%s: gave up opening after %lld ms", m_path.c_str(),
                    static_cast<long long>(openLimit.count()));
        return Error("Gave up opening the file after " + std::to_string(openLimit.count() / 1000) +
                         " s: FFmpeg was still looking for its streams",
                     m_path);
    };
    // avformat_open_input frees the context on failure.
    if (int r = avformat_open_input(&m_fmt, m_path.c_str(), nullptr, nullptr); r < 0)
        return tooLong(r) ? gaveUp() : Error("Can't open the file (" + AvError(r) + ")", m_path);
    if (int r = avformat_find_stream_info(m_fmt, nullptr); r < 0)
        return tooLong(r)
                   ? gaveUp()
                   : Error("Can't read the streams of the file (" + AvError(r) + ")", m_path);
    m_openDeadline = 0;
    if (m_fmt->start_time != AV_NOPTS_VALUE)
        m_startTime = av_rescale_q(m_fmt->start_time, AV_TIME_BASE_Q, kUnits);
    NoteStreams();
    MakePins();
    if (m_pins.empty())
        return Error("The file has no video or audio stream FFmpeg can read", m_path);
    return std::nullopt;
}

void SystemSource::NoteStreams() {
    m_streams.assign(m_fmt->nb_streams, StreamFacts{});
    for (unsigned i = 0; i < m_fmt->nb_streams; ++i) {
        AVStream* st = m_fmt->streams[i];
        StreamFacts& facts = m_streams[i];
        facts.timeBase =
            st->time_base.num > 0 && st->time_base.den > 0 ? st->time_base : AVRational{1, 90000};
        if (st->duration > 0 && st->duration != AV_NOPTS_VALUE)
            facts.duration = av_rescale_q(st->duration, facts.timeBase, kUnits);
        else if (m_fmt->duration > 0 && m_fmt->duration != AV_NOPTS_VALUE)
            facts.duration = av_rescale_q(m_fmt->duration, AV_TIME_BASE_Q, kUnits);
        AVRational rate = st->avg_frame_rate.num > 0 && st->avg_frame_rate.den > 0
                              ? st->avg_frame_rate
                              : st->r_frame_rate;
        if (st->nb_frames > 0)
            facts.frames = st->nb_frames;
        else if (rate.num > 0 && rate.den > 0 && facts.duration > 0)
            facts.frames = av_rescale_q(facts.duration, kUnits, av_inv_q(rate));
    }
}

void SystemSource::MakePins() {
    int videos = 0, audios = 0;
    m_pinOfStream.assign(m_fmt->nb_streams, nullptr);
    for (unsigned i = 0; i < m_fmt->nb_streams; ++i) {
        AVStream* st = m_fmt->streams[i];
        const AVCodecParameters& par = *st->codecpar;
        bool video = par.codec_type == AVMEDIA_TYPE_VIDEO;
        if (!video && par.codec_type != AVMEDIA_TYPE_AUDIO)
            continue;
        // Cover art comes as a one-picture "video" stream; it is not the film.
        if (video && (st->disposition & AV_DISPOSITION_ATTACHED_PIC))
            continue;
        if ((video ? videos : audios) >= kMaxSystemSourcePins)
            continue;
        std::size_t extra =
            par.extradata_size > 0 ? static_cast<std::size_t>(par.extradata_size) : 0;
        if (extra > kMaxCodecExtradata)
            continue;  // no decoder takes it; better no pin than a wrong one
        const std::int64_t largest = LargestIndexedPacket(st);
        MediaType type;
        std::int32_t bufferSize = 0;
        if (video) {
            std::uint32_t fourcc = 0;
            type.majorType = media::kMediaTypeVideo;
            type.subtype = VideoSubtype(par, fourcc);
            type.temporalCompression = true;
            type.formatType = media::kFormatVideoInfo;
            type.format.assign(kVideoInfoSize + extra, 0);
            auto& f = type.format;
            const std::int32_t w = ClampedInt(par.width, 0, kMaxDecodedDimension * 2);
            const std::int32_t h = ClampedInt(par.height, 0, kMaxDecodedDimension * 2);
            Put32(f, 8, static_cast<std::uint32_t>(w));  // source rectangle
            Put32(f, 12, static_cast<std::uint32_t>(h));
            Put32(f, 24, static_cast<std::uint32_t>(w));  // target rectangle
            Put32(f, 28, static_cast<std::uint32_t>(h));
            Put32(
                f, 32,
                static_cast<std::uint32_t>(std::clamp<std::int64_t>(par.bit_rate, 0, UINT32_MAX)));
            AVRational rate = st->avg_frame_rate.num > 0 && st->avg_frame_rate.den > 0
                                  ? st->avg_frame_rate
                                  : st->r_frame_rate;
            if (rate.num > 0 && rate.den > 0)
                Put64(f, 40, av_rescale(kUnitsPerSecond, rate.den, rate.num));
            Put32(f, kBih, static_cast<std::uint32_t>(media::kBitmapInfoHeaderSize + extra));
            Put32(f, kBih + 4, static_cast<std::uint32_t>(w));
            Put32(f, kBih + 8, static_cast<std::uint32_t>(h));
            Put16(f, kBih + 12, 1);
            Put16(f, kBih + 14,
                  static_cast<std::uint16_t>(par.bits_per_coded_sample > 0 &&
                                                     par.bits_per_coded_sample <= 64
                                                 ? par.bits_per_coded_sample
                                                 : 24));
            Put32(f, kBih + 16, fourcc);
            const std::int64_t picture = std::int64_t{w} * h * 3;
            Put32(f, kBih + 20,
                  static_cast<std::uint32_t>(std::min<std::int64_t>(picture, UINT32_MAX)));
            if (extra > 0)
                std::memcpy(f.data() + kVideoInfoSize, par.extradata, extra);
            bufferSize = ClampedInt(
                std::max({std::int64_t{kSystemSourceVideoBuffer}, picture + 65536, largest}), 1,
                media::kMaxAllocatorBufferSize);
            // The container's display size (Matroska, MP4) or the codec's own
            // sample aspect, as FFmpeg weighs them.
            const AVRational sar = av_guess_sample_aspect_ratio(m_fmt, st, nullptr);
            if (videos == 0 && sar.num > 0 && sar.den > 0 && w > 0 && h > 0)
                av_reduce(&m_aspect.num, &m_aspect.den, std::int64_t{sar.num} * w,
                          std::int64_t{sar.den} * h, kMaxDecodedDimension * 2);
        } else {
            std::uint16_t tag = 0;
            type.majorType = media::kMediaTypeAudio;
            type.subtype = AudioSubtype(par, tag);
            type.formatType = media::kFormatWaveFormatEx;
            type.format.assign(media::kWaveFormatExSize + extra, 0);
            auto& f = type.format;
            const int channels = std::clamp(par.ch_layout.nb_channels, 0, 0xFFFF);
            const int bits = std::clamp(par.bits_per_coded_sample, 0, 0xFFFF);
            int blockAlign = par.block_align;
            if (blockAlign <= 0 && bits > 0)
                blockAlign = channels * ((bits + 7) / 8);  // PCM-like streams
            blockAlign = std::clamp(blockAlign, 0, 0xFFFF);
            std::int64_t bytesPerSecond = par.bit_rate / 8;
            if (bytesPerSecond <= 0 && bits > 0)
                bytesPerSecond = std::int64_t{par.sample_rate} * blockAlign;
            Put16(f, 0, tag);
            Put16(f, 2, static_cast<std::uint16_t>(channels));
            Put32(f, 4, static_cast<std::uint32_t>(std::max(par.sample_rate, 0)));
            Put32(f, 8,
                  static_cast<std::uint32_t>(
                      std::clamp<std::int64_t>(bytesPerSecond, 0, UINT32_MAX)));
            Put16(f, 12, static_cast<std::uint16_t>(blockAlign));
            Put16(f, 14, static_cast<std::uint16_t>(bits));
            Put16(
                f, 16,
                extra < kWaveExtraFollows ? static_cast<std::uint16_t>(extra) : kWaveExtraFollows);
            if (extra > 0)
                std::memcpy(f.data() + media::kWaveFormatExSize, par.extradata, extra);
            type.sampleSize = static_cast<std::uint32_t>(blockAlign);
            bufferSize = ClampedInt(std::max(std::int64_t{kSystemSourceAudioBuffer}, largest), 1,
                                    media::kMaxAllocatorBufferSize);
        }
        int& count = video ? videos : audios;
        std::string id = (video ? "ISourceVideo" : "ISourceAudio") + std::to_string(count);
        ++count;
        m_pins.push_back(std::make_unique<SystemSourcePin>(
            *this, std::move(id), video, static_cast<int>(i), std::move(type), bufferSize));
        m_pinOfStream[i] = m_pins.back().get();
    }
    // Video pins first, as the own source lists them.
    std::stable_partition(m_pins.begin(), m_pins.end(), [](auto& p) { return p->IsVideo(); });
}

bool SystemSource::PacketTime(const AVPacket& pkt, ReferenceTime& time) const {
    std::int64_t ts = pkt.pts != AV_NOPTS_VALUE ? pkt.pts : pkt.dts;
    if (ts == AV_NOPTS_VALUE)
        return false;
    if (pkt.stream_index < 0 || static_cast<std::size_t>(pkt.stream_index) >= m_streams.size())
        return false;  // a stream that appeared after opening
    time = av_rescale_q(ts, m_streams[pkt.stream_index].timeBase, kUnits) - m_startTime;
    return true;
}

void SystemSource::StartThreads() {
    {
        std::lock_guard lock(m_queueLock);
        m_stopping = false;
        for (auto& p : m_pins) p->m_active = p->IsConnected();
    }
    // Data will be consumed now: a later seek must really move the reader.
    m_seekValid = false;
    m_atStart = false;
    ReferenceTime stop = 0;
    for (auto& p : m_pins) stop = std::max(stop, StreamDuration(p->Stream()));
    const ReferenceTime start = m_segmentStart;
    for (auto& p : m_pins) {
        if (!p->IsConnected())
            continue;
        SystemSourcePin* pin = p.get();
        pin->m_thread = std::make_unique<WorkerThread>(
            [pin, start, stop](const WorkerThread::Token&) { pin->DeliveryLoop(start, stop); });
        pin->m_thread->Resume();
    }
    m_reader = std::make_unique<WorkerThread>([this](const WorkerThread::Token&) { ReadLoop(); });
    m_reader->Resume();
    m_threadsRunning = true;
}

void SystemSource::StopThreads() {
    {
        std::lock_guard lock(m_queueLock);
        m_stopping = true;
    }
    // A network read may block for long; a local one is short, and breaking
    // it off could leave the demultiplexer inside a half-read packet.
    if (m_network)
        m_interrupt = true;
    m_dataReady.notify_all();
    m_spaceFree.notify_all();
    for (auto& p : m_pins) {
        if (p->m_thread)
            p->m_thread->Join();
        p->m_thread.reset();
    }
    if (m_reader)
        m_reader->Join();
    m_reader.reset();
    m_interrupt = false;
    m_threadsRunning = false;
}

bool SystemSource::Route(AVPacket* pkt) {
    std::unique_lock lock(m_queueLock);
    SystemSourcePin* pin = PinOf(pkt->stream_index);
    if (!pin || !pin->m_active) {
        av_packet_free(&pkt);
        return true;
    }
    const auto size = static_cast<std::size_t>(std::max(pkt->size, 0));
    // A packet larger than the byte bound still goes into an empty queue.
    m_spaceFree.wait(lock, [&] {
        return m_stopping || pin->m_queue.empty() ||
               (pin->m_queue.size() < kSystemSourceQueuePackets &&
                pin->m_queueBytes + size <= kSystemSourceQueueBytes);
    });
    if (m_stopping) {
        m_held = pkt;
        return false;
    }
    pin->m_queue.push_back(pkt);
    pin->m_queueBytes += size;
    lock.unlock();
    m_dataReady.notify_all();
    return true;
}

void SystemSource::ReadLoop() {
    AVPacket* held = nullptr;
    {
        std::lock_guard lock(m_queueLock);
        if (m_eof)
            return;
        std::swap(held, m_held);
    }
    if (held && !Route(held))
        return;
    int errorsInRow = 0;
    for (;;) {
        {
            std::lock_guard lock(m_queueLock);
            if (m_stopping)
                return;
        }
        AVPacket* pkt = av_packet_alloc();
        if (!pkt)
            break;
        int r = av_read_frame(m_fmt, pkt);
        if (r < 0) {
            av_packet_free(&pkt);
            if (m_interrupt.load())
                return;  // a stop, not the end of the file
            if (r == AVERROR(EAGAIN)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            if (r != AVERROR_EOF && ++errorsInRow < kMaxReadErrorsInRow)
                continue;
            break;
        }
        errorsInRow = 0;
        if (!Route(pkt))
            return;
    }
    {
        std::lock_guard lock(m_queueLock);
        m_eof = true;
    }
    m_dataReady.notify_all();
}

void SystemSource::ClearQueues() {
    std::lock_guard lock(m_queueLock);
    for (auto& p : m_pins) {
        for (AVPacket* pkt : p->m_queue) av_packet_free(&pkt);
        p->m_queue.clear();
        p->m_queueBytes = 0;
    }
    av_packet_free(&m_held);
    m_eof = false;
}

Status SystemSource::SeekTo(ReferenceTime target, int pinStream, ReferenceTime& reached) {
    std::lock_guard control(m_control);
    if (m_seekValid && target == m_lastTarget) {
        reached = m_lastReached;
        return Status::Ok;
    }
    // Seek on the first video stream, so that the reader lands on a picture
    // the decoder can start from; audio follows from there.
    int refStream = pinStream;
    for (auto& p : m_pins)
        if (p->IsVideo()) {
            refStream = p->Stream();
            break;
        }
    const bool running = m_threadsRunning;
    std::vector<SystemSourcePin*> connected;
    if (running) {
        // Downstream throws away what it holds and stops waiting; the
        // decommit wakes a thread waiting for one of our buffers.
        for (auto& p : m_pins)
            if (p->IsConnected()) {
                connected.push_back(p.get());
                p->DeliverBeginFlush();
                if (auto a = p->Allocator())
                    a->Decommit();
            }
        StopThreads();
    }
    Status s = DoSeek(target, refStream, reached);
    if (running) {
        for (SystemSourcePin* p : connected) {
            p->DeliverEndFlush();
            if (auto a = p->Allocator())
                a->Commit();
        }
        StartThreads();
        m_seekValid = false;
    }
    return s;
}

bool SystemSource::Rewind() {
    const std::int64_t first = m_fmt->start_time != AV_NOPTS_VALUE ? m_fmt->start_time : 0;
    if (av_seek_frame(m_fmt, -1, first, AVSEEK_FLAG_BACKWARD) >= 0)
        return true;
    return avformat_seek_file(m_fmt, -1, INT64_MIN, first, first, 0) >= 0;
}

Status SystemSource::DoSeek(ReferenceTime target, int refStream, ReferenceTime& reached) {
    ClearQueues();
    {
        std::lock_guard lock(m_queueLock);
        for (auto& p : m_pins) p->m_active = p->IsConnected();
    }
    const ReferenceTime want = std::max<ReferenceTime>(target, 0);
    std::vector<AVPacket*> pending;
    auto dropPending = [&] {
        for (AVPacket* p : pending) av_packet_free(&p);
        pending.clear();
    };
    bool found = false, eof = false;
    reached = want;
    if (want == 0) {
        // The start needs no key frame: the decoder takes the file from its
        // first packet and shows what it makes of it, as FFmpeg does, so a
        // stream that opens without one (or never has one) is not lost. A
        // reader still at the start is not moved at all, since a seek to the
        // start time of a file without an index may land past its first
        // pictures.
        if (!m_atStart && !Rewind())
            return Status::Fail;
        found = true;
    }
    bool sought = found;
    for (int attempt = 0; want > 0 && attempt <= kSeekRetries; ++attempt) {
        // Each retry starts a second, two, four further back.
        ReferenceTime at = attempt == 0 ? want : want - (kUnitsPerSecond << (attempt - 1));
        at = std::max<ReferenceTime>(at, 0);
        if (!SeekReader(at, refStream)) {
            if (!sought)
                return Status::Fail;  // the reader did not move: nothing to undo
            break;
        }
        sought = true;
        m_atStart = false;
        dropPending();
        found = eof = false;
        AVPacket* pkt = nullptr;
        for (int n = 0; n < kSystemSourceSeekReadAhead; ++n) {
            if (!pkt && !(pkt = av_packet_alloc()))
                break;
            int rr = av_read_frame(m_fmt, pkt);
            if (rr == AVERROR(EAGAIN))
                continue;
            if (rr < 0) {
                eof = true;
                break;
            }
            if (pkt->stream_index == refStream) {
                ReferenceTime t = 0;
                // Pictures before the first key frame cannot be decoded.
                if (!(pkt->flags & AV_PKT_FLAG_KEY) || !PacketTime(*pkt, t)) {
                    av_packet_unref(pkt);
                    continue;
                }
                reached = t;
                found = true;
                pending.push_back(pkt);
                pkt = nullptr;
                break;
            }
            pending.push_back(pkt);
            pkt = nullptr;
        }
        av_packet_free(&pkt);
        if (!found || reached <= want || at == 0)
            break;
    }
    if (!found && sought) {
        // No key frame near the target: play on from where the seek lands,
        // the pictures as the decoder makes them out, rather than nothing.
        dropPending();
        reached = want;
        eof = !SeekReader(want, refStream);
    }
    {
        std::lock_guard lock(m_queueLock);
        for (AVPacket* p : pending) {
            SystemSourcePin* pin = PinOf(p->stream_index);
            if (pin && pin->m_active) {
                pin->m_queue.push_back(p);
                pin->m_queueBytes += static_cast<std::size_t>(std::max(p->size, 0));
            } else {
                av_packet_free(&p);
            }
        }
        pending.clear();
        m_eof = eof;
        for (auto& p : m_pins) p->m_discontinuity = true;
    }
    for (auto& p : m_pins) p->m_position.store(reached);
    m_segmentStart = reached;
    m_seekValid = true;
    m_lastTarget = target;
    m_lastReached = reached;
    return Status::Ok;
}

bool SystemSource::SeekReader(ReferenceTime at, int refStream) {
    std::int64_t ts = av_rescale_q(at + m_startTime, kUnits, m_streams[refStream].timeBase);
    if (av_seek_frame(m_fmt, refStream, ts, AVSEEK_FLAG_BACKWARD) >= 0)
        return true;
    return avformat_seek_file(m_fmt, refStream, INT64_MIN, ts, ts, 0) >= 0;
}

}  // namespace

Result<std::shared_ptr<media::Filter>> CreateSystemSource(const std::string& path,
                                                          std::chrono::milliseconds openLimit) {
    // FFmpeg opens a named pipe and waits on it for good: only regular files
    // (and addresses) go to it.
    std::error_code ec;
    if (!http::IsUrl(path) && std::filesystem::exists(path, ec) && !fileio::IsRegularFile(path))
        return Error("not a regular file", path);
    std::string name = std::filesystem::path(path).filename().string();
    if (name.empty())
        name = path;
    auto source = std::make_shared<SystemSource>(path, std::move(name));
    if (std::optional<Error> e = source->Open(openLimit))
        return *e;
    return std::shared_ptr<media::Filter>(std::move(source));
}

std::int64_t SystemSourceSkippedPackets(media::Filter& filter) {
    auto* s = dynamic_cast<SystemSource*>(&filter);
    return s ? s->Skipped() : 0;
}

bool SystemSourceFrameAspect(media::Filter& filter, std::int64_t* x, std::int64_t* y) {
    auto* s = dynamic_cast<SystemSource*>(&filter);
    return s && s->FrameAspect(x, y);
}

std::int64_t SystemSourceDeliveredPackets(media::Filter& filter) {
    auto* s = dynamic_cast<SystemSource*>(&filter);
    return s ? s->Delivered() : 0;
}

}  // namespace morvent
