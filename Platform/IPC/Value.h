/*
 * Value is the Qt side's message value: a BasicValue over a variant whose alternatives follow
 * Kind's order. One implicit constructor per alternative lets callers pass a bare qint32, QString,
 * handle, endpoint or winsize wherever a Value is expected, and the overload chosen fixes the
 * kind.
 */
#pragma once

#include "Platform/IPC/Wire/FileHandle.h"
#include "Platform/IPC/Wire/Codec.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <sys/ioctl.h>

#include <variant>

namespace tarn::ipc {

using StringMap = QMap<QString, QString>;

QString kindName(Kind kind);

using QtAlternatives = std::variant<std::monostate, bool, qint32, qint64, quint16, quint64, double, QString,
                                   QByteArray, QStringList, StringMap, ipc::FileHandle, ipc::Endpoint, winsize>;

// One argument or reply value of a message.
class Value : public wire::BasicValue<QtAlternatives>
{
public:
    // A default Value holds std::monostate, the Null kind.
    Value() = default;
    Value(bool v) : BasicValue(std::in_place, v) {}
    // Integer types are separate overloads, so the argument's type picks the kind: a plain 5
    // becomes Int32, qint64(5) becomes Int64 and quint16(5) becomes UInt16.
    Value(qint32 v) : BasicValue(std::in_place, v) {}
    Value(qint64 v) : BasicValue(std::in_place, v) {}
    Value(quint16 v) : BasicValue(std::in_place, v) {}
    Value(quint64 v) : BasicValue(std::in_place, v) {}
    Value(double v) : BasicValue(std::in_place, v) {}
    Value(QString v) : BasicValue(std::in_place, std::move(v)) {}
    Value(QByteArray v) : BasicValue(std::in_place, std::move(v)) {}
    Value(QStringList v) : BasicValue(std::in_place, std::move(v)) {}
    Value(StringMap v) : BasicValue(std::in_place, std::move(v)) {}
    Value(ipc::FileHandle v) : BasicValue(std::in_place, std::move(v)) {}
    Value(ipc::Endpoint v) : BasicValue(std::in_place, std::move(v)) {}
    Value(const winsize &v) : BasicValue(std::in_place, v) {}
};

} // namespace tarn::ipc
