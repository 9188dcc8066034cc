#pragma once
// MD5 digests for the probe tool and the tests, which compare sample bytes
// with what FFmpeg reports. Not used for anything that needs security.
//
// Threads: one Md5 object per thread.
#include <cstddef>
#include <cstdint>
#include <string>

namespace morvent {

class Md5 {
public:
    Md5();
    void Update(const void* data, std::size_t size);
    // 32 lower-case hex digits; the object is spent afterwards.
    std::string HexDigest();

private:
    void Block(const std::uint8_t* p);
    std::uint32_t m_state[4];
    std::uint64_t m_length = 0;
    std::uint8_t m_buffer[64];
    std::size_t m_fill = 0;
};

std::string Md5Hex(const void* data, std::size_t size);

}  // namespace morvent
