#pragma once
// MVR: the player's own recording format (docs/mvr-format.md). A 16-byte
// file header beginning "mvrs", the stream headers, then one chunk per
// compressed packet in time order, and at the end an index of every packet
// with a trailer that points at it. The packets alone are enough to read
// the file: a recording cut off before its index was written (the program
// killed, the disc full) is read by walking the chunks up to the last whole
// one.
//
// MvrWriter writes the format; MvrFile reads it for the source filter.
//
// Threads: MvrWriter belongs to one thread (the recorder's worker). MvrFile
// has no lock of its own (see MediaFile); the two streams read with cursors
// of their own and share only the ByteSource.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "input/reader_support.h"
#include "platform/error.h"

namespace morvent {

inline constexpr char kMvrMagic[4] = {'m', 'v', 'r', 's'};
inline constexpr std::uint32_t kMvrVersion = 1;
inline constexpr std::uint32_t kMvrFileHeaderBytes = 16;
inline constexpr std::uint32_t kMvrChunkHeaderBytes = 8;
inline constexpr std::uint32_t kMvrPacketHeaderBytes = 16;  // inside a "pack" chunk
inline constexpr std::uint32_t kMvrIndexEntryBytes = 24;
inline constexpr std::uint32_t kMvrTrailerBytes = 16;
// Limits every size read from a file is checked against.
inline constexpr std::uint32_t kMvrMaxPacket = 16u << 20;
inline constexpr std::uint32_t kMvrMaxSide = 4096;
inline constexpr std::uint32_t kMvrMaxExtra = 1u << 16;
inline constexpr std::uint32_t kMvrMaxChannels = 8;
inline constexpr std::uint32_t kMvrMaxSampleRate = 384000;
inline constexpr std::uint64_t kMvrMaxPackets = 50'000'000;

inline constexpr std::uint32_t kMvrStreamVideo = 0;
inline constexpr std::uint32_t kMvrStreamAudio = 1;
inline constexpr std::uint32_t kMvrPacketKey = 1;

// The video stream: the codec's FOURCC, the frame format the encoder was
// given ("r888"), the size, the nominal frame rate and the bit rate asked for.
struct MvrVideoHeader {
    std::uint32_t codec = 0;
    std::uint32_t frameFormat = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t rate = 25;  // frames per second as rate / scale
    std::uint32_t scale = 1;
    std::uint32_t bitrate = 0;        // bit/s
    std::vector<std::uint8_t> extra;  // the codec's extra data
};

// The audio stream: a WAVEFORMAT (tag 1: PCM, little-endian).
struct MvrAudioHeader {
    std::uint16_t formatTag = 1;
    std::uint16_t channels = 0;
    std::uint32_t sampleRate = 0;
    std::uint16_t bitsPerSample = 16;
    std::uint16_t blockAlign() const {
        return static_cast<std::uint16_t>(channels * ((bitsPerSample + 7) / 8));
    }
};

class MvrWriter {
public:
    MvrWriter() = default;
    ~MvrWriter();  // finishes
    MvrWriter(const MvrWriter&) = delete;
    MvrWriter& operator=(const MvrWriter&) = delete;

    // Creates the file and writes the file and stream headers. Without audio
    // pass null. The error names the file.
    Result<bool> Create(const std::string& path, const MvrVideoHeader& video,
                        const MvrAudioHeader* audio);
    // Appends one packet; time and duration in 100-ns units. Each packet goes
    // out in one write, so a reader sees whole packets or a cut-off last one.
    Result<bool> WritePacket(std::uint32_t stream, bool key, std::int64_t time,
                             std::int64_t duration, const std::uint8_t* data, std::size_t size);
    // Writes the index and the trailer and closes. Safe when nothing is open.
    Result<bool> Finish();
    bool IsOpen() const { return m_fd >= 0; }
    std::uint64_t BytesWritten() const { return m_offset; }
    std::uint64_t Packets() const { return m_index.size(); }

private:
    struct Entry {
        std::uint64_t offset;  // of the chunk
        std::int64_t time;
        std::uint32_t size;  // payload bytes
        std::uint8_t stream;
        std::uint8_t flags;
    };
    Result<bool> Write(const std::vector<std::uint8_t>& bytes);

    int m_fd = -1;
    std::string m_path;
    std::uint64_t m_offset = 0;
    std::vector<Entry> m_index;
};

class MvrFile : public SourcedReader {
public:
    MvrFile(const std::string& path, std::string* errorText, const ReaderOptions& options = {});
    MvrFile(std::unique_ptr<ByteSource> source, const std::string& name, std::string* errorText,
            const ReaderOptions& options = {});
    ~MvrFile() override;

    std::int32_t ReadVideoSample(int i, void* buffer, std::uint32_t* size, std::int64_t* time,
                                 std::uint32_t* flags) override;
    std::int32_t ReadAudioSample(int i, void* buffer, std::uint32_t* size, std::int64_t* time,
                                 std::uint32_t* flags) override;
    std::int64_t SeekAudio(int i, std::int64_t time, int direction) override;
    std::int64_t SeekVideo(int i, std::int64_t time, int direction) override;
    bool SkipVideoToKey(int i, std::int64_t time, std::int64_t* skipped) override;

    static constexpr const char* kContainerTag = "MVR";
    const char* ContainerTag() const override { return kContainerTag; }

    const MvrVideoHeader& Video() const { return m_video; }
    bool HasAudio() const { return m_hasAudio; }
    const MvrAudioHeader& Audio() const { return m_audio; }
    // Whether the index at the end was used (false: the packets were walked,
    // as for a recording cut off).
    bool IndexUsed() const { return m_indexUsed; }
    std::size_t VideoPackets() const { return m_videoEntries.size(); }
    std::size_t AudioPackets() const { return m_audioEntries.size(); }

private:
    struct Entry {
        std::uint64_t payload = 0;  // offset of the packet's data
        std::uint32_t size = 0;
        std::int64_t time = 0;
        std::int64_t duration = 0;
        bool key = false;
    };
    struct Cursor {
        std::size_t next = 0;
        std::uint32_t pendingFlags = 0;
    };

    int StreamCount(bool video) const override;
    bool Describe(bool video, int i, StreamDescription& d) const override;
    void Parse(std::string* errorText);
    bool ReadHeaders(std::uint64_t* dataStart);
    bool ReadIndex(std::uint64_t dataStart);
    void WalkPackets(std::uint64_t dataStart);
    bool AddPacket(std::uint64_t chunkOffset, std::uint32_t chunkSize);
    std::int32_t Read(Cursor& c, const std::vector<Entry>& entries, void* buffer,
                      std::uint32_t* size, std::int64_t* time, std::uint32_t* flags);

    std::uint64_t m_fileSize = 0;
    MvrVideoHeader m_video;
    MvrAudioHeader m_audio;
    bool m_hasVideo = false, m_hasAudio = false;
    bool m_indexUsed = false;
    media::MediaType m_videoType, m_audioType;
    std::vector<Entry> m_videoEntries, m_audioEntries;
    std::uint64_t m_audioBytes = 0;
    std::uint32_t m_maxVideoPacket = 0, m_maxAudioPacket = 0;
    Cursor m_videoCursor, m_audioCursor;
};

}  // namespace morvent
