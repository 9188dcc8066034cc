#pragma once
// The copies of damaged stored values the player kept beside the originals
// in its registry key ("<value>.damaged-<time>"), in name order.
#include <string>
#include <vector>

#include "platform/registry.h"
#include "store/storage_path.h"

namespace morvent::test {

inline std::vector<std::string> DamagedCopies(const std::string& value) {
    const std::string keyPath = "Software\\Morvent Player\\Morvent Player";
    std::vector<std::string> texts;
    auto key = registry::OpenKey(registry::Root::kCurrentUser, keyPath);
    if (!key)
        return texts;
    auto values = registry::EnumValues(*key);
    if (!values)
        return texts;
    for (const registry::ValueInfo& v : *values) {
        if (v.name.rfind(value + ".damaged-", 0) == 0)
            texts.push_back(
                storage::readValue(TextString("HKEY_CURRENT_USER\\" + keyPath + "\\" + v.name))
                    .str());
    }
    return texts;
}

}  // namespace morvent::test
