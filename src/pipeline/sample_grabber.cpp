#include "pipeline/sample_grabber.h"

namespace morvent {

struct SampleGrabber::Impl {};

SampleGrabber::SampleGrabber(std::shared_ptr<SinkLink>, bool)
    : Filter("Morvent Sample Grabber", kClassId), m_impl(std::make_unique<Impl>()) {}
SampleGrabber::~SampleGrabber() = default;
std::vector<media::Pin*> SampleGrabber::Pins() { return {}; }
void SampleGrabber::SetRendering(bool) {}
media::InputPin& SampleGrabber::VideoPin() { return *static_cast<media::InputPin*>(nullptr); }
media::InputPin* SampleGrabber::AudioPin() { return nullptr; }
media::InputPin& SampleGrabber::NullPin(int) { return *static_cast<media::InputPin*>(nullptr); }

}  // namespace morvent
