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
// and the audio pin. A new sink lists as while rendering; SetRendering(false)
// switches to the final listing once the back end has rendered the file.
//
// Video pin: takes YV12, YUY2, YVYU, UYVY, RGB32, RGB24, RGB565 and RGB555
// in a VIDEOINFOHEADER or VIDEOINFOHEADER2 block. Each connection records the
// format in the link (subtype code, decoded and display size, frame time),
// gives the link a frame layout of the decoded size unless the engine set
// one the picture fits in, and rebuilds the eight types the pin offers (YV12
// first only to the decoders known to do it well). Each sample is converted
// into the next video queue slot, letterbox rows and the columns right of the
// picture black, and pushed with a time made monotonic and sane (see the .cpp).
//
// Audio pin: takes 8- and 16-bit PCM; its connection works out the output
// format in the link (the "AMono", "A8Bit" and "AHalf" flags, one thirtieth
// of a second per block) and each sample is converted into audio queue
// blocks, paced so that audio runs at most the audio lead ahead of video.
//
// Threads: construction, SetRendering and connections on the user-interface
// thread; the pins' receive, new segment and end of stream calls on the
// decoders' streaming threads (one per pin). The link's lock guards the
// pins' shared state (connected formats, offered types, the time-stamp
// state, the last video time, the listing mode); it is released around the
// copies into slots and around every sleep. Every wait polls link->running,
// so clearing it ends every wait within about 10 ms.
#include <memory>
#include <vector>

#include "pipeline/sink_link.h"
#include "platform/media/filter.h"

namespace morvent {

inline constexpr int kSinkNullPins = 16;

class SampleGrabber : public media::Filter {
public:
    static constexpr media::Guid kClassId =
        media::FourccGuid(media::MakeFourcc('M', 'V', 'S', 'K'));

    SampleGrabber(std::shared_ptr<SinkLink> link, bool withAudioPin);
    ~SampleGrabber() override;

    std::vector<media::Pin*> Pins() override;
    // True while the back end renders the file (only the null pins listed).
    void SetRendering(bool rendering);

    media::InputPin& VideoPin();
    media::InputPin* AudioPin();  // null without one
    // Null pin i; the index wraps round the 16 pins.
    media::InputPin& NullPin(int i);

    // The video queue's end time when the video pin last took a slot (or the
    // start of the current segment); the null pins hold their samples
    // against it. Any thread.
    media::ReferenceTime LastVideoTime() const;

    std::vector<media::PropertyPage> PropertyPages() override;

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

}  // namespace morvent
