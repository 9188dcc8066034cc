// Fuzz target: VivoFile over arbitrary bytes: open, read every sample of every
// stream, seek and skip.
#include "exercise_reader.h"
#include "input/vivo_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return morvent::fuzz::FuzzReader<morvent::VivoFile>(data, size);
}
