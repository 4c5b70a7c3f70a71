/*
 * Builds the interface that both the tests and the peer program serve, and the standard way of
 * serving it. entry() turns a selector into a Method whose invoke casts the exported object to
 * TestService and passes the call to its handler. serveStandard() is what such a handler does for
 * each selector. The endpoint selectors chain through relay(), which opens a second connection,
 * calls across it and answers the first call with whether a reply came back.
 */
#include "tests/Platform/IPC/TestInterface.h"

#include "Platform/IPC/Connection.h"

#include <QByteArray>

#include <fcntl.h>
#include <unistd.h>

namespace tarn::ipc::test {

namespace {

// An empty `reply` makes a one-way method; a present one, even with no parameters, sets hasReply.
Method entry(const char *selector, QList<Parameter> arguments, std::optional<QList<Parameter>> reply = {})
{
    Method m;
    m.selector = QLatin1String(selector);
    m.arguments = std::move(arguments);
    m.hasReply = reply.has_value();
    m.reply = reply.value_or(QList<Parameter>{});
    // The selector is captured by value, so each method's invoke names its own selector. The
    // static_cast depends on the interface's validator below accepting only TestService objects.
    m.invoke = [name = m.selector](Object &object, QList<Value> &&values, ReplyFunction reply) {
        static_cast<TestService &>(object).handler(name, values, reply);
    };
    return m;
}

// Sends `selector` with `argument` on a new connection and answers `reply` with whether a reply came back.
void relay(std::shared_ptr<Connection> connection, const char *selector, Value argument, const ReplyFunction &reply)
{
    connection->setRemoteInterface(&testInterface());
    connection->resume();
    connection->send(
        testMethod(selector), {std::move(argument)},
        [connection, reply](QList<Value>) {
            reply({Value(true)});
            connection->invalidate();
        },
        [reply](const Error &) { reply({Value(false)}); });
}

} // namespace

const Interface &testInterface()
{
    // A function-local static, so the interface is built once, on the first call.
    static const Interface interface(
        QStringLiteral("TestInterface"), {},
        {
            entry("echo:", {{Kind::String}}, QList<Parameter>{{Kind::String}}),
            entry("note:", {{Kind::Int64}}),
            entry("hang", {}, QList<Parameter>{{Kind::Bool}}),
            entry("twice:", {{Kind::String}}, QList<Parameter>{{Kind::String}}),
            entry("writeTo:text:", {{Kind::FileHandle}, {Kind::String}}, QList<Parameter>{{Kind::Bool}}),
            entry("pipeWithText:", {{Kind::String}}, QList<Parameter>{{Kind::FileHandle}}),
            entry("forwardEndpoint:toService:", {{Kind::Endpoint}, {Kind::String}}, QList<Parameter>{{Kind::Bool}}),
            entry("connectEndpoint:", {{Kind::Endpoint}}, QList<Parameter>{{Kind::Bool}}),
            entry("hello:", {{Kind::Int64}}, QList<Parameter>{{Kind::Int64}}),
            entry("optional:", {{Kind::String, true}}, QList<Parameter>{{Kind::Bool}}),
        },
        [](const Object &object) { return dynamic_cast<const TestService *>(&object) != nullptr; }, {});
    return interface;
}

const Method &testMethod(const char *selector)
{
    // The result is not checked before it is dereferenced, so the selector must be one of those
    // listed above.
    return *testInterface().method(QLatin1String(selector));
}

void serveStandard(const QString &selector, QList<Value> &arguments, const ReplyFunction &reply)
{
    if (selector == u"echo:") {
        reply({arguments[0]});
    } else if (selector == u"twice:") {
        // "twice:" answers one call with two replies: " 1" first, then " 2".
        reply({Value(arguments[0].as<QString>() + QStringLiteral(" 1"))});
        reply({Value(arguments[0].as<QString>() + QStringLiteral(" 2"))});
    } else if (selector == u"writeTo:text:") {
        const QByteArray text = arguments[1].as<QString>().toUtf8();
        const int fd = arguments[0].as<FileHandle>().descriptor();
        // A short write counts as failure, and the reply is false.
        reply({Value(::write(fd, text.constData(), text.size()) == text.size())});
    } else if (selector == u"pipeWithText:") {
        int fds[2];
        // If the pipe cannot be made or the write falls short, no reply is sent at all.
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return;
        const QByteArray text = arguments[0].as<QString>().toUtf8();
        if (::write(fds[1], text.constData(), text.size()) != text.size())
            return;
        ::close(fds[1]);
        reply({Value(FileHandle::adopt(fds[0]))});
    } else if (selector == u"forwardEndpoint:toService:") {
        // The endpoint goes to the named service's "connectEndpoint:". That service connects to it
        // and sends "hello:" with its process id, and each step answers with whether the next one
        // was replied to.
        relay(Connection::toService(arguments[1].as<QString>()), "connectEndpoint:", arguments[0], reply);
    } else if (selector == u"connectEndpoint:") {
        relay(Connection::toEndpoint(arguments[0].take<Endpoint>()), "hello:", Value(qint64(::getpid())), reply);
    } else if (selector == u"hello:") {
        reply({Value(qint64(::getpid()))});
    } else if (selector == u"optional:") {
        // True exactly when the optional argument arrived absent.
        reply({Value(arguments[0].isNull())});
    }
}

} // namespace tarn::ipc::test
