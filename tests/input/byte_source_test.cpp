/*
 * Tests ByteSource, a block cache over a local file or URL, against patterned bytes held in
 * memory. Each fixture test writes those bytes to a fresh folder, opens them with a slot count
 * (sometimes also in the direct mode), and compares every read with the matching substring.
 * LoaderReads counts the loader's fetches, so the tests can tell cache hits, read-ahead runs and
 * single loads apart; the sequential test calls WaitIdle before and after one such count. Further
 * tests cover uncached reads, Open failures and reopening, concurrent readers, the slot count
 * table and the large aligned allocator's registry.
 */
#include "input/byte_source.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "input/input_test_util.h"
#include "platform/aligned_alloc.h"

namespace morvent {
namespace {

// Deterministic pseudo-random bytes: one 32-bit linear congruential step per byte, keeping only
// the top 8 bits because the low bits of such a generator repeat with short periods. The fixed
// seed makes every call give the same bytes, so a read from a wrong offset shows up as different
// content.
std::string Pattern(std::size_t size) {
    std::string s(size, '\0');
    std::uint32_t x = 12345;
    for (auto& c : s) {
        x = x * 1103515245 + 12345;
        c = static_cast<char>(x >> 24);
    }
    return s;
}

class ByteSourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Five whole blocks plus 1234 bytes, so the last block is only partly filled; the
        // end-of-file cases depend on that.
        m_data = Pattern(5 * kBlockSize + 1234);
        m_dir = test::FreshDir("bytes");
        m_path = m_dir / "medium.bin";
        test::WriteFile(m_path, m_data);
    }
    std::string Read(ByteSource& b, std::uint64_t offset, std::size_t length, bool* ok) {
        // The buffer starts as 0x55 rather than zeros, so bytes a read never wrote can be told
        // apart from the zero padding it should write past the end.
        std::string out(length, '\x55');
        *ok = b.Read(out.data(), offset, length);
        return out;
    }
    std::filesystem::path m_dir;
    std::string m_data;
    std::filesystem::path m_path;
};

TEST_F(ByteSourceTest, CachedReadsReturnTheFileBytesAcrossBlocksAndAtTheEnd) {
    for (bool direct : {false, true}) {
        ByteSource b;
        // Every case runs once per value of the last Open argument, so both read paths must give
        // identical bytes.
        ASSERT_TRUE(b.Open(m_path, 16, 0, 1, direct));
        EXPECT_EQ(b.Size(), m_data.size());
        struct Case {
            std::uint64_t offset;
            std::size_t length;
        } cases[] = {
            {0, 10},                 // inside one block
            {kBlockSize - 3, 7},     // straddles a boundary
            {100, 3 * kBlockSize},   // spans four blocks
            {m_data.size() - 5, 5},  // the last bytes
            {0, m_data.size()},      // everything
        };
        for (const Case& c : cases) {
            bool ok = false;
            EXPECT_EQ(Read(b, c.offset, c.length, &ok), m_data.substr(c.offset, c.length))
                << c.offset;
            EXPECT_TRUE(ok);
        }
        // Past the end: the bytes that exist, then zeros; starting there fails.
        bool ok = false;
        // Starts 4 bytes before the end and asks for 10: the 4 real bytes, then 6 zeros, and the
        // read still succeeds because it began inside the file.
        std::string tail = Read(b, m_data.size() - 4, 10, &ok);
        EXPECT_TRUE(ok);
        EXPECT_EQ(tail, m_data.substr(m_data.size() - 4) + std::string(6, '\0'));
        Read(b, m_data.size(), 1, &ok);
        EXPECT_FALSE(ok);
        // A zero-length read fails even at offset 0.
        Read(b, 0, 0, &ok);
        EXPECT_FALSE(ok);
    }
}

TEST_F(ByteSourceTest, RepeatedReadOfABlockIsServedFromTheCache) {
    ByteSource b;
    ASSERT_TRUE(b.Open(m_path, 16));
    bool ok = false;
    Read(b, 10, 10, &ok);
    // The first read has loaded its block; the second read lies in the same block, so the count
    // must not move.
    std::uint64_t loads = b.LoaderReads();
    Read(b, 30, 100, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(b.LoaderReads(), loads);
    // A long read of missing blocks goes to the loader as one run.
    Read(b, kBlockSize, 4 * kBlockSize, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(b.LoaderReads(), loads + 1);
}

TEST_F(ByteSourceTest, SequentialReaderGetsBlocksAheadInRuns) {
    std::string big = Pattern(40 * kBlockSize);
    test::WriteFile(m_dir / "big.bin", big);
    ByteSource b;
    // 40 blocks read in order in 5000-byte pieces; the bound of 12 loader reads can only hold if
    // the loader fetches several blocks per request.
    ASSERT_TRUE(b.Open(m_dir / "big.bin", 32, 8));
    std::string all;
    std::string piece(5000, '\0');
    for (std::uint64_t off = 0; off < big.size(); off += piece.size()) {
        std::size_t n = std::min<std::size_t>(piece.size(), big.size() - off);
        ASSERT_TRUE(b.Read(piece.data(), off, n));
        all += piece.substr(0, n);
    }
    EXPECT_EQ(all, big);
    EXPECT_LE(b.LoaderReads(), 12u);  // 40 blocks, fetched a few at a time
    // A jump elsewhere is not sequential: it loads only what it needs.
    b.WaitIdle();
    std::uint64_t before = b.LoaderReads();
    ASSERT_TRUE(b.Read(piece.data(), 3 * kBlockSize + 7, 10));
    b.WaitIdle();
    EXPECT_EQ(all.substr(3 * kBlockSize + 7, 10), piece.substr(0, 10));
    // Offset 3 * kBlockSize + 7 with 10 bytes stays inside block 3, so exactly one load and no
    // extra read-ahead.
    EXPECT_EQ(b.LoaderReads(), before + 1);
}

TEST_F(ByteSourceTest, SmallCacheEvictsAndStillReadsCorrectly) {
    ByteSource b;
    ASSERT_TRUE(b.Open(m_path, 2));  // the smallest cache: every read evicts
    std::mt19937 rng(7);
    for (int i = 0; i < 200; ++i) {
        // Random offsets, with lengths of up to two blocks clipped to the file end so each read is
        // valid; seed 7 makes the sequence repeat identically on every run.
        std::uint64_t off = rng() % m_data.size();
        std::size_t len = 1 + rng() % (2 * kBlockSize);
        len = std::min<std::size_t>(len, m_data.size() - off);
        bool ok = false;
        ASSERT_EQ(Read(b, off, len, &ok), m_data.substr(off, len));
        ASSERT_TRUE(ok);
    }
}

TEST_F(ByteSourceTest, ConcurrentReadersAllSeeTheRightBytes) {
    ByteSource b;
    ASSERT_TRUE(b.Open(m_path, 4));
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Each thread seeds its own generator with its index, so the threads read different
        // ranges, and about a quarter of the reads skip the cache; both paths share one 4-slot
        // cache while reads of up to 100000 bytes can span several blocks.
        threads.emplace_back([&, t] {
            std::mt19937 rng(t);
            std::string buf;
            for (int i = 0; i < 300; ++i) {
                std::uint64_t off = rng() % m_data.size();
                std::size_t len = std::min<std::size_t>(1 + rng() % 100000, m_data.size() - off);
                buf.assign(len, 0);
                if (rng() % 4 == 0) {
                    if (!b.ReadUncached(buf.data(), off, len) || buf != m_data.substr(off, len))
                        ++wrong;
                } else if (!b.Read(buf.data(), off, len) || buf != m_data.substr(off, len)) {
                    ++wrong;
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
    b.WaitIdle();
}

// A block that loads nothing must fail the read: before, the bytes of the
// following blocks slid into its place and the read reported success.
TEST_F(ByteSourceTest, FailedBlockFailsTheReadInsteadOfShiftingLaterBytes) {
    ByteSource b;
    ASSERT_TRUE(b.Open(m_path, 16));
    bool ok = false;
    Read(b, 0, 10, &ok);  // block 0 is cached
    // The file shrinks behind the reader's back: blocks 1 and later are gone.
    ASSERT_EQ(truncate(m_path.c_str(), kBlockSize), 0);
    // From kBlockSize - 10 for two blocks: 10 bytes of block 0, which is cached, then blocks 1 and
    // 2, which the truncated file no longer holds.
    std::string got = Read(b, kBlockSize - 10, 2 * kBlockSize, &ok);
    EXPECT_FALSE(ok);
    // Reading block 0 alone still works, and the bytes before the gap were
    // not overwritten with later data.
    EXPECT_EQ(got.substr(0, 10), m_data.substr(kBlockSize - 10, 10));
    EXPECT_EQ(Read(b, 5, 20, &ok), m_data.substr(5, 20));
    EXPECT_TRUE(ok);
}

TEST_F(ByteSourceTest, UncachedReadNeedsEveryByte) {
    for (bool direct : {false, true}) {
        ByteSource b;
        ASSERT_TRUE(b.Open(m_path, 16, 0, 1, direct));
        std::string buf(3 * kBlockSize, 0);
        // An unaligned start (777) over three blocks must still give the exact bytes.
        EXPECT_TRUE(b.ReadUncached(buf.data(), 777, buf.size()));
        EXPECT_EQ(buf, m_data.substr(777, buf.size()));
        // Unlike Read, an uncached read that runs past the end fails rather than padding with
        // zeros.
        EXPECT_FALSE(b.ReadUncached(buf.data(), m_data.size() - 10, 20));
        EXPECT_FALSE(b.ReadUncached(buf.data(), 0, 0));
        // Uncached reads never go through the loader, so its count stays at zero.
        EXPECT_EQ(b.LoaderReads(), 0u);
    }
}

TEST_F(ByteSourceTest, OpenFailuresAndReopen) {
    ByteSource b;
    EXPECT_FALSE(b.Open((m_dir / "missing").string(), 16));
    EXPECT_FALSE(b.IsOpen());
    // The prefix is case-sensitive: this is a (missing) local file name.
    EXPECT_FALSE(b.Open("HTTP://127.0.0.1:1/x.avi", 16));
    EXPECT_FALSE(b.IsUrl());
    EXPECT_FALSE(b.Open(m_dir.string(), 16));  // a folder
    // Open on an already open source replaces it without a Close; the size and bytes afterwards
    // are those of the second file.
    ASSERT_TRUE(b.Open(m_path, 16));
    std::string other = "second medium";
    test::WriteFile(m_dir / "b.bin", other);
    ASSERT_TRUE(b.Open(m_dir / "b.bin", 16));
    EXPECT_EQ(b.Size(), other.size());
    bool ok = false;
    EXPECT_EQ(Read(b, 0, other.size(), &ok), other);
    b.Close();
    EXPECT_FALSE(b.IsOpen());
    // After Close, even a one-byte read at offset 0 fails.
    EXPECT_FALSE(b.Read(other.data(), 0, 1));
}

TEST(SlotCount, FollowsTheCacheSizeSetting) {
    // Settings 0 to 9 give slot counts rising in steps of 8 up to 48, then in steps of 16 up to
    // 128.
    const int expected[] = {16, 24, 32, 40, 48, 64, 80, 96, 112, 128};
    for (int c = 0; c < 10; ++c) EXPECT_EQ(SlotCountForCacheSize(c), expected[c]) << c;
}

TEST(AllocLarge, AlignedZeroedAndRegistered) {
    std::size_t before = LargeBlockCount();
    auto* big = static_cast<unsigned char*>(AllocLarge(3 * 65536));
    auto* small = static_cast<unsigned char*>(AllocLarge(100));
    ASSERT_TRUE(big && small);
    // The 4096-byte alignment is checked only for the larger block.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(big) % 4096, 0u);
    // The first and last byte of each block must read as zero.
    EXPECT_EQ(big[0] | big[3 * 65536 - 1] | small[0] | small[99], 0);
    EXPECT_EQ(LargeBlockCount(), before + 2);
    int local = 0;
    // A pointer that AllocLarge never returned is refused, and so is a second free of the same
    // block.
    EXPECT_FALSE(FreeLarge(&local));  // never handed out: left alone
    EXPECT_TRUE(FreeLarge(big));
    EXPECT_TRUE(FreeLarge(small));
    EXPECT_FALSE(FreeLarge(big));
    // A zero-size request yields null and registers nothing, so the count is back where it
    // started.
    EXPECT_EQ(AllocLarge(0), nullptr);
    EXPECT_EQ(LargeBlockCount(), before);
}

}  // namespace
}  // namespace morvent
