#include "pipeline/ffmpeg_decoder.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <utility>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace morvent {

int VideoDecoderThreads(unsigned cores) {
    // One more than the cores, as mpv and FFmpeg's own choice do: on a busy
    // machine every runnable thread gets its share, and a decoder with fewer
    // threads than its neighbours falls behind the film. Beyond four, frame
    // threads only add delay and pictures held in memory.
    return static_cast<int>(std::clamp<unsigned>(cores + 1, 2, kMaxVideoDecoderThreads));
}

using media::MediaSample;
using media::MediaType;
using media::SamplePtr;
using media::Status;

namespace {

constexpr std::uint32_t kYv12 = media::MakeFourcc('Y', 'V', '1', '2');
constexpr std::uint32_t kYuy2 = media::MakeFourcc('Y', 'U', 'Y', '2');
constexpr std::size_t kBih = media::kVideoInfoHeaderPrefix;  // bitmap header offset
constexpr std::size_t kVideoInfoSize = 88;

void Put32(std::vector<std::uint8_t>& f, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) f[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void Put16(std::vector<std::uint8_t>& f, std::size_t at, std::uint16_t v) {
    f[at] = static_cast<std::uint8_t>(v);
    f[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

int BitsOf(const media::Guid& subtype) {
    if (subtype == media::FourccGuid(kYv12))
        return 12;
    if (subtype == media::FourccGuid(kYuy2))
        return 16;
    return 32;
}

// Bytes of one picture in an output subtype: rows rounded up to four bytes
// for the packed types, the three planes of 4:2:0 for YV12.
std::int64_t ImageSize(const media::Guid& subtype, std::int32_t w, std::int32_t h) {
    if (subtype == media::FourccGuid(kYv12))
        return std::int64_t{w} * h + 2 * std::int64_t{(w + 1) / 2} * ((h + 1) / 2);
    std::int64_t row = ((std::int64_t{w} * BitsOf(subtype) / 8 - 1) / 4 + 1) * 4;
    return row * h;
}

// One compressed frame (or several whole ones) for the decoder.
struct PacketData {
    const std::uint8_t* data = nullptr;
    std::int32_t size = 0;
    std::int64_t pts = AV_NOPTS_VALUE;
    bool key = false;
    std::uint32_t trimStart = 0;  // decoded frames to drop, as MediaSample::SetTrim
    std::uint32_t trimEnd = 0;
};

PacketData PacketOf(const MediaSample& sample) {
    PacketData p;
    p.data = sample.Pointer();
    p.size = sample.ActualLength();
    media::ReferenceTime start = 0, stop = 0;
    if (media::Succeeded(sample.GetTime(start, stop)))
        p.pts = start;
    p.key = sample.IsSyncPoint();
    p.trimStart = sample.TrimStart();
    p.trimEnd = sample.TrimEnd();
    return p;
}

void PutLe32(std::uint8_t* at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Feeds one packet to the decoder and hands on every frame that is ready. A
// damaged packet is counted and skipped: the next key frame recovers. When
// the decoder is full it first gives up the frames it holds. A trim travels
// as the skip-samples side data, which libavcodec applies to the frames it
// decodes from the packet.
template <typename Deliver>
Status DecodePacket(AVCodecContext* ctx, AVPacket* packet, const PacketData& in,
                    std::int64_t& errors, Deliver deliver) {
    if (!ctx)
        return Status::WrongState;
    av_packet_unref(packet);
    if (in.size <= 0)
        return Status::Ok;
    if (av_new_packet(packet, in.size) < 0)
        return Status::OutOfMemory;
    std::memcpy(packet->data, in.data, static_cast<std::size_t>(in.size));
    packet->pts = in.pts;
    if (in.key)
        packet->flags |= AV_PKT_FLAG_KEY;
    if (in.trimStart != 0 || in.trimEnd != 0) {
        std::uint8_t* side = av_packet_new_side_data(packet, AV_PKT_DATA_SKIP_SAMPLES, 10);
        if (!side) {
            av_packet_unref(packet);
            return Status::OutOfMemory;
        }
        PutLe32(side, in.trimStart);
        PutLe32(side + 4, in.trimEnd);
        side[8] = side[9] = 0;  // no reason given
    }
    int r = avcodec_send_packet(ctx, packet);
    if (r == AVERROR(EAGAIN)) {
        if (Status s = deliver(); s != Status::Ok)
            return s;
        r = avcodec_send_packet(ctx, packet);
    }
    av_packet_unref(packet);
    if (r < 0) {
        ++errors;
        return Status::Ok;
    }
    return deliver();
}

}  // namespace

Status FfmpegDecoderFilter::OnPause(media::FilterState from) {
    if (from != media::FilterState::Stopped)
        return Status::Ok;
    std::lock_guard lock(StreamLock());
    return Open();
}

void FfmpegDecoderFilter::OnStop() {
    // A sample still being decoded holds the stream lock; wait for it.
    std::lock_guard lock(StreamLock());
    Close();
}

Status FfmpegDecoderFilter::OpenCodec(const std::vector<std::uint8_t>& extradata) {
    if (!extradata.empty()) {
        // libavcodec reads past the end of the codec data in wide steps.
        m_ctx->extradata =
            static_cast<std::uint8_t*>(av_mallocz(extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!m_ctx->extradata) {
            Close();
            return Status::OutOfMemory;
        }
        std::memcpy(m_ctx->extradata, extradata.data(), extradata.size());
        m_ctx->extradata_size = static_cast<int>(extradata.size());
    }
    if (avcodec_open2(m_ctx, m_ctx->codec, nullptr) < 0) {
        Close();
        return Status::Fail;
    }
    m_framesOut = 0;
    m_errors = 0;
    return Status::Ok;
}

Status FfmpegDecoderFilter::AllocateCodec(int codecId) {
    const AVCodec* codec = avcodec_find_decoder(static_cast<AVCodecID>(codecId));
    if (!codec)
        return Status::TypeNotAccepted;
    m_ctx = avcodec_alloc_context3(codec);
    m_frame = av_frame_alloc();
    m_packet = av_packet_alloc();
    if (!m_ctx || !m_frame || !m_packet) {
        Close();
        return Status::OutOfMemory;
    }
    return Status::Ok;
}

Status FfmpegDecoderFilter::Receive(const SamplePtr& sample) {
    return DecodePacket(m_ctx, m_packet, PacketOf(*sample), m_errors,
                        [this] { return DeliverFrames(); });
}

Status FfmpegDecoderFilter::OnEndOfStream() {
    if (!m_ctx)
        return Status::Ok;
    // Drain what the decoder still holds, then make it ready for more data
    // (after a seek the stream goes on).
    avcodec_send_packet(m_ctx, nullptr);
    Status s = DeliverFrames();
    avcodec_flush_buffers(m_ctx);
    return s;
}

void FfmpegDecoderFilter::OnEndFlush() {
    if (m_ctx)
        avcodec_flush_buffers(m_ctx);
}

const media::Guid FfmpegVideoDecoder::kOutputSubtypes[3] = {
    media::FourccGuid(kYv12), media::FourccGuid(kYuy2), media::kSubtypeRgb32};

namespace {
// Codec tags of containers other than AVI that FFmpeg's RIFF tables do not
// hold: RealMedia's video and "cook", VIVO's H.263 and its two audio codecs.
struct ExtraTag {
    std::uint32_t tag;
    const char* decoder;
    bool video;
};
constexpr ExtraTag kExtraTags[] = {
    {media::MakeFourcc('R', 'V', '1', '0'), "rv10", true},
    {media::MakeFourcc('R', 'V', '2', '0'), "rv20", true},
    {media::MakeFourcc('R', 'V', '3', '0'), "rv30", true},
    {media::MakeFourcc('R', 'V', '4', '0'), "rv40", true},
    {media::MakeFourcc('v', 'i', 'v', 'o'), "h263", true},
    {media::MakeFourcc('c', 'o', 'o', 'k'), "cook", false},
    {0x0111, "g723_1", false},
    {0x0112, "siren", false},
};

int ExtraCodec(std::uint32_t tag, bool video) {
    for (const ExtraTag& e : kExtraTags) {
        if (e.tag == tag && e.video == video) {
            const AVCodec* c = avcodec_find_decoder_by_name(e.decoder);
            return c ? static_cast<int>(c->id) : 0;
        }
    }
    return 0;
}
}  // namespace

std::vector<std::uint32_t> ExtraDecodableTags(bool video) {
    std::vector<std::uint32_t> tags;
    for (const ExtraTag& e : kExtraTags)
        if (e.video == video && ExtraCodec(e.tag, video) != 0)
            tags.push_back(e.tag);
    return tags;
}

int VideoCodecForFourcc(std::uint32_t fourcc) {
    if (int extra = ExtraCodec(fourcc, true); extra != 0)
        return extra;
    const AVCodecTag* const tags[] = {avformat_get_riff_video_tags(), nullptr};
    for (int pass = 0; pass < 2; ++pass) {
        std::uint32_t cc = fourcc;
        if (pass == 1) {
            // Files write the same codec's FOURCC in either case.
            cc = 0;
            for (int i = 0; i < 4; ++i)
                cc |= static_cast<std::uint32_t>(
                          std::toupper(static_cast<unsigned char>(fourcc >> (8 * i))))
                      << (8 * i);
        }
        AVCodecID id = av_codec_get_id(tags, cc);
        if (id != AV_CODEC_ID_NONE && avcodec_find_decoder(id))
            return static_cast<int>(id);
    }
    return 0;
}

namespace {
// {codec id-4D56-4646-8000-00AA00389B71}: "MV" "FF" in the middle words keeps
// it apart from the FOURCC subtypes, whose middle words are 0 and 0x10.
constexpr std::uint16_t kOwnSubtypeData2 = 0x4D56;
constexpr std::uint16_t kOwnSubtypeData3 = 0x4646;
}  // namespace

media::Guid FfmpegCodecSubtype(int codecId) {
    media::Guid g = media::FourccGuid(static_cast<std::uint32_t>(codecId));
    g.data2 = kOwnSubtypeData2;
    g.data3 = kOwnSubtypeData3;
    return g;
}

int CodecOfFfmpegSubtype(const media::Guid& subtype) {
    if (subtype.data2 != kOwnSubtypeData2 || subtype.data3 != kOwnSubtypeData3 ||
        subtype != FfmpegCodecSubtype(static_cast<int>(subtype.data1)) || subtype.data1 == 0 ||
        subtype.data1 > 0xFFFFFF)
        return 0;
    auto id = static_cast<AVCodecID>(subtype.data1);
    return avcodec_find_decoder(id) ? static_cast<int>(id) : 0;
}

std::vector<media::Guid> FfmpegCodecSubtypes(bool video) {
    std::vector<media::Guid> subtypes;
    const AVMediaType kind = video ? AVMEDIA_TYPE_VIDEO : AVMEDIA_TYPE_AUDIO;
    void* it = nullptr;
    while (const AVCodec* c = av_codec_iterate(&it)) {
        media::Guid g = FfmpegCodecSubtype(static_cast<int>(c->id));
        if (av_codec_is_decoder(c) && c->type == kind &&
            std::find(subtypes.begin(), subtypes.end(), g) == subtypes.end())
            subtypes.push_back(g);
    }
    return subtypes;
}

FfmpegVideoDecoder::FfmpegVideoDecoder()
    : FfmpegDecoderFilter("Morvent Video Decoder",
                          media::FourccGuid(media::MakeFourcc('M', 'V', 'D', 'V'))) {}

FfmpegVideoDecoder::~FfmpegVideoDecoder() {
    Stop();
    Close();
}

bool FfmpegVideoDecoder::ParseInput(const MediaType& type, InputInfo& in) {
    if (type.majorType != media::kMediaTypeVideo || type.formatType != media::kFormatVideoInfo ||
        type.format.size() < kVideoInfoSize)
        return false;
    const auto& f = type.format;
    std::uint32_t biSize = media::FormatU32(f, kBih);
    in.width = static_cast<std::int32_t>(media::FormatU32(f, kBih + 4));
    in.height = static_cast<std::int32_t>(media::FormatU32(f, kBih + 8));
    if (in.height < 0 && in.height != INT32_MIN)
        in.height = -in.height;
    if (in.width <= 0 || in.height <= 0 || in.width > kMaxDecodedDimension ||
        in.height > kMaxDecodedDimension)
        return false;
    in.fourcc = media::FormatU32(f, kBih + 16);
    in.bits = media::FormatU16(f, kBih + 14);
    if (int own = CodecOfFfmpegSubtype(type.subtype); own != 0) {
        in.codec = own;
    } else {
        if (in.fourcc == 0)
            in.fourcc = media::FourccOfGuid(type.subtype);
        in.codec = VideoCodecForFourcc(in.fourcc);
    }
    if (in.codec == 0)
        return false;
    // Codec private data follows the 40-byte bitmap header inside the block.
    std::size_t headerEnd = kBih + 40;
    std::size_t declaredEnd = kBih + std::max<std::uint32_t>(biSize, 40);
    std::size_t end = std::min(f.size(), declaredEnd > headerEnd ? declaredEnd : f.size());
    if (end > headerEnd && end - headerEnd <= kMaxCodecExtradata)
        in.extradata.assign(f.begin() + headerEnd, f.begin() + end);
    return true;
}

Status FfmpegVideoDecoder::CheckInputType(const MediaType& type) {
    InputInfo in;
    return ParseInput(type, in) ? Status::Ok : Status::TypeNotAccepted;
}

bool FfmpegVideoDecoder::GetOutputType(std::size_t index, const MediaType& input,
                                       MediaType& output) {
    InputInfo in;
    if (index >= std::size(kOutputSubtypes) || !ParseInput(input, in))
        return false;
    const media::Guid& sub = kOutputSubtypes[index];
    std::int64_t size = ImageSize(sub, in.width, in.height);
    if (size > media::kMaxAllocatorBufferSize)
        return false;
    output = MediaType{};
    output.majorType = media::kMediaTypeVideo;
    output.subtype = sub;
    output.fixedSizeSamples = true;
    output.sampleSize = static_cast<std::uint32_t>(size);
    output.formatType = media::kFormatVideoInfo;
    output.format.assign(kVideoInfoSize, 0);
    auto& f = output.format;
    Put32(f, 8, static_cast<std::uint32_t>(in.width));  // source rectangle
    Put32(f, 12, static_cast<std::uint32_t>(in.height));
    Put32(f, 24, static_cast<std::uint32_t>(in.width));  // target rectangle
    Put32(f, 28, static_cast<std::uint32_t>(in.height));
    std::copy(input.format.begin() + 40, input.format.begin() + 48, f.begin() + 40);
    Put32(f, kBih, 40);
    Put32(f, kBih + 4, static_cast<std::uint32_t>(in.width));
    // YUV pictures run top-down (negative height), RGB bottom-up.
    bool rgb = sub == media::kSubtypeRgb32;
    Put32(f, kBih + 8, static_cast<std::uint32_t>(rgb ? in.height : -in.height));
    Put16(f, kBih + 12, 1);
    Put16(f, kBih + 14, static_cast<std::uint16_t>(BitsOf(sub)));
    Put32(f, kBih + 16, rgb ? 0 : media::FourccOfGuid(sub));
    Put32(f, kBih + 20, static_cast<std::uint32_t>(size));
    return true;
}

Status FfmpegVideoDecoder::CheckTransform(const MediaType& input, const MediaType& output) {
    InputInfo in;
    if (!ParseInput(input, in))
        return Status::TypeNotAccepted;
    for (std::size_t i = 0; i < std::size(kOutputSubtypes); ++i) {
        MediaType mine;
        if (GetOutputType(i, input, mine) && mine.subtype == output.subtype) {
            if (output.majorType != media::kMediaTypeVideo ||
                output.formatType != media::kFormatVideoInfo ||
                output.format.size() < kVideoInfoSize)
                return Status::TypeNotAccepted;
            auto w = static_cast<std::int32_t>(media::FormatU32(output.format, kBih + 4));
            auto h = static_cast<std::int32_t>(media::FormatU32(output.format, kBih + 8));
            if (w != in.width || (h != in.height && h != -in.height))
                return Status::TypeNotAccepted;
            return Status::Ok;
        }
    }
    return Status::TypeNotAccepted;
}

media::AllocatorProperties FfmpegVideoDecoder::OutputBuffers(const MediaType& output) {
    media::AllocatorProperties p;
    p.count = 4;
    p.size = static_cast<std::int32_t>(output.sampleSize);
    p.alignment = 16;
    return p;
}

Status FfmpegVideoDecoder::Transform(const MediaSample&, MediaSample&) {
    // Receive is overridden: a compressed sample gives any number of pictures.
    return Status::NotImpl;
}

Status FfmpegVideoDecoder::Open() {
    Close();
    MediaType type;
    if (Input().ConnectionMediaType(type) != Status::Ok)
        return Status::NotConnected;
    InputInfo in;
    if (!ParseInput(type, in))
        return Status::TypeNotAccepted;
    if (Status a = AllocateCodec(in.codec); a != Status::Ok)
        return a;
    m_ctx->width = in.width;
    m_ctx->height = in.height;
    m_ctx->codec_tag = in.fourcc;
    m_ctx->bits_per_coded_sample = in.bits;
    m_ctx->pkt_timebase = AVRational{1, static_cast<int>(kUnitsPerSecond)};
    m_ctx->thread_count = VideoDecoderThreads(std::thread::hardware_concurrency());
    return OpenCodec(in.extradata);
}

Status FfmpegVideoDecoder::Receive(const SamplePtr& sample) {
    media::ReferenceTime start = 0, stop = 0;
    const bool timed = sample->ActualLength() > 0 && media::Succeeded(sample->GetTime(start, stop));
    if (timed) {
        m_pendingTimes.insert(start);
        // A codec that swallows samples without pictures (dropped or
        // damaged frames) must not make the set grow without end.
        while (m_pendingTimes.size() > kMaxPendingPictureTimes)
            m_pendingTimes.erase(m_pendingTimes.begin());
    }
    const std::int64_t errorsBefore = m_errors;
    Status s = FfmpegDecoderFilter::Receive(sample);
    // A sample the codec refused gives no picture: its time goes too.
    if (timed && m_errors != errorsBefore) {
        if (auto it = m_pendingTimes.find(start); it != m_pendingTimes.end())
            m_pendingTimes.erase(it);
    }
    return s;
}

Status FfmpegVideoDecoder::OnEndOfStream() {
    Status s = FfmpegDecoderFilter::OnEndOfStream();
    m_pendingTimes.clear();
    return s;
}

void FfmpegVideoDecoder::OnEndFlush() {
    FfmpegDecoderFilter::OnEndFlush();
    m_pendingTimes.clear();
}

void FfmpegVideoDecoder::Close() {
    m_pendingTimes.clear();
    avcodec_free_context(&m_ctx);
    av_frame_free(&m_frame);
    av_packet_free(&m_packet);
    sws_freeContext(m_sws);
    m_sws = nullptr;
}

Status FfmpegVideoDecoder::DeliverFrames() {
    for (;;) {
        int r = avcodec_receive_frame(m_ctx, m_frame);
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
            return Status::Ok;
        if (r < 0) {
            ++m_errors;
            return Status::Ok;
        }
        SamplePtr out;
        Status s = Output().GetDeliveryBuffer(out);
        if (s != Status::Ok) {
            av_frame_unref(m_frame);
            return s;
        }
        bool ok = ConvertFrame(*out);
        std::int64_t pts = m_frame->best_effort_timestamp;
        if (!m_pendingTimes.empty()) {
            pts = *m_pendingTimes.begin();
            m_pendingTimes.erase(m_pendingTimes.begin());
        }
        av_frame_unref(m_frame);
        if (!ok) {
            ++m_errors;
            continue;
        }
        if (pts != AV_NOPTS_VALUE)
            out->SetTime(&pts, nullptr);
        out->SetSyncPoint(true);  // every decoded picture stands alone
        ++m_framesOut;
        s = Output().Deliver(out);
        if (s != Status::Ok)
            return s;
    }
}

bool FfmpegVideoDecoder::ConvertFrame(MediaSample& out) {
    MediaType type;
    if (Output().ConnectionMediaType(type) != Status::Ok || m_frame->width <= 0 ||
        m_frame->height <= 0)
        return false;
    const auto w = static_cast<std::int32_t>(media::FormatU32(type.format, kBih + 4));
    auto h = static_cast<std::int32_t>(media::FormatU32(type.format, kBih + 8));
    h = h < 0 ? -h : h;
    std::int64_t size = ImageSize(type.subtype, w, h);
    if (size > out.Size())
        return false;
    std::uint8_t* dst = out.Pointer();
    const std::int32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    auto fmt = static_cast<AVPixelFormat>(m_frame->format);

    if (type.subtype == kOutputSubtypes[0] && fmt == AV_PIX_FMT_YUV420P && m_frame->width == w &&
        m_frame->height == h) {
        // The native path: the decoder's planes copied as they are, V before U.
        std::uint8_t* planes[3] = {dst, dst + std::int64_t{w} * h + std::int64_t{cw} * ch,
                                   dst + std::int64_t{w} * h};
        const int widths[3] = {w, cw, cw}, heights[3] = {h, ch, ch};
        for (int p = 0; p < 3; ++p)
            for (int y = 0; y < heights[p]; ++y)
                std::memcpy(planes[p] + std::int64_t{y} * widths[p],
                            m_frame->data[p] + std::int64_t{y} * m_frame->linesize[p],
                            static_cast<std::size_t>(widths[p]));
        return out.SetActualLength(static_cast<std::int32_t>(size)) == Status::Ok;
    }

    std::uint8_t* planes[4] = {};
    int strides[4] = {};
    AVPixelFormat target;
    if (type.subtype == kOutputSubtypes[0]) {
        target = AV_PIX_FMT_YUV420P;
        planes[0] = dst;
        planes[1] = dst + std::int64_t{w} * h + std::int64_t{cw} * ch;  // U after V
        planes[2] = dst + std::int64_t{w} * h;
        strides[0] = w;
        strides[1] = strides[2] = cw;
    } else {
        int row = static_cast<int>(size / h);
        if (type.subtype == kOutputSubtypes[1]) {
            target = AV_PIX_FMT_YUYV422;
            planes[0] = dst;
            strides[0] = row;
        } else {
            // RGB32 is stored bottom-up: start at the last row, step backwards.
            target = AV_PIX_FMT_BGRA;
            planes[0] = dst + std::int64_t{row} * (h - 1);
            strides[0] = -row;
        }
    }
    m_sws = sws_getCachedContext(m_sws, m_frame->width, m_frame->height, fmt, w, h, target,
                                 SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!m_sws)
        return false;
    sws_scale(m_sws, m_frame->data, m_frame->linesize, 0, m_frame->height, planes, strides);
    return out.SetActualLength(static_cast<std::int32_t>(size)) == Status::Ok;
}

std::vector<media::PropertyPage> FfmpegVideoDecoder::PropertyPages() {
    MediaType type;
    InputInfo in;
    std::string codec = "-";
    if (Input().ConnectionMediaType(type) == Status::Ok && ParseInput(type, in))
        codec = avcodec_get_name(static_cast<AVCodecID>(in.codec));
    std::lock_guard lock(StreamLock());
    return {{"Decoder",
             {{"Codec", codec},
              {"FOURCC", media::FourccText(in.fourcc)},
              {"Size", std::to_string(in.width) + "x" + std::to_string(in.height)},
              {"Pictures", std::to_string(m_framesOut)},
              {"Errors", std::to_string(m_errors)}}}};
}

// ---- audio ----

int AudioCodecForTag(std::uint32_t tag) {
    if (int extra = ExtraCodec(tag, false); extra != 0)
        return extra;
    const AVCodecTag* const tags[] = {avformat_get_riff_audio_tags(), nullptr};
    AVCodecID id = av_codec_get_id(tags, tag);
    return id != AV_CODEC_ID_NONE && avcodec_find_decoder(id) ? static_cast<int>(id) : 0;
}

namespace {

constexpr std::uint32_t kWaveFormatIeeeFloat = 3;

// Integer and float PCM share one tag each for every sample width; the width
// is the container's: the block of one frame over the channels (which also
// covers a 24-bit container holding 20 valid bits), else the bits rounded up
// to bytes. 0 for other tags or widths no decoder takes.
int PcmCodec(std::uint32_t tag, int bits, int channels, int blockAlign) {
    if (tag != media::kWaveFormatPcm && tag != kWaveFormatIeeeFloat)
        return 0;
    int bytes = (bits + 7) / 8;
    if (channels > 0 && blockAlign > 0 && blockAlign % channels == 0)
        bytes = blockAlign / channels;
    AVCodecID id = AV_CODEC_ID_NONE;
    if (tag == kWaveFormatIeeeFloat) {
        id = bytes == 4 ? AV_CODEC_ID_PCM_F32LE : bytes == 8 ? AV_CODEC_ID_PCM_F64LE : id;
    } else {
        switch (bytes) {
            case 1:
                id = AV_CODEC_ID_PCM_U8;
                break;  // 8-bit wave data is unsigned
            case 2:
                id = AV_CODEC_ID_PCM_S16LE;
                break;
            case 3:
                id = AV_CODEC_ID_PCM_S24LE;
                break;
            case 4:
                id = AV_CODEC_ID_PCM_S32LE;
                break;
            case 8:
                id = AV_CODEC_ID_PCM_S64LE;
                break;
            default:
                break;
        }
    }
    return id != AV_CODEC_ID_NONE ? static_cast<int>(id) : 0;
}

}  // namespace

FfmpegAudioDecoder::FfmpegAudioDecoder()
    : FfmpegDecoderFilter("Morvent Audio Decoder",
                          media::FourccGuid(media::MakeFourcc('M', 'V', 'D', 'A'))) {}

FfmpegAudioDecoder::~FfmpegAudioDecoder() {
    Stop();
    Close();
}

bool FfmpegAudioDecoder::ParseInput(const MediaType& type, InputInfo& in) {
    if (type.majorType != media::kMediaTypeAudio || type.formatType != media::kFormatWaveFormatEx ||
        type.format.size() < media::kWaveFormatExSize)
        return false;
    const auto& f = type.format;
    in.tag = media::FormatU16(f, 0);
    in.channels = media::FormatU16(f, 2);
    in.rate = media::FormatU32(f, 4);
    in.avgBytes = media::FormatU32(f, 8);
    in.blockAlign = media::FormatU16(f, 12);
    in.bits = media::FormatU16(f, 14);
    std::size_t cbSize = media::FormatU16(f, 16);
    if (in.channels < 1 || in.channels > kMaxAudioChannels || in.rate < 1 ||
        in.rate > kMaxAudioRate)
        return false;
    // Extra bytes as far as both cbSize and the block reach.
    std::size_t rest = f.size() - media::kWaveFormatExSize;
    std::size_t extra = cbSize == kWaveExtraFollows ? rest : std::min(cbSize, rest);
    if (in.tag == media::kWaveFormatExtensible) {
        // The sub-format GUID's first word is the real tag. Without it the
        // stream's codec is unknown: the tag itself must not be looked up,
        // since FFmpeg's tables give 0xFFFE to a 1-bit codec (a 2 s clip of
        // PCM decoded that way lasts 24 s).
        if (extra < 22)
            return false;
        in.tag = media::FormatU32(f, 24);
        extra = 0;
    }
    int own = CodecOfFfmpegSubtype(type.subtype);
    in.codec = own != 0 ? own : AudioCodecForTag(in.tag);
    // Codecs without a wave format tag ("cook") are named by the subtype.
    if (in.codec == 0 && in.tag == 0)
        in.codec = AudioCodecForTag(media::FourccOfGuid(type.subtype));
    if (int pcm = PcmCodec(in.tag, in.bits, in.channels, in.blockAlign); own == 0 && pcm != 0)
        in.codec = pcm;
    if (in.codec == 0)
        return false;
    // A source whose audio samples are of a fixed size cuts the stream into
    // byte ranges (AVI chunks), not frames.
    in.unframed = type.fixedSizeSamples;
    if (extra > 0 && extra <= kMaxCodecExtradata)
        in.extradata.assign(f.begin() + media::kWaveFormatExSize,
                            f.begin() + media::kWaveFormatExSize + extra);
    return true;
}

Status FfmpegAudioDecoder::CheckInputType(const MediaType& type) {
    InputInfo in;
    return ParseInput(type, in) ? Status::Ok : Status::TypeNotAccepted;
}

bool FfmpegAudioDecoder::GetOutputType(std::size_t index, const MediaType& input,
                                       MediaType& output) {
    InputInfo in;
    if (index > 0 || !ParseInput(input, in))
        return false;
    output = MediaType{};
    output.majorType = media::kMediaTypeAudio;
    output.subtype = media::FourccGuid(media::kWaveFormatPcm);
    output.fixedSizeSamples = true;
    output.sampleSize = static_cast<std::uint32_t>(in.channels * 2);
    output.formatType = media::kFormatWaveFormatEx;
    output.format.assign(media::kWaveFormatExSize, 0);
    auto& f = output.format;
    Put16(f, 0, media::kWaveFormatPcm);
    Put16(f, 2, static_cast<std::uint16_t>(in.channels));
    Put32(f, 4, in.rate);
    Put32(f, 8, in.rate * static_cast<std::uint32_t>(in.channels) * 2);
    Put16(f, 12, static_cast<std::uint16_t>(in.channels * 2));
    Put16(f, 14, 16);
    return true;
}

Status FfmpegAudioDecoder::CheckTransform(const MediaType& input, const MediaType& output) {
    MediaType mine;
    if (!GetOutputType(0, input, mine))
        return Status::TypeNotAccepted;
    return output.majorType == mine.majorType && output.subtype == mine.subtype &&
                   output.formatType == mine.formatType && output.format.size() >= 18 &&
                   std::equal(mine.format.begin(), mine.format.begin() + 16, output.format.begin())
               ? Status::Ok
               : Status::TypeNotAccepted;
}

media::AllocatorProperties FfmpegAudioDecoder::OutputBuffers(const MediaType& output) {
    // A quarter of a second per buffer; longer frames are split.
    std::uint32_t perSecond = media::FormatU32(output.format, 8);
    media::AllocatorProperties p;
    p.count = 8;
    p.size = static_cast<std::int32_t>(std::max<std::uint32_t>(perSecond / 4, 4096));
    p.alignment = 16;
    return p;
}

Status FfmpegAudioDecoder::Transform(const MediaSample&, MediaSample&) {
    return Status::NotImpl;  // Receive is overridden
}

Status FfmpegAudioDecoder::Open() {
    Close();
    MediaType type;
    if (Input().ConnectionMediaType(type) != Status::Ok)
        return Status::NotConnected;
    InputInfo in;
    if (!ParseInput(type, in))
        return Status::TypeNotAccepted;
    if (Status a = AllocateCodec(in.codec); a != Status::Ok)
        return a;
    av_channel_layout_default(&m_ctx->ch_layout, in.channels);
    m_ctx->sample_rate = static_cast<int>(in.rate);
    m_ctx->block_align = in.blockAlign;
    m_ctx->bits_per_coded_sample = in.bits;
    m_ctx->bit_rate = std::int64_t{in.avgBytes} * 8;
    m_ctx->codec_tag = in.tag;
    m_ctx->pkt_timebase = AVRational{1, static_cast<int>(kUnitsPerSecond)};
    if (Status s = OpenCodec(in.extradata); s != Status::Ok)
        return s;
    // Raw AAC (codec data in the header) must arrive in whole frames, as
    // FLAC must; the parsers of both would only break them.
    const bool parse = in.unframed && in.codec != AV_CODEC_ID_FLAC &&
                       !(in.codec == AV_CODEC_ID_AAC && !in.extradata.empty());
    m_parser = parse ? av_parser_init(in.codec) : nullptr;
    m_in = std::move(in);
    ResetParser();
    return Status::Ok;
}

void FfmpegAudioDecoder::ResetParser() {
    m_blocks.clear();
    m_receivedBytes = m_parsedBytes = 0;
    m_nextTime = AV_NOPTS_VALUE;
    if (!m_parser)
        return;
    // A parser has no reset of its own; a fresh one forgets the bytes held.
    const int codec = m_parser->parser->codec_ids[0];
    av_parser_close(m_parser);
    m_parser = av_parser_init(codec);
}

Status FfmpegAudioDecoder::Receive(const SamplePtr& sample) {
    // The bytes before a jump and after it belong to no common frame.
    if (sample->IsDiscontinuity())
        ResetParser();
    if (!m_parser)
        return FfmpegDecoderFilter::Receive(sample);
    if (!m_ctx)
        return Status::WrongState;
    PacketData in = PacketOf(*sample);
    if (in.size <= 0)
        return Status::Ok;
    if (in.pts != AV_NOPTS_VALUE) {
        m_blocks.push_back({m_receivedBytes, m_receivedBytes + in.size, in.pts, false});
        // Bytes that never make a frame must not make the list grow without end.
        if (m_blocks.size() > kMaxPendingBlockTimes)
            m_blocks.pop_front();
    }
    m_receivedBytes += in.size;
    // Parsers read a little past the end of their input.
    m_parseInput.assign(in.data, in.data + in.size);
    m_parseInput.resize(static_cast<std::size_t>(in.size) + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    return Parse(m_parseInput.data(), in.size, in.trimStart, in.trimEnd);
}

std::int64_t FfmpegAudioDecoder::FrameTime(std::int64_t frameStart) {
    while (!m_blocks.empty() && m_blocks.front().end <= frameStart) m_blocks.pop_front();
    if (m_blocks.empty() || m_blocks.front().start > frameStart || m_blocks.front().used)
        return AV_NOPTS_VALUE;
    ParsedBlock& b = m_blocks.front();
    b.used = true;
    // The block's time is that of its first byte; the frame starts later by
    // the bytes before it, at the stream's byte rate.
    const std::int64_t into = frameStart - b.start;
    return m_in.avgBytes > 0 ? b.time + into * kUnitsPerSecond / m_in.avgBytes : b.time;
}

Status FfmpegAudioDecoder::Parse(const std::uint8_t* data, std::int32_t size,
                                 std::uint32_t trimStart, std::uint32_t trimEnd) {
    const bool flushing = size == 0;
    for (;;) {
        std::uint8_t* frame = nullptr;
        int frameSize = 0;
        int used = av_parser_parse2(m_parser, m_ctx, &frame, &frameSize, data, size, AV_NOPTS_VALUE,
                                    AV_NOPTS_VALUE, -1);
        used = std::clamp(used, 0, size);
        data += used;
        size -= used;
        m_parsedBytes += used;
        if (frameSize > 0) {
            // A frame ends where the parser stopped taking bytes. The first
            // frame that starts in a block takes the block's time; those
            // after it follow on from the samples decoded before them.
            PacketData p;
            p.data = frame;
            p.size = frameSize;
            p.pts = FrameTime(std::max<std::int64_t>(m_parsedBytes - frameSize, 0));
            p.key = true;
            p.trimStart = std::exchange(trimStart, 0);
            p.trimEnd = std::exchange(trimEnd, 0);
            if (Status s =
                    DecodePacket(m_ctx, m_packet, p, m_errors, [this] { return DeliverFrames(); });
                s != Status::Ok)
                return s;
        }
        // Input left, or a flush that still gives frames.
        if (flushing ? frameSize <= 0 : size <= 0 || (used == 0 && frameSize <= 0))
            return Status::Ok;
    }
}

Status FfmpegAudioDecoder::OnEndOfStream() {
    Status s = Status::Ok;
    // The last frame is still in the parser: nothing after it showed its end.
    if (m_parser && m_ctx)
        s = Parse(nullptr, 0, 0, 0);
    ResetParser();
    Status drained = FfmpegDecoderFilter::OnEndOfStream();
    return s != Status::Ok ? s : drained;
}

void FfmpegAudioDecoder::OnEndFlush() {
    FfmpegDecoderFilter::OnEndFlush();
    ResetParser();
}

void FfmpegAudioDecoder::Close() {
    av_parser_close(m_parser);
    m_parser = nullptr;
    m_parseInput.clear();
    m_parseInput.shrink_to_fit();
    avcodec_free_context(&m_ctx);
    av_frame_free(&m_frame);
    av_packet_free(&m_packet);
    swr_free(&m_swr);
    m_swrFormat = -1;
    m_swrRate = 0;
    m_swrChannels = 0;
}

Status FfmpegAudioDecoder::DeliverFrames() {
    const int channels = m_in.channels;
    for (;;) {
        int r = avcodec_receive_frame(m_ctx, m_frame);
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
            return Status::Ok;
        if (r < 0) {
            ++m_errors;
            return Status::Ok;
        }
        int frames = m_frame->nb_samples;
        int inChannels = m_frame->ch_layout.nb_channels;
        // The frame's own time moves past the samples a trim dropped.
        std::int64_t pts =
            m_frame->pts != AV_NOPTS_VALUE ? m_frame->pts : m_frame->best_effort_timestamp;
        if (pts == AV_NOPTS_VALUE)
            pts = m_nextTime;
        int rate = m_frame->sample_rate > 0 ? m_frame->sample_rate : static_cast<int>(m_in.rate);
        if (frames <= 0 || inChannels <= 0) {
            av_frame_unref(m_frame);
            continue;
        }
        // The output keeps the connected rate and channel count whatever the
        // stream switches to, so the sink's format stays valid.
        if (!m_swr || m_swrFormat != m_frame->format || m_swrRate != rate ||
            m_swrChannels != inChannels) {
            AVChannelLayout outLayout{}, inLayout{};
            av_channel_layout_default(&outLayout, channels);
            av_channel_layout_default(&inLayout, inChannels);
            swr_free(&m_swr);
            int ok = swr_alloc_set_opts2(
                &m_swr, &outLayout, AV_SAMPLE_FMT_S16, static_cast<int>(m_in.rate), &inLayout,
                static_cast<AVSampleFormat>(m_frame->format), rate, 0, nullptr);
            av_channel_layout_uninit(&inLayout);
            av_channel_layout_uninit(&outLayout);
            if (ok < 0 || swr_init(m_swr) < 0) {
                swr_free(&m_swr);
                av_frame_unref(m_frame);
                ++m_errors;
                continue;
            }
            m_swrFormat = m_frame->format;
            m_swrRate = rate;
            m_swrChannels = inChannels;
        }
        int room = swr_get_out_samples(m_swr, frames);
        if (room <= 0) {
            av_frame_unref(m_frame);
            continue;
        }
        m_pcm.resize(static_cast<std::size_t>(room) * channels * 2);
        std::uint8_t* outPlanes[1] = {m_pcm.data()};
        int got = swr_convert(m_swr, outPlanes, room,
                              const_cast<const std::uint8_t**>(m_frame->extended_data), frames);
        av_frame_unref(m_frame);
        if (got <= 0)
            continue;
        ++m_framesOut;
        if (pts != AV_NOPTS_VALUE)
            m_nextTime = pts + std::int64_t{got} * kUnitsPerSecond / m_in.rate;
        // Hand the block on in buffer-sized pieces, each with the time of its
        // first frame.
        const std::size_t frameBytes = static_cast<std::size_t>(channels) * 2;
        std::size_t total = static_cast<std::size_t>(got) * frameBytes, done = 0;
        while (done < total) {
            SamplePtr out;
            if (Status s = Output().GetDeliveryBuffer(out); s != Status::Ok)
                return s;
            std::size_t n = std::min(
                total - done, static_cast<std::size_t>(out->Size()) / frameBytes * frameBytes);
            if (n == 0)
                return Status::Fail;
            std::memcpy(out->Pointer(), m_pcm.data() + done, n);
            out->SetActualLength(static_cast<std::int32_t>(n));
            if (pts != AV_NOPTS_VALUE) {
                media::ReferenceTime t = pts + static_cast<std::int64_t>(done / frameBytes) *
                                                   kUnitsPerSecond / m_in.rate;
                out->SetTime(&t, nullptr);
            }
            out->SetSyncPoint(true);
            done += n;
            if (Status s = Output().Deliver(out); s != Status::Ok)
                return s;
        }
    }
}

std::vector<media::PropertyPage> FfmpegAudioDecoder::PropertyPages() {
    MediaType type;
    InputInfo in;
    std::string codec = "-";
    if (Input().ConnectionMediaType(type) == Status::Ok && ParseInput(type, in))
        codec = avcodec_get_name(static_cast<AVCodecID>(in.codec));
    char tag[16];
    std::snprintf(tag, sizeof tag, "%xh", in.tag);
    std::lock_guard lock(StreamLock());
    return {{"Decoder",
             {{"Codec", codec},
              {"Tag", tag},
              {"Channels", std::to_string(in.channels)},
              {"Rate", std::to_string(in.rate)},
              {"Frames", std::to_string(m_framesOut)},
              {"Errors", std::to_string(m_errors)}}}};
}

}  // namespace morvent
