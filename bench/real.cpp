// RealFile against FFmpeg's RealMedia reader on the same files, in one run:
//   Open/*/M        open the file
//   ReadAll/*/M     read every sample of the video and the audio stream
//   SeekMiddle/*/M  open, seek the video to the middle and read the picture there
// M is the file's length in minutes (1 and 10): a seek into the longer file
// should cost no more than one into the shorter. The files (320 x 240 RV20
// and AC-3) are made once with the ffmpeg tool into $MORVENT_BENCH_DIR
// (default /tmp/morvent-bench) and kept for later runs.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "ffmpeg_demux.h"
#include "input/real_file.h"

namespace {

using morvent::RealFile;

constexpr std::size_t kBufferBytes = 4u << 20;

std::filesystem::path Clip(int minutes) {
    const char* d = std::getenv("MORVENT_BENCH_DIR");
    const std::filesystem::path dir = d && *d ? d : "/tmp/morvent-bench";
    std::filesystem::create_directories(dir);
    const std::filesystem::path p = dir / ("clip" + std::to_string(minutes) + "m.rm");
    if (!std::filesystem::exists(p)) {
        const std::string s = std::to_string(minutes * 60);
        const std::string cmd =
            "ffmpeg -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=25:duration=" + s +
            " -f lavfi -i sine=frequency=440:duration=" + s +
            " -c:v rv20 -b:v 400k -g 50 -c:a ac3 -b:a 96k -f rm '" + p.string() + ".tmp' && mv '" +
            p.string() + ".tmp' '" + p.string() + "'";
        if (std::system(cmd.c_str()) != 0)
            return {};
    }
    return p;
}

std::int64_t Middle(int minutes) {
    return std::int64_t{minutes} * 30 * 10'000'000;
}

void OursOpen(benchmark::State& state) {
    const auto p = Clip(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        RealFile f(p.string(), nullptr);
        int v = 0;
        f.GetStreamCounts(&v, nullptr, nullptr);
        if (v == 0)
            state.SkipWithError("no video stream");
    }
}

void OursReadAll(benchmark::State& state) {
    const auto p = Clip(static_cast<int>(state.range(0)));
    std::vector<std::uint8_t> buf(kBufferBytes);
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        RealFile f(p.string(), nullptr);
        for (int k = 0; k < 2; ++k) {
            for (;;) {
                std::uint32_t size = static_cast<std::uint32_t>(buf.size());
                std::int64_t time = 0;
                std::uint32_t flags = 0;
                const std::int32_t st =
                    k == 0 ? f.ReadVideoSample(0, buf.data(), &size, &time, &flags)
                           : f.ReadAudioSample(0, buf.data(), &size, &time, &flags);
                if (st == morvent::kSampleEndOfStream)
                    break;
                bytes += size;
            }
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void OursSeekMiddle(benchmark::State& state) {
    const int minutes = static_cast<int>(state.range(0));
    const auto p = Clip(minutes);
    std::vector<std::uint8_t> buf(kBufferBytes);
    for (auto _ : state) {
        RealFile f(p.string(), nullptr);
        f.SeekVideo(0, Middle(minutes), -1);
        std::uint32_t size = static_cast<std::uint32_t>(buf.size());
        std::int64_t time = 0;
        std::uint32_t flags = 0;
        if (f.ReadVideoSample(0, buf.data(), &size, &time, &flags) != morvent::kSampleOk)
            state.SkipWithError("no sample after the seek");
    }
}

void FfmpegOpen(benchmark::State& state) {
    const auto p = Clip(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        AVFormatContext* ctx = morvent::bench::OpenWithStreamInfo(p.c_str());
        if (!ctx)
            state.SkipWithError("ffmpeg could not open the file");
        avformat_close_input(&ctx);
    }
}

void FfmpegReadAll(benchmark::State& state) {
    const auto p = Clip(static_cast<int>(state.range(0)));
    morvent::bench::TimeReadAll(state, [&] { return morvent::bench::OpenWithStreamInfo(p.c_str()); });
}

void FfmpegSeekMiddle(benchmark::State& state) {
    const int minutes = static_cast<int>(state.range(0));
    const auto p = Clip(minutes);
    for (auto _ : state) {
        AVFormatContext* ctx = morvent::bench::OpenWithStreamInfo(p.c_str());
        if (!ctx) {
            state.SkipWithError("ffmpeg could not open the file");
            break;
        }
        av_seek_frame(ctx, -1, Middle(minutes) / 10, AVSEEK_FLAG_BACKWARD);
        morvent::bench::ReadToVideoPacket(ctx);
        avformat_close_input(&ctx);
    }
}

BENCHMARK(OursOpen)->Name("Open/ours")->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(FfmpegOpen)->Name("Open/ffmpeg")->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(OursReadAll)->Name("ReadAll/ours")->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(FfmpegReadAll)->Name("ReadAll/ffmpeg")->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(OursSeekMiddle)->Name("SeekMiddle/ours")->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(FfmpegSeekMiddle)
    ->Name("SeekMiddle/ffmpeg")
    ->Arg(1)
    ->Arg(10)
    ->Unit(benchmark::kMillisecond);

}  // namespace
