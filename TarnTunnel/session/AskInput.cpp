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
#include <QLoggingCategory>
#include <QMutexLocker>

#include <algorithm>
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
    // A keyring call can wait for as long as the keyring's own prompt (unlock, a new keyring) stays open: the queue
    // has a thread of its own, and the last run to go lets it end without waiting for that call.
    const auto release = [](dispatch::SerialQueue *queue) {
        dispatch::SerialQueue::release(std::unique_ptr<dispatch::SerialQueue>(queue));
    };
    auto queue = std::shared_ptr<dispatch::SerialQueue>(
        new dispatch::SerialQueue(QStringLiteral("io.tarnssh.askpass.keyring"),
                                  dispatch::SerialQueue::Placement::ownThread),
        release);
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

// Sets (or, without an answer, removes) the answer to `question` in the keyboard-interactive answers of `item`;
// the item goes when no answer is left. False when the keyring would not do it.
bool changeInteractiveAnswer(const keychain::KeychainItem &item, const QString &question,
                             const keychain::Secret *answer, QString *error)
{
    QString json;
    if (auto stored = keychain::lookup(item))
        json = stored->toString();
    QJsonObject answers = interactiveAnswers(json);
    keychain::wipe(json);
    if (answer)
        answers.insert(question, QString::fromUtf8(answer->utf8()));
    else
        answers.remove(question);
    if (answers.isEmpty())
        return keychain::remove(item, error);
    QByteArray text = QJsonDocument(answers).toJson(QJsonDocument::Compact);
    const bool stored = keychain::store(item, keychain::Secret::fromUtf8(text), error);
    keychain::wipe(text);
    return stored;
}

} // namespace

Q_LOGGING_CATEGORY(lcAskpass, "tarn.session.askpass")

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
    // ssh asks again for the same item after an answer that was to be remembered: from the keyring, or typed with
    // "remember". The box starts checked, and the refused answer is not kept.
    bool rememberedAnswerRefused = false;
    // A Secret Service is there to remember the answer in: the dialog offers the box only then.
    bool keyringAvailable = false;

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

void AskInput::setLogCallback(LogCallback callback)
{
    QMutexLocker locker(&m_mutex);
    m_logCallback = std::move(callback);
}

AskInput::LogCallback AskInput::logCallback() const
{
    QMutexLocker locker(&m_mutex);
    return m_logCallback;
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
    m_pending = std::move(pending);

    if (!m_pending->item) {
        showDialog(false);
        return;
    }
    // Asked again, ssh refused the answer this run gave: one sent from the keyring leaves it, a typed one is not
    // kept. The dialog opens at once; ssh never waits on the keyring for what it refused.
    const auto key = m_pending->storedAnswerKey();
    const bool sentFromKeyring = m_sentStoredAnswers.removeAll(key) > 0;
    const auto kept = std::find_if(m_toKeep.begin(), m_toKeep.end(), [&key](const KeptAnswer &answer) {
        return answer.item == key.first && answer.question.value_or(QString()) == key.second;
    });
    const bool typedAndKept = kept != m_toKeep.end();
    if (typedAndKept)
        m_toKeep.erase(kept);
    if (sentFromKeyring) {
        const std::optional<QString> question =
            m_pending->kind == PromptKind::KeyboardInteractive ? std::optional<QString>(key.second) : std::nullopt;
        m_keyringQueue->async([item = key.first, question] {
            if (question)
                changeInteractiveAnswer(item, *question, nullptr, nullptr);
            else
                keychain::remove(item);
        });
    }
    if (sentFromKeyring || typedAndKept) {
        m_pending->rememberedAnswerRefused = true;
        m_pending->keyringAvailable = true;
        showDialog(true);
        return;
    }

    std::weak_ptr<AskInput *> self = m_self;
    m_keyringQueue->async([self, generation = m_generation, item = *m_pending->item] {
        const bool available = keychain::isAvailable();
        std::optional<QString> stored;
        if (available) {
            if (auto secret = keychain::lookup(item))
                stored = secret->toString();
        }
        postToMainThread([self, generation, stored, available]() mutable {
            if (auto alive = self.lock(); alive && *alive)
                (*alive)->lookupFinished(generation, std::move(stored), available);
            else if (stored)
                keychain::wipe(*stored);
        });
    });
}

void AskInput::finishKeyringWork()
{
    sharedKeyringQueue()->sync([] {});
}

void AskInput::cancelPendingPrompt()
{
    m_pending.reset();
    if (AskDialog *dialog = m_dialog) {
        m_dialog = nullptr;
        dialog->withdraw();
    }
}

void AskInput::lookupFinished(quint64 generation, std::optional<QString> stored, bool keyringAvailable)
{
    if (!m_pending || m_pending->generation != generation) {
        if (stored)
            keychain::wipe(*stored);
        return;
    }
    m_pending->keyringAvailable = keyringAvailable;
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
    if (m_pending->item && m_pending->keyringAvailable)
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

    // ssh repeats a prompt only after a wrong answer: the dialog says so, or it would look like the first one.
    const bool repeated = pending.kind == PromptKind::Password || pending.kind == PromptKind::Passphrase
                          || pending.kind == PromptKind::KeyboardInteractive;
    if (repeated && (pending.attempt > 1 || pending.rememberedAnswerRefused))
        content.message = localized("ssh.askpass.refused") + u'\n' + content.message;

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
    if (response.remember && m_pending->item && m_pending->keyringAvailable) {
        const auto key = m_pending->storedAnswerKey();
        m_toKeep.push_back({key.first,
                            kind == PromptKind::KeyboardInteractive ? std::optional<QString>(key.second) : std::nullopt,
                            keychain::Secret::fromString(response.text)});
    }
    complete(response.text, false);
}

void AskInput::keepAcceptedAnswers()
{
    m_sentStoredAnswers.clear();
    if (m_toKeep.empty())
        return;
    auto answers = std::make_shared<std::vector<KeptAnswer>>(std::move(m_toKeep));
    m_toKeep.clear();
    // Worded here: the catalogue is read on the main thread.
    const QString notKept = localized("ssh.askpass.remember.failed");
    m_keyringQueue->async([answers, notKept, who = tunnel(), log = logCallback(), said = m_keepFailureSaid] {
        for (const KeptAnswer &answer : *answers) {
            QString error;
            const bool stored = answer.question
                                    ? changeInteractiveAnswer(answer.item, *answer.question, &answer.answer, &error)
                                    : keychain::store(answer.item, answer.answer, &error);
            if (stored || said->exchange(true))
                continue;
            const QString message = formatted(notKept, error.isEmpty() ? QStringLiteral("refused") : error);
            qCWarning(lcAskpass).noquote() << who + QStringLiteral(": ") + message;
            if (log)
                log(spdlog::level::warn, message);
        }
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
