#pragma once
// AllocLarge / FreeLarge: page-aligned, zero-filled memory for the byte
// caches and the media indexes. Large blocks come straight from mmap, so an
// index that is sized for a whole file costs only the pages that are written.
// Every block is recorded in a process-wide registry so that FreeLarge can
// release it the way it was taken.
//
// Threads: both functions may be called from any thread; the registry has a
// lock of its own.
#include <cstddef>

namespace morvent {

// Sizes of at least this many bytes are taken from mmap (page-aligned).
inline constexpr std::size_t kLargeAllocThreshold = 4096;
// Blocks the registry can hold at once; AllocLarge returns null beyond that.
inline constexpr std::size_t kLargeAllocMaxBlocks = 32768;

// Zero-filled memory of size bytes, page-aligned when size >= 4096; null when
// size is 0, when no allocator can supply it, or when the registry is full.
void* AllocLarge(std::size_t size);
// Releases a block from AllocLarge. Null and addresses that AllocLarge never
// handed out are ignored (returns false): handing an unknown address to the
// heap could corrupt it.
bool FreeLarge(void* pointer);
// Blocks currently registered (for tests).
std::size_t LargeBlockCount();

}  // namespace morvent
