/*
 * Draws the on-screen elements into each frame as a step of the processing chain: a message, a
 * titled hint, the position, volume and adjustment bars, and a thin seek line along the bottom
 * edge. Each OsdElement keeps its show time under its own lock and counts elapsed ticks at its own
 * rate. It renders its overlay only on the first draw or after a frame size change, then blends it
 * at an opacity that fades in, holds and fades out. OsdLayers turns Show, Update and Click calls
 * into element starts and seek-line state, and draws everything in Process.
 */
#include "video/osd.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "core/live_options.h"
#include "platform/clock.h"
#include "platform/gfx/text.h"

namespace morvent {

// Returns a level in ticks that climbs by one per tick up to r / 6, stays there until hold, then
// falls by one every six ticks. With r = 300 it reaches 50 at tick 50 and returns to 0 at hold +
// 300, which is kOsdLifeTicks. A t outside 0..kOsdLifeTicks counts as its nearest end.
// ShowMessageAt uses it as the elapsed ticks of a replacing message.
int OsdFadeLevel(int t, int hold) {
    const int r = kOsdLifeTicks - hold;
    const int tc = std::min(std::max(t, 0), kOsdLifeTicks);
    if (tc <= hold)
        return std::min(tc, r / 6);
    return std::max(0, r / 6 - (tc - hold) / 6);
}

// Opacity 0..255: a ramp over the first r / 6 ticks, 255 up to hold, then a linear fall to 0 at
// kOsdLifeTicks. With hold 450 and r 300, tick 25 gives 25 * 255 / 50 = 127 and tick 600 gives 150
// * 255 / 300 = 127. When r / 6 is zero the ramp is skipped, and when r is zero every tick after
// hold gives 0.
int OsdOpacity(int t, int hold) {
    const int r = kOsdLifeTicks - hold;
    if (t < 0)
        return 0;
    if (t > hold)
        return r > 0 ? std::clamp((kOsdLifeTicks - t) * 255 / r, 0, 255) : 0;
    if (r / 6 > 0 && t < r / 6)
        return t * 255 / (r / 6);
    return 255;
}

int OsdLineHeight(int frameHeight) {
    // Frames up to 480 rows use 16-pixel lines and taller ones scale that, so 1080 rows give 16 *
    // 1080 / 480 = 36.
    return frameHeight <= 480 ? 16 : 16 * frameHeight / 480;
}

std::string FormatOsdTime(std::int64_t units) {
    // Units are 100 ns and negatives show as 0:00. For example, 3725 seconds print as 1:02:05 and
    // 65 seconds as 1:05, with the leading field unpadded.
    const std::int64_t s = std::max<std::int64_t>(units, 0) / 10'000'000;
    char text[32];
    if (s >= 3600) {
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                      static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
    } else {
        std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(s / 60),
                      static_cast<long long>(s % 60));
    }
    return text;
}

// ------------------------------------------------------------ the element

OsdElement::OsdElement(int ticksPerSecond, int hold) : m_rate(ticksPerSecond), m_hold(hold) {}

std::int64_t OsdElement::Now() {
    return PerformanceCounter();
}

// At 300 ticks a second one tick is (1e9 + 299) / 300 = 3333334 ns, which ElapsedLocked turns back
// into exactly 1; the truncated 3333333 would read as 0.
std::int64_t OsdElement::TicksToNanoseconds(int ticks) const {
    // Rounded up, so that the clock reads exactly that many ticks at once.
    return (std::int64_t{ticks} * 1'000'000'000 + m_rate - 1) / m_rate;
}

// Whole ticks since m_start, truncated. It is 0 while hidden or when the clock reads before
// m_start, and is capped at one million. The caller holds m_lock.
int OsdElement::ElapsedLocked(std::int64_t now) const {
    if (!m_shown)
        return 0;
    const std::int64_t ticks = (now - m_start) * m_rate / 1'000'000'000;
    return static_cast<int>(std::clamp<std::int64_t>(ticks, 0, 1'000'000));
}

int OsdElement::ElapsedAt(std::int64_t now) const {
    std::lock_guard lock(m_lock);
    return ElapsedLocked(now);
}

int OsdElement::FadeLevelAt(std::int64_t now) const {
    std::lock_guard lock(m_lock);
    return m_shown ? OsdFadeLevel(ElapsedLocked(now), m_hold) : 0;
}

// Sets m_start back by elapsed ticks so the element resumes part-way through its life. Hold is
// clamped below kOsdLifeTicks, which keeps r at least 1. The -1 makes the next TickAt report a
// change, and clearing m_rendered forces a fresh Render at the next DrawAt.
void OsdElement::StartLocked(std::int64_t now, int elapsed, int hold) {
    m_shown = true;
    m_hold = std::clamp(hold, 0, kOsdLifeTicks - 1);
    m_start = now - TicksToNanoseconds(elapsed);
    m_lastTick = -1;
    m_rendered = false;
}

// Also drops the rendered image, so a hidden element holds no overlay and renders again when next
// started.
void OsdElement::HideLocked() {
    m_shown = false;
    m_rendered = false;
    m_image = OverlayBitmap();
}

void OsdElement::Hide() {
    std::lock_guard lock(m_lock);
    HideLocked();
}

bool OsdElement::IsVisible() const {
    std::lock_guard lock(m_lock);
    return m_shown;
}

// True only when the elapsed tick differs from the one seen at the last call, so a shown element
// asks for a frame once per tick. It keeps answering true after its life ends, until DrawAt hides
// it.
bool OsdElement::TickAt(std::int64_t now) {
    std::lock_guard lock(m_lock);
    if (!m_shown)
        return false;
    const int t = ElapsedLocked(now);
    if (t == m_lastTick)
        return false;
    m_lastTick = t;
    return true;
}

// Moves the start back so that at least 50 ticks have passed; an element already further on is
// left as it is.
void OsdElement::SkipFadeInAt(std::int64_t now) {
    std::lock_guard lock(m_lock);
    if (m_shown && ElapsedLocked(now) < 50)
        m_start = now - TicksToNanoseconds(50);
}

// The frame rectangle of the last rendered image. It is empty while hidden and until DrawAt has
// rendered something.
OverlayRect OsdElement::Placement() const {
    std::lock_guard lock(m_lock);
    if (!m_shown || !m_rendered || m_image.empty())
        return {};
    return {m_left, m_top, m_left + m_image.width(), m_top + m_image.height()};
}

void OsdElement::DrawAt(std::uint8_t* frame, const FrameLayout& layout, std::int64_t now) {
    std::lock_guard lock(m_lock);
    if (!m_shown)
        return;
    const int t = ElapsedLocked(now);
    // Hidden one tick after its life ends, by which time OsdOpacity has already reached 0.
    if (t >= kOsdLifeTicks + 1) {
        HideLocked();
        return;
    }
    const int w = static_cast<int>(layout.width), h = static_cast<int>(layout.height);
    // Render lays the image out against the frame's width and height, so it runs again after every
    // start and size change; otherwise the cached image is reused.
    if (!m_rendered || w != m_frameWidth || h != m_frameHeight) {
        m_frameWidth = w;
        m_frameHeight = h;
        m_rendered = true;
        m_image = OverlayBitmap();
        if (!Render(w, h, m_image, m_left, m_top)) {
            // Nothing can be drawn (no font, no room): the element goes.
            HideLocked();
            return;
        }
    }
    m_image.Blend(frame, layout, m_left, m_top, OsdOpacity(t, m_hold), {0, 0, w, h});
}

// ------------------------------------------------------------ drawing help

namespace {

// A coverage picture the elements draw their content into before it
// becomes an overlay.
struct Canvas {
    int width = 0, height = 0;
    std::vector<std::uint8_t> cov;

    // One coverage byte per pixel, row-major with a stride of width, all 0 (nothing drawn) at
    // first.
    Canvas(int w, int h) : width(w), height(h), cov(static_cast<std::size_t>(w) * h, 0) {}
    // Sets full coverage from l to r and t to b (right and bottom exclusive), clipped to the
    // canvas. The max(l, r) turns a right edge left of the left one into an empty row rather than
    // a reversed range.
    void Fill(int l, int t, int r, int b) {
        l = std::max(l, 0), t = std::max(t, 0), r = std::min(r, width), b = std::min(b, height);
        for (int y = t; y < b; ++y)
            std::fill(cov.begin() + y * width + l, cov.begin() + y * width + std::max(l, r), 255);
    }
    // Places a mask with its top-left corner at x, y and skips pixels outside the canvas.
    // Overlapping masks keep the larger coverage, so one glyph never erases part of another.
    void Put(const gfx::CoverageMask& m, int x, int y) {
        for (int yy = 0; yy < m.height; ++yy) {
            const int dy = y + yy;
            if (dy < 0 || dy >= height)
                continue;
            for (int xx = 0; xx < m.width; ++xx) {
                const int dx = x + xx;
                if (dx < 0 || dx >= width)
                    continue;
                std::uint8_t& d = cov[static_cast<std::size_t>(dy) * width + dx];
                d = std::max(d, m.at(xx, yy));
            }
        }
    }
    void Into(OverlayBitmap& image, ColorRef c) const {
        image.TakeCoverage(cov.data(), width, height, width, 0, 0, false, c);
    }
};

// Bold Verdana sized by the line height. A font that cannot be opened gives nullptr, and each
// Render turns that into a failure, which hides the element.
std::shared_ptr<gfx::Font> OsdFont(int lineHeight) {
    gfx::FontDesc d;
    d.face = "Verdana";
    d.height = -lineHeight;
    d.weight = gfx::kFontWeightBold;
    auto font = gfx::OpenFont(d);
    return font.ok() ? font.value() : nullptr;
}

// Lines split at "|" and at control characters; empty ones dropped.
std::vector<std::string> SplitOsdLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string cur;
    for (char ch : text) {
        if (ch == '|' || static_cast<unsigned char>(ch) < 0x20) {
            if (!cur.empty())
                lines.push_back(cur);
            cur.clear();
        } else {
            cur += ch;
        }
    }
    // The text after the last separator is a line too, so "A||B\n" gives "A" and "B".
    if (!cur.empty())
        lines.push_back(cur);
    return lines;
}

// The most lines a message or hint draws; more would leave the picture.
constexpr int kMaxOsdLines = 32;
// Bytes of text an element keeps.
constexpr std::size_t kMaxOsdText = 4096;

}  // namespace

// ------------------------------------------------------------ messages

int OsdMessages::CountLines(const std::string& text) {
    // Counts every separator, empty lines included, although SplitOsdLines drops them. So "A||B"
    // reserves three line slots for two drawn lines.
    int lines = 1;
    for (char ch : text) {
        if (ch == '|' || static_cast<unsigned char>(ch) < 0x20)
            ++lines;
    }
    return lines;
}

void OsdMessages::ShowMessageAt(const std::string& text, ColorRef colour, int vertical,
                                int horizontal, std::int64_t now) {
    // Checked before the lock: with messages off, a new message neither shows nor hides the
    // current one.
    if (!m_messagesOn)
        return;
    std::lock_guard lock(m_lock);
    // A message replacing a visible one continues at its opacity.
    const int carried = IsShownLocked() ? OsdFadeLevel(ElapsedLocked(now), Hold()) : 0;
    HideLocked();
    // Only the first kMaxOsdText bytes are kept.
    m_text = text.substr(0, kMaxOsdText);
    m_colour = colour;
    m_vertical = vertical;
    m_horizontal = horizontal;
    StartLocked(now, carried, kOsdDefaultHold);
}

bool OsdMessages::Render(int frameWidth, int frameHeight, OverlayBitmap& image, int& left,
                         int& top) {
    const int lineHeight = OsdLineHeight(frameHeight);
    const int lines = std::min(CountLines(m_text), kMaxOsdLines);
    // At 1080 rows a three-line message is 3 * 36 = 108 pixels tall and spans the full width. At
    // the bottom with the bar shown its top is 1080 - 108 - 4 = 968.
    const int height = std::min(lines * lineHeight, frameHeight);
    if (!image.Create(frameWidth, height))
        return false;
    left = 0;
    // A negative m_vertical puts the message at the top, zero centres it and a positive one puts
    // it at the bottom. m_horizontal likewise gives a 32-pixel left margin, centring, or a right
    // margin of lineHeight / 2.
    if (m_vertical < 0)
        top = 0;
    else if (m_vertical == 0)
        top = frameHeight / 2 - height / 2;
    else
        top = frameHeight - height - (m_showBar ? 4 : 0);
    top = std::max(top, 0);
    auto font = OsdFont(lineHeight);
    if (!font)
        return false;
    Canvas canvas(frameWidth, height);
    int index = 0;
    for (const std::string& line : SplitOsdLines(m_text)) {
        // Lines beyond kMaxOsdLines are dropped, matching the height reserved above.
        if (index >= kMaxOsdLines)
            break;
        const gfx::CoverageMask mask = font->RenderMask(line);
        // Each line's cell centred on its slot of lineHeight pixels.
        const int y = index * lineHeight + (lineHeight - font->height()) / 2;
        int x;
        if (m_horizontal < 0)
            x = 32;
        else if (m_horizontal == 0)
            x = frameWidth / 2 - mask.width / 2;
        else
            x = frameWidth - lineHeight / 2 - mask.width;
        canvas.Put(mask, x, y);
        ++index;
    }
    canvas.Into(image, m_colour);
    image.Outline(1, 0x000000);
    return true;
}

// ------------------------------------------------------------ speed hint

void OsdSpeedHint::ShowAt(const std::string& title, const std::string& text, ColorRef colour,
                          std::int64_t now) {
    std::lock_guard lock(m_lock);
    // A new hint always starts its fade-in from the beginning, unlike a message, which carries
    // over the old opacity.
    HideLocked();
    m_title = title.substr(0, kMaxOsdText);
    m_text = text.substr(0, kMaxOsdText);
    m_colour = colour;
    StartLocked(now, 0, Hold());
}

bool OsdSpeedHint::Render(int frameWidth, int frameHeight, OverlayBitmap& image, int& left,
                          int& top) {
    const int lineHeight = OsdLineHeight(frameHeight);
    std::vector<std::string> lines;
    if (!m_title.empty())
        lines.push_back(m_title);
    for (auto& l : SplitOsdLines(m_text)) lines.push_back(l);
    // Nothing to draw, so Render fails and DrawAt hides the hint.
    if (lines.empty())
        return false;
    lines.resize(std::min<std::size_t>(lines.size(), kMaxOsdLines));
    // The title comes first, and the image gets an extra half line. With 36-pixel lines a title
    // plus two lines give 3 * 36 + 18 = 126 pixels, drawn 36 pixels in and placed 18 pixels down.
    const int height =
        std::min(static_cast<int>(lines.size()) * lineHeight + lineHeight / 2, frameHeight);
    if (!image.Create(frameWidth, height))
        return false;
    auto font = OsdFont(lineHeight);
    if (!font)
        return false;
    Canvas canvas(frameWidth, height);
    for (std::size_t i = 0; i < lines.size(); ++i)
        canvas.Put(font->RenderMask(lines[i]), lineHeight, static_cast<int>(i) * lineHeight);
    canvas.Into(image, m_colour);
    image.Outline(1, 0x000000);
    left = 0;
    top = lineHeight / 2;
    return true;
}

// ------------------------------------------------------------ bars

OsdBar::OsdBar(Kind kind)
    // The position bar stays longest: it is read while seeking.
    : OsdElement(kind == Kind::kPosition ? 150 : 300, kind == Kind::kPosition ? 600 : 450),
      m_kind(kind),
      m_look(std::make_shared<OsdLook>()) {}

void OsdBar::SetLook(std::shared_ptr<const OsdLook> look) {
    std::lock_guard lock(m_lock);
    // A null look falls back to the default. The bar is hidden, which drops its image in the old
    // colours; it shows again only at the next ShowAt.
    m_look = look ? std::move(look) : std::make_shared<OsdLook>();
    HideLocked();
}

void OsdBar::ShowAt(const std::string& label, std::int64_t value, std::int64_t range,
                    std::int64_t now) {
    std::lock_guard lock(m_lock);
    // A bar that is up already stays up without fading in again.
    const int elapsed = IsShownLocked() ? std::min(ElapsedLocked(now), 50) : 0;
    m_label = label.substr(0, kMaxOsdText);
    // The range is at least 1, so the division by m_range in Render is defined, and the value
    // stays within 0..range.
    m_range = std::max<std::int64_t>(range, 1);
    m_value = std::clamp<std::int64_t>(value, 0, m_range);
    StartLocked(now, elapsed, Hold());
}

OverlayRect OsdBar::Track() const {
    std::lock_guard lock(m_lock);
    return IsShownLocked() ? m_track : OverlayRect{};
}

// Maps a frame x to a value on the last rendered track, clamped to the track's ends. For example,
// track left 40, width 1000, range 6000 and x 540 give 6000 * 500 / 1000 = 3000. The track is kept
// after hiding, so Click checks Track first.
std::int64_t OsdBar::ValueAtX(int x) const {
    std::lock_guard lock(m_lock);
    if (m_track.width() <= 0)
        return 0;
    const int dx = std::clamp(x - m_track.left, 0, m_track.width());
    return m_range * dx / m_track.width();
}

bool OsdBar::Render(int frameWidth, int frameHeight, OverlayBitmap& image, int& left, int& top) {
    const int lineHeight = OsdLineHeight(frameHeight);
    // With 36-pixel lines at 1920 x 1080 the bar is 18 thick and the image 36 + 18 + 4 = 58 tall.
    // The position bar is 1920 - 72 = 1848 wide. The other bars are max(640, 288) = 640 wide, with
    // left 640 and top 72.
    const int barHeight = std::max(6, lineHeight / 2);
    const int width = m_kind == Kind::kPosition ? frameWidth - 2 * lineHeight
                                                : std::max(frameWidth / 3, 8 * lineHeight);
    const int height = lineHeight + barHeight + 4;
    // Too narrow for a track or taller than the frame: Render fails and the bar is hidden.
    if (width <= 8 || height > frameHeight)
        return false;
    if (!image.Create(std::min(width, frameWidth), height))
        return false;
    left = (frameWidth - image.width()) / 2;
    // The position bar sits on the seeking line; the volume and picture
    // bars near the top, clear of the subtitles.
    top = m_kind == Kind::kPosition ? frameHeight - height - kSeekLineHeight - lineHeight / 4
                                    : 2 * lineHeight;
    top = std::max(top, 0);
    auto font = OsdFont(lineHeight);
    if (!font)
        return false;
    // Track: a frame, the empty part and the filled part.
    const int trackTop = lineHeight + 2;
    const int trackWidth = image.width() - 4;
    // Because m_value lies within 0..m_range, filled lies within 0..trackWidth. The 64-bit product
    // keeps long durations from overflowing.
    const int filled = static_cast<int>(std::int64_t{trackWidth} * m_value / m_range);
    Canvas back(image.width(), height), fill(image.width(), height), text(image.width(), height);
    back.Fill(2, trackTop, 2 + trackWidth, trackTop + barHeight);
    fill.Fill(2, trackTop, 2 + filled, trackTop + barHeight);
    // The label starts 2 pixels in, with its font cell centred on the first line slot.
    text.Put(font->RenderMask(m_label), 2, -(font->height() - lineHeight) / 2);
    back.Into(image, m_look->BarBack());
    fill.Into(image, m_look->BarFill());
    text.Into(image, m_look->BarText());
    image.Outline(1, 0x000000);
    // Stored in frame coordinates for Click and ValueAtX, and changed only when the bar renders.
    m_track = {left + 2, top + trackTop, left + 2 + trackWidth, top + trackTop + barHeight};
    return true;
}

// ------------------------------------------------------------ the layers

OsdLayers::OsdLayers(OsdHost* host) : m_host(host), m_look(std::make_shared<OsdLook>()) {
    // The current values become the baseline, so the first volume request compares against them.
    RememberValues();
}

void OsdLayers::RememberValues() {
    const LiveOptions& o = Live();
    m_lastVolume = o.Volume;
    m_lastBrightness = o.CBrightness;
    m_lastContrast = o.CContrast;
    m_lastSaturation = o.CSaturation;
}

void OsdLayers::SetLook(std::shared_ptr<const OsdLook> look) {
    if (!look)
        look = std::make_shared<OsdLook>();
    {
        std::lock_guard lock(m_lookLock);
        m_look = look;
    }
    // Each bar gets the look and is hidden; the seek line reads m_look only when it next rebuilds.
    for (OsdBar* bar : {&m_position, &m_volume, &m_adjustment}) bar->SetLook(look);
}

void OsdLayers::HideAll() {
    {
        std::lock_guard lock(m_lineLock);
        m_lineShown = false;
        // With m_lastReport at zero, the next position report counts as a jump and brings back the
        // position bar.
        m_lastReport = 0;
    }
    m_messages.Hide();
    m_speedHint.Hide();
    m_position.Hide();
    m_volume.Hide();
    m_adjustment.Hide();
}

bool OsdLayers::AnyLayerActive() {
    const std::int64_t now = OsdElement::Now();
    bool any = false;
    for (OsdElement* e : std::initializer_list<OsdElement*>{&m_messages, &m_speedHint, &m_position,
                                                            &m_volume, &m_adjustment}) {
        // TickAt is called first so that every element's tick is checked and recorded, not only
        // those before the first one that changed.
        any = e->TickAt(now) || any;
    }
    // A request still waiting for its value needs frames to be answered.
    return any || m_volumeRequest;
}

void OsdLayers::ShowText(const std::string& text, ColorRef colour) {
    bool shown;
    {
        std::lock_guard lock(m_lookLock);
        shown = m_look->MessagesShown();
    }
    const LiveOptions& o = Live();
    // Messages show only when both the option and the look allow them; the bar switch lets a
    // bottom message keep clear of the bar.
    m_messages.SetSwitches(o.Messages && shown, o.ShowBar);
    m_messages.ShowMessage(text, colour);
    if (m_host)
        m_host->Redraw();
}

void OsdLayers::ShowMessage(const char* languageKey, std::uint32_t colour) {
    // Without a host the key itself is shown.
    ShowText(m_host ? m_host->Text(languageKey) : std::string(languageKey), colour);
}

void OsdLayers::ShowTitledMessage(const char* titleKey, const std::string& text,
                                  std::uint32_t colour) {
    // A null or empty key, no host, or a key that translates to an empty string all give a plain
    // message.
    const std::string title = titleKey && *titleKey && m_host ? m_host->Text(titleKey) : "";
    if (title.empty()) {
        ShowText(text, colour);  // a plain message (the file name at open)
        return;
    }
    m_speedHint.ShowAt(title, text, colour, OsdElement::Now());
    if (m_host)
        m_host->Redraw();
}

void OsdLayers::UpdateVolumeBar() {
    // Answered at once if a value has already moved. Otherwise Process retries it each frame until
    // kRequestFrames frames have passed.
    m_volumeRequest = true;
    m_requestFrames = 0;
    AnswerVolumeRequest(false);
}

void OsdLayers::AnswerVolumeRequest(bool final) {
    const LiveOptions& o = Live();
    const int volume = o.Volume, brightness = o.CBrightness, contrast = o.CContrast,
              saturation = o.CSaturation;
    // The request does not say which value moved: the one that differs from
    // what was in force before is it. The values are published just after
    // the request is made, so a request that finds none changed waits a few
    // frames before it shows the volume as it is (a key at the volume's end).
    const char* key = nullptr;
    int value = 0;
    // Brightness is checked before contrast, contrast before saturation, and all three before the
    // volume, so when two values change in one request only the first in that order is shown.
    if (brightness != m_lastBrightness)
        key = "View_Brightness", value = brightness;
    else if (contrast != m_lastContrast)
        key = "View_Contrast", value = contrast;
    else if (saturation != m_lastSaturation)
        key = "View_Saturation", value = saturation;
    // Nothing has changed yet and the waiting frames are not used up, so the request stays
    // pending.
    if (!key && volume == m_lastVolume && !final)
        return;
    m_volumeRequest = false;
    // The values shown now become the baseline for the next request.
    RememberValues();
    const std::int64_t now = OsdElement::Now();
    auto text = [&](const char* k) { return m_host ? m_host->Text(k) : std::string(k); };
    bool barsShown;
    {
        std::lock_guard lock(m_lookLock);
        barsShown = m_look->VolumeBarShown();
    }
    if (key) {
        m_volume.Hide();
        m_adjustment.ShowAt(text(key) + " " + std::to_string(value), value, 100, now);
    } else if (o.ShowVolume && barsShown) {
        m_adjustment.Hide();
        m_volume.ShowAt(text("Volume") + " " + std::to_string(volume), volume, 100, now);
    }
    if (m_host)
        m_host->Redraw();
}

void OsdLayers::UpdatePositionLayer(std::int64_t position) {
    UpdatePositionAt(position, OsdElement::Now());
}

void OsdLayers::UpdatePositionAt(std::int64_t position, std::int64_t now) {
    const std::int64_t duration = m_host ? m_host->Duration() : 0;
    bool shown;
    {
        std::lock_guard lock(m_lookLock);
        shown = m_look->SeekBarShown();
    }
    // If the look has no bar, the bar option is off or the duration is unknown, neither the seek
    // line nor the position bar changes.
    if (!shown || !Live().ShowBar || duration <= 0)
        return;
    bool jumped;
    {
        std::lock_guard lock(m_lineLock);
        // The engine reports the position about once a second while it
        // plays; a position far from where playing would have brought it
        // is a jump, and the bar with the time comes up.
        const std::int64_t expected = m_lastPosition + (now - m_lastReport) / 100;
        // Clock nanoseconds divided by 100 give position units. A report one second after one at
        // 100000000 expects 110000000, and only a difference beyond kJumpUnits counts as a jump. A
        // zero m_lastReport, as HideAll leaves it, always counts as one.
        jumped = m_lastReport == 0 || std::llabs(position - expected) > kJumpUnits;
        m_lastPosition = position;
        m_lastReport = now;
        m_lineShown = true;
        // The seek line gets the clamped position, and m_lineDirty makes DrawSeekLine rebuild its
        // image at the next frame.
        m_lineValue = std::clamp<std::int64_t>(position, 0, duration);
        m_lineRange = duration;
        m_lineDirty = true;
    }
    if (jumped) {
        m_position.ShowAt(FormatOsdTime(position) + " / " + FormatOsdTime(duration), position,
                          duration, now);
    }
    if (m_host)
        m_host->Redraw();
}

bool OsdLayers::Click(int x, int y) {
    int fx = 0, fy = 0;
    if (!m_host || !m_host->WindowToFrame(x, y, &fx, &fy))
        return false;
    auto hit = [&](const OverlayRect& track) {
        // A few pixels of slack above and below: the tracks are thin.
        const int slack = std::max(4, track.height());
        return !track.empty() && fx >= track.left && fx < track.right && fy >= track.top - slack &&
               fy < track.bottom + slack;
    };
    // Track is empty while the bar is hidden. When both are hit, the position bar wins over the
    // seek line.
    const OverlayRect track = m_position.Track();
    if (hit(track)) {
        m_host->Seek(m_position.ValueAtX(fx));
        return true;
    }
    std::int64_t position = -1;
    {
        std::lock_guard lock(m_lineLock);
        // Here fx lies between left and right - 1, so the position stays within 0..range. A
        // 1920-pixel line over a 36000000000-unit hour, clicked at 960, seeks to 18000000000.
        if (m_lineShown && hit(m_lineTrack) && m_lineTrack.width() > 0)
            position = m_lineRange * (fx - m_lineTrack.left) / m_lineTrack.width();
    }
    // A miss leaves -1, and the click goes on to other handlers.
    if (position < 0)
        return false;
    m_host->Seek(position);
    return true;
}

void OsdLayers::DrawSeekLine(std::uint8_t* frame, const FrameLayout& layout) {
    // Both the rebuild and the blend run under m_lineLock. m_lookLock is taken inside it here, and
    // nowhere in this file is m_lookLock held while m_lineLock is taken.
    std::lock_guard lock(m_lineLock);
    if (!m_lineShown || !Live().ShowBar)
        return;
    const int w = static_cast<int>(layout.width), h = static_cast<int>(layout.height);
    // A frame no taller than the line gets no seek line.
    if (h <= kSeekLineHeight)
        return;
    // Rebuilt when a new position arrived or the width changed; otherwise the cached image is
    // blended again.
    if (m_lineDirty || m_lineImage.width() != w) {
        m_lineDirty = false;
        if (!m_lineImage.Create(w, kSeekLineHeight))
            return;
        std::shared_ptr<const OsdLook> look;
        {
            std::lock_guard lookLock(m_lookLock);
            look = m_look;
        }
        // For example, 1920 columns at 9000000000 of 36000000000 give 480 filled columns. The
        // range is floored at 1 to keep the division defined.
        const int filled = static_cast<int>(std::int64_t{w} * m_lineValue /
                                            std::max<std::int64_t>(m_lineRange, 1));
        std::vector<std::uint8_t> all(static_cast<std::size_t>(w) * kSeekLineHeight, 255);
        std::vector<std::uint8_t> part(all.size(), 0);
        for (int y = 0; y < kSeekLineHeight; ++y)
            std::fill_n(part.begin() + static_cast<std::ptrdiff_t>(y) * w, filled,
                        std::uint8_t{255});
        // The full width takes the track colour first, then the first filled columns take the fill
        // colour.
        m_lineImage.TakeCoverage(all.data(), w, kSeekLineHeight, w, 0, 0, false, look->BarBack());
        m_lineImage.TakeCoverage(part.data(), w, kSeekLineHeight, w, 0, 0, false, look->BarFill());
        // Stored in frame coordinates for Click.
        m_lineTrack = {0, h - kSeekLineHeight, w, h};
    }
    // Slightly see-through, so that the picture's bottom edge still shows.
    m_lineImage.Blend(frame, layout, 0, h - kSeekLineHeight, 192, {0, 0, w, h});
}

void OsdLayers::Process(std::uint8_t* frame, const FrameLayout& layout, const FrameContext&) {
    // Settings published from elsewhere (an option file, defaults) are not
    // changes the bars report; the next volume-change request compares
    // with what was in force at the last frame.
    if (m_volumeRequest)
        AnswerVolumeRequest(++m_requestFrames >= kRequestFrames);
    else
        RememberValues();
    const std::int64_t now = OsdElement::Now();
    // Drawn in this order, so a later element lands over an earlier one where they overlap: the
    // seek line first and the adjustment bar last.
    DrawSeekLine(frame, layout);
    m_messages.DrawAt(frame, layout, now);
    m_speedHint.DrawAt(frame, layout, now);
    m_position.DrawAt(frame, layout, now);
    m_volume.DrawAt(frame, layout, now);
    m_adjustment.DrawAt(frame, layout, now);
}

}  // namespace morvent
