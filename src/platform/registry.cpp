/*
 * Keeps a Windows-style registry of keys and typed values in a SQLite database at the path
 * ConfiguredPath gives. One process-wide connection is opened lazily by WithDb under its mutex,
 * and every public call runs its queries inside WithDb. Writes go through WriteTransaction, so
 * each call commits or rolls back as a whole. Key paths are split and checked by SplitKeyPath and
 * joined back with single backslashes. They are matched case-insensitively through FoldName, whose
 * output is the folded column that each lookup probes. Failures come back as Status or Result with
 * a message and the full key or value name.
 */
#include "platform/registry.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <mutex>

#include "platform/shell.h"
#include "platform/text_string.h"

namespace morvent::registry {

namespace {

// How long one statement waits for another process's write to finish before
// SQLite gives up, and how often a busy statement is tried again after that.
// Writes are short (one key or value), so reaching this means a stuck writer.
constexpr int kBusyTimeoutMs = 10000;
// These are extra attempts after the first, so a busy step or exec runs at most six times in all.
constexpr int kBusyRetries = 5;

// Indexed by the Root value. The root rows that kSchema inserts use the same numbers, 0 to 3.
constexpr const char* kRootNames[] = {
    "HKEY_CLASSES_ROOT",
    "HKEY_CURRENT_USER",
    "HKEY_LOCAL_MACHINE",
    "HKEY_CURRENT_CONFIG",
};

// The roots have an empty folded path, so FindKey(db, root, "") finds a root's row. INSERT OR
// IGNORE lets every open run this script again without duplicating the roots. The vals primary key
// (key, folded) is the conflict target that SetValue's upsert relies on.
constexpr const char* kSchema =
    // One row per key; the four roots are rows with an empty path. folded is
    // the whole path below the root in folded case, which makes a lookup one
    // index probe and a subtree one index range.
    "CREATE TABLE IF NOT EXISTS keys("
    " id INTEGER PRIMARY KEY,"
    " root INTEGER NOT NULL,"
    " parent INTEGER,"
    " name TEXT NOT NULL,"
    " folded TEXT NOT NULL,"
    " UNIQUE(root, folded));"
    "CREATE INDEX IF NOT EXISTS keys_parent ON keys(parent);"
    "CREATE TABLE IF NOT EXISTS vals("
    " key INTEGER NOT NULL,"
    " name TEXT NOT NULL,"
    " folded TEXT NOT NULL,"
    " type INTEGER NOT NULL,"
    " data BLOB NOT NULL,"
    " PRIMARY KEY(key, folded)) WITHOUT ROWID;"
    "INSERT OR IGNORE INTO keys(root, parent, name, folded) VALUES"
    " (0, NULL, '', ''), (1, NULL, '', ''), (2, NULL, '', ''), (3, NULL, '', '');";

// OpenLocked sets db, pid and path, and sets db and pid only on success. A null db means not open
// yet, and the next WithDb tries to open again.
struct Connection {
    std::mutex lock;
    sqlite3* db = nullptr;  // guarded by lock
    pid_t pid = 0;          // guarded by lock: the process that opened db
    std::string path;       // guarded by lock
};

// Never destroyed: a thread that outlives main() may still call in.
Connection& TheConnection() {
    static Connection* c = new Connection;
    return *c;
}

std::string ConfiguredPath() {
    return shell::ConfigHome() + "/morvent/registry.db";
}

// Adds SQLite's last message in parentheses, or nothing when there is no handle to ask.
std::string DbMessage(sqlite3* db) {
    return db ? std::string(" (") + sqlite3_errmsg(db) + ")" : std::string();
}

// A prepared statement, finalised on scope exit.
class Stmt {
public:
    Stmt(sqlite3* db, const char* sql) : m_db(db) {
        // A failed prepare is kept in m_rc for ok() and leaves m_s null, which sqlite3_finalize
        // accepts.
        m_rc = sqlite3_prepare_v2(db, sql, -1, &m_s, nullptr);
    }
    ~Stmt() { sqlite3_finalize(m_s); }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;

    bool ok() const { return m_rc == SQLITE_OK; }
    void Bind(int i, std::int64_t v) { sqlite3_bind_int64(m_s, i, v); }
    void Bind(int i, std::string_view v) {
        // SQLITE_TRANSIENT makes SQLite copy the text, so the view need not outlive the call. The
        // explicit length means the view need not be zero-terminated.
        sqlite3_bind_text(m_s, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    }
    void BindBlob(int i, std::span<const std::uint8_t> v) {
        // A zero-length blob must still be a blob, not NULL.
        static const std::uint8_t kEmpty = 0;
        sqlite3_bind_blob(m_s, i, v.empty() ? &kEmpty : v.data(), static_cast<int>(v.size()),
                          SQLITE_TRANSIENT);
    }
    // SQLITE_ROW, SQLITE_DONE or an error. A statement outside a transaction
    // that met a busy database after the busy timeout may simply run again.
    int Step() {
        int rc = sqlite3_step(m_s);
        for (int i = 0; (rc == SQLITE_BUSY) && i < kBusyRetries; ++i) {
            // A reset returns the statement to its start but keeps its bindings, so the retry runs
            // the same query.
            sqlite3_reset(m_s);
            rc = sqlite3_step(m_s);
        }
        return rc;
    }
    std::int64_t Int(int col) const { return sqlite3_column_int64(m_s, col); }
    std::string Text(int col) const {
        // A NULL column gives an empty string. The length comes from sqlite3_column_bytes, read
        // after the text, rather than from a terminator.
        const unsigned char* t = sqlite3_column_text(m_s, col);
        return t ? std::string(reinterpret_cast<const char*>(t),
                               static_cast<std::size_t>(sqlite3_column_bytes(m_s, col)))
                 : std::string();
    }
    std::vector<std::uint8_t> Blob(int col) const {
        // A zero-length blob may come back as a null pointer, so both the pointer and the size are
        // checked before copying.
        const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(m_s, col));
        const int n = sqlite3_column_bytes(m_s, col);
        return p && n > 0 ? std::vector<std::uint8_t>(p, p + n) : std::vector<std::uint8_t>();
    }
    Error Fail(const std::string& what, const std::string& subject) const {
        // Combines the caller's message with the connection's last SQLite error; the subject is
        // the key or value name.
        return Error(what + DbMessage(m_db), subject);
    }

private:
    sqlite3* m_db;
    sqlite3_stmt* m_s = nullptr;
    int m_rc;
};

int ExecRetrying(sqlite3* db, const char* sql) {
    // sqlite3_exec prepares the SQL afresh on each call, so unlike Stmt::Step nothing needs
    // resetting between attempts.
    int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    for (int i = 0; rc == SQLITE_BUSY && i < kBusyRetries; ++i) {
        rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    }
    return rc;
}

// One write: BEGIN IMMEDIATE takes the write lock up front, so two writers
// never both hold a read snapshot and then deadlock on the upgrade; the loser
// waits in the busy handler. Rolled back unless committed.
class WriteTransaction {
public:
    explicit WriteTransaction(sqlite3* db) : m_db(db) {
        // m_open is true only when BEGIN succeeded, so the destructor rolls back only a
        // transaction this object opened.
        m_open = ExecRetrying(db, "BEGIN IMMEDIATE") == SQLITE_OK;
    }
    ~WriteTransaction() {
        if (m_open)
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    bool begun() const { return m_open; }
    bool Commit() {
        // A failed COMMIT leaves m_open true, so the destructor still rolls back.
        if (ExecRetrying(m_db, "COMMIT") != SQLITE_OK)
            return false;
        m_open = false;
        return true;
    }

private:
    sqlite3* m_db;
    bool m_open = false;
};

Status OpenLocked(Connection& c) {
    c.path = ConfiguredPath();
    std::error_code ec;
    // Any error is absorbed in ec. A directory that could not be made then shows up as the open
    // failure below.
    std::filesystem::create_directories(std::filesystem::path(c.path).parent_path(), ec);
    sqlite3* db = nullptr;
    int rc =
        sqlite3_open_v2(c.path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    // The handle is closed on failure too, since SQLite usually returns a handle even when the
    // open fails.
    if (rc != SQLITE_OK) {
        Error e("cannot open the registry database" + DbMessage(db), c.path);
        sqlite3_close(db);
        return e;
    }
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    // With extended codes off, results compare directly with SQLITE_BUSY and the other plain codes
    // checked throughout this file.
    sqlite3_extended_result_codes(db, 0);
    // WAL lets readers run beside a writer; NORMAL syncing keeps every commit
    // atomic and survives a crash of the program (a power loss may undo the
    // last commits, never corrupt the file).
    if (ExecRetrying(db, "PRAGMA journal_mode=WAL") != SQLITE_OK ||
        ExecRetrying(db, "PRAGMA synchronous=NORMAL") != SQLITE_OK) {
        Error e("cannot set up the registry database" + DbMessage(db), c.path);
        sqlite3_close(db);
        return e;
    }
    bool created;
    {
        // The schema is created inside a write transaction, so two processes opening a new file at
        // once take turns instead of racing each other.
        WriteTransaction tx(db);
        created = tx.begun() && sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr) == SQLITE_OK &&
                  tx.Commit();
    }  // a failed transaction rolls back here, before the close below
    if (!created) {
        Error e("cannot create the registry tables" + DbMessage(db), c.path);
        sqlite3_close(db);
        return e;
    }
    c.db = db;
    // The pid is recorded so that WithDb, DatabasePath and ResetForTests can tell a forked child
    // from the process that opened the database.
    c.pid = getpid();
    return std::monostate{};
}

// Runs f(db) under the connection lock, opening the database first if needed.
template <typename F>
auto WithDb(F f) -> decltype(f(static_cast<sqlite3*>(nullptr))) {
    // The returned type is whatever f returns; an Error from here converts to it.
    Connection& c = TheConnection();
    std::lock_guard<std::mutex> guard(c.lock);
    if (c.db && c.pid != getpid()) {
        // Inherited through fork() while open: SQLite's lock bookkeeping was
        // copied but its file locks were not, so neither this connection nor
        // a new one is safe in this process until it calls exec().
        return Error("the registry cannot be used in a process forked while it was open", c.path);
    }
    // The database is opened on first use. A failed open leaves db null, so the next call tries
    // again.
    if (!c.db) {
        Status s = OpenLocked(c);
        if (!s)
            return s.error();
    }
    return f(c.db);
}

std::string FullName(Root root, std::string_view path) {
    // For example, HKEY_CURRENT_USER with "Software\Foo" gives "HKEY_CURRENT_USER\Software\Foo".
    // An empty path gives the root name alone.
    std::string s = RootName(root);
    if (!path.empty()) {
        s += '\\';
        s += path;
    }
    return s;
}

std::string FullValueName(const Key& key, std::string_view name) {
    std::string s = FullName(key.root(), key.path());
    s += '\\';
    // The unnamed value is shown as "(Default)".
    s += name.empty() ? std::string_view("(Default)") : name;
    return s;
}

// Splits a key path on '\', skipping empty components, and checks the limits.
Result<std::vector<std::string>> SplitKeyPath(Root root, std::string_view path) {
    if (path.size() > kMaxKeyPathLength) {
        // Only the first 64 bytes of an over-long path go into the message, followed by "...".
        return Error("registry key path too long", FullName(root, path.substr(0, 64)) + "...");
    }
    std::vector<std::string> parts;
    std::size_t pos = 0;
    // The loop runs up to pos == size so that the text after the last backslash is taken. For
    // example, "\a\\b\" gives {"a", "b"}, and an empty path gives no parts, which is the root.
    while (pos <= path.size()) {
        std::size_t end = path.find('\\', pos);
        if (end == std::string_view::npos)
            end = path.size();
        std::string_view part = path.substr(pos, end - pos);
        if (!part.empty()) {
            if (part.size() > kMaxKeyNameLength) {
                return Error("registry key name too long", FullName(root, path));
            }
            if (part.find('\0') != std::string_view::npos) {
                return Error("registry key name contains a zero byte", FullName(root, path));
            }
            parts.emplace_back(part);
        }
        pos = end + 1;
    }
    return parts;
}

// Joins the first count parts. CreateKey uses this to build each ancestor path in turn.
std::string Join(const std::vector<std::string>& parts, std::size_t count) {
    std::string s;
    for (std::size_t i = 0; i < count; ++i) {
        if (i)
            s += '\\';
        s += parts[i];
    }
    return s;
}

Status CheckValueName(const Key& key, std::string_view name) {
    if (name.size() > kMaxValueNameLength) {
        return Error("registry value name too long", FullName(key.root(), key.path()));
    }
    if (name.find('\0') != std::string_view::npos) {
        return Error("registry value name contains a zero byte", FullName(key.root(), key.path()));
    }
    return std::monostate{};
}

// The id of a key, 0 when it does not exist, -1 on a database error.
std::int64_t FindKey(sqlite3* db, Root root, const std::string& folded) {
    // Auto-assigned ids start at 1, so 0 cannot be a real id and serves as "absent".
    Stmt s(db, "SELECT id FROM keys WHERE root=?1 AND folded=?2");
    if (!s.ok())
        return -1;
    s.Bind(1, static_cast<std::int64_t>(root));
    s.Bind(2, folded);
    int rc = s.Step();
    if (rc == SQLITE_ROW)
        return s.Int(0);
    return rc == SQLITE_DONE ? 0 : -1;
}

// Lowercases capitals only in the ranges listed here. For example, 'É' (0xC9) becomes 0xE9. The
// gaps 0xD7 and 0x3A2 are left as they are, and every other character is returned unchanged.
char32_t FoldChar(char32_t c) {
    if (c >= 'A' && c <= 'Z')
        return c + 32;
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7)
        return c + 32;  // Latin-1 capitals
    if (c == 0x152 || c == 0x160 || c == 0x17D)
        return c + 1;  // Œ Š Ž
    if (c == 0x178)
        return 0xFF;  // Ÿ
    if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2)
        return c + 32;  // Greek
    if (c >= 0x410 && c <= 0x42F)
        return c + 32;  // Cyrillic
    if (c >= 0x400 && c <= 0x40F)
        return c + 80;
    return c;
}

}  // namespace

std::string FoldName(std::string_view name) {
    bool ascii = true;
    // An all-ASCII name takes the fast path, where only 'A' to 'Z' change, byte for byte.
    for (char ch : name) ascii = ascii && static_cast<unsigned char>(ch) < 0x80;
    std::string out;
    out.reserve(name.size());
    if (ascii) {
        for (char ch : name) out += (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch + 32) : ch;
        return out;
    }
    // Bytes that are not UTF-8 decode as Windows-1252, so an old 8-bit name
    // and its UTF-8 spelling fold alike.
    for (char32_t c : TextString(name).Wide()) AppendUtf8(out, FoldChar(c));
    return out;
}

const char* RootName(Root root) {
    const int i = static_cast<int>(root);
    // A value outside 0 to 3 gives an empty name instead of indexing past the table.
    return i >= 0 && i < 4 ? kRootNames[i] : "";
}

// The match is exact and case-sensitive against the four names. root may be null to test a name
// without storing the result.
bool ParseRoot(std::string_view name, Root* root) {
    for (int i = 0; i < 4; ++i) {
        if (name == kRootNames[i]) {
            if (root)
                *root = static_cast<Root>(i);
            return true;
        }
    }
    return false;
}

// A root key takes the subkey as its whole path. Otherwise a backslash joins the two parts. The
// subkey is not split or checked here.
Key Key::Sub(std::string_view subkey) const {
    if (m_path.empty())
        return Key(m_root, std::string(subkey));
    if (subkey.empty())
        return *this;
    return Key(m_root, m_path + "\\" + std::string(subkey));
}

namespace {

// The id of an existing key; the error says whether the key is missing or
// the database could not be read.
Result<std::int64_t> ExistingKey(sqlite3* db, Root root, const std::string& path) {
    // A negative id means the read failed and 0 means the key does not exist; each gets its own
    // message.
    const std::int64_t id = FindKey(db, root, FoldName(path));
    if (id < 0)
        return Error("cannot read the registry" + DbMessage(db), FullName(root, path));
    if (id == 0)
        return Error("registry key not found", FullName(root, path));
    return id;
}

// The start of every write to an existing key: the write lock, then the key.
Result<std::int64_t> BeginKeyWrite(const WriteTransaction& tx, sqlite3* db, Root root,
                                   const std::string& path, const std::string& subject) {
    // The key is looked up only after the write lock is held, so another writer cannot delete it
    // between the check and the write.
    if (!tx.begun())
        return Error("cannot lock the registry" + DbMessage(db), subject);
    return ExistingKey(db, root, path);
}

}  // namespace

Result<Key> OpenKey(Root root, std::string_view subkey) {
    // The path is normalised first, so "\Software\\Foo\" opens "Software\Foo". The Key holds that
    // path and the root, not the row id.
    auto parts = SplitKeyPath(root, subkey);
    if (!parts)
        return parts.error();
    const std::string path = Join(*parts, parts->size());
    return WithDb([&](sqlite3* db) -> Result<Key> {
        auto id = ExistingKey(db, root, path);
        if (!id)
            return id.error();
        return Key(root, path);
    });
}

bool KeyExists(Root root, std::string_view subkey) {
    // Any error, a database failure included, reads as false.
    return OpenKey(root, subkey).ok();
}

Result<Key> CreateKey(Root root, std::string_view subkey) {
    auto parts = SplitKeyPath(root, subkey);
    if (!parts)
        return parts.error();
    const std::string path = Join(*parts, parts->size());
    return WithDb([&](sqlite3* db) -> Result<Key> {
        const std::string subject = FullName(root, path);
        WriteTransaction tx(db);
        if (!tx.begun())
            return Error("cannot lock the registry" + DbMessage(db), subject);
        // Creation walks down from the root's own row, which holds the root's id, one path level
        // at a time.
        std::int64_t parent = FindKey(db, root, "");
        if (parent <= 0)
            return Error("registry root missing" + DbMessage(db), subject);
        for (std::size_t i = 1; i <= parts->size(); ++i) {
            // For example, "Software\Foo" probes "software" and then "software\foo". Levels that
            // already exist keep their stored spelling.
            const std::string folded = FoldName(Join(*parts, i));
            std::int64_t id = FindKey(db, root, folded);
            if (id < 0)
                return Error("cannot read the registry" + DbMessage(db), subject);
            if (id == 0) {
                // Only a missing level is inserted, under the id of the level above it.
                Stmt ins(db, "INSERT INTO keys(root, parent, name, folded) VALUES(?1, ?2, ?3, ?4)");
                ins.Bind(1, static_cast<std::int64_t>(root));
                ins.Bind(2, parent);
                ins.Bind(3, (*parts)[i - 1]);
                ins.Bind(4, folded);
                if (!ins.ok() || ins.Step() != SQLITE_DONE) {
                    return ins.Fail("cannot create the registry key", subject);
                }
                // The new row's id becomes the parent of the next level.
                id = sqlite3_last_insert_rowid(db);
            }
            parent = id;
        }
        if (!tx.Commit())
            return Error("cannot save the registry key" + DbMessage(db), subject);
        return Key(root, path);
    });
}

namespace {

Status DeleteKeyImpl(Root root, std::string_view subkey, bool withSubkeys) {
    auto parts = SplitKeyPath(root, subkey);
    if (!parts)
        return parts.error();
    const std::string path = Join(*parts, parts->size());
    // An empty normalised path names a root, and the root rows must remain for CreateKey to start
    // from.
    if (path.empty())
        return Error("a registry root cannot be deleted", RootName(root));
    return WithDb([&](sqlite3* db) -> Status {
        const std::string subject = FullName(root, path);
        const std::string folded = FoldName(path);
        WriteTransaction tx(db);
        auto found = BeginKeyWrite(tx, db, root, path, subject);
        if (!found)
            return found.error();
        const std::int64_t id = *found;
        if (!withSubkeys) {
            // Only the non-recursive delete checks for children. A single child row is enough to
            // refuse.
            Stmt child(db, "SELECT 1 FROM keys WHERE parent=?1 LIMIT 1");
            child.Bind(1, id);
            const int rc = child.Step();
            if (rc == SQLITE_ROW)
                return Error("registry key has subkeys", subject);
            if (rc != SQLITE_DONE)
                return child.Fail("cannot read the registry", subject);
        }
        // The subtree is the key itself and every path that continues it
        // with '\': exactly the range ["path\", "path]") since ']' follows '\'.
        Stmt vals(db,
                  "DELETE FROM vals WHERE key IN (SELECT id FROM keys WHERE root=?1 AND"
                  " (folded=?2 OR (folded>=?2||'\\' AND folded<?2||']')))");
        // A key such as "a\bc" falls outside the range for "a\b", because 'c' sorts after ']'.
        Stmt keys(db,
                  "DELETE FROM keys WHERE root=?1 AND"
                  " (folded=?2 OR (folded>=?2||'\\' AND folded<?2||']'))");
        // The values go first because their delete finds the key ids through the keys table, which
        // the second statement then empties.
        for (Stmt* s : {&vals, &keys}) {
            s->Bind(1, static_cast<std::int64_t>(root));
            s->Bind(2, folded);
            if (!s->ok() || s->Step() != SQLITE_DONE) {
                return s->Fail("cannot delete the registry key", subject);
            }
        }
        if (!tx.Commit())
            return Error("cannot save the registry" + DbMessage(db), subject);
        return std::monostate{};
    });
}

}  // namespace

Status DeleteKey(Root root, std::string_view subkey) {
    return DeleteKeyImpl(root, subkey, true);
}

Status DeleteEmptyKey(Root root, std::string_view subkey) {
    return DeleteKeyImpl(root, subkey, false);
}

Status SetValue(const Key& key, std::string_view name, std::uint32_t type,
                std::span<const std::uint8_t> data) {
    if (Status s = CheckValueName(key, name); !s)
        return s;
    // The size is checked before the database is touched, so an oversized value never starts a
    // transaction.
    if (data.size() > kMaxValueBytes) {
        return Error("registry value too large", FullValueName(key, name));
    }
    return WithDb([&](sqlite3* db) -> Status {
        const std::string subject = FullValueName(key, name);
        WriteTransaction tx(db);
        auto found = BeginKeyWrite(tx, db, key.root(), key.path(), subject);
        if (!found)
            return found.error();
        const std::int64_t id = *found;
        // An existing value keeps the spelling of its name, as on Windows.
        Stmt s(db,
               "INSERT INTO vals(key, name, folded, type, data) VALUES(?1, ?2, ?3, ?4, ?5)"
               " ON CONFLICT(key, folded) DO UPDATE SET type=excluded.type, data=excluded.data");
        s.Bind(1, id);
        s.Bind(2, name);
        s.Bind(3, FoldName(name));
        s.Bind(4, static_cast<std::int64_t>(type));
        // BindBlob keeps an empty value as a zero-length blob, which the NOT NULL data column
        // requires.
        s.BindBlob(5, data);
        if (!s.ok() || s.Step() != SQLITE_DONE)
            return s.Fail("cannot set the registry value", subject);
        if (!tx.Commit())
            return Error("cannot save the registry" + DbMessage(db), subject);
        return std::monostate{};
    });
}

Status SetString(const Key& key, std::string_view name, std::string_view text) {
    std::vector<std::uint8_t> data(text.begin(), text.end());
    // The stored string ends with a zero byte; GetString stops at the first zero it finds.
    data.push_back(0);
    return SetValue(key, name, kTypeString, data);
}

Status SetDword(const Key& key, std::string_view name, std::uint32_t v) {
    // The bytes are little-endian, so 0x12345678 is stored as 78 56 34 12.
    const std::uint8_t data[4] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                                  static_cast<std::uint8_t>(v >> 16),
                                  static_cast<std::uint8_t>(v >> 24)};
    return SetValue(key, name, kTypeDword, data);
}

Status SetBinary(const Key& key, std::string_view name, std::span<const std::uint8_t> data) {
    return SetValue(key, name, kTypeBinary, data);
}

namespace {

// Reads one value; withData false leaves Value::data empty and puts the size
// in *size.
Result<Value> ReadValue(const Key& key, std::string_view name, bool withData, std::size_t* size) {
    if (Status s = CheckValueName(key, name); !s)
        return s.error();
    return WithDb([&](sqlite3* db) -> Result<Value> {
        const std::string subject = FullValueName(key, name);
        // When only the size is wanted, NULL replaces the blob and length(data) still gives its
        // byte count. One join finds both the key and the value in a single query.
        Stmt s(db, withData ? "SELECT v.type, v.data, length(v.data) FROM keys k JOIN vals v ON"
                              " v.key=k.id WHERE k.root=?1 AND k.folded=?2 AND v.folded=?3"
                            : "SELECT v.type, NULL, length(v.data) FROM keys k JOIN vals v ON"
                              " v.key=k.id WHERE k.root=?1 AND k.folded=?2 AND v.folded=?3");
        s.Bind(1, static_cast<std::int64_t>(key.root()));
        s.Bind(2, FoldName(key.path()));
        s.Bind(3, FoldName(name));
        const int rc = s.ok() ? s.Step() : SQLITE_ERROR;
        if (rc == SQLITE_ROW) {
            Value v;
            const std::int64_t type = s.Int(0);
            v.type = static_cast<std::uint32_t>(type);
            if (withData)
                v.data = s.Blob(1);
            if (size)
                *size = static_cast<std::size_t>(s.Int(2));
            return v;
        }
        if (rc != SQLITE_DONE)
            return s.Fail("cannot read the registry", subject);
        // With no matching row, a second lookup tells a missing key apart from a missing value.
        const std::int64_t id = FindKey(db, key.root(), FoldName(key.path()));
        if (id == 0)
            return Error("registry key not found", FullName(key.root(), key.path()));
        return Error("registry value not found", subject);
    });
}

}  // namespace

Result<Value> QueryValue(const Key& key, std::string_view name) {
    return ReadValue(key, name, true, nullptr);
}

Result<ValueInfo> QueryValueInfo(const Key& key, std::string_view name) {
    std::size_t size = 0;
    // Only the type and size are read, so the data is never copied.
    auto v = ReadValue(key, name, false, &size);
    if (!v)
        return v.error();
    return ValueInfo{std::string(name), v->type, size};
}

Result<std::string> GetString(const Key& key, std::string_view name) {
    auto v = QueryValue(key, name);
    if (!v)
        return v.error();
    // Expandable strings are returned as they are stored, without expansion.
    if (v->type != kTypeString && v->type != kTypeExpandString) {
        return Error("registry value is not a string", FullValueName(key, name));
    }
    const auto& d = v->data;
    std::size_t n = 0;
    while (n < d.size() && d[n] != 0) ++n;
    return std::string(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(n));
}

Result<std::uint32_t> GetDword(const Key& key, std::string_view name) {
    auto v = QueryValue(key, name);
    if (!v)
        return v.error();
    // Anything but exactly four bytes of the DWORD type is refused rather than padded or cut.
    if (v->type != kTypeDword || v->data.size() != 4) {
        return Error("registry value is not a 32-bit number", FullValueName(key, name));
    }
    const auto& d = v->data;
    // d[3] is widened before the shift, because shifting a byte of 0x80 or more left by 24 as an
    // int would not fit.
    return static_cast<std::uint32_t>(d[0] | (d[1] << 8) | (d[2] << 16)) |
           (static_cast<std::uint32_t>(d[3]) << 24);
}

Status DeleteValue(const Key& key, std::string_view name) {
    if (Status s = CheckValueName(key, name); !s)
        return s;
    return WithDb([&](sqlite3* db) -> Status {
        const std::string subject = FullValueName(key, name);
        WriteTransaction tx(db);
        auto found = BeginKeyWrite(tx, db, key.root(), key.path(), subject);
        if (!found)
            return found.error();
        const std::int64_t id = *found;
        Stmt s(db, "DELETE FROM vals WHERE key=?1 AND folded=?2");
        s.Bind(1, id);
        s.Bind(2, FoldName(name));
        if (!s.ok() || s.Step() != SQLITE_DONE)
            return s.Fail("cannot delete the registry value", subject);
        // Nothing deleted means the value did not exist. The transaction is then rolled back by
        // its destructor.
        if (sqlite3_changes(db) == 0)
            return Error("registry value not found", subject);
        if (!tx.Commit())
            return Error("cannot save the registry" + DbMessage(db), subject);
        return std::monostate{};
    });
}

Result<std::vector<std::string>> EnumSubkeys(const Key& key) {
    return WithDb([&](sqlite3* db) -> Result<std::vector<std::string>> {
        const std::string subject = FullName(key.root(), key.path());
        auto id = ExistingKey(db, key.root(), key.path());
        if (!id)
            return id.error();
        // Every child's folded path shares the parent's prefix, so sorting by folded sorts the
        // children by their folded names. The names come back in their stored spelling.
        Stmt s(db, "SELECT name FROM keys WHERE parent=?1 ORDER BY folded");
        s.Bind(1, *id);
        std::vector<std::string> out;
        int rc;
        while ((rc = s.Step()) == SQLITE_ROW) out.push_back(s.Text(0));
        if (rc != SQLITE_DONE)
            return s.Fail("cannot read the registry", subject);
        return out;
    });
}

Result<std::vector<ValueInfo>> EnumValues(const Key& key) {
    return WithDb([&](sqlite3* db) -> Result<std::vector<ValueInfo>> {
        const std::string subject = FullName(key.root(), key.path());
        auto id = ExistingKey(db, key.root(), key.path());
        if (!id)
            return id.error();
        // The values are sorted by folded name, and each entry gives its byte size without reading
        // the data.
        Stmt s(db, "SELECT name, type, length(data) FROM vals WHERE key=?1 ORDER BY folded");
        s.Bind(1, *id);
        std::vector<ValueInfo> out;
        int rc;
        while ((rc = s.Step()) == SQLITE_ROW) {
            out.push_back(ValueInfo{s.Text(0), static_cast<std::uint32_t>(s.Int(1)),
                                    static_cast<std::size_t>(s.Int(2))});
        }
        if (rc != SQLITE_DONE)
            return s.Fail("cannot read the registry", subject);
        return out;
    });
}

std::string DatabasePath() {
    Connection& c = TheConnection();
    std::lock_guard<std::mutex> guard(c.lock);
    // The configured path is returned when the database is not open, or was opened by a parent
    // process before a fork.
    return c.db && c.pid == getpid() ? c.path : ConfiguredPath();
}

void ResetForTests() {
    Connection& c = TheConnection();
    std::lock_guard<std::mutex> guard(c.lock);
    // In a forked child the inherited handle is dropped without being closed, for the reason given
    // in WithDb. The next call then opens the database afresh.
    if (c.db && c.pid == getpid())
        sqlite3_close(c.db);
    c.db = nullptr;
}

}  // namespace morvent::registry
