/*
 * Reads and writes the install log and fingerprints installed files. Record builders turn a path
 * into one line of text, and they return empty text for a path a line cannot hold.
 * LogWriter::Append then rejects that empty text, so an unwritable path fails before anything is
 * changed. ParseInstallLog splits log text back into typed records, and a self-contained SHA-256
 * supplies the fingerprints. The registry path helpers split a logged path into root, key and
 * value name for the uninstaller's registry calls.
 */
#include "install/install_log.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace morvent::install {

namespace {

// SHA-256 (FIPS 180-4), small and self-contained: the uninstaller links no
// crypto library for the one hash it needs.
class Sha256 {
public:
    // Input is gathered into the 64-byte block, and Compress runs each time the block fills.
    // m_total counts every byte, padding included, which is why HexDigest reads it before padding.
    void Update(const std::uint8_t* p, std::size_t n) {
        m_total += n;
        while (n > 0) {
            std::size_t take = std::min(n, 64 - m_used);
            std::memcpy(m_block.data() + m_used, p, take);
            m_used += take;
            p += take;
            n -= take;
            if (m_used == 64) {
                Compress(m_block.data());
                m_used = 0;
            }
        }
    }
    // Finishing pads the state in place, so it must be called only once per object. The bit length
    // is captured first: for a 3-byte message, 0x80 makes 4 bytes, zeros fill to 56, and the
    // 8-byte length 24 completes one block.
    std::string HexDigest() {
        const std::uint64_t bits = m_total * 8;
        const std::uint8_t one = 0x80, zero = 0;
        Update(&one, 1);
        while (m_used != 56) Update(&zero, 1);
        std::uint8_t len[8];
        // The length is stored big-endian: len[0] holds the top byte.
        for (int i = 0; i < 8; ++i) len[i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
        Update(len, 8);
        static const char* digits = "0123456789abcdef";
        std::string out;
        for (std::uint32_t v : m_h)
            for (int s = 28; s >= 0; s -= 4) out += digits[(v >> s) & 15];
        return out;
    }

private:
    // Called only with counts from 2 to 25.
    static std::uint32_t Rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
    void Compress(const std::uint8_t* b) {
        static constexpr std::uint32_t k[64] = {
            0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
            0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
            0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
            0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
            0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
            0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
            0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
            0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
            0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
            0xc67178f2};
        std::uint32_t w[64];
        // Words are read big-endian from the block.
        for (int i = 0; i < 16; ++i)
            w[i] = (std::uint32_t(b[4 * i]) << 24) | (std::uint32_t(b[4 * i + 1]) << 16) |
                   (std::uint32_t(b[4 * i + 2]) << 8) | b[4 * i + 3];
        // Expands the 16 block words into the 64-entry schedule, each from four earlier entries.
        for (int i = 16; i < 64; ++i) {
            std::uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            std::uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        // Working copies; the results are added back into m_h only after all 64 rounds.
        std::uint32_t a = m_h[0], bb = m_h[1], c = m_h[2], d = m_h[3], e = m_h[4], f = m_h[5],
                      g = m_h[6], h = m_h[7];
        for (int i = 0; i < 64; ++i) {
            std::uint32_t t1 =
                h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
            std::uint32_t t2 =
                (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & bb) ^ (a & c) ^ (bb & c));
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = bb;
            bb = a;
            a = t1 + t2;
        }
        m_h[0] += a;
        m_h[1] += bb;
        m_h[2] += c;
        m_h[3] += d;
        m_h[4] += e;
        m_h[5] += f;
        m_h[6] += g;
        m_h[7] += h;
    }

    std::array<std::uint32_t, 8> m_h = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                        0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::array<std::uint8_t, 64> m_block{};
    // m_used is the fill of m_block, from 0 to 63 between calls.
    std::size_t m_used = 0;
    std::uint64_t m_total = 0;
};

bool Printable(std::string_view path) {
    // Tab separates the fingerprint and CR or LF would end the record, so a path holding one
    // cannot be logged.
    return path.find_first_of("\r\n\t") == std::string_view::npos;
}

// "<size> <64 hex digits>", nothing else.
std::optional<Fingerprint> ParseFingerprint(std::string_view text) {
    std::size_t sp = text.find(' ');
    // The size must be 1 to 20 digits, since 20 is the most a 64-bit number has.
    if (sp == 0 || sp == std::string_view::npos || sp > 20)
        return std::nullopt;
    Fingerprint f;
    for (char c : text.substr(0, sp)) {
        if (c < '0' || c > '9')
            return std::nullopt;
        // Stops before the multiplication can overflow. f.size is at most
        // kMaxFingerprintedBytes*10 before it is multiplied by 10, which fits easily in 64 bits.
        if (f.size > (kMaxFingerprintedBytes * 10))
            return std::nullopt;
        f.size = f.size * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (f.size > kMaxFingerprintedBytes)
        return std::nullopt;
    std::string_view hex = text.substr(sp + 1);
    // The hash must be exactly 64 lower-case hex digits. Upper case is refused, matching what
    // HexDigest writes.
    if (hex.size() != 64)
        return std::nullopt;
    for (char c : hex)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return std::nullopt;
    f.sha256 = std::string(hex);
    return f;
}

std::string_view SkipSpaces(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    return s;
}

}  // namespace

std::string Sha256Hex(std::span<const std::uint8_t> bytes) {
    Sha256 h;
    h.Update(bytes.data(), bytes.size());
    return h.HexDigest();
}

Fingerprint FingerprintOf(std::string_view bytes) {
    return {bytes.size(),
            Sha256Hex({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()})};
}

Result<Fingerprint> FingerprintFile(const std::string& path) {
    // O_NOFOLLOW refuses a symbolic link. O_NONBLOCK keeps a FIFO at the path from blocking the
    // open before FingerprintFd rejects it as not regular.
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return Error(std::string("cannot open: ") + std::strerror(errno), path);
    auto r = FingerprintFd(fd, path);
    close(fd);
    return r;
}

Result<Fingerprint> FingerprintFd(int fd, const std::string& path) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return Error("not a regular file", path);
    // The stat size is checked first to refuse large files without reading. The loop checks again
    // because the file can grow while it is being read.
    if (static_cast<std::uint64_t>(st.st_size) > kMaxFingerprintedBytes)
        return Error("file too large to fingerprint", path);
    Sha256 h;
    std::uint64_t total = 0;
    std::uint8_t buf[65536];
    for (;;) {
        // pread at the running offset reads from byte 0 whatever the descriptor's position, and it
        // does not move that position.
        ssize_t n = pread(fd, buf, sizeof buf, static_cast<off_t>(total));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return Error(std::string("cannot read: ") + std::strerror(errno), path);
        if (n == 0)
            break;
        total += static_cast<std::uint64_t>(n);
        if (total > kMaxFingerprintedBytes)
            return Error("file too large to fingerprint", path);
        h.Update(buf, static_cast<std::size_t>(n));
    }
    return Fingerprint{total, h.HexDigest()};
}

ParsedLog ParseInstallLog(std::string_view text) {
    ParsedLog out;
    // Over-long text is cut rather than refused, so the uninstaller can still undo what the first
    // kMaxLogBytes name.
    if (text.size() > kMaxLogBytes) {
        out.problems.push_back("the log is larger than " + std::to_string(kMaxLogBytes) +
                               " bytes; only its start is read");
        text = text.substr(0, kMaxLogBytes);
    }
    std::size_t lineNo = 0;
    while (!text.empty()) {
        std::size_t end = text.find_first_of("\r\n");
        std::string_view line = text.substr(0, end);
        bool terminated = end != std::string_view::npos;
        if (!terminated) {
            text = {};
        } else {
            std::size_t skip =
                (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1;
            text.remove_prefix(end + skip);
        }
        ++lineNo;
        // Checked after the line is consumed. A skipped over-long line still advances lineNo but
        // is not counted as a record.
        if (out.records.size() >= kMaxLogRecords) {
            out.problems.push_back("more than " + std::to_string(kMaxLogRecords) +
                                   " records; the rest is not read");
            break;
        }
        if (line.size() > kMaxRecordBytes) {
            out.problems.push_back("line " + std::to_string(lineNo) + " is too long; skipped");
            continue;
        }
        LogRecord r;
        r.line = lineNo;
        r.terminated = terminated;
        std::size_t sp = line.find(' ');
        r.command = std::string(line.substr(0, sp));
        std::string_view operand =
            sp == std::string_view::npos ? std::string_view() : SkipSpaces(line.substr(sp));
        // A line of spaces only is blank too.
        if (r.command.empty() && operand.empty()) {
            r.kind = RecordKind::kBlank;
        } else if (r.command == "FOLDER" || r.command == "KEY" || r.command == "DIRECTORY") {
            r.kind = RecordKind::kFolder;
            r.path = std::string(operand);
        } else if (r.command == "BACKUP") {
            r.kind = RecordKind::kBackup;
            std::size_t vs = operand.find(' ');
            // The value name ends at the first space, which is why BackupRecord refuses names that
            // hold one.
            r.valueName = std::string(operand.substr(0, vs));
            r.path = vs == std::string_view::npos ? std::string()
                                                  : std::string(SkipSpaces(operand.substr(vs)));
        } else {
            r.kind = RecordKind::kFile;
            std::size_t tab = operand.find('\t');
            r.path = std::string(operand.substr(0, tab));
            if (tab != std::string_view::npos) {
                r.fingerprint = ParseFingerprint(operand.substr(tab + 1));
                // With no tab, the record simply has no fingerprint. A tab followed by text that
                // does not parse sets badFingerprint instead.
                r.badFingerprint = !r.fingerprint;
            }
        }
        out.records.push_back(std::move(r));
    }
    return out;
}

std::string FolderRecord(std::string_view path) {
    if (path.empty() || !Printable(path))
        return {};
    return "FOLDER " + std::string(path);
}

std::string FileRecord(std::string_view path, const std::optional<Fingerprint>& fingerprint) {
    if (path.empty() || !Printable(path))
        return {};
    // Three spaces make "FILE" as wide as "FOLDER " and "BACKUP ".
    std::string r = "FILE   " + std::string(path);
    if (fingerprint)
        r += "\t" + std::to_string(fingerprint->size) + " " + fingerprint->sha256;
    return r;
}

std::string BackupRecord(std::string_view valueName, std::string_view backupPath) {
    if (valueName.empty() || backupPath.empty() || !Printable(backupPath) ||
        valueName.find_first_of(" \r\n\t") != std::string_view::npos)
        return {};
    return "BACKUP " + std::string(valueName) + " " + std::string(backupPath);
}

LogWriter::~LogWriter() {
    Close();
}

// Close runs first, so reopening releases the previous descriptor. On failure the writer stays
// closed.
Result<std::monostate> LogWriter::Open(const std::string& path) {
    Close();
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return Error(std::string("cannot open the install log: ") + std::strerror(errno), path);
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return Error("the install log is not a regular file", path);
    }
    // A log that a crash cut inside a line gets its line ended first, so the
    // torn record stays on a line of its own.
    if (st.st_size > 0) {
        // The write descriptor is write-only, so the last byte is read through a second
        // descriptor. If it cannot be read, last stays '\n' and nothing is added.
        int rfd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        char last = '\n';
        if (rfd >= 0) {
            if (pread(rfd, &last, 1, st.st_size - 1) != 1)
                last = '\n';
            close(rfd);
        }
        if (last != '\n' && write(fd, "\n", 1) != 1) {
            close(fd);
            return Error("cannot write the install log", path);
        }
    }
    m_fd = fd;
    m_path = path;
    return std::monostate{};
}

Result<std::monostate> LogWriter::Append(std::string_view record) {
    if (m_fd < 0)
        return Error("the install log is not open");
    // Empty text is what the record builders return for an unwritable path, so this refuses the
    // record before the change it describes is made.
    if (record.empty())
        return Error("a path the install log cannot hold (tab or line break in it)", m_path);
    std::string line(record);
    line += '\n';
    std::size_t done = 0;
    while (done < line.size()) {
        // Short writes continue from where they stopped; EINTR retries, and zero or an error
        // fails.
        ssize_t n = write(m_fd, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return Error(std::string("cannot write the install log: ") + std::strerror(errno),
                         m_path);
        done += static_cast<std::size_t>(n);
    }
    // The record must be on disk before Append returns, so the caller makes the change only after
    // it is durable.
    if (fdatasync(m_fd) != 0)
        return Error(std::string("cannot flush the install log: ") + std::strerror(errno), m_path);
    return std::monostate{};
}

void LogWriter::Close() {
    if (m_fd >= 0)
        close(m_fd);
    // Safe to call twice: m_fd becomes -1 whether or not it was open.
    m_fd = -1;
}

bool IsRegistryPath(std::string_view path) {
    // Any path starting with "HKEY_" counts, even one whose root ParseRoot would not accept.
    return path.rfind("HKEY_", 0) == 0;
}

std::optional<RegistryPath> ParseRegistryKeyPath(std::string_view path) {
    // The root is the text before the first backslash; with no backslash the whole path is the
    // root and key stays empty. "HKEY_CLASSES_ROOT\.avi\" gives key ".avi", because trailing
    // backslashes are dropped.
    std::size_t sep = path.find('\\');
    RegistryPath r;
    if (!registry::ParseRoot(path.substr(0, sep), &r.root))
        return std::nullopt;
    if (sep != std::string_view::npos)
        r.key = std::string(path.substr(sep + 1));
    while (!r.key.empty() && r.key.back() == '\\') r.key.pop_back();
    return r;
}

std::optional<RegistryPath> ParseRegistryValuePath(std::string_view path) {
    // Splits at the last backslash. "HKEY_CLASSES_ROOT\.avi\MorventBackup" gives key ".avi" and
    // value "MorventBackup", and a bare root with no backslash gives nothing.
    std::size_t last = path.rfind('\\');
    if (last == std::string_view::npos)
        return std::nullopt;
    auto r = ParseRegistryKeyPath(path.substr(0, last));
    if (!r)
        return std::nullopt;
    std::string_view name = path.substr(last + 1);
    r->value = name == "(Default)" ? std::string() : std::string(name);
    return r;
}

}  // namespace morvent::install
