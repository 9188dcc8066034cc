#pragma once
// The dialog manager: a dialog template becomes a window of the window system
// (class "MorventDialog") that draws its controls itself with our text
// rendering, moves the keyboard focus with Tab and Shift+Tab, presses the
// default button on Enter and the cancel button on Esc, and reports what the
// user does to a dialog procedure by control identifier.
//
// A modal dialog runs a nested message loop that dispatches every message of
// the thread (posted commands, timers, paint), so the picture keeps moving
// and timers keep ticking; only keyboard and mouse input meant for other
// windows is held back while it runs, as if its owner were disabled.
//
// Tests and headless runs: with the SDL offscreen driver dialogs draw like any
// window; with a DialogRecorder installed every dialog and message box is
// recorded with its texts, and the recorder answers it.
//
// Threads: everything here belongs to the user-interface thread.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dialogs/dialog_template.h"
#include "platform/gfx/bitmap.h"
#include "platform/gfx/text.h"
#include "platform/ui/window_system.h"

namespace morvent::dialogs {

// End codes of the usual buttons.
inline constexpr std::int64_t kIdOk = 1;
inline constexpr std::int64_t kIdCancel = 2;
inline constexpr std::int64_t kIdYes = 6;
inline constexpr std::int64_t kIdNo = 7;

// Sent to the dialog procedure once the controls exist, before the window
// shows: the place to fill them.
inline constexpr std::uint32_t kInitDialog = 0x0110;

// Notification codes: the high word of a kCommand message's wParam; the low
// word is the control's identifier.
enum Notification : std::uint32_t {
    kClicked = 0,        // a button or check box was pressed
    kSelChange = 1,      // a list or combo box has a new selection
    kDoubleClick = 2,    // a list entry was double-clicked
    kEditChange = 0x300  // the text of an edit field or editable combo box changed
};
inline std::uint32_t NotificationOf(const ui::Message& m) {
    return static_cast<std::uint32_t>((m.wParam >> 16) & 0xFFFF);
}

// The control that holds a message box's text.
inline constexpr std::uint32_t kMessageTextId = 0xFFFE;

// The window class every dialog window belongs to.
inline constexpr const char* kDialogClass = "MorventDialog";

// Looks a language key up; the dialog shows what it returns.
using TextSource = std::function<std::string(std::string_view key)>;

class Dialog;
// The dialog procedure: kInitDialog, kCommand (control identifier and
// notification), kTimer, kClose and messages posted to the dialog window.
// True when it handled the message. Unhandled, commands kIdOk and kIdCancel
// and the press of a button marked default or cancel end the dialog with
// the button's identifier, and kClose acts as Esc.
using DialogProc = std::function<bool(Dialog&, const ui::Message&)>;

struct DialogOptions {
    // Names the dialog in records and errors ("131", "MessageBox").
    std::string name;
    // Texts of the language keys; empty shows the keys themselves.
    TextSource text;
    // Lays the dialog out mirrored, for right-to-left languages: controls
    // stand from the right edge, texts align right, check boxes sit right.
    bool rightToLeft = false;
    // What the dialog ends with when it is closed, and what a recorder with
    // no answer left gives it.
    std::int64_t cancelCode = kIdCancel;
    // For message boxes: what the recorder notes about them.
    bool messageBox = false;
};

class Dialog;
// Runs a dialog that has no window (the window system is not running): the
// recorder's response, if any, then the dialog as it ended. Message boxes use
// it to answer when there is no desktop to ask.
std::int64_t AnswerWithoutWindow(Dialog& dialog);

// One control as the dialog keeps it.
struct Control {
    ControlTemplate tmpl;
    ControlRect rect;  // laid out: mirrored in a right-to-left dialog
    std::string text;  // UTF-8
    bool enabled = true;
    bool visible = true;
    bool checked = false;
    std::vector<std::string> items;  // list, combo and drop-down entries
    int selection = -1;
    int topItem = 0;                                  // first visible list row
    bool dropped = false;                             // a combo or drop-down showing its list
    std::size_t caret = 0;                            // edit fields: code points before the caret
    int rangeLow = 0, rangeHigh = 100, position = 0;  // progress bars
    std::uint32_t colour = 0;                         // swatches: 0xRRGGBB
    std::shared_ptr<gfx::Font> font;  // static texts: their own font, or the dialog's
};

class Dialog {
public:
    Dialog(const DialogTemplate& tmpl, DialogOptions options, DialogProc proc);
    Dialog(const Dialog&) = delete;
    Dialog& operator=(const Dialog&) = delete;

    ui::WindowId window() const { return m_window; }
    const std::string& name() const { return m_options.name; }
    const DialogOptions& options() const { return m_options; }
    int width() const { return m_width; }
    int height() const { return m_height; }

    const std::string& caption() const { return m_caption; }
    void SetCaption(std::string text);

    // Control helpers. Each returns false (or an empty value) for an
    // identifier the dialog does not have or a control of the wrong kind.
    bool HasItem(std::uint32_t id) const { return FindControl(id) != nullptr; }
    const Control* Item(std::uint32_t id) const { return FindControl(id); }
    const std::vector<Control>& controls() const { return m_controls; }
    bool SetItemText(std::uint32_t id, std::string text);
    std::string ItemText(std::uint32_t id) const;
    bool SetItemInt(std::uint32_t id, std::int64_t value);
    // The control's text as a whole decimal number (blanks around it are
    // allowed); nothing when it is not one or does not fit.
    std::optional<std::int64_t> ItemInt(std::uint32_t id) const;
    bool CheckItem(std::uint32_t id, bool checked);
    bool IsChecked(std::uint32_t id) const;
    bool EnableItem(std::uint32_t id, bool enabled);
    bool ShowItem(std::uint32_t id, bool visible);
    // Lists, combo and drop-down boxes. AddString returns the new index or -1.
    int AddString(std::uint32_t id, std::string text);
    bool ResetContent(std::uint32_t id);
    int ItemCount(std::uint32_t id) const;
    std::string ItemString(std::uint32_t id, int index) const;
    // -1 clears the selection; an index past the end fails.
    bool SetSelection(std::uint32_t id, int index);
    int Selection(std::uint32_t id) const;
    // Progress bars; the position is kept inside the range.
    bool SetRange(std::uint32_t id, int low, int high);
    bool SetPosition(std::uint32_t id, int position);
    int Position(std::uint32_t id) const;
    // Static texts: the font it is drawn in (null: the dialog's), such as a
    // font chooser's sample.
    bool SetItemFont(std::uint32_t id, std::shared_ptr<gfx::Font> font);
    // Swatches: the colour shown, 0xRRGGBB.
    bool SetSwatch(std::uint32_t id, std::uint32_t rgb);
    std::uint32_t Swatch(std::uint32_t id) const;

    // Keyboard focus: a control that can take it (enabled, visible, not
    // static, group, progress or icon).
    bool SetFocus(std::uint32_t id);
    std::uint32_t Focus() const;

    // Ends the dialog with this code: a modal loop returns it, a modeless
    // dialog's window is destroyed once the current message is done.
    void End(std::int64_t code);
    bool ended() const { return m_ended; }
    std::int64_t result() const { return m_result; }

    // Draws the dialog as it stands.
    gfx::Bitmap Render() const;

    // The window procedure's work, public for the manager.
    std::int64_t HandleMessage(const ui::Message& m);
    void AttachWindow(ui::WindowId id) { m_window = id; }
    bool CallProc(const ui::Message& m);
    void SetModal(bool modal) { m_modal = modal; }
    void SetRecordIndex(std::size_t index) { m_recordIndex = index; }
    // Focuses the first control that takes the focus, unless one has it.
    void FocusFirst();

private:
    Control* FindControl(std::uint32_t id);
    const Control* FindControl(std::uint32_t id) const;
    Control* FocusedControl();
    bool CanFocus(const Control& c) const;
    void MoveFocus(bool backwards);
    void Changed();
    void Command(std::uint32_t id, std::uint32_t notification);
    void PressButton(Control& c);
    void OnKey(std::uint32_t key);
    void OnChar(char32_t c);
    void OnClick(int x, int y, bool doubleClick);
    void SelectItem(Control& c, int index, bool notify);
    void EditKey(Control& c, std::uint32_t key);
    int VisibleRows(const Control& c) const;
    std::string Lookup(const std::string& key) const;

    DialogOptions m_options;
    DialogProc m_proc;
    int m_width = 0;
    int m_height = 0;
    std::string m_caption;
    std::vector<Control> m_controls;
    std::size_t m_focus = static_cast<std::size_t>(-1);  // index into m_controls
    ui::WindowId m_window = 0;
    bool m_ended = false;
    std::int64_t m_result = 0;
    int m_pressed = -1;  // index of the button held down by the mouse
    bool m_modal = false;
    std::optional<std::size_t> m_recordIndex;  // in the recorder installed when it opened
};

// What a recorder noted about one dialog or message box when it opened.
struct DialogRecord {
    std::string name;
    bool messageBox = false;
    std::string caption;
    // Every control's text by identifier, as it stood once the dialog was
    // initialised (controls without an identifier are left out).
    std::map<std::uint32_t, std::string> texts;
    // Message boxes: the text, the icon's flag and the buttons' identifiers.
    std::string message;
    std::uint32_t icon = 0;
    std::vector<std::int64_t> buttons;
    // File dialogs: whether a folder was asked for, and where it starts.
    bool folder = false;
    std::string start;
    // How it ended; unset while it is still open.
    std::optional<std::int64_t> result;
};

// Watches dialogs and answers them, for tests and headless runs. Installed,
// every dialog and message box is recorded as it opens, then given the next
// queued answer: an answer may end it (the usual case) or leave it running,
// for a test that drives it with messages. With no answer queued, a modal
// dialog ends at once with its cancel code, so that nothing waits for a user.
class DialogRecorder {
public:
    using Response = std::function<void(Dialog&)>;
    // Ends the next dialog with this code.
    void Answer(std::int64_t code);
    // Runs a function on the next dialog once it is initialised.
    void AnswerWith(Response response);
    // Leaves the next dialog running.
    void LeaveOpen();
    // The paths the next file dialog returns (empty: cancelled). File
    // dialogs with no answer queued are cancelled.
    void AnswerFiles(std::vector<std::string> paths);

    const std::vector<DialogRecord>& records() const { return m_records; }
    void Clear() { m_records.clear(); }

    // The manager's side.
    std::size_t Record(DialogRecord record);
    void SetResult(std::size_t index, std::int64_t result);
    // The next answer, or nothing when none is queued.
    std::optional<Response> NextAnswer();
    std::vector<std::string> NextFileAnswer();

private:
    std::vector<DialogRecord> m_records;
    std::deque<Response> m_answers;
    std::deque<std::vector<std::string>> m_fileAnswers;
};

// Installs a recorder (nullptr removes it). The caller keeps it alive.
void InstallRecorder(DialogRecorder* recorder);
DialogRecorder* CurrentRecorder();

// Runs a modal dialog owned by owner (0: none) and returns its end code; -1
// when the window system is not running or the window cannot be made. A quit
// request that arrives while it runs ends it with its cancel code and is
// passed on to the loop outside.
std::int64_t RunModal(const DialogTemplate& tmpl, ui::WindowId owner, DialogProc proc,
                      DialogOptions options);

// Opens a modeless dialog: it lives until it ends or its window is destroyed.
// Its window, or 0.
ui::WindowId OpenModeless(const DialogTemplate& tmpl, ui::WindowId owner, DialogProc proc,
                          DialogOptions options);

// The dialog behind a dialog window, or nullptr.
Dialog* DialogOf(ui::WindowId window);
// The dialog windows open now, oldest first.
std::vector<ui::WindowId> OpenDialogs();
// How many modal loops (dialogs, message boxes, file choosers) are running
// now. It drops back when each ends, so "a dialog is open" is
// ModalDepth() > 0 for as long as that is true, and no longer. Any thread
// may read it (the playback thread holds the cursor countdown meanwhile).
int ModalDepth();

// Counts one modal loop for ModalDepth while it lives (user-interface thread).
class ModalScope {
public:
    ModalScope();
    ~ModalScope();
    ModalScope(const ModalScope&) = delete;
    ModalScope& operator=(const ModalScope&) = delete;
};

// The font dialogs draw their texts with; nullptr when the system has none.
inline constexpr int kDialogFontHeight = -12;
std::shared_ptr<gfx::Font> DialogFont();
// Breaks text at blanks so that each line fits width pixels; a word longer
// than that keeps a line of its own.
std::string WrapText(const gfx::Font& font, const std::string& text, int width);

}  // namespace morvent::dialogs
