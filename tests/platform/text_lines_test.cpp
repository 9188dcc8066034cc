// Lines and words of the resource and configuration texts: CRLF files, a
// last line without its newline and blank runs must give the same words as
// a clean LF file.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/text_string.h"

namespace morvent {
namespace {

std::vector<std::vector<std::string>> LinesOfWords(std::string_view text) {
    std::vector<std::vector<std::string>> out;
    while (!text.empty()) {
        std::vector<std::string> words;
        for (std::string_view w : SplitWords(TakeLine(text))) words.emplace_back(w);
        out.push_back(std::move(words));
    }
    return out;
}

TEST(TextLines, CrlfLastLineAndBlankRuns) {
    using Lines = std::vector<std::vector<std::string>>;
    const Lines want = {{"POPUP", "File"}, {}, {"32772", "Ctrl+O"}};
    for (const char* text :
         {"POPUP File\n\n32772 Ctrl+O\n", "POPUP File\r\n\r\n32772 Ctrl+O\r\n",
          "  POPUP\t File \n \t\r\n32772\t\tCtrl+O", "POPUP\rFile\n\n32772 Ctrl+O"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(LinesOfWords(text), want);
    }
    std::string_view rest = "a\n";
    EXPECT_EQ(TakeLine(rest), "a");
    EXPECT_TRUE(rest.empty());
}

}  // namespace
}  // namespace morvent
