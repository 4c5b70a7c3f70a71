#include "Platform/IPC/Message.h"

#include <QStringDecoder>
#include <QtEndian>

#include <cstring>

// Wire form, little-endian: version u8, type u8, flags u8, serial u64, replyTo u64, selector (string), value count
// u16, then each value as its kind tag u8 and its payload. Strings and bytes are a u32 length and the bytes; lists and
// maps a u32 count and their strings; descriptors a u8 index into the message's descriptors.

namespace tarn::ipc {

namespace {

constexpr quint8 wireVersion = 1;
constexpr quint8 wantsReplyFlag = 0x01;

class Writer
{
public:
    template<class T>
    void number(T v)
    {
        char raw[sizeof(T)];
        qToLittleEndian(v, raw);
        bytes.append(raw, sizeof(T));
    }
    void string(const QString &s) { blob(s.toUtf8()); }
    void blob(const QByteArray &b)
    {
        number<quint32>(static_cast<quint32>(b.size()));
        bytes.append(b);
    }
    bool handle(const FileHandle &h)
    {
        if (!h.isValid())
            return false;
        number<quint8>(static_cast<quint8>(handles.size()));
        handles.push_back(h);
        return true;
    }

    QByteArray bytes;
    std::vector<FileHandle> handles;
};

bool writeValue(Writer &w, const Value &value)
{
    w.number<quint8>(static_cast<quint8>(value.kind()));
    switch (value.kind()) {
    case Kind::Null: return true;
    case Kind::Bool: w.number<quint8>(value.as<bool>() ? 1 : 0); return true;
    case Kind::Int32: w.number<qint32>(value.as<qint32>()); return true;
    case Kind::Int64: w.number<qint64>(value.as<qint64>()); return true;
    case Kind::UInt16: w.number<quint16>(value.as<quint16>()); return true;
    case Kind::UInt64: w.number<quint64>(value.as<quint64>()); return true;
    case Kind::Double: {
        quint64 bits;
        const double d = value.as<double>();
        std::memcpy(&bits, &d, sizeof bits);
        w.number<quint64>(bits);
        return true;
    }
    case Kind::String: w.string(value.as<QString>()); return true;
    case Kind::Bytes: w.blob(value.as<QByteArray>()); return true;
    case Kind::StringList: {
        const auto &list = value.as<QStringList>();
        w.number<quint32>(static_cast<quint32>(list.size()));
        for (const auto &s : list)
            w.string(s);
        return true;
    }
    case Kind::StringMap: {
        const auto &map = value.as<StringMap>();
        w.number<quint32>(static_cast<quint32>(map.size()));
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            w.string(it.key());
            w.string(it.value());
        }
        return true;
    }
    case Kind::FileHandle: return w.handle(value.as<FileHandle>());
    case Kind::Endpoint: return w.handle(value.as<Endpoint>().handle());
    case Kind::WinSize: {
        const auto &ws = value.as<winsize>();
        w.number<quint16>(ws.ws_row);
        w.number<quint16>(ws.ws_col);
        w.number<quint16>(ws.ws_xpixel);
        w.number<quint16>(ws.ws_ypixel);
        return true;
    }
    }
    return false;
}

class Reader
{
public:
    Reader(const QByteArray &b, std::vector<FileHandle> h) : bytes(b), handles(std::move(h)), used(handles.size()) {}

    template<class T>
    bool number(T &out)
    {
        if (remaining() < qsizetype(sizeof(T)))
            return fail("truncated");
        out = qFromLittleEndian<T>(bytes.constData() + pos);
        pos += sizeof(T);
        return true;
    }
    bool blob(QByteArray &out)
    {
        quint32 size = 0;
        if (!number(size))
            return false;
        if (qsizetype(size) > remaining())
            return fail("truncated");
        out = bytes.mid(pos, size);
        pos += size;
        return true;
    }
    bool string(QString &out)
    {
        QByteArray raw;
        if (!blob(raw))
            return false;
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        out = decoder(raw);
        if (decoder.hasError())
            return fail("text that is not UTF-8");
        return true;
    }
    // A count of elements that each take at least `minimumSize` bytes: more than the rest can hold is malformed.
    bool count(quint32 &out, qsizetype minimumSize)
    {
        if (!number(out))
            return false;
        if (qsizetype(out) > remaining() / minimumSize)
            return fail("a count larger than the message");
        return true;
    }
    bool handle(FileHandle &out)
    {
        quint8 index = 0;
        if (!number(index))
            return false;
        if (index >= handles.size() || used[index])
            return fail("a descriptor index that is out of range or used twice");
        used[index] = true;
        out = handles[index];
        return true;
    }
    bool allHandlesUsed() const
    {
        for (bool u : used)
            if (!u)
                return false;
        return true;
    }
    qsizetype remaining() const { return bytes.size() - pos; }
    bool fail(const char *why)
    {
        if (error.isEmpty())
            error = QLatin1String(why);
        return false;
    }

    const QByteArray &bytes;
    qsizetype pos = 0;
    std::vector<FileHandle> handles;
    std::vector<bool> used;
    QString error;
};

template<class T>
bool readNumber(Reader &r, Value &out)
{
    T v = 0;
    if (!r.number(v))
        return false;
    out = Value(v);
    return true;
}

bool readValue(Reader &r, Value &out)
{
    quint8 tag = 0;
    if (!r.number(tag))
        return false;
    switch (static_cast<Kind>(tag)) {
    case Kind::Null: out = Value(); return true;
    case Kind::Bool: {
        quint8 b = 0;
        if (!r.number(b))
            return false;
        if (b > 1)
            return r.fail("a flag that is neither 0 nor 1");
        out = Value(b == 1);
        return true;
    }
    case Kind::Int32: return readNumber<qint32>(r, out);
    case Kind::Int64: return readNumber<qint64>(r, out);
    case Kind::UInt16: return readNumber<quint16>(r, out);
    case Kind::UInt64: return readNumber<quint64>(r, out);
    case Kind::Double: {
        quint64 bits = 0;
        if (!r.number(bits))
            return false;
        double d;
        std::memcpy(&d, &bits, sizeof d);
        out = Value(d);
        return true;
    }
    case Kind::String: {
        QString s;
        return r.string(s) && (out = Value(std::move(s)), true);
    }
    case Kind::Bytes: {
        QByteArray b;
        return r.blob(b) && (out = Value(std::move(b)), true);
    }
    case Kind::StringList: {
        quint32 n = 0;
        if (!r.count(n, sizeof(quint32)))
            return false;
        QStringList list;
        list.reserve(n);
        for (quint32 i = 0; i < n; ++i) {
            QString s;
            if (!r.string(s))
                return false;
            list.append(std::move(s));
        }
        out = Value(std::move(list));
        return true;
    }
    case Kind::StringMap: {
        quint32 n = 0;
        if (!r.count(n, 2 * sizeof(quint32)))
            return false;
        StringMap map;
        for (quint32 i = 0; i < n; ++i) {
            QString key, value;
            if (!r.string(key) || !r.string(value))
                return false;
            if (map.contains(key))
                return r.fail("a map with a key twice");
            map.insert(key, value);
        }
        out = Value(std::move(map));
        return true;
    }
    case Kind::FileHandle: {
        FileHandle h;
        return r.handle(h) && (out = Value(std::move(h)), true);
    }
    case Kind::Endpoint: {
        FileHandle h;
        return r.handle(h) && (out = Value(Endpoint(std::move(h))), true);
    }
    case Kind::WinSize: {
        winsize ws{};
        if (!r.number(ws.ws_row) || !r.number(ws.ws_col) || !r.number(ws.ws_xpixel) || !r.number(ws.ws_ypixel))
            return false;
        out = Value(ws);
        return true;
    }
    }
    return r.fail("a value of unknown kind");
}

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

} // namespace

std::optional<EncodedMessage> encodeMessage(const Message &message, QString *error)
{
    Writer w;
    w.number<quint8>(wireVersion);
    w.number<quint8>(static_cast<quint8>(message.type));
    w.number<quint8>(message.wantsReply ? wantsReplyFlag : 0);
    w.number<quint64>(message.serial);
    w.number<quint64>(message.replyTo);
    w.string(message.selector);
    if (message.values.size() > 0xffff) {
        setError(error, QStringLiteral("too many values"));
        return std::nullopt;
    }
    w.number<quint16>(static_cast<quint16>(message.values.size()));
    for (const auto &value : message.values) {
        if (!writeValue(w, value)) {
            setError(error, QStringLiteral("an invalid file handle or endpoint"));
            return std::nullopt;
        }
        if (w.bytes.size() > maximumMessageSize || w.handles.size() > std::size_t(maximumDescriptorCount))
            break;
    }
    if (w.bytes.size() > maximumMessageSize) {
        setError(error, QStringLiteral("a message larger than %1 bytes").arg(maximumMessageSize));
        return std::nullopt;
    }
    if (w.handles.size() > std::size_t(maximumDescriptorCount)) {
        setError(error, QStringLiteral("more than %1 file handles in one message").arg(maximumDescriptorCount));
        return std::nullopt;
    }
    return EncodedMessage{std::move(w.bytes), std::move(w.handles)};
}

std::optional<Message> decodeMessage(const QByteArray &bytes, std::vector<FileHandle> handles, QString *error)
{
    if (bytes.size() > maximumMessageSize || handles.size() > std::size_t(maximumDescriptorCount)) {
        setError(error, QStringLiteral("a message over the size or descriptor bound"));
        return std::nullopt;
    }
    Reader r(bytes, std::move(handles));
    Message m;
    quint8 version = 0, type = 0, flags = 0;
    quint16 count = 0;
    bool ok = r.number(version) && r.number(type) && r.number(flags) && r.number(m.serial) && r.number(m.replyTo)
              && r.string(m.selector) && r.number(count);
    if (ok && version != wireVersion)
        ok = r.fail("an unknown message version");
    if (ok && type != quint8(Message::Type::Call) && type != quint8(Message::Type::Reply))
        ok = r.fail("an unknown message type");
    if (ok && (flags & ~wantsReplyFlag))
        ok = r.fail("unknown message flags");
    if (ok && qsizetype(count) > r.remaining())
        ok = r.fail("a count larger than the message");
    if (ok) {
        m.type = static_cast<Message::Type>(type);
        m.wantsReply = flags & wantsReplyFlag;
        m.values.reserve(count);
        for (quint16 i = 0; ok && i < count; ++i) {
            Value v;
            ok = readValue(r, v);
            if (ok)
                m.values.append(std::move(v));
        }
    }
    if (ok && r.remaining() != 0)
        ok = r.fail("bytes after the last value");
    if (ok && !r.allHandlesUsed())
        ok = r.fail("a descriptor that no value uses");
    if (!ok) {
        setError(error, r.error);
        return std::nullopt;
    }
    return m;
}

} // namespace tarn::ipc
