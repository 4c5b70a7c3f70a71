// A stand-in for the ssh wrapper in the helper's tests: started by the helper with the kind and the service name, it
// records its start, connects back, hands over an endpoint and serves a scripted run on it. What it does is chosen
// by the environment variable TARN_FAKE_OPENSSH_MODE:
//   serve (default)  hand back the endpoint; runWith writes "ran <argv>" to its output handle and reports a verbose
//                    line "served", connected and exit 0; terminate ends it
//   stubborn         as serve, with SIGTERM ignored
//   crash-with-message  writes a line to standard error and dies by SIGKILL
//   with-children    as serve, with a shell and its child running in a process group of their own, as ssh and its
//                    ProxyCommand run under the wrapper
// It ends when its connection to the helper ends. TARN_FAKE_OPENSSH_RECORD names a file that gets one line per start:
// "<pid> <arguments...>"; TARN_FAKE_OPENSSH_SERVED one that gets "<pid>" for each run asked of it.

#include "Misc/ChildProcess.h"
#include "Platform/IPC/Connection.h"
#include "TarnXPC/MethodTable.h"
#include "TarnXPC/Protocols.h"

#include <QCoreApplication>
#include <QFile>

#include <csignal>
#include <cstdio>
#include <optional>

#include <unistd.h>

using namespace tarn;

namespace {

void record(const char *variable, const QStringList &words)
{
    QFile file(qEnvironmentVariable(variable));
    if (file.fileName().isEmpty() || !file.open(QIODevice::Append))
        return;
    file.write((QStringList{QString::number(::getpid())} + words).join(u' ').toUtf8() + '\n');
}

class FakeSSHService final : public xpc::SSHServiceProtocol
{
public:
    explicit FakeSSHService(std::weak_ptr<ipc::Connection> connection) : m_connection(std::move(connection)) {}

    void runWith(QStringList argv, std::optional<xpc::FileHandle>, std::optional<xpc::FileHandle> fout,
                 std::optional<xpc::FileHandle>, winsize, xpc::Environment) override
    {
        record("TARN_FAKE_OPENSSH_SERVED", {});
        if (fout) {
            const QByteArray line = "ran " + argv.join(u' ').toUtf8() + '\n';
            [[maybe_unused]] const auto written = ::write(fout->descriptor(), line.constData(), size_t(line.size()));
        }
        const auto connection = m_connection.lock();
        if (!connection)
            return;
        if (const auto responder = xpc::remoteProxy<xpc::SSHResponding>(*connection)) {
            responder->reportLogWithLevel(4, QStringLiteral("served\n"));
            responder->reportConnected();
            responder->reportExit(0);
        }
    }
    void terminate() override { QCoreApplication::exit(0); }
    void changeGridSize(winsize) override {}

private:
    std::weak_ptr<ipc::Connection> m_connection;
};

} // namespace

int main(int argc, char **argv)
{
    ::signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments().mid(1);
    record("TARN_FAKE_OPENSSH_RECORD", arguments);
    if (arguments.size() != 2)
        return 2;
    const QString mode = qEnvironmentVariable("TARN_FAKE_OPENSSH_MODE", QStringLiteral("serve"));
    if (mode == QLatin1String("crash-with-message")) {
        std::fputs("ssh: Could not resolve hostname nowhere\n", stderr);
        std::fflush(stderr);
        ::kill(::getpid(), SIGKILL);
    }
    if (mode == QLatin1String("stubborn"))
        ::signal(SIGTERM, SIG_IGN);
    std::optional<ChildProcess> children;
    if (mode == QLatin1String("with-children")) {
        ChildProcessOptions options;
        options.program = QStringLiteral("/bin/sh");
        options.arguments = {options.program, QStringLiteral("-c"), QStringLiteral("sleep 1000 & wait")};
        options.grouping = ChildProcessOptions::Grouping::ProcessGroup;
        children = ChildProcess::spawn(options);
        if (!children)
            return 4;
    }

    auto anonymous = ipc::Connection::makeAnonymous();
    if (!anonymous)
        return 3;
    const auto &run = anonymous->connection;
    run->setExportedInterface(&xpc::SSHServiceProtocol::interface());
    run->setExportedObject(std::make_shared<FakeSSHService>(run));
    run->setRemoteInterface(&xpc::SSHResponding::interface());
    run->resume();

    const auto helper = ipc::Connection::toService(arguments[1]);
    helper->setRemoteInterface(&xpc::TarnHelperServiceProtocol::interface());
    helper->setInvalidationHandler([] { QMetaObject::invokeMethod(qApp, [] { QCoreApplication::exit(0); }); });
    helper->resume();
    xpc::remoteProxy<xpc::TarnHelperServiceProtocol>(*helper)->opensshDidLaunchWith(anonymous->endpoint);
    anonymous->endpoint = ipc::Endpoint();
    return app.exec();
}
