/*
 * Parses an XML property list into nested QVariant values in one recursive pass over a
 * QXmlStreamReader. readPropertyList makes one Reader per call. Reader::read checks the <plist>
 * root, reads exactly one value through readValue, then reads to the end of the stream so that
 * trailing garbage shows up as an XML error. readValue picks a reader by element name: the
 * container readers recurse with depth + 1, and the scalar readers work on the element's text.
 * Every reader starts with the stream on its start element and leaves it on that element's end
 * element, and the whole call chain shares that one stream position.
 */
#include "TarnTunnel/model/PropertyList.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QVariantList>
#include <QVariantMap>
#include <QXmlStreamReader>

namespace tarn {

namespace {

// Deep enough for any list we write; shallow enough that a hostile file cannot exhaust the stack.
constexpr int maximumDepth = 256;

class Reader
{
public:
    explicit Reader(const QByteArray &xml)
        : m_xml(xml)
    {
    }

    std::optional<QVariant> read()
    {
        if (!nextElement() || m_xml.name() != u"plist")
            return fail(QStringLiteral("the root element is not <plist>"));
        if (!nextElement())
            return fail(QStringLiteral("<plist> holds no value"));
        std::optional<QVariant> value = readValue(1);
        if (!value)
            return std::nullopt;
        if (nextElement())
            return fail(QStringLiteral("<plist> holds more than one value"));
        // nextElement also returns false on a stream error, not only at </plist>, so the error
        // flag is checked before the value is accepted.
        if (m_xml.hasError())
            return fail(m_xml.errorString());
        // Anything after </plist> (a second root, stray text) is malformed XML; reading on finds it.
        while (!m_xml.atEnd())
            m_xml.readNext();
        if (m_xml.hasError())
            return fail(m_xml.errorString());
        return value;
    }

    QString error() const { return m_error; }

private:
    // Moves to the next start element inside the current one; false at its end element or on an error.
    bool nextElement()
    {
        // Comments, processing instructions and DTD tokens fall to the default case and are
        // skipped.
        while (!m_xml.atEnd()) {
            switch (m_xml.readNext()) {
            case QXmlStreamReader::StartElement:
                return true;
            case QXmlStreamReader::EndElement:
                return false;
            case QXmlStreamReader::Characters:
                // Whitespace between elements, such as the indentation of a pretty-printed list,
                // is allowed. Any other text raises a stream error, which the caller then finds
                // through hasError.
                if (!m_xml.isWhitespace()) {
                    m_xml.raiseError(QStringLiteral("text outside a value"));
                    return false;
                }
                break;
            default:
                break;
            }
        }
        return false;
    }

    std::optional<QVariant> fail(const QString &message)
    {
        // Only the first message is kept. When an inner reader fails and an outer one calls fail
        // again with m_xml.errorString(), the inner and more specific reason survives. The line
        // number is where the stream stood when it failed.
        if (m_error.isEmpty())
            m_error = message + QStringLiteral(" (line %1)").arg(m_xml.lineNumber());
        return std::nullopt;
    }

    std::optional<QString> readText()
    {
        // ErrorOnUnexpectedElement makes a child element inside a scalar, e.g.
        // <string><b/></string>, set a stream error instead of being skipped.
        const QString text = m_xml.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
        if (m_xml.hasError())
            return std::nullopt;
        return text;
    }

    std::optional<QVariant> readValue(int depth)
    {
        // Depth counts values, with the top value at 1. So 256 nested arrays pass, and the 257th
        // level fails before any further recursion.
        if (depth > maximumDepth)
            return fail(QStringLiteral("values nested too deeply"));
        const QString element = m_xml.name().toString();
        if (element == u"dict")
            return readDict(depth);
        if (element == u"array")
            return readArray(depth);
        if (element == u"true" || element == u"false") {
            // <true/> and <false/> must be empty. A child element fails here, and non-whitespace
            // text fails through the error that nextElement raises.
            if (nextElement())
                return fail(QStringLiteral("<%1> holds an element").arg(element));
            return m_xml.hasError() ? fail(m_xml.errorString()) : std::optional<QVariant>(element == u"true");
        }
        // The text is read before the element name is known to be valid. So an unknown element
        // with a child element reports the stream's error rather than "unknown element".
        const std::optional<QString> text = readText();
        if (!text)
            return fail(m_xml.errorString());
        if (element == u"string")
            return QVariant(*text);
        if (element == u"integer")
            return readInteger(*text);
        if (element == u"real")
            return readReal(*text);
        if (element == u"data")
            return readData(*text);
        if (element == u"date")
            return readDate(*text);
        return fail(QStringLiteral("unknown element <%1>").arg(element));
    }

    std::optional<QVariant> readDict(int depth)
    {
        QVariantMap dict;
        while (nextElement()) {
            // Each entry must be a <key> followed by exactly one value element. A value that comes
            // first fails here.
            if (m_xml.name() != u"key")
                return fail(QStringLiteral("a value without its <key> in <dict>"));
            const std::optional<QString> key = readText();
            if (!key)
                return fail(m_xml.errorString());
            // A repeated key is refused instead of letting the later value overwrite the earlier
            // one.
            if (dict.contains(*key))
                return fail(QStringLiteral("the key \"%1\" stands twice in one <dict>").arg(*key));
            if (!nextElement())
                return fail(QStringLiteral("the key \"%1\" has no value").arg(*key));
            std::optional<QVariant> value = readValue(depth + 1);
            if (!value)
                return std::nullopt;
            dict.insert(*key, *value);
        }
        if (m_xml.hasError())
            return fail(m_xml.errorString());
        return QVariant(dict);
    }

    std::optional<QVariant> readArray(int depth)
    {
        QVariantList array;
        while (nextElement()) {
            std::optional<QVariant> value = readValue(depth + 1);
            if (!value)
                return std::nullopt;
            array.append(*value);
        }
        if (m_xml.hasError())
            return fail(m_xml.errorString());
        return QVariant(array);
    }

    std::optional<QVariant> readInteger(const QString &text)
    {
        bool ok = false;
        // Only base 10 after trimming: " 42 " reads as 42, while "0x10" and "4.0" fail. A value
        // beyond the qint64 range also fails, because toLongLong then clears ok.
        const qint64 value = text.trimmed().toLongLong(&ok, 10);
        if (!ok)
            return fail(QStringLiteral("\"%1\" is not an integer").arg(text));
        return QVariant(value);
    }

    std::optional<QVariant> readReal(const QString &text)
    {
        bool ok = false;
        const double value = text.trimmed().toDouble(&ok);
        if (!ok)
            return fail(QStringLiteral("\"%1\" is not a real number").arg(text));
        return QVariant(value);
    }

    std::optional<QVariant> readData(const QString &text)
    {
        // Writers wrap base64 over several indented lines.
        static const QRegularExpression whitespace(QStringLiteral("\\s+"));
        // toLatin1 turns any character outside Latin-1 into '?', which is not base64, so
        // AbortOnBase64DecodingErrors rejects it.
        const QByteArray base64 = QString(text).remove(whitespace).toLatin1();
        const auto decoded = QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            return fail(QStringLiteral("<data> is not base64"));
        return QVariant(*decoded);
    }

    std::optional<QVariant> readDate(const QString &text)
    {
        QDateTime date = QDateTime::fromString(text.trimmed(), Qt::ISODate);
        if (!date.isValid())
            return fail(QStringLiteral("\"%1\" is not a date").arg(text));
        // The result is stored in UTC, whatever offset the text carried.
        return QVariant(date.toUTC());
    }

    QXmlStreamReader m_xml;
    QString m_error;
};

} // namespace

std::optional<QVariant> readPropertyList(const QByteArray &xml, QString *error)
{
    Reader reader(xml);
    std::optional<QVariant> value = reader.read();
    // The error text is written only on failure, and only when the caller passed a place for it.
    if (!value && error)
        *error = reader.error();
    return value;
}

} // namespace tarn
