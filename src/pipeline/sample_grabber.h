#pragma once
// SampleGrabber ("Morvent Sample Grabber"): the sink at the end of the graph.
// Its video pin ("Video Stream", "IDestVideo") and audio pin ("Audio Stream",
// "IDestAudio", only when the file has audio) write decoded frames and audio
// blocks straight into the playback engine's two SampleQueues; its 16 null
// pins ("NULL Stream", "IDestNull0" ... "IDestNull15") end every other stream.
//
// While the graph is rendered the filter lists only its null pins, which take
// any stream of the video or audio family, so that rendering ends every
// stream there; afterwards it lists its connected null pins, the video pin
// and the audio pin.
//
// Threads: construction, SetRendering and connections on the user-interface
// thread; the pins' receive calls on the decoders' streaming threads. The
// link's lock guards the pins' shared state.
#include <memory>
#include <vector>

#include "pipeline/sink_link.h"
#include "platform/media/filter.h"

namespace morvent {

inline constexpr int kSinkNullPins = 16;

class SampleGrabber : public media::Filter {
public:
    static constexpr media::Guid kClassId = media::FourccGuid(media::MakeFourcc('M', 'V', 'S', 'K'));

    SampleGrabber(std::shared_ptr<SinkLink> link, bool withAudioPin);
    ~SampleGrabber() override;

    std::vector<media::Pin*> Pins() override;
    void SetRendering(bool rendering);

    media::InputPin& VideoPin();
    media::InputPin* AudioPin();  // null without one
    media::InputPin& NullPin(int i);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace morvent
