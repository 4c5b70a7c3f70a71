#pragma once

#include "Platform/IPC/Wire/Codec.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

// Messages with plain C++ values, for programs without Qt. The same form on the wire as the Qt side's.
namespace tarn::ipc::wire {

// Bytes, kept apart from text (std::string) by their type.
struct Bytes
{
    std::string data;
    friend bool operator==(const Bytes &, const Bytes &) = default;
};
using StringList = std::vector<std::string>;
using StringMap = std::map<std::string, std::string>;

using PlainAlternatives = std::variant<std::monostate, bool, std::int32_t, Int64, std::uint16_t, UInt64, double,
                                      std::string, Bytes, StringList, StringMap, FileHandle, Endpoint, winsize>;

// One argument or reply value.
class Value : public BasicValue<PlainAlternatives>
{
public:
    Value() = default;
    template<class T>
        requires std::is_constructible_v<PlainAlternatives, T &&>
    Value(T &&v) : BasicValue(std::in_place, std::forward<T>(v))
    {
    }
    Value(const char *text) : BasicValue(std::in_place, std::string(text)) {}
};

struct Message
{
    MessageType type = MessageType::Call;
    std::uint64_t serial = 0;
    std::uint64_t replyTo = 0; // replies: the serial of the call answered
    bool wantsReply = false;   // calls
    std::string selector;      // calls
    std::vector<Value> values;
};

struct EncodedMessage
{
    std::string bytes;
    std::vector<FileHandle> handles;
};

// Gives nothing, and the reason in `error`, for a message that breaks the bounds or holds an invalid handle.
std::optional<EncodedMessage> encode(const Message &message, std::string *error = nullptr);
// Gives nothing, and the reason in `error`, for a malformed message (see decodeMessage).
std::optional<Message> decode(std::string_view bytes, std::vector<FileHandle> handles, std::string *error = nullptr);

} // namespace tarn::ipc::wire
