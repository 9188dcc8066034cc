#pragma once
// The registry stand-in: a tree of keys under four roots, each key holding
// named, typed values and one unnamed default value. Everything lives in one
// SQLite database, $XDG_CONFIG_HOME/morvent/registry.db (~/.config when
// XDG_CONFIG_HOME is unset), shared by the player, a second copy of it and
// the uninstaller.
//
// Names: key and value names compare without regard to case, as on Windows
// (ASCII, Latin-1, Greek and Cyrillic letters fold), and keep the spelling of
// their first creation. A key path separates keys with '\'; any other
// character, '/' included, belongs to a name. Empty components ("A\\B",
// a leading or trailing '\') are skipped.
//
// Processes: the database runs in WAL mode with a busy timeout, and every
// write is one BEGIN IMMEDIATE transaction, so concurrent writers wait for
// each other instead of failing, and readers never see half a write.
//
// Threads: every function may be called from any thread; one connection per
// process is shared under an internal mutex. The environment is read when the
// database is first opened in a process (and again after ResetForTests). A
// child made by fork() may use the registry only if its parent did not have
// the database open at that moment (SQLite's locks do not survive fork);
// otherwise every call fails until the child calls exec().
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/error.h"

namespace morvent::registry {

using Status = Result<std::monostate>;

enum class Root : int {
    kClassesRoot = 0,
    kCurrentUser = 1,
    kLocalMachine = 2,
    kCurrentConfig = 3,
};

// Value types, numbered as Windows numbers them, so registry scripts and
// stored records keep their meaning. Any other number is stored as it comes.
enum ValueType : std::uint32_t {
    kTypeNone = 0,
    kTypeString = 1,        // REG_SZ: text with its terminating zero byte
    kTypeExpandString = 2,  // REG_EXPAND_SZ
    kTypeBinary = 3,        // REG_BINARY
    kTypeDword = 4,         // REG_DWORD: 4 bytes, little-endian
    kTypeMultiString = 7,   // REG_MULTI_SZ
    kTypeQword = 11,        // REG_QWORD
};

// Limits checked on every call; names and data beyond them are refused.
constexpr std::size_t kMaxKeyNameLength = 255;      // one component of a key path
constexpr std::size_t kMaxKeyPathLength = 32767;    // a whole key path below its root
constexpr std::size_t kMaxValueNameLength = 16383;  // bytes of a value name
constexpr std::size_t kMaxValueBytes = 64u << 20;   // data of one value

// "HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE", "HKEY_CURRENT_CONFIG".
const char* RootName(Root root);
// The root for one of those exact names (case-sensitive); false for any other text.
bool ParseRoot(std::string_view name, Root* root);

// A key handle is a name, not an open resource: it holds the root and the key
// path, and every call looks the key up again. A key deleted by another
// process therefore makes later calls on the handle fail cleanly.
class Key {
public:
    Key(Root root, std::string path) : m_root(root), m_path(std::move(path)) {}
    Root root() const { return m_root; }
    // The key path below the root, components joined by '\'; empty for the root.
    const std::string& path() const { return m_path; }
    // A handle on a subkey of this one (not checked, not created).
    Key Sub(std::string_view subkey) const;

private:
    Root m_root;
    std::string m_path;
};

struct Value {
    std::uint32_t type = kTypeNone;
    std::vector<std::uint8_t> data;
};

struct ValueInfo {
    std::string name;  // empty for the default value
    std::uint32_t type = kTypeNone;
    std::size_t size = 0;  // bytes of data
};

// Opens the key, or fails with "registry key not found".
Result<Key> OpenKey(Root root, std::string_view subkey);
// Opens the key, creating it and every missing key above it.
Result<Key> CreateKey(Root root, std::string_view subkey);
// Deletes the key with all its values and subkeys. The roots cannot be
// deleted. Fails when the key does not exist.
Status DeleteKey(Root root, std::string_view subkey);
// Deletes the key and its values only when it has no subkeys.
Status DeleteEmptyKey(Root root, std::string_view subkey);
bool KeyExists(Root root, std::string_view subkey);

// Values. The name "" is the key's default value.
Status SetValue(const Key& key, std::string_view name, std::uint32_t type,
                std::span<const std::uint8_t> data);
// REG_SZ: the text followed by one zero byte.
Status SetString(const Key& key, std::string_view name, std::string_view text);
Status SetDword(const Key& key, std::string_view name, std::uint32_t v);
Status SetBinary(const Key& key, std::string_view name, std::span<const std::uint8_t> data);

Result<Value> QueryValue(const Key& key, std::string_view name);
// Type and size without the data.
Result<ValueInfo> QueryValueInfo(const Key& key, std::string_view name);
// A string value's text up to its first zero byte (REG_SZ, REG_EXPAND_SZ; any
// other type fails with "registry value is not a string").
Result<std::string> GetString(const Key& key, std::string_view name);
// A REG_DWORD value (exactly 4 bytes).
Result<std::uint32_t> GetDword(const Key& key, std::string_view name);
Status DeleteValue(const Key& key, std::string_view name);

// The names of the key's direct subkeys and its values, in the order of their
// case-folded names (the default value first when it is set).
Result<std::vector<std::string>> EnumSubkeys(const Key& key);
Result<std::vector<ValueInfo>> EnumValues(const Key& key);

// The database file this process uses (or would use on its next call).
std::string DatabasePath();
// Closes the connection; the next call reads the environment again. For tests
// that change HOME or XDG_CONFIG_HOME.
void ResetForTests();

// The case folding used for names (exposed for tests).
std::string FoldName(std::string_view name);

}  // namespace morvent::registry
