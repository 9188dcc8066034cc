#pragma once
// HighResClock: counts elapsed time in units of divisor/multiplier seconds
// from the monotonic clock, with the arithmetic the design fixes: the counter
// and its frequency are both divided by 1024, and elapsed time is computed
// through a 128-bit intermediate and returned as a 32-bit number.
//
// Not thread-safe: each clock belongs to one thread, or its owner guards it.
#include <cstdint>

namespace morvent {

// The performance counter and its frequency (nanoseconds, 1e9 per second).
std::int64_t PerformanceCounter();
std::int64_t PerformanceFrequency();
// Sleep for the given number of milliseconds.
void SleepMs(std::uint32_t ms);
// Milliseconds since an arbitrary start, wrapping at 2^32.
std::uint32_t TickCount();

class HighResClock {
public:
    HighResClock(std::int64_t multiplier, std::int64_t divisor);

    std::int32_t Elapsed() const { return ElapsedAt(Now()); }
    void Reset() { m_start = Now(); }
    // True, counting one step, whenever Elapsed differs from the last counted step.
    bool Ticked();
    // Moves the start so that Elapsed returns v.
    void SetElapsed(std::int32_t v);

    // The arithmetic on an explicit counter reading (divided by 1024), for tests.
    std::int32_t ElapsedAt(std::int64_t now) const;
    void SetElapsedAt(std::int32_t v, std::int64_t now);
    std::int64_t Now() const;
    std::int64_t Frequency() const { return m_frequency; }

private:
    std::int64_t m_multiplier;
    std::int64_t m_divisor;
    std::int64_t m_frequency;  // counter frequency / 1024, never 0
    std::int64_t m_start;      // counter / 1024
    std::int32_t m_lastStep = 0;
};

}  // namespace morvent
