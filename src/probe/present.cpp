// morvent-probe present: one decoded frame through a chosen presenter mode in
// an offscreen window, read back and written as a PNG, so that the modes can
// be looked at and compared with each other and with other players. Option
// files (".mvo") named after the file are read in turn, as the player
// imports them, and the frame goes through the picture step (video filters,
// post-processing, colour balance) with their settings before it is shown.
// With --subtitles the file's entries visible at that time are drawn into
// the frame, and with --osd an on-screen message, by the same chain steps
// the player runs.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/live_options.h"
#include "platform/display/display.h"
#include "probe/probe.h"
#include "store/settings.h"
#include "subtitles/subtitle_render.h"
#include "video/convert.h"
#include "video/frame_chain.h"
#include "video/osd.h"
#include "video/video_output.h"

namespace morvent::probe {
namespace {

// The largest picture side the tool presents; the offscreen window is the
// picture's size.
constexpr int kMaxSide = 8192;

// Decodes one video frame with FFmpeg, at or after a given time, and converts it into the player's
// YV12 frame layout. The frame can pass through the picture step with settings from option files,
// and subtitles and an OSD message can be drawn into it. It is then handed to a VideoOutput in an
// offscreen SDL window that allows one presenter mode besides the window path. The window's pixels
// are read back and encoded as an RGB PNG with FFmpeg's PNG encoder. The deleter structs tie
// FFmpeg's contexts, frames and packets to unique_ptr, so every early return releases them.
struct FormatCloser {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecCloser {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
// FFmpeg's free functions take the address of a pointer; each deleter hands them the address of
// its own copy, leaving the unique_ptr untouched.
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};

// Turns a negative FFmpeg return code into its message text.
std::string AvError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// Decodes the first frame at or after seconds; null with a message on failure.
std::unique_ptr<AVFrame, FrameFree> DecodeFrame(const std::string& path, double seconds,
                                                std::string* error) {
    AVFormatContext* raw = nullptr;
    int rc = avformat_open_input(&raw, path.c_str(), nullptr, nullptr);
    if (rc < 0) {
        *error = "cannot open " + path + ": " + AvError(rc);
        return nullptr;
    }
    // Owned from here on, so every later return closes the input.
    std::unique_ptr<AVFormatContext, FormatCloser> format(raw);
    if ((rc = avformat_find_stream_info(format.get(), nullptr)) < 0) {
        *error = "no stream information in " + path + ": " + AvError(rc);
        return nullptr;
    }
    const AVCodec* codec = nullptr;
    // Picks the file's best video stream together with a decoder for it; a stream with no decoder
    // fails here.
    const int index = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (index < 0 || !codec) {
        *error = "no decodable video stream in " + path;
        return nullptr;
    }
    AVStream* stream = format->streams[index];
    std::unique_ptr<AVCodecContext, CodecCloser> decoder(avcodec_alloc_context3(codec));
    if (!decoder || avcodec_parameters_to_context(decoder.get(), stream->codecpar) < 0 ||
        (rc = avcodec_open2(decoder.get(), codec, nullptr)) < 0) {
        *error = "cannot open the decoder for " + path;
        return nullptr;
    }
    std::int64_t target = AV_NOPTS_VALUE;
    if (seconds > 0) {
        // Seconds become stream units: 2.5 s is 2500000 µs, which in a 1/90000 time base becomes
        // 225000.
        target = av_rescale_q(static_cast<std::int64_t>(seconds * AV_TIME_BASE), AV_TIME_BASE_Q,
                              stream->time_base);
        // A file that cannot seek is read from its start instead.
        if (av_seek_frame(format.get(), index, target, AVSEEK_FLAG_BACKWARD) >= 0)
            avcodec_flush_buffers(decoder.get());
    }
    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
    bool draining = false;
    while (true) {
        rc = avcodec_receive_frame(decoder.get(), frame.get());
        if (rc == 0) {
            const std::int64_t pts = frame->best_effort_timestamp;
            // With no target, or a frame without a timestamp, the first frame decoded is returned.
            if (target == AV_NOPTS_VALUE || pts == AV_NOPTS_VALUE || pts >= target)
                return frame;
            continue;
        }
        // Any result other than needing more input, including the decoder's end after draining,
        // ends the loop with no frame.
        if (rc == AVERROR_EOF || (rc != AVERROR(EAGAIN)))
            break;
        if (draining)
            break;
        rc = av_read_frame(format.get(), packet.get());
        // At the end of the file a null packet puts the decoder into draining, so frames it still
        // holds come out before it reports its end.
        if (rc < 0) {
            draining = true;
            avcodec_send_packet(decoder.get(), nullptr);
            continue;
        }
        // Packets of other streams are dropped, and each packet is unreferenced before the next
        // read reuses it.
        if (packet->stream_index == index)
            avcodec_send_packet(decoder.get(), packet.get());
        av_packet_unref(packet.get());
    }
    *error = "no frame decoded from " + path;
    return nullptr;
}

// The decoded picture as one of our YV12 frames; false with a message.
bool ToYV12(const AVFrame& in, std::vector<std::uint8_t>* frame, FrameLayout* layout,
            std::string* error) {
    // Both sides must lie in 1..kMaxSide before a layout is made.
    if (in.width <= 0 || in.height <= 0 || in.width > kMaxSide || in.height > kMaxSide) {
        *error = "picture size out of range";
        return false;
    }
    auto l = MakeFrameLayout(static_cast<std::uint32_t>(in.width),
                             static_cast<std::uint32_t>(in.height));
    if (!l.ok()) {
        *error = l.error().what();
        return false;
    }
    *layout = l.value();
    // The frame is zero-filled to the layout's full size, so the padding outside the picture is
    // defined.
    frame->assign(layout->frameBytes, 0);
    // Anything but 4:2:0 goes through libswscale into yuv420p first.
    const AVFrame* src = &in;
    std::unique_ptr<AVFrame, FrameFree> converted;
    // YUVJ420P has the same plane layout as YUV420P and is copied as it is; other formats are
    // converted at the same size, only the pixel format changing.
    if (in.format != AV_PIX_FMT_YUV420P && in.format != AV_PIX_FMT_YUVJ420P) {
        converted.reset(av_frame_alloc());
        converted->format = AV_PIX_FMT_YUV420P;
        converted->width = in.width;
        converted->height = in.height;
        SwsContext* sws =
            sws_getContext(in.width, in.height, static_cast<AVPixelFormat>(in.format), in.width,
                           in.height, AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
        if (!sws || av_frame_get_buffer(converted.get(), 0) < 0) {
            // The scaler is freed on every path; libswscale accepts a null context here.
            sws_freeContext(sws);
            *error = "cannot convert the decoded picture";
            return false;
        }
        sws_scale(sws, in.data, in.linesize, 0, in.height, converted->data, converted->linesize);
        sws_freeContext(sws);
        src = converted.get();
    }
    // FFmpeg keeps Cb in data[1] and Cr in data[2]; they are passed as data[2] then data[1], with
    // the luma pitch and the Cb plane's pitch.
    ConstPlanes planes{src->data[0], src->data[2], src->data[1],
                       static_cast<std::size_t>(src->linesize[0]),
                       static_cast<std::size_t>(src->linesize[1])};
    if (!CopyYV12(planes, frame->data(), *layout)) {
        *error = "cannot copy the decoded picture";
        return false;
    }
    return true;
}

// Writes 0x00RRGGBB pixels as an RGB PNG through libavcodec's encoder.
bool WritePng(const std::string& path, const std::vector<std::uint32_t>& pixels, int width,
              int height, std::string* error) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
    std::unique_ptr<AVCodecContext, CodecCloser> encoder(codec ? avcodec_alloc_context3(codec)
                                                               : nullptr);
    if (!encoder) {
        *error = "no PNG encoder";
        return false;
    }
    encoder->width = width;
    encoder->height = height;
    encoder->pix_fmt = AV_PIX_FMT_RGB24;
    // A video encoder must have a time base set before it opens.
    encoder->time_base = {1, 25};
    if (avcodec_open2(encoder.get(), codec, nullptr) < 0) {
        *error = "cannot open the PNG encoder";
        return false;
    }
    std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
    frame->format = AV_PIX_FMT_RGB24;
    frame->width = width;
    frame->height = height;
    if (av_frame_get_buffer(frame.get(), 0) < 0) {
        *error = "out of memory";
        return false;
    }
    // Each 0x00RRGGBB pixel splits into three bytes, e.g. 0x00336699 into 0x33, 0x66, 0x99, and
    // the top byte is dropped. Rows are written at the frame's linesize, which may be more than 3
    // × width.
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = frame->data[0] + static_cast<std::size_t>(y) * frame->linesize[0];
        for (int x = 0; x < width; ++x) {
            const std::uint32_t p = pixels[static_cast<std::size_t>(y) * width + x];
            row[3 * x] = static_cast<std::uint8_t>(p >> 16);
            row[3 * x + 1] = static_cast<std::uint8_t>(p >> 8);
            row[3 * x + 2] = static_cast<std::uint8_t>(p);
        }
    }
    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    // One send and one receive: the packet for the single frame is taken without a flush.
    if (avcodec_send_frame(encoder.get(), frame.get()) < 0 ||
        avcodec_receive_packet(encoder.get(), packet.get()) < 0) {
        *error = "PNG encoding failed";
        return false;
    }
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) {
        *error = "cannot write " + path;
        return false;
    }
    // A short write and a failed close report the same error.
    const bool ok =
        std::fwrite(packet->data, 1, packet->size, out) == static_cast<std::size_t>(packet->size);
    if (std::fclose(out) != 0 || !ok) {
        *error = "cannot write " + path;
        return false;
    }
    return true;
}

// The mask that allows exactly one mode (mode 1 needs nothing but the window path).
std::uint32_t MaskForMode(int mode) {
    // RGB24 and RGB32 share one mask, so RunPresent also refuses the 32-bit format for mode
    // kModeRgb24. The window mode and unknown modes give 0, leaving only kMaskWindow.
    switch (mode) {
        case kModeRgb16:
            return kMaskRgb16;
        case kModeRgb24:
        case kModeRgb32:
            return kMaskRgb24And32;
        case kModeYV12:
            return kMaskYV12;
        case kModeUYVY:
            return kMaskUYVY;
        case kModeYUY2:
            return kMaskYUY2;
        case kModeYVYU:
            return kMaskYVYU;
        case kModeOffline:
            return kMaskOffline;
        default:
            return 0;
    }
}

int RunPresent(const std::vector<std::string>& args) {
    std::string path, out, subtitles, osd;
    std::vector<std::string> optionFiles;
    int mode = kModeWindow;
    double at = 0;
    // A value flag at the end of the list, with nothing after it, falls through to the branches
    // below and ends the parse with 2.
    for (std::size_t i = 0; i < args.size(); ++i) {
        const bool more = i + 1 < args.size();
        if (args[i] == "--mode" && more) {
            char* end = nullptr;
            const long m = std::strtol(args[++i].c_str(), &end, 10);
            // The whole text must be a number in kModeWindow..kModeOffline.
            if (*end != '\0' || m < kModeWindow || m > kModeOffline)
                return 2;
            mode = static_cast<int>(m);
        } else if (args[i] == "--out" && more) {
            out = args[++i];
        } else if (args[i] == "--subtitles" && more) {
            subtitles = args[++i];
        } else if (args[i] == "--osd" && more) {
            osd = args[++i];
        } else if (args[i] == "--at" && more) {
            char* end = nullptr;
            at = std::strtod(args[++i].c_str(), &end);
            // !(at >= 0) also rejects NaN; the upper bound keeps the later product at * 10'000'000
            // well inside a 64-bit integer (at most 1e16).
            if (*end != '\0' || !(at >= 0) || at > 1e9)
                return 2;
        } else if (path.empty() && args[i].rfind("--", 0) != 0) {
            path = args[i];
        } else if (args[i].rfind("--", 0) != 0) {
            optionFiles.push_back(args[i]);
        } else {
            return 2;
        }
    }
    if (path.empty() || out.empty())
        return 2;

    std::string error;
    auto decoded = DecodeFrame(path, at, &error);
    std::vector<std::uint8_t> frame;
    FrameLayout layout;
    if (!decoded || !ToYV12(*decoded, &frame, &layout, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    // Without option files the picture step is skipped and the frame stays as decoded.
    if (!optionFiles.empty()) {
        PlayerSettings settings;
        for (const std::string& file : optionFiles) {
            // Files are imported into one settings object in the order given; the first one that
            // fails ends the run with 1.
            if (!settings.ImportOptions(TextString(file))) {
                std::fprintf(stderr, "%s: not an option file\n", file.c_str());
                return 1;
            }
        }
        // The settings are published to the live options before the picture step runs on the
        // frame.
        PublishLiveOptions(settings, Live());
        // A full queue: automatic post-processing runs every checked pass.
        FrameContext context;
        context.videoFillPercent = 100;
        PictureStep picture;
        picture.Process(frame.data(), layout, context);
    }
    // Default settings are used only for the OSD bar switch below.
    PlayerSettings defaults;
    if (!subtitles.empty()) {
        SubtitleManager manager;
        // Frame-numbered formats count at 25 frames a second here.
        if (!manager.Load(subtitles, 25, 1)) {
            std::fprintf(stderr, "%s: no subtitles could be read\n", subtitles.c_str());
            return 1;
        }
        SubtitleRenderer renderer(&manager);
        SubtitleStyle style;
        style.face = "Verdana";
        renderer.SetStyle(style);
        FrameContext context;
        // Seconds to the subtitle clock: 12.5 s gives 125000000.
        context.time = static_cast<std::int64_t>(at * 10'000'000);
        renderer.Process(frame.data(), layout, context);
    }
    if (!osd.empty()) {
        OsdMessages messages;
        messages.SetSwitches(true, defaults.ShowBar);
        // Shown a second ago: past its fade-in, fully visible.
        const std::int64_t now = OsdElement::Now();
        // The message is drawn into the frame at the current time, after its recorded start.
        messages.ShowMessageAt(osd, kOsdConfirmColour, 1, 0, now - 1'000'000'000);
        messages.DrawAt(frame.data(), layout, now);
    }
    // The window is the picture's size, the picture rounded down to a multiple of 4.
    const int w = static_cast<int>(layout.width & ~3u), h = static_cast<int>(layout.height & ~3u);
    if (w == 0 || h == 0) {
        std::fprintf(stderr, "picture too small: %ux%u\n", layout.width, layout.height);
        return 1;
    }
    // Headless unless told otherwise, with the renderer whose readback is exact.
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("SDL_RENDER_DRIVER", "software", 0);
    int status = 1;
    {
        // The inner scope destroys the output and the display before SDL_Quit runs.
        auto display = display::Display::CreateOffscreen(w, h);
        if (!display.ok()) {
            std::fprintf(stderr, "%s\n", display.error().what().c_str());
            SDL_Quit();
            return 1;
        }
        display::Display& d = *display.value();
        if (mode == kModeRgb24)
            d.RefuseFormat(display::PixelFormat::kRgb32);
        VideoOutput output;
        const ClipRect clip{0, 0, w, h};
        // got stays 0 when setup fails, and presenting is still attempted.
        int got = 0;
        if (output.SetupVideo(&d, &clip, nullptr, layout.width, layout.height,
                              kMaskWindow | MaskForMode(mode))) {
            output.GetVideoMode(&got, nullptr);
        }
        std::vector<std::uint32_t> pixels;
        if (got != mode)
            std::fprintf(stderr, "mode %d refused by the renderer, shown in mode %d\n", mode, got);
        // The whole window is read back after presenting and passed to WritePng as its pixels.
        if (!output.PresentFrame(frame.data(), layout) || !output.Present(false) ||
            !d.ReadPixels({0, 0, w, h}, &pixels)) {
            std::fprintf(stderr, "presenting failed: %s\n", SDL_GetError());
        } else if (!WritePng(out, pixels, w, h, &error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
        } else {
            std::printf("%s %dx%d mode %d (%s)\n", out.c_str(), w, h, got, VideoModeName(got));
            // 3 marks a shot that was written, but in a mode other than the one asked for; any
            // failure leaves 1.
            status = got == mode ? 0 : 3;
        }
    }
    SDL_Quit();
    return status;
}

// Registered at static initialisation under the name present.
const Registrar kPresent({"present",
                          "FILE [OPTIONS.mvo ...] [--mode <1-9>] --out shot.png [--at <seconds>] "
                          "[--subtitles FILE] [--osd TEXT]",
                          RunPresent});

}  // namespace
}  // namespace morvent::probe
