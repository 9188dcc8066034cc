#pragma once
// What the RealMedia and VIVO readers share: their open options, byte-order
// helpers, and opening the ByteSource with the failure text the AVI reader
// also uses.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "input/byte_source.h"
#include "input/media_file.h"
#include "platform/media/media_type.h"

namespace morvent {

struct ReaderOptions {
    int slotCount = 128;
    int preloadAmount = 64;
    int readMultiplier = 1;
    bool direct = false;
    // Whether a decoder takes a stream of this type; a stream no decoder takes
    // is left out, the rest of the file still plays. Null: every stream is kept.
    std::function<bool(const media::MediaType&)> decodable;
};

inline std::uint16_t Be16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}
inline std::uint32_t Be32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}
inline std::uint32_t Le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
inline void PutLe16(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void PutLe32(std::uint8_t* p, std::uint32_t v) {
    PutLe16(p, v);
    PutLe16(p + 2, v >> 16);
}

// The failure text of a file that is not the reader's, appended to the
// caller's error text.
void AppendUnknownFormat(std::string* errorText);

// What a reader over a ByteSource shares: opening the source (a path, or one
// already open, for tests and fuzzing), the "can't open" failure, closing.
// The derived reader parses when Opened() and sets kUnknownFormat itself.
// One stream as GetVideoStreamInfo / GetAudioStreamInfo hand it out.
struct StreamDescription {
    std::int64_t entryCount = 0;
    std::int64_t duration = 0;
    media::MediaType type;
    std::uint32_t maxSample = 65536;
    std::uint32_t sampleSize = 0;
    std::uint64_t totalBytes = 0;
};

class SourcedReader : public MediaFile {
public:
    ~SourcedReader() override;
    void WaitIdle() override;
    bool CanSeek() override { return true; }
    bool GetVideoStreamInfo(int i, std::int64_t* entryCount, std::int64_t* duration,
                            media::MediaType* mediaType, std::string* containerTag,
                            std::uint32_t* maxSampleSize, std::uint32_t* sampleSize,
                            std::uint64_t* totalBytes) final;
    bool GetAudioStreamInfo(int i, std::int64_t* entryCount, std::int64_t* duration,
                            media::MediaType* mediaType, std::uint32_t* maxSampleSize,
                            std::uint32_t* sampleSize, std::uint64_t* totalBytes) final;
    void GetStreamCounts(int* video, int* audio, int* other) final;
    // Why the file was turned down; kNone once it opened.
    ReaderOpenError OpenError() const { return m_openError; }

protected:
    SourcedReader(const std::string& path, std::string* errorText, const ReaderOptions& options);
    SourcedReader(std::unique_ptr<ByteSource> source, const std::string& name,
                  std::string* errorText, const ReaderOptions& options);
    bool Opened() const { return m_openError == ReaderOpenError::kNone; }
    virtual int StreamCount(bool video) const = 0;
    // False when stream i of the kind does not exist.
    virtual bool Describe(bool video, int i, StreamDescription& d) const = 0;
    virtual const char* ContainerTag() const = 0;
    // Copies a sample read whole into the caller's buffer of *size bytes;
    // kSampleSkipped (nothing copied) when it does not fit.
    static std::int32_t HandOut(const std::vector<std::uint8_t>& sample, void* buffer,
                                std::uint32_t* size);

    ReaderOptions m_options;
    std::unique_ptr<ByteSource> m_source;  // never null
    ReaderOpenError m_openError = ReaderOpenError::kNone;

private:
    bool GetAudioOrVideo(bool video, int i, std::int64_t* entryCount, std::int64_t* duration,
                         media::MediaType* mediaType, std::uint32_t* maxSampleSize,
                         std::uint32_t* sampleSize, std::uint64_t* totalBytes);
};

// A VideoInfo format block (48-byte prefix, 40-byte bitmap header, then extra)
// for compressed video of the given FOURCC.
media::MediaType CompressedVideoType(std::uint32_t fourcc, std::int32_t width, std::int32_t height,
                                     std::int64_t frameTime, std::uint16_t bitCount,
                                     const std::uint8_t* extra, std::size_t extraSize);
// A WAVEFORMATEX audio type; the subtype is the given FOURCC GUID.
media::MediaType WaveAudioType(std::uint32_t subtypeFourcc, std::uint16_t tag,
                               std::uint16_t channels, std::uint32_t rate,
                               std::uint32_t avgBytes, std::uint16_t blockAlign,
                               std::uint16_t bits, const std::uint8_t* extra,
                               std::size_t extraSize);

}  // namespace morvent
