#pragma once
// The install log: the record of everything the installer made, which the
// uninstaller replays backwards. It is the only thing the player and the
// uninstaller share besides the registry, so its format lives here, apart
// from either program.
//
// One record a line, each ended by LF:
//   "FOLDER " path                    a folder or registry key that was created
//   "FILE   " path                    a registry value, or a file whose content
//                                     is not ours to vouch for (a cache)
//   "FILE   " path TAB size SP sha256 a file written with exactly this content
//   "BACKUP " value SP backup-path    the value to restore from a backup value
// "KEY" and "DIRECTORY" read as "FOLDER"; any other word reads as "FILE".
//
// The writer appends each record and flushes it to disk before the change it
// describes is made, so a crash at any moment leaves a log that names
// everything done so far (and at most one change not yet made).
//
// Threads: no shared state; any thread.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/registry.h"

namespace morvent::install {

inline constexpr const char* kLogFileName = "Install.log";
// A log is a few hundred lines; anything far beyond is not one of ours.
inline constexpr std::size_t kMaxLogBytes = 4u << 20;
inline constexpr std::size_t kMaxLogRecords = 100000;
inline constexpr std::size_t kMaxRecordBytes = 8192;
// Largest file the installer fingerprints (and the uninstaller hashes back).
inline constexpr std::uint64_t kMaxFingerprintedBytes = 1ull << 32;

// The size and SHA-256 of a file's content when it was installed.
struct Fingerprint {
    std::uint64_t size = 0;
    std::string sha256;  // 64 lower-case hex digits
    friend bool operator==(const Fingerprint&, const Fingerprint&) = default;
};

std::string Sha256Hex(std::span<const std::uint8_t> bytes);
Fingerprint FingerprintOf(std::string_view bytes);
// The fingerprint of a regular file, read without following a symbolic link.
Result<Fingerprint> FingerprintFile(const std::string& path);
// The fingerprint of an open regular file, read from its start; name only
// goes into error texts.
Result<Fingerprint> FingerprintFd(int fd, const std::string& name);

enum class RecordKind { kFolder, kFile, kBackup, kBlank };

struct LogRecord {
    RecordKind kind = RecordKind::kBlank;
    std::string command;    // the word as written
    std::string path;       // FOLDER and FILE: the operand; BACKUP: the backup path
    std::string valueName;  // BACKUP: the value restored ("(Default)" for the default)
    std::optional<Fingerprint> fingerprint;
    // A fingerprint was written but cannot be read: the record proves nothing.
    bool badFingerprint = false;
    // The line ended with a line terminator. Only the last line can lack one:
    // the writer puts whole lines, so a line without one was torn by a crash.
    bool terminated = true;
    std::size_t line = 0;  // 1-based
};

// Splits the log into records in file order. A line ends at CR, LF, CR LF
// or the end of the text; an empty line between two terminators is a blank
// record. The command is the text up to the first space; the operand is the
// rest after the spaces. Problems (over-long lines, too many records) are
// reported and the offending part dropped.
struct ParsedLog {
    std::vector<LogRecord> records;
    std::vector<std::string> problems;
};
ParsedLog ParseInstallLog(std::string_view text);

// The text of one record, without its line feed. Paths holding a line
// terminator or a tab cannot be written and give empty text.
std::string FolderRecord(std::string_view path);
std::string FileRecord(std::string_view path, const std::optional<Fingerprint>& fingerprint = {});
std::string BackupRecord(std::string_view valueName, std::string_view backupPath);

// Appends records to a log file, each flushed to disk before Append returns.
class LogWriter {
public:
    LogWriter() = default;
    ~LogWriter();
    LogWriter(const LogWriter&) = delete;
    LogWriter& operator=(const LogWriter&) = delete;

    // Opens (creating) the log for appending; a symbolic link there is refused.
    Result<std::monostate> Open(const std::string& path);
    bool IsOpen() const { return m_fd >= 0; }
    const std::string& path() const { return m_path; }
    // Writes the record and a line feed, then fdatasync. Empty text fails.
    Result<std::monostate> Append(std::string_view record);
    void Close();

private:
    int m_fd = -1;
    std::string m_path;
};

// A registry path of the log: "HKEY_CLASSES_ROOT\\.avi\\MorventBackup". For a
// value, the last component is the value's name ("(Default)" names the
// default value, given back as ""); for a key, the whole path below the root
// is the key. Nothing when the root is not one of the four names.
struct RegistryPath {
    registry::Root root = registry::Root::kCurrentUser;
    std::string key;
    std::string value;
};
std::optional<RegistryPath> ParseRegistryValuePath(std::string_view path);
std::optional<RegistryPath> ParseRegistryKeyPath(std::string_view path);
bool IsRegistryPath(std::string_view path);

}  // namespace morvent::install
