#include "OpenSSH/SshRun.h"

#include "Misc/ChildProcess.h"
#include "Misc/ShellString.h"
#include "Misc/Dispatch/MainQueue.h"
#include "Misc/RuntimeFolder.h"
#include "OpenSSH/AskpassChannel.h"
#include "OpenSSH/SshArguments.h"
#include "OpenSSH/Words.h"
#include "Platform/IPC/Socket.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarn::openssh {

namespace {

using namespace std::chrono_literals;

constexpr auto heldLineWait = 250ms; // how long an unprefixed line waits to learn whether it was ssh's last
constexpr auto killDelay = 5s;
constexpr int cancelledStatus = 255; // what ssh itself gives for a failed authentication
constexpr int signalExitBase = 128;  // ended by signal N: reported as 128 + N, as shells do

QString errnoText(const char *what)
{
    return QString::fromLatin1(what) + u": " + QString::fromLocal8Bit(std::strerror(errno));
}

void writeAll(int fd, QByteArrayView bytes)
{
    while (!bytes.isEmpty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        bytes = bytes.sliced(n);
    }
}

} // namespace

SshRun::SshRun(std::shared_ptr<xpc::SSHResponding> responder, QObject *parent)
    : QObject(parent), m_responder(std::move(responder))
{
}

SshRun::~SshRun()
{
    // The child process object kills and reaps ssh itself; the group goes with it.
    if (isRunning())
        m_child->signalGroup(SIGKILL);
    if (!m_folder.isEmpty())
        QDir(m_folder).removeRecursively();
}

bool SshRun::makeFolder(QString *error)
{
    // Named after this process, so that the helper can clear it away should this process be killed outright.
    QString folderError;
    m_folder = makeProcessFolder(QLatin1String(opensshRunFolderPrefix), &folderError);
    if (m_folder.isEmpty()) {
        *error = u"cannot make the run's folder: " + folderError;
        return false;
    }
    m_logPath = m_folder + u"/log";
    m_socketPath = m_folder + u"/ask";

    const QByteArray log = QFile::encodeName(m_logPath);
    if (::mkfifo(log.constData(), 0600) != 0) {
        *error = errnoText("cannot make the log FIFO");
        return false;
    }
    m_logRead.reset(::open(log.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    m_logKeepOpen.reset(::open(log.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    if (!m_logRead || !m_logKeepOpen) {
        *error = errnoText("cannot open the log FIFO");
        return false;
    }

    QString listenError;
    ipc::FileHandle listening = ipc::socket::listenAt(m_socketPath, &listenError);
    if (!listening.isValid()) {
        *error = u"cannot listen for askpass: " + listenError;
        return false;
    }
    m_listen.reset(listening.take());
    return true;
}

bool SshRun::start(Setup setup, QString *error)
{
    m_argv = setup.argv;
    m_words = toWords(setup.argv);
    m_answerKeyModule = setup.answerKeyModule;
    m_environment = setup.environment;
    m_parser = LogParser(waitsForRemoteForwards(m_words));
    m_stream = std::make_unique<LogStream>(requestedLogLevel(m_words));
    m_token = askpass::newToken();
    if (m_token.empty()) {
        *error = QStringLiteral("cannot make the run's askpass token");
        return false;
    }

    if (!makeFolder(error) || !spawn(setup, error))
        return false;

    m_logNotifier = new QSocketNotifier(m_logRead.get(), QSocketNotifier::Read, this);
    connect(m_logNotifier, &QSocketNotifier::activated, this, &SshRun::readLog);
    m_listenNotifier = new QSocketNotifier(m_listen.get(), QSocketNotifier::Read, this);
    connect(m_listenNotifier, &QSocketNotifier::activated, this, &SshRun::acceptRelay);
    m_exitNotifier = new QSocketNotifier(m_child->pidfd(), QSocketNotifier::Read, this);
    connect(m_exitNotifier, &QSocketNotifier::activated, this, &SshRun::childExited);
    return true;
}

bool SshRun::spawn(const Setup &setup, QString *error)
{
    QStringList arguments{QStringLiteral("ssh"), QStringLiteral("-E"), m_logPath};
    // The reports are read from debug lines; what the user asked for decides which lines are passed on.
    if (!hasVerboseFlag(m_words))
        arguments.append(QStringLiteral("-v"));
    if (const auto jumps = proxyJump(m_words)) {
        // The application runs each jump as a run of its own; ssh reaches it through the relay. ssh runs this
        // through the shell (with an "exec" of its own in front): only our own path goes in, quoted, and ssh
        // checks what it puts in for %h and %p.
        m_jumps = QString::fromStdString(*jumps);
        QString relay = shellQuotedForDisplay(setup.askpassProgram);
        relay.replace(u'%', QStringLiteral("%%"));
        const QString command = relay + u' ' + QLatin1StringView(askpass::jumpOption) + u" %h %p";
        arguments += toStringList(withJumpRelay(m_words, command.toStdString()));
    } else {
        arguments += setup.argv;
    }

    xpc::Environment environment = setup.environment;
    environment.insert(QStringLiteral("SSH_ASKPASS"), setup.askpassProgram);
    environment.insert(QStringLiteral("SSH_ASKPASS_REQUIRE"), QStringLiteral("force"));
    environment.insert(QLatin1StringView(askpass::socketVariable), m_socketPath);
    environment.insert(QLatin1StringView(askpass::tokenVariable), QString::fromStdString(m_token));
    if (!environment.contains(QStringLiteral("PATH")))
        environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/local/bin:/usr/bin:/bin"));
    QStringList environ;
    for (auto it = environment.cbegin(); it != environment.cend(); ++it)
        environ.append(it.key() + u'=' + it.value());

    const auto stdio = [](const std::optional<ipc::FileHandle> &handle) {
        return handle && handle->isValid() ? ChildStdio::descriptor(handle->descriptor()) : ChildStdio::devNull();
    };
    ChildProcessOptions options;
    options.program = setup.sshProgram;
    options.arguments = arguments;
    options.environment = environ;
    options.standardInput = stdio(setup.fin);
    options.standardOutput = stdio(setup.fout);
    options.standardError = stdio(setup.ferr);
    // One process group that holds ssh with its askpass and proxy children, so that ending the run ends all of
    // them, and no controlling terminal. The helper starts this process as the leader of a session of its own and
    // ends that whole session when this process ends, however it ends: ssh stays in it. Started otherwise, ssh
    // gets a session of its own.
    options.grouping = ::getsid(0) == ::getpid() ? ChildProcessOptions::Grouping::ProcessGroup
                                                 : ChildProcessOptions::Grouping::Session;
    // Nobody reads or ends an ssh whose wrapper was killed outright: it goes along. Spawned on the main thread,
    // which lasts as long as this process.
    options.parentDeathSignal = SIGKILL;
    ChildSpawnError spawnError;
    m_child = ChildProcess::spawn(options, &spawnError);
    if (!m_child) {
        *error = u"cannot start ssh: " + spawnError.message;
        return false;
    }
    return true;
}

void SshRun::terminate()
{
    endGroup(Ending::Terminated);
}

void SshRun::abandon()
{
    endGroup(Ending::Abandoned);
}

void SshRun::endGroup(Ending ending)
{
    if (!isRunning())
        return;
    // The first reason counts: a cancelled prompt stays a failure when the user then disconnects.
    if (m_ending == Ending::None || ending == Ending::Abandoned)
        m_ending = ending;
    if (m_killTimer.isActive())
        return;
    m_child->signalGroup(SIGTERM);
    m_killTimer.startOneShot(killDelay, [this] {
        if (isRunning())
            m_child->signalGroup(SIGKILL);
    });
}

void SshRun::readLog()
{
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(m_logRead.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        m_partialLine.append(buffer, std::size_t(n));
        std::size_t end;
        while ((end = m_partialLine.find('\n')) != std::string::npos) {
            const std::string line(withoutLineEnd(std::string_view(m_partialLine).substr(0, end)));
            m_partialLine.erase(0, end + 1);
            handleLine(line);
        }
    }
}

void SshRun::handleLine(std::string_view line)
{
    const auto text = [](const std::string &s) { return QString::fromStdString(s); };
    if (m_ending == Ending::Abandoned)
        return;
    for (const Report &report : m_parser.reportsOf(line)) {
        switch (report.kind) {
        case Report::Kind::Host:
            m_responder->reportHostWithHost(text(report.text), text(report.detail));
            break;
        case Report::Kind::ConnectInfo:
            m_host = text(report.text);
            m_user = text(report.detail);
            m_responder->reportConnectInfoWithHost(m_host, report.port, m_user);
            break;
        case Report::Kind::Authenticating:
            m_responder->reportAuthenticating();
            break;
        case Report::Kind::Jumping:
            m_responder->reportJumping();
            break;
        case Report::Kind::Connected:
            m_responder->reportConnected();
            break;
        case Report::Kind::AuthMethod:
            m_responder->reportAuthMethod(text(report.text));
            break;
        case Report::Kind::Identity:
            m_responder->reportIdentity(text(report.text));
            break;
        case Report::Kind::HostKey:
            m_responder->reportHostKey(text(report.text));
            break;
        case Report::Kind::Algorithm:
            m_responder->reportAlgorithm(text(report.text));
            break;
        case Report::Kind::Cipher:
            m_responder->reportCipher(text(report.text), report.ctos);
            break;
        }
    }
    sendLog(m_stream->add(m_parser.textOf(line)));
    if (m_stream->isHolding())
        m_holdTimer.startOneShot(heldLineWait, [this] {
            // ssh may have ended while this process was busy: then its exit decides what the line was.
            pollfd exited{m_child->pidfd(), POLLIN, 0};
            if (::poll(&exited, 1, 0) == 0)
                sendLog(m_stream->timeout());
        });
}

void SshRun::sendLog(const std::vector<LogLine> &lines)
{
    if (m_ending == Ending::Abandoned)
        return;
    for (const LogLine &line : lines)
        m_responder->reportLogWithLevel(line.level, QString::fromStdString(line.content));
}

void SshRun::sendLog(qint64 level, const QString &content)
{
    sendLog({LogLine{level, content.toStdString(), false}});
}

void SshRun::acceptRelay()
{
    for (;;) {
        UniqueFd relay(::accept4(m_listen.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!relay)
            break;
        ucred peer{};
        socklen_t size = sizeof peer;
        if (::getsockopt(relay.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::getuid())
            continue;
        // The relay sends its one request as soon as it is connected; a peer that stalls is dropped after a second.
        pollfd ready{relay.get(), POLLIN, 0};
        if (::poll(&ready, 1, 1000) != 1)
            continue;
        QByteArray bytes;
        std::vector<ipc::FileHandle> handles;
        if (ipc::socket::receivePacket(relay.get(), bytes, handles, nullptr) != ipc::socket::Result::Done)
            continue;
        const auto request = askpass::decode(std::string_view(bytes.constData(), std::size_t(bytes.size())));
        if (!request || !askpass::tokensMatch(m_token, request->token))
            continue;
        const QString prompt = QString::fromStdString(request->prompt);
        // ssh logged what a prompt needs (who is being authenticated) before it asked: read that first.
        readLog();
        if (request->kind == askpass::jumpKind) {
            startJump(prompt, std::move(handles));
            continue;
        }
        if (request->kind == "none") {
            // A notice, such as a request to touch a security key: ssh reads no answer and ends the relay itself.
            sendLog(level::info, prompt);
            continue;
        }
        m_prompts.push_back({std::move(relay), prompt});
    }
    askNext();
}

void SshRun::startJump(const QString &destination, std::vector<ipc::FileHandle> stdio)
{
    const qsizetype split = destination.lastIndexOf(u'\n');
    if (m_jumps.isEmpty() || split < 0 || stdio.size() != 3 || m_ending == Ending::Abandoned)
        return;
    const QString host = destination.left(split);
    const QString port = destination.mid(split + 1);
    m_responder->proxyJump(m_jumps.section(u',', 0, 0), std::move(stdio[0]), std::move(stdio[1]),
                           std::move(stdio[2]),
                           toStringList(jumpArguments(m_jumps.toStdString(), host.toStdString(), port.toStdString(),
                                                      m_words)),
                           m_environment);
}

bool SshRun::makeAnswerKey()
{
    if (m_answerKey)
        return true;
    std::string error;
    m_answerKey = AnswerKey::make(m_answerKeyModule.toStdString(), &error);
    if (!m_answerKey) {
        sendLog(level::error,
                u"The key for the answers to prompts could not be made: " + QString::fromStdString(error));
        return false;
    }
    m_publicKeyDer = QByteArray::fromStdString(m_answerKey->publicKeyDer());
    return true;
}

void SshRun::askNext()
{
    if (m_asking || m_prompts.empty() || m_ending != Ending::None)
        return;
    // Made at the first prompt: most runs never ask, and ssh need not wait for the key to start.
    if (!makeAnswerKey()) {
        for (auto &pending : m_prompts)
            writeAll(pending.relay.get(), QByteArrayView(&askpass::noAnswerMark, 1));
        m_prompts.clear();
        return;
    }
    m_asking = true;
    const QString prompt = promptForApplication(m_prompts.front().prompt, m_user, m_host, m_argv);
    m_responder->reportAttempt(m_attempts.next(prompt));
    QPointer<SshRun> self(this);
    m_responder->askPassWithPrompt(prompt, promptEchoes(prompt), m_publicKeyDer,
                                   [self](std::optional<QByteArray> encrypted, bool cancelled) {
                                       dispatch::MainQueue::async([self, encrypted = std::move(encrypted), cancelled] {
                                           if (!self || self->m_prompts.empty())
                                               return;
                                           UniqueFd relay = std::move(self->m_prompts.front().relay);
                                           self->m_prompts.pop_front();
                                           self->m_asking = false;
                                           self->answer(std::move(relay), encrypted, cancelled);
                                           self->askNext();
                                       });
                                   });
}

void SshRun::answer(UniqueFd relay, std::optional<QByteArray> encrypted, bool cancelled)
{
    if (cancelled) {
        // A cancelled password or question: ssh would only ask it again.
        sendLog(level::info, QStringLiteral("Authentication cancelled."));
        endGroup(Ending::Cancelled);
        return;
    }
    if (!encrypted) {
        writeAll(relay.get(), QByteArrayView(&askpass::noAnswerMark, 1));
        return;
    }
    WipedBytes plain;
    std::string error;
    if (!m_answerKey->open(std::string_view(encrypted->constData(), std::size_t(encrypted->size())), plain, &error)) {
        sendLog(level::error, u"The answer to a prompt could not be decrypted: " + QString::fromStdString(error));
        writeAll(relay.get(), QByteArrayView(&askpass::noAnswerMark, 1));
        return;
    }
    if (plain.size() > std::size_t(maximumAnswerSize)) {
        sendLog(level::error, QStringLiteral("The answer to a prompt is longer than ssh accepts (%1 bytes); it was not "
                                             "passed on.")
                                  .arg(maximumAnswerSize));
        writeAll(relay.get(), QByteArrayView(&askpass::noAnswerMark, 1));
        return;
    }
    WipedBytes reply(plain.size() + 1);
    reply.data()[0] = static_cast<unsigned char>(askpass::answerMark);
    std::memcpy(reply.data() + 1, plain.data(), plain.size());
    writeAll(relay.get(), QByteArrayView(reply.data(), qsizetype(reply.size())));
}

void SshRun::childExited()
{
    if (!isRunning())
        return;
    // Not reaped yet, so the group id cannot have been taken again: clear what ssh left in it (a relay waiting,
    // a proxy command) first.
    m_child->signalGroup(SIGKILL);
    const std::optional<int> waitStatus = m_child->tryWait();
    if (!waitStatus)
        return;
    const int status = *waitStatus;
    m_exitNotifier->setEnabled(false);
    m_killTimer.stop();
    m_holdTimer.stop();
    m_prompts.clear();

    readLog();
    if (!m_partialLine.empty()) {
        const std::string last = std::exchange(m_partialLine, {});
        handleLine(withoutLineEnd(last));
    }
    const std::optional<int> exitStatus = WIFEXITED(status) ? std::optional<int>(WEXITSTATUS(status)) : std::nullopt;
    sendLog(m_stream->finish(exitStatus));

    switch (m_ending) {
    case Ending::Abandoned:
        break;
    case Ending::Terminated:
        m_responder->reportExit(0); // a user's disconnect is a normal end
        break;
    case Ending::Cancelled:
        m_responder->reportExit(cancelledStatus);
        break;
    case Ending::None:
        if (exitStatus) {
            m_responder->reportExit(*exitStatus);
        } else if (WIFSIGNALED(status)) {
            // Killed from elsewhere: an abnormal end, reported now, so that the application need not wait for this
            // process to go before it notices.
            const int signalNumber = WTERMSIG(status);
            m_responder->reportLogWithLevel(level::fatal, QStringLiteral("ssh was ended by signal %1 (%2).")
                                                              .arg(signalNumber)
                                                              .arg(QString::fromLocal8Bit(::strsignal(signalNumber))));
            m_responder->reportExit(signalExitBase + signalNumber);
        }
        break;
    }
    QDir(m_folder).removeRecursively();
    m_folder.clear();
    emit finished();
}

} // namespace tarn::openssh
