/*
 * A fixed ring of equal-size slots with one descriptor and one loan counter per slot, all guarded
 * by a single mutex. The producer fills the slot at m_write through WritePointer, then Push stores
 * its descriptor and advances. The consumer reads at m_read through Front and Next, and Pop
 * advances. m_held counts filled slots, and a lent slot blocks writing until it is returned. Once
 * the queue is empty at end of stream, Front, Next and Pop build end-of-stream blocks from m_last,
 * stepping its start one slot duration per Pop.
 */
#include "core/sample_queue.h"

#include <limits>
#include <new>

#include "platform/aligned_alloc.h"

namespace morvent {
namespace {

// Longest slot duration accepted: one hour in 100-ns units. Longer ones can
// only come from a broken time base.
constexpr std::int64_t kMaxSlotDuration = 36'000'000'000;

// Start times come from the file; adding a duration must not overflow.
std::int64_t AddSaturated(std::int64_t a, std::int64_t b) {
    // Init rejects negative durations, so b is never negative here and only the upward case needs
    // a check; for example, a = max - 5 and b = 10 gives max.
    if (b > 0 && a > std::numeric_limits<std::int64_t>::max() - b)
        return std::numeric_limits<std::int64_t>::max();
    return a + b;
}

}  // namespace

SampleQueue::~SampleQueue() {
    std::lock_guard g(m_lock);
    FreeStorage();
}

void SampleQueue::FreeStorage() {
    FreeLarge(m_storage);
    FreeLarge(m_descriptors);
    FreeLarge(m_loans);
    m_storage = nullptr;
    m_descriptors = nullptr;
    m_loans = nullptr;
    m_loanCount = 0;
    m_slotBytes = m_capacity = m_lowWater = 0;
    m_write = m_read = m_held = 0;
    m_last = BlockDescriptor{};
    m_endOfStream = false;
}

bool SampleQueue::Init(std::size_t slotBytes, std::size_t capacity, std::size_t lowWater,
                       std::int64_t slotDuration) {
    std::lock_guard g(m_lock);
    // Freeing first means a rejected Init also leaves an empty queue, and it drops every loan and
    // the end-of-stream flag.
    FreeStorage();
    if (slotBytes == 0 || slotBytes > kSampleQueueMaxSlotBytes || capacity == 0 ||
        capacity > kSampleQueueMaxSlots || slotDuration < 0 || slotDuration > kMaxSlotDuration)
        return false;
    // Both factors are bounded above, so the product cannot wrap; the byte
    // limit keeps it within what one allocation may take.
    if (slotBytes > kSampleQueueMaxBytes / capacity)
        return false;
    // The byte check above allows exactly the limit: 2^23-byte slots × 128 = 2^30 passes, since
    // 2^23 is not above 2^30 / 128. The tail bytes are added on top and lie outside every slot.
    m_storage =
        static_cast<std::uint8_t*>(AllocLarge(slotBytes * capacity + kSampleQueueTailBytes));
    m_descriptors = static_cast<BlockDescriptor*>(AllocLarge(capacity * sizeof(BlockDescriptor)));
    // Zero-filled: no slot is on loan.
    m_loans = static_cast<std::uint32_t*>(AllocLarge(capacity * sizeof(std::uint32_t)));
    // Any one failed allocation frees whichever others succeeded and resets all fields.
    if (!m_storage || !m_descriptors || !m_loans) {
        FreeStorage();
        return false;
    }
    // The block comes from AllocLarge as raw memory, so each descriptor is constructed in place
    // before use.
    for (std::size_t i = 0; i < capacity; ++i) new (&m_descriptors[i]) BlockDescriptor{};
    m_slotBytes = slotBytes;
    m_capacity = capacity;
    // Clamping the mark to the capacity means a mark of 10 with 4 slots becomes 4, so
    // BelowLowWater holds whenever the queue is not full.
    m_lowWater = lowWater < capacity ? lowWater : capacity;
    m_slotDuration = slotDuration;
    return true;
}

void SampleQueue::Release() {
    std::lock_guard g(m_lock);
    FreeStorage();
}

void SampleQueue::Discard() {
    std::lock_guard g(m_lock);
    // Moving the read index onto the write index empties the ring without touching slot memory;
    // loans and m_last stay as they were.
    m_read = m_write;
    m_held = 0;
    m_endOfStream = false;
}

std::uint8_t* SampleQueue::WritePointer() {
    std::lock_guard g(m_lock);
    // The write slot can still be on loan after the consumer popped it, so writing stops there
    // even when m_held is below capacity.
    if (!m_storage || m_held >= m_capacity || m_loans[m_write] > 0)
        return nullptr;
    return m_storage + m_write * m_slotBytes;
}

std::size_t SampleQueue::SlotBytes() const {
    std::lock_guard g(m_lock);
    return m_slotBytes;
}

bool SampleQueue::Push(const BlockDescriptor& descriptor) {
    std::lock_guard g(m_lock);
    if (!m_storage || m_held >= m_capacity || m_loans[m_write] > 0)
        return false;
    m_descriptors[m_write] = descriptor;
    m_last = descriptor;
    // The index wraps around, for example from 3 to 0 with 4 slots.
    m_write = (m_write + 1) % m_capacity;
    ++m_held;
    return true;
}

void SampleQueue::SetEndOfStream() {
    std::lock_guard g(m_lock);
    m_endOfStream = true;
}

std::int64_t SampleQueue::EndTime() const {
    std::lock_guard g(m_lock);
    return AddSaturated(m_last.start, m_slotDuration);
}

void SampleQueue::SetLastTime(std::int64_t start) {
    std::lock_guard g(m_lock);
    m_last.start = start;
}

bool SampleQueue::BelowLowWater() const {
    std::lock_guard g(m_lock);
    return m_held < m_lowWater;
}

bool SampleQueue::IsFull() const {
    std::lock_guard g(m_lock);
    // This matches WritePointer, which also returns null while the write slot is lent.
    return m_held == m_capacity || (m_loans && m_loans[m_write] > 0);
}

std::size_t SampleQueue::SlotOf(const std::uint8_t* data) const {
    if (!m_storage || !data || data < m_storage)
        return m_capacity;
    const std::size_t offset = static_cast<std::size_t>(data - m_storage);
    // Only the start of a slot maps to an index. With 100-byte slots, offset 200 gives slot 2,
    // while offset 250, or any address in the tail bytes, gives m_capacity.
    if (offset >= m_slotBytes * m_capacity || offset % m_slotBytes != 0)
        return m_capacity;
    return offset / m_slotBytes;
}

bool SampleQueue::Lend(const std::uint8_t* data) {
    std::lock_guard g(m_lock);
    const std::size_t slot = SlotOf(data);
    if (slot >= m_capacity)
        return false;
    ++m_loans[slot];
    ++m_loanCount;
    return true;
}

void SampleQueue::Return(const std::uint8_t* data) {
    std::lock_guard g(m_lock);
    const std::size_t slot = SlotOf(data);
    // A return after Release or Init (the storage is gone or new) or one too
    // many changes nothing.
    if (slot >= m_capacity || m_loans[slot] == 0)
        return;
    --m_loans[slot];
    --m_loanCount;
}

std::size_t SampleQueue::Loans() const {
    std::lock_guard g(m_lock);
    return m_loanCount;
}

const std::uint8_t* SampleQueue::Front(BlockDescriptor* descriptor) const {
    std::lock_guard g(m_lock);
    if (!m_storage)
        return nullptr;
    if (m_held > 0) {
        if (descriptor)
            *descriptor = m_descriptors[m_read];
        return m_storage + m_read * m_slotBytes;
    }
    if (!m_endOfStream)
        return nullptr;
    if (descriptor) {
        *descriptor = m_last;
        descriptor->kind = kBlockEndOfStream;
    }
    // The last written slot is the one just before m_write; with m_write 0 and 4 slots, that is
    // slot 3.
    const std::size_t lastSlot = (m_write + m_capacity - 1) % m_capacity;
    return m_storage + lastSlot * m_slotBytes;
}

bool SampleQueue::Next(BlockDescriptor* descriptor) const {
    std::lock_guard g(m_lock);
    if (!m_storage)
        return false;
    // With exactly one slot held at end of stream, the second block is built from m_last, as
    // below.
    if (m_held >= 2) {
        if (descriptor)
            *descriptor = m_descriptors[(m_read + 1) % m_capacity];
        return true;
    }
    if (!m_endOfStream)
        return false;
    if (descriptor) {
        *descriptor = m_last;
        descriptor->kind = kBlockEndOfStream;
        // Front reports m_last.start and Next reports one duration later. With start 1000 and
        // duration 400, they give 1000 and 1400; after Pop they give 1400 and 1800.
        descriptor->start = AddSaturated(m_last.start, m_slotDuration);
    }
    return true;
}

bool SampleQueue::Pop() {
    std::lock_guard g(m_lock);
    if (!m_storage)
        return false;
    if (m_held > 0) {
        m_read = (m_read + 1) % m_capacity;
        --m_held;
        return true;
    }
    if (!m_endOfStream)
        return false;
    m_last.start = AddSaturated(m_last.start, m_slotDuration);
    return true;
}

std::size_t SampleQueue::Count() const {
    std::lock_guard g(m_lock);
    // Reporting full capacity after the end keeps starvation and buffering checks from waiting on
    // a stream that will deliver nothing more.
    return m_endOfStream ? m_capacity : m_held;
}

int SampleQueue::FillPercent() const {
    std::lock_guard g(m_lock);
    if (m_capacity == 0)
        return 0;
    const std::size_t count = m_endOfStream ? m_capacity : m_held;
    // For example, 3 held of 8 gives 300 / 8 = 37, rounded down.
    return static_cast<int>(count * 100 / m_capacity);
}

std::size_t SampleQueue::Held() const {
    std::lock_guard g(m_lock);
    return m_held;
}

std::size_t SampleQueue::Capacity() const {
    std::lock_guard g(m_lock);
    return m_capacity;
}

std::int64_t SampleQueue::SlotDuration() const {
    std::lock_guard g(m_lock);
    return m_slotDuration;
}

bool SampleQueue::EndOfStream() const {
    std::lock_guard g(m_lock);
    return m_endOfStream;
}

}  // namespace morvent
