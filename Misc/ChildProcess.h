#pragma once

#include "Misc/Plain/ChildProcess.h"

#include <QString>
#include <QStringList>

#include <optional>

// Child processes (Misc/Plain/ChildProcess.h) started with Qt's strings.
namespace tarn {

using plain::ChildStdio;
using plain::resetSignalsForExec;

// plain::ChildProcessOptions in Qt's strings; see there.
struct ChildProcessOptions : plain::ChildPlacement
{
    QString program;
    QStringList arguments;
    std::optional<QStringList> environment;
    QString workingDirectory;
};

struct ChildSpawnError
{
    int code = 0;    // errno of the step that failed
    QString message; // "<path>: <system text>", the path being the program, or the working folder it could not enter
};

class ChildProcess : public plain::ChildProcess
{
public:
    explicit ChildProcess(plain::ChildProcess &&child) : plain::ChildProcess(std::move(child)) {}

    static std::optional<ChildProcess> spawn(const ChildProcessOptions &options, ChildSpawnError *error = nullptr);
};

// The calling process's environment as "NAME=value" entries.
QStringList currentEnvironment();

} // namespace tarn
