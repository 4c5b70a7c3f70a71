#pragma once

// A running tarn-tunnel as the user and their scripts reach it from outside: the tunnels' states on its bus, and
// keys and clicks on its window through xdotool on its display.

#include "TarnTunnel/shell/ScriptingService.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMetaType>
#include <QDBusReply>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <gtest/gtest.h>

#include <map>

namespace tarn::test {

inline const QString notConnected = QStringLiteral("Not Connected");

// A tunnel was asked to connect: it has a session (an empty state has none) that has left Not Connected.
inline bool isStarted(const QString &state)
{
    return !state.isEmpty() && state != notConnected;
}

// Each tunnel's State by its UUID (lower case), as the application's bus shows them; empty when it does not answer.
inline std::map<QString, QString> tunnelStates(const QDBusConnection &connection)
{
    static const bool registered = [] {
        qDBusRegisterMetaType<ScriptTunnel>();
        qDBusRegisterMetaType<ScriptTunnelList>();
        return true;
    }();
    Q_UNUSED(registered);
    const QString service = QStringLiteral("io.tarnssh.TarnTunnel");
    std::map<QString, QString> states;
    QDBusInterface root(service, QStringLiteral("/io/tarnssh/TarnTunnel"), QStringLiteral("io.tarnssh.TarnTunnel1"),
                        connection);
    const QDBusReply<ScriptTunnelList> tunnels = root.call(QStringLiteral("ListTunnels"));
    if (!tunnels.isValid())
        return states;
    for (const ScriptTunnel &tunnel : tunnels.value()) {
        QDBusInterface object(service, tunnel.path.path(), QStringLiteral("io.tarnssh.TarnTunnel1.Tunnel"), connection);
        states[tunnel.uuid.toLower()] = object.property("State").toString();
    }
    return states;
}

// Runs xdotool with `arguments` after giving the keyboard to the application's main window (found by its title);
// "%1" in the arguments names that window. `environment` names the display.
inline bool onMainWindow(const QProcessEnvironment &environment, const QStringList &arguments)
{
    QProcess xdotool;
    xdotool.setProcessEnvironment(environment);
    xdotool.start(QStringLiteral("xdotool"),
                  QStringList{QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                              QStringLiteral("--name"), QStringLiteral("^Tarn Tunnel$"), QStringLiteral("windowfocus"),
                              QStringLiteral("--sync")}
                      + arguments);
    if (!xdotool.waitForFinished(30000) || xdotool.exitCode() != 0) {
        ADD_FAILURE() << "xdotool " << qPrintable(arguments.join(u' ')) << ": "
                      << xdotool.readAllStandardError().constData();
        return false;
    }
    return true;
}

// Types keys (xdotool's names: "w", "ctrl+Return") into the main window, as the user does.
inline bool typeKeys(const QProcessEnvironment &environment, const QStringList &keys)
{
    return onMainWindow(environment, QStringList{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("100")}
                                         + keys);
}

} // namespace tarn::test
