// The libavcodec video decoder as a filter: inserted by intelligent
// connection between a source of compressed samples and a sink, it must give
// the same pictures as the ffmpeg tool, in YV12 without conversion, and
// survive damaged samples.
#include "pipeline/ffmpeg_decoder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/test_env.h"
#include "pipeline/clip_source.h"
#include "platform/media/graph.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

namespace morvent {
namespace {

using namespace media;

using test::Clip;
using test::ClipSource;
using test::LoadAudioClip;
using test::LoadClip;
using test::Packet;

// Keeps every picture's bytes and time.
class PictureSink : public Filter {
public:
    // Accepts only the subtype the sink was built for. Since no source offers that output
    // directly, Connect has to bring in a decoder that produces it.
    class In : public InputPin {
    public:
        explicit In(PictureSink& f) : InputPin(f, "Video Stream", "IDestVideo"), m_f(f) {}
        Status CheckMediaType(const MediaType& t) override {
            return t.subtype == m_f.want ? Status::Ok : Status::TypeNotAccepted;
        }

    protected:
        // Runs on the source's delivery thread, so the lock keeps the test thread's later copy
        // consistent. Only start times are kept, and the sizes let a test split the concatenated
        // bytes back into samples.
        Status OnReceive(const SamplePtr& s) override {
            std::lock_guard lock(m_f.m);
            ReferenceTime start = -1, stop = 0;
            s->GetTime(start, stop);
            m_f.times.push_back(start);
            m_f.sizes.push_back(s->ActualLength());
            m_f.bytes.insert(m_f.bytes.end(), s->Pointer(), s->Pointer() + s->ActualLength());
            return Status::Ok;
        }
        // ended is set under the lock before notifying, so WaitEnd's predicate cannot miss the
        // change.
        Status OnEndOfStream() override {
            {
                std::lock_guard lock(m_f.m);
                m_f.ended = true;
            }
            m_f.cv.notify_all();
            return Status::Ok;
        }

    private:
        PictureSink& m_f;
    };
    explicit PictureSink(Guid subtype)
        : Filter("Picture Sink", FourccGuid(MakeFourcc('P', 'S', 'N', 'K'))),
          want(subtype),
          m_in(*this) {}
    std::vector<Pin*> Pins() override { return {&m_in}; }
    InputPin& Input() { return m_in; }
    // Returns false if end of stream has not arrived within 60 seconds, so a stalled graph fails
    // the test instead of hanging it.
    bool WaitEnd() {
        std::unique_lock lock(m);
        return cv.wait_for(lock, std::chrono::seconds(60), [&] { return ended; });
    }

    Guid want;
    std::mutex m;
    std::condition_variable cv;
    bool ended = false;                // m
    std::vector<ReferenceTime> times;  // m
    std::vector<std::int32_t> sizes;   // m
    std::vector<std::uint8_t> bytes;   // m

private:
    In m_in;
};

// A registry holding only the two decoders, so they are the only filters Connect can try. Each
// input type sets only the major type, so neither entry names a subtype, and refusing a particular
// format is left to the decoders.
std::shared_ptr<FilterRegistry> DecoderRegistry() {
    auto r = std::make_shared<FilterRegistry>();
    FilterFactory f;
    f.name = "Morvent Video Decoder";
    f.classId = FourccGuid(MakeFourcc('M', 'V', 'D', 'V'));
    f.merit = kMeritNormal;
    MediaType video;
    video.majorType = kMediaTypeVideo;
    f.inputTypes = {video};
    f.create = [] { return std::make_shared<FfmpegVideoDecoder>(); };
    r->Register(f);
    // The same factory object is filled in again for audio; only the name, class id, major type
    // and creator change.
    f.name = "Morvent Audio Decoder";
    f.classId = FourccGuid(MakeFourcc('M', 'V', 'D', 'A'));
    f.inputTypes[0].majorType = kMediaTypeAudio;
    f.create = [] { return std::make_shared<FfmpegAudioDecoder>(); };
    r->Register(f);
    return r;
}

// connect holds the status Connect returned. When it is not Ok, the other fields stay empty.
struct Decoded {
    Status connect = Status::Fail;
    std::vector<ReferenceTime> times;
    std::vector<std::int32_t> sizes;
    std::vector<std::uint8_t> bytes;
    std::string pages;
};

// Builds a graph of source and sink alone, lets Connect insert a decoder, runs it until the sink
// sees end of stream, and copies out what the sink collected. The clip is moved into the
// ClipSource, which owns it from then on.
Decoded DecodeThroughGraph(Clip clip, Guid want) {
    Decoded d;
    FilterGraph graph(DecoderRegistry());
    auto src = std::make_shared<ClipSource>(std::move(clip));
    auto sink = std::make_shared<PictureSink>(want);
    graph.AddFilter(src, "Source");
    graph.AddFilter(sink, "Sink");
    graph.SetSyncSource(nullptr);
    d.connect = graph.Connect(src->Output(), sink->Input());
    if (d.connect != Status::Ok)
        return d;
    EXPECT_EQ(graph.Run(), Status::Ok);
    EXPECT_TRUE(sink->WaitEnd());
    graph.Stop();
    // The property-page text is read after stopping; the YV12 test looks for the decoder's picture
    // count in it.
    d.pages = graph.DescribePropertyPages();
    // The sink's vectors are guarded by m, so they are copied under it.
    std::lock_guard lock(sink->m);
    d.times = sink->times;
    d.sizes = sink->sizes;
    d.bytes = sink->bytes;
    return d;
}

// Each test gets its own temporary directory, and it is removed afterwards with everything the
// ffmpeg tool wrote.
class FfmpegDecoderTest : public ::testing::Test {
protected:
    void SetUp() override { m_dir = test::MakeTempDir("decoder"); }
    void TearDown() override { std::filesystem::remove_all(m_dir); }
    // A 10 fps clip of 12 frames 64x48 in the given codec and FOURCC.
    std::string MakeClip(const std::string& codec, const std::string& tag) {
        std::string path = (m_dir / (codec + tag + ".avi")).string();
        // At 10 fps each frame lasts 0.1 s, which LoadStream rescales to 1,000,000 units of 100
        // ns. Frame i is therefore timed at i * 1,000,000.
        std::string cmd =
            "ffmpeg -loglevel error -y -f lavfi -i testsrc=size=64x48:rate=10 -frames:v 12 "
            "-c:v " +
            codec + (tag.empty() ? "" : " -vtag " + tag) + " '" + path + "'";
        EXPECT_EQ(test::Run(cmd), 0) << cmd;
        return path;
    }
    // Decodes the same file with the ffmpeg tool into yuv420p, U plane before V, as the reference
    // our reordered output must equal.
    std::vector<std::uint8_t> Oracle(const std::string& path) {
        std::string raw = (m_dir / "oracle.yuv").string();
        EXPECT_EQ(test::Run("ffmpeg -loglevel error -y -i '" + path +
                            "' -f rawvideo -pix_fmt yuv420p '" + raw + "'"),
                  0);
        std::string s = test::ReadFile(raw);
        return {s.begin(), s.end()};
    }
    std::filesystem::path m_dir;
};

// YV12 carries V before U; the tool writes U first.
std::vector<std::uint8_t> Yv12ToI420(const std::vector<std::uint8_t>& in, int w, int h) {
    // For 64x48: y = 3072, each chroma plane c = 768, and frame = 4608. YV12 holds V at y and U at
    // y + c, so each frame is copied as Y, then U, then V. A trailing partial frame is dropped by
    // the loop test.
    std::size_t y = static_cast<std::size_t>(w) * h, c = y / 4, frame = y + 2 * c;
    std::vector<std::uint8_t> out;
    for (std::size_t at = 0; at + frame <= in.size(); at += frame) {
        out.insert(out.end(), in.begin() + at, in.begin() + at + y);
        out.insert(out.end(), in.begin() + at + y + c, in.begin() + at + frame);
        out.insert(out.end(), in.begin() + at + y, in.begin() + at + y + c);
    }
    return out;
}

TEST_F(FfmpegDecoderTest, PicturesEqualTheToolsInYv12WithContainerTimes) {
    struct Case {
        const char* codec;
        const char* tag;
    };
    // Plain MPEG-4, MPEG-4 stored under the XVID tag, and msmpeg4v2 each have to find a decoder by
    // their FOURCC.
    for (const Case& c : {Case{"mpeg4", ""}, Case{"mpeg4", "XVID"}, Case{"msmpeg4v2", ""}}) {
        SCOPED_TRACE(std::string(c.codec) + " " + c.tag);
        std::string path = MakeClip(c.codec, c.tag);
        Clip clip;
        ASSERT_TRUE(LoadClip(path, clip));
        Decoded d = DecodeThroughGraph(clip, FourccGuid(MakeFourcc('Y', 'V', '1', '2')));
        ASSERT_EQ(d.connect, Status::Ok);
        ASSERT_EQ(d.times.size(), 12u);
        for (int i = 0; i < 12; ++i) EXPECT_EQ(d.times[i], i * 1'000'000) << "frame " << i;
        // 64 * 48 * 3 / 2 = 4608, exactly one packed YV12 picture, so the output carries no
        // padding or stride.
        EXPECT_EQ(d.sizes[0], 64 * 48 * 3 / 2);
        std::vector<std::uint8_t> oracle = Oracle(path);
        EXPECT_TRUE(Yv12ToI420(d.bytes, 64, 48) == oracle) << "pictures differ from ffmpeg's";
        // The decoder reports its count of decoded pictures in its property-page text.
        EXPECT_NE(d.pages.find("Pictures = 12"), std::string::npos) << d.pages;
    }
}

// Subtypes other than YV12 still connect, with the sizes of converted pictures: YUY2 at 2 bytes
// per pixel is 6144, and RGB32 at 4 bytes per pixel is 12288.
TEST_F(FfmpegDecoderTest, OtherOutputTypesGoThroughTheScaler) {
    Clip clip;
    ASSERT_TRUE(LoadClip(MakeClip("mpeg4", ""), clip));
    struct Case {
        Guid subtype;
        std::int32_t size;
    };
    for (const Case& c : {Case{FourccGuid(MakeFourcc('Y', 'U', 'Y', '2')), 64 * 48 * 2},
                          Case{kSubtypeRgb32, 64 * 48 * 4}}) {
        Decoded d = DecodeThroughGraph(clip, c.subtype);
        ASSERT_EQ(d.connect, Status::Ok);
        ASSERT_EQ(d.sizes.size(), 12u);
        EXPECT_EQ(d.sizes[0], c.size);
    }
}

TEST_F(FfmpegDecoderTest, RefusesUnknownCodecsAndSurvivesDamagedSamples) {
    Clip clip;
    ASSERT_TRUE(LoadClip(MakeClip("mpeg4", ""), clip));

    Clip unknown = clip;
    // Offset 64 is where VideoClipType writes the codec tag, so both the format block and the
    // subtype name a codec no decoder knows.
    for (int i = 0; i < 4; ++i) unknown.type.format[64 + i] = 'Q';
    unknown.type.subtype = FourccGuid(MakeFourcc('Q', 'Q', 'Q', 'Q'));
    EXPECT_EQ(DecodeThroughGraph(unknown, FourccGuid(MakeFourcc('Y', 'V', '1', '2'))).connect,
              Status::CannotConnect);
    // The FOURCC lookup ignores case, and XVID maps to a real codec.
    EXPECT_EQ(VideoCodecForFourcc(MakeFourcc('x', 'v', 'i', 'd')),
              VideoCodecForFourcc(MakeFourcc('X', 'V', 'I', 'D')));
    EXPECT_NE(VideoCodecForFourcc(MakeFourcc('X', 'V', 'I', 'D')), 0);

    Clip huge = clip;
    // Offset 52 is the width written by VideoClipType. Setting its third byte adds 0x7F << 16 =
    // 8,323,072, so the width becomes 8,323,136 and the decoder must refuse it.
    huge.type.format[52 + 2] = 0x7F;  // width far beyond any picture
    EXPECT_EQ(DecodeThroughGraph(huge, FourccGuid(MakeFourcc('Y', 'V', '1', '2'))).connect,
              Status::CannotConnect);

    // Garbage in every sample but the first: the stream still ends cleanly.
    // (The decoder's complaints about it are expected; keep them off the log.)
    int level = av_log_get_level();
    // The log level is saved first and restored right after decoding, before the asserts below can
    // return early.
    av_log_set_level(AV_LOG_QUIET);
    Clip damaged = clip;
    // A fixed-seed linear congruential generator gives the same garbage on every run. Taking the
    // bits above 16 avoids the low bits' short period.
    std::uint32_t seed = 1;
    for (std::size_t i = 1; i < damaged.packets.size(); ++i)
        for (auto& b : damaged.packets[i].data)
            b = static_cast<std::uint8_t>((seed = seed * 1103515245 + 12345) >> 16);
    Decoded d = DecodeThroughGraph(damaged, FourccGuid(MakeFourcc('Y', 'V', '1', '2')));
    av_log_set_level(level);
    ASSERT_EQ(d.connect, Status::Ok);
    // At least one picture comes through, from the intact first sample, and WaitEnd has already
    // shown that end of stream arrived.
    EXPECT_GE(d.times.size(), 1u);
}

// Each codec is decoded from a one-second stereo sine and compared byte for byte with the tool's
// s16le output. Times must start at 0 and strictly increase.
TEST_F(FfmpegDecoderTest, AudioBecomesTheToolsPcm) {
    for (const char* codec : {"adpcm_ms", "mp2"}) {
        SCOPED_TRACE(codec);
        std::string path = (m_dir / (std::string(codec) + ".avi")).string();
        ASSERT_EQ(test::Run("ffmpeg -loglevel error -y -f lavfi -i "
                            "sine=frequency=440:sample_rate=44100:duration=1 -ac 2 -c:a " +
                            std::string(codec) + " '" + path + "'"),
                  0);
        Clip clip;
        ASSERT_TRUE(LoadAudioClip(path, clip));
        Decoded d = DecodeThroughGraph(clip, FourccGuid(kWaveFormatPcm));
        ASSERT_EQ(d.connect, Status::Ok);
        std::string raw = (m_dir / "oracle.pcm").string();
        ASSERT_EQ(test::Run("ffmpeg -loglevel error -y -i '" + path + "' -f s16le '" + raw + "'"),
                  0);
        std::string text = test::ReadFile(raw);
        std::vector<std::uint8_t> oracle(text.begin(), text.end());
        ASSERT_FALSE(oracle.empty());
        EXPECT_EQ(d.bytes.size(), oracle.size());
        EXPECT_TRUE(d.bytes == oracle)
            << "PCM differs from ffmpeg's at byte "
            << (std::mismatch(d.bytes.begin(), d.bytes.end(), oracle.begin(), oracle.end()).first -
                d.bytes.begin());
        ASSERT_FALSE(d.times.empty());
        EXPECT_EQ(d.times[0], 0);
        for (std::size_t i = 1; i < d.times.size(); ++i) EXPECT_GT(d.times[i], d.times[i - 1]);
    }
}

// AVI audio with a sample size comes in byte ranges that cut across frames,
// each timed by its first byte; the parser finds the frames again.
TEST_F(FfmpegDecoderTest, AudioCutAcrossFramesDecodesWholeWithSteadyTimes) {
    const struct {
        const char* codec;
        std::size_t cut;  // bytes per sample: below, near and above a frame
    } cases[] = {{"libmp3lame", 1000}, {"libmp3lame", 151}, {"ac3", 333}, {"ac3", 4000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.codec) + " in pieces of " + std::to_string(c.cut));
        std::string path = (m_dir / (std::string(c.codec) + ".avi")).string();
        ASSERT_EQ(test::Run("ffmpeg -loglevel error -y -f lavfi -i "
                            "sine=frequency=440:sample_rate=44100:duration=1 -ac 2 -c:a " +
                            std::string(c.codec) + " -b:a 128k '" + path + "'"),
                  0);
        Clip framed;
        ASSERT_TRUE(LoadAudioClip(path, framed));
        std::vector<std::uint8_t> stream;
        for (const auto& p : framed.packets)
            stream.insert(stream.end(), p.data.begin(), p.data.end());
        Clip cut;
        cut.type = framed.type;
        // Marks the type as fixed-size samples, as AVI audio with a sample size would be.
        cut.type.fixedSizeSamples = true;
        // Offset 8 is the bytes-per-second field, which AudioClipType fills as bit_rate / 8:
        // 16,000 at 128k.
        const std::uint32_t bytesPerSecond = FormatU32(cut.type.format, 8);
        ASSERT_GT(bytesPerSecond, 0u);
        for (std::size_t at = 0; at < stream.size(); at += c.cut) {
            test::Packet p;
            p.data.assign(stream.begin() + at,
                          stream.begin() + std::min(stream.size(), at + c.cut));
            // Each piece is timed by its first byte: at 16,000 bytes per second, the piece
            // starting at byte 16,000 gets 10,000,000, one second.
            p.time = static_cast<ReferenceTime>(at) * 10'000'000 / bytesPerSecond;
            p.key = true;
            cut.packets.push_back(std::move(p));
        }
        Decoded d = DecodeThroughGraph(cut, FourccGuid(kWaveFormatPcm));
        ASSERT_EQ(d.connect, Status::Ok);
        std::string raw = (m_dir / "oracle.pcm").string();
        ASSERT_EQ(test::Run("ffmpeg -loglevel error -y -i '" + path + "' -f s16le '" + raw + "'"),
                  0);
        const std::string oracle = test::ReadFile(raw);
        ASSERT_FALSE(oracle.empty());
        EXPECT_TRUE(std::string(d.bytes.begin(), d.bytes.end()) == oracle)
            << "ours " << d.bytes.size() << " bytes, ffmpeg's " << oracle.size();
        // Every piece of sound is timed where it lies in the stream.
        std::int64_t frames = 0;
        for (std::size_t i = 0; i < d.times.size(); ++i) {
            // Stereo s16 output is 4 bytes per frame, and a sample's expected time is the count of
            // frames before it over 44,100. After 1152 frames that is 11,520,000,000 / 44,100 =
            // 261,224, and the tolerance is 10,000, or 1 ms.
            EXPECT_NEAR(d.times[i], frames * 10'000'000 / 44100, 10'000) << "sample " << i;
            frames += d.sizes[i] / 4;
        }
    }
}

// Each case hand-writes only the tag, channels and rate into a zeroed format block and must fail
// to connect. The 14-byte case is shorter than the 18 bytes these fields and the extension size
// span.
TEST(FfmpegAudioFormat, RefusesUnknownTagsAndImpossibleFormats) {
    EXPECT_NE(AudioCodecForTag(0x55), 0);  // MP3
    EXPECT_EQ(AudioCodecForTag(0xBEEF), 0);
    struct Case {
        const char* name;
        std::uint16_t tag, channels;
        std::uint32_t rate;
        std::size_t size;
    };
    const Case cases[] = {{"unknown tag", 0xBEEF, 2, 44100, 18},
                          {"no channels", 0x55, 0, 44100, 18},
                          {"too many channels", 0x55, kMaxAudioChannels + 1, 44100, 18},
                          {"no rate", 0x55, 2, 0, 18},
                          {"absurd rate", 0x55, 2, kMaxAudioRate + 1, 18},
                          {"short block", 0x55, 2, 44100, 14}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Clip clip;
        clip.type.majorType = kMediaTypeAudio;
        clip.type.subtype = FourccGuid(c.tag);
        clip.type.formatType = kFormatWaveFormatEx;
        clip.type.format.assign(c.size, 0);
        auto& f = clip.type.format;
        f[0] = static_cast<std::uint8_t>(c.tag);
        f[1] = static_cast<std::uint8_t>(c.tag >> 8);
        f[2] = static_cast<std::uint8_t>(c.channels);
        f[3] = static_cast<std::uint8_t>(c.channels >> 8);
        for (int i = 0; i < 4; ++i) f[4 + i] = static_cast<std::uint8_t>(c.rate >> (8 * i));
        // A single dummy packet is enough, since every case is expected to fail at connection.
        clip.packets.push_back(Packet{{1, 2, 3}, 0, true});
        EXPECT_EQ(DecodeThroughGraph(clip, FourccGuid(kWaveFormatPcm)).connect,
                  Status::CannotConnect);
    }
}

}  // namespace
}  // namespace morvent

namespace morvent {
namespace {

// An extensible wave format names its codec in the sub-format GUID; one
// whose extension is too short to hold it is refused rather than looked up
// by the bare 0xFFFE tag (which FFmpeg's tables give to a 1-bit codec).
TEST(FfmpegAudioDecoderTypes, ExtensibleNeedsItsSubFormat) {
    // Builds a full-size extensible block and then cuts it to kWaveFormatExSize + cbSize, so the
    // declared extension size and the real length agree. With 22 the whole extension remains; with
    // 10 or 0 the block ends short of the complete sub-format GUID.
    auto wave = [](std::uint16_t cbSize) {
        media::MediaType t;
        t.majorType = media::kMediaTypeAudio;
        t.subtype = media::FourccGuid(media::kWaveFormatExtensible);
        t.formatType = media::kFormatWaveFormatEx;
        t.format.assign(media::kWaveFormatExtensibleSize, 0);
        auto put16 = [&](std::size_t at, std::uint16_t v) {
            t.format[at] = static_cast<std::uint8_t>(v);
            t.format[at + 1] = static_cast<std::uint8_t>(v >> 8);
        };
        put16(0, media::kWaveFormatExtensible);
        put16(2, 2);               // channels
        // 44,100 fits in 16 bits, so the high word at offset 6 stays 0.
        put16(4, 44100 & 0xFFFF);  // rate, low word
        put16(6, 0);
        put16(12, 6);  // block: 2 x 24 bits
        put16(14, 24);
        put16(16, cbSize);
        put16(18, 24);                     // valid bits
        put16(24, media::kWaveFormatPcm);  // sub-format GUID, first word
        t.format.resize(media::kWaveFormatExSize + cbSize);
        return t;
    };
    // CheckMediaType is called on the decoder's input pin directly, without a graph, so a refusal
    // here comes from the decoder alone.
    FfmpegAudioDecoder decoder;
    EXPECT_EQ(decoder.Input().CheckMediaType(wave(22)), media::Status::Ok);
    EXPECT_NE(decoder.Input().CheckMediaType(wave(10)), media::Status::Ok);
    EXPECT_NE(decoder.Input().CheckMediaType(wave(0)), media::Status::Ok);
}

}  // namespace
}  // namespace morvent
