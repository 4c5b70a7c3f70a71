#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <sys/types.h>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>

namespace tarn::test {

// A loopback port held for a listener that a test starts later (sshd, an ssh forwarding). Its socket stays bound
// while the object lives, so no connection of this machine takes the port as its own end meanwhile; it never
// listens, and allows address reuse, so that ssh and sshd, which bind their listeners with address reuse, can still
// listen on it. Port 0 when none could be had.
class ReservedPort
{
public:
    ReservedPort();
    ~ReservedPort();
    ReservedPort(ReservedPort &&other) noexcept;
    ReservedPort &operator=(ReservedPort &&other) noexcept;
    ReservedPort(const ReservedPort &) = delete;
    ReservedPort &operator=(const ReservedPort &) = delete;

    quint16 port() const { return m_port; }

private:
    int m_socket = -1;
    quint16 m_port = 0;
};

// Debian's sshd on a free loopback port, in a temporary folder of its own: a fresh host key, client keys made with
// ssh-keygen, an authorized_keys file and a config, and a client side (ssh config and known_hosts) that keeps the
// client away from the real ~/.ssh. As root (CI) sshd runs with privilege separation; as a normal user it runs
// unprivileged. Everything it started is stopped in place, then ended by pid, when it stops or is destroyed.
class SshServer
{
public:
    enum class ClientKey {
        Plain,      // authorized, no passphrase
        Passphrase, // authorized, protected by passphrase()
        Unknown,    // not authorized
    };

    SshServer();
    ~SshServer();
    SshServer(const SshServer &) = delete;
    SshServer &operator=(const SshServer &) = delete;

    // Makes the keys and files (once) and starts sshd on the port it had, or on a free one the first time; true
    // once sshd listens. The reason of a failure is in error().
    bool start();
    // Ends sshd and every session process it started (SIGTERM, then SIGKILL), and reaps the listener.
    void stop();
    // Kills sshd and its session processes at once, as a crash would.
    void kill();
    bool isRunning() const { return m_pid > 0; }

    quint16 port() const { return m_port; }
    QString host() const { return QStringLiteral("127.0.0.1"); }
    QString userName() const;
    // "SHA256:..." of the host key, as ssh prints it.
    QString hostKeyFingerprint() const { return m_hostKeyFingerprint; }
    QString hostKeyType() const { return QStringLiteral("ssh-ed25519"); }
    QString clientKeyPath(ClientKey key) const;
    static QString passphrase() { return QStringLiteral("sesame"); }
    QString knownHostsPath() const { return m_folder.filePath(QStringLiteral("known_hosts")); }
    // An ssh client config for -F: this known_hosts only, strict host key checking, no agent, no other identities.
    QString clientConfigPath() const { return m_folder.filePath(QStringLiteral("ssh_config")); }
    // A host name that the client config maps to this server, with the plain key: for -J user@alias:port.
    static QString jumpHostAlias() { return QStringLiteral("tarn-test-jump"); }
    QString folder() const { return m_folder.path(); }
    // sshd's own log (it runs with -e).
    QString logPath() const { return m_folder.filePath(QStringLiteral("sshd.log")); }
    QString error() const { return m_error; }

    // An ssh client config that knows the hosts of these known_hosts files and reaches `jumpHost` under
    // jumpHostAlias() with its plain key; clientConfigPath() holds this server's own. `connectTimeout` bounds every
    // connect attempt; empty for a config that sets none.
    static QByteArray clientConfigText(const QStringList &knownHostsFiles, const SshServer &jumpHost,
                                       const QByteArray &connectTimeout = "30");

    // The options that point a client at this server: -F config, -p port, -l user, -i key, and the host last.
    QStringList clientArguments(ClientKey key) const;

private:
    bool prepare();
    bool run(const QStringList &program, QString *output = nullptr);
    QList<pid_t> processTree() const;
    QList<pid_t> frozenTree() const;
    void endTree(int signal);
    static char processState(pid_t pid);

    QTemporaryDir m_folder;
    bool m_prepared = false;
    // sshd's port, held from the first start on, so a restart gets it back.
    std::optional<ReservedPort> m_reserved;
    quint16 m_port = 0;
    pid_t m_pid = -1;
    QString m_hostKeyFingerprint;
    QString m_error;
};

// A listener on a free loopback port (port 0 when none could be had), served by a thread of its own: serve() polls
// wakeFd() beside its sockets and returns once that is readable with the stop mark.
class LoopbackService
{
public:
    LoopbackService(const LoopbackService &) = delete;
    LoopbackService &operator=(const LoopbackService &) = delete;

    quint16 port() const { return m_port; }

protected:
    static constexpr char stopMark = 'q';

    LoopbackService();
    virtual ~LoopbackService();
    // Starts serve(); the subclass calls it once it is made, and stop() before its own members go.
    void start();
    void stop();
    // Wakes serve() with `mark`.
    void wake(char mark);
    virtual void serve() = 0;

    int listenFd() const { return m_listen; }
    int wakeFd() const { return m_wake[0]; }

private:
    int m_listen = -1;
    int m_wake[2] = {-1, -1};
    quint16 m_port = 0;
    std::thread m_thread;
};

// An echo server on a free loopback port; each connection gets back what it sends.
class EchoServer : public LoopbackService
{
public:
    EchoServer() { start(); }
    ~EchoServer() { stop(); }

private:
    void serve() override;
};

// A free TCP port on 127.0.0.1 (bound, read and let go: another socket may take it before the caller binds it).
quint16 freeLoopbackPort();


// Connects to 127.0.0.1:port; -1 when refused.
int connectLoopback(quint16 port);

// Sends `bytes` over a connection to 127.0.0.1:port and reads as many back; what came back.
QByteArray echoThrough(quint16 port, const QByteArray &bytes);

} // namespace tarn::test
