#include "platform/file_io.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>

namespace morvent::fileio {

namespace {

std::string SysError(const char* what) {
    return std::string(what) + " (" + strerror(errno) + ")";
}

// The process umask, read without changing it: umask() itself would have to
// set a value, which races with other threads creating files.
mode_t CurrentUmask() {
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line)) {
        if (line.rfind("Umask:", 0) == 0) {
            return static_cast<mode_t>(strtoul(line.c_str() + 6, nullptr, 8)) & 0777;
        }
    }
    return 022;
}

// The file that a write really replaces: the target of a symbolic link (so
// that the link survives), else the path itself.
std::string ResolveTarget(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        std::unique_ptr<char, decltype(&free)> real(realpath(path.c_str(), nullptr), &free);
        if (real)
            return real.get();
    }
    return path;
}

bool WriteAll(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

Status WriteFileAtomic(const std::string& path, std::string_view bytes) {
    if (path.empty())
        return Error("cannot write a file without a name");
    const std::string target = ResolveTarget(path);
    const std::size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    if (name.empty())
        return Error("cannot write a file without a name", path);

    struct stat old;
    const bool exists = stat(target.c_str(), &old) == 0;
    if (exists && S_ISDIR(old.st_mode))
        return Error("cannot replace a folder with a file", path);

    // A hidden name in the same folder: rename() is only atomic within one
    // file system, and a leftover after a crash does not look like a real file.
    std::string tmp =
        (slash == std::string::npos ? std::string() : folder) + "." + name + ".XXXXXX";
    int fd = mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0)
        return Error(SysError("cannot create a temporary file"), path);

    const mode_t mode = exists ? (old.st_mode & 07777) : (0666 & ~CurrentUmask());
    bool ok = true;
    std::string failure;
    if (fchmod(fd, mode) != 0) {
        // Permissions are secondary; the content is what must not be lost.
    }
    if (!WriteAll(fd, bytes)) {
        ok = false;
        failure = SysError("cannot write");
    } else if (fsync(fd) != 0) {
        ok = false;
        failure = SysError("cannot flush to disk");
    }
    if (close(fd) != 0 && ok) {
        ok = false;
        failure = SysError("cannot close");
    }
    if (ok && rename(tmp.c_str(), target.c_str()) != 0) {
        ok = false;
        failure = SysError("cannot replace");
    }
    if (!ok) {
        unlink(tmp.c_str());
        return Error(failure, path);
    }
    // Makes the rename durable; some file systems refuse fsync on a folder,
    // and the content is already safe either way.
    int dfd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return std::monostate{};
}

bool IsRegularFile(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

Result<std::string> ReadFilePrefix(const std::string& path, std::size_t maxBytes) {
    // O_NONBLOCK: opening a FIFO without a writer would otherwise wait forever.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return Error(SysError("cannot open"), path);
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return Error("not a regular file", path);
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);

    std::string out;
    std::size_t want = maxBytes;
    if (S_ISREG(st.st_mode) && st.st_size >= 0 && static_cast<std::uint64_t>(st.st_size) < want) {
        want = static_cast<std::size_t>(st.st_size);
    }
    out.reserve(want);
    char buf[65536];
    while (out.size() < maxBytes) {
        const std::size_t chunk = std::min(sizeof buf, maxBytes - out.size());
        ssize_t n = read(fd, buf, chunk);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            std::string failure = SysError("cannot read");
            close(fd);
            return Error(failure, path);
        }
        if (n == 0)
            break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    close(fd);
    return out;
}

}  // namespace morvent::fileio
