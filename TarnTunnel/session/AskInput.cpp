#include "TarnTunnel/session/AskInput.h"

#include "Misc/Dispatch/SerialQueue.h"
#include "Platform/Crypto/AnswerEncryption.h"
#include "Platform/Crypto/PublicKey.h"
#include "Platform/Keychain/Keychain.h"
#include "Platform/Keychain/KeychainItem.h"
#include "TarnTunnel/model/Localized.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>

#include <mutex>

namespace tarn {

namespace {

// Field titles longer than this move into the message, where there is room for them.
constexpr qsizetype longestFieldTitle = 12;

QString formatted(QString text, const QString &argument)
{
    const qsizetype at = text.indexOf(QLatin1StringView("%@"));
    return at < 0 ? text : text.replace(at, 2, argument);
}

// One worker thread for the keyring calls of every run, alive while some AskInput needs it. Serial, so that a
// remembered answer is stored before a later prompt looks it up.
std::shared_ptr<dispatch::SerialQueue> sharedKeyringQueue()
{
    static std::mutex mutex;
    static std::weak_ptr<dispatch::SerialQueue> shared;
    const std::lock_guard lock(mutex);
    if (auto queue = shared.lock())
        return queue;
    auto queue = std::make_shared<dispatch::SerialQueue>(QStringLiteral("io.tarnssh.askpass.keyring"));
    shared = queue;
    return queue;
}

void postToMainThread(std::function<void()> fn)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(fn), Qt::QueuedConnection);
}

// The answers stored for keyboard-interactive questions; anything but an object of text to text counts as none.
QJsonObject interactiveAnswers(const QString &json)
{
    const QJsonDocument document = QJsonDocument::fromJson(json.toUtf8());
    if (!document.isObject())
        return {};
    QJsonObject answers = document.object();
    for (auto it = answers.constBegin(); it != answers.constEnd(); ++it) {
        if (!it.value().isString())
            return {};
    }
    return answers;
}

} // namespace

struct AskInput::Pending
{
    quint64 generation = 0;
    PromptKind kind = PromptKind::Input;
    bool echo = false;
    QString prompt;
    QByteArray publicKey;
    Completion completion;
    int attempt = 0;
    // user@host for the message of password and keyboard-interactive prompts.
    QString userAtHost;
    QString keyPath;
    QString question;
    // Where the answer may be remembered; absent when the run has not said who it is.
    std::optional<keychain::KeychainItem> item;
    // This run sent the answer stored for the same item and ssh asks again: the stored one was refused.
    bool storedAnswerRefused = false;

    // What the keyring holds this prompt's answer under: the item, and for keyboard-interactive answers the question.
    std::pair<keychain::KeychainItem, QString> storedAnswerKey() const
    {
        return {*item, kind == PromptKind::KeyboardInteractive ? question : QString()};
    }
};

AskInput::AskInput(std::optional<QString> name, QObject *parent)
    : QObject(parent)
    , m_name(std::move(name))
    , m_keyringQueue(sharedKeyringQueue())
    , m_self(std::make_shared<AskInput *>(this))
{
    // A jump run's responder is made on its connection's queue; the prompts are answered on the main thread.
    if (!parent && QCoreApplication::instance())
        moveToThread(QCoreApplication::instance()->thread());
}

AskInput::~AskInput()
{
    cancelPendingPrompt();
    m_self.reset();
}

void AskInput::setConnectInfo(const QString &host, int port, const QString &user)
{
    QMutexLocker locker(&m_mutex);
    m_run = Run{host, port == 0 ? keychain::defaultSshPort : port, user};
}

void AskInput::setAttempt(int attempt)
{
    QMutexLocker locker(&m_mutex);
    m_attempt = attempt;
}

int AskInput::attempt() const
{
    QMutexLocker locker(&m_mutex);
    return m_attempt;
}

std::optional<AskInput::Run> AskInput::run() const
{
    QMutexLocker locker(&m_mutex);
    return m_run;
}

std::optional<int> AskInput::port() const
{
    const auto current = run();
    return current ? std::optional<int>(current->port) : std::nullopt;
}

std::optional<QString> AskInput::info() const
{
    const auto current = run();
    if (!current)
        return std::nullopt;
    return current->user + u'@' + current->host + u':' + QString::number(current->port);
}

void AskInput::answerPrompt(const QString &prompt, bool echo, const QByteArray &publicKey, Completion completion)
{
    cancelPendingPrompt();

    auto pending = std::make_unique<Pending>();
    pending->generation = ++m_generation;
    pending->echo = echo;
    pending->prompt = prompt;
    pending->publicKey = publicKey;
    pending->completion = std::move(completion);
    pending->attempt = attempt();
    const std::optional<Run> current = run();

    PromptKind kind = classifyPrompt(prompt);
    switch (kind) {
    case PromptKind::Password:
    case PromptKind::KeyboardInteractive:
        if (current) {
            pending->userAtHost = current->user + u'@' + current->host;
            pending->item = kind == PromptKind::Password
                                ? keychain::sshPasswordItem(current->host, current->port, current->user)
                                : keychain::interactiveAnswersItem(current->host, current->port, current->user);
        } else if (const auto parsed = parsePromptUserHost(prompt)) {
            pending->userAtHost = parsed->user + u'@' + parsed->host;
        } else {
            kind = PromptKind::Input;
        }
        pending->question = parseInteractiveQuestion(prompt);
        break;
    case PromptKind::Passphrase:
        if (const auto path = parsePassphraseKeyPath(prompt); path && !path->isEmpty()) {
            pending->keyPath = *path;
            pending->item = keychain::identityPassphraseItem(*path);
        } else {
            kind = PromptKind::Input;
        }
        break;
    case PromptKind::Pin:
    case PromptKind::Confirmation:
    case PromptKind::Input:
        break;
    }
    pending->kind = kind;
    pending->storedAnswerRefused = pending->item && m_sentStoredAnswers.contains(pending->storedAnswerKey());
    m_pending = std::move(pending);

    if (!m_pending->item) {
        showDialog(false);
        return;
    }
    std::weak_ptr<AskInput *> self = m_self;
    m_keyringQueue->async([self, generation = m_generation, item = *m_pending->item] {
        std::optional<QString> stored;
        if (auto secret = keychain::lookup(item))
            stored = secret->toString();
        postToMainThread([self, generation, stored]() mutable {
            if (auto alive = self.lock(); alive && *alive)
                (*alive)->lookupFinished(generation, std::move(stored));
            else if (stored)
                keychain::wipe(*stored);
        });
    });
}

void AskInput::cancelPendingPrompt()
{
    m_pending.reset();
    if (AskDialog *dialog = m_dialog) {
        m_dialog = nullptr;
        dialog->withdraw();
    }
}

void AskInput::lookupFinished(quint64 generation, std::optional<QString> stored)
{
    if (!m_pending || m_pending->generation != generation) {
        if (stored)
            keychain::wipe(*stored);
        return;
    }
    const bool firstAttempt = m_pending->attempt <= 1;
    bool found = stored.has_value();
    if (m_pending->kind == PromptKind::KeyboardInteractive) {
        const QJsonObject answers = stored ? interactiveAnswers(*stored) : QJsonObject();
        found = answers.contains(m_pending->question);
        if (found && firstAttempt) {
            m_sentStoredAnswers.append(m_pending->storedAnswerKey());
            complete(answers.value(m_pending->question).toString(), false);
            return;
        }
    } else if (found && firstAttempt) {
        m_sentStoredAnswers.append(m_pending->storedAnswerKey());
        complete(std::move(stored), false);
        return;
    }
    if (stored)
        keychain::wipe(*stored);
    showDialog(found);
}

QString AskInput::titleSuffix()
{
    return QStringLiteral(" \u2014 ") + QGuiApplication::applicationDisplayName();
}

QString AskInput::tunnel() const
{
    if (m_name)
        return *m_name;
    return info().value_or(QString());
}

AskDialogContent AskInput::textDialog(const QString &title, QString message, std::optional<QString> fieldTitle,
                                      std::optional<QString> rememberTitle, bool rememberChecked) const
{
    AskDialogContent content;
    content.title = title + titleSuffix();
    content.tunnel = tunnel();
    if (fieldTitle && fieldTitle->size() > longestFieldTitle) {
        message += u'\n' + *fieldTitle;
        fieldTitle.reset();
    }
    content.message = message;
    content.fieldTitle = fieldTitle ? *fieldTitle : localized("ssh.askpass.input.placeholder");
    content.secureField = !m_pending->echo;
    if (m_pending->item)
        content.rememberTitle = std::move(rememberTitle);
    content.rememberChecked = rememberChecked;
    content.defaultButtonTitle = localized("common.action.ok");
    content.alternateButtonTitle = localized("common.action.cancel");
    return content;
}

void AskInput::showDialog(bool rememberChecked)
{
    const Pending &pending = *m_pending;
    const QString authTitle = localized("ssh.askpass.auth.title");
    AskDialogContent content;
    switch (pending.kind) {
    case PromptKind::Password:
        content = textDialog(authTitle, formatted(localized("ssh.askpass.prompt.password"), pending.userAtHost),
                             localized("ssh.askpass.type.password"), localized("ssh.askpass.password.remember"),
                             rememberChecked);
        break;
    case PromptKind::Passphrase:
        content = textDialog(authTitle, formatted(localized("ssh.askpass.prompt.passphrase"), pending.keyPath),
                             localized("ssh.askpass.type.passphrase"), localized("ssh.askpass.passphrase.remember"),
                             rememberChecked);
        break;
    case PromptKind::KeyboardInteractive:
        content = textDialog(authTitle, formatted(localized("ssh.askpass.prompt.answer"), pending.userAtHost),
                             pending.question.isEmpty() ? std::nullopt : std::optional<QString>(pending.question),
                             localized("ssh.askpass.answer.remember"), rememberChecked);
        break;
    case PromptKind::Pin:
        content = textDialog(authTitle, pending.prompt, std::nullopt, std::nullopt, false);
        break;
    case PromptKind::Input:
        content = textDialog(localized("ssh.askpass.input.title"), pending.prompt, std::nullopt, std::nullopt, false);
        break;
    case PromptKind::Confirmation:
        content.title = localized("ssh.askpass.type.permission") + titleSuffix();
        content.tunnel = tunnel();
        content.message = pending.prompt;
        content.defaultButtonTitle = localized("common.action.no");
        content.alternateButtonTitle = localized("common.action.yes");
        break;
    }

    auto *dialog = new AskDialog(content);
    m_dialog = dialog;
    connect(dialog, &AskDialog::responded, this,
            [this, generation = pending.generation](const AskDialog::Response &response) {
                dialogResponded(generation, response);
            });
    dialog->present();
    emit dialogOpened(dialog);
}

void AskInput::dialogResponded(quint64 generation, const AskDialog::Response &response)
{
    if (!m_pending || m_pending->generation != generation)
        return;
    m_dialog = nullptr;
    const PromptKind kind = m_pending->kind;

    if (kind == PromptKind::Confirmation) {
        // Only a deliberate Yes agrees; No, Escape and closing the window all refuse.
        complete(response.button == AskDialog::Button::Alternate ? QStringLiteral("yes") : QStringLiteral("no"),
                 false);
        return;
    }
    if (response.button != AskDialog::Button::Default) {
        complete(std::nullopt, kind == PromptKind::Password || kind == PromptKind::KeyboardInteractive);
        return;
    }
    // Not remembering deletes only an answer that this run has seen refused.
    const bool forget = !response.remember;
    if (!m_pending->item || (forget && !m_pending->storedAnswerRefused)) {
        complete(response.text, false);
        return;
    }

    if (!forget)
        m_sentStoredAnswers.append(m_pending->storedAnswerKey());
    // The answer goes to ssh once the keyring holds what it should, so that a later prompt of the run finds that.
    std::weak_ptr<AskInput *> self = m_self;
    m_keyringQueue->async([self, generation, forget, item = *m_pending->item, answer = response.text,
                           question = kind == PromptKind::KeyboardInteractive
                                          ? std::optional<QString>(m_pending->question)
                                          : std::nullopt]() mutable {
        if (question) {
            QString json;
            if (auto stored = keychain::lookup(item))
                json = stored->toString();
            QJsonObject answers = interactiveAnswers(json);
            keychain::wipe(json);
            if (forget)
                answers.remove(*question);
            else
                answers.insert(*question, answer);
            if (answers.isEmpty()) {
                keychain::remove(item);
            } else {
                QByteArray text = QJsonDocument(answers).toJson(QJsonDocument::Compact);
                keychain::store(item, keychain::Secret::fromUtf8(text));
                keychain::wipe(text);
            }
        } else if (forget) {
            keychain::remove(item);
        } else {
            keychain::store(item, keychain::Secret::fromString(answer));
        }
        postToMainThread([self, generation, answer]() mutable {
            auto alive = self.lock();
            if (alive && *alive && (*alive)->m_pending && (*alive)->m_pending->generation == generation)
                (*alive)->complete(answer, false);
            keychain::wipe(answer);
        });
    });
}

void AskInput::complete(std::optional<QString> answer, bool endRun)
{
    // Taken out first: the completion may already bring the next prompt.
    std::unique_ptr<Pending> pending = std::move(m_pending);
    std::optional<QByteArray> encrypted;
    if (answer) {
        if (auto key = crypto::PublicKey::fromBytes(pending->publicKey)) {
            if (auto bytes = crypto::encryptAnswer(*key, *answer))
                encrypted = std::move(*bytes);
        }
        keychain::wipe(*answer);
    }
    pending->completion(std::move(encrypted), endRun);
}

} // namespace tarn
