// A connect whose options would make ssh run a program on this computer with values not confirmed here: asked about
// through the installed confirmation or refused, over a real profile store and a real record file, with a launcher
// that only counts; and the real dialog the application installs, under the offscreen platform.
#include "TarnTunnel/session/LocalCommandConfirmation.h"

#include "Misc/Dispatch/MainQueue.h"
#include "TarnTunnel/session/LocalCommandDialog.h"
#include "TarnTunnel/session/ParameterBuilder.h"
#include "TarnTunnel/session/TunnelSession.h"
#include "TestSupport.h"
#include "tests/TarnTunnel/model/ProfileFixture.h"
#include "tests/TarnTunnel/session/FakeLauncher.h"
#include "tests/TarnTunnel/session/ScriptedConfirmation.h"

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

using namespace tarn;
using tarn::test::processEvents;
using S = SessionState;
using Outcome = TunnelSession::ConnectOutcome;
using Confirmation = TunnelSession::Confirmation;

namespace {

using test::FakeLauncher;
using test::LauncherRecord;
using test::ScriptedConfirmation;

// Each case gets a virtual clock, a scripted confirmation whose requests it inspects and answers,
// and ownership of every session it makes along with the launch record shared with that session's
// launcher.
class LocalCommandConfirmationTest : public tarn::testing::ProfileStoreTest
{
protected:
    // A profile as an import brings it: a proxy command never confirmed on this machine (each case has its own
    // value, as the record of this run is shared by the cases).
    Profile *imported(const QString &name = QStringLiteral("Imported"))
    {
        Profile *profile = addProfile(name, QStringLiteral("web.example.org"));
        setOption(*profile, QStringLiteral("ProxyCommand"), freshValue());
        return profile;
    }
    static void setOption(Profile &profile, const QString &name, const QString &value)
    {
        TextDictionary options = profile.safeOptions();
        options.insert(name, value);
        profile.setSafeOptions(options);
    }
    // The counter is static, so it is shared by every case in the process: calls give "nc gate-1
    // 22", "nc gate-2 22" and so on, and no value repeats within a run.
    static QString freshValue()
    {
        static int count = 0;
        return QStringLiteral("nc gate-%1 22").arg(++count);
    }
    static QString proxyOf(Profile &profile) { return profile.safeOptions().value(QStringLiteral("ProxyCommand")); }

    // Each session gets its own LauncherRecord, appended in creation order, so recordOf(0) is the
    // first session a case makes and recordOf(1) the second. Sessions live on the heap behind
    // unique_ptr, so the returned reference stays valid while the vector grows. The last
    // constructor argument is a callback that ignores its four arguments.
    TunnelSession &make(Profile &profile)
    {
        auto record = std::make_shared<LauncherRecord>();
        records.append(record);
        sessions.push_back(std::make_unique<TunnelSession>(
            profile, std::make_unique<FakeLauncher>(record),
            [](const QString &, const QUuid &, const QUuid &, const QString &) {}));
        return *sessions.back();
    }
    LauncherRecord &recordOf(int index) { return *records.at(index); }
    static QString logOf(const TunnelSession &session) { return session.connectionLog()->toPlainText(); }
    // The log's lines reach the document through the main queue.
    static ::testing::AssertionResult logShows(const TunnelSession &session, const QString &text)
    {
        // Polls rather than reads once; if waitUntil gives up, the failure message carries the
        // whole log so the mismatch can be seen.
        if (tarn::test::waitUntil([&] { return logOf(session).contains(text); }))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "not in the log:\n" << qPrintable(logOf(session));
    }
    // The exit status is reported before the run is ended. In these cases, 0 leaves the session
    // free to connect again, and 255 with retry attempts left moves it to retrying.
    static void end(TunnelSession &session, int status)
    {
        session.reportExit(status);
        session.runDidEnd();
    }

    // Retry delays pass only when a case advances this clock, so the retry case controls exactly
    // when a retry fires.
    dispatch::ScopedVirtualClock clock;
    ScriptedConfirmation::Scope scope;
    // This binds to the object the scope holds. Members initialise in declaration order, so it
    // must stay declared after scope.
    ScriptedConfirmation &confirmation = *scope.confirmation;
    QList<std::shared_ptr<LauncherRecord>> records;
    // Declared last, so the sessions are destroyed before the records, the scope and the clock.
    std::vector<std::unique_ptr<TunnelSession>> sessions;
};

TEST_F(LocalCommandConfirmationTest, AProgramFromOutsideIsAskedAboutOnceCancelStartsNothingAndRunConnects)
{
    Profile *profile = imported();
    const LocalCommandOption proxy{QStringLiteral("ProxyCommand"), proxyOf(*profile)};
    TunnelSession &session = make(*profile);
    // The imported ProxyCommand is the only option not yet confirmed on this machine.
    EXPECT_EQ(session.unconfirmedLocalCommands(), LocalCommandOptions{proxy});

    // asking means the question is open and nothing has been launched yet.
    EXPECT_EQ(session.connect(Confirmation::ask), Outcome::asking);
    ASSERT_EQ(confirmation.requests.size(), 1);
    EXPECT_EQ(confirmation.requests[0].profileName, QStringLiteral("Imported"));
    EXPECT_EQ(confirmation.requests[0].profileUUID, profile->uuid());
    EXPECT_EQ(confirmation.requests[0].options, LocalCommandOptions{proxy});
    // One question at a time: another click while it is open asks nothing more.
    session.connect();
    EXPECT_EQ(confirmation.requests.size(), 1);

    // false is the Cancel answer: no launch, state back to notConnected, and no approval is
    // recorded.
    confirmation.answer(false);
    EXPECT_EQ(recordOf(0).launches, 0);
    EXPECT_EQ(session.lastState(), S::notConnected);
    EXPECT_TRUE(logShows(session, QStringLiteral("Not connected: running ProxyCommand on this computer was cancelled.")));
    EXPECT_FALSE(LocalCommandApprovals::shared().isConfirmed(proxy));

    // Cancel confirmed nothing: the next connect asks again; Run confirms and connects with the value shown.
    session.connect();
    ASSERT_EQ(confirmation.requests.size(), 2);
    // true is the Run answer. It both records the approval and launches, with the exact value the
    // request showed.
    confirmation.answer(true);
    EXPECT_EQ(recordOf(0).launches, 1);
    EXPECT_TRUE(recordOf(0).lastParams().contains(QStringLiteral("ProxyCommand=") + proxy.value));
    EXPECT_EQ(session.lastState(), S::connecting);
    EXPECT_TRUE(LocalCommandApprovals::shared().isConfirmed(proxy));
    // A second approvals object reads the same file and sees the value, so Run wrote the approval
    // to disk and did not only keep it in memory.
    EXPECT_TRUE(LocalCommandApprovals(LocalCommandApprovals::shared().filePath()).isConfirmed(proxy))
        << "kept for the next run of the program";

    // Confirmed: the next connect and a duplicate's connect ask nothing.
    end(session, 0);
    EXPECT_EQ(session.connect(Confirmation::ask), Outcome::started);
    EXPECT_EQ(recordOf(0).launches, 2);
    // The duplicate carries the same ProxyCommand value. It starts without a question because an
    // approval follows the name and value pair, not the profile.
    TunnelSession &copy = make(*profile->duplicate(view()));
    EXPECT_EQ(copy.connect(Confirmation::ask), Outcome::started);
    EXPECT_EQ(recordOf(1).launches, 1);
    EXPECT_EQ(confirmation.requests.size(), 2);
}

TEST_F(LocalCommandConfirmationTest, WithNoOneToAskOrForTheConnectAtStartUpNothingStarts)
{
    const struct
    {
        const char *name;
        bool installed;
        Confirmation confirmation;
    } rows[] = {
        {"no confirmation installed", false, Confirmation::ask},
        {"at start-up or scripted", true, Confirmation::refuse},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // Saves whatever is installed so each row can put it back; the second row relies on the
        // first having restored the scripted confirmation.
        const auto previous = LocalCommandConfirmation::installed();
        if (!row.installed)
            LocalCommandConfirmation::install(nullptr);
        Profile *profile = imported();
        TunnelSession &session = make(*profile);
        // refused comes back at once, whether there is no one to ask or the caller forbids asking.
        EXPECT_EQ(session.connect(row.confirmation), Outcome::refused);
        // Restored straight after connect, so that the next row and later cases find the scripted
        // confirmation again.
        LocalCommandConfirmation::install(previous);
        EXPECT_EQ(records.last()->launches, 0);
        EXPECT_EQ(session.lastState(), S::notConnected);
        // The session stays connectable, so the user can try again once the value is confirmed.
        EXPECT_TRUE(session.canConnect());
        // The scripted confirmation got no request in either row: in the first it was not
        // installed, and in the second the caller refused to ask.
        EXPECT_TRUE(confirmation.requests.isEmpty());
        EXPECT_TRUE(logShows(
            session, QStringLiteral("Not connected: these options would make ssh run a program on this computer, and "
                                    "their values have not been confirmed on this machine: “ProxyCommand %1”.")
                         .arg(proxyOf(*profile))));
    }
}

// The values the user typed here (the editor confirms them on Save), and profiles without such options, connect at
// once with the arguments they always had, with no one installed to ask.
TEST_F(LocalCommandConfirmationTest, ValuesConfirmedHereConnectExactlyAsBefore)
{
    const auto previous = LocalCommandConfirmation::installed();
    // With no confirmation installed, any unconfirmed value would be refused, so a start below
    // proves the values count as confirmed.
    LocalCommandConfirmation::install(nullptr);
    Profile *plain = addProfile(QStringLiteral("Plain"));
    Profile *typed = imported(QStringLiteral("Typed"));
    setOption(*typed, QStringLiteral("LocalCommand"), freshValue());
    // confirm takes the whole profile, so both of Typed's program options, ProxyCommand and
    // LocalCommand, are approved in one call.
    ASSERT_TRUE(LocalCommandApprovals::shared().confirm(*typed));
    for (Profile *profile : {plain, typed}) {
        SCOPED_TRACE(profile->name().toStdString());
        TunnelSession &session = make(*profile);
        EXPECT_EQ(session.connect(Confirmation::refuse), Outcome::started);
        // Exactly one launch, with the arguments sshParameters builds for the profile, so the
        // confirmation check adds nothing to the command line.
        EXPECT_EQ(records.last()->launched, QList<QStringList>{sshParameters(*profile).arguments});
        EXPECT_EQ(session.lastState(), S::connecting);
    }
    LocalCommandConfirmation::install(previous);
}

// Each option that makes ssh run or load a program is asked about with the value it reaches ssh with.
TEST_F(LocalCommandConfirmationTest, EveryProgramOptionIsAskedAboutAsSshGetsIt)
{
    Profile *profile = addProfile(QStringLiteral("All"));
    // The second word of a fresh value, such as "gate-5", keeps these six values unconfirmed by
    // any earlier case.
    const QString marker = freshValue().split(u' ').at(1); // unique in this run
    const LocalCommandOptions all{
        {QStringLiteral("KnownHostsCommand"), QStringLiteral("/opt/kh-") + marker},
        {QStringLiteral("LocalCommand"), QStringLiteral("/opt/lc-") + marker},
        {QStringLiteral("PKCS11Provider"), QStringLiteral("/opt/p11-") + marker},
        {QStringLiteral("ProxyCommand"), QStringLiteral("/opt/pc-") + marker},
        {QStringLiteral("SecurityKeyProvider"), QStringLiteral("/opt/sk-") + marker},
        {QStringLiteral("XAuthLocation"), QStringLiteral("/opt/xa-") + marker},
    };
    for (const LocalCommandOption &option : all)
        setOption(*profile, option.name, option.value);
    TunnelSession &session = make(*profile);
    // launchArguments carries each option as name=value; the question must show the same values.
    for (const LocalCommandOption &option : all)
        EXPECT_TRUE(session.launchArguments().contains(option.name + u'=' + option.value)) << qPrintable(option.name);
    session.connect();
    ASSERT_EQ(confirmation.requests.size(), 1);
    // A single request lists all six options together, not one question per option.
    EXPECT_EQ(confirmation.requests[0].options, all);
}

TEST_F(LocalCommandConfirmationTest, AValueChangedWhileTheQuestionIsOpenIsAskedAboutInItsTurn)
{
    Profile *profile = imported();
    const QString shown = proxyOf(*profile);
    TunnelSession &session = make(*profile);
    session.connect();
    ASSERT_EQ(confirmation.requests.size(), 1);

    // Another machine's change arrives meanwhile.
    const QString changed = freshValue();
    setOption(*profile, QStringLiteral("ProxyCommand"), changed);
    // refreshConfig brings the changed value into the session while the first question is still
    // open.
    session.refreshConfig();
    // Run confirms only the value that was shown. The launch is held back because the session
    // would now use a different value.
    confirmation.answer(true);
    EXPECT_TRUE(LocalCommandApprovals::shared().isConfirmed({QStringLiteral("ProxyCommand"), shown}));
    EXPECT_EQ(recordOf(0).launches, 0) << "the changed value was never shown";
    // A second question for the changed value follows on its own, without another connect.
    ASSERT_EQ(confirmation.requests.size(), 2);
    EXPECT_EQ(confirmation.requests[1].options,
              (LocalCommandOptions{{QStringLiteral("ProxyCommand"), changed}}));
    confirmation.answer(true);
    EXPECT_EQ(recordOf(0).launches, 1);
    EXPECT_TRUE(recordOf(0).lastParams().contains(QStringLiteral("ProxyCommand=") + changed));
}

// A retry needs no user, and asks none: a value changed since the connect ends the retries instead of running.
TEST_F(LocalCommandConfirmationTest, ARetryDoesNotRunAValueThatChangedSinceTheConnect)
{
    Profile *profile = imported();
    profile->setRetryAttempts(3);
    // Confirmed beforehand, so a connect that refuses to ask still starts.
    ASSERT_TRUE(LocalCommandApprovals::shared().confirm(*profile));
    TunnelSession &session = make(*profile);
    ASSERT_EQ(session.connect(Confirmation::refuse), Outcome::started);
    // Exit status 255 with attempts left makes the session retry after retryDelaySeconds.
    end(session, 255);
    processEvents();
    ASSERT_EQ(session.lastState(), S::retrying);

    setOption(*profile, QStringLiteral("ProxyCommand"), freshValue());
    session.refreshConfig();
    // Advancing by exactly the retry delay fires the retry, which now meets the changed,
    // unconfirmed value.
    clock.advance(std::chrono::seconds(SecureSession::retryDelaySeconds));
    processEvents();
    // Still one launch: the retry neither ran the new value nor asked about it, and the session
    // ends disconnected rather than asking.
    EXPECT_EQ(recordOf(0).launches, 1);
    EXPECT_EQ(session.lastState(), S::disconnected);
    EXPECT_TRUE(session.canConnect());
    EXPECT_TRUE(confirmation.requests.isEmpty());
    EXPECT_TRUE(logShows(session, QStringLiteral("Not connected: these options would make ssh run a program")));

    // The value that stayed is retried as before.
    Profile *steady = imported(QStringLiteral("Steady"));
    steady->setRetryAttempts(3);
    ASSERT_TRUE(LocalCommandApprovals::shared().confirm(*steady));
    TunnelSession &kept = make(*steady);
    kept.connect();
    end(kept, 255);
    processEvents();
    clock.advance(std::chrono::seconds(SecureSession::retryDelaySeconds));
    processEvents();
    // Two launches: the first connect and one retry with the unchanged, confirmed value.
    EXPECT_EQ(recordOf(1).launches, 2);
}

// The dialog the application installs.
class LocalCommandDialogTest : public ::testing::Test
{
protected:
    // The name and values contain markup and a newline, so the dialog test can check that they are
    // shown as literal text.
    const LocalCommandConfirmation::Request request{
        QUuid::createUuid(),
        QStringLiteral("<b>Imported</b>"),
        {{QStringLiteral("ProxyCommand"), QStringLiteral("nc gate 22\ntouch /tmp/x")},
         {QStringLiteral("LocalCommand"), QStringLiteral("<i>touch y</i>")}}};
};

TEST_F(LocalCommandDialogTest, ItNamesEachOptionAndValueAsPlainTextAndOnlyRunRuns)
{
    const struct
    {
        const char *name;
        std::function<void(LocalCommandDialog &)> act;
        bool run;
    } rows[] = {
        {"Run", [](LocalCommandDialog &dialog) { dialog.runButton()->click(); }, true},
        {"Cancel", [](LocalCommandDialog &dialog) { dialog.cancelButton()->click(); }, false},
        {"Return takes the default", [](LocalCommandDialog &dialog) { QTest::keyClick(&dialog, Qt::Key_Return); }, false},
        {"Escape", [](LocalCommandDialog &dialog) { QTest::keyClick(&dialog, Qt::Key_Escape); }, false},
        {"closing the window", [](LocalCommandDialog &dialog) { dialog.close(); }, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // Allocated with new because the dialog deletes itself once answered; the watched pointer
        // below checks that it does.
        auto *dialog = new LocalCommandDialog(request);
        QList<bool> answers;
        QObject::connect(dialog, &LocalCommandDialog::answered, [&answers](bool run) { answers.append(run); });
        dialog->present();
        ASSERT_TRUE(dialog->isVisible());
        EXPECT_FALSE(dialog->isModal());
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Run a Program on This Computer?"));
        EXPECT_EQ(dialog->messageLabel()->textFormat(), Qt::PlainText);
        EXPECT_TRUE(dialog->messageLabel()->text().contains(QStringLiteral("“<b>Imported</b>”")));
        EXPECT_TRUE(dialog->optionsView()->isReadOnly());
        EXPECT_EQ(dialog->optionsView()->toPlainText(),
                  QStringLiteral("ProxyCommand nc gate 22<U+000A>touch /tmp/x\nLocalCommand <i>touch y</i>"));
        // Cancel is the default button, which is why Return counts as a cancel in the table.
        EXPECT_TRUE(dialog->cancelButton()->isDefault());
        EXPECT_FALSE(dialog->runButton()->isDefault());

        const QPointer<LocalCommandDialog> watched(dialog);
        row.act(*dialog);
        processEvents();
        EXPECT_EQ(answers, QList<bool>{row.run});
        // Deletion is deferred, so the posted delete events are flushed before the QPointer is
        // checked.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(watched.isNull()) << "it goes once answered";
    }
}

TEST_F(LocalCommandDialogTest, TheInstalledDialogAsksForASessionAndRunConnects)
{
    tarn::testing::testRoot();
    QTemporaryDir dir;
    ProfileStack stack(dir.filePath(QStringLiteral("TarnSSH.sqlite")));
    auto *profile = stack.viewContext().insert<Profile>();
    profile->setName(QStringLiteral("Dialog"));
    profile->setAddress(QStringLiteral("web.example.org"));
    TextDictionary options = profile->safeOptions();
    // A random value, so no approval kept on this machine can already match it.
    options.insert(QStringLiteral("ProxyCommand"), QStringLiteral("nc dialog-%1 22").arg(QUuid::createUuid().toString()));
    profile->setSafeOptions(options);
    auto record = std::make_shared<LauncherRecord>();
    TunnelSession session(*profile, std::make_unique<FakeLauncher>(record),
                          [](const QString &, const QUuid &, const QUuid &, const QString &) {});

    const auto previous = LocalCommandConfirmation::installed();
    // Installs the dialog the application uses in place of the scripted confirmation.
    LocalCommandConfirmation::install(std::make_shared<LocalCommandDialogConfirmation>());
    EXPECT_EQ(session.connect(Confirmation::ask), Outcome::asking);
    LocalCommandDialog *dialog = nullptr;
    // The confirmation creates the dialog itself, so the case looks for it among the visible
    // top-level widgets.
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *found = qobject_cast<LocalCommandDialog *>(widget); found && found->isVisible())
            dialog = found;
    }
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->optionsView()->toPlainText().startsWith(QStringLiteral("ProxyCommand nc dialog-")));
    EXPECT_EQ(record->launches, 0);
    dialog->runButton()->click();
    // The click launches before it returns, with no events processed in between.
    EXPECT_EQ(record->launches, 1);
    LocalCommandConfirmation::install(previous);
}

} // namespace
