#pragma once
// The skinned main window: the skin runtime on the player's main window. It
// paints the frame and controls, gives the window its shape, answers the
// desktop's hit test (so the title moves the window and the frame sizes it),
// follows the mouse over the controls and sends their commands, moves the
// skin's switches on player events, and keeps the video area's size when a
// switch or a new skin changes the frame.
//
// Threads: the user-interface thread.
#include <memory>
#include <string>

#include "app/playlist_view.h"
#include "app/window_hosts.h"
#include "app/window_layout.h"
#include "platform/gfx/bitmap.h"
#include "skin/skin_runtime.h"

namespace morvent {

class SkinWindow final : public SkinHost {
public:
    // The window the skin draws; the runtime runs the loaded skin.
    SkinWindow(ui::WindowId window, std::unique_ptr<skin::Skin> skin);
    ~SkinWindow() override;

    // Loads the built-in skin; null only when it cannot be read at all.
    static std::unique_ptr<SkinWindow> MakeBase(ui::WindowId window, std::string* errors);

    // Replaces the skin; the video area keeps its size. False (the old skin
    // stays) when the new one cannot be read; errors says why.
    bool LoadFile(const std::string& path, std::string* errors);
    bool LoadBase(std::string* errors);
    // Places the window at a saved window rectangle, within the skin's limits.
    void PlaceAt(const ui::Rect& window);

    // The one way the window is moved and sized: the skin's limits and the
    // snapping to the work area adjust the rectangle first.
    void MoveMainWindow(const ui::Rect& window, int edge = skin::kEdgeRight);
    // Brings latched buttons (the menu buttons) up again once their menu
    // closed without a click on the window.
    void ReleaseLatchedControls();

    // SkinHost
    bool SkinState(std::uint32_t state) override;
    void ChooseSkin(int index) override;
    // A state whose PLAYLIST covers the video area is the playlist view (0);
    // the other states of a switch that has such a state are the video view
    // (1); a panel beside the video declares nothing (-1).
    int VideoView() const override;
    // One step of the spinner in the video area while the playlist's worker
    // reads and nothing is open.
    void BusyAnimation() override;
    bool WindowMessage(const ui::Message& m) override;
    bool PaintWindow(ui::WindowId window) override;
    bool DrawFrame(display::Display& d) override;
    ui::Rect VideoArea(int width, int height) const override;
    bool SizeToVideo(int displayWidth, int displayHeight, int scale) override;
    bool Skinned() const override { return true; }

    skin::SkinRuntime& runtime() { return *m_runtime; }
    PlaylistView& playlistView() { return m_playlistView; }
    // The window's picture as the next paint shows it (frame, controls,
    // the idle video area, the list and the busy animation).
    const gfx::Bitmap& Picture() { return Face(); }
    // The video area in screen coordinates.
    ui::Rect InnerOnScreen() const;

private:
    void Install(std::unique_ptr<skin::Skin> skin);
    void SendCommand(std::uint32_t command, std::uint32_t extra);
    // After a switch moved: the frame changes round the same video area.
    void Relayout();
    // The window's shape and the desktop's size limits for the current states.
    void ApplyRegion();
    void Repaint();
    // Whether the face must travel to d again (it changed, or d lost it).
    bool FaceStale(const display::Display& d) const;
    // Paints the frame picture when it is out of date.
    const gfx::Bitmap& Face();
    bool FullScreen() const;
    // The playlist panel: where the current states put it, the player as it
    // shows, the mouse in it, and whether the face must be painted again
    // for it (or for the busy animation).
    void PlacePlaylist();
    PlaylistViewInput PlaylistInput() const;
    bool PlaylistMouse(const ui::Message& m);
    bool PlaylistStale();
    void PaintPlaylist();
    bool BusyShown() const;

    ui::WindowId m_window;
    std::unique_ptr<skin::SkinRuntime> m_runtime;
    gfx::Bitmap m_face;
    bool m_faceDirty = true;
    // The display that holds the face as it is now; a repaint of the face
    // or another display uploads it again.
    const display::Display* m_faceOn = nullptr;
    unsigned m_faceResets = 0;  // the display's device resets at that upload
    // The video area (window coordinates) of the last layout: a switch that
    // changes the frame keeps this area's place and size.
    ui::Rect m_lastInner;
    // Whether the video area shows a picture: while it does not, the area
    // moves the window like the title; a picture keeps its clicks (pause,
    // full screen).
    bool m_pictureShown = false;
    PlaylistView m_playlistView;
    // The busy animation's step, and the step the face shows (-1: none).
    int m_busyPhase = 0;
    int m_busyDrawn = -1;
};

}  // namespace morvent
