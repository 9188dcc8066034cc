// The diagnostic log: which levels pass by default and when tracing, and
// that messages arrive without their newline.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/log.h"

namespace morvent {
namespace {

// Checks which diagnostic levels reach the log sink with tracing off and on, and that a message's
// trailing newline is dropped before it arrives. SetUp routes every message into m_got under
// m_lock, Got() returns a copy under the same lock, and TearDown clears the sink and tracing so
// later tests start from defaults.
class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        log::SetSink([this](log::Level level, std::string_view text) {
            std::lock_guard g(m_lock);
            m_got.emplace_back(level, std::string(text));
        });
    }
    void TearDown() override {
        // An empty sink and tracing off put the log back to its defaults, so no later test writes
        // into this fixture's destroyed vector.
        log::SetSink({});
        log::SetTrace(false);
    }
    std::vector<std::pair<log::Level, std::string>> Got() {
        std::lock_guard g(m_lock);
        return m_got;
    }

    std::mutex m_lock;
    std::vector<std::pair<log::Level, std::string>> m_got;
};

TEST_F(LogTest, ErrorsAndWarningsByDefaultEverythingWhenTracing) {
    using log::Level;
    log::SetTrace(false);
    // With tracing off only kError and kWarning arrive; they print as "level 0" and "level 1", and
    // the "\n" is gone from what the sink gets.
    for (Level l : {Level::kError, Level::kWarning, Level::kInfo, Level::kDebug})
        log::Printf(l, "level %d\n", static_cast<int>(l));
    log::SetTrace(true);
    // With tracing on, kInfo and kDebug pass too; Write takes the text as it is.
    for (Level l : {Level::kInfo, Level::kDebug}) log::Write(l, "traced");
    const std::vector<std::pair<Level, std::string>> want = {{Level::kError, "level 0"},
                                                             {Level::kWarning, "level 1"},
                                                             {Level::kInfo, "traced"},
                                                             {Level::kDebug, "traced"}};
    EXPECT_EQ(Got(), want);
}

}  // namespace
}  // namespace morvent
