#pragma once
// The display: video surfaces by pixel format on an SDL renderer, shown with
// a source rectangle into a destination rectangle, plus the 24-bit picture of
// the window path, display modes and pixel readback.
//
// A surface is a streaming texture in its own format. Overlay hardware that
// scales while it scans out has no counterpart on SDL: the renderer stretches
// the texture when it is drawn, which gives the same picture. A texture
// format the renderer refuses is a surface that could not be created, so a
// caller trying formats in order falls through to its next candidate.
//
// Threads: SDL wants its windows and renderers on one thread, the
// user-interface thread. Every method of Display and Surface runs there.
// ListDisplayModes and DesktopMode also only run there.
#include <SDL.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/error.h"

namespace morvent::display {

enum class PixelFormat {
    kRgb565,  // 16-bit 5-6-5
    kRgb24,   // B, G, R bytes
    kRgb32,   // B, G, R, X bytes
    kYV12,    // Y plane, then V, then U at half size
    kYUY2,
    kUYVY,
    kYVYU,
};
const char* PixelFormatName(PixelFormat format);
// The SDL format that holds the same bytes.
std::uint32_t SdlFormatOf(PixelFormat format);

// A rectangle in window coordinates.
struct Rect {
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
    bool Empty() const { return w <= 0 || h <= 0; }
    friend bool operator==(const Rect&, const Rect&) = default;
};
// The common part of two rectangles; empty when they do not meet.
Rect Intersect(const Rect& a, const Rect& b);

struct DisplayMode {
    int width = 0;
    int height = 0;
    int bitsPerPixel = 0;
    int refreshRate = 0;
};
// Modes of display index 0, as SDL reports them; empty without a video subsystem.
std::vector<DisplayMode> ListDisplayModes();
// The desktop mode; bitsPerPixel 32 when SDL cannot say.
DisplayMode DesktopMode();

// Which renderer draws the windows. A GPU renderer is only worth having on a
// real GPU: a GL driver that rasterises on the processor (llvmpipe, softpipe,
// swrast) costs about twice the CPU of SDL's software renderer for the same
// picture, so kAuto takes the software renderer there.
enum class RendererPreference {
    kAuto,      // the GPU when there is a real one, else software
    kGpu,       // SDL's accelerated renderer whatever drives it
    kSoftware,  // SDL's software renderer
};
// "auto", "gpu" (or "accelerated"), "software"; case-insensitive. False for
// anything else, out untouched.
bool ParseRendererPreference(const char* text, RendererPreference* out);
// The preference in force: one set by SetRendererPreference (the program's
// option), overridden by the environment variable MORVENT_RENDERER when that
// holds a valid value. kAuto otherwise.
RendererPreference CurrentRendererPreference();
void SetRendererPreference(RendererPreference preference);
// Whether a GL_RENDERER string names a rasteriser that runs on the processor.
bool IsSoftwareRasterizer(const char* glRenderer);

// A renderer made for a window, and what drives it.
struct RendererChoice {
    SDL_Renderer* renderer = nullptr;
    // "software", or SDL's driver name with the GL renderer string:
    // "opengl (Mesa Intel(R) UHD Graphics 620)".
    std::string name;
    // Why the software renderer was taken when a GPU renderer was tried.
    std::string fallbackReason;
};
// Creates the renderer for a window as the preference says. With kAuto the
// accelerated renderer is tried first, unless the machine has no GPU device
// node (/dev/dri, /dev/nvidia0) at all, and dropped again when its GL driver
// is a software rasteriser; every failure ends in the software renderer.
// Without any renderer, choice.renderer is null. User-interface thread.
RendererChoice CreateRendererFor(SDL_Window* window, RendererPreference preference);
// Whether CreateRendererFor may end in a GPU renderer with this preference:
// only then is a window worth creating ready for GL (which loads the GL
// driver at once, tens of megabytes for a processor rasteriser).
bool MayUseGpuRenderer(RendererPreference preference);

class Display;

// One video surface. Created by Display::CreateSurface; it must not outlive
// its Display.
class Surface {
public:
    ~Surface();
    Surface(const Surface&) = delete;
    Surface& operator=(const Surface&) = delete;

    PixelFormat format() const { return m_format; }
    int width() const { return m_width; }
    int height() const { return m_height; }

    // Write access to the whole surface memory: for kYV12 the Y plane of
    // pitch bytes per row is followed by the V and U planes of pitch / 2
    // bytes per row. False when the texture cannot be locked.
    bool Lock(std::uint8_t** pixels, int* pitch);
    void Unlock();
    // Takes a whole picture laid out as Lock would give it (rows pitch
    // bytes apart, BytesFor(pitch) bytes) by swapping buffers with the
    // caller, who gets the surface's old memory back, and shows it from now
    // on. Only surfaces that keep their memory apart from the texture can
    // (YUV on the software renderer); false otherwise, nothing changed: lock
    // and copy instead.
    bool Adopt(std::vector<std::uint8_t>& pixels, int pitch);
    // Shows a whole picture laid out as Lock would give it straight from the
    // caller's memory, without a copy: the caller keeps it unchanged until
    // the next Borrow, Adopt or Lock, or EndBorrow. Only surfaces that can
    // Adopt can borrow; false otherwise, nothing changed.
    bool Borrow(const std::uint8_t* pixels, int pitch);
    // Copies the borrowed picture into the surface's own memory and stops
    // reading the caller's; nothing when not borrowing.
    void EndBorrow();
    bool Borrowing() const { return m_borrowed != nullptr; }
    // Bytes of the surface memory for a given pitch.
    std::size_t BytesFor(int pitch) const;

    // The texture, brought up to date with the surface memory first.
    SDL_Texture* texture();

private:
    friend class Display;
    Surface(SDL_Texture* texture, PixelFormat format, int width, int height)
        : m_texture(texture), m_format(format), m_width(width), m_height(height) {}
    SDL_Texture* m_texture;
    PixelFormat m_format;
    int m_width;
    int m_height;
    bool m_locked = false;
    // A YUV surface on the software renderer: the caller writes the YUV
    // bytes here and Unlock converts them into the texture, which is in the
    // window's own RGB format so that drawing it is a plain copy. (SDL's own
    // YUV textures convert to ARGB, and every draw into an XRGB window then
    // goes pixel by pixel.)
    std::vector<std::uint8_t> m_staging;
    int m_stagingPitch = 0;
    // The staging memory changed since it was last converted into the
    // texture. The conversion waits until the texture is drawn: a picture
    // shown at its own size goes straight into the window instead.
    bool m_textureStale = false;
    // Borrow's memory, shown instead of m_staging while set.
    const std::uint8_t* m_borrowed = nullptr;
    const std::uint8_t* Pixels() const { return m_borrowed ? m_borrowed : m_staging.data(); }
};

class Display {
public:
    // Draws into a window through its renderer; owns neither.
    Display(SDL_Window* window, SDL_Renderer* renderer);
    ~Display();
    Display(const Display&) = delete;
    Display& operator=(const Display&) = delete;

    // A hidden window of width x height with a software renderer of its own,
    // owned by the Display: for tests and the probe tool, which run with
    // SDL_VIDEODRIVER=offscreen. Initialises SDL's video subsystem when needed.
    static Result<std::unique_ptr<Display>> CreateOffscreen(int width, int height);

    SDL_Window* window() const { return m_window; }
    SDL_Renderer* renderer() const { return m_renderer; }
    // What draws: "software", "opengl (llvmpipe ...)", ... (see RendererChoice).
    const std::string& rendererName() const { return m_rendererName; }
    void SetRendererName(std::string name) { m_rendererName = std::move(name); }
    // The drawable size of the window in pixels.
    void OutputSize(int* width, int* height) const;

    // A surface of width x height in format; null when the renderer refuses
    // it (or the format is in the refused set).
    std::unique_ptr<Surface> CreateSurface(PixelFormat format, int width, int height);
    // A surface the renderer can draw into, in the window's own RGB format:
    // the stand-in for an off-screen surface in the primary surface's format.
    std::unique_ptr<Surface> CreateTargetSurface(int width, int height);

    // Draws the source rectangle of a surface into the destination rectangle
    // of the window, cut to clip (an empty clip means the whole window).
    bool Show(Surface& surface, const Rect& source, const Rect& destination, const Rect& clip);
    // Draws one surface into another at its full size (the protected copy).
    bool Copy(Surface& from, Surface& to);
    // Draws a bottom-up 24-bit (B, G, R) picture of width x height, rows
    // stride bytes apart, 1:1 with its top-left corner at (x, y).
    bool DrawBitmap24(const std::uint8_t* bottomUp, int width, int height, std::size_t stride,
                      int x, int y);
    // Draws a top-down picture of 0xAARRGGBB pixels (pitch pixels a row)
    // 1:1 at (x, y), copied as opaque: the skinned window's face. With
    // upload false the picture drawn last time is drawn again as it was
    // (when it has the same size), without copying the pixels once more.
    // With a hole (picture coordinates), the part inside it is left out:
    // the caller covers it itself, and a large video area is then not
    // written twice a frame.
    bool DrawPicture32(const std::uint32_t* pixels, int width, int height, int pitch, int x, int y,
                       bool upload = true, const Rect* hole = nullptr);
    // Shows what was drawn (SDL_RenderPresent). The window code calls this
    // once it has drawn its own parts of the window too.
    void Present();
    // Fills the window with black.
    void Clear();
    // Fills a rectangle with one colour (0xRRGGBB).
    bool FillRect(const Rect& rect, std::uint32_t rgb);

    // The drawn pixels of a rectangle as 0x00RRGGBB values, row by row.
    // Call before Present: after it the back buffer may be undefined.
    bool ReadPixels(const Rect& rect, std::vector<std::uint32_t>* out);

    // Test hook standing in for a driver that lacks formats: CreateSurface
    // refuses these.
    void RefuseFormat(PixelFormat format);
    // Whether flip chains (two surfaces) are refused: from the start on the
    // software renderer, which gains nothing from them; tests set it either way.
    void RefuseFlipChains(bool refuse) { m_refuseFlip = refuse; }
    bool FlipChainsRefused() const { return m_refuseFlip; }

    // The renderer lost its textures (SDL_RENDER_DEVICE_RESET): surfaces
    // count as lost until the next setup creates new ones.
    void NotifyDeviceReset() { ++m_resetCount; }
    unsigned resetCount() const { return m_resetCount; }

private:
    bool ShowDirect(Surface& surface, const Rect& source, const Rect& destination,
                    const Rect& clip);

    SDL_Window* m_window;
    SDL_Renderer* m_renderer;
    bool m_ownsWindow = false;
    bool m_refuseFlip = false;
    bool m_software = false;  // SDL's software renderer draws
    unsigned m_resetCount = 0;
    std::vector<PixelFormat> m_refused;
    std::string m_rendererName;
    // The window path's picture, reused while its size stays.
    SDL_Texture* m_bitmap = nullptr;
    int m_bitmapWidth = 0;
    int m_bitmapHeight = 0;
    // DrawPicture32's texture, reused while its size stays.
    SDL_Texture* m_picture = nullptr;
    int m_pictureWidth = 0;
    int m_pictureHeight = 0;
};

}  // namespace morvent::display
