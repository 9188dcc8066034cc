/*
 * Keeps a registry of filter factories and a graph that owns filters, links their pins and drives
 * their state together. Connect and Render try a direct link first, then create registry
 * candidates best merit first, recursing through ConnectVia or RenderDepth and RenderOutputs, and
 * undo failed tries with RemoveAddedSince, which depends on m_filters staying in order of adding.
 * Pause, Run and Stop walk StateOrder, renderers before sources, and the first Pause picks the
 * system clock unless one was set or switched off. Filters are read as a copy under m_lock and
 * called only after it is released. A process-wide table, allocated once and never freed, lists
 * registered graphs for debugging.
 */
#include "platform/media/graph.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

namespace morvent::media {

// ---- FilterRegistry ----

void FilterRegistry::Register(FilterFactory factory) {
    std::lock_guard lock(m_lock);
    m_factories.push_back(std::move(factory));
}

bool FilterRegistry::Unregister(const Guid& classId) {
    std::lock_guard lock(m_lock);
    // Removes every factory with this class id, not just the first, so a class registered twice is
    // gone after one call.
    auto it = std::remove_if(m_factories.begin(), m_factories.end(),
                             [&](const FilterFactory& f) { return f.classId == classId; });
    bool found = it != m_factories.end();
    m_factories.erase(it, m_factories.end());
    return found;
}

// Copies matching factories under the lock and sorts the copy after releasing it, so a factory's
// create function can never run with the registry lock held.
std::vector<FilterFactory> FilterRegistry::Candidates(const std::vector<MediaType>& types) const {
    std::vector<FilterFactory> out;
    {
        std::lock_guard lock(m_lock);
        for (const FilterFactory& f : m_factories) {
            // Factories at or below kMeritDoNotUse, or without a create function, are never
            // offered.
            if (f.merit <= kMeritDoNotUse || !f.create)
                continue;
            // A factory with no input patterns matches any pin; once any pattern matches any type,
            // match stays true.
            bool match = f.inputTypes.empty();
            for (const MediaType& pattern : f.inputTypes) {
                for (const MediaType& t : types) match = match || MatchesPartial(pattern, t);
            }
            if (match)
                out.push_back(f);
        }
    }
    // stable_sort keeps registration order among equal merits, e.g. two kMeritNormal decoders stay
    // in the order they were registered.
    std::stable_sort(out.begin(), out.end(), [](const FilterFactory& a, const FilterFactory& b) {
        return a.merit > b.merit;
    });
    return out;
}

// ---- FilterGraph ----

FilterGraph::FilterGraph(std::shared_ptr<const FilterRegistry> registry)
    : m_registry(std::move(registry)) {}

FilterGraph::~FilterGraph() {
    // Leaves the live listing first, so ListLiveGraphs on another thread, which holds the table
    // lock while calling Describe, cannot reach a graph being torn down.
    RevokeLiveGraphs(*this);
    // Stopping comes before disconnecting because Disconnect refuses with NotStopped while either
    // end is not stopped.
    Stop();
    for (const auto& f : Filters()) {
        for (Pin* p : f->Pins()) Disconnect(*p);
        f->JoinGraph(nullptr, {});
        f->SetSyncSource(nullptr);
    }
}

bool FilterGraph::Owns(const Filter& f) const {
    std::lock_guard lock(m_lock);
    for (const auto& g : m_filters)
        if (g.get() == &f)
            return true;
    return false;
}

Status FilterGraph::AddFilter(std::shared_ptr<Filter> filter, const std::string& name) {
    // The Graph() check keeps one filter from belonging to two graphs.
    if (!filter || filter->Graph())
        return Status::InvalidArg;
    std::string unique;
    std::shared_ptr<ReferenceClock> clock;
    {
        std::lock_guard lock(m_lock);
        if (m_filters.size() >= kMaxGraphFilters)
            return Status::Fail;
        // Scans every held filter, so a name check costs one pass over up to kMaxGraphFilters
        // names.
        auto taken = [&](const std::string& n) {
            for (const auto& f : m_filters)
                if (f->GraphName() == n)
                    return true;
            return false;
        };
        unique = name;
        // The suffix always goes on the given name, not on the last try: with "Decoder" and
        // "Decoder 0001" taken, the result is "Decoder 0002". After " 9999" the name still clashes
        // and the add fails.
        for (int i = 1; taken(unique) && i <= 9999; ++i) {
            char suffix[16];
            std::snprintf(suffix, sizeof suffix, " %04d", i);
            unique = name + suffix;
        }
        if (taken(unique))
            return Status::Fail;
        m_filters.push_back(filter);
        clock = m_clock;
    }
    // Joining and clock hand-over happen after the lock is dropped, since a filter may call back
    // into the graph.
    filter->JoinGraph(this, unique);
    filter->SetSyncSource(clock);
    return Status::Ok;
}

Status FilterGraph::RemoveFilter(Filter& filter) {
    if (!Owns(filter))
        return Status::NotFound;
    if (filter.State() != FilterState::Stopped)
        return Status::NotStopped;
    // Breaks connections at both ends before the filter leaves m_filters, so no held filter keeps
    // a pin linked to a dropped one.
    for (Pin* p : filter.Pins()) Disconnect(*p);
    std::shared_ptr<Filter> keep;  // released after the lock
    {
        std::lock_guard lock(m_lock);
        auto it = std::find_if(m_filters.begin(), m_filters.end(),
                               [&](const auto& f) { return f.get() == &filter; });
        if (it == m_filters.end())
            return Status::NotFound;
        // Holding this reference keeps the filter alive for the JoinGraph and SetSyncSource calls
        // below even when the graph held the last one.
        keep = *it;
        m_filters.erase(it);
    }
    filter.JoinGraph(nullptr, {});
    filter.SetSyncSource(nullptr);
    return Status::Ok;
}

std::vector<std::shared_ptr<Filter>> FilterGraph::Filters() const {
    std::lock_guard lock(m_lock);
    return m_filters;
}

std::shared_ptr<Filter> FilterGraph::FindFilterByName(const std::string& name) const {
    for (const auto& f : Filters())
        if (f->GraphName() == name)
            return f;
    return nullptr;
}

Status FilterGraph::ConnectDirect(OutputPin& out, InputPin& in, const MediaType* pattern) {
    if (!Owns(out.Owner()) || !Owns(in.Owner()))
        return Status::NotFound;
    return out.Connect(in, pattern);
}

Status FilterGraph::Disconnect(Pin& pin) {
    Pin* peer = pin.ConnectedTo();
    // False, not an error, when the pin has no connection, so callers may disconnect
    // unconditionally.
    if (!peer)
        return Status::False;
    if (pin.Owner().State() != FilterState::Stopped ||
        peer->Owner().State() != FilterState::Stopped)
        return Status::NotStopped;
    // The input side first: it drops the allocator before the output does.
    Pin& in = pin.Direction() == PinDirection::Input ? pin : *peer;
    Pin& out = pin.Direction() == PinDirection::Input ? *peer : pin;
    in.Disconnect();
    out.Disconnect();
    return Status::Ok;
}

// Collects the pin's offered types by index until GetMediaType fails or kMaxPinMediaTypes are
// read; these drive registry matching.
std::vector<MediaType> FilterGraph::PinTypes(OutputPin& out) const {
    std::vector<MediaType> types;
    for (std::size_t i = 0; i < kMaxPinMediaTypes; ++i) {
        MediaType t;
        if (!out.GetMediaType(i, t))
            break;
        types.push_back(std::move(t));
    }
    return types;
}

// Undoes an insertion attempt by removing filters from the back until only the first count remain,
// relying on m_filters being in order of adding; each removal also breaks that filter's
// connections.
void FilterGraph::RemoveAddedSince(std::size_t count) {
    for (;;) {
        std::shared_ptr<Filter> last;
        {
            std::lock_guard lock(m_lock);
            if (m_filters.size() <= count)
                return;
            last = m_filters.back();
        }
        // The lock is released before RemoveFilter, which takes it again and calls into the
        // filter.
        RemoveFilter(*last);
    }
}

Status FilterGraph::Connect(OutputPin& out, InputPin& in) {
    if (!Owns(out.Owner()) || !Owns(in.Owner()))
        return Status::NotFound;
    if (out.IsConnected() || in.IsConnected())
        return Status::AlreadyConnected;
    return ConnectVia(out, in, 0);
}

// Depth counts inserted filters: Connect starts at 0, so at most kMaxInsertionDepth filters end up
// between out and in, and a call at that depth only tries the direct link.
Status FilterGraph::ConnectVia(OutputPin& out, InputPin& in, int depth) {
    Status direct = out.Connect(in);
    if (direct == Status::Ok)
        return Status::Ok;
    // NotStopped means no insertion could help either, so the search ends here.
    if (direct == Status::NotStopped)
        return direct;
    if (depth >= kMaxInsertionDepth || !m_registry)
        return Status::CannotConnect;
    for (const FilterFactory& factory : m_registry->Candidates(PinTypes(out))) {
        // The count before creating marks what to remove if this candidate and anything inserted
        // after it fail.
        std::size_t before = Filters().size();
        std::shared_ptr<Filter> f = factory.create();
        if (!f || AddFilter(f, factory.name) != Status::Ok)
            continue;
        bool joined = false;
        // Only the first free input pin that accepts the connection is used.
        for (InputPin* ip : f->InputPins()) {
            if (!ip->IsConnected() && out.Connect(*ip) == Status::Ok) {
                joined = true;
                break;
            }
        }
        if (joined) {
            // Each free output of the inserted filter is tried toward the target in turn; the
            // first chain that reaches it wins.
            for (OutputPin* op : f->OutputPins()) {
                if (!op->IsConnected() && ConnectVia(*op, in, depth + 1) == Status::Ok)
                    return Status::Ok;
            }
            // No output led on, so the output pin is released before the candidate and its
            // descendants are removed below.
            Disconnect(out);
        }
        RemoveAddedSince(before);
    }
    return Status::CannotConnect;
}

Status FilterGraph::Render(OutputPin& out) {
    if (!Owns(out.Owner()))
        return Status::NotFound;
    if (out.IsConnected())
        return Status::AlreadyConnected;
    return RenderDepth(out, 0);
}

// Every free output must render; one failure fails the filter, leaving the caller to undo its own
// connection.
Status FilterGraph::RenderOutputs(Filter& f, int depth) {
    for (OutputPin* op : f.OutputPins()) {
        // A filter without output pins, a renderer, passes this loop at once, which is where
        // rendering ends.
        if (!op->IsConnected() && RenderDepth(*op, depth + 1) != Status::Ok)
            return Status::CannotRender;
    }
    return Status::Ok;
}

namespace {
// The filter and every filter feeding it, so that rendering never loops back.
std::set<const Filter*> UpstreamOf(Filter& f) {
    // Depth-first walk over input-pin peers, starting from and including the filter itself.
    std::set<const Filter*> seen{&f};
    std::vector<Filter*> todo{&f};
    while (!todo.empty()) {
        Filter* cur = todo.back();
        todo.pop_back();
        for (InputPin* ip : cur->InputPins()) {
            Pin* peer = ip->ConnectedTo();
            // insert reports whether the owner is new, so each filter is queued once even where
            // streams merge.
            if (peer && seen.insert(&peer->Owner()).second)
                todo.push_back(&peer->Owner());
        }
    }
    return seen;
}
}  // namespace

Status FilterGraph::RenderDepth(OutputPin& out, int depth) {
    // Depth here exceeds the limit by one because RenderOutputs adds one before recursing into an
    // existing filter.
    if (depth > kMaxInsertionDepth)
        return Status::CannotRender;
    // Filters already in the graph first: that is where a sink waits.
    std::set<const Filter*> upstream = UpstreamOf(out.Owner());
    // Filters upstream of out, including its own, are skipped, so a stream is never rendered back
    // into its source.
    for (const auto& f : Filters()) {
        if (upstream.count(f.get()))
            continue;
        for (InputPin* ip : f->InputPins()) {
            if (ip->IsConnected())
                continue;
            std::size_t before = Filters().size();
            if (out.Connect(*ip) != Status::Ok)
                continue;
            // Only a filter whose outputs all render keeps the connection; otherwise the link and
            // anything added while rendering its outputs are undone.
            if (RenderOutputs(*f, depth) == Status::Ok)
                return Status::Ok;
            Disconnect(out);
            RemoveAddedSince(before);
        }
    }
    // New filters come from the registry only while depth allows one more insertion.
    if (!m_registry || depth >= kMaxInsertionDepth)
        return Status::CannotRender;
    for (const FilterFactory& factory : m_registry->Candidates(PinTypes(out))) {
        std::size_t before = Filters().size();
        std::shared_ptr<Filter> f = factory.create();
        if (!f || AddFilter(f, factory.name) != Status::Ok)
            continue;
        for (InputPin* ip : f->InputPins()) {
            if (ip->IsConnected() || out.Connect(*ip) != Status::Ok)
                continue;
            if (RenderOutputs(*f, depth) == Status::Ok)
                return Status::Ok;
            Disconnect(out);
            // Unlike existing filters, a newly created candidate is tried on one input pin only
            // before it is removed.
            break;
        }
        RemoveAddedSince(before);
    }
    return Status::CannotRender;
}

std::vector<std::shared_ptr<Filter>> FilterGraph::StateOrder() const {
    std::vector<std::shared_ptr<Filter>> all = Filters();
    std::vector<std::shared_ptr<Filter>> order;
    std::set<const Filter*> placed;
    // A filter is ready to place once every downstream peer that this graph owns is placed; peers
    // outside the graph are ignored.
    auto downstreamPlaced = [&](Filter& f) {
        for (OutputPin* op : f.OutputPins()) {
            Pin* peer = op->ConnectedTo();
            if (peer && !placed.count(&peer->Owner()) && Owns(peer->Owner()))
                return false;
        }
        return true;
    };
    // For source, decoder and renderer added in that order, the passes place renderer, then
    // decoder, then source.
    while (order.size() < all.size()) {
        bool progress = false;
        for (const auto& f : all) {
            if (!placed.count(f.get()) && downstreamPlaced(*f)) {
                placed.insert(f.get());
                order.push_back(f);
                progress = true;
            }
        }
        // Any filters still left unplaced are appended in order of adding, so every filter gets
        // the state change.
        if (!progress) {
            // Only a cycle gets here; connections never form one, but the
            // order must still be complete.
            for (const auto& f : all)
                if (placed.insert(f.get()).second)
                    order.push_back(f);
        }
    }
    return order;
}

void FilterGraph::EnsureClock() {
    std::shared_ptr<ReferenceClock> clock;
    {
        std::lock_guard lock(m_lock);
        // A null clock set through SetSyncSource sets m_clockOff, which keeps a system clock from
        // replacing it here.
        if (m_clock || m_clockOff)
            return;
        m_clock = std::make_shared<SystemClock>();
        clock = m_clock;
    }
    // The new clock reaches filters outside the lock, from a fresh copy of the filter list.
    for (const auto& f : Filters()) f->SetSyncSource(clock);
}

Status FilterGraph::Pause() {
    EnsureClock();
    Status result = Status::Ok;
    for (const auto& f : StateOrder()) {
        Status s = f->Pause();
        // Every filter is paused even after one fails; the first failure is what is returned.
        if (s != Status::Ok && result == Status::Ok)
            result = s;
    }
    // The graph records Paused even when some filter failed.
    std::lock_guard lock(m_lock);
    m_state = FilterState::Paused;
    return result;
}

Status FilterGraph::Run() {
    Status result = Status::Ok;
    // From Stopped, Run passes through Pause, which also picks a clock, and that result counts as
    // the first failure.
    if (State() == FilterState::Stopped)
        result = Pause();
    // Without a clock the stream time simply starts at 0.
    auto clock = SyncSource();
    ReferenceTime start = clock ? clock->Now() : 0;
    for (const auto& f : StateOrder()) {
        // All filters get the one start time read before the loop, so their stream times share a
        // zero.
        Status s = f->Run(start);
        if (s != Status::Ok && result == Status::Ok)
            result = s;
    }
    std::lock_guard lock(m_lock);
    m_state = FilterState::Running;
    return result;
}

Status FilterGraph::Stop() {
    // Filter results are ignored; Stop always reports Ok and leaves the graph Stopped.
    for (const auto& f : StateOrder()) f->Stop();
    std::lock_guard lock(m_lock);
    m_state = FilterState::Stopped;
    return Status::Ok;
}

FilterState FilterGraph::State() const {
    std::lock_guard lock(m_lock);
    return m_state;
}

void FilterGraph::SetSyncSource(std::shared_ptr<ReferenceClock> clock) {
    {
        std::lock_guard lock(m_lock);
        // A non-null clock clears m_clockOff, so switching the clock off lasts only until a clock
        // is set again.
        m_clockOff = clock == nullptr;
        m_clock = clock;
    }
    for (const auto& f : Filters()) f->SetSyncSource(clock);
}

std::shared_ptr<ReferenceClock> FilterGraph::SyncSource() const {
    std::lock_guard lock(m_lock);
    return m_clock;
}

std::string FilterGraph::Describe() const {
    std::string s;
    {
        std::lock_guard lock(m_lock);
        // The clock shows "on" when set, "off" when switched off with null, and "default" while
        // EnsureClock may still pick one.
        s = std::string("graph ") + StateText(m_state) + ", clock " +
            (m_clock ? "on" : (m_clockOff ? "off" : "default")) + "\n";
    }
    for (const auto& f : Filters()) {
        s += "  " + f->GraphName() + " {" + f->ClassId().ToString() + "} " + StateText(f->State()) +
             "\n";
        for (Pin* p : f->Pins()) {
            s += std::string("    ") + (p->Direction() == PinDirection::Input ? "in  " : "out ") +
                 p->Id() + " \"" + p->Name() + "\"";
            MediaType type;
            Pin* peer = p->ConnectedTo();
            // A connection shows its peer and type only when the pin can report the type.
            if (peer && p->ConnectionMediaType(type) == Status::Ok)
                s += " -> " + peer->Owner().GraphName() + "." + peer->Id() + " " +
                     DescribeType(type);
            s += "\n";
        }
    }
    return s;
}

std::string FilterGraph::DescribePropertyPages() const {
    std::string s;
    for (const auto& f : Filters()) {
        for (const PropertyPage& page : f->PropertyPages()) {
            s += f->GraphName() + ": " + page.title + "\n";
            for (const auto& [name, value] : page.values) s += "  " + name + " = " + value + "\n";
        }
    }
    return s;
}

// ---- live graph listing ----

namespace {
// Maps each cookie to the graph's address and its listing name; next is the cookie the next
// registration gets.
struct LiveTable {
    std::mutex lock;
    std::uint32_t next = 1;
    std::map<std::uint32_t, std::pair<const FilterGraph*, std::string>> entries;
};
LiveTable& Live() {
    static LiveTable* table = new LiveTable();  // outlives graphs destroyed at exit
    return *table;
}
}  // namespace

// One graph may register several times, each under its own cookie.
LiveGraphEntry RegisterLiveGraph(FilterGraph& graph) {
    char name[64];
    // Only the low 32 bits of the address go into the name, so it identifies the graph for
    // reading, not uniquely.
    std::snprintf(name, sizeof name, "FilterGraph %08x pid %08x",
                  static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(&graph)),
                  static_cast<unsigned>(getpid()));
    LiveTable& t = Live();
    std::lock_guard lock(t.lock);
    std::uint32_t cookie = t.next++;
    // When the counter wraps, 0 is skipped because a 0 cookie means not registered.
    if (t.next == 0)
        t.next = 1;
    t.entries[cookie] = {&graph, name};
    return {cookie, name};
}

bool RevokeLiveGraph(std::uint32_t cookie) {
    LiveTable& t = Live();
    std::lock_guard lock(t.lock);
    return t.entries.erase(cookie) > 0;
}

void RevokeLiveGraphs(const FilterGraph& graph) {
    LiveTable& t = Live();
    std::lock_guard lock(t.lock);
    // erase returns the following entry, so removal and advancing share one step.
    for (auto it = t.entries.begin(); it != t.entries.end();)
        it = it->second.first == &graph ? t.entries.erase(it) : std::next(it);
}

std::string ListLiveGraphs() {
    LiveTable& t = Live();
    std::lock_guard lock(t.lock);
    std::string s;
    // Describe runs under the table lock, which the destructor's revoke also takes, so a listed
    // graph stays alive until its entry is written.
    for (const auto& [cookie, entry] : t.entries)
        s += entry.second + "\n" + entry.first->Describe();
    return s;
}

std::size_t LiveGraphCount() {
    LiveTable& t = Live();
    std::lock_guard lock(t.lock);
    return t.entries.size();
}

}  // namespace morvent::media
