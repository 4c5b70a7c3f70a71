/*
 * Writes JSON text into a caller's QByteArray, either compact or indented by four spaces per
 * level. m_counts holds one element count for each open object or array. beforeValue reads it to
 * place the comma, newline and indentation before each item. key() sets m_afterKey so that the
 * value following it gets no separator of its own. Calls must nest as in JSON: begin and end in
 * pairs, and exactly one value after each key. Numbers and strings follow QJsonDocument's output.
 */
#include "Misc/JsonWriter.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLocale>
#include <QVariant>

#include <cmath>
#include <utility>

namespace tarn {

JsonWriter::JsonWriter(QByteArray &out, bool compact)
    : m_out(out)
    , m_compact(compact)
{
}

void JsonWriter::beforeValue()
{
    // A value right after its key, or one at the top level, gets no comma or indentation.
    if (std::exchange(m_afterKey, false) || m_counts.empty())
        return;
    // Every item except the first in its container is preceded by a comma.
    if (m_counts.back()++ > 0)
        m_out += m_compact ? "," : ",\n";
    if (!m_compact)
        m_out.append(qsizetype(4 * m_counts.size()), ' ');
}

void JsonWriter::open(char bracket)
{
    beforeValue();
    m_out += bracket;
    if (!m_compact)
        m_out += '\n';
    m_counts.push_back(0);
}

void JsonWriter::close(char bracket)
{
    // An empty container closes without an extra newline, so indented output gives "{\n}". For
    // example, [1] indented is "[\n    1\n]".
    const int count = m_counts.back();
    m_counts.pop_back();
    if (!m_compact) {
        if (count > 0)
            m_out += '\n';
        m_out.append(qsizetype(4 * m_counts.size()), ' ');
    }
    m_out += bracket;
}

void JsonWriter::beginObject()
{
    open('{');
}

void JsonWriter::endObject()
{
    close('}');
}

void JsonWriter::beginArray()
{
    open('[');
}

void JsonWriter::endArray()
{
    close(']');
}

void JsonWriter::key(const QString &key)
{
    beforeValue();
    text(key);
    m_out += m_compact ? ":" : ": ";
    m_afterKey = true;
}

void JsonWriter::null()
{
    beforeValue();
    m_out += "null";
}

void JsonWriter::value(bool on)
{
    beforeValue();
    m_out += on ? "true" : "false";
}

void JsonWriter::value(double number)
{
    this->number(QJsonValue(number));
}

void JsonWriter::number(const QJsonValue &json)
{
    beforeValue();
    // QJsonValue keeps a whole number that a double holds exactly as an integer, and writes it so.
    const QVariant held = json.toVariant();
    // Whole numbers print without a fraction, so 3.0 gives "3". Other numbers use the shortest
    // text that reads back to the same double, so 0.1 gives "0.1".
    if (held.typeId() == QMetaType::LongLong)
        m_out += QByteArray::number(held.toLongLong());
    else if (const double real = json.toDouble(); std::isfinite(real))
        m_out += QByteArray::number(real, 'g', QLocale::FloatingPointShortest);
    else
        m_out += "null";
}

void JsonWriter::value(const QString &text)
{
    beforeValue();
    this->text(text);
}

void JsonWriter::value(const QJsonValue &json)
{
    switch (json.type()) {
    case QJsonValue::Bool:
        value(json.toBool());
        break;
    case QJsonValue::Double:
        number(json);
        break;
    case QJsonValue::String:
        value(json.toString());
        break;
    case QJsonValue::Array:
        beginArray();
        for (const QJsonValue &element : json.toArray())
            value(element);
        endArray();
        break;
    case QJsonValue::Object: {
        beginObject();
        const QJsonObject object = json.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            key(it.key());
            value(it.value());
        }
        endObject();
        break;
    }
    // Null and Undefined values are both written as null.
    default:
        null();
        break;
    }
}

void JsonWriter::endDocument()
{
    // Only indented output ends with a newline.
    if (!m_compact)
        m_out += '\n';
}

// Quoted and escaped as QJsonDocument does: quote, backslash and control characters escaped (\b \f \n \r \t, the
// others as \u00XX), other text as UTF-8, and a lone surrogate as \uXXXX.
void JsonWriter::text(const QString &text)
{
    static constexpr char hex[] = "0123456789abcdef";
    m_out += '"';
    const char16_t *at = reinterpret_cast<const char16_t *>(text.constData());
    const char16_t *const end = at + text.size();
    while (at != end) {
        const char16_t *plain = at;
        // Finds a run of printable ASCII that needs no escaping, so the run can be copied in one
        // step.
        while (plain != end && *plain >= 0x20 && *plain < 0x80 && *plain != u'"' && *plain != u'\\')
            ++plain;
        if (plain != at) {
            const qsizetype start = m_out.size();
            // Grows the buffer once for the whole run, then narrows each UTF-16 unit to one byte.
            m_out.resize(start + (plain - at));
            for (char *to = m_out.data() + start; at != plain; ++at)
                *to++ = char(*at);
            continue;
        }
        const char16_t c = *at++;
        if (c < 0x80) {
            m_out += '\\';
            switch (c) {
            case u'"':
                m_out += '"';
                break;
            case u'\\':
                m_out += '\\';
                break;
            case 0x08:
                m_out += 'b';
                break;
            case 0x0c:
                m_out += 'f';
                break;
            case 0x0a:
                m_out += 'n';
                break;
            case 0x0d:
                m_out += 'r';
                break;
            case 0x09:
                m_out += 't';
                break;
            default:
                m_out += "u00";
                m_out += hex[c >> 4];
                m_out += hex[c & 0xf];
                break;
            }
            continue;
        }
        char32_t code = c;
        // A valid surrogate pair is joined into one code point. For example, U+1F600 becomes the
        // four bytes F0 9F 98 80.
        if (QChar::isHighSurrogate(c) && at != end && QChar::isLowSurrogate(*at)) {
            code = QChar::surrogateToUcs4(c, *at++);
        } else if (QChar::isSurrogate(c)) {
            m_out += "\\u";
            for (int shift = 12; shift >= 0; shift -= 4)
                m_out += hex[(c >> shift) & 0xf];
            continue;
        }
        // Writes the lead byte, then the continuation bytes, with the last one written below. For
        // example, U+00E9 gives C3 A9.
        if (code < 0x800) {
            m_out += char(0xc0 | (code >> 6));
        } else if (code < 0x10000) {
            m_out += char(0xe0 | (code >> 12));
            m_out += char(0x80 | ((code >> 6) & 0x3f));
        } else {
            m_out += char(0xf0 | (code >> 18));
            m_out += char(0x80 | ((code >> 12) & 0x3f));
            m_out += char(0x80 | ((code >> 6) & 0x3f));
        }
        m_out += char(0x80 | (code & 0x3f));
    }
    m_out += '"';
}

} // namespace tarn
