#pragma once
// FfmpegVideoDecoder: the system's video decoder as a filter of our graph,
// over libavcodec. It takes compressed video named by a FOURCC (the subtype
// or the bitmap header's compression field), found through FFmpeg's own RIFF
// tables, and delivers planar YV12 natively; YUY2 and RGB32 come through
// libswscale. It proposes YV12 first, so ordinary files take the planar path.
//
// Frames come out with libavcodec's delay: one compressed sample may give no
// picture or several, so Receive delivers every picture it gets, and end of
// stream drains the decoder before passing the mark on.
//
// Threads: the type checks run on the user-interface thread while connecting;
// Receive, end of stream and the flush hooks on the upstream delivery thread,
// serialised by the transform's stream lock, which guards every decoder field
// (m_ctx, m_frame, m_packet, m_sws). The codec is opened when the filter
// leaves the stopped state and closed when it stops, both on the user-interface
// thread while no sample flows. FFmpeg decodes with VideoDecoderThreads threads.
#include <cstdint>
#include <deque>
#include <set>
#include <vector>

#include "platform/media/transform.h"

struct AVCodecContext;
struct AVCodecParserContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;
struct SwrContext;

namespace morvent {

// The largest picture side a file may declare.
inline constexpr std::int32_t kMaxDecodedDimension = 16384;
// Sample times a video decoder keeps for pictures still inside the codec:
// far more than any codec's reordering delay plus its threads' delay.
inline constexpr std::size_t kMaxPendingPictureTimes = 64;
// Times of received audio samples kept while their bytes wait in a parser:
// a frame never spans more than a few samples.
inline constexpr std::size_t kMaxPendingBlockTimes = 64;
// Codec private data taken from the format block at most.
inline constexpr std::size_t kMaxCodecExtradata = 1 << 20;

// Decoding threads of the video decoder on a machine with this many cores
// (0 when unknown): one more than the cores, from 2 to kMaxVideoDecoderThreads.
inline constexpr unsigned kMaxVideoDecoderThreads = 4;
int VideoDecoderThreads(unsigned cores);

// FFmpeg's codec id for a FOURCC (case as given, then upper-cased), 0 when
// FFmpeg has no decoder for it.
int VideoCodecForFourcc(std::uint32_t fourcc);
// FFmpeg's codec id for a wave format tag, 0 when FFmpeg has no decoder for it.
int AudioCodecForTag(std::uint32_t tag);
// The tags beyond FFmpeg's RIFF tables that the two functions above know
// (RealMedia, VIVO) and that a decoder takes here, for the registrations.
std::vector<std::uint32_t> ExtraDecodableTags(bool video);

// Codecs that have no FOURCC or wave format tag in the RIFF tables (or share
// one with another codec) travel under a subtype of our own that carries
// FFmpeg's codec id in its first word; the format block stays a VideoInfo or
// WAVEFORMATEX, its compression field or tag holding the container's own
// codec tag (0 when it has none). Both decoders take these subtypes.
media::Guid FfmpegCodecSubtype(int codecId);
// The codec id of such a subtype when FFmpeg can decode it, else 0.
int CodecOfFfmpegSubtype(const media::Guid& subtype);
// Our subtypes of every video (or audio) codec FFmpeg decodes, for the
// decoders' registrations.
std::vector<media::Guid> FfmpegCodecSubtypes(bool video);

// A WAVEFORMATEX whose codec data does not fit the 16-bit cbSize (Vorbis
// headers with embedded cover art, for one) says kWaveExtraFollows there;
// the audio decoder then takes every byte after the fixed header.
inline constexpr std::uint16_t kWaveExtraFollows = 0xFFFF;

// Channels and rates an audio stream may declare.
inline constexpr int kMaxAudioChannels = 8;
inline constexpr std::uint32_t kMaxAudioRate = 384000;

// What both decoders share: the codec context, the packet and frame, feeding
// samples, draining at end of stream, flushing, and opening the codec when
// the filter leaves the stopped state. Threads and locks as described above.
class FfmpegDecoderFilter : public media::TransformFilter {
public:
    using TransformFilter::TransformFilter;

protected:
    media::Status Receive(const media::SamplePtr& sample) override;
    media::Status OnEndOfStream() override;
    void OnEndFlush() override;
    media::Status OnPause(media::FilterState from) override;
    void OnStop() override;

    // Opens the codec for the connected type; Close frees everything Open made.
    virtual media::Status Open() = 0;
    virtual void Close() = 0;
    // Hands on every frame the codec has ready.
    virtual media::Status DeliverFrames() = 0;
    // The decoder for a codec id with its context, frame and packet; the
    // caller sets the context up and opens it.
    media::Status AllocateCodec(int codecId);
    // Hands the codec its private data and opens it; on failure everything
    // Open made is freed again.
    media::Status OpenCodec(const std::vector<std::uint8_t>& extradata);

    AVCodecContext* m_ctx = nullptr;
    AVFrame* m_frame = nullptr;
    AVPacket* m_packet = nullptr;
    std::int64_t m_framesOut = 0;
    std::int64_t m_errors = 0;
};

class FfmpegVideoDecoder : public FfmpegDecoderFilter {
public:
    FfmpegVideoDecoder();
    ~FfmpegVideoDecoder() override;

    // The output subtypes in the order the decoder proposes them.
    static const media::Guid kOutputSubtypes[3];

    std::vector<media::PropertyPage> PropertyPages() override;

protected:
    media::Status CheckInputType(const media::MediaType& type) override;
    bool GetOutputType(std::size_t index, const media::MediaType& input,
                       media::MediaType& output) override;
    media::Status CheckTransform(const media::MediaType& input,
                                 const media::MediaType& output) override;
    media::AllocatorProperties OutputBuffers(const media::MediaType& output) override;
    media::Status Transform(const media::MediaSample& in, media::MediaSample& out) override;

private:
    struct InputInfo {
        int codec = 0;
        std::uint32_t fourcc = 0;
        std::int32_t width = 0;
        std::int32_t height = 0;
        int bits = 0;
        std::vector<std::uint8_t> extradata;
    };
    static bool ParseInput(const media::MediaType& type, InputInfo& in);
    media::Status Receive(const media::SamplePtr& sample) override;
    media::Status OnEndOfStream() override;
    void OnEndFlush() override;
    media::Status Open() override;
    void Close() override;
    media::Status DeliverFrames() override;
    bool ConvertFrame(media::MediaSample& out);

    SwsContext* m_sws = nullptr;
    // Times of the samples sent to the codec whose pictures have not come out
    // yet, smallest first. Pictures leave the codec in display order, so each
    // takes the smallest: AVI stamps samples in decoding order, and with
    // B-frames a picture's own sample time would run backwards.
    std::multiset<media::ReferenceTime> m_pendingTimes;
};

// FfmpegAudioDecoder: the system's audio decoder over libavcodec, for
// streams named by a wave format tag (WAVEFORMATEX, or the sub-format of
// WAVE_FORMAT_EXTENSIBLE; integer and float PCM by the sample width the
// header gives). It delivers interleaved 16-bit PCM at the stream's rate and
// channel count through libswresample; a decoded frame larger than one output
// buffer is split over several samples, each with the time of its first frame.
//
// A stream offered with fixed-size samples (AVI audio) comes as byte ranges
// that cut across frames; libavcodec's parser for the codec, when it has one,
// splits them into frames first. A sample's time then belongs to the first
// frame that starts in it, and frames without a time of their own follow on
// from the samples decoded before them. Samples that carry a trim (priming,
// padding) lose those decoded frames. Threads and locks as for the video
// decoder; the parser is guarded like the codec.
class FfmpegAudioDecoder : public FfmpegDecoderFilter {
public:
    FfmpegAudioDecoder();
    ~FfmpegAudioDecoder() override;

    std::vector<media::PropertyPage> PropertyPages() override;

protected:
    media::Status CheckInputType(const media::MediaType& type) override;
    bool GetOutputType(std::size_t index, const media::MediaType& input,
                       media::MediaType& output) override;
    media::Status CheckTransform(const media::MediaType& input,
                                 const media::MediaType& output) override;
    media::AllocatorProperties OutputBuffers(const media::MediaType& output) override;
    media::Status Transform(const media::MediaSample& in, media::MediaSample& out) override;

private:
    struct InputInfo {
        int codec = 0;
        std::uint32_t tag = 0;
        int channels = 0;
        std::uint32_t rate = 0;
        int blockAlign = 0;
        int bits = 0;
        std::uint32_t avgBytes = 0;
        bool unframed = false;  // byte ranges of the stream, not frames
        std::vector<std::uint8_t> extradata;
    };
    static bool ParseInput(const media::MediaType& type, InputInfo& in);
    media::Status Receive(const media::SamplePtr& sample) override;
    media::Status OnEndOfStream() override;
    void OnEndFlush() override;
    media::Status Open() override;
    void Close() override;
    media::Status DeliverFrames() override;
    // Splits bytes into frames and decodes each; size 0 flushes the parser.
    media::Status Parse(const std::uint8_t* data, std::int32_t size, std::uint32_t trimStart,
                        std::uint32_t trimEnd);
    // The time of a frame starting at this byte of the stream, or none when
    // it is not the first frame to start in a timed sample.
    std::int64_t FrameTime(std::int64_t frameStart);
    // Starts the byte count afresh, forgetting held bytes and times.
    void ResetParser();

    // A received sample's place in the byte stream and its time.
    struct ParsedBlock {
        std::int64_t start = 0;
        std::int64_t end = 0;
        std::int64_t time = 0;
        bool used = false;  // a frame has taken the time
    };

    InputInfo m_in;                            // the connected stream, set by Open
    AVCodecParserContext* m_parser = nullptr;  // only for unframed streams
    std::vector<std::uint8_t> m_parseInput;    // one sample, padded for the parser
    std::deque<ParsedBlock> m_blocks;          // timed samples not yet passed by a frame
    std::int64_t m_receivedBytes = 0;          // bytes handed to the parser so far
    std::int64_t m_parsedBytes = 0;            // bytes the parser took
    // Where the last decoded frame ended, for frames without a time.
    std::int64_t m_nextTime = 0;
    SwrContext* m_swr = nullptr;
    // What m_swr was set up for; it is rebuilt only when a frame differs, so
    // that the samples a rate conversion holds back are not lost.
    int m_swrFormat = -1;
    int m_swrRate = 0;
    int m_swrChannels = 0;
    std::vector<std::uint8_t> m_pcm;  // one converted frame
};

}  // namespace morvent
