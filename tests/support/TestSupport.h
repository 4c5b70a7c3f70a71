#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <chrono>
#include <functional>
#include <optional>

#include <sys/types.h>

namespace tarn::test {

// Runs the Qt event loop of the calling thread until `done` returns true or `limit` passes; returns the last value
// of `done`. The limit is a guard against a hung case, never the thing a case measures.
bool waitUntil(const std::function<bool()> &done, std::chrono::milliseconds limit = std::chrono::seconds(20));

// Runs the pending events of the calling thread's event loop once (posted calls, zero timers).
void processEvents();

// Sends `signal` to the program `process` runs; false, and nothing sent, once it has ended: its pid is then 0, and a
// signal to pid 0 goes to the test's own process group (the test runner with it).
bool signalRunning(const QProcess &process, int signal);

// The permission bits of the file or folder at `path` (links followed); -1 when there is nothing.
int modeOf(const QString &path);

// Sets the process's umask for the scope.
class ScopedUmask
{
public:
    explicit ScopedUmask(mode_t mask);
    ~ScopedUmask();
    ScopedUmask(const ScopedUmask &) = delete;
    ScopedUmask &operator=(const ScopedUmask &) = delete;

private:
    mode_t m_previous;
};

// Private ground for a test program, made before its QCoreApplication: HOME, the XDG folders (config, data, cache,
// state, runtime) point into a temporary folder that goes with the object, and the locale is C.UTF-8, so that the
// program and every tool it starts leave the user's files alone and speak UTF-8 whatever the user's settings.
class PrivateGround
{
public:
    PrivateGround();
    PrivateGround(const PrivateGround &) = delete;
    PrivateGround &operator=(const PrivateGround &) = delete;

    QString home() const;

private:
    // Empty in a death test's child, which works on its parent's ground.
    std::optional<QTemporaryDir> m_folder;
    QString m_path;
};

// The folder that holds the built programs (tarn-tunnel-helper, io.tarnssh.openssh, tarn-askpass).
QString buildBinDir();

} // namespace tarn::test
