#pragma once
// Wraps a program stream in a VCD image as a disc reader leaves it: a RIFF
// "CDXA" header, then raw 2,352-byte sectors (sync pattern, header with the
// sector address, subheader, 2,324 bytes of data, EDC). The EDC is left zero:
// nothing we test reads it.
#include <algorithm>
#include <cstdint>
#include <string>

namespace morvent::test {

inline constexpr std::size_t kVcdSectorData = 2324;
inline constexpr std::size_t kVcdSectorBytes = 2352;

inline std::string WrapAsVcd(const std::string& ps) {
    const std::size_t sectors = (ps.size() + kVcdSectorData - 1) / kVcdSectorData;
    const std::uint32_t dataBytes = static_cast<std::uint32_t>(sectors * kVcdSectorBytes);
    std::string out;
    const auto u32 = [&](std::uint32_t v) {
        for (int b = 0; b < 4; ++b) out.push_back(static_cast<char>(v >> (8 * b)));
    };
    out += "RIFF";
    u32(36 + dataBytes);
    out += "CDXAfmt ";
    u32(16);
    out.append(16, '\0');  // the XA attributes; readers skip them
    out += "data";
    u32(dataBytes);
    const auto bcd = [](std::size_t v) { return static_cast<char>((v / 10) << 4 | (v % 10)); };
    for (std::size_t k = 0; k < sectors; ++k) {
        std::string sector(kVcdSectorBytes, '\0');
        for (int i = 1; i <= 10; ++i) sector[static_cast<std::size_t>(i)] = '\xFF';
        const std::size_t address = k + 150;  // two seconds of lead-in, as on a disc
        sector[12] = bcd(address / 4500);
        sector[13] = bcd(address / 75 % 60);
        sector[14] = bcd(address % 75);
        sector[15] = 2;  // mode 2
        const char subheader[4] = {1, 1, 0x64, 0};  // file 1, channel 1, form 2 data
        for (int copy = 0; copy < 2; ++copy)
            for (int i = 0; i < 4; ++i) sector[static_cast<std::size_t>(16 + 4 * copy + i)] = subheader[i];
        const std::size_t from = k * kVcdSectorData;
        const std::size_t n = std::min(kVcdSectorData, ps.size() - from);
        sector.replace(24, n, ps, from, n);
        out += sector;
    }
    return out;
}

}  // namespace morvent::test
