#pragma once

#include "Platform/Crypto/Core/Result.h"

#include <QByteArrayView>
#include <QString>

#include <string_view>

namespace tarn::crypto {

// Why a crypto operation failed, in words fit for a log line. Never holds secret material.
struct Error
{
    QString message;
};

[[noreturn]] inline void valueOfFailure(const Error &error)
{
    qFatal("tarn::crypto::Result: value() of a failure: %s", qUtf8Printable(error.message));
}

// A value or the Error that prevented it; nothing in this library throws.
template<typename T>
using Result = BasicResult<T, Error>;

// A result of the crypto core on the Qt side: its value made into a T by `convert`, or its failure in Qt's words.
template<typename T, typename From, typename Convert>
Result<T> adapted(core::Result<From> &&result, Convert convert)
{
    if (!result)
        return Error{QString::fromStdString(result.errorMessage())};
    return convert(std::move(result).value());
}

// Qt's bytes as the crypto core takes them.
inline std::string_view bytesOf(QByteArrayView bytes) noexcept
{
    return std::string_view(bytes.data(), std::size_t(bytes.size()));
}

} // namespace tarn::crypto
