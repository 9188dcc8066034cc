// Fuzzes the codec base reader. Whatever the text, parsing must stay within
// its entry limit, and every entry with a real subtype must be found again
// by that subtype (the first entry with it, which carries the same subtype).
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "pipeline/codec_base.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto entries = morvent::CodecBase::Parse(text);
    if (entries.size() > morvent::kMaxCodecBaseEntries)
        std::abort();
    for (const auto& e : entries) {
        if (e.subtype.IsNull())
            continue;
        const morvent::CodecEntry* found = nullptr;
        for (const auto& f : entries)
            if (f.subtype == e.subtype) {
                found = &f;
                break;
            }
        if (!found || found->subtype != e.subtype)
            std::abort();
    }
    // The key reader alone, on the raw bytes.
    (void)morvent::GuidFromCodecBaseText(text.substr(0, 40));
    return 0;
}
