/*
 * Connects the capture commands to the playback engine. RegisterCommands binds the six command ids
 * to controller methods, and the constructor installs the controller as the processing chain's
 * capture step. A screenshot is split across threads: RequestScreenshot stores the request's
 * values under m_lock and then sets the shared flag. ScreenshotStep, called with the next frame,
 * copies those values, clears the flag, and writes a BMP or fills the clipboard. Recording wraps
 * an MVR encoder in a shared Recorder. Process and CaptureSound feed a copy of that pointer, while
 * StopRecord moves it out before stopping it.
 */
#include "app/capture_commands.h"

#include <cstdio>

#include "app/message_boxes.h"
#include "app/option_commands.h"
#include "audio/audio_output.h"
#include "core/command_ids.h"
#include "engine/player_core.h"
#include "platform/dialogs/dialog.h"
#include "platform/dialogs/file_dialog.h"
#include "platform/ui/x11_clipboard.h"
#include "skin/language_table.h"
#include "store/settings.h"
#include "video/video_output.h"
#include "video/video_presenter.h"

namespace morvent {

namespace {

constexpr std::uint32_t kCmdScreenShot = CommandIdOf("View_Capture_ScreenShot");
constexpr std::uint32_t kCmdCopyToClipboard = CommandIdOf("View_Capture_CopyToClipboard");
constexpr std::uint32_t kCmdSelectFolder = CommandIdOf("View_Capture_SelectFolder");
constexpr std::uint32_t kCmdStartRecord = CommandIdOf("View_Capture_Start");
constexpr std::uint32_t kCmdStopRecord = CommandIdOf("View_Capture_Stop");
constexpr std::uint32_t kCmdConfigure = CommandIdOf("View_Capture_Configure");
// UnregisterCommands walks this list to clear each owner, so it must name every id that
// RegisterCommands binds.
constexpr std::uint32_t kCaptureCommands[] = {kCmdScreenShot,   kCmdCopyToClipboard,
                                              kCmdSelectFolder, kCmdStartRecord,
                                              kCmdStopRecord,   kCmdConfigure};

// Control ids of the two lists in the recording dialog template.
constexpr std::uint32_t kResolutionList = 1601;
constexpr std::uint32_t kBitrateList = 1602;

// PNG is offered only when encoding produced bytes, and BMP is always offered, so the picture
// still reaches the clipboard without PNG. A failed offer is logged and returns false.
bool ClipboardOffer(const CapturedPicture& picture) {
    std::vector<ui::ClipboardFormat> formats;
    std::vector<std::uint8_t> png = PngFile(picture);
    if (!png.empty())
        formats.push_back({"image/png", std::move(png)});
    formats.push_back({"image/bmp", BmpFile(picture)});
    Result<bool> r = ui::PictureClipboard().Offer(std::move(formats));
    if (!r.ok())
        std::fprintf(stderr, "morvent: cannot copy the picture to the clipboard: %s\n",
                     r.error().what().c_str());
    return r.ok();
}

}  // namespace

CaptureController::CaptureController(CaptureEnvironment env) : m_env(std::move(env)) {
    // From here on, the chain calls Process on the playback thread.
    if (m_env.presenter)
        m_env.presenter->Chain().SetStep(ChainSlot::kCapture, this);
}

CaptureController::~CaptureController() {
    // The playback thread has ended by now (the session closes first), so
    // the chain may lose its step.
    if (m_env.presenter)
        m_env.presenter->Chain().SetStep(ChainSlot::kCapture, nullptr);
    // The recorder is moved out under the lock but stopped after the lock is released, so the
    // frame and sound threads never wait on m_lock while Stop runs.
    std::shared_ptr<Recorder> recorder;
    {
        std::lock_guard g(m_lock);
        recorder = std::move(m_recorder);
    }
    m_recording = false;
    if (recorder)
        recorder->Stop();
}

void CaptureController::RegisterCommands() {
    SetCommandOwner(kCmdScreenShot, [this](std::uint32_t) { RequestScreenshot(true); });
    SetCommandOwner(kCmdCopyToClipboard, [this](std::uint32_t) { RequestScreenshot(false); });
    SetCommandOwner(kCmdSelectFolder, [this](std::uint32_t) { SelectFolder(); });
    SetCommandOwner(kCmdStartRecord, [this](std::uint32_t) { StartRecord(); });
    SetCommandOwner(kCmdStopRecord, [this](std::uint32_t) { StopRecord(); });
    SetCommandOwner(kCmdConfigure, [this](std::uint32_t) { Configure(); });
}

void CaptureController::UnregisterCommands() {
    for (std::uint32_t id : kCaptureCommands) SetCommandOwner(id, {});
}

void CaptureController::Beep() {
    if (m_env.beep)
        m_env.beep();
    else
        ui::Beep();
}

void CaptureController::Message(const char* key, std::uint32_t colour) {
    if (m_env.showMessage)
        m_env.showMessage(key, colour);
}

bool CaptureController::RequestScreenshot(bool toFile) {
    PlayerCore* core = m_env.core;
    const std::string folder = Settings().ShotPath.str();
    // Presenter mode 0 is refused here and again in ScreenshotStep. Only a shot to a file needs a
    // shot folder; the clipboard does not.
    if (!core || !core->IsOpen() || !m_env.presenter || m_env.presenter->Mode() == 0 ||
        (toFile && folder.empty())) {
        Beep();
        return false;
    }
    {
        // These values are read later by the playback thread, so they are stored under the lock
        // before the flag that tells it to take them.
        std::lock_guard g(m_lock);
        m_shotToFile = toFile;
        m_shotResize = Settings().ResizeCapture;
        m_shotFolder = folder;
        m_shotFile = core->CurrentFile();
    }
    core->Shared().screenshotRequest = true;
    return true;
}

void CaptureController::ScreenshotStep(const std::uint8_t* frame, const BlockDescriptor& front) {
    PlaybackShared& shared = m_env.core->Shared();
    bool toFile, resize;
    std::string folder, file;
    {
        std::lock_guard g(m_lock);
        toFile = m_shotToFile;
        resize = m_shotResize;
        folder = m_shotFolder;
        file = m_shotFile;
    }
    // Cleared before any check, so a failed attempt is not retried on every following frame.
    shared.screenshotRequest = false;
    const int mode = m_env.presenter ? m_env.presenter->Mode() : 0;
    if (!frame || front.kind != kBlockData || mode == 0) {
        Beep();
        return;
    }
    const FrameLayout layout = m_env.core->Layout();
    std::uint32_t width = layout.width, height = layout.height;
    // With ResizeCapture, the picture takes the size of the on-screen destination. For example, a
    // 720x576 frame shown at 1024x576 is captured at 1024x576. An empty destination keeps the
    // frame's size.
    if (resize) {
        const display::Rect dest = m_env.presenter->Output().Destination();
        if (dest.w > 0 && dest.h > 0) {
            width = static_cast<std::uint32_t>(dest.w);
            height = static_cast<std::uint32_t>(dest.h);
        }
    }
    std::optional<CapturedPicture> picture = CaptureFrame(frame, layout, width, height);
    if (!picture) {
        Beep();
        return;
    }
    if (!toFile) {
        // A test hook can replace the clipboard; either path beeps on failure.
        if (!(m_env.toClipboard ? m_env.toClipboard(*picture) : ClipboardOffer(*picture)))
            Beep();
        return;
    }
    // The name comes from the folder, the playing file and the frame block's start time.
    const std::string path = CaptureFileName(folder, file, front.start, ".bmp");
    // A shot that cannot be written is passed over; the line says why.
    if (!WriteWholeFile(path, BmpFile(*picture))) {
        std::fprintf(stderr, "morvent: cannot write the screenshot %s\n", path.c_str());
        return;
    }
    // Only a written file updates LastShotPath.
    std::lock_guard g(m_lock);
    m_lastShot = path;
}

std::string CaptureController::LastShotPath() const {
    std::lock_guard g(m_lock);
    return m_lastShot;
}

std::string CaptureController::RecordingPath() const {
    std::lock_guard g(m_lock);
    return m_recorder ? m_recordingPath : std::string();
}

bool CaptureController::StartRecord() {
    PlayerCore* core = m_env.core;
    // A start while already recording counts as success and opens no second file.
    if (m_recording)
        return true;
    const std::string folder = Settings().ShotPath.str();
    if (folder.empty() || !core || !core->IsOpen()) {
        Beep();
        return false;
    }
    const RecordingSize size = RecordingSizeOf(Settings().CaptureResolution);
    RecordingParams params;
    params.width = size.width;
    params.height = size.height;
    params.bitrateKbps = RecordingBitrateKbps(Settings().CaptureBitrate);
    // The time base comes from the open file. Sound parameters are set only when the file has
    // audio; otherwise params.sound keeps its defaults.
    core->TimeBase(&params.rate, &params.scale);
    if (core->HasAudio()) {
        const AudioFormat f = core->OpenAudioFormat();
        params.sound.channels = f.channels;
        params.sound.sampleRate = f.sampleRate;
        params.sound.sixteenBit = f.sixteenBit;
    }
    const std::string path = CaptureFileName(folder, core->CurrentFile(), core->Position(), ".mvr");
    auto encoder = SnowMvrEncoder::Create(path, params);
    if (!encoder.ok()) {
        std::fprintf(stderr, "morvent: cannot start recording: %s\n",
                     encoder.error().what().c_str());
        Beep();
        return false;
    }
    {
        std::lock_guard g(m_lock);
        // The recorder is published before m_recording turns true. Process checks the flag first,
        // so it finds a recorder once the flag is set.
        m_recorder = std::make_shared<Recorder>(std::move(encoder.value()), params);
        m_recordingPath = path;
    }
    // The counts restart here. After a stop they keep the last recording's values, so the getters
    // can still report them.
    m_framesRecorded = 0;
    m_framesDropped = 0;
    m_recording = true;
    Message("View_Capture_Start", kRecordStartColour);
    return true;
}

void CaptureController::StopRecord() {
    std::shared_ptr<Recorder> recorder;
    std::string path;
    {
        std::lock_guard g(m_lock);
        recorder = std::move(m_recorder);
        path = m_recordingPath;
    }
    // Clearing the flag makes Process return early. A thread that already copied the pointer is
    // turned away by the stopped recorder itself.
    m_recording = false;
    if (!recorder)
        return;
    Result<bool> r = recorder->Stop();
    // The final counts are read after Stop, so they include everything the recorder handled.
    m_framesRecorded = recorder->FramesRecorded();
    m_framesDropped = recorder->FramesDropped();
    if (!r.ok())
        std::fprintf(stderr, "morvent: the recording %s is incomplete: %s\n", path.c_str(),
                     r.error().what().c_str());
    Message("View_Capture_Stop", kRecordStopColour);
}

void CaptureController::FileClosed() {
    if (m_recording)
        StopRecord();
}

// Runs on the audio feed thread even when nothing is recording; an empty pointer simply drops the
// sound.
void CaptureController::CaptureSound(const std::uint8_t* pcm, std::size_t bytes,
                                     std::int64_t time) {
    std::shared_ptr<Recorder> recorder;
    {
        std::lock_guard g(m_lock);
        recorder = m_recorder;
    }
    if (recorder)
        recorder->SubmitSound(pcm, bytes, time);
}

void CaptureController::Process(std::uint8_t* frame, const FrameLayout& layout,
                                const FrameContext& context) {
    if (!m_recording)
        return;
    std::shared_ptr<Recorder> recorder;
    {
        std::lock_guard g(m_lock);
        recorder = m_recorder;
    }
    if (recorder) {
        // The counters are refreshed after every frame, so the user-interface thread can read live
        // values from the atomics.
        recorder->SubmitFrame(frame, layout, context.time);
        m_framesRecorded = recorder->FramesRecorded();
        m_framesDropped = recorder->FramesDropped();
    }
}

void CaptureController::SelectFolder() {
    dialogs::FileDialogRequest request;
    request.title = Text("View_Capture_SelectFolder").str();
    std::string start = Settings().ShotPath.str();
    // The chooser starts in the folder, given with a trailing separator.
    if (!start.empty() && start.back() != '/')
        start += '/';
    request.start = start;
    request.folder = true;
    request.text = AppTextSource();
    request.rightToLeft = AppRightToLeft();
    const std::vector<std::string> chosen = dialogs::ShowFileDialog(Owner(), request);
    // Cancelling, or choosing an empty name, leaves the setting unchanged.
    if (chosen.empty() || chosen.front().empty())
        return;
    // Stored with the separator at its end, so that names are simply appended.
    std::string folder = chosen.front();
    if (folder.back() != '/')
        folder += '/';
    Settings().ShotPath = TextString(folder);
}

void CaptureController::Configure() {
    auto tmpl = LoadDialogResource(kRecordingDialogResource);
    if (!tmpl) {
        std::fprintf(stderr, "morvent: %s\n", tmpl.error().what().c_str());
        return;
    }
    int resolution = Settings().CaptureResolution;
    int bitrate = Settings().CaptureBitrate;
    // Stored indices outside the list fall back to the first choice, so SetSelection always gets a
    // valid index.
    if (resolution < 0 || resolution >= kRecordingChoices)
        resolution = 0;
    if (bitrate < 0 || bitrate >= kRecordingChoices)
        bitrate = 0;
    const std::int64_t r = dialogs::RunModal(
        *tmpl, Owner(),
        [&](dialogs::Dialog& d, const ui::Message& m) {
            if (m.kind == dialogs::kInitDialog) {
                d.SetCaption("MVR Configuration");
                // Entries are built from the same tables that RecordingSizeOf and
                // RecordingBitrateKbps read, so a list index is the stored setting.
                for (const RecordingSize& s : kRecordingSizes)
                    d.AddString(kResolutionList,
                                std::to_string(s.width) + " \xC3\x97 " + std::to_string(s.height));
                for (std::uint32_t kbps : kRecordingBitratesKbps)
                    d.AddString(kBitrateList, std::to_string(kbps));
                d.SetSelection(kResolutionList, resolution);
                d.SetSelection(kBitrateList, bitrate);
                return true;
            }
            // The low 16 bits of wParam carry the control id. Only OK reads the selections back;
            // other messages return false for default handling.
            if (m.kind == ui::kCommand && (m.wParam & 0xFFFF) == dialogs::kIdOk) {
                resolution = d.Selection(kResolutionList);
                bitrate = d.Selection(kBitrateList);
                d.End(dialogs::kIdOk);
                return true;
            }
            return false;
        },
        AppDialogOptions(kRecordingDialogResource));
    if (r != dialogs::kIdOk)
        return;
    // Selection may report a value outside the lists, for example when nothing is selected, so
    // only in-range indices are saved.
    if (resolution >= 0 && resolution < kRecordingChoices)
        Settings().CaptureResolution = resolution;
    if (bitrate >= 0 && bitrate < kRecordingChoices)
        Settings().CaptureBitrate = bitrate;
}

}  // namespace morvent
