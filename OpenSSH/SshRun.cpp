#include "OpenSSH/SshRun.h"

#include "Misc/Plain/RuntimeFolder.h"
#include "Misc/Plain/ShellString.h"
#include "OpenSSH/AskpassChannel.h"
#include "OpenSSH/SshConfigFiles.h"
#include "Platform/IPC/Wire/Socket.h"
#include "TarnXPC/Signatures.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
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
namespace responding = xpc::signatures::SSHResponding;
using ipc::wire::Value;

constexpr auto heldLineWait = 250ms; // how long an unprefixed line waits to learn whether it was ssh's last
constexpr auto killDelay = 5s;
// How long ssh may take to print its settings before a run starts; it reads only files, unless a "Match exec" of the
// user's runs a command.
constexpr auto settingQueryLimit = 3s;
constexpr int cancelledStatus = 255; // what ssh itself gives for a failed authentication
constexpr int signalExitBase = 128;  // ended by signal N: reported as 128 + N, as shells do

std::string errnoText(const char *what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

void writeAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        bytes.remove_prefix(std::size_t(n));
    }
}

void refuse(int relay)
{
    writeAll(relay, std::string_view(&askpass::noAnswerMark, 1));
}

Value int64(std::int64_t v)
{
    return Value(ipc::wire::Int64(v));
}

// The run's environment as "NAME=value" entries, with a PATH where it has none.
std::vector<std::string> environmentEntries(ipc::wire::StringMap environment)
{
    environment.try_emplace("PATH", "/usr/local/bin:/usr/bin:/bin");
    std::vector<std::string> entries;
    entries.reserve(environment.size());
    for (const auto &[name, value] : environment)
        entries.push_back(name + '=' + value);
    return entries;
}

// What `ssh -G` prints for `key` with the run's arguments and environment (ssh reads the same configuration files
// then, and runs the same "Match exec" commands); nothing when it could not be asked or did not answer within
// `limit`. Its whole group is killed when it is late.
std::optional<std::string> askedSetting(const std::string &program, const Words &argv,
                                        const ipc::wire::StringMap &environment, std::string_view key,
                                        std::chrono::milliseconds limit)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return std::nullopt;
    const UniqueFd readEnd(fds[0]);
    UniqueFd writeEnd(fds[1]);
    plain::ChildProcessOptions options;
    options.program = program;
    options.arguments = {"ssh", "-G"};
    options.arguments.insert(options.arguments.end(), argv.begin(), argv.end());
    options.environment = environmentEntries(environment);
    options.standardOutput = plain::ChildStdio::descriptor(writeEnd.get());
    options.grouping = plain::ChildProcessOptions::Grouping::ProcessGroup;
    options.parentDeathSignal = SIGKILL;
    std::optional<plain::ChildProcess> child = plain::ChildProcess::spawn(options);
    writeEnd.reset();
    if (!child)
        return std::nullopt;
    std::string printed;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline
                                                                                - std::chrono::steady_clock::now());
        pollfd watched{readEnd.get(), POLLIN, 0};
        if (left.count() <= 0 || (::poll(&watched, 1, int(left.count())) == 0)) {
            child->signalGroup(SIGKILL);
            return std::nullopt;
        }
        char buffer[4096];
        const ssize_t n = ::read(readEnd.get(), buffer, sizeof buffer);
        if (n > 0)
            printed.append(buffer, std::size_t(n));
        else if (n == 0 || (errno != EINTR && errno != EAGAIN))
            break;
    }
    const int status = child->wait();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return printedSetting(printed, key);
}

} // namespace

SshRun::SshRun(plain::PollLoop &loop, ipc::wire::Peer &responder, std::function<void()> onFinished)
    : m_loop(loop)
    , m_responder(responder)
    , m_onFinished(std::move(onFinished))
    , m_holdTimer(loop)
    , m_killTimer(loop)
{
}

SshRun::~SshRun()
{
    unwatchAll();
    // The child process object kills and reaps ssh itself; the group goes with it.
    if (isRunning())
        m_child->signalGroup(SIGKILL);
    if (!m_folder.empty())
        plain::removeFolder(m_folder);
}

void SshRun::unwatchAll()
{
    for (plain::PollLoop::Id *watch : {&m_logWatch, &m_listenWatch, &m_exitWatch}) {
        if (*watch != 0)
            m_loop.unwatch(std::exchange(*watch, 0));
    }
}

bool SshRun::makeFolder(std::string *error)
{
    // Named after this process, so that the helper can clear it away should this process be killed outright.
    std::string folderError;
    m_folder = plain::makeProcessFolder(plain::opensshRunFolderPrefix, &folderError);
    if (m_folder.empty()) {
        *error = "cannot make the run's folder: " + folderError;
        return false;
    }
    m_logPath = m_folder + "/log";
    m_socketPath = m_folder + "/ask";

    if (::mkfifo(m_logPath.c_str(), 0600) != 0) {
        *error = errnoText("cannot make the log FIFO");
        return false;
    }
    m_logRead.reset(::open(m_logPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    m_logKeepOpen.reset(::open(m_logPath.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    if (!m_logRead || !m_logKeepOpen) {
        *error = errnoText("cannot open the log FIFO");
        return false;
    }

    std::string listenError;
    ipc::FileHandle listening = ipc::wire::listenAt(m_socketPath, &listenError);
    if (!listening.isValid()) {
        *error = "cannot listen for askpass: " + listenError;
        return false;
    }
    m_listen.reset(listening.take());
    return true;
}

bool SshRun::prepare(std::string *error)
{
    if (m_prepared)
        return true;
    m_token = askpass::newToken();
    if (m_token.empty()) {
        *error = "cannot make the run's askpass token";
        return false;
    }
    if (!makeFolder(error))
        return false;
    m_configPlaces = systemConfigPlaces();
    m_prepared = true;
    return true;
}

bool SshRun::start(Setup setup, std::string *error)
{
    if (!prepare(error))
        return false;
    m_argv = setup.argv;
    m_answerKeyModule = setup.answerKeyModule;
    m_environment = setup.environment;
    m_parser = LogParser(waitsForRemoteForwards(m_argv));
    m_stream = std::make_unique<LogStream>(requestedLogLevel(m_argv));
    boundConnect(setup);
    if (!spawn(setup, error))
        return false;

    m_logWatch = m_loop.watch(m_logRead.get(), POLLIN, [this](short) { readLog(); });
    m_listenWatch = m_loop.watch(m_listen.get(), POLLIN, [this](short) { acceptRelay(); });
    m_exitWatch = m_loop.watch(m_child->pidfd(), POLLIN, [this](short) { childExited(); });
    return true;
}

void SshRun::boundConnect(const Setup &setup)
{
    // A bound of the run's own arguments (the profile's) is what ssh uses; nothing to ask or to tell.
    const auto options = sshOptions(m_argv);
    if (std::any_of(options.cbegin(), options.cend(),
                    [](const SshOption &option) { return configValue(option, "ConnectTimeout").has_value(); }))
        return;
    // ssh keeps the first value it is given, and the command line comes before every configuration file: the
    // bound goes in only where neither the arguments nor the user's configuration set one, so theirs wins. Asking
    // ssh costs a run of ssh (some 20 ms on a busy machine) before the real one: only where a file could set one.
    const std::optional<std::string> configured =
        configurationMayName(m_argv, "ConnectTimeout", m_configPlaces)
            ? askedSetting(setup.sshProgram, m_argv, setup.environment, "connecttimeout", settingQueryLimit)
            : std::nullopt;
    if (configured && *configured != "none") {
        report(responding::reportConnectTimeout, {int64(0)});
        return;
    }
    m_argv.insert(m_argv.begin(), {"-o", "ConnectTimeout=" + std::to_string(defaultConnectTimeoutSeconds)});
    report(responding::reportConnectTimeout, {int64(defaultConnectTimeoutSeconds)});
}

bool SshRun::spawn(const Setup &setup, std::string *error)
{
    Words arguments{"ssh", "-E", m_logPath};
    // The reports are read from debug lines; what the user asked for decides which lines are passed on.
    if (!hasVerboseFlag(m_argv))
        arguments.push_back("-v");
    if (const auto jumps = proxyJump(m_argv)) {
        // The application runs each jump as a run of its own; ssh reaches it through the relay. ssh runs this
        // through the shell (with an "exec" of its own in front): only our own path goes in, quoted, and ssh
        // checks what it puts in for %h and %p.
        m_jumps = *jumps;
        std::string relay;
        for (const char c : plain::shellQuotedForDisplay(setup.askpassProgram))
            relay += c == '%' ? std::string("%%") : std::string(1, c);
        const std::string command = relay + ' ' + askpass::jumpOption + " %h %p";
        const Words relayed = withJumpRelay(m_argv, command);
        arguments.insert(arguments.end(), relayed.begin(), relayed.end());
    } else {
        arguments.insert(arguments.end(), m_argv.begin(), m_argv.end());
    }

    ipc::wire::StringMap environment = setup.environment;
    environment.insert_or_assign("SSH_ASKPASS", setup.askpassProgram);
    environment.insert_or_assign("SSH_ASKPASS_REQUIRE", "force");
    environment.insert_or_assign(askpass::socketVariable, m_socketPath);
    environment.insert_or_assign(askpass::tokenVariable, m_token);
    std::vector<std::string> environ = environmentEntries(std::move(environment));

    const auto stdio = [](const std::optional<ipc::FileHandle> &handle) {
        return handle && handle->isValid() ? plain::ChildStdio::descriptor(handle->descriptor())
                                           : plain::ChildStdio::devNull();
    };
    plain::ChildProcessOptions options;
    options.program = setup.sshProgram;
    options.arguments = std::move(arguments);
    options.environment = std::move(environ);
    options.standardInput = stdio(setup.fin);
    options.standardOutput = stdio(setup.fout);
    options.standardError = stdio(setup.ferr);
    // One process group that holds ssh with its askpass and proxy children, so that ending the run ends all of
    // them, and no controlling terminal. The helper starts this process as the leader of a session of its own and
    // ends that whole session when this process ends, however it ends: ssh stays in it. Started otherwise, ssh
    // gets a session of its own.
    options.grouping = ::getsid(0) == ::getpid() ? plain::ChildProcessOptions::Grouping::ProcessGroup
                                                 : plain::ChildProcessOptions::Grouping::Session;
    // Nobody reads or ends an ssh whose wrapper was killed outright: it goes along. Spawned on the one thread,
    // which lasts as long as this process.
    options.parentDeathSignal = SIGKILL;
    plain::ChildSpawnError spawnError;
    m_child = plain::ChildProcess::spawn(options, &spawnError);
    if (!m_child) {
        *error = "cannot start ssh: " + spawnError.message;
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
    // ssh alone: it says goodbye to the server through its proxy command, which must outlive it for that, and its
    // exit takes the rest of the group with it (childExited); the group only when it does not end in time.
    m_child->signal(SIGTERM);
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

void SshRun::report(const ipc::wire::MethodSignature &method, ipc::wire::Peer::Values values)
{
    // A peer gone is told through its end handler; what could not be sent then no longer matters.
    m_responder.call(method, std::move(values));
}

void SshRun::handleLine(std::string_view line)
{
    if (m_ending == Ending::Abandoned)
        return;
    for (const Report &report : m_parser.reportsOf(line)) {
        switch (report.kind) {
        case Report::Kind::Host:
            this->report(responding::reportHostWithHost, {report.text, report.detail});
            break;
        case Report::Kind::ConnectInfo:
            m_host = report.text;
            m_user = report.detail;
            this->report(responding::reportConnectInfoWithHost, {m_host, std::uint16_t(report.port), m_user});
            break;
        case Report::Kind::Authenticating: this->report(responding::reportAuthenticating); break;
        case Report::Kind::Jumping: this->report(responding::reportJumping); break;
        case Report::Kind::Connected: this->report(responding::reportConnected); break;
        case Report::Kind::AuthMethod: this->report(responding::reportAuthMethod, {report.text}); break;
        case Report::Kind::Identity: this->report(responding::reportIdentity, {report.text}); break;
        case Report::Kind::HostKey: this->report(responding::reportHostKey, {report.text}); break;
        case Report::Kind::Algorithm: this->report(responding::reportAlgorithm, {report.text}); break;
        case Report::Kind::Cipher: this->report(responding::reportCipher, {report.text, report.ctos}); break;
        }
    }
    sendLog(m_stream->add(m_parser.textOf(line)));
    // Passed on as an error, so the session shows it while ssh stays connected without the forwarding.
    if (auto failure = m_parser.takeForwardingFailure())
        sendLog(level::error, *failure);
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
        report(responding::reportLogWithLevel, {int64(line.level), line.content});
}

void SshRun::sendLog(std::int64_t level, const std::string &content)
{
    sendLog({LogLine{level, content, false}});
}

void SshRun::acceptRelay()
{
    std::string bytes(ipc::wire::maximumMessageSize + 1, '\0');
    for (;;) {
        UniqueFd relay(::accept4(m_listen.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!relay)
            break;
        const auto peer = ipc::wire::peerCredentials(relay.get());
        if (!peer || peer->uid != ::geteuid())
            continue;
        // The relay sends its one request as soon as it is connected; a peer that stalls is dropped after a second.
        pollfd ready{relay.get(), POLLIN, 0};
        if (::poll(&ready, 1, 1000) != 1)
            continue;
        std::size_t received = 0;
        std::vector<ipc::FileHandle> handles;
        if (ipc::wire::receivePacket(relay.get(), bytes.data(), bytes.size(), received, handles, nullptr)
            != ipc::wire::Result::Done)
            continue;
        const auto request = askpass::decode(std::string_view(bytes.data(), received));
        if (!request || !askpass::tokensMatch(m_token, request->token))
            continue;
        // ssh logged what a prompt needs (who is being authenticated) before it asked: read that first.
        readLog();
        if (request->kind == askpass::jumpKind) {
            startJump(request->prompt, std::move(handles));
            continue;
        }
        if (request->kind == "none") {
            // A notice, such as a request to touch a security key: ssh reads no answer and ends the relay itself.
            sendLog(level::info, request->prompt);
            continue;
        }
        m_prompts.push_back({std::move(relay), request->prompt});
    }
    askNext();
}

void SshRun::startJump(const std::string &destination, std::vector<ipc::FileHandle> stdio)
{
    const std::size_t split = destination.rfind('\n');
    if (m_jumps.empty() || split == std::string::npos || stdio.size() != 3 || m_ending == Ending::Abandoned)
        return;
    const std::string host = destination.substr(0, split);
    const std::string port = destination.substr(split + 1);
    report(responding::proxyJump, {m_jumps.substr(0, m_jumps.find(',')), std::move(stdio[0]), std::move(stdio[1]),
                                   std::move(stdio[2]), jumpArguments(m_jumps, host, port, m_argv), m_environment});
}

bool SshRun::makeAnswerKey()
{
    if (m_answerKey)
        return true;
    std::string error;
    m_answerKey = AnswerKey::make(m_answerKeyModule, &error);
    if (!m_answerKey) {
        sendLog(level::error, "The key for the answers to prompts could not be made: " + error);
        return false;
    }
    return true;
}

void SshRun::askNext()
{
    if (m_asking || m_prompts.empty() || m_ending != Ending::None)
        return;
    // Made at the first prompt: most runs never ask, and ssh need not wait for the key to start.
    if (!makeAnswerKey()) {
        for (auto &pending : m_prompts)
            refuse(pending.relay.get());
        m_prompts.clear();
        return;
    }
    m_asking = true;
    const std::string prompt = promptForApplication(m_prompts.front().prompt, m_user, m_host, m_argv);
    report(responding::reportAttempt, {int64(m_attempts.next(prompt))});
    const bool echo = promptEchoes(prompt);
    m_responder.call(responding::askPassWithPrompt, {prompt, echo, ipc::wire::Bytes{m_answerKey->publicKeyDer()}},
                     [this, alive = std::weak_ptr<bool>(m_alive)](ipc::wire::Peer::Values reply) {
                         if (alive.expired() || m_prompts.empty())
                             return;
                         std::optional<std::string> encrypted;
                         if (!reply[0].isNull())
                             encrypted = reply[0].take<ipc::wire::Bytes>().data;
                         const bool cancelled = reply[1].as<bool>();
                         UniqueFd relay = std::move(m_prompts.front().relay);
                         m_prompts.pop_front();
                         m_asking = false;
                         answer(std::move(relay), std::move(encrypted), cancelled);
                         askNext();
                     });
}

void SshRun::answer(UniqueFd relay, std::optional<std::string> encrypted, bool cancelled)
{
    if (cancelled) {
        // A cancelled password or question: ssh would only ask it again.
        sendLog(level::info, "Authentication cancelled.");
        endGroup(Ending::Cancelled);
        return;
    }
    if (!encrypted) {
        refuse(relay.get());
        return;
    }
    WipedBytes plain;
    std::string error;
    if (!m_answerKey->open(*encrypted, plain, &error)) {
        sendLog(level::error, "The answer to a prompt could not be decrypted: " + error);
        refuse(relay.get());
        return;
    }
    if (plain.size() > maximumAnswerSize) {
        sendLog(level::error, "The answer to a prompt is longer than ssh accepts (" + std::to_string(maximumAnswerSize)
                                  + " bytes); it was not passed on.");
        refuse(relay.get());
        return;
    }
    WipedBytes reply(plain.size() + 1);
    reply.data()[0] = static_cast<unsigned char>(askpass::answerMark);
    std::memcpy(reply.data() + 1, plain.data(), plain.size());
    writeAll(relay.get(), std::string_view(reinterpret_cast<const char *>(reply.data()), reply.size()));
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
    if (m_exitWatch != 0)
        m_loop.unwatch(std::exchange(m_exitWatch, 0));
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
        report(responding::reportExit, {int64(0)}); // a user's disconnect is a normal end
        break;
    case Ending::Cancelled:
        report(responding::reportExit, {int64(cancelledStatus)});
        break;
    case Ending::None:
        if (exitStatus) {
            report(responding::reportExit, {int64(*exitStatus)});
        } else if (WIFSIGNALED(status)) {
            // Killed from elsewhere: an abnormal end, reported now, so that the application need not wait for this
            // process to go before it notices.
            const int signalNumber = WTERMSIG(status);
            report(responding::reportLogWithLevel,
                   {int64(level::fatal), "ssh was ended by signal " + std::to_string(signalNumber) + " ("
                                             + ::strsignal(signalNumber) + ")."});
            report(responding::reportExit, {int64(signalExitBase + signalNumber)});
        }
        break;
    }
    unwatchAll();
    plain::removeFolder(m_folder);
    m_folder.clear();
    if (m_onFinished)
        m_onFinished();
}

} // namespace tarn::openssh
