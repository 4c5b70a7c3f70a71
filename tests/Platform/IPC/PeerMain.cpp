// The peer program of the cross-process tests.
//   ipc_peer serve <service>               serves the test interface on a named service
//   ipc_peer raw-call <socket path> [uid]  (as `uid`, when given) sends "echo:" over a plain socket and says
//                                          "reply", "closed" or "unreachable"
//   ipc_peer endpoint [uid]                (as `uid`, when given) serves the test interface on a new endpoint
//                                          and sends the endpoint over descriptor 3
// It says "ready" once it serves, and ends when killed or, for "raw-call", when the call is over.
#include "Platform/IPC/Connection.h"
#include "Platform/IPC/Listener.h"
#include "Platform/IPC/Message.h"
#include "Platform/IPC/Socket.h"
#include "tests/Platform/IPC/TestInterface.h"

#include <QCoreApplication>

#include <cstdio>

#include <grp.h>
#include <poll.h>
#include <unistd.h>

using namespace tarn::ipc;

namespace {

void say(const char *line)
{
    std::printf("%s\n", line);
    std::fflush(stdout);
}

bool becomeUser(const QStringList &args, int index)
{
    if (args.size() <= index)
        return true;
    const auto uid = static_cast<uid_t>(args[index].toUInt());
    return ::setgroups(0, nullptr) == 0 && ::setgid(uid) == 0 && ::setuid(uid) == 0;
}

std::shared_ptr<Object> standardService()
{
    return std::make_shared<test::TestService>(&test::serveStandard);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString mode = args.value(1);

    if (mode == u"serve") {
        static Listener listener(args.value(2));
        listener.setAcceptHandler([](const std::shared_ptr<Connection> &c) {
            c->setExportedInterface(&test::testInterface());
            c->setExportedObject(standardService());
            c->resume();
            return true;
        });
        QString error;
        if (!listener.resume(&error)) {
            say(qPrintable(error));
            return 1;
        }
        say("ready");
        return app.exec();
    }
    if (mode == u"raw-call") {
        // A plain socket, so that the listener's own check is what refuses a foreign peer.
        if (!becomeUser(args, 3))
            return 2;
        FileHandle socket = socket::connectTo(args.value(2), nullptr);
        if (!socket.isValid()) {
            say("unreachable");
            return 0;
        }
        Message call;
        call.serial = 1;
        call.wantsReply = true;
        call.selector = QStringLiteral("echo:");
        call.values = {Value(QStringLiteral("ping"))};
        const auto encoded = encodeMessage(call);
        socket::sendPacket(socket.descriptor(), encoded->bytes, {}, nullptr);
        pollfd p{socket.descriptor(), POLLIN, 0};
        ::poll(&p, 1, 20000); // a hang guard only
        QByteArray bytes;
        std::vector<FileHandle> handles;
        say(socket::receivePacket(socket.descriptor(), bytes, handles, nullptr) == socket::Result::Done ? "reply"
                                                                                                      : "closed");
        return 0;
    }
    if (mode == u"endpoint") {
        if (!becomeUser(args, 2))
            return 2;
        auto anonymous = Connection::makeAnonymous();
        if (!anonymous)
            return 1;
        anonymous->connection->setExportedInterface(&test::testInterface());
        anonymous->connection->setExportedObject(standardService());
        anonymous->connection->setInvalidationHandler([] { ::_exit(0); });
        anonymous->connection->resume();
        if (socket::sendPacket(3, "endpoint", {anonymous->endpoint.handle()}, nullptr) != socket::Result::Done)
            return 1;
        anonymous->endpoint = Endpoint();
        say("ready");
        return app.exec();
    }
    return 64;
}
