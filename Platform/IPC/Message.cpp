/*
 * Converts between Message, with Qt's value types, and the wire form of Codec.h. encodeMessage
 * writes through QtEncoder, which adds Qt string, byte, list and map overloads to the generic
 * Encoder; decodeMessage reads through the generic decoder, with Make building Qt values from
 * views into the received bytes. Both directions try an ASCII shortcut before a UTF-8 conversion,
 * and a wire reason reaches the caller as a QString through setError only when an error pointer
 * was given.
 */
#include "Platform/IPC/Message.h"

#include "Platform/IPC/Interface.h"

namespace tarn::ipc {

namespace {

// Writes the s.size() characters of `s` to `out` a byte each; true when they were all ASCII, so that `out` holds
// their UTF-8 form.
bool narrowAscii(const QString &s, char *out)
{
    const auto *in = reinterpret_cast<const char16_t *>(s.utf16());
    // Every code unit is OR-ed into seen, so one test at the end tells whether any was 0x80 or
    // above: "ab" gives 0x63 and true, "é" gives 0xE9 and false. The bytes are written either way
    // and the caller discards them on false.
    char16_t seen = 0;
    for (qsizetype i = 0; i < s.size(); ++i) {
        seen |= in[i];
        out[i] = char(in[i]);
    }
    return seen < 0x80;
}

// Qt's strings, bytes, lists and maps in the wire's form.
class QtEncoder : public wire::Encoder<QByteArray>
{
public:
    using Encoder::put;
    // The comma yields true: these overloads cannot fail, unlike put for an invalid handle.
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
        // Most texts are ASCII: their bytes are written straight into the message, without a converted copy.
        const qsizetype n = s.size();
        const qsizetype start = bytes.size();
        // The character count is written as the length, which equals the UTF-8 byte count only for
        // ASCII text.
        number<std::uint32_t>(static_cast<std::uint32_t>(n));
        bytes.resize(start + 4 + n);
        if (narrowAscii(s, bytes.data() + start + 4))
            return;
        // Not ASCII: cutting back to start drops both the length and the narrowed bytes, and text
        // writes the real byte length, so "é" is written as length 2 with bytes C3 A9.
        bytes.resize(start);
        const QByteArray encoded = s.toUtf8();
        text(encoded.constData(), std::size_t(encoded.size()));
    }
};

// A selector's UTF-8 bytes: an ASCII one (as they all are) copied to the stack, any other converted.
class SelectorBytes
{
public:
    explicit SelectorBytes(const QString &s)
    {
        // Only selectors of at most 128 characters can use m_local; longer or non-ASCII ones go
        // through toUtf8.
        if (s.size() <= qsizetype(sizeof m_local) && narrowAscii(s, m_local)) {
            m_view = std::string_view(m_local, std::size_t(s.size()));
            return;
        }
        m_converted = s.toUtf8();
        m_view = std::string_view(m_converted.constData(), std::size_t(m_converted.size()));
    }
    // The view is valid only while this object lives, since it points into m_local or m_converted.
    std::string_view view() const { return m_view; }

private:
    char m_local[128];
    QByteArray m_converted;
    std::string_view m_view;
};

struct Make
{
    // The bytes reaching string were already checked as UTF-8 by Decoder::text.
    static QString string(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }
    static QByteArray bytes(std::string_view b) { return QByteArray(b.data(), qsizetype(b.size())); }
    static QStringList list(quint32 n)
    {
        QStringList list;
        // n was already bounded by Decoder::count against the bytes left, so the reservation
        // cannot exceed what the message could hold.
        list.reserve(n);
        return list;
    }
    static void append(QStringList &list, std::string_view s) { list.append(string(s)); }
    static StringMap map() { return {}; }
    // False on a repeated key, which readValue turns into a decode failure instead of letting
    // either value win.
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
    e.bytes.reserve(256);
    // With a method set, its selector is written and message.selector is ignored.
    const SelectorBytes selector(message.method ? message.method->selector : message.selector);
    const wire::Header header{message.type, message.wantsReply, message.serial,
                              message.replyTo, selector.view()};
    std::string why;
    if (!wire::encodeMessage(e, header, message.values, &why)) {
        setError(error, why);
        return std::nullopt;
    }
    // Each handle's position in this vector is the index written for it by put.
    return EncodedMessage{std::move(e.bytes), std::move(e.handles)};
}

std::optional<Message> decodeMessage(const QByteArray &bytes, std::vector<FileHandle> handles, QString *error)
{
    // No lookup: the selector always becomes a QString made from its bytes.
    return decodeMessage(std::string_view(bytes.constData(), std::size_t(bytes.size())), std::move(handles), {},
                         error);
}

std::optional<Message> decodeMessage(std::string_view bytes, std::vector<FileHandle> handles,
                                     const MethodLookUp &lookUp, QString *error)
{
    Message m;
    wire::Header header;
    std::string why;
    if (!wire::decodeMessage<Make>(bytes.data(), bytes.size(), std::move(handles), header, m.values, &why)) {
        setError(error, why);
        return std::nullopt;
    }
    m.type = header.type;
    m.wantsReply = header.wantsReply;
    m.serial = header.serial;
    m.replyTo = header.replyTo;
    // Only calls are looked up; a reply keeps the selector as sent.
    if (lookUp && m.type == Message::Type::Call)
        m.method = lookUp(header.selector);
    // With a method found its selector text is reused, so no QString is built from the bytes.
    m.selector = m.method ? m.method->selector : Make::string(header.selector);
    return m;
}

} // namespace tarn::ipc
