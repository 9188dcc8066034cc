#pragma once
// The video filters and post-processing: in-place operations on a YV12
// frame, run by the picture step of the processing chain in one fixed order
// (VideoFilters::Run). All arithmetic is integer; the per-pixel filters that
// are linear enough run on vector kernels chosen at run time (SimdLevel, as
// the conversions), which give the same bytes as the plain C++ ones.
//
// Plane extents: the chroma planes are ChromaWidth x ChromaHeight (half the
// picture, rounded up), so an odd picture's last chroma column or row is
// treated like the others.
//
// Threads: the free functions have no state; VideoFilters and the stateful
// filters belong to the playback thread, except ActivePasses, which any
// thread may read.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/frame_layout.h"
#include "video/convert.h"
#include "video/filter_kernels.h"

namespace morvent {

// ---- Stateless filters (nothing happens on an invalid or empty layout) ----

// Rows r and height - 1 - r swap (whole pitches), chroma rows likewise.
void FlipVertical(std::uint8_t* frame, const FrameLayout& layout,
                  SimdLevel level = ActiveSimdLevel());
// Each row's picture bytes are reversed.
void FlipHorizontal(std::uint8_t* frame, const FrameLayout& layout,
                    SimdLevel level = ActiveSimdLevel());
// y = min(255, y + y / 2) over the whole Y plane.
void DoubleContrast(std::uint8_t* frame, const FrameLayout& layout,
                    SimdLevel level = ActiveSimdLevel());
// d = c - 128; c = clamp(d + (d >> 1), -128, 127) + 128 over both chroma planes.
void DoubleSaturation(std::uint8_t* frame, const FrameLayout& layout,
                      SimdLevel level = ActiveSimdLevel());
// x = 255 - x over all frame bytes.
void Negative(std::uint8_t* frame, const FrameLayout& layout,
              SimdLevel level = ActiveSimdLevel());
// V plane 0x90, U plane 0x70: a warm monochrome rather than neutral grey.
void Grayscale(std::uint8_t* frame, const FrameLayout& layout);
// A 2x2 box (Soften) or its opposite (Sharpen: (7y - right - below - diagonal)
// >> 2, clamped) over the Y plane, reading unfiltered neighbours. The last row
// and the last four columns of the kernel's width (a multiple of 4) stay.
void Soften(std::uint8_t* frame, const FrameLayout& layout, SimdLevel level = ActiveSimdLevel());
void Sharpen(std::uint8_t* frame, const FrameLayout& layout, SimdLevel level = ActiveSimdLevel());
// Tilts every band of 8 rows towards the next band's first row (at most two
// levels at its end), in 8-column groups; softens horizontal block edges.
void DeblockVertical(std::uint8_t* frame, const FrameLayout& layout,
                     SimdLevel level = ActiveSimdLevel());
// Draws the smoothed luma histogram as white bars up from the bottom edge,
// with neutral chroma under them.
void Histogram(std::uint8_t* frame, const FrameLayout& layout);

// ---- Filters with state ----

// Horizontal deblocking: tilts every 8-pixel block of a row towards the next
// block's first pixel, through a small table of corrections (one row per
// slope, video/filter_kernels.h) built on first use and dropped by Release.
class HorizontalDeblocker {
public:
    void Process(std::uint8_t* frame, const FrameLayout& layout,
                 SimdLevel level = ActiveSimdLevel());
    void Release() { m_table.reset(); }
    bool HasTable() const { return m_table != nullptr; }
    // The eight corrections for a = sat8(x8 - x0), b = sat8(x7 - x0).
    static std::array<std::int8_t, 8> Corrections(int a, int b);
    // The same for the slope 7a - 8b, which is all they depend on.
    static std::array<std::int8_t, 8> SlopeCorrections(int slope);

private:
    using Table = std::array<std::array<std::int8_t, 8>, video_detail::kDeblockTableRows>;
    std::unique_ptr<Table> m_table;
};

// Remove Noise: each byte moves towards the previous output frame when the
// two differ little, and passes when they differ much. The first frame is
// only remembered. The history follows the layout: a new layout starts again.
class NoiseRemover {
public:
    void Process(std::uint8_t* frame, const FrameLayout& layout);
    void Release();
    bool Active() const { return !m_history.empty(); }
    // The pull of p (previous) towards c (current) for one table entry, as
    // the tables hold it; luma uses (500, 501), chroma (750, 751).
    static std::uint8_t Blend(int p, int c, bool chroma);

private:
    std::vector<std::uint8_t> m_history;
    std::vector<std::uint8_t> m_luma, m_chroma;  // 65536 each, index p * 256 + c
    FrameLayout m_layout{};
};

// Auto Level: stretches luma between a black and a white level that follow
// the picture's sampled range, falling fast and recovering slowly. The
// levels persist across files.
class AutoLevel {
public:
    void Process(std::uint8_t* frame, const FrameLayout& layout);
    int Black() const { return m_black; }
    int White() const { return m_white; }

private:
    int m_black = 0;
    int m_white = 255;
    int m_phase = 2;  // byte offset of the sampled pair, alternating 2, 0, 2, ...
};

// ---- The chain ----

struct VideoFilterSwitches {
    bool flipVertical = false, flipHorizontal = false, negative = false, histogram = false,
         gray = false, autoLevels = false, soften = false, sharpen = false,
         doubleContrast = false, doubleSaturation = false, noise = false;
    bool deblockH = false, deblockV = false;  // the checked passes
    int postProcessingMode = 0;               // 0 none, 1 all checked, 2 by queue fill
    int brightness = 50, contrast = 50, saturation = 50;
};

// The deblocking passes to run: mode 1 runs the checked ones, mode 2 the
// first (fill x n + 50) / 100 of the n checked ones, horizontal first.
struct DeblockPasses {
    bool horizontal = false, vertical = false;
    int Count() const { return int{horizontal} + int{vertical}; }
};
DeblockPasses ChooseDeblockPasses(int mode, bool checkedH, bool checkedV, int fillPercent);

class VideoFilters {
public:
    // Runs post-processing, the switched-on filters, colour balance and the
    // histogram, in that order. fillPercent is the video queue's fill.
    void Run(std::uint8_t* frame, const FrameLayout& layout, const VideoFilterSwitches& s,
             int fillPercent, SimdLevel level = ActiveSimdLevel());
    // Deblocking passes run on the last frame (0..2); any thread.
    int ActivePasses() const { return m_activePasses.load(std::memory_order_relaxed); }
    const AutoLevel& Levels() const { return m_autoLevel; }

private:
    HorizontalDeblocker m_deblock;
    NoiseRemover m_noise;
    AutoLevel m_autoLevel;
    std::atomic<int> m_activePasses{0};
};

}  // namespace morvent
