/*
 * Streams HTTP and HTTPS resources through libcurl's multi interface. Open returns a CurlStream, a
 * seekable reader that runs one transfer at a time. Read pumps curl in slices of at most 100 ms
 * and buffers the body up to a cap, pausing curl while the buffer is full. A backward or far
 * forward seek ends the transfer, so the next Read starts a ranged request from the new position.
 * Download instead hands each chunk of a single transfer to a callback, with limits on size,
 * stalls and schemes, and a cancel object that another thread can trigger; Fetch reads a whole
 * resource into a string through Open.
 */
#include "platform/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <mutex>

namespace morvent::http {

namespace {

// Bytes buffered ahead of the reader before the transfer is paused. Large
// enough that a reader taking 64 KiB blocks rarely waits on a round trip,
// small enough that a stream costs little memory.
constexpr std::size_t kMaxBuffered = 256 * 1024;
// A forward move up to this distance reads on through the current transfer;
// a longer one is cheaper as a new ranged request.
constexpr std::uint64_t kMaxSkipByReading = 512 * 1024;
// How long one wait for the network lasts before the stop flag is polled.
constexpr int kPollSliceMs = 100;
// Longest header line and longest reason phrase kept from a response.
constexpr std::size_t kMaxReasonLength = 200;

// curl_global_init must run before any handle is made and is not thread-safe, so it runs once per
// process, whichever thread opens first.
void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Only s is lowered, so prefix must be given in lowercase.
bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char a = s[i];
        if (a >= 'A' && a <= 'Z')
            a = static_cast<char>(a + 32);
        if (a != prefix[i])
            return false;
    }
    return true;
}

// A decimal number without sign; false on no digits or overflow.
bool ParseUint(std::string_view s, std::size_t* pos, std::uint64_t* out) {
    std::uint64_t v = 0;
    std::size_t i = *pos;
    const std::size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        const auto d = static_cast<std::uint64_t>(s[i] - '0');
        // Checks before multiplying that v * 10 + d still fits in 64 bits; on failure *pos is left
        // where it was.
        if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10)
            return false;
        v = v * 10 + d;
        ++i;
    }
    if (i == start)
        return false;
    *pos = i;
    *out = v;
    return true;
}

// Trailing CR and LF are removed as well, since header lines arrive with their line ending.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() &&
           (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
        s.remove_suffix(1);
    }
    return s;
}

using Clock = std::chrono::steady_clock;

class CurlStream final : public HttpStream {
public:
    CurlStream(std::string url, OpenOptions options)
        : m_url(std::move(url)), m_options(std::move(options)) {
        // A null handle is not checked here; StartTransfer fails on it.
        m_multi = curl_multi_init();
    }
    ~CurlStream() override {
        EndTransfer();
        if (m_multi)
            curl_multi_cleanup(m_multi);
    }

    // Starts the request for the current position and waits for its headers.
    bool StartTransfer() {
        // Any earlier transfer and its buffer go first, and the failure state is cleared so a
        // retried stream can succeed.
        EndTransfer();
        m_failed = false;
        m_error = Error();
        if (!m_multi)
            return Fail(Error("cannot start an HTTP transfer", m_url));
        m_easy = curl_easy_init();
        if (!m_easy)
            return Fail(Error("cannot start an HTTP transfer", m_url));
        // Cleared so that Finish does not report a message left over from an earlier transfer.
        m_errbuf[0] = '\0';
        m_status = 0;
        m_reason.clear();
        m_headersDone = false;
        m_contentLength = -1;
        m_rangeStart = -1;
        m_rangeTotal = -1;
        m_done = false;
        m_result = CURLE_OK;
        m_paused = false;
        m_buf.clear();
        m_bufPos = 0;
        // CheckResponse uses this to tell a 416 answer to a ranged request apart from one to a
        // plain request.
        m_requestOffset = m_pos;

        curl_easy_setopt(m_easy, CURLOPT_URL, m_url.c_str());
        // Keeps curl from using signals for its timeouts, which matters when streams run on
        // several threads.
        curl_easy_setopt(m_easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(m_easy, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(m_easy, CURLOPT_MAXREDIRS, 10L);
        // Only web protocols, also after a redirect: a URL from a playlist
        // must not turn into a local file or another scheme.
#if LIBCURL_VERSION_NUM >= 0x075500
        curl_easy_setopt(m_easy, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(m_easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
#else
        curl_easy_setopt(m_easy, CURLOPT_PROTOCOLS, CURLPROTO_HTTP | CURLPROTO_HTTPS);
        curl_easy_setopt(m_easy, CURLOPT_REDIR_PROTOCOLS, CURLPROTO_HTTP | CURLPROTO_HTTPS);
#endif
        curl_easy_setopt(m_easy, CURLOPT_USERAGENT, m_options.userAgent.c_str());
        if (!m_options.caFile.empty()) {
            curl_easy_setopt(m_easy, CURLOPT_CAINFO, m_options.caFile.c_str());
        }
        curl_easy_setopt(m_easy, CURLOPT_CONNECTTIMEOUT_MS, m_options.connectTimeoutMs);
        curl_easy_setopt(m_easy, CURLOPT_ERRORBUFFER, m_errbuf);
        curl_easy_setopt(m_easy, CURLOPT_HEADERFUNCTION, &CurlStream::OnHeader);
        curl_easy_setopt(m_easy, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(m_easy, CURLOPT_WRITEFUNCTION, &CurlStream::OnData);
        curl_easy_setopt(m_easy, CURLOPT_WRITEDATA, this);
        // An open-ended range "N-" asks for everything from the position on; a request from offset
        // 0 carries no Range header.
        if (m_pos > 0) {
            m_range = std::to_string(m_pos) + "-";
            curl_easy_setopt(m_easy, CURLOPT_RANGE, m_range.c_str());
        }
        if (curl_multi_add_handle(m_multi, m_easy) != CURLM_OK) {
            curl_easy_cleanup(m_easy);
            m_easy = nullptr;
            return Fail(Error("cannot start an HTTP transfer", m_url));
        }
        // The connect timeout is curl's; then the stall limit applies.
        const auto limit =
            std::chrono::milliseconds(m_options.connectTimeoutMs + m_options.stallTimeoutMs);
        // Waits until the final headers are in, the transfer has ended or body bytes are buffered.
        // For example, with a 10000 ms connect timeout and a 15000 ms stall timeout, the limit is
        // 25 seconds.
        const auto start = Clock::now();
        while (!m_headersDone && !m_done && Buffered() == 0) {
            if (!Pump())
                return false;
            if (Clock::now() - start > limit) {
                return Fail(Error("no answer from the HTTP server", m_url));
            }
        }
        return CheckResponse();
    }

    std::int64_t Read(void* buffer, std::size_t size) override {
        if (size == 0)
            return 0;
        if (m_failed)
            return -1;
        // A position at or past a known size reads as the end without touching the network.
        if (m_size >= 0 && m_pos >= static_cast<std::uint64_t>(m_size))
            return 0;
        if (m_atEnd)
            return 0;
        // A position behind the stream's first buffered byte can only be reached with a new
        // request.
        if (!m_easy || m_pos < m_streamPos) {
            if (!StartTransfer())
                return -1;
            if (m_atEnd)
                return 0;
        }
        // The stall timer restarts whenever bytes are dropped or arrive, so only a full stall
        // timeout with no new bytes fails the read.
        auto lastData = Clock::now();
        for (;;) {
            // Bytes ahead of the wanted position, from a short forward move
            // or from a server that ignored the Range header, are dropped.
            if (m_streamPos < m_pos && Buffered() > 0) {
                const std::size_t drop = static_cast<std::size_t>(
                    std::min<std::uint64_t>(Buffered(), m_pos - m_streamPos));
                Consume(drop);
                lastData = Clock::now();
            }
            // Returns as soon as any bytes are at the position, possibly fewer than size.
            if (m_streamPos == m_pos && Buffered() > 0) {
                const std::size_t n = std::min(size, Buffered());
                std::memcpy(buffer, m_buf.data() + m_bufPos, n);
                Consume(n);
                m_pos += n;
                return static_cast<std::int64_t>(n);
            }
            // Reached only when nothing is buffered at the position.
            if (m_done)
                return Finish();
            const std::size_t before = Buffered();
            if (!Pump())
                return -1;
            if (Buffered() != before) {
                lastData = Clock::now();
            } else if (Clock::now() - lastData >
                       std::chrono::milliseconds(m_options.stallTimeoutMs)) {
                Fail(Error("the HTTP server stopped sending", m_url));
                return -1;
            }
        }
    }

    bool Seek(std::uint64_t offset) override {
        // Seeking exactly to a known size is allowed; Read then returns 0.
        if (m_size >= 0 && offset > static_cast<std::uint64_t>(m_size))
            return false;
        if (m_failed) {
            // A fresh request clears the error.
            EndTransfer();
            m_failed = false;
            m_error = Error();
        }
        m_pos = offset;
        m_atEnd = false;
        // A far or backward move drops the transfer; Read starts a new one.
        if (m_easy && (offset < m_streamPos || offset - m_streamPos > kMaxSkipByReading)) {
            // Example: with the stream at 1,000,000, a seek to 1,300,000 is 300,000 ahead, within
            // 524,288. It keeps the transfer and Read drops the gap, while a seek to 1,600,000
            // ends the transfer here.
            EndTransfer();
        }
        return true;
    }

    std::uint64_t Position() const override {
        return m_pos;
    }
    std::int64_t Size() const override {
        return m_size;
    }
    int Status() const override {
        return m_status;
    }
    const Error& LastError() const override {
        return m_error;
    }

private:
    std::size_t Buffered() const {
        return m_buf.size() - m_bufPos;
    }

    // When everything has been consumed the buffer is emptied, so the string does not keep
    // growing.
    void Consume(std::size_t n) {
        m_bufPos += n;
        m_streamPos += n;
        if (m_bufPos == m_buf.size()) {
            m_buf.clear();
            m_bufPos = 0;
        }
    }

    // m_streamPos is left as it was; with m_easy null, the next Read starts a request whose
    // CheckResponse sets it again.
    void EndTransfer() {
        if (m_easy) {
            curl_multi_remove_handle(m_multi, m_easy);
            curl_easy_cleanup(m_easy);
            m_easy = nullptr;
        }
        m_buf.clear();
        m_bufPos = 0;
        m_done = false;
        m_paused = false;
    }

    // Always returns false, so callers can write return Fail(...).
    bool Fail(Error e) {
        m_error = std::move(e);
        m_failed = true;
        EndTransfer();
        return false;
    }

    // Runs the transfer for at most one poll slice. False when the transfer
    // cannot go on (the error is set).
    bool Pump() {
        // The cancel callback is asked once per slice, so a cancel is seen within about one poll
        // slice of waiting.
        if (m_options.keepGoing && !m_options.keepGoing()) {
            return Fail(Error("HTTP transfer cancelled", m_url));
        }
        // Resuming only below half the cap, 128 KiB, keeps curl from pausing again on the very
        // next chunk.
        if (m_paused && Buffered() < kMaxBuffered / 2) {
            m_paused = false;
            // May deliver the held-back chunk at once, through OnData.
            curl_easy_pause(m_easy, CURLPAUSE_CONT);
        }
        const std::size_t before = Buffered();
        const bool headersBefore = m_headersDone;
        int running = 0;
        if (curl_multi_perform(m_multi, &running) != CURLM_OK) {
            return Fail(Error("HTTP transfer failed", m_url));
        }
        int left = 0;
        // Drains every queued message; only the end of this stream's own handle counts.
        while (CURLMsg* msg = curl_multi_info_read(m_multi, &left)) {
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == m_easy) {
                m_done = true;
                m_result = msg->data.result;
            }
        }
        // Wait for the network only when this round brought nothing new.
        if (!m_done && !m_paused && Buffered() == before && m_headersDone == headersBefore) {
            curl_multi_poll(m_multi, nullptr, 0, kPollSliceMs, nullptr);
        }
        return true;
    }

    // After the headers (or the end) of a new response: takes the size and
    // the offset the body starts at, or fails on an HTTP error.
    bool CheckResponse() {
        // A transfer that failed before any final headers has no status to check. Finish turns its
        // curl error into the stream's error, and this returns false.
        if (m_done && m_result != CURLE_OK && !m_headersDone)
            return Finish() >= 0;
        long code = 0;
        curl_easy_getinfo(m_easy, CURLINFO_RESPONSE_CODE, &code);
        m_status = static_cast<int>(code);
        // A 416 only counts as the end when a range was asked for; on a plain request it falls
        // through to the HTTP error below.
        if (m_status == 416 && m_requestOffset > 0) {
            // The position lies at or beyond the end: nothing more to read.
            if (m_rangeTotal >= 0)
                m_size = m_rangeTotal;
            m_atEnd = true;
            EndTransfer();
            return true;
        }
        if (m_status >= 400) {
            std::string what = "HTTP error " + std::to_string(m_status);
            if (!m_reason.empty())
                what += " (" + m_reason + ")";
            return Fail(Error(what, m_url));
        }
        // The Content-Length of a 206 covers only the part sent, so only the Content-Range total
        // sets the size. A range that starts after the position would leave a gap that reading
        // cannot fill.
        if (m_status == 206 && m_rangeStart >= 0) {
            m_streamPos = static_cast<std::uint64_t>(m_rangeStart);
            if (m_rangeTotal >= 0)
                m_size = m_rangeTotal;
            if (m_streamPos > m_pos) {
                return Fail(Error("the HTTP server sent a range that starts too late", m_url));
            }
        } else {
            // The whole body from its first byte, whether or not we asked for
            // a range: reading skips forward to the position.
            m_streamPos = 0;
            if (m_contentLength >= 0)
                m_size = m_contentLength;
        }
        return true;
    }

    // The transfer has ended: 0 at a clean end, -1 on an error.
    std::int64_t Finish() {
        if (m_result != CURLE_OK) {
            std::string detail = m_errbuf[0] ? m_errbuf : curl_easy_strerror(m_result);
            Fail(Error("HTTP transfer failed (" + detail + ")", m_url));
            return -1;
        }
        // A clean end short of a known size means the body was cut off.
        if (m_size >= 0 && m_pos < static_cast<std::uint64_t>(m_size)) {
            Fail(Error("the HTTP server ended the body early", m_url));
            return -1;
        }
        m_atEnd = true;
        return 0;
    }

    // Returns the full length so curl goes on; no header line is ever rejected.
    static std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* self) {
        auto* s = static_cast<CurlStream*>(self);
        const std::size_t n = size * count;
        s->Header(std::string_view(data, n));
        return n;
    }

    void Header(std::string_view line) {
        if (StartsWithNoCase(line, "http/")) {
            // A new response (after a redirect or an interim 1xx) starts over.
            m_headersDone = false;
            m_contentLength = -1;
            m_rangeStart = -1;
            m_rangeTotal = -1;
            m_reason.clear();
            // Example: "HTTP/1.1 206 Partial Content" sets the status to 206 and the reason to
            // "Partial Content", while "HTTP/2 200" leaves the reason empty.
            std::size_t sp = line.find(' ');
            if (sp != std::string_view::npos) {
                std::size_t pos = sp + 1;
                std::uint64_t code = 0;
                // A code of four or more digits leaves the previous status in place.
                if (ParseUint(line, &pos, &code) && code < 1000) {
                    m_status = static_cast<int>(code);
                }
                m_reason = std::string(Trim(line.substr(std::min(pos, line.size()))));
                if (m_reason.size() > kMaxReasonLength)
                    m_reason.resize(kMaxReasonLength);
            }
            return;
        }
        if (Trim(line).empty()) {
            // The end of a header block; interim and redirect answers are
            // followed by the real one.
            const bool redirect = m_status >= 300 && m_status < 400 && m_status != 304;
            // A 304 block ends the headers like a 2xx one; 1xx blocks, with a status below 200, do
            // not.
            if (m_status >= 200 && !redirect)
                m_headersDone = true;
            return;
        }
        if (StartsWithNoCase(line, "content-length:")) {
            std::string_view v = Trim(line.substr(15));
            std::size_t pos = 0;
            std::uint64_t len = 0;
            // Only a value made wholly of digits that fits in int64 is taken; otherwise the length
            // stays unknown.
            if (ParseUint(v, &pos, &len) && pos == v.size() &&
                len <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                m_contentLength = static_cast<std::int64_t>(len);
            }
        } else if (StartsWithNoCase(line, "content-range:")) {
            // "bytes first-last/total", "bytes first-last/*" or "bytes */total".
            std::string_view v = Trim(line.substr(14));
            if (!StartsWithNoCase(v, "bytes "))
                return;
            v = Trim(v.substr(6));
            std::size_t pos = 0;
            std::uint64_t first = 0, last = 0, total = 0;
            const std::size_t slash = v.find('/');
            if (slash == std::string_view::npos)
                return;
            if (v[0] != '*') {
                if (!ParseUint(v, &pos, &first) || pos >= v.size() || v[pos] != '-')
                    return;
                ++pos;
                if (!ParseUint(v, &pos, &last) || last < first)
                    return;
                if (first > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                    return;
                }
                m_rangeStart = static_cast<std::int64_t>(first);
            }
            pos = slash + 1;
            if (ParseUint(v, &pos, &total) && pos == v.size() &&
                total <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                m_rangeTotal = static_cast<std::int64_t>(total);
            }
        }
    }

    // At the cap the chunk is not taken; Pump resumes curl once the reader has drained the buffer
    // below half.
    static std::size_t OnData(char* data, std::size_t size, std::size_t count, void* self) {
        auto* s = static_cast<CurlStream*>(self);
        const std::size_t n = size * count;
        if (s->Buffered() >= kMaxBuffered) {
            // Held back by curl and delivered again after CURLPAUSE_CONT.
            s->m_paused = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        // The consumed prefix is cut off before appending, so the string holds at most the unread
        // bytes plus one chunk.
        if (s->m_bufPos > 0) {
            s->m_buf.erase(0, s->m_bufPos);
            s->m_bufPos = 0;
        }
        s->m_buf.append(data, n);
        // The arrival of body bytes also ends StartTransfer's wait for headers.
        s->m_headersDone = true;
        return n;
    }

    const std::string m_url;
    const OpenOptions m_options;
    CURLM* m_multi = nullptr;
    CURL* m_easy = nullptr;  // the current transfer, if any
    char m_errbuf[CURL_ERROR_SIZE];
    std::string m_range;  // kept alive for curl while m_easy lives

    // The current response.
    int m_status = 0;
    std::string m_reason;
    bool m_headersDone = false;
    std::int64_t m_contentLength = -1;
    std::int64_t m_rangeStart = -1;
    std::int64_t m_rangeTotal = -1;
    bool m_done = false;  // the transfer has ended, m_result says how
    CURLcode m_result = CURLE_OK;
    bool m_paused = false;
    // The offset this request started from; 0 means no Range header was sent.
    std::uint64_t m_requestOffset = 0;

    // Body bytes received and not yet read: m_buf[m_bufPos..] holds the
    // resource from offset m_streamPos on.
    std::string m_buf;
    std::size_t m_bufPos = 0;
    std::uint64_t m_streamPos = 0;

    std::uint64_t m_pos = 0;   // where the next Read starts
    std::int64_t m_size = -1;  // as the last response that said it gave it
    bool m_atEnd = false;      // the transfer ended cleanly at m_pos
    bool m_failed = false;
    Error m_error;
};

}  // namespace

bool IsUrl(std::string_view s) {
    return StartsWithNoCase(s, "http://") || StartsWithNoCase(s, "https://");
}

// StartTransfer waits for the response headers. An unreachable server or an HTTP error therefore
// comes back as an error, not as a stream.
Result<std::unique_ptr<HttpStream>> Open(const std::string& url, const OpenOptions& options) {
    if (!IsUrl(url))
        return Error("not an HTTP or HTTPS URL", url);
    GlobalInit();
    auto stream = std::make_unique<CurlStream>(url, options);
    if (!stream->StartTransfer())
        return stream->LastError();
    return std::unique_ptr<HttpStream>(std::move(stream));
}

namespace {

bool IsHttps(std::string_view s) {
    return StartsWithNoCase(s, "https://");
}

// Shared by the write and progress callbacks of one Download call; the pointers borrow Download's
// arguments and live only for that call.
struct DownloadState {
    const std::function<bool(std::string_view)>* onData = nullptr;
    const DownloadOptions* options = nullptr;
    DownloadCancel* cancel = nullptr;
    std::uint64_t bytes = 0;
    bool tooLarge = false;
    bool refused = false;
};

std::size_t OnDownloadData(char* data, std::size_t size, std::size_t count, void* p) {
    auto* st = static_cast<DownloadState*>(p);
    const std::size_t n = size * count;
    if (st->cancel && st->cancel->Cancelled())
        return 0;
    // A maxBytes of 0 means no limit. Example: with a 1000-byte limit, 900 bytes taken and a
    // 200-byte chunk, 1100 > 1000 sets tooLarge before the receiver sees the chunk.
    if (st->options->maxBytes && st->bytes + n > st->options->maxBytes) {
        st->tooLarge = true;
        return 0;  // less than given: curl ends the transfer with a write error
    }
    if (!(*st->onData)(std::string_view(data, n))) {
        st->refused = true;
        return 0;
    }
    st->bytes += n;
    return n;
}

// libcurl calls this often while data flows and about once a second while
// it waits; a non-zero answer aborts the transfer.
int OnDownloadProgress(void* p, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* st = static_cast<DownloadState*>(p);
    return st->cancel && st->cancel->Cancelled() ? 1 : 0;
}

}  // namespace

// The flag is set before the wakeup, so a curl_multi_poll woken early sees it on the next check.
// The lock keeps Download from detaching the multi handle during the wakeup.
void DownloadCancel::Cancel() {
    m_cancelled.store(true);
    std::lock_guard lock(m_lock);
    if (m_multi)
        curl_multi_wakeup(static_cast<CURLM*>(m_multi));
}

// Download attaches its handle for the transfer and detaches it before freeing it, both under the
// lock that Cancel takes.
void DownloadCancel::Attach(void* multi) {
    std::lock_guard lock(m_lock);
    m_multi = multi;
}

DownloadOutcome Download(const std::string& url, const DownloadOptions& options,
                         const std::function<bool(std::string_view)>& onData,
                         DownloadCancel* cancel) {
    DownloadOutcome out;
    // httpsOnly restricts the starting URL here and, through the protocol list below, every
    // redirect.
    if (options.httpsOnly ? !IsHttps(url) : !IsUrl(url)) {
        out.error = Error(options.httpsOnly ? "refusing an address that is not HTTPS"
                                            : "not an HTTP or HTTPS URL",
                          url);
        return out;
    }
    // A cancel before the start returns without opening any handle.
    if (cancel && cancel->Cancelled()) {
        out.end = DownloadEnd::kCancelled;
        out.error = Error("download cancelled", url);
        return out;
    }
    GlobalInit();
    CURLM* multi = curl_multi_init();
    CURL* easy = curl_easy_init();
    if (!multi || !easy) {
        if (easy)
            curl_easy_cleanup(easy);
        if (multi)
            curl_multi_cleanup(multi);
        out.error = Error("cannot start an HTTP transfer", url);
        return out;
    }
    DownloadState st;
    st.onData = &onData;
    st.options = &options;
    st.cancel = cancel;
    char errbuf[CURL_ERROR_SIZE] = {};
    const char* protocols = options.httpsOnly ? "https" : "http,https";
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
#if LIBCURL_VERSION_NUM >= 0x075500
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
#else
    const long mask = options.httpsOnly ? CURLPROTO_HTTPS : (CURLPROTO_HTTP | CURLPROTO_HTTPS);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS, mask);
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS, mask);
#endif
    curl_easy_setopt(easy, CURLOPT_USERAGENT, options.userAgent.c_str());
    if (!options.caFile.empty())
        curl_easy_setopt(easy, CURLOPT_CAINFO, options.caFile.c_str());
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, options.connectTimeoutMs);
    // The stall time is in whole seconds, rounded up: 1500 ms gives 2, and 0 gives 1 through the
    // max. A transfer that stays below 1 byte a second for that long ends with
    // CURLE_OPERATION_TIMEDOUT.
    const long stallSeconds = std::max(1L, (options.stallTimeoutMs + 999) / 1000);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, stallSeconds);
    // curl refuses a server that announces a size over the limit with CURLE_FILESIZE_EXCEEDED; the
    // write callback catches bodies that grow past the limit.
    if (options.maxBytes)
        curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE,
                         static_cast<curl_off_t>(options.maxBytes));
    // Makes an HTTP status of 400 or more a curl error, so the body of an error answer never
    // reaches onData.
    curl_easy_setopt(easy, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &OnDownloadData);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &st);
    // Progress callbacks are off by default; turning them on lets OnDownloadProgress abort a
    // transfer that is waiting.
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &OnDownloadProgress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &st);
    curl_multi_add_handle(multi, easy);
    if (cancel)
        cancel->Attach(multi);

    CURLcode result = CURLE_OK;
    bool done = false;
    while (!done) {
        // A cancel seen here leaves done false; the checks below report it as cancelled before
        // anything else.
        if (cancel && cancel->Cancelled())
            break;
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            // A multi failure leaves done false and is reported as a plain transfer failure.
            result = CURLE_FAILED_INIT;
            break;
        }
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) {
                done = true;
                result = msg->data.result;
            }
        }
        if (!done)
            curl_multi_poll(multi, nullptr, 0, kPollSliceMs, nullptr);
    }
    // Detached before the multi handle is freed, so a later Cancel cannot wake a freed handle.
    if (cancel)
        cancel->Attach(nullptr);
    long code = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    out.status = static_cast<int>(code);
    out.bytes = st.bytes;
    curl_multi_remove_handle(multi, easy);
    curl_easy_cleanup(easy);
    curl_multi_cleanup(multi);

    // The order matters. A refused or oversized chunk ends curl with a write error and a cancel
    // with an abort error, so those flags are checked before the generic result.
    if (cancel && cancel->Cancelled()) {
        out.end = DownloadEnd::kCancelled;
        out.error = Error("download cancelled", url);
    } else if (st.tooLarge || result == CURLE_FILESIZE_EXCEEDED) {
        out.end = DownloadEnd::kTooLarge;
        out.error =
            Error("download larger than " + std::to_string(options.maxBytes) + " bytes", url);
    } else if (!done) {
        out.error = Error("HTTP transfer failed", url);
    } else if (result == CURLE_UNSUPPORTED_PROTOCOL && options.httpsOnly) {
        // With httpsOnly, curl answers a redirect to another scheme with
        // CURLE_UNSUPPORTED_PROTOCOL.
        out.error = Error("refusing a redirect to an address that is not HTTPS", url);
    } else if (result == CURLE_OPERATION_TIMEDOUT) {
        out.error = Error("the server stopped sending", url);
    } else if (st.refused) {
        out.error = Error("download refused by its receiver", url);
    } else if (result != CURLE_OK) {
        std::string detail = errbuf[0] ? errbuf : curl_easy_strerror(result);
        out.error = Error("HTTP transfer failed (" + detail + ")", url);
    } else {
        out.end = DownloadEnd::kComplete;
    }
    return out;
}

// Reads in 16 KiB blocks until Read returns 0, and fails as soon as the body would pass
// kMaxFetchBytes.
Result<std::string> Fetch(const std::string& url, const OpenOptions& options) {
    auto stream = Open(url, options);
    if (!stream)
        return stream.error();
    std::string body;
    char buf[16384];
    for (;;) {
        const std::int64_t n = (*stream)->Read(buf, sizeof buf);
        if (n < 0)
            return (*stream)->LastError();
        if (n == 0)
            break;
        if (body.size() + static_cast<std::size_t>(n) > kMaxFetchBytes) {
            return Error("HTTP resource too large", url);
        }
        body.append(buf, static_cast<std::size_t>(n));
    }
    return body;
}

}  // namespace morvent::http
