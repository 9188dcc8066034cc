/*
 * Implements the pin and filter base classes: type negotiation, allocator agreement, pass-through
 * of streaming calls and the stopped/paused/running transitions. OutputPin::Connect picks
 * candidate types and hands each to TryType, which has the input pin accept it through
 * ReceiveConnection and then runs OutputPin::CompleteConnect to size and share the input pin's
 * allocator. Each OutputPin streaming call reads the peer once and forwards to the matching
 * InputPin call, which checks the state and the flushing flag before calling its On hook.
 * Filter::Pause commits the output allocators when leaving stopped, Stop decommits them from both
 * ends, and Run passes through Pause first when the filter is stopped.
 */
#include "platform/media/filter.h"

#include "platform/clock.h"

namespace morvent::media {

const char* StateText(FilterState s) {
    switch (s) {
        case FilterState::Stopped:
            return "stopped";
        case FilterState::Paused:
            return "paused";
        case FilterState::Running:
            return "running";
    }
    // Reached only for a value outside the three enumerators, since every case returns.
    return "?";
}

ReferenceTime SystemClock::Now() const {
    // The counter is in nanoseconds; reference time counts 100 ns.
    return PerformanceCounter() / 100;
}

// ---- Pin ----

Pin::Pin(Filter& owner, std::string name, std::string id, PinDirection direction)
    : m_owner(owner), m_name(std::move(name)), m_id(std::move(id)), m_direction(direction) {}

Pin::~Pin() {
    // A pin that goes away while connected must not leave its peer pointing
    // at freed memory.
    Pin* peer = nullptr;
    {
        std::lock_guard lock(m_lock);
        peer = m_peer;
        m_peer = nullptr;
    }
    // The peer is cleared after this pin's lock is released, so two pin locks are never held at
    // once, even when both pins are being destroyed together.
    if (peer)
        peer->ClearConnection();
}

bool Pin::IsConnected() const {
    std::lock_guard lock(m_lock);
    return m_peer != nullptr;
}

Pin* Pin::ConnectedTo() const {
    std::lock_guard lock(m_lock);
    return m_peer;
}

Status Pin::ConnectionMediaType(MediaType& type) const {
    std::lock_guard lock(m_lock);
    if (!m_peer) {
        // The out parameter is reset as well, so a caller never keeps a stale type from an earlier
        // connection.
        type = MediaType{};
        return Status::NotConnected;
    }
    type = m_type;
    return Status::Ok;
}

Status Pin::Disconnect() {
    if (m_owner.State() != FilterState::Stopped)
        return Status::NotStopped;
    if (!IsConnected())
        return Status::False;
    // The hook runs while the peer is still recorded, so a subclass can still reach it while
    // tearing down.
    BreakConnect();
    ClearConnection();
    return Status::Ok;
}

void Pin::SetConnection(Pin* peer, const MediaType& type) {
    std::lock_guard lock(m_lock);
    m_peer = peer;
    m_type = type;
}

void Pin::ClearConnection() {
    std::lock_guard lock(m_lock);
    m_peer = nullptr;
    m_type = MediaType{};
}

// ---- InputPin ----

Status InputPin::ReceiveConnection(OutputPin& from, const MediaType& type) {
    if (IsConnected())
        return Status::AlreadyConnected;
    if (Owner().State() != FilterState::Stopped)
        return Status::NotStopped;
    if (CheckMediaType(type) != Status::Ok)
        return Status::TypeNotAccepted;
    // The peer and type are recorded before the hook, so CompleteConnect can already read the
    // connection; on failure both steps are undone in reverse order.
    SetConnection(&from, type);
    Status s = CompleteConnect(from);
    if (s != Status::Ok) {
        BreakConnect();
        ClearConnection();
        return s;
    }
    return Status::Ok;
}

std::shared_ptr<MemAllocator> InputPin::GetAllocator() {
    std::lock_guard lock(m_allocLock);
    // Created lazily and kept, so later calls return the same allocator until BreakConnect drops
    // it.
    if (!m_allocator)
        m_allocator = MemAllocator::Create();
    return m_allocator;
}

Status InputPin::NotifyAllocator(std::shared_ptr<MemAllocator> allocator, bool readOnly) {
    (void)readOnly;
    if (!allocator)
        return Status::InvalidArg;
    std::lock_guard lock(m_allocLock);
    m_allocator = std::move(allocator);
    return Status::Ok;
}

std::shared_ptr<MemAllocator> InputPin::Allocator() const {
    std::lock_guard lock(m_allocLock);
    return m_allocator;
}

void InputPin::Inactive() {
    // Decommitting from the consumer's end wakes a producer that waits for
    // a buffer, so the producer's thread can be joined after us.
    if (auto a = Allocator())
        a->Decommit();
    // Clearing the flag here means a stop during a flush does not leave the pin refusing samples
    // after the next start.
    m_flushing = false;
}

void InputPin::BreakConnect() {
    std::lock_guard lock(m_allocLock);
    m_allocator.reset();
}

Status InputPin::Receive(const SamplePtr& sample) {
    if (!sample)
        return Status::InvalidArg;
    // Checked in this order: null, then stopped, then flushing. Stop sets the state before
    // deactivating pins, so samples that arrive after that are refused.
    if (Owner().State() == FilterState::Stopped)
        return Status::WrongState;
    if (m_flushing)
        return Status::False;
    return OnReceive(sample);
}

Status InputPin::NewSegment(ReferenceTime start, ReferenceTime stop, double rate) {
    // The start is stored even if the hook fails.
    m_segmentStart = start;
    return OnNewSegment(start, stop, rate);
}

Status InputPin::EndOfStream() {
    if (Owner().State() == FilterState::Stopped)
        return Status::WrongState;
    // An end of stream that races a flush belongs to the data being thrown away.
    if (m_flushing)
        return Status::False;
    return OnEndOfStream();
}

Status InputPin::BeginFlush() {
    m_flushing = true;
    return OnBeginFlush();
}

Status InputPin::EndFlush() {
    // The flag is cleared only after the hook returns, so samples that arrive while OnEndFlush
    // runs are still refused.
    Status s = OnEndFlush();
    m_flushing = false;
    return s;
}

// ---- OutputPin ----

InputPin* OutputPin::Peer() const {
    return static_cast<InputPin*>(ConnectedTo());
}

Status OutputPin::Connect(InputPin& to, const MediaType* pattern) {
    if (IsConnected() || to.IsConnected())
        return Status::AlreadyConnected;
    if (Owner().State() != FilterState::Stopped || to.Owner().State() != FilterState::Stopped)
        return Status::NotStopped;
    // Both pins of one filter would tie its output to its own input, so this is refused.
    if (&to.Owner() == &Owner())
        return Status::InvalidArg;
    if (pattern && IsComplete(*pattern))
        return TryType(to, *pattern);
    // Our own types first: a producer knows which of its outputs costs least.
    for (int side = 0; side < 2; ++side) {
        Pin& proposer = side == 0 ? static_cast<Pin&>(*this) : static_cast<Pin&>(to);
        for (std::size_t i = 0; i < kMaxPinMediaTypes; ++i) {
            MediaType type;
            if (!proposer.GetMediaType(i, type))
                break;
            if (pattern && !MatchesPartial(*pattern, type))
                continue;
            if (TryType(to, type) == Status::Ok)
                return Status::Ok;
        }
    }
    return Status::NoAcceptableTypes;
}

Status OutputPin::TryType(InputPin& to, const MediaType& type) {
    if (CheckMediaType(type) != Status::Ok)
        return Status::TypeNotAccepted;
    // This side is recorded before the input pin is asked, so the two pins point at each other
    // when ReceiveConnection runs its hooks.
    SetConnection(&to, type);
    Status s = to.ReceiveConnection(*this, type);
    if (s != Status::Ok) {
        ClearConnection();
        return s;
    }
    s = CompleteConnect(to);
    if (s != Status::Ok) {
        // Disconnect succeeds here because Connect already checked that both filters are stopped;
        // it runs the input pin's BreakConnect and clears its side.
        to.Disconnect();
        BreakConnect();
        ClearConnection();
        return s;
    }
    return Status::Ok;
}

Status OutputPin::CompleteConnect(Pin& peer) {
    auto& in = static_cast<InputPin&>(peer);
    AllocatorProperties request = in.AllocatorRequirements();
    std::shared_ptr<MemAllocator> allocator = in.GetAllocator();
    // A subclass may return null from GetAllocator; a fresh allocator is then made here and handed
    // to the input pin afterwards.
    if (!allocator)
        allocator = MemAllocator::Create();
    Status s = DecideBufferSize(*allocator, request);
    if (s != Status::Ok)
        return s;
    // If sizing or notification fails, nothing is stored here; TryType then undoes the connection.
    s = in.NotifyAllocator(allocator, false);
    if (s != Status::Ok)
        return s;
    std::lock_guard lock(m_allocLock);
    m_allocator = std::move(allocator);
    return Status::Ok;
}

Status OutputPin::DecideBufferSize(MemAllocator& allocator, const AllocatorProperties& request) {
    // Raises non-positive fields to 1. For example, a request of {0, 0, 0} becomes one buffer of
    // one byte with alignment 1. SetProperties can still refuse values above its limits.
    AllocatorProperties p = request;
    if (p.count < 1)
        p.count = 1;
    if (p.size < 1)
        p.size = 1;
    if (p.alignment < 1)
        p.alignment = 1;
    AllocatorProperties actual;
    return allocator.SetProperties(p, actual);
}

void OutputPin::BreakConnect() {
    std::lock_guard lock(m_allocLock);
    m_allocator.reset();
}

std::shared_ptr<MemAllocator> OutputPin::Allocator() const {
    std::lock_guard lock(m_allocLock);
    return m_allocator;
}

Status OutputPin::Active() {
    if (auto a = Allocator())
        return a->Commit();
    // An unconnected output has no allocator, and activating it is still a success.
    return Status::Ok;
}

void OutputPin::Inactive() {
    if (auto a = Allocator())
        a->Decommit();
}

Status OutputPin::GetDeliveryBuffer(SamplePtr& sample, bool noWait) {
    // The local copy keeps the allocator alive during a blocking GetBuffer, even if BreakConnect
    // drops the pin's reference meanwhile.
    auto a = Allocator();
    if (!a)
        return Status::NotConnected;
    return a->GetBuffer(sample, noWait);
}

Status OutputPin::Deliver(const SamplePtr& sample) {
    InputPin* peer = Peer();
    return peer ? peer->Receive(sample) : Status::NotConnected;
}

Status OutputPin::DeliverNewSegment(ReferenceTime start, ReferenceTime stop, double rate) {
    InputPin* peer = Peer();
    return peer ? peer->NewSegment(start, stop, rate) : Status::NotConnected;
}

Status OutputPin::DeliverEndOfStream() {
    InputPin* peer = Peer();
    return peer ? peer->EndOfStream() : Status::NotConnected;
}

Status OutputPin::DeliverBeginFlush() {
    InputPin* peer = Peer();
    return peer ? peer->BeginFlush() : Status::NotConnected;
}

Status OutputPin::DeliverEndFlush() {
    InputPin* peer = Peer();
    return peer ? peer->EndFlush() : Status::NotConnected;
}

// ---- Filter ----

Filter::Filter(std::string name, Guid classId) : m_name(std::move(name)), m_classId(classId) {}

Filter::~Filter() = default;

Pin* Filter::FindPin(const std::string& id) {
    for (Pin* p : Pins())
        if (p->Id() == id)
            return p;
    return nullptr;
}

std::vector<InputPin*> Filter::InputPins() {
    std::vector<InputPin*> out;
    for (Pin* p : Pins())
        if (p->Direction() == PinDirection::Input)
            out.push_back(static_cast<InputPin*>(p));
    return out;
}

std::vector<OutputPin*> Filter::OutputPins() {
    std::vector<OutputPin*> out;
    for (Pin* p : Pins())
        if (p->Direction() == PinDirection::Output)
            out.push_back(static_cast<OutputPin*>(p));
    return out;
}

FilterState Filter::State() const {
    std::lock_guard lock(m_lock);
    return m_state;
}

ReferenceTime Filter::StreamStart() const {
    std::lock_guard lock(m_lock);
    return m_start;
}

Status Filter::Stop() {
    std::lock_guard change(m_stateChange);
    {
        std::lock_guard lock(m_lock);
        // Stopping twice is harmless. The state changes before the pins go inactive, so delivery
        // threads see WrongState. Decommitting wakes any blocked GetBuffer before OnStop joins
        // threads.
        if (m_state == FilterState::Stopped)
            return Status::Ok;
        m_state = FilterState::Stopped;
    }
    for (InputPin* p : InputPins()) p->Inactive();
    for (OutputPin* p : OutputPins()) p->Inactive();
    OnStop();
    return Status::Ok;
}

Status Filter::Pause() {
    std::lock_guard change(m_stateChange);
    FilterState from = State();
    if (from == FilterState::Paused)
        return Status::Ok;
    if (from == FilterState::Stopped) {
        for (OutputPin* p : OutputPins()) {
            if (Status s = p->Active(); s != Status::Ok) {
                // Rolls back every output pin, including those not yet committed, so a failed
                // pause leaves no allocator committed.
                for (OutputPin* q : OutputPins()) q->Inactive();
                return s;
            }
        }
        // The pins change only when leaving stopped; a pause from running calls OnPause alone.
        for (InputPin* p : InputPins()) p->Active();
    }
    Status s = OnPause(from);
    if (s != Status::Ok) {
        // A failed OnPause from stopped undoes the activation, and the state stays as it was.
        if (from == FilterState::Stopped) {
            for (InputPin* p : InputPins()) p->Inactive();
            for (OutputPin* p : OutputPins()) p->Inactive();
        }
        return s;
    }
    std::lock_guard lock(m_lock);
    m_state = FilterState::Paused;
    return Status::Ok;
}

Status Filter::Run(ReferenceTime start) {
    if (State() == FilterState::Stopped) {
        // Called before taking m_stateChange because Pause locks it too, and std::mutex is not
        // recursive.
        if (Status s = Pause(); s != Status::Ok)
            return s;
    }
    std::lock_guard change(m_stateChange);
    {
        std::lock_guard lock(m_lock);
        // The stream start is updated even when the filter is already running.
        m_start = start;
        if (m_state == FilterState::Running)
            return Status::Ok;
        m_state = FilterState::Running;
    }
    Status s = OnRun(start);
    if (s != Status::Ok) {
        std::lock_guard lock(m_lock);
        // A failed OnRun leaves the filter paused, with its allocators still committed.
        m_state = FilterState::Paused;
    }
    return s;
}

void Filter::SetSyncSource(std::shared_ptr<ReferenceClock> clock) {
    std::lock_guard lock(m_lock);
    m_clock = std::move(clock);
}

std::shared_ptr<ReferenceClock> Filter::SyncSource() const {
    std::lock_guard lock(m_lock);
    return m_clock;
}

FilterGraph* Filter::Graph() const {
    std::lock_guard lock(m_lock);
    return m_graph;
}

std::string Filter::GraphName() const {
    std::lock_guard lock(m_lock);
    return m_graphName;
}

void Filter::JoinGraph(FilterGraph* graph, std::string name) {
    std::lock_guard lock(m_lock);
    // Both fields are set under one lock, so GraphName never pairs with a different graph.
    m_graph = graph;
    m_graphName = std::move(name);
}

}  // namespace morvent::media
