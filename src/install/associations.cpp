#include "install/associations.h"

#include "platform/registry.h"
#include "platform/shell.h"

namespace morvent::install {

namespace {

using registry::Root;

std::string ClassName(const ExtensionInfo& ext) {
    return std::string(kClassPrefix) + ext.name;
}
std::string ClassKey(const ExtensionInfo& ext) {
    return std::string(".") + ext.name;
}
std::string ExplorerKey(const ExtensionInfo& ext) {
    return std::string(kFileExtsKey) + "\\." + ext.name;
}

// A string value, or empty text when it is missing or not a string. Values
// longer than the 1023 bytes the association code ever wrote are not ours.
std::string Read(const registry::Key& key, const char* name) {
    auto v = registry::GetString(key, name);
    return v && v->size() < 1024 ? *v : std::string();
}

bool IsPlayerClass(const ExtensionInfo& ext, const std::string& value) {
    return value == ClassName(ext) || value == kBareClass;
}

Result<std::monostate> Check(const registry::Status& s) {
    if (!s)
        return s.error();
    return std::monostate{};
}

// Another extension of the same MIME type that is associated now.
const ExtensionInfo* AssociatedSibling(const ExtensionInfo& ext) {
    for (const ExtensionInfo& other : kExtensions) {
        if (&other == &ext || std::string_view(other.mime) != ext.mime)
            continue;
        auto key = registry::OpenKey(Root::kCurrentUser, ExplorerKey(other));
        if (key && Read(*key, kApplicationValue) == kPlayerDesktopId)
            return &other;
    }
    return nullptr;
}

}  // namespace

bool IsAssociated(const ExtensionInfo& ext) {
    if (auto key = registry::OpenKey(Root::kClassesRoot, ClassKey(ext));
        key && IsPlayerClass(ext, Read(*key, "")))
        return true;
    auto key = registry::OpenKey(Root::kCurrentUser, ExplorerKey(ext));
    return key && Read(*key, kApplicationValue) == kPlayerDesktopId;
}

Result<std::monostate> Associate(const ExtensionInfo& ext) {
    auto cls = registry::CreateKey(Root::kClassesRoot, ClassKey(ext));
    if (!cls)
        return cls.error();
    // Associating twice must not save the player's own class as the backup.
    const std::string previousClass = Read(*cls, "");
    if (!previousClass.empty() && !IsPlayerClass(ext, previousClass)) {
        if (auto s = Check(registry::SetString(*cls, kClassBackup, previousClass)); !s)
            return s;
    }
    if (auto s = Check(registry::SetString(*cls, "", ClassName(ext))); !s)
        return s;

    auto exp = registry::CreateKey(Root::kCurrentUser, ExplorerKey(ext));
    if (!exp)
        return exp.error();
    // The desktop's default for the type is what the user had chosen.
    const std::string previous = shell::UserMimeDefault(ext.mime);
    if (NamesPlayerValue(previous)) {
        // Already the player's, through this extension or another of its
        // type: carry the type's backup over rather than lose it.
        if (!registry::QueryValueInfo(*exp, kApplicationBackup)) {
            if (const ExtensionInfo* sib = AssociatedSibling(ext)) {
                auto sk = registry::OpenKey(Root::kCurrentUser, ExplorerKey(*sib));
                std::string b = sk ? Read(*sk, kApplicationBackup) : std::string();
                if (!b.empty())
                    if (auto s = Check(registry::SetString(*exp, kApplicationBackup, b)); !s)
                        return s;
            }
        }
    } else if (!previous.empty()) {
        if (auto s = Check(registry::SetString(*exp, kApplicationBackup, previous)); !s)
            return s;
    } else {
        registry::DeleteValue(*exp, kApplicationBackup);
    }
    if (auto s = Check(registry::SetString(*exp, kApplicationValue, kPlayerDesktopId)); !s)
        return s;
    if (!shell::SetMimeDefault(ext.mime, kPlayerDesktopId))
        return Error("cannot make the player the default for " + std::string(ext.mime),
                     shell::MimeAppsListPath());
    return std::monostate{};
}

Result<std::monostate> Release(const ExtensionInfo& ext) {
    if (auto cls = registry::OpenKey(Root::kClassesRoot, ClassKey(ext))) {
        if (IsPlayerClass(ext, Read(*cls, ""))) {
            if (auto s = Check(registry::SetString(*cls, "", Read(*cls, kClassBackup))); !s)
                return s;
        }
        registry::DeleteValue(*cls, kClassBackup);
    }
    auto exp = registry::OpenKey(Root::kCurrentUser, ExplorerKey(ext));
    if (!exp)
        return std::monostate{};
    const std::string backup = Read(*exp, kApplicationBackup);
    if (Read(*exp, kApplicationValue) == kPlayerDesktopId) {
        if (!backup.empty())
            registry::SetString(*exp, kApplicationValue, backup);
        else
            registry::DeleteValue(*exp, kApplicationValue);
        // The type goes back only when no other extension of it keeps the
        // player, and only while the desktop still names the player: a
        // default the user chose since then stays.
        if (!AssociatedSibling(ext) && NamesPlayerValue(shell::UserMimeDefault(ext.mime)) &&
            !shell::WriteUserMimeDefault(ext.mime, backup))
            return Error("cannot restore the default for " + std::string(ext.mime),
                         shell::MimeAppsListPath());
    }
    registry::DeleteValue(*exp, kApplicationBackup);
    return std::monostate{};
}

}  // namespace morvent::install
