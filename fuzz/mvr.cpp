// Fuzz target: MvrFile over arbitrary bytes: open (index or packet walk),
// read every sample of every stream, seek and skip.
#include "exercise_reader.h"
#include "input/mvr_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return morvent::fuzz::FuzzReader<morvent::MvrFile>(data, size);
}
