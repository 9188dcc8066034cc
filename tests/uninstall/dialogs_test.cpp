// The uninstaller's dialogs: the question before anything is done, and the
// progress dialog that shows the worker's items and ends with "Done".
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/test_env.h"
#include "platform/dialogs/dialog.h"
#include "platform/ui/sdl_backend.h"
#include "uninstall/uninstall_dialogs.h"

// LeakSanitizer reads this hook for its suppression list, one pattern per line, so leaks reported
// inside these two shared libraries do not fail the run.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libdbus-1.so\n";
}

namespace morvent::uninstall {
namespace {

// Runs the dialog's messages until done() holds or a few seconds pass.
bool PumpUntil(const std::function<bool()>& done) {
    // At most 400 rounds of about 10 ms each, so the wait gives up after roughly four seconds plus
    // the time spent dispatching; done() is checked before every round.
    for (int i = 0; i < 400 && !done(); ++i) {
        ui::Message m;
        while (ui::PeekMessage(m)) ui::DispatchMessage(m);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // done() is checked once more so that a condition which became true during the final round
    // still counts as success.
    return done();
}

class UninstallDialogs : public ::testing::Test {
protected:
    void SetUp() override {
        const char* shots = std::getenv("MORVENT_DIALOG_SHOTS");
        // Only with both a shot folder and an X display does SDL open real windows; otherwise it
        // renders offscreen so the tests run headless. The final 1 overwrites any value already
        // set.
        if (!(shots && std::getenv("DISPLAY")))
            setenv("SDL_VIDEODRIVER", "offscreen", 1);
        setenv("SDL_RENDER_DRIVER", "software", 1);
        auto backend = ui::MakeSdlBackend();
        ASSERT_TRUE(backend.ok()) << backend.error().what();
        ASSERT_TRUE(ui::Initialize(std::move(*backend)).ok());
        // The recorder is installed once the UI is up, so every dialog the code under test shows
        // reaches it. TearDown removes it before shutting the UI down.
        dialogs::InstallRecorder(&recorder);
    }
    void TearDown() override {
        dialogs::InstallRecorder(nullptr);
        ui::Shutdown();
    }
    // Under MORVENT_DIALOG_SHOTS=/dir xvfb-run -a: grabs the dialog's window.
    static void Shot(dialogs::Dialog& d, const std::string& file) {
        const char* dir = std::getenv("MORVENT_DIALOG_SHOTS");
        const char* display = std::getenv("DISPLAY");
        if (!dir || !display)
            return;
        // A condition that never holds pumps messages for the whole wait, giving the window time
        // to draw before it is grabbed.
        PumpUntil([] { return false; });
        ui::Rect r = ui::WindowRect(d.window());
        // ffmpeg grabs a single frame from the X display at the window's rectangle, passed as
        // "display+left,top" with the window's width and height as the video size.
        test::Run("ffmpeg -loglevel error -y -f x11grab -draw_mouse 0 -video_size " +
                  std::to_string(r.width()) + "x" + std::to_string(r.height()) + " -i " + display +
                  "+" + std::to_string(r.left) + "," + std::to_string(r.top) + " -frames:v 1 '" +
                  dir + "/" + file + "'");
    }

    test::TempHome home;
    dialogs::DialogRecorder recorder;
};

TEST_F(UninstallDialogs, ConfirmationGoesOnOnlyOnNext) {
    // The handler answers in place of a user inside each Confirm() call; ending with kConfirmNext
    // is what makes Confirm() return true.
    recorder.AnswerWith([](dialogs::Dialog& d) {
        EXPECT_EQ(d.caption(), "Morvent Player Uninstall: Confirmation");
        EXPECT_EQ(d.Focus(), kConfirmCancel);
        Shot(d, "uninstall_101.png");
        d.End(kConfirmNext);
    });
    EXPECT_TRUE(Confirm());
    recorder.Answer(kConfirmCancel);
    EXPECT_FALSE(Confirm());
    EXPECT_FALSE(Confirm());  // closed without an answer
    // Each of the three Confirm() calls leaves one record, whatever its answer; the first record
    // must hold the dialog's texts.
    ASSERT_EQ(recorder.records().size(), 3u);
    EXPECT_NE(recorder.records()[0].texts.size(), 0u);
}

TEST_F(UninstallDialogs, ProgressShowsItemsThenDone) {
    std::atomic<bool> release{false};
    recorder.AnswerWith([&](dialogs::Dialog& d) {
        EXPECT_EQ(d.caption(), "Morvent Player Uninstall: Processing");
        // Done stays disabled while the worker is still running.
        EXPECT_FALSE(d.Item(kProgressDone)->enabled);
        // The handler runs on this thread while the worker runs on another, so the item text
        // changes only as messages are pumped; the worker's progress("morvent") must show before
        // release is set.
        EXPECT_TRUE(PumpUntil([&] { return d.ItemText(kProgressItem) == "morvent"; }));
        Shot(d, "uninstall_102.png");
        // Setting release lets the worker leave its wait loop and return, after which the dialog
        // switches to its finished state and enables Done.
        release = true;
        EXPECT_TRUE(PumpUntil([&] { return d.Item(kProgressDone)->enabled; }));
        EXPECT_EQ(d.caption(), "Morvent Player Uninstall: Done");
        EXPECT_EQ(d.ItemText(kProgressStatus), "Completed");
        EXPECT_EQ(d.ItemText(kProgressItem), "");
        d.End(kProgressDone);
    });
    // RunWithProgress returns the worker's Report once the dialog has ended; the worker blocks on
    // release so the dialog can be checked mid-run.
    Report r = RunWithProgress([&](std::function<void(const std::string&)> progress) {
        progress("morvent");
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        Report done;
        done.removed.push_back("/p/morvent");
        return done;
    });
    ASSERT_EQ(r.removed.size(), 1u);
    EXPECT_EQ(r.removed[0], "/p/morvent");
}

}  // namespace
}  // namespace morvent::uninstall
