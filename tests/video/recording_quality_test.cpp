// What a recording looks like: real pictures (ffmpeg's test pattern) through
// the recorder's encoder at every size and bit rate, read back from the MVR
// file and decoded with FFmpeg's Snow decoder, against the source scaled to
// that size. Prints the PSNR and the bit rate reached for each pair.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include "common/require.h"
#include "common/test_env.h"
#include "input/mvr_file.h"
#include "video/capture.h"
#include "video/recorder.h"

namespace morvent {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kSourceWidth = 352, kSourceHeight = 288;
constexpr int kFrames = 50;  // 2 s at 25 frames per second

// The source as YV12 frames (ffmpeg writes Y, U, V; the canonical frame
// holds V before U).
std::vector<std::vector<std::uint8_t>> SourceFrames(const fs::path& dir, FrameLayout* layout) {
    const fs::path raw = dir / "source.yuv";
    if (test::Run("ffmpeg -v error -y -f lavfi -i testsrc2=size=352x288:rate=25 -frames:v " +
                  std::to_string(kFrames) + " -pix_fmt yuv420p -f rawvideo '" + raw.string() +
                  "'") != 0)
        return {};
    *layout = *MakeFrameLayout(kSourceWidth, kSourceHeight, kSourceWidth);
    const std::string bytes = test::ReadFile(raw);
    const std::size_t y = kSourceWidth * kSourceHeight, c = y / 4;
    std::vector<std::vector<std::uint8_t>> frames;
    for (std::size_t at = 0; at + y + 2 * c <= bytes.size(); at += y + 2 * c) {
        std::vector<std::uint8_t> f(layout->frameBytes);
        std::memcpy(f.data(), bytes.data() + at, y);
        std::memcpy(f.data() + layout->uOffset, bytes.data() + at + y, c);
        std::memcpy(f.data() + layout->vOffset, bytes.data() + at + y + c, c);
        frames.push_back(std::move(f));
    }
    return frames;
}

struct Measure {
    double psnr = 0;      // the decoded picture against the picture given, in RGB
    double lumaPsnr = 0;  // the codec alone: luma against the luma it was given
    double kbps = 0;
    int decoded = 0;
};

// Decodes every picture of the recording and compares it with the picture
// the encoder was given.
Measure Compare(const fs::path& path, const std::vector<CapturedPicture>& given) {
    Measure m;
    std::string error;
    MvrFile file(path.string(), &error);
    EXPECT_EQ(file.OpenError(), ReaderOpenError::kNone) << error;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_SNOW);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->width = static_cast<int>(file.Video().width);
    ctx->height = static_cast<int>(file.Video().height);
    EXPECT_EQ(avcodec_open2(ctx, codec, nullptr), 0);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    const std::uint32_t w = file.Video().width, h = file.Video().height;
    SwsContext* sws = sws_getContext(w, h, AV_PIX_FMT_YUV420P, w, h, AV_PIX_FMT_BGR24, SWS_BILINEAR,
                                     nullptr, nullptr, nullptr);
    // The luma the encoder was given, converted the way the encoder does.
    SwsContext* toYuv = sws_getContext(w, h, AV_PIX_FMT_BGR24, w, h, AV_PIX_FMT_YUV420P,
                                       SWS_BILINEAR, nullptr, nullptr, nullptr);
    AVFrame* given420 = av_frame_alloc();
    given420->format = AV_PIX_FMT_YUV420P;
    given420->width = static_cast<int>(w);
    given420->height = static_cast<int>(h);
    av_frame_get_buffer(given420, 0);
    double lumaSquared = 0;
    std::uint64_t lumaSamples = 0;
    std::vector<std::uint8_t> buffer(1 << 20), bgr(std::size_t{w} * h * 3);
    double squared = 0;
    std::uint64_t samples = 0, bytes = 0;
    for (;;) {
        std::uint32_t size = static_cast<std::uint32_t>(buffer.size());
        std::int64_t time = 0;
        std::uint32_t flags = 0;
        if (file.ReadVideoSample(0, buffer.data(), &size, &time, &flags) != kSampleOk)
            break;
        bytes += size;
        av_new_packet(packet, static_cast<int>(size));
        std::memcpy(packet->data, buffer.data(), size);
        EXPECT_EQ(avcodec_send_packet(ctx, packet), 0);
        av_packet_unref(packet);
        while (avcodec_receive_frame(ctx, frame) == 0) {
            std::uint8_t* out[1] = {bgr.data()};
            const int outStride[1] = {static_cast<int>(w * 3)};
            sws_scale(sws, frame->data, frame->linesize, 0, static_cast<int>(h), out, outStride);
            if (m.decoded < static_cast<int>(given.size())) {
                const CapturedPicture& ref = given[static_cast<std::size_t>(m.decoded)];
                for (std::uint32_t y = 0; y < h; ++y)
                    for (std::uint32_t x = 0; x < w * 3; ++x) {
                        const double d = double(bgr[y * w * 3 + x]) -
                                         double(ref.rows[(h - 1 - y) * ref.Stride() + x]);
                        squared += d * d;
                        ++samples;
                    }
                const std::uint8_t* src[1] = {ref.rows.data() + (h - 1) * ref.Stride()};
                const int srcStride[1] = {-static_cast<int>(ref.Stride())};
                sws_scale(toYuv, src, srcStride, 0, static_cast<int>(h), given420->data,
                          given420->linesize);
                for (std::uint32_t y = 0; y < h; ++y)
                    for (std::uint32_t x = 0; x < w; ++x) {
                        const double d = double(frame->data[0][y * frame->linesize[0] + x]) -
                                         double(given420->data[0][y * given420->linesize[0] + x]);
                        lumaSquared += d * d;
                        ++lumaSamples;
                    }
            }
            ++m.decoded;
        }
    }
    sws_freeContext(sws);
    sws_freeContext(toYuv);
    av_frame_free(&given420);
    const double lumaMse = lumaSamples ? lumaSquared / double(lumaSamples) : 1e9;
    m.lumaPsnr = 10 * std::log10(255.0 * 255.0 / std::max(lumaMse, 1e-9));
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&ctx);
    const double mse = samples ? squared / double(samples) : 1e9;
    m.psnr = 10 * std::log10(255.0 * 255.0 / std::max(mse, 1e-9));
    m.kbps = double(bytes) * 8 / (kFrames / 25.0) / 1000;
    return m;
}

TEST(RecordingQuality, EverySizeAndBitRate) {
    MORVENT_REQUIRE(test::HaveTool("ffmpeg"), "ffmpeg");
    const fs::path dir = test::MakeTempDir("quality");
    FrameLayout layout;
    const auto frames = SourceFrames(dir, &layout);
    ASSERT_EQ(frames.size(), static_cast<std::size_t>(kFrames));
    std::printf("size      target kbit/s  reached kbit/s  PSNR RGB dB  PSNR luma dB\n");
    for (const RecordingSize& size : kRecordingSizes) {
        double lastPsnr = 0;
        for (std::uint32_t kbps : kRecordingBitratesKbps) {
            RecordingParams params;
            params.width = size.width;
            params.height = size.height;
            params.bitrateKbps = kbps;
            params.rate = 25;
            params.scale = 1;
            const fs::path path = dir / "q.mvr";
            auto encoder = SnowMvrEncoder::Create(path.string(), params);
            ASSERT_TRUE(encoder.ok()) << encoder.error().what();
            std::vector<CapturedPicture> given;
            for (int i = 0; i < kFrames; ++i) {
                auto picture = CaptureFrame(frames[static_cast<std::size_t>(i)].data(), layout,
                                            size.width, size.height);
                ASSERT_TRUE(picture);
                ASSERT_TRUE((*encoder)->EncodeVideo(*picture, i * 400'000).ok());
                given.push_back(std::move(*picture));
            }
            ASSERT_TRUE((*encoder)->Finish().ok());
            const Measure m = Compare(path, given);
            std::printf("%3ux%-3u   %6u          %8.1f        %5.2f        %5.2f\n", size.width,
                        size.height, kbps, m.kbps, m.psnr, m.lumaPsnr);
            EXPECT_EQ(m.decoded, kFrames);
            // The rate asked for is kept (small pictures may need less than
            // the highest rates), the codec's picture is faithful at every
            // rate and better for more bits, and the whole path (colour
            // conversions and the halved chroma included) stays close.
            EXPECT_LT(m.kbps, kbps * 1.15) << size.width << " at " << kbps;
            EXPECT_GT(m.lumaPsnr, 30.0) << size.width << " at " << kbps;
            EXPECT_GT(m.lumaPsnr, lastPsnr) << size.width << " at " << kbps;
            EXPECT_GT(m.psnr, 18.0) << size.width << " at " << kbps;
            lastPsnr = m.lumaPsnr;
        }
    }
    fs::remove_all(dir);
}

}  // namespace
}  // namespace morvent
