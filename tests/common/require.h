#pragma once
// Tests that need something from outside the build (a tool such as xvfb-run
// or ffmpeg, the probe program, a data folder) skip without it on a
// developer's machine. Under CI (CI=true in the environment) the same test
// fails instead: a CI run must never pass by skipping what it should test.
#include <gtest/gtest.h>

#include <string>

namespace morvent::test {

// Whether CI=true is set.
bool InCi();
// Whether a program of this name is on PATH.
bool HaveTool(const std::string& name);

}  // namespace morvent::test

// Skips (or, under CI, fails) the current test when `met` is false; `what`
// names what is missing. Returns from the calling function, like GTEST_SKIP,
// so it belongs in a test body or SetUp.
#define MORVENT_REQUIRE(met, what)                      \
    do {                                                \
        if (!(met)) {                                   \
            if (::morvent::test::InCi())                \
                FAIL() << "missing under CI: " << what; \
            else                                        \
                GTEST_SKIP() << "missing: " << what;    \
        }                                               \
    } while (0)
