#pragma once
// One of our container readers against FFmpeg's reader on the same files, in
// one run, registered under these names for each file length M (minutes):
//   Open/*/M        open the file (ours also surveys what it needs to play)
//   ReadAll/*/M     read every sample of the first video and audio stream
//   SeekMiddle/*/M  open, seek the video to the middle and read the picture there
// A seek into the longer file should cost no more than one into the shorter.
// Files are made once into $MORVENT_BENCH_DIR (default /tmp/morvent-bench)
// and kept for later runs.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "ffmpeg_demux.h"
#include "input/media_file.h"

namespace morvent::bench {

inline std::filesystem::path BenchDir() {
    const char* d = std::getenv("MORVENT_BENCH_DIR");
    const std::filesystem::path dir = d && *d ? d : "/tmp/morvent-bench";
    std::filesystem::create_directories(dir);
    return dir;
}

// Runs an ffmpeg command line that writes `out` (written to a temporary name
// first, so an interrupted run leaves no half file); the path, or empty.
inline std::filesystem::path MakeWithFfmpeg(const std::filesystem::path& out,
                                            const std::string& arguments) {
    if (std::filesystem::exists(out))
        return out;
    const std::string cmd = "ffmpeg -loglevel error -y " + arguments + " '" + out.string() +
                            ".tmp' && mv '" + out.string() + ".tmp' '" + out.string() + "'";
    return std::system(cmd.c_str()) == 0 ? out : std::filesystem::path{};
}

using ClipMaker = std::function<std::filesystem::path(int minutes)>;

template <class Reader>
void RegisterReaderBenchmarks(ClipMaker clip, std::initializer_list<int> minutes,
                              std::size_t bufferBytes) {
    // FFmpeg's readers complain on stderr after a seek lands inside a packet.
    av_log_set_level(AV_LOG_FATAL);
    auto path = [clip](benchmark::State& state) {
        const auto p = clip(static_cast<int>(state.range(0)));
        if (p.empty())
            state.SkipWithError("the file could not be made");
        return p;
    };
    auto middle = [](benchmark::State& state) {
        return std::int64_t{state.range(0)} * 30 * 10'000'000;  // 100-ns units
    };
    auto add = [&](const char* name, auto body) {
        auto* b = benchmark::RegisterBenchmark(name, body);
        for (int m : minutes) b->Arg(m);
        b->Unit(benchmark::kMillisecond);
    };
    add("Open/ours", [path](benchmark::State& state) {
        const auto p = path(state);
        for (auto _ : state) {
            Reader f(p.string(), nullptr);
            int v = 0;
            f.GetStreamCounts(&v, nullptr, nullptr);
            if (v == 0)
                state.SkipWithError("no video stream");
        }
    });
    add("Open/ffmpeg", [path](benchmark::State& state) {
        const auto p = path(state);
        for (auto _ : state) {
            AVFormatContext* ctx = OpenWithStreamInfo(p.c_str());
            if (!ctx)
                state.SkipWithError("ffmpeg could not open the file");
            avformat_close_input(&ctx);
        }
    });
    add("ReadAll/ours", [path, bufferBytes](benchmark::State& state) {
        const auto p = path(state);
        std::vector<std::uint8_t> buf(bufferBytes);
        std::uint64_t bytes = 0;
        for (auto _ : state) {
            Reader f(p.string(), nullptr);
            for (int k = 0; k < 2; ++k) {
                for (;;) {
                    std::uint32_t size = static_cast<std::uint32_t>(buf.size());
                    const std::int32_t st =
                        k == 0 ? f.ReadVideoSample(0, buf.data(), &size, nullptr, nullptr)
                               : f.ReadAudioSample(0, buf.data(), &size, nullptr, nullptr);
                    if (st == kSampleEndOfStream)
                        break;
                    bytes += size;
                }
            }
        }
        state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    });
    add("ReadAll/ffmpeg", [path](benchmark::State& state) {
        const auto p = path(state);
        TimeReadAll(state, [&] { return OpenWithStreamInfo(p.c_str()); });
    });
    add("SeekMiddle/ours", [path, middle, bufferBytes](benchmark::State& state) {
        const auto p = path(state);
        std::vector<std::uint8_t> buf(bufferBytes);
        for (auto _ : state) {
            Reader f(p.string(), nullptr);
            f.SeekVideo(0, middle(state), -1);
            std::uint32_t size = static_cast<std::uint32_t>(buf.size());
            if (f.ReadVideoSample(0, buf.data(), &size, nullptr, nullptr) != kSampleOk)
                state.SkipWithError("no sample after the seek");
        }
    });
    add("SeekMiddle/ffmpeg", [path, middle](benchmark::State& state) {
        const auto p = path(state);
        for (auto _ : state) {
            AVFormatContext* ctx = OpenWithStreamInfo(p.c_str());
            if (!ctx) {
                state.SkipWithError("ffmpeg could not open the file");
                break;
            }
            av_seek_frame(ctx, -1, middle(state) / 10, AVSEEK_FLAG_BACKWARD);
            ReadToVideoPacket(ctx);
            avformat_close_input(&ctx);
        }
    });
}

}  // namespace morvent::bench
