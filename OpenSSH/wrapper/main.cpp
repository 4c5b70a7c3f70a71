// io.tarnssh.openssh: started by the helper with ("ssh", the helper's service name). It hands the helper an
// endpoint of its own and serves one ssh run on it. One thread and one poll loop, without Qt: one of these runs for
// every tunnel.

#include "Misc/Plain/PollLoop.h"
#include "Misc/Plain/ProgramIdentity.h"
#include "Misc/Plain/UniqueFd.h"
#include "OpenSSH/AnswerKey.h"
#include "OpenSSH/SshRun.h"
#include "Platform/IPC/Wire/Peer.h"
#include "Platform/IPC/Wire/Socket.h"
#include "TarnXPC/Signatures.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <limits.h>
#include <sys/signalfd.h>
#include <poll.h>
#include <unistd.h>

using namespace tarn;
using namespace std::chrono_literals;
namespace signatures = tarn::xpc::signatures;
using ipc::wire::Peer;

namespace {

// What this process exits with when it ends before it was asked for a run: the helper could not be reached, or
// went away before the application came.
constexpr int noRunStatus = 1;
// How long reports still queued for the application may take to leave when this process ends.
constexpr auto lastWordsWait = 1000ms;

// The folder of this program, where tarn-askpass and the answer-key module are.
std::string programFolder()
{
    char path[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return ".";
    const std::string self(path, std::size_t(n));
    const std::size_t slash = self.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string("/") : self.substr(0, slash);
}

class Wrapper
{
public:
    explicit Wrapper(plain::PollLoop &loop) : m_loop(loop), m_quitGuard(loop) {}

    // Hands the helper the endpoint; false, having said why, when the helper cannot be reached.
    bool start(const std::string &serviceName)
    {
        std::string error;
        m_helper = Peer::toService(m_loop, serviceName, nullptr, &signatures::TarnHelperServiceProtocol::interface,
                                   &error);
        if (!m_helper) {
            std::fprintf(stderr, "io.tarnssh.openssh: the helper cannot be reached: %s\n", error.c_str());
            return false;
        }
        auto pair = ipc::wire::makePair(&error);
        if (!pair) {
            std::fprintf(stderr, "io.tarnssh.openssh: cannot make an endpoint: %s\n", error.c_str());
            return false;
        }
        m_endpoint = std::make_unique<Peer>(m_loop, std::move(pair->first), &signatures::SSHServiceProtocol::interface,
                                            &signatures::SSHResponding::interface);
        m_endpoint->setCallHandler([this](const ipc::wire::MethodSignature &method, Peer::Values arguments,
                                          Peer::Reply) { serve(method, std::move(arguments)); });
        const auto lost = [this](const std::string &) { connectionLost(); };
        m_endpoint->setEndHandler(lost);
        m_helper->setEndHandler(lost);
        m_endpoint->start();
        m_helper->start();
        // The run is made ready while this process waits to be asked for it, so that the request goes straight to
        // ssh; what cannot be made now is tried again, and reported, when the run is asked for.
        m_run = std::make_unique<openssh::SshRun>(m_loop, *m_endpoint, [this] { runFinished(); });
        std::string notYet;
        m_run->prepare(&notYet);
        // The far end travels to the helper, which hands it to the application; our copy closes once it has left.
        if (!m_helper->call(signatures::TarnHelperServiceProtocol::opensshDidLaunchWith,
                            {ipc::Endpoint(std::move(pair->second))}, {}, &error)) {
            std::fprintf(stderr, "io.tarnssh.openssh: the helper cannot be reached: %s\n", error.c_str());
            return false;
        }
        return true;
    }

    // The application or the helper is gone, or this process was asked to stop: no ssh may outlive it. The run
    // ends (ssh's group gets SIGTERM, then SIGKILL) and takes its folder along; then this process leaves.
    void end(int status = 0)
    {
        m_ending = true;
        if (m_run && m_run->isRunning())
            m_run->abandon();
        else
            m_loop.quit(status);
    }

    // The reports still on their way, before the process leaves.
    void flush()
    {
        if (m_endpoint)
            m_endpoint->flush(lastWordsWait);
    }

private:
    void serve(const ipc::wire::MethodSignature &method, Peer::Values arguments)
    {
        namespace service = signatures::OpenSSHServiceProtocol;
        if (&method == &service::runWith) {
            openssh::SshRun::Setup setup;
            setup.argv = arguments[0].take<ipc::wire::StringList>();
            for (std::size_t i = 1; i <= 3; ++i) {
                auto &handle = i == 1 ? setup.fin : i == 2 ? setup.fout : setup.ferr;
                if (!arguments[i].isNull())
                    handle = arguments[i].take<ipc::FileHandle>();
            }
            setup.environment = arguments[5].take<ipc::wire::StringMap>();
            run(std::move(setup));
        } else if (&method == &service::terminate) {
            terminate();
        }
        // changeGridSize: stock ssh takes its grid size from a terminal only.
    }

    void run(openssh::SshRun::Setup setup)
    {
        if (m_asked || m_ending) {
            std::fprintf(stderr, "io.tarnssh.openssh: a second run was refused\n");
            return;
        }
        m_asked = true;
        const std::string folder = programFolder();
        setup.sshProgram = "/usr/bin/ssh";
        setup.askpassProgram = folder + "/tarn-askpass";
        setup.answerKeyModule = folder + '/' + openssh::answerKeyModuleName;
        std::string error;
        if (!m_run->start(std::move(setup), &error)) {
            // The reason becomes the session's status; the application closes the endpoint on the exit report.
            namespace responding = signatures::SSHResponding;
            m_endpoint->call(responding::reportLogWithLevel, {ipc::wire::Int64(openssh::level::fatal), error});
            m_endpoint->call(responding::reportExit, {ipc::wire::Int64(255)});
            m_ending = true;
            m_quitGuard.startOneShot(5s, [this] { m_loop.quit(1); });
        }
    }

    void runFinished()
    {
        // reportExit: is on its way; the application closes the endpoint when it has it. Leave in any case.
        m_quitGuard.startOneShot(5s, [this] { m_loop.quit(0); });
        if (m_ending)
            m_loop.quit(0);
    }

    void terminate()
    {
        if (m_run && m_run->isRunning())
            m_run->terminate();
        else if (!m_asked)
            end();
    }

    // The helper or the application has gone. Before a run was asked for, that is a failed start (when the helper
    // cannot be reached, its connection ends and the endpoint sent through it closes).
    void connectionLost() { end(m_asked ? 0 : noRunStatus); }

    plain::PollLoop &m_loop;
    std::unique_ptr<Peer> m_helper;
    std::unique_ptr<Peer> m_endpoint;
    std::unique_ptr<openssh::SshRun> m_run; // made, and its folder prepared, before it is asked for
    plain::PollTimer m_quitGuard;
    bool m_asked = false;
    bool m_ending = false;
};

} // namespace

int main(int argc, char *argv[])
{
    // The stop signals reach only the signal descriptor read on the loop: the run then ends in order and removes
    // its folder.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    for (int signalNumber : {SIGTERM, SIGINT, SIGHUP})
        sigaddset(&stopSignals, signalNumber);
    ::sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    if (plain::identifyIfAsked(argc, argv, "io.tarnssh.openssh"))
        return 0;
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
        plain::PollLoop loop;
        Wrapper wrapper(loop);
        loop.watch(stopSignalFd.get(), POLLIN, [&](short) {
            signalfd_siginfo info;
            while (::read(stopSignalFd.get(), &info, sizeof info) == ssize_t(sizeof info))
                wrapper.end();
        });
        if (!wrapper.start(argv[2]))
            return noRunStatus;
        status = loop.run();
        wrapper.flush();
    }
    // The run has ended and its folder is gone.
    std::fflush(nullptr);
    return status;
}
