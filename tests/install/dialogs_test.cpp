// The install dialog (251) and the association dialog (252) on the SDL
// offscreen driver: what they show, what their buttons do, and how they look.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/dialog_shot.h"
#include "install/associations.h"
#include "install/extensions.h"
#include "install/install_dialogs.h"
#include "install/install_fixture.h"
#include "install/installer.h"
#include "platform/dialogs/dialog.h"
#include "platform/gfx/bitmap.h"
#include "platform/resources.h"
#include "platform/shell.h"
#include "platform/ui/sdl_backend.h"
#include "skin/language_table.h"

// LeakSanitizer calls this hook for its default suppressions; each "leak:" line in the returned
// text ignores leaks whose stack passes through the named library, so leaks reported inside
// fontconfig and D-Bus do not fail the run.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libdbus-1.so\n";
}

namespace morvent::install {
namespace {

// Looks up the resource "DIALOG/<id>" and parses its bytes under the id as name; a parse failure
// marks the test failed but lets it go on with an empty template instead of stopping here.
dialogs::DialogTemplate Template(int id) {
    auto bytes = resources::Find("DIALOG/" + std::to_string(id));
    auto t = dialogs::ParseDialogTemplate(
        {reinterpret_cast<const char*>(bytes.data()), bytes.size()}, std::to_string(id));
    EXPECT_TRUE(t.ok()) << id;
    return t ? *t : dialogs::DialogTemplate{};
}

// The dialog is named by its resource id, and every text key goes through Text, so labels come
// from whatever language LoadLanguages loaded.
dialogs::DialogOptions Options(int id) {
    dialogs::DialogOptions o;
    o.name = std::to_string(id);
    o.text = [](std::string_view key) { return Text(key).str(); };
    return o;
}

// Packs the control id into the low 16 bits and the clicked notification into the high 16 bits of
// a command message. Posting queues it, so it is handled after the answering callback returns,
// when the dialog's own loop runs again.
void Click(dialogs::Dialog& d, std::uint32_t id) {
    ui::PostMessage(d.window(), ui::kCommand, id | (dialogs::kClicked << 16), 0);
}

class InstallDialogs : public ::testing::Test {
protected:
    void SetUp() override {
        // Set before MakeSdlBackend, because SDL reads its driver choice from the environment when
        // it starts; the offscreen driver with software rendering needs no display.
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        setenv("SDL_RENDER_DRIVER", "software", 1);
        auto backend = ui::MakeSdlBackend();
        ASSERT_TRUE(backend.ok()) << backend.error().what();
        ASSERT_TRUE(ui::Initialize(std::move(*backend)).ok());
        // From here on the recorder stands in for the user: dialogs the test runs are answered by
        // the callback given to AnswerWith or the button given to Answer.
        dialogs::InstallRecorder(&recorder);
        LoadLanguages(0);
        // xdg-mime is not needed to see what the dialog does.
        std::filesystem::create_directories(desktop.path("nobin"));
        path.emplace("PATH", desktop.path("nobin").string());
    }
    void TearDown() override {
        // Removed before the UI shuts down, the reverse of the order SetUp used.
        dialogs::InstallRecorder(nullptr);
        ui::Shutdown();
    }

    // Members are destroyed in reverse order, so recorder goes first, then the PATH override, and
    // the private desktop last.
    test::PrivateDesktop desktop;
    std::optional<test::ScopedEnv> path;
    dialogs::DialogRecorder recorder;
};

TEST_F(InstallDialogs, InstallDialogHandsBackTheChoice) {
    // The callback gets the live dialog: it checks the starting state, where the folder comes from
    // RunInstallDialog's last argument, then edits the folder, unchecks the desktop icon and
    // clicks OK, and the returned choice must carry exactly those edits.
    recorder.AnswerWith([](dialogs::Dialog& d) {
        EXPECT_EQ(d.caption(), Text("Help_Install").str());
        EXPECT_EQ(d.ItemText(kInstallFolder), "/start/here");
        EXPECT_TRUE(d.IsChecked(kInstallDesktopIcon));
        EXPECT_FALSE(d.IsChecked(kInstallAllUsers));
        EXPECT_TRUE(d.IsChecked(kInstallStartMenuIcon));
        d.SetItemText(kInstallFolder, "/opt/mp");
        d.CheckItem(kInstallDesktopIcon, false);
        Click(d, dialogs::kIdOk);
    });
    auto choice = RunInstallDialog(Template(kInstallDialogResource),
                                   Options(kInstallDialogResource), 0, "/start/here");
    ASSERT_TRUE(choice);
    EXPECT_EQ(choice->folder, "/opt/mp");
    EXPECT_FALSE(choice->desktopIcon);
    EXPECT_TRUE(choice->startMenuIcon);

    // With Cancel as the answer, RunInstallDialog returns no choice at all.
    recorder.Answer(dialogs::kIdCancel);
    EXPECT_FALSE(RunInstallDialog(Template(kInstallDialogResource), Options(kInstallDialogResource),
                                  0, "/start/here"));
}

TEST_F(InstallDialogs, AssociationDialogShowsAndAppliesTheChoice) {
    // Two extensions are associated before the dialog opens, so exactly their two boxes must start
    // checked.
    ASSERT_TRUE(Associate(*FindExtension("AVI")).ok());
    ASSERT_TRUE(Associate(*FindExtension("MVR")).ok());
    recorder.AnswerWith([](dialogs::Dialog& d) {
        EXPECT_EQ(d.caption(), Text("Associations").str());
        for (std::size_t i = 0; i < kListedExtensionCount; ++i) {
            // Box ids run from kAssocFirstCheck in kExtensions order, one per listed extension.
            const auto id = static_cast<std::uint32_t>(kAssocFirstCheck + i);
            EXPECT_EQ(d.ItemText(id), kExtensions[i].name);
            const std::string name = kExtensions[i].name;
            EXPECT_EQ(d.IsChecked(id), name == "AVI" || name == "MVR") << name;
        }
        // Select all, then take AVI out again; Done applies.
        ui::SendMessage(d.window(), ui::kCommand, kAssocSelectAll | (dialogs::kClicked << 16), 0);
        // Offset 1 is the box the later expectations treat as AVI's. Select-all was sent, not
        // posted, so it has already run; posted, it would run after this line and check AVI again.
        d.CheckItem(kAssocFirstCheck + 1, false);
        Click(d, kAssocDone);
    });
    // Done applies the boxes and returns an empty string, which the test reads as success.
    EXPECT_EQ(RunAssociationsDialog(Template(kAssociationsDialogResource),
                                    Options(kAssociationsDialogResource), 0),
              "");
    for (std::size_t i = 0; i < kListedExtensionCount; ++i)
        EXPECT_EQ(IsAssociated(kExtensions[i]), std::string(kExtensions[i].name) != "AVI")
            << kExtensions[i].name;
    // AVI is released, but DIVX shares its type and stays associated, so the type's default still
    // names the player.
    EXPECT_EQ(shell::UserMimeDefault("video/x-msvideo"), "morvent-player.desktop;");  // DIVX
}

// The drawn dialogs: every check box shows its state, and the texts are
// drawn (not just the background).
TEST_F(InstallDialogs, DialogsDrawTheirControls) {
    // Each dialog is rendered with one check box off and again on; every differing pixel must fall
    // inside that box's rectangle, and more than 4 must differ, so the mark is drawn and nothing
    // else moves.
    for (int id : {kInstallDialogResource, kAssociationsDialogResource}) {
        SCOPED_TRACE(id);
        // Built without running, so Render can be called directly; the handler returns false for
        // every message.
        dialogs::Dialog d(Template(id), Options(id),
                          [](dialogs::Dialog&, const ui::Message&) { return false; });
        const std::uint32_t check = id == kInstallDialogResource ? std::uint32_t{kInstallAllUsers}
                                                                 : std::uint32_t{kAssocFirstCheck};
        // The same text is drawn in both renders, so it cannot account for any differing pixel.
        d.SetItemText(check, "ASF");
        d.CheckItem(check, false);
        gfx::Bitmap off = d.Render();
        d.CheckItem(check, true);
        gfx::Bitmap on = d.Render();
        ASSERT_FALSE(on.empty());
        const dialogs::ControlRect r = d.Item(check)->rect;
        int changed = 0, elsewhere = 0;
        for (int y = 0; y < on.height(); ++y)
            for (int x = 0; x < on.width(); ++x) {
                if (on.pixel(x, y) == off.pixel(x, y))
                    continue;
                // Half-open on both axes: a box at x 10 with width 20 covers x 10 through 29.
                const bool inside = x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
                ++(inside ? changed : elsewhere);
            }
        EXPECT_GT(changed, 4);
        EXPECT_EQ(elsewhere, 0);
        // When the variable is set, the checked render is also written as a BMP for inspection.
        if (const char* dir = std::getenv("MORVENT_DIALOG_SHOTS"))
            gfx::WriteBmpFile(std::string(dir) + "/dialog_" + std::to_string(id) + ".bmp", on);
    }
}

// Screenshots under a real X server:
//   MORVENT_DIALOG_SHOTS=/dir xvfb-run -a build/tests/test_install --gtest_filter='*Screens*'
// writes install_251.png and associations_252.png there. Skipped otherwise.
TEST(InstallDialogScreens, Screenshots) {
    const char* dir = std::getenv("MORVENT_DIALOG_SHOTS");
    const char* display = std::getenv("DISPLAY");
    if (!dir || !display)
        GTEST_SKIP() << "set MORVENT_DIALOG_SHOTS and run under xvfb-run";
    test::PrivateDesktop desktop;
    // Clears the offscreen driver an earlier fixture may have set in this process, so SDL can open
    // a real window on DISPLAY.
    unsetenv("SDL_VIDEODRIVER");
    auto backend = ui::MakeSdlBackend();
    ASSERT_TRUE(backend.ok()) << backend.error().what();
    ASSERT_TRUE(ui::Initialize(std::move(*backend)).ok());
    LoadLanguages(0);
    dialogs::DialogRecorder recorder;
    dialogs::InstallRecorder(&recorder);
    // Arms the recorder to grab the next dialog into the file named in dir and answer it with
    // Cancel; the returned path is checked afterwards.
    auto grabInto = [&](const std::string& file) {
        return test::GrabDialogOnAnswer(recorder, dir, file, display, dialogs::kIdCancel);
    };
    std::string out = grabInto("install_251.png");
    RunInstallDialog(Template(kInstallDialogResource), Options(kInstallDialogResource), 0,
                     DefaultDestination());
    EXPECT_TRUE(std::filesystem::exists(out));
    // One association makes the second screenshot show a checked box.
    ASSERT_TRUE(Associate(*FindExtension("AVI")).ok());
    out = grabInto("associations_252.png");
    RunAssociationsDialog(Template(kAssociationsDialogResource),
                          Options(kAssociationsDialogResource), 0);
    EXPECT_TRUE(std::filesystem::exists(out));
    dialogs::InstallRecorder(nullptr);
    ui::Shutdown();
}

}  // namespace
}  // namespace morvent::install
