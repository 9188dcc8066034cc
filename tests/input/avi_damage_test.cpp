// Damaged copies of an ffmpeg-written AVI: each must open without a crash or
// hang, deliver every sample that the damage left intact, and seek.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <random>

#include "input/avi_file.h"
#include "input/input_test_util.h"
#include "input/md5.h"

namespace morvent {
namespace {

struct Sample {
    std::uint32_t size;
    std::string md5;
};
// Every sample of a file by (stream kind, data offset).
using SampleMap = std::map<std::pair<bool, std::uint64_t>, Sample>;

std::filesystem::path MakeLongClip(int seconds) {
    static std::map<int, std::filesystem::path> made;
    if (made.count(seconds))
        return made[seconds];
    std::filesystem::path p = test::RunHome() / ("long" + std::to_string(seconds) + ".avi");
    std::string d = std::to_string(seconds);
    std::string cmd =
        "ffmpeg -loglevel error -y -f lavfi -i testsrc=size=160x120:rate=25:duration=" + d +
        " -f lavfi -i sine=frequency=440:duration=" + d + " -c:v mpeg4 -g 12 -c:a libmp3lame " +
        test::Quote(p);
    EXPECT_EQ(test::Run(cmd), 0);
    made[seconds] = p;
    return p;
}

// Reads every sample of every stream in order; status-0 samples only.
SampleMap ReadEverything(AviFile& f) {
    SampleMap out;
    int counts[2] = {0, 0};
    f.GetStreamCounts(&counts[0], &counts[1], nullptr);
    std::vector<std::uint8_t> buf(1 << 20);
    for (int k = 0; k < 2; ++k) {
        bool video = k == 0;
        for (int i = 0; i < counts[k]; ++i) {
            for (int guard = 0; guard < 100000; ++guard) {
                AviFile::EntryInfo e;
                bool have = f.GetEntry(video, i, f.CurrentEntry(video, i), &e);
                std::uint32_t size = static_cast<std::uint32_t>(buf.size());
                std::int64_t time;
                std::uint32_t flags;
                std::int32_t st = video ? f.ReadVideoSample(i, buf.data(), &size, &time, &flags)
                                        : f.ReadAudioSample(i, buf.data(), &size, &time, &flags);
                if (st == kSampleEndOfStream)
                    break;
                if (st == kSampleOk && have)
                    out[{video, e.offset}] = {size, Md5Hex(buf.data(), size)};
            }
        }
    }
    return out;
}

std::string Load(const std::filesystem::path& p) {
    return test::ReadFile(p);
}

std::uint32_t Get32(const std::string& s, std::size_t at) {
    return static_cast<std::uint8_t>(s[at]) | static_cast<std::uint8_t>(s[at + 1]) << 8 |
           static_cast<std::uint8_t>(s[at + 2]) << 16 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[at + 3])) << 24;
}
void Put32(std::string& s, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}

struct Damage {
    std::string name;
    std::string bytes;
    std::uint64_t from = 0, to = 0;  // the damaged byte range
};

class AviDamage : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_clean = MakeLongClip(20);
        AviFile f(s_clean.string(), nullptr);
        s_samples = ReadEverything(f);
        s_cleanSize = std::filesystem::file_size(s_clean);
    }
    static inline std::uint64_t s_cleanSize = 0;
    static std::filesystem::path s_clean;
    static SampleMap s_samples;

    std::vector<Damage> MakeDamage() {
        std::string d = Load(s_clean);
        std::size_t idx1 = d.rfind("idx1");
        std::size_t movi = d.find("movi") - 8;
        std::size_t mid = idx1 / 2;
        std::vector<Damage> out;
        std::string noIdx = d.substr(0, idx1);
        out.push_back({"idx1 removed", noIdx, idx1, idx1});
        for (int pct : {30, 50, 90}) {
            std::size_t cut = movi + (idx1 - movi) * pct / 100 + 3;  // mid-chunk
            out.push_back({"truncated " + std::to_string(pct) + "%", d.substr(0, cut), cut, cut});
        }
        out.push_back({"cut inside idx1", d.substr(0, idx1 + 100), idx1, idx1});
        std::string g = d;
        std::mt19937 rng(1);
        for (std::size_t k = mid; k < mid + 20000; ++k) g[k] = static_cast<char>(rng());
        out.push_back({"garbage", g, mid, mid + 20000});
        out.push_back({"garbage, no idx1", g.substr(0, idx1), mid, mid + 20000});
        // The first chunks overwritten: idx1's base must not be taken from
        // whichever chunk of stream 0 comes first after the damage.
        std::string head = d;
        for (std::size_t k = movi + 12; k < movi + 12 + 6000; ++k)
            head[k] = static_cast<char>(rng());
        out.push_back({"start of movi garbage", head, movi + 12, movi + 12 + 6000});
        std::string c = d;
        std::size_t at = c.find("00dc", mid);
        Put32(c, at + 4, 0x7FFFFFF0);
        out.push_back({"chunk size corrupted", c, at, at + 8});
        out.push_back({"chunk size corrupted, no idx1", c.substr(0, idx1), at, at + 8});
        std::string c2 = d;
        at = c2.find("01wb", mid);
        Put32(c2, at + 4, Get32(c2, at + 4) + 1001);  // lands inside the next chunk
        out.push_back({"chunk size off, no idx1", c2.substr(0, idx1), at, at + 8});
        std::string m = d;
        Put32(m, movi + 4, 1000);
        out.push_back({"movi size too small", m, movi, movi + 8});
        out.push_back({"movi size too small, no idx1", m.substr(0, idx1), movi, movi + 8});
        Put32(m, movi + 4, 0x7FFFFFF0);
        out.push_back({"movi size too large", m, movi, movi + 8});
        return out;
    }
};
std::filesystem::path AviDamage::s_clean;
SampleMap AviDamage::s_samples;

TEST_F(AviDamage, EveryIntactSampleIsReadAndSeekingWorks) {
    ASSERT_GT(s_samples.size(), 1000u);
    std::filesystem::path dir = test::FreshDir("damage");
    for (const Damage& dmg : MakeDamage()) {
        SCOPED_TRACE(dmg.name);
        std::filesystem::path p = dir / "damaged.avi";
        test::WriteFile(p, dmg.bytes);
        std::string error;
        AviFile f(p.string(), &error);
        ASSERT_EQ(error, "");
        SampleMap got = ReadEverything(f);
        int intact = 0, missing = 0;
        for (const auto& [key, s] : s_samples) {
            std::uint64_t begin = key.second - 8, end = key.second + s.size;
            if (end > dmg.bytes.size() || (begin < dmg.to && end > dmg.from))
                continue;
            ++intact;
            auto it = got.find(key);
            if (it == got.end()) {
                ++missing;
                continue;
            }
            EXPECT_EQ(it->second.md5, s.md5) << key.second;
        }
        EXPECT_EQ(missing, 0) << "of " << intact;
        EXPECT_GT(intact, 300);
        // A seek to the middle lands near it, and the sample there is right.
        AviFile g(p.string(), nullptr);
        std::int64_t t = g.SeekVideo(0, 5 * kUnitsPerSecond, 0);
        if (dmg.bytes.size() > s_cleanSize / 2) {
            EXPECT_NEAR(static_cast<double>(t), 5e7, 1.5e7);
        }
        std::vector<std::uint8_t> buf(1 << 20);
        AviFile::EntryInfo e;
        if (g.GetEntry(true, 0, g.CurrentEntry(true, 0), &e)) {
            std::uint32_t size = static_cast<std::uint32_t>(buf.size());
            std::int64_t time;
            std::uint32_t flags = 0;
            if (g.ReadVideoSample(0, buf.data(), &size, &time, &flags) == kSampleOk) {
                auto it = s_samples.find({true, e.offset});
                bool inDamage = e.offset - 8 < dmg.to && e.offset + size > dmg.from;
                if (it != s_samples.end() && !inDamage) {
                    EXPECT_EQ(Md5Hex(buf.data(), size), it->second.md5);
                }
                EXPECT_EQ(flags & kSampleDiscontinuity, kSampleDiscontinuity);
            }
        }
        for (int dir2 : {-1, 1}) g.SeekAudio(0, 15 * kUnitsPerSecond, dir2);
    }
}

// Far seeks in an index-less file scan near the estimated position instead of
// walking the file from the start; build-index mode walks.
TEST_F(AviDamage, IndexlessSeekScansNearTheTarget) {
    std::filesystem::path clean = MakeLongClip(60);
    std::string d = Load(clean);
    std::filesystem::path p = test::FreshDir("noidx") / "noidx.avi";
    test::WriteFile(p, d.substr(0, d.rfind("idx1")));
    SampleMap samples;
    {
        AviFile f(clean.string(), nullptr);
        samples = ReadEverything(f);
    }
    AviFile f(p.string(), nullptr);
    std::int64_t t = f.SeekVideo(0, 30 * kUnitsPerSecond, 1);
    EXPECT_EQ(f.ResyncCount(), 1);
    EXPECT_LT(f.ChunksWalked(), 600u);  // the file holds about 3,800 chunks
    EXPECT_NEAR(static_cast<double>(t), 3e8, 1e7);
    std::vector<std::uint8_t> buf(1 << 20);
    for (int k = 0; k < 30; ++k) {  // read on from there
        AviFile::EntryInfo e;
        ASSERT_TRUE(f.GetEntry(true, 0, f.CurrentEntry(true, 0), &e));
        std::uint32_t size = static_cast<std::uint32_t>(buf.size());
        std::int64_t time;
        std::uint32_t flags;
        ASSERT_EQ(f.ReadVideoSample(0, buf.data(), &size, &time, &flags), kSampleOk);
        auto it = samples.find({true, e.offset});
        ASSERT_NE(it, samples.end());
        EXPECT_EQ(Md5Hex(buf.data(), size), it->second.md5);
    }
    // Audio near the video position reuses it.
    f.SeekAudio(0, 30 * kUnitsPerSecond, 0);
    AviFile::EntryInfo a;
    ASSERT_TRUE(f.GetEntry(false, 0, f.CurrentEntry(false, 0), &a));
    EXPECT_EQ(f.ResyncCount(), 2);
    EXPECT_TRUE(samples.count({false, a.offset}));

    AviOptions walk;
    walk.buildIndexMode = true;
    AviFile w(p.string(), nullptr, walk);
    t = w.SeekVideo(0, 30 * kUnitsPerSecond, 1);
    EXPECT_EQ(t, 30 * kUnitsPerSecond);  // every walked entry is a seek point
    EXPECT_EQ(w.ResyncCount(), 0);
    EXPECT_GT(w.ChunksWalked(), 1500u);
}

}  // namespace
}  // namespace morvent

namespace morvent {
namespace {

// Stream headers whose timing no real stream has: the stream is left out
// (the rest of the file still plays) instead of stalling playback. Zero rate
// or scale keeps its fallback of 25 entries a second.
TEST(AviHostileTiming, UnusableStreamsAreLeftOut) {
    const std::filesystem::path clean = test::RunHome() / "timing.avi";
    ASSERT_EQ(
        test::Run("ffmpeg -loglevel error -y -f lavfi -i testsrc=size=64x48:rate=10:duration=1 "
                  "-f lavfi -i sine=duration=1 -c:v mpeg4 -c:a pcm_s16le " +
                  test::Quote(clean)),
        0);
    const std::string bytes = test::ReadFile(clean);
    // strh fields: scale at 20, rate at 24, sample size at 44 of its data.
    struct Case {
        const char* name;
        int stream;  // 0 video, 1 audio
        std::size_t field;
        std::uint32_t value;
        int video, audio;  // streams the reader then offers
    } cases[] = {
        {"video scale 0xFFFFFFFF", 0, 20, 0xFFFFFFFFu, 0, 1},
        {"video rate 0", 0, 24, 0, 1, 1},
        {"audio scale 0xFFFFFFFF", 1, 20, 0xFFFFFFFFu, 1, 0},
        {"audio sample size 0xFFFFFFFF", 1, 44, 0xFFFFFFFFu, 1, 0},
        {"audio scale 0", 1, 20, 0, 1, 1},
    };
    const std::filesystem::path dir = test::FreshDir("timing");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string d = bytes;
        std::size_t at = d.find("strh");
        for (int k = 0; k < c.stream; ++k) at = d.find("strh", at + 4);
        ASSERT_NE(at, std::string::npos);
        Put32(d, at + 8 + c.field, c.value);
        const std::filesystem::path p = dir / "hostile.avi";
        test::WriteFile(p, d);
        AviFile f(p.string(), nullptr);
        int video = -1, audio = -1;
        f.GetStreamCounts(&video, &audio, nullptr);
        EXPECT_EQ(video, c.video);
        EXPECT_EQ(audio, c.audio);
        // What is offered reads to its end.
        SampleMap got = ReadEverything(f);
        EXPECT_FALSE(got.empty());
        EXPECT_EQ(f.OpenError(), ReaderOpenError::kNone);
    }
    // With both streams unusable the file is refused as such, so that no
    // other reader takes up its hostile headers.
    std::string both = bytes;
    const std::size_t first = both.find("strh");
    Put32(both, first + 8 + 20, 0xFFFFFFFFu);
    Put32(both, both.find("strh", first + 4) + 8 + 44, 0xFFFFFFFFu);
    test::WriteFile(dir / "none.avi", both);
    AviFile none((dir / "none.avi").string(), nullptr);
    EXPECT_EQ(none.OpenError(), ReaderOpenError::kNoUsableStream);
}

}  // namespace
}  // namespace morvent
