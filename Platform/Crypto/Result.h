#pragma once

#include <QString>

#include <utility>
#include <variant>

namespace tarn::crypto {

// Why a crypto operation failed, in words fit for a log line. Never holds secret material.
struct Error
{
    QString message;
};

// A value or the Error that prevented it; nothing in this library throws.
template<typename T>
class [[nodiscard]] Result
{
public:
    Result(T value)
        : m_state(std::in_place_index<0>, std::move(value))
    {
    }
    Result(Error error)
        : m_state(std::in_place_index<1>, std::move(error))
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
    QString errorMessage() const
    {
        const Error *error = std::get_if<1>(&m_state);
        return error ? error->message : QString();
    }

private:
    T *checkedValue()
    {
        T *value = std::get_if<0>(&m_state);
        if (!value)
            qFatal("tarn::crypto::Result: value() of a failure: %s", qUtf8Printable(errorMessage()));
        return value;
    }
    const T *checkedValue() const { return const_cast<Result *>(this)->checkedValue(); }

    std::variant<T, Error> m_state;
};

} // namespace tarn::crypto
