#include "XDisplay.h"

#include "TestSupport.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QRegularExpression>

#include <xcb/xcb.h>

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace tarn::test {

namespace {

// The server leaves the group of the test so that killing the group ends it and nothing else; a test killed before
// its destructor ran (a timeout) takes the server along all the same.
void ownGroup(QProcess &process)
{
    process.setChildProcessModifier([] {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    });
}

QString lockPath(int number)
{
    return QStringLiteral("/tmp/.X%1-lock").arg(number);
}

QString socketPath(int number)
{
    return QStringLiteral("/tmp/.X11-unix/X%1").arg(number);
}

// Ends a server asked to take display `number`. Asked to end, Xvfb removes its lock file and socket itself; one that
// has to be killed leaves them, and they would keep the number taken for every later server: they go here, if the
// lock still names this server.
void endServer(QProcess &server, int number)
{
    const pid_t pid = static_cast<pid_t>(server.processId());
    if (pid <= 0)
        return;
    ::kill(-pid, SIGTERM);
    if (!server.waitForFinished(10000)) {
        ::kill(-pid, SIGKILL);
        server.waitForFinished(10000);
    }
    QFile lock(lockPath(number));
    if (lock.open(QIODevice::ReadOnly) && lock.readAll().trimmed().toLongLong() == pid) {
        lock.close();
        QFile::remove(socketPath(number));
        QFile::remove(lockPath(number));
    }
}

} // namespace

XDisplay::XDisplay()
{
    m_hadPrevious = qEnvironmentVariableIsSet("DISPLAY");
    m_previous = qgetenv("DISPLAY");
    // The server takes a free display itself (its lock file decides, so that tests starting at once never share
    // one) and writes the number once it accepts clients. It never resets: a reset, when its last client goes,
    // refuses the next program that connects meanwhile (a test starting the application twice, say).
    auto server = std::make_unique<QProcess>();
    ownGroup(*server);
    server->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server->start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                            QStringLiteral("0"), QStringLiteral("1280x1024x24"),
                                            QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                                            QStringLiteral("-noreset")});
    if (!server->waitForStarted()) {
        m_error = server->errorString();
        return;
    }
    QByteArray number;
    QDeadlineTimer deadline(std::chrono::seconds(20));
    while (!number.endsWith('\n') && server->state() == QProcess::Running && !deadline.hasExpired()) {
        server->waitForReadyRead(100);
        number += server->readAllStandardOutput();
    }
    bool ok = false;
    const int taken = number.trimmed().toInt(&ok);
    if (!ok) {
        m_error = QStringLiteral("Xvfb named no display");
        endServer(*server, -1);
        return;
    }
    m_number = taken;
    m_name = u':' + QString::fromLatin1(number.trimmed());
    m_server = std::move(server);
    qputenv("DISPLAY", m_name.toLocal8Bit());
}

XDisplay::~XDisplay()
{
    if (m_server)
        endServer(*m_server, m_number);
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

bool XDisplay::canGrabInput() const
{
    xcb_connection_t *connection = xcb_connect(m_name.toLocal8Bit().constData(), nullptr);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return false;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    xcb_grab_pointer_reply_t *pointer = xcb_grab_pointer_reply(
        connection,
        xcb_grab_pointer(connection, 0, root, XCB_EVENT_MASK_BUTTON_PRESS, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC,
                         XCB_NONE, XCB_NONE, XCB_CURRENT_TIME),
        nullptr);
    xcb_grab_keyboard_reply_t *keyboard = xcb_grab_keyboard_reply(
        connection, xcb_grab_keyboard(connection, 0, root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
        nullptr);
    const bool grabbed = pointer && pointer->status == XCB_GRAB_STATUS_SUCCESS && keyboard
        && keyboard->status == XCB_GRAB_STATUS_SUCCESS;
    free(pointer);
    free(keyboard);
    xcb_ungrab_pointer(connection, XCB_CURRENT_TIME);
    xcb_ungrab_keyboard(connection, XCB_CURRENT_TIME);
    // A round trip, so that the server has released them before this returns.
    free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    xcb_disconnect(connection);
    return grabbed;
}

bool XDisplay::xdotool(const QStringList &arguments) const
{
    QProcess tool;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), m_name);
    tool.setProcessEnvironment(environment);
    tool.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    tool.start(QStringLiteral("xdotool"), arguments);
    return tool.waitForFinished(10000) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

} // namespace tarn::test
