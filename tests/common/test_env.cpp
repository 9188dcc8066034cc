/*
 * Gives each test a private home folder. TempHome creates a temp folder, saves HOME, the XDG
 * folders and TMPDIR, points them into it and reopens the registry there. Its destructor restores
 * the variables, reopens the registry and deletes the folder. Small helpers read and write whole
 * files in binary, run shell commands and return the source folder.
 */
#include "common/test_env.h"

#include "platform/registry.h"

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace morvent::test {

std::filesystem::path MakeTempDir(const std::string& prefix) {
    const char* base = getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp; mkdtemp replaces the six X characters in place
    // with a unique suffix.
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/" + prefix + "XXXXXX";
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed for " + tmpl);
    return tmpl;
}

TempHome::TempHome() : m_path(MakeTempDir("morvent-home-")) {
    for (const char* name :
         {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "TMPDIR"}) {
        const char* v = getenv(name);
        // Saved before any setenv below, so the destructor can restore the values as they were.
        m_saved.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
    setenv("HOME", m_path.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (m_path / ".config").c_str(), 1);
    setenv("XDG_DATA_HOME", (m_path / ".local/share").c_str(), 1);
    setenv("XDG_CACHE_HOME", (m_path / ".cache").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (m_path / "run").c_str(), 1);
    std::filesystem::create_directories(m_path / "run");
    // A runtime folder is private to its user, as the desktop makes it.
    std::filesystem::permissions(m_path / "run", std::filesystem::perms::owner_all);
    std::filesystem::create_directories(m_path / "tmp");
    setenv("TMPDIR", (m_path / "tmp").c_str(), 1);
    // The registry database lives under HOME: reopen it there.
    registry::ResetForTests();
}

TempHome::~TempHome() {
    for (const auto& [name, value] : m_saved) {
        if (value) setenv(name.c_str(), value->c_str(), 1);
        else unsetenv(name.c_str());
    }
    // Runs after the variables are restored, so the registry reopens under the real HOME.
    registry::ResetForTests();
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

std::string ReadFile(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

void WriteFile(const std::filesystem::path& p, const std::string& data) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << data;
}

int Run(const std::string& command) {
    int rc = system(command.c_str());
    // A command killed by a signal, or a shell that could not run, yields -1.
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

std::filesystem::path SourceDir() { return MORVENT_SOURCE_DIR; }

}  // namespace morvent::test
