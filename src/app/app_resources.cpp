/*
 * Turns data embedded in the program into usable objects. Each loader looks up a key under a kind
 * prefix ("BITMAP/", "MENU/", "ACCELERATORS/", "CURSOR/", "TEXT/") and passes the bytes to a
 * parser. Bitmaps fall back to a file of the same name, read up to kMaxBitmapFileBytes. Both
 * sources go through DecodeBmp, which checks the header, size and length before copying pixels. A
 * missing menu or accelerator resource is an error; a missing or bad cursor gives 0.
 */
#include "app/app_resources.h"

#include <cstring>
#include <string_view>

#include "platform/file_io.h"
#include "platform/resources.h"

namespace morvent {

namespace {

// Little-endian read. The caller must already know that bytes at through at+3 lie inside the span.
// The top byte is widened before its shift so it cannot reach int's sign bit.
std::uint32_t U32(std::span<const std::uint8_t> b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) |
           (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
std::uint16_t U16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

std::string_view AsText(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

Result<Bitmap> DecodeBmp(std::span<const std::uint8_t> b, const std::string& name) {
    // 54 bytes is a 14-byte file header plus a 40-byte info header, so every fixed-offset read
    // below (the last ends at byte 33) stays in range.
    if (b.size() < 54 || b[0] != 'B' || b[1] != 'M')
        return Error("not a BMP bitmap", name);
    std::uint32_t offset = U32(b, 10);
    std::uint32_t infoSize = U32(b, 14);
    if (infoSize < 40)
        return Error("unsupported BMP header", name);
    std::int32_t w = static_cast<std::int32_t>(U32(b, 18));
    std::int32_t h = static_cast<std::int32_t>(U32(b, 22));
    std::uint16_t bpp = U16(b, 28);
    std::uint32_t compression = U32(b, 30);
    if (bpp != 24 && bpp != 32)
        return Error("BMP depth must be 24 or 32 bits", name);
    // BI_RGB, or BI_BITFIELDS for 32 bits in the usual order.
    if (compression != 0 && !(compression == 3 && bpp == 32)) {
        return Error("compressed BMP not supported", name);
    }
    bool topDown = h < 0;
    // A negative height marks top-down rows. Widening to 64 bits before negating keeps INT32_MIN
    // from overflowing.
    std::int64_t height = topDown ? -static_cast<std::int64_t>(h) : h;
    if (w <= 0 || height <= 0 || w > kMaxBitmapSide || height > kMaxBitmapSide) {
        return Error("BMP size out of range", name);
    }
    // Rows are padded to a multiple of 4 bytes. For example, 3 pixels at 24 bits take 9 bytes,
    // stored in 12.
    std::size_t stride = (static_cast<std::size_t>(w) * (bpp / 8) + 3) & ~std::size_t{3};
    // Testing offset first keeps b.size() - offset from wrapping. With both sides capped at 16384,
    // the product cannot overflow.
    if (offset > b.size() || stride * static_cast<std::size_t>(height) > b.size() - offset) {
        return Error("BMP pixel data truncated", name);
    }
    Bitmap out;
    out.width = w;
    out.height = static_cast<int>(height);
    out.pixels.resize(static_cast<std::size_t>(w) * out.height);
    for (int y = 0; y < out.height; ++y) {
        // Bottom-up files store the last image row first, so output row y reads file row
        // height-1-y.
        std::size_t row =
            offset + stride * static_cast<std::size_t>(topDown ? y : out.height - 1 - y);
        for (int x = 0; x < w; ++x) {
            const std::uint8_t* p = &b[row + static_cast<std::size_t>(x) * (bpp / 8)];
            // Stored bytes are B, G, R (and A at 32 bits); 24-bit pixels get full alpha.
            std::uint32_t a = bpp == 32 ? p[3] : 0xFF;
            out.pixels[static_cast<std::size_t>(y) * w + x] =
                (a << 24) | (p[2] << 16) | (p[1] << 8) | p[0];
        }
    }
    return out;
}

Result<Bitmap> LoadBitmapResource(const std::string& name) {
    auto data = resources::Find("BITMAP/" + name);
    if (!data.empty())
        return DecodeBmp(data, name);
    auto file = fileio::ReadFilePrefix(name, kMaxBitmapFileBytes);
    if (!file)
        return file.error();
    std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(file->data()),
                                        file->size());
    return DecodeBmp(bytes, name);
}

Result<std::vector<MenuEntry>> LoadMenuResource(int id) {
    auto data = resources::Find("MENU/" + std::to_string(id));
    if (data.empty())
        return Error("menu resource missing", std::to_string(id));
    return ParseMenuResource(AsText(data));
}

Result<ui::AcceleratorTable> LoadAcceleratorResource(int id) {
    auto data = resources::Find("ACCELERATORS/" + std::to_string(id));
    if (data.empty())
        return Error("accelerator resource missing", std::to_string(id));
    return ui::AcceleratorTable::Parse(AsText(data));
}

ui::CursorId LoadCursorResource(int id) {
    auto data = resources::Find("CURSOR/" + std::to_string(id));
    if (data.empty())
        return 0;
    auto image = ui::ParseCursorResource(data);
    if (!image)
        return 0;
    return ui::CreateCursor(std::move(*image));
}

std::string AboutText() {
    return std::string(AsText(resources::Find("TEXT/ABOUT")));
}

}  // namespace morvent
