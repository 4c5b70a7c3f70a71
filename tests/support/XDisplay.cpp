#include "XDisplay.h"

#include "TestSupport.h"

#include <QFile>
#include <QRegularExpression>

#include <signal.h>
#include <unistd.h>

namespace tarn::test {

namespace {

// The server leaves the group of the test so that killing the group ends it and nothing else.
void ownGroup(QProcess &process)
{
    process.setChildProcessModifier([] { ::setpgid(0, 0); });
}

} // namespace

XDisplay::XDisplay()
{
    m_hadPrevious = qEnvironmentVariableIsSet("DISPLAY");
    m_previous = qgetenv("DISPLAY");
    // Displays from 120 on, skipping those whose lock or socket exists; a server that cannot take its display
    // (another test took it meanwhile) ends at once, and the next one is tried.
    for (int number = 120 + (::getpid() % 200); number < 1200 && !m_server; number += 7) {
        if (QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(number))
            || QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number)))
            continue;
        auto server = std::make_unique<QProcess>();
        ownGroup(*server);
        server->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        server->setStandardOutputFile(QProcess::nullDevice());
        server->start(QStringLiteral("Xvfb"), {QStringLiteral(":%1").arg(number), QStringLiteral("-screen"),
                                                QStringLiteral("0"), QStringLiteral("1280x1024x24"),
                                                QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        if (!server->waitForStarted()) {
            m_error = server->errorString();
            return;
        }
        const QString socket = QStringLiteral("/tmp/.X11-unix/X%1").arg(number);
        waitUntil([&] { return QFile::exists(socket) || server->state() == QProcess::NotRunning; },
                  std::chrono::seconds(20));
        if (server->state() != QProcess::Running || !QFile::exists(socket))
            continue;
        m_name = QStringLiteral(":%1").arg(number);
        m_server = std::move(server);
    }
    if (!m_server) {
        if (m_error.isEmpty())
            m_error = QStringLiteral("no free display for Xvfb");
        return;
    }
    qputenv("DISPLAY", m_name.toLocal8Bit());
}

XDisplay::~XDisplay()
{
    // A server that has ended has no process id: kill(0) would end the test's own group.
    if (m_server && m_server->processId() > 0) {
        ::kill(-static_cast<pid_t>(m_server->processId()), SIGKILL);
        m_server->waitForFinished(10000);
    }
    if (m_hadPrevious)
        qputenv("DISPLAY", m_previous);
    else
        qunsetenv("DISPLAY");
}

bool XDisplay::isWindowShown(const QString &title) const
{
    const auto run = [this](const QStringList &arguments) {
        QProcess info;
        info.start(QStringLiteral("xwininfo"), QStringList{QStringLiteral("-display"), m_name} + arguments);
        if (!info.waitForFinished(10000) || info.exitCode() != 0)
            return QString();
        return QString::fromLocal8Bit(info.readAllStandardOutput());
    };
    // A program may have several windows of that title (Qt's own hidden ones among them): any shown one counts.
    const QRegularExpression line(QStringLiteral("^\\s*(0x[0-9a-f]+) \"") + QRegularExpression::escape(title)
                                      + QStringLiteral("\""),
                                  QRegularExpression::MultilineOption);
    for (auto match = line.globalMatch(run({QStringLiteral("-root"), QStringLiteral("-tree")})); match.hasNext();) {
        if (run({QStringLiteral("-id"), match.next().captured(1)}).contains(QLatin1String("Map State: IsViewable")))
            return true;
    }
    return false;
}

} // namespace tarn::test
