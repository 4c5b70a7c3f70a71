/*
 * Implements the shared end-to-end fixture. Once per suite it creates a temporary home, a session
 * bus with a secret service, an sshd and a helper; each test checks that they run and builds a
 * SecureSession whose log goes into `log`. Teardown drops the session, waits for ssh and busy
 * wrappers to end, and kills whatever remains. DialogScript watches Show events across the
 * application, records what each AskDialog showed, and answers it on a later event-loop turn with
 * the next queued answer or a cancel. The process checks read /proc.
 */
#include "Road.h"

#include "Misc/RuntimeFolder.h"
#include "TarnTunnel/model/Paths.h"
#include "TarnTunnel/session/AskDialog.h"
#include "TarnTunnel/session/OpenSSHLauncher.h"
#include "TarnTunnel/session/TextStorageLogHandler.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <algorithm>

namespace tarn::test {

DialogScript::DialogScript()
{
    // Installed on the application, so it sees every widget's Show events, not only those of
    // dialogs the test made; the destructor removes it before the script goes away.
    qApp->installEventFilter(this);
}

DialogScript::~DialogScript()
{
    qApp->removeEventFilter(this);
}

DialogScript::Answer DialogScript::type(const QString &text, std::optional<bool> remember)
{
    return [text, remember](AskDialog &dialog) {
        // Text is typed only when the dialog has a field, and the remember box is set only when a
        // choice was given and the box exists; the default button then submits.
        if (dialog.textField())
            QTest::keyClicks(dialog.textField(), text);
        if (remember && dialog.rememberBox())
            dialog.rememberBox()->setChecked(*remember);
        dialog.defaultButton()->click();
    };
}

DialogScript::Answer DialogScript::cancel()
{
    return [](AskDialog &dialog) { dialog.reject(); };
}

bool DialogScript::eventFilter(QObject *watched, QEvent *event)
{
    // Only an AskDialog being shown passes, and returning false never swallows the event, so the
    // dialog still shows.
    auto *dialog = event->type() == QEvent::Show ? qobject_cast<AskDialog *>(watched) : nullptr;
    if (!dialog)
        return false;
    Shown shown;
    shown.title = dialog->windowTitle();
    shown.tunnel = dialog->tunnelLabel() ? dialog->tunnelLabel()->text() : QString();
    shown.message = dialog->messageLabel() ? dialog->messageLabel()->text() : QString();
    shown.fieldTitle = dialog->fieldLabel() ? dialog->fieldLabel()->text() : QString();
    // A dialog without a field counts as echoing; a password-style field gives false.
    shown.echo = !dialog->textField() || dialog->textField()->echoMode() == QLineEdit::Normal;
    if (dialog->rememberBox())
        shown.rememberChecked = dialog->rememberBox()->isChecked();
    m_shown.append(shown);
    // Answers are used up in order; with none left the dialog is cancelled, so an unscripted
    // prompt cannot block the run.
    Answer answer = m_answers.isEmpty() ? cancel() : m_answers.takeFirst();
    // Answered on a later turn, as a user would, once the dialog is fully on the screen.
    QTimer::singleShot(0, dialog, [dialog = QPointer<AskDialog>(dialog), answer] {
        // The QPointer is null if the dialog was destroyed before the queued turn, and then no
        // answer is given.
        if (dialog)
            answer(*dialog);
    });
    return false;
}

void Road::SetUpTestSuite()
{
    home = new QTemporaryDir;
    // Set first, before the bus, server and helper are created; it is cleared again before the
    // folder is deleted.
    Paths::setOverrideRoot(home->path());
    bus = new SessionBus(SessionBus::Services::SecretService);
    server = new SshServer;
    helper = new HelperProcess;
}

void Road::TearDownTestSuite()
{
    delete helper;
    delete server;
    delete bus;
    Paths::setOverrideRoot({});
    delete home;
    helper = nullptr;
    server = nullptr;
    bus = nullptr;
    home = nullptr;
}

void Road::SetUp()
{
    ASSERT_TRUE(bus->isRunning()) << qPrintable(bus->errorString());
    // The server is started only when it is not already running, while the helper's start is
    // called for every test.
    if (!server->isRunning()) {
        ASSERT_TRUE(server->start()) << qPrintable(server->error());
    }
    ASSERT_TRUE(helper->start()) << qPrintable(helper->error());
}

void Road::TearDown()
{
    // The session goes first, so the wait below sees its processes end.
    session.reset();
    // The session's end drops its connections; the helper then ends the wrapper, which ends ssh.
    EXPECT_TRUE(waitUntil([] { return leftovers().isEmpty(); })) << "left running: " << leftovers().size();
    // Whatever outlived the wait is killed, so the next test does not count it as its own.
    for (const pid_t pid : leftovers())
        ::kill(pid, SIGKILL);
}

QStringList Road::arguments(SshServer::ClientKey key, const QStringList &extra)
{
    QStringList params = server->clientArguments(key);
    // For example, given [-F cfg, -p 2222, host] with extra [-L spec], this yields [-N, -L spec,
    // -F cfg, -p 2222, --, host].
    const QString destination = params.takeLast();
    return QStringList{QStringLiteral("-N")} + extra + params + QStringList{QStringLiteral("--"), destination};
}

void Road::makeSession(const QStringList &params, qint64 retryAttempts, SecureSession::NotificationPoster poster)
{
    if (!poster) {
        // The default poster keeps only the title.
        poster = [this](const QString &, const QUuid &, const QUuid &, const QString &title) {
            notifications.append(title);
        };
    }
    SecureSessionConfig config;
    config.uuid = QUuid::createUuid();
    config.name = QStringLiteral("e2e");
    config.address = server->host();
    config.command = QStringLiteral("ssh ") + params.join(u' ');
    config.params = params;
    config.retryAttempts = retryAttempts;
    config.allowUserNotification = true;
    auto handler = TextStorageLogHandler::create(&log);
    session = std::make_unique<SecureSession>(
        config, std::make_unique<OpenSSHLauncher>(), makeSourceLogger(handler, QLatin1String(SecureSession::moduleSource)),
        std::move(poster));
    // Every state change is recorded, so reach can report how many changes there were when it
    // fails.
    QObject::connect(session.get(), &SecureSession::lastStateChanged, [this](SessionState state) { states.append(state); });
}

bool Road::reach(SessionState state)
{
    if (waitUntil([&] { return session->lastState() == state; }))
        return true;
    ADD_FAILURE() << "state " << int(session->lastState()) << " after " << states.size() << " changes; log:\n"
                  << qPrintable(logText());
    return false;
}

void Road::settle()
{
    // Several passes let events queued by earlier events run too.
    for (int i = 0; i < 20; ++i)
        processEvents();
}

QList<pid_t> Road::busyWrappers()
{
    // A spare has had no run yet: it has no child (its run folder is made ahead, so that tells nothing).
    const auto isSpare = [&](pid_t pid) {
        QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(pid));
        // A wrapper whose children file cannot be read is not treated as spare, so it stays in the
        // list.
        return children.open(QIODevice::ReadOnly) && children.readAll().trimmed().isEmpty();
    };
    QList<pid_t> pids = helper->wrapperPids();
    pids.erase(std::remove_if(pids.begin(), pids.end(), isSpare), pids.end());
    return pids;
}

QList<pid_t> Road::leftovers()
{
    QList<pid_t> pids = processesWithArgument(server->clientConfigPath()) + busyWrappers();
    // Processes that already ended are dropped from both lists.
    pids.erase(std::remove_if(pids.begin(), pids.end(), processIsGone), pids.end());
    return pids;
}

int Road::runs() const
{
    // For example, a log with two separator lines yields 2, meaning a first run and one retry.
    return int(logText().count(SecureSession::separatorLine()));
}

} // namespace tarn::test
