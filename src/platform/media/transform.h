#pragma once
// TransformFilter: the base of decoders and converters, one input pin and
// one output pin. A sample arriving on the input is transformed into a buffer
// from the output pin's allocator and delivered downstream on the same
// (upstream's delivery) thread; new segments, end of stream and flushes are
// passed on. Seeking on the output pin is passed through to the pin feeding
// the input, so that the graph can seek at any point of a chain.
//
// Threads: the hooks Transform, OnNewSegment, OnEndOfStream and the flush
// hooks run on the upstream delivery thread; the type hooks on the
// user-interface thread during connection. m_streamLock serialises Receive
// and EndOfStream against EndFlush, so that a flush ends only after the sample
// being transformed has left.
#include <mutex>
#include <string>

#include "platform/media/filter.h"

namespace morvent::media {

class TransformFilter : public Filter {
public:
    TransformFilter(std::string name, Guid classId);
    ~TransformFilter() override;

    std::vector<Pin*> Pins() override { return {&m_input, &m_output}; }
    InputPin& Input() { return m_input; }
    OutputPin& Output() { return m_output; }

protected:
    // Which input types the filter takes (Ok / TypeNotAccepted).
    virtual Status CheckInputType(const MediaType& type) = 0;
    // The output types for a connected input type, best first; false past the last.
    virtual bool GetOutputType(std::size_t index, const MediaType& input, MediaType& output) = 0;
    // Whether input -> output is a transform the filter can do.
    virtual Status CheckTransform(const MediaType& input, const MediaType& output) = 0;
    // The output buffers the filter needs for an output type.
    virtual AllocatorProperties OutputBuffers(const MediaType& output) = 0;
    // Fills out from in. The times and flags of in are copied to out before
    // the call; False drops the sample without an error.
    virtual Status Transform(const MediaSample& in, MediaSample& out) = 0;

    // One input sample, on the upstream delivery thread under the stream
    // lock. The default transforms it into one output sample; a filter that
    // turns one input into none or several (a decoder with a delay)
    // overrides it and delivers through Output().
    virtual Status Receive(const SamplePtr& sample);

    virtual Status OnNewSegment(ReferenceTime start, ReferenceTime stop, double rate) {
        (void)start;
        (void)stop;
        (void)rate;
        return Status::Ok;
    }
    virtual Status OnEndOfStream() { return Status::Ok; }
    virtual void OnBeginFlush() {}
    virtual void OnEndFlush() {}

    // The stream lock, for a filter whose OnStop must wait for a sample that
    // is still being transformed before it frees what Receive uses.
    std::mutex& StreamLock() { return m_streamLock; }

private:
    class In : public InputPin {
    public:
        explicit In(TransformFilter& f) : InputPin(f, "Input", "In"), m_f(f) {}
        Status CheckMediaType(const MediaType& type) override { return m_f.CheckInputType(type); }

    protected:
        Status OnReceive(const SamplePtr& sample) override;
        Status OnNewSegment(ReferenceTime start, ReferenceTime stop, double rate) override;
        Status OnEndOfStream() override;
        Status OnBeginFlush() override;
        Status OnEndFlush() override;

    private:
        TransformFilter& m_f;
    };
    class Out : public OutputPin {
    public:
        explicit Out(TransformFilter& f) : OutputPin(f, "Output", "Out"), m_f(f) {}
        Status CheckMediaType(const MediaType& type) override;
        bool GetMediaType(std::size_t index, MediaType& type) override;
        MediaSeeking* Seeking() override;

    protected:
        Status DecideBufferSize(MemAllocator& allocator,
                                const AllocatorProperties& request) override;

    private:
        TransformFilter& m_f;
    };

    std::mutex m_streamLock;
    In m_input;
    Out m_output;
};

}  // namespace morvent::media
