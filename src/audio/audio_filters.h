#pragma once
// The audio filters: in-place changes to one block of interleaved PCM (8-bit
// unsigned around 128, or 16-bit signed little-endian) just before it goes
// into the sound ring. They run in a fixed order: Auto Volume, Swap
// Channels, Voice Removal, Bass, Accent Stereo.
//
// Threads: one AudioFilters object serves the pre-fill (media session) and
// the audio feed thread, which never run at the same time; its state (the
// auto-volume peak, the bass low-pass per channel) lives for the program's
// run and is never reset, across blocks and files alike.
#include <array>
#include <cstdint>

namespace morvent {

struct AudioFormat;

struct AudioFilterSwitches {
    bool autoVolume = false, swap = false, voiceRemoval = false, bass = false, accentStereo = false;
    bool Any() const { return autoVolume || swap || voiceRemoval || bass || accentStereo; }
};

// The switches as the live options hold them now.
AudioFilterSwitches LiveAudioFilterSwitches();

// The channels the bass filter keeps state for; with more it does nothing.
inline constexpr int kBassChannels = 8;
// The auto-volume peak at start: 96 in 8-bit units, 16.16 fixed point.
inline constexpr std::int32_t kAutoVolumeStartPeak = 96 * 65536;

class AudioFilters {
public:
    // samples counts frames (one sample per channel). The block holds
    // samples x channels x (2 or 1) bytes.
    void Apply(std::uint8_t* block, std::uint32_t channels, bool sixteenBit, std::uint32_t samples,
               const AudioFilterSwitches& on);
    void Apply(std::uint8_t* block, const AudioFormat& format, const AudioFilterSwitches& on);

    std::int32_t Peak() const { return m_peak; }
    std::int32_t BassState(int channel) const { return m_bass[channel]; }

private:
    void AutoVolume(std::uint8_t* block, std::size_t values, bool sixteenBit);
    void Bass(std::uint8_t* block, std::uint32_t channels, bool sixteenBit, std::uint32_t samples);

    std::int32_t m_peak = kAutoVolumeStartPeak;
    std::array<std::int32_t, kBassChannels> m_bass{};
};

}  // namespace morvent
