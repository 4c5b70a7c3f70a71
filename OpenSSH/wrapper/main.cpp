// io.tarnssh.openssh: started by the helper with ("ssh", the helper's service name). It hands the helper an
// endpoint of its own and serves one ssh run on it.

#include "Misc/Dispatch/MainQueue.h"
#include "Misc/Dispatch/Timer.h"
#include "Misc/UniqueFd.h"
#include "OpenSSH/SshRun.h"
#include "Platform/IPC/Connection.h"
#include "TarnXPC/MethodTable.h"
#include "TarnXPC/Protocols.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <cstring>

#include <sys/signalfd.h>
#include <unistd.h>

using namespace tarn;
using namespace std::chrono_literals;

namespace {

// What this process exits with when it ends before it was asked for a run: the helper could not be reached, or
// went away before the application came.
constexpr int noRunStatus = 1;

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
        const auto lost = [self] {
            dispatch::MainQueue::async([self] {
                if (self)
                    self->connectionLost();
            });
        };
        m_helper->setInvalidationHandler(lost);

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
        m_endpoint->setInvalidationHandler(lost);
        m_endpoint->resume();

        // Queued before the connection starts: should the helper be unreachable, the message's error is then told
        // before the connection's end, and before the endpoint it carries closes.
        auto helper = xpc::remoteProxy<xpc::TarnHelperServiceProtocol>(*m_helper, [self](const ipc::Error &e) {
            std::fprintf(stderr, "io.tarnssh.openssh: the helper cannot be reached: %s\n",
                         qPrintable(e.localizedDescription()));
            dispatch::MainQueue::async([self] { if (self) self->end(noRunStatus); });
        });
        helper->opensshDidLaunchWith(std::move(anonymous->endpoint));
        m_helper->resume();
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
            // reportExit: is on its way; the application closes the endpoint when it has it. Leave in any case.
            m_quitGuard.startOneShot(5s, [this] { leave(0); });
            if (m_ending)
                leave(0);
        });
        setup.sshProgram = QStringLiteral("/usr/bin/ssh");
        setup.askpassProgram = QCoreApplication::applicationDirPath() + u"/tarn-askpass";
        setup.answerKeyModule =
            QCoreApplication::applicationDirPath() + u'/' + QLatin1StringView(openssh::answerKeyModuleName);
        QString error;
        if (!m_run->start(std::move(setup), &error)) {
            // The reason becomes the session's status; the application closes the endpoint on the exit report.
            responder->reportLogWithLevel(openssh::level::fatal, error);
            responder->reportExit(255);
            m_ending = true;
            m_quitGuard.startOneShot(5s, [this] { leave(1); });
            return;
        }
    }

    void terminate()
    {
        if (m_run && m_run->isRunning())
            m_run->terminate();
        else if (!m_run)
            end();
    }

    // The application or the helper is gone, or this process was asked to stop: no ssh may outlive it. The run
    // ends (ssh's group gets SIGTERM, then SIGKILL) and takes its folder along; then this process leaves.
    void end(int status = 0)
    {
        m_ending = true;
        if (m_run && m_run->isRunning())
            m_run->abandon();
        else
            leave(status);
    }

private:
    // The helper or the application has gone. Before a run was asked for, that is a failed start (when the helper
    // cannot be reached, its connection ends and the endpoint sent through it closes, after the error was told).
    void connectionLost() { end(m_run ? 0 : noRunStatus); }

    // The first status given counts: several ends may be on their way on the main queue at once.
    void leave(int status)
    {
        if (!m_leaving) {
            m_leaving = true;
            m_status = status;
        }
        QCoreApplication::exit(m_status);
    }

    std::shared_ptr<ipc::Connection> m_helper;
    std::shared_ptr<ipc::Connection> m_endpoint;
    QPointer<openssh::SshRun> m_run;
    dispatch::Timer m_quitGuard;
    bool m_ending = false;
    bool m_leaving = false;
    int m_status = 0;
};

void Service::runWith(QStringList argv, std::optional<ipc::FileHandle> fin, std::optional<ipc::FileHandle> fout,
                      std::optional<ipc::FileHandle> ferr, winsize, xpc::Environment environ)
{
    openssh::SshRun::Setup setup{std::move(argv), std::move(fin), std::move(fout), std::move(ferr),
                                 std::move(environ), {}, {}, {}};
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
    // Blocked before any thread exists, so that every thread inherits the mask and the stop signals reach only the
    // signal descriptor read on the main loop: the run then ends in order and removes its folder.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    for (int signalNumber : {SIGTERM, SIGINT, SIGHUP})
        sigaddset(&stopSignals, signalNumber);
    ::pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    QCoreApplication app(argc, argv);
    if (argc != 3 || std::strcmp(argv[1], "ssh") != 0) {
        std::fprintf(stderr, "usage: io.tarnssh.openssh ssh SERVICE-NAME\n");
        return 2;
    }
    const UniqueFd stopSignalFd(::signalfd(-1, &stopSignals, SFD_CLOEXEC | SFD_NONBLOCK));
    if (!stopSignalFd) {
        std::fprintf(stderr, "io.tarnssh.openssh: cannot watch for stop signals\n");
        return 1;
    }

    int status;
    {
        Wrapper wrapper;
        QSocketNotifier stopNotifier(stopSignalFd.get(), QSocketNotifier::Read);
        QObject::connect(&stopNotifier, &QSocketNotifier::activated, &wrapper, [&] {
            signalfd_siginfo info;
            while (::read(stopSignalFd.get(), &info, sizeof info) == ssize_t(sizeof info))
                wrapper.end();
        });
        if (!wrapper.start(QString::fromLocal8Bit(argv[2])))
            return 1;
        status = app.exec();
    }
    // The run has ended and its folder is gone. A connection's thread may still be finishing its last work, which
    // nobody waits for any more: leave now, rather than tear Qt down under that thread.
    std::fflush(nullptr);
    ::_exit(status);
}
