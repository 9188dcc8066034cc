#pragma once
// Media-type records of our filter-graph framework: a major type, a subtype
// and a format type, each named by a GUID, and the format block itself.
// Subtypes for compressed video and audio are derived from a FOURCC or from a
// wave format tag, the way the original framework names them, so that codec
// lookup can go by FOURCC or tag. Later pipeline work extends this file.
//
// Threads: plain values; no shared state.
#include <cstdint>
#include <string>
#include <vector>

namespace morvent::media {

struct Guid {
    std::uint32_t data1 = 0;
    std::uint16_t data2 = 0;
    std::uint16_t data3 = 0;
    std::uint8_t data4[8] = {};

    friend bool operator==(const Guid& a, const Guid& b) = default;
    bool IsNull() const { return *this == Guid{}; }
    // "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX", upper case.
    std::string ToString() const;
};

// The four characters as a little-endian 32-bit word ("vids" etc.).
constexpr std::uint32_t MakeFourcc(char a, char b, char c, char d) {
    return static_cast<std::uint32_t>(static_cast<std::uint8_t>(a)) |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(b)) << 8 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(c)) << 16 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(d)) << 24;
}
// The four characters of a FOURCC; bytes that are not printable become '.'.
std::string FourccText(std::uint32_t fourcc);

// The subtype named by a FOURCC or a wave format tag:
// {fourcc-0000-0010-8000-00AA00389B71}.
constexpr Guid FourccGuid(std::uint32_t fourcc) {
    return Guid{fourcc, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}
// The FOURCC (or tag) of such a subtype, or 0 when the GUID is not one.
std::uint32_t FourccOfGuid(const Guid& g);

inline constexpr Guid kMediaTypeVideo = FourccGuid(MakeFourcc('v', 'i', 'd', 's'));
inline constexpr Guid kMediaTypeAudio = FourccGuid(MakeFourcc('a', 'u', 'd', 's'));

// Uncompressed RGB subtypes.
inline constexpr Guid kSubtypeRgb1 = {
    0xE436EB78, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr Guid kSubtypeRgb4 = {
    0xE436EB79, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr Guid kSubtypeRgb8 = {
    0xE436EB7A, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr Guid kSubtypeRgb565 = {
    0xE436EB7B, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr Guid kSubtypeRgb555 = {
    0xE436EB7C, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr Guid kSubtypeRgb24 = {
    0xE436EB7D, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr Guid kSubtypeRgb32 = {
    0xE436EB7E, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};

// Format block types.
inline constexpr Guid kFormatVideoInfo = {
    0x05589F80, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};
inline constexpr Guid kFormatWaveFormatEx = {
    0x05589F81, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};

// Wave format tags that the readers single out.
inline constexpr std::uint16_t kWaveFormatPcm = 0x0001;
inline constexpr std::uint16_t kWaveFormatExtensible = 0xFFFE;

// Sizes of the fixed parts of the format blocks.
inline constexpr std::size_t kBitmapInfoHeaderSize = 40;
inline constexpr std::size_t kVideoInfoHeaderPrefix =
    48;  // two rectangles, two rates, AvgTimePerFrame
inline constexpr std::size_t kWaveFormatExSize = 18;
inline constexpr std::size_t kWaveFormatExtensibleSize = 40;

struct MediaType {
    Guid majorType;
    Guid subtype;
    bool fixedSizeSamples = false;
    bool temporalCompression = false;
    std::uint32_t sampleSize = 0;
    Guid formatType;
    std::vector<std::uint8_t> format;  // the format block (VIDEOINFOHEADER, WAVEFORMATEX, ...)

    friend bool operator==(const MediaType& a, const MediaType& b) = default;
};

// Little-endian field access for format blocks; out-of-range reads give 0.
std::uint16_t FormatU16(const std::vector<std::uint8_t>& f, std::size_t at);
std::uint32_t FormatU32(const std::vector<std::uint8_t>& f, std::size_t at);

// Partial matching for connection requests and filter registrations: a null
// major type, subtype or format type in the pattern matches anything; a format
// block in the pattern must equal the type's when both are given.
bool MatchesPartial(const MediaType& pattern, const MediaType& type);
// True when the pattern names major type, subtype and format type, so that a
// connection may try it as it stands.
bool IsComplete(const MediaType& type);
// One line for debug listings: "<major> <subtype> <format type> <n> bytes",
// FOURCC-named GUIDs shown by their four characters.
std::string DescribeType(const MediaType& type);

}  // namespace morvent::media
