#pragma once
// Subtitle rendering: the visible entries of the subtitle model become
// anti-aliased, outlined bitmaps that are blended into each frame. Text is
// laid out at twice its final size and reduced, which smooths the edges.
// A prepared bitmap is kept for as long as its entry stays on screen, so per
// frame only opacity, position, karaoke colouring and the blend are done.
//
// Threads: SetStyle on the user-interface thread; Process / RenderSubtitles
// on the playback thread. Both hold the subtitle manager's lock, which also
// guards every prepared bitmap.
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "subtitles/subtitles.h"
#include "video/frame_chain.h"
#include "video/overlay_bitmap.h"

namespace morvent {

// The viewer's subtitle settings.
struct SubtitleStyle {
    std::string face = "Verdana";  // "SubFont"
    std::int32_t height = -21;
    std::int32_t weight = 700;
    bool italic = false;
    bool underline = false;
    std::uint8_t charset = 1;
    ColorRef colour = 0xFFFFFF;  // "SubCol"
    bool countSub = false;       // automatic shadow
    bool transSub = false;       // three-quarter opacity
    bool fadeSub = false;        // fade over the last half second
    bool autoSize = true;        // heights scale with the video
    bool onTop = false;          // mirrored to the top
};

// ---- Limits that bound the work of one frame ----
// Lines of one entry; text past the last is dropped.
inline constexpr int kMaxSubtitleLines = 20;
// Entries drawn in one frame; later ones wait until earlier ones end.
inline constexpr int kMaxSubtitlesPerFrame = 64;
// New bitmaps prepared in one frame; the rest are prepared on the next.
inline constexpr int kMaxPreparesPerFrame = 4;
// Double-size pixels one preparation may rasterise, as a multiple of the
// frame's pixels (the bitmap is at most the frame's size, so 4 covers it).
inline constexpr std::int64_t kPrepareAreaPerFrameArea = 4;
// A font height (double size) is kept within this many pixels.
inline constexpr int kMaxSubtitleFontHeight = 1024;

// Work units of one frame: rasterised double-size pixels plus blended
// pixels. RenderSubtitles never does more than this bound for a frame of
// that many pixels.
std::int64_t SubtitleWorkBound(std::int64_t framePixels);

// ---- The rules, exposed for tests ----

// The size rule: `height` is the magnitude at double size; with autoSize it
// scales by videoHeight / playResY and a result in (-20, 25) is pushed out.
int SubtitleSizeRule(int height, bool autoSize, int videoHeight, int playResY);

// Wrapping of one line of words (widths at double size, separated by
// spaces of spaceWidth): the index of the first word of every line after
// the first. Style 2 never wraps; style 0 balances the lines; others fill
// each line up to the available width.
std::vector<std::size_t> WrapWords(const std::vector<int>& widths, int spaceWidth, int available,
                                   int wrapStyle);

// Opacity 0..255 of an entry at time t.
int SubtitleOpacity(const SubtitleEntry& e, std::int64_t t, const SubtitleStyle& style);

// The times of the karaoke segments: segment i runs [start[i], end[i]).
struct KaraokeTime {
    std::int64_t start = -1, end = -1;
};
std::vector<KaraokeTime> KaraokeTimes(const SubtitleEntry& e, std::size_t segments);

// ---- The renderer ----

class SubtitleRenderer final : public FrameStep {
public:
    explicit SubtitleRenderer(SubtitleManager* manager);
    ~SubtitleRenderer() override;
    SubtitleRenderer(const SubtitleRenderer&) = delete;
    SubtitleRenderer& operator=(const SubtitleRenderer&) = delete;

    // UI thread: new settings; every bitmap is drawn anew on the next frame.
    void SetStyle(const SubtitleStyle& style);

    // Playback thread: the chain's step, drawing for the frame's time.
    void Process(std::uint8_t* frame, const FrameLayout& layout,
                 const FrameContext& context) override;
    // Draws the entries visible at t; true when anything was drawn.
    bool RenderSubtitles(std::uint8_t* frame, const FrameLayout& layout, std::int64_t t);

    // Work units the last frame took (see SubtitleWorkBound).
    std::int64_t LastWork() const { return m_lastWork; }
    // Bitmaps kept at present.
    std::size_t PreparedCount() const { return m_prepared.size(); }
    // Where an entry's bitmap was drawn last, in frame pixels (for tests).
    OverlayRect LastPlacement(const SubtitleEntry* e) const;

    struct Prepared;

private:
    void DropAll();
    bool Prepare(SubtitleEntry& e, const SubtitleSet& set, int W, int H, Prepared& p);
    void Place(Prepared& p, const SubtitleSet& set, int W, int H);

    SubtitleManager* m_manager;
    // Guarded by the manager's lock.
    SubtitleStyle m_style;
    std::list<std::unique_ptr<Prepared>> m_prepared;
    int m_frameWidth = 0, m_frameHeight = 0;
    std::int64_t m_lastWork = 0;
};

}  // namespace morvent
