// Fuzz target: VivoFile over arbitrary bytes: open, read every sample of every
// stream, seek and skip. The first byte picks the cache size.
#include <cstdint>
#include <memory>
#include <vector>

#include "exercise_reader.h"
#include "input/vivo_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace morvent;
    if (size == 0)
        return 0;
    auto source = std::make_unique<ByteSource>();
    source->OpenMemory(std::vector<std::uint8_t>(data + 1, data + size), 2 + (data[0] >> 4));
    std::string error;
    VivoFile file(std::move(source), "fuzz", &error);
    fuzz::ExerciseReader(file, size);
    return 0;
}
