#pragma once
// FFmpeg's own messages, routed into the program's log. A decoder fed a
// damaged stream repeats the same complaint for every frame; here each kind
// of error or warning (its component and format text) is printed once per
// file, and FFmpeg's info, verbose and debug messages only when the log is
// tracing.
//
// Threads: FFmpeg calls the hook from its own threads; both functions may be
// called from any thread.

namespace morvent {

// Installs the hook; later calls do nothing. Whoever sets FFmpeg up first
// calls it.
void InstallFfmpegLog();

// A new file: the kinds already printed may print again, once.
void ResetFfmpegLogOnce();

}  // namespace morvent
