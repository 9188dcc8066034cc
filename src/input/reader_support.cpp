/*
 * Implements the shared base for readers that sit on a ByteSource. Both constructors either open a
 * path or take an already open source, and on failure they set kCantOpenFile and append a line to
 * the caller's error text. The stream-info getters check the index and then call the derived
 * reader's StreamCount and Describe. HandOut copies whole samples into caller buffers. Two
 * builders lay out little-endian format blocks for compressed video and for WAVEFORMATEX audio.
 */
#include "input/reader_support.h"

#include <cstring>

#include "input/avi_file.h"

namespace morvent {

namespace {
// A null errorText is ignored; otherwise one line is appended: the can't-open text, a space, then
// the name.
void AppendCantOpen(std::string* errorText, const std::string& name) {
    if (errorText)
        *errorText += std::string(kTextCantOpenFile) + " " + name + "\n";
}
}  // namespace

void AppendUnknownFormat(std::string* errorText) {
    if (errorText)
        *errorText += std::string(kTextUnknownFormat) + "\n";
}

SourcedReader::SourcedReader(const std::string& path, std::string* errorText,
                             const ReaderOptions& options)
    : m_options(options), m_source(std::make_unique<ByteSource>()) {
    // When opening fails, m_source stays allocated, so the destructor's unconditional Close still
    // has an object to call.
    if (!m_source->Open(path, options.slotCount, options.preloadAmount, options.readMultiplier,
                        options.direct)) {
        m_openError = ReaderOpenError::kCantOpenFile;
        AppendCantOpen(errorText, path);
    }
}

SourcedReader::SourcedReader(std::unique_ptr<ByteSource> source, const std::string& name,
                             std::string* errorText, const ReaderOptions& options)
    : m_options(options), m_source(std::move(source)) {
    // A null source is replaced by an empty ByteSource to keep m_source non-null. Both a null
    // source and a closed one are reported as can't-open under the given name.
    if (!m_source || !m_source->IsOpen()) {
        if (!m_source)
            m_source = std::make_unique<ByteSource>();
        m_openError = ReaderOpenError::kCantOpenFile;
        AppendCantOpen(errorText, name);
    }
}

SourcedReader::~SourcedReader() {
    m_source->Close();
}

void SourcedReader::WaitIdle() {
    m_source->WaitIdle();
}

bool SourcedReader::GetVideoStreamInfo(int i, std::int64_t* entryCount, std::int64_t* duration,
                                       media::MediaType* mediaType, std::string* containerTag,
                                       std::uint32_t* maxSampleSize, std::uint32_t* sampleSize,
                                       std::uint64_t* totalBytes) {
    // The tag is written only for an existing video index. Otherwise *containerTag is left
    // untouched and GetAudioOrVideo returns false.
    if (containerTag && i >= 0 && i < StreamCount(true))
        *containerTag = ContainerTag();
    return GetAudioOrVideo(true, i, entryCount, duration, mediaType, maxSampleSize, sampleSize,
                           totalBytes);
}

bool SourcedReader::GetAudioStreamInfo(int i, std::int64_t* entryCount, std::int64_t* duration,
                                       media::MediaType* mediaType, std::uint32_t* maxSampleSize,
                                       std::uint32_t* sampleSize, std::uint64_t* totalBytes) {
    return GetAudioOrVideo(false, i, entryCount, duration, mediaType, maxSampleSize, sampleSize,
                           totalBytes);
}

bool SourcedReader::GetAudioOrVideo(bool video, int i, std::int64_t* entryCount,
                                    std::int64_t* duration, media::MediaType* mediaType,
                                    std::uint32_t* maxSampleSize, std::uint32_t* sampleSize,
                                    std::uint64_t* totalBytes) {
    StreamDescription d;
    // The bounds are checked before Describe, so derived readers only see valid indices. On any
    // failure no output is written.
    if (i < 0 || i >= StreamCount(video) || !Describe(video, i, d))
        return false;
    if (entryCount)
        *entryCount = d.entryCount;
    if (duration)
        *duration = d.duration;
    if (mediaType)
        *mediaType = std::move(d.type);
    if (maxSampleSize)
        *maxSampleSize = d.maxSample;
    if (sampleSize)
        *sampleSize = d.sampleSize;
    if (totalBytes)
        *totalBytes = d.totalBytes;
    return true;
}

void SourcedReader::GetStreamCounts(int* video, int* audio, int* other) {
    if (video)
        *video = StreamCount(true);
    if (audio)
        *audio = StreamCount(false);
    // Readers built on this base report no streams other than video and audio.
    if (other)
        *other = 0;
}

std::int32_t SourcedReader::HandOut(const std::vector<std::uint8_t>& sample, void* buffer,
                                    std::uint32_t* size) {
    // The capacity is read before *size is cleared, so a skipped sample reports 0 bytes. For
    // example, a 1000-byte sample with *size 800 returns kSampleSkipped and leaves *size at 0. A
    // null size means capacity 0, so any non-empty sample is skipped.
    const std::uint32_t capacity = size ? *size : 0;
    if (size)
        *size = 0;
    if (sample.size() > capacity || !buffer)
        return kSampleSkipped;
    if (!sample.empty())
        std::memcpy(buffer, sample.data(), sample.size());
    *size = static_cast<std::uint32_t>(sample.size());
    return kSampleOk;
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
    // Layout: the frame time goes at offsets 40 to 47 of the prefix, split into two little-endian
    // 32-bit halves. The 40-byte bitmap header follows at bih, with size, width, height, planes
    // (always 1), bit count and compression (the FOURCC), and the extra data comes after it. For
    // example, a frameTime of 400000 writes 400000 then 0.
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
    // The sample size is set to blockAlign even though fixedSizeSamples is false.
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
    // cbSize at offset 16 gives the length of the extra bytes copied right after the fixed
    // WAVEFORMATEX part.
    PutLe16(f + 16, static_cast<std::uint32_t>(extraSize));
    if (extraSize > 0)
        std::memcpy(f + media::kWaveFormatExSize, extra, extraSize);
    return mt;
}

}  // namespace morvent
