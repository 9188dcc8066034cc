#pragma once
// The program's own menus below the window system: the items of a menu, the
// layout and painting of one open level with the nested menu skin, where a
// level goes on the screen, and the stack of open levels that follows the
// mouse and the keys. The windows themselves are the caller's (MenuWindows):
// the stack asks for a popup, hands it a picture and a shape, and gets the
// popup's mouse, key and timer messages back, so that all of this runs in a
// test without a desktop.
//
// Threads: the user-interface thread only; no lock.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gfx/bitmap.h"
#include "skin/skin.h"
#include "skin/skin_runtime.h"

namespace morvent::gfx {
class Font;
}

namespace morvent::skin {

// One item of a menu, in the current language and program state.
struct MenuItem {
    std::uint32_t command = 0;  // 0 for separators and submenus
    std::string key;            // the language key it was built from
    std::string text;           // without '&'
    std::string shortcut;       // shown right-aligned; may be empty
    std::vector<MenuItem> submenu;
    bool popup = false;  // has a submenu (which may be empty)
    bool separator = false;
    bool disabled = false;
    bool checked = false;
    bool hidden = false;
};
using MenuList = std::vector<MenuItem>;

// Limits that keep a level sane whatever the model holds.
inline constexpr std::size_t kMaxMenuItems = 512;
inline constexpr int kMaxMenuExtent = 16384;  // pixels, either way
// Up and Down give up after this many items without a selectable one.
inline constexpr int kMaxMenuSteps = 20;
// Rest of the pointer on an item before its submenu opens.
inline constexpr std::uint32_t kSubmenuDelayMs = 200;

// A caption as the language table gives it: the text before a tab and the
// shortcut after it, each without '&' ("&&" keeps one '&').
void SplitCaption(std::string_view caption, std::string* text, std::string* shortcut);

// Whether an item can be chosen (not a separator, not disabled, not hidden).
bool Selectable(const MenuItem& item);
// The next selectable item from `from` in direction step (+1 / -1), with
// wrap-around, trying at most kMaxMenuSteps shown items (hidden ones are
// passed over freely); `from` when none is found.
int StepSelection(const MenuList& items, int from, int step);

// Where a level of size goes. A top level opens at anchor; a submenu
// beside its parent (parent is the parent's screen rectangle, anchor the
// item's top-left corner with x at the parent's right edge less the
// overlap). Past the right edge a top level flips to the left of the anchor
// and a submenu to the other side of its parent; past the bottom it moves
// up; negative coordinates become 0.
gfx::Rect PlaceMenu(gfx::Size size, gfx::Point anchor, const gfx::Rect& screen,
                    const gfx::Rect* parent, int overlap);

// A deep copy of a skin without its own nested menu skin: each open level
// runs its controls on a copy of its own.
std::unique_ptr<Skin> CopySkin(const Skin& skin);

// One level's look: the menu skin's runtime, its MENU element and font, and
// the item rectangles of a layout.
class MenuLevelView {
public:
    // Null when the menu skin has no MENU element or no font can be found.
    static std::unique_ptr<MenuLevelView> Make(const Skin& menuSkin, const MenuList& items);

    // The window's size for the items (the inner area through WINDOW).
    gfx::Size size() const { return m_runtime->windowSize(); }
    // The index of the visible item at (x, y) in window coordinates; -1 for
    // none. Separators count as items here.
    int ItemAt(int x, int y) const;
    // An item's rectangle in window coordinates (empty for hidden ones).
    gfx::Rect ItemRect(int index) const;
    // The window's outline in window coordinates; none: the plain rectangle.
    std::optional<gfx::Region> Shape() const { return m_runtime->WindowShape(); }
    const MenuElement& element() const { return m_element; }
    // Paints the whole level with selected highlighted (-1: none).
    void Paint(gfx::Bitmap& target, const MenuList& items, int selected) const;
    SkinRuntime& runtime() { return *m_runtime; }

private:
    MenuLevelView() = default;
    std::unique_ptr<SkinRuntime> m_runtime;
    MenuElement m_element;
    std::shared_ptr<gfx::Font> m_font;
    std::vector<gfx::Rect> m_items;
};

// What the stack needs of the window system. Handles are window ids; 0 is
// none.
class MenuWindows {
public:
    virtual ~MenuWindows() = default;
    // A shown popup at rect (screen) with that outline (window coordinates,
    // null: the plain rectangle) and face; 0 when it cannot be made.
    virtual std::uint32_t CreatePopup(const gfx::Rect& rect, const std::vector<gfx::Rect>* shape,
                                      const gfx::Bitmap& face) = 0;
    virtual void DestroyPopup(std::uint32_t popup) = 0;
    virtual void ShowFace(std::uint32_t popup, const gfx::Bitmap& face) = 0;
    // One kTimer for the popup after ms; a new start replaces the old one.
    virtual void StartTimer(std::uint32_t popup, std::uint32_t ms) = 0;
    virtual void StopTimer(std::uint32_t popup) = 0;
    // The chosen command, for the owner window (after every level closed).
    virtual void Command(std::uint32_t command) = 0;
    // The pointer moves over a menu (command 124 to the owner).
    virtual void Activity() = 0;
    virtual gfx::Rect Screen() = 0;
};

// The open levels, parent first.
class MenuStack {
public:
    MenuStack(MenuWindows& windows) : m_windows(windows) {}
    ~MenuStack() { CloseAll(); }

    // The nested menu skin the levels are drawn with; null: menus do not open.
    void SetSkin(const Skin* menuSkin) {
        CloseAll();
        m_skin = menuSkin;
    }
    // Opens a top level at the anchor (screen), closing any open menu first.
    // barIndex is the menu's place in a menu bar (-1: none), for Left and
    // Right. selectFirst selects the first item (opened from the keyboard).
    // False when the level cannot be shown.
    bool OpenTop(const MenuList& items, gfx::Point anchor, int barIndex = -1,
                 bool selectFirst = false);
    void CloseAll();
    bool IsOpen() const { return !m_levels.empty(); }
    std::size_t Depth() const { return m_levels.size(); }
    // Whether the popup is one of the open levels.
    bool Owns(std::uint32_t popup) const { return LevelOf(popup) >= 0; }
    // Selected item index of a level (0 the top), -1 for none.
    int Selected(std::size_t level) const;
    gfx::Rect LevelRect(std::size_t level) const;
    std::uint32_t LevelWindow(std::size_t level) const;
    int BarIndex() const { return m_barIndex; }

    // A level's messages, in that popup's window coordinates.
    void MouseMove(std::uint32_t popup, int x, int y);
    void LeftButtonUp(std::uint32_t popup, int x, int y);
    void Timer(std::uint32_t popup);
    // A key for the deepest level (keys arrive at the main window while a
    // menu is open). True when the menu used it.
    bool Key(std::uint32_t key);

    // Left or Right at a top level that belongs to a bar: the owner opens
    // the neighbouring menu (direction -1 or +1).
    std::function<void(int direction)> onBarMove;

private:
    struct Level {
        std::uint32_t window = 0;
        MenuList items;
        std::unique_ptr<MenuLevelView> view;
        gfx::Rect rect;  // screen
        int selected = -1;
        int openedChild = -1;  // the item whose submenu is open
        bool movedOnce = false;
    };

    bool OpenLevel(const MenuList& items, gfx::Point anchor, const gfx::Rect* parent,
                   bool selectFirst);
    int LevelOf(std::uint32_t popup) const;
    void CloseFrom(std::size_t level);
    void Repaint(Level& level);
    void Select(std::size_t level, int index);
    // Opens the selected item's submenu beside it; false when it has none.
    bool OpenChild(std::size_t level, bool selectFirst);
    // Enter on the selected item of a level.
    void Choose(std::size_t level, bool fromKeyboard);

    MenuWindows& m_windows;
    const Skin* m_skin = nullptr;
    std::vector<Level> m_levels;
    int m_barIndex = -1;
    gfx::Bitmap m_face;
};

// The tooltip's size and place: its height 4/3 of the text's, its width
// the text's plus half that height; its bottom 4 pixels above the pointer,
// or its top 6 below the control when that is too close (less than 64
// pixels); kept on the screen.
gfx::Rect PlaceTooltip(gfx::Size text, const gfx::Rect& control, gfx::Point pointer,
                       const gfx::Rect& screen);
// Paints a tooltip of the look into target (the tooltip's size) and gives
// its rounded outline.
void PaintTooltip(gfx::Bitmap& target, const TooltipLook& look, const gfx::Font& font,
                  std::string_view text);
gfx::Region TooltipShape(gfx::Size size, int radius);

}  // namespace morvent::skin
