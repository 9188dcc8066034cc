#pragma once
// ByteSource: the one way every container reader gets at the bytes of a
// medium. A local file (or, for tests and fuzzing, a memory image) is shown as
// a random-access byte range of known size; reads go through a fixed cache of
// 64 KiB blocks that a loader thread fills, and large one-off reads (a whole
// AVI idx1) can go around the cache.
//
// Threads: Open, OpenMemory and Close belong to the owning thread and must not
// race with reads. Read, ReadUncached, WaitIdle, Size and IsOpen may be called
// from any number of reader threads at once; the request lock serialises the
// cached reads. A slot in state Loading belongs to the thread loading it: the
// loader (blocks requested ahead) or the reader that needs it now.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http.h"
#include "platform/thread.h"

namespace morvent {

inline constexpr std::size_t kBlockSize = 65536;
inline constexpr int kBlockShift = 16;
// Slot counts accepted by Open; the settings produce 16 ... 128.
inline constexpr int kMinSlots = 2;
inline constexpr int kMaxSlots = 4096;
// The largest single read around the cache; an idx1 beyond this is refused.
inline constexpr std::size_t kMaxUncachedRead = 256u << 20;
// The size a URL medium reports when the server does not give one.
inline constexpr std::uint64_t kUnknownUrlSize = 2147483648ull;

// Whether a path names a URL ("http://" or "https://", lower case).
bool IsUrlPath(std::string_view path);

// The slot count the cache-size setting (index c, 0...9) asks for.
int SlotCountForCacheSize(int c);

class ByteSource {
public:
    enum class SlotState : std::uint8_t {
        Free = 0,
        Requested = 1,
        Loading = 2,
        Loaded = 3,
        Failed = 4
    };

    ByteSource() = default;
    ~ByteSource();
    ByteSource(const ByteSource&) = delete;
    ByteSource& operator=(const ByteSource&) = delete;

    // Opens a local file, or an "http://" / "https://" URL. Closes whatever was
    // open first. slotCount is clamped to [kMinSlots, kMaxSlots]. preloadAmount
    // blocks (at most a quarter of the cache) are fetched ahead of a reader
    // that goes on in order. With direct, local reads bypass the page cache
    // (O_DIRECT); a file system that refuses that is read the ordinary way.
    bool Open(const std::string& path, int slotCount, int preloadAmount = 0, int readMultiplier = 1,
              bool direct = false);
    // A medium held in memory (tests, fuzzing): the same cache and loader.
    bool OpenMemory(std::vector<std::uint8_t> bytes, int slotCount = 16);
    void Close();

    // Cached read of length bytes at offset. True when every byte of the
    // range that lies inside the medium was delivered, in place; bytes past
    // the end are zeroed. False for an empty read, a read starting at or past
    // the end, or when a block inside the medium could not be loaded: a
    // failed block never lets later bytes slide into its place.
    bool Read(void* buffer, std::uint64_t offset, std::size_t length);
    // The same bytes without touching the cache. True only when all length
    // bytes were read.
    bool ReadUncached(void* buffer, std::uint64_t offset, std::size_t length);
    // Returns when no slot is Requested or Loading.
    void WaitIdle();

    std::uint64_t Size() const { return m_size; }
    bool IsOpen() const { return m_kind != Kind::None; }
    bool IsUrl() const { return m_kind == Kind::Url; }
    // Whether reads really bypass the page cache (false after the fallback).
    bool Direct() const { return m_direct.load(); }
    int SlotCount() const { return static_cast<int>(m_slots.size()); }
    // Raw reads issued through the cache, by the loader or a reader (tests).
    std::uint64_t LoaderReads() const { return m_loaderReads.load(); }

private:
    enum class Kind { None, File, Memory, Url };
    struct Slot {
        std::uint8_t* buffer = nullptr;
        std::uint64_t stamp = ~0ull;
        std::int32_t block = -1;
        SlotState state = SlotState::Free;
        std::uint32_t valid = 0;  // bytes the last load brought in
        bool pinned = false;      // wanted by the read in progress; not to be evicted
    };

    bool Start(int slotCount);
    void LoaderLoop(const WorkerThread::Token& token);
    // Reads up to length bytes at offset into buffer; returns the count.
    std::size_t RawRead(std::uint8_t* buffer, std::uint64_t offset, std::size_t length);
    // Under m_slotLock: the slot holding or now requested for block b, or -1.
    int FindOrRequest(std::int32_t block);
    // Marks nothing itself: slots first...last are Loading and adjacent. Reads
    // them with m_slotLock released (held by lock on entry and on return).
    void LoadRun(std::unique_lock<std::mutex>& lock, int first, int last);
    // Under both locks: requests the blocks after a sequential read.
    void RequestAhead(std::int64_t firstBlock, std::int64_t lastBlock);

    Kind m_kind = Kind::None;
    std::string m_path;
    int m_fd = -1;                             // the file; owner thread opens and closes it
    std::atomic<bool> m_direct{false};         // m_fd was opened with O_DIRECT
    std::mutex m_fdLock;                       // guards replacing m_fd after the O_DIRECT fallback
    std::vector<std::uint8_t> m_memory;        // Kind::Memory
    std::unique_ptr<http::HttpStream> m_http;  // Kind::Url; guarded by m_positionLock
    std::uint64_t m_size = 0;
    std::uint64_t m_position = 0;  // where m_http stands; guarded by m_positionLock
    std::mutex m_positionLock;
    std::atomic<bool> m_closing{false};  // set by Close: network waits give up
    // Blocks fetched ahead of a sequential reader: the preload amount, at most
    // a quarter of the cache. The read multiplier is kept as handed over.
    int m_preloadAmount = 0;
    int m_readMultiplier = 1;
    int m_readAhead = 0;
    std::int64_t m_lastBlock = -2;  // last block of the previous read; guarded by m_requestLock
    std::int64_t m_aheadUpTo = -1;  // last block requested ahead; guarded by m_requestLock
    std::int64_t m_streak = 0;      // blocks passed in order so far; guarded by m_requestLock

    std::mutex m_requestLock;               // serialises cached reads
    std::mutex m_slotLock;                  // guards every Slot field and m_useCounter
    std::condition_variable m_slotChanged;  // a load finished: waiting readers look again
    std::condition_variable m_loaderWake;   // new requests, or stop: the loader looks again
    bool m_newRequests = false;             // guarded by m_slotLock
    std::vector<Slot> m_slots;
    std::uint8_t* m_blocks = nullptr;  // slot count x 64 KiB from AllocLarge
    std::uint64_t m_useCounter = 0;
    std::atomic<std::uint64_t> m_loaderReads{0};
    std::unique_ptr<WorkerThread> m_loader;
};

}  // namespace morvent
