/*
 * Serves in-memory resources over HTTP or HTTPS on loopback for tests. A constructor may load a
 * TLS context, then Listen binds a kernel-chosen port and starts AcceptLoop, which starts one
 * Serve thread per connection. Serve reads one request head and looks the path up in the resource
 * map shared under m_lock. It then builds a 200, 206, 416 or error answer and streams the body,
 * which may be cut short or stalled. The destructor wakes AcceptLoop through the wake pipe, joins
 * it, then shuts every open connection down and joins the workers.
 */
#include "common/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "common/test_env.h"

namespace morvent::test {

namespace {

// A head that has not reached its blank line within this many bytes is dropped without any answer.
constexpr std::size_t kMaxRequestBytes = 64 * 1024;
// Applies to each read, not the whole request: the poll timeout for plain sockets, and SO_RCVTIMEO
// in whole seconds for TLS.
constexpr int kRequestTimeoutMs = 5000;
constexpr std::size_t kSendChunk = 64 * 1024;

const char* Reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 206:
            return "Partial Content";
        case 400:
            return "Bad Request";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 416:
            return "Range Not Satisfiable";
        case 500:
            return "Internal Server Error";
        case 503:
            return "Service Unavailable";
        default:
            return "Status";
    }
}

std::string Lower(std::string s) {
    // ASCII only, enough to match header names without regard to case.
    for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return s;
}

// Loops over partial sends and retries on EINTR; MSG_NOSIGNAL makes a closed peer give a false
// return rather than SIGPIPE.
bool SendAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Parses "bytes=a-b", "bytes=a-", "bytes=-n" against a body of size bytes.
// Returns false when the header is not a single range we understand.
bool ParseRange(const std::string& value, std::size_t size, std::size_t* first, std::size_t* last,
                bool* unsatisfiable) {
    *unsatisfiable = false;
    if (value.rfind("bytes=", 0) != 0)
        return false;
    std::string ranges = value.substr(6);
    // A list of ranges is not parsed, so the caller answers 200 with the whole body.
    if (ranges.find(',') != std::string::npos)
        return false;
    const std::size_t dash = ranges.find('-');
    if (dash == std::string::npos)
        return false;
    const std::string a = ranges.substr(0, dash), b = ranges.substr(dash + 1);
    auto number = [](const std::string& s, std::size_t* out) {
        // At most 18 digits keeps the value below 10^18, so stoull cannot overflow a 64-bit value.
        if (s.empty() || s.size() > 18)
            return false;
        for (char c : s) {
            if (c < '0' || c > '9')
                return false;
        }
        *out = static_cast<std::size_t>(std::stoull(s));
        return true;
    };
    std::size_t x = 0, y = 0;
    // Suffix form: bytes=-100 on a 1000-byte body gives first 900 and last 999. A suffix longer
    // than the body starts at 0, and an empty body is unsatisfiable.
    if (a.empty()) {
        if (!number(b, &y) || y == 0)
            return false;
        *first = size > y ? size - y : 0;
        *last = size ? size - 1 : 0;
        if (size == 0)
            *unsatisfiable = true;
        return true;
    }
    // Explicit start: bytes=0-5000 on a 1000-byte body is clamped to 0-999, and bytes=200- runs to
    // 999.
    if (!number(a, &x))
        return false;
    // An end before the start makes the header unparsed, so the whole body is answered with 200.
    if (!b.empty() && (!number(b, &y) || y < x))
        return false;
    // A start at or past the end gives 416, e.g. bytes=1000- on 1000 bytes.
    if (x >= size) {
        *unsatisfiable = true;
        return true;
    }
    *first = x;
    *last = b.empty() ? size - 1 : std::min(y, size - 1);
    return true;
}

}  // namespace

std::optional<TlsFiles> MakeTlsFiles(const std::string& folder) {
    TlsFiles f{folder + "/ca.pem", folder + "/server.pem", folder + "/server.key"};
    const std::string caKey = folder + "/ca.key", csr = folder + "/server.csr",
                      ext = folder + "/server.ext";
    WriteFile(ext, "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n");
    const std::string q = " >/dev/null 2>&1";
    const bool ok =
        Run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
            " -subj /CN=Morvent-Test-CA -keyout " +
            caKey + " -out " + f.caFile + q) == 0 &&
        Run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
            " -subj /CN=127.0.0.1 -keyout " +
            f.keyFile + " -out " + csr + q) == 0 &&
        Run("openssl x509 -req -in " + csr + " -CA " + f.caFile + " -CAkey " + caKey +
            " -CAcreateserial -days 2 -extfile " + ext + " -out " + f.certFile + q) == 0;
    if (!ok)
        return std::nullopt;
    return f;
}

HttpServer::HttpServer() {
    Listen();
}

HttpServer::HttpServer(const TlsFiles& tls) {
    // OpenSSL writes to the socket itself, without MSG_NOSIGNAL: a client
    // that hangs up mid-body must not kill the test with SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    m_tls = SSL_CTX_new(TLS_server_method());
    // On any load failure the context is freed and the constructor throws before Listen, so no
    // socket or thread exists.
    if (!m_tls || SSL_CTX_use_certificate_chain_file(m_tls, tls.certFile.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(m_tls, tls.keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
        if (m_tls)
            SSL_CTX_free(m_tls);
        throw std::runtime_error("test HTTPS server: cannot load " + tls.certFile);
    }
    Listen();
}

void HttpServer::Listen() {
    m_listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listenFd < 0)
        throw std::runtime_error("test HTTP server: socket failed");
    int one = 1;
    setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port, which getsockname then reads back into m_port.
    addr.sin_port = 0;
    if (bind(m_listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(m_listenFd, 64) != 0) {
        close(m_listenFd);
        throw std::runtime_error("test HTTP server: cannot listen on 127.0.0.1");
    }
    socklen_t len = sizeof addr;
    getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&addr), &len);
    m_port = ntohs(addr.sin_port);
    // The wake pipe is how the destructor ends AcceptLoop's poll, which has no timeout.
    if (pipe2(m_wakePipe, O_CLOEXEC) != 0) {
        close(m_listenFd);
        throw std::runtime_error("test HTTP server: pipe failed");
    }
    m_acceptThread = std::thread([this] { AcceptLoop(); });
}

HttpServer::~HttpServer() {
    m_stop = true;
    const char b = 0;
    (void)!write(m_wakePipe[1], &b, 1);
    // The accept thread is joined first, so no worker can be added after the swap below.
    m_acceptThread.join();
    std::vector<std::thread> workers;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Unblocks workers stuck in send() to a client that stopped reading.
        for (int fd : m_clients) shutdown(fd, SHUT_RDWR);
        workers.swap(m_workers);
    }
    // Workers are joined outside the lock because each worker's finish takes m_lock to erase its
    // socket.
    for (auto& t : workers) t.join();
    close(m_listenFd);
    close(m_wakePipe[0]);
    close(m_wakePipe[1]);
    if (m_tls)
        SSL_CTX_free(m_tls);
}

void HttpServer::Add(const std::string& path, Resource resource) {
    std::lock_guard<std::mutex> guard(m_lock);
    // Replacing a path leaves requests that already hold the old shared pointer serving the old
    // body.
    m_resources[path] = std::make_shared<const Resource>(std::move(resource));
}

void HttpServer::Add(const std::string& path, std::string body) {
    Resource r;
    r.body = std::move(body);
    Add(path, std::move(r));
}

std::string HttpServer::Url(const std::string& path) const {
    return std::string(m_tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_port) + path;
}

std::vector<std::string> HttpServer::Requests() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_requests;
}

void HttpServer::AcceptLoop() {
    while (!m_stop) {
        pollfd fds[2] = {{m_listenFd, POLLIN, 0}, {m_wakePipe[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // A byte on the wake pipe or m_stop ends the loop, even when a connection is also pending.
        if (m_stop || (fds[1].revents & POLLIN))
            return;
        if (!(fds[0].revents & POLLIN))
            continue;
        int fd = accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        std::lock_guard<std::mutex> guard(m_lock);
        m_clients.insert(fd);
        // The socket is registered in m_clients before its worker starts, so the destructor can
        // shut it down.
        m_workers.emplace_back([this, fd] { Serve(fd); });
    }
}

void HttpServer::Serve(int fd) {
    SSL* ssl = nullptr;
    if (m_tls) {
        // Blocking TLS with a time limit on every read: a client that never
        // speaks cannot hold the worker.
        timeval tv{kRequestTimeoutMs / 1000, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        ssl = SSL_new(m_tls);
        if (ssl) {
            SSL_set_fd(ssl, fd);
            // A failed handshake leaves ssl null; the read loop then reads nothing, and the
            // connection closes without an answer.
            if (SSL_accept(ssl) != 1) {
                SSL_free(ssl);
                ssl = nullptr;
            }
        }
    }
    // For TLS, writes at most 1 MiB per call because SSL_write takes an int. Returns false when
    // there is no TLS session.
    auto sendAll = [&](const char* data, std::size_t size) {
        if (!m_tls)
            return SendAll(fd, data, size);
        while (ssl && size > 0) {
            const int n =
                SSL_write(ssl, data, static_cast<int>(std::min<std::size_t>(size, 1 << 20)));
            if (n <= 0)
                return false;
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        return ssl != nullptr;
    };
    std::string request;
    char buf[4096];
    // Reads until the blank line that ends the head, the size limit, a timeout or EOF; any request
    // body is ignored.
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < kMaxRequestBytes &&
           !m_stop && (!m_tls || ssl)) {
        ssize_t n = 0;
        if (ssl) {
            n = SSL_read(ssl, buf, sizeof buf);
        } else {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, kRequestTimeoutMs) <= 0)
                break;
            n = recv(fd, buf, sizeof buf, 0);
        }
        if (n <= 0)
            break;
        request.append(buf, static_cast<std::size_t>(n));
    }

    // The socket is erased from m_clients and closed under the same lock, so the destructor's
    // shutdown loop never sees a closed descriptor.
    auto finish = [&] {
        if (ssl) {
            SSL_shutdown(ssl);
            SSL_free(ssl);
            ssl = nullptr;
        }
        shutdown(fd, SHUT_RDWR);
        std::lock_guard<std::mutex> guard(m_lock);
        m_clients.erase(fd);
        close(fd);
    };
    const std::size_t headEnd = request.find("\r\n\r\n");
    if (headEnd == std::string::npos)
        return finish();

    // Request line and the one header we care about.
    const std::size_t lineEnd = request.find("\r\n");
    const std::string line = request.substr(0, lineEnd);
    const std::size_t sp1 = line.find(' ');
    // Without a second space, the path runs to the end of the line. Without any space, the whole
    // line is the method and the path is empty.
    const std::size_t sp2 = line.find(' ', sp1 + 1);
    const std::string method = line.substr(0, sp1);
    const std::string path =
        sp1 == std::string::npos
            ? ""
            : line.substr(sp1 + 1, sp2 == std::string::npos ? sp2 : sp2 - sp1 - 1);
    // The last Range header wins, with its leading blanks removed.
    std::string range;
    std::size_t pos = lineEnd + 2;
    while (pos < headEnd) {
        std::size_t e = request.find("\r\n", pos);
        std::string h = request.substr(pos, e - pos);
        pos = e + 2;
        const std::size_t colon = h.find(':');
        if (colon == std::string::npos)
            continue;
        if (Lower(h.substr(0, colon)) == "range") {
            range = h.substr(colon + 1);
            range.erase(0, range.find_first_not_of(" \t"));
        }
    }

    std::shared_ptr<const Resource> stored;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Every request is logged, including unknown paths and unsupported methods.
        m_requests.push_back(method + " " + path + (range.empty() ? "" : " Range: " + range));
        auto it = m_resources.find(path);
        if (it != m_resources.end())
            stored = it->second;
    }
    // The answer's settings; a stored body is sent from where it is stored.
    Resource res;
    // body points into the stored resource, which stored keeps alive even if Add replaces the path
    // meanwhile.
    const std::string* body = &res.body;
    if (stored) {
        res.contentType = stored->contentType;
        res.ignoreRange = stored->ignoreRange;
        res.omitContentLength = stored->omitContentLength;
        res.status = stored->status;
        res.location = stored->location;
        res.closeAt = stored->closeAt;
        res.stallAt = stored->stallAt;
        body = &stored->body;
    } else {
        res.status = 404;
    }

    std::string head;
    std::size_t first = 0, last = 0;  // inclusive range of the body to send
    bool sendBody = method != "HEAD";
    // Any method other than GET or HEAD gets 400, overriding a stored status.
    if (method != "GET" && method != "HEAD") {
        res.status = 400;
    }
    // Error answers replace the body with a text such as "404 Not Found" plus a newline, always
    // with Content-Length. closeAt is lifted so it does not cut that text.
    if (res.status != 200) {
        res.body = std::to_string(res.status) + " " + Reason(res.status) + "\n";
        body = &res.body;
        res.contentType = "text/plain";
        head = "HTTP/1.1 " + std::to_string(res.status) + " " + Reason(res.status) + "\r\n";
        head += "Content-Length: " + std::to_string(res.body.size()) + "\r\n";
        if (!res.location.empty())
            head += "Location: " + res.location + "\r\n";
        res.closeAt = static_cast<std::size_t>(-1);
        first = 0;
        last = res.body.size();
    } else {
        const std::size_t size = body->size();
        bool unsatisfiable = false;
        // A Range header that does not parse, or ignoreRange, falls through to a full 200.
        const bool ranged = !range.empty() && !res.ignoreRange &&
                            ParseRange(range, size, &first, &last, &unsatisfiable);
        if (ranged && unsatisfiable) {
            head = "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" +
                   std::to_string(size) + "\r\nContent-Length: 0\r\n";
            sendBody = false;
        } else if (ranged) {
            head = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(first) +
                   "-" + std::to_string(last) + "/" + std::to_string(size) + "\r\n";
            if (!res.omitContentLength) {
                head += "Content-Length: " + std::to_string(last - first + 1) + "\r\n";
            }
            // From here last is exclusive: range 900-999 sends bytes 900 up to 1000.
            last += 1;
        } else {
            head = "HTTP/1.1 200 OK\r\n";
            if (!res.omitContentLength)
                head += "Content-Length: " + std::to_string(size) + "\r\n";
            // Accept-Ranges is advertised only when a range would be honoured.
            if (!res.ignoreRange)
                head += "Accept-Ranges: bytes\r\n";
            first = 0;
            last = size;
        }
    }
    head += "Content-Type: " + res.contentType + "\r\nConnection: close\r\n\r\n";
    if (sendAll(head.data(), head.size()) && sendBody) {
        // [first, last) of the body, cut at closeAt or held at stallAt.
        std::size_t at = first;
        // closeAt and stallAt are offsets into the whole resource. With range 500-999 and closeAt
        // 700, bytes 500 to 699 go out; a cut at or before first sends nothing.
        const std::size_t cut = std::min(res.closeAt, res.stallAt);
        const std::size_t end = std::min(last, std::max(first, cut));
        bool sent = true;
        while (at < end && !m_stop) {
            const std::size_t n = std::min(kSendChunk, end - at);
            if (!sendAll(body->data() + at, n)) {
                sent = false;
                break;
            }
            // Counts body bytes only, never the head.
            m_bodyBytesSent += n;
            at += n;
        }
        // Stalling: wait, sending nothing, until the client hangs up.
        while (sent && at < last && res.stallAt <= at && !m_stop) {
            pollfd p{fd, POLLIN, 0};
            const int r = poll(&p, 1, 50);
            if (r < 0 && errno != EINTR)
                break;
            if (r > 0) {
                char probe[256];
                if (recv(fd, probe, sizeof probe, MSG_DONTWAIT) <= 0)
                    break;
            }
        }
    }
    finish();
}

}  // namespace morvent::test
