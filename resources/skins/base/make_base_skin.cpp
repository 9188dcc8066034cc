// Draws the bitmaps of the built-in skin into a folder (default: this one).
// Every picture is made of a few shapes, each filled with 4 x 4 samples per
// pixel, so that edges are smooth; the title uses the system's sans-serif
// through our own text drawing. Run it after changing a look; the bitmaps
// are committed and the build packs them with skin.xml.
//
//   cmake --build build --target morvent-make-base-skin
//   build/resources/morvent-make-base-skin resources/skins/base
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/gfx/bitmap.h"
#include "platform/gfx/text.h"

using morvent::gfx::Bitmap;
using morvent::gfx::Color;
using morvent::gfx::MakeColor;

namespace {

using Inside = std::function<bool(double x, double y)>;

// The palette: slate ground, one blue accent, light ink.
constexpr Color kInk = MakeColor(0xC9, 0xD3, 0xDF);
constexpr Color kInkBright = MakeColor(0xFF, 0xFF, 0xFF);
// White at alpha 0x22, a faint plate that each button's hover state lays under its glyph.
constexpr Color kHover = MakeColor(0xFF, 0xFF, 0xFF, 0x22);
constexpr Color kAccent = MakeColor(0x3B, 0x9C, 0xF0);
constexpr Color kAccentLight = MakeColor(0x6C, 0xBD, 0xFF);
constexpr Color kAccentDark = MakeColor(0x22, 0x6F, 0xC0);
constexpr Color kClose = MakeColor(0xE0, 0x4F, 0x4F);

// Folder that Save writes into; main replaces it with the first command-line argument.
std::string g_folder = ".";

// Interpolates each of the four 8-bit channels, alpha in bits 24 to 31 included, with t = 0 giving
// a and t = 1 giving b. Halves round away from zero: channels 0x00 and 0xFF at t = 0.5 give 127.5,
// stored as 128. Fill passes row fractions strictly inside 0 to 1.
Color Mix(Color a, Color b, double t) {
    auto ch = [&](int s) {
        const double v = ((a >> s) & 0xFF) * (1 - t) + ((b >> s) & 0xFF) * t;
        return static_cast<Color>(std::lround(v)) << s;
    };
    return ch(24) | ch(16) | ch(8) | ch(0);
}

// Fills the shape, colour given per pixel row (vertical gradients).
void Fill(Bitmap& b, const Inside& inside, const std::function<Color(double y)>& color) {
    for (int y = 0; y < b.height(); ++y) {
        // The colour is taken at the row's centre as a fraction of the height: in a 20-pixel
        // bitmap, row 0 gets 0.025 and row 19 gets 0.975.
        const Color c = color((y + 0.5) / b.height());
        for (int x = 0; x < b.width(); ++x) {
            int hits = 0;
            // Sixteen samples per pixel, at offsets 0.125, 0.375, 0.625 and 0.875 on each axis.
            for (int sy = 0; sy < 4; ++sy)
                for (int sx = 0; sx < 4; ++sx)
                    hits += inside(x + (sx + 0.5) / 4, y + (sy + 0.5) / 4) ? 1 : 0;
            // Pixels the shape misses entirely are left as they were.
            if (!hits)
                continue;
            // Coverage scales the colour's own alpha with rounding: alpha 255 with 8 of 16 hits
            // gives (2040 + 8) / 16 = 128.
            const unsigned alpha = ((c >> 24) * hits + 8) / 16;
            const Color src = (c & 0xFFFFFF) | (alpha << 24);
            // Blending over the present pixel lets successive Fill calls stack shapes, drawn
            // bottom first.
            b.setPixel(x, y, morvent::gfx::BlendOver(b.pixel(x, y), src));
        }
    }
}
// Same fill with one colour for every row.
void Fill(Bitmap& b, const Inside& inside, Color c) {
    Fill(b, inside, [c](double) { return c; });
}

// A closed disc: points exactly on the rim count as inside.
Inside Circle(double cx, double cy, double r) {
    return [=](double x, double y) { return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r; };
}
// Half-open on both axes, so x1 and y1 lie outside and Rect(0, 0, 0, 0) contains nothing.
Inside Rect(double x0, double y0, double x1, double y1) {
    return [=](double x, double y) { return x >= x0 && x < x1 && y >= y0 && y < y1; };
}
Inside RoundRect(double x0, double y0, double x1, double y1, double r) {
    return [=](double x, double y) {
        if (x < x0 || x >= x1 || y < y0 || y >= y1)
            return false;
        // The point is clamped into the rectangle shrunk by r on every side. Within that core the
        // distance is zero, and near a corner it is measured to the corner's centre, which rounds
        // the corners to quarter circles of radius r.
        const double cx = std::clamp(x, x0 + r, x1 - r), cy = std::clamp(y, y0 + r, y1 - r);
        return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
    };
}
Inside Poly(std::vector<std::pair<double, double>> p) {
    return [p = std::move(p)](double x, double y) {
        bool in = false;
        // Even-odd rule: j trails i, starting at the last vertex so the closing edge is counted.
        // Each edge that straddles the row y and crosses it to the right of x flips the result.
        // Edges with both ends on one side fail the first test, so flat edges never divide by
        // zero.
        for (std::size_t i = 0, j = p.size() - 1; i < p.size(); j = i++) {
            if ((p[i].second > y) != (p[j].second > y) &&
                x < (p[j].first - p[i].first) * (y - p[i].second) / (p[j].second - p[i].second) +
                        p[i].first)
                in = !in;
        }
        return in;
    };
}
// A stroke of width w from (x0, y0) to (x1, y1) with round ends.
Inside Line(double x0, double y0, double x1, double y1, double w) {
    return [=](double x, double y) {
        const double dx = x1 - x0, dy = y1 - y0;
        const double len2 = dx * dx + dy * dy;
        // The point is projected onto the segment and t is clamped to its ends, so past an end the
        // distance is to that end point, giving round caps. A zero-length segment draws a dot of
        // diameter w.
        double t = len2 > 0 ? ((x - x0) * dx + (y - y0) * dy) / len2 : 0;
        t = std::clamp(t, 0.0, 1.0);
        const double px = x0 + t * dx - x, py = y0 + t * dy - y;
        // Squared distance against (w / 2) squared avoids a square root.
        return px * px + py * py <= w * w / 4;
    };
}
Inside Ring(double cx, double cy, double r, double w) {
    return [=](double x, double y) {
        const double d = std::sqrt((x - cx) * (x - cx) + (y - cy) * (y - cy));
        // An annulus of width w centred on radius r.
        return d <= r + w / 2 && d >= r - w / 2;
    };
}
// Union of the parts; with no parts nothing is inside.
Inside Any(std::vector<Inside> parts) {
    return [parts = std::move(parts)](double x, double y) {
        for (const Inside& p : parts)
            if (p(x, y))
                return true;
        return false;
    };
}
// Points of a that are not in b.
Inside Minus(Inside a, Inside b) {
    return [=](double x, double y) { return a(x, y) && !b(x, y); };
}

void Save(const std::string& name, const Bitmap& b) {
    const std::string path = g_folder + "/" + name;
    // Writes a 32-bit BMP; the first file that cannot be written ends the run with exit status 1.
    if (!morvent::gfx::WriteBmpFile(path, b, 32)) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(1);
    }
}

// Glyphs of the small buttons, in a w x h box.
Inside Glyph(const std::string& name, double w, double h) {
    // Glyphs are laid out about the box centre, so each shape sits centred whatever the box size.
    const double cx = w / 2, cy = h / 2;
    if (name == "file")  // a folder
        return Any({RoundRect(cx - 7, cy - 5, cx - 1, cy - 2, 1),
                    RoundRect(cx - 7, cy - 3, cx + 7, cy + 5, 1.5)});
    if (name == "subtitles")  // a caption box with two lines
        return Minus(
            RoundRect(cx - 7, cy - 5, cx + 7, cy + 5, 2),
            Any({Rect(cx - 5, cy - 1, cx + 1, cy + 1), Rect(cx + 2, cy - 1, cx + 5, cy + 1),
                 Rect(cx - 5, cy + 2, cx + 5, cy + 3.5),
                 Rect(cx - 5.5, cy - 3.5, cx + 5.5, cy - 2.5)}));
    if (name == "playback")  // play triangle in a ring
        return Any(
            {Ring(cx, cy, 5.5, 1.4), Poly({{cx - 1.8, cy - 3}, {cx + 3, cy}, {cx - 1.8, cy + 3}})});
    if (name == "playlist")  // three lines with bullets
        return Any({Circle(cx - 5.5, cy - 4, 1.1), Circle(cx - 5.5, cy, 1.1),
                    Circle(cx - 5.5, cy + 4, 1.1), Line(cx - 2.5, cy - 4, cx + 6, cy - 4, 1.6),
                    Line(cx - 2.5, cy, cx + 6, cy, 1.6),
                    Line(cx - 2.5, cy + 4, cx + 6, cy + 4, 1.6)});
    if (name == "view")  // a screen on a stand
        return Any({Minus(RoundRect(cx - 7, cy - 5.5, cx + 7, cy + 3.5, 1.5),
                          Rect(cx - 5.5, cy - 4, cx + 5.5, cy + 2)),
                    Rect(cx - 1, cy + 3.5, cx + 1, cy + 5.5),
                    RoundRect(cx - 4, cy + 5, cx + 4, cy + 6.5, 0.7)});
    if (name == "options") {  // a gear
        // The gear is a thick ring with eight spokes, one every 45 degrees, each running from
        // radius 4 to 6.
        std::vector<Inside> teeth{Ring(cx, cy, 3.6, 2.4)};
        for (int i = 0; i < 8; ++i) {
            const double a = i * 3.14159265 / 4;
            teeth.push_back(Line(cx + std::cos(a) * 4, cy + std::sin(a) * 4, cx + std::cos(a) * 6,
                                 cy + std::sin(a) * 6, 2.2));
        }
        return Any(teeth);
    }
    if (name == "help")  // a question mark in a ring
        return Any({Ring(cx, cy, 6, 1.4),
                    Minus(Ring(cx, cy - 1.6, 2.3, 1.5), Rect(cx - 3, cy - 1.6, cx, cy + 2)),
                    Line(cx, cy + 0.7, cx, cy + 1.6, 1.5), Circle(cx, cy + 3.6, 0.9)});
    if (name == "min")
        return Line(cx - 4, cy + 3, cx + 4, cy + 3, 1.6);
    if (name == "close")
        return Any(
            {Line(cx - 4, cy - 4, cx + 4, cy + 4, 1.6), Line(cx - 4, cy + 4, cx + 4, cy - 4, 1.6)});
    if (name == "full")  // four corners
        return Any({Line(cx - 5, cy - 5, cx - 1.5, cy - 5, 1.5),
                    Line(cx - 5, cy - 5, cx - 5, cy - 1.5, 1.5),
                    Line(cx + 5, cy - 5, cx + 1.5, cy - 5, 1.5),
                    Line(cx + 5, cy - 5, cx + 5, cy - 1.5, 1.5),
                    Line(cx - 5, cy + 5, cx - 1.5, cy + 5, 1.5),
                    Line(cx - 5, cy + 5, cx - 5, cy + 1.5, 1.5),
                    Line(cx + 5, cy + 5, cx + 1.5, cy + 5, 1.5),
                    Line(cx + 5, cy + 5, cx + 5, cy + 1.5, 1.5)});
    if (name == "list")  // rows beside small pictures
        return Any({RoundRect(cx - 7, cy - 6, cx - 3, cy - 2.5, 0.8),
                    RoundRect(cx - 7, cy - 1.75, cx - 3, cy + 1.75, 0.8),
                    RoundRect(cx - 7, cy + 2.5, cx - 3, cy + 6, 0.8),
                    Line(cx - 0.5, cy - 4.25, cx + 7, cy - 4.25, 1.6),
                    Line(cx - 0.5, cy, cx + 7, cy, 1.6),
                    Line(cx - 0.5, cy + 4.25, cx + 7, cy + 4.25, 1.6)});
    if (name == "up")
        return Any({Line(cx - 4, cy + 2, cx, cy - 2, 1.6), Line(cx, cy - 2, cx + 4, cy + 2, 1.6)});
    if (name == "down")
        return Any({Line(cx - 4, cy - 2, cx, cy + 2, 1.6), Line(cx, cy + 2, cx + 4, cy - 2, 1.6)});
    // Transport glyphs.
    if (name == "prev")
        return Any({Rect(cx - 6, cy - 5, cx - 4, cy + 5),
                    Poly({{cx + 5, cy - 5}, {cx + 5, cy + 5}, {cx - 3.5, cy}})});
    if (name == "next")
        return Any({Rect(cx + 4, cy - 5, cx + 6, cy + 5),
                    Poly({{cx - 5, cy - 5}, {cx - 5, cy + 5}, {cx + 3.5, cy}})});
    if (name == "stop")
        return RoundRect(cx - 4.5, cy - 4.5, cx + 4.5, cy + 4.5, 1.2);
    if (name == "open")  // eject
        return Any({Poly({{cx - 6, cy + 1}, {cx + 6, cy + 1}, {cx, cy - 5.5}}),
                    Rect(cx - 6, cy + 3, cx + 6, cy + 5)});
    if (name == "play")
        return Poly({{cx - 3.5, cy - 7}, {cx - 3.5, cy + 7}, {cx + 7.5, cy}});
    if (name == "pause")
        return Any({RoundRect(cx - 6, cy - 6.5, cx - 1.5, cy + 6.5, 1),
                    RoundRect(cx + 1.5, cy - 6.5, cx + 6, cy + 6.5, 1)});
    // An unknown name gives an empty shape, so its button shows only its plate.
    return Rect(0, 0, 0, 0);
}

// A small flat button: ink glyph, a soft plate under the mouse, the accent
// plate while pressed.
void FlatButton(const std::string& name, int w, int h, Color pressedPlate = kAccent) {
    // Each button is written in three states with suffixes _n, _h and _d: the glyph alone, the
    // glyph over the hover plate, and the glyph over the pressed plate.
    const Inside glyph = Glyph(name, w, h);
    // The plate is inset half a pixel on every edge and rounded with radius 4.
    const Inside plate = RoundRect(0.5, 0.5, w - 0.5, h - 0.5, 4);
    // All three bitmaps start at 0, so every channel, alpha included, is zero until a shape is
    // filled in.
    Bitmap n(w, h, 0), m(w, h, 0), d(w, h, 0);
    Fill(n, glyph, kInk);
    Fill(m, plate, kHover);
    Fill(m, glyph, kInkBright);
    Fill(d, plate, pressedPlate);
    Fill(d, glyph, kInkBright);
    Save(name + "_n.bmp", n);
    Save(name + "_h.bmp", m);
    Save(name + "_d.bmp", d);
}

// The round accent button of play and pause.
void RoundButton(const std::string& name, int size) {
    // For size 30, c = 15 and r = 14, leaving one pixel of margin for the shadow and the smoothed
    // edge.
    const double c = size / 2.0, r = c - 1;
    auto make = [&](Color top, Color bottom, const char* suffix) {
        Bitmap b(size, size, 0);
        // The shadow disc is drawn first and sits 0.8 lower, so only its lower rim shows below the
        // gradient disc.
        Fill(b, Circle(c, c + 0.8, r), MakeColor(0, 0, 0, 0x60));  // shadow
        Fill(b, Circle(c, c, r), [&](double y) { return Mix(top, bottom, y); });
        // A faint white ring just inside the rim.
        Fill(b, Ring(c, c, r - 0.6, 1.0), MakeColor(0xFF, 0xFF, 0xFF, 0x30));
        Fill(b, Glyph(name, size, size), kInkBright);
        Save(name + suffix, b);
    };
    // Hover uses a lighter gradient than the normal state, and pressed a darker one.
    make(kAccentLight, kAccent, "_n.bmp");
    make(MakeColor(0x8F, 0xCF, 0xFF), kAccentLight, "_h.bmp");
    make(kAccent, kAccentDark, "_d.bmp");
}

void Title() {
    const int w = 150, h = 20;
    Bitmap b(w, h, 0);
    // The mark: a rounded square with a play triangle.
    Fill(b, RoundRect(1, 2, 17, 18, 4), [](double y) { return Mix(kAccentLight, kAccentDark, y); });
    Fill(b, Poly({{7, 6}, {7, 14}, {13.5, 10}}), kInkBright);
    morvent::gfx::FontDesc desc;
    desc.face = "DejaVu Sans";
    desc.height = -13;
    desc.weight = morvent::gfx::kFontWeightBold;
    auto font = morvent::gfx::OpenFont(desc);
    // Without the font the run stops with exit status 1, because the title cannot be drawn.
    if (!font) {
        std::fprintf(stderr, "no font: %s\n", font.error().what().c_str());
        std::exit(1);
    }
    // Centres the text line vertically, with integer division rounding the top offset down.
    const int top = (h - (*font)->height()) / 2;
    (*font)->Draw(b, "Morvent Player", {23, top, w, h}, kInk);
    Save("title.bmp", b);
}

// The playlist's ground: a deep slate well, a touch lighter at the top.
void ListGround() {
    const int w = 64, h = 64;
    Bitmap b(w, h, 0);
    // The gradient spans the whole 64 x 64 tile from its lighter top to its darker bottom.
    Fill(b, Rect(0, 0, w, h),
         [](double y) { return Mix(MakeColor(0x1E, 0x25, 0x2F), MakeColor(0x15, 0x1A, 0x21), y); });
    Save("list_ground.bmp", b);
}

}  // namespace

int main(int argc, char** argv) {
    // With no argument the files go to the current folder.
    if (argc > 1)
        g_folder = argv[1];
    Title();
    for (const char* name :
         {"file", "subtitles", "playback", "playlist", "view", "options", "help"})
        FlatButton(name, 22, 20);
    FlatButton("min", 20, 18);
    FlatButton("full", 20, 18);
    FlatButton("close", 20, 18, kClose);
    FlatButton("up", 20, 18);
    FlatButton("down", 20, 18);
    // Transport buttons and the list button use 26 x 26; play and pause are the 30-pixel round
    // buttons.
    for (const char* name : {"prev", "next", "stop", "open"}) FlatButton(name, 26, 26);
    FlatButton("list", 26, 26);
    ListGround();
    RoundButton("play", 30);
    RoundButton("pause", 30);
    return 0;
}
