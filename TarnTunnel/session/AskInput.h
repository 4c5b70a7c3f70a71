#pragma once

#include "TarnTunnel/session/AskDialog.h"
#include "TarnTunnel/session/AskPrompt.h"
#include "Platform/Keychain/KeychainItem.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace tarn::dispatch {
class SerialQueue;
}

namespace tarn {

// Answers the askpass prompts of one ssh run: from the keyring while ssh's attempt number is at most 1, otherwise
// with a dialog, storing what the user asks to remember. Keyring items are keyed by the run's own host, port and user
// as the run reported them, never by names read from the prompt text. Keyring calls run on a worker thread (a locked
// keyring may ask to be unlocked first, which must not freeze the windows); keyring failures count as nothing stored.
// A stored answer that ssh asks for again in the same run was wrong: when the user then answers without "remember",
// it is deleted, so that later runs do not send it first again. An unchecked "remember" deletes nothing otherwise.
//
// At most one prompt of a run is pending: a new prompt, cancelPendingPrompt() or the end of the AskInput withdraws
// the pending one (its lookup result is dropped, its dialog taken off the screen) and its completion never runs.
class AskInput : public QObject
{
    Q_OBJECT

public:
    // The answer encrypted for the prompt's public key (absent after a cancel, or when the key cannot be used) and
    // whether the run should end (a password or keyboard-interactive dialog cancelled). Called at most once per
    // prompt, on the main thread; an empty answer gives encrypted bytes, not absent ones.
    using Completion = std::function<void(std::optional<QByteArray> encryptedAnswer, bool endRun)>;

    // `name` is the profile name shown in the dialogs; absent for a jump run. It may be made on any thread; it is
    // used (answerPrompt, cancelPendingPrompt) and destroyed on the main thread.
    explicit AskInput(std::optional<QString> name = std::nullopt, QObject *parent = nullptr);
    ~AskInput() override;

    // What the run reported; safe from any thread (ssh's reports arrive on the connection's queue). Port 0 means 22.
    void setConnectInfo(const QString &host, int port, const QString &user);
    void setAttempt(int attempt);

    int attempt() const;
    std::optional<int> port() const;
    // user + "@" + host + ":" + port, once the run reported it.
    std::optional<QString> info() const;
    const std::optional<QString> &name() const { return m_name; }

    // Main thread only. Withdraws the pending prompt first, then answers this one through `completion` once the
    // keyring or the user has answered; `publicKey` (PEM text or DER bytes of an RSA key) encrypts the answer.
    void answerPrompt(const QString &prompt, bool echo, const QByteArray &publicKey, Completion completion);
    void cancelPendingPrompt();
    bool hasPendingPrompt() const { return m_pending != nullptr; }
    // The dialog of the pending prompt, when it has opened one.
    AskDialog *openDialog() const { return m_dialog; }

signals:
    // A prompt's dialog is on the screen.
    void dialogOpened(tarn::AskDialog *dialog);

private:
    struct Run
    {
        QString host;
        int port = 0;
        QString user;
    };
    struct Pending;

    std::optional<Run> run() const;
    void lookupFinished(quint64 generation, std::optional<QString> stored);
    void dialogResponded(quint64 generation, const AskDialog::Response &response);
    void complete(std::optional<QString> answer, bool endRun);
    void showDialog(bool rememberChecked);
    AskDialogContent textDialog(const QString &title, QString message, std::optional<QString> fieldTitle,
                                std::optional<QString> rememberTitle, bool rememberChecked) const;
    // " — " and the program's name, for the window titles.
    static QString titleSuffix();
    // The profile's name, else the run's user@host:port once reported; empty before that.
    QString tunnel() const;

    const std::optional<QString> m_name;
    mutable QMutex m_mutex;
    int m_attempt = 0;
    std::optional<Run> m_run;

    // The stored answers this run has sent: the items (with the question, for keyboard-interactive answers) it
    // answered from the keyring or stored as the user typed them.
    QList<std::pair<keychain::KeychainItem, QString>> m_sentStoredAnswers;
    std::unique_ptr<Pending> m_pending;
    quint64 m_generation = 0;
    QPointer<AskDialog> m_dialog;
    std::shared_ptr<dispatch::SerialQueue> m_keyringQueue;
    // Lets work coming back from the keyring thread find out on the main thread whether this object still exists.
    std::shared_ptr<AskInput *> m_self;
};

} // namespace tarn
