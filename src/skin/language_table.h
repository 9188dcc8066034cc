#pragma once
// Language tables: every text the user sees is looked up by key. The active
// language is tried first, then English, then the key itself is shown.
//
// Threads: tables are loaded on the user-interface thread while nothing else
// reads them; lookups from any thread only read.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/text_string.h"

namespace morvent {

class LanguageTable {
public:
    // Empties the table and parses the built-in table of this language index
    // (an index above 21 is taken as 0). False when there is no such resource.
    bool LoadLanguage(int index);
    // Parses a table from its text (the resource format).
    void Parse(std::string_view bytes);
    // The text for key, or nullptr. "Menu..." keys of 6+ characters that are
    // missing are looked up once more without their first 5 characters.
    const std::string* Find(std::string_view key) const;
    bool empty() const { return m_entries.empty(); }
    std::size_t size() const { return m_entries.size(); }

private:
    // Texts are kept as UTF-8; "|" has become CR LF.
    std::vector<std::pair<std::string, std::string>> m_entries;
};

// The process-wide pair of tables.
// Loads English as the fallback and, if that worked, the table of index.
bool LoadLanguages(int index);
// The language index the active table was loaded from.
int ActiveLanguage();
// Text(key): active table, else English, else the key itself.
TextString Text(std::string_view key);
// Text(key) followed by a line feed.
TextString TextLine(std::string_view key);

// The 22 languages: index, resource identifier, menu command, name shown.
struct LanguageInfo {
    int index;
    int resource;
    int menuCommand;
    const char* name;  // UTF-8
};
extern const LanguageInfo kLanguages[22];

}  // namespace morvent
