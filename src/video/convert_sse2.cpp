// SSE2 row kernels. Each works on whole groups of pixels and leaves the
// tail of a row to the reference kernel, whose results it equals byte for
// byte: every multiply below is exact in its lanes, and the saturating packs
// and adds are the same saturations the reference writes out.
#include "video/convert_kernels.h"

#if defined(__x86_64__) || defined(__i386__)
#include <emmintrin.h>

#include <cstring>

namespace morvent::video_detail {
namespace {

inline __m128i Load64(const void* p) {
    return _mm_loadl_epi64(static_cast<const __m128i*>(p));
}
inline __m128i Load32(const void* p) {
    std::int32_t v;
    std::memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
}
inline __m128i LoadU(const void* p) {
    return _mm_loadu_si128(static_cast<const __m128i*>(p));
}
inline void StoreU(void* p, __m128i v) {
    _mm_storeu_si128(static_cast<__m128i*>(p), v);
}
inline void Store64(void* p, __m128i v) {
    _mm_storel_epi64(static_cast<__m128i*>(p), v);
}
inline void Store32(void* p, __m128i v) {
    const std::int32_t x = _mm_cvtsi128_si32(v);
    std::memcpy(p, &x, 4);
}

// Sums of the even and the odd 32-bit lanes of two vectors: [a0+a1, a2+a3, b0+b1, b2+b3].
inline __m128i PairSums(__m128i a, __m128i b) {
    const __m128 fa = _mm_castsi128_ps(a);
    const __m128 fb = _mm_castsi128_ps(b);
    const __m128i even = _mm_castps_si128(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(2, 0, 2, 0)));
    const __m128i odd = _mm_castps_si128(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(3, 1, 3, 1)));
    return _mm_add_epi32(even, odd);
}

// ---- YV12 to RGB32, high quality: 8 pixels of two rows per step ----

// Y' = sat16(((Y - 16) * 19077) >> 7) for 8 luma bytes, in 16-bit lanes:
// 19077 = 149 x 128 + 5, so the value is 128x + 21x + floor(5x / 128) for
// x = Y - 16. Every term has the sign of x, so saturating each partial sum
// gives the saturated total.
inline __m128i HqLuma(const std::uint8_t* y) {
    const __m128i x =
        _mm_sub_epi16(_mm_unpacklo_epi8(Load64(y), _mm_setzero_si128()), _mm_set1_epi16(16));
    const __m128i whole =
        _mm_adds_epi16(_mm_slli_epi16(x, 7), _mm_mullo_epi16(x, _mm_set1_epi16(21)));
    return _mm_adds_epi16(whole, _mm_srai_epi16(_mm_mullo_epi16(x, _mm_set1_epi16(5)), 7));
}

inline void HqStore(std::uint32_t* d, __m128i yp, __m128i tb, __m128i tg, __m128i tr) {
    const __m128i x128 = _mm_set1_epi16(128);
    const __m128i b = _mm_srai_epi16(_mm_adds_epi16(yp, tb), 7);
    const __m128i g = _mm_srai_epi16(_mm_adds_epi16(yp, tg), 7);
    const __m128i r = _mm_srai_epi16(_mm_adds_epi16(yp, tr), 7);
    const __m128i x = _mm_srai_epi16(_mm_adds_epi16(yp, x128), 7);
    const __m128i br = _mm_packus_epi16(b, r);  // B0..B7 R0..R7
    const __m128i gx = _mm_packus_epi16(g, x);  // G0..G7 X0..X7
    const __m128i bg = _mm_unpacklo_epi8(br, gx);
    const __m128i rx = _mm_unpackhi_epi8(br, gx);
    StoreU(d, _mm_unpacklo_epi16(bg, rx));
    StoreU(d + 4, _mm_unpackhi_epi16(bg, rx));
}

void Yv12ToRgb32HqSse2(const std::uint8_t* y0, const std::uint8_t* y1, const std::uint8_t* u,
                       const std::uint8_t* v, std::uint32_t* d0, std::uint32_t* d1,
                       std::size_t width) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i c128 = _mm_set1_epi16(128);
    const __m128i kr = _mm_setr_epi16(13075, 0, 13075, 0, 13075, 0, 13075, 0);
    const __m128i kg = _mm_setr_epi16(-6660, -3209, -6660, -3209, -6660, -3209, -6660, -3209);
    const __m128i kb = _mm_setr_epi16(0, 16525, 0, 16525, 0, 16525, 0, 16525);
    std::size_t x = 0;
    for (; x + 8 <= width; x += 8) {
        const __m128i cb = _mm_sub_epi16(_mm_unpacklo_epi8(Load32(u + x / 2), zero), c128);
        const __m128i cr = _mm_sub_epi16(_mm_unpacklo_epi8(Load32(v + x / 2), zero), c128);
        const __m128i crcb = _mm_unpacklo_epi16(cr, cb);  // (Cr, Cb) pairs
        const __m128i r32 = _mm_srai_epi32(_mm_madd_epi16(crcb, kr), 6);
        const __m128i g32 = _mm_srai_epi32(_mm_madd_epi16(crcb, kg), 6);
        const __m128i b32 = _mm_srai_epi32(_mm_madd_epi16(crcb, kb), 6);
        __m128i tr = _mm_adds_epi16(_mm_packs_epi32(r32, r32), c128);
        __m128i tg = _mm_adds_epi16(_mm_packs_epi32(g32, g32), c128);
        __m128i tb = _mm_adds_epi16(_mm_packs_epi32(b32, b32), c128);
        // Each chroma term serves two neighbouring pixels.
        tr = _mm_unpacklo_epi16(tr, tr);
        tg = _mm_unpacklo_epi16(tg, tg);
        tb = _mm_unpacklo_epi16(tb, tb);
        HqStore(d0 + x, HqLuma(y0 + x), tb, tg, tr);
        HqStore(d1 + x, HqLuma(y1 + x), tb, tg, tr);
    }
    if (x < width) {
        ReferenceKernels().yv12ToRgb32Hq(y0 + x, y1 + x, u + x / 2, v + x / 2, d0 + x, d1 + x,
                                         width - x);
    }
}

// ---- YV12 to packed 4:2:2 ----

// Two output vectors of 8 pixels each from 16 luma bytes and 8 bytes of each chroma.
inline void PackedPair(__m128i y, __m128i u, __m128i v, int kind, __m128i* lo, __m128i* hi) {
    const __m128i c = kind == 2 ? _mm_unpacklo_epi8(v, u) : _mm_unpacklo_epi8(u, v);
    if (kind == 3) {
        *lo = _mm_unpacklo_epi8(c, y);
        *hi = _mm_unpackhi_epi8(c, y);
    } else {
        *lo = _mm_unpacklo_epi8(y, c);
        *hi = _mm_unpackhi_epi8(y, c);
    }
}

void Yv12ToPackedSse2(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v,
                      std::uint8_t* d, std::size_t width, int kind) {
    std::size_t x = 0;
    __m128i lo, hi;
    for (; x + 16 <= width; x += 16) {
        PackedPair(LoadU(y + x), Load64(u + x / 2), Load64(v + x / 2), kind, &lo, &hi);
        StoreU(d + 2 * x, lo);
        StoreU(d + 2 * x + 16, hi);
    }
    if (x + 8 <= width) {
        PackedPair(Load64(y + x), Load32(u + x / 2), Load32(v + x / 2), kind, &lo, &hi);
        StoreU(d + 2 * x, lo);
        x += 8;
    }
    if (x + 4 <= width) {
        // The final group of 4 pixels: 8 bytes.
        std::uint8_t yy[8] = {}, uu[4] = {}, vv[4] = {};
        std::memcpy(yy, y + x, 4);
        std::memcpy(uu, u + x / 2, 2);
        std::memcpy(vv, v + x / 2, 2);
        PackedPair(Load64(yy), Load32(uu), Load32(vv), kind, &lo, &hi);
        Store64(d + 2 * x, lo);
        x += 4;
    }
    if (x < width) {
        ReferenceKernels().yv12ToPacked(y + x, u + x / 2, v + x / 2, d + 2 * x, width - x, kind);
    }
}

// ---- Packed 4:2:2 to YV12: 16 pixels of two rows per step ----

void PackedToYv12Sse2(const std::uint8_t* s0, const std::uint8_t* s1, std::uint8_t* y0,
                      std::uint8_t* y1, std::uint8_t* u, std::uint8_t* v, std::size_t width,
                      int kind) {
    const __m128i mask = _mm_set1_epi16(0x00FF);
    const bool lumaOdd = kind == 3;
    std::size_t x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m128i a0 = LoadU(s0 + 2 * x);
        const __m128i a1 = LoadU(s0 + 2 * x + 16);
        const __m128i b0 = LoadU(s1 + 2 * x);
        const __m128i b1 = LoadU(s1 + 2 * x + 16);
        __m128i la0, la1, lb0, lb1, ca0, ca1, cb0, cb1;
        if (lumaOdd) {
            la0 = _mm_srli_epi16(a0, 8);
            la1 = _mm_srli_epi16(a1, 8);
            lb0 = _mm_srli_epi16(b0, 8);
            lb1 = _mm_srli_epi16(b1, 8);
            ca0 = _mm_and_si128(a0, mask);
            ca1 = _mm_and_si128(a1, mask);
            cb0 = _mm_and_si128(b0, mask);
            cb1 = _mm_and_si128(b1, mask);
        } else {
            la0 = _mm_and_si128(a0, mask);
            la1 = _mm_and_si128(a1, mask);
            lb0 = _mm_and_si128(b0, mask);
            lb1 = _mm_and_si128(b1, mask);
            ca0 = _mm_srli_epi16(a0, 8);
            ca1 = _mm_srli_epi16(a1, 8);
            cb0 = _mm_srli_epi16(b0, 8);
            cb1 = _mm_srli_epi16(b1, 8);
        }
        StoreU(y0 + x, _mm_packus_epi16(la0, la1));
        StoreU(y1 + x, _mm_packus_epi16(lb0, lb1));
        // Truncated means of the two rows, then split the alternating chroma.
        const __m128i m0 = _mm_srli_epi16(_mm_add_epi16(ca0, cb0), 1);
        const __m128i m1 = _mm_srli_epi16(_mm_add_epi16(ca1, cb1), 1);
        const __m128i cc = _mm_packus_epi16(m0, m1);
        const __m128i first = _mm_packus_epi16(_mm_and_si128(cc, mask), mask);
        const __m128i second = _mm_packus_epi16(_mm_srli_epi16(cc, 8), mask);
        // YVYU carries V first; YUY2 and UYVY carry U first.
        Store64(kind == 2 ? v + x / 2 : u + x / 2, first);
        Store64(kind == 2 ? u + x / 2 : v + x / 2, second);
    }
    if (x < width) {
        ReferenceKernels().packedToYv12(s0 + 2 * x, s1 + 2 * x, y0 + x, y1 + x, u + x / 2,
                                        v + x / 2, width - x, kind);
    }
}

// ---- RGB to YV12: 8 pixels of two rows per step ----

// Luma of 4 RGB32 pixels as 32-bit lanes.
inline __m128i RgbLuma4(__m128i q) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i k = _mm_setr_epi16(3208, 16519, 8414, 0, 3208, 16519, 8414, 0);
    const __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi8(q, zero), k);
    const __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi8(q, zero), k);
    return _mm_srai_epi32(_mm_add_epi32(PairSums(lo, hi), _mm_set1_epi32(540672)), 15);
}

// Channel sums of the two 2x2 blocks of 4 pixels in each of two rows:
// words [B0 G0 R0 X0 B1 G1 R1 X1].
inline __m128i BlockSums(__m128i q, __m128i r) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i lo = _mm_add_epi16(_mm_unpacklo_epi8(q, zero), _mm_unpacklo_epi8(r, zero));
    const __m128i hi = _mm_add_epi16(_mm_unpackhi_epi8(q, zero), _mm_unpackhi_epi8(r, zero));
    return _mm_unpacklo_epi64(_mm_add_epi16(lo, _mm_srli_si128(lo, 8)),
                              _mm_add_epi16(hi, _mm_srli_si128(hi, 8)));
}

// (64 * dot + 0x80808000) >> 24 in unsigned 32-bit lanes for 4 blocks.
inline __m128i ChromaOf(__m128i s01, __m128i s23, __m128i k) {
    const __m128i dot = PairSums(_mm_madd_epi16(s01, k), _mm_madd_epi16(s23, k));
    return _mm_srli_epi32(
        _mm_add_epi32(_mm_slli_epi32(dot, 6), _mm_set1_epi32(static_cast<int>(0x80808000u))), 24);
}

void Rgb32ToYv12Sse2(const std::uint8_t* s0, const std::uint8_t* s1, std::uint8_t* y0,
                     std::uint8_t* y1, std::uint8_t* u, std::uint8_t* v, std::size_t width) {
    const __m128i ku = _mm_setr_epi16(28142, -18645, -9497, 0, 28142, -18645, -9497, 0);
    const __m128i kv = _mm_setr_epi16(-4576, -23565, 28142, 0, -4576, -23565, 28142, 0);
    std::size_t x = 0;
    for (; x + 8 <= width; x += 8) {
        const __m128i q0 = LoadU(s0 + 4 * x);
        const __m128i q1 = LoadU(s0 + 4 * x + 16);
        const __m128i r0 = LoadU(s1 + 4 * x);
        const __m128i r1 = LoadU(s1 + 4 * x + 16);
        const __m128i l0 = _mm_packs_epi32(RgbLuma4(q0), RgbLuma4(q1));
        const __m128i l1 = _mm_packs_epi32(RgbLuma4(r0), RgbLuma4(r1));
        Store64(y0 + x, _mm_packus_epi16(l0, l0));
        Store64(y1 + x, _mm_packus_epi16(l1, l1));
        const __m128i s01 = BlockSums(q0, r0);
        const __m128i s23 = BlockSums(q1, r1);
        const __m128i uv = _mm_packs_epi32(ChromaOf(s01, s23, ku), ChromaOf(s01, s23, kv));
        const __m128i bytes = _mm_packus_epi16(uv, uv);  // u0..u3 v0..v3
        Store32(u + x / 2, bytes);
        Store32(v + x / 2, _mm_srli_si128(bytes, 4));
    }
    if (x < width) {
        ReferenceKernels().rgbToYv12(s0 + 4 * x, s1 + 4 * x, 4, y0 + x, y1 + x, u + x / 2,
                                     v + x / 2, width - x);
    }
}

// Four 3-byte pixels (12 of the 16 bytes at p) widened to 4 bytes each.
inline __m128i Widen4(const std::uint8_t* p) {
    const __m128i low24 = _mm_set1_epi64x(0xFFFFFF);
    const __m128i v = LoadU(p);
    const __m128i w = _mm_srli_si128(v, 6);
    // Each 64-bit half: the pixel at its bytes 0-2, and the one at bytes 3-5 moved to 32.
    const __m128i a = _mm_or_si128(_mm_and_si128(v, low24),
                                   _mm_slli_epi64(_mm_and_si128(_mm_srli_epi64(v, 24), low24), 32));
    const __m128i b = _mm_or_si128(_mm_and_si128(w, low24),
                                   _mm_slli_epi64(_mm_and_si128(_mm_srli_epi64(w, 24), low24), 32));
    return _mm_unpacklo_epi64(a, b);
}

void RgbToYv12Sse2(const std::uint8_t* s0, const std::uint8_t* s1, unsigned bpp, std::uint8_t* y0,
                   std::uint8_t* y1, std::uint8_t* u, std::uint8_t* v, std::size_t width) {
    if (bpp == 4) {
        Rgb32ToYv12Sse2(s0, s1, y0, y1, u, v, width);
        return;
    }
    // 3-byte pixels are widened to 4 bytes in even-sized chunks, so that the
    // blocks of a chunk are the blocks of the row.
    constexpr std::size_t kChunk = 128;
    std::uint32_t t0[kChunk], t1[kChunk];
    for (std::size_t x = 0; x < width; x += kChunk) {
        const std::size_t n = width - x < kChunk ? width - x : kChunk;
        std::size_t i = 0;
        for (; i + 6 <= n; i += 4) {  // 16-byte loads stay inside the n pixels
            StoreU(t0 + i, Widen4(s0 + 3 * (x + i)));
            StoreU(t1 + i, Widen4(s1 + 3 * (x + i)));
        }
        for (; i < n; ++i) {
            const std::uint8_t* p = s0 + 3 * (x + i);
            const std::uint8_t* q = s1 + 3 * (x + i);
            t0[i] = p[0] | static_cast<std::uint32_t>(p[1]) << 8 |
                    static_cast<std::uint32_t>(p[2]) << 16;
            t1[i] = q[0] | static_cast<std::uint32_t>(q[1]) << 8 |
                    static_cast<std::uint32_t>(q[2]) << 16;
        }
        Rgb32ToYv12Sse2(reinterpret_cast<const std::uint8_t*>(t0),
                        reinterpret_cast<const std::uint8_t*>(t1), y0 + x, y1 + x, u + x / 2,
                        v + x / 2, n);
    }
}

// ---- RGB32 rows into RGB surfaces ----

void Rgb32ToRgb565Sse2(const std::uint32_t* s, std::uint16_t* d, std::size_t count) {
    const __m128i mr = _mm_set1_epi32(0xF800);
    const __m128i mg = _mm_set1_epi32(0x07E0);
    const __m128i mb = _mm_set1_epi32(0x001F);
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        __m128i w[2];
        for (int h = 0; h < 2; ++h) {
            const __m128i p = LoadU(s + i + 4 * h);
            const __m128i c = _mm_or_si128(_mm_or_si128(_mm_and_si128(_mm_srli_epi32(p, 8), mr),
                                                        _mm_and_si128(_mm_srli_epi32(p, 5), mg)),
                                           _mm_and_si128(_mm_srli_epi32(p, 3), mb));
            // Sign-extend so that the signed pack keeps all 16 bits.
            w[h] = _mm_srai_epi32(_mm_slli_epi32(c, 16), 16);
        }
        StoreU(d + i, _mm_packs_epi32(w[0], w[1]));
    }
    if (i < count) {
        ReferenceKernels().rgb32ToRgb565(s + i, d + i, count - i);
    }
}

// Four BGRX pixels to their 12 BGR bytes, in the low 12 bytes.
inline __m128i Pack4To12(__m128i px) {
    const __m128i a = _mm_and_si128(px, _mm_set1_epi32(0xFFFFFF));
    // Each 64-bit half: pixel A, then pixel B moved down against it (6 bytes).
    const __m128i pair =
        _mm_or_si128(_mm_and_si128(a, _mm_set1_epi64x(0xFFFFFF)),
                     _mm_and_si128(_mm_srli_epi64(a, 8), _mm_set1_epi64x(0xFFFFFF000000)));
    return _mm_or_si128(_mm_move_epi64(pair), _mm_slli_si128(_mm_srli_si128(pair, 8), 6));
}

inline void Store12(std::uint8_t* d, __m128i px) {
    const __m128i r = Pack4To12(px);
    Store64(d, r);
    Store32(d + 8, _mm_srli_si128(r, 8));
}

void Rgb32ToRgb24Sse2(const std::uint32_t* s, std::uint8_t* d, std::size_t count) {
    std::size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m128i r0 = Pack4To12(LoadU(s + i));
        const __m128i r1 = Pack4To12(LoadU(s + i + 4));
        const __m128i r2 = Pack4To12(LoadU(s + i + 8));
        const __m128i r3 = Pack4To12(LoadU(s + i + 12));
        StoreU(d + 3 * i, _mm_or_si128(r0, _mm_slli_si128(r1, 12)));
        StoreU(d + 3 * i + 16, _mm_or_si128(_mm_srli_si128(r1, 4), _mm_slli_si128(r2, 8)));
        StoreU(d + 3 * i + 32, _mm_or_si128(_mm_srli_si128(r2, 8), _mm_slli_si128(r3, 4)));
    }
    if (i < count) {
        ReferenceKernels().rgb32ToRgb24(s + i, d + 3 * i, count - i);
    }
}

void NearestRowSse2(const std::uint32_t* row, std::uint8_t* d, std::uint32_t p, std::uint32_t step,
                    std::size_t count) {
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4, p += 4 * step) {
        const __m128i px =
            _mm_setr_epi32(static_cast<int>(row[p >> 16]), static_cast<int>(row[(p + step) >> 16]),
                           static_cast<int>(row[(p + 2 * step) >> 16]),
                           static_cast<int>(row[(p + 3 * step) >> 16]));
        Store12(d + 3 * i, px);
    }
    if (i < count) {
        ReferenceKernels().nearestRow(row, d + 3 * i, p, step, count - i);
    }
}

// ---- Bilinear row ----
//
// The vertical blend t of a source column does not depend on the output
// pixel, so when the step is at most 2 source pixels the row is done in two
// passes: t for every source column the row touches (4 words per column),
// then one multiply per output pixel for the horizontal blend. Larger steps
// would blend columns nobody reads; they take the one-pass path.

// t for 2 pixels of each row: 8 words, 4 per pixel.
inline __m128i VerticalBlend(__m128i a8, __m128i b8, __m128i wa, __m128i wb) {
    const __m128i a = _mm_slli_epi16(a8, 2);
    const __m128i b = _mm_slli_epi16(b8, 2);
    return _mm_add_epi16(_mm_mulhi_epi16(a, wa), _mm_mulhi_epi16(b, wb));
}

// 32-bit lanes of (32767 - wx) | wx << 16 for 4 positions.
inline __m128i HorizontalWeights(std::uint32_t p, std::uint32_t step) {
    const std::int32_t w0 = static_cast<std::int32_t>((p >> 1) & 0x7FFF);
    const std::int32_t w1 = static_cast<std::int32_t>(((p + step) >> 1) & 0x7FFF);
    const std::int32_t w2 = static_cast<std::int32_t>(((p + 2 * step) >> 1) & 0x7FFF);
    const std::int32_t w3 = static_cast<std::int32_t>(((p + 3 * step) >> 1) & 0x7FFF);
    const __m128i wx = _mm_setr_epi32(w0, w1, w2, w3);
    return _mm_or_si128(_mm_sub_epi32(_mm_set1_epi32(32767), wx), _mm_slli_epi32(wx, 16));
}

// One output pixel from 8 words [t(ix), t(ix + 1)] and its weight pair
// broadcast to every 32-bit lane: 4 dwords B, G, R, X.
inline __m128i HorizontalBlend(__m128i tt, __m128i w) {
    const __m128i pairs = _mm_unpacklo_epi16(tt, _mm_srli_si128(tt, 8));  // t_c, t'_c
    return _mm_madd_epi16(_mm_mulhi_epi16(pairs, w), _mm_set1_epi16(1));
}

void BilinearRowOnePass(const std::uint32_t* row, const std::uint32_t* next, __m128i wa, __m128i wb,
                        std::uint8_t* d, std::uint32_t p, std::uint32_t step, std::size_t count) {
    const __m128i zero = _mm_setzero_si128();
    for (std::size_t i = 0; i < count; i += 4, p += 4 * step) {
        const __m128i w = HorizontalWeights(p, step);
        __m128i c[4];
        for (std::uint32_t k = 0; k < 4; ++k) {
            const std::size_t ix = (p + k * step) >> 16;
            c[k] = VerticalBlend(_mm_unpacklo_epi8(Load64(row + ix), zero),
                                 _mm_unpacklo_epi8(Load64(next + ix), zero), wa, wb);
        }
        const __m128i r0 = HorizontalBlend(c[0], _mm_shuffle_epi32(w, _MM_SHUFFLE(0, 0, 0, 0)));
        const __m128i r1 = HorizontalBlend(c[1], _mm_shuffle_epi32(w, _MM_SHUFFLE(1, 1, 1, 1)));
        const __m128i r2 = HorizontalBlend(c[2], _mm_shuffle_epi32(w, _MM_SHUFFLE(2, 2, 2, 2)));
        const __m128i r3 = HorizontalBlend(c[3], _mm_shuffle_epi32(w, _MM_SHUFFLE(3, 3, 3, 3)));
        const __m128i w01 = _mm_packs_epi32(r0, r1);
        const __m128i w23 = _mm_packs_epi32(r2, r3);
        Store12(d + 3 * i, _mm_packus_epi16(w01, w23));
    }
}

// Output pixels per pass of the two-pass path: with a step of at most 2
// source pixels a pass reads at most 2 x 256 + 3 columns.
constexpr std::size_t kBilinearChunk = 256;
constexpr std::size_t kBilinearColumns = 2 * kBilinearChunk + 8;

// n (a multiple of 4, at most kBilinearChunk) pixels in two passes.
void BilinearRowTwoPass(const std::uint32_t* row, const std::uint32_t* next, __m128i wa, __m128i wb,
                        std::uint8_t* d, std::uint32_t p, std::uint32_t step, std::size_t n) {
    const __m128i zero = _mm_setzero_si128();
    // Columns first .. last + 1 are read; the caller keeps last + 1 inside the row.
    const std::size_t first = p >> 16;
    const std::size_t last = (p + static_cast<std::uint32_t>((n - 1) * step)) >> 16;
    const std::size_t columns = last + 2 - first;
    alignas(16) std::int16_t t[kBilinearColumns * 4];
    std::size_t c = 0;
    for (; c + 4 <= columns; c += 4) {
        const __m128i a = LoadU(row + first + c);
        const __m128i b = LoadU(next + first + c);
        StoreU(t + 4 * c,
               VerticalBlend(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero), wa, wb));
        StoreU(t + 4 * c + 8,
               VerticalBlend(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero), wa, wb));
    }
    for (; c < columns; ++c) {
        const __m128i a = Load32(row + first + c);
        const __m128i b = Load32(next + first + c);
        Store64(t + 4 * c,
                VerticalBlend(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero), wa, wb));
    }
    for (std::size_t i = 0; i < n; i += 4, p += 4 * step) {
        const __m128i w = HorizontalWeights(p, step);
        const std::int16_t* t0 = t + 4 * ((p >> 16) - first);
        const std::int16_t* t1 = t + 4 * (((p + step) >> 16) - first);
        const std::int16_t* t2 = t + 4 * (((p + 2 * step) >> 16) - first);
        const std::int16_t* t3 = t + 4 * (((p + 3 * step) >> 16) - first);
        const __m128i r0 = HorizontalBlend(LoadU(t0), _mm_shuffle_epi32(w, 0x00));
        const __m128i r1 = HorizontalBlend(LoadU(t1), _mm_shuffle_epi32(w, 0x55));
        const __m128i r2 = HorizontalBlend(LoadU(t2), _mm_shuffle_epi32(w, 0xAA));
        const __m128i r3 = HorizontalBlend(LoadU(t3), _mm_shuffle_epi32(w, 0xFF));
        Store12(d + 3 * i, _mm_packus_epi16(_mm_packs_epi32(r0, r1), _mm_packs_epi32(r2, r3)));
    }
}

void BilinearRowSse2(const std::uint32_t* row, const std::uint32_t* next, std::uint32_t fraction,
                     std::uint8_t* d, std::uint32_t start, std::uint32_t step, std::size_t count) {
    const std::int16_t wy = static_cast<std::int16_t>((fraction & 0xFFFF) >> 1);
    const __m128i wa = _mm_set1_epi16(static_cast<std::int16_t>(32767 - wy));
    const __m128i wb = _mm_set1_epi16(wy);
    const std::size_t groups = count / 4 * 4;
    if (step > 0x20000) {
        BilinearRowOnePass(row, next, wa, wb, d, start, step, groups);
    } else {
        for (std::size_t i = 0; i < groups; i += kBilinearChunk) {
            const std::size_t n = groups - i < kBilinearChunk ? groups - i : kBilinearChunk;
            BilinearRowTwoPass(row, next, wa, wb, d + 3 * i,
                               start + static_cast<std::uint32_t>(i * step), step, n);
        }
    }
    if (groups < count) {
        ReferenceKernels().bilinearRow(row, next, fraction, d + 3 * groups,
                                       start + static_cast<std::uint32_t>(groups * step), step,
                                       count - groups);
    }
}

const RowKernels kSse2 = {Yv12ToRgb32HqSse2, Yv12ToPackedSse2, PackedToYv12Sse2, RgbToYv12Sse2,
                          Rgb32ToRgb565Sse2, Rgb32ToRgb24Sse2, NearestRowSse2,   BilinearRowSse2};

}  // namespace

const RowKernels* Sse2Kernels() {
    return &kSse2;
}

}  // namespace morvent::video_detail

#else

namespace morvent::video_detail {
const RowKernels* Sse2Kernels() {
    return nullptr;
}
}  // namespace morvent::video_detail

#endif
