// MpegFile against FFmpeg's program stream reader (see reader_bench.h) on 1-
// and 10-minute files of MPEG-2 video and MP2 sound at DVD-like rates, made
// with the ffmpeg tool.
#include "input/mpeg_file.h"
#include "reader_bench.h"

namespace {

std::filesystem::path Clip(int minutes) {
    const std::string s = std::to_string(minutes * 60);
    return morvent::bench::MakeWithFfmpeg(
        morvent::bench::BenchDir() / ("clip" + std::to_string(minutes) + "m.vob"),
        "-f lavfi -i testsrc=size=704x576:rate=25:duration=" + s +
            " -f lavfi -i sine=frequency=440:duration=" + s +
            " -vf noise=alls=8:allf=t -c:v mpeg2video -b:v 4M -bf 2 -g 15 -c:a mp2 -b:a 192k"
            " -f vob");
}

const bool registered = [] {
    morvent::bench::RegisterReaderBenchmarks<morvent::MpegFile>(Clip, {1, 10},
                                                                morvent::kMpegMaxFrameBytes);
    return true;
}();

}  // namespace
