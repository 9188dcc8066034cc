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
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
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

// Whole-body downloads the user waits for (the codec base, decoder packages):
// one transfer from the first byte to the last, handed out chunk by chunk,
// with a size limit, a stall limit and a cancel that takes effect at once.
// libcurl takes its proxy from the environment (http_proxy, https_proxy,
// all_proxy, no_proxy), as every other program on the system does.
struct DownloadOptions {
    std::string userAgent = "Morvent Player";
    long connectTimeoutMs = 15000;
    // The transfer fails when no byte arrives for this long (whole seconds,
    // at least one: libcurl measures speed per second).
    long stallTimeoutMs = 30000;
    // A PEM file of certificates to trust instead of the system's.
    std::string caFile;
    // Only https:// addresses, and no redirect to anything else: what the
    // download installs is code, so it must not travel in the clear.
    bool httpsOnly = true;
    // The most body bytes taken; 0: no limit. A longer body (or a
    // Content-Length announcing one) ends the transfer with kTooLarge.
    std::uint64_t maxBytes = 0;
};

enum class DownloadEnd { kComplete, kCancelled, kTooLarge, kFailed };

struct DownloadOutcome {
    DownloadEnd end = DownloadEnd::kFailed;
    Error error;              // what went wrong, naming the URL; empty when complete
    int status = 0;           // the HTTP status of the last response
    std::uint64_t bytes = 0;  // body bytes handed to the sink
};

// Cancels a running Download from any thread. Cancel wakes the transfer out
// of its wait for the network, and the transfer's progress callback aborts
// it, so Download returns within a few milliseconds.
class DownloadCancel {
public:
    void Cancel();
    bool Cancelled() const { return m_cancelled.load(); }

private:
    friend DownloadOutcome Download(const std::string&, const DownloadOptions&,
                                    const std::function<bool(std::string_view)>&, DownloadCancel*);
    void Attach(void* multi);
    std::atomic<bool> m_cancelled{false};
    std::mutex m_lock;
    void* m_multi = nullptr;  // guarded by m_lock: the running transfer's multi handle
};

// Runs the transfer on the calling thread. onData gets every body chunk in
// order; returning false from it stops the transfer (kFailed, with the error
// "download refused by its receiver" unless the limit was the reason).
// HTTP statuses of 400 and above fail.
DownloadOutcome Download(const std::string& url, const DownloadOptions& options,
                         const std::function<bool(std::string_view chunk)>& onData,
                         DownloadCancel* cancel = nullptr);

}  // namespace morvent::http
