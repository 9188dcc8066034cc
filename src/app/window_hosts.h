#pragma once
// What the main window's code asks of the skin and of the menus. The skin
// runtime and the menus implement these when they are loaded; until then the
// player runs with the skinless window's answers below. Registered in
// AppGlobals (App().skin, App().menus), which never holds null.
//
// Threads: the user-interface thread only.
#include <cstdint>

#include "platform/ui/message.h"
#include "platform/ui/window_system.h"

namespace morvent::display {
class Display;
}

namespace morvent {

class SkinHost {
public:
    virtual ~SkinHost() = default;
    // Switches the skin to its state of that number (137 playing, 122
    // paused, 112 stopped, or a control's state command) and the window to
    // that state's rectangle: true when the skin has that state.
    virtual bool SkinState(std::uint32_t state) = 0;
    // Loads the skin of the skins list at that index (commands 301-320).
    virtual void ChooseSkin(int index) = 0;
    // The view the skin declares: 1 the video view, 0 the playlist view,
    // -1 none (then the video view is on while a file is open).
    virtual int VideoView() const = 0;
    // Moves the skin's busy animation while the playlist's worker reads.
    virtual void BusyAnimation() = 0;

    // The skinned window; the answers here are the skinless window's.
    // The main window's mouse, size and move messages: true when the skin
    // took the message and nobody else should see it.
    virtual bool WindowMessage(const ui::Message& m) {
        (void)m;
        return false;
    }
    // Paints the window's whole face and shows it; false when the window
    // has no skin face (the caller fills it).
    virtual bool PaintWindow(ui::WindowId window) {
        (void)window;
        return false;
    }
    // Draws the frame round the video area without showing it (the picture
    // goes over it); false when there is none.
    virtual bool DrawFrame(display::Display& d) {
        (void)d;
        return false;
    }
    // The video area of a window of that size, in window coordinates.
    virtual ui::Rect VideoArea(int width, int height) const {
        return ui::Rect{0, 0, width, height};
    }
    // Whether a skin draws the window and owns its size.
    virtual bool Skinned() const { return false; }
    // Sizes the window so that the video area shows the picture at scale
    // (1/256 units) of its display size; false when the skin does not own
    // the window's size.
    virtual bool SizeToVideo(int displayWidth, int displayHeight, int scale) {
        (void)displayWidth;
        (void)displayHeight;
        (void)scale;
        return false;
    }
};

// The window without a skin: one plain face, no states, no views.
class SkinlessWindow final : public SkinHost {
public:
    bool SkinState(std::uint32_t) override { return false; }
    void ChooseSkin(int) override {}
    int VideoView() const override { return -1; }
    void BusyAnimation() override {}
};

// What the menus show of the open file.
struct MenuFacts {
    bool fileOpen = false;
    int audioStreams = 0;   // the file's own
    int externalAudio = 0;  // attached audio files
    int chosenAudio = -1;   // the stream in use (index over both lists)
};

class MenuHost {
public:
    virtual ~MenuHost() = default;
    // Rebuilds the check marks and texts after settings or state changed.
    virtual void RefreshMenus() = 0;
    // The owner window's tooltip timer, and its tooltip window going away.
    virtual void TooltipTimer() = 0;
    virtual void DestroyTooltip() = 0;
    // A message of the main window, offered before anything else sees it
    // (accelerators included): the requests that open a menu, and the keys
    // and clicks an open menu takes. True when the menus took it.
    virtual bool MainMessage(const ui::Message& m) {
        (void)m;
        return false;
    }
    // The main window's mouse moved, after the skin followed it (tooltips).
    virtual void MainMouseMoved(const ui::Message& m) { (void)m; }
    virtual void CloseMenus() {}
    // The left button went down on the main window, before the desktop
    // may take the press over (movesWindow: it does, and the window's
    // procedure never sees the press): an open menu closes.
    virtual void MainPressed(bool movesWindow) { (void)movesWindow; }
};

// No menus yet: commands arrive from keys and the command line only.
class NoMenus final : public MenuHost {
public:
    void RefreshMenus() override {}
    void TooltipTimer() override {}
    void DestroyTooltip() override {}
};

}  // namespace morvent
