#include "platform/media/allocator.h"

#include <new>

namespace morvent::media {

const char* StatusText(Status s) {
    switch (s) {
        case Status::Ok:
            return "ok";
        case Status::False:
            return "false";
        case Status::InvalidArg:
            return "invalid argument";
        case Status::NotImpl:
            return "not implemented";
        case Status::Fail:
            return "failed";
        case Status::OutOfMemory:
            return "out of memory";
        case Status::AlreadyConnected:
            return "already connected";
        case Status::NotConnected:
            return "not connected";
        case Status::NotStopped:
            return "not stopped";
        case Status::WrongState:
            return "wrong state";
        case Status::TypeNotAccepted:
            return "type not accepted";
        case Status::NoAcceptableTypes:
            return "no acceptable types";
        case Status::NotCommitted:
            return "allocator not committed";
        case Status::BufferNotSet:
            return "allocator properties not set";
        case Status::BuffersOutstanding:
            return "buffers outstanding";
        case Status::SampleTimeNotSet:
            return "sample time not set";
        case Status::NoStopTime:
            return "no stop time";
        case Status::CannotConnect:
            return "cannot connect";
        case Status::CannotRender:
            return "cannot render";
        case Status::NotFound:
            return "not found";
        case Status::Timeout:
            return "timeout";
    }
    return "unknown";
}

Status MediaSample::SetActualLength(std::int32_t length) {
    if (length < 0 || length > m_size)
        return Status::InvalidArg;
    m_actual = length;
    return Status::Ok;
}

Status MediaSample::GetTime(ReferenceTime& start, ReferenceTime& stop) const {
    if (!m_start)
        return Status::SampleTimeNotSet;
    start = *m_start;
    if (!m_stop)
        return Status::NoStopTime;
    stop = *m_stop;
    return Status::Ok;
}

void MediaSample::SetTime(const ReferenceTime* start, const ReferenceTime* stop) {
    if (!start) {
        m_start.reset();
        m_stop.reset();
        return;
    }
    m_start = *start;
    if (stop)
        m_stop = *stop;
    else
        m_stop.reset();
}

void MediaSample::SetMediaTypeChange(const MediaType* type) {
    if (type)
        m_typeChange = *type;
    else
        m_typeChange.reset();
}

void MediaSample::Reset() {
    m_actual = 0;
    m_start.reset();
    m_stop.reset();
    m_syncPoint = m_discontinuity = m_preroll = false;
    m_trimStart = m_trimEnd = 0;
    m_typeChange.reset();
}

std::shared_ptr<MemAllocator> MemAllocator::Create() {
    return std::shared_ptr<MemAllocator>(new MemAllocator());
}

MemAllocator::~MemAllocator() = default;

Status MemAllocator::SetProperties(const AllocatorProperties& request,
                                   AllocatorProperties& actual) {
    AllocatorProperties p = request;
    if (p.count == 0)
        p.count = 1;
    if (p.size == 0)
        p.size = 1;
    if (p.alignment == 0)
        p.alignment = 1;
    if (p.count < 0 || p.count > kMaxAllocatorBuffers || p.size < 0 ||
        p.size > kMaxAllocatorBufferSize || p.alignment < 0 ||
        p.alignment > kMaxAllocatorAlignment || (p.alignment & (p.alignment - 1)) != 0)
        return Status::InvalidArg;
    std::lock_guard lock(m_lock);
    if (m_committed)
        return Status::NotStopped;
    if (m_outstanding > 0)
        return Status::BuffersOutstanding;
    if (!m_propsSet || !(p == m_props)) {
        m_allocated = false;
        m_free.clear();
        m_samples.clear();
    }
    m_props = p;
    m_propsSet = true;
    actual = p;
    return Status::Ok;
}

AllocatorProperties MemAllocator::Properties() const {
    std::lock_guard lock(m_lock);
    return m_props;
}

Status MemAllocator::Commit() {
    std::lock_guard lock(m_lock);
    if (!m_propsSet)
        return Status::BufferNotSet;
    if (!m_allocated) {
        // Buffers still out from an earlier commit come back through Return
        // and are simply kept; only a fresh set is built here.
        if (m_outstanding > 0)
            return Status::BuffersOutstanding;
        m_samples.clear();
        m_free.clear();
        for (std::int32_t i = 0; i < m_props.count; ++i) {
            auto s = std::unique_ptr<MediaSample>(new MediaSample());
            std::size_t bytes = static_cast<std::size_t>(m_props.size) +
                                static_cast<std::size_t>(m_props.alignment) - 1;
            s->m_storage.reset(new (std::nothrow) std::uint8_t[bytes]);
            if (!s->m_storage) {
                m_samples.clear();
                m_free.clear();
                return Status::OutOfMemory;
            }
            auto addr = reinterpret_cast<std::uintptr_t>(s->m_storage.get());
            auto align = static_cast<std::uintptr_t>(m_props.alignment);
            s->m_data = s->m_storage.get() + ((align - addr % align) % align);
            s->m_size = m_props.size;
            m_free.push_back(s.get());
            m_samples.push_back(std::move(s));
        }
        m_allocated = true;
    }
    m_committed = true;
    return Status::Ok;
}

Status MemAllocator::Decommit() {
    {
        std::lock_guard lock(m_lock);
        m_committed = false;
    }
    m_freed.notify_all();
    return Status::Ok;
}

bool MemAllocator::IsCommitted() const {
    std::lock_guard lock(m_lock);
    return m_committed;
}

Status MemAllocator::GetBuffer(SamplePtr& out, bool noWait) {
    out.reset();
    MediaSample* sample = nullptr;
    std::shared_ptr<BufferLender> lender;
    {
        std::unique_lock lock(m_lock);
        for (;;) {
            if (!m_committed)
                return Status::NotCommitted;
            if (!m_free.empty())
                break;
            if (noWait)
                return Status::False;
            m_freed.wait(lock);
        }
        sample = m_free.back();
        m_free.pop_back();
        ++m_outstanding;
        if (m_lender && !m_lentOut) {
            lender = m_lender;
            m_lentOut = true;
        }
    }
    if (lender) {
        // The lender may wait for room; it does so without our lock, so
        // that samples can come back and Decommit can run meanwhile.
        std::uint8_t* lent = lender->Lend(sample->m_size);
        if (lent) {
            sample->m_ownData = sample->m_data;
            sample->m_data = lent;
        } else {
            std::lock_guard lock(m_lock);
            m_lentOut = false;
        }
    }
    // The deleter keeps the allocator alive until the sample is back.
    auto self = shared_from_this();
    out = SamplePtr(sample, [self](MediaSample* s) { self->Return(s); });
    return Status::Ok;
}

void MemAllocator::Return(MediaSample* sample) {
    sample->Reset();
    const bool lent = sample->m_ownData != nullptr;
    if (lent) {
        sample->m_data = sample->m_ownData;
        sample->m_ownData = nullptr;
    }
    {
        std::lock_guard lock(m_lock);
        if (lent)
            m_lentOut = false;
        --m_outstanding;
        m_free.push_back(sample);
    }
    m_freed.notify_one();
}

void MemAllocator::SetLender(std::shared_ptr<BufferLender> lender) {
    std::lock_guard lock(m_lock);
    m_lender = std::move(lender);
}

std::int32_t MemAllocator::FreeCount() const {
    std::lock_guard lock(m_lock);
    return static_cast<std::int32_t>(m_free.size());
}

}  // namespace morvent::media
