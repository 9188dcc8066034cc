// Fuzzes the registry script reader. Whatever the text, every write it keeps
// must lie below the player's own keys with data of its type's shape, and
// every library it names must stay inside the script's folder.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "net/registry_script.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace morvent;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto script = net::ParseRegistryScript(text);
    if (!script)
        return 0;
    if (script->writes.size() + script->servers.size() > net::kMaxScriptElements)
        std::abort();
    for (const net::RegistryWrite& w : script->writes) {
        if (!net::IsOwnKey(w.root, w.path))
            std::abort();
        if (w.type == registry::kTypeDword && w.data.size() != 4)
            std::abort();
        if (w.type == registry::kTypeString && (w.data.empty() || w.data.back() != 0))
            std::abort();
    }
    for (const std::string& lib : script->servers) {
        if (lib.empty() || lib.front() == '/' || lib == ".." || lib.rfind("../", 0) == 0 ||
            lib.find("/../") != std::string::npos ||
            (lib.size() >= 3 && lib.compare(lib.size() - 3, 3, "/..") == 0))
            std::abort();
    }
    return 0;
}
