// The libavformat source filter: files the ffmpeg tool writes go through our
// graph (source, the libavcodec decoders, a collecting renderer) and must give
// the tool's own pictures and sound at the container's times, seek to key
// frames, and stop without hanging whatever downstream does.
#include "pipeline/system_source.h"

#include <gtest/gtest.h>

#include <fstream>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/test_env.h"
#include "pipeline/ffmpeg_decoder.h"
#include "platform/media/graph.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

namespace morvent {
namespace {

using namespace media;

constexpr Guid kYv12 = FourccGuid(MakeFourcc('Y', 'V', '1', '2'));
constexpr Guid kPcm = FourccGuid(kWaveFormatPcm);

std::shared_ptr<FilterRegistry> Decoders() {
    auto r = std::make_shared<FilterRegistry>();
    FilterFactory f;
    f.name = "Morvent Video Decoder";
    f.classId = FourccGuid(MakeFourcc('M', 'V', 'D', 'V'));
    MediaType video;
    video.majorType = kMediaTypeVideo;
    f.inputTypes = {video};
    f.create = [] { return std::make_shared<FfmpegVideoDecoder>(); };
    r->Register(f);
    f.name = "Morvent Audio Decoder";
    f.classId = FourccGuid(MakeFourcc('M', 'V', 'D', 'A'));
    f.inputTypes[0].majorType = kMediaTypeAudio;
    f.create = [] { return std::make_shared<FfmpegAudioDecoder>(); };
    r->Register(f);
    return r;
}

// A renderer with a YV12 and a PCM input that keeps what arrives after the
// latest new segment, with times made absolute again. The audio pin can be
// told to hold every sample until released, like a sink whose queue is full.
class Collector : public Filter {
public:
    struct Track {
        std::vector<ReferenceTime> times;
        std::vector<std::uint8_t> bytes;
        std::vector<bool> sync;
        int segments = 0;
        int ends = 0;
        int flushes = 0;
    };

    class In : public InputPin {
    public:
        In(Collector& f, Guid want, const char* id, Track& track)
            : InputPin(f, id, id), m_f(f), m_want(want), m_track(track) {}
        Status CheckMediaType(const MediaType& t) override {
            return t.subtype == m_want ? Status::Ok : Status::TypeNotAccepted;
        }

    protected:
        Status OnReceive(const SamplePtr& s) override {
            if (&m_track == &m_f.audio) {
                // Polls like a sink waiting for room in its queue: a stop or a
                // flush lets the sample go.
                std::unique_lock lock(m_f.m);
                while (m_f.holdAudio && !IsFlushing() && Owner().State() != FilterState::Stopped)
                    m_f.cv.wait_for(lock, std::chrono::milliseconds(10));
            }
            std::lock_guard lock(m_f.m);
            ReferenceTime start = 0, stop = 0;
            if (Succeeded(s->GetTime(start, stop)))
                m_track.times.push_back(start + SegmentStart());
            m_track.sync.push_back(s->IsSyncPoint());
            m_track.bytes.insert(m_track.bytes.end(), s->Pointer(),
                                 s->Pointer() + s->ActualLength());
            return Status::Ok;
        }
        Status OnNewSegment(ReferenceTime, ReferenceTime, double) override {
            std::lock_guard lock(m_f.m);
            int segments = m_track.segments + 1;
            m_track = Track{};
            m_track.segments = segments;
            return Status::Ok;
        }
        Status OnEndOfStream() override {
            {
                std::lock_guard lock(m_f.m);
                ++m_track.ends;
            }
            m_f.cv.notify_all();
            return Status::Ok;
        }
        Status OnBeginFlush() override {
            m_f.cv.notify_all();
            return Status::Ok;
        }
        Status OnEndFlush() override {
            std::lock_guard lock(m_f.m);
            ++m_track.flushes;
            return Status::Ok;
        }

    private:
        Collector& m_f;
        Guid m_want;
        Track& m_track;
    };

    Collector()
        : Filter("Collector", FourccGuid(MakeFourcc('C', 'O', 'L', 'L'))),
          videoIn(*this, kYv12, "Video", video),
          audioIn(*this, kPcm, "Audio", audio) {}
    std::vector<Pin*> Pins() override { return {&videoIn, &audioIn}; }

    // Waits until every connected input saw its end of stream in (at least)
    // the given segment, counted since the collector was made.
    bool WaitEnds(int segment = 1) {
        std::unique_lock lock(m);
        auto done = [&](const In& in, const Track& t) {
            return !in.IsConnected() || (t.segments >= segment && t.ends > 0);
        };
        return cv.wait_for(lock, std::chrono::seconds(60),
                           [&] { return done(videoIn, video) && done(audioIn, audio); });
    }
    bool WaitVideoFrames(std::size_t n) {
        for (int i = 0; i < 6000; ++i) {
            {
                std::lock_guard lock(m);
                if (video.times.size() >= n || video.ends > 0)
                    return video.times.size() >= n;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    void SetHoldAudio(bool hold) {
        {
            std::lock_guard lock(m);
            holdAudio = hold;
        }
        cv.notify_all();
    }

    std::mutex m;
    std::condition_variable cv;
    Track video;             // m
    Track audio;             // m
    bool holdAudio = false;  // m
    In videoIn;
    In audioIn;
};

// A source, the decoders and the collector in one graph, the first video and
// the first audio pin connected.
struct Playback {
    FilterGraph graph{Decoders()};
    std::shared_ptr<Filter> source;
    std::shared_ptr<Collector> sink = std::make_shared<Collector>();
    OutputPin* videoPin = nullptr;
    OutputPin* audioPin = nullptr;

    explicit Playback(const std::string& path) {
        auto made = CreateSystemSource(path);
        if (!made) {
            ADD_FAILURE() << made.error().what();
            return;
        }
        source = *made;
        graph.AddFilter(source, source->Name());
        graph.AddFilter(sink, "Collector");
        graph.SetSyncSource(nullptr);
        for (OutputPin* pin : source->OutputPins()) {
            bool video = pin->Name() == "Video Stream";
            OutputPin*& slot = video ? videoPin : audioPin;
            if (slot)
                continue;
            EXPECT_EQ(graph.Connect(*pin, video ? sink->videoIn : sink->audioIn), Status::Ok)
                << pin->Id();
            slot = pin;
        }
    }
    ~Playback() {
        if (sink)
            sink->SetHoldAudio(false);
        graph.Stop();
    }
    // Absolute seek in media time through a pin; the position reached.
    ReferenceTime Seek(OutputPin* pin, ReferenceTime to) {
        std::int64_t pos = to;
        EXPECT_EQ(pin->Seeking()->SetPositions(&pos, kSeekAbsolutePositioning | kSeekReturnTime,
                                               nullptr, kSeekNoPositioning),
                  Status::Ok);
        return pos;
    }
};

class SystemSourceTest : public ::testing::Test {
protected:
    void SetUp() override { m_dir = test::MakeTempDir("syssource"); }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    // A 64x48 test picture at 10 fps with a 440 Hz tone, encoded as asked.
    std::string Make(const std::string& name, const std::string& codecs, double seconds,
                     int rate = 44100) {
        std::string path = (m_dir / name).string();
        std::string cmd =
            "ffmpeg -loglevel error -y -f lavfi -i testsrc=size=64x48:rate=10 -f lavfi"
            " -i sine=frequency=440:sample_rate=" +
            std::to_string(rate) + " -t " + std::to_string(seconds) + " " + codecs + " '" + path +
            "'";
        EXPECT_EQ(test::Run(cmd), 0) << cmd;
        return path;
    }
    std::vector<std::uint8_t> Tool(const std::string& path, const std::string& output) {
        std::string out = (m_dir / "oracle.raw").string();
        std::string cmd =
            "ffmpeg -loglevel error -y -i '" + path + "' " + output + " '" + out + "'";
        EXPECT_EQ(test::Run(cmd), 0) << cmd;
        std::string s = test::ReadFile(out);
        return {s.begin(), s.end()};
    }
    // The container's video presentation times in 100 ns from its start.
    std::vector<ReferenceTime> ProbeVideoTimes(const std::string& path) {
        std::string out = (m_dir / "probe.txt").string();
        test::Run("ffprobe -v error -show_entries format=start_time -of csv=p=0 '" + path +
                  "' > '" + out +
                  "' && ffprobe -v error -select_streams v:0 -show_entries "
                  "packet=pts_time -of csv=p=0 '" +
                  path + "' >> '" + out + "'");
        std::istringstream in(test::ReadFile(out));
        double start = 0, t = 0;
        in >> start;
        std::vector<ReferenceTime> times;
        while (in >> t) times.push_back(std::llround((t - start) * 1e7));
        std::sort(times.begin(), times.end());
        return times;
    }
    std::filesystem::path m_dir;
};

// YV12 carries V before U; the tool writes U first.
std::vector<std::uint8_t> Yv12ToI420(const std::vector<std::uint8_t>& in, int w, int h) {
    std::size_t y = static_cast<std::size_t>(w) * h, c = y / 4, frame = y + 2 * c;
    std::vector<std::uint8_t> out;
    for (std::size_t at = 0; at + frame <= in.size(); at += frame) {
        out.insert(out.end(), in.begin() + at, in.begin() + at + y);
        out.insert(out.end(), in.begin() + at + y + c, in.begin() + at + frame);
        out.insert(out.end(), in.begin() + at + y, in.begin() + at + y + c);
    }
    return out;
}

// Lossy codecs start with priming samples that the tool trims through packet
// side data; our decoder plays them. Past them the PCM must be the tool's,
// byte for byte and to its end, with at most a little more at either end
// (the tool also trims the padding of the last packet).
void ExpectSamePcmAfterPriming(const std::vector<std::uint8_t>& ours,
                               const std::vector<std::uint8_t>& tool, std::size_t frameBytes) {
    ASSERT_FALSE(tool.empty());
    ASSERT_GE(ours.size(), tool.size() / 2);
    const std::size_t probe = std::min<std::size_t>(4096, tool.size());
    const std::size_t maxLead = 4096 * frameBytes;
    for (std::size_t lead = 0; lead <= maxLead && lead + probe <= ours.size(); lead += frameBytes) {
        if (!std::equal(tool.begin(), tool.begin() + probe, ours.begin() + lead))
            continue;
        std::size_t n = std::min(tool.size(), ours.size() - lead);
        EXPECT_TRUE(std::equal(tool.begin(), tool.begin() + n, ours.begin() + lead))
            << "PCM differs after the first " << probe << " bytes";
        EXPECT_EQ(n, tool.size()) << "audio missing at the end";
        EXPECT_LE(ours.size() - lead - n, maxLead) << "too much audio";
        return;
    }
    ADD_FAILURE() << "the tool's PCM does not appear in ours";
}

TEST_F(SystemSourceTest, PlaysWhatTheToolDecodesAtTheContainersTimes) {
    // Subtypes: the RIFF FOURCC or wave tag where FFmpeg's tables have one
    // for the codec, else our own subtype with the codec id.
    struct Case {
        const char* file;
        const char* codecs;
        int rate;
        Guid video, audio;
        bool exactPcm;  // no priming to trim
    };
    const Case cases[] = {
        {"h264_aac.mp4", "-c:v libx264 -g 5 -c:a aac", 44100,
         FourccGuid(MakeFourcc('H', '2', '6', '4')), FourccGuid(0xFF), false},
        {"vp8_opus.mkv", "-c:v libvpx -g 5 -c:a libopus", 48000,
         FourccGuid(MakeFourcc('V', 'P', '8', '0')), FfmpegCodecSubtype(AV_CODEC_ID_OPUS), false},
        {"h264_vorbis.mkv", "-c:v libx264 -g 5 -c:a libvorbis", 44100,
         FourccGuid(MakeFourcc('H', '2', '6', '4')), FourccGuid(0x566F), false},
        {"theora_vorbis.ogg", "-c:v libtheora -g 5 -c:a libvorbis", 44100,
         FourccGuid(MakeFourcc('t', 'h', 'e', 'o')), FourccGuid(0x566F), false},
        // 24-bit PCM shares tag 1 with 16-bit PCM, so it needs our own subtype.
        {"vp9_pcm24.mkv", "-c:v libvpx-vp9 -g 5 -c:a pcm_s24le", 44100,
         FourccGuid(MakeFourcc('V', 'P', '9', '0')), FfmpegCodecSubtype(AV_CODEC_ID_PCM_S24LE),
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::string path = Make(c.file, c.codecs, 1.5, c.rate);
        Playback p(path);
        ASSERT_TRUE(p.videoPin && p.audioPin);
        MediaType vt, at;
        ASSERT_EQ(p.videoPin->ConnectionMediaType(vt), Status::Ok);
        ASSERT_EQ(p.audioPin->ConnectionMediaType(at), Status::Ok);
        EXPECT_EQ(vt.subtype, c.video) << DescribeType(vt);
        EXPECT_EQ(at.subtype, c.audio) << DescribeType(at);
        // Our own subtypes are among those the decoders register for.
        for (const MediaType* t : {&vt, &at}) {
            bool video = t == &vt;
            if (CodecOfFfmpegSubtype(t->subtype) != 0) {
                auto all = FfmpegCodecSubtypes(video);
                EXPECT_NE(std::find(all.begin(), all.end(), t->subtype), all.end());
                EXPECT_EQ(std::find(all.begin(), all.end(), FfmpegCodecSubtype(AV_CODEC_ID_NONE)),
                          all.end());
            }
        }
        // The codec data follows the headers, and their size fields cover it.
        EXPECT_EQ(FormatU32(vt.format, 48), vt.format.size() - 48);
        EXPECT_EQ(FormatU32(vt.format, 40), 1'000'000u);  // AvgTimePerFrame at 10 fps
        EXPECT_EQ(FormatU16(at.format, 16), at.format.size() - 18);
        EXPECT_EQ(FormatU32(at.format, 4), static_cast<std::uint32_t>(c.rate));

        ASSERT_EQ(p.graph.Run(), Status::Ok);
        ASSERT_TRUE(p.sink->WaitEnds());
        p.graph.Stop();

        std::lock_guard lock(p.sink->m);
        const auto& v = p.sink->video;
        const auto& a = p.sink->audio;
        EXPECT_EQ(v.ends, 1);
        EXPECT_EQ(a.ends, 1);
        EXPECT_EQ(v.flushes, 1);
        EXPECT_TRUE(Yv12ToI420(v.bytes, 64, 48) ==
                    Tool(path, "-f rawvideo -pix_fmt yuv420p -fps_mode passthrough"))
            << "pictures differ from the tool's (" << v.times.size() << " pictures)";
        std::vector<ReferenceTime> probed = ProbeVideoTimes(path);
        ASSERT_EQ(v.times.size(), probed.size());
        for (std::size_t i = 0; i < probed.size(); ++i)
            EXPECT_NEAR(v.times[i], probed[i], 10) << "picture " << i;

        std::vector<std::uint8_t> pcm = Tool(path, "-f s16le");
        if (c.exactPcm)
            EXPECT_TRUE(a.bytes == pcm) << a.bytes.size() << " bytes, tool " << pcm.size();
        else
            ExpectSamePcmAfterPriming(a.bytes, pcm, 2);
        ASSERT_FALSE(a.times.empty());
        EXPECT_LT(std::abs(a.times.front()), kUnitsPerSecond / 10);
    }
}

TEST_F(SystemSourceTest, SeeksToTheKeyFrameBeforeTheTargetAndPlaysOnFromThere) {
    // Key frames every 5 pictures: 0, 0.5, 1.0 and 1.5 s. Each container
    // finds them its own way (an index, cues, a bisection of the pages).
    struct Case {
        const char* file;
        const char* codecs;
    };
    const Case cases[] = {
        {"seek.mp4", "-c:v libx264 -g 5 -keyint_min 5 -sc_threshold 0 -bf 2 -c:a aac"},
        {"seek.mkv", "-c:v libvpx -g 5 -keyint_min 5 -c:a libvorbis"},
        {"seek.ogg", "-c:v libtheora -g 5 -c:a libvorbis"},
    };
    const std::size_t frame = 64 * 48 * 3 / 2;
    std::vector<std::uint8_t> all;
    std::string path;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        path = Make(c.file, c.codecs, 2);
        all = Tool(path, "-f rawvideo -pix_fmt yuv420p -fps_mode passthrough");
        ASSERT_EQ(all.size(), 20 * frame);

        Playback p(path);
        ASSERT_TRUE(p.videoPin && p.audioPin);
        std::int64_t duration = 0;
        ASSERT_EQ(p.videoPin->Seeking()->GetDuration(duration), Status::Ok);
        EXPECT_NEAR(duration, 2 * kUnitsPerSecond, kUnitsPerSecond / 20);

        // Times count from the container's start, which the sound's priming
        // may put a little before the first picture.
        const std::vector<ReferenceTime> probed = ProbeVideoTimes(path);
        ASSERT_EQ(probed.size(), 20u);
        const ReferenceTime key = probed[10];
        // Both pins asked in turn, as the back end does.
        EXPECT_EQ(p.Seek(p.videoPin, key + 2'000'000), key);
        EXPECT_EQ(p.Seek(p.audioPin, key + 2'000'000), key);
        ASSERT_EQ(p.graph.Run(), Status::Ok);
        ASSERT_TRUE(p.sink->WaitEnds());
        std::lock_guard lock(p.sink->m);
        const auto& v = p.sink->video;
        ASSERT_EQ(v.times.size(), 10u);
        EXPECT_EQ(v.times.front(), key);
        EXPECT_TRUE(Yv12ToI420(v.bytes, 64, 48) ==
                    std::vector<std::uint8_t>(all.begin() + 10 * frame, all.end()));
        // The sound starts with the packets stored around the key frame,
        // which a container may keep up to a chunk away from it.
        ASSERT_FALSE(p.sink->audio.times.empty());
        EXPECT_NEAR(p.sink->audio.times.front(), key, kUnitsPerSecond);
    }

    path = (m_dir / cases[0].file).string();
    all = Tool(path, "-f rawvideo -pix_fmt yuv420p -fps_mode passthrough");
    Playback p(path);
    ASSERT_TRUE(p.videoPin && p.audioPin);
    // Running: the pins flush, start a new segment and go on from the key frame.
    ASSERT_EQ(p.Seek(p.videoPin, 0), 0);
    ASSERT_EQ(p.graph.Run(), Status::Ok);
    ASSERT_TRUE(p.sink->WaitVideoFrames(3));
    EXPECT_EQ(p.Seek(p.videoPin, 7'000'000), 5'000'000);
    ASSERT_TRUE(p.sink->WaitEnds(2));
    std::lock_guard lock(p.sink->m);
    const auto& v = p.sink->video;
    EXPECT_EQ(v.ends, 1);
    ASSERT_EQ(v.times.size(), 15u);
    EXPECT_EQ(v.times.front(), 5'000'000);
    EXPECT_TRUE(v.sync.front());
    EXPECT_TRUE(Yv12ToI420(v.bytes, 64, 48) ==
                std::vector<std::uint8_t>(all.begin() + 5 * frame, all.end()));
}

// Vorbis codec data: three headers, the first two sizes laced in front.
std::vector<std::uint8_t> WithLongVorbisComment(const std::uint8_t* data, int size,
                                                std::size_t commentBytes) {
    std::vector<std::vector<std::uint8_t>> headers(3);
    std::size_t at = 1, sizes[2] = {};
    for (std::size_t& n : sizes) {
        while (at < static_cast<std::size_t>(size) && data[at] == 255) n += data[at++];
        n += data[at++];
    }
    headers[0].assign(data + at, data + at + sizes[0]);
    headers[2].assign(data + at + sizes[0] + sizes[1], data + size);
    // A comment header with one long comment: type 3, "vorbis", an empty
    // vendor, one entry, the framing bit.
    auto put32 = [](std::vector<std::uint8_t>& v, std::uint32_t x) {
        for (int i = 0; i < 4; ++i) v.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
    };
    std::vector<std::uint8_t>& c = headers[1];
    c = {3, 'v', 'o', 'r', 'b', 'i', 's'};
    put32(c, 0);
    put32(c, 1);
    put32(c, static_cast<std::uint32_t>(commentBytes));
    c.insert(c.end(), commentBytes, 'x');
    c.push_back(1);
    std::vector<std::uint8_t> out = {2};
    for (int h = 0; h < 2; ++h) {
        std::size_t n = headers[h].size();
        for (; n >= 255; n -= 255) out.push_back(255);
        out.push_back(static_cast<std::uint8_t>(n));
    }
    for (auto& h : headers) out.insert(out.end(), h.begin(), h.end());
    return out;
}

// Rewrites an Ogg Vorbis file as Matroska with the given codec data.
bool RemuxVorbis(const std::string& from, const std::string& to, std::size_t commentBytes) {
    AVFormatContext* in = nullptr;
    if (avformat_open_input(&in, from.c_str(), nullptr, nullptr) < 0)
        return false;
    AVFormatContext* out = nullptr;
    bool ok = avformat_find_stream_info(in, nullptr) >= 0 && in->nb_streams == 1 &&
              avformat_alloc_output_context2(&out, nullptr, "matroska", to.c_str()) >= 0;
    AVStream* os = ok ? avformat_new_stream(out, nullptr) : nullptr;
    if (os) {
        avcodec_parameters_copy(os->codecpar, in->streams[0]->codecpar);
        os->codecpar->codec_tag = 0;
        AVCodecParameters* par = os->codecpar;
        std::vector<std::uint8_t> extra =
            WithLongVorbisComment(par->extradata, par->extradata_size, commentBytes);
        av_freep(&par->extradata);
        par->extradata =
            static_cast<std::uint8_t*>(av_mallocz(extra.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        std::copy(extra.begin(), extra.end(), par->extradata);
        par->extradata_size = static_cast<int>(extra.size());
        os->time_base = in->streams[0]->time_base;
        ok = avio_open(&out->pb, to.c_str(), AVIO_FLAG_WRITE) >= 0 &&
             avformat_write_header(out, nullptr) >= 0;
    }
    if (ok) {
        AVPacket* pkt = av_packet_alloc();
        while (av_read_frame(in, pkt) >= 0) {
            av_packet_rescale_ts(pkt, in->streams[0]->time_base, os->time_base);
            pkt->stream_index = 0;
            ok = av_interleaved_write_frame(out, pkt) >= 0 && ok;
        }
        av_packet_free(&pkt);
        ok = av_write_trailer(out) >= 0 && ok;
    }
    if (out && out->pb)
        avio_closep(&out->pb);
    avformat_free_context(out);
    avformat_close_input(&in);
    return ok;
}

TEST_F(SystemSourceTest, CodecHeadersBeyondSixtyFourKilobytesReachTheDecoder) {
    // Vorbis keeps its comments (cover art, in tagged files) in the codec
    // data, which may outgrow WAVEFORMATEX's 16-bit size field.
    std::string ogg = (m_dir / "tone.ogg").string(), mkv = (m_dir / "tagged.mkv").string();
    ASSERT_EQ(test::Run("ffmpeg -loglevel error -y -f lavfi -i sine=frequency=440:duration=1 "
                        "-c:a libvorbis '" +
                        ogg + "'"),
              0);
    ASSERT_TRUE(RemuxVorbis(ogg, mkv, 80000));
    Playback p(mkv);
    ASSERT_TRUE(p.audioPin);
    MediaType at;
    ASSERT_EQ(p.audioPin->ConnectionMediaType(at), Status::Ok);
    EXPECT_GT(at.format.size(), 80000u);
    EXPECT_EQ(FormatU16(at.format, 16), kWaveExtraFollows);
    ASSERT_EQ(p.graph.Run(), Status::Ok);
    ASSERT_TRUE(p.sink->WaitEnds());
    std::lock_guard lock(p.sink->m);
    ExpectSamePcmAfterPriming(p.sink->audio.bytes, Tool(mkv, "-f s16le"), 2);
}

TEST_F(SystemSourceTest, APinHeldDownstreamNeitherStallsTheOthersNorHangsAStop) {
    std::string path = Make("held.mkv", "-c:v libx264 -g 5 -c:a libvorbis", 2);
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        Playback p(path);
        ASSERT_TRUE(p.videoPin && p.audioPin);
        p.sink->SetHoldAudio(true);
        if (round % 2)
            p.Seek(p.videoPin, 5'000'000);
        ASSERT_EQ(p.graph.Run(), Status::Ok);
        // Two seconds of sound fit in the audio queue, so the pictures run to the end.
        ASSERT_TRUE(p.sink->WaitVideoFrames(round % 2 ? 15 : 20));
        {
            std::unique_lock lock(p.sink->m);
            EXPECT_TRUE(p.sink->cv.wait_for(lock, std::chrono::seconds(30),
                                            [&] { return p.sink->video.ends == 1; }));
            EXPECT_EQ(p.sink->audio.ends, 0);
        }
        // Stopping while the audio pin is held must not hang.
        EXPECT_EQ(p.graph.Stop(), Status::Ok);
    }
}

TEST_F(SystemSourceTest, ATruncatedFilePlaysWhatItHoldsAndEnds) {
    std::string whole = Make("whole.mkv", "-c:v libx264 -g 5 -c:a libvorbis", 2);
    std::string cut = (m_dir / "cut.mkv").string();
    std::string bytes = test::ReadFile(whole);
    test::WriteFile(cut, bytes.substr(0, bytes.size() * 3 / 5));
    int level = av_log_get_level();
    av_log_set_level(AV_LOG_QUIET);
    Playback p(cut);
    av_log_set_level(level);
    ASSERT_TRUE(p.videoPin && p.audioPin);
    ASSERT_EQ(p.graph.Run(), Status::Ok);
    ASSERT_TRUE(p.sink->WaitEnds());
    std::lock_guard lock(p.sink->m);
    const std::vector<std::uint8_t> pictures =
        Tool(cut, "-f rawvideo -pix_fmt yuv420p -fps_mode passthrough");
    EXPECT_GT(p.sink->video.times.size(), 5u);
    EXPECT_TRUE(Yv12ToI420(p.sink->video.bytes, 64, 48) == pictures);
    EXPECT_EQ(p.sink->audio.ends, 1);
}

TEST_F(SystemSourceTest, MissingAndGarbageFilesGiveAnErrorNamingTheFile) {
    std::string garbage = (m_dir / "garbage.mkv").string();
    std::string bytes(4096, '\0');
    std::uint32_t seed = 7;
    for (char& b : bytes) b = static_cast<char>((seed = seed * 1103515245 + 12345) >> 16);
    test::WriteFile(garbage, bytes);
    std::string empty = (m_dir / "empty.mp4").string();
    test::WriteFile(empty, "");
    // libavformat's complaints about the garbage are expected; keep them off the log.
    int level = av_log_get_level();
    av_log_set_level(AV_LOG_QUIET);
    for (const std::string& path : {(m_dir / "missing.mkv").string(), garbage, empty}) {
        auto made = CreateSystemSource(path);
        ASSERT_FALSE(made.ok()) << path;
        EXPECT_NE(made.error().what().find(path), std::string::npos) << made.error().what();
    }
    av_log_set_level(level);
    auto missing = CreateSystemSource((m_dir / "missing.mkv").string());
    EXPECT_NE(missing.error().what().find("No such file"), std::string::npos)
        << missing.error().what();
}

// Four gigabytes of zeros behind an AVI header: FFmpeg would read them all
// looking for the streams. The open gives up at its time limit instead.
TEST_F(SystemSourceTest, AnOpenThatReadsForeverGivesUpAtItsLimit) {
    const std::string path = (m_dir / "zeros.avi").string();
    {
        std::ofstream f(path, std::ios::binary);
        f.write(
            "RIFF\xf8\xff\xff\xff"
            "AVI LIST",
            16);
    }
    std::filesystem::resize_file(path, 4ull << 30);  // sparse: no disk space taken
    int level = av_log_get_level();
    av_log_set_level(AV_LOG_QUIET);
    auto made = CreateSystemSource(path, std::chrono::milliseconds(500));
    av_log_set_level(level);
    ASSERT_FALSE(made.ok());
    EXPECT_NE(made.error().what().find("Gave up"), std::string::npos) << made.error().what();
    EXPECT_NE(made.error().what().find(path), std::string::npos) << made.error().what();
    std::filesystem::remove(path);
}

}  // namespace
}  // namespace morvent
