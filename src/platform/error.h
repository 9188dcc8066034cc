#pragma once
// A small error value for the paths that must not throw: it says what failed
// and, where there is one, on which file.
#include <string>
#include <utility>
#include <variant>

namespace morvent {

class Error {
public:
    Error() = default;
    explicit Error(std::string what) : m_what(std::move(what)) {}
    Error(std::string what, const std::string& subject)
        : m_what(subject.empty() ? std::move(what) : std::move(what) + ": " + subject) {}

    const std::string& what() const { return m_what; }

private:
    std::string m_what;
};

// Either a value or an Error.
template <typename T>
class Result {
public:
    Result(T value) : m_v(std::move(value)) {}
    Result(Error e) : m_v(std::move(e)) {}

    bool ok() const { return m_v.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() { return std::get<0>(m_v); }
    const T& value() const { return std::get<0>(m_v); }
    T& operator*() { return value(); }
    T* operator->() { return &value(); }
    const Error& error() const { return std::get<1>(m_v); }

private:
    std::variant<T, Error> m_v;
};

}  // namespace morvent
