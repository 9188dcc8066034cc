// The reference row kernels: the integer formulas written out one pixel at a
// time. They are the oracle the vector kernels are tested against, and the
// vector kernels call them for the tail of a row.
#include <cstring>

#include "video/convert_kernels.h"

namespace morvent::video_detail {
namespace {

// High-quality YV12 to RGB32: BT.601 at 14-bit precision, every
// intermediate a saturated signed 16-bit value as the vector code holds it.
struct ChromaTerms {
    std::int32_t b, g, r;
};

inline ChromaTerms HqChroma(std::uint8_t u, std::uint8_t v) {
    const std::int32_t cb = u - 128;
    const std::int32_t cr = v - 128;
    ChromaTerms t;
    // With u = 128, cb is 0 and t.b is 128. Every intermediate passes through Sat16 so that the
    // result matches the saturating 16-bit vector lanes.
    t.b = Sat16(Sat16((cb * 16525) >> 6) + 128);
    t.g = Sat16(Sat16((cr * -6660 + cb * -3209) >> 6) + 128);
    t.r = Sat16(Sat16((cr * 13075) >> 6) + 128);
    return t;
}

inline std::uint32_t HqPixel(std::uint8_t y, const ChromaTerms& t) {
    // For y below 16, yp is negative; Clamp255 later floors the channel at 0. Example: y = 16 with
    // u = v = 128 gives yp = 0, so each channel becomes (0 + 128) >> 7 = 1.
    const std::int32_t yp = Sat16(((y - 16) * 19077) >> 7);
    const std::uint32_t b = Clamp255(Sat16(yp + t.b) >> 7);
    const std::uint32_t g = Clamp255(Sat16(yp + t.g) >> 7);
    const std::uint32_t r = Clamp255(Sat16(yp + t.r) >> 7);
    const std::uint32_t x = Clamp255(Sat16(yp + 128) >> 7);
    // The output word holds B in its low byte, then G and R, with the top byte computed from luma
    // alone.
    return b | g << 8 | r << 16 | x << 24;
}

void Yv12ToRgb32HqRef(const std::uint8_t* y0, const std::uint8_t* y1, const std::uint8_t* u,
                      const std::uint8_t* v, std::uint32_t* d0, std::uint32_t* d1,
                      std::size_t width) {
    for (std::size_t x = 0; x < width; ++x) {
        // Each chroma sample serves two horizontal neighbours in both rows, so one ChromaTerms
        // covers four output pixels.
        const ChromaTerms t = HqChroma(u[x / 2], v[x / 2]);
        d0[x] = HqPixel(y0[x], t);
        d1[x] = HqPixel(y1[x], t);
    }
}

void Yv12ToPackedRef(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v,
                     std::uint8_t* d, std::size_t width, int kind) {
    // Byte positions of Y0, first chroma, Y1, second chroma in each 4-byte pair.
    const std::uint8_t* c0 = kind == 2 ? v : u;
    const std::uint8_t* c1 = kind == 2 ? u : v;
    // The output has two bytes per pixel. Kind 3 puts luma at the odd bytes, and kind 2 puts V
    // before U.
    const int py = kind == 3 ? 1 : 0;
    const int pc = kind == 3 ? 0 : 1;
    for (std::size_t x = 0; x < width; x += 2) {
        std::uint8_t* o = d + x * 2;
        const std::size_t c = x / 2;
        o[py] = y[x];
        o[pc] = c0[c];
        // Only the first two bytes of the final pair are written here, so d needs 2 * width bytes.
        if (x + 1 < width) {  // an odd width ends with half a pair
            o[py + 2] = y[x + 1];
            o[pc + 2] = c1[c];
        }
    }
}

void PackedToYv12Ref(const std::uint8_t* s0, const std::uint8_t* s1, std::uint8_t* y0,
                     std::uint8_t* y1, std::uint8_t* u, std::uint8_t* v, std::size_t width,
                     int kind) {
    const int py = kind == 3 ? 1 : 0;
    // Chroma byte offsets within each 4-byte pair: kind 3 has U at 0 and V at 2, kind 2 has V at 1
    // and U at 3, and the others have U at 1 and V at 3.
    const int pu = kind == 3 ? 0 : (kind == 2 ? 3 : 1);
    const int pv = kind == 3 ? 2 : (kind == 2 ? 1 : 3);
    // The source stride covers whole pairs, so the last pair of an odd width
    // is readable; only its second luma byte has no place in the picture.
    for (std::size_t x = 0; x < width; x += 2) {
        const std::uint8_t* a = s0 + x * 2;
        const std::uint8_t* b = s1 + x * 2;
        y0[x] = a[py];
        y1[x] = b[py];
        if (x + 1 < width) {
            y0[x + 1] = a[py + 2];
            y1[x + 1] = b[py + 2];
        }
        // This is the truncated mean of the two rows, so 100 and 101 give 100.
        u[x / 2] = static_cast<std::uint8_t>((a[pu] + b[pu]) >> 1);
        v[x / 2] = static_cast<std::uint8_t>((a[pv] + b[pv]) >> 1);
    }
}

inline std::uint8_t RgbLuma(const std::uint8_t* p) {
    // Byte 0 is read as blue and byte 2 as red. The weighted sum is shifted down by 15 and
    // clamped.
    return Clamp255((8414 * p[2] + 16519 * p[1] + 3208 * p[0] + 540672) >> 15);
}

void RgbToYv12Ref(const std::uint8_t* s0, const std::uint8_t* s1, unsigned bpp, std::uint8_t* y0,
                  std::uint8_t* y1, std::uint8_t* u, std::uint8_t* v, std::size_t width) {
    for (std::size_t x = 0; x < width; ++x) {
        y0[x] = RgbLuma(s0 + x * bpp);
        y1[x] = RgbLuma(s1 + x * bpp);
    }
    for (std::size_t x = 0; x < width; x += 2) {
        // With an odd width the last column is used twice, so each block still sums four samples.
        const std::size_t x1 = x + 1 < width ? x + 1 : x;
        const std::uint8_t* p[4] = {s0 + x * bpp, s0 + x1 * bpp, s1 + x * bpp, s1 + x1 * bpp};
        std::int32_t bs = 0, gs = 0, rs = 0;
        for (const std::uint8_t* q : p) {
            bs += q[0];
            gs += q[1];
            rs += q[2];
        }
        // Unsigned 32-bit arithmetic: the constant carries +128 and rounding.
        const std::uint32_t uu =
            static_cast<std::uint32_t>(64 * (28142 * bs - 18645 * gs - 9497 * rs)) + 0x80808000u;
        const std::uint32_t vv =
            static_cast<std::uint32_t>(64 * (28142 * rs - 23565 * gs - 4576 * bs)) + 0x80808000u;
        // The top byte of the wrapped 32-bit sum becomes the chroma value, with no clamp.
        u[x / 2] = static_cast<std::uint8_t>(uu >> 24);
        v[x / 2] = static_cast<std::uint8_t>(vv >> 24);
    }
}

void Rgb32ToRgb565Ref(const std::uint32_t* s, std::uint16_t* d, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t p = s[i];
        // Example: p = 0x00FF8040 gives 0xF800 | 0x400 | 0x08 = 0xFC08.
        d[i] = static_cast<std::uint16_t>(((p >> 8) & 0xF800) | ((p >> 5) & 0x07E0) |
                                          ((p >> 3) & 0x001F));
    }
}

void Rgb32ToRgb24Ref(const std::uint32_t* s, std::uint8_t* d, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t p = s[i];
        // Bytes 0 to 2 of each word are written in order as three bytes, and the top byte is
        // dropped.
        d[i * 3] = static_cast<std::uint8_t>(p);
        d[i * 3 + 1] = static_cast<std::uint8_t>(p >> 8);
        d[i * 3 + 2] = static_cast<std::uint8_t>(p >> 16);
    }
}

void NearestRowRef(const std::uint32_t* row, std::uint8_t* d, std::uint32_t p, std::uint32_t step,
                   std::size_t count) {
    // p is a 16.16 fixed-point source column. For example, p = 0x18000 with step = 0x8000 reads
    // columns 1, 1, 2, 2.
    for (std::size_t i = 0; i < count; ++i, p += step) {
        const std::uint32_t px = row[p >> 16];
        d[i * 3] = static_cast<std::uint8_t>(px);
        d[i * 3 + 1] = static_cast<std::uint8_t>(px >> 8);
        d[i * 3 + 2] = static_cast<std::uint8_t>(px >> 16);
    }
}

void BilinearRowRef(const std::uint32_t* row, const std::uint32_t* next, std::uint32_t fraction,
                    std::uint8_t* d, std::uint32_t p, std::uint32_t step, std::size_t count) {
    // The 16-bit vertical fraction is halved to 0..32767 so that it fits a signed 16-bit weight.
    const std::int32_t wy = static_cast<std::int32_t>((fraction & 0xFFFF) >> 1);
    for (std::size_t i = 0; i < count; ++i, p += step) {
        const std::size_t ix = p >> 16;
        const std::int32_t wx = static_cast<std::int32_t>((p >> 1) & 0x7FFF);
        for (int c = 0; c < 3; ++c) {
            const int sh = c * 8;
            const std::int32_t a = (row[ix] >> sh) & 0xFF;
            const std::int32_t b = (next[ix] >> sh) & 0xFF;
            // Column ix + 1 is read, so the caller must keep it inside both rows.
            const std::int32_t a2 = (row[ix + 1] >> sh) & 0xFF;
            const std::int32_t b2 = (next[ix + 1] >> sh) & 0xFF;
            // Example: a = 255 with wy = 0 gives (4 * 255 * 32767) >> 16 = 509, about twice the
            // sample.
            const std::int32_t t = ((4 * a * (32767 - wy)) >> 16) + ((4 * b * wy) >> 16);
            const std::int32_t t2 = ((4 * a2 * (32767 - wy)) >> 16) + ((4 * b2 * wy) >> 16);
            // Continuing the example with wx = 0, (509 * 32767) >> 16 = 254. A full-intensity
            // source therefore comes out as 254.
            d[i * 3 + c] = Clamp255(((t * (32767 - wx)) >> 16) + ((t2 * wx) >> 16));
        }
    }
}

// The entries must follow the field order of RowKernels.
const RowKernels kReference = {Yv12ToRgb32HqRef, Yv12ToPackedRef, PackedToYv12Ref, RgbToYv12Ref,
                               Rgb32ToRgb565Ref, Rgb32ToRgb24Ref, NearestRowRef,   BilinearRowRef};

}  // namespace

// Returns a static constant table, so the reference stays valid for the whole program.
const RowKernels& ReferenceKernels() {
    return kReference;
}

}  // namespace morvent::video_detail
