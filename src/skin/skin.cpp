/*
 * Turns a parsed skin description into a Skin. ReadSkin creates the Skin and a Reader, and
 * Reader::Read first checks the root name and required version. It then makes a first pass
 * (CollectNames) that numbers every switch and state, so that actions and events can name states
 * declared anywhere in the document. A second pass fills each state from its child elements.
 * Bitmaps named by attributes are loaded from the skin's folder once per distinct attribute text
 * and are referred to by index into Skin::bitmaps. The free parsers for coordinates, colours,
 * bitmap specs, hit codes and action words are shared with the header's declarations.
 */
#include "skin/skin.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "core/command_ids.h"
#include "skin/language_table.h"
#include "store/xml_document.h"

namespace morvent::skin {

namespace {

// ASCII lower-casing. The unsigned char cast keeps std::tolower defined for bytes above 127.
std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Reads a signed integer at the front of text; 0 when there is none. Values
// beyond the coordinate range are clamped so that sums stay in int.
int ReadInt(std::string_view text, std::size_t* used = nullptr) {
    // used receives the index just past the last digit, counting any leading blanks and sign. It
    // is 0 when no digit followed, as for " -" or "x". Example: " -28" gives -28 with used 4.
    // Digits stop accumulating once v reaches a billion, so long digit runs cannot overflow before
    // the clamp.
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    std::int64_t v = 0;
    std::size_t start = i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
        if (v < 1'000'000'000)
            v = v * 10 + (text[i] - '0');
        ++i;
    }
    if (used)
        *used = i == start ? 0 : i;
    v = std::min<std::int64_t>(v, 1'000'000);
    return static_cast<int>(negative ? -v : v);
}

// A missing or empty attribute gives fallback. Text without a leading number gives 0, not
// fallback: width="abc" reads as 0.
int IntAttr(const XmlNode& n, const char* name, int fallback) {
    const std::string v = n.GetAttribute(name).str();
    if (v.empty())
        return fallback;
    return ReadInt(v);
}

// True only for "on" in any letter case; every other value, including a missing one, is false.
bool OnAttr(const XmlNode& n, const char* name) {
    return Lower(n.GetAttribute(name).str()) == "on";
}

// nullopt when the text does not start with a full "#RRGGBB" after optional spaces.
std::optional<Color> ColorAttr(const XmlNode& n, const char* name) {
    return ParseColor(n.GetAttribute(name).str());
}

// Leaves *out untouched when the attribute is missing or unreadable, so the element's default
// colour stays.
void ColorAttr(const XmlNode& n, const char* name, Color* out) {
    if (auto c = ColorAttr(n, name))
        *out = *c;
}

void GradientAttr(const XmlNode& n, const char* name, Gradient* out) {
    std::vector<Color> colors = ParseColors(n.GetAttribute(name).str(), 4);
    // Fewer than four colours repeat the last one, so that a plain colour
    // fills evenly.
    if (colors.empty())
        return;
    // Example: "#FF0000 #00FF00" gives red, green, green, green for top-left, top-right,
    // bottom-left and bottom-right.
    for (std::size_t i = 0; i < 4; ++i) (*out)[i] = colors[std::min(i, colors.size() - 1)];
}

// nullopt when the attribute holds no readable colour, so a control without a gradient can be told
// apart from one with black corners.
std::optional<Gradient> GradientAttr(const XmlNode& n, const char* name) {
    if (ParseColors(n.GetAttribute(name).str(), 4).empty())
        return std::nullopt;
    Gradient g{};
    GradientAttr(n, name, &g);
    return g;
}

// An empty attribute gives fallback. Non-empty text that ParseCoord cannot read gives TL(0, 0)
// instead.
Coord CoordAttr(const XmlNode& n, const char* name, Coord fallback = {}) {
    const std::string v = n.GetAttribute(name).str();
    return v.empty() ? fallback : ParseCoord(v);
}

// Maps an action word from the description to the command number it sends.
struct ActionWord {
    const char* word;
    std::uint32_t command;
};

// Tried in order; the first matching word wins.
constexpr ActionWord kActionWords[] = {
    {"Menu_Playback_Play", kCmdPlayPause},
    {"Menu_Playback_Stop", kCmdStopPlayback},
    {"Menu_File", kCmdMenuFile},
    {"Menu_Subtitles", kCmdMenuSubtitles},
    {"Menu_Playback", kCmdMenuPlayback},
    {"Menu_Playlist", kCmdMenuPlaylist},
    {"Menu_View", kCmdMenuView},
    {"Menu_Options", kCmdMenuOptions},
    {"Menu_Help", kCmdMenuHelp},
    {"Minimize", kCmdMinimize},
    {"Close", kCmdExit},
    {"Fullscreen", kCmdFullscreen},
    {"Maximize", kCmdFullscreen},
    {"Menu_View_Fullscreen", kCmdFullscreen},
    {"Menu_File_Open", kCmdFileOpen},
    {"Menu_Subtitles_Open", CommandIdOf("Subtitles_Open")},
    {"Menu_View_Skin_Load", CommandIdOf("View_Skin_Load")},
    {"Menu_View_Skin_Base", CommandIdOf("View_Skin_Base")},
    {"Menu_Playback_NextFile", kCmdNextEntry},
    {"Menu_Playback_PreviousFile", kCmdPreviousEntry},
    {"Menu_Playback_Rewind", kCmdRewindStart},
    {"Menu_Playback_OneSecondBack", kCmdSecondBack},
    {"Menu_Playback_OneSecondForward", kCmdSecondForward},
    {"Menu_File_Properties", CommandIdOf("File_Properties")},
    {"Menu_Playlist_New", kCmdPlaylistNew},
    {"Menu_View_Statistics", kCmdStatistics},
    {"Menu_Options_Mute", CommandIdOf("Options_DisableAudio")},
    {"Menu_Help_About", kCmdAbout},
    {"Menu_Help_Contents", kCmdHelpContent},
    {"Menu_Help_Page", CommandIdOf("Help_WebPage")},
};

// Switch and state names, numbered in document order by the first pass.
struct Names {
    // Both lists are indexed alike. states[i] holds the state names of switches[i], and an index
    // into either is what Action and Event store.
    std::vector<std::string> switches;
    std::vector<std::vector<std::string>> states;

    int SwitchIndex(std::string_view name) const {
        for (std::size_t i = 0; i < switches.size(); ++i)
            if (switches[i] == name)
                return static_cast<int>(i);
        return -1;
    }
    // sw must be -1 or a valid switch index; -1 gives -1, so a failed SwitchIndex can be passed
    // straight through.
    int StateIndex(int sw, std::string_view name) const {
        if (sw < 0)
            return -1;
        const auto& list = states[static_cast<std::size_t>(sw)];
        for (std::size_t i = 0; i < list.size(); ++i)
            if (list[i] == name)
                return static_cast<int>(i);
        return -1;
    }
};

// Fills one Skin from one SKIN element. m_errors may be null, in which case problems are not
// reported. m_names must be complete (CollectNames) before any state or action is read.
class Reader {
public:
    Reader(Skin& skin, std::string* errors) : m_skin(skin), m_errors(errors) {}

    bool Read(const XmlNode& root, int version);

private:
    void CollectNames(const XmlNode& root);
    void ReadState(const XmlNode& node, State& state, int switchIndex);
    void ReadControl(const XmlNode& node, State& state);
    Shape ReadShape(const XmlNode& node, bool* ok);
    std::vector<Action> ReadActions(std::string_view text) const;
    int LoadBitmap(const std::string& attribute);
    int BitmapAttr(const XmlNode& n, const char* name) {
        return LoadBitmap(n.GetAttribute(name).str());
    }
    void ReadTooltip(const XmlNode& node);

    Skin& m_skin;
    std::string* m_errors;
    Names m_names;
    // Bitmap index per exact attribute text, including -1 for text that failed, so a missing or
    // rejected file is tried only once.
    std::map<std::string, int> m_bitmapByText;
};

bool Reader::Read(const XmlNode& root, int version) {
    // Nothing has been added to the skin when either check fails; ReadSkin then drops it.
    if (root.GetName().str() != "SKIN") {
        if (m_errors)
            *m_errors += TextLine("CanParseXMLFile").str();
        return false;
    }
    // A missing RequiredVersion reads as 0 and always passes.
    const int required = IntAttr(root, "RequiredVersion", 0);
    if (required > version) {
        if (m_errors) {
            char line[96];
            // The message ends with the required value after "v0.", e.g. 170 prints as "v0.170".
            std::snprintf(line, sizeof line, " Morvent Player v0.%i\n", required);
            *m_errors += Text("Required").str() + line;
        }
        return false;
    }
    // Sizing switches and states here, before any STATE is read, keeps the indices stored by
    // actions valid for the Skin.
    CollectNames(root);
    m_skin.switches.resize(m_names.switches.size());
    for (std::size_t i = 0; i < m_names.switches.size(); ++i) {
        m_skin.switches[i].name = m_names.switches[i];
        m_skin.switches[i].states.resize(m_names.states[i].size());
        for (std::size_t j = 0; j < m_names.states[i].size(); ++j)
            m_skin.switches[i].states[j].name = m_names.states[i][j];
    }
    bool tooltip = false;
    for (XmlNode n = root.FirstChild(); !n.IsNull(); n = n.NextSibling()) {
        if (!n.IsElement())
            continue;
        const std::string name = n.GetName().str();
        if (name == "SWITCH") {
            // A SWITCH beyond kMaxSwitches was never numbered and is skipped. Two SWITCH elements
            // with the same name fill the same Switch, and their same-named STATEs fill the same
            // State.
            const int sw = m_names.SwitchIndex(n.GetAttribute("name").str());
            if (sw < 0)
                continue;
            for (XmlNode s = n.FirstChild(); !s.IsNull(); s = s.NextSibling()) {
                if (!s.IsElement() || s.GetName().str() != "STATE")
                    continue;
                const int st = m_names.StateIndex(sw, s.GetAttribute("name").str());
                if (st >= 0)
                    ReadState(s, m_skin.switches[sw].states[st], sw);
            }
        } else if (name == "SKIN" && n.GetAttribute("object").str() == "Menu") {
            // A menu skin is read at most once and never inside a menu skin, so nesting stops
            // after one level. The nested skin uses the same folder and version.
            if (!m_skin.menuSkin && m_skin.kind != SkinKind::kMenu) {
                auto menu = ReadSkin(n, m_skin.folder, version, SkinKind::kMenu, m_errors);
                if (menu)
                    m_skin.menuSkin = std::move(menu);
            }
        } else if (name == "ONSCREEN") {
            // Only a bitmap that loaded replaces the -1 default.
            if (int b = BitmapAttr(n, "balance"); b >= 0)
                m_skin.balanceBitmap = b;
            if (int b = BitmapAttr(n, "menu"); b >= 0)
                m_skin.menuBitmap = b;
        } else if (name == "TOOLTIP") {
            ReadTooltip(n);
            tooltip = true;
        }
    }
    // Without any TOOLTIP element the look is reset to TooltipLook's own defaults. These differ
    // from ReadTooltip's defaults (for example the font). With several TOOLTIPs the last one wins.
    if (!tooltip)
        m_skin.tooltip = TooltipLook{};
    return true;
}

// First pass: numbers switches and states in document order, merging repeated names. Empty state
// names, duplicates and anything past kMaxSwitches or kMaxStatesPerSwitch are left out, and the
// second pass then skips those elements.
void Reader::CollectNames(const XmlNode& root) {
    for (XmlNode n = root.FirstChild(); !n.IsNull(); n = n.NextSibling()) {
        if (!n.IsElement() || n.GetName().str() != "SWITCH")
            continue;
        const std::string name = n.GetAttribute("name").str();
        int sw = m_names.SwitchIndex(name);
        if (sw < 0) {
            if (m_names.switches.size() >= kMaxSwitches)
                continue;
            m_names.switches.push_back(name);
            m_names.states.emplace_back();
            sw = static_cast<int>(m_names.switches.size()) - 1;
        }
        for (XmlNode s = n.FirstChild(); !s.IsNull(); s = s.NextSibling()) {
            if (!s.IsElement() || s.GetName().str() != "STATE")
                continue;
            const std::string state = s.GetAttribute("name").str();
            auto& list = m_names.states[static_cast<std::size_t>(sw)];
            if (state.empty() || m_names.StateIndex(sw, state) >= 0 ||
                list.size() >= kMaxStatesPerSwitch)
                continue;
            list.push_back(state);
        }
    }
}

// Words are split on spaces, tabs and semicolons. A known action word becomes a command; otherwise
// "Switch.State", split at the first dot, becomes a switch change. Example: "Close; Main.Small"
// gives {kCmdExit, -1, -1} then {0, index of Main, index of Small}. Unknown words and unknown
// names are dropped, and at most kMaxActionsPerList actions are kept.
std::vector<Action> Reader::ReadActions(std::string_view text) const {
    std::vector<Action> out;
    std::size_t i = 0;
    while (i < text.size() && out.size() < kMaxActionsPerList) {
        while (i < text.size() && (text[i] == ' ' || text[i] == ';' || text[i] == '\t')) ++i;
        std::size_t end = i;
        while (end < text.size() && text[end] != ' ' && text[end] != ';' && text[end] != '\t')
            ++end;
        // Reached only when trailing separators ran to the end of the text.
        if (end == i)
            break;
        const std::string_view word = text.substr(i, end - i);
        i = end;
        if (std::uint32_t cmd = ActionCommand(word)) {
            out.push_back({cmd, -1, -1});
            continue;
        }
        const std::size_t dot = word.find('.');
        if (dot == std::string_view::npos)
            continue;
        const int sw = m_names.SwitchIndex(word.substr(0, dot));
        const int st = m_names.StateIndex(sw, word.substr(dot + 1));
        if (sw >= 0 && st >= 0)
            out.push_back({0, sw, st});
    }
    return out;
}

// Returns an index into m_skin.bitmaps or -1. The path is folder plus file, which relies on folder
// ending in '/' or being empty.
int Reader::LoadBitmap(const std::string& attribute) {
    if (attribute.empty())
        return -1;
    if (auto it = m_bitmapByText.find(attribute); it != m_bitmapByText.end())
        return it->second;
    int index = -1;
    const BitmapSpec spec = ParseBitmapSpec(attribute);
    // Names come from the file: only plain names inside the skin's folder.
    const bool plain = !spec.file.empty() && spec.file.find('/') == std::string::npos &&
                       spec.file.find('\\') == std::string::npos && spec.file != "." &&
                       spec.file != "..";
    // Files over kMaxBitmapFileBytes are not opened at all. Bitmaps of at most 1x1 pixels, or
    // wider or taller than kMaxSkinBitmapDimension, are refused after reading.
    if (plain && m_skin.bitmaps.size() < kMaxBitmaps) {
        const std::string path = m_skin.folder + spec.file;
        std::error_code ec;
        const std::uintmax_t size = std::filesystem::file_size(path, ec);
        if (!ec && size <= kMaxBitmapFileBytes) {
            if (auto bmp = gfx::ReadBmpFile(path)) {
                gfx::Bitmap& b = *bmp;
                const bool tiny = b.width() <= 1 && b.height() <= 1;
                if (!tiny && b.width() <= kMaxSkinBitmapDimension &&
                    b.height() <= kMaxSkinBitmapDimension) {
                    if (spec.transparent) {
                        // Only the colour bits are compared; matching pixels become 0, which
                        // includes alpha 0.
                        const Color key = *spec.transparent & 0xFFFFFF;
                        for (int y = 0; y < b.height(); ++y) {
                            Color* row = b.row(y);
                            for (int x = 0; x < b.width(); ++x)
                                if ((row[x] & 0xFFFFFF) == key)
                                    row[x] = 0;
                        }
                    }
                    m_skin.bitmaps.push_back({std::move(b), spec.mode, spec.modeColor});
                    index = static_cast<int>(m_skin.bitmaps.size()) - 1;
                }
            }
        }
    }
    // The result is cached whether or not loading succeeded.
    m_bitmapByText.emplace(attribute, index);
    return index;
}

// *ok is false for an unknown or missing type, and the caller then drops the shape. The corner
// coordinates are read for every type.
Shape Reader::ReadShape(const XmlNode& n, bool* ok) {
    Shape s;
    const std::string type = n.GetAttribute("type").str();
    *ok = true;
    if (type == "Rect") {
        s.type = Shape::Type::kRect;
    } else if (type == "Ellipse") {
        s.type = Shape::Type::kEllipse;
    } else if (type == "RoundRect") {
        s.type = Shape::Type::kRoundRect;
        // Corner size of the rounded rectangle; this element's width and height attributes do not
        // size the shape.
        s.cornerWidth = IntAttr(n, "width", 0);
        s.cornerHeight = IntAttr(n, "height", 0);
    } else if (type == "Poly") {
        s.type = Shape::Type::kPoly;
        // Each point is a coordinate expression, at most kMaxPolygonPoints of them.
        s.points = ParseCoordList(n.GetAttribute("countour").str());
    } else {
        *ok = false;
    }
    s.topLeft = CoordAttr(n, "topleft");
    s.bottomRight = CoordAttr(n, "bottomright");
    return s;
}

void Reader::ReadControl(const XmlNode& n, State& state) {
    Control c;
    c.topLeft = CoordAttr(n, "topleft");
    c.bottomRight = CoordAttr(n, "bottomright");
    c.gradient = GradientAttr(n, "gradient");
    // Order matches ControlSlot: normal, mouse, leftdown, rightdown.
    static constexpr const char* kBitmapNames[4] = {"normal", "mouse", "leftdown", "rightdown"};
    bool anyBitmap = false;
    for (int i = 0; i < 4; ++i) {
        const std::string text = n.GetAttribute(kBitmapNames[i]).str();
        c.bitmaps[i] = LoadBitmap(text);
        // Counts attribute text, not success: a named bitmap that failed to load still makes the
        // control default to the client hit code.
        anyBitmap |= !text.empty();
    }
    const std::string chit = n.GetAttribute("chit").str();
    c.hit = chit.empty() ? (anyBitmap ? HitCode::kClient : HitCode::kNowhere) : ParseHitCode(chit);
    // Order matches ActionSlot, so actions[kLeftAction] holds "leftaction".
    static constexpr const char* kActionNames[4] = {"leftaction", "rightaction", "mouseaction",
                                                    "leaveaction"};
    for (int i = 0; i < 4; ++i) c.actions[i] = ReadActions(n.GetAttribute(kActionNames[i]).str());
    c.seal = OnAttr(n, "seal");
    state.controls.push_back(std::move(c));
}

// Single elements (WINDOW, VIDEO, PLAYLIST, MENU, BARS, KEYBOARD) keep the first occurrence, also
// across repeated STATE elements of the same name. Shapes, controls and events accumulate in
// document order.
void Reader::ReadState(const XmlNode& node, State& state, int switchIndex) {
    for (XmlNode n = node.FirstChild(); !n.IsNull(); n = n.NextSibling()) {
        if (!n.IsElement())
            continue;
        const std::string name = n.GetName().str();
        if (name == "WINDOW") {
            if (state.window)
                continue;
            WindowElement w;
            w.topLeft = CoordAttr(n, "topleft");
            w.bottomRight = CoordAttr(n, "bottomright", w.bottomRight);
            // Auto region is on unless the attribute says "off" in any letter case.
            w.autoRegion = Lower(n.GetAttribute("autoregion").str()) != "off";
            w.borderColor = ColorAttr(n, "bordercolor");
            w.borderWidth = std::clamp(IntAttr(n, "borderwidth", 0), 0, 64);
            state.window = w;
        } else if (name == "VIDEO") {
            if (state.video)
                continue;
            VideoElement v;
            ColorAttr(n, "color", &v.color);
            v.ground = BitmapAttr(n, "ground");
            v.minWidth = std::clamp(IntAttr(n, "minwidth", 16), 1, 32767);
            v.minHeight = std::clamp(IntAttr(n, "minheight", 16), 1, 32767);
            const int maxW = IntAttr(n, "maxwidth", 0), maxH = IntAttr(n, "maxheight", 0);
            // A missing or non-positive maximum means 32767. Otherwise it is raised to at least
            // the minimum: minwidth 16 with maxwidth 8 gives 16.
            v.maxWidth = maxW <= 0 ? 32767 : std::clamp(maxW, v.minWidth, 32767);
            v.maxHeight = maxH <= 0 ? 32767 : std::clamp(maxH, v.minHeight, 32767);
            state.video = v;
        } else if (name == "PLAYLIST") {
            if (state.playlist)
                continue;
            PlaylistElement p;
            p.topLeft = CoordAttr(n, "topleft");
            p.bottomRight = CoordAttr(n, "bottomright", p.bottomRight);
            GradientAttr(n, "back", &p.back);
            GradientAttr(n, "active", &p.active);
            ColorAttr(n, "textcolor", &p.textColor);
            ColorAttr(n, "activecolor", &p.activeColor);
            ColorAttr(n, "playcolor", &p.playColor);
            // Later defaults are derived from this row height, so it is read before them.
            p.height = std::clamp(IntAttr(n, "height", p.height), 1, 1024);
            p.ground = BitmapAttr(n, "ground");
            p.grayGround = BitmapAttr(n, "grayground");
            // p.ground is a valid index here because LoadBitmap returned it. The grey image is a
            // copy, so the ground itself is unchanged.
            if (p.grayGround < 0 && p.ground >= 0) {
                // A greyed copy of the ground when the skin brings none.
                SkinBitmap gray = m_skin.bitmaps[static_cast<std::size_t>(p.ground)];
                for (int y = 0; y < gray.pixels.height(); ++y) {
                    Color* row = gray.pixels.row(y);
                    for (int x = 0; x < gray.pixels.width(); ++x) {
                        const Color c = row[x];
                        // Weights 77 + 150 + 29 = 256, so the shift yields 0..255 luminance. The
                        // next line pulls it halfway to mid grey: white 255 becomes 191, black
                        // becomes 64, and alpha is kept.
                        const int l =
                            (gfx::ColorR(c) * 77 + gfx::ColorG(c) * 150 + gfx::ColorB(c) * 29) >> 8;
                        const auto v = static_cast<std::uint8_t>((l + 128) / 2);
                        row[x] = gfx::MakeColor(v, v, v, gfx::ColorA(c));
                    }
                }
                // At the bitmap limit the grey copy is discarded and grayGround stays -1.
                if (m_skin.bitmaps.size() < kMaxBitmaps) {
                    m_skin.bitmaps.push_back(std::move(gray));
                    p.grayGround = static_cast<int>(m_skin.bitmaps.size()) - 1;
                }
            }
            if (auto f = n.GetAttribute("font").str(); !f.empty())
                p.font = f;
            p.fontBold = IntAttr(n, "fontbold", 600);
            // Heights are pixels; a row never needs a font taller than the
            // tallest row, and a height of 0 or less would ask the font
            // layer for something else entirely (its default, an em size).
            p.fontHeight = std::clamp(IntAttr(n, "fontheight", p.height * 7 / 8), 1, 1024);
            if (!n.GetAttribute("ThumbLineHeight").empty()) {
                p.thumbLineHeight = std::clamp(IntAttr(n, "ThumbLineHeight", 0), 1, 1024);
                // An empty ThumbFont falls back to the row font just read.
                p.thumbFont = n.GetAttribute("ThumbFont").empty()
                                  ? p.font
                                  : n.GetAttribute("ThumbFont").str();
                p.thumbFontBold = IntAttr(n, "ThumbFontBold", p.fontBold);
                p.thumbFontHeight =
                    std::clamp(IntAttr(n, "ThumbFontHeight", p.height * 7 / 8), 1, 1024);
                p.thumbActiveColor = p.activeColor;
                p.thumbTextColor = p.textColor;
                p.thumbPlayColor = p.playColor;
                ColorAttr(n, "ThumbActiveColor", &p.thumbActiveColor);
                ColorAttr(n, "ThumbTextColor", &p.thumbTextColor);
                ColorAttr(n, "ThumbPlayColor", &p.thumbPlayColor);
            } else {
                // Example with the default row height 16 and font height 14: thumbnail rows are 32
                // high with font height 11 (14 * 8 / 10).
                p.thumbLineHeight = p.height * 2;
                p.thumbFont = p.font;
                p.thumbFontBold = p.fontBold;
                p.thumbFontHeight = std::max(p.fontHeight * 8 / 10, 1);
                // Thumbnail rows say less in more room: their text is a
                // little quieter than the row's (half way to grey).
                auto soften = [](Color c) {
                    // Each channel moves halfway towards 128: black text becomes 64, 64, 64.
                    return gfx::MakeColor(static_cast<std::uint8_t>((gfx::ColorR(c) + 128) / 2),
                                          static_cast<std::uint8_t>((gfx::ColorG(c) + 128) / 2),
                                          static_cast<std::uint8_t>((gfx::ColorB(c) + 128) / 2));
                };
                p.thumbActiveColor = p.activeColor;
                p.thumbTextColor = soften(p.textColor);
                p.thumbPlayColor = p.playColor;
            }
            state.playlist = std::move(p);
        } else if (name == "MENU") {
            if (state.menu)
                continue;
            MenuElement m;
            m.topLeft = CoordAttr(n, "topleft");
            m.bottomRight = CoordAttr(n, "bottomright", m.bottomRight);
            GradientAttr(n, "back", &m.back);
            GradientAttr(n, "active", &m.active);
            GradientAttr(n, "separator", &m.separator);
            // The border colour here is a four-colour gradient, read like the backgrounds.
            GradientAttr(n, "bordercolor", &m.borderColor);
            // Unlike the playlist, these integers are taken as read, without clamping.
            m.borderWidth = IntAttr(n, "borderwidth", 0);
            m.iconX = IntAttr(n, "iconx", 0);
            m.iconWidth = IntAttr(n, "iconwidth", 0);
            m.popupWidth = IntAttr(n, "popupwidth", 0);
            m.separatorHeight = IntAttr(n, "separatorheight", 0);
            m.height = std::clamp(IntAttr(n, "height", m.height), 1, 1024);
            m.overlap = IntAttr(n, "overlap", 4);
            ColorAttr(n, "textcolor", &m.textColor);
            ColorAttr(n, "activecolor", &m.activeColor);
            ColorAttr(n, "graycolor", &m.grayColor);
            ColorAttr(n, "keycolor", &m.keyColor);
            ColorAttr(n, "keyactivecolor", &m.keyActiveColor);
            m.popup = BitmapAttr(n, "popup");
            m.activePopup = BitmapAttr(n, "activepopup");
            m.check = BitmapAttr(n, "check");
            m.activeCheck = BitmapAttr(n, "activecheck");
            if (auto f = n.GetAttribute("font").str(); !f.empty())
                m.font = f;
            m.fontBold = IntAttr(n, "fontbold", 600);
            // Example: the default height 18 gives 15.
            m.fontHeight = IntAttr(n, "fontheight", m.height * 7 / 8);
            state.menu = std::move(m);
        } else if (name == "BARS") {
            if (state.bars)
                continue;
            // Each bar is on only when its attribute is "on".
            state.bars = BarsElement{OnAttr(n, "seek"), OnAttr(n, "volume"), OnAttr(n, "menu"),
                                     OnAttr(n, "messages")};
        } else if (name == "KEYBOARD") {
            if (!state.keyboard)
                state.keyboard = KeyboardElement{OnAttr(n, "playcontrol")};
        } else if (name == "REGION" || name == "REGIONVIDEO") {
            bool ok = false;
            Shape s = ReadShape(n, &ok);
            if (ok)
                (name == "REGION" ? state.regions : state.videoRegions).push_back(std::move(s));
        } else if (name == "CONTROL") {
            ReadControl(n, state);
        } else if (name == "EVENT") {
            const std::string message = n.GetAttribute("message").str();
            Event e;
            // Message names must match exactly; any other EVENT is ignored.
            if (message == "Play")
                e.message = EventMessage::kPlay;
            else if (message == "Stop")
                e.message = EventMessage::kStop;
            else if (message == "Pause")
                e.message = EventMessage::kPause;
            else
                continue;
            const std::string source = n.GetAttribute("source").str();
            if (!source.empty()) {
                // The source names a state of this same switch. An unknown name gives -2, so the
                // event never applies; no source keeps -1, so it applies in any state.
                const int st = m_names.StateIndex(switchIndex, source);
                e.source = st >= 0 ? st : -2;
            }
            state.events.push_back(e);
        }
    }
}

void Reader::ReadTooltip(const XmlNode& n) {
    TooltipLook t;
    // Missing attributes fall back to a 1-pixel border, square corners, the Arial font, weight 600
    // and height 15. These are not TooltipLook's own defaults.
    t.borderWidth = std::clamp(IntAttr(n, "borderwidth", 1), 0, 64);
    t.radius = std::clamp(IntAttr(n, "radius", 0), 0, 256);
    ColorAttr(n, "bordercolor", &t.borderColor);
    ColorAttr(n, "color", &t.textColor);
    GradientAttr(n, "ground", &t.ground);
    t.font = "Arial";
    if (auto f = n.GetAttribute("font").str(); !f.empty())
        t.font = f;
    t.fontBold = IntAttr(n, "fontbold", 600);
    t.fontHeight = std::clamp(IntAttr(n, "fontheight", 15), 1, 256);
    m_skin.tooltip = t;
}

}  // namespace

// Example "TL(-10, -28)": the letters are T and L, and the text up to ')' keeps "-10 -28", giving
// x -10 and y -28. A '-' directly after a digit starts a new number, so "BR(5-3)" reads as 5 and
// -3. Any first letter other than B means the top edge; any second letter other than R or C means
// left.
Coord ParseCoord(std::string_view text) {
    // Two letters first (blanks before and between them are allowed).
    std::size_t i = 0;
    char letters[2] = {0, 0};
    for (int k = 0; k < 2; ++k) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
        if (i >= text.size() || !std::isalpha(static_cast<unsigned char>(text[i])))
            return {};
        letters[k] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
        ++i;
    }
    // Only digits and '-' matter up to the first ')'; the opening '(' is treated like any other
    // separator.
    const std::size_t close = text.find(')', i);
    if (close == std::string_view::npos)
        return {};
    // Everything but digits and '-' is dropped, but what separated two
    // numbers still separates them.
    std::string kept;
    bool gap = true;
    for (std::size_t k = i; k < close; ++k) {
        const char ch = text[k];
        if (std::isdigit(static_cast<unsigned char>(ch)) || ch == '-') {
            if (ch == '-' && !gap && !kept.empty())
                kept += ' ';
            kept += ch;
            gap = false;
        } else if (!gap) {
            kept += ' ';
            gap = true;
        }
    }
    std::size_t used = 0;
    const int x = ReadInt(kept, &used);
    // Both numbers are required; one number alone gives TL(0, 0).
    if (used == 0)
        return {};
    std::size_t used2 = 0;
    const int y = ReadInt(std::string_view(kept).substr(used), &used2);
    if (used2 == 0)
        return {};
    Coord c;
    c.bottom = letters[0] == 'B';
    c.horizontal = letters[1] == 'R' ? 'R' : letters[1] == 'C' ? 'C' : 'L';
    c.x = x;
    c.y = y;
    return c;
}

// Each piece runs up to and including the next ')'. Text after the last ')' is ignored. A piece
// ParseCoord cannot read still adds TL(0, 0), keeping the point count.
std::vector<Coord> ParseCoordList(std::string_view text, std::size_t maxPoints) {
    std::vector<Coord> out;
    std::size_t i = 0;
    while (i < text.size() && out.size() < maxPoints) {
        const std::size_t close = text.find(')', i);
        if (close == std::string_view::npos)
            break;
        std::string_view one = text.substr(i, close + 1 - i);
        // Separators between expressions.
        while (!one.empty() && (one.front() == ' ' || one.front() == ',' || one.front() == '\t' ||
                                one.front() == '\n' || one.front() == '\r'))
            one.remove_prefix(1);
        if (!one.empty())
            out.push_back(ParseCoord(one));
        i = close + 1;
    }
    return out;
}

// Example: for an inner rectangle with left 0, top 0, bottom 100 and width 200, BC(0, -10) lands
// at (100, 90).
gfx::Point Evaluate(const Coord& c, const gfx::Rect& inner) {
    int x = inner.left;
    if (c.horizontal == 'R')
        x = inner.right;
    else if (c.horizontal == 'C')
        x = inner.left + inner.width() / 2;
    const int y = c.bottom ? inner.bottom : inner.top;
    return {x + c.x, y + c.y};
}

std::optional<Color> ParseColor(std::string_view text) {
    auto colors = ParseColors(text, 1);
    if (colors.empty())
        return std::nullopt;
    return colors.front();
}

// Only spaces separate colours. Each must be '#' plus exactly six hex digits, and the first miss
// ends the list. Every colour gets alpha 0xFF: "#00FF00" becomes 0xFF00FF00.
std::vector<Color> ParseColors(std::string_view text, std::size_t max) {
    std::vector<Color> out;
    std::size_t i = 0;
    while (out.size() < max) {
        while (i < text.size() && text[i] == ' ') ++i;
        if (i >= text.size() || text[i] != '#' || i + 7 > text.size())
            break;
        std::uint32_t v = 0;
        auto [p, ec] = std::from_chars(text.data() + i + 1, text.data() + i + 7, v, 16);
        if (ec != std::errc() || p != text.data() + i + 7)
            break;
        out.push_back(0xFF000000u | v);
        i += 7;
    }
    return out;
}

// Example: "ground.bmp ?#FF00FF" gives file "ground.bmp" (trailing spaces cut) with transparent
// colour 0xFFFF00FF. "b.bmp?a#808080" gives mode 'a' with that colour. Any other modifier is
// ignored.
BitmapSpec ParseBitmapSpec(std::string_view text) {
    BitmapSpec spec;
    const std::size_t q = text.find('?');
    spec.file = std::string(text.substr(0, q));
    while (!spec.file.empty() && spec.file.back() == ' ') spec.file.pop_back();
    if (q == std::string_view::npos)
        return spec;
    std::string_view mod = text.substr(q + 1);
    if (!mod.empty() && mod.front() == '#') {
        spec.transparent = ParseColor(mod);
    } else if (!mod.empty() && (mod.front() == 'a' || mod.front() == 'z')) {
        spec.mode = mod.front();
        spec.modeColor = ParseColor(mod.substr(1));
    }
    return spec;
}

// Exact, case-sensitive names; "title" is the caption code, and anything unlisted is kNowhere.
HitCode ParseHitCode(std::string_view text) {
    static constexpr std::pair<std::string_view, HitCode> kCodes[] = {
        {"client", HitCode::kClient},
        {"title", HitCode::kCaption},
        {"topleft", HitCode::kTopLeft},
        {"topright", HitCode::kTopRight},
        {"bottomleft", HitCode::kBottomLeft},
        {"bottomright", HitCode::kBottomRight},
        {"left", HitCode::kLeft},
        {"top", HitCode::kTop},
        {"right", HitCode::kRight},
        {"bottom", HitCode::kBottom},
    };
    for (const auto& [name, code] : kCodes)
        if (name == text)
            return code;
    return HitCode::kNowhere;
}

// Linear search over kActionWords. The 0 result for an unknown word is what ReadActions treats as
// "not a command".
std::uint32_t ActionCommand(std::string_view word) {
    for (const ActionWord& a : kActionWords)
        if (word == a.word)
            return a.command;
    return 0;
}

// errors may already hold messages when null is returned. The partly built Skin is destroyed with
// its unique_ptr.
std::unique_ptr<Skin> ReadSkin(const XmlNode& root, const std::string& folder, int version,
                               SkinKind kind, std::string* errors) {
    auto skin = std::make_unique<Skin>();
    skin->kind = kind;
    skin->folder = folder;
    Reader reader(*skin, errors);
    if (!reader.Read(root, version))
        return nullptr;
    return skin;
}

}  // namespace morvent::skin
