/*
 * Implements the Bitmap pixel operations and BMP file reading and writing. Blit and AlphaBlend
 * both clip through ClipCopy, and both blending paths go through BlendOver. ReadBmp checks the
 * file and info headers, picks up the bit-field masks and palette, then decodes each file row into
 * memory, which is always top-down. It records the file's row order with setBottomUp, and WriteBmp
 * reads that flag to write the rows back in the same order. The file variants wrap these two
 * functions with fileio::ReadFilePrefix and fileio::WriteFileAtomic.
 */
#include "platform/gfx/bitmap.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/file_io.h"

namespace morvent::gfx {

// Takes the larger left and top and the smaller right and bottom. Any empty result becomes the
// all-zero rectangle. For example, {0,0,10,10} and {5,5,20,20} give {5,5,10,10}, while {0,0,5,5}
// and {6,0,9,5} give left 6 and right 5, which is returned as {}.
Rect Rect::Intersect(const Rect& o) const {
    Rect r{std::max(left, o.left), std::max(top, o.top), std::min(right, o.right),
           std::min(bottom, o.bottom)};
    if (r.empty())
        return {};
    return r;
}

Bitmap::Bitmap(int width, int height, Color fill) {
    // The product is taken in 64 bits so it cannot overflow int before the check. For example,
    // 32768 x 32768 passes the dimension test but is 2^30 pixels, which is above 2^26, so it is
    // refused and the bitmap stays empty.
    if (width <= 0 || height <= 0 || width > kMaxBitmapDimension || height > kMaxBitmapDimension ||
        std::int64_t{width} * height > kMaxBitmapPixels) {
        return;
    }
    m_width = width;
    m_height = height;
    m_pixels.assign(static_cast<std::size_t>(width) * height, fill);
}

Color Bitmap::pixel(int x, int y) const {
    // Bounds are checked here because row() does no checking.
    if (x < 0 || y < 0 || x >= m_width || y >= m_height)
        return 0;
    return row(y)[x];
}

void Bitmap::setPixel(int x, int y, Color c) {
    if (x < 0 || y < 0 || x >= m_width || y >= m_height)
        return;
    row(y)[x] = c;
}

void Bitmap::Fill(const Rect& r, Color c) {
    // Clipping first keeps every row pointer inside the pixel buffer. An empty clip becomes
    // {0,0,0,0}, so the loop does nothing.
    Rect clip = r.Intersect(bounds());
    for (int y = clip.top; y < clip.bottom; ++y) {
        std::fill(row(y) + clip.left, row(y) + clip.right, c);
    }
}

namespace {

// Clips a copy of src's srcRect to (dx, dy) against both bitmaps. On return
// srcRect is the part that lands inside, and dx, dy where it lands.
bool ClipCopy(const Rect& srcBounds, const Rect& dstBounds, Rect& srcRect, int& dx, int& dy) {
    // For example, srcRect {-2,0,10,5} with src 8 wide and dx 0: s becomes {0,0,8,5} and dx moves
    // to 2. If the destination is 6 wide, d spans 2..6, so s is cut to {0,0,4,5}.
    Rect s = srcRect.Intersect(srcBounds);
    if (s.empty())
        return false;
    // Whatever was cut from the source's left or top edge moves the landing point by the same
    // amount.
    dx += s.left - srcRect.left;
    dy += s.top - srcRect.top;
    Rect d = Rect::FromSize(dx, dy, s.width(), s.height()).Intersect(dstBounds);
    if (d.empty())
        return false;
    // Whatever the destination clip cut from the left or top is cut from the source too. Right and
    // bottom are then recomputed from d, so both rectangles keep the same size.
    s.left += d.left - dx;
    s.top += d.top - dy;
    s.right = s.left + d.width();
    s.bottom = s.top + d.height();
    srcRect = s;
    dx = d.left;
    dy = d.top;
    return true;
}

// Rounded division by 255 without a divide, valid for products of two bytes. For example, v =
// 255*255 = 65025 gives 65153 >> 8 = 254, then (65153 + 254) >> 8 = 255.
inline unsigned Div255(unsigned v) {
    return (v + 128 + ((v + 128) >> 8)) >> 8;
}

}  // namespace

void Bitmap::Blit(const Bitmap& src, const Rect& srcRect, int dx, int dy) {
    Rect s = srcRect;
    if (!ClipCopy(src.bounds(), bounds(), s, dx, dy))
        return;
    // src may be this bitmap: moving down, copy the bottom row first so
    // that no row is overwritten before it is read; memmove covers rows.
    const bool upward = &src == this && dy > s.top;
    for (int i = 0; i < s.height(); ++i) {
        // The row order is reversed only when copying within the same bitmap toward larger y. In
        // every other case rows go top to bottom.
        const int y = upward ? s.height() - 1 - i : i;
        std::memmove(row(dy + y) + dx, src.row(s.top + y) + s.left,
                     static_cast<std::size_t>(s.width()) * sizeof(Color));
    }
}

Color BlendOver(Color dst, Color src, unsigned extra) {
    // The source alpha is scaled by extra, which is the opacity or mask coverage. A result of 255
    // is only reached when both the alpha and extra are 255.
    unsigned sa = Div255(ColorA(src) * extra);
    if (sa == 0)
        return dst;
    if (sa == 255)
        return src;
    unsigned da = ColorA(dst);
    // Over an opaque destination the result stays opaque, and each channel is a plain mix. For
    // example, red at alpha 128 over opaque blue gives R = Div255(255*128) = 128 and B =
    // Div255(255*127) = 127.
    if (da == 255) {
        auto mix = [&](unsigned s, unsigned d) { return Div255(s * sa + d * (255 - sa)); };
        return MakeColor(mix(ColorR(src), ColorR(dst)), mix(ColorG(src), ColorG(dst)),
                         mix(ColorB(src), ColorB(dst)), 255);
    }
    // General straight-alpha "over": weights sa and da*(1-sa), normalised.
    unsigned dw = Div255(da * (255 - sa));
    unsigned oa = sa + dw;
    if (oa == 0)
        return 0;
    // Each channel is the weighted average of source and destination, rounded by adding half of
    // oa.
    auto mix = [&](unsigned s, unsigned d) { return (s * sa + d * dw + oa / 2) / oa; };
    return MakeColor(mix(ColorR(src), ColorR(dst)), mix(ColorG(src), ColorG(dst)),
                     mix(ColorB(src), ColorB(dst)), oa);
}

void Bitmap::AlphaBlend(const Bitmap& src, const Rect& srcRect, int dx, int dy,
                        std::uint8_t opacity) {
    Rect s = srcRect;
    // Zero opacity would leave every pixel unchanged, so the call returns before doing any work.
    if (opacity == 0 || !ClipCopy(src.bounds(), bounds(), s, dx, dy))
        return;
    // A blend from this bitmap into itself reads from a copy, so pixels already written are not
    // read again as source. The call passes the already clipped s, dx and dy, so ClipCopy changes
    // nothing the second time, and because the copy is a different object the recursion stops.
    if (&src == this) {
        Bitmap copy = src;
        AlphaBlend(copy, s, dx, dy, opacity);
        return;
    }
    for (int y = 0; y < s.height(); ++y) {
        const Color* sp = src.row(s.top + y) + s.left;
        Color* dp = row(dy + y) + dx;
        for (int x = 0; x < s.width(); ++x) dp[x] = BlendOver(dp[x], sp[x], opacity);
    }
}

void Bitmap::BlendCoverage(const std::uint8_t* mask, int w, int h, int pitch, int dx, int dy,
                           Color c, const Rect& clip) {
    // A null mask or a zero or negative size draws nothing.
    if (!mask || w <= 0 || h <= 0)
        return;
    // The mask's placement is clipped by both the caller's clip and the bitmap, so every x and y
    // in d indexes a valid mask byte and a valid pixel.
    Rect d = Rect::FromSize(dx, dy, w, h).Intersect(clip).Intersect(bounds());
    for (int y = d.top; y < d.bottom; ++y) {
        // pitch may be larger than w when the mask rows are padded. The row offset is computed as
        // ptrdiff_t so the multiply does not happen in int.
        const std::uint8_t* mp = mask + static_cast<std::ptrdiff_t>(y - dy) * pitch;
        Color* dp = row(y);
        for (int x = d.left; x < d.right; ++x) {
            std::uint8_t cov = mp[x - dx];
            // Zero coverage is skipped. Any other coverage scales c's alpha in BlendOver, so
            // partly covered edge pixels are blended in part.
            if (cov)
                dp[x] = BlendOver(dp[x], c, cov);
        }
    }
}

// ---------------------------------------------------------------- BMP read

namespace {

// These are the BMP file header size, the BITMAPCOREHEADER and BITMAPINFOHEADER sizes, and the BI_
// compression codes.
constexpr std::size_t kFileHeaderSize = 14;
constexpr std::uint32_t kCoreHeaderSize = 12;
constexpr std::uint32_t kInfoHeaderSize = 40;
// BITMAPV5HEADER is the largest header Windows defines; anything past it is
// not a header we know.
constexpr std::uint32_t kMaxInfoHeaderSize = 124;
constexpr std::uint32_t kBiRgb = 0;
constexpr std::uint32_t kBiBitfields = 3;
constexpr std::uint32_t kBiAlphaBitfields = 6;

std::uint16_t Le16(const unsigned char* p) {
    // p[1] is promoted to int before the shift, so nothing is lost before the cast back to 16
    // bits.
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
std::uint32_t Le32(const unsigned char* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

// One channel of a bit-field pixel: where it sits and how wide it is.
struct Channel {
    // shift is the position of the mask's lowest set bit, and bits is its width. Both stay 0 for
    // an empty mask, and Get then returns 0.
    int shift = 0;
    int bits = 0;
    std::uint32_t mask = 0;

    explicit Channel(std::uint32_t m = 0) : mask(m) {
        if (m == 0)
            return;
        shift = std::countr_zero(m);
        // A mask with holes is read as if it ran from its lowest to its
        // highest bit; the holes stay zero.
        bits = 32 - std::countl_zero(m) - shift;
    }
    std::uint8_t Get(std::uint32_t v) const {
        if (bits == 0)
            return 0;
        std::uint32_t x = (v & mask) >> shift;
        // A channel wider than 8 bits keeps its top 8 bits. For example, a 10-bit value drops its
        // 2 lowest bits.
        if (bits >= 8)
            return static_cast<std::uint8_t>(x >> (bits - 8));
        // Scale up so that the largest value becomes 255.
        std::uint32_t maxv = (1u << bits) - 1;
        // For example, the 5-bit mask 0x7C00 has shift 10 and maxv 31. A value of 31 gives 255,
        // and 16 gives (4080 + 15) / 31 = 132.
        return static_cast<std::uint8_t>((x * 255 + maxv / 2) / maxv);
    }
};

Error Bad(const std::string& what, const std::string& name) {
    return Error(what, name);
}

}  // namespace

Result<Bitmap> ReadBmp(std::string_view data, const std::string& name) {
    const auto* p = reinterpret_cast<const unsigned char*>(data.data());
    const std::size_t size = data.size();
    // Four more bytes are needed past the file header so the info header size at offset 14 can be
    // read.
    if (size < kFileHeaderSize + 4)
        return Bad("bitmap file too short", name);
    if (p[0] != 'B' || p[1] != 'M')
        return Bad("not a bitmap file (no \"BM\" signature)", name);
    const std::uint32_t offBits = Le32(p + 10);
    const std::uint32_t headerSize = Le32(p + kFileHeaderSize);
    // The accepted sizes are exactly 12 (core) or any value from 16 to 124. Sizes 13 to 15 are
    // refused.
    if (headerSize < kCoreHeaderSize || headerSize > kMaxInfoHeaderSize ||
        (headerSize > kCoreHeaderSize && headerSize < 16)) {
        return Bad("bitmap info header size " + std::to_string(headerSize) + " is not supported",
                   name);
    }
    // The whole declared header must be inside the data before any field of it is read.
    if (kFileHeaderSize + headerSize > size)
        return Bad("bitmap info header truncated", name);
    const unsigned char* h = p + kFileHeaderSize;

    std::int64_t width = 0, height = 0;
    unsigned bpp = 0;
    std::uint32_t compression = kBiRgb, clrUsed = 0;
    std::uint32_t masks[4] = {0, 0, 0, 0};
    const bool core = headerSize == kCoreHeaderSize;
    if (core) {
        // The core header stores width and height as unsigned 16-bit values. The info header
        // stores them as signed 32-bit values, and the cast keeps a negative height negative.
        width = Le16(h + 4);
        height = Le16(h + 6);
        bpp = Le16(h + 10);
    } else {
        width = static_cast<std::int32_t>(Le32(h + 4));
        height = static_cast<std::int32_t>(Le32(h + 8));
        bpp = Le16(h + 14);
        // The short OS/2 headers end before these fields: they read as zero.
        if (headerSize >= 20)
            compression = Le32(h + 16);
        if (headerSize >= 36)
            clrUsed = Le32(h + 32);
    }
    bool topDown = false;
    // A negative height marks a file whose rows are stored top-down. Width has no such meaning, so
    // a negative width is refused just below.
    if (height < 0) {
        topDown = true;
        height = -height;
    }
    if (width <= 0 || height <= 0)
        return Bad("bitmap has no pixels (zero or negative size)", name);
    // The || stops before the product unless both sides are at most 32768, and the product is in
    // 64 bits anyway.
    if (width > kMaxBitmapDimension || height > kMaxBitmapDimension ||
        width * height > kMaxBitmapPixels) {
        return Bad("bitmap size " + std::to_string(width) + "x" + std::to_string(height) +
                       " is beyond the limit",
                   name);
    }
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) {
        return Bad("bitmap depth " + std::to_string(bpp) + " bits per pixel is not supported",
                   name);
    }
    if (compression != kBiRgb && compression != kBiBitfields && compression != kBiAlphaBitfields) {
        return Bad("bitmap compression " + std::to_string(compression) + " is not supported", name);
    }
    // Where the headers, masks and palette end: the palette follows them.
    std::size_t pos = kFileHeaderSize + headerSize;
    const bool bitfields = compression != kBiRgb;
    if (bitfields) {
        if (bpp != 16 && bpp != 32)
            return Bad("bit-field masks need 16 or 32 bits per pixel", name);
        // BI_ALPHABITFIELDS carries a fourth mask for alpha. BI_BITFIELDS carries only red, green
        // and blue.
        const int count = compression == kBiAlphaBitfields ? 4 : 3;
        if (headerSize >= 52) {
            // V2 and later headers hold the colour masks themselves, V3 and
            // later the alpha mask too.
            for (int i = 0; i < 3; ++i) masks[i] = Le32(h + 40 + 4 * i);
            if (headerSize >= 56)
                masks[3] = Le32(h + 52);
        } else if (headerSize == kInfoHeaderSize) {
            if (pos + 4u * count > size)
                return Bad("bitmap bit-field masks truncated", name);
            for (int i = 0; i < count; ++i) masks[i] = Le32(p + pos + 4 * i);
            pos += 4u * count;
        } else {
            return Bad("bitmap header too short for its bit-field masks", name);
        }
    } else if (bpp == 16) {
        // A 16-bit file without masks is read as 5-5-5. The alpha mask stays zero, so its pixels
        // read opaque.
        masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;
    }

    // Palette: at most 2^bpp entries are ever addressed; a larger count in
    // the header is only believed up to that.
    std::vector<Color> palette;
    if (bpp <= 8) {
        const std::uint32_t maxColors = 1u << bpp;
        // For example, at 4 bpp a clrUsed of 0 or 20 gives 16 entries, and a clrUsed of 5 gives 5.
        std::uint32_t colors = (clrUsed == 0 || clrUsed > maxColors) ? maxColors : clrUsed;
        // Core files store palette entries as 3-byte B,G,R triples. Later headers use 4 bytes, and
        // the fourth byte is ignored.
        const std::size_t entry = core ? 3 : 4;
        // Files that declare no palette room before their pixels get as
        // much of it as fits.
        std::size_t limit = size;
        // A pixel offset that lies past the headers and inside the file bounds the palette. For
        // example, pos 54, offBits 118 and 4-byte entries allow 16 entries.
        if (offBits > pos && offBits <= size)
            limit = offBits;
        std::size_t fits = limit > pos ? (limit - pos) / entry : 0;
        if (fits < colors)
            colors = static_cast<std::uint32_t>(fits);
        if (colors == 0)
            return Bad("bitmap palette missing", name);
        // The palette always has 2^bpp entries, so any index taken from the pixel data is in
        // range. Entries the file does not supply stay opaque black.
        palette.resize(maxColors, MakeColor(0, 0, 0));
        for (std::uint32_t i = 0; i < colors; ++i) {
            const unsigned char* e = p + pos + i * entry;
            palette[i] = MakeColor(e[2], e[1], e[0]);
        }
        pos += colors * entry;
    }

    // Rows are padded to a multiple of 4 bytes. For example, a width of 3 at 24 bpp gives (72 +
    // 31) / 32 = 3 words, which is 12 bytes.
    const std::size_t stride = static_cast<std::size_t>((width * bpp + 31) / 32) * 4;
    std::size_t pixelStart = offBits;
    if (offBits == 0)
        pixelStart = pos;  // some writers leave it unset
    // The pixels may not start inside the headers or past the end of the data. Because of that,
    // size - pixelStart below cannot wrap around.
    if (pixelStart < kFileHeaderSize + headerSize || pixelStart > size) {
        return Bad("bitmap pixel offset " + std::to_string(offBits) + " is outside the file", name);
    }
    const std::size_t need = stride * static_cast<std::size_t>(height);
    if (size - pixelStart < need)
        return Bad("bitmap pixel data truncated", name);

    Bitmap bmp(static_cast<int>(width), static_cast<int>(height));
    if (bmp.empty())
        return Bad("bitmap too large", name);
    bmp.setBottomUp(!topDown);
    const Channel r(masks[0]), g(masks[1]), b(masks[2]), a(masks[3]);
    bool anyAlpha = false;
    for (int y = 0; y < height; ++y) {
        const unsigned char* src = p + pixelStart + stride * static_cast<std::size_t>(y);
        // In a bottom-up file the first stored row is the bottom one, so it lands in memory row
        // height - 1.
        Color* dst = bmp.row(topDown ? y : static_cast<int>(height) - 1 - y);
        for (int x = 0; x < width; ++x) {
            switch (bpp) {
                case 1:
                    // At 1 bpp the most significant bit comes first, so x = 0 is bit 7 of byte 0.
                    // At 4 bpp the high nibble comes first.
                    dst[x] = palette[(src[x >> 3] >> (7 - (x & 7))) & 1];
                    break;
                case 4:
                    dst[x] = palette[(src[x >> 1] >> ((x & 1) ? 0 : 4)) & 0xF];
                    break;
                case 8:
                    dst[x] = palette[src[x]];
                    break;
                case 16: {
                    std::uint32_t v = Le16(src + 2 * x);
                    // Alpha is taken from the alpha mask only when that mask has bits. Otherwise
                    // the pixel is opaque.
                    dst[x] = MakeColor(r.Get(v), g.Get(v), b.Get(v), a.bits ? a.Get(v) : 255);
                    break;
                }
                case 24:
                    // 24-bit pixels are stored as B, G, R.
                    dst[x] = MakeColor(src[3 * x + 2], src[3 * x + 1], src[3 * x]);
                    break;
                case 32: {
                    std::uint32_t v = Le32(src + 4 * x);
                    if (bitfields) {
                        dst[x] = MakeColor(r.Get(v), g.Get(v), b.Get(v), a.bits ? a.Get(v) : 255);
                    } else {
                        // A little-endian B,G,R,A quadruple is already 0xAARRGGBB. anyAlpha
                        // records whether any fourth byte is nonzero.
                        dst[x] = v;
                        anyAlpha = anyAlpha || (v >> 24) != 0;
                    }
                    break;
                }
            }
        }
    }
    // A 32-bit file whose fourth byte is zero everywhere is made opaque, so it does not come out
    // fully transparent.
    if (bpp == 32 && !bitfields && !anyAlpha) {
        for (int y = 0; y < height; ++y) {
            Color* row = bmp.row(y);
            for (int x = 0; x < width; ++x) row[x] |= 0xFF000000u;
        }
    }
    return bmp;
}

// Largest bitmap file we read: the largest 32-bit picture plus headers.
constexpr std::size_t kMaxBmpFileSize = static_cast<std::size_t>(kMaxBitmapPixels) * 4 + 4096;

Result<Bitmap> ReadBmpFile(const std::string& path) {
    // One byte more than the limit is requested, so an oversized file shows up as too long instead
    // of being silently cut.
    auto data = fileio::ReadFilePrefix(path, kMaxBmpFileSize + 1);
    if (!data)
        return data.error();
    if (data->size() > kMaxBmpFileSize)
        return Error("bitmap file too large", path);
    return ReadBmp(*data, path);
}

// --------------------------------------------------------------- BMP write

namespace {
void Put16(std::string& s, std::uint16_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>(v >> 8);
}
void Put32(std::string& s, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}
}  // namespace

Result<std::string> WriteBmp(const Bitmap& bmp, int bitsPerPixel) {
    if (bitsPerPixel != 24 && bitsPerPixel != 32) {
        return Error("bitmap files are written with 24 or 32 bits per pixel only");
    }
    if (bmp.empty())
        return Error("cannot write an empty bitmap");
    // The stride uses the same 4-byte row padding that ReadBmp expects.
    const std::size_t stride = (static_cast<std::size_t>(bmp.width()) * bitsPerPixel + 31) / 32 * 4;
    const std::size_t imageSize = stride * bmp.height();
    const std::size_t offBits = kFileHeaderSize + kInfoHeaderSize;
    std::string out;
    out.reserve(offBits + imageSize);
    out += "BM";
    Put32(out, static_cast<std::uint32_t>(offBits + imageSize));
    Put32(out, 0);
    Put32(out, static_cast<std::uint32_t>(offBits));
    Put32(out, kInfoHeaderSize);
    Put32(out, static_cast<std::uint32_t>(bmp.width()));
    // A top-down bitmap is written with a negative height, as two's complement in the 32-bit
    // field, which ReadBmp reads back as top-down.
    Put32(out, static_cast<std::uint32_t>(bmp.bottomUp() ? bmp.height() : -bmp.height()));
    // The fields written are the plane count 1, the depth, BI_RGB, the image size, the resolution,
    // then zero colours used and zero colours important.
    Put16(out, 1);
    Put16(out, static_cast<std::uint16_t>(bitsPerPixel));
    Put32(out, kBiRgb);
    Put32(out, static_cast<std::uint32_t>(imageSize));
    Put32(out, 2835);  // 72 dots per inch
    Put32(out, 2835);
    Put32(out, 0);
    Put32(out, 0);
    // The line buffer is reused for every row. Only the pixel bytes are overwritten, so the
    // padding bytes at the end stay zero.
    std::string line(stride, '\0');
    for (int i = 0; i < bmp.height(); ++i) {
        const Color* src = bmp.row(bmp.bottomUp() ? bmp.height() - 1 - i : i);
        for (int x = 0; x < bmp.width(); ++x) {
            Color c = src[x];
            // At 24 bits the alpha byte is dropped. At 32 bits all four bytes are written, so
            // ReadBmp gets the alpha back unless it is zero everywhere.
            if (bitsPerPixel == 24) {
                line[3 * x] = static_cast<char>(ColorB(c));
                line[3 * x + 1] = static_cast<char>(ColorG(c));
                line[3 * x + 2] = static_cast<char>(ColorR(c));
            } else {
                for (int k = 0; k < 4; ++k)
                    line[4 * x + k] = static_cast<char>((c >> (8 * k)) & 0xFF);
            }
        }
        out += line;
    }
    return out;
}

Result<std::monostate> WriteBmpFile(const std::string& path, const Bitmap& bitmap,
                                    int bitsPerPixel) {
    auto bytes = WriteBmp(bitmap, bitsPerPixel);
    // The error is rebuilt with the path attached, because WriteBmp has no file name to report.
    if (!bytes)
        return Error(bytes.error().what(), path);
    return fileio::WriteFileAtomic(path, *bytes);
}

}  // namespace morvent::gfx
