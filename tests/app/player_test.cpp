// Start-up, the two window procedures and shutdown in-process, on the window
// system without a desktop, with a recording session in place of the media
// session.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "app/player.h"
#include "common/test_env.h"
#include "platform/registry.h"
#include "store/settings.h"
#include "store/storage_path.h"

namespace morvent {
namespace {

namespace fs = std::filesystem;

// Runs the whole player inside the test process. Each Run builds StartOptions with a null 1280x720
// backend and a session factory that returns a RecordingSession, so commands, audio probes and
// timer ticks all land in fields of the fixture. The session's Timer runs the test's step once, at
// the first tick, and then posts a close to the main window, so the step executes inside the live
// message loop before RunPlayer returns. SetUp gives each test a fresh temporary home, a reset
// registry and default settings, and the assertions read back the saved settings and stored
// values.
class AppPlayer;

// Takes every command, counts the sound probes and runs the test's step at
// the first tick of the 100 ms timer, then closes the main window.
class RecordingSession final : public AppSession {
public:
    // The three pointers aim at the fixture's fields, which outlive every Run, so the session
    // never owns them.
    RecordingSession(std::vector<std::uint32_t>* commands, int* probes, int* ticked,
                     std::function<void()> during)
        : m_commands(commands), m_probes(probes), m_ticked(ticked), m_during(std::move(during)) {}
    // Records the id and returns true for every command, so no command goes past the session.
    bool Command(const ui::Message& m) override {
        m_commands->push_back(ui::CommandId(m));
        return true;
    }
    void Timer() override {
        // Post-increment: the first tick reads 0 and goes on, and later ticks read non-zero and
        // return. The step and the close therefore happen once per Run, which is why a test that
        // runs twice resets `ticked` first.
        if ((*m_ticked)++)
            return;
        if (m_during)
            m_during();
        // Posted rather than sent, so the loop handles the close after Timer returns, and that
        // ends RunPlayer.
        ui::PostMessage(App().mainWindow, ui::kClose, 0, 0);
    }
    void Paint(ui::WindowId window) override { ui::FillWindow(window, 0); }
    bool WindowMessage(const ui::Message&) override { return false; }
    void CloseSession() override {}
    // Counts each call and always answers true.
    bool MultichannelProbe() override {
        ++*m_probes;
        return true;
    }

private:
    std::vector<std::uint32_t>* m_commands;
    int* m_probes;
    int* m_ticked;
    std::function<void()> m_during;
};

class AppPlayer : public ::testing::Test {
protected:
    // Each test starts from a new TempHome, a reset registry and default settings, so nothing
    // saved by one test reaches the next.
    void SetUp() override {
        home.emplace();
        registry::ResetForTests();
        Settings() = PlayerSettings();
    }
    // Settings are reset while the temporary home still exists, and only then is the home dropped.
    void TearDown() override {
        Settings() = PlayerSettings();
        home.reset();
    }

    // Runs the player; `during` runs at the first tick of the 100 ms timer,
    // after which the main window is closed.
    int Run(std::string commandLine, std::function<void()> during = nullptr) {
        StartOptions o;
        o.commandLine = std::move(commandLine);
        o.backend = ui::MakeNullBackend(1280, 720);
        // The factory ignores its playlist, string and flag arguments. It captures `during` by
        // value, so the step stays valid for the whole run.
        o.makeSession = [this, during](Playlist*, const std::string&, bool) {
            return std::make_unique<RecordingSession>(&commands, &probes, &ticked, during);
        };
        // Returns the player's exit code, which every test expects to be 0.
        return RunPlayer(std::move(o));
    }

    // Reads `name` under HKEY_CURRENT_USER and the program key. For example, Saved("MVLPlaylist")
    // gives the stored list as one quoted path per line.
    std::string Saved(const char* name) {
        return storage::readValue(std::string("HKEY_CURRENT_USER\\") + kProgramKey + "\\" + name)
            .str();
    }

    // Optional, so SetUp and TearDown can create and destroy the temporary home around each test.
    std::optional<test::TempHome> home;
    std::vector<std::uint32_t> commands;
    int probes = 0;
    int ticked = 0;
};

TEST_F(AppPlayer, FirstStartShowsAboutProbesAudioAndOpensTheNamedFile) {
    Settings().Left = 1200;  // reaches past the 1280-wide screen
    Settings().Right = 1600;
    Settings().DefFull = true;
    ASSERT_TRUE(Settings().Save());
    // Left 1200 and Right 1600 make a window 400 wide that overshoots the screen by 320. Keeping
    // that width and moving it left gives 880..1280.
    ui::Rect window;
    std::string title;
    // The step reads the rect and the title while the main window still exists inside the loop.
    EXPECT_EQ(Run("/m/a.avi",
                  [&] {
                      window = ui::WindowRect(App().mainWindow);
                      title = ui::WindowText(App().mainWindow);
                  }),
              0);
    EXPECT_EQ(title, "Morvent Player 1.6");
    // Shifted onto the screen as a whole.
    EXPECT_EQ(window.left, 880);
    EXPECT_EQ(window.right, 1280);
    // Play and full screen for the named file, then About (first start).
    EXPECT_EQ(commands, (std::vector<std::uint32_t>{32817, 32859, 32853}));
    // The audio probe runs once on a first start.
    EXPECT_EQ(probes, 1);
    EXPECT_TRUE(Settings().live);
    // The named file becomes the whole stored playlist, quoted and ending in a newline.
    EXPECT_EQ(Saved("MVLPlaylist"), "\"/m/a.avi\"\n");
    EXPECT_EQ(Settings().FilePath.str(), "/m/a.avi");
}

TEST_F(AppPlayer, KnownVersionSkipsAboutAndProbe) {
    Settings().ShowCounter = 3;  // read back as 4 by the next start
    Settings().live = false;
    ASSERT_TRUE(Settings().Save());
    // Storing the current title under the association path marks this version as already seen.
    ASSERT_TRUE(storage::writeValue(kAssociationTitlePath, "Morvent Player 1.6"));
    EXPECT_EQ(Run(""), 0);
    EXPECT_EQ(commands, std::vector<std::uint32_t>{});
    EXPECT_EQ(probes, 0);
    EXPECT_FALSE(Settings().live);
    // With ten starts the association title no longer matters.
    ASSERT_TRUE(storage::writeValue(kAssociationTitlePath, "Morvent Player 1.5"));
    // Read back as 10 by the next start.
    Settings().ShowCounter = 9;
    ASSERT_TRUE(Settings().Save());
    commands.clear();
    // Reset so that the second run's first tick posts the close again; otherwise its main window
    // would never close.
    ticked = 0;
    EXPECT_EQ(Run(""), 0);
    EXPECT_EQ(commands, std::vector<std::uint32_t>{});
}

TEST_F(AppPlayer, ForwardedCommandLineReplacesThePlaylistAndStartsTheFirst) {
    Settings().DefFull = true;
    ASSERT_TRUE(Settings().Save());
    bool minimisedAndRestored = false;
    EXPECT_EQ(Run("/m/old.avi",
                  [&] {
                      commands.clear();
                      auto key = registry::CreateKey(registry::Root::kCurrentUser, kProgramKey);
                      // Two quoted names, the second containing a space, plus a trailing space;
                      // the NUL pushed after them ends the text.
                      std::string text = "\"/n/a.avi\" \"/n/b c.avi\" ";
                      std::vector<std::uint8_t> bytes(text.begin(), text.end());
                      bytes.push_back(0);
                      ASSERT_TRUE(registry::SetBinary(*key, kCommandLineValue, bytes).ok());
                      // SendMessage is synchronous, so the checks that follow see the command's
                      // full effect.
                      ui::SendMessage(App().mainWindow, ui::kCommand, kCmdForwardedCommandLine, 0);
                      minimisedAndRestored = !ui::IsMinimized(App().mainWindow);
                      // The forwarded value is deleted once it has been read.
                      EXPECT_FALSE(registry::QueryValueInfo(*key, kCommandLineValue).ok());
                      // Handled synchronously: close the file, then play.
                      EXPECT_EQ(commands, (std::vector<std::uint32_t>{32773, 32817}));
                  }),
              0);
    EXPECT_TRUE(minimisedAndRestored);
    // Splitting on the quotes keeps "b c.avi" as a single entry.
    EXPECT_EQ(Saved("MVLPlaylist"), "\"/n/a.avi\"\n\"/n/b c.avi\"\n");
    EXPECT_EQ(Settings().FilePath.str(), "/n/a.avi");
}

TEST_F(AppPlayer, ForwardedValueThatIsMissingOrHugeOnlyRaises) {
    EXPECT_EQ(Run("/m/keep.avi",
                  [&] {
                      commands.clear();
                      // The first send comes before any value is stored, so nothing is there to
                      // read.
                      ui::SendMessage(App().mainWindow, ui::kCommand, kCmdForwardedCommandLine, 0);
                      auto key = registry::CreateKey(registry::Root::kCurrentUser, kProgramKey);
                      // One byte past the limit.
                      std::vector<std::uint8_t> flood(kMaxForwardedCommandLine + 1, 'x');
                      ASSERT_TRUE(registry::SetBinary(*key, kCommandLineValue, flood).ok());
                      ui::SendMessage(App().mainWindow, ui::kCommand, kCmdForwardedCommandLine, 0);
                      // The oversized value is deleted as well, without being used.
                      EXPECT_FALSE(registry::QueryValueInfo(*key, kCommandLineValue).ok());
                      EXPECT_EQ(commands, std::vector<std::uint32_t>{});
                  }),
              0);
    // The playlist from the command line is left untouched by both sends.
    EXPECT_EQ(Saved("MVLPlaylist"), "\"/m/keep.avi\"\n");
}

TEST_F(AppPlayer, DroppedFilesWithCtrlReplaceAndWithShiftPlay) {
    fs::path dir = home->path() / "drop";
    fs::create_directories(dir / "folder");
    test::WriteFile(dir / "folder/x.avi", "");
    EXPECT_EQ(Run("/m/old.avi",
                  [&] {
                      commands.clear();
                      ui::Message m;
                      m.window = App().mainWindow;
                      m.kind = ui::kDropFiles;
                      // Both modifiers at once: Ctrl replaces the list and Shift posts play.
                      m.wParam = ui::kDropCtrl | ui::kDropShift;
                      m.files = std::make_shared<std::vector<std::string>>(std::vector<std::string>{
                          "/d/one.avi", "/d/two words.avi", (dir / "folder").string()});
                      ui::DispatchMessage(m);
                      // The second drop has no modifiers, so its file is appended to the list.
                      m.wParam = 0;
                      m.files = std::make_shared<std::vector<std::string>>(
                          std::vector<std::string>{"/d/added.avi"});
                      ui::DispatchMessage(m);
                  }),
              0);
    EXPECT_EQ(Saved("MVLPlaylist"), "\"/d/one.avi\"\n\"/d/two words.avi\"\n\"" +
                                        (dir / "folder/x.avi").string() + "\"\n\"/d/added.avi\"\n");
    // Shift posted play once (handled after the drop).
    EXPECT_EQ(std::count(commands.begin(), commands.end(), 32817u), 1);
}

TEST_F(AppPlayer, OwnerRoutesActivationMinimiseAndClosesWithTheMainWindow) {
    ui::Rect ownerAfterMinimise;
    EXPECT_EQ(Run("",
                  [&] {
                      ui::WindowId owner = App().ownerWindow;
                      ui::WindowId main = App().mainWindow;
                      EXPECT_EQ(ui::OwnerOf(main), owner);
                      // The owner has no native window of its own.
                      EXPECT_FALSE(ui::HasNativeWindow(owner));
                      ui::SendMessage(owner, ui::kActivate, ui::kActive, 0);
                      EXPECT_TRUE(App().ownerActive);
                      // A click activation counts as active too.
                      ui::SendMessage(owner, ui::kActivate, ui::kClickActive, 0);
                      EXPECT_TRUE(App().ownerActive);
                      ui::SendMessage(owner, ui::kActivate, ui::kInactive, 0);
                      EXPECT_FALSE(App().ownerActive);
                      ui::SendMessage(owner, ui::kSysCommand, ui::kScMinimize, 0);
                      EXPECT_TRUE(ui::IsMinimized(main));
                      ownerAfterMinimise = ui::WindowRect(owner);
                      // The owner offers keys to the main window's accelerators:
                      // Alt+F4 becomes "File_Exit" (here taken by the command hook).
                      commands.clear();
                      ui::SendMessage(owner, ui::kSysKeyDown, ui::kKeyAlt, 0);
                      // kKeyF1 + 3 is F4.
                      ui::SendMessage(owner, ui::kSysKeyDown, ui::kKeyF1 + 3, 0);
                      ui::SendMessage(owner, ui::kKeyUp, ui::kKeyAlt, 0);
                      EXPECT_EQ(commands, std::vector<std::uint32_t>{105});
                  }),
              0);
    // After the minimise, the owner sits at the saved left edge with zero width.
    EXPECT_EQ(ownerAfterMinimise.left, Settings().Left);
    EXPECT_EQ(ownerAfterMinimise.width(), 0);
}

}  // namespace
}  // namespace morvent
