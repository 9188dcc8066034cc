/*
 * Turns the menu resource into the skinned menu model and runs the main window's menus and button
 * tooltips. BuildMenuModel converts the resource tree into skin::MenuItem lists from a
 * MenuModelState snapshot: session facts, installed skin names, a checked-state callback and the
 * accelerators. PlayerMenus keeps that model, rebuilds it only when it is stale and a menu is
 * about to open, and hands it to its menu stack m_stack. Main-window messages pass through
 * MainMessage, which decides whether the menus consume them; the popup and tooltip window
 * procedures reach the live PlayerMenus through a global pointer. The member functions at the end
 * create, repaint and time the popup windows, keeping each popup's bitmap in m_faces for later
 * paints.
 */
#include "app/menus.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "app/option_commands.h"
#include "app/player.h"
#include "app/skin_window.h"
#include "core/command_ids.h"
#include "platform/clock.h"
#include "platform/gfx/region.h"
#include "platform/gfx/text.h"
#include "skin/language_table.h"
#include "skin/skin_archive.h"
#include "store/settings.h"

namespace morvent {

namespace {

// Set by the PlayerMenus constructor and cleared by its destructor only if it still points at that
// object. While it is null, the window procedures fall back to default handling.
PlayerMenus* g_menus = nullptr;

constexpr std::uint32_t kPopupTimerId = 1;
constexpr std::uint32_t kTooltipTimerId = 7;
// ShowTooltip starts the counter at 1 and each tick adds one. At 300 ms a tick, the tip appears at
// the second tick (counter 3, about 600 ms) and is removed at the tenth (counter 11, about 3 s).
constexpr std::uint32_t kTooltipTickMs = 300;
// Ticks: the tooltip shows at the third and goes after the tenth.
constexpr int kTooltipShowTick = 3;
constexpr int kTooltipLastTick = 10;

// Commands 301 to 320 are one fixed slot per installed skin, so at most twenty skins appear.
constexpr std::uint32_t kFirstSkinItem = 301;
constexpr int kSkinItems = 20;

// The skin's menu buttons and the menus they open, in bar order.
struct BarButton {
    std::uint32_t command;
    const char* key;
};
constexpr BarButton kBarButtons[] = {
    {skin::kCmdMenuFile, "Menu_File"},         {skin::kCmdMenuSubtitles, "Menu_Subtitles"},
    {skin::kCmdMenuPlayback, "Menu_Playback"}, {skin::kCmdMenuPlaylist, "Menu_Playlist"},
    {skin::kCmdMenuView, "Menu_View"},         {skin::kCmdMenuOptions, "Menu_Options"},
    {skin::kCmdMenuHelp, "Menu_Help"},
};

// Commands that mean nothing while no file is open.
constexpr std::uint32_t kNeedOpenFile[] = {
    kCmdClose,
    CommandIdOf("File_Properties"),
    kCmdStopPlayback,
    kCmdRewindStart,
    kCmdStepFrame,
    kCmdSecondBack,
    kCmdSecondForward,
    kCmdFullscreen,
    CommandIdOf("View_Capture_Start"),
    CommandIdOf("View_Capture_ScreenShot"),
    CommandIdOf("View_Capture_CopyToClipboard"),
};

// G and U copy a rectangle between the ui and gfx types field by field, with no change of
// coordinates.
gfx::Rect G(const ui::Rect& r) {
    return {r.left, r.top, r.right, r.bottom};
}
ui::Rect U(const gfx::Rect& r) {
    return {r.left, r.top, r.right, r.bottom};
}

ui::WindowId MainWindow() {
    return App().mainWindow.load();
}

SkinWindow* Skinned() {
    // Null when there is no skin window or it is not a SkinWindow.
    return dynamic_cast<SkinWindow*>(App().skinWindow.get());
}

// The 1-based number after "AudioStream", or 0 for other keys.
int AudioStreamNumber(std::string_view key) {
    constexpr std::string_view prefix = "AudioStream";
    // For example, "AudioStream3" gives 3, while "AudioStream" and "AudioStream2x" give 0. The
    // loop gives 0 once the value already built exceeds 1000, which keeps n far from int overflow.
    if (!key.starts_with(prefix) || key.size() == prefix.size())
        return 0;
    int n = 0;
    for (char c : key.substr(prefix.size())) {
        if (c < '0' || c > '9' || n > 1000)
            return 0;
        n = n * 10 + (c - '0');
    }
    return n;
}

std::string Caption(std::string_view key, std::string* shortcut) {
    std::string text;
    // Takes the translated caption of key and writes any shortcut written inside it to *shortcut;
    // the menu text is returned.
    skin::SplitCaption(Text(key).str(), &text, shortcut);
    return text;
}

// depth is 1 for top-level pop-ups and grows by one for each nested pop-up.
skin::MenuItem Convert(const MenuEntry& e, const MenuModelState& state, int depth) {
    skin::MenuItem item;
    item.key = e.key;
    switch (e.kind) {
        case MenuEntry::kSeparator:
            item.separator = true;
            return item;
        case MenuEntry::kPopup: {
            item.popup = true;
            std::string ignored;
            item.text = Caption(e.key, &ignored);
            // Past kMaxMenuDepth a pop-up keeps its caption but gets no submenu, which bounds the
            // recursion.
            if (depth >= kMaxMenuDepth)
                return item;
            if (e.key == "View_Skin") {
                // The installed skins come first, by their display names.
                for (int i = 0; i < kSkinItems; ++i) {
                    skin::MenuItem s;
                    s.command = kFirstSkinItem + static_cast<std::uint32_t>(i);
                    s.key = "View_Skin_S" + std::to_string(i + 1);
                    if (static_cast<std::size_t>(i) < state.skins.size())
                        s.text = state.skins[static_cast<std::size_t>(i)];
                    else
                        s.hidden = true;
                    item.submenu.push_back(std::move(s));
                }
                skin::MenuItem sep;
                sep.separator = true;
                // Separates the skins from the resource's own children, and is hidden when no skin
                // is listed.
                sep.hidden = state.skins.empty();
                item.submenu.push_back(std::move(sep));
            }
            for (const MenuEntry& child : e.children)
                item.submenu.push_back(Convert(child, state, depth + 1));
            return item;
        }
        case MenuEntry::kItem:
            break;
    }
    item.command = e.command;
    item.text = Caption(e.key, &item.shortcut);
    // A shortcut written in the caption wins. Otherwise the first accelerator bound to the same
    // command supplies the text, which may still be empty when ShortcutText has no name for its
    // key.
    if (item.shortcut.empty() && state.accelerators) {
        for (const ui::Accelerator& a : state.accelerators->entries()) {
            if (a.command == e.command) {
                item.shortcut = ShortcutText(a);
                break;
            }
        }
    }
    item.checked = state.checked && state.checked(e.command);
    // Items are disabled only while no file is open; with a file open they keep the default,
    // enabled.
    if (!state.facts.fileOpen)
        item.disabled = std::find(std::begin(kNeedOpenFile), std::end(kNeedOpenFile), e.command) !=
                        std::end(kNeedOpenFile);
    if (const int n = AudioStreamNumber(e.key)) {
        // The file's own streams, then the attached audio files, each
        // numbered; the rest of the entries are hidden.
        const int own = std::max(state.facts.audioStreams, 0);
        const int external = std::max(state.facts.externalAudio, 0);
        const int k = n - 1;
        // The text is rebuilt from the stream number, so a shortcut from the caption or an
        // accelerator would not belong to it.
        item.shortcut.clear();
        item.checked = k == state.facts.chosenAudio && k < own + external;
        if (k < own) {
            item.text = Text("AudioStream").str() + " " + std::to_string(k + 1);
        } else if (k < own + external) {
            item.text = Text("AudioStreamExternal").str() + " " + std::to_string(k - own + 1);
        } else if (k == 0) {
            item.text = Text("None").str();
            item.disabled = true;
        } else {
            item.hidden = true;
        }
    }
    return item;
}

}  // namespace

std::string ShortcutText(const ui::Accelerator& a) {
    // The prefix follows a fixed order: Control, Shift and Alt held with key A give
    // "Ctrl+Shift+A". Letter, digit and F-key codes are taken as contiguous runs from kKeyA, kKey0
    // and kKeyF1.
    std::string s;
    if (a.modifiers & ui::kAccelControl)
        s += "Ctrl+";
    if (a.modifiers & ui::kAccelShift)
        s += "Shift+";
    if (a.modifiers & ui::kAccelAlt)
        s += "Alt+";
    const std::uint32_t k = a.key;
    if (k >= ui::kKeyA && k <= ui::kKeyA + 25)
        return s + static_cast<char>('A' + (k - ui::kKeyA));
    if (k >= ui::kKey0 && k <= ui::kKey0 + 9)
        return s + static_cast<char>('0' + (k - ui::kKey0));
    // Covers F1 to F24, so kKeyF1 + 9 is F10.
    if (k >= ui::kKeyF1 && k < ui::kKeyF1 + 24)
        return s + "F" + std::to_string(k - ui::kKeyF1 + 1);
    switch (k) {
        case ui::kKeySpace:
            return s + "Space";
        case ui::kKeyReturn:
            return s + "Enter";
        case ui::kKeyEscape:
            return s + "Esc";
        case ui::kKeyTab:
            return s + "Tab";
        case ui::kKeyBack:
            return s + "Backspace";
        case ui::kKeyLeftArrow:
            return s + "Left";
        case ui::kKeyRightArrow:
            return s + "Right";
        case ui::kKeyUpArrow:
            return s + "Up";
        case ui::kKeyDownArrow:
            return s + "Down";
        case ui::kKeyHome:
            return s + "Home";
        case ui::kKeyEnd:
            return s + "End";
        case ui::kKeyPageUp:
            return s + "PgUp";
        case ui::kKeyPageDown:
            return s + "PgDn";
        case ui::kKeyInsert:
            return s + "Ins";
        case ui::kKeyDelete:
            return s + "Del";
        case ui::kKeyPause:
            return s + "Pause";
        case ui::kKeyAdd:
            return s + "Num+";
        case ui::kKeySubtract:
            return s + "Num-";
        case ui::kKeyMultiply:
            return s + "Num*";
        case ui::kKeyDivide:
            return s + "Num/";
        // An unnamed key drops the modifier prefix too, so the item shows no shortcut at all.
        default:
            return std::string();
    }
}

skin::MenuList BuildMenuModel(const std::vector<MenuEntry>& resource, const MenuModelState& state) {
    skin::MenuList out;
    for (const MenuEntry& e : resource) out.push_back(Convert(e, state, 1));
    return out;
}

// ---- PlayerMenus ----

PlayerMenus* ActiveMenus() {
    return g_menus;
}

// The window procedure of the menu popups; it forwards every message to the live PlayerMenus when
// one exists.
std::int64_t MenuWindowProc(const ui::Message& m) {
    if (g_menus)
        return g_menus->PopupMessage(m);
    return ui::DefWindowProc(m);
}

// The tooltip window's procedure, forwarded the same way as the popups'.
std::int64_t ToolTipWindowProc(const ui::Message& m) {
    if (g_menus)
        return g_menus->TooltipMessage(m);
    return ui::DefWindowProc(m);
}

PlayerMenus::PlayerMenus() {
    g_menus = this;
    // The stack calls back with a direction when the user moves to a neighbouring bar menu.
    m_stack.onBarMove = [this](int direction) { MoveInBar(direction); };
}

PlayerMenus::~PlayerMenus() {
    // Popups and the tooltip go before the global pointer is cleared, so no message reaches a
    // half-destroyed object.
    m_stack.CloseAll();
    HideTooltip();
    if (g_menus == this)
        g_menus = nullptr;
}

void PlayerMenus::RefreshMenus() {
    // Called after nearly every command: the model (which reads the skins
    // folder) is built again only when a menu opens.
    m_stale = true;
}

const skin::MenuList& PlayerMenus::Model() {
    if (m_stale)
        Rebuild();
    return m_model;
}

// stale is cleared first, so Model() calls made during the rebuild do not start another one.
void PlayerMenus::Rebuild() {
    m_stale = false;
    AppGlobals& app = App();
    MenuModelState state;
    // Without a session the facts keep their defaults.
    if (app.session)
        state.facts = app.session->ForMenus();
    for (const skin::SkinEntry& s : skin::ListSkins(Settings().SkinPath.str())) {
        // Capped at kSkinItems to match the twenty skin slots.
        if (state.skins.size() >= static_cast<std::size_t>(kSkinItems))
            break;
        state.skins.push_back(s.name);
    }
    // The callback is consulted for each item while the model is built, so checks reflect the
    // options at rebuild time.
    state.checked = [](std::uint32_t id) { return OptionChecked(id); };
    state.accelerators = &app.accelerators;
    m_model = BuildMenuModel(app.menuModel, state);
}

// The stack gets the current skin's menu skin, or null. Without a menu skin no menu opens.
bool PlayerMenus::UseSkin() {
    SkinWindow* w = Skinned();
    const skin::Skin* menuSkin = w ? w->runtime().skin().menuSkin.get() : nullptr;
    m_stack.SetSkin(menuSkin);
    return menuSkin != nullptr;
}

bool PlayerMenus::OpenMenu(const std::string& key, int x, int y, bool fromKeyboard) {
    HideTooltip();
    Model();
    // The top-level index i becomes the bar index given to the stack, so MoveInBar knows where to
    // move from. m_barAnchor lets a neighbouring menu open at the same point. The function returns
    // false when no top-level pop-up has this key.
    for (std::size_t i = 0; i < m_model.size(); ++i) {
        if (m_model[i].key != key || !m_model[i].popup)
            continue;
        if (!UseSkin())
            return false;
        m_barAnchor = {x, y};
        const bool shown =
            m_stack.OpenTop(m_model[i].submenu, {x, y}, static_cast<int>(i), fromKeyboard);
        TraceShown(shown);
        return shown;
    }
    return false;
}

void PlayerMenus::TraceShown(bool shown) {
    // With MORVENT_TRACE: the time from the click that asked for the menu
    // to its first level painted and shown (how menu latency is measured).
    static const bool enabled = std::getenv("MORVENT_TRACE") != nullptr;
    if (enabled && shown && m_pressTick)
        std::fprintf(stderr, "trace menu shown %u ms after the click\n", TickCount() - m_pressTick);
    m_pressTick = 0;
}

bool PlayerMenus::OpenContextMenu(int x, int y) {
    HideTooltip();
    Model();
    if (!UseSkin())
        return false;
    // The context menu shows the whole model as one popup, not tied to any bar index.
    const bool shown = m_stack.OpenTop(m_model, {x, y});
    TraceShown(shown);
    return shown;
}

void PlayerMenus::MoveInBar(int direction) {
    const int n = static_cast<int>(m_model.size());
    const int from = m_stack.BarIndex();
    // Nothing happens unless a bar menu is open, which BarIndex reports as zero or more.
    if (n <= 0 || from < 0)
        return;
    // Wraps around both ways. With 7 menus, from 0 in direction -1 gives ((-1 % 7) + 7) % 7 = 6.
    const int to = ((from + direction) % n + n) % n;
    const gfx::Point anchor = m_barAnchor;
    // The key is copied because OpenMenu may rebuild m_model.
    const std::string key = m_model[static_cast<std::size_t>(to)].key;
    OpenMenu(key, anchor.x, anchor.y, true);
}

void PlayerMenus::CloseMenus() {
    m_stack.CloseAll();
}

void PlayerMenus::MainPressed(bool movesWindow) {
    // Remembers whether this press closed open menus. MainMessage reads that one-shot flag at the
    // next button press.
    m_pressClosedMenu = m_stack.IsOpen();
    m_stack.CloseAll();
    // A press the skin never sees cannot bring the menu button up itself.
    if (m_pressClosedMenu && movesWindow) {
        m_pressClosedMenu = false;
        ReleaseMenuButtons();
    }
}

void PlayerMenus::ReleaseMenuButtons() {
    if (SkinWindow* w = Skinned())
        w->ReleaseLatchedControls();
}

bool PlayerMenus::MainMessage(const ui::Message& m) {
    const ui::WindowId main = MainWindow();
    // Returns true when the menus consume the message. Only messages for the main window are
    // considered.
    if (!main || m.window != main)
        return false;
    switch (m.kind) {
        case ui::kKeyDown: {
            const std::uint32_t key = static_cast<std::uint32_t>(m.wParam);
            // While menus are open, every key goes to the stack. If the key closed them, the
            // latched menu buttons are released.
            if (m_stack.IsOpen()) {
                m_stack.Key(key);
                if (!m_stack.IsOpen())
                    ReleaseMenuButtons();
                return true;
            }
            // Shift+F10 (kKeyF1 + 9 with Shift down, GetKeyState negative) or the Apps key opens
            // the first bar menu.
            const bool shiftF10 = key == ui::kKeyF1 + 9 && ui::GetKeyState(ui::kKeyShift) < 0;
            if (key != ui::kKeyApps && !shiftF10)
                return false;
            // From the keyboard: the first menu at the video area's top-left.
            const ui::Rect w = ui::WindowRect(main);
            const ui::Rect v = App().skin->VideoArea(w.width(), w.height());
            OpenMenu(Model().empty() ? "Menu_File" : m_model.front().key, w.left + v.left,
                     w.top + v.top, true);
            return true;
        }
        case ui::kSysKeyDown:
            // A system key closes the menus but still reaches the window.
            if (m_stack.IsOpen()) {
                m_stack.CloseAll();
                ReleaseMenuButtons();
            }
            return false;
        case ui::kKeyUp:
        // Key-up and character messages are swallowed only while menus are open.
        case ui::kChar:
            return m_stack.IsOpen();
        case ui::kCommand: {
            const std::uint32_t id = ui::CommandId(m);
            for (const BarButton& b : kBarButtons) {
                if (b.command != id)
                    continue;
                // The button's left and bottom edges, window coordinates.
                const ui::Rect w = ui::WindowRect(main);
                // lParam holds the button point in window coordinates; adding the window origin
                // gives the screen point for the menu.
                OpenMenu(b.key, w.left + ui::PointX(m.lParam), w.top + ui::PointY(m.lParam), false);
                return true;
            }
            return false;
        }
        case ui::kLButtonDown:
        case ui::kLButtonDblClk:
        case ui::kRButtonDown:
        case ui::kRButtonDblClk:
        case ui::kMButtonDown: {
            // The press time is kept for TraceShown.
            m_pressTick = m.time;
            // A left press that follows a press which already closed the menus is handled as if
            // the menus were still open. This keeps the press from reopening them through the
            // skin.
            const bool closedByPress = m_pressClosedMenu && m.kind == ui::kLButtonDown;
            m_pressClosedMenu = false;
            if (!m_stack.IsOpen() && !closedByPress)
                return false;
            // A click outside the menus closes them. On the frame it goes
            // on to the skin (another menu button opens its menu, the same
            // one comes up); in the picture it does nothing else.
            m_stack.CloseAll();
            const ui::Rect w = ui::WindowRect(main);
            const ui::Rect v = App().skin->VideoArea(w.width(), w.height());
            const int x = ui::PointX(m.lParam), y = ui::PointY(m.lParam);
            // Consumed only inside the video area; on the frame the press goes on to the skin.
            return x >= v.left && x < v.right && y >= v.top && y < v.bottom;
        }
        case ui::kRButtonUp: {
            const ui::Rect w = ui::WindowRect(main);
            const ui::Rect v = App().skin->VideoArea(w.width(), w.height());
            const int x = ui::PointX(m.lParam), y = ui::PointY(m.lParam);
            // Outside the video area the release goes on to the skin. Inside, the context menu
            // opens at the pointer in screen coordinates.
            if (x < v.left || x >= v.right || y < v.top || y >= v.bottom)
                return false;
            m_pressTick = m.time;
            OpenContextMenu(w.left + x, w.top + y);
            return true;
        }
        case ui::kTaskbarMenu:
            // Taskbar menu points are used as they come, with no window offset.
            OpenContextMenu(ui::PointX(m.lParam), ui::PointY(m.lParam));
            return true;
        case ui::kActivate:
            // Another program became active: the menus go.
            if (m.wParam == ui::kInactive && m_stack.IsOpen()) {
                m_stack.CloseAll();
                ReleaseMenuButtons();
            }
            if (m.wParam == ui::kInactive)
                HideTooltip();
            return false;
        default:
            return false;
    }
}

void PlayerMenus::MainMouseMoved(const ui::Message& m) {
    SkinWindow* w = Skinned();
    // The skin runtime reports the command and rectangle of the hovered button. Nothing is shown
    // while menus are open, in full screen, or without a skin window.
    if (!w || m_stack.IsOpen() || ui::IsFullScreen(MainWindow()))
        return;
    const auto tip = w->runtime().Tooltip();
    std::string key;
    if (tip) {
        // Bar buttons show their menu's caption, minimize uses "Minimize", and other buttons use
        // their command's language key.
        for (const BarButton& b : kBarButtons)
            if (b.command == tip->first)
                key = b.key;
        if (key.empty())
            key = tip->first == skin::kCmdMinimize ? "Minimize" : CommandLanguageKey(tip->first);
    }
    if (key.empty()) {
        // Off every button: the next button shows its tooltip afresh.
        if (!m_tipText.empty()) {
            m_tipText.clear();
            HideTooltip();
        }
        return;
    }
    std::string text, ignored;
    skin::SplitCaption(Text(key).str(), &text, &ignored);
    while (text.size() > 3 && text.ends_with("...")) text.resize(text.size() - 3);
    const ui::Rect win = ui::WindowRect(MainWindow());
    // The rectangle is moved by the window origin so TooltipTimer can compare it with the pointer
    // position.
    const gfx::Rect r = tip->second.Offset(win.left, win.top);
    ShowTooltip(U(r), win.left + ui::PointX(m.lParam), win.top + ui::PointY(m.lParam), text);
}

void PlayerMenus::ShowTooltip(const ui::Rect& rect, int x, int y, const std::string& text) {
    (void)x;
    (void)y;
    // The same text as before does nothing. So moving within one button does not restart the
    // timer, and a tip that timed out does not return while its text is still remembered.
    if (!Settings().Tooltips || text.empty() || text == m_tipText)
        return;
    HideTooltip();
    m_tipText = text;
    m_tipRect = rect;
    // Only the timer starts here; TooltipTimer creates the window when the counter reaches
    // kTooltipShowTick.
    m_tipCounter = 1;
    const ui::WindowId timerWindow = App().ownerWindow ? App().ownerWindow : MainWindow();
    ui::SetTimer(timerWindow, kTooltipTimerId, kTooltipTickMs);
}

void PlayerMenus::HideTooltip() {
    const ui::WindowId timerWindow = App().ownerWindow ? App().ownerWindow : MainWindow();
    // The timer is killed only on the user-interface thread. Setting the counter to 0 makes any
    // tick that still arrives just hide again.
    if (timerWindow && ui::IsUiThread())
        ui::KillTimer(timerWindow, kTooltipTimerId);
    m_tipCounter = 0;
    if (m_tipWindow) {
        const ui::WindowId w = m_tipWindow;
        // m_tipWindow is cleared before DestroyWindow, so messages sent during destruction no
        // longer match it.
        m_tipWindow = 0;
        ui::DestroyWindow(w);
    }
}

void PlayerMenus::DestroyTooltip() {
    HideTooltip();
    // Unlike HideTooltip, this also forgets the text, so the same button can show its tip again.
    m_tipText.clear();
}

void PlayerMenus::TooltipTimer() {
    if (m_tipText.empty() || m_tipCounter <= 0) {
        HideTooltip();
        return;
    }
    ++m_tipCounter;
    int px = 0, py = 0;
    ui::PointerPosition(&px, &py);
    const bool inside = px >= m_tipRect.left && px < m_tipRect.right && py >= m_tipRect.top &&
                        py < m_tipRect.bottom;
    // Leaving the button forgets the text, so coming back shows the tip afresh.
    if (!inside) {
        HideTooltip();
        m_tipText.clear();
        return;
    }
    if (m_tipCounter > kTooltipLastTick) {
        HideTooltip();  // the text stays: no second showing while the pointer rests
        return;
    }
    if (m_tipCounter != kTooltipShowTick || m_tipWindow)
        return;
    SkinWindow* sw = Skinned();
    const skin::TooltipLook look = sw ? sw->runtime().skin().tooltip : skin::TooltipLook{};
    gfx::FontDesc desc;
    desc.face = look.font;
    // The skin's font height is kept between 1 and kMaxFontHeight and passed negated.
    desc.height = -std::clamp(look.fontHeight, 1, gfx::kMaxFontHeight);
    desc.weight = look.fontBold;
    auto font = gfx::OpenFont(desc);
    if (!font)
        return;
    const gfx::Size size = (*font)->Measure(m_tipText);
    // Placement uses the measured text size, the button rectangle, the pointer and the screen
    // rectangle.
    const gfx::Rect r = skin::PlaceTooltip(size, G(m_tipRect), {px, py}, G(ui::ScreenRect()));
    // The painted face is kept for repaints in TooltipMessage.
    m_tipFace = gfx::Bitmap(r.width(), r.height());
    if (m_tipFace.empty())
        return;
    skin::PaintTooltip(m_tipFace, look, **font, m_tipText);
    const ui::WindowId w =
        ui::CreateWindow(kToolTipClass, "", ui::kWsPopup, ui::kWsExTooltip, U(r), MainWindow());
    if (!w)
        return;
    m_tipWindow = w;
    // The face's shape is the tooltip shape for the skin's corner radius, turned into ui
    // rectangles.
    const gfx::Region shape = skin::TooltipShape({r.width(), r.height()}, look.radius);
    std::vector<ui::Rect> rects;
    for (const gfx::Rect& s : shape.rects()) rects.push_back(U(s));
    ui::SetWindowShape(w, &rects);
    ui::PresentWindow(w, m_tipFace.pixels().data(), m_tipFace.width(), m_tipFace.height(),
                      m_tipFace.width());
    ui::ShowWindow(w, ui::kSwShow);
    ui::PresentWindow(w, m_tipFace.pixels().data(), m_tipFace.width(), m_tipFace.height(),
                      m_tipFace.width());
}

std::int64_t PlayerMenus::TooltipMessage(const ui::Message& m) {
    if (m.kind == ui::kPaint && m.window == m_tipWindow && !m_tipFace.empty()) {
        ui::PresentWindow(m.window, m_tipFace.pixels().data(), m_tipFace.width(),
                          m_tipFace.height(), m_tipFace.width());
        return 0;
    }
    // The text stays remembered, so the tip does not return over the same button until the pointer
    // leaves it.
    if (m.kind == ui::kMouseMove || m.kind == ui::kLButtonDown) {
        // The tooltip is in the way of the button under it: it goes.
        HideTooltip();
        return 0;
    }
    return ui::DefWindowProc(m);
}

std::int64_t PlayerMenus::PopupMessage(const ui::Message& m) {
    switch (m.kind) {
        // Popup messages go to the stack with the popup's window id and client coordinates.
        case ui::kMouseMove:
            m_stack.MouseMove(m.window, ui::PointX(m.lParam), ui::PointY(m.lParam));
            return 0;
        case ui::kLButtonUp:
            m_stack.LeftButtonUp(m.window, ui::PointX(m.lParam), ui::PointY(m.lParam));
            // A release can choose an item and close the whole stack; the latched menu buttons are
            // then released.
            if (!m_stack.IsOpen())
                ReleaseMenuButtons();
            return 0;
        case ui::kTimer:
            if (m.wParam == kPopupTimerId)
                m_stack.Timer(m.window);
            return 0;
        case ui::kPaint:
            // Repaints come from the bitmap stored for that popup.
            for (const auto& [id, face] : m_faces)
                if (id == m.window)
                    ui::PresentWindow(id, face.pixels().data(), face.width(), face.height(),
                                      face.width());
            return 0;
        case ui::kLButtonDown:
        case ui::kRButtonDown:
        case ui::kRButtonUp:
            // Presses on popups are swallowed; selection happens on the left-button release.
            return 0;
        default:
            return ui::DefWindowProc(m);
    }
}

// ---- MenuWindows ----

std::uint32_t PlayerMenus::CreatePopup(const gfx::Rect& rect, const std::vector<gfx::Rect>* shape,
                                       const gfx::Bitmap& face) {
    const ui::WindowId w =
        ui::CreateWindow(kMenuClass, "", ui::kWsPopup, ui::kWsExPopupMenu, U(rect), MainWindow());
    // Returns 0 when the window cannot be created.
    if (!w)
        return 0;
    // A null shape leaves the window rectangular.
    if (shape) {
        std::vector<ui::Rect> rects;
        rects.reserve(shape->size());
        for (const gfx::Rect& r : *shape) rects.push_back(U(r));
        ui::SetWindowShape(w, &rects);
    }
    // The face is stored before ShowWindow so the first paint message finds it.
    m_faces.emplace_back(w, face);
    ui::ShowWindow(w, ui::kSwShow);
    ui::PresentWindow(w, face.pixels().data(), face.width(), face.height(), face.width());
    return w;
}

void PlayerMenus::DestroyPopup(std::uint32_t popup) {
    // The stored face is forgotten before the window goes.
    std::erase_if(m_faces, [popup](const auto& f) { return f.first == popup; });
    ui::DestroyWindow(popup);
}

void PlayerMenus::ShowFace(std::uint32_t popup, const gfx::Bitmap& face) {
    // The stored face is replaced so later paints show the new one.
    for (auto& [id, f] : m_faces)
        if (id == popup)
            f = face;
    ui::PresentWindow(popup, face.pixels().data(), face.width(), face.height(), face.width());
}

void PlayerMenus::StartTimer(std::uint32_t popup, std::uint32_t ms) {
    // All popup timers share one identifier per window, so starting again on the same popup
    // replaces its earlier timer.
    ui::SetTimer(popup, kPopupTimerId, ms);
}

void PlayerMenus::StopTimer(std::uint32_t popup) {
    ui::KillTimer(popup, kPopupTimerId);
}

void PlayerMenus::Command(std::uint32_t command) {
    ReleaseMenuButtons();
    // Posted, not sent, so the command runs after the menu code has returned.
    ui::PostCommand(MainWindow(), command);
}

void PlayerMenus::Activity() {
    if (const ui::WindowId main = MainWindow())
        ui::SendMessage(main, ui::kCommand, kCmdMouseMoved, 0);
}

gfx::Rect PlayerMenus::Screen() {
    return G(ui::ScreenRect());
}

}  // namespace morvent
