#pragma once
// What the RealMedia and VIVO readers share: their open options, byte-order
// helpers, and opening the ByteSource with the failure text the AVI reader
// also uses.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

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
inline void PutLe16(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void PutLe32(std::uint8_t* p, std::uint32_t v) {
    PutLe16(p, v);
    PutLe16(p + 2, v >> 16);
}

// Opens path into a fresh ByteSource; on failure appends the "can't open"
// text to *errorText and returns null.
std::unique_ptr<ByteSource> OpenReaderSource(const std::string& path, const ReaderOptions& options,
                                             std::string* errorText);
// The failure texts appended to the caller's error text.
void AppendCantOpen(std::string* errorText, const std::string& name);
void AppendUnknownFormat(std::string* errorText);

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
