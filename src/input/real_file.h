#pragma once
// RealFile: reads RealMedia files (".RMF", "PROP", "MDPR", "DATA", "INDX").
// RealVideo 1.0 to 4.0 and the audio codecs "cook" and "dnet" are kept;
// every other stream, and one whose decoder the caller does not have, is
// left out. Video samples are whole frames put together from the packets'
// slices, in the layout RealVideo decoders take (slice count, slice table,
// data); "cook" comes as the codec's blocks after undoing the "genr"
// interleaving; "dnet" is AC-3 with its bytes swapped in pairs and comes
// out as plain AC-3.
//
// Each stream reads the DATA packets with a cursor of its own, so that the
// streams need no shared state and a stream that runs ahead never buffers
// another one's packets. Sample numbers count the samples delivered since the
// last seek; the entry count is the duration's estimate, since only a scan of
// the whole file would give the real one.
//
// Threads: no lock of its own (see MediaFile); streams share only the
// ByteSource.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "input/reader_support.h"

namespace morvent {

inline constexpr int kRealMaxStreams = 32;                       // MDPR chunks looked at
inline constexpr int kRealMaxHeaderChunks = 256;                 // chunks before DATA
inline constexpr std::uint32_t kRealMaxHeaderChunk = 1u << 20;   // a header chunk's size
inline constexpr std::uint32_t kRealMaxFrameBytes = 8u << 20;    // one assembled video frame
inline constexpr std::uint32_t kRealMaxSuperblock = 1u << 20;    // one interleaved audio block
inline constexpr std::uint32_t kRealMaxIndexEntries = 1u << 22;  // per stream
inline constexpr std::uint64_t kRealResyncScan = 1u << 20;       // bytes scanned after a bad header
inline constexpr std::size_t kRealPacketHeader = 12;
// Seeking in a file without an index bisects the data by packet times down to
// a window this small, then reads forward; a key frame is looked for this far
// before the target first, further back (doubling) when none is there.
inline constexpr std::uint64_t kRealBisectWindow = 256u << 10;
inline constexpr std::int64_t kRealBisectLeadMs = 10000;
inline constexpr int kRealMaxBisectSteps = 64;

class RealFile : public SourcedReader {
public:
    RealFile(const std::string& path, std::string* errorText, const ReaderOptions& options = {});
    RealFile(std::unique_ptr<ByteSource> source, const std::string& name, std::string* errorText,
             const ReaderOptions& options = {});
    ~RealFile() override;

    std::int32_t ReadVideoSample(int i, void* buffer, std::uint32_t* size, std::int64_t* time,
                                 std::uint32_t* flags) override;
    std::int32_t ReadAudioSample(int i, void* buffer, std::uint32_t* size, std::int64_t* time,
                                 std::uint32_t* flags) override;
    std::int64_t SeekAudio(int i, std::int64_t time, int direction) override;
    std::int64_t SeekVideo(int i, std::int64_t time, int direction) override;
    bool SkipVideoToKey(int i, std::int64_t time, std::int64_t* skipped) override;

    static constexpr const char* kContainerTag = "RMF";
    const char* ContainerTag() const override { return kContainerTag; }
    // Index entries read from INDX chunks for video stream i (tests).
    std::size_t IndexEntries(bool video, int i) const;

    struct Stream;

private:
    struct Packet;
    int StreamCount(bool video) const override;
    bool Describe(bool video, int i, StreamDescription& d) const override;
    void Parse(std::string* errorText);
    bool ParseMdpr(const std::uint8_t* p, std::size_t n);
    void ReadIndex(std::uint64_t offset);
    // The next packet of stream s at or after s.cursor; false at the end.
    bool NextPacket(Stream& s, Packet& packet);
    // A packet position at or after lo whose time is at or before ms, found
    // by bisection (lo itself when none is).
    std::uint64_t PacketBefore(std::int64_t ms, std::uint64_t lo);
    bool HeaderAt(std::uint64_t at, Packet& packet);
    bool Resync(std::uint64_t from, Packet& packet);
    bool NextVideoFrame(Stream& s, std::vector<std::uint8_t>& out, std::int64_t& time, bool& key);
    bool NextAudioBlock(Stream& s, std::vector<std::uint8_t>& out, std::int64_t& time, bool& key,
                        bool& timed);
    std::int32_t Deliver(Stream* s, void* buffer, std::uint32_t* size, std::int64_t* time,
                         std::uint32_t* flags);
    std::int64_t Seek(Stream* s, std::int64_t time, int direction);
    void Restart(Stream& s, std::uint64_t at);
    // Whether the packet at `at` of stream s begins a key frame.
    bool KeyFrameStart(const Stream& s, const Packet& packet);

    std::vector<std::unique_ptr<Stream>> m_streams;  // kept streams
    std::vector<Stream*> m_video;
    std::vector<Stream*> m_audio;
    std::vector<std::uint32_t> m_declared;  // every MDPR's stream number, kept or not
    std::uint64_t m_fileSize = 0;
    std::uint64_t m_dataStart = 0;  // first packet header
    std::uint64_t m_dataEnd = 0;
    std::int64_t m_duration = 0;  // 100 ns
};

}  // namespace morvent
