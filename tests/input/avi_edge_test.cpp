// AviFile on small hand-built files: the decisions the parser makes on top of
// the format (index bases, chunk ids, header limits, seeking rules).
#include <gtest/gtest.h>

#include "input/avi_builder.h"
#include "input/avi_file.h"
#include "input/input_test_util.h"

namespace morvent {
namespace {

using test::BuildAvi;
using test::MoviChunk;
using test::StreamSpec;

// Serves the bytes from memory, so hand-built files need no disk.
std::unique_ptr<AviFile> OpenBytes(const std::string& bytes, std::string* error = nullptr,
                                   const AviOptions& options = {}) {
    auto src = std::make_unique<ByteSource>();
    src->OpenMemory(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), 4);
    return std::make_unique<AviFile>(std::move(src), "memory", error, options);
}

// The byte depends on both n and position, so a chunk read from the wrong place or stream shows up
// as a mismatch.
std::string Payload(int n, std::size_t size) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>(n * 31 + i * 7);
    return s;
}

// Reads until end of stream. A read that is not kSampleOk is kept as "<skipped>", so entry
// positions still line up with the chunks.
std::vector<std::string> ReadVideo(AviFile& f, int i = 0) {
    std::vector<std::string> out;
    std::string buf(1 << 16, '\0');
    for (;;) {
        std::uint32_t size = static_cast<std::uint32_t>(buf.size());
        std::int64_t t;
        std::uint32_t flags;
        std::int32_t st = f.ReadVideoSample(i, buf.data(), &size, &t, &flags);
        if (st == kSampleEndOfStream)
            break;
        out.push_back(st == kSampleOk ? buf.substr(0, size) : "<skipped>");
    }
    return out;
}

// A default spec is XVID video at 25 fps. Only the header length is changed.
StreamSpec Video(std::uint32_t length) {
    StreamSpec s;
    s.length = length;
    return s;
}

// The same six chunks are read with no idx1 (so the file is walked), with relative offsets and
// with absolute offsets. Every mode must give identical bytes.
TEST(AviEdge, Idx1OffsetsRelativeOrAbsoluteAndWalkingAgree) {
    std::vector<MoviChunk> chunks;
    // Sizes are 100, 103 up to 115. Chunks 0 and 3 are keys.
    for (int n = 0; n < 6; ++n) chunks.push_back({"00dc", Payload(n, 100 + n * 3), n % 3 == 0});
    for (int idx1 : {0, 1, 2}) {
        SCOPED_TRACE(idx1);
        auto f = OpenBytes(BuildAvi({Video(6)}, chunks, idx1));
        std::vector<std::string> got = ReadVideo(*f);
        ASSERT_EQ(got.size(), 6u);
        for (int n = 0; n < 6; ++n) EXPECT_EQ(got[n], chunks[n].data) << n;
        AviFile::EntryInfo e;
        // Entry 3 is a key in idx1.
        ASSERT_TRUE(f->GetEntry(true, 0, 3, &e));
        // idx1 carries key flags; walked entries are seek points only.
        EXPECT_EQ(e.key, idx1 != 0);
        EXPECT_TRUE(e.seekPoint);
    }
}

// The first two characters pick the stream: "10dc" names a stream that does not exist, and "0Xdc"
// has no digit. Whether the suffix is "dc" or "db" does not matter.
TEST(AviEdge, ChunkIdsBelongToTheirStreamByDigit) {
    std::vector<MoviChunk> chunks = {{"00dc", "v0-a"}, {"01db", "v1-a"}, {"10dc", "nobody"},
                                     {"01dc", "v1-b"}, {"00db", "v0-b"}, {"0Xdc", "bad digit"}};
    for (int idx1 : {0, 1}) {
        auto f = OpenBytes(BuildAvi({Video(2), Video(2)}, chunks, idx1));
        EXPECT_EQ(ReadVideo(*f, 0), (std::vector<std::string>{"v0-a", "v0-b"}));
        EXPECT_EQ(ReadVideo(*f, 1), (std::vector<std::string>{"v1-a", "v1-b"}));
    }
}

TEST(AviEdge, HeaderLimits) {
    std::vector<MoviChunk> chunks;
    for (int n = 0; n < 8; ++n) chunks.push_back({"00dc", Payload(n, 10)});
    std::int64_t count = 0;
    // dwLength beyond avih's total frame count: the total wins.
    auto f = OpenBytes(BuildAvi({Video(8)}, chunks, 1, 5));
    f->GetVideoStreamInfo(0, &count, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(count, 5);
    // A length no file of this size could hold is cut to what it could.
    auto huge = OpenBytes(BuildAvi({Video(0xFFFFFFFF)}, chunks, 0));
    huge->GetVideoStreamInfo(0, &count, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_LT(count, 200);
    EXPECT_EQ(ReadVideo(*huge).size(), 8u);
    // A zero rate and scale run at 25 entries per second.
    StreamSpec zero = Video(8);
    zero.rate = 0;
    zero.scale = 0;
    std::int64_t duration = 0;
    auto z = OpenBytes(BuildAvi({zero}, chunks, 1));
    z->GetVideoStreamInfo(0, &count, &duration, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(duration, 8 * 400000);
    // An indx too small to be one is ignored.
    StreamSpec small = Video(8);
    small.indx = std::string(30, '\0');
    EXPECT_EQ(OpenBytes(BuildAvi({small}, chunks, 1))->ContainerTag(), "AVI1");
    // Only the first ten streams exist.
    std::vector<StreamSpec> many(12, Video(1));
    int v = 0;
    OpenBytes(BuildAvi(many, {}, 0))->GetStreamCounts(&v, nullptr, nullptr);
    EXPECT_EQ(v, 10);
}

// The empty chunk and the 3-byte chunk with its pad byte must not shift where the walk looks for
// the next chunk id.
TEST(AviEdge, EmptyChunksDoNotThrowTheWalkOff) {
    std::vector<MoviChunk> chunks = {
        {"00dc", "first"}, {"00dc", ""}, {"00dc", "third"}, {"00dc", "odd"}, {"00dc", "fifth"}};
    auto f = OpenBytes(BuildAvi({Video(5)}, chunks, 0));
    EXPECT_EQ(ReadVideo(*f), (std::vector<std::string>{"first", "", "third", "odd", "fifth"}));
}

// Blocks hold 1837 samples, which is 44100 / 24 rounded down. At 4 bytes a sample that is 7348
// bytes. The 5611 samples (22444 bytes) are cut into 5000-byte chunks, so every block spans two
// chunks.
TEST(AviEdge, AudioBlocksGatherBytesAcrossChunks) {
    StreamSpec a;
    a.type = "auds";
    a.scale = 1;
    a.rate = 44100;
    a.sampleSize = 4;
    a.length = 3 * 1837 + 100;  // three whole blocks and a short one
    std::string all = Payload(9, a.length * 4);
    std::vector<MoviChunk> chunks;
    for (std::size_t at = 0; at < all.size(); at += 5000)
        chunks.push_back({"00wb", all.substr(at, 5000)});
    for (int idx1 : {0, 1}) {
        SCOPED_TRACE(idx1);
        auto f = OpenBytes(BuildAvi({a}, chunks, idx1));
        std::int64_t count = 0;
        std::uint32_t maxSize = 0;
        f->GetAudioStreamInfo(0, &count, nullptr, nullptr, &maxSize, nullptr, nullptr);
        EXPECT_EQ(count, 4);
        EXPECT_EQ(maxSize, 65536u);
        std::string got, buf(7348, '\0');
        for (int n = 0; n < 4; ++n) {
            std::uint32_t size = static_cast<std::uint32_t>(buf.size());
            std::int64_t t;
            std::uint32_t flags;
            ASSERT_EQ(f->ReadAudioSample(0, buf.data(), &size, &t, &flags), kSampleOk);
            // The last block holds the 100 leftover samples, i.e. 400 bytes.
            EXPECT_EQ(size, n < 3 ? 7348u : 400u);
            // Times are sample counts turned into 100-ns units: block 1 starts at 1837 * 10^7 /
            // 44100.
            EXPECT_EQ(t, n * 1837ll * 10000000 / 44100);
            got += buf.substr(0, size);
        }
        EXPECT_EQ(got, all);
        std::uint32_t size = 100;
        // After the four blocks, the next read is end of stream.
        EXPECT_EQ(f->ReadAudioSample(0, buf.data(), &size, nullptr, nullptr), kSampleEndOfStream);
    }
}

class AviSeek : public ::testing::Test {
protected:
    void SetUp() override {
        // 14 frames at 25 fps, key frames at 0, 5 and 10.
        std::vector<MoviChunk> chunks;
        for (int n = 0; n < 14; ++n) chunks.push_back({"00dc", Payload(n, 50), n % 5 == 0});
        m_file = OpenBytes(BuildAvi({Video(14)}, chunks, 1));
    }
    // Frame n at 25 fps starts at n * 400000.
    static std::int64_t T(int frame) { return frame * 400000ll; }
    std::unique_ptr<AviFile> m_file;
};

// Direction 0 keeps the exact frame. -1 goes to the key at or before the target, and 1 to the key
// at or after it. A target before the start gives frame 0, and one past the end with direction 0
// gives the last frame, 13.
TEST_F(AviSeek, DirectionsFindSeekPoints) {
    struct Case {
        int frame, direction, expected;
    } cases[] = {
        {7, 0, 7},  {7, -1, 5},  {6, 1, 10},
        {5, 1, 5},  {11, 1, 10},  // past the last key: the last key
        {3, -1, 0}, {-4, -1, 0}, {99, 0, 13},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(m_file->SeekVideo(0, T(c.frame), c.direction), T(c.expected))
            << c.frame << " " << c.direction;
        EXPECT_EQ(m_file->CurrentEntry(true, 0), c.expected);
    }
    // For a stream that does not exist, the result is 0.
    EXPECT_EQ(m_file->SeekVideo(3, T(1), 0), 0);
    std::string buf(64, '\0');
    std::uint32_t size = 64, flags = 0;
    m_file->SeekVideo(0, T(7), 0);
    m_file->ReadVideoSample(0, buf.data(), &size, nullptr, &flags);
    // The first read after a seek carries both flags here, and the read after it carries neither.
    EXPECT_EQ(flags, kSampleDiscontinuity | kSampleSyncPoint);
    m_file->ReadVideoSample(0, buf.data(), &size, nullptr, &flags);
    EXPECT_EQ(flags, 0u);
}

// The skip happens only when the key at or before the target lies ahead of the current entry.
TEST_F(AviSeek, SkipVideoToKeyOnlyJumpsForward) {
    std::int64_t skipped = 0;
    EXPECT_TRUE(m_file->SkipVideoToKey(0, T(7), &skipped));  // key 5 lies ahead of entry 0
    EXPECT_EQ(skipped, 5);
    EXPECT_EQ(m_file->CurrentEntry(true, 0), 5);
    EXPECT_FALSE(m_file->SkipVideoToKey(0, T(8), &skipped));   // its key is not ahead
    EXPECT_FALSE(m_file->SkipVideoToKey(0, T(3), &skipped));   // behind
    EXPECT_FALSE(m_file->SkipVideoToKey(0, T(20), &skipped));  // past the end
    EXPECT_TRUE(m_file->SkipVideoToKey(0, T(12), &skipped));
    // The out value is 10, the key's entry number, not the five entries passed from 5.
    EXPECT_EQ(skipped, 10);
    std::string buf(64, '\0');
    std::uint32_t size = 64, flags = 0;
    m_file->ReadVideoSample(0, buf.data(), &size, nullptr, &flags);
    EXPECT_EQ(flags, kSampleDiscontinuity | kSampleSyncPoint);
}

// The 50-byte sample does not fit in 10 bytes, so it is passed over. The size comes back 0, the
// time is still entry 0's, and the position still moves on.
TEST_F(AviSeek, SampleThatDoesNotFitIsSkipped) {
    std::string buf(64, '\0');
    std::uint32_t size = 10;
    std::int64_t t = -1;
    EXPECT_EQ(m_file->ReadVideoSample(0, buf.data(), &size, &t, nullptr), kSampleSkipped);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(t, 0);
    EXPECT_EQ(m_file->CurrentEntry(true, 0), 1);
    // Stream 7 does not exist, and the result is also kSampleSkipped.
    EXPECT_EQ(m_file->ReadVideoSample(7, buf.data(), &size, &t, nullptr), kSampleSkipped);
}

// Each failure adds its line after the text already in the string, rather than replacing it.
TEST(AviEdge, OpenFailuresAppendTheirText) {
    std::string error = "earlier\n";
    AviFile missing("/nonexistent/clip.avi", &error);
    EXPECT_EQ(error, "earlier\nCan't Open File /nonexistent/clip.avi\n");
    int v = -1, a = -1;
    missing.GetStreamCounts(&v, &a, nullptr);
    // A file that fails to open offers no streams.
    EXPECT_EQ(v + a, 0);
    const std::string notAvi[] = {
        "",
        "RIFF\x10\0\0\0WAVEfmt ",
        test::List("RIFF", "AVI ", test::Chunk("JUNK", "xx")),                            // no hdrl
        test::List("RIFF", "AVI ", test::List("LIST", "hdrl", test::Chunk("strh", ""))),  // no avih
        "RIFF\x02\0\0\0AVI ",  // list smaller than its type
    };
    for (const std::string& bytes : notAvi) {
        error.clear();
        OpenBytes(bytes, &error);
        EXPECT_EQ(error, "Unknown Format, Can't Find Source Filter\n");
    }
    // No movi: the streams exist, and every read is the end of the stream.
    std::string full = BuildAvi({Video(3)}, {}, 0);
    // With one stream, the first LIST after strf is movi, so the cut keeps only the headers.
    std::string cut = full.substr(0, full.find("LIST", full.find("strf")));
    error.clear();
    auto f = OpenBytes(cut, &error);
    EXPECT_EQ(error, "");
    f->GetStreamCounts(&v, nullptr, nullptr);
    EXPECT_EQ(v, 1);
    EXPECT_TRUE(ReadVideo(*f).empty());
    // With no entries there is no seek point, and the target comes back unchanged.
    EXPECT_EQ(f->SeekVideo(0, 400000, 1), 400000);
}

}  // namespace
}  // namespace morvent
