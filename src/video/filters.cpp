// Frame-level drivers of the video filters and the filters that keep state.
#include "video/filters.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "video/colour_balance.h"
#include "video/filter_kernels.h"

namespace morvent {

using video_detail::FilterKernelsFor;

namespace {

// Every driver leaves the frame untouched when it is null, has an invalid layout or has an empty
// picture.
bool Usable(const std::uint8_t* frame, const FrameLayout& layout) {
    return frame && LayoutIsValid(layout) && layout.width > 0 && layout.height > 0;
}

// Runs kernel(row) over every row of a plane.
template <typename F>
void EachRow(std::uint8_t* plane, std::size_t pitch, std::size_t rows, F kernel) {
    for (std::size_t r = 0; r < rows; ++r) kernel(plane + r * pitch);
}

}  // namespace

void FlipVertical(std::uint8_t* frame, const FrameLayout& layout, SimdLevel level) {
    if (!Usable(frame, layout))
        return;
    const auto& k = FilterKernelsFor(level);
    Planes p = PlanesOf(frame, layout);
    const std::size_t h = layout.height, ch = ChromaHeight(layout);
    // Rows r and h - 1 - r swap whole pitches, padding included. An odd height leaves the middle
    // row in place.
    for (std::size_t r = 0; r < h / 2; ++r)
        k.swapRows(p.y + r * p.yPitch, p.y + (h - 1 - r) * p.yPitch, p.yPitch);
    // Each chroma plane uses its own height and pitch.
    for (std::uint8_t* plane : {p.v, p.u}) {
        for (std::size_t r = 0; r < ch / 2; ++r)
            k.swapRows(plane + r * p.chromaPitch, plane + (ch - 1 - r) * p.chromaPitch,
                       p.chromaPitch);
    }
}

void FlipHorizontal(std::uint8_t* frame, const FrameLayout& layout, SimdLevel level) {
    if (!Usable(frame, layout))
        return;
    const auto& k = FilterKernelsFor(level);
    Planes p = PlanesOf(frame, layout);
    // Only the picture width is reversed, so the pitch padding stays at the end of each row.
    EachRow(p.y, p.yPitch, layout.height, [&](std::uint8_t* row) { k.reverseRow(row, layout.width); });
    const std::size_t cw = ChromaWidth(layout);
    for (std::uint8_t* plane : {p.v, p.u})
        EachRow(plane, p.chromaPitch, ChromaHeight(layout),
                [&](std::uint8_t* row) { k.reverseRow(row, cw); });
}

void DoubleContrast(std::uint8_t* frame, const FrameLayout& layout, SimdLevel level) {
    if (!Usable(frame, layout))
        return;
    Planes p = PlanesOf(frame, layout);
    // The luma plane is treated as one run of yPitch x height bytes, padding included, because the
    // kernel treats each byte on its own.
    FilterKernelsFor(level).doubleContrast(p.y, p.yPitch * layout.height);
}

void DoubleSaturation(std::uint8_t* frame, const FrameLayout& layout, SimdLevel level) {
    if (!Usable(frame, layout))
        return;
    Planes p = PlanesOf(frame, layout);
    const auto& k = FilterKernelsFor(level);
    // Only the chroma planes change, each taken as one run of chromaPitch x chroma height bytes.
    const std::size_t bytes = p.chromaPitch * ChromaHeight(layout);
    k.doubleSaturation(p.v, bytes);
    k.doubleSaturation(p.u, bytes);
}

void Negative(std::uint8_t* frame, const FrameLayout& layout, SimdLevel level) {
    if (!Usable(frame, layout))
        return;
    // All planes and all padding are inverted as one run of frameBytes.
    FilterKernelsFor(level).invert(frame, layout.frameBytes);
}

void Grayscale(std::uint8_t* frame, const FrameLayout& layout) {
    if (!Usable(frame, layout))
        return;
    Planes p = PlanesOf(frame, layout);
    const std::size_t bytes = p.chromaPitch * ChromaHeight(layout);
    // Both chroma planes, padding included, are overwritten with fixed values, and luma is left
    // unchanged.
    std::memset(p.v, 0x90, bytes);
    std::memset(p.u, 0x70, bytes);
}

namespace {

template <typename RowKernel>
void BoxFilter(std::uint8_t* frame, const FrameLayout& layout, RowKernel kernel) {
    // Columns 0 .. 4 x (width / 4 - 1) - 1: the right neighbour is always
    // inside the picture, and the last four columns stay as they are.
    const std::size_t quads = layout.width / 4;
    // With fewer than two quads or two rows there is nothing to filter. Width 10 gives quads = 2
    // and n = 4, while width 7 gives quads = 1 and returns.
    if (quads < 2 || layout.height < 2)
        return;
    const std::size_t n = 4 * (quads - 1);
    Planes p = PlanesOf(frame, layout);
    // Rows run top down, and each uses the row below, which is still unfiltered. The bottom row is
    // never written.
    for (std::size_t r = 0; r + 1 < layout.height; ++r)
        kernel(p.y + r * p.yPitch, p.y + (r + 1) * p.yPitch, n);
}

}  // namespace

void Soften(std::uint8_t* frame, const FrameLayout& layout, SimdLevel level) {
    if (Usable(frame, layout))
        BoxFilter(frame, layout, FilterKernelsFor(level).softenRow);
}

void Sharpen(std::uint8_t* frame, const FrameLayout& layout, SimdLevel level) {
    if (Usable(frame, layout))
        BoxFilter(frame, layout, FilterKernelsFor(level).sharpenRow);
}

void DeblockVertical(std::uint8_t* frame, const FrameLayout& layout, SimdLevel level) {
    if (!Usable(frame, layout))
        return;
    const auto& k = FilterKernelsFor(level);
    Planes p = PlanesOf(frame, layout);
    // A band needs the next band's first row below it.
    auto plane = [&](std::uint8_t* base, std::size_t pitch, std::size_t width, std::size_t height) {
        // Band b covers rows 8 b to 8 b + 8 and writes rows 8 b + 1 to 8 b + 7. Height 17 gives
        // two bands, but height 16 gives only one, since a second would need row 16.
        const std::size_t bands = (height - 1) / 8;
        // Columns are rounded down to whole groups of eight. Width 21 gives 16 columns, and the
        // last five stay unfiltered.
        const std::size_t columns = width / 8 * 8;
        if (columns == 0)
            return;
        for (std::size_t b = 0; b < bands; ++b) k.deblockBand(base + 8 * b * pitch, pitch, columns);
    };
    plane(p.y, p.yPitch, layout.width, layout.height);
    plane(p.v, p.chromaPitch, ChromaWidth(layout), ChromaHeight(layout));
    plane(p.u, p.chromaPitch, ChromaWidth(layout), ChromaHeight(layout));
}

void Histogram(std::uint8_t* frame, const FrameLayout& layout) {
    if (!Usable(frame, layout))
        return;
    Planes p = PlanesOf(frame, layout);
    const std::int64_t w = layout.width, h = layout.height;
    // The picture only: the pitch padding would swell the black bin.
    std::array<std::int64_t, 256> bins{};
    for (std::int64_t r = 0; r < h; ++r) {
        const std::uint8_t* row = p.y + r * p.yPitch;
        for (std::int64_t x = 0; x < w; ++x) ++bins[row[x]];
    }
    // Ascending, in place: bin i takes its upper neighbours while they are
    // still raw.
    for (int i = 0; i <= 252; ++i) bins[i] = (bins[i] + bins[i + 1] + bins[i + 2] + bins[i + 3]) >> 2;
    // After the four-wide smoothing, bins 253 to 255 keep their raw counts.
    const std::int64_t ch = ChromaHeight(layout);
    std::int64_t previous = 0;
    for (std::int64_t x = 0; x < w; ++x) {
        // Column x maps to bin i = x 255 / w and a fraction f in 256ths, with 65280 = 255 x 256.
        // For w = 512 and x = 3, i = 1 and f = 382 - 256 = 126.
        const std::int64_t i = x * 255 / w;
        const std::int64_t f = x * 65280 / w - 256 * i;
        const std::int64_t next = bins[std::min<std::int64_t>(i + 1, 255)];
        // The two bins are weighted 255 - f and f, then divided by the picture height and by 25.
        // The result, clamped to 0..h, is the bar height, painted white up from the bottom row.
        const std::int64_t v =
            std::clamp<std::int64_t>(((bins[i] * (255 - f) + next * f) / h) / 25, 0, h);
        for (std::int64_t r = h - v; r < h; ++r) p.y[r * p.yPitch + x] = 255;
        // On odd columns, chroma column x / 2 is set to 128 up from the bottom. Its height is the
        // shorter half-height of this bar and the previous one, at most the chroma height.
        if (x % 2 == 1) {
            const std::int64_t rows = std::min({(previous + 1) / 2, (v + 1) / 2, ch});
            for (std::int64_t r = ch - rows; r < ch; ++r) {
                p.v[r * p.chromaPitch + x / 2] = 128;
                p.u[r * p.chromaPitch + x / 2] = 128;
            }
        }
        previous = v;
    }
}

// ---- Horizontal deblocking ----

std::array<std::int8_t, 8> HorizontalDeblocker::Corrections(int a, int b) {
    // Gives the same corrections as the table entry for slope 7 a - 8 b.
    return SlopeCorrections(7 * a - 8 * b);
}

std::array<std::int8_t, 8> HorizontalDeblocker::SlopeCorrections(int slope) {
    // (224 a - 256 b) / 7, truncated toward zero, is 32 slope / 7.
    const int t = std::clamp(32 * slope / 7, -96, 96);
    std::array<std::int8_t, 8> e{};
    // t is clamped to -96..96, and e[k] = t k / 256 truncates toward zero, so e[0] is 0. Slope 21
    // gives t = 96 and e = 0, 0, 0, 1, 1, 1, 2, 2.
    for (int k = 0; k < 8; ++k) e[k] = static_cast<std::int8_t>(t * k / 256);
    return e;
}

void HorizontalDeblocker::Process(std::uint8_t* frame, const FrameLayout& layout, SimdLevel level) {
    if (!Usable(frame, layout))
        return;
    // The table is built on the first call and kept across calls. Entry i holds the corrections
    // for slope i - kDeblockMaxSlope.
    if (!m_table) {
        m_table = std::make_unique<Table>();
        for (std::size_t i = 0; i < m_table->size(); ++i)
            (*m_table)[i] = SlopeCorrections(static_cast<int>(i) - video_detail::kDeblockMaxSlope);
    }
    // The kernels index this pointer as table + 8 x index, one 8-entry row per slope.
    const std::int8_t* table = (*m_table)[0].data();
    const auto& k = FilterKernelsFor(level);
    // Pairs of blocks, so that the last block's right neighbour is inside the row.
    auto plane = [&](std::uint8_t* base, std::size_t pitch, std::size_t width, std::size_t height) {
        if (width == 0)
            return;
        // Blocks come in pairs, and byte 8 of the last block must lie inside the row. Width 33
        // gives 4 blocks over bytes 0..32, width 32 only 2, and widths up to 16 none.
        const std::size_t blocks = (width - 1) / 16 * 2;
        if (blocks == 0)
            return;
        for (std::size_t r = 0; r < height; ++r) k.deblockRow(base + r * pitch, blocks, table);
    };
    Planes p = PlanesOf(frame, layout);
    plane(p.y, p.yPitch, layout.width, layout.height);
    plane(p.v, p.chromaPitch, ChromaWidth(layout), ChromaHeight(layout));
    plane(p.u, p.chromaPitch, ChromaWidth(layout), ChromaHeight(layout));
}

// ---- Remove Noise ----

std::uint8_t NoiseRemover::Blend(int p, int c, bool chroma) {
    const double a = chroma ? 750.0 : 500.0;
    const double b = chroma ? 751.0 : 501.0;
    const double x = std::abs(c - p) / 256.0;
    // With x = |c - p| / 256, the rounded g = 254 a x^3 / (1 - 2 x + b x^2) moves p toward c, and
    // the result is (7 v + c) / 8, rounded. For p = 100 and c = 108, g = 3, v = 103 and the result
    // is 104; equal inputs return p.
    const int g = static_cast<int>(254.0 * x * a * x * x / (1.0 - 2.0 * x + b * x * x) + 0.5);
    const int v = c > p ? p + g : p - g;
    return static_cast<std::uint8_t>((7 * v + c + 4) >> 3);
}

// The lookup tables stay. The emptied history makes the next Process start again from that frame.
void NoiseRemover::Release() {
    m_history.clear();
    m_history.shrink_to_fit();
}

void NoiseRemover::Process(std::uint8_t* frame, const FrameLayout& layout) {
    if (!Usable(frame, layout))
        return;
    if (m_luma.empty()) {
        // Both 65536-entry tables are filled once, indexed by history byte x 256 + new byte.
        m_luma.resize(65536);
        m_chroma.resize(65536);
        for (int p = 0; p < 256; ++p) {
            for (int c = 0; c < 256; ++c) {
                m_luma[p * 256 + c] = Blend(p, c, false);
                m_chroma[p * 256 + c] = Blend(p, c, true);
            }
        }
    }
    // The layouts are compared byte by byte, and any difference restarts the history.
    const bool sameLayout = std::memcmp(&layout, &m_layout, sizeof layout) == 0;
    if (m_history.empty() || !sameLayout) {
        // The first frame is the history; T(p, p) = p leaves it as it is.
        m_history.assign(frame, frame + layout.frameBytes);
        m_layout = layout;
        return;
    }
    auto run = [&](std::size_t offset, std::size_t bytes, const std::vector<std::uint8_t>& t) {
        std::uint8_t* f = frame + offset;
        std::uint8_t* h = m_history.data() + offset;
        // The filtered byte goes to both the frame and the history, so the next frame blends with
        // this output, not with the raw input.
        for (std::size_t i = 0; i < bytes; ++i) h[i] = f[i] = t[h[i] * 256 + f[i]];
    };
    // Luma runs over yPitch x height bytes and each chroma plane over chromaPitch x chroma height
    // bytes, padding included.
    const std::size_t chromaBytes = std::size_t{layout.chromaPitch} * ChromaHeight(layout);
    run(0, std::size_t{layout.yPitch} * layout.height, m_luma);
    run(layout.vOffset, chromaBytes, m_chroma);
    run(layout.uOffset, chromaBytes, m_chroma);
}

// ---- Auto Level ----

void AutoLevel::Process(std::uint8_t* frame, const FrameLayout& layout) {
    if (!Usable(frame, layout))
        return;
    Planes p = PlanesOf(frame, layout);
    const std::size_t w = layout.width;
    int lo = 255, hi = 0;
    // Two bytes out of every four, the pair moving by two each frame. Only
    // picture bytes: the black pitch padding would pin the black level at 0.
    for (std::size_t r = 0; r < layout.height; ++r) {
        const std::uint8_t* row = p.y + r * p.yPitch;
        // x starts at m_phase and steps by 4, taking x and x + 1. At the last column, b repeats a.
        for (std::size_t x = static_cast<std::size_t>(m_phase); x < w; x += 4) {
            const int a = row[x];
            const int b = x + 1 < w ? row[x + 1] : a;
            lo = std::min({lo, a, b});
            hi = std::max({hi, a, b});
        }
    }
    // The phase alternates between its value and 2 minus it; starting from 0, successive frames
    // sample columns 0-1 and then 2-3 of every four.
    m_phase = 2 - m_phase;
    if (hi < lo)  // nothing sampled (width below the phase)
        return;
    // The frame's black level gets a margin of 4, but never goes below 0.
    lo = std::max(lo - 4, 0);

    int& L = m_black;
    int& H = m_white;
    // When the frame is lighter, the tracked black level L rises by 1/32 of the gap. Otherwise it
    // closes 1/4 of a gap under 20 and 3/4 of a larger one. L = 30 becomes 28 with lo = 20 and 8
    // with lo = 0.
    if (L <= lo)
        L = (31 * L + lo + 16) >> 5;
    else if (L - lo < 20)
        L = (3 * L + lo + 2) >> 2;
    else
        L = (L + 3 * lo + 2) >> 2;
    // The white level H follows hi the same way, mirrored.
    if (H >= hi)
        H = (31 * H + hi + 16) >> 5;
    else if (hi - H < 20)
        H = (3 * H + hi + 2) >> 2;
    else
        H = (H + 3 * hi + 2) >> 2;
    // There is no remap when the levels cross or already span 0..255.
    if (H <= L || (H == 255 && L == 0))
        return;

    // The range is at least 128, so the gain is at most 255 / 128. L maps to 0, and H maps to 255
    // when H - L >= 128. With L = 16 and H = 235, 235 maps to 255 and 126 to 128.
    const int range = std::max(H - L, 128);
    std::array<std::uint8_t, 256> table{};
    for (int y = 0; y < 256; ++y)
        table[y] = static_cast<std::uint8_t>(std::clamp((255 * y - 255 * L) / range, 0, 255));
    for (std::size_t r = 0; r < layout.height; ++r) {
        std::uint8_t* row = p.y + r * p.yPitch;
        for (std::size_t x = 0; x < w; ++x) row[x] = table[row[x]];
    }
}

// ---- The chain ----

DeblockPasses ChooseDeblockPasses(int mode, bool checkedH, bool checkedV, int fillPercent) {
    // Mode 1 takes the checked passes as they are. Mode 2 runs the share of checked passes given
    // by fillPercent, rounded, horizontal first, and any other mode runs none. Two checked passes
    // at 30 percent give (60 + 50) / 100 = 1 pass, the horizontal one; one at 49 percent gives 0.
    DeblockPasses d;
    if (mode == 1) {
        d.horizontal = checkedH;
        d.vertical = checkedV;
    } else if (mode == 2) {
        const int n = int{checkedH} + int{checkedV};
        if (n > 0) {
            int k = std::min(n, (std::clamp(fillPercent, 0, 100) * n + 50) / 100);
            if (checkedH && k > 0) {
                d.horizontal = true;
                --k;
            }
            if (checkedV && k > 0)
                d.vertical = true;
        }
    }
    return d;
}

void VideoFilters::Run(std::uint8_t* frame, const FrameLayout& layout, const VideoFilterSwitches& s,
                       int fillPercent, SimdLevel level) {
    const DeblockPasses passes =
        ChooseDeblockPasses(s.postProcessingMode, s.deblockH, s.deblockV, fillPercent);
    // The pass count is published before the frame check, so it follows the switches even for
    // skipped frames.
    m_activePasses.store(passes.Count(), std::memory_order_relaxed);
    if (!Usable(frame, layout))
        return;
    // m_deblock.Release runs only when horizontal deblocking is unchecked, not when mode 2 merely
    // leaves it out.
    if (passes.horizontal)
        m_deblock.Process(frame, layout, level);
    else if (!s.deblockH)
        m_deblock.Release();
    if (passes.vertical)
        DeblockVertical(frame, layout, level);

    // Noise removal runs before the flips, so its history holds the frames unflipped. Switching it
    // off releases the history.
    if (s.noise)
        m_noise.Process(frame, layout);
    else
        m_noise.Release();
    if (s.flipVertical)
        FlipVertical(frame, layout, level);
    if (s.flipHorizontal)
        FlipHorizontal(frame, layout, level);
    if (s.autoLevels)
        m_autoLevel.Process(frame, layout);
    if (s.doubleContrast)
        DoubleContrast(frame, layout, level);
    if (s.doubleSaturation)
        DoubleSaturation(frame, layout, level);
    if (s.negative)
        Negative(frame, layout, level);
    if (s.gray)
        Grayscale(frame, layout);
    if (s.soften)
        Soften(frame, layout, level);
    if (s.sharpen)
        Sharpen(frame, layout, level);
    // Colour balance runs on every usable frame, and the histogram is drawn last, over the
    // finished picture.
    ApplyColourBalance(frame, layout, s.brightness, s.contrast, s.saturation);
    if (s.histogram)
        Histogram(frame, layout);
}

}  // namespace morvent
