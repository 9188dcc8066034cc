// An OpenDML file past 1 GiB, with an AVIX part: the super index must give
// every frame, those in the AVIX part included, where ffprobe finds them.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "input/avi_file.h"
#include "input/input_test_util.h"

namespace morvent {
namespace {

TEST(AviOpenDml, SuperIndexCoversTheAvixPart) {
    // Raw 320x240 frames (225 KiB each, below the scan's chunk limit) at
    // 100 fps: 48 s make 1.1 GB in a few seconds.
    std::filesystem::path dir = test::FreshDir("odml");
    std::filesystem::path p = dir / "odml.avi";
    ASSERT_EQ(
        test::Run(
            "ffmpeg -loglevel error -y -f lavfi -i testsrc=s=320x240:r=100:d=48 -c:v rawvideo "
            "-pix_fmt bgr24 " +
            test::Quote(p)),
        0);
    ASSERT_GT(std::filesystem::file_size(p), 1100000000u);
    std::string probe = test::Capture(
        "ffprobe -v error -select_streams v:0 -show_packets -show_entries "
        "packet=pos,size,flags -of csv=p=0 " +
        test::Quote(p));
    struct Packet {
        std::uint64_t pos;
        std::uint32_t size;
        bool key;
    };
    std::vector<Packet> want;
    std::istringstream in(probe);
    std::string line;
    while (std::getline(in, line)) {
        unsigned long size = 0;
        unsigned long long pos = 0;
        char flag = 0;
        if (std::sscanf(line.c_str(), "%lu,%llu,%c", &size, &pos, &flag) == 3) {
            want.push_back({pos, static_cast<std::uint32_t>(size), flag == 'K'});
        }
    }
    ASSERT_EQ(want.size(), 4800u);

    std::string error;
    AviFile f(p.string(), &error);
    ASSERT_EQ(error, "");
    EXPECT_EQ(f.ContainerTag(), "AVI2");
    std::int64_t count = 0;
    std::string tag;
    f.GetVideoStreamInfo(0, &count, nullptr, nullptr, &tag, nullptr, nullptr, nullptr);
    EXPECT_EQ(tag, "AVI2");
    ASSERT_EQ(count, 4800);  // avih counts the first RIFF only; the stream header is right
    for (std::int64_t n = 0; n < count; ++n) {
        AviFile::EntryInfo e;
        ASSERT_TRUE(f.GetEntry(true, 0, n, &e)) << n;
        ASSERT_EQ(e.offset, want[n].pos) << n;
        ASSERT_EQ(e.size, want[n].size) << n;
        ASSERT_EQ(e.key, want[n].key) << n;
    }
    // Samples on both sides of the RIFF boundary read the file's bytes.
    std::ifstream raw(p, std::ios::binary);
    std::vector<char> buf(want[0].size), expect(want[0].size);
    std::int64_t boundary = 0;
    while (boundary + 1 < count && want[boundary + 1].pos - want[boundary].pos <= want[0].size + 64)
        ++boundary;
    ASSERT_GT(boundary, 4000);
    ASSERT_LT(boundary, count - 1);
    for (std::int64_t n : {boundary, boundary + 1, count - 1}) {
        std::int64_t t = f.SeekVideo(0, n * 100000, 0);
        EXPECT_EQ(t, n * 100000);
        std::uint32_t size = static_cast<std::uint32_t>(buf.size());
        ASSERT_EQ(f.ReadVideoSample(0, buf.data(), &size, nullptr, nullptr), kSampleOk) << n;
        raw.seekg(static_cast<std::streamoff>(want[n].pos));
        raw.read(expect.data(), expect.size());
        EXPECT_TRUE(buf == expect) << n;
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace morvent
