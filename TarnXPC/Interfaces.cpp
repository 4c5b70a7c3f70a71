/*
 * Builds the method table of each interface class in Protocols.h, and a proxy class for each that
 * sends calls through that table. Each interface() builds its table once, on first use, from the
 * class's members paired with the selectors and kinds in Signatures.h. It also lists the tables of
 * adopted interfaces and gives the connection a conformance test and a proxy factory. A proxy
 * member turns its arguments into values and hands them, with the entry found by member address,
 * to the connection's send. A trailing reply function becomes the answer's handler. Calls of
 * adopted interfaces live in shared bases that inherit virtually, so every proxy holds one
 * RemoteProxy.
 */
#include "TarnXPC/MethodTable.h"
#include "TarnXPC/Protocols.h"
#include "TarnXPC/Signatures.h"

namespace tarn::xpc {

namespace {

// The proxies: each member sends its table entry. Classes that other interfaces adopt have their calls in a part
// of their own, which the proxies of the adopting interfaces share.

class TarnHelperServiceProxy final : public TarnHelperServiceProtocol, public RemoteProxy
{
public:
    using RemoteProxy::RemoteProxy;
    using P = TarnHelperServiceProtocol;
    // forward looks the entry up once per member, in a static, by the address of that member's
    // MemberTag, so TarnHelperServiceProtocol::interface() must list this member or the lookup
    // finds nothing.
    void opensshDidLaunchWith(Endpoint e) override { forward<&P::opensshDidLaunchWith>(e); }
    void launchSSH() override { forward<&P::launchSSH>(); }
    void launchSFTP() override { forward<&P::launchSFTP>(); }
    // Each empty optional is sent as a null value. The completion r is not one of the wire
    // arguments: it becomes the reply handler, so four values go out, and when the answer comes r
    // receives a FileHandle and a QString.
    void launchTermioWithGridSize(winsize g, std::optional<QString> w, std::optional<QString> c,
                                  std::optional<Environment> e, TermioCompletion r) override
    {
        forward<&P::launchTermioWithGridSize>(g, w, c, e, r);
    }
};

// Inherits both the protocol and RemoteProxy virtually, so a proxy that also inherits another
// client protocol has a single RemoteProxy and a single ipc::Object. Because RemoteProxy is a
// virtual base, only the most derived class's initializer runs; the implicit constructor here
// names the protected default one.
class TarnHelperClientCalls : public virtual TarnHelperClientProtocol, public virtual RemoteProxy
{
public:
    using P = TarnHelperClientProtocol;
    // Signature<&P::checkProtocolVersion>::Class is TarnHelperClientProtocol, so even through an
    // adopting proxy the entry sent is the one in TarnHelperClientProtocol's own table.
    void checkProtocolVersion(double v, QString d, CheckVersionReply r) override
    {
        forward<&P::checkProtocolVersion>(v, d, r);
    }
};

// Must initialize RemoteProxy itself, since a virtual base is constructed only by the most derived
// class; without this the connection would stay empty.
class TarnHelperClientProxy final : public TarnHelperClientCalls
{
public:
    TarnHelperClientProxy(std::shared_ptr<ipc::Connection> c, ipc::ErrorHandler e)
        : RemoteProxy(std::move(c), std::move(e))
    {
    }
};

// OpenSSHClientProtocol and TarnHelperClientCalls share the virtual TarnHelperClientProtocol base,
// so checkProtocolVersion has one final overrider, the one from TarnHelperClientCalls.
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

// Same shape as OpenSSHClientProxy, for the terminal client's interface plus the version check.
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
    // The status goes as Int32, the kind KindOf gives qint32.
    void didExitWithStatus(qint32 s) override { forward<&P::didExitWithStatus>(s); }
};

// The calls of OpenSSHServiceProtocol, shared by the SSH and SFTP service proxies, with virtual
// bases for the same reason as TarnHelperClientCalls.
class OpenSSHServiceCalls : public virtual OpenSSHServiceProtocol, public virtual RemoteProxy
{
public:
    using P = OpenSSHServiceProtocol;
    // Each absent handle is sent as null. The method has no reply, so forward passes send an empty
    // handler and only m_onError.
    void runWith(QStringList a, std::optional<FileHandle> i, std::optional<FileHandle> o, std::optional<FileHandle> e,
                 winsize g, Environment env) override
    {
        forward<&P::runWith>(a, i, o, e, g, env);
    }
    // Sends the entry with an empty value list.
    void terminate() override { forward<&P::terminate>(); }
};

// The proxy made when the remote's table is OpenSSHServiceProtocol itself.
class OpenSSHServiceProxy final : public OpenSSHServiceCalls
{
public:
    OpenSSHServiceProxy(std::shared_ptr<ipc::Connection> c, ipc::ErrorHandler e)
        : RemoteProxy(std::move(c), std::move(e))
    {
    }
};

// runWith and terminate come from OpenSSHServiceCalls and use OpenSSHServiceProtocol's entries;
// only changeGridSize uses SSHServiceProtocol's table.
class SSHServiceProxy final : public SSHServiceProtocol, public OpenSSHServiceCalls
{
public:
    SSHServiceProxy(std::shared_ptr<ipc::Connection> c, ipc::ErrorHandler e)
        : RemoteProxy(std::move(c), std::move(e))
    {
    }
    // The only P visible here is OpenSSHServiceCalls's alias for OpenSSHServiceProtocol, which has
    // no changeGridSize, so the class is named in full.
    void changeGridSize(winsize g) override { forward<&SSHServiceProtocol::changeGridSize>(g); }
};

class SFTPServiceProxy final : public SFTPServiceProtocol, public OpenSSHServiceCalls
{
public:
    SFTPServiceProxy(std::shared_ptr<ipc::Connection> c, ipc::ErrorHandler e)
        : RemoteProxy(std::move(c), std::move(e))
    {
    }
    // The bytes go as Bytes; the reply r later receives one QString.
    void holdLocalURLBookmark(QByteArray b, BookmarkReply r) override
    {
        forward<&SFTPServiceProtocol::holdLocalURLBookmark>(b, r);
    }
};

// Has a single path to RemoteProxy, so it can inherit RemoteProxy's constructor instead of writing
// one.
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
    // The bool travels as Bool, after the cipher string.
    void reportCipher(QString c, bool ctos) override { forward<&P::reportCipher>(c, ctos); }
    // The port goes as UInt16, matching quint16.
    void reportConnectInfoWithHost(QString h, quint16 p, QString u) override
    {
        forward<&P::reportConnectInfoWithHost>(h, p, u);
    }
    void reportAttempt(qint64 a) override { forward<&P::reportAttempt>(a); }
    void reportExit(qint64 s) override { forward<&P::reportExit>(s); }
    void reportConnectTimeout(qint64 s) override { forward<&P::reportConnectTimeout>(s); }
    // Unlike runWith, these three handles are not optional, so all three are always sent.
    void proxyJump(QString j, FileHandle i, FileHandle o, FileHandle e, QStringList p, Environment env) override
    {
        forward<&P::proxyJump>(j, i, o, e, p, env);
    }
    // Three values go out. The reply receives an optional QByteArray, which is nullopt when the
    // answer's value is null, then a bool.
    void askPassWithPrompt(QString p, bool echo, QByteArray k, AskPassReply r) override
    {
        forward<&P::askPassWithPrompt>(p, echo, k, r);
    }
};

// A separate proxy from SSHResponding's, even though an implementation may conform to both.
class SFTPRespondingProxy final : public SFTPResponding, public RemoteProxy
{
public:
    using RemoteProxy::RemoteProxy;
    using P = SFTPResponding;
    // &P::reportConnected names SFTPResponding's member, a different template argument from
    // SSHResponding's, so the tag and the entry come from SFTPResponding's table although the
    // selector text is the same.
    void reportConnected() override { forward<&P::reportConnected>(); }
    void reportExit(qint64 s) override { forward<&P::reportExit>(s); }
    void reportLogWithLevel(qint64 l, QString c) override { forward<&P::reportLogWithLevel>(l, c); }
    // Five values, with all three handles required.
    void connectHostWithFin(FileHandle i, FileHandle o, FileHandle e, QStringList a, Environment env) override
    {
        forward<&P::connectHostWithFin>(i, o, e, a, env);
    }
    void reportInitializeWithFilePath(QString p, qint64 t) override { forward<&P::reportInitializeWithFilePath>(p, t); }
    void reportFinalizeWithCommand(qint64 c, bool r) override { forward<&P::reportFinalizeWithCommand>(c, r); }
    // The total goes as UInt64, the only unsigned 64-bit kind in these tables.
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

// The function-local static belongs to one instantiation <C, Proxy>, so each interface class gets
// one Interface built on the first call; later calls return that object and ignore their
// arguments.
template<class C, class Proxy>
const ipc::Interface &makeInterface(const ipc::wire::InterfaceSignature &signature,
                                    QList<const ipc::Interface *> adopted, QList<ipc::Method> methods)
{
    // The name is copied from the signature's view using its explicit size, so it needs no
    // terminating null.
    static const ipc::Interface interface(QLatin1String(signature.name.data(), qsizetype(signature.name.size())),
                                          std::move(adopted), std::move(methods), implementedBy<C>(),
                                          proxiesOf<Proxy>());
    return interface;
}

} // namespace

// method<> static_asserts that each member's kinds equal its signature's, so a C++ member that
// drifts from Signatures.h stops the build; {} means this interface adopts none.
const ipc::Interface &TarnHelperServiceProtocol::interface()
{
    namespace S = signatures::TarnHelperServiceProtocol;
    using P = TarnHelperServiceProtocol;
    // The reference binds to makeInterface's static, and this local static is initialized once
    // even when first calls race, as C++ guarantees for function-local statics.
    static const auto &i = makeInterface<P, TarnHelperServiceProxy>(
        S::interface, {},
        {
            method<&P::opensshDidLaunchWith, S::opensshDidLaunchWith>(),
            method<&P::launchSSH, S::launchSSH>(),
            method<&P::launchSFTP, S::launchSFTP>(),
            method<&P::launchTermioWithGridSize, S::launchTermioWithGridSize>(),
        });
    return i;
}

const ipc::Interface &TarnHelperClientProtocol::interface()
{
    namespace S = signatures::TarnHelperClientProtocol;
    using P = TarnHelperClientProtocol;
    // One entry, with its reply taken from CheckVersionReply.
    static const auto &i = makeInterface<P, TarnHelperClientProxy>(
        S::interface, {}, {method<&P::checkProtocolVersion, S::checkProtocolVersion>()});
    return i;
}

const ipc::Interface &OpenSSHClientProtocol::interface()
{
    namespace S = signatures::OpenSSHClientProtocol;
    using P = OpenSSHClientProtocol;
    // Naming the adopted table calls TarnHelperClientProtocol::interface(), so the first use of
    // this table builds that one first.
    static const auto &i = makeInterface<P, OpenSSHClientProxy>(
        S::interface, {&TarnHelperClientProtocol::interface()},
        {
            method<&P::didFailToLaunchWithError, S::didFailToLaunchWithError>(),
            method<&P::didLaunchWithEndpoint, S::didLaunchWithEndpoint>(),
        });
    return i;
}

const ipc::Interface &TermioClientProtocol::interface()
{
    namespace S = signatures::TermioClientProtocol;
    using P = TermioClientProtocol;
    // Adopts the same client table as OpenSSHClientProtocol; only the four terminal methods are
    // listed here.
    static const auto &i = makeInterface<P, TermioClientProxy>(
        S::interface, {&TarnHelperClientProtocol::interface()},
        {
            method<&P::commandNotFound, S::commandNotFound>(),
            method<&P::didFailToLaunch, S::didFailToLaunch>(),
            method<&P::didChangeTitle, S::didChangeTitle>(),
            method<&P::didExitWithStatus, S::didExitWithStatus>(),
        });
    return i;
}

const ipc::Interface &OpenSSHServiceProtocol::interface()
{
    namespace S = signatures::OpenSSHServiceProtocol;
    using P = OpenSSHServiceProtocol;
    // Adopted by both the SSH and SFTP service tables, and built by their first use if not before.
    static const auto &i = makeInterface<P, OpenSSHServiceProxy>(
        S::interface, {},
        {
            method<&P::runWith, S::runWith>(),
            method<&P::terminate, S::terminate>(),
        });
    return i;
}

const ipc::Interface &SSHServiceProtocol::interface()
{
    namespace S = signatures::SSHServiceProtocol;
    // The class is spelled out because no P alias is declared in this function.
    static const auto &i = makeInterface<SSHServiceProtocol, SSHServiceProxy>(
        S::interface, {&OpenSSHServiceProtocol::interface()},
        {method<&SSHServiceProtocol::changeGridSize, S::changeGridSize>()});
    return i;
}

const ipc::Interface &SFTPServiceProtocol::interface()
{
    namespace S = signatures::SFTPServiceProtocol;
    // Adds only the bookmark method; runWith and terminate come from the adopted table.
    static const auto &i = makeInterface<SFTPServiceProtocol, SFTPServiceProxy>(
        S::interface, {&OpenSSHServiceProtocol::interface()},
        {method<&SFTPServiceProtocol::holdLocalURLBookmark, S::holdLocalURLBookmark>()});
    return i;
}

const ipc::Interface &SSHResponding::interface()
{
    namespace S = signatures::SSHResponding;
    using P = SSHResponding;
    // Sixteen entries, in the same order as the methods array of signatures::SSHResponding.
    static const auto &i = makeInterface<P, SSHRespondingProxy>(
        S::interface, {},
        {
            method<&P::reportAuthenticating, S::reportAuthenticating>(),
            method<&P::reportJumping, S::reportJumping>(),
            method<&P::reportConnected, S::reportConnected>(),
            method<&P::reportLogWithLevel, S::reportLogWithLevel>(),
            method<&P::reportHostWithHost, S::reportHostWithHost>(),
            method<&P::reportAuthMethod, S::reportAuthMethod>(),
            method<&P::reportIdentity, S::reportIdentity>(),
            method<&P::reportHostKey, S::reportHostKey>(),
            method<&P::reportAlgorithm, S::reportAlgorithm>(),
            method<&P::reportCipher, S::reportCipher>(),
            method<&P::reportConnectInfoWithHost, S::reportConnectInfoWithHost>(),
            method<&P::reportAttempt, S::reportAttempt>(),
            method<&P::reportExit, S::reportExit>(),
            method<&P::proxyJump, S::proxyJump>(),
            method<&P::askPassWithPrompt, S::askPassWithPrompt>(),
            method<&P::reportConnectTimeout, S::reportConnectTimeout>(),
        });
    return i;
}

const ipc::Interface &SFTPResponding::interface()
{
    namespace S = signatures::SFTPResponding;
    using P = SFTPResponding;
    // Ten entries; reportConnected, reportExit and reportLogWithLevel get this table's own tags,
    // separate from SSHResponding's.
    static const auto &i = makeInterface<P, SFTPRespondingProxy>(
        S::interface, {},
        {
            method<&P::reportConnected, S::reportConnected>(),
            method<&P::reportExit, S::reportExit>(),
            method<&P::reportLogWithLevel, S::reportLogWithLevel>(),
            method<&P::connectHostWithFin, S::connectHostWithFin>(),
            method<&P::reportInitializeWithFilePath, S::reportInitializeWithFilePath>(),
            method<&P::reportFinalizeWithCommand, S::reportFinalizeWithCommand>(),
            method<&P::reportIncreaseWithTotalSize, S::reportIncreaseWithTotalSize>(),
            method<&P::reportStartProgressWithFilePath, S::reportStartProgressWithFilePath>(),
            method<&P::reportUpdateProgressWithTransferred, S::reportUpdateProgressWithTransferred>(),
            method<&P::reportStopProgress, S::reportStopProgress>(),
        });
    return i;
}

} // namespace tarn::xpc
