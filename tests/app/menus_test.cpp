// The menu model built from the program's menu resource: texts in the
// current language, the installed skins, the audio streams, check marks,
// disabled items and the shortcut column.
#include "app/menus.h"

#include <gtest/gtest.h>

#include <string>

#include "app/app_resources.h"
#include "core/command_ids.h"
#include "skin/language_table.h"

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

}  // namespace
}  // namespace morvent
