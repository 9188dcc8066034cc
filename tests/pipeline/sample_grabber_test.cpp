// The sink filter, driven pin by pin: a tiny upstream filter of our own offers
// one type and hands over hand-made samples, and real SampleQueues take what
// the sink writes. One real chain at the end decodes a file through the
// libavcodec decoder into the sink and compares the queue with ffmpeg.
#include "pipeline/sample_grabber.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/test_env.h"
#include "core/sample_queue.h"
#include "pipeline/clip_source.h"
#include "pipeline/ffmpeg_decoder.h"
#include "platform/media/graph.h"
#include "video/convert.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace morvent {
namespace {

using namespace media;
using Bytes = std::vector<std::uint8_t>;

// Tests the SampleGrabber sink by driving its pins directly. A small Upstream filter offers one
// hand-built media type and delivers hand-made samples, and a Rig wires the sink to a SinkLink and
// two real SampleQueues. VideoType and WaveType build the format blocks, Expected computes the
// YV12 picture each subtype should produce, and Random supplies reproducible input. Each test
// connects pins first, then calls Rig::Start, which sizes the queues from what the connection
// recorded in the link, then sends samples and drains the queues. The last test runs a real graph
// with the libavcodec decoder and compares the queued frames byte for byte with ffmpeg's raw
// output.
const Guid kYV12 = FourccGuid(MakeFourcc('Y', 'V', '1', '2'));
const Guid kYUY2 = FourccGuid(MakeFourcc('Y', 'U', 'Y', '2'));
const Guid kYVYU = FourccGuid(MakeFourcc('Y', 'V', 'Y', 'U'));
const Guid kUYVY = FourccGuid(MakeFourcc('U', 'Y', 'V', 'Y'));
// The index into kSubtypes is the sink's subtype code: connecting kSubtypes[k] records subtypeCode
// k, and kBits[k] is that subtype's bits per pixel in the offered bitmap headers.
const Guid kSubtypes[8] = {kYV12,         kYUY2,         kYVYU,          kUYVY,
                           kSubtypeRgb32, kSubtypeRgb24, kSubtypeRgb565, kSubtypeRgb555};
const int kBits[8] = {12, 16, 16, 16, 32, 24, 16, 16};

// Both writers store little-endian into an already sized block; they never grow the vector, so the
// offset plus the width must lie inside it.
void Put32(Bytes& f, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) f[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void Put16(Bytes& f, std::size_t at, std::uint32_t v) {
    f[at] = static_cast<std::uint8_t>(v);
    f[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// Defaults describe a 16 x 8 top-down YV12 picture at 400'000 units (40 ms) per frame; a positive
// height means a bottom-up bitmap.
struct VideoTypeParams {
    Guid subtype = kYV12;
    std::int32_t width = 16;
    std::int32_t height = -8;  // bitmap height: negative top-down
    bool v2 = false;
    std::uint32_t aspectX = 0, aspectY = 0, control = 0;
    std::int64_t avgTimePerFrame = 400'000;
    std::size_t formatBytes = 0;  // 0: the block's own size
};

// Builds a VIDEOINFOHEADER block of 88 bytes, or a VIDEOINFOHEADER2 block of 112 bytes when v2 is
// set, with the bitmap header at offset 48 or 72 respectively.
MediaType VideoType(const VideoTypeParams& s) {
    MediaType t;
    t.majorType = kMediaTypeVideo;
    t.subtype = s.subtype;
    t.formatType = s.v2 ? kFormatVideoInfo2Block : kFormatVideoInfo;
    std::size_t bmi = s.v2 ? 72 : 48;
    t.format.assign(s.v2 ? 112 : 88, 0);
    Bytes& f = t.format;
    // The rectangles take the height's magnitude, while the bitmap header further down keeps the
    // sign, so -8 gives rectangle bottoms of 8 and a biHeight of -8.
    std::uint32_t h = static_cast<std::uint32_t>(s.height < 0 ? -s.height : s.height);
    // Offsets 8 and 12 are the source rectangle's right and bottom, 24 and 28 the target's, and
    // 40/44 the two halves of the 64-bit frame time.
    Put32(f, 8, static_cast<std::uint32_t>(s.width));
    Put32(f, 12, h);
    Put32(f, 24, static_cast<std::uint32_t>(s.width));
    Put32(f, 28, h);
    Put32(f, 40, static_cast<std::uint32_t>(s.avgTimePerFrame));
    Put32(f, 44, static_cast<std::uint32_t>(static_cast<std::uint64_t>(s.avgTimePerFrame) >> 32));
    if (s.v2) {
        // Picture aspect and control flags exist only in the VIDEOINFOHEADER2 block, at 56, 60 and
        // 64.
        Put32(f, 56, s.aspectX);
        Put32(f, 60, s.aspectY);
        Put32(f, 64, s.control);
    }
    // The bitmap header gets only its size of 40, width, signed height and one plane; bit count,
    // compression and image size stay zero, so the sink must judge the subtype from the media
    // type.
    Put32(f, bmi, 40);
    Put32(f, bmi + 4, static_cast<std::uint32_t>(s.width));
    Put32(f, bmi + 8, static_cast<std::uint32_t>(s.height));
    Put16(f, bmi + 12, 1);
    // A nonzero formatBytes shrinks the block below its proper size, which is how the short-block
    // cases are built.
    if (s.formatBytes)
        f.resize(s.formatBytes);
    return t;
}

struct WaveSpec {
    std::uint16_t tag = kWaveFormatPcm;
    int channels = 2;
    int bits = 16;
    std::uint32_t rate = 300;
    // With the default, a stereo 16-bit stream gets 2 x 16 / 8 = 4 bytes per frame; any other
    // value is written as given, even when it contradicts channels and bits.
    int blockAlign = -1;  // -1: channels x bits / 8
    std::uint32_t mask = 0;
    bool pcmSubformat = true;
};

// Builds an 18-byte WAVEFORMATEX, or a 40-byte extensible block when the tag is
// kWaveFormatExtensible, with the subtype taken from the tag.
MediaType WaveType(const WaveSpec& s) {
    MediaType t;
    t.majorType = kMediaTypeAudio;
    t.subtype = FourccGuid(s.tag);
    t.formatType = kFormatWaveFormatEx;
    bool ext = s.tag == kWaveFormatExtensible;
    t.format.assign(ext ? 40 : 18, 0);
    Bytes& f = t.format;
    int align = s.blockAlign >= 0 ? s.blockAlign : s.channels * s.bits / 8;
    Put16(f, 0, s.tag);
    Put16(f, 2, static_cast<std::uint32_t>(s.channels));
    Put32(f, 4, s.rate);
    // Average bytes per second is rate x block align, for example 44100 x 4 = 176400 for CD audio.
    Put32(f, 8, s.rate * static_cast<std::uint32_t>(align));
    Put16(f, 12, static_cast<std::uint32_t>(align));
    Put16(f, 14, static_cast<std::uint32_t>(s.bits));
    if (ext) {
        // The extension carries 22 extra bytes: valid bits, channel mask and the subformat GUID,
        // which is PCM unless pcmSubformat is false.
        Put16(f, 16, 22);
        Put16(f, 18, static_cast<std::uint32_t>(s.bits));
        Put32(f, 20, s.mask);
        Guid sub = FourccGuid(s.pcmSubformat ? kWaveFormatPcm : 0x55);
        Put32(f, 24, sub.data1);
        Put16(f, 28, sub.data2);
        Put16(f, 30, sub.data3);
        std::memcpy(f.data() + 32, sub.data4, 8);
    }
    return t;
}

// A filter with one output pin that offers one type and delivers whatever the
// test hands it, on the test's thread.
class Upstream : public Filter {
public:
    // The output pin accepts only a type equal to the filter's own and offers exactly that one
    // type at index 0, so any connection settles on the test's type.
    class Out : public OutputPin {
    public:
        explicit Out(Upstream& f) : OutputPin(f, "Output", "Out"), m_f(f) {}
        Status CheckMediaType(const MediaType& t) override {
            return t == m_f.type ? Status::Ok : Status::TypeNotAccepted;
        }
        bool GetMediaType(std::size_t i, MediaType& t) override {
            if (i > 0)
                return false;
            t = m_f.type;
            return true;
        }

    private:
        Upstream& m_f;
    };

    // The allocator is committed here, so Send can take buffers straight away without the filter
    // ever running.
    Upstream(std::string name, MediaType t)
        : Filter(std::move(name), FourccGuid(MakeFourcc('T', 'U', 'P', 'S'))),
          type(std::move(t)),
          m_out(*this),
          m_alloc(MemAllocator::Create()) {
        AllocatorProperties actual;
        m_alloc->SetProperties({4, 1 << 20, 16}, actual);
        m_alloc->Commit();
    }
    std::vector<Pin*> Pins() override { return {&m_out}; }
    OutputPin& Output() { return m_out; }

    // Copies the bytes into a fresh buffer, sets its length and, when given, only a start time,
    // then returns whatever the connected input pin's Deliver returns; a blocked pin therefore
    // blocks Send. The bytes must fit in one buffer, and Fail means no buffer could be had.
    Status Send(const Bytes& bytes, std::optional<ReferenceTime> time) {
        SamplePtr s;
        if (m_alloc->GetBuffer(s) != Status::Ok)
            return Status::Fail;
        std::memcpy(s->Pointer(), bytes.data(), bytes.size());
        s->SetActualLength(static_cast<std::int32_t>(bytes.size()));
        if (time)
            s->SetTime(&*time, nullptr);
        return m_out.Deliver(s);
    }

    // Public because the nested pin reads it, both when checking and when offering types.
    MediaType type;

private:
    Out m_out;
    std::shared_ptr<MemAllocator> m_alloc;
};

// A sink with its link, the two queues and one upstream per pin.
struct Rig {
    // The queues are plain members that the link points at; running starts true, and the tests
    // clear it to make a pin that waits on a full queue give up.
    explicit Rig(bool withAudio = true)
        : link(std::make_shared<SinkLink>()),
          sink(std::make_shared<SampleGrabber>(link, withAudio)) {
        link->videoQueue = &vq;
        link->audioQueue = &aq;
        link->running = true;
    }
    // Stop runs in the destructor body, before any member, the queues included, is destroyed.
    ~Rig() { sink->Stop(); }

    // Each call makes a new Upstream and keeps it in the given pointer, so the upstream lives as
    // long as the Rig.
    Status Connect(InputPin& pin, const std::string& name, const MediaType& t,
                   std::shared_ptr<Upstream>& up) {
        up = std::make_shared<Upstream>(name, t);
        return up->Output().Connect(pin);
    }
    Status ConnectVideo(const MediaType& t, const std::string& name = "Test Decoder") {
        return Connect(sink->VideoPin(), name, t, video);
    }
    Status ConnectAudio(const MediaType& t) {
        return Connect(*sink->AudioPin(), "Audio", t, audio);
    }
    // Sizes the video queue for the connected layout and runs the sink.
    void Start(std::size_t videoSlots = 8, std::size_t audioSlots = 64) {
        vq.Init(link->layout.frameBytes, videoSlots, 1, 400'000);
        if (link->audio.connected)
            aq.Init(link->audio.blockBytes, audioSlots, 1,
                    kUnitsPerSecond * link->audio.samplesPerBlock / link->audio.rate);
        ASSERT_EQ(sink->Run(0), Status::Ok);
    }
    // Pops every held block in order and returns its descriptors; when data is given, each block's
    // full slot, padding included, is copied too.
    std::vector<BlockDescriptor> Drain(SampleQueue& q, std::vector<Bytes>* data = nullptr) {
        std::vector<BlockDescriptor> out;
        while (q.Held() > 0) {
            BlockDescriptor d;
            const std::uint8_t* p = q.Front(&d);
            out.push_back(d);
            if (data)
                data->emplace_back(p, p + q.SlotBytes());
            q.Pop();
        }
        return out;
    }

    std::shared_ptr<SinkLink> link;
    std::shared_ptr<SampleGrabber> sink;
    std::shared_ptr<Upstream> video, audio;
    SampleQueue vq, aq;
};

// A fixed seed gives the same bytes on every run, so a failure can be reproduced.
Bytes Random(std::size_t n, std::uint32_t seed) {
    std::mt19937 gen(seed);
    Bytes b(n);
    for (auto& x : b) x = static_cast<std::uint8_t>(gen());
    return b;
}

// ---- pins and types ----

TEST(SampleGrabber, PinsAreNamedAndListedByRenderingState) {
    // A sink constructed without a graph or queues still reports its names, class id and pins.
    auto link = std::make_shared<SinkLink>();
    SampleGrabber sink(link, true);
    EXPECT_EQ(sink.Name(), "Morvent Sample Grabber");
    EXPECT_EQ(sink.ClassId(), FourccGuid(MakeFourcc('M', 'V', 'S', 'K')));
    EXPECT_EQ(sink.VideoPin().Name(), "Video Stream");
    EXPECT_EQ(sink.VideoPin().Id(), "IDestVideo");
    ASSERT_NE(sink.AudioPin(), nullptr);
    EXPECT_EQ(sink.AudioPin()->Name(), "Audio Stream");
    EXPECT_EQ(sink.AudioPin()->Id(), "IDestAudio");
    EXPECT_EQ(sink.NullPin(15).Name(), "NULL Stream");
    EXPECT_EQ(sink.NullPin(15).Id(), "IDestNull15");
    // Null pins are indexed modulo 16, so index 16 is the same object as index 0.
    EXPECT_EQ(&sink.NullPin(16), &sink.NullPin(0));  // wraps round

    // While rendering: the 16 null pins and nothing else.
    std::vector<Pin*> pins = sink.Pins();
    // In rendering state the pin list is exactly the sixteen null pins, in index order.
    ASSERT_EQ(pins.size(), 16u);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(pins[i], &sink.NullPin(i));

    // Null pins take the video and audio families, and nothing else.
    struct Family {
        Guid major;
        bool ok;
    };
    // Three video-like and three audio-like majors are expected to be accepted; text and the empty
    // GUID are expected to be refused.
    const Family families[] = {{kMediaTypeVideo, true},
                               {FourccGuid(MakeFourcc('i', 'a', 'v', 's')), true},
                               {kSinkMajorAnalogVideo, true},
                               {kMediaTypeAudio, true},
                               {FourccGuid(MakeFourcc('m', 'i', 'd', 's')), true},
                               {kSinkMajorAnalogAudio, true},
                               {FourccGuid(MakeFourcc('t', 'x', 't', 's')), false},
                               {Guid{}, false}};
    for (const Family& f : families) {
        MediaType t;
        t.majorType = f.major;
        EXPECT_EQ(sink.NullPin(3).CheckMediaType(t) == Status::Ok, f.ok) << f.major.ToString();
    }

    // Afterwards: the connected null pins, the video pin, the audio pin.
    MediaType iavs;
    iavs.majorType = FourccGuid(MakeFourcc('i', 'a', 'v', 's'));
    Upstream up("Splitter", iavs);
    ASSERT_EQ(up.Output().Connect(sink.NullPin(2)), Status::Ok);
    // Leaving rendering state switches the list to the connected null pins, then the video pin,
    // then the audio pin.
    sink.SetRendering(false);
    EXPECT_EQ(sink.Pins(),
              (std::vector<Pin*>{&sink.NullPin(2), &sink.VideoPin(), sink.AudioPin()}));

    // Built without audio, the sink has no audio pin and lists only its video pin.
    SampleGrabber silent(std::make_shared<SinkLink>(), false);
    EXPECT_EQ(silent.AudioPin(), nullptr);
    silent.SetRendering(false);
    EXPECT_EQ(silent.Pins(), (std::vector<Pin*>{&silent.VideoPin()}));
}

// The offered list is the eight subtypes in kSubtypes order, with YV12 first only for certain
// upstream filter names or when YV12 is already the connected type.
TEST(SampleGrabber, OffersYv12FirstOnlyToTheDecodersThatWantIt) {
    struct Case {
        const char* upstream;
        Guid connected;
        Guid first;
    };
    // Names match exactly: the DivX name with a suffix gets the plain list, as does this project's
    // own decoder when it is connected with YUY2.
    const Case cases[] = {
        {"DivX Decoder Filter", kYUY2, kYV12},
        {"Moonlight NicePheratu MPEG Decoder", kSubtypeRgb32, kYV12},
        {"CyberLink Video/SP Decoder", kYUY2, kYV12},
        {"Elecard MPEG2 Video Decoder", kUYVY, kYV12},
        {"DivX Decoder Filter ;-)", kYUY2, kYUY2},
        {"Morvent Video Decoder", kYUY2, kYUY2},
        {"Morvent Video Decoder", kYV12, kYV12},  // already planar
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.upstream);
        Rig rig;
        VideoTypeParams spec;
        spec.subtype = c.connected;
        spec.width = 102;
        spec.height = 30;
        ASSERT_EQ(rig.ConnectVideo(VideoType(spec), c.upstream), Status::Ok);
        std::vector<MediaType> offered;
        MediaType t;
        while (rig.sink->VideoPin().GetMediaType(offered.size(), t)) offered.push_back(t);
        ASSERT_FALSE(offered.empty());
        EXPECT_EQ(offered[0].subtype, c.first);
        // When YV12 is not first, it is left out altogether, so the list is seven long and
        // offered[i] matches kSubtypes[i + 1].
        const std::size_t skip = c.first == kYV12 ? 0 : 1;
        ASSERT_EQ(offered.size(), 8 - skip);
        for (std::size_t i = 0; i < offered.size(); ++i) {
            const std::size_t k = i + skip;
            const MediaType& o = offered[i];
            SCOPED_TRACE(k);
            EXPECT_EQ(o.subtype, kSubtypes[k]);
            EXPECT_EQ(o.majorType, kMediaTypeVideo);
            EXPECT_EQ(o.formatType, kFormatVideoInfo);
            // Every offered type is a plain VIDEOINFOHEADER of 88 bytes, whatever header the
            // connection used.
            ASSERT_EQ(o.format.size(), 88u);
            const bool yuv = k <= 3;
            // Bitmap header fields in the offered block: width at 52, height at 56, bit count at
            // 62, compression at 64, image size at 68.
            const auto width = static_cast<std::int32_t>(FormatU32(o.format, 52));
            const auto height = static_cast<std::int32_t>(FormatU32(o.format, 56));
            // YUV types are offered top-down with negative heights; RGB types are offered
            // bottom-up.
            EXPECT_EQ(height, yuv ? -30 : 30);
            EXPECT_EQ(FormatU16(o.format, 62), kBits[k]);
            EXPECT_EQ(FormatU32(o.format, 64), yuv ? FourccOfGuid(kSubtypes[k]) : 0u);
            if (k == 0) {
                // Planar rows as wide as a slot's: 102 rounds up to 112.
                EXPECT_EQ(width, 112);
                EXPECT_EQ(FormatU32(o.format, 68), 112u * 30 + 2 * 56 * 15);
            } else {
                EXPECT_EQ(width, 102);
                // Packed rows are rounded up to four bytes: for RGB24, 102 x 3 = 306 becomes ((306
                // - 1) / 4 + 1) x 4 = 308, times 30 rows = 9240.
                EXPECT_EQ(FormatU32(o.format, 68), ((102u * kBits[k] / 8 - 1) / 4 + 1) * 4 * 30);
            }
            // Every offered type is one the pin takes back.
            EXPECT_EQ(rig.sink->VideoPin().CheckMediaType(o), Status::Ok);
        }
    }
}

TEST(SampleGrabber, VideoPinTakesTheEightTypesAndRefusesTheRest) {
    // Each accepted subtype records its index into kSubtypes as the subtype code.
    for (int k = 0; k < 8; ++k) {
        SCOPED_TRACE(k);
        Rig rig;
        VideoTypeParams spec;
        spec.subtype = kSubtypes[k];
        ASSERT_EQ(rig.ConnectVideo(VideoType(spec), "Plain Decoder"), Status::Ok);
        EXPECT_EQ(rig.link->video.subtypeCode, k);
    }
    struct Bad {
        const char* name;
        VideoTypeParams spec;
        Guid major = kMediaTypeVideo;
    };
    // Aggregate initialisation fills VideoTypeParams in declaration order: subtype, width, height,
    // v2, the aspect pair, control, frame time, then formatBytes.
    const Bad bad[] = {
        {"compressed", {FourccGuid(MakeFourcc('M', 'J', 'P', 'G'))}},
        {"audio major", {}, kMediaTypeAudio},
        {"zero width", {kYUY2, 0}},
        {"zero height", {kYUY2, 16, 0}},
        {"huge width", {kYUY2, 16385}},
        {"huge height", {kYUY2, 16, -16385}},
        {"short block", {kYUY2, 16, -8, false, 0, 0, 0, 0, 80}},
        {"short VideoInfo2", {kYUY2, 16, -8, true, 0, 0, 0, 0, 100}},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.name);
        Rig rig;
        MediaType t = VideoType(b.spec);
        t.majorType = b.major;
        EXPECT_NE(rig.ConnectVideo(t), Status::Ok);
        // A refused type must leave the link marked as not connected.
        EXPECT_FALSE(rig.link->video.connected);
    }
}

// The display size starts from the 720 x 480 frame; the picture aspect, and the padding flags when
// the used flag is set, pick the shape, and either the width or the height grows to match it.
TEST(SampleGrabber, ConnectionRecordsDisplaySizeAndLayout) {
    struct Case {
        const char* name;
        bool v2;
        std::uint32_t ax, ay, control;
        std::int32_t displayWidth, displayHeight;
    };
    const std::uint32_t used = kAmControlUsed, pad43 = kAmControlPadTo4x3,
                        pad169 = kAmControlPadTo16x9;
    // Worked cases: 16:9 on 720 x 480 widens to 480 x 16 / 9 = 853; 4:3 heightens to 720 x 3 / 4 =
    // 540; padding flags without kAmControlUsed are ignored, and a zero aspect keeps the frame
    // size.
    const Case cases[] = {
        {"plain header", false, 0, 0, 0, 720, 480},
        {"padded to 4:3", true, 16, 9, used | pad43, 720, 540},
        {"padded to 16:9", true, 4, 3, used | pad169, 853, 480},
        {"picture aspect 16:9", true, 16, 9, 0, 853, 480},
        {"control used, no padding", true, 4, 3, used, 720, 540},
        {"padding without the used flag", true, 4, 3, pad169, 720, 540},
        {"no aspect", true, 0, 9, 0, 720, 480},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        VideoTypeParams spec{kYUY2, 720, -480, c.v2, c.ax, c.ay, c.control, 333'667};
        ASSERT_EQ(rig.ConnectVideo(VideoType(spec)), Status::Ok);
        const SinkVideoFormat& v = rig.link->video;
        EXPECT_TRUE(v.connected);
        EXPECT_EQ(v.subtypeCode, kVideoYUY2);
        EXPECT_EQ(v.width, 720);
        EXPECT_EQ(v.height, 480);
        EXPECT_EQ(v.displayWidth, c.displayWidth);
        EXPECT_EQ(v.displayHeight, c.displayHeight);
        EXPECT_EQ(v.avgTimePerFrame, 333'667);
        EXPECT_EQ(rig.link->layout.width, 720u);
        EXPECT_EQ(rig.link->layout.height, 480u);
        // With no layout set beforehand, the connection builds the layout for exactly the picture
        // size.
        EXPECT_EQ(rig.link->layout.frameBytes, MakeFrameLayout(720, 480)->frameBytes);
        MediaType offered;
        ASSERT_TRUE(rig.sink->VideoPin().GetMediaType(0, offered));
        // The first offered type reuses the connected header kind, VIDEOINFOHEADER2 included,
        // unlike the offered list in the test above.
        EXPECT_EQ(offered.formatType, c.v2 ? kFormatVideoInfo2Block : kFormatVideoInfo);
    }

    // A layout the engine set with letterbox rows is kept when the picture
    // fits; one that is too small is replaced.
    for (std::uint32_t layoutHeight : {520u, 400u}) {
        // A 480-row picture at pictureTop 20 needs 500 rows: a 520-row layout is kept with its
        // offset, while a 400-row one is replaced by a fresh 480-row layout with pictureTop 0.
        Rig rig;
        rig.link->layout = *MakeFrameLayout(720, layoutHeight);
        rig.link->pictureTop = 20;
        ASSERT_EQ(rig.ConnectVideo(VideoType({kYUY2, 720, -480})), Status::Ok);
        EXPECT_EQ(rig.link->layout.height, layoutHeight == 520 ? 520u : 480u);
        EXPECT_EQ(rig.link->pictureTop, layoutHeight == 520 ? 20u : 0u);
    }
}

// ---- video samples ----

// The picture of one source as YV12 planes of w x h, worked out independently
// of the sink for the packed formats (line pairs, chroma averaged) and through
// the converters for RGB.
struct Picture {
    Bytes y, v, u;
};

// The code selects the source as in kSubtypes: 0 is YV12 copied plane by plane, 1 to 3 are packed
// 4:2:2 read by hand, and 4 to 7 are RGB converted through the project's converters.
Picture Expected(int code, const Bytes& src, int w, int h, std::int32_t bitmapHeight) {
    // Chroma is half size rounded up, so a width of 22 gives 11 chroma columns and a height of 6
    // gives 3 chroma rows.
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    Picture p{Bytes(static_cast<std::size_t>(w * h)), Bytes(static_cast<std::size_t>(cw * ch)),
              Bytes(static_cast<std::size_t>(cw * ch))};
    if (code == 0) {
        std::memcpy(p.y.data(), src.data(), p.y.size());
        std::memcpy(p.v.data(), src.data() + p.y.size(), p.v.size());
        std::memcpy(p.u.data(), src.data() + p.y.size() + p.v.size(), p.u.size());
    } else if (code <= 3) {
        // Packed rows use the sink's input stride for two bytes per pixel, so row r of the source
        // starts at r x stride, not r x 2w.
        const std::size_t stride = PackedInputStride(static_cast<std::uint32_t>(w), 2);
        // Byte positions within each four-byte pixel pair: YUY2 is Y U Y V, YVYU is Y V Y U, and
        // UYVY is U Y V Y.
        const int y0 = code == 3 ? 1 : 0, y1 = code == 3 ? 3 : 2;
        const int ub = code == 1 ? 1 : code == 2 ? 3 : 0;
        const int vb = code == 1 ? 3 : code == 2 ? 1 : 2;
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w / 2; ++c) {
                const std::uint8_t* g = src.data() + r * stride + 4 * c;
                p.y[r * w + 2 * c] = g[y0];
                p.y[r * w + 2 * c + 1] = g[y1];
            }
        // Each chroma sample averages the two source rows of its pair and rounds down: 3 and 4
        // give 3.
        for (int r = 0; r < h / 2; ++r)
            for (int c = 0; c < w / 2; ++c) {
                const std::uint8_t* a = src.data() + (2 * r) * stride + 4 * c;
                const std::uint8_t* b = a + stride;
                p.u[r * cw + c] = static_cast<std::uint8_t>((a[ub] + b[ub]) >> 1);
                p.v[r * cw + c] = static_cast<std::uint8_t>((a[vb] + b[vb]) >> 1);
            }
    } else {
        // RGB is converted into a full YV12 frame of the picture's own size, and the picture is
        // then copied out of the plane offsets and pitches.
        FrameLayout l =
            *MakeFrameLayout(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h));
        Bytes frame(l.frameBytes);
        // The flag passed is true for code 4 (RGB32) in the 24/32-bit converter and for code 7
        // (RGB555) in the 16-bit one; the positive bitmap height marks bottom-up input.
        bool ok = code <= 5 ? RgbToYV12(src.data(), w, bitmapHeight, code == 4, frame.data(), l)
                            : Rgb16ToYV12(src.data(), w, bitmapHeight, code == 7, frame.data(), l);
        EXPECT_TRUE(ok);
        for (int r = 0; r < h; ++r)
            std::memcpy(p.y.data() + r * w, frame.data() + r * l.yPitch,
                        static_cast<std::size_t>(w));
        for (int r = 0; r < ch; ++r) {
            std::memcpy(p.v.data() + r * cw, frame.data() + l.vOffset + r * l.chromaPitch,
                        static_cast<std::size_t>(cw));
            std::memcpy(p.u.data() + r * cw, frame.data() + l.uOffset + r * l.chromaPitch,
                        static_cast<std::size_t>(cw));
        }
    }
    return p;
}

TEST(SampleGrabber, EverySubtypeLandsInTheSlotWithBlackAround) {
    // 22 x 6 pictures (not a multiple of the vector width) in a slot of
    // 32-byte rows with two letterbox rows above and below.
    const int w = 22, h = 6;
    const std::uint32_t top = 2;
    for (int code = 0; code < 8; ++code) {
        SCOPED_TRACE(code);
        Rig rig;
        // The layout has ten rows for a six-row picture, so with pictureTop 2 there are two black
        // rows above the picture and two below.
        rig.link->layout = *MakeFrameLayout(w, h + 4);
        rig.link->pictureTop = top;
        const std::int32_t bitmapHeight = code <= 3 ? -h : h;  // RGB bottom-up
        ASSERT_EQ(rig.ConnectVideo(VideoType({kSubtypes[code], w, bitmapHeight})), Status::Ok);
        const FrameLayout l = rig.link->layout;
        ASSERT_EQ(l.yPitch, 32u);
        rig.Start();

        // Input size per subtype: YV12 is 22 x 6 + 2 x 11 x 3 = 198 bytes; packed formats use the
        // rounded stride, for example 44 bytes x 6 rows for YUY2 and 68 x 6 for RGB24.
        std::size_t bytes = 0;
        if (code == 0)
            bytes = static_cast<std::size_t>(w * h + 2 * (w / 2) * (h / 2));
        else
            bytes = PackedInputStride(w, code <= 3 ? 2 : code == 4 ? 4 : code == 5 ? 3 : 2) * h;
        const Bytes src = Random(bytes, 77 + code);
        // The slot holds stale bytes that the sink must overwrite.
        std::memset(rig.vq.WritePointer(), 0xEE, rig.vq.SlotBytes());

        // A sample cut short is dropped rather than read past its end.
        ASSERT_EQ(rig.video->Send(Bytes(src.begin(), src.end() - 1), 0), Status::Ok);
        // The short sample leaves the queue empty, and Send still reports Ok.
        EXPECT_EQ(rig.vq.Held(), 0u);
        ASSERT_EQ(rig.video->Send(src, 0), Status::Ok);
        ASSERT_EQ(rig.vq.Held(), 1u);

        // Outside the picture the slot must be black: luma 0 and both chroma planes 0x80, over the
        // whole layout height.
        Bytes want(l.frameBytes, 0);
        std::memset(want.data() + l.vOffset, 0x80, l.chromaPitch * (l.height / 2));
        std::memset(want.data() + l.uOffset, 0x80, l.chromaPitch * (l.height / 2));
        Picture p = Expected(code, src, w, h, bitmapHeight);
        // Luma rows go in at pictureTop, while chroma rows go in at pictureTop / 2, because the
        // chroma planes have half as many rows.
        for (int r = 0; r < h; ++r)
            std::memcpy(want.data() + (top + r) * l.yPitch, p.y.data() + r * w, w);
        for (int r = 0; r < h / 2; ++r) {
            std::memcpy(want.data() + l.vOffset + (top / 2 + r) * l.chromaPitch,
                        p.v.data() + r * (w / 2), w / 2);
            std::memcpy(want.data() + l.uOffset + (top / 2 + r) * l.chromaPitch,
                        p.u.data() + r * (w / 2), w / 2);
        }
        BlockDescriptor d;
        const std::uint8_t* got = rig.vq.Front(&d);
        EXPECT_EQ(d.kind, kBlockData);
        const Bytes slot(got, got + l.frameBytes);
        // On a mismatch, the first differing byte is reported rather than the whole slot.
        if (slot != want) {
            std::size_t at = static_cast<std::size_t>(
                std::mismatch(slot.begin(), slot.end(), want.begin()).first - slot.begin());
            ADD_FAILURE() << "slot differs at byte " << at << ": " << int(slot[at]) << " vs "
                          << int(want[at]);
        }
    }
}

TEST(SampleGrabber, SlotShapedPicturesAreDecodedStraightIntoTheQueue) {
    // The video pin's allocator lends the queue's next slot when the picture
    // lies in memory exactly as a slot does; letterbox rows or padded rows
    // need the pin's conversion, so those samples get the allocator's own
    // memory. Either way the slot ends up holding the picture.
    struct Case {
        const char* name;
        int width, height;
        std::uint32_t slotRows, top;
        bool lent;
    };
    const Case cases[] = {
        {"plain", 16, 8, 8, 0, true},
        {"letterboxed", 16, 8, 12, 2, false},
        {"padded rows", 22, 6, 6, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        // The cases differ only in the slot shape: same rows and no offset lend the slot, extra
        // rows or a 22-pixel width padded to a 32-byte pitch do not.
        rig.link->layout = *MakeFrameLayout(c.width, c.slotRows);
        rig.link->pictureTop = c.top;
        ASSERT_EQ(rig.ConnectVideo(VideoType({kYV12, c.width, -c.height})), Status::Ok);
        rig.Start(2);
        const FrameLayout l = rig.link->layout;
        // Only the YV12 bytes of the picture itself; for 16 x 8 that is 128 + 2 x 8 x 4 = 192.
        const std::size_t bytes = static_cast<std::size_t>(c.width * c.height) +
                                  2 * static_cast<std::size_t>((c.width / 2) * (c.height / 2));

        // This is the sink video pin's own allocator, asked for directly instead of through a
        // connection, so the test controls when buffers are taken.
        std::shared_ptr<MemAllocator> a = rig.sink->VideoPin().GetAllocator();
        AllocatorProperties actual;
        ASSERT_EQ(a->SetProperties({2, static_cast<std::int32_t>(bytes), 16}, actual), Status::Ok);
        ASSERT_EQ(a->Commit(), Status::Ok);
        for (int frame = 0; frame < 2; ++frame) {
            SamplePtr s;
            ASSERT_EQ(a->GetBuffer(s), Status::Ok);
            // A lent sample's memory is the queue's next write slot itself; any other sample is
            // ordinary allocator memory.
            EXPECT_EQ(s->IsLent(), c.lent);
            EXPECT_EQ(s->Pointer() == rig.vq.WritePointer(), c.lent);
            if (c.lent) {
                // One lent slot at a time: a second sample out meanwhile
                // must not be handed the same slot.
                SamplePtr other;
                ASSERT_EQ(a->GetBuffer(other), Status::Ok);
                EXPECT_FALSE(other->IsLent());
            }
            const Bytes src = Random(bytes, 300 + frame);
            std::memcpy(s->Pointer(), src.data(), bytes);
            s->SetActualLength(static_cast<std::int32_t>(bytes));
            const ReferenceTime t = frame * 400'000;
            s->SetTime(&t, nullptr);
            ASSERT_EQ(rig.video->Output().Deliver(s), Status::Ok);
            // Dropping the sample here releases it before the queue is read.
            s.reset();
            ASSERT_EQ(rig.vq.Held(), 1u);
            BlockDescriptor d;
            const std::uint8_t* slot = rig.vq.Front(&d);
            EXPECT_EQ(d.start, t);
            const Picture p = Expected(0, src, c.width, c.height, -c.height);
            for (int r = 0; r < c.height; ++r)
                ASSERT_EQ(0, std::memcmp(slot + (c.top + r) * l.yPitch, p.y.data() + r * c.width,
                                         static_cast<std::size_t>(c.width)))
                    << "row " << r;
            for (int r = 0; r < c.height / 2; ++r) {
                ASSERT_EQ(0, std::memcmp(slot + l.vOffset + (c.top / 2 + r) * l.chromaPitch,
                                         p.v.data() + r * (c.width / 2), c.width / 2));
                ASSERT_EQ(0, std::memcmp(slot + l.uOffset + (c.top / 2 + r) * l.chromaPitch,
                                         p.u.data() + r * (c.width / 2), c.width / 2));
            }
            // Popping frees the slot, so the next frame's buffer can be lent the same way.
            rig.vq.Pop();
        }
        // With the queue full and the graph stopping, the lender gives up
        // its wait and the sample falls back to the allocator's memory.
        if (c.lent) {
            // Two Sends fill both slots of the queue started with Start(2), leaving no slot to
            // lend.
            const Bytes frame(bytes, 0x40);
            for (int i = 0; i < 2; ++i) ASSERT_EQ(rig.video->Send(frame, i * 400'000), Status::Ok);
            ASSERT_EQ(rig.vq.Held(), 2u);
            // GetBuffer here waits for a free slot; the lambda returns whether a buffer came back
            // that is not a lent slot.
            auto waiting = std::async(std::launch::async, [&] {
                SamplePtr s;
                a->GetBuffer(s);
                return s && !s->IsLent();
            });
            EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(150)),
                      std::future_status::timeout);
            rig.link->running = false;
            ASSERT_EQ(waiting.wait_for(std::chrono::seconds(10)), std::future_status::ready);
            EXPECT_TRUE(waiting.get());
        }
        // The allocator was committed by the test, so the test decommits it too.
        a->Decommit();
    }
}

// Each case sends stamps, or no stamp, on 16 x 8 YV12 frames and compares the queued start times.
TEST(SampleGrabber, FrameTimesAreClampedExtrapolatedAndAveraged) {
    using Stamps = std::vector<std::optional<ReferenceTime>>;
    struct Case {
        const char* name;
        bool average;
        bool ownAvi;
        Stamps stamps;
        std::vector<ReferenceTime> want;
    };
    const std::optional<ReferenceTime> none;
    Stamps regular, jittered;
    for (int k = 0; k < 12; ++k) {
        regular.push_back(k * 400'000);
        jittered.push_back(k * 400'000 + (k % 2 ? 60'000 : 0));
    }
    std::vector<ReferenceTime> regularTimes, jitteredTimes;
    for (const auto& s : regular) regularTimes.push_back(*s);
    for (const auto& s : jittered) jitteredTimes.push_back(*s);
    // Worked cases: the jump from 800'000 to 50'800'000 is cut to the last time plus one second,
    // 10'800'000; a stamp of 200'000 after 800'000 stays at 800'000; missing stamps add the
    // average step of 400'000.
    const Case cases[] = {
        {"a jump of 5 s arrives 1 s later",
         false,
         false,
         {0, 400'000, 800'000, 50'800'000},
         {0, 400'000, 800'000, 10'800'000}},
        {"a gap of dropped frames in our own AVI keeps its true times",
         false,
         true,
         {0, 400'000, 800'000, 20'000'000, 20'400'000, 20'800'000},
         {0, 400'000, 800'000, 20'000'000, 20'400'000, 20'800'000}},
        {"a stamp going back is held at the last time",
         false,
         false,
         {0, 400'000, 800'000, 200'000, 1'200'000},
         {0, 400'000, 800'000, 800'000, 1'200'000}},
        {"missing stamps follow the average step",
         false,
         false,
         {0, 400'000, 800'000, none, none, 2'000'000},
         {0, 400'000, 800'000, 1'200'000, 1'600'000, 2'000'000}},
        {"no stamps at all use the format's frame time",
         false,
         false,
         {none, none, none},
         {0, 400'000, 800'000}},
        {"average of regular stamps is the stamps", true, false, regular, regularTimes},
        {"our own AVI reader keeps its stamps", true, true, jittered, jitteredTimes},
        {"average mode off keeps the stamps", false, false, jittered, jitteredTimes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        // averageFrameRate and ownAviReader are set per case, so each case states both options
        // instead of relying on the defaults.
        rig.link->options.averageFrameRate = c.average;
        rig.link->options.ownAviReader = c.ownAvi;
        ASSERT_EQ(rig.ConnectVideo(VideoType({kYV12, 16, -8})), Status::Ok);
        rig.Start(16);
        const Bytes frame(16 * 8 * 3 / 2, 0x40);
        for (const auto& s : c.stamps) ASSERT_EQ(rig.video->Send(frame, s), Status::Ok);
        std::vector<ReferenceTime> got;
        for (const BlockDescriptor& d : rig.Drain(rig.vq)) got.push_back(d.start);
        EXPECT_EQ(got, c.want);
    }

    // Average mode smooths stamps that jitter, once six frames are in: the
    // stamps swing 30 ms either side of their mean line, the times much less.
    Rig rig;
    // This rig keeps the link's default options, and the check expects smoothing, so averaging is
    // on by default.
    ASSERT_EQ(rig.ConnectVideo(VideoType({kYV12, 16, -8})), Status::Ok);
    rig.Start(16);
    const Bytes frame(16 * 8 * 3 / 2, 0x40);
    for (const auto& s : jittered) ASSERT_EQ(rig.video->Send(frame, s), Status::Ok);
    std::vector<BlockDescriptor> got = rig.Drain(rig.vq);
    ASSERT_EQ(got.size(), jittered.size());
    for (std::size_t k = 0; k < got.size(); ++k) {
        // The jittered stamps alternate 0 and 60'000 above k x 400'000, so their mean line is k x
        // 400'000 + 30'000.
        const ReferenceTime mean = static_cast<ReferenceTime>(k) * 400'000 + 30'000;
        // The first five frames keep their raw stamps; from the sixth on, each time must lie
        // within 20'000 of the mean line while the stamps themselves are 30'000 off it.
        if (k < 5)
            EXPECT_EQ(got[k].start, *jittered[k]) << k;
        else
            EXPECT_LT(std::abs(got[k].start - mean), 20'000) << k;
    }
}

TEST(SampleGrabber, NewSegmentRestartsTimesAndEndOfStreamReachesTheQueue) {
    Rig rig;
    // Averaging is off, so the times are the stamps shifted by the segment start, with nothing
    // smoothed.
    rig.link->options.averageFrameRate = false;
    ASSERT_EQ(rig.ConnectVideo(VideoType({kYV12, 16, -8})), Status::Ok);
    rig.Start(16);
    const Bytes frame(16 * 8 * 3 / 2, 0x40);
    // A stamp at 9 s sets the last video time well past the new segment's start.
    ASSERT_EQ(rig.video->Send(frame, 90'000'000), Status::Ok);
    rig.Drain(rig.vq);
    // After a seek back the stamps start afresh from the new segment's start
    // rather than being held at the old last time.
    ASSERT_EQ(rig.video->Output().DeliverNewSegment(50'000'000, 0, 1.0), Status::Ok);
    // The new segment rebases the queue's end time to the segment start plus one frame of 400'000.
    EXPECT_EQ(rig.vq.EndTime(), 50'000'000 + 400'000);
    // The sink's last video time becomes the segment start, which is what the null pins compare
    // against.
    EXPECT_EQ(rig.sink->LastVideoTime(), 50'000'000);
    // Stamps after the segment are relative to it: 0 and 400'000 land at 50'000'000 and
    // 50'400'000.
    ASSERT_EQ(rig.video->Send(frame, 0), Status::Ok);
    ASSERT_EQ(rig.video->Send(frame, 400'000), Status::Ok);
    std::vector<BlockDescriptor> got = rig.Drain(rig.vq);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].start, 50'000'000);
    EXPECT_EQ(got[1].start, 50'400'000);

    EXPECT_FALSE(rig.vq.EndOfStream());
    ASSERT_EQ(rig.video->Output().DeliverEndOfStream(), Status::Ok);
    EXPECT_TRUE(rig.vq.EndOfStream());
}

// ---- audio ----

TEST(SampleGrabber, AudioConnectionWorksOutTheOutputFormat) {
    // A block holds 1/30 s of output, so samplesPerBlock is the output rate / 30 and blockBytes is
    // that times channels times bytes per sample.
    struct Case {
        const char* name;
        WaveSpec wave;
        bool mono, eight, half;
        int channels;
        std::uint32_t mask;
        bool sixteen;
        std::uint32_t rate, perBlock, blockBytes;
    };
    const WaveSpec cd{kWaveFormatPcm, 2, 16, 44100};
    // Worked cases: CD audio gives 44100 / 30 = 1470 frames x 4 bytes = 5880; half of 44100 is
    // 22050, giving 735 x 4 = 2940; 11025 cannot be halved exactly, so the rate stays and 367 x 4
    // = 1468.
    const Case cases[] = {
        {"CD audio", cd, false, false, false, 2, 0, true, 44100, 1470, 5880},
        {"8-bit mono",
         {kWaveFormatPcm, 1, 8, 22050},
         false,
         false,
         false,
         1,
         0,
         false,
         22050,
         735,
         735},
        {"AMono", cd, true, false, false, 1, 0, true, 44100, 1470, 2940},
        {"A8Bit", cd, false, true, false, 2, 0, false, 44100, 1470, 2940},
        {"AHalf", cd, false, false, true, 2, 0, true, 22050, 735, 2940},
        {"AHalf on an odd rate",
         {kWaveFormatPcm, 2, 16, 11025},
         false,
         false,
         true,
         2,
         0,
         true,
         11025,
         367,
         1468},
        {"six channels",
         {kWaveFormatPcm, 6, 16, 48000},
         false,
         false,
         false,
         6,
         0x3F,
         true,
         48000,
         1600,
         19200},
        {"six channels with a mask",
         {kWaveFormatExtensible, 6, 16, 48000, -1, 0x60F},
         false,
         false,
         false,
         6,
         0x60F,
         true,
         48000,
         1600,
         19200},
        {"six channels mixed to one",
         {kWaveFormatPcm, 6, 16, 48000},
         true,
         false,
         false,
         1,
         0,
         true,
         48000,
         1600,
         3200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.link->options.audioMono = c.mono;
        rig.link->options.audioEightBit = c.eight;
        rig.link->options.audioHalfRate = c.half;
        ASSERT_EQ(rig.ConnectAudio(WaveType(c.wave)), Status::Ok);
        const SinkAudioFormat& a = rig.link->audio;
        EXPECT_TRUE(a.connected);
        EXPECT_EQ(a.channels, c.channels);
        EXPECT_EQ(a.channelMask, c.mask);
        EXPECT_EQ(a.sixteenBit, c.sixteen);
        EXPECT_EQ(a.rate, c.rate);
        // streamRate is always the input's rate, even when the output rate is halved.
        EXPECT_EQ(a.streamRate, c.wave.rate);
        EXPECT_EQ(a.samplesPerBlock, c.perBlock);
        EXPECT_EQ(a.blockBytes, c.blockBytes);
    }
    struct Bad {
        const char* name;
        WaveSpec wave;
    };
    // Each bad case breaks exactly one rule: a non-PCM tag, a depth other than 8 or 16, zero or
    // nine channels, a zero rate, a block align of 2 where 4 is right, or an extensible block
    // whose subformat is not PCM.
    const Bad bad[] = {
        {"MP3", {0x55, 2, 16, 44100}},
        {"24 bits", {kWaveFormatPcm, 2, 24, 44100}},
        {"no channels", {kWaveFormatPcm, 0, 16, 44100}},
        {"nine channels", {kWaveFormatPcm, 9, 16, 44100}},
        {"no rate", {kWaveFormatPcm, 2, 16, 0}},
        {"block align that lies", {kWaveFormatPcm, 2, 16, 44100, 2}},
        {"extensible, not PCM", {kWaveFormatExtensible, 2, 16, 44100, -1, 3, false}},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.name);
        Rig rig;
        EXPECT_NE(rig.ConnectAudio(WaveType(b.wave)), Status::Ok);
        EXPECT_FALSE(rig.link->audio.connected);
    }
}

// The samples are copied in host byte order, which matches the little-endian PCM the pins expect
// on a little-endian machine.
Bytes Pcm16(const std::vector<std::int16_t>& v) {
    Bytes b(v.size() * 2);
    std::memcpy(b.data(), v.data(), b.size());
    return b;
}

// Each case sends one timed sample, ends the stream and compares every queued block's bytes and
// start time; end of stream pads the open block with silence.
TEST(SampleGrabber, AudioBlocksAreConvertedTimedAndCompletedAtTheEnd) {
    // 300 Hz streams: ten frames per block.
    struct Case {
        const char* name;
        WaveSpec wave;
        bool mono, eight, half;
        std::vector<std::int16_t> input;  // 16-bit samples, interleaved
        Bytes want;                       // every block, the last one completed
        std::vector<ReferenceTime> times;
    };
    // 25 stereo frames fill two blocks of ten, and the third block's last five frames come from
    // the end-of-stream padding.
    std::vector<std::int16_t> ramp;  // 25 stereo frames
    for (int i = 0; i < 50; ++i) ramp.push_back(static_cast<std::int16_t>(i * 1000 - 20000));
    Bytes rampOut = Pcm16(ramp);
    // Silence is zero in 16-bit output.
    rampOut.resize(30 * 4, 0);  // completed with silence

    // Mixing and narrowing: the average of each pair, then its high byte + 128.
    const std::vector<std::int16_t> edges = {-32768, -32768, 32767,  32767,  -1,  0,
                                             -3,     0,      0x1234, -0x100, 255, 256};
    // Pairs average with rounding down: (-1 + 0) gives -1, (-3 + 0) gives -2, (0x1234 - 0x100) / 2
    // = 0x89A, and (255 + 256) gives 255. The block of ten mono frames is padded to 20 bytes.
    Bytes mono16 = Pcm16({-32768, 32767, -1, -2, 0x89A, 255});
    mono16.resize(20, 0);
    // The high byte plus 128: -32768 gives 0, -1 gives 127, 0 gives 128, 255 gives 128, 256 gives
    // 129; 8-bit silence is 128.
    Bytes stereo8 = {0, 0, 255, 255, 127, 128, 127, 128, 0x12 + 128, 127, 128, 129};
    stereo8.resize(20, 128);
    // Mixing first, then narrowing: 0x89A gives 8 + 128 and -2 gives 127.
    Bytes mono8 = {0, 255, 127, 127, 8 + 128, 128};
    mono8.resize(10, 128);

    std::vector<std::int16_t> twenty;  // 20 stereo frames at 600 Hz
    for (int i = 0; i < 40; ++i) twenty.push_back(static_cast<std::int16_t>(i));
    std::vector<std::int16_t> halved;
    // Frame f holds samples 2f and 2f + 1, so keeping frames 0, 2, 4 ... 18 keeps ten frames, one
    // block at 300 Hz.
    for (int f = 0; f < 20; f += 2) {
        halved.push_back(static_cast<std::int16_t>(2 * f));
        halved.push_back(static_cast<std::int16_t>(2 * f + 1));
    }

    const WaveSpec stereo300{kWaveFormatPcm, 2, 16, 300};
    const Case cases[] = {
        {"straight copy",
         stereo300,
         false,
         false,
         false,
         ramp,
         rampOut,
         {10'000'000, 10'333'333, 10'666'666}},
        {"two channels to one", stereo300, true, false, false, edges, mono16, {10'000'000}},
        {"16 to 8 bits", stereo300, false, true, false, edges, stereo8, {10'000'000}},
        {"both", stereo300, true, true, false, edges, mono8, {10'000'000}},
        {"every second frame",
         {kWaveFormatPcm, 2, 16, 600},
         false,
         false,
         true,
         twenty,
         Pcm16(halved),
         {10'000'000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.link->options.audioMono = c.mono;
        rig.link->options.audioEightBit = c.eight;
        rig.link->options.audioHalfRate = c.half;
        ASSERT_EQ(rig.ConnectAudio(WaveType(c.wave)), Status::Ok);
        rig.Start();
        // Start(), with its default 64 slots, has room for every block, so Send never waits here.
        ASSERT_EQ(rig.audio->Send(Pcm16(c.input), 10'000'000), Status::Ok);
        ASSERT_EQ(rig.audio->Output().DeliverEndOfStream(), Status::Ok);
        EXPECT_TRUE(rig.aq.EndOfStream());
        std::vector<Bytes> blocks;
        std::vector<ReferenceTime> times;
        // Block times run 10'000'000 + k x 333'333, with the third block at 10'666'666.
        for (const BlockDescriptor& d : rig.Drain(rig.aq, &blocks)) times.push_back(d.start);
        Bytes all;
        for (const Bytes& b : blocks) all.insert(all.end(), b.begin(), b.end());
        EXPECT_EQ(all, c.want);
        EXPECT_EQ(times, c.times);
    }

    // A sample without a time continues where the queue ends; the block that
    // is open across samples keeps the time of its first frame.
    Rig rig;
    ASSERT_EQ(rig.ConnectAudio(WaveType(stereo300)), Status::Ok);
    rig.Start();
    // 30 samples are 15 stereo frames: one full block, and five frames left open when the untimed
    // 20 frames follow; 35 frames make three full blocks, with five still open and not queued
    // since no end of stream is sent.
    ASSERT_EQ(rig.audio->Send(Pcm16(std::vector<std::int16_t>(30, 7)), 0), Status::Ok);
    ASSERT_EQ(rig.audio->Send(Pcm16(std::vector<std::int16_t>(40, 7)), std::nullopt), Status::Ok);
    std::vector<ReferenceTime> times;
    for (const BlockDescriptor& d : rig.Drain(rig.aq)) times.push_back(d.start);
    EXPECT_EQ(times, (std::vector<ReferenceTime>{0, 333'333, 666'666}));
}

TEST(SampleGrabber, AudioWaitsForVideoUnlessVideoRunsLow) {
    // Video holds two frames ending at 0.08 s. With a lead of one second the
    // audio pin opens blocks only while the audio queue ends by 1.08 s: blocks
    // 0..32 of 1/30 s. A video queue below its low-water mark lets it run on.
    for (bool videoLow : {false, true}) {
        SCOPED_TRACE(videoLow ? "video low" : "video full enough");
        Rig rig;
        ASSERT_EQ(rig.ConnectVideo(VideoType({kYV12, 16, -8})), Status::Ok);
        ASSERT_EQ(rig.ConnectAudio(WaveType({kWaveFormatPcm, 2, 16, 300})), Status::Ok);
        rig.Start();
        // Re-initialising the video queue sets its low-water mark: 4 with two frames queued counts
        // as running low, while 2 does not.
        ASSERT_TRUE(rig.vq.Init(rig.link->layout.frameBytes, 8, videoLow ? 4 : 2, 400'000));
        const Bytes frame(16 * 8 * 3 / 2, 0x40);
        ASSERT_EQ(rig.video->Send(frame, 0), Status::Ok);
        ASSERT_EQ(rig.video->Send(frame, 400'000), Status::Ok);
        ASSERT_EQ(rig.vq.EndTime(), 800'000);

        auto done = std::async(std::launch::async, [&] {
            // 1200 samples are 600 stereo frames at 300 Hz, two seconds or 60 blocks, sent on
            // another thread because the pin may block.
            return rig.audio->Send(Pcm16(std::vector<std::int16_t>(2 * 600, 1)), 0);  // 2 s
        });
        if (videoLow) {
            ASSERT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
            // With video low, the audio pin is expected to queue all 60 blocks without waiting.
            EXPECT_EQ(rig.aq.Held(), 60u);
        } else {
            // Wait until the pin is held back, then stop the graph.
            for (int i = 0; i < 3000 && rig.aq.Held() < 33; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // The short sleep checks that the pin stays blocked after its 33rd block rather than
            // merely being slow.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            EXPECT_EQ(done.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
            rig.link->running = false;
            ASSERT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
            // Blocks 0 to 32 are queued; block 33 would start at 1.1 s, past the limit of 0.8 s +
            // 1 s = 1.08 s.
            EXPECT_EQ(rig.aq.Held(), 33u);
        }
        // A pin released by clearing running still reports Ok to its upstream.
        EXPECT_EQ(done.get(), Status::Ok);
    }
}

// ---- waiting and the null pins ----

TEST(SampleGrabber, ClearingRunningEndsAWaitOnAFullQueue) {
    for (bool video : {true, false}) {
        SCOPED_TRACE(video ? "video pin" : "audio pin");
        Rig rig;
        ASSERT_EQ(rig.ConnectVideo(VideoType({kYV12, 16, -8})), Status::Ok);
        ASSERT_EQ(rig.ConnectAudio(WaveType({kWaveFormatPcm, 2, 16, 300})), Status::Ok);
        // One slot per queue, so the first Send fills it and the second must wait.
        rig.Start(1, 1);
        const Bytes frame(16 * 8 * 3 / 2, 0x40);
        const Bytes block(40, 0);
        Upstream& up = video ? *rig.video : *rig.audio;
        const Bytes& data = video ? frame : block;
        ASSERT_EQ(up.Send(data, 0), Status::Ok);
        SampleQueue& q = video ? rig.vq : rig.aq;
        ASSERT_EQ(q.Held(), 1u);
        // The second Send runs on another thread because it blocks on the full queue.
        auto done = std::async(std::launch::async, [&] { return up.Send(data, 400'000); });
        EXPECT_EQ(done.wait_for(std::chrono::milliseconds(150)), std::future_status::timeout);
        rig.link->running = false;
        ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_EQ(done.get(), Status::Ok);
        // When running is cleared, the waiting sample is discarded instead of overwriting the held
        // block.
        EXPECT_EQ(q.Held(), 1u);  // the waiting sample was dropped
    }
}

// A null pin connected with a bare audio type takes samples, holds those far ahead of the video
// time for a while and then drops them, writing to neither queue.
TEST(SampleGrabber, NullPinHoldsSamplesFarAheadOfVideoThenDiscardsThem) {
    Rig rig;
    MediaType auds;
    auds.majorType = kMediaTypeAudio;
    std::shared_ptr<Upstream> extra;
    ASSERT_EQ(rig.Connect(rig.sink->NullPin(5), "Second Audio", auds, extra), Status::Ok);
    ASSERT_EQ(rig.ConnectVideo(VideoType({kYV12, 16, -8})), Status::Ok);
    rig.Start();
    // The new segment sets the last video time to 2 s; samples on the null pin are compared
    // against it.
    ASSERT_EQ(rig.video->Output().DeliverNewSegment(20'000'000, 0, 1.0), Status::Ok);
    ASSERT_EQ(rig.sink->LastVideoTime(), 20'000'000);

    using Clock = std::chrono::steady_clock;
    // Returns how long one Send to the null pin took.
    auto held = [&](ReferenceTime t) {
        auto t0 = Clock::now();
        // Send reports Ok both for a sample taken at once and for one held and then dropped.
        EXPECT_EQ(extra->Send(Bytes(64, 1), t), Status::Ok);
        return Clock::now() - t0;
    };
    // One second or more ahead: held for ten polls of 10 ms, then dropped.
    EXPECT_GE(held(31'000'000), std::chrono::milliseconds(95));
    // Close to the pictures: taken at once (well below the hold).
    EXPECT_LT(held(25'000'000), std::chrono::milliseconds(95));
    // Neither queue receives anything from the null pin.
    EXPECT_EQ(rig.vq.Held(), 0u);
    EXPECT_EQ(rig.aq.Held(), 0u);
}

// ---- a real chain ----

using test::Clip;
using test::ClipSource;
using test::LoadClip;

// Encodes a 72 x 40 test pattern of twelve frames at 10 fps, decodes it back with ffmpeg as the
// reference, then plays the encoded file through a real graph into the sink.
TEST(SampleGrabber, DecodedFileInTheQueueEqualsFfmpegOutput) {
    const std::filesystem::path dir = test::MakeTempDir("grabber");
    const std::string avi = (dir / "clip.avi").string();
    const std::string raw = (dir / "clip.yuv").string();
    // 72 pixels wide: slot rows are 80 bytes, so the right-hand columns show.
    ASSERT_EQ(test::Run("ffmpeg -loglevel error -y -f lavfi -i testsrc=size=72x40:rate=10 "
                        "-frames:v 12 -c:v mpeg4 '" +
                        avi + "'"),
              0);
    ASSERT_EQ(test::Run("ffmpeg -loglevel error -y -i '" + avi +
                        "' -f rawvideo -pix_fmt yuv420p '" + raw + "'"),
              0);
    // The raw file is planar Y, U, V for each frame in turn, with no row padding.
    const std::string oracle = test::ReadFile(raw);
    Clip clip;
    ASSERT_TRUE(LoadClip(avi, clip));

    // The registry offers the FFmpeg video decoder for any video input, so the graph can place it
    // between the source and the sink when connecting.
    auto registry = std::make_shared<FilterRegistry>();
    FilterFactory f;
    f.name = "Morvent Video Decoder";
    f.classId = FourccGuid(MakeFourcc('M', 'V', 'D', 'V'));
    MediaType video;
    video.majorType = kMediaTypeVideo;
    f.inputTypes = {video};
    f.create = [] { return std::make_shared<FfmpegVideoDecoder>(); };
    registry->Register(f);

    auto link = std::make_shared<SinkLink>();
    SampleQueue vq;
    std::string frames;
    std::vector<ReferenceTime> times;
    {
        FilterGraph graph(registry);
        auto src = std::make_shared<ClipSource>(std::move(clip));
        auto sink = std::make_shared<SampleGrabber>(link, false);
        graph.AddFilter(src, "Source");
        graph.AddFilter(sink, "Sink");
        // With no sync source, samples are not scheduled against any clock.
        graph.SetSyncSource(nullptr);
        // The sink leaves rendering state before connecting, so its video pin is used rather than
        // a null pin.
        sink->SetRendering(false);
        ASSERT_EQ(graph.Connect(src->Output(), sink->VideoPin()), Status::Ok);
        // The decoder is offered YV12 first by name, and its own output is planar, so the
        // connection settles on YV12.
        EXPECT_EQ(link->video.subtypeCode, kVideoYV12);  // the decoder's own type
        const FrameLayout l = link->layout;
        ASSERT_EQ(l.yPitch, 80u);
        // The queue is set up after the connection, since the slot size comes from the layout the
        // connection made.
        ASSERT_TRUE(vq.Init(l.frameBytes, 4, 1, 1'000'000));
        link->videoQueue = &vq;
        link->running = true;
        ASSERT_EQ(graph.Run(), Status::Ok);
        // Drain as the playback thread would, until the end of the stream.
        for (int i = 0; i < 60'000 && !(vq.EndOfStream() && vq.Held() == 0); ++i) {
            // The loop gives up after about 60'000 polls of 1 ms if end of stream never arrives
            // with an empty queue.
            BlockDescriptor d;
            const std::uint8_t* p = vq.Held() > 0 ? vq.Front(&d) : nullptr;
            if (!p) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            times.push_back(d.start);
            for (std::uint32_t r = 0; r < 40; ++r) {
                frames.append(reinterpret_cast<const char*>(p) + r * l.yPitch, 72);
                // Pitch bytes beyond the 72-pixel width must be black luma.
                for (std::uint32_t x = 72; x < l.yPitch; ++x)
                    ASSERT_EQ(p[r * l.yPitch + x], 0) << "right-hand column " << x;
            }
            // U is read before V to match the reference file's plane order, though the slot stores
            // V first.
            for (std::uint32_t off : {l.uOffset, l.vOffset})
                for (std::uint32_t r = 0; r < 20; ++r)
                    frames.append(reinterpret_cast<const char*>(p) + off + r * l.chromaPitch, 36);
            vq.Pop();
        }
        // Clearing running before Stop releases any pin still waiting on the queue, so the graph
        // can stop.
        link->running = false;
        graph.Stop();
    }
    // The temporary directory is removed before the assertions, so a failed check leaves no files
    // behind.
    std::filesystem::remove_all(dir);
    ASSERT_EQ(times.size(), 12u);
    // At 10 fps each frame lasts 1'000'000 units, so frame i starts at i x 1'000'000.
    for (int i = 0; i < 12; ++i) EXPECT_EQ(times[i], i * 1'000'000) << i;
    EXPECT_EQ(frames.size(), oracle.size());
    EXPECT_TRUE(frames == oracle) << "pictures differ from ffmpeg's";
}

}  // namespace
}  // namespace morvent
