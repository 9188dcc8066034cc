/*
 * Turns the YV12 frame being played into a 24-bit bottom-up picture, serialises it as a packed
 * DIB, a BMP file or a PNG, and names and writes the result. CaptureFrame is the only function
 * that reads the frame. The serialisers read only the CapturedPicture it returns, so one capture
 * can feed both a file and the clipboard.
 */
#include "video/capture.h"

#include <zlib.h>

#include <fcntl.h>
#include <unistd.h>
#include <cstdio>
#include <cstring>

#include "video/convert.h"
#include "video/scale.h"

namespace morvent {

namespace {

// Together these make 54 bytes, the offset where a BMP's pixel rows begin.
constexpr std::size_t kFileHeaderBytes = 14;
constexpr std::size_t kInfoHeaderBytes = 40;

void Put16(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(std::uint8_t* p, std::uint32_t v) {
    Put16(p, v);
    Put16(p + 2, v >> 16);
}
// Big-endian is the byte order of PNG lengths and checksums; Put16 and Put32 write the
// little-endian order BMP headers use.
void PutBe32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

// The chunk's length counts only the data, and its CRC-32 covers the type and data but not the
// length.
void PngChunk(std::vector<std::uint8_t>& out, const char* type, const std::uint8_t* data,
              std::size_t size) {
    std::uint8_t head[8];
    PutBe32(head, static_cast<std::uint32_t>(size));
    std::memcpy(head + 4, type, 4);
    out.insert(out.end(), head, head + 8);
    if (size)
        out.insert(out.end(), data, data + size);
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, head + 4, 4);
    if (size)
        crc = crc32(crc, data, static_cast<uInt>(size));
    std::uint8_t tail[4];
    PutBe32(tail, static_cast<std::uint32_t>(crc));
    out.insert(out.end(), tail, tail + 4);
}

}  // namespace

std::optional<CapturedPicture> CaptureFrame(const std::uint8_t* frame, const FrameLayout& layout,
                                            std::uint32_t width, std::uint32_t height) {
    // Every size is checked before anything is allocated.
    if (!frame || !LayoutIsValid(layout) || layout.width == 0 || layout.height == 0 || width == 0 ||
        height == 0 || width > kMaxCaptureSide || height > kMaxCaptureSide)
        return std::nullopt;
    std::vector<std::uint32_t> rgb(std::size_t{layout.width} * layout.height);
    if (!YV12ToRgb32(frame, layout, rgb.data(), true))
        return std::nullopt;
    CapturedPicture picture;
    picture.width = width;
    picture.height = height;
    // Zero-filled so each row's padding bytes start as 0.
    picture.rows.assign(picture.Stride() * height, 0);
    // The scaler reads the top-down RGB32 rows from the bottom up, so the
    // bitmap comes out the way device-independent bitmaps are stored.
    if (!ScaleImageBilinear(rgb.data(), layout.width, layout.height, std::size_t{layout.width} * 4,
                            picture.rows.data(), width, height, picture.Stride()))
        return std::nullopt;
    return picture;
}

std::vector<std::uint8_t> PackedDib(const CapturedPicture& picture) {
    // Example: width 3 and height 2 give a stride of 12 (9 bytes rounded up to a multiple of 4),
    // an image of 24 bytes and a DIB of 64.
    const std::size_t image = picture.Stride() * picture.height;
    std::vector<std::uint8_t> dib(kInfoHeaderBytes + image, 0);
    std::uint8_t* h = dib.data();
    Put32(h, kInfoHeaderBytes);
    Put32(h + 4, picture.width);
    Put32(h + 8, picture.height);  // positive: bottom-up
    Put16(h + 12, 1);              // planes
    Put16(h + 14, 24);             // bits per pixel
    Put32(h + 16, 0);              // no compression
    Put32(h + 20, static_cast<std::uint32_t>(image));
    // At most rows.size() bytes are copied; any shortfall stays zero.
    if (image)
        std::memcpy(h + kInfoHeaderBytes, picture.rows.data(),
                    std::min(image, picture.rows.size()));
    return dib;
}

std::vector<std::uint8_t> BmpFile(const CapturedPicture& picture) {
    const std::vector<std::uint8_t> dib = PackedDib(picture);
    std::vector<std::uint8_t> file(kFileHeaderBytes + dib.size());
    file[0] = 'B';
    file[1] = 'M';
    // File size, then four reserved zero bytes, then the pixel offset 54, since the rows follow
    // both headers directly.
    Put32(&file[2], static_cast<std::uint32_t>(file.size()));
    Put32(&file[6], 0);
    Put32(&file[10], kFileHeaderBytes + kInfoHeaderBytes);
    std::memcpy(file.data() + kFileHeaderBytes, dib.data(), dib.size());
    return file;
}

std::vector<std::uint8_t> PngFile(const CapturedPicture& picture) {
    const std::uint32_t w = picture.width, h = picture.height;
    if (w == 0 || h == 0 || picture.rows.size() < picture.Stride() * h)
        return {};
    // Filter byte 0 then R, G, B per pixel, top row first.
    const std::size_t line = std::size_t{w} * 3 + 1;
    std::vector<std::uint8_t> raw(line * h);
    for (std::uint32_t y = 0; y < h; ++y) {
        // Output row 0 reads the last stored row, which turns bottom-up into top-down; each
        // pixel's B, G, R is swapped to R, G, B below.
        const std::uint8_t* src = picture.rows.data() + (h - 1 - y) * picture.Stride();
        std::uint8_t* dst = raw.data() + y * line;
        dst[0] = 0;
        for (std::uint32_t x = 0; x < w; ++x) {
            dst[1 + x * 3] = src[x * 3 + 2];
            dst[2 + x * 3] = src[x * 3 + 1];
            dst[3 + x * 3] = src[x * 3];
        }
    }
    // compress2 overwrites packedSize with the real length, and IDAT uses that length rather than
    // the buffer's worst-case size; 6 is the zlib level.
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    std::vector<std::uint8_t> packed(packedSize);
    if (compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), 6) !=
        Z_OK)
        return {};
    static const std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<std::uint8_t> out(kSignature, kSignature + 8);
    std::uint8_t ihdr[13];
    PutBe32(ihdr, w);
    PutBe32(ihdr + 4, h);
    ihdr[8] = 8;   // bits per channel
    ihdr[9] = 2;   // truecolour
    ihdr[10] = 0;  // deflate
    ihdr[11] = 0;  // adaptive filtering
    ihdr[12] = 0;  // no interlace
    PngChunk(out, "IHDR", ihdr, sizeof ihdr);
    PngChunk(out, "IDAT", packed.data(), packedSize);
    PngChunk(out, "IEND", nullptr, 0);
    return out;
}

std::string CaptureFileName(const std::string& folder, const std::string& playingFile,
                            std::int64_t position100ns, const std::string& extension) {
    std::string name = folder;
    // An empty folder adds no slash, which leaves a relative name.
    if (!name.empty() && name.back() != '/')
        name += '/';
    std::string base = playingFile;
    if (const std::size_t slash = base.find_last_of('/'); slash != std::string::npos)
        base.erase(0, slash + 1);
    // dot > 0 keeps a name such as ".hidden" whole.
    if (const std::size_t dot = base.find_last_of('.'); dot != std::string::npos && dot > 0)
        base.erase(dot);
    name += base;
    // Negative positions count as 0. Example for clip.avi: 37,512,000,000 units of 100 ns is 3751
    // s, so hours 1, minutes 2, seconds 31 and hundredths 375120 % 100 = 20, giving
    // "clip.01.02.31.20"; under an hour the hours field is left out.
    const std::int64_t position = position100ns < 0 ? 0 : position100ns;
    const std::int64_t totalSeconds = position / 10'000'000;
    const int hours = static_cast<int>(totalSeconds / 3600);
    const int minutes = static_cast<int>(totalSeconds / 60 % 60);
    const int seconds = static_cast<int>(totalSeconds % 60);
    const int hundredths = static_cast<int>(position / 100'000 % 100);
    char time[64];
    if (hours != 0)
        std::snprintf(time, sizeof time, ".%02i.%02i.%02i.%02i", hours, minutes, seconds,
                      hundredths);
    else
        std::snprintf(time, sizeof time, ".%02i.%02i.%02i", minutes, seconds, hundredths);
    name += time;
    name += extension;
    return name;
}

bool WriteWholeFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    // O_TRUNC replaces an existing file; the mode 0644 is still narrowed by the umask.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    std::size_t done = 0;
    // A short write resumes where it stopped; an error or a zero-byte write ends the loop.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    // A failing close counts as failure too, and on any failure the partial file is unlinked.
    const bool ok = ::close(fd) == 0 && done == bytes.size();
    if (!ok)
        ::unlink(path.c_str());
    return ok;
}

RecordingSize RecordingSizeOf(int index) {
    // An index outside 0..2 falls back to entry 0, which is 176 x 144 here and 128 kbit/s below.
    return kRecordingSizes[index >= 0 && index < kRecordingChoices ? index : 0];
}

std::uint32_t RecordingBitrateKbps(int index) {
    return kRecordingBitratesKbps[index >= 0 && index < kRecordingChoices ? index : 0];
}

}  // namespace morvent
