/*
 * Draws the buffering bar into a pixel buffer and joins the speed-hint diagnosis lines into one
 * text; the two functions share no state and can be called in any order.
 */
#include "engine/speed_feedback.h"

#include <algorithm>

namespace morvent {
namespace {

// Columns left black at each side, so the bar spans x from kBarInset up to, but not including,
// width - kBarInset.
constexpr int kBarInset = 4;
// The filled band reaches one row above and one row below the empty band.
constexpr int kFilledTop = 3, kFilledBottom = 12;  // inclusive rows
constexpr int kEmptyTop = 4, kEmptyBottom = 11;

}  // namespace

std::vector<std::uint32_t> RenderBufferingBar(int width, int percent, std::int64_t position,
                                              std::int64_t duration) {
    if (width <= 0 || width > kBufferingBarMaxWidth)
        return {};
    std::vector<std::uint32_t> bar(static_cast<std::size_t>(width) * kBufferingBarHeight, 0);
    // A 128-bit product keeps position * 100 from overflowing; for example, position 30 and
    // duration 120 give 3000 / 120 = 25 per cent.
    if (percent < 0)
        percent =
            duration > 0
                ? static_cast<int>(std::clamp<std::int64_t>(
                      static_cast<std::int64_t>(static_cast<__int128>(position) * 100 / duration),
                      0, 100))
                : 0;
    percent = std::clamp(percent, 0, 100);
    const int left = kBarInset;
    const int right = width - kBarInset;  // exclusive
    // A width of 8 or less leaves no inner span, so the picture stays all black.
    if (right <= left)
        return bar;
    // Example: width 108 and 25 per cent give left 4, right 104, and split 4 + 100 * 25 / 100 =
    // 29.
    const int split = left + (right - left) * percent / 100;
    for (int y = 0; y < kBufferingBarHeight; ++y) {
        std::uint32_t* row = bar.data() + static_cast<std::size_t>(y) * width;
        if (y >= kFilledTop && y <= kFilledBottom)
            std::fill(row + left, row + split, kBarFilledColour);
        if (y >= kEmptyTop && y <= kEmptyBottom)
            std::fill(row + split, row + right, kBarEmptyColour);
    }
    return bar;
}

std::string BuildPerformanceDiagnosis(const SpeedDiagnosis& d, const LanguageLookup& text) {
    std::string out;
    // Each line is the looked-up text of its key, or the key itself when no lookup is set. The
    // suffix is appended after that text, untranslated.
    auto line = [&](const char* key, const std::string& suffix = {}) {
        out += text ? text(key) : std::string(key);
        out += suffix;
        out += "\r\n";
    };
    if (d.noMmx)
        line("CPUDoesntMMX");
    if (d.frameBackup)
        line("Framebackuping");
    if (d.softwareYuvConversion)
        line("SoftwareYUVYUVConversion");
    if (d.softwareRgbConversion)
        line("SoftwareRGBYUVConversion");
    if (d.outsideScreen)
        line("OutsideTheScreen");
    if (d.postProcessingLevel > 0)
        line("PostProcessingLevel", " " + std::to_string(d.postProcessingLevel) + "%");
    for (const std::string& key : d.videoFilterKeys) line(key.c_str());
    if (d.soundVideoSkew)
        line("SoundVideoStreamSkew");
    return out;
}

}  // namespace morvent
