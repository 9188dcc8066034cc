#pragma once
// The session message bus (D-Bus): one connection, a well-known name, objects
// whose method calls are answered by a handler, and signals. This stands in
// for nothing of the original desktop; it is how a Linux desktop's media
// keys, applets and tools such as playerctl reach a player.
//
// Values are a small typed model of what the player publishes: booleans,
// 64-bit integers, doubles, strings, object paths, string lists and
// string-keyed dictionaries of values ("a{sv}"); a method call's arguments
// arrive in the same model (variants unwrapped).
//
// Threads: a Connection is used from one thread, the one that calls
// Dispatch; handlers run inside Dispatch, on that thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/error.h"

namespace morvent::bus {

struct ObjectPath {
    std::string path;
    friend bool operator==(const ObjectPath&, const ObjectPath&) = default;
};

struct Value;
using Dict = std::vector<std::pair<std::string, Value>>;
using StringList = std::vector<std::string>;

struct Value {
    std::variant<bool, std::int32_t, std::int64_t, double, std::string, ObjectPath, StringList,
                 Dict>
        v;
    Value() : v(false) {}
    template <typename T>
    Value(T x) : v(std::move(x)) {}
    Value(const char* s) : v(std::string(s)) {}
};

// Looks a key up in a dictionary; null when absent.
const Value* Find(const Dict& dict, const std::string& key);

// An incoming method call.
struct Call {
    std::string path;
    std::string interface;  // may be empty: the caller did not say
    std::string member;
    std::vector<Value> args;
};

// The answer to a call: values, or an error (name and text).
struct Reply {
    std::vector<Value> values;
    std::string errorName;
    std::string errorText;
    static Reply Error(std::string name, std::string text) {
        Reply r;
        r.errorName = std::move(name);
        r.errorText = std::move(text);
        return r;
    }
};

using MethodHandler = std::function<Reply(const Call&)>;

// A method call from its wire form (a whole message as the bus carries it),
// read the way incoming calls are: for tests and fuzzing. Fails on bytes
// that are no valid message, on other message kinds and on arguments of a
// type or size the reader refuses.
Result<Call> DecodeCall(std::span<const std::uint8_t> wire);

// Longest string or list the reader accepts from a peer; a call carrying
// more is answered with an error instead of being copied.
inline constexpr std::size_t kMaxIncomingString = 64 * 1024;
inline constexpr std::size_t kMaxIncomingItems = 1024;

class Connection {
public:
    // Connects to the session bus named by DBUS_SESSION_BUS_ADDRESS (or the
    // user's runtime folder's "bus" socket). Fails without one; it never
    // starts a bus of its own.
    static Result<std::unique_ptr<Connection>> OpenSession();
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Asks for a well-known name; false when another owner holds it.
    bool RequestName(const std::string& name);
    const std::string& Name() const { return m_name; }
    // Serves method calls to path (and below none of it).
    bool RegisterObject(const std::string& path, MethodHandler handler);
    // Sends a signal; false when it could not be queued.
    bool EmitSignal(const std::string& path, const std::string& interface,
                    const std::string& member, const std::vector<Value>& values);
    // Reads what arrived and answers it, without waiting; false once the
    // bus has gone away.
    bool Dispatch();

    struct Impl;

private:
    explicit Connection(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
    std::string m_name;
};

}  // namespace morvent::bus
