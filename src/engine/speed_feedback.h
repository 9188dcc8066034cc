#pragma once
// What the playback thread shows when the decoder falls behind: the
// buffering bar of strategy 2 ("KeepFastMotion") and the performance
// diagnosis text of the speed hint.
//
// Threads: plain functions; the presenter calls RenderBufferingBar on the
// playback thread, PlayerCore builds the diagnosis text there too.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace morvent {

// The bar is this many rows high, drawn at the bottom of the client area.
inline constexpr int kBufferingBarHeight = 16;
// Widest bar we draw; a client area wider than this is a bad value.
inline constexpr int kBufferingBarMaxWidth = 16384;
// COLORREF values (0x00BBGGRR).
inline constexpr std::uint32_t kBarFilledColour = 0xFFC040;
inline constexpr std::uint32_t kBarEmptyColour = 0xC08000;

// A width x kBufferingBarHeight picture of COLORREF pixels, top row first:
// black, with the share `percent` of the inner span (x 4 to width - 4) filled
// in kBarFilledColour on rows 3..12 and the rest in kBarEmptyColour on rows
// 4..11. A negative percent shows position / duration instead (nothing when
// the duration is not positive). Percentages are clamped to 0..100; a width
// outside 1..kBufferingBarMaxWidth gives an empty picture.
std::vector<std::uint32_t> RenderBufferingBar(int width, int percent, std::int64_t position = 0,
                                              std::int64_t duration = 0);

// The costly features in use, for the speed hint.
struct SpeedDiagnosis {
    bool noMmx = false;                  // "CPUDoesntMMX"
    bool frameBackup = false;            // "Framebackuping": frames copied before adjusting
    bool softwareYuvConversion = false;  // "SoftwareYUVYUVConversion"
    bool softwareRgbConversion = false;  // "SoftwareRGBYUVConversion"
    bool outsideScreen = false;          // "OutsideTheScreen"
    int postProcessingLevel = 0;         // "PostProcessingLevel" with the level in per cent; 0 off
    std::vector<std::string> videoFilterKeys;  // language keys of the video filters in use
    bool soundVideoSkew = false;               // "SoundVideoStreamSkew"
};

// The language text of a key; the key itself when there is none.
using LanguageLookup = std::function<std::string(const char* key)>;

// One line per feature in use, in the order of SpeedDiagnosis, each ended by
// "\r\n"; empty when nothing applies.
std::string BuildPerformanceDiagnosis(const SpeedDiagnosis& d, const LanguageLookup& text);

}  // namespace morvent
