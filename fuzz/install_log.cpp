// Fuzzes the install-log reader, which the uninstaller runs on whatever file
// lies beside it. Every record must be whole (no line break inside), within
// the limits, and a file or folder record written back must read the same.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "install/extensions.h"
#include "install/install_log.h"

using namespace morvent::install;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    ParsedLog log = ParseInstallLog(text);
    if (log.records.size() > kMaxLogRecords)
        std::abort();
    for (std::size_t i = 0; i < log.records.size(); ++i) {
        const LogRecord& r = log.records[i];
        if (r.path.find_first_of("\r\n") != std::string::npos ||
            r.command.find_first_of("\r\n ") != std::string::npos || r.path.size() > kMaxRecordBytes)
            std::abort();
        if (r.fingerprint && (r.badFingerprint || r.fingerprint->sha256.size() != 64))
            std::abort();
        // Only the last record may lack its line end.
        if (!r.terminated && i + 1 != log.records.size())
            std::abort();
        if (IsRegistryPath(r.path)) {
            ParseRegistryValuePath(r.path);
            ParseRegistryKeyPath(r.path);
        }
        FindExtension(r.valueName);
        std::string again;
        if (r.kind == RecordKind::kFile && r.path.find('\t') == std::string::npos)
            again = FileRecord(r.path, r.fingerprint);
        else if (r.kind == RecordKind::kFolder && r.command == "FOLDER" && r.path.find('\t') == std::string::npos)
            again = FolderRecord(r.path);
        if (again.empty() || r.path.empty() || r.path.front() == ' ')
            continue;
        ParsedLog back = ParseInstallLog(again + "\n");
        if (back.records.size() != 1 || back.records[0].path != r.path ||
            back.records[0].fingerprint != r.fingerprint || back.records[0].kind != r.kind)
            std::abort();
    }
    return 0;
}
