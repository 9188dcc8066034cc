// The processing chain and the playback thread's presenter, without a
// window: the steps run in their fixed order, once per frame, with the pause
// fade; the window is asked to draw once per burst of frames.
#include "video/video_presenter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/live_options.h"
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
    EXPECT_EQ(host.shown, (std::vector<std::int64_t>{400'000, 400'000, 800'000}));
    EXPECT_EQ(presenter.FramesShown(), 3);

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
