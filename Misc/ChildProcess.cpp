/*
 * Converts spawn options given in Qt strings into the plain options, spawns through the plain
 * layer, and turns its result and error back into Qt types.
 */
#include "Misc/ChildProcess.h"

#include "Misc/PlainStrings.h"

namespace tarn {

std::optional<ChildProcess> ChildProcess::spawn(const ChildProcessOptions &options, ChildSpawnError *error)
{
    plain::ChildProcessOptions plainOptions;
    // Copies the shared placement fields through the base-class slice; only the string fields
    // below need converting.
    static_cast<plain::ChildPlacement &>(plainOptions) = options;
    plainOptions.program = options.program.toStdString();
    plainOptions.arguments = toStdStrings(options.arguments);
    // An absent environment stays absent rather than becoming an empty list.
    if (options.environment)
        plainOptions.environment = toStdStrings(*options.environment);
    plainOptions.workingDirectory = options.workingDirectory.toStdString();
    plain::ChildSpawnError plainError;
    auto child = plain::ChildProcess::spawn(plainOptions, &plainError);
    if (!child) {
        if (error)
            *error = {plainError.code, QString::fromStdString(plainError.message)};
        return std::nullopt;
    }
    return ChildProcess(std::move(*child));
}

QStringList currentEnvironment()
{
    return toQStringList(plain::currentEnvironment());
}

} // namespace tarn
