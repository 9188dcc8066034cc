/*
 * Runs a loaded skin: it keeps the current state of every switch and the mouse state of every
 * control. It turns pointer input and player events into repaints, state changes and commands sent
 * through the sink. The active controls are those of each switch's current state, in switch order,
 * and later ones count as on top for hit tests, mouse handling and painting. Elements such as the
 * window or video settings come from the first switch whose current state defines them. Positions
 * are evaluated against m_inner, which is derived from the window size, so SetWindowSize runs
 * again after every state change.
 */
#include "skin/skin_runtime.h"

#include <algorithm>

namespace morvent::skin {

namespace {

// Either button held counts as pressed; hover does not.
bool Pressed(const Control& c) {
    return c.state == MouseState::kLeftDown || c.state == MouseState::kRightDown;
}

// Tells whether a sizing edge code is one of three codes, e.g. whether the drag moves the left
// side.
bool HasEdge(int edge, int a, int b, int c) {
    return edge == a || edge == b || edge == c;
}

// Integer step from a to b: t 0 gives a and t equal to span gives b; e.g. a 0, b 255, t 1, span 2
// gives 127.
std::uint8_t Lerp8(int a, int b, int t, int span) {
    return static_cast<std::uint8_t>(a + (b - a) * t / span);
}

// A span of zero or less returns a unchanged rather than dividing by it.
Color LerpColor(Color a, Color b, int t, int span) {
    if (span <= 0)
        return a;
    return gfx::MakeColor(Lerp8(gfx::ColorR(a), gfx::ColorR(b), t, span),
                          Lerp8(gfx::ColorG(a), gfx::ColorG(b), t, span),
                          Lerp8(gfx::ColorB(a), gfx::ColorB(b), t, span),
                          Lerp8(gfx::ColorA(a), gfx::ColorA(b), t, span));
}

}  // namespace

// g[0] and g[1] are the top left and top right colours, g[2] and g[3] the bottom ones. Each row
// first blends both sides down the height, then blends across. Offsets stay relative to r, not the
// clipped area, so a partly visible gradient shows its own slice of the whole; e.g. an r 11 pixels
// high gives h 10, and row 5 is half way.
void FillGradient(gfx::Bitmap& target, const gfx::Rect& r, const Gradient& g) {
    const gfx::Rect clip = r.Intersect(target.bounds());
    if (clip.empty())
        return;
    // Size minus one makes the last row and column land exactly on the end colours; the max keeps
    // one-pixel rects from dividing by zero.
    const int w = std::max(r.width() - 1, 1), h = std::max(r.height() - 1, 1);
    for (int y = clip.top; y < clip.bottom; ++y) {
        const int ty = y - r.top;
        const Color left = LerpColor(g[0], g[2], ty, h);
        const Color right = LerpColor(g[1], g[3], ty, h);
        Color* row = target.row(y);
        // Rows whose two ends match, as in a purely vertical gradient, are filled without blending
        // each pixel.
        if (left == right) {
            std::fill(row + clip.left, row + clip.right, left);
            continue;
        }
        for (int x = clip.left; x < clip.right; ++x) row[x] = LerpColor(left, right, x - r.left, w);
    }
}

// A bitmap of exactly r's size is alpha-blended at r's corner; any other size is resampled
// bilinearly below.
void DrawScaled(gfx::Bitmap& target, const gfx::Bitmap& b, const gfx::Rect& r) {
    if (b.empty() || r.empty())
        return;
    if (b.width() == r.width() && b.height() == r.height()) {
        target.AlphaBlend(b, b.bounds(), r.left, r.top);
        return;
    }
    const gfx::Rect clip = r.Intersect(target.bounds());
    if (clip.empty())
        return;
    // 16.16 steps through the source, sampling pixel centres.
    const std::int64_t sx = (std::int64_t{b.width()} << 16) / r.width();
    const std::int64_t sy = (std::int64_t{b.height()} << 16) / r.height();
    for (int y = clip.top; y < clip.bottom; ++y) {
        std::int64_t fy = (y - r.top) * sy + sy / 2 - 0x8000;
        // Clamped into the bitmap so edge pixels never read outside it; y1 repeats the last row at
        // the bottom edge.
        fy = std::clamp<std::int64_t>(fy, 0, (std::int64_t{b.height() - 1}) << 16);
        const int y0 = static_cast<int>(fy >> 16);
        const int y1 = std::min(y0 + 1, b.height() - 1);
        // The top eight fraction bits become a 0 to 255 weight for the lower row y1.
        const int wy = static_cast<int>((fy >> 8) & 0xFF);
        const Color* r0 = b.row(y0);
        const Color* r1 = b.row(y1);
        Color* out = target.row(y);
        for (int x = clip.left; x < clip.right; ++x) {
            std::int64_t fx = (x - r.left) * sx + sx / 2 - 0x8000;
            fx = std::clamp<std::int64_t>(fx, 0, (std::int64_t{b.width() - 1}) << 16);
            const int x0 = static_cast<int>(fx >> 16);
            const int x1 = std::min(x0 + 1, b.width() - 1);
            const int wx = static_cast<int>((fx >> 8) & 0xFF);
            auto channel = [&](int shift) {
                const int a = static_cast<int>((r0[x0] >> shift) & 0xFF);
                const int bb = static_cast<int>((r0[x1] >> shift) & 0xFF);
                const int c = static_cast<int>((r1[x0] >> shift) & 0xFF);
                const int d = static_cast<int>((r1[x1] >> shift) & 0xFF);
                // Weights sum to 256 on each axis, so the product carries 16 fraction bits that
                // the shift removes; e.g. wx 128, a 0, bb 255 gives top 32640, and with wy 0 the
                // channel is 32640 * 256 >> 16 = 127.
                const int top = a * (256 - wx) + bb * wx;
                const int bottom = c * (256 - wx) + d * wx;
                return static_cast<Color>(((top * (256 - wy) + bottom * wy) >> 16) & 0xFF);
            };
            // Each channel, alpha included, is blended on its own. Fully opaque results are
            // stored, fully transparent ones skipped, and the rest composed over the target.
            const Color px =
                (channel(24) << 24) | (channel(16) << 16) | (channel(8) << 8) | channel(0);
            const std::uint8_t alpha = gfx::ColorA(px);
            if (alpha == 255)
                out[x] = px;
            else if (alpha != 0)
                out[x] = gfx::BlendOver(out[x], px);
        }
    }
}

// Reset reads m_skin, so skin must not be null.
SkinRuntime::SkinRuntime(std::unique_ptr<Skin> skin, CommandSink sink)
    : m_skin(std::move(skin)), m_sink(std::move(sink)) {
    Reset();
}

// Puts every switch back on its first state and every control back to idle, then recomputes the
// inner area, since the first state may bring a different window element.
void SkinRuntime::Reset() {
    for (Switch& sw : m_skin->switches) {
        sw.current = 0;
        for (State& st : sw.states)
            for (Control& c : st.controls) c.state = MouseState::kIdle;
    }
    SetWindowSize(m_windowSize.cx, m_windowSize.cy);
}

// Gives the current index of the first switch with this name, or -1 when there is no such switch
// or it has no states.
int SkinRuntime::CurrentState(const std::string& switchName) const {
    for (const Switch& sw : m_skin->switches)
        if (sw.name == switchName)
            return sw.states.empty() ? -1 : sw.current;
    return -1;
}

// Does nothing and returns false for indexes out of range or a switch already in that state. true
// means the set of active controls and the layout may have changed, so callers must gather the
// controls again.
bool SkinRuntime::SetState(int switchIndex, int stateIndex) {
    if (switchIndex < 0 || static_cast<std::size_t>(switchIndex) >= m_skin->switches.size())
        return false;
    Switch& sw = m_skin->switches[static_cast<std::size_t>(switchIndex)];
    if (stateIndex < 0 || static_cast<std::size_t>(stateIndex) >= sw.states.size() ||
        sw.current == stateIndex)
        return false;
    // The controls of the state left behind start afresh when it returns.
    if (static_cast<std::size_t>(sw.current) < sw.states.size())
        for (Control& c : sw.states[static_cast<std::size_t>(sw.current)].controls)
            c.state = MouseState::kIdle;
    sw.current = stateIndex;
    // The new state can bring a different window element, so the inner area is recomputed.
    SetWindowSize(m_windowSize.cx, m_windowSize.cy);
    return true;
}

// Returns the member from the first switch whose current state sets it, skipping switches whose
// current index is out of range; e.g. if switch 0's state has no window and switch 1's has, switch
// 1's window is used.
template <typename T>
const T* SkinRuntime::Effective(std::optional<T> State::*member) const {
    for (const Switch& sw : m_skin->switches) {
        if (static_cast<std::size_t>(sw.current) >= sw.states.size())
            continue;
        const auto& element = sw.states[static_cast<std::size_t>(sw.current)].*member;
        if (element)
            return &*element;
    }
    return nullptr;
}

const WindowElement* SkinRuntime::Window() const {
    return Effective(&State::window);
}
// Returned by value: when no current state defines video, a default-constructed element is
// returned.
VideoElement SkinRuntime::Video() const {
    const VideoElement* v = Effective(&State::video);
    return v ? *v : VideoElement{};
}
const PlaylistElement* SkinRuntime::Playlist() const {
    return Effective(&State::playlist);
}
const MenuElement* SkinRuntime::Menu() const {
    return Effective(&State::menu);
}
const BarsElement* SkinRuntime::Bars() const {
    return Effective(&State::bars);
}
const KeyboardElement* SkinRuntime::Keyboard() const {
    return Effective(&State::keyboard);
}

// The corners are evaluated against an empty rect and act as offsets; WindowFromInner is the exact
// inverse. e.g. window 0,0,400,300 with topLeft (-5,-20) and bottomRight (-5,-5) gives inner
// 5,20,395,295.
gfx::Rect SkinRuntime::InnerFromWindow(const gfx::Rect& window) const {
    const WindowElement* w = Window();
    if (!w)
        return window;
    const gfx::Point tl = Evaluate(w->topLeft, {});
    const gfx::Point br = Evaluate(w->bottomRight, {});
    return {window.left - tl.x, window.top - tl.y, window.right - br.x, window.bottom - br.y};
}

gfx::Rect SkinRuntime::WindowFromInner(const gfx::Rect& inner) const {
    const WindowElement* w = Window();
    if (!w)
        return inner;
    const gfx::Point tl = Evaluate(w->topLeft, {});
    const gfx::Point br = Evaluate(w->bottomRight, {});
    return {inner.left + tl.x, inner.top + tl.y, inner.right + br.x, inner.bottom + br.y};
}

// Every control, shape and hit test is laid out from m_inner, which is computed here from the
// window rect at the origin.
void SkinRuntime::SetWindowSize(int width, int height) {
    m_windowSize = {width, height};
    m_inner = InnerFromWindow({0, 0, width, height});
}

gfx::Rect SkinRuntime::ControlRect(const Control& c) const {
    const gfx::Point a = Evaluate(c.topLeft, m_inner);
    const gfx::Point b = Evaluate(c.bottomRight, m_inner);
    return {a.x, a.y, b.x, b.y};
}

// Only controls whose window is 0, in switch and then declaration order. The pointers point into
// the skin, so setting their state changes the skin.
std::vector<Control*> SkinRuntime::ActiveControls() {
    std::vector<Control*> out;
    for (Switch& sw : m_skin->switches) {
        if (static_cast<std::size_t>(sw.current) >= sw.states.size())
            continue;
        for (Control& c : sw.states[static_cast<std::size_t>(sw.current)].controls)
            if (c.window == 0)
                out.push_back(&c);
    }
    return out;
}

std::vector<const Control*> SkinRuntime::ActiveControls() const {
    std::vector<const Control*> out;
    // Reuses the non-const walk; the controls are only read through the const pointers.
    for (Control* c : const_cast<SkinRuntime*>(this)->ActiveControls()) out.push_back(c);
    return out;
}

// Returns the hit code of the topmost control that has one and contains the point. With dragVideo,
// the rest of the inner area acts as the caption so the window can be dragged by its video;
// anything else is client.
HitCode SkinRuntime::HitTest(int x, int y, bool dragVideo) const {
    const auto controls = ActiveControls();
    for (auto it = controls.rbegin(); it != controls.rend(); ++it) {
        const Control& c = **it;
        if (c.hit != HitCode::kNowhere && ControlRect(c).Contains(x, y))
            return c.hit;
    }
    if (dragVideo && m_inner.Contains(x, y))
        return HitCode::kCaption;
    return HitCode::kClient;
}

// extra packs the control's left edge into the low 16 bits and its bottom edge into the high 16
// bits, each cut to 16 bits; e.g. left 10, bottom 40 gives 0x0028000A. It is computed once, before
// any state change moves the control.
bool SkinRuntime::RunActions(const std::vector<Action>& list, const Control& control) {
    bool changed = false;
    const gfx::Rect r = ControlRect(control);
    const std::uint32_t extra = (static_cast<std::uint32_t>(r.left) & 0xFFFF) |
                                ((static_cast<std::uint32_t>(r.bottom) & 0xFFFF) << 16);
    // Copied: a state change may move the control's own list.
    const std::vector<Action> actions = list;
    for (const Action& a : actions) {
        // A state change does not stop the list: later actions still run and send their commands.
        if (a.switchIndex >= 0)
            changed |= SetState(a.switchIndex, a.stateIndex);
        // Switch actions carry no command: there is nothing to send.
        if (a.command && m_sink)
            m_sink(a.command, extra);
    }
    return changed;
}

// Walks the controls topmost first. A control the pointer left goes idle and runs its leave
// actions; one under the pointer runs its mouse actions and turns to hover on entry. Latching
// (seal) controls may stay pressed as the pointer leaves, and while one is held, sliding onto
// another presses it and runs its left actions. Any state change returns at once because the
// control list is out of date.
MouseResult SkinRuntime::MouseMove(int x, int y) {
    MouseResult result;
    auto controls = ActiveControls();
    bool sealedPressed = false;
    // Whether any latching control is held, taken before this move changes anything.
    for (const Control* c : controls) sealedPressed |= c->seal && Pressed(*c);
    // The idle latching button under the pointer, found before any control
    // changes: sliding onto it presses it, and the one pressed before must
    // still see it as the button the pointer went to.
    std::vector<const Control*> idleSealedUnder;
    for (const Control* o : controls)
        if (o->seal && !Pressed(*o) && ControlRect(*o).Contains(x, y))
            idleSealedUnder.push_back(o);
    for (auto it = controls.rbegin(); it != controls.rend(); ++it) {
        Control& c = **it;
        const bool inside = ControlRect(c).Contains(x, y);
        if (!inside && c.state != MouseState::kIdle) {
            bool overIdleSealed = false;
            // True when the pointer is over some idle latching control other than c.
            for (const Control* o : idleSealedUnder) overIdleSealed |= o != &c;
            // A held latching control stays pressed unless the pointer has moved onto another idle
            // latching control, which releases it.
            if (c.seal && Pressed(c) && !overIdleSealed)
                continue;
            const bool wasPressed = Pressed(c);
            c.state = MouseState::kIdle;
            // A repaint is needed only when the look changes: the control was pressed, or it has a
            // hover bitmap.
            if (wasPressed || c.bitmaps[kMouse] >= 0)
                result.repaint = true;
            result.stateChanged |= RunActions(c.actions[kLeaveAction], c);
            if (result.stateChanged)
                return result;  // the controls are not the same any more
        } else if (inside) {
            // Mouse actions run on every move inside the control, not only on entry.
            result.stateChanged |= RunActions(c.actions[kMouseAction], c);
            if (result.stateChanged)
                return result;
            if (c.state == MouseState::kIdle) {
                c.state = MouseState::kHover;
                if (c.bitmaps[kMouse] >= 0)
                    result.repaint = true;
                bool otherPressed = false;
                // Only another held latching control, not c itself, lets c take over the press.
                for (const Control* o : controls) otherPressed |= o != &c && o->seal && Pressed(*o);
                if (c.seal && sealedPressed && otherPressed) {
                    c.state = MouseState::kLeftDown;
                    result.repaint = true;
                    result.stateChanged |= RunActions(c.actions[kLeftAction], c);
                    if (result.stateChanged)
                        return result;
                }
            }
        }
    }
    return result;
}

// On press, an ordinary control under the point becomes pressed and a latching one toggles,
// running its actions only when it turns on. On release, an ordinary control pressed with the same
// button goes idle and runs its actions, like a click. Controls away from the point go idle, held
// latching ones included.
MouseResult SkinRuntime::MouseButton(int x, int y, bool right, bool up) {
    MouseResult result;
    auto controls = ActiveControls();
    // A press with one button is not released by the other, because release needs the state to
    // match.
    const MouseState pressedState = right ? MouseState::kRightDown : MouseState::kLeftDown;
    const int slot = right ? kRightAction : kLeftAction;
    bool resetOrdinary = false;
    for (auto it = controls.rbegin(); it != controls.rend(); ++it) {
        Control& c = **it;
        if (!ControlRect(c).Contains(x, y)) {
            if (c.state != MouseState::kIdle) {
                c.state = MouseState::kIdle;
                result.repaint = true;
            }
            continue;
        }
        if (!up) {
            if (c.seal) {
                result.repaint = true;
                if (Pressed(c)) {
                    c.state = MouseState::kIdle;
                } else {
                    c.state = pressedState;
                    result.stateChanged |= RunActions(c.actions[slot], c);
                }
            } else {
                c.state = pressedState;
                result.repaint = true;
            }
        } else if (!c.seal && c.state == pressedState) {
            c.state = MouseState::kIdle;
            result.repaint = true;
            resetOrdinary = true;
            result.stateChanged |= RunActions(c.actions[slot], c);
        }
        // Checked after every control: a switch change leaves the rest of the list out of date.
        if (result.stateChanged)
            return result;  // the controls changed under us
    }
    // After a click, a move at the same point gives the released control and those under it their
    // hover state again.
    if (resetOrdinary) {
        const MouseResult again = MouseMove(x, y);
        result.repaint |= again.repaint;
        result.stateChanged |= again.stateChanged;
    }
    return result;
}

// Every hovered or ordinarily pressed control goes idle and runs its leave actions; held latching
// controls keep their state. It stops at the first state change, as the list is then out of date.
MouseResult SkinRuntime::MouseLeave() {
    MouseResult result;
    for (Control* c : ActiveControls()) {
        if (c->state == MouseState::kIdle || (c->seal && Pressed(*c)))
            continue;
        c->state = MouseState::kIdle;
        result.repaint = true;
        result.stateChanged |= RunActions(c->actions[kLeaveAction], *c);
        if (result.stateChanged)
            break;
    }
    return result;
}

// Only the play, pause and stop messages are handled; any other returns false and changes nothing.
// In each switch, the first state with an event for this code whose source is -1 or the switch's
// current index is selected.
bool SkinRuntime::SkinEvent(std::uint32_t message) {
    EventMessage m;
    if (message == kSkinEventPlay)
        m = EventMessage::kPlay;
    else if (message == kSkinEventPause)
        m = EventMessage::kPause;
    else if (message == kSkinEventStop)
        m = EventMessage::kStop;
    else
        return false;
    bool changed = false;
    for (std::size_t s = 0; s < m_skin->switches.size(); ++s) {
        const Switch& sw = m_skin->switches[s];
        for (std::size_t i = 0; i < sw.states.size(); ++i) {
            bool match = false;
            // sw.current is still the value before any change to this switch, because the loop
            // breaks at the first match.
            for (const Event& e : sw.states[i].events)
                match |= e.message == m && (e.source == -1 || e.source == sw.current);
            if (match) {
                changed |= SetState(static_cast<int>(s), static_cast<int>(i));
                break;
            }
        }
    }
    return changed;
}

// Corners are evaluated against the inner area like controls. An empty rect, or a polygon of fewer
// than three points, yields an empty region, which the callers then leave out.
gfx::Region SkinRuntime::BuildShape(const Shape& s) const {
    const gfx::Point a = Evaluate(s.topLeft, m_inner);
    const gfx::Point b = Evaluate(s.bottomRight, m_inner);
    const gfx::Rect box{a.x, a.y, b.x, b.y};
    switch (s.type) {
        case Shape::Type::kRect:
            return box.empty() ? gfx::Region() : gfx::Region(box);
        case Shape::Type::kEllipse:
            return gfx::Region::FromEllipse(box);
        case Shape::Type::kRoundRect:
            return gfx::Region::FromRoundRect(box, s.cornerWidth, s.cornerHeight);
        case Shape::Type::kPoly: {
            std::vector<gfx::Point> points;
            points.reserve(s.points.size());
            for (const Coord& c : s.points) points.push_back(Evaluate(c, m_inner));
            return points.size() >= 3 ? gfx::Region::FromPolygon(points) : gfx::Region();
        }
    }
    return {};
}

// The union of every buildable shape of the current states, cut to the window rect. With no
// shapes, the whole window is returned when there is no window element or it asks for an automatic
// region; otherwise nullopt.
std::optional<gfx::Region> SkinRuntime::WindowShape() const {
    gfx::Region shape;
    bool any = false;
    for (const Switch& sw : m_skin->switches) {
        if (static_cast<std::size_t>(sw.current) >= sw.states.size())
            continue;
        for (const Shape& s : sw.states[static_cast<std::size_t>(sw.current)].regions) {
            gfx::Region r = BuildShape(s);
            if (r.empty())
                continue;  // a shape that cannot be built is left out
            // The first region is moved in rather than unioned with the empty start.
            shape = any ? shape.Union(r) : std::move(r);
            any = true;
        }
    }
    const gfx::Rect whole{0, 0, m_windowSize.cx, m_windowSize.cy};
    if (any)
        return shape.Intersect(gfx::Region(whole));
    const WindowElement* w = Window();
    if (!w || w->autoRegion)
        return gfx::Region(whole);
    return std::nullopt;
}

// Built like WindowShape but from the video regions, not cut to the window, and nullopt when no
// shape was built.
std::optional<gfx::Region> SkinRuntime::VideoShape() const {
    gfx::Region shape;
    bool any = false;
    for (const Switch& sw : m_skin->switches) {
        if (static_cast<std::size_t>(sw.current) >= sw.states.size())
            continue;
        for (const Shape& s : sw.states[static_cast<std::size_t>(sw.current)].videoRegions) {
            gfx::Region r = BuildShape(s);
            if (r.empty())
                continue;
            shape = any ? shape.Union(r) : std::move(r);
            any = true;
        }
    }
    if (!any)
        return std::nullopt;
    return shape;
}

// The proposed window rect becomes its inner area, is fitted to the aspect ratio and the video
// size limits, and is turned back. For a left or top edge, the right or bottom side stays put.
// e.g. dragging the right edge to an inner width of 640 with aspect 16:9 gives a height of 360,
// kept from the top.
gfx::Rect SkinRuntime::ConstrainSizing(int edge, const gfx::Rect& proposed, bool keepAspect,
                                       int aspectWidth, int aspectHeight) const {
    gfx::Rect inner = InnerFromWindow(proposed);
    const bool left = HasEdge(edge, kEdgeLeft, kEdgeTopLeft, kEdgeBottomLeft);
    const bool top = HasEdge(edge, kEdgeTop, kEdgeTopLeft, kEdgeTopRight);
    // Side edges and corners set the height from the width; the top and
    // bottom edges set the width from the height.
    const bool horizontal = edge != kEdgeTop && edge != kEdgeBottom;
    if (keepAspect && aspectWidth > 0 && aspectHeight > 0) {
        if (horizontal) {
            const int h =
                static_cast<int>(std::int64_t{inner.width()} * aspectHeight / aspectWidth);
            if (top)
                inner.top = inner.bottom - h;
            else
                inner.bottom = inner.top + h;
        } else {
            // For the top and bottom edges, the width follows the height and always moves the
            // right side.
            const int w =
                static_cast<int>(std::int64_t{inner.height()} * aspectWidth / aspectHeight);
            inner.right = inner.left + w;
        }
    }
    const VideoElement v = Video();
    // std::clamp needs each minimum to be no greater than its maximum; e.g. a width of 100 with a
    // minimum of 200 becomes 200, taken from the dragged side.
    const int w = std::clamp(inner.width(), v.minWidth, v.maxWidth);
    const int h = std::clamp(inner.height(), v.minHeight, v.maxHeight);
    if (left)
        inner.left = inner.right - w;
    else
        inner.right = inner.left + w;
    if (top)
        inner.top = inner.bottom - h;
    else
        inner.bottom = inner.top + h;
    return WindowFromInner(inner);
}

// The one place where Paint draws bitmaps, each scaled to its control rect.
void SkinRuntime::DrawBitmap(gfx::Bitmap& target, const gfx::Bitmap& b, const gfx::Rect& r) const {
    DrawScaled(target, b, r);
}

// Paints the active controls bottom first: an optional gradient, then the bitmap for the mouse
// state, or the normal one when that slot gives none. A border comes last, and only when the
// window element has a positive width and a colour.
void SkinRuntime::Paint(gfx::Bitmap& target) const {
    for (const Control* c : ActiveControls()) {
        const gfx::Rect r = ControlRect(*c);
        if (c->gradient)
            FillGradient(target, r, *c->gradient);
        int slot = kNormal;
        switch (c->state) {
            case MouseState::kHover:
                slot = kMouse;
                break;
            case MouseState::kLeftDown:
                slot = kLeftDown;
                break;
            case MouseState::kRightDown:
                slot = kRightDown;
                break;
            default:
                break;
        }
        // A null result for the state's slot falls back to the normal bitmap.
        const SkinBitmap* b = m_skin->bitmap(c->bitmaps[static_cast<std::size_t>(slot)]);
        if (!b)
            b = m_skin->bitmap(c->bitmaps[kNormal]);
        if (b)
            DrawBitmap(target, b->pixels, r);
    }
    const WindowElement* w = Window();
    if (!w || w->borderWidth <= 0 || !w->borderColor)
        return;
    // The border follows the shape: every pixel of the shape closer than
    // the border width to its outside.
    const auto shape = WindowShape();
    // Without a shape, the whole target gets a border.
    const gfx::Region region =
        shape ? *shape : gfx::Region(gfx::Rect{0, 0, target.width(), target.height()});
    const int bw = w->borderWidth;
    for (const gfx::Rect& r : region.rects()) {
        for (int y = std::max(r.top, 0); y < std::min(r.bottom, target.height()); ++y) {
            Color* row = target.row(y);
            for (int x = std::max(r.left, 0); x < std::min(r.right, target.width()); ++x) {
                // Inside rectangles far from their edges are interior.
                if (x - r.left >= bw && r.right - 1 - x >= bw && y - r.top >= bw &&
                    r.bottom - 1 - y >= bw)
                    continue;
                // A pixel belongs to the border when some pixel up to bw steps left, right, up or
                // down lies outside the region; e.g. with bw 2, a pixel one step from the region's
                // edge is painted.
                bool edge = false;
                for (int d = 1; d <= bw && !edge; ++d)
                    edge = !region.Contains(x - d, y) || !region.Contains(x + d, y) ||
                           !region.Contains(x, y - d) || !region.Contains(x, y + d);
                if (edge)
                    row[x] = *w->borderColor;
            }
        }
    }
}

// The first hovered control with a command among its left actions gives that command and its rect;
// a control whose left actions only switch states gives no tooltip.
std::optional<std::pair<std::uint32_t, gfx::Rect>> SkinRuntime::Tooltip() const {
    for (const Control* c : ActiveControls()) {
        if (c->state != MouseState::kHover)
            continue;
        for (const Action& a : c->actions[kLeftAction])
            if (a.command)
                return std::make_pair(a.command, ControlRect(*c));
    }
    return std::nullopt;
}

}  // namespace morvent::skin
