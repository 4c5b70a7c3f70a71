#pragma once

#include "Platform/IPC/Value.h"
#include "Platform/IPC/Wire/Codec.h"

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace tarn::ipc {

struct Method;

// The bounds of one message; a larger one, or one with more descriptors, is refused by both ends.
inline constexpr qsizetype maximumMessageSize = qsizetype(wire::maximumMessageSize);
inline constexpr int maximumDescriptorCount = wire::maximumDescriptorCount;

// One call or reply as it travels over a connection, with Qt's value types; its form on the wire is the one of
// Wire/Codec.h.
struct Message
{
    using Type = wire::MessageType;

    Type type = Type::Call;
    quint64 serial = 0;
    quint64 replyTo = 0;     // replies: the serial of the call answered
    bool wantsReply = false; // calls
    QString selector;        // calls
    // Calls read with a method lookup: the method the selector names, if any. Calls to send: the method, whose
    // selector is then written in place of `selector`.
    const Method *method = nullptr;
    QList<Value> values;     // the arguments of a call, the values of a reply
};

// A message in wire form: its bytes and the descriptors that travel beside them (held open by the handles).
struct EncodedMessage
{
    QByteArray bytes;
    std::vector<FileHandle> handles;
};

// Gives nothing, and the reason in `error`, for a message that breaks the bounds or holds an invalid handle.
std::optional<EncodedMessage> encodeMessage(const Message &message, QString *error = nullptr);

// Reads a message received with `handles`; gives nothing, and the reason in `error`, when the bytes are malformed,
// truncated, too large, carry a value of no known kind, or do not use every descriptor exactly once. The handles
// that end up in no value are closed.
std::optional<Message> decodeMessage(const QByteArray &bytes, std::vector<FileHandle> handles,
                                     QString *error = nullptr);

// The same, for bytes still in a receive buffer, with the method of a call looked up from its selector's bytes as
// they came: `lookUp` gets them (UTF-8) and gives the method or nullptr. The selector's text is then the method's,
// so none is made for it from the bytes unless no method was found.
using MethodLookUp = std::function<const Method *(std::string_view selector)>;
std::optional<Message> decodeMessage(std::string_view bytes, std::vector<FileHandle> handles,
                                     const MethodLookUp &lookUp, QString *error = nullptr);

} // namespace tarn::ipc
