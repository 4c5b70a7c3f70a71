#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <optional>

namespace tarn {

// Reads an XML property list into Qt values: dict -> QVariantMap, array -> QVariantList, string -> QString,
// data -> QByteArray, integer -> qint64, real -> double, true/false -> bool, date -> QDateTime (UTC). Strings and
// data stay distinct types, so a reader can tell them apart. Nothing on failure, with the reason in `error`: the
// bytes are not well-formed XML, not a property list, or hold a malformed value, a dict key twice or nesting deeper
// than the reader follows (the files may come from outside).
std::optional<QVariant> readPropertyList(const QByteArray &xml, QString *error = nullptr);

} // namespace tarn
