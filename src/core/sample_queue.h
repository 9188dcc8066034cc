#pragma once
// SampleQueue: a ring of fixed-size slots between a producer (a sink filter of
// the media back end, delivering decoded video frames or audio blocks) and a
// consumer (the playback thread or the audio feed thread). Each slot has a
// 16-byte BlockDescriptor: a kind byte and the slot's start time.
//
// Once the stream has ended, an empty queue keeps answering as if it held an
// endless run of end-of-stream blocks that follow the last one, so that the
// consumer's clock keeps running on silence (or on the last picture) after the
// end of the data.
//
// Threads: one producer thread (WritePointer, Push, SetEndOfStream, EndTime,
// SetLastTime, BelowLowWater, IsFull) and one consumer thread (Front, Next,
// Pop, Count, FillPercent) at a time; Init, Release and Discard are called by
// the owner while neither of them runs. Every field is guarded by m_lock, a
// leaf lock: no other lock is taken while it is held, and nobody waits on the
// queue (producer and consumer poll). Slot memory itself is not guarded: the
// producer owns the slot from WritePointer until Push, the consumer owns the
// front slot from Front until Pop, and the two are never the same slot.
//
// Loans: the consumer may lend a slot it holds to a reader on another thread
// (the presenter shows a decoded picture straight from its slot). A slot on
// loan stays untouched after Pop: the producer's WritePointer stops in front
// of it until every Lend of it has been matched by a Return, from any
// thread. Release and Init drop all loans; the owner must have the readers
// give the memory back first.
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace morvent {

enum BlockKind : std::uint8_t {
    kBlockNone = 0,         // no valid data (a video frame that was not decoded)
    kBlockData = 1,         // decoded data
    kBlockEndOfStream = 2,  // made up by the queue after the end of the stream
};

struct BlockDescriptor {
    std::uint8_t kind = kBlockNone;
    std::uint8_t reserved[7] = {};
    std::int64_t start = 0;  // 100-ns units
};
static_assert(sizeof(BlockDescriptor) == 16, "a descriptor is 16 bytes");

// Largest slot: a 4096 x 2304 RGB32 frame fits with room to spare.
inline constexpr std::size_t kSampleQueueMaxSlotBytes = 64u << 20;
// Most slots in one queue.
inline constexpr std::size_t kSampleQueueMaxSlots = 1u << 20;
// Most bytes of slot storage in one queue (slot bytes x capacity).
inline constexpr std::size_t kSampleQueueMaxBytes = std::size_t{1} << 30;
// Spare bytes after the last slot, so that a decoder or copy loop that
// writes a few vector widths past the end of a slot stays inside the block.
inline constexpr std::size_t kSampleQueueTailBytes = 16384;

class SampleQueue {
public:
    SampleQueue() = default;
    ~SampleQueue();
    SampleQueue(const SampleQueue&) = delete;
    SampleQueue& operator=(const SampleQueue&) = delete;

    // Frees any old storage and allocates capacity slots of slotBytes each.
    // Clears every descriptor, the indices and end of stream. False (and an
    // empty queue) when a size is 0 or beyond the limits above, or when the
    // memory is not available. A low-water mark above the capacity is taken
    // as the capacity.
    bool Init(std::size_t slotBytes, std::size_t capacity, std::size_t lowWater,
              std::int64_t slotDuration);
    // Frees the storage; the queue then holds nothing and cannot be written.
    void Release();
    // Drops every held slot and clears end of stream; keeps the storage.
    void Discard();

    // Producer side.
    // The slot to fill next, or null when the queue is full (or has no storage).
    std::uint8_t* WritePointer();
    std::size_t SlotBytes() const;
    // Stores the descriptor of the slot filled through WritePointer, remembers
    // it as the last one and counts the slot. False when full.
    bool Push(const BlockDescriptor& descriptor);
    void SetEndOfStream();
    // Start time of the last written descriptor plus one slot duration.
    std::int64_t EndTime() const;
    // Moves the start time of the last written descriptor.
    void SetLastTime(std::int64_t start);
    bool BelowLowWater() const;
    bool IsFull() const;

    // Consumer side.
    // The oldest slot's data and descriptor. When empty at end of stream: the
    // last written slot with the last descriptor, kind kBlockEndOfStream.
    // Null otherwise (descriptor untouched).
    const std::uint8_t* Front(BlockDescriptor* descriptor) const;
    // The second-oldest slot's descriptor, true when two or more are held.
    // With fewer at end of stream: the last descriptor, kind kBlockEndOfStream,
    // its time one slot duration on, and true. False otherwise.
    bool Next(BlockDescriptor* descriptor) const;
    // Drops the oldest slot. When empty at end of stream the last descriptor's
    // time moves on by one slot duration instead. False when nothing happened.
    bool Pop();
    // Slots held; the capacity once the stream has ended.
    std::size_t Count() const;
    // Count() x 100 / capacity; 0 without storage.
    int FillPercent() const;

    // Loans (any thread). Lend marks the slot that data points into as on
    // loan (false when data is not one of the slots); each Lend needs one
    // Return. Loans() counts the outstanding ones.
    bool Lend(const std::uint8_t* data);
    void Return(const std::uint8_t* data);
    std::size_t Loans() const;

    // Slots really held, whatever the end-of-stream state.
    std::size_t Held() const;
    std::size_t Capacity() const;
    std::int64_t SlotDuration() const;
    bool EndOfStream() const;

private:
    void FreeStorage();  // m_lock held
    // The slot index data points into, or m_capacity when none. m_lock held.
    std::size_t SlotOf(const std::uint8_t* data) const;

    mutable std::mutex m_lock;
    std::uint8_t* m_storage = nullptr;         // AllocLarge block, guarded by m_lock
    BlockDescriptor* m_descriptors = nullptr;  // one per slot, guarded by m_lock
    std::size_t m_slotBytes = 0;               // guarded by m_lock
    std::size_t m_capacity = 0;                // guarded by m_lock
    std::size_t m_lowWater = 0;                // guarded by m_lock
    std::size_t m_write = 0;                   // guarded by m_lock
    std::size_t m_read = 0;                    // guarded by m_lock
    std::size_t m_held = 0;                    // guarded by m_lock
    BlockDescriptor m_last;                    // guarded by m_lock
    std::int64_t m_slotDuration = 0;           // guarded by m_lock
    bool m_endOfStream = false;                // guarded by m_lock
    std::uint32_t* m_loans = nullptr;          // per slot, guarded by m_lock
    std::size_t m_loanCount = 0;               // guarded by m_lock
};

}  // namespace morvent
