// Fuzz target: RealFile over arbitrary bytes: open, read every sample of every
// stream, seek and skip.
#include "exercise_reader.h"
#include "input/real_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return morvent::fuzz::FuzzReader<morvent::RealFile>(data, size);
}
