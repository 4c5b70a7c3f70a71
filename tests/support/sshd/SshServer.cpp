/*
 * Runs a throwaway sshd for tests and provides the loopback socket helpers around it. prepare()
 * makes the keys with ssh-keygen, plus authorized_keys and the client config, once per folder.
 * start() writes sshd_config and known_hosts for the port, checks them with sshd -t, spawns sshd
 * through setpriv and polls its log for the listening line. stop() and kill() stop the process
 * tree under the listener by walking /proc, then signal and reap it. LoopbackService owns a
 * listening socket and a wake pipe, and its thread runs a subclass's serve() until stop() writes
 * the stop mark. Failures leave their reason in m_error.
 */
#include "SshServer.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QProcess>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarn::test {

namespace {

using namespace std::chrono_literals;

constexpr char sshdProgram[] = "/usr/sbin/sshd"; // by its absolute path: sshd re-executes itself
constexpr char setprivProgram[] = "/usr/bin/setpriv";

// Creates or truncates the file and sets mode 0600 after closing it, even after a short write.
// Returns false when the file cannot be opened or fewer bytes than content.size() were written.
bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const bool ok = file.write(content) == content.size();
    file.close();
    ::chmod(QFile::encodeName(path).constData(), 0600);
    return ok;
}

// A file that cannot be opened reads as empty, so callers cannot tell it apart from an empty file;
// start() relies on this while sshd has not yet written its log.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Port and address are in network byte order; port 0 lets bind() pick a free port.
sockaddr_in loopback(quint16 port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

} // namespace

// Returns 0 when bind or getsockname fails. The socket is closed before returning, so the port is
// only known to have been free a moment ago.
quint16 freeLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback(0);
    socklen_t size = sizeof address;
    quint16 port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

// m_port stays 0 unless socket, bind, setsockopt and getsockname all succeed; the socket itself is
// kept open until destruction either way.
ReservedPort::ReservedPort() : m_socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
{
    sockaddr_in address = loopback(0);
    socklen_t size = sizeof address;
    // Reuse is allowed only once the port is ours: the kernel then hands out a port nobody holds.
    const int on = 1;
    if (m_socket >= 0 && ::bind(m_socket, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0
        && ::setsockopt(m_socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0
        && ::getsockname(m_socket, reinterpret_cast<sockaddr *>(&address), &size) == 0)
        m_port = ntohs(address.sin_port);
}

ReservedPort::~ReservedPort()
{
    if (m_socket >= 0)
        ::close(m_socket);
}

// The moved-from object keeps socket -1 and port 0, so its destructor closes nothing.
ReservedPort::ReservedPort(ReservedPort &&other) noexcept
    : m_socket(std::exchange(other.m_socket, -1)), m_port(std::exchange(other.m_port, 0))
{
}

// Closing our own socket first releases our port; the self-check keeps a self-move from closing
// the socket it would then take.
ReservedPort &ReservedPort::operator=(ReservedPort &&other) noexcept
{
    if (this != &other) {
        if (m_socket >= 0)
            ::close(m_socket);
        m_socket = std::exchange(other.m_socket, -1);
        m_port = std::exchange(other.m_port, 0);
    }
    return *this;
}

// A blocking connect; the socket is closed on failure, so the caller owns the descriptor only when
// it is not -1.
int connectLoopback(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback(port);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Returns fewer bytes than sent when the peer closes or an error occurs, and an empty array when
// the connection fails.
QByteArray echoThrough(quint16 port, const QByteArray &bytes)
{
    const int fd = connectLoopback(port);
    if (fd < 0)
        return {};
    timeval limit{10, 0}; // a hang guard only
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    // Writes and reads in turn, so that neither side's buffers fill up.
    QByteArray received;
    qsizetype sent = 0;
    char buffer[16384];
    // Sends in chunks of at most 4096 bytes, so 10000 bytes go out as 4096, 4096 and 1808. While
    // bytes remain unsent the read does not wait, so another send follows every pass; after the
    // last send the read blocks for the rest.
    while (received.size() < bytes.size()) {
        if (sent < bytes.size()) {
            const ssize_t n = ::send(fd, bytes.constData() + sent, std::min<qsizetype>(4096, bytes.size() - sent),
                                     MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += n;
        }
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, sent < bytes.size() ? MSG_DONTWAIT : 0);
        // EAGAIN from a non-waiting read only means nothing has arrived yet, so the loop goes on;
        // other errors or an orderly close end it.
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK))
            break;
        if (n > 0)
            received.append(buffer, n);
    }
    ::close(fd);
    return received;
}

SshServer::SshServer() = default;

// The destructor takes the SIGTERM path, so sessions get a chance to end before SIGKILL.
SshServer::~SshServer()
{
    stop();
}

// The login is the effective user running the tests; an empty string when that uid has no passwd
// entry.
QString SshServer::userName() const
{
    const passwd *entry = ::getpwuid(::geteuid());
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QString();
}

// Unknown, and any value outside the enum, maps to the key that prepare() leaves out of
// authorized_keys.
QString SshServer::clientKeyPath(ClientKey key) const
{
    switch (key) {
    case ClientKey::Plain:
        return m_folder.filePath(QStringLiteral("good"));
    case ClientKey::Passphrase:
        return m_folder.filePath(QStringLiteral("pp"));
    case ClientKey::Unknown:
        break;
    }
    return m_folder.filePath(QStringLiteral("wrong"));
}

QStringList SshServer::clientArguments(ClientKey key) const
{
    return {QStringLiteral("-F"), clientConfigPath(), QStringLiteral("-p"), QString::number(m_port),
            QStringLiteral("-l"), userName(),         QStringLiteral("-i"), clientKeyPath(key),
            host()};
}

// Waits at most 30 s. On a timeout, a crash or a nonzero exit, m_error gets the command line and
// the merged output, and the process is killed and waited for before QProcess goes out of scope.
// output is set only on success.
bool SshServer::run(const QStringList &program, QString *output)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program.first(), program.mid(1));
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        m_error = program.join(u' ') + u": " + QString::fromLocal8Bit(process.readAll());
        process.kill();
        process.waitForFinished();
        return false;
    }
    if (output)
        *output = QString::fromLocal8Bit(process.readAll());
    return true;
}

// Each known_hosts path is appended after a space, so {"/a/kh", "/b/kh"} gives "UserKnownHostsFile
// /a/kh /b/kh". ssh uses the first value it obtains for each option, so the Host * settings hold
// for the alias block too.
QByteArray SshServer::clientConfigText(const QStringList &knownHostsFiles, const SshServer &jumpHost,
                                       const QByteArray &connectTimeout)
{
    QByteArray files;
    for (const QString &file : knownHostsFiles)
        files += ' ' + QFile::encodeName(file);
    return "Host *\n"
           "  UserKnownHostsFile" + files + "\n"
           "  GlobalKnownHostsFile /dev/null\n"
           "  StrictHostKeyChecking yes\n"
           "  IdentitiesOnly yes\n"
           "  IdentityAgent none\n"
           "  PasswordAuthentication no\n"
           "  KbdInteractiveAuthentication no\n"
           // A guard only: on a loaded machine a jump run takes seconds to start.
           + (connectTimeout.isEmpty() ? QByteArray() : "  ConnectTimeout " + connectTimeout + "\n") +
           // The server under another name, with a key of its own: a jump host.
           "Host " + jumpHostAlias().toUtf8() + "\n"
           "  HostName 127.0.0.1\n"
           "  IdentityFile " + QFile::encodeName(jumpHost.clientKeyPath(ClientKey::Plain)) + "\n";
}

// Runs its work only once; later calls return true at once, so keys and the host fingerprint stay
// the same across restarts.
bool SshServer::prepare()
{
    if (m_prepared)
        return true;
    if (!m_folder.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return false;
    }
    ::chmod(QFile::encodeName(m_folder.path()).constData(), 0700);
    const QString keygen = QStringLiteral("ssh-keygen");
    const auto makeKey = [&](const QString &name, const QString &passphrase) {
        return run({keygen, QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"),
                    QStringLiteral("-N"), passphrase, QStringLiteral("-C"), name, QStringLiteral("-f"),
                    m_folder.filePath(name)});
    };
    // Four key pairs: the host key, two authorized client keys ("pp" with passphrase()), and
    // "wrong", which is never authorized.
    if (!makeKey(QStringLiteral("host"), {}) || !makeKey(QStringLiteral("good"), {})
        || !makeKey(QStringLiteral("pp"), passphrase()) || !makeKey(QStringLiteral("wrong"), {}))
        return false;

    QString listing;
    if (!run({keygen, QStringLiteral("-lf"), m_folder.filePath(QStringLiteral("host.pub"))}, &listing))
        return false;
    // ssh-keygen -l prints "bits fingerprint comment (type)", so field 1 is the "SHA256:..."
    // string; value(1) gives an empty string if the output has fewer fields.
    m_hostKeyFingerprint = listing.split(u' ').value(1);

    const QByteArray authorized = readFile(m_folder.filePath(QStringLiteral("good.pub")))
                                  + readFile(m_folder.filePath(QStringLiteral("pp.pub")));
    // This server is its own jump host here, so the alias in its own client config reaches it with
    // the plain key.
    const QByteArray clientConfig = clientConfigText({knownHostsPath()}, *this);
    if (!writeFile(m_folder.filePath(QStringLiteral("authorized_keys")), authorized)
        || !writeFile(clientConfigPath(), clientConfig)) {
        m_error = QStringLiteral("cannot write the server's files");
        return false;
    }
    // As root, sshd runs with privilege separation, which needs /run/sshd; mkdir simply fails when
    // it already exists.
    if (::geteuid() == 0)
        ::mkdir("/run/sshd", 0755); // sshd's privilege-separation folder
    m_prepared = true;
    return true;
}

bool SshServer::start()
{
    if (isRunning())
        return true;
    if (!prepare())
        return false;
    // A port set by an earlier start is reused, so a restart comes back on the same port, and only
    // a first start retries on a new port.
    const bool keepPort = m_port != 0;
    for (int tries = 0; tries < 3; ++tries) {
        if (!keepPort) {
            // emplace destroys any earlier reservation first, closing its socket and letting that
            // port go.
            m_reserved.emplace();
            m_port = m_reserved->port();
        }
        const QByteArray folder = QFile::encodeName(m_folder.path());
        const QByteArray config = "ListenAddress 127.0.0.1\n"
                                  "Port " + QByteArray::number(m_port) + "\n"
                                  "HostKey " + folder + "/host\n"
                                  "PidFile " + folder + "/sshd.pid\n"
                                  "AuthorizedKeysFile " + folder + "/authorized_keys\n"
                                  "StrictModes no\n"
                                  "UsePAM no\n"
                                  "PasswordAuthentication no\n"
                                  "KbdInteractiveAuthentication no\n"
                                  "AllowTcpForwarding yes\n"
                                  "PermitRootLogin prohibit-password\n"
                                  "LogLevel DEBUG1\n"
                                  // Tests connect many clients at once; the default drops some beyond ten.
                                  "MaxStartups 100\n";
        const QString configPath = m_folder.filePath(QStringLiteral("sshd_config"));
        const QByteArray hostKey = readFile(m_folder.filePath(QStringLiteral("host.pub"))).trimmed();
        const QByteArray knownHost = "[127.0.0.1]:" + QByteArray::number(m_port) + ' '
                                     + hostKey.split(' ').mid(0, 2).join(' ') + '\n';
        if (!writeFile(configPath, config) || !writeFile(knownHostsPath(), knownHost)) {
            m_error = QStringLiteral("cannot write the server's config");
            return false;
        }
        // sshd -t checks the config and host key without starting; on failure m_error holds its
        // output from run().
        if (!run({QLatin1StringView(sshdProgram), QStringLiteral("-t"), QStringLiteral("-f"), configPath}))
            return false;

        const QByteArray log = QFile::encodeName(logPath());
        const QByteArray configBytes = QFile::encodeName(configPath);
        posix_spawn_file_actions_t actions;
        posix_spawnattr_t attributes;
        posix_spawn_file_actions_init(&actions);
        // Stdin and stdout go to /dev/null, and stderr, where -e sends sshd's log, goes to the log
        // file. O_TRUNC makes sure a listening line found later comes from this run.
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, log.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawnattr_init(&attributes);
        // Process group 0 puts sshd in a new group of its own. SETSIGDEF resets every signal to
        // its default, so a signal ignored by the test process stays effective in sshd.
        posix_spawnattr_setpgroup(&attributes, 0);
        sigset_t all;
        sigfillset(&all);
        posix_spawnattr_setsigdefault(&attributes, &all);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);
        // setpriv (util-linux) asks for a kill when the test process dies, then becomes sshd: a test killed by a
        // timeout leaves no server behind.
        const char *argv[] = {setprivProgram, "--pdeathsig", "KILL", "--", sshdProgram, "-D", "-e", "-f",
                              configBytes.constData(), nullptr};
        // sshd starts with an empty environment.
        char *envp[] = {nullptr};
        // setpriv execs sshd in the same process, so m_pid becomes the listener's pid.
        const int result = ::posix_spawn(&m_pid, setprivProgram, &actions, &attributes, const_cast<char **>(argv), envp);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        if (result != 0) {
            m_pid = -1;
            m_error = QStringLiteral("cannot start sshd: ") + QString::fromLocal8Bit(std::strerror(result));
            return false;
        }

        // sshd says when it listens; the limit only guards against a hang.
        const QByteArray listening = "Server listening on 127.0.0.1 port " + QByteArray::number(m_port) + '.';
        const auto limit = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < limit) {
            const QByteArray text = readFile(logPath());
            if (text.contains(listening))
                return true;
            int status = 0;
            // An early exit is reaped here, and its log goes into m_error; the loop then ends
            // without calling kill().
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                m_error = QStringLiteral("sshd ended: ") + QString::fromLocal8Bit(text);
                break;
            }
            std::this_thread::sleep_for(10ms);
        }
        // A pid still set means the 10 s ran out, so the whole tree is ended.
        if (m_pid > 0) {
            m_error = QStringLiteral("sshd did not listen: ") + QString::fromLocal8Bit(readFile(logPath()));
            kill();
        }
        // Retries only when this start picked the port and the port turned out to be taken; every
        // other failure returns at once.
        if (keepPort || !m_error.contains(u"Address already in use"))
            return false;
    }
    return false;
}

// Walks /proc breadth first from m_pid, appending children while iterating, so each level is found
// in one pass.
QList<pid_t> SshServer::processTree() const
{
    // Every process below the listener: sshd makes one process per connection, and one more per session.
    QHash<pid_t, QList<pid_t>> children;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool isPid = false;
        const pid_t pid = entry.toInt(&isPid);
        if (!isPid)
            continue;
        const QByteArray stat = readFile(u"/proc/" + entry + u"/stat");
        const qsizetype close = stat.lastIndexOf(')');
        if (close < 0)
            continue;
        // The command name may hold spaces or ')', so fields are taken after the last ')': "123
        // (sshd) S 1 …" gives "S", "1", …, and field 1 is the parent pid.
        const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
        if (fields.size() > 1)
            children[fields.at(1).toInt()].append(pid);
    }
    QList<pid_t> tree{m_pid};
    for (qsizetype i = 0; i < tree.size(); ++i)
        tree += children.value(tree.at(i));
    return tree;
}

QList<pid_t> SshServer::frozenTree() const
{
    // sshd forks a process per connection (which leaves the group for a session of its own), and that one a
    // process per session: a listing can miss a child forked just after it. Stopped processes fork no more, so
    // the tree is stopped from the top until a listing finds nothing new.
    QList<pid_t> frozen;
    // Ends when a fresh listing adds no pid; stopped processes cannot fork, so the set stops
    // growing.
    for (;;) {
        const QList<pid_t> tree = processTree();
        QList<pid_t> fresh;
        for (const pid_t pid : tree) {
            if (!frozen.contains(pid))
                fresh.append(pid);
        }
        if (fresh.isEmpty())
            return frozen;
        for (const pid_t pid : fresh)
            ::kill(pid, SIGSTOP);
        // A stop is delivered later than kill() returns; a process mid-fork finishes the fork first.
        for (const pid_t pid : fresh) {
            // 'T' means stopped, 'Z' a zombie, and 0 means the process is gone; any of these ends
            // the wait.
            while (processState(pid) != 'T' && processState(pid) != 'Z' && processState(pid) != 0)
                std::this_thread::sleep_for(1ms);
        }
        frozen += fresh;
    }
}

// Returns the state letter after "pid (comm) ", or 0 when the stat file cannot be read or is too
// short.
char SshServer::processState(pid_t pid)
{
    const QByteArray stat = readFile(u"/proc/" + QString::number(pid) + u"/stat");
    const qsizetype close = stat.lastIndexOf(')');
    return close >= 0 && close + 2 < stat.size() ? stat.at(close + 2) : char(0);
}

void SshServer::endTree(int signal)
{
    const QList<pid_t> tree = frozenTree();
    for (const pid_t pid : tree) {
        ::kill(pid, signal);
        ::kill(pid, SIGCONT);
    }
    // The listener is ours to reap; the others belong to init once it is gone, and count as ended as zombies.
    bool reaped = false;
    const auto limit = std::chrono::steady_clock::now() + 2s;
    // The listener's reap result is cached in reaped, since waitpid can succeed only once; any
    // other process counts as ended once it is a zombie or gone.
    const auto ended = [&](pid_t pid) {
        if (pid == m_pid)
            return reaped || (reaped = ::waitpid(m_pid, nullptr, WNOHANG) == m_pid);
        const char state = processState(pid);
        return state == 0 || state == 'Z';
    };
    // Gives the signal 2 s, then kills whatever is left.
    while (!std::all_of(tree.begin(), tree.end(), ended) && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(5ms);
    for (const pid_t pid : tree) {
        if (!ended(pid))
            ::kill(pid, SIGKILL);
    }
    // A blocking reap when the listener has not been reaped yet, so no zombie of ours remains.
    if (!reaped)
        ::waitpid(m_pid, nullptr, 0);
    reaped = true;
    // Killed processes go at once; the limit only guards against a number taken again meanwhile.
    const auto gone = std::chrono::steady_clock::now() + 10s;
    while (!std::all_of(tree.begin(), tree.end(), ended) && std::chrono::steady_clock::now() < gone)
        std::this_thread::sleep_for(1ms);
    // isRunning() now returns false, and further stop() or kill() calls do nothing.
    m_pid = -1;
}

void SshServer::kill()
{
    if (m_pid > 0)
        endTree(SIGKILL);
}

void SshServer::stop()
{
    if (m_pid > 0)
        endTree(SIGTERM);
}

LoopbackService::LoopbackService()
{
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback(0);
    socklen_t size = sizeof address;
    // m_port stays 0 if any call fails. The backlog of 16 holds connections that serve() has not
    // yet accepted.
    if (::bind(m_listen, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 && ::listen(m_listen, 16) == 0
        && ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&address), &size) == 0)
        m_port = ntohs(address.sin_port);
    // When the pipe cannot be made, both ends are -1 and wake() writes nothing.
    if (::pipe2(m_wake, O_CLOEXEC) != 0)
        m_wake[0] = m_wake[1] = -1;
}

LoopbackService::~LoopbackService()
{
    stop();
    for (int fd : {m_listen, m_wake[0], m_wake[1]}) {
        if (fd >= 0)
            ::close(fd);
    }
}

void LoopbackService::start()
{
    // Assigning to an m_thread that is still joinable would call std::terminate, so start() must
    // run only once between stops.
    m_thread = std::thread([this] { serve(); });
}

void LoopbackService::stop()
{
    // Does nothing when serve() was never started or has already been joined.
    if (!m_thread.joinable())
        return;
    wake(stopMark);
    m_thread.join();
}

void LoopbackService::wake(char mark)
{
    // A one-byte write; its result is deliberately discarded.
    if (m_wake[1] >= 0)
        (void)!::write(m_wake[1], &mark, 1);
}

void EchoServer::serve()
{
    // Slot 0 is the wake pipe, slot 1 the listener, and every later slot a client connection.
    std::vector<pollfd> fds{{wakeFd(), POLLIN, 0}, {listenFd(), POLLIN, 0}};
    char buffer[16384];
    for (;;) {
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        // Any event on the wake pipe ends the loop whatever the mark is; the byte is never read.
        if (fds[0].revents)
            break;
        if (fds[1].revents & POLLIN) {
            const int client = ::accept4(listenFd(), nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0)
                fds.push_back({client, POLLIN, 0});
        }
        // After an erase, i is not advanced, so the entry moved into slot i is still checked; a
        // client accepted in this pass has revents 0.
        for (size_t i = 2; i < fds.size();) {
            if (fds[i].revents) {
                const ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
                // The echo must be sent in full; a partial send, an error or recv returning 0 on
                // the peer's close ends that connection.
                if (n > 0 && ::send(fds[i].fd, buffer, n, MSG_NOSIGNAL) == n) {
                    ++i;
                    continue;
                }
                ::close(fds[i].fd);
                fds.erase(fds.begin() + i);
                continue;
            }
            ++i;
        }
    }
    // Only the clients are closed here; the listener and the pipe are closed by the base
    // destructor.
    for (size_t i = 2; i < fds.size(); ++i)
        ::close(fds[i].fd);
}

} // namespace tarn::test
