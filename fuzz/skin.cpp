// Fuzzes the skin description reader and the runtime over what it read:
// layout, shapes, hit tests, the mouse, player events and painting must
// cope with whatever a description says (wild coordinates, huge polygons,
// actions on states that do not exist).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/gfx/bitmap.h"
#include "skin/skin.h"
#include "skin/skin_runtime.h"
#include "store/xml_document.h"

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
    }
    return 0;
}
