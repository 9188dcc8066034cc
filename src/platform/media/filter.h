#pragma once
// Filters and pins of our filter-graph framework, the stand-in for the
// system media framework: plain C++ objects, owned through shared_ptr by the
// graph (filters) and by their filter (pins).
//
// A connection joins one output pin to one input pin with one media type.
// The output pin proposes types, its own first and then the ones the input
// pin prefers; each is checked by the output pin and offered to the input pin,
// which accepts or refuses it. The first type both accept is kept on both
// pins. The output pin then agrees on an allocator with the input pin.
//
// Streaming: samples, new segments, end of stream and flushes travel
// downstream on the delivery thread of the output pin that starts them (a
// source's own thread); a transform passes them on on the same thread.
//
// States: stopped -> paused -> running. Leaving stopped commits the output
// pins' allocators; stopping decommits them (from either end), which wakes a
// delivery thread blocked in GetBuffer, and then calls OnStop, where a filter
// joins its threads. The graph changes the states of all filters from the
// renderers upstream, so a filter never delivers into one that is not ready
// and a stop reaches the consumers before their producers are joined.
//
// Threads and locks:
// - Connect, Disconnect, state changes, the clock and property pages: the
//   user-interface thread (the thread that owns the graph).
// - Receive / NewSegment / EndOfStream / BeginFlush / EndFlush and GetBuffer:
//   a delivery thread.
// - Filter::m_lock guards the state, the stream start and the clock.
//   Pin::m_lock guards the peer and the connection type. A connection only
//   changes while its filters are stopped, so the streaming calls read the
//   peer under the pin lock once per call and never hold a lock while calling
//   another filter.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/media/allocator.h"
#include "platform/media/media_type.h"
#include "platform/media/seeking.h"
#include "platform/media/status.h"

namespace morvent::media {

class Filter;
class FilterGraph;
class InputPin;
class OutputPin;

// Types a pin enumerates are read up to this index, so that a broken
// enumerator cannot keep a connection attempt going for ever.
inline constexpr std::size_t kMaxPinMediaTypes = 64;

enum class FilterState { Stopped, Paused, Running };
enum class PinDirection { Input, Output };
const char* StateText(FilterState s);

// A clock in 100 ns units. The graph hands one to every filter unless it was
// switched off (the playback engine keeps time itself).
class ReferenceClock {
public:
    virtual ~ReferenceClock() = default;
    virtual ReferenceTime Now() const = 0;
};
// The monotonic system clock; any thread.
class SystemClock : public ReferenceClock {
public:
    ReferenceTime Now() const override;
};

// What a property page shows, reduced to names and values.
struct PropertyPage {
    std::string title;
    std::vector<std::pair<std::string, std::string>> values;
};

class Pin {
public:
    Pin(Filter& owner, std::string name, std::string id, PinDirection direction);
    virtual ~Pin();
    Pin(const Pin&) = delete;
    Pin& operator=(const Pin&) = delete;

    Filter& Owner() const { return m_owner; }
    const std::string& Name() const { return m_name; }
    const std::string& Id() const { return m_id; }
    PinDirection Direction() const { return m_direction; }

    bool IsConnected() const;
    Pin* ConnectedTo() const;
    // The agreed type; NotConnected (and an empty type) without a peer.
    Status ConnectionMediaType(MediaType& type) const;

    // Whether this pin takes the type (Ok) or not (TypeNotAccepted).
    virtual Status CheckMediaType(const MediaType& type) = 0;
    // The pin's preferred types in order; false past the last one.
    virtual bool GetMediaType(std::size_t index, MediaType& type) {
        (void)index;
        (void)type;
        return false;
    }

    // Breaks this side of the connection only, as the framework does; the
    // graph's Disconnect breaks both. NotStopped unless the filter is stopped;
    // False when not connected.
    Status Disconnect();

protected:
    // Hooks: a connection was made (Ok keeps it) or is being broken.
    virtual Status CompleteConnect(Pin& peer) {
        (void)peer;
        return Status::Ok;
    }
    virtual void BreakConnect() {}

    void SetConnection(Pin* peer, const MediaType& type);
    void ClearConnection();
    friend class OutputPin;
    friend class InputPin;

private:
    Filter& m_owner;
    const std::string m_name;
    const std::string m_id;
    const PinDirection m_direction;
    mutable std::mutex m_lock;
    Pin* m_peer = nullptr;  // guarded by m_lock
    MediaType m_type;       // guarded by m_lock
};

class InputPin : public Pin {
public:
    InputPin(Filter& owner, std::string name, std::string id)
        : Pin(owner, std::move(name), std::move(id), PinDirection::Input) {}

    // Called by the output pin (user-interface thread): checks and keeps the
    // type. AlreadyConnected, NotStopped or TypeNotAccepted on refusal.
    Status ReceiveConnection(OutputPin& from, const MediaType& type);

    // Allocator negotiation. The default offers a fresh allocator of our own
    // and asks for nothing in particular.
    virtual std::shared_ptr<MemAllocator> GetAllocator();
    virtual AllocatorProperties AllocatorRequirements() const { return {}; }
    virtual Status NotifyAllocator(std::shared_ptr<MemAllocator> allocator, bool readOnly);
    std::shared_ptr<MemAllocator> Allocator() const;

    // Streaming calls (delivery thread). Receive answers WrongState while the
    // filter is stopped and False while flushing, without calling OnReceive.
    Status Receive(const SamplePtr& sample);
    Status NewSegment(ReferenceTime start, ReferenceTime stop, double rate);
    Status EndOfStream();
    Status BeginFlush();
    Status EndFlush();
    bool IsFlushing() const { return m_flushing.load(); }

    // The current segment (set by NewSegment).
    ReferenceTime SegmentStart() const { return m_segmentStart.load(); }

    // Called by Filter on state changes (user-interface thread).
    virtual void Active() {}
    virtual void Inactive();

protected:
    virtual Status OnReceive(const SamplePtr& sample) = 0;
    virtual Status OnNewSegment(ReferenceTime start, ReferenceTime stop, double rate) {
        (void)start;
        (void)stop;
        (void)rate;
        return Status::Ok;
    }
    virtual Status OnEndOfStream() { return Status::Ok; }
    virtual Status OnBeginFlush() { return Status::Ok; }
    virtual Status OnEndFlush() { return Status::Ok; }
    void BreakConnect() override;

private:
    std::atomic<bool> m_flushing{false};
    std::atomic<ReferenceTime> m_segmentStart{0};
    mutable std::mutex m_allocLock;
    std::shared_ptr<MemAllocator> m_allocator;  // guarded by m_allocLock
};

class OutputPin : public Pin {
public:
    OutputPin(Filter& owner, std::string name, std::string id)
        : Pin(owner, std::move(name), std::move(id), PinDirection::Output) {}

    // Connects to an input pin. With a pattern, only types matching it
    // (MatchesPartial) are tried, and a complete pattern is tried as it
    // stands. Both filters must be stopped.
    Status Connect(InputPin& to, const MediaType* pattern = nullptr);

    // Streaming calls toward the peer (delivery thread); NotConnected without one.
    Status GetDeliveryBuffer(SamplePtr& sample, bool noWait = false);
    Status Deliver(const SamplePtr& sample);
    Status DeliverNewSegment(ReferenceTime start, ReferenceTime stop, double rate);
    Status DeliverEndOfStream();
    Status DeliverBeginFlush();
    Status DeliverEndFlush();

    std::shared_ptr<MemAllocator> Allocator() const;
    // Seeking through this pin; null when it cannot seek.
    virtual MediaSeeking* Seeking() { return nullptr; }

    // Called by Filter on state changes (user-interface thread).
    virtual Status Active();
    virtual void Inactive();

protected:
    // Sizes the allocator from the input pin's request; the default takes
    // the request with at least one buffer of one byte.
    virtual Status DecideBufferSize(MemAllocator& allocator, const AllocatorProperties& request);
    Status CompleteConnect(Pin& peer) override;
    void BreakConnect() override;

private:
    Status TryType(InputPin& to, const MediaType& type);
    InputPin* Peer() const;

    mutable std::mutex m_allocLock;
    std::shared_ptr<MemAllocator> m_allocator;  // guarded by m_allocLock
};

class Filter {
public:
    Filter(std::string name, Guid classId);
    virtual ~Filter();
    Filter(const Filter&) = delete;
    Filter& operator=(const Filter&) = delete;

    const std::string& Name() const { return m_name; }
    const Guid& ClassId() const { return m_classId; }

    // Every pin, inputs and outputs, in a stable order.
    virtual std::vector<Pin*> Pins() = 0;
    Pin* FindPin(const std::string& id);
    std::vector<InputPin*> InputPins();
    std::vector<OutputPin*> OutputPins();

    FilterState State() const;
    Status Stop();
    Status Pause();
    // Runs with the stream time starting at start (reference-clock time).
    Status Run(ReferenceTime start);
    ReferenceTime StreamStart() const;

    // The reference clock; null switches it off.
    void SetSyncSource(std::shared_ptr<ReferenceClock> clock);
    std::shared_ptr<ReferenceClock> SyncSource() const;

    // Property pages, reduced to a listing; empty when the filter has none.
    virtual std::vector<PropertyPage> PropertyPages() { return {}; }

    // The graph holding the filter and the name it has there (set by the graph).
    FilterGraph* Graph() const;
    std::string GraphName() const;

protected:
    // Hooks, called without m_lock held. OnPause comes after the pins were
    // made active; OnRun after the state became running; OnStop after the
    // state became stopped and the allocators were decommitted.
    virtual Status OnPause(FilterState from) {
        (void)from;
        return Status::Ok;
    }
    virtual Status OnRun(ReferenceTime start) {
        (void)start;
        return Status::Ok;
    }
    virtual void OnStop() {}

private:
    friend class FilterGraph;
    void JoinGraph(FilterGraph* graph, std::string name);

    const std::string m_name;
    const Guid m_classId;
    mutable std::mutex m_lock;
    FilterState m_state = FilterState::Stopped;  // guarded by m_lock
    ReferenceTime m_start = 0;                   // guarded by m_lock
    std::shared_ptr<ReferenceClock> m_clock;     // guarded by m_lock
    FilterGraph* m_graph = nullptr;              // guarded by m_lock
    std::string m_graphName;                     // guarded by m_lock
    std::mutex m_stateChange;                    // serialises Stop/Pause/Run against each other
};

}  // namespace morvent::media
