#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <variant>

namespace tarn::crypto {

// A value or the failure that prevented it; nothing in the crypto libraries throws. `Failure` is a struct with a
// `message` (std::string here, QString on the Qt side) and a [[noreturn]] valueOfFailure(const Failure &) found
// by argument-dependent lookup, which stops the program when a failure is asked for its value.
template<typename T, typename Failure>
class [[nodiscard]] BasicResult
{
public:
    BasicResult(T value)
        : m_state(std::in_place_index<0>, std::move(value))
    {
    }
    BasicResult(Failure failure)
        : m_state(std::in_place_index<1>, std::move(failure))
    {
    }

    bool hasValue() const noexcept { return m_state.index() == 0; }
    explicit operator bool() const noexcept { return hasValue(); }

    // Only when hasValue(); asking a failure for its value is a programming error and stops the program.
    T &value() & { return *checkedValue(); }
    const T &value() const & { return *checkedValue(); }
    T &&value() && { return std::move(*checkedValue()); }
    T *operator->() { return checkedValue(); }
    const T *operator->() const { return checkedValue(); }
    T &operator*() & { return *checkedValue(); }
    const T &operator*() const & { return *checkedValue(); }

    // The reason of a failure; an empty text when there is a value.
    auto errorMessage() const
    {
        const Failure *failure = std::get_if<1>(&m_state);
        return failure ? failure->message : decltype(failure->message)();
    }

private:
    T *checkedValue()
    {
        T *value = std::get_if<0>(&m_state);
        if (!value)
            valueOfFailure(std::get<1>(m_state));
        return value;
    }
    const T *checkedValue() const { return const_cast<BasicResult *>(this)->checkedValue(); }

    std::variant<T, Failure> m_state;
};

namespace core {

// Why an operation of the crypto core failed, in words fit for a log line. Never holds secret material.
struct Error
{
    std::string message;
};

[[noreturn]] inline void valueOfFailure(const Error &error)
{
    std::fprintf(stderr, "tarn::crypto::Result: value() of a failure: %s\n", error.message.c_str());
    std::abort();
}

template<typename T>
using Result = BasicResult<T, Error>;

} // namespace core

} // namespace tarn::crypto
