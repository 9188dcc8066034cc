#pragma once
// Taking pictures out of the playing video: the finished YV12 frame becomes a
// 24-bit bottom-up bitmap (the screenshot, and the "r888" frames the
// recorder encodes), packed as a BMP file or a PNG for the clipboard. The
// file names of screenshots and recordings are built here too.
//
// Threads: plain functions without shared state; the playback thread calls
// them for screenshots, the recorder's worker for recorded frames.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/frame_layout.h"

namespace morvent {

// A 24-bit picture: rows of B, G, R bytes, bottom row first, each row padded
// to a multiple of 4 bytes. This is also the recorder's "r888" frame.
struct CapturedPicture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rows;  // Stride(width) x height bytes

    std::size_t Stride() const { return RowStride(width); }
    static std::size_t RowStride(std::uint32_t width) {
        return width == 0 ? 0 : (std::size_t{width} * 3 + 3) / 4 * 4;
    }
};

// Pictures we capture stay at or below this side (a screenshot sized to a
// huge window would otherwise ask for gigabytes).
inline constexpr std::uint32_t kMaxCaptureSide = 8192;

// Converts the frame to RGB32 and scales it bilinearly to width x height (the
// picture's own size, or the size it is shown at). None on an invalid
// layout, a null frame or a size of 0 or above kMaxCaptureSide.
std::optional<CapturedPicture> CaptureFrame(const std::uint8_t* frame, const FrameLayout& layout,
                                            std::uint32_t width, std::uint32_t height);

// The packed device-independent bitmap: the 40-byte header, then the rows.
std::vector<std::uint8_t> PackedDib(const CapturedPicture& picture);
// A BMP file: the 14-byte file header, then the packed DIB.
std::vector<std::uint8_t> BmpFile(const CapturedPicture& picture);
// A PNG file of the picture (8-bit RGB, top row first, deflated with zlib).
// Empty when compression fails.
std::vector<std::uint8_t> PngFile(const CapturedPicture& picture);

// The name of a screenshot or recording:
//   folder + base name of the playing file (folder and extension removed)
//   + "." [+ hh "."] + mm "." + ss "." + hundredths + extension,
// with a "/" put after the folder when it has none. The time is written
// with dots: colons in file names trouble other programs (and the shell).
// extension includes its dot (".bmp", ".mvr").
std::string CaptureFileName(const std::string& folder, const std::string& playingFile,
                            std::int64_t position100ns, const std::string& extension);

// Writes a whole file; false (nothing left behind) when it cannot.
bool WriteWholeFile(const std::string& path, const std::vector<std::uint8_t>& bytes);

// The recording sizes of "CaptureResolution" and the average bit rates of
// "CaptureBitrate"; any index outside 0..2 counts as 0.
struct RecordingSize {
    std::uint32_t width;
    std::uint32_t height;
};
inline constexpr RecordingSize kRecordingSizes[] = {{176, 144}, {160, 128}, {80, 64}};
inline constexpr std::uint32_t kRecordingBitratesKbps[] = {128, 256, 512};
inline constexpr int kRecordingChoices = 3;
RecordingSize RecordingSizeOf(int resolutionIndex);
std::uint32_t RecordingBitrateKbps(int bitrateIndex);

}  // namespace morvent
