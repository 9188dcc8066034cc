// AviFile against FFmpeg's AVI reader on the same files, in one run:
//   BuildIndex/*   open and index every entry of a 10-minute file
//   IndexlessSeek/* seek to the middle of a copy without idx1 and read the
//                   video sample there (1- and 10-minute files: the goal is
//                   that the cost does not grow with the file)
//   ReadAll/*      read every sample of every stream
// Files are made once with the ffmpeg tool into $MORVENT_BENCH_DIR (default
// /tmp/morvent-bench) and kept for later runs.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "ffmpeg_demux.h"
#include "input/avi_file.h"

namespace {

using morvent::AviFile;

std::filesystem::path BenchDir() {
    const char* d = std::getenv("MORVENT_BENCH_DIR");
    std::filesystem::path p = d && *d ? d : "/tmp/morvent-bench";
    std::filesystem::create_directories(p);
    return p;
}

// A clip of the given minutes (640x352, MPEG-4 + MP3), and its copy without idx1.
std::filesystem::path Clip(int minutes, bool withoutIdx1) {
    std::filesystem::path p = BenchDir() / ("clip" + std::to_string(minutes) + "m.avi");
    if (!std::filesystem::exists(p)) {
        std::string d = std::to_string(minutes * 60);
        // Noise keeps the bit rate near that of real video (about 12 MB a minute).
        std::string cmd =
            "ffmpeg -loglevel error -y -f lavfi -i testsrc=size=640x352:rate=25:duration=" + d +
            " -f lavfi -i sine=frequency=440:duration=" + d +
            " -vf noise=alls=12:allf=t -c:v mpeg4 -b:v 1500k -g 250 -c:a libmp3lame -b:a 96k '" +
            p.string() + ".tmp.avi' && mv '" + p.string() + ".tmp.avi' '" + p.string() + "'";
        if (std::system(cmd.c_str()) != 0)
            return {};
    }
    if (!withoutIdx1)
        return p;
    std::filesystem::path q = BenchDir() / ("clip" + std::to_string(minutes) + "m-noidx.avi");
    if (!std::filesystem::exists(q)) {
        std::ifstream in(p, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::size_t at = bytes.rfind("idx1");
        std::ofstream(q, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(at));
    }
    return q;
}

// --- ours ---

void OursBuildIndex(benchmark::State& state) {
    auto p = Clip(10, false);
    for (auto _ : state) {
        AviFile f(p.string(), nullptr);
        int v = 0, a = 0;
        f.GetStreamCounts(&v, &a, nullptr);
        std::int64_t n = 0;
        AviFile::EntryInfo e;
        while (f.GetEntry(true, 0, n, &e)) ++n;
        for (std::int64_t k = 0; a > 0 && f.GetEntry(false, 0, k, &e); ++k) {
        }
        benchmark::DoNotOptimize(n);
    }
}

void OursIndexlessSeek(benchmark::State& state) {
    auto p = Clip(static_cast<int>(state.range(0)), true);
    std::vector<std::uint8_t> buf(1 << 20);
    for (auto _ : state) {
        AviFile f(p.string(), nullptr);
        std::int64_t middle = state.range(0) * 30 * morvent::kUnitsPerSecond;
        f.SeekVideo(0, middle, -1);
        std::uint32_t size = static_cast<std::uint32_t>(buf.size());
        std::int32_t st = f.ReadVideoSample(0, buf.data(), &size, nullptr, nullptr);
        if (st != morvent::kSampleOk)
            state.SkipWithError("no sample after the seek");
        benchmark::DoNotOptimize(size);
    }
}

void OursReadAll(benchmark::State& state) {
    auto p = Clip(10, false);
    std::vector<std::uint8_t> buf(1 << 20);
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        AviFile f(p.string(), nullptr);
        int v = 0, a = 0;
        f.GetStreamCounts(&v, &a, nullptr);
        for (int k = 0; k < 2; ++k) {
            for (;;) {
                std::uint32_t size = static_cast<std::uint32_t>(buf.size());
                std::int32_t st =
                    k == 0 ? f.ReadVideoSample(0, buf.data(), &size, nullptr, nullptr)
                           : (a ? f.ReadAudioSample(0, buf.data(), &size, nullptr, nullptr)
                                : morvent::kSampleEndOfStream);
                if (st == morvent::kSampleEndOfStream)
                    break;
                bytes += size;
            }
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

// --- FFmpeg ---

AVFormatContext* FfOpen(const std::filesystem::path& p) {
    AVFormatContext* ctx = nullptr;
    if (avformat_open_input(&ctx, p.c_str(), nullptr, nullptr) < 0)
        return nullptr;
    return ctx;
}

void FfmpegBuildIndex(benchmark::State& state) {
    auto p = Clip(10, false);
    for (auto _ : state) {
        // The AVI demuxer reads idx1 and builds its index while opening.
        AVFormatContext* ctx = FfOpen(p);
        if (!ctx)
            state.SkipWithError("ffmpeg could not open the file");
        benchmark::DoNotOptimize(ctx);
        avformat_close_input(&ctx);
    }
}

void FfmpegIndexlessSeek(benchmark::State& state) {
    auto p = Clip(static_cast<int>(state.range(0)), true);
    for (auto _ : state) {
        AVFormatContext* ctx = FfOpen(p);
        if (!ctx) {
            state.SkipWithError("ffmpeg could not open the file");
            break;
        }
        std::int64_t middle = state.range(0) * 30 * static_cast<std::int64_t>(AV_TIME_BASE);
        av_seek_frame(ctx, -1, middle, AVSEEK_FLAG_BACKWARD);
        morvent::bench::ReadToVideoPacket(ctx);
        avformat_close_input(&ctx);
    }
}

void FfmpegReadAll(benchmark::State& state) {
    const auto p = Clip(10, false);
    morvent::bench::TimeReadAll(state, [&] { return FfOpen(p); });
}

BENCHMARK(OursBuildIndex)->Name("BuildIndex/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(FfmpegBuildIndex)->Name("BuildIndex/ffmpeg")->Unit(benchmark::kMillisecond);
BENCHMARK(OursIndexlessSeek)
    ->Name("IndexlessSeek/ours")
    ->Arg(1)
    ->Arg(10)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(FfmpegIndexlessSeek)
    ->Name("IndexlessSeek/ffmpeg")
    ->Arg(1)
    ->Arg(10)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(OursReadAll)->Name("ReadAll/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(FfmpegReadAll)->Name("ReadAll/ffmpeg")->Unit(benchmark::kMillisecond);

}  // namespace
