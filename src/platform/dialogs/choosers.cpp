/*
 * Runs a colour chooser and a font chooser as modal dialogs through RunModal, each driven by one
 * lambda that fills its controls on kInitDialog and reacts to kCommand notifications. Both read
 * their edit fields through Number, which takes only a whole decimal inside a range. Each leaves
 * its answer in a local optional that is set only when OK passes that check, so Cancel or closing
 * the window yields nullopt. FontFamilies asks fontconfig for family names and returns them sorted
 * and each once.
 */
#include "platform/dialogs/choosers.h"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <charconv>

namespace morvent::dialogs {

// The list shows these in this order, so a list row is also an index into this vector, which the
// selection handling relies on.
const std::vector<NamedColour> kPresetColours = {
    {"Color_White", 0xFFFFFF},  {"Color_Yellow", 0xFFFF00}, {"Color_Cyan", 0x00FFFF},
    {"Color_Lime", 0x80FF80},   {"Color_Orange", 0xFFA040}, {"Color_Pink", 0xFF80C0},
    {"Color_Silver", 0xC0C0C0}, {"Color_Black", 0x000000},
};

namespace {

constexpr std::uint32_t kFields[] = {kColourRed, kColourGreen, kColourBlue};

// Trims spaces (not tabs) at both ends and parses with from_chars, which takes a '-' but no '+';
// leftover characters, overflow or a value outside low..high give nullopt. With 0..255, " 42 "
// gives 42, while "42x" and "256" give nullopt.
std::optional<int> Number(const std::string& text, int low, int high) {
    const std::size_t a = text.find_first_not_of(' ');
    const std::size_t b = text.find_last_not_of(' ');
    // Empty or all-space text counts as no number.
    if (a == std::string::npos)
        return std::nullopt;
    int v = 0;
    const char* first = text.data() + a;
    const char* last = text.data() + b + 1;
    auto [end, ec] = std::from_chars(first, last, v);
    if (ec != std::errc() || end != last || v < low || v > high)
        return std::nullopt;
    return v;
}

// 0xFFA040 fills the fields with "255", "160" and "64" and paints the swatch.
void SetFields(Dialog& d, std::uint32_t rgb) {
    d.SetItemText(kColourRed, std::to_string((rgb >> 16) & 0xFF));
    d.SetItemText(kColourGreen, std::to_string((rgb >> 8) & 0xFF));
    d.SetItemText(kColourBlue, std::to_string(rgb & 0xFF));
    d.SetSwatch(kColourSample, rgb);
}

std::string Lookup(const Dialog& d, const char* key) {
    // Without a text function the language key itself is shown.
    return d.options().text ? d.options().text(key) : std::string(key);
}

}  // namespace

// Fields are read red, green, blue, each shifted in below the last: 255, 160, 64 give 0xFFA040.
std::optional<std::uint32_t> ColourFromFields(const Dialog& d) {
    std::uint32_t rgb = 0;
    for (std::uint32_t id : kFields) {
        const std::optional<int> v = Number(d.ItemText(id), 0, 255);
        if (!v)
            return std::nullopt;
        rgb = (rgb << 8) | static_cast<std::uint32_t>(*v);
    }
    return rgb;
}

std::optional<std::uint32_t> ShowColourDialog(ui::WindowId owner, const DialogTemplate& tmpl,
                                              DialogOptions options, std::uint32_t initial) {
    std::optional<std::uint32_t> chosen;
    // Drops any bits above 0xRRGGBB so the comparison with the preset values can match.
    initial &= 0xFFFFFF;
    RunModal(
        tmpl, owner,
        [&](Dialog& d, const ui::Message& m) {
            if (m.kind == kInitDialog) {
                d.ResetContent(kColourPresets);
                // Stays -1 when the colour is no preset; SetSelection takes -1 and leaves the list
                // without a selection.
                int selected = -1;
                for (std::size_t i = 0; i < kPresetColours.size(); ++i) {
                    d.AddString(kColourPresets, Lookup(d, kPresetColours[i].key));
                    if (kPresetColours[i].rgb == initial)
                        selected = static_cast<int>(i);
                }
                d.SetSelection(kColourPresets, selected);
                SetFields(d, initial);
                return true;
            }
            if (m.kind != ui::kCommand)
                return false;
            // Command puts the control identifier in the low 16 bits of wParam.
            const std::uint32_t id = static_cast<std::uint32_t>(m.wParam & 0xFFFF);
            const std::uint32_t code = NotificationOf(m);
            if (id == kColourPresets && code == kSelChange) {
                const int i = d.Selection(kColourPresets);
                // Guards against -1 and any row beyond the presets.
                if (i >= 0 && static_cast<std::size_t>(i) < kPresetColours.size())
                    SetFields(d, kPresetColours[static_cast<std::size_t>(i)].rgb);
                return true;
            }
            if ((id == kColourRed || id == kColourGreen || id == kColourBlue) &&
                code == kEditChange) {
                // While a field holds no valid number the swatch keeps its last colour.
                if (auto rgb = ColourFromFields(d))
                    d.SetSwatch(kColourSample, *rgb);
                return true;
            }
            if (id == kIdOk && code == kClicked) {
                const std::optional<std::uint32_t> rgb = ColourFromFields(d);
                if (!rgb) {
                    // The first field that is not a number 0..255 takes the focus.
                    for (std::uint32_t f : kFields) {
                        if (!Number(d.ItemText(f), 0, 255)) {
                            d.SetFocus(f);
                            break;
                        }
                    }
                    // Returning true tells Command the click was handled, so the dialog stays open
                    // instead of ending with kIdOk.
                    return true;
                }
                chosen = rgb;
                d.End(kIdOk);
                return true;
            }
            // Unhandled commands fall to Command's default, where Cancel ends the dialog and
            // chosen stays nullopt.
            return false;
        },
        std::move(options));
    return chosen;
}

std::vector<std::string> FontFamilies() {
    std::vector<std::string> families;
    // Without fontconfig the list stays empty.
    if (FcInit() != FcTrue)
        return families;
    FcPattern* pattern = FcPatternCreate();
    FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, nullptr);
    // An empty pattern matches every font, and the object set asks for the family property only.
    FcFontSet* set = pattern && objects ? FcFontList(nullptr, pattern, objects) : nullptr;
    if (set) {
        for (int i = 0; i < set->nfont; ++i) {
            FcChar8* family = nullptr;
            // A font may name its family in several languages; the first
            // name is the one it is known by.
            if (FcPatternGetString(set->fonts[i], FC_FAMILY, 0, &family) == FcResultMatch &&
                family && *family)
                families.emplace_back(reinterpret_cast<const char*>(family));
        }
        // Each fontconfig object is freed only when it was made.
        FcFontSetDestroy(set);
    }
    if (objects)
        FcObjectSetDestroy(objects);
    if (pattern)
        FcPatternDestroy(pattern);
    // Different fonts can report the same first family name, so the names are sorted and repeats
    // removed.
    std::sort(families.begin(), families.end());
    families.erase(std::unique(families.begin(), families.end()), families.end());
    return families;
}

namespace {

// The sample shows the font as it stands in the fields; a height that is
// not a number leaves the sample as it was.
void UpdateSample(Dialog& d) {
    const int row = d.Selection(kFontFamilies);
    const std::optional<int> pixels = Number(d.ItemText(kFontSize), kMinFontPixels, kMaxFontPixels);
    if (row < 0 || !pixels)
        return;
    gfx::FontDesc desc;
    desc.face = d.ItemString(kFontFamilies, row);
    desc.height = -*pixels;
    // Weight 700 is bold and 400 normal.
    desc.weight = d.IsChecked(kFontBold) ? 700 : 400;
    desc.italic = d.IsChecked(kFontItalic);
    auto font = gfx::OpenFont(desc);
    // A font that cannot be opened leaves the sample in its previous font.
    if (font)
        d.SetItemFont(kFontSample, *font);
}

}  // namespace

std::optional<FontChoice> ShowFontDialog(ui::WindowId owner, const DialogTemplate& tmpl,
                                         DialogOptions options, const FontChoice& initial,
                                         std::vector<std::string> families) {
    // An empty list from the caller means every family fontconfig knows.
    if (families.empty())
        families = FontFamilies();
    // lower_bound puts the missing family where a sorted list keeps its order, so the current
    // choice shows and can be selected.
    if (!initial.family.empty() &&
        std::find(families.begin(), families.end(), initial.family) == families.end()) {
        families.insert(std::lower_bound(families.begin(), families.end(), initial.family),
                        initial.family);
    }
    std::optional<FontChoice> chosen;
    RunModal(
        tmpl, owner,
        [&](Dialog& d, const ui::Message& m) {
            if (m.kind == kInitDialog) {
                d.ResetContent(kFontFamilies);
                int selected = -1;
                for (std::size_t i = 0; i < families.size(); ++i) {
                    d.AddString(kFontFamilies, families[i]);
                    if (families[i] == initial.family)
                        selected = static_cast<int>(i);
                }
                d.SetSelection(kFontFamilies, selected);
                // The starting size is clamped so the field opens valid: 300 shows as 200 and 0 as
                // 6.
                d.SetItemText(kFontSize, std::to_string(std::clamp(initial.pixels, kMinFontPixels,
                                                                   kMaxFontPixels)));
                d.CheckItem(kFontBold, initial.bold);
                d.CheckItem(kFontItalic, initial.italic);
                UpdateSample(d);
                return true;
            }
            if (m.kind != ui::kCommand)
                return false;
            const std::uint32_t id = static_cast<std::uint32_t>(m.wParam & 0xFFFF);
            // These notifications (a new row, each keystroke, a toggled box) redraw the sample.
            // PressButton toggles a check box before Command runs, so IsChecked already sees the
            // new state.
            if (id == kFontFamilies || id == kFontSize || id == kFontBold || id == kFontItalic) {
                UpdateSample(d);
                // Returning false lets Command apply its default, which ends nothing for these
                // controls.
                return false;
            }
            if (id == kIdOk && NotificationOf(m) == kClicked) {
                const std::optional<int> pixels =
                    Number(d.ItemText(kFontSize), kMinFontPixels, kMaxFontPixels);
                const int row = d.Selection(kFontFamilies);
                // The size is checked before the family, so when both are wrong the size field
                // takes the focus.
                if (!pixels) {
                    d.SetFocus(kFontSize);
                    return true;
                }
                if (row < 0) {
                    d.SetFocus(kFontFamilies);
                    return true;
                }
                chosen = FontChoice{d.ItemString(kFontFamilies, row), *pixels,
                                    d.IsChecked(kFontBold), d.IsChecked(kFontItalic)};
                d.End(kIdOk);
                return true;
            }
            return false;
        },
        std::move(options));
    return chosen;
}

}  // namespace morvent::dialogs
