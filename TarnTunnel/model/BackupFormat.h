#pragma once

#include <QString>

namespace tarn {

class JsonWriter;

namespace backup {

// The name of the file at `path`, as titles and messages show it.
QString fileName(const QString &path);

// The document's head up to the opening of "profiles".
void beginDocument(JsonWriter &writer, const QString &identifier, const QString &version);
void endDocument(JsonWriter &writer);

} // namespace backup

} // namespace tarn
