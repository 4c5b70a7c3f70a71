#include "Platform/IPC/Message.h"

namespace tarn::ipc {

namespace {

static_assert(quint8(Message::Type::Call) == quint8(wire::MessageType::Call)
              && quint8(Message::Type::Reply) == quint8(wire::MessageType::Reply));

// Qt's strings, bytes, lists and maps in the wire's form.
class QtEncoder : public wire::Encoder<QByteArray>
{
public:
    using Encoder::put;
    bool put(const QString &s) { return utf8(s), true; }
    bool put(const QByteArray &b) { return text(b.constData(), std::size_t(b.size())), true; }
    bool put(const QStringList &list)
    {
        count(std::size_t(list.size()));
        for (const auto &s : list)
            utf8(s);
        return true;
    }
    bool put(const StringMap &map)
    {
        count(std::size_t(map.size()));
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            utf8(it.key());
            utf8(it.value());
        }
        return true;
    }

private:
    void utf8(const QString &s)
    {
        const QByteArray encoded = s.toUtf8();
        text(encoded.constData(), std::size_t(encoded.size()));
    }
};

struct Make
{
    static QString string(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }
    static QByteArray bytes(std::string_view b) { return QByteArray(b.data(), qsizetype(b.size())); }
    static QStringList list(quint32 n)
    {
        QStringList list;
        list.reserve(n);
        return list;
    }
    static void append(QStringList &list, std::string_view s) { list.append(string(s)); }
    static StringMap map() { return {}; }
    static bool insert(StringMap &map, std::string_view key, std::string_view value)
    {
        QString k = string(key);
        if (map.contains(k))
            return false;
        map.insert(std::move(k), string(value));
        return true;
    }
};

void setError(QString *error, const std::string &text)
{
    if (error)
        *error = QString::fromStdString(text);
}

} // namespace

std::optional<EncodedMessage> encodeMessage(const Message &message, QString *error)
{
    QtEncoder e;
    const QByteArray selector = message.selector.toUtf8();
    const wire::Header header{static_cast<wire::MessageType>(message.type), message.wantsReply, message.serial,
                              message.replyTo, std::string_view(selector.constData(), std::size_t(selector.size()))};
    std::string why;
    if (!wire::encodeMessage(e, header, message.values, &why)) {
        setError(error, why);
        return std::nullopt;
    }
    return EncodedMessage{std::move(e.bytes), std::move(e.handles)};
}

std::optional<Message> decodeMessage(const QByteArray &bytes, std::vector<FileHandle> handles, QString *error)
{
    Message m;
    wire::Header header;
    std::string why;
    if (!wire::decodeMessage<Make>(bytes.constData(), std::size_t(bytes.size()), std::move(handles), header, m.values,
                                   &why)) {
        setError(error, why);
        return std::nullopt;
    }
    m.type = static_cast<Message::Type>(header.type);
    m.wantsReply = header.wantsReply;
    m.serial = header.serial;
    m.replyTo = header.replyTo;
    m.selector = Make::string(header.selector);
    return m;
}

} // namespace tarn::ipc
