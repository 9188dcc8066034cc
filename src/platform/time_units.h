#pragma once
// Media time is counted in 100-nanosecond units everywhere: positions,
// sample times, subtitle times.
#include <cstdint>

namespace morvent {

inline constexpr std::int64_t kUnitsPerSecond = 10'000'000;

}  // namespace morvent
