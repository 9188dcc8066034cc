// The cost of opening one menu level: the level's skin copy, its layout
// (every caption measured in the menu font) and its first painting with the
// built-in skin's menu look. The View menu (33 items with check marks,
// shortcuts and submenu arrows) and the seven-item context menu.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/gfx/bitmap.h"
#include "skin/language_table.h"
#include "skin/menu_model.h"
#include "skin/skin_archive.h"

namespace {

using morvent::skin::MenuItem;
using morvent::skin::MenuList;

// Every plain item gets command 1; its text is what morvent::Text returns for the key, and its
// shortcut and check mark come from the arguments.
MenuItem Item(const char* key, const char* shortcut = "", bool checked = false) {
    MenuItem m;
    m.command = 1;
    m.key = key;
    m.text = morvent::Text(key).str();
    m.shortcut = shortcut;
    m.checked = checked;
    return m;
}
MenuItem Sep() {
    MenuItem m;
    m.separator = true;
    return m;
}
// A submenu entry: the command is reset to 0 and popup is set, keeping the text Item gave it.
MenuItem Popup(const char* key) {
    MenuItem m = Item(key);
    m.command = 0;
    m.popup = true;
    return m;
}

// 29 entries: 4 separators, 5 popups and 20 commands, 6 of them checked.
MenuList ViewMenu() {
    return {Item("View_Fullscreen", "Alt+Enter"), Item("View_FullscreenAsDefault"),
            Item("View_OnTop", "T"), Sep(), Item("View_HalfSize", "1"),
            Item("View_NormalSize", "2"), Item("View_DoubleSize", "3"),
            Item("View_AutoSize", "Shift+A"), Popup("View_Resize"), Popup("View_Zoom"), Sep(),
            Item("View_Brightness"), Item("View_Contrast"), Item("View_Saturation"),
            Item("View_DefaultColors", "D"), Sep(), Item("View_VolumeBar", "", true),
            Item("View_SeekingBar", "", true), Item("View_MenuOnScreen", "", true),
            Item("View_RuntimeMessages", "", true), Item("View_FadeoutPause", "Ctrl+F"),
            Item("View_Thumbnails", "Ctrl+T", true), Item("View_Statistics", "S"),
            Item("View_MultiWindowMode"), Sep(), Popup("View_Capture"), Popup("View_Skin"),
            Popup("View_Language"), Item("ToolTips", "", true)};
}

// Seven popups and no plain items, so this level has no shortcuts or check marks to lay out.
MenuList ContextMenu() {
    return {Popup("Menu_File"),     Popup("Menu_Playback"), Popup("Menu_Playlist"),
            Popup("Menu_Subtitles"), Popup("Menu_View"),     Popup("Menu_Options"),
            Popup("Menu_Help")};
}

// Languages and the base skin are loaded once before the loop, so each round times only
// MenuLevelView::Make, which lays out the items, and painting into a new bitmap of the size the
// view reports.
void OpenLevel(benchmark::State& state, const MenuList& items) {
    morvent::LoadLanguages(0);
    std::string errors;
    auto skin = morvent::skin::OpenBaseSkin(&errors);
    // Skips the run when the base skin cannot be opened or has no menu skin.
    if (!skin || !skin->menuSkin) {
        state.SkipWithError("no menu skin in the base skin");
        return;
    }
    for (auto _ : state) {
        auto view = morvent::skin::MenuLevelView::Make(*skin->menuSkin, items);
        morvent::gfx::Bitmap face(view->size().cx, view->size().cy);
        view->Paint(face, items, 2);
        // Keeps the painted pixels observable so the painting is not dropped.
        benchmark::DoNotOptimize(face.pixels().data());
    }
}

void ViewMenuLevel(benchmark::State& state) {
    OpenLevel(state, ViewMenu());
}
void ContextMenuLevel(benchmark::State& state) {
    OpenLevel(state, ContextMenu());
}
BENCHMARK(ViewMenuLevel)->Unit(benchmark::kMicrosecond);
BENCHMARK(ContextMenuLevel)->Unit(benchmark::kMicrosecond);

}  // namespace
