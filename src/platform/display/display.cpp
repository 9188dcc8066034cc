/*
 * Puts pictures on screen through SDL's renderer. It maps the program's pixel formats to SDL's,
 * lists display modes, picks an accelerated or software renderer, and wraps streaming textures in
 * Surface objects that a Display fills, shows, copies and presents. On the software renderer an
 * even-sized YUV surface keeps its pixels in a staging buffer in the source format, beside a
 * texture in the window's format. Lock, Adopt and Borrow write to that buffer and mark the texture
 * stale; texture() converts it on next use, or ShowDirect converts it straight into the window
 * surface.
 */
#include "platform/display/display.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace morvent::display {

const char* PixelFormatName(PixelFormat format) {
    switch (format) {
        case PixelFormat::kRgb565:
            return "RGB565";
        case PixelFormat::kRgb24:
            return "RGB24";
        case PixelFormat::kRgb32:
            return "RGB32";
        case PixelFormat::kYV12:
            return "YV12";
        case PixelFormat::kYUY2:
            return "YUY2";
        case PixelFormat::kUYVY:
            return "UYVY";
        case PixelFormat::kYVYU:
            return "YVYU";
    }
    return "?";
}

std::uint32_t SdlFormatOf(PixelFormat format) {
    switch (format) {
        case PixelFormat::kRgb565:
            return SDL_PIXELFORMAT_RGB565;
        case PixelFormat::kRgb24:
            return SDL_PIXELFORMAT_BGR24;  // bytes B, G, R in memory
        case PixelFormat::kRgb32:
            return SDL_PIXELFORMAT_RGB888;  // 0x00RRGGBB words: B, G, R, X bytes
        case PixelFormat::kYV12:
            return SDL_PIXELFORMAT_YV12;
        case PixelFormat::kYUY2:
            return SDL_PIXELFORMAT_YUY2;
        case PixelFormat::kUYVY:
            return SDL_PIXELFORMAT_UYVY;
        case PixelFormat::kYVYU:
            return SDL_PIXELFORMAT_YVYU;
    }
    return SDL_PIXELFORMAT_UNKNOWN;
}

// Returns the overlap, empty when the rectangles only touch or miss. {0,0,10,10} and {5,5,10,10}
// give {5,5,5,5}, while {0,0,10,10} and {10,0,5,5} give {}.
Rect Intersect(const Rect& a, const Rect& b) {
    const int left = std::max(a.x, b.x);
    const int top = std::max(a.y, b.y);
    const int right = std::min(a.x + a.w, b.x + b.w);
    const int bottom = std::min(a.y + a.h, b.y + b.h);
    if (right <= left || bottom <= top)
        return {};
    return {left, top, right - left, bottom - top};
}

namespace {
// Bits per pixel as the display stores them: an XRGB desktop has 24 colour
// bits in 32-bit pixels and counts as 32; an unknown format counts as 32.
int BitsOf(std::uint32_t format) {
    if (format == SDL_PIXELFORMAT_UNKNOWN || SDL_BYTESPERPIXEL(format) == 4)
        return 32;
    return static_cast<int>(SDL_BITSPERPIXEL(format));
}
}  // namespace

std::vector<DisplayMode> ListDisplayModes() {
    std::vector<DisplayMode> modes;
    if (!SDL_WasInit(SDL_INIT_VIDEO))
        return modes;
    // Only display 0 is asked; a negative count on error leaves the list empty.
    const int count = SDL_GetNumDisplayModes(0);
    for (int i = 0; i < count; ++i) {
        SDL_DisplayMode m;
        // The offscreen driver lists an empty 0 x 0 entry: no mode anyone can use.
        if (SDL_GetDisplayMode(0, i, &m) == 0 && m.w > 0 && m.h > 0)
            modes.push_back({m.w, m.h, BitsOf(m.format), m.refresh_rate});
    }
    return modes;
}

DisplayMode DesktopMode() {
    SDL_DisplayMode m;
    // Without video or a desktop mode, the answer is 0 by 0 at 32 bits with refresh 0.
    if (!SDL_WasInit(SDL_INIT_VIDEO) || SDL_GetDesktopDisplayMode(0, &m) != 0)
        return {0, 0, 32, 0};
    return {m.w, m.h, BitsOf(m.format), m.refresh_rate};
}

// ---- Renderer choice ----

namespace {

std::atomic<RendererPreference> g_preference{RendererPreference::kAuto};

bool SameText(const char* a, const char* b) {
    return SDL_strcasecmp(a, b) == 0;
}

// GL_RENDERER of the context current on this thread, empty without one.
std::string CurrentGlRenderer() {
    if (!SDL_GL_GetCurrentContext())
        return {};
    using GetString = const unsigned char* (*)(unsigned int);
    auto getString = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
    if (!getString)
        return {};
    constexpr unsigned int kGlRenderer = 0x1F01;
    const unsigned char* text = getString(kGlRenderer);
    return text ? reinterpret_cast<const char*>(text) : std::string();
}

// Whether the machine has a GPU device node at all. Without one every GL
// driver rasterises on the processor, and probing it only loads a large
// driver (LLVM) that stays mapped for the life of the process.
bool HasGpuDevice() {
    std::error_code ec;
    // The error_code form turns a missing /dev/dri into an empty walk rather than an exception.
    // Any name starting with renderD or card counts.
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("renderD", 0) == 0 || name.rfind("card", 0) == 0)
            return true;
    }
    return std::filesystem::exists("/dev/nvidia0", ec);
}

}  // namespace

// The match ignores case, and "accelerated" is another word for gpu. On unknown text *out is left
// as it was, which CurrentRendererPreference relies on.
bool ParseRendererPreference(const char* text, RendererPreference* out) {
    if (!text || !out)
        return false;
    if (SameText(text, "auto"))
        *out = RendererPreference::kAuto;
    else if (SameText(text, "gpu") || SameText(text, "accelerated"))
        *out = RendererPreference::kGpu;
    else if (SameText(text, "software"))
        *out = RendererPreference::kSoftware;
    else
        return false;
    return true;
}

void SetRendererPreference(RendererPreference preference) {
    g_preference = preference;
}

// MORVENT_RENDERER overrides the stored preference when it holds a known word; unset or unknown,
// the stored preference stands.
RendererPreference CurrentRendererPreference() {
    RendererPreference p = g_preference;
    ParseRendererPreference(std::getenv("MORVENT_RENDERER"), &p);
    return p;
}

// The match ignores case and finds each name anywhere in the string. Null and empty strings never
// match.
bool IsSoftwareRasterizer(const char* glRenderer) {
    if (!glRenderer)
        return false;
    // Mesa's processor drivers name themselves so; "Software Rasterizer" is
    // the classic swrast's string.
    static const char* const kNames[] = {"llvmpipe", "softpipe", "swrast", "software rasterizer",
                                         nullptr};
    std::string lower(glRenderer);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* const* n = kNames; *n; ++n)
        if (lower.find(*n) != std::string::npos)
            return true;
    return false;
}

// kGpu may always use the GPU renderer, kAuto only with a GPU device node, and kSoftware never.
bool MayUseGpuRenderer(RendererPreference preference) {
    return preference == RendererPreference::kGpu ||
           (preference == RendererPreference::kAuto && HasGpuDevice());
}

// kAuto without a GPU node goes straight to software, with a reason, and kSoftware does so without
// one. Otherwise an accelerated renderer is tried and kept, unless under kAuto its GL driver
// rasterises on the processor. Every fallback ends in SDL's software renderer, whose pointer is
// null if SDL cannot make that one either.
RendererChoice CreateRendererFor(SDL_Window* window, RendererPreference preference) {
    RendererChoice choice;
    if (!window)
        return choice;
    if (preference == RendererPreference::kAuto && !HasGpuDevice()) {
        choice.fallbackReason =
            "no GPU device (/dev/dri), GL could only rasterise on the processor";
    } else if (preference != RendererPreference::kSoftware) {
        SDL_Renderer* r = SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED);
        SDL_RendererInfo info{};
        if (r && SDL_GetRendererInfo(r, &info) == 0 && !(info.flags & SDL_RENDERER_SOFTWARE)) {
            const std::string driver = info.name ? info.name : "?";
            // Only the GL renderers can say what rasterises for them.
            const std::string gl = driver.rfind("opengl", 0) == 0 ? CurrentGlRenderer() : "";
            // Non-GL drivers leave gl empty and are named by the driver alone.
            // IsSoftwareRasterizer never counts an empty string, so under kAuto they are kept.
            choice.name = gl.empty() ? driver : driver + " (" + gl + ")";
            if (preference == RendererPreference::kGpu || !IsSoftwareRasterizer(gl.c_str())) {
                choice.renderer = r;
                return choice;
            }
            choice.fallbackReason = "the GL driver rasterises on the processor: " + gl;
            SDL_DestroyRenderer(r);
            r = nullptr;
        } else if (r && (info.flags & SDL_RENDERER_SOFTWARE)) {
            // SDL_RENDER_DRIVER=software (or no GPU driver at all) gave us
            // the software renderer already.
            choice.renderer = r;
            choice.name = "software";
            return choice;
        } else if (r) {
            // Reached when the info could not be read: info stays zeroed, and the renderer is
            // dropped without a reason.
            SDL_DestroyRenderer(r);
        } else {
            choice.fallbackReason = std::string("no accelerated renderer: ") + SDL_GetError();
        }
    }
    choice.renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
    choice.name = "software";
    return choice;
}

// ---- Surface ----

Surface::~Surface() {
    // Only surfaces without staging lock the texture itself in Lock, so only they can leave it
    // locked.
    if (m_locked && m_staging.empty())
        SDL_UnlockTexture(m_texture);
    SDL_DestroyTexture(m_texture);
}

// A staging surface hands out its staging buffer, after EndBorrow has copied any borrowed pixels
// into it so the caller edits the current picture. Other surfaces lock the whole texture. A second
// Lock before Unlock fails.
bool Surface::Lock(std::uint8_t** pixels, int* pitch) {
    if (m_locked || !pixels || !pitch)
        return false;
    if (!m_staging.empty()) {
        EndBorrow();
        *pixels = m_staging.data();
        *pitch = m_stagingPitch;
        m_locked = true;
        return true;
    }
    void* p = nullptr;
    if (SDL_LockTexture(m_texture, nullptr, &p, pitch) != 0 || !p)
        return false;
    *pixels = static_cast<std::uint8_t*>(p);
    m_locked = true;
    return true;
}

void Surface::Unlock() {
    if (!m_locked)
        return;
    m_locked = false;
    // Staged pixels reach the texture only when texture() next converts them.
    if (m_staging.empty())
        SDL_UnlockTexture(m_texture);
    else
        m_textureStale = true;
}

// Converts the staged pixels into the window-format texture once per change. The flag is cleared
// first, so a failed query or lock returns the texture with its earlier contents.
SDL_Texture* Surface::texture() {
    if (!m_textureStale)
        return m_texture;
    m_textureStale = false;
    void* p = nullptr;
    int pitch = 0;
    Uint32 format = 0;
    if (SDL_QueryTexture(m_texture, &format, nullptr, nullptr, nullptr) != 0 ||
        SDL_LockTexture(m_texture, nullptr, &p, &pitch) != 0 || !p)
        return m_texture;
    SDL_ConvertPixels(m_width, m_height, SdlFormatOf(m_format), Pixels(), m_stagingPitch, format, p,
                      pitch);
    SDL_UnlockTexture(m_texture);
    return m_texture;
}

// Swaps instead of copying: the caller gets the old staging buffer back, of the same size, to fill
// next. It needs an unlocked staging surface and the same pitch and size, and it drops any borrow.
bool Surface::Adopt(std::vector<std::uint8_t>& pixels, int pitch) {
    if (m_locked || m_staging.empty() || pitch != m_stagingPitch ||
        pixels.size() != m_staging.size())
        return false;
    m_staging.swap(pixels);
    m_borrowed = nullptr;
    m_textureStale = true;
    return true;
}

// Records the pointer without copying. The buffer must hold at least the staging size and stay
// valid while borrowed, since EndBorrow, which Lock calls, copies from it.
bool Surface::Borrow(const std::uint8_t* pixels, int pitch) {
    if (m_locked || m_staging.empty() || !pixels || pitch != m_stagingPitch)
        return false;
    m_borrowed = pixels;
    m_textureStale = true;
    return true;
}

void Surface::EndBorrow() {
    if (!m_borrowed)
        return;
    std::memcpy(m_staging.data(), m_borrowed, m_staging.size());
    m_borrowed = nullptr;
}

// YV12 adds two chroma planes of half the pitch and half the rows: 640 by 480 at pitch 640 needs
// 640 * 480 + 2 * 320 * 240 = 460800 bytes. The packed formats need pitch times rows: 1280 * 480 =
// 614400 at pitch 1280. A negative pitch counts as 0.
std::size_t Surface::BytesFor(int pitch) const {
    const std::size_t rows = static_cast<std::size_t>(m_height);
    const std::size_t p = static_cast<std::size_t>(std::max(pitch, 0));
    if (m_format == PixelFormat::kYV12)
        return p * rows + 2 * (p / 2) * (rows / 2);
    return p * rows;
}

// ---- Display ----

Display::Display(SDL_Window* window, SDL_Renderer* renderer)
    : m_window(window), m_renderer(renderer) {
    SDL_RendererInfo info{};
    // When the renderer info cannot be read, the display counts as not software.
    m_software = renderer && SDL_GetRendererInfo(renderer, &info) == 0 &&
                 (info.flags & SDL_RENDERER_SOFTWARE) != 0;
    // SDL's software renderer draws a surface at once, on the calling
    // thread: a second surface to fill while the first is shown buys
    // nothing there, and costs a picture's copy and its memory (a single
    // surface can show the picture straight from its queue slot).
    m_refuseFlip = m_software;
}

// The cached textures always belong to the display; the renderer and window only when
// CreateOffscreen made them.
Display::~Display() {
    if (m_bitmap)
        SDL_DestroyTexture(m_bitmap);
    if (m_picture)
        SDL_DestroyTexture(m_picture);
    if (m_ownsWindow) {
        SDL_DestroyRenderer(m_renderer);
        SDL_DestroyWindow(m_window);
    }
}

Result<std::unique_ptr<Display>> Display::CreateOffscreen(int width, int height) {
    // Each side must be 1 to 16384. The window is hidden and drawn by the software renderer, and
    // the display owns both, so its destructor destroys them.
    if (width <= 0 || height <= 0 || width > 16384 || height > 16384)
        return Error("display size out of range");
    if (!SDL_WasInit(SDL_INIT_VIDEO) && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
        return Error("SDL video did not start", SDL_GetError());
    // The window's pixels come from our software renderer; without this SDL
    // would load a GL stack just to carry them to a window nobody sees.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    SDL_Window* window =
        SDL_CreateWindow("morvent", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, width, height,
                         SDL_WINDOW_HIDDEN);
    if (!window)
        return Error("no window", SDL_GetError());
    SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
    if (!renderer) {
        std::string why = SDL_GetError();
        SDL_DestroyWindow(window);
        return Error("no renderer", why);
    }
    auto display = std::make_unique<Display>(window, renderer);
    display->m_ownsWindow = true;
    display->Clear();
    return display;
}

void Display::OutputSize(int* width, int* height) const {
    int w = 0, h = 0;
    // On failure both sizes are 0, and either out pointer may be null.
    if (SDL_GetRendererOutputSize(m_renderer, &w, &h) != 0)
        w = h = 0;
    if (width)
        *width = w;
    if (height)
        *height = h;
}

// A format passed to RefuseFormat gives null here for the rest of the display's life.
std::unique_ptr<Surface> Display::CreateSurface(PixelFormat format, int width, int height) {
    if (width <= 0 || height <= 0)
        return nullptr;
    if (std::find(m_refused.begin(), m_refused.end(), format) != m_refused.end())
        return nullptr;
    const bool yuv = SDL_ISPIXELFORMAT_FOURCC(SdlFormatOf(format));
    const Uint32 windowFormat = m_window ? SDL_GetWindowPixelFormat(m_window) : 0;
    // Staging needs the software renderer, a YUV source, a packed 4-byte window format and even
    // sides. The texture takes the window's own format, which ShowDirect's format check and 4-byte
    // addressing rely on.
    if (m_software && yuv && windowFormat != SDL_PIXELFORMAT_UNKNOWN &&
        !SDL_ISPIXELFORMAT_FOURCC(windowFormat) && SDL_BYTESPERPIXEL(windowFormat) == 4 &&
        (width % 2) == 0 && (height % 2) == 0) {
        SDL_Texture* texture =
            SDL_CreateTexture(m_renderer, windowFormat, SDL_TEXTUREACCESS_STREAMING, width, height);
        if (texture) {
            std::unique_ptr<Surface> s(new Surface(texture, format, width, height));
            // YV12's luma plane has one byte a pixel; the packed 4:2:2 formats have two.
            s->m_stagingPitch = format == PixelFormat::kYV12 ? width : width * 2;
            s->m_staging.resize(s->BytesFor(s->m_stagingPitch));
            return s;
        }
    }
    // Otherwise, or when that texture cannot be made, the texture takes the source format and Lock
    // writes into it directly.
    SDL_Texture* texture = SDL_CreateTexture(m_renderer, SdlFormatOf(format),
                                             SDL_TEXTUREACCESS_STREAMING, width, height);
    if (!texture)
        return nullptr;
    return std::unique_ptr<Surface>(new Surface(texture, format, width, height));
}

// Makes an RGB888 render-target texture for Copy to draw into; null when the renderer cannot
// render to textures.
std::unique_ptr<Surface> Display::CreateTargetSurface(int width, int height) {
    if (width <= 0 || height <= 0 || !SDL_RenderTargetSupported(m_renderer))
        return nullptr;
    SDL_Texture* texture = SDL_CreateTexture(m_renderer, SDL_PIXELFORMAT_RGB888,
                                             SDL_TEXTUREACCESS_TARGET, width, height);
    if (!texture)
        return nullptr;
    return std::unique_ptr<Surface>(new Surface(texture, PixelFormat::kRgb32, width, height));
}

bool Display::Show(Surface& surface, const Rect& source, const Rect& destination,
                   const Rect& clip) {
    if (source.Empty() || destination.Empty())
        return false;
    // The direct path is tried first; when it declines, the picture goes through the texture.
    if (ShowDirect(surface, source, destination, clip))
        return true;
    const SDL_Rect src{source.x, source.y, source.w, source.h};
    const SDL_Rect dst{destination.x, destination.y, destination.w, destination.h};
    // The clip rectangle plays the part of the DirectDraw clipper, or of the
    // colour key that lets an overlay through only over the video area.
    if (!clip.Empty()) {
        const SDL_Rect c{clip.x, clip.y, clip.w, clip.h};
        SDL_RenderSetClipRect(m_renderer, &c);
    }
    const bool ok = SDL_RenderCopy(m_renderer, surface.texture(), &src, &dst) == 0;
    // The clip is reset each time, so it never clips later drawing.
    SDL_RenderSetClipRect(m_renderer, nullptr);
    return ok;
}

// Declines unless all of these hold: the software renderer, an unlocked staging surface shown
// whole at its own size, drawing to the window rather than a target, a clip that is empty or
// covers the destination, and a window surface reachable without locking, in the texture's format.
// The destination must also lie inside that surface, with the default viewport and scale.
// Declining returns false, and Show takes the texture path.
bool Display::ShowDirect(Surface& surface, const Rect& source, const Rect& destination,
                         const Rect& clip) {
    // The software renderer draws into the window surface: a YUV picture
    // shown whole at its own size is converted right there, which saves
    // converting it into the texture and copying that into the window.
    if (!m_software || surface.m_staging.empty() || surface.m_locked ||
        !(source == Rect{0, 0, surface.width(), surface.height()}) || destination.w != source.w ||
        destination.h != source.h || SDL_GetRenderTarget(m_renderer) != nullptr)
        return false;
    if (!clip.Empty() && !(Intersect(clip, destination) == destination))
        return false;
    SDL_Surface* window = SDL_GetWindowSurface(m_window);
    Uint32 format = 0;
    if (!window || !window->pixels || SDL_MUSTLOCK(window) ||
        SDL_QueryTexture(surface.m_texture, &format, nullptr, nullptr, nullptr) != 0 ||
        window->format->format != format ||
        !(Intersect({0, 0, window->w, window->h}, destination) == destination))
        return false;
    SDL_Rect viewport;
    SDL_RenderGetViewport(m_renderer, &viewport);
    float sx = 1, sy = 1;
    SDL_RenderGetScale(m_renderer, &sx, &sy);
    if (viewport.x != 0 || viewport.y != 0 || sx != 1.0f || sy != 1.0f)
        return false;
    // What was queued before (the bars) lands first, as it would have.
    SDL_RenderFlush(m_renderer);
    // The destination's top-left pixel. Four bytes a pixel holds because the window format must
    // equal the texture's, which CreateSurface gives 4-byte pixels.
    auto* pixels = static_cast<std::uint8_t*>(window->pixels) +
                   static_cast<std::size_t>(destination.y) * window->pitch +
                   static_cast<std::size_t>(destination.x) * 4;
    return SDL_ConvertPixels(surface.width(), surface.height(), SdlFormatOf(surface.format()),
                             surface.Pixels(), surface.m_stagingPitch, format, pixels,
                             window->pitch) == 0;
}

// Draws all of from, scaled to fit, into to's texture, then makes the window the target again. SDL
// refuses a texture not made as a target, and Copy then returns false.
bool Display::Copy(Surface& from, Surface& to) {
    if (SDL_SetRenderTarget(m_renderer, to.texture()) != 0)
        return false;
    const bool ok = SDL_RenderCopy(m_renderer, from.texture(), nullptr, nullptr) == 0;
    SDL_SetRenderTarget(m_renderer, nullptr);
    return ok;
}

bool Display::DrawBitmap24(const std::uint8_t* bottomUp, int width, int height, std::size_t stride,
                           int x, int y) {
    // Each row needs at least width * 3 bytes; stride may be larger.
    if (!bottomUp || width <= 0 || height <= 0 || stride < static_cast<std::size_t>(width) * 3)
        return false;
    // The cached texture is kept while the size stays the same.
    if (!m_bitmap || m_bitmapWidth != width || m_bitmapHeight != height) {
        if (m_bitmap)
            SDL_DestroyTexture(m_bitmap);
        m_bitmap = SDL_CreateTexture(m_renderer, SDL_PIXELFORMAT_BGR24, SDL_TEXTUREACCESS_STREAMING,
                                     width, height);
        m_bitmapWidth = m_bitmap ? width : 0;
        m_bitmapHeight = m_bitmap ? height : 0;
        if (!m_bitmap)
            return false;
    }
    void* p = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(m_bitmap, nullptr, &p, &pitch) != 0 || !p)
        return false;
    // The bitmap is stored bottom-up: its last line is the top of the picture.
    const std::size_t row = static_cast<std::size_t>(width) * 3;
    // Texture row i comes from source row height - 1 - i, so in a 3-row bitmap row 0 takes source
    // row 2.
    for (int i = 0; i < height; ++i) {
        std::memcpy(static_cast<std::uint8_t*>(p) + static_cast<std::size_t>(i) * pitch,
                    bottomUp + static_cast<std::size_t>(height - 1 - i) * stride, row);
    }
    SDL_UnlockTexture(m_bitmap);
    const SDL_Rect dst{x, y, width, height};
    return SDL_RenderCopy(m_renderer, m_bitmap, nullptr, &dst) == 0;
}

bool Display::DrawPicture32(const std::uint32_t* pixels, int width, int height, int pitch, int x,
                            int y, bool upload, const Rect* hole) {
    // pitch counts pixels, not bytes; SDL gets pitch * 4.
    if (!pixels || width <= 0 || height <= 0 || pitch < width)
        return false;
    if (!m_picture || m_pictureWidth != width || m_pictureHeight != height) {
        // A new texture holds no picture yet, so the upload is forced.
        upload = true;
        if (m_picture)
            SDL_DestroyTexture(m_picture);
        m_picture = SDL_CreateTexture(m_renderer, SDL_PIXELFORMAT_ARGB8888,
                                      SDL_TEXTUREACCESS_STREAMING, width, height);
        m_pictureWidth = m_picture ? width : 0;
        m_pictureHeight = m_picture ? height : 0;
        if (!m_picture)
            return false;
        // The window's face is opaque whatever the alpha bytes say.
        SDL_SetTextureBlendMode(m_picture, SDL_BLENDMODE_NONE);
    }
    // With upload false, the picture uploaded last is drawn again.
    if (upload && SDL_UpdateTexture(m_picture, nullptr, pixels, pitch * 4) != 0)
        return false;
    const Rect whole{0, 0, width, height};
    // The hole is clipped to the picture; an empty or absent hole draws the whole picture.
    const Rect cut = hole ? Intersect(*hole, whole) : Rect{};
    if (cut.Empty()) {
        const SDL_Rect dst{x, y, width, height};
        return SDL_RenderCopy(m_renderer, m_picture, nullptr, &dst) == 0;
    }
    // The bands above, below, left and right of the hole.
    const Rect bands[4] = {
        {0, 0, width, cut.y},
        {0, cut.y + cut.h, width, height - cut.y - cut.h},
        {0, cut.y, cut.x, cut.h},
        {cut.x + cut.w, cut.y, width - cut.x - cut.w, cut.h},
    };
    // For a 100 by 50 picture with hole {10,10,20,20}, the bands are {0,0,100,10}, {0,30,100,20},
    // {0,10,10,20} and {30,10,70,20}. Nothing is drawn inside the hole.
    bool ok = true;
    for (const Rect& b : bands) {
        if (b.Empty())
            continue;
        const SDL_Rect src{b.x, b.y, b.w, b.h};
        const SDL_Rect dst{x + b.x, y + b.y, b.w, b.h};
        // Every band is drawn even after one fails; the result is false if any failed.
        ok &= SDL_RenderCopy(m_renderer, m_picture, &src, &dst) == 0;
    }
    return ok;
}

void Display::Present() {
    SDL_RenderPresent(m_renderer);
}

bool Display::FillRect(const Rect& rect, std::uint32_t rgb) {
    if (rect.Empty())
        return true;
    // rgb is 0xRRGGBB: 0x102030 sets red 0x10, green 0x20 and blue 0x30, fully opaque. An empty
    // rectangle counts as success.
    SDL_SetRenderDrawColor(m_renderer, (rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF, 0xFF);
    SDL_Rect r{rect.x, rect.y, rect.w, rect.h};
    return SDL_RenderFillRect(m_renderer, &r) == 0;
}

void Display::Clear() {
    SDL_SetRenderDrawColor(m_renderer, 0, 0, 0, 255);
    SDL_RenderClear(m_renderer);
}

bool Display::ReadPixels(const Rect& rect, std::vector<std::uint32_t>* out) {
    if (!out || rect.Empty())
        return false;
    // The buffer is sized to w * h pixels and zeroed before reading. Rows are packed at w * 4
    // bytes, as RGB888 words.
    out->assign(static_cast<std::size_t>(rect.w) * rect.h, 0);
    const SDL_Rect r{rect.x, rect.y, rect.w, rect.h};
    return SDL_RenderReadPixels(m_renderer, &r, SDL_PIXELFORMAT_RGB888, out->data(), rect.w * 4) ==
           0;
}

void Display::RefuseFormat(PixelFormat format) {
    m_refused.push_back(format);
}

}  // namespace morvent::display
