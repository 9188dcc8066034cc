/*
 * Tests the HTTP client (Open, Fetch, IsUrl and the streams Open returns) against a local test
 * server that serves one patterned 2,000,000-byte body in several ways: honouring ranges, ignoring
 * them, omitting Content-Length, closing after 100000 bytes, an empty body and a 500 status. Each
 * fixture instance builds its own server and registers these paths in its constructor, so a test
 * can add more paths before opening any. Streams are read in uneven pieces and compared with the
 * fixture's copy of the body. The server's request log and sent-byte count show whether seeks
 * became new ranged requests and whether big bodies were streamed.
 */
#include "platform/http.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/http_server.h"
#include "common/require.h"
#include "common/test_env.h"
#include "platform/clock.h"

namespace morvent::http {
namespace {

// Bytes whose value depends on their offset, so a misplaced read shows.
std::string Pattern(std::size_t size) {
    std::string s(size, '\0');
    // (i * 131) & 0xFF alone repeats every 256 bytes; adding i / 256 shifts each 256-byte block,
    // so a read that is off by a small multiple of 256 still mismatches.
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131 + i / 256) & 0xFF);
    return s;
}

// The body is large enough that seeks far apart need separate requests, and kCut is where the /cut
// resource drops the connection.
constexpr std::size_t kSize = 2000000;
constexpr std::size_t kCut = 100000;

class Http : public ::testing::Test {
protected:
    // The first line of the body gives m_body its value before the paths are added, since each
    // resource copies it.
    Http() : m_body(Pattern(kSize)) {
        m_server.Add("/data", m_body);
        test::HttpServer::Resource r;
        r.body = m_body;
        r.ignoreRange = true;
        m_server.Add("/plain", r);
        // Resetting r between resources keeps one resource's flags off the next; without it,
        // /nolen would also ignore ranges.
        r = {};
        r.body = m_body;
        r.omitContentLength = true;
        m_server.Add("/nolen", r);
        r = {};
        r.body = m_body;
        r.closeAt = kCut;
        m_server.Add("/cut", r);
        m_server.Add("/empty", "");
        r = {};
        r.status = 500;
        m_server.Add("/broken", r);
    }

    // On failure this records a non-fatal expectation with the error text and returns nullptr, so
    // callers must assert on the result before using it.
    std::unique_ptr<HttpStream> OpenOk(const std::string& path) {
        auto s = Open(m_server.Url(path));
        EXPECT_TRUE(s.ok()) << s.error().what();
        return s.ok() ? std::move(*s) : nullptr;
    }

    // Reads n bytes (fewer at the end) in small uneven pieces.
    static std::string ReadN(HttpStream& s, std::size_t n) {
        std::string out;
        char buf[7777];
        while (out.size() < n) {
            // The min never asks for more than is still wanted; a result of 0 (end) or -1 (error)
            // ends the loop, so the string can be shorter than n.
            const std::int64_t got = s.Read(buf, std::min(sizeof buf, n - out.size()));
            if (got <= 0)
                break;
            out.append(buf, static_cast<std::size_t>(got));
        }
        return out;
    }

    std::string m_body;
    test::HttpServer m_server;
};

TEST_F(Http, SequentialReadGivesWholeBodyAndSize) {
    for (const char* path : {"/data", "/plain", "/nolen"}) {
        SCOPED_TRACE(path);
        auto s = OpenOk(path);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->Status(), 200);
        // Without Content-Length the size stays unknown, reported as -1.
        EXPECT_EQ(s->Size(), std::string(path) == "/nolen" ? -1 : static_cast<std::int64_t>(kSize));
        // Asking for 10 bytes more than the body shows that reading stops cleanly at the end
        // instead of failing.
        EXPECT_TRUE(ReadN(*s, kSize + 10) == m_body);
        char c;
        EXPECT_EQ(s->Read(&c, 1), 0);
        EXPECT_EQ(s->Position(), kSize);
    }
}

// Every kind of server lands on the right bytes after moving back and forth;
// a far or backward move is a new ranged request where the server allows it.
TEST_F(Http, SeekBackwardsAndForwards) {
    // Short forward moves read on through the transfer (250000, 20000);
    // backward and far moves are new requests.
    const std::uint64_t offsets[] = {250000, 1500000, 10, 10, 20000, 100, kSize - 10, 0};
    for (const char* path : {"/data", "/plain", "/nolen"}) {
        SCOPED_TRACE(path);
        auto s = OpenOk(path);
        ASSERT_TRUE(s);
        // After this read the position is 5000, so the first seek to 250000 is a short forward
        // move.
        ASSERT_EQ(ReadN(*s, 5000), m_body.substr(0, 5000));
        // Each step reads 1000 bytes, so the position before the next seek is the previous offset
        // plus 1000; for example 10 is reached from 1501000 and then again from 1010.
        for (std::uint64_t off : offsets) {
            ASSERT_TRUE(s->Seek(off)) << off;
            EXPECT_EQ(s->Position(), off);
            EXPECT_TRUE(ReadN(*s, 1000) == m_body.substr(off, 1000)) << "at " << off;
        }
    }
    // Only /data is checked: of the three resources, only /data honours ranges, so only /data can
    // show ranged requests.
    std::vector<std::string> ranged;
    for (const auto& r : m_server.Requests()) {
        if (r.rfind("GET /data ", 0) == 0)
            ranged.push_back(r);
    }
    // The five entries are the far forward moves to 1500000 and kSize - 10 and the backward moves
    // to 10, 10 and 100; 250000 and 20000 are read through, and the seek to 0 leaves no entry
    // carrying a Range header.
    EXPECT_EQ(ranged, (std::vector<std::string>{
                          "GET /data Range: bytes=1500000-", "GET /data Range: bytes=10-",
                          "GET /data Range: bytes=10-", "GET /data Range: bytes=100-",
                          "GET /data Range: bytes=1999990-"}));
}

TEST_F(Http, SeekLimitsFollowTheKnownSize) {
    auto s = OpenOk("/data");
    ASSERT_TRUE(s);
    // With a known size, a seek past the end is refused and the position is left unchanged, while
    // a seek to exactly the size is allowed and reads as end.
    EXPECT_FALSE(s->Seek(kSize + 1));
    EXPECT_EQ(s->Position(), 0u);
    ASSERT_TRUE(s->Seek(kSize));
    char c;
    EXPECT_EQ(s->Read(&c, 1), 0);
    // Without a known size, a ranged request past the end (416) is the end too.
    auto n = OpenOk("/nolen");
    ASSERT_TRUE(n);
    // With no known size the seek is accepted, and the end only shows when the ranged request gets
    // a 416.
    ASSERT_TRUE(n->Seek(kSize + 5000));
    EXPECT_EQ(n->Read(&c, 1), 0);
    EXPECT_EQ(n->Size(), static_cast<std::int64_t>(kSize));  // from "bytes */size"
    ASSERT_TRUE(n->Seek(kSize - 1));
    EXPECT_EQ(n->Read(&c, 1), 1);
    EXPECT_EQ(c, m_body.back());
}

TEST_F(Http, EmptyBody) {
    auto s = OpenOk("/empty");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->Size(), 0);
    char c;
    EXPECT_EQ(s->Read(&c, 1), 0);
    auto body = Fetch(m_server.Url("/empty"));
    ASSERT_TRUE(body.ok());
    EXPECT_EQ(*body, "");
}

TEST_F(Http, ErrorsNameTheUrl) {
    const std::string missing = m_server.Url("/missing");
    auto s = Open(missing);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().what(), "HTTP error 404 (Not Found): " + missing);
    EXPECT_EQ(Fetch(m_server.Url("/broken")).error().what(),
              "HTTP error 500 (Internal Server Error): " + m_server.Url("/broken"));

    // A port nobody listens on: bind one, learn its number, close it.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);
    const std::string refused = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/x";
    auto r = Open(refused);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().what().find("HTTP transfer failed"), std::string::npos) << r.error().what();
    EXPECT_NE(r.error().what().find(refused), std::string::npos) << r.error().what();

    // The scheme is checked before any connection is tried.
    EXPECT_EQ(Open("ftp://127.0.0.1/x").error().what(),
              "not an HTTP or HTTPS URL: ftp://127.0.0.1/x");
}

TEST_F(Http, BodyCutShortIsAnError) {
    auto s = OpenOk("/cut");
    ASSERT_TRUE(s);
    std::string got;
    char buf[4096];
    std::int64_t n;
    while ((n = s->Read(buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(n));
    // A dropped connection ends the loop with -1, not 0, so a cut body is never taken for a
    // complete one.
    EXPECT_EQ(n, -1);
    EXPECT_EQ(got.size(), kCut);
    EXPECT_TRUE(got == m_body.substr(0, kCut));
    EXPECT_NE(s->LastError().what().find(m_server.Url("/cut")), std::string::npos);
    EXPECT_EQ(s->Read(buf, 1), -1);  // stays failed until a Seek
    // A ranged request that is cut too, then a fresh one before the cut.
    ASSERT_TRUE(s->Seek(kCut - 10000));
    EXPECT_EQ(ReadN(*s, 20000).size(), 10000u);
    EXPECT_EQ(s->Read(buf, 1), -1);
    // Seeking clears the failed state and issues a new request.
    ASSERT_TRUE(s->Seek(5));
    EXPECT_EQ(ReadN(*s, 10), m_body.substr(5, 10));
    EXPECT_FALSE(Fetch(m_server.Url("/cut")).ok());
}

TEST_F(Http, FetchReturnsTheBody) {
    auto body = Fetch(m_server.Url("/plain"));
    ASSERT_TRUE(body.ok()) << body.error().what();
    EXPECT_TRUE(*body == m_body);
}

// A big resource is streamed, not downloaded: after one small read the
// server has sent only what the socket buffers and our read-ahead hold.
TEST_F(Http, BigResourceIsNotDownloadedWhole) {
    // At 32 MiB the body is far larger than socket buffers plus read-ahead, so sending less than
    // half of it shows the transfer is throttled by reading.
    constexpr std::size_t kBig = 32u << 20;
    m_server.Add("/big", std::string(kBig, 'x'));
    auto s = OpenOk("/big");
    ASSERT_TRUE(s);
    char buf[1000];
    ASSERT_EQ(s->Read(buf, sizeof buf), 1000);
    // The pause gives the server time to push whatever the connection will accept.
    SleepMs(300);
    EXPECT_LT(m_server.BodyBytesSent(), kBig / 2);
    // Reading on still works after the pause.
    ASSERT_TRUE(s->Seek(kBig - 10));
    EXPECT_EQ(s->Read(buf, sizeof buf), 10);
}

TEST_F(Http, CancelStopsAWait) {
    bool asked = false;
    OpenOptions options;
    // Returning false on the first check makes Open give up, and the flag shows the callback was
    // consulted at least once.
    options.keepGoing = [&] {
        asked = true;
        return false;
    };
    auto s = Open(m_server.Url("/data"), options);
    ASSERT_FALSE(s.ok());
    EXPECT_TRUE(asked);
    EXPECT_EQ(s.error().what(), "HTTP transfer cancelled: " + m_server.Url("/data"));
}

TEST_F(Http, RedirectsAreFollowedOnlyToWebUrls) {
    test::HttpServer::Resource moved;
    moved.status = 302;
    moved.location = m_server.Url("/data");
    m_server.Add("/moved", moved);
    test::HttpServer::Resource local;
    local.status = 302;
    // A redirect to a non-web scheme must fail, and the error still names the URL that was asked
    // for.
    local.location = "file:///etc/passwd";
    m_server.Add("/local", local);

    auto s = OpenOk("/moved");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->Status(), 200);
    EXPECT_EQ(s->Size(), static_cast<std::int64_t>(kSize));
    ASSERT_TRUE(s->Seek(kSize - 100));  // the ranged request is redirected too
    EXPECT_EQ(ReadN(*s, 100), m_body.substr(kSize - 100));

    auto l = Open(m_server.Url("/local"));
    ASSERT_FALSE(l.ok());
    EXPECT_NE(l.error().what().find(m_server.Url("/local")), std::string::npos);
}

// HTTPS through a TLS server of the openssl tool: peers are verified, so
// its self-signed certificate is refused unless the caller trusts it.
TEST(HttpTls, HttpsWithVerifiedPeer) {
    MORVENT_REQUIRE(test::HaveTool("openssl"), "the openssl tool");
    const auto dir = test::MakeTempDir("morvent-tls-");
    const std::string d = dir.string();
    ASSERT_EQ(test::Run("cd '" + d +
                        "' && openssl req -x509 -nodes -keyout key.pem"
                        " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1"
                        " -out cert.pem -days 1 -subj /CN=127.0.0.1"
                        " -addext subjectAltName=IP:127.0.0.1 >/dev/null 2>&1"),
              0);
    test::WriteFile(dir / "hello.txt", "over TLS");

    // Uses the same free-port trick as above so that openssl can listen on a known port.
    int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    getsockname(probe, reinterpret_cast<sockaddr*>(&addr), &len);
    close(probe);
    const std::string port = std::to_string(ntohs(addr.sin_port));

    // The child changes into the temporary directory and replaces itself with s_server, which in
    // -WWW mode serves files from its working directory; _exit(127) runs only if the exec fails.
    pid_t server = fork();
    ASSERT_GE(server, 0);
    if (server == 0) {
        if (chdir(d.c_str()) != 0)
            _exit(127);
        freopen("/dev/null", "w", stdout);
        freopen("/dev/null", "w", stderr);
        execlp("openssl", "openssl", "s_server", "-quiet", "-WWW", "-accept",
               ("127.0.0.1:" + port).c_str(), "-cert", "cert.pem", "-key", "key.pem",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    const std::string url = "https://127.0.0.1:" + port + "/hello.txt";
    OpenOptions trusted;
    trusted.caFile = d + "/cert.pem";
    Result<std::string> body = Error("not tried");
    // The server may not be listening yet, so the loop retries only while the error mentions
    // connect, up to 100 times 50 ms.
    for (int i = 0; i < 100; ++i) {  // until the server listens
        body = Fetch(url, trusted);
        if (body.ok() || body.error().what().find("connect") == std::string::npos)
            break;
        SleepMs(50);
    }
    // The untrusted attempt runs while the server is still up; the child is killed, reaped and the
    // directory removed before any ASSERT can return early.
    auto untrusted = Open(url);
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    std::filesystem::remove_all(dir);

    ASSERT_TRUE(body.ok()) << body.error().what();
    EXPECT_EQ(*body, "over TLS");
    ASSERT_FALSE(untrusted.ok());
    EXPECT_NE(untrusted.error().what().find(url), std::string::npos);
    EXPECT_NE(untrusted.error().what().find("certificate"), std::string::npos)
        << untrusted.error().what();
}

// The scheme must start the string and is matched without regard to case.
TEST(HttpUrl, IsUrl) {
    EXPECT_TRUE(IsUrl("http://a"));
    EXPECT_TRUE(IsUrl("HTTPS://a"));
    EXPECT_FALSE(IsUrl("httpd.conf"));
    EXPECT_FALSE(IsUrl("ftp://a"));
    EXPECT_FALSE(IsUrl("/srv/http://x"));
}

}  // namespace
}  // namespace morvent::http
