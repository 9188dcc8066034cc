#pragma once
// FilterGraph: holds filters, connects their pins (directly, or by inserting
// filters from a registry ordered by merit), renders output pins, changes the
// state of all filters together and hands them a reference clock.
//
// Intelligent connection: when an output pin does not connect directly, the
// registry's factories whose input types match one of the pin's types are
// tried from the highest merit down (ties in registration order). Each
// candidate is created, added, connected to the output pin, and its outputs
// are connected on toward the target, recursively up to kMaxInsertionDepth
// filters deep. A candidate that refuses, or whose outputs lead nowhere, is
// removed again with everything added after it.
//
// Rendering ends at a filter without output pins (a renderer). The filters
// already in the graph are tried before the registry, so a sink added
// beforehand catches every stream it accepts.
//
// State changes go to the filters from the renderers upstream to the sources
// (for run, pause and stop alike): a consumer is ready before its producer
// starts, and a stop decommits a consumer's allocators, waking its producer,
// before the producer joins its delivery thread.
//
// Threads: every method is called on the user-interface thread, except
// Describe and the live-graph listing, which any thread may call.
// m_lock guards m_filters, m_state and the clock fields; it is never held
// while a filter is called, so filters may call back into the graph.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/media/filter.h"

namespace morvent::media {

inline constexpr std::uint32_t kMeritPreferred = 0x800000;
inline constexpr std::uint32_t kMeritNormal = 0x600000;
inline constexpr std::uint32_t kMeritUnlikely = 0x400000;
inline constexpr std::uint32_t kMeritDoNotUse = 0x200000;

// Filters one intelligent connection or render may insert in a row.
inline constexpr int kMaxInsertionDepth = 5;
// Filters one graph may hold.
inline constexpr std::size_t kMaxGraphFilters = 256;

struct FilterFactory {
    std::string name;
    Guid classId;
    std::uint32_t merit = kMeritNormal;
    // The input types the filter may take (partial patterns); empty: any.
    std::vector<MediaType> inputTypes;
    std::function<std::shared_ptr<Filter>()> create;
};

// Any thread; m_lock guards m_factories.
class FilterRegistry {
public:
    void Register(FilterFactory factory);
    // False when no factory has this class.
    bool Unregister(const Guid& classId);
    // Factories above kMeritDoNotUse whose input types match one of the
    // given types, best merit first, ties in registration order.
    std::vector<FilterFactory> Candidates(const std::vector<MediaType>& types) const;

private:
    mutable std::mutex m_lock;
    std::vector<FilterFactory> m_factories;
};

class FilterGraph {
public:
    explicit FilterGraph(std::shared_ptr<const FilterRegistry> registry = nullptr);
    // Stops the filters, breaks every connection and leaves the live listing.
    ~FilterGraph();
    FilterGraph(const FilterGraph&) = delete;
    FilterGraph& operator=(const FilterGraph&) = delete;

    // Adds a filter under a name unique in the graph (a clash gets " 0001",
    // " 0002", ... appended). InvalidArg for a null filter or one already in
    // a graph, Fail beyond kMaxGraphFilters.
    Status AddFilter(std::shared_ptr<Filter> filter, const std::string& name);
    // Disconnects every pin of the filter (both ends) and drops it.
    // NotStopped unless the filter is stopped; NotFound when not ours.
    Status RemoveFilter(Filter& filter);
    std::vector<std::shared_ptr<Filter>> Filters() const;
    std::shared_ptr<Filter> FindFilterByName(const std::string& name) const;

    Status ConnectDirect(OutputPin& out, InputPin& in, const MediaType* pattern = nullptr);
    // Direct, else with intelligent insertion; CannotConnect when nothing works.
    Status Connect(OutputPin& out, InputPin& in);
    // Breaks both ends of the pin's connection.
    Status Disconnect(Pin& pin);
    // Connects the pin, through inserted filters where needed, to renderers.
    Status Render(OutputPin& out);

    Status Run();
    Status Pause();
    Status Stop();
    FilterState State() const;

    // The clock the filters get. Null switches the clock off for good; until
    // one is set, the graph picks the system clock when it first pauses.
    void SetSyncSource(std::shared_ptr<ReferenceClock> clock);
    std::shared_ptr<ReferenceClock> SyncSource() const;

    // Filters in the order state changes reach them (renderers first).
    std::vector<std::shared_ptr<Filter>> StateOrder() const;

    // Filters, their states, pins, connections and types, one per line.
    std::string Describe() const;
    // Property pages of every filter that has some, "<filter>: <page>" then
    // "  name = value" lines.
    std::string DescribePropertyPages() const;

private:
    bool Owns(const Filter& f) const;
    void RemoveAddedSince(std::size_t count);
    Status ConnectVia(OutputPin& out, InputPin& in, int depth);
    Status RenderDepth(OutputPin& out, int depth);
    Status RenderOutputs(Filter& f, int depth);
    std::vector<MediaType> PinTypes(OutputPin& out) const;
    void EnsureClock();

    std::shared_ptr<const FilterRegistry> m_registry;
    mutable std::mutex m_lock;
    std::vector<std::shared_ptr<Filter>> m_filters;  // guarded by m_lock, in order of adding
    FilterState m_state = FilterState::Stopped;      // guarded by m_lock
    std::shared_ptr<ReferenceClock> m_clock;         // guarded by m_lock
    bool m_clockOff = false;                         // guarded by m_lock
};

// The debug listing of live graphs, standing in for the running object
// table: a graph registers under "FilterGraph %08x pid %08x" (its address and
// the process id) and appears in ListLiveGraphs until it is revoked or
// destroyed. Any thread; a process-wide lock guards the table.
struct LiveGraphEntry {
    std::uint32_t cookie = 0;  // 0: not registered
    std::string name;
};
LiveGraphEntry RegisterLiveGraph(FilterGraph& graph);
// False for an unknown cookie.
bool RevokeLiveGraph(std::uint32_t cookie);
// Revokes every registration of the graph (its destructor does this).
void RevokeLiveGraphs(const FilterGraph& graph);
// "<name>\n" followed by the graph's Describe, for each registered graph.
std::string ListLiveGraphs();
std::size_t LiveGraphCount();

}  // namespace morvent::media
