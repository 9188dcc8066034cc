#include "platform/instance.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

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

// Serialises the check-remove-bind of two copies starting at once.
class FileLock {
public:
    explicit FileLock(const std::string& path)
        : m_fd(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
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

}  // namespace

std::string SocketPath(std::string_view className) {
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/') {
        struct stat st;
        if (stat(runtime, &st) == 0 && S_ISDIR(st.st_mode)) {
            return std::string(runtime) + "/" + std::string(className) + ".socket";
        }
    }
    // The temp folder is shared between users: the user id keeps copies of
    // different users apart.
    return shell::TempFolder() + "/" + std::string(className) + "-" + std::to_string(getuid()) +
           ".socket";
}

bool IsRunning(std::string_view className) {
    int fd = Connect(SocketPath(className));
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

bool Notify(std::string_view className, std::string_view line) {
    int fd = Connect(SocketPath(className));
    if (fd < 0)
        return false;
    std::string text(line.substr(0, kMaxNotificationBytes - 1));
    text += '\n';
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    close(fd);
    return done == text.size();
}

Result<std::unique_ptr<InstanceServer>> InstanceServer::Listen(std::string_view className,
                                                               Handler handler) {
    std::string path = SocketPath(className);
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
            return Error("already running", path);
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
    if (listen(fd, 8) != 0) {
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
        // Only this user's programs may notify (or close) the player; the
        // socket's mode says the same, but the temp folder is shared.
        ucred cred{};
        socklen_t len = sizeof(cred);
        if (getsockopt(peer, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != getuid()) {
            close(peer);
            continue;
        }
        // A peer that never writes must not hold the listener: wait briefly.
        std::string line;
        char buf[kMaxNotificationBytes];
        for (int waited = 0; waited < 10 && line.size() < kMaxNotificationBytes;) {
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
            ssize_t n = recv(peer, buf, sizeof(buf) - line.size(), 0);
            if (n <= 0)
                break;
            line.append(buf, static_cast<std::size_t>(n));
            if (line.find('\n') != std::string::npos)
                break;
        }
        close(peer);
        std::size_t eol = line.find('\n');
        if (eol == std::string::npos)
            continue;  // incomplete: ignored
        line.resize(eol);
        if (m_handler)
            m_handler(line);
    }
}

}  // namespace morvent::instance
