#pragma once
// A private desktop for installation tests: a temporary HOME with its own
// XDG folders, no system folders to fall back on, and the generic desktop
// that xdg-mime assumes when it recognises none.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "common/test_env.h"
#include "platform/registry.h"
#include "platform/resources.h"

namespace morvent::test {

class PrivateDesktop {
public:
    PrivateDesktop()
        : m_dataDirs("XDG_DATA_DIRS", (home.path() / "system-data").string()),
          m_configDirs("XDG_CONFIG_DIRS", (home.path() / "system-config").string()) {
        for (const char* name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                                 "GNOME_DESKTOP_SESSION_ID"}) {
            if (const char* v = std::getenv(name))
                m_unset.emplace_back(name, v);
            unsetenv(name);
        }
        std::filesystem::create_directories(home.path() / ".local/share");
        std::filesystem::create_directories(home.path() / ".config");
    }
    ~PrivateDesktop() {
        for (const auto& [name, value] : m_unset) setenv(name.c_str(), value.c_str(), 1);
    }
    std::filesystem::path path(const std::string& below) const { return home.path() / below; }

    TempHome home;

private:
    ScopedEnv m_dataDirs, m_configDirs;
    std::vector<std::pair<std::string, std::string>> m_unset;
};

// A string value of the registry, or nothing when it is missing.
inline std::optional<std::string> RegString(registry::Root root, const std::string& key,
                                            const std::string& name) {
    auto k = registry::OpenKey(root, key);
    if (!k)
        return std::nullopt;
    auto v = registry::GetString(*k, name);
    return v ? std::optional<std::string>(*v) : std::nullopt;
}

// A text resource the program carries ("TEXT/DESKTOP_ENTRY").
inline std::string_view ResourceText(const char* name) {
    auto bytes = resources::Find(name);
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace morvent::test
