// Fuzz target: MpegFile over arbitrary bytes. Opens, reads every sample of
// every stream, seeks both ways and skips to key pictures. The first byte
// picks the cache size, and whether the rest is wrapped in raw VCD sectors,
// so that the sector reader is reached with any content.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "input/mpeg_file.h"

namespace {

std::vector<std::uint8_t> AsVcdImage(const std::uint8_t* data, std::size_t size) {
    using namespace morvent;
    std::vector<std::uint8_t> out(kMpegVcdDataStart - 24, 0);
    std::memcpy(out.data(), "RIFF\0\0\0\0CDXA", 12);
    for (std::size_t from = 0; from < size; from += kMpegVcdPayloadBytes) {
        const std::size_t at = out.size();
        out.resize(at + kMpegVcdSectorBytes, 0);
        const std::size_t n = std::min<std::size_t>(kMpegVcdPayloadBytes, size - from);
        std::memcpy(out.data() + at + 24, data + from, n);
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace morvent;
    if (size == 0)
        return 0;
    const bool vcd = (data[0] & 1) != 0;
    auto source = std::make_unique<ByteSource>();
    source->OpenMemory(vcd ? AsVcdImage(data + 1, size - 1)
                           : std::vector<std::uint8_t>(data + 1, data + size),
                       2 + (data[0] >> 4));
    std::string error;
    MpegFile file(std::move(source), "fuzz", &error);
    int counts[2] = {0, 0};
    file.GetStreamCounts(&counts[0], &counts[1], nullptr);
    std::vector<std::uint8_t> buffer(1 << 16);
    for (int k = 0; k < 2; ++k) {
        const bool video = k == 0;
        for (int i = 0; i < counts[k]; ++i) {
            std::int64_t entries = 0, duration = 0;
            media::MediaType mt;
            std::string tag;
            std::uint32_t maxSize = 0;
            if (video)
                file.GetVideoStreamInfo(i, &entries, &duration, &mt, &tag, &maxSize, nullptr, nullptr);
            else
                file.GetAudioStreamInfo(i, &entries, &duration, &mt, &maxSize, nullptr, nullptr);
            for (int n = 0; n < 2000; ++n) {
                std::uint32_t got = static_cast<std::uint32_t>(buffer.size());
                std::int64_t time = 0;
                std::uint32_t flags = 0;
                const std::int32_t st =
                    video ? file.ReadVideoSample(i, buffer.data(), &got, &time, &flags)
                          : file.ReadAudioSample(i, buffer.data(), &got, &time, &flags);
                if (st == kSampleEndOfStream)
                    break;
            }
            for (int direction : {-1, 0, 1}) {
                const std::int64_t t = static_cast<std::int64_t>(size) * 10000 * (direction + 2);
                if (video)
                    file.SeekVideo(i, t, direction);
                else
                    file.SeekAudio(i, t, direction);
                std::uint32_t got = static_cast<std::uint32_t>(buffer.size());
                if (video)
                    file.ReadVideoSample(i, buffer.data(), &got, nullptr, nullptr);
                else
                    file.ReadAudioSample(i, buffer.data(), &got, nullptr, nullptr);
            }
            if (video) {
                std::int64_t skipped = 0;
                file.SeekVideo(i, 0, 0);
                file.SkipVideoToKey(i, INT64_MAX / 4, &skipped);
                file.SkipVideoToKey(i, static_cast<std::int64_t>(size) * 50000, &skipped);
            }
        }
    }
    return 0;
}
