#pragma once
// AviFile: reads RIFF "AVI " files with the OpenDML extensions. It parses the
// headers at open and builds each stream's sample index lazily, from an
// OpenDML super index, from idx1, or by walking the movi data; far jumps in a
// file without a usable index find their place with a resynchronising scan
// instead of walking from the start, so seeking in damaged files stays fast.
//
// Threads: no lock of its own (see MediaFile). Operations on one stream come
// from one thread at a time; streams share only the ByteSource, whose request
// lock serialises the reads, and m_lastVideoResync, which is atomic.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "input/byte_source.h"
#include "input/media_file.h"

namespace morvent {

// English texts of the two open failures; the caller may show them as they are.
inline constexpr const char* kTextCantOpenFile = "Can't Open File";
inline constexpr const char* kTextUnknownFormat = "Unknown Format, Can't Find Source Filter";

// What every reader made over a given source does first: a source that is
// missing or not open is replaced by a closed one (so the reader's other
// calls still have one to ask) and the "can't open" line for name goes to
// errorText (may be null). False in that case.
bool AdoptReaderSource(std::unique_ptr<ByteSource>& source, const std::string& name,
                       std::string* errorText);

// Limits on what the headers may claim.
inline constexpr int kAviMaxStreams = 10;
inline constexpr std::uint32_t kAviMaxFormatSize = 1024000;
inline constexpr std::int64_t kAviMaxEntries = std::int64_t{1} << 26;  // per stream
inline constexpr std::uint32_t kAviMaxBlockBytes = 16u << 20;          // one audio block
// The slowest timing a stream header may claim: one entry an hour. A stream
// slower than that, or with a sample larger than a block, is left out. (A
// stream too fast to have a duration keeps the back end's fallback.)
inline constexpr std::uint64_t kAviMaxSecondsPerEntry = 3600;
inline constexpr std::uint32_t kAviMaxStdIndexBytes = 64u
                                                      << 20;   // one OpenDML standard index chunk
inline constexpr std::uint32_t kAviMaxEntrySize = 0x3FFFFFFF;  // bits 0-29 of an entry's size word

struct AviOptions {
    int slotCount = 128;
    int preloadAmount = 64;  // blocks read ahead of sequential reads (the default 5/10 of 128)
    int readMultiplier = 1;
    bool direct = false;
    // Load idx1 at open rather than on the first need. A late load fills every
    // stream's index at once, so callers reading streams on several threads
    // keep this on.
    bool preloadIndex = true;
    bool buildIndexMode = false;  // walk every chunk up to a far target instead of scanning
    bool searchKeys = false;      // kept for the caller; no rule here depends on it
};

class AviFile : public MediaFile {
public:
    // Opens path; failures append their text to *errorText (may be null) and
    // leave an object without streams.
    AviFile(const std::string& path, std::string* errorText, const AviOptions& options = {});
    // The same over an already opened source (memory images for tests and fuzzing).
    AviFile(std::unique_ptr<ByteSource> source, const std::string& name, std::string* errorText,
            const AviOptions& options = {});
    ~AviFile() override;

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

    // Inspection for the probe tool and the tests.
    struct EntryInfo {
        std::int64_t time = 0;
        std::uint64_t offset = 0;  // data offset of the first piece
        std::uint64_t size = 0;    // all pieces together
        int pieces = 0;
        bool key = false;
        bool seekPoint = false;
        int keyDistance = 0;
    };
    struct StreamTiming {
        std::uint32_t codec = 0;  // FOURCC (video) or wave format tag (audio)
        std::uint64_t rate = 0;
        std::uint64_t scale = 0;
        std::int64_t start = 0;
        std::uint32_t samplesPerEntry = 1;
    };
    // Finds (and so builds) entry n of a stream; false when there is none.
    bool GetEntry(bool video, int i, std::int64_t n, EntryInfo* info);
    bool GetTiming(bool video, int i, StreamTiming* timing) const;
    std::int64_t CurrentEntry(bool video, int i) const;
    // The picture's display aspect as video stream i's properties header
    // ("vprp") states it; false when the file does not say.
    bool FrameAspect(int i, std::uint32_t* x, std::uint32_t* y) const;
    const std::string& ContainerTag() const { return m_containerTag; }
    // Why the file was turned down; kNone once it opened.
    ReaderOpenError OpenError() const { return m_openError; }
    bool IndexPending() const { return m_indexPending; }
    // Resynchronising scans run so far (tests: a far seek must use one).
    int ResyncCount() const { return m_resyncCount; }
    std::uint64_t ChunksWalked() const { return m_chunksWalked; }
    ByteSource& Source() { return *m_source; }

private:
    struct Chunk;
    struct Stream;
    struct Entry;

    void Parse(const std::string& name, std::string* errorText);

    // Chunk walking.
    Chunk ReadChunkAt(std::uint64_t offset);
    bool Fits(const Chunk& c) const;
    Chunk FirstChild(const Chunk& parent);
    Chunk NextSibling(const Chunk& c);
    Chunk FindSibling(Chunk c, std::uint32_t fourcc, std::uint32_t kind);
    // The walker's flat step: into a list, else past the chunk; lost sync is
    // recovered by a bounded scan for the next plausible header.
    Chunk FlatNext(const Chunk& c, bool recover);
    Chunk FindLeafFlat(Chunk c, std::uint32_t pattern, bool recover);
    Chunk RecoverAfter(std::uint64_t from);
    bool PlausibleHeaderAt(const std::uint8_t* p, std::uint64_t at, int depth);

    // Index building.
    Entry* FindEntry(Stream& s, std::int64_t n);
    void ResetCursor(Stream& s);
    void Walk(Stream& s, std::int64_t n);
    void Resync(Stream& s, std::int64_t n);
    bool ConfirmCandidate(const Stream& s, std::uint64_t at);
    void LoadIdx1();
    void LoadSuper(Stream& s, std::size_t j);
    void LoadStandardIndex(Stream& s, std::size_t j);
    void Pour(Stream& s, std::uint64_t offset, std::uint64_t size, std::uint32_t flags);
    bool SetEntry(Stream& s, std::int64_t n, std::uint64_t offset, std::uint32_t sizeFlags,
                  std::int64_t keyDistance);
    std::uint64_t SumBytes(const Stream& s) const;

    Stream* VideoStream(int i) const;
    Stream* AudioStream(int i) const;
    std::int32_t ReadSample(Stream* s, void* buffer, std::uint32_t* size, std::int64_t* time,
                            std::uint32_t* flags);
    std::int64_t Seek(Stream* s, std::int64_t time, int direction);
    std::int64_t TimeOf(const Stream& s, std::int64_t n) const;
    std::int64_t EntryAt(const Stream& s, std::int64_t time) const;

    AviOptions m_options;
    std::unique_ptr<ByteSource> m_source;
    std::vector<std::unique_ptr<Stream>> m_streams;  // strl order, at most kAviMaxStreams
    std::vector<Stream*> m_video;
    std::vector<Stream*> m_audio;
    std::unique_ptr<Chunk> m_riff, m_movi, m_moviFirst;
    std::uint64_t m_fileSize = 0;
    bool m_indexPending = false;
    bool m_hasOdml = false;
    std::string m_containerTag = "AVI1";
    ReaderOpenError m_openError = ReaderOpenError::kNone;
    std::atomic<std::int64_t> m_lastVideoResync{-1};
    std::atomic<int> m_resyncCount{0};
    std::atomic<std::uint64_t> m_chunksWalked{0};
};

}  // namespace morvent
