// The playlist panel: row geometry under scrolling, the PLAYLIST element's
// derived defaults, and the painted rows read back from a bitmap.
#include "skin/playlist_panel.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/test_env.h"
#include "platform/gfx/text.h"
#include "skin/skin.h"
#include "store/xml_document.h"

// Under LeakSanitizer: fontconfig, reading its configuration files at
// start-up, drops one small block that nothing frees.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

namespace morvent::skin {
namespace {

namespace fs = std::filesystem;

TEST(PanelLayout, RowsUnderThePointerAndScrolling) {
    // 10 rows of 20 in an area 50 high at y 100..150: 150 pixels to scroll.
    const PanelLayout l({10, 100, 210, 150}, 20, 10);
    EXPECT_EQ(l.MaxScroll(), 150);
    struct Case {
        int x, y;
        std::int64_t scroll, row;
    } cases[] = {
        {10, 100, 0, 0},   {50, 119, 0, 0},   {50, 120, 0, 1},  {50, 149, 0, 2},
        {50, 100, 35, 1},  {50, 104, 35, 1},  {50, 105, 35, 2},  // (y - top + scroll) / height
        {50, 149, 150, 9}, {50, 149, 999, 9},                    // scroll clamped to the end
        {50, 99, 0, -1},   {50, 150, 0, -1},  {9, 110, 0, -1},  {210, 110, 0, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(l.RowAt(c.x, c.y, c.scroll), c.row) << c.x << "," << c.y << " at " << c.scroll;
    // Below the last entry of a short list nothing is hit.
    EXPECT_EQ(PanelLayout({0, 0, 100, 100}, 20, 2).RowAt(5, 45, 0), -1);

    EXPECT_EQ(l.VisibleRows(0), (std::pair<std::int64_t, std::int64_t>{0, 3}));
    EXPECT_EQ(l.VisibleRows(35), (std::pair<std::int64_t, std::int64_t>{1, 5}));  // 35..85
    EXPECT_EQ(l.VisibleRows(150), (std::pair<std::int64_t, std::int64_t>{7, 10}));
    EXPECT_EQ(PanelLayout({0, 0, 100, 100}, 20, 0).VisibleRows(0),
              (std::pair<std::int64_t, std::int64_t>{0, 0}));
    EXPECT_EQ(l.RowRect(3, 35), (gfx::Rect{10, 125, 210, 145}));
}

TEST(PanelLayout, SelectionIsScrolledIntoViewAndNoFurther) {
    const PanelLayout l({0, 0, 100, 50}, 20, 10);
    struct Case {
        std::int64_t row, scroll, want;
    } cases[] = {
        {0, 0, 0},     {1, 0, 0},     // already whole
        {2, 0, 10},    {9, 0, 150},   // below: its bottom at the area's bottom
        {3, 100, 60},  {0, 150, 0},   // above: its top at the area's top
        {5, 100, 100}, {-1, 40, 40},  // shown, or no selection: unchanged
        {12, 40, 40},  {4, 500, 80},  // past the end: unchanged but clamped
    };
    for (const Case& c : cases)
        EXPECT_EQ(l.ScrollToShow(c.row, c.scroll), c.want) << c.row << " from " << c.scroll;
    // A row taller than the area shows from its top.
    EXPECT_EQ(PanelLayout({0, 0, 100, 30}, 52, 5).ScrollToShow(2, 0), 104);
}

std::unique_ptr<Skin> Read(const std::string& xml) {
    XmlDocument doc;
    if (!doc.Parse(xml.c_str()))
        return nullptr;
    std::string errors;
    return ReadSkin(doc.Root(), "", kSkinVersion, SkinKind::kFile, &errors);
}

const PlaylistElement& OnlyPlaylist(const Skin& s) {
    return *s.switches.at(0).states.at(0).playlist;
}

TEST(PanelElement, DefaultsDeriveFromTheRow) {
    auto plain = Read(R"(<SKIN><SWITCH name="S"><STATE name="A">
        <PLAYLIST height="24" textcolor="#102030" activecolor="#ffffff" playcolor="#ff0000"/>
      </STATE></SWITCH></SKIN>)");
    ASSERT_NE(plain, nullptr);
    const PlaylistElement& p = OnlyPlaylist(*plain);
    EXPECT_EQ(p.fontHeight, 21);  // 7/8 of the row
    EXPECT_EQ(p.font, "Arial");
    EXPECT_EQ(p.fontBold, 600);
    EXPECT_EQ(p.thumbLineHeight, 48);  // twice the row
    EXPECT_EQ(p.thumbFontHeight, 16);  // the row font at 8/10
    EXPECT_EQ(p.thumbPlayColor, 0xFFFF0000u);
    EXPECT_EQ(p.thumbActiveColor, 0xFFFFFFFFu);
    EXPECT_NE(p.thumbTextColor, p.textColor);  // a step quieter, not the same ink

    auto thumbs = Read(R"(<SKIN><SWITCH name="S"><STATE name="A">
        <PLAYLIST height="16" fontheight="12" font="DejaVu Sans" ThumbLineHeight="60"
                  textcolor="#102030" ThumbPlayColor="#00ff00"/>
      </STATE></SWITCH></SKIN>)");
    ASSERT_NE(thumbs, nullptr);
    const PlaylistElement& t = OnlyPlaylist(*thumbs);
    EXPECT_EQ(t.thumbLineHeight, 60);
    EXPECT_EQ(t.thumbFont, "DejaVu Sans");
    EXPECT_EQ(t.thumbFontHeight, 14);  // 7/8 of the row height
    EXPECT_EQ(t.thumbTextColor, 0xFF102030u);
    EXPECT_EQ(t.thumbPlayColor, 0xFF00FF00u);

    // Heights that would ask the font layer for something else are kept sane.
    auto odd = Read(R"(<SKIN><SWITCH name="S"><STATE name="A">
        <PLAYLIST height="1" fontheight="-40" ThumbLineHeight="x" ThumbFontHeight="0"/>
      </STATE></SWITCH></SKIN>)");
    ASSERT_NE(odd, nullptr);
    const PlaylistElement& o = OnlyPlaylist(*odd);
    EXPECT_EQ(o.fontHeight, 1);
    EXPECT_EQ(o.thumbLineHeight, 1);
    EXPECT_EQ(o.thumbFontHeight, 1);
}

// Rows from a table; entry i's thumbnail is a solid colour when it has one.
struct FakeRows final : PanelRows {
    std::vector<std::string> titles;
    std::int64_t selected = -1, playing = -1;
    std::int64_t withPicture = -1;
    std::int64_t Count() const override { return static_cast<std::int64_t>(titles.size()); }
    std::int64_t Selected() const override { return selected; }
    std::int64_t Playing() const override { return playing; }
    void Row(std::int64_t i, bool withThumbnail, PanelRow* row) const override {
        row->title = titles[static_cast<std::size_t>(i)];
        row->detail = "0:05";
        if (withThumbnail && i == withPicture) {
            row->hasThumbnail = true;
            // B, G, R bytes, bottom-up: the top half red, the bottom half blue.
            for (int y = 0; y < kThumbnailHeight; ++y)
                for (int x = 0; x < kThumbnailWidth; ++x) {
                    std::uint8_t* p = row->thumbnail.data() + y * kThumbnailStride + x * 3;
                    const bool bottomHalf = y < kThumbnailHeight / 2;
                    p[0] = bottomHalf ? 0xFF : 0;
                    p[2] = bottomHalf ? 0 : 0xFF;
                }
        }
    }
};

PlaylistElement TestElement() {
    PlaylistElement e;
    e.height = 20;
    e.thumbLineHeight = 52;
    e.font = e.thumbFont = "DejaVu Sans";
    e.fontHeight = 14;
    e.thumbFontHeight = 13;
    e.back.fill(gfx::MakeColor(0x20, 0x20, 0x20));
    e.active.fill(gfx::MakeColor(0x00, 0x00, 0xC0));
    e.textColor = e.thumbTextColor = gfx::MakeColor(0xC0, 0xC0, 0xC0);
    e.activeColor = e.thumbActiveColor = gfx::MakeColor(0xFF, 0xFF, 0xFF);
    e.playColor = e.thumbPlayColor = gfx::MakeColor(0xFF, 0xC0, 0x00);
    return e;
}

int CountColour(const gfx::Bitmap& b, const gfx::Rect& r, Color c) {
    int n = 0;
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x) n += b.pixel(x, y) == c ? 1 : 0;
    return n;
}

TEST(PanelPainting, SelectedGradientPlayingInkAndNothingOutside) {
    Skin skin;
    const PlaylistElement e = TestElement();
    const PlaylistPanel panel(skin, e);
    FakeRows rows;
    rows.titles = {"alpha", "beta", "gamma", "delta", "epsilon"};
    rows.selected = 1;
    rows.playing = 2;
    const Color outside = gfx::MakeColor(1, 2, 3);
    gfx::Bitmap b(300, 200, outside);
    const gfx::Rect area{20, 30, 220, 80};  // 2.5 rows
    panel.Paint(b, area, false, 0, rows);
    // The selected row carries the active gradient (its right end has no text).
    EXPECT_EQ(b.pixel(215, 55), e.active[0]);
    EXPECT_EQ(b.pixel(215, 35), e.back[0]);
    // The playing row's title is in the playing colour; the others are not.
    EXPECT_GT(CountColour(b, {20, 70, 220, 80}, e.playColor), 0);
    EXPECT_EQ(CountColour(b, {20, 30, 220, 70}, e.playColor), 0);
    EXPECT_GT(CountColour(b, {20, 50, 220, 70}, e.activeColor), 0);
    // The list is twice the area's height: a mark half its height at the
    // top of the right edge says so.
    EXPECT_NE(b.pixel(217, 40), e.back[0]);
    EXPECT_EQ(b.pixel(217, 60), e.active[0]);
    // The half row at the bottom is cut at the area; nothing spills.
    for (int x = 0; x < 300; ++x) {
        EXPECT_EQ(b.pixel(x, 80), outside) << x;
        EXPECT_EQ(b.pixel(x, 29), outside) << x;
    }
    // Scrolled by 30, the selected row (20..40 in the list) starts the area
    // at its second half.
    panel.Paint(b, area, false, 30, rows);
    EXPECT_EQ(b.pixel(215, 31), e.active[0]);
    EXPECT_EQ(b.pixel(215, 41), e.back[0]);
}

TEST(PanelPainting, ThumbnailRowsShowThePictureWhereItBelongs) {
    Skin skin;
    const PlaylistElement e = TestElement();
    const PlaylistPanel panel(skin, e);
    FakeRows rows;
    rows.titles = {"one", "two", "three"};
    rows.withPicture = 1;
    gfx::Bitmap b(300, 200, 0);
    const gfx::Rect area{0, 0, 300, 156};
    panel.Paint(b, area, true, 0, rows);
    // Row 1 spans 52..104; its 64 x 48 picture is centred in it, after the
    // indent: top-down, the red half above the blue one.
    const int left = kPanelTextIndent, top = 52 + (52 - 48) / 2;
    EXPECT_EQ(b.pixel(left, top), gfx::MakeColor(0xFF, 0, 0));
    EXPECT_EQ(b.pixel(left + 63, top + 23), gfx::MakeColor(0xFF, 0, 0));
    EXPECT_EQ(b.pixel(left + 63, top + 24), gfx::MakeColor(0, 0, 0xFF));
    EXPECT_EQ(b.pixel(left, top + 47), gfx::MakeColor(0, 0, 0xFF));
    EXPECT_NE(b.pixel(left + 64, top), gfx::MakeColor(0xFF, 0, 0));
    // Rows without a picture keep a frame in its place, never a stale picture.
    EXPECT_NE(b.pixel(left + 10, 2 + 10), gfx::MakeColor(0xFF, 0, 0));
    EXPECT_NE(b.pixel(left + 10, 104 + 2 + 10), gfx::MakeColor(0xFF, 0, 0));
}

TEST(PanelPainting, GroundIsGreyedWhileTheListIsEmpty) {
    const fs::path dir = test::MakeTempDir("panel-ground");
    ASSERT_TRUE(gfx::WriteBmpFile((dir / "g.bmp").string(),
                                  gfx::Bitmap(8, 8, gfx::MakeColor(0x20, 0x60, 0xE0))));
    XmlDocument doc;
    ASSERT_TRUE(doc.Parse(R"(<SKIN><SWITCH name="S"><STATE name="A">
        <PLAYLIST height="20" ground="g.bmp" font="DejaVu Sans"/>
      </STATE></SWITCH></SKIN>)"));
    std::string errors;
    auto skin = ReadSkin(doc.Root(), dir.string() + "/", kSkinVersion, SkinKind::kFile, &errors);
    fs::remove_all(dir);
    ASSERT_NE(skin, nullptr) << errors;
    const PlaylistElement& e = OnlyPlaylist(*skin);
    ASSERT_GE(e.ground, 0);
    ASSERT_GE(e.grayGround, 0);  // derived: the skin names none
    const PlaylistPanel panel(*skin, e);
    FakeRows rows;
    gfx::Bitmap b(100, 100, 0);
    panel.Paint(b, {10, 10, 90, 90}, false, 0, rows);
    const Color empty = b.pixel(50, 80);
    EXPECT_EQ(gfx::ColorR(empty), gfx::ColorG(empty));
    EXPECT_EQ(gfx::ColorG(empty), gfx::ColorB(empty));
    EXPECT_EQ(b.pixel(5, 5), 0u);  // nothing outside the area
    rows.titles = {"one"};
    panel.Paint(b, {10, 10, 90, 90}, false, 0, rows);
    EXPECT_EQ(b.pixel(50, 80), gfx::MakeColor(0x20, 0x60, 0xE0));  // the ground itself
}

TEST(PanelText, LongNamesEndInAnEllipsisAndDurationsRead) {
    gfx::FontDesc d;
    d.face = "DejaVu Sans";
    d.height = 14;
    auto font = gfx::OpenFont(d);
    ASSERT_TRUE(font);
    const gfx::Font& f = **font;
    EXPECT_EQ(FitText(f, "short", 200), U"short");
    const std::u32string cut = FitText(f, "a rather long title that will not fit", 80);
    ASSERT_FALSE(cut.empty());
    EXPECT_EQ(cut.back(), U'\u2026');
    EXPECT_LE(f.Measure(cut).cx, 80);
    EXPECT_NE(cut[cut.size() - 2], U' ');
    // Cyrillic and Japanese names are cut by characters, not bytes.
    const std::u32string ru =
        FitText(f,
                "\xD0\x94\xD0\xBB\xD0\xB8\xD0\xBD\xD0\xBD\xD0\xBE\xD0\xB5"
                "\xD0\xBD\xD0\xB0\xD0\xB7\xD0\xB2\xD0\xB0\xD0\xBD\xD0\xB8\xD0\xB5",
                50);
    EXPECT_EQ(ru.substr(0, 2), U"\u0414\u043b");
    EXPECT_EQ(ru.back(), U'\u2026');
    EXPECT_EQ(FitText(f, "\xE6\x98\xA0\xE7\x94\xBB", 500), U"\u6620\u753b");
    EXPECT_EQ(FitText(f, "anything", 0), U"\u2026");

    const struct {
        std::int64_t t;
        const char* text;
    } durations[] = {{0, ""},
                     {-5, ""},
                     {9'999'999, "0:00"},
                     {50'000'000, "0:05"},
                     {36'610'000'000, "1:01:01"},
                     {2'450'000'000, "4:05"}};
    for (const auto& c : durations) EXPECT_EQ(FormatDuration(c.t), c.text) << c.t;
}

TEST(PanelPainting, BusyAnimationMovesAndStaysInItsCircle) {
    const Color black = gfx::MakeColor(0, 0, 0);
    gfx::Bitmap a(60, 60, black), b(60, 60, black);
    DrawBusyAnimation(a, {30, 30}, 12, 0, gfx::MakeColor(0xFF, 0xFF, 0xFF));
    DrawBusyAnimation(b, {30, 30}, 12, 1, gfx::MakeColor(0xFF, 0xFF, 0xFF));
    EXPECT_FALSE(a == b);  // a step moves it
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 60; ++x) {
            const int dx = x - 30, dy = y - 30;
            if (dx * dx + dy * dy > 18 * 18) {
                EXPECT_EQ(a.pixel(x, y), black) << x << "," << y;
            }
        }
    // The brightest dot sits at the top at step 0 and one twelfth on at step 1.
    EXPECT_GT(gfx::ColorR(a.pixel(30, 18)), gfx::ColorR(b.pixel(30, 18)));
    DrawBusyAnimation(a, {-100, -100}, 12, 3, 0xFFFFFFFF);  // off the bitmap: nothing, no crash
}

}  // namespace
}  // namespace morvent::skin
