#pragma once
// Registry scripts: the XML a decoder package carries beside its library to
// record itself. The root element holds, in any number and order:
//   <REG root="HKEY_CURRENT_USER" path="Software\Morvent Player\..."
//        value="Name" type="REG_SZ|REG_DWORD|REG_BINARY" data="..."/>
//   <COM name="decoder.so"/>   a library in the script's folder to register
// Other elements are ignored.
//
// A script comes from a download, so it may write only below the player's
// own keys (Software\Morvent Player under HKEY_CURRENT_USER or
// HKEY_LOCAL_MACHINE) and name only libraries inside its own folder; every
// other element is skipped and reported. What a run writes is journalled, so
// a failed installation can take it back.
//
// Parsing is apart from applying: ParseRegistryScript is pure (and fuzzed);
// RunRegistryScript applies a parsed script.
//
// Threads: the user-interface thread (installation runs there).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/media/media_type.h"
#include "platform/registry.h"

namespace morvent::net {

// Limits on a script: longer text and further elements are refused.
inline constexpr std::size_t kMaxScriptBytes = 1u << 20;
inline constexpr std::size_t kMaxScriptElements = 4096;
// The keys scripts may write below, under HKEY_CURRENT_USER or HKEY_LOCAL_MACHINE.
inline constexpr const char* kOwnKey = "Software\\Morvent Player";

struct RegistryWrite {
    registry::Root root = registry::Root::kCurrentUser;
    std::string path;   // the key below the root
    std::string value;  // the value name; empty for the default value
    std::uint32_t type = registry::kTypeString;
    std::vector<std::uint8_t> data;
};

struct RegistryScript {
    std::vector<RegistryWrite> writes;  // in document order
    std::vector<std::string> servers;   // COM names, relative to the script's folder
    std::vector<std::string> skipped;   // one line per element left out, saying why
};

// Nothing (with the reason) when the text is too long or does not parse.
Result<RegistryScript> ParseRegistryScript(std::string_view text);

// Whether a key lies below the player's own keys (the own key itself
// included); names compare as the registry compares them.
bool IsOwnKey(registry::Root root, std::string_view path);

// What an installation changed, newest last, so that Undo can take it back.
struct InstallJournal {
    struct ValueChange {
        registry::Root root;
        std::string path;
        std::string value;
        std::optional<registry::Value> previous;  // none: the value did not exist
    };
    struct KeyCreated {
        registry::Root root;
        std::string path;
    };
    std::vector<ValueChange> values;
    std::vector<KeyCreated> keys;        // keys that did not exist before
    std::vector<media::Guid> decoders;   // decoders added to the registry
    std::vector<std::string> libraries;  // libraries registered (see RegisterServer)
    // Restores the values, deletes the keys it created (when empty), removes
    // the decoders and forgets the libraries' registration.
    void Undo();
};

// Writes one value, journalling what was there before.
registry::Status JournalledWrite(const RegistryWrite& write, InstallJournal* journal);

// Applies the script at path (a file): its REG elements, then each COM
// library through RegisterServer. False when the file cannot be read or
// parsed. report receives a line per element skipped or failed; when
// serversOk is given it says whether every library registered.
bool RunRegistryScript(const std::string& path, InstallJournal* journal = nullptr,
                       std::vector<std::string>* report = nullptr, bool* serversOk = nullptr);

}  // namespace morvent::net
