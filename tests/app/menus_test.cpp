// The menu model built from the program's menu resource: texts in the
// current language, the installed skins, the audio streams, check marks,
// disabled items and the shortcut column.
#include "app/menus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "app/app_resources.h"
#include "app/player.h"
#include "common/test_env.h"
#include "core/command_ids.h"
#include "platform/registry.h"
#include "skin/language_table.h"
#include "skin/skin.h"
#include "store/settings.h"

namespace morvent {
namespace {

const skin::MenuItem* Find(const skin::MenuList& items, std::string_view key) {
    for (const skin::MenuItem& m : items) {
        if (m.key == key)
            return &m;
        if (const skin::MenuItem* inside = Find(m.submenu, key))
            return inside;
    }
    return nullptr;
}

struct ModelRig {
    std::vector<MenuEntry> resource;
    ui::AcceleratorTable accelerators;
    ModelRig() {
        auto menu = LoadMenuResource(109);
        EXPECT_TRUE(menu);
        if (menu)
            resource = std::move(*menu);
        auto accel = LoadAcceleratorResource(109);
        EXPECT_TRUE(accel);
        if (accel)
            accelerators = std::move(*accel);
    }
    skin::MenuList Build(MenuModelState state) {
        state.accelerators = &accelerators;
        return BuildMenuModel(resource, state);
    }
    // The text of an item, "(hidden)" or "(missing)".
    std::string TextOf(const skin::MenuList& model, std::string_view key) {
        const skin::MenuItem* m = Find(model, key);
        return !m ? "(missing)" : m->hidden ? "(hidden)" : m->text;
    }
};

TEST(MenuModelBuild, TextsFollowTheLanguage) {
    ModelRig rig;
    ASSERT_TRUE(LoadLanguages(3));  // German
    skin::MenuList german = rig.Build({});
    ASSERT_TRUE(LoadLanguages(0));
    skin::MenuList english = rig.Build({});
    EXPECT_EQ(rig.TextOf(german, "View_Fullscreen"), "Vollbild");
    EXPECT_EQ(rig.TextOf(english, "View_Fullscreen"), "Full Screen");
    EXPECT_EQ(rig.TextOf(german, "Playback_Stop"), "Stopp");
    ASSERT_FALSE(english.empty());
    EXPECT_EQ(english.front().key, "Menu_File");
    EXPECT_EQ(english.front().text, "File");
    EXPECT_TRUE(english.front().popup);
    // The shortcut column comes from the accelerators.
    EXPECT_EQ(Find(english, "File_Exit")->shortcut, "Alt+F4");
    EXPECT_EQ(Find(english, "Playback_PlayPause")->shortcut, "Space");
    EXPECT_EQ(Find(english, "File_Open")->shortcut, "");
}

TEST(MenuModelBuild, InstalledSkinsFillTheListAndTheRestIsHidden) {
    ModelRig rig;
    ASSERT_TRUE(LoadLanguages(0));
    MenuModelState state;
    state.skins = {"Blue", "Dark"};
    const skin::MenuList model = rig.Build(state);
    const skin::MenuItem* list = Find(model, "View_Skin");
    ASSERT_NE(list, nullptr);
    ASSERT_GE(list->submenu.size(), 23u);
    EXPECT_EQ(list->submenu[0].text, "Blue");
    EXPECT_EQ(list->submenu[0].command, 301u);
    EXPECT_EQ(list->submenu[1].text, "Dark");
    for (int i = 2; i < 20; ++i) EXPECT_TRUE(list->submenu[static_cast<std::size_t>(i)].hidden);
    EXPECT_FALSE(list->submenu[20].hidden);  // the separator before Load and Base
    EXPECT_EQ(rig.TextOf(model, "View_Skin_Base"), Text("View_Skin_Base").str());
    // No skins: no separator either.
    const skin::MenuList none = rig.Build({});
    EXPECT_TRUE(Find(none, "View_Skin")->submenu[20].hidden);
}

TEST(MenuModelBuild, AudioStreamsListOwnThenExternalAndNoneWhenEmpty) {
    ModelRig rig;
    ASSERT_TRUE(LoadLanguages(0));
    MenuModelState state;
    state.facts = {true, 2, 1, 1};
    const skin::MenuList model = rig.Build(state);
    EXPECT_EQ(rig.TextOf(model, "AudioStream1"), "Audio stream 1");
    EXPECT_EQ(rig.TextOf(model, "AudioStream2"), "Audio stream 2");
    EXPECT_EQ(rig.TextOf(model, "AudioStream3"), "External audio file 1");
    EXPECT_EQ(rig.TextOf(model, "AudioStream4"), "(hidden)");
    EXPECT_EQ(rig.TextOf(model, "AudioStream7"), "(hidden)");
    EXPECT_TRUE(Find(model, "AudioStream2")->checked);
    EXPECT_FALSE(Find(model, "AudioStream1")->checked);

    const skin::MenuList empty = rig.Build({});
    EXPECT_EQ(rig.TextOf(empty, "AudioStream1"), "None");
    EXPECT_TRUE(Find(empty, "AudioStream1")->disabled);
    EXPECT_EQ(rig.TextOf(empty, "AudioStream2"), "(hidden)");
}

TEST(MenuModelBuild, CheckMarksAndDisabledItemsFollowTheState) {
    ModelRig rig;
    ASSERT_TRUE(LoadLanguages(0));
    MenuModelState state;
    state.checked = [](std::uint32_t id) { return id == CommandIdOf("View_OnTop"); };
    const skin::MenuList idle = rig.Build(state);
    EXPECT_TRUE(Find(idle, "View_OnTop")->checked);
    EXPECT_FALSE(Find(idle, "View_Fullscreen")->checked);
    EXPECT_TRUE(Find(idle, "File_Close")->disabled);
    EXPECT_FALSE(Find(idle, "File_Open")->disabled);
    state.facts.fileOpen = true;
    const skin::MenuList playing = rig.Build(state);
    EXPECT_FALSE(Find(playing, "File_Close")->disabled);
}

TEST(MenuModelBuild, ShortcutTexts) {
    const struct {
        ui::Accelerator a;
        const char* text;
    } cases[] = {
        {{static_cast<std::uint8_t>(ui::kAccelControl | ui::kAccelShift), ui::kKeyA + 14, 0},
         "Ctrl+Shift+O"},
        {{ui::kAccelAlt, ui::kKeyF1 + 3, 0}, "Alt+F4"},
        {{0, ui::kKeySpace, 0}, "Space"},
        {{0, ui::kKeyAdd, 0}, "Num+"},
        {{0, ui::kKey0 + 2, 0}, "2"},
        {{0, 0xFE, 0}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ShortcutText(c.a), c.text);
}

// ---- The menus in the running player, on the window system without a desktop ----

// Records the commands that reach the main window; runs the test's step at
// the first timer tick, then closes the window.
class RecordingSession final : public AppSession {
public:
    RecordingSession(std::vector<std::uint32_t>* commands, std::function<void()> during)
        : m_commands(commands), m_during(std::move(during)) {}
    bool Command(const ui::Message& m) override {
        m_commands->push_back(ui::CommandId(m));
        return true;
    }
    void Timer() override {
        if (m_ticked++)
            return;
        m_during();
        ui::PostMessage(App().mainWindow, ui::kClose, 0, 0);
    }
    void Paint(ui::WindowId window) override { ui::FillWindow(window, 0); }
    bool WindowMessage(const ui::Message&) override { return false; }
    void CloseSession() override {}
    bool MultichannelProbe() override { return true; }

private:
    std::vector<std::uint32_t>* m_commands;
    std::function<void()> m_during;
    int m_ticked = 0;
};

std::vector<std::uint32_t> RunPlayerWith(std::function<void()> during) {
    test::TempHome home;
    registry::ResetForTests();
    Settings() = PlayerSettings();
    Settings().ShowCounter = 20;  // no About at start
    EXPECT_TRUE(Settings().Save());
    std::vector<std::uint32_t> commands;
    StartOptions o;
    o.backend = ui::MakeNullBackend(1280, 720);
    o.makeSession = [&](Playlist*, const std::string&, bool) {
        return std::make_unique<RecordingSession>(&commands, during);
    };
    EXPECT_EQ(RunPlayer(std::move(o)), 0);
    Settings() = PlayerSettings();
    return commands;
}

void Key(std::uint32_t key) {
    ui::SendMessage(App().mainWindow, ui::kKeyDown, key, 1);
}

TEST(MenusInPlayer, MenuButtonKeysAndEnterRunTheItem) {
    bool opened = false, popupClass = false;
    ui::Rect level, window;
    const auto commands = RunPlayerWith([&] {
        PlayerMenus* menus = ActiveMenus();
        ASSERT_NE(menus, nullptr);
        window = ui::WindowRect(App().mainWindow);
        // The View button's left and bottom edges, as the skin sends them.
        ui::SendMessage(App().mainWindow, ui::kCommand, skin::kCmdMenuView, ui::MakePoint(84, 23));
        opened = menus->stack().Depth() == 1;
        popupClass = ui::ClassNameOf(menus->stack().LevelWindow(0)) == "MorventMenu";
        const gfx::Rect r = menus->stack().LevelRect(0);
        level = {r.left, r.top, r.right, r.bottom};
        // The keys go to the menu, not to the accelerators (Down would
        // lower the volume): "Full Screen" is disabled without a file, so
        // Down, Down is "Always on Top".
        Key(ui::kKeyDownArrow);
        Key(ui::kKeyDownArrow);
        Key(ui::kKeyReturn);
        EXPECT_FALSE(menus->stack().IsOpen());
    });
    EXPECT_TRUE(opened);
    EXPECT_TRUE(popupClass);
    EXPECT_EQ(level.left, window.left + 84);
    // Below the button, or moved up as far as the 720-pixel screen needs.
    EXPECT_EQ(level.top, std::min(window.top + 23, 720 - level.height()));
    EXPECT_EQ(commands, std::vector<std::uint32_t>{CommandIdOf("View_OnTop")});
}

TEST(MenusInPlayer, RightClickOpensTheContextMenuAndOtherClicksOrLeavingCloseIt) {
    std::size_t items = 0;
    bool closedByClick = false, closedByDeactivation = false, frameClickIgnored = false;
    const auto commands = RunPlayerWith([&] {
        PlayerMenus* menus = ActiveMenus();
        ASSERT_NE(menus, nullptr);
        const ui::Rect w = ui::WindowRect(App().mainWindow);
        const ui::Rect v = App().skin->VideoArea(w.width(), w.height());
        const std::int64_t inPicture = ui::MakePoint(v.left + 40, v.top + 30);
        // A right click on the frame is the skin's, not a menu.
        ui::SendMessage(App().mainWindow, ui::kRButtonUp, 0, ui::MakePoint(2, w.height() - 2));
        frameClickIgnored = !menus->stack().IsOpen();
        ui::SendMessage(App().mainWindow, ui::kRButtonUp, 0, inPicture);
        ASSERT_TRUE(menus->stack().IsOpen());
        items = menus->model().size();
        EXPECT_EQ(menus->stack().LevelRect(0).left, w.left + v.left + 40);
        Key(ui::kKeyDownArrow);
        Key(ui::kKeyRightArrow);  // File opens beside it
        EXPECT_EQ(menus->stack().Depth(), 2u);
        ui::SendMessage(App().mainWindow, ui::kLButtonDown, ui::kMkLButton, inPicture);
        closedByClick = !menus->stack().IsOpen();
        ui::SendMessage(App().mainWindow, ui::kRButtonUp, 0, inPicture);
        ui::SendMessage(App().mainWindow, ui::kActivate, ui::kInactive, 0);
        closedByDeactivation = !menus->stack().IsOpen();
    });
    EXPECT_TRUE(frameClickIgnored);
    EXPECT_EQ(items, 7u);
    EXPECT_TRUE(closedByClick);
    EXPECT_TRUE(closedByDeactivation);
    // The click that closed the menu did nothing else.
    EXPECT_EQ(commands, std::vector<std::uint32_t>{});
}

TEST(MenusInPlayer, TooltipShowsAtTheThirdTickAndGoesAfterTheTenthOrWhenThePointerLeaves) {
    // The window system without a desktop has its pointer at (0, 0).
    const ui::Rect under{0, 0, 20, 20}, away{100, 100, 120, 120};
    std::vector<bool> shown;
    bool classRight = false, offShowsNothing = false, leftHides = false;
    RunPlayerWith([&] {
        PlayerMenus* menus = ActiveMenus();
        ASSERT_NE(menus, nullptr);
        menus->ShowTooltip(under, 5, 5, "Stop");
        for (int tick = 2; tick <= 11; ++tick) {
            menus->TooltipTimer();
            shown.push_back(menus->tooltipWindow() != 0);
            if (tick == 3)
                classRight = ui::ClassNameOf(menus->tooltipWindow()) == "MorventClassToolTip";
        }
        // The same text again while the pointer rests: no second showing.
        menus->ShowTooltip(under, 5, 5, "Stop");
        for (int tick = 0; tick < 3; ++tick) menus->TooltipTimer();
        const bool again = menus->tooltipWindow() != 0;
        // A control the pointer is not over: gone at the next tick.
        menus->ShowTooltip(away, 105, 105, "Next");
        menus->TooltipTimer();
        leftHides = menus->tooltipWindow() == 0 && !again;
        Settings().Tooltips = false;
        menus->ShowTooltip(under, 5, 5, "Play");
        for (int tick = 0; tick < 3; ++tick) menus->TooltipTimer();
        offShowsNothing = menus->tooltipWindow() == 0;
    });
    // Ticks 2 to 11: shown from the third, gone after the tenth.
    EXPECT_EQ(shown,
              (std::vector<bool>{false, true, true, true, true, true, true, true, true, false}));
    EXPECT_TRUE(classRight);
    EXPECT_TRUE(leftHides);
    EXPECT_TRUE(offShowsNothing);
}

}  // namespace
}  // namespace morvent
