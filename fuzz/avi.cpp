// Fuzz target: AviFile over arbitrary bytes. Opens, reads every sample of
// every stream, seeks and skips; the first byte picks the index options so
// that walking, idx1 and build-index paths are all reached.
#include <cstdint>
#include <memory>
#include <vector>

#include "input/avi_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace morvent;
    if (size == 0)
        return 0;
    AviOptions options;
    // Bit 0 of the first byte chooses index preloading and bit 1 the build-index mode.
    options.preloadIndex = (data[0] & 1) != 0;
    options.buildIndexMode = (data[0] & 2) != 0;
    auto source = std::make_unique<ByteSource>();
    // The rest of the input becomes the file; 2 + (data[0] >> 4) takes the values 2 to 17 from the
    // top four bits.
    source->OpenMemory(std::vector<std::uint8_t>(data + 1, data + size), 2 + (data[0] >> 4));
    std::string error;
    AviFile file(std::move(source), "fuzz", &error, options);
    int counts[2] = {0, 0};
    // Video and audio stream counts are read; the third count is not asked for.
    file.GetStreamCounts(&counts[0], &counts[1], nullptr);
    // A 64 KiB buffer, whose size each read receives as the capacity in got.
    std::vector<std::uint8_t> buffer(1 << 16);
    for (int k = 0; k < 2; ++k) {
        bool video = k == 0;
        for (int i = 0; i < counts[k]; ++i) {
            std::int64_t entries = 0;
            std::uint64_t total = 0;
            media::MediaType mt;
            std::string tag;
            std::uint32_t maxSize = 0, sampleSize = 0;
            if (video) {
                file.GetVideoStreamInfo(i, &entries, nullptr, &mt, &tag, &maxSize, &sampleSize,
                                        &total);
            } else {
                file.GetAudioStreamInfo(i, &entries, nullptr, &mt, &maxSize, &sampleSize, &total);
            }
            // At most 2,000 reads per stream bound the run when a stream never reports end of
            // stream.
            for (int n = 0; n < 2000; ++n) {
                std::uint32_t got = static_cast<std::uint32_t>(buffer.size());
                std::int64_t time = 0;
                std::uint32_t flags = 0;
                std::int32_t st = video
                                      ? file.ReadVideoSample(i, buffer.data(), &got, &time, &flags)
                                      : file.ReadAudioSample(i, buffer.data(), &got, &time, &flags);
                if (st == kSampleEndOfStream)
                    break;
            }
            for (int direction : {-1, 0, 1}) {
                // Targets grow with the input: directions -1, 0 and 1 give size * 10,000, 20,000
                // and 30,000; a 100-byte input gives 1,000,000, 2,000,000 and 3,000,000.
                std::int64_t t = static_cast<std::int64_t>(size) * 10000 * (direction + 2);
                if (video) {
                    file.SeekVideo(i, t, direction);
                } else {
                    file.SeekAudio(i, t, direction);
                }
                // One read after each seek, with time and flags left null.
                std::uint32_t got = static_cast<std::uint32_t>(buffer.size());
                if (video) {
                    file.ReadVideoSample(i, buffer.data(), &got, nullptr, nullptr);
                } else {
                    file.ReadAudioSample(i, buffer.data(), &got, nullptr, nullptr);
                }
            }
            if (video) {
                std::int64_t skipped = 0;
                // The stream is sought back to 0, then skipped towards a target far past any used
                // above, and then towards size * 50,000.
                file.SeekVideo(i, 0, 0);
                file.SkipVideoToKey(i, INT64_MAX / 2, &skipped);
                file.SkipVideoToKey(i, static_cast<std::int64_t>(size) * 50000, &skipped);
            }
        }
    }
    return 0;
}
