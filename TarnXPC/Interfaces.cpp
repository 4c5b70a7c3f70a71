#include "TarnXPC/MethodTable.h"
#include "TarnXPC/Protocols.h"

namespace tarn::xpc {

namespace {

// The proxies: each member sends its table entry. Classes that other interfaces adopt have their calls in a part
// of their own, which the proxies of the adopting interfaces share.

class TarnHelperServiceProxy final : public TarnHelperServiceProtocol, public RemoteProxy
{
public:
    using RemoteProxy::RemoteProxy;
    using P = TarnHelperServiceProtocol;
    void opensshDidLaunchWith(Endpoint e) override { forward<&P::opensshDidLaunchWith>(e); }
    void launchSSH() override { forward<&P::launchSSH>(); }
    void launchSFTP() override { forward<&P::launchSFTP>(); }
    void launchTermioWithGridSize(winsize g, std::optional<QString> w, std::optional<QString> c,
                                  std::optional<Environment> e, TermioCompletion r) override
    {
        forward<&P::launchTermioWithGridSize>(g, w, c, e, r);
    }
};

class TarnHelperClientCalls : public virtual TarnHelperClientProtocol, public virtual RemoteProxy
{
public:
    using P = TarnHelperClientProtocol;
    void checkProtocolVersion(double v, QString d, CheckVersionReply r) override
    {
        forward<&P::checkProtocolVersion>(v, d, r);
    }
};

class TarnHelperClientProxy final : public TarnHelperClientCalls
{
public:
    TarnHelperClientProxy(std::shared_ptr<ipc::Connection> c, ipc::ErrorHandler e)
        : RemoteProxy(std::move(c), std::move(e))
    {
    }
};

class OpenSSHClientProxy final : public OpenSSHClientProtocol, public TarnHelperClientCalls
{
public:
    OpenSSHClientProxy(std::shared_ptr<ipc::Connection> c, ipc::ErrorHandler e)
        : RemoteProxy(std::move(c), std::move(e))
    {
    }
    using P = OpenSSHClientProtocol;
    void didFailToLaunchWithError(QString m) override { forward<&P::didFailToLaunchWithError>(m); }
    void didLaunchWithEndpoint(Endpoint e) override { forward<&P::didLaunchWithEndpoint>(e); }
};

class TermioClientProxy final : public TermioClientProtocol, public TarnHelperClientCalls
{
public:
    TermioClientProxy(std::shared_ptr<ipc::Connection> c, ipc::ErrorHandler e)
        : RemoteProxy(std::move(c), std::move(e))
    {
    }
    using P = TermioClientProtocol;
    void commandNotFound(QString c) override { forward<&P::commandNotFound>(c); }
    void didFailToLaunch() override { forward<&P::didFailToLaunch>(); }
    void didChangeTitle(QString t) override { forward<&P::didChangeTitle>(t); }
    void didExitWithStatus(qint32 s) override { forward<&P::didExitWithStatus>(s); }
};

class OpenSSHServiceCalls : public virtual OpenSSHServiceProtocol, public virtual RemoteProxy
{
public:
    using P = OpenSSHServiceProtocol;
    void runWith(QStringList a, std::optional<FileHandle> i, std::optional<FileHandle> o, std::optional<FileHandle> e,
                 winsize g, Environment env) override
    {
        forward<&P::runWith>(a, i, o, e, g, env);
    }
    void terminate() override { forward<&P::terminate>(); }
};

class OpenSSHServiceProxy final : public OpenSSHServiceCalls
{
public:
    OpenSSHServiceProxy(std::shared_ptr<ipc::Connection> c, ipc::ErrorHandler e)
        : RemoteProxy(std::move(c), std::move(e))
    {
    }
};

class SSHServiceProxy final : public SSHServiceProtocol, public OpenSSHServiceCalls
{
public:
    SSHServiceProxy(std::shared_ptr<ipc::Connection> c, ipc::ErrorHandler e)
        : RemoteProxy(std::move(c), std::move(e))
    {
    }
    void changeGridSize(winsize g) override { forward<&SSHServiceProtocol::changeGridSize>(g); }
};

class SFTPServiceProxy final : public SFTPServiceProtocol, public OpenSSHServiceCalls
{
public:
    SFTPServiceProxy(std::shared_ptr<ipc::Connection> c, ipc::ErrorHandler e)
        : RemoteProxy(std::move(c), std::move(e))
    {
    }
    void holdLocalURLBookmark(QByteArray b, BookmarkReply r) override
    {
        forward<&SFTPServiceProtocol::holdLocalURLBookmark>(b, r);
    }
};

class SSHRespondingProxy final : public SSHResponding, public RemoteProxy
{
public:
    using RemoteProxy::RemoteProxy;
    using P = SSHResponding;
    void reportAuthenticating() override { forward<&P::reportAuthenticating>(); }
    void reportJumping() override { forward<&P::reportJumping>(); }
    void reportConnected() override { forward<&P::reportConnected>(); }
    void reportLogWithLevel(qint64 l, QString c) override { forward<&P::reportLogWithLevel>(l, c); }
    void reportHostWithHost(QString h, QString ip) override { forward<&P::reportHostWithHost>(h, ip); }
    void reportAuthMethod(QString m) override { forward<&P::reportAuthMethod>(m); }
    void reportIdentity(QString i) override { forward<&P::reportIdentity>(i); }
    void reportHostKey(QString k) override { forward<&P::reportHostKey>(k); }
    void reportAlgorithm(QString a) override { forward<&P::reportAlgorithm>(a); }
    void reportCipher(QString c, bool ctos) override { forward<&P::reportCipher>(c, ctos); }
    void reportConnectInfoWithHost(QString h, quint16 p, QString u) override
    {
        forward<&P::reportConnectInfoWithHost>(h, p, u);
    }
    void reportAttempt(qint64 a) override { forward<&P::reportAttempt>(a); }
    void reportExit(qint64 s) override { forward<&P::reportExit>(s); }
    void proxyJump(QString j, FileHandle i, FileHandle o, FileHandle e, QStringList p, Environment env) override
    {
        forward<&P::proxyJump>(j, i, o, e, p, env);
    }
    void askPassWithPrompt(QString p, bool echo, QByteArray k, AskPassReply r) override
    {
        forward<&P::askPassWithPrompt>(p, echo, k, r);
    }
};

class SFTPRespondingProxy final : public SFTPResponding, public RemoteProxy
{
public:
    using RemoteProxy::RemoteProxy;
    using P = SFTPResponding;
    void reportConnected() override { forward<&P::reportConnected>(); }
    void reportExit(qint64 s) override { forward<&P::reportExit>(s); }
    void reportLogWithLevel(qint64 l, QString c) override { forward<&P::reportLogWithLevel>(l, c); }
    void connectHostWithFin(FileHandle i, FileHandle o, FileHandle e, QStringList a, Environment env) override
    {
        forward<&P::connectHostWithFin>(i, o, e, a, env);
    }
    void reportInitializeWithFilePath(QString p, qint64 t) override { forward<&P::reportInitializeWithFilePath>(p, t); }
    void reportFinalizeWithCommand(qint64 c, bool r) override { forward<&P::reportFinalizeWithCommand>(c, r); }
    void reportIncreaseWithTotalSize(quint64 s) override { forward<&P::reportIncreaseWithTotalSize>(s); }
    void reportStartProgressWithFilePath(QString p, qint64 t, qint64 o) override
    {
        forward<&P::reportStartProgressWithFilePath>(p, t, o);
    }
    void reportUpdateProgressWithTransferred(qint64 t, qint64 r) override
    {
        forward<&P::reportUpdateProgressWithTransferred>(t, r);
    }
    void reportStopProgress() override { forward<&P::reportStopProgress>(); }
};

template<class C, class Proxy>
const ipc::Interface &makeInterface(const char *name, QList<const ipc::Interface *> adopted, QList<ipc::Method> methods)
{
    static const ipc::Interface interface(QLatin1String(name), std::move(adopted), std::move(methods),
                                          implementedBy<C>(), proxiesOf<Proxy>());
    return interface;
}

} // namespace

const ipc::Interface &TarnHelperServiceProtocol::interface()
{
    using P = TarnHelperServiceProtocol;
    static const auto &i = makeInterface<P, TarnHelperServiceProxy>(
        "TarnHelperServiceProtocol", {},
        {
            method<&P::opensshDidLaunchWith>("opensshDidLaunchWith:"),
            method<&P::launchSSH>("launchSSH"),
            method<&P::launchSFTP>("launchSFTP"),
            method<&P::launchTermioWithGridSize>(
                "launchTermioWithGridSize:workingDirectory:customCommand:environ:completion:"),
        });
    return i;
}

const ipc::Interface &TarnHelperClientProtocol::interface()
{
    using P = TarnHelperClientProtocol;
    static const auto &i = makeInterface<P, TarnHelperClientProxy>(
        "TarnHelperClientProtocol", {}, {method<&P::checkProtocolVersion>("checkProtocolVersion::result:")});
    return i;
}

const ipc::Interface &OpenSSHClientProtocol::interface()
{
    using P = OpenSSHClientProtocol;
    static const auto &i = makeInterface<P, OpenSSHClientProxy>(
        "OpenSSHClientProtocol", {&TarnHelperClientProtocol::interface()},
        {
            method<&P::didFailToLaunchWithError>("didFailToLaunchWithError:"),
            method<&P::didLaunchWithEndpoint>("didLaunchWithEndpoint:"),
        });
    return i;
}

const ipc::Interface &TermioClientProtocol::interface()
{
    using P = TermioClientProtocol;
    static const auto &i = makeInterface<P, TermioClientProxy>(
        "TermioClientProtocol", {&TarnHelperClientProtocol::interface()},
        {
            method<&P::commandNotFound>("commandNotFound:"),
            method<&P::didFailToLaunch>("didFailToLaunch"),
            method<&P::didChangeTitle>("didChangeTitle:"),
            method<&P::didExitWithStatus>("didExitWithStatus:"),
        });
    return i;
}

const ipc::Interface &OpenSSHServiceProtocol::interface()
{
    using P = OpenSSHServiceProtocol;
    static const auto &i = makeInterface<P, OpenSSHServiceProxy>(
        "OpenSSHServiceProtocol", {},
        {
            method<&P::runWith>("runWith:fin:fout:ferr:gridSize:environ:"),
            method<&P::terminate>("terminate"),
        });
    return i;
}

const ipc::Interface &SSHServiceProtocol::interface()
{
    static const auto &i = makeInterface<SSHServiceProtocol, SSHServiceProxy>(
        "SSHServiceProtocol", {&OpenSSHServiceProtocol::interface()},
        {method<&SSHServiceProtocol::changeGridSize>("changeGridSize:")});
    return i;
}

const ipc::Interface &SFTPServiceProtocol::interface()
{
    static const auto &i = makeInterface<SFTPServiceProtocol, SFTPServiceProxy>(
        "SFTPServiceProtocol", {&OpenSSHServiceProtocol::interface()},
        {method<&SFTPServiceProtocol::holdLocalURLBookmark>("holdLocalURLBookmark:withReply:")});
    return i;
}

const ipc::Interface &SSHResponding::interface()
{
    using P = SSHResponding;
    static const auto &i = makeInterface<P, SSHRespondingProxy>(
        "SSHResponding", {},
        {
            method<&P::reportAuthenticating>("reportAuthenticating"),
            method<&P::reportJumping>("reportJumping"),
            method<&P::reportConnected>("reportConnected"),
            method<&P::reportLogWithLevel>("reportLogWithLevel:content:"),
            method<&P::reportHostWithHost>("reportHostWithHost:ip:"),
            method<&P::reportAuthMethod>("reportAuthMethod:"),
            method<&P::reportIdentity>("reportIdentity:"),
            method<&P::reportHostKey>("reportHostKey:"),
            method<&P::reportAlgorithm>("reportAlgorithm:"),
            method<&P::reportCipher>("reportCipher:ctos:"),
            method<&P::reportConnectInfoWithHost>("reportConnectInfoWithHost:port:user:"),
            method<&P::reportAttempt>("reportAttempt:"),
            method<&P::reportExit>("reportExit:"),
            method<&P::proxyJump>("proxyJump:fin:fout:ferr:params:envs:"),
            method<&P::askPassWithPrompt>("askPassWithPrompt:echo:publicKey:withReply:"),
        });
    return i;
}

const ipc::Interface &SFTPResponding::interface()
{
    using P = SFTPResponding;
    static const auto &i = makeInterface<P, SFTPRespondingProxy>(
        "SFTPResponding", {},
        {
            method<&P::reportConnected>("reportConnected"),
            method<&P::reportExit>("reportExit:"),
            method<&P::reportLogWithLevel>("reportLogWithLevel:content:"),
            method<&P::connectHostWithFin>("connectHostWithFin:fout:ferr:args:envs:"),
            method<&P::reportInitializeWithFilePath>("reportInitializeWithFilePath:type:"),
            method<&P::reportFinalizeWithCommand>("reportFinalizeWithCommand:result:"),
            method<&P::reportIncreaseWithTotalSize>("reportIncreaseWithTotalSize:"),
            method<&P::reportStartProgressWithFilePath>("reportStartProgressWithFilePath:totalSize:offset:"),
            method<&P::reportUpdateProgressWithTransferred>("reportUpdateProgressWithTransferred:throughput:"),
            method<&P::reportStopProgress>("reportStopProgress"),
        });
    return i;
}

} // namespace tarn::xpc
