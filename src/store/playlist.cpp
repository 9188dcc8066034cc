/*
 * Keeps an ordered list of entries, each holding one use of a FileRecord from the playlist's own
 * FileRecordStore, and reads and writes the list as quoted lines from files or a stored value. add
 * resolves each name against the base folder; remove, clear and the destructor give the uses back.
 * Swapping, sorting, reversing and shuffling move entries while m_current follows the same entry.
 * queue, preload and readAhead hand records that need information to one worker thread through
 * m_pending under m_jobLock; each queued record carries an extra use until the worker releases it,
 * and the worker calls the notify callback with kWorkerDoneCommand once the queue drains.
 */
#include "store/playlist.h"

#include <algorithm>
#include <filesystem>
#include <string_view>

#include "platform/file_io.h"
#include "store/storage_path.h"

namespace morvent {

namespace {

// What a folder scan takes, compared without regard to case.
constexpr const char* kMediaExtensions[] = {
    "avi", "mpg",  "mpeg", "mpe", "m1v", "m2v",  "vob", "dat", "rm",  "rmvb", "ra",
    "viv", "vivo", "mvr",  "mp4", "mkv", "mov",  "wmv", "asf", "flv", "webm", "ogg",
    "ogv", "mp3",  "wav",  "wma", "m4a", "flac", "mka", "ts",  "m2ts"};

bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}

// A name that the quoted line format cannot carry: the reader ends a name at
// a double quote or a control character.
bool NeedsUri(std::string_view name) {
    // Bytes are tested as unsigned, so UTF-8 bytes of 128 and above never count as control
    // characters.
    for (unsigned char c : name) {
        if (c < 32 || c == '"')
            return true;
    }
    return false;
}

}  // namespace

Playlist::Playlist(FileRecordStore::Location location, std::uint32_t seed)
    : m_store(std::make_unique<FileRecordStore>(std::move(location), seed)) {
    // With seed 0 the shuffle draws from random_device, so randomize repeats its order only for a
    // non-zero seed.
    if (seed == 0) {
        std::random_device rd;
        seed = rd();
    }
    m_random.seed(seed);
    // Reserves m_capacity so the vector's space matches the capacity that reserveFor tracks.
    m_entries.reserve(m_capacity);
}

Playlist::~Playlist() {
    {
        // m_stopping is set under m_jobLock so the worker's wait predicate cannot miss it.
        std::lock_guard g(m_jobLock);
        m_stopping = true;
    }
    m_jobCv.notify_all();
    // The worker must be joined before the pending records are released, because until then it
    // pops and releases them itself.
    if (m_worker)
        m_worker->Join();
    for (FileRecord* r : m_pending) m_store->release(r);
    m_pending.clear();
    for (Entry& e : m_entries) m_store->release(e.record);
    m_entries.clear();
}

// ---- Entries ----

void Playlist::reserveFor(std::size_t n) {
    // Grow past the capacity, or shrink once the list uses well under a
    // quarter of it; in between the array stays, so that adding and removing
    // one entry at a boundary does not reallocate each time.
    if (n > m_capacity || 4 * (n + kInitialCapacity) < m_capacity) {
        // With room to spare, adding one entry or removing one never reallocates twice in a row;
        // for example, growing to 10 entries sets the capacity to 20 + kInitialCapacity.
        m_capacity = 2 * n + kInitialCapacity;
        std::vector<Entry> moved;
        moved.reserve(m_capacity);
        // Moving copies the record pointers, so use counts stay as they are.
        for (Entry& e : m_entries) moved.push_back(std::move(e));
        m_entries.swap(moved);
    }
}

const Playlist::Entry* Playlist::entry(std::int64_t i) const {
    if (i < 0 || static_cast<std::size_t>(i) >= m_entries.size())
        return nullptr;
    return &m_entries[static_cast<std::size_t>(i)];
}

void Playlist::setFlags(std::int64_t i, std::uint8_t flags) {
    if (i >= 0 && static_cast<std::size_t>(i) < m_entries.size())
        m_entries[static_cast<std::size_t>(i)].flags = flags;
}

TextString Playlist::fullPath(std::int64_t i) const {
    const Entry* e = entry(i);
    return e ? e->record->fullPath() : TextString();
}

bool Playlist::add(const TextString& name) {
    if (name.empty() || m_entries.size() >= kMaxEntries)
        return false;
    // The stored name stays as given, which lets toText write it back relative to the base folder.
    reserveFor(m_entries.size() + 1);
    Entry e;
    e.record = m_store->acquire(storage::joinPath(name, m_baseFolder));
    e.name = name;
    m_entries.push_back(std::move(e));
    return true;
}

std::span<const char* const> Playlist::MediaExtensions() {
    return kMediaExtensions;
}

bool Playlist::IsMediaFile(const TextString& path) {
    // The extension is what follows the last dot, and only when that dot comes after the last '/'.
    // "Clip.MKV" gives "mkv" and matches; "/a.b/clip" has no extension.
    const std::string_view p = path;
    const std::size_t dot = p.rfind('.');
    const std::size_t slash = p.rfind('/');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return false;
    std::string ext(p.substr(dot + 1));
    for (char& c : ext) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    for (const char* known : kMediaExtensions) {
        if (ext == known)
            return true;
    }
    return false;
}

std::size_t Playlist::addFolder(const TextString& folder) {
    namespace fs = std::filesystem;
    const TextString dir = storage::joinPath(folder, m_baseFolder);
    std::vector<std::string> names;
    std::error_code ec;
    // Errors end the scan instead of throwing; a failing increment sets ec and stops the loop.
    fs::directory_iterator it(dir.str(), fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code sec;
        if (!it->is_regular_file(sec))  // follows links: a link to a clip counts
            continue;
        std::string name = it->path().filename().string();
        if (IsMediaFile(name))
            names.push_back(std::move(name));
        // add would refuse anything past kMaxEntries anyway.
        if (names.size() >= kMaxEntries)
            break;
    }
    // Byte order, which for UTF-8 names is code point order.
    std::sort(names.begin(), names.end());
    std::size_t added = 0;
    for (const std::string& name : names) {
        // Stops at the first refusal (a full list) and returns how many were added.
        if (!add(storage::joinPath(name, folder)))
            break;
        ++added;
    }
    return added;
}

bool Playlist::remove(std::int64_t i) {
    if (i < 0 || static_cast<std::size_t>(i) >= m_entries.size())
        return false;
    m_store->release(m_entries[static_cast<std::size_t>(i)].record);
    m_entries.erase(m_entries.begin() + i);
    reserveFor(m_entries.size());
    // A removal before the current entry keeps m_current on that entry. When the current entry
    // itself is removed, m_current names the entry that took its place, or the last one, or -1
    // once the list is empty.
    if (i < m_current)
        --m_current;
    if (m_current >= static_cast<std::int64_t>(m_entries.size()))
        m_current = static_cast<std::int64_t>(m_entries.size()) - 1;
    return true;
}

bool Playlist::swap(std::int64_t i, std::int64_t j) {
    const std::int64_t n = static_cast<std::int64_t>(m_entries.size());
    if (i < 0 || j < 0 || i >= n || j >= n)
        return false;
    std::swap(m_entries[static_cast<std::size_t>(i)], m_entries[static_cast<std::size_t>(j)]);
    // m_current stays with the entry that moved.
    if (m_current == i) {
        m_current = j;
    } else if (m_current == j) {
        m_current = i;
    }
    return true;
}

void Playlist::clear() {
    for (Entry& e : m_entries) m_store->release(e.record);
    m_entries.clear();
    // After the list is emptied, the capacity shrinks back toward kInitialCapacity.
    reserveFor(0);
    m_baseFolder = TextString();
    m_current = -1;
}

void Playlist::setBaseFolder(const TextString& path) {
    // Existing records were resolved against the old base, so they are dropped first.
    clear();
    m_baseFolder = path;
}

bool Playlist::setCurrentIndex(std::int64_t i) {
    if (i < 0 || static_cast<std::size_t>(i) >= m_entries.size())
        return false;
    m_current = i;
    return true;
}

// ---- Text ----

void Playlist::loadText(const TextString& base, const TextString& text) {
    clear();
    m_baseFolder = base;
    parseText(base, text);
}

void Playlist::parseText(const TextString& base, const TextString& text) {
    const std::string_view s = text;
    // add already joins names with m_baseFolder, so names are joined with base here only when it
    // differs, as when loadFile reads a list from another folder.
    const bool join = base != m_baseFolder;
    std::size_t i = 0;
    const auto isControl = [&](std::size_t k) { return static_cast<unsigned char>(s[k]) < 32; };
    // Each pass skips blanks and quotes, takes a name up to a quote or control character, then
    // skips line ends; for `"a.avi"\n`, the closing quote is skipped on the next pass. Every pass
    // advances i, so the loop ends. Blanks inside a name stay.
    while (i < s.size()) {
        while (i < s.size() && s[i] == ' ') ++i;
        while (i < s.size() && s[i] == '"') ++i;
        const std::size_t start = i;
        while (i < s.size() && !isControl(i) && s[i] != '"') ++i;
        if (i > start) {
            // Undoes the file URIs that toText writes for names it cannot quote.
            const TextString name = FromFileUri(s.substr(start, i - start));
            if (!add(join ? storage::joinPath(name, base) : name))
                return;  // the list is full
        }
        while (i < s.size() && isControl(i)) ++i;
    }
}

TextString Playlist::toText() const {
    std::string out;
    for (const Entry& e : m_entries) {
        out += '"';
        // A name holding a quote or a control character would come back as
        // several wrong names; it goes out as the URI of its full path.
        if (NeedsUri(e.name.str()) || e.name.str().rfind("file://", 0) == 0) {
            out += ToFileUri(e.record->fullPath()).str();
        } else {
            out += e.name.str();
        }
        out += "\"\n";
    }
    return out;
}

// ---- Order ----

TextString Playlist::Title(const TextString& path) {
    const std::string_view p = path;
    std::size_t sep = std::string_view::npos;
    // Either separator counts, so "C:\\v\\clip.avi" gives "clip"; "/a/.hidden" gives an empty
    // title, since its dot starts the name.
    for (std::size_t k = p.size(); k-- > 0;) {
        if (IsSeparator(p[k])) {
            sep = k;
            break;
        }
    }
    const std::size_t begin = sep == std::string_view::npos ? 0 : sep + 1;
    const std::size_t dot = p.rfind('.');
    // A dot in a folder's name is not an extension: "/a.b/clip" is "clip".
    if (dot == std::string_view::npos || dot < begin)
        return TextString(p.substr(begin));
    return TextString(p.substr(begin, dot - begin));
}

template <typename Key>
void Playlist::sortBy(Key key) {
    // Byte-wise on unsigned bytes (std::string compares through memcmp),
    // case-sensitive; equal keys may come out in any order.
    std::vector<std::pair<std::string, std::size_t>> keys;
    keys.reserve(m_entries.size());
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        // Keys come from the record's full path, not the stored name; the index lets m_current be
        // found again afterwards.
        keys.emplace_back(key(m_entries[i].record->fullPath()).str(), i);
    }
    std::sort(keys.begin(), keys.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Entry> sorted;
    // Reserves m_capacity to keep the capacity bookkeeping that reserveFor relies on.
    sorted.reserve(m_capacity);
    std::int64_t current = -1;
    for (const auto& k : keys) {
        // An m_current of -1 matches no index, so it stays -1.
        if (static_cast<std::int64_t>(k.second) == m_current)
            current = static_cast<std::int64_t>(sorted.size());
        sorted.push_back(std::move(m_entries[k.second]));
    }
    m_entries.swap(sorted);
    m_current = current;
}

void Playlist::sortByTitle() {
    sortBy([](const TextString& p) { return Title(p); });
}

void Playlist::sortByFullPath() {
    sortBy([](const TextString& p) { return p; });
}

void Playlist::reverse() {
    std::reverse(m_entries.begin(), m_entries.end());
    // The index is mirrored: with 5 entries, current 1 becomes 3.
    if (m_current >= 0)
        m_current = static_cast<std::int64_t>(m_entries.size()) - 1 - m_current;
}

void Playlist::randomize() {
    const std::size_t n = m_entries.size();
    for (std::size_t i = 0; i < n; ++i) {
        // Going through swap keeps m_current on its entry; an empty list never reaches the modulo.
        swap(static_cast<std::int64_t>(i), static_cast<std::int64_t>(m_random() % n));
    }
}

// ---- Files ----

Result<TextString> Playlist::readText(const TextString& path) {
    // Reads at most kMaxTextBytes; any control byte other than tab, LF, CR or FF marks the file as
    // binary.
    auto bytes = fileio::ReadFilePrefix(path.str(), kMaxTextBytes);
    if (!bytes)
        return bytes.error();
    std::string_view text = *bytes;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 && u != '\t' && u != '\n' && u != '\r' && u != '\f')
            return Error("not a playlist: the file holds binary data", path.str());
    }
    // Editors that save UTF-8 often start with a byte order mark; it is not
    // part of the first name.
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);
    return TextString(text);
}

Result<std::monostate> Playlist::loadFile(const TextString& path) {
    auto text = readText(path);
    if (!text)
        return text.error();
    // Does not clear: names are appended and resolved against the playlist file's own folder.
    parseText(storage::directoryPart(path), *text);
    return std::monostate();
}

Result<std::monostate> Playlist::saveFile(const TextString& path) const {
    auto status = fileio::WriteFileAtomic(path.str(), toText().str());
    if (!status)
        return status.error();
    return std::monostate();
}

void Playlist::loadSaved(const TextString& base) {
    // Replaces the whole list with the stored value's text, with base as the new base folder.
    loadText(base, storage::readValue(kSavedValue));
}

bool Playlist::saveSaved() const {
    return storage::writeValue(kSavedValue, toText());
}

// ---- The information gatherer ----

void Playlist::setWorkerNotify(std::function<void(int)> notify) {
    // The worker copies m_notify under this lock, so it may be replaced while the worker runs.
    std::lock_guard g(m_jobLock);
    m_notify = std::move(notify);
}

bool Playlist::queue(std::int64_t first, std::int64_t last) {
    std::vector<FileRecord*> wanted;
    // The range [first, last) is clipped to the list. needsGathering takes the store's own lock,
    // so it runs before m_jobLock is taken.
    for (std::int64_t i = std::max<std::int64_t>(first, 0);
         i < last && i < static_cast<std::int64_t>(m_entries.size()); ++i) {
        FileRecord* r = m_entries[static_cast<std::size_t>(i)].record;
        if (m_store->needsGathering(r))
            wanted.push_back(r);
    }
    if (wanted.empty())
        return false;
    {
        std::lock_guard g(m_jobLock);
        for (FileRecord* r : wanted) {
            // m_queued holds records waiting in m_pending; the worker removes a record once it
            // takes it, so that record can be queued again.
            if (!m_queued.insert(r).second)
                continue;  // already waiting; the same entry twice in the list
            // The job's own use keeps the record alive if its entry goes.
            m_pending.push_back(m_store->acquire(r->fullPath()));
        }
        m_busy = true;
    }
    m_jobCv.notify_one();
    // The worker is started lazily on the first queued job, at below-normal priority, and lives
    // until the destructor.
    if (!m_worker) {
        m_worker = std::make_unique<WorkerThread>(
            [this](const WorkerThread::Token& token) { workerRoutine(token); });
        m_worker->SetPriority(kPriorityBelowNormal);
        m_worker->Resume();
    }
    return true;
}

bool Playlist::preload() {
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        if (m_store->needsGathering(m_entries[i].record)) {
            // Queues from the first record needing work to the end; queue checks each record
            // again.
            return queue(static_cast<std::int64_t>(i), static_cast<std::int64_t>(m_entries.size()));
        }
    }
    return false;
}

bool Playlist::readAhead(std::int64_t first, std::int64_t n) {
    if (n <= 0 || first >= static_cast<std::int64_t>(m_entries.size()))
        return false;
    const std::int64_t size = static_cast<std::int64_t>(m_entries.size());
    // With 10 entries, first 8 and n 5 give last 13, and queue stops at 10.
    return queue(first, first + std::min(n, size));
}

void Playlist::workerRoutine(const WorkerThread::Token& token) {
    for (;;) {
        FileRecord* record = nullptr;
        {
            std::unique_lock g(m_jobLock);
            m_jobCv.wait(g, [&] { return m_stopping || !m_pending.empty(); });
            // Records left in m_pending keep their job use; the destructor releases them.
            if (m_stopping || !token.KeepRunning())
                return;
            record = m_pending.front();
            m_pending.pop_front();
            m_queued.erase(record);
        }
        // Checked again because an earlier job for the same record, or a clearInformation, may
        // have changed its state; the slow gathering runs outside m_jobLock.
        if (m_store->needsGathering(record))
            m_store->gather(record);
        // Gives back the job's use taken in queue; the record may be freed at the next save once
        // no entry holds it.
        m_store->release(record);

        std::function<void(int)> notify;
        {
            std::lock_guard g(m_jobLock);
            if (!m_pending.empty())
                continue;
            m_busy = false;
            notify = m_notify;
        }
        // The callback runs outside m_jobLock on a copy, so it may call back into queue or
        // setWorkerNotify without deadlock.
        if (notify)
            notify(kWorkerDoneCommand);
    }
}

}  // namespace morvent
