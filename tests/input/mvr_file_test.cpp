// The MVR container: what the writer writes the reader gives back, with its
// index or, for a recording cut off anywhere, by walking its packets.
#include "input/mvr_file.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/test_env.h"

namespace morvent {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kFrame = 400'000;  // 25 frames per second
constexpr std::uint32_t kSnow = media::MakeFourcc('S', 'N', 'O', 'W');

// Ten pictures (a key frame every fourth) and five sound blocks of 0.2 s;
// each packet's bytes say which packet it is.
std::vector<std::uint8_t> WriteRecording(const fs::path& path, bool withIndex) {
    MvrVideoHeader video;
    video.codec = kSnow;
    video.frameFormat = media::MakeFourcc('r', '8', '8', '8');
    video.width = 176;
    video.height = 144;
    video.rate = 25;
    MvrAudioHeader audio;
    audio.channels = 1;
    audio.sampleRate = 8000;
    {
        MvrWriter writer;
        EXPECT_TRUE(writer.Create(path.string(), video, &audio).ok());
        for (int i = 0; i < 10; ++i) {
            std::vector<std::uint8_t> picture(100 + i, static_cast<std::uint8_t>(i));
            EXPECT_TRUE(writer
                            .WritePacket(kMvrStreamVideo, i % 4 == 0, i * kFrame, kFrame,
                                         picture.data(), picture.size())
                            .ok());
            if (i % 2 == 0) {
                std::vector<std::uint8_t> sound(3200, static_cast<std::uint8_t>(0x80 + i));
                EXPECT_TRUE(writer
                                .WritePacket(kMvrStreamAudio, true, i * kFrame, 2'000'000,
                                             sound.data(), sound.size())
                                .ok());
            }
        }
        if (!withIndex) {
            // What a recording killed before its end leaves: the packets are
            // on disc as soon as each write returns.
            const std::string bytes = test::ReadFile(path);
            return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
        }
        EXPECT_TRUE(writer.Finish().ok());
    }
    const std::string bytes = test::ReadFile(path);
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

std::unique_ptr<MvrFile> Open(const std::vector<std::uint8_t>& bytes, std::string* error) {
    auto source = std::make_unique<ByteSource>();
    source->OpenMemory(bytes, 4);
    return std::make_unique<MvrFile>(std::move(source), "test.mvr", error);
}

struct Sample {
    std::int32_t result;
    std::vector<std::uint8_t> data;
    std::int64_t time;
    std::uint32_t flags;
};
Sample ReadVideo(MvrFile& f) {
    Sample s;
    s.data.resize(4096);
    std::uint32_t size = 4096;
    s.result = f.ReadVideoSample(0, s.data.data(), &size, &s.time, &s.flags);
    s.data.resize(s.result == kSampleOk ? size : 0);
    return s;
}

class MvrTest : public ::testing::Test {
protected:
    void SetUp() override { m_dir = test::MakeTempDir("mvr"); }
    void TearDown() override { fs::remove_all(m_dir); }
    fs::path m_dir;
};

TEST_F(MvrTest, WhatIsWrittenIsReadBackWithTheIndex) {
    const auto bytes = WriteRecording(m_dir / "a.mvr", true);
    std::string error;
    auto f = Open(bytes, &error);
    ASSERT_EQ(f->OpenError(), ReaderOpenError::kNone) << error;
    EXPECT_TRUE(f->IndexUsed());
    int video = 0, audio = 0;
    f->GetStreamCounts(&video, &audio, nullptr);
    EXPECT_EQ(video, 1);
    EXPECT_EQ(audio, 1);
    std::int64_t entries = 0, duration = 0;
    media::MediaType type;
    std::string tag;
    ASSERT_TRUE(
        f->GetVideoStreamInfo(0, &entries, &duration, &type, &tag, nullptr, nullptr, nullptr));
    EXPECT_EQ(entries, 10);
    EXPECT_EQ(duration, 10 * kFrame);
    EXPECT_EQ(type.subtype, media::FourccGuid(kSnow));
    EXPECT_EQ(tag, "MVR");
    std::uint64_t audioBytes = 0;
    ASSERT_TRUE(
        f->GetAudioStreamInfo(0, &entries, &duration, &type, nullptr, nullptr, &audioBytes));
    EXPECT_EQ(audioBytes, 5u * 3200);
    EXPECT_EQ(duration, 8 * kFrame + 2'000'000);  // the last block: 1600 samples at 8 kHz
    for (int i = 0; i < 10; ++i) {
        const Sample s = ReadVideo(*f);
        ASSERT_EQ(s.result, kSampleOk);
        EXPECT_EQ(s.time, i * kFrame);
        EXPECT_EQ(s.data, std::vector<std::uint8_t>(100 + i, static_cast<std::uint8_t>(i)));
        EXPECT_EQ((s.flags & kSampleSyncPoint) != 0, i % 4 == 0) << i;
    }
    EXPECT_EQ(ReadVideo(*f).result, kSampleEndOfStream);
}

TEST_F(MvrTest, SeeksLandOnKeyFrames) {
    const auto bytes = WriteRecording(m_dir / "a.mvr", true);
    std::string error;
    auto f = Open(bytes, &error);
    struct Case {
        std::int64_t target;
        int direction;
        std::int64_t landed;
    } cases[] = {
        {6 * kFrame, -1, 4 * kFrame},  // key frame at or before
        {6 * kFrame, 1, 8 * kFrame},   // key frame at or after
        {6 * kFrame, 0, 6 * kFrame},   // the picture itself
        {4 * kFrame, 1, 4 * kFrame},
        {9 * kFrame + 1, 1, 8 * kFrame},  // none after: the last one before
        {-5, -1, 0},
        {100 * kFrame, 0, 9 * kFrame},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(f->SeekVideo(0, c.target, c.direction), c.landed)
            << c.target << " " << c.direction;
        const Sample s = ReadVideo(*f);
        EXPECT_EQ(s.time, c.landed);
        EXPECT_NE(s.flags & kSampleDiscontinuity, 0u);
    }
    EXPECT_EQ(f->SeekAudio(0, 5 * kFrame, 0), 4 * kFrame);
    // From picture 1, the key frame before picture 7 is picture 4.
    f->SeekVideo(0, kFrame, 0);
    std::int64_t skipped = 0;
    EXPECT_TRUE(f->SkipVideoToKey(0, 7 * kFrame, &skipped));
    EXPECT_EQ(skipped, 3);
    EXPECT_EQ(ReadVideo(*f).time, 4 * kFrame);
}

TEST_F(MvrTest, ARecordingCutOffAnywherePlaysUpToTheCut) {
    const auto whole = WriteRecording(m_dir / "a.mvr", true);
    const auto unfinished = WriteRecording(m_dir / "b.mvr", false);
    ASSERT_LT(unfinished.size(), whole.size());
    // Every cut point: the reader never fails on a cut file with at least
    // one whole picture, and gives exactly the whole pictures before the cut.
    std::size_t lastCount = 0;
    for (std::size_t cut = 16; cut <= whole.size(); cut += 7) {
        std::vector<std::uint8_t> bytes(whole.begin(), whole.begin() + static_cast<long>(cut));
        std::string error;
        auto f = Open(bytes, &error);
        if (f->VideoPackets() == 0) {
            EXPECT_NE(f->OpenError(), ReaderOpenError::kNone) << cut;
            continue;
        }
        ASSERT_EQ(f->OpenError(), ReaderOpenError::kNone) << cut;
        EXPECT_GE(f->VideoPackets(), lastCount) << cut;
        lastCount = f->VideoPackets();
        std::size_t read = 0;
        for (Sample s = ReadVideo(*f); s.result != kSampleEndOfStream; s = ReadVideo(*f)) {
            ASSERT_EQ(s.result, kSampleOk) << cut;
            ASSERT_EQ(s.data.size(), 100 + read) << cut;
            ++read;
        }
        EXPECT_EQ(read, f->VideoPackets());
    }
    EXPECT_EQ(lastCount, 10u);
    // The file the writer left without its index has every packet.
    std::string error;
    auto f = Open(unfinished, &error);
    EXPECT_FALSE(f->IndexUsed());
    EXPECT_EQ(f->VideoPackets(), 10u);
    EXPECT_EQ(f->AudioPackets(), 5u);
}

TEST_F(MvrTest, DamageIsRefusedOrPassedOver) {
    const auto whole = WriteRecording(m_dir / "a.mvr", true);
    struct Case {
        const char* what;
        std::size_t at;
        std::uint8_t value;
        bool opens;
    } cases[] = {
        {"not the magic", 0, 'x', false},
        {"a version we do not know", 4, 9, false},
        {"a huge picture width", 16 + 8 + 11, 0x7F, false},
        // The trailer's index offset points nowhere: the packets are walked.
        {"a broken trailer", whole.size() - 3, 0x55, true},
        // The first packet's size runs past the file: nothing to play.
        {"a packet past the end", 16 + 8 + 32 + 8 + 12 + 7, 0x40, false},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> bytes = whole;
        bytes[c.at] = c.value;
        std::string error;
        auto f = Open(bytes, &error);
        EXPECT_EQ(f->OpenError() == ReaderOpenError::kNone, c.opens) << c.what;
    }
    std::string error;
    auto empty = Open({}, &error);
    EXPECT_EQ(empty->OpenError(), ReaderOpenError::kUnknownFormat);
}

}  // namespace
}  // namespace morvent
