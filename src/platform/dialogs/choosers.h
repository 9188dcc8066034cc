#pragma once
// The colour and font choosers: dialogs of our own on the dialog manager,
// standing in for the desktop's common colour and font dialogs. The caller
// hands the template (a program resource) and the options; the chooser fills
// and reads the controls named below.
//
// Threads: the user-interface thread, like every dialog.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/dialogs/dialog.h"

namespace morvent::dialogs {

// Colour chooser controls.
enum ColourControl : std::uint32_t {
    kColourPresets = 1201,  // list of named colours
    kColourRed = 1202,      // edit fields, 0..255
    kColourGreen = 1203,
    kColourBlue = 1204,
    kColourSample = 1205,  // swatch
};

struct NamedColour {
    const char* key;    // language key of its name
    std::uint32_t rgb;  // 0xRRGGBB
};
// The preset colours, in list order.
extern const std::vector<NamedColour> kPresetColours;

// The three fields as a colour; nullopt when one is not a number 0..255.
std::optional<std::uint32_t> ColourFromFields(const Dialog& dialog);

// Runs the colour chooser starting at initial (0xRRGGBB); the colour chosen,
// or nullopt when cancelled.
std::optional<std::uint32_t> ShowColourDialog(ui::WindowId owner, const DialogTemplate& tmpl,
                                              DialogOptions options, std::uint32_t initial);

// Font chooser controls.
enum FontControl : std::uint32_t {
    kFontFamilies = 1301,  // list
    kFontSize = 1302,      // edit, pixels
    kFontBold = 1303,      // check boxes
    kFontItalic = 1304,
    kFontSample = 1305,  // static text drawn in the font chosen
};

inline constexpr int kMinFontPixels = 6;
inline constexpr int kMaxFontPixels = 200;

struct FontChoice {
    std::string family;
    int pixels = 21;
    bool bold = false;
    bool italic = false;
    friend bool operator==(const FontChoice&, const FontChoice&) = default;
};

// The families fontconfig knows, sorted, each once.
std::vector<std::string> FontFamilies();

// Runs the font chooser over the given families (FontFamilies() when
// empty); the font chosen, or nullopt when cancelled. A family not in the
// list is added so that the current choice shows.
std::optional<FontChoice> ShowFontDialog(ui::WindowId owner, const DialogTemplate& tmpl,
                                         DialogOptions options, const FontChoice& initial,
                                         std::vector<std::string> families = {});

}  // namespace morvent::dialogs
