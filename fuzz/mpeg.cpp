// Fuzz target: MpegFile over arbitrary bytes. Opens, reads every sample of
// every stream, seeks both ways and skips to key pictures. The first byte
// picks the cache size, and whether the rest is wrapped in raw VCD sectors,
// so that the sector reader is reached with any content.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "exercise_reader.h"
#include "input/mpeg_file.h"

namespace {

std::vector<std::uint8_t> AsVcdImage(const std::uint8_t* data, std::size_t size) {
    using namespace morvent;
    std::vector<std::uint8_t> out(kMpegVcdDataStart - 24, 0);
    std::memcpy(out.data(), "RIFF\0\0\0\0CDXA", 12);
    for (std::size_t from = 0; from < size; from += kMpegVcdPayloadBytes) {
        const std::size_t at = out.size();
        out.resize(at + kMpegVcdSectorBytes, 0);
        const std::size_t n = std::min<std::size_t>(kMpegVcdPayloadBytes, size - from);
        std::memcpy(out.data() + at + 24, data + from, n);
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace morvent;
    if (size == 0)
        return 0;
    const bool vcd = (data[0] & 1) != 0;
    auto source = std::make_unique<ByteSource>();
    source->OpenMemory(
        vcd ? AsVcdImage(data + 1, size - 1) : std::vector<std::uint8_t>(data + 1, data + size),
        2 + (data[0] >> 4));
    std::string error;
    MpegFile file(std::move(source), "fuzz", &error);
    fuzz::ExerciseReader(file, size);
    return 0;
}
