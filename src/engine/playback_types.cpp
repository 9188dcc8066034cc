/*
 * Converts between the session clock, counted in units of 1/rate, and media time in 100-ns units.
 * It also wraps the platform HighResClock behind the PlaybackClock interface, so that the playback
 * thread can be given either a real clock or a test's fake one.
 */
#include "engine/playback_types.h"

#include "platform/clock.h"

namespace morvent {

std::int64_t ClockToPosition(std::int64_t clock, std::uint32_t rate) {
    if (rate == 0)
        rate = kDefaultClockRate;
    // Multiplying before dividing, in 128 bits, keeps full precision without overflow. For
    // example, a clock of 44100 at rate 44100 gives exactly kUnitsPerSecond, which is one second.
    return static_cast<std::int64_t>(static_cast<__int128>(clock) * kUnitsPerSecond / rate);
}

std::int64_t PositionToClock(std::int64_t position, std::uint32_t rate) {
    if (rate == 0)
        rate = kDefaultClockRate;
    return static_cast<std::int64_t>(static_cast<__int128>(position) * rate / kUnitsPerSecond);
}

namespace {

class HighResPlaybackClock final : public PlaybackClock {
public:
    HighResPlaybackClock(std::int64_t multiplier, std::int64_t divisor)
        : m_clock(multiplier, divisor) {}
    std::int32_t Elapsed() override { return m_clock.Elapsed(); }
    void Reset() override { m_clock.Reset(); }
    bool Ticked() override { return m_clock.Ticked(); }

private:
    HighResClock m_clock;
};

}  // namespace

std::unique_ptr<PlaybackClock> MakeHighResPlaybackClock(std::int64_t multiplier,
                                                        std::int64_t divisor) {
    return std::make_unique<HighResPlaybackClock>(multiplier, divisor);
}

}  // namespace morvent
