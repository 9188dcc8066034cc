// Subtitle rendering: the size, wrapping, opacity and karaoke rules, and
// entries drawn into real frames (alignment, margins, stacking, mirroring,
// banners, code pages, bitmap subtitles, limits).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "common/test_env.h"
#include "subtitle_test_util.h"
#include "subtitles/subtitle_charset.h"
#include "subtitles/subtitle_render.h"
#include "vobsub_writer.h"

// Under LeakSanitizer: fontconfig, reading its configuration files at
// start-up, drops one small block that nothing frees for the life of the
// process. Only one definition may exist in this test binary.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

namespace morvent {
namespace {

constexpr std::int64_t kSec = 10'000'000;

struct Frame {
    FrameLayout layout;
    std::vector<std::uint8_t> bytes;
    Frame(int w, int h) {
        layout = MakeFrameLayout(w, h).value();
        Clear();
    }
    void Clear() {
        bytes.assign(layout.frameBytes, 128);
        std::fill(bytes.begin(), bytes.begin() + layout.vOffset, std::uint8_t{0});
    }
    std::uint8_t Y(int x, int y) const {
        return bytes[static_cast<std::size_t>(y) * layout.yPitch + x];
    }
    std::uint8_t U(int x, int y) const {
        return bytes[layout.uOffset + static_cast<std::size_t>(y / 2) * layout.chromaPitch + x / 2];
    }
    // The box of the pixels brighter than `level`.
    OverlayRect Lit(int level = 60) const {
        OverlayRect r{1 << 20, 1 << 20, -1, -1};
        for (int y = 0; y < static_cast<int>(layout.height); ++y) {
            for (int x = 0; x < static_cast<int>(layout.width); ++x) {
                if (Y(x, y) > level) {
                    r.left = std::min(r.left, x), r.top = std::min(r.top, y);
                    r.right = std::max(r.right, x + 1), r.bottom = std::max(r.bottom, y + 1);
                }
            }
        }
        return r.right < 0 ? OverlayRect{} : r;
    }
};

// A subtitle file loaded into a manager, with a renderer on it.
struct Loaded {
    SubtitleManager manager;
    SubtitleRenderer renderer{&manager};
    explicit Loaded(const std::string& name, const std::string& bytes, SubtitleStyle style = {}) {
        const auto dir = test::MakeTempDir("subrender");
        test::WriteFile(dir / name, bytes);
        EXPECT_TRUE(manager.Load((dir / name).string(), 25, 1)) << name;
        renderer.SetStyle(style);
    }
    OverlayRect Draw(Frame& f, std::int64_t t) {
        f.Clear();
        renderer.RenderSubtitles(f.bytes.data(), f.layout, t);
        return f.Lit();
    }
};

const std::string kSsaHead =
    "[Script Info]\nScriptType: v4.00\nPlayResX: 384\nPlayResY: 288\n\n[V4 Styles]\n"
    "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, TertiaryColour, "
    "BackColour, Bold, Italic, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, "
    "MarginV, AlphaLevel, Encoding\n";
const std::string kSsaEvents =
    "\n[Events]\nFormat: Marked, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, "
    "Text\n";

std::string Style(const std::string& name, int alignment, int outline = 1, int shadow = 0,
                  int encoding = 0, int size = 20) {
    return "Style: " + name + ",DejaVu Sans," + std::to_string(size) +
           ",&HFFFFFF,&H0000FF,&H0,&H000000,0,0,1," + std::to_string(outline) + "," +
           std::to_string(shadow) + "," + std::to_string(alignment) + ",20,20,30,0," +
           std::to_string(encoding) + "\n";
}

std::string Dialogue(int from, int to, const std::string& style, const std::string& text,
                     const std::string& effect = "") {
    char line[128];
    std::snprintf(line, sizeof line,
                  "Dialogue: Marked=0,0:00:%02d.00,0:00:%02d.00,%s,,0000,0000,0000,", from, to,
                  style.c_str());
    return line + effect + "," + text + "\n";
}

// ------------------------------------------------------------ rules

TEST(SubtitleRules, SizeRule) {
    struct Case {
        int height;
        bool autoSize;
        int videoHeight, playResY, expected;
    };
    const Case cases[] = {
        {42, true, 144, 288, 25},    // -21 asked at double size, scaled to 21, raised to 25
        {42, false, 144, 288, 42},   // used as given
        {42, true, 576, 288, 84},    // scaled up
        {-30, true, 288, 288, -30},  // below -20 stays
        {-10, true, 288, 288, -20},  // pushed out to -20
        {0, true, 288, 288, 25},    {200000, true, 1080, 288, kMaxSubtitleFontHeight},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SubtitleSizeRule(c.height, c.autoSize, c.videoHeight, c.playResY), c.expected)
            << c.height << " " << c.autoSize << " " << c.videoHeight << "/" << c.playResY;
}

TEST(SubtitleRules, Wrapping) {
    struct Case {
        std::vector<int> widths;
        int available, style;
        std::vector<std::size_t> breaks;
    };
    const std::vector<int> six(6, 10);  // 6 words of 10 and spaces of 2: 70 in all
    const Case cases[] = {
        {six, 100, 0, {}},              // fits
        {six, 47, 0, {3}},              // 1.5 times the room: two lines of equal length
        {six, 47, 1, {4}},              // filled to the room
        {six, 47, 2, {}},               // never wrapped
        {six, 30, 0, {2, 4}},           // balanced over three lines
        {six, 20, 0, {1, 2, 3, 4, 5}},  // one word a line when two never fit
        {{100, 5}, 40, 1, {1}},         // a word wider than the room stands alone
    };
    for (const Case& c : cases)
        EXPECT_EQ(WrapWords(c.widths, 2, c.available, c.style), c.breaks)
            << "available " << c.available << " style " << c.style;
}

TEST(SubtitleRules, Opacity) {
    SubtitleEntry e;
    e.start = 10 * kSec;
    e.end = 13 * kSec;
    SubtitleStyle plain, fade, trans;
    fade.fadeSub = true;
    trans.transSub = true;
    EXPECT_EQ(SubtitleOpacity(e, 11 * kSec, plain), 255);
    EXPECT_EQ(SubtitleOpacity(e, 11 * kSec, trans), 191);
    EXPECT_EQ(SubtitleOpacity(e, 12 * kSec + kSec / 2, fade),
              255);  // fade starts 0.5 s before the end
    EXPECT_EQ(SubtitleOpacity(e, 12 * kSec + kSec * 3 / 4, fade), 128);
    // A 0.3 s entry fades from its start and ends before reaching zero.
    SubtitleEntry brief;
    brief.start = 0;
    brief.end = 3 * kSec / 10;
    EXPECT_EQ(SubtitleOpacity(brief, kSec / 10, fade), 204);
    EXPECT_GT(SubtitleOpacity(brief, brief.end - 1, fade), 0);
    // Transparency moving from start to end.
    SubtitleEntry alpha = e;
    alpha.alphaStart = 0;
    alpha.alphaEnd = 200;
    EXPECT_EQ(SubtitleOpacity(alpha, e.start, plain), 255);
    EXPECT_EQ(SubtitleOpacity(alpha, e.end, plain), 55);
}

TEST(SubtitleRules, KaraokeTimes) {
    SubtitleEntry e;
    e.start = 100;
    e.karaoke = {0x00FF00, 50, 100, 25};
    const auto times = KaraokeTimes(e, 2);  // an array longer than the syllables
    ASSERT_EQ(times.size(), 2u);
    EXPECT_EQ(times[0].start, 100);
    EXPECT_EQ(times[0].end, 150);
    EXPECT_EQ(times[1].start, 150);
    EXPECT_EQ(times[1].end, 250);
    const auto more = KaraokeTimes(e, 5);  // more syllables than durations
    EXPECT_EQ(more[3].start, 275);
    EXPECT_EQ(more[4].start, more[4].end);
}

// ------------------------------------------------------------ real frames

TEST(SubtitleRender, AlignmentAndMarginsPlaceTheText) {
    const std::string file = kSsaHead + Style("BL", 1) + Style("TR", 7) + Style("MC", 10) +
                             Style("BC", 2) + kSsaEvents + Dialogue(1, 2, "BL", "Left") +
                             Dialogue(3, 4, "TR", "Right") + Dialogue(5, 6, "MC", "Middle") +
                             Dialogue(7, 8, "BC", "Bottom");
    Loaded s("align.ssa", file);
    Frame f(384, 288);
    const OverlayRect bl = s.Draw(f, 1 * kSec + kSec / 2);
    EXPECT_NEAR(bl.left, 20, 4);
    EXPECT_NEAR(bl.bottom, 288 - 30, 6);
    const OverlayRect tr = s.Draw(f, 3 * kSec + kSec / 2);
    EXPECT_NEAR(tr.right, 384 - 20, 6);
    EXPECT_NEAR(tr.top, 30, 6);
    const OverlayRect mc = s.Draw(f, 5 * kSec + kSec / 2);
    EXPECT_NEAR((mc.left + mc.right) / 2, 192, 4);
    EXPECT_NEAR((mc.top + mc.bottom) / 2, 144, 6);
    const OverlayRect bc = s.Draw(f, 7 * kSec + kSec / 2);
    EXPECT_NEAR((bc.left + bc.right) / 2, 192, 4);
    EXPECT_EQ(s.Draw(f, 9 * kSec).right, 0);  // nothing after the last entry
}

// As a step of the frame chain, the renderer draws for the frame time less
// the file's shift (audio skew plus subtitle shift): a shift of -1 s shows
// the entry of 1-2 s from 0 s of the picture on.
TEST(SubtitleRender, TheChainStepDrawsForTheShiftedTime) {
    Loaded s("shift.ssa", kSsaHead + Style("BC", 2) + kSsaEvents + Dialogue(1, 2, "BC", "Shift"));
    Frame f(384, 288);
    auto drawn = [&](std::int64_t time, std::int64_t shift) {
        f.Clear();
        FrameContext context;
        context.time = time;
        context.subtitleShift = shift;
        s.renderer.Process(f.bytes.data(), f.layout, context);
        return f.Lit().right > 0;
    };
    EXPECT_FALSE(drawn(kSec / 2, 0));
    EXPECT_TRUE(drawn(kSec / 2, -kSec));
    EXPECT_TRUE(drawn(kSec + kSec / 2, 0));
    EXPECT_FALSE(drawn(kSec + kSec / 2, kSec));
}

TEST(SubtitleRender, OutlineAndShadowSurroundTheGlyphs) {
    // White text, blue outline 2 and shadow 3 (the back colour), on black.
    const std::string file =
        kSsaHead + "Style: S,DejaVu Sans,30,&HFFFFFF,&H0,&H0,&HFF0000,0,0,1,2,3,2,20,20,30,0,0\n" +
        kSsaEvents + Dialogue(1, 3, "S", "I");
    Loaded s("outline.ssa", file);
    Frame f(384, 288);
    s.Draw(f, 2 * kSec);
    const auto* e = &s.manager.Set()->entries[0];
    const OverlayRect r = s.renderer.LastPlacement(e);
    ASSERT_FALSE(r.empty());
    // Find the glyph's white stem, then walk right: 2 pixels of outline, a
    // gap only where the shadow is not, and the shadow 3 pixels down-right.
    const YuvColour white = YuvFromColorRef(0xFFFFFF), blue = YuvFromColorRef(0xFF0000);
    int row = (r.top + r.bottom) / 2, stemRight = -1;
    for (int x = r.left; x < r.right; ++x) {
        if (f.Y(x, row) >= white.y - 10)
            stemRight = x;
    }
    ASSERT_GT(stemRight, 0);
    EXPECT_NEAR(f.Y(stemRight + 2, row), blue.y, 12);  // outline
    // Past the outline the shadow (3 further right) still covers the row;
    // past the shadow the frame is black.
    EXPECT_NEAR(f.Y(stemRight + 4, row), blue.y, 12);
    EXPECT_NEAR(f.Y(stemRight + 5, row), blue.y, 12);
    EXPECT_LT(f.Y(stemRight + 7, row), 8);
    EXPECT_GT(f.U(stemRight + 2, row), 180);  // blue chroma
}

TEST(SubtitleRender, OverlappingEntriesStackAndSubOnTopMirrors) {
    const std::string srt =
        "1\n00:00:01,000 --> 00:00:05,000\nFirst line\n\n"
        "2\n00:00:02,000 --> 00:00:05,000\nSecond line\n\n";
    Loaded s("stack.srt", srt);
    Frame f(320, 240);
    s.Draw(f, 3 * kSec);
    const auto& entries = s.manager.Set()->entries;
    const OverlayRect first = s.renderer.LastPlacement(&entries[0]);
    const OverlayRect second = s.renderer.LastPlacement(&entries[1]);
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    EXPECT_LE(second.bottom, first.top + 1);  // the later one sits above

    SubtitleStyle top;
    top.onTop = true;
    s.renderer.SetStyle(top);
    s.Draw(f, 3 * kSec);
    const OverlayRect mirrored = s.renderer.LastPlacement(&entries[0]);
    EXPECT_NEAR(mirrored.top, 240 - first.bottom, 2);
    EXPECT_EQ(mirrored.height(), first.height());
}

TEST(SubtitleRender, BannerMovesAtItsSpeed) {
    // Delay 10 with PlayResX 384 on a 384-wide frame: 10 ms a pixel, 100 pixels a second.
    const std::string file =
        kSsaHead + Style("B", 2) + kSsaEvents + Dialogue(1, 9, "B", "Banner text", "Banner;10");
    Loaded s("banner.ssa", file);
    Frame f(384, 288);
    const auto* e = &s.manager.Set()->entries[0];
    s.Draw(f, 2 * kSec);
    const int x1 = s.renderer.LastPlacement(e).left;
    s.Draw(f, 4 * kSec);
    const int x2 = s.renderer.LastPlacement(e).left;
    EXPECT_NEAR(x1 - x2, 200, 2);
}

TEST(SubtitleRender, TwentyLinesAtMost) {
    std::string twenty, twentyOne;
    for (int i = 0; i < 21; ++i) {
        (i < 20 ? twenty : twentyOne) += (i ? "\\N" : "") + std::string("x");
        if (i < 20)
            twentyOne = twenty;
    }
    twentyOne += "\\Ny";
    const std::string file = kSsaHead + Style("S", 6, 0, 0, 0, 8) + kSsaEvents +
                             Dialogue(1, 2, "S", twenty) + Dialogue(3, 4, "S", twentyOne);
    SubtitleStyle style;
    style.autoSize = false;
    Loaded s("lines.ssa", file, style);
    Frame f(384, 1000);
    const auto& entries = s.manager.Set()->entries;
    s.Draw(f, kSec + kSec / 2);
    const OverlayRect a = s.renderer.LastPlacement(&entries[0]);
    s.Draw(f, 3 * kSec + kSec / 2);
    const OverlayRect b = s.renderer.LastPlacement(&entries[1]);
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(a.height(), b.height());
}

TEST(SubtitleRender, KaraokeTurnsSyllablesToThePrimaryColour) {
    // Secondary blue until each syllable's time, then white.
    const std::string file = kSsaHead + Style("K", 2, 0) + kSsaEvents +
                             Dialogue(1, 5, "K", "{\\k100}AAA {\\k100}BBB", "Karaoke");
    Loaded s("karaoke.ssa", file);
    Frame f(384, 288);
    const auto* e = &s.manager.Set()->entries[0];
    auto whiteColumns = [&](std::int64_t t) {
        s.Draw(f, t);
        const OverlayRect r = s.renderer.LastPlacement(e);
        int white = 0;
        for (int x = r.left; x < r.right; ++x) {
            for (int y = r.top; y < r.bottom; ++y) {
                if (f.Y(x, y) > 200) {
                    ++white;
                    break;
                }
            }
        }
        return white;
    };
    const int before = whiteColumns(1 * kSec + kSec / 10);
    const int half = whiteColumns(2 * kSec + kSec / 2);
    const int all = whiteColumns(3 * kSec + kSec / 2);
    EXPECT_GT(before, 0);  // the first syllable starts with the entry
    EXPECT_GT(half, before);
    EXPECT_GE(all, half);
    EXPECT_LT(whiteColumns(1 * kSec + kSec / 10), half);  // back again after a seek
}

// Renders one entry of a file and the same text given directly as UTF-8.
void ExpectSameGlyphs(const std::string& name, const std::string& bytes,
                      const std::string& utf8Line, int encodingOfCheck = 0) {
    SubtitleStyle style;
    style.face = "DejaVu Sans";
    Loaded file(name, bytes, style);
    Loaded direct(name + ".utf8.srt", "1\n00:00:01,000 --> 00:00:03,000\n" + utf8Line + "\n\n",
                  style);
    (void)encodingOfCheck;
    Frame a(480, 200), b(480, 200);
    const OverlayRect ra = file.Draw(a, 2 * kSec);
    const OverlayRect rb = direct.Draw(b, 2 * kSec);
    ASSERT_FALSE(rb.empty()) << name;
    EXPECT_EQ(ra.left, rb.left) << name;
    EXPECT_EQ(ra.right, rb.right) << name;
    EXPECT_TRUE(a.bytes == b.bytes) << name << " renders other glyphs than the Unicode text";
}

TEST(SubtitleRender, TextInItsCodePageShowsTheRightGlyphs) {
    // Windows-1251 without a declared character set.
    const std::string cyrillic =
        "\xcf\xf0\xe8\xe2\xe5\xf2 \xec\xe8\xf0, \xea\xe0\xea \xe4\xe5\xeb\xe0? "
        "\xdd\xf2\xee \xf2\xe5\xf1\xf2 \xf1\xf3\xe1\xf2\xe8\xf2\xf0\xee\xe2";
    std::string srt;
    for (int i = 0; i < 6; ++i)
        srt += std::to_string(i + 1) + "\n00:00:0" + std::to_string(i + 1) + ",000 --> 00:00:0" +
               std::to_string(i + 2) + ",000\n" + cyrillic + "\n\n";
    ExpectSameGlyphs("ru.srt", srt, "Привет мир, как дела? Это тест субтитров");
    // Windows-1255 Hebrew, right to left.
    const std::string hebrew = "\xf9\xec\xe5\xed \xf2\xe5\xec\xed, \xee\xe4 \xf9\xec\xe5\xee\xea?";
    std::string heSrt;
    for (int i = 0; i < 6; ++i)
        heSrt += std::to_string(i + 1) + "\n00:00:0" + std::to_string(i + 1) + ",000 --> 00:00:0" +
                 std::to_string(i + 2) + ",000\n" + hebrew + "\n\n";
    ExpectSameGlyphs("he.srt", heSrt, "שלום עולם, מה שלומך?");
    // UTF-8 Japanese: glyphs DejaVu lacks come from a fallback font.
    ExpectSameGlyphs("ja.srt", "1\n00:00:01,000 --> 00:00:03,000\nこんにちは世界\n\n",
                     "こんにちは世界");
    // The fallback font draws real glyphs, not the boxes of missing ones.
    {
        Loaded ja("ja2.srt", "1\n00:00:01,000 --> 00:00:03,000\nこんにちは世界\n\n");
        Loaded missing(
            "missing.srt",
            "1\n00:00:01,000 --> 00:00:03,000\n\xf3\xbf\xbf\xbd\xf3\xbf\xbf\xbd\xf3"
            "\xbf\xbf\xbd\xf3\xbf\xbf\xbd\xf3\xbf\xbf\xbd\xf3\xbf\xbf\xbd\xf3\xbf\xbf\xbd\n\n");
        Frame a(480, 200), b(480, 200);
        ja.Draw(a, 2 * kSec);
        missing.Draw(b, 2 * kSec);
        EXPECT_FALSE(a.bytes == b.bytes);
    }
    // An SSA style with Encoding 204 names Windows-1251.
    const std::string ssa = kSsaHead + Style("R", 2, 1, 0, 204) + kSsaEvents +
                            Dialogue(1, 3, "R", "\xcf\xf0\xe8\xe2\xe5\xf2");
    SubtitleStyle style;
    style.face = "DejaVu Sans";
    Loaded file("enc.ssa", ssa, style);
    const std::string ssaUtf8 =
        kSsaHead + Style("R", 2, 1, 0, 0) + kSsaEvents + Dialogue(1, 3, "R", "Привет");
    Loaded direct("enc-utf8.ssa", ssaUtf8, style);
    Frame a(384, 288), b(384, 288);
    ASSERT_FALSE(file.Draw(a, 2 * kSec).empty());
    direct.Draw(b, 2 * kSec);
    EXPECT_TRUE(a.bytes == b.bytes);
}

TEST(SubtitleRender, UnknownFaceFallsBackWithItsWeight) {
    // A face nobody has draws like the default face of the same weight.
    const std::string srt = "1\n00:00:01,000 --> 00:00:03,000\nFallback face\n\n";
    SubtitleStyle unknown, known;
    unknown.face = "No Such Face At All";
    known.face = "DejaVu Sans";
    Loaded a("a.srt", srt, unknown), b("b.srt", srt, known);
    Frame fa(320, 240), fb(320, 240);
    ASSERT_FALSE(a.Draw(fa, 2 * kSec).empty());
    b.Draw(fb, 2 * kSec);
    EXPECT_TRUE(fa.bytes == fb.bytes);
    SubtitleStyle light = known;
    light.weight = 400;
    Loaded c("c.srt", srt, light);
    Frame fc(320, 240);
    c.Draw(fc, 2 * kSec);
    EXPECT_FALSE(fc.bytes == fb.bytes);  // the weight is what differs
}

TEST(SubtitleCharset, DetectsTheCodePageOfEightBitText) {
    EXPECT_EQ(DetectCodePage("plain ascii"), "");
    EXPECT_EQ(DetectCodePage("d\xc3\xa9j\xc3\xa0 vu"), "");  // UTF-8
    std::string ru;
    for (int i = 0; i < 8; ++i)
        ru += "\xcf\xf0\xe8\xe2\xe5\xf2 \xec\xe8\xf0, \xea\xe0\xea \xe4\xe5\xeb\xe0? ";
    EXPECT_EQ(DetectCodePage(ru), "CP1251");
    // The code page the font names wins over the detected one.
    EXPECT_EQ(DecodeSubtitleText("\xe0", 177, "CP1251"), U"\u05D0");
    EXPECT_EQ(DecodeSubtitleText("\xe0", 1, "CP1251"), U"\u0430");
    EXPECT_EQ(DecodeSubtitleText("\xe0", 1, ""), U"\u00E0");
}

TEST(SubtitleRender, BitmapEntriesUseTheColourRule) {
    // Index 1 (most frequent) is the outline, index 2 the text.
    test::SpuPicture pic;
    pic.pts = 90000;
    pic.x = 100;
    pic.y = 400;
    pic.rows = {"1111111111", "1122222211", "1122222211", "1111111111"};
    test::VobSubWriter w;
    w.Add(pic);
    Loaded s("pic.sub", w.Bytes());
    Frame f(720, 480);  // the pictures' own reference size
    s.Draw(f, kSec + kSec / 2);
    EXPECT_EQ(f.Y(104, 401), YuvFromColorRef(0xFFFFFF).y);  // text in the viewer's colour
    EXPECT_EQ(f.Y(100, 400), YuvFromColorRef(0x000000).y);  // outline in black
    EXPECT_EQ(f.Y(98, 401), 0);
    // Nothing but the picture was drawn.
    const OverlayRect lit = f.Lit();
    EXPECT_EQ(lit.left, 102);
    EXPECT_EQ(lit.top, 401);
    EXPECT_EQ(lit.right, 108);
    EXPECT_EQ(lit.bottom, 403);
}

TEST(SubtitleRender, HostileEntriesStayWithinTheWorkBound) {
    std::string longLine(10'000, 'W');
    for (std::size_t i = 7; i < longLine.size(); i += 8) longLine[i] = ' ';
    std::string file = kSsaHead + Style("S", 2, 4, 6) + Style("Z", 2, 1, 0, 0, 0) +
                       Style("H", 2, 1, 0, 0, 100000) + kSsaEvents;
    file += Dialogue(1, 9, "S", longLine);
    file += Dialogue(1, 9, "S", std::string(10'000, 'M'));  // one word wider than any frame
    file += Dialogue(1, 9, "Z", "size zero");
    file += Dialogue(1, 9, "H", "size huge");
    file += Dialogue(1, 9, "S", "{\\pos(100000,-100000)}far away");
    file += Dialogue(1, 9, "S", "{\\move(-99999,5,99999,5)}moving");
    file += Dialogue(1, 9, "S", "{\\k10}a{\\k10}b", "Karaoke");
    std::string sizes;  // a new font for every letter
    for (int i = 1; i <= 300; ++i) sizes += "{\\fs" + std::to_string(i) + "}a";
    file += Dialogue(1, 9, "S", sizes);
    for (int i = 0; i < 1000; ++i) file += Dialogue(1, 9, "S", "crowd " + std::to_string(i));
    Loaded s("hostile.ssa", file);
    Frame f(640, 360);
    const std::int64_t bound = SubtitleWorkBound(640 * 360);
    std::int64_t maxWork = 0;
    for (int i = 0; i < 40; ++i) {
        s.Draw(f, kSec + i * kSec / 10);
        maxWork = std::max(maxWork, s.renderer.LastWork());
        EXPECT_LE(s.renderer.LastWork(), bound) << "frame " << i;
    }
    EXPECT_GT(maxWork, 0);
    EXPECT_LE(s.renderer.PreparedCount(), 40u * kMaxPreparesPerFrame);
}

TEST(SubtitleRender, CorpusFilesRender) {
    const auto dir = test::CorpusDir() / "gaupol";
    if (!std::filesystem::exists(dir))
        GTEST_SKIP() << "no shared corpus at " << dir;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        SubtitleManager manager;
        SubtitleRenderer renderer(&manager);
        std::string path = entry.path().string();
        std::filesystem::path copy;
        if (entry.path().filename() == "mpl2.txt") {
            copy = test::MakeTempDir("corpus") / "mpl2.mpl";
            std::filesystem::copy_file(entry.path(), copy);
            path = copy.string();
        }
        if (!manager.Load(path, 25, 1))
            continue;
        Frame f(640, 360);
        int drawn = 0;
        std::lock_guard lock(manager.Mutex());
        for (const SubtitleEntry& e : std::vector<SubtitleEntry>(manager.Set()->entries)) {
            const std::int64_t t = e.start + (e.end - e.start) / 2 + 20'000;
            drawn += renderer.RenderSubtitles(f.bytes.data(), f.layout, t) ? 1 : 0;
            EXPECT_LE(renderer.LastWork(), SubtitleWorkBound(640 * 360)) << path;
        }
        EXPECT_GT(drawn, 0) << path;
    }
}

}  // namespace
}  // namespace morvent
