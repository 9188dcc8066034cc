// The filter-graph framework: type negotiation, allocators and samples,
// intelligent insertion by merit, rendering, streaming through a
// source -> transform -> sink chain on the source's thread, state order,
// clocks, seeking pass-through and the debug listings.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/media/allocator.h"
#include "platform/media/filter.h"
#include "platform/media/graph.h"
#include "platform/media/seeking.h"
#include "platform/media/transform.h"

namespace morvent::media {
namespace {

// Tests the media filter-graph framework with three hand-written filters: TestSource, which offers
// and accepts configurable subtypes and streams numbered, timed samples from its own thread while
// running; TestSink, which records proposed types, received samples and stream events under its
// mutex and wakes waiters through its condition variable; and Doubler, a transform that doubles
// each sample's first byte while changing subtype. Tests connect these directly or through a
// FilterRegistry whose factories build Doublers, then drive the graph through Pause, Run and Stop
// and check what arrives. HookLog gathers the filters' state hooks so the order the graph visits
// them can be checked.
MediaType TypeOf(const char* cc) {
    MediaType t;
    t.majorType = kMediaTypeVideo;
    t.subtype = FourccGuid(MakeFourcc(cc[0], cc[1], cc[2], cc[3]));
    t.formatType = kFormatVideoInfo;
    return t;
}
// Only the subtype is compared by the test pins, so most tests need just this part of a type.
Guid Sub(const char* cc) {
    return TypeOf(cc).subtype;
}
bool Contains(const std::vector<Guid>& v, const Guid& g) {
    for (const Guid& x : v)
        if (x == g)
            return true;
    return false;
}

// Waits for a condition that another thread brings about. The limit only
// keeps a broken build from hanging the run; it is not what is tested.
template <typename Pred>
bool WaitFor(std::mutex& m, std::condition_variable& cv, Pred pred) {
    std::unique_lock lock(m);
    // The predicate is checked under m, so the other thread must change the watched state holding
    // m and then notify cv; the result is false only if the predicate is still false after 20
    // seconds.
    return cv.wait_for(lock, std::chrono::seconds(20), pred);
}

// A shared log of state-change hooks, to see the order filters are visited.
struct HookLog {
    std::mutex m;
    std::vector<std::string> lines;
    // Appends under m; tests read lines back holding the same mutex.
    void Add(const std::string& s) {
        std::lock_guard lock(m);
        lines.push_back(s);
    }
};

// ---- test filters ----

class TestSource : public Filter {
public:
    // The accept and offer lists are read from the owning TestSource at each call, so tests may
    // change them after construction.
    class Out : public OutputPin {
    public:
        explicit Out(TestSource& f) : OutputPin(f, "Video Stream", "Out"), m_f(f) {}
        // Only the subtype is checked, so major type and format never cause a refusal.
        Status CheckMediaType(const MediaType& t) override {
            return Contains(m_f.accepts, t.subtype) ? Status::Ok : Status::TypeNotAccepted;
        }
        // Offers are enumerated by index; returning false past the end ends the enumeration, so an
        // empty offers list proposes nothing.
        bool GetMediaType(std::size_t i, MediaType& t) override {
            if (i >= m_f.offers.size())
                return false;
            t = m_f.offers[i];
            return true;
        }
        // Hands out the filter's own Seek object; the seeking test expects a Doubler connected
        // downstream to return this same pointer.
        MediaSeeking* Seeking() override { return &m_f.seeking; }

    protected:
        // Raises the request to at least m_f.buffers buffers of at least 64 bytes, e.g. {1, 16,
        // 16} with buffers = 2 becomes {2, 64, 16}. The count limits how many samples can be out
        // at once, which the stop test uses to make the source run dry.
        Status DecideBufferSize(MemAllocator& a, const AllocatorProperties& req) override {
            AllocatorProperties p = req, actual;
            p.count = std::max(p.count, m_f.buffers);
            p.size = std::max(p.size, 64);
            return a.SetProperties(p, actual);
        }

    private:
        TestSource& m_f;
    };
    // The first listed format, media time, is the one in force until SetTimeFormat changes it, as
    // the seeking test checks.
    class Seek : public SeekingBase {
    public:
        Seek()
            : SeekingBase(
                  {kTimeFormatMediaTime, kTimeFormatFrame, kTimeFormatByte, kTimeFormatMvtf}) {}
        Status GetDuration(std::int64_t& d) override {
            // Ten frames in frame format, 4,000,000 in every other format.
            d = TimeFormat() == kTimeFormatFrame ? 10 : 4'000'000;
            return Status::Ok;
        }
        Status GetStopPosition(std::int64_t& s) override { return GetDuration(s); }
        Status GetCurrentPosition(std::int64_t& c) override {
            c = position;
            return Status::Ok;
        }
        // Only the current position is used; the stop position and its flags are ignored.
        Status SetPositions(std::int64_t* cur, std::uint32_t flags, std::int64_t*,
                            std::uint32_t) override {
            // Frame, byte and the fourth format are listed as supported but cannot be seeked to.
            if (TimeFormat() != kTimeFormatMediaTime)
                return Status::NotImpl;
            // The mask isolates the positioning kind, so relative positioning gives InvalidArg
            // while other flag bits are ignored.
            if ((flags & kSeekPositioningMask) != kSeekAbsolutePositioning)
                return Status::InvalidArg;
            position = *cur;
            return Status::Ok;
        }
        // Read back by GetCurrentPosition; starts at 0.
        std::int64_t position = 0;
    };

    // A null log turns the state hooks into no-ops.
    TestSource(HookLog* log = nullptr)
        : Filter("Test Source", FourccGuid(MakeFourcc('T', 'S', 'R', 'C'))),
          m_out(*this),
          m_log(log) {}
    // Joining here keeps the delivery thread from outliving the filter whose pin and counters it
    // uses.
    ~TestSource() override { Join(); }
    std::vector<Pin*> Pins() override { return {&m_out}; }
    Out& Output() { return m_out; }

    // Both default to "XXXX", the type every default TestSink accepts, so a default source and
    // sink connect directly.
    std::vector<MediaType> offers{TypeOf("XXXX")};
    std::vector<Guid> accepts{Sub("XXXX")};
    // Minimum buffer count asked for in DecideBufferSize.
    int buffers = 2;
    // Number of samples each run delivers; read by the delivery thread when it starts.
    int samples = 5;
    Seek seeking;
    // Written by the delivery thread and read by the test thread, hence atomic.
    std::atomic<int> delivered{0};
    // Set as the very last step of Deliver, so a test seeing true knows the thread is done with
    // the pin.
    std::atomic<bool> threadEnded{false};

protected:
    Status OnPause(FilterState) override {
        if (m_log)
            m_log->Add("pause source");
        return Status::Ok;
    }
    Status OnRun(ReferenceTime) override {
        if (m_log)
            m_log->Add("run source");
        // Cleared so a source stopped earlier can run again; a thread is started only if none is
        // joinable, so a repeated run without a stop does not start a second one.
        m_stop = false;
        if (!m_thread.joinable())
            m_thread = std::thread([this] { Deliver(); });
        return Status::Ok;
    }
    void OnStop() override {
        if (m_log)
            m_log->Add("stop source");
        // Blocks until Deliver returns. If the thread waits in GetDeliveryBuffer, the stop test
        // relies on the graph's Stop making that call fail so the loop ends.
        Join();
    }

private:
    void Join() {
        // Setting the flag before joining lets the loop break at its next check instead of
        // delivering all remaining samples.
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    // The delivery loop a source runs: segment, samples with times, then end
    // of stream and a flush.
    void Deliver() {
        // The segment spans samples × 400,000, e.g. 5 samples give 0 to 2,000,000 at rate 1.0; the
        // sink records it as "segment 0".
        m_out.DeliverNewSegment(0, samples * 400'000, 1.0);
        // Goes false when the loop is cut short by a stop or a failed buffer request, so no end of
        // stream is sent then, while the flush pair still is.
        bool ended = true;
        for (int i = 0; i < samples; ++i) {
            if (m_stop) {
                ended = false;
                break;
            }
            SamplePtr s;
            if (m_out.GetDeliveryBuffer(s) != Status::Ok) {
                ended = false;
                break;
            }
            // First byte i + 1, i.e. 1, 2, 3 …, so the sink can tell samples apart and see the
            // Doubler's result 2 × (i + 1).
            s->Pointer()[0] = static_cast<std::uint8_t>(i + 1);
            s->SetActualLength(1);
            // Sample i covers i × 400,000 to (i + 1) × 400,000, e.g. i = 2 gives 800,000 to
            // 1,200,000.
            ReferenceTime start = i * 400'000, stop = start + 400'000;
            s->SetTime(&start, &stop);
            // Sync points at i = 0, 3, 6 …; only the first sample is a discontinuity.
            s->SetSyncPoint(i % 3 == 0);
            s->SetDiscontinuity(i == 0);
            // The return status is not checked, so delivered counts every sample handed to
            // Deliver, accepted or not.
            m_out.Deliver(s);
            ++delivered;
        }
        if (ended)
            m_out.DeliverEndOfStream();
        m_out.DeliverBeginFlush();
        m_out.DeliverEndFlush();
        threadEnded = true;
    }

    Out m_out;
    HookLog* m_log;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
};

// Copy of one sample's details, so the sample itself need not be kept unless hold is set.
struct Received {
    ReferenceTime start = -1, stop = -1;
    int first = 0;
    bool sync = false, discontinuity = false;
};

class TestSink : public Filter {
public:
    class In : public InputPin {
    public:
        In(TestSink& f, std::string id) : InputPin(f, "Input", std::move(id)), m_f(f) {}
        // Every proposed subtype is recorded before the decision, so a test can see all types a
        // connection tried.
        Status CheckMediaType(const MediaType& t) override {
            std::lock_guard lock(m_f.m);
            m_f.proposed.push_back(t.subtype);
            return Contains(m_f.accepts, t.subtype) ? Status::Ok : Status::TypeNotAccepted;
        }
        // The sink's own offers, which the negotiation cases show are tried after the output's
        // offers; empty by default.
        bool GetMediaType(std::size_t i, MediaType& t) override {
            if (i >= m_f.offers.size())
                return false;
            t = m_f.offers[i];
            return true;
        }

    protected:
        // Details are copied under m and the sample kept only when hold is set; the notification
        // follows after the lock is released.
        Status OnReceive(const SamplePtr& s) override {
            Received r;
            s->GetTime(r.start, r.stop);
            r.first = s->Pointer()[0];
            r.sync = s->IsSyncPoint();
            r.discontinuity = s->IsDiscontinuity();
            {
                std::lock_guard lock(m_f.m);
                m_f.received.push_back(r);
                if (m_f.hold)
                    m_f.held.push_back(s);
            }
            m_f.cv.notify_all();
            return Status::Ok;
        }
        // Only the start is recorded, e.g. "segment 0".
        Status OnNewSegment(ReferenceTime start, ReferenceTime, double) override {
            m_f.Event("segment " + std::to_string(start));
            return Status::Ok;
        }
        Status OnEndOfStream() override {
            m_f.Event("eos");
            return Status::Ok;
        }
        Status OnBeginFlush() override {
            {
                // A renderer lets go of its samples on a flush.
                std::lock_guard lock(m_f.m);
                m_f.held.clear();
            }
            m_f.Event("begin flush");
            return Status::Ok;
        }
        Status OnEndFlush() override {
            m_f.Event("end flush");
            return Status::Ok;
        }

    private:
        TestSink& m_f;
    };

    // Pin ids are "In0", "In1" …; the listing test expects the id after the filter name.
    explicit TestSink(HookLog* log = nullptr, int pins = 1)
        : Filter("Test Sink", FourccGuid(MakeFourcc('T', 'S', 'N', 'K'))), m_log(log) {
        for (int i = 0; i < pins; ++i)
            m_in.push_back(std::make_unique<In>(*this, "In" + std::to_string(i)));
    }
    // The pins stay owned by m_in; callers get plain pointers.
    std::vector<Pin*> Pins() override {
        std::vector<Pin*> v;
        for (auto& p : m_in) v.push_back(p.get());
        return v;
    }
    In& Input(int i = 0) { return *m_in[i]; }
    // One page named "Statistics" with the current sample count, e.g. "Samples = 0" before
    // anything streams.
    std::vector<PropertyPage> PropertyPages() override {
        return {{"Statistics", {{"Samples", std::to_string(Count())}}}};
    }

    // Appends under m, then wakes any WaitFor on cv.
    void Event(const std::string& e) {
        {
            std::lock_guard lock(m);
            events.push_back(e);
        }
        cv.notify_all();
    }
    std::size_t Count() {
        std::lock_guard lock(m);
        return received.size();
    }
    bool HasEvent(const std::string& e) {
        for (const auto& x : events)
            if (x == e)
                return true;
        return false;
    }

    std::vector<Guid> accepts{Sub("XXXX")};
    // Left empty, so by default the sink proposes no types of its own during negotiation.
    std::vector<MediaType> offers;
    // When set, each received sample stays in held, so its buffer is not free for the source to
    // reuse.
    bool hold = false;
    std::mutex m;
    // Notified after every received sample and every stream event.
    std::condition_variable cv;
    std::vector<Guid> proposed;       // m
    std::vector<Received> received;   // m
    std::vector<SamplePtr> held;      // m
    std::vector<std::string> events;  // m

protected:
    Status OnPause(FilterState) override {
        if (m_log)
            m_log->Add("pause sink");
        return Status::Ok;
    }
    Status OnRun(ReferenceTime) override {
        if (m_log)
            m_log->Add("run sink");
        return Status::Ok;
    }
    void OnStop() override {
        if (m_log)
            m_log->Add("stop sink");
    }

private:
    HookLog* m_log;
    std::vector<std::unique_ptr<In>> m_in;
};

// Turns "from" into "to" by doubling the first byte; optionally refuses
// every input at connection time although registered for it.
class Doubler : public TransformFilter {
public:
    // With refuse set the filter can be created from a registry but refuses every input at
    // connection time.
    Doubler(Guid from, Guid to, bool refuse = false, HookLog* log = nullptr)
        : TransformFilter("Doubler", FourccGuid(MakeFourcc('D', 'B', 'L', 'R'))),
          m_from(from),
          m_to(to),
          m_refuse(refuse),
          m_log(log) {}

protected:
    Status CheckInputType(const MediaType& t) override {
        // The refusal flag wins over a matching subtype.
        return !m_refuse && t.subtype == m_from ? Status::Ok : Status::TypeNotAccepted;
    }
    // A single output type: the input type with its subtype replaced by m_to, keeping major type
    // and format.
    bool GetOutputType(std::size_t i, const MediaType& in, MediaType& out) override {
        if (i > 0)
            return false;
        out = in;
        out.subtype = m_to;
        return true;
    }
    Status CheckTransform(const MediaType& in, const MediaType& out) override {
        return in.subtype == m_from && out.subtype == m_to ? Status::Ok : Status::TypeNotAccepted;
    }
    // Two output buffers of 16 bytes aligned to 16, in the count, size, alignment order of
    // AllocatorProperties.
    AllocatorProperties OutputBuffers(const MediaType&) override { return {2, 16, 16}; }
    Status Transform(const MediaSample& in, MediaSample& out) override {
        // The uint8_t cast wraps the product modulo 256; for the small test values, e.g. 6 becomes
        // 12.
        out.Pointer()[0] = static_cast<std::uint8_t>(in.Pointer()[0] * 2);
        // The input length is carried over; SetActualLength refuses a length beyond the output
        // buffer's 16 bytes.
        return out.SetActualLength(in.ActualLength());
    }
    Status OnPause(FilterState) override {
        if (m_log)
            m_log->Add("pause doubler");
        return Status::Ok;
    }
    void OnStop() override {
        if (m_log)
            m_log->Add("stop doubler");
    }

private:
    Guid m_from, m_to;
    bool m_refuse;
    HookLog* m_log;
};

// ---- allocator and samples ----

TEST(MediaAllocator, PropertiesAreBoundedAndFrozenWhileInUse) {
    struct Case {
        AllocatorProperties request;
        Status expected;
    };
    // Each request is given to a fresh allocator, so one case's accepted properties cannot affect
    // the next.
    const Case cases[] = {
        {{4, 1024, 16}, Status::Ok},
        {{0, 0, 0}, Status::Ok},  // raised to one buffer of one byte
        {{-1, 16, 1}, Status::InvalidArg},
        {{kMaxAllocatorBuffers + 1, 16, 1}, Status::InvalidArg},
        {{1, kMaxAllocatorBufferSize + 1, 1}, Status::InvalidArg},
        {{1, 16, 3}, Status::InvalidArg},  // not a power of two
        {{1, 16, kMaxAllocatorAlignment * 2}, Status::InvalidArg},
    };
    for (const Case& c : cases) {
        auto a = MemAllocator::Create();
        AllocatorProperties actual;
        EXPECT_EQ(a->SetProperties(c.request, actual), c.expected)
            << c.request.count << " " << c.request.size << " " << c.request.alignment;
    }

    auto a = MemAllocator::Create();
    SamplePtr s;
    // Commit needs properties first.
    EXPECT_EQ(a->Commit(), Status::BufferNotSet);
    AllocatorProperties actual;
    ASSERT_EQ(a->SetProperties({2, 100, 64}, actual), Status::Ok);
    // Properties set but not committed: no buffers yet.
    EXPECT_EQ(a->GetBuffer(s), Status::NotCommitted);
    ASSERT_EQ(a->Commit(), Status::Ok);
    ASSERT_EQ(a->GetBuffer(s), Status::Ok);
    // The sample's memory honours the 64-byte alignment asked for.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(s->Pointer()) % 64, 0u);
    EXPECT_EQ(s->Size(), 100);
    // While committed the properties are frozen.
    EXPECT_EQ(a->SetProperties({4, 100, 64}, actual), Status::NotStopped);
    a->Decommit();
    // Decommit alone is not enough while a sample is still out; releasing it makes the change
    // possible.
    EXPECT_EQ(a->SetProperties({4, 100, 64}, actual), Status::BuffersOutstanding);
    s.reset();
    EXPECT_EQ(a->SetProperties({4, 100, 64}, actual), Status::Ok);
}

TEST(MediaAllocator, GetBufferBlocksUntilReturnOrDecommit) {
    auto a = MemAllocator::Create();
    AllocatorProperties actual;
    ASSERT_EQ(a->SetProperties({1, 8, 1}, actual), Status::Ok);
    ASSERT_EQ(a->Commit(), Status::Ok);
    SamplePtr first;
    ASSERT_EQ(a->GetBuffer(first), Status::Ok);
    SamplePtr none;
    // The true argument asks for no waiting, so with the single buffer out the call returns False.
    EXPECT_EQ(a->GetBuffer(none, true), Status::False);

    // A waiter gets the buffer once it comes back, from another thread.
    std::atomic<int> got{-1};
    // Whether the waiter starts before or after the reset, the returned buffer satisfies it, so
    // the expectation does not depend on timing.
    std::thread waiter([&] {
        SamplePtr s;
        got = static_cast<int>(a->GetBuffer(s));
    });
    // Marked here so the next holder can check the flag was cleared on return.
    first->SetSyncPoint(true);
    first.reset();
    waiter.join();
    EXPECT_EQ(got, static_cast<int>(Status::Ok));

    // A waiter with nothing coming back is released by Decommit.
    SamplePtr held;
    ASSERT_EQ(a->GetBuffer(held), Status::Ok);
    EXPECT_FALSE(held->IsSyncPoint()) << "a returned sample must come back clean";
    // Whether or not this thread is already waiting when Decommit runs, its request ends with
    // NotCommitted.
    std::thread blocked([&] {
        SamplePtr s;
        got = static_cast<int>(a->GetBuffer(s));
    });
    a->Decommit();
    blocked.join();
    EXPECT_EQ(got, static_cast<int>(Status::NotCommitted));
    EXPECT_EQ(held->Size(), 8) << "a sample out at decommit stays usable";
}

TEST(MediaSampleTest, TimesFlagsAndLength) {
    auto a = MemAllocator::Create();
    AllocatorProperties actual;
    ASSERT_EQ(a->SetProperties({1, 10, 1}, actual), Status::Ok);
    ASSERT_EQ(a->Commit(), Status::Ok);
    SamplePtr s;
    ASSERT_EQ(a->GetBuffer(s), Status::Ok);
    ReferenceTime start = 7, stop = 9;
    // A fresh sample has no times at all.
    EXPECT_EQ(s->GetTime(start, stop), Status::SampleTimeNotSet);
    ReferenceTime t0 = 100, t1 = 200;
    // A start without a stop is reported as NoStopTime, yet the start is still returned.
    s->SetTime(&t0, nullptr);
    EXPECT_EQ(s->GetTime(start, stop), Status::NoStopTime);
    EXPECT_EQ(start, 100);
    s->SetTime(&t0, &t1);
    EXPECT_EQ(s->GetTime(start, stop), Status::Ok);
    EXPECT_EQ(stop, 200);
    // A stop without a start counts as no time.
    s->SetTime(nullptr, &t1);
    EXPECT_EQ(s->GetTime(start, stop), Status::SampleTimeNotSet);

    // The valid length is 0 up to the buffer size, here 10.
    EXPECT_EQ(s->SetActualLength(11), Status::InvalidArg);
    EXPECT_EQ(s->SetActualLength(-1), Status::InvalidArg);
    EXPECT_EQ(s->SetActualLength(10), Status::Ok);
    MediaType t = TypeOf("YV12");
    s->SetMediaTypeChange(&t);
    ASSERT_NE(s->MediaTypeChange(), nullptr);
    EXPECT_EQ(s->MediaTypeChange()->subtype, t.subtype);
    s->SetPreroll(true);
    EXPECT_TRUE(s->IsPreroll());
}

TEST(MediaTypeTest, PartialMatching) {
    MediaType yv12 = TypeOf("YV12");
    MediaType anyVideo;
    anyVideo.majorType = kMediaTypeVideo;
    MediaType audio;
    audio.majorType = kMediaTypeAudio;
    // An empty pattern matches anything, a major type alone matches any subtype under it, and a
    // differing major type or subtype fails.
    EXPECT_TRUE(MatchesPartial(MediaType{}, yv12));
    EXPECT_TRUE(MatchesPartial(anyVideo, yv12));
    EXPECT_FALSE(MatchesPartial(audio, yv12));
    EXPECT_FALSE(MatchesPartial(TypeOf("YUY2"), yv12));
    MediaType withFormat = yv12;
    withFormat.format = {1, 2, 3};
    MediaType otherFormat = yv12;
    otherFormat.format = {1, 2, 4};
    // A pattern without format bytes matches any format; differing format bytes fail the match.
    EXPECT_TRUE(MatchesPartial(yv12, withFormat));
    EXPECT_FALSE(MatchesPartial(otherFormat, withFormat));
    EXPECT_TRUE(IsComplete(yv12));
    // A type with only its major type set is not complete.
    EXPECT_FALSE(IsComplete(anyVideo));
    EXPECT_EQ(DescribeType(yv12).substr(0, 9), "vids YV12");
}

// ---- connection ----

TEST(MediaConnect, NegotiationOrderAndRefusal) {
    struct Case {
        const char* name;
        std::vector<const char*> outOffers, outAccepts, inOffers, inAccepts;
        const char* expected;  // null: no connection
    };
    // Traces: in the first case the output's AAAA is refused by the sink and BBBB is taken; in the
    // second the output's first offer wins although the input offers BBBB; in the third the sink
    // refuses AAAA, so its own CCCC is tried on the output, which accepts it; in the fourth the
    // output refuses CCCC.
    const Case cases[] = {
        {"first acceptable output type", {"AAAA", "BBBB"}, {"AAAA", "BBBB"}, {}, {"BBBB"}, "BBBB"},
        {"output order wins",
         {"AAAA", "BBBB"},
         {"AAAA", "BBBB"},
         {"BBBB"},
         {"AAAA", "BBBB"},
         "AAAA"},
        {"input's types after the output's",
         {"AAAA"},
         {"AAAA", "CCCC"},
         {"CCCC"},
         {"CCCC"},
         "CCCC"},
        {"input type the output refuses", {"AAAA"}, {"AAAA"}, {"CCCC"}, {"CCCC"}, nullptr},
        {"nothing in common", {"AAAA"}, {"AAAA"}, {}, {"BBBB"}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FilterGraph graph;
        auto src = std::make_shared<TestSource>();
        auto sink = std::make_shared<TestSink>();
        // The defaults are cleared so each case negotiates only over its own lists.
        src->offers.clear();
        src->accepts.clear();
        sink->accepts.clear();
        for (auto* s : c.outOffers) src->offers.push_back(TypeOf(s));
        for (auto* s : c.outAccepts) src->accepts.push_back(Sub(s));
        for (auto* s : c.inOffers) sink->offers.push_back(TypeOf(s));
        for (auto* s : c.inAccepts) sink->accepts.push_back(Sub(s));
        ASSERT_EQ(graph.AddFilter(src, "src"), Status::Ok);
        ASSERT_EQ(graph.AddFilter(sink, "sink"), Status::Ok);
        Status s = graph.ConnectDirect(src->Output(), sink->Input());
        MediaType out, in;
        if (c.expected) {
            ASSERT_EQ(s, Status::Ok);
            ASSERT_EQ(src->Output().ConnectionMediaType(out), Status::Ok);
            ASSERT_EQ(sink->Input().ConnectionMediaType(in), Status::Ok);
            EXPECT_EQ(out.subtype, Sub(c.expected));
            EXPECT_EQ(in, out);
            EXPECT_EQ(src->Output().ConnectedTo(), &sink->Input());
            EXPECT_NE(src->Output().Allocator(), nullptr);
            // Both ends of a connection share one allocator.
            EXPECT_EQ(src->Output().Allocator(), sink->Input().Allocator());
        } else {
            EXPECT_EQ(s, Status::NoAcceptableTypes);
            EXPECT_FALSE(src->Output().IsConnected());
            EXPECT_FALSE(sink->Input().IsConnected());
            // A failed attempt leaves both pins unconnected and without a type.
            EXPECT_EQ(src->Output().ConnectionMediaType(out), Status::NotConnected);
        }
    }
}

TEST(MediaConnect, PatternStateAndDisconnectRules) {
    FilterGraph graph;
    auto src = std::make_shared<TestSource>();
    auto sink = std::make_shared<TestSink>(nullptr, 2);
    src->offers = {TypeOf("AAAA"), TypeOf("BBBB")};
    src->accepts = sink->accepts = {Sub("AAAA"), Sub("BBBB")};
    src->samples = 0;
    ASSERT_EQ(graph.AddFilter(src, "src"), Status::Ok);
    ASSERT_EQ(graph.AddFilter(sink, "sink"), Status::Ok);

    // A pattern with only a subtype restricts negotiation, so BBBB is chosen although AAAA is
    // offered first.
    MediaType pattern;
    pattern.subtype = Sub("BBBB");
    ASSERT_EQ(graph.ConnectDirect(src->Output(), sink->Input(0), &pattern), Status::Ok);
    MediaType t;
    src->Output().ConnectionMediaType(t);
    EXPECT_EQ(t.subtype, Sub("BBBB"));
    // An output pin takes only one connection.
    EXPECT_EQ(graph.ConnectDirect(src->Output(), sink->Input(1)), Status::AlreadyConnected);

    ASSERT_EQ(graph.Pause(), Status::Ok);
    // Connections and membership cannot change unless the graph is stopped.
    EXPECT_EQ(graph.Disconnect(sink->Input(0)), Status::NotStopped);
    EXPECT_EQ(graph.RemoveFilter(*sink), Status::NotStopped);
    ASSERT_EQ(graph.Stop(), Status::Ok);

    // Removing a filter breaks its connections at both ends.
    ASSERT_EQ(graph.RemoveFilter(*sink), Status::Ok);
    EXPECT_FALSE(src->Output().IsConnected());
    EXPECT_EQ(sink->Graph(), nullptr);
    // A second removal finds nothing; only the source stays in the graph.
    EXPECT_EQ(graph.RemoveFilter(*sink), Status::NotFound);
    EXPECT_EQ(graph.Filters().size(), 1u);
}

TEST(MediaConnect, DestroyedFilterLeavesNoDanglingPeer) {
    auto src = std::make_shared<TestSource>();
    {
        auto sink = std::make_shared<TestSink>();
        // Connects the pins directly, with no graph involved.
        ASSERT_EQ(src->Output().Connect(sink->Input()), Status::Ok);
    }
    EXPECT_FALSE(src->Output().IsConnected());
    // The sink's destruction disconnected the output, so even a null sample is refused with
    // NotConnected.
    EXPECT_EQ(src->Output().Deliver(nullptr), Status::NotConnected);

    // A graph destroyed while running stops its filters and joins their threads.
    auto sink = std::make_shared<TestSink>();
    // Many samples and a sink that keeps them all, so the source is still streaming, or waiting
    // for buffers, when the graph goes away.
    src->samples = 1000;
    sink->hold = true;
    {
        FilterGraph graph;
        graph.AddFilter(src, "src");
        graph.AddFilter(sink, "sink");
        ASSERT_EQ(graph.ConnectDirect(src->Output(), sink->Input()), Status::Ok);
        ASSERT_EQ(graph.Run(), Status::Ok);
        ASSERT_TRUE(WaitFor(sink->m, sink->cv, [&] { return !sink->received.empty(); }));
    }
    // Destroying the graph stopped the source, joined its thread, broke the connection and
    // detached the filter.
    EXPECT_EQ(src->State(), FilterState::Stopped);
    EXPECT_TRUE(src->threadEnded);
    EXPECT_FALSE(src->Output().IsConnected());
    EXPECT_EQ(src->Graph(), nullptr);
}

TEST(MediaGraph, AddFilterGivesUniqueNames) {
    FilterGraph graph;
    auto a = std::make_shared<TestSink>();
    auto b = std::make_shared<TestSink>();
    ASSERT_EQ(graph.AddFilter(a, "Sink"), Status::Ok);
    ASSERT_EQ(graph.AddFilter(b, "Sink"), Status::Ok);
    // A taken name gets a numbered suffix, e.g. a second "Sink" becomes "Sink 0001".
    EXPECT_EQ(b->GraphName(), "Sink 0001");
    EXPECT_EQ(graph.FindFilterByName("Sink 0001"), b);
    // A filter can be in only one graph, and only once.
    EXPECT_EQ(graph.AddFilter(a, "again"), Status::InvalidArg);
    FilterGraph other;
    EXPECT_EQ(other.AddFilter(a, "elsewhere"), Status::InvalidArg);
}

// ---- intelligent insertion and rendering ----

struct RegistryFixture {
    std::shared_ptr<FilterRegistry> registry = std::make_shared<FilterRegistry>();
    std::vector<std::string> created;

    // Registers a factory whose single input type is video with subtype from; the class id is
    // built from the first four characters of name. Each create call appends name to created, so
    // tests see which factories were built and in what order.
    void Add(const std::string& name, std::uint32_t merit, Guid from, Guid to,
             bool refuse = false) {
        MediaType in;
        in.majorType = kMediaTypeVideo;
        in.subtype = from;
        FilterFactory f;
        f.name = name;
        f.classId = FourccGuid(MakeFourcc(name[0], name[1], name[2], name[3]));
        f.merit = merit;
        f.inputTypes = {in};
        f.create = [this, name, from, to, refuse] {
            created.push_back(name);
            return std::make_shared<Doubler>(from, to, refuse);
        };
        registry->Register(std::move(f));
    }
};

TEST(MediaGraph, IntelligentConnectChoosesByMeritAndFallsBack) {
    RegistryFixture r;
    // Trace: "Other input" has the highest merit but takes QQQQ, not the source's XXXX, so it is
    // never built. "Refusing decoder" is built and refuses its input; "Dead end" connects but
    // yields ZZZZ, which the sink refuses; "Good decoder" yields YYYY and succeeds, so the lower
    // merits are not reached.
    r.Add("Low decoder", kMeritUnlikely, Sub("XXXX"), Sub("YYYY"));
    r.Add("Refusing decoder", kMeritPreferred + 1, Sub("XXXX"), Sub("YYYY"), true);
    r.Add("Dead end", kMeritPreferred, Sub("XXXX"), Sub("ZZZZ"));
    r.Add("Good decoder", kMeritNormal, Sub("XXXX"), Sub("YYYY"));
    r.Add("Never", kMeritDoNotUse, Sub("XXXX"), Sub("YYYY"));
    r.Add("Other input", kMeritPreferred + 2, Sub("QQQQ"), Sub("YYYY"));

    FilterGraph graph(r.registry);
    auto src = std::make_shared<TestSource>();
    auto sink = std::make_shared<TestSink>();
    sink->accepts = {Sub("YYYY")};
    ASSERT_EQ(graph.AddFilter(src, "src"), Status::Ok);
    ASSERT_EQ(graph.AddFilter(sink, "sink"), Status::Ok);
    ASSERT_EQ(graph.Connect(src->Output(), sink->Input()), Status::Ok);

    // Tried from the highest merit down; the ones that refuse or lead nowhere
    // were taken out again, the lower merit one never made.
    EXPECT_EQ(r.created,
              (std::vector<std::string>{"Refusing decoder", "Dead end", "Good decoder"}));
    auto filters = graph.Filters();
    ASSERT_EQ(filters.size(), 3u);
    // The inserted filter is third in the graph's list and carries its factory's name.
    EXPECT_EQ(filters[2]->GraphName(), "Good decoder");
    Pin* fed = sink->Input().ConnectedTo();
    ASSERT_NE(fed, nullptr);
    // The sink is fed by a pin of that inserted filter.
    EXPECT_EQ(&fed->Owner(), filters[2].get());

    // Nothing suitable: the graph is left as it was.
    FilterGraph plain(r.registry);
    auto src2 = std::make_shared<TestSource>();
    auto sink2 = std::make_shared<TestSink>();
    sink2->accepts = {Sub("WWWW")};
    plain.AddFilter(src2, "src");
    plain.AddFilter(sink2, "sink");
    // This graph shares the registry; with the sink accepting only WWWW no path exists, and every
    // filter tried is removed again.
    EXPECT_EQ(plain.Connect(src2->Output(), sink2->Input()), Status::CannotConnect);
    EXPECT_EQ(plain.Filters().size(), 2u);
    EXPECT_FALSE(src2->Output().IsConnected());
}

TEST(MediaGraph, InsertsAChainOfTwo) {
    RegistryFixture r;
    r.Add("First", kMeritNormal, Sub("XXXX"), Sub("MMMM"));
    r.Add("Second", kMeritNormal, Sub("MMMM"), Sub("YYYY"));
    FilterGraph graph(r.registry);
    auto src = std::make_shared<TestSource>();
    auto sink = std::make_shared<TestSink>();
    sink->accepts = {Sub("YYYY")};
    graph.AddFilter(src, "src");
    graph.AddFilter(sink, "sink");
    ASSERT_EQ(graph.Connect(src->Output(), sink->Input()), Status::Ok);
    // Two inserted filters, XXXX to MMMM and MMMM to YYYY, plus source and sink.
    EXPECT_EQ(graph.Filters().size(), 4u);
}

TEST(MediaGraph, RenderEndsInTheSinkAlreadyInTheGraph) {
    RegistryFixture r;
    r.Add("Decoder", kMeritNormal, Sub("XXXX"), Sub("YYYY"));
    FilterGraph graph(r.registry);
    auto src = std::make_shared<TestSource>();
    auto sink = std::make_shared<TestSink>();
    sink->accepts = {Sub("YYYY")};
    graph.AddFilter(src, "src");
    graph.AddFilter(sink, "sink");
    // Rendering goes through the decoder into the sink that is already in the graph; a second
    // render of the same pin gives AlreadyConnected.
    ASSERT_EQ(graph.Render(src->Output()), Status::Ok);
    EXPECT_TRUE(sink->Input().IsConnected());
    EXPECT_EQ(graph.Render(src->Output()), Status::AlreadyConnected);

    // No renderer takes the stream: nothing stays behind.
    FilterGraph lone(r.registry);
    auto src2 = std::make_shared<TestSource>();
    lone.AddFilter(src2, "src");
    // Without a sink in the graph, rendering fails and leaves only the source.
    EXPECT_EQ(lone.Render(src2->Output()), Status::CannotRender);
    EXPECT_EQ(lone.Filters().size(), 1u);
    EXPECT_FALSE(src2->Output().IsConnected());
}

// ---- streaming and states ----

TEST(MediaStreaming, ChainDeliversTimedSamplesThenEndOfStreamAndFlush) {
    HookLog log;
    FilterGraph graph;
    auto src = std::make_shared<TestSource>(&log);
    auto dbl = std::make_shared<Doubler>(Sub("XXXX"), Sub("YYYY"), false, &log);
    auto sink = std::make_shared<TestSink>(&log);
    sink->accepts = {Sub("YYYY")};
    // Six samples through the Doubler; sample 5 should arrive with first byte 2 × 6 = 12.
    src->samples = 6;
    graph.AddFilter(src, "src");
    graph.AddFilter(dbl, "dbl");
    graph.AddFilter(sink, "sink");
    ASSERT_EQ(graph.ConnectDirect(src->Output(), dbl->Input()), Status::Ok);
    ASSERT_EQ(graph.ConnectDirect(dbl->Output(), sink->Input()), Status::Ok);

    ASSERT_EQ(graph.Run(), Status::Ok);
    EXPECT_EQ(graph.State(), FilterState::Running);
    // "end flush" is the last event Deliver produces, so once it is seen the whole run has reached
    // the sink.
    ASSERT_TRUE(WaitFor(sink->m, sink->cv, [&] {
        return !sink->events.empty() && sink->events.back() == "end flush";
    }));
    {
        std::lock_guard lock(sink->m);
        EXPECT_EQ(sink->events,
                  (std::vector<std::string>{"segment 0", "eos", "begin flush", "end flush"}));
        ASSERT_EQ(sink->received.size(), 6u);
        for (int i = 0; i < 6; ++i) {
            const Received& r = sink->received[i];
            EXPECT_EQ(r.start, i * 400'000);
            EXPECT_EQ(r.stop, (i + 1) * 400'000);
            EXPECT_EQ(r.first, 2 * (i + 1)) << "sample " << i << " was not transformed";
            EXPECT_EQ(r.sync, i % 3 == 0);
            EXPECT_EQ(r.discontinuity, i == 0);
        }
    }
    ASSERT_EQ(graph.Stop(), Status::Ok);
    for (const auto& f : graph.Filters()) EXPECT_EQ(f->State(), FilterState::Stopped);

    // Renderers first, sources last, for every change.
    std::lock_guard lock(log.m);
    // States change from the sink upstream to the source; the Doubler has no run hook, so no "run
    // doubler" line appears.
    EXPECT_EQ(log.lines,
              (std::vector<std::string>{"pause sink", "pause doubler", "pause source", "run sink",
                                        "run source", "stop sink", "stop doubler", "stop source"}));
}

TEST(MediaStreaming, StopReleasesASourceWaitingForBuffers) {
    FilterGraph graph;
    auto src = std::make_shared<TestSource>();
    auto sink = std::make_shared<TestSink>();
    // With two buffers and the sink holding every sample, the third GetDeliveryBuffer cannot be
    // satisfied and the source blocks.
    src->buffers = 2;
    src->samples = 100;
    sink->hold = true;  // keeps every sample, so the source runs dry
    graph.AddFilter(src, "src");
    graph.AddFilter(sink, "sink");
    ASSERT_EQ(graph.ConnectDirect(src->Output(), sink->Input()), Status::Ok);
    ASSERT_EQ(graph.Run(), Status::Ok);
    ASSERT_TRUE(WaitFor(sink->m, sink->cv, [&] { return sink->received.size() == 2; }));
    ASSERT_EQ(graph.Stop(), Status::Ok);  // returns only once the source thread has ended
    EXPECT_TRUE(src->threadEnded);
    // Exactly the two samples that had buffers were delivered, and the cut-short stream sent no
    // end of stream.
    EXPECT_EQ(src->delivered, 2);
    EXPECT_FALSE(sink->HasEvent("eos")) << "a stopped stream did not end";

    // A stopped sink refuses samples, and the chain runs again after a stop.
    {
        std::lock_guard lock(sink->m);
        // Dropping the held samples frees their buffers for the next run.
        sink->held.clear();
        sink->received.clear();
        sink->hold = false;
    }
    src->samples = 3;
    // Run starts a new delivery thread, since the stop joined the old one; received was cleared,
    // so three new samples are counted.
    ASSERT_EQ(graph.Run(), Status::Ok);
    ASSERT_TRUE(WaitFor(sink->m, sink->cv, [&] { return sink->received.size() == 3; }));
    graph.Stop();
}

TEST(MediaStreaming, InputPinRefusesWhenStoppedOrFlushing) {
    FilterGraph graph;
    auto src = std::make_shared<TestSource>();
    auto sink = std::make_shared<TestSink>();
    graph.AddFilter(src, "src");
    graph.AddFilter(sink, "sink");
    ASSERT_EQ(graph.ConnectDirect(src->Output(), sink->Input()), Status::Ok);
    auto a = sink->Input().Allocator();
    ASSERT_NE(a, nullptr);
    // Pausing alone makes the pins ready for delivery without running a delivery thread, so the
    // test delivers by hand.
    src->samples = 0;
    ASSERT_EQ(graph.Pause(), Status::Ok);
    SamplePtr s;
    ASSERT_EQ(src->Output().GetDeliveryBuffer(s), Status::Ok);
    // While paused, delivery is accepted.
    EXPECT_EQ(src->Output().Deliver(s), Status::Ok);
    EXPECT_EQ(sink->Input().BeginFlush(), Status::Ok);
    // During a flush the input refuses both samples and end of stream with False.
    EXPECT_EQ(src->Output().Deliver(s), Status::False);
    EXPECT_EQ(src->Output().DeliverEndOfStream(), Status::False);
    EXPECT_EQ(sink->Input().EndFlush(), Status::Ok);
    EXPECT_EQ(src->Output().Deliver(s), Status::Ok);
    graph.Stop();
    // Once stopped the input refuses with WrongState; only the first and third deliveries were
    // counted, hence 2.
    EXPECT_EQ(src->Output().Deliver(s), Status::WrongState);
    EXPECT_EQ(sink->Count(), 2u);
}

// ---- clock, seeking, listings ----

TEST(MediaGraph, ClockDefaultsToSystemAndCanBeSwitchedOff) {
    FilterGraph graph;
    auto sink = std::make_shared<TestSink>();
    graph.AddFilter(sink, "sink");
    EXPECT_EQ(sink->SyncSource(), nullptr);
    ASSERT_EQ(graph.Pause(), Status::Ok);
    // The graph hands its default clock to filters when pausing, not before.
    EXPECT_NE(sink->SyncSource(), nullptr);
    graph.Stop();

    FilterGraph off;
    auto sink2 = std::make_shared<TestSink>();
    off.AddFilter(sink2, "sink");
    // No clock at all: running then uses 0 as the stream start.
    off.SetSyncSource(nullptr);
    ASSERT_EQ(off.Run(), Status::Ok);
    EXPECT_EQ(sink2->SyncSource(), nullptr);
    EXPECT_EQ(sink2->StreamStart(), 0);
    auto late = std::make_shared<TestSink>();
    off.Stop();
    off.AddFilter(late, "late");
    // A filter added later gets the graph's current clock, here none.
    EXPECT_EQ(late->SyncSource(), nullptr);

    auto clock = std::make_shared<SystemClock>();
    off.SetSyncSource(clock);
    // Setting a clock afterwards reaches filters already in the graph.
    EXPECT_EQ(late->SyncSource(), clock);
}

TEST(MediaSeekingTest, FormatsAndPassThroughATransform) {
    FilterGraph graph;
    auto src = std::make_shared<TestSource>();
    auto dbl = std::make_shared<Doubler>(Sub("XXXX"), Sub("YYYY"));
    graph.AddFilter(src, "src");
    graph.AddFilter(dbl, "dbl");
    // The Doubler output has nothing to seek until its input is connected; then it passes on the
    // upstream source's seeking object itself.
    EXPECT_EQ(dbl->Output().Seeking(), nullptr);
    ASSERT_EQ(graph.ConnectDirect(src->Output(), dbl->Input()), Status::Ok);
    MediaSeeking* seek = dbl->Output().Seeking();
    ASSERT_EQ(seek, &src->seeking);

    EXPECT_EQ(seek->TimeFormats(), (std::vector<Guid>{kTimeFormatMediaTime, kTimeFormatFrame,
                                                      kTimeFormatByte, kTimeFormatMvtf}));
    EXPECT_EQ(seek->TimeFormat(), kTimeFormatMediaTime);
    // A format outside the supported list is refused and the current format is kept.
    EXPECT_EQ(seek->SetTimeFormat(kTimeFormatSample), Status::InvalidArg);
    EXPECT_EQ(seek->TimeFormat(), kTimeFormatMediaTime);
    ASSERT_EQ(seek->SetTimeFormat(kTimeFormatFrame), Status::Ok);
    std::int64_t d = 0;
    seek->GetDuration(d);
    // In frame format the source reports 10.
    EXPECT_EQ(d, 10);
    std::int64_t pos = 123;
    // Frame format cannot be seeked; relative positioning in media time is refused; an absolute
    // position in media time is stored.
    EXPECT_EQ(seek->SetPositions(&pos, kSeekAbsolutePositioning, nullptr, kSeekNoPositioning),
              Status::NotImpl);
    seek->SetTimeFormat(kTimeFormatMediaTime);
    EXPECT_EQ(seek->SetPositions(&pos, kSeekRelativePositioning, nullptr, kSeekNoPositioning),
              Status::InvalidArg);
    EXPECT_EQ(seek->SetPositions(&pos, kSeekAbsolutePositioning, nullptr, kSeekNoPositioning),
              Status::Ok);
    std::int64_t cur = 0;
    seek->GetCurrentPosition(cur);
    EXPECT_EQ(cur, 123);
}

TEST(MediaGraph, LiveListingAndPropertyPages) {
    // Other graphs may be alive in the process, so counts are compared against this starting
    // value.
    std::size_t before = LiveGraphCount();
    std::string name;
    {
        FilterGraph graph;
        auto src = std::make_shared<TestSource>();
        auto sink = std::make_shared<TestSink>();
        graph.AddFilter(src, "Morvent AVI Splitter");
        graph.AddFilter(sink, "Morvent Sample Grabber");
        ASSERT_EQ(graph.ConnectDirect(src->Output(), sink->Input()), Status::Ok);
        LiveGraphEntry e = RegisterLiveGraph(graph);
        EXPECT_NE(e.cookie, 0u);
        // A name made of two groups of eight hex digits.
        EXPECT_TRUE(std::regex_match(e.name, std::regex("FilterGraph [0-9a-f]{8} pid [0-9a-f]{8}")))
            << e.name;
        name = e.name;
        std::string listing = ListLiveGraphs();
        EXPECT_NE(listing.find(e.name), std::string::npos);
        // Each connection is listed as direction, pin id, quoted pin name, peer filter name with
        // pin id, and the connection type.
        EXPECT_NE(listing.find("out Out \"Video Stream\" -> Morvent Sample Grabber.In0 vids XXXX"),
                  std::string::npos)
            << listing;
        // Only the sink has property pages, so the listing holds one page, with no samples counted
        // yet.
        EXPECT_EQ(graph.DescribePropertyPages(),
                  "Morvent Sample Grabber: Statistics\n  Samples = 0\n");
        EXPECT_EQ(LiveGraphCount(), before + 1);
        EXPECT_TRUE(RevokeLiveGraph(e.cookie));
        // A cookie can be revoked only once.
        EXPECT_FALSE(RevokeLiveGraph(e.cookie));
        RegisterLiveGraph(graph);  // left for the destructor to revoke
    }
    // The graph's destructor revoked the second registration, leaving the count where it started.
    EXPECT_EQ(LiveGraphCount(), before);
    EXPECT_EQ(ListLiveGraphs().find(name), std::string::npos);
}

}  // namespace
}  // namespace morvent::media
