#pragma once

#include "TarnXPC/Protocols.h"

#include <QString>

#include <optional>

namespace tarn {

// What the environment of an ssh run is made from besides the run's own settings.
struct OpenSSHEnvironmentSources
{
    // Our askpass relay, which ssh runs for every prompt.
    QString askpassProgram;
    // The preferences' agent socket; empty for none.
    QString customAuthAgentUnixSock;
    // SSH_AUTH_SOCK of the desktop session; empty for none.
    QString defaultSystemAuthSockPath;
    // The user's locale ("de_CH"), for the locale variables.
    QString localeIdentifier;

    // tarn-askpass beside the running program, the shared preferences and the process's locale now.
    static OpenSSHEnvironmentSources current();
};

// The whole environment of an ssh run: nothing is inherited from the application's own. TERM when a terminal type
// is given, the UTF-8 locale variables when asked for, the askpass settings, and SSH_AUTH_SOCK (tilde expanded)
// from the custom agent socket, else the desktop session's, else none.
xpc::Environment openSSHEnvironment(bool setLocale, const std::optional<QString> &termInfo,
                                    const OpenSSHEnvironmentSources &sources = OpenSSHEnvironmentSources::current());

} // namespace tarn
