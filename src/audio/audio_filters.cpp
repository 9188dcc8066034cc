/*
 * Applies in-place effects to blocks of interleaved PCM, either 8-bit offset by 128 or 16-bit
 * signed. The format overload bounds the frame count by the block's byte size and calls the raw
 * overload, which runs the switched-on filters in a fixed order: auto volume, swap, voice removal,
 * bass, accented stereo. Swap and voice removal need exactly two channels, bass needs at most
 * kBassChannels, and accented stereo needs at least two. AutoVolume and Bass keep their state in
 * the object across blocks.
 */
#include "audio/audio_filters.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "audio/audio_output.h"
#include "core/live_options.h"

namespace morvent {

namespace {

// 16-bit samples are read and written through memcpy: a block's bytes carry
// no alignment promise.
std::int32_t Get16(const std::uint8_t* p) {
    std::int16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
void Put16(std::uint8_t* p, std::int32_t v) {
    // Going through uint16 keeps only the low 16 bits, so out-of-range values wrap rather than
    // clamp.
    const auto s = static_cast<std::int16_t>(static_cast<std::uint16_t>(v));
    std::memcpy(p, &s, 2);
}

// Both stereo filters work on 8-bit audio two frames at a time, so an odd
// last frame stays as it is.
std::uint32_t StereoFrames(bool sixteenBit, std::uint32_t samples) {
    return sixteenBit ? samples : samples / 2 * 2;
}

void SwapChannels(std::uint8_t* block, bool sixteenBit, std::uint32_t samples) {
    const std::uint32_t frames = StereoFrames(sixteenBit, samples);
    if (sixteenBit) {
        for (std::uint32_t i = 0; i < frames; ++i) {
            std::uint8_t* f = block + 4 * i;
            // Swaps the left sample's two bytes with the right sample's two bytes.
            std::swap_ranges(f, f + 2, f + 2);
        }
    } else {
        for (std::uint32_t i = 0; i < frames; ++i) std::swap(block[2 * i], block[2 * i + 1]);
    }
}

void VoiceRemoval(std::uint8_t* block, bool sixteenBit, std::uint32_t samples) {
    const std::uint32_t frames = StereoFrames(sixteenBit, samples);
    for (std::uint32_t i = 0; i < frames; ++i) {
        if (sixteenBit) {
            std::uint8_t* f = block + 4 * i;
            // With 16-bit samples, both channels become right minus left.
            const std::int32_t d = Get16(f + 2) - Get16(f);  // wraps on the store
            Put16(f, d);
            Put16(f + 2, d);
        } else {
            // With 8-bit samples, both channels become left minus right, recentred on 128: 200 and
            // 150 give 178.
            const auto d = static_cast<std::uint8_t>(block[2 * i] - block[2 * i + 1] + 128);
            block[2 * i] = block[2 * i + 1] = d;
        }
    }
}

void AccentStereo(std::uint8_t* block, std::uint32_t channels, bool sixteenBit,
                  std::uint32_t samples) {
    const std::int32_t limit = sixteenBit ? 32767 : 127;
    // Frames may have more than two channels; only the first two are changed.
    const std::size_t frameBytes = std::size_t{channels} * (sixteenBit ? 2 : 1);
    for (std::uint32_t i = 0; i < samples; ++i) {
        std::uint8_t* f = block + i * frameBytes;
        const std::int32_t l = sixteenBit ? Get16(f) : f[0] - 128;
        const std::int32_t r = sixteenBit ? Get16(f + 2) : f[1] - 128;
        // For l 100 and r 0, m is 250, so nl is 137 and nr is -62, since the division truncates.
        const std::int32_t m = (l + r) / 2 * 5;
        const std::int32_t nl = std::clamp((8 * l - m) / 4, -limit, limit);
        const std::int32_t nr = std::clamp((8 * r - m) / 4, -limit, limit);
        if (sixteenBit) {
            Put16(f, nl);
            Put16(f + 2, nr);
        } else {
            f[0] = static_cast<std::uint8_t>(nl + 128);
            f[1] = static_cast<std::uint8_t>(nr + 128);
        }
    }
}

}  // namespace

AudioFilterSwitches LiveAudioFilterSwitches() {
    const LiveOptions& o = Live();
    AudioFilterSwitches s;
    s.autoVolume = o.AVolume;
    s.swap = o.Swap;
    s.voiceRemoval = o.VoiceR;
    s.bass = o.Bass;
    s.accentStereo = o.HiStereo;
    return s;
}

void AudioFilters::AutoVolume(std::uint8_t* block, std::size_t values, bool sixteenBit) {
    // One peak for every channel: it jumps up at once and decays by 8 per
    // value; the gain 96 / (P >> 16) is at most 6.
    for (std::size_t i = 0; i < values; ++i) {
        const std::int32_t s = sixteenBit ? Get16(block + 2 * i) : block[i] - 128;
        // Brings both depths onto one peak scale: 8-bit 127 and 16-bit 32512 both give 8323072.
        const std::int32_t a = std::abs(s) * (sixteenBit ? 256 : 65536);
        if (m_peak < a)
            m_peak = a;
        m_peak -= 8;
        // The floor makes P >> 16 at least 16, which gives the maximum gain of 96 / 16. A
        // full-scale peak (P >> 16 of 127) gives a gain of about 0.76.
        if (m_peak < 0x100000)
            m_peak = 0x100000;
        const std::int32_t out = s * 96 / (m_peak >> 16);
        if (sixteenBit)
            Put16(block + 2 * i, out);
        else
            block[i] = static_cast<std::uint8_t>(out + 128);
    }
}

void AudioFilters::Bass(std::uint8_t* block, std::uint32_t channels, bool sixteenBit,
                        std::uint32_t samples) {
    const std::size_t width = sixteenBit ? 2 : 1;
    for (std::uint32_t c = 0; c < channels; ++c) {
        // m_bass holds one low-pass state per channel, carried from block to block.
        std::int32_t& state = m_bass[c];
        for (std::uint32_t i = 0; i < samples; ++i) {
            std::uint8_t* p = block + (std::size_t{i} * channels + c) * width;
            // 8-bit samples are lifted to the 16-bit scale here and shifted back down at the
            // store.
            const std::int32_t x = sixteenBit ? Get16(p) : (p[0] - 128) * 256;
            state = (63 * state + x) / 64;
            // The low-pass state uses a weight of 1/64. A steady input x settles at a state of x,
            // and so at an output of 9/4 x before the clamp.
            const std::int32_t y = std::clamp((x + 2 * state) * 3 / 4, -32767, 32767);
            if (sixteenBit)
                Put16(p, y);
            else
                p[0] = static_cast<std::uint8_t>((y + 32768) >> 8);
        }
    }
}

void AudioFilters::Apply(std::uint8_t* block, std::uint32_t channels, bool sixteenBit,
                         std::uint32_t samples, const AudioFilterSwitches& on) {
    // A null block, no channels or no samples leave the block untouched.
    if (!block || channels == 0 || samples == 0)
        return;
    if (on.autoVolume)
        AutoVolume(block, std::size_t{samples} * channels, sixteenBit);
    if (on.swap && channels == 2)
        SwapChannels(block, sixteenBit, samples);
    if (on.voiceRemoval && channels == 2)
        VoiceRemoval(block, sixteenBit, samples);
    if (on.bass && channels <= kBassChannels)
        Bass(block, channels, sixteenBit, samples);
    if (on.accentStereo && channels >= 2)
        AccentStereo(block, channels, sixteenBit, samples);
}

void AudioFilters::Apply(std::uint8_t* block, const AudioFormat& format,
                         const AudioFilterSwitches& on) {
    // A block shorter than its frames claim is never walked past its end.
    const std::uint32_t align = format.BlockAlign();
    if (align == 0)
        return;
    // samplesPerBlock is capped by the number of whole frames in blockBytes: 1000 bytes of 4-byte
    // frames allow at most 250.
    const std::uint32_t samples = std::min(format.samplesPerBlock, format.blockBytes / align);
    Apply(block, format.channels, format.sixteenBit, samples, on);
}

}  // namespace morvent
