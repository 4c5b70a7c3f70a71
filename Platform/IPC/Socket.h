#pragma once

#include "Platform/IPC/Wire/FileHandle.h"
#include "Platform/IPC/Wire/Service.h"
#include "Platform/IPC/Wire/Socket.h"

#include <QByteArray>
#include <QString>

#include <sys/types.h>

#include <optional>
#include <vector>

// The socket layer under connections and listeners, in Qt's types over the one of Wire/Socket.h: AF_UNIX
// SOCK_SEQPACKET sockets, packets with descriptors (SCM_RIGHTS), peer credentials and the folder where named
// services live.
namespace tarn::ipc::socket {

using wire::Credentials;
using wire::directoryOverrideVariable;
using wire::OutgoingPacket;
using wire::peerCredentials;
using wire::ReceiveBatch;
using wire::Result;
using wire::sendPackets;

// Sends one packet without blocking and without SIGPIPE; `errorNumber` gets errno on Failed.
Result sendPacket(int fd, const QByteArray &bytes, const std::vector<FileHandle> &handles, int *errorNumber);

// Receives one packet without blocking into `bytes` and `handles` (close-on-exec descriptors that the caller owns).
// Failed (with the reason in `error`) for a packet over the size bound, cut control data or foreign control data.
Result receivePacket(int fd, QByteArray &bytes, std::vector<FileHandle> &handles, QString *error);

// A connected, non-blocking, close-on-exec pair.
std::optional<std::pair<FileHandle, FileHandle>> makePair(QString *error);

// The private folder of named services (made when missing); nothing, with the reason, when it is not a real folder
// of ours with mode 0700.
std::optional<QString> serviceDirectory(QString *error);
// The socket path of a service name; nothing for a name that is not a plain file name or is too long.
std::optional<QString> servicePath(const QString &serviceName, QString *error);

// A non-blocking listening socket at `path` (mode 0600). A stale socket file is replaced; a live one is an error.
FileHandle listenAt(const QString &path, QString *error);
// A non-blocking socket connected to `path`.
FileHandle connectTo(const QString &path, QString *error);

QString errorText(int errorNumber);

} // namespace tarn::ipc::socket
