#pragma once
// Bitmap: the 32-bit device-independent picture every drawing path shares
// (skins, dialogs, subtitle and on-screen message overlays, screenshots).
//
// Pixels are 32-bit values 0xAARRGGBB, so in memory each pixel is the bytes
// B, G, R, A, the order 32-bit bitmap files and the display surfaces use.
// Rows are always top-down in memory; bottomUp() only remembers how the file
// stored them, so that writing the bitmap back keeps the file's orientation.
//
// Threads: a Bitmap is plain data with no lock; one thread at a time may
// change it, any number may read it while nobody changes it.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/error.h"

namespace morvent::gfx {

// Largest width or height we create or read, and the largest pixel count
// (256 MB of pixels). A file asking for more is refused before allocating.
inline constexpr int kMaxBitmapDimension = 32768;
inline constexpr std::int64_t kMaxBitmapPixels = std::int64_t{1} << 26;

struct Point {
    int x = 0;
    int y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
    int cx = 0;
    int cy = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

// A rectangle with exclusive right and bottom edges, as the Windows RECT.
struct Rect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    static Rect FromSize(int x, int y, int w, int h) { return {x, y, x + w, y + h}; }
    int width() const { return right - left; }
    int height() const { return bottom - top; }
    bool empty() const { return right <= left || bottom <= top; }
    bool Contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
    Rect Intersect(const Rect& o) const;
    Rect Offset(int dx, int dy) const { return {left + dx, top + dy, right + dx, bottom + dy}; }
    friend bool operator==(const Rect&, const Rect&) = default;
};

using Color = std::uint32_t;  // 0xAARRGGBB

inline constexpr Color MakeColor(std::uint8_t r, std::uint8_t g, std::uint8_t b,
                                 std::uint8_t a = 255) {
    return (Color{a} << 24) | (Color{r} << 16) | (Color{g} << 8) | Color{b};
}
// The design passes colours as COLORREF values 0x00BBGGRR; this gives the
// opaque pixel value.
inline constexpr Color ColorFromColorRef(std::uint32_t ref) {
    return MakeColor(ref & 0xFF, (ref >> 8) & 0xFF, (ref >> 16) & 0xFF, 255);
}
inline constexpr std::uint8_t ColorA(Color c) {
    return c >> 24;
}
inline constexpr std::uint8_t ColorR(Color c) {
    return (c >> 16) & 0xFF;
}
inline constexpr std::uint8_t ColorG(Color c) {
    return (c >> 8) & 0xFF;
}
inline constexpr std::uint8_t ColorB(Color c) {
    return c & 0xFF;
}

class Bitmap {
public:
    Bitmap() = default;
    // A width x height bitmap filled with fill. A size that is negative or
    // beyond the limits above gives an empty bitmap (check empty()).
    Bitmap(int width, int height, Color fill = 0);

    int width() const { return m_width; }
    int height() const { return m_height; }
    bool empty() const { return m_width == 0 || m_height == 0; }
    Rect bounds() const { return {0, 0, m_width, m_height}; }
    bool bottomUp() const { return m_bottomUp; }
    void setBottomUp(bool b) { m_bottomUp = b; }

    Color* row(int y) { return m_pixels.data() + static_cast<std::size_t>(y) * m_width; }
    const Color* row(int y) const {
        return m_pixels.data() + static_cast<std::size_t>(y) * m_width;
    }
    // Out-of-range reads give 0 and writes are ignored.
    Color pixel(int x, int y) const;
    void setPixel(int x, int y, Color c);
    const std::vector<Color>& pixels() const { return m_pixels; }

    // Sets every pixel of r (clipped to the bitmap) to c.
    void Fill(const Rect& r, Color c);
    void Fill(Color c) { Fill(bounds(), c); }
    // Copies src's srcRect to (dx, dy), clipped on both sides.
    void Blit(const Bitmap& src, const Rect& srcRect, int dx, int dy);
    void Blit(const Bitmap& src, int dx, int dy) { Blit(src, src.bounds(), dx, dy); }
    // Draws src's srcRect over this bitmap at (dx, dy) with the source's own
    // (straight, not premultiplied) alpha scaled by opacity 0..255.
    void AlphaBlend(const Bitmap& src, const Rect& srcRect, int dx, int dy,
                    std::uint8_t opacity = 255);
    // Draws colour c over the pixels of the w x h coverage mask (one byte a
    // pixel, pitch bytes a row) placed at (dx, dy), limited to clip.
    void BlendCoverage(const std::uint8_t* mask, int w, int h, int pitch, int dx, int dy, Color c,
                       const Rect& clip);

    friend bool operator==(const Bitmap& a, const Bitmap& b) {
        return a.m_width == b.m_width && a.m_height == b.m_height && a.m_pixels == b.m_pixels;
    }

private:
    int m_width = 0;
    int m_height = 0;
    bool m_bottomUp = true;
    std::vector<Color> m_pixels;
};

// "Source over destination" for one pixel, straight alpha; the source alpha
// is first scaled by extra (0..255).
Color BlendOver(Color dst, Color src, unsigned extra = 255);

// ---- BMP files ----

// Reads a BMP file held in memory: 1, 4, 8, 16, 24 and 32 bits per pixel,
// uncompressed (BI_RGB) or with bit-field masks (BI_BITFIELDS,
// BI_ALPHABITFIELDS), bottom-up or top-down, with any of the info header
// sizes (12, 16..64 OS/2, 40, 52, 56, 108, 124). The name only goes into the
// error text. Pixels of 32-bit files keep their fourth byte as alpha unless it
// is zero everywhere (files that do not use it), in which case they become
// opaque; every other depth reads opaque.
Result<Bitmap> ReadBmp(std::string_view data, const std::string& name = {});
Result<Bitmap> ReadBmpFile(const std::string& path);

// Writes an uncompressed BMP of 24 or 32 bits per pixel with a 40-byte info
// header, in the row order that bitmap.bottomUp() says.
Result<std::string> WriteBmp(const Bitmap& bitmap, int bitsPerPixel = 24);
Result<std::monostate> WriteBmpFile(const std::string& path, const Bitmap& bitmap,
                                    int bitsPerPixel = 24);

}  // namespace morvent::gfx
