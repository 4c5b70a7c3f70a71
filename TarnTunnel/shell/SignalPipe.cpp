/*
 * Installs handlers for SIGTERM, SIGINT and SIGHUP that write each signal's number as one byte
 * into a non-blocking pipe. A socket notifier on the read end wakes the main loop, and drain turns
 * each byte into a received signal. The handler finds the write end through an atomic. install
 * sets it before the handlers go in, and the destructor clears it after the default actions are
 * back.
 */
#include "TarnTunnel/shell/SignalPipe.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace tarn {

namespace {

constexpr int handledSignals[] = {SIGTERM, SIGINT, SIGHUP};

std::atomic<int> writeEnd{-1};

void onSignal(int signal)
{
    // write can change errno, and the interrupted code may be reading it, so it is put back.
    const int saved = errno;
    // This is -1 once the instance is gone, so a late signal writes nothing.
    const int fd = writeEnd.load();
    if (fd >= 0) {
        const char byte = static_cast<char>(signal);
        // A full pipe already holds a request to quit.
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
    errno = saved;
}

void setAction(int signal, void (*handler)(int))
{
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // With SA_RESTART, system calls interrupted by these signals resume instead of failing with
    // EINTR; the empty mask blocks no other signal while the handler runs.
    action.sa_flags = SA_RESTART;
    ::sigaction(signal, &action, nullptr);
}

} // namespace

std::unique_ptr<SignalPipe> SignalPipe::install(QString *error)
{
    int fds[2];
    // O_NONBLOCK keeps the handler from stalling on a full pipe and ends drain's loop once the
    // pipe is empty; O_CLOEXEC keeps both ends out of child programs.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        return nullptr;
    }
    std::unique_ptr<SignalPipe> pipe(new SignalPipe(UniqueFd(fds[0]), UniqueFd(fds[1])));
    writeEnd.store(fds[1]);
    for (const int signal : handledSignals)
        setAction(signal, &onSignal);
    return pipe;
}

SignalPipe::SignalPipe(UniqueFd readEnd, UniqueFd writeEnd)
    : m_read(std::move(readEnd))
    , m_write(std::move(writeEnd))
    , m_notifier(new QSocketNotifier(m_read.get(), QSocketNotifier::Read, this))
{
    connect(m_notifier, &QSocketNotifier::activated, this, &SignalPipe::drain);
}

SignalPipe::~SignalPipe()
{
    for (const int signal : handledSignals)
        setAction(signal, SIG_DFL);
    // This is cleared only after the default actions are back, so no handler can still use the
    // descriptor that is about to close.
    writeEnd.store(-1);
}

void SignalPipe::drain()
{
    char bytes[64];
    ssize_t count;
    // The loop ends when read returns 0 or fails, as it does on an empty non-blocking pipe.
    while ((count = ::read(m_read.get(), bytes, sizeof bytes)) > 0) {
        for (ssize_t i = 0; i < count; ++i)
            Q_EMIT received(static_cast<unsigned char>(bytes[i]));
    }
}

void ignoreBrokenPipes()
{
    ::signal(SIGPIPE, SIG_IGN);
}

} // namespace tarn
