/*
 * Collects the versions of the libraries the running process uses by asking each library at run
 * time. SDL2 comes first, then FFmpeg's five, from a source another part of the program installs
 * or from symbols found among the loaded libraries. The libraries linked here follow, with zlib
 * looked up like FFmpeg. The source sits behind a mutex, so it may be set on one thread and read
 * on another.
 */
#include "platform/dialogs/library_versions.h"

#include <SDL2/SDL.h>
#include <curl/curl.h>
#include <dlfcn.h>
#include <fontconfig/fontconfig.h>
#include <fribidi.h>
#include <ft2build.h>
#include <hb.h>
#include <sqlite3.h>
#include FT_FREETYPE_H

#include <mutex>

namespace morvent {

namespace {

std::mutex g_lock;
std::function<std::vector<LibraryVersion>()> g_source;  // guarded by g_lock

// A function of a library this program does not link itself, looked up in
// whatever the process has loaded; nullptr when that library is not there.
template <typename F>
F Loaded(const char* symbol) {
    // RTLD_DEFAULT searches the libraries already loaded into the process, so the lookup loads
    // nothing.
    return reinterpret_cast<F>(dlsym(RTLD_DEFAULT, symbol));
}

std::string FreeTypeVersion() {
    // A library instance of its own is made just to ask, then released; the version is empty when
    // it cannot be made.
    FT_Library lib = nullptr;
    if (FT_Init_FreeType(&lib) != 0)
        return {};
    FT_Int major = 0, minor = 0, patch = 0;
    FT_Library_Version(lib, &major, &minor, &patch);
    FT_Done_FreeType(lib);
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

std::string FriBidiVersion() {
    // "(GNU FriBidi) 1.0.8\n...": the number after the name.
    std::string info = fribidi_version_info ? fribidi_version_info : "";
    std::size_t close = info.find(") ");
    // Without ") " the text is read from its start, up to the first space or newline.
    std::size_t start = close == std::string::npos ? 0 : close + 2;
    std::size_t end = info.find_first_of("\n ", start);
    return info.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::string FontconfigVersion() {
    // For example, 20512 gives "2.5.12".
    int v = FcGetVersion();  // major * 10000 + minor * 100 + revision
    return std::to_string(v / 10000) + "." + std::to_string(v / 100 % 100) + "." +
           std::to_string(v % 100);
}

}  // namespace

// For example, (58 << 16) | (5 << 8) | 100 gives "58.5.100".
std::string FormatPackedVersion(unsigned packed) {
    return std::to_string(packed >> 16) + "." + std::to_string((packed >> 8) & 0xFF) + "." +
           std::to_string(packed & 0xFF);
}

void SetLibraryVersionSource(std::function<std::vector<LibraryVersion>()> source) {
    std::lock_guard<std::mutex> g(g_lock);
    g_source = std::move(source);
}

std::vector<LibraryVersion> LibraryVersions() {
    std::vector<LibraryVersion> out;
    SDL_version sdl;
    SDL_GetVersion(&sdl);
    out.push_back({"SDL2", std::to_string(sdl.major) + "." + std::to_string(sdl.minor) + "." +
                               std::to_string(sdl.patch)});

    std::function<std::vector<LibraryVersion>()> source;
    {
        std::lock_guard<std::mutex> g(g_lock);
        // The source is copied under the lock and called outside it, so a slow source does not
        // hold the lock.
        source = g_source;
    }
    if (source) {
        for (LibraryVersion& v : source()) out.push_back(std::move(v));
    } else {
        using PackedVersion = unsigned (*)();
        const char* ffmpeg[][2] = {{"libavformat", "avformat_version"},
                                   {"libavcodec", "avcodec_version"},
                                   {"libavutil", "avutil_version"},
                                   {"libswscale", "swscale_version"},
                                   {"libswresample", "swresample_version"}};
        for (auto& [name, symbol] : ffmpeg) {
            auto f = Loaded<PackedVersion>(symbol);
            // A missing symbol still gives an entry, with an empty version, so all five names
            // appear.
            out.push_back({name, f ? FormatPackedVersion(f()) : std::string()});
        }
    }

    out.push_back({"FreeType", FreeTypeVersion()});
    out.push_back({"HarfBuzz", hb_version_string()});
    out.push_back({"FriBidi", FriBidiVersion()});
    out.push_back({"fontconfig", FontconfigVersion()});
    const curl_version_info_data* curl = curl_version_info(CURLVERSION_NOW);
    out.push_back({"libcurl", curl && curl->version ? curl->version : ""});
    out.push_back({"SQLite", sqlite3_libversion()});
    using ZlibVersion = const char* (*)();
    auto zlib = Loaded<ZlibVersion>("zlibVersion");
    out.push_back({"zlib", zlib ? zlib() : ""});
    return out;
}

}  // namespace morvent
