/*
 * Hands out zero-filled blocks and records each one in a process-wide map from address to size and
 * origin, so that FreeLarge can give a block back to whichever allocator supplied it. AllocLarge
 * tries mmap for sizes at or above the threshold, then page-aligned heap memory, then calloc.
 */
#include "platform/aligned_alloc.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace morvent {
namespace {

// Which allocator supplied a block; FreeLarge picks munmap or free by it.
enum class Source : unsigned char { Map, Aligned, Heap };

struct Block {
    std::size_t size;
    Source source;
};

struct Registry {
    std::mutex lock;
    std::unordered_map<void*, Block> blocks;  // guarded by lock
};

Registry& TheRegistry() {
    static Registry* registry = new Registry;  // never destroyed: blocks may be freed during exit
    return *registry;
}

constexpr std::size_t kPage = 4096;

}  // namespace

void* AllocLarge(std::size_t size) {
    if (size == 0)
        return nullptr;
    Registry& r = TheRegistry();
    std::lock_guard g(r.lock);
    if (r.blocks.size() >= kLargeAllocMaxBlocks)
        return nullptr;
    void* p = nullptr;
    Source source = Source::Heap;
    if (size >= kLargeAllocThreshold) {
        void* m = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (m != MAP_FAILED) {
            p = m;
            source = Source::Map;
        } else if (size <= SIZE_MAX - kPage) {
            // aligned_alloc wants a multiple of the alignment: a size of 5000 becomes 8192.
            std::size_t rounded = (size + kPage - 1) / kPage * kPage;
            p = std::aligned_alloc(kPage, rounded);
            if (p) {
                // Anonymous mmap pages come zeroed but heap memory does not, so it is cleared
                // here.
                std::memset(p, 0, rounded);
                source = Source::Aligned;
            }
        }
    }
    if (!p) {
        p = std::calloc(1, size);
        source = Source::Heap;
    }
    if (!p)
        return nullptr;
    r.blocks.emplace(p, Block{size, source});
    return p;
}

bool FreeLarge(void* pointer) {
    if (!pointer)
        return false;
    Registry& r = TheRegistry();
    Block b;
    {
        std::lock_guard g(r.lock);
        auto it = r.blocks.find(pointer);
        if (it == r.blocks.end())
            return false;
        b = it->second;
        // The entry is erased under the lock and released outside it, so a second FreeLarge of the
        // same pointer finds nothing and returns false.
        r.blocks.erase(it);
    }
    if (b.source == Source::Map) {
        // munmap gets the recorded size, the same one mmap was given.
        munmap(pointer, b.size);
    } else {
        std::free(pointer);
    }
    return true;
}

std::size_t LargeBlockCount() {
    Registry& r = TheRegistry();
    std::lock_guard g(r.lock);
    return r.blocks.size();
}

}  // namespace morvent
