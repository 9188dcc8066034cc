#pragma once
// Playlist: the ordered list of media files the player steps through, that
// the user edits (add files or a folder, delete, sort, reverse, shuffle) and
// that survives restarts as playlist text (".mvl" files and the registry value
// MVLPlaylist). It owns the FileRecordStore, so that every entry points at the
// record holding that file's settings, information and thumbnail, and the
// information gatherer thread that preloads those records.
//
// Playlist text: one name per line in double quotes, LF line ends, UTF-8 as
// the names' bytes stand (a name that is not valid UTF-8 is kept as its bytes,
// which is what the file system needs). Reading accepts quoted and unquoted
// names, CR LF and LF, and any 8-bit code page.
//
// Threads: every method except isBusy and setWorkerNotify belongs to the
// user-interface thread, which alone touches the entries. The gatherer thread
// touches only the store (which has its own lock) and the job queue below
// (m_jobLock). A record queued for the gatherer carries a use of its own, so
// deleting its entry meanwhile is safe.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <span>
#include <unordered_set>
#include <vector>

#include "platform/error.h"
#include "platform/text_string.h"
#include "platform/thread.h"
#include "store/file_record.h"

namespace morvent {

class Playlist {
public:
    // The entry array starts with room for this many entries (and keeps this
    // much slack when it is resized).
    static constexpr std::size_t kInitialCapacity = 256;
    // The most entries a list holds; add refuses more.
    static constexpr std::size_t kMaxEntries = 100000;
    // The longest playlist file read; the rest of a longer file is ignored.
    static constexpr std::size_t kMaxTextBytes = 16 * 1024 * 1024;
    // The command the gatherer reports with when it has finished its work.
    static constexpr int kWorkerDoneCommand = 110;
    static constexpr const char* kSavedValue =
        "HKEY_CURRENT_USER\\Software\\Morvent Player\\Morvent Player\\MVLPlaylist";

    struct Entry {
        FileRecord* record = nullptr;  // acquired for the entry's full path
        TextString name;               // as supplied; written back by toText
        std::uint8_t flags = 0;        // free for the playlist panel
    };

    // Makes the store (which loads what is stored at the location).
    explicit Playlist(FileRecordStore::Location location = FileRecordStore::DefaultLocation(),
                      std::uint32_t seed = 0);
    // Stops the gatherer (abandoning queued work) and waits for it.
    ~Playlist();
    Playlist(const Playlist&) = delete;
    Playlist& operator=(const Playlist&) = delete;

    std::size_t count() const { return m_entries.size(); }
    bool isEmpty() const { return m_entries.empty(); }
    // The entry, or null when i is out of range. Valid until the next edit.
    const Entry* entry(std::int64_t i) const;
    void setFlags(std::int64_t i, std::uint8_t flags);
    // The record's full path; empty when i is out of range.
    TextString fullPath(std::int64_t i) const;
    // Appends name (resolved against the base folder). False for an empty
    // name or a full list.
    bool add(const TextString& name);
    // Appends the media files of a folder (resolved against the base folder)
    // in name order; the number added.
    std::size_t addFolder(const TextString& folder);
    bool remove(std::int64_t i);
    bool swap(std::int64_t i, std::int64_t j);
    void clear();
    void setBaseFolder(const TextString& path);
    const TextString& baseFolder() const { return m_baseFolder; }

    void loadText(const TextString& base, const TextString& text);
    void parseText(const TextString& base, const TextString& text);
    TextString toText() const;

    void sortByTitle();
    void sortByFullPath();
    void reverse();
    void randomize();

    // The current entry: -1 when there is none. It follows its entry through
    // sorting, reversing, shuffling and deletions before it.
    std::int64_t currentIndex() const { return m_current; }
    bool setCurrentIndex(std::int64_t i);

    // The text of a playlist file, ready for parseText: at most kMaxTextBytes,
    // without a leading UTF-8 byte order mark. A file that cannot be read, or
    // that is plainly not text (a zero byte, or control characters that no
    // list of names holds: read as text it would fill the list with
    // garbage names), is an error naming the file.
    static Result<TextString> readText(const TextString& path);
    // ".mvl" files: load appends the file's names, resolving relative ones
    // against the file's folder; save replaces the file atomically.
    Result<std::monostate> loadFile(const TextString& path);
    Result<std::monostate> saveFile(const TextString& path) const;
    // The saved list (MVLPlaylist): loaded with the remembered current file's
    // folder as base; saved as toText().
    void loadSaved(const TextString& base);
    bool saveSaved() const;

    // Hands the gatherer every entry from the first one that lacks
    // information or a thumbnail; false when there is none.
    bool preload();
    // Hands the gatherer the entries first .. first+n-1 that need it (the
    // read-ahead of the following entries); false when none does.
    bool readAhead(std::int64_t first, std::int64_t n);
    // True from a hand-over until the gatherer has finished it. Any thread.
    bool isBusy() const { return m_busy.load(); }
    // Called on the gatherer thread with kWorkerDoneCommand whenever it has
    // emptied its queue; the application posts it to its message queue. Any
    // thread.
    void setWorkerNotify(std::function<void(int)> notify);

    FileRecordStore& store() { return *m_store; }
    // Array capacity under the resizing policy (for tests).
    std::size_t capacity() const { return m_capacity; }

    // Whether a folder scan takes the file: its extension, in any case, is
    // one of MediaExtensions.
    static bool IsMediaFile(const TextString& path);
    // The extensions a folder scan takes, lower case and without the dot;
    // the open dialogs offer the same list. Static data, any thread.
    static std::span<const char* const> MediaExtensions();
    // The sort key of sortByTitle: the last component without its extension.
    static TextString Title(const TextString& path);

private:
    void reserveFor(std::size_t n);
    bool queue(std::int64_t first, std::int64_t last);
    void workerRoutine(const WorkerThread::Token& token);
    template <typename Key>
    void sortBy(Key key);

    // Declared first so that it is destroyed last: the entries and the
    // gatherer hold records of it.
    std::unique_ptr<FileRecordStore> m_store;

    // User-interface thread only.
    std::vector<Entry> m_entries;
    std::size_t m_capacity = kInitialCapacity;
    TextString m_baseFolder;
    std::int64_t m_current = -1;
    std::mt19937 m_random;

    // The gatherer's queue; each queued record holds a use.
    mutable std::mutex m_jobLock;
    std::condition_variable m_jobCv;
    std::deque<FileRecord*> m_pending;         // guarded by m_jobLock
    std::unordered_set<FileRecord*> m_queued;  // guarded by m_jobLock
    bool m_stopping = false;                   // guarded by m_jobLock
    std::function<void(int)> m_notify;         // guarded by m_jobLock
    std::atomic<bool> m_busy{false};
    std::unique_ptr<WorkerThread> m_worker;  // made on the first hand-over; UI thread
};

}  // namespace morvent
