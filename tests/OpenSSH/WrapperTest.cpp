// io.tarnssh.openssh and tarn-askpass against Debian's sshd. The test plays the helper (a listener that receives
// the wrapper's endpoint) and the application (the responder on that endpoint, answering prompts encrypted).

#include "OpenSSH/SshArguments.h"
#include "Platform/Crypto/AnswerEncryption.h"
#include "Platform/IPC/Connection.h"
#include "Platform/IPC/Listener.h"
#include "SshServer.h"
#include "TarnXPC/MethodTable.h"
#include "TarnXPC/Protocols.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <csignal>
#include <mutex>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tarn;
using namespace tarn::ipc;
using namespace tarn::xpc;
using tarn::test::SshServer;
using tarn::test::waitUntil;

namespace {

// How the application answers one prompt.
struct Answer
{
    enum Kind { Text, Cancel, CancelWithFlag, Corrupt, Never } kind = Text;
    QString text = {};
};

// The application's side: records every report as a line of text and answers prompts from a script.
class Responder final : public SSHResponding
{
public:
    void reportAuthenticating() override { add(QStringLiteral("authenticating")); }
    void reportJumping() override { add(QStringLiteral("jumping")); }
    void reportConnected() override { add(QStringLiteral("connected")); }
    void reportLogWithLevel(qint64 level, QString content) override
    {
        add(QStringLiteral("log %1 %2").arg(level).arg(content));
    }
    void reportHostWithHost(QString host, QString ip) override { add(u"host " + host + u' ' + ip); }
    void reportAuthMethod(QString method) override { add(u"method " + method); }
    void reportIdentity(QString identity) override { add(u"identity " + identity); }
    void reportHostKey(QString hostKey) override { add(u"hostkey " + hostKey); }
    void reportAlgorithm(QString algorithm) override { add(u"algorithm " + algorithm); }
    void reportCipher(QString cipher, bool ctos) override { add(u"cipher " + cipher + (ctos ? u" ctos" : u" stoc")); }
    void reportConnectInfoWithHost(QString host, quint16 port, QString user) override
    {
        add(QStringLiteral("info %1 %2 %3").arg(host).arg(port).arg(user));
    }
    void reportAttempt(qint64 attempt) override { add(QStringLiteral("attempt %1").arg(attempt)); }
    void reportConnectTimeout(qint64 seconds) override { add(QStringLiteral("connect-timeout %1").arg(seconds)); }
    void reportExit(qint64 status) override
    {
        add(QStringLiteral("exit %1").arg(status));
        // As the application does: the run ends with its endpoint connection.
        if (auto connection = Connection::current())
            connection->invalidate();
    }
    void proxyJump(QString jumpHost, FileHandle fin, FileHandle fout, FileHandle ferr, QStringList params,
                   Environment envs) override
    {
        add(u"proxyJump " + jumpHost);
        std::lock_guard lock(m_mutex);
        m_jump = JumpRequest{std::move(fin), std::move(fout), std::move(ferr), std::move(params), std::move(envs)};
    }
    void askPassWithPrompt(QString prompt, bool echo, QByteArray publicKey, AskPassReply reply) override
    {
        add(u"ask " + prompt + (echo ? u" echo" : u""));
        Answer answer;
        {
            std::lock_guard lock(m_mutex);
            if (!m_answers.isEmpty())
                answer = m_answers.takeFirst();
            else
                answer.kind = Answer::Never;
        }
        const auto key = crypto::PublicKey::fromBytes(publicKey);
        if (!key) {
            add(QStringLiteral("bad key"));
            reply(std::nullopt, false);
            return;
        }
        switch (answer.kind) {
        case Answer::Never:
            m_unanswered.push_back(std::move(reply));
            return;
        case Answer::Cancel:
            reply(std::nullopt, false);
            return;
        case Answer::CancelWithFlag:
            reply(std::nullopt, true);
            return;
        case Answer::Text:
        case Answer::Corrupt:
            break;
        }
        auto encrypted = crypto::encryptAnswer(*key, answer.text);
        if (answer.kind == Answer::Corrupt)
            encrypted->data()[encrypted->size() - 1] ^= 1;
        reply(*encrypted, false);
    }

    struct JumpRequest
    {
        FileHandle fin, fout, ferr;
        QStringList params;
        Environment environment;
    };
    std::optional<JumpRequest> takeJump()
    {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_jump, std::nullopt);
    }

    void setAnswers(QList<Answer> answers)
    {
        std::lock_guard lock(m_mutex);
        m_answers = std::move(answers);
    }
    QStringList events() const
    {
        std::lock_guard lock(m_mutex);
        return m_events;
    }
    bool has(const QString &event) const { return events().contains(event); }
    bool hasPrefix(const QString &start) const
    {
        const QStringList all = events();
        return std::any_of(all.cbegin(), all.cend(), [&](const QString &e) { return e.startsWith(start); });
    }
    // The events other than log lines.
    QStringList reports() const
    {
        QStringList out;
        for (const QString &e : events()) {
            if (!e.startsWith(u"log "))
                out.append(e);
        }
        return out;
    }

private:
    void add(QString event)
    {
        std::lock_guard lock(m_mutex);
        m_events.append(std::move(event));
    }

    mutable std::mutex m_mutex;
    QStringList m_events;
    QList<Answer> m_answers;
    std::vector<AskPassReply> m_unanswered; // kept, so that the prompt stays open
    std::optional<JumpRequest> m_jump;
};

// The helper's side of the wrapper's start: it only takes the endpoint.
class HelperStandIn final : public TarnHelperServiceProtocol
{
public:
    void opensshDidLaunchWith(Endpoint endpoint) override
    {
        std::lock_guard lock(m_mutex);
        m_endpoint = std::move(endpoint);
        m_callerPid = Connection::current() ? Connection::current()->peerPid() : 0;
    }
    void launchSSH() override {}
    void launchSFTP() override {}
    void launchTermioWithGridSize(winsize, std::optional<QString>, std::optional<QString>,
                                  std::optional<Environment>, TermioCompletion) override
    {
    }

    std::optional<Endpoint> takeEndpoint()
    {
        std::lock_guard lock(m_mutex);
        if (!m_endpoint.isValid())
            return std::nullopt;
        return std::exchange(m_endpoint, {});
    }
    pid_t callerPid() const
    {
        std::lock_guard lock(m_mutex);
        return m_callerPid;
    }

private:
    mutable std::mutex m_mutex;
    Endpoint m_endpoint;
    pid_t m_callerPid = 0;
};

// A pipe whose write end becomes a run's standard error.
struct Pipe
{
    Pipe()
    {
        int fds[2];
        EXPECT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
        read = FileHandle::adopt(fds[0]);
        write = FileHandle::adopt(fds[1]);
    }
    // What has been written so far (call it once the writers have ended).
    QByteArray readAvailable() const
    {
        QByteArray text;
        char buffer[1024];
        ssize_t n;
        while ((n = ::read(read.descriptor(), buffer, sizeof buffer)) > 0)
            text.append(buffer, n);
        return text;
    }
    FileHandle read, write;
};

// ssh processes whose command line names `text` (the test's own config file, so never anyone else's).
QList<pid_t> sshProcessesNaming(const QString &text)
{
    QList<pid_t> found;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        QFile file(u"/proc/" + entry + u"/cmdline");
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = file.readAll();
        if (line.startsWith("ssh\0") && line.contains(QFile::encodeName(text)))
            found.append(entry.toInt());
    }
    return found;
}

class WrapperTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_ipcFolder = new QTemporaryDir;
        qputenv("TARN_IPC_DIR", QFile::encodeName(s_ipcFolder->path()));
        // The wrappers' run folders go below a runtime folder of the test's own, where they can be counted.
        s_runtimeFolder = new QTemporaryDir;
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(s_runtimeFolder->path()));
        s_server = new SshServer;
        ASSERT_TRUE(s_server->start()) << qPrintable(s_server->error());
    }
    static void TearDownTestSuite()
    {
        delete s_server;
        s_server = nullptr;
        delete s_ipcFolder;
        s_ipcFolder = nullptr;
        delete s_runtimeFolder;
        s_runtimeFolder = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(s_server->start()) << qPrintable(s_server->error());
        m_serviceName = QStringLiteral("io.tarnssh.test.helper.%1").arg(QRandomGenerator::global()->generate());
        m_listener = std::make_unique<Listener>(m_serviceName);
        m_listener->setAcceptHandler([this](const std::shared_ptr<Connection> &connection) {
            connection->setExportedInterface(&TarnHelperServiceProtocol::interface());
            connection->setExportedObject(m_helper);
            connection->resume();
            std::lock_guard lock(m_mutex);
            m_helperConnections.push_back(connection);
            return true;
        });
        QString error;
        ASSERT_TRUE(m_listener->resume(&error)) << qPrintable(error);
    }

    void TearDown() override
    {
        endWrapper(m_jump);
        endWrapper(m_main);
        for (const pid_t pid : sshProcessesNaming(s_server->clientConfigPath()))
            ::kill(pid, SIGKILL);
        {
            std::lock_guard lock(m_mutex);
            for (auto &connection : m_helperConnections)
                connection->invalidate();
        }
        m_listener->invalidate();
    }

    // A fresh helper, wrapper and responder, for cases that make several runs.
    void startOver()
    {
        TearDown();
        m_responder = std::make_shared<Responder>();
        m_main.closed = false;
        m_main.process.close();
        SetUp();
    }

    // One wrapper process as the helper starts it, and the application's connection to its endpoint.
    struct Wrapper
    {
        QProcess process;
        std::shared_ptr<Connection> endpoint;
        std::shared_ptr<SSHServiceProtocol> service;
        std::atomic<bool> closed = false;
    };

    void launchInto(Wrapper &wrapper, const std::shared_ptr<Responder> &responder)
    {
        wrapper.process.setProcessChannelMode(QProcess::ForwardedChannels);
        const QString folder = m_programFolder.isEmpty() ? test::buildBinDir() : m_programFolder;
        wrapper.process.start(folder + u"/io.tarnssh.openssh", {QStringLiteral("ssh"), m_serviceName});
        ASSERT_TRUE(wrapper.process.waitForStarted());
        std::optional<Endpoint> endpoint;
        ASSERT_TRUE(waitUntil([&] { return (endpoint = m_helper->takeEndpoint()).has_value(); }));
        EXPECT_EQ(m_helper->callerPid(), pid_t(wrapper.process.processId()));

        wrapper.endpoint = Connection::toEndpoint(std::move(*endpoint));
        wrapper.endpoint->setExportedInterface(&SSHResponding::interface());
        wrapper.endpoint->setExportedObject(responder);
        wrapper.endpoint->setRemoteInterface(&SSHServiceProtocol::interface());
        wrapper.endpoint->setInvalidationHandler([&closed = wrapper.closed] { closed = true; });
        wrapper.endpoint->resume();
        wrapper.service = remoteProxy<SSHServiceProtocol>(*wrapper.endpoint);
    }

    static void endWrapper(Wrapper &wrapper)
    {
        if (wrapper.endpoint)
            wrapper.endpoint->invalidate();
        if (wrapper.process.state() != QProcess::NotRunning) {
            ::kill(pid_t(wrapper.process.processId()), SIGKILL);
            wrapper.process.waitForFinished();
        }
    }

    // Starts the wrapper as the helper would and connects to the endpoint it hands over.
    void launch() { launchInto(m_main, m_responder); }

    void run(QStringList argv, std::optional<FileHandle> ferr = std::nullopt)
    {
        launch();
        ask(std::move(argv), std::move(ferr));
    }
    // Asks the launched wrapper for its run.
    void ask(QStringList argv, std::optional<FileHandle> ferr = std::nullopt)
    {
        const Environment environment{{QStringLiteral("SSH_ASKPASS"), QStringLiteral("/nonexistent/askpass")},
                                      {QStringLiteral("SSH_ASKPASS_REQUIRE"), QStringLiteral("force")}};
        m_main.service->runWith(argv, std::nullopt, std::nullopt, std::move(ferr), winsize{20, 80, 0, 0}, environment);
    }

    static QStringList tunnel(SshServer::ClientKey key, QStringList options = {})
    {
        return QStringList{QStringLiteral("-NT")} + options + s_server->clientArguments(key);
    }

    bool waitFor(const QString &event) { return waitUntil([&] { return m_responder->has(event); }); }
    bool waitForExit() { return waitUntil([&] { return m_responder->hasPrefix(QStringLiteral("exit ")); }); }

    // The wrapper has ended, closed its endpoint and left no ssh behind.
    void expectCleanEnd()
    {
        EXPECT_TRUE(waitUntil([&] { return m_main.process.state() == QProcess::NotRunning; }));
        EXPECT_EQ(m_main.process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(m_main.process.exitCode(), 0);
        EXPECT_TRUE(waitUntil([&] { return m_main.closed.load(); }));
        EXPECT_TRUE(waitUntil([&] { return sshProcessesNaming(s_server->clientConfigPath()).isEmpty(); }));
    }

    // The run folders that wrappers have made and not removed; those of the wrapper `pid` alone when given.
    static QStringList runFolders(qint64 pid = 0)
    {
        const QString pattern = pid > 0 ? QStringLiteral("tarn-openssh-%1-*").arg(pid) : QStringLiteral("tarn-openssh-*");
        return QDir(s_runtimeFolder->filePath(QStringLiteral("tarn")))
            .entryList({pattern}, QDir::Dirs | QDir::NoDotAndDotDot);
    }

    QString connectInfo() const
    {
        return QStringLiteral("info 127.0.0.1 %1 %2").arg(s_server->port()).arg(s_server->userName());
    }
    QString passphrasePrompt() const
    {
        return u"ask Enter passphrase for key '" + s_server->clientKeyPath(SshServer::ClientKey::Passphrase)
               + u"': ";
    }

    static QTemporaryDir *s_ipcFolder;
    static QTemporaryDir *s_runtimeFolder;
    static SshServer *s_server;

    QString m_serviceName;
    QString m_programFolder; // where the wrapper is started from: the build's own folder when empty
    std::unique_ptr<Listener> m_listener;
    std::shared_ptr<HelperStandIn> m_helper = std::make_shared<HelperStandIn>();
    std::shared_ptr<Responder> m_responder = std::make_shared<Responder>();
    std::mutex m_mutex;
    std::vector<std::shared_ptr<Connection>> m_helperConnections;
    Wrapper m_main;
    Wrapper m_jump;
};

QTemporaryDir *WrapperTest::s_ipcFolder = nullptr;
QTemporaryDir *WrapperTest::s_runtimeFolder = nullptr;
SshServer *WrapperTest::s_server = nullptr;

// Keeps the reports named by `kinds` (their first word), in order.
QStringList only(const QStringList &reports, const QStringList &kinds)
{
    QStringList out;
    for (const QString &r : reports) {
        if (kinds.contains(r.section(u' ', 0, 0)))
            out.append(r);
    }
    return out;
}

} // namespace

TEST_F(WrapperTest, GoodKeyConnectsAndTerminateEndsTheRunNormally)
{
    run(tunnel(SshServer::ClientKey::Plain));
    ASSERT_TRUE(waitFor(QStringLiteral("connected"))) << qPrintable(m_responder->events().join(u'\n'));
    m_main.service->terminate();
    ASSERT_TRUE(waitForExit());

    const QString keyPath = s_server->clientKeyPath(SshServer::ClientKey::Plain);
    EXPECT_EQ(only(m_responder->reports(), {QStringLiteral("host"), QStringLiteral("info"),
                                            QStringLiteral("authenticating"), QStringLiteral("hostkey"),
                                            QStringLiteral("identity"), QStringLiteral("method"),
                                            QStringLiteral("connected"), QStringLiteral("exit")}),
              (QStringList{QStringLiteral("host 127.0.0.1 127.0.0.1"), connectInfo(), QStringLiteral("authenticating"),
                           u"hostkey " + s_server->hostKeyType() + u' ' + s_server->hostKeyFingerprint(),
                           u"identity " + keyPath, QStringLiteral("method publickey"), QStringLiteral("connected"),
                           QStringLiteral("exit 0")}));
    const QStringList reports = m_responder->reports();
    EXPECT_EQ(only(reports, {QStringLiteral("algorithm")}).size(), 1);
    EXPECT_EQ(only(reports, {QStringLiteral("cipher")}).size(), 2);
    // The exit report is the last word; the run asked for no -v, so no debug or verbose line reached it.
    EXPECT_EQ(m_responder->events().last(), u"exit 0");
    for (const QString &event : m_responder->events()) {
        EXPECT_FALSE(event.startsWith(u"log 4") || event.startsWith(u"log 5") || event.startsWith(u"log 6"))
            << qPrintable(event);
    }
    expectCleanEnd();
}

// A disconnect signals ssh alone: its proxy command must outlive it to carry the goodbye, and goes with it after.
// The proxy here notes a SIGTERM it gets in a file, at once (a shell builtin); the group's SIGKILL after ssh's exit
// leaves no note.
TEST_F(WrapperTest, TerminateLeavesTheProxyCommandToSshsExit)
{
    const QString nc = QStandardPaths::findExecutable(QStringLiteral("nc"));
    ASSERT_FALSE(nc.isEmpty()) << "netcat is missing: scripts/setup-deps.sh --test installs it";
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    const QString note = work.filePath(QStringLiteral("proxy-got-sigterm"));
    const QString proxy = QStringLiteral("ProxyCommand=sh -c 'exec 3<&0; trap \"echo TERM >%1\" TERM; %2 %h %p <&3 & "
                                         "wait $!; wait $!'")
                              .arg(note, nc);
    run(tunnel(SshServer::ClientKey::Plain, {QStringLiteral("-o"), proxy}));
    ASSERT_TRUE(waitFor(QStringLiteral("connected"))) << qPrintable(m_responder->events().join(u'\n'));
    m_main.service->terminate();
    ASSERT_TRUE(waitForExit());
    EXPECT_EQ(m_responder->events().last(), u"exit 0");
    EXPECT_FALSE(m_responder->hasPrefix(QStringLiteral("log 1 "))) << qPrintable(m_responder->events().join(u'\n'));
    expectCleanEnd();
    EXPECT_FALSE(QFile::exists(note)) << "the proxy command was signalled before ssh ended";
}

TEST_F(WrapperTest, VerboseRunGetsItsDebugLinesOnly)
{
    run(tunnel(SshServer::ClientKey::Plain, {QStringLiteral("-v")}));
    ASSERT_TRUE(waitFor(QStringLiteral("connected")));
    m_main.service->terminate();
    ASSERT_TRUE(waitForExit());
    EXPECT_TRUE(m_responder->has(QStringLiteral("log 5 Entering interactive session.")));
    EXPECT_FALSE(m_responder->hasPrefix(QStringLiteral("log 6 "))); // no second -v was added
    expectCleanEnd();
}

TEST_F(WrapperTest, ForwardingsMoveBytes)
{
    test::EchoServer echo;
    const test::ReservedPort localPort;
    const test::ReservedPort remotePort;
    const quint16 local = localPort.port();
    const quint16 remote = remotePort.port();
    run(tunnel(SshServer::ClientKey::Plain,
               {QStringLiteral("-o"), QStringLiteral("ExitOnForwardFailure=yes"), QStringLiteral("-L"),
                QStringLiteral("127.0.0.1:%1:127.0.0.1:%2").arg(local).arg(echo.port()), QStringLiteral("-R"),
                QStringLiteral("127.0.0.1:%1:127.0.0.1:%2").arg(remote).arg(echo.port())}));
    // Connected comes once the server has answered the remote forwarding, so both listeners are up.
    ASSERT_TRUE(waitFor(QStringLiteral("connected"))) << qPrintable(m_responder->events().join(u'\n'));
    QByteArray bytes(64 * 1024, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
    EXPECT_EQ(test::echoThrough(local, bytes), bytes);
    EXPECT_EQ(test::echoThrough(remote, bytes), bytes);
    m_main.service->terminate();
    ASSERT_TRUE(waitForExit());
    EXPECT_TRUE(m_responder->has(QStringLiteral("exit 0")));
    expectCleanEnd();
}

TEST_F(WrapperTest, WrongKeyEndsWhileAuthenticatingWithTheFatalLineLast)
{
    run(tunnel(SshServer::ClientKey::Unknown));
    ASSERT_TRUE(waitForExit());
    const QString denied = QStringLiteral("log 1 %1@127.0.0.1: Permission denied (publickey).")
                               .arg(s_server->userName());
    const QStringList events = m_responder->events();
    EXPECT_FALSE(events.contains(u"connected"));
    EXPECT_LT(events.indexOf(u"authenticating"), events.indexOf(denied)) << qPrintable(events.join(u'\n'));
    EXPECT_EQ(events.mid(events.size() - 2), (QStringList{denied, QStringLiteral("exit 255")}));
    expectCleanEnd();
}

TEST_F(WrapperTest, RefusedPortIsAFatalConnectError)
{
    const test::ReservedPort reserved; // bound, never listening: connections are refused
    const quint16 closed = reserved.port();
    run({QStringLiteral("-NT"), QStringLiteral("-F"), s_server->clientConfigPath(), QStringLiteral("-p"),
         QString::number(closed), QStringLiteral("127.0.0.1")});
    ASSERT_TRUE(waitForExit());
    const QString refused = QStringLiteral("log 1 ssh: connect to host 127.0.0.1 port %1: Connection refused");
    // The test's config file bounds a connect attempt: the run adds no bound of its own.
    EXPECT_EQ(m_responder->events(), (QStringList{QStringLiteral("connect-timeout 0"), refused.arg(closed),
                                                  QStringLiteral("exit 255")}));
    expectCleanEnd();
}

TEST_F(WrapperTest, PassphrasePrompts)
{
    const QString prompt = passphrasePrompt();
    struct Row
    {
        const char *name;
        QList<Answer> answers;
        QStringList expected; // attempts, prompts and the end
        QString log = {};     // a line the run must have logged
    };
    const QList<Row> rows{
        {"answered", {{Answer::Text, SshServer::passphrase()}},
         {QStringLiteral("attempt 1"), prompt, QStringLiteral("connected")}},
        // ssh asks the same text again after a wrong passphrase: the second is attempt 2.
        {"wrong then right", {{Answer::Text, QStringLiteral("nope")}, {Answer::Text, SshServer::passphrase()}},
         {QStringLiteral("attempt 1"), prompt, QStringLiteral("attempt 2"), prompt, QStringLiteral("connected")}},
        // A cancelled passphrase dialog skips the key; the server then refuses.
        {"cancelled", {{Answer::Cancel}}, {QStringLiteral("attempt 1"), prompt, QStringLiteral("exit 255")}},
        // A cancel that asks to end the run ends it at once, as a failure.
        {"cancelled with the flag", {{Answer::CancelWithFlag}},
         {QStringLiteral("attempt 1"), prompt, QStringLiteral("exit 255")}},
        // An answer that does not decrypt reaches ssh as no answer.
        {"corrupt", {{Answer::Corrupt, SshServer::passphrase()}},
         {QStringLiteral("attempt 1"), prompt, QStringLiteral("exit 255")}, QStringLiteral("log 2 The answer")},
        // Longer than ssh's askpass buffer: refused, never cut.
        {"too long", {{Answer::Text, QString(1024, u'x')}},
         {QStringLiteral("attempt 1"), prompt, QStringLiteral("exit 255")},
         QStringLiteral("log 2 The answer to a prompt is longer than ssh accepts")},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        startOver();
        m_responder->setAnswers(row.answers);
        run(tunnel(SshServer::ClientKey::Passphrase));
        ASSERT_TRUE(waitUntil([&] {
            return m_responder->has(QStringLiteral("connected")) || m_responder->hasPrefix(QStringLiteral("exit "));
        }));
        if (m_responder->has(QStringLiteral("connected"))) {
            m_main.service->terminate();
            ASSERT_TRUE(waitForExit());
        }
        const QStringList reports = only(m_responder->reports(), {QStringLiteral("attempt"), QStringLiteral("ask"),
                                                                  QStringLiteral("connected"), QStringLiteral("exit")});
        QStringList expected = row.expected;
        if (expected.last() == u"connected")
            expected.append(QStringLiteral("exit 0"));
        EXPECT_EQ(reports, expected);
        if (!row.log.isEmpty()) {
            EXPECT_TRUE(m_responder->hasPrefix(row.log)) << qPrintable(m_responder->events().join(u'\n'));
        }
        // The connection details arrive before the first prompt.
        const QStringList events = m_responder->events();
        EXPECT_LT(events.indexOf(connectInfo()), events.indexOf(u"attempt 1"));
        expectCleanEnd();
    }
}

TEST_F(WrapperTest, WithoutItsAnswerKeyModuleAPromptGetsNoAnswerAndTheReasonIsLogged)
{
    // The wrapper and its relay in a folder of their own, without the module that makes the key for the answers.
    QTemporaryDir programs;
    for (const QLatin1StringView name : {QLatin1StringView("io.tarnssh.openssh"), QLatin1StringView("tarn-askpass")})
        ASSERT_TRUE(QFile::copy(test::buildBinDir() + u'/' + name, programs.filePath(name))) << name.data();
    m_programFolder = programs.path();
    m_responder->setAnswers({{Answer::Text, SshServer::passphrase()}});
    run(tunnel(SshServer::ClientKey::Passphrase));
    ASSERT_TRUE(waitForExit()) << qPrintable(m_responder->events().join(u'\n'));
    EXPECT_TRUE(m_responder->hasPrefix(QStringLiteral("log 2 The key for the answers to prompts could not be made: ")))
        << qPrintable(m_responder->events().join(u'\n'));
    EXPECT_FALSE(m_responder->hasPrefix(QStringLiteral("attempt ")));
    EXPECT_TRUE(m_responder->has(QStringLiteral("exit 255")));
    expectCleanEnd();
}

TEST_F(WrapperTest, FirstContactAsksToTrustTheHostKey)
{
    const QString knownHosts = s_server->folder() + u"/first_contact_known_hosts";
    QFile::remove(knownHosts);
    const QStringList options{QStringLiteral("-o"), QStringLiteral("StrictHostKeyChecking=ask"), QStringLiteral("-o"),
                              u"UserKnownHostsFile=" + knownHosts};
    struct Row
    {
        const char *name;
        Answer answer;
        QString end;
    };
    const Row rows[] = {
        {"trusted", {Answer::Text, QStringLiteral("yes")}, QStringLiteral("connected")},
        {"refused", {Answer::Cancel}, QStringLiteral("exit 255")},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        startOver();
        m_responder->setAnswers({row.answer});
        run(tunnel(SshServer::ClientKey::Plain, options));
        ASSERT_TRUE(waitFor(row.end)) << qPrintable(m_responder->events().join(u'\n'));
        // The question comes whole, several lines, with the answer shown as it is typed.
        const QStringList asked = only(m_responder->reports(), {QStringLiteral("ask")});
        ASSERT_EQ(asked.size(), 1);
        EXPECT_TRUE(asked.first().contains(s_server->hostKeyFingerprint()));
        EXPECT_TRUE(asked.first().endsWith(u"(yes/no/[fingerprint])?  echo")) << qPrintable(asked.first());
        if (row.end == u"connected") {
            m_main.service->terminate();
            ASSERT_TRUE(waitForExit());
            QFile written(knownHosts);
            ASSERT_TRUE(written.open(QIODevice::ReadOnly));
            EXPECT_TRUE(written.readAll().contains("ssh-ed25519"));
        } else {
            EXPECT_TRUE(m_responder->has(QStringLiteral("log 1 Host key verification failed.")));
        }
        expectCleanEnd();
        QFile::remove(knownHosts);
    }
}

// ssh keeps the first value it is given and reads its command line before any configuration file, so a bound the
// wrapper put on the command line would hide the user's. It goes in only where nothing sets one, and what ssh runs
// with is what ssh itself says it uses. ssh is asked only where a file it reads (or one that file includes) names
// the setting: each ssh that reads the config runs its "Match exec", which counts the readings.
TEST_F(WrapperTest, ARunIsBoundedOnlyWhereNeitherItsArgumentsNorTheConfigurationBoundIt)
{
    struct Case
    {
        const char *name;
        QByteArray configFirst; // put before the server's own settings; @INCLUDED@ is the included file's path
        QStringList options;
        QString reported;
        QStringList expectedOptions; // the ConnectTimeout options on ssh's command line
        bool asked;                  // ssh was asked for its settings before the run
    };
    const QString bound = QStringLiteral("ConnectTimeout=%1").arg(openssh::defaultConnectTimeoutSeconds);
    const QList<Case> cases = {
        {"nothing sets one", {}, {}, QStringLiteral("connect-timeout 5"), {bound}, false},
        {"only a comment names one", "# ConnectTimeout 9\n", {}, QStringLiteral("connect-timeout 5"), {bound}, false},
        {"the config sets one for another host", "Host other.example\n  ConnectTimeout 9\n", {},
         QStringLiteral("connect-timeout 5"), {bound}, true},
        {"the config sets one for this host", "Host 127.0.0.1\n  ConnectTimeout 9\n", {},
         QStringLiteral("connect-timeout 0"), {}, true},
        {"the config sets one for every host", "ConnectTimeout 11\n", {}, QStringLiteral("connect-timeout 0"), {},
         true},
        {"a file the config includes sets one for this host", "Include \"@INCLUDED@\"\n", {},
         QStringLiteral("connect-timeout 0"), {}, true},
        // Nothing asked, nothing told: the shown command has the profile's own value.
        {"the arguments set one", "ConnectTimeout 11\n", {QStringLiteral("-o"), QStringLiteral("ConnectTimeout=7")},
         {}, {QStringLiteral("ConnectTimeout=7")}, false},
    };
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString included = folder.filePath(QStringLiteral("included.conf"));
    {
        QFile file(included);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("Host 127.0.0.1\n  ConnectTimeout 9\n");
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        startOver();
        const QString config = folder.filePath(QString::fromLatin1(c.name).replace(u' ', u'-'));
        const QString readings = config + u".readings";
        QFile file(config);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(c.configFirst).replace("@INCLUDED@", QFile::encodeName(included))
                   + SshServer::clientConfigText({s_server->knownHostsPath()}, *s_server, QByteArray())
                   + "\nMatch exec \"echo >> '" + QFile::encodeName(readings) + "'\"\n");
        file.close();
        QStringList argv = tunnel(SshServer::ClientKey::Plain, c.options);
        argv[argv.indexOf(s_server->clientConfigPath())] = config;
        run(argv);
        ASSERT_TRUE(waitFor(QStringLiteral("connected"))) << qPrintable(m_responder->events().join(u'\n'));
        EXPECT_EQ(only(m_responder->reports(), {QStringLiteral("connect-timeout")}),
                  c.reported.isEmpty() ? QStringList() : QStringList{c.reported});
        QFile counted(readings);
        ASSERT_TRUE(counted.open(QIODevice::ReadOnly));
        EXPECT_EQ(counted.readAll().count('\n'), c.asked ? 2 : 1) << "the readings of the config";

        const QList<pid_t> ssh = sshProcessesNaming(config);
        ASSERT_EQ(ssh.size(), 1);
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(ssh.first()));
        ASSERT_TRUE(cmdline.open(QIODevice::ReadOnly));
        QStringList given;
        for (const QByteArray &word : cmdline.readAll().split('\0')) {
            if (word.startsWith("ConnectTimeout"))
                given.append(QString::fromUtf8(word));
        }
        EXPECT_EQ(given, c.expectedOptions);

        m_main.service->terminate();
        ASSERT_TRUE(waitForExit());
        expectCleanEnd();
        EXPECT_TRUE(waitUntil([&] { return sshProcessesNaming(config).isEmpty(); }));
    }
}

TEST_F(WrapperTest, TerminateWithAPromptPendingStillEndsNormally)
{
    m_responder->setAnswers({{Answer::Never}});
    run(tunnel(SshServer::ClientKey::Passphrase));
    ASSERT_TRUE(waitFor(passphrasePrompt())) << qPrintable(m_responder->events().join(u'\n'));
    m_main.service->terminate();
    ASSERT_TRUE(waitForExit());
    EXPECT_EQ(m_responder->events().last(), u"exit 0");
    expectCleanEnd();
}

TEST_F(WrapperTest, ProxyJumpRunsThroughTheApplication)
{
    const QString jump = QStringLiteral("%1@%2:%3").arg(s_server->userName(), SshServer::jumpHostAlias())
                             .arg(s_server->port());
    Pipe errors;
    run(tunnel(SshServer::ClientKey::Plain, {QStringLiteral("-J"), jump}), std::move(errors.write));
    ASSERT_TRUE(waitFor(u"proxyJump " + jump))
        << qPrintable(m_responder->events().join(u'\n')) << errors.readAvailable().constData();
    auto request = m_responder->takeJump();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->params,
              (QStringList{QStringLiteral("-W"), QStringLiteral("[127.0.0.1]:%1").arg(s_server->port()),
                           QStringLiteral("-F"), s_server->clientConfigPath(), QStringLiteral("-p"),
                           QString::number(s_server->port()), QStringLiteral("-l"), s_server->userName(),
                           SshServer::jumpHostAlias()}));

    // As the application does: a second run through the helper with the handles, vector and environment given.
    auto jumpResponder = std::make_shared<Responder>();
    launchInto(m_jump, jumpResponder);
    m_jump.service->runWith(request->params, std::move(request->fin), std::move(request->fout),
                            std::move(request->ferr), winsize{20, 80, 0, 0}, request->environment);
    request.reset(); // the application gives up its copies of the handles

    ASSERT_TRUE(waitFor(QStringLiteral("connected"))) << qPrintable(m_responder->events().join(u'\n'));
    EXPECT_TRUE(jumpResponder->has(QStringLiteral("authenticating")));
    EXPECT_EQ(only(m_responder->reports(), {QStringLiteral("jumping"), QStringLiteral("host"),
                                            QStringLiteral("info"), QStringLiteral("authenticating"),
                                            QStringLiteral("connected")}),
              (QStringList{QStringLiteral("jumping"), connectInfo(), QStringLiteral("authenticating"),
                           QStringLiteral("connected")}));

    m_main.service->terminate();
    ASSERT_TRUE(waitForExit());
    EXPECT_TRUE(m_responder->has(QStringLiteral("exit 0")));
    expectCleanEnd();
    // With the main run gone, the jump run loses its stream and ends too.
    EXPECT_TRUE(waitUntil([&] { return jumpResponder->hasPrefix(QStringLiteral("exit ")); }))
        << qPrintable(jumpResponder->events().join(u'\n'));
    EXPECT_TRUE(waitUntil([&] { return m_jump.process.state() == QProcess::NotRunning; }));
}

TEST_F(WrapperTest, ServerKilledMidRunEndsAbnormally)
{
    Pipe errors;
    run(tunnel(SshServer::ClientKey::Plain), std::move(errors.write));
    ASSERT_TRUE(waitFor(QStringLiteral("connected")));
    s_server->kill();
    ASSERT_TRUE(waitForExit());
    EXPECT_TRUE(m_responder->has(QStringLiteral("exit 255"))) << qPrintable(m_responder->events().join(u'\n'));
    expectCleanEnd();
    // The reason reaches the session either as ssh's fatal log line or, when ssh's client loop saw the close, on
    // the run's standard error (ssh writes that message there directly).
    const QByteArray text = errors.readAvailable();
    EXPECT_TRUE(m_responder->hasPrefix(QStringLiteral("log 1 ")) || text.contains("127.0.0.1"))
        << qPrintable(m_responder->events().join(u'\n')) << text.constData();
}

TEST_F(WrapperTest, ApplicationGoneEndsSsh)
{
    run(tunnel(SshServer::ClientKey::Plain));
    ASSERT_TRUE(waitFor(QStringLiteral("connected")));
    ASSERT_FALSE(sshProcessesNaming(s_server->clientConfigPath()).isEmpty());
    m_main.endpoint->invalidate();
    expectCleanEnd();
    EXPECT_FALSE(m_responder->hasPrefix(QStringLiteral("exit ")));
}

TEST_F(WrapperTest, HelperEndingTheWrapperEndsSsh)
{
    run(tunnel(SshServer::ClientKey::Plain));
    ASSERT_TRUE(waitFor(QStringLiteral("connected")));
    ::kill(pid_t(m_main.process.processId()), SIGTERM);
    EXPECT_TRUE(waitUntil([&] { return m_main.process.state() == QProcess::NotRunning; }));
    EXPECT_TRUE(waitUntil([&] { return sshProcessesNaming(s_server->clientConfigPath()).isEmpty(); }));
}

TEST_F(WrapperTest, HelperConnectionClosedEndsSsh)
{
    run(tunnel(SshServer::ClientKey::Plain));
    ASSERT_TRUE(waitFor(QStringLiteral("connected")));
    {
        std::lock_guard lock(m_mutex);
        for (auto &connection : m_helperConnections)
            connection->invalidate();
    }
    expectCleanEnd();
    EXPECT_FALSE(m_responder->hasPrefix(QStringLiteral("exit ")));
}

TEST_F(WrapperTest, WhatSshWritesItselfReachesTheRunsStandardError)
{
    // ssh's log goes to the wrapper; what ssh writes directly (here its usage) stays on the run's stderr.
    Pipe errors;
    run({QStringLiteral("-NT"), QStringLiteral("-Z")}, std::move(errors.write));
    ASSERT_TRUE(waitForExit());
    EXPECT_TRUE(m_responder->has(QStringLiteral("exit 255")));
    expectCleanEnd();
    const QByteArray text = errors.readAvailable();
    EXPECT_TRUE(text.contains("usage: ssh")) << text.constData();
}

TEST_F(WrapperTest, SshKilledFromElsewhereIsReportedAtOnceAsAnAbnormalEnd)
{
    run(tunnel(SshServer::ClientKey::Plain));
    ASSERT_TRUE(waitFor(QStringLiteral("connected")));
    const QList<pid_t> ssh = sshProcessesNaming(s_server->clientConfigPath());
    ASSERT_EQ(ssh.size(), 1);
    ASSERT_EQ(::kill(ssh.front(), SIGKILL), 0);
    // The report comes from the wrapper, while it still runs: the application need not wait for it to go.
    ASSERT_TRUE(waitForExit()) << qPrintable(m_responder->events().join(u'\n'));
    const QStringList events = m_responder->events();
    EXPECT_EQ(events.mid(events.size() - 2),
              (QStringList{QStringLiteral("log 1 ssh was ended by signal %1 (%2).")
                               .arg(SIGKILL)
                               .arg(QString::fromLocal8Bit(::strsignal(SIGKILL))),
                           QStringLiteral("exit %1").arg(128 + SIGKILL)}));
    expectCleanEnd();
}

TEST_F(WrapperTest, AWrapperKilledOutrightTakesItsSshAlong)
{
    run(tunnel(SshServer::ClientKey::Plain));
    ASSERT_TRUE(waitFor(QStringLiteral("connected")));
    ASSERT_FALSE(sshProcessesNaming(s_server->clientConfigPath()).isEmpty());
    ::kill(pid_t(m_main.process.processId()), SIGKILL);
    // Within a second: the deadline for a killed wrapper's ssh.
    EXPECT_TRUE(waitUntil([&] { return sshProcessesNaming(s_server->clientConfigPath()).isEmpty(); },
                          std::chrono::seconds(1)));
}

// The folder holds the run's askpass socket and log FIFO; whatever ends the run, as long as the wrapper can still run
// code, the folder goes with it.
TEST_F(WrapperTest, EveryEndThatLetsTheWrapperRunCodeRemovesItsRunFolder)
{
    const auto sendSignal = [this](int number) {
        return [this, number] { ::kill(pid_t(m_main.process.processId()), number); };
    };
    const struct
    {
        const char *name;
        std::function<void()> end;
    } rows[] = {
        {"terminate", [this] { m_main.service->terminate(); }},
        {"application gone", [this] { m_main.endpoint->invalidate(); }},
        {"SIGTERM", sendSignal(SIGTERM)},
        {"SIGINT", sendSignal(SIGINT)},
        {"SIGHUP", sendSignal(SIGHUP)},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        startOver();
        launch();
        const qint64 wrapper = m_main.process.processId();
        // The folder is made while the wrapper waits for its run, so that the run starts at once.
        EXPECT_TRUE(waitUntil([&] { return runFolders(wrapper).size() == 1; }));
        ask(tunnel(SshServer::ClientKey::Plain));
        ASSERT_TRUE(waitFor(QStringLiteral("connected")));
        EXPECT_EQ(runFolders(wrapper).size(), 1);
        row.end();
        EXPECT_TRUE(waitUntil([&] { return m_main.process.state() == QProcess::NotRunning; }));
        EXPECT_EQ(m_main.process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(runFolders(wrapper), QStringList());
        EXPECT_TRUE(waitUntil([&] { return sshProcessesNaming(s_server->clientConfigPath()).isEmpty(); }));
    }
    // A spare that never got its run takes the folder made for it along as well.
    for (const auto &row : rows) {
        SCOPED_TRACE(std::string("before the run: ") + row.name);
        startOver();
        launch();
        const qint64 wrapper = m_main.process.processId();
        ASSERT_TRUE(waitUntil([&] { return runFolders(wrapper).size() == 1; }));
        row.end();
        EXPECT_TRUE(waitUntil([&] { return m_main.process.state() == QProcess::NotRunning; }));
        EXPECT_EQ(runFolders(wrapper), QStringList());
    }
}

// With no helper to hand its endpoint to, the wrapper says so and exits with a failure, however its threads end.
TEST(WrapperAlone, WithoutAHelperEveryStartEndsWithItsErrorAndNoneBySignal)
{
    QTemporaryDir ipcFolder; // no service listens there
    ASSERT_TRUE(ipcFolder.isValid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TARN_IPC_DIR"), ipcFolder.path());
    constexpr int starts = 200;
    constexpr int atOnce = 8;
    for (int first = 0; first < starts; first += atOnce) {
        std::vector<std::unique_ptr<QProcess>> wrappers;
        for (int i = 0; i < atOnce; ++i) {
            auto wrapper = std::make_unique<QProcess>();
            wrapper->setProcessEnvironment(environment);
            wrapper->start(test::buildBinDir() + u"/io.tarnssh.openssh",
                           {QStringLiteral("ssh"), QStringLiteral("io.tarnssh.test.nobody")});
            wrappers.push_back(std::move(wrapper));
        }
        for (auto &wrapper : wrappers) {
            ASSERT_TRUE(wrapper->waitForFinished(20000)); // a hang guard only
            const QByteArray errors = wrapper->readAllStandardError();
            EXPECT_EQ(wrapper->exitStatus(), QProcess::NormalExit) << errors.constData();
            EXPECT_EQ(wrapper->exitCode(), 1) << errors.constData();
            EXPECT_TRUE(errors.contains("the helper cannot be reached")) << errors.constData();
        }
    }
}
