// The whole ssh road on loopback (the session engine, the real helper, the ssh wrapper, Debian's ssh and sshd)
// against plain ssh to the same sshd with the same arguments and local forwarding. Goals on the reference machine:
// connect() to connected within 1.05x of plain `ssh -N -L` (medians of 20, side by side in one run), with the time
// from connect() to ssh's start reported on its own in microseconds; a script's Connect(name) on the session bus to
// ssh's exec within 10 ms of plain ssh's spawn to its exec (medians, side by side in one run); forwarding throughput at least 0.97x of plain
// ssh; memory per tunnel of our processes (the wrappers and the helper's share, ssh itself aside) at most 3 MiB
// summed resident and at most 1 MiB proportional (PSS) with 1 tunnel and with 50; at most 8 helper threads with 50
// tunnels, and no wake-ups at all while they idle. A tunnel whose remote command prints 3 million lines grows the
// application's resident memory by at most 4 MiB (its connection log is capped at 2^20 characters, 2 MiB of text,
// and kept near its text size while no view shows it), and 50 logs at their cap take at most 200 MiB in all.
#include "Misc/ChildProcess.h"
#include "Platform/Crypto/PrivateKey.h"
#include "TarnTunnel/model/AppGroupContainer.h"
#include "TarnTunnel/model/Paths.h"
#include "TarnTunnel/model/Profile.h"
#include "TarnTunnel/model/ProfileStack.h"
#include "TarnTunnel/model/TarnPreferences.h"
#include "TarnTunnel/session/ConnectionLog.h"
#include "TarnTunnel/session/OpenSSHLauncher.h"
#include "TarnTunnel/session/SecureSession.h"
#include "TarnTunnel/session/TextStorageLogHandler.h"
#include "TarnTunnel/session/SessionContainer.h"
#include "TarnTunnel/session/TunnelSession.h"
#include "TarnTunnel/shell/ScriptingService.h"
#include "bench/support/ProcessFigures.h"
#include "tests/support/SessionBus.h"
#include "tests/support/helper/HelperProcess.h"
#include "tests/support/sshd/SshServer.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>
#include <QtEndian>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/cn_proc.h>
#include <linux/connector.h>
#include <linux/netlink.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace tarn;
using namespace tarn::test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using tarn::bench::cpuNanoseconds;
using tarn::bench::spinFor;

namespace {

constexpr int connectSamples = 20;
constexpr int throughputSamples = 41;
constexpr qint64 transferBytes = qint64(64) << 20;
constexpr int idleTunnels = 50;
constexpr int printedLines = 3000000;
// sshd drops unauthenticated connections at random beyond 10 at a time (its default MaxStartups).
constexpr int connectBatch = 8;
constexpr auto settleTime = 2s;
constexpr auto restTime = 100ms;
constexpr auto idleWindow = 5s;
constexpr auto hangGuard = 60s;

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double millisecondsBetween(Clock::time_point start, Clock::time_point end)
{
    return std::chrono::duration<double, std::milli>(end - start).count();
}

// Runs this thread's event loop until `done` holds, checking it every millisecond on a precise timer; false when
// the hang guard ran out first. The loop sleeps in between, so the hops of the session's connections to the main
// thread are served as soon as they come, as in the application.
bool spinUntil(const std::function<bool()> &done)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer check;
    check.setTimerType(Qt::PreciseTimer);
    check.setInterval(1);
    bool reached = false;
    const auto limit = Clock::now() + hangGuard;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        reached = done();
        if (reached || Clock::now() > limit)
            loop.quit();
    });
    check.start();
    loop.exec();
    return reached;
}

// Runs `work` on a thread of its own while this thread's event loop goes on, as the application's would.
template <typename T>
T whileEventsRun(const std::function<T()> &work)
{
    QEventLoop loop;
    T result{};
    std::thread worker([&] {
        result = work();
        QMetaObject::invokeMethod(&loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();
    return result;
}

bool portAccepts(quint16 port)
{
    const int fd = connectLoopback(port);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

QByteArray readProcFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The number after `key` in a "Key:   value kB" file of /proc (status, smaps_rollup); 0 when absent.
qint64 procField(const QByteArray &text, QByteArrayView key)
{
    for (const QByteArray &line : text.split('\n')) {
        if (line.startsWith(key))
            return line.mid(key.size()).simplified().split(' ').value(0).toLongLong();
    }
    return 0;
}

// Context switches of every thread of `pid` so far: each one is a time the thread slept and was woken.
qint64 contextSwitches(pid_t pid)
{
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    qint64 total = 0;
    for (const QString &task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QByteArray status = readProcFile(tasks + u'/' + task + QStringLiteral("/status"));
        total += procField(status, "voluntary_ctxt_switches:") + procField(status, "nonvoluntary_ctxt_switches:");
    }
    return total;
}

qint64 threadCount(pid_t pid)
{
    return QDir(QStringLiteral("/proc/%1/task").arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
}

// The fields of /proc/<pid>/stat after the command name: state first, then the parent.
QList<QByteArray> statFields(pid_t pid)
{
    const QByteArray stat = readProcFile(QStringLiteral("/proc/%1/stat").arg(pid));
    const qsizetype close = stat.lastIndexOf(')');
    return close < 0 ? QList<QByteArray>() : stat.mid(close + 2).split(' ');
}

pid_t parentOf(pid_t pid)
{
    return pid_t(statFields(pid).value(1, "-1").toInt());
}

double microsecondsBetween(Clock::time_point start, Clock::time_point end)
{
    return std::chrono::duration<double, std::micro>(end - start).count();
}

// The forks and execs of every process of the machine as the kernel's process connector reports them, each with
// the kernel's own time of the event (the monotonic clock, in nanoseconds), so that a process's start is known to
// the microsecond however late this side reads it. Needs the right to listen (root); isWatching() tells.
class ProcessStarts
{
public:
    ProcessStarts()
    {
        m_socket = UniqueFd(::socket(PF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_CONNECTOR));
        sockaddr_nl address{};
        address.nl_family = AF_NETLINK;
        address.nl_groups = CN_IDX_PROC;
        if (!m_socket || ::bind(m_socket.get(), reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
            || !subscribe(PROC_CN_MCAST_LISTEN) || ::pipe2(m_wake, O_CLOEXEC) != 0) {
            m_socket.reset();
            return;
        }
        m_thread = std::thread([this] { read(); });
    }

    ~ProcessStarts()
    {
        if (!m_thread.joinable())
            return;
        subscribe(PROC_CN_MCAST_IGNORE);
        (void)!::write(m_wake[1], "x", 1);
        m_thread.join();
        ::close(m_wake[0]);
        ::close(m_wake[1]);
    }

    ProcessStarts(const ProcessStarts &) = delete;
    ProcessStarts &operator=(const ProcessStarts &) = delete;

    bool isWatching() const { return m_thread.joinable(); }

    // When `pid` was forked from its parent and when it last ran exec, once the events have arrived.
    std::optional<Clock::time_point> forkOf(pid_t pid) const
    {
        std::lock_guard lock(m_mutex);
        return find(m_forks, pid);
    }
    std::optional<Clock::time_point> execOf(pid_t pid) const
    {
        std::lock_guard lock(m_mutex);
        return find(m_execs, pid);
    }

    // The processes that ran exec at `start` or later, once the events have arrived.
    QList<pid_t> execsSince(Clock::time_point start) const
    {
        std::lock_guard lock(m_mutex);
        QList<pid_t> found;
        for (const auto &[pid, at] : m_execs) {
            if (at >= start)
                found.append(pid);
        }
        return found;
    }

private:
    bool subscribe(proc_cn_mcast_op op)
    {
        alignas(nlmsghdr) char request[NLMSG_SPACE(sizeof(cn_msg) + sizeof(proc_cn_mcast_op))] = {};
        auto *header = reinterpret_cast<nlmsghdr *>(request);
        header->nlmsg_len = NLMSG_LENGTH(sizeof(cn_msg) + sizeof(proc_cn_mcast_op));
        header->nlmsg_type = NLMSG_DONE;
        auto *message = static_cast<cn_msg *>(NLMSG_DATA(header));
        message->id = {CN_IDX_PROC, CN_VAL_PROC};
        message->len = sizeof(proc_cn_mcast_op);
        std::memcpy(message->data, &op, sizeof op);
        return ::send(m_socket.get(), request, header->nlmsg_len, 0) == ssize_t(header->nlmsg_len);
    }

    static std::optional<Clock::time_point> find(const std::map<pid_t, Clock::time_point> &events, pid_t pid)
    {
        const auto it = events.find(pid);
        return it == events.end() ? std::nullopt : std::optional(it->second);
    }

    void read()
    {
        alignas(nlmsghdr) char buffer[4096];
        pollfd fds[2] = {{m_wake[0], POLLIN, 0}, {m_socket.get(), POLLIN, 0}};
        for (;;) {
            if (::poll(fds, 2, -1) < 0 && errno != EINTR)
                return;
            if (fds[0].revents)
                return;
            ssize_t received = ::recv(m_socket.get(), buffer, sizeof buffer, MSG_DONTWAIT);
            if (received <= 0)
                continue;
            std::size_t n = std::size_t(received);
            for (auto *header = reinterpret_cast<nlmsghdr *>(buffer); NLMSG_OK(header, n);
                 header = NLMSG_NEXT(header, n)) {
                const auto *message = static_cast<const cn_msg *>(NLMSG_DATA(header));
                const auto *event = reinterpret_cast<const proc_event *>(message->data);
                const Clock::time_point at{std::chrono::nanoseconds(event->timestamp_ns)};
                std::lock_guard lock(m_mutex);
                if (event->what == proc_event::PROC_EVENT_FORK
                    && event->event_data.fork.child_pid == event->event_data.fork.child_tgid)
                    m_forks[event->event_data.fork.child_pid] = at;
                else if (event->what == proc_event::PROC_EVENT_EXEC)
                    m_execs[event->event_data.exec.process_pid] = at;
            }
        }
    }

    UniqueFd m_socket;
    int m_wake[2] = {-1, -1};
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::map<pid_t, Clock::time_point> m_forks;
    std::map<pid_t, Clock::time_point> m_execs;
};

QString programOf(pid_t pid)
{
    return QFileInfo(QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget()).fileName();
}

// The ssh of a tunnel's run, which the wrapper gives its log file with -E; not the `ssh -G` it may ask first.
bool isRunSsh(pid_t pid)
{
    if (programOf(pid) != u"ssh")
        return false;
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
    return cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().split('\0').contains("-E");
}

// A TCP sink on a free loopback port, served by a thread of its own: it reads each connection to its end and then
// answers with the number of bytes it read (8 bytes, big-endian), so that a sender knows when all of it arrived.
class Sink
{
public:
    Sink()
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(m_listen, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0
            && ::listen(m_listen, 64) == 0
            && ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&address), &size) == 0)
            m_port = ntohs(address.sin_port);
        if (::pipe2(m_wake, O_CLOEXEC) != 0)
            m_wake[0] = m_wake[1] = -1;
        m_thread = std::thread([this] { serve(); });
    }

    ~Sink()
    {
        if (m_wake[1] >= 0)
            (void)!::write(m_wake[1], "x", 1);
        m_thread.join();
        for (const int fd : {m_listen, m_wake[0], m_wake[1]}) {
            if (fd >= 0)
                ::close(fd);
        }
    }

    Sink(const Sink &) = delete;
    Sink &operator=(const Sink &) = delete;

    quint16 port() const { return m_port; }

private:
    void serve()
    {
        pollfd fds[2] = {{m_wake[0], POLLIN, 0}, {m_listen, POLLIN, 0}};
        std::vector<char> buffer(256 * 1024);
        for (;;) {
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            if (fds[0].revents)
                return;
            const int client = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            timeval guard{30, 0}; // a hang guard only
            ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
            quint64 total = 0;
            ssize_t n;
            while ((n = ::recv(client, buffer.data(), buffer.size(), 0)) > 0 || (n < 0 && errno == EINTR))
                total += quint64(std::max<ssize_t>(n, 0));
            if (n == 0) {
                uchar count[8];
                qToBigEndian(total, count);
                (void)!::send(client, count, sizeof count, MSG_NOSIGNAL);
            }
            ::close(client);
        }
    }

    int m_listen = -1;
    int m_wake[2] = {-1, -1};
    quint16 m_port = 0;
    std::thread m_thread;
};

// Sends `bytes` through 127.0.0.1:port to the sink and waits for its count: the seconds that took, or nothing when
// the sink did not get all of it.
std::optional<double> transferSeconds(quint16 port, qint64 bytes)
{
    static const QByteArray chunk = [] {
        QByteArray random(1 << 20, Qt::Uninitialized);
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(random.data()), random.size() / 4);
        return random;
    }();
    const auto start = Clock::now();
    UniqueFd fd(connectLoopback(port));
    if (!fd)
        return std::nullopt;
    timeval guard{60, 0}; // a hang guard only
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &guard, sizeof guard);
    for (qint64 sent = 0; sent < bytes;) {
        const ssize_t n = ::send(fd.get(), chunk.constData(), size_t(std::min<qint64>(chunk.size(), bytes - sent)),
                                 MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return std::nullopt;
        sent += n;
    }
    ::shutdown(fd.get(), SHUT_WR);
    uchar count[8];
    if (::recv(fd.get(), count, sizeof count, MSG_WAITALL) != ssize_t(sizeof count)
        || qFromBigEndian<quint64>(count) != quint64(bytes))
        return std::nullopt;
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// One free loopback port per forwarding, no two alike.
QList<quint16> freePorts(int count)
{
    QSet<quint16> ports;
    while (ports.size() < count)
        ports.insert(freeLoopbackPort());
    return ports.values();
}

// The processes of the road of this benchmark's runs, from /proc.
struct RoadProcesses
{
    pid_t helper = -1;
    QList<pid_t> wrappers; // those that run ssh
    QList<pid_t> others;   // the spare the helper starts ahead, and wrappers whose ssh has ended
    QList<pid_t> ssh;      // started by the wrappers
};

// sshd, the helper on a private service folder and a sink, for one benchmark; the application's folders under a
// temporary one. Everything they started ends with them (the helper first: it ends its wrappers, they end ssh).
class Road
{
public:
    Road() = default;
    ~Road() { Paths::setOverrideRoot({}); }
    Road(const Road &) = delete;
    Road &operator=(const Road &) = delete;

    bool start(QString *error)
    {
        if (!m_home.isValid()) {
            *error = QStringLiteral("no temporary folder");
            return false;
        }
        Paths::setOverrideRoot(m_home.path());
        if (m_sink.port() == 0) {
            *error = QStringLiteral("the sink has no port");
            return false;
        }
        if (!m_server.start()) {
            *error = m_server.error();
            return false;
        }
        if (!m_helper.start()) {
            *error = m_helper.error();
            return false;
        }
        return true;
    }

    // The forwarding of `port` to the sink, as ssh's -L takes it.
    QString forwarding(quint16 port) const
    {
        return QStringLiteral("127.0.0.1:%1:127.0.0.1:%2").arg(port).arg(m_sink.port());
    }

    // ssh's arguments for a tunnel on `port`: -N, the forwarding, the server's options, the destination last.
    QStringList arguments(quint16 port) const
    {
        QStringList params = m_server.clientArguments(SshServer::ClientKey::Plain);
        const QString destination = params.takeLast();
        return QStringList{QStringLiteral("-N"), QStringLiteral("-o"), QStringLiteral("ExitOnForwardFailure=yes"),
                           QStringLiteral("-L"), forwarding(port)}
               + params + QStringList{QStringLiteral("--"), destination};
    }

    const SshServer &server() const { return m_server; }

    RoadProcesses processes() const
    {
        RoadProcesses found;
        found.helper = m_helper.pid();
        QList<pid_t> all;
        for (const pid_t pid : m_helper.wrapperPids()) {
            if (!processIsGone(pid) && programOf(pid) == u"io.tarnssh.openssh")
                all.append(pid);
        }
        for (const pid_t pid : processesWithArgument(m_server.clientConfigPath())) {
            const pid_t parent = parentOf(pid);
            if (!processIsGone(pid) && all.contains(parent)) {
                found.ssh.append(pid);
                if (!found.wrappers.contains(parent))
                    found.wrappers.append(parent);
            }
        }
        for (const pid_t pid : all) {
            if (!found.wrappers.contains(pid))
                found.others.append(pid);
        }
        return found;
    }

    // No tunnel runs any more: no wrapper but the spare, no ssh.
    bool isIdle() const
    {
        const RoadProcesses now = processes();
        return now.wrappers.isEmpty() && now.others.size() <= 1;
    }

    // Nothing of a tunnel on `port` runs any more: no wrapper but the spare, no ssh.
    bool isQuiet(quint16 port) const
    {
        const QList<pid_t> ssh = processesWithArgument(forwarding(port));
        return isIdle() && std::all_of(ssh.cbegin(), ssh.cend(), [](pid_t pid) { return processIsGone(pid); });
    }

private:
    QTemporaryDir m_home;
    SshServer m_server;
    HelperProcess m_helper;
    Sink m_sink;
};

// A tunnel of the application: a session with its connection log, each run going through the helper and a wrapper.
class Tunnel
{
public:
    explicit Tunnel(const QStringList &params, int number = 1)
    {
        SecureSessionConfig config;
        config.uuid = QUuid::createUuid();
        config.name = QStringLiteral("bench %1").arg(number);
        config.address = QStringLiteral("127.0.0.1");
        config.command = QStringLiteral("ssh ") + params.join(u' ');
        config.params = params;
        auto handler = TextStorageLogHandler::create(&m_log);
        m_session = std::make_unique<SecureSession>(
            config, std::make_unique<OpenSSHLauncher>(),
            makeSourceLogger(handler, QLatin1String(SecureSession::moduleSource)),
            [](const QString &, const QUuid &, const QUuid &, const QString &) {});
        QObject::connect(m_session.get(), &SecureSession::lastStateChanged, m_session.get(), [this](SessionState state) {
            if (state == SessionState::connected)
                m_connectedAt = Clock::now();
            else if (state == SessionState::abnormalDisconnect)
                m_failed = true;
        });
    }

    void connect()
    {
        m_connectedAt.reset();
        m_failed = false;
        m_session->connect();
    }

    void disconnect() { m_session->disconnect(); }

    // When the state became connected, on the main thread.
    std::optional<Clock::time_point> connectedAt() const { return m_connectedAt; }
    bool hasFailed() const { return m_failed; }
    bool isDisconnected() const { return m_session->lastState() == SessionState::disconnected; }

    QString failure() const
    {
        return QStringLiteral("the session did not connect: %1\n%2")
            .arg(m_session->statusSummary(), m_log.toPlainText().right(3000));
    }

private:
    ConnectionLog m_log;
    std::unique_ptr<SecureSession> m_session;
    std::optional<Clock::time_point> m_connectedAt;
    bool m_failed = false;
};

// Plain ssh in a process group of its own, ended through it.
class PlainSsh
{
public:
    ~PlainSsh() { stop(); }

    bool start(const QStringList &params, QString *error)
    {
        ChildProcessOptions options;
        options.program = QStringLiteral("/usr/bin/ssh");
        options.arguments = QStringList{QStringLiteral("ssh")} + params;
        options.grouping = ChildProcessOptions::Grouping::ProcessGroup;
        ChildSpawnError spawnError;
        m_child = ChildProcess::spawn(options, &spawnError);
        if (!m_child)
            *error = QStringLiteral("cannot start ssh: ") + spawnError.message;
        return m_child.has_value();
    }

    pid_t pid() const { return m_child ? pid_t(m_child->pid()) : 0; }

    bool hasEnded() const
    {
        pollfd exited{m_child->pidfd(), POLLIN, 0};
        return ::poll(&exited, 1, 0) == 1;
    }

    void stop()
    {
        if (!m_child || m_child->isReaped()) {
            m_child.reset();
            return;
        }
        m_child->signalGroup(SIGTERM);
        pollfd exited{m_child->pidfd(), POLLIN, 0};
        if (::poll(&exited, 1, 10000) != 1) // a hang guard only
            m_child->signalGroup(SIGKILL);
        m_child->wait();
        m_child.reset();
    }

private:
    std::optional<ChildProcess> m_child;
};

// One connect of our tunnel: milliseconds from connect() to the connected state and to its forwarding accepting;
// microseconds from connect() to the wrapper's start, to the wrapper's fork of ssh and to ssh's start (its exec);
// the CPU time the helper and the run's wrapper spent on it, in microseconds.
struct ConnectSample
{
    double connected = 0;
    double forwardingAccepts = 0;
    double wrapperStarted = 0;
    double sshForked = 0;
    double sshStarted = 0;
    double helperCpu = 0;
    double wrapperCpu = 0;
};

std::optional<ConnectSample> connectTunnel(Tunnel &tunnel, const Road &road, quint16 port,
                                           const ProcessStarts *starts, QString *error)
{
    std::optional<Clock::time_point> accepted;
    const pid_t helper = road.processes().helper;
    const qint64 helperCpu = qint64(cpuNanoseconds(helper));
    const auto start = Clock::now();
    tunnel.connect();
    const bool done = spinUntil([&] {
        if (!accepted && portAccepts(port))
            accepted = Clock::now();
        return (accepted && tunnel.connectedAt()) || tunnel.hasFailed();
    });
    if (!done || tunnel.hasFailed()) {
        *error = tunnel.failure();
        return std::nullopt;
    }
    const RoadProcesses processes = road.processes();
    if (processes.wrappers.size() != 1 || processes.ssh.size() != 1) {
        *error = QStringLiteral("%1 wrappers and %2 ssh processes run for one tunnel")
                     .arg(processes.wrappers.size())
                     .arg(processes.ssh.size());
        return std::nullopt;
    }
    ConnectSample sample{millisecondsBetween(start, *tunnel.connectedAt()), millisecondsBetween(start, *accepted)};
    sample.helperCpu = double(qint64(cpuNanoseconds(helper)) - helperCpu) / 1000;
    sample.wrapperCpu = double(qint64(cpuNanoseconds(processes.wrappers.first()))) / 1000;
    if (starts) {
        const pid_t wrapper = processes.wrappers.first();
        const pid_t ssh = processes.ssh.first();
        // The kernel's events may still be on their way to the reading thread.
        spinUntil([&] { return starts->forkOf(ssh) && starts->execOf(ssh); });
        const auto sshFork = starts->forkOf(ssh);
        const auto sshExec = starts->execOf(ssh);
        if (!sshFork || !sshExec) {
            *error = QStringLiteral("the kernel did not report the start of ssh");
            return std::nullopt;
        }
        // The helper's spare started ahead: before connect(), or before the kernel's events were read at all.
        const auto wrapperExec = starts->execOf(wrapper);
        sample.wrapperStarted = wrapperExec ? microsecondsBetween(start, *wrapperExec) : 0;
        sample.sshForked = microsecondsBetween(start, *sshFork);
        sample.sshStarted = microsecondsBetween(start, *sshExec);
    }
    return sample;
}

// Milliseconds from starting plain ssh to its forwarding accepting.
std::optional<double> connectPlain(PlainSsh &ssh, const QStringList &params, quint16 port, QString *error)
{
    const auto start = Clock::now();
    if (!ssh.start(params, error))
        return std::nullopt;
    std::optional<Clock::time_point> accepted;
    spinUntil([&] {
        if (portAccepts(port))
            accepted = Clock::now();
        return accepted || ssh.hasEnded();
    });
    if (!accepted) {
        *error = QStringLiteral("plain ssh ended or hung before its forwarding accepted");
        return std::nullopt;
    }
    return millisecondsBetween(start, *accepted);
}

bool disconnectTunnel(Tunnel &tunnel, const Road &road, quint16 port, QString *error)
{
    tunnel.disconnect();
    if (spinUntil([&] { return tunnel.isDisconnected() && road.isQuiet(port); }))
        return true;
    *error = QStringLiteral("the tunnel did not end: ") + tunnel.failure();
    return false;
}

// The RSA key pair the wrapper makes for each run's askpass answers, made here as often as there are samples: its
// median share of a connect.
double keyPairMilliseconds()
{
    std::vector<double> times;
    for (int sample = 0; sample < connectSamples; ++sample) {
        const auto start = Clock::now();
        (void)crypto::PrivateKey::generate();
        times.push_back(millisecondsBetween(start, Clock::now()));
    }
    return median(times);
}

// One profile of the road's server with its key, in a store of its own; the application's settings name the
// server's client configuration.
struct StoredProfile
{
    Profile *make(const Road &road, const QString &name, QString *error)
    {
        const SshServer &server = road.server();
        const auto keys = AppGroupContainer::shared().importIdentityFiles(
            AppGroupContainer::IdentityKind::privateKey, {server.clientKeyPath(SshServer::ClientKey::Plain)}, error);
        if (keys.size() != 1) {
            *error = QStringLiteral("the key was not imported: ") + *error;
            return nullptr;
        }
        TarnPreferences::shared().setCustomConfigFilePath(server.clientConfigPath());
        stack = std::make_unique<ProfileStack>(folder.filePath(QLatin1String(ProfileStack::storeFileName)));
        auto *profile = stack->viewContext().insert<Profile>();
        profile->setName(name);
        profile->setAddress(server.host());
        profile->setPort(server.port());
        profile->setUser(server.userName());
        profile->setPrivateKeyName(keys.first().value(QLatin1String(AppGroupContainer::nameKey)).toString());
        return profile;
    }

    QTemporaryDir folder;
    std::unique_ptr<ProfileStack> stack;
};

// Runs `measure` once on a road of its own; what it returns, when not empty, is the benchmark's error.
void onRoad(benchmark::State &state, const std::function<QString(Road &)> &measure)
{
    for (auto _ : state) {
        Road road;
        QString error;
        if (road.start(&error))
            error = measure(road);
        if (!error.isEmpty())
            state.SkipWithError(qPrintable(error));
    }
}

// The order of the two sides in sample `sample`: alternating, so that neither always goes first.
QList<int> sidesInTurn(int sample)
{
    return sample % 2 == 0 ? QList<int>{0, 1} : QList<int>{1, 0};
}

// connect() to connected on loopback, against plain `ssh -N` to the same server with the same forwarding, whose
// "connected" is its forwarding accepting. The samples alternate, after one of each to warm up; one session
// connects again and again, as a user's would. Where the kernel tells process starts (run as root), the road up to
// ssh's start is reported in parts: connect() to the wrapper's exec (below zero, or zero when the kernel's events
// began after it, for the spare the helper started ahead), to its fork of ssh, to ssh's exec.
void ConnectTime(benchmark::State &state)
{
    onRoad(state, [&state](Road &road) {
        QString error;
        const QList<quint16> ports = freePorts(2);
        const QStringList plainParams = road.arguments(ports[1]);
        Tunnel tunnel(road.arguments(ports[0]));
        const ProcessStarts starts;
        if (!starts.isWatching())
            std::fprintf(stderr, "ConnectTime: process starts are not reported here (not root): no ssh start time\n");
        std::vector<double> connected, forwarding, wrapperStarted, sshForked, sshStarted, plain, helperCpu,
            wrapperCpu;
        for (int sample = -1; sample < connectSamples && error.isEmpty(); ++sample) {
            for (const int side : sidesInTurn(sample)) {
                if (side == 0) {
                    const auto ours =
                        connectTunnel(tunnel, road, ports[0], starts.isWatching() ? &starts : nullptr, &error);
                    if (!ours || !disconnectTunnel(tunnel, road, ports[0], &error))
                        break;
                    if (sample >= 0) {
                        connected.push_back(ours->connected);
                        forwarding.push_back(ours->forwardingAccepts);
                        wrapperStarted.push_back(ours->wrapperStarted);
                        sshForked.push_back(ours->sshForked);
                        sshStarted.push_back(ours->sshStarted);
                        helperCpu.push_back(ours->helperCpu);
                        wrapperCpu.push_back(ours->wrapperCpu);
                    }
                } else {
                    PlainSsh ssh;
                    const auto theirs = connectPlain(ssh, plainParams, ports[1], &error);
                    if (!theirs)
                        break;
                    if (sample >= 0)
                        plain.push_back(*theirs);
                }
            }
        }
        if (!error.isEmpty())
            return error;
        state.counters["session_ms"] = median(connected);
        state.counters["session_forwarding_ms"] = median(forwarding);
        state.counters["plain_ssh_ms"] = median(plain);
        state.counters["ratio"] = median(connected) / median(plain);
        if (starts.isWatching()) {
            state.counters["session_wrapper_start_us"] = median(wrapperStarted);
            state.counters["session_ssh_fork_us"] = median(sshForked);
            state.counters["session_ssh_start_us"] = median(sshStarted);
        }
        state.counters["helper_cpu_us"] = median(helperCpu);
        state.counters["wrapper_cpu_us"] = median(wrapperCpu);
        state.counters["wrapper_key_pair_ms"] = keyPairMilliseconds();
        return QString();
    });
}
BENCHMARK(ConnectTime)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// A script's Connect(name) on the session bus to ssh's start (its exec) through the scripting service, the session
// registry, the helper and the wrapper, against plain ssh's spawn to its exec: medians of 20, alternating, after one
// of each to warm up. Each turn starts from rest: the run before has ended and the helper's next spare has started
// (100 ms more for its start-up). Goal: within 10 ms of plain ssh's. Needs the kernel's process events (root).
// Measured on 8 shared CPUs under load 11 (uptime), three runs: 7.8, 8.1 and 11.3 ms against 5.0, 4.9 and 4.1 ms
// for plain ssh, 2.8, 3.2 and 7.2 ms apart; 0.5-0.6 ms of it to the session connecting, and every run's wrapper
// started ahead (wrappers_started_ahead 20 of 20). Before the helper kept a spare, under load 20-27: 33.9 and
// 34.9 ms against 5.1 and 4.1 ms: 11 ms to the wrapper's exec and 23 ms from there to ssh's, most of it the
// wrapper's own start (each process start costs 8-15 ms of CPU on this machine, an empty program's included).
// Those figures took the wrapper's `ssh -G` (its question whether the configuration bounds the connect) for the
// run's ssh; the run's ssh is the one given -E. With argument 0 the profile's configuration names no ConnectTimeout
// (the wrapper asks ssh nothing); with 1 it names one (ssh is asked first, as where a user's file sets one). Run
// each in a process of its own (--benchmark_filter=DBusConnectToSshStart/0): a second road in one process does not
// find its key folder. Measured at load 14-17, two runs each: 4.5-5.2 ms against 0.6-0.8 ms for plain ssh (3.7-4.6
// ms apart) without the question; 19.1-20.3 ms against 0.8-2.5 ms (16.6-19.5 ms apart) with it.
void DBusConnectToSshStart(benchmark::State &state)
{
    onRoad(state, [&state](Road &road) -> QString {
        const ProcessStarts starts;
        if (!starts.isWatching())
            return QStringLiteral("process starts are not reported here (not root)");
        QString error;
        StoredProfile stored;
        Profile *profile = stored.make(road, QStringLiteral("scripted"), &error);
        if (!profile)
            return error;
        profile->setRemoteCommand(QStringLiteral("sleep 60"));
        stored.stack->viewContext().save();
        const bool configBounds = state.range(0) != 0;
        const QString config = stored.folder.filePath(QStringLiteral("ssh_config"));
        {
            QFile file(config);
            if (!file.open(QIODevice::WriteOnly)
                || file.write(SshServer::clientConfigText({road.server().knownHostsPath()}, road.server(),
                                                          configBounds ? QByteArray("30") : QByteArray()))
                       < 0)
                return QStringLiteral("the client configuration was not written");
        }
        TarnPreferences::shared().setCustomConfigFilePath(config);
        test::SessionBus bus;
        if (!bus.isRunning())
            return bus.errorString();
        SessionContainer sessions(stored.stack->viewContext());
        ScriptingService service(stored.stack->viewContext(), sessions);
        if (!service.registerOn(bus.connection(QStringLiteral("service")), &error))
            return QStringLiteral("the scripting service is not on the bus: ") + error;
        const std::shared_ptr<TunnelSession> session = sessions.session(*profile);
        if (!session)
            return QStringLiteral("the profile has no session");
        QDBusMessage call = QDBusMessage::createMethodCall(bus.connection(QStringLiteral("service")).baseService(),
                                                           QLatin1String(ScriptingService::objectPath),
                                                           QLatin1String(ScriptingService::interfaceName),
                                                           QStringLiteral("Connect"));
        call.setArguments({profile->name()});
        const QDBusConnection script = bus.connection(QStringLiteral("script"));
        const QStringList plainParams = road.arguments(freePorts(1).first());

        // When the session took the call: its state turned to connecting.
        Clock::time_point connecting;
        QObject::connect(session.get(), &SecureSession::lastStateChanged, session.get(), [&connecting](SessionState now) {
            if (now == SessionState::connecting)
                connecting = Clock::now();
        });
        std::vector<double> ours, plain, toConnecting, toWrapper;
        int startedAhead = 0;
        for (int sample = -1; sample < connectSamples && error.isEmpty(); ++sample) {
            for (const int side : sidesInTurn(sample)) {
                if (side == 0) {
                    const auto start = Clock::now();
                    connecting = start;
                    script.asyncCall(call);
                    // Only the processes started since are looked at: a scan of all of /proc on each turn would
                    // hold up the event loop that serves the call.
                    pid_t ssh = 0;
                    const bool started = spinUntil([&] {
                        for (const pid_t pid : starts.execsSince(start)) {
                            if (isRunSsh(pid))
                                ssh = pid;
                        }
                        return ssh != 0 || session->lastState() == SessionState::abnormalDisconnect;
                    });
                    if (!started || ssh == 0) {
                        error = QStringLiteral("ssh did not start: ") + session->statusSummary();
                        break;
                    }
                    if (sample >= 0) {
                        ours.push_back(microsecondsBetween(start, *starts.execOf(ssh)) / 1000);
                        toConnecting.push_back(microsecondsBetween(start, connecting) / 1000);
                        // The run's wrapper: negative when it was started ahead, before the call.
                        const auto wrapperExec = starts.execOf(parentOf(ssh));
                        if (wrapperExec)
                            toWrapper.push_back(microsecondsBetween(start, *wrapperExec) / 1000);
                        if (!wrapperExec || *wrapperExec < start)
                            ++startedAhead;
                    }
                    // Back at rest before the next call: the run's wrapper gone, and the helper's next spare started.
                    const pid_t runWrapper = parentOf(ssh);
                    session->disconnect();
                    if (!spinUntil([&] {
                            return session->lastState() == SessionState::disconnected && processIsGone(runWrapper)
                                   && road.isIdle() && road.processes().others.size() == 1;
                        })) {
                        error = QStringLiteral("the tunnel did not end");
                        break;
                    }
                    // The spare's own start, and the ends of the run's processes, are over before the next turn of
                    // either side.
                    spinFor(restTime);
                } else {
                    PlainSsh ssh;
                    const auto start = Clock::now();
                    if (!ssh.start(plainParams, &error))
                        break;
                    if (!spinUntil([&] { return starts.execOf(ssh.pid()).has_value(); })) {
                        error = QStringLiteral("the kernel did not report plain ssh's start");
                        break;
                    }
                    if (sample >= 0)
                        plain.push_back(microsecondsBetween(start, *starts.execOf(ssh.pid())) / 1000);
                }
            }
        }
        if (!error.isEmpty())
            return error;
        state.counters["dbus_to_connecting_ms"] = median(toConnecting);
        state.counters["dbus_to_wrapper_exec_ms"] = median(toWrapper);
        state.counters["wrappers_started_ahead"] = startedAhead;
        state.counters["dbus_to_ssh_exec_ms"] = median(ours);
        state.counters["plain_spawn_to_exec_ms"] = median(plain);
        state.counters["difference_ms"] = median(ours) - median(plain);
        state.counters["goal_difference_ms"] = 10;
        return QString();
    });
}
BENCHMARK(DBusConnectToSshStart)->Arg(0)->Arg(1)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// 64 MiB one way through a local forwarding into the sink, through our connected tunnel and through plain ssh,
// both connected the whole time; the transfers alternate in pairs, after one of each to warm up. The sending runs on a
// thread of its own while the main thread's event loop goes on, as the application's would.
void ForwardingThroughput(benchmark::State &state)
{
    onRoad(state, [&state](Road &road) {
        QString error;
        const QList<quint16> ports = freePorts(2);
        Tunnel tunnel(road.arguments(ports[0]));
        PlainSsh ssh;
        if (!connectTunnel(tunnel, road, ports[0], nullptr, &error)
            || !connectPlain(ssh, road.arguments(ports[1]), ports[1], &error))
            return error;
        std::vector<double> ours, plain;
        for (int sample = -1; sample < throughputSamples; ++sample) {
            for (const int side : sidesInTurn(sample)) {
                const quint16 port = ports[side];
                const auto seconds =
                    whileEventsRun<std::optional<double>>([port] { return transferSeconds(port, transferBytes); });
                if (!seconds)
                    return side == 0 ? QStringLiteral("a transfer through the tunnel failed")
                                     : QStringLiteral("a transfer through plain ssh failed");
                if (sample >= 0)
                    (side == 0 ? ours : plain).push_back(double(transferBytes) / *seconds);
            }
        }
        if (!disconnectTunnel(tunnel, road, ports[0], &error))
            return error;
        // The machine's load changes from one transfer to the next: each of ours is set against the plain one
        // next to it in time.
        std::vector<double> ratios;
        for (size_t i = 0; i < ours.size(); ++i)
            ratios.push_back(ours[i] / plain[i]);
        state.counters["session_bytes_per_second"] = median(ours);
        state.counters["plain_ssh_bytes_per_second"] = median(plain);
        state.counters["ratio"] = median(ratios);
        return QString();
    });
}
BENCHMARK(ForwardingThroughput)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

struct ProcessFigures
{
    qint64 rssKiB = 0;
    qint64 pssKiB = 0;
    qint64 anonymousKiB = 0;
    qint64 threads = 0;
};

ProcessFigures figuresOf(const QList<pid_t> &pids)
{
    ProcessFigures figures;
    for (const pid_t pid : pids) {
        const QByteArray status = readProcFile(QStringLiteral("/proc/%1/status").arg(pid));
        figures.rssKiB += procField(status, "VmRSS:");
        figures.anonymousKiB += procField(status, "RssAnon:");
        figures.pssKiB += procField(readProcFile(QStringLiteral("/proc/%1/smaps_rollup").arg(pid)), "Pss:");
        figures.threads += threadCount(pid);
    }
    return figures;
}

qint64 contextSwitches(const QList<pid_t> &pids)
{
    qint64 total = 0;
    for (const pid_t pid : pids)
        total += contextSwitches(pid);
    return total;
}

// Connects the tunnels in batches, within sshd's limit on connections still authenticating; the first failure.
QString connectInBatches(const std::vector<std::unique_ptr<Tunnel>> &tunnels, const Road &road)
{
    const int count = int(tunnels.size());
    for (int first = 0; first < count; first += connectBatch) {
        const int end = std::min(first + connectBatch, count);
        const auto batch = [&](const std::function<bool(const Tunnel &)> &test) {
            return std::any_of(tunnels.begin() + first, tunnels.begin() + end, [&](const auto &t) { return test(*t); });
        };
        for (int i = first; i < end; ++i)
            tunnels[size_t(i)]->connect();
        spinUntil([&] { return !batch([](const Tunnel &t) { return !t.connectedAt(); }) || batch(&Tunnel::hasFailed); });
        for (int i = first; i < end; ++i) {
            if (!tunnels[size_t(i)]->connectedAt())
                return QStringLiteral("tunnel %1 of %2 started (%3 wrappers run): ")
                           .arg(i + 1)
                           .arg(end)
                           .arg(road.processes().wrappers.size())
                       + tunnels[size_t(i)]->failure();
        }
    }
    return QString();
}

// 1 or 50 tunnels connected and left idle: the memory of the helper and the wrappers (the helper's spare included,
// ssh itself aside) per tunnel, as the sum of their resident sets and as the sum of their proportional sets (PSS:
// shared pages split among the processes that map them), the helper's threads, and the wake-ups of those processes
// (context switches of all their threads) per second over an idle window, after the connects settle.
void IdleTunnels(benchmark::State &state)
{
    const int count = int(state.range(0));
    onRoad(state, [&state, count](Road &road) {
        const QList<quint16> ports = freePorts(count);
        std::vector<std::unique_ptr<Tunnel>> tunnels;
        for (int i = 0; i < count; ++i)
            tunnels.push_back(std::make_unique<Tunnel>(road.arguments(ports[i]), i + 1));
        if (const QString error = connectInBatches(tunnels, road); !error.isEmpty())
            return error;
        spinFor(settleTime);

        const RoadProcesses processes = road.processes();
        if (processes.wrappers.size() != count || processes.ssh.size() != count)
            return QStringLiteral("%1 wrappers and %2 ssh processes run for %3 tunnels")
                .arg(processes.wrappers.size())
                .arg(processes.ssh.size())
                .arg(count);
        const QList<pid_t> helper{processes.helper};
        // The spare the helper keeps started ahead is ours too, and counts.
        const QList<pid_t> wrappers = processes.wrappers + processes.others;
        const qint64 helperBefore = contextSwitches(helper);
        const qint64 wrappersBefore = contextSwitches(wrappers);
        const qint64 sshBefore = contextSwitches(processes.ssh);
        // Every one of them has run by now: nothing counted means /proc could not be read, not a quiet process.
        if (helperBefore == 0 || wrappersBefore == 0)
            return QStringLiteral("the context switches of the helper and the wrappers cannot be read");
        const auto windowStart = Clock::now();
        spinFor(idleWindow);
        const double seconds = std::chrono::duration<double>(Clock::now() - windowStart).count();
        const double helperWakeups = double(contextSwitches(helper) - helperBefore) / seconds;
        const double wrapperWakeups = double(contextSwitches(wrappers) - wrappersBefore) / seconds;
        const double sshWakeups = double(contextSwitches(processes.ssh) - sshBefore) / seconds;

        const ProcessFigures helperFigures = figuresOf(helper);
        const ProcessFigures wrapperFigures = figuresOf(wrappers);
        const double perTunnel = 1024.0 * count; // KiB to MiB, shared by the tunnels
        state.counters["rss_MiB_per_tunnel"] = double(helperFigures.rssKiB + wrapperFigures.rssKiB) / perTunnel;
        state.counters["pss_MiB_per_tunnel"] = double(helperFigures.pssKiB + wrapperFigures.pssKiB) / perTunnel;
        state.counters["helper_rss_MiB"] = double(helperFigures.rssKiB) / 1024;
        state.counters["wrapper_rss_MiB"] = double(wrapperFigures.rssKiB) / perTunnel;
        state.counters["wrapper_anon_MiB"] = double(wrapperFigures.anonymousKiB) / perTunnel;
        state.counters["wrapper_pss_MiB"] = double(wrapperFigures.pssKiB) / perTunnel;
        state.counters["wrapper_threads"] = double(wrapperFigures.threads) / double(wrappers.size());
        state.counters["spare_wrappers"] = double(processes.others.size());
        state.counters["helper_threads"] = double(helperFigures.threads);
        state.counters["wakeups_per_second"] = helperWakeups + wrapperWakeups;
        state.counters["helper_wakeups_per_second"] = helperWakeups;
        state.counters["ssh_wakeups_per_second"] = sshWakeups;

        tunnels.clear();
        if (!spinUntil([&] { return road.isIdle(); }))
            return QStringLiteral("wrappers still ran after their sessions went");
        return QString();
    });
}
BENCHMARK(IdleTunnels)->Arg(1)->Arg(idleTunnels)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

qint64 residentKiB()
{
    return procField(readProcFile(QStringLiteral("/proc/self/status")), "VmRSS:");
}

// A stored profile whose remote command prints 3 million lines through a tunnel session into its connection log:
// how much the resident memory of this process (the application's side) grew by the time the run ended.
void ConnectionLogMemory(benchmark::State &state)
{
    onRoad(state, [&state](Road &road) -> QString {
        QString error;
        StoredProfile stored;
        Profile *profile = stored.make(road, QStringLiteral("printing"), &error);
        if (!profile)
            return error;
        profile->setRemoteCommand(QStringLiteral("seq 1 %1").arg(printedLines));

        TunnelSession tunnel(*profile);
        bool ended = false;
        QObject::connect(&tunnel, &SecureSession::lastStateChanged, [&ended](SessionState state) {
            ended = state == SessionState::disconnected || state == SessionState::abnormalDisconnect;
        });
        const qint64 before = residentKiB();
        const auto start = Clock::now();
        tunnel.connect();
        // The run ends by itself once the command has printed its lines.
        qint64 atCap = 0;
        const bool finished = spinUntil([&] {
            if (atCap == 0 && tunnel.connectionLog()->characterCount() > TextStorageLogHandler::storageLimit)
                atCap = residentKiB();
            return ended;
        });
        state.counters["rss_growth_at_cap_MiB"] = double(atCap - before) / 1024;
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        const QString last = QString::number(printedLines);
        const ConnectionLog &log = *tunnel.connectionLog();
        const QRegularExpression lastLine(u'^' + last + u'$', QRegularExpression::MultilineOption);
        if (!finished || !log.toPlainText().contains(lastLine))
            return QStringLiteral("the log did not get the last line: ") + log.toPlainText().right(2000);
        state.counters["rss_growth_MiB"] = double(residentKiB() - before) / 1024;
        state.counters["goal_MiB"] = 4;
        state.counters["log_held_MiB"] = double(log.heldBytes()) / (1024 * 1024);
        state.counters["log_characters"] = double(log.characterCount());
        state.counters["lines_per_second"] = printedLines / seconds;
        return QString();
    });
}
BENCHMARK(ConnectionLogMemory)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// 50 connection logs filled past their cap as chatty tunnels fill them (short lines, each its own entry, written on
// the main thread as the log handler writes them): the resident memory this process grew by, in all and per log.
void FiftyCappedLogs(benchmark::State &state)
{
    constexpr int logs = 50;
    constexpr int linesPerLog = 400000; // about 3 MiB of text: each log is cut at its cap more than once
    for (auto _ : state) {
        const qint64 before = residentKiB();
        std::vector<std::unique_ptr<ConnectionLog>> kept;
        std::vector<std::shared_ptr<TextStorageLogHandler>> handlers;
        for (int i = 0; i < logs; ++i) {
            kept.push_back(std::make_unique<ConnectionLog>());
            handlers.push_back(TextStorageLogHandler::create(kept.back().get()));
        }
        for (int line = 1; line <= linesPerLog; ++line) {
            const QString text = QString::number(line);
            for (const auto &handler : handlers)
                handler->append({text, spdlog::level::info});
        }
        const double grown = double(residentKiB() - before) / 1024;
        state.counters["rss_growth_MiB"] = grown;
        state.counters["rss_growth_MiB_per_log"] = grown / logs;
        state.counters["goal_MiB"] = 200;
        state.counters["log_characters"] = double(kept.front()->characterCount());
        if (kept.front()->lastLine() != QString::number(linesPerLog))
            state.SkipWithError("a log did not get its last line");
    }
}
BENCHMARK(FiftyCappedLogs)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
