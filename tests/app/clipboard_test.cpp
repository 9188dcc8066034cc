// The picture clipboard on a real X server (Xvfb): other programs (xclip)
// get the screenshot back as image/png and image/bmp, small pictures in one
// piece and large ones through the INCR protocol.
#include "platform/ui/x11_clipboard.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "common/require.h"
#include "common/test_env.h"
#include "video/capture.h"

namespace morvent {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class PictureClipboardX11 : public ::testing::Test {
protected:
    // Starts a private Xvfb that writes its display number to file descriptor 3, which is
    // redirected into the "display" file, and records the server's pid. It then points DISPLAY at
    // that server. A missing tool skips the test through MORVENT_REQUIRE.
    void SetUp() override {
        MORVENT_REQUIRE(test::HaveTool("Xvfb"), "Xvfb");
        MORVENT_REQUIRE(test::HaveTool("xclip"), "xclip");
        m_dir = test::MakeTempDir("clipboard");
        const fs::path number = m_dir / "display";
        // The trailing & makes the shell return at once, so the display file may still be empty
        // afterwards; that is why the wait below is needed.
        ASSERT_EQ(
            test::Run("Xvfb -displayfd 3 -nolisten tcp -screen 0 320x240x24 3>'" + number.string() +
                      "' >/dev/null 2>&1 & echo $! >'" + (m_dir / "pid").string() + "'"),
            0);
        // Polls up to 500 times at 10 ms each, about 5 s, until the number is followed by a
        // newline, which marks it as complete.
        for (int i = 0; i < 500 && test::ReadFile(number).find('\n') == std::string::npos; ++i)
            std::this_thread::sleep_for(10ms);
        std::string n = test::ReadFile(number);
        ASSERT_NE(n.find('\n'), std::string::npos) << "Xvfb did not start";
        // Keeps only the digits before the newline, so "7\n" becomes DISPLAY ":7".
        n.erase(n.find('\n'));
        m_display = std::make_unique<test::ScopedEnv>("DISPLAY", ":" + n);
    }
    void TearDown() override {
        // DISPLAY is restored before the server is signalled to stop.
        m_display.reset();
        // Only a pid that SetUp managed to record is signalled.
        if (fs::exists(m_dir / "pid"))
            kill(std::stoi(test::ReadFile(m_dir / "pid")), SIGTERM);
        fs::remove_all(m_dir);
    }
    // What xclip reads from the clipboard as this type.
    std::string Paste(const std::string& type) {
        const fs::path out = m_dir / "paste";
        // Removing the previous output means a failed xclip cannot leave an earlier paste to be
        // compared by mistake.
        fs::remove(out);
        // timeout stops a stalled selection transfer from hanging the whole test.
        EXPECT_EQ(test::Run("timeout 10 xclip -selection clipboard -t " + type + " -o >'" +
                            out.string() + "' 2>/dev/null"),
                  0)
            << type;
        return test::ReadFile(out);
    }

    fs::path m_dir;
    std::unique_ptr<test::ScopedEnv> m_display;
};

CapturedPicture Gradient(std::uint32_t w, std::uint32_t h) {
    CapturedPicture p;
    p.width = w;
    p.height = h;
    // Stride() is used for every row offset, so any padding beyond w * 3 bytes stays zero.
    p.rows.resize(p.Stride() * h);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            // Three bytes per pixel, each wrapping at 256; for example, x = 300 stores 44 in the
            // first byte.
            std::uint8_t* px = &p.rows[y * p.Stride() + x * 3];
            px[0] = static_cast<std::uint8_t>(x);
            px[1] = static_cast<std::uint8_t>(y);
            px[2] = static_cast<std::uint8_t>(x ^ y);
        }
    return p;
}

TEST_F(PictureClipboardX11, OtherProgramsPasteTheSamePicture) {
    ui::X11ClipboardOwner owner;
    // 352 x 288 fits one property; 704 x 576 (1.2 MB) goes in pieces.
    for (auto [w, h] : {std::pair{352u, 288u}, std::pair{704u, 576u}}) {
        SCOPED_TRACE(w);
        const CapturedPicture picture = Gradient(w, h);
        const std::vector<std::uint8_t> bmp = BmpFile(picture);
        const std::vector<std::uint8_t> png = PngFile(picture);
        // The same owner offers both sizes in turn, so each Offer replaces the previous formats.
        ASSERT_TRUE(owner.Offer({{"image/png", png}, {"image/bmp", bmp}}).ok());
        EXPECT_TRUE(owner.Owns());
        // TARGETS returns the list of types the current owner advertises.
        const std::string targets = Paste("TARGETS");
        EXPECT_NE(targets.find("image/png"), std::string::npos) << targets;
        EXPECT_NE(targets.find("image/bmp"), std::string::npos) << targets;
        EXPECT_EQ(Paste("image/bmp"), std::string(bmp.begin(), bmp.end()));
        EXPECT_EQ(Paste("image/png"), std::string(png.begin(), png.end()));
    }
    // Another program copies something: the picture is no longer ours.
    ASSERT_EQ(test::Run("echo text | timeout 5 xclip -selection clipboard -i -loops 1 "
                        ">/dev/null 2>&1 &"),
              0);
    // The loss of ownership arrives asynchronously, so the loop waits up to 300 x 10 ms = 3 s.
    for (int i = 0; i < 300 && owner.Owns(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(owner.Owns());
}

TEST(PictureClipboard, WithoutAnXServerOfferFails) {
    // Points DISPLAY at :9999, where no server is expected to run, so Offer must report an error
    // and take no ownership.
    test::ScopedEnv display("DISPLAY", ":9999");
    ui::X11ClipboardOwner owner;
    EXPECT_FALSE(owner.Offer({{"image/bmp", {1, 2, 3}}}).ok());
    EXPECT_FALSE(owner.Owns());
}

}  // namespace
}  // namespace morvent
