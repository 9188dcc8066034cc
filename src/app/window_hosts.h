#pragma once
// What the main window's code asks of the skin and of the menus. The skin
// runtime and the menus implement these when they are loaded; until then the
// player runs with the skinless window's answers below. Registered in
// AppGlobals (App().skin, App().menus), which never holds null.
//
// Threads: the user-interface thread only.
#include <cstdint>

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
};

// The window without a skin: one plain face, no states, no views.
class SkinlessWindow final : public SkinHost {
public:
    bool SkinState(std::uint32_t) override { return false; }
    void ChooseSkin(int) override {}
    int VideoView() const override { return -1; }
    void BusyAnimation() override {}
};

class MenuHost {
public:
    virtual ~MenuHost() = default;
    // Rebuilds the check marks and texts after settings or state changed.
    virtual void RefreshMenus() = 0;
    // The owner window's tooltip timer, and its tooltip window going away.
    virtual void TooltipTimer() = 0;
    virtual void DestroyTooltip() = 0;
};

// No menus yet: commands arrive from keys and the command line only.
class NoMenus final : public MenuHost {
public:
    void RefreshMenus() override {}
    void TooltipTimer() override {}
    void DestroyTooltip() override {}
};

}  // namespace morvent
