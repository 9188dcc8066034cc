/*
 * Opens fonts through fontconfig and FreeType, then lays out, measures and draws text with FriBidi
 * and HarfBuzz. OpenFont checks a small most-recently-used cache of FontDesc keys. On a miss it
 * calls CreateFont, which finds a file, opens the face under the library lock, and derives em
 * size, ascent, descent, rule metrics and any synthetic bold or slant. Measure, Draw and
 * RenderMask take the font's own mutex, lay the text out line by line, and turn each placed glyph
 * into a cached coverage image that is handed to a sink. A glyph key holds the face index in its
 * upper 16 bits and the glyph id in its lower 16, which ties the layout output to the fallback
 * list and the glyph cache.
 */
#include "platform/gfx/text.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SYNTHESIS_H
#include FT_TRUETYPE_TABLES_H
#include <fribidi.h>
#include <hb-ft.h>
#include <hb.h>

#include <algorithm>
#include <cmath>
#include <list>
#include <map>
#include <mutex>
#include <unordered_map>

namespace morvent::gfx {

namespace {

// One FreeType library for the process. Creating and destroying faces goes
// through it and is serialised by this lock; glyph work on distinct faces
// needs no lock of the library.
struct Library {
    std::mutex mutex;
    FT_Library ft = nullptr;
    bool fcReady = false;
};
// A function-local static is initialised once, even with concurrent first callers. The object is
// never freed, so Impl destructors that run late in the process still find its mutex.
Library& Lib() {
    static Library* lib = [] {
        auto* l = new Library;  // lives to the end of the process
        // When FreeType fails to start, ft stays null: CreateFont then reports that the engine
        // could not start, and FaceFor makes no fallback searches.
        if (FT_Init_FreeType(&l->ft) != 0)
            l->ft = nullptr;
        // When fontconfig fails to start, FindFace finds nothing and FaceFor skips its searches.
        l->fcReady = FcInit() == FcTrue;
        return l;
    }();
    return *lib;
}

// Glyph images kept per font; past this many the cache starts afresh, which
// bounds its memory whatever text comes by.
constexpr std::size_t kMaxCachedGlyphs = 2048;
// Fonts kept by the process-wide cache beyond those callers still hold.
constexpr std::size_t kMaxCachedFonts = 64;

// Holds an 8-bit coverage image stored row by row, with pitch equal to width. A failed load leaves
// it zero-sized, and Render skips it.
struct GlyphImage {
    int left = 0;  // from the pen position to the image's left column
    int top = 0;   // from the baseline up to the image's top row
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;  // width x height coverage
};

struct PlacedGlyph {
    std::uint32_t id;
    int x;  // pixels from the line's left edge to the pen position
    int y;  // pixels below the baseline
};

// width is the final pen position rounded to pixels, and is used both for alignment and for the
// length of underline and strike rules.
struct Line {
    std::vector<PlacedGlyph> glyphs;
    int width = 0;
};

// Maps a charset byte to a fontconfig language tag so FindFace prefers fonts that cover that
// script; an unknown charset adds no language at all.
const char* LangForCharset(std::uint8_t charset) {
    switch (charset) {
        case kShiftJisCharset:
            return "ja";
        case kHangulCharset:
            return "ko";
        case kGb2312Charset:
            return "zh-cn";
        case kChineseBig5Charset:
            return "zh-tw";
        case kGreekCharset:
            return "el";
        case kTurkishCharset:
            return "tr";
        case kVietnameseCharset:
            return "vi";
        case kHebrewCharset:
            return "he";
        case kArabicCharset:
            return "ar";
        case kBalticCharset:
            return "lt";
        case kRussianCharset:
            return "ru";
        case kThaiCharset:
            return "th";
        case kEastEuropeCharset:
            return "pl";
        default:
            return nullptr;
    }
}

// Breaks on CR, LF or CRLF, with CRLF counted as one break: "a\r\nb" gives "a" and "b". A trailing
// break adds an empty last line, so "a\n" yields two lines, and empty text yields one empty line.
std::vector<std::u32string_view> SplitLines(std::u32string_view text) {
    std::vector<std::u32string_view> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == U'\r' || text[i] == U'\n') {
            lines.push_back(text.substr(start, i - start));
            if (text[i] == U'\r' && i + 1 < text.size() && text[i + 1] == U'\n')
                ++i;
            start = i + 1;
        }
    }
    lines.push_back(text.substr(start));
    return lines;
}

}  // namespace

struct Font::Impl {
    FontDesc desc;
    std::string file;
    std::string family;
    int ascent = 0;
    int descent = 0;
    int underlinePos = 0;  // pixels below the baseline to the line's top
    int underlineThickness = 1;
    int strikePos = 0;  // pixels above the baseline to the line's top
    int strikeThickness = 1;
    // Set when bold is asked for but the matched face is lighter than demibold; slantGlyphs is set
    // when italic is asked for but the face is roman.
    bool emboldenGlyphs = false;
    bool slantGlyphs = false;
    FT_Pos emboldenAdvance = 0;  // 26.6 added to each advance when emboldening

    // Guards face, hbFont and glyphs: FreeType faces are not for
    // concurrent use.
    mutable std::mutex mutex;
    FT_Face face = nullptr;
    hb_font_t* hbFont = nullptr;
    // Glyph images keyed by face index << 16 | glyph id.
    mutable std::unordered_map<std::uint32_t, GlyphImage> glyphs;
    double em = 0;  // pixels per em, for the fallback faces
    // Faces fontconfig offers for characters the main face lacks, and the
    // choice made for each character (0: the main face). Guarded by mutex.
    struct Fallback {
        FT_Face face = nullptr;
        hb_font_t* hb = nullptr;
        std::string file;
        bool embolden = false;  // bold asked for and the face is not
    };
    mutable std::vector<Fallback> fallbacks;
    mutable std::unordered_map<char32_t, int> fallbackFor;
    // Counts fontconfig searches and is never reset. Past kMaxFallbackSearches, every new unknown
    // character maps to the main face.
    mutable int fallbackSearches = 0;

    // HarfBuzz fonts are released first, outside the library lock. The faces are then closed under
    // that lock, since closing a face goes through the shared library.
    ~Impl() {
        for (auto& f : fallbacks) {
            if (f.hb)
                hb_font_destroy(f.hb);
        }
        if (hbFont)
            hb_font_destroy(hbFont);
        std::lock_guard lock(Lib().mutex);
        for (auto& f : fallbacks) {
            if (f.face)
                FT_Done_Face(f.face);
        }
        if (face)
            FT_Done_Face(face);
    }

    // Called with mutex held.
    const GlyphImage& Glyph(std::uint32_t key) const;
    // The face (0 main, k fallback k - 1) that draws c.
    int FaceFor(char32_t c) const;
    FT_Face FaceAt(int index) const { return index == 0 ? face : fallbacks[index - 1].face; }
    hb_font_t* HbAt(int index) const { return index == 0 ? hbFont : fallbacks[index - 1].hb; }
    Line LayoutLine(std::u32string_view text) const;
    std::vector<Line> Layout(std::u32string_view text) const;
    // Calls sink(x, y, w, h, pixels, pitch) for each glyph image and rule.
    template <typename Sink>
    void Render(std::u32string_view text, const Rect& box, Align align, Sink&& sink) const;
};

// Returns a cached image or renders one on a miss. The clear at the cap drops every image, so a
// caller uses the returned reference before its next Glyph call.
const GlyphImage& Font::Impl::Glyph(std::uint32_t key) const {
    auto it = glyphs.find(key);
    if (it != glyphs.end())
        return it->second;
    if (glyphs.size() >= kMaxCachedGlyphs)
        glyphs.clear();
    // The empty entry is inserted before loading, so a glyph that fails to load or render is
    // cached as empty and never retried.
    GlyphImage& g = glyphs[key];
    const int faceIndex = static_cast<int>(key >> 16);
    // A face index past the fallback list yields the empty image instead of indexing out of range.
    if (faceIndex > static_cast<int>(fallbacks.size()))
        return g;
    FT_Face face = FaceAt(faceIndex);
    const std::uint32_t id = key & 0xFFFF;
    if (FT_Load_Glyph(face, id, FT_LOAD_DEFAULT | FT_LOAD_NO_BITMAP) != 0)
        return g;
    // Emboldening and slanting change the outline before rendering, so the cached image already
    // carries the synthetic style. Slant applies to fallback faces as well.
    if (faceIndex == 0 ? emboldenGlyphs : fallbacks[faceIndex - 1].embolden)
        FT_GlyphSlot_Embolden(face->glyph);
    if (slantGlyphs)
        FT_GlyphSlot_Oblique(face->glyph);
    if (FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) != 0)
        return g;
    const FT_Bitmap& bm = face->glyph->bitmap;
    g.left = face->glyph->bitmap_left;
    g.top = face->glyph->bitmap_top;
    g.width = static_cast<int>(bm.width);
    g.height = static_cast<int>(bm.rows);
    g.pixels.assign(static_cast<std::size_t>(g.width) * g.height, 0);
    for (int y = 0; y < g.height; ++y) {
        // FreeType's pitch may be negative for bottom-up bitmaps; the signed multiply keeps the
        // row offset correct in that case.
        const unsigned char* src = bm.buffer + static_cast<std::ptrdiff_t>(y) * bm.pitch;
        for (int x = 0; x < g.width; ++x) {
            std::uint8_t v = 0;
            if (bm.pixel_mode == FT_PIXEL_MODE_GRAY) {
                // Gray bitmaps with fewer levels are stretched to 0..255. With 16 grays, value 15
                // gives 255 and value 8 gives 8*255/15 = 136. The max guards against a count of 1.
                v = bm.num_grays == 256
                        ? src[x]
                        : static_cast<std::uint8_t>(src[x] * 255 / std::max(1, bm.num_grays - 1));
            } else if (bm.pixel_mode == FT_PIXEL_MODE_MONO) {
                // Mono bitmaps pack eight pixels per byte, most significant bit first; for example
                // x = 10 reads byte 1 with mask 0x20. Any other pixel mode leaves zero coverage.
                v = (src[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
            }
            g.pixels[static_cast<std::size_t>(y) * g.width + x] = v;
        }
    }
    return g;
}

// Lays out one line: bidi levels from FriBidi, each run of one level shaped
// by HarfBuzz in its direction (HarfBuzz gives right-to-left runs in display
// order already), and the runs put in display order by rule L2.
Line Font::Impl::LayoutLine(std::u32string_view text) const {
    Line line;
    // An empty line returns no glyphs and a width of 0.
    const auto len = static_cast<FriBidiStrIndex>(text.size());
    if (len == 0)
        return line;
    std::vector<FriBidiChar> chars(text.begin(), text.end());
    std::vector<FriBidiCharType> types(len);
    std::vector<FriBidiBracketType> brackets(len);
    std::vector<FriBidiLevel> levels(len, 0);
    fribidi_get_bidi_types(chars.data(), len, types.data());
    fribidi_get_bracket_types(chars.data(), len, types.data(), brackets.data());
    // FRIBIDI_PAR_ON lets FriBidi take the paragraph direction from the first strong character.
    // base then holds the resolved direction, which the reorder call needs.
    FriBidiParType base = FRIBIDI_PAR_ON;
    if (fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(), len, &base,
                                            levels.data()) == 0) {
        // If FriBidi fails, the whole line is laid out left to right at level 0.
        std::fill(levels.begin(), levels.end(), 0);
    } else {
        // Only for rule L1 (trailing white space back to the paragraph
        // level); the reordering itself is done on shaped runs below.
        if (fribidi_reorder_line(FRIBIDI_FLAGS_DEFAULT, types.data(), len, 0, base, levels.data(),
                                 nullptr, nullptr) == 0) {
            std::fill(levels.begin(), levels.end(), 0);
        }
    }

    struct Run {
        FriBidiStrIndex start, end;
        int level;
    };
    std::vector<Run> runs;
    // Cuts the levels into maximal equal-level runs; levels 0 0 1 1 0 give [0,2) [2,4) [4,5).
    for (FriBidiStrIndex i = 0; i < len;) {
        FriBidiStrIndex j = i;
        while (j < len && levels[j] == levels[i]) ++j;
        runs.push_back({i, j, levels[i]});
        i = j;
    }
    // minOdd starts above any real level. With no odd level, the loop below does nothing: for
    // example maxLevel 2 fails 2 >= 1000.
    int maxLevel = 0, minOdd = 1000;
    for (auto& r : runs) {
        maxLevel = std::max(maxLevel, r.level);
        if (r.level & 1)
            minOdd = std::min(minOdd, r.level);
    }
    // Rule L2: from the highest level down to the lowest odd level, each maximal sequence of runs
    // at or above that level is reversed. Runs A0 B1 C2 D1 become A D C B.
    for (int lvl = maxLevel; lvl >= minOdd && lvl > 0; --lvl) {
        for (std::size_t i = 0; i < runs.size();) {
            if (runs[i].level < lvl) {
                ++i;
                continue;
            }
            std::size_t j = i;
            while (j < runs.size() && runs[j].level >= lvl) ++j;
            std::reverse(runs.begin() + i, runs.begin() + j);
            i = j;
        }
    }

    // Each level run is cut where the face changes: characters the main
    // face lacks come from fontconfig's fallback for them. A mark stays
    // with the face of the letter it sits on.
    struct Piece {
        FriBidiStrIndex start, end;
        int level;
        int face;
    };
    std::vector<Piece> pieces;
    hb_unicode_funcs_t* ufuncs = hb_unicode_funcs_get_default();
    for (auto& r : runs) {
        std::vector<Piece> inRun;
        int prevFace = 0;
        for (FriBidiStrIndex i = r.start; i < r.end; ++i) {
            const hb_unicode_general_category_t cat = hb_unicode_general_category(ufuncs, text[i]);
            const bool mark = cat == HB_UNICODE_GENERAL_CATEGORY_NON_SPACING_MARK ||
                              cat == HB_UNICODE_GENERAL_CATEGORY_SPACING_MARK ||
                              cat == HB_UNICODE_GENERAL_CATEGORY_ENCLOSING_MARK;
            // A mark at the start of a run has no letter before it within the run, so it picks its
            // own face.
            const int f = (mark && i > r.start) ? prevFace : FaceFor(text[i]);
            if (inRun.empty() || inRun.back().face != f)
                inRun.push_back({i, i + 1, r.level, f});
            else
                inRun.back().end = i + 1;
            prevFace = f;
        }
        // A right-to-left run shows its pieces from its end.
        if (r.level & 1)
            std::reverse(inRun.begin(), inRun.end());
        pieces.insert(pieces.end(), inRun.begin(), inRun.end());
    }

    hb_buffer_t* buf = hb_buffer_create();
    FT_Pos pen = 0;  // 26.6
    for (auto& r : pieces) {
        hb_buffer_clear_contents(buf);
        // The whole line is passed as context, with only the piece as the item to shape. HarfBuzz
        // can then see neighbours across piece boundaries, for joining, while shaping just this
        // piece.
        hb_buffer_add_utf32(buf, reinterpret_cast<const std::uint32_t*>(text.data()), len,
                            static_cast<unsigned>(r.start), r.end - r.start);
        hb_buffer_set_direction(buf, (r.level & 1) ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
        // Direction is already set, so the guess fills in only script and language from the
        // piece's characters.
        hb_buffer_guess_segment_properties(buf);
        hb_shape(HbAt(r.face), buf, nullptr, 0);
        // Emboldened outlines are wider: their advances grow to match.
        const FT_Pos extra = r.face == 0                      ? emboldenAdvance
                             : fallbacks[r.face - 1].embolden ? static_cast<FT_Pos>(em * 64 / 24)
                                                              : 0;
        unsigned n = 0;
        hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &n);
        hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, &n);
        for (unsigned k = 0; k < n; ++k) {
            // Each glyph position is rounded on its own; a pen at 650 (26.6) gives x = 10. y is
            // negated because HarfBuzz offsets grow upward while PlacedGlyph y grows downward.
            line.glyphs.push_back(
                {static_cast<std::uint32_t>(r.face) << 16 | (info[k].codepoint & 0xFFFF),
                 static_cast<int>(std::lround((pen + pos[k].x_offset) / 64.0)),
                 static_cast<int>(std::lround(-pos[k].y_offset / 64.0))});
            // Glyphs with zero advance, such as marks, get no extra width, so a mark does not push
            // the next letter along.
            pen += pos[k].x_advance + (pos[k].x_advance ? extra : 0);
        }
    }
    hb_buffer_destroy(buf);
    line.width = static_cast<int>(std::lround(pen / 64.0));
    return line;
}

// Fallback faces kept per font; characters beyond them use the main face.
constexpr std::size_t kMaxFallbackFaces = 8;
// Characters whose face choice is remembered per font.
constexpr std::size_t kMaxFallbackChoices = 4096;
// Fontconfig searches for fallback faces per font.
constexpr int kMaxFallbackSearches = 256;

int Font::Impl::FaceFor(char32_t c) const {
    // Controls, space and no-break space always use the main face, even when it lacks them, so
    // blanks never start a search.
    if (c < 0x20 || c == 0x20 || c == 0xA0 || FT_Get_Char_Index(face, c) != 0)
        return 0;
    // Remembered choices include 0 for "none found", so a failed character is not searched again
    // until the map is cleared.
    auto it = fallbackFor.find(c);
    if (it != fallbackFor.end())
        return it->second;
    // The whole map is dropped at the cap, which bounds memory at the cost of redoing lookups.
    if (fallbackFor.size() >= kMaxFallbackChoices)
        fallbackFor.clear();
    // A face found for an earlier character often has this one too.
    for (std::size_t k = 0; k < fallbacks.size(); ++k) {
        if (FT_Get_Char_Index(fallbacks[k].face, c) != 0) {
            fallbackFor[c] = static_cast<int>(k) + 1;
            return static_cast<int>(k) + 1;
        }
    }
    int chosen = 0;
    Library& lib = Lib();
    // The library lock serialises fontconfig use and face creation. It is held until the new face
    // is sized.
    std::lock_guard lock(lib.mutex);
    // Each search asks fontconfig to match over every font; text full of
    // characters no font has would otherwise search for each of them.
    if (fallbackSearches < kMaxFallbackSearches && lib.fcReady && lib.ft) {
        // The count rises before the result is known, so a failed search also uses up one of the
        // allowed searches.
        ++fallbackSearches;
        FcPattern* pat = FcPatternCreate();
        FcCharSet* cs = FcCharSetCreate();
        FcCharSetAddChar(cs, c);
        FcPatternAddCharSet(pat, FC_CHARSET, cs);
        FcPatternAddBool(pat, FC_SCALABLE, FcTrue);
        FcPatternAddInteger(pat, FC_WEIGHT,
                            FcWeightFromOpenType(desc.weight <= 0 ? 400 : desc.weight));
        FcConfigSubstitute(nullptr, pat, FcMatchPattern);
        FcDefaultSubstitute(pat);
        FcResult res = FcResultNoMatch;
        FcPattern* found = FcFontMatch(nullptr, pat, &res);
        FcPatternDestroy(pat);
        FcCharSetDestroy(cs);
        FcChar8* file = nullptr;
        FcCharSet* has = nullptr;
        int index = 0, weight = FC_WEIGHT_REGULAR;
        // A match counts only if it really has the character, because fontconfig returns its best
        // match even when no font covers it.
        if (found && FcPatternGetString(found, FC_FILE, 0, &file) == FcResultMatch && file &&
            FcPatternGetCharSet(found, FC_CHARSET, 0, &has) == FcResultMatch &&
            FcCharSetHasChar(has, c)) {
            FcPatternGetInteger(found, FC_INDEX, 0, &index);
            FcPatternGetInteger(found, FC_WEIGHT, 0, &weight);
            const std::string path = reinterpret_cast<const char*>(file);
            for (std::size_t k = 0; k < fallbacks.size(); ++k) {
                if (fallbacks[k].file == path)
                    chosen = static_cast<int>(k) + 1;
            }
            // Once kMaxFallbackFaces faces are open, chosen stays 0 and the character is drawn
            // with the main face.
            if (chosen == 0 && fallbacks.size() < kMaxFallbackFaces) {
                FT_Face f = nullptr;
                if (FT_New_Face(lib.ft, path.c_str(), index, &f) == 0 &&
                    FT_Set_Char_Size(f, 0, static_cast<FT_F26Dot6>(std::lround(em * 64)), 72, 72) ==
                        0) {
                    Fallback fb;
                    fb.face = f;
                    fb.hb = hb_ft_font_create_referenced(f);
                    hb_ft_font_set_load_flags(fb.hb, FT_LOAD_DEFAULT | FT_LOAD_NO_BITMAP);
                    fb.file = path;
                    // Synthetic bold for a fallback face follows the same rule as the main face:
                    // bold is asked for and the face itself is lighter.
                    fb.embolden = desc.weight >= 600 && weight < FC_WEIGHT_DEMIBOLD;
                    fallbacks.push_back(std::move(fb));
                    chosen = static_cast<int>(fallbacks.size());
                } else if (f) {
                    FT_Done_Face(f);
                }
            }
        }
        if (found)
            FcPatternDestroy(found);
    }
    fallbackFor[c] = chosen;
    return chosen;
}

std::vector<Line> Font::Impl::Layout(std::u32string_view text) const {
    std::vector<Line> lines;
    for (auto l : SplitLines(text)) lines.push_back(LayoutLine(l));
    return lines;
}

template <typename Sink>
void Font::Impl::Render(std::u32string_view text, const Rect& box, Align align, Sink&& sink) const {
    // Lines advance by ascent + descent from box.top. A line that starts at or below box.bottom
    // stops the loop, but a line that only partly overflows is still drawn.
    const int lineHeight = ascent + descent;
    int top = box.top;
    for (const Line& line : Layout(text)) {
        if (top >= box.bottom)
            break;
        int x0 = box.left;
        if (align == Align::kCenter)
            x0 += (box.width() - line.width) / 2;
        if (align == Align::kRight)
            x0 = box.right - line.width;
        const int baseline = top + ascent;
        for (const PlacedGlyph& pg : line.glyphs) {
            const GlyphImage& g = Glyph(pg.id);
            if (g.width > 0 && g.height > 0) {
                // The image's top-left corner is the pen plus its left bearing, and the baseline
                // minus its top, since top is measured upward.
                sink(x0 + pg.x + g.left, baseline + pg.y - g.top, g.width, g.height,
                     g.pixels.data(), g.width);
            }
        }
        if (line.width > 0 && (desc.underline || desc.strikeOut)) {
            // A single row of full coverage with pitch 0 serves every rule; thickness is drawn as
            // that many one-row calls.
            std::vector<std::uint8_t> solid(static_cast<std::size_t>(line.width), 255);
            auto rule = [&](int y, int thickness) {
                for (int t = 0; t < thickness; ++t) sink(x0, y + t, line.width, 1, solid.data(), 0);
            };
            if (desc.underline)
                rule(baseline + underlinePos, underlineThickness);
            if (desc.strikeOut)
                rule(baseline - strikePos, strikeThickness);
        }
        top += lineHeight;
    }
}

Font::Font(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
Font::~Font() = default;

const FontDesc& Font::desc() const {
    return m_impl->desc;
}
const std::string& Font::file() const {
    return m_impl->file;
}
const std::string& Font::family() const {
    return m_impl->family;
}
int Font::ascent() const {
    return m_impl->ascent;
}
int Font::descent() const {
    return m_impl->descent;
}
int Font::height() const {
    return m_impl->ascent + m_impl->descent;
}

// Decodes with the font's charset, then measures the code points.
Size Font::Measure(std::string_view text) const {
    return Measure(DecodeText(text, m_impl->desc.charset));
}

// cx is the widest line and cy is the line count times the height, so empty text measures as width
// 0 and one line high. The mutex is held because layout touches faces and fallback state.
Size Font::Measure(std::u32string_view text) const {
    std::lock_guard lock(m_impl->mutex);
    Size s;
    for (const Line& l : m_impl->Layout(text)) {
        s.cx = std::max(s.cx, l.width);
        s.cy += height();
    }
    return s;
}

void Font::Draw(Bitmap& dst, std::string_view text, const Rect& box, Color c, Align align) const {
    Draw(dst, DecodeText(text, m_impl->desc.charset), box, c, align);
}

// Each glyph image and rule goes to BlendCoverage, together with the colour and box.
void Font::Draw(Bitmap& dst, std::u32string_view text, const Rect& box, Color c,
                Align align) const {
    std::lock_guard lock(m_impl->mutex);
    m_impl->Render(text, box, align,
                   [&](int x, int y, int w, int h, const std::uint8_t* px, int pitch) {
                       dst.BlendCoverage(px, w, h, pitch, x, y, c, box);
                   });
}

CoverageMask Font::RenderMask(std::string_view text, Align align) const {
    return RenderMask(DecodeText(text, m_impl->desc.charset), align);
}

// Measure takes and releases the mutex before the lock_guard below takes it again. std::mutex is
// not recursive, so this order is required, and the text is laid out twice.
CoverageMask Font::RenderMask(std::u32string_view text, Align align) const {
    CoverageMask mask;
    Size s = Measure(text);
    // The same limits as a bitmap: an absurdly long text gives an empty mask.
    if (s.cx <= 0 || s.cy <= 0 || s.cx > kMaxBitmapDimension || s.cy > kMaxBitmapDimension ||
        std::int64_t{s.cx} * s.cy > kMaxBitmapPixels) {
        return mask;
    }
    mask.width = s.cx;
    mask.height = s.cy;
    mask.data.assign(static_cast<std::size_t>(s.cx) * s.cy, 0);
    const Rect box{0, 0, s.cx, s.cy};
    std::lock_guard lock(m_impl->mutex);
    m_impl->Render(
        text, box, align, [&](int x, int y, int w, int h, const std::uint8_t* px, int pitch) {
            // Clipping to the mask drops parts of images that extend outside it, such as a glyph
            // with a negative left bearing.
            Rect d = Rect::FromSize(x, y, w, h).Intersect(box);
            for (int yy = d.top; yy < d.bottom; ++yy) {
                const std::uint8_t* sp = px + static_cast<std::ptrdiff_t>(yy - y) * pitch;
                std::uint8_t* dp = mask.data.data() + static_cast<std::size_t>(yy) * s.cx;
                for (int xx = d.left; xx < d.right; ++xx) {
                    // Taking the maximum instead of a sum keeps overlapping glyphs at or below
                    // 255.
                    dp[xx] = std::max(dp[xx], sp[xx - x]);
                }
            }
        });
    return mask;
}

// ------------------------------------------------------------ font opening

namespace {

// Fields are filled from fontconfig's result; weight and slant keep these defaults when the result
// pattern lacks them.
struct Match {
    std::string file;
    std::string family;
    int index = 0;
    int weight = FC_WEIGHT_REGULAR;
    int slant = FC_SLANT_ROMAN;
};

// Called with the library lock held.
bool FindFace(const FontDesc& d, int weight, Match& m) {
    if (!Lib().fcReady)
        return false;
    FcPattern* pat = FcPatternCreate();
    const std::string face = d.face.empty() ? std::string("sans-serif") : d.face;
    FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>(face.c_str()));
    FcPatternAddInteger(pat, FC_WEIGHT, FcWeightFromOpenType(weight));
    FcPatternAddInteger(pat, FC_SLANT, d.italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcPatternAddBool(pat, FC_SCALABLE, FcTrue);
    if (const char* lang = LangForCharset(d.charset)) {
        FcPatternAddString(pat, FC_LANG, reinterpret_cast<const FcChar8*>(lang));
    }
    FcConfigSubstitute(nullptr, pat, FcMatchPattern);
    FcDefaultSubstitute(pat);
    FcResult res = FcResultNoMatch;
    FcPattern* found = FcFontMatch(nullptr, pat, &res);
    FcPatternDestroy(pat);
    if (!found)
        return false;
    FcChar8* s = nullptr;
    bool ok = FcPatternGetString(found, FC_FILE, 0, &s) == FcResultMatch && s;
    if (ok) {
        m.file = reinterpret_cast<const char*>(s);
        if (FcPatternGetString(found, FC_FAMILY, 0, &s) == FcResultMatch && s) {
            m.family = reinterpret_cast<const char*>(s);
        }
        FcPatternGetInteger(found, FC_INDEX, 0, &m.index);
        FcPatternGetInteger(found, FC_WEIGHT, 0, &m.weight);
        FcPatternGetInteger(found, FC_SLANT, 0, &m.slant);
    }
    FcPatternDestroy(found);
    return ok;
}

int Round(double v) {
    return static_cast<int>(std::lround(v));
}

Result<std::shared_ptr<Font>> CreateFont(const FontDesc& d) {
    Library& lib = Lib();
    // Zero or negative weight means normal weight; larger values are capped at 1000.
    const int weight = d.weight <= 0 ? kFontWeightNormal : std::min(d.weight, 1000);
    auto impl = std::make_unique<Font::Impl>();
    impl->desc = d;
    Match m;
    {
        std::lock_guard lock(lib.mutex);
        // On these early returns the lock is released before impl is destroyed, because the lock
        // was constructed later, so ~Impl can take it again.
        if (!lib.ft)
            return Error("font engine could not start");
        if (!FindFace(d, weight, m))
            return Error("no font found", d.face);
        if (FT_New_Face(lib.ft, m.file.c_str(), m.index, &impl->face) != 0) {
            // Reset to null so that ~Impl does not close a face that never opened.
            impl->face = nullptr;
            return Error("font file could not be opened", m.file);
        }
    }
    FT_Face face = impl->face;
    impl->file = m.file;
    impl->family = m.family;
    if (!FT_IS_SCALABLE(face) || face->units_per_EM == 0) {
        return Error("font is not scalable", m.file);
    }

    // The cell height (positive) maps to the em size through the font's
    // Windows ascent and descent, which is what that convention measures.
    double unitsAscent = face->ascender, unitsDescent = -face->descender;
    if (auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
        os2 && os2->usWinAscent + os2->usWinDescent > 0) {
        unitsAscent = os2->usWinAscent;
        unitsDescent = os2->usWinDescent;
    }
    if (unitsAscent + unitsDescent <= 0)
        unitsAscent = face->units_per_EM, unitsDescent = 0;
    const std::int64_t h = d.height == 0 ? kDefaultFontHeight : d.height;
    // The magnitude is clamped to [1, kMaxFontHeight]; llabs works on the 64-bit value.
    const double magnitude = std::clamp<double>(std::llabs(h), 1, kMaxFontHeight);
    double em;
    if (h > 0) {
        em = magnitude * face->units_per_EM / (unitsAscent + unitsDescent);
        impl->ascent = Round(magnitude * unitsAscent / (unitsAscent + unitsDescent));
        impl->descent = static_cast<int>(magnitude) - impl->ascent;
    } else {
        em = magnitude;
        impl->ascent = Round(unitsAscent * em / face->units_per_EM);
        impl->descent = Round(unitsDescent * em / face->units_per_EM);
    }
    impl->em = em;
    if (FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(std::lround(em * 64)), 72, 72) != 0) {
        return Error("font size could not be set", m.file);
    }
    const double scale = em / face->units_per_EM;
    impl->underlineThickness = std::max(1, Round(face->underline_thickness * scale));
    // FreeType gives underline_position as negative below the baseline, so it is negated here. The
    // result is at least 1, so the underline never sits on the baseline.
    impl->underlinePos = std::max(1, Round(-face->underline_position * scale));
    impl->strikeThickness = impl->underlineThickness;
    // Without an OS/2 strikeout entry, the strike rule sits at 30% of the ascent.
    impl->strikePos = Round(impl->ascent * 0.3);
    if (auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
        os2 && os2->yStrikeoutSize > 0) {
        impl->strikeThickness = std::max(1, Round(os2->yStrikeoutSize * scale));
        impl->strikePos = Round(os2->yStrikeoutPosition * scale);
    }
    // A bold or italic request that the family cannot meet is made up from
    // the regular outlines, as the Windows font mapper does.
    if (weight >= 600 && m.weight < FC_WEIGHT_DEMIBOLD) {
        impl->emboldenGlyphs = true;
        // units_per_EM scaled by y_scale gives the em in 26.6; dividing by 24 gives one pixel
        // extra per glyph at em 24.
        impl->emboldenAdvance = FT_MulFix(face->units_per_EM, face->size->metrics.y_scale) / 24;
    }
    impl->slantGlyphs = d.italic && m.slant == FC_SLANT_ROMAN;

    // The HarfBuzz font shapes with the same face and the same sizing as the glyph images.
    impl->hbFont = hb_ft_font_create_referenced(face);
    hb_ft_font_set_load_flags(impl->hbFont, FT_LOAD_DEFAULT | FT_LOAD_NO_BITMAP);
    return std::make_shared<Font>(std::move(impl));
}

struct FontCache {
    std::mutex mutex;                                             // guards fonts
    std::list<std::pair<FontDesc, std::shared_ptr<Font>>> fonts;  // most recent first
};

}  // namespace

// The cache lock is released while CreateFont runs. Two threads asking for the same new desc both
// create a font and both entries are kept; lookups find the newer one, at the front.
Result<std::shared_ptr<Font>> OpenFont(const FontDesc& desc) {
    static FontCache* cache = new FontCache;  // lives to the end of the process
    {
        std::lock_guard lock(cache->mutex);
        for (auto it = cache->fonts.begin(); it != cache->fonts.end(); ++it) {
            if (it->first == desc) {
                // splice moves the hit to the front without copying, keeping the list in
                // most-recent-first order.
                cache->fonts.splice(cache->fonts.begin(), cache->fonts, it);
                return cache->fonts.front().second;
            }
        }
    }
    auto font = CreateFont(desc);
    // Failures are not cached, so a missing font is looked up again on every call.
    if (!font)
        return font;
    std::lock_guard lock(cache->mutex);
    cache->fonts.emplace_front(desc, *font);
    while (cache->fonts.size() > kMaxCachedFonts) cache->fonts.pop_back();
    return font;
}

}  // namespace morvent::gfx
