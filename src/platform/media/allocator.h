#pragma once
// Media samples and the allocator that lends them out.
//
// An allocator owns a fixed set of buffers (count, size, alignment). The
// output pin of a connection borrows an empty sample with GetBuffer, fills it
// and hands it downstream; the sample goes back to the free list when its last
// SamplePtr is dropped, wherever that happens (a renderer may keep a sample
// for a while). GetBuffer blocks while every buffer is out, so a fast source
// is held back by a slow consumer; Decommit wakes every waiter with
// NotCommitted, which is how a stop reaches a delivery thread that is waiting
// for a buffer.
//
// Threads: GetBuffer is called on a delivery thread, Commit / Decommit on the
// user-interface thread (through the filters' state changes) and samples come
// back on any thread. m_lock guards every field of MemAllocator; a
// MediaSample's fields belong to whoever holds it (one thread at a time).
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/media/media_type.h"
#include "platform/media/status.h"

namespace morvent::media {

// Limits for what a pin may ask of an allocator; requests beyond them are
// refused rather than trusted, because sizes often come from file headers.
inline constexpr std::int32_t kMaxAllocatorBuffers = 256;
inline constexpr std::int32_t kMaxAllocatorBufferSize = 256 * 1024 * 1024;
inline constexpr std::int32_t kMaxAllocatorAlignment = 4096;

struct AllocatorProperties {
    std::int32_t count = 0;      // buffers
    std::int32_t size = 0;       // bytes per buffer
    std::int32_t alignment = 1;  // power of two
    friend bool operator==(const AllocatorProperties&, const AllocatorProperties&) = default;
};

class MemAllocator;

// Memory that a consumer lends for samples, so that a producer writes
// straight into the consumer's own storage (the video sink lends the slots
// of its queue) and nobody copies the data again.
//
// Threads: Lend runs on the thread of GetBuffer, without the allocator's
// lock held; the lender decides how long it may wait and what cancels it.
class BufferLender {
public:
    virtual ~BufferLender() = default;
    // Memory of at least size bytes for the next sample, or null when the
    // consumer has none to lend for it: the sample then uses the
    // allocator's own buffer.
    virtual std::uint8_t* Lend(std::int32_t size) = 0;
};

class MediaSample {
public:
    std::uint8_t* Pointer() { return m_data; }
    const std::uint8_t* Pointer() const { return m_data; }
    std::int32_t Size() const { return m_size; }
    // True when the memory is a lender's, not the allocator's own.
    bool IsLent() const { return m_ownData != nullptr; }

    std::int32_t ActualLength() const { return m_actual; }
    // InvalidArg when the length is negative or exceeds the buffer.
    Status SetActualLength(std::int32_t length);

    // Ok with both times, NoStopTime with the start only, SampleTimeNotSet
    // without a start time (stop is then left untouched).
    Status GetTime(ReferenceTime& start, ReferenceTime& stop) const;
    // Null start clears both times; null stop clears the stop only.
    void SetTime(const ReferenceTime* start, const ReferenceTime* stop);

    bool IsSyncPoint() const { return m_syncPoint; }
    void SetSyncPoint(bool v) { m_syncPoint = v; }
    bool IsDiscontinuity() const { return m_discontinuity; }
    void SetDiscontinuity(bool v) { m_discontinuity = v; }
    bool IsPreroll() const { return m_preroll; }
    void SetPreroll(bool v) { m_preroll = v; }
    // A changed media type travels with the first sample in that type.
    const MediaType* MediaTypeChange() const { return m_typeChange ? &*m_typeChange : nullptr; }
    void SetMediaTypeChange(const MediaType* type);
    // Decoded audio frames (samples per channel) to drop from the start and
    // the end of what this sample decodes to: an encoder's priming and
    // padding, as the container states them.
    std::uint32_t TrimStart() const { return m_trimStart; }
    std::uint32_t TrimEnd() const { return m_trimEnd; }
    void SetTrim(std::uint32_t start, std::uint32_t end) {
        m_trimStart = start;
        m_trimEnd = end;
    }

    // Clears length, times, flags and the type change (done when the sample
    // returns to its allocator).
    void Reset();

private:
    friend class MemAllocator;
    MediaSample() = default;

    std::unique_ptr<std::uint8_t[]> m_storage;  // m_size + alignment - 1 bytes
    std::uint8_t* m_data = nullptr;             // aligned inside m_storage, or lent
    std::uint8_t* m_ownData = nullptr;          // while lent: the own buffer
    std::int32_t m_size = 0;
    std::int32_t m_actual = 0;
    std::optional<ReferenceTime> m_start;
    std::optional<ReferenceTime> m_stop;
    bool m_syncPoint = false;
    bool m_discontinuity = false;
    bool m_preroll = false;
    std::uint32_t m_trimStart = 0;
    std::uint32_t m_trimEnd = 0;
    std::optional<MediaType> m_typeChange;
};

// A borrowed sample; dropping the last copy returns it to its allocator.
using SamplePtr = std::shared_ptr<MediaSample>;

class MemAllocator : public std::enable_shared_from_this<MemAllocator> {
public:
    static std::shared_ptr<MemAllocator> Create();
    ~MemAllocator();

    // Validates the request against the limits above (count and size of 0 are
    // raised to 1, alignment must be a power of two), stores it and reports
    // what was granted. BuffersOutstanding while samples are out, NotStopped
    // (the framework's "already committed") while committed.
    Status SetProperties(const AllocatorProperties& request, AllocatorProperties& actual);
    AllocatorProperties Properties() const;

    // Allocates the buffers (once per set of properties) and lets GetBuffer
    // hand them out. BufferNotSet without properties, OutOfMemory on failure.
    Status Commit();
    // Refuses further GetBuffer calls and wakes the blocked ones. Samples that
    // are out stay valid until they come back.
    Status Decommit();
    bool IsCommitted() const;

    // Waits for a free buffer unless noWait (then False when none is free).
    // NotCommitted when decommitted before or while waiting.
    Status GetBuffer(SamplePtr& out, bool noWait = false);

    // Lends memory for the samples from now on; null stops lending. At most
    // one sample holds lent memory at a time, so a lender that hands out
    // "the next free slot" is never asked twice for the same one.
    void SetLender(std::shared_ptr<BufferLender> lender);

    // Buffers currently free (for tests and the debug listing).
    std::int32_t FreeCount() const;

private:
    MemAllocator() = default;
    void Return(MediaSample* sample);

    mutable std::mutex m_lock;
    std::condition_variable m_freed;
    AllocatorProperties m_props;
    bool m_propsSet = false;
    bool m_committed = false;
    bool m_allocated = false;  // m_samples matches m_props
    std::vector<std::unique_ptr<MediaSample>> m_samples;
    std::vector<MediaSample*> m_free;
    std::int32_t m_outstanding = 0;
    std::shared_ptr<BufferLender> m_lender;
    bool m_lentOut = false;  // a sample holds lent memory
};

}  // namespace morvent::media
