#pragma once

// What every end-to-end test stands on: one sshd, one helper and one keyring for the whole program, and per test a
// session with its connection log, its states and its notifications, plus a hand on the prompt dialogs.

#include "HelperProcess.h"
#include "SessionBus.h"
#include "SshServer.h"
#include "TarnTunnel/session/ConnectionLog.h"
#include "TarnTunnel/session/SecureSession.h"
#include "TestSupport.h"

#include <QObject>
#include <QPointer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace tarn {
class AskDialog;
}

namespace tarn::test {

// Answers the prompt dialogs as they come on the screen, the way a user would, and records what each one showed.
class DialogScript : public QObject
{
public:
    struct Shown
    {
        QString title;
        QString tunnel;
        QString message;
        QString fieldTitle;
        bool echo = true;
        std::optional<bool> rememberChecked; // absent: no remember box
    };
    // Given each dialog once it shows; it answers through the dialog's own widgets.
    using Answer = std::function<void(AskDialog &dialog)>;

    DialogScript();
    ~DialogScript() override;

    // The answers for the next dialogs, in order; a dialog beyond them is cancelled.
    void push(Answer answer) { m_answers.append(std::move(answer)); }
    const QList<Shown> &shown() const { return m_shown; }

    static Answer type(const QString &text, std::optional<bool> remember = std::nullopt);
    static Answer cancel();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QList<Answer> m_answers;
    QList<Shown> m_shown;
};

class Road : public ::testing::Test
{
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;

    // A session of the profile "e2e" for 127.0.0.1 with these ssh arguments (the destination last). Its
    // notifications go to `poster`, or without one to `notifications`.
    void makeSession(const QStringList &params, qint64 retryAttempts = 2, SecureSession::NotificationPoster poster = {});
    // ssh's options for the test server with `key`: -N, the hermetic config, port, user, key; the destination last.
    static QStringList arguments(SshServer::ClientKey key, const QStringList &extra = {});

    // Waits for `state` (true) or gives up after the hang guard (false, with the states so far in the failure).
    bool reach(SessionState state);
    // Lets every report and check already queued run, so that a retry that would follow shows.
    static void settle();
    // ssh processes of this program's runs, wrappers included, that still run.
    static QList<pid_t> leftovers();
    // The wrappers that run something: the spare the helper keeps started ahead aside.
    static QList<pid_t> busyWrappers();
    int runs() const; // separator lines in the log: one per run
    QString logText() const { return log.toPlainText(); }

    static inline SessionBus *bus = nullptr;
    static inline SshServer *server = nullptr;
    static inline HelperProcess *helper = nullptr;
    static inline QTemporaryDir *home = nullptr;

    ConnectionLog log;
    std::unique_ptr<SecureSession> session;
    QList<SessionState> states;
    QStringList notifications;
    DialogScript dialogs;
};

} // namespace tarn::test
