/*
 * Translates between the player's Value model and libdbus messages, and wraps a private
 * session-bus connection that routes method calls to a handler per object path. Outgoing values go
 * through Append, which takes each variant's signature from the Value's alternative index.
 * Incoming values go through Read, which widens every integer type to int64 and refuses unknown
 * types, nesting beyond kMaxDepth, and strings or lists over the incoming limits. DecodeCall runs
 * a raw message through the same reading path. A Connection is opened with OpenSession, given
 * names and objects with RequestName and RegisterObject, and then driven by repeated Dispatch
 * calls that feed OnMessage.
 */
#include "platform/bus.h"

#include <dbus/dbus.h>
#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <optional>

namespace morvent::bus {

namespace {

// Nesting a peer may send: variants in dictionaries in variants...
constexpr int kMaxDepth = 8;

// The case order must follow Value's alternatives: bool, int32, int64, double, string, object
// path, string list; any higher index is taken as a dictionary, as Append does.
std::string Signature(const Value& value) {
    switch (value.v.index()) {
        case 0:
            return DBUS_TYPE_BOOLEAN_AS_STRING;
        case 1:
            return DBUS_TYPE_INT32_AS_STRING;
        case 2:
            return DBUS_TYPE_INT64_AS_STRING;
        case 3:
            return DBUS_TYPE_DOUBLE_AS_STRING;
        case 4:
            return DBUS_TYPE_STRING_AS_STRING;
        case 5:
            return DBUS_TYPE_OBJECT_PATH_AS_STRING;
        case 6:
            return "as";
        default:
            return "a{sv}";
    }
}

// Declared ahead because Append and AppendDict call each other for nested dictionaries.
bool Append(DBusMessageIter* it, const Value& value);

bool AppendString(DBusMessageIter* it, int type, const std::string& s) {
    // libdbus takes a string as the address of a const char*, hence the local pointer.
    const char* p = s.c_str();
    return dbus_message_iter_append_basic(it, type, &p);
}

// Writes a{sv}: each entry holds a string key and a variant whose signature comes from Signature.
bool AppendDict(DBusMessageIter* it, const Dict& dict) {
    DBusMessageIter array;
    if (!dbus_message_iter_open_container(it, DBUS_TYPE_ARRAY, "{sv}", &array))
        return false;
    bool ok = true;
    for (const auto& [key, value] : dict) {
        DBusMessageIter entry, variant;
        // Once ok turns false, the remaining steps are skipped by short-circuit and the loop ends.
        ok = ok && dbus_message_iter_open_container(&array, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
        ok = ok && AppendString(&entry, DBUS_TYPE_STRING, key);
        const std::string sig = Signature(value);
        ok = ok &&
             dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, sig.c_str(), &variant);
        ok = ok && Append(&variant, value);
        ok = ok && dbus_message_iter_close_container(&entry, &variant);
        ok = ok && dbus_message_iter_close_container(&array, &entry);
        if (!ok)
            break;
    }
    // The outer array is closed even after a failure; the result is false if either step failed.
    return dbus_message_iter_close_container(it, &array) && ok;
}

bool Append(DBusMessageIter* it, const Value& value) {
    switch (value.v.index()) {
        case 0: {
            // dbus_bool_t is an integer type, so the bool is mapped to TRUE or FALSE.
            dbus_bool_t b = std::get<bool>(value.v) ? TRUE : FALSE;
            return dbus_message_iter_append_basic(it, DBUS_TYPE_BOOLEAN, &b);
        }
        case 1: {
            dbus_int32_t i = std::get<std::int32_t>(value.v);
            return dbus_message_iter_append_basic(it, DBUS_TYPE_INT32, &i);
        }
        case 2: {
            dbus_int64_t i = std::get<std::int64_t>(value.v);
            return dbus_message_iter_append_basic(it, DBUS_TYPE_INT64, &i);
        }
        case 3: {
            double d = std::get<double>(value.v);
            return dbus_message_iter_append_basic(it, DBUS_TYPE_DOUBLE, &d);
        }
        case 4:
            return AppendString(it, DBUS_TYPE_STRING, std::get<std::string>(value.v));
        case 5:
            return AppendString(it, DBUS_TYPE_OBJECT_PATH, std::get<ObjectPath>(value.v).path);
        case 6: {
            DBusMessageIter array;
            if (!dbus_message_iter_open_container(it, DBUS_TYPE_ARRAY, "s", &array))
                return false;
            bool ok = true;
            for (const std::string& s : std::get<StringList>(value.v))
                ok = ok && AppendString(&array, DBUS_TYPE_STRING, s);
            return dbus_message_iter_close_container(it, &array) && ok;
        }
        default:
            return AppendDict(it, std::get<Dict>(value.v));
    }
}

// A null pointer yields an empty string; a string longer than kMaxIncomingString yields nullopt,
// which callers treat as a refused argument.
std::optional<std::string> ReadString(DBusMessageIter* it) {
    const char* p = nullptr;
    dbus_message_iter_get_basic(it, &p);
    if (!p)
        return std::string();
    std::string s(p);
    if (s.size() > kMaxIncomingString)
        return std::nullopt;
    return s;
}

// One value at the iterator; nullopt for a type the model does not hold or
// a value beyond the limits.
std::optional<Value> Read(DBusMessageIter* it, int depth) {
    // Depth grows by one for each variant and each dictionary value, so a peer cannot make the
    // reader recurse without bound.
    if (depth > kMaxDepth)
        return std::nullopt;
    switch (dbus_message_iter_get_arg_type(it)) {
        case DBUS_TYPE_BOOLEAN: {
            dbus_bool_t b = FALSE;
            dbus_message_iter_get_basic(it, &b);
            return Value(b != FALSE);
        }
        // Every integer type is widened to int64 so that handlers need to test one alternative
        // only; even the largest uint32 fits.
        case DBUS_TYPE_BYTE: {
            unsigned char c = 0;
            dbus_message_iter_get_basic(it, &c);
            return Value(static_cast<std::int64_t>(c));
        }
        case DBUS_TYPE_INT16: {
            dbus_int16_t i = 0;
            dbus_message_iter_get_basic(it, &i);
            return Value(static_cast<std::int64_t>(i));
        }
        case DBUS_TYPE_UINT16: {
            dbus_uint16_t i = 0;
            dbus_message_iter_get_basic(it, &i);
            return Value(static_cast<std::int64_t>(i));
        }
        case DBUS_TYPE_INT32: {
            dbus_int32_t i = 0;
            dbus_message_iter_get_basic(it, &i);
            return Value(static_cast<std::int64_t>(i));
        }
        case DBUS_TYPE_UINT32: {
            dbus_uint32_t i = 0;
            dbus_message_iter_get_basic(it, &i);
            return Value(static_cast<std::int64_t>(i));
        }
        case DBUS_TYPE_INT64: {
            dbus_int64_t i = 0;
            dbus_message_iter_get_basic(it, &i);
            return Value(static_cast<std::int64_t>(i));
        }
        case DBUS_TYPE_UINT64: {
            dbus_uint64_t i = 0;
            dbus_message_iter_get_basic(it, &i);
            // Beyond the signed range nothing we publish makes sense: refused.
            if (i > static_cast<dbus_uint64_t>(INT64_MAX))
                return std::nullopt;
            return Value(static_cast<std::int64_t>(i));
        }
        case DBUS_TYPE_DOUBLE: {
            double d = 0;
            dbus_message_iter_get_basic(it, &d);
            return Value(d);
        }
        case DBUS_TYPE_STRING: {
            auto s = ReadString(it);
            if (!s)
                return std::nullopt;
            return Value(std::move(*s));
        }
        case DBUS_TYPE_OBJECT_PATH: {
            auto s = ReadString(it);
            if (!s)
                return std::nullopt;
            return Value(ObjectPath{std::move(*s)});
        }
        // A variant is unwrapped: the caller gets the value inside, not a wrapper.
        case DBUS_TYPE_VARIANT: {
            DBusMessageIter inner;
            dbus_message_iter_recurse(it, &inner);
            return Read(&inner, depth + 1);
        }
        case DBUS_TYPE_ARRAY: {
            const int element = dbus_message_iter_get_element_type(it);
            DBusMessageIter array;
            dbus_message_iter_recurse(it, &array);
            // Only arrays of strings and string-keyed dictionaries are accepted; any other element
            // type reaches the nullopt below.
            if (element == DBUS_TYPE_STRING) {
                StringList list;
                while (dbus_message_iter_get_arg_type(&array) == DBUS_TYPE_STRING) {
                    auto s = ReadString(&array);
                    // The count is checked before each push, so a list holds at most
                    // kMaxIncomingItems strings.
                    if (!s || list.size() >= kMaxIncomingItems)
                        return std::nullopt;
                    list.push_back(std::move(*s));
                    dbus_message_iter_next(&array);
                }
                return Value(std::move(list));
            }
            if (element == DBUS_TYPE_DICT_ENTRY) {
                Dict dict;
                while (dbus_message_iter_get_arg_type(&array) == DBUS_TYPE_DICT_ENTRY) {
                    DBusMessageIter entry;
                    dbus_message_iter_recurse(&array, &entry);
                    // Keys must be strings; the value is read after advancing past the key, and an
                    // entry with no value is refused.
                    if (dbus_message_iter_get_arg_type(&entry) != DBUS_TYPE_STRING ||
                        dict.size() >= kMaxIncomingItems)
                        return std::nullopt;
                    auto key = ReadString(&entry);
                    if (!key || !dbus_message_iter_next(&entry))
                        return std::nullopt;
                    auto value = Read(&entry, depth + 1);
                    if (!value)
                        return std::nullopt;
                    // Entries keep their wire order and duplicate keys are kept.
                    dict.emplace_back(std::move(*key), std::move(*value));
                    dbus_message_iter_next(&array);
                }
                return Value(std::move(dict));
            }
            return std::nullopt;
        }
        default:
            return std::nullopt;
    }
}

// The session bus's address: the variable, else the runtime folder's socket
// that a user session manager provides. Empty when neither exists; libdbus
// itself would then try to start a bus for the X display, which a player
// must not do behind the user's back.
std::string SessionAddress() {
    // A set, non-empty variable wins outright.
    if (const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS"); a && *a)
        return a;
    // The runtime folder must be an absolute path, and its bus entry must exist and be a socket;
    // otherwise the result is empty.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') {
        const std::string socket = std::string(runtime) + "/bus";
        struct stat st;
        if (stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
            return "unix:path=" + socket;
    }
    return {};
}

// The path, interface, member and arguments of a method call; false when an
// argument is refused.
bool ReadCall(DBusMessage* message, Call* call) {
    if (const char* p = dbus_message_get_path(message))
        call->path = p;
    if (const char* i = dbus_message_get_interface(message))
        call->interface = i;
    if (const char* m = dbus_message_get_member(message))
        call->member = m;
    DBusMessageIter args;
    // A message without arguments gives false here and is read as an empty call.
    if (!dbus_message_iter_init(message, &args))
        return true;
    do {
        auto value = Read(&args, 0);
        // Each top-level argument is read at depth 0; the call is refused at the first unreadable
        // argument or once the count reaches the limit.
        if (!value || call->args.size() >= kMaxIncomingItems)
            return false;
        call->args.push_back(std::move(*value));
    } while (dbus_message_iter_next(&args));
    return true;
}

}  // namespace

Result<Call> DecodeCall(std::span<const std::uint8_t> wire) {
    // The library wants a whole message and says how long one is first.
    if (wire.size() < DBUS_MINIMUM_HEADER_SIZE ||
        wire.size() > static_cast<std::size_t>(DBUS_MAXIMUM_MESSAGE_LENGTH))
        return Error("not a bus message: wrong size");
    const char* bytes = reinterpret_cast<const char*>(wire.data());
    // The library reads the total length from the header; a buffer that is cut short or has
    // trailing bytes is refused because the length must equal the buffer's size.
    const int length = dbus_message_demarshal_bytes_needed(bytes, static_cast<int>(wire.size()));
    if (length <= 0 || static_cast<std::size_t>(length) != wire.size())
        return Error("not a bus message: the length does not match");
    DBusError err;
    dbus_error_init(&err);
    DBusMessage* message = dbus_message_demarshal(bytes, length, &err);
    if (!message) {
        std::string what = std::string("not a bus message: ") + (err.message ? err.message : "");
        dbus_error_free(&err);
        return Error(what);
    }
    Call call;
    // Signals, returns and errors parse fine but are refused here; ReadCall runs only for method
    // calls.
    const bool isCall = dbus_message_get_type(message) == DBUS_MESSAGE_TYPE_METHOD_CALL;
    const bool read = isCall && ReadCall(message, &call);
    // The message is released before any error is returned, and call already holds its own copies.
    dbus_message_unref(message);
    if (!isCall)
        return Error("not a method call");
    if (!read)
        return Error("arguments of a type or size this player refuses");
    return call;
}

// Linear search; with duplicate keys the first entry wins.
const Value* Find(const Dict& dict, const std::string& key) {
    for (const auto& [k, v] : dict) {
        if (k == key)
            return &v;
    }
    return nullptr;
}

// Owns the private connection; the handler map is keyed by object path, and OnMessage reaches this
// Impl through the user-data pointer given at registration.
struct Connection::Impl {
    DBusConnection* connection = nullptr;
    std::map<std::string, MethodHandler> handlers;  // by object path

    // A private connection must be closed before its last reference is dropped.
    ~Impl() {
        if (connection) {
            dbus_connection_close(connection);
            dbus_connection_unref(connection);
        }
    }

    static DBusHandlerResult OnMessage(DBusConnection* connection, DBusMessage* message,
                                       void* data) {
        auto* self = static_cast<Impl*>(data);
        // Anything but a method call, or a call to a path without a handler, is left for other
        // handlers.
        if (dbus_message_get_type(message) != DBUS_MESSAGE_TYPE_METHOD_CALL)
            return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
        const char* path = dbus_message_get_path(message);
        auto it = self->handlers.find(path ? path : "");
        if (it == self->handlers.end())
            return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
        Call call;
        const bool readable = ReadCall(message, &call);
        // Unreadable arguments get an invalid-arguments error, and the handler is not called.
        Reply reply = readable ? it->second(call)
                               : Reply::Error(DBUS_ERROR_INVALID_ARGS,
                                              "arguments of a type or size this player refuses");
        // The handler still runs for a call that wants no reply; only the answer is skipped.
        if (dbus_message_get_no_reply(message))
            return DBUS_HANDLER_RESULT_HANDLED;
        DBusMessage* answer = nullptr;
        // A non-empty error name turns the reply into an error message.
        if (!reply.errorName.empty()) {
            answer =
                dbus_message_new_error(message, reply.errorName.c_str(), reply.errorText.c_str());
        } else {
            answer = dbus_message_new_method_return(message);
            DBusMessageIter out;
            dbus_message_iter_init_append(answer, &out);
            bool ok = true;
            for (const Value& v : reply.values) ok = ok && Append(&out, v);
            // If appending fails, the partial return is discarded and an error is sent in its
            // place.
            if (!ok) {
                dbus_message_unref(answer);
                answer = dbus_message_new_error(message, DBUS_ERROR_NO_MEMORY, "reply too large");
            }
        }
        // A null answer is not sent, yet the call still counts as handled.
        if (answer) {
            dbus_connection_send(connection, answer, nullptr);
            dbus_message_unref(answer);
        }
        return DBUS_HANDLER_RESULT_HANDLED;
    }
};

Connection::Connection(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

Connection::~Connection() = default;

Result<std::unique_ptr<Connection>> Connection::OpenSession() {
    const std::string address = SessionAddress();
    if (address.empty())
        return Error("no session bus (DBUS_SESSION_BUS_ADDRESS is not set)");
    DBusError err;
    dbus_error_init(&err);
    auto impl = std::make_unique<Impl>();
    // A private connection is not shared with other libdbus users in the process and is closed by
    // ~Impl.
    impl->connection = dbus_connection_open_private(address.c_str(), &err);
    if (!impl->connection) {
        std::string what = std::string("cannot connect to the session bus: ") +
                           (err.message ? err.message : "unknown error");
        dbus_error_free(&err);
        return Error(what, address);
    }
    // A bus that goes away must not end the player.
    dbus_connection_set_exit_on_disconnect(impl->connection, FALSE);
    // Registering obtains the connection's unique name; on failure impl is destroyed on return,
    // which closes the connection.
    if (!dbus_bus_register(impl->connection, &err)) {
        std::string what = std::string("cannot register on the session bus: ") +
                           (err.message ? err.message : "unknown error");
        dbus_error_free(&err);
        return Error(what, address);
    }
    return std::unique_ptr<Connection>(new Connection(std::move(impl)));
}

bool Connection::RequestName(const std::string& name) {
    DBusError err;
    dbus_error_init(&err);
    const int r =
        dbus_bus_request_name(m_impl->connection, name.c_str(), DBUS_NAME_FLAG_DO_NOT_QUEUE, &err);
    dbus_error_free(&err);
    // Only becoming primary owner counts; asking again for a name already held also returns false.
    if (r != DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER)
        return false;
    m_name = name;
    return true;
}

bool Connection::RegisterObject(const std::string& path, MethodHandler handler) {
    // Only the message function is set, so libdbus calls nothing when a path is unregistered.
    static const DBusObjectPathVTable vtable = {nullptr, &Impl::OnMessage, nullptr,
                                                nullptr, nullptr,          nullptr};
    // A path already in the map is refused before libdbus is asked; libdbus refuses paths
    // registered elsewhere on the connection.
    if (m_impl->handlers.contains(path))
        return false;
    DBusError err;
    dbus_error_init(&err);
    if (!dbus_connection_try_register_object_path(m_impl->connection, path.c_str(), &vtable,
                                                  m_impl.get(), &err)) {
        dbus_error_free(&err);
        return false;
    }
    // The handler is stored only after libdbus accepted the path, so the map and the registrations
    // stay in step.
    m_impl->handlers.emplace(path, std::move(handler));
    return true;
}

bool Connection::EmitSignal(const std::string& path, const std::string& interface,
                            const std::string& member, const std::vector<Value>& values) {
    DBusMessage* signal = dbus_message_new_signal(path.c_str(), interface.c_str(), member.c_str());
    if (!signal)
        return false;
    DBusMessageIter out;
    dbus_message_iter_init_append(signal, &out);
    bool ok = true;
    // Sending is attempted only if every value was appended; the message is released either way.
    for (const Value& v : values) ok = ok && Append(&out, v);
    ok = ok && dbus_connection_send(m_impl->connection, signal, nullptr);
    dbus_message_unref(signal);
    return ok;
}

bool Connection::Dispatch() {
    DBusConnection* c = m_impl->connection;
    // A zero timeout makes this a non-blocking poll; false means the connection is gone.
    if (!dbus_connection_read_write(c, 0))
        return false;
    // Dispatches every queued message, running OnMessage for method calls, before returning.
    while (dbus_connection_dispatch(c) == DBUS_DISPATCH_DATA_REMAINS) {
    }
    // Answers go out now rather than at the next tick.
    dbus_connection_flush(c);
    return dbus_connection_get_is_connected(c);
}

}  // namespace morvent::bus
