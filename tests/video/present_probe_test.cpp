// morvent-probe present on a clip made by the ffmpeg tool: the PNG it writes
// shows the clip's colour in every mode. Skipped when the probe or ffmpeg
// has not been built or installed.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <filesystem>
#include <string>

#include "common/require.h"
#include "common/test_env.h"

namespace morvent {
namespace {

// The centre pixel of a PNG as 0xRRGGBB; -1 when it cannot be decoded.
long CentrePixel(const std::string& data, int* width, int* height) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_PNG);
    AVCodecContext* c = codec ? avcodec_alloc_context3(codec) : nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    long result = -1;
    if (c && packet && frame && avcodec_open2(c, codec, nullptr) == 0 &&
        av_new_packet(packet, static_cast<int>(data.size())) == 0) {
        std::copy(data.begin(), data.end(), packet->data);
        if (avcodec_send_packet(c, packet) == 0 && avcodec_receive_frame(c, frame) == 0 &&
            frame->format == AV_PIX_FMT_RGB24) {
            *width = frame->width;
            *height = frame->height;
            const std::uint8_t* p =
                frame->data[0] + (frame->height / 2) * frame->linesize[0] + (frame->width / 2) * 3;
            result = static_cast<long>(p[0]) << 16 | p[1] << 8 | p[2];
        }
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&c);
    return result;
}

// Rows of a PNG holding a pixel that `match` accepts (r, g, b): the first
// and the last, or -1 when there is none or it cannot be decoded.
template <typename Match>
std::pair<int, int> RowsWith(const std::string& data, Match match) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_PNG);
    AVCodecContext* c = codec ? avcodec_alloc_context3(codec) : nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    std::pair<int, int> rows{-1, -1};
    if (c && packet && frame && avcodec_open2(c, codec, nullptr) == 0 &&
        av_new_packet(packet, static_cast<int>(data.size())) == 0) {
        std::copy(data.begin(), data.end(), packet->data);
        if (avcodec_send_packet(c, packet) == 0 && avcodec_receive_frame(c, frame) == 0 &&
            frame->format == AV_PIX_FMT_RGB24) {
            for (int y = 0; y < frame->height; ++y) {
                const std::uint8_t* row = frame->data[0] + y * frame->linesize[0];
                for (int x = 0; x < frame->width; ++x) {
                    if (match(row[3 * x], row[3 * x + 1], row[3 * x + 2])) {
                        if (rows.first < 0)
                            rows.first = y;
                        rows.second = y;
                        break;
                    }
                }
            }
        }
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&c);
    return rows;
}

std::pair<int, int> WhiteRows(const std::string& data) {
    return RowsWith(data, [](int r, int g, int b) { return r > 200 && g > 200 && b > 200; });
}

// The probe and a clip of ffmpeg's red in a fresh home. Lossless 4:2:0, so
// the decoded samples are Y 81, U 90, V 240.
class PresentProbe : public ::testing::Test {
protected:
    void SetUp() override {
        MORVENT_REQUIRE(std::filesystem::exists(probe), probe);
        MORVENT_REQUIRE(test::HaveTool("ffmpeg"), "ffmpeg");
        ASSERT_EQ(test::Run("ffmpeg -v error -y -f lavfi -i color=c=red:s=66x50:r=5 -t 1 -c:v ffv1 "
                            "-pix_fmt yuv420p '" +
                            clip + "'"),
                  0);
    }

    const std::filesystem::path probe = std::filesystem::path(MORVENT_BINARY_DIR) / "morvent-probe";
    test::TempHome home;
    const std::filesystem::path dir = home.path();
    const std::string clip = (dir / "red.avi").string();
};

TEST_F(PresentProbe, EveryModeWritesThePicture) {
    for (int mode = 1; mode <= 9; ++mode) {
        SCOPED_TRACE(mode);
        const std::string out = (dir / ("m" + std::to_string(mode) + ".png")).string();
        ASSERT_EQ(test::Run("SDL_VIDEODRIVER=offscreen '" + probe.string() + "' present '" + clip +
                            "' --mode " + std::to_string(mode) + " --out '" + out +
                            "' --at 0.4 >/dev/null"),
                  0);
        int w = 0, h = 0;
        const long centre = CentrePixel(test::ReadFile(out), &w, &h);
        EXPECT_EQ(w, 64);  // rounded down to a multiple of 4
        EXPECT_EQ(h, 48);
        ASSERT_GE(centre, 0);
        EXPECT_GE(centre >> 16, 0xF8);
        EXPECT_LE((centre >> 8) & 0xFF, 4);
        EXPECT_LE(centre & 0xFF, 4);
    }
    // A missing file and a bad mode fail with their own statuses.
    EXPECT_EQ(test::Run("'" + probe.string() + "' present '" + (dir / "none.avi").string() +
                        "' --mode 1 --out x.png 2>/dev/null"),
              1);
    EXPECT_EQ(test::Run("'" + probe.string() + "' present '" + clip +
                        "' --mode 10 --out x.png 2>/dev/null"),
              2);
}

// An option file switches the filters on before the frame is shown: the
// negative of red is cyan. Anything else in an option file's place fails.
TEST_F(PresentProbe, OptionFilesApplyTheFilters) {
    const std::string options = (dir / "negative.mvo").string();
    test::WriteFile(options, "<Settings><VideFilters Negative=\"true\"/></Settings>");
    const std::string out = (dir / "negative.png").string();
    ASSERT_EQ(test::Run("SDL_VIDEODRIVER=offscreen '" + probe.string() + "' present '" + clip +
                        "' '" + options + "' --mode 4 --out '" + out + "' --at 0.4 >/dev/null"),
              0);
    int w = 0, h = 0;
    const long centre = CentrePixel(test::ReadFile(out), &w, &h);
    ASSERT_GE(centre, 0);
    EXPECT_LE(centre >> 16, 8);
    EXPECT_GE((centre >> 8) & 0xFF, 0xF8);
    EXPECT_GE(centre & 0xFF, 0xF8);

    EXPECT_EQ(test::Run("SDL_VIDEODRIVER=offscreen '" + probe.string() + "' present '" + clip +
                        "' '" + clip + "' --mode 4 --out '" + out + "' 2>/dev/null"),
              1);
}

// Subtitles visible at the time and an on-screen message are drawn into
// the frame: white text low in the picture, nothing white elsewhere.
TEST_F(PresentProbe, SubtitlesAndMessagesAreDrawnIntoTheFrame) {
    const std::string big = (dir / "red-big.avi").string();
    ASSERT_EQ(test::Run("ffmpeg -v error -y -f lavfi -i color=c=red:s=320x240:r=5 -t 2 -c:v ffv1 "
                        "-pix_fmt yuv420p '" +
                        big + "'"),
              0);
    const std::string srt = (dir / "red-big.srt").string();
    test::WriteFile(srt, "1\n00:00:00,500 --> 00:00:01,500\nSubtitle\n\n");
    const std::string out = (dir / "subs.png").string();
    auto present = [&](const std::string& extra) {
        return test::Run("SDL_VIDEODRIVER=offscreen '" + probe.string() + "' present '" + big +
                         "' --out '" + out + "' " + extra + " >/dev/null 2>&1");
    };
    ASSERT_EQ(present("--at 1 --subtitles '" + srt + "'"), 0);
    const auto [first, last] = WhiteRows(test::ReadFile(out));
    EXPECT_GT(first, 240 / 2);
    EXPECT_LT(last, 240 - 240 * 4 / 100);                         // above the bottom margin
    ASSERT_EQ(present("--at 1.8 --subtitles '" + srt + "'"), 0);  // after the entry
    EXPECT_EQ(WhiteRows(test::ReadFile(out)).first, -1);
    // The message is light green, at the bottom.
    ASSERT_EQ(present("--at 1.8 --osd Paused"), 0);
    const auto green = RowsWith(test::ReadFile(out),
                                [](int r, int g, int b) { return g > 200 && r < 180 && b < 180; });
    EXPECT_GE(green.first, 240 - 24);
    EXPECT_EQ(present("--at 1 --subtitles '" + (dir / "none.srt").string() + "'"), 1);
}

}  // namespace
}  // namespace morvent
