#pragma once
// HTTP and HTTPS resources through libcurl: open a URL, read it sequentially,
// reposition by byte offset (a Range request), and the size when the server
// gives it.
//
// The transfer streams: at most a few hundred KiB are buffered ahead of the
// reader, so a huge resource costs no more memory than a small one. Moving
// forward by a short distance reads on and discards; any other move sends a
// new request with a Range header. A server that ignores Range (it answers 200
// with the whole body) still works: the stream skips forward by discarding.
// After a transfer error, Seek (even to Position()) starts a fresh request.
//
// Threads: one HttpStream is used by one thread at a time; different streams
// may be used on different threads at once.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace morvent::http {

bool IsUrl(std::string_view s);  // begins with "http://" or "https://" (any case)

class HttpStream {
public:
    virtual ~HttpStream() = default;
    // Reads up to size bytes at the current position; 0 at the end of the
    // resource; -1 on a transfer error (see LastError).
    virtual std::int64_t Read(void* buffer, std::size_t size) = 0;
    // Moves the read position; the next Read continues the current transfer
    // when the new position lies a little ahead, else starts a ranged request.
    // False (and no move) when the size is known and offset lies beyond it.
    virtual bool Seek(std::uint64_t offset) = 0;
    virtual std::uint64_t Position() const = 0;
    // Total size in bytes, or -1 when the server did not say.
    virtual std::int64_t Size() const = 0;
    // The HTTP status of the last response.
    virtual int Status() const = 0;
    virtual const Error& LastError() const = 0;
};

struct OpenOptions {
    std::string userAgent = "Morvent Player";
    long connectTimeoutMs = 15000;
    // A read that waits this long without a single byte from the server fails.
    long stallTimeoutMs = 60000;
    // HTTPS: a PEM file of certificates to trust instead of the system's
    // (for a private server, or a test's own certificate). Peers are always
    // verified.
    std::string caFile;
    // Polled about every 100 ms while a call waits for the network; returning
    // false makes the call fail at once (a loader thread passes its stop flag).
    std::function<bool()> keepGoing;
};

// The most that Fetch returns; a longer body is an error, not a huge string.
constexpr std::size_t kMaxFetchBytes = 64u << 20;

// Sends the first request and waits for its headers: fails on a connection
// error or an HTTP status of 400 and above.
Result<std::unique_ptr<HttpStream>> Open(const std::string& url, const OpenOptions& options = {});

// The whole body of a URL (used for small texts such as the codec base); fails
// when it is longer than kMaxFetchBytes.
Result<std::string> Fetch(const std::string& url, const OpenOptions& options = {});

}  // namespace morvent::http
