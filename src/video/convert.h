#pragma once
// Pixel conversions into and out of the canonical YV12 frame, bit-exact to
// the integer formulas below. Every conversion has a plain C++ version (the
// reference) and, on x86, SSE2 and AVX2 versions chosen at run time; all of
// them give the same bytes.
//
// Sizes: every function converts only inside the picture and inside the
// buffers it is told about. Rows whose width is not a multiple of the vector
// group are finished one pixel pair at a time, so nothing is read or written
// past a row's last pixel (apart from the padding the packed input formats
// carry anyway). Odd widths and heights: a 2x2 block cut by the edge takes
// its missing pixels from the nearest pixel inside the picture.
//
// Threads: every function may run on any thread at the same time as any
// other; the lookup tables are built once, on first use, under the
// compiler's guard for function-local statics.
#include <cstddef>
#include <cstdint>

#include "core/frame_layout.h"

namespace morvent {

enum class SimdLevel { kReference = 0, kSse2 = 1, kAvx2 = 2 };

// The best level this processor runs (checked once).
SimdLevel BestSimdLevel();
// The level the conversions use unless told otherwise: the best one, or the
// one named by the environment variable MORVENT_SIMD ("ref", "sse2", "avx2"),
// never above what the processor runs.
SimdLevel ActiveSimdLevel();
const char* SimdLevelName(SimdLevel level);

// Input kinds: what a decoder can deliver to the video sink.
enum InputKind : int {
    kInputYV12 = 0,
    kInputYUY2 = 1,  // Y0 U Y1 V
    kInputYVYU = 2,  // Y0 V Y1 U
    kInputUYVY = 3,  // U Y0 V Y1
    kInputRGB32 = 4,
    kInputRGB24 = 5,
    kInputRGB16 = 6,  // 5-6-5
    kInputRGB15 = 7,  // 5-5-5
};

// Bytes per row of packed RGB or 4:2:2 input: padded to a multiple of 4.
std::size_t PackedInputStride(std::uint32_t width, std::uint32_t bytesPerPixel);

// ---- Input side: into a frame described by layout ----
// Each returns false, writing nothing, when the layout is not valid or a
// pointer is null. Pixels beyond the picture width inside the pitch are
// never written: FillBlack keeps them black.

// Copies layout.width x layout.height from source, each side with its own pitch.
bool CopyYV12(const ConstPlanes& source, std::uint8_t* frame, const FrameLayout& layout,
              SimdLevel level = ActiveSimdLevel());
// Kinds 1-3. The source is layout.width x layout.height, top-down, rows
// PackedInputStride(width, 2) apart. Each chroma sample is the truncated
// mean of the two source rows.
bool PackedToYV12(const std::uint8_t* source, int kind, std::uint8_t* frame,
                  const FrameLayout& layout, SimdLevel level = ActiveSimdLevel());
// Kinds 4-5: source of width x |height| pixels, 4 or 3 bytes each, rows
// PackedInputStride apart; bottom-up when height > 0, top-down when < 0.
// Converts the part that overlaps the layout's picture.
bool RgbToYV12(const std::uint8_t* source, std::int32_t width, std::int32_t height, bool rgb32,
               std::uint8_t* frame, const FrameLayout& layout, SimdLevel level = ActiveSimdLevel());
// Kinds 6-7 through a 65536-entry table (full-range luma); rgb555 is true
// for kind 7. Same geometry rules as RgbToYV12.
bool Rgb16ToYV12(const std::uint8_t* source, std::int32_t width, std::int32_t height, bool rgb555,
                 std::uint8_t* frame, const FrameLayout& layout);
// Y rows [firstRow, firstRow + rowCount) become 0 over the whole Y pitch,
// and every chroma row that covers one of them becomes 0x80 over the whole
// chroma pitch. Rows past the picture height are ignored.
bool FillBlack(std::uint8_t* frame, const FrameLayout& layout, std::uint32_t firstRow,
               std::uint32_t rowCount);

// ---- Output side ----

// Into a packed width x height RGB32 buffer (B, G, R, X bytes; top-down,
// stride width * 4). High quality: signed 16-bit saturating arithmetic, the
// X byte carries the luma term. Low quality: a 65536-entry table of 6-bit
// luma and 5-bit chroma, X byte 0.
bool YV12ToRgb32(const std::uint8_t* frame, const FrameLayout& layout, std::uint32_t* destination,
                 bool highQuality, SimdLevel level = ActiveSimdLevel());

// One row of count RGB32 pixels into a surface row.
void Rgb32ToRgb565(const std::uint32_t* source, std::uint16_t* destination, std::size_t count,
                   SimdLevel level = ActiveSimdLevel());
void Rgb32ToRgb24(const std::uint32_t* source, std::uint8_t* destination, std::size_t count,
                  SimdLevel level = ActiveSimdLevel());
void Rgb32Copy(const std::uint32_t* source, std::uint32_t* destination, std::size_t count);

// An RGB surface as the presenter has locked it.
enum class RgbSurfaceFormat { kRgb565, kRgb24, kRgb32 };
struct SurfaceRect {
    std::int32_t x = 0;
    std::int32_t y = 0;
};
// Where a picture lands when it is centred on a surface: (surface - picture) / 2
// on each axis; negative when the picture is larger.
SurfaceRect CentreOffset(std::uint32_t surfaceWidth, std::uint32_t surfaceHeight,
                         std::uint32_t pictureWidth, std::uint32_t pictureHeight);
// Writes a width x height RGB32 picture centred onto the surface in its
// format; the surface holds surfacePitch x surfaceHeight bytes. A picture larger than the surface
// loses its outer rows and columns evenly instead of being written past the surface.
bool WriteRgbSurface(const std::uint32_t* rgb, std::uint32_t width, std::uint32_t height,
                     RgbSurfaceFormat format, std::uint8_t* surface, std::size_t surfacePitch,
                     std::uint32_t surfaceWidth, std::uint32_t surfaceHeight,
                     SimdLevel level = ActiveSimdLevel());

// Into a locked YV12 surface: Y plane (surfacePitch), then V, then U, both
// at surfacePitch / 2 with surfaceHeight / 2 rows each, so the surface holds
// surfacePitch x surfaceHeight + 2 x (surfacePitch / 2) x (surfaceHeight / 2)
// bytes. Copies the part of the picture that fits, from the top left.
bool YV12ToYV12Surface(const std::uint8_t* frame, const FrameLayout& layout, std::uint8_t* surface,
                       std::size_t surfacePitch, std::uint32_t surfaceWidth,
                       std::uint32_t surfaceHeight);
// Into a locked YUY2 (kind 1), YVYU (2) or UYVY (3) surface of
// surfacePitch x surfaceHeight bytes. Each chroma row
// serves two luma rows. Nothing is written beyond the last pixel of a row:
// for an odd width the last pixel gets its two bytes only.
bool YV12ToPacked(const std::uint8_t* frame, const FrameLayout& layout, int kind,
                  std::uint8_t* surface, std::size_t surfacePitch, std::uint32_t surfaceWidth,
                  std::uint32_t surfaceHeight, SimdLevel level = ActiveSimdLevel());

}  // namespace morvent
