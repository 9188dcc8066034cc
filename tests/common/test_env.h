#pragma once
// Test helpers: a private HOME per test, so that registry, settings and every
// other per-user file land in a temp folder that is removed afterwards. The
// environment is put back and the registry reopened when it ends.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace morvent::test {

class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
    // The variables as they were, restored by the destructor (unset when absent).
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

// A fresh empty folder under the system temp folder, removed by the caller.
std::filesystem::path MakeTempDir(const std::string& prefix);
std::string ReadFile(const std::filesystem::path& p);
void WriteFile(const std::filesystem::path& p, const std::string& data);
// Runs a shell command, returning its exit status.
int Run(const std::string& command);
// The folder with this test's committed fixtures: tests/<sub>/data.
std::filesystem::path SourceDir();

// Sets an environment variable for the scope, restoring the old value.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : m_name(name) {
        if (const char* old = std::getenv(name))
            m_old = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (m_old)
            setenv(m_name.c_str(), m_old->c_str(), 1);
        else
            unsetenv(m_name.c_str());
    }

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

}  // namespace morvent::test
