#include "pipeline/source_filter.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/media/seeking.h"
#include "platform/thread.h"

namespace morvent {

using media::MediaType;
using media::ReferenceTime;
using media::SamplePtr;
using media::Status;

namespace {

// Reader flags beyond the two that media_file.h names.
constexpr std::uint32_t kSampleNoTime = 1;  // the sample carries no time
constexpr std::uint32_t kSamplePreroll = 8;

constexpr std::int64_t kNoPendingSeek = -1;

// VIDEOINFOHEADER: the bitmap header follows the 48-byte prefix.
constexpr std::size_t kVideoInfoSize = 88;
constexpr std::size_t kVideoWidthAt = 52;
constexpr std::size_t kVideoHeightAt = 56;
constexpr std::size_t kVideoCompressionAt = 64;

// Stream counts a reader reports are trusted only this far when we walk
// every stream (pins stop at kMaxSourcePins anyway).
constexpr int kMaxStreamsWalked = 1024;

// Stands in for a missing reader, so that a filter made without one is
// simply a filter without pins.
class EmptyFile : public MediaFile {
public:
    void WaitIdle() override {}
    bool GetVideoStreamInfo(int, std::int64_t*, std::int64_t*, media::MediaType*, std::string*,
                            std::uint32_t*, std::uint32_t*, std::uint64_t*) override {
        return false;
    }
    bool GetAudioStreamInfo(int, std::int64_t*, std::int64_t*, media::MediaType*, std::uint32_t*,
                            std::uint32_t*, std::uint64_t*) override {
        return false;
    }
    std::int32_t ReadVideoSample(int, void*, std::uint32_t*, std::int64_t*,
                                 std::uint32_t*) override {
        return kSampleEndOfStream;
    }
    std::int32_t ReadAudioSample(int, void*, std::uint32_t*, std::int64_t*,
                                 std::uint32_t*) override {
        return kSampleEndOfStream;
    }
    std::int64_t SeekAudio(int, std::int64_t, int) override { return 0; }
    std::int64_t SeekVideo(int, std::int64_t, int) override { return 0; }
    bool SkipVideoToKey(int, std::int64_t, std::int64_t*) override { return false; }
    bool CanSeek() override { return false; }
    void GetStreamCounts(int* video, int* audio, int* other) override {
        if (video)
            *video = 0;
        if (audio)
            *audio = 0;
        if (other)
            *other = 0;
    }
};

void ApplyNice(pid_t tid, int nice) {
    // Without the right to raise a priority the call fails; the thread then
    // keeps the priority it has, which is all we can do.
    if (tid != 0)
        setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice);
}

// A reader's time may be anything; the difference must not overflow.
std::int64_t SubtractSaturated(std::int64_t a, std::int64_t b) {
    std::int64_t r;
    if (__builtin_sub_overflow(a, b, &r))
        return b < 0 ? std::numeric_limits<std::int64_t>::max()
                     : std::numeric_limits<std::int64_t>::min();
    return r;
}

std::uint32_t BufferBytesFor(std::uint32_t maxSampleSize) {
    if (maxSampleSize == 0)
        return kDefaultSourceBufferBytes;
    return std::min(maxSampleSize, kMaxSourceBufferBytes);
}

}  // namespace

struct StreamInfo {
    std::int64_t entryCount = 0;
    std::int64_t duration = 0;
    std::uint32_t sampleSize = 0;
    std::uint64_t totalBytes = 0;
};

struct SourceFilter::Impl {
    std::unique_ptr<MediaFile> file;  // fixed at construction
    bool aviReader = false;
    std::string tag;

    // The filter lock; see the header for what it guards.
    std::mutex lock;
    std::function<std::int64_t()> playbackPosition;  // guarded by lock
    std::optional<int> videoNice;                    // guarded by lock
    std::optional<int> audioNice;                    // guarded by lock

    // Fixed at construction; the pins themselves are described below.
    std::vector<std::unique_ptr<StreamPin>> video;
    std::vector<std::unique_ptr<StreamPin>> audio;
    std::vector<media::Pin*> all;
};

// Seeking through one output pin. Positions are media time only; lengths
// answer in every format the pin lists.
class SourceFilter::StreamSeeking : public media::SeekingBase {
public:
    explicit StreamSeeking(StreamPin& pin)
        : SeekingBase({media::kTimeFormatMediaTime, media::kTimeFormatFrame, media::kTimeFormatByte,
                       media::kTimeFormatMvtf}),
          m_pin(pin) {}

    Status GetDuration(std::int64_t& duration) override;
    Status GetStopPosition(std::int64_t& stop) override;
    Status GetCurrentPosition(std::int64_t& current) override;
    Status SetPositions(std::int64_t* current, std::uint32_t currentFlags, std::int64_t* stop,
                        std::uint32_t stopFlags) override;

private:
    StreamPin& m_pin;
};

class SourceFilter::StreamPin : public media::OutputPin {
public:
    StreamPin(SourceFilter& filter, bool video, int stream, MediaType type,
              std::uint32_t bufferBytes)
        : OutputPin(filter, video ? "Video Stream" : "Audio Stream",
                    video ? "ISourceVideo" : "ISourceAudio"),
          m_impl(*filter.m_impl),
          m_video(video),
          m_stream(stream),
          m_type(std::move(type)),
          m_bufferBytes(bufferBytes),
          m_seeking(*this) {}

    ~StreamPin() override { StopDelivery(); }

    Status CheckMediaType(const MediaType& t) override {
        if (t.majorType != m_type.majorType || t.subtype != m_type.subtype ||
            t.formatType != m_type.formatType)
            return Status::TypeNotAccepted;
        if (m_video) {
            // The decoder sizes its pictures from these fields, so a type
            // that disagrees with the stream would decode into the wrong
            // buffer.
            if (t.format.size() < kVideoInfoSize)
                return Status::TypeNotAccepted;
            for (std::size_t at : {kVideoWidthAt, kVideoHeightAt, kVideoCompressionAt})
                if (media::FormatU32(t.format, at) != media::FormatU32(m_type.format, at))
                    return Status::TypeNotAccepted;
        }
        return Status::Ok;
    }
    bool GetMediaType(std::size_t index, MediaType& type) override {
        if (index > 0)
            return false;
        type = m_type;
        return true;
    }
    media::MediaSeeking* Seeking() override { return &m_seeking; }

    int Stream() const { return m_stream; }

    // Stream information under the stream lock (any thread but the delivery
    // thread, which takes the lock itself).
    StreamInfo Info() {
        std::lock_guard streamLock(m_streamLock);
        return InfoLocked();
    }

    // Seeks the stream (seeking thread); the time reached becomes the
    // position and the start of the next segment.
    std::int64_t SeekTo(std::int64_t time) {
        std::function<std::int64_t()> playback;
        std::int64_t reference;
        {
            std::lock_guard lock(m_impl.lock);
            playback = m_impl.playbackPosition;
            reference = m_position;
        }
        // A video seek runs towards where the player is, not where this
        // pin's reader happens to stand (it reads ahead of the picture).
        if (m_video && playback)
            reference = playback();
        int direction = time > reference ? 1 : -1;
        std::int64_t reached;
        {
            std::lock_guard streamLock(m_streamLock);
            reached = m_video ? m_impl.file->SeekVideo(m_stream, time, direction)
                              : m_impl.file->SeekAudio(m_stream, time, direction);
        }
        std::lock_guard lock(m_impl.lock);
        m_position = reached;
        m_segmentStart = reached;
        return reached;
    }

    std::int64_t Position() {
        std::lock_guard lock(m_impl.lock);
        return m_position;
    }

    // Filter lock held by the caller.
    void SetPendingSeekLocked(std::int64_t time) { m_pendingSeek = time; }

    std::int64_t Skipped() const { return m_skipped.load(); }

    // User-interface thread: starts the delivery thread when the pin is
    // connected and has none (one that ended at the end of the stream stays
    // ended until the next stop).
    void StartDelivery() {
        if (m_thread || !IsConnected())
            return;
        m_thread = std::make_unique<WorkerThread>(
            [this](const WorkerThread::Token& token) { DeliveryLoop(token); });
        m_thread->Resume();
    }
    void RequestStop() {
        if (m_thread)
            m_thread->RequestStop();
    }
    void StopDelivery() {
        if (m_thread) {
            m_thread->Join();
            m_thread.reset();
        }
    }
    // User-interface thread, filter lock held: applies a nice value to a
    // running thread; true when the pin has one.
    bool ApplyNiceLocked(int nice) {
        if (!m_thread || !m_thread->IsRunning())
            return false;
        ApplyNice(m_tid, nice);
        return true;
    }

protected:
    Status DecideBufferSize(media::MemAllocator& allocator,
                            const media::AllocatorProperties& request) override {
        media::AllocatorProperties p;
        p.count = std::clamp(request.count, kSourceBufferCount, media::kMaxAllocatorBuffers);
        p.size = static_cast<std::int32_t>(m_bufferBytes);
        if (request.size > p.size)
            p.size = std::min(request.size, static_cast<std::int32_t>(kMaxSourceBufferBytes));
        p.alignment = std::max(request.alignment, 1);
        media::AllocatorProperties actual;
        return allocator.SetProperties(p, actual);
    }

private:
    StreamInfo InfoLocked() {
        StreamInfo info;
        bool ok = m_video ? m_impl.file->GetVideoStreamInfo(
                                m_stream, &info.entryCount, &info.duration, nullptr, nullptr,
                                nullptr, &info.sampleSize, &info.totalBytes)
                          : m_impl.file->GetAudioStreamInfo(m_stream, &info.entryCount,
                                                            &info.duration, nullptr, nullptr,
                                                            &info.sampleSize, &info.totalBytes);
        return ok ? info : StreamInfo{};
    }

    std::int32_t ReadSample(void* buffer, std::uint32_t* size, std::int64_t* time,
                            std::uint32_t* flags) {
        std::lock_guard streamLock(m_streamLock);
        return m_video ? m_impl.file->ReadVideoSample(m_stream, buffer, size, time, flags)
                       : m_impl.file->ReadAudioSample(m_stream, buffer, size, time, flags);
    }

    void DeliveryLoop(const WorkerThread::Token& token) {
        ReferenceTime start;
        {
            std::lock_guard lock(m_impl.lock);
            m_tid = static_cast<pid_t>(syscall(SYS_gettid));
            std::optional<int> nice = m_video ? m_impl.videoNice : m_impl.audioNice;
            if (nice)
                ApplyNice(m_tid, *nice);
            start = m_segmentStart;
            m_pendingSeek = kNoPendingSeek;
        }
        DeliverNewSegment(start, Info().duration, 1.0);

        bool ended = false;
        bool delivered = false;  // lastTime is valid
        ReferenceTime lastTime = 0;
        while (token.KeepRunning() && Owner().State() != media::FilterState::Stopped) {
            if (m_video)
                ApplyPendingSeek(delivered, lastTime);

            SamplePtr sample;
            if (GetDeliveryBuffer(sample) != Status::Ok || !sample)
                break;  // decommitted: the filter stops
            const std::uint32_t capacity = static_cast<std::uint32_t>(std::max(sample->Size(), 0));
            std::uint32_t size = capacity;
            std::int64_t time = 0;
            std::uint32_t flags = 0;
            std::int32_t status = ReadSample(sample->Pointer(), &size, &time, &flags);

            // A size beyond the buffer would be a reader fault; the bytes
            // past the buffer were never written, so the sample is passed
            // over rather than trusted.
            if (status == kSampleOk && size > 0 && size <= capacity) {
                sample->SetActualLength(static_cast<std::int32_t>(size));
                if (!(flags & kSampleNoTime)) {
                    // Stamps count from the segment start, as NewSegment
                    // announced it; the sink adds the start back.
                    ReferenceTime stamp = SubtractSaturated(time, start);
                    sample->SetTime(&stamp, nullptr);
                    lastTime = time;
                    delivered = true;
                }
                sample->SetSyncPoint((flags & kSampleSyncPoint) != 0);
                sample->SetDiscontinuity((flags & kSampleDiscontinuity) != 0);
                sample->SetPreroll((flags & kSamplePreroll) != 0);
                Status s = Deliver(sample);
                sample.reset();
                // A downstream that refuses with an error has stopped or
                // failed for good; reading on would only spin.
                if (!media::Succeeded(s))
                    break;
                continue;
            }
            sample.reset();
            if (status == kSampleEndOfStream) {
                ended = true;
                break;
            }
            // A sample that failed to read is passed over.
            std::this_thread::yield();
        }
        if (ended)
            DeliverEndOfStream();
        DeliverBeginFlush();
        DeliverEndFlush();

        // The kernel may hand this id to another thread once we are gone.
        std::lock_guard lock(m_impl.lock);
        m_tid = 0;
    }

    void ApplyPendingSeek(bool delivered, ReferenceTime lastTime) {
        std::int64_t target = kNoPendingSeek;
        {
            std::lock_guard lock(m_impl.lock);
            if (m_pendingSeek >= 0 && (!delivered || m_pendingSeek > lastTime)) {
                target = m_pendingSeek;
                m_pendingSeek = kNoPendingSeek;
            }
        }
        if (target < 0)
            return;
        std::int64_t skipped = 0;
        {
            std::lock_guard streamLock(m_streamLock);
            m_impl.file->SkipVideoToKey(m_stream, target, &skipped);
        }
        if (skipped > 0)
            m_skipped += skipped;
    }

    Impl& m_impl;
    const bool m_video;
    const int m_stream;
    const MediaType m_type;
    const std::uint32_t m_bufferBytes;

    std::mutex m_streamLock;  // serialises the MediaFile calls on this stream

    // Guarded by m_impl.lock.
    ReferenceTime m_segmentStart = 0;
    std::int64_t m_position = 0;
    std::int64_t m_pendingSeek = kNoPendingSeek;
    pid_t m_tid = 0;  // the delivery thread's kernel id while it runs

    std::atomic<std::int64_t> m_skipped{0};
    std::unique_ptr<WorkerThread> m_thread;  // user-interface thread only
    StreamSeeking m_seeking;
};

// ---- StreamSeeking ----

Status SourceFilter::StreamSeeking::GetDuration(std::int64_t& duration) {
    StreamInfo info = m_pin.Info();
    media::Guid format = TimeFormat();
    if (format == media::kTimeFormatFrame)
        duration = info.entryCount;
    else if (format == media::kTimeFormatByte)
        duration = static_cast<std::int64_t>(
            std::min<std::uint64_t>(info.totalBytes, std::numeric_limits<std::int64_t>::max()));
    else if (format == media::kTimeFormatMvtf)
        duration = info.sampleSize;
    else
        duration = info.duration;
    return Status::Ok;
}

Status SourceFilter::StreamSeeking::GetStopPosition(std::int64_t& stop) {
    if (TimeFormat() != media::kTimeFormatMediaTime)
        return Status::NotImpl;
    stop = m_pin.Info().duration;
    return Status::Ok;
}

Status SourceFilter::StreamSeeking::GetCurrentPosition(std::int64_t& current) {
    if (TimeFormat() != media::kTimeFormatMediaTime)
        return Status::NotImpl;
    current = m_pin.Position();
    return Status::Ok;
}

Status SourceFilter::StreamSeeking::SetPositions(std::int64_t* current, std::uint32_t currentFlags,
                                                 std::int64_t* stop, std::uint32_t stopFlags) {
    if (TimeFormat() != media::kTimeFormatMediaTime)
        return Status::NotImpl;
    auto acceptable = [](const std::int64_t* p, std::uint32_t flags) {
        std::uint32_t how = flags & media::kSeekPositioningMask;
        return !p || how == media::kSeekNoPositioning || how == media::kSeekAbsolutePositioning;
    };
    if (!acceptable(current, currentFlags) || !acceptable(stop, stopFlags))
        return Status::InvalidArg;
    if (current &&
        (currentFlags & media::kSeekPositioningMask) == media::kSeekAbsolutePositioning) {
        std::int64_t reached = m_pin.SeekTo(*current);
        if (currentFlags & media::kSeekReturnTime)
            *current = reached;
    }
    // The stop position is always the end of the stream.
    if (stop && (stopFlags & media::kSeekReturnTime))
        *stop = m_pin.Info().duration;
    return Status::Ok;
}

// ---- SourceFilter ----

SourceFilter::SourceFilter(std::unique_ptr<MediaFile> file, bool aviReader,
                           std::string containerTag)
    : Filter("Morvent AVI Splitter", kClassId), m_impl(std::make_unique<Impl>()) {
    m_impl->file = file ? std::move(file) : std::make_unique<EmptyFile>();
    m_impl->aviReader = aviReader;
    m_impl->tag = std::move(containerTag);

    int videoCount = 0, audioCount = 0, otherCount = 0;
    m_impl->file->GetStreamCounts(&videoCount, &audioCount, &otherCount);
    videoCount = std::clamp(videoCount, 0, kMaxSourcePins);
    audioCount = std::clamp(audioCount, 0, kMaxSourcePins);
    for (int i = 0; i < videoCount; ++i) {
        MediaType type;
        std::uint32_t maxSample = 0;
        if (!m_impl->file->GetVideoStreamInfo(i, nullptr, nullptr, &type, nullptr, &maxSample,
                                              nullptr, nullptr))
            continue;
        m_impl->video.push_back(std::make_unique<StreamPin>(*this, true, i, std::move(type),
                                                            BufferBytesFor(maxSample)));
    }
    for (int i = 0; i < audioCount; ++i) {
        MediaType type;
        std::uint32_t maxSample = 0;
        if (!m_impl->file->GetAudioStreamInfo(i, nullptr, nullptr, &type, &maxSample, nullptr,
                                              nullptr))
            continue;
        m_impl->audio.push_back(std::make_unique<StreamPin>(*this, false, i, std::move(type),
                                                            BufferBytesFor(maxSample)));
    }
    for (auto& p : m_impl->video) m_impl->all.push_back(p.get());
    for (auto& p : m_impl->audio) m_impl->all.push_back(p.get());
}

SourceFilter::~SourceFilter() {
    // The delivery threads use the pins and the file; end them first.
    Stop();
    for (auto& p : m_impl->video) p->StopDelivery();
    for (auto& p : m_impl->audio) p->StopDelivery();
}

std::vector<media::Pin*> SourceFilter::Pins() {
    return m_impl->all;
}

MediaFile& SourceFilter::File() {
    return *m_impl->file;
}
bool SourceFilter::IsAviReader() const {
    return m_impl->aviReader;
}
const std::string& SourceFilter::ContainerTag() const {
    return m_impl->tag;
}
bool SourceFilter::CanSeek() {
    return m_impl->file->CanSeek();
}

void SourceFilter::SetPlaybackPosition(std::function<std::int64_t()> position) {
    std::lock_guard lock(m_impl->lock);
    m_impl->playbackPosition = std::move(position);
}

void SourceFilter::SetPendingSeek(std::int64_t time) {
    std::lock_guard lock(m_impl->lock);
    for (auto& p : m_impl->video) p->SetPendingSeekLocked(time);
}

bool SourceFilter::SetDeliveryPriority(bool video, int priority) {
    std::lock_guard lock(m_impl->lock);
    (video ? m_impl->videoNice : m_impl->audioNice) = priority;
    bool any = false;
    for (auto& p : video ? m_impl->video : m_impl->audio)
        if (p->ApplyNiceLocked(priority))
            any = true;
    return any;
}

std::uint64_t SourceFilter::TotalVideoBytes() {
    // Every pointer is passed: not every reader checks them.
    int count = 0, audioCount = 0, otherCount = 0;
    m_impl->file->GetStreamCounts(&count, &audioCount, &otherCount);
    count = std::clamp(count, 0, kMaxStreamsWalked);
    std::uint64_t sum = 0;
    for (int i = 0; i < count; ++i) {
        auto pin = std::find_if(m_impl->video.begin(), m_impl->video.end(),
                                [&](const auto& p) { return p->Stream() == i; });
        std::uint64_t bytes = 0;
        if (pin != m_impl->video.end())
            bytes = (*pin)->Info().totalBytes;
        else
            m_impl->file->GetVideoStreamInfo(i, nullptr, nullptr, nullptr, nullptr, nullptr,
                                             nullptr, &bytes);
        sum += bytes;
    }
    return sum;
}

std::int64_t SourceFilter::SkippedSamples(int videoStream) const {
    for (const auto& p : m_impl->video)
        if (p->Stream() == videoStream)
            return p->Skipped();
    return 0;
}

Status SourceFilter::OnRun(ReferenceTime) {
    for (auto& p : m_impl->video) p->StartDelivery();
    for (auto& p : m_impl->audio) p->StartDelivery();
    return Status::Ok;
}

void SourceFilter::OnStop() {
    // The allocators are decommitted by now, so a thread waiting for a
    // buffer has woken; ask every thread to end before waiting for any.
    for (auto& p : m_impl->video) p->RequestStop();
    for (auto& p : m_impl->audio) p->RequestStop();
    for (auto& p : m_impl->video) p->StopDelivery();
    for (auto& p : m_impl->audio) p->StopDelivery();
}

}  // namespace morvent
