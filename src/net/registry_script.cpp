/*
 * Reads a package's XML registry script and applies it with an undo record. ParseRegistryScript
 * turns COM elements into library names confined to the script's folder and REG elements into
 * typed writes confined to the player's own key, noting everything skipped. RunRegistryScript
 * applies the writes through JournalledWrite and then registers each library through
 * RegisterServer. JournalledWrite records every key it creates and every value's previous content
 * in an InstallJournal, and InstallJournal::Undo takes back decoders, libraries, values and keys
 * in reverse order.
 */
#include "net/registry_script.h"

#include <filesystem>

#include "net/package.h"
#include "pipeline/decoder_registry.h"
#include "platform/file_io.h"
#include "platform/text_string.h"
#include "store/xml_document.h"

namespace morvent::net {

namespace {

// Splits a key path at '\', skipping empty components as the registry does.
std::vector<std::string_view> Components(std::string_view path) {
    // A path with doubled or trailing backslashes between "Software" and "X" yields just those two
    // parts; an empty path yields none.
    std::vector<std::string_view> parts;
    while (!path.empty()) {
        const std::size_t cut = path.find('\\');
        const std::string_view part = path.substr(0, cut);
        if (!part.empty())
            parts.push_back(part);
        if (cut == std::string_view::npos)
            break;
        path.remove_prefix(cut + 1);
    }
    return parts;
}

// A library name that stays inside the script's folder: relative, no ".."
// or "." components, no empty ones, no backslashes.
bool IsInsideFolder(std::string_view name) {
    // Applies the same rules as to archive entry names: "lib/d.so" passes, while "../d.so",
    // "./d.so", "a//b" and "C:\d.so" fail.
    if (name.empty() || name.front() == '/' || name.find('\\') != std::string_view::npos ||
        name.find('\0') != std::string_view::npos)
        return false;
    while (!name.empty()) {
        const std::size_t cut = name.find('/');
        const std::string_view part = name.substr(0, cut);
        if (part.empty() || part == "." || part == "..")
            return false;
        if (cut == std::string_view::npos)
            break;
        name.remove_prefix(cut + 1);
    }
    return true;
}

// Builds the element's tag with its root, path and value attributes, for use in skip notes.
std::string Describe(const XmlNode& n) {
    return "<" + n.GetName().str() + " root=\"" + n.GetAttribute("root").str() + "\" path=\"" +
           n.GetAttribute("path").str() + "\" value=\"" + n.GetAttribute("value").str() + "\">";
}

}  // namespace

bool IsOwnKey(registry::Root root, std::string_view path) {
    // Only the current-user and local-machine roots may be written.
    if (root != registry::Root::kCurrentUser && root != registry::Root::kLocalMachine)
        return false;
    const auto own = Components(kOwnKey);
    const auto parts = Components(path);
    // The path must begin with every component of kOwnKey, compared after FoldName, so the own key
    // itself and any key below it pass.
    if (parts.size() < own.size())
        return false;
    for (std::size_t i = 0; i < own.size(); ++i)
        if (registry::FoldName(parts[i]) != registry::FoldName(own[i]))
            return false;
    // "." and ".." mean nothing to the registry, but a key named so only
    // confuses whoever reads it later.
    for (std::string_view p : parts)
        if (p == "." || p == ".." || p.size() > registry::kMaxKeyNameLength)
            return false;
    return true;
}

Result<RegistryScript> ParseRegistryScript(std::string_view text) {
    // The length is checked before parsing; RunRegistryScript reads one byte past the limit so
    // that an overlong file trips this check.
    if (text.size() > kMaxScriptBytes)
        return Error("registry script longer than " + std::to_string(kMaxScriptBytes) + " bytes");
    XmlDocument doc;
    if (!doc.Parse(TextString(text)))
        return Error("registry script is not well-formed XML");
    RegistryScript script;
    std::size_t count = 0;
    for (XmlNode n = doc.Root().FirstChild(); !n.IsNull(); n = n.NextSibling()) {
        if (!n.IsElement())
            continue;
        // Every element counts, even COM and unknown ones, and the note is added only once, when
        // the first element past the limit is met.
        if (++count > kMaxScriptElements) {
            script.skipped.push_back("elements past the first " +
                                     std::to_string(kMaxScriptElements) + " left out");
            break;
        }
        const std::string name = n.GetName().str();
        if (name == "COM") {
            const std::string lib = n.GetAttribute("name").str();
            if (IsInsideFolder(lib))
                script.servers.push_back(lib);
            else
                script.skipped.push_back("<COM name=\"" + lib +
                                         "\"> skipped: the library must lie in the package folder");
            continue;
        }
        // Elements other than COM and REG are ignored without a note.
        if (name != "REG")
            continue;
        RegistryWrite w;
        if (!registry::ParseRoot(n.GetAttribute("root").str(), &w.root)) {
            script.skipped.push_back(Describe(n) + " skipped: unknown root");
            continue;
        }
        w.path = n.GetAttribute("path").str();
        w.value = n.GetAttribute("value").str();
        if (!IsOwnKey(w.root, w.path)) {
            script.skipped.push_back(
                Describe(n) + " skipped: outside the player's own keys (Software\\Morvent Player)");
            continue;
        }
        if (w.value.size() > registry::kMaxValueNameLength) {
            script.skipped.push_back(Describe(n) + " skipped: value name too long");
            continue;
        }
        const std::string type = n.GetAttribute("type").str();
        const TextString data = n.GetAttribute("data");
        // REG_SZ data is stored with a terminating zero byte.
        if (type == "REG_SZ") {
            w.type = registry::kTypeString;
            w.data.assign(data.str().begin(), data.str().end());
            w.data.push_back(0);
        } else if (type == "REG_DWORD") {
            w.type = registry::kTypeDword;
            // The number is stored least significant byte first: "258" gives 0x102, stored as 2,
            // 1, 0, 0.
            const auto v = static_cast<std::uint32_t>(data.ToInt());
            w.data = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                      static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
        } else if (type == "REG_BINARY") {
            w.type = registry::kTypeBinary;
            w.data = data.ToBytes();
        } else {
            script.skipped.push_back(Describe(n) + " skipped: unknown type \"" + type + "\"");
            continue;
        }
        script.writes.push_back(std::move(w));
    }
    return script;
}

void InstallJournal::Undo() {
    // Decoders go newest first; then every recorded library is forgotten, so a later registration
    // calls its entry again.
    for (auto it = decoders.rbegin(); it != decoders.rend(); ++it) RemovePackageDecoder(*it);
    decoders.clear();
    for (const std::string& lib : libraries) ForgetRegistration(lib);
    libraries.clear();
    // Going newest first restores the oldest content last: a value written twice records first no
    // previous content, then the first write's data, so undoing ends with the value deleted as
    // before.
    for (auto it = values.rbegin(); it != values.rend(); ++it) {
        const registry::Key key(it->root, it->path);
        if (it->previous)
            (void)registry::SetValue(key, it->value, it->previous->type, it->previous->data);
        else
            (void)registry::DeleteValue(key, it->value);
    }
    values.clear();
    // Newest first, so a subkey goes before the key above it.
    for (auto it = keys.rbegin(); it != keys.rend(); ++it)
        (void)registry::DeleteEmptyKey(it->root, it->path);
    keys.clear();
}

registry::Status JournalledWrite(const RegistryWrite& write, InstallJournal* journal) {
    if (journal) {
        // Every missing key on the way down is one this write creates.
        std::string sub;
        // Each prefix of the path is checked before CreateKey, so the journal lists keys top-down
        // and Undo, going backwards, deletes the deepest first.
        for (std::string_view part : Components(write.path)) {
            if (!sub.empty())
                sub += '\\';
            sub += part;
            if (!registry::KeyExists(write.root, sub))
                journal->keys.push_back({write.root, sub});
        }
    }
    auto key = registry::CreateKey(write.root, write.path);
    if (!key)
        return key.error();
    if (journal) {
        // The previous content is captured before SetValue; when there is none, Undo deletes the
        // value instead of restoring it.
        InstallJournal::ValueChange change{write.root, key->path(), write.value, std::nullopt};
        if (auto old = registry::QueryValue(*key, write.value))
            change.previous = std::move(*old);
        journal->values.push_back(std::move(change));
    }
    return registry::SetValue(*key, write.value, write.type, write.data);
}

bool RunRegistryScript(const std::string& path, InstallJournal* journal,
                       std::vector<std::string>* report, bool* serversOk) {
    // serversOk starts true, and only a library that fails to register turns it false; failed
    // writes are noted, but the script still counts as run.
    if (serversOk)
        *serversOk = true;
    auto note = [&](std::string line) {
        if (report)
            report->push_back(path + ": " + std::move(line));
    };
    // One byte past the limit tells a long script from one that fits.
    auto text = fileio::ReadFilePrefix(path, kMaxScriptBytes + 1);
    if (!text) {
        note(text.error().what());
        return false;
    }
    auto script = ParseRegistryScript(*text);
    if (!script) {
        note(script.error().what());
        return false;
    }
    for (std::string& line : script->skipped) note(std::move(line));
    for (const RegistryWrite& w : script->writes)
        if (auto s = JournalledWrite(w, journal); !s)
            note(s.error().what());
    // Library names are taken relative to the script's own folder, which IsInsideFolder kept them
    // inside.
    const std::string folder = std::filesystem::path(path).parent_path().string();
    for (const std::string& lib : script->servers) {
        std::string message;
        // All registry writes are applied before the first library is registered.
        const int code = RegisterServer(folder + "/" + lib, journal, &message);
        if (code != kRegistered) {
            note(message);
            if (serversOk)
                *serversOk = false;
        }
    }
    return true;
}

}  // namespace morvent::net
