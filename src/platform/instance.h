#pragma once
// Single instance: the first copy of the player listens on a per-user Unix
// socket named after its main window class; a later copy finds it by
// connecting there and notifies it with one short line. This stands in for
// looking up a window of that class on the desktop and sending it a message.
//
// The socket lives in $XDG_RUNTIME_DIR (private to the user), else in the
// temp folder with the user id in its name. A socket file left behind by a
// copy that crashed refuses connections; the next copy removes it and takes
// its place, under a lock file so that two copies starting together do not
// remove each other's fresh socket.
//
// Threads: an InstanceServer is made and destroyed on one thread; its
// listener thread hands each notification to the callback, on that listener
// thread. The free functions may be called from any thread.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/thread.h"

namespace morvent::instance {

// Longest notification line read from a peer; the rest is dropped.
inline constexpr std::size_t kMaxNotificationBytes = 64;

// The socket path for a class name in the current environment.
std::string SocketPath(std::string_view className);

// True when a live copy listens on the socket of this class.
bool IsRunning(std::string_view className);

// Sends one notification line (a command number, or "close") to the running
// copy without waiting for it to be handled. False when no copy listens.
bool Notify(std::string_view className, std::string_view line);

class InstanceServer {
public:
    // Receives each notification line (without its line feed).
    using Handler = std::function<void(const std::string& line)>;

    // Listens on the class's socket. Fails when another live copy already
    // listens there ("already running") or the socket cannot be made.
    static Result<std::unique_ptr<InstanceServer>> Listen(std::string_view className,
                                                          Handler handler);
    ~InstanceServer();  // stops the listener and removes the socket file
    InstanceServer(const InstanceServer&) = delete;
    InstanceServer& operator=(const InstanceServer&) = delete;

    const std::string& path() const { return m_path; }

private:
    InstanceServer(std::string path, int fd, Handler handler);
    void Serve(const WorkerThread::Token& token);

    std::string m_path;
    int m_fd;                   // the listening socket; owned, closed after the listener ends
    std::uint64_t m_inode = 0;  // of the socket file we bound
    Handler m_handler;
    std::unique_ptr<WorkerThread> m_thread;
};

}  // namespace morvent::instance
