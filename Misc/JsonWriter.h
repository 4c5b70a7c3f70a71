#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QString>

#include <vector>

namespace tarn {

// A JSON document written as it is walked, with no tree in between: the same bytes as QJsonDocument::toJson() gives
// for the same document (indented or compact). Object members must come in the order a QJsonObject keeps them: by
// key, as QString compares.
class JsonWriter
{
public:
    explicit JsonWriter(QByteArray &out, bool compact = false);

    void beginObject();
    void endObject();
    void beginArray();
    void endArray();
    // The key of the next member of the current object.
    void key(const QString &key);

    void null();
    void value(bool on);
    // A number as QJsonValue(double) holds and writes it; not finite ones are null.
    void value(double number);
    void value(const QString &text);
    // Any value; its objects in their own order.
    void value(const QJsonValue &json);

    // Closes the document: the indented form ends with a line break.
    void endDocument();

private:
    void beforeValue();
    void open(char bracket);
    void close(char bracket);
    void text(const QString &text);
    // A number held by a QJsonValue, as QJsonDocument writes it; null when it is not finite.
    void number(const QJsonValue &json);

    QByteArray &m_out;
    bool m_compact;
    bool m_afterKey = false;
    std::vector<int> m_counts; // members written so far, per open container
};

} // namespace tarn
