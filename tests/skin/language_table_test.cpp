/*
 * Tests the language tables: how key-and-quoted-text lines are parsed, how a key is looked up with
 * one retry without a "Menu_" prefix, how Text and TextLine fall back from the active table to
 * English and then to the key itself, and whether the built-in tables are complete. Table builds a
 * table from a string and ResourceText reads a built-in one, so the two can be compared entry by
 * entry. SetLanguages and LoadLanguages change state shared by all tests, so LanguageTextTest puts
 * language 0 back after each one.
 */
#include "skin/language_table.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/resources.h"

namespace morvent {
namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// Returned by value so a test can build an expected table in one expression and compare its
// entries().
LanguageTable Table(std::string_view text) {
    LanguageTable t;
    t.Parse(text);
    return t;
}

// Views the bytes of resource "RCDATA/<resource>"; the tests below treat an empty view as a
// language with no built-in table.
std::string_view ResourceText(int resource) {
    auto bytes = resources::Find("RCDATA/" + std::to_string(resource));
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// True when s is well-formed UTF-8 (no overlong forms, no surrogates).
bool IsUtf8(std::string_view s) {
    // Decodes one sequence per pass and advances i by its length, so a failure anywhere rejects
    // the whole string.
    std::size_t i = 0;
    while (i < s.size()) {
        auto b = static_cast<unsigned char>(s[i]);
        // The lead byte gives the length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3, 11110xxx is
        // 4. A continuation byte or 0xF8 and above gives 0; for example 0xD0 >> 5 is 6, so 0xD0
        // starts a two-byte sequence.
        std::size_t len = b < 0x80         ? 1
                          : (b >> 5) == 6  ? 2
                          : (b >> 4) == 14 ? 3
                          : (b >> 3) == 30 ? 4
                                           : 0;
        // Rejects a bad lead byte, or a sequence that would run past the end of s.
        if (len == 0 || i + len > s.size())
            return false;
        // Keeps the lead byte's payload bits: 0x7F >> 2 is 0x1F for two bytes, 0x0F for three,
        // 0x07 for four.
        char32_t cp = len == 1 ? b : b & (0x7F >> len);
        for (std::size_t k = 1; k < len; ++k) {
            auto c = static_cast<unsigned char>(s[i + k]);
            // Every continuation byte must have the form 10xxxxxx.
            if ((c & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (c & 0x3F);
        }
        // The smallest code point each length may carry; anything below it is overlong. For
        // example, C0 80 decodes to 0, which is below 0x80, so it is rejected.
        static constexpr char32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

struct ParseCase {
    const char* name;
    std::string_view input;
    Entries expected;
};

// Each case names one parse rule: the entries expected from the input, in file order.
TEST(LanguageTableParse, LineRules) {
    const ParseCase cases[] = {
        {"tab separated", "Key\t\"Text\"\n", {{"Key", "Text"}}},
        {"quote right after key", "Key\"Text\"", {{"Key", "Text"}}},
        {"blanks and blank lines", "\n\r\n   \t Key  \t \"A b\"  \r\n\n", {{"Key", "A b"}}},
        {"bar is a line break", "K \"one|two||\"", {{"K", "one\r\ntwo\r\n\r\n"}}},
        {"line without quote runs on",
         "Key\nOther \"Text\"\nNext \"N\"",
         {{"Key", "Text"}, {"Next", "N"}}},
        {"text ends at CR or LF",
         "A \"open\r\nB \"x\"\nC \"y\n",
         {{"A", "open"}, {"B", "x"}, {"C", "y"}}},
        {"rest of line ignored", "A \"x\" junk \"B \"z\"\nC \"w\"", {{"A", "x"}, {"C", "w"}}},
        {"empty key dropped", "\"lost\"\nB \"kept\"", {{"B", "kept"}}},
        {"empty text kept", "A \"\"\nB \"b\"", {{"A", ""}, {"B", "b"}}},
        {"unterminated at end", "A \"tail", {{"A", "tail"}}},
        {"UTF-8 bytes kept", "Ключ \"Текст · ü\"", {{"Ключ", "Текст · ü"}}},
        {"nothing", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Table(c.input).entries(), c.expected);
    }
}

// size() counts all three lines, duplicate included, but Find returns the first "A"; a second
// Parse drops everything that came before.
TEST(LanguageTableParse, FirstOccurrenceWinsAndParseReplaces) {
    LanguageTable t = Table("A \"first\"\nB \"b\"\nA \"second\"\n");
    EXPECT_EQ(t.size(), 3u);
    ASSERT_NE(t.Find("A"), nullptr);
    EXPECT_EQ(*t.Find("A"), "first");
    EXPECT_EQ(t.Find("a"), nullptr);  // keys are case-sensitive

    t.Parse("C \"c\"");
    EXPECT_EQ(t.size(), 1u);
    EXPECT_EQ(t.Find("A"), nullptr);
    ASSERT_NE(t.Find("C"), nullptr);
}

// The retry removes the first five characters of any key that starts with "Menu" and is longer
// than five characters, and it happens only after the exact key misses.
TEST(LanguageTableFind, MenuPrefixIsStrippedOnce) {
    const LanguageTable t = Table(
        "File_Open \"Open\"\nA \"a\"\nMenu_View \"View menu\"\nView \"bare\"\n"
        "Menu_File_Open_x \"unused\"\n");
    struct Case {
        std::string_view key;
        const char* expected;  // nullptr: not found
    } cases[] = {
        {"File_Open", "Open"},
        {"Menu_File_Open", "Open"},  // retried without "Menu_"
        {"MenuXFile_Open", "Open"},  // any fifth character is dropped
        {"Menu_A", "a"},             // six characters: shortened
        {"Menu_View", "View menu"},  // an exact entry comes first
        {"Menu_", nullptr},          // five characters: not shortened
        {"Menu", nullptr},
        {"menu_File_Open", nullptr},       // the prefix is case-sensitive
        {"Menu_Menu_File_Open", nullptr},  // only one retry
        {"Missing", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key));
        const std::string* found = t.Find(c.key);
        if (c.expected == nullptr) {
            EXPECT_EQ(found, nullptr);
        } else {
            ASSERT_NE(found, nullptr);
            EXPECT_EQ(*found, c.expected);
        }
    }
}

class LanguageTextTest : public ::testing::Test {
protected:
    // SetLanguages and LoadLanguages change the global tables, so each test ends with language 0
    // loaded.
    void TearDown() override { LoadLanguages(0); }
};

// Lookup order for Text: the active table (exact key, then shortened), then English, then the key
// itself; TextLine appends a newline to the same result.
TEST_F(LanguageTextTest, ActiveThenEnglishThenKey) {
    SetLanguages(Table("A \"a-en\"\nB \"b-en\"\nMenu_X_Y \"menu-en\"\nOnly \"only-en\"\n"),
                 Table("A \"a-de\"\nX_Y \"xy-de\"\n"), 3);
    EXPECT_EQ(ActiveLanguage(), 3);
    EXPECT_EQ(Text("A"), "a-de");
    EXPECT_EQ(Text("B"), "b-en");
    EXPECT_EQ(Text("Unknown_Key"), "Unknown_Key");
    // The shortened key of the active table beats the exact key of English.
    EXPECT_EQ(Text("Menu_X_Y"), "xy-de");
    EXPECT_EQ(Text("Menu_Only"), "only-en");
    EXPECT_EQ(Text("Menu_"), "Menu_");
    EXPECT_EQ(TextLine("B"), "b-en\n");
    EXPECT_EQ(TextLine("Nope"), "Nope\n");
}

// Indexes outside 0..21 load index 0, whose table is resource 152, and make 0 the active language.
TEST_F(LanguageTextTest, LoadLanguagesClampsIndexAndKeepsEnglishFallback) {
    for (int index : {-1, 22, 1000}) {
        SCOPED_TRACE(index);
        LanguageTable t;
        EXPECT_TRUE(t.LoadLanguage(index));
        EXPECT_EQ(t.entries(), Table(ResourceText(152)).entries());
        EXPECT_TRUE(LoadLanguages(index));
        EXPECT_EQ(ActiveLanguage(), 0);
    }
    ASSERT_TRUE(LoadLanguages(0));
    EXPECT_EQ(Text("File_Open"), *Table(ResourceText(152)).Find("File_Open"));
    // Skin buttons name their actions "Menu_..."; they find the menu texts.
    EXPECT_EQ(Text("Menu_Help_About"), Text("Help_About"));
    EXPECT_NE(Text("Help_About"), "Help_About");
}

// kLanguages must be indexed by position; the 22 resource ids and menu commands must each be
// distinct.
TEST_F(LanguageTextTest, EachIndexLoadsItsOwnResource) {
    std::set<int> resources;
    std::set<int> commands;
    for (int i = 0; i < kLanguageCount; ++i) {
        const LanguageInfo& info = kLanguages[i];
        SCOPED_TRACE(info.name);
        EXPECT_EQ(info.index, i);
        resources.insert(info.resource);
        commands.insert(info.menuCommand);
        std::string_view bytes = ResourceText(info.resource);
        LanguageTable t;
        // A language without a built-in table must not quietly load another one.
        EXPECT_EQ(t.LoadLanguage(i), !bytes.empty());
        EXPECT_EQ(t.entries(), Table(bytes).entries());
    }
    EXPECT_EQ(resources.size(), 22u);
    EXPECT_EQ(commands.size(), 22u);
    EXPECT_EQ(kLanguages[21].resource, 358);
    EXPECT_EQ(kLanguages[4].name, std::string("Español"));
}

TEST_F(LanguageTextTest, KeyOnlyInEnglishShowsEnglishEverywhere) {
    const LanguageTable english = Table(ResourceText(152));
    const std::string key = "Language_Test_OnlyInEnglish";
    for (int i = 0; i < kLanguageCount; ++i) {
        SCOPED_TRACE(kLanguages[i].name);
        // English plus one extra key, so the key exists in the fallback and in no active table.
        LanguageTable fallback =
            Table(std::string(ResourceText(152)) + "\n" + key + "\t\"English only\"\n");
        LanguageTable active;
        active.LoadLanguage(i);
        SetLanguages(std::move(fallback), std::move(active), i);
        EXPECT_EQ(Text(key), "English only");

        // And with the real tables: every key the language lacks reads in English.
        LanguageTable own;
        // LoadLanguages succeeds exactly when the language's own table loads.
        EXPECT_EQ(LoadLanguages(i), own.LoadLanguage(i));
        EXPECT_EQ(ActiveLanguage(), i);
        for (const auto& [k, text] : english.entries()) {
            if (own.Find(k) == nullptr) {
                EXPECT_EQ(Text(k), text) << k;
            }
        }
    }
}

// Runs over whichever language files are built in.
TEST(LanguageFiles, EveryTableIsCompleteAndClean) {
    // Over 300 entries guards against an English resource that is missing or cut short.
    const LanguageTable english = Table(ResourceText(152));
    ASSERT_GT(english.size(), 300u);
    for (const LanguageInfo& info : kLanguages) {
        std::string_view bytes = ResourceText(info.resource);
        if (bytes.empty())
            continue;
        SCOPED_TRACE(info.name);
        EXPECT_TRUE(IsUtf8(bytes));
        const LanguageTable t = Table(bytes);
        // Every non-blank line must be one entry: a missing quote would
        // silently swallow the next line.
        std::size_t lines = 0;
        std::size_t start = 0;
        while (start < bytes.size()) {
            std::size_t end = bytes.find('\n', start);
            if (end == std::string_view::npos)
                end = bytes.size();
            std::string_view line = bytes.substr(start, end - start);
            if (line.find_first_not_of(" \t\r") != std::string_view::npos)
                ++lines;
            start = end + 1;
        }
        // A line that lost its quote would merge with the next one and leave fewer entries than
        // lines.
        EXPECT_EQ(t.size(), lines);
        std::set<std::string> seen;
        for (const auto& [key, text] : t.entries()) {
            // size() counts duplicates, so a repeated key would still pass the line count; it is
            // caught here instead.
            EXPECT_TRUE(seen.insert(key).second) << "duplicate key " << key;
            EXPECT_NE(english.Find(key), nullptr) << "key unknown to English: " << key;
            EXPECT_FALSE(text.empty()) << "empty text for " << key;
        }
    }
}

}  // namespace
}  // namespace morvent
