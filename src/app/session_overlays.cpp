/*
 * Serves what the on-screen layers ask of the program through the session: texts from the language
 * table, the core's duration and seeking, and a redraw flag in the core's shared state. It also
 * turns the viewer's subtitle settings into a renderer style, filling in defaults for an empty
 * face, a zero height and a weight that is zero or less.
 */
#include "app/session_overlays.h"

#include <algorithm>
#include <cstring>

#include "app/player.h"
#include "app/session.h"
#include "platform/display/display.h"
#include "platform/ui/window_system.h"
#include "skin/language_table.h"

namespace morvent {

std::string SessionOsdHost::Text(const char* key) {
    return morvent::Text(key ? key : "").str();
}

std::int64_t SessionOsdHost::Duration() {
    return m_session.Core().Duration();
}

// Scales the point's offset inside the presenter rectangle to the frame layout, in 64-bit
// arithmetic. For example, with the rectangle starting at x 100 and 640 wide, and a frame 1280
// wide, x 420 gives (320*1280)/640 = 640. No display, an empty layout or a point outside the
// rectangle returns false and leaves the outputs unwritten.
bool SessionOsdHost::WindowToFrame(int x, int y, int* frameX, int* frameY) {
    ui::WindowId main = App().mainWindow;
    display::Display* d = main ? ui::WindowDisplay(main) : nullptr;
    const FrameLayout l = m_session.Core().Layout();
    if (!d || l.width == 0 || l.height == 0)
        return false;
    int cw = 0, ch = 0;
    d->OutputSize(&cw, &ch);
    const display::Rect r = m_session.PresenterRect(cw, ch);
    if (r.w <= 0 || r.h <= 0 || x < r.x || y < r.y || x >= r.x + r.w || y >= r.y + r.h)
        return false;
    *frameX = static_cast<int>(std::int64_t{x - r.x} * l.width / r.w);
    *frameY = static_cast<int>(std::int64_t{y - r.y} * l.height / r.h);
    return true;
}

void SessionOsdHost::Seek(std::int64_t position) {
    if (m_session.Core().CanSeek())
        m_session.Core().Seek(position);
}

void SessionOsdHost::Redraw() {
    m_session.Core().Shared().osdRedraw = true;
}

SubtitleStyle SubtitleStyleFromSettings(const PlayerSettings& s) {
    SubtitleStyle style;
    const LogFontA& f = s.SubFont;
    style.face.assign(f.lfFaceName, strnlen(f.lfFaceName, sizeof f.lfFaceName));
    if (style.face.empty())
        style.face = "Verdana";
    style.height = f.lfHeight != 0 ? f.lfHeight : -21;
    style.weight = f.lfWeight > 0 ? f.lfWeight : 400;
    style.italic = f.lfItalic != 0;
    style.underline = f.lfUnderline != 0;
    style.charset = f.lfCharSet;
    // Only the low 24 bits of the colour are kept.
    style.colour = static_cast<ColorRef>(s.SubCol) & 0xFFFFFF;
    style.countSub = s.CountSub;
    style.transSub = s.TransSub;
    style.fadeSub = s.FadeSub;
    style.autoSize = s.AutoSubSize;
    style.onTop = s.SubOnTop;
    return style;
}

}  // namespace morvent
