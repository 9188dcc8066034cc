/*
 * Runs self-drawn dialogs on the ui window layer: each Dialog is built from a template, keeps all
 * control state itself, paints it in Render and turns keys and clicks into kCommand notifications
 * for its DialogProc. One Manager maps dialog windows to Dialogs; Open hands the new Dialog to the
 * class procedure through creating while CreateWindow runs, then sends kInitDialog. RunModal pumps
 * messages until End, dropping input to windows the dialog does not own. A modeless dialog's
 * window goes through a posted private message after End. A DialogRecorder can log each opened
 * dialog and answer it instead of a user.
 */
#include "platform/dialogs/dialog.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>

#include "platform/gfx/text.h"
#include "platform/text_string.h"

namespace morvent::dialogs {

namespace {

// A private message: a modeless dialog that ended destroys its window once
// the message that ended it is done.
constexpr std::uint32_t kEndModeless = ui::kUser + 0x7F01;

// Longest text an edit field takes, in code points.
constexpr std::size_t kMaxEditLength = 32767;
// Most rows a dropped combo list shows.
constexpr int kMaxDropRows = 8;
// Used both to draw the arrow box and to hit-test clicks on it, so the two always agree.
constexpr int kComboArrowWidth = 17;
constexpr int kCheckBoxSize = 13;

// The classic dialog palette.
constexpr gfx::Color kFace = gfx::MakeColor(0xF0, 0xF0, 0xF0);
constexpr gfx::Color kWindow = gfx::MakeColor(0xFF, 0xFF, 0xFF);
constexpr gfx::Color kText = gfx::MakeColor(0, 0, 0);
constexpr gfx::Color kGrayText = gfx::MakeColor(0x80, 0x80, 0x80);
constexpr gfx::Color kShadow = gfx::MakeColor(0xA0, 0xA0, 0xA0);
constexpr gfx::Color kDarkShadow = gfx::MakeColor(0x69, 0x69, 0x69);
constexpr gfx::Color kLight = gfx::MakeColor(0xFF, 0xFF, 0xFF);
constexpr gfx::Color kHighlight = gfx::MakeColor(0x00, 0x78, 0xD7);
constexpr gfx::Color kHighlightText = gfx::MakeColor(0xFF, 0xFF, 0xFF);

// Holding each Dialog by shared_ptr keeps it alive for as long as its window is in the map,
// whatever happened to the pointer Open returned.
struct Manager {
    std::map<ui::WindowId, std::shared_ptr<Dialog>> dialogs;
    std::vector<ui::WindowId> order;   // open dialog windows, oldest first
    std::shared_ptr<Dialog> creating;  // the dialog whose window is being made
    DialogRecorder* recorder = nullptr;
    std::atomic<int> modalDepth{0};  // read from any thread
};

// A function-local static, so the manager exists from the first call on.
Manager& M() {
    static Manager m;
    return m;
}

// Edit fields work on code points, so carets and lengths count characters rather than UTF-8 bytes;
// ToUtf8 and Wide convert between the two forms.
std::string ToUtf8(std::u32string_view s) {
    std::string out;
    for (char32_t c : s) AppendUtf8(out, c);
    return out;
}

std::u32string Wide(const std::string& s) {
    return TextString(s).Wide();
}

gfx::Rect ToRect(const ControlRect& r) {
    return gfx::Rect::FromSize(r.x, r.y, r.width, r.height);
}

// Statics, groups, progress bars, icons and swatches are left out, so they never take the focus or
// a click.
bool Focusable(ControlKind k) {
    return k == ControlKind::kButton || k == ControlKind::kCheck || k == ControlKind::kEdit ||
           k == ControlKind::kCombo || k == ControlKind::kDropDown || k == ControlKind::kList;
}

bool HasList(ControlKind k) {
    return k == ControlKind::kList || k == ControlKind::kCombo || k == ControlKind::kDropDown;
}

// Relies on the keyboard and mouse message kinds each lying in one contiguous range.
bool IsInput(std::uint32_t kind) {
    return (kind >= ui::kKeyDown && kind <= ui::kSysKeyUp) ||
           (kind >= ui::kMouseMove && kind <= ui::kMouseWheel) || kind == ui::kDropFiles;
}

// True when window is w or a window that w owns, directly or not.
bool OwnedBy(ui::WindowId window, ui::WindowId w) {
    // The cap of 64 steps bounds the walk up the owner chain even if that chain loops.
    for (int depth = 0; window && depth < 64; ++depth) {
        if (window == w)
            return true;
        window = ui::OwnerOf(window);
    }
    return false;
}

// Top and left edges get topLeft, then bottom and right get bottomRight, so the two corners where
// they meet take bottomRight.
void Frame(gfx::Bitmap& b, const gfx::Rect& r, gfx::Color topLeft, gfx::Color bottomRight) {
    if (r.empty())
        return;
    b.Fill({r.left, r.top, r.right, r.top + 1}, topLeft);
    b.Fill({r.left, r.top, r.left + 1, r.bottom}, topLeft);
    b.Fill({r.left, r.bottom - 1, r.right, r.bottom}, bottomRight);
    b.Fill({r.right - 1, r.top, r.right, r.bottom}, bottomRight);
}

gfx::Rect Inset(const gfx::Rect& r, int d) {
    return {r.left + d, r.top + d, r.right - d, r.bottom - d};
}

// The sunken border of fields and lists.
void Sunken(gfx::Bitmap& b, const gfx::Rect& r) {
    // Two nested one-pixel frames give the inset look; Raised swaps the light and dark sides.
    Frame(b, r, kShadow, kLight);
    Frame(b, Inset(r, 1), kDarkShadow, kFace);
}

void Raised(gfx::Bitmap& b, const gfx::Rect& r) {
    Frame(b, r, kLight, kDarkShadow);
    Frame(b, Inset(r, 1), kFace, kShadow);
}

// Every second pixel on each edge, used as the focus marker.
void DottedFrame(gfx::Bitmap& b, const gfx::Rect& r) {
    for (int x = r.left; x < r.right; x += 2) {
        b.setPixel(x, r.top, kText);
        b.setPixel(x, r.bottom - 1, kText);
    }
    for (int y = r.top; y < r.bottom; y += 2) {
        b.setPixel(r.left, y, kText);
        b.setPixel(r.right - 1, y, kText);
    }
}

// Text in box: vertically centred when vcenter, else from the top.
void DrawText(gfx::Bitmap& b, const gfx::Font* font, const std::string& text, const gfx::Rect& box,
              gfx::Color c, gfx::Align align, bool vcenter) {
    if (!font || text.empty() || box.empty())
        return;
    gfx::Rect r = box;
    if (vcenter) {
        int h = font->Measure(text).cy;
        // A 14-pixel line in a 20-pixel box starts 3 pixels down; text taller than the box starts
        // at its top.
        r.top = box.top + std::max(0, (box.height() - h) / 2);
    }
    font->Draw(b, text, r, c, align);
}

// Anti-aliased icons drawn from shapes, four samples a pixel each way.
void DrawIcon(gfx::Bitmap& b, const gfx::Rect& r, std::uint32_t flags) {
    // The icon is square, at most 32 pixels, placed at the top left of r.
    const int size = std::min({r.width(), r.height(), 32});
    if (size <= 0)
        return;
    const double s = size;
    // Tests 16 sub-pixel centres in coordinates scaled to 0..1 over the icon; the shape lambdas
    // work in those units.
    auto coverage = [&](auto inside, int px, int py) {
        int n = 0;
        for (int sy = 0; sy < 4; ++sy) {
            for (int sx = 0; sx < 4; ++sx) {
                if (inside((px + (sx + 0.5) / 4) / s, (py + (sy + 0.5) / 4) / s))
                    ++n;
            }
        }
        // 16 hits give 255 and 8 give 127.
        return n * 255 / 16;
    };
    auto paint = [&](auto inside, gfx::Color c) {
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
                int a = coverage(inside, x, y);
                if (a > 0) {
                    int dx = r.left + x, dy = r.top + y;
                    b.setPixel(dx, dy,
                               gfx::BlendOver(b.pixel(dx, dy), c, static_cast<unsigned>(a)));
                }
            }
        }
    };
    // A disc of radius 0.47 around the icon's centre.
    auto circle = [](double u, double v) {
        return (u - 0.5) * (u - 0.5) + (v - 0.5) * (v - 0.5) <= 0.47 * 0.47;
    };
    // Projects the point onto the segment, clamped to its ends, and tests the distance against w,
    // giving a bar with round ends.
    auto nearSegment = [](double u, double v, double x0, double y0, double x1, double y1,
                          double w) {
        double dx = x1 - x0, dy = y1 - y0;
        double t = std::clamp(((u - x0) * dx + (v - y0) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
        double ex = x0 + t * dx - u, ey = y0 + t * dy - v;
        return ex * ex + ey * ey <= w * w;
    };
    // Error wins over warning when both are set; every other flag value draws the information
    // icon.
    if (flags & kFlagIconError) {
        paint(circle, gfx::MakeColor(0xE8, 0x11, 0x23));
        paint(
            [&](double u, double v) {
                return nearSegment(u, v, 0.32, 0.32, 0.68, 0.68, 0.06) ||
                       nearSegment(u, v, 0.68, 0.32, 0.32, 0.68, 0.06);
            },
            kLight);
    } else if (flags & kFlagIconWarning) {
        paint(
            [](double u, double v) {
                // A triangle with its apex at the top centre.
                return v <= 0.93 && v >= 0.07 && std::abs(u - 0.5) <= (v - 0.07) * 0.55;
            },
            gfx::MakeColor(0xFF, 0xC8, 0x3D));
        paint(
            [&](double u, double v) {
                return nearSegment(u, v, 0.5, 0.38, 0.5, 0.68, 0.045) ||
                       (u - 0.5) * (u - 0.5) + (v - 0.8) * (v - 0.8) <= 0.05 * 0.05;
            },
            kText);
    } else {
        paint(circle, gfx::MakeColor(0x00, 0x63, 0xB1));
        paint(
            [&](double u, double v) {
                return nearSegment(u, v, 0.5, 0.45, 0.5, 0.75, 0.05) ||
                       (u - 0.5) * (u - 0.5) + (v - 0.3) * (v - 0.3) <= 0.06 * 0.06;
            },
            kLight);
    }
}

// Registered once; later opens skip straight to creation.
void EnsureClass() {
    if (ui::IsClassRegistered(kDialogClass))
        return;
    ui::WindowClass c;
    c.name = kDialogClass;
    c.cursor = 0;
    // kCreate arrives inside CreateWindow, before the window identifier is returned, so creating
    // is the only way to bind the Dialog to its window; later messages find it in the map.
    c.proc = [](const ui::Message& m) -> std::int64_t {
        Manager& mgr = M();
        std::shared_ptr<Dialog> d;
        if (mgr.creating && m.kind == ui::kCreate) {
            d = mgr.creating;
            d->AttachWindow(m.window);
            mgr.dialogs[m.window] = d;
            mgr.order.push_back(m.window);
        } else if (auto it = mgr.dialogs.find(m.window); it != mgr.dialogs.end()) {
            d = it->second;
        }
        if (!d)
            return ui::DefWindowProc(m);
        std::int64_t r = d->HandleMessage(m);
        // The entry is removed only after the dialog has handled kDestroy, and the local
        // shared_ptr keeps it alive through that call.
        if (m.kind == ui::kDestroy) {
            mgr.dialogs.erase(m.window);
            std::erase(mgr.order, m.window);
        }
        return r;
    };
    ui::RegisterClass(c);
}

// What a recorder notes about a dialog that has just been initialised.
DialogRecord MakeRecord(const Dialog& d) {
    // Controls with kNoControlId are left out of texts, and buttons are collected for message
    // boxes only.
    DialogRecord record;
    record.name = d.name();
    record.messageBox = d.options().messageBox;
    record.caption = d.caption();
    for (const Control& c : d.controls()) {
        if (c.tmpl.id != kNoControlId)
            record.texts[c.tmpl.id] = c.text;
        if (c.tmpl.kind == ControlKind::kIcon)
            record.icon = c.tmpl.flags & (kFlagIconError | kFlagIconWarning | kFlagIconInformation);
        if (c.tmpl.kind == ControlKind::kButton && d.options().messageBox)
            record.buttons.push_back(c.tmpl.id);
    }
    if (record.messageBox)
        record.message = d.ItemText(kMessageTextId);
    return record;
}

// Makes the window, initialises the dialog, shows it and lets a recorder see it.
std::shared_ptr<Dialog> Open(const DialogTemplate& tmpl, ui::WindowId owner, DialogProc proc,
                             DialogOptions options, bool modal) {
    // nullptr before the window system starts or off the UI thread; RunModal turns that into -1.
    if (!ui::IsInitialized() || !ui::IsUiThread())
        return nullptr;
    EnsureClass();
    auto d = std::make_shared<Dialog>(tmpl, std::move(options), std::move(proc));
    d->SetModal(modal);
    // Centred over the owner when it shows on the desktop, else on the screen.
    ui::Rect area = ui::ScreenRect();
    if (owner && ui::HasNativeWindow(owner)) {
        ui::Rect o = ui::WindowRect(owner);
        if (o.width() > 0 && o.height() > 0)
            area = o;
    }
    ui::Rect screen = ui::ScreenRect();
    // Centring in an area 800 wide starting at 100 puts a 200-wide dialog at x = 100 + 300 = 400.
    int x = area.left + (area.width() - d->width()) / 2;
    int y = area.top + (area.height() - d->height()) / 2;
    // The max keeps the clamp's upper bound at or above its lower bound when the dialog is wider
    // or taller than the screen, pinning it to the top left.
    x = std::clamp(x, screen.left, std::max(screen.left, screen.right - d->width()));
    y = std::clamp(y, screen.top, std::max(screen.top, screen.bottom - d->height()));
    Manager& mgr = M();
    // Entries whose windows went with an earlier window system.
    std::erase_if(mgr.dialogs, [](const auto& p) {
        return !ui::IsWindow(p.first) || ui::ClassNameOf(p.first) != kDialogClass;
    });
    // order is pruned to match the map, so it lists only dialogs still known.
    std::erase_if(mgr.order, [&](ui::WindowId w) { return !mgr.dialogs.count(w); });
    // creating is set only for the CreateWindow call and cleared whether or not a window came
    // back.
    mgr.creating = d;
    ui::WindowId w =
        ui::CreateWindow(kDialogClass, d->caption(), ui::kWsPopup | ui::kWsCaption | ui::kWsSysMenu,
                         0, ui::Rect{x, y, x + d->width(), y + d->height()}, owner);
    mgr.creating.reset();
    // DialogOf fails when the window never reached the class procedure with kCreate.
    if (!w || !DialogOf(w))
        return nullptr;
    ui::Message init;
    init.window = w;
    init.kind = kInitDialog;
    // The procedure runs first, so a focus it sets stays: FocusFirst keeps any current focus that
    // can still take it.
    d->CallProc(init);
    d->FocusFirst();
    // A modeless dialog ended during initialisation is destroyed without being shown; a modal one
    // is returned and RunModal's loop exits at once.
    if (d->ended() && !modal) {
        ui::DestroyWindow(w);
        return d;
    }
    ui::ShowWindow(w, ui::kSwShow);
    ui::InvalidateWindow(w);
    // Each dialog is recorded after it shows and takes the next queued answer. With the queue
    // empty a modal dialog ends with cancelCode so a run cannot block, while a modeless one stays
    // open.
    if (DialogRecorder* rec = mgr.recorder) {
        d->SetRecordIndex(rec->Record(MakeRecord(*d)));
        if (auto answer = rec->NextAnswer()) {
            (*answer)(*d);
        } else if (modal) {
            d->End(d->options().cancelCode);
        }
    }
    return d;
}

}  // namespace

std::shared_ptr<gfx::Font> DialogFont() {
    // Opened on each call; nullptr when no font opens, and callers then use 14-pixel rows.
    auto f = gfx::OpenFont(gfx::FontDesc{"", kDialogFontHeight});
    return f ? *f : nullptr;
}

// Breaks lines at blanks so that each fits width; a word longer than the
// width keeps its own line and is cut at the edge.
std::string WrapText(const gfx::Font& font, const std::string& text, int width) {
    std::string out;
    std::size_t start = 0;
    // The <= lets text ending in a newline finish with an empty line, so "a\n" comes back as
    // "a\n".
    while (start <= text.size()) {
        std::size_t eol = text.find('\n', start);
        std::string line =
            text.substr(start, eol == std::string::npos ? std::string::npos : eol - start);
        // A CRLF line end is written back as a bare newline.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::string current;
        std::size_t i = 0;
        while (i < line.size()) {
            std::size_t sp = line.find(' ', i);
            std::string word = line.substr(i, sp == std::string::npos ? std::string::npos : sp - i);
            std::string candidate = current.empty() ? word : current + " " + word;
            // A word is added to a line only while the line still fits, and the first word of a
            // line is always taken. With room for "one two" but not "one two three", the result is
            // "one two\nthree".
            if (!current.empty() && font.Measure(candidate).cx > width) {
                out += current;
                out += '\n';
                current = word;
            } else {
                current = std::move(candidate);
            }
            if (sp == std::string::npos)
                break;
            i = sp + 1;
        }
        out += current;
        if (eol == std::string::npos)
            break;
        out += '\n';
        start = eol + 1;
    }
    return out;
}

// ---- Dialog ----

Dialog::Dialog(const DialogTemplate& tmpl, DialogOptions options, DialogProc proc)
    : m_options(std::move(options)), m_proc(std::move(proc)) {
    // Template sizes are clamped to 1..kMaxDialogSide, so a zero or negative size still gives a
    // window.
    m_width = std::clamp(tmpl.width, 1, kMaxDialogSide);
    m_height = std::clamp(tmpl.height, 1, kMaxDialogSide);
    m_caption = Lookup(tmpl.captionKey);
    m_controls.reserve(tmpl.controls.size());
    for (const ControlTemplate& t : tmpl.controls) {
        Control c;
        c.tmpl = t;
        c.rect = t.rect;
        // Right-to-left mirrors each control: in a dialog 200 wide, x 10 and width 50 become x
        // 140.
        if (m_options.rightToLeft)
            c.rect.x = m_width - t.rect.x - t.rect.width;
        c.text = Lookup(t.key);
        c.enabled = !(t.flags & kFlagDisabled);
        c.visible = !(t.flags & kFlagHidden);
        c.checked = (t.flags & kFlagChecked) != 0;
        m_controls.push_back(std::move(c));
    }
}

std::string Dialog::Lookup(const std::string& key) const {
    if (key.empty())
        return {};
    // An empty key gives empty text without calling the lookup.
    return m_options.text ? m_options.text(key) : key;
}

void Dialog::SetCaption(std::string text) {
    m_caption = std::move(text);
    if (m_window)
        ui::SetWindowText(m_window, m_caption);
}

Control* Dialog::FindControl(std::uint32_t id) {
    if (id == kNoControlId)
        return nullptr;
    for (Control& c : m_controls) {
        if (c.tmpl.id == id)
            return &c;
    }
    return nullptr;
}

const Control* Dialog::FindControl(std::uint32_t id) const {
    // Shares the one lookup loop; the const_cast never lets the caller change anything through the
    // result.
    return const_cast<Dialog*>(this)->FindControl(id);
}

void Dialog::Changed() {
    if (m_window)
        ui::InvalidateWindow(m_window);
}

bool Dialog::SetItemText(std::uint32_t id, std::string text) {
    Control* c = FindControl(id);
    if (!c)
        return false;
    // Edit and combo text is cut at kMaxEditLength code points, so the UTF-8 stays whole, and the
    // caret moves to the end.
    if (c->tmpl.kind == ControlKind::kEdit || c->tmpl.kind == ControlKind::kCombo) {
        std::u32string w = Wide(text);
        if (w.size() > kMaxEditLength) {
            w.resize(kMaxEditLength);
            text = ToUtf8(w);
        }
        c->caret = w.size();
    }
    c->text = std::move(text);
    Changed();
    return true;
}

std::string Dialog::ItemText(std::uint32_t id) const {
    const Control* c = FindControl(id);
    if (!c)
        return {};
    // A drop-down's text is its selected item, not c->text; with no selection it is empty.
    if (c->tmpl.kind == ControlKind::kDropDown)
        return c->selection >= 0 ? c->items[static_cast<std::size_t>(c->selection)] : "";
    return c->text;
}

bool Dialog::SetItemInt(std::uint32_t id, std::int64_t value) {
    return SetItemText(id, std::to_string(value));
}

std::optional<std::int64_t> Dialog::ItemInt(std::uint32_t id) const {
    if (!FindControl(id))
        return std::nullopt;
    std::string t = ItemText(id);
    // Trims spaces and tabs, then skips one leading '+' that from_chars would refuse; "+-5" keeps
    // its '+' and fails. " +42\t" gives 42, while "12a" gives nullopt.
    std::size_t a = t.find_first_not_of(" \t");
    std::size_t b = t.find_last_not_of(" \t");
    if (a == std::string::npos)
        return std::nullopt;
    const char* first = t.data() + a;
    const char* last = t.data() + b + 1;
    if (*first == '+' && first + 1 < last && first[1] != '-')
        ++first;
    std::int64_t v = 0;
    auto [p, ec] = std::from_chars(first, last, v);
    if (ec != std::errc() || p != last)
        return std::nullopt;
    return v;
}

bool Dialog::CheckItem(std::uint32_t id, bool checked) {
    Control* c = FindControl(id);
    if (!c || c->tmpl.kind != ControlKind::kCheck)
        return false;
    c->checked = checked;
    Changed();
    return true;
}

bool Dialog::IsChecked(std::uint32_t id) const {
    const Control* c = FindControl(id);
    return c && c->tmpl.kind == ControlKind::kCheck && c->checked;
}

bool Dialog::EnableItem(std::uint32_t id, bool enabled) {
    Control* c = FindControl(id);
    if (!c)
        return false;
    c->enabled = enabled;
    // Disabling or hiding the focused control moves focus forward, or clears it when nothing else
    // can take it.
    if (!enabled && FocusedControl() == c)
        MoveFocus(false);
    Changed();
    return true;
}

bool Dialog::ShowItem(std::uint32_t id, bool visible) {
    Control* c = FindControl(id);
    if (!c)
        return false;
    c->visible = visible;
    if (!visible && FocusedControl() == c)
        MoveFocus(false);
    Changed();
    return true;
}

int Dialog::AddString(std::uint32_t id, std::string text) {
    Control* c = FindControl(id);
    // Each list holds at most 100000 items; -1 reports a refused add.
    if (!c || !HasList(c->tmpl.kind) || c->items.size() >= 100000)
        return -1;
    c->items.push_back(std::move(text));
    Changed();
    return static_cast<int>(c->items.size()) - 1;
}

bool Dialog::ResetContent(std::uint32_t id) {
    Control* c = FindControl(id);
    if (!c || !HasList(c->tmpl.kind))
        return false;
    c->items.clear();
    c->selection = -1;
    c->topItem = 0;
    Changed();
    return true;
}

int Dialog::ItemCount(std::uint32_t id) const {
    const Control* c = FindControl(id);
    return c && HasList(c->tmpl.kind) ? static_cast<int>(c->items.size()) : 0;
}

std::string Dialog::ItemString(std::uint32_t id, int index) const {
    const Control* c = FindControl(id);
    if (!c || index < 0 || static_cast<std::size_t>(index) >= c->items.size())
        return {};
    return c->items[static_cast<std::size_t>(index)];
}

bool Dialog::SetSelection(std::uint32_t id, int index) {
    Control* c = FindControl(id);
    // -1 is accepted and clears the selection. This path passes notify false, so setting a
    // selection from code sends no kSelChange.
    if (!c || !HasList(c->tmpl.kind) || index < -1 || index >= static_cast<int>(c->items.size())) {
        return false;
    }
    SelectItem(*c, index, false);
    return true;
}

int Dialog::Selection(std::uint32_t id) const {
    const Control* c = FindControl(id);
    return c && HasList(c->tmpl.kind) ? c->selection : -1;
}

bool Dialog::SetRange(std::uint32_t id, int low, int high) {
    Control* c = FindControl(id);
    if (!c || c->tmpl.kind != ControlKind::kProgress || high < low)
        return false;
    c->rangeLow = low;
    c->rangeHigh = high;
    // A new range pulls the current position inside it.
    c->position = std::clamp(c->position, low, high);
    Changed();
    return true;
}

bool Dialog::SetPosition(std::uint32_t id, int position) {
    Control* c = FindControl(id);
    if (!c || c->tmpl.kind != ControlKind::kProgress)
        return false;
    c->position = std::clamp(position, c->rangeLow, c->rangeHigh);
    Changed();
    return true;
}

int Dialog::Position(std::uint32_t id) const {
    const Control* c = FindControl(id);
    return c && c->tmpl.kind == ControlKind::kProgress ? c->position : 0;
}

bool Dialog::SetItemFont(std::uint32_t id, std::shared_ptr<gfx::Font> font) {
    Control* c = FindControl(id);
    if (!c || c->tmpl.kind != ControlKind::kStatic)
        return false;
    c->font = std::move(font);
    Changed();
    return true;
}

bool Dialog::SetSwatch(std::uint32_t id, std::uint32_t rgb) {
    Control* c = FindControl(id);
    if (!c || c->tmpl.kind != ControlKind::kSwatch)
        return false;
    c->colour = rgb & 0xFFFFFF;
    Changed();
    return true;
}

std::uint32_t Dialog::Swatch(std::uint32_t id) const {
    const Control* c = FindControl(id);
    return c && c->tmpl.kind == ControlKind::kSwatch ? c->colour : 0;
}

bool Dialog::CanFocus(const Control& c) const {
    return Focusable(c.tmpl.kind) && c.enabled && c.visible;
}

Control* Dialog::FocusedControl() {
    // m_focus beyond the controls, such as size_t(-1), means nothing has the focus.
    if (m_focus >= m_controls.size())
        return nullptr;
    return &m_controls[m_focus];
}

bool Dialog::SetFocus(std::uint32_t id) {
    Control* c = FindControl(id);
    if (!c || !CanFocus(*c))
        return false;
    // Moving the focus closes any dropped list.
    for (Control& other : m_controls) other.dropped = false;
    m_focus = static_cast<std::size_t>(c - m_controls.data());
    Changed();
    return true;
}

std::uint32_t Dialog::Focus() const {
    return m_focus < m_controls.size() ? m_controls[m_focus].tmpl.id : kNoControlId;
}

void Dialog::FocusFirst() {
    // Keeps a focus already set, for example by the procedure during kInitDialog.
    if (m_focus < m_controls.size() && CanFocus(m_controls[m_focus]))
        return;
    // A message box starts on its default button; other dialogs on their first field.
    if (m_options.messageBox) {
        for (std::size_t i = 0; i < m_controls.size(); ++i) {
            if ((m_controls[i].tmpl.flags & kFlagDefault) && CanFocus(m_controls[i])) {
                m_focus = i;
                return;
            }
        }
    }
    for (std::size_t i = 0; i < m_controls.size(); ++i) {
        if (CanFocus(m_controls[i]) && !(m_controls[i].tmpl.flags & kFlagNoTab)) {
            m_focus = i;
            return;
        }
    }
}

void Dialog::MoveFocus(bool backwards) {
    const std::size_t n = m_controls.size();
    if (n == 0)
        return;
    // With no focus, forwards starts at n-1 so the first step lands on 0, and backwards starts at
    // 0 so it lands on n-1.
    std::size_t start = m_focus < n ? m_focus : (backwards ? 0 : n - 1);
    for (std::size_t step = 1; step <= n; ++step) {
        // Backwards with n 5, start 1 and step 2 gives (1 + 5 - 2) % 5 = 4; at step n both forms
        // come back to start, which is tested last.
        std::size_t i = backwards ? (start + n - step % n) % n : (start + step) % n;
        const Control& c = m_controls[i];
        if (CanFocus(c) && !(c.tmpl.flags & kFlagNoTab)) {
            for (Control& other : m_controls) other.dropped = false;
            m_focus = i;
            Changed();
            return;
        }
    }
    // When no control qualifies, the focus is cleared only if the current holder can no longer
    // take it.
    if (m_focus < n && !CanFocus(m_controls[m_focus]))
        m_focus = static_cast<std::size_t>(-1);
}

// Only the first End counts, so its code is the result. A modeless window is destroyed through a
// posted message, after the message being handled is done rather than inside it.
void Dialog::End(std::int64_t code) {
    if (m_ended)
        return;
    m_ended = true;
    m_result = code;
    if (m_recordIndex && M().recorder)
        M().recorder->SetResult(*m_recordIndex, code);
    if (!m_modal && m_window)
        ui::PostMessage(m_window, kEndModeless, 0, 0);
}

bool Dialog::CallProc(const ui::Message& m) {
    if (!m_proc)
        return false;
    // Copying the function keeps the running callable alive even if it assigns a new procedure to
    // m_proc.
    DialogProc proc = m_proc;  // the procedure may replace itself
    return proc(*this, m);
}

void Dialog::Command(std::uint32_t id, std::uint32_t notification) {
    ui::Message m;
    m.window = m_window;
    m.kind = ui::kCommand;
    // The identifier sits in bits 0..15 and the notification in bits 16..31, each cut to 16 bits.
    m.wParam = (id & 0xFFFF) | (static_cast<std::uint64_t>(notification & 0xFFFF) << 16);
    m.time = 0;
    // Default handling runs only for a click the procedure did not take on a dialog still open:
    // OK, Cancel, or a button flagged default or cancel ends the dialog with its identifier.
    if (CallProc(m) || m_ended || notification != kClicked)
        return;
    const Control* c = FindControl(id);
    if (id == kIdOk || id == kIdCancel || (c && (c->tmpl.flags & (kFlagDefault | kFlagCancel))))
        End(id);
}

void Dialog::PressButton(Control& c) {
    if (!c.enabled || !c.visible)
        return;
    // The box toggles before Command runs, so the procedure already sees the new state.
    if (c.tmpl.kind == ControlKind::kCheck) {
        c.checked = !c.checked;
        Changed();
    } else if (c.tmpl.kind != ControlKind::kButton) {
        return;
    }
    Command(c.tmpl.id, kClicked);
}

int Dialog::VisibleRows(const Control& c) const {
    auto font = DialogFont();
    // Rows are one font line plus 2 pixels inside a 2-pixel border each side: a list 100 high with
    // a 14-pixel font shows 96 / 16 = 6 rows.
    int row = (font ? font->height() : 14) + 2;
    int inner = c.rect.height - 4;
    return std::max(1, inner / row);
}

void Dialog::SelectItem(Control& c, int index, bool notify) {
    // Clamps the index into -1..size-1, so an empty list always ends at -1.
    if (index >= static_cast<int>(c.items.size()))
        index = static_cast<int>(c.items.size()) - 1;
    if (index < -1)
        index = -1;
    bool changed = index != c.selection;
    c.selection = index;
    // Scrolls a list just far enough that the selection shows; with 6 rows, top 0 and selection 8,
    // the top becomes 3.
    if (c.tmpl.kind == ControlKind::kList && index >= 0) {
        int rows = VisibleRows(c);
        if (index < c.topItem)
            c.topItem = index;
        if (index >= c.topItem + rows)
            c.topItem = index - rows + 1;
    }
    // A combo copies the chosen item into its edit text and puts the caret at its end.
    if (c.tmpl.kind == ControlKind::kCombo && index >= 0) {
        c.text = c.items[static_cast<std::size_t>(index)];
        c.caret = Wide(c.text).size();
    }
    Changed();
    if (changed && notify)
        Command(c.tmpl.id, kSelChange);
}

// The caret counts code points and is first pulled back within the text. Read-only fields still
// move the caret but refuse deletes; other keys return before any repaint.
void Dialog::EditKey(Control& c, std::uint32_t key) {
    std::u32string w = Wide(c.text);
    c.caret = std::min(c.caret, w.size());
    bool edited = false;
    switch (key) {
        case ui::kKeyLeftArrow:
            if (c.caret > 0)
                --c.caret;
            break;
        case ui::kKeyRightArrow:
            if (c.caret < w.size())
                ++c.caret;
            break;
        case ui::kKeyHome:
            c.caret = 0;
            break;
        case ui::kKeyEnd:
            c.caret = w.size();
            break;
        case ui::kKeyBack:
            if (c.caret > 0 && !(c.tmpl.flags & kFlagReadOnly)) {
                w.erase(c.caret - 1, 1);
                --c.caret;
                edited = true;
            }
            break;
        case ui::kKeyDelete:
            if (c.caret < w.size() && !(c.tmpl.flags & kFlagReadOnly)) {
                w.erase(c.caret, 1);
                edited = true;
            }
            break;
        default:
            return;
    }
    if (edited)
        c.text = ToUtf8(w);
    Changed();
    if (edited)
        Command(c.tmpl.id, kEditChange);
}

void Dialog::OnKey(std::uint32_t key) {
    Control* f = FocusedControl();
    // The code reads a negative key state as Shift held.
    const bool shift = ui::GetKeyState(ui::kKeyShift) < 0;
    switch (key) {
        case ui::kKeyTab:
            MoveFocus(shift);
            return;
        // Return closes a dropped list first, else presses the focused button, else the first
        // enabled and visible default button, else sends an OK click.
        case ui::kKeyReturn: {
            if (f && f->dropped) {
                f->dropped = false;
                Changed();
                return;
            }
            if (f && f->tmpl.kind == ControlKind::kButton) {
                PressButton(*f);
                return;
            }
            for (Control& c : m_controls) {
                if ((c.tmpl.flags & kFlagDefault) && c.tmpl.kind == ControlKind::kButton &&
                    c.enabled && c.visible) {
                    PressButton(c);
                    return;
                }
            }
            Command(static_cast<std::uint32_t>(kIdOk), kClicked);
            return;
        }
        // Escape mirrors Return with the cancel flag and kIdCancel.
        case ui::kKeyEscape: {
            if (f && f->dropped) {
                f->dropped = false;
                Changed();
                return;
            }
            for (Control& c : m_controls) {
                if ((c.tmpl.flags & kFlagCancel) && c.tmpl.kind == ControlKind::kButton &&
                    c.enabled && c.visible) {
                    PressButton(c);
                    return;
                }
            }
            Command(static_cast<std::uint32_t>(kIdCancel), kClicked);
            return;
        }
        default:
            break;
    }
    if (!f)
        return;
    switch (f->tmpl.kind) {
        case ControlKind::kButton:
        case ControlKind::kCheck:
            if (key == ui::kKeySpace)
                PressButton(*f);
            return;
        case ControlKind::kEdit:
            EditKey(*f, key);
            return;
        case ControlKind::kCombo:
        case ControlKind::kDropDown:
        case ControlKind::kList: {
            // kKeyF1 + 3 opens or closes the list of a combo or drop-down.
            if (f->tmpl.kind != ControlKind::kList && key == ui::kKeyF1 + 3) {
                f->dropped = !f->dropped;
                Changed();
                return;
            }
            // In a combo the editing keys act on its text; other keys move the selection.
            if (f->tmpl.kind == ControlKind::kCombo &&
                (key == ui::kKeyLeftArrow || key == ui::kKeyRightArrow || key == ui::kKeyBack ||
                 key == ui::kKeyDelete || key == ui::kKeyHome || key == ui::kKeyEnd)) {
                EditKey(*f, key);
                return;
            }
            const int n = static_cast<int>(f->items.size());
            if (n == 0)
                return;
            const int page = f->tmpl.kind == ControlKind::kList ? VisibleRows(*f) : kMaxDropRows;
            int sel = f->selection;
            switch (key) {
                case ui::kKeyUpArrow:
                    // Up from no selection goes to the first item.
                    sel = sel < 0 ? 0 : std::max(0, sel - 1);
                    break;
                case ui::kKeyDownArrow:
                    sel = std::min(n - 1, sel + 1);
                    break;
                case ui::kKeyPageUp:
                    sel = std::max(0, sel - page);
                    break;
                case ui::kKeyPageDown:
                    // Page down from no selection counts from 0, so it lands on row page or the
                    // last item.
                    sel = std::min(n - 1, std::max(0, sel) + page);
                    break;
                case ui::kKeyHome:
                    sel = 0;
                    break;
                case ui::kKeyEnd:
                    sel = n - 1;
                    break;
                default:
                    return;
            }
            SelectItem(*f, sel, true);
            return;
        }
        default:
            return;
    }
}

void Dialog::OnChar(char32_t ch) {
    Control* f = FocusedControl();
    if (!f || (f->tmpl.kind != ControlKind::kEdit && f->tmpl.kind != ControlKind::kCombo))
        return;
    // Control characters, DEL and values beyond the Unicode range are dropped, as is any character
    // once the field holds kMaxEditLength code points.
    if (ch < 0x20 || ch == 0x7F || ch > 0x10FFFF || (f->tmpl.flags & kFlagReadOnly))
        return;
    std::u32string w = Wide(f->text);
    if (w.size() >= kMaxEditLength)
        return;
    f->caret = std::min(f->caret, w.size());
    w.insert(w.begin() + static_cast<std::ptrdiff_t>(f->caret), ch);
    ++f->caret;
    f->text = ToUtf8(w);
    Changed();
    Command(f->tmpl.id, kEditChange);
}

namespace {

// The rectangle of a dropped combo list: below the field, or above it when
// the dialog has no room below.
gfx::Rect DropRect(const Control& c, int rowHeight, int dialogHeight) {
    // One to eight rows plus a 2-pixel border. The list flips above the field only when it fits
    // there; otherwise it stays below even past the dialog's bottom.
    int rows = std::clamp(static_cast<int>(c.items.size()), 1, kMaxDropRows);
    int h = rows * rowHeight + 2;
    gfx::Rect r = gfx::Rect::FromSize(c.rect.x, c.rect.y + c.rect.height, c.rect.width, h);
    if (r.bottom > dialogHeight && c.rect.y - h >= 0)
        r = gfx::Rect::FromSize(c.rect.x, c.rect.y - h, c.rect.width, h);
    return r;
}

int RowHeight() {
    auto font = DialogFont();
    return (font ? font->height() : 14) + 2;
}

}  // namespace

void Dialog::OnClick(int x, int y, bool doubleClick) {
    const int rowH = RowHeight();
    // A dropped list lies above everything else. A click elsewhere closes
    // it; a click on its own field closes it too, instead of reopening it.
    const Control* wasDropped = nullptr;
    for (Control& c : m_controls) {
        if (!c.dropped)
            continue;
        wasDropped = &c;
        gfx::Rect r = DropRect(c, rowH, m_height);
        c.dropped = false;
        Changed();
        if (r.Contains(x, y)) {
            // Matches Render's first row: with 20 items and selection 10 the list starts at item
            // 3, so a click on row 0 picks item 3.
            int index = (c.items.size() > kMaxDropRows && c.selection >= kMaxDropRows
                             ? c.selection - kMaxDropRows + 1
                             : 0) +
                        (y - r.top - 1) / rowH;
            if (index >= 0 && index < static_cast<int>(c.items.size()))
                SelectItem(c, index, true);
            // A click inside the dropped list is used up there; one outside falls through to the
            // controls.
            return;
        }
    }
    // Searched last to first, so a later control, painted over earlier ones, takes the click.
    for (std::size_t i = m_controls.size(); i-- > 0;) {
        Control& c = m_controls[i];
        if (!c.visible || !c.enabled || !Focusable(c.tmpl.kind) || !ToRect(c.rect).Contains(x, y)) {
            continue;
        }
        SetFocus(c.tmpl.id);
        m_focus = i;  // also for controls without an identifier
        switch (c.tmpl.kind) {
            case ControlKind::kButton:
            case ControlKind::kCheck:
                // Buttons act on release; m_pressed meanwhile draws them pushed in.
                m_pressed = static_cast<int>(i);
                break;
            case ControlKind::kList: {
                // Rows start below the 2-pixel border and are offset by the scroll position.
                int index = c.topItem + (y - c.rect.y - 2) / rowH;
                if (index >= 0 && index < static_cast<int>(c.items.size())) {
                    SelectItem(c, index, true);
                    if (doubleClick)
                        Command(c.tmpl.id, kDoubleClick);
                }
                break;
            }
            case ControlKind::kCombo: {
                // A click on the field of the combo just closed does not reopen it.
                if (&c == wasDropped)
                    break;
                // Right-to-left puts the arrow on the left edge, matching Render.
                bool onArrow = m_options.rightToLeft
                                   ? x < c.rect.x + kComboArrowWidth
                                   : x >= c.rect.x + c.rect.width - kComboArrowWidth;
                if (onArrow)
                    c.dropped = true;
                break;
            }
            case ControlKind::kDropDown:
                // A drop-down opens on any click except the one that just closed it.
                c.dropped = &c != wasDropped;
                break;
            case ControlKind::kEdit: {
                // The caret goes to the nearest character boundary.
                auto font = DialogFont();
                std::u32string w = Wide(c.text);
                c.caret = w.size();
                if (font) {
                    // The 4 pixels are the 2-pixel border plus 2 of padding, as Render draws. The
                    // caret goes to the first boundary whose width reaches the click; a click past
                    // the end leaves it at the end.
                    int rel =
                        m_options.rightToLeft ? c.rect.x + c.rect.width - 4 - x : x - c.rect.x - 4;
                    for (std::size_t k = 0; k <= w.size(); ++k) {
                        int cx = font->Measure(std::u32string_view(w).substr(0, k)).cx;
                        if (cx >= rel) {
                            c.caret = k;
                            break;
                        }
                    }
                }
                break;
            }
            default:
                break;
        }
        Changed();
        return;
    }
}

std::int64_t Dialog::HandleMessage(const ui::Message& m) {
    switch (m.kind) {
        case ui::kCreate:
            return 0;
        case ui::kPaint: {
            gfx::Bitmap b = Render();
            // The rendered bitmap is handed over whole, one row stride equal to its width.
            if (!b.empty())
                ui::PresentWindow(m_window, b.pixels().data(), b.width(), b.height(), b.width());
            return 0;
        }
        case ui::kKeyDown:
        case ui::kSysKeyDown:
            // The procedure sees keys first; when it takes one, the built-in handling is skipped.
            if (!CallProc(m))
                OnKey(static_cast<std::uint32_t>(m.wParam));
            return 0;
        case ui::kChar:
            if (!CallProc(m))
                OnChar(static_cast<char32_t>(m.wParam));
            return 0;
        case ui::kLButtonDown:
        case ui::kLButtonDblClk:
            OnClick(ui::PointX(m.lParam), ui::PointY(m.lParam), m.kind == ui::kLButtonDblClk);
            return 0;
        // The press fires only when the mouse is released over the same control it went down on.
        case ui::kLButtonUp: {
            int pressed = m_pressed;
            m_pressed = -1;
            if (pressed >= 0 && static_cast<std::size_t>(pressed) < m_controls.size()) {
                Control& c = m_controls[static_cast<std::size_t>(pressed)];
                if (ToRect(c.rect).Contains(ui::PointX(m.lParam), ui::PointY(m.lParam)))
                    PressButton(c);
            }
            return 0;
        }
        case ui::kCommand:
            // Commands posted to the dialog window (a worker reporting back)
            // take the same path as a button of that identifier.
            Command(ui::CommandId(m), NotificationOf(m));
            return 0;
        case ui::kClose:
            // Returning true from the procedure keeps the dialog open; otherwise the cancel button
            // is pressed or the dialog ends with cancelCode.
            if (!CallProc(m)) {
                for (Control& c : m_controls) {
                    if ((c.tmpl.flags & kFlagCancel) && c.tmpl.kind == ControlKind::kButton &&
                        c.enabled && c.visible) {
                        PressButton(c);
                        return 0;
                    }
                }
                End(m_options.cancelCode);
            }
            return 0;
        case ui::kDestroy:
            // A window destroyed while still open ends with cancelCode, so RunModal and a recorder
            // still get a result.
            CallProc(m);
            if (!m_ended)
                End(m_options.cancelCode);
            return 0;
        default:
            // The window may already be gone when this posted message arrives.
            if (m.kind == kEndModeless) {
                if (ui::IsWindow(m_window))
                    ui::DestroyWindow(m_window);
                return 0;
            }
            if (CallProc(m))
                return 0;
            // The close command, with its low four bits masked, becomes kClose and takes the
            // cancel path.
            if (m.kind == ui::kSysCommand && (m.wParam & 0xFFF0) == ui::kScClose) {
                ui::SendMessage(m_window, ui::kClose, 0, 0);
                return 0;
            }
            if (m.kind == ui::kSysCommand)
                return ui::DefWindowProc(m);
            return 0;
    }
}

gfx::Bitmap Dialog::Render() const {
    // Repaints everything into a fresh face-coloured bitmap: controls in template order, then
    // dropped lists over them.
    gfx::Bitmap b(m_width, m_height, kFace);
    auto fontPtr = DialogFont();
    const gfx::Font* font = fontPtr.get();
    const bool rtl = m_options.rightToLeft;
    const int rowH = RowHeight();
    auto alignOf = [&](const Control& c) {
        if (c.tmpl.flags & kFlagCenter)
            return gfx::Align::kCenter;
        bool right = (c.tmpl.flags & kFlagRight) != 0;
        // Right alignment flips under right-to-left, so a right-flagged control there is drawn
        // left-aligned.
        return right != rtl ? gfx::Align::kRight : gfx::Align::kLeft;
    };
    for (std::size_t i = 0; i < m_controls.size(); ++i) {
        const Control& c = m_controls[i];
        if (!c.visible)
            continue;
        const gfx::Rect r = ToRect(c.rect);
        const bool focused = i == m_focus;
        const gfx::Color ink = c.enabled ? kText : kGrayText;
        switch (c.tmpl.kind) {
            case ControlKind::kStatic: {
                const gfx::Font* own = c.font ? c.font.get() : font;
                // Static text wraps to its width in its own font when one was set.
                std::string text = own ? WrapText(*own, c.text, r.width()) : c.text;
                DrawText(b, own, text, r, ink, alignOf(c), false);
                break;
            }
            case ControlKind::kGroup: {
                // The frame starts half a line down so the label sits across its top edge; filling
                // the label with the face colour breaks the line behind it.
                int half = (font ? font->height() : 14) / 2;
                gfx::Rect frame{r.left, r.top + half, r.right, r.bottom};
                Frame(b, frame, kShadow, kLight);
                Frame(b, Inset(frame, 1), kLight, kShadow);
                if (font && !c.text.empty()) {
                    // The label is capped to leave room for the 8-pixel inset at each side.
                    int w = std::min(font->Measure(c.text).cx + 4, std::max(0, r.width() - 16));
                    gfx::Rect label =
                        rtl ? gfx::Rect::FromSize(r.right - 8 - w, r.top, w, font->height())
                            : gfx::Rect::FromSize(r.left + 8, r.top, w, font->height());
                    b.Fill(label, kFace);
                    DrawText(b, font, c.text, Inset(label, 0), ink, gfx::Align::kCenter, false);
                }
                break;
            }
            case ControlKind::kButton: {
                bool isDefault = (c.tmpl.flags & kFlagDefault) != 0;
                bool down = m_pressed == static_cast<int>(i);
                gfx::Rect face = r;
                // A default button gets an extra black outline and its face shrinks by a pixel.
                if (isDefault) {
                    Frame(b, r, kText, kText);
                    face = Inset(r, 1);
                }
                if (down) {
                    Frame(b, face, kDarkShadow, kDarkShadow);
                } else {
                    Raised(b, face);
                }
                gfx::Rect label = Inset(face, 3);
                if (down)
                    label = label.Offset(1, 1);
                DrawText(b, font, c.text, label, ink, gfx::Align::kCenter, true);
                if (focused)
                    DottedFrame(b, Inset(face, 3));
                break;
            }
            case ControlKind::kCheck: {
                int top = r.top + (r.height() - kCheckBoxSize) / 2;
                gfx::Rect box =
                    rtl ? gfx::Rect::FromSize(r.right - kCheckBoxSize, top, kCheckBoxSize,
                                              kCheckBoxSize)
                        : gfx::Rect::FromSize(r.left, top, kCheckBoxSize, kCheckBoxSize);
                b.Fill(box, c.enabled ? kWindow : kFace);
                Sunken(b, box);
                if (c.checked) {
                    // A tick: down-right from the left, then up to the top right.
                    for (int k = 0; k < 7; ++k) {
                        int x = box.left + 3 + k;
                        // Columns 0..2 step down from top+5 to top+7, columns 3..6 step up from
                        // top+6 to top+3, each 3 pixels tall.
                        int y = k < 3 ? box.top + 5 + k : box.top + 7 - (k - 2);
                        b.Fill(gfx::Rect::FromSize(x, y, 1, 3), ink);
                    }
                }
                gfx::Rect label = rtl ? gfx::Rect{r.left, r.top, box.left - 4, r.bottom}
                                      : gfx::Rect{box.right + 4, r.top, r.right, r.bottom};
                DrawText(b, font, c.text, label, ink, rtl ? gfx::Align::kRight : gfx::Align::kLeft,
                         true);
                if (focused && font && !c.text.empty()) {
                    int w = std::min(font->Measure(c.text).cx + 2, label.width());
                    int h = font->height();
                    int y = r.top + (r.height() - h) / 2;
                    DottedFrame(b, rtl ? gfx::Rect::FromSize(label.right - w - 1, y, w + 2, h)
                                       : gfx::Rect::FromSize(label.left - 1, y, w + 2, h));
                }
                break;
            }
            case ControlKind::kEdit:
            case ControlKind::kCombo:
            case ControlKind::kDropDown: {
                const bool hasArrow = c.tmpl.kind != ControlKind::kEdit;
                // Disabled or read-only fields are filled in the face colour.
                b.Fill(r, c.enabled && !(c.tmpl.flags & kFlagReadOnly) ? kWindow : kFace);
                Sunken(b, r);
                gfx::Rect inner = Inset(r, 2);
                if (hasArrow) {
                    gfx::Rect arrow = rtl ? gfx::Rect{inner.left, inner.top,
                                                      inner.left + kComboArrowWidth, inner.bottom}
                                          : gfx::Rect{inner.right - kComboArrowWidth, inner.top,
                                                      inner.right, inner.bottom};
                    b.Fill(arrow, kFace);
                    Raised(b, arrow);
                    int cx = (arrow.left + arrow.right) / 2, cy = (arrow.top + arrow.bottom) / 2;
                    // Four rows 7, 5, 3 and 1 pixels wide form the down arrow.
                    for (int k = 0; k < 4; ++k)
                        b.Fill({cx - 3 + k, cy - 1 + k, cx + 4 - k, cy + k}, ink);
                    if (rtl)
                        inner.left = arrow.right;
                    else
                        inner.right = arrow.left;
                }
                std::string text =
                    c.tmpl.kind == ControlKind::kDropDown
                        ? (c.selection >= 0 ? c.items[static_cast<std::size_t>(c.selection)]
                                            : std::string())
                        : c.text;
                gfx::Rect textBox = Inset(inner, 2);
                const bool selectedLook = focused && c.tmpl.kind == ControlKind::kDropDown;
                if (selectedLook) {
                    b.Fill(Inset(inner, 1), kHighlight);
                }
                if (font && !textBox.empty()) {
                    // Long texts scroll so that the caret stays in view.
                    std::u32string w = Wide(text);
                    // The whole text is drawn into a strip and the part in view copied out. When
                    // the caret passes the box width less 2 the strip is offset: caret at 150 in a
                    // box 100 wide shifts it by 52.
                    int caretX =
                        font->Measure(std::u32string_view(w).substr(0, std::min(c.caret, w.size())))
                            .cx;
                    int full = font->Measure(w).cx;
                    int offset = 0;
                    bool editable = c.tmpl.kind != ControlKind::kDropDown;
                    if (editable && caretX > textBox.width() - 2)
                        offset = caretX - (textBox.width() - 2);
                    // The strip's background is taken from the field itself so the copy matches
                    // the field colour.
                    gfx::Bitmap strip(
                        std::max(1, full + 2), font->height(),
                        selectedLook ? kHighlight : b.pixel(textBox.left, textBox.top));
                    font->Draw(strip, w, strip.bounds(), selectedLook ? kHighlightText : ink);
                    if (editable && focused)
                        strip.Fill(gfx::Rect::FromSize(caretX, 0, 1, font->height()), kText);
                    int y = textBox.top + (textBox.height() - font->height()) / 2;
                    int visible = std::min(textBox.width(), strip.width() - offset);
                    // Right-to-left right-aligns only text that fits; longer text starts at the
                    // left edge.
                    int x = rtl && full < textBox.width() ? textBox.right - visible : textBox.left;
                    gfx::Bitmap clipped(std::max(1, visible), strip.height());
                    clipped.Blit(strip, gfx::Rect::FromSize(offset, 0, visible, strip.height()), 0,
                                 0);
                    // Keep the text inside the field vertically too.
                    int h = std::min(strip.height(), textBox.height());
                    b.Blit(clipped,
                           gfx::Rect::FromSize(0, std::max(0, -(y - textBox.top)), visible, h), x,
                           std::max(y, textBox.top));
                }
                if (selectedLook)
                    DottedFrame(b, Inset(inner, 1));
                break;
            }
            case ControlKind::kList: {
                b.Fill(r, kWindow);
                Sunken(b, r);
                gfx::Rect inner = Inset(r, 2);
                int rows = VisibleRows(c);
                for (int k = 0; k < rows; ++k) {
                    int index = c.topItem + k;
                    if (index >= static_cast<int>(c.items.size()))
                        break;
                    gfx::Rect row =
                        gfx::Rect::FromSize(inner.left, inner.top + k * rowH, inner.width(), rowH);
                    bool sel = index == c.selection;
                    // The selected row is highlighted while the list has focus and face-coloured
                    // otherwise.
                    if (sel)
                        b.Fill(row, focused ? kHighlight : kFace);
                    DrawText(b, font, c.items[static_cast<std::size_t>(index)],
                             {row.left + 2, row.top, row.right - 2, row.bottom},
                             sel && focused ? kHighlightText : ink,
                             rtl ? gfx::Align::kRight : gfx::Align::kLeft, true);
                    if (sel && focused)
                        DottedFrame(b, row);
                }
                break;
            }
            case ControlKind::kProgress: {
                b.Fill(r, kWindow);
                Sunken(b, r);
                gfx::Rect inner = Inset(r, 2);
                std::int64_t span = std::int64_t{c.rangeHigh} - c.rangeLow;
                // The 64-bit product cannot overflow: range 0..200 at 50 in 100 pixels fills 25;
                // an empty range fills nothing.
                int fill = span > 0 ? static_cast<int>((std::int64_t{c.position} - c.rangeLow) *
                                                       inner.width() / span)
                                    : 0;
                b.Fill(rtl ? gfx::Rect{inner.right - fill, inner.top, inner.right, inner.bottom}
                           : gfx::Rect{inner.left, inner.top, inner.left + fill, inner.bottom},
                       gfx::MakeColor(0x06, 0xB0, 0x25));
                break;
            }
            case ControlKind::kIcon:
                DrawIcon(b, r, c.tmpl.flags);
                break;
            case ControlKind::kSwatch:
                b.Fill(r, gfx::MakeColor((c.colour >> 16) & 0xFF, (c.colour >> 8) & 0xFF,
                                         c.colour & 0xFF));
                Sunken(b, r);
                break;
        }
    }
    // Dropped lists last, over the controls below them.
    for (const Control& c : m_controls) {
        if (!c.dropped || !c.visible)
            continue;
        gfx::Rect r = DropRect(c, rowH, m_height);
        b.Fill(r, kWindow);
        Frame(b, r, kText, kText);
        // The same first row as OnClick, so what is drawn is what a click picks.
        int first = c.items.size() > kMaxDropRows && c.selection >= kMaxDropRows
                        ? c.selection - kMaxDropRows + 1
                        : 0;
        for (int k = 0; k < kMaxDropRows; ++k) {
            int index = first + k;
            if (index >= static_cast<int>(c.items.size()))
                break;
            gfx::Rect row =
                gfx::Rect::FromSize(r.left + 1, r.top + 1 + k * rowH, r.width() - 2, rowH);
            bool sel = index == c.selection;
            if (sel)
                b.Fill(row, kHighlight);
            DrawText(b, font, c.items[static_cast<std::size_t>(index)],
                     {row.left + 2, row.top, row.right - 2, row.bottom},
                     sel ? kHighlightText : kText, rtl ? gfx::Align::kRight : gfx::Align::kLeft,
                     true);
        }
    }
    return b;
}

// ---- DialogRecorder ----

void DialogRecorder::Answer(std::int64_t code) {
    // Queues an answer that ends the next recorded dialog with code.
    m_answers.push_back([code](Dialog& d) { d.End(code); });
}

void DialogRecorder::AnswerWith(Response answer) {
    m_answers.push_back(std::move(answer));
}

void DialogRecorder::LeaveOpen() {
    // A no-op answer leaves its dialog open and keeps later answers for later dialogs.
    m_answers.push_back([](Dialog&) {});
}

void DialogRecorder::AnswerFiles(std::vector<std::string> paths) {
    m_fileAnswers.push_back(std::move(paths));
}

std::vector<std::string> DialogRecorder::NextFileAnswer() {
    // An empty list when no file answer is queued.
    if (m_fileAnswers.empty())
        return {};
    std::vector<std::string> paths = std::move(m_fileAnswers.front());
    m_fileAnswers.pop_front();
    return paths;
}

std::size_t DialogRecorder::Record(DialogRecord record) {
    m_records.push_back(std::move(record));
    // The index lets End store the result later through SetResult.
    return m_records.size() - 1;
}

void DialogRecorder::SetResult(std::size_t index, std::int64_t result) {
    if (index < m_records.size())
        m_records[index].result = result;
}

std::optional<DialogRecorder::Response> DialogRecorder::NextAnswer() {
    if (m_answers.empty())
        return std::nullopt;
    Response a = std::move(m_answers.front());
    m_answers.pop_front();
    return a;
}

void InstallRecorder(DialogRecorder* recorder) {
    M().recorder = recorder;
}

DialogRecorder* CurrentRecorder() {
    return M().recorder;
}

// ---- Running dialogs ----

std::int64_t RunModal(const DialogTemplate& tmpl, ui::WindowId owner, DialogProc proc,
                      DialogOptions options) {
    // Open from the moment it is made: its procedure and a recorder run
    // inside it before the loop starts.
    ModalScope scope;
    std::shared_ptr<Dialog> d = Open(tmpl, owner, std::move(proc), std::move(options), true);
    // -1 when the dialog could not be opened.
    if (!d)
        return -1;

    bool quit = false;
    int quitCode = 0;
    ui::Message m;
    while (!d->ended() && ui::IsWindow(d->window())) {
        // GetMessage returns false on a quit request; its code is kept and posted again after the
        // dialog closes so the outer loop also quits.
        if (!ui::GetMessage(m)) {
            quit = true;
            quitCode = static_cast<int>(static_cast<std::int64_t>(m.wParam));
            break;
        }
        // The owner and the rest of the program behave as if disabled: their
        // keyboard and mouse input is dropped, everything else runs.
        if (IsInput(m.kind) && !OwnedBy(m.window, d->window())) {
            // A key let go keeps the keyboard state true, whoever had it.
            if (m.kind == ui::kKeyUp || m.kind == ui::kSysKeyUp)
                ui::SetKeyDown(static_cast<std::uint32_t>(m.wParam), false);
            continue;
        }
        ui::TranslateMessage(m);
        ui::DispatchMessage(m);
    }
    // A loop left by a quit request or a vanished window ends the dialog with cancelCode.
    if (!d->ended())
        d->End(d->options().cancelCode);
    if (ui::IsWindow(d->window()))
        ui::DestroyWindow(d->window());
    if (quit)
        ui::PostQuitMessage(quitCode);
    return d->result();
}

ui::WindowId OpenModeless(const DialogTemplate& tmpl, ui::WindowId owner, DialogProc proc,
                          DialogOptions options) {
    std::shared_ptr<Dialog> d = Open(tmpl, owner, std::move(proc), std::move(options), false);
    // 0 when opening failed or the dialog ended during initialisation and its window was
    // destroyed.
    if (!d || !ui::IsWindow(d->window()))
        return 0;
    return d->window();
}

Dialog* DialogOf(ui::WindowId window) {
    auto it = M().dialogs.find(window);
    return it == M().dialogs.end() ? nullptr : it->second.get();
}

std::vector<ui::WindowId> OpenDialogs() {
    std::vector<ui::WindowId> out;
    for (ui::WindowId w : M().order) {
        // Skips windows that vanished without removing their entry.
        if (ui::IsWindow(w))
            out.push_back(w);
    }
    return out;
}

std::int64_t AnswerWithoutWindow(Dialog& d) {
    // Runs initialisation and a recorder's answer with no window at all; a dialog still open
    // afterwards ends with cancelCode.
    ui::Message init;
    init.kind = kInitDialog;
    d.CallProc(init);
    if (DialogRecorder* rec = M().recorder) {
        d.SetRecordIndex(rec->Record(MakeRecord(d)));
        if (auto answer = rec->NextAnswer())
            (*answer)(d);
    }
    if (!d.ended())
        d.End(d.options().cancelCode);
    return d.result();
}

int ModalDepth() {
    return M().modalDepth.load();
}

ModalScope::ModalScope() {
    // Raised for each modal run in progress and lowered when its scope ends, so nested RunModal
    // calls count up.
    ++M().modalDepth;
}

ModalScope::~ModalScope() {
    --M().modalDepth;
}

}  // namespace morvent::dialogs
