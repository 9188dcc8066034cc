// RealFile against FFmpeg: RealMedia files that ffmpeg writes at test time
// (RealVideo 1 and 2 with AC-3) and a small "cook" file built here, whose
// interleaving FFmpeg undoes the same way.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>

#include "common/require.h"
#include "input/reader_oracle.h"
#include "input/real_file.h"

namespace morvent {
namespace {

// One ffmpeg encode: name keys MakeRm's cache and names the output file, args follow the lavfi
// inputs on the command line, audio both adds a sine input and makes the tests expect one audio
// stream, and fourcc holds the four characters the video subtype must carry.
struct RmClip {
    const char* name;
    const char* args;
    bool audio;
    const char* fourcc;
};

// Tests pick clips by position: kClips[1] (RV20 with a key frame every 12 pictures, plus AC-3)
// serves the seek, index and damage tests, kClips[2] the multi-rate test and kClips[0] the
// decoder-filter test.
const RmClip kClips[] = {
    {"rv10_ac3", "-c:v rv10 -g 12 -c:a ac3 -b:a 96k", true, "RV10"},
    {"rv20_ac3", "-c:v rv20 -g 12 -c:a ac3 -b:a 96k", true, "RV20"},
    {"rv20_only", "-c:v rv20 -g 25 -b:v 400k", false, "RV20"},
};

// Appends the low `bytes` bytes of v, most significant first, as the RealMedia fields built here
// are stored; Be(b, 0x1234, 2) appends 0x12 then 0x34.
void Be(std::vector<std::uint8_t>& b, std::uint32_t v, int bytes) {
    for (int k = bytes - 1; k >= 0; --k) b.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
}
// Appends the characters with no terminator or length prefix, so a four-character tag comes out as
// exactly four bytes.
void Str(std::vector<std::uint8_t>& b, const std::string& s) {
    b.insert(b.end(), s.begin(), s.end());
}

// Encoding is slow, so each clip is made once per test process and its path kept under the clip
// name in a static map; several tests share one clip file, so they work on byte copies rather than
// change it.
std::filesystem::path MakeRm(const RmClip& c) {
    static std::map<std::string, std::filesystem::path> made;
    if (auto it = made.find(c.name); it != made.end())
        return it->second;
    const auto p = test::FreshDir("rm") / (std::string(c.name) + ".rm");
    std::string cmd =
        "ffmpeg -loglevel error -y -f lavfi -i testsrc=size=176x144:rate=25:duration=3";
    if (c.audio)
        cmd += " -f lavfi -i sine=frequency=440:duration=3";
    cmd += std::string(" ") + c.args + " -f rm " + test::Quote(p);
    // A failed encode only records a non-fatal failure; the path is still cached and returned.
    EXPECT_EQ(test::Run(cmd), 0) << cmd;
    made[c.name] = p;
    return p;
}

// For each clip the reader must agree with ffprobe and ffmpeg on stream counts, the video format,
// every video packet's size, MD5 and key flag, and one MD5 over the whole audio stream against
// ffmpeg's stream copy.
TEST(RealFile, StreamsMatchFfmpeg) {
    MORVENT_REQUIRE(test::Run("ffmpeg -version >/dev/null 2>&1") == 0, "ffmpeg");
    for (const RmClip& c : kClips) {
        SCOPED_TRACE(c.name);
        const auto path = MakeRm(c);
        std::string error;
        RealFile f(path.string(), &error);
        ASSERT_EQ(error, "");
        int v = -1, a = -1, o = -1;
        f.GetStreamCounts(&v, &a, &o);
        ASSERT_EQ(v, 1);
        EXPECT_EQ(a, c.audio ? 1 : 0);

        media::MediaType mt;
        std::string tag;
        std::int64_t duration = 0;
        ASSERT_TRUE(
            f.GetVideoStreamInfo(0, nullptr, &duration, &mt, &tag, nullptr, nullptr, nullptr));
        EXPECT_EQ(tag, "RMF");
        // Durations are in 100 ns units: the 3 s encode is 30,000,000, and up to 0.1 s either way
        // is accepted.
        EXPECT_NEAR(duration, 30'000'000, 1'000'000);
        EXPECT_EQ(media::FourccOfGuid(mt.subtype),
                  media::MakeFourcc(c.fourcc[0], c.fourcc[1], c.fourcc[2], c.fourcc[3]));
        // The format block carries width and height 4 and 8 bytes past offset 48, which must match
        // the 176x144 testsrc size.
        EXPECT_EQ(media::FormatU32(mt.format, 48 + 4), 176u);
        EXPECT_EQ(media::FormatU32(mt.format, 48 + 8), 144u);

        // ffprobe's packet list for the first video stream is the reference; the reader must
        // return the same number of samples in the same order.
        const auto want = test::ProbePackets(path, "v:0");
        const auto got = test::ReadStream(f, true, 0);
        ASSERT_EQ(got.samples.size(), want.size());
        for (std::size_t k = 0; k < want.size(); ++k) {
            EXPECT_EQ(got.samples[k].size, want[k].size) << k;
            EXPECT_EQ(got.samples[k].md5, want[k].md5) << k;
            EXPECT_EQ(got.samples[k].key, want[k].key) << k;
        }
        if (c.audio) {
            ASSERT_TRUE(f.GetAudioStreamInfo(0, nullptr, nullptr, &mt, nullptr, nullptr, nullptr));
            EXPECT_EQ(mt.subtype, media::FourccGuid(0x2000));  // dnet goes on as AC-3
            EXPECT_EQ(test::ReadStream(f, false, 0).md5, test::FfmpegCopyMd5(path, "a:0"));
        }
    }
}

// At 25 fps pictures are 400,000 units of 100 ns apart, and with a key every 12 pictures the keys
// are 4,800,000 apart; the 3 s clip holds 75 pictures, the last key being picture 72.
TEST(RealFile, SeeksLandOnKeyFramesAndReadOnFromThere) {
    MORVENT_REQUIRE(test::Run("ffmpeg -version >/dev/null 2>&1") == 0, "ffmpeg");
    const auto path = MakeRm(kClips[1]);  // key frames every 12 pictures at 25 fps
    RealFile f(path.string(), nullptr);
    const auto all = test::ReadStream(f, true, 0);
    ASSERT_GT(all.samples.size(), 60u);
    // Reads one video sample into a 1 MiB buffer; size goes in as the capacity and comes back as
    // the sample length, and the result is the sample's time, flags and MD5.
    auto next = [&] {
        std::vector<std::uint8_t> buf(1 << 20);
        std::uint32_t size = static_cast<std::uint32_t>(buf.size());
        std::int64_t time = -1;
        std::uint32_t flags = 0;
        EXPECT_EQ(f.ReadVideoSample(0, buf.data(), &size, &time, &flags), kSampleOk);
        return std::make_tuple(time, flags, Md5Hex(buf.data(), size));
    };
    struct Case {
        std::int64_t to;
        int direction;
        std::int64_t reached;
    };
    // Backward from 1 s lands on the key at picture 24 (9,600,000), forward on picture 36
    // (14,400,000); a target on a key stays there; a target past the clip falls back to picture 72
    // at 28,800,000.
    for (const Case& c :
         {Case{10'000'000, -1, 9'600'000}, Case{10'000'000, 1, 14'400'000},
          Case{9'600'000, 1, 9'600'000}, Case{0, -1, 0}, Case{100'000'000, -1, 28'800'000}}) {
        SCOPED_TRACE(c.to);
        EXPECT_EQ(f.SeekVideo(0, c.to, c.direction), c.reached);
        auto [time, flags, md5] = next();
        EXPECT_EQ(time, c.reached);
        // The first sample after each seek must carry both the discontinuity and the sync-point
        // flag.
        EXPECT_EQ(flags, kSampleDiscontinuity | kSampleSyncPoint);
        // Dividing the landing time by the 400,000 picture spacing gives the picture's index in
        // the full read, e.g. 9,600,000 / 400,000 = 24.
        EXPECT_EQ(md5, all.samples[static_cast<std::size_t>(c.reached / 400'000)].md5);
    }
    // Audio seeks to its own packet at or before the time and reads on in step.
    const std::int64_t audioAt = f.SeekAudio(0, 10'000'000, -1);
    // Audio packets need not line up with video keys, so the audio landing is only bounded to the
    // second before the 1 s target.
    EXPECT_LE(audioAt, 10'000'000);
    EXPECT_GT(audioAt, 9'000'000);

    // A skip runs forward to the last key frame before the target only.
    f.SeekVideo(0, 0, -1);
    // Reading the key frame at 0 leaves the reader on picture 1, where the skip count checked
    // below starts.
    next();
    std::int64_t skipped = 0;
    EXPECT_TRUE(f.SkipVideoToKey(0, 10'500'000, &skipped));
    EXPECT_EQ(skipped, 23);  // pictures 1 ... 23; picture 24 is the key frame at 0.96 s
    EXPECT_EQ(std::get<0>(next()), 9'600'000);
    // The key at 0.96 s has just been read, so a second skip toward the same target has no key
    // left before it and must report false.
    EXPECT_FALSE(f.SkipVideoToKey(0, 10'500'000, &skipped));
}

// A copy of a file with an index chunk for its video stream: one entry per
// key-frame packet, plus one that points outside the data and must be dropped.
std::filesystem::path WithVideoIndex(const std::filesystem::path& path, std::size_t* keys) {
    // Works on a byte copy, so the shared clip file from MakeRm stays as ffmpeg wrote it.
    auto bytes = test::ReadBytesOf(path);
    auto be32 = [&](std::size_t at) {
        return static_cast<std::uint32_t>(bytes[at] << 24 | bytes[at + 1] << 16 |
                                          bytes[at + 2] << 8 | bytes[at + 3]);
    };
    // Offset of the first "DATA" tag; the file is taken to contain one.
    const std::size_t data = static_cast<std::size_t>(
        std::search(bytes.begin(), bytes.end(), "DATA", "DATA" + 4) - bytes.begin());
    std::vector<std::uint8_t> entries;
    *keys = 0;
    // Packets begin 18 bytes after the tag (tag 4, size 4, then 2, 4 and 4 more header bytes, as
    // MakeCook writes them); each packet header is 12 bytes with the length at +2, stream at +4,
    // timestamp at +6 and flags at +11.
    for (std::size_t at = data + 18; at + 12 <= bytes.size();) {
        // The low 16 bits of the first four bytes are the 2-byte length field at +2.
        const std::uint32_t len = be32(at) & 0xFFFF;
        // A length under the 12-byte header cannot be a packet and would never move the walk
        // forward (zero would loop forever), so the scan stops there.
        if (len < 12)
            break;
        // Only stream-0 packets with flag bit 2 set are indexed, each as a 14-byte entry: 2 zero
        // bytes, the packet's timestamp, its file offset and 4 zero bytes.
        if (bytes[at + 4] == 0 && bytes[at + 5] == 0 && (bytes[at + 11] & 2)) {
            Be(entries, 0, 2);
            Be(entries, be32(at + 6), 4);
            Be(entries, static_cast<std::uint32_t>(at), 4);
            Be(entries, 0, 4);
            ++*keys;
        }
        at += len;
    }
    // One extra entry points at 0x7FFFFFF0, far past the end of the file; the reader must drop it,
    // which is why IndexEntries is expected to equal keys, not keys + 1.
    Be(entries, 0, 2);
    Be(entries, 999999, 4);
    Be(entries, 0x7FFFFFF0, 4);
    Be(entries, 0, 4);
    // The index goes at the old end of the file, and this offset is patched into PROP below.
    const std::size_t index = bytes.size();
    Str(bytes, "INDX");
    // The size counts the 20-byte chunk header (tag 4, size 4, then fields of 2, 4, 2 and 4 bytes)
    // plus 14 bytes per entry; the entry count includes the bogus entry.
    Be(bytes, static_cast<std::uint32_t>(20 + entries.size()), 4);
    Be(bytes, 0, 2);
    Be(bytes, static_cast<std::uint32_t>(*keys + 1), 4);
    Be(bytes, 0, 2);  // stream 0
    Be(bytes, 0, 4);
    bytes.insert(bytes.end(), entries.begin(), entries.end());
    // PROP's body starts after its 10-byte chunk header and the index offset sits 28 bytes into
    // it, the slot MakeCook leaves zero; it is written big-endian over the bytes already there.
    const std::size_t prop = static_cast<std::size_t>(
        std::search(bytes.begin(), bytes.end(), "PROP", "PROP" + 4) - bytes.begin());
    for (int k = 0; k < 4; ++k)
        bytes[prop + 10 + 28 + k] = static_cast<std::uint8_t>(index >> (24 - 8 * k));
    const auto out = test::FreshDir("rm-index") / "indexed.rm";
    std::ofstream(out, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return out;
}

// A reader with the index and one without must land on the same video and audio times in both
// directions and then deliver the same first video sample; both readers are reused across all ten
// seeks, so each seek also starts from where the last read left off.
TEST(RealFile, IndexChunkStartsTheSeekAndGivesTheSameAnswers) {
    MORVENT_REQUIRE(test::Run("ffmpeg -version >/dev/null 2>&1") == 0, "ffmpeg");
    const auto plain = MakeRm(kClips[1]);
    std::size_t keys = 0;
    const auto indexed = WithVideoIndex(plain, &keys);
    RealFile a(plain.string(), nullptr), b(indexed.string(), nullptr);
    // The plain ffmpeg output gives no index entries for video stream 0, so reader a has to find
    // its keys without one.
    EXPECT_EQ(a.IndexEntries(true, 0), 0u);
    ASSERT_GT(keys, 5u);
    EXPECT_EQ(b.IndexEntries(true, 0), keys);
    for (std::int64_t t : {0, 5'000'000, 9'600'000, 17'000'000, 29'000'000}) {
        for (int direction : {-1, 1}) {
            SCOPED_TRACE(std::to_string(t) + " " + std::to_string(direction));
            EXPECT_EQ(b.SeekVideo(0, t, direction), a.SeekVideo(0, t, direction));
            EXPECT_EQ(b.SeekAudio(0, t, direction), a.SeekAudio(0, t, direction));
            std::vector<std::uint8_t> x(1 << 20), y(1 << 20);
            std::uint32_t xs = 1 << 20, ys = 1 << 20;
            ASSERT_EQ(a.ReadVideoSample(0, x.data(), &xs, nullptr, nullptr), kSampleOk);
            ASSERT_EQ(b.ReadVideoSample(0, y.data(), &ys, nullptr, nullptr), kSampleOk);
            EXPECT_EQ(Md5Hex(x.data(), xs), Md5Hex(y.data(), ys));
        }
    }
}

// Without an index, a seek in a file of several megabytes bisects the data by
// packet times instead of reading it from the start: it must land on the same
// key frames as the index would give, both ways, for video and for audio.
TEST(RealFile, BisectionWithoutIndexLandsWhereTheIndexDoes) {
    // At 25 fps with -g 50 key frames are 2 s (20,000,000 units) apart; the noise filter and 1500k
    // rate make the 40 s file several megabytes.
    MORVENT_REQUIRE(test::Run("ffmpeg -version >/dev/null 2>&1") == 0, "ffmpeg");
    const auto plain = test::FreshDir("rm-long") / "long.rm";
    ASSERT_EQ(test::Run("ffmpeg -loglevel error -y -f lavfi -i "
                        "'testsrc=size=320x240:rate=25:duration=40,noise=alls=30:allf=t' "
                        "-f lavfi -i sine=frequency=440:duration=40 -c:v rv20 -b:v 1500k -g 50 "
                        "-c:a ac3 -b:a 96k -f rm " +
                        test::Quote(plain)),
              0);
    // The file must exceed 16 bisection windows, or bisection would have little to narrow.
    ASSERT_GT(std::filesystem::file_size(plain), 16 * kRealBisectWindow);
    std::size_t keys = 0;
    const auto indexed = WithVideoIndex(plain, &keys);
    // Targets cover the start, points just before and on the 20 s key (199,999,999 and
    // 200,000,000), the last seconds and 900,000,000, past the 40 s end.
    for (std::int64_t t : {0LL, 1'000'000LL, 37'000'000LL, 100'000'000LL, 199'999'999LL,
                           200'000'000LL, 333'000'000LL, 399'000'000LL, 900'000'000LL}) {
        for (int direction : {-1, 1}) {
            SCOPED_TRACE(std::to_string(t) + " " + std::to_string(direction));
            // Fresh readers: a reader that has read ahead starts from its last key.
            RealFile a(plain.string(), nullptr), b(indexed.string(), nullptr);
            // Only agreement between the two readers is checked here, not particular landing
            // times.
            EXPECT_EQ(a.SeekVideo(0, t, direction), b.SeekVideo(0, t, direction));
            std::vector<std::uint8_t> x(1 << 20), y(1 << 20);
            std::uint32_t xs = 1 << 20, ys = 1 << 20;
            const std::int32_t ra = a.ReadVideoSample(0, x.data(), &xs, nullptr, nullptr);
            EXPECT_EQ(ra, b.ReadVideoSample(0, y.data(), &ys, nullptr, nullptr));
            if (ra == kSampleOk)
                EXPECT_EQ(Md5Hex(x.data(), xs), Md5Hex(y.data(), ys));
            const std::int64_t audio = a.SeekAudio(0, t, direction);
            EXPECT_EQ(audio, b.SeekAudio(0, t, direction));
            // A backward audio seek must never land after its target.
            if (direction < 0)
                EXPECT_LE(audio, std::max<std::int64_t>(t, 0));
        }
    }
    // A seek near the end reads a small part of the file, not all before it.
    auto source = std::make_unique<ByteSource>();
    ASSERT_TRUE(source->Open(plain.string(), 16));
    const ByteSource* counted = source.get();
    RealFile f(std::move(source), plain.string(), nullptr);
    // Reads are sampled after construction, so the header reads done on opening are not charged to
    // the seek.
    const std::uint64_t opened = counted->LoaderReads();
    // With keys every 2 s, the last key at or before 37 s is at 36 s, so anything past 34 s shows
    // the seek reached the end region.
    EXPECT_GT(f.SeekVideo(0, 370'000'000, -1), 340'000'000);
    const std::uint64_t blocks = std::filesystem::file_size(plain) / kBlockSize;
    // The seek may load fewer than half the file's blocks, while reading every packet up to 37 s
    // of 40 would need most of them.
    EXPECT_LT(counted->LoaderReads() - opened, blocks / 2);
}

// A multi-rate file: the video's codec description wrapped in "MLTI" with
// one description, as RealProducer writes single-rate streams too.
TEST(RealFile, MultiRateStreamPlaysItsFirstDescription) {
    MORVENT_REQUIRE(test::Run("ffmpeg -version >/dev/null 2>&1") == 0, "ffmpeg");
    const auto plain = MakeRm(kClips[2]);
    auto bytes = test::ReadBytesOf(plain);
    const std::size_t mdpr = static_cast<std::size_t>(
        std::search(bytes.begin(), bytes.end(), "MDPR", "MDPR" + 4) - bytes.begin());
    const std::size_t vido = static_cast<std::size_t>(
        std::search(bytes.begin(), bytes.end(), "VIDO", "VIDO" + 4) - bytes.begin());
    const std::size_t typeLenAt = vido - 8;  // the length before the description's own size
    auto be32 = [&](std::size_t at) {
        return static_cast<std::uint32_t>(bytes[at] << 24 | bytes[at + 1] << 16 |
                                          bytes[at + 2] << 8 | bytes[at + 3]);
    };
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int k = 0; k < 4; ++k) bytes[at + k] = static_cast<std::uint8_t>(v >> (24 - 8 * k));
    };
    // typeLen is the length of the stream's type-specific data, inside which the wrapper is
    // placed.
    const std::uint32_t typeLen = be32(typeLenAt);
    // The wrapper is "MLTI", a rule count of 1 with one rule to description 0, a description count
    // of 1, then the 4-byte length of that description: 14 bytes, by which both the type-specific
    // length and MDPR's chunk size grow.
    std::vector<std::uint8_t> wrap;
    Str(wrap, "MLTI");
    Be(wrap, 1, 2);  // one rule, to description 0
    Be(wrap, 0, 2);
    Be(wrap, 1, 2);  // one description
    Be(wrap, typeLen, 4);
    put32(typeLenAt, typeLen + static_cast<std::uint32_t>(wrap.size()));
    put32(mdpr + 4, be32(mdpr + 4) + static_cast<std::uint32_t>(wrap.size()));
    // Inserting right after the type-specific length field puts the wrapper between it and the
    // description's own size, so the original description bytes follow unchanged.
    bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(typeLenAt + 4), wrap.begin(),
                 wrap.end());
    const auto path = test::FreshDir("rm-mlti") / "mlti.rm";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));

    RealFile f(path.string(), nullptr);
    int v = -1;
    f.GetStreamCounts(&v, nullptr, nullptr);
    ASSERT_EQ(v, 1);
    const auto want = test::ProbePackets(path, "v:0");
    const auto got = test::ReadStream(f, true, 0);
    ASSERT_EQ(got.samples.size(), want.size());
    // 3 s at 25 fps gives 75 pictures; fixing the count keeps an empty probe from passing the
    // comparison.
    ASSERT_EQ(want.size(), 75u);
    for (std::size_t k = 0; k < want.size(); ++k) EXPECT_EQ(got.samples[k].md5, want[k].md5) << k;
}

// The decodable callback refuses every video type, so the RV10 stream is dropped while the AC-3
// stream still opens without an error and reads as ffmpeg copies it.
TEST(RealFile, StreamWithoutDecoderIsLeftOutNotTheFile) {
    MORVENT_REQUIRE(test::Run("ffmpeg -version >/dev/null 2>&1") == 0, "ffmpeg");
    const auto path = MakeRm(kClips[0]);
    ReaderOptions options;
    options.decodable = [](const media::MediaType& t) {
        return t.majorType != media::kMediaTypeVideo;
    };
    std::string error;
    RealFile f(path.string(), &error, options);
    EXPECT_EQ(error, "");
    EXPECT_EQ(f.OpenError(), ReaderOpenError::kNone);
    int v = -1, a = -1;
    f.GetStreamCounts(&v, &a, nullptr);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(test::ReadStream(f, false, 0).md5, test::FfmpegCopyMd5(path, "a:0"));

    // With no stream left the file is still recognised, and says it has
    // nothing to play rather than that it is not RealMedia.
    options.decodable = [](const media::MediaType&) { return false; };
    RealFile none(path.string(), &error, options);
    EXPECT_EQ(none.OpenError(), ReaderOpenError::kNoUsableStream);
}

// A RIFF/AVI header padded with 70,000 bytes must be refused as kUnknownFormat with exactly this
// message; a path that does not exist gives kCantOpenFile and a message containing "Can't Open
// File".
TEST(RealFile, ForeignAndMissingFilesSayWhy) {
    const auto dir = test::FreshDir("rm-foreign");
    const auto other = dir / "riff.rm";
    // The string is built with an explicit length of 16 so the zero bytes of the size field are
    // kept.
    std::ofstream(other, std::ios::binary)
        << std::string("RIFF\x10\0\0\0AVI LIST", 16) << std::string(70000, 'x');
    std::string error;
    RealFile f(other.string(), &error);
    EXPECT_EQ(f.OpenError(), ReaderOpenError::kUnknownFormat);
    EXPECT_EQ(error, "Unknown Format, Can't Find Source Filter\n");
    error.clear();
    RealFile g((dir / "missing.rm").string(), &error);
    EXPECT_EQ(g.OpenError(), ReaderOpenError::kCantOpenFile);
    EXPECT_NE(error.find("Can't Open File"), std::string::npos);
}

// ---- a "cook" stream with "genr" interleaving, built by hand ----

void Chunk(std::vector<std::uint8_t>& out, const char* id, const std::vector<std::uint8_t>& body) {
    // The size field counts the 10-byte chunk header (tag, size and a 2-byte zero) along with the
    // body.
    Str(out, id);
    Be(out, static_cast<std::uint32_t>(body.size() + 10), 4);
    Be(out, 0, 2);
    out.insert(out.end(), body.begin(), body.end());
}

// h packets of w bytes make a superblock of (h * w / sps) blocks.
std::filesystem::path MakeCook(int superblocks, std::uint32_t h, std::uint32_t w,
                               std::uint32_t sps) {
    // Audio type-specific data: fixed leading fields, sps as the coded frame size, h and w, sps
    // again as the block size, then "genr" and "cook" each after a one-byte length, then 8 bytes
    // of codec data after its 4-byte length.
    std::vector<std::uint8_t> ra;
    Str(ra, ".ra\xfd");
    Be(ra, 4, 2);
    Be(ra, 0, 2);
    Str(ra, ".ra4");
    Be(ra, 0, 4);
    Be(ra, 4, 2);
    Be(ra, 0x45, 4);
    Be(ra, 0, 2);    // flavor
    Be(ra, sps, 4);  // coded frame size
    Be(ra, 0, 4);
    Be(ra, 0, 4);
    Be(ra, 0, 4);
    Be(ra, h, 2);
    Be(ra, w, 2);
    Be(ra, sps, 2);
    Be(ra, 0, 2);
    Be(ra, 8000, 2);
    Be(ra, 0, 4);
    Be(ra, 1, 2);
    ra.push_back(4);
    Str(ra, "genr");
    ra.push_back(4);
    Str(ra, "cook");
    Be(ra, 0, 3);
    Be(ra, 8, 4);
    Be(ra, 0x01000001, 4);  // codec data: mono, samples per channel, sub-bands
    Be(ra, 256, 2);
    Be(ra, 12, 2);

    // Stream header: a 2-byte stream number 0, seven 4-byte fields of which only the last scales
    // with the superblock count, a zero-length name, the length-prefixed mime type, then the
    // type-specific length and data.
    std::vector<std::uint8_t> mdpr;
    Be(mdpr, 0, 2);
    for (int k = 0; k < 7; ++k) Be(mdpr, k == 6 ? 1000u * superblocks : 8000u, 4);
    mdpr.push_back(0);
    const std::string mime = "audio/x-pn-realaudio";
    mdpr.push_back(static_cast<std::uint8_t>(mime.size()));
    Str(mdpr, mime);
    Be(mdpr, static_cast<std::uint32_t>(ra.size()), 4);
    mdpr.insert(mdpr.end(), ra.begin(), ra.end());

    // Each packet is a 12-byte header and w payload bytes, hence the length 12 + w; timestamps
    // step by 100 per packet, and flag 2 marks the first packet of each superblock, where n % h ==
    // 0.
    std::vector<std::uint8_t> packets;
    std::uint8_t x = 1;
    const int count = superblocks * static_cast<int>(h);
    for (int n = 0; n < count; ++n) {
        Be(packets, 0, 2);
        Be(packets, 12 + w, 2);
        Be(packets, 0, 2);
        Be(packets, static_cast<std::uint32_t>(n * 100), 4);
        packets.push_back(0);
        packets.push_back(n % h == 0 ? 2 : 0);
        // Payload bytes follow x = x * 13 + 7 modulo 256 across the whole file, so blocks differ
        // from one another and a block delivered in the wrong place changes the MD5s.
        for (std::uint32_t k = 0; k < w; ++k)
            packets.push_back(x = static_cast<std::uint8_t>(x * 13 + 7));
    }

    // File header: ".RMF", size 18, a 2-byte and a 4-byte zero, then 3, the number of chunks that
    // follow (PROP, MDPR, DATA).
    std::vector<std::uint8_t> out;
    Str(out, ".RMF");
    Be(out, 18, 4);
    Be(out, 0, 2);
    Be(out, 0, 4);
    Be(out, 3, 4);
    std::vector<std::uint8_t> prop;
    for (int k = 0; k < 5; ++k) Be(prop, 1000, 4);
    Be(prop, 1000u * superblocks, 4);
    Be(prop, 0, 4);
    Be(prop, 0, 4);
    Be(prop, 0, 4);
    Be(prop, 1, 2);
    Be(prop, 0, 2);
    Chunk(out, "PROP", prop);
    Chunk(out, "MDPR", mdpr);
    // DATA is written by hand instead of with Chunk because its header is 18 bytes, with the
    // packet count and 4 more bytes after the version.
    Str(out, "DATA");
    Be(out, static_cast<std::uint32_t>(18 + packets.size()), 4);
    Be(out, 0, 2);
    Be(out, static_cast<std::uint32_t>(count), 4);
    Be(out, 0, 4);
    out.insert(out.end(), packets.begin(), packets.end());
    const auto p = test::FreshDir("cook") / "cook.rm";
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    return p;
}

// With w = 60 and sps = 20 each packet holds 3 blocks, so a superblock of h packets gives 3h
// samples and 3 superblocks give 9h; h = 4 and h = 5 both run.
TEST(RealFile, CookBlocksComeDeinterleavedLikeFfmpegs) {
    MORVENT_REQUIRE(test::Run("ffprobe -version >/dev/null 2>&1") == 0, "ffprobe");
    // An even and an odd number of packets per superblock place blocks differently.
    for (std::uint32_t h : {4u, 5u}) {
        SCOPED_TRACE(h);
        const auto path = MakeCook(3, h, 60, 20);
        std::string error;
        RealFile f(path.string(), &error);
        ASSERT_EQ(error, "");
        int v = -1, a = -1;
        f.GetStreamCounts(&v, &a, nullptr);
        ASSERT_EQ(a, 1);
        media::MediaType mt;
        ASSERT_TRUE(f.GetAudioStreamInfo(0, nullptr, nullptr, &mt, nullptr, nullptr, nullptr));
        EXPECT_EQ(mt.subtype, media::FourccGuid(media::MakeFourcc('c', 'o', 'o', 'k')));
        // The block size, 20, sits 12 bytes into the audio format block.
        EXPECT_EQ(media::FormatU16(mt.format, 12), 20u);  // one block
        const auto want = test::ProbePackets(path, "a:0");
        const auto got = test::ReadStream(f, false, 0);
        ASSERT_EQ(got.samples.size(), want.size());
        ASSERT_EQ(want.size(), 3u * h * 3);
        for (std::size_t k = 0; k < want.size(); ++k) {
            EXPECT_EQ(got.samples[k].md5, want[k].md5) << k;
        }
        // Sample 3h is the first block of the second superblock, timed by packet h: h × 100 ms at
        // 10,000 units per ms, e.g. 4,000,000 for h = 4.
        EXPECT_EQ(got.samples[h * 3].time, static_cast<std::int64_t>(h) * 100 * 10'000);
    }
}

// Offsets handed to DamagedCopies: the size fields after the PROP, MDPR and DATA tags, the first
// packet's header at DATA + 18, and the video type-specific length 8 bytes before "VIDO".
TEST(RealFile, DamagedFilesKeepWhatFfmpegKeepsWithoutCrashOrHang) {
    MORVENT_REQUIRE(test::Run("ffmpeg -version >/dev/null 2>&1") == 0, "ffmpeg");
    const auto path = MakeRm(kClips[1]);
    const auto bytes = test::ReadBytesOf(path);
    std::vector<std::size_t> fields;
    for (const char* id : {"PROP", "MDPR", "DATA"}) {
        const auto at = std::search(bytes.begin(), bytes.end(), id, id + 4);
        fields.push_back(static_cast<std::size_t>(at - bytes.begin()) + 4);
    }
    // The first packet's version and length, the video stream's type-specific length.
    const auto data = std::search(bytes.begin(), bytes.end(), "DATA", "DATA" + 4);
    fields.push_back(static_cast<std::size_t>(data - bytes.begin()) + 18);
    const auto vido = std::search(bytes.begin(), bytes.end(), "VIDO", "VIDO" + 4);
    fields.push_back(static_cast<std::size_t>(vido - bytes.begin()) - 8);
    RealFile whole(path.string(), nullptr);
    const auto clean = test::ReadStream(whole, true, 0).samples;
    for (const auto& copy : test::DamagedCopies(path, fields)) {
        SCOPED_TRACE(copy.filename().string());
        {
            // Every picture FFmpeg still finds whole, we find too.
            RealFile f(copy.string(), nullptr);
            const auto intact = test::CountIntactPictures(f, copy, clean);
            EXPECT_GE(intact.ours, intact.ffmpeg);
        }
        RealFile f(copy.string(), nullptr);
        int v = 0, a = 0;
        f.GetStreamCounts(&v, &a, nullptr);
        // Reading, seeking and skipping on every stream that still opens are run only to show they
        // return; their results are not checked.
        for (int i = 0; i < v; ++i) {
            test::ReadStream(f, true, i);
            f.SeekVideo(i, 15'000'000, 1);
            test::ReadStream(f, true, i);
            std::int64_t skipped = 0;
            f.SeekVideo(i, 0, -1);
            f.SkipVideoToKey(i, 20'000'000, &skipped);
        }
        for (int i = 0; i < a; ++i) {
            test::ReadStream(f, false, i);
            f.SeekAudio(i, 15'000'000, -1);
            test::ReadStream(f, false, i);
        }
    }
}

}  // namespace
}  // namespace morvent
