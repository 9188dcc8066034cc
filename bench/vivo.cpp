// VivoFile against FFmpeg's VIVO reader (see reader_bench.h) on 1- and
// 10-minute files of 176 x 144 H.263 at 10 pictures a second and G.723.1
// speech, put together by the tests' VIVO builder from streams ffmpeg encodes.
#include "input/vivo_builder.h"
#include "input/vivo_file.h"
#include "reader_bench.h"

namespace {

std::filesystem::path Clip(int minutes) {
    const auto out = morvent::bench::BenchDir() / ("clip" + std::to_string(minutes) + "m.viv");
    if (std::filesystem::exists(out))
        return out;
    morvent::test::VivoClip c;
    c.seconds = minutes * 60;
    const auto made = morvent::test::MakeVivo("bench" + std::to_string(minutes), c);
    std::error_code ec;
    std::filesystem::copy_file(made, out, ec);
    return ec ? std::filesystem::path{} : out;
}

const bool registered = [] {
    morvent::bench::RegisterReaderBenchmarks<morvent::VivoFile>(Clip, {1, 10}, 1u << 20);
    return true;
}();

}  // namespace
