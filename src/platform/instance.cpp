#include "platform/instance.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/shell.h"

namespace morvent::instance {

namespace {

bool MakeAddress(const std::string& path, sockaddr_un* addr) {
    std::memset(addr, 0, sizeof(*addr));
    addr->sun_family = AF_UNIX;
    if (path.size() >= sizeof(addr->sun_path))
        return false;
    std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
    return true;
}

// A connected socket to the path, or -1 (errno tells why).
int Connect(const std::string& path) {
    sockaddr_un addr;
    if (!MakeAddress(path, &addr)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        int e = errno;
        close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

// Serialises the check-remove-bind of two copies starting at once. The lock
// file sits in our private folder; it is still opened without following a
// link and only as a regular file of ours.
class FileLock {
public:
    explicit FileLock(const std::string& path)
        : m_fd(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)) {
        struct stat st;
        if (m_fd >= 0 && (fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != getuid())) {
            close(m_fd);
            m_fd = -1;
        }
        if (m_fd >= 0)
            flock(m_fd, LOCK_EX);
    }
    ~FileLock() {
        if (m_fd >= 0)
            close(m_fd);  // releases the lock
    }

private:
    int m_fd;
};

// Whether path is a folder of ours that nobody else may enter.
bool PrivateFolder(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() &&
           (st.st_mode & 077) == 0;
}

// The folder the sockets live in: $XDG_RUNTIME_DIR when it is the user's
// private folder, else a private folder of ours in the temp folder (made
// with mode 0700 and checked, so that another user cannot plant a socket, a
// link or a lock file where we look). Empty when neither can be had.
std::string SocketFolder() {
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/' && PrivateFolder(runtime))
        return runtime;
    const std::string own = shell::TempFolder() + "/morvent-" + std::to_string(getuid());
    if (mkdir(own.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    return PrivateFolder(own) ? own : std::string();
}

// FNV-1a of the configuration folder: copies with different settings (another
// HOME or XDG_CONFIG_HOME) are different players.
std::string ConfigurationKey() {
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : shell::ConfigHome()) {
        h ^= c;
        h *= 1099511628211ull;
    }
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
    return hex;
}

// Whether the peer of a connected socket runs as this user.
bool PeerIsUs(int fd) {
    ucred cred{};
    socklen_t len = sizeof(cred);
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == getuid();
}

bool SendAll(int fd, std::string_view text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Sends a message and waits until the player has read it whole (it closes
// its end then), so that a copy exits only after its hand-over arrived.
bool Deliver(std::string_view className, std::string_view message) {
    int fd = Connect(SocketPath(className));
    if (fd < 0)
        return false;
    bool ok = PeerIsUs(fd) && SendAll(fd, message);
    if (ok) {
        shutdown(fd, SHUT_WR);
        char c;
        pollfd p{fd, POLLIN, 0};
        ok = poll(&p, 1, kDeliveryTimeoutMs) > 0 && recv(fd, &c, 1, 0) == 0;
    }
    close(fd);
    return ok;
}

}  // namespace

std::string SocketPath(std::string_view className) {
    const std::string folder = SocketFolder();
    if (folder.empty())
        return {};
    return folder + "/" + std::string(className) + "-" + ConfigurationKey() + ".socket";
}

bool IsRunning(std::string_view className) {
    int fd = Connect(SocketPath(className));
    if (fd < 0)
        return false;
    const bool ours = PeerIsUs(fd);
    close(fd);
    return ours;
}

bool Notify(std::string_view className, std::string_view line) {
    std::string text(line.substr(0, kMaxNotificationBytes - 1));
    text += '\n';
    return Deliver(className, text);
}

bool Forward(std::string_view className, std::string_view commandLine) {
    if (commandLine.size() > kMaxForwardedBytes)
        return false;
    std::string text(kForwardPrefix);
    text += '\n';
    text += commandLine;
    return Deliver(className, text);
}

Result<std::unique_ptr<InstanceServer>> InstanceServer::Listen(std::string_view className,
                                                               Handler handler) {
    std::string path = SocketPath(className);
    if (path.empty())
        return Error("no private folder for the socket", shell::TempFolder());
    sockaddr_un addr;
    if (!MakeAddress(path, &addr))
        return Error("socket path too long", path);
    FileLock lock(path + ".lock");
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return Error(std::string("cannot create socket: ") + strerror(errno), path);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        if (errno != EADDRINUSE) {
            int e = errno;
            close(fd);
            return Error(std::string("cannot bind socket: ") + strerror(e), path);
        }
        int peer = Connect(path);
        if (peer >= 0) {
            close(peer);
            close(fd);
            return Error(kAlreadyRunning, path);
        }
        // Nobody listens: a crashed copy left its socket file. Only a socket
        // is removed; any other file there is not ours to delete.
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || unlink(path.c_str()) != 0 ||
            bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
            int e = errno;
            close(fd);
            return Error(std::string("cannot take over stale socket: ") + strerror(e), path);
        }
    }
    chmod(path.c_str(), 0600);
    if (listen(fd, 64) != 0) {
        int e = errno;
        close(fd);
        unlink(path.c_str());
        return Error(std::string("cannot listen: ") + strerror(e), path);
    }
    std::unique_ptr<InstanceServer> server(new InstanceServer(path, fd, std::move(handler)));
    struct stat bound;
    if (stat(path.c_str(), &bound) == 0)
        server->m_inode = bound.st_ino;
    InstanceServer* self = server.get();
    server->m_thread = std::make_unique<WorkerThread>(
        [self](const WorkerThread::Token& token) { self->Serve(token); });
    server->m_thread->Resume();
    return server;
}

InstanceServer::InstanceServer(std::string path, int fd, Handler handler)
    : m_path(std::move(path)), m_fd(fd), m_handler(std::move(handler)) {}

InstanceServer::~InstanceServer() {
    if (m_thread)
        m_thread->Join();
    // Remove the file only while it is still the socket we bound: a copy
    // that took over after us must keep its own.
    struct stat there;
    if (stat(m_path.c_str(), &there) == 0 && S_ISSOCK(there.st_mode) && there.st_ino == m_inode) {
        unlink(m_path.c_str());
    }
    close(m_fd);
}

void InstanceServer::Serve(const WorkerThread::Token& token) {
    while (token.KeepRunning()) {
        pollfd p{m_fd, POLLIN, 0};
        // Wake up now and then to see the stop flag.
        int r = poll(&p, 1, 100);
        if (r <= 0)
            continue;
        int peer = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer < 0)
            continue;
        // Only this user's programs may notify (or close) the player.
        if (!PeerIsUs(peer)) {
            close(peer);
            continue;
        }
        // A peer that never writes must not hold the listener: it has a
        // second of silence at most. The message ends when the peer shuts
        // its side (a forwarded command line) or at the first line feed (a
        // notification).
        std::string message;
        char buf[4096];
        bool whole = false;
        for (int waited = 0; waited < 10 && message.size() <= kMaxForwardedBytes + 64;) {
            pollfd q{peer, POLLIN, 0};
            int pr = poll(&q, 1, 100);
            if (pr == 0) {
                ++waited;
                continue;
            }
            if (pr < 0 && errno == EINTR)
                continue;
            if (pr < 0)
                break;
            ssize_t n = recv(peer, buf, sizeof buf, 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                whole = n == 0;
                break;
            }
            message.append(buf, static_cast<std::size_t>(n));
            if (message.rfind(kForwardPrefix, 0) != 0 && message.find('\n') != std::string::npos) {
                whole = true;
                break;
            }
        }
        // Closing tells the sender that its message was read.
        close(peer);
        if (!whole || !m_handler)
            continue;
        if (message.rfind(std::string(kForwardPrefix) + "\n", 0) == 0) {
            m_handler(kForwardPrefix, message.substr(std::string_view(kForwardPrefix).size() + 1));
        } else if (std::size_t eol = message.find('\n'); eol != std::string::npos) {
            message.resize(std::min(eol, kMaxNotificationBytes));
            m_handler(message, std::string());
        }
    }
}

}  // namespace morvent::instance
