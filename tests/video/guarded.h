#pragma once
// A byte buffer with guard zones on both sides, to catch a conversion that
// reads or writes past the end it was given (reads show up under ASan, the
// guards catch writes in every build).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace morvent::test {

class Guarded {
public:
    static constexpr std::size_t kGuard = 64;
    static constexpr std::uint8_t kPattern = 0xA5;

    explicit Guarded(std::size_t size) : m_size(size), m_bytes(size + 2 * kGuard, kPattern) {}

    std::uint8_t* data() { return m_bytes.data() + kGuard; }
    const std::uint8_t* data() const { return m_bytes.data() + kGuard; }
    template <typename T>
    T* as() {
        return reinterpret_cast<T*>(data());
    }
    std::size_t size() const { return m_size; }

    void Fill(std::mt19937& rng) {
        for (std::size_t i = 0; i < m_size; ++i) {
            data()[i] = static_cast<std::uint8_t>(rng());
        }
    }
    bool GuardsIntact() const {
        for (std::size_t i = 0; i < kGuard; ++i) {
            if (m_bytes[i] != kPattern || m_bytes[kGuard + m_size + i] != kPattern) {
                return false;
            }
        }
        return true;
    }
    bool SameContent(const Guarded& o) const {
        return m_size == o.m_size && std::memcmp(data(), o.data(), m_size) == 0;
    }

private:
    std::size_t m_size;
    std::vector<std::uint8_t> m_bytes;
};

}  // namespace morvent::test
