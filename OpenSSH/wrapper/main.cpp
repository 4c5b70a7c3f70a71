// io.tarnssh.openssh: started by the helper with ("ssh", the helper's service name). It hands the helper an
// endpoint of its own and serves one ssh run on it.

#include "Misc/Dispatch/MainQueue.h"
#include "Misc/Dispatch/Timer.h"
#include "OpenSSH/SshRun.h"
#include "Platform/IPC/Connection.h"
#include "TarnXPC/MethodTable.h"
#include "TarnXPC/Protocols.h"

#include <QCoreApplication>
#include <QPointer>

#include <csignal>
#include <cstdio>

#include <unistd.h>

using namespace tarn;
using namespace std::chrono_literals;

namespace {

// The ssh process group to end when the helper ends this process with a signal.
volatile sig_atomic_t sshGroup = 0;

void endOnSignal(int signalNumber)
{
    if (sshGroup > 0)
        ::kill(-sshGroup, SIGTERM);
    std::signal(signalNumber, SIG_DFL);
    std::raise(signalNumber);
}

class Wrapper;

// SSHServiceProtocol on the endpoint; calls arrive on the connection's queue and are handed to the main thread.
class Service final : public xpc::SSHServiceProtocol
{
public:
    explicit Service(QPointer<Wrapper> wrapper) : m_wrapper(std::move(wrapper)) {}

    void runWith(QStringList argv, std::optional<ipc::FileHandle> fin, std::optional<ipc::FileHandle> fout,
                 std::optional<ipc::FileHandle> ferr, winsize gridSize, xpc::Environment environ) override;
    void terminate() override;
    void changeGridSize(winsize) override {} // stock ssh takes its grid size from a terminal only

private:
    QPointer<Wrapper> m_wrapper;
};

class Wrapper : public QObject
{
public:
    bool start(const QString &serviceName)
    {
        m_helper = ipc::Connection::toService(serviceName);
        m_helper->setRemoteInterface(&xpc::TarnHelperServiceProtocol::interface());
        QPointer<Wrapper> self(this);
        m_helper->setInvalidationHandler([self] { dispatch::MainQueue::async([self] { if (self) self->end(); }); });

        QString error;
        auto anonymous = ipc::Connection::makeAnonymous(&error);
        if (!anonymous) {
            std::fprintf(stderr, "io.tarnssh.openssh: cannot make an endpoint: %s\n", qPrintable(error));
            return false;
        }
        m_endpoint = anonymous->connection;
        m_endpoint->setExportedInterface(&xpc::SSHServiceProtocol::interface());
        m_endpoint->setExportedObject(std::make_shared<Service>(self));
        m_endpoint->setRemoteInterface(&xpc::SSHResponding::interface());
        m_endpoint->setInvalidationHandler([self] { dispatch::MainQueue::async([self] { if (self) self->end(); }); });
        m_endpoint->resume();

        m_helper->resume();
        auto helper = xpc::remoteProxy<xpc::TarnHelperServiceProtocol>(*m_helper, [self](const ipc::Error &e) {
            std::fprintf(stderr, "io.tarnssh.openssh: the helper cannot be reached: %s\n",
                         qPrintable(e.localizedDescription()));
            dispatch::MainQueue::async([self] { if (self) self->end(); });
        });
        helper->opensshDidLaunchWith(std::move(anonymous->endpoint));
        return true;
    }

    void run(openssh::SshRun::Setup setup)
    {
        if (m_run || m_ending) {
            std::fprintf(stderr, "io.tarnssh.openssh: a second run was refused\n");
            return;
        }
        auto responder = xpc::remoteProxy<xpc::SSHResponding>(*m_endpoint);
        m_run = new openssh::SshRun(responder, this);
        connect(m_run, &openssh::SshRun::finished, this, [this] {
            sshGroup = 0;
            // reportExit: is on its way; the application closes the endpoint when it has it. Leave in any case.
            m_quitGuard.startOneShot(5s, [] { QCoreApplication::exit(0); });
            if (m_ending)
                QCoreApplication::exit(0);
        });
        setup.sshProgram = QStringLiteral("/usr/bin/ssh");
        setup.askpassProgram = QCoreApplication::applicationDirPath() + u"/tarn-askpass";
        QString error;
        if (!m_run->start(std::move(setup), &error)) {
            // The reason becomes the session's status; the application closes the endpoint on the exit report.
            responder->reportLogWithLevel(openssh::level::fatal, error);
            responder->reportExit(255);
            m_ending = true;
            m_quitGuard.startOneShot(5s, [] { QCoreApplication::exit(1); });
            return;
        }
        sshGroup = m_run->pid();
    }

    void terminate()
    {
        if (m_run && m_run->isRunning())
            m_run->terminate();
        else if (!m_run)
            end();
    }

    // The application or the helper is gone: no ssh may outlive them.
    void end()
    {
        m_ending = true;
        if (m_run && m_run->isRunning())
            m_run->abandon();
        else
            QCoreApplication::exit(0);
    }

private:
    std::shared_ptr<ipc::Connection> m_helper;
    std::shared_ptr<ipc::Connection> m_endpoint;
    QPointer<openssh::SshRun> m_run;
    dispatch::Timer m_quitGuard;
    bool m_ending = false;
};

void Service::runWith(QStringList argv, std::optional<ipc::FileHandle> fin, std::optional<ipc::FileHandle> fout,
                      std::optional<ipc::FileHandle> ferr, winsize, xpc::Environment environ)
{
    openssh::SshRun::Setup setup{std::move(argv), std::move(fin), std::move(fout), std::move(ferr),
                                 std::move(environ), {}, {}};
    dispatch::MainQueue::async([wrapper = m_wrapper, setup = std::move(setup)]() mutable {
        if (wrapper)
            wrapper->run(std::move(setup));
    });
}

void Service::terminate()
{
    dispatch::MainQueue::async([wrapper = m_wrapper] {
        if (wrapper)
            wrapper->terminate();
    });
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 3 || std::strcmp(argv[1], "ssh") != 0) {
        std::fprintf(stderr, "usage: io.tarnssh.openssh ssh SERVICE-NAME\n");
        return 2;
    }
    for (int signalNumber : {SIGTERM, SIGINT, SIGHUP})
        std::signal(signalNumber, endOnSignal);
    std::signal(SIGPIPE, SIG_IGN);

    Wrapper wrapper;
    if (!wrapper.start(QString::fromLocal8Bit(argv[2])))
        return 1;
    return app.exec();
}
