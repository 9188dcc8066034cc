#pragma once
// The program's one diagnostic log, on standard error. Errors and warnings
// are printed by default; with MORVENT_TRACE=1 in the environment, info and
// debug lines too. Messages the user must see are message boxes, not this.
//
// Threads: every function may be called from any thread; each message is
// written whole, never interleaved with another.
#include <cstdarg>
#include <functional>
#include <string_view>

namespace morvent::log {

enum class Level { kError, kWarning, kInfo, kDebug };

// Whether a message at this level is printed now. Lets a caller skip
// building a message that would be dropped.
bool Enabled(Level level);

// One message; a trailing newline is optional.
void Write(Level level, std::string_view text);
void Printf(Level level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void VPrintf(Level level, const char* format, std::va_list args);

// Everything is printed (as MORVENT_TRACE=1 does) or only errors and
// warnings. The environment variable is read once, before the first message,
// unless this was called first.
void SetTrace(bool on);

// Receives every message that passes the level filter instead of standard
// error, without its trailing newline; an empty function restores standard
// error. For tests.
using Sink = std::function<void(Level, std::string_view)>;
void SetSink(Sink sink);

}  // namespace morvent::log
