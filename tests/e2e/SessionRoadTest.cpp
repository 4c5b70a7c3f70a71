// A session's runs over the whole road: the real helper starts the ssh wrapper, which runs Debian's ssh against a
// real sshd on loopback; prompts are answered from a real keyring or through the real dialogs, driven as a user would.
#include "Road.h"

#include "Misc/Dispatch/MainQueue.h"
#include "Platform/Keychain/Keychain.h"
#include "Platform/Keychain/KeychainItem.h"
#include "TarnTunnel/model/Localized.h"
#include "TarnTunnel/session/AskInput.h"

#include <QFile>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <algorithm>
#include <chrono>
#include <csignal>

using namespace tarn;
using namespace tarn::test;
using S = SessionState;
using Key = SshServer::ClientKey;

namespace {

using SessionRoad = Road;

// What the keyring holds once the work the runs gave it so far is done.
std::optional<QString> stored(const keychain::KeychainItem &item)
{
    AskInput::finishKeyringWork();
    auto secret = keychain::lookup(item);
    return secret ? std::optional<QString>(secret->toString()) : std::nullopt;
}

TEST_F(SessionRoad, ConnectShowsTheRunsDetailsAndDisconnectLeavesNothingRunning)
{
    makeSession(arguments(Key::Plain));
    session->connect();
    ASSERT_TRUE(reach(S::connected));
    EXPECT_EQ(states, (QList<S>{S::connecting, S::authenticating, S::connected}));
    EXPECT_EQ(session->hostKey(), server->hostKeyType() + u' ' + server->hostKeyFingerprint());
    EXPECT_EQ(session->authMethods(), QStringList{QStringLiteral("publickey")});
    EXPECT_EQ(session->identityPath(), server->clientKeyPath(Key::Plain));
    EXPECT_FALSE(session->algorithm().isEmpty());
    EXPECT_FALSE(session->cipherCtoS().isEmpty());
    EXPECT_FALSE(session->cipherStoC().isEmpty());
    EXPECT_EQ(session->destination(), server->host());
    EXPECT_TRUE(logText().contains(QStringLiteral("Equivalent Command: ssh -N"))) << qPrintable(logText());
    EXPECT_TRUE(logText().contains(QStringLiteral("Using "))) << "the helper describes itself";
    EXPECT_EQ(notifications, QStringList{QStringLiteral("Connected")});
    EXPECT_FALSE(processesWithArgument(server->clientConfigPath()).isEmpty()) << "ssh runs";

    session->disconnect();
    ASSERT_TRUE(reach(S::disconnected));
    settle();
    EXPECT_EQ(session->lastState(), S::disconnected);
    EXPECT_EQ(runs(), 1);
    EXPECT_TRUE(waitUntil([] { return leftovers().isEmpty(); }));
}

// A run through a proxy command that the user stops ends as a disconnect every time: ssh says goodbye through the
// proxy, which must still be there for it, and no failure is told.
TEST_F(SessionRoad, AProxyCommandRunTheUserStopsEndsDisconnectedEveryTime)
{
    const QString nc = QStandardPaths::findExecutable(QStringLiteral("nc"));
    ASSERT_FALSE(nc.isEmpty()) << "netcat is missing: scripts/setup-deps.sh --test installs it";
    makeSession(arguments(Key::Plain, {QStringLiteral("-o"), QStringLiteral("ProxyCommand=%1 %h %p").arg(nc)}), 0);
    constexpr int rounds = 50;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE(round);
        session->connect();
        ASSERT_TRUE(reach(S::connected));
        session->disconnect();
        ASSERT_TRUE(waitUntil([&] { return session->canConnect(); }));
        ASSERT_EQ(session->lastState(), S::disconnected) << qPrintable(logText());
    }
    settle();
    EXPECT_EQ(notifications, QStringList(rounds, QStringLiteral("Connected")));
    EXPECT_FALSE(logText().contains(QStringLiteral("Broken pipe"))) << qPrintable(logText());
    EXPECT_EQ(runs(), rounds);
    EXPECT_TRUE(waitUntil([] { return leftovers().isEmpty(); }));
}

TEST_F(SessionRoad, AWrongKeyFailsOnceWithSshsOwnMessageAndIsNotRetried)
{
    makeSession(arguments(Key::Unknown));
    session->connect();
    ASSERT_TRUE(reach(S::abnormalDisconnect));
    settle(); // the retry check has run: a retry would show as retrying at once
    EXPECT_EQ(session->lastState(), S::abnormalDisconnect);
    EXPECT_EQ(states, (QList<S>{S::connecting, S::authenticating, S::abnormalDisconnect}));
    EXPECT_EQ(session->statusSummary(),
              server->userName() + u'@' + server->host() + QStringLiteral(": Permission denied (publickey)."));
    EXPECT_TRUE(session->canConnect());
    EXPECT_EQ(runs(), 1);
    EXPECT_EQ(notifications, QStringList{QStringLiteral("Connect Failed")});
}

// The retry delay runs on the virtual clock: the test moves it on instead of sleeping.
TEST_F(SessionRoad, AServerThatWentAwayIsRetriedAndTheRestoredConnectionRefillsTheBudget)
{
    dispatch::ScopedVirtualClock clock;
    makeSession(arguments(Key::Plain));
    session->connect();
    ASSERT_TRUE(reach(S::connected));

    server->kill();
    ASSERT_TRUE(reach(S::retrying));
    EXPECT_EQ(notifications.last(), QStringLiteral("Connection Interrupted"));
    EXPECT_EQ(session->retryRemains(), 2);
    ASSERT_TRUE(server->start()) << qPrintable(server->error());
    clock.advance(std::chrono::seconds(SecureSession::retryDelaySeconds));
    ASSERT_TRUE(reach(S::connected));
    EXPECT_EQ(notifications, (QStringList{QStringLiteral("Connected"), QStringLiteral("Connection Interrupted"),
                                          QStringLiteral("Connection Restored")}));
    EXPECT_EQ(session->retryRemains(), 2);
    EXPECT_EQ(runs(), 2);
}

// ssh killed from elsewhere: the session leaves Connected at once (within 200 ms) with the reason, and retries as
// for a dropped connection.
TEST_F(SessionRoad, AnSshKilledFromElsewhereEndsTheConnectionAtOnceAndIsRetried)
{
    dispatch::ScopedVirtualClock clock;
    makeSession(arguments(Key::Plain));
    session->connect();
    ASSERT_TRUE(reach(S::connected));
    QList<pid_t> ssh = processesWithArgument(server->clientConfigPath());
    ssh.erase(std::remove_if(ssh.begin(), ssh.end(), processIsGone), ssh.end());
    ASSERT_EQ(ssh.size(), 1);

    ASSERT_EQ(::kill(ssh.front(), SIGKILL), 0);
    EXPECT_TRUE(waitUntil([&] { return session->lastState() != S::connected; }, std::chrono::milliseconds(200)))
        << "still connected after 200 ms";
    ASSERT_TRUE(reach(S::retrying));
    EXPECT_EQ(states, (QList<S>{S::connecting, S::authenticating, S::connected, S::abnormalDisconnect, S::retrying}));
    EXPECT_TRUE(logText().contains(QStringLiteral("ssh was ended by signal %1").arg(SIGKILL))) << qPrintable(logText());
    EXPECT_EQ(notifications.last(), QStringLiteral("Connection Interrupted"));

    clock.advance(std::chrono::seconds(SecureSession::retryDelaySeconds));
    ASSERT_TRUE(reach(S::connected));
    EXPECT_EQ(runs(), 2);
}

TEST_F(SessionRoad, AServerLeftDownUsesUpTheBudgetAndTheSessionRests)
{
    dispatch::ScopedVirtualClock clock;
    makeSession(arguments(Key::Plain), 2);
    session->connect();
    ASSERT_TRUE(reach(S::connected));

    server->kill();
    for (int retry = 0; retry < 2; ++retry) {
        ASSERT_TRUE(reach(S::retrying));
        clock.advance(std::chrono::seconds(SecureSession::retryDelaySeconds));
        ASSERT_TRUE(waitUntil([&] { return session->lastState() != S::retrying; }));
    }
    ASSERT_TRUE(reach(S::abnormalDisconnect));
    settle();
    clock.advance(std::chrono::seconds(SecureSession::retryDelaySeconds));
    settle();
    EXPECT_EQ(session->lastState(), S::abnormalDisconnect);
    EXPECT_TRUE(session->canConnect());
    EXPECT_EQ(runs(), 3);
    EXPECT_EQ(notifications, (QStringList{QStringLiteral("Connected"), QStringLiteral("Connection Interrupted"),
                                          QStringLiteral("Retrying Stopped")}));
}

TEST_F(SessionRoad, APassphraseKeyIsAnsweredFromTheKeyringWithoutADialog)
{
    const auto item = keychain::identityPassphraseItem(server->clientKeyPath(Key::Passphrase));
    ASSERT_TRUE(keychain::store(item, keychain::Secret::fromString(SshServer::passphrase())));
    makeSession(arguments(Key::Passphrase));
    session->connect();
    ASSERT_TRUE(reach(S::connected));
    EXPECT_TRUE(dialogs.shown().isEmpty());
    EXPECT_EQ(session->identityPath(), server->clientKeyPath(Key::Passphrase));
    keychain::remove(item);
}

TEST_F(SessionRoad, AWrongStoredPassphraseIsAskedForAgainAndTheTypedOneIsStored)
{
    const auto item = keychain::identityPassphraseItem(server->clientKeyPath(Key::Passphrase));
    ASSERT_TRUE(keychain::store(item, keychain::Secret::fromString(QStringLiteral("nope"))));
    dialogs.push(DialogScript::type(SshServer::passphrase(), true));
    makeSession(arguments(Key::Passphrase));
    session->connect();
    ASSERT_TRUE(reach(S::connected));
    ASSERT_EQ(dialogs.shown().size(), 1);
    EXPECT_FALSE(dialogs.shown()[0].echo);
    EXPECT_EQ(dialogs.shown()[0].rememberChecked, true) << "the stored one is offered for change";
    EXPECT_EQ(dialogs.shown()[0].tunnel, QStringLiteral("e2e")) << "the dialog names the tunnel that asks";
    EXPECT_TRUE(dialogs.shown()[0].message.startsWith(localized("ssh.askpass.refused")))
        << qPrintable(dialogs.shown()[0].message);
    EXPECT_EQ(stored(item), SshServer::passphrase());
    EXPECT_FALSE(logText().contains(SshServer::passphrase())) << "an answer is never logged";
    keychain::remove(item);
}

// ssh asks again for the passphrase whose stored answer this run sent: it was wrong, and leaves the keyring, so that
// no later connect sends it first again; a wrong one typed to remember never gets there. An unchecked box deletes
// nothing this run has not seen refused.
TEST_F(SessionRoad, AnAnswerSshRefusedNeverStaysInTheKeyring)
{
    const auto item = keychain::identityPassphraseItem(server->clientKeyPath(Key::Passphrase));
    const QString wrong = QStringLiteral("nope");
    const QString theirs = QStringLiteral("another session's");
    const auto right = DialogScript::type(SshServer::passphrase(), false);
    struct Row
    {
        const char *name;
        std::optional<QString> before;   // stored before the connect
        QList<DialogScript::Answer> answers;
        std::optional<QString> after;    // stored once connected
    };
    const QList<Row> rows{
        {"the stored one was sent", wrong, {right}, std::nullopt},
        {"the typed one was remembered", std::nullopt, {DialogScript::type(wrong, true), right}, std::nullopt},
        // Another session with the same key remembers its answer while this run still asks: this run never sent
        // it, so nothing proves it wrong.
        {"stored by another session meanwhile",
         std::nullopt,
         {[&](AskDialog &dialog) {
              keychain::store(item, keychain::Secret::fromString(theirs));
              DialogScript::type(wrong, false)(dialog);
          },
          right},
         theirs},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        session.reset();
        ASSERT_TRUE(keychain::remove(item));
        if (row.before) {
            ASSERT_TRUE(keychain::store(item, keychain::Secret::fromString(*row.before)));
        }
        const qsizetype shownBefore = dialogs.shown().size();
        for (const auto &answer : row.answers)
            dialogs.push(answer);
        makeSession(arguments(Key::Passphrase));
        session->connect();
        ASSERT_TRUE(reach(S::connected));
        ASSERT_EQ(dialogs.shown().size() - shownBefore, row.answers.size());
        // ssh asked again with the stored one in the keyring: the box came checked and was unchecked.
        EXPECT_EQ(dialogs.shown().last().rememberChecked, true);
        EXPECT_EQ(stored(item), row.after);
    }
    keychain::remove(item);
}

// "Remember" keeps a passphrase only once ssh took it: a wrong one is asked for again, saying so, and the one that
// opened the key is in the keyring for the next connect, which asks nothing.
TEST_F(SessionRoad, ARememberedPassphraseIsKeptOnlyOnceSshTookIt)
{
    const auto item = keychain::identityPassphraseItem(server->clientKeyPath(Key::Passphrase));
    ASSERT_TRUE(keychain::remove(item));
    const QString wrong = QStringLiteral("nope");

    // Cancelled after the wrong one: nothing was accepted, nothing is kept.
    dialogs.push(DialogScript::type(wrong, true));
    dialogs.push(DialogScript::cancel());
    makeSession(arguments(Key::Passphrase));
    session->connect();
    ASSERT_TRUE(reach(S::abnormalDisconnect));
    ASSERT_EQ(dialogs.shown().size(), 2);
    EXPECT_FALSE(dialogs.shown()[0].message.startsWith(localized("ssh.askpass.refused")));
    EXPECT_TRUE(dialogs.shown()[1].message.startsWith(localized("ssh.askpass.refused")))
        << qPrintable(dialogs.shown()[1].message);
    EXPECT_EQ(stored(item), std::nullopt);

    dialogs.push(DialogScript::type(wrong, true));
    dialogs.push(DialogScript::type(SshServer::passphrase(), true));
    session->connect();
    ASSERT_TRUE(reach(S::connected));
    ASSERT_EQ(dialogs.shown().size(), 4);
    EXPECT_EQ(stored(item), SshServer::passphrase());

    session->disconnect();
    ASSERT_TRUE(reach(S::disconnected));
    session->connect();
    ASSERT_TRUE(reach(S::connected));
    EXPECT_EQ(dialogs.shown().size(), 4) << "the kept passphrase answered";
    EXPECT_FALSE(logText().contains(SshServer::passphrase())) << "an answer is never logged";
    keychain::remove(item);
}

TEST_F(SessionRoad, ACancelledPassphraseEndsTheRunWithoutRetry)
{
    keychain::remove(keychain::identityPassphraseItem(server->clientKeyPath(Key::Passphrase)));
    dialogs.push(DialogScript::cancel());
    makeSession(arguments(Key::Passphrase));
    session->connect();
    ASSERT_TRUE(reach(S::abnormalDisconnect));
    settle();
    EXPECT_EQ(session->lastState(), S::abnormalDisconnect);
    EXPECT_EQ(dialogs.shown().size(), 1);
    EXPECT_EQ(runs(), 1);
    EXPECT_TRUE(session->statusSummary().contains(QStringLiteral("Permission denied"))) << qPrintable(session->statusSummary());
}

// First contact with a host whose key is not known yet: ssh asks, and the answer decides.
class FirstContact : public Road
{
protected:
    void SetUp() override
    {
        Road::SetUp();
        ASSERT_TRUE(knownHosts.open());
        knownHosts.close();
    }
    QStringList firstContactArguments() const
    {
        return arguments(Key::Plain, {QStringLiteral("-o"), QStringLiteral("StrictHostKeyChecking=ask"),
                                      QStringLiteral("-o"), QStringLiteral("UserKnownHostsFile=") + knownHosts.fileName()});
    }
    QByteArray knownHostsContents()
    {
        QFile file(knownHosts.fileName());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    QTemporaryFile knownHosts;
};

TEST_F(FirstContact, YesAcceptsTheHostKeyAndConnects)
{
    dialogs.push(DialogScript::type(QStringLiteral("yes")));
    makeSession(firstContactArguments());
    session->connect();
    ASSERT_TRUE(reach(S::connected));
    ASSERT_EQ(dialogs.shown().size(), 1);
    EXPECT_TRUE(dialogs.shown()[0].echo) << "a question is answered in the clear";
    EXPECT_TRUE(dialogs.shown()[0].message.contains(QStringLiteral("(yes/no/[fingerprint])")))
        << qPrintable(dialogs.shown()[0].message);
    EXPECT_TRUE(knownHostsContents().contains(server->hostKeyType().toLatin1()));
}

TEST_F(FirstContact, CancelRefusesTheHostAndIsNotRetried)
{
    dialogs.push(DialogScript::cancel());
    makeSession(firstContactArguments());
    session->connect();
    ASSERT_TRUE(reach(S::abnormalDisconnect));
    settle();
    EXPECT_EQ(session->lastState(), S::abnormalDisconnect);
    EXPECT_EQ(session->statusSummary(), QStringLiteral("Host key verification failed."));
    EXPECT_EQ(runs(), 1);
    EXPECT_TRUE(knownHostsContents().isEmpty());
}

TEST_F(SessionRoad, AProxyJumpRunsAsARunOfItsOwnAndItsLinesAreMarked)
{
    const QString jump = QStringLiteral("%1@%2:%3").arg(server->userName(), SshServer::jumpHostAlias()).arg(server->port());
    // Verbose, so that both runs pass their log lines on.
    makeSession(arguments(Key::Plain, {QStringLiteral("-v"), QStringLiteral("-J"), jump}));
    session->connect();
    ASSERT_TRUE(reach(S::connected));
    EXPECT_TRUE(states.contains(S::authenticating));
    EXPECT_TRUE(logText().contains(u'[' + jump + QStringLiteral("] "))) << qPrintable(logText());

    session->disconnect();
    ASSERT_TRUE(reach(S::disconnected));
    EXPECT_TRUE(waitUntil([] { return leftovers().isEmpty(); }));
}

} // namespace
