#pragma once
// The playlist as start-up and shutdown use it: a plain ordered list of
// names with a base folder and a current entry. The full playlist (file
// records, sorting, the information gatherer) replaces this class later with
// the same operations, so callers written against it keep working.
//
// Threads: the user-interface thread only.
#include <cstddef>
#include <string>
#include <vector>

#include "platform/text_string.h"

namespace morvent {

class PlainPlaylist {
public:
    // Most entries a list holds, and the longest playlist file read; beyond
    // them the rest is ignored rather than exhausting memory.
    static constexpr std::size_t kMaxEntries = 1u << 20;
    static constexpr std::size_t kMaxPlaylistFileBytes = 64u << 20;

    std::size_t count() const { return m_entries.size(); }
    bool isEmpty() const { return m_entries.empty(); }
    // The entry's full path (the name joined with the base folder it was
    // added under); empty when i is out of range.
    TextString fullPath(std::size_t i) const;
    // The name as it was supplied; empty when i is out of range.
    TextString name(std::size_t i) const;
    // Appends an entry; false when the list is full.
    bool add(const TextString& name);
    // Appends the files of a folder in name order ("." and ".." and
    // sub-folders are skipped); the number added.
    std::size_t addFolder(const TextString& folder);
    // Empties the list and the base folder.
    void clear();
    // Empties the list, then sets the base folder.
    void setBaseFolder(const TextString& folder);
    const TextString& baseFolder() const { return m_base; }
    // Empties the list, sets the base folder and parses the text.
    void loadText(const TextString& base, const TextString& text);
    // Appends the names of a playlist text, resolved against base.
    void parseText(const TextString& base, const TextString& text);
    // Reads a playlist file (".mvl") and appends its names, resolved against
    // the folder that holds it. False when the file cannot be read.
    bool loadFile(const TextString& path);
    // The list as playlist text: each name in double quotes and a line feed.
    TextString toText() const;

    // The current entry: -1 when none.
    std::int64_t currentIndex() const { return m_current; }
    void setCurrentIndex(std::int64_t i) {
        m_current = i < 0 || static_cast<std::size_t>(i) >= m_entries.size() ? -1 : i;
    }
    // The entry whose full path is path, or -1.
    std::int64_t find(const TextString& path) const;

    // Whether the background worker is busy (it does not exist yet).
    bool isBusy() const { return false; }

private:
    struct Entry {
        TextString name;
        TextString fullPath;
    };
    std::vector<Entry> m_entries;
    TextString m_base;
    std::int64_t m_current = -1;
};

}  // namespace morvent
