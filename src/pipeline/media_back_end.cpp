/*
 * Builds and drives a playback graph for one file. The graph holds a source (one of the program's
 * own container readers, else the system source), an optional second audio file, and a
 * SampleGrabber sink that passes decoded samples to queues through a shared SinkLink. Build runs
 * TryBuild up to kMaxBuildTries times. TryBuild renders every source pin into the sink's null
 * pins, then moves the chosen video and audio streams onto the sink's real pins. It then strips
 * the filters feeding unused null pins, reads the properties and records the decoder chains. Start
 * and Stop run a built graph. Close tears everything down, and it runs before each attempt and in
 * the destructor.
 */
#include "pipeline/media_back_end.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "core/sample_queue.h"
#include "input/avi_file.h"
#include "input/mpeg_file.h"
#include "input/real_file.h"
#include "input/vivo_file.h"
#include "input/mvr_file.h"
#include "pipeline/decoder_registry.h"
#include "pipeline/ffmpeg_log.h"
#include "pipeline/sample_grabber.h"
#include "pipeline/source_filter.h"
#include "pipeline/system_source.h"
#include "platform/log.h"
#include "store/settings.h"

namespace morvent {
namespace {

using media::Guid;
using media::MediaType;

// Major types beside the plain video and audio ones that end on a null pin.
constexpr Guid kMediaTypeInterleaved = media::FourccGuid(media::MakeFourcc('i', 'a', 'v', 's'));
constexpr Guid kMediaTypeMidi = media::FourccGuid(media::MakeFourcc('m', 'i', 'd', 's'));
constexpr Guid kMediaTypeAnalogVideo = {
    0x0482DDE1, 0x7817, 0x11CF, {0x8A, 0x03, 0x00, 0xAA, 0x00, 0x6E, 0xCB, 0x65}};
constexpr Guid kMediaTypeAnalogAudio = {
    0x0482DEE1, 0x7817, 0x11CF, {0x8A, 0x03, 0x00, 0xAA, 0x00, 0x6E, 0xCB, 0x65}};
// Video that a hardware overlay mixer takes; such a renderer has no place in
// our graph, since every picture goes to the sink.
constexpr Guid kSubtypeOverlay = {
    0xE436EB7F, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};

// Interleaved and analog video count as video wherever a stream type is tested, in ConnectVideo
// and RemoveOverlayFilters.
bool IsVideoFamily(const Guid& major) {
    return major == media::kMediaTypeVideo || major == kMediaTypeInterleaved ||
           major == kMediaTypeAnalogVideo;
}
// MIDI and analog audio count as audio for SourcesHaveAudio, CountAudioStreams and ConnectAudio.
bool IsAudioFamily(const Guid& major) {
    return major == media::kMediaTypeAudio || major == kMediaTypeMidi ||
           major == kMediaTypeAnalogAudio;
}

// An input pin's peer is taken to be an output pin; callers check the result for null before using
// it.
media::OutputPin* FeederOf(media::InputPin& in) {
    return static_cast<media::OutputPin*>(in.ConnectedTo());
}

// Finds the graph's owning pointer for a filter known only by reference, so that the filter can be
// removed or kept in a chain; returns null when the graph does not hold it.
std::shared_ptr<media::Filter> Held(media::FilterGraph& graph, const media::Filter& f) {
    for (auto& held : graph.Filters())
        if (held.get() == &f)
            return held;
    return nullptr;
}

// Used to walk a chain upstream; a filter with several inputs is followed only through its first
// connected one.
media::InputPin* FirstConnectedInput(media::Filter& f) {
    for (media::InputPin* in : f.InputPins())
        if (in->IsConnected())
            return in;
    return nullptr;
}

// A FOURCC subtype whose four characters are printable, upper-cased, so
// that "divx" and "DIVX" are reported and looked up alike.
Guid UpperCasedFourcc(const Guid& subtype) {
    // A subtype that carries no FOURCC is returned unchanged.
    const std::uint32_t fourcc = media::FourccOfGuid(subtype);
    if (fourcc == 0)
        return subtype;
    std::uint32_t upper = 0;
    // Each byte is checked from low to high. Any byte outside printable ASCII returns the original
    // subtype, and lower-case letters are raised, so 'd','i','v','x' becomes DIVX.
    for (int i = 0; i < 4; ++i) {
        unsigned char c = static_cast<unsigned char>(fourcc >> (8 * i));
        if (c < 0x20 || c > 0x7E)
            return subtype;
        if (c >= 'a' && c <= 'z')
            c = static_cast<unsigned char>(c - 'a' + 'A');
        upper |= static_cast<std::uint32_t>(c) << (8 * i);
    }
    return media::FourccGuid(upper);
}

// The subtype to report for a stream: its own, or for video named only by
// the bitmap header's compression field, that FOURCC.
Guid ReportedSubtype(const MediaType& type) {
    // A subtype that already carries a FOURCC, or a format other than VideoInfo, is reported as it
    // is.
    if (media::FourccOfGuid(type.subtype) != 0 || type.formatType != media::kFormatVideoInfo)
        return type.subtype;
    // Reads the 32-bit compression value 16 bytes past the VideoInfo header prefix. Values 0 to 3
    // leave the subtype as it is; larger values are taken as a FOURCC.
    const std::uint32_t compression =
        media::FormatU32(type.format, media::kVideoInfoHeaderPrefix + 16);
    return compression > 3 ? media::FourccGuid(compression) : type.subtype;
}

std::unique_ptr<MediaFile> OpenAvi(const std::string& path, bool safeInput,
                                   ReaderOpenError* error) {
    (void)safeInput;  // frame backup is the sink's matter; the reader reads alike
    AviOptions options;
    options.direct = Settings().FileDirect;
    options.buildIndexMode = Settings().BuildIndexMode;
    options.searchKeys = Settings().SearchKeys;
    // The reader reports failure through OpenError, not through a null return. The object is
    // returned even when it failed, and OpenOwnSource decides from the error and the stream
    // counts.
    auto file = std::make_unique<AviFile>(path, nullptr, options);
    *error = file->OpenError();
    return file;
}

// The reader options of the RealMedia and VIVO readers: a stream that no
// decoder of ours takes is left out of the file.
ReaderOptions OwnReaderOptions() {
    ReaderOptions options;
    options.direct = Settings().FileDirect;
    // A stream counts as decodable only when the system decoder registry offers at least one
    // candidate for its type.
    options.decodable = [](const MediaType& type) {
        return !SystemDecoders()->Candidates({type}).empty();
    };
    return options;
}

template <class Reader>
std::unique_ptr<MediaFile> OpenReader(const std::string& path, bool, ReaderOpenError* error) {
    // Works for each reader whose constructor takes a path, a null second argument and
    // ReaderOptions.
    auto file = std::make_unique<Reader>(path, nullptr, OwnReaderOptions());
    *error = file->OpenError();
    // Only our AVI reader's failure to open a file is final; one these
    // readers cannot open goes on like one they do not know.
    if (*error == ReaderOpenError::kCantOpenFile)
        *error = ReaderOpenError::kUnknownFormat;
    return file;
}

std::unique_ptr<MediaFile> OpenMpeg(const std::string& path, bool safeInput,
                                    ReaderOpenError* error) {
    (void)safeInput;
    MpegOptions options;
    options.direct = Settings().FileDirect;
    auto file = std::make_unique<MpegFile>(path, nullptr, options);
    *error = file->OpenError();
    return file;
}

}  // namespace

// OpenOwnSource tries the readers in this order and stops at the first file with video. Each
// slot's setting is read when OpenOwnSource runs, through its lambda, and only the AVI slot is
// flagged as the AVI reader.
const std::vector<ContainerReaderSlot>& ContainerReaders() {
    // The readers after AVI slot in here as they are written.
    static const std::vector<ContainerReaderSlot> slots = {
        {"AVI", [] { return Settings().UseAVI; }, true, OpenAvi},
        {"RealMedia", [] { return Settings().RealSplitter; }, false, OpenReader<RealFile>},
        {"MVR", [] { return Settings().MVRSplitter; }, false, OpenReader<MvrFile>},
        {"VIVO", [] { return Settings().VIVOSplitter; }, false, OpenReader<VivoFile>},
        {"MPEG", [] { return Settings().MPEGSplitter; }, false, OpenMpeg},
    };
    return slots;
}

// A zero subtype gives the bare failure key. An audio code below 65536 is shown in hex with an h
// suffix, so 0x1234 gives " <1234h>". Video codes and larger audio codes are shown as FOURCC text.
MediaFailure MissingDecoderFailure(bool video, const Guid& subtype) {
    MediaFailure failure{video ? "CantLocateVideo" : "CantLocateAudio", ""};
    const std::uint32_t fourcc = media::FourccOfGuid(subtype);
    if (fourcc == 0)
        return failure;
    std::string key;
    if (!video && fourcc < 65536) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%xh", static_cast<unsigned>(fourcc));
        key = buf;
    } else {
        key = media::FourccText(fourcc);
    }
    failure.detail = " <" + key + ">";
    return failure;
}

MediaBackEnd::MediaBackEnd() = default;

MediaBackEnd::~MediaBackEnd() {
    // Releases the graph, sink and sources even if the owner never called Close.
    Close();
}

bool MediaBackEnd::Build(const std::string& path, const std::string& secondPath,
                         MediaFailures& failures, const BackEndOptions& options) {
    // Lets each FFmpeg warning kind print again for this file.
    ResetFfmpegLogOnce();
    for (int attempt = 0; attempt < kMaxBuildTries; ++attempt) {
        // The last attempt may not install a codec, so it can never ask for a retry that no
        // attempt is left to make.
        const bool mayRetry = attempt + 1 < kMaxBuildTries;
        switch (TryBuild(path, secondPath, failures, options, mayRetry)) {
            case Outcome::Built:
                return true;
            case Outcome::Retry:
                continue;
            case Outcome::Failed:
                break;
        }
        break;
    }
    // Failure leaves no half-built graph. The failures from the last attempt stay, because Close
    // does not touch them.
    Close();
    return false;
}

MediaBackEnd::Outcome MediaBackEnd::TryBuild(const std::string& path, const std::string& secondPath,
                                             MediaFailures& failures, const BackEndOptions& options,
                                             bool mayRetry) {
    // Each attempt starts from an empty back end and an empty failures list.
    Close();
    failures.clear();

    m_graph = std::make_shared<media::FilterGraph>(SystemDecoders());
    if (options.addToLiveGraphs)
        m_liveGraphCookie = media::RegisterLiveGraph(*m_graph).cookie;

    // A fresh link for each attempt. It is shared with the sink, so its options are written under
    // its lock.
    m_link = std::make_shared<SinkLink>();
    {
        std::lock_guard lock(m_link->lock);
        m_link->options.audioMono = options.audioMono;
        m_link->options.audioEightBit = options.audioEightBit;
        m_link->options.audioHalfRate = options.audioHalfRate;
        m_link->options.averageFrameRate = Settings().AverageFrameRateMode;
    }

    const PlayerSettings& s = Settings();
    if (s.UseAVI || s.MPEGSplitter || s.MVRSplitter || s.VIVOSplitter || s.RealSplitter) {
        bool stop = false;
        // The own readers run only when at least one of their settings is on. A set stop means the
        // file was taken by an own reader but cannot play, so the system source is not tried.
        OpenOwnSource(path, failures, options, &stop);
        if (stop)
            return Outcome::Failed;
    }
    if (!m_ownSource) {
        // With the system source switched off, an error result is built so that both cases take
        // the unknown-format path below.
        Result<std::shared_ptr<media::Filter>> system =
            s.UseDShow ? CreateSystemSource(path)
                       : Result<std::shared_ptr<media::Filter>>(Error("system source off"));
        if (!system || !system.value() ||
            !media::Succeeded(m_graph->AddFilter(system.value(), system.value()->Name()))) {
            // The user is told the file has no reader; what FFmpeg said goes
            // to the log for a problem report.
            if (!system && s.UseDShow)
                log::Printf(log::Level::kDebug, "%s", system.error().what().c_str());
            failures.push_back({kFailUnknownFormat, ""});
            return Outcome::Failed;
        }
        m_sources.push_back(system.value());
    }
    {
        std::lock_guard lock(m_link->lock);
        m_link->options.ownAviReader = m_ownSource && m_ownSource->IsAviReader();
    }

    // The second source joins the graph here but joins m_sources only after the first render, so
    // the main file's audio streams are counted alone first.
    std::shared_ptr<media::Filter> second;
    if (!secondPath.empty()) {
        auto r = CreateSystemSource(secondPath);
        // An external audio file that does not open leaves the file as it is.
        if (r && r.value() && media::Succeeded(m_graph->AddFilter(r.value(), r.value()->Name())))
            second = r.value();
    }

    // Without sinkAfterRender, the sink exists before rendering, so streams end on its null pins.
    // With it, the graph renders first and the sink is created and rendered below. The audio pin
    // exists only when audio is on and some source offers audio.
    if (!options.sinkAfterRender &&
        !CreateSink(!options.audioOff && SourcesHaveAudio(second.get()))) {
        failures.push_back({"CantCreateGraph", ""});
        return Outcome::Failed;
    }
    RenderAll();
    RemoveOverlayFilters();
    if (!m_sink) {
        if (!CreateSink(!options.audioOff && SourcesHaveAudio(second.get()))) {
            failures.push_back({"CantCreateGraph", ""});
            return Outcome::Failed;
        }
        RenderAll();
    }
    // Index 0 counts the main file's audio streams. Index 1 also counts the second file's, or
    // equals index 0 when there is none.
    m_audioStreams[0] = CountAudioStreams();
    if (second) {
        m_sources.push_back(second);
        RenderAll();
        m_audioStreams[1] = CountAudioStreams();
    } else {
        m_audioStreams[1] = m_audioStreams[0];
    }
    // Ends rendering mode, so that the real video and audio pins can take the streams moved below.
    m_sink->SetRendering(false);

    bool retry = false;
    // Video is required. An audio failure ends the attempt only when it asks for a retry.
    if (!ConnectVideo(failures, mayRetry, &retry))
        return retry ? Outcome::Retry : Outcome::Failed;
    if (!options.audioOff) {
        ConnectAudio(failures, options, mayRetry, &retry);
        if (retry)
            return Outcome::Retry;
    }

    // The ok flags come from the pins' actual connections, not from the connect calls' results.
    m_videoOk = m_sink->VideoPin().IsConnected();
    media::InputPin* audioPin = m_sink->AudioPin();
    m_audioOk = audioPin && audioPin->IsConnected();
    if (!m_videoOk)
        return Outcome::Failed;
    // ReconnectVideo and, later, ReadProperties may clear m_videoOk, so the flag is checked again
    // after each.
    ReconnectVideo(failures);
    if (!m_videoOk)
        return Outcome::Failed;
    RemoveUnusedStreams();

    // The playback engine keeps time itself; a graph clock would only make
    // the filters wait.
    m_graph->SetSyncSource(nullptr);

    ReadProperties(failures);
    if (m_videoOk && !CollectChain(true, m_videoChain)) {
        failures.push_back({"CantDetermVideoChain", ""});
        m_videoOk = false;
    }
    if (m_audioOk && !CollectChain(false, m_audioChain)) {
        failures.push_back({"CantDetermAudioChain", ""});
        m_audioOk = false;
    }
    // Audio that failed anywhere in this attempt is taken out of the graph, leaving a video-only
    // back end.
    if (!m_audioOk)
        DropAudio();
    return m_videoOk ? Outcome::Built : Outcome::Failed;
}

void MediaBackEnd::OpenOwnSource(const std::string& path, MediaFailures& failures,
                                 const BackEndOptions& options, bool* stop) {
    std::unique_ptr<MediaFile> kept;
    bool keptAvi = false;
    std::unique_ptr<MediaFile> streamsOnly;  // opened, but without video
    bool streamsOnlyAvi = false;
    ReaderOpenError lastError = ReaderOpenError::kNone;
    bool tryNext = true;
    // Disabled slots and slots without a create function are skipped before the tryNext check.
    for (const ContainerReaderSlot& slot : ContainerReaders()) {
        if (!slot.create || !slot.enabled())
            continue;
        if (!tryNext)
            break;
        ReaderOpenError error = ReaderOpenError::kNone;
        std::unique_ptr<MediaFile> file = slot.create(path, options.safeInput, &error);
        int video = 0, audio = 0, other = 0;
        if (file)
            file->GetStreamCounts(&video, &audio, &other);
        // Only the error of the last reader tried decides the outcome below.
        lastError = error;
        if (file && video > 0) {
            kept = std::move(file);
            keptAvi = slot.aviReader;
            break;
        }
        // The first file that has audio but no video is kept as a fallback while later readers
        // look for video.
        if (file && audio > 0 && !streamsOnly) {
            streamsOnly = std::move(file);
            streamsOnlyAvi = slot.aviReader;
        }
        // A file our AVI reader cannot even open is not handed to the other
        // readers (nor to the system source): only "not an AVI file" is.
        tryNext = slot.aviReader ? error == ReaderOpenError::kUnknownFormat : true;
    }
    if (!kept && streamsOnly) {
        kept = std::move(streamsOnly);
        keptAvi = streamsOnlyAvi;
    }
    // Returning without setting stop leaves m_ownSource empty, so TryBuild hands the file to the
    // system source; this happens, for example, when every enabled reader reported kUnknownFormat.
    if (lastError == ReaderOpenError::kUnknownFormat ||
        (!kept && lastError == ReaderOpenError::kNone))
        return;  // not ours: the system source gets the file
    // Here the file was taken by a reader but could not be used: a kNoUsableStream error reports
    // that no video stream was found, and any other error reports that the file could not be
    // opened.
    if (!kept) {
        // Opening failed outright, or the file is ours but nothing in it can
        // play: that is the whole answer.
        if (lastError == ReaderOpenError::kNoUsableStream)
            failures.push_back({"CantLocateVideoStream", ""});
        else
            failures.push_back({kFailCantOpenFile, " " + path});
        *stop = true;
        return;
    }
    // The AVI and MPEG readers give a container tag; any other reader gives the tag of video
    // stream 0.
    std::string tag;
    if (auto* avi = dynamic_cast<AviFile*>(kept.get()))
        tag = avi->ContainerTag();
    else if (auto* mpeg = dynamic_cast<MpegFile*>(kept.get()))
        tag = mpeg->ContainerTag();
    else
        kept->GetVideoStreamInfo(0, nullptr, nullptr, nullptr, &tag, nullptr, nullptr, nullptr);
    // The source filter takes ownership of the reader.
    auto source = std::make_shared<SourceFilter>(std::move(kept), keptAvi, tag);
    if (!media::Succeeded(m_graph->AddFilter(source, source->Name()))) {
        failures.push_back({"CantCreateGraph", ""});
        *stop = true;
        return;
    }
    m_ownSource = source;
    m_sources.push_back(source);
}

bool MediaBackEnd::CreateSink(bool withAudio) {
    // The sink gets the same link as the back end. withAudio decides whether it has an audio pin,
    // and AudioPin is checked for null wherever it is used.
    auto sink = std::make_shared<SampleGrabber>(m_link, withAudio);
    if (!media::Succeeded(m_graph->AddFilter(sink, sink->Name())))
        return false;
    m_sink = sink;
    // While rendering, only the null pins show, so every stream ends there.
    m_sink->SetRendering(true);
    return true;
}

// Checks each output pin's first proposed type and its current connection type. The second source
// is passed in because it is not yet in m_sources.
bool MediaBackEnd::SourcesHaveAudio(media::Filter* second) {
    std::vector<media::Filter*> sources;
    for (auto& source : m_sources) sources.push_back(source.get());
    if (second)
        sources.push_back(second);
    for (media::Filter* source : sources)
        for (media::OutputPin* out : source->OutputPins()) {
            MediaType t;
            if (out->GetMediaType(0, t) && IsAudioFamily(t.majorType))
                return true;
            if (out->ConnectionMediaType(t) == media::Status::Ok && IsAudioFamily(t.majorType))
                return true;
        }
    return false;
}

// Walks depth-first from the sources along connected pins and renders each output pin that is
// still unconnected. Connected pins are left alone, so a repeat call renders only new streams. The
// seen set stops a filter reached by two paths from being visited twice, and kMaxGraphFilters caps
// the walk.
void MediaBackEnd::RenderAll() {
    std::vector<media::Filter*> todo;
    for (auto& source : m_sources) todo.push_back(source.get());
    std::set<media::Filter*> seen;
    while (!todo.empty() && seen.size() < media::kMaxGraphFilters) {
        media::Filter* f = todo.back();
        todo.pop_back();
        if (!seen.insert(f).second)
            continue;
        for (media::OutputPin* out : f->OutputPins()) {
            // A stream nothing takes simply stays unrendered.
            if (!out->IsConnected())
                (void)m_graph->Render(*out);
            if (media::Pin* peer = out->ConnectedTo())
                todo.push_back(&peer->Owner());
        }
    }
}

// A filter whose input carries video of the overlay subtype has every pin disconnected and is
// removed from the graph.
void MediaBackEnd::RemoveOverlayFilters() {
    for (auto& f : m_graph->Filters()) {
        if (f == m_sink)
            continue;
        bool overlay = false;
        for (media::InputPin* in : f->InputPins()) {
            MediaType t;
            if (in->ConnectionMediaType(t) == media::Status::Ok && IsVideoFamily(t.majorType) &&
                t.subtype == kSubtypeOverlay)
                overlay = true;
        }
        if (!overlay)
            continue;
        for (media::Pin* p : f->Pins())
            if (p->IsConnected())
                (void)m_graph->Disconnect(*p);
        (void)m_graph->RemoveFilter(*f);
    }
}

// Counts the audio-family null pins, plus the real audio pin when it is connected.
int MediaBackEnd::CountAudioStreams() {
    int count = 0;
    for (int i = 0; i < kSinkNullPins; ++i) {
        MediaType t;
        if (m_sink->NullPin(i).ConnectionMediaType(t) == media::Status::Ok &&
            IsAudioFamily(t.majorType))
            ++count;
    }
    if (media::InputPin* audio = m_sink->AudioPin(); audio && audio->IsConnected())
        ++count;
    return count;
}

// The first video-family null pin gives the stream. Its feeder is detached and moved onto the
// sink's video pin. If that fails, the type that reached the null pin names the missing decoder,
// and retry becomes true only when a codec was installed.
bool MediaBackEnd::ConnectVideo(MediaFailures& failures, bool mayRetry, bool* retry) {
    media::InputPin* nullPin = nullptr;
    MediaType type;
    for (int i = 0; i < kSinkNullPins && !nullPin; ++i) {
        media::InputPin& p = m_sink->NullPin(i);
        if (p.ConnectionMediaType(type) == media::Status::Ok && IsVideoFamily(type.majorType))
            nullPin = &p;
    }
    if (!nullPin) {
        failures.push_back({"CantLocateVideoStream", ""});
        return false;
    }
    media::OutputPin* feeder = FeederOf(*nullPin);
    (void)m_graph->Disconnect(*nullPin);
    if (!feeder || !media::Succeeded(m_graph->Connect(*feeder, m_sink->VideoPin()))) {
        *retry = ReportMissingDecoder(true, ReportedSubtype(type), mayRetry, failures);
        return false;
    }
    return true;
}

void MediaBackEnd::ConnectAudio(MediaFailures& failures, const BackEndOptions& options,
                                bool mayRetry, bool* retry) {
    media::InputPin* audioPin = m_sink->AudioPin();
    if (!audioPin)
        return;
    std::vector<media::InputPin*> audioNulls;
    for (int i = 0; i < kSinkNullPins; ++i) {
        MediaType t;
        media::InputPin& p = m_sink->NullPin(i);
        if (p.ConnectionMediaType(t) == media::Status::Ok && IsAudioFamily(t.majorType))
            audioNulls.push_back(&p);
    }
    if (audioNulls.empty())
        return;
    // The selected stream wraps round, so any number picks some stream.
    const int n = std::max(options.audioStream, 0);
    // For example, with 3 audio null pins, stream 4 selects index 1 and stream -2 selects index 0.
    media::InputPin* nullPin = audioNulls[static_cast<std::size_t>(n) % audioNulls.size()];
    MediaType type;
    (void)nullPin->ConnectionMediaType(type);
    media::OutputPin* feeder = FeederOf(*nullPin);
    (void)m_graph->Disconnect(*nullPin);
    // A failure here records the missing decoder but does not fail the build; m_audioOk is later
    // taken from the pin's state.
    if (!feeder || !media::Succeeded(m_graph->Connect(*feeder, *audioPin)))
        *retry = ReportMissingDecoder(false, type.subtype, mayRetry, failures);
}

void MediaBackEnd::ReconnectVideo(MediaFailures& failures) {
    // Once more, so that the decoder sees the types the sink rebuilt when it
    // first connected (they depend on the decoder's name and picture size).
    media::InputPin& video = m_sink->VideoPin();
    media::OutputPin* feeder = FeederOf(video);
    if (!feeder)
        return;
    (void)m_graph->Disconnect(video);
    if (!media::Succeeded(m_graph->Connect(*feeder, video))) {
        failures.push_back({"CantLocateVideo", ""});
        m_videoOk = false;
    }
}

// For each null pin still connected, walks upstream and removes each filter that has a single
// connected input whose major type matches its output's. The filter's feeder is then connected
// straight to the null pin. The walk stops at the first filter that does not fit, or after
// kMaxChainFilters steps. For example, with source, audio decoder and null pin, the decoder is
// removed and the source pin takes its place.
void MediaBackEnd::RemoveUnusedStreams() {
    for (int i = 0; i < kSinkNullPins; ++i) {
        media::InputPin& nullPin = m_sink->NullPin(i);
        for (std::size_t steps = 0; steps < kMaxChainFilters && nullPin.IsConnected(); ++steps) {
            media::OutputPin* out = FeederOf(nullPin);
            if (!out)
                break;
            media::Filter& f = out->Owner();
            std::vector<media::InputPin*> ins = f.InputPins();
            if (ins.size() != 1 || !ins[0]->IsConnected())
                break;
            MediaType in, outType;
            if (ins[0]->ConnectionMediaType(in) != media::Status::Ok ||
                out->ConnectionMediaType(outType) != media::Status::Ok ||
                in.majorType != outType.majorType)
                break;
            media::OutputPin* feeder = FeederOf(*ins[0]);
            std::shared_ptr<media::Filter> held = Held(*m_graph, f);
            if (!feeder || !held || !media::Succeeded(m_graph->RemoveFilter(*held)))
                break;
            if (!media::Succeeded(m_graph->ConnectDirect(*feeder, nullPin)))
                break;
        }
    }
    // Every null pin is then disconnected, so unused streams end nowhere.
    for (int i = 0; i < kSinkNullPins; ++i)
        if (m_sink->NullPin(i).IsConnected())
            (void)m_graph->Disconnect(m_sink->NullPin(i));
}

// Walks upstream from the video or audio pin through first connected inputs and returns the first
// output pin that offers seeking. It returns null when there is no sink, the chain ends, or
// kMaxChainFilters is reached.
media::MediaSeeking* MediaBackEnd::FeederSeeking(bool video) const {
    if (!m_sink)
        return nullptr;
    media::InputPin* in = video ? &m_sink->VideoPin() : m_sink->AudioPin();
    for (std::size_t steps = 0; in && steps < kMaxChainFilters; ++steps) {
        media::OutputPin* out = FeederOf(*in);
        if (!out)
            return nullptr;
        if (media::MediaSeeking* s = out->Seeking())
            return s;
        in = FirstConnectedInput(out->Owner());
    }
    return nullptr;
}

namespace {

// Returns 0 when the format cannot be set or no duration is given, so callers read 0 as unknown.
std::int64_t DurationIn(media::MediaSeeking& s, const Guid& format) {
    std::int64_t value = 0;
    if (!media::Succeeded(s.SetTimeFormat(format)) || !media::Succeeded(s.GetDuration(value)))
        return 0;
    return value;
}

}  // namespace

void MediaBackEnd::ReadProperties(MediaFailures& failures) {
    m_video = {};
    {
        std::lock_guard lock(m_link->lock);
        // The picture sizes and frame time come from the link, which the sink filled when video
        // connected.
        m_video.width = m_link->video.width;
        m_video.height = m_link->video.height;
        m_video.displayWidth = m_link->video.displayWidth;
        m_video.displayHeight = m_link->video.displayHeight;
        m_video.frameRateDen = m_link->video.avgTimePerFrame;
    }
    std::int64_t ax = 0, ay = 0;
    if (StatedAspect(ax, ay)) {
        ApplyAspect(m_video.width, m_video.height, ax, ay, m_video.displayWidth,
                    m_video.displayHeight);
        m_video.aspectStated = true;
    }
    // Reads the length in each time format, then leaves media time as the seeker's format.
    if (media::MediaSeeking* s = FeederSeeking(true)) {
        m_video.frames = DurationIn(*s, media::kTimeFormatFrame);
        m_video.bytes = DurationIn(*s, media::kTimeFormatByte);
        m_video.mvtfLength = DurationIn(*s, media::kTimeFormatMvtf);
        m_video.duration = DurationIn(*s, media::kTimeFormatMediaTime);
        (void)s->SetTimeFormat(media::kTimeFormatMediaTime);
    }
    // The frame time is derived from the length. For example, a duration of 100,000,000 over 250
    // frames gives 400,000. A quotient of 0 keeps the link's value.
    if (m_video.duration > 0 && m_video.frames > 0 && m_video.duration / m_video.frames > 0)
        m_video.frameRateDen = m_video.duration / m_video.frames;
    if (m_video.duration == 0)
        m_video.duration = kFallbackDuration;
    // A duration that is still not positive after the fallback makes the video unusable.
    if (m_video.duration <= 0) {
        failures.push_back({"CantDetermVideoProperties", ""});
        m_videoOk = false;
    }

    m_audio = {};
    if (!m_audioOk)
        return;
    if (media::MediaSeeking* s = FeederSeeking(false)) {
        m_audio.bytes = DurationIn(*s, media::kTimeFormatByte);
        m_audio.mvtfLength = DurationIn(*s, media::kTimeFormatMvtf);
        m_audio.duration = DurationIn(*s, media::kTimeFormatMediaTime);
        (void)s->SetTimeFormat(media::kTimeFormatMediaTime);
    }
    MediaType t;
    if (media::InputPin* audio = m_sink->AudioPin();
        audio && audio->ConnectionMediaType(t) == media::Status::Ok &&
        t.formatType == media::kFormatWaveFormatEx) {
        // Channels, sample rate and bits per sample, read at offsets 2, 4 and 14 of the
        // WAVEFORMATEX structure.
        m_audio.channels = media::FormatU16(t.format, 2);
        m_audio.sampleRate = media::FormatU32(t.format, 4);
        m_audio.bitsPerSample = media::FormatU16(t.format, 14);
    }
}

// The own AVI reader states the aspect of stream 0, and the system source is asked through
// SystemSourceFrameAspect. The other own readers state none.
bool MediaBackEnd::StatedAspect(std::int64_t& x, std::int64_t& y) const {
    if (m_ownSource && m_ownSource->IsAviReader()) {
        std::uint32_t ux = 0, uy = 0;
        auto* avi = dynamic_cast<AviFile*>(&m_ownSource->File());
        if (!avi || !avi->FrameAspect(0, &ux, &uy))
            return false;
        x = ux;
        y = uy;
        return true;
    }
    return !m_sources.empty() && !m_ownSource &&
           SystemSourceFrameAspect(*m_sources.front(), &x, &y);
}

// Collects the owning pointers from the sink side toward the source. It fails on a chain longer
// than kMaxChainFilters, on a filter the graph does not hold, or on an empty chain.
bool MediaBackEnd::CollectChain(bool video, std::vector<std::shared_ptr<media::Filter>>& chain) {
    chain.clear();
    media::InputPin* in = video ? &m_sink->VideoPin() : m_sink->AudioPin();
    while (in) {
        media::OutputPin* out = FeederOf(*in);
        if (!out)
            break;
        if (chain.size() >= kMaxChainFilters)
            return false;
        std::shared_ptr<media::Filter> f = Held(*m_graph, out->Owner());
        if (!f)
            return false;
        chain.push_back(f);
        in = FirstConnectedInput(*f);
    }
    return !chain.empty();
}

bool MediaBackEnd::ReportMissingDecoder(bool video, const Guid& subtype, bool mayRetry,
                                        MediaFailures& failures) {
    // The codec base is searched with the upper-cased FOURCC, so lower- and upper-case codes find
    // the same entry.
    const Guid key = UpperCasedFourcc(subtype);
    CodecBase base;
    const CodecEntry* entry = base.Find(key);
    if (!entry) {
        // An unknown codec gives the generic key with its code text and never asks for a retry.
        failures.push_back(MissingDecoderFailure(video, key));
        return false;
    }
    // A back end without an installer of its own uses the application's.
    if (mayRetry && entry->filterLink &&
        (m_install ? m_install(*entry) : CodecBase::InstallPackage(*entry)))
        return true;
    // The codec base knows the codec: its name, what it is and where to get it.
    MediaFailure failure{video ? "CantLocateVideo" : "CantLocateAudio", ""};
    if (entry->name)
        failure.detail = " <" + *entry->name + ">";
    // The detail's lines are separated by \n, for example " <name>\nName: name\nInfo: ...\nLink:
    // ...". The Name line is written even when the name is empty.
    failure.detail += "\nName: " + entry->name.value_or("");
    if (entry->info)
        failure.detail += "\nInfo: " + *entry->info;
    if (entry->siteLink)
        failure.detail += "\nLink: " + *entry->siteLink;
    failures.push_back(std::move(failure));
    return false;
}

void MediaBackEnd::Close() {
    // The graph is stopped before anything it uses is released. On a repeat call there is nothing
    // left to release.
    Stop();
    if (m_liveGraphCookie) {
        media::RevokeLiveGraph(m_liveGraphCookie);
        m_liveGraphCookie = 0;
    }
    m_videoChain.clear();
    m_audioChain.clear();
    m_sink.reset();
    m_ownSource.reset();
    m_sources.clear();
    m_graph.reset();
    m_videoOk = false;
    m_audioOk = false;
    m_audioStreams[0] = m_audioStreams[1] = 0;
    m_video = {};
    m_audio = {};
}

// For example, the tag XYZ gives "<XYZ>". The result is empty for the system source.
std::string MediaBackEnd::ContainerText() const {
    if (!m_ownSource || m_ownSource->ContainerTag().empty())
        return {};
    return "<" + m_ownSource->ContainerTag() + ">";
}

void MediaBackEnd::DropAudio() {
    m_audioOk = false;
    m_audio = {};
    // The chain is moved out first, so m_audioChain ends up empty whatever happens below.
    std::vector<std::shared_ptr<media::Filter>> chain = std::move(m_audioChain);
    m_audioChain.clear();
    if (!m_graph || !m_sink)
        return;
    media::InputPin* audio = m_sink->AudioPin();
    // Filters are removed only from a stopped graph with a connected audio pin. The sources and
    // the sink stay.
    if (!audio || !audio->IsConnected() || m_graph->State() != media::FilterState::Stopped)
        return;
    // Take the decoders out too, so that nothing reads or decodes the stream.
    (void)m_graph->Disconnect(*audio);
    for (auto& f : chain) {
        bool isSource = false;
        for (auto& s : m_sources) isSource = isSource || s == f;
        if (!isSource && f != m_sink)
            (void)m_graph->RemoveFilter(*f);
    }
    // The link no longer names an audio queue.
    std::lock_guard lock(m_link->lock);
    m_link->audioQueue = nullptr;
}

VideoProperties MediaBackEnd::Video() const {
    return m_video;
}

AudioProperties MediaBackEnd::Audio() const {
    return m_audio;
}

// Names are listed from the sink side toward the source, as CollectChain gathered them.
std::vector<std::string> MediaBackEnd::ChainNames(bool video) const {
    std::vector<std::string> names;
    for (auto& f : video ? m_videoChain : m_audioChain) names.push_back(f->Name());
    return names;
}

// k counts only filters that have pages. For example, in a chain of A (no pages), B and C, k = 1
// selects C. The listing is replaced, not appended to.
bool MediaBackEnd::ChainPropertyPages(bool video, int k, std::string* listing) const {
    int seen = 0;
    for (auto& f : video ? m_videoChain : m_audioChain) {
        std::vector<media::PropertyPage> pages = f->PropertyPages();
        if (pages.empty())
            continue;
        if (seen++ != k)
            continue;
        if (listing) {
            listing->clear();
            for (const auto& page : pages) {
                *listing += f->Name() + ": " + page.title + "\n";
                for (const auto& [name, value] : page.values)
                    *listing += "  " + name + " = " + value + "\n";
            }
        }
        return true;
    }
    return false;
}

bool MediaBackEnd::CanSeek() const {
    // The own source decides for itself. Otherwise, any seeking along the video path is enough.
    if (m_ownSource)
        return m_ownSource->CanSeek();
    return FeederSeeking(true) != nullptr;
}

void MediaBackEnd::SetPendingSeek(std::int64_t time) {
    // Only the own source takes a pending seek; with the system source the call has no effect.
    if (m_ownSource)
        m_ownSource->SetPendingSeek(time);
}

bool MediaBackEnd::Start(SampleQueue* videoQueue, SampleQueue* audioQueue, std::int64_t& position) {
    // Start needs a built back end with usable video.
    if (!m_graph || !m_videoOk)
        return false;
    // A running graph is stopped first so that the queues can be swapped.
    Stop();
    {
        std::lock_guard lock(m_link->lock);
        m_link->videoQueue = videoQueue;
        m_link->audioQueue = m_audioOk ? audioQueue : nullptr;
    }
    // Set before the graph runs, because Stop clears it to release sink pins waiting for queue
    // space.
    m_link->running = true;
    if (position < 0)
        position = 0;
    bool seeked = false;
    // Video is seeked first. The time reached by the first stream that seeks becomes the position
    // returned to the caller, and it is 0 when no stream can seek.
    for (bool video : {true, false}) {
        if (!video && !m_audioOk)
            continue;
        media::MediaSeeking* s = FeederSeeking(video);
        if (!s || !media::Succeeded(s->SetTimeFormat(media::kTimeFormatMediaTime)))
            continue;
        std::int64_t reached = position;
        if (!media::Succeeded(
                s->SetPositions(&reached, media::kSeekAbsolutePositioning | media::kSeekReturnTime,
                                nullptr, media::kSeekNoPositioning)))
            continue;
        if (!seeked)
            position = std::max<std::int64_t>(reached, 0);
        seeked = true;
    }
    if (!seeked)
        position = 0;
    if (!media::Succeeded(m_graph->Run())) {
        // A graph that fails to run is stopped again, so that running is cleared.
        Stop();
        return false;
    }
    return true;
}

void MediaBackEnd::Stop() {
    // Cleared before the graph stops, so that nothing stays blocked while the filters stop.
    if (m_link)
        m_link->running = false;  // a sink pin waiting for queue space gives up at once
    if (m_graph)
        (void)m_graph->Stop();
}

bool MediaBackEnd::SetDeliveryPriority(bool video, int priority) {
    // Only the own source has delivery priorities; otherwise the result is false.
    return m_ownSource && m_ownSource->SetDeliveryPriority(video, priority);
}

std::uint64_t MediaBackEnd::TotalVideoBytes() const {
    // The system source reports 0.
    return m_ownSource ? m_ownSource->TotalVideoBytes() : 0;
}

std::string MediaBackEnd::SourceName() const {
    // The first source is the main file's, because a second file's source is added after it.
    return m_sources.empty() ? std::string() : m_sources.front()->Name();
}

}  // namespace morvent
