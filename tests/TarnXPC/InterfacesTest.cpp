/*
 * Tests the IPC layer: the method tables of each protocol interface (selectors, argument and reply
 * kinds, own-method counts and conformance), and calls through proxies over anonymous connections.
 * Link pairs a server connection that exports an object with a client connection that holds the
 * remote interface, and ends both when it goes. The exported test objects, Responder and Service,
 * turn each call into a line of text in an EventLog, so each test compares the log with the lines
 * it expects. Replies and invalidations arrive on other threads, so the tests share state through
 * atomics or mutexes and wait with waitUntil.
 */
#include "Misc/Dispatch/MainQueue.h"
#include "TarnXPC/MethodTable.h"
#include "TarnXPC/Protocols.h"
#include "TestSupport.h"
#include "tests/support/EventLog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include <fcntl.h>
#include <unistd.h>

using namespace tarn::ipc;
using namespace tarn::xpc;
using tarn::test::waitUntil;

namespace {

using Log = tarn::test::EventLog;

// Reads until read returns 0 or an error, so it returns only once every write end of the pipe is
// closed; this is why the tests reset their write handles before reading.
QString readAll(const FileHandle &handle)
{
    QByteArray text;
    char buffer[256];
    ssize_t n;
    while ((n = ::read(handle.descriptor(), buffer, sizeof buffer)) > 0)
        text.append(buffer, n);
    return QString::fromUtf8(text);
}

// A pipe whose read end is kept and whose write end is sent.
struct Pipe
{
    // Both descriptors are adopted into FileHandle objects that own them; O_CLOEXEC keeps them out
    // of any spawned child.
    Pipe()
    {
        int fds[2];
        EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        read = FileHandle::adopt(fds[0]);
        write = FileHandle::adopt(fds[1]);
    }
    FileHandle read, write;
};

// Formats as rows x columns / x pixels x y pixels, so winsize{20, 80, 0, 0} gives "20x80/0x0".
QString describe(const winsize &w)
{
    return QStringLiteral("%1x%2/%3x%4").arg(w.ws_row).arg(w.ws_col).arg(w.ws_xpixel).arg(w.ws_ypixel);
}

// The application's side of an ssh run, and an sftp receiver in the same object.
class Responder final : public SSHResponding, public SFTPResponding
{
public:
    explicit Responder(Log &log) : m_log(log) {}

    void reportAuthenticating() override { m_log.add(QStringLiteral("authenticating")); }
    void reportJumping() override { m_log.add(QStringLiteral("jumping")); }
    void reportConnected() override { m_log.add(QStringLiteral("connected")); }
    void reportLogWithLevel(qint64 l, QString c) override { m_log.add(QStringLiteral("log %1 %2").arg(l).arg(c)); }
    void reportHostWithHost(QString h, QString ip) override { m_log.add(QStringLiteral("host %1 %2").arg(h, ip)); }
    void reportAuthMethod(QString m) override { m_log.add(QStringLiteral("method ") + m); }
    void reportIdentity(QString i) override { m_log.add(QStringLiteral("identity ") + i); }
    void reportHostKey(QString k) override { m_log.add(QStringLiteral("key ") + k); }
    void reportAlgorithm(QString a) override { m_log.add(QStringLiteral("algorithm ") + a); }
    // A bool argument formats as 1 or 0, so reportCipher("aes128-ctr", true) logs "cipher
    // aes128-ctr 1".
    void reportCipher(QString c, bool ctos) override { m_log.add(QStringLiteral("cipher %1 %2").arg(c).arg(ctos)); }
    void reportConnectInfoWithHost(QString h, quint16 p, QString u) override
    {
        m_log.add(QStringLiteral("info %1 %2 %3").arg(h).arg(p).arg(u));
    }
    void reportAttempt(qint64 a) override { m_log.add(QStringLiteral("attempt %1").arg(a)); }
    void reportConnectTimeout(qint64 s) override { m_log.add(QStringLiteral("connect-timeout %1").arg(s)); }
    // Because this ends the connection, it must be the last call a test sends; the Link then
    // reports itself ended.
    void reportExit(qint64 s) override
    {
        m_log.add(QStringLiteral("exit %1").arg(s));
        // As the application does: the connection this call came on ends the run.
        if (auto c = Connection::current())
            c->invalidate();
    }
    // Writes "via jump" to both output handles, then reads the input handle to end of file. The
    // sender must therefore have closed its own write end of the input pipe first, or readAll
    // would block.
    void proxyJump(QString j, FileHandle i, FileHandle o, FileHandle e, QStringList p, Environment env) override
    {
        for (const auto &h : {o, e})
            if (::write(h.descriptor(), "via jump", 8) != 8)
                m_log.add(QStringLiteral("write failed"));
        m_log.add(QStringLiteral("jump %1 %2 %3 %4")
                      .arg(j, readAll(i), p.join(u','), env.value(QStringLiteral("SSH_AUTH_SOCK"))));
    }
    // The public key is logged as hex. The second reply call shows that only the first answer per
    // request is delivered: two prompts give two answers in all.
    void askPassWithPrompt(QString p, bool echo, QByteArray k, AskPassReply reply) override
    {
        m_log.add(QStringLiteral("ask %1 %2 %3").arg(p).arg(echo).arg(QString::fromLatin1(k.toHex())));
        if (p == u"cancel")
            reply(std::nullopt, false);
        else
            reply(QByteArray("sealed"), true);
        reply(QByteArray("second"), true); // only the first answer travels
    }

    void connectHostWithFin(FileHandle, FileHandle, FileHandle, QStringList a, Environment) override
    {
        m_log.add(QStringLiteral("sftp connect ") + a.join(u' '));
    }
    void reportInitializeWithFilePath(QString p, qint64 t) override { m_log.add(QStringLiteral("init %1 %2").arg(p).arg(t)); }
    void reportFinalizeWithCommand(qint64 c, bool r) override { m_log.add(QStringLiteral("final %1 %2").arg(c).arg(r)); }
    void reportIncreaseWithTotalSize(quint64 s) override { m_log.add(QStringLiteral("increase %1").arg(s)); }
    void reportStartProgressWithFilePath(QString p, qint64 t, qint64 o) override
    {
        m_log.add(QStringLiteral("start %1 %2 %3").arg(p).arg(t).arg(o));
    }
    void reportUpdateProgressWithTransferred(qint64 t, qint64 r) override
    {
        m_log.add(QStringLiteral("update %1 %2").arg(t).arg(r));
    }
    void reportStopProgress() override { m_log.add(QStringLiteral("stop")); }

private:
    Log &m_log;
};

// The ssh wrapper's service, and the helper's.
class Service final : public SSHServiceProtocol, public TarnHelperServiceProtocol
{
public:
    explicit Service(Log &log) : m_log(log) {}

    // Each handle shows as its letter when present or '-' when absent, and a missing TERM gives an
    // empty last field; for example, a read and an error handle with no environment give "i-e" and
    // a trailing space.
    void runWith(QStringList a, std::optional<FileHandle> i, std::optional<FileHandle> o, std::optional<FileHandle> e,
                 winsize g, Environment env) override
    {
        m_log.add(QStringLiteral("run %1 %2%3%4 %5 %6")
                      .arg(a.join(u' '))
                      .arg(QChar(i ? u'i' : u'-'))
                      .arg(QChar(o ? u'o' : u'-'))
                      .arg(QChar(e ? u'e' : u'-'))
                      .arg(describe(g), env.value(QStringLiteral("TERM"))));
    }
    void terminate() override { m_log.add(QStringLiteral("terminate")); }
    void changeGridSize(winsize g) override { m_log.add(QStringLiteral("grid ") + describe(g)); }

    // Logs 1 when the endpoint it received is valid.
    void opensshDidLaunchWith(Endpoint e) override { m_log.add(QStringLiteral("launched %1").arg(e.isValid())); }
    void launchSSH() override { m_log.add(QStringLiteral("launchSSH")); }
    void launchSFTP() override { m_log.add(QStringLiteral("launchSFTP")); }
    // Absent strings print as "(none)" and an absent environment as -1. The completion gets the
    // read end of a pipe holding "pty", together with a fixed terminal path.
    void launchTermioWithGridSize(winsize g, std::optional<QString> w, std::optional<QString> c,
                                  std::optional<Environment> env, TermioCompletion completion) override
    {
        m_log.add(QStringLiteral("termio %1 %2 %3 %4")
                      .arg(describe(g), w.value_or(QStringLiteral("(none)")), c.value_or(QStringLiteral("(none)")))
                      .arg(env ? env->size() : -1));
        Pipe master;
        // If the write fails, the completion is never called, and the waiting test times out.
        if (::write(master.write.descriptor(), "pty", 3) != 3)
            return;
        // Closing this process's write end lets the receiver's readAll reach end of file right
        // after "pty".
        master.write = FileHandle();
        completion(master.read, QStringLiteral("/dev/pts/7"));
    }

private:
    Log &m_log;
};

// An exporting end and a proxy end over a fresh endpoint; both end with it.
struct Link
{
    // Each side is configured before resume: the server's interface and object, and the client's
    // remote interface. The invalidation handlers capture the shared flags rather than this, so
    // they stay valid even if they run after the Link is gone.
    Link(const Interface &exported, std::shared_ptr<Object> object, const Interface &remote)
    {
        auto anonymous = Connection::makeAnonymous();
        server = anonymous->connection;
        server->setExportedInterface(&exported);
        EXPECT_TRUE(server->setExportedObject(std::move(object)));
        server->setInvalidationHandler([flag = serverInvalidated] { *flag = true; });
        server->resume();
        client = Connection::toEndpoint(anonymous->endpoint);
        client->setRemoteInterface(&remote);
        client->setInvalidationHandler([flag = clientInvalidated] { *flag = true; });
        client->resume();
    }
    // Both sides are invalidated, and the destructor waits until both handlers have run.
    ~Link()
    {
        client->invalidate();
        server->invalidate();
        waitUntil([this] { return ended(); });
    }
    // True only after both sides' invalidation handlers have run, whichever side started it.
    bool ended() const { return *serverInvalidated && *clientInvalidated; }

    std::shared_ptr<Connection> server, client;
    std::shared_ptr<std::atomic<bool>> serverInvalidated = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> clientInvalidated = std::make_shared<std::atomic<bool>>(false);
};

// Optional parameters get a '?' suffix, so the termio launcher's arguments read
// "winsize,string?,string?,string map?".
QString kinds(const QList<Parameter> &parameters)
{
    QStringList names;
    for (const auto &p : parameters)
        names.append(kindName(p.kind) + (p.optional ? QStringLiteral("?") : QString()));
    return names.join(u',');
}

} // namespace

// For each row, the selector must exist in its interface with exactly the listed argument kinds. A
// reply string marks a method with a reply and gives its kinds, and nullptr means no reply.
TEST(TarnXPC, TheTablesCarryTheDeclaredKinds)
{
    struct Row
    {
        const Interface &interface;
        const char *selector;
        const char *arguments;
        const char *reply; // nullptr: no reply
    };
    const Row rows[] = {
        {TarnHelperServiceProtocol::interface(), "opensshDidLaunchWith:", "endpoint", nullptr},
        {TarnHelperServiceProtocol::interface(), "launchSSH", "", nullptr},
        {TarnHelperServiceProtocol::interface(), "launchTermioWithGridSize:workingDirectory:customCommand:environ:completion:",
         "winsize,string?,string?,string map?", "file handle,string"},
        {OpenSSHClientProtocol::interface(), "checkProtocolVersion::result:", "double,string", "bool"},
        {OpenSSHClientProtocol::interface(), "didLaunchWithEndpoint:", "endpoint", nullptr},
        {TermioClientProtocol::interface(), "checkProtocolVersion::result:", "double,string", "bool"},
        {TermioClientProtocol::interface(), "didExitWithStatus:", "i32", nullptr},
        {SSHServiceProtocol::interface(), "runWith:fin:fout:ferr:gridSize:environ:",
         "string list,file handle?,file handle?,file handle?,winsize,string map", nullptr},
        {SFTPServiceProtocol::interface(), "terminate", "", nullptr},
        {SFTPServiceProtocol::interface(), "holdLocalURLBookmark:withReply:", "bytes", "string"},
        {SSHResponding::interface(), "reportConnectInfoWithHost:port:user:", "string,u16,string", nullptr},
        {SSHResponding::interface(), "reportCipher:ctos:", "string,bool", nullptr},
        {SSHResponding::interface(), "proxyJump:fin:fout:ferr:params:envs:",
         "string,file handle,file handle,file handle,string list,string map", nullptr},
        {SSHResponding::interface(), "askPassWithPrompt:echo:publicKey:withReply:", "string,bool,bytes", "bytes?,bool"},
        {SFTPResponding::interface(), "reportIncreaseWithTotalSize:", "u64", nullptr},
        {SFTPResponding::interface(), "reportFinalizeWithCommand:result:", "i64,bool", nullptr},
    };
    for (const auto &row : rows) {
        const Method *m = row.interface.method(QLatin1String(row.selector));
        ASSERT_NE(m, nullptr) << row.selector;
        EXPECT_EQ(kinds(m->arguments), QLatin1String(row.arguments)) << row.selector;
        EXPECT_EQ(m->hasReply, row.reply != nullptr) << row.selector;
        if (row.reply) {
            EXPECT_EQ(kinds(m->reply), QLatin1String(row.reply)) << row.selector;
        }
    }
    // ownMethods leaves out inherited ones: SSHServiceProtocol counts 1, although its proxy also
    // serves the two methods of OpenSSHServiceProtocol, which it refines.
    const std::pair<const Interface *, int> counts[] = {
        {&TarnHelperServiceProtocol::interface(), 4}, {&TarnHelperClientProtocol::interface(), 1},
        {&OpenSSHClientProtocol::interface(), 2},     {&TermioClientProtocol::interface(), 4},
        {&OpenSSHServiceProtocol::interface(), 2},    {&SSHServiceProtocol::interface(), 1},
        {&SFTPServiceProtocol::interface(), 1},       {&SSHResponding::interface(), 16},
        {&SFTPResponding::interface(), 10},
    };
    for (const auto &[interface, count] : counts)
        EXPECT_EQ(interface->ownMethods().size(), count) << qPrintable(interface->name());
    EXPECT_TRUE(SSHServiceProtocol::interface().conformsTo(OpenSSHServiceProtocol::interface()));
    EXPECT_FALSE(OpenSSHServiceProtocol::interface().conformsTo(SSHServiceProtocol::interface()));
    // Looking up a selector of another interface gives nullptr rather than a match.
    EXPECT_EQ(TermioClientProtocol::interface().method(QStringLiteral("launchSSH")), nullptr);
}

// All calls travel on one connection, so the log must show them in the order they were sent.
TEST(TarnXPC, ReportsOfAnSSHRunArriveInOrderWithTheirValues)
{
    Log log;
    Link link(SSHResponding::interface(), std::make_shared<Responder>(log), SSHResponding::interface());
    auto ssh = remoteProxy<SSHResponding>(*link.client);
    ASSERT_TRUE(ssh);
    Pipe in, out, err;
    // The write end is closed after writing, so that the responder's read of the input handle
    // stops after "to jump".
    ASSERT_EQ(::write(in.write.descriptor(), "to jump", 7), 7);
    in.write = FileHandle();

    ssh->reportAuthenticating();
    ssh->reportJumping();
    ssh->reportLogWithLevel(3, QStringLiteral("debug1: line"));
    ssh->reportHostWithHost(QStringLiteral("example.org"), QStringLiteral("192.0.2.1"));
    ssh->reportAuthMethod(QStringLiteral("publickey"));
    ssh->reportIdentity(QStringLiteral("~/.ssh/id_ed25519"));
    ssh->reportHostKey(QStringLiteral("SHA256:abc"));
    ssh->reportAlgorithm(QStringLiteral("curve25519-sha256"));
    ssh->reportCipher(QStringLiteral("aes128-ctr"), true);
    ssh->reportConnectInfoWithHost(QStringLiteral("example.org"), 2222, QStringLiteral("ana"));
    ssh->reportAttempt(2);
    ssh->reportConnectTimeout(5);
    ssh->proxyJump(QStringLiteral("bastion"), in.read, out.write, err.write, {QStringLiteral("-W"), QStringLiteral("h:22")},
                   {{QStringLiteral("SSH_AUTH_SOCK"), QStringLiteral("/run/agent")}});
    // The sender keeps its own descriptors; the receiver got copies of its own.
    EXPECT_TRUE(out.write.isValid());
    // The receiver's copies are released on the other side, so these local write ends must be
    // closed as well before readAll on the read ends can reach end of file.
    out.write = FileHandle();
    err.write = FileHandle();
    std::atomic<int> answers{0};
    QString answerText;
    std::mutex answerMutex;
    // The replies are "sealed" with true for "Password:" and absent with false for "cancel",
    // giving "sealed1;(absent)0;".
    for (const char *prompt : {"Password:", "cancel"}) {
        ssh->askPassWithPrompt(QLatin1String(prompt), false, QByteArray("\x30\x82", 2),
                               [&](std::optional<QByteArray> sealed, bool ok) {
                                   std::lock_guard lock(answerMutex);
                                   answerText += (sealed ? QString::fromLatin1(*sealed) : QStringLiteral("(absent)"))
                                                 + QString::number(ok) + u';';
                                   ++answers;
                               });
    }
    ssh->reportConnected();
    ssh->reportExit(255);
    // reportExit ends the link from the receiving side, and every earlier call has been logged by
    // then.
    ASSERT_TRUE(waitUntil([&] { return link.ended(); }))
        << "reportExit: ends the connection it came on";
    EXPECT_EQ(log.get(), (QStringList{
                             QStringLiteral("authenticating"),
                             QStringLiteral("jumping"),
                             QStringLiteral("log 3 debug1: line"),
                             QStringLiteral("host example.org 192.0.2.1"),
                             QStringLiteral("method publickey"),
                             QStringLiteral("identity ~/.ssh/id_ed25519"),
                             QStringLiteral("key SHA256:abc"),
                             QStringLiteral("algorithm curve25519-sha256"),
                             QStringLiteral("cipher aes128-ctr 1"),
                             QStringLiteral("info example.org 2222 ana"),
                             QStringLiteral("attempt 2"),
                             QStringLiteral("connect-timeout 5"),
                             QStringLiteral("jump bastion to jump -W,h:22 /run/agent"),
                             QStringLiteral("ask Password: 0 3082"),
                             QStringLiteral("ask cancel 0 3082"),
                             QStringLiteral("connected"),
                             QStringLiteral("exit 255"),
                         }));
    EXPECT_EQ(answers, 2);
    EXPECT_EQ(answerText, QStringLiteral("sealed1;(absent)0;"));
    EXPECT_EQ(readAll(out.read), QStringLiteral("via jump"));
    EXPECT_EQ(readAll(err.read), QStringLiteral("via jump"));
    EXPECT_EQ(log.onMainThread(), 0);
}

TEST(TarnXPC, ServicesTakeAbsentValuesAndAnswerWithHandles)
{
    Log log;
    auto service = std::make_shared<Service>(log);
    Link run(SSHServiceProtocol::interface(), service, SSHServiceProtocol::interface());
    // The launcher asks only for the base interface; the proxy of the refined one serves it.
    auto base = remoteProxy<OpenSSHServiceProtocol>(*run.client);
    ASSERT_TRUE(base);
    base->runWith({QStringLiteral("ssh"), QStringLiteral("-N")}, std::nullopt, std::nullopt, std::nullopt,
                  winsize{20, 80, 0, 0}, {{QStringLiteral("TERM"), QStringLiteral("xterm")}});
    Pipe pipe;
    // The read and write ends of one pipe go as the input and error handles, with output absent
    // and an empty environment, which is logged as "i-e" with an empty TERM.
    base->runWith({QStringLiteral("ssh")}, pipe.read, std::nullopt, pipe.write, winsize{1, 2, 3, 4}, {});
    remoteProxy<SSHServiceProtocol>(*run.client)->changeGridSize(winsize{30, 100, 0, 0});
    base->terminate();
    // SFTPServiceProtocol is not among the interfaces SSHServiceProtocol conforms to, so no proxy
    // is made for it.
    EXPECT_EQ(remoteProxy<SFTPServiceProtocol>(*run.client), nullptr);
    ASSERT_TRUE(waitUntil([&] { return log.get().size() == 4; })); // two connections keep no order between them

    Link helper(TarnHelperServiceProtocol::interface(), service, TarnHelperServiceProtocol::interface());
    auto helperProxy = remoteProxy<TarnHelperServiceProtocol>(*helper.client);
    helperProxy->launchSSH();
    // A fresh anonymous endpoint is valid, which Service logs as "launched 1".
    auto anonymous = Connection::makeAnonymous();
    helperProxy->opensshDidLaunchWith(anonymous->endpoint);
    std::atomic<bool> completed{false};
    QString completion;
    // The working directory "/home" is given, while the command and environment are absent; the
    // completion reads "pty" from the handle it received.
    helperProxy->launchTermioWithGridSize(winsize{24, 80, 0, 0}, QStringLiteral("/home"), std::nullopt, std::nullopt,
                                          [&](FileHandle master, QString tty) {
                                              completion = readAll(master) + u' ' + tty;
                                              completed = true;
                                          });
    // Waits for both the completion and all seven log lines, because the reply and the log entries
    // arrive independently.
    ASSERT_TRUE(waitUntil([&] { return completed && log.get().size() == 7; }));
    EXPECT_EQ(log.get(), (QStringList{
                             QStringLiteral("run ssh -N --- 20x80/0x0 xterm"),
                             QStringLiteral("run ssh i-e 1x2/3x4 "),
                             QStringLiteral("grid 30x100/0x0"),
                             QStringLiteral("terminate"),
                             QStringLiteral("launchSSH"),
                             QStringLiteral("launched 1"),
                             QStringLiteral("termio 24x80/0x0 /home (none) -1"),
                         }));
    EXPECT_EQ(completion, QStringLiteral("pty /dev/pts/7"));
    EXPECT_EQ(log.onMainThread(), 0);
}

TEST(TarnXPC, TheHandshakeCrossesARefinedClientInterface)
{
    class Client final : public OpenSSHClientProtocol
    {
    public:
        // Accepts any version from 6.0 up, so 6.1 gives true and 5.9 gives false.
        void checkProtocolVersion(double version, QString, CheckVersionReply result) override { result(version >= 6.0); }
        void didFailToLaunchWithError(QString) override {}
        void didLaunchWithEndpoint(Endpoint) override {}
    };
    Link link(OpenSSHClientProtocol::interface(), std::make_shared<Client>(), OpenSSHClientProtocol::interface());
    // The helper takes the proxy as the base client interface.
    auto client = remoteProxy<TarnHelperClientProtocol>(*link.client);
    ASSERT_TRUE(client);
    // The link's remote interface does not conform to TermioClientProtocol, so the proxy is null.
    EXPECT_EQ(remoteProxy<TermioClientProtocol>(*link.client), nullptr);
    std::mutex mutex;
    QList<bool> answers;
    for (double version : {6.1, 5.9})
        client->checkProtocolVersion(version, QStringLiteral("Embedded Helper 6.1 (r1)"), [&](bool accepted) {
            std::lock_guard lock(mutex);
            answers.append(accepted);
        });
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard lock(mutex);
        return answers.size() == 2;
    }));
    EXPECT_EQ(answers, (QList<bool>{true, false}));
}

// Responder implements both report interfaces, and reportConnected and reportLogWithLevel serve
// SFTPResponding through the same overrides.
TEST(TarnXPC, OneObjectServesBothReportInterfaces)
{
    Log log;
    auto responder = std::make_shared<Responder>(log);
    Link sftp(SFTPResponding::interface(), responder, SFTPResponding::interface());
    auto p = remoteProxy<SFTPResponding>(*sftp.client);
    p->reportConnected();
    p->reportLogWithLevel(1, QStringLiteral("sftp line"));
    p->connectHostWithFin(FileHandle::duplicate(0), FileHandle::duplicate(1), FileHandle::duplicate(2),
                          {QStringLiteral("-s"), QStringLiteral("sftp")}, {});
    p->reportInitializeWithFilePath(QStringLiteral("/tmp/a"), 1);
    // 1 << 40 is 1099511627776, a value past 32 bits, which checks that the u64 arrives whole.
    p->reportIncreaseWithTotalSize(quint64(1) << 40);
    p->reportStartProgressWithFilePath(QStringLiteral("/tmp/a"), 100, 10);
    p->reportUpdateProgressWithTransferred(50, 7);
    p->reportStopProgress();
    p->reportFinalizeWithCommand(2, true);
    ASSERT_TRUE(waitUntil([&] { return log.get().size() == 9; }));
    EXPECT_EQ(log.get(), (QStringList{
                             QStringLiteral("connected"),
                             QStringLiteral("log 1 sftp line"),
                             QStringLiteral("sftp connect -s sftp"),
                             QStringLiteral("init /tmp/a 1"),
                             QStringLiteral("increase 1099511627776"),
                             QStringLiteral("start /tmp/a 100 10"),
                             QStringLiteral("update 50 7"),
                             QStringLiteral("stop"),
                             QStringLiteral("final 2 1"),
                         }));
}

TEST(TarnXPC, AWrongKindOrUnknownSelectorEndsTheConnectionUncalled)
{
    struct Case
    {
        const char *name;
        Method method;
        QList<Value> arguments;
    };
    // Builds a method table by hand, so the client sends calls that the server's real
    // SSHResponding table does not accept.
    auto forged = [](const char *selector, QList<Parameter> arguments, bool hasReply = false) {
        Method m;
        m.selector = QLatin1String(selector);
        m.arguments = std::move(arguments);
        m.hasReply = hasReply;
        return m;
    };
    // The cases cover: a String where the declared kind is numeric, Int32 where reportAttempt
    // takes i64, absent values for non-optional parameters, an argument for a method with none, a
    // selector unknown to any interface, one that exists only on TarnHelperServiceProtocol, and a
    // reply asked of a method without one.
    const Case cases[] = {
        {"text where a number belongs", forged("reportExit:", {{Kind::String}}), {Value(QStringLiteral("0"))}},
        {"i32 where i64 belongs", forged("reportAttempt:", {{Kind::Int32}}), {Value(qint32(1))}},
        {"absent text", forged("reportAuthMethod:", {{Kind::String, true}}), {Value()}},
        {"absent file handle", forged("proxyJump:fin:fout:ferr:params:envs:",
                                      {{Kind::String}, {Kind::FileHandle, true}, {Kind::FileHandle}, {Kind::FileHandle},
                                       {Kind::StringList}, {Kind::StringMap}}),
         {Value(QStringLiteral("j")), Value(), Value(FileHandle::duplicate(1)), Value(FileHandle::duplicate(2)),
          Value(QStringList()), Value(StringMap())}},
        {"an extra argument", forged("reportConnected", {{Kind::Bool}}), {Value(true)}},
        {"unknown selector", forged("reportSomethingElse", {}), {}},
        {"a selector of another interface", forged("launchSSH", {}), {}},
        {"a reply asked of a method without one", forged("reportJumping", {}, true), {}},
    };
    for (const auto &c : cases) {
        Log log;
        Link link(SSHResponding::interface(), std::make_shared<Responder>(log), SSHResponding::interface());
        std::atomic<bool> failed{false};
        // The error callback runs only for a call that asked for a reply, once the connection ends
        // with the reply still unanswered.
        link.client->send(c.method, c.arguments, {}, [&](const Error &) { failed = true; });
        ASSERT_TRUE(waitUntil([&] { return link.ended(); })) << c.name;
        EXPECT_TRUE(log.get().isEmpty()) << c.name;
        // Only the last case asks for a reply, so it alone sees the error callback, and no case
        // reaches the Responder.
        EXPECT_EQ(failed, c.method.hasReply) << c.name;
    }
}
