/*
 * Implements the pins of a one-in, one-out filter. The input pin takes the stream lock for
 * samples, end of stream and end of flush, calls the filter's hook, and then sends the same event
 * out through the output pin. The output pin answers type questions using the input pin's
 * connection type. It passes seeking to the upstream pin and sizes its allocator from both the
 * downstream request and the filter's own needs.
 */
#include "platform/media/transform.h"

#include <algorithm>

namespace morvent::media {

// Each pin keeps a reference to this filter, so the pins live exactly as long as the filter that
// owns them.
TransformFilter::TransformFilter(std::string name, Guid classId)
    : Filter(std::move(name), classId), m_input(*this), m_output(*this) {}

TransformFilter::~TransformFilter() = default;

Status TransformFilter::In::OnReceive(const SamplePtr& sample) {
    // The lock is held through the whole Receive, downstream Deliver included. EndFlush, which
    // takes the same lock, therefore returns only after this sample has left.
    std::lock_guard lock(m_f.m_streamLock);
    return m_f.Receive(sample);
}

Status TransformFilter::Receive(const SamplePtr& in) {
    SamplePtr out;
    // A non-Ok buffer result, such as NotCommitted after the allocator is decommitted, is passed
    // back upstream unchanged before the input is touched.
    if (Status s = m_output.GetDeliveryBuffer(out); s != Status::Ok)
        return s;
    ReferenceTime start = 0, stop = 0;
    // Ok copies both times and NoStopTime copies only the start. Any other result, such as
    // SampleTimeNotSet, leaves the output sample without a time.
    Status t = in->GetTime(start, stop);
    if (t == Status::Ok)
        out->SetTime(&start, &stop);
    else if (t == Status::NoStopTime)
        out->SetTime(&start, nullptr);
    out->SetSyncPoint(in->IsSyncPoint());
    out->SetDiscontinuity(in->IsDiscontinuity());
    out->SetPreroll(in->IsPreroll());
    Status s = Transform(*in, *out);
    // False from Transform drops the output buffer unsent but reports Ok, so upstream keeps
    // delivering.
    if (s == Status::False)
        return Status::Ok;
    if (s != Status::Ok)
        return s;
    return m_output.Deliver(out);
}

Status TransformFilter::In::OnNewSegment(ReferenceTime start, ReferenceTime stop, double rate) {
    // The filter's hook runs first. If it returns anything but Ok, the segment is not passed
    // downstream.
    if (Status s = m_f.OnNewSegment(start, stop, rate); s != Status::Ok)
        return s;
    return m_f.m_output.DeliverNewSegment(start, stop, rate);
}

Status TransformFilter::In::OnEndOfStream() {
    std::lock_guard lock(m_f.m_streamLock);
    if (Status s = m_f.OnEndOfStream(); s != Status::Ok)
        return s;
    return m_f.m_output.DeliverEndOfStream();
}

Status TransformFilter::In::OnBeginFlush() {
    // No stream lock: the flush must reach downstream even while a Receive
    // waits there for a buffer, or neither would finish.
    m_f.OnBeginFlush();
    return m_f.m_output.DeliverBeginFlush();
}

Status TransformFilter::In::OnEndFlush() {
    // Waits here for a Receive or EndOfStream still in progress, so the flush ends only after they
    // have finished.
    std::lock_guard lock(m_f.m_streamLock);
    m_f.OnEndFlush();
    return m_f.m_output.DeliverEndFlush();
}

Status TransformFilter::Out::CheckMediaType(const MediaType& type) {
    // Without a connected input there is nothing to transform from, so every output type is
    // refused until the input pin is connected.
    MediaType input;
    if (m_f.m_input.ConnectionMediaType(input) != Status::Ok)
        return Status::TypeNotAccepted;
    return m_f.CheckTransform(input, type) == Status::Ok ? Status::Ok : Status::TypeNotAccepted;
}

bool TransformFilter::Out::GetMediaType(std::size_t index, MediaType& type) {
    MediaType input;
    if (m_f.m_input.ConnectionMediaType(input) != Status::Ok)
        return false;
    return m_f.GetOutputType(index, input, type);
}

MediaSeeking* TransformFilter::Out::Seeking() {
    // Seeking is answered by the output pin that feeds this filter's input, or is null while the
    // input is unconnected.
    auto* upstream = static_cast<OutputPin*>(m_f.m_input.ConnectedTo());
    return upstream ? upstream->Seeking() : nullptr;
}

Status TransformFilter::Out::DecideBufferSize(MemAllocator& allocator,
                                              const AllocatorProperties& request) {
    MediaType type;
    ConnectionMediaType(type);
    AllocatorProperties own = m_f.OutputBuffers(type);
    AllocatorProperties p;
    // Each property is the largest of the request, the filter's own need and 1. For example, a
    // request of count 2 and size 0 with an own need of count 4 and size 4096 gives count 4, size
    // 4096 and alignment 1.
    p.count = std::max({request.count, own.count, 1});
    p.size = std::max({request.size, own.size, 1});
    p.alignment = std::max({request.alignment, own.alignment, 1});
    AllocatorProperties actual;
    return allocator.SetProperties(p, actual);
}

}  // namespace morvent::media
