#pragma once
// VivoFile: reads VIVO files: a text header packet ("Version:Vivo/...") and
// then a run of small packets, H.263 video (types 1 and 2) and speech audio
// (type 3: 40-byte blocks at 16 kHz, wave format 0x112; type 4: 24-byte
// G.723.1 blocks at 8 kHz, wave format 0x111). Consecutive packets of one
// kind with the same sequence number form one sample, so a video sample is a
// whole picture. The format has no index and no time stamps: video times
// count pictures at the header's frame rate, audio times count bytes at the
// codec's fixed rate.
//
// Threads: no lock of its own (see MediaFile); the two streams read with
// cursors of their own and share only the ByteSource.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "input/reader_support.h"

namespace morvent {

inline constexpr std::uint64_t kVivoMinFileSize = 10240;
inline constexpr std::size_t kVivoHeaderWindow = 16384;
inline constexpr std::uint32_t kVivoMaxHeaderText = 1024;
inline constexpr int kVivoScanPackets = 100;  // packets looked at for the stream survey
inline constexpr std::uint64_t kVivoResyncScan = 65536;  // bytes searched after lost sync
inline constexpr int kVivoResyncRun = 8;  // packets in a row that confirm a place
inline constexpr std::uint32_t kVivoMaxSample = 4u << 20;  // one picture or audio run
inline constexpr std::int64_t kVivoDefaultDuration = 72'000'000'000;  // 2 hours
inline constexpr std::int64_t kVivoDefaultFrameTime = 1'000'000;      // 10 frames per second
inline constexpr std::int32_t kVivoDefaultWidth = 320;
inline constexpr std::int32_t kVivoDefaultHeight = 240;

class VivoFile : public SourcedReader {
public:
    VivoFile(const std::string& path, std::string* errorText, const ReaderOptions& options = {});
    VivoFile(std::unique_ptr<ByteSource> source, const std::string& name, std::string* errorText,
             const ReaderOptions& options = {});
    ~VivoFile() override;

    std::int32_t ReadVideoSample(int i, void* buffer, std::uint32_t* size, std::int64_t* time,
                                 std::uint32_t* flags) override;
    std::int32_t ReadAudioSample(int i, void* buffer, std::uint32_t* size, std::int64_t* time,
                                 std::uint32_t* flags) override;
    std::int64_t SeekAudio(int i, std::int64_t time, int direction) override;
    std::int64_t SeekVideo(int i, std::int64_t time, int direction) override;
    // The format marks no key frames for a skip to find: always false.
    bool SkipVideoToKey(int, std::int64_t, std::int64_t*) override { return false; }

    static constexpr const char* kContainerTag = "VIVO";
    const char* ContainerTag() const override { return kContainerTag; }
    std::int32_t Width() const { return m_width; }
    std::int32_t Height() const { return m_height; }
    std::int64_t FrameTime() const { return m_frameTime; }

private:
    struct Packet {
        std::uint64_t at = 0;
        std::uint64_t payload = 0;
        std::uint32_t length = 0;
        std::uint32_t type = 0;
        std::uint32_t sequence = 0;
        std::uint64_t next() const { return payload + length; }
    };
    struct Cursor {
        std::uint64_t at = 0;
        std::int64_t entry = 0;  // pictures, or audio bytes, before `at`
        std::uint32_t pendingFlags = 0;
    };

    int StreamCount(bool video) const override;
    bool Describe(bool video, int i, StreamDescription& d) const override;
    void Parse(std::string* errorText);
    void ParseHeaderText(const std::string& text);
    bool PacketAt(std::uint64_t at, Packet& packet) const;
    bool Resync(std::uint64_t from, Packet& packet) const;
    // The next sample of the kind (video: types 1 and 2; audio: 3 and 4) from
    // the cursor on, its bytes appended to out when out is not null.
    bool NextSample(Cursor& c, bool video, std::vector<std::uint8_t>* out,
                    std::uint64_t* sampleAt);
    std::int32_t Read(Cursor& c, bool video, void* buffer, std::uint32_t* size,
                      std::int64_t* time, std::uint32_t* flags);

    std::uint64_t m_fileSize = 0;
    std::uint64_t m_dataStart = 0;  // first packet after the header packets
    bool m_hasVideo = false, m_hasAudio = false;
    bool m_sirenAudio = false;  // type 3 packets: the 16 kHz variant
    std::int32_t m_width = kVivoDefaultWidth, m_height = kVivoDefaultHeight;
    std::int64_t m_duration = kVivoDefaultDuration;
    std::int64_t m_frameTime = kVivoDefaultFrameTime;
    media::MediaType m_videoType, m_audioType;
    Cursor m_video, m_audio;
    std::vector<std::uint8_t> m_videoSample, m_audioSample;
};

}  // namespace morvent
