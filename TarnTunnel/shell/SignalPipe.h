#pragma once

#include "Misc/Plain/UniqueFd.h"

#include <QObject>

#include <memory>

class QSocketNotifier;

namespace tarn {

// Turns SIGTERM, SIGINT and SIGHUP into a signal of the main loop. The handler only writes the signal's number, one
// byte, to a pipe that the main loop reads: nothing else is safe in signal context. Nothing is blocked (children
// would inherit a blocked mask), and the fault signals keep their default action. Main thread only.
class SignalPipe : public QObject
{
    Q_OBJECT

public:
    // Installs the handlers; one instance per process. Nothing, with the reason, when the pipe cannot be made.
    static std::unique_ptr<SignalPipe> install(QString *error = nullptr);
    // Puts the default actions back.
    ~SignalPipe() override;

Q_SIGNALS:
    void received(int signal);

private:
    SignalPipe(UniqueFd readEnd, UniqueFd writeEnd);
    void drain();

    UniqueFd m_read;
    UniqueFd m_write;
    QSocketNotifier *m_notifier;
};

// SIGPIPE ignored: a peer that goes away shows as a failed write, never as the end of the program.
void ignoreBrokenPipes();

} // namespace tarn
