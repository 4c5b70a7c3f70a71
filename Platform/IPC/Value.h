#pragma once

#include "Platform/IPC/FileHandle.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <sys/ioctl.h>

#include <variant>

namespace tarn::ipc {

using StringMap = QMap<QString, QString>;

// What a value on the wire is. The numbering is the wire tag and the index of the alternative in Value.
enum class Kind : quint8 {
    Null,
    Bool,
    Int32,
    Int64,
    UInt16,
    UInt64,
    Double,
    String,
    Bytes,
    StringList,
    StringMap,
    FileHandle,
    Endpoint,
    WinSize,
};

QString kindName(Kind kind);

// One argument or reply value of a message.
class Value
{
public:
    Value() = default;
    Value(bool v) : m(v) {}
    Value(qint32 v) : m(v) {}
    Value(qint64 v) : m(v) {}
    Value(quint16 v) : m(v) {}
    Value(quint64 v) : m(v) {}
    Value(double v) : m(v) {}
    Value(QString v) : m(std::move(v)) {}
    Value(QByteArray v) : m(std::move(v)) {}
    Value(QStringList v) : m(std::move(v)) {}
    Value(StringMap v) : m(std::move(v)) {}
    Value(ipc::FileHandle v) : m(std::move(v)) {}
    Value(ipc::Endpoint v) : m(std::move(v)) {}
    Value(const winsize &v) : m(v) {}

    Kind kind() const { return static_cast<Kind>(m.index()); }
    bool isNull() const { return kind() == Kind::Null; }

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

private:
    std::variant<std::monostate, bool, qint32, qint64, quint16, quint64, double, QString, QByteArray, QStringList,
                 StringMap, ipc::FileHandle, ipc::Endpoint, winsize>
        m;
};

} // namespace tarn::ipc
