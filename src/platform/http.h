#pragma once
// HTTP and HTTPS resources through libcurl: open a URL, read it sequentially,
// reposition by byte offset (a Range request), and the size when the server
// gives it.
//
// Threads: one HttpStream is used by one thread at a time.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/error.h"

namespace morvent::http {

bool IsUrl(std::string_view s);  // begins with "http://" or "https://" (any case)

class HttpStream {
public:
    virtual ~HttpStream() = default;
    // Reads up to size bytes at the current position; 0 at the end of the
    // resource; -1 on a transfer error (see LastError).
    virtual std::int64_t Read(void* buffer, std::size_t size) = 0;
    // Moves the read position; the next Read starts a new ranged request.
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
};

// Sends the first request and waits for its headers: fails on a connection
// error or an HTTP status of 400 and above.
Result<std::unique_ptr<HttpStream>> Open(const std::string& url, const OpenOptions& options = {});

// The whole body of a URL (used for small texts such as the codec base).
Result<std::string> Fetch(const std::string& url, const OpenOptions& options = {});

}  // namespace morvent::http
