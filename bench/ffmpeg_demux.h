#pragma once
// Reading through FFmpeg's demuxers, the same way in every container
// benchmark that measures ours against them.
#include <benchmark/benchmark.h>

#include <cstdint>

extern "C" {
#include <libavformat/avformat.h>
}

namespace morvent::bench {

// Reads every packet to the end; returns the bytes read.
inline std::uint64_t ReadAllPackets(AVFormatContext* ctx) {
    std::uint64_t bytes = 0;
    AVPacket* pkt = av_packet_alloc();
    while (av_read_frame(ctx, pkt) >= 0) {
        bytes += static_cast<std::uint64_t>(pkt->size);
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    return bytes;
}

// Opens the file as a player would, with the streams' codecs and duration
// found (FFmpeg knows neither before avformat_find_stream_info); null when
// it cannot.
inline AVFormatContext* OpenWithStreamInfo(const char* path) {
    AVFormatContext* ctx = nullptr;
    if (avformat_open_input(&ctx, path, nullptr, nullptr) < 0)
        return nullptr;
    if (avformat_find_stream_info(ctx, nullptr) < 0)
        avformat_close_input(&ctx);
    return ctx;
}

// Reads packets until the first video packet has been read.
inline void ReadToVideoPacket(AVFormatContext* ctx) {
    AVPacket* pkt = av_packet_alloc();
    while (av_read_frame(ctx, pkt) >= 0) {
        const bool video =
            ctx->streams[pkt->stream_index]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
        av_packet_unref(pkt);
        if (video)
            break;
    }
    av_packet_free(&pkt);
}

// The ReadAll benchmark on FFmpeg's side: each round opens the file with
// open(), reads every packet and closes it.
template <class Open>
void TimeReadAll(benchmark::State& state, Open open) {
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        AVFormatContext* ctx = open();
        if (!ctx) {
            state.SkipWithError("ffmpeg could not open the file");
            break;
        }
        bytes += ReadAllPackets(ctx);
        avformat_close_input(&ctx);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

}  // namespace morvent::bench
