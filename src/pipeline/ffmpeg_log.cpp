#include "pipeline/ffmpeg_log.h"

#include <mutex>
#include <set>
#include <string>

#include "platform/log.h"

extern "C" {
#include <libavutil/log.h>
}

namespace morvent {

namespace {

// Distinct kinds remembered per file; past this, new kinds are dropped (a
// file that makes FFmpeg invent ever new texts must not grow the set).
constexpr std::size_t kMaxKindsPerFile = 256;
constexpr int kMaxLineBytes = 1024;

std::mutex g_lock;
std::set<std::string> g_printed;  // guarded by g_lock
int g_printPrefix = 1;            // guarded by g_lock; FFmpeg's line-start state

log::Level LevelOf(int avLevel) {
    if (avLevel <= AV_LOG_ERROR)
        return log::Level::kError;
    if (avLevel <= AV_LOG_WARNING)
        return log::Level::kWarning;
    if (avLevel <= AV_LOG_VERBOSE)
        return log::Level::kInfo;
    return log::Level::kDebug;
}

std::string KindOf(void* avcl, const char* format) {
    std::string kind;
    if (avcl) {
        const AVClass* c = *static_cast<AVClass**>(avcl);
        if (c && c->item_name)
            kind = c->item_name(avcl);
    }
    kind += '\n';
    kind += format ? format : "";
    return kind;
}

void Hook(void* avcl, int avLevel, const char* format, va_list args) {
    if (avLevel > av_log_get_level())
        return;
    const log::Level level = LevelOf(avLevel);
    if (!log::Enabled(level))
        return;
    char line[kMaxLineBytes];
    {
        std::lock_guard g(g_lock);
        if (level <= log::Level::kWarning && !log::Enabled(log::Level::kDebug)) {
            if (g_printed.size() >= kMaxKindsPerFile)
                return;
            if (!g_printed.insert(KindOf(avcl, format)).second)
                return;
        }
        av_log_format_line2(avcl, avLevel, format, args, line, sizeof line, &g_printPrefix);
    }
    log::Write(level, line);
}

}  // namespace

void InstallFfmpegLog() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The hook honours FFmpeg's level (AV_LOG_INFO unless someone quietened
        // it); tracing wants FFmpeg's debug lines too.
        if (log::Enabled(log::Level::kDebug))
            av_log_set_level(AV_LOG_DEBUG);
        av_log_set_callback(Hook);
    });
}

void ResetFfmpegLogOnce() {
    std::lock_guard g(g_lock);
    g_printed.clear();
}

}  // namespace morvent
