#include "platform/log.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace morvent::log {

namespace {

// A longer message is cut: one line of the log, not a dump.
constexpr std::size_t kMaxMessageBytes = 4096;

enum TraceState { kUnread, kOff, kOn };
std::atomic<int> g_trace{kUnread};

std::mutex& SinkLock() {
    static std::mutex lock;
    return lock;
}

Sink& CurrentSink() {
    static Sink sink;
    return sink;
}

bool TraceOn() {
    int state = g_trace.load(std::memory_order_acquire);
    if (state == kUnread) {
        const char* v = std::getenv("MORVENT_TRACE");
        const int read = (v && std::strcmp(v, "0") != 0 && *v) ? kOn : kOff;
        // A SetTrace that raced ahead of us wins.
        g_trace.compare_exchange_strong(state, read, std::memory_order_acq_rel);
        state = g_trace.load(std::memory_order_acquire);
    }
    return state == kOn;
}

const char* Prefix(Level level) {
    switch (level) {
        case Level::kError:
            return "morvent: error: ";
        case Level::kWarning:
            return "morvent: warning: ";
        case Level::kInfo:
            return "morvent: ";
        case Level::kDebug:
            return "morvent: debug: ";
    }
    return "morvent: ";
}

}  // namespace

bool Enabled(Level level) {
    return level <= Level::kWarning || TraceOn();
}

void Write(Level level, std::string_view text) {
    if (!Enabled(level))
        return;
    if (text.size() > kMaxMessageBytes)
        text = text.substr(0, kMaxMessageBytes);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    std::lock_guard g(SinkLock());
    if (Sink& sink = CurrentSink()) {
        sink(level, text);
        return;
    }
    // One fwrite per message keeps lines whole against other writers of
    // standard error as well.
    std::string line = Prefix(level);
    line.append(text);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
}

void VPrintf(Level level, const char* format, std::va_list args) {
    if (!Enabled(level))
        return;
    char buffer[kMaxMessageBytes + 1];
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    if (n < 0)
        return;
    Write(level, std::string_view(
                     buffer, std::min<std::size_t>(static_cast<std::size_t>(n), kMaxMessageBytes)));
}

void Printf(Level level, const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    VPrintf(level, format, args);
    va_end(args);
}

void SetTrace(bool on) {
    g_trace.store(on ? kOn : kOff, std::memory_order_release);
}

void SetSink(Sink sink) {
    std::lock_guard g(SinkLock());
    CurrentSink() = std::move(sink);
}

}  // namespace morvent::log
