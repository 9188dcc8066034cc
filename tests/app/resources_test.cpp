// The resources start-up loads: menu 109 and accelerator table 109 must
// carry every command and key of the player, with language keys that exist;
// the bitmaps and cursors must decode.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "app/app_resources.h"
#include "app/command_line.h"
#include "core/command_ids.h"
#include "platform/resources.h"
#include "skin/language_table.h"

namespace morvent {
namespace {

// Loads menu 109 and indexes every command by its identifier, so that a duplicate identifier, a
// language key missing from the English table or a wrong identifier-to-key pairing each fails on
// its own line.
TEST(AppMenuResource, CarriesEveryNamedCommandWithAKnownLanguageKey) {
    auto menu = LoadMenuResource(109);
    ASSERT_TRUE(menu.ok()) << menu.error().what();
    std::vector<const MenuEntry*> items;
    // The collected entries are pointers into the menu tree, so the tree must outlive them.
    CollectMenuCommands(*menu, &items);

    LanguageTable english;
    ASSERT_TRUE(english.LoadLanguage(0));
    std::map<int, std::string> byId;
    for (const MenuEntry* e : items) {
        // The second member of emplace's result is false when the identifier is already in the
        // map, which flags a duplicate.
        EXPECT_TRUE(byId.emplace(e->command, e->key).second) << "duplicate command " << e->command;
        EXPECT_NE(english.Find(e->key), nullptr) << "no language text for " << e->key;
    }
    // Pop-up captions are language keys as well.
    std::function<void(const std::vector<MenuEntry>&)> captions = [&](const auto& entries) {
        for (const auto& e : entries) {
            // Only pop-ups have captions to check; plain items and separators are skipped, though
            // their children would be too.
            if (e.kind != MenuEntry::kPopup)
                continue;
            EXPECT_NE(english.Find(e.key), nullptr) << "no caption text for " << e.key;
            captions(e.children);
        }
    };
    captions(*menu);
    std::vector<std::string> top;
    // Only the top level is read here, in order, so a reordered or renamed menu bar fails.
    for (const auto& e : *menu) top.push_back(e.key);
    EXPECT_EQ(top, (std::vector<std::string>{"Menu_File", "Menu_Playback", "Menu_Playlist",
                                             "Menu_Subtitles", "Menu_View", "Menu_Options",
                                             "Menu_Help"}));
    // A sample across the menus: identifier and name belong together.
    const std::pair<int, const char*> expected[] = {
        {3, "Help_Install"},
        {105, "File_Exit"},
        {211, "Options_MorventAVISplitter_FileCacheSize_40MB"},
        {276, "Options_MorventAVISplitter_FilePreload_20"},
        {287, "Options_MorventAVISplitter_FileBlockSize_256"},
        {297, "Playback_RememberPosiotion"},
        {331, "Srpski"},
        {350, "Options_DirectShow_YVYU"},
        {362, "AudioStream1"},
        {32773, "File_Close"},
        {32817, "Playback_PlayPause"},
        {32853, "Help_About"},
        {32859, "View_Fullscreen"},
        {32935, "Options_MorventAVISplitter_FileCacheSize_15MB"},
        {32981, "Options_AudeoFilters_DisableAll"},
        {33024, "View_Capture_SelectFolder"},
    };
    // operator[] inserts an empty key for a missing identifier, so an absent command fails as a
    // mismatch against "" rather than crashing.
    for (const auto& [id, key] : expected) EXPECT_EQ(byId[id], key) << id;
    // Every named command: 187 of them, the 22 languages and the 7 audio streams included.
    EXPECT_GE(byId.size(), 187u);
}

// Each text breaks one rule: an item outside any pop-up, an unclosed pop-up, a stray END, a
// non-numeric identifier, a too large identifier and an unknown keyword.
TEST(AppMenuResource, DamagedTextIsRefused) {
    for (const char* text :
         {"ITEM 1 X\n", "POPUP A\nITEM 1 X\n", "END\n", "POPUP A\nITEM x X\nEND\n",
          "POPUP A\nITEM 70000 X\nEND\n", "POPUP A\nBOGUS\nEND\n"}) {
        EXPECT_FALSE(ParseMenuResource(text).ok()) << text;
    }
    std::string deep;
    // Twenty nested opens with no END must also be refused.
    for (int i = 0; i < 20; ++i) deep += "POPUP A\n";
    EXPECT_FALSE(ParseMenuResource(deep).ok());
    // The accepted text shows what the parser allows: lines starting with # are skipped,
    // indentation is free, pop-ups nest and SEPARATOR is an entry of its own.
    auto ok = ParseMenuResource("# c\nPOPUP A\n  POPUP B\n    ITEM 7 K\n  END\n  SEPARATOR\nEND\n");
    ASSERT_TRUE(ok.ok());
    // The path [0][0][0] is popup A, then popup B, then item 7; [0][1] is the separator that
    // follows B's END inside A.
    EXPECT_EQ((*ok)[0].children[0].children[0].command, 7);
    EXPECT_EQ((*ok)[0].children[1].kind, MenuEntry::kSeparator);
}

// Checks that key combinations in accelerator table 109 map to their commands and that the table
// is free of clashes.
TEST(AppAcceleratorResource, KeysSendTheirCommands) {
    auto table = LoadAcceleratorResource(109);
    ASSERT_TRUE(table.ok()) << table.error().what();
    using namespace ui;
    struct Case {
        std::uint8_t mods;
        std::uint32_t key;
        std::uint16_t command;
    };
    // Each case is modifiers, key and expected command; a key such as 'R' appears with and without
    // Control, and both must give the same command.
    const Case cases[] = {
        {kAccelAlt, kKeyF1 + 3, 105},
        {0, kKeySpace, 32817},
        {0, kKeyEscape, 32971},
        {0, kKeyReturn, 32972},
        {kAccelAlt, kKeyReturn, 32859},
        {0, 'R', 32816},
        {kAccelControl, 'R', 32816},
        {kAccelControl, kKeyDownArrow, 32818},
        {kAccelControl, kKeyUpArrow, 32819},
        {0, 'N', 32876},
        {0, 'B', 32877},
        {0, 'M', 32878},
        {0, kKeyLeftArrow, 32990},
        {0, kKeyRightArrow, 32991},
        {kAccelControl, kKeyLeftArrow, 33007},
        {kAccelControl, kKeyRightArrow, 33008},
        {0, kKeyUpArrow, 32988},
        {0, kKeyDownArrow, 32989},
        {0, kKeyHome, 32984},
        {0, kKeyEnd, 32985},
        {0, kKeyPageUp, 32986},
        {0, kKeyPageDown, 32987},
        {0, kKeyInsert, 32982},
        {0, kKeyDelete, 32983},
        {0, 'S', 32861},
        {kAccelControl, 'S', 32861},
        {0, kKeyF1, 32992},
        {0, kKeyAdd, 325},
        {0, kKeySubtract, 326},
        {0, kKeyMultiply, 327},
        {0, kKeyDivide, 328},
        {kAccelControl, kKeyF1 + 11, 173},
        {0, kKeyF1 + 11, 32980},
        {kAccelShift, kKeyF1, 32977},
        {kAccelAlt, kKeyF1, 32977},
        {kAccelShift, kKeyInsert, 267},
        {kAccelControl | kAccelShift, 'O', 32881},
        {kAccelShift, 'C', 32882},
        {kAccelControl, kKeyF1 + 4, 32973},
        {0, 'C', 33023},
        {kAccelShift, 'F', 33024},
        {0, '1', 32838},
        {kAccelAlt, '3', 32836},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(table->Lookup(c.mods, c.key), c.command) << c.command;
    }
    // A combination the table does not hold looks up as 0.
    EXPECT_EQ(table->Lookup(kAccelControl, kKeySpace), 0);
    // One entry per key combination: no combination is claimed twice; and
    // every key sends one of the main window's commands.
    std::set<std::pair<int, std::uint32_t>> seen;
    // Keying the set on modifiers and key together lets the same key appear under different
    // modifiers while catching a pair listed twice.
    for (const auto& a : table->entries()) {
        EXPECT_TRUE(seen.emplace(a.modifiers, a.key).second) << a.command;
        EXPECT_TRUE(IsKnownCommand(a.command)) << "unknown command " << a.command;
    }
}

TEST(AppStartupResources, BitmapsCursorsAndAboutText) {
    // Bitmaps are found by name and cursors by number under the CURSOR/ prefix; each must decode
    // from the embedded resources, not just exist.
    auto balance = LoadBitmapResource("ID_BALANCE");
    ASSERT_TRUE(balance.ok()) << balance.error().what();
    EXPECT_EQ(balance->width, 96);
    EXPECT_EQ(balance->height, 12);
    auto menu = LoadBitmapResource("ID_MENU");
    ASSERT_TRUE(menu.ok()) << menu.error().what();
    EXPECT_EQ(menu->width, 64);
    // The first glyph is a check mark: black on the transparent magenta.
    EXPECT_EQ(menu->pixels[0], 0xFFFF00FFu);
    for (int id : {376, 377, 380}) {
        auto image = ui::ParseCursorResource(resources::Find("CURSOR/" + std::to_string(id)));
        ASSERT_TRUE(image.ok()) << id << ": " << image.error().what();
        EXPECT_EQ(image->width, 16);
    }
    EXPECT_NE(AboutText().find("Morvent Player"), std::string::npos);
}

TEST(AppBitmap, DecodesBothRowOrdersAndRefusesDamage) {
    // A 2 x 2 24-bit bitmap, bottom-up: bottom row blue, red; top row green, white.
    auto make = [](int height, std::vector<std::uint8_t> pixels) {
        std::vector<std::uint8_t> b = {'B', 'M', 0, 0,  0, 0, 0, 0, 0, 0, 54,
                                       0,   0,   0, 40, 0, 0, 0, 2, 0, 0, 0};
        // The height is written as four bytes, lowest first, so a negative height keeps its sign
        // bits.
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(height >> (8 * i)));
        std::vector<std::uint8_t> rest = {1, 0, 24, 0, 0, 0, 0, 0};
        b.insert(b.end(), rest.begin(), rest.end());
        // Padding the header to 54 bytes places the pixel rows straight after it.
        b.resize(54, 0);
        b.insert(b.end(), pixels.begin(), pixels.end());
        return b;
    };
    std::vector<std::uint8_t> rows = {255, 0,   0, 0,   0,   255, 0, 0,  // blue, red + padding
                                      0,   255, 0, 255, 255, 255, 0, 0};
    auto up = DecodeBmp(make(2, rows), "t");
    ASSERT_TRUE(up.ok()) << up.error().what();
    // With a positive height the first stored row is the bottom one, so the decoded pixels start
    // from the top row: green, white, then blue, red.
    EXPECT_EQ(up->pixels,
              (std::vector<std::uint32_t>{0xFF00FF00, 0xFFFFFFFF, 0xFF0000FF, 0xFFFF0000}));
    auto down = DecodeBmp(make(-2, rows), "t");
    ASSERT_TRUE(down.ok());
    // With a negative height the rows are stored top first, so the first pixel is the first stored
    // one, blue.
    EXPECT_EQ(down->pixels[0], 0xFF0000FFu);
    auto cut = make(2, rows);
    // Dropping one byte leaves the last row short, and the decoder must refuse rather than read
    // past the end.
    cut.resize(cut.size() - 1);
    EXPECT_FALSE(DecodeBmp(cut, "t").ok());
    // A height of 100000, a zero height with no pixels and ten zero bytes with no header are all
    // refused.
    EXPECT_FALSE(DecodeBmp(make(100000, rows), "t").ok());
    EXPECT_FALSE(DecodeBmp(make(0, {}), "t").ok());
    EXPECT_FALSE(DecodeBmp(std::vector<std::uint8_t>(10, 0), "t").ok());
}

}  // namespace
}  // namespace morvent
