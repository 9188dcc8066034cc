#pragma once
// The player's own menus and tooltips on the desktop: the menu model built
// from the menu resource in the current language and program state, the
// popups of class "MorventMenu" that show its levels, the ways a menu is
// opened (the skin's menu buttons, a right click in the video area, the
// window menu request, the Menu key), and the tooltip of class
// "MorventClassToolTip" over the skin's buttons.
//
// Threads: the user-interface thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/menu_resource.h"
#include "app/window_hosts.h"
#include "platform/ui/accelerators.h"
#include "skin/menu_model.h"

namespace morvent {

// What the model is built from besides the resource and the language.
struct MenuModelState {
    MenuFacts facts;
    // Display names of the installed skins, in list order.
    std::vector<std::string> skins;
    std::function<bool(std::uint32_t)> checked;
    // Shortcut texts come from the accelerators when the caption has none.
    const ui::AcceleratorTable* accelerators = nullptr;
};

// The top-level menus (popups) in the current language.
skin::MenuList BuildMenuModel(const std::vector<MenuEntry>& resource, const MenuModelState& state);

// "Ctrl+Shift+F1": how a key combination is shown beside a menu item.
std::string ShortcutText(const ui::Accelerator& a);

// Procedures of the two popup classes (registered by the player).
std::int64_t MenuWindowProc(const ui::Message& m);
std::int64_t ToolTipWindowProc(const ui::Message& m);

class PlayerMenus final : public MenuHost, private skin::MenuWindows {
public:
    PlayerMenus();
    ~PlayerMenus() override;

    // MenuHost
    void RefreshMenus() override;
    void TooltipTimer() override;
    void DestroyTooltip() override;
    bool MainMessage(const ui::Message& m) override;
    void MainMouseMoved(const ui::Message& m) override;
    void CloseMenus() override;
    void MainPressed(bool movesWindow) override;

    // A top-level menu by its key ("Menu_File") at a screen point; barIndex
    // from the keyboard. False when it cannot be shown.
    bool OpenMenu(const std::string& key, int x, int y, bool fromKeyboard);
    // The context menu: every top-level menu as a submenu.
    bool OpenContextMenu(int x, int y);
    // Starts the tooltip for a control (screen rectangle) under the pointer.
    void ShowTooltip(const ui::Rect& rect, int x, int y, const std::string& text);
    void HideTooltip();

    // The popups' messages.
    std::int64_t PopupMessage(const ui::Message& m);
    std::int64_t TooltipMessage(const ui::Message& m);

    // The menus as they show now (built again when something changed).
    const skin::MenuList& model() { return Model(); }
    skin::MenuStack& stack() { return m_stack; }
    ui::WindowId tooltipWindow() const { return m_tipWindow; }

private:
    // MenuWindows
    std::uint32_t CreatePopup(const gfx::Rect& rect, const std::vector<gfx::Rect>* shape,
                              const gfx::Bitmap& face) override;
    void DestroyPopup(std::uint32_t popup) override;
    void ShowFace(std::uint32_t popup, const gfx::Bitmap& face) override;
    void StartTimer(std::uint32_t popup, std::uint32_t ms) override;
    void StopTimer(std::uint32_t popup) override;
    void Command(std::uint32_t command) override;
    void Activity() override;
    gfx::Rect Screen() override;

    const skin::MenuList& Model();
    void Rebuild();
    bool UseSkin();
    void MoveInBar(int direction);
    // A menu closed without a click on the main window: the skin's latched
    // menu button comes up again.
    void ReleaseMenuButtons();
    void TraceShown(bool shown);

    skin::MenuList m_model;
    bool m_stale = true;  // RefreshMenus since the model was built
    skin::MenuStack m_stack{*this};
    std::vector<std::pair<std::uint32_t, gfx::Bitmap>> m_faces;
    gfx::Point m_barAnchor;
    std::uint32_t m_pressTick = 0;  // the click that may open a menu
    // The left press under way found a menu open (and closed it).
    bool m_pressClosedMenu = false;

    // The tooltip: its text, control rectangle and the ticks since it was asked for.
    std::string m_tipText;
    ui::Rect m_tipRect;
    int m_tipCounter = 0;
    ui::WindowId m_tipWindow = 0;
    gfx::Bitmap m_tipFace;
};

// The player's menus (null until the player made them).
PlayerMenus* ActiveMenus();

}  // namespace morvent
