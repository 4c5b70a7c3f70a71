/*
 * Wraps the plain socket functions of the wire namespace in Qt types: QString paths pass through
 * QFile::encodeName and decodeName, QByteArray buffers are handed over as pointer and size, and
 * each std::string reason becomes a QString only when the caller passed an error pointer. The
 * functions keep no state of their own.
 */
#include "Platform/IPC/Socket.h"

#include "Platform/IPC/Message.h"

#include <QFile>

namespace tarn::ipc::socket {

namespace {

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

void setError(QString *error, const std::string &text)
{
    setError(error, QString::fromStdString(text));
}

} // namespace

QString errorText(int errorNumber)
{
    return QString::fromStdString(wire::errorText(errorNumber));
}

Result sendPacket(int fd, const QByteArray &bytes, const std::vector<FileHandle> &handles, int *errorNumber)
{
    return wire::sendPacket(fd, bytes.constData(), std::size_t(bytes.size()), handles, errorNumber);
}

Result receivePacket(int fd, QByteArray &bytes, std::vector<FileHandle> &handles, QString *error)
{
    // The buffer is sized one byte past maximumMessageSize, then shrunk to the count the wire
    // layer reports, which stays 0 when nothing was received.
    bytes.resize(maximumMessageSize + 1);
    std::size_t received = 0;
    std::string why;
    const Result result = wire::receivePacket(fd, bytes.data(), std::size_t(bytes.size()), received, handles, &why);
    bytes.resize(qsizetype(received));
    // error is written only when the wire layer gave a reason, and is left untouched otherwise.
    if (!why.empty())
        setError(error, why);
    return result;
}

std::optional<std::pair<FileHandle, FileHandle>> makePair(QString *error)
{
    std::string why;
    auto pair = wire::makePair(&why);
    if (!pair)
        setError(error, why);
    return pair;
}

std::optional<QString> serviceDirectory(QString *error)
{
    std::string why;
    const auto folder = wire::serviceDirectory(&why);
    if (!folder) {
        setError(error, why);
        return std::nullopt;
    }
    return QFile::decodeName(folder->c_str());
}

std::optional<QString> servicePath(const QString &serviceName, QString *error)
{
    std::string why;
    // The name goes to the wire layer as UTF-8, while the path that comes back is read with the
    // file name encoding.
    const auto path = wire::servicePath(serviceName.toStdString(), &why);
    if (!path) {
        setError(error, why);
        return std::nullopt;
    }
    return QFile::decodeName(path->c_str());
}

FileHandle listenAt(const QString &path, QString *error)
{
    std::string why;
    // The path is handed on in the file name encoding, the form decodeName reverses.
    FileHandle handle = wire::listenAt(QFile::encodeName(path).toStdString(), &why);
    if (!handle.isValid())
        setError(error, why);
    return handle;
}

FileHandle connectTo(const QString &path, QString *error)
{
    std::string why;
    FileHandle handle = wire::connectTo(QFile::encodeName(path).toStdString(), &why);
    if (!handle.isValid())
        setError(error, why);
    return handle;
}

} // namespace tarn::ipc::socket
