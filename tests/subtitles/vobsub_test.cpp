// DVD subpictures: units gathered from packets (also interleaved between
// streams), decoded, cut at large gaps, and dated by time stamp and delays.
#include <gtest/gtest.h>

#include "subtitles/subtitle_test_util.h"
#include "subtitles/vobsub_writer.h"

namespace morvent::test {
namespace {

// Expands a bitmap entry's run-length lines back into rows of '0'..'3' over
// the stored row width.
std::vector<std::string> Expand(const SubtitleEntry& e) {
    const auto* t = reinterpret_cast<const unsigned char*>(e.text.data());
    int width = t[0] | t[1] << 8, lines = t[2] | t[3] << 8;
    std::size_t nib = 8, end = e.text.size() * 2;
    auto next = [&] {
        if (nib >= end)
            return 0;
        int v = (nib & 1) ? (t[nib / 2] & 15) : (t[nib / 2] >> 4);
        ++nib;
        return v;
    };
    std::vector<std::string> rows;
    for (int l = 0; l < lines; ++l) {
        std::string row;
        while (int(row.size()) < width && nib < end) {
            int v = next();
            if (v < 4) {
                v = v << 4 | next();
                if (v < 0x10) {
                    v = v << 4 | next();
                    if (v < 0x40)
                        v = v << 4 | next();
                }
            }
            int len = v >> 2;
            if (len == 0)
                len = width - int(row.size());
            row.append(std::min<std::size_t>(len, width - row.size()), char('0' + (v & 3)));
        }
        nib = (nib + 1) & ~std::size_t(1);
        rows.push_back(row);
    }
    return rows;
}

std::string Trimmed(const std::string& row, int x) {
    std::string r = row.substr(std::min<std::size_t>(x, row.size()));
    while (!r.empty() && r.back() == '0') r.pop_back();
    return r;
}

TEST(VobSub, PictureDecodesIntoBitmapEntries) {
    SpuPicture pic;
    pic.stream = 1;
    pic.pts = 90000 * 2;  // 2 s
    pic.stopDelay = 176;  // 176 * 1024 / 90000 s = 2.002844 s
    pic.x = 100;
    pic.y = 400;
    pic.rows = {"0112210", "1333331", "0000000", "0220022"};
    VobSubWriter w;
    w.Add(pic, 7);  // a unit spread over many small packets
    SubtitleSet set = ParseText(SubtitleFormat::kVobSub, w.Bytes());
    ASSERT_EQ(set.entries.size(), 1u);
    const SubtitleEntry& e = set.entries[0];
    EXPECT_TRUE(e.IsBitmap());
    EXPECT_EQ(e.kind, 0x81);  // sub-stream 0x21 + 0x60
    EXPECT_EQ(e.start, 20000000);
    EXPECT_EQ(e.end, 20000000 + 176 * 1024 * 1000 / 9);
    EXPECT_EQ(e.destX, 100);
    EXPECT_EQ(e.destY, 400);
    EXPECT_EQ(DescribeEntry(e), "<bitmap 720x4 at 100,400>");
    std::vector<std::string> rows = Expand(e);
    ASSERT_EQ(rows.size(), 4u);
    std::vector<std::string> got;
    for (const auto& r : rows) got.push_back(Trimmed(r, 100));
    EXPECT_EQ(got, (std::vector<std::string>{"011221", "1333331", "", "0220022"}));
    EXPECT_EQ(set.playResX, 720);  // bitmap subtitles start from 720 x 480
    EXPECT_EQ(set.playResY, 480);
}

TEST(VobSub, LargeGapsSplitThePictureAndStreamsInterleave) {
    SpuPicture a;
    a.pts = 90000;
    a.x = 10;
    a.y = 20;
    a.rows.assign(50, "");
    a.rows[0] = "1";
    a.rows[10] = "2";  // gap of 9 lines: same entry
    a.rows[40] = "3";  // gap of 29 lines: a new entry
    SpuPicture b;
    b.stream = 5;
    b.pts = 45000;
    b.x = 0;
    b.y = 700;  // beyond 480: the reference size grows
    b.rows = {"3"};
    VobSubWriter w;
    w.AddInterleaved(a, b, 5);
    SubtitleSet set = ParseText(SubtitleFormat::kVobSub, w.Bytes());
    ASSERT_EQ(set.entries.size(), 3u);
    EXPECT_EQ(DescribeEntry(set.entries[0]), "<bitmap 720x1 at 0,700>");  // starts at 0.5 s
    EXPECT_EQ(set.entries[0].kind, 0x85);
    EXPECT_EQ(DescribeEntry(set.entries[1]), "<bitmap 720x11 at 10,20>");
    EXPECT_EQ(DescribeEntry(set.entries[2]), "<bitmap 720x1 at 10,60>");
    EXPECT_EQ(set.entries[1].start, set.entries[2].start);
    EXPECT_EQ(set.playResY, 701);
}

TEST(VobSub, DamagedStreamsGiveWhatSurvives) {
    SpuPicture pic;
    pic.rows = {"1111"};
    VobSubWriter good;
    good.Add(pic);
    std::string bytes = good.Bytes();
    // Truncated anywhere, or with a corrupt unit size: no crash, no entry
    // beyond what is complete.
    for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
        ParseText(SubtitleFormat::kVobSub, bytes.substr(0, cut));
    }
    std::string corrupt = bytes;
    corrupt[14 + 6 + 3 + 5 + 1] = char(0xFF);  // unit size high byte
    EXPECT_TRUE(ParseText(SubtitleFormat::kVobSub, corrupt).entries.empty());
    // A good unit after garbage is still found.
    std::string after = std::string(1000, '\x01') + bytes;
    EXPECT_EQ(ParseText(SubtitleFormat::kVobSub, after).entries.size(), 1u);
}

}  // namespace
}  // namespace morvent::test
