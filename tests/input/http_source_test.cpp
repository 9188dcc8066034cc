// ByteSource and AviFile over HTTP, against the test server on 127.0.0.1.
#include <gtest/gtest.h>

#include "common/http_server.h"
#include "input/avi_builder.h"
#include "input/avi_file.h"
#include "input/byte_source.h"
#include "input/input_test_util.h"

namespace morvent {
namespace {

// Bytes i * 131 + (i >> 9), truncated to 8 bits: i = 0 gives 0, i = 1 gives 131, and i = 512 gives
// 67073, which truncates to 1. The i >> 9 term shifts the pattern every 512 bytes, so equal
// offsets within different blocks hold different bytes.
std::string Bytes(std::size_t size) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>(i * 131 + (i >> 9));
    return s;
}

TEST(HttpSource, RangedReadsReturnTheResourceBytes) {
    test::RunHome();
    test::HttpServer server;
    std::string body = Bytes(40 * kBlockSize + 500);
    server.Add("/m.bin", body);
    ByteSource b;
    ASSERT_TRUE(b.Open(server.Url("/m.bin"), 16));
    EXPECT_TRUE(b.IsUrl());
    EXPECT_EQ(b.Size(), body.size());
    // One block plus 10 bytes, so every read crosses at least one block boundary.
    std::string buf(kBlockSize + 10, '\0');
    // Backwards, forwards and across blocks: each gap is a new ranged request.
    for (std::uint64_t off :
         {std::uint64_t{30 * kBlockSize - 5}, std::uint64_t{7}, std::uint64_t{kBlockSize}}) {
        ASSERT_TRUE(b.Read(buf.data(), off, buf.size())) << off;
        EXPECT_EQ(buf, body.substr(off, buf.size())) << off;
    }
    std::string tail(100, '\0');
    // Uncached reads also travel over HTTP, here for the last 100 bytes.
    ASSERT_TRUE(b.ReadUncached(tail.data(), body.size() - 100, 100));
    EXPECT_EQ(tail, body.substr(body.size() - 100));
    bool ranged = false;
    // At least one request the server saw must carry a Range header.
    for (const auto& r : server.Requests()) ranged |= r.find("Range: bytes=") != std::string::npos;
    EXPECT_TRUE(ranged);
}

TEST(HttpSource, UnknownLengthAndFailures) {
    test::RunHome();
    test::HttpServer server;
    test::HttpServer::Resource r;
    r.body = Bytes(1000);
    // Without a Content-Length, Size reports kUnknownUrlSize, yet reads inside the real 1000 bytes
    // still succeed.
    r.omitContentLength = true;
    server.Add("/nolength", r);
    ByteSource b;
    ASSERT_TRUE(b.Open(server.Url("/nolength"), 16));
    EXPECT_EQ(b.Size(), kUnknownUrlSize);
    std::string buf(10, '\0');
    ASSERT_TRUE(b.Read(buf.data(), 990, 10));
    EXPECT_EQ(buf, r.body.substr(990));
    EXPECT_FALSE(b.Read(buf.data(), 5000, 10));  // past the real end: nothing loads
    EXPECT_FALSE(b.Open(server.Url("/missing"), 16));
    EXPECT_FALSE(b.IsOpen());
    std::string error;
    AviFile f(server.Url("/missing"), &error);
    // The open error text ends with a newline.
    EXPECT_EQ(error, "Can't Open File " + server.Url("/missing") + "\n");
}

TEST(HttpSource, AviOverHttpReadsLikeALocalFile) {
    test::RunHome();
    std::vector<test::MoviChunk> chunks;
    for (int n = 0; n < 40; ++n)
        chunks.push_back({n % 2 ? "01wb" : "00dc", Bytes(3000 + n * 100).substr(n)});
    test::StreamSpec v;
    v.length = 20;
    test::StreamSpec a;
    a.type = "auds";
    a.length = 20;
    std::string avi = test::BuildAvi({v, a}, chunks, 1);
    test::HttpServer server;
    server.Add("/clip.avi", avi);
    // The clip is read twice, first with the index preloaded and then without.
    for (int idx : {1, 0}) {
        std::string error;
        AviOptions options;
        options.preloadIndex = idx == 1;
        AviFile f(server.Url("/clip.avi"), &error, options);
        ASSERT_EQ(error, "");
        std::string buf(1 << 16, '\0');
        for (int n = 0; n < 20; ++n) {
            std::uint32_t size = static_cast<std::uint32_t>(buf.size());
            ASSERT_EQ(f.ReadVideoSample(0, buf.data(), &size, nullptr, nullptr), kSampleOk);
            // Video sample n is chunk 2n, and audio sample n is chunk 2n + 1.
            EXPECT_EQ(buf.substr(0, size), chunks[2 * n].data);
            size = static_cast<std::uint32_t>(buf.size());
            ASSERT_EQ(f.ReadAudioSample(0, buf.data(), &size, nullptr, nullptr), kSampleOk);
            EXPECT_EQ(buf.substr(0, size), chunks[2 * n + 1].data);
        }
    }
}

}  // namespace
}  // namespace morvent
