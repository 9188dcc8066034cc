#include "pipeline/decoder_registry.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cctype>
#include <set>
#include <vector>

#include "pipeline/ffmpeg_decoder.h"
#include "pipeline/ffmpeg_log.h"

namespace morvent {
namespace {

// libavformat hands its RIFF tables out as an opaque pointer to an array of
// {codec id, tag} pairs ending with AV_CODEC_ID_NONE. We walk it through this
// mirror and check every pair against av_codec_get_id, so that a layout that
// ever changed gives no patterns rather than wrong ones.
struct RiffTagMirror {
    AVCodecID id;
    unsigned int tag;
};
// No RIFF table comes near this; the walk stops here whatever happens.
constexpr std::size_t kMaxRiffTags = 4096;

std::uint32_t UpperFourcc(std::uint32_t tag) {
    std::uint32_t upper = 0;
    for (int b = 0; b < 4; ++b)
        upper |=
            static_cast<std::uint32_t>(std::toupper(static_cast<unsigned char>(tag >> (8 * b))))
            << (8 * b);
    return upper;
}

// Every spelling of a FOURCC that differs from it only in the case of its
// letters ("xvid", "XviD", "XVID", ...): at most 16.
void AddCaseVariants(std::uint32_t tag, std::set<std::uint32_t>& tags) {
    const std::uint32_t upper = UpperFourcc(tag);
    // Bit 5 of each letter: set, it makes the letter lower case.
    std::uint32_t caseBits = 0;
    for (int b = 0; b < 4; ++b)
        if (std::isupper(static_cast<unsigned char>(upper >> (8 * b))))
            caseBits |= 0x20u << (8 * b);
    // Every subset of those bits, the empty one first.
    std::uint32_t subset = 0;
    do {
        tags.insert(upper | subset);
        subset = (subset - caseBits) & caseBits;
    } while (subset != 0);
}

// The tags of a RIFF table whose codec FFmpeg decodes. FFmpeg compares video
// FOURCCs without regard to case (files write "xvid" and "XVID" alike), so
// for video every case spelling of each tag is listed; wave format tags are
// numbers and stay as they are. Empty when the table does not read back as
// expected.
std::vector<std::uint32_t> DecodableTags(const AVCodecTag* table, bool video) {
    std::set<std::uint32_t> tags;
    const AVCodecTag* const tables[] = {table, nullptr};
    const auto* entry = reinterpret_cast<const RiffTagMirror*>(table);
    for (std::size_t i = 0; entry && i < kMaxRiffTags && entry[i].id != AV_CODEC_ID_NONE; ++i) {
        const unsigned int tag = entry[i].tag;
        const AVCodecID id = av_codec_get_id(tables, tag);
        if (id == AV_CODEC_ID_NONE)
            return {};  // the mirror does not fit this libavformat
        if (!avcodec_find_decoder(id) || tag == 0)
            continue;
        tags.insert(tag);
        if (video)
            AddCaseVariants(tag, tags);
    }
    return {tags.begin(), tags.end()};
}

std::vector<media::MediaType> Patterns(const media::Guid& major,
                                       const std::vector<std::uint32_t>& tags) {
    std::vector<media::MediaType> types;
    if (tags.empty()) {
        // Without the table, offer the decoder for the whole major type; its
        // own type check still refuses what it cannot decode.
        media::MediaType any;
        any.majorType = major;
        types.push_back(any);
        return types;
    }
    types.reserve(tags.size());
    for (std::uint32_t tag : tags) {
        media::MediaType t;
        t.majorType = major;
        t.subtype = media::FourccGuid(tag);
        types.push_back(std::move(t));
    }
    return types;
}

void Fill(media::FilterRegistry& registry) {
    media::FilterFactory video;
    video.name = kVideoDecoderFactoryName;
    video.classId = media::FourccGuid(media::MakeFourcc('M', 'V', 'D', 'V'));
    video.merit = media::kMeritNormal;
    std::vector<std::uint32_t> videoTags = DecodableTags(avformat_get_riff_video_tags(), true);
    std::vector<std::uint32_t> audioTags = DecodableTags(avformat_get_riff_audio_tags(), false);
    // RealMedia and VIVO name codecs that the RIFF tables do not hold.
    if (!videoTags.empty())
        for (std::uint32_t tag : ExtraDecodableTags(true)) videoTags.push_back(tag);
    if (!audioTags.empty())
        for (std::uint32_t tag : ExtraDecodableTags(false)) audioTags.push_back(tag);
    video.inputTypes = Patterns(media::kMediaTypeVideo, videoTags);
    // Streams that FFmpeg's RIFF tables cannot name travel under our own
    // subtype carrying FFmpeg's codec id.
    for (const media::Guid& g : FfmpegCodecSubtypes(true)) {
        media::MediaType t;
        t.majorType = media::kMediaTypeVideo;
        t.subtype = g;
        video.inputTypes.push_back(std::move(t));
    }
    video.create = [] { return std::make_shared<FfmpegVideoDecoder>(); };
    registry.Register(std::move(video));

    media::FilterFactory audio;
    audio.name = kAudioDecoderFactoryName;
    audio.classId = media::FourccGuid(media::MakeFourcc('M', 'V', 'D', 'A'));
    audio.merit = media::kMeritNormal;
    // Extensible formats name their codec inside the format block; the
    // decoder reads it from there.
    if (!audioTags.empty())
        audioTags.push_back(media::kWaveFormatExtensible);
    audio.inputTypes = Patterns(media::kMediaTypeAudio, audioTags);
    for (const media::Guid& g : FfmpegCodecSubtypes(false)) {
        media::MediaType t;
        t.majorType = media::kMediaTypeAudio;
        t.subtype = g;
        audio.inputTypes.push_back(std::move(t));
    }
    audio.create = [] { return std::make_shared<FfmpegAudioDecoder>(); };
    registry.Register(std::move(audio));
}

}  // namespace

std::shared_ptr<media::FilterRegistry> MakeDecoderRegistry() {
    InstallFfmpegLog();
    auto registry = std::make_shared<media::FilterRegistry>();
    Fill(*registry);
    return registry;
}

namespace {
// Built on first use; FilterRegistry guards itself, so packages may add to it
// while graphs read it.
const std::shared_ptr<media::FilterRegistry>& Shared() {
    static const std::shared_ptr<media::FilterRegistry> registry = MakeDecoderRegistry();
    return registry;
}
}  // namespace

std::shared_ptr<const media::FilterRegistry> SystemDecoders() {
    return Shared();
}

void AddPackageDecoder(media::FilterFactory factory) {
    Shared()->Register(std::move(factory));
}

bool RemovePackageDecoder(const media::Guid& classId) {
    return Shared()->Unregister(classId);
}

}  // namespace morvent
