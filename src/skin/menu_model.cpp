/*
 * Builds and drives skinned popup menus and tooltips. MenuLevelView takes a skin's MENU element
 * and font, sizes one menu level to its widest caption, lays out one rectangle per item and paints
 * the background, rows, ticks, arrows and a border. MenuStack keeps the open levels as a stack
 * with level 0 the top menu; each level holds its items, view, popup window and selection, while
 * one shared face bitmap is repainted and shown whenever a selection changes. Pointer, timer and
 * key events find their level by popup handle or act on the deepest level. Choosing a command
 * closes every level before the command is sent.
 */
#include "skin/menu_model.h"

#include <algorithm>
#include <cstdlib>

#include "platform/gfx/region.h"
#include "platform/gfx/text.h"
#include "platform/ui/message.h"

namespace morvent::skin {

namespace {

// Interpolates each of the four 8-bit channels separately: t 0 gives a, t equal to span gives b.
// For a channel going from 0 to 255 with t 1 and span 2, the result is 0 + 255 * 1 / 2 = 127. A
// span of zero or less returns a and avoids a division by zero.
Color Lerp(Color a, Color b, int t, int span) {
    if (span <= 0)
        return a;
    auto ch = [&](int shift) {
        const int x = static_cast<int>((a >> shift) & 0xFF),
                  y = static_cast<int>((b >> shift) & 0xFF);
        return static_cast<Color>(x + (y - x) * t / span) << shift;
    };
    return ch(24) | ch(16) | ch(8) | ch(0);
}

// The colour of a four-corner gradient over a w x h box at (x, y).
Color GradientAt(const Gradient& g, int x, int y, int w, int h) {
    // g[0] and g[2] are the top and bottom of the left edge, g[1] and g[3] those of the right
    // edge. Spans of at least 1 keep one-pixel boxes defined, and the last row or column gets the
    // full corner colour.
    const Color left = Lerp(g[0], g[2], y, std::max(h - 1, 1));
    const Color right = Lerp(g[1], g[3], y, std::max(h - 1, 1));
    return Lerp(left, right, x, std::max(w - 1, 1));
}

// Paints the pixels of the shape closer than width to its outside with the
// gradient: a border that follows rounded corners.
void DrawShapeBorder(gfx::Bitmap& target, const gfx::Region& shape, int width, const Gradient& g) {
    // A width of zero or less draws no border.
    if (width <= 0)
        return;
    const int w = target.width(), h = target.height();
    auto inside = [&](int x, int y) {
        return x >= 0 && y >= 0 && x < w && y < h && shape.Contains(x, y);
    };
    // Only pixels of the shape's rectangles are visited, clipped to the bitmap.
    for (const gfx::Rect& r : shape.rects()) {
        for (int y = std::max(r.top, 0); y < std::min(r.bottom, h); ++y) {
            Color* row = target.row(y);
            for (int x = std::max(r.left, 0); x < std::min(r.right, w); ++x) {
                // This is a cheap test made before the eight Contains calls: a pixel at least
                // width away from every side of its own rectangle cannot be near the outside.
                if (x - r.left >= width && r.right - 1 - x >= width && y - r.top >= width &&
                    r.bottom - 1 - y >= width)
                    continue;  // deep inside its rectangle
                // A pixel stays unpainted only if all eight points at distance width, on the axes
                // and diagonals, are inside both the bitmap and the shape. A shape covering the
                // whole bitmap is therefore still bordered along the bitmap's edges.
                if (inside(x - width, y) && inside(x + width, y) && inside(x, y - width) &&
                    inside(x, y + width) && inside(x - width, y - width) &&
                    inside(x + width, y + width) && inside(x - width, y + width) &&
                    inside(x + width, y - width))
                    continue;
                // The gradient spans the whole target, not the single rectangle.
                row[x] = GradientAt(g, x, y, w, h);
            }
        }
    }
}

// A tick drawn with two strokes, 2 pixels thick, in a box of height size.
void DrawPlainCheck(gfx::Bitmap& target, int x, int cy, int size, Color c) {
    // Sizes below 6 are raised to 6. For size 9, a is 3: the short stroke descends over columns x
    // to x+3, and the long one rises over columns x+3 to x+9, from cy+2 up to cy-4. Both are two
    // pixels tall.
    const int s = std::max(size, 6);
    const int a = s / 3;  // the short stroke
    for (int i = 0; i <= a; ++i) {
        target.setPixel(x + i, cy + i - 1, c);
        target.setPixel(x + i, cy + i, c);
    }
    for (int i = 0; i <= s - a; ++i) {
        target.setPixel(x + a + i, cy + a - i - 1, c);
        target.setPixel(x + a + i, cy + a - i, c);
    }
}

// A small triangle pointing right, centred on (cx, cy).
void DrawPlainArrow(gfx::Bitmap& target, int cx, int cy, int size, Color c) {
    // Each column is one pixel wide and shrinks by two toward the tip. For size 8, half is 4, and
    // the columns cx-2 to cx+2 are 9, 7, 5, 3 and 1 pixels tall.
    const int half = std::max(size / 2, 2);
    for (int i = 0; i <= half; ++i) {
        const int x = cx - half / 2 + i;
        target.Fill({x, cy - (half - i), x + 1, cy + (half - i) + 1}, c);
    }
}

// Hidden items take no space. Separators and rows are at least 1 pixel tall, even when the skin
// gives zero or less.
int VisibleHeight(const MenuItem& item, const MenuElement& m) {
    if (item.hidden)
        return 0;
    return item.separator ? std::max(m.separatorHeight, 1) : std::max(m.height, 1);
}

}  // namespace

// The first tab switches output to the shortcut, and later tabs are kept as text. "&&" becomes one
// '&', while a single '&' is dropped, trailing or not. For example, "Save &As\tCtrl+S" gives "Save
// As" and "Ctrl+S".
void SplitCaption(std::string_view caption, std::string* text, std::string* shortcut) {
    text->clear();
    shortcut->clear();
    std::string* out = text;
    for (std::size_t i = 0; i < caption.size(); ++i) {
        const char c = caption[i];
        if (c == '\t' && out == text) {
            out = shortcut;
            continue;
        }
        if (c == '&') {
            if (i + 1 < caption.size() && caption[i + 1] == '&') {
                out->push_back('&');
                ++i;
            }
            continue;
        }
        out->push_back(c);
    }
}

bool Selectable(const MenuItem& item) {
    return !item.separator && !item.disabled && !item.hidden;
}

// Steps through the items with wrap-around. An out-of-range from starts just before the first item
// (going forward) or just after the last (going back), so from -1 with step 1 finds the first
// selectable item. Only the first kMaxMenuItems count. When nothing is found, or step is 0, from
// is returned unchanged.
int StepSelection(const MenuList& items, int from, int step) {
    const int n = static_cast<int>(std::min(items.size(), kMaxMenuItems));
    if (n == 0 || step == 0)
        return from;
    int i = from < 0 || from >= n ? (step > 0 ? -1 : n) : from;
    // Hidden items use up no tries: the skins list keeps twenty hidden rows
    // before "Load" and "Base", which would otherwise be out of reach.
    int tries = 0;
    // Visible items that cannot be selected, such as separators and disabled rows, count toward
    // kMaxMenuSteps.
    for (int k = 0; k < n && tries < kMaxMenuSteps; ++k) {
        // The double modulo keeps the index non-negative when stepping back: i 0, step -1 and n 5
        // give ((-1 % 5) + 5) % 5 = 4.
        i = ((i + step) % n + n) % n;
        const MenuItem& item = items[static_cast<std::size_t>(i)];
        if (Selectable(item))
            return i;
        if (!item.hidden)
            ++tries;
    }
    return from;
}

// A menu running past the right edge flips. A submenu moves to the left of its parent, overlapping
// it by overlap; a top menu ends at the anchor instead of starting there. For example, with screen
// right 1024, anchor x 900 and width 200, x becomes 700. A menu running past the bottom is raised
// to sit on the bottom edge.
gfx::Rect PlaceMenu(gfx::Size size, gfx::Point anchor, const gfx::Rect& screen,
                    const gfx::Rect* parent, int overlap) {
    int x = anchor.x, y = anchor.y;
    if (x + size.cx > screen.right)
        x = parent ? parent->left - size.cx + overlap : anchor.x - size.cx;
    if (y + size.cy > screen.bottom)
        y = screen.bottom - size.cy;
    // The left and top clamps come last, so a menu larger than the screen keeps its top-left
    // corner visible. Coordinates also stay non-negative even when the screen's left or top is
    // negative.
    x = std::max(x, std::max(screen.left, 0));
    y = std::max(y, std::max(screen.top, 0));
    return gfx::Rect::FromSize(x, y, size.cx, size.cy);
}

// Only the listed members are assigned into a freshly made Skin; any others keep their defaults.
// The copy becomes owned by the view's own runtime.
std::unique_ptr<Skin> CopySkin(const Skin& skin) {
    auto copy = std::make_unique<Skin>();
    copy->kind = skin.kind;
    copy->switches = skin.switches;
    copy->balanceBitmap = skin.balanceBitmap;
    copy->menuBitmap = skin.menuBitmap;
    copy->tooltip = skin.tooltip;
    copy->bitmaps = skin.bitmaps;
    copy->folder = skin.folder;
    return copy;
}

// ---- MenuLevelView ----

std::unique_ptr<MenuLevelView> MenuLevelView::Make(const Skin& menuSkin, const MenuList& items) {
    std::unique_ptr<MenuLevelView> view(new MenuLevelView());
    // The runtime gets a callback that ignores both arguments.
    view->m_runtime =
        std::make_unique<SkinRuntime>(CopySkin(menuSkin), [](std::uint32_t, std::uint32_t) {});
    const MenuElement* m = view->m_runtime->Menu();
    // Without a MENU element in the skin there is no view. The element is then copied, so the view
    // keeps its own values.
    if (!m)
        return nullptr;
    view->m_element = *m;
    const MenuElement& e = view->m_element;
    gfx::FontDesc desc;
    desc.face = e.font;
    // With no explicit font height the row height sets it: rows of 24 give 21. The value is capped
    // at kMaxFontHeight and passed negated.
    const int fontHeight = e.fontHeight > 0 ? e.fontHeight : std::max(e.height * 7 / 8, 1);
    desc.height = -std::min(fontHeight, gfx::kMaxFontHeight);
    desc.weight = e.fontBold;
    auto font = gfx::OpenFont(desc);
    // If the font cannot be opened, no view is made.
    if (!font)
        return nullptr;
    view->m_font = std::move(*font);

    // The widest caption: its text, a gap and its shortcut; then the check
    // column before it and the arrow column after it.
    const std::size_t n = std::min(items.size(), kMaxMenuItems);
    const int gap = view->m_font->height();
    // The running height is capped at each step, so a long list cannot overflow the sum.
    int textWidth = 0, itemsHeight = 1;
    for (std::size_t i = 0; i < n; ++i) {
        const MenuItem& it = items[i];
        itemsHeight = std::min(itemsHeight + VisibleHeight(it, e), kMaxMenuExtent);
        // Hidden items and separators add height but no width.
        if (it.hidden || it.separator)
            continue;
        int w = view->m_font->Measure(it.text).cx;
        if (!it.shortcut.empty())
            w += gap + view->m_font->Measure(it.shortcut).cx;
        textWidth = std::max(textWidth, w);
    }
    // The item area sits inside the inner rectangle by the MENU corners.
    const gfx::Point tl = Evaluate(e.topLeft, {});
    const gfx::Point br = Evaluate(e.bottomRight, {});
    // The width adds the check and arrow columns plus tl.x minus br.x. For example, a tl.x of 4
    // and a br.x of -4 add 8 pixels.
    const int innerW =
        std::clamp(textWidth + std::max(e.iconWidth, 0) + std::max(e.popupWidth, 0) + tl.x - br.x,
                   1, kMaxMenuExtent);
    const int innerH = std::clamp(itemsHeight + tl.y - br.y, 1, kMaxMenuExtent);
    // The runtime turns the inner size into a window size, which is clamped and set. inner() is
    // read back afterwards, so the rows use the inner rectangle the runtime actually laid out.
    const gfx::Rect window = view->m_runtime->WindowFromInner({0, 0, innerW, innerH});
    view->m_runtime->SetWindowSize(std::clamp(window.width(), 1, kMaxMenuExtent),
                                   std::clamp(window.height(), 1, kMaxMenuExtent));
    const gfx::Rect inner = view->m_runtime->inner();
    const gfx::Point a = Evaluate(e.topLeft, inner);
    const gfx::Point b = Evaluate(e.bottomRight, inner);
    int y = a.y;
    view->m_items.reserve(n);
    // Every item gets an entry, hidden ones an empty rectangle, so indices in m_items match those
    // in items. Visible rows are stacked from a.y and span a.x to b.x.
    for (std::size_t i = 0; i < n; ++i) {
        const int h = VisibleHeight(items[i], e);
        view->m_items.push_back(h ? gfx::Rect{a.x, y, b.x, y + h} : gfx::Rect{});
        y += h;
    }
    return view;
}

// Returns -1 when no row holds the point.
int MenuLevelView::ItemAt(int x, int y) const {
    for (std::size_t i = 0; i < m_items.size(); ++i)
        if (m_items[i].Contains(x, y))
            return static_cast<int>(i);
    return -1;
}

// An out-of-range index gives an empty rectangle.
gfx::Rect MenuLevelView::ItemRect(int index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= m_items.size())
        return {};
    return m_items[static_cast<std::size_t>(index)];
}

// The layers are drawn in order: the MENU background gradient, the runtime's skin painting, the
// rows, and finally the border on top.
void MenuLevelView::Paint(gfx::Bitmap& target, const MenuList& items, int selected) const {
    const MenuElement& e = m_element;
    const gfx::Rect all = target.bounds();
    FillGradient(target, all, e.back);
    m_runtime->Paint(target);
    const Skin& skin = m_runtime->skin();
    const int fontH = m_font->height();
    for (std::size_t i = 0; i < m_items.size() && i < items.size(); ++i) {
        const gfx::Rect r = m_items[i];
        const MenuItem& it = items[i];
        if (r.empty())
            continue;
        if (it.separator) {
            // The separator line is a sixth of the row height (at least 1), inset 4 pixels and
            // centred. A 12-pixel row gives a 2-pixel line starting 5 pixels down.
            const int thick = std::max(1, r.height() / 6);
            const int mid = r.top + (r.height() - thick) / 2;
            FillGradient(target, {r.left + 4, mid, r.right - 4, mid + thick}, e.separator);
            continue;
        }
        const bool active = static_cast<int>(i) == selected;
        if (active)
            FillGradient(target, r, e.active);
        // Disabled wins over active for both the text colour and the shortcut colour.
        const Color text = it.disabled ? e.grayColor : active ? e.activeColor : e.textColor;
        const Color key = it.disabled ? e.grayColor : active ? e.keyActiveColor : e.keyColor;
        const int textTop = r.top + (r.height() - fontH) / 2;
        // The text box lies between the check column and the arrow column; the shortcut is
        // right-aligned in the same box.
        const gfx::Rect textBox{r.left + e.iconWidth, textTop, r.right - e.popupWidth,
                                textTop + fontH};
        m_font->Draw(target, it.text, textBox, text);
        if (!it.shortcut.empty())
            m_font->Draw(target, it.shortcut, textBox, key, gfx::Align::kRight);
        if (it.checked) {
            // The skin's check bitmap is drawn at its own size at iconX, vertically centred. A
            // drawn tick is used only when the skin has none.
            if (const SkinBitmap* b = skin.bitmap(active ? e.activeCheck : e.check)) {
                const gfx::Bitmap& p = b->pixels;
                DrawScaled(
                    target, p,
                    gfx::Rect::FromSize(r.left + e.iconX, r.top + (r.height() - p.height()) / 2,
                                        p.width(), p.height()));
            } else {
                // The tick takes the check column width minus iconX and 4, at least 6, but no more
                // than half the row. With iconWidth 20, iconX 2 and a 20-pixel row, that is
                // min(14, 10) = 10.
                const int size = std::min(std::max(e.iconWidth - e.iconX - 4, 6), r.height() / 2);
                DrawPlainCheck(target, r.left + std::max(e.iconX, 1), r.top + r.height() / 2, size,
                               text);
            }
        }
        if (it.popup) {
            if (const SkinBitmap* b = skin.bitmap(active ? e.activePopup : e.popup)) {
                const gfx::Bitmap& p = b->pixels;
                DrawScaled(target, p,
                           gfx::Rect::FromSize(
                               r.right - e.popupWidth + (e.popupWidth - p.width()) / 2,
                               r.top + (r.height() - p.height()) / 2, p.width(), p.height()));
            } else {
                // The fallback arrow is centred in a column at least 8 wide and is a third of the
                // row height, at most 8.
                DrawPlainArrow(target, r.right - std::max(e.popupWidth, 8) / 2,
                               r.top + r.height() / 2, std::min(r.height() / 3, 8), text);
            }
        }
    }
    const std::optional<gfx::Region> shape = Shape();
    // The border follows the runtime's shape when it has one, otherwise the whole bitmap.
    DrawShapeBorder(target, shape ? *shape : gfx::Region(all), e.borderWidth, e.borderColor);
}

// ---- MenuStack ----

bool MenuStack::OpenTop(const MenuList& items, gfx::Point anchor, int barIndex, bool selectFirst) {
    // Whatever was open is closed first. On failure m_barIndex therefore stays -1.
    CloseAll();
    if (!OpenLevel(items, anchor, nullptr, selectFirst))
        return false;
    m_barIndex = barIndex;
    return true;
}

bool MenuStack::OpenLevel(const MenuList& items, gfx::Point anchor, const gfx::Rect* parent,
                          bool selectFirst) {
    if (!m_skin)
        return false;
    Level level;
    level.items = items;
    // Items past kMaxMenuItems are dropped before the view is built.
    if (level.items.size() > kMaxMenuItems)
        level.items.resize(kMaxMenuItems);
    level.view = MenuLevelView::Make(*m_skin, level.items);
    if (!level.view)
        return false;
    if (parent) {
        // The submenu's first item lines up with the item that opened it.
        for (std::size_t i = 0; i < level.items.size(); ++i) {
            const gfx::Rect r = level.view->ItemRect(static_cast<int>(i));
            if (!r.empty()) {
                // The caller passes the top of the opening item, so subtracting the first visible
                // row's offset puts that row level with it.
                anchor.y -= r.top;
                break;
            }
        }
    }
    level.rect = PlaceMenu(level.view->size(), anchor, m_windows.Screen(), parent,
                           level.view->element().overlap);
    // With selectFirst the first selectable item is selected, otherwise none.
    level.selected = selectFirst ? StepSelection(level.items, -1, 1) : -1;
    // The single face bitmap is reallocated to this level's size, painted, and handed to the new
    // window.
    m_face = gfx::Bitmap(level.rect.width(), level.rect.height());
    level.view->Paint(m_face, level.items, level.selected);
    std::vector<gfx::Rect> rects;
    const std::optional<gfx::Region> shape = level.view->Shape();
    if (shape)
        rects = shape->rects();
    // Shape rectangles make the window non-rectangular; without a shape, null is passed.
    level.window = m_windows.CreatePopup(level.rect, shape ? &rects : nullptr, m_face);
    // A handle of 0 means failure. The level is pushed only once its window exists.
    if (!level.window)
        return false;
    m_levels.push_back(std::move(level));
    return true;
}

// A popup handle of 0 never matches; -1 means the popup is not one of this stack's levels.
int MenuStack::LevelOf(std::uint32_t popup) const {
    for (std::size_t i = 0; i < m_levels.size(); ++i)
        if (popup && m_levels[i].window == popup)
            return static_cast<int>(i);
    return -1;
}

int MenuStack::Selected(std::size_t level) const {
    return level < m_levels.size() ? m_levels[level].selected : -1;
}

gfx::Rect MenuStack::LevelRect(std::size_t level) const {
    return level < m_levels.size() ? m_levels[level].rect : gfx::Rect{};
}

std::uint32_t MenuStack::LevelWindow(std::size_t level) const {
    return level < m_levels.size() ? m_levels[level].window : 0;
}

// Levels are closed deepest first until only level of them remain. Each timer is stopped before
// its window is destroyed.
void MenuStack::CloseFrom(std::size_t level) {
    while (m_levels.size() > level) {
        // Taken off the stack first: destroying the window may bring
        // messages back here.
        const std::uint32_t window = m_levels.back().window;
        m_levels.pop_back();
        m_windows.StopTimer(window);
        m_windows.DestroyPopup(window);
    }
    // The level left on top no longer has an open child. A level of 0, or one beyond the stack,
    // resets nothing.
    if (level > 0 && level <= m_levels.size())
        m_levels[level - 1].openedChild = -1;
}

void MenuStack::CloseAll() {
    CloseFrom(0);
    // m_barIndex -1 marks the menu as not opened from the bar.
    m_barIndex = -1;
}

void MenuStack::Repaint(Level& level) {
    // The face is shared by all levels, so it is reallocated only when this level's size differs
    // from the last one painted.
    if (m_face.width() != level.rect.width() || m_face.height() != level.rect.height())
        m_face = gfx::Bitmap(level.rect.width(), level.rect.height());
    level.view->Paint(m_face, level.items, level.selected);
    m_windows.ShowFace(level.window, m_face);
}

// level must be an open level; it is indexed without a check. Selecting the current item again
// skips the repaint.
void MenuStack::Select(std::size_t level, int index) {
    Level& l = m_levels[level];
    if (l.selected == index)
        return;
    l.selected = index;
    Repaint(l);
}

bool MenuStack::OpenChild(std::size_t level, bool selectFirst) {
    const int sel = m_levels[level].selected;
    // Only a selected item with a submenu opens one.
    if (sel < 0 || !m_levels[level].items[static_cast<std::size_t>(sel)].popup)
        return false;
    // Any deeper levels, including a previously opened child, are closed first.
    CloseFrom(level + 1);
    const Level& l = m_levels[level];
    const gfx::Rect item = l.view->ItemRect(sel);
    const gfx::Rect parent = l.rect;
    const int overlap = l.view->element().overlap;
    // The rectangles and submenu are copied out because OpenLevel's push may move m_levels and
    // leave l dangling. For the same reason m_levels[level] is indexed again afterwards.
    const MenuList items = l.items[static_cast<std::size_t>(sel)].submenu;
    if (!OpenLevel(items, {parent.right - overlap, parent.top + item.top}, &parent, selectFirst))
        return false;
    m_levels[level].openedChild = sel;
    return true;
}

// A popup item opens its submenu unless that submenu is already open; from the keyboard its first
// item is preselected. Other items need to be selectable and carry a nonzero command.
void MenuStack::Choose(std::size_t level, bool fromKeyboard) {
    const Level& l = m_levels[level];
    if (l.selected < 0)
        return;
    const MenuItem& item = l.items[static_cast<std::size_t>(l.selected)];
    if (item.popup) {
        if (l.openedChild != l.selected)
            OpenChild(level, fromKeyboard);
        return;
    }
    if (!Selectable(item) || !item.command)
        return;
    // The command is copied before CloseAll destroys the level holding item, and it is sent only
    // after all menus are gone.
    const std::uint32_t command = item.command;
    CloseAll();
    m_windows.Command(command);
}

void MenuStack::MouseMove(std::uint32_t popup, int x, int y) {
    const int index = LevelOf(popup);
    if (index < 0)
        return;
    Level& l = m_levels[static_cast<std::size_t>(index)];
    // The level appears under a resting pointer: that is no choice yet.
    if (!l.movedOnce) {
        l.movedOnce = true;
        return;
    }
    // Each counted move is reported as activity.
    m_windows.Activity();
    if (index > 0) {
        // On its way into this level the pointer crossed other items of the
        // parent: the parent keeps the item that opened this level.
        Level& parent = m_levels[static_cast<std::size_t>(index) - 1];
        // Stopping the parent's delay timer keeps an item the pointer crossed from opening or
        // closing a submenu.
        m_windows.StopTimer(parent.window);
        if (parent.openedChild >= 0 && parent.selected != parent.openedChild)
            Select(static_cast<std::size_t>(index) - 1, parent.openedChild);
    }
    int item = l.view->ItemAt(x, y);
    // A separator, a disabled row or empty space clears the selection.
    if (item >= 0 && !Selectable(l.items[static_cast<std::size_t>(item)]))
        item = -1;
    // An unchanged item does not restart the timer.
    if (item == l.selected)
        return;
    Select(static_cast<std::size_t>(index), item);
    // When the delay expires, Timer opens or closes the submenu for the new selection.
    m_windows.StartTimer(popup, kSubmenuDelayMs);
}

void MenuStack::LeftButtonUp(std::uint32_t popup, int x, int y) {
    const int index = LevelOf(popup);
    if (index < 0)
        return;
    Level& l = m_levels[static_cast<std::size_t>(index)];
    const int item = l.view->ItemAt(x, y);
    // Releases over no item or a non-selectable one are ignored.
    if (item < 0 || !Selectable(l.items[static_cast<std::size_t>(item)]))
        return;
    Select(static_cast<std::size_t>(index), item);
    // false means a submenu opens with nothing preselected.
    Choose(static_cast<std::size_t>(index), false);
}

void MenuStack::Timer(std::uint32_t popup) {
    const int index = LevelOf(popup);
    if (index < 0)
        return;
    // The timer fires once: it is stopped on arrival.
    m_windows.StopTimer(popup);
    const std::size_t level = static_cast<std::size_t>(index);
    const Level& l = m_levels[level];
    if (l.selected >= 0 && l.items[static_cast<std::size_t>(l.selected)].popup) {
        if (l.openedChild != l.selected)
            OpenChild(level, false);
    } else if (l.openedChild >= 0) {
        CloseFrom(level + 1);
    }
}

// Keys act on the deepest level only. The result is false only when no menu is open, so an open
// menu consumes every key.
bool MenuStack::Key(std::uint32_t key) {
    if (m_levels.empty())
        return false;
    const std::size_t level = m_levels.size() - 1;
    Level& l = m_levels[level];
    switch (key) {
        case ui::kKeyUpArrow:
            Select(level, StepSelection(l.items, l.selected, -1));
            break;
        case ui::kKeyDownArrow:
            Select(level, StepSelection(l.items, l.selected, 1));
            break;
        case ui::kKeyReturn:
            Choose(level, true);
            break;
        case ui::kKeyRightArrow:
            // Right opens the selected submenu with its first item preselected; in a menu opened
            // from the bar, it otherwise moves to the next bar menu.
            if (l.selected >= 0 && l.items[static_cast<std::size_t>(l.selected)].popup)
                OpenChild(level, true);
            else if (m_barIndex >= 0 && onBarMove)
                onBarMove(1);
            break;
        case ui::kKeyLeftArrow:
            // Left closes the deepest submenu. At the top level it moves the bar back, or closes
            // the menu when not opened from the bar.
            if (level > 0)
                CloseFrom(level);
            else if (m_barIndex >= 0 && onBarMove)
                onBarMove(-1);
            else
                CloseAll();
            break;
        case ui::kKeyEscape:
            // Escape closes only the deepest level, and at the top level closes everything.
            if (level > 0)
                CloseFrom(level);
            else
                CloseAll();
            break;
        default:
            break;  // an open menu keeps the other keys from the player
    }
    return true;
}

// ---- Tooltips ----

gfx::Rect PlaceTooltip(gfx::Size text, const gfx::Rect& control, gfx::Point pointer,
                       const gfx::Rect& screen) {
    // The box is 4/3 of the text height, and its width is the text width plus half the box height:
    // text of 90 by 12 gives 98 by 16. It goes 4 pixels above the pointer, but moves below the
    // control when that spot is within 64 pixels of it.
    const int h = std::max(text.cy * 4 / 3, 1);
    const int w = std::max(text.cx + h / 2, 1);
    int top = pointer.y - 4 - h;
    const int below = control.bottom + 6;
    if (std::abs(below - top) < 64)
        top = below;
    int left = pointer.x;
    // The right and bottom clamps run before the left and top ones, so the top-left corner stays
    // on screen when the box does not fit.
    left = std::min(left, screen.right - w);
    top = std::min(top, screen.bottom - h);
    left = std::max(left, screen.left);
    top = std::max(top, screen.top);
    return gfx::Rect::FromSize(left, top, w, h);
}

gfx::Region TooltipShape(gfx::Size size, int radius) {
    // The radius is clamped to 0 to 1024 and doubled into the corner ellipse size.
    const int d = std::clamp(radius, 0, 1024) * 2;
    return gfx::Region::FromRoundRect({0, 0, size.cx, size.cy}, d, d);
}

void PaintTooltip(gfx::Bitmap& target, const TooltipLook& look, const gfx::Font& font,
                  std::string_view text) {
    const gfx::Rect all = target.bounds();
    FillGradient(target, all, look.ground);
    const int th = font.Measure(text).cy;
    const int top = (all.height() - th) / 2;
    font.Draw(target, text, {0, top, all.width(), top + th}, look.textColor, gfx::Align::kCenter);
    const Color b = look.borderColor;
    // The border follows the same rounded shape in one colour, since all four gradient corners are
    // equal.
    DrawShapeBorder(target, TooltipShape({all.width(), all.height()}, look.radius),
                    look.borderWidth, Gradient{b, b, b, b});
}

}  // namespace morvent::skin
