/*
 * PlayerCore opens the playlist's current file through the media back end and derives its display
 * size and padding. It sizes the video and audio queues from free memory and opens the sound when
 * it can. Each run of playback comes from Start: it stops the previous run, restarts the back end,
 * sets the session clock and hands a new PlaybackThread an environment pointing back at this
 * object. The object itself serves as that thread's audio, back-end, window and record interfaces.
 * Fields shared with the thread live in m_session and are read and written under its lock. Close
 * undoes an open in reverse and writes the per-file values back to the record.
 */
#include "engine/player_core.h"

#include <algorithm>

#include "pipeline/media_back_end.h"
#include "platform/clock.h"
#include "platform/system.h"
#include "store/file_record.h"
#include "store/playlist.h"
#include "store/settings.h"

namespace morvent {

namespace {

// One decoded size and the size it is shown at.
struct SizeRule {
    std::int32_t width, height, displayWidth, displayHeight;
};
// Sizes whose pixels are not square, first match wins.
constexpr SizeRule kDisplaySizes[] = {
    {352, 240, 352, 264}, {352, 288, 384, 288}, {960, 480, 640, 480}, {960, 576, 768, 576},
    {480, 480, 640, 480}, {480, 576, 768, 576}, {720, 480, 720, 405}, {720, 576, 720, 405},
};

// Audio slots are bounded like every queue: a huge frame count or a tiny
// block must not ask for more than the queue accepts.
constexpr std::size_t kAudioExtraSlots = 5;

}  // namespace

// Picks the shown size. The first table entry whose decoded size matches wins. Otherwise a 4:3
// size keeps itself (640x480 passes, since 640*3 == 480*4). Otherwise the back end's size is used,
// with each non-positive dimension replaced by the decoded one.
void DisplaySizeFor(std::int32_t width, std::int32_t height, std::int32_t backEndWidth,
                    std::int32_t backEndHeight, std::int32_t* displayWidth,
                    std::int32_t* displayHeight) {
    for (const SizeRule& r : kDisplaySizes) {
        if (r.width == width && r.height == height) {
            *displayWidth = r.displayWidth;
            *displayHeight = r.displayHeight;
            return;
        }
    }
    // The products are taken in 64 bits so that large sizes cannot overflow the 4:3 test.
    if (static_cast<std::int64_t>(width) * 3 == static_cast<std::int64_t>(height) * 4) {
        *displayWidth = width;
        *displayHeight = height;
        return;
    }
    // The back end's aspect; a back end that reports nothing keeps the
    // decoded size rather than a zero-sized picture.
    *displayWidth = backEndWidth > 0 ? backEndWidth : width;
    *displayHeight = backEndHeight > 0 ? backEndHeight : height;
}

// Maps the BufSize setting to a share of available memory: 1 gives a tenth, 2 a fifth, 3 a third
// and 4 a half. For example, 8 GB with BufSize 4 gives 4 GB before the cap of kMaxVideoQueueBytes.
std::uint64_t VideoQueueBudget(std::uint64_t available, int bufSize) {
    std::uint64_t budget;
    switch (bufSize) {
        case 1:
            budget = available / 10;
            break;
        case 2:
            budget = available / 5;
            break;
        case 3:
            budget = available / 3;
            break;
        case 4:
            budget = available / 2;
            break;
        // Every other value, including 0 and negatives, takes three quarters, the largest share.
        default:
            budget = available / 2 + available / 4;
            break;
    }
    return std::min(budget, kMaxVideoQueueBytes);
}

// Counts the whole frames the budget holds, at most kSampleQueueMaxSlots and at least
// kMinVideoFrames. A zero frame size returns the minimum instead of dividing by zero.
std::size_t VideoQueueFrames(std::uint64_t budget, std::uint32_t frameBytes) {
    if (frameBytes == 0)
        return kMinVideoFrames;
    std::uint64_t frames = budget / frameBytes;
    frames = std::min<std::uint64_t>(frames, kSampleQueueMaxSlots);
    return std::max<std::size_t>(static_cast<std::size_t>(frames), kMinVideoFrames);
}

// Counts the audio blocks covering the same playing time as the video queue's frames, less the
// segments the output holds. Example: 48000 Hz, 1024-sample blocks, 8 segments and 100 frames at
// rate 25, scale 1 give 48000*100/25 = 192000 samples. That is 187 whole blocks, so 179 slots.
std::size_t AudioQueueSlots(std::uint32_t sampleRate, std::uint32_t samplesPerBlock, int segments,
                            std::size_t frames, std::int64_t rate, std::int64_t scale) {
    // The floor is one slot per segment plus kAudioExtraSlots; a negative segment count counts as
    // 0.
    const std::size_t least = static_cast<std::size_t>(std::max(segments, 0)) + kAudioExtraSlots;
    // A zero block size or a non-positive rate or scale returns the floor rather than dividing by
    // zero.
    if (samplesPerBlock == 0 || rate <= 0 || scale <= 0)
        return least;
    // The product is taken in 128 bits because sample rate times frames times scale can pass 64
    // bits for huge frame counts.
    const __int128 samples =
        static_cast<__int128>(sampleRate) * static_cast<__int128>(frames) * scale / rate;
    const __int128 slots = samples / samplesPerBlock - segments;
    if (slots < static_cast<__int128>(least))
        return least;
    return static_cast<std::size_t>(std::min<__int128>(slots, kSampleQueueMaxSlots));
}

// Counts the black lines to add below the picture so that the padded picture has the screen's
// aspect at full width. Example: 720x405 shown on 1280x1024 gives a target of 720*1024/1280 = 576
// and (576-405)/2 = 85 display lines. With 576 decoded lines that is 576*85/405 = 120 source
// lines.
OutsidePadding ComputeOutsidePadding(std::int32_t sourceHeight, std::int32_t displayWidth,
                                     std::int32_t displayHeight, std::int32_t screenWidth,
                                     std::int32_t screenHeight) {
    OutsidePadding pad;
    // Any zero or negative dimension gives no padding, which also keeps the divisions below away
    // from zero.
    if (screenWidth <= 0 || screenHeight <= 0 || displayHeight <= 0 || displayWidth <= 0)
        return pad;
    const std::int64_t target =
        static_cast<std::int64_t>(displayWidth) * screenHeight / screenWidth;
    // A picture already as tall as the screen's aspect, or taller, gets no lines.
    const std::int64_t lines = std::max<std::int64_t>((target - displayHeight) / 2, 0);
    pad.displayLines = static_cast<std::int32_t>(lines);
    pad.sourceLines = static_cast<std::int32_t>(sourceHeight * lines / displayHeight);
    return pad;
}

// A null host is replaced by m_nullHost, so no m_host call in this class needs a null check.
PlayerCore::PlayerCore(Playlist* playlist, AudioOutput* audio, SessionHost* host)
    : m_playlist(playlist), m_audio(audio), m_host(host ? host : &m_nullHost) {}

// Stops any run, closes the sound and the back end, and writes the record back before the members
// go.
PlayerCore::~PlayerCore() {
    Close(true);
}

void PlayerCore::Trace(const char* milestone) {
    if (m_trace)
        m_trace(milestone);
}

int PlayerCore::State() const {
    std::lock_guard lock(m_session.lock);
    return m_session.state;
}

std::int64_t PlayerCore::Position() const {
    std::lock_guard lock(m_session.lock);
    return m_session.position;
}

std::int64_t PlayerCore::Duration() const {
    std::lock_guard lock(m_session.lock);
    return m_session.duration;
}

std::uint32_t PlayerCore::DroppedFrames() const {
    std::lock_guard lock(m_session.lock);
    return m_session.droppedFrames;
}

// Only paused and playing count as open; opening and closed do not.
bool PlayerCore::IsOpen() const {
    int s = State();
    return s == kSessionPaused || s == kSessionPlaying;
}

bool PlayerCore::CanSeek() const {
    std::lock_guard lock(m_session.lock);
    return m_canSeek;
}

bool PlayerCore::HasAudio() const {
    std::lock_guard lock(m_session.lock);
    return m_session.hasAudio;
}

int PlayerCore::AudioStreamCount(int which) const {
    return m_backEnd ? m_backEnd->AudioStreamCount(which) : 0;
}

std::string PlayerCore::CurrentFile() const {
    std::lock_guard lock(m_session.lock);
    return m_currentFile;
}

std::int32_t PlayerCore::DisplayWidth() const {
    std::lock_guard lock(m_session.lock);
    return m_displayWidth;
}

std::int32_t PlayerCore::DisplayHeight() const {
    std::lock_guard lock(m_session.lock);
    return m_displayHeight;
}

int PlayerCore::AudioSegments() const {
    std::lock_guard lock(m_session.lock);
    return m_segments;
}

std::uint32_t PlayerCore::AudioSampleRate() const {
    std::lock_guard lock(m_session.lock);
    return m_session.hasAudio ? m_audioFormat.sampleRate : 0;
}

AudioFormat PlayerCore::OpenAudioFormat() const {
    std::lock_guard lock(m_session.lock);
    return m_session.hasAudio ? m_audioFormat : AudioFormat{};
}

FrameLayout PlayerCore::Layout() const {
    std::lock_guard lock(m_session.lock);
    return m_layout;
}

// Gives the milliseconds of sound actually heard, from the output's audible sample count and the
// open sample rate. For example, 96000 samples at 48000 Hz give 2000 ms. Returns false without
// sound, without an output, at rate 0, or when the output reports nothing.
bool PlayerCore::AudibleTimeMs(double* ms) const {
    std::uint32_t rate;
    {
        std::lock_guard lock(m_session.lock);
        if (!m_session.hasAudio)
            return false;
        rate = m_audioFormat.sampleRate;
    }
    std::int64_t sample = 0;
    if (!m_audio || rate == 0 || !m_audio->AudibleSample(&sample))
        return false;
    *ms = static_cast<double>(sample) * 1000.0 / rate;
    return true;
}

// Reports the flag FailOpen sets for unreadable files and clears it, so each failure is seen once.
bool PlayerCore::TakeOpenFailed() {
    bool failed = m_openFailed;
    m_openFailed = false;
    return failed;
}

// Ends a failed open. It leaves full screen and shows the failures, except for a file that cannot
// be read at all. It then marks the session closed, closes it and sends a stop.
void PlayerCore::FailOpen(const MediaFailures& failures) {
    bool cannotRead = false;
    if (!failures.empty()) {
        m_host->LeaveFullScreen();
        // A file that cannot be read at all is passed over without a box.
        if (!IsUnreadableFile(failures))
            m_host->ShowOpeningTroubles(failures);
        else
            cannotRead = true;
    }
    {
        std::lock_guard lock(m_session.lock);
        m_session.state = kSessionClosed;
    }
    Close(false);
    m_host->SendCommand(kCmdStopPlayback, 0);
    // After the stop, which clears the flag: the timer moves on to the next
    // entry.
    if (cannotRead)
        m_openFailed = true;
}

// Opens the playlist's current file in this order: read its stored settings, build the back end,
// derive the display size and padding, and publish them in the paused state. It then sizes the
// queues, opens the sound if possible, and starts at the resume position or the remembered start.
// Returns false after FailOpen has run.
bool PlayerCore::Open() {
    // With true, full screen is kept when one file follows another.
    Close(true);
    std::string path;
    {
        std::lock_guard lock(m_session.lock);
        m_session.position = 0;
        if (m_playlist)
            m_currentFile = m_playlist->fullPath(m_playlist->currentIndex()).str();
        path = m_currentFile;
        m_audioDelay = 0;
        m_zoom = 0;
        m_session.state = kSessionOpening;
    }
    m_host->RefreshMenus();
    m_host->Repaint();
    // The gatherer may be reading this very file; let it finish first.
    while (m_playlist && m_playlist->isBusy()) SleepMs(10);
    m_host->SetCaption(path + " - " + m_host->ProgramTitle());

    // Stays at its defaults when there is no playlist or no path.
    FileSettings record;
    if (m_playlist && !path.empty()) {
        FileRecordStore& store = m_playlist->store();
        FileRecord* r = store.acquire(TextString(path));
        record = store.getSettings(r);
        store.release(r);
    }

    const PlayerSettings& s = Settings();
    // An empty path fails only here, after the caption and menus have already changed.
    if (path.empty()) {
        FailOpen({{kFailCantOpenFile, ""}});
        return false;
    }
    // At least one way of reading files must be switched on.
    if (!s.UseAVI && !s.UseDShow && !s.MPEGSplitter && !s.VIVOSplitter && !s.RealSplitter &&
        !s.MVRSplitter) {
        FailOpen({{kFailCantFindWay, ""}});
        return false;
    }
    BackEndOptions options;
    options.audioOff = s.DisAudio;
    options.addToLiveGraphs = s.ROT;
    options.sinkAfterRender = s.FullRender;
    options.safeInput = s.SafeInput;
    options.audioMono = s.AMono;
    options.audioHalfRate = s.AHalf;
    options.audioEightBit = s.A8Bit;
    // The stream chosen for this file, from its own record: the session's
    // field still holds the previous file's choice until the per-file values
    // are loaded after the open.
    options.audioStream = record.audioStream;
    {
        std::lock_guard lock(m_session.lock);
        m_audioStream = record.audioStream;
    }
    auto backEnd = std::make_unique<MediaBackEnd>();
    MediaFailures failures;
    if (!backEnd->Build(path, record.attachedAudioFile.str(), failures, options)) {
        backEnd.reset();
        FailOpen(failures);
        return false;
    }

    const VideoProperties video = backEnd->Video();
    FrameLayout layout;
    SinkAudioFormat sinkAudio;
    {
        std::shared_ptr<SinkLink> link = backEnd->Link();
        std::lock_guard lock(link->lock);
        layout = link->layout;
        sinkAudio = link->audio;
    }
    // The local back end is closed here because it is not yet in m_backEnd, so the Close run by
    // FailOpen would not reach it.
    if (!LayoutIsValid(layout) || video.width <= 0 || video.height <= 0) {
        backEnd->Close();
        backEnd.reset();
        FailOpen({{"CantDetermVideoProperties", ""}});
        return false;
    }

    // An aspect the file states itself wins; the table is for files that say nothing.
    std::int32_t displayWidth = video.displayWidth, displayHeight = video.displayHeight;
    if (!video.aspectStated)
        DisplaySizeFor(video.width, video.height, video.displayWidth, video.displayHeight,
                       &displayWidth, &displayHeight);
    // The file's own shown size, taken before the record's aspect and the padding change it; Facts
    // reports it.
    const std::int32_t ownDisplayWidth = displayWidth, ownDisplayHeight = displayHeight;
    // A stored aspect changes only the height. For example, width 720 with aspect 16:9 gives
    // 720*9/16 = 405.
    if (record.aspectX > 0 && record.aspectY > 0)
        displayHeight = static_cast<std::int32_t>(static_cast<std::int64_t>(displayWidth) *
                                                  record.aspectY / record.aspectX);
    std::int32_t sourceHeight = video.height;
    const std::int32_t unpadded = displayHeight;
    OutsidePadding padding;
    if (s.OutsideScreen) {
        std::int32_t sw = 0, sh = 0;
        m_host->ScreenSize(&sw, &sh);
        padding = ComputeOutsidePadding(sourceHeight, displayWidth, displayHeight, sw, sh);
        if (padding.sourceLines > 0) {
            // The sink writes the picture at the top of a taller black frame,
            // so subtitles below it land on the padding, not on the picture.
            auto padded = MakeFrameLayout(layout.width, layout.height + padding.sourceLines);
            // If the taller layout cannot be made, all padding is dropped, display lines included,
            // so the display and source sizes stay consistent.
            if (padded) {
                std::shared_ptr<SinkLink> link = backEnd->Link();
                std::lock_guard lock(link->lock);
                link->layout = *padded;
                link->pictureTop = 0;
                layout = *padded;
                sourceHeight += padding.sourceLines;
            } else {
                padding = {};
            }
        }
        displayHeight += padding.displayLines;
    }

    // A non-positive denominator or numerator makes the frame rate unknown. The time base then
    // falls back to kFallbackFrameRate with scale 1.
    const std::int64_t rate = video.frameRateDen > 0 ? video.frameRateNum : 0;
    const std::int64_t scale = video.frameRateDen > 0 ? video.frameRateDen : 0;
    const std::int64_t tbRate = rate > 0 ? rate : kFallbackFrameRate;
    const std::int64_t tbScale = rate > 0 ? scale : 1;
    {
        // All derived values are stored in one locked step. The state turns paused only inside it,
        // so a reader that sees an open session also sees its sizes.
        std::lock_guard lock(m_session.lock);
        m_backEnd = std::move(backEnd);
        m_canSeek = m_backEnd->CanSeek();
        m_sourceWidth = video.width;
        m_sourceHeight = sourceHeight;
        m_displayWidth = displayWidth;
        m_displayHeight = displayHeight;
        m_unpaddedDisplayHeight = unpadded;
        m_ownDisplayWidth = ownDisplayWidth;
        m_ownDisplayHeight = ownDisplayHeight;
        m_padding = padding;
        m_layout = layout;
        m_rate = tbRate;
        m_scale = tbScale;
        m_session.duration = video.duration;
        m_session.frameBytes = layout.frameBytes;
        m_session.droppedFrames = 0;
        m_session.state = kSessionPaused;
    }
    m_savedWidth = s.Right - s.Left;
    m_savedHeight = s.Bottom - s.Top;
    m_host->RefreshMenus();
    m_host->VideoOpened(layout, displayWidth, displayHeight);
    m_host->Repaint();

    // The screen must not blank while a film plays.
    if (!m_screenSaverOff) {
        m_host->KeepScreenAwake(true);
        m_screenSaverOff = true;
    }

    // When set, m_memoryProbe replaces the system's free physical memory.
    const std::uint64_t available =
        m_memoryProbe ? m_memoryProbe() : sys::AvailablePhysicalMemory();
    const std::size_t frames =
        VideoQueueFrames(VideoQueueBudget(available, s.BufSize), layout.frameBytes);
    // The length of one frame in 100-ns units; for example, rate 25 with scale 1 gives a 25th of
    // kUnitsPerSecond.
    const std::int64_t frameDuration = kUnitsPerSecond * tbScale / tbRate;
    // A failed allocation leaves the queue empty: the playback thread then
    // shows nothing and waits, which beats refusing the file.
    (void)m_videoQueue.Init(layout.frameBytes, frames, kVideoLowWater, frameDuration);
    Trace("Buffers initialized");

    // Sound is attempted only when the back end has it, it is not disabled, and the sink reports a
    // connected format with non-zero rate, block samples and block size.
    bool withAudio = m_backEnd->HasAudio() && !s.DisAudio && sinkAudio.connected &&
                     sinkAudio.rate > 0 && sinkAudio.samplesPerBlock > 0 &&
                     sinkAudio.blockBytes > 0;
    if (withAudio) {
        AudioFormat f;
        // A negative channel count becomes 0.
        f.channels = static_cast<std::uint32_t>(std::max(sinkAudio.channels, 0));
        f.channelMask = sinkAudio.channelMask;
        f.sixteenBit = sinkAudio.sixteenBit;
        f.sampleRate = sinkAudio.rate;
        f.samplesPerBlock = sinkAudio.samplesPerBlock;
        f.blockBytes = sinkAudio.blockBytes;
        const int n = AudioSegmentCount(f.sampleRate, f.samplesPerBlock);
        bool ok = n > 0 && m_audio != nullptr;
        if (ok) {
            const std::size_t slots =
                AudioQueueSlots(f.sampleRate, f.samplesPerBlock, n, frames, tbRate, tbScale);
            const std::int64_t slotDuration =
                kUnitsPerSecond * static_cast<std::int64_t>(f.samplesPerBlock) / f.sampleRate;
            // The slot count is capped a second time so that slots times blockBytes stays within
            // kSampleQueueMaxBytes; blockBytes is known to be non-zero here.
            ok = m_audioQueue.Init(f.blockBytes,
                                   std::min(slots, kSampleQueueMaxBytes / f.blockBytes),
                                   static_cast<std::size_t>(n), slotDuration);
            Trace("Sound Buffers initialized");
        }
        if (ok)
            ok = m_audio->OpenAudio(f.sampleRate, f.channels, f.channelMask, f.sixteenBit,
                                    f.samplesPerBlock, n);
        // Any failure in the sound setup leaves the file playing silently: the back end drops its
        // audio and the queue is freed.
        if (!ok) {
            m_host->LeaveFullScreen();
            m_host->ShowSoundTroubles();
            m_backEnd->DropAudio();
            m_audioQueue.Release();
            withAudio = false;
        } else {
            m_audioOpen = true;
            m_audioFormat = f;
            std::lock_guard lock(m_session.lock);
            // Set under the lock because AudioSegments reads it there.
            m_segments = n;
            Trace("DirectSound initialized");
        }
    }
    {
        // Published only after the sound decision, so hasAudio never claims a sound that failed to
        // open.
        std::lock_guard lock(m_session.lock);
        m_session.hasAudio = withAudio;
        m_session.openComplete = true;
    }
    // A resume position of 0 or less falls back to the remembered start.
    const std::int64_t start = m_resumePosition > 0 ? m_resumePosition : m_rememberedStart;
    Start(start, false);
    return true;
}

// Runs Open, then loads the per-file values that need an open session: audio and subtitle skew,
// zoom, offsets and stream. They are read from the record again because Open reset the skew and
// zoom.
bool PlayerCore::OpenWithFileSettings() {
    if (!Open())
        return false;
    const std::string path = CurrentFile();
    FileSettings record;
    if (m_playlist) {
        FileRecordStore& store = m_playlist->store();
        FileRecord* r = store.acquire(TextString(path));
        record = store.getSettings(r);
        store.release(r);
    }
    {
        std::lock_guard lock(m_session.lock);
        m_audioDelay = record.skewCorrection;
        m_subtitleDelay = record.subSkew;
        PublishSubtitleShiftLocked();
        m_zoom = record.zoom;
        m_deltaX = record.deltaX;
        m_deltaY = record.deltaY;
        m_audioStream = record.audioStream;
    }
    m_host->ShowFileName(path);
    m_host->LoadSubtitles(path, record.subtitlesFile.str());
    Trace("Global::Open Done");
    return true;
}

// Starts one run at position. It stops the previous run, empties the queues and starts the back
// end. It then fixes the session clock where the back end really starts, pre-fills and starts the
// sound, and finally makes a new master clock and PlaybackThread wired to this object.
void PlayerCore::Start(std::int64_t position, bool forward) {
    Stop();
    // The threads about to start read the options through their live copy.
    PublishLiveOptions();
    m_shared.screenshotRequest = false;
    // Without a back end nothing starts; Stop has already ended any run.
    if (!m_backEnd)
        return;
    std::uint32_t clockRate;
    bool hasAudio;
    {
        std::lock_guard lock(m_session.lock);
        m_videoQueue.Discard();
        m_audioQueue.Discard();
        hasAudio = m_session.hasAudio;
        clockRate =
            hasAudio && m_audioFormat.sampleRate > 0 ? m_audioFormat.sampleRate : kDefaultClockRate;
        m_session.clockRate = clockRate;
        m_shared.running = false;
        // Until the back end answers, the position sits one unit before the target for a forward
        // seek and one unit after it otherwise.
        m_session.position = forward ? position - 1 : position + 1;
    }
    // The back end answers where it really starts (a key frame at or before
    // the target); every clock starts from there.
    std::int64_t actual = position;
    // If the back end fails to start, its answer is ignored and the clocks start at the target,
    // clamped at 0.
    if (!m_backEnd->Start(&m_videoQueue, hasAudio ? &m_audioQueue : nullptr, actual))
        actual = std::max<std::int64_t>(position, 0);
    {
        std::lock_guard lock(m_session.lock);
        m_session.position = actual;
        m_session.startPosition = actual;
        // The session clock is counted in samples: for example, a position of two seconds at 48000
        // Hz gives 96000.
        m_session.audioClock = PositionToClock(actual, clockRate);
    }
    m_backEnd->SetDeliveryPriority(true, 0);

    if (hasAudio && m_audioOpen) {
        // The switches are read for every block, so a change is heard at once.
        const AudioFilterFn filters = [this](std::uint8_t* block, const AudioFormat& format) {
            const AudioFilterSwitches on = LiveAudioFilterSwitches();
            if (on.Any())
                m_audioFilters.Apply(block, format, on);
            // A recording keeps the sound as it is heard. The block is still
            // the queue's front while it is filtered, so its time is there.
            if (CaptureHooks* capture = m_host->Capture(); capture && capture->CaptureRunning()) {
                BlockDescriptor d;
                if (m_audioQueue.Front(&d) && d.kind == kBlockData)
                    capture->CaptureSound(block, format.blockBytes, d.start);
            }
        };
        {
            // Held here as the lock order allows, since the output takes its own lock inside.
            std::lock_guard lock(m_session.lock);
            m_audio->PrepareSegments();
        }
        // Released while waiting: the sink must be free to fill the queue.
        AudioOutput::WaitForBlocks(m_audioQueue, static_cast<std::size_t>(AudioSegments()));
        {
            std::lock_guard lock(m_session.lock);
            m_audio->PreFill(m_audioQueue, m_audioFormat, filters);
        }
        AudioFeedParams params;
        params.filters = filters;
        params.format = m_audioFormat;
        params.startTime = actual;
        params.queue = &m_audioQueue;
        params.host = this;
        m_audio->StartFeed(params);
    }

    // Each run gets a fresh master clock counting at the session clock rate; Stop frees it only
    // after the thread has been joined.
    m_masterClock = MakeHighResPlaybackClock(clockRate, 1);
    PlaybackEnv env;
    env.session = &m_session;
    env.shared = &m_shared;
    env.master = m_masterClock.get();
    env.video = &m_videoQueue;
    env.audio = hasAudio ? &m_audioQueue : nullptr;
    env.audioOut = hasAudio && m_audioOpen ? this : nullptr;
    env.presenter = m_host->Presenter();
    env.overlays = m_host->Overlays();
    env.capture = m_host->Capture();
    env.backEnd = this;
    env.window = this;
    env.record = this;
    env.trace = m_trace;
    // Made only after the session clock and position are set, because the thread reads them when
    // it starts.
    m_playback = std::make_unique<PlaybackThread>(env);
    m_playback->Start();
}

// Ends the current run: silences the sound, clears running, lowers and joins the thread, silences
// again, stops the feed and the back end, and frees the master clock. Each step checks that its
// object exists, so it also runs when nothing is playing.
void PlayerCore::Stop() {
    if (m_audio && m_audioOpen)
        m_audio->StopAudio();
    m_shared.running = false;
    if (m_playback) {
        // Join must not run with the session lock held, since the thread takes that lock; none is
        // held at this point.
        m_playback->SetPriority(kPriorityNormal);
        m_playback->Join();
        m_playback.reset();
    }
    if (m_audio && m_audioOpen) {
        // The thread may have resumed the sound between the first stop and
        // its end; the ring must be still before the next pre-fill cues it.
        m_audio->StopAudio();
        m_audio->StopFeed();
    }
    if (m_backEnd) {
        m_backEnd->SetDeliveryPriority(true, 0);
        m_backEnd->Stop();
    }
    m_masterClock.reset();
}

// Restarts the run at position while a file is paused or playing. A source that cannot seek
// accepts only position 0. Start is told the seek goes forward when the target lies after the
// current position.
void PlayerCore::Seek(std::int64_t position) {
    int state;
    bool canSeek;
    std::int64_t current;
    {
        std::lock_guard lock(m_session.lock);
        state = m_session.state;
        canSeek = m_canSeek;
        current = m_session.position;
    }
    if (state != kSessionPaused && state != kSessionPlaying)
        return;
    if (!canSeek && position != 0)
        return;
    Stop();
    Start(position, position > current);
}

// Tears down the open file: leaves full screen unless keepLayout is set and full screen is on,
// stops the run, closes the sound and frees the queues. It then marks the session closed, closes
// the back end, writes the record and lets the screen blank again. The final reset and caption run
// even when nothing was open.
void PlayerCore::Close(bool keepLayout) {
    const bool open = m_backEnd != nullptr;
    const bool restoreLayout = open && !(keepLayout && m_host->FullScreen());
    if (restoreLayout) {
        m_host->LeaveFullScreen();
        m_host->RefreshMenus();
        m_host->Repaint();
    }
    if (open) {
        Stop();
        if (m_audio && m_audioOpen) {
            m_audio->CloseAudio();
            m_audioOpen = false;
        }
        m_videoQueue.Release();
        m_audioQueue.Release();
        {
            std::lock_guard lock(m_session.lock);
            m_session.state = kSessionClosed;
            m_session.hasAudio = false;
        }
        m_host->RefreshMenus();
        m_host->VideoClosed();
        m_backEnd->Close();
        m_backEnd.reset();
        // Runs after the back end is closed; it takes the session lock only to read the path and
        // values.
        WriteBackRecord();
        {
            std::lock_guard lock(m_session.lock);
            m_padding = {};
            m_segments = 0;
        }
        if (m_screenSaverOff) {
            m_host->KeepScreenAwake(false);
            m_screenSaverOff = false;
        }
    }
    {
        std::lock_guard lock(m_session.lock);
        m_session.state = kSessionClosed;
        m_session.droppedFrames = 0;
        m_session.duration = 0;
    }
    // Also after a failed open, which put the file's name in the caption.
    m_host->SetCaption(m_host->ProgramTitle());
}

// Stores the current file's zoom and offsets in its record. It reads, changes and writes the
// record, so the other fields keep their values. Nothing is stored without a playlist or a path.
void PlayerCore::WriteBackRecord() {
    std::string path;
    std::int32_t zoom, dx, dy;
    {
        std::lock_guard lock(m_session.lock);
        path = m_currentFile;
        zoom = m_zoom;
        dx = m_deltaX;
        dy = m_deltaY;
    }
    if (!m_playlist || path.empty())
        return;
    FileRecordStore& store = m_playlist->store();
    FileRecord* r = store.acquire(TextString(path));
    FileSettings fs = store.getSettings(r);
    fs.zoom = zoom;
    fs.deltaX = dx;
    fs.deltaY = dy;
    store.setSettings(r, fs);
    store.release(r);
}

// Only a paused or playing session can be switched to playing; other states are left unchanged.
void PlayerCore::Play() {
    {
        std::lock_guard lock(m_session.lock);
        if (m_session.state != kSessionPaused && m_session.state != kSessionPlaying)
            return;
        m_session.state = kSessionPlaying;
    }
    m_host->RefreshMenus();
}

// Only a playing session can be paused; a paused one stays as it is.
void PlayerCore::Pause() {
    {
        std::lock_guard lock(m_session.lock);
        if (m_session.state != kSessionPlaying)
            return;
        m_session.state = kSessionPaused;
    }
    m_host->RefreshMenus();
}

// Prepares a reopen after an option change: it records whether the session was paused and where it
// stood, then sends a stop. It returns true with no resume position when nothing is open, and
// false, after a message, when the source cannot seek.
bool PlayerCore::PrepareReopen() {
    if (!IsOpen()) {
        m_resumePosition = -1;
        return true;
    }
    if (!CanSeek()) {
        m_host->ShowCantChangeOptionIndex();
        return false;
    }
    {
        std::lock_guard lock(m_session.lock);
        m_resumePaused = m_session.state == kSessionPaused;
        // A resume position of 0 would read as "none"; the start of the file
        // is what the remembered start gives then.
        m_resumePosition = m_session.position;
    }
    m_host->SendCommand(kCmdStopPlayback, 0);
    return true;
}

// Does nothing without a resume position from PrepareReopen, and clears that position afterwards
// even when the open fails.
void PlayerCore::Reopen() {
    if (m_resumePosition < 0)
        return;
    // Resume position 0 means "from the start" here, but Open reads 0 as
    // "no resume position" and would take the play command's remembered
    // start instead.
    if (m_resumePosition == 0)
        m_rememberedStart = 0;
    if (OpenWithFileSettings()) {
        if (m_resumePaused)
            Pause();
        else
            Play();
    }
    m_resumePosition = -1;
}

// The AudioControl calls of the playback thread are passed on to the output and do nothing without
// one.
void PlayerCore::StartAudio() {
    if (m_audio)
        m_audio->StartAudio();
}

void PlayerCore::StopAudio() {
    if (m_audio)
        m_audio->StopAudio();
}

void PlayerCore::SetAudioVolume(int percent) {
    if (m_audio)
        m_audio->SetAudioVolume(percent);
}

// Maps the thread's -1 (below normal) to the back end's value 5 and every other value to 0.
void PlayerCore::SetDeliveryPriority(int priority) {
    // The back end is replaced only while no playback thread runs.
    if (m_backEnd)
        m_backEnd->SetDeliveryPriority(true, priority < 0 ? 5 : 0);
}

void PlayerCore::SetPendingSeek(std::int64_t position) {
    if (m_backEnd)
        m_backEnd->SetPendingSeek(position);
}

void PlayerCore::PostCommand(int id, int argument) {
    m_host->PostCommand(id, argument);
}

std::string PlayerCore::ContainerText() const {
    return m_backEnd ? m_backEnd->ContainerText() : std::string();
}

std::vector<std::string> PlayerCore::DecoderChain(bool video) const {
    return m_backEnd ? m_backEnd->ChainNames(video) : std::vector<std::string>();
}

// Returns false without an open back end. Otherwise it fills facts from the back end, from the
// sink link when there is one, and from the session under its lock.
bool PlayerCore::Facts(StreamFacts* facts) const {
    if (!m_backEnd || !IsOpen())
        return false;
    facts->video = m_backEnd->Video();
    facts->audio = m_backEnd->Audio();
    if (std::shared_ptr<SinkLink> link = m_backEnd->Link()) {
        std::lock_guard lock(link->lock);
        facts->videoSubtype = link->video.subtypeCode;
    }
    std::lock_guard lock(m_session.lock);
    facts->hasAudio = m_session.hasAudio;
    facts->ownDisplayWidth = m_ownDisplayWidth;
    facts->ownDisplayHeight = m_ownDisplayHeight;
    return true;
}

std::string PlayerCore::FilterPropertyPages(bool video, int index) const {
    if (!m_backEnd || index < 0)
        return {};
    const std::vector<std::string> names = m_backEnd->ChainNames(video);
    if (static_cast<std::size_t>(index) >= names.size())
        return {};
    // The back end counts only the filters that have pages; the listing
    // names its filter first.
    const std::string prefix = names[static_cast<std::size_t>(index)] + ": ";
    std::string listing;
    // Walks the page listings until the back end reports no more.
    for (int k = 0; m_backEnd->ChainPropertyPages(video, k, &listing); ++k) {
        // A listing that starts with the chosen filter's name and ": " belongs to that filter.
        if (listing.rfind(prefix, 0) == 0)
            return listing;
    }
    return {};
}

std::int32_t PlayerCore::AudioSkew() const {
    std::lock_guard lock(m_session.lock);
    return m_audioDelay;
}

void PlayerCore::SetAudioSkew(std::int32_t ms) {
    std::lock_guard lock(m_session.lock);
    m_audioDelay = ms;
    PublishSubtitleShiftLocked();
}

std::int32_t PlayerCore::SubtitleShift() const {
    std::lock_guard lock(m_session.lock);
    return m_subtitleDelay;
}

void PlayerCore::SetSubtitleShift(std::int32_t ms) {
    std::lock_guard lock(m_session.lock);
    m_subtitleDelay = ms;
    PublishSubtitleShiftLocked();
}

// Computes the subtitle shift in 100-ns units: audio delay plus subtitle delay in ms, times
// 10,000. For example, 200 ms and -50 ms give 1,500,000. The sum is taken in 64 bits so it cannot
// overflow, and the caller holds the session lock.
void PlayerCore::PublishSubtitleShiftLocked() {
    m_shared.subtitleShift = (std::int64_t{m_audioDelay} + m_subtitleDelay) * 10'000;
}

void PlayerCore::TimeBase(std::int64_t* rate, std::int64_t* scale) const {
    std::lock_guard lock(m_session.lock);
    *rate = m_rate;
    *scale = m_scale;
}

bool PlayerCore::FullScreen() const {
    return m_host->FullScreen();
}

// Stores StartFrom for the thread's end of run by reading, changing and writing the record.
// Nothing is stored without a playlist or a path.
void PlayerCore::StoreStartFrom(std::int64_t position) {
    std::string path = CurrentFile();
    if (!m_playlist || path.empty())
        return;
    FileRecordStore& store = m_playlist->store();
    FileRecord* r = store.acquire(TextString(path));
    FileSettings fs = store.getSettings(r);
    fs.startFrom = position;
    store.setSettings(r, fs);
    store.release(r);
}

}  // namespace morvent
