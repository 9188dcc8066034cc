#pragma once
// A small HTTP/1.1 server for tests: it listens on 127.0.0.1 on a port the
// system picks, serves in-memory resources from a thread of its own, and can
// be told to misbehave in the ways real servers do.
//
//   test::HttpServer server;
//   server.Add("/clip.avi", bytes);                        // honours Range
//   test::HttpServer::Resource r{.body = bytes, .ignoreRange = true};
//   server.Add("/plain", r);
//   std::string url = server.Url("/clip.avi");             // http://127.0.0.1:PORT/clip.avi
//
// With TLS files it speaks HTTPS instead (Url then begins with "https://"):
//
//   auto tls = test::MakeTlsFiles(dir);     // a CA of its own and a 127.0.0.1 certificate
//   test::HttpServer server(*tls);          // clients trust tls->caFile
//
// GET and HEAD are served; every answer closes its connection. A Range
// header "bytes=a-b", "bytes=a-" or "bytes=-n" gets 206 with Content-Range,
// a start at or beyond the end gets 416, anything else the whole body with
// 200. An unknown path gets 404.
//
// Threads: every method may be called from any thread while the server runs.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

typedef struct ssl_ctx_st SSL_CTX;

namespace morvent::test {

// A certificate authority made for one test and a server certificate for
// 127.0.0.1 that it signed, as PEM files in a folder (by the openssl tool).
struct TlsFiles {
    std::string caFile;
    std::string certFile;
    std::string keyFile;
};
// Nothing when the openssl tool is missing or fails.
std::optional<TlsFiles> MakeTlsFiles(const std::string& folder);

class HttpServer {
public:
    struct Resource {
        std::string body;
        std::string contentType = "application/octet-stream";
        // Answer 200 with the whole body even when a Range was asked for.
        bool ignoreRange = false;
        // Send no Content-Length: the body ends where the connection closes.
        bool omitContentLength = false;
        // The status to answer with; 200 serves the body, any other status
        // sends a short text naming it instead.
        int status = 200;
        // Sent as a Location header with a status other than 200, e.g. 302.
        std::string location;
        // Close the connection as soon as the body reaches this offset of the
        // resource, whatever range was asked for: a transfer cut short.
        std::size_t closeAt = static_cast<std::size_t>(-1);
        // Stop sending once the body reaches this offset, but keep the
        // connection open until the client goes or the server stops: a
        // server that stalls.
        std::size_t stallAt = static_cast<std::size_t>(-1);
    };

    HttpServer();                              // listening and serving when it returns
    explicit HttpServer(const TlsFiles& tls);  // the same over TLS
    ~HttpServer();                             // closes every connection and joins every thread
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    void Add(const std::string& path, Resource resource);
    void Add(const std::string& path, std::string body);

    int Port() const { return m_port; }
    // "http://127.0.0.1:PORT" (or "https://...") followed by path.
    std::string Url(const std::string& path) const;

    // One line per request served so far: "GET /path", followed by
    // " Range: bytes=..." when the request had a Range header.
    std::vector<std::string> Requests() const;
    // Body bytes written to sockets so far, over all requests.
    std::uint64_t BodyBytesSent() const { return m_bodyBytesSent.load(); }

private:
    void Listen();
    void AcceptLoop();
    void Serve(int fd);

    SSL_CTX* m_tls = nullptr;  // set once before serving; null for plain HTTP
    int m_listenFd = -1;
    int m_wakePipe[2] = {-1, -1};
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<std::uint64_t> m_bodyBytesSent{0};
    std::thread m_acceptThread;

    mutable std::mutex m_lock;
    // Shared so that a request of a big resource does not copy its body.
    std::map<std::string, std::shared_ptr<const Resource>> m_resources;  // guarded by m_lock
    std::vector<std::string> m_requests;                                 // guarded by m_lock
    std::set<int> m_clients;             // guarded by m_lock: open connections
    std::vector<std::thread> m_workers;  // guarded by m_lock
};

}  // namespace morvent::test
