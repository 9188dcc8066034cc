/*
 * Checks the skin reader from its smallest parsers up to whole skins. Coordinate expressions,
 * colours, bitmap specs, action names and hit codes are tested on their own. The Read helper then
 * turns XML text into a Skin through XmlDocument and ReadSkin. Later tests go through OpenSkin,
 * which accepts a bare description file or a ZIP archive built here by WriteZip. Fixture tests
 * load the language table first, because the expected error texts are built from Text lookups, and
 * bitmaps and archives are written to temporary folders that the tests remove after their checks.
 */
#include "skin/skin.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/test_env.h"
#include "platform/gfx/bitmap.h"
#include "skin/language_table.h"
#include "skin/skin_archive.h"
#include "skin/skin_runtime.h"
#include "store/xml_document.h"

namespace morvent::skin {
namespace {

namespace fs = std::filesystem;

// Each case is evaluated against the same inner rectangle. The two letters pick an anchor and the
// number pair is added to it as an offset, so TL(-10,-28) gives (100-10, 50-28) = (90, 22) and
// BC(0,-5) gives (300, 350-5). Letters are read without regard to case, and the numbers may be
// separated by a comma or a semicolon, with spaces anywhere.
TEST(SkinCoord, ExpressionsReadAsTheWindowCodeExpects) {
    const gfx::Rect inner{100, 50, 500, 350};  // centre x 300
    struct Case {
        const char* text;
        int x, y;
    } cases[] = {
        {"TL(0, 0)", 100, 50},
        {"TL(0,0)", 100, 50},
        {"TL (0 , 0)", 100, 50},
        {"TL(-10, -28)", 90, 22},
        {"BR(10, 10)", 510, 360},
        {"BC(0, -5)", 300, 345},
        {"TC(4,1)", 304, 51},
        {"BL(3,-4)", 103, 346},
        {"XY(3, 4)", 103, 54},  // unknown letters: top-left
        {"tr( 7 ; -2 )", 507, 48},
        {"garbage", 100, 50},
        {"TL(5)", 100, 50},  // one number: unreadable
        {"", 100, 50},
        {"TL(99999999999, -99999999999)", 1'000'100, -999'950},  // clamped, no overflow
    };
    // Unreadable text falls back to the top-left corner with no offset. The last case shows
    // offsets clamped to a million either way: x = 100 + 1,000,000 and y = 50 - 1,000,000.
    for (const Case& c : cases) {
        const gfx::Point p = Evaluate(ParseCoord(c.text), inner);
        EXPECT_EQ(p, (gfx::Point{c.x, c.y})) << c.text;
    }
    // A list may separate its expressions by spaces, commas or both, so this text yields four
    // coordinates.
    const auto list = ParseCoordList("TL(0,0) TR(0,0),BR(1,1) , BL(2,2)");
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(Evaluate(list[2], inner), (gfx::Point{501, 351}));
}

// Colours are #rrggbb with a full alpha byte added, so #c0c0c0 becomes 0xFFC0C0C0. Reading stops
// at the first entry that is not six hex digits and keeps what came before it, so a string that
// starts badly yields nothing.
TEST(SkinValues, ColoursBitmapsActionsAndHitCodes) {
    EXPECT_EQ(ParseColors("#c0c0c0#b0b0b0#b0b0b0#a0a0a0", 4),
              (std::vector<Color>{0xFFC0C0C0, 0xFFB0B0B0, 0xFFB0B0B0, 0xFFA0A0A0}));
    EXPECT_EQ(ParseColors("#102030#zz0000#405060", 4), (std::vector<Color>{0xFF102030}));
    EXPECT_TRUE(ParseColors("red", 4).empty());
    EXPECT_TRUE(ParseColors("#12345", 4).empty());

    // A bitmap spec is a file name, then after '?' either a transparent colour or a mode letter
    // with its colour. A mode colour does not set transparency, and with no '?' the mode stays 0.
    BitmapSpec b = ParseBitmapSpec("play.bmp?#ff00ff");
    EXPECT_EQ(b.file, "play.bmp");
    EXPECT_EQ(b.transparent, 0xFFFF00FFu);
    b = ParseBitmapSpec("bar.bmp?z#000080");
    EXPECT_EQ(b.mode, 'z');
    EXPECT_EQ(b.modeColor, 0xFF000080u);
    EXPECT_FALSE(b.transparent);
    EXPECT_EQ(ParseBitmapSpec("plain.bmp").mode, 0);

    // Action names map to fixed command numbers; any other name, including one that differs only
    // in case, gives 0.
    EXPECT_EQ(ActionCommand("Menu_Playback_Play"), 32817u);
    EXPECT_EQ(ActionCommand("Close"), 105u);
    EXPECT_EQ(ActionCommand("Maximize"), 32859u);
    EXPECT_EQ(ActionCommand("Menu_Playback_Next"), 0u);  // not a command word
    EXPECT_EQ(ActionCommand("menu_file"), 0u);           // case counts

    // Hit-code names are case-sensitive as well, and an unknown name gives kNowhere.
    EXPECT_EQ(ParseHitCode("title"), HitCode::kCaption);
    EXPECT_EQ(ParseHitCode("bottomright"), HitCode::kBottomRight);
    EXPECT_EQ(ParseHitCode("Title"), HitCode::kNowhere);
}

// A description read from text, bitmaps from folder.
std::unique_ptr<Skin> Read(const std::string& xml, std::string* errors,
                           const std::string& folder = "") {
    // Text that does not parse as XML returns null without adding to errors; otherwise ReadSkin
    // gets the root with the current skin version and the file kind.
    XmlDocument doc;
    if (!doc.Parse(xml.c_str()))
        return nullptr;
    return ReadSkin(doc.Root(), folder, kSkinVersion, SkinKind::kFile, errors);
}

class SkinReading : public ::testing::Test {
protected:
    // Loading the language table first lets Text() return the same strings the reader puts into
    // its error messages.
    void SetUp() override { LoadLanguages(0); }
};

// A RequiredVersion above the reader's own makes the skin unreadable and adds a line naming that
// version, written as 0.161 for 161. The value 160 is accepted, and a root that is not SKIN fails
// too.
TEST_F(SkinReading, NewerSkinIsRefusedNamingItsVersion) {
    std::string errors;
    EXPECT_EQ(Read("<SKIN RequiredVersion=\"161\"/>", &errors), nullptr);
    EXPECT_EQ(errors, Text("Required").str() + " Morvent Player v0.161\n");
    errors.clear();
    EXPECT_NE(Read("<SKIN RequiredVersion=\"160\"/>", &errors), nullptr);
    EXPECT_EQ(Read("<NOTSKIN/>", &errors), nullptr);
}

// One switch holds three STATE elements; the unnamed one is dropped, so Hidden becomes index 1.
// The left action is split at spaces and semicolons. Panel.Hidden becomes a state change and
// Menu_View a command, while Bogus and Nope.Shown name nothing and are dropped. The Star region is
// dropped for its type, and the TITLE and WINDOW outside the switch do not stop the skin from
// loading.
TEST_F(SkinReading, StatesElementsAndActions) {
    std::string errors;
    auto skin = Read(R"xml(<SKIN>
  <SWITCH name="Panel">
    <STATE name="Shown">
      <WINDOW topleft="TL(-10,-28)" bottomright="BR(10,42)" autoregion="off"/>
      <WINDOW topleft="TL(-1,-1)"/>
      <VIDEO color="#102030" minwidth="100" maxwidth="0"/>
      <VIDEO color="#ffffff"/>
      <CONTROL topleft="TL(0,0)" bottomright="TL(10,10)" leftaction="Panel.Hidden Menu_View;Bogus Nope.Shown"/>
      <REGION type="Poly" countour="TL(0,0) TR(0,0) BR(0,0)"/>
      <REGION type="Star"/>
    </STATE>
    <STATE><VIDEO/></STATE>
    <STATE name="Hidden"><EVENT message="Stop" source="Shown"/><EVENT message="Play" source="Nowhere"/></STATE>
  </SWITCH>
  <TITLE/><WINDOW/>
</SKIN>)xml",
                     &errors);
    ASSERT_NE(skin, nullptr) << errors;
    ASSERT_EQ(skin->switches.size(), 1u);
    const Switch& sw = skin->switches[0];
    ASSERT_EQ(sw.states.size(), 2u);  // the unnamed state is not counted
    const State& shown = sw.states[0];
    ASSERT_TRUE(shown.window);
    EXPECT_EQ(shown.window->topLeft, ParseCoord("TL(-10,-28)"));  // the second is ignored
    EXPECT_FALSE(shown.window->autoRegion);
    ASSERT_TRUE(shown.video);
    EXPECT_EQ(shown.video->color, 0xFF102030u);
    EXPECT_EQ(shown.video->minWidth, 100);
    // A maxwidth of 0 is read as no limit and stored as 32767.
    EXPECT_EQ(shown.video->maxWidth, 32767);
    ASSERT_EQ(shown.controls.size(), 1u);
    const auto& left = shown.controls[0].actions[kLeftAction];
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0], (Action{0, 0, 1}));
    EXPECT_EQ(left[1].command, static_cast<std::uint32_t>(kCmdMenuView));
    // Only "normal"/"mouse"/... make a control answer clicks by default.
    EXPECT_EQ(shown.controls[0].hit, HitCode::kNowhere);
    EXPECT_EQ(shown.regions.size(), 1u);
    ASSERT_EQ(sw.states[1].events.size(), 2u);
    // An event source is the index of the named state within the same switch; a name with no such
    // state gives -2.
    EXPECT_EQ(sw.states[1].events[0].source, 0);
    EXPECT_EQ(sw.states[1].events[1].source, -2);
    EXPECT_EQ(skin->tooltip.font, "Tahoma");  // no TOOLTIP: the defaults
}

// Writes a 24-bit BMP of one colour.
void WriteBmp(const fs::path& p, int w, int h, Color c) {
    ASSERT_TRUE(gfx::WriteBmpFile(p.string(), gfx::Bitmap(w, h, c)));
}

// The first control's three slots use two distinct spec texts, so identical texts must share one
// loaded bitmap, and the ?#ff00ff transparency applies only to those. Every file named by the
// second control must come back as slot -1, whether it is cut short, oversized, reached through ..
// or otherwise refused.
TEST_F(SkinReading, BitmapsLoadOnceAndBadOnesCountAsAbsent) {
    const fs::path dir = test::MakeTempDir("skin-bitmaps");
    WriteBmp(dir / "a.bmp", 4, 2, 0xFFFF00FF);
    WriteBmp(dir / "dot.bmp", 1, 1, 0xFF00FF00);
    test::WriteFile(dir / "cut.bmp", "BM\x36\x00\x00\x00\x00\x00");
    // A header that asks for 100000 x 100000 pixels.
    std::string huge = test::ReadFile(dir / "a.bmp");
    // Bytes 18 and 22 hold the little-endian width and height of the BMP info header, so only the
    // declared size changes while the pixel data stays small.
    huge[18] = '\xa0', huge[19] = '\x86', huge[20] = '\x01', huge[21] = 0;
    huge[22] = '\xa0', huge[23] = '\x86', huge[24] = '\x01', huge[25] = 0;
    test::WriteFile(dir / "huge.bmp", huge);
    std::string errors;
    auto skin = Read(R"xml(<SKIN><SWITCH name="S"><STATE name="A">
      <CONTROL normal="a.bmp?#ff00ff" mouse="a.bmp?#ff00ff" leftdown="a.bmp"/>
      <CONTROL normal="dot.bmp" mouse="cut.bmp" leftdown="huge.bmp" rightdown="../a.bmp"/>
    </STATE></SWITCH></SKIN>)xml",
                     &errors, dir.string() + "/");
    ASSERT_NE(skin, nullptr);
    const auto& c = skin->switches[0].states[0].controls;
    EXPECT_EQ(c[0].bitmaps[kNormal], c[0].bitmaps[kMouse]);  // same text, one load
    EXPECT_NE(c[0].bitmaps[kNormal], c[0].bitmaps[kLeftDown]);
    EXPECT_EQ(skin->bitmap(c[0].bitmaps[kNormal])->pixels.pixel(0, 0), 0u);  // transparent
    EXPECT_EQ(skin->bitmap(c[0].bitmaps[kLeftDown])->pixels.pixel(0, 0), 0xFFFF00FFu);
    for (int slot = 0; slot < 4; ++slot) EXPECT_EQ(c[1].bitmaps[slot], -1) << slot;
    EXPECT_EQ(c[1].hit, HitCode::kClient);  // bitmaps named, none loaded: still clickable
    fs::remove_all(dir);
}

// Builds a ZIP archive of (name, bytes) entries; a mode marks Unix types.
struct Entry {
    std::string name;
    std::string data;
    unsigned mode = 0100644;
};
// Each entry is deflated at level 9 as a raw stream. The mode goes in the upper 16 bits of the
// external attributes, and the made-by value 3 << 8 marks a Unix host, which is how the ZIP format
// flags those bits as Unix mode bits; this lets an entry pose as a symbolic link.
void WriteZip(const fs::path& p, const std::vector<Entry>& entries) {
    zipFile z = zipOpen64(p.string().c_str(), APPEND_STATUS_CREATE);
    ASSERT_NE(z, nullptr);
    for (const Entry& e : entries) {
        zip_fileinfo info{};
        info.external_fa = static_cast<uLong>(e.mode) << 16;
        ASSERT_EQ(zipOpenNewFileInZip4_64(z, e.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                          Z_DEFLATED, 9, 0, -MAX_WBITS, DEF_MEM_LEVEL,
                                          Z_DEFAULT_STRATEGY, nullptr, 0, 3 << 8, 0, 0),
                  ZIP_OK);
        zipWriteInFileInZip(z, e.data.data(), static_cast<unsigned>(e.data.size()));
        zipCloseFileInZip(z);
    }
    zipClose(z, nullptr);
}

// One control naming b.bmp, so a successful open must find exactly one bitmap.
constexpr const char* kSmallSkin =
    R"xml(<SKIN><SWITCH name="S"><STATE name="A"><CONTROL normal="b.bmp"/></STATE></SWITCH></SKIN>)xml";

TEST_F(SkinReading, ArchivesAndBareDescriptions) {
    const fs::path dir = test::MakeTempDir("skin-archives");
    WriteBmp(dir / "b.bmp", 3, 3, 0xFF112233);
    const std::string bmp = test::ReadFile(dir / "b.bmp");
    test::WriteFile(dir / "skin.xml", kSmallSkin);
    std::string errors;
    // A bare description takes its bitmaps from its own folder.
    auto bare = OpenSkin((dir / "skin.xml").string(), &errors);
    ASSERT_NE(bare, nullptr) << errors;
    EXPECT_EQ(bare->bitmaps.size(), 1u);

    // The same description packed together with its bitmap must open and leave no error text.
    WriteZip(dir / "good.mvs", {{"skin.xml", kSmallSkin}, {"b.bmp", bmp}});
    auto packed = OpenSkin((dir / "good.mvs").string(), &errors);
    ASSERT_NE(packed, nullptr) << errors;
    EXPECT_EQ(packed->bitmaps.size(), 1u);
    EXPECT_TRUE(errors.empty()) << errors;

    // big exceeds the byte limit by one, and many has one entry more than the entry limit.
    const std::string big(static_cast<std::size_t>(kMaxArchiveBytes) + 1, 'x');
    std::vector<Entry> many;
    for (std::size_t i = 0; i <= kMaxArchiveEntries; ++i) many.push_back({std::to_string(i), "x"});
    struct Bad {
        const char* file;
        std::vector<Entry> entries;
    } bad[] = {
        {"slip.mvs", {{"skin.xml", kSmallSkin}, {"../escaped.bmp", bmp}}},
        {"folder.mvs", {{"skin.xml", kSmallSkin}, {"sub/b.bmp", bmp}}},
        {"back.mvs", {{"skin.xml", kSmallSkin}, {"sub\\b.bmp", bmp}}},
        {"abs.mvs", {{"/tmp/morvent-abs.bmp", bmp}}},
        {"link.mvs", {{"skin.xml", kSmallSkin}, {"b.bmp", "/etc/passwd", 0120777}}},
        {"twice.mvs", {{"skin.xml", kSmallSkin}, {"skin.xml", kSmallSkin}}},
        {"big.mvs", {{"skin.xml", big}}},
        {"many.mvs", many},
    };
    // Every archive here must be refused as a whole, with an error that starts with the
    // CantDecompress text and names the archive. The cases cover a name climbing out with .., a
    // subfolder with either slash, an absolute name, a symbolic link (mode 0120777) pointing
    // outside, a repeated name, and the two limits.
    for (const Bad& b : bad) {
        WriteZip(dir / b.file, b.entries);
        errors.clear();
        EXPECT_EQ(OpenSkin((dir / b.file).string(), &errors), nullptr) << b.file;
        EXPECT_EQ(errors.rfind(Text("CantDecompress").str(), 0), 0u) << b.file << ": " << errors;
        EXPECT_NE(errors.find(b.file), std::string::npos) << errors;
    }
    // Neither escaping entry may have been written out while its archive was being checked.
    EXPECT_FALSE(fs::exists(dir / "escaped.bmp"));
    EXPECT_FALSE(fs::exists("/tmp/morvent-abs.bmp"));

    // Not an archive, and a description far too large.
    test::WriteFile(dir / "junk.mvs", "PK\x03\x04 not really");
    errors.clear();
    EXPECT_EQ(OpenSkin((dir / "junk.mvs").string(), &errors), nullptr);
    EXPECT_EQ(errors.rfind(Text("CantDecompress").str(), 0), 0u) << errors;
    {
        // Padding with spaces to just past kMaxDescriptionBytes keeps the text well-formed XML, so
        // only its size can make it fail.
        std::string xml = "<SKIN>";
        xml.resize(static_cast<std::size_t>(kMaxDescriptionBytes) + 10, ' ');
        test::WriteFile(dir / "huge.xml", xml + "</SKIN>");
    }
    errors.clear();
    EXPECT_EQ(OpenSkin((dir / "huge.xml").string(), &errors), nullptr);
    EXPECT_NE(errors.find("huge.xml"), std::string::npos) << errors;

    // The skins folder lists archives only, by name.
    const auto list = ListSkins(dir.string());
    ASSERT_FALSE(list.empty());
    // Entries are named by file stem; abs comes first, the smallest of the archive names written
    // above, and skin.xml, huge.xml and the bitmap are left out.
    EXPECT_EQ(list.front().name, "abs");
    for (const auto& e : list) EXPECT_EQ(fs::path(e.path).extension(), ".mvs");
    fs::remove_all(dir);
}

// The built-in skin must load without error text, with its three switches in document order, a
// menu skin of its own and a TOOLTIP that replaces the Tahoma default.
TEST_F(SkinReading, BaseSkinLoadsWithItsSwitches) {
    std::string errors;
    auto base = OpenBaseSkin(&errors);
    ASSERT_NE(base, nullptr) << errors;
    EXPECT_TRUE(errors.empty()) << errors;
    EXPECT_EQ(base->kind, SkinKind::kBase);
    std::vector<std::string> names;
    for (const Switch& s : base->switches) names.push_back(s.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Static1", "Panel", "Playback"}));
    ASSERT_NE(base->menuSkin, nullptr);
    EXPECT_EQ(base->menuSkin->kind, SkinKind::kMenu);
    EXPECT_NE(base->tooltip.font, "Tahoma");  // it has a TOOLTIP
    // Every button has its looks.
    int buttons = 0;
    // A control counts as a button when it has a left action. Each button needs a bitmap in the
    // normal, mouse and left-down slots, and there must be at least twelve of them.
    for (const Switch& s : base->switches)
        for (const State& st : s.states)
            for (const Control& c : st.controls) {
                if (c.actions[kLeftAction].empty())
                    continue;
                ++buttons;
                for (int slot : {kNormal, kMouse, kLeftDown}) EXPECT_GE(c.bitmaps[slot], 0);
            }
    EXPECT_GE(buttons, 7 + 5);
}

}  // namespace
}  // namespace morvent::skin
