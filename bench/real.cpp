// RealFile against FFmpeg's RealMedia reader (see reader_bench.h) on 1- and
// 10-minute files of 320 x 240 RV20 and AC-3, made with the ffmpeg tool.
// ffmpeg writes these without an index chunk, so our seeks find their place
// by bisection.
#include "input/real_file.h"
#include "reader_bench.h"

namespace {

std::filesystem::path Clip(int minutes) {
    const std::string s = std::to_string(minutes * 60);
    return morvent::bench::MakeWithFfmpeg(
        morvent::bench::BenchDir() / ("clip" + std::to_string(minutes) + "m.rm"),
        "-f lavfi -i testsrc=size=320x240:rate=25:duration=" + s +
            " -f lavfi -i sine=frequency=440:duration=" + s +
            " -c:v rv20 -b:v 400k -g 50 -c:a ac3 -b:a 96k -f rm");
}

const bool registered = [] {
    morvent::bench::RegisterReaderBenchmarks<morvent::RealFile>(Clip, {1, 10}, 4u << 20);
    return true;
}();

}  // namespace
