/*
 * Runs a skin on the player's main window. Install builds the skin runtime and the desktop hit
 * test. Window messages feed the runtime's mouse handling, and its results either lay the frame
 * out again round the unchanged video area or only mark the face for repainting. The face bitmap
 * is rendered again only when it is dirty, its size changed, or the playlist panel or the busy
 * spinner changed. It is uploaded to a display again only when it changed or that display was
 * reset. Loading a skin keeps the video area's screen rectangle by building the new window round
 * it.
 */
#include "app/skin_window.h"

#include <algorithm>

#include "app/player.h"
#include "platform/display/display.h"
#include "skin/skin_archive.h"
#include "store/playlist.h"
#include "store/settings.h"

namespace morvent {

namespace {

// Maps the skin's hit codes onto the desktop's; kNowhere falls through to the final return.
ui::HitArea AreaOf(skin::HitCode code) {
    using skin::HitCode;
    switch (code) {
        case HitCode::kClient:
            return ui::HitArea::kClient;
        case HitCode::kCaption:
            return ui::HitArea::kCaption;
        case HitCode::kTopLeft:
            return ui::HitArea::kTopLeft;
        case HitCode::kTopRight:
            return ui::HitArea::kTopRight;
        case HitCode::kBottomLeft:
            return ui::HitArea::kBottomLeft;
        case HitCode::kBottomRight:
            return ui::HitArea::kBottomRight;
        case HitCode::kLeft:
            return ui::HitArea::kLeft;
        case HitCode::kTop:
            return ui::HitArea::kTop;
        case HitCode::kRight:
            return ui::HitArea::kRight;
        case HitCode::kBottom:
            return ui::HitArea::kBottom;
        case HitCode::kNowhere:
            break;
    }
    return ui::HitArea::kNowhere;
}

// G and U copy the four edges between the ui and gfx rectangle types, so runtime calls can take
// and return window rectangles.
gfx::Rect G(const ui::Rect& r) {
    return {r.left, r.top, r.right, r.bottom};
}
ui::Rect U(const gfx::Rect& r) {
    return {r.left, r.top, r.right, r.bottom};
}

// The hit test is asked at each left press: an open menu closes first, and
// learns whether the desktop takes the press over to move the window.
ui::HitTestFn MenusFirst(ui::HitTestFn hit) {
    return [hit = std::move(hit)](int x, int y) {
        const ui::HitArea area = hit(x, y);
        App().menus->MainPressed(area != ui::HitArea::kClient && area != ui::HitArea::kNowhere);
        return area;
    };
}

// Only these seven kinds reach the skin runtime as mouse input; the wheel is handled by the
// playlist panel alone.
bool IsMouseKind(std::uint32_t kind) {
    switch (kind) {
        case ui::kMouseMove:
        case ui::kLButtonDown:
        case ui::kLButtonUp:
        case ui::kLButtonDblClk:
        case ui::kRButtonDown:
        case ui::kRButtonUp:
        case ui::kRButtonDblClk:
            return true;
        default:
            return false;
    }
}

}  // namespace

// The playlist panel's commands are posted to this same window as kCommand messages, the same way
// the skin's commands are.
SkinWindow::SkinWindow(ui::WindowId window, std::unique_ptr<skin::Skin> skin)
    : m_window(window), m_playlistView([this](std::uint32_t command) {
          ui::PostMessage(m_window, ui::kCommand, command, 0);
      }) {
    Install(std::move(skin));
}

// The hit test and shape are cleared only while the window still exists, so no hit-test callback
// capturing this object stays on it.
SkinWindow::~SkinWindow() {
    if (ui::IsWindow(m_window)) {
        ui::SetWindowHitTest(m_window, {});
        ui::SetWindowShape(m_window, nullptr);
    }
}

std::unique_ptr<SkinWindow> SkinWindow::MakeBase(ui::WindowId window, std::string* errors) {
    auto skin = skin::OpenBaseSkin(errors);
    if (!skin)
        return nullptr;
    return std::make_unique<SkinWindow>(window, std::move(skin));
}

void SkinWindow::Install(std::unique_ptr<skin::Skin> skin) {
    // The panel holds the old skin's element: let go of it first.
    m_playlistView.Place(nullptr, nullptr, {});
    // The runtime's command callback goes through SendCommand, so every control command except
    // minimize is posted rather than run in place.
    m_runtime = std::make_unique<skin::SkinRuntime>(
        std::move(skin),
        [this](std::uint32_t command, std::uint32_t extra) { SendCommand(command, extra); });
    const ui::Rect r = ui::WindowRect(m_window);
    // The new runtime gets the current window size at once; the shape and size limits come only
    // with the next ApplyRegion.
    m_runtime->SetWindowSize(r.width(), r.height());
    m_faceDirty = true;
    // In full screen the whole window is client. Otherwise the skin decides, and its video area
    // acts as a moving area only while no picture is shown (the third argument is
    // !m_pictureShown).
    ui::HitTestFn hit = [this](int x, int y) {
        if (FullScreen())
            return ui::HitArea::kClient;
        // The list takes its clicks even where it covers the video area.
        if (m_playlistView.Shown() && m_playlistView.area().Contains(x, y))
            return ui::HitArea::kClient;
        return AreaOf(m_runtime->HitTest(x, y, !m_pictureShown));
    };
    ui::SetWindowHitTest(m_window, MenusFirst(std::move(hit)));
}

bool SkinWindow::FullScreen() const {
    return ui::IsFullScreen(m_window);
}

void SkinWindow::SendCommand(std::uint32_t command, std::uint32_t extra) {
    // Minimizing runs at once rather than being posted.
    if (command == skin::kCmdMinimize) {
        ui::ShowWindow(m_window, ui::kSwMinimize);
        return;
    }
    // Posted: a command may close the window or load another skin, which
    // must not happen under the control that sent it.
    ui::PostMessage(m_window, ui::kCommand, command, static_cast<std::int64_t>(extra));
}

ui::Rect SkinWindow::InnerOnScreen() const {
    return U(m_runtime->InnerFromWindow(G(ui::WindowRect(m_window))));
}

// Constrains the rectangle as if it were sized from the bottom-right corner. It then sets the
// runtime size, shape and repaint itself after the move.
void SkinWindow::PlaceAt(const ui::Rect& window) {
    const ui::Rect r =
        U(m_runtime->ConstrainSizing(skin::kEdgeBottomRight, G(window), false, 0, 0));
    ui::MoveWindow(m_window, r, true);
    m_runtime->SetWindowSize(r.width(), r.height());
    ApplyRegion();
    Repaint();
}

void SkinWindow::MoveMainWindow(const ui::Rect& window, int edge) {
    ui::Rect r = U(m_runtime->ConstrainSizing(edge, G(window), false, 0, 0));
    // Holding Ctrl (without the arrow keys that move by keyboard) keeps the
    // window where it is put.
    const bool ctrl =
        ui::GetKeyState(ui::kKeyControl) < 0 && ui::GetKeyState(ui::kKeyDownArrow) >= 0 &&
        ui::GetKeyState(ui::kKeyRightArrow) >= 0 && ui::GetKeyState(ui::kKeyUpArrow) >= 0;
    // Without Ctrl, the rectangle snaps to the work area according to the Arrange setting.
    if (!ctrl)
        r = SnapRect(r, ui::WorkArea(), Settings().Arrange);
    // An unchanged rectangle is updated here directly; a moved one leaves the runtime size, shape
    // and repaint to the kSize handling in WindowMessage.
    if (r == ui::WindowRect(m_window)) {
        m_runtime->SetWindowSize(r.width(), r.height());
        ApplyRegion();
        Repaint();
        return;
    }
    ui::MoveWindow(m_window, r, true);
}

void SkinWindow::Relayout() {
    if (FullScreen()) {
        Repaint();
        return;
    }
    // The video area stays where it is; the frame grows or shrinks round it.
    const ui::Rect window = ui::WindowRect(m_window);
    // The inner rectangle as it was before the switch moved, from the last
    // layout: the new state's frame offsets may differ.
    const ui::Rect inner{window.left + m_lastInner.left, window.top + m_lastInner.top,
                         window.left + m_lastInner.right, window.top + m_lastInner.bottom};
    // WindowFromInner builds the frame the current states want round the old inner rectangle. For
    // example, with the old inner rectangle at screen (110,130) and a new frame top of 50 pixels,
    // the window top moves to 80.
    const ui::Rect r = U(m_runtime->WindowFromInner(G(inner)));
    if (r == window) {
        m_runtime->SetWindowSize(r.width(), r.height());
        ApplyRegion();
        Repaint();
    } else {
        ui::MoveWindow(m_window, r, true);
    }
}

void SkinWindow::ApplyRegion() {
    // Recorded first, so the next Relayout after a switch keeps this layout's video area.
    m_lastInner = U(m_runtime->inner());
    m_faceDirty = true;
    if (FullScreen()) {
        ui::SetWindowShape(m_window, nullptr);
        return;
    }
    if (auto shape = m_runtime->WindowShape()) {
        std::vector<ui::Rect> rects;
        rects.reserve(shape->rects().size());
        for (const gfx::Rect& r : shape->rects()) rects.push_back(U(r));
        ui::SetWindowShape(m_window, &rects);
    } else {
        ui::SetWindowShape(m_window, nullptr);
    }
    // The desktop keeps the user's sizing within the video area's limits.
    const skin::VideoElement v = m_runtime->Video();
    const gfx::Rect minWindow = m_runtime->WindowFromInner({0, 0, v.minWidth, v.minHeight});
    const gfx::Rect maxWindow = m_runtime->WindowFromInner({0, 0, v.maxWidth, v.maxHeight});
    // The size limits are the video area's minimum and maximum converted to window sizes, with
    // each maximum side capped at 32767.
    ui::SetWindowSizeLimits(m_window, minWindow.width(), minWindow.height(),
                            std::min(maxWindow.width(), 32767),
                            std::min(maxWindow.height(), 32767));
}

void SkinWindow::Repaint() {
    m_faceDirty = true;
    ui::InvalidateWindow(m_window);
}

bool SkinWindow::SkinState(std::uint32_t state) {
    // Only play, pause and stop go to the skin, and false leaves other states to the caller. A
    // switch that moved lays the frame out again.
    if (state != skin::kSkinEventPlay && state != skin::kSkinEventPause &&
        state != skin::kSkinEventStop)
        return false;
    if (m_runtime->SkinEvent(state))
        Relayout();
    return true;
}

void SkinWindow::ChooseSkin(int index) {
    const auto list = skin::ListSkins(Settings().SkinPath.str());
    // An index outside the listed skins does nothing; load errors are gathered and dropped, and a
    // failed load keeps the current skin.
    if (index < 0 || static_cast<std::size_t>(index) >= list.size())
        return;
    std::string errors;
    LoadFile(list[static_cast<std::size_t>(index)].path, &errors);
}

bool SkinWindow::LoadFile(const std::string& path, std::string* errors) {
    auto skin = skin::OpenSkin(path, errors);
    if (!skin)
        return false;
    // Taken before Install replaces the runtime, because InnerOnScreen measures with the current
    // skin's frame.
    const ui::Rect inner = InnerOnScreen();
    Install(std::move(skin));
    // The setting changes only after the skin opened, so a failed load leaves it alone.
    Settings().SkinName = TextString(path);
    PlaceAt(U(m_runtime->WindowFromInner(G(inner))));
    return true;
}

bool SkinWindow::LoadBase(std::string* errors) {
    auto skin = skin::OpenBaseSkin(errors);
    if (!skin)
        return false;
    const ui::Rect inner = InnerOnScreen();
    Install(std::move(skin));
    Settings().SkinName = TextString();
    PlaceAt(U(m_runtime->WindowFromInner(G(inner))));
    return true;
}

bool SkinWindow::WindowMessage(const ui::Message& m) {
    // Returns true when the message is consumed and should not reach the session.
    if (m.kind == ui::kSize) {
        const ui::Rect r = ui::WindowRect(m_window);
        m_runtime->SetWindowSize(r.width(), r.height());
        ApplyRegion();
        Repaint();
        return false;  // the session lays the picture out too
    }
    if (m.kind == ui::kMouseLeave) {
        const skin::MouseResult res = m_runtime->MouseLeave();
        if (res.stateChanged)
            Relayout();
        else if (res.repaint)
            Repaint();
        return false;
    }
    // In full screen neither the skin nor the playlist panel gets mouse input.
    if (FullScreen())
        return false;
    if (PlaylistMouse(m))
        return true;
    if (!IsMouseKind(m.kind))
        return false;
    const int x = ui::PointX(m.lParam), y = ui::PointY(m.lParam);
    skin::MouseResult res;
    switch (m.kind) {
        case ui::kMouseMove:
            res = m_runtime->MouseMove(x, y);
            break;
        case ui::kLButtonDown:
        case ui::kLButtonDblClk:
            // A double click is handled as another press; the third argument selects the right
            // button and the fourth selects the release.
            res = m_runtime->MouseButton(x, y, false, false);
            break;
        case ui::kLButtonUp:
            res = m_runtime->MouseButton(x, y, false, true);
            break;
        case ui::kRButtonDown:
        case ui::kRButtonDblClk:
            res = m_runtime->MouseButton(x, y, true, false);
            break;
        case ui::kRButtonUp:
            res = m_runtime->MouseButton(x, y, true, true);
            break;
        default:
            break;
    }
    if (res.stateChanged)
        Relayout();
    else if (res.repaint)
        Repaint();
    // Moves always reach the session too (the cursor shows again); clicks
    // on the frame and its controls are the skin's alone.
    if (m.kind == ui::kMouseMove)
        return false;
    // A click counts as taken unless it lands in the video area where the skin reports client, so
    // clicks on the picture still reach the session.
    const bool inVideo = m_runtime->inner().Contains(x, y);
    return !inVideo || m_runtime->HitTest(x, y, false) != skin::HitCode::kClient;
}

void SkinWindow::ReleaseLatchedControls() {
    // A press far outside every control leaves them all idle and runs none.
    const skin::MouseResult res = m_runtime->MouseButton(-32768, -32768, false, false);
    if (res.stateChanged)
        Relayout();
    else if (res.repaint)
        Repaint();
}

const gfx::Bitmap& SkinWindow::Face() {
    const gfx::Size size = m_runtime->windowSize();
    // The list and the busy animation change without the skin knowing:
    // they are checked on every paint.
    const bool listStale = PlaylistStale();
    if (!m_faceDirty && !listStale && m_face.width() == size.cx && m_face.height() == size.cy)
        return m_face;
    // A size change allocates a new black bitmap; at the same size the old bitmap is refilled with
    // black.
    if (m_face.width() != size.cx || m_face.height() != size.cy)
        m_face = gfx::Bitmap(size.cx, size.cy, gfx::MakeColor(0, 0, 0));
    else
        m_face.Fill(gfx::MakeColor(0, 0, 0));
    m_runtime->Paint(m_face);
    // The idle video area: the skin's colour, or its ground picture.
    const skin::VideoElement v = m_runtime->Video();
    const gfx::Rect inner = m_runtime->inner();
    // The runtime's paint of the video area is overwritten by the skin's colour and ground
    // picture; the list and the spinner go on top.
    m_face.Fill(inner, v.color);
    if (const skin::SkinBitmap* ground = m_runtime->skin().bitmap(v.ground))
        skin::DrawScaled(m_face, ground->pixels, inner);
    PaintPlaylist();
    m_faceDirty = false;
    // Clearing m_faceOn makes FaceStale true for every display, so the repainted face is uploaded
    // on its next draw.
    m_faceOn = nullptr;
    return m_face;
}

bool SkinWindow::FaceStale(const display::Display& d) const {
    // Stale when the face was last uploaded to another display, or when this display was reset
    // since that upload.
    return m_faceOn != &d || m_faceResets != d.resetCount();
}

bool SkinWindow::PaintWindow(ui::WindowId window) {
    if (window != m_window || FullScreen())
        return false;
    const gfx::Bitmap& face = Face();
    if (face.empty())
        return false;
    // The plain face is shown now, so the hit test lets the video area move the window again until
    // DrawFrame sets this flag.
    m_pictureShown = false;
    if (display::Display* d = ui::WindowDisplay(window)) {
        d->DrawPicture32(face.pixels().data(), face.width(), face.height(), face.width(), 0, 0,
                         FaceStale(*d));
        m_faceOn = d;
        m_faceResets = d->resetCount();
        d->Present();
        return true;
    }
    // Without a display, the face goes to the window through PresentWindow.
    return ui::PresentWindow(window, face.pixels().data(), face.width(), face.height(),
                             face.width());
}

bool SkinWindow::DrawFrame(display::Display& d) {
    if (FullScreen())
        return false;
    const gfx::Bitmap& face = Face();
    if (face.empty())
        return false;
    // The presenter draws every frame over the face: the face itself only
    // travels to the display when it changed, and the video area, which the
    // presenter covers with the picture and its black bars, is left out.
    const ui::Rect video = VideoArea(face.width(), face.height());
    const display::Rect hole{video.left, video.top, video.width(), video.height()};
    d.DrawPicture32(face.pixels().data(), face.width(), face.height(), face.width(), 0, 0,
                    FaceStale(d), &hole);
    m_faceOn = &d;
    m_faceResets = d.resetCount();
    // From now on clicks in the video area stay with the picture rather than moving the window.
    m_pictureShown = true;
    return true;
}

ui::Rect SkinWindow::VideoArea(int width, int height) const {
    if (FullScreen())
        return ui::Rect{0, 0, width, height};
    return U(m_runtime->InnerFromWindow({0, 0, width, height}));
}

bool SkinWindow::SizeToVideo(int displayWidth, int displayHeight, int scale) {
    if (FullScreen() || displayWidth <= 0 || displayHeight <= 0)
        return true;
    // scale is fixed point with 256 as 1; for example, 640 wide at scale 384 gives (640*384)>>8 =
    // 960. Full screen or an empty size does nothing and still returns true.
    const int w = static_cast<int>((std::int64_t{displayWidth} * scale) >> 8);
    const int h = static_cast<int>((std::int64_t{displayHeight} * scale) >> 8);
    const ui::Rect window = ui::WindowRect(m_window);
    const ui::Rect work = ui::WorkArea();
    const int arrange = Settings().Arrange;
    const bool right = DockedRight(window, work, arrange);
    const bool bottom = DockedBottom(window, work, arrange);
    // The docked edges and two converters go to SizeToVideoRect: one turns an inner rectangle into
    // a window rectangle within the skin's limits, the other converts back.
    const ui::Rect r = SizeToVideoRect(
        InnerOnScreen(), std::max(w, 1), std::max(h, 1), right, bottom,
        [this](const ui::Rect& inner) {
            return U(m_runtime->ConstrainSizing(skin::kEdgeBottomRight,
                                                m_runtime->WindowFromInner(G(inner)), false, 0, 0));
        },
        [this](const ui::Rect& win) { return U(m_runtime->InnerFromWindow(G(win))); });
    if (!(r == window))
        ui::MoveWindow(m_window, r, true);
    return true;
}

// ---- The playlist panel and the busy animation ----

void SkinWindow::PlacePlaylist() {
    const skin::PlaylistElement* e = m_runtime->Playlist();
    // With no playlist element in the current states, the panel is emptied; otherwise its corners
    // are evaluated against the video area.
    if (!e) {
        m_playlistView.Place(nullptr, nullptr, {});
        return;
    }
    const gfx::Rect inner = m_runtime->inner();
    const gfx::Point tl = skin::Evaluate(e->topLeft, inner);
    const gfx::Point br = skin::Evaluate(e->bottomRight, inner);
    m_playlistView.Place(&m_runtime->skin(), e, {tl.x, tl.y, br.x, br.y});
}

PlaylistViewInput SkinWindow::PlaylistInput() const {
    PlaylistViewInput in;
    in.list = App().playlist.get();
    if (App().session)
        in.openFile = App().session->OpenFile();
    in.thumbnails = Settings().Thumbnails;
    return in;
}

int SkinWindow::VideoView() const {
    const gfx::Rect inner = m_runtime->inner();
    if (inner.empty())
        return -1;
    auto covers = [&](const skin::State& state) {
        if (!state.playlist)
            return false;
        const gfx::Point tl = skin::Evaluate(state.playlist->topLeft, inner);
        const gfx::Point br = skin::Evaluate(state.playlist->bottomRight, inner);
        return tl.x <= inner.left && tl.y <= inner.top && br.x >= inner.right &&
               br.y >= inner.bottom;
    };
    // The switch whose current state gives the effective PLAYLIST decides.
    for (const skin::Switch& sw : m_runtime->skin().switches) {
        // A switch whose current index is out of range is skipped.
        if (sw.current < 0 || static_cast<std::size_t>(sw.current) >= sw.states.size())
            continue;
        const skin::State& current = sw.states[static_cast<std::size_t>(sw.current)];
        // The first switch whose current state has a PLAYLIST decides: 0 when the list covers the
        // whole video area, else -1.
        if (current.playlist)
            return covers(current) ? 0 : -1;
    }
    // No list shows: a switch that can bring up the list over the video is
    // now in its video view.
    for (const skin::Switch& sw : m_runtime->skin().switches)
        if (std::any_of(sw.states.begin(), sw.states.end(), covers))
            return 1;
    return -1;
}

bool SkinWindow::BusyShown() const {
    const Playlist* list = App().playlist.get();
    return list && list->isBusy() && (!App().session || App().session->OpenFile().empty());
}

void SkinWindow::BusyAnimation() {
    // Twelve dots: the step wraps long before the counter could.
    m_busyPhase = (m_busyPhase + 1) % 1200;
    ui::InvalidateWindow(m_window);
}

bool SkinWindow::PlaylistStale() {
    PlacePlaylist();
    const bool busy = BusyShown();
    // While busy, a phase not yet painted makes the face stale; when not busy, a spinner still
    // painted (m_busyDrawn of 0 or more) does, so it gets erased.
    if (busy ? m_busyDrawn != m_busyPhase : m_busyDrawn >= 0)
        return true;
    return m_playlistView.Shown() && m_playlistView.Update(PlaylistInput());
}

void SkinWindow::PaintPlaylist() {
    m_playlistView.Paint(m_face, PlaylistInput());
    // Reset before the busy check, so a face painted without the spinner records none.
    m_busyDrawn = -1;
    if (!BusyShown())
        return;
    // A spinner in the middle of the display region, in the skin's accent:
    // the selection colour of its list (the one showing, else the first it
    // has), else the tooltip's ink.
    const gfx::Rect inner = m_runtime->inner();
    const skin::PlaylistElement* e = m_runtime->Playlist();
    for (const skin::Switch& sw : m_runtime->skin().switches)
        for (const skin::State& st : sw.states)
            if (!e && st.playlist)
                e = &*st.playlist;
    gfx::Color c = m_runtime->skin().tooltip.textColor;
    // A list colour with zero alpha counts as unset and leaves the tooltip colour.
    if (e && gfx::ColorA(e->active[0]) != 0)
        c = e->active[0];
    // The radius is a tenth of the shorter side, kept within 6 to 28; for example, a 400 by 300
    // area gives 30, clamped to 28.
    const int radius = std::clamp(std::min(inner.width(), inner.height()) / 10, 6, 28);
    skin::DrawBusyAnimation(m_face,
                            {(inner.left + inner.right) / 2, (inner.top + inner.bottom) / 2},
                            radius, m_busyPhase, c);
    m_busyDrawn = m_busyPhase;
}

bool SkinWindow::PlaylistMouse(const ui::Message& m) {
    if (m.kind == ui::kLButtonUp)
        m_playlistView.Release();
    if (m.kind == ui::kMouseMove && (m.wParam & ui::kMkLButton) != 0) {
        // An entry dragged along the list; the move still reaches the others.
        if (m_playlistView.Drag(ui::PointX(m.lParam), ui::PointY(m.lParam), PlaylistInput()))
            ui::InvalidateWindow(m_window);
        return false;
    }
    if (m.kind != ui::kLButtonDown && m.kind != ui::kLButtonDblClk && m.kind != ui::kMouseWheel)
        return false;
    // The panel is placed again first, so the click is tested against the current states' layout.
    PlacePlaylist();
    if (!m_playlistView.Shown())
        return false;
    const PlaylistViewInput in = PlaylistInput();
    int x = ui::PointX(m.lParam), y = ui::PointY(m.lParam);
    bool took = false;
    switch (m.kind) {
        case ui::kLButtonDown:
            took = m_playlistView.Click(x, y, in);
            break;
        case ui::kLButtonDblClk:
            took = m_playlistView.DoubleClick(x, y, in);
            break;
        case ui::kMouseWheel: {
            // The wheel reports the pointer on the screen.
            const ui::Rect w = ui::WindowRect(m_window);
            x -= w.left;
            y -= w.top;
            took = m_playlistView.Wheel(x, y, ui::WheelDelta(m), in);
            break;
        }
        default:
            break;
    }
    if (took)
        ui::InvalidateWindow(m_window);
    // True only when the panel used the input; WindowMessage then keeps it from the skin.
    return took;
}

}  // namespace morvent
