#pragma once

#include "Platform/IPC/Wire/FileHandle.h"
#include "Platform/IPC/Wire/Kind.h"

#include <sys/ioctl.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

// The form of a message on the wire, little-endian: version u8, type u8, flags u8, serial u64, replyTo u64,
// selector (string), value count u16, then each value as its kind tag u8 and its payload. Strings and bytes are a
// u32 length and the bytes; lists and maps a u32 count and their strings; descriptors a u8 index into the message's
// descriptors. Both sides (Qt's value types and the plain ones) write and read it through the templates here, each
// with its own value type, so there is one encoder and one decoder of the form.
namespace tarn::ipc::wire {

// The bounds of one message; a larger one, or one with more descriptors, is refused by both ends.
inline constexpr std::size_t maximumMessageSize = 128 * 1024;
inline constexpr int maximumDescriptorCount = 8;

inline constexpr std::uint8_t formVersion = 1;
inline constexpr std::uint8_t wantsReplyFlag = 0x01;

// The 64-bit integers of values: the same types as Qt's qint64 and quint64, so both sides' values hold the same.
using Int64 = long long;
using UInt64 = unsigned long long;
static_assert(sizeof(Int64) == 8 && sizeof(UInt64) == 8);

enum class MessageType : std::uint8_t { Call = 1, Reply = 2 };

struct Header
{
    MessageType type = MessageType::Call;
    bool wantsReply = false;
    std::uint64_t serial = 0;
    std::uint64_t replyTo = 0;
    std::string_view selector; // UTF-8
};

// What both sides' value types share: a variant whose alternatives stand in Kind's order.
template<class Alternatives>
class BasicValue
{
public:
    static_assert(std::variant_size_v<Alternatives> == kindCount);

    Kind kind() const { return static_cast<Kind>(m.index()); }
    bool isNull() const { return kind() == Kind::Null; }
    const Alternatives &alternatives() const { return m; }

    // The value as T; T must be the alternative that kind() names.
    template<class T>
    const T &as() const
    {
        return std::get<T>(m);
    }
    template<class T>
    T take()
    {
        return std::get<T>(std::move(m));
    }

protected:
    BasicValue() = default;
    template<class T>
    explicit BasicValue(std::in_place_t, T &&v) : m(std::forward<T>(v))
    {
    }

private:
    Alternatives m;
};

// Whether `text` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool isUtf8(std::string_view text);
// `text` with each sequence that is not UTF-8 replaced by U+FFFD, as the Qt side reads such bytes into its strings:
// the wire takes only UTF-8 text.
std::string validUtf8(std::string_view text);

// Writes a message into `bytes` (a std::string or a QByteArray: anything with append(const char *, size) and
// size()) and collects its descriptors. A side adds put() overloads for its string, bytes, list and map types.
template<class Buffer>
class Encoder
{
public:
    Buffer bytes;
    std::vector<FileHandle> handles;

    template<class T>
    void number(T v)
    {
        static_assert(std::is_integral_v<T>);
        char raw[sizeof(T)];
        for (std::size_t i = 0; i < sizeof(T); ++i)
            raw[i] = char((std::make_unsigned_t<T>(v) >> (8 * i)) & 0xff);
        bytes.append(raw, sizeof(T));
    }
    void text(const char *data, std::size_t size)
    {
        number<std::uint32_t>(static_cast<std::uint32_t>(size));
        bytes.append(data, size);
    }
    void text(std::string_view s) { text(s.data(), s.size()); }
    void count(std::size_t n) { number<std::uint32_t>(static_cast<std::uint32_t>(n)); }

    bool put(std::monostate) { return true; }
    bool put(bool v) { return number<std::uint8_t>(v ? 1 : 0), true; }
    template<class T>
        requires std::is_integral_v<T>
    bool put(T v)
    {
        return number(v), true;
    }
    bool put(double v)
    {
        std::uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        return number(bits), true;
    }
    bool put(const FileHandle &h)
    {
        if (!h.isValid())
            return false;
        number<std::uint8_t>(static_cast<std::uint8_t>(handles.size()));
        handles.push_back(h);
        return true;
    }
    bool put(const Endpoint &e) { return put(e.handle()); }
    bool put(const winsize &ws)
    {
        for (std::uint16_t v : {ws.ws_row, ws.ws_col, ws.ws_xpixel, ws.ws_ypixel})
            number(v);
        return true;
    }

    bool overBounds() const
    {
        return std::size_t(bytes.size()) > maximumMessageSize || handles.size() > std::size_t(maximumDescriptorCount);
    }
};

// Writes a whole message with `values` (each with kind() and alternatives(), a std::variant in Kind's order) through
// `e` (an Encoder, or a side's class derived from one); false, with the reason, for a message that breaks the bounds
// or holds an invalid handle.
template<class E, class Values>
bool encodeMessage(E &e, const Header &header, const Values &values, std::string *error)
{
    const auto fail = [error](std::string why) {
        if (error)
            *error = std::move(why);
        return false;
    };
    e.template number<std::uint8_t>(formVersion);
    e.template number<std::uint8_t>(static_cast<std::uint8_t>(header.type));
    e.template number<std::uint8_t>(header.wantsReply ? wantsReplyFlag : 0);
    e.number(header.serial);
    e.number(header.replyTo);
    e.text(header.selector);
    if (std::size_t(values.size()) > 0xffff)
        return fail("too many values");
    e.template number<std::uint16_t>(static_cast<std::uint16_t>(values.size()));
    for (const auto &value : values) {
        e.template number<std::uint8_t>(static_cast<std::uint8_t>(value.kind()));
        if (!std::visit([&e](const auto &alternative) { return e.put(alternative); }, value.alternatives()))
            return fail("an invalid file handle or endpoint");
        if (e.overBounds())
            break;
    }
    if (std::size_t(e.bytes.size()) > maximumMessageSize)
        return fail("a message larger than " + std::to_string(maximumMessageSize) + " bytes");
    if (e.handles.size() > std::size_t(maximumDescriptorCount))
        return fail("more than " + std::to_string(maximumDescriptorCount) + " file handles in one message");
    return true;
}

// Reads the parts of a message received with `handles`; the first fault is kept as the reason.
class Decoder
{
public:
    Decoder(const char *data, std::size_t size, std::vector<FileHandle> handles);

    bool header(Header &out, std::uint16_t &valueCount);
    bool kind(Kind &out);
    template<class T>
    bool number(T &out)
    {
        static_assert(std::is_integral_v<T>);
        if (remaining() < sizeof(T))
            return fail("truncated");
        std::make_unsigned_t<T> v = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i)
            v |= std::make_unsigned_t<T>(static_cast<unsigned char>(m_data[m_pos + i])) << (8 * i);
        out = static_cast<T>(v);
        m_pos += sizeof(T);
        return true;
    }
    bool flag(bool &out);
    bool real(double &out);
    bool bytes(std::string_view &out);
    bool text(std::string_view &out); // bytes that must be UTF-8
    // A count of elements that each take at least `minimumSize` bytes: more than the rest can hold is malformed.
    bool count(std::uint32_t &out, std::size_t minimumSize);
    bool handle(FileHandle &out);
    bool winSize(winsize &out);
    // Nothing is left over: no bytes after the last value, no descriptor that no value used.
    bool finish();

    std::size_t remaining() const { return m_size - m_pos; }
    bool fail(const char *why)
    {
        if (!m_error)
            m_error = why;
        return false;
    }
    const char *error() const { return m_error ? m_error : ""; }

private:
    const char *m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
    std::vector<FileHandle> m_handles;
    std::vector<bool> m_used;
    const char *m_error = nullptr;
};

// Reads one value into `out` (a side's value type, made from each kind's C++ type). `Make` gives the side's strings,
// bytes, lists and maps: static string(view), bytes(view), list(count), append(list, view), map(), and
// insert(map, key, value) that is false for a key already there.
template<class Make, class V>
bool readValue(Decoder &d, V &out)
{
    Kind kind;
    if (!d.kind(kind))
        return false;
    const auto number = [&]<class T>(T v) { return d.number(v) && (out = V(v), true); };
    switch (kind) {
    case Kind::Null: out = V(); return true;
    case Kind::Bool: {
        bool b = false;
        return d.flag(b) && (out = V(b), true);
    }
    case Kind::Int32: return number(std::int32_t(0));
    case Kind::Int64: return number(Int64(0));
    case Kind::UInt16: return number(std::uint16_t(0));
    case Kind::UInt64: return number(UInt64(0));
    case Kind::Double: {
        double v = 0;
        return d.real(v) && (out = V(v), true);
    }
    case Kind::String: {
        std::string_view s;
        return d.text(s) && (out = V(Make::string(s)), true);
    }
    case Kind::Bytes: {
        std::string_view b;
        return d.bytes(b) && (out = V(Make::bytes(b)), true);
    }
    case Kind::StringList: {
        std::uint32_t n = 0;
        if (!d.count(n, sizeof(std::uint32_t)))
            return false;
        auto list = Make::list(n);
        for (std::uint32_t i = 0; i < n; ++i) {
            std::string_view s;
            if (!d.text(s))
                return false;
            Make::append(list, s);
        }
        out = V(std::move(list));
        return true;
    }
    case Kind::StringMap: {
        std::uint32_t n = 0;
        if (!d.count(n, 2 * sizeof(std::uint32_t)))
            return false;
        auto map = Make::map();
        for (std::uint32_t i = 0; i < n; ++i) {
            std::string_view key, value;
            if (!d.text(key) || !d.text(value))
                return false;
            if (!Make::insert(map, key, value))
                return d.fail("a map with a key twice");
        }
        out = V(std::move(map));
        return true;
    }
    case Kind::FileHandle: {
        FileHandle h;
        return d.handle(h) && (out = V(std::move(h)), true);
    }
    case Kind::Endpoint: {
        FileHandle h;
        return d.handle(h) && (out = V(Endpoint(std::move(h))), true);
    }
    case Kind::WinSize: {
        winsize ws{};
        return d.winSize(ws) && (out = V(ws), true);
    }
    }
    return d.fail("a value of unknown kind");
}

// Reads a whole message received with `handles`: its header and its values (appended to `values`). False, with the
// reason, when the bytes are malformed, truncated, too large, carry a value of no known kind, or do not use every
// descriptor exactly once. The handles that end up in no value are closed.
template<class Make, class Values>
bool decodeMessage(const char *data, std::size_t size, std::vector<FileHandle> handles, Header &header, Values &values,
                   std::string *error)
{
    const auto fail = [error](const char *why) {
        if (error)
            *error = why;
        return false;
    };
    if (size > maximumMessageSize || handles.size() > std::size_t(maximumDescriptorCount))
        return fail("a message over the size or descriptor bound");
    Decoder d(data, size, std::move(handles));
    std::uint16_t count = 0;
    bool ok = d.header(header, count);
    if (ok)
        values.reserve(count);
    for (std::uint16_t i = 0; ok && i < count; ++i) {
        typename Values::value_type v;
        ok = readValue<Make>(d, v);
        if (ok)
            values.push_back(std::move(v));
    }
    ok = ok && d.finish();
    return ok || fail(d.error());
}

} // namespace tarn::ipc::wire
