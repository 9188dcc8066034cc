#pragma once
// The capture commands: screenshots to a file or the clipboard, the shot
// folder, recording to MVR and its settings dialog. CaptureController owns
// the recorder and is the engine's CaptureHooks and the processing chain's
// capture step.
//
// The window thread only asks: a screenshot request is a flag the playback
// thread takes at its next frame (the frame is then processed, so the shot
// shows what the window shows); recording takes each processed frame as it
// is drawn and the sound as it is fed to the device.
//
// Threads: the commands, StartRecord, StopRecord and FileClosed on the
// user-interface thread; ScreenshotStep and Process on the playback thread;
// CaptureSound on the audio feed thread; CaptureRunning on both. m_lock
// guards the recorder pointer and the screenshot request's values; it is
// never held while a frame is copied, so the feed thread never waits on one.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/frame_layout.h"
#include "core/presentation.h"
#include "platform/ui/window_system.h"
#include "video/capture.h"
#include "video/frame_chain.h"
#include "video/recorder.h"

namespace morvent {

class PlayerCore;
class VideoPresenter;

// What the controller needs around it; the session fills it in. Tests
// replace the beep, the message and the clipboard.
struct CaptureEnvironment {
    PlayerCore* core = nullptr;
    VideoPresenter* presenter = nullptr;
    // An on-screen message: a language key in a colour (0x00BBGGRR). UI thread.
    std::function<void(const char* key, std::uint32_t colour)> showMessage;
    // The warning sound; null: the system's. Any thread.
    std::function<void()> beep;
    // Puts the picture on the clipboard; null: the X11 clipboard owner.
    // Playback thread.
    std::function<bool(const CapturedPicture&)> toClipboard;
    // The owner of the choosers and dialogs; null: none.
    std::function<ui::WindowId()> mainWindow;
};

// The colour of the message that a recording stopped: light red.
inline constexpr std::uint32_t kRecordStopColour = 0x8080FF;
inline constexpr std::uint32_t kRecordStartColour = 0xFFFFFF;
// The "MVR Configuration" dialog's template.
inline constexpr int kRecordingDialogResource = 160;

class CaptureController final : public CaptureHooks, public FrameStep {
public:
    explicit CaptureController(CaptureEnvironment env);
    ~CaptureController() override;  // stops a recording
    CaptureController(const CaptureController&) = delete;
    CaptureController& operator=(const CaptureController&) = delete;

    // ---- User-interface thread ----
    // Registers the owners of the capture commands.
    void RegisterCommands();
    void UnregisterCommands();
    // A screenshot of the next frame, into the shot folder or the clipboard.
    // False (with a beep) when there is no picture or no shot folder.
    bool RequestScreenshot(bool toFile);
    // Starts recording the playing video; false (with a beep) without a
    // file, without a shot folder or when the file cannot be made.
    bool StartRecord();
    // Stops a recording and shows that it stopped.
    void StopRecord();
    // The open file closed: a recording ends with it.
    void FileClosed();
    // The shot folder chooser and the recording settings dialog.
    void SelectFolder();
    void Configure();
    // The file being recorded to ("" when none), and the counts of the
    // recording now running or the last one.
    std::string RecordingPath() const;
    std::int64_t FramesRecorded() const { return m_framesRecorded; }
    std::int64_t FramesDropped() const { return m_framesDropped; }
    // The last screenshot file written ("" when none). Any thread.
    std::string LastShotPath() const;

    // ---- CaptureHooks ----
    bool CaptureRunning() override { return m_recording; }
    void ScreenshotStep(const std::uint8_t* frame, const BlockDescriptor& front) override;
    void CaptureSound(const std::uint8_t* pcm, std::size_t bytes, std::int64_t time) override;

    // ---- FrameStep (the processing chain's capture slot) ----
    void Process(std::uint8_t* frame, const FrameLayout& layout,
                 const FrameContext& context) override;

private:
    void Beep();
    void Message(const char* key, std::uint32_t colour);
    ui::WindowId Owner() const { return m_env.mainWindow ? m_env.mainWindow() : 0; }

    CaptureEnvironment m_env;

    mutable std::mutex m_lock;
    // m_lock. The threads that hand frames and sound over take a copy and
    // let go of the lock: a stopped recorder turns them away by itself.
    std::shared_ptr<Recorder> m_recorder;
    std::string m_recordingPath;           // m_lock
    bool m_shotToFile = true;              // m_lock: the pending request's values
    bool m_shotResize = false;             // m_lock
    std::string m_shotFolder;              // m_lock
    std::string m_shotFile;                // m_lock: the playing file
    std::string m_lastShot;                // m_lock

    std::atomic<bool> m_recording{false};
    std::atomic<std::int64_t> m_framesRecorded{0};
    std::atomic<std::int64_t> m_framesDropped{0};
};

}  // namespace morvent
