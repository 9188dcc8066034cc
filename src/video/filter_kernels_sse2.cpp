// SSE2 row kernels of the video filters: 16 bytes per step (8 columns for
// the deblocking band, which works on 16-bit values), the rest of a row
// through the reference kernels.
#include "video/filter_kernels.h"

#if defined(__x86_64__) || defined(__i386__)
#include <emmintrin.h>

namespace morvent::video_detail {
namespace {

const FilterKernels& Ref() {
    return ReferenceFilterKernels();
}

__m128i Load(const void* p) {
    return _mm_loadu_si128(static_cast<const __m128i*>(p));
}
void Store(void* p, __m128i v) {
    _mm_storeu_si128(static_cast<__m128i*>(p), v);
}

void SwapRowsSse2(std::uint8_t* a, std::uint8_t* b, std::size_t n) {
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i x = Load(a + i), y = Load(b + i);
        Store(a + i, y);
        Store(b + i, x);
    }
    Ref().swapRows(a + i, b + i, n - i);
}

// Byte order reversed: bytes within words, then the words.
__m128i Reverse16(__m128i v) {
    v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
    v = _mm_shufflelo_epi16(v, _MM_SHUFFLE(0, 1, 2, 3));
    v = _mm_shufflehi_epi16(v, _MM_SHUFFLE(0, 1, 2, 3));
    return _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2));
}

void ReverseRowSse2(std::uint8_t* p, std::size_t n) {
    // Chunks from both ends trade places while they do not overlap; the
    // middle is reversed by the reference.
    std::size_t i = 0;
    for (; 2 * (i + 16) <= n; i += 16) {
        const __m128i front = Load(p + i), back = Load(p + n - i - 16);
        Store(p + i, Reverse16(back));
        Store(p + n - i - 16, Reverse16(front));
    }
    Ref().reverseRow(p + i, n - 2 * i);
}

void InvertSse2(std::uint8_t* p, std::size_t n) {
    const __m128i ones = _mm_set1_epi8(-1);
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) Store(p + i, _mm_xor_si128(Load(p + i), ones));
    Ref().invert(p + i, n - i);
}

void DoubleContrastSse2(std::uint8_t* p, std::size_t n) {
    const __m128i low7 = _mm_set1_epi8(0x7F);
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i y = Load(p + i);
        Store(p + i, _mm_adds_epu8(y, _mm_and_si128(_mm_srli_epi16(y, 1), low7)));
    }
    Ref().doubleContrast(p + i, n - i);
}

void DoubleSaturationSse2(std::uint8_t* p, std::size_t n) {
    const __m128i bias = _mm_set1_epi8(static_cast<char>(0x80));
    const __m128i low7 = _mm_set1_epi8(0x7F);
    const __m128i bit6 = _mm_set1_epi8(0x40);
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i d = _mm_xor_si128(Load(p + i), bias);
        // d >> 1 with the sign: a logical shift, then bit 6 sign-extended.
        const __m128i t = _mm_and_si128(_mm_srli_epi16(d, 1), low7);
        const __m128i half = _mm_sub_epi8(_mm_xor_si128(t, bit6), bit6);
        Store(p + i, _mm_xor_si128(_mm_adds_epi8(d, half), bias));
    }
    Ref().doubleSaturation(p + i, n - i);
}

// Each step reads bytes i..i+16 of both rows before it writes i..i+15, so
// the next step still finds its left inputs unfiltered.
template <bool kSharpen>
void BoxRowSse2(std::uint8_t* row, const std::uint8_t* below, std::size_t n) {
    const __m128i zero = _mm_setzero_si128();
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i a = Load(row + i), b = Load(row + i + 1), c = Load(below + i),
                      d = Load(below + i + 1);
        __m128i out[2];
        for (int h = 0; h < 2; ++h) {
            auto widen = [&](__m128i v) {
                return h == 0 ? _mm_unpacklo_epi8(v, zero) : _mm_unpackhi_epi8(v, zero);
            };
            const __m128i others = _mm_add_epi16(_mm_add_epi16(widen(b), widen(c)), widen(d));
            const __m128i y = widen(a);
            out[h] = kSharpen
                         ? _mm_srai_epi16(_mm_sub_epi16(_mm_sub_epi16(_mm_slli_epi16(y, 3), y), others), 2)
                         : _mm_srli_epi16(_mm_add_epi16(y, others), 2);
        }
        Store(row + i, _mm_packus_epi16(out[0], out[1]));
    }
    if (kSharpen)
        Ref().sharpenRow(row + i, below + i, n - i);
    else
        Ref().softenRow(row + i, below + i, n - i);
}

void DeblockBandSse2(std::uint8_t* top, std::size_t pitch, std::size_t columns) {
    const __m128i zero = _mm_setzero_si128();
    // Lanes 0 and 4 start a group of four and take their own slope.
    const __m128i groupStart = _mm_set_epi16(0, 0, 0, -1, 0, 0, 0, -1);
    const __m128i lo = _mm_set1_epi16(-16), hi = _mm_set1_epi16(15);
    auto load8 = [&](const std::uint8_t* p) {
        return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero);
    };
    for (std::size_t c = 0; c < columns; c += 8) {
        std::uint8_t* col = top + c;
        const __m128i x0 = load8(col);
        const __m128i d7 = _mm_sub_epi16(load8(col + 7 * pitch), x0);
        const __m128i d8 = _mm_sub_epi16(load8(col + 8 * pitch), x0);
        // clamp(64 d8 - 72 d7, -128, 127) >> 3 is clamp(8 d8 - 9 d7, -16, 15),
        // which stays inside 16 bits.
        const __m128i m = _mm_sub_epi16(_mm_slli_epi16(d8, 3), _mm_add_epi16(_mm_slli_epi16(d7, 3), d7));
        const __m128i t1 = _mm_min_epi16(_mm_max_epi16(m, lo), hi);
        const __m128i left = _mm_or_si128(_mm_and_si128(groupStart, t1),
                                          _mm_andnot_si128(groupStart, _mm_slli_si128(t1, 2)));
        const __m128i t2 = _mm_srai_epi16(_mm_add_epi16(t1, left), 1);
        __m128i step = zero;
        for (int k = 1; k < 8; ++k) {
            step = _mm_add_epi16(step, t2);
            std::uint8_t* p = col + k * pitch;
            const __m128i v = _mm_srai_epi16(_mm_add_epi16(_mm_slli_epi16(load8(p), 6), step), 6);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(v, v));
        }
    }
}

// Two blocks per step: their table entries side by side, one saturating add.
void DeblockRowSse2(std::uint8_t* row, std::size_t blocks, const std::int8_t* table) {
    const __m128i bias = _mm_set1_epi8(static_cast<char>(0x80));
    for (std::size_t blk = 0; blk + 2 <= blocks; blk += 2) {
        std::uint8_t* x = row + 8 * blk;
        // Both indices come from the unfiltered bytes: the second block's x0
        // is the first one's x8, which the first block leaves alone.
        const std::size_t first = DeblockIndex(x), second = DeblockIndex(x + 8);
        const __m128i e = _mm_unpacklo_epi64(
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(table + 8 * first)),
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(table + 8 * second)));
        Store(x, _mm_xor_si128(_mm_adds_epi8(_mm_xor_si128(Load(x), bias), e), bias));
    }
    if (blocks % 2)
        Ref().deblockRow(row + 8 * (blocks - 1), 1, table);
}

const FilterKernels kSse2 = {SwapRowsSse2,       ReverseRowSse2,       InvertSse2,
                             DoubleContrastSse2, DoubleSaturationSse2, BoxRowSse2<false>,
                             BoxRowSse2<true>,   DeblockBandSse2,      DeblockRowSse2};

}  // namespace

const FilterKernels* Sse2FilterKernels() {
    return &kSse2;
}

}  // namespace morvent::video_detail

#else

namespace morvent::video_detail {
const FilterKernels* Sse2FilterKernels() {
    return nullptr;
}
}  // namespace morvent::video_detail

#endif
