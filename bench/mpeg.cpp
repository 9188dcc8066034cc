// MpegFile against FFmpeg's program stream reader on the same file, in one run:
//   Open/*        open the file (ours also surveys the streams and reads the
//                 last window for the duration)
//   ReadAll/*     read every sample of the video and the audio stream
//   SeekMiddle/*  open, seek the video to the middle and read the picture there
// The file (3 minutes of MPEG-2 video and MP2 sound at DVD-like rates) is made
// once with the ffmpeg tool into $MORVENT_BENCH_DIR (default
// /tmp/morvent-bench) and kept for later runs.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "ffmpeg_demux.h"
#include "input/mpeg_file.h"

namespace {

using morvent::MpegFile;

constexpr int kMinutes = 3;

std::filesystem::path Clip() {
    const char* d = std::getenv("MORVENT_BENCH_DIR");
    const std::filesystem::path dir = d && *d ? d : "/tmp/morvent-bench";
    std::filesystem::create_directories(dir);
    const std::filesystem::path p = dir / "clip3m.vob";
    if (!std::filesystem::exists(p)) {
        const std::string s = std::to_string(kMinutes * 60);
        const std::string cmd =
            "ffmpeg -loglevel error -y -f lavfi -i testsrc=size=704x576:rate=25:duration=" + s +
            " -f lavfi -i sine=frequency=440:duration=" + s +
            " -vf noise=alls=8:allf=t -c:v mpeg2video -b:v 4M -bf 2 -g 15 -c:a mp2 -b:a 192k "
            "-f vob '" +
            p.string() + ".tmp' && mv '" + p.string() + ".tmp' '" + p.string() + "'";
        if (std::system(cmd.c_str()) != 0)
            return {};
    }
    return p;
}

void OursOpen(benchmark::State& state) {
    const auto p = Clip();
    for (auto _ : state) {
        MpegFile f(p.string(), nullptr);
        int v = 0;
        f.GetStreamCounts(&v, nullptr, nullptr);
        if (v == 0)
            state.SkipWithError("no video stream");
    }
}

void OursReadAll(benchmark::State& state) {
    const auto p = Clip();
    std::vector<std::uint8_t> buf(morvent::kMpegMaxFrameBytes);
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        MpegFile f(p.string(), nullptr);
        for (int k = 0; k < 2; ++k) {
            for (;;) {
                std::uint32_t size = static_cast<std::uint32_t>(buf.size());
                const std::int32_t st =
                    k == 0 ? f.ReadVideoSample(0, buf.data(), &size, nullptr, nullptr)
                           : f.ReadAudioSample(0, buf.data(), &size, nullptr, nullptr);
                if (st == morvent::kSampleEndOfStream)
                    break;
                bytes += size;
            }
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void OursSeekMiddle(benchmark::State& state) {
    const auto p = Clip();
    std::vector<std::uint8_t> buf(morvent::kMpegMaxFrameBytes);
    for (auto _ : state) {
        MpegFile f(p.string(), nullptr);
        f.SeekVideo(0, std::int64_t{kMinutes} * 30 * 10'000'000, -1);
        std::uint32_t size = static_cast<std::uint32_t>(buf.size());
        if (f.ReadVideoSample(0, buf.data(), &size, nullptr, nullptr) != morvent::kSampleOk)
            state.SkipWithError("no sample after the seek");
    }
}

void FfmpegOpen(benchmark::State& state) {
    const auto p = Clip();
    for (auto _ : state) {
        AVFormatContext* ctx = morvent::bench::OpenWithStreamInfo(p.c_str());
        if (!ctx)
            state.SkipWithError("ffmpeg could not open the file");
        avformat_close_input(&ctx);
    }
}

void FfmpegReadAll(benchmark::State& state) {
    const auto p = Clip();
    morvent::bench::TimeReadAll(state, [&] { return morvent::bench::OpenWithStreamInfo(p.c_str()); });
}

void FfmpegSeekMiddle(benchmark::State& state) {
    const auto p = Clip();
    for (auto _ : state) {
        AVFormatContext* ctx = morvent::bench::OpenWithStreamInfo(p.c_str());
        if (!ctx) {
            state.SkipWithError("ffmpeg could not open the file");
            break;
        }
        av_seek_frame(ctx, -1, std::int64_t{kMinutes} * 30 * AV_TIME_BASE, AVSEEK_FLAG_BACKWARD);
        morvent::bench::ReadToVideoPacket(ctx);
        avformat_close_input(&ctx);
    }
}

BENCHMARK(OursOpen)->Name("Open/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(FfmpegOpen)->Name("Open/ffmpeg")->Unit(benchmark::kMillisecond);
BENCHMARK(OursReadAll)->Name("ReadAll/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(FfmpegReadAll)->Name("ReadAll/ffmpeg")->Unit(benchmark::kMillisecond);
BENCHMARK(OursSeekMiddle)->Name("SeekMiddle/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(FfmpegSeekMiddle)->Name("SeekMiddle/ffmpeg")->Unit(benchmark::kMillisecond);

}  // namespace
