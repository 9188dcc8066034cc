// The processing chain and the playback thread's presenter, without a
// window: the steps run in their fixed order, once per frame, with the pause
// fade; the window is asked to draw once per burst of frames.
#include "video/video_presenter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/live_options.h"
#include "platform/display/display.h"
#include "video/colour_balance.h"

namespace morvent {
namespace {

// Writes its mark into the first luma byte's history.
class MarkStep final : public FrameStep {
public:
    MarkStep(char mark, std::string* log) : m_mark(mark), m_log(log) {}
    void Process(std::uint8_t* frame, const FrameLayout&, const FrameContext& context) override {
        *m_log += m_mark;
        lastTime = context.time;
        frame[0] = static_cast<std::uint8_t>(m_mark);
    }
    std::int64_t lastTime = -1;

private:
    char m_mark;
    std::string* m_log;
};

class RecordingHost final : public PresenterHost {
public:
    bool WindowExists() const override { return true; }
    void RequestDraw() override { ++draws; }
    void FrameShown(const BlockDescriptor& front) override { shown.push_back(front.start); }
    int draws = 0;
    std::vector<std::int64_t> shown;
};

TEST(FrameChainOrder, FilledSlotsRunInTheirFixedOrder) {
    auto layout = MakeFrameLayout(8, 4);
    ASSERT_TRUE(layout);
    std::vector<std::uint8_t> frame(layout->frameBytes, 16);
    std::string log;
    MarkStep picture('p', &log), subtitles('s', &log), osd('o', &log), capture('c', &log);
    FrameChain chain;
    // Filled out of order: the order is the chain's, not the caller's.
    chain.SetStep(ChainSlot::kCapture, &capture);
    chain.SetStep(ChainSlot::kOnScreen, &osd);
    chain.SetStep(ChainSlot::kPicture, &picture);
    chain.SetStep(ChainSlot::kSubtitles, &subtitles);
    chain.Run(frame.data(), *layout, FrameContext{1234, 0});
    EXPECT_EQ(log, "psoc");
    EXPECT_EQ(frame[0], 'c');  // capture sees the finished frame
    EXPECT_EQ(subtitles.lastTime, 1234);
    // An emptied slot is passed over.
    chain.SetStep(ChainSlot::kSubtitles, nullptr);
    log.clear();
    chain.Run(frame.data(), *layout, FrameContext{});
    EXPECT_EQ(log, "poc");
}

TEST(VideoPresenterFrames, ChainRunsOncePerFrameWithTheFadeAndDrawsAreAskedOnce) {
    auto layout = MakeFrameLayout(8, 4);
    ASSERT_TRUE(layout);
    PlaybackShared shared;
    RecordingHost host;
    VideoPresenter presenter(&shared, &host);
    presenter.Open(*layout, 8, 4);
    std::string log;
    MarkStep subtitles('s', &log);
    presenter.Chain().SetStep(ChainSlot::kSubtitles, &subtitles);

    // The picture step takes the pause fade off the brightness.
    Live().CBrightness = 50;
    Live().CContrast = 50;
    Live().CSaturation = 50;
    std::vector<std::uint8_t> frame(layout->frameBytes, 120);
    std::vector<std::uint8_t> expected = frame;
    ApplyColourBalance(expected.data(), *layout, 30, 50, 50);
    expected[0] = 's';
    shared.fadeLevel = 20;
    BlockDescriptor front;
    front.kind = kBlockData;
    front.start = 400'000;
    presenter.PrepareAndDraw(frame.data(), front);
    EXPECT_EQ(frame, expected);
    EXPECT_TRUE(shared.frameProcessed);

    // The same frame drawn again (a redraw while paused) is not processed
    // twice; the next frame is.
    presenter.PrepareAndDraw(frame.data(), front);
    EXPECT_EQ(frame, expected);
    EXPECT_EQ(log, "s");
    shared.frameProcessed = false;
    front.start = 800'000;
    presenter.PrepareAndDraw(frame.data(), front);
    EXPECT_EQ(log, "ss");
    EXPECT_EQ(subtitles.lastTime, 800'000);
    EXPECT_EQ(presenter.FramesShown(), 3);
    // Without a surface nothing reaches the screen, so no frame counts as
    // shown for the statistics.
    EXPECT_TRUE(host.shown.empty());

    // Without a surface nothing is converted, so nothing asks for a draw;
    // the buffering bar asks once until the window draws.
    EXPECT_EQ(host.draws, 0);
    presenter.DrawBufferingBar(30);
    presenter.DrawBufferingBar(60);
    EXPECT_EQ(host.draws, 1);
    presenter.Draw(nullptr);
    presenter.DrawBufferingBar(90);
    EXPECT_EQ(host.draws, 2);
    Live().CBrightness = 50;
}

// The window the presenter draws: whatever was there before (a skin, the
// last film) gives way to black around the picture and to the empty grey
// surface in its place while no frame has come; then the frame shows,
// whether it is drawn at its own size (straight into the window) or scaled
// (through the texture).
TEST(VideoPresenterFrames, DrawLeavesBlackAroundThePicture) {
    struct Case {
        const char* name;
        int clientWidth, clientHeight;
        display::Rect picture;
    };
    const Case cases[] = {
        {"own size, bars left and right", 48, 16, {8, 0, 32, 16}},
        {"scaled, bars above and below", 64, 64, {0, 16, 64, 32}},
    };
    auto layout = MakeFrameLayout(32, 16);
    ASSERT_TRUE(layout);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto d = display::Display::CreateOffscreen(c.clientWidth, c.clientHeight);
        ASSERT_TRUE(d) << d.error().what();
        PlaybackShared shared;
        RecordingHost host;
        VideoPresenter presenter(&shared, &host);
        presenter.Open(*layout, 32, 16);
        ASSERT_EQ(presenter.PictureRect(c.clientWidth, c.clientHeight), c.picture);
        presenter.Setup(d->get(), kMaskYV12);
        const display::Rect all{0, 0, c.clientWidth, c.clientHeight};
        auto colours = [&](std::vector<std::uint32_t>* px) {
            EXPECT_TRUE((*d)->ReadPixels(all, px));
            (*d)->Present();
        };
        auto at = [&](const std::vector<std::uint32_t>& px, int x, int y) {
            return px[static_cast<std::size_t>(y) * c.clientWidth + x] & 0xFFFFFF;
        };

        // Inside the picture: grey (nothing shown yet) or white (the frame).
        auto check = [&](bool white) {
            std::vector<std::uint32_t> px;
            colours(&px);
            for (int y = 0; y < c.clientHeight; ++y) {
                for (int x = 0; x < c.clientWidth; ++x) {
                    const bool inside = x >= c.picture.x && x < c.picture.x + c.picture.w &&
                                        y >= c.picture.y && y < c.picture.y + c.picture.h;
                    const std::uint32_t v = at(px, x, y);
                    if (!inside)
                        ASSERT_EQ(v, 0u) << x << "," << y << " " << std::hex << v;
                    else if (white)
                        ASSERT_GE(v & 0xFF, 0xF0u) << x << "," << y << " " << std::hex << v;
                    else
                        ASSERT_TRUE((v & 0xFF) > 0x60 && (v & 0xFF) < 0xA0)
                            << x << "," << y << " " << std::hex << v;
                }
            }
        };
        (*d)->FillRect(all, 0xFFFFFF);
        presenter.Draw(d->get());
        check(false);

        // Y 235 with neutral chroma: white.
        std::vector<std::uint8_t> frame(layout->frameBytes, 128);
        std::fill(frame.begin(), frame.begin() + layout->vOffset, 235);
        BlockDescriptor front;
        front.kind = kBlockData;
        front.start = 1'230'000;
        (*d)->FillRect(all, 0x00FF00);
        presenter.PrepareAndDraw(frame.data(), front);
        EXPECT_TRUE(host.shown.empty()) << "handed over is not yet on the screen";
        presenter.Draw(d->get());
        check(true);
        EXPECT_EQ(host.shown, std::vector<std::int64_t>{1'230'000});
        EXPECT_LE(presenter.PresentLatency(), kMaxPresentLatency);
        // Drawn again without a new frame (a repaint), it is still there,
        // and it is not another frame shown.
        (*d)->FillRect(all, 0x00FF00);
        presenter.Draw(d->get());
        check(true);
        EXPECT_EQ(host.shown.size(), 1u);
        presenter.Close();
    }
}

// Automatic post-processing follows the fill that the playback thread
// shares: with both passes checked, 40 % runs one pass and 75 % both.
TEST(VideoPresenterFrames, PostProcessingFollowsTheSharedQueueFill) {
    auto layout = MakeFrameLayout(32, 16);
    ASSERT_TRUE(layout);
    PlaybackShared shared;
    RecordingHost host;
    VideoPresenter presenter(&shared, &host);
    presenter.Open(*layout, 32, 16);
    Live().PostProcessingMode = 2;
    Live().DeblockHC = true;
    Live().DeblockVC = true;
    std::vector<std::uint8_t> frame(layout->frameBytes, 90);
    BlockDescriptor front;
    front.kind = kBlockData;
    for (const auto& [fill, passes] : {std::pair{40, 1}, std::pair{75, 2}, std::pair{10, 0}}) {
        shared.videoFillPercent = fill;
        shared.frameProcessed = false;
        presenter.PrepareAndDraw(frame.data(), front);
        EXPECT_EQ(presenter.ActiveDeblockPasses(), passes) << fill << " %";
    }
    Live().PostProcessingMode = 0;
    Live().DeblockHC = false;
    Live().DeblockVC = false;
}

}  // namespace
}  // namespace morvent
