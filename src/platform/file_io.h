#pragma once
// File helpers that the stored-text paths rely on: a replace that never leaves
// a half-written file behind, and a read that stops at a size limit.
//
// Threads: any thread; the functions keep no state. Two threads (or
// processes) replacing the same file at once each leave a complete file: the
// last rename wins.
#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

#include "platform/error.h"

namespace morvent::fileio {

using Status = Result<std::monostate>;

// Replaces the content of path with bytes. The bytes go to a temporary file in
// the same folder, which is flushed to disk and then renamed over the old
// file, so a crash at any moment leaves either the old or the new content.
// The folder is synced afterwards (best effort) so that the rename itself
// survives a power loss. A symbolic link is kept: its target is replaced. An
// existing file keeps its permission bits; a new one gets 0666 less the umask.
Status WriteFileAtomic(const std::string& path, std::string_view bytes);

// At most maxBytes from the start of the file. Anything but a regular file
// (folders, pipes, sockets, devices) is refused, so that a read never blocks
// on a writer that never comes, or on a terminal.
Result<std::string> ReadFilePrefix(const std::string& path, std::size_t maxBytes);

// Whether path names a regular file (after links). Asking never blocks,
// whatever the path names; media and subtitle files are opened only when
// this holds, because opening a named pipe waits for its writer.
bool IsRegularFile(const std::string& path);

}  // namespace morvent::fileio
