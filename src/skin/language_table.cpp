#include "skin/language_table.h"

#include <string>
#include <utility>

#include "platform/resources.h"

namespace morvent {

// Names are the ones the language menu shows, in each language's own
// spelling, converted to UTF-8. The tables may translate them (the key is
// the name itself). Spanish is spelled with its n-tilde: the byte once
// stored for it was a cedilla, a plain typo.
// clang-format off
const LanguageInfo kLanguages[kLanguageCount] = {
    {0, 152, 186, "English"},
    {1, 153, 226, "Русский"},
    {2, 126, 231, "Italiano"},
    {3, 128, 234, "Deutsch"},
    {4, 142, 235, "Español"},
    {5, 129, 236, "Norsk"},
    {6, 130, 237, "Romana"},
    {7, 127, 238, "Български"},
    {8, 144, 239, "Polski"},
    {9, 132, 240, "Česky"},
    {10, 133, 241, "French"},
    {11, 134, 242, "Hungarian"},
    {12, 138, 289, "Português"},
    {13, 139, 290, "Croatian"},
    {14, 141, 291, "Suomi"},
    {15, 143, 292, "Slovak"},
    {16, 145, 293, "Svenska"},
    {17, 147, 329, "Hebrew"},
    {18, 146, 333, "Danish"},
    {19, 148, 330, "Lithuanian"},
    {20, 149, 331, "Srpski"},
    {21, 358, 360, "Turkish"},
};
// clang-format on

namespace {

constexpr std::string_view kMenuPrefix = "Menu";
// "Menu_File_Open" is retried as "File_Open": the prefix and its separator.
constexpr std::size_t kMenuStrip = 5;
constexpr std::size_t kMenuMinLength = 6;

bool IsBlank(char c) {
    return static_cast<unsigned char>(c) <= 0x20;
}

int ClampIndex(int index) {
    return (index < 0 || index >= kLanguageCount) ? 0 : index;
}

// The two process-wide tables; written only while no one reads (see header).
LanguageTable g_fallback;
LanguageTable g_active;
int g_activeIndex = 0;

}  // namespace

void LanguageTable::Clear() {
    m_entries.clear();
    m_index.clear();
}

void LanguageTable::Parse(std::string_view in) {
    Clear();
    const std::size_t n = in.size();
    std::size_t i = 0;
    while (i < n) {
        // Leading blanks, blank lines included.
        while (i < n && IsBlank(in[i])) ++i;
        if (i >= n)
            break;
        // The key: a run of non-blank bytes up to blank or quote.
        std::size_t keyStart = i;
        while (i < n && !IsBlank(in[i]) && in[i] != '"') ++i;
        std::string_view key = in.substr(keyStart, i - keyStart);
        // Up to and past the opening quote, across lines if need be.
        while (i < n && in[i] != '"') ++i;
        if (i < n)
            ++i;
        // The text, up to the closing quote or the end of the line.
        std::string text;
        while (i < n && in[i] != '"' && in[i] != '\r' && in[i] != '\n') {
            if (in[i] == '|') {
                text += "\r\n";
            } else {
                text += in[i];
            }
            ++i;
        }
        if (!key.empty()) {
            m_index.try_emplace(std::string(key), m_entries.size());
            m_entries.emplace_back(std::string(key), std::move(text));
        }
        // The rest of the line.
        while (i < n && in[i] != '\n') ++i;
        if (i < n)
            ++i;
    }
}

const std::string* LanguageTable::FindExact(std::string_view key) const {
    auto it = m_index.find(key);
    return it == m_index.end() ? nullptr : &m_entries[it->second].second;
}

const std::string* LanguageTable::Find(std::string_view key) const {
    if (const std::string* s = FindExact(key))
        return s;
    if (key.size() >= kMenuMinLength && key.starts_with(kMenuPrefix)) {
        return FindExact(key.substr(kMenuStrip));
    }
    return nullptr;
}

bool LanguageTable::LoadLanguage(int index) {
    Clear();
    const LanguageInfo& info = kLanguages[ClampIndex(index)];
    auto bytes = resources::Find("RCDATA/" + std::to_string(info.resource));
    if (bytes.empty())
        return false;
    Parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    return true;
}

bool LoadLanguages(int index) {
    g_activeIndex = ClampIndex(index);
    g_active.Clear();
    if (!g_fallback.LoadLanguage(0))
        return false;
    return g_active.LoadLanguage(g_activeIndex);
}

void SetLanguages(LanguageTable fallback, LanguageTable active, int index) {
    g_fallback = std::move(fallback);
    g_active = std::move(active);
    g_activeIndex = ClampIndex(index);
}

int ActiveLanguage() {
    return g_activeIndex;
}

TextString Text(std::string_view key) {
    if (const std::string* s = g_active.Find(key))
        return TextString(*s);
    if (const std::string* s = g_fallback.Find(key))
        return TextString(*s);
    return TextString(key);
}

TextString TextLine(std::string_view key) {
    TextString t = Text(key);
    t += '\n';
    return t;
}

std::string FailureText(const MediaFailures& failures) {
    std::string text;
    for (const MediaFailure& f : failures) text += Text(f.key).str() + f.detail + "\n";
    return text;
}

}  // namespace morvent
