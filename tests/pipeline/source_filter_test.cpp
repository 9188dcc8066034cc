// The AVI source filter: its pins must hand every sample of the reader
// downstream once, in order, with the reader's times and flags, end each
// stream exactly once, seek by the direction rules, and never hang a stop,
// whatever the downstream does.
#include "pipeline/source_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/test_env.h"
#include "input/avi_file.h"
#include "pipeline/ffmpeg_decoder.h"
#include "platform/media/graph.h"

namespace morvent {
namespace {

using namespace media;
using namespace std::chrono_literals;

// ---- a collecting renderer ----

struct Event {
    // Each call that reaches the collector's pin becomes one Event, in arrival order; kind names
    // the call, and only Sample events fill the flag and byte fields.
    enum Kind { Segment, Sample, Eos, BeginFlush, EndFlush } kind = Sample;
    ReferenceTime time = 0;  // sample start, or segment start
    ReferenceTime stop = 0;  // segment stop
    // False when the sample's GetTime fails; time then holds no checked value, so the tests
    // compare time only when this is set.
    bool hasTime = false;
    bool sync = false, disc = false, preroll = false;
    // A copy of the payload, so checks do not depend on the sample's buffer after Receive has
    // returned it.
    std::vector<std::uint8_t> bytes;
};

// Builds an event that carries only its kind; it is used for the end of stream and the two flush
// calls, which have no other content.
Event Mark(Event::Kind kind) {
    Event e;
    e.kind = kind;
    return e;
}

// A terminal filter whose single input pin records every downstream call into m_events under
// m_lock and wakes WaitFor; the fixed Mode decides what Receive does with a sample after recording
// it.
class Collector : public Filter {
public:
    enum class Mode {
        Collect,  // record and let go
        Keep,     // record and keep every sample (the source runs out of buffers)
        Block,    // record, then block inside Receive until this filter stops
        Fail,     // record, then refuse with an error
    };

    // Forwards each pin callback into its Collector by reference; the pin is a member of that
    // Collector, so the reference lives as long as the pin.
    class In : public InputPin {
    public:
        explicit In(Collector& f) : InputPin(f, "In", "In"), m_f(f) {}
        // A null m_want accepts any type; otherwise only that subtype passes, which makes a graph
        // Connect insert a converting filter in front of the collector.
        Status CheckMediaType(const MediaType& t) override {
            return m_f.m_want.IsNull() || t.subtype == m_f.m_want ? Status::Ok
                                                                  : Status::TypeNotAccepted;
        }

    protected:
        // The sample is always recorded before the mode acts, so waiters see it even when Receive
        // then blocks or fails.
        Status OnReceive(const SamplePtr& s) override {
            Event e;
            ReferenceTime stop = 0;
            // The stop time is read and dropped; only whether GetTime succeeded and the start time
            // are kept.
            e.hasTime = Succeeded(s->GetTime(e.time, stop));
            e.sync = s->IsSyncPoint();
            e.disc = s->IsDiscontinuity();
            e.preroll = s->IsPreroll();
            e.bytes.assign(s->Pointer(), s->Pointer() + s->ActualLength());
            // Runs without m_lock held, so the hook may call back into the source filter (the
            // pending-seek test does) without any lock order to respect.
            if (m_f.onSample)
                m_f.onSample(e);
            {
                std::lock_guard lock(m_f.m_lock);
                m_f.m_events.push_back(std::move(e));
                // Keeping the sample holds its buffer, so once the pool is used up the source's
                // delivery thread has to wait for a buffer.
                if (m_f.m_mode == Mode::Keep)
                    m_f.m_held.push_back(s);
            }
            // Waiters are notified after the lock is released, so they can take it at once.
            m_f.m_cv.notify_all();
            // Block keeps the delivery thread inside Receive, polling each millisecond, until the
            // owning filter reports Stopped, then refuses with WrongState; a stop that waited for
            // Receive to return first would never finish.
            if (m_f.m_mode == Mode::Block) {
                while (Owner().State() != FilterState::Stopped) std::this_thread::sleep_for(1ms);
                return Status::WrongState;
            }
            // Fail refuses the first sample it sees; the tests expect the source to end delivery
            // on its own, with no end of stream.
            return m_f.m_mode == Mode::Fail ? Status::Fail : Status::Ok;
        }
        // Records the segment's start and stop; the rate argument is ignored.
        Status OnNewSegment(ReferenceTime start, ReferenceTime stop, double) override {
            Event e;
            e.kind = Event::Segment;
            e.time = start;
            e.stop = stop;
            return m_f.Record(std::move(e));
        }
        // End of stream and the flushes are only recorded and always answered with Ok.
        Status OnEndOfStream() override { return m_f.Record(Mark(Event::Eos)); }
        Status OnBeginFlush() override { return m_f.Record(Mark(Event::BeginFlush)); }
        Status OnEndFlush() override { return m_f.Record(Mark(Event::EndFlush)); }

    private:
        Collector& m_f;
    };

    // Mode and wanted subtype are fixed for the collector's life; the defaults record everything
    // and accept any type.
    explicit Collector(Mode mode = Mode::Collect, Guid want = {})
        : Filter("Collector", FourccGuid(MakeFourcc('C', 'O', 'L', 'L'))),
          m_mode(mode),
          m_want(want),
          m_in(*this) {}
    std::vector<Pin*> Pins() override { return {&m_in}; }
    InputPin& Input() { return m_in; }

    // Waits until pred(events) holds; false after the timeout.
    bool WaitFor(const std::function<bool(const std::vector<Event>&)>& pred,
                 std::chrono::seconds limit = 30s) {
        // The predicate runs under m_lock on each wake, so it sees a consistent vector; wait_for
        // returns its last result, false only if it still fails at the limit.
        std::unique_lock lock(m_lock);
        return m_cv.wait_for(lock, limit, [&] { return pred(m_events); });
    }
    // EndFlush as the last event means the stream has finished, because ExpectEndsOnce requires
    // every stream to end with end of stream, BeginFlush, EndFlush and nothing after.
    bool WaitEnded() {
        return WaitFor(
            [](const auto& ev) { return !ev.empty() && ev.back().kind == Event::EndFlush; });
    }
    // Returns a copy, so callers inspect it without holding the lock while delivery goes on.
    std::vector<Event> Events() {
        std::lock_guard lock(m_lock);
        return m_events;
    }
    // Moves out of the copy from Events, never out of the stored vector.
    std::vector<Event> Samples() {
        std::vector<Event> out;
        for (Event& e : Events())
            if (e.kind == Event::Sample)
                out.push_back(std::move(e));
        return out;
    }
    // Drops the kept samples so their buffers go back; the Keep tests call it after stopping the
    // graph.
    void ReleaseHeld() {
        std::lock_guard lock(m_lock);
        m_held.clear();
    }

    // Called on the delivery thread for every sample, before it is recorded.
    std::function<void(const Event&)> onSample;

private:
    // Used for every call but Receive; always answers Ok.
    Status Record(Event e) {
        {
            std::lock_guard lock(m_lock);
            m_events.push_back(std::move(e));
        }
        m_cv.notify_all();
        return Status::Ok;
    }

    const Mode m_mode;
    const Guid m_want;
    std::mutex m_lock;
    std::condition_variable m_cv;
    // Written on the delivery thread and read by the test thread, so every access takes m_lock.
    std::vector<Event> m_events;    // m_lock
    std::vector<SamplePtr> m_held;  // m_lock
    In m_in;
};

// Each match adds the bool as 0 or 1.
int Count(const std::vector<Event>& ev, Event::Kind kind) {
    int n = 0;
    for (const Event& e : ev) n += e.kind == kind;
    return n;
}

// The stream's end as the downstream must see it: one end of stream, then a
// flush, then nothing.
void ExpectEndsOnce(const std::vector<Event>& ev) {
    // ASSERT returns early, so the three indices from the end below are valid.
    ASSERT_GE(ev.size(), 3u);
    EXPECT_EQ(ev.front().kind, Event::Segment);
    EXPECT_EQ(Count(ev, Event::Eos), 1);
    // End of stream third from last, with exactly one in total, proves that no sample or second
    // end follows it except the flush pair.
    EXPECT_EQ(ev[ev.size() - 3].kind, Event::Eos);
    EXPECT_EQ(ev[ev.size() - 2].kind, Event::BeginFlush);
    EXPECT_EQ(ev[ev.size() - 1].kind, Event::EndFlush);
}

// Polls cond until it holds; false after the limit.
bool Eventually(const std::function<bool()>& cond, std::chrono::seconds limit = 10s) {
    // A steady clock, so a change of wall time cannot shorten or stretch the limit.
    auto end = std::chrono::steady_clock::now() + limit;
    while (!cond()) {
        // cond is checked before the deadline, so a condition that becomes true just at the limit
        // still returns true.
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Runs fn, and aborts the whole run if it does not return in time: a hang is
// the fault being looked for, and it must not hang the suite too.
void WithinOrAbort(const std::function<void()>& fn, const char* what) {
    // Fulfilled once fn returns; the watchdog waits on its future.
    std::promise<void> done;
    auto f = done.get_future();
    // A stuck fn cannot be interrupted from another thread, so the watchdog ends the whole process
    // after 20 s with the stage's name on stderr.
    std::thread watchdog([&f, what] {
        if (f.wait_for(20s) != std::future_status::ready) {
            std::fprintf(stderr, "hang: %s\n", what);
            std::abort();
        }
    });
    fn();
    // Wakes the watchdog at once instead of after the full 20 s.
    done.set_value();
    // Joined before returning because the thread refers to the local future.
    watchdog.join();
}

// ---- a scripted reader ----

struct Read {
    std::int32_t status = kSampleOk;
    // A size within the offered buffer is written and reported as is; kOversize writes nothing and
    // claims more than was offered.
    std::uint32_t size = 0;  // bytes claimed; kOversize: more than the buffer
    std::int64_t time = 0;
    std::uint32_t flags = 0;
};
// ReadFrom turns this value into one byte more than the buffer offered.
constexpr std::uint32_t kOversize = 0xFFFFFFFF;
// A failing read status; in the delivery test its entry never reaches the downstream.
constexpr std::int32_t kReadFailed = static_cast<std::int32_t>(0x80004005);
// Reference time counts 10,000,000 units per second, so kFrame of 400,000 gives 25 frames per
// second.
constexpr std::int64_t kSecond = 10'000'000;
constexpr std::int64_t kFrame = 400'000;  // 25 fps

// An 88-byte format block with little-endian fields; the acceptance cases show byte 52 as the
// width and byte 64 as the compression code, and reject a block of 87 bytes.
MediaType FakeVideoType(std::uint32_t width = 160) {
    MediaType t;
    t.majorType = kMediaTypeVideo;
    t.subtype = FourccGuid(MakeFourcc('F', 'A', 'K', 'E'));
    t.formatType = kFormatVideoInfo;
    t.format.assign(88, 0);
    auto put = [&](std::size_t at, std::uint32_t v) {
        // Byte i holds bits 8i to 8i+7 of v; for width 160 the four bytes are 160, 0, 0, 0.
        for (int i = 0; i < 4; ++i) t.format[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    put(48, 40);
    put(52, width);
    put(56, 120);
    put(64, MakeFourcc('F', 'A', 'K', 'E'));
    return t;
}

// An 18-byte block whose first byte repeats the subtype's code; audio pins accept a longer block
// of the same type.
MediaType FakeAudioType() {
    MediaType t;
    t.majorType = kMediaTypeAudio;
    t.subtype = FourccGuid(0x55);
    t.formatType = kFormatWaveFormatEx;
    t.format.assign(18, 0);
    t.format[0] = 0x55;
    return t;
}

// A scripted reader: each Stream plays its script through next, seeks move next to a whole second,
// the skip moves it to a key frame, and the call lists under m let tests check what the filter
// asked.
class FakeFile : public MediaFile {
public:
    struct Stream {
        std::vector<Read> script;
        // After the script each read is a 10-byte key frame at next times kFrame, so the stream
        // never ends.
        bool endless = false;  // after the script, key frames for ever
        // These feed the segment stop, the buffer size and the durations in each time format.
        std::int64_t entryCount = 50, duration = 20 * kSecond;
        std::uint32_t maxSampleSize = 4096, sampleSize = 0;
        std::uint64_t totalBytes = 1000;
        // Read and advanced without m by the reads; the seeks change it only under the conditions
        // named here.
        std::size_t next = 0;  // delivery thread (or a stopped filter's seeks)
    };
    // One stream of each kind by default; tests resize or clear the vectors in setup.
    std::vector<Stream> video{Stream{}}, audio{Stream{}};

    // What the filter asked, for the tests; guarded by m.
    std::mutex m;
    // Each pair is the target time and the direction the filter passed.
    std::vector<std::pair<std::int64_t, int>> videoSeeks, audioSeeks;  // time, direction
    std::vector<std::int64_t> skipCalls;

    void WaitIdle() override {}
    // An index outside the vector returns false without touching any output; every null output
    // pointer is skipped.
    bool GetVideoStreamInfo(int i, std::int64_t* entryCount, std::int64_t* duration,
                            MediaType* type, std::string* tag, std::uint32_t* maxSampleSize,
                            std::uint32_t* sampleSize, std::uint64_t* totalBytes) override {
        if (i < 0 || i >= static_cast<int>(video.size()))
            return false;
        // Every video stream reports the same type and tag.
        if (type)
            *type = FakeVideoType();
        if (tag)
            *tag = "AVI1";
        return Info(video[i], entryCount, duration, maxSampleSize, sampleSize, totalBytes);
    }
    bool GetAudioStreamInfo(int i, std::int64_t* entryCount, std::int64_t* duration,
                            MediaType* type, std::uint32_t* maxSampleSize,
                            std::uint32_t* sampleSize, std::uint64_t* totalBytes) override {
        if (i < 0 || i >= static_cast<int>(audio.size()))
            return false;
        if (type)
            *type = FakeAudioType();
        return Info(audio[i], entryCount, duration, maxSampleSize, sampleSize, totalBytes);
    }
    std::int32_t ReadVideoSample(int i, void* buffer, std::uint32_t* size, std::int64_t* time,
                                 std::uint32_t* flags) override {
        // at() throws on an index outside the vector.
        return ReadFrom(video.at(i), buffer, size, time, flags);
    }
    std::int32_t ReadAudioSample(int i, void* buffer, std::uint32_t* size, std::int64_t* time,
                                 std::uint32_t* flags) override {
        return ReadFrom(audio.at(i), buffer, size, time, flags);
    }
    // Seek points every second: forward rounds up, backward down.
    std::int64_t SeekVideo(int i, std::int64_t time, int direction) override {
        // m guards the call list; the same lock is held while SeekPoint moves next.
        std::lock_guard lock(m);
        videoSeeks.emplace_back(time, direction);
        return SeekPoint(video.at(i), time, direction);
    }
    std::int64_t SeekAudio(int i, std::int64_t time, int direction) override {
        std::lock_guard lock(m);
        audioSeeks.emplace_back(time, direction);
        return SeekPoint(audio.at(i), time, direction);
    }
    // Entries are kFrame apart; the key frames are the script's sync points.
    bool SkipVideoToKey(int i, std::int64_t time, std::int64_t* skipped) override {
        {
            std::lock_guard lock(m);
            skipCalls.push_back(time);
        }
        Stream& s = video.at(i);
        // The entry at or before time, clamped to the script's last entry, is walked back to a
        // sync point; for 25 frames with a key every 10 it lands on 20, and from next 2 that adds
        // 18 to skipped.
        std::size_t k = std::min<std::size_t>(time / kFrame, s.script.size() - 1);
        while (k > 0 && !(s.script[k].flags & kSampleSyncPoint)) --k;
        // Only a forward move counts: a key frame at or behind next changes nothing and returns
        // false.
        if (k <= s.next)
            return false;
        *skipped += static_cast<std::int64_t>(k - s.next);
        s.next = k;
        return true;
    }
    bool CanSeek() override { return true; }
    // Null pointers are skipped; there are never other streams.
    void GetStreamCounts(int* v, int* a, int* other) override {
        if (v)
            *v = static_cast<int>(video.size());
        if (a)
            *a = static_cast<int>(audio.size());
        if (other)
            *other = 0;
    }

private:
    // Copies each requested field of the stream and always reports success.
    static bool Info(const Stream& s, std::int64_t* entryCount, std::int64_t* duration,
                     std::uint32_t* maxSampleSize, std::uint32_t* sampleSize,
                     std::uint64_t* totalBytes) {
        if (entryCount)
            *entryCount = s.entryCount;
        if (duration)
            *duration = s.duration;
        if (maxSampleSize)
            *maxSampleSize = s.maxSampleSize;
        if (sampleSize)
            *sampleSize = s.sampleSize;
        if (totalBytes)
            *totalBytes = s.totalBytes;
        return true;
    }
    // Every read, skipped and failed ones included, advances next, and fills the buffer with the
    // low byte of its script index so tests can tell which entry the bytes came from.
    static std::int32_t ReadFrom(Stream& s, void* buffer, std::uint32_t* size, std::int64_t* time,
                                 std::uint32_t* flags) {
        Read r;
        if (s.next < s.script.size()) {
            r = s.script[s.next];
        } else if (s.endless) {
            // An endless stream's read past the script is a 10-byte key frame stamped next times
            // kFrame.
            r = {kSampleOk, 10, static_cast<std::int64_t>(s.next) * kFrame, kSampleSyncPoint};
        } else {
            *size = 0;
            // Past the script a finite stream reports end of stream with size 0, and does so on
            // every later call.
            return kSampleEndOfStream;
        }
        // The index is taken before next advances; it is the fill byte below.
        std::uint32_t index = static_cast<std::uint32_t>(s.next++);
        // The claimed size is one more than offered and the buffer stays untouched.
        if (r.size == kOversize) {
            *size = *size + 1;
        } else {
            // At most the offered size is written, while the script's size is reported; entry 0
            // with size 100 gives 100 zero bytes.
            std::memset(buffer, static_cast<int>(index & 0xFF), std::min(r.size, *size));
            *size = r.size;
        }
        *time = r.time;
        *flags = r.flags;
        return r.status;
    }
    // Rounds down to a whole second, and up when seeking forward off a boundary; 5 s plus 3
    // forward gives 6 s and next 150 (60,000,000 / 400,000).
    static std::int64_t SeekPoint(Stream& s, std::int64_t time, int direction) {
        std::int64_t t = time / kSecond * kSecond;
        if (direction > 0 && t < time)
            t += kSecond;
        s.next = static_cast<std::size_t>(t / kFrame);
        return t;
    }
};

// file stays valid while the filter, which owns it, is alive.
struct FakeSource {
    FakeFile* file;
    std::shared_ptr<SourceFilter> filter;
};
// setup runs before the filter is built, so the streams are already configured when the filter
// first sees the file.
FakeSource MakeFake(const std::function<void(FakeFile&)>& setup = {}) {
    auto file = std::make_unique<FakeFile>();
    if (setup)
        setup(*file);
    FakeFile* raw = file.get();
    return {raw, std::make_shared<SourceFilter>(std::move(file), false, "AVI1")};
}

// One graph: the source's pins connected straight to collectors.
struct Rig {
    explicit Rig(std::shared_ptr<SourceFilter> source) : src(std::move(source)) {
        graph.AddFilter(src, "Source");
        graph.SetSyncSource(nullptr);
    }
    // Each collector is its own filter wired straight to the chosen pin; a failed connection is a
    // non-fatal failure and the collector is still returned.
    std::shared_ptr<Collector> Attach(int pin, Collector::Mode mode = Collector::Mode::Collect) {
        auto c = std::make_shared<Collector>(mode);
        graph.AddFilter(c, "Collector");
        EXPECT_EQ(graph.ConnectDirect(*src->OutputPins().at(pin), c->Input()), Status::Ok);
        return c;
    }
    FilterGraph graph;
    std::shared_ptr<SourceFilter> src;
};

// ---- pins, types, buffers ----

TEST(SourceFilterPins, OnePinPerStreamUpToSixteenWithTheStreamsTypes) {
    // Eighteen video streams and two audio streams, with distinct byte totals.
    auto [file, src] = MakeFake([](FakeFile& f) {
        f.video.resize(18);
        for (std::size_t i = 0; i < f.video.size(); ++i) f.video[i].totalBytes = 100 + i;
        f.audio.resize(2);
    });
    EXPECT_EQ(src->Name(), "Morvent AVI Splitter");
    auto pins = src->OutputPins();
    // Only 16 video streams get pins, plus both audio streams: 18 pins.
    ASSERT_EQ(pins.size(), 18u);
    for (int i = 0; i < 18; ++i) {
        // Pins 0 to 15 are video and 16 to 17 audio.
        bool video = i < 16;
        EXPECT_EQ(pins[i]->Name(), video ? "Video Stream" : "Audio Stream");
        EXPECT_EQ(pins[i]->Id(), video ? "ISourceVideo" : "ISourceAudio");
        MediaType t;
        ASSERT_TRUE(pins[i]->GetMediaType(0, t));
        EXPECT_EQ(t, video ? FakeVideoType() : FakeAudioType());
        // Each pin offers exactly one type.
        EXPECT_FALSE(pins[i]->GetMediaType(1, t));
    }
    // Streams without a pin still count towards the total.
    std::uint64_t total = 0;
    // All 18 streams count: 18 times 100 plus 0 to 17 (153) gives 1953.
    for (int i = 0; i < 18; ++i) total += 100 + i;
    EXPECT_EQ(src->TotalVideoBytes(), total);

    // Acceptance: the stream's GUIDs, and for video its picture header.
    MediaType shortFormat = FakeVideoType();
    // One byte short of the 88 the video header needs.
    shortFormat.format.resize(87);
    MediaType otherSubtype = FakeVideoType();
    otherSubtype.subtype = FourccGuid(MakeFourcc('X', 'V', 'I', 'D'));
    MediaType otherCompression = FakeVideoType();
    otherCompression.format[64] = 'X';
    MediaType longerAudio = FakeAudioType();
    longerAudio.format.resize(30);
    MediaType videoOnAudio = FakeVideoType();
    struct Case {
        const char* name;
        int pin;
        MediaType type;
        Status want;
    };
    const Case cases[] = {
        {"the stream's own type", 0, FakeVideoType(), Status::Ok},
        {"extra format bytes after the header", 0,
         [] {
             MediaType t = FakeVideoType();
             t.format.resize(120);
             return t;
         }(),
         Status::Ok},
        {"format block too short", 0, shortFormat, Status::TypeNotAccepted},
        {"another width", 0, FakeVideoType(176), Status::TypeNotAccepted},
        {"another subtype", 0, otherSubtype, Status::TypeNotAccepted},
        {"another compression", 0, otherCompression, Status::TypeNotAccepted},
        {"audio format block may differ", 16, longerAudio, Status::Ok},
        {"video type on an audio pin", 16, videoOnAudio, Status::TypeNotAccepted},
    };
    // SCOPED_TRACE names the failing case in the output.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pins[c.pin]->CheckMediaType(c.type), c.want);
    }
}

// The largest sample size is used as is, 0 falls back to kDefaultSourceBufferBytes, and the
// largest 32-bit value is clamped to kMaxSourceBufferBytes.
TEST(SourceFilterPins, BufferSizeFollowsTheLargestSampleWithinLimits) {
    struct Case {
        std::uint32_t maxSample;
        std::int32_t want;
    };
    for (const Case& c :
         {Case{4096, 4096}, Case{0, static_cast<std::int32_t>(kDefaultSourceBufferBytes)},
          Case{0xFFFFFFFF, static_cast<std::int32_t>(kMaxSourceBufferBytes)}}) {
        SCOPED_TRACE(c.maxSample);
        auto [file, src] = MakeFake([&](FakeFile& f) { f.video[0].maxSampleSize = c.maxSample; });
        Rig rig(src);
        // The allocator is checked after connecting.
        rig.Attach(0);
        auto a = src->OutputPins()[0]->Allocator();
        ASSERT_TRUE(a);
        EXPECT_EQ(a->Properties().size, c.want);
        // At least one buffer, whatever the size.
        EXPECT_GE(a->Properties().count, 1);
    }
}

// ---- delivery ----

TEST(SourceFilterDelivery, StatusRulesDeliverGoodSamplesAndEndOnce) {
    // Only entries 0, 4, 5 and 7 reach the downstream: the skipped, empty, failed and oversized
    // reads are dropped, and the rest keep their flags.
    const std::vector<Read> script = {
        {kSampleOk, 100, 0, kSampleSyncPoint},
        {kSampleSkipped, 0, kFrame, 0},
        {kSampleOk, 0, 2 * kFrame, 0},  // an empty chunk: nothing to decode
        {kReadFailed, 10, 3 * kFrame, 0},
        {kSampleOk, 50, 4 * kFrame, 1 | kSampleDiscontinuity},  // bit 0: no time
        {kSampleOk, 60, 5 * kFrame, 8},                         // preroll
        {kSampleOk, kOversize, 6 * kFrame, 0},                  // the reader overran the buffer
        {kSampleOk, 70, 7 * kFrame, kSampleSyncPoint | kSampleDiscontinuity | 8},
    };
    auto [file, src] = MakeFake([&](FakeFile& f) { f.video[0].script = script; });
    Rig rig(src);
    auto video = rig.Attach(0);
    auto audio = rig.Attach(1);  // an empty stream ends at once
    ASSERT_EQ(rig.graph.Run(), Status::Ok);
    ASSERT_TRUE(video->WaitEnded());
    ASSERT_TRUE(audio->WaitEnded());

    struct Want {
        std::size_t size;
        bool hasTime;
        ReferenceTime time;
        bool sync, disc, preroll;
        std::uint8_t fill;  // the script index the bytes came from
    };
    // fill is the entry's script index, as written by ReadFrom.
    const Want want[] = {{100, true, 0, true, false, false, 0},
                         {50, false, 0, false, true, false, 4},
                         {60, true, 5 * kFrame, false, false, true, 5},
                         {70, true, 7 * kFrame, true, true, true, 7}};
    std::vector<Event> got = video->Samples();
    ASSERT_EQ(got.size(), std::size(want));
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].bytes, std::vector<std::uint8_t>(want[i].size, want[i].fill));
        EXPECT_EQ(got[i].hasTime, want[i].hasTime);
        if (want[i].hasTime) {
            EXPECT_EQ(got[i].time, want[i].time);
        }
        EXPECT_EQ(got[i].sync, want[i].sync);
        EXPECT_EQ(got[i].disc, want[i].disc);
        EXPECT_EQ(got[i].preroll, want[i].preroll);
    }
    std::vector<Event> ev = video->Events();
    // The segment starts at 0 and stops at the stream's duration, 20 s by default.
    EXPECT_EQ(ev.front().time, 0);
    EXPECT_EQ(ev.front().stop, 20 * kSecond);
    ExpectEndsOnce(ev);
    std::vector<Event> aev = audio->Events();
    ExpectEndsOnce(aev);
    // An empty stream gives exactly the segment and the three ending events.
    EXPECT_EQ(aev.size(), 4u);
    // The threads ended by themselves; nothing spins until the stop.
    EXPECT_TRUE(Eventually([&] { return !src->SetDeliveryPriority(true, 0); }));
    EXPECT_EQ(rig.graph.Stop(), Status::Ok);
    // The stop adds no second end of stream.
    EXPECT_EQ(Count(video->Events(), Event::Eos), 1);
}

TEST(SourceFilterDelivery, PendingSeekSkipsToTheKeyFrameOnlyWhenAhead) {
    // 50 frames, a key frame every 10.
    std::vector<Read> script;
    // Key frames at 0, 10, 20, 30 and 40.
    for (int i = 0; i < 50; ++i)
        script.push_back({kSampleOk, 10, i * kFrame, i % 10 == 0 ? kSampleSyncPoint : 0u});
    auto [file, src] = MakeFake([&](FakeFile& f) { f.video[0].script = script; });
    Rig rig(src);
    auto video = rig.Attach(0);
    SourceFilter* source = src.get();
    // Runs on the delivery thread before each sample is recorded, so the seek is pending while
    // delivery continues.
    video->onSample = [source](const Event& e) {
        if (e.time == kFrame)
            source->SetPendingSeek(25 * kFrame);  // ahead: to key frame 20
        if (e.time == 30 * kFrame)
            source->SetPendingSeek(5 * kFrame);  // behind what was delivered: ignored
    };
    ASSERT_EQ(rig.graph.Run(), Status::Ok);
    ASSERT_TRUE(video->WaitEnded());
    rig.graph.Stop();

    std::vector<ReferenceTime> times;
    for (const Event& e : video->Samples()) times.push_back(e.time);
    // Frames 0 and 1, then 20 to 49 after the skip; the later backward seek changes nothing.
    std::vector<ReferenceTime> want = {0, kFrame};
    for (int i = 20; i < 50; ++i) want.push_back(i * kFrame);
    EXPECT_EQ(times, want);
    // The skip passes entries 2 to 19: 18 samples.
    EXPECT_EQ(src->SkippedSamples(0), 18);
    // An index with no stream reports 0.
    EXPECT_EQ(src->SkippedSamples(5), 0);  // no such stream
    // The lock is held to the end of the test while skipCalls is read.
    std::lock_guard lock(file->m);
    // One call only: the backward seek never reached the reader.
    EXPECT_EQ(file->skipCalls, std::vector<std::int64_t>{25 * kFrame});
}

TEST(SourceFilterDelivery, StopNeverHangsWhateverTheDownstreamDoes) {
    // One endless video stream and no audio stream, so no stream ends by running out.
    auto endless = [](FakeFile& f) {
        f.video[0].endless = true;
        f.audio.clear();
    };
    auto samples = [](std::size_t n) {
        return [n](const std::vector<Event>& ev) {
            return static_cast<std::size_t>(Count(ev, Event::Sample)) >= n;
        };
    };

    {
        SCOPED_TRACE("downstream keeps every buffer; the filter is stopped on its own first");
        auto [file, src] = MakeFake(endless);
        Rig rig(src);
        auto c = rig.Attach(0, Collector::Mode::Keep);
        ASSERT_EQ(rig.graph.Run(), Status::Ok);
        // Keep holds every buffer, so after kSourceBufferCount samples the pool is empty.
        ASSERT_TRUE(c->WaitFor(samples(kSourceBufferCount)));
        // Time for the delivery thread to reach its wait for a buffer; the count proves no further
        // sample came.
        std::this_thread::sleep_for(20ms);  // the thread now waits for a buffer
        EXPECT_EQ(Count(c->Events(), Event::Sample), kSourceBufferCount);
        // The source is stopped on its own while its thread waits for a buffer, and then the
        // graph.
        WithinOrAbort([&] { src->Stop(); }, "source stop with all buffers held");
        WithinOrAbort([&] { rig.graph.Stop(); }, "graph stop after the source");
        // A stop ends the stream without an end of stream.
        EXPECT_EQ(Count(c->Events(), Event::Eos), 0);
        // The held buffers go back only after both stops.
        c->ReleaseHeld();
    }
    {
        SCOPED_TRACE("downstream blocks inside Receive until it is stopped");
        auto [file, src] = MakeFake(endless);
        Rig rig(src);
        auto c = rig.Attach(0, Collector::Mode::Block);
        ASSERT_EQ(rig.graph.Run(), Status::Ok);
        ASSERT_TRUE(c->WaitFor(samples(1)));
        WithinOrAbort([&] { rig.graph.Stop(); }, "graph stop with a blocked receiver");
        // Still one sample: the thread never left the first Receive.
        EXPECT_EQ(Count(c->Events(), Event::Sample), 1);
    }
    {
        SCOPED_TRACE("downstream refuses with an error: delivery ends by itself");
        auto [file, src] = MakeFake(endless);
        Rig rig(src);
        auto c = rig.Attach(0, Collector::Mode::Fail);
        ASSERT_EQ(rig.graph.Run(), Status::Ok);
        // Even after the refusal the stream finishes with the flush pair.
        ASSERT_TRUE(c->WaitEnded());
        // The delivery thread exits by itself after the refusal.
        EXPECT_TRUE(Eventually([&] { return !src->SetDeliveryPriority(true, 0); }));
        std::vector<Event> ev = c->Events();
        EXPECT_EQ(Count(ev, Event::Sample), 1);
        // A refusal ends the stream without an end of stream.
        EXPECT_EQ(Count(ev, Event::Eos), 0);
        WithinOrAbort([&] { rig.graph.Stop(); }, "graph stop after a refusal");
    }
}

// The nice value of each of our threads, from /proc.
std::vector<int> ThreadNices() {
    // Linux only: reads each thread's stat line under /proc/self/task.
    std::vector<int> out;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string stat = test::ReadFile(task.path() / "stat");
        // The thread name in parentheses may contain spaces, so parsing starts after the last
        // close parenthesis.
        auto close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        // close plus 2 skips the parenthesis and the space after it.
        std::istringstream in(stat.substr(close + 2));
        std::string field;
        // After the name: state is field 3 of the line, nice field 19.
        for (int i = 3; i <= 19 && in >> field; ++i)
            if (i == 19)
                out.push_back(std::atoi(field.c_str()));
    }
    return out;
}

// Only the video pin is connected, so only video delivery threads run.
TEST(SourceFilterDelivery, DeliveryPriorityReachesTheRunningThreadsOfOneKind) {
    auto [file, src] = MakeFake([](FakeFile& f) { f.video[0].endless = true; });
    Rig rig(src);
    auto c = rig.Attach(0, Collector::Mode::Keep);    // the audio pin stays unconnected
    // Before Run there is no thread to change.
    EXPECT_FALSE(src->SetDeliveryPriority(true, 0));  // nothing runs yet
    ASSERT_EQ(rig.graph.Run(), Status::Ok);
    ASSERT_TRUE(c->WaitFor([](const auto& ev) { return Count(ev, Event::Sample) >= 1; }));
    // Raising the nice value needs no privilege.
    EXPECT_TRUE(src->SetDeliveryPriority(true, 7));
    EXPECT_FALSE(src->SetDeliveryPriority(false, 7));
    std::vector<int> nices = ThreadNices();
    // Exactly one thread in the process ends with nice value 7: the video delivery thread.
    EXPECT_EQ(std::count(nices.begin(), nices.end(), 7), 1);
    rig.graph.Stop();
    // Buffers go back after the stop.
    c->ReleaseHeld();
}

// ---- seeking ----

TEST(SourceFilterSeeking, FormatsLengthsAndRefusals) {
    // Fields in order: empty script, not endless, entries, duration, largest sample, sample size,
    // total bytes.
    auto [file, src] = MakeFake([](FakeFile& f) {
        f.video[0] = {{}, false, 50, 2 * kSecond, 4096, 0, 123456};
        f.audio[0] = {{}, false, 80, 3 * kSecond, 4096, 4, 9999};
    });
    MediaSeeking* v = src->OutputPins()[0]->Seeking();
    MediaSeeking* a = src->OutputPins()[1]->Seeking();
    ASSERT_TRUE(v && a);
    EXPECT_EQ(v->TimeFormats(), (std::vector<Guid>{kTimeFormatMediaTime, kTimeFormatFrame,
                                                   kTimeFormatByte, kTimeFormatMvtf}));
    EXPECT_EQ(v->TimeFormat(), kTimeFormatMediaTime);
    struct Case {
        Guid format;
        std::int64_t video, audio;
    };
    // Duration per format maps to one stream field: media time to duration, frame to entries, byte
    // to total bytes, Mvtf to sample size.
    for (const Case& c :
         {Case{kTimeFormatMediaTime, 2 * kSecond, 3 * kSecond}, Case{kTimeFormatFrame, 50, 80},
          Case{kTimeFormatByte, 123456, 9999}, Case{kTimeFormatMvtf, 0, 4}}) {
        SCOPED_TRACE(c.format.ToString());
        std::int64_t d = -1;
        ASSERT_EQ(v->SetTimeFormat(c.format), Status::Ok);
        ASSERT_EQ(a->SetTimeFormat(c.format), Status::Ok);
        EXPECT_EQ(v->GetDuration(d), Status::Ok);
        EXPECT_EQ(d, c.video);
        EXPECT_EQ(a->GetDuration(d), Status::Ok);
        EXPECT_EQ(d, c.audio);
    }
    // Positions exist in media time only.
    std::int64_t pos = kSecond;
    // The format left by the loop is Mvtf, so position calls are refused.
    EXPECT_EQ(v->GetCurrentPosition(pos), Status::NotImpl);
    EXPECT_EQ(v->SetPositions(&pos, kSeekAbsolutePositioning, nullptr, 0), Status::NotImpl);
    // An unlisted format is refused and the current one stays.
    EXPECT_EQ(v->SetTimeFormat(kTimeFormatSample), Status::InvalidArg);
    EXPECT_EQ(v->TimeFormat(), kTimeFormatMvtf);
    ASSERT_EQ(v->SetTimeFormat(kTimeFormatMediaTime), Status::Ok);
    std::int64_t stop = 0;
    EXPECT_EQ(v->GetStopPosition(stop), Status::Ok);
    EXPECT_EQ(stop, 2 * kSecond);
    // Relative and incremental positioning are refused for both the current and the stop position.
    for (std::uint32_t how :
         {std::uint32_t{kSeekRelativePositioning}, std::uint32_t{kSeekIncrementalPositioning}}) {
        EXPECT_EQ(v->SetPositions(&pos, how, nullptr, 0), Status::InvalidArg);
        EXPECT_EQ(v->SetPositions(nullptr, 0, &pos, how), Status::InvalidArg);
    }
    std::lock_guard lock(file->m);
    // None of the refused calls reached the reader.
    EXPECT_TRUE(file->videoSeeks.empty());
}

TEST(SourceFilterSeeking, DirectionFollowsThePositionAndTheReachedTimeStartsTheSegment) {
    auto [file, src] = MakeFake([](FakeFile& f) {
        f.video[0].endless = true;
        f.audio[0].endless = true;
    });
    MediaSeeking* v = src->OutputPins()[0]->Seeking();
    MediaSeeking* a = src->OutputPins()[1]->Seeking();
    const std::int64_t kUnset = -77;
    std::int64_t playback = kUnset;
    struct Case {
        const char* name;
        bool video;
        std::int64_t playback;  // kUnset: no callback
        std::int64_t target;
        int direction;
        std::int64_t reached;
    };
    // Traced in order: audio starts at 0, so 5 s plus 3 goes forward to 6 s; with a playback
    // callback the video direction follows the player's time rather than its own 4 s or 5 s.
    const Case cases[] = {
        {"audio later than its position", false, kUnset, 5 * kSecond + 3, 1, 6 * kSecond},
        {"audio at its position", false, kUnset, 6 * kSecond, -1, 6 * kSecond},
        {"audio earlier", false, kUnset, 2 * kSecond + 5, -1, 2 * kSecond},
        {"video without a player: its own position", true, kUnset, 3 * kSecond + 1, 1, 4 * kSecond},
        {"video behind the player, ahead of itself", true, 10 * kSecond, 5 * kSecond + 1, -1,
         5 * kSecond},
        {"video ahead of the player, behind itself", true, 1 * kSecond, 3 * kSecond + 1, 1,
         4 * kSecond},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.playback != kUnset) {
            playback = c.playback;
            // Captured by reference, so later cases change what the callback returns.
            src->SetPlaybackPosition([&playback] { return playback; });
        }
        std::int64_t pos = c.target;
        // ReturnTime writes the reached time back into pos.
        ASSERT_EQ((c.video ? v : a)
                      ->SetPositions(&pos, kSeekAbsolutePositioning | kSeekReturnTime, nullptr, 0),
                  Status::Ok);
        EXPECT_EQ(pos, c.reached);
        std::int64_t current = -1;
        EXPECT_EQ((c.video ? v : a)->GetCurrentPosition(current), Status::Ok);
        EXPECT_EQ(current, c.reached);
        std::lock_guard lock(file->m);
        auto& seeks = c.video ? file->videoSeeks : file->audioSeeks;
        ASSERT_FALSE(seeks.empty());
        // The reader saw the target unrounded, with the direction the filter chose.
        EXPECT_EQ(seeks.back(), std::make_pair(c.target, c.direction));
    }
    // Without ReturnTime the caller's value stays.
    std::int64_t pos = 7 * kSecond + 1;
    ASSERT_EQ(a->SetPositions(&pos, kSeekAbsolutePositioning, nullptr, 0), Status::Ok);
    // The audio still moved: from 2 s, 7 s plus 1 goes forward to 8 s, which the run below shows.
    EXPECT_EQ(pos, 7 * kSecond + 1);

    // The next run starts its segments where the seeks arrived, and the
    // first samples are the ones there, stamped relative to the segment.
    Rig rig(src);
    auto video = rig.Attach(0);
    auto audio = rig.Attach(1);
    ASSERT_EQ(rig.graph.Run(), Status::Ok);
    auto twoSamples = [](const auto& ev) { return Count(ev, Event::Sample) >= 2; };
    ASSERT_TRUE(video->WaitFor(twoSamples));
    ASSERT_TRUE(audio->WaitFor(twoSamples));
    rig.graph.Stop();
    EXPECT_EQ(video->Events().front().kind, Event::Segment);
    EXPECT_EQ(video->Events().front().time, 4 * kSecond);
    // The first endless sample is stamped 4 s by the reader, which is 0 relative to the 4 s
    // segment.
    EXPECT_EQ(video->Samples().front().time, 0);
    EXPECT_EQ(video->Samples()[1].time, kFrame);
    // Audio starts at the 8 s reached by the last seek.
    EXPECT_EQ(audio->Events().front().time, 8 * kSecond);
    EXPECT_EQ(audio->Samples().front().time, 0);
}

// ---- a real file ----

class SourceFilterAvi : public ::testing::Test {
protected:
    // Makes a one-second clip once for the suite: 25 frames at 160x120 with a key frame every 10,
    // and stereo MP3 audio.
    static void SetUpTestSuite() {
        s_home = new test::TempHome();
        s_path = (s_home->path() / "clip.avi").string();
        int rc = test::Run(
            "ffmpeg -loglevel error -y -f lavfi -i testsrc=size=160x120:rate=25:duration=1 "
            "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=1 -c:v mpeg4 -g 10 "
            "-c:a libmp3lame -ac 2 -b:a 64k '" +
            s_path + "'");
        // A failed ffmpeg run stops the suite here.
        ASSERT_EQ(rc, 0);
    }
    static void TearDownTestSuite() {
        delete s_home;
        s_home = nullptr;
    }
    static std::shared_ptr<SourceFilter> Open() {
        std::string error;
        // The reader reports a failure to open through the error string.
        auto file = std::make_unique<AviFile>(s_path, &error);
        EXPECT_EQ(error, "");
        return std::make_shared<SourceFilter>(std::move(file), true, "AVI1");
    }

    // What the reader gives, read on its own: the samples with data.
    struct Ref {
        std::vector<std::uint8_t> bytes;
        std::int64_t time;
        std::uint32_t flags;
    };
    // Reads the file with its own reader and keeps only successful reads with data, which is what
    // the filter must deliver.
    static std::vector<Ref> ReadAll(bool video) {
        std::vector<Ref> out;
        std::string error;
        AviFile reader(s_path, &error);
        std::vector<std::uint8_t> buf(1 << 20);
        for (;;) {
            // size is reset each time because the reader overwrites it with the sample's length.
            std::uint32_t size = static_cast<std::uint32_t>(buf.size()), flags = 0;
            std::int64_t time = 0;
            std::int32_t s = video ? reader.ReadVideoSample(0, buf.data(), &size, &time, &flags)
                                   : reader.ReadAudioSample(0, buf.data(), &size, &time, &flags);
            if (s == kSampleEndOfStream)
                break;
            if (s == kSampleOk && size > 0)
                out.push_back({{buf.begin(), buf.begin() + size}, time, flags});
        }
        return out;
    }

    static test::TempHome* s_home;
    static std::string s_path;
};
test::TempHome* SourceFilterAvi::s_home = nullptr;
std::string SourceFilterAvi::s_path;

TEST_F(SourceFilterAvi, EverySampleOnceInOrderWithTheReadersTimesAndFlags) {
    std::vector<Ref> want[2] = {ReadAll(true), ReadAll(false)};
    // One second at 25 frames per second gives 25 video packets with data.
    ASSERT_EQ(want[0].size(), 25u);
    ASSERT_GT(want[1].size(), 10u);

    auto src = Open();
    ASSERT_EQ(src->OutputPins().size(), 2u);
    EXPECT_TRUE(src->IsAviReader());
    EXPECT_EQ(src->ContainerTag(), "AVI1");
    Rig rig(src);
    std::shared_ptr<Collector> got[2] = {rig.Attach(0), rig.Attach(1)};
    ASSERT_EQ(rig.graph.Run(), Status::Ok);
    for (int kind = 0; kind < 2; ++kind) {
        SCOPED_TRACE(kind == 0 ? "video" : "audio");
        ASSERT_TRUE(got[kind]->WaitEnded());
        ExpectEndsOnce(got[kind]->Events());
        std::vector<Event> samples = got[kind]->Samples();
        ASSERT_EQ(samples.size(), want[kind].size());
        for (std::size_t i = 0; i < samples.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(samples[i].bytes, want[kind][i].bytes);
            EXPECT_TRUE(samples[i].hasTime);
            EXPECT_EQ(samples[i].time, want[kind][i].time);
            EXPECT_EQ(samples[i].sync, (want[kind][i].flags & kSampleSyncPoint) != 0);
            EXPECT_EQ(samples[i].disc, (want[kind][i].flags & kSampleDiscontinuity) != 0);
        }
    }
    // With a key frame every 10, the first frame is a sync point and the second is not.
    EXPECT_TRUE(got[0]->Samples()[0].sync);
    EXPECT_FALSE(got[0]->Samples()[1].sync);
    rig.graph.Stop();
}

TEST_F(SourceFilterAvi, DecodesThroughInsertedDecoders) {
    // Two decoder factories, matched on major type only, are the only filters a Connect can
    // insert.
    auto registry = std::make_shared<FilterRegistry>();
    FilterFactory f;
    f.name = "Morvent Video Decoder";
    f.classId = FourccGuid(MakeFourcc('M', 'V', 'D', 'V'));
    MediaType pattern;
    pattern.majorType = kMediaTypeVideo;
    f.inputTypes = {pattern};
    f.create = [] { return std::make_shared<FfmpegVideoDecoder>(); };
    registry->Register(f);
    f.name = "Morvent Audio Decoder";
    f.classId = FourccGuid(MakeFourcc('M', 'V', 'D', 'A'));
    // f is reused; only the fields changed here differ from the video factory.
    f.inputTypes[0].majorType = kMediaTypeAudio;
    f.create = [] { return std::make_shared<FfmpegAudioDecoder>(); };
    registry->Register(f);

    auto src = Open();
    FilterGraph graph(registry);
    graph.AddFilter(src, "Source");
    // The collectors accept only YV12 and PCM, which the source's types are not, so Connect has to
    // put a decoder in between.
    auto video = std::make_shared<Collector>(Collector::Mode::Collect,
                                             FourccGuid(MakeFourcc('Y', 'V', '1', '2')));
    auto audio = std::make_shared<Collector>(Collector::Mode::Collect, FourccGuid(kWaveFormatPcm));
    graph.AddFilter(video, "Video");
    graph.AddFilter(audio, "Audio");
    graph.SetSyncSource(nullptr);
    ASSERT_EQ(graph.Connect(*src->OutputPins()[0], video->Input()), Status::Ok);
    ASSERT_EQ(graph.Connect(*src->OutputPins()[1], audio->Input()), Status::Ok);
    ASSERT_EQ(graph.Run(), Status::Ok);
    ASSERT_TRUE(video->WaitEnded());
    ASSERT_TRUE(audio->WaitEnded());
    graph.Stop();

    ExpectEndsOnce(video->Events());
    ExpectEndsOnce(audio->Events());
    std::vector<Event> frames = video->Samples();
    // The pictures keep the container's times (ffmpeg's muxer leaves an
    // empty chunk after the first frame, so they are not evenly spaced).
    std::vector<Ref> packets = ReadAll(true);
    ASSERT_EQ(frames.size(), 25u);
    ASSERT_EQ(packets.size(), 25u);
    for (int i = 0; i < 25; ++i) {
        EXPECT_EQ(frames[i].time, packets[i].time) << "frame " << i;
        // Planar 4:2:0: a 160x120 luma plane plus two quarter-size chroma planes, 28,800 bytes.
        EXPECT_EQ(frames[i].bytes.size(), 160u * 120 * 3 / 2);
    }
    // ffmpeg's own decode of the same file to signed 16-bit little-endian PCM is the reference.
    std::string raw = (s_home->path() / "oracle.pcm").string();
    ASSERT_EQ(test::Run("ffmpeg -loglevel error -y -i '" + s_path + "' -f s16le '" + raw + "'"), 0);
    std::string oracle = test::ReadFile(raw);
    std::string pcm;
    for (const Event& e : audio->Samples()) pcm.append(e.bytes.begin(), e.bytes.end());
    EXPECT_EQ(pcm.size(), oracle.size());
    // Plain == rather than EXPECT_EQ, so a mismatch does not print both strings.
    EXPECT_TRUE(pcm == oracle) << "PCM differs from ffmpeg's";
}

}  // namespace
}  // namespace morvent
