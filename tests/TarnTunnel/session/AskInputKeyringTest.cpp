// Remembering answers where the keyring is missing or goes away: each case runs on a private session bus of its own,
// with the real dialogs offscreen, and gnome-keyring where the case has one.
#include "TarnTunnel/session/AskInput.h"

#include "Platform/Crypto/PrivateKey.h"
#include "Platform/Keychain/Keychain.h"
#include "Platform/Keychain/KeychainItem.h"
#include "SessionBus.h"
#include "TarnTunnel/model/Localized.h"
#include "TestSupport.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <mutex>

using namespace tarn;
using tarn::test::waitUntil;

namespace {

const QString host = QStringLiteral("keyring.example");
const QString user = QStringLiteral("alice");
constexpr int port = 2222;

// The warnings about prompts, as the program's log gets them.
QStringList warnings;
std::mutex warningsMutex;

void keepWarnings(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type != QtWarningMsg || qstrcmp(context.category, "tarn.session.askpass") != 0)
        return;
    const std::lock_guard lock(warningsMutex);
    warnings.append(message);
}

class AskInputKeyringTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        auto generated = crypto::PrivateKey::generate();
        ASSERT_TRUE(generated) << qPrintable(generated.errorMessage());
        key = std::make_unique<crypto::PrivateKey>(std::move(*generated));
    }

    // Answers `prompt` in the dialog the run opens, ticking "remember" when it is offered; false when no dialog came.
    bool answerInDialog(AskInput &input, const QString &prompt, const QString &text, bool *rememberOffered = nullptr)
    {
        bool answered = false;
        input.answerPrompt(prompt, false, key->publicKey().toDer(),
                           [&answered](std::optional<QByteArray>, bool) { answered = true; });
        if (!waitUntil([&] { return input.openDialog() != nullptr; }))
            return false;
        AskDialog *dialog = input.openDialog();
        if (rememberOffered)
            *rememberOffered = dialog->rememberBox() != nullptr;
        QTest::keyClicks(dialog->textField(), text);
        if (dialog->rememberBox())
            dialog->rememberBox()->setChecked(true);
        dialog->defaultButton()->click();
        return answered;
    }

    QString passwordPrompt() const { return user + u'@' + host + QStringLiteral("'s password: "); }

    std::unique_ptr<crypto::PrivateKey> key;
};

TEST_F(AskInputKeyringTest, WithoutASecretServiceNoDialogOffersToRemember)
{
    test::SessionBus bus;
    ASSERT_TRUE(bus.isRunning()) << qPrintable(bus.errorString());
    QString why;
    EXPECT_FALSE(keychain::isAvailable(&why));
    EXPECT_FALSE(why.isEmpty());

    AskInput run(QStringLiteral("Web"));
    run.setConnectInfo(host, port, user);
    for (const QString &prompt :
         {passwordPrompt(), QStringLiteral("Enter passphrase for key '/home/alice/.ssh/id_ed25519': "),
          QString(u"Answer " + user + u'@' + host + u"'s question - Code: ")}) {
        SCOPED_TRACE(prompt.toStdString());
        bool offered = true;
        ASSERT_TRUE(answerInDialog(run, prompt, QStringLiteral("typed"), &offered));
        EXPECT_FALSE(offered);
    }
}

// The keyring was there when the user ticked "remember" and is gone when ssh accepts the answers: the run's log and
// the program's say so once, without the answers.
TEST_F(AskInputKeyringTest, ARememberTheKeyringDidNotKeepIsSaidOnceWithoutTheSecret)
{
    test::SessionBus bus(test::SessionBus::Services::SecretService);
    ASSERT_TRUE(bus.isRunning()) << qPrintable(bus.errorString());
    ASSERT_TRUE(keychain::isAvailable());

    QStringList runLog;
    std::mutex runLogMutex;
    AskInput run(QStringLiteral("Web"));
    run.setConnectInfo(host, port, user);
    run.setLogCallback([&](spdlog::level::level_enum level, const QString &line) {
        const std::lock_guard lock(runLogMutex);
        runLog.append(QString::number(int(level)) + u' ' + line);
    });
    const QString password = QStringLiteral("pass-4711");
    const QString code = QStringLiteral("code-0815");
    bool offered = false;
    ASSERT_TRUE(answerInDialog(run, passwordPrompt(), password, &offered));
    ASSERT_TRUE(offered);
    ASSERT_TRUE(answerInDialog(run, u"Answer " + user + u'@' + host + u"'s question - Code: ", code, &offered));
    ASSERT_TRUE(offered);

    bus.stopKeyring();
    ASSERT_TRUE(waitUntil([] { return !keychain::isAvailable(); }));
    const QtMessageHandler previous = qInstallMessageHandler(keepWarnings);
    run.keepAcceptedAnswers();
    // The keyring's work is done in order: once a later run's prompt has its dialog, both answers were tried.
    AskInput later;
    later.setConnectInfo(host, port, user);
    ASSERT_TRUE(answerInDialog(later, passwordPrompt(), QStringLiteral("later")));
    qInstallMessageHandler(previous);

    const std::lock_guard lock(runLogMutex);
    ASSERT_EQ(runLog.size(), 1) << qPrintable(runLog.join(u'\n'));
    const QString notKept = localized("ssh.askpass.remember.failed");
    EXPECT_TRUE(runLog[0].startsWith(QString::number(int(spdlog::level::warn)) + u' '
                                     + notKept.left(notKept.indexOf(u"%@"))))
        << qPrintable(runLog[0]);
    const std::lock_guard appLock(warningsMutex);
    ASSERT_EQ(warnings.size(), 1) << qPrintable(warnings.join(u'\n'));
    EXPECT_TRUE(warnings[0].startsWith(QStringLiteral("Web: "))) << qPrintable(warnings[0]);
    for (const QString &line : runLog + warnings) {
        EXPECT_FALSE(line.contains(password) || line.contains(code)) << qPrintable(line);
    }
}

// A keyring that keeps its callers waiting (its unlock or new-keyring prompt open) holds up only its own work: a run
// that ends meanwhile goes at once, and the answer is kept once the keyring goes on.
TEST_F(AskInputKeyringTest, ARunThatEndsWhileTheKeyringWaitsDoesNotWaitForIt)
{
    test::SessionBus bus(test::SessionBus::Services::SecretService);
    ASSERT_TRUE(bus.isRunning()) << qPrintable(bus.errorString());
    ASSERT_TRUE(keychain::isAvailable());

    QStringList runLog;
    std::mutex runLogMutex;
    auto run = std::make_unique<AskInput>(QStringLiteral("Web"));
    run->setConnectInfo(host, port, user);
    run->setLogCallback([&](spdlog::level::level_enum, const QString &line) {
        const std::lock_guard lock(runLogMutex);
        runLog.append(line);
    });
    const QString password = QStringLiteral("pass-2718");
    ASSERT_TRUE(answerInDialog(*run, passwordPrompt(), password));

    bus.pauseKeyring(true);
    run->keepAcceptedAnswers();
    run.reset();
    {
        // The keyring's call has not ended (it would have failed, and said so, had the run waited for it).
        const std::lock_guard lock(runLogMutex);
        EXPECT_TRUE(runLog.isEmpty()) << qPrintable(runLog.join(u'\n'));
    }
    bus.pauseKeyring(false);

    const keychain::KeychainItem item = keychain::sshPasswordItem(host, port, user);
    EXPECT_TRUE(waitUntil([&] { return keychain::lookup(item).has_value(); }, std::chrono::seconds(30)));
}

} // namespace
