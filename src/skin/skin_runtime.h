#pragma once
// SkinRuntime: a loaded Skin at work on a window. Every switch is in one of
// its states; what the window shows and how it reacts is the union of the
// current states. The runtime answers the window's hit test, follows the
// mouse over the controls and runs their actions, moves switches on player
// events, derives the window's shape and frame, constrains sizing, and
// paints the controls into a picture of the window.
//
// Geometry: the window rectangle and the inner rectangle (the video area)
// convert into each other through the effective WINDOW element. Everything
// here except ConstrainSizing works in window coordinates (0, 0 is the
// window's top-left corner); ConstrainSizing works on screen rectangles.
//
// Threads: the user-interface thread; no lock.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/gfx/bitmap.h"
#include "platform/gfx/region.h"
#include "skin/skin.h"

namespace morvent::skin {

// What a mouse message did.
struct MouseResult {
    bool stateChanged = false;  // a switch moved: the window must be laid out again
    bool repaint = false;
};

// Window sizing edges, as the window system numbers them.
enum SizingEdge : int {
    kEdgeLeft = 1,
    kEdgeRight = 2,
    kEdgeTop = 3,
    kEdgeTopLeft = 4,
    kEdgeTopRight = 5,
    kEdgeBottom = 6,
    kEdgeBottomLeft = 7,
    kEdgeBottomRight = 8,
};

// The player conditions that EVENT elements name, by the numbers the session
// reports them with.
inline constexpr std::uint32_t kSkinEventPlay = 137;
inline constexpr std::uint32_t kSkinEventPause = 122;
inline constexpr std::uint32_t kSkinEventStop = 112;

class SkinRuntime {
public:
    // Receives every action's command with its extra word: the control's
    // left edge in the low 16 bits and its bottom edge in the high 16 bits,
    // so that a menu opened by a button drops down below it.
    using CommandSink = std::function<void(std::uint32_t command, std::uint32_t extra)>;

    SkinRuntime(std::unique_ptr<Skin> skin, CommandSink sink);

    const Skin& skin() const { return *m_skin; }
    Skin& skin() { return *m_skin; }

    // Every switch to its first state, every control idle.
    void Reset();
    // The current state of a switch by name; -1 when there is none.
    int CurrentState(const std::string& switchName) const;
    bool SetState(int switchIndex, int stateIndex);

    // The effective elements: from the first switch whose current state
    // defines one. VIDEO falls back to the defaults (black, 16 x 16 minimum).
    const WindowElement* Window() const;
    VideoElement Video() const;
    const PlaylistElement* Playlist() const;
    const MenuElement* Menu() const;
    const BarsElement* Bars() const;
    const KeyboardElement* Keyboard() const;

    // Geometry between a window of the given rectangle and its inner
    // rectangle (both in the same coordinates).
    gfx::Rect InnerFromWindow(const gfx::Rect& window) const;
    gfx::Rect WindowFromInner(const gfx::Rect& inner) const;
    // The window's size; sets the inner rectangle (window coordinates).
    void SetWindowSize(int width, int height);
    gfx::Size windowSize() const { return m_windowSize; }
    gfx::Rect inner() const { return m_inner; }
    // A control's rectangle in window coordinates.
    gfx::Rect ControlRect(const Control& c) const;

    // The hit code of the topmost control under the point that has one;
    // else the caption when the point is in the video area and dragVideo;
    // else the client area.
    HitCode HitTest(int x, int y, bool dragVideo) const;
    MouseResult MouseMove(int x, int y);
    MouseResult MouseButton(int x, int y, bool right, bool up);
    MouseResult MouseLeave();
    // A player condition (kSkinEventPlay/Pause/Stop): true when a switch
    // moved; false also for a number that is not an event.
    bool SkinEvent(std::uint32_t message);

    // The window's shape in window coordinates: the union of the REGION
    // shapes of the current states, else the whole window when "autoregion"
    // is on, else none (the window keeps its plain rectangle).
    std::optional<gfx::Region> WindowShape() const;
    // The video area's clip shape (REGIONVIDEO); none when no state has one.
    std::optional<gfx::Region> VideoShape() const;

    // Adjusts a proposed screen rectangle of the window being sized at edge:
    // the aspect ratio (when keepAspect and both are positive), then the
    // VIDEO limits; only the dragged edges move.
    gfx::Rect ConstrainSizing(int edge, const gfx::Rect& proposed, bool keepAspect, int aspectWidth,
                              int aspectHeight) const;

    // Paints the controls (gradient, then the bitmap of their mouse state)
    // and the border into target, which is the window's size.
    void Paint(gfx::Bitmap& target) const;

    // The control under the mouse that wants a tooltip (hovered, with left
    // actions): the command of its first command action and its rectangle.
    std::optional<std::pair<std::uint32_t, gfx::Rect>> Tooltip() const;

private:
    template <typename T>
    const T* Effective(std::optional<T> State::*member) const;
    std::vector<Control*> ActiveControls();
    std::vector<const Control*> ActiveControls() const;
    bool RunActions(const std::vector<Action>& list, const Control& control);
    gfx::Region BuildShape(const Shape& s) const;
    void DrawBitmap(gfx::Bitmap& target, const gfx::Bitmap& b, const gfx::Rect& r) const;

    std::unique_ptr<Skin> m_skin;
    CommandSink m_sink;
    gfx::Size m_windowSize;
    gfx::Rect m_inner;
};

// Draws a four-corner gradient (top-left, top-right, bottom-left,
// bottom-right) over r, clipped to target.
void FillGradient(gfx::Bitmap& target, const gfx::Rect& r, const Gradient& g);
// Draws b scaled to r (bilinear, straight alpha blended over target).
void DrawScaled(gfx::Bitmap& target, const gfx::Bitmap& b, const gfx::Rect& r);

}  // namespace morvent::skin
