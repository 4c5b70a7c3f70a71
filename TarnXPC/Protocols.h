#pragma once

#include "Platform/IPC/Interface.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <sys/ioctl.h>

#include <functional>
#include <optional>

// The interfaces through which the three processes of a running tunnel talk: the application, the helper and the
// ssh wrapper the helper starts. Every method returns nothing; an answer comes only through its reply function.
// Each class's interface() is its method table (selector, argument and reply kinds), from which the connection
// checks every decoded value and makes proxies; an exported object implements the class.
namespace tarn::xpc {

using ipc::Endpoint;
using ipc::FileHandle;
using Environment = ipc::StringMap;

using CheckVersionReply = std::function<void(bool accepted)>;
using TermioCompletion = std::function<void(FileHandle master, QString ttyName)>;
using BookmarkReply = std::function<void(QString)>;
using AskPassReply = std::function<void(std::optional<QByteArray> encryptedAnswer, bool ok)>;

// Exported by the helper on every connection its service accepts, one object per connection.
class TarnHelperServiceProtocol : public virtual ipc::Object
{
public:
    static const ipc::Interface &interface();

    virtual void opensshDidLaunchWith(Endpoint endpoint) = 0;
    virtual void launchSSH() = 0;
    virtual void launchSFTP() = 0;
    virtual void launchTermioWithGridSize(winsize gridSize, std::optional<QString> workingDirectory,
                                          std::optional<QString> customCommand, std::optional<Environment> environ,
                                          TermioCompletion completion) = 0;
};

// Exported by every client of the helper; the helper calls it before it starts anything.
class TarnHelperClientProtocol : public virtual ipc::Object
{
public:
    static const ipc::Interface &interface();

    virtual void checkProtocolVersion(double version, QString description, CheckVersionReply result) = 0;
};

// Exported by the application on its helper connection.
class OpenSSHClientProtocol : public virtual TarnHelperClientProtocol
{
public:
    static const ipc::Interface &interface();

    virtual void didFailToLaunchWithError(QString message) = 0;
    virtual void didLaunchWithEndpoint(Endpoint endpoint) = 0;
};

// Exported by a terminal client outside this system, for the helper's login sessions.
class TermioClientProtocol : public virtual TarnHelperClientProtocol
{
public:
    static const ipc::Interface &interface();

    virtual void commandNotFound(QString customCommand) = 0;
    virtual void didFailToLaunch() = 0;
    virtual void didChangeTitle(QString title) = 0;
    virtual void didExitWithStatus(qint32 rawWaitStatus) = 0;
};

// Exported by the ssh wrapper on its own endpoint.
class OpenSSHServiceProtocol : public virtual ipc::Object
{
public:
    static const ipc::Interface &interface();

    virtual void runWith(QStringList argv, std::optional<FileHandle> fin, std::optional<FileHandle> fout,
                         std::optional<FileHandle> ferr, winsize gridSize, Environment environ) = 0;
    virtual void terminate() = 0;
};

// The interface of an ssh run.
class SSHServiceProtocol : public virtual OpenSSHServiceProtocol
{
public:
    static const ipc::Interface &interface();

    virtual void changeGridSize(winsize gridSize) = 0;
};

// The interface of an sftp run.
class SFTPServiceProtocol : public virtual OpenSSHServiceProtocol
{
public:
    static const ipc::Interface &interface();

    virtual void holdLocalURLBookmark(QByteArray bookmark, BookmarkReply reply) = 0;
};

// Exported by the application on the endpoint connection of an ssh run: the run's reports.
class SSHResponding : public virtual ipc::Object
{
public:
    static const ipc::Interface &interface();

    virtual void reportAuthenticating() = 0;
    virtual void reportJumping() = 0;
    virtual void reportConnected() = 0;
    virtual void reportLogWithLevel(qint64 level, QString content) = 0;
    virtual void reportHostWithHost(QString host, QString ip) = 0;
    virtual void reportAuthMethod(QString method) = 0;
    virtual void reportIdentity(QString identity) = 0;
    virtual void reportHostKey(QString hostKey) = 0;
    virtual void reportAlgorithm(QString algorithm) = 0;
    virtual void reportCipher(QString cipher, bool ctos) = 0;
    virtual void reportConnectInfoWithHost(QString host, quint16 port, QString user) = 0;
    virtual void reportAttempt(qint64 attempt) = 0;
    virtual void reportExit(qint64 status) = 0;
    // Sent before ssh starts when the run's arguments set no ConnectTimeout: the one in seconds the run added
    // because ssh's configuration sets none either, 0 when the configuration sets one and nothing was added.
    virtual void reportConnectTimeout(qint64 seconds) = 0;
    virtual void proxyJump(QString jumpHost, FileHandle fin, FileHandle fout, FileHandle ferr, QStringList params,
                           Environment envs) = 0;
    virtual void askPassWithPrompt(QString prompt, bool echo, QByteArray publicKey, AskPassReply reply) = 0;
};

// The report receiver of an sftp run. An object may implement it together with SSHResponding: the methods both
// declare are then the same members.
class SFTPResponding : public virtual ipc::Object
{
public:
    static const ipc::Interface &interface();

    virtual void reportConnected() = 0;
    virtual void reportExit(qint64 status) = 0;
    virtual void reportLogWithLevel(qint64 level, QString content) = 0;
    virtual void connectHostWithFin(FileHandle fin, FileHandle fout, FileHandle ferr, QStringList args,
                                    Environment envs) = 0;
    virtual void reportInitializeWithFilePath(QString path, qint64 type) = 0;
    virtual void reportFinalizeWithCommand(qint64 command, bool result) = 0;
    virtual void reportIncreaseWithTotalSize(quint64 totalSize) = 0;
    virtual void reportStartProgressWithFilePath(QString path, qint64 totalSize, qint64 offset) = 0;
    virtual void reportUpdateProgressWithTransferred(qint64 transferred, qint64 throughput) = 0;
    virtual void reportStopProgress() = 0;
};

} // namespace tarn::xpc
