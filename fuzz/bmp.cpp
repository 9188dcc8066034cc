// Fuzzes the bitmap file reader. Whatever it accepts must stay within the
// size limits, write back as a 32-bit file, and read again to the very same
// pixels; a region built from it must cover only pixels inside the bitmap.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/gfx/bitmap.h"
#include "platform/gfx/region.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace morvent::gfx;
    auto bmp = ReadBmp(std::string_view(reinterpret_cast<const char*>(data), size), "fuzz.bmp");
    if (!bmp.ok()) {
        if (bmp.error().what().empty())
            std::abort();
        return 0;
    }
    if (bmp->empty() || bmp->width() > kMaxBitmapDimension || bmp->height() > kMaxBitmapDimension) {
        std::abort();
    }
    auto written = WriteBmp(*bmp, 32);
    if (!written.ok())
        std::abort();
    auto again = ReadBmp(*written);
    if (!again.ok())
        std::abort();
    // A picture whose alpha is zero everywhere reads back opaque; compare
    // colours then, and whole pixels otherwise.
    bool anyAlpha = false;
    for (Color c : bmp->pixels()) anyAlpha = anyAlpha || ColorA(c) != 0;
    for (std::size_t i = 0; i < bmp->pixels().size(); ++i) {
        Color a = bmp->pixels()[i], b = again->pixels()[i];
        if (anyAlpha ? a != b : (a & 0xFFFFFF) != (b & 0xFFFFFF))
            std::abort();
    }
    if (static_cast<std::int64_t>(bmp->width()) * bmp->height() <= 4096) {
        Region r = Region::FromBitmap(*bmp, bmp->pixel(0, 0));
        Rect b = r.bounds();
        if (!r.empty() && b.Intersect(bmp->bounds()) != b)
            std::abort();
    }
    return 0;
}
