/*
 * Builds the complete environment of an ssh run from explicit sources, and current() gathers those
 * sources from the running program's folder, the shared preferences and the process's locale.
 * Because the sources are a parameter, openSSHEnvironment can be called with fixed values instead
 * of live ones.
 */
#include "TarnTunnel/session/OpenSSHEnvironment.h"

#include "Misc/LocaleEnvironment.h"
#include "Misc/ShellString.h"
#include "TarnTunnel/model/TarnPreferences.h"

#include <QCoreApplication>

namespace tarn {

OpenSSHEnvironmentSources OpenSSHEnvironmentSources::current()
{
    TarnPreferences &preferences = TarnPreferences::shared();
    return {QCoreApplication::applicationDirPath() + QLatin1String("/tarn-askpass"),
            preferences.customAuthAgentUnixSock(), preferences.defaultSystemAuthSockPath(),
            currentLocaleIdentifier()};
}

xpc::Environment openSSHEnvironment(bool setLocale, const std::optional<QString> &termInfo,
                                    const OpenSSHEnvironmentSources &sources)
{
    xpc::Environment environment;
    if (termInfo)
        environment.insert(QStringLiteral("TERM"), *termInfo);
    if (setLocale) {
        // When localeEnvironment yields nothing for the identifier, no locale variables are set at
        // all.
        if (const auto locale = localeEnvironment(sources.localeIdentifier, QStringLiteral("UTF-8")))
            environment.insert(*locale);
    }
    environment.insert(QStringLiteral("SSH_ASKPASS"), sources.askpassProgram);
    // With "force", ssh uses the askpass program for prompts even when a terminal is present.
    environment.insert(QStringLiteral("SSH_ASKPASS_REQUIRE"), QStringLiteral("force"));
    environment.insert(QStringLiteral("OBJC_DISABLE_INITIALIZE_FORK_SAFETY"), QStringLiteral("YES"));
    // The custom socket wins when non-empty; with it empty the session's socket is used, and with
    // both empty SSH_AUTH_SOCK is left unset.
    const QString agent = !sources.customAuthAgentUnixSock.isEmpty() ? sources.customAuthAgentUnixSock
                                                                     : sources.defaultSystemAuthSockPath;
    if (!agent.isEmpty())
        environment.insert(QStringLiteral("SSH_AUTH_SOCK"), tildeExpanded(agent));
    return environment;
}

} // namespace tarn
