/*
 * ExerciseReader puts any MediaFile through a fixed sequence: it reads the video and audio stream
 * counts, then for each stream fetches its information, reads up to 2,000 samples or until end of
 * stream, seeks with directions -1, 0 and 1 to targets scaled by the input size with one read
 * after each, and for video seeks to 0 and skips to key frames twice. FuzzReader wraps raw input
 * in an in-memory ByteSource, builds a Reader over it and passes it to ExerciseReader. Reader must
 * be constructible from a ByteSource pointer, a name and an error string pointer.
 */
#pragma once
// Drives a MediaFile the way the source filter does: stream information,
// every sample of every stream, seeks in both directions, key-frame skips.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "input/byte_source.h"
#include "input/media_file.h"

namespace morvent::fuzz {

inline void ExerciseReader(MediaFile& file, std::size_t inputSize) {
    int counts[2] = {0, 0};
    file.GetStreamCounts(&counts[0], &counts[1], nullptr);
    std::vector<std::uint8_t> buffer(1 << 16);
    for (int k = 0; k < 2; ++k) {
        const bool video = k == 0;
        for (int i = 0; i < counts[k]; ++i) {
            std::int64_t entries = 0, duration = 0;
            std::uint64_t total = 0;
            media::MediaType mt;
            std::string tag;
            std::uint32_t maxSize = 0, sampleSize = 0;
            if (video)
                file.GetVideoStreamInfo(i, &entries, &duration, &mt, &tag, &maxSize, &sampleSize,
                                        &total);
            else
                file.GetAudioStreamInfo(i, &entries, &duration, &mt, &maxSize, &sampleSize, &total);
            // got starts at the buffer's capacity on every call, and time and flags are fresh
            // locals, so no read carries values into the next.
            auto read = [&] {
                std::uint32_t got = static_cast<std::uint32_t>(buffer.size());
                std::int64_t time = 0;
                std::uint32_t flags = 0;
                return video ? file.ReadVideoSample(i, buffer.data(), &got, &time, &flags)
                             : file.ReadAudioSample(i, buffer.data(), &got, &time, &flags);
            };
            // The condition does the reading; the loop ends after 2,000 reads or at end of stream.
            for (int n = 0; n < 2000 && read() != kSampleEndOfStream; ++n) {
            }
            for (int direction : {-1, 0, 1}) {
                // A 50-byte input gives 500,000, 1,000,000 and 1,500,000 for directions -1, 0 and
                // 1.
                const std::int64_t t = static_cast<std::int64_t>(inputSize) * 10000 * (direction + 2);
                if (video)
                    file.SeekVideo(i, t, direction);
                else
                    file.SeekAudio(i, t, direction);
                read();
            }
            if (video) {
                std::int64_t skipped = 0;
                file.SeekVideo(i, 0, 0);
                file.SkipVideoToKey(i, INT64_MAX / 2, &skipped);
                file.SkipVideoToKey(i, static_cast<std::int64_t>(inputSize) * 50000, &skipped);
            }
        }
    }
}

// A reader of type Reader over the input: the first byte picks the cache
// size, the rest is the file.
template <class Reader>
int FuzzReader(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    auto source = std::make_unique<ByteSource>();
    // The first byte sets the cache argument, 2 to 17, and the remaining bytes are copied into the
    // source as the file.
    source->OpenMemory(std::vector<std::uint8_t>(data + 1, data + size), 2 + (data[0] >> 4));
    std::string error;
    Reader file(std::move(source), "fuzz", &error);
    // The size passed on includes the selector byte, so seek targets scale with the whole input.
    ExerciseReader(file, size);
    return 0;
}

}  // namespace morvent::fuzz
