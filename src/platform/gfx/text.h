#pragma once
// Fonts and text: the stand-in for logical fonts, text extents and text
// drawing. Faces are found through fontconfig (so "Arial", "Verdana" or
// "Tahoma" become whatever the system has that matches), rasterised with
// FreeType, shaped with HarfBuzz, and put in display order with FriBidi so
// that right-to-left scripts read correctly.
//
// Text comes in as bytes: valid UTF-8 is taken as UTF-8, anything else is
// decoded with the code page that the font's character set names.
//
// Threads: OpenFont and every Font method may be called from any thread. A
// Font serialises its own FreeType and HarfBuzz use with an internal lock, so
// one Font may be shared by the interface thread and the playback thread.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/gfx/bitmap.h"

namespace morvent::gfx {

// Character set numbers as logical font records carry them.
inline constexpr std::uint8_t kAnsiCharset = 0;
inline constexpr std::uint8_t kDefaultCharset = 1;
inline constexpr std::uint8_t kSymbolCharset = 2;
inline constexpr std::uint8_t kShiftJisCharset = 128;
inline constexpr std::uint8_t kHangulCharset = 129;
inline constexpr std::uint8_t kGb2312Charset = 134;
inline constexpr std::uint8_t kChineseBig5Charset = 136;
inline constexpr std::uint8_t kGreekCharset = 161;
inline constexpr std::uint8_t kTurkishCharset = 162;
inline constexpr std::uint8_t kVietnameseCharset = 163;
inline constexpr std::uint8_t kHebrewCharset = 177;
inline constexpr std::uint8_t kArabicCharset = 178;
inline constexpr std::uint8_t kBalticCharset = 186;
inline constexpr std::uint8_t kRussianCharset = 204;
inline constexpr std::uint8_t kThaiCharset = 222;
inline constexpr std::uint8_t kEastEuropeCharset = 238;
inline constexpr std::uint8_t kOemCharset = 255;

// The iconv name of the code page a character set names; Windows-1252 for
// the ANSI, default, symbol and unknown sets.
const char* CodePageForCharset(std::uint8_t charset);
bool IsValidUtf8(std::string_view bytes);
// Bytes to code points: UTF-8 when the bytes are valid UTF-8, else the code
// page of charset. A byte the code page does not define becomes U+FFFD.
std::u32string DecodeText(std::string_view bytes, std::uint8_t charset);
// The same with the code page named directly (an iconv name such as
// "CP1251"); Windows-1252 when iconv does not know it.
std::u32string DecodeTextAs(std::string_view bytes, const char* codePage);

// Heights beyond this many pixels are drawn at this size.
inline constexpr int kMaxFontHeight = 2048;
// A height of 0 asks for the default: this character height.
inline constexpr int kDefaultFontHeight = -12;
inline constexpr int kFontWeightNormal = 400;
inline constexpr int kFontWeightBold = 700;

// A logical font description.
struct FontDesc {
    std::string face;  // family name; empty gives the system's sans-serif
    // Pixels. Negative: the character (em) height; positive: the cell
    // height, ascent plus descent; 0: kDefaultFontHeight.
    int height = 0;
    int weight = kFontWeightNormal;  // 1..1000; 0 means normal
    bool italic = false;
    bool underline = false;
    bool strikeOut = false;
    std::uint8_t charset = kDefaultCharset;

    friend bool operator==(const FontDesc&, const FontDesc&) = default;
};

enum class Align { kLeft, kCenter, kRight };

// One byte of coverage (0..255) a pixel, rows top-down.
struct CoverageMask {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> data;
    std::uint8_t at(int x, int y) const { return data[static_cast<std::size_t>(y) * width + x]; }
};

class Font {
public:
    struct Impl;
    explicit Font(std::unique_ptr<Impl> impl);
    ~Font();
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;

    const FontDesc& desc() const;
    // What fontconfig chose: the file and its family name.
    const std::string& file() const;
    const std::string& family() const;
    // Pixels above and below the baseline; height() is their sum, the
    // height of one line.
    int ascent() const;
    int descent() const;
    int height() const;

    // The box the text needs: the widest line's advance width, and one line
    // height per line. Lines end at CR LF, LF or a lone CR; a string with
    // no text still has the height of one line.
    Size Measure(std::string_view text) const;
    Size Measure(std::u32string_view text) const;

    // Draws the text in colour c, each line aligned within box, the first
    // line's top at box.top, nothing outside box.
    void Draw(Bitmap& dst, std::string_view text, const Rect& box, Color c,
              Align align = Align::kLeft) const;
    void Draw(Bitmap& dst, std::u32string_view text, const Rect& box, Color c,
              Align align = Align::kLeft) const;

    // The text's coverage in a mask of exactly Measure(text).
    CoverageMask RenderMask(std::string_view text, Align align = Align::kLeft) const;
    CoverageMask RenderMask(std::u32string_view text, Align align = Align::kLeft) const;

private:
    std::unique_ptr<Impl> m_impl;
};

// The font for desc, from a process-wide cache: equal descriptions share
// one Font. Fails only when fontconfig finds no usable face at all.
Result<std::shared_ptr<Font>> OpenFont(const FontDesc& desc);

}  // namespace morvent::gfx
