// The responder's own rules: how ssh's log lines reach the log, what a run's connection report leaves for the
// prompts, and the road of a prompt from the connection's queue to a dialog on the main thread and back, encrypted.
#include "TarnTunnel/session/SSHResponder.h"

#include "Misc/Dispatch/SerialQueue.h"
#include "Platform/Crypto/AnswerEncryption.h"
#include "Platform/Crypto/PrivateKey.h"
#include "TarnTunnel/session/AskInput.h"
#include "TestSupport.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace tarn;
using tarn::test::processEvents;
using tarn::test::waitUntil;

namespace {

using Level = spdlog::level::level_enum;

// Per the rows, ssh level 1 maps to critical, 2 to err, 3 and 4 to info, and 5, 7 and the
// out-of-range 0 and -1 to debug; the text loses only the line breaks at its two ends.
TEST(SSHResponderTest, LogLinesGetTheMappedLevelAndLoseOnlyTheLineBreaksAround)
{
    const struct
    {
        qint64 sshLevel;
        QString text;
        Level level;
        QString logged;
    } cases[] = {
        {1, QStringLiteral("fatal\n"), spdlog::level::critical, QStringLiteral("fatal")},
        {2, QStringLiteral("error"), spdlog::level::err, QStringLiteral("error")},
        {3, QStringLiteral("info\r\n"), spdlog::level::info, QStringLiteral("info")},
        {4, QStringLiteral("verbose\n"), spdlog::level::info, QStringLiteral("verbose")},
        {5, QStringLiteral("debug1"), spdlog::level::debug, QStringLiteral("debug1")},
        {7, QStringLiteral("debug3"), spdlog::level::debug, QStringLiteral("debug3")},
        {0, QStringLiteral("zero"), spdlog::level::debug, QStringLiteral("zero")},
        {-1, QStringLiteral("negative"), spdlog::level::debug, QStringLiteral("negative")},
        // Blanks are the line's own; only line breaks are trimmed, also inner ones stay.
        {3, QStringLiteral("\n  two\nlines  \n\n"), spdlog::level::info, QStringLiteral("  two\nlines  ")},
        {3, QStringLiteral("\n\r\n"), spdlog::level::info, QString()},
    };
    QList<std::pair<Level, QString>> lines;
    // The responder has no name (std::nullopt), and its log sink records every call, so the test
    // sees exactly how many lines a single report yields.
    const auto responder = SSHResponder::make(std::nullopt, [&](Level level, const QString &message) {
        lines.append({level, message});
    });
    for (const auto &c : cases) {
        SCOPED_TRACE(qPrintable(QString::number(c.sshLevel) + u' ' + c.text));
        // Cleared for each row so that the size check below proves one report gives exactly one
        // call, even when the text trims to nothing, as in the last row.
        lines.clear();
        responder->reportLogWithLevel(c.sshLevel, c.text);
        // ASSERT rather than EXPECT, so the indexing below never reads from an empty list.
        ASSERT_EQ(lines.size(), 1);
        EXPECT_EQ(lines[0].first, c.level);
        EXPECT_EQ(lines[0].second, c.logged);
    }
}

TEST(SSHResponderTest, ConnectionReportKeysThePromptsOfTheRun)
{
    // The name "web" given here is what askInput().name() is expected to return later.
    const auto responder = SSHResponder::make(QStringLiteral("web"));
    // Before any connection report, info() is expected to be empty.
    EXPECT_FALSE(responder->askInput().info());
    // Reports come on a connection's queue, prompts are answered on the main thread.
    dispatch::SerialQueue queue(QStringLiteral("test.endpoint"));
    // The checks below follow without any wait, so they expect the reports made on the queue to be
    // visible on the main thread once sync returns.
    queue.sync([&] {
        responder->reportConnectInfoWithHost(QStringLiteral("example.org"), 0, QStringLiteral("alice"));
        responder->reportAttempt(2);
    });
    EXPECT_EQ(responder->host(), QStringLiteral("example.org"));
    EXPECT_EQ(responder->askInput().port(), 22);
    EXPECT_EQ(responder->askInput().info(), QStringLiteral("alice@example.org:22"));
    EXPECT_EQ(responder->askInput().attempt(), 2);
    EXPECT_EQ(responder->askInput().name(), QStringLiteral("web"));

    // This report comes from the main thread. An "@" inside the user name and the colons of an
    // IPv6 host are kept as given, with no brackets around "::1".
    responder->reportConnectInfoWithHost(QStringLiteral("::1"), 2222, QStringLiteral("bob@corp"));
    EXPECT_EQ(responder->askInput().info(), QStringLiteral("bob@corp@::1:2222"));
}

class SSHResponderPromptTest : public ::testing::Test
{
protected:
    // One key pair serves the whole suite through the static pointer. If generation fails, the
    // assertion returns early and key stays null.
    static void SetUpTestSuite()
    {
        auto generated = crypto::PrivateKey::generate();
        ASSERT_TRUE(generated) << qPrintable(generated.errorMessage());
        key = new crypto::PrivateKey(std::move(*generated));
    }
    static void TearDownTestSuite() { delete key; }

    // Records what the answer callback received: how often it ran, the decrypted answer if one
    // came, and its endRun flag.
    struct Reply
    {
        int calls = 0;
        std::optional<QString> answer;
        bool endRun = false;
    };

    // Asks as the ssh wrapper does: from the endpoint's queue, with the run's public key.
    void ask(const QString &prompt, Reply &reply)
    {
        // The callback captures the Reply by reference, so the Reply must outlive any answer. A
        // payload that fails to decrypt is stored as "<undecryptable>", so it fails the comparison
        // instead of passing as an empty answer.
        queue.sync([&] {
            responder->askPassWithPrompt(prompt, true, key->publicKey().toDer(),
                                         [&reply](std::optional<QByteArray> encrypted, bool endRun) {
                                             ++reply.calls;
                                             reply.endRun = endRun;
                                             if (encrypted) {
                                                 auto plain = crypto::decrypt(*key, *encrypted);
                                                 reply.answer = plain ? QString::fromUtf8(plain->view())
                                                                      : QStringLiteral("<undecryptable>");
                                             }
                                         });
        });
    }
    // The dialog appears asynchronously on the main thread. This waits for it and returns the one
    // open then, or null if the wait times out.
    AskDialog *openDialog()
    {
        return waitUntil([&] { return responder->askInput().openDialog() != nullptr; })
            ? responder->askInput().openDialog()
            : nullptr;
    }

    // Declared inline static, so it needs no definition outside the class.
    static inline crypto::PrivateKey *key = nullptr;
    dispatch::SerialQueue queue{QStringLiteral("test.endpoint")};
    // Each test gets a fresh queue and responder, so a dialog or prompt left by one test belongs
    // to a responder the next test never sees.
    std::shared_ptr<SSHResponder> responder = SSHResponder::make(QStringLiteral("web"));
};

TEST_F(SSHResponderPromptTest, AnAnswerGoesBackEncryptedAndAnEmptyOneIsStillAnAnswer)
{
    // The empty answer must still arrive as a value equal to QString(). The optional answer is
    // compared with typed, so a missing answer (std::nullopt) would fail.
    for (const QString &typed : {QStringLiteral("ünïcode answer"), QString()}) {
        SCOPED_TRACE(qPrintable(typed));
        Reply reply;
        ask(QStringLiteral("Your favourite colour? "), reply);
        AskDialog *dialog = openDialog();
        ASSERT_TRUE(dialog);
        dialog->textField()->insert(typed); // key clicks cannot type beyond ASCII
        dialog->defaultButton()->click();
        // After the first callback, the count is checked to be exactly 1, which rules out a second
        // answer from the same click.
        ASSERT_TRUE(waitUntil([&] { return reply.calls > 0; }));
        EXPECT_EQ(reply.calls, 1);
        EXPECT_EQ(reply.answer, typed);
        EXPECT_FALSE(reply.endRun);
    }
}

TEST_F(SSHResponderPromptTest, ANewerPromptWithdrawsTheOlderWhichIsNeverAnswered)
{
    Reply first;
    Reply second;
    ask(QStringLiteral("First question? "), first);
    const QPointer<AskDialog> older = openDialog();
    ASSERT_TRUE(older);
    ask(QStringLiteral("Second question? "), second);
    // The older dialog counts as withdrawn once it is deleted (the QPointer turns null) or hidden.
    ASSERT_TRUE(waitUntil([&] { return !older || !older->isVisible(); }));
    AskDialog *newer = openDialog();
    ASSERT_TRUE(newer);
    // openDialog returns the dialog open now, so this check proves the second prompt did not reuse
    // the first dialog.
    ASSERT_NE(newer, older.data());
    QTest::keyClicks(newer->textField(), QStringLiteral("two"));
    newer->defaultButton()->click();
    ASSERT_TRUE(waitUntil([&] { return second.calls > 0; }));
    // Runs any late callback for the first prompt before the test checks that it never ran.
    processEvents();
    EXPECT_EQ(second.answer, QStringLiteral("two"));
    EXPECT_EQ(first.calls, 0);
}

TEST_F(SSHResponderPromptTest, APromptForAResponderThatIsGoneIsNotAnswered)
{
    Reply reply;
    ask(QStringLiteral("Anyone there? "), reply);
    const std::weak_ptr<SSHResponder> weak = responder;
    // This drops the test's only strong reference while the prompt is still pending. The expiry
    // check then shows the pending prompt holds no strong reference to the responder.
    responder.reset();
    processEvents();
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(reply.calls, 0);
    // No AskDialog may remain visible among the top-level widgets.
    for (QWidget *widget : QApplication::topLevelWidgets())
        EXPECT_FALSE(qobject_cast<AskDialog *>(widget) && widget->isVisible());
}

TEST(SSHResponderLifeTest, TheLastReferenceDroppedOnAQueueReleasesTheResponderOnTheMainThread)
{
    // Records in its destructor whether it runs on the main queue, through a flag the test owns.
    struct Watched : SSHResponder
    {
        explicit Watched(bool *onMain) : m_onMain(onMain) {}
        ~Watched() override { *m_onMain = dispatch::MainQueue::isCurrent(); }
        bool *m_onMain;
    };
    bool releasedOnMain = false;
    auto responder = SSHResponder::make<Watched>(&releasedOnMain);
    const std::weak_ptr<SSHResponder> weak = responder;
    dispatch::SerialQueue queue(QStringLiteral("test.endpoint"));
    // The only strong reference is moved into the block and reset on the queue's thread. The
    // destruction is expected to run later on the main thread, which is why the test waits before
    // checking.
    queue.sync([held = std::move(responder)]() mutable { held.reset(); });
    ASSERT_TRUE(waitUntil([&] { return weak.expired(); }));
    EXPECT_TRUE(releasedOnMain);
}

} // namespace
