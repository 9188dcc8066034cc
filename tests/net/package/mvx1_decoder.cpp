// A decoder package's library, built the way a package maker would: the
// "MVX1" format is planar 4:2:0 in I420 plane order (Y, U, V) under a tag of
// its own, which FFmpeg does not name. The decoder hands the planes on as
// YV12 (Y, V, U). Its registration entry adds it to the host's registry.
#include <cstdint>
#include <cstring>
#include <memory>

#include "pipeline/decoder_registry.h"
#include "platform/media/transform.h"

namespace {

using morvent::media::AllocatorProperties;
using morvent::media::MediaSample;
using morvent::media::MediaType;
using morvent::media::Status;

// Subtype of the accepted input; ParseInput compares the input type's subtype against FourccGuid
// of this tag.
constexpr std::uint32_t kTag = morvent::media::MakeFourcc('M', 'V', 'X', '1');
// Used both as the output subtype and as the compression code written at kBih + 16, so the two
// always agree.
constexpr std::uint32_t kYv12 = morvent::media::MakeFourcc('Y', 'V', '1', '2');
// Offset of the bitmap header inside a video-info format block; ParseInput reads the width at kBih
// + 4 and the height at kBih + 8.
constexpr std::size_t kBih = morvent::media::kVideoInfoHeaderPrefix;
// Smallest format block this code reads or writes; ParseInput turns away shorter ones before
// reading any size from them.
constexpr std::size_t kVideoInfoSize = kBih + morvent::media::kBitmapInfoHeaderSize;
// Upper bound for each side of the picture.
constexpr std::int32_t kMaxSide = 8192;
// The same GUID goes to the filter and to its factory; the package test removes the decoder again
// by this GUID.
const morvent::media::Guid kClassId =
    morvent::media::FourccGuid(morvent::media::MakeFourcc('M', 'X', '1', 'D'));

// Writes v little-endian, low byte first, into the four bytes from at; the caller keeps at + 4
// within f.size().
void Put32(std::vector<std::uint8_t>& f, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) f[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Width and height of an MVX1 input type; false for anything else.
bool ParseInput(const MediaType& t, std::int32_t& w, std::int32_t& h) {
    if (t.majorType != morvent::media::kMediaTypeVideo ||
        t.subtype != morvent::media::FourccGuid(kTag) ||
        t.formatType != morvent::media::kFormatVideoInfo || t.format.size() < kVideoInfoSize)
        return false;
    w = static_cast<std::int32_t>(morvent::media::FormatU32(t.format, kBih + 4));
    h = static_cast<std::int32_t>(morvent::media::FormatU32(t.format, kBih + 8));
    // A negative height inside the range is taken by its size, so -24 becomes 24; any other value
    // stays as read and must pass the check below.
    if (h < 0 && h > -kMaxSide)
        h = -h;
    // Both sides must be even because each chroma plane is half size each way: a 32 x 24 picture
    // has 16 x 12 chroma planes.
    return w > 0 && h > 0 && w <= kMaxSide && h <= kMaxSide && w % 2 == 0 && h % 2 == 0;
}

class Mvx1Decoder final : public morvent::media::TransformFilter {
public:
    Mvx1Decoder() : TransformFilter("MVX1 Decoder", kClassId) {}

protected:
    Status CheckInputType(const MediaType& type) override {
        std::int32_t w = 0, h = 0;
        // Only the answer matters here; the parsed sizes are thrown away.
        return ParseInput(type, w, h) ? Status::Ok : Status::TypeNotAccepted;
    }
    bool GetOutputType(std::size_t index, const MediaType& input, MediaType& out) override {
        std::int32_t w = 0, h = 0;
        // Exactly one output type is offered, at index 0, and none for an input ParseInput
        // refuses.
        if (index > 0 || !ParseInput(input, w, h))
            return false;
        // A full luma plane plus two quarter-size chroma planes: 32 x 24 gives 768 + 2 x 192 =
        // 1152 bytes, 12 bits per pixel, the value written at kBih + 14.
        const std::uint32_t size =
            static_cast<std::uint32_t>(w) * static_cast<std::uint32_t>(h) * 3 / 2;
        out = MediaType{};
        out.majorType = morvent::media::kMediaTypeVideo;
        out.subtype = morvent::media::FourccGuid(kYv12);
        out.fixedSizeSamples = true;
        out.sampleSize = size;
        out.formatType = morvent::media::kFormatVideoInfo;
        out.format.assign(kVideoInfoSize, 0);
        Put32(out.format, 8, static_cast<std::uint32_t>(w));
        Put32(out.format, 12, static_cast<std::uint32_t>(h));
        Put32(out.format, 24, static_cast<std::uint32_t>(w));
        Put32(out.format, 28, static_cast<std::uint32_t>(h));
        // The frame time is carried over from the input block unchanged.
        std::memcpy(out.format.data() + 40, input.format.data() + 40, 8);  // frame time
        Put32(out.format, kBih, 40);
        Put32(out.format, kBih + 4, static_cast<std::uint32_t>(w));
        Put32(out.format, kBih + 8, static_cast<std::uint32_t>(-h));  // top-down
        out.format[kBih + 12] = 1;
        out.format[kBih + 14] = 12;
        Put32(out.format, kBih + 16, kYv12);
        Put32(out.format, kBih + 20, size);
        return true;
    }
    Status CheckTransform(const MediaType& input, const MediaType& output) override {
        MediaType mine;
        // An output is accepted only with the YV12 subtype and the same width as the type this
        // decoder would offer; the height and other fields are not compared.
        if (!GetOutputType(0, input, mine) || output.subtype != mine.subtype ||
            output.format.size() < kVideoInfoSize ||
            morvent::media::FormatU32(output.format, kBih + 4) !=
                morvent::media::FormatU32(mine.format, kBih + 4))
            return Status::TypeNotAccepted;
        return Status::Ok;
    }
    AllocatorProperties OutputBuffers(const MediaType& output) override {
        AllocatorProperties p;
        // Two output buffers, each the fixed sample size from GetOutputType, so one buffer holds
        // one whole frame.
        p.count = 2;
        p.size = static_cast<std::int32_t>(output.sampleSize);
        p.alignment = 16;
        return p;
    }
    Status Transform(const MediaSample& in, MediaSample& out) override {
        MediaType type;
        std::int32_t w = 0, h = 0;
        // The sizes are read again from the connected input type on every frame; the filter keeps
        // no size of its own.
        if (Input().ConnectionMediaType(type) != Status::Ok || !ParseInput(type, w, h))
            return Status::Fail;
        const std::size_t luma = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
        const std::size_t chroma = luma / 4;
        if (in.ActualLength() < static_cast<std::int32_t>(luma + 2 * chroma) ||
            out.Size() < static_cast<std::int32_t>(luma + 2 * chroma))
            return Status::False;  // a short frame is dropped
        const std::uint8_t* src = in.Pointer();
        std::uint8_t* dst = out.Pointer();
        // Y is copied as it is; the two chroma copies then swap places, I420's U-then-V becoming
        // YV12's V-then-U.
        std::memcpy(dst, src, luma);
        std::memcpy(dst + luma, src + luma + chroma, chroma);  // V
        std::memcpy(dst + luma + chroma, src + luma, chroma);  // U
        // The output length is one whole frame even when the input sample was longer.
        out.SetActualLength(static_cast<std::int32_t>(luma + 2 * chroma));
        return Status::Ok;
    }
};

}  // namespace

extern "C" __attribute__((visibility("default"))) int MorventRegisterServer(
    std::uint32_t hostAbi, morvent::DecoderPackageHost* host) {
    // A host built for another ABI, or no host at all, gets -1 and nothing is registered.
    if (hostAbi != morvent::kDecoderPackageAbi || !host)
        return -1;
    morvent::media::FilterFactory f;
    f.name = "MVX1 Decoder";
    f.classId = kClassId;
    f.merit = morvent::media::kMeritNormal;
    MediaType in;
    in.majorType = morvent::media::kMediaTypeVideo;
    in.subtype = morvent::media::FourccGuid(kTag);
    // Only the major type and subtype are registered; width and height are checked when the filter
    // connects.
    f.inputTypes.push_back(in);
    // Every call makes a new decoder instance.
    f.create = [] { return std::make_shared<Mvx1Decoder>(); };
    host->AddDecoder(std::move(f));
    return 0;
}
