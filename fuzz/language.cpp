// Feeds arbitrary bytes to the language-table parser and checks what every
// table must satisfy, whatever its input: keys are non-empty runs without
// blanks or quotes, texts hold no quote and no bare line end, and a lookup
// finds the first entry of its key.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "skin/language_table.h"

namespace {

void Check(bool ok) {
    if (!ok)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    morvent::LanguageTable table;
    table.Parse(in);
    Check(table.size() <= size);
    for (const auto& [key, text] : table.entries()) {
        Check(!key.empty());
        for (char c : key) Check(static_cast<unsigned char>(c) > 0x20 && c != '"');
        for (std::size_t i = 0; i < text.size(); ++i) {
            Check(text[i] != '"' && text[i] != '|');
            // Line ends only come from "|", so they always come as CR LF.
            if (text[i] == '\r')
                Check(i + 1 < text.size() && text[i + 1] == '\n');
            if (text[i] == '\n')
                Check(i > 0 && text[i - 1] == '\r');
        }
        const std::string* found = table.Find(key);
        Check(found != nullptr);
        table.Find("Menu_" + key);
    }
    // The first occurrence wins.
    for (std::size_t i = table.size(); i-- > 0;) {
        const auto& [key, text] = table.entries()[i];
        const std::string* found = table.Find(key);
        bool earlier = false;
        for (std::size_t j = 0; j < i && !earlier; ++j) earlier = table.entries()[j].first == key;
        if (!earlier)
            Check(found == &text);
    }
    return 0;
}
