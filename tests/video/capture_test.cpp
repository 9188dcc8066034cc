// Screenshot pictures, their files and names, and the recorder's queue and
// time keeping (with an encoder that stands still or writes down what it got).
#include "video/capture.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "video/recorder.h"

namespace morvent {
namespace {

std::uint32_t Le32At(const std::vector<std::uint8_t>& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// A YV12 frame: the top half one colour, the bottom half another.
std::vector<std::uint8_t> TwoBandFrame(const FrameLayout& l, std::uint8_t topY,
                                       std::uint8_t bottomY) {
    std::vector<std::uint8_t> f(l.frameBytes, 0x80);
    for (std::uint32_t y = 0; y < l.height; ++y)
        std::memset(&f[y * l.yPitch], y < l.height / 2 ? topY : bottomY, l.width);
    return f;
}

TEST(Screenshot, BmpSizesAndHeaders) {
    auto layout = MakeFrameLayout(352, 288);
    ASSERT_TRUE(layout);
    const std::vector<std::uint8_t> frame = TwoBandFrame(*layout, 235, 16);
    struct Case {
        std::uint32_t w, h;
        std::size_t fileBytes;
    };
    // Own size, and shown at twice the size in a window.
    for (const Case& c : {Case{352, 288, 304'182}, Case{704, 576, 1'216'566}}) {
        SCOPED_TRACE(c.w);
        auto picture = CaptureFrame(frame.data(), *layout, c.w, c.h);
        ASSERT_TRUE(picture);
        const std::vector<std::uint8_t> bmp = BmpFile(*picture);
        ASSERT_EQ(bmp.size(), c.fileBytes);
        EXPECT_EQ(bmp[0], 'B');
        EXPECT_EQ(bmp[1], 'M');
        EXPECT_EQ(Le32At(bmp, 2), c.fileBytes);
        EXPECT_EQ(Le32At(bmp, 10), 54u);
        EXPECT_EQ(Le32At(bmp, 14), 40u);
        EXPECT_EQ(Le32At(bmp, 18), c.w);
        EXPECT_EQ(Le32At(bmp, 22), c.h);
        EXPECT_EQ(bmp[28], 24);
        EXPECT_EQ(Le32At(bmp, 34), c.fileBytes - 54);
        // Bottom-up rows: the file starts with the dark bottom band and ends
        // with the bright top one.
        EXPECT_LT(bmp[54], 40);
        EXPECT_GT(bmp[bmp.size() - 10], 220);
    }
}

TEST(Screenshot, RefusesWhatItCannotCapture) {
    auto layout = MakeFrameLayout(16, 16);
    ASSERT_TRUE(layout);
    std::vector<std::uint8_t> frame(layout->frameBytes, 0x80);
    EXPECT_FALSE(CaptureFrame(nullptr, *layout, 16, 16));
    EXPECT_FALSE(CaptureFrame(frame.data(), *layout, 0, 16));
    EXPECT_FALSE(CaptureFrame(frame.data(), *layout, 16, kMaxCaptureSide + 1));
    FrameLayout broken = *layout;
    broken.frameBytes = 10;
    EXPECT_FALSE(CaptureFrame(frame.data(), broken, 16, 16));
}

TEST(Screenshot, PngHoldsTheSamePicture) {
    auto layout = MakeFrameLayout(33, 17);  // odd width: padded BMP rows
    ASSERT_TRUE(layout);
    const std::vector<std::uint8_t> frame = TwoBandFrame(*layout, 200, 30);
    auto picture = CaptureFrame(frame.data(), *layout, 33, 17);
    ASSERT_TRUE(picture);
    const std::vector<std::uint8_t> png = PngFile(*picture);
    ASSERT_GT(png.size(), 8u + 25 + 12 + 12);
    EXPECT_EQ(std::memcmp(png.data(), "\x89PNG\r\n\x1a\n", 8), 0);
    // IDAT right after IHDR: inflate it and compare with the bitmap's rows.
    const std::size_t idat = 8 + 25;
    const std::uint32_t length =
        png[idat] << 24 | png[idat + 1] << 16 | png[idat + 2] << 8 | png[idat + 3];
    ASSERT_EQ(std::memcmp(&png[idat + 4], "IDAT", 4), 0);
    std::vector<std::uint8_t> raw(17 * (33 * 3 + 1));
    uLongf rawSize = raw.size();
    ASSERT_EQ(uncompress(raw.data(), &rawSize, &png[idat + 8], length), Z_OK);
    ASSERT_EQ(rawSize, raw.size());
    for (std::uint32_t y = 0; y < 17; ++y) {
        const std::uint8_t* bmpRow = picture->rows.data() + (16 - y) * picture->Stride();
        const std::uint8_t* pngRow = raw.data() + y * (33 * 3 + 1) + 1;
        for (std::uint32_t x = 0; x < 33; ++x) {
            ASSERT_EQ(pngRow[x * 3], bmpRow[x * 3 + 2]) << x << "," << y;
            ASSERT_EQ(pngRow[x * 3 + 2], bmpRow[x * 3]) << x << "," << y;
        }
    }
}

TEST(Screenshot, FileNames) {
    constexpr std::int64_t kSecond = 10'000'000;
    struct Case {
        const char* folder;
        const char* file;
        std::int64_t position;
        const char* extension;
        const char* expected;
    } cases[] = {
        {"/shots/", "/video/clip.avi", (3723 * kSecond) + 4'500'000, ".bmp",
         "/shots/clip.01.02.03.45.bmp"},
        {"/shots/", "/video/clip.avi", 5 * kSecond, ".bmp", "/shots/clip.00.05.00.bmp"},
        // A folder set by hand without its separator still gets one.
        {"/shots", "clip.mpg", 61 * kSecond + 70'000, ".mvr", "/shots/clip.01.01.00.mvr"},
        // Only the last dot of the name starts its extension.
        {"/s/", "/a.b/my.clip.v2.avi", 0, ".bmp", "/s/my.clip.v2.00.00.00.bmp"},
        {"/s/", "/v/noext", -5, ".bmp", "/s/noext.00.00.00.bmp"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CaptureFileName(c.folder, c.file, c.position, c.extension), c.expected);
}

TEST(Screenshot, RecordingChoicesOutsideTheTableCountAsTheFirst) {
    EXPECT_EQ(RecordingSizeOf(1).width, 160u);
    EXPECT_EQ(RecordingSizeOf(2).height, 64u);
    for (int bad : {-1, 3, 7}) {
        EXPECT_EQ(RecordingSizeOf(bad).width, 176u);
        EXPECT_EQ(RecordingSizeOf(bad).height, 144u);
        EXPECT_EQ(RecordingBitrateKbps(bad), RecordingBitrateKbps(0));
    }
}

// ---- Recorder ----

// Writes down what it is given; while closed, every call waits at the gate.
class FakeEncoder final : public RecordingEncoder {
public:
    struct Log {
        std::mutex lock;
        std::condition_variable opened;
        bool gateOpen = true;
        std::vector<std::int64_t> videoTimes;
        std::vector<std::pair<std::int64_t, std::size_t>> sound;  // time, bytes
        std::uint32_t width = 0, height = 0;
        bool finished = false;
    };
    explicit FakeEncoder(std::shared_ptr<Log> log) : m_log(std::move(log)) {}
    Result<bool> EncodeVideo(const CapturedPicture& p, std::int64_t time) override {
        std::unique_lock g(m_log->lock);
        m_log->opened.wait(g, [&] { return m_log->gateOpen; });
        m_log->videoTimes.push_back(time);
        m_log->width = p.width;
        m_log->height = p.height;
        return true;
    }
    Result<bool> EncodeSound(const std::uint8_t*, std::size_t bytes, std::int64_t time) override {
        std::lock_guard g(m_log->lock);
        m_log->sound.emplace_back(time, bytes);
        return true;
    }
    Result<bool> Finish() override {
        std::lock_guard g(m_log->lock);
        m_log->finished = true;
        return true;
    }

private:
    std::shared_ptr<Log> m_log;
};

class RecorderTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto l = MakeFrameLayout(64, 48);
        ASSERT_TRUE(l);
        layout = *l;
        frame.assign(layout.frameBytes, 0x80);
        params.width = 32;
        params.height = 24;
        params.rate = 25;
        params.scale = 1;
    }
    FrameLayout layout;
    std::vector<std::uint8_t> frame;
    RecordingParams params;
    std::shared_ptr<FakeEncoder::Log> log = std::make_shared<FakeEncoder::Log>();
};

TEST_F(RecorderTest, DropsRecordedFramesWhenTheWorkerFallsBehind) {
    log->gateOpen = false;
    Recorder recorder(std::make_unique<FakeEncoder>(log), params, 4);
    // The encoder stands still: every submit must still return at once.
    for (int i = 0; i < 20; ++i)
        recorder.SubmitFrame(frame.data(), layout, std::int64_t{i} * 400'000);
    {
        std::lock_guard g(log->lock);
        log->gateOpen = true;
    }
    log->opened.notify_all();
    ASSERT_TRUE(recorder.Stop().ok());
    // Four queued (one of them may already have been taken by the worker,
    // which frees a place for a fifth), the rest dropped.
    EXPECT_GE(recorder.FramesRecorded(), 4);
    EXPECT_LE(recorder.FramesRecorded(), 5);
    EXPECT_EQ(recorder.FramesRecorded() + recorder.FramesDropped(), 20);
    EXPECT_TRUE(log->finished);
    EXPECT_EQ(log->width, 32u);
    EXPECT_EQ(log->height, 24u);
}

TEST_F(RecorderTest, TimesStartAtZeroAndCloseUpJumps) {
    params.sound = {2, 8000, true};
    Recorder recorder(std::make_unique<FakeEncoder>(log), params, 64);
    const std::int64_t t0 = 50'000'000;           // recording starts 5 s into the file
    std::vector<std::uint8_t> block(800 * 4, 0);  // 0.1 s of stereo
    // Sound before the first picture has nothing to keep to: dropped.
    recorder.SubmitSound(block.data(), block.size(), t0 - 1'000'000);
    std::vector<std::int64_t> expected;
    for (int i = 0; i < 20; ++i) {
        recorder.SubmitFrame(frame.data(), layout, t0 + i * 400'000);
        expected.push_back(i * 400'000);
    }
    recorder.SubmitFrame(frame.data(), layout, t0 + 19 * 400'000);  // drawn again
    // The feed runs 0.5 s ahead of the pictures: silence fills the start.
    recorder.SubmitSound(block.data(), block.size(), t0 + 5'000'000);
    // Overlapping the last block by half: only the new half is kept.
    recorder.SubmitSound(block.data(), block.size(), t0 + 5'500'000);
    // A seek forward, then back: each continues one frame after the last.
    for (std::int64_t t : {t0 + 300'000'000, t0 + 300'400'000, t0 + 100'000'000})
        recorder.SubmitFrame(frame.data(), layout, t);
    expected.insert(expected.end(), {8'000'000, 8'400'000, 8'800'000});
    // Sound 0.02 s after the last picture, 0.1 s long: the recording ends
    // with the picture, so only 0.02 s of it is kept, after a gap of silence.
    recorder.SubmitSound(block.data(), block.size(), t0 + 100'200'000);
    ASSERT_TRUE(recorder.Stop().ok());
    EXPECT_EQ(log->videoTimes, expected);
    using Written = std::pair<std::int64_t, std::size_t>;  // time, bytes
    EXPECT_EQ(log->sound, (std::vector<Written>{{0, 4000 * 4},
                                                {5'000'000, 800 * 4},
                                                {6'000'000, 400 * 4},
                                                {6'500'000, 2000 * 4},
                                                {9'000'000, 160 * 4}}));
}

TEST_F(RecorderTest, StopTwiceAndSubmitAfterStopAreHarmless) {
    Recorder recorder(std::make_unique<FakeEncoder>(log), params);
    recorder.SubmitFrame(frame.data(), layout, 0);
    EXPECT_TRUE(recorder.Stop().ok());
    recorder.SubmitFrame(frame.data(), layout, 400'000);
    EXPECT_TRUE(recorder.Stop().ok());
    EXPECT_EQ(recorder.FramesRecorded(), 1);
    EXPECT_FALSE(recorder.Running());
}

}  // namespace
}  // namespace morvent
