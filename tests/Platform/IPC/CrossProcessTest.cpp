/*
 * Starts the peer program as separate processes and checks what crosses the process boundary:
 * calls and replies in order, descriptors in both directions, an endpoint forwarded through two
 * peers, the failure of a peer killed mid-call, and the refusal of peers running as another user.
 * Each test gets its own temporary folder, published through the socket directory override
 * variable, so the services it names resolve there. Reply, error and invalidation handlers append
 * strings to a shared EventLog. The tests wait until the log reaches an expected size, then
 * compare its whole contents so that the order is checked too.
 */
#include "Platform/IPC/Connection.h"
#include "Platform/IPC/Listener.h"
#include "Platform/IPC/Socket.h"
#include "TestSupport.h"
#include "tests/support/EventLog.h"
#include "tests/Platform/IPC/PeerProcess.h"
#include "tests/Platform/IPC/TestInterface.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tarn::ipc;
using tarn::test::waitUntil;
namespace peer = tarn::ipc::test;

namespace {

// The foreign user id handed to peers; it only has to differ from the effective user running the
// test.
constexpr uid_t nobody = 65534;

class IpcCrossProcess : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        // Set before any peer starts, so the children inherit it and their listeners and
        // connections use the same folder as this process.
        qputenv(socket::directoryOverrideVariable, QFile::encodeName(folder.path()));
    }
    // Unset so that a later test in this process never resolves services in a folder that has been
    // removed.
    void TearDown() override { qunsetenv(socket::directoryOverrideVariable); }

    // A peer program serving the test interface on `service`, once it says it is ready.
    std::unique_ptr<peer::PeerProcess> servingPeer(const QString &service)
    {
        // Blocks until the peer prints its first line. The check is EXPECT rather than ASSERT
        // because gtest's ASSERT macros cannot be used in a function that returns a value.
        auto p = std::make_unique<peer::PeerProcess>(QStringLiteral(IPC_PEER_PATH),
                                                     QStringList{QStringLiteral("serve"), service});
        EXPECT_EQ(p->waitForLine(), QStringLiteral("ready"));
        return p;
    }

    QTemporaryDir folder;
};

// The remote interface and the invalidation handler are set before resume(), so the connection
// starts fully configured; an invalidation shows up in the log as "invalidated".
std::shared_ptr<Connection> connectTo(const QString &service, const std::shared_ptr<tarn::test::EventLog> &log)
{
    auto c = Connection::toService(service);
    c->setRemoteInterface(&peer::testInterface());
    c->setInvalidationHandler([log] { log->add(QStringLiteral("invalidated")); });
    c->resume();
    return c;
}

// Sends a call and logs its first reply value, or its error.
void call(Connection &c, const std::shared_ptr<tarn::test::EventLog> &log, const char *selector, QList<Value> arguments,
          std::function<QString(Value &)> show = [](Value &v) { return v.as<QString>(); })
{
    // Each reply logs "selector value", using `show` on the first reply value, and each error logs
    // "selector error". The default `show` reads that value as text.
    const QString name = QLatin1String(selector);
    c.send(
        peer::testMethod(selector), std::move(arguments),
        [log, name, show](QList<Value> values) { log->add(name + u' ' + show(values[0])); },
        [log, name](const Error &) { log->add(name + QStringLiteral(" error")); });
}

// Reads until read() returns 0 or -1, so on a pipe it returns only once every write end is closed.
QString readAll(int fd)
{
    QByteArray text;
    char buffer[256];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, n);
    return QString::fromUtf8(text);
}

QString showBool(Value &v)
{
    // QString::number sees the bool as an int, so true is rendered as "1", as in "writeTo:text:
    // 1".
    return QString::number(v.as<bool>());
}

} // namespace

// Fifty echoes and two descriptor calls must come back in send order, and the connection must
// report the peer child's pid and our own effective uid.
TEST_F(IpcCrossProcess, CallsRepliesAndDescriptorsCrossProcesses)
{
    auto b = servingPeer(QStringLiteral("svc-b"));
    auto log = std::make_shared<tarn::test::EventLog>();
    auto c = connectTo(QStringLiteral("svc-b"), log);
    for (int i = 0; i < 50; ++i)
        call(*c, log, "echo:", {Value(QString::number(i))});

    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    FileHandle readEnd = FileHandle::adopt(fds[0]);
    FileHandle writeEnd = FileHandle::adopt(fds[1]);
    // Sends the pipe's write end to the peer, which writes the text into it; showBool renders the
    // boolean reply.
    call(*c, log, "writeTo:text:", {Value(writeEnd), Value(QStringLiteral("written by the peer"))}, showBool);
    FileHandle received;
    c->send(peer::testMethod("pipeWithText:"), {Value(QStringLiteral("from the peer"))},
            [&](QList<Value> values) {
                // take() moves the handle out of the reply value so it outlives the handler;
                // `received` is captured by reference and is read only after the wait below.
                received = values[0].take<FileHandle>();
                log->add(QStringLiteral("pipe"));
            },
            {});
    // 52 is the 50 echoes plus the writeTo and pipe replies.
    ASSERT_TRUE(waitUntil([&] { return log->size() == 52; }));
    QStringList expected;
    for (int i = 0; i < 50; ++i)
        expected.append(QStringLiteral("echo: ") + QString::number(i));
    expected << QStringLiteral("writeTo:text: 1") << QStringLiteral("pipe");
    EXPECT_EQ(log->get(), expected);
    EXPECT_EQ(c->peerPid(), b->pid());
    EXPECT_EQ(c->peerUid(), ::geteuid());

    // We kept our write end; once it is closed the peer's copy is the only other one, and it closed that.
    EXPECT_TRUE(writeEnd.isValid());
    // Drops our last write end; otherwise readAll on the read end would never see end of file.
    writeEnd = FileHandle();
    EXPECT_EQ(readAll(readEnd.descriptor()), QStringLiteral("written by the peer"));
    ASSERT_TRUE(received.isValid());
    EXPECT_EQ(readAll(received.descriptor()), QStringLiteral("from the peer"));
    EXPECT_NE(::fcntl(received.descriptor(), F_GETFD) & FD_CLOEXEC, 0) << "received descriptors are close-on-exec";
    // The connection is invalidated explicitly while the peer still runs.
    c->invalidate();
}

// The echo reply is logged first; "hang" gets no reply until SIGKILL, after which its error must
// come before the invalidation.
TEST_F(IpcCrossProcess, AKilledPeerFailsTheOutstandingReplyThenInvalidates)
{
    auto b = servingPeer(QStringLiteral("svc-killed"));
    auto log = std::make_shared<tarn::test::EventLog>();
    auto c = connectTo(QStringLiteral("svc-killed"), log);
    call(*c, log, "echo:", {Value(QStringLiteral("alive"))});
    call(*c, log, "hang", {}, showBool);
    ASSERT_TRUE(waitUntil([&] { return log->size() == 1; }));
    // wait() reaps the child, so the peer is gone before the test waits for the failure.
    b->kill(SIGKILL);
    b->wait();
    ASSERT_TRUE(waitUntil([&] { return log->size() == 3; }));
    EXPECT_EQ(log->get(), (QStringList{QStringLiteral("echo: alive"), QStringLiteral("hang error"),
                                      QStringLiteral("invalidated")}));
    // Checks that the EventLog counted none of the three entries as added on the main thread.
    EXPECT_EQ(log->onMainThread(), 0);
}

TEST_F(IpcCrossProcess, AnEndpointForwardedAcrossThreeProcessesReachesItsMaker)
{
    // A (this process) serves an endpoint, hands it to B, B hands it to C, and C calls A over it.
    auto b = servingPeer(QStringLiteral("svc-b"));
    // C is a second serving peer, so the endpoint crosses three processes.
    auto c = servingPeer(QStringLiteral("svc-c"));
    auto log = std::make_shared<tarn::test::EventLog>();
    auto anonymous = Connection::makeAnonymous();
    ASSERT_TRUE(anonymous);
    auto a = anonymous->connection;
    a->setExportedInterface(&peer::testInterface());
    a->setExportedObject(std::make_shared<peer::TestService>(
        [log](const QString &selector, QList<Value> &args, const ReplyFunction &reply) {
            // Logs the selector with its first argument. The expected entry shows that C calls
            // "hello:" with its own pid, and the reply carries this process's pid.
            log->add(selector + u' ' + QString::number(args[0].as<qint64>()));
            reply({Value(qint64(::getpid()))});
        }));
    a->resume();

    auto toB = connectTo(QStringLiteral("svc-b"), log);
    call(*toB, log, "forwardEndpoint:toService:", {Value(anonymous->endpoint), Value(QStringLiteral("svc-c"))},
         showBool);
    // Drops our reference, so the endpoint stays open only through the forwarded copies.
    anonymous->endpoint = Endpoint(); // B, then C, now hold the only copies but ours in the message
    ASSERT_TRUE(waitUntil([&] { return log->size() == 2; }));
    // C's call on A arrives before B's reply to the forward.
    EXPECT_EQ(log->get(), (QStringList{QStringLiteral("hello: ") + QString::number(c->pid()),
                                      QStringLiteral("forwardEndpoint:toService: 1")}));
    a->invalidate();
    toB->invalidate();
}

TEST_F(IpcCrossProcess, PeersOfAnotherUserAreRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run a peer as another user";

    // A listener whose folder and socket were opened to everyone still talks only to its own user.
    auto log = std::make_shared<tarn::test::EventLog>();
    // The handler accepts each connection, serves the standard test interface and logs "accepted".
    Listener listener(QStringLiteral("svc-uid"));
    listener.setAcceptHandler([log](const std::shared_ptr<Connection> &c) {
        log->add(QStringLiteral("accepted"));
        c->setExportedInterface(&peer::testInterface());
        c->setExportedObject(std::make_shared<peer::TestService>(&peer::serveStandard));
        c->resume();
        return true;
    });
    ASSERT_TRUE(listener.resume());
    // 0711 lets other users traverse the folder, and the socket is made world-writable, so file
    // permissions no longer stop a foreign peer; only the listener's own user check can.
    ASSERT_EQ(::chmod(QFile::encodeName(folder.path()).constData(), 0711), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(listener.socketPath()).constData(), 0666), 0);
    struct Case
    {
        QStringList uid;
        const char *answer;
    };
    // Run as nobody, the raw call must see the socket closed; run as ourselves (no uid argument),
    // it must get a reply.
    for (const Case &k : {Case{{QString::number(nobody)}, "closed"}, Case{{}, "reply"}}) {
        peer::PeerProcess caller(QStringLiteral(IPC_PEER_PATH),
                                 QStringList{QStringLiteral("raw-call"), listener.socketPath()} + k.uid);
        EXPECT_EQ(caller.waitForLine(), QLatin1String(k.answer));
        EXPECT_EQ(caller.wait(), 0);
    }
    // Exactly one "accepted", from the same-user case.
    EXPECT_EQ(log->get(), QStringList{QStringLiteral("accepted")}) << "the foreign peer never reached the handler";
    ::chmod(QFile::encodeName(folder.path()).constData(), 0700);

    // An endpoint made by another user is refused on connecting.
    auto channel = socket::makePair(nullptr);
    ASSERT_TRUE(channel);
    // The duplicate is numbered 10 or above and lacks close-on-exec, so the maker inherits it. Our
    // copy is closed right after the spawn, leaving our end of the pair to see the packet.
    const int inherited = ::fcntl(channel->second.descriptor(), F_DUPFD, 10); // without close-on-exec
    peer::PeerProcess maker(QStringLiteral(IPC_PEER_PATH), {QStringLiteral("endpoint"), QString::number(nobody)},
                            inherited);
    ::close(inherited);
    // "ready" is printed only after the endpoint has been sent.
    ASSERT_EQ(maker.waitForLine(), QStringLiteral("ready"));
    pollfd p{channel->first.descriptor(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 20000), 1); // a hang guard only
    QByteArray bytes;
    std::vector<FileHandle> handles;
    ASSERT_EQ(socket::receivePacket(channel->first.descriptor(), bytes, handles, nullptr), socket::Result::Done);
    ASSERT_EQ(handles.size(), 1u);
    // The received descriptor is wrapped as an endpoint, and the handle vector is cleared so the
    // endpoint holds the descriptor.
    auto foreign = Connection::toEndpoint(Endpoint(handles.front()));
    handles.clear();
    foreign->setRemoteInterface(&peer::testInterface());
    foreign->setInvalidationHandler([log] { log->add(QStringLiteral("invalidated")); });
    // A call queued before resume() must fail before the invalidation is logged.
    call(*foreign, log, "echo:", {Value(QStringLiteral("x"))}); // before resume: its error comes first
    foreign->resume();
    // Three entries: the earlier "accepted", then the echo error, then "invalidated"; mid(1) skips
    // the first.
    ASSERT_TRUE(waitUntil([&] { return log->size() == 3; }));
    EXPECT_EQ(log->get().mid(1), (QStringList{QStringLiteral("echo: error"), QStringLiteral("invalidated")}));
    // Our refusal closed the socket, which ends the maker.
    const int status = maker.wait();
    // The maker's invalidation handler calls _exit(0), so its status is 0.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}
