/*
 * Reads the monotonic clock as one nanosecond count and builds on it a millisecond tick count, a
 * sleep, and HighResClock, which scales counter readings divided by 1024 into steps of
 * divisor/multiplier seconds. Elapsed, SetElapsed and Ticked all go through ElapsedAt and
 * SetElapsedAt on a reading from Now, so m_start and every reading stay in the same 1024-divided
 * units.
 */
#include "platform/clock.h"

#include <time.h>

namespace morvent {

std::int64_t PerformanceCounter() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

std::int64_t PerformanceFrequency() { return 1000000000; }

void SleepMs(std::uint32_t ms) {
    timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000};
    // When interrupted, nanosleep writes the time still left into ts, so each retry waits only for
    // the remainder.
    while (nanosleep(&ts, &ts) != 0) {
    }
}

std::uint32_t TickCount() {
    return static_cast<std::uint32_t>(PerformanceCounter() / 1000000);
}

HighResClock::HighResClock(std::int64_t multiplier, std::int64_t divisor)
    : m_multiplier(multiplier), m_divisor(divisor == 0 ? 1 : divisor) {
    // 1e9 / 1024 truncates to 976562 units per second.
    m_frequency = PerformanceFrequency() / 1024;
    if (m_frequency == 0) m_frequency = 1;
    m_start = Now();
}

std::int64_t HighResClock::Now() const { return PerformanceCounter() / 1024; }

std::int32_t HighResClock::ElapsedAt(std::int64_t now) const {
    // The 128-bit product keeps the scaling exact. With multiplier 1000 and divisor 1, 976562
    // units give 976562 * 1000 / 1 / 976562 = 1000, that is milliseconds.
    __int128 v = static_cast<__int128>(now - m_start) * m_multiplier;
    v /= m_divisor;
    v /= m_frequency;
    return static_cast<std::int32_t>(v);
}

void HighResClock::SetElapsedAt(std::int32_t v, std::int64_t now) {
    // Inverse of ElapsedAt, rounded up so that the division gives v exactly.
    __int128 ticks = static_cast<__int128>(v) * m_divisor * m_frequency;
    if (m_multiplier != 0) {
        __int128 q = ticks / m_multiplier;
        // Division truncates toward zero, which already rounds negative ticks up; only positive
        // ones need the increment.
        if (q * m_multiplier != ticks && ticks > 0) ++q;
        ticks = q;
    }
    m_start = now - static_cast<std::int64_t>(ticks);
}

void HighResClock::SetElapsed(std::int32_t v) { SetElapsedAt(v, Now()); }

bool HighResClock::Ticked() {
    std::int32_t e = Elapsed();
    if (e == m_lastStep) return false;
    // One step per call, so a caller that fell behind catches up tick by tick.
    if (e > m_lastStep) ++m_lastStep;
    else m_lastStep = e;
    return true;
}

}  // namespace morvent
