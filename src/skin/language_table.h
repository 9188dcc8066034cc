#pragma once
// Language tables: every text the user sees is looked up by key. The active
// language is tried first, then English, then the key itself is shown.
//
// Threads: tables are loaded on the user-interface thread while nothing else
// reads them (at start-up and when the menus are rebuilt); lookups from any
// thread only read, so they need no lock.
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/media_failure.h"
#include "platform/text_string.h"

namespace morvent {

class LanguageTable {
public:
    // Empties the table and parses the built-in table of this language index
    // (an index above 21, or below 0, is taken as 0). False when there is no
    // such resource; the table is then empty.
    bool LoadLanguage(int index);
    // Replaces the table with the entries parsed from bytes (the resource
    // format: per line a key, blanks, and the text in double quotes).
    void Parse(std::string_view bytes);
    void Clear();
    // The text for key, or nullptr. "Menu..." keys of 6+ characters that are
    // missing are looked up once more without their first 5 characters.
    const std::string* Find(std::string_view key) const;
    bool empty() const { return m_entries.empty(); }
    std::size_t size() const { return m_entries.size(); }
    // The entries in file order, duplicates included.
    const std::vector<std::pair<std::string, std::string>>& entries() const { return m_entries; }

private:
    const std::string* FindExact(std::string_view key) const;

    // Texts are kept as UTF-8; "|" has become CR LF.
    std::vector<std::pair<std::string, std::string>> m_entries;
    // Key -> position of its first occurrence in m_entries.
    std::map<std::string, std::size_t, std::less<>> m_index;
};

// The process-wide pair of tables.
// Loads English as the fallback and, if that worked, the table of index.
// True when both loaded.
bool LoadLanguages(int index);
// Installs tables built elsewhere (a translator's file, a test) as the pair;
// the same threading rule as LoadLanguages applies.
void SetLanguages(LanguageTable fallback, LanguageTable active, int index);
// The language index the active table was loaded from (after the clamp).
int ActiveLanguage();
// Text(key): active table, else English, else the key itself.
TextString Text(std::string_view key);
// Text(key) followed by a line feed.
TextString TextLine(std::string_view key);
// What went wrong with a file, in words: each failure's text, its detail,
// and a line feed.
std::string FailureText(const MediaFailures& failures);

// The 22 languages: index, resource identifier, menu command, name shown.
struct LanguageInfo {
    int index;
    int resource;
    int menuCommand;
    const char* name;  // UTF-8
};
inline constexpr int kLanguageCount = 22;
extern const LanguageInfo kLanguages[kLanguageCount];

}  // namespace morvent
