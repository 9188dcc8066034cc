#pragma once
// MediaBackEnd: turns a file into a chain of filters in our graph. It picks
// the source (our own "Morvent AVI Splitter" over one of our container
// readers, else the system source over libavformat), lets intelligent
// connection insert the system's decoders, ties decoded video and audio to
// the sink ("Morvent Sample Grabber"), removes what is not needed, switches
// the graph's clock off (the playback engine keeps time itself) and works
// out the stream properties the engine needs. Every failure is a language
// key with its details (core/media_failure.h), which the application puts
// into words; a missing decoder is named by its FOURCC or wave format tag
// and looked up in the codec base.
//
// Threads: Build, Close, DropAudio, Start, Stop and the property calls run on
// the user-interface thread (or the playback thread that owns the session)
// while no other thread calls the back end. The graph, the filters and the
// chains are touched only there. The SinkLink is shared with the sink's pins
// on the decoders' streaming threads; its lock guards its fields and its
// running flag is atomic (see sink_link.h).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/media_failure.h"
#include "input/media_file.h"
#include "pipeline/codec_base.h"
#include "pipeline/sink_link.h"
#include "platform/media/graph.h"

namespace morvent {

class SampleGrabber;
class SampleQueue;
class SourceFilter;
class MediaFile;

// Filters held per chain, from the sink's pin upstream to the source.
inline constexpr std::size_t kMaxChainFilters = 25;
// Duration given to a graph whose length nothing reports: 4 hours.
inline constexpr std::int64_t kFallbackDuration = 144'000'000'000;
// Builds tried per open: the second only after a missing decoder was installed.
inline constexpr int kMaxBuildTries = 2;

// The open flags.
struct BackEndOptions {
    bool audioOff = false;         // "DisAudio": build the video path only
    bool addToLiveGraphs = false;  // "ROT": list the graph for debugging
    bool sinkAfterRender = false;  // "FullRender": create the sink only after rendering
    bool safeInput = false;        // "SafeInput": passed to the readers; none uses it yet
    bool audioMono = false;        // "AMono"
    bool audioHalfRate = false;    // "AHalf"
    bool audioEightBit = false;    // "A8Bit"
    int audioStream = 0;           // the selected audio stream, wrapping round
};

// A container reader the own source may use, tried in table order. create
// returns null or a reader without streams on failure and says why; readers
// that do not exist yet have no create function.
struct ContainerReaderSlot {
    const char* name;   // for the listing
    bool (*enabled)();  // the option that switches the reader on
    bool aviReader;     // our AVI reader (the first slot); its failure rule differs
    std::function<std::unique_ptr<MediaFile>(const std::string& path, bool safeInput,
                                             ReaderOpenError* error)>
        create;
};
// AVI, RealMedia, MVR, VIVO, MPEG, in that order.
const std::vector<ContainerReaderSlot>& ContainerReaders();

struct VideoProperties {
    std::int32_t width = 0;  // decoded
    std::int32_t height = 0;
    std::int32_t displayWidth = 0;
    std::int32_t displayHeight = 0;
    // The display size comes from an aspect the file states (the AVI video
    // properties header, the container's display size, the codec's sample
    // aspect); without one it is the decoded size.
    bool aspectStated = false;
    std::int64_t frameRateNum = 10'000'000;
    std::int64_t frameRateDen = 0;  // average frame duration, 100 ns; 0 unknown
    std::int64_t frames = 0;
    std::int64_t duration = 0;  // 100 ns
    std::int64_t bytes = 0;
    std::int64_t mvtfLength = 0;
};

struct AudioProperties {
    int channels = 0;  // of the connection into the sink
    int bitsPerSample = 0;
    std::uint32_t sampleRate = 0;
    std::int64_t duration = 0;
    std::int64_t bytes = 0;
    std::int64_t mvtfLength = 0;
};

class MediaBackEnd {
public:
    // Hands a codec base entry's package to the installer; true when it was
    // installed, so the build is tried once more. Unset, the codec base's
    // install hook (CodecBase::InstallPackage) is used.
    using InstallPackage = std::function<bool(const CodecEntry& entry)>;

    MediaBackEnd();
    ~MediaBackEnd();
    MediaBackEnd(const MediaBackEnd&) = delete;
    MediaBackEnd& operator=(const MediaBackEnd&) = delete;

    void SetInstaller(InstallPackage install) { m_install = std::move(install); }

    // Builds the graph for path (and the optional second path, an external
    // audio file). failures is cleared first and receives what went wrong,
    // in order. True when the video path was built; audio failures never
    // fail the build.
    bool Build(const std::string& path, const std::string& secondPath, MediaFailures& failures,
               const BackEndOptions& options = {});
    // Stops and releases everything.
    void Close();

    bool HasVideo() const { return m_videoOk; }
    bool HasAudio() const { return m_audioOk; }
    // "<AVI1>" etc. while our own source is in use, else empty.
    std::string ContainerText() const;
    // Releases the audio chain; the audio decoder leaves the graph.
    void DropAudio();

    VideoProperties Video() const;
    AudioProperties Audio() const;
    // Audio streams that reached the sink after the file and after the second file.
    int AudioStreamCount(int which = 0) const { return m_audioStreams[which ? 1 : 0]; }

    // The chain filters' names from the sink's pin upstream to the source.
    std::vector<std::string> ChainNames(bool video) const;
    // The k-th chain filter that has property pages: whether there is one,
    // and (when listing is given) its pages as "<filter>: <page>" and
    // "  name = value" lines.
    bool ChainPropertyPages(bool video, int k, std::string* listing) const;

    bool CanSeek() const;
    void SetPendingSeek(std::int64_t time);
    // Stops, hands the queues to the sink, seeks the pins feeding it to
    // position (negative: 0; written back as reached, 0 when no seek
    // succeeded) and runs the graph.
    bool Start(SampleQueue* videoQueue, SampleQueue* audioQueue, std::int64_t& position);
    void Stop();
    // Priority (a nice value) of our own source's video or audio delivery
    // threads; false when none runs.
    bool SetDeliveryPriority(bool video, int priority);
    std::uint64_t TotalVideoBytes() const;

    // For the engine and the tools.
    std::shared_ptr<SinkLink> Link() const { return m_link; }
    media::FilterGraph* Graph() const { return m_graph.get(); }
    std::string SourceName() const;

private:
    enum class Outcome { Built, Failed, Retry };
    Outcome TryBuild(const std::string& path, const std::string& secondPath,
                     MediaFailures& failures, const BackEndOptions& options, bool mayRetry);
    void OpenOwnSource(const std::string& path, MediaFailures& failures,
                       const BackEndOptions& options, bool* stop);
    void RenderAll();
    void RemoveOverlayFilters();
    int CountAudioStreams();
    bool ConnectVideo(MediaFailures& failures, bool mayRetry, bool* retry);
    void ConnectAudio(MediaFailures& failures, const BackEndOptions& options, bool mayRetry,
                      bool* retry);
    void ReconnectVideo(MediaFailures& failures);
    void RemoveUnusedStreams();
    void ReadProperties(MediaFailures& failures);
    bool CollectChain(bool video, std::vector<std::shared_ptr<media::Filter>>& chain);
    // Appends the missing-decoder report for subtype; true when a package
    // was installed and the build should be tried again.
    bool ReportMissingDecoder(bool video, const media::Guid& subtype, bool mayRetry,
                              MediaFailures& failures);
    media::MediaSeeking* FeederSeeking(bool video) const;
    bool CreateSink(bool withAudio);
    // The display aspect the file states for the video stream, if any.
    bool StatedAspect(std::int64_t& x, std::int64_t& y) const;
    // Whether a source (or the external audio file's) offers an audio stream.
    bool SourcesHaveAudio(media::Filter* second);

    InstallPackage m_install;
    std::shared_ptr<media::FilterGraph> m_graph;
    std::shared_ptr<SourceFilter> m_ownSource;              // null with the system source
    std::vector<std::shared_ptr<media::Filter>> m_sources;  // in the graph, first file first
    std::shared_ptr<SampleGrabber> m_sink;
    std::shared_ptr<SinkLink> m_link;
    std::vector<std::shared_ptr<media::Filter>> m_videoChain;
    std::vector<std::shared_ptr<media::Filter>> m_audioChain;
    std::uint32_t m_liveGraphCookie = 0;  // 0: not listed
    bool m_videoOk = false;
    bool m_audioOk = false;
    int m_audioStreams[2] = {0, 0};
    VideoProperties m_video;
    AudioProperties m_audio;
};

// The missing-decoder failure for a subtype that the codec base does not
// know: "CantLocateVideo"/"CantLocateAudio" with the detail " <FOURCC>"
// (upper-cased), " <55h>" for a wave format tag, else none. Exposed for the
// tests.
MediaFailure MissingDecoderFailure(bool video, const media::Guid& subtype);

}  // namespace morvent
