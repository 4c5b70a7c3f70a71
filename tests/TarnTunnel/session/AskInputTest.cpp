// Answering askpass prompts against a real keyring (gnome-keyring on a private session bus) with the real dialogs,
// offscreen, pressed the way a user would. Every answer is decrypted with the run's private key before it is checked.
#include "TarnTunnel/session/AskInput.h"

#include "Platform/Crypto/AnswerEncryption.h"
#include "Platform/Crypto/PrivateKey.h"
#include "Platform/Keychain/Keychain.h"
#include "Platform/Keychain/KeychainItem.h"
#include "SessionBus.h"
#include "TarnTunnel/model/Localized.h"
#include "TestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <thread>

using namespace tarn;
using tarn::test::waitUntil;

namespace {

// Every run in the suite connects as this user on a port other than 22, so items are looked up
// under these values and a value stored for another user or port is not found.
const QString user = QStringLiteral("alice");
constexpr int port = 2222;

// What a completion received, decrypted.
struct Reply
{
    // Counts how often the completion ran; tests check for 0 to show that a prompt was never
    // answered.
    int calls = 0;
    // Whether the completion got any bytes at all; false means no answer was sent, as after a
    // cancel or with an unusable key.
    bool encrypted = false;
    // The decrypted text; stays nullopt when no bytes came.
    std::optional<QString> answer;
    // The endRun flag of the latest call.
    bool endRun = false;
};

// One session bus with a secret service and one key pair serve the whole suite, while each test
// gets its own host and a fresh AskInput connected to it.
class AskInputTest : public ::testing::Test
{
protected:
    // Runs once before the suite; the bus and key live in static raw pointers until
    // TearDownTestSuite deletes them.
    static void SetUpTestSuite()
    {
        bus = new test::SessionBus(test::SessionBus::Services::SecretService);
        auto generated = crypto::PrivateKey::generate();
        ASSERT_TRUE(generated) << qPrintable(generated.errorMessage());
        key = new crypto::PrivateKey(std::move(*generated));
    }
    // The key is deleted before the bus, the reverse of the order in which they were made.
    static void TearDownTestSuite()
    {
        delete key;
        delete bus;
    }

    // Checked in every test, so each test fails at its start when the bus did not come up.
    void SetUp() override
    {
        ASSERT_TRUE(bus->isRunning()) << qPrintable(bus->errorString());
        // A host of its own per test keeps the items of one test out of the others.
        host = QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name()).toLower()
               + QStringLiteral(".example");
        // The default run of a test; several tests replace it with a new AskInput of their own.
        ask = std::make_unique<AskInput>();
        ask->setConnectInfo(host, port, user);
    }

    // The answers that may be remembered: the item each is kept under, and the prompt that asks for it.
    enum class Kind { Password, Passphrase, Interactive };
    // The key path carries the host, so the passphrase items of one test differ from those of any
    // other.
    QString keyPath() const { return QStringLiteral("/home/alice/.ssh/") + host; }
    // Maps a kind to its item: password and interactive answers are keyed by host, port and user,
    // and a passphrase is keyed by the key path.
    keychain::KeychainItem itemOf(Kind kind) const
    {
        return kind == Kind::Password     ? passwordItem()
               : kind == Kind::Passphrase ? keychain::identityPassphraseItem(keyPath())
                                          : answersItem();
    }
    // Prompts in the shape ssh writes them; the item used is still the one from setConnectInfo, as
    // ItemsAreKeyedByTheRunNotByThePromptText shows.
    QString promptOf(Kind kind) const
    {
        return kind == Kind::Password     ? passwordPrompt()
               : kind == Kind::Passphrase ? QString(u"Enter passphrase for key '" + keyPath() + u"': ")
                                          : QString(u"Answer " + user + u'@' + host + u"'s question - Code: ");
    }

    // The item the run's password is kept under, for this test's host, the shared port and user.
    keychain::KeychainItem passwordItem() const { return keychain::sshPasswordItem(host, port, user); }
    // Holds one JSON map of question to answer for the user on this host and port.
    keychain::KeychainItem answersItem() const { return keychain::interactiveAnswersItem(host, port, user); }
    // For example "alice@<host>'s password: ", which the run treats as a password prompt.
    QString passwordPrompt() const { return user + u'@' + host + QStringLiteral("'s password: "); }

    // Gives nullopt when nothing is stored, so expectations can compare directly against
    // std::nullopt.
    static std::optional<QString> stored(const keychain::KeychainItem &item)
    {
        auto secret = keychain::lookup(item);
        return secret ? std::optional<QString>(secret->toString()) : std::nullopt;
    }
    // Converts the text to a keychain Secret and asserts that the keychain accepted it.
    static void store(const keychain::KeychainItem &item, const QString &value)
    {
        ASSERT_TRUE(keychain::store(item, keychain::Secret::fromString(value)));
    }

    // The completion captures the Reply by reference, so the Reply has to outlive every call of
    // the completion.
    static AskInput::Completion recorder(Reply &reply)
    {
        // Records every call, including calls that carry no answer, so cancels and withdrawn
        // prompts can be told apart.
        return [&reply](std::optional<QByteArray> encryptedAnswer, bool endRun) {
            ++reply.calls;
            reply.endRun = endRun;
            reply.encrypted = encryptedAnswer.has_value();
            if (encryptedAnswer) {
                // Decrypts with the suite's private key, the partner of the public key that ask_
                // hands to the run.
                auto plain = crypto::decrypt(*key, *encryptedAnswer);
                // A failed decryption becomes a marker text, so it fails comparisons instead of
                // looking like an empty answer.
                reply.answer = plain ? QString::fromUtf8(plain->view()) : QStringLiteral("<undecryptable>");
            }
        };
    }

    // Passes the public key as DER; echo defaults to false, which asks for hidden input.
    void ask_(AskInput &input, const QString &prompt, Reply &reply, bool echo = false)
    {
        // The completion is made by recorder, which records into the caller's Reply.
        input.answerPrompt(prompt, echo, key->publicKey().toDer(), recorder(reply));
    }

    // Waits for the run to show a dialog; on timeout it gives nullptr, which callers catch with
    // ASSERT_NE.
    static AskDialog *dialogOf(AskInput &input)
    {
        // Waits until the run reports a dialog, then reads openDialog again to return it.
        return waitUntil([&] { return input.openDialog() != nullptr; }) ? input.openDialog() : nullptr;
    }
    // True once the completion has run at least once before waitUntil gives up.
    static bool replied(const Reply &reply)
    {
        // Polls the recorded call count until it is above zero.
        return waitUntil([&] { return reply.calls > 0; });
    }
    // Leaving remember empty keeps the box as the dialog preset it, which some tests check first.
    static void answer(AskDialog *dialog, const QString &text, std::optional<bool> remember = std::nullopt)
    {
        // Types the text through real key events, as a user would.
        QTest::keyClicks(dialog->textField(), text);
        // Only touches the box when remember was given.
        if (remember)
            dialog->rememberBox()->setChecked(*remember);
        // The default button is OK in input dialogs.
        dialog->defaultButton()->click();
    }

    // The keyring work of all runs is done in order, so once a later lookup of another run has answered, every
    // lookup started before has come back to the main thread too.
    bool keyringWorkDone()
    {
        // A probe path of each host's own, so probe items never meet the items of another test.
        const QString path = QStringLiteral("/probe/") + host;
        // The probe's passphrase is stored first, so its prompt is answered from the keyring
        // without a dialog.
        if (!keychain::store(keychain::identityPassphraseItem(path), keychain::Secret::fromString(path)))
            return false;
        // A separate run without connect info, so it has no bearing on the run under test.
        AskInput probe;
        Reply probed;
        // Asks the probe for the stored passphrase under its own path.
        ask_(probe, QStringLiteral("Enter passphrase for key '") + path + QStringLiteral("': "), probed);
        // Because the keyring work runs in order, this answer arrives only after every earlier
        // lookup or store.
        if (!replied(probed))
            return false;
        // Lets the queued results of that earlier work reach their handlers on the main thread.
        test::processEvents();
        // By now, every keyring task started before the probe has been handled on the main thread.
        return true;
    }

    // ssh went past the prompts answered so far, and the keyring has done what that asked of it.
    void accepted(AskInput &input)
    {
        // Tells the run that ssh accepted its answers, which starts the stores; the probe then
        // waits for them.
        input.keepAcceptedAnswers();
        // Fails the test when the probe could not store its item or got no answer.
        ASSERT_TRUE(keyringWorkDone());
    }

    // Static inline members, so the static set-up and tear-down and every test share them.
    static inline test::SessionBus *bus = nullptr;
    // Made in SetUpTestSuite and shared by every test; recorder decrypts with it.
    static inline crypto::PrivateKey *key = nullptr;
    // Made from the test's lower-cased name, for example "<testname>.example".
    QString host;
    // Replaced by tests that need a fresh run for each case.
    std::unique_ptr<AskInput> ask;
};

// Attempts 0 and 1 both take the stored password; only attempt 2 and later open the dialog, as the
// next tests show.
TEST_F(AskInputTest, StoredPasswordAnswersWithoutDialogOnTheFirstAttempts)
{
    // The password for this test's host, port and user.
    store(passwordItem(), QStringLiteral("s3cret"));
    // Both attempts that may take the stored password.
    for (int attempt : {0, 1}) {
        // Names the failing attempt in the test output.
        SCOPED_TRACE(attempt);
        // A run of its own each: within one run, the same prompt again means the answer was refused.
        ask = std::make_unique<AskInput>();
        // Same host, port and user as the stored item.
        ask->setConnectInfo(host, port, user);
        // Counts dialogOpened emissions; 0 proves that no dialog was even shown briefly.
        QSignalSpy opened(ask.get(), &AskInput::dialogOpened);
        // Set before the prompt, so it decides how this prompt is answered.
        ask->setAttempt(attempt);
        // Takes the completion's result.
        Reply reply;
        // The prompt is a password prompt for the stored user and host.
        ask_(*ask, passwordPrompt(), reply);
        // Fails unless the keyring answer came.
        ASSERT_TRUE(replied(reply));
        // The stored password, decrypted by recorder.
        EXPECT_EQ(reply.answer, QStringLiteral("s3cret"));
        // Answering from the keyring leaves the run going.
        EXPECT_FALSE(reply.endRun);
        // Not a single dialog appeared.
        EXPECT_EQ(opened.count(), 0);
        // Once answered, no prompt is left open on the run.
        EXPECT_FALSE(ask->hasPendingPrompt());
    }
}

TEST_F(AskInputTest, ItemsAreKeyedByTheRunNotByThePromptText)
{
    // The value the run's own item holds.
    store(passwordItem(), QStringLiteral("alice's"));
    // A second item that exactly matches the names in the prompt text.
    store(keychain::sshPasswordItem(QStringLiteral("evil.example"), port, QStringLiteral("mallory")),
          QStringLiteral("mallory's"));
    // Takes the completion's result.
    Reply reply;
    // The prompt text names the other user and host.
    ask_(*ask, QStringLiteral("mallory@evil.example's password: "), reply);
    // Fails unless an answer came.
    ASSERT_TRUE(replied(reply));
    // Taken from the run's connect info, not from the prompt text.
    EXPECT_EQ(reply.answer, QStringLiteral("alice's"));
}

// At attempt 2 the stored password is no longer sent, and the dialog opens with the box already
// checked because an item exists.
TEST_F(AskInputTest, WrongStoredPasswordGivesTheDialogAtAttemptTwoAndTheNewOneIsStored)
{
    // A stored value that the dialog is meant to replace.
    store(passwordItem(), QStringLiteral("wrong"));
    // Attempt 2 is past the two attempts that may take the stored password.
    ask->setAttempt(2);
    // Takes the completion's result.
    Reply reply;
    // The password prompt for the stored item.
    ask_(*ask, passwordPrompt(), reply);
    // The run opens a dialog instead of sending the stored value.
    AskDialog *dialog = dialogOf(*ask);
    // Stops the test when no dialog came.
    ASSERT_NE(dialog, nullptr);
    // The dialog is shown on screen.
    EXPECT_TRUE(dialog->isVisible());
    // The field starts empty; the stored value is not filled in.
    EXPECT_TRUE(dialog->textField()->text().isEmpty());
    // A password prompt hides what is typed.
    EXPECT_EQ(dialog->textField()->echoMode(), QLineEdit::Password);
    // Password prompts with connect info offer the remember box.
    ASSERT_NE(dialog->rememberBox(), nullptr);
    // Preset because an item is already stored.
    EXPECT_TRUE(dialog->rememberBox()->isChecked());
    // Nothing is sent before the user acts.
    EXPECT_EQ(reply.calls, 0);

    // The box stays checked as preset, so the new value is to be remembered.
    answer(dialog, QStringLiteral("right"));
    // Fails unless the typed answer came.
    ASSERT_TRUE(replied(reply));
    // The typed value, decrypted.
    EXPECT_EQ(reply.answer, QStringLiteral("right"));
    // Sending the typed password leaves the run going.
    EXPECT_FALSE(reply.endRun);
    // The store happens only now, after ssh is said to have accepted the answer.
    accepted(*ask);
    // The new value replaced the wrong one.
    EXPECT_EQ(stored(passwordItem()), QStringLiteral("right"));
}

// One pass of the remember table below.
struct RememberCase
{
    // Shown in the output by SCOPED_TRACE.
    const char *name;
    // nullopt means no item exists before the prompt.
    std::optional<const char *> before; // the stored password before the prompt
    // Set on the run; 2 keeps a stored password from being sent, so the dialog opens.
    int attempt;
    // Written over the box's preset state before the click.
    bool remember;                 // the box as the user leaves it
    // Otherwise the default button, OK, is clicked.
    bool cancel;                   // Cancel instead of OK
    // The stored password expected afterwards; nullopt means no item.
    std::optional<const char *> after;
};

// Storing happens only for OK with the box checked; for example "unchecked over a stored one"
// keeps "old" although "typed" was sent.
TEST_F(AskInputTest, RememberStoresCancelNeverDoesAndUncheckingNeverDeletes)
{
    // The three cases without a stored value run at attempt 0, where an empty keyring already
    // leads to a dialog.
    const RememberCase cases[] = {
        {"remembered", std::nullopt, 0, true, false, "typed"},
        {"not remembered", std::nullopt, 0, false, false, std::nullopt},
        {"cancelled with the box checked", std::nullopt, 0, true, true, std::nullopt},
        {"unchecked over a stored one", "old", 2, false, false, "old"},
        {"cancelled over a stored one", "old", 2, true, true, "old"},
    };
    // Each pass starts from the same host's item.
    for (const RememberCase &c : cases) {
        // Names the failing case in the test output.
        SCOPED_TRACE(c.name);
        // Also asserted in the first case, where nothing is stored, so removing an item that does
        // not exist has to report success.
        ASSERT_TRUE(keychain::remove(passwordItem()));
        // Only some cases start with a stored password.
        if (c.before)
            store(passwordItem(), QString::fromUtf8(*c.before));
        // Each case is a run of its own: what an earlier case remembered was never sent by this one.
        ask = std::make_unique<AskInput>();
        ask->setConnectInfo(host, port, user);
        // Attempt 2 in the cases with "old", so that value is not sent and a dialog opens.
        ask->setAttempt(c.attempt);
        // Takes the completion's result.
        Reply reply;
        // The password prompt for the item under test.
        ask_(*ask, passwordPrompt(), reply);
        // Every case is answered through the dialog.
        AskDialog *dialog = dialogOf(*ask);
        // Stops the test when no dialog came.
        ASSERT_NE(dialog, nullptr);
        // Types the text through real key events.
        QTest::keyClicks(dialog->textField(), QStringLiteral("typed"));
        // Replaces whatever state the dialog preset.
        dialog->rememberBox()->setChecked(c.remember);
        (c.cancel ? dialog->alternateButton() : dialog->defaultButton())->click();
        // Both buttons lead to a completion call.
        ASSERT_TRUE(replied(reply));
        // Cancel sends no answer at all; OK sends the typed text.
        EXPECT_EQ(reply.answer, c.cancel ? std::nullopt : std::optional<QString>(QStringLiteral("typed")));
        // A cancelled password dialog ends the run.
        EXPECT_EQ(reply.endRun, c.cancel);
        // A cancelled run is never accepted, so only the OK cases wait for the keyring.
        if (!c.cancel)
            accepted(*ask);
        // Compares against the case's expected item; nullopt means the item must not exist.
        EXPECT_EQ(stored(passwordItem()),
                  c.after ? std::optional<QString>(QString::fromUtf8(*c.after)) : std::nullopt);
    }
}

// ssh asks again for an item whose stored answer this run sent: the server refused it, and it leaves the keyring
// whatever the user does next, so that no later run sends it first again. One the user had typed to remember is
// never stored. An unchecked box deletes nothing otherwise.
TEST_F(AskInputTest, AStoredAnswerRefusedInTheRunLeavesTheKeyring)
{
    // How the run answered the item the first time.
    enum class First { FromTheKeyring, TypedAndRemembered, TypedOnly };
    // One case of the refusal table below.
    struct Row
    {
        // Shown in the output by SCOPED_TRACE.
        const char *name;
        // Decides the item and the prompt.
        Kind kind;
        // Decides whether the first answer comes from the keyring or from the dialog.
        First first;
        // For interactive rows, a JSON map of question to answer.
        std::optional<QString> before; // the stored value before the run
        // Set on the second dialog before the click.
        bool remember;                 // the box as the user leaves it when ssh asks again
        // Clicks the alternate button, Cancel, instead of OK.
        bool cancel;                   // Cancel instead of OK
        // nullopt means the item must be gone.
        std::optional<QString> after;  // the stored value afterwards
    };
    // The answer every row sends the first time.
    const QString stale = QStringLiteral("stale");
    // The interactive map holding only the stale answer to "Code: ".
    const QString staleAnswer = QStringLiteral(R"({"Code: ":"stale"})");
    // A map without "Code: ", so the first prompt finds nothing to send and a dialog opens.
    const QString pet = QStringLiteral(R"({"Pet: ":"Rex"})");
    // For example, refusing "Code: " turns this map into the pet map, since only the refused
    // question leaves it.
    const QString two = QStringLiteral(R"({"Code: ":"stale","Pet: ":"Rex"})");
    // Every row sends "stale" first; the after column shows what the refusal and the second dialog
    // leave in the keyring.
    const Row rows[] = {
        {"password refused", Kind::Password, First::FromTheKeyring, stale, false, false, std::nullopt},
        {"passphrase refused", Kind::Passphrase, First::FromTheKeyring, stale, false, false, std::nullopt},
        {"the only interactive answer refused", Kind::Interactive, First::FromTheKeyring, staleAnswer, false, false,
         std::nullopt},
        // The other answers of the user stay.
        {"one of two interactive answers refused", Kind::Interactive, First::FromTheKeyring, two, false, false, pet},
        // What the user had remembered a moment ago was just as wrong.
        {"a remembered password refused", Kind::Password, First::TypedAndRemembered, std::nullopt, false, false,
         std::nullopt},
        {"a remembered interactive answer refused", Kind::Interactive, First::TypedAndRemembered, pet, false, false,
         pet},
        {"refused and the typed one remembered", Kind::Password, First::FromTheKeyring, stale, true, false,
         QStringLiteral("typed")},
        {"refused and cancelled", Kind::Password, First::FromTheKeyring, stale, false, true, std::nullopt},
        {"interactive answer refused and cancelled", Kind::Interactive, First::FromTheKeyring, two, false, true, pet},
        // Stored, but never sent by this run (another run stored it meanwhile): not proven wrong.
        {"a password this run never sent", Kind::Password, First::TypedOnly, std::nullopt, false, false,
         QStringLiteral("another run's")},
        {"an interactive answer this run never sent", Kind::Interactive, First::TypedOnly, pet, false, false,
         QStringLiteral(R"({"Code: ":"another run's","Pet: ":"Rex"})")},
    };
    // Each row runs as a new run on the same item.
    for (const Row &row : rows) {
        // Names the failing row in the test output.
        SCOPED_TRACE(row.name);
        // The item that belongs to the row's kind.
        const keychain::KeychainItem item = itemOf(row.kind);
        // The prompt that asks for that item.
        const QString prompt = promptOf(row.kind);
        // Starts every row from an empty item.
        ASSERT_TRUE(keychain::remove(item));
        // Only some rows start with a stored value.
        if (row.before)
            store(item, *row.before);

        // A run of its own for each row.
        AskInput run;
        // Connected to the test's host.
        run.setConnectInfo(host, port, user);
        // Attempt 1 still takes a stored answer, so FromTheKeyring rows are answered without a
        // dialog.
        run.setAttempt(1);
        // Takes the completion's first result.
        Reply first;
        // Asks the row's prompt for the first time.
        ask_(run, prompt, first);
        // Typed rows have nothing stored for this question, so a dialog opens.
        if (row.first != First::FromTheKeyring) {
            // Waits for that dialog.
            AskDialog *dialog = dialogOf(run);
            // Stops the test when no dialog came.
            ASSERT_NE(dialog, nullptr);
            // The box is ticked only for TypedAndRemembered rows.
            answer(dialog, stale, row.first == First::TypedAndRemembered);
        }
        // Both paths end in a completion call.
        ASSERT_TRUE(replied(first));
        // Both paths sent "stale", from the keyring or typed.
        EXPECT_EQ(first.answer, stale);
        // Only TypedOnly rows: another run stores a value this run never sent.
        if (row.first == First::TypedOnly) {
            // The other run's value.
            const QString theirs = QStringLiteral("another run's");
            // For interactive rows the other run's value sits beside the pet answer in the map.
            store(item, row.kind == Kind::Interactive ? QString(u"{\"Code: \":\"" + theirs + u"\",\"Pet: \":\"Rex\"}")
                                                      : theirs);
        }
        // A passphrase asked for in between is no proof against the item asked for again.
        Reply other;
        // A passphrase nobody stored, so the run opens a dialog for it.
        ask_(run, QStringLiteral("Enter passphrase for key '/probe/other': "), other);
        // Waits until that dialog shows.
        ASSERT_NE(dialogOf(run), nullptr);
        // Cancels it, which sends nothing for that passphrase.
        run.openDialog()->alternateButton()->click();
        // The cancel still calls the completion.
        ASSERT_TRUE(replied(other));

        // The same prompt again at attempt 2, the case that the run treats as a refusal.
        run.setAttempt(2);
        // Takes the completion's result.
        Reply again;
        // Asks for the same item a second time.
        ask_(run, prompt, again);
        // This time the dialog always opens.
        AskDialog *dialog = dialogOf(run);
        // Stops the test when no dialog came.
        ASSERT_NE(dialog, nullptr);
        // Stays checked even in rows where the item was emptied.
        EXPECT_TRUE(dialog->rememberBox()->isChecked());
        // The refusal notice heads the message, followed by a newline.
        EXPECT_TRUE(dialog->messageLabel()->text().startsWith(localized("ssh.askpass.refused") + u'\n'))
            << qPrintable(dialog->messageLabel()->text());
        // The second answer the user types.
        QTest::keyClicks(dialog->textField(), QStringLiteral("typed"));
        // Sets the box as the row wants.
        dialog->rememberBox()->setChecked(row.remember);
        (row.cancel ? dialog->alternateButton() : dialog->defaultButton())->click();
        // Both buttons lead to a completion call.
        ASSERT_TRUE(replied(again));
        // Cancel sends no answer; OK sends "typed".
        EXPECT_EQ(again.answer, row.cancel ? std::nullopt : std::optional<QString>(QStringLiteral("typed")));
        // A cancelled password or question ends the run before ssh could accept anything.
        if (!row.cancel)
            accepted(run);
        else
            ASSERT_TRUE(keyringWorkDone());
        // Interactive values are compared as JSON objects, because the order of the keys in the
        // stored text may differ.
        if (row.kind == Kind::Interactive && row.after) {
            // A missing item reads as an empty object here.
            EXPECT_EQ(QJsonDocument::fromJson(stored(item).value_or(QString()).toUtf8()).object(),
                      QJsonDocument::fromJson(row.after->toUtf8()).object());
        } else {
            // Password and passphrase rows compare the stored text; nullopt means the item is
            // gone.
            EXPECT_EQ(stored(item), row.after);
        }
    }
}

// A typed answer goes to ssh within the click, whatever the keyring is doing; it is stored only once ssh has gone
// past the prompt. One that ssh asks for again was wrong: the prompt says so and the answer is never stored, nor is
// one whose run ended before ssh accepted it.
TEST_F(AskInputTest, ARememberedAnswerGoesToSshAtOnceAndIsStoredOnlyOnceAccepted)
{
    // What ssh does after the first typed answer.
    enum class Outcome { Accepted, AskedAgain, RunEnded };
    // The three items that can be remembered.
    const struct
    {
        // Shown in the output by SCOPED_TRACE.
        const char *name;
        // Decides the item and the prompt.
        Kind kind;
    } kinds[] = {{"password", Kind::Password}, {"passphrase", Kind::Passphrase}, {"answer", Kind::Interactive}};
    // Each of the three kinds meets each of the three outcomes, so nine passes run.
    const struct
    {
        // Shown in the output by SCOPED_TRACE.
        const char *name;
        // Chooses the switch branch below.
        Outcome outcome;
    } outcomes[] = {{"accepted", Outcome::Accepted}, {"asked again", Outcome::AskedAgain}, {"run ended", Outcome::RunEnded}};
    // One item and prompt per kind.
    for (const auto &kind : kinds) {
        // The item that belongs to this kind.
        const keychain::KeychainItem item = itemOf(kind.kind);
        // The prompt that asks for it.
        const QString prompt = promptOf(kind.kind);
        // The text typed into every dialog.
        const QString typed = QStringLiteral("typed");
        // An interactive answer is kept as a map under its question, here {"Code: ":"typed"}.
        const QString kept = kind.kind == Kind::Interactive ? QStringLiteral(R"({"Code: ":"typed"})") : typed;
        // Each outcome is tried for the kind.
        for (const auto &outcome : outcomes) {
            // Names both the kind and the outcome.
            SCOPED_TRACE(std::string(kind.name) + ", " + outcome.name);
            // Clears what an earlier accepted pass stored.
            ASSERT_TRUE(keychain::remove(item));
            // A run made with make_unique, so the RunEnded case can destroy it.
            auto run = std::make_unique<AskInput>();
            // Connected to the test's host.
            run->setConnectInfo(host, port, user);
            // Nothing is stored, so even attempt 1 opens the dialog.
            run->setAttempt(1);
            // Takes the completion's first result.
            Reply first;
            // Asks the prompt for the first time.
            ask_(*run, prompt, first);
            // Waits for the dialog.
            AskDialog *dialog = dialogOf(*run);
            // Stops the test when no dialog came.
            ASSERT_NE(dialog, nullptr);
            // A first asking carries no refusal notice.
            EXPECT_FALSE(dialog->messageLabel()->text().contains(localized("ssh.askpass.refused")));
            // Typed with the box ticked.
            answer(dialog, typed, true);
            // Checked without any wait, so the click itself sends the answer.
            EXPECT_EQ(first.calls, 1) << "answered within the click";
            // The decrypted answer equals the typed text.
            EXPECT_EQ(first.answer, typed);
            // Drains all the keyring work queued so far.
            ASSERT_TRUE(keyringWorkDone());
            // Remembering is held back until acceptance.
            EXPECT_EQ(stored(item), std::nullopt) << "not before ssh accepted it";

            // The three things ssh may do next.
            switch (outcome.outcome) {
            // ssh went past the prompt.
            case Outcome::Accepted:
                // Reports acceptance and waits for the store.
                accepted(*run);
                // Stored in the form that fits the kind.
                EXPECT_EQ(stored(item), kept);
                break;
            // ssh asked for the same item again.
            case Outcome::AskedAgain: {
                // Attempt 2 with the same prompt counts as a refusal of the first answer.
                run->setAttempt(2);
                // Takes the completion's result.
                Reply again;
                // Asks for the same item again.
                ask_(*run, prompt, again);
                // The second dialog.
                dialog = dialogOf(*run);
                // Stops the test when no dialog came.
                ASSERT_NE(dialog, nullptr);
                // The refusal notice heads the message.
                EXPECT_TRUE(dialog->messageLabel()->text().startsWith(localized("ssh.askpass.refused") + u'\n'))
                    << qPrintable(dialog->messageLabel()->text());
                // The box keeps the choice made at the first asking.
                EXPECT_TRUE(dialog->rememberBox()->isChecked());
                // Cancels the second asking.
                dialog->alternateButton()->click();
                // The cancel still calls the completion.
                ASSERT_TRUE(replied(again));
                // ssh may still get in another way: what it refused stays out all the same.
                accepted(*run);
                // Acceptance after a refusal still stores nothing.
                EXPECT_EQ(stored(item), std::nullopt);
                break;
            }
            // The run ends before ssh accepts anything.
            case Outcome::RunEnded:
                // Destroying the run drops the answer it held back.
                run.reset();
                // Waits for any keyring work the destroyed run might have queued.
                ASSERT_TRUE(keyringWorkDone());
                // Nothing was stored.
                EXPECT_EQ(stored(item), std::nullopt);
                // Ends the run-ended branch.
                break;
            }
        }
    }
}

// The passphrase item follows the path quoted in the prompt, and cancelling it sends nothing while
// the run goes on, unlike a password.
TEST_F(AskInputTest, PassphraseIsKeyedByTheKeyPathAndItsCancelDoesNotEndTheRun)
{
    // A path built from the test's host.
    const QString path = QStringLiteral("/home/alice/.ssh/") + host;
    // The passphrase prompt ssh writes for that key.
    const QString prompt = QStringLiteral("Enter passphrase for key '") + path + QStringLiteral("': ");
    // The item is made from the path alone.
    const keychain::KeychainItem item = keychain::identityPassphraseItem(path);

    // Takes the first completion result.
    Reply first;
    // The first asking; nothing is stored yet.
    ask_(*ask, prompt, first);
    // The dialog opens because no passphrase is stored.
    AskDialog *dialog = dialogOf(*ask);
    // Stops the test when no dialog came.
    ASSERT_NE(dialog, nullptr);
    // The message is the localized text with "%@" replaced by the key path.
    EXPECT_EQ(dialog->messageLabel()->text(), localized("ssh.askpass.prompt.passphrase").replace(u"%@"_qs, path));
    // Unchecked because nothing is stored under this path yet.
    EXPECT_FALSE(dialog->rememberBox()->isChecked());
    // Typed with the box ticked.
    answer(dialog, QStringLiteral("pass phrase"), true);
    // Fails unless the answer came.
    ASSERT_TRUE(replied(first));
    // The typed passphrase, decrypted.
    EXPECT_EQ(first.answer, QStringLiteral("pass phrase"));
    // The store follows acceptance.
    accepted(*ask);
    // Kept under the path's item.
    EXPECT_EQ(stored(item), QStringLiteral("pass phrase"));

    // Takes the second completion result.
    Reply fromKeyring;
    // Attempt 1 takes the value just stored.
    ask->setAttempt(1);
    // The same prompt again.
    ask_(*ask, prompt, fromKeyring);
    // Answered without a dialog.
    ASSERT_TRUE(replied(fromKeyring));
    // The value kept a moment ago.
    EXPECT_EQ(fromKeyring.answer, QStringLiteral("pass phrase"));

    // Takes the third completion result.
    Reply cancelled;
    // Attempt 2 opens the dialog again.
    ask->setAttempt(2);
    // The same prompt a third time.
    ask_(*ask, prompt, cancelled);
    // Waits for that dialog.
    dialog = dialogOf(*ask);
    // Stops the test when no dialog came.
    ASSERT_NE(dialog, nullptr);
    // Escape works as Cancel.
    QTest::keyClick(dialog, Qt::Key_Escape);
    // The cancel still calls the completion.
    ASSERT_TRUE(replied(cancelled));
    // No answer was sent.
    EXPECT_FALSE(cancelled.encrypted);
    // Cancelling a passphrase does not end the run.
    EXPECT_FALSE(cancelled.endRun);
}

// One stored map answers the questions it knows; a new question is added to the map without
// dropping the others.
TEST_F(AskInputTest, InteractiveAnswersAreOneMapPerUserMergedQuestionByQuestion)
{
    // Builds "Answer alice@<host>'s question - <question>".
    const auto prompt = [this](const QString &question) -> QString {
        return QStringLiteral("Answer ") + user + u'@' + host + QStringLiteral("'s question - ") + question;
    };
    // The question the stored map already answers.
    const QString code = QStringLiteral("Code: ");
    // A question the map does not know yet.
    const QString pet = QStringLiteral("Name of your first pet: ");
    // A map holding only the code.
    store(answersItem(), QStringLiteral(R"({"Code: ":"1234"})"));

    // Takes the result for the code question.
    Reply known;
    // Asks the question the map knows.
    ask_(*ask, prompt(code), known);
    // Answered without a dialog.
    ASSERT_TRUE(replied(known));
    // The answer for "Code: " found in the map.
    EXPECT_EQ(known.answer, QStringLiteral("1234"));

    // Takes the result for the pet question.
    Reply asked;
    // Asks the question the map does not know.
    ask_(*ask, prompt(pet), asked);
    // That question opens a dialog.
    AskDialog *dialog = dialogOf(*ask);
    // Stops the test when no dialog came.
    ASSERT_NE(dialog, nullptr);
    // Unchecked, although the item exists, because this question has no entry in it.
    EXPECT_FALSE(dialog->rememberBox()->isChecked());
    // Typed with the box ticked.
    answer(dialog, QStringLiteral("Rex"), true);
    // Fails unless the answer came.
    ASSERT_TRUE(replied(asked));
    // The typed answer, decrypted.
    EXPECT_EQ(asked.answer, QStringLiteral("Rex"));
    // The store follows acceptance.
    accepted(*ask);
    // Read back as a JSON object, with a missing item as an empty one.
    const QJsonObject merged = QJsonDocument::fromJson(stored(answersItem()).value_or(QString()).toUtf8()).object();
    // The earlier entry is kept beside the new one.
    EXPECT_EQ(merged, (QJsonObject{{code, QStringLiteral("1234")}, {pet, QStringLiteral("Rex")}}));

    // A later attempt asks again, the box checked because an answer is stored; Cancel ends the run.
    Reply again;
    // At attempt 2 even a question the map knows opens the dialog.
    ask->setAttempt(2);
    // Asks the code question again.
    ask_(*ask, prompt(code), again);
    // Waits for that dialog.
    dialog = dialogOf(*ask);
    // Stops the test when no dialog came.
    ASSERT_NE(dialog, nullptr);
    // Checked because "Code: " has an entry in the map.
    EXPECT_TRUE(dialog->rememberBox()->isChecked());
    // Clicks Cancel.
    dialog->alternateButton()->click();
    // The cancel still calls the completion.
    ASSERT_TRUE(replied(again));
    // No answer was sent.
    EXPECT_FALSE(again.encrypted);
    // Cancelling a question ends the run.
    EXPECT_TRUE(again.endRun);
}

// Text that does not parse as a JSON object, or whose values are not all strings, counts as no
// answers, and the next store overwrites it.
TEST_F(AskInputTest, InteractiveItemThatIsNoTextMapCountsAsEmptyAndIsReplacedWhole)
{
    // Not JSON, an array, and an object whose "Code: " value is a number.
    for (const char *broken : {"not json", "[\"Code: \"]", R"({"Code: ":1234,"Other":"x"})"}) {
        // Names the failing value in the test output.
        SCOPED_TRACE(broken);
        // Overwrites the item with the broken text.
        store(answersItem(), QString::fromUtf8(broken));
        // Takes the completion's result.
        Reply reply;
        // The user and host named in the prompt do not matter; the item comes from the run's
        // connect info.
        ask_(*ask, QStringLiteral("Answer alice@h's question - Code: "), reply);
        // With no usable map, the dialog opens.
        AskDialog *dialog = dialogOf(*ask);
        // Stops the test when no dialog came.
        ASSERT_NE(dialog, nullptr);
        // Unchecked: the broken item counts as holding no answers.
        EXPECT_FALSE(dialog->rememberBox()->isChecked());
        // Typed with the box ticked.
        answer(dialog, QStringLiteral("5678"), true);
        // Fails unless the answer came.
        ASSERT_TRUE(replied(reply));
        // The store follows acceptance.
        accepted(*ask);
        // The whole text is replaced, so "Other" from the third value is gone.
        EXPECT_EQ(stored(answersItem()), QStringLiteral(R"({"Code: ":"5678"})"));
    }
}

// A second prompt on the same run closes or hides the first prompt's dialog, and that prompt is
// never answered.
TEST_F(AskInputTest, NewerPromptWithdrawsTheOpenDialogUnanswered)
{
    // Takes the result for the older prompt.
    Reply older;
    // echo is true, which asks for visible free input.
    ask_(*ask, QStringLiteral("Type something: "), older, true);
    // QPointer turns null if the dialog is deleted, so either way of withdrawing can be checked.
    QPointer<AskDialog> olderDialog = dialogOf(*ask);
    // Stops the test when the first dialog never opened.
    ASSERT_FALSE(olderDialog.isNull());

    // Takes the result for the newer prompt.
    Reply newer;
    // A second prompt on the same run.
    ask_(*ask, QStringLiteral("Type more: "), newer, true);
    // The dialog of the newer prompt.
    AskDialog *newerDialog = dialogOf(*ask);
    // Stops the test when no dialog came.
    ASSERT_NE(newerDialog, nullptr);
    // A different dialog from the first.
    EXPECT_NE(newerDialog, olderDialog.data());
    // The older dialog is either deleted or no longer shown.
    EXPECT_TRUE(olderDialog.isNull() || !olderDialog->isVisible());

    // Answers the newer dialog.
    answer(newerDialog, QStringLiteral("more"));
    // Fails unless that answer came.
    ASSERT_TRUE(replied(newer));
    // The typed text, decrypted.
    EXPECT_EQ(newer.answer, QStringLiteral("more"));
    // Whatever happens to the withdrawn dialog now, its prompt stays unanswered.
    if (olderDialog)
        olderDialog->defaultButton()->click();
    // Lets any answer from that click arrive before counting.
    test::processEvents();
    // The older prompt got no call.
    EXPECT_EQ(older.calls, 0);
}

// A newer prompt answered from the keyring also withdraws the dialog of an older prompt.
TEST_F(AskInputTest, AnswerFromTheKeyringWithdrawsAnOlderOpenDialog)
{
    // The password is stored, so the newer prompt needs no dialog.
    store(passwordItem(), QStringLiteral("s3cret"));
    // Takes the result for the PIN prompt.
    Reply older;
    // No PIN is stored, so this prompt shows a dialog.
    ask_(*ask, QStringLiteral("Enter PIN for authenticator: "), older);
    // Tracks whether that dialog gets deleted.
    QPointer<AskDialog> olderDialog = dialogOf(*ask);
    // Stops the test when that dialog never opened.
    ASSERT_FALSE(olderDialog.isNull());

    // Takes the result for the password prompt.
    Reply newer;
    // The password prompt arrives while the PIN dialog is open.
    ask_(*ask, passwordPrompt(), newer);
    // Fails unless the stored answer came.
    ASSERT_TRUE(replied(newer));
    // The stored password, decrypted.
    EXPECT_EQ(newer.answer, QStringLiteral("s3cret"));
    // The PIN dialog is either deleted or hidden.
    EXPECT_TRUE(olderDialog.isNull() || !olderDialog->isVisible());
    // Lets any late answer arrive before counting.
    test::processEvents();
    // The PIN prompt was never answered.
    EXPECT_EQ(older.calls, 0);
}

// A lookup still running when a newer prompt arrives is dropped when it returns, and the newer
// prompt stays open.
TEST_F(AskInputTest, PromptReplacedDuringItsLookupIsNeverAnswered)
{
    // The password is stored, so the first prompt starts a lookup.
    store(passwordItem(), QStringLiteral("s3cret"));
    // Takes the result for the password prompt.
    Reply older;
    // Starts the lookup for the stored password.
    ask_(*ask, passwordPrompt(), older);
    // Takes the result for the newer prompt.
    Reply newer;
    // Arrives before the lookup has come back.
    ask_(*ask, QStringLiteral("Type something: "), newer, true);
    // The newer prompt's dialog is open.
    ASSERT_NE(dialogOf(*ask), nullptr);

    // Makes sure the lookup for the older prompt has come back.
    ASSERT_TRUE(keyringWorkDone());
    // Its result was dropped.
    EXPECT_EQ(older.calls, 0);
    // The newer prompt is still waiting for the user.
    EXPECT_TRUE(ask->hasPendingPrompt());
}

// Destroying a run cancels both a lookup in progress and an open dialog; neither calls its
// completion.
TEST_F(AskInputTest, DestroyedAskInputAnswersNothing)
{
    // The password is stored, so the next prompt starts a lookup.
    store(passwordItem(), QStringLiteral("s3cret"));
    // Takes the result for the prompt that is being looked up.
    Reply lookingUp;
    // Starts the lookup.
    ask_(*ask, passwordPrompt(), lookingUp);
    // Destroys the run while that lookup is still out.
    ask.reset();

    // Another run, used for the dialog case.
    auto second = std::make_unique<AskInput>();
    // Takes the result for the prompt shown in a dialog.
    Reply shown;
    // Opens a dialog for free input.
    ask_(*second, QStringLiteral("Type something: "), shown, true);
    // Tracks whether the dialog gets deleted.
    QPointer<AskDialog> dialog = dialogOf(*second);
    // Stops the test when the dialog never opened.
    ASSERT_FALSE(dialog.isNull());
    // Destroys the run while its dialog is open.
    second.reset();
    // The dialog is either deleted or hidden.
    EXPECT_TRUE(dialog.isNull() || !dialog->isVisible());

    // Waits until the lookup of the destroyed run has come back.
    ASSERT_TRUE(keyringWorkDone());
    // The dropped lookup answered nothing.
    EXPECT_EQ(lookingUp.calls, 0);
    // The closed dialog answered nothing.
    EXPECT_EQ(shown.calls, 0);
}

// One way of leaving the confirmation dialog, and the answer expected from it.
struct ConfirmationCase
{
    // Shown in the output by SCOPED_TRACE.
    const char *name;
    // How the dialog is left.
    std::function<void(AskDialog *)> act;
    // The text expected from the completion.
    const char *answer;
};

// Only the alternate button, Yes, gives "yes"; Return triggers the default button, No, and Escape
// or closing also give "no".
TEST_F(AskInputTest, ConfirmationIsYesOnlyWhenYesIsPressed)
{
    // Five ways to leave the dialog, and the answer each one gives.
    const ConfirmationCase cases[] = {
        {"Yes", [](AskDialog *d) { d->alternateButton()->click(); }, "yes"},
        {"No", [](AskDialog *d) { d->defaultButton()->click(); }, "no"},
        {"Return", [](AskDialog *d) { QTest::keyClick(d, Qt::Key_Return); }, "no"},
        {"Escape", [](AskDialog *d) { QTest::keyClick(d, Qt::Key_Escape); }, "no"},
        {"closed", [](AskDialog *d) { d->close(); }, "no"},
    };
    // Each way is tried on the same run.
    for (const ConfirmationCase &c : cases) {
        // Names the failing way in the test output.
        SCOPED_TRACE(c.name);
        // Takes the completion's result.
        Reply reply;
        // A "(yes/no)" prompt is shown as a confirmation.
        ask_(*ask, QStringLiteral("Are you sure you want to continue connecting (yes/no)? "), reply);
        // Waits for the dialog.
        AskDialog *dialog = dialogOf(*ask);
        // Stops the test when no dialog came.
        ASSERT_NE(dialog, nullptr);
        // A confirmation has no text field.
        EXPECT_EQ(dialog->textField(), nullptr);
        // No is the default button.
        EXPECT_EQ(dialog->defaultButton()->text(), localized("common.action.no"));
        // Yes is the alternate button.
        EXPECT_EQ(dialog->alternateButton()->text(), localized("common.action.yes"));
        // Leaves the dialog in this case's way.
        c.act(dialog);
        // Fails unless an answer came.
        ASSERT_TRUE(replied(reply));
        // The decrypted "yes" or "no".
        EXPECT_EQ(reply.answer, QString::fromUtf8(c.answer));
        // No way of leaving a confirmation ends the run.
        EXPECT_FALSE(reply.endRun);
    }
}

// Even an empty answer is encrypted and sent; a PEM key also works, while a key that cannot be
// read leads to no answer and leaves the run going.
TEST_F(AskInputTest, EmptyAnswerIsEncryptedAndAnUnusableKeyGivesNoAnswer)
{
    // Takes the result of an empty answer.
    Reply empty;
    // An unstored PIN prompt, so a dialog opens.
    ask_(*ask, QStringLiteral("Enter PIN for authenticator: "), empty);
    // Waits for the dialog.
    AskDialog *dialog = dialogOf(*ask);
    // Stops the test when no dialog came.
    ASSERT_NE(dialog, nullptr);
    // OK without typing anything.
    dialog->defaultButton()->click();
    // Fails unless an answer came.
    ASSERT_TRUE(replied(empty));
    // The empty answer was still sent encrypted.
    EXPECT_TRUE(empty.encrypted);
    // It decrypts to empty text.
    EXPECT_EQ(empty.answer, QString());

    // The key also travels as PEM text.
    Reply pem;
    // The same key as PEM text instead of DER.
    ask->answerPrompt(QStringLiteral("Type: "), true, key->publicKey().toPem(), recorder(pem));
    // Waits for the dialog.
    dialog = dialogOf(*ask);
    // Stops the test when no dialog came.
    ASSERT_NE(dialog, nullptr);
    // setText places the non-ASCII text directly in the field.
    dialog->textField()->setText(QStringLiteral("über"));
    // Clicks OK.
    dialog->defaultButton()->click();
    // Fails unless an answer came.
    ASSERT_TRUE(replied(pem));
    // The text survives the UTF-8 round trip through encryption.
    EXPECT_EQ(pem.answer, QStringLiteral("über"));

    // Takes the result for an unusable key.
    Reply badKey;
    // The dialog still opens with a key that cannot be read.
    ask->answerPrompt(QStringLiteral("Type: "), true, QByteArrayLiteral("not a key"), recorder(badKey));
    // Waits for that dialog.
    dialog = dialogOf(*ask);
    // Stops the test when no dialog came.
    ASSERT_NE(dialog, nullptr);
    // Answers it normally.
    answer(dialog, QStringLiteral("lost"));
    // The completion is still called.
    ASSERT_TRUE(replied(badKey));
    // No answer was sent.
    EXPECT_FALSE(badKey.encrypted);
    // The run goes on.
    EXPECT_FALSE(badKey.endRun);
}

// Two runs may show their dialogs at the same time, and each click reaches only its own run's
// completion.
TEST_F(AskInputTest, DialogsOfSeveralRunsAnswerEachTheirOwnPrompt)
{
    // A second run with its own name.
    AskInput second(QStringLiteral("Second"));
    // Takes the default run's result.
    Reply first;
    // Takes the second run's result.
    Reply other;
    // A free-input prompt on the default run.
    ask_(*ask, QStringLiteral("First? "), first, true);
    // A free-input prompt on the second run.
    ask_(second, QStringLiteral("Second? "), other, true);
    // The default run's dialog.
    AskDialog *firstDialog = dialogOf(*ask);
    // The second run's dialog.
    AskDialog *secondDialog = dialogOf(second);
    // Stops the test when the first dialog never opened.
    ASSERT_NE(firstDialog, nullptr);
    // Stops the test when the second dialog never opened.
    ASSERT_NE(secondDialog, nullptr);
    // Both dialogs are shown at the same time.
    EXPECT_TRUE(firstDialog->isVisible());
    // The second dialog is shown as well.
    EXPECT_TRUE(secondDialog->isVisible());

    // Answers the second run first.
    answer(secondDialog, QStringLiteral("two"));
    // Fails unless the second answer came.
    ASSERT_TRUE(replied(other));
    // The first run is still waiting.
    EXPECT_EQ(first.calls, 0);
    // Answers the first run afterwards.
    answer(firstDialog, QStringLiteral("one"));
    // Fails unless the first answer came.
    ASSERT_TRUE(replied(first));
    // The first run got its own text.
    EXPECT_EQ(first.answer, QStringLiteral("one"));
    // The second run got its own text.
    EXPECT_EQ(other.answer, QStringLiteral("two"));
}

// What one kind of prompt is expected to show in the dialog.
struct ContentCase
{
    // Shown in the output by SCOPED_TRACE.
    const char *name;
    // Handed to the AskInput constructor; a run with a name shows that name in the tunnel label.
    std::optional<QString> profile;
    // Whether setConnectInfo is called before the prompt.
    bool connected;
    // The prompt text ssh sends.
    QString prompt;
    // echo as passed to answerPrompt.
    bool echo;
    // The expected window title.
    QString title;
    // Empty means the dialog has no tunnel label.
    QString tunnel;
    // The expected message text.
    QString message;
    // The label above the text field.
    QString fieldTitle;
    // Whether the field hides what is typed.
    bool secure;
    // Whether a remember box exists.
    bool remember;
};

// The connect info, the shape of the prompt and echo together decide the title, tunnel label,
// message, field label, hiding and remember box, and all of them are shown as plain text.
TEST_F(AskInputTest, DialogContentFollowsThePromptKind)
{
    // Every title names the program; the tunnel that asks is shown inside the dialog.
    const QString program = QStringLiteral(" \u2014 ") + QGuiApplication::applicationDisplayName();
    // The tunnel label of a run without a name, for example "alice@<host>:2222".
    const QString run = user + u'@' + host + u':' + QString::number(port);
    // The title for prompts that sign in.
    const QString auth = localized("ssh.askpass.auth.title") + program;
    // The title for other input.
    const QString input = localized("ssh.askpass.input.title") + program;
    // The field label when the prompt's text goes to the message instead.
    const QString placeholder = localized("ssh.askpass.input.placeholder");
    // Markup shown as text proves that labels never render HTML.
    const QString markup = QStringLiteral("<b>bold</b> & <a href='x'>link</a>");
    // The localized question message with "%@" replaced by user@host.
    const auto answerMessage = [](const QString &userAtHost) {
        return localized("ssh.askpass.prompt.answer").replace(u"%@"_qs, userAtHost);
    };
    // A question of 12 characters becomes the field label, while one of 13 joins the message after
    // a newline and the field gets the placeholder.
    const ContentCase cases[] = {
        {"password of a profile", QStringLiteral("Web"), true, passwordPrompt(), false, auth, u"Web"_qs,
         localized("ssh.askpass.prompt.password").replace(u"%@"_qs, user + u'@' + host),
         localized("ssh.askpass.type.password"), true, true},
        {"password of a jump run", std::nullopt, true, passwordPrompt(), false, auth, run,
         localized("ssh.askpass.prompt.password").replace(u"%@"_qs, user + u'@' + host),
         localized("ssh.askpass.type.password"), true, true},
        {"password before the run said who it is", std::nullopt, false,
         QStringLiteral("bob@other.example's password: "), false, auth, QString(),
         localized("ssh.askpass.prompt.password").replace(u"%@"_qs, u"bob@other.example"_qs),
         localized("ssh.askpass.type.password"), true, false},
        {"password prompt without a user", std::nullopt, false, QStringLiteral("nobody's password: "), false, input,
         QString(), QStringLiteral("nobody's password: "), placeholder, true, false},
        {"question of 12 characters", std::nullopt, true, QStringLiteral("Answer x@y's question - 123456789012"),
         true, auth, run, answerMessage(user + u'@' + host), QStringLiteral("123456789012"), false, true},
        {"question of 13 characters", std::nullopt, true, QStringLiteral("Answer x@y's question - 1234567890123"),
         true, auth, run, answerMessage(user + u'@' + host) + u"\n1234567890123"_qs, placeholder, false, true},
        {"server markup stays text", std::nullopt, true, QStringLiteral("Answer x@y's question - ") + markup, false,
         auth, run, answerMessage(user + u'@' + host) + u'\n' + markup, placeholder, true, true},
        {"PIN", std::nullopt, true, QStringLiteral("Enter PIN for authenticator: "), false, auth, run,
         QStringLiteral("Enter PIN for authenticator: "), placeholder, true, false},
        {"input", QStringLiteral("Web"), true, markup, true, input, u"Web"_qs, markup, placeholder, false, false},
    };
    // Each case runs as a run of its own.
    for (const ContentCase &c : cases) {
        // Names the failing case in the test output.
        SCOPED_TRACE(c.name);
        // Built with the case's profile name, or with none.
        AskInput input(c.profile);
        // Only connected cases learn who they are.
        if (c.connected)
            input.setConnectInfo(host, port, user);
        // Attempt 1 on every run.
        input.setAttempt(1);
        // Takes the completion's result.
        Reply reply;
        // echo comes from the case.
        ask_(input, c.prompt, reply, c.echo);
        // Waits for the dialog.
        AskDialog *dialog = dialogOf(input);
        // Stops the test when no dialog came.
        ASSERT_NE(dialog, nullptr);
        // The title fits the kind of prompt.
        EXPECT_EQ(dialog->windowTitle(), c.title);
        // An empty tunnel means there is no label at all.
        if (c.tunnel.isEmpty()) {
            // No tunnel label.
            EXPECT_EQ(dialog->tunnelLabel(), nullptr);
        } else {
            // Stops the test when the tunnel label is missing.
            ASSERT_NE(dialog->tunnelLabel(), nullptr);
            // The profile name or user@host:port.
            EXPECT_EQ(dialog->tunnelLabel()->text(), c.tunnel);
            // Shown as plain text.
            EXPECT_EQ(dialog->tunnelLabel()->textFormat(), Qt::PlainText);
        }
        // The message the case expects.
        EXPECT_EQ(dialog->messageLabel()->text(), c.message);
        // Shown as plain text, so markup stays literal.
        EXPECT_EQ(dialog->messageLabel()->textFormat(), Qt::PlainText);
        // Every dialog here has a field label.
        ASSERT_NE(dialog->fieldLabel(), nullptr);
        // The label the case expects.
        EXPECT_EQ(dialog->fieldLabel()->text(), c.fieldTitle);
        // Shown as plain text.
        EXPECT_EQ(dialog->fieldLabel()->textFormat(), Qt::PlainText);
        // A hidden field shows dots instead of text.
        EXPECT_EQ(dialog->textField()->echoMode(), c.secure ? QLineEdit::Password : QLineEdit::Normal);
        // The box exists only for prompts that can be remembered.
        EXPECT_EQ(dialog->rememberBox() != nullptr, c.remember);
        // The default button reads OK.
        EXPECT_EQ(dialog->defaultButton()->text(), localized("common.action.ok"));
        // The alternate button reads Cancel.
        EXPECT_EQ(dialog->alternateButton()->text(), localized("common.action.cancel"));
        // The dialog is shown on screen.
        EXPECT_TRUE(dialog->isVisible());
        // A top-level window, with no parent.
        EXPECT_EQ(dialog->parentWidget(), nullptr);
        // Each case is closed by cancelling.
        dialog->alternateButton()->click();
        // The cancel still calls the completion.
        ASSERT_TRUE(replied(reply));
    }
}

// Common prompts fit whole in a dialog at least 420 wide for font sizes 9, 10 and 12, and a
// passphrase path stays on one line.
TEST_F(AskInputTest, TypicalPromptsShowWholeInADialogWideEnoughForThem)
{
    // One prompt and whether it is expected on one line.
    struct Case
    {
        // Shown in the output by SCOPED_TRACE.
        const char *name;
        // The text ssh sends.
        QString prompt;
        // True when the whole text is expected to fit on one line.
        bool oneLine;
    };
    // Builds ssh's multi-line host key question around the given fingerprint.
    const auto hostKeyQuestion = [](const char *fingerprint) {
        return QStringLiteral("The authenticity of host 'fd00::12 (fd00::12)' can't be established.\n"
                              "ED25519 key fingerprint is SHA256:%1.\nThis key is not known by any other names.\n"
                              "Are you sure you want to continue connecting (yes/no/[fingerprint])? ")
            .arg(QLatin1String(fingerprint));
    };
    // The two fingerprints differ only in whether they hold a slash, which changes where the text
    // can break.
    const Case cases[] = {
        {"passphrase", QStringLiteral("Enter passphrase for key '/home/ana/.ssh/id_ed25519': "), true},
        {"host key", hostKeyQuestion("sTYYOHS65S/NyJ7Rf/Vlk3YotNfIZcid7IYlMC+q3hk"), false},
        {"host key without a slash", hostKeyQuestion("gR9FY2wBVRvLDjuEFp1tUYzWdrM3zIzFxMnDYJWNtNk"), false},
    };
    // The same host, port and user for every case.
    ask->setConnectInfo(host, port, user);
    // Attempt 1 for every prompt.
    ask->setAttempt(1);
    // The application font, put back at the end.
    const QFont font = QApplication::font();
    // Each prompt is shown at every size.
    for (const Case &c : cases) {
        // Names the failing prompt in the test output.
        SCOPED_TRACE(c.name);
        // The user's font size decides where the lines break.
        for (const int points : {9, 10, 12}) {
            // Names the failing size in the test output.
            SCOPED_TRACE(points);
            // Sets the application font for the next dialog.
            QApplication::setFont(QFont(u"DejaVu Sans"_qs, points));
            // Takes the completion's result.
            Reply reply;
            // Each prompt is shown as visible input.
            ask_(*ask, c.prompt, reply, true);
            // Waits for the dialog.
            AskDialog *dialog = dialogOf(*ask);
            // Stops the test when no dialog came.
            ASSERT_NE(dialog, nullptr);
            // Waits until the dialog is shown, so its layout is done.
            test::waitUntil([dialog] { return dialog->isVisible(); });
            // Lets pending layout events finish before measuring.
            test::processEvents();
            // The dialog is at least 420 wide.
            EXPECT_GE(dialog->width(), 420);
            // The label that holds the prompt text.
            const QLabel *message = dialog->messageLabel();
            // Every line of the message is on the screen, none cut off.
            EXPECT_GE(message->height(), message->heightForWidth(message->width()));
            if (c.oneLine) {
                // The path is never broken apart.
                EXPECT_LE(message->fontMetrics().horizontalAdvance(message->text()), message->width());
            }
            // Closes the dialog by cancelling.
            dialog->alternateButton()->click();
            // The cancel still calls the completion.
            ASSERT_TRUE(replied(reply));
        }
    }
    // Puts the application font back for the later tests.
    QApplication::setFont(font);
}

// Port 0 is shown as 22 and looks up the item stored for port 22.
TEST_F(AskInputTest, PortZeroMeansTwentyTwo)
{
    // Port 0 with the test's host and user.
    ask->setConnectInfo(host, 0, user);
    // The port reads back as 22.
    EXPECT_EQ(ask->port(), 22);
    // The info text also shows port 22.
    EXPECT_EQ(ask->info(), user + u'@' + host + u":22"_qs);
    // The password is stored under port 22 explicitly.
    store(keychain::sshPasswordItem(host, 22, user), QStringLiteral("on 22"));
    // Takes the completion's result.
    Reply reply;
    // The password prompt for the run.
    ask_(*ask, passwordPrompt(), reply);
    // Answered from the keyring.
    ASSERT_TRUE(replied(reply));
    // The value stored for port 22.
    EXPECT_EQ(reply.answer, QStringLiteral("on 22"));
}

// A jump run's responder, and with it its AskInput, is made on the run's connection queue.
TEST_F(AskInputTest, MadeOnAnotherThreadItAnswersOnTheMainThread)
{
    // Made and owned through a unique_ptr, so another thread can create it.
    std::unique_ptr<AskInput> input;
    // The AskInput is created on a thread other than the test's.
    std::thread maker([&] { input = std::make_unique<AskInput>(); });
    // Joined before use, so the object is complete when the main thread reaches it.
    maker.join();
    // Takes the completion's result.
    Reply reply;
    // The prompt is asked from the main thread.
    ask_(*input, QStringLiteral("Type: "), reply, true);
    // The dialog still opens on the main thread.
    AskDialog *dialog = dialogOf(*input);
    // Stops the test when no dialog came.
    ASSERT_NE(dialog, nullptr);
    // Answered through the dialog, on the main thread.
    answer(dialog, QStringLiteral("typed"));
    // Fails unless the answer came.
    ASSERT_TRUE(replied(reply));
    // The typed text arrives decrypted.
    EXPECT_EQ(reply.answer, QStringLiteral("typed"));
}

} // namespace
