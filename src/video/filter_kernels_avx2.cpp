// AVX2 row kernels of the video filters: 32 bytes per step (16 columns for
// the deblocking band), the rest of a row through the SSE2 kernels. The
// functions carry the avx2 target attribute so that this file builds with
// the project's default flags; they are only called after the processor
// check in BestSimdLevel.
//
// Unpacks and packs stay within each 128-bit half, which suits the byte
// filters as they are; the reversal swaps the halves itself.
#include "video/filter_kernels.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#define MORVENT_AVX2 __attribute__((target("avx2")))

namespace morvent::video_detail {
namespace {

// Every remainder goes to the SSE2 table. Avx2FilterKernels hands out this file's table only when
// Sse2FilterKernels returned a pointer, so this dereference always has a table to follow.
const FilterKernels& Tail() {
    return *Sse2FilterKernels();
}

// Loads and stores are unaligned, so rows may start at any byte.
MORVENT_AVX2 inline __m256i Load(const void* p) {
    return _mm256_loadu_si256(static_cast<const __m256i*>(p));
}
MORVENT_AVX2 inline void Store(void* p, __m256i v) {
    _mm256_storeu_si256(static_cast<__m256i*>(p), v);
}

// Exchanges 32 bytes per step. The last n mod 32 bytes go to the SSE2 kernel, which takes its own
// 16-byte steps before passing its remainder on.
MORVENT_AVX2 void SwapRowsAvx2(std::uint8_t* a, std::uint8_t* b, std::size_t n) {
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m256i x = Load(a + i), y = Load(b + i);
        Store(a + i, y);
        Store(b + i, x);
    }
    Tail().swapRows(a + i, b + i, n - i);
}

// _mm256_shuffle_epi8 reverses the bytes inside each 128-bit half, and the 64-bit lane order 2, 3,
// 0, 1 then swaps the halves. Byte 0 goes to 15 and then to 31; byte 16 goes to 31 and then to 15.
MORVENT_AVX2 inline __m256i Reverse32(__m256i v) {
    const __m256i mask = _mm256_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0,
                                          15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    return _mm256_permute4x64_epi64(_mm256_shuffle_epi8(v, mask), _MM_SHUFFLE(1, 0, 3, 2));
}

// Chunks at both ends trade places while they do not overlap, which 2 (i + 32) <= n ensures. For n
// = 100 one step runs, and the middle 36 bytes, from offset 32, go to the SSE2 kernel.
MORVENT_AVX2 void ReverseRowAvx2(std::uint8_t* p, std::size_t n) {
    std::size_t i = 0;
    for (; 2 * (i + 32) <= n; i += 32) {
        const __m256i front = Load(p + i), back = Load(p + n - i - 32);
        Store(p + i, Reverse32(back));
        Store(p + n - i - 32, Reverse32(front));
    }
    Tail().reverseRow(p + i, n - 2 * i);
}

// XOR with all ones gives 255 - x for each byte.
MORVENT_AVX2 void InvertAvx2(std::uint8_t* p, std::size_t n) {
    const __m256i ones = _mm256_set1_epi8(-1);
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32) Store(p + i, _mm256_xor_si256(Load(p + i), ones));
    Tail().invert(p + i, n - i);
}

// Computes y + (y >> 1) with unsigned saturation. The 16-bit shift pulls a bit of the neighbouring
// byte into bit 7, which the 0x7F mask clears. For example, y = 200 gives 200 + 100, saturated to
// 255.
MORVENT_AVX2 void DoubleContrastAvx2(std::uint8_t* p, std::size_t n) {
    const __m256i low7 = _mm256_set1_epi8(0x7F);
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m256i y = Load(p + i);
        Store(p + i, _mm256_adds_epu8(y, _mm256_and_si256(_mm256_srli_epi16(y, 1), low7)));
    }
    Tail().doubleContrast(p + i, n - i);
}

MORVENT_AVX2 void DoubleSaturationAvx2(std::uint8_t* p, std::size_t n) {
    const __m256i bias = _mm256_set1_epi8(static_cast<char>(0x80));
    const __m256i low7 = _mm256_set1_epi8(0x7F);
    const __m256i bit6 = _mm256_set1_epi8(0x40);
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        // XOR with 0x80 turns each byte into a signed offset from 128. The masked shift and the
        // bit-6 sign extension halve it with its sign, the halves are added with signed
        // saturation, and the result is shifted back. For example, 20 becomes -108, its half is
        // -54, the sum saturates at -128 and the result is 0.
        const __m256i d = _mm256_xor_si256(Load(p + i), bias);
        const __m256i t = _mm256_and_si256(_mm256_srli_epi16(d, 1), low7);
        const __m256i half = _mm256_sub_epi8(_mm256_xor_si256(t, bit6), bit6);
        Store(p + i, _mm256_xor_si256(_mm256_adds_epi8(d, half), bias));
    }
    Tail().doubleSaturation(p + i, n - i);
}

// The unpacks work per 128-bit half, so half 0 holds bytes 0-7 and 16-23 and half 1 holds bytes
// 8-15 and 24-31. _mm256_packus_epi16 on the two results puts the bytes back in order.
MORVENT_AVX2 inline __m256i Widen(__m256i v, int half) {
    const __m256i zero = _mm256_setzero_si256();
    return half == 0 ? _mm256_unpacklo_epi8(v, zero) : _mm256_unpackhi_epi8(v, zero);
}

// Unlike Widen, widens 16 consecutive bytes to 16 words across the whole register.
MORVENT_AVX2 inline __m256i Load16(const std::uint8_t* p) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

template <bool kSharpen>
MORVENT_AVX2 void BoxRowAvx2(std::uint8_t* row, const std::uint8_t* below, std::size_t n) {
    std::size_t i = 0;
    // Each step reads row and below up to byte i + 32 before it stores row[i..i+31]. The next
    // step's inputs from i + 32 are therefore still unfiltered, and byte n must be readable in
    // both rows.
    for (; i + 32 <= n; i += 32) {
        const __m256i a = Load(row + i), b = Load(row + i + 1), c = Load(below + i),
                      d = Load(below + i + 1);
        __m256i out[2];
        for (int h = 0; h < 2; ++h) {
            const __m256i others =
                _mm256_add_epi16(_mm256_add_epi16(Widen(b, h), Widen(c, h)), Widen(d, h));
            const __m256i y = Widen(a, h);
            // Sharpen is (7 a - b - c - d) >> 2 with an arithmetic shift; soften is (a + b + c +
            // d) >> 2. The pack clamps to 0..255. With the others at 90, a = 100 sharpens to 430
            // >> 2 = 107, and a = 10 gives -50, packed to 0.
            out[h] = kSharpen ? _mm256_srai_epi16(
                                    _mm256_sub_epi16(_mm256_sub_epi16(_mm256_slli_epi16(y, 3), y), others), 2)
                              : _mm256_srli_epi16(_mm256_add_epi16(y, others), 2);
        }
        Store(row + i, _mm256_packus_epi16(out[0], out[1]));
    }
    if (kSharpen)
        Tail().sharpenRow(row + i, below + i, n - i);
    else
        Tail().softenRow(row + i, below + i, n - i);
}

MORVENT_AVX2 void DeblockBandAvx2(std::uint8_t* top, std::size_t pitch, std::size_t columns) {
    // Groups of four columns never straddle a 128-bit half, so the in-half
    // shift finds every left neighbour; lanes 0, 4, 8, 12 start a group.
    const __m256i groupStart = _mm256_setr_epi16(-1, 0, 0, 0, -1, 0, 0, 0, -1, 0, 0, 0, -1, 0, 0, 0);
    const __m256i lo = _mm256_set1_epi16(-16), hi = _mm256_set1_epi16(15);
    std::size_t c = 0;
    // Takes sixteen columns per step. Groups of four start at multiples of four, so a step never
    // splits a group.
    for (; c + 16 <= columns; c += 16) {
        std::uint8_t* col = top + c;
        const __m256i x0 = Load16(col);
        const __m256i d7 = _mm256_sub_epi16(Load16(col + 7 * pitch), x0);
        const __m256i d8 = _mm256_sub_epi16(Load16(col + 8 * pitch), x0);
        // m = 8 d8 - 9 d7 has a magnitude of at most 17 x 255, so it stays inside 16 bits before
        // the clamp to -16..15.
        const __m256i m = _mm256_sub_epi16(_mm256_slli_epi16(d8, 3),
                                           _mm256_add_epi16(_mm256_slli_epi16(d7, 3), d7));
        const __m256i t1 = _mm256_min_epi16(_mm256_max_epi16(m, lo), hi);
        // The 2-byte shift moves each slope into its right neighbour's lane inside each half.
        // blendv keeps a lane's own slope where groupStart is set, so the first column of a group
        // gets t2 = t1.
        const __m256i left = _mm256_blendv_epi8(_mm256_slli_si256(t1, 2), t1, groupStart);
        const __m256i t2 = _mm256_srai_epi16(_mm256_add_epi16(t1, left), 1);
        __m256i step = _mm256_setzero_si256();
        // Row k of the band becomes (64 x + k t2) >> 6. Row 0 and row 8 are only read.
        for (int k = 1; k < 8; ++k) {
            step = _mm256_add_epi16(step, t2);
            std::uint8_t* p = col + k * pitch;
            const __m256i v = _mm256_srai_epi16(_mm256_add_epi16(_mm256_slli_epi16(Load16(p), 6), step), 6);
            // The per-half pack leaves the 16 results in 64-bit lanes 0 and 2. The permute gathers
            // them into the low 128 bits for one 16-byte store.
            const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(v, v), _MM_SHUFFLE(3, 1, 2, 0));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(packed));
        }
    }
    // The remaining columns go to the SSE2 kernel, which takes eight at a time.
    if (c < columns)
        Tail().deblockBand(top + c, pitch, columns - c);
}

// deblockRow stays null here; MakeAvx2 fills it in.
const FilterKernels kAvx2 = {SwapRowsAvx2,       ReverseRowAvx2,       InvertAvx2,
                             DoubleContrastAvx2, DoubleSaturationAvx2, BoxRowAvx2<false>,
                             BoxRowAvx2<true>,   DeblockBandAvx2,      nullptr};

// The row deblocking is bound by its table loads; the SSE2 kernel serves.
FilterKernels MakeAvx2() {
    FilterKernels k = kAvx2;
    k.deblockRow = Sse2FilterKernels()->deblockRow;
    return k;
}

}  // namespace

// Returns null whenever the SSE2 table is null, so FilterKernelsFor never receives an AVX2 table
// whose remainders have no kernel. The table is built once, on the first call.
const FilterKernels* Avx2FilterKernels() {
    if (!Sse2FilterKernels())
        return nullptr;
    static const FilterKernels k = MakeAvx2();
    return &k;
}

}  // namespace morvent::video_detail

#else

namespace morvent::video_detail {
// Without x86 there is no AVX2 table, and FilterKernelsFor moves on to the next level down.
const FilterKernels* Avx2FilterKernels() {
    return nullptr;
}
}  // namespace morvent::video_detail

#endif
