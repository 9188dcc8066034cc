#include "pipeline/source_filter.h"

namespace morvent {

struct SourceFilter::Impl {
    std::unique_ptr<MediaFile> file;
    bool aviReader = false;
    std::string tag;
};

SourceFilter::SourceFilter(std::unique_ptr<MediaFile> file, bool aviReader, std::string containerTag)
    : Filter("Morvent AVI Splitter", kClassId), m_impl(std::make_unique<Impl>()) {
    m_impl->file = std::move(file);
    m_impl->aviReader = aviReader;
    m_impl->tag = std::move(containerTag);
}
SourceFilter::~SourceFilter() = default;
std::vector<media::Pin*> SourceFilter::Pins() { return {}; }
MediaFile& SourceFilter::File() { return *m_impl->file; }
bool SourceFilter::IsAviReader() const { return m_impl->aviReader; }
const std::string& SourceFilter::ContainerTag() const { return m_impl->tag; }
bool SourceFilter::CanSeek() { return m_impl->file->CanSeek(); }
void SourceFilter::SetPlaybackPosition(std::function<std::int64_t()>) {}
void SourceFilter::SetPendingSeek(std::int64_t) {}
bool SourceFilter::SetDeliveryPriority(bool, int) { return false; }
std::uint64_t SourceFilter::TotalVideoBytes() { return 0; }
std::int64_t SourceFilter::SkippedSamples(int) const { return 0; }
media::Status SourceFilter::OnRun(media::ReferenceTime) { return media::Status::Ok; }
void SourceFilter::OnStop() {}

}  // namespace morvent
