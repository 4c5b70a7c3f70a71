#include "Misc/Dispatch/MainQueue.h"
#include "Misc/Dispatch/SerialQueue.h"
#include "Platform/IPC/Connection.h"
#include "Platform/IPC/Listener.h"
#include "Platform/IPC/Message.h"
#include "Platform/IPC/Socket.h"
#include "Platform/IPC/Wire/Packet.h"
#include "Platform/IPC/Wire/Socket.h"
#include "TestSupport.h"
#include "tests/support/EventLog.h"
#include "tests/Platform/IPC/TestInterface.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarn::ipc;
using tarn::test::waitUntil;
namespace dispatch = tarn::dispatch;
namespace peer = tarn::ipc::test;

namespace {

// Counts what runs on the main thread: no handler of a connection may.
std::atomic<int> handlersOnMainThread{0};

void noteThread()
{
    if (dispatch::MainQueue::isCurrent())
        ++handlersOnMainThread;
}

// Every case gets a private service folder of its own.
class IpcConnection : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        qputenv(socket::directoryOverrideVariable, QFile::encodeName(folder.path()));
        handlersOnMainThread = 0;
    }
    void TearDown() override
    {
        EXPECT_EQ(handlersOnMainThread, 0) << "a handler ran on the main thread";
        qunsetenv(socket::directoryOverrideVariable);
    }
    QTemporaryDir folder;
};

// A listener serving the test interface with `handler`, keeping what it accepted. Its state is shared with the
// handlers, which may run after the case has ended; the connections it accepted end with it.
class Server
{
public:
    explicit Server(const QString &name, peer::TestService::Handler handler = &peer::serveStandard) : listener(name)
    {
        listener.setAcceptHandler([state = state, handler](const std::shared_ptr<Connection> &c) {
            noteThread();
            c->setExportedInterface(&peer::testInterface());
            c->setExportedObject(std::make_shared<peer::TestService>(handler));
            c->setInvalidationHandler([state] {
                noteThread();
                ++state->invalidated;
            });
            {
                std::lock_guard lock(state->mutex);
                state->accepted.push_back(c);
            }
            c->resume();
            return true;
        });
        QString error;
        resumed = listener.resume(&error);
        EXPECT_TRUE(resumed) << qPrintable(error);
    }
    ~Server()
    {
        std::lock_guard lock(state->mutex);
        for (const auto &c : state->accepted)
            c->invalidate();
    }
    std::shared_ptr<Connection> first()
    {
        std::lock_guard lock(state->mutex);
        return state->accepted.empty() ? nullptr : state->accepted.front();
    }
    int invalidated() const { return state->invalidated; }

    struct State
    {
        std::mutex mutex;
        std::vector<std::shared_ptr<Connection>> accepted;
        std::atomic<int> invalidated{0};
    };
    std::shared_ptr<State> state = std::make_shared<State>();
    Listener listener;
    bool resumed = false;
};

using Events = tarn::test::EventLog;

// A service that records the "note:" numbers it gets and serves everything else as the peer program does.
struct NoteRecorder
{
    peer::TestService::Handler handler()
    {
        return [this](const QString &selector, QList<Value> &args, const ReplyFunction &reply) {
            noteThread();
            if (selector == u"note:") {
                std::lock_guard lock(mutex);
                notes.append(args[0].as<qint64>());
            } else {
                peer::serveStandard(selector, args, reply);
            }
        };
    }
    QList<qint64> get()
    {
        std::lock_guard lock(mutex);
        return notes;
    }
    std::mutex mutex;
    QList<qint64> notes;
};

std::shared_ptr<Connection> suspendedClient(const QString &service, const std::shared_ptr<Events> &events)
{
    auto c = Connection::toService(service);
    c->setRemoteInterface(&peer::testInterface());
    c->setInvalidationHandler([events] { events->add(QStringLiteral("invalidated")); });
    // Every close by the peer is an invalidation: no case may see this.
    c->setInterruptionHandler([events] { events->add(QStringLiteral("interrupted")); });
    return c;
}

std::shared_ptr<Connection> client(const QString &service, const std::shared_ptr<Events> &events)
{
    auto c = suspendedClient(service, events);
    c->resume();
    return c;
}

void call(Connection &c, const std::shared_ptr<Events> &events, const char *selector, QList<Value> arguments)
{
    const QString name = QLatin1String(selector);
    c.send(
        peer::testMethod(selector), std::move(arguments),
        [events, name](QList<Value> values) {
            const Value &v = values.value(0);
            events->add(name + u' '
                       + (v.kind() == Kind::String ? v.as<QString>()
                          : v.kind() == Kind::Bool ? QString::number(v.as<bool>())
                                                   : kindName(v.kind())));
        },
        [events, name](const Error &e) { events->add(name + QStringLiteral(" error ") + QString::number(int(e.code))); });
}

QString errorEvent(const char *selector, Error::Code code)
{
    return QLatin1String(selector) + QStringLiteral(" error ") + QString::number(int(code));
}

bool peerClosed(int fd)
{
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20000) <= 0) // a hang guard only
        return false;
    char byte;
    return ::recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
}

} // namespace

TEST_F(IpcConnection, CallsAndRepliesKeepTheirOrder)
{
    NoteRecorder recorder;
    Server server(QStringLiteral("order"), recorder.handler());
    auto events = std::make_shared<Events>();
    auto c = client(QStringLiteral("order"), events);
    QStringList expected;
    for (int i = 0; i < 200; ++i) {
        c->send(peer::testMethod("note:"), {Value(qint64(i))}, {}, {});
        call(*c, events, "echo:", {Value(QString::number(i))});
        expected.append(QStringLiteral("echo: ") + QString::number(i));
    }
    ASSERT_TRUE(waitUntil([&] { return events->get().size() == expected.size(); }));
    EXPECT_EQ(events->get(), expected);
    const auto notes = recorder.get();
    ASSERT_EQ(notes.size(), 200);
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(notes[i], i);
}

TEST_F(IpcConnection, OneWayMessagesInABurstKeepTheirPlaceAmongCallsFromAnyThread)
{
    // One log of what arrives, in arrival order, so that the place of a one-way message among calls shows.
    auto arrived = std::make_shared<Events>();
    Server server(QStringLiteral("burst"), [arrived](const QString &selector, QList<Value> &args,
                                                     const ReplyFunction &reply) {
        if (selector == u"note:")
            arrived->add(QStringLiteral("note ") + QString::number(args[0].as<qint64>()));
        else if (selector == u"echo:")
            arrived->add(QStringLiteral("echo ") + args[0].as<QString>());
        peer::serveStandard(selector, args, reply);
    });
    auto events = std::make_shared<Events>();
    auto c = client(QStringLiteral("burst"), events);
    QStringList expected, answers;
    const auto burst = [&](int from) {
        for (int i = from; i < from + 300; ++i) {
            c->send(peer::testMethod("note:"), {Value(qint64(i))}, {}, {});
            expected.append(QStringLiteral("note ") + QString::number(i));
            if (i % 7 == 0) {
                call(*c, events, "echo:", {Value(QString::number(i))});
                expected.append(QStringLiteral("echo ") + QString::number(i));
                answers.append(QStringLiteral("echo: ") + QString::number(i));
            }
        }
    };
    // From this thread, then from the connection's own queue, whose queued messages go after its work.
    burst(0);
    c->queue().sync([&] { burst(1000); });
    burst(2000);
    ASSERT_TRUE(waitUntil([&] { return arrived->size() == expected.size() && events->size() == answers.size(); }));
    EXPECT_EQ(arrived->get(), expected);
    EXPECT_EQ(events->get(), answers);
    EXPECT_TRUE(c->isValid());
}

namespace {

// A connection whose peer is a bare socket that the case reads, connected once the peer has read a first call.
struct BarePeer
{
    explicit BarePeer(const std::shared_ptr<Events> &events)
    {
        std::string why;
        auto pair = wire::makePair(&why);
        EXPECT_TRUE(pair) << why;
        peer = std::move(pair->second);
        connection = Connection::toEndpoint(Endpoint(std::move(pair->first)));
        connection->setRemoteInterface(&peer::testInterface());
        connection->setInvalidationHandler([events] { events->add(QStringLiteral("invalidated")); });
        connection->resume();
        call(*connection, events, "echo:", {Value(QStringLiteral("connected"))});
        EXPECT_TRUE(readOne());
    }
    ~BarePeer() { connection->invalidate(); }

    // One packet read within the hang guard.
    bool readOne()
    {
        char buffer[512];
        pollfd p{peer.descriptor(), POLLIN, 0};
        return ::poll(&p, 1, 20000) == 1 && ::recv(peer.descriptor(), buffer, sizeof buffer, MSG_DONTWAIT) > 0;
    }

    FileHandle peer;
    std::shared_ptr<Connection> connection;
};

} // namespace

TEST_F(IpcConnection, ALoneOneWayMessageGoesOutWithoutWaitingForTheQueue)
{
    auto events = std::make_shared<Events>();
    BarePeer bare(events);
    std::atomic<bool> release = false;
    bare.connection->queue().async([&] {
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    bare.connection->send(peer::testMethod("note:"), {Value(qint64(1))}, {}, {});
    EXPECT_TRUE(bare.readOne());
    release = true;
}

TEST_F(IpcConnection, OneWayMessagesWaitingInABurstFailBeforeTheInvalidationWhenThePeerGoes)
{
    auto events = std::make_shared<Events>();
    BarePeer bare(events);
    auto &c = bare.connection;
    // Sent from the connection's queue, the burst's later messages wait for the flush after this work, by when the
    // peer is gone.
    c->queue().sync([&] {
        for (int i = 0; i < 5; ++i)
            c->send(peer::testMethod("note:"), {Value(qint64(i))}, {}, [events, i](const Error &e) {
                events->add(QStringLiteral("note %1 error %2").arg(i).arg(int(e.code)));
            });
        bare.peer = FileHandle();
    });
    ASSERT_TRUE(waitUntil([&] { return events->contains(QStringLiteral("invalidated")); }));
    const QString failed = QString::number(int(Error::Code::SendFailed));
    EXPECT_EQ(events->get(), (QStringList{QStringLiteral("note 1 error ") + failed,
                                         QStringLiteral("note 2 error ") + failed,
                                         QStringLiteral("note 3 error ") + failed,
                                         QStringLiteral("note 4 error ") + failed,
                                         errorEvent("echo:", Error::Code::SendFailed), QStringLiteral("invalidated")}));
}

TEST_F(IpcConnection, CallsSentBackToBackAreEachAnsweredInOrder)
{
    // Calls that wait for replies, queued on the socket together: every one is read, not only the first of a turn,
    // on both sides.
    Server server(QStringLiteral("back-to-back"));
    auto events = std::make_shared<Events>();
    auto c = client(QStringLiteral("back-to-back"), events);
    QStringList expected;
    for (int i = 0; i < 300; ++i) {
        call(*c, events, "echo:", {Value(QString::number(i))});
        expected.append(QStringLiteral("echo: ") + QString::number(i));
    }
    ASSERT_TRUE(waitUntil([&] { return events->get().size() == expected.size(); }));
    EXPECT_EQ(events->get(), expected);
}

TEST_F(IpcConnection, AReplyArrivesAtMostOnce)
{
    Server server(QStringLiteral("twice"));
    auto events = std::make_shared<Events>();
    auto c = client(QStringLiteral("twice"), events);
    call(*c, events, "twice:", {Value(QStringLiteral("a"))});
    call(*c, events, "echo:", {Value(QStringLiteral("after"))});
    ASSERT_TRUE(waitUntil([&] { return events->get().size() == 2; }));
    c->invalidate();
    ASSERT_TRUE(waitUntil([&] { return events->get().size() == 3; }));
    EXPECT_EQ(events->get(), (QStringList{QStringLiteral("twice: a 1"), QStringLiteral("echo: after"),
                                         QStringLiteral("invalidated")}));
}

TEST_F(IpcConnection, NoServiceGivesTheErrorThenTheInvalidation)
{
    // Both messages wait for the connection to start, so both fail before it is invalidated; a message sent once
    // the failure is known gets its error after the invalidation instead.
    auto events = std::make_shared<Events>();
    auto c = suspendedClient(QStringLiteral("nobody-listens"), events);
    call(*c, events, "echo:", {Value(QStringLiteral("x"))});
    c->send(peer::testMethod("note:"), {Value(qint64(1))}, {},
            [events](const Error &e) { events->add(QStringLiteral("note error ") + QString::number(int(e.code))); });
    c->resume();
    c.reset(); // a resumed connection lives on until it is invalidated
    ASSERT_TRUE(waitUntil([&] { return events->get().size() == 3; }));
    EXPECT_EQ(events->get().last(), QStringLiteral("invalidated"));
    EXPECT_TRUE(events->get().contains(errorEvent("echo:", Error::Code::ConnectionFailed)));
    EXPECT_TRUE(events->get().contains(QStringLiteral("note error 0")));
}

TEST_F(IpcConnection, PeerClosingFailsOutstandingRepliesAndInvalidates)
{
    Server server(QStringLiteral("closing"));
    auto events = std::make_shared<Events>();
    auto c = client(QStringLiteral("closing"), events);
    call(*c, events, "echo:", {Value(QStringLiteral("first"))});
    call(*c, events, "hang", {});
    ASSERT_TRUE(waitUntil([&] { return !events->get().isEmpty() && server.first(); }));
    server.first()->invalidate();
    ASSERT_TRUE(waitUntil([&] { return events->get().size() == 3; }));
    EXPECT_EQ(events->get(), (QStringList{QStringLiteral("echo: first"),
                                         errorEvent("hang", Error::Code::ConnectionInvalid),
                                         QStringLiteral("invalidated")}));
    EXPECT_FALSE(c->isValid());
    // A send after the end fails at once, through the error handler.
    call(*c, events, "echo:", {Value(QStringLiteral("late"))});
    ASSERT_TRUE(waitUntil([&] { return events->get().size() == 4; }));
    EXPECT_EQ(events->get().last(), errorEvent("echo:", Error::Code::ConnectionInvalid));
}

TEST_F(IpcConnection, TheCurrentConnectionAndPeerAreKnownInsideACall)
{
    std::atomic<bool> checked{false}, matches{false};
    Server *serverPointer = nullptr;
    Server server(QStringLiteral("current"), [&](const QString &, QList<Value> &args, const ReplyFunction &reply) {
        const auto current = Connection::current();
        matches = current && current == serverPointer->first() && current->peerPid() == ::getpid()
                  && current->peerUid() == ::geteuid();
        checked = true;
        reply({args[0]});
    });
    serverPointer = &server;
    EXPECT_EQ(Connection::current(), nullptr);
    auto events = std::make_shared<Events>();
    auto c = client(QStringLiteral("current"), events);
    call(*c, events, "echo:", {Value(QStringLiteral("x"))});
    ASSERT_TRUE(waitUntil([&] { return checked.load(); }));
    EXPECT_TRUE(matches);
}

namespace {

QByteArray encodedCall(const char *selector, QList<Value> values, bool wantsReply, quint64 serial = 1)
{
    Message m;
    m.serial = serial;
    m.selector = QLatin1String(selector);
    m.values = std::move(values);
    m.wantsReply = wantsReply;
    return encodeMessage(m)->bytes;
}

// Messages in one packet, as a connection sends those that queue up together.
QByteArray batchOf(const QList<QByteArray> &messages)
{
    wire::OutgoingBatch<QByteArray> batch;
    std::vector<FileHandle> none;
    for (const QByteArray &m : messages)
        EXPECT_TRUE(batch.add(m.constData(), std::size_t(m.size()), none));
    return QByteArray(batch.data(), qsizetype(batch.size()));
}

} // namespace

TEST_F(IpcConnection, MessagesSharingAPacketAreEachServedInOrder)
{
    NoteRecorder recorder;
    Server server(QStringLiteral("batch"), recorder.handler());
    QString error;
    FileHandle raw = socket::connectTo(server.listener.socketPath(), &error);
    ASSERT_TRUE(raw.isValid()) << qPrintable(error);
    const QByteArray packet = batchOf({encodedCall("note:", {Value(qint64(1))}, false),
                                       encodedCall("echo:", {Value(QStringLiteral("between"))}, true, 7),
                                       encodedCall("note:", {Value(qint64(2))}, false)});
    ASSERT_EQ(socket::sendPacket(raw.descriptor(), packet, {}, nullptr), socket::Result::Done);

    pollfd p{raw.descriptor(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 20000), 1); // a hang guard only
    QByteArray reply;
    std::vector<FileHandle> handles;
    ASSERT_EQ(socket::receivePacket(raw.descriptor(), reply, handles, &error), socket::Result::Done)
        << qPrintable(error);
    const auto answer = decodeMessage(reply, std::move(handles), &error);
    ASSERT_TRUE(answer) << qPrintable(error);
    EXPECT_EQ(answer->replyTo, 7u);
    ASSERT_EQ(answer->values.size(), 1);
    EXPECT_EQ(answer->values[0].as<QString>(), QStringLiteral("between"));
    ASSERT_TRUE(waitUntil([&] { return recorder.get().size() == 2; }));
    EXPECT_EQ(recorder.get(), (QList<qint64>{1, 2}));
    EXPECT_EQ(server.invalidated(), 0);
}

TEST_F(IpcConnection, BadInputClosesThatConnectionOnly)
{
    Server server(QStringLiteral("bad-input"));
    const QString path = server.listener.socketPath();
    const QByteArray note = encodedCall("note:", {Value(qint64(1))}, false);
    std::vector<FileHandle> nine;
    for (int i = 0; i < maximumDescriptorCount + 1; ++i)
        nine.push_back(FileHandle::adopt(::open("/dev/null", O_RDONLY | O_CLOEXEC)));
    struct Case
    {
        const char *name;
        QByteArray bytes;
        std::vector<FileHandle> handles;
    };
    const Case cases[] = {
        {"garbage", QByteArray("\x01\x09garbage"), {}},
        {"unknown selector", encodedCall("rm -rf:", {Value(QStringLiteral("x"))}, true), {}},
        {"wrong argument kind", encodedCall("echo:", {Value(qint64(1))}, true), {}},
        {"missing argument", encodedCall("echo:", {}, true), {}},
        {"reply expected where there is none", encodedCall("note:", {Value(qint64(1))}, true), {}},
        {"reply to no call", QByteArray("\x01\x02\x00" "\x01\0\0\0\0\0\0\0" "\x05\0\0\0\0\0\0\0" "\0\0\0\0" "\0\0", 25),
         {}},
        {"oversized", QByteArray(maximumMessageSize + 16, '\x01'), {}},
        {"too many descriptors", encodedCall("note:", {Value(qint64(1))}, false), nine},
        {"a batch with descriptors", batchOf({note, note}), {FileHandle::adopt(::open("/dev/null", O_RDONLY | O_CLOEXEC))}},
        {"a batch cut short", batchOf({note, note}).chopped(2), {}},
        {"a batch holding a bad message", batchOf({note, QByteArray("\x01\x09garbage")}), {}},
    };
    int closedBefore = server.invalidated();
    for (const auto &c : cases) {
        QString error;
        FileHandle raw = socket::connectTo(path, &error);
        ASSERT_TRUE(raw.isValid()) << qPrintable(error);
        ASSERT_EQ(socket::sendPacket(raw.descriptor(), c.bytes, c.handles, nullptr), socket::Result::Done) << c.name;
        EXPECT_TRUE(peerClosed(raw.descriptor())) << c.name;
        ASSERT_TRUE(waitUntil([&] { return server.invalidated() == closedBefore + 1; })) << c.name;
        closedBefore = server.invalidated();
    }
    // The listener and a well-behaved client go on.
    auto events = std::make_shared<Events>();
    auto good = client(QStringLiteral("bad-input"), events);
    call(*good, events, "echo:", {Value(QStringLiteral("still here"))});
    ASSERT_TRUE(waitUntil([&] { return !events->get().isEmpty(); }));
    EXPECT_EQ(events->get().first(), QStringLiteral("echo: still here"));
}

TEST_F(IpcConnection, AnOversizedSendFailsAloneAndABusySocketNeverBlocksTheSender)
{
    NoteRecorder recorder;
    Server server(QStringLiteral("busy"), recorder.handler());
    auto events = std::make_shared<Events>();
    auto c = client(QStringLiteral("busy"), events);
    call(*c, events, "echo:", {Value(QString(maximumMessageSize, u'x'))});
    ASSERT_TRUE(waitUntil([&] { return events->get().size() == 1; }));
    EXPECT_EQ(events->get().first(), errorEvent("echo:", Error::Code::SendFailed));

    // Far more than the socket buffer holds; the sends return at once and the rest waits in the outgoing queue.
    const QString big(40 * 1024, u'y');
    for (int i = 0; i < 300; ++i) {
        call(*c, events, "echo:", {Value(big + QString::number(i))});
        c->send(peer::testMethod("note:"), {Value(qint64(i))}, {}, {});
    }
    ASSERT_TRUE(waitUntil([&] { return events->get().size() == 301; }));
    EXPECT_EQ(events->get().last(), QStringLiteral("echo: ") + big + QStringLiteral("299"));
    ASSERT_TRUE(waitUntil([&] { return recorder.get().size() == 300; }));
    EXPECT_TRUE(c->isValid());
}

TEST_F(IpcConnection, InvalidatingFromTheMainThreadNeverWaitsForTheQueue)
{
    Server server(QStringLiteral("no-wait"));
    std::atomic<bool> handlerDone{false};
    std::atomic<bool> mainWorkDone{false};
    auto c = Connection::toService(QStringLiteral("no-wait"));
    c->setRemoteInterface(&peer::testInterface());
    // The invalidation handler waits for the main thread, as the application's handlers do.
    c->setInvalidationHandler([&] {
        dispatch::MainQueue::sync([&] { mainWorkDone = true; });
        handlerDone = true;
    });
    c->resume();
    std::atomic<bool> replied{false};
    c->send(peer::testMethod("echo:"), {Value(QStringLiteral("x"))}, [&](QList<Value>) { replied = true; }, {});
    ASSERT_TRUE(waitUntil([&] { return replied.load(); }));
    // The queue is held up on the main thread before invalidate() and the drop run there.
    c->queue().async([] { dispatch::MainQueue::sync([] {}); });
    c->invalidate();
    c.reset();
    ASSERT_TRUE(waitUntil([&] { return handlerDone.load(); }));
    EXPECT_TRUE(mainWorkDone);
}

TEST_F(IpcConnection, AnEndpointServesOneConnection)
{
    auto anonymous = Connection::makeAnonymous();
    ASSERT_TRUE(anonymous);
    anonymous->connection->setExportedInterface(&peer::testInterface());
    ASSERT_TRUE(anonymous->connection->setExportedObject(std::make_shared<peer::TestService>(&peer::serveStandard)));
    anonymous->connection->resume();
    Endpoint copy = anonymous->endpoint;

    auto events = std::make_shared<Events>();
    auto first = Connection::toEndpoint(anonymous->endpoint);
    first->setRemoteInterface(&peer::testInterface());
    first->resume();
    call(*first, events, "echo:", {Value(QStringLiteral("over the endpoint"))});
    call(*first, events, "optional:", {Value()});
    auto second = Connection::toEndpoint(copy);
    second->setRemoteInterface(&peer::testInterface());
    second->resume();
    call(*second, events, "echo:", {Value(QStringLiteral("again"))});
    ASSERT_TRUE(waitUntil([&] { return events->get().size() == 3; }));
    EXPECT_TRUE(events->get().contains(QStringLiteral("echo: over the endpoint")));
    EXPECT_TRUE(events->get().contains(QStringLiteral("optional: 1")));
    EXPECT_TRUE(events->get().contains(errorEvent("echo:", Error::Code::ConnectionFailed)));
    first->invalidate();
    anonymous->connection->invalidate();
}

TEST_F(IpcConnection, ExportedObjectsMustImplementTheInterface)
{
    class Other : public Object
    {
    };
    auto c = Connection::toService(QStringLiteral("unused"));
    EXPECT_FALSE(c->setExportedObject(std::make_shared<peer::TestService>(&peer::serveStandard)))
        << "no exported interface yet";
    c->setExportedInterface(&peer::testInterface());
    EXPECT_FALSE(c->setExportedObject(std::make_shared<Other>()));
    EXPECT_TRUE(c->setExportedObject(std::make_shared<peer::TestService>(&peer::serveStandard)));
}

// The owner that ends a connection lets go of its exported object then and there: an object whose last hold it is
// goes on the owner's thread while its loop still turns, not later on the connection's queue (where a main-thread
// object's release could come after the application's loop has stopped).
TEST_F(IpcConnection, InvalidatingLetsGoOfTheExportedObjectOnTheCallersThread)
{
    struct Watched : peer::TestService
    {
        explicit Watched(std::atomic<int> &goneOn) : TestService(&peer::serveStandard), goneOn(goneOn) {}
        ~Watched() override { goneOn = dispatch::MainQueue::isCurrent() ? 1 : 2; }
        std::atomic<int> &goneOn; // 1 on the main thread, 2 elsewhere
    };
    std::atomic<int> goneOn = 0;
    auto anonymous = Connection::makeAnonymous();
    ASSERT_TRUE(anonymous);
    anonymous->connection->setExportedInterface(&peer::testInterface());
    ASSERT_TRUE(anonymous->connection->setExportedObject(std::make_shared<Watched>(goneOn)));
    anonymous->connection->resume();
    auto peerSide = Connection::toEndpoint(anonymous->endpoint);
    peerSide->setRemoteInterface(&peer::testInterface());
    peerSide->resume();
    auto events = std::make_shared<Events>();
    call(*peerSide, events, "echo:", {Value(QStringLiteral("served"))});
    ASSERT_TRUE(waitUntil([&] { return events->get().size() == 1; }));
    // The call held the object too, until its work on the connection's queue was over.
    anonymous->connection->queue().sync([] {});

    anonymous->connection->invalidate();
    EXPECT_EQ(goneOn.load(), 1);
    peerSide->invalidate();
}

TEST_F(IpcConnection, TheServiceFolderAndNameAreChecked)
{
    QString error;
    Listener bad(QStringLiteral("../escape"));
    EXPECT_FALSE(bad.resume(&error));
    EXPECT_TRUE(error.contains(QStringLiteral("not a valid service name"))) << qPrintable(error);

    Server first(QStringLiteral("taken"));
    Listener second(QStringLiteral("taken"));
    EXPECT_FALSE(second.resume(&error));
    EXPECT_TRUE(error.contains(QStringLiteral("already listens"))) << qPrintable(error);
    // The probe that found the live listener hung up, which ended the connection it was given.
    EXPECT_TRUE(waitUntil([&] { return first.invalidated() == 1; }));

    // A stale socket file (its listener gone without cleaning up) is replaced.
    const QString stale = folder.path() + QStringLiteral("/stale.sock");
    {
        FileHandle leftover = socket::listenAt(stale, &error);
        ASSERT_TRUE(leftover.isValid());
    }
    Server replacing(QStringLiteral("stale"));
    EXPECT_TRUE(replacing.resumed);

    ASSERT_EQ(::chmod(QFile::encodeName(folder.path()).constData(), 0755), 0);
    Listener open(QStringLiteral("open-folder"));
    EXPECT_FALSE(open.resume(&error));
    EXPECT_TRUE(error.contains(QStringLiteral("not a private folder"))) << qPrintable(error);
    ::chmod(QFile::encodeName(folder.path()).constData(), 0700);
}

TEST(IpcServiceFolder, FallsBackToAPrivateFolderAndRefusesAnyOther)
{
    QTemporaryDir base;
    ASSERT_TRUE(base.isValid());
    const QString uid = QString::number(::geteuid());
    const QByteArray savedXdg = qgetenv("XDG_RUNTIME_DIR"), savedTmp = qgetenv("TMPDIR");
    const QByteArray savedOverride = qgetenv(socket::directoryOverrideVariable);
    qunsetenv(socket::directoryOverrideVariable);
    auto path = [&](const QString &relative) { return QFile::encodeName(base.path() + relative); };
    ASSERT_EQ(::mkdir(path(QStringLiteral("/xdg")).constData(), 0700), 0);
    for (const char *name : {"/symlinked", "/open", "/real"})
        ASSERT_EQ(::mkdir(path(QLatin1String(name)).constData(), 0700), 0);
    ASSERT_EQ(::symlink(path(QStringLiteral("/real")).constData(),
                        path(QStringLiteral("/symlinked/tarntunnel-") + uid).constData()),
              0);
    ASSERT_EQ(::mkdir(path(QStringLiteral("/open/tarntunnel-") + uid).constData(), 0755), 0);

    struct Case
    {
        const char *name;
        QString xdg, tmp;
        QString expected; // empty: refused
    };
    const Case cases[] = {
        {"runtime folder", base.path() + QStringLiteral("/xdg"), {}, base.path() + QStringLiteral("/xdg/tarn")},
        {"no runtime folder", {}, base.path(), base.path() + QStringLiteral("/tarntunnel-") + uid},
        {"relative runtime folder", QStringLiteral("run"), base.path(), base.path() + QStringLiteral("/tarntunnel-") + uid},
        {"a link in its place", {}, base.path() + QStringLiteral("/symlinked"), {}},
        {"a folder open to others", {}, base.path() + QStringLiteral("/open"), {}},
    };
    for (const auto &c : cases) {
        qputenv("XDG_RUNTIME_DIR", c.xdg.toUtf8());
        qputenv("TMPDIR", c.tmp.toUtf8());
        QString error;
        const auto folder = socket::serviceDirectory(&error);
        EXPECT_EQ(folder.value_or(QString()), c.expected) << c.name << ": " << qPrintable(error);
        if (folder) {
            struct stat st {};
            ASSERT_EQ(::lstat(QFile::encodeName(*folder).constData(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0700u) << c.name;
        }
    }
    qputenv("XDG_RUNTIME_DIR", savedXdg);
    qputenv("TMPDIR", savedTmp);
    if (!savedOverride.isEmpty())
        qputenv(socket::directoryOverrideVariable, savedOverride);
}
