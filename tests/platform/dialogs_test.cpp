// The dialog manager on the window system without a desktop: templates,
// controls and keyboard handling, the modal loop, message boxes and the
// recorder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/test_env.h"
#include "platform/dialogs/dialog.h"
#include "platform/dialogs/file_dialog.h"
#include "platform/dialogs/message_box.h"
#include "platform/ui/window_system.h"

namespace morvent::dialogs {
namespace {

// One control of every kind, in tab order: the static, group, progress and
// icon never take the focus, nor the disabled and the "notab" buttons.
constexpr const char* kEveryKind = R"(# every control kind
caption Test_Caption
size 320 240
static 10 8 8 140 16 Test_Label
group 11 8 28 300 120 Test_Group
edit 12 16 48 120 22 -
check 13 16 76 120 18 Test_Check checked
combo 14 150 48 150 22 -
dropdown 15 150 76 150 22 -
list 16 16 100 120 40 -
button 17 150 100 70 22 Test_Disabled disabled
button 18 230 100 70 22 Test_NoTab notab
progress 19 8 156 300 14 -
icon - 8 176 32 32 - warning
button 1 150 208 70 24 OK default
button 2 230 208 70 24 Cancel cancel
)";

// Parse reports a parse failure as a non-fatal failure that carries the parser's message, then
// returns an empty template so the test keeps running. EXPECT is used instead of ASSERT because
// ASSERT cannot return a value from a non-void function.
DialogTemplate Parse(const char* text) {
    auto t = ParseDialogTemplate(text, "test");
    EXPECT_TRUE(t.ok()) << (t.ok() ? "" : t.error().what());
    return t.ok() ? *t : DialogTemplate{};
}

// The caption, size and comment lines make no controls, so the thirteen control lines give indices
// 0 to 12 in file order. For example, index 2 is the edit line whose text is "-", index 7 is
// button 17 and index 10 is the icon.
TEST(DialogTemplateText, ReadsEveryControlKindWithItsFlags) {
    DialogTemplate t = Parse(kEveryKind);
    EXPECT_EQ(t.width, 320);
    EXPECT_EQ(t.height, 240);
    EXPECT_EQ(t.captionKey, "Test_Caption");
    // ASSERT stops the test here, so a wrong count cannot lead to reading out of range through
    // controls[12].
    ASSERT_EQ(t.controls.size(), 13u);
    EXPECT_EQ(t.controls[0].kind, ControlKind::kStatic);
    EXPECT_EQ(t.controls[0].key, "Test_Label");
    EXPECT_EQ(t.controls[0].rect, (ControlRect{8, 8, 140, 16}));
    EXPECT_EQ(t.controls[2].key, "");  // "-": no text
    EXPECT_EQ(t.controls[3].flags, kFlagChecked);
    EXPECT_EQ(t.controls[7].flags, kFlagDisabled);
    EXPECT_EQ(t.controls[10].id, kNoControlId);
    EXPECT_EQ(t.controls[10].flags, kFlagIconWarning);
    EXPECT_EQ(t.controls[11].flags, kFlagDefault);
    EXPECT_EQ(t.controls[12].flags, kFlagCancel);
}

// Each case pairs a broken template with a fragment its error must contain, plus the source name
// "bad.txt". Size must be the first statement, and sizes of 0 or 5000 are refused. Controls must
// have all four coordinates and lie inside the dialog, so x 95 + width 10 overflows a 100-wide
// dialog. Identifiers must be in range and unique, and flags must be known.
TEST(DialogTemplateText, RefusesBrokenTemplatesWithTheLineThatBrokeIt) {
    struct Case {
        const char* text;
        const char* says;
    };
    const Case cases[] = {
        {"caption X\n", "no size"},
        {"button 1 0 0 10 10 OK\nsize 10 10\n", "line 1: a control before"},
        {"size 0 10\n", "size takes"},
        {"size 5000 10\n", "size takes"},
        {"size 100 100\nknob 1 0 0 10 10\n", "line 2: unknown statement \"knob\""},
        {"size 100 100\nbutton 1 0 0 10\n", "needs an identifier"},
        {"size 100 100\nbutton 1 95 0 10 10\n", "outside the dialog"},
        {"size 100 100\nbutton 1 -1 0 10 10\n", "outside the dialog"},
        {"size 100 100\nbutton 70000 0 0 10 10\n", "identifier out of range"},
        {"size 100 100\nbutton 1 0 0 10 10\ncheck 1 0 20 10 10\n",
         "line 3: identifier 1 used twice"},
        {"size 100 100\nbutton 1 0 0 10 10 OK shiny\n", "unknown flag \"shiny\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto t = ParseDialogTemplate(c.text, "bad.txt");
        ASSERT_FALSE(t.ok());
        EXPECT_NE(t.error().what().find(c.says), std::string::npos) << t.error().what();
        EXPECT_NE(t.error().what().find("bad.txt"), std::string::npos);
    }
    // The last two checks are limits rather than syntax. A template with 257 controls is refused,
    // and so is a text one byte longer than kMaxTemplateBytes even though it holds only spaces.
    std::string many = "size 100 100\n";
    for (int i = 0; i < 257; ++i) many += "static - 0 0 5 5\n";
    EXPECT_FALSE(ParseDialogTemplate(many, "many").ok());
    EXPECT_FALSE(ParseDialogTemplate(std::string(kMaxTemplateBytes + 1, ' '), "big").ok());
}

// Each test gets a fresh window system on an 800 x 600 null backend, a visible "Main" owner
// window, and this fixture's recorder installed as the dialog recorder.
class DialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(ui::Initialize(ui::MakeNullBackend(800, 600)).ok());
        // The Main procedure logs every message in mainLog and passes it to onMain before default
        // handling, so tests can react to timers and posts that reach the owner while a dialog
        // runs.
        ui::RegisterClass({"Main", [this](const ui::Message& m) -> std::int64_t {
                               mainLog.push_back(m);
                               if (onMain)
                                   onMain(m);
                               return ui::DefWindowProc(m);
                           }});
        main = ui::CreateWindow("Main", "main", ui::kWsVisible, 0, {0, 0, 400, 300}, 0);
        // With a recorder installed, dialogs are recorded and answered by it. A modal dialog with
        // no queued answer and no LeaveOpen ends at once with its cancel code.
        InstallRecorder(&recorder);
    }
    void TearDown() override {
        // The pointer is cleared because the recorder dies with the fixture. Otherwise the next
        // test, for example the one without windows that installs its own recorder, could reach a
        // dead one.
        InstallRecorder(nullptr);
        // onMain usually captures the test body's locals by reference, so it is reset before
        // Shutdown can deliver any last messages to Main.
        onMain = nullptr;
        ui::Shutdown();
    }

    // Runs whatever is queued.
    static void Drain() {
        // PeekMessage returns false once the queue is empty, so Drain runs only what is already
        // posted, plus anything those handlers post in turn.
        ui::Message m;
        while (ui::PeekMessage(m)) ui::DispatchMessage(m);
    }
    // Key and Type use SendMessage, which is handled at once, so their effects can be checked on
    // the next line without draining the queue.
    static void Key(ui::WindowId w, std::uint32_t key) {
        ui::SendMessage(w, ui::kKeyDown, key, 1);
        ui::SendMessage(w, ui::kKeyUp, key, 1);
    }
    static void Type(ui::WindowId w, std::u32string_view text) {
        for (char32_t c : text) ui::SendMessage(w, ui::kChar, c, 1);
    }

    // Opens the every-kind dialog modelessly; commands land in `commands`.
    Dialog* OpenEveryKind(DialogOptions options = {}) {
        // LeaveOpen keeps the recorder from ending this dialog when it opens. A modeless dialog
        // then stays up for the test to drive. The procedure returns false for every message, so
        // default handling still runs after each command is logged.
        recorder.LeaveOpen();
        options.name = "every";
        window = OpenModeless(
            Parse(kEveryKind), main,
            [this](Dialog&, const ui::Message& m) {
                if (m.kind == ui::kCommand)
                    commands.push_back(m.wParam);
                return false;
            },
            options);
        return DialogOf(window);
    }

    ui::WindowId main = 0;
    ui::WindowId window = 0;
    // mainLog holds every message the Main window received, in order of arrival.
    std::vector<ui::Message> mainLog;
    std::function<void(const ui::Message&)> onMain;
    // Each entry is the command's wParam: the control id in the low 16 bits and the notification
    // code shifted left by 16. For example, an edit change from control 12 is 12 | kEditChange <<
    // 16.
    std::vector<std::uint64_t> commands;
    DialogRecorder recorder;
};

TEST_F(DialogTest, EveryControlKindOpensAndDraws) {
    DialogOptions options;
    // Wrapping every key in angle brackets shows that captions and control texts pass through
    // options.text rather than being used raw.
    options.text = [](std::string_view key) { return "<" + std::string(key) + ">"; };
    Dialog* d = OpenEveryKind(options);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(ui::WindowText(window), "<Test_Caption>");
    EXPECT_EQ(ui::OwnerOf(window), main);
    EXPECT_EQ(ui::WindowRect(window).width(), 320);
    EXPECT_EQ(d->ItemText(10), "<Test_Label>");
    EXPECT_EQ(d->ItemText(1), "<OK>");
    EXPECT_TRUE(d->IsChecked(13));
    // The recorder takes its record when the dialog opens. Because the dialog is still open,
    // result has no value yet.
    ASSERT_EQ(recorder.records().size(), 1u);
    EXPECT_EQ(recorder.records()[0].name, "every");
    EXPECT_EQ(recorder.records()[0].caption, "<Test_Caption>");
    EXPECT_EQ(recorder.records()[0].texts.at(17), "<Test_Disabled>");
    EXPECT_FALSE(recorder.records()[0].result.has_value());

    // Every control leaves a mark: none of their rectangles is plain face.
    gfx::Bitmap b = d->Render();
    // The face colour is read at (319, 239). No control reaches that corner: the Cancel button,
    // the furthest out, ends at x 300 and y 232.
    ASSERT_EQ(b.width(), 320);
    const gfx::Color face = b.pixel(319, 239);
    for (const Control& c : d->controls()) {
        SCOPED_TRACE(ControlKindName(c.tmpl.kind));
        int marked = 0;
        for (int y = c.rect.y; y < c.rect.y + c.rect.height; ++y) {
            for (int x = c.rect.x; x < c.rect.x + c.rect.width; ++x)
                marked += b.pixel(x, y) != face;
        }
        EXPECT_GT(marked, 0);
    }
}

TEST_F(DialogTest, TabAndShiftTabVisitTheControlsThatTakeTheFocus) {
    Dialog* d = OpenEveryKind();
    ASSERT_NE(d, nullptr);
    // Focus starts on the first control in tab order that can take it, which is edit 12.
    EXPECT_EQ(d->Focus(), 12u);  // the first field
    std::vector<std::uint32_t> forward;
    for (int i = 0; i < 8; ++i) {
        Key(window, ui::kKeyTab);
        forward.push_back(d->Focus());
    }
    // The cycle skips 17 (disabled), 18 (notab) and the static, group, progress and icon controls.
    // After Cancel (2) it wraps back to 12.
    EXPECT_EQ(forward, (std::vector<std::uint32_t>{13, 14, 15, 16, 1, 2, 12, 13}));
    // The dialog reads Shift from the keyboard state, so it is held down through SetKeyDown
    // instead of being sent as a key message. From 13, two Shift+Tab presses go back to 12 and
    // then wrap to 2.
    ui::SetKeyDown(ui::kKeyShift, true);
    Key(window, ui::kKeyTab);
    Key(window, ui::kKeyTab);
    ui::SetKeyDown(ui::kKeyShift, false);
    EXPECT_EQ(d->Focus(), 2u);
    // A disabled control loses the focus and is passed by.
    d->EnableItem(2, false);
    EXPECT_NE(d->Focus(), 2u);
    EXPECT_FALSE(d->SetFocus(2));
    EXPECT_FALSE(d->SetFocus(10));  // static text never takes it
}

TEST_F(DialogTest, FieldsListsAndCheckBoxesFollowTheKeyboard) {
    Dialog* d = OpenEveryKind();
    ASSERT_NE(d, nullptr);
    // Edit field: typing, caret moves, deleting; each change is announced.
    Type(window, U"héllo");
    // Trace: after "héllo" the caret is at 5. Two Lefts move it to 3, Back deletes the first "l"
    // giving "hélo" with the caret at 2, and "L" makes "héLlo". End and Back then remove the "o",
    // leaving "héLl".
    Key(window, ui::kKeyLeftArrow);
    Key(window, ui::kKeyLeftArrow);
    Key(window, ui::kKeyBack);
    Type(window, U"L");
    Key(window, ui::kKeyEnd);
    Key(window, ui::kKeyBack);
    EXPECT_EQ(d->ItemText(12), "héLl");
    // Only changes to the text send notices. The arrows and End send none, which gives 5 + 1 + 1 +
    // 1 = 8.
    EXPECT_EQ(commands.size(), 8u);  // five letters, two deletions, one insertion
    EXPECT_EQ(commands.back(), 12u | (std::uint64_t{kEditChange} << 16));

    // Check box: Space toggles it and reports a click.
    commands.clear();
    d->SetFocus(13);
    Key(window, ui::kKeySpace);
    EXPECT_FALSE(d->IsChecked(13));
    // A click notice carries notification code 0, so the word is just the id 13.
    EXPECT_EQ(commands, (std::vector<std::uint64_t>{13}));

    // List: arrows and End move the selection inside the entries.
    commands.clear();
    for (const char* s : {"a", "b", "c", "d", "e"}) d->AddString(16, s);
    d->SetFocus(16);
    // The list starts with no selection. The first Down selects entry 0 and the second selects
    // entry 1.
    Key(window, ui::kKeyDownArrow);
    Key(window, ui::kKeyDownArrow);
    EXPECT_EQ(d->Selection(16), 1);
    Key(window, ui::kKeyEnd);
    Key(window, ui::kKeyDownArrow);  // already at the end: no change, no notice
    EXPECT_EQ(d->Selection(16), 4);
    // There are three notices: two Downs and End. The Down at the last entry changes nothing and
    // sends nothing.
    EXPECT_EQ(commands.size(), 3u);
    EXPECT_EQ(commands.back(), 16u | (std::uint64_t{kSelChange} << 16));
    // The 40-pixel list cannot show all five rows, so selecting entry 4 scrolls the list and
    // topItem leaves 0.
    EXPECT_GT(d->Item(16)->topItem, 0);  // scrolled to keep the selection in view

    // Drop-down: the text is the selected entry; an editable combo takes the
    // entry's text and can still be typed into.
    d->AddString(15, "one");
    d->AddString(15, "two");
    d->SetFocus(15);
    // As with the list, the first Down picks "one" and the second picks "two".
    Key(window, ui::kKeyDownArrow);
    Key(window, ui::kKeyDownArrow);
    EXPECT_EQ(d->ItemText(15), "two");
    d->AddString(14, "first");
    d->SetFocus(14);
    Key(window, ui::kKeyDownArrow);
    Type(window, U"!");
    EXPECT_EQ(d->ItemText(14), "first!");
    // The mouse: a click on a drop-down opens its list, a second click
    // closes it, and a click in the open list picks the entry under it.
    const ControlRect dr = d->Item(15)->rect;
    // A point 10 pixels inside the drop-down's field. The first click opens the list, the second
    // closes it, and the third opens it again before the pick below.
    const std::int64_t onField = ui::MakePoint(dr.x + 10, dr.y + 10);
    ui::SendMessage(window, ui::kLButtonDown, 0, onField);
    EXPECT_TRUE(d->Item(15)->dropped);
    ui::SendMessage(window, ui::kLButtonDown, 0, onField);
    EXPECT_FALSE(d->Item(15)->dropped);
    ui::SendMessage(window, ui::kLButtonDown, 0, onField);
    // The open list starts one pixel below the field, and each row is the font height plus 2. Half
    // a row down from there lands in row 0, which picks "one" and closes the list.
    const int row = DialogFont()->height() + 2;
    ui::SendMessage(window, ui::kLButtonDown, 0,
                    ui::MakePoint(dr.x + 10, dr.y + dr.height + 1 + row / 2));
    EXPECT_FALSE(d->Item(15)->dropped);
    EXPECT_EQ(d->ItemText(15), "one");

    // A click in the list picks the row under it, a double click reports
    // itself.
    commands.clear();
    const ControlRect r = d->Item(16)->rect;
    // The point (x + 5, y + 4) lies in the first visible row, so the double click selects the
    // entry at topItem, wherever the list has been scrolled.
    ui::SendMessage(window, ui::kLButtonDblClk, 0, ui::MakePoint(r.x + 5, r.y + 4));
    EXPECT_EQ(d->Selection(16), d->Item(16)->topItem);
    EXPECT_EQ(commands.back(), 16u | (std::uint64_t{kDoubleClick} << 16));
}

TEST_F(DialogTest, HelpersSetAndReadTextsNumbersAndRanges) {
    Dialog* d = OpenEveryKind();
    ASSERT_NE(d, nullptr);
    struct Case {
        const char* text;
        std::optional<std::int64_t> value;
    };
    // These cases show that ItemInt allows blanks around the number and one sign. It refuses empty
    // or blank text, trailing junk, embedded blanks, doubled signs, and any value past INT64_MAX.
    const Case cases[] = {{"42", 42},
                          {" -7 ", -7},
                          {"+3", 3},
                          {"", {}},
                          {"4x", {}},
                          {"  ", {}},
                          {"1 2", {}},
                          {"+-3", {}},
                          {"9223372036854775807", INT64_MAX},
                          {"9223372036854775808", {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_TRUE(d->SetItemText(12, c.text));
        EXPECT_EQ(d->ItemInt(12), c.value);
    }
    // The setter works on a static text and keeps all 64 bits, including a value beyond 32 bits.
    EXPECT_TRUE(d->SetItemInt(10, -1234567890123));
    EXPECT_EQ(d->ItemText(10), "-1234567890123");
    EXPECT_FALSE(d->SetItemText(999, "x"));
    EXPECT_EQ(d->ItemInt(999), std::nullopt);
    EXPECT_FALSE(d->CheckItem(12, true));  // not a check box

    // With range 10 to 20, setting 25 is accepted but stored as 20. A range whose low end is above
    // its high end is refused.
    EXPECT_TRUE(d->SetRange(19, 10, 20));
    EXPECT_TRUE(d->SetPosition(19, 25));
    EXPECT_EQ(d->Position(19), 20);
    EXPECT_FALSE(d->SetRange(19, 5, 4));

    EXPECT_EQ(d->AddString(16, "x"), 0);
    // With one entry, index 1 is out of range and refused. Index -1 clears the selection and is
    // accepted.
    EXPECT_FALSE(d->SetSelection(16, 1));
    EXPECT_TRUE(d->SetSelection(16, -1));
    EXPECT_TRUE(d->ResetContent(16));
    EXPECT_EQ(d->ItemCount(16), 0);
    EXPECT_EQ(d->AddString(12, "x"), -1);  // an edit field has no entries
}

TEST_F(DialogTest, EnterPressesTheDefaultButtonAndEscTheCancelButton) {
    struct Case {
        std::uint32_t focus;
        std::uint32_t key;
        std::int64_t result;
    };
    // Enter on a focused button presses that button, anywhere else the
    // default one; Esc always the cancel button.
    const Case cases[] = {{12, ui::kKeyReturn, kIdOk},
                          {2, ui::kKeyReturn, kIdCancel},
                          {1, ui::kKeyEscape, kIdCancel},
                          {16, ui::kKeyEscape, kIdCancel}};
    // Each case opens a fresh dialog because the previous one ended and its window was destroyed.
    // The fixture's window member is overwritten each time.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.focus);
        Dialog* d = OpenEveryKind();
        ASSERT_NE(d, nullptr);
        ASSERT_TRUE(d->SetFocus(c.focus));
        Key(window, c.key);
        // The dialog's window goes only after the posted messages have run, which is why the test
        // drains the queue before checking IsWindow.
        Drain();
        EXPECT_FALSE(ui::IsWindow(window));  // a modeless dialog goes once it ends
        EXPECT_EQ(recorder.records().back().result, c.result);
    }
}

TEST_F(DialogTest, ModalLoopKeepsTimersAndPostedMessagesFlowing) {
    // Timer 5 fires on Main every 10 units while RunModal runs its own loop.
    ui::SetTimer(main, 5, 10);
    int ticks = 0;
    bool gotPost = false, keyLeaked = false;
    onMain = [&](const ui::Message& m) {
        // These checks count only while ModalDepth() is 1, so they observe the loop inside
        // RunModal and not anything after it.
        if (m.kind == ui::kTimer && ModalDepth() == 1) {
            ++ticks;
            if (ticks == 1) {
                // Two posts go to Main. The user message must arrive during the modal loop. The
                // key-down must be held back until the loop ends, when ModalDepth is 0 and
                // keyLeaked stays false.
                ui::PostMessage(main, ui::kUser + 1, 0, 0);
                ui::PostMessage(main, ui::kKeyDown, ui::kKeyA, 1);  // held back while modal
            }
        }
        if (m.kind == ui::kUser + 1 && ModalDepth() == 1)
            gotPost = true;
        if (m.kind == ui::kKeyDown && ModalDepth() == 1)
            keyLeaked = true;
        // Once both arrived, the user presses Enter in the dialog.
        if (ticks >= 3 && gotPost && !OpenDialogs().empty())
            ui::PostMessage(OpenDialogs().back(), ui::kKeyDown, ui::kKeyReturn, 1);
    };
    // A key held when the dialog opened and let go over the main window is
    // not left down in the keyboard state.
    ui::SetKeyDown(static_cast<std::uint32_t>(ui::kKeyA + 18), true);
    // The key-up is posted to Main while the key is marked down. Afterwards GetKeyState must not
    // be negative, which the test reads as released.
    ui::PostMessage(main, ui::kKeyUp, static_cast<std::uint32_t>(ui::kKeyA + 18), 1);
    // LeaveOpen keeps the recorder from ending the dialog at once, so the real loop runs until the
    // posted Enter presses OK from the focused edit field.
    recorder.LeaveOpen();
    std::int64_t r = RunModal(Parse(kEveryKind), main, nullptr, {});
    EXPECT_EQ(r, kIdOk);
    EXPECT_GE(ui::GetKeyState(ui::kKeyA + 18), 0);
    EXPECT_GE(ticks, 3);
    EXPECT_TRUE(gotPost);
    EXPECT_FALSE(keyLeaked);
    EXPECT_EQ(ModalDepth(), 0);
    EXPECT_TRUE(OpenDialogs().empty());
}

TEST_F(DialogTest, ModalLoopEndsOnQuitAndWhenItsOwnerGoes) {
    // A quit request ends the dialog with its cancel code and reaches the
    // loop outside.
    recorder.LeaveOpen();
    // The quit request is queued before RunModal starts. The loop ends the dialog with cancel and
    // leaves the quit for the outer GetMessage, which returns false with code 3.
    ui::PostQuitMessage(3);
    EXPECT_EQ(RunModal(Parse(kEveryKind), main, nullptr, {}), kIdCancel);
    ui::Message m;
    EXPECT_FALSE(ui::GetMessage(m));
    EXPECT_EQ(m.wParam, 3u);

    // The owner destroyed under the dialog takes the dialog with it.
    recorder.LeaveOpen();
    // On Main's first timer tick the owner is destroyed under the open dialog. RunModal must then
    // return cancel instead of waiting forever.
    ui::SetTimer(main, 6, 5);
    onMain = [&](const ui::Message& msg) {
        if (msg.kind == ui::kTimer)
            ui::DestroyWindow(main);
    };
    EXPECT_EQ(RunModal(Parse(kEveryKind), main, nullptr, {}), kIdCancel);
    EXPECT_FALSE(ui::IsWindow(main));
}

TEST_F(DialogTest, RecorderAnswersAndDialogProceduresSeeInitAndCommands) {
    // With nothing queued a modal dialog ends at once with its cancel code.
    EXPECT_EQ(RunModal(Parse(kEveryKind), main, nullptr, {}), kIdCancel);
    // A procedure fills the dialog on init, and a button it handles does not
    // end the dialog.
    std::vector<std::uint32_t> seen;
    // On kInitDialog the procedure fills the edit and moves the focus. A command from button 18
    // returns true, meaning it was handled, so the default code never ends the dialog.
    DialogProc proc = [&](Dialog& d, const ui::Message& m) {
        if (m.kind == kInitDialog) {
            d.SetItemText(12, "filled");
            d.SetFocus(16);
            return true;
        }
        if (m.kind == ui::kCommand && ui::CommandId(m) == 18) {
            seen.push_back(18);
            return true;
        }
        return false;
    };
    // The recorder calls this with the live dialog after init, so focus 16 shows the procedure's
    // change took effect. Space on 18 is consumed by the procedure. Enter from edit 12 presses OK.
    recorder.AnswerWith([](Dialog& d) {
        EXPECT_EQ(d.Focus(), 16u);
        d.SetFocus(18);
        ui::SendMessage(d.window(), ui::kKeyDown, ui::kKeySpace, 1);
        EXPECT_FALSE(d.ended());
        d.SetItemText(12, "typed");
        d.SetFocus(12);
        ui::SendMessage(d.window(), ui::kKeyDown, ui::kKeyReturn, 1);
    });
    std::string typed;
    DialogProc withEnd = [&](Dialog& d, const ui::Message& m) {
        // withEnd reads the edit at the OK command, before the default handling ends the dialog,
        // so the text set by the answer is still there.
        if (m.kind == ui::kCommand && ui::CommandId(m) == kIdOk)
            typed = d.ItemText(12);
        return proc(d, m);
    };
    EXPECT_EQ(RunModal(Parse(kEveryKind), main, withEnd, {}), kIdOk);
    EXPECT_EQ(seen, (std::vector<std::uint32_t>{18}));
    EXPECT_EQ(typed, "typed");
    // Record 0 is the cancelled run at the top of the test, and record 1 is this one. Texts are
    // captured at open, so the edit shows "filled" and not "typed".
    ASSERT_EQ(recorder.records().size(), 2u);
    EXPECT_EQ(recorder.records()[1].texts.at(12), "filled");  // as it opened
    EXPECT_EQ(recorder.records()[1].result, kIdOk);
}

TEST_F(DialogTest, RightToLeftDialogsMirrorTheirLayout) {
    DialogOptions options;
    options.rightToLeft = true;
    Dialog* d = OpenEveryKind(options);
    ASSERT_NE(d, nullptr);
    // Mirroring maps x to 320 - x - width. The label at x 8 and width 140 moves to 172, and OK at
    // x 150 and width 70 moves to 100.
    EXPECT_EQ(d->Item(10)->rect, (ControlRect{320 - 8 - 140, 8, 140, 16}));
    EXPECT_EQ(d->Item(1)->rect.x, 320 - 150 - 70);
    // Clicks find controls where they are drawn.
    ui::SendMessage(window, ui::kLButtonDown, 0, ui::MakePoint(320 - 20, 60));
    // The mirrored edit field spans 320 - 16 - 120 = 184 up to 304, and y 48 to 70. The click at
    // (300, 60) lands in it.
    EXPECT_EQ(d->Focus(), 12u);
}

TEST_F(DialogTest, MessageBoxesShowTheirTextIconAndButtons) {
    MessageBoxRequest request;
    request.text =
        "Something went wrong and this sentence is long enough to be wrapped over "
        "more than one line of the message box, which keeps its width sensible.";
    request.caption = "Trouble";
    request.icon = MessageIcon::kError;
    request.buttons = MessageButtons::kYesNo;
    // Only the key "Yes" gives "Ja", and every other key gives "Nein". The record shows the No
    // button's text came from this function.
    request.buttonText = [](std::string_view k) { return std::string(k) == "Yes" ? "Ja" : "Nein"; };

    DialogTemplate t = MessageBoxTemplate(request);
    // The long text must wrap, so the box is no wider than the text limit plus 100.
    EXPECT_LE(t.width, kMessageMaxTextWidth + 100);
    // One queued answer serves one box. The second box finds none and closes, which a Yes/No box
    // reports as No.
    recorder.Answer(kIdYes);
    EXPECT_EQ(ShowMessageBox(main, request), kIdYes);
    EXPECT_EQ(ShowMessageBox(main, request), kIdNo);  // closed without an answer
    request.buttons = MessageButtons::kOk;
    request.icon = MessageIcon::kInformation;
    EXPECT_EQ(ShowMessageBox(main, request), kIdOk);

    ASSERT_EQ(recorder.records().size(), 3u);
    const DialogRecord& r = recorder.records()[0];
    EXPECT_TRUE(r.messageBox);
    EXPECT_EQ(r.caption, "Trouble");
    EXPECT_EQ(r.message, request.text);
    EXPECT_EQ(r.icon, kFlagIconError);
    // Buttons are recorded as their result codes in order. texts is keyed by the same codes, so
    // kIdNo finds the No button's caption.
    EXPECT_EQ(r.buttons, (std::vector<std::int64_t>{kIdYes, kIdNo}));
    EXPECT_EQ(r.texts.at(static_cast<std::uint32_t>(kIdNo)), "Nein");
    EXPECT_EQ(recorder.records()[2].icon, kFlagIconInformation);
    EXPECT_EQ(recorder.records()[2].buttons, (std::vector<std::int64_t>{kIdOk}));

    // A runaway text is cut, on a character boundary.
    request.text = std::string(kMessageMaxTextBytes - 1, 'a') + "\xC3\xA9 tail";
    // The two-byte character would cross kMessageMaxTextBytes, so it is dropped whole along with
    // the tail, and the expected marker bytes are appended after the 'a's.
    ShowMessageBox(main, request);
    EXPECT_EQ(recorder.records().back().message,
              std::string(kMessageMaxTextBytes - 1, 'a') + "\xE2\x80\xA6");

    // Esc in a question answers No; the box is drawn with its icon.
    request.text = "Download it?";
    recorder.AnswerWith([](Dialog& d) {
        gfx::Bitmap b = d.Render();
        // The icon is drawn near the top-left, so the pixel at (32, 32) differs from the face
        // colour at (2, 2).
        EXPECT_NE(b.pixel(16 + 16, 16 + 16), b.pixel(2, 2));
        ui::SendMessage(d.window(), ui::kKeyDown, ui::kKeyEscape, 1);
    });
    request.buttons = MessageButtons::kYesNo;
    EXPECT_EQ(ShowMessageBox(main, request), kIdNo);
}

TEST(FileDialogText, CommandsAndOutputOfTheDesktopChoosers) {
    FileDialogRequest request;
    request.title = "Open Video";
    request.filters = {{"Video Files", {"*.avi", "*.mpg"}}, {"All Files", {"*"}}};
    request.start = "/media/";
    request.multiple = true;
    // zenity gets one flag per option and one --file-filter per filter, written as "name |
    // patterns". kdialog takes the start path as an argument, followed by a single filter string
    // of "name (patterns)" lines.
    EXPECT_EQ(FileDialogCommand(FileDialogTool::kZenity, request),
              (std::vector<std::string>{"zenity", "--file-selection", "--title=Open Video",
                                        "--multiple", "--separator=\n", "--filename=/media/",
                                        "--file-filter=Video Files | *.avi *.mpg",
                                        "--file-filter=All Files | *"}));
    EXPECT_EQ(FileDialogCommand(FileDialogTool::kKdialog, request),
              (std::vector<std::string>{"kdialog", "--title", "Open Video", "--getopenfilename",
                                        "/media/", "Video Files (*.avi *.mpg)\nAll Files (*)",
                                        "--multiple", "--separate-output"}));

    // Folder mode: folders only, no file filter (it would hide folders).
    // kdialog picks one folder; zenity may pick several.
    request.folder = true;
    // save is set too, yet folder mode still asks zenity for --directory and kdialog for
    // --getexistingdirectory, and kdialog drops --multiple and --separate-output.
    request.save = true;
    EXPECT_EQ(
        FileDialogCommand(FileDialogTool::kZenity, request),
        (std::vector<std::string>{"zenity", "--file-selection", "--title=Open Video", "--directory",
                                  "--multiple", "--separator=\n", "--filename=/media/"}));
    EXPECT_EQ(FileDialogCommand(FileDialogTool::kKdialog, request),
              (std::vector<std::string>{"kdialog", "--title", "Open Video",
                                        "--getexistingdirectory", "/media/"}));
    request.start.clear();
    // kdialog always needs a start argument, so an empty start becomes ".".
    EXPECT_EQ(FileDialogCommand(FileDialogTool::kKdialog, request).back(), ".");

    struct Case {
        const char* output;
        bool multiple;
        std::vector<std::string> paths;
    };
    // Output is split on LF, CR LF or a missing final newline, and empty lines are dropped while
    // spaces inside paths are kept. In single mode only the first path is returned.
    const Case cases[] = {
        {"/a b.avi\n/c.avi\n", true, {"/a b.avi", "/c.avi"}},
        {"/a.avi\r\n\n/c.avi", true, {"/a.avi", "/c.avi"}},
        {"/a.avi\n/c.avi\n", false, {"/a.avi"}},
        {"", true, {}},
        {"\n\n", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        EXPECT_EQ(ParseFileDialogOutput(c.output, c.multiple), c.paths);
    }
}

TEST_F(DialogTest, FileDialogsRecordedAndAnswered) {
    FileDialogRequest request;
    request.title = "Open Playlist";
    request.filters = {{"Playlists", {"*.mvl"}}};
    // The queued answer holds two files, but the request is not multiple, so only the first comes
    // back.
    recorder.AnswerFiles({"/x/list.mvl", "/x/other.mvl"});
    EXPECT_EQ(ShowFileDialog(main, request), (std::vector<std::string>{"/x/list.mvl"}));
    EXPECT_TRUE(ShowFileDialog(main, request).empty());  // no answer: cancelled
    ASSERT_EQ(recorder.records().size(), 2u);
    EXPECT_EQ(recorder.records()[0].caption, "Open Playlist");
    // The recorder stores the filter list in the "name (patterns)" form in the message field. The
    // second, unanswered call is recorded with a cancel result.
    EXPECT_EQ(recorder.records()[0].message, "Playlists (*.mvl)");
    EXPECT_EQ(recorder.records()[1].result, kIdCancel);
    EXPECT_FALSE(recorder.records()[0].folder);

    request.folder = true;
    request.start = "/media/clips/";
    ShowFileDialog(main, request);
    ASSERT_EQ(recorder.records().size(), 3u);
    EXPECT_TRUE(recorder.records()[2].folder);
    EXPECT_EQ(recorder.records()[2].start, "/media/clips/");
}

// A stand-in for zenity on PATH: the real chooser path runs it, keeps the
// loop turning while it waits, and reads back what it prints.
TEST_F(DialogTest, DesktopChooserRunsWhileTheLoopKeepsTurning) {
    // The recorder is removed so ShowFileDialog takes the real path of looking for a chooser on
    // PATH and running it.
    InstallRecorder(nullptr);
    const std::filesystem::path dir = test::MakeTempDir("chooser");
    // The script writes its arguments one per line to "args", waits 0.3 seconds, then prints two
    // paths. Running it therefore takes long enough for several timer ticks.
    test::WriteFile(dir / "zenity", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" +
                                        (dir / "args").string() +
                                        "\"\nsleep 0.3\nprintf '/m/one.avi\\n/m/two.avi\\n'\n");
    // owner_all includes execute permission, so the script can be found and run as a program.
    std::filesystem::permissions(dir / "zenity", std::filesystem::perms::owner_all);
    const char* oldPath = std::getenv("PATH");
    const std::string saved = oldPath ? oldPath : "";
    // The temporary directory goes in front of the saved PATH, so this script is found before any
    // real zenity.
    setenv("PATH", (dir.string() + ":" + saved).c_str(), 1);
    EXPECT_EQ(FindFileDialogTool(), FileDialogTool::kZenity);

    int ticks = 0;
    onMain = [&](const ui::Message& m) { ticks += m.kind == ui::kTimer; };
    ui::SetTimer(main, 7, 20);
    FileDialogRequest request;
    request.title = "Open Video";
    request.multiple = true;
    std::vector<std::string> paths = ShowFileDialog(main, request);
    setenv("PATH", saved.c_str(), 1);
    EXPECT_EQ(paths, (std::vector<std::string>{"/m/one.avi", "/m/two.avi"}));
    // With a 20-unit timer over the script's 0.3-second sleep, at least three ticks show Main's
    // messages were dispatched while the chooser ran.
    EXPECT_GE(ticks, 3);
    // Arguments are written one per line, so the title and --multiple appear adjacent in the file.
    EXPECT_NE(test::ReadFile(dir / "args").find("--title=Open Video\n--multiple"),
              std::string::npos);
    std::filesystem::remove_all(dir);
}

TEST_F(DialogTest, WithoutADesktopChooserOurOwnDialogAsksForThePath) {
    InstallRecorder(nullptr);
    const std::filesystem::path empty = test::MakeTempDir("nochooser");
    const char* oldPath = std::getenv("PATH");
    const std::string saved = oldPath ? oldPath : "";
    // PATH names only an empty directory, so no chooser is found and the dialog manager's own path
    // dialog opens instead.
    setenv("PATH", empty.c_str(), 1);
    EXPECT_EQ(FindFileDialogTool(), FileDialogTool::kNone);
    // The user types the rest of the name and presses Enter.
    ui::SetTimer(main, 8, 5);
    // On the first tick with a dialog open, the characters and Enter are posted to the topmost
    // dialog. Killing the timer keeps the input from being typed twice.
    onMain = [&](const ui::Message& m) {
        std::vector<ui::WindowId> open = OpenDialogs();
        if (m.kind != ui::kTimer || open.empty())
            return;
        for (char c : std::string("x.avi")) ui::PostMessage(open.back(), ui::kChar, c, 1);
        ui::PostMessage(open.back(), ui::kKeyDown, ui::kKeyReturn, 1);
        ui::KillTimer(main, 8);
    };
    FileDialogRequest request;
    request.title = "Open Video";
    request.start = "/m/";
    std::vector<std::string> paths = ShowFileDialog(main, request);
    setenv("PATH", saved.c_str(), 1);
    std::filesystem::remove_all(empty);
    // The start "/m/" is already in the field, so the typed "x.avi" completes it to "/m/x.avi".
    EXPECT_EQ(paths, (std::vector<std::string>{"/m/x.avi"}));
}

TEST(MessageBoxWithoutWindows, TheRecorderStillAnswers) {
    // No fixture is used here, so the window system is not running. The recorder must answer
    // without any window, with owner 0.
    ASSERT_FALSE(ui::IsInitialized());
    DialogRecorder recorder;
    InstallRecorder(&recorder);
    MessageBoxRequest request;
    request.text = "No settings";
    request.caption = "Error";
    request.icon = MessageIcon::kError;
    // No answer is queued, and an OK-only box has only kIdOk to report.
    EXPECT_EQ(ShowMessageBox(0, request), kIdOk);
    request.buttons = MessageButtons::kYesNo;
    recorder.Answer(kIdYes);
    EXPECT_EQ(ShowMessageBox(0, request), kIdYes);
    InstallRecorder(nullptr);
    ASSERT_EQ(recorder.records().size(), 2u);
    EXPECT_EQ(recorder.records()[0].message, "No settings");
    EXPECT_EQ(recorder.records()[1].result, kIdYes);
}

}  // namespace
}  // namespace morvent::dialogs
