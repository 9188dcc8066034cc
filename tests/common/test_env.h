#pragma once
// Test helpers: a private HOME per test, so that registry, settings and every
// other per-user file land in a temp folder that is removed afterwards. The
// environment is put back and the registry reopened when it ends.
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

}  // namespace morvent::test
