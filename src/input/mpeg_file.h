#pragma once
// MpegFile: reads MPEG-1 and MPEG-2 program streams, plain or as VCD images
// (RIFF "CDXA" files of raw 2,352-byte sectors). There is no index: every
// stream reads the packets in file order with a cursor of its own, video
// pictures are cut from the elementary stream where a picture's slices end
// (as FFmpeg's parser cuts them, so our samples are its packets), and seeks
// find their place by a bounded binary search on the packets' time stamps.
// Damage costs the bytes up to the next start code, never the rest of the
// file.
//
// Threads: no lock of its own (see MediaFile). Each stream has its own cursor
// and window; the streams share only the ByteSource, whose request lock
// serialises the reads, and the values fixed at open.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "input/byte_source.h"
#include "input/media_file.h"

namespace morvent {

// Limits on what a file may make us do.
inline constexpr std::size_t kMpegWindowBytes = 1049600;   // one read window (1 MiB + 1 KiB)
inline constexpr int kMpegRecognitionStartCodes = 20;      // start codes looked at for a pack
inline constexpr int kMpegSurveyStartCodes = 600;          // packets surveyed at open
inline constexpr int kMpegMaxVideoStreams = 16;            // stream ids 0xE0-0xEF
inline constexpr int kMpegMaxAudioStreams = 32;            // stream ids 0xC0-0xDF
inline constexpr int kMpegMaxAc3Streams = 8;               // private stream 1, 0x80-0x87
inline constexpr std::size_t kMpegMaxFrameBytes = 4u << 20;  // one picture; larger ones are cut
inline constexpr int kMpegSeekProbes = 40;                 // binary-search steps of one seek
inline constexpr std::uint64_t kMpegSeekScanBytes = 8u << 20;  // bytes read forward to a key frame
// VCD images: the RIFF header and the first sector's header, then sectors.
inline constexpr std::uint64_t kMpegVcdDataStart = 68;
inline constexpr std::uint64_t kMpegVcdSectorBytes = 2352;
inline constexpr std::uint64_t kMpegVcdPayloadBytes = 2324;
inline constexpr std::uint64_t kMpegVcdMinRemaining = 158;
// Disc images that begin with a zero-filled lead-in.
inline constexpr std::size_t kMpegLeadInProbeBytes = 2324;
inline constexpr std::uint64_t kMpegLeadInMinSize = 2172646;
inline constexpr std::uint64_t kMpegLeadInDataStart = 2172488;
// What the duration is until the file's last window says otherwise.
inline constexpr std::int64_t kMpegDefaultDuration = 72001000000;

struct MpegOptions {
    int slotCount = 128;
    int preloadAmount = 64;
    int readMultiplier = 1;
    bool direct = false;
};

class MpegFile : public MediaFile {
public:
    MpegFile(const std::string& path, std::string* errorText, const MpegOptions& options = {});
    // The same over an already opened source (memory images for tests and fuzzing).
    MpegFile(std::unique_ptr<ByteSource> source, const std::string& name, std::string* errorText,
             const MpegOptions& options = {});
    ~MpegFile() override;

    void WaitIdle() override;
    bool GetVideoStreamInfo(int i, std::int64_t* entryCount, std::int64_t* duration,
                            media::MediaType* mediaType, std::string* containerTag,
                            std::uint32_t* maxSampleSize, std::uint32_t* sampleSize,
                            std::uint64_t* totalBytes) override;
    bool GetAudioStreamInfo(int i, std::int64_t* entryCount, std::int64_t* duration,
                            media::MediaType* mediaType, std::uint32_t* maxSampleSize,
                            std::uint32_t* sampleSize, std::uint64_t* totalBytes) override;
    std::int32_t ReadVideoSample(int i, void* buffer, std::uint32_t* size, std::int64_t* time,
                                 std::uint32_t* flags) override;
    std::int32_t ReadAudioSample(int i, void* buffer, std::uint32_t* size, std::int64_t* time,
                                 std::uint32_t* flags) override;
    std::int64_t SeekAudio(int i, std::int64_t time, int direction) override;
    std::int64_t SeekVideo(int i, std::int64_t time, int direction) override;
    bool SkipVideoToKey(int i, std::int64_t time, std::int64_t* skipped) override;
    bool CanSeek() override { return true; }
    void GetStreamCounts(int* video, int* audio, int* other) override;

    // "M1PS" or "M2PS", with " VCD" after it for a VCD image.
    const std::string& ContainerTag() const { return m_containerTag; }
    ReaderOpenError OpenError() const { return m_openError; }
    // The logical offset of the packet that held the first byte of the last
    // sample read from a stream (the probe tool lists it).
    std::uint64_t LastSampleOffset(bool video, int i) const;
    // Sub-picture streams seen at open; they are recorded, not delivered.
    int SubpictureStreams() const { return m_subpictures; }
    // Bytes passed over to regain sync, over all streams (tests).
    std::uint64_t SkippedBytes() const;

    struct Stream;  // defined in the implementation

private:
    struct View;
    class Cursor;

    void Parse(const std::string& name, std::string* errorText);
    bool Recognise(const std::vector<std::uint8_t>& head);
    void Survey();
    void ReadDuration();
    Stream* VideoStream(int i) const;
    Stream* AudioStream(int i) const;
    std::int64_t ToTime(std::int64_t pts) const;
    // Appends the stream's next packet payload to its pending bytes; false
    // at the end of the file.
    bool PullPayload(Stream& s);
    void Consume(Stream& s, std::size_t bytes);
    std::size_t AudioFrameAt(const Stream& s, std::size_t at) const;
    bool NextAudioFrame(Stream& s, std::vector<std::uint8_t>* out, std::int64_t* time);
    bool NextVideoFrame(Stream& s, std::vector<std::uint8_t>* out, std::int64_t* time, bool* key,
                        std::uint64_t* packetOffset, std::uint64_t* esStart);
    void Restart(Stream& s, std::uint64_t offset, std::uint64_t skip);
    std::uint64_t FindOffsetBefore(Stream& s, std::int64_t time);

    MpegOptions m_options;
    std::unique_ptr<ByteSource> m_source;
    std::unique_ptr<View> m_view;
    std::vector<std::unique_ptr<Stream>> m_video;
    std::vector<std::unique_ptr<Stream>> m_audio;  // MPEG audio first, then AC-3
    std::string m_containerTag;
    ReaderOpenError m_openError = ReaderOpenError::kNone;
    bool m_mpeg2 = false;
    std::uint64_t m_dataStart = 0;  // logical offset of the first pack
    // 90 kHz: the earliest time stamp of the first window; every time we give
    // out counts from it, as FFmpeg's start time does.
    std::int64_t m_startPts = -1;
    std::int64_t m_duration = kMpegDefaultDuration;
    int m_subpictures = 0;
};

}  // namespace morvent
