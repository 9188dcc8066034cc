// The playlist panel's repaint while the user scrolls: a list of 1,000
// entries, each with its information and thumbnail, painted into a face the
// size of the built-in skin's list at successive scroll offsets (a wheel
// notch each), as the window does for every wheel message. CPU time per
// repaint; the plain-row figure beside it for comparison.
#include <benchmark/benchmark.h>

#include "app/playlist_view.h"
#include "platform/gfx/bitmap.h"
#include "skin/skin.h"
#include "store/playlist.h"

namespace {

using namespace morvent;

struct Fixture {
    Fixture() : list(FileRecordStore::MemoryOnly()), view([](std::uint32_t) {}) {
        for (int i = 0; i < 1000; ++i) {
            list.add(TextString("/media/holiday films/" + std::to_string(i) +
                                " a reasonably long file name, as they come.avi"));
            FileRecord* r = list.entry(i)->record;
            list.store().setInformation(r, {2500, 640, 480, 1'000'000'000LL + i, 1 << 20});
            Thumbnail t;
            for (std::size_t k = 0; k < t.size(); ++k) t[k] = static_cast<std::uint8_t>(k * 7 + i);
            list.store().setThumbnail(r, t);
        }
        list.setCurrentIndex(3);
        // A ground behind the rows, as the built-in skin has.
        gfx::Bitmap ground(64, 64);
        for (int y = 0; y < 64; ++y)
            ground.Fill({0, y, 64, y + 1}, gfx::MakeColor(0x1E - y / 8, 0x25 - y / 8, 0x2F - y / 8));
        skin.bitmaps.push_back({std::move(ground), 0, {}});
        element.ground = 0;
        element.height = 26;
        element.thumbLineHeight = 52;
        element.font = element.thumbFont = "DejaVu Sans";
        element.fontHeight = 16;
        element.thumbFontHeight = 15;
        element.active.fill(gfx::MakeColor(0x4A, 0xA6, 0xF5));
        element.textColor = element.thumbTextColor = gfx::MakeColor(0xC9, 0xD3, 0xDF);
        view.Place(&skin, &element, {4, 374, 396, 582});
        in.list = &list;
        in.openFile = list.fullPath(5).str();
    }
    Playlist list;
    skin::Skin skin;
    skin::PlaylistElement element;
    PlaylistView view;
    PlaylistViewInput in;
    gfx::Bitmap face{400, 600};
};

void Scroll(benchmark::State& state, bool thumbnails) {
    Fixture f;
    f.in.thumbnails = thumbnails;
    f.view.Paint(f.face, f.in);  // fonts and glyphs warm
    int direction = -120;
    for (auto _ : state) {
        f.view.Wheel(10, 400, direction, f.in);
        if (f.view.scroll() == 0 || f.view.scroll() == f.view.Layout(f.in).MaxScroll())
            direction = -direction;
        f.view.Update(f.in);
        f.view.Paint(f.face, f.in);
        benchmark::DoNotOptimize(f.face.pixels().data());
    }
}

void BM_ScrollThumbnailRows(benchmark::State& state) {
    Scroll(state, true);
}
void BM_ScrollPlainRows(benchmark::State& state) {
    Scroll(state, false);
}
BENCHMARK(BM_ScrollThumbnailRows)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScrollPlainRows)->Unit(benchmark::kMicrosecond);

}  // namespace
