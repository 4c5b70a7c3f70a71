/*
 * Binds the generic codec to plain C++ types. PlainEncoder writes strings, bytes, lists and maps,
 * and Make builds them while decoding. encode and decode copy the header fields between Message
 * and the codec's Header around encodeMessage and decodeMessage.
 */
#include "Platform/IPC/Wire/Message.h"

namespace tarn::ipc::wire {

namespace {

class PlainEncoder : public Encoder<std::string>
{
public:
    using Encoder::put;
    bool put(const std::string &s) { return text(s), true; }
    bool put(const Bytes &b) { return text(b.data), true; }
    bool put(const StringList &list)
    {
        // The count goes first, so the decoder knows how many texts follow.
        count(list.size());
        for (const auto &s : list)
            text(s);
        return true;
    }
    bool put(const StringMap &map)
    {
        count(map.size());
        for (const auto &[key, value] : map) {
            text(key);
            text(value);
        }
        return true;
    }
};

struct Make
{
    static std::string string(std::string_view s) { return std::string(s); }
    static Bytes bytes(std::string_view b) { return Bytes{std::string(b)}; }
    static StringList list(std::uint32_t n)
    {
        StringList list;
        // Reserves the count the message announced before any element arrives.
        list.reserve(n);
        return list;
    }
    static void append(StringList &list, std::string_view s) { list.emplace_back(s); }
    static StringMap map() { return {}; }
    static bool insert(StringMap &map, std::string_view key, std::string_view value)
    {
        // emplace keeps the first value and returns false for a repeated key.
        return map.emplace(key, value).second;
    }
};

} // namespace

std::optional<EncodedMessage> encode(const Message &message, std::string *error)
{
    PlainEncoder e;
    // Header takes the fields in its own order: type, wantsReply, serial, replyTo, selector.
    const Header header{message.type, message.wantsReply, message.serial, message.replyTo, message.selector};
    if (!encodeMessage(e, header, message.values, error))
        return std::nullopt;
    // Descriptors gathered while encoding travel beside the bytes, not inside them.
    return EncodedMessage{std::move(e.bytes), std::move(e.handles)};
}

std::optional<Message> decode(std::string_view bytes, std::vector<FileHandle> handles, std::string *error)
{
    Message m;
    Header header;
    if (!decodeMessage<Make>(bytes.data(), bytes.size(), std::move(handles), header, m.values, error))
        return std::nullopt;
    m.type = header.type;
    m.wantsReply = header.wantsReply;
    m.serial = header.serial;
    m.replyTo = header.replyTo;
    m.selector = header.selector;
    return m;
}

} // namespace tarn::ipc::wire
