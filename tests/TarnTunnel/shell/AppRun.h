#pragma once

// The built tarn-tunnel as a user starts it, on private ground: its data, settings and runtime folders under a
// temporary root (the test process points Paths there too, so it can seed the store and the settings first), the
// helper's service folder of a HelperProcess (whose end also ends every process that carries it, the application
// and its helper included), a private session bus and a private X display.

#include "HelperProcess.h"
#include "Platform/LoginItem/ServiceLock.h"
#include "SessionBus.h"
#include "SshServer.h"
#include "TarnTunnel/model/AppGroupContainer.h"
#include "TarnTunnel/model/TarnPreferences.h"
#include "TarnTunnel/model/Paths.h"
#include "TestSupport.h"
#include "XDisplay.h"
#include "tests/TarnTunnel/model/ProfileFixture.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>

#include <signal.h>

namespace tarn::test {

// Points the application at `server` before it starts: the server's ssh configuration in the preferences, its client
// key imported; the key's name for the profiles. The application shows itself in the tray only.
inline QString useServer(const SshServer &server)
{
    TarnPreferences preferences;
    preferences.setAppIconMode(TarnPreferences::AppIconMode::menuBar);
    preferences.setCustomConfigFilePath(server.clientConfigPath());
    QString error;
    const auto keys = AppGroupContainer::shared().importIdentityFiles(
        AppGroupContainer::IdentityKind::privateKey, {server.clientKeyPath(SshServer::ClientKey::Plain)}, &error);
    EXPECT_EQ(keys.size(), 1) << qPrintable(error);
    return keys.isEmpty() ? QString() : keys.first().value(QLatin1String(AppGroupContainer::nameKey)).toString();
}

class AppRun : public ::testing::Test
{
protected:
    static constexpr char helperIdentifier[] = "Q7RX2KW5MB.io.tarnssh.TunnelHelper";
    static constexpr char busName[] = "io.tarnssh.TarnTunnel";

    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        Paths::setOverrideRoot(root.path());
        ASSERT_TRUE(QDir().mkpath(root.filePath(QStringLiteral("runtime"))));
        QFile::setPermissions(root.filePath(QStringLiteral("runtime")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        ASSERT_TRUE(bus.isRunning()) << qPrintable(bus.errorString());
        ASSERT_TRUE(display.isRunning()) << qPrintable(display.errorString());
        ASSERT_TRUE(helper.useServiceFolder());
    }

    void TearDown() override
    {
        for (auto &app : apps) {
            if (app->state() != QProcess::NotRunning) {
                ::kill(pid_t(app->processId()), SIGKILL);
                app->waitForFinished(10000);
            }
            // What the program said is where a failure shows why (a sanitizer's report, say).
            if (HasFailure())
                std::fprintf(stderr, "--- %s said:\n%s\n", qPrintable(app->program()),
                             app->readAllStandardError().right(20000).constData());
        }
        // Ends the helper the application started, and anything else of this service folder.
        helper.stop();
    }

    // Starts the application with `arguments`; the environment names the private folders, bus and display.
    // `inChild` runs in the new process before the program does (to lower its limits, say).
    QProcess &start(const QStringList &arguments = {}, std::function<void()> inChild = {})
    {
        auto app = std::make_unique<QProcess>();
        if (inChild)
            app->setChildProcessModifier(inChild);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_DATA_HOME"), root.filePath(QStringLiteral("data")));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), root.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), root.filePath(QStringLiteral("runtime")));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.remove(QStringLiteral("TARN_HELPER_PATH"));
        for (const QString &name : extraEnvironment.keys())
            environment.insert(name, extraEnvironment.value(name));
        app->setProcessEnvironment(environment);
        app->setProcessChannelMode(QProcess::SeparateChannels);
        app->start(buildBinDir() + QStringLiteral("/tarn-tunnel"), arguments);
        EXPECT_TRUE(app->waitForStarted()) << qPrintable(app->errorString());
        apps.push_back(std::move(app));
        return *apps.back();
    }

    // Whether the application has come up: its name is on the bus (the last step of its start).
    bool isServing() const
    {
        const auto names = bus.connection().interface();
        return names && names->isServiceRegistered(QLatin1String(busName)).value();
    }
    static std::optional<pid_t> helperPid() { return loginitem::readyHolder(QLatin1String(helperIdentifier)); }

    // Runs the event loop until the process has ended (true) or the hang guard passed.
    static bool ended(QProcess &app, std::chrono::milliseconds limit = std::chrono::seconds(30))
    {
        return waitUntil([&app] { return app.state() == QProcess::NotRunning; }, limit);
    }

    // Set for the applications started from then on.
    QProcessEnvironment extraEnvironment;
    QTemporaryDir root;
    SessionBus bus;
    XDisplay display;
    HelperProcess helper;
    std::vector<std::unique_ptr<QProcess>> apps;
};

} // namespace tarn::test
