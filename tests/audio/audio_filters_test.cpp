// The audio filters on short two-channel blocks worked out by hand, and on
// sines where their effect is a gain.
#include "audio/audio_filters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <tuple>
#include <vector>

#include "core/live_options.h"

namespace morvent {
namespace {

std::vector<std::uint8_t> Pack16(const std::vector<int>& samples) {
    std::vector<std::uint8_t> out(samples.size() * 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const auto v = static_cast<std::int16_t>(samples[i]);
        std::memcpy(&out[2 * i], &v, 2);
    }
    return out;
}
std::vector<int> Unpack16(const std::vector<std::uint8_t>& bytes) {
    std::vector<int> out(bytes.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) {
        std::int16_t v;
        std::memcpy(&v, &bytes[2 * i], 2);
        out[i] = v;
    }
    return out;
}

AudioFilterSwitches Only(bool AudioFilterSwitches::*which) {
    AudioFilterSwitches s;
    s.*which = true;
    return s;
}

struct BlockCase {
    const char* name;
    std::uint32_t channels;
    bool sixteenBit;
    AudioFilterSwitches on;
    std::vector<int> in;   // samples (16-bit) or bytes (8-bit), interleaved
    std::vector<int> out;
};

TEST(AudioFilters, BlocksWorkedOutByHand) {
    using S = AudioFilterSwitches;
    AudioFilterSwitches swapAndVoice;
    swapAndVoice.swap = swapAndVoice.voiceRemoval = true;
    const BlockCase cases[] = {
        {"16-bit voice removal", 2, true, Only(&S::voiceRemoval), {1000, 3000}, {2000, 2000}},
        {"16-bit voice removal wraps", 2, true, Only(&S::voiceRemoval), {-30000, 30000}, {-5536, -5536}},
        {"16-bit swap", 2, true, Only(&S::swap), {1000, 3000, -5, 7}, {3000, 1000, 7, -5}},
        {"16-bit accent stereo", 2, true, Only(&S::accentStereo), {1000, 3000}, {-500, 3500}},
        {"16-bit accent stereo clamps", 2, true, Only(&S::accentStereo), {30000, -30000}, {32767, -32767}},
        {"auto volume, first 16-bit sample", 1, true, Only(&S::autoVolume), {8192}, {8278}},
        {"bass, first 16-bit sample", 1, true, Only(&S::bass), {1000}, {772}},
        // Swap first, then the difference R - L of the swapped pair.
        {"swap before voice removal", 2, true, swapAndVoice, {1000, 3000}, {-2000, -2000}},
        // 8-bit stereo in pairs of frames: an odd last frame stays.
        {"8-bit swap", 2, false, Only(&S::swap), {10, 20, 30, 40, 50, 60}, {20, 10, 40, 30, 50, 60}},
        {"8-bit voice removal", 2, false, Only(&S::voiceRemoval), {200, 100, 100, 200, 1, 2},
         {228, 228, 28, 28, 1, 2}},
        {"8-bit accent stereo", 2, false, Only(&S::accentStereo), {168, 88, 228, 28}, {208, 48, 255, 1}},
        {"8-bit auto volume", 1, false, Only(&S::autoVolume), {28}, {32}},  // -100 x 96 / 99
        {"8-bit bass", 1, false, Only(&S::bass), {200}, {183}},
        // Six channels: only bass and accent act, accent on the first two.
        {"six channels", 6, true, S{false, true, true, false, true}, {1000, 3000, 1, 2, 3, 4},
         {-500, 3500, 1, 2, 3, 4}},
        {"mono", 1, true, S{false, true, true, false, true}, {1000, 3000}, {1000, 3000}},
        {"nine channels: no bass", 9, true, Only(&S::bass), {1, 2, 3, 4, 5, 6, 7, 8, 9},
         {1, 2, 3, 4, 5, 6, 7, 8, 9}},
    };
    for (const BlockCase& c : cases) {
        SCOPED_TRACE(c.name);
        AudioFilters filters;
        const std::uint32_t samples = static_cast<std::uint32_t>(c.in.size() / c.channels);
        if (c.sixteenBit) {
            std::vector<std::uint8_t> block = Pack16(c.in);
            filters.Apply(block.data(), c.channels, true, samples, c.on);
            EXPECT_EQ(Unpack16(block), c.out);
        } else {
            std::vector<std::uint8_t> block(c.in.begin(), c.in.end());
            filters.Apply(block.data(), c.channels, false, samples, c.on);
            EXPECT_EQ(std::vector<int>(block.begin(), block.end()), c.out);
        }
    }
}

TEST(AudioFilters, StateCarriesAcrossBlocks) {
    // Bass on a constant 1000: the low-pass settles at 937 (truncating) and
    // the output at (1000 + 2 x 937) x 3 / 4 = 2155, whatever the block size.
    AudioFilters filters;
    std::vector<std::uint8_t> block;
    for (int i = 0; i < 20; ++i) {
        block = Pack16(std::vector<int>(100, 1000));
        filters.Apply(block.data(), 1, true, 100, Only(&AudioFilterSwitches::bass));
    }
    EXPECT_EQ(filters.BassState(0), 937);
    EXPECT_EQ(Unpack16(block).back(), 2155);

    // The auto-volume peak decays by 8 per value and never below 16.
    AudioFilters loud;
    std::vector<std::uint8_t> one = Pack16({32767});
    loud.Apply(one.data(), 1, true, 1, Only(&AudioFilterSwitches::autoVolume));
    EXPECT_EQ(loud.Peak(), 32767 * 256 - 8);
    std::vector<std::uint8_t> quiet = Pack16(std::vector<int>(4000, 0));
    for (int i = 0; i < 300; ++i) loud.Apply(quiet.data(), 1, true, 4000, Only(&AudioFilterSwitches::autoVolume));
    EXPECT_EQ(loud.Peak(), 0x100000);
}

// Each switch comes from its own live option.
TEST(AudioFilters, SwitchesFollowTheLiveOptions) {
    LiveOptions& live = Live();
    const struct {
        std::atomic<bool> LiveOptions::*option;
        bool AudioFilterSwitches::*which;
    } map[] = {{&LiveOptions::AVolume, &AudioFilterSwitches::autoVolume},
               {&LiveOptions::Swap, &AudioFilterSwitches::swap},
               {&LiveOptions::VoiceR, &AudioFilterSwitches::voiceRemoval},
               {&LiveOptions::Bass, &AudioFilterSwitches::bass},
               {&LiveOptions::HiStereo, &AudioFilterSwitches::accentStereo}};
    EXPECT_FALSE(LiveAudioFilterSwitches().Any());
    for (const auto& m : map) {
        (live.*m.option) = true;
        const AudioFilterSwitches s = LiveAudioFilterSwitches();
        (live.*m.option) = false;
        for (const auto& other : map) EXPECT_EQ(s.*other.which, other.which == m.which);
    }
}

double Rms(const std::vector<int>& v, std::size_t from) {
    double sum = 0;
    for (std::size_t i = from; i < v.size(); ++i) sum += double(v[i]) * v[i];
    return std::sqrt(sum / double(v.size() - from));
}

TEST(AudioFilters, SineGains) {
    constexpr int kRate = 44100, kCount = 8820;
    auto sine = [](double hz, double amplitude, int channels, double phase) {
        std::vector<int> v;
        for (int i = 0; i < kCount; ++i)
            for (int c = 0; c < channels; ++c)
                v.push_back(static_cast<int>(std::lround(amplitude * std::sin(2 * std::numbers::pi * hz * i / kRate + c * phase))));
        return v;
    };
    // Bass: 2.25 at DC, falling to 0.75 at high frequencies.
    for (auto [hz, low, high] : {std::tuple{30.0, 2.0, 2.3}, std::tuple{10000.0, 0.7, 0.8}}) {
        AudioFilters filters;
        const std::vector<int> in = sine(hz, 4000, 1, 0);
        std::vector<std::uint8_t> block = Pack16(in);
        filters.Apply(block.data(), 1, true, kCount, Only(&AudioFilterSwitches::bass));
        const double gain = Rms(Unpack16(block), 2000) / Rms(in, 2000);
        EXPECT_GT(gain, low) << hz << " Hz";
        EXPECT_LT(gain, high) << hz << " Hz";
    }
    // The same sine in both channels: voice removal leaves silence, accent
    // stereo 0.75 of it.
    {
        AudioFilters filters;
        const std::vector<int> in = sine(440, 10000, 2, 0);
        std::vector<std::uint8_t> block = Pack16(in);
        filters.Apply(block.data(), 2, true, kCount, Only(&AudioFilterSwitches::voiceRemoval));
        EXPECT_EQ(Rms(Unpack16(block), 0), 0.0);
        block = Pack16(in);
        filters.Apply(block.data(), 2, true, kCount, Only(&AudioFilterSwitches::accentStereo));
        EXPECT_NEAR(Rms(Unpack16(block), 0) / Rms(in, 0), 0.75, 0.01);
    }
    // Auto volume brings a loud 8-bit sine's peak down to 96.
    {
        AudioFilters filters;
        const std::vector<int> in = sine(440, 120, 1, 0);
        std::vector<std::uint8_t> block(in.size());
        for (std::size_t i = 0; i < in.size(); ++i) block[i] = static_cast<std::uint8_t>(in[i] + 128);
        filters.Apply(block.data(), 1, false, kCount, Only(&AudioFilterSwitches::autoVolume));
        int peak = 0;
        for (std::size_t i = kCount / 2; i < block.size(); ++i) peak = std::max(peak, std::abs(block[i] - 128));
        EXPECT_EQ(peak, 96);
    }
}

}  // namespace
}  // namespace morvent
