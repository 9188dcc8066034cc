/*
 * Tests for the menu model: caption splitting, keyboard stepping over items, menu and tooltip
 * placement, sizing and painting of one menu level, and the MenuStack driven through a fake
 * MenuWindows. The fake records what the stack asks of the platform: which popups are live, which
 * timers run, which commands were sent and how often activity was reported. Each stack test builds
 * its skin, sets it on the stack, opens a top level, then feeds keys, pointer moves and timer
 * ticks and reads back selections, depth and recorded commands. Pointer tests depend on the first
 * move after opening being ignored and on submenus changing only when Timer is called.
 */
#include "skin/menu_model.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/gfx/text.h"
#include "platform/ui/message.h"
#include "store/xml_document.h"

namespace morvent::skin {
namespace {

// A nested menu skin like the built-in one: a 3-pixel frame round the
// items, a rounded outline, 20-pixel items, 8-pixel separators.
constexpr const char* kMenuSkin = R"xml(<SKIN object="Menu"><SWITCH name="Menu"><STATE name="N">
  <WINDOW topleft="TL(-3,-3)" bottomright="BR(3,3)"/>
  <REGION type="RoundRect" topleft="TL(-3,-3)" bottomright="BR(3,3)" width="8" height="8"/>
  <MENU back="#202020#202020#202020#202020" active="#3080f0#3080f0#3080f0#3080f0"
        separator="#808080#808080#808080#808080" bordercolor="#000000#000000#000000#000000"
        borderwidth="1" iconx="4" iconwidth="20" popupwidth="14" separatorheight="8" height="20"
        overlap="4" textcolor="#c0c0c0" activecolor="#ffffff" graycolor="#606060"
        font="DejaVu Sans" fontbold="400" fontheight="12"/>
</STATE></SWITCH></SKIN>)xml";

// Parses the XML and reads it as a menu skin with an empty base directory; any reader errors are
// printed if no skin comes back.
std::unique_ptr<Skin> ReadMenuSkin(const char* xml) {
    XmlDocument doc;
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value;
    // on failure the caller gets a null skin and the test is already marked failed.
    EXPECT_TRUE(doc.Parse(xml));
    std::string errors;
    auto skin = ReadSkin(doc.Root(), "", kSkinVersion, SkinKind::kMenu, &errors);
    EXPECT_NE(skin, nullptr) << errors;
    return skin;
}

MenuItem Cmd(std::uint32_t id, const char* text, bool disabled = false) {
    MenuItem m;
    m.command = id;
    m.text = text;
    m.disabled = disabled;
    return m;
}
MenuItem Sep() {
    MenuItem m;
    m.separator = true;
    return m;
}
MenuItem Popup(const char* text, MenuList children) {
    MenuItem m;
    m.popup = true;
    m.text = text;
    m.submenu = std::move(children);
    return m;
}

// Popups on a 1000 x 800 screen, recorded.
struct FakeWindows final : MenuWindows {
    // Handles start at 1 so that 0 can mean a failed CreatePopup.
    std::uint32_t next = 1;
    // When set, CreatePopup returns 0 and records nothing.
    bool failCreate = false;
    // Live popups by handle; DestroyPopup erases them, so an empty map means everything the stack
    // opened was closed.
    std::map<std::uint32_t, gfx::Rect> open;
    std::vector<std::uint32_t> commands;
    // Running timers by popup handle with their delay; StopTimer erases the entry, so a missing
    // key means no timer is pending.
    std::map<std::uint32_t, std::uint32_t> timers;
    int activity = 0;

    std::uint32_t CreatePopup(const gfx::Rect& rect, const std::vector<gfx::Rect>*,
                              const gfx::Bitmap& face) override {
        // The stack must render each face at exactly the width of the popup it asks for.
        EXPECT_EQ(face.width(), rect.width());
        if (failCreate)
            return 0;
        open[next] = rect;
        return next++;
    }
    void DestroyPopup(std::uint32_t p) override { open.erase(p); }
    void ShowFace(std::uint32_t, const gfx::Bitmap&) override {}
    void StartTimer(std::uint32_t p, std::uint32_t ms) override { timers[p] = ms; }
    void StopTimer(std::uint32_t p) override { timers.erase(p); }
    void Command(std::uint32_t c) override { commands.push_back(c); }
    void Activity() override { ++activity; }
    gfx::Rect Screen() override { return {0, 0, 1000, 800}; }
};

// A menu stack over the fake popups.
struct Rig {
    // Member order matters: skin and windows are built before stack, which keeps a reference to
    // windows, and stack is destroyed first.
    std::unique_ptr<Skin> skin = ReadMenuSkin(kMenuSkin);
    FakeWindows windows;
    MenuStack stack{windows};
    // A skin must be set before OpenTop, or nothing opens.
    Rig() { stack.SetSkin(skin.get()); }
    // Moves the pointer to the middle of item i of a level (ys holds the
    // levels' item centres).
    void MoveTo(std::size_t level, int item) {
        // x = 30 lies inside the items, past the 3-pixel frame.
        stack.MouseMove(stack.LevelWindow(level), 30, ItemY(level, item));
    }
    // at() throws if the test never filled ys for that level.
    int ItemY(std::size_t level, int item) const { return ys.at(level).at(item); }
    std::map<std::size_t, std::vector<int>> ys;
};

// Mirrors kMenuSkin's geometry: the first item starts below the 3-pixel frame, separators take 8,
// items 20 and hidden items 0. {Popup, Popup, Cmd} gives 13, 33, 53.
std::vector<int> Centres(const MenuList& items) {
    std::vector<int> out;
    int y = 3;
    for (const MenuItem& m : items) {
        const int h = m.hidden ? 0 : m.separator ? 8 : 20;
        out.push_back(y + h / 2);
        y += h;
    }
    return out;
}

TEST(MenuModel, CaptionsSplitAtTheTabAndLoseTheirAmpersands) {
    const struct {
        const char* caption;
        const char* text;
        const char* shortcut;
    } cases[] = {
        {"&Open...\tCtrl+O", "Open...", "Ctrl+O"},
        {"Save && Quit", "Save & Quit", ""},
        {"Plain", "Plain", ""},
        {"A\tB\tC", "A", "B\tC"},
        {"", "", ""},
    };
    // A doubled ampersand keeps one, a single one is dropped, and only the first tab splits, so
    // "A\tB\tC" leaves "B\tC" as the shortcut.
    for (const auto& c : cases) {
        std::string text, shortcut;
        SplitCaption(c.caption, &text, &shortcut);
        EXPECT_EQ(text, c.text) << c.caption;
        EXPECT_EQ(shortcut, c.shortcut) << c.caption;
    }
}

TEST(MenuModel, StepsWrapAndSkipWhatCannotBeChosen) {
    MenuItem hidden = Cmd(4, "hidden");
    hidden.hidden = true;
    // Indices: 0 separator, 1 a, 2 disabled b, 3 hidden, 4 c, 5 separator.
    const MenuList items = {Sep(), Cmd(1, "a"), Cmd(2, "b", true), hidden, Cmd(3, "c"), Sep()};
    const struct {
        int from, step, want;
    } cases[] = {
        {-1, 1, 1}, {1, 1, 4}, {4, 1, 1}, {1, -1, 4}, {-1, -1, 4}, {0, 1, 1},
    };
    // From 1 going down, 2 (disabled) and 3 (hidden) are skipped to reach 4. From 4, separators 5
    // and 0 are passed on the wrap back to 1. From -1 going up, the search starts at the end and
    // passes 5 to reach 4.
    for (const auto& c : cases)
        EXPECT_EQ(StepSelection(items, c.from, c.step), c.want) << c.from << " " << c.step;
    // Nothing to choose: the selection stays after the tries run out.
    const MenuList seps(30, Sep());
    // With no choosable row, the original index comes back unchanged, including -1.
    EXPECT_EQ(StepSelection(seps, 5, 1), 5);
    EXPECT_EQ(StepSelection(seps, -1, -1), -1);
    // Twenty hidden rows (an empty skins list) do not use up the tries.
    MenuList skins(20, hidden);
    skins.push_back(Sep());
    skins.push_back(Cmd(5, "load"));
    skins.push_back(Cmd(6, "base"));
    // Rows 0 to 19 are hidden and 20 is a separator, so the first choice downward is 21.
    EXPECT_EQ(StepSelection(skins, -1, 1), 21);
    // From the last row 22 the step wraps to 0 and crosses all twenty hidden rows and the
    // separator again before landing on 21.
    EXPECT_EQ(StepSelection(skins, 22, 1), 21);
}

TEST(MenuModel, PlacementKeepsMenusOnTheScreen) {
    const gfx::Rect screen{0, 0, 1000, 800};
    const gfx::Rect parent{700, 100, 950, 400};
    const struct {
        const char* what;
        gfx::Size size;
        gfx::Point anchor;
        const gfx::Rect* parent;
        gfx::Rect want;
    } cases[] = {
        {"fits", {200, 300}, {100, 100}, nullptr, {100, 100, 300, 400}},
        {"right edge: left of the anchor", {200, 300}, {900, 100}, nullptr, {700, 100, 900, 400}},
        {"bottom edge: moved up", {200, 300}, {100, 600}, nullptr, {100, 500, 300, 800}},
        {"submenu: other side of the parent",
         {200, 300},
         {946, 120},
         &parent,
         {504, 120, 704, 420}},
        {"never negative", {1200, 300}, {150, 700}, nullptr, {0, 500, 1200, 800}},
    };
    // Traces with an overlap of 4. An anchor at x 900 would end at 1100, so the menu ends at the
    // anchor instead. An anchor at y 600 would end at 900, so the menu ends at the screen bottom.
    // The submenu cannot fit right of x 946, so it ends at parent.left + 4 = 704. The 1200-wide
    // menu is pinned at left 0 rather than going negative.
    for (const auto& c : cases)
        EXPECT_EQ(PlaceMenu(c.size, c.anchor, screen, c.parent, 4), c.want) << c.what;
}

TEST(MenuModel, LevelSizeFollowsTheItemsAndPaintsTheLook) {
    auto skin = ReadMenuSkin(kMenuSkin);
    MenuItem checked = Cmd(2, "Checked");
    checked.checked = true;
    const MenuList items = {Cmd(1, "First"), Sep(), checked, Popup("More", {Cmd(3, "x")})};
    auto view = MenuLevelView::Make(*skin, items);
    ASSERT_NE(view, nullptr);
    // 1 + 20 + 8 + 20 + 20 inside, 3 pixels of frame each side.
    EXPECT_EQ(view->size().cy, 69 + 6);
    auto font = gfx::OpenFont({"DejaVu Sans", -12, 400});
    ASSERT_TRUE(font);
    // Width covers the widest text plus the 20-pixel icon column, the 14-pixel popup column and
    // the frame on both sides.
    EXPECT_GE(view->size().cx, (*font)->Measure("Checked").cx + 20 + 14 + 6);
    // Items start below the 3-pixel frame, so y 10 hits row 0, y 27 the separator and y 40 the
    // checked row.
    EXPECT_EQ(view->ItemAt(30, 10), 0);
    EXPECT_EQ(view->ItemAt(30, 27), 1);
    EXPECT_EQ(view->ItemAt(30, 40), 2);
    EXPECT_EQ(view->ItemAt(30, 74), -1);  // the frame

    gfx::Bitmap face(view->size().cx, view->size().cy);
    // Row 3, the popup, is painted as selected: its row takes the active gradient and its arrow
    // the active text colour.
    view->Paint(face, items, 3);
    // The popup arrow is searched near this x, left of the right frame.
    const int right = view->size().cx - 6;
    EXPECT_EQ(face.pixel(10, 12), 0xFF202020u);  // back, left of the first text
    EXPECT_EQ(face.pixel(10, 62), 0xFF3080F0u);  // the selected row
    EXPECT_EQ(face.pixel(20, 0), 0xFF000000u);   // the border
    // The plain check mark and the plain arrow in their text colours.
    int check = 0, arrow = 0;
    for (int y = 31; y < 51; ++y)
        for (int x = 3; x < 23; ++x) check += face.pixel(x, y) == 0xFFC0C0C0u;
    for (int y = 52; y < 72; ++y)
        for (int x = right - 10; x < right + 3; ++x) arrow += face.pixel(x, y) == 0xFFFFFFFFu;
    EXPECT_GT(check, 6);
    EXPECT_GT(arrow, 6);
    // The outline rounds the corners.
    const auto shape = view->Shape();
    ASSERT_TRUE(shape);
    // The 8 x 8 RoundRect region cuts the corner pixel out of the shape.
    EXPECT_FALSE(shape->Contains(0, 0));
    EXPECT_TRUE(shape->Contains(10, 10));
}

TEST(MenuModel, WithoutAMenuElementNothingOpens) {
    auto bare = ReadMenuSkin(R"xml(<SKIN object="Menu"><SWITCH name="M"><STATE name="N">
        <WINDOW topleft="TL(-3,-3)" bottomright="BR(3,3)"/></STATE></SWITCH></SKIN>)xml");
    FakeWindows windows;
    MenuStack stack(windows);
    stack.SetSkin(bare.get());
    // The skin has no MENU element, so there is no look to open a menu with.
    EXPECT_FALSE(stack.OpenTop({Cmd(1, "a")}, {10, 10}));
    stack.SetSkin(nullptr);
    EXPECT_FALSE(stack.OpenTop({Cmd(1, "a")}, {10, 10}));
    // A popup that cannot be made: nothing shown, nothing sent.
    Rig rig;
    rig.windows.failCreate = true;
    // CreatePopup returns 0 here, so the open fails and the stack stays closed.
    EXPECT_FALSE(rig.stack.OpenTop({Cmd(1, "a")}, {10, 10}, -1, true));
    EXPECT_FALSE(rig.stack.IsOpen());
    // Keys sent to a closed stack are not handled.
    EXPECT_FALSE(rig.stack.Key(ui::kKeyReturn));
    EXPECT_TRUE(rig.windows.commands.empty());
    EXPECT_TRUE(windows.open.empty());
}

TEST(MenuModel, KeysWalkIntoSubmenusAndEnterRunsTheItem) {
    Rig rig;
    const MenuList sub = {Cmd(20, "c"), Cmd(21, "d")};
    const MenuList items = {Cmd(10, "a"), Sep(), Popup("b", sub), Cmd(11, "e", true)};
    ASSERT_TRUE(rig.stack.OpenTop(items, {100, 100}));
    EXPECT_EQ(rig.stack.Selected(0), -1);
    rig.stack.Key(ui::kKeyDownArrow);
    EXPECT_EQ(rig.stack.Selected(0), 0);
    rig.stack.Key(ui::kKeyDownArrow);
    // Going down from row 0 skips the separator at 1.
    EXPECT_EQ(rig.stack.Selected(0), 2);
    rig.stack.Key(ui::kKeyDownArrow);  // the disabled last item is passed over
    // Row 3 is disabled, so the step wraps to row 0.
    EXPECT_EQ(rig.stack.Selected(0), 0);
    // Going up from 0 wraps past the disabled row 3 to the popup at 2.
    rig.stack.Key(ui::kKeyUpArrow);
    // Right on a popup row opens its submenu with its first item selected.
    rig.stack.Key(ui::kKeyRightArrow);
    ASSERT_EQ(rig.stack.Depth(), 2u);
    EXPECT_EQ(rig.stack.Selected(1), 0);
    // Beside its item, overlapping the parent by 4 pixels.
    EXPECT_EQ(rig.stack.LevelRect(1).left, rig.stack.LevelRect(0).right - 4);
    rig.stack.Key(ui::kKeyEscape);  // back to the parent
    EXPECT_EQ(rig.stack.Depth(), 1u);
    // The parent still has row 2 selected after Escape.
    rig.stack.Key(ui::kKeyReturn);  // Enter on a submenu opens it too
    ASSERT_EQ(rig.stack.Depth(), 2u);
    rig.stack.Key(ui::kKeyDownArrow);
    rig.stack.Key(ui::kKeyReturn);
    EXPECT_FALSE(rig.stack.IsOpen());
    EXPECT_TRUE(rig.windows.open.empty());
    // Down moves the submenu to "d" (21). Running it closes every level and destroys every popup.
    EXPECT_EQ(rig.windows.commands, std::vector<std::uint32_t>{21});
    // Esc (or Left) at the top closes the menu and sends nothing.
    ASSERT_TRUE(rig.stack.OpenTop(items, {100, 100}));
    rig.stack.Key(ui::kKeyLeftArrow);
    EXPECT_FALSE(rig.stack.IsOpen());
    EXPECT_EQ(rig.windows.commands.size(), 1u);
}

TEST(MenuModel, LeftAndRightMoveAlongABar) {
    Rig rig;
    std::vector<int> moves;
    rig.stack.onBarMove = [&](int d) { moves.push_back(d); };
    // Only this bar-opened menu reports Left and Right at the top level through onBarMove, as +1
    // and -1.
    ASSERT_TRUE(rig.stack.OpenTop({Cmd(1, "a")}, {0, 0}, 2, true));
    rig.stack.Key(ui::kKeyRightArrow);
    rig.stack.Key(ui::kKeyLeftArrow);
    EXPECT_EQ(moves, (std::vector<int>{1, -1}));
}

TEST(MenuModel, OnlyTheItemWhereThePointerRestsOpensItsSubmenu) {
    Rig rig;
    const MenuList items = {Popup("p1", {Cmd(30, "one")}), Popup("p2", {Cmd(31, "two")}),
                            Cmd(12, "go")};
    rig.ys[0] = Centres(items);
    ASSERT_TRUE(rig.stack.OpenTop(items, {100, 100}));
    const std::uint32_t top = rig.stack.LevelWindow(0);
    rig.MoveTo(0, 0);  // the first move is the menu appearing under the pointer
    EXPECT_EQ(rig.stack.Selected(0), -1);
    EXPECT_EQ(rig.windows.activity, 0);
    // The second move selects row 0 and starts the submenu timer on the top popup.
    rig.MoveTo(0, 0);
    EXPECT_EQ(rig.stack.Selected(0), 0);
    EXPECT_EQ(rig.windows.timers.at(top), kSubmenuDelayMs);
    rig.MoveTo(0, 1);  // passes on before the timer runs
    // The timer opens the submenu of the row selected when it fires, p2, not the row that started
    // it.
    rig.stack.Timer(top);
    ASSERT_EQ(rig.stack.Depth(), 2u);
    EXPECT_EQ(rig.stack.Selected(0), 1);
    EXPECT_EQ(rig.windows.activity, 2);
    // Resting on a plain item closes the open submenu; releasing the
    // button there runs it.
    rig.MoveTo(0, 2);
    // The timer tick with the plain item selected closes p2's submenu.
    rig.stack.Timer(top);
    EXPECT_EQ(rig.stack.Depth(), 1u);
    // Releasing over an item runs it and closes the menu.
    rig.stack.LeftButtonUp(top, 30, rig.ItemY(0, 2));
    EXPECT_EQ(rig.windows.commands, std::vector<std::uint32_t>{12});
    EXPECT_FALSE(rig.stack.IsOpen());
}

TEST(MenuModel, EnteringASubmenuKeepsTheParentItemThatOpenedIt) {
    Rig rig;
    const MenuList sub = {Cmd(40, "inner")};
    const MenuList items = {Popup("p1", sub), Popup("p2", {Cmd(41, "other")})};
    rig.ys[0] = Centres(items);
    rig.ys[1] = Centres(sub);
    ASSERT_TRUE(rig.stack.OpenTop(items, {100, 100}));
    const std::uint32_t top = rig.stack.LevelWindow(0);
    // Two moves because the first after opening is ignored.
    rig.MoveTo(0, 0);
    rig.MoveTo(0, 0);
    rig.stack.Timer(top);
    ASSERT_EQ(rig.stack.Depth(), 2u);
    // On the way to the submenu the pointer crosses p2 ...
    rig.MoveTo(0, 1);
    // ... and arrives before the parent's timer runs.
    rig.MoveTo(1, 0);
    rig.MoveTo(1, 0);
    // Entering the submenu stops the parent's pending timer, so crossing p2 neither opens its
    // submenu nor keeps p2 selected.
    EXPECT_EQ(rig.windows.timers.count(top), 0u);
    EXPECT_EQ(rig.stack.Selected(0), 0);
    EXPECT_EQ(rig.stack.Selected(1), 0);
    ASSERT_EQ(rig.stack.Depth(), 2u);
}

TEST(MenuModel, TooltipSitsBelowSmallControlsAndAbovePointerOnLargeOnes) {
    const gfx::Rect screen{0, 0, 800, 600};
    const struct {
        const char* what;
        gfx::Rect control;
        gfx::Point pointer;
        gfx::Rect want;
    } cases[] = {
        // 30 x 15 text: 20 high, 40 wide.
        {"small button: below it", {100, 100, 130, 130}, {110, 110}, {110, 136, 150, 156}},
        {"large area: above the pointer", {0, 0, 400, 400}, {200, 200}, {200, 176, 240, 196}},
        {"kept on the screen", {780, 570, 800, 590}, {790, 580}, {760, 580, 800, 600}},
    };
    // The 30 x 15 text becomes a 40 x 20 tip. Below the small control it starts 6 below its
    // bottom, at 136, and at the pointer's x. Over the large area it ends 4 above the pointer, at
    // 196. Near the corner it is shifted to end at the screen's right and bottom edges.
    for (const auto& c : cases)
        EXPECT_EQ(PlaceTooltip({30, 15}, c.control, c.pointer, screen), c.want) << c.what;
}

}  // namespace
}  // namespace morvent::skin
