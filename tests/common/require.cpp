/*
 * Reads the CI environment variable and asks the shell whether a program is on PATH, for
 * skip-or-fail test requirements.
 */
#include "common/require.h"

#include <cstdlib>
#include <cstring>

#include "common/test_env.h"

namespace morvent::test {

bool InCi() {
    const char* ci = std::getenv("CI");
    return ci && (std::strcmp(ci, "true") == 0 || std::strcmp(ci, "1") == 0);
}

bool HaveTool(const std::string& name) {
    return Run("command -v '" + name + "' >/dev/null 2>&1") == 0;
}

}  // namespace morvent::test
