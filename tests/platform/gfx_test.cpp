// Bitmaps, bitmap files, regions and text drawing.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/test_env.h"
#include "platform/gfx/bitmap.h"
#include "platform/gfx/region.h"
#include "platform/gfx/text.h"

// Under LeakSanitizer: fontconfig, reading its configuration files at
// start-up, drops one small block that nothing frees for the life of the
// process. Only one definition may exist in this test binary.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

namespace morvent::gfx {
namespace {

// ------------------------------------------------------------ BMP builder

void Put16(std::string& s, unsigned v) {
    // Both writers store their value little-endian, low byte first, as bitmap files require.
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}
void Put32(std::string& s, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// BmpLayout describes one file for MakeBmp. Rows are written exactly as given, apart from padding.
struct BmpLayout {
    int width = 0;
    int height = 0;  // negative: top-down
    int bpp = 24;
    // 0 means no compression. The cases also use 3 and 6 with masks, for bit fields without and
    // with an alpha mask.
    std::uint32_t compression = 0;
    std::vector<std::uint32_t> masks;    // written after a 40-byte header
    // Each entry is written as blue, green and red bytes. A fourth zero byte follows unless
    // headerSize is 12.
    std::vector<std::uint32_t> palette;  // 0x00RRGGBB entries
    std::vector<std::string> rows;       // packed pixel bytes, in file order
    int headerSize = 40;                 // 12 writes the core header
};

// A bitmap file as a writer would lay it out, each row padded to 4 bytes.
std::string MakeBmp(const BmpLayout& s) {
    // The core header holds 16-bit width and height and no compression. The 40-byte form writes
    // width, height, planes, depth and compression, then zeros for size and resolution, the
    // palette count, and zero important colours.
    std::string info;
    Put32(info, s.headerSize);
    if (s.headerSize == 12) {
        Put16(info, s.width);
        Put16(info, s.height);
        Put16(info, 1);
        Put16(info, s.bpp);
    } else {
        Put32(info, s.width);
        Put32(info, static_cast<std::uint32_t>(s.height));
        Put16(info, 1);
        Put16(info, s.bpp);
        Put32(info, s.compression);
        Put32(info, 0);
        Put32(info, 0);
        Put32(info, 0);
        Put32(info, static_cast<std::uint32_t>(s.palette.size()));
        Put32(info, 0);
        // resize pads any larger headerSize with zeros, so the masks and palette start where the
        // header says they do.
        info.resize(s.headerSize, '\0');
    }
    for (auto m : s.masks) Put32(info, m);
    for (auto c : s.palette) {
        info += static_cast<char>(c & 0xFF);
        info += static_cast<char>((c >> 8) & 0xFF);
        info += static_cast<char>((c >> 16) & 0xFF);
        if (s.headerSize != 12)
            info += '\0';
    }
    std::string pixels;
    for (auto row : s.rows) {
        // Example: a 2-pixel 24-bit row of 6 bytes is padded to 8.
        row.resize((row.size() + 3) / 4 * 4, '\0');
        pixels += row;
    }
    std::string out = "BM";
    // The file header is 14 bytes: "BM", the total size, a reserved zero and the pixel offset. A 2
    // x 2 24-bit file is 14 + 40 + 16 = 70 bytes with its pixels at offset 54.
    Put32(out, static_cast<std::uint32_t>(14 + info.size() + pixels.size()));
    Put32(out, 0);
    Put32(out, static_cast<std::uint32_t>(14 + info.size()));
    return out + info + pixels;
}

// Bytes keeps only the low byte of each int, so values 0 to 255 give the byte of that value.
std::string Bytes(std::initializer_list<int> b) {
    std::string s;
    for (int v : b) s += static_cast<char>(v);
    return s;
}

constexpr Color kRed = MakeColor(255, 0, 0);
constexpr Color kGreen = MakeColor(0, 255, 0);
constexpr Color kBlue = MakeColor(0, 0, 255);
constexpr Color kWhite = MakeColor(255, 255, 255);
constexpr Color kBlack = MakeColor(0, 0, 0);

// ------------------------------------------------------------ BMP reading

struct DepthCase {
    const char* name;
    BmpLayout layout;
    // Expected pixels, top row first.
    std::vector<std::vector<Color>> want;
};

// Traces: in the 1-bit case the first file row 0b101 is the bottom row, giving white, black,
// white. In the 24-bit case, bytes 255, 0, 0 are in blue-green-red order and read as blue. In the
// 5-6-5 case, bytes E0 07 give 0x07E0, which is full green.
TEST(Bmp, ReadsEveryDepthAndOrientation) {
    const std::vector<DepthCase> cases = {
        {"1 bpp, palette, bottom-up",
         {3, 2, 1, 0, {}, {0x000000, 0xFFFFFF}, {Bytes({0b10100000}), Bytes({0b01000000})}},
         {{kBlack, kWhite, kBlack}, {kWhite, kBlack, kWhite}}},
        {"4 bpp, short palette, top-down",
         {3,
          -2,
          4,
          0,
          {},
          {0xFF0000, 0x00FF00, 0x0000FF},
          {Bytes({0x01, 0x20}), Bytes({0x21, 0x00})}},
         {{kRed, kGreen, kBlue}, {kBlue, kGreen, kRed}}},
        {"8 bpp, index past palette is black",
         {2, 1, 8, 0, {}, {0x0000FF, 0x00FF00}, {Bytes({1, 200})}},
         {{kGreen, kBlack}}},
        {"16 bpp 5-5-5", {2, 1, 16, 0, {}, {}, {Bytes({0x00, 0x7C, 0x1F, 0x00})}}, {{kRed, kBlue}}},
        {"16 bpp 5-6-5 bit fields",
         {2, 1, 16, 3, {0xF800, 0x07E0, 0x001F}, {}, {Bytes({0xE0, 0x07, 0x00, 0xF8})}},
         {{kGreen, kRed}}},
        {"24 bpp, padded rows, bottom-up",
         {1, 2, 24, 0, {}, {}, {Bytes({255, 0, 0}), Bytes({0, 0, 255})}},
         {{kRed}, {kBlue}}},
        {"24 bpp, core header", {1, 1, 24, 0, {}, {}, {Bytes({0, 255, 0})}, 12}, {{kGreen}}},
        {"32 bpp, unused fourth byte reads opaque",
         {2, 1, 32, 0, {}, {}, {Bytes({0, 0, 255, 0, 255, 0, 0, 0})}},
         {{kRed, kBlue}}},
        {"32 bpp, fourth byte kept as alpha",
         {2, 1, 32, 0, {}, {}, {Bytes({0, 0, 255, 128, 255, 0, 0, 0})}},
         {{MakeColor(255, 0, 0, 128), MakeColor(0, 0, 255, 0)}}},
        {"32 bpp bit fields with an alpha mask",
         {1,
          1,
          32,
          6,
          {0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000},
          {},
          {Bytes({10, 20, 30, 40})}},
         {{MakeColor(10, 20, 30, 40)}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto bmp = ReadBmp(MakeBmp(c.layout));
        ASSERT_TRUE(bmp.ok()) << bmp.error().what();
        ASSERT_EQ(bmp->height(), static_cast<int>(c.want.size()));
        ASSERT_EQ(bmp->width(), static_cast<int>(c.want[0].size()));
        // The reader keeps the file's row order: a positive height means bottom-up.
        EXPECT_EQ(bmp->bottomUp(), c.layout.height > 0);
        for (int y = 0; y < bmp->height(); ++y) {
            for (int x = 0; x < bmp->width(); ++x) {
                EXPECT_EQ(bmp->pixel(x, y), c.want[y][x]) << "at " << x << "," << y;
            }
        }
    }
}

Bitmap TestPicture(int w, int h) {
    // Every channel stays below 256 for the 5 x 3 picture used here, and alpha is 255 so a 24-bit
    // file can hold it exactly.
    Bitmap b(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) b.setPixel(x, y, MakeColor(x * 40, y * 50, (x + y) * 20, 255));
    return b;
}

TEST(Bmp, WriteReadRoundTrips) {
    // TempHome provides a temporary directory, so the test writes no files outside it.
    test::TempHome home;
    for (int bpp : {24, 32}) {
        for (bool bottomUp : {true, false}) {
            SCOPED_TRACE(std::to_string(bpp) + (bottomUp ? " bottom-up" : " top-down"));
            // Width 5 makes 24-bit rows need padding.
            Bitmap pic = TestPicture(5, 3);
            pic.setBottomUp(bottomUp);
            const std::string path = (home.path() / "pic.bmp").string();
            ASSERT_TRUE(WriteBmpFile(path, pic, bpp).ok());
            auto back = ReadBmpFile(path);
            ASSERT_TRUE(back.ok()) << back.error().what();
            EXPECT_EQ(*back, pic);
            EXPECT_EQ(back->bottomUp(), bottomUp);
        }
    }
    // Alpha survives a 32-bit file but not a 24-bit one.
    Bitmap alpha(1, 1, MakeColor(1, 2, 3, 77));
    EXPECT_EQ(ReadBmp(*WriteBmp(alpha, 32))->pixel(0, 0), MakeColor(1, 2, 3, 77));
    EXPECT_EQ(ReadBmp(*WriteBmp(alpha, 24))->pixel(0, 0), MakeColor(1, 2, 3, 255));
    // Only depths 24 and 32 are written, and an empty bitmap is refused.
    EXPECT_FALSE(WriteBmp(alpha, 8).ok());
    EXPECT_FALSE(WriteBmp(Bitmap(), 24).ok());
}

TEST(Bmp, DamagedFilesGiveClearErrors) {
    // The base file is 2 x 2 at 24 bits. Its header field offsets are 10 for the pixel offset, 14
    // for header size, 18 for width, 22 for height, 28 for depth and 30 for compression.
    const BmpLayout good{
        2, 2, 24, 0, {}, {}, {Bytes({0, 0, 0, 0, 0, 0}), Bytes({0, 0, 0, 0, 0, 0})}};
    const std::string base = MakeBmp(good);
    auto with32 = [&](std::size_t at, std::uint32_t v) {
        std::string s = base;
        for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
        return s;
    };
    // size patches width at 18 and height at 22, so both can go out of range together.
    auto size = [&](std::uint32_t w, std::uint32_t h) {
        std::string s = base;
        for (int i = 0; i < 4; ++i) s[18 + i] = static_cast<char>((w >> (8 * i)) & 0xFF);
        for (int i = 0; i < 4; ++i) s[22 + i] = static_cast<char>((h >> (8 * i)) & 0xFF);
        return s;
    };
    auto with16 = [&](std::size_t at, unsigned v) {
        std::string s = base;
        s[at] = static_cast<char>(v & 0xFF);
        s[at + 1] = static_cast<char>(v >> 8);
        return s;
    };
    struct Case {
        const char* name;
        std::string data;
        const char* error;
    };
    // 0xFFFFFFFF is a width of -1. 0x80000000 is the most negative height, which cannot be
    // negated. 30000 x 30000 is 900 million pixels. A height of 20000 needs 8 bytes per row, far
    // more than the file holds.
    const std::vector<Case> cases = {
        {"empty", "", "too short"},
        {"wrong signature", "XY" + base.substr(2), "signature"},
        {"header size 0", with32(14, 0), "header size"},
        {"header size huge", with32(14, 0x7FFFFFFF), "header size"},
        {"header cut off", base.substr(0, 30), "header truncated"},
        {"zero width", with32(18, 0), "no pixels"},
        {"negative width", with32(18, 0xFFFFFFFF), "no pixels"},
        {"most negative height", with32(22, 0x80000000), "beyond the limit"},
        {"huge width", with32(18, 1000000), "beyond the limit"},
        // Within the per-side limit, beyond the pixel-count limit.
        {"huge area", size(30000, 30000), "beyond the limit"},
        {"depth 7", with16(28, 7), "depth"},
        {"RLE8", with32(30, 1), "compression"},
        {"bit fields on 24 bits", with32(30, 3), "16 or 32"},
        {"pixel offset past end", with32(10, 0xFFFFFFF0), "outside the file"},
        {"pixels cut short", base.substr(0, base.size() - 1), "truncated"},
        {"height larger than data", with32(22, 20000), "truncated"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = ReadBmp(c.data, "skin.bmp");
        ASSERT_FALSE(r.ok());
        EXPECT_NE(r.error().what().find(c.error), std::string::npos) << r.error().what();
        EXPECT_NE(r.error().what().find("skin.bmp"), std::string::npos);
    }
    EXPECT_FALSE(ReadBmpFile("/nonexistent/skin.bmp").ok());
}

// ------------------------------------------------------------ Bitmap ops

TEST(Bitmap, BlitAndBlendClipAtEveryEdge) {
    Bitmap dst(4, 4, kBlack);
    Bitmap src(3, 3, kRed);
    // The red square covers columns -1 to 1 and rows 2 to 4. Only columns 0 to 1 and rows 2 to 3
    // land, which gives 4 pixels.
    dst.Blit(src, -1, 2);  // one column off the left, one row off the bottom
    int red = 0;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) red += dst.pixel(x, y) == kRed;
    EXPECT_EQ(red, 4);
    EXPECT_EQ(dst.pixel(1, 3), kRed);
    EXPECT_EQ(dst.pixel(2, 3), kBlack);

    Bitmap half(2, 2, MakeColor(255, 255, 255, 128));
    Bitmap canvas(2, 2, kBlack);
    canvas.AlphaBlend(half, half.bounds(), 1, 1);
    EXPECT_EQ(canvas.pixel(0, 0), kBlack);
    // White at alpha 128 over black gives about half of 255, which is 128, and it lands only on
    // (1, 1) because the source is offset by one.
    EXPECT_EQ(canvas.pixel(1, 1), MakeColor(128, 128, 128));
    canvas.AlphaBlend(half, half.bounds(), 0, 0, 0);  // opacity 0 draws nothing
    EXPECT_EQ(canvas.pixel(0, 0), kBlack);
    // Blending onto a transparent pixel keeps the source colour.
    Bitmap clear(1, 1, 0);
    // The target (colour 0) has zero alpha, so the result takes the source's colour and alpha
    // unchanged.
    clear.AlphaBlend(half, half.bounds(), 0, 0);
    EXPECT_EQ(clear.pixel(0, 0), MakeColor(255, 255, 255, 128));

    // Scrolling a bitmap within itself, both ways.
    Bitmap strip(1, 4);
    // Row y holds red y, so any smear from copying in the wrong direction would show as a repeated
    // value.
    for (int y = 0; y < 4; ++y) strip.setPixel(0, y, MakeColor(y, 0, 0));
    Bitmap down = strip;
    // Rect is left, top, right, bottom. Rows 0 to 2 move down one while overlapping themselves,
    // and rows 1 to 3 of up move up one.
    down.Blit(down, Rect{0, 0, 1, 3}, 0, 1);
    Bitmap up = strip;
    up.Blit(up, Rect{0, 1, 1, 4}, 0, 0);
    for (int y = 0; y < 3; ++y) {
        EXPECT_EQ(down.pixel(0, y + 1), MakeColor(y, 0, 0));
        EXPECT_EQ(up.pixel(0, y), MakeColor(y + 1, 0, 0));
    }

    EXPECT_TRUE(Bitmap(-1, 5).empty());
    // kMaxBitmapDimension squared is beyond what a bitmap allows, so that size gives an empty
    // bitmap, as a negative width does.
    EXPECT_TRUE(Bitmap(kMaxBitmapDimension, kMaxBitmapDimension).empty());
    // The colour reference keeps red in the low byte, so 0x40 is red and 0xFF is blue.
    EXPECT_EQ(ColorFromColorRef(0x00FF8040), MakeColor(0x40, 0x80, 0xFF));
}

// ------------------------------------------------------------ Regions

// Every pixel of a 20 x 20 area: is it in the region?
std::vector<bool> Pixels(const Region& r) {
    // The samples run from -2 to 17 in row-major order, covering both test squares with a margin.
    // The same index means the same point in every region.
    std::vector<bool> v;
    for (int y = -2; y < 18; ++y)
        for (int x = -2; x < 18; ++x) v.push_back(r.Contains(x, y));
    return v;
}

void ExpectCanonical(const Region& r) {
    // Canonical here means no empty rectangle and no two rectangles that share a pixel. This is
    // checked pairwise.
    const auto& rs = r.rects();
    for (std::size_t i = 0; i < rs.size(); ++i) {
        EXPECT_FALSE(rs[i].empty());
        for (std::size_t j = i + 1; j < rs.size(); ++j) {
            EXPECT_TRUE(rs[i].Intersect(rs[j]).empty()) << "rectangles overlap";
        }
    }
}

TEST(Region, AlgebraMatchesPixelSets) {
    // With a = [0,10) squared and b = [5,15) squared, the overlap is 25, so the union is 175, a
    // minus b is 75 and the xor is 150.
    const Region a(Rect{0, 0, 10, 10});
    const Region b(Rect{5, 5, 15, 15});
    // The ring is the 9 x 9 square minus the 3 x 3 hole from 3 to 6, which leaves 81 - 9 = 72
    // pixels.
    const Region ring = Region(Rect{0, 0, 9, 9}).Subtract(Region(Rect{3, 3, 6, 6}));
    struct Case {
        const char* name;
        Region got;
        std::function<bool(bool, bool)> op;
        const Region* lhs;
        const Region* rhs;
        std::int64_t area;
    };
    const std::vector<Case> cases = {
        {"union", a.Union(b), [](bool p, bool q) { return p || q; }, &a, &b, 175},
        {"intersect", a.Intersect(b), [](bool p, bool q) { return p && q; }, &a, &b, 25},
        {"subtract", a.Subtract(b), [](bool p, bool q) { return p && !q; }, &a, &b, 75},
        {"xor", a.Xor(b), [](bool p, bool q) { return p != q; }, &a, &b, 150},
        {"ring union square", ring.Union(b), [](bool p, bool q) { return p || q; }, &ring, &b,
         72 + 100 - 16 + 1},
        {"ring minus square", ring.Subtract(b), [](bool p, bool q) { return p && !q; }, &ring, &b,
         72 - 15},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectCanonical(c.got);
        EXPECT_EQ(c.got.Area(), c.area);
        auto p = Pixels(*c.lhs), q = Pixels(*c.rhs), g = Pixels(c.got);
        // Every sampled point must agree with the boolean rule applied to the operands, not just
        // the area.
        for (std::size_t i = 0; i < g.size(); ++i) ASSERT_EQ(g[i], c.op(p[i], q[i])) << i;
    }
    EXPECT_EQ(ring.Area(), 72);
    EXPECT_EQ(a.Union(b).bounds(), (Rect{0, 0, 15, 15}));
    EXPECT_TRUE(a.Subtract(a).empty());
    EXPECT_TRUE(a.Intersect(Region()).empty());
    EXPECT_EQ(Region().Union(a), a);
    // Pieces that together form a rectangle come out as that rectangle.
    EXPECT_EQ(Region(Rect{0, 0, 5, 10}).Union(Region(Rect{5, 0, 10, 10})), a);
    // Equality compares the canonical rectangles, so two halves must merge into exactly a's single
    // rectangle.
    EXPECT_EQ(Region(Rect{0, 0, 10, 4}).Union(Region(Rect{0, 4, 10, 10})), a);
    EXPECT_TRUE(Region(Rect{3, 3, 3, 8}).empty());
    Region moved = b;
    moved.Offset(-5, -5);
    EXPECT_EQ(moved, Region(Rect{0, 0, 10, 10}));
}

TEST(Region, FromBitmapSkipsTheKeyColour) {
    // A plus sign on a magenta key; the key's alpha byte does not matter.
    const Color key = MakeColor(255, 0, 255);
    // The white column at x 2 and the blue row at y 2 form a plus of 5 + 5 - 1 = 9 pixels. The
    // magenta pixel at (0, 0) with zero alpha still counts as key.
    Bitmap bmp(5, 5, key);
    bmp.Fill(Rect{2, 0, 3, 5}, kWhite);
    bmp.Fill(Rect{0, 2, 5, 3}, kBlue);
    bmp.setPixel(0, 0, MakeColor(255, 0, 255, 0));
    // The offset (10, 20) shifts every rectangle, so the 5 x 5 box starts at (10, 20).
    Region r = Region::FromBitmap(bmp, key, 10, 20);
    ExpectCanonical(r);
    EXPECT_EQ(r.Area(), 9);
    EXPECT_EQ(r.bounds(), (Rect{10, 20, 15, 25}));
    EXPECT_TRUE(r.Contains(12, 20));
    EXPECT_TRUE(r.Contains(10, 22));
    EXPECT_FALSE(r.Contains(10, 20));
    // Rows 0-1 and 3-4 share one band each.
    EXPECT_EQ(r.rects().size(), 3u);
    // A bitmap made only of the key colour gives an empty region, and the offset defaults when
    // omitted.
    EXPECT_TRUE(Region::FromBitmap(Bitmap(3, 3, key), key).empty());
}

TEST(Region, SkinShapes) {
    // A polygon tracing a rectangle is that rectangle.
    EXPECT_EQ(Region::FromPolygon({{2, 3}, {12, 3}, {12, 9}, {2, 9}}), Region(Rect{2, 3, 12, 9}));
    // Orientation does not matter.
    EXPECT_EQ(Region::FromPolygon({{2, 9}, {12, 9}, {12, 3}, {2, 3}}), Region(Rect{2, 3, 12, 9}));
    // A right triangle covers half its box, give or take the diagonal.
    Region tri = Region::FromPolygon({{0, 0}, {100, 0}, {0, 100}});
    // The legs are 100 long, so half the box is 5000 pixels. Edge pixels on the diagonal allow a
    // slack of 100.
    ExpectCanonical(tri);
    EXPECT_NEAR(static_cast<double>(tri.Area()), 5000, 100);
    EXPECT_TRUE(tri.Contains(10, 10));
    EXPECT_FALSE(tri.Contains(90, 90));
    // A pentagram: the winding rule fills its centre, which even-odd would not.
    Region star = Region::FromPolygon({{50, 0}, {79, 90}, {2, 35}, {98, 35}, {21, 90}});
    // The centre (50, 50) is wound around twice, so the nonzero rule fills it. The tip (50, 10) is
    // inside and (5, 80) is outside.
    EXPECT_TRUE(star.Contains(50, 50));
    EXPECT_TRUE(star.Contains(50, 10));
    EXPECT_FALSE(star.Contains(5, 80));
    // Degenerate input gives nothing, wild coordinates stay bounded.
    EXPECT_TRUE(Region::FromPolygon({{0, 0}, {5, 5}}).empty());
    // Two points, or three on one line, enclose no area.
    EXPECT_TRUE(Region::FromPolygon({{0, 0}, {5, 0}, {9, 0}}).empty());
    Region wild = Region::FromPolygon({{-2000000000, 0}, {2000000000, 0}, {0, 3}});
    // Coordinates of plus or minus two billion are clamped, so the bounds stay within twice
    // kMaxRegionCoordinate.
    EXPECT_LE(wild.bounds().width(), 2 * kMaxRegionCoordinate);

    // An ellipse: about pi*a*b pixels, symmetric, inside its box, and
    // its extreme rows and columns are at the box's middle.
    Region e = Region::FromEllipse(Rect{10, 20, 110, 80});
    // The box is 100 x 60, so the semi-axes are 50 and 30 and the area is about 4712, within 60.
    ExpectCanonical(e);
    EXPECT_NEAR(static_cast<double>(e.Area()), 3.14159 * 50 * 30, 60);
    EXPECT_EQ(e.bounds(), (Rect{10, 20, 110, 80}));
    EXPECT_FALSE(e.Contains(10, 20));
    EXPECT_TRUE(e.Contains(10, 50));
    EXPECT_TRUE(e.Contains(60, 20));
    // The point (x, y) mirrors to (10 + 110 - 1 - x, 20 + 80 - 1 - y), which is (119 - x, 99 - y).
    for (int y = 20; y < 80; ++y)
        for (int x = 10; x < 110; ++x) ASSERT_EQ(e.Contains(x, y), e.Contains(119 - x, 99 - y));
    // A rounded rectangle: corners cut, edges whole; no rounding is a box.
    Region rr = Region::FromRoundRect(Rect{0, 0, 40, 30}, 10, 10);
    // Radius 10 removes the corner pixel but keeps the middle of each edge and the point (5, 5)
    // inside the curve.
    EXPECT_FALSE(rr.Contains(0, 0));
    EXPECT_TRUE(rr.Contains(20, 0));
    EXPECT_TRUE(rr.Contains(0, 15));
    EXPECT_TRUE(rr.Contains(5, 5));
    EXPECT_EQ(Region::FromRoundRect(Rect{0, 0, 40, 30}, 0, 0), Region(Rect{0, 0, 40, 30}));
    // A radius larger than the box is limited by it, so the rounded rectangle becomes the box's
    // ellipse.
    EXPECT_EQ(Region::FromRoundRect(Rect{0, 0, 40, 30}, 500, 500),
              Region::FromEllipse(Rect{0, 0, 40, 30}));
    EXPECT_TRUE(Region::FromEllipse(Rect{5, 5, 5, 50}).empty());
}

// ------------------------------------------------------------ Text

std::shared_ptr<Font> Open(FontDesc d) {
    // A failure is reported and nullptr returned, which lets callers stop with ASSERT_TRUE(f).
    auto f = OpenFont(d);
    EXPECT_TRUE(f.ok()) << f.error().what();
    return f.ok() ? *f : nullptr;
}

FontDesc Sans(int height = -20) {
    // A negative height asks for a character height of 20 rather than a cell height.
    FontDesc d;
    d.face = "DejaVu Sans";
    d.height = height;
    return d;
}

// The bounding box of the pixels that differ from background.
Rect InkBox(const Bitmap& b, Color background) {
    // The box starts inverted, with left at the width and right at 0, so the first inked pixel
    // sets every side. With no ink it stays inverted, which the tests treat as empty.
    Rect r{b.width(), b.height(), 0, 0};
    for (int y = 0; y < b.height(); ++y)
        for (int x = 0; x < b.width(); ++x)
            if (b.pixel(x, y) != background) {
                r.left = std::min(r.left, x), r.top = std::min(r.top, y);
                r.right = std::max(r.right, x + 1), r.bottom = std::max(r.bottom, y + 1);
            }
    return r;
}

TEST(Text, FontsResolveAndFollowTheHeightConvention) {
    auto f = Open(Sans(-20));
    ASSERT_TRUE(f);
    EXPECT_NE(f->family().find("DejaVu"), std::string::npos);
    // Windows face names resolve to whatever the system has.
    FontDesc arial = Sans();
    arial.face = "Arial";
    // An Arial request must still open whatever face the system provides.
    EXPECT_TRUE(OpenFont(arial).ok());
    // The same description gives the cached font.
    EXPECT_EQ(Open(Sans(-20)).get(), f.get());
    // Negative: character height, so the cell is taller; positive: cell height.
    EXPECT_GT(f->height(), 20);
    // A positive height is the whole cell, so height, and ascent plus descent, are exactly 20.
    auto cell = Open(Sans(20));
    EXPECT_EQ(cell->height(), 20);
    EXPECT_EQ(cell->ascent() + cell->descent(), 20);
    // Absurd heights are bounded, not honoured.
    auto huge = Open(Sans(-2000000000));
    // Two billion pixels is clamped to at most twice kMaxFontHeight, and a height of 0 still gives
    // a usable positive height.
    ASSERT_TRUE(huge);
    EXPECT_LE(huge->height(), 2 * kMaxFontHeight);
    EXPECT_GT(Open(Sans(0))->height(), 0);
}

TEST(Text, ExtentsGrowWithTextAndLines) {
    auto f = Open(Sans());
    const Size one = f->Measure("Hello");
    const Size two = f->Measure("Hello Hello");
    EXPECT_GT(one.cx, 0);
    EXPECT_GT(two.cx, one.cx);
    // One line is one font height tall, and even empty text measures one line high with no width.
    EXPECT_EQ(one.cy, f->height());
    EXPECT_EQ(f->Measure("").cx, 0);
    EXPECT_EQ(f->Measure("").cy, f->height());
    // Lines end at CR LF, LF or CR; the box is the widest line.
    for (const char* s : {"Hello\r\nHello Hello", "Hello\nHello Hello", "Hello Hello\rHello"}) {
        // The third string puts the longer line first, so the width must come from the widest
        // line, not the last.
        SCOPED_TRACE(s);
        EXPECT_EQ(f->Measure(s), (Size{two.cx, 2 * f->height()}));
    }
    FontDesc bold = Sans();
    bold.weight = kFontWeightBold;
    // Bold text is wider, which shows the weight reaches the face chosen.
    EXPECT_GT(Open(bold)->Measure("Hello Hello").cx, two.cx);
}

TEST(Text, DrawingStaysInsideItsMeasuredBox) {
    auto f = Open(Sans());
    const char* text = "Hello World\r\nsecond line";
    const Size s = f->Measure(text);
    struct Case {
        Align align;
        int offset;  // where the measured box lies in a 3-times-wider target box
    };
    // The target box is three measured widths wide, so left, centre and right placement put the
    // measured box at offset 0, s.cx and 2 * s.cx.
    const int boxWidth = 3 * s.cx;
    for (auto [align, offset] :
         {Case{Align::kLeft, 0}, Case{Align::kCenter, s.cx}, Case{Align::kRight, 2 * s.cx}}) {
        SCOPED_TRACE(static_cast<int>(align));
        Bitmap canvas(boxWidth + 20, s.cy + 20, kBlack);
        const Rect box{10, 10, 10 + boxWidth, 10 + s.cy};
        // Centre and right placement align each line, so measure the box
        // of the widest line only.
        f->Draw(canvas, text, box, kWhite, align);
        // The canvas has a 10-pixel margin on each side, so ink outside the target box would still
        // show up in the check.
        Rect ink = InkBox(canvas, kBlack);
        ASSERT_FALSE(ink.empty());
        const Rect measured = Rect::FromSize(10 + offset, 10, s.cx, s.cy);
        EXPECT_EQ(ink.Intersect(measured), ink) << "ink spills out of the measured box";
        // The ink fills most of the box, so the box is not merely huge.
        EXPECT_GT(ink.width(), s.cx * 3 / 4);
        EXPECT_GT(ink.height(), s.cy / 2);
    }
    // A coverage mask is exactly the measured size and has the same ink.
    CoverageMask m = f->RenderMask(text);
    // The mask is exactly the measured size, and nonzero coverage must match the pixels Draw
    // changed, one for one.
    ASSERT_EQ(m.width, s.cx);
    ASSERT_EQ(m.height, s.cy);
    Bitmap canvas(s.cx, s.cy, kBlack);
    f->Draw(canvas, text, canvas.bounds(), kWhite);
    for (int y = 0; y < s.cy; ++y)
        for (int x = 0; x < s.cx; ++x)
            ASSERT_EQ(m.at(x, y) != 0, canvas.pixel(x, y) != kBlack) << x << "," << y;
}

TEST(Text, DrawingClipsToItsRectangle) {
    auto f = Open(Sans(-40));
    Bitmap canvas(200, 80, kBlack);
    // The box spans x 20 to 60 and y 10 to 30, which is too small for six W glyphs at a 40-pixel
    // height.
    const Rect box{20, 10, 60, 30};  // narrower and lower than the text
    f->Draw(canvas, "WWWWWW", box, kWhite);
    Rect ink = InkBox(canvas, kBlack);
    ASSERT_FALSE(ink.empty());
    EXPECT_EQ(ink.Intersect(box), ink);
    // Drawing off the bitmap altogether is harmless.
    f->Draw(canvas, "WWW", Rect{-500, -500, 5000, 5000}, kWhite);
    // The first rectangle reaches far past every edge. The second has right and bottom before left
    // and top. Neither may crash.
    f->Draw(canvas, "WWW", Rect{10, 10, 5, 5}, kWhite);
}

TEST(Text, UnderlineAndStrikeOutAddRules) {
    FontDesc d = Sans();
    const Size s = Open(d)->Measure("ab");
    // Each canvas is the plain text's measured size, so the counts compare the same area. Rules
    // add inked pixels in each step.
    auto count = [&](const FontDesc& desc) {
        Bitmap c(s.cx, s.cy, kBlack);
        Open(desc)->Draw(c, "ab", c.bounds(), kWhite);
        int n = 0;
        for (Color p : c.pixels()) n += p != kBlack;
        return n;
    };
    const int plain = count(d);
    d.underline = true;
    const int underlined = count(d);
    d.strikeOut = true;
    EXPECT_GT(underlined, plain);
    EXPECT_GT(count(d), underlined);
}

TEST(Text, OneFontDrawsFromTwoThreadsAlike) {
    auto f = Open(Sans());
    const char* text = "Subtitles and dialogs share fonts";
    const Size s = f->Measure(text);
    Bitmap want(s.cx, s.cy, kBlack);
    f->Draw(want, text, want.bounds(), kWhite);
    // Measuring a changing text between draws churns the glyph cache while the other thread draws.
    // Every image must still equal the one drawn alone.
    auto work = [&](bool& same) {
        same = true;
        for (int i = 0; i < 40; ++i) {
            Bitmap b(s.cx, s.cy, kBlack);
            // A different text in between, so the glyph cache keeps changing.
            f->Measure("0123456789 xyz " + std::to_string(i));
            f->Draw(b, text, b.bounds(), kWhite);
            same = same && b == want;
        }
    };
    bool a = false, b = false;
    // std::ref is needed because std::thread copies its arguments, and the result must reach a.
    std::thread t(work, std::ref(a));
    work(b);
    t.join();
    EXPECT_TRUE(a);
    EXPECT_TRUE(b);
}

// The x of the leftmost inked column of text drawn alone.
int InkLeft(const Font& f, std::u32string_view text) {
    // The scan goes column by column, so the first column with coverage above 128 is returned. It
    // returns -1 when there is none.
    CoverageMask m = f.RenderMask(text);
    for (int x = 0; x < m.width; ++x)
        for (int y = 0; y < m.height; ++y)
            if (m.at(x, y) > 128)
                return x;
    return -1;
}

TEST(Text, HebrewReadsRightToLeft) {
    FontDesc d = Sans(-30);
    d.charset = kHebrewCharset;
    auto f = Open(d);
    // Alef then bet in logical order: alef must be drawn at the right.
    const std::u32string alefBet = U"\u05D0\u05D1";
    // The pair's mask must be exactly the two single widths side by side. The tolerance of 8
    // allows for small anti-aliasing differences.
    CoverageMask both = f->RenderMask(alefBet);
    CoverageMask alef = f->RenderMask(std::u32string(U"\u05D0"));
    CoverageMask bet = f->RenderMask(std::u32string(U"\u05D1"));
    ASSERT_EQ(both.width, alef.width + bet.width);
    auto same = [&](const CoverageMask& part, int x0) {
        for (int y = 0; y < part.height; ++y)
            for (int x = 0; x < part.width; ++x)
                if (std::abs(both.at(x0 + x, y) - part.at(x, y)) > 8)
                    return false;
        return true;
    };
    EXPECT_TRUE(same(bet, 0)) << "bet is not at the left";
    EXPECT_TRUE(same(alef, bet.width)) << "alef is not at the right";
    // Latin stays left to right in the same font, and a Latin word in a
    // Hebrew sentence keeps its own order.
    EXPECT_LT(InkLeft(*f, U"A"), InkLeft(*f, U"\u05D0"));
    // The Latin word's pixels in the mixed line must match "AB" drawn alone at x 0, so AB comes
    // first at the left.
    CoverageMask mixed = f->RenderMask(std::u32string(U"\u05D0 AB"));
    CoverageMask ab = f->RenderMask(std::u32string(U"AB"));
    bool abAtLeft = true;
    for (int y = 0; y < ab.height; ++y)
        for (int x = 0; x < ab.width; ++x)
            if (std::abs(mixed.at(x, y) - ab.at(x, y)) > 8)
                abAtLeft = false;
    EXPECT_TRUE(abAtLeft) << "the Latin word should come first (left) in a right-to-left line";
}

TEST(Text, CodePageBytesDrawLikeTheirUtf8) {
    struct Case {
        std::uint8_t charset;
        std::string bytes;
        std::string utf8;
    };
    // Each byte string is paired with the same text in UTF-8. The charset must decode the bytes
    // into that text.
    const std::vector<Case> cases = {
        {kRussianCharset, "\xCF\xF0\xE8\xE2\xE5\xF2", "Привет"},
        {kHebrewCharset, "\xF9\xEC\xE5\xED", "שלום"},
        {kEastEuropeCharset, "\xBF\xF3\xB3\xE6", "żółć"},
        {kGreekCharset, "\xE1\xE2\xE3", "αβγ"},
        {kAnsiCharset, "caf\xE9 \x80", "café €"},
        {kDefaultCharset, "na\xEFve", "naïve"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.utf8);
        // The bytes must not be valid UTF-8, or the charset would not be used to decode them.
        ASSERT_FALSE(IsValidUtf8(c.bytes));
        EXPECT_EQ(DecodeText(c.bytes, c.charset), DecodeText(c.utf8, 0));
        FontDesc d = Sans();
        d.charset = c.charset;
        auto f = Open(d);
        const Size s = f->Measure(c.utf8);
        // Measuring and drawing go through the same decoding, so both results must match the UTF-8
        // text exactly.
        EXPECT_EQ(f->Measure(c.bytes), s);
        Bitmap a(s.cx, s.cy, kBlack), b(s.cx, s.cy, kBlack);
        f->Draw(a, c.bytes, a.bounds(), kWhite);
        f->Draw(b, c.utf8, b.bounds(), kWhite);
        EXPECT_EQ(a, b);
    }
    // UTF-8 wins whatever the character set says.
    EXPECT_EQ(DecodeText("Привет", kRussianCharset), U"Привет");
    // Invalid or cut-short input decodes to something, never fails.
    EXPECT_EQ(DecodeText("\x98", kRussianCharset), U"\uFFFD");  // undefined in CP1251
    // Broken bytes in a multibyte code page still decode to some text, so callers always get
    // something to draw.
    EXPECT_FALSE(DecodeText("\x81\xFF\xC0\x80", kShiftJisCharset).empty());
    // An overlong encoding and an encoded surrogate are rejected, while a valid four-byte sequence
    // after "a" is accepted.
    EXPECT_FALSE(IsValidUtf8("\xC0\x80"));      // overlong
    EXPECT_FALSE(IsValidUtf8("\xED\xA0\x80"));  // surrogate
    EXPECT_TRUE(IsValidUtf8("a\xF0\x9F\x98\x80"));
}

}  // namespace
}  // namespace morvent::gfx
