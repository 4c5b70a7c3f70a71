// The wire peer of programs without Qt (one poll loop, no threads) against the Qt side's Connection: calls both
// ways, replies routed by serial, descriptors in calls and replies, text that is not UTF-8, and either side's end.

#include "Misc/Dispatch/SerialQueue.h"
#include "Platform/IPC/Connection.h"
#include "Platform/IPC/Wire/Peer.h"
#include "Platform/IPC/Wire/Socket.h"
#include "TestSupport.h"
#include "tests/Platform/IPC/TestInterface.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include <fcntl.h>
#include <unistd.h>

using namespace tarn;
using namespace tarn::ipc;
using namespace std::chrono_literals;
using wire::Peer;

namespace {

// The methods of the test interface that these cases use, as the plain side describes them.
namespace signature {
using wire::parameters;
inline constexpr wire::MethodSignature echo{"echo:", parameters<Kind::String>, true, parameters<Kind::String>};
inline constexpr wire::MethodSignature note{"note:", parameters<Kind::Int64>};
inline constexpr wire::MethodSignature writeTo{"writeTo:text:", parameters<Kind::FileHandle, Kind::String>, true,
                                               parameters<Kind::Bool>};
inline constexpr wire::MethodSignature pipeWithText{"pipeWithText:", parameters<Kind::String>, true,
                                                    parameters<Kind::FileHandle>};
inline constexpr wire::MethodSignature hang{"hang", parameters<>, true, parameters<Kind::Bool>};
inline constexpr const wire::MethodSignature *methods[] = {&echo, &note, &writeTo, &pipeWithText, &hang};
inline constexpr wire::InterfaceSignature interface{"TestInterface", {}, methods};
} // namespace signature

std::string readAll(int fd)
{
    std::string text;
    char buffer[256];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, std::size_t(n));
    return text;
}

class PeerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string error;
        auto pair = wire::makePair(&error);
        ASSERT_TRUE(pair) << error;
        m_peer = std::make_unique<Peer>(m_loop, std::move(pair->first), &signature::interface, &signature::interface);
        m_peer->setEndHandler([this](const std::string &reason) { m_endReason = reason; });

        m_qt = Connection::toEndpoint(Endpoint(std::move(pair->second)));
        m_qt->setExportedInterface(&ipc::test::testInterface());
        m_qt->setExportedObject(std::make_shared<ipc::test::TestService>(
            [this](const QString &selector, QList<Value> &arguments, const ReplyFunction &reply) {
                if (selector == u"note:") {
                    std::lock_guard lock(m_mutex);
                    m_notes.push_back(arguments[0].as<qint64>());
                    return;
                }
                if (selector == u"echo:" && arguments[0].as<QString>() == u"hold") {
                    std::lock_guard lock(m_mutex);
                    m_held = reply;
                    return;
                }
                ipc::test::serveStandard(selector, arguments, reply);
            }));
        m_qt->setRemoteInterface(&ipc::test::testInterface());
        m_qt->setInvalidationHandler([this] { m_qtEnded = true; });
        m_qt->resume();
        m_peer->start();
    }

    void TearDown() override
    {
        m_qt->invalidate();
        // The invalidation handler runs later on the connection's queue and writes into this fixture.
        EXPECT_TRUE(tarn::test::waitUntil([this] { return m_qtEnded.load(); }));
        m_peer.reset();
    }

    // Runs the plain side's loop until `done`, for at most 20 seconds (a hang guard only).
    bool loopUntil(const std::function<bool()> &done)
    {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            m_loop.runOnce(10ms);
        }
        return true;
    }

    plain::PollLoop m_loop;
    std::unique_ptr<Peer> m_peer;
    std::optional<std::string> m_endReason;
    std::shared_ptr<Connection> m_qt;
    std::atomic<bool> m_qtEnded = false;
    std::mutex m_mutex;
    std::vector<qint64> m_notes;
    ReplyFunction m_held;
};

TEST_F(PeerTest, CallsToTheQtSideGetTheirOwnRepliesAndCarryDescriptors)
{
    // Two calls outstanding at once, answered out of order: each reply reaches its own call.
    std::vector<std::string> replies;
    ASSERT_TRUE(m_peer->call(signature::echo, {std::string("hold")}, [&](Peer::Values values) {
        replies.push_back("held " + values[0].as<std::string>());
    }));
    ASSERT_TRUE(m_peer->call(signature::echo, {std::string("héllo ✓")}, [&](Peer::Values values) {
        replies.push_back(values[0].as<std::string>());
    }));
    ASSERT_TRUE(loopUntil([&] { return replies.size() == 1; }));
    {
        std::lock_guard lock(m_mutex);
        ASSERT_TRUE(m_held);
        m_held({Value(QStringLiteral("late"))});
    }
    ASSERT_TRUE(loopUntil([&] { return replies.size() == 2; }));
    EXPECT_EQ(replies, (std::vector<std::string>{"héllo ✓", "held late"}));

    // One-way calls keep their order.
    for (qint64 n : {1, 2, 3})
        ASSERT_TRUE(m_peer->call(signature::note, {wire::Int64(n)}));
    ASSERT_TRUE(tarn::test::waitUntil([&] {
        std::lock_guard lock(m_mutex);
        return m_notes.size() == 3;
    }));
    EXPECT_EQ(m_notes, (std::vector<qint64>{1, 2, 3}));

    // A descriptor goes with a call; another comes back in a reply.
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    const FileHandle readEnd = FileHandle::adopt(fds[0]);
    std::optional<bool> written;
    ASSERT_TRUE(m_peer->call(signature::writeTo, {FileHandle::adopt(fds[1]), std::string("through the pipe")},
                             [&](Peer::Values values) { written = values[0].as<bool>(); }));
    ASSERT_TRUE(loopUntil([&] { return written.has_value(); }));
    EXPECT_TRUE(*written);
    EXPECT_EQ(readAll(readEnd.descriptor()), "through the pipe"); // every copy of the write end has closed
    FileHandle piped;
    ASSERT_TRUE(m_peer->call(signature::pipeWithText, {std::string("from Qt")},
                             [&](Peer::Values values) { piped = values[0].take<FileHandle>(); }));
    ASSERT_TRUE(loopUntil([&] { return piped.isValid(); }));
    EXPECT_EQ(readAll(piped.descriptor()), "from Qt");
    EXPECT_FALSE(m_endReason);
}

TEST_F(PeerTest, CallsFromTheQtSideAreServedByMethodAndAnswered)
{
    std::vector<std::string> served;
    m_peer->setCallHandler([&](const wire::MethodSignature &method, Peer::Values arguments, Peer::Reply reply) {
        served.push_back(std::string(method.selector));
        if (&method == &signature::echo) {
            reply({arguments[0].as<std::string>() + " back"});
            reply({std::string("a second reply is never sent")});
        } else if (&method == &signature::writeTo) {
            const std::string text = arguments[1].as<std::string>();
            reply({::write(arguments[0].as<FileHandle>().descriptor(), text.data(), text.size())
                   == ssize_t(text.size())});
        }
    });
    std::mutex mutex;
    QStringList replies;
    const auto record = [&](QList<Value> values) {
        std::lock_guard lock(mutex);
        replies.append(values[0].kind() == Kind::Bool ? QStringLiteral("bool %1").arg(values[0].as<bool>())
                                                      : values[0].as<QString>());
    };
    m_qt->send(ipc::test::testMethod("echo:"), {Value(QStringLiteral("ü"))}, record, {});
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    const FileHandle readEnd = FileHandle::adopt(fds[0]);
    m_qt->send(ipc::test::testMethod("writeTo:text:"),
               {Value(FileHandle::adopt(fds[1])), Value(QStringLiteral("written"))}, record, {});
    const auto repliesSoFar = [&] {
        std::lock_guard lock(mutex);
        return replies.size();
    };
    ASSERT_TRUE(loopUntil([&] { return repliesSoFar() == 2; }));
    EXPECT_EQ(served, (std::vector<std::string>{"echo:", "writeTo:text:"}));
    EXPECT_EQ(replies, (QStringList{QStringLiteral("ü back"), QStringLiteral("bool 1")}));
    EXPECT_EQ(readAll(readEnd.descriptor()), "written");
    // The second reply to the same call was never sent: the Qt side would have ended the connection for it.
    m_loop.runOnce(50ms);
    EXPECT_FALSE(m_qtEnded);
    EXPECT_FALSE(m_endReason);
}

TEST_F(PeerTest, BurstsGoManyToAPacketEitherWayAndKeepTheirOrder)
{
    // More than the socket holds, sent before the plain side's loop runs: what waits goes out in shared packets.
    constexpr qint64 count = 5000;
    for (qint64 n = 0; n < count; ++n)
        ASSERT_TRUE(m_peer->call(signature::note, {wire::Int64(n)}));
    const auto notesSoFar = [this] {
        std::lock_guard lock(m_mutex);
        return m_notes.size();
    };
    ASSERT_TRUE(loopUntil([&] { return notesSoFar() == std::size_t(count); }));
    for (qint64 n = 0; n < count; ++n)
        ASSERT_EQ(m_notes[std::size_t(n)], n);

    // Sent on the Qt side's queue, a burst waits for the queue's flush and goes in shared packets too; a call in
    // its middle keeps its place.
    std::vector<qint64> served;
    m_peer->setCallHandler([&](const wire::MethodSignature &method, Peer::Values arguments, Peer::Reply reply) {
        if (&method == &signature::note) {
            served.push_back(arguments[0].as<wire::Int64>());
        } else if (&method == &signature::echo) {
            served.push_back(-1);
            reply({arguments[0].as<std::string>()});
        }
    });
    std::atomic<bool> answered = false;
    m_qt->queue().sync([&] {
        for (qint64 n = 0; n < count; ++n) {
            m_qt->send(ipc::test::testMethod("note:"), {Value(n)}, {}, {});
            if (n == count / 2)
                m_qt->send(ipc::test::testMethod("echo:"), {Value(QStringLiteral("middle"))},
                           [&](QList<Value>) { answered = true; }, {});
        }
    });
    ASSERT_TRUE(loopUntil([&] { return served.size() == std::size_t(count) + 1 && answered; }));
    for (qint64 n = 0, i = 0; n < count; ++n, ++i) {
        ASSERT_EQ(served[std::size_t(i)], n);
        if (n == count / 2) {
            ASSERT_EQ(served[std::size_t(++i)], -1);
        }
    }
    EXPECT_FALSE(m_endReason);
    EXPECT_FALSE(m_qtEnded);
}

TEST_F(PeerTest, TextThatIsNotUtf8ArrivesWithReplacementCharacters)
{
    std::optional<std::string> echoed;
    ASSERT_TRUE(m_peer->call(signature::echo, {std::string("a\xff" "b\xc3")},
                             [&](Peer::Values values) { echoed = values[0].as<std::string>(); }));
    ASSERT_TRUE(loopUntil([&] { return echoed.has_value(); }));
    EXPECT_EQ(*echoed, "a\xef\xbf\xbd" "b\xef\xbf\xbd");
    EXPECT_EQ(wire::validUtf8("ok ✓ \xed\xa0\x80"), "ok ✓ \xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");
    EXPECT_FALSE(m_endReason);
}

TEST_F(PeerTest, EitherSidesEndIsTheOthersEnd)
{
    // The Qt side goes: the plain side hears of it once, and a reply still outstanding never comes.
    bool replied = false;
    ASSERT_TRUE(m_peer->call(signature::hang, {}, [&](Peer::Values) { replied = true; }));
    m_qt->invalidate();
    ASSERT_TRUE(loopUntil([&] { return m_endReason.has_value(); }));
    EXPECT_FALSE(replied);
    EXPECT_FALSE(m_peer->isOpen());
    std::string error;
    EXPECT_FALSE(m_peer->call(signature::note, {wire::Int64(1)}, {}, &error));
    EXPECT_FALSE(error.empty());
}

TEST_F(PeerTest, ThePlainSidesCloseOrABadMessageEndsTheConnection)
{
    struct Row
    {
        const char *name;
        std::function<void()> act;
    };
    const Row rows[] = {
        {"closed", [this] { m_peer->close(); }},
        // A call that the plain side's interface does not have: the plain side ends the connection.
        {"unknown call", [this] { m_qt->send(ipc::test::testMethod("optional:"), {Value()}, {}, {}); }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        ASSERT_TRUE(tarn::test::waitUntil([&] { return m_qtEnded.load(); })); // the last connection has told its end
        m_qtEnded = false;
        m_endReason.reset();
        SetUp();
        row.act();
        ASSERT_TRUE(loopUntil([&] { return m_qtEnded.load(); }));
        if (std::string_view(row.name) == "closed") {
            m_loop.runOnce(0ms); // whatever the close left due
            EXPECT_FALSE(m_endReason);
        } else {
            EXPECT_TRUE(loopUntil([&] { return m_endReason.has_value(); }));
        }
    }
}

} // namespace
