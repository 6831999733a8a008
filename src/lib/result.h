#pragma once
// Failures are values: a Result holds either a value or an error — a plain error text (`Error`) unless
// a caller needs more, as the socket and registry calls do (`Result<T, SocketError>`).
//
// TRY(expression) passes a failure on: when the Result holds an error, the enclosing function
// (which returns a Result with the same kind of error) returns that error; otherwise the expression yields the value
// (nothing for Result<void>). A result that is a variable is copied from, never moved out of.
//
//     auto header = TRY(read_header(file));
//     TRY(vault.write(name, text));

#include <string>
#include <utility>
#include <variant>

namespace chimewell {

struct Error {
    std::string message;
};

inline Error make_error(std::string message) { return Error { std::move(message) }; }

template<typename T, typename E = Error>
class [[nodiscard]] Result {
public:
    using Value = T;

    Result(T value)
        : m_data(std::in_place_index<0>, std::move(value))
    {
    }
    Result(E error)
        : m_data(std::in_place_index<1>, std::move(error))
    {
    }

    bool ok() const { return m_data.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(m_data); }
    T const& value() const& { return std::get<0>(m_data); }
    T&& value() && { return std::get<0>(std::move(m_data)); }
    T* operator->() { return &value(); }
    T const* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    T const& operator*() const& { return value(); }

    E const& error() const { return std::get<1>(m_data); }
    std::string const& error_message() const requires requires(E const& e) { e.message; }
    {
        return error().message;
    }

private:
    std::variant<T, E> m_data;
};

template<typename E>
class [[nodiscard]] Result<void, E> {
public:
    using Value = void;

    Result() = default;
    Result(E error)
        : m_error(std::move(error))
        , m_failed(true)
    {
    }

    bool ok() const { return !m_failed; }
    explicit operator bool() const { return ok(); }
    // Nothing to hand over; present so that TRY reads the same for every Result.
    void value() const { }
    E const& error() const { return m_error; }
    std::string const& error_message() const requires requires(E const& e) { e.message; }
    {
        return m_error.message;
    }

private:
    E m_error {};
    bool m_failed { false };
};

}

// A GCC/Clang statement expression: the only way to return from the caller inside an expression.
// __extension__ keeps -Wpedantic quiet about it.
#define TRY(expression)                                                                                                \
    __extension__({                                                                                                    \
        auto&& _try_result = (expression);                                                                             \
        if (!_try_result) [[unlikely]]                                                                                 \
            return _try_result.error();                                                                                \
        std::forward<decltype(_try_result)>(_try_result).value();                                                      \
    })
