// Fuzzes skin archive loading: whatever the bytes, OpenSkin fails cleanly or
// gives a skin, and nothing is written outside its private folder.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "skin/skin_archive.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string folder = [] {
        std::string pattern = std::filesystem::temp_directory_path().string() + "/skin-fuzz-XXXXXX";
        if (!mkdtemp(pattern.data()))
            std::abort();
        return pattern;
    }();
    const std::string path = folder + "/input.mvs";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    std::string errors;
    auto skin = morvent::skin::OpenSkin(path, &errors);
    if (!skin && errors.empty())
        std::abort();  // a failure always says why
    // Only the input itself may be in the folder: extraction went elsewhere
    // and was cleaned up.
    std::size_t entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        (void)e;
        ++entries;
    }
    if (entries != 1)
        std::abort();
    return 0;
}
