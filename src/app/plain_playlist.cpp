/*
 * Keeps an ordered list of names, each stored with its full path joined against the base folder in
 * force when it was added. parseText swaps in a temporary base, so a playlist's names resolve
 * against that text's folder, then puts the list's own base back. loadFile feeds a file's text to
 * parseText, appending without clearing. toText writes the names back in quotes, one per line, in
 * the form parseText reads.
 */
#include "app/plain_playlist.h"

#include <algorithm>
#include <filesystem>

#include "platform/file_io.h"
#include "store/storage_path.h"

namespace morvent {

TextString PlainPlaylist::fullPath(std::size_t i) const {
    return i < m_entries.size() ? m_entries[i].fullPath : TextString();
}

TextString PlainPlaylist::name(std::size_t i) const {
    return i < m_entries.size() ? m_entries[i].name : TextString();
}

bool PlainPlaylist::add(const TextString& name) {
    if (m_entries.size() >= kMaxEntries)
        return false;
    // The full path is fixed here, so a later change of base folder leaves existing entries where
    // they are.
    m_entries.push_back({name, storage::joinPath(name, m_base)});
    return true;
}

std::size_t PlainPlaylist::addFolder(const TextString& folder) {
    std::vector<std::string> files;
    std::error_code ec;
    // An unopenable folder or a read error ends the walk with what was collected. The cap applies
    // before sorting, so in a larger folder the kept files are the first the directory yields, not
    // the first by name.
    for (std::filesystem::directory_iterator it(folder.str(), ec), end; !ec && it != end;
         it.increment(ec)) {
        std::error_code te;
        if (it->is_directory(te))
            continue;
        files.push_back(it->path().string());
        if (files.size() >= kMaxEntries)
            break;
    }
    std::sort(files.begin(), files.end());
    std::size_t added = 0;
    for (const auto& f : files) {
        // add fails only when the list is full, so the count covers only entries actually
        // appended.
        if (!add(TextString(f)))
            break;
        ++added;
    }
    return added;
}

void PlainPlaylist::clear() {
    m_entries.clear();
    m_base = TextString();
    m_current = -1;
}

void PlainPlaylist::setBaseFolder(const TextString& folder) {
    clear();
    m_base = folder;
}

void PlainPlaylist::loadText(const TextString& base, const TextString& text) {
    setBaseFolder(base);
    parseText(base, text);
}

void PlainPlaylist::parseText(const TextString& base, const TextString& text) {
    const std::string& s = text.str();
    std::size_t i = 0;
    TextString saved = m_base;
    m_base = base;
    // Example: `  "a.mp4"\r\nb.mp4` gives "a.mp4" then "b.mp4"; inner spaces stay in a name, while
    // a tab or other control byte ends it.
    while (i < s.size()) {
        while (i < s.size() && s[i] == ' ') ++i;
        while (i < s.size() && s[i] == '"') ++i;
        std::size_t start = i;
        while (i < s.size() && static_cast<unsigned char>(s[i]) >= 32 && s[i] != '"') ++i;
        if (i > start && !add(TextString(s.substr(start, i - start))))
            break;
        // Past the closing quote and the line's end.
        while (i < s.size() && s[i] == '"') ++i;
        while (i < s.size() && static_cast<unsigned char>(s[i]) < 32) ++i;
    }
    m_base = saved;
}

bool PlainPlaylist::loadFile(const TextString& path) {
    auto text = fileio::ReadFilePrefix(path.str(), kMaxPlaylistFileBytes);
    if (!text)
        return false;
    TextString folder = storage::directoryPart(path);
    parseText(folder, TextString(std::move(*text)));
    return true;
}

TextString PlainPlaylist::toText() const {
    std::string out;
    for (const auto& e : m_entries) {
        out += '"';
        out += e.name.str();
        out += "\"\n";
    }
    return TextString(std::move(out));
}

// Exact comparison of full paths; with duplicates the first match wins.
std::int64_t PlainPlaylist::find(const TextString& path) const {
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        if (m_entries[i].fullPath == path)
            return static_cast<std::int64_t>(i);
    }
    return -1;
}

}  // namespace morvent
