#pragma once
// Skin: the whole look of the main window read from a skin description
// ("skin.xml") and its bitmaps. A skin is a set of switches, each with named
// states; a state holds the frame (WINDOW), the video area (VIDEO), the
// playlist and menu looks, the on-screen bars, keyboard rules, the window and
// video shapes, the controls and the player events that select it.
//
// This file is the data and its reading; skin_runtime.h makes it behave, and
// skin_archive.h finds and unpacks skin files. Reading never paints and never
// touches a window.
//
// Threads: a Skin is plain data read and used on the user-interface thread.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gfx/bitmap.h"

namespace morvent {
class XmlNode;
}

namespace morvent::skin {

using gfx::Color;

// The skin version this program understands: the settings' version 1600 / 10.
inline constexpr int kSkinVersion = 160;
// Limits on what a description may ask for.
inline constexpr std::size_t kMaxBitmaps = 4096;
inline constexpr int kMaxSkinBitmapDimension = 8192;
inline constexpr std::size_t kMaxSwitches = 256;
inline constexpr std::size_t kMaxStatesPerSwitch = 256;
inline constexpr std::size_t kMaxPolygonPoints = 4096;
inline constexpr std::size_t kMaxActionsPerList = 64;
// Largest bitmap file read for a skin; larger ones count as absent.
inline constexpr std::uintmax_t kMaxBitmapFileBytes = 64u << 20;

// A position relative to the inner rectangle: a corner or edge midpoint
// ("TL", "BR", "BC", ...) plus an offset in pixels.
struct Coord {
    bool bottom = false;    // first letter B; else the top edge
    char horizontal = 'L';  // 'L', 'C' or 'R'
    int x = 0;
    int y = 0;
    friend bool operator==(const Coord&, const Coord&) = default;
};
// Reads "TL(-10, -28)": two letters, then the numbers between them and ")"
// with everything but digits and '-' dropped. Unreadable text is TL(0, 0).
Coord ParseCoord(std::string_view text);
// Points separated by spaces or commas between the expressions.
std::vector<Coord> ParseCoordList(std::string_view text, std::size_t maxPoints = kMaxPolygonPoints);
gfx::Point Evaluate(const Coord& c, const gfx::Rect& inner);

// "#RRGGBB" colours one after another; at most max, a broken one ends the
// list. Opaque pixel values.
std::vector<Color> ParseColors(std::string_view text, std::size_t max);
std::optional<Color> ParseColor(std::string_view text);

// A bitmap attribute: the file name, then "?" and a modifier.
struct BitmapSpec {
    std::string file;
    std::optional<Color> transparent;  // "?#RRGGBB"
    char mode = 0;                     // 'a' or 'z' after "?", else 0
    std::optional<Color> modeColor;    // the colour after the mode letter
};
BitmapSpec ParseBitmapSpec(std::string_view text);

// The window system's hit codes, as the "chit" attribute names them.
enum class HitCode : std::uint8_t {
    kNowhere,
    kClient,
    kCaption,
    kTopLeft,
    kTopRight,
    kBottomLeft,
    kBottomRight,
    kLeft,
    kTop,
    kRight,
    kBottom,
};
HitCode ParseHitCode(std::string_view text);

// Commands that action words send. Menus have no command numbers of their
// own: these private numbers ask the main window to drop a menu down.
enum SkinCommand : std::uint32_t {
    kCmdMenuFile = 0x7E10,
    kCmdMenuSubtitles,
    kCmdMenuPlayback,
    kCmdMenuPlaylist,
    kCmdMenuView,
    kCmdMenuOptions,
    kCmdMenuHelp,
    kCmdMinimize,
};
// The command of an action word; 0 for a word that is not one.
std::uint32_t ActionCommand(std::string_view word);

// One action of a list: a command, or a switch set to a state (command 0).
struct Action {
    std::uint32_t command = 0;
    int switchIndex = -1;
    int stateIndex = -1;
    friend bool operator==(const Action&, const Action&) = default;
};

struct WindowElement {
    Coord topLeft;
    Coord bottomRight{true, 'R', 0, 0};
    bool autoRegion = true;
    std::optional<Color> borderColor;
    int borderWidth = 0;
};

struct VideoElement {
    Color color = gfx::MakeColor(0, 0, 0);
    int ground = -1;  // bitmap index
    int minWidth = 16, minHeight = 16;
    int maxWidth = 32767, maxHeight = 32767;
};

// Four colours: top-left, top-right, bottom-left, bottom-right.
using Gradient = std::array<Color, 4>;

struct PlaylistElement {
    Coord topLeft;
    Coord bottomRight{true, 'R', 0, 0};
    Gradient back{}, active{};
    Color textColor = 0xFF000000, activeColor = 0xFFFFFFFF, playColor = 0xFF0000FF;
    int height = 16;
    int ground = -1, grayGround = -1;
    std::string font = "Arial";
    int fontBold = 600;
    int fontHeight = 14;
    int thumbLineHeight = 32;
    std::string thumbFont = "Arial";
    int thumbFontBold = 600;
    int thumbFontHeight = 11;
    Color thumbActiveColor = 0, thumbTextColor = 0, thumbPlayColor = 0;
};

struct MenuElement {
    Coord topLeft;
    Coord bottomRight{true, 'R', 0, 0};
    Gradient back{}, active{}, separator{}, borderColor{};
    int borderWidth = 0, iconX = 0, iconWidth = 0, popupWidth = 0, separatorHeight = 0;
    int height = 18;
    int overlap = 4;
    Color textColor = 0xFF000000, activeColor = 0xFFFFFFFF, grayColor = 0xFF808080,
          keyColor = 0xFF000000, keyActiveColor = 0xFFFFFFFF;
    int popup = -1, activePopup = -1, check = -1, activeCheck = -1;
    std::string font = "Arial";
    int fontBold = 600;
    int fontHeight = 15;
};

struct BarsElement {
    bool seek = false, volume = false, menu = false, messages = false;
};
struct KeyboardElement {
    bool playControl = false;
};

struct Shape {
    enum class Type : std::uint8_t { kRect, kEllipse, kRoundRect, kPoly };
    Type type = Type::kRect;
    Coord topLeft;
    Coord bottomRight;
    int cornerWidth = 0, cornerHeight = 0;
    std::vector<Coord> points;
};

// Mouse states of a control.
enum class MouseState : std::uint8_t { kIdle, kHover, kLeftDown, kRightDown };
// The four bitmaps and action lists of a control, by slot.
enum ControlSlot { kNormal = 0, kMouse = 1, kLeftDown = 2, kRightDown = 3 };
enum ActionSlot { kLeftAction = 0, kRightAction = 1, kMouseAction = 2, kLeaveAction = 3 };

struct Control {
    int window = 0;  // 0: the main window
    Coord topLeft;
    Coord bottomRight;
    std::array<int, 4> bitmaps{-1, -1, -1, -1};
    std::optional<Gradient> gradient;
    HitCode hit = HitCode::kNowhere;
    std::array<std::vector<Action>, 4> actions;
    bool seal = false;
    // Run-time state.
    MouseState state = MouseState::kIdle;
};

// Player events that select a state.
enum class EventMessage : std::uint8_t { kPlay, kStop, kPause };
struct Event {
    EventMessage message = EventMessage::kPlay;
    // The state the switch must be in for the event to apply; -1 any, -2 a
    // named state that does not exist (never applies).
    int source = -1;
};

struct State {
    std::string name;
    std::optional<WindowElement> window;
    std::optional<VideoElement> video;
    std::optional<PlaylistElement> playlist;
    std::optional<MenuElement> menu;
    std::optional<BarsElement> bars;
    std::optional<KeyboardElement> keyboard;
    std::vector<Shape> regions;
    std::vector<Shape> videoRegions;
    std::vector<Control> controls;
    std::vector<Event> events;
};

struct Switch {
    std::string name;
    std::vector<State> states;
    int current = 0;
};

struct TooltipLook {
    int borderWidth = 1;
    int radius = 0;
    Color borderColor = 0xFF000000;
    Color textColor = 0xFF000000;
    Gradient ground{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
    std::string font = "Tahoma";
    int fontBold = 400;
    int fontHeight = 10;
};

// A loaded bitmap: the transparent colour has become alpha 0.
struct SkinBitmap {
    gfx::Bitmap pixels;
    char mode = 0;
    std::optional<Color> modeColor;
};

enum class SkinKind : std::uint8_t { kMenu = 2, kBase = 3, kFile = 4 };

struct Skin {
    SkinKind kind = SkinKind::kFile;
    std::vector<Switch> switches;
    std::unique_ptr<Skin> menuSkin;
    int balanceBitmap = -1;  // -1: the program's built-in one
    int menuBitmap = -1;
    TooltipLook tooltip;
    std::vector<SkinBitmap> bitmaps;
    std::string folder;  // where its bitmaps were read from

    const SkinBitmap* bitmap(int index) const {
        return index >= 0 && static_cast<std::size_t>(index) < bitmaps.size() ? &bitmaps[index]
                                                                              : nullptr;
    }
};

// Reads a parsed description. folder is where bitmap files are looked up
// (ending in '/' or empty). Problems are appended to errors; null when the
// skin cannot be used (root not "SKIN", version too new).
std::unique_ptr<Skin> ReadSkin(const XmlNode& root, const std::string& folder, int version,
                               SkinKind kind, std::string* errors);

}  // namespace morvent::skin
