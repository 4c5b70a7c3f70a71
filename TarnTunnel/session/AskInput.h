#pragma once

#include "TarnTunnel/session/AskDialog.h"
#include "TarnTunnel/session/AskPrompt.h"
#include "Platform/Keychain/KeychainItem.h"
#include "Platform/Keychain/Secret.h"

#include <spdlog/common.h>

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace tarn::dispatch {
class SerialQueue;
}

namespace tarn {

// Answers the askpass prompts of one ssh run: from the keyring while ssh's attempt number is at most 1, otherwise
// with a dialog. Keyring items are keyed by the run's own host, port and user as the run reported them, never by
// names read from the prompt text. Keyring calls run on a worker thread (a locked keyring may ask to be unlocked
// first, which must not freeze the windows); keyring failures count as nothing stored.
//
// An answer goes to ssh at once; what the user asks to remember is kept back until ssh has gone past the prompt
// (keepAcceptedAnswers(), once the run authenticated), so a wrong answer is never stored. ssh asking the same prompt
// again refuses the answer given: a remembered one is dropped, one sent from the keyring is deleted from it, and the
// dialog says that the last answer was not accepted. Where no keyring exists the dialogs offer no "remember"; a
// remembered answer that the keyring would not keep is said once, in the run's log and the program's.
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
    // Where the run's log lines go; callable from any thread.
    using LogCallback = std::function<void(spdlog::level::level_enum level, const QString &message)>;

    // `name` is the profile name shown in the dialogs; absent for a jump run. It may be made on any thread; it is
    // used (answerPrompt, cancelPendingPrompt) and destroyed on the main thread.
    explicit AskInput(std::optional<QString> name = std::nullopt, QObject *parent = nullptr);
    ~AskInput() override;

    // What the run reported; safe from any thread (ssh's reports arrive on the connection's queue). Port 0 means 22.
    void setConnectInfo(const QString &host, int port, const QString &user);
    void setAttempt(int attempt);
    // Safe from any thread; a line said after the run has gone still reaches the log through it.
    void setLogCallback(LogCallback callback);

    int attempt() const;
    std::optional<int> port() const;
    // user + "@" + host + ":" + port, once the run reported it.
    std::optional<QString> info() const;
    const std::optional<QString> &name() const { return m_name; }

    // Main thread only. Withdraws the pending prompt first, then answers this one through `completion` once the
    // keyring or the user has answered; `publicKey` (PEM text or DER bytes of an RSA key) encrypts the answer.
    void answerPrompt(const QString &prompt, bool echo, const QByteArray &publicKey, Completion completion);
    void cancelPendingPrompt();
    // Main thread only. ssh went past every prompt answered so far (the run authenticated): the answers the user
    // asked to remember are stored now, and no answer given so far counts as refused any more.
    void keepAcceptedAnswers();
    bool hasPendingPrompt() const { return m_pending != nullptr; }
    // Waits until the keyring calls of every run queued so far are done (those that only hand back a result may
    // still be on their way to the main thread). Not on the keyring's own thread.
    static void finishKeyringWork();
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
    // A remembered answer waiting for ssh to accept it; the question for keyboard-interactive answers.
    struct KeptAnswer
    {
        keychain::KeychainItem item;
        std::optional<QString> question;
        keychain::Secret answer;
    };

    std::optional<Run> run() const;
    LogCallback logCallback() const;
    void lookupFinished(quint64 generation, std::optional<QString> stored, bool keyringAvailable);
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

    // The stored answers this run has sent and ssh has not yet accepted: the items (with the question, for
    // keyboard-interactive answers) it answered from the keyring.
    QList<std::pair<keychain::KeychainItem, QString>> m_sentStoredAnswers;
    std::vector<KeptAnswer> m_toKeep;
    LogCallback m_logCallback;
    // Whether this run has said that the keyring did not keep an answer; shared with the keyring thread.
    std::shared_ptr<std::atomic<bool>> m_keepFailureSaid = std::make_shared<std::atomic<bool>>(false);
    std::unique_ptr<Pending> m_pending;
    quint64 m_generation = 0;
    QPointer<AskDialog> m_dialog;
    std::shared_ptr<dispatch::SerialQueue> m_keyringQueue;
    // Lets work coming back from the keyring thread find out on the main thread whether this object still exists.
    std::shared_ptr<AskInput *> m_self;
};

} // namespace tarn
