// AVX2 row kernels for the conversions where twice the width pays: the
// high-quality YV12 to RGB32 conversion and the packed 4:2:2 conversions.
// The others keep their SSE2 kernels. The functions carry the avx2 target
// attribute so that this file builds with the project's default flags; they
// are only called after the processor check in BestSimdLevel.
//
// AVX2 packs and unpacks work within each 128-bit half, so every kernel
// below puts its halves back in order with a cross-lane permute before
// storing.
#include "video/convert_kernels.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include <cstring>

// Only the functions marked with this attribute are compiled for AVX2, so the rest of the file
// keeps the project's default instruction set.
#define MORVENT_AVX2 __attribute__((target("avx2")))

namespace morvent::video_detail {
namespace {

MORVENT_AVX2 inline __m256i LoadU256(const void* p) {
    return _mm256_loadu_si256(static_cast<const __m256i*>(p));
}
MORVENT_AVX2 inline void StoreU256(void* p, __m256i v) {
    _mm256_storeu_si256(static_cast<__m256i*>(p), v);
}
MORVENT_AVX2 inline __m128i LoadU128(const void* p) {
    return _mm_loadu_si128(static_cast<const __m128i*>(p));
}
// Reads only 8 bytes, exactly the chroma samples that 16 pixels use, so the chroma load stays
// inside what the loop's luma bound allows.
MORVENT_AVX2 inline __m128i Load64(const void* p) {
    return _mm_loadl_epi64(static_cast<const __m128i*>(p));
}

// ---- YV12 to RGB32, high quality: 16 pixels of two rows per step ----

// Y' for 16 luma bytes in 16-bit lanes, split as in the SSE2 kernel:
// 128x + 21x + floor(5x / 128), each partial sum saturated.
MORVENT_AVX2 inline __m256i HqLuma16(const std::uint8_t* y) {
    // x = Y - 16 lies in -16..239, and the sum is about 149x, that is 1.164 in 7-bit fixed point.
    // Example Y = 235: x = 219, 28032 + 4599 + (1095 >> 7 = 8) = 32639; from Y = 236 upwards the
    // adds saturate at 32767.
    const __m256i x = _mm256_sub_epi16(_mm256_cvtepu8_epi16(LoadU128(y)), _mm256_set1_epi16(16));
    const __m256i whole =
        _mm256_adds_epi16(_mm256_slli_epi16(x, 7), _mm256_mullo_epi16(x, _mm256_set1_epi16(21)));
    return _mm256_adds_epi16(whole,
                             _mm256_srai_epi16(_mm256_mullo_epi16(x, _mm256_set1_epi16(5)), 7));
}

// Each channel is (Y' + term) >> 7 with 16-bit saturation, and packus then clamps it to 0..255.
// The X byte uses a term of 128, so it is the rounded luma alone: for Y' = 32639 it is 32767 >> 7
// = 255.
MORVENT_AVX2 inline void HqStore16(std::uint32_t* d, __m256i yp, __m256i tb, __m256i tg,
                                   __m256i tr) {
    const __m256i x128 = _mm256_set1_epi16(128);
    const __m256i b = _mm256_srai_epi16(_mm256_adds_epi16(yp, tb), 7);
    const __m256i g = _mm256_srai_epi16(_mm256_adds_epi16(yp, tg), 7);
    const __m256i r = _mm256_srai_epi16(_mm256_adds_epi16(yp, tr), 7);
    const __m256i x = _mm256_srai_epi16(_mm256_adds_epi16(yp, x128), 7);
    const __m256i br = _mm256_packus_epi16(b, r);
    const __m256i gx = _mm256_packus_epi16(g, x);
    const __m256i bg = _mm256_unpacklo_epi8(br, gx);
    const __m256i rx = _mm256_unpackhi_epi8(br, gx);
    const __m256i lo = _mm256_unpacklo_epi16(bg, rx);  // px 0-3 | 8-11
    const __m256i hi = _mm256_unpackhi_epi16(bg, rx);  // px 4-7 | 12-15
    StoreU256(d, _mm256_permute2x128_si256(lo, hi, 0x20));
    StoreU256(d + 8, _mm256_permute2x128_si256(lo, hi, 0x31));
}

MORVENT_AVX2 void Yv12ToRgb32HqAvx2(const std::uint8_t* y0, const std::uint8_t* y1,
                                    const std::uint8_t* u, const std::uint8_t* v, std::uint32_t* d0,
                                    std::uint32_t* d1, std::size_t width) {
    const __m256i c128w = _mm256_set1_epi16(128);
    const __m256i c128d = _mm256_set1_epi32(128);
    // Masks Cr to its low word before the OR, because a negative Cr has its upper 16 bits set and
    // would otherwise overwrite the Cb word.
    const __m256i low16 = _mm256_set1_epi32(0xFFFF);
    // madd multiplies the low word of each coefficient by Cr and the high word by Cb. So R = 13075
    // Cr, G = -6660 Cr - 3209 Cb and B = 16525 Cb, and the >> 6 that follows brings them to Y''s
    // 1/128 scale.
    const __m256i kr = _mm256_set1_epi32(13075);
    const __m256i kg = _mm256_set1_epi32(
        static_cast<int>(static_cast<std::uint32_t>(static_cast<std::uint16_t>(-3209)) << 16 |
                         static_cast<std::uint16_t>(-6660)));
    const __m256i kb = _mm256_set1_epi32(16525 << 16);
    std::size_t x = 0;
    for (; x + 16 <= width; x += 16) {
        // Cb and Cr become signed -128..127 in 32-bit lanes, so each value fits the signed 16-bit
        // words that madd multiplies.
        const __m256i cb = _mm256_sub_epi32(_mm256_cvtepu8_epi32(Load64(u + x / 2)), c128d);
        const __m256i cr = _mm256_sub_epi32(_mm256_cvtepu8_epi32(Load64(v + x / 2)), c128d);
        // (Cr, Cb) word pairs in 8 dword lanes, in order.
        const __m256i crcb =
            _mm256_or_si256(_mm256_and_si256(cr, low16), _mm256_slli_epi32(cb, 16));
        // Example Cr = 255: 127 x 13075 = 1660525, and 1660525 >> 6 = 25945.
        const __m256i r32 = _mm256_srai_epi32(_mm256_madd_epi16(crcb, kr), 6);
        const __m256i g32 = _mm256_srai_epi32(_mm256_madd_epi16(crcb, kg), 6);
        const __m256i b32 = _mm256_srai_epi32(_mm256_madd_epi16(crcb, kb), 6);
        // packs saturates each term to 16 bits: Cb = 0 gives 16525 x -128 >> 6 = -33050, which is
        // stored as -32768. The added 128 rounds the later >> 7 in HqStore16.
        __m256i tr = _mm256_adds_epi16(_mm256_packs_epi32(r32, r32), c128w);
        __m256i tg = _mm256_adds_epi16(_mm256_packs_epi32(g32, g32), c128w);
        __m256i tb = _mm256_adds_epi16(_mm256_packs_epi32(b32, b32), c128w);
        // Lane halves hold c0..c3 and c4..c7; doubling each gives pixels 0-7 | 8-15.
        tr = _mm256_unpacklo_epi16(tr, tr);
        tg = _mm256_unpacklo_epi16(tg, tg);
        tb = _mm256_unpacklo_epi16(tb, tb);
        // The chroma terms are computed once and shared by both rows. When y1/d1 equal y0/d0, the
        // same row is written twice with identical values.
        HqStore16(d0 + x, HqLuma16(y0 + x), tb, tg, tr);
        HqStore16(d1 + x, HqLuma16(y1 + x), tb, tg, tr);
    }
    // x is a multiple of 16, so x / 2 is the chroma index of pixel x, and the SSE2 kernel finishes
    // the remaining 1 to 15 pixels.
    if (x < width) {
        Sse2Kernels()->yv12ToRgb32Hq(y0 + x, y1 + x, u + x / 2, v + x / 2, d0 + x, d1 + x,
                                     width - x);
    }
}

// ---- YV12 to packed 4:2:2: 32 pixels per step ----

MORVENT_AVX2 void Yv12ToPackedAvx2(const std::uint8_t* y, const std::uint8_t* u,
                                   const std::uint8_t* v, std::uint8_t* d, std::size_t width,
                                   int kind) {
    std::size_t x = 0;
    for (; x + 32 <= width; x += 32) {
        // 16 chroma bytes per plane serve 32 pixels. c0 carries the pairs for pixels 0-15 and c1
        // those for pixels 16-31, with V first for kind 2.
        const __m128i uu = LoadU128(u + x / 2);
        const __m128i vv = LoadU128(v + x / 2);
        const __m128i c0 = kind == 2 ? _mm_unpacklo_epi8(vv, uu) : _mm_unpacklo_epi8(uu, vv);
        const __m128i c1 = kind == 2 ? _mm_unpackhi_epi8(vv, uu) : _mm_unpackhi_epi8(uu, vv);
        // Putting c0 in the low lane lines it up with luma 0-15, because the byte unpacks below
        // stay within each 128-bit lane.
        const __m256i c = _mm256_set_m128i(c1, c0);
        const __m256i yy = LoadU256(y + x);
        __m256i lo, hi;  // px 0-7 | 16-23 and px 8-15 | 24-31
        // Kind 3 puts chroma before luma (U Y V Y); kinds 1 and 2 put luma first.
        if (kind == 3) {
            lo = _mm256_unpacklo_epi8(c, yy);
            hi = _mm256_unpackhi_epi8(c, yy);
        } else {
            lo = _mm256_unpacklo_epi8(yy, c);
            hi = _mm256_unpackhi_epi8(yy, c);
        }
        // Each pixel takes two output bytes, so 32 pixels fill the 64 bytes starting at d + 2x.
        StoreU256(d + 2 * x, _mm256_permute2x128_si256(lo, hi, 0x20));
        StoreU256(d + 2 * x + 32, _mm256_permute2x128_si256(lo, hi, 0x31));
    }
    if (x < width) {
        // The tail is handed over at an even x, so u + x / 2 and v + x / 2 still pair with pixel
        // x.
        Sse2Kernels()->yv12ToPacked(y + x, u + x / 2, v + x / 2, d + 2 * x, width - x, kind);
    }
}

// ---- Packed 4:2:2 to YV12: 32 pixels of two rows per step ----

MORVENT_AVX2 void PackedToYv12Avx2(const std::uint8_t* s0, const std::uint8_t* s1, std::uint8_t* y0,
                                   std::uint8_t* y1, std::uint8_t* u, std::uint8_t* v,
                                   std::size_t width, int kind) {
    const __m256i mask = _mm256_set1_epi16(0x00FF);
    // In kind 3 luma is the high byte of each 16-bit word; in kinds 1 and 2 it is the low byte.
    // Chroma is always the other byte.
    const bool lumaOdd = kind == 3;
    std::size_t x = 0;
    for (; x + 32 <= width; x += 32) {
        const __m256i a0 = LoadU256(s0 + 2 * x);
        const __m256i a1 = LoadU256(s0 + 2 * x + 32);
        const __m256i b0 = LoadU256(s1 + 2 * x);
        const __m256i b1 = LoadU256(s1 + 2 * x + 32);
        const __m256i la0 = lumaOdd ? _mm256_srli_epi16(a0, 8) : _mm256_and_si256(a0, mask);
        const __m256i la1 = lumaOdd ? _mm256_srli_epi16(a1, 8) : _mm256_and_si256(a1, mask);
        const __m256i lb0 = lumaOdd ? _mm256_srli_epi16(b0, 8) : _mm256_and_si256(b0, mask);
        const __m256i lb1 = lumaOdd ? _mm256_srli_epi16(b1, 8) : _mm256_and_si256(b1, mask);
        const __m256i ca0 = lumaOdd ? _mm256_and_si256(a0, mask) : _mm256_srli_epi16(a0, 8);
        const __m256i ca1 = lumaOdd ? _mm256_and_si256(a1, mask) : _mm256_srli_epi16(a1, 8);
        const __m256i cb0 = lumaOdd ? _mm256_and_si256(b0, mask) : _mm256_srli_epi16(b0, 8);
        const __m256i cb1 = lumaOdd ? _mm256_and_si256(b1, mask) : _mm256_srli_epi16(b1, 8);
        // Packs leave the 64-bit quarters in the order 0, 2, 1, 3.
        StoreU256(y0 + x, _mm256_permute4x64_epi64(_mm256_packus_epi16(la0, la1), 0xD8));
        StoreU256(y1 + x, _mm256_permute4x64_epi64(_mm256_packus_epi16(lb0, lb1), 0xD8));
        // A sum of two bytes is at most 510, so the 16-bit add cannot overflow. The >> 1
        // truncates: samples 100 and 101 give 100.
        const __m256i m0 = _mm256_srli_epi16(_mm256_add_epi16(ca0, cb0), 1);
        const __m256i m1 = _mm256_srli_epi16(_mm256_add_epi16(ca1, cb1), 1);
        // cc holds the 16 chroma pairs of the 32 pixels in order. f takes the first byte of each
        // pair and s the second.
        const __m256i cc = _mm256_permute4x64_epi64(_mm256_packus_epi16(m0, m1), 0xD8);
        const __m256i f = _mm256_and_si256(cc, mask);
        const __m256i s = _mm256_srli_epi16(cc, 8);
        // Packing f with itself leaves 8 samples per lane, each repeated. The 0x08 permute moves
        // quarter 2 next to quarter 0, so the low 128 bits hold all 16 samples in order.
        const __m256i first = _mm256_permute4x64_epi64(_mm256_packus_epi16(f, f), 0x08);
        const __m256i second = _mm256_permute4x64_epi64(_mm256_packus_epi16(s, s), 0x08);
        // The first chroma byte belongs to V for kind 2 and to U for kinds 1 and 3; the second
        // byte goes to the other plane.
        std::uint8_t* pf = kind == 2 ? v + x / 2 : u + x / 2;
        std::uint8_t* ps = kind == 2 ? u + x / 2 : v + x / 2;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pf), _mm256_castsi256_si128(first));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(ps), _mm256_castsi256_si128(second));
    }
    if (x < width) {
        Sse2Kernels()->packedToYv12(s0 + 2 * x, s1 + 2 * x, y0 + x, y1 + x, u + x / 2, v + x / 2,
                                    width - x, kind);
    }
}

// Starts from the SSE2 table, so every kernel without an AVX2 version keeps its SSE2 one: RGB
// input, RGB32 to 565/24 rows and the scaling rows.
RowKernels MakeAvx2() {
    RowKernels k = *Sse2Kernels();
    k.yv12ToRgb32Hq = Yv12ToRgb32HqAvx2;
    k.yv12ToPacked = Yv12ToPackedAvx2;
    k.packedToYv12 = PackedToYv12Avx2;
    return k;
}

}  // namespace

const RowKernels* Avx2Kernels() {
    // The table is built on the first call. The function-local static makes concurrent first calls
    // wait for that single initialisation.
    static const RowKernels k = MakeAvx2();
    return &k;
}

}  // namespace morvent::video_detail

#else

namespace morvent::video_detail {
// Without x86 there are no AVX2 kernels. The null return tells KernelsFor to fall back to a lower
// level.
const RowKernels* Avx2Kernels() {
    return nullptr;
}
}  // namespace morvent::video_detail

#endif
