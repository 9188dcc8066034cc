#pragma once
// Single instance: the first copy of the player listens on a per-user Unix
// socket named after its main window class; a later copy finds it by
// connecting there and notifies it with one short line, or hands it its
// whole command line. This stands in for looking up a window of that class
// on the desktop and sending it a message.
//
// The socket lives in $XDG_RUNTIME_DIR when that is the user's private
// folder, else in a private folder of ours in the temp folder (mode 0700,
// checked to be ours); both ends check that the other runs as the same user.
// Its name carries the class and a key of the configuration folder, so a
// copy with other settings (another HOME) is a player of its own. Claiming
// it is atomic (bind): of copies started together exactly one listens. A
// socket file left behind by a copy that crashed refuses connections; the
// next copy removes it and takes its place, under a lock file so that two
// copies starting together do not remove each other's fresh socket.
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
// Longest command line a copy may hand over.
inline constexpr std::size_t kMaxForwardedBytes = 4u << 20;
// How long a sender waits for the player to take its message.
inline constexpr int kDeliveryTimeoutMs = 5000;
// The first line of a forwarded command line.
inline constexpr const char* kForwardPrefix = "forward";
// Listen's error text when another live copy already listens.
inline constexpr const char* kAlreadyRunning = "already running";

// The socket path for a class name in the current environment; empty when
// no private folder can be had (then every copy runs on its own).
std::string SocketPath(std::string_view className);

// True when a live copy listens on the socket of this class.
bool IsRunning(std::string_view className);

// Sends one notification line (a command number, or "close") to the running
// copy; returns once the copy has read it, without waiting for it to be
// handled. False when no copy listens or it did not take the line.
bool Notify(std::string_view className, std::string_view line);

// Hands a command line to the running copy, whole; returns once the copy has
// read it. Each hand-over arrives once, in the order the copy accepts them.
bool Forward(std::string_view className, std::string_view commandLine);

class InstanceServer {
public:
    // Receives each notification line (without its line feed) with an empty
    // text, or kForwardPrefix with a forwarded command line.
    using Handler = std::function<void(const std::string& line, const std::string& text)>;

    // Listens on the class's socket. Fails when another live copy already
    // listens there (kAlreadyRunning) or the socket cannot be made.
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
