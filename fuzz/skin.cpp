// Fuzzes the skin description reader and the runtime over what it read:
// layout, shapes, hit tests, the mouse, player events and painting must
// cope with whatever a description says (wild coordinates, huge polygons,
// actions on states that do not exist), and so must the playlist panel
// painted with its PLAYLIST element.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/gfx/bitmap.h"
#include "skin/playlist_panel.h"
#include "skin/skin.h"
#include "skin/skin_runtime.h"
#include "store/xml_document.h"

// Under LeakSanitizer: fontconfig, reading its configuration files at
// start-up, drops one small block that nothing frees.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

namespace {

// Forty entries, the third selected and the fifth playing, every other one
// with a picture.
struct Rows final : morvent::skin::PanelRows {
    std::int64_t Count() const override { return 40; }
    std::int64_t Selected() const override { return 2; }
    std::int64_t Playing() const override { return 4; }
    void Row(std::int64_t i, bool withThumbnail, morvent::skin::PanelRow* row) const override {
        row->title = "entry " + std::to_string(i) + " with a name long enough to be cut";
        row->detail = "1:02  \xC2\xB7  320 \xC3\x97 240";
        row->hasThumbnail = withThumbnail && (i & 1) != 0;
        row->thumbnail.fill(static_cast<std::uint8_t>(i * 13));
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    morvent::XmlDocument doc;
    if (!doc.Parse(text.c_str()))
        return 0;
    std::string errors;
    auto skin = morvent::skin::ReadSkin(doc.Root(), "", morvent::skin::kSkinVersion,
                                        morvent::skin::SkinKind::kFile, &errors);
    if (!skin)
        return 0;
    using morvent::skin::SkinRuntime;
    SkinRuntime rt(std::move(skin), [](std::uint32_t, std::uint32_t) {});
    rt.SetWindowSize(120, 90);
    for (int round = 0; round < 3; ++round) {
        (void)rt.WindowShape();
        (void)rt.VideoShape();
        for (int y = -5; y < 100; y += 17)
            for (int x = -5; x < 130; x += 13) {
                (void)rt.HitTest(x, y, true);
                const auto m = rt.MouseMove(x, y);
                const auto b = rt.MouseButton(x, y, (x & 1) != 0, false);
                rt.MouseButton(x, y, (x & 1) != 0, true);
                if (m.stateChanged || b.stateChanged) {
                    const morvent::gfx::Rect w = rt.WindowFromInner({0, 0, 100, 60});
                    if (w.width() > 0 && w.height() > 0 && w.width() < 4000 && w.height() < 4000)
                        rt.SetWindowSize(w.width(), w.height());
                }
            }
        rt.MouseLeave();
        rt.SkinEvent(round == 0 ? 137 : round == 1 ? 122 : 112);
        (void)rt.ConstrainSizing(1 + round * 3, {0, 0, 50, 50}, round == 1, 4, 3);
    }
    const morvent::gfx::Size s = rt.windowSize();
    if (s.cx > 0 && s.cy > 0 && static_cast<long long>(s.cx) * s.cy <= 4'000'000) {
        morvent::gfx::Bitmap face(s.cx, s.cy);
        rt.Paint(face);
        // The list in the rectangle the effective PLAYLIST gives, plain and
        // with thumbnails, part way down.
        if (const morvent::skin::PlaylistElement* e = rt.Playlist()) {
            const morvent::gfx::Point tl = morvent::skin::Evaluate(e->topLeft, rt.inner());
            const morvent::gfx::Point br = morvent::skin::Evaluate(e->bottomRight, rt.inner());
            const morvent::skin::PlaylistPanel panel(rt.skin(), *e);
            for (const bool thumbnails : {false, true})
                panel.Paint(face, {tl.x, tl.y, br.x, br.y}, thumbnails, 37, Rows());
        }
    }
    return 0;
}
