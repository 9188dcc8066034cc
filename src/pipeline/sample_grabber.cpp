#include "pipeline/sample_grabber.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <thread>

#include "core/sample_queue.h"
#include "platform/clock.h"
#include "video/convert.h"

namespace morvent {

namespace {

using media::Guid;
using media::MediaType;
using media::ReferenceTime;
using media::SamplePtr;
using media::Status;

// ---- video formats ----

constexpr int kVideoTypeCount = 8;
constexpr std::array<Guid, kVideoTypeCount> kVideoSubtypes = {
    media::FourccGuid(media::MakeFourcc('Y', 'V', '1', '2')),
    media::FourccGuid(media::MakeFourcc('Y', 'U', 'Y', '2')),
    media::FourccGuid(media::MakeFourcc('Y', 'V', 'Y', 'U')),
    media::FourccGuid(media::MakeFourcc('U', 'Y', 'V', 'Y')),
    media::kSubtypeRgb32,
    media::kSubtypeRgb24,
    media::kSubtypeRgb565,
    media::kSubtypeRgb555,
};
constexpr std::array<int, kVideoTypeCount> kVideoBits = {12, 16, 16, 16, 32, 24, 16, 16};

// Decoders that handle planar output well get YV12 first; a ";-)" in the
// name marks the hacked builds of one of them, which do not.
constexpr const char* kYv12Decoders[] = {"DivX Decoder", "Moonlight NicePheratu",
                                         "CyberLink Video/SP Decoder",
                                         "Elecard MPEG2 Video Decoder"};
constexpr const char* kNoYv12Marker = ";-)";

constexpr std::size_t kVideoInfoSize = 88;
constexpr std::size_t kVideoInfo2Size = 112;
constexpr std::size_t kVideoInfoBitmap = 48;
constexpr std::size_t kVideoInfo2Bitmap = 72;
constexpr std::size_t kBitmapHeaderSize = 40;

// Time stamps: a frame may jump at most one second past the last one (unless
// its reader's stamps are exact, see NextTime), the running estimate
// restarts when it drifts more than 0.2 s from the stamps, and the estimate
// replaces the stamps only once it rests on a few frames.
constexpr ReferenceTime kMaxStampStep = 10'000'000;
constexpr ReferenceTime kJitterLimit = 2'000'001;
constexpr std::int64_t kAverageMinFrames = 6;
// Frame time assumed when neither the stamps nor the format give one (25 fps).
constexpr ReferenceTime kDefaultFrameTime = 400'000;

// Polling: the video pin asks for a slot every 100 ms, the audio and null pins
// every 10 ms; long waits are cut into slices so that a stop is seen at once.
constexpr std::uint32_t kVideoPollMs = 100;
constexpr std::uint32_t kAudioPollMs = 10;
constexpr std::uint32_t kNullPollMs = 10;
constexpr int kNullPolls = 10;
constexpr std::uint32_t kStopSliceMs = 10;
// A null-pin sample this far ahead of the last video time is held back.
constexpr ReferenceTime kNullHoldAhead = 10'000'000;

// ---- audio formats ----

constexpr int kMaxSinkAudioChannels = 8;
constexpr std::uint32_t kMaxSinkAudioRate = 384'000;
constexpr std::size_t kWaveFormatExtensibleCb = 22;

int SubtypeCodeOf(const Guid& subtype) {
    for (int i = 0; i < kVideoTypeCount; ++i)
        if (kVideoSubtypes[i] == subtype)
            return i;
    return -1;
}

std::int32_t ReadI32(const std::vector<std::uint8_t>& f, std::size_t at) {
    return static_cast<std::int32_t>(media::FormatU32(f, at));
}
std::int64_t ReadI64(const std::vector<std::uint8_t>& f, std::size_t at) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(media::FormatU32(f, at)) |
                                     static_cast<std::uint64_t>(media::FormatU32(f, at + 4)) << 32);
}
void Put16(std::vector<std::uint8_t>& f, std::size_t at, std::uint32_t v) {
    f[at] = static_cast<std::uint8_t>(v);
    f[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(std::vector<std::uint8_t>& f, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) f[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void Put64(std::vector<std::uint8_t>& f, std::size_t at, std::int64_t v) {
    Put32(f, at, static_cast<std::uint32_t>(static_cast<std::uint64_t>(v)));
    Put32(f, at + 4, static_cast<std::uint32_t>(static_cast<std::uint64_t>(v) >> 32));
}

// What the sink reads from a video format block, checked against the limits.
struct VideoHeader {
    bool v2 = false;
    std::int32_t bitmapWidth = 0;   // row length of the source (the pitch for YV12)
    std::int32_t bitmapHeight = 0;  // signed: RGB is bottom-up when positive
    std::int32_t width = 0;         // decoded width
    std::int32_t height = 0;        // absolute decoded height
    std::int64_t avgTimePerFrame = 0;
    std::uint32_t aspectX = 0;
    std::uint32_t aspectY = 0;
    std::uint32_t control = 0;
};

bool ParseVideoHeader(const MediaType& t, VideoHeader& h) {
    std::size_t bmi = 0;
    if (t.formatType == media::kFormatVideoInfo && t.format.size() >= kVideoInfoSize) {
        bmi = kVideoInfoBitmap;
    } else if (t.formatType == kFormatVideoInfo2Block && t.format.size() >= kVideoInfo2Size) {
        bmi = kVideoInfo2Bitmap;
        h.v2 = true;
        h.aspectX = media::FormatU32(t.format, 56);
        h.aspectY = media::FormatU32(t.format, 60);
        h.control = media::FormatU32(t.format, 64);
    } else {
        return false;
    }
    const auto& f = t.format;
    h.bitmapWidth = ReadI32(f, bmi + 4);
    h.bitmapHeight = ReadI32(f, bmi + 8);
    if (h.bitmapWidth <= 0 || h.bitmapWidth > static_cast<std::int32_t>(kMaxFrameSide) ||
        h.bitmapHeight == 0 || h.bitmapHeight < -static_cast<std::int32_t>(kMaxFrameSide) ||
        h.bitmapHeight > static_cast<std::int32_t>(kMaxFrameSide))
        return false;
    h.height = h.bitmapHeight < 0 ? -h.bitmapHeight : h.bitmapHeight;
    h.width = h.bitmapWidth;
    // A planar picture may sit in wider rows (our own YV12 type carries the
    // frame layout's pitch); its target rectangle then gives the picture width.
    if (t.subtype == kVideoSubtypes[kVideoYV12]) {
        std::int32_t target = ReadI32(f, 24) - ReadI32(f, 16);
        if (target > 0 && target < h.bitmapWidth)
            h.width = target;
    }
    h.avgTimePerFrame = std::max<std::int64_t>(ReadI64(f, 40), 0);
    return true;
}

// The display size: the decoded size with one side grown to the aspect ratio
// that a VIDEOINFOHEADER2 asks for.
void DisplaySize(const VideoHeader& h, std::int32_t& dw, std::int32_t& dh) {
    std::int64_t ax = h.aspectX, ay = h.aspectY;
    if ((h.control & kAmControlUsed) && (h.control & kAmControlPadTo4x3)) {
        ax = 4;
        ay = 3;
    } else if ((h.control & kAmControlUsed) && (h.control & kAmControlPadTo16x9)) {
        ax = 16;
        ay = 9;
    }
    if (!h.v2)
        ax = ay = 0;
    ApplyAspect(h.width, h.height, ax, ay, dw, dh);
}

// True when the picture fits into the layout pictureTop rows down.
bool LayoutFits(const FrameLayout& l, std::uint32_t top, std::int32_t w, std::int32_t h) {
    return LayoutIsValid(l) && l.width >= static_cast<std::uint32_t>(w) &&
           std::uint64_t{l.height} >= std::uint64_t{top} + static_cast<std::uint32_t>(h);
}

// The layout of the picture alone, starting pictureTop rows into the frame,
// so that the converters write only there. The top is taken as even so that
// chroma rows line up.
bool PictureLayout(const FrameLayout& l, std::uint32_t top, std::int32_t w, std::int32_t h,
                   FrameLayout& out, std::size_t& byteOffset) {
    top &= ~1u;
    if (!LayoutFits(l, top, w, h))
        return false;
    std::uint64_t yShift = std::uint64_t{top} * l.yPitch;
    std::uint64_t cShift = std::uint64_t{top / 2} * l.chromaPitch;
    if (l.vOffset + cShift < yShift || l.uOffset + cShift < yShift || l.frameBytes < yShift)
        return false;
    out = l;
    out.vOffset = static_cast<std::uint32_t>(l.vOffset + cShift - yShift);
    out.uOffset = static_cast<std::uint32_t>(l.uOffset + cShift - yShift);
    out.frameBytes = static_cast<std::uint32_t>(l.frameBytes - yShift);
    out.width = static_cast<std::uint32_t>(w);
    out.height = static_cast<std::uint32_t>(h);
    byteOffset = static_cast<std::size_t>(yShift);
    return LayoutIsValid(out);
}

// Sleeps ms in slices while the graph runs; false once it has stopped.
bool SleepWhileRunning(const SinkLink& link, std::uint32_t ms) {
    for (std::uint32_t slept = 0; slept < ms; slept += kStopSliceMs) {
        if (!link.running.load())
            return false;
        SleepMs(std::min(kStopSliceMs, ms - slept));
    }
    return link.running.load();
}

// Whether a YV12 picture of the connected format lies in memory exactly as
// a slot of the layout does: same pitch, V then U right after Y, no
// letterbox rows and no padding columns to blacken. Only then may the
// producer write the picture straight into a slot.
bool SlotShaped(const FrameLayout& l, std::uint32_t top, int code, const VideoHeader& h) {
    if (code != kVideoYV12 || top != 0 || h.width <= 0 || h.height <= 0 || (h.width & 1))
        return false;
    const auto w = static_cast<std::uint32_t>(h.width);
    const auto ht = static_cast<std::uint32_t>(h.height);
    const std::uint64_t chromaRows = (ht + 1) / 2;
    return l.width == w && l.height == ht && l.yPitch == w &&
           static_cast<std::uint32_t>(h.bitmapWidth) == w && l.chromaPitch == w / 2 &&
           l.vOffset == std::uint64_t{w} * ht && l.uOffset == l.vOffset + (w / 2) * chromaRows &&
           l.frameBytes == l.uOffset + (w / 2) * chromaRows && LayoutIsValid(l);
}

bool SampleTime(const media::MediaSample& s, ReferenceTime& start) {
    ReferenceTime stop = 0;
    Status st = s.GetTime(start, stop);
    return st == Status::Ok || st == Status::NoStopTime;
}

ReferenceTime AddSaturated(ReferenceTime a, ReferenceTime b) {
    ReferenceTime r = 0;
    if (__builtin_add_overflow(a, b, &r))
        return b > 0 ? INT64_MAX : INT64_MIN;
    return r;
}

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

// ---- pins ----

namespace grabber {
class SinkVideoPin;
class SinkAudioPin;
class SinkNullPin;
}  // namespace grabber
using grabber::SinkAudioPin;
using grabber::SinkNullPin;
using grabber::SinkVideoPin;

struct SampleGrabber::Impl {
    Impl(SampleGrabber& f, std::shared_ptr<SinkLink> l, bool withAudio);

    std::shared_ptr<SinkLink> link;
    std::unique_ptr<SinkVideoPin> video;
    std::unique_ptr<SinkAudioPin> audio;
    std::array<std::unique_ptr<SinkNullPin>, kSinkNullPins> nulls;
    bool rendering = true;            // guarded by link->lock
    ReferenceTime lastVideoTime = 0;  // guarded by link->lock
    std::int64_t framesPushed = 0;    // guarded by link->lock
    std::int64_t framesDropped = 0;   // guarded by link->lock
    std::int64_t blocksPushed = 0;    // guarded by link->lock
};

namespace grabber {

// Lends the video queue's next free slot to whoever fills the video pin's
// samples (the decoder), so that a picture is written once, into the memory
// the playback thread shows and the processing chain adjusts in place.
// Pictures not shaped like a slot get the allocator's own buffers and are
// converted into the slot by the pin as before.
// Threads: Lend on the producer's delivery thread; the connected format is
// written by the pin on the user-interface thread, under the link's lock.
class SlotLender final : public media::BufferLender {
public:
    explicit SlotLender(std::shared_ptr<SinkLink> link) : m_link(std::move(link)) {}

    std::uint8_t* Lend(std::int32_t size) override {
        for (;;) {
            SampleQueue* vq = nullptr;
            {
                std::lock_guard lock(m_link->lock);
                if (!SlotShaped(m_link->layout, m_link->pictureTop, code, header))
                    return nullptr;
                vq = m_link->videoQueue;
            }
            if (!vq || size < 0 || vq->Capacity() == 0 ||
                vq->SlotBytes() < static_cast<std::size_t>(size) || !m_link->running.load())
                return nullptr;
            // The same wait the pin makes for a slot, made before the
            // picture is decoded instead of after.
            if (std::uint8_t* slot = vq->WritePointer())
                return slot;
            if (flushing.load() || !SleepWhileRunning(*m_link, kVideoPollMs))
                return nullptr;
        }
    }

    VideoHeader header;  // guarded by the link's lock
    int code = -1;       // guarded by the link's lock; -1 while not connected
    std::atomic<bool> flushing{false};

private:
    std::shared_ptr<SinkLink> m_link;
};

class SinkVideoPin : public media::InputPin {
public:
    SinkVideoPin(SampleGrabber& f, SampleGrabber::Impl& sink)
        : InputPin(f, "Video Stream", "IDestVideo"),
          m_sink(sink),
          m_link(*sink.link),
          m_lender(std::make_shared<SlotLender>(sink.link)) {}

    std::shared_ptr<media::MemAllocator> GetAllocator() override {
        std::shared_ptr<media::MemAllocator> a = InputPin::GetAllocator();
        if (a)
            a->SetLender(m_lender);
        return a;
    }

    Status CheckMediaType(const MediaType& t) override {
        VideoHeader h;
        if (t.majorType != media::kMediaTypeVideo || SubtypeCodeOf(t.subtype) < 0 ||
            !ParseVideoHeader(t, h))
            return Status::TypeNotAccepted;
        return Status::Ok;
    }

    bool GetMediaType(std::size_t index, MediaType& type) override {
        std::lock_guard lock(m_link.lock);
        std::size_t at = static_cast<std::size_t>(m_firstType) + index;
        if (!m_typesBuilt || at >= kVideoTypeCount)
            return false;
        type = m_types[at];
        return true;
    }

protected:
    Status CompleteConnect(media::Pin& peer) override {
        MediaType t;
        VideoHeader h;
        if (ConnectionMediaType(t) != Status::Ok || !ParseVideoHeader(t, h))
            return Status::TypeNotAccepted;
        const int code = SubtypeCodeOf(t.subtype);
        if (code < 0)
            return Status::TypeNotAccepted;

        int first = 1;
        const std::string& name = peer.Owner().Name();
        for (const char* d : kYv12Decoders)
            if (name.find(d) != std::string::npos)
                first = 0;
        if (name.find(kNoYv12Marker) != std::string::npos)
            first = 1;
        if (code == kVideoYV12)
            first = 0;

        std::int32_t dw = 0, dh = 0;
        DisplaySize(h, dw, dh);

        std::lock_guard lock(m_link.lock);
        m_firstType = first;
        m_header = h;
        m_code = code;
        m_lender->header = h;
        m_lender->code = code;
        m_link.video.connected = true;
        m_link.video.subtypeCode = code;
        m_link.video.width = h.width;
        m_link.video.height = h.height;
        m_link.video.displayWidth = dw;
        m_link.video.displayHeight = dh;
        m_link.video.avgTimePerFrame = h.avgTimePerFrame;
        if (!LayoutFits(m_link.layout, m_link.pictureTop & ~1u, h.width, h.height)) {
            Result<FrameLayout> l = MakeFrameLayout(static_cast<std::uint32_t>(h.width),
                                                    static_cast<std::uint32_t>(h.height));
            if (!l)
                return Status::TypeNotAccepted;
            m_link.layout = *l;
            m_link.pictureTop = 0;
        }
        RebuildTypes(h);
        ResetStamps();
        return Status::Ok;
    }

    void BreakConnect() override {
        InputPin::BreakConnect();
        std::lock_guard lock(m_link.lock);
        m_link.video.connected = false;
        m_code = -1;
        m_lender->code = -1;
    }

    Status OnBeginFlush() override {
        m_lender->flushing = true;
        return Status::Ok;
    }
    Status OnEndFlush() override {
        m_lender->flushing = false;
        return Status::Ok;
    }

    Status OnNewSegment(ReferenceTime start, ReferenceTime, double) override {
        // A new segment follows a start or a seek: the stamps that come now
        // have nothing to do with the ones before.
        SampleQueue* vq = nullptr;
        {
            std::lock_guard lock(m_link.lock);
            ResetStamps();
            vq = m_link.videoQueue;
            m_sink.lastVideoTime = start;
        }
        if (vq)
            vq->SetLastTime(start);
        return Status::Ok;
    }

    Status OnEndOfStream() override {
        SampleQueue* vq = nullptr;
        {
            std::lock_guard lock(m_link.lock);
            vq = m_link.videoQueue;
        }
        if (vq)
            vq->SetEndOfStream();
        return Status::Ok;
    }

    Status OnReceive(const SamplePtr& sample) override {
        SampleQueue* vq = nullptr;
        SampleQueue* aq = nullptr;
        FrameLayout layout;
        std::uint32_t top = 0;
        VideoHeader h;
        int code = -1;
        {
            std::lock_guard lock(m_link.lock);
            vq = m_link.videoQueue;
            aq = m_link.audioQueue;
            layout = m_link.layout;
            top = m_link.pictureTop;
            h = m_header;
            code = m_code;
        }
        // Nothing to write into, or a stopped graph: the picture is dropped.
        if (!vq || code < 0 || vq->Capacity() == 0 || !m_link.running.load()) {
            Dropped();
            return Status::Ok;
        }

        // Let the audio feed catch up when its queue is full.
        if (aq && aq->IsFull())
            std::this_thread::yield();

        std::uint8_t* slot = vq->WritePointer();
        while (!slot) {
            if (IsFlushing() || !SleepWhileRunning(m_link, kVideoPollMs)) {
                Dropped();
                return Status::Ok;
            }
            slot = vq->WritePointer();
        }
        const ReferenceTime endTime = vq->EndTime();
        {
            std::lock_guard lock(m_link.lock);
            m_sink.lastVideoTime = endTime;
        }

        // A picture the decoder wrote into this very slot (lent by the
        // allocator) is in place already; any other is converted into it.
        const bool inPlace = sample->IsLent() && sample->Pointer() == slot &&
                             SlotShaped(layout, top, code, h) &&
                             sample->ActualLength() >= static_cast<std::int32_t>(layout.frameBytes);
        if (vq->SlotBytes() < layout.frameBytes ||
            (!inPlace && !CopyPicture(*sample, code, h, layout, top, slot))) {
            // A malformed sample or a queue that was not sized for the layout:
            // the slot is left unfilled rather than written out of bounds.
            Dropped();
            return Status::Ok;
        }

        ReferenceTime stamp = 0;
        const bool hasStamp = SampleTime(*sample, stamp);
        ReferenceTime time = 0;
        {
            std::lock_guard lock(m_link.lock);
            const bool exact = m_link.options.ownAviReader;
            const bool average = m_link.options.averageFrameRate && !exact;
            time = NextTime(hasStamp, stamp, average, exact);
            ++m_sink.framesPushed;
        }
        BlockDescriptor d;
        d.kind = kBlockData;
        d.start = AddSaturated(time, SegmentStart());
        vq->Push(d);
        std::this_thread::yield();
        return Status::Ok;
    }

private:
    void Dropped() {
        std::lock_guard lock(m_link.lock);
        ++m_sink.framesDropped;
    }

    // The eight types, in order, sized for the connected picture. Link lock held.
    void RebuildTypes(const VideoHeader& h) {
        const std::uint32_t w = static_cast<std::uint32_t>(h.width);
        const std::uint32_t ht = static_cast<std::uint32_t>(h.height);
        for (int i = 0; i < kVideoTypeCount; ++i) {
            MediaType& t = m_types[i];
            t = MediaType{};
            t.majorType = media::kMediaTypeVideo;
            t.subtype = kVideoSubtypes[i];
            t.fixedSizeSamples = true;
            const bool yuv = i <= kVideoUYVY;
            std::uint32_t bitmapWidth = w;
            std::uint64_t image = 0;
            if (i == kVideoYV12) {
                // Planar rows as wide as the frame layout's, so that a decoder
                // could write straight into a slot's geometry.
                std::uint32_t pitch = m_link.layout.yPitch >= w ? m_link.layout.yPitch : 0;
                Result<FrameLayout> l = MakeFrameLayout(w, ht, pitch);
                if (l) {
                    bitmapWidth = l->yPitch;
                    image = l->frameBytes;
                }
            }
            if (image == 0)
                image = ((std::uint64_t{bitmapWidth} * kVideoBits[i] / 8 - 1) / 4 + 1) * 4 * ht;
            t.sampleSize = static_cast<std::uint32_t>(image);
            std::size_t bmi = h.v2 ? kVideoInfo2Bitmap : kVideoInfoBitmap;
            t.formatType = h.v2 ? kFormatVideoInfo2Block : media::kFormatVideoInfo;
            t.format.assign(h.v2 ? kVideoInfo2Size : kVideoInfoSize, 0);
            auto& f = t.format;
            Put32(f, 8, w);  // source rectangle
            Put32(f, 12, ht);
            Put32(f, 24, w);  // target rectangle
            Put32(f, 28, ht);
            Put64(f, 40, h.avgTimePerFrame);
            if (h.v2) {
                Put32(f, 56, h.aspectX);
                Put32(f, 60, h.aspectY);
            }
            Put32(f, bmi, kBitmapHeaderSize);
            Put32(f, bmi + 4, bitmapWidth);
            Put32(f, bmi + 8,
                  yuv ? static_cast<std::uint32_t>(-static_cast<std::int32_t>(ht)) : ht);
            Put16(f, bmi + 12, 1);
            Put16(f, bmi + 14, static_cast<std::uint32_t>(kVideoBits[i]));
            Put32(f, bmi + 16, yuv ? media::FourccOfGuid(kVideoSubtypes[i]) : 0);
            Put32(f, bmi + 20, static_cast<std::uint32_t>(image));
        }
        m_typesBuilt = true;
    }

    // Converts the sample's picture into the slot: black first (letterbox rows
    // and the columns right of the picture), then the picture. False when the
    // sample is too short for its format or the layout cannot hold it.
    static bool CopyPicture(const media::MediaSample& s, int code, const VideoHeader& h,
                            const FrameLayout& layout, std::uint32_t top, std::uint8_t* slot) {
        FrameLayout pic;
        std::size_t offset = 0;
        if (!PictureLayout(layout, top, h.width, h.height, pic, offset))
            return false;
        top &= ~1u;
        const std::uint32_t w = static_cast<std::uint32_t>(h.width);
        const std::uint32_t ht = static_cast<std::uint32_t>(h.height);
        const std::size_t available = static_cast<std::size_t>(std::max(s.ActualLength(), 0));
        const std::uint8_t* src = s.Pointer();

        std::uint64_t need = 0;
        std::size_t pitch = 0, chromaPitch = 0;
        if (code == kVideoYV12) {
            pitch = static_cast<std::size_t>(h.bitmapWidth);
            chromaPitch = (pitch + 1) / 2;
            need = std::uint64_t{pitch} * ht + 2ull * chromaPitch * ((ht + 1) / 2);
        } else {
            std::uint32_t bpp = code <= kVideoUYVY    ? 2
                                : code == kVideoRGB32 ? 4
                                : code == kVideoRGB24 ? 3
                                                      : 2;
            need = std::uint64_t{PackedInputStride(w, bpp)} * ht;
        }
        if (!src || need > available)
            return false;

        if (top > 0)
            FillBlack(slot, layout, 0, top);
        if (layout.height > top + ht)
            FillBlack(slot, layout, top + ht, layout.height - top - ht);
        if (layout.yPitch > w) {
            Planes p = PlanesOf(slot, layout);
            const std::uint32_t cw = (w + 1) / 2;
            for (std::uint32_t y = top; y < top + ht; ++y)
                std::memset(p.y + std::size_t{y} * p.yPitch + w, 0, layout.yPitch - w);
            if (layout.chromaPitch > cw) {
                for (std::uint32_t y = top / 2; y < (top + ht + 1) / 2; ++y) {
                    std::memset(p.v + std::size_t{y} * p.chromaPitch + cw, 0x80,
                                layout.chromaPitch - cw);
                    std::memset(p.u + std::size_t{y} * p.chromaPitch + cw, 0x80,
                                layout.chromaPitch - cw);
                }
            }
        }

        std::uint8_t* frame = slot + offset;
        switch (code) {
            case kVideoYV12: {
                ConstPlanes in;
                in.y = src;
                in.v = src + pitch * ht;
                in.u = in.v + chromaPitch * ((ht + 1) / 2);
                in.yPitch = pitch;
                in.chromaPitch = chromaPitch;
                return CopyYV12(in, frame, pic);
            }
            case kVideoYUY2:
                return PackedToYV12(src, kInputYUY2, frame, pic);
            case kVideoYVYU:
                return PackedToYV12(src, kInputYVYU, frame, pic);
            case kVideoUYVY:
                return PackedToYV12(src, kInputUYVY, frame, pic);
            case kVideoRGB32:
            case kVideoRGB24:
                return RgbToYV12(src, h.width, h.bitmapHeight, code == kVideoRGB32, frame, pic);
            default:
                return Rgb16ToYV12(src, h.width, h.bitmapHeight, code == kVideoRGB555, frame, pic);
        }
    }

    // ---- time stamps (link lock held) ----
    //
    // The running state fits a straight line through the stamps since the
    // last restart (least squares over frame number and stamp), which is the
    // average frame rate with the phase that suits the stamps best: decoders
    // that stamp from a jittery source get an even cadence from it.

    void ResetStamps() {
        Restart(0);
        m_frames = 0;
    }
    void Restart(ReferenceTime t) {
        m_frames = 1;
        m_firstTime = t;
        m_last = t;
        m_sumRel = 0;
        m_sumIndexRel = 0;
        m_jitter = 0;
    }
    void Accept(ReferenceTime t) {
        if (m_frames == 0) {
            Restart(t);
            return;
        }
        const __int128 rel = static_cast<__int128>(t) - m_firstTime;
        m_sumRel += rel;
        m_sumIndexRel += rel * m_frames;
        m_last = t;
        ++m_frames;
    }
    // Slope (per frame) and value at frame 0 of the fitted line, relative to
    // the first stamp; needs two frames.
    void Fit(long double& slope, long double& intercept) const {
        const long double n = static_cast<long double>(m_frames);
        const long double i1 = n * (n - 1) / 2;
        const long double i2 = (n - 1) * n * (2 * n - 1) / 6;
        const long double den = n * i2 - i1 * i1;
        const long double sumRel = static_cast<long double>(m_sumRel);
        slope = (n * static_cast<long double>(m_sumIndexRel) - i1 * sumRel) / den;
        intercept = (sumRel - slope * i1) / n;
    }
    static ReferenceTime ToTime(long double v) {
        constexpr long double kLimit = 9.0e18L;
        return static_cast<ReferenceTime>(std::llround(std::clamp(v, -kLimit, kLimit)));
    }
    ReferenceTime DefaultStep() const {
        return m_header.avgTimePerFrame > 0 ? m_header.avgTimePerFrame : kDefaultFrameTime;
    }
    ReferenceTime AverageStep() const {
        if (m_frames < 2)
            return DefaultStep();
        long double slope = 0, intercept = 0;
        Fit(slope, intercept);
        return std::max<ReferenceTime>(ToTime(slope), 0);
    }
    // Where the line puts the next frame.
    ReferenceTime Estimate() const {
        if (m_frames < 2)
            return AddSaturated(m_last, DefaultStep());
        long double slope = 0, intercept = 0;
        Fit(slope, intercept);
        return ToTime(static_cast<long double>(m_firstTime) + intercept +
                      slope * static_cast<long double>(m_frames));
    }

    // The time of the next frame, before the segment start is added. Exact
    // stamps come from a reader that counts them from its index (our own AVI
    // reader): a jump ahead there is a real gap, frames dropped by the
    // encoder and written as empty chunks, and the picture keeps its time.
    ReferenceTime NextTime(bool hasStamp, ReferenceTime stamp, bool averageMode, bool exactStamps) {
        if (!hasStamp) {
            ReferenceTime t = m_frames == 0 ? m_last : AddSaturated(m_last, AverageStep());
            Accept(t);
            return t;
        }
        if (m_frames == 0) {
            Restart(stamp);
            return stamp;
        }
        // Decoders that lose track of time jump backwards or far ahead; the
        // queue's consumer copes with neither.
        const ReferenceTime ahead = exactStamps ? std::numeric_limits<ReferenceTime>::max()
                                                : AddSaturated(m_last, kMaxStampStep);
        const ReferenceTime s = std::clamp(stamp, m_last, ahead);
        const ReferenceTime estimate = Estimate();
        const long double diff = std::fabs(static_cast<long double>(estimate) - s);
        m_jitter = ToTime((3.0L * m_jitter + diff) / 4);
        if (m_jitter >= kJitterLimit) {
            Restart(s);
            return s;
        }
        Accept(s);
        if (averageMode && m_frames >= kAverageMinFrames)
            return estimate;
        return s;
    }

    SampleGrabber::Impl& m_sink;
    SinkLink& m_link;
    std::shared_ptr<SlotLender> m_lender;
    // Guarded by the link's lock:
    std::array<MediaType, kVideoTypeCount> m_types;
    bool m_typesBuilt = false;
    int m_firstType = 1;  // index of the first offered type
    VideoHeader m_header;
    int m_code = -1;  // connected subtype code, -1 when not connected
    std::int64_t m_frames = 0;
    ReferenceTime m_firstTime = 0;
    ReferenceTime m_last = 0;
    __int128 m_sumRel = 0;       // sum of (stamp - first)
    __int128 m_sumIndexRel = 0;  // sum of frame number x (stamp - first)
    ReferenceTime m_jitter = 0;
};

// Converts count frames of PCM: 16 to 8 bits (the high byte, offset by 128),
// any number of channels to one (their average), both, or a straight copy.
// srcStep is the distance between the frames taken (twice the frame size when
// every second frame is dropped).
void ConvertFrames(const std::uint8_t* src, std::size_t srcStep, int inChannels, bool in16,
                   std::uint8_t* dst, int outChannels, bool out16, std::size_t count) {
    const std::size_t inFrame = static_cast<std::size_t>(inChannels) * (in16 ? 2 : 1);
    const std::size_t outFrame = static_cast<std::size_t>(outChannels) * (out16 ? 2 : 1);
    if (inChannels == outChannels && in16 == out16) {
        if (srcStep == inFrame) {
            std::memcpy(dst, src, count * inFrame);
        } else {
            for (std::size_t i = 0; i < count; ++i)
                std::memcpy(dst + i * outFrame, src + i * srcStep, inFrame);
        }
        return;
    }
    // Everything else goes through signed 16-bit values.
    auto read = [&](const std::uint8_t* p, int c) -> std::int32_t {
        if (in16)
            return static_cast<std::int16_t>(p[2 * c] | p[2 * c + 1] << 8);
        return (static_cast<std::int32_t>(p[c]) - 128) * 256;
    };
    auto write = [&](std::uint8_t* p, int c, std::int32_t v) {
        if (out16) {
            p[2 * c] = static_cast<std::uint8_t>(v);
            p[2 * c + 1] = static_cast<std::uint8_t>(v >> 8);
        } else {
            p[c] = static_cast<std::uint8_t>((v >> 8) + 128);
        }
    };
    const bool mix = outChannels == 1 && inChannels > 1;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* in = src + i * srcStep;
        std::uint8_t* out = dst + i * outFrame;
        if (mix) {
            std::int32_t sum = 0;
            for (int c = 0; c < inChannels; ++c) sum += read(in, c);
            write(out, 0, static_cast<std::int32_t>(FloorDiv(sum, inChannels)));
        } else {
            for (int c = 0; c < outChannels; ++c)
                write(out, c, read(in, std::min(c, inChannels - 1)));
        }
    }
}

struct AudioConnection {
    bool valid = false;
    int channels = 0;
    bool sixteenBit = false;
    std::uint32_t rate = 0;
    std::uint32_t blockAlign = 0;
    SinkAudioFormat out;
};

bool ParseWave(const MediaType& t, AudioConnection& c, bool& extensible, std::uint32_t& mask) {
    if (t.majorType != media::kMediaTypeAudio || t.formatType != media::kFormatWaveFormatEx ||
        t.format.size() < media::kWaveFormatExSize)
        return false;
    const auto& f = t.format;
    const std::uint16_t tag = media::FormatU16(f, 0);
    extensible = false;
    mask = 0;
    if (tag == media::kWaveFormatExtensible) {
        if (media::FormatU16(f, 16) < kWaveFormatExtensibleCb ||
            f.size() < media::kWaveFormatExtensibleSize)
            return false;
        Guid sub;
        sub.data1 = media::FormatU32(f, 24);
        sub.data2 = media::FormatU16(f, 28);
        sub.data3 = media::FormatU16(f, 30);
        for (int i = 0; i < 8; ++i) sub.data4[i] = f[32 + i];
        if (sub != media::FourccGuid(media::kWaveFormatPcm))
            return false;
        extensible = true;
        mask = media::FormatU32(f, 20);
    } else if (tag != media::kWaveFormatPcm) {
        return false;
    }
    c.channels = media::FormatU16(f, 2);
    c.rate = media::FormatU32(f, 4);
    c.blockAlign = media::FormatU16(f, 12);
    const int bits = media::FormatU16(f, 14);
    if (c.channels < 1 || c.channels > kMaxSinkAudioChannels || c.rate < 1 ||
        c.rate > kMaxSinkAudioRate || (bits != 8 && bits != 16) ||
        c.blockAlign != static_cast<std::uint32_t>(c.channels * bits / 8))
        return false;
    c.sixteenBit = bits == 16;
    return true;
}

class SinkAudioPin : public media::InputPin {
public:
    SinkAudioPin(SampleGrabber& f, SampleGrabber::Impl& sink)
        : InputPin(f, "Audio Stream", "IDestAudio"), m_sink(sink), m_link(*sink.link) {}

    Status CheckMediaType(const MediaType& t) override {
        AudioConnection c;
        bool extensible = false;
        std::uint32_t mask = 0;
        return ParseWave(t, c, extensible, mask) ? Status::Ok : Status::TypeNotAccepted;
    }

    void Active() override {
        // A block left open by the last run points into a queue that the
        // engine may have emptied since.
        CloseBlock();
    }

protected:
    Status CompleteConnect(media::Pin&) override {
        MediaType t;
        AudioConnection c;
        bool extensible = false;
        std::uint32_t streamMask = 0;
        if (ConnectionMediaType(t) != Status::Ok || !ParseWave(t, c, extensible, streamMask))
            return Status::TypeNotAccepted;
        std::lock_guard lock(m_link.lock);
        const SinkOptions& o = m_link.options;
        SinkAudioFormat& a = c.out;
        a.connected = true;
        // A mono mix-down averages every channel, so the block holds exactly
        // the channels it announces whatever the stream carries.
        a.channels = o.audioMono ? 1 : c.channels;
        if (a.channels <= 2)
            a.channelMask = 0;
        else if (extensible)
            a.channelMask = streamMask;
        else
            a.channelMask = (1u << a.channels) - 1;
        a.sixteenBit = c.sixteenBit && !o.audioEightBit;
        a.streamRate = c.rate;
        a.rate = (o.audioHalfRate && c.rate % 2 == 0) ? c.rate / 2 : c.rate;
        a.samplesPerBlock = std::clamp(a.rate / 30, a.rate / 40, a.rate / 10);
        a.samplesPerBlock = std::max<std::uint32_t>(a.samplesPerBlock, 1);
        a.blockBytes =
            static_cast<std::uint32_t>(a.channels) * a.samplesPerBlock * (a.sixteenBit ? 2 : 1);
        c.valid = true;
        m_conn = c;
        m_link.audio = a;
        return Status::Ok;
    }

    void BreakConnect() override {
        InputPin::BreakConnect();
        std::lock_guard lock(m_link.lock);
        m_conn = AudioConnection{};
        m_link.audio.connected = false;
    }

    Status OnNewSegment(ReferenceTime, ReferenceTime, double) override {
        CloseBlock();
        return Status::Ok;
    }

    Status OnReceive(const SamplePtr& sample) override {
        AudioConnection c;
        SampleQueue* aq = nullptr;
        SampleQueue* vq = nullptr;
        ReferenceTime lead = 0;
        {
            std::lock_guard lock(m_link.lock);
            c = m_conn;
            aq = m_link.audioQueue;
            vq = m_link.videoQueue;
            lead = m_link.options.audioLead;
        }
        if (!c.valid || !aq || c.blockAlign == 0)
            return Status::Ok;
        const std::size_t length = static_cast<std::size_t>(std::max(sample->ActualLength(), 0));
        std::size_t frames = length / c.blockAlign;
        std::size_t step = c.blockAlign;
        if (c.out.rate < c.rate) {
            frames /= 2;  // every second frame
            step *= 2;
        }
        ReferenceTime start = 0;
        const bool hasTime = SampleTime(*sample, start);
        const ReferenceTime segment = SegmentStart();
        const std::size_t outFrame =
            static_cast<std::size_t>(c.out.channels) * (c.out.sixteenBit ? 2 : 1);
        const std::uint8_t* src = sample->Pointer();

        std::size_t consumed = 0;
        while (consumed < frames && m_link.running.load()) {
            if (!m_block) {
                // Audio may run ahead of the pictures by the lead only, unless
                // the video queue runs dry (a video decoder that lags, or a
                // picture stream that has ended, must not stall the sound). A
                // video queue without storage (no picture stream) paces nothing.
                const bool paced = vq && vq->Capacity() > 0;
                bool may = !aq->IsFull() &&
                           (!paced || AddSaturated(aq->EndTime(), -lead) <= vq->EndTime() ||
                            vq->BelowLowWater());
                std::uint8_t* p = may ? aq->WritePointer() : nullptr;
                if (!p) {
                    if (IsFlushing())
                        return Status::Ok;
                    SleepMs(kAudioPollMs);
                    continue;
                }
                if (aq->SlotBytes() < c.out.blockBytes)
                    return Status::Ok;  // the queue was sized for another format
                m_block = p;
                m_filled = 0;
                const ReferenceTime offset =
                    static_cast<ReferenceTime>(consumed) * kUnitsPerSecond / c.out.rate;
                m_blockTime =
                    hasTime ? AddSaturated(AddSaturated(start, offset), segment) : aq->EndTime();
            }
            const std::size_t n =
                std::min<std::size_t>(frames - consumed, c.out.samplesPerBlock - m_filled);
            ConvertFrames(src + consumed * step, step, c.channels, c.sixteenBit,
                          m_block + m_filled * outFrame, c.out.channels, c.out.sixteenBit, n);
            m_filled += static_cast<std::uint32_t>(n);
            consumed += n;
            if (m_filled >= c.out.samplesPerBlock)
                PushBlock(*aq);
        }
        return Status::Ok;
    }

    Status OnEndOfStream() override {
        AudioConnection c;
        SampleQueue* aq = nullptr;
        {
            std::lock_guard lock(m_link.lock);
            c = m_conn;
            aq = m_link.audioQueue;
        }
        if (!aq)
            return Status::Ok;
        if (m_block && c.valid && m_filled < c.out.samplesPerBlock) {
            // The last, partial block is completed with silence so that the
            // feed plays it whole.
            const std::size_t outFrame =
                static_cast<std::size_t>(c.out.channels) * (c.out.sixteenBit ? 2 : 1);
            std::memset(m_block + m_filled * outFrame, c.out.sixteenBit ? 0 : 128,
                        (c.out.samplesPerBlock - m_filled) * outFrame);
            PushBlock(*aq);
        }
        CloseBlock();
        aq->SetEndOfStream();
        return Status::Ok;
    }

private:
    void PushBlock(SampleQueue& aq) {
        BlockDescriptor d;
        d.kind = kBlockData;
        d.start = m_blockTime;
        aq.Push(d);
        CloseBlock();
        std::lock_guard lock(m_link.lock);
        ++m_sink.blocksPushed;
    }
    void CloseBlock() {
        m_block = nullptr;
        m_filled = 0;
        m_blockTime = 0;
    }

    SampleGrabber::Impl& m_sink;
    SinkLink& m_link;
    AudioConnection m_conn;  // guarded by the link's lock
    // The open output block: touched only by the streaming thread, and reset
    // by Active while the upstream is stopped.
    std::uint8_t* m_block = nullptr;
    std::uint32_t m_filled = 0;
    ReferenceTime m_blockTime = 0;
};

class SinkNullPin : public media::InputPin {
public:
    SinkNullPin(SampleGrabber& f, SampleGrabber::Impl& sink, int index)
        : InputPin(f, "NULL Stream", "IDestNull" + std::to_string(index)),
          m_sink(sink),
          m_link(*sink.link) {}

    Status CheckMediaType(const MediaType& t) override {
        return IsSinkVideoFamily(t.majorType) || IsSinkAudioFamily(t.majorType)
                   ? Status::Ok
                   : Status::TypeNotAccepted;
    }

protected:
    Status OnReceive(const SamplePtr& sample) override {
        // An unused stream is held back a little while it runs ahead of the
        // pictures, so that its source does not race to the end of the file,
        // and then thrown away.
        ReferenceTime start = 0;
        if (!SampleTime(*sample, start))
            return Status::Ok;
        start = AddSaturated(start, SegmentStart());
        for (int i = 0; i < kNullPolls; ++i) {
            ReferenceTime last = 0;
            {
                std::lock_guard lock(m_link.lock);
                last = m_sink.lastVideoTime;
            }
            if (start < AddSaturated(last, kNullHoldAhead) || !m_link.running.load() ||
                IsFlushing())
                break;
            SleepMs(kNullPollMs);
        }
        return Status::Ok;
    }

private:
    SampleGrabber::Impl& m_sink;
    SinkLink& m_link;
};

}  // namespace grabber

// ---- filter ----

SampleGrabber::Impl::Impl(SampleGrabber& f, std::shared_ptr<SinkLink> l, bool withAudio)
    : link(l ? std::move(l) : std::make_shared<SinkLink>()) {
    video = std::make_unique<SinkVideoPin>(f, *this);
    if (withAudio)
        audio = std::make_unique<SinkAudioPin>(f, *this);
    for (int i = 0; i < kSinkNullPins; ++i) nulls[i] = std::make_unique<SinkNullPin>(f, *this, i);
}

SampleGrabber::SampleGrabber(std::shared_ptr<SinkLink> link, bool withAudioPin)
    : Filter("Morvent Sample Grabber", kClassId) {
    m_impl = std::make_unique<Impl>(*this, std::move(link), withAudioPin);
}

SampleGrabber::~SampleGrabber() {
    Stop();
}

std::vector<media::Pin*> SampleGrabber::Pins() {
    bool rendering = true;
    {
        std::lock_guard lock(m_impl->link->lock);
        rendering = m_impl->rendering;
    }
    std::vector<media::Pin*> out;
    for (auto& p : m_impl->nulls)
        if (rendering || p->IsConnected())
            out.push_back(p.get());
    if (!rendering) {
        out.push_back(m_impl->video.get());
        if (m_impl->audio)
            out.push_back(m_impl->audio.get());
    }
    return out;
}

void SampleGrabber::SetRendering(bool rendering) {
    std::lock_guard lock(m_impl->link->lock);
    m_impl->rendering = rendering;
}

media::InputPin& SampleGrabber::VideoPin() {
    return *m_impl->video;
}

media::InputPin* SampleGrabber::AudioPin() {
    return m_impl->audio.get();
}

media::InputPin& SampleGrabber::NullPin(int i) {
    return *m_impl->nulls[static_cast<std::size_t>(((i % kSinkNullPins) + kSinkNullPins) %
                                                   kSinkNullPins)];
}

media::ReferenceTime SampleGrabber::LastVideoTime() const {
    std::lock_guard lock(m_impl->link->lock);
    return m_impl->lastVideoTime;
}

std::vector<media::PropertyPage> SampleGrabber::PropertyPages() {
    static constexpr const char* kCodeNames[] = {"YV12",  "YUY2",  "YVYU",   "UYVY",
                                                 "RGB32", "RGB24", "RGB565", "RGB555"};
    std::lock_guard lock(m_impl->link->lock);
    const SinkLink& l = *m_impl->link;
    media::PropertyPage page{"Sink", {}};
    if (l.video.connected) {
        int code = std::clamp(l.video.subtypeCode, 0, 7);
        page.values.emplace_back("Video", std::string(kCodeNames[code]) + " " +
                                              std::to_string(l.video.width) + "x" +
                                              std::to_string(l.video.height));
        page.values.emplace_back("Display", std::to_string(l.video.displayWidth) + "x" +
                                                std::to_string(l.video.displayHeight));
    }
    if (l.audio.connected)
        page.values.emplace_back("Audio", std::to_string(l.audio.rate) + " Hz, " +
                                              std::to_string(l.audio.channels) + " ch, " +
                                              (l.audio.sixteenBit ? "16" : "8") + " bit");
    page.values.emplace_back("Frames", std::to_string(m_impl->framesPushed));
    page.values.emplace_back("Dropped", std::to_string(m_impl->framesDropped));
    page.values.emplace_back("Audio blocks", std::to_string(m_impl->blocksPushed));
    return {page};
}

}  // namespace morvent
