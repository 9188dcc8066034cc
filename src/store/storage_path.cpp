#include "store/storage_path.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <string_view>

#include "platform/file_io.h"
#include "platform/http.h"
#include "platform/log.h"
#include "platform/registry.h"
#include "platform/shell.h"

namespace morvent::storage {

namespace {

// The most that readValue returns from a file or a URL; a longer one is read
// as its first 16 MiB.
constexpr std::size_t kMaxReadBytes = 0x1000000;
// URLs are read in chunks of this size, as the design's loader did.
constexpr std::size_t kUrlChunk = 1024;
// The agent string the design's loader announced itself with.
constexpr const char* kUserAgent = "Microsoft Internet Explorer";

// Roots in the order they are tried; the first whose name begins the path wins.
constexpr struct {
    const char* name;
    registry::Root root;
} kRoots[] = {
    {"HKEY_CLASSES_ROOT", registry::Root::kClassesRoot},
    {"HKEY_CURRENT_CONFIG", registry::Root::kCurrentConfig},
    {"HKEY_CURRENT_USER", registry::Root::kCurrentUser},
    {"HKEY_LOCAL_MACHINE", registry::Root::kLocalMachine},
};

bool IsRegistrySeparator(char c) {
    return c == '\\' || c == '/' || c == ':';
}

// Index of the last separator, or npos. File paths are POSIX paths, where
// only '/' separates folders ('\' and ':' are ordinary characters of a file
// name); registry paths and URLs keep the three separators of the design.
std::size_t LastSeparator(std::string_view path) {
    if (classifyPath(TextString(path)) == kFile)
        return path.rfind('/');
    for (std::size_t i = path.size(); i-- > 0;) {
        if (IsRegistrySeparator(path[i]))
            return i;
    }
    return std::string_view::npos;
}

std::string TextUpToZero(std::string_view bytes) {
    const std::size_t z = bytes.find('\0');
    return std::string(z == std::string_view::npos ? bytes : bytes.substr(0, z));
}

// A registry path taken apart.
struct RegistryPath {
    registry::Root root;
    std::string subkey;     // below the root, without the last component
    std::string component;  // the last component, as written
};

bool ParseRegistryPath(std::string_view path, RegistryPath* out) {
    for (const auto& r : kRoots) {
        const std::size_t n = std::strlen(r.name);
        if (path.substr(0, n) != r.name)
            continue;
        out->root = r.root;
        std::string_view rest = path.substr(n);
        while (!rest.empty() && IsRegistrySeparator(rest.front())) rest.remove_prefix(1);
        const std::size_t sep = LastSeparator(path);
        // The last separator lies inside the root's run of separators, or
        // there is none: the key is the root itself.
        if (sep == std::string_view::npos || sep < n + (path.size() - n - rest.size())) {
            out->subkey.clear();
        } else {
            const std::size_t keyLen = sep - (path.size() - rest.size());
            out->subkey = std::string(rest.substr(0, keyLen));
        }
        out->component =
            sep == std::string_view::npos ? std::string() : std::string(path.substr(sep + 1));
        return true;
    }
    return false;
}

// A registry path used as a folder names a key: its last component is the
// key's name below its parent.
std::string KeyOfFolder(const RegistryPath& p) {
    if (p.subkey.empty())
        return p.component;
    return p.component.empty() ? p.subkey : p.subkey + "\\" + p.component;
}

// The value the last component names: "(Default)" is the unnamed value; the
// extension, dropped from the name, says whether it is a number.
void ValueOf(const RegistryPath& p, std::string* name, bool* isDword) {
    const std::size_t dot = p.component.rfind('.');
    *name = dot == std::string::npos ? p.component : p.component.substr(0, dot);
    *isDword =
        dot != std::string::npos && p.component.compare(dot + 1, std::string::npos, "dword") == 0;
    if (*name == "(Default)")
        name->clear();
}

TextString ReadUrl(const std::string& url) {
    http::OpenOptions options;
    options.userAgent = kUserAgent;
    auto stream = http::Open(url, options);
    if (!stream)
        return {};
    std::string text;
    char chunk[kUrlChunk];
    while (text.size() < kMaxReadBytes) {
        const std::int64_t n =
            (*stream)->Read(chunk, std::min(sizeof chunk, kMaxReadBytes - text.size()));
        if (n <= 0)
            break;
        text.append(chunk, static_cast<std::size_t>(n));
    }
    return TextUpToZero(text);
}

}  // namespace

PathKind classifyPath(const TextString& path) {
    const std::string_view p = path;
    for (const auto& r : kRoots) {
        if (p.substr(0, std::strlen(r.name)) == r.name)
            return kRegistry;
    }
    // Only a real scheme makes a URL: a file named "httpd.conf" stays a file.
    if (http::IsUrl(p))
        return kUrl;
    return kFile;
}

TextString readValue(const TextString& path) {
    switch (classifyPath(path)) {
        case kFile: {
            auto bytes = fileio::ReadFilePrefix(path.str(), kMaxReadBytes);
            return bytes ? TextString(TextUpToZero(*bytes)) : TextString();
        }
        case kRegistry: {
            RegistryPath rp;
            if (!ParseRegistryPath(path, &rp))
                return {};
            std::string name;
            bool isDword;
            ValueOf(rp, &name, &isDword);
            auto v = registry::QueryValue(registry::Key(rp.root, rp.subkey), name);
            if (!v)
                return {};
            if (v->type == registry::kTypeDword) {
                // The number as unsigned 32 bits; a short value counts its
                // missing high bytes as zero.
                std::uint32_t n = 0;
                for (std::size_t i = 0; i < 4 && i < v->data.size(); ++i) {
                    n |= static_cast<std::uint32_t>(v->data[i]) << (8 * i);
                }
                return TextString::FromInt64(n);
            }
            return TextUpToZero(
                std::string_view(reinterpret_cast<const char*>(v->data.data()), v->data.size()));
        }
        case kUrl:
            return ReadUrl(path.str());
    }
    return {};
}

bool writeValue(const TextString& path, const TextString& text) {
    switch (classifyPath(path)) {
        case kFile: {
            // The text and one zero byte, as the stored files always had.
            std::string bytes = text.str();
            bytes.push_back('\0');
            return fileio::WriteFileAtomic(path.str(), bytes).ok();
        }
        case kRegistry: {
            RegistryPath rp;
            if (!ParseRegistryPath(path, &rp) || rp.component.empty())
                return false;
            std::string name;
            bool isDword;
            ValueOf(rp, &name, &isDword);
            auto key = registry::CreateKey(rp.root, rp.subkey);
            if (!key)
                return false;
            // Success means the value itself was stored, not merely that its
            // key could be opened.
            if (isDword) {
                return registry::SetDword(*key, name, static_cast<std::uint32_t>(text.ToInt()))
                    .ok();
            }
            return registry::SetString(*key, name, TextUpToZero(text.str())).ok();
        }
        case kUrl:
            return false;
    }
    return false;
}

bool deleteValue(const TextString& path) {
    switch (classifyPath(path)) {
        case kFile: {
            // Only a file: a folder is removed by deleteFolder.
            struct stat st;
            if (lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
                return false;
            return unlink(path.c_str()) == 0;
        }
        case kRegistry: {
            RegistryPath rp;
            if (!ParseRegistryPath(path, &rp) || rp.component.empty())
                return false;
            std::string name;
            bool isDword;
            ValueOf(rp, &name, &isDword);
            return registry::DeleteValue(registry::Key(rp.root, rp.subkey), name).ok();
        }
        case kUrl:
            return false;
    }
    return false;
}

bool createFolder(const TextString& path) {
    switch (classifyPath(path)) {
        case kFile: {
            if (path.empty())
                return false;
            // Missing parents are made too: a fresh home may lack
            // ~/.local/share, which Windows always had in some form.
            std::error_code ec;
            std::filesystem::create_directories(path.str(), ec);
            // "Exists" only counts when it is a folder, not a file of that name.
            return std::filesystem::is_directory(path.str(), ec);
        }
        case kRegistry: {
            RegistryPath rp;
            if (!ParseRegistryPath(path, &rp))
                return false;
            return registry::CreateKey(rp.root, KeyOfFolder(rp)).ok();
        }
        case kUrl:
            return false;
    }
    return false;
}

bool deleteFolder(const TextString& path) {
    switch (classifyPath(path)) {
        case kFile:
            return !path.empty() && rmdir(path.c_str()) == 0;
        case kRegistry: {
            RegistryPath rp;
            if (!ParseRegistryPath(path, &rp) || rp.component.empty())
                return false;
            // The key named by the last component, from its parent: with its
            // values, but not while it still has subkeys, like a folder that
            // must be empty.
            return registry::DeleteEmptyKey(rp.root, KeyOfFolder(rp)).ok();
        }
        case kUrl:
            return false;
    }
    return false;
}

TextString joinPath(const TextString& name, const TextString& base) {
    const std::string_view n = name;
    // Absolute names stand alone: registry paths, URLs and rooted file paths.
    if (classifyPath(name) != kFile || (!n.empty() && n.front() == '/'))
        return name;
    const std::string_view b = base;
    // Nothing to resolve against: the name stays relative to the current
    // folder rather than becoming one below the file system's root.
    if (b.empty())
        return name;
    std::string out(b);
    char sep = '\\';
    if (classifyPath(base) != kRegistry || b.find('/') != std::string_view::npos)
        sep = '/';
    if (out.empty() || (out.back() != '\\' && out.back() != '/'))
        out += sep;
    std::size_t skip = 0;
    while (skip < n.size() && (n[skip] == '\\' || n[skip] == '/')) ++skip;
    out += n.substr(skip);
    return out;
}

TextString directoryPart(const TextString& path) {
    const std::string_view p = path;
    const std::size_t sep = LastSeparator(p);
    return sep == std::string_view::npos ? TextString() : TextString(p.substr(0, sep));
}

TextString fileNamePart(const TextString& path) {
    const std::string_view p = path;
    const std::size_t sep = LastSeparator(p);
    return sep == std::string_view::npos ? path : TextString(p.substr(sep + 1));
}

TextString baseNamePart(const TextString& path) {
    const std::string file = fileNamePart(path).str();
    const std::size_t dot = file.rfind('.');
    return dot == std::string::npos ? TextString(file) : TextString(file.substr(0, dot));
}

TextString extensionPart(const TextString& path) {
    const std::string file = fileNamePart(path).str();
    const std::size_t dot = file.rfind('.');
    return dot == std::string::npos ? TextString() : TextString(file.substr(dot + 1));
}

TextString tempFolder() {
    std::string t = shell::TempFolder();
    return t.empty() ? TextString("/tmp") : TextString(t);
}

TextString currentFolder() {
    return shell::CurrentFolder();
}

TextString specialFolder(int folderId, const TextString& defaultText) {
    std::string path = shell::SpecialFolderPath(folderId);
    if (!path.empty())
        return path;
    TextString fallback;
    if (folderId == kFolderProgramFiles) {
        fallback = readValue(
            "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\ProgramFilesDir");
    } else if (folderId == kFolderCommonFiles) {
        fallback = readValue(
            "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\CommonFilesDir");
    }
    return fallback.empty() ? defaultText : fallback;
}

TextString keepDamagedCopy(const TextString& path, const TextString& text) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    // A registry path's last ".suffix" names the value's type, not part of
    // its name: the copy's name keeps its dot by ending in one more.
    const bool registry = classifyPath(path) == kRegistry;
    const TextString copy =
        TextString(path.str() + ".damaged-" + stamp + (registry ? ".string" : ""));
    if (!writeValue(copy, text)) {
        log::Printf(log::Level::kWarning, "%s is damaged; a copy could not be kept", path.c_str());
        return TextString();
    }
    log::Printf(log::Level::kWarning,
                "%s is damaged: what could be read is used, and the original is kept as %s",
                path.c_str(), copy.str().substr(0, copy.size() - (registry ? 7 : 0)).c_str());
    return copy;
}

}  // namespace morvent::storage
