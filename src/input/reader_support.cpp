#include "input/reader_support.h"

#include <cstring>

#include "input/avi_file.h"

namespace morvent {

void AppendCantOpen(std::string* errorText, const std::string& name) {
    if (errorText)
        *errorText += std::string(kTextCantOpenFile) + " " + name + "\n";
}

void AppendUnknownFormat(std::string* errorText) {
    if (errorText)
        *errorText += std::string(kTextUnknownFormat) + "\n";
}

std::unique_ptr<ByteSource> OpenReaderSource(const std::string& path, const ReaderOptions& options,
                                             std::string* errorText) {
    auto source = std::make_unique<ByteSource>();
    if (!source->Open(path, options.slotCount, options.preloadAmount, options.readMultiplier,
                      options.direct)) {
        AppendCantOpen(errorText, path);
        return nullptr;
    }
    return source;
}

media::MediaType CompressedVideoType(std::uint32_t fourcc, std::int32_t width, std::int32_t height,
                                     std::int64_t frameTime, std::uint16_t bitCount,
                                     const std::uint8_t* extra, std::size_t extraSize) {
    media::MediaType mt;
    mt.majorType = media::kMediaTypeVideo;
    mt.subtype = media::FourccGuid(fourcc);
    mt.fixedSizeSamples = false;
    mt.temporalCompression = true;
    mt.sampleSize = 0;
    mt.formatType = media::kFormatVideoInfo;
    const std::size_t bih = media::kVideoInfoHeaderPrefix;
    mt.format.assign(bih + 40 + extraSize, 0);
    std::uint8_t* f = mt.format.data();
    PutLe32(f + 40, static_cast<std::uint32_t>(frameTime));
    PutLe32(f + 44, static_cast<std::uint32_t>(static_cast<std::uint64_t>(frameTime) >> 32));
    PutLe32(f + bih, static_cast<std::uint32_t>(40 + extraSize));
    PutLe32(f + bih + 4, static_cast<std::uint32_t>(width));
    PutLe32(f + bih + 8, static_cast<std::uint32_t>(height));
    PutLe16(f + bih + 12, 1);
    PutLe16(f + bih + 14, bitCount);
    PutLe32(f + bih + 16, fourcc);
    if (extraSize > 0)
        std::memcpy(f + bih + 40, extra, extraSize);
    return mt;
}

media::MediaType WaveAudioType(std::uint32_t subtypeFourcc, std::uint16_t tag,
                               std::uint16_t channels, std::uint32_t rate,
                               std::uint32_t avgBytes, std::uint16_t blockAlign,
                               std::uint16_t bits, const std::uint8_t* extra,
                               std::size_t extraSize) {
    media::MediaType mt;
    mt.majorType = media::kMediaTypeAudio;
    mt.subtype = media::FourccGuid(subtypeFourcc);
    mt.fixedSizeSamples = false;
    mt.sampleSize = blockAlign;
    mt.formatType = media::kFormatWaveFormatEx;
    mt.format.assign(media::kWaveFormatExSize + extraSize, 0);
    std::uint8_t* f = mt.format.data();
    PutLe16(f, tag);
    PutLe16(f + 2, channels);
    PutLe32(f + 4, rate);
    PutLe32(f + 8, avgBytes);
    PutLe16(f + 12, blockAlign);
    PutLe16(f + 14, bits);
    PutLe16(f + 16, static_cast<std::uint32_t>(extraSize));
    if (extraSize > 0)
        std::memcpy(f + media::kWaveFormatExSize, extra, extraSize);
    return mt;
}

}  // namespace morvent
