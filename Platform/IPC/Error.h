#pragma once

#include <QString>

#include <functional>

namespace tarn::ipc {

// Why a message sent through a remote proxy got no answer.
struct Error
{
    enum class Code {
        ConnectionFailed,  // the connection could not be made
        SendFailed,        // the message could not be sent
        ConnectionInvalid, // the connection ended with a reply outstanding
    };

    Code code;
    QString description;

    const QString &localizedDescription() const { return description; }
};

using ErrorHandler = std::function<void(const Error &)>;

} // namespace tarn::ipc
