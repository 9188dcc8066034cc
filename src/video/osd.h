#pragma once
// On-screen elements: short texts and bars drawn into the video frame itself
// at the end of the processing chain, so that they show in every presenter
// mode, in full screen and in screenshots. Each element holds a small blend
// image, a position and a clock in its own tick rate; it fades in, holds and
// fades out over 750 ticks.
//
// Five elements live for the whole run, drawn in this order: the message,
// the speed hint, the position (seeking) bar, the volume bar and the
// picture-adjustment bar. OsdLayers owns them, fills the on-screen slot of
// the processing chain and answers the engine's OverlayHooks.
//
// Threads: Show* come from the user-interface thread and the playback
// thread; Draw runs on the playback thread; each element's lock serialises
// both. Times are PerformanceCounter() readings (nanoseconds); the *At forms
// take them explicitly so that clocks can be tested without waiting.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "core/presentation.h"
#include "video/frame_chain.h"
#include "video/overlay_bitmap.h"

namespace morvent {

// The seeking line's height; bottom messages sit above it.
inline constexpr int kSeekLineHeight = 4;
// Every element is gone this many ticks after it was shown.
inline constexpr int kOsdLifeTicks = 750;
// Hold of an element that was never given one.
inline constexpr int kOsdDefaultHold = 500;

// The fade level reached after t ticks with hold h: it climbs with t during
// the fade-in, stays at (750 - h) / 6 while held and falls during fade-out.
int OsdFadeLevel(int t, int hold);
// Opacity 0..255 after t ticks with hold h: fade-in over (750 - h) / 6
// ticks, full until h, then a linear fade-out until 750.
int OsdOpacity(int t, int hold);

// Message colours (0x00BBGGRR).
inline constexpr ColorRef kOsdConfirmColour = 0x80FF80;
inline constexpr ColorRef kOsdErrorColour = 0x8080FF;
inline constexpr ColorRef kOsdInfoColour = 0xFF8080;
inline constexpr ColorRef kOsdWhite = 0xFFFFFF;

// The look of the bars. The skin supplies its own through SetLook; without
// one the built-in look below is used.
class OsdLook {
public:
    virtual ~OsdLook() = default;
    virtual ColorRef BarFill() const { return 0x40C0FF; }
    virtual ColorRef BarBack() const { return 0x404040; }
    virtual ColorRef BarText() const { return 0xFFFFFF; }
    // Whether the skin's current state shows these elements at all.
    virtual bool SeekBarShown() const { return true; }
    virtual bool VolumeBarShown() const { return true; }
    virtual bool MessagesShown() const { return true; }
};

// The base of every element: image, position, clock and the fade.
class OsdElement {
public:
    OsdElement(int ticksPerSecond, int hold);
    virtual ~OsdElement() = default;
    OsdElement(const OsdElement&) = delete;
    OsdElement& operator=(const OsdElement&) = delete;

    // Playback thread: renders what was shown if the frame size changed,
    // then blends with the opacity of the elapsed ticks; hides itself once
    // 750 ticks have passed.
    void Draw(std::uint8_t* frame, const FrameLayout& layout) { DrawAt(frame, layout, Now()); }
    void DrawAt(std::uint8_t* frame, const FrameLayout& layout, std::int64_t now);
    bool IsVisible() const;
    // True when the clock moved to a new tick since the last call.
    bool TickAt(std::int64_t now);
    bool Tick() { return TickAt(Now()); }
    void Hide();
    // Past the fade-in at once: the clock goes to 50 ticks if it is below.
    void SkipFadeInAt(std::int64_t now);
    int ElapsedAt(std::int64_t now) const;
    int FadeLevelAt(std::int64_t now) const;
    int Hold() const { return m_hold; }
    // Where the image was last drawn, in frame pixels (empty when hidden).
    OverlayRect Placement() const;

    static std::int64_t Now();

protected:
    // Draws the content into image for a frame of that size and sets the
    // top-left corner; false when there is nothing to show. Lock held.
    virtual bool Render(int frameWidth, int frameHeight, OverlayBitmap& image, int& left,
                        int& top) = 0;
    // Starts the clock at `elapsed` ticks and asks for a fresh rendering. Lock held.
    void StartLocked(std::int64_t now, int elapsed, int hold);
    int ElapsedLocked(std::int64_t now) const;
    std::int64_t TicksToNanoseconds(int ticks) const;
    bool IsShownLocked() const { return m_shown; }
    void HideLocked();

    mutable std::mutex m_lock;

private:
    const int m_rate;
    // Guarded by m_lock.
    int m_hold;
    bool m_shown = false;
    std::int64_t m_start = 0;  // clock start, nanoseconds
    int m_lastTick = -1;
    bool m_rendered = false;
    int m_frameWidth = 0, m_frameHeight = 0;
    OverlayBitmap m_image;
    int m_left = 0, m_top = 0;
};

// The pixel height of one text line for a frame of this height: 16 pixels
// up to 480 lines, scaled with the picture above so that texts stay readable
// on large frames (24 at 720p, 36 at 1080p).
int OsdLineHeight(int frameHeight);

// The message element.
class OsdMessages final : public OsdElement {
public:
    OsdMessages() : OsdElement(300, kOsdDefaultHold) {}
    // Vertical: < 0 top, 0 middle, > 0 bottom; horizontal: < 0 left, 0
    // centre, > 0 right. Lines split at "|" and control characters.
    void ShowMessage(const std::string& text, ColorRef colour, int vertical = 1,
                     int horizontal = 0) {
        ShowMessageAt(text, colour, vertical, horizontal, Now());
    }
    void ShowMessageAt(const std::string& text, ColorRef colour, int vertical, int horizontal,
                       std::int64_t now);
    // "Messages" off: nothing is shown. "ShowBar" on: bottom messages sit
    // 4 pixels higher (the seeking bar's edge).
    void SetSwitches(bool messages, bool showBar) {
        m_messagesOn = messages;
        m_showBar = showBar;
    }
    static int CountLines(const std::string& text);

protected:
    bool Render(int frameWidth, int frameHeight, OverlayBitmap& image, int& left,
                int& top) override;

private:
    std::atomic<bool> m_messagesOn{true}, m_showBar{true};
    // Guarded by m_lock.
    std::string m_text;
    ColorRef m_colour = kOsdWhite;
    int m_vertical = 1, m_horizontal = 0;
};

// The speed hint: a titled block of text at the top left, held long enough
// to be read.
class OsdSpeedHint final : public OsdElement {
public:
    OsdSpeedHint() : OsdElement(100, 700) {}
    void ShowAt(const std::string& title, const std::string& text, ColorRef colour,
                std::int64_t now);

protected:
    bool Render(int frameWidth, int frameHeight, OverlayBitmap& image, int& left,
                int& top) override;

private:
    std::string m_title, m_text;  // guarded by m_lock
    ColorRef m_colour = kOsdInfoColour;
};

// A bar with a label and a value: the position bar, the volume bar and the
// adjustment bar.
class OsdBar final : public OsdElement {
public:
    enum class Kind { kPosition, kVolume, kAdjustment };
    explicit OsdBar(Kind kind);
    // value/range fills the bar; label is the text beside it.
    void ShowAt(const std::string& label, std::int64_t value, std::int64_t range, std::int64_t now);
    void SetLook(std::shared_ptr<const OsdLook> look);
    // The bar's own track in frame pixels (empty while hidden), and the
    // value a point on it stands for.
    OverlayRect Track() const;
    std::int64_t ValueAtX(int x) const;

protected:
    bool Render(int frameWidth, int frameHeight, OverlayBitmap& image, int& left,
                int& top) override;

private:
    const Kind m_kind;
    // Guarded by m_lock.
    std::shared_ptr<const OsdLook> m_look;
    std::string m_label;
    std::int64_t m_value = 0, m_range = 1;
    OverlayRect m_track;  // frame pixels
};

// What the layers need from the program around them.
class OsdHost {
public:
    virtual ~OsdHost() = default;
    // Any thread: a language key's text.
    virtual std::string Text(const char* key) = 0;
    // Any thread: the open file's duration in 100-ns units (0 unknown).
    virtual std::int64_t Duration() = 0;
    // User-interface thread: a point of the main window's client area in
    // frame pixels; false when it is outside the picture.
    virtual bool WindowToFrame(int x, int y, int* frameX, int* frameY) = 0;
    // User-interface thread: seek to a position (a click on the bar).
    virtual void Seek(std::int64_t position) = 0;
    // Any thread: the picture must be drawn again.
    virtual void Redraw() = 0;
};

// Formats 100-ns units as "m:ss" or "h:mm:ss".
std::string FormatOsdTime(std::int64_t units);

class OsdLayers final : public OverlayHooks, public FrameStep {
public:
    explicit OsdLayers(OsdHost* host);

    // ---- OverlayHooks ----
    bool AnyLayerActive() override;
    void UpdateVolumeBar() override;
    void ShowMessage(const char* languageKey, std::uint32_t colour) override;
    void ShowTitledMessage(const char* titleKey, const std::string& text,
                           std::uint32_t colour) override;
    // The thin seeking line at the picture's bottom follows the position;
    // a jump (a seek, or a resume after a pause) also brings up the bar
    // with the time.
    void UpdatePositionLayer(std::int64_t position) override;
    void UpdatePositionAt(std::int64_t position, std::int64_t now);
    // A click on the bar or on the seeking line seeks there.
    bool Click(int x, int y) override;

    // ---- FrameStep (playback thread) ----
    void Process(std::uint8_t* frame, const FrameLayout& layout,
                 const FrameContext& context) override;

    // A ready text (already translated) as a message; any thread.
    void ShowText(const std::string& text, ColorRef colour);
    // The skin's look; null goes back to the built-in one. Any thread.
    void SetLook(std::shared_ptr<const OsdLook> look);
    // Hides every element (the file closed). Any thread.
    void HideAll();

    OsdMessages& Messages() { return m_messages; }
    OsdBar& PositionBar() { return m_position; }
    OsdBar& VolumeBar() { return m_volume; }
    OsdBar& AdjustmentBar() { return m_adjustment; }
    OsdSpeedHint& SpeedHint() { return m_speedHint; }

private:
    OsdHost* m_host;
    OsdMessages m_messages;
    OsdSpeedHint m_speedHint;
    OsdBar m_position{OsdBar::Kind::kPosition};
    OsdBar m_volume{OsdBar::Kind::kVolume};
    OsdBar m_adjustment{OsdBar::Kind::kAdjustment};
    std::mutex m_lookLock;
    std::shared_ptr<const OsdLook> m_look;  // guarded by m_lookLock

    void DrawSeekLine(std::uint8_t* frame, const FrameLayout& layout);
    // A position further than this from where playing would have brought
    // the last one is a jump.
    static constexpr std::int64_t kJumpUnits = 20'000'000;
    // The seeking line; everything below is guarded by m_lineLock.
    std::mutex m_lineLock;
    bool m_lineShown = false;
    bool m_lineDirty = false;
    std::int64_t m_lineValue = 0, m_lineRange = 1;
    std::int64_t m_lastPosition = 0, m_lastReport = 0;  // 100-ns units; nanoseconds
    OverlayBitmap m_lineImage;
    OverlayRect m_lineTrack;  // frame pixels
    // The values at the last frame or request, to tell which one a
    // volume-change request is about. Playback thread only.
    void RememberValues();
    void AnswerVolumeRequest(bool final);
    static constexpr int kRequestFrames = 3;
    bool m_volumeRequest = false;
    int m_requestFrames = 0;
    int m_lastVolume = -1, m_lastBrightness = -1, m_lastContrast = -1, m_lastSaturation = -1;
};

}  // namespace morvent
