/*
 * Turns the active subtitle entries into overlay bitmaps and blends them onto video frames. For
 * each frame RenderSubtitles, under the manager's mutex, drops bitmaps of ended or far-off
 * entries, walks the entries that have started, and prepares each one once: Prepare either lays
 * out text through TextLayout at double size or decodes a DVD run-length picture. Each bitmap is
 * then placed once among those showing (Place), moved, karaoke-recoloured and faded on every
 * frame, and blended. An entry's renderLink points at its Prepared in m_prepared; DropAll and the
 * dropper it registers with the manager clear both together. Preparations and blended area per
 * frame are capped, and m_lastWork, bounded by SubtitleWorkBound, counts the work done.
 */
#include "subtitles/subtitle_render.h"

#include <algorithm>
#include <cstring>

#include "platform/gfx/text.h"
#include "subtitles/subtitle_charset.h"

namespace morvent {

namespace {

// Half a second in the time units used here, which makes kPrepareAhead one second and kEarly two
// milliseconds.
constexpr std::int64_t kHalfSecond = 5'000'000;
// Frames are drawn this early so that a subtitle starting with a frame is
// on that frame.
constexpr std::int64_t kEarly = 20'000;
// Blended pixels per frame, as a multiple of the frame's pixels.
constexpr std::int64_t kBlendAreaPerFrameArea = 4;
// How far ahead of its start an entry may be prepared.
constexpr std::int64_t kPrepareAhead = 10'000'000;
// Distinct fonts one entry opens.
constexpr std::size_t kMaxFontsPerEntry = 16;
// Work counted for shaping one character.
constexpr std::int64_t kWorkPerChar = 64;

// Swaps the red and blue bytes: 0x112233 becomes 0x332211.
ColorRef RefFromRgb(std::uint32_t rgb) {
    return ((rgb & 0xFF) << 16) | (rgb & 0xFF00) | ((rgb >> 16) & 0xFF);
}

// A zero or negative denominator leaves v unscaled; the product is taken in 64 bits.
std::int64_t Scale(std::int64_t v, std::int64_t num, std::int64_t den) {
    return den > 0 ? v * num / den : v;
}

// A margin in output pixels: reference pixels, or from 65536 up a
// percentage (16.16) of the output size.
int MarginPixels(std::uint32_t m, int size, int playRes) {
    // From reference pixels, 20 with size 1280 and playRes 640 gives 40; as a percentage, m = 10
    // << 16 with size 720 gives 72.
    if (m < 65536)
        return static_cast<int>(Scale(m, size, playRes));
    return static_cast<int>(std::int64_t{size} * (m >> 16) / 100);
}

// Little-endian; the caller must make sure bytes i to i + 3 exist.
std::int32_t ReadI32(const std::string& s, std::size_t i) {
    std::uint32_t v = 0;
    for (int k = 0; k < 4; ++k) v |= std::uint32_t(static_cast<unsigned char>(s[i + k])) << (8 * k);
    return static_cast<std::int32_t>(v);
}

}  // namespace

// An upper limit for m_lastWork in one frame: every allowed preparation at its largest, plus the
// full blend budget.
std::int64_t SubtitleWorkBound(std::int64_t framePixels) {
    // Each preparation: the double-size drawing (4x), the outline passes
    // and the composition over the bitmap (at most the frame's size), and
    // the shaping of its characters; then the blends.
    // The glyph masks cover the double-size bitmap (4x) and may reach a
    // line's height and a few characters' width past it, each at most the
    // picture's double height: 32x is ample. The characters are shaped
    // twice (measuring words, then lines).
    const std::int64_t perPrepare = (32 + 3 + 9 * kMaxOutline) * framePixels +
                                    2 * static_cast<std::int64_t>(kMaxEntryText) * kWorkPerChar;
    return kMaxPreparesPerFrame * perPrepare + kBlendAreaPerFrameArea * framePixels;
}

// With autoSize, the height scales by videoHeight / playResY, and results that come out small are
// pushed out to 25 (or -20 when negative): 40 with video 360 and reference 720 gives 20, which
// becomes 25, and -30 gives -15, which becomes -20. Zero becomes 25.
int SubtitleSizeRule(int height, bool autoSize, int videoHeight, int playResY) {
    std::int64_t h = height;
    if (autoSize && playResY > 0) {
        h = std::int64_t{videoHeight} * height / playResY;
        if (h > -20 && h < 25)
            h = h >= 0 ? 25 : -20;
    }
    return static_cast<int>(
        std::clamp<std::int64_t>(h, -kMaxSubtitleFontHeight, kMaxSubtitleFontHeight));
}

// Returns the indices of the words that begin new lines. Wrap style 2 never breaks, and text that
// fits, or a width of zero or less, gives no breaks.
std::vector<std::size_t> WrapWords(const std::vector<int>& widths, int spaceWidth, int available,
                                   int wrapStyle) {
    std::vector<std::size_t> breaks;
    if (widths.empty() || wrapStyle == 2)
        return breaks;
    std::int64_t total = 0;
    for (std::size_t i = 0; i < widths.size(); ++i) total += widths[i] + (i ? spaceWidth : 0);
    if (available <= 0 || total <= available)
        return breaks;
    if (wrapStyle == 0) {
        // Lines of balanced length: each line breaks at the space where
        // the running width passes the target, before or after the word
        // that crosses it, whichever is nearer the target (and fits).
        const std::int64_t target = total / (total / available + 1);
        std::int64_t run = 0;
        for (std::size_t i = 0; i < widths.size(); ++i) {
            const std::int64_t before = run;
            run += widths[i] + (run ? spaceWidth : 0);
            if (run <= target)
                continue;
            const bool last = i + 1 >= widths.size();
            // A break before the crossing word needs a word already on the line, and is taken when
            // the word overflows or when the line's end before it is nearer the target.
            const bool breakBefore =
                before > 0 && (run > available || (!last && target - before < run - target));
            if (breakBefore) {
                breaks.push_back(i);
                run = widths[i];
            } else if (!last) {
                breaks.push_back(i + 1);
                run = 0;
            }
        }
        return breaks;
    }
    // Fill each line as far as the width allows; a word wider than a whole
    // line stands alone.
    std::int64_t run = 0;
    for (std::size_t i = 0; i < widths.size(); ++i) {
        const std::int64_t next = run + widths[i] + (run ? spaceWidth : 0);
        if (run > 0 && next > available) {
            breaks.push_back(i);
            run = widths[i];
        } else {
            run = next;
        }
    }
    return breaks;
}

// The entry's own alpha runs from alphaStart to alphaEnd over its duration, as transparency: 0 to
// 255, halfway through, gives 255 - 127 = 128. fadeSub then fades the last half second down from
// full, a quarter second before the end giving 128, and transSub keeps three quarters, 255
// becoming 191.
int SubtitleOpacity(const SubtitleEntry& e, std::int64_t t, const SubtitleStyle& style) {
    const std::int64_t duration = std::max<std::int64_t>(e.end - e.start, 1);
    const std::int64_t elapsed = std::clamp<std::int64_t>(t - e.start, 0, duration);
    int opacity = 255 - static_cast<int>(e.alphaStart + (std::int64_t{e.alphaEnd} - e.alphaStart) *
                                                            elapsed / duration);
    if (style.fadeSub) {
        // For an entry shorter than half a second, the fade starts at its start.
        const std::int64_t f = std::max(e.end - kHalfSecond, e.start);
        if (t > f && t <= f + kHalfSecond)
            opacity = static_cast<int>((f + kHalfSecond - t) * 256 / kHalfSecond);
    }
    opacity = std::clamp(opacity, 0, 255);
    if (style.transSub)
        opacity = opacity * 3 / 4;
    return opacity;
}

// e.karaoke[0] holds the secondary colour (Prepare reads it), so syllable i lasts e.karaoke[i +
// 1]. The syllables follow one another from the entry's start: {colour, 300, 500} with a start of
// 1000 gives [1000, 1300) and [1300, 1800). A negative or missing duration counts as zero.
std::vector<KaraokeTime> KaraokeTimes(const SubtitleEntry& e, std::size_t segments) {
    std::vector<KaraokeTime> times(segments);
    std::int64_t at = e.start;
    for (std::size_t i = 0; i < segments; ++i) {
        // A syllable without a duration of its own takes none.
        const std::int64_t d =
            i + 1 < e.karaoke.size() ? std::max<std::int64_t>(e.karaoke[i + 1], 0) : 0;
        times[i].start = at;
        times[i].end = at + d;
        at += d;
    }
    return times;
}

// ------------------------------------------------------------ prepared

struct SubtitleRenderer::Prepared {
    // A syllable's area in the bitmap and its progress; a start below 0 is never recoloured.
    struct Segment {
        std::int64_t start = -1, end = -1;
        bool sweep = false;
        OverlayRect rect;  // output pixels, relative to the bitmap
        bool done = false;
        int swept = 0;  // columns already recoloured by a sweep
    };
    // The entry whose renderLink points back at this Prepared.
    SubtitleEntry* entry = nullptr;
    OverlayBitmap image;
    int x = 0, y = 0;  // placed corner in output pixels
    int width = 0, height = 0;
    std::vector<Segment> karaoke;
    ColorRef primary = 0xFFFFFF, secondary = 0xFFFFFF;
    // The last time the syllables were recoloured, so that a jump back in time restores the
    // secondary colour.
    std::int64_t lastKaraokeTime = -1;
    bool empty = false;  // nothing to draw: kept so it is not prepared again
    // Place runs once, when the bitmap first shows; later frames reuse x and y.
    bool placed = false;
    OverlayRect drawn;  // where it was blended last
};

// The dropper is registered under the manager's mutex; the manager calls it from ClearLocked, so
// the bitmaps go before the entries they point to.
SubtitleRenderer::SubtitleRenderer(SubtitleManager* manager) : m_manager(manager) {
    if (m_manager) {
        std::lock_guard lock(m_manager->Mutex());
        m_manager->SetRenderCacheDropper([this] { DropAll(); });
    }
}

// The bitmaps are unlinked and the dropper removed, so the manager never calls into a destroyed
// renderer.
SubtitleRenderer::~SubtitleRenderer() {
    if (m_manager) {
        std::lock_guard lock(m_manager->Mutex());
        DropAll();
        m_manager->SetRenderCacheDropper(nullptr);
    }
}

// Marking the manager changed makes the next frame drop every bitmap drawn with the old style.
void SubtitleRenderer::SetStyle(const SubtitleStyle& style) {
    if (!m_manager)
        return;
    std::lock_guard lock(m_manager->Mutex());
    m_style = style;
    m_manager->SetChanged(true);
}

// Clears each live entry's renderLink before the Prepared it points to is freed; every shown
// caller holds the manager's mutex.
void SubtitleRenderer::DropAll() {
    for (auto& p : m_prepared) {
        if (p->entry)
            p->entry->renderLink = nullptr;
    }
    m_prepared.clear();
}

// An empty rectangle when no bitmap is held for e.
OverlayRect SubtitleRenderer::LastPlacement(const SubtitleEntry* e) const {
    for (const auto& p : m_prepared) {
        if (p->entry == e)
            return p->drawn;
    }
    return {};
}

void SubtitleRenderer::Process(std::uint8_t* frame, const FrameLayout& layout,
                               const FrameContext& context) {
    // Subtracting the shift means a positive shift shows each subtitle that much later.
    RenderSubtitles(frame, layout, context.time - context.subtitleShift);
}

// ------------------------------------------------------------ text layout

namespace {

struct FontChoice {
    gfx::FontDesc desc;
    std::shared_ptr<gfx::Font> font;
};

// A piece of text in one font, colour and karaoke syllable.
struct Run {
    // The font is an index into TextLayout::Fonts().
    int font = 0;
    ColorRef colour = 0;
    int segment = -1;  // karaoke syllable, -1 none
    std::u32string text;
    int width = 0;  // double-size pixels
};

// The width is measured in the word's own font at double size.
struct Word {
    int font;
    ColorRef colour;
    int segment;
    std::u32string text;
    int width;
    bool spaceBefore;  // false: glued to the word before (a code between)
};

struct LaidLine {
    std::vector<Run> runs;
    int width = 0;
    int ascent = 0, height = 0;
};

// Read must come before Lines; the font indices in words and runs refer to Fonts().
class TextLayout {
public:
    TextLayout(const SubtitleEntry& e, const SubtitleSet& set, const SubtitleStyle& style, int W,
               int H)
        : m_entry(e), m_set(set), m_style(style), m_W(W), m_H(H) {}

    // Reads the codes into words and line breaks; false when no font opens.
    bool Read(std::int64_t* work);
    const std::vector<FontChoice>& Fonts() const { return m_fonts; }
    std::vector<LaidLine> Lines(int available, std::int64_t* work);
    int SegmentCount() const { return m_segments; }
    const std::vector<bool>& SegmentSweeps() const { return m_sweeps; }
    ColorRef Primary() const { return m_primary; }

private:
    int FontFor(const FontState& over);
    std::u32string Decode(const std::string& bytes, int font) const;
    void Flush(std::string& bytes, int font, ColorRef colour, int segment);

    const SubtitleEntry& m_entry;
    const SubtitleSet& m_set;
    const SubtitleStyle& m_style;
    int m_W, m_H;
    std::vector<FontChoice> m_fonts;
    // Logical lines of words; an empty line keeps its font for its height.
    struct Logical {
        std::vector<Word> words;
        int font = 0;
    };
    std::vector<Logical> m_logical;
    // A space seen since the last word, carried across Flush calls, so a space that ends one
    // coloured piece still separates it from the next; a line break clears it.
    bool m_pendingSpace = false;
    int m_segments = 0;
    std::vector<bool> m_sweeps;
    ColorRef m_primary = 0xFFFFFF;
};

// Starts from the viewer's style and lets the entry's base font and then over replace each field
// they set. Returns the index of an equal font already open, opens a new one while fewer than
// kMaxFontsPerEntry are held, or returns -1 when opening fails.
int TextLayout::FontFor(const FontState& over) {
    // The viewer's font, overridden field by field by the entry's.
    gfx::FontDesc d;
    d.face = m_style.face;
    d.weight = m_style.weight;
    d.italic = m_style.italic;
    d.underline = m_style.underline;
    d.charset = m_style.charset;
    // Heights are doubled because the layout works in double-size pixels: a style height of -20
    // gives 40.
    std::int64_t height = std::llabs(std::int64_t{m_style.height}) * 2;
    const FontState& base = m_entry.baseFont;
    for (const FontState* f : {&base, &over}) {
        if (f->bold != kKeepStyle)
            d.weight = f->bold ? gfx::kFontWeightBold : gfx::kFontWeightNormal;
        if (f->italic != kKeepStyle)
            d.italic = f->italic != 0;
        if (f->underline != kKeepStyle)
            d.underline = f->underline != 0;
        if (f->charset != kKeepCharset)
            d.charset = f->charset;
        if (f->size != 0)
            height = std::llabs(std::int64_t{f->size}) * 2;
        if (f->face[0])
            d.face.assign(f->face, strnlen(f->face, sizeof f->face));
    }
    height = std::min<std::int64_t>(height, kMaxSubtitleFontHeight);
    // Without a reference height the picture's own height is used, so autoSize leaves the size as
    // it is and only the small-size rule applies.
    d.height = SubtitleSizeRule(static_cast<int>(height), m_style.autoSize, m_H,
                                m_set.playResY > 0 ? m_set.playResY : m_H);
    // A glyph taller than the picture (at double size) cannot show whole.
    d.height = std::clamp(d.height, 2, std::max(2, 2 * m_H));
    for (std::size_t i = 0; i < m_fonts.size(); ++i) {
        if (m_fonts[i].desc == d)
            return static_cast<int>(i);
    }
    // Opening a font is costly; an entry that keeps asking for new ones
    // goes on in the last one it got.
    if (m_fonts.size() >= kMaxFontsPerEntry)
        return static_cast<int>(m_fonts.size()) - 1;
    auto font = gfx::OpenFont(d);
    // Only the base font's failure ends Read; a later failure keeps the font already in use.
    if (!font.ok())
        return -1;
    m_fonts.push_back({d, font.value()});
    return static_cast<int>(m_fonts.size()) - 1;
}

std::u32string TextLayout::Decode(const std::string& bytes, int font) const {
    const std::uint8_t charset = m_fonts[font].desc.charset;
    return DecodeSubtitleText(bytes, charset, m_set.codePage);
}

// Decodes the pending bytes in the font's charset and splits them at spaces into words measured in
// that font. Runs of spaces collapse into one pending flag, so "a  b" gives "a" and then "b" with
// a space before it.
void TextLayout::Flush(std::string& bytes, int font, ColorRef colour, int segment) {
    if (bytes.empty())
        return;
    const std::u32string text = Decode(bytes, font);
    bytes.clear();
    Logical& line = m_logical.back();
    const gfx::Font& f = *m_fonts[font].font;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == U' ') {
            m_pendingSpace = true;
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < text.size() && text[j] != U' ') ++j;
        std::u32string word = text.substr(i, j - i);
        const int width = f.Measure(word).cx;
        line.words.push_back({font, colour, segment, std::move(word), width, m_pendingSpace});
        m_pendingSpace = false;
        i = j;
    }
}

// First counts the karaoke codes to know the syllables, then reads the text again, flushing the
// pending bytes into words at each code that changes font, colour, syllable or line.
bool TextLayout::Read(std::int64_t* work) {
    const FontState none;
    int baseFont = FontFor(none);
    if (baseFont < 0)
        return false;
    m_primary =
        m_entry.primaryColour != kNoColour ? RefFromRgb(m_entry.primaryColour) : m_style.colour;
    int font = baseFont;
    ColorRef colour = m_primary;
    std::string bytes;
    m_logical.push_back({{}, font});
    const std::string& s = m_entry.text;
    // The karaoke codes are counted first. Font and colour payloads hold
    // any bytes and are stepped over.
    {
        std::size_t i = 0;
        while (i < s.size()) {
            const auto c = static_cast<unsigned char>(s[i]);
            // A font code is the code byte, bold, italic, underline, charset, a four-byte size and
            // a NUL-terminated face, as the second pass reads it.
            if (c == kCodeFont) {
                i += 9;
                while (i < s.size() && s[i] != '\0') ++i;
                ++i;
                continue;
            }
            // A colour code is the code byte and four colour bytes.
            if (c == kCodeColour) {
                i += 5;
                continue;
            }
            if (c == kCodeKaraoke || c == kCodeKaraokeSweep)
                m_sweeps.push_back(c == kCodeKaraokeSweep);
            ++i;
        }
    }
    m_segments = static_cast<int>(m_sweeps.size());
    // A karaoke code opens the syllable that follows it, as the "\\k" tag
    // stands before its syllable and carries its duration; text before the
    // first code is no syllable.
    int segment = -1, codesSeen = 0;
    *work += static_cast<std::int64_t>(s.size()) * kWorkPerChar;
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        switch (c) {
            case kCodeBaseFont:
                Flush(bytes, font, colour, segment);
                font = baseFont;
                ++i;
                break;
            case kCodeFont: {
                Flush(bytes, font, colour, segment);
                // A font code cut short by the end of the text ends the reading.
                if (i + 9 > s.size()) {
                    i = s.size();
                    break;
                }
                FontState f;
                f.bold = static_cast<std::uint8_t>(s[i + 1]);
                f.italic = static_cast<std::uint8_t>(s[i + 2]);
                f.underline = static_cast<std::uint8_t>(s[i + 3]);
                f.charset = static_cast<std::uint8_t>(s[i + 4]);
                f.size = ReadI32(s, i + 5);
                std::size_t j = i + 9;
                std::size_t k = j;
                while (k < s.size() && s[k] != '\0') ++k;
                f.SetFace(std::string_view(s).substr(j, k - j));
                i = k + 1;
                const int chosen = FontFor(f);
                if (chosen >= 0)
                    font = chosen;
                break;
            }
            case kCodeDefaultColour:
                Flush(bytes, font, colour, segment);
                colour = m_primary;
                ++i;
                break;
            case kCodeColour:
                Flush(bytes, font, colour, segment);
                // Only the low 24 bits are colour, turned into a ColorRef by swapping red and
                // blue.
                if (i + 5 <= s.size())
                    colour = RefFromRgb(static_cast<std::uint32_t>(ReadI32(s, i + 1)) & 0xFFFFFF);
                i += 5;
                break;
            case kCodeKaraoke:
            case kCodeKaraokeSweep:
                Flush(bytes, font, colour, segment);
                // codesSeen counts codes in the same order as the first pass, so each code opens
                // the syllable of the same rank.
                segment = codesSeen < m_segments ? codesSeen++ : -1;
                ++i;
                break;
            case kCodeLineBreak:
                Flush(bytes, font, colour, segment);
                // The new line starts with the current font, which gives an empty line its height.
                m_logical.push_back({{}, font});
                m_pendingSpace = false;
                ++i;
                break;
            default:
                // Any other control byte becomes a space.
                if (c >= 0x20)
                    bytes += static_cast<char>(c);
                else
                    bytes += ' ';
                ++i;
                break;
        }
        // Reading stops once there is one logical line more than kMaxSubtitleLines; Lines never
        // lays out more than the limit.
        if (m_logical.size() > static_cast<std::size_t>(kMaxSubtitleLines))
            break;
    }
    // The text after the last code.
    Flush(bytes, font, colour, segment);
    return true;
}

// For each logical line, glues pieces written without a space between them into units, wraps the
// units with WrapWords, and merges neighbouring pieces of one font, colour and syllable into runs,
// which are measured again whole. Output stops at kMaxSubtitleLines.
std::vector<LaidLine> TextLayout::Lines(int available, std::int64_t* work) {
    std::vector<LaidLine> out;
    for (const Logical& logical : m_logical) {
        // Words with their separating spaces; a glued piece (negative
        // width) joins the word before it.
        struct Unit {
            std::vector<Word> pieces;
            int width = 0;
        };
        std::vector<Unit> units;
        for (const Word& w : logical.words) {
            if (!w.spaceBefore && !units.empty()) {
                units.back().pieces.push_back(w);
                units.back().width += w.width;
            } else {
                units.push_back({{w}, w.width});
            }
        }
        const gfx::Font& baseFont = *m_fonts[logical.font].font;
        // The space between words is measured in the logical line's starting font.
        const int space = baseFont.Measure(std::u32string_view(U" ")).cx;
        std::vector<int> widths;
        for (const Unit& u : units) widths.push_back(u.width);
        std::vector<std::size_t> breaks = WrapWords(widths, space, available, m_entry.wrapStyle);
        // The end of the units closes the last line; an empty logical line gives one line without
        // runs, with its font's height.
        breaks.push_back(units.size());
        std::size_t from = 0;
        for (std::size_t b : breaks) {
            if (out.size() >= static_cast<std::size_t>(kMaxSubtitleLines))
                return out;
            LaidLine line;
            line.ascent = baseFont.ascent();
            line.height = baseFont.height();
            // Runs: consecutive pieces of one font, colour and syllable.
            for (std::size_t k = from; k < b; ++k) {
                for (std::size_t p = 0; p < units[k].pieces.size(); ++p) {
                    const Word& w = units[k].pieces[p];
                    // Only a unit's first piece, and not on the line's first unit, has a space
                    // before it.
                    const bool spaceBefore = p == 0 && k > from;
                    if (!line.runs.empty() && line.runs.back().font == w.font &&
                        line.runs.back().colour == w.colour &&
                        line.runs.back().segment == w.segment) {
                        if (spaceBefore)
                            line.runs.back().text += U' ';
                        line.runs.back().text += w.text;
                    } else {
                        // The space joins the run before it, or an empty run when none exists, so
                        // a new run begins at its first character.
                        if (spaceBefore) {
                            if (line.runs.empty())
                                line.runs.push_back({w.font, w.colour, w.segment, U"", 0});
                            line.runs.back().text += U' ';
                        }
                        line.runs.push_back({w.font, w.colour, w.segment, w.text, 0});
                    }
                }
            }
            // Runs are measured whole, so the line's width takes in the spaces; this is the second
            // shaping that SubtitleWorkBound allows for.
            for (Run& r : line.runs) {
                const gfx::Font& f = *m_fonts[r.font].font;
                r.width = f.Measure(r.text).cx;
                *work += static_cast<std::int64_t>(r.text.size()) * kWorkPerChar;
                line.width += r.width;
                // The line's ascent and height are the largest of its starting font and every
                // run's font.
                line.ascent = std::max(line.ascent, f.ascent());
                line.height = std::max(line.height, f.height());
            }
            out.push_back(std::move(line));
            from = b;
        }
    }
    return out;
}

// The DVD run-length code: 2-bit colour indices, one line after another,
// each starting on a byte boundary.
class NibbleReader {
public:
    // m_pos counts nibbles, high nibble first; reading past the end gives 0.
    NibbleReader(const std::string& s, std::size_t from) : m_s(s), m_pos(from * 2) {}
    bool More() const { return m_pos / 2 < m_s.size(); }
    int Next() {
        if (!More())
            return 0;
        const auto b = static_cast<unsigned char>(m_s[m_pos / 2]);
        const int v = (m_pos & 1) ? (b & 0x0F) : (b >> 4);
        ++m_pos;
        return v;
    }
    // Rounds up to an even nibble, so the next line starts on a byte: 5 becomes 6.
    void Align() { m_pos = (m_pos + 1) & ~std::size_t{1}; }

private:
    const std::string& m_s;
    std::size_t m_pos;
};

}  // namespace

// ------------------------------------------------------------ preparing

bool SubtitleRenderer::Prepare(SubtitleEntry& e, const SubtitleSet& set, int W, int H,
                               Prepared& p) {
    // Fills p with a bitmap and its size; false when there is nothing to draw, and the caller then
    // keeps p as empty so the entry is not prepared again.
    p.entry = &e;
    const int outline = std::min<int>(e.outline, kMaxOutline);
    // A back colour whose top byte is 0xFF draws an opaque box instead of an outline, and a boxed
    // entry gets no shadow.
    const bool box = e.backColour != kNoColour && (e.backColour >> 24) == 0xFF;
    const ColorRef back = e.backColour != kNoColour ? RefFromRgb(e.backColour & 0xFFFFFF) : 0;
    int shadow = 0;
    if (!box) {
        shadow = e.shadow;
        // countSub adds W / 256, between 1 and 8: 1920 wide adds 7.
        if (m_style.countSub)
            shadow += std::clamp(W / 256, 1, 8);
        shadow = std::min(shadow, kMaxShadow);
    }
    p.primary = e.primaryColour != kNoColour ? RefFromRgb(e.primaryColour) : m_style.colour;
    const int playX = set.playResX > 0 ? set.playResX : W;

    if (e.IsBitmap()) {
        const std::string& s = e.text;
        if (s.size() < 4)
            return false;
        // The picture starts with its row width and its line count, each as two little-endian
        // bytes, then the run-length data from byte 4.
        const int rowWidth = static_cast<unsigned char>(s[0]) | static_cast<unsigned char>(s[1])
                                                                    << 8;
        const int lines = static_cast<unsigned char>(s[2]) | static_cast<unsigned char>(s[3]) << 8;
        if (rowWidth <= 0 || lines <= 0 || rowWidth > kMaxOverlaySide || lines > kMaxOverlaySide)
            return false;
        std::vector<std::uint8_t> idx(static_cast<std::size_t>(rowWidth) * lines, 0);
        NibbleReader r(s, 4);
        int counts[4] = {0, 0, 0, 0};
        int minX = rowWidth, maxX = -1;
        for (int y = 0; y < lines && r.More(); ++y) {
            int x = 0;
            while (x < rowWidth && r.More()) {
                // Each leading nibble below the threshold extends the code by a nibble: 0, 1, 2, 3
                // gives 0x123, colour 3 and length 72, while a single 5 gives colour 1 and length
                // 1.
                int v = r.Next();
                if (v < 0x4) {
                    v = v << 4 | r.Next();
                    if (v < 0x10) {
                        v = v << 4 | r.Next();
                        if (v < 0x40)
                            v = v << 4 | r.Next();
                    }
                }
                const int colour = v & 3;
                int length = v >> 2;
                // A length of zero fills to the end of the line and then ends the line.
                if (length == 0)
                    length = rowWidth - x;  // to the end of the line
                length = std::min(length, rowWidth - x);
                if (colour) {
                    std::fill_n(idx.begin() + static_cast<std::ptrdiff_t>(y) * rowWidth + x, length,
                                static_cast<std::uint8_t>(colour));
                    minX = std::min(minX, x);
                    maxX = std::max(maxX, x + length - 1);
                }
                counts[colour] += length;
                x += length;
                if (v >> 2 == 0)
                    break;
            }
            r.Align();
        }
        // A picture with no ink at all draws nothing.
        if (maxX < minX)
            return false;
        // The most frequent ink is the outline when another ink is present.
        int outlineIndex = 0;
        int inks = (counts[1] > 0) + (counts[2] > 0) + (counts[3] > 0);
        if (inks > 1)
            outlineIndex = counts[1] >= counts[2] && counts[1] >= counts[3] ? 1
                           : counts[2] >= counts[3]                         ? 2
                                                                            : 3;
        const int usedW = maxX - minX + 1;
        const int playY = set.playResY > 0 ? set.playResY : H;
        // Only the columns with ink are kept, scaled to output pixels; each output pixel takes the
        // nearest source pixel.
        const int outW = std::max(1, static_cast<int>(Scale(usedW, W, playX)));
        const int outH = std::max(1, static_cast<int>(Scale(lines, H, playY)));
        const int pad = outline + shadow;
        // The bitmap, padding included, never exceeds the frame.
        if (!p.image.Create(std::min(outW + 2 * pad, W), std::min(outH + 2 * pad, H)))
            return false;
        std::vector<std::uint8_t> ink(static_cast<std::size_t>(outW) * outH),
            edge(static_cast<std::size_t>(outW) * outH);
        for (int y = 0; y < outH; ++y) {
            const int sy = static_cast<int>(Scale(y, playY, H));
            for (int x = 0; x < outW; ++x) {
                const int sx = minX + static_cast<int>(Scale(x, playX, W));
                const int v = idx[static_cast<std::size_t>(std::min(sy, lines - 1)) * rowWidth +
                                  std::min(sx, rowWidth - 1)];
                if (v == 0)
                    continue;
                (v == outlineIndex ? edge : ink)[static_cast<std::size_t>(y) * outW + x] = 255;
            }
        }
        // The outline ink is drawn in the back colour first, then the main ink in the primary
        // colour over it.
        p.image.TakeCoverage(edge.data(), outW, outH, outW, pad, pad, false, back);
        p.image.TakeCoverage(ink.data(), outW, outH, outW, pad, pad, false, p.primary);
        p.image.Outline(outline, back);
        p.image.Shadow(shadow);
        p.width = p.image.width();
        p.height = p.image.height();
        return true;
    }

    std::int64_t work = 0;
    TextLayout layout(e, set, m_style, W, H);
    if (!layout.Read(&work))
        return false;
    const int marginL = MarginPixels(e.marginLeft, W, playX);
    const int marginR = MarginPixels(e.marginRight, W, playX);
    // Double-size room between the margins: W 1280, margins 40 and outline 2 give (1280 - 80 - 4)
    // * 2 = 2392.
    const int available = std::max(1, (W - marginL - marginR - 2 * outline) * 2);
    std::vector<LaidLine> lines = layout.Lines(available, &work);
    int maxWidth = 0, totalHeight = 0;
    bool anyText = false;
    for (const LaidLine& l : lines) {
        maxWidth = std::max(maxWidth, l.width);
        totalHeight += l.height;
        anyText = anyText || l.width > 0;
    }
    if (!anyText)
        return false;  // nothing to draw
    const int pad = outline + shadow;
    // Half the double-size width rounded up, plus padding, then up to a multiple of 4: 601 with
    // pad 3 gives 301 + 6 = 307, which becomes 308.
    int outW = (maxWidth + 1) / 2 + 2 * pad;
    outW = (outW + 3) & ~3;
    outW = std::clamp(outW, 1, W);
    const int outH = std::clamp((totalHeight + 1) / 2 + 2 * pad, 1, H);
    if (!p.image.Create(outW, outH))
        return false;
    const int innerW = (outW - 2 * pad) * 2;  // double-size room for text
    // The low two bits place the text horizontally (1 left, 2 right, else centre) and the next two
    // vertically (2 top, 3 middle, else bottom), as Place reads them.
    const int hAlign = e.alignment & 3;
    const int vAlign = (e.alignment >> 2) & 3;
    // Karaoke needs syllable codes and a secondary colour in e.karaoke[0]; otherwise the secondary
    // colour is the primary one.
    const bool karaoke = layout.SegmentCount() > 0 && !e.karaoke.empty() &&
                         e.karaoke[0] != static_cast<std::int64_t>(kNoColour);
    p.secondary =
        karaoke ? RefFromRgb(static_cast<std::uint32_t>(e.karaoke[0]) & 0xFFFFFF) : p.primary;
    const std::vector<KaraokeTime> times = KaraokeTimes(e, layout.SegmentCount());
    int yd = 0;
    const int innerH = (outH - 2 * pad) * 2;
    for (const LaidLine& line : lines) {
        // Lines wholly below the bitmap are not drawn.
        if (yd >= innerH + 2 * pad)
            break;  // the lines below fall outside the bitmap
        int xd = 0;
        if (hAlign == 2)
            xd = innerW - line.width;
        else if (hAlign != 1)
            xd = (innerW - line.width) / 2;
        for (const Run& run : line.runs) {
            const FontChoice& fc = layout.Fonts()[run.font];
            // Only what can show is drawn: a run wholly outside is skipped,
            // one that crosses the edge is cut to about the part inside.
            if (xd >= innerW || xd + run.width <= 0 || run.text.empty()) {
                xd += run.width;
                continue;
            }
            std::u32string_view text = run.text;
            int drawX = xd;
            // For a run much wider than the room, a run 10000 wide of 100 characters at xd -3000
            // with innerW 1000 keeps characters 29 to 42 and draws them from -3000 + 2900 = -100.
            if (run.width > 2 * innerW) {
                // Characters take about equal room: keep those over the
                // bitmap, with one to spare on each side.
                const auto n = static_cast<std::int64_t>(text.size());
                const std::int64_t from =
                    std::clamp<std::int64_t>(std::int64_t{-xd} * n / run.width - 1, 0, n);
                const std::int64_t to = std::clamp<std::int64_t>(
                    (std::int64_t{innerW} - xd) * n / run.width + 2, from, n);
                text = text.substr(static_cast<std::size_t>(from),
                                   static_cast<std::size_t>(to - from));
                drawX = xd + static_cast<int>(from * run.width / std::max<std::int64_t>(n, 1));
            }
            const gfx::CoverageMask mask = fc.font->RenderMask(text);
            work += std::int64_t{mask.width} * mask.height;
            // Top-aligned entries put each run at the line's top; the others put each run's
            // baseline on the line's shared baseline.
            const int top = vAlign == 2 ? yd : yd + line.ascent - fc.font->ascent();
            const bool karaokeRun = karaoke && run.segment >= 0;
            if (!mask.data.empty()) {
                // Double-size positions are halved into output pixels inside the padding.
                p.image.TakeCoverage(mask.data.data(), mask.width, mask.height, mask.width,
                                     pad + drawX / 2, pad + top / 2, true,
                                     karaokeRun ? p.secondary : run.colour);
            }
            if (karaokeRun && run.segment < static_cast<int>(times.size())) {
                Prepared::Segment seg;
                seg.start = times[run.segment].start;
                seg.end = times[run.segment].end;
                seg.sweep = layout.SegmentSweeps()[run.segment];
                // The syllable's area in output pixels, rounded out to whole pixels.
                seg.rect = {pad + xd / 2, pad + yd / 2, pad + (xd + run.width + 1) / 2,
                            pad + (yd + line.height + 1) / 2};
                p.karaoke.push_back(seg);
            }
            xd += run.width;
        }
        yd += line.height;
    }
    if (box)
        p.image.Box(back);
    else
        p.image.Outline(outline, back);
    p.image.Shadow(shadow);
    p.width = outW;
    p.height = outH;
    // Only a successful preparation adds its work.
    m_lastWork += work;
    return true;
}

// Bitmaps go where the entry says; text goes by its alignment and margins, then moves up, down or
// to the middle's nearer side until it overlaps no placed bitmap.
void SubtitleRenderer::Place(Prepared& p, const SubtitleSet& set, int W, int H) {
    const SubtitleEntry& e = *p.entry;
    const int playX = set.playResX > 0 ? set.playResX : W;
    const int playY = set.playResY > 0 ? set.playResY : H;
    const int marginL = MarginPixels(e.marginLeft, W, playX);
    const int marginR = MarginPixels(e.marginRight, W, playX);
    const int marginTop = MarginPixels(e.marginVertical, H, playY);
    const int marginBottom = MarginPixels(e.marginLower, H, playY);
    const int hAlign = e.alignment & 3;
    const int vAlign = (e.alignment >> 2) & 3;
    if (e.IsBitmap()) {
        // The drawn part's corner in the reference space.
        const int x = e.destX != kPosNotSet ? static_cast<int>(Scale(e.destX, W, playX)) : 0;
        const int y = e.destY != kPosNotSet ? static_cast<int>(Scale(e.destY, H, playY)) : 0;
        // The outline padding is taken off so the ink lands on the position, and the bitmap is
        // kept inside the frame.
        p.x = std::clamp(x - std::min<int>(e.outline, kMaxOutline), 0, std::max(0, W - p.width));
        p.y = std::clamp(y - std::min<int>(e.outline, kMaxOutline), 0, std::max(0, H - p.height));
        p.placed = true;
        return;
    }
    if (hAlign == 1)
        p.x = marginL;
    else if (hAlign == 2)
        p.x = W - marginR - p.width;
    else
        p.x = marginL + (W - marginL - marginR - p.width) / 2;
    p.x = std::clamp(p.x, 0, std::max(0, W - p.width));
    if (vAlign == 2)
        p.y = marginTop;
    else if (vAlign == 3)
        p.y = (H - p.height) / 2;
    else
        p.y = H - marginBottom - p.height;

    auto scrolls = [](const SubtitleEntry& x) { return x.scrollDelay != 0; };
    auto banner = [](const SubtitleEntry& x) { return x.bannerDelay != 0; };
    // Only placed, non-empty bitmaps without their own position count; a banner conflicts on
    // vertical overlap alone, and a scrolling entry never conflicts.
    auto conflicts = [&](const Prepared& o) {
        if (&o == &p || o.empty || !o.placed || o.entry->posX != kPosNotSet)
            return false;
        const bool vertical = p.y < o.y + o.height && o.y < p.y + p.height;
        const bool horizontal = p.x < o.x + o.width && o.x < p.x + p.width;
        return vertical && (horizontal || banner(e) || banner(*o.entry)) && !scrolls(e) &&
               !scrolls(*o.entry);
    };
    // Each move may uncover a conflict with another bitmap; every bitmap
    // can push at most once, which bounds the passes.
    for (std::size_t pass = 0; pass <= m_prepared.size(); ++pass) {
        const Prepared* hit = nullptr;
        for (const auto& o : m_prepared) {
            if (conflicts(*o)) {
                hit = o.get();
                break;
            }
        }
        if (!hit)
            break;
        // Top-aligned text moves below the hit, middle-aligned text to whichever side is nearer
        // the centre, and the rest above it.
        if (vAlign == 2) {
            p.y = hit->y + hit->height;
        } else if (vAlign == 3) {
            const int above = hit->y - p.height, below = hit->y + hit->height;
            const int middle = (H - p.height) / 2;
            p.y = std::abs(above - middle) <= std::abs(below - middle) ? above : below;
        } else {
            p.y = hit->y - p.height;
        }
    }
    const int vMargin =
        vAlign == 2 ? static_cast<int>(e.marginVertical) : static_cast<int>(e.marginLower);
    // A margin that reads as negative lets the bitmap leave the frame; otherwise it is kept
    // inside.
    if (vMargin >= 0)
        p.y = std::clamp(p.y, 0, std::max(0, H - p.height));
    p.placed = true;
}

// ------------------------------------------------------------ per frame

bool SubtitleRenderer::RenderSubtitles(std::uint8_t* frame, const FrameLayout& layout,
                                       std::int64_t t) {
    // The work count is per frame, so it restarts even when nothing is drawn.
    m_lastWork = 0;
    if (!m_manager || !frame || !LayoutIsValid(layout))
        return false;
    std::lock_guard lock(m_manager->Mutex());
    SubtitleSet* set = m_manager->Set();
    const int W = static_cast<int>(layout.width), H = static_cast<int>(layout.height);
    // A new set, a new style or a new frame size makes every bitmap stale.
    if (m_manager->Changed() || W != m_frameWidth || H != m_frameHeight) {
        DropAll();
        m_manager->SetChanged(false);
        m_frameWidth = W;
        m_frameHeight = H;
    }
    if (!set) {
        DropAll();
        return false;
    }
    // Everything is judged a little ahead of the frame's time, so an entry that starts with the
    // frame is already on it.
    const std::int64_t now = t - kEarly;
    // Bitmaps whose entry is over, or far from its start after a seek, go.
    for (auto it = m_prepared.begin(); it != m_prepared.end();) {
        SubtitleEntry* e = (*it)->entry;
        if (!e || e->start > now + kPrepareAhead || e->end <= now) {
            if (e)
                e->renderLink = nullptr;
            it = m_prepared.erase(it);
        } else {
            ++it;
        }
    }
    // Only the cursor is wanted: the first entry not ended by now.
    set->FindActiveIndex(now);
    // The first entry that has not ended, started or not.
    const std::size_t first = set->cursor;
    if (first == SubtitleSet::kNoCursor)
        return false;
    const std::int64_t framePixels = std::int64_t{W} * H;
    // The area all blends of this frame may cover, as a multiple of the frame's area.
    std::int64_t blendBudget = kBlendAreaPerFrameArea * framePixels;
    int prepares = 0, drawnCount = 0;
    bool drawn = false;
    // A failed preparation is kept as empty so it is not tried again; a successful one counts its
    // outline and blend work.
    auto prepare = [&](SubtitleEntry& e) -> Prepared* {
        ++prepares;
        auto fresh = std::make_unique<Prepared>();
        if (!Prepare(e, *set, W, H, *fresh)) {
            fresh->empty = true;
            fresh->image = OverlayBitmap();
        } else {
            m_lastWork +=
                fresh->image.BlendWork() * (3 + 9 * std::min<int>(e.outline, kMaxOutline));
        }
        Prepared* p = fresh.get();
        e.renderLink = p;
        m_prepared.push_back(std::move(fresh));
        return p;
    };
    std::size_t i = first;
    // Entries that started by now, from the first one not ended; an earlier-starting entry that
    // has ended is skipped.
    for (; i < set->entries.size() && set->entries[i].start <= now; ++i) {
        SubtitleEntry& e = set->entries[i];
        if (e.end <= now)
            continue;
        // Entries over their area budget still count toward kMaxSubtitlesPerFrame.
        if (drawnCount >= kMaxSubtitlesPerFrame)
            break;
        auto* p = static_cast<Prepared*>(e.renderLink);
        if (!p) {
            // Later entries that are already prepared can still be drawn this frame.
            if (prepares >= kMaxPreparesPerFrame)
                continue;  // the next frame prepares it
            p = prepare(e);
        }
        if (p->empty)
            continue;
        // Placed when it first shows, among the bitmaps showing then.
        if (!p->placed)
            Place(*p, *set, W, H);
        ++drawnCount;
        const std::int64_t area = p->image.BlendWork();
        // A bitmap too large for the budget left is skipped this frame only.
        if (area > blendBudget)
            continue;
        blendBudget -= area;

        // Position for this frame.
        const int playX = set->playResX > 0 ? set->playResX : W;
        const int playY = set->playResY > 0 ? set->playResY : H;
        const std::int64_t duration = std::max<std::int64_t>(e.end - e.start, 1);
        const std::int64_t elapsed = std::clamp<std::int64_t>(now - e.start, 0, duration);
        int x = p->x, y = p->y;
        // How far a banner or scroll has moved: across its whole distance over
        // the entry's time (delay 255), else delay x play size / output size
        // milliseconds per output pixel.
        auto travelled = [&](int delay, std::int64_t distance, int play, int size) {
            if (delay == 255)
                return distance * elapsed / duration;
            return elapsed / std::max<std::int64_t>(1, std::int64_t{delay} * play * 10'000 / size);
        };
        // A positioned text entry moves from pos toward dest over its time, when dest is set, and
        // its alignment picks which point of the bitmap sits on the position.
        if (e.posX != kPosNotSet && e.posY != kPosNotSet && !e.IsBitmap()) {
            std::int64_t px = e.posX, py = e.posY;
            if (e.destX != kPosNotSet && e.destY != kPosNotSet) {
                px += (std::int64_t{e.destX} - e.posX) * elapsed / duration;
                py += (std::int64_t{e.destY} - e.posY) * elapsed / duration;
            }
            px = Scale(px, W, playX);
            py = Scale(py, H, playY);
            // The point is the bitmap's anchor, as its alignment says.
            const int hAlign = e.alignment & 3, vAlign = (e.alignment >> 2) & 3;
            px -= hAlign == 1 ? 0 : hAlign == 2 ? p->width : p->width / 2;
            py -= vAlign == 2 ? 0 : vAlign == 3 ? p->height / 2 : p->height;
            // Kept within a band around the frame so the int coordinates stay in range.
            x = static_cast<int>(
                std::clamp<std::int64_t>(px, -kMaxOverlaySide, 2 * kMaxOverlaySide));
            y = static_cast<int>(
                std::clamp<std::int64_t>(py, -kMaxOverlaySide, 2 * kMaxOverlaySide));
        } else if (e.bannerDelay != 0) {
            const int marginL = MarginPixels(e.marginLeft, W, playX);
            const int marginR = MarginPixels(e.marginRight, W, playX);
            const std::int64_t startX = W - marginR;
            const std::int64_t moved =
                travelled(e.bannerDelay, startX - marginL + p->width, playX, W);
            x = static_cast<int>(std::max<std::int64_t>(startX - moved, -2 * kMaxOverlaySide));
        } else if (e.scrollDelay != 0) {
            const int marginTop = MarginPixels(e.marginVertical, H, playY);
            const int marginBottom = MarginPixels(e.marginLower, H, playY);
            const std::int64_t startY = H - marginBottom;
            const std::int64_t moved =
                travelled(e.scrollDelay, startY - marginTop + p->height, playY, H);
            y = static_cast<int>(std::max<std::int64_t>(startY - moved, -2 * kMaxOverlaySide));
        }
        // Mirrors the position vertically, so a bitmap at the bottom shows at the top.
        if (m_style.onTop)
            y = H - p->height - y;

        // Karaoke: syllables whose time has come turn to the primary colour.
        if (!p->karaoke.empty()) {
            // Time went backwards, as after a seek, so every syllable returns to the secondary
            // colour and starts again.
            if (now < p->lastKaraokeTime) {
                for (auto& seg : p->karaoke) {
                    p->image.Recolour(seg.rect, p->secondary);
                    seg.done = false;
                    seg.swept = 0;
                }
            }
            p->lastKaraokeTime = now;
            for (auto& seg : p->karaoke) {
                if (seg.done || seg.start < 0 || now < seg.start)
                    continue;
                // A plain syllable, or a sweep already over or without length, turns whole; a
                // sweep turns columns in proportion to its time, a quarter of the way across 40
                // columns giving 10.
                if (!seg.sweep || now >= seg.end || seg.end <= seg.start) {
                    p->image.Recolour(seg.rect, p->primary);
                    seg.done = true;
                    continue;
                }
                const int columns = static_cast<int>(std::int64_t{seg.rect.width()} *
                                                     (now - seg.start) / (seg.end - seg.start));
                if (columns > seg.swept) {
                    p->image.Recolour({seg.rect.left + seg.swept, seg.rect.top,
                                       seg.rect.left + columns, seg.rect.bottom},
                                      p->primary);
                    seg.swept = columns;
                }
            }
        }
        const int opacity = SubtitleOpacity(e, now, m_style);
        p->image.Blend(frame, layout, x, y, opacity, {0, 0, W, H});
        // Kept for LastPlacement.
        p->drawn = {x, y, x + p->width, y + p->height};
        m_lastWork += area;
        drawn = true;
    }
    // One entry about to start is prepared ahead when this frame had no
    // other preparation, so that its first frame only blends it.
    for (; prepares == 0 && i < set->entries.size() && set->entries[i].start <= now + kPrepareAhead;
         ++i) {
        SubtitleEntry& e = set->entries[i];
        if (e.start > now && e.end > e.start && !e.renderLink) {
            prepare(e);
            break;
        }
    }
    return drawn;
}

}  // namespace morvent
