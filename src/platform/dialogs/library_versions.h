#pragma once
// The libraries the running program uses, with the versions it found at run
// time (not the headers it was built with), for the About dialog and for
// problem reports.
//
// Threads: LibraryVersions from any thread; SetLibraryVersionSource at
// start-up, before anyone asks.
#include <functional>
#include <string>
#include <vector>

namespace morvent {

struct LibraryVersion {
    std::string name;     // "SDL2", "libavcodec"
    std::string version;  // "2.26.5"; empty when the library is not loaded
};

// SDL2, FFmpeg's libavformat, libavcodec, libavutil, libswscale and
// libswresample, FreeType, HarfBuzz, FriBidi, fontconfig, libcurl, SQLite and
// zlib, in that order. FFmpeg's versions come from the source set below or,
// without one, from the FFmpeg libraries loaded in this process; zlib's from
// the loaded library.
std::vector<LibraryVersion> LibraryVersions();

// A part of the program that links FFmpeg may report its versions here.
void SetLibraryVersionSource(std::function<std::vector<LibraryVersion>()> source);

// Formats a packed FFmpeg version (major << 16 | minor << 8 | micro).
std::string FormatPackedVersion(unsigned packed);

}  // namespace morvent
