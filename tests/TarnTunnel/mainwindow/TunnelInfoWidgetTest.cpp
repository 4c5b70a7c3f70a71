// The tunnel information pane on a real store, beside the real profile list whose selection it follows, with
// sessions from a registry whose launchers only count: what it shows per selection, the store changes it follows
// and those it ignores, the forwardings table, the connect button and the menu states per session state, the
// disclosures, the Tarn Shell hand-off, the automatic-connection box and Delete through the list's confirmation.
#include "TarnTunnel/mainwindow/TunnelInfoWidget.h"

#include "Misc/Dispatch/MainQueue.h"
#include "MiscWidgets/EditTarget.h"
#include "TarnTunnel/editor/ForwardingTableModel.h"
#include "TarnTunnel/editor/ForwardingTableView.h"
#include "TarnTunnel/mainwindow/AppEvents.h"
#include "TarnTunnel/mainwindow/SpaceWrappedLabel.h"
#include "TarnTunnel/mainwindow/ConnectionLogView.h"
#include "TarnTunnel/mainwindow/ProfileListModel.h"
#include "TarnTunnel/mainwindow/ProfileListWidget.h"
#include "TarnTunnel/model/AppGroupContainer.h"
#include "TarnTunnel/model/Localized.h"
#include "TarnTunnel/model/Paths.h"
#include "TarnTunnel/model/ShellAppWatch.h"
#include "TarnTunnel/session/SessionContainer.h"
#include "tests/TarnTunnel/model/ProfileFixture.h"
#include "tests/TarnTunnel/mainwindow/ShellHandler.h"
#include "tests/TarnTunnel/session/FakeLauncher.h"
#include "tests/support/ScriptedPrompter.h"
#include "tests/support/TestSupport.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTextDocument>
#include <QToolButton>
#include <QUrlQuery>

using namespace tarn;
using test::FakeLauncher;
using test::LauncherRecord;

namespace {

class TunnelInfoWidgetTest : public tarn::testing::ProfileStoreTest
{
public:
    TunnelSession &sessionOf(const QString &name) { return *container->session(*named(name)); }
    // What the list's row of `session`'s profile shows as its tool tip.
    QString rowToolTip(const TunnelSession &session) const
    {
        const QModelIndex row = list->model()->index(*list->rowOfProfile(session.profile()->uuid()));
        return list->model()->data(row, Qt::ToolTipRole).toString();
    }

protected:
    // Profiles named in `sessionless` get no session from the registry.
    void makePane(const QStringList &sessionless = {})
    {
        container = std::make_unique<SessionContainer>(view(), [this, sessionless](Profile &profile) {
            if (sessionless.contains(profile.name()))
                return std::shared_ptr<TunnelSession>();
            auto record = std::make_shared<LauncherRecord>();
            records.insert(profile.uuid(), record);
            return dispatch::MainQueue::makeShared<TunnelSession>(
                profile, std::make_unique<FakeLauncher>(record),
                [](const QString &, const QUuid &, const QUuid &, const QString &) {});
        });
        list = std::make_unique<ProfileListWidget>(stack(), *container, events);
        pane = std::make_unique<TunnelInfoWidget>(stack(), *container, events);
        pane->resize(520, 640);
        pane->show();
    }

    Profile *saved(const QString &name, const QString &user = QStringLiteral("ana"))
    {
        Profile *profile = addProfile(name);
        profile->setUser(user);
        view().save();
        return profile;
    }
    Profile *named(const QString &name) { return Profile::named(name, &view()); }
    void select(const QStringList &names)
    {
        QList<QUuid> ids;
        for (const auto &name : names)
            ids.append(named(name)->uuid());
        list->restoreSelection(ids, 0);
    }
    QString shownName() const { return pane->profile() ? pane->profile()->name() : QStringLiteral("(none)"); }

    test::ScriptedPrompter prompter;
    AppEvents events;
    QHash<QUuid, std::shared_ptr<LauncherRecord>> records;
    std::unique_ptr<SessionContainer> container;
    std::unique_ptr<ProfileListWidget> list;
    std::unique_ptr<TunnelInfoWidget> pane;
};

TEST_F(TunnelInfoWidgetTest, ShowsTheSingleSelectedProfileAndClearsForNoneOrSeveral)
{
    Profile *a = saved(QStringLiteral("a"), QStringLiteral("deploy"));
    a->addTagsObject(addTag(QStringLiteral("work")));
    a->addTagsObject(addTag(QStringLiteral("db")));
    addForwarding(a, 0);
    addForwarding(a, 1);
    view().save();
    saved(QStringLiteral("b"));
    makePane();

    select({"a"});
    EXPECT_EQ(shownName(), u"a");
    EXPECT_EQ(pane->userLabel()->text(), u"deploy");
    EXPECT_EQ(pane->tagChips()->tags(), (QStringList{"db", "work"}));
    test::processEvents();
    EXPECT_GE(pane->tagChips()->width(), pane->tagChips()->sizeHint().width()) << "the chips are cut";
    EXPECT_EQ(pane->forwardingsModel()->rowCount(), 2);
    EXPECT_EQ(pane->forwardingsTable()->height(), 60);
    EXPECT_TRUE(pane->autoConnectBox()->isEnabled());

    // A run going on: once no profile is shown, nothing in the pane acts on it (or on any tunnel).
    pane->toggleConnect();
    ASSERT_EQ(pane->connectButton()->text(), localized("common.action.disconnect"));
    test::ScopedShellHandler handler;
    pane->refreshShellHandler();
    ASSERT_TRUE(pane->shellButton()->isEnabled());
    LauncherRecord &record = *records.value(a->uuid());
    for (const QStringList &selection : {QStringList{"a", "b"}, QStringList{}}) {
        SCOPED_TRACE(selection.join(u',').toStdString());
        select({"a"});
        EXPECT_FALSE(pane->placeholder()->isVisible());
        if (selection.isEmpty())
            list->selectionModel()->clearSelection();
        else
            select(selection);
        pane->setSelectionCount(int(selection.size()));
        EXPECT_EQ(pane->profile(), nullptr);
        EXPECT_EQ(pane->session(), nullptr);
        EXPECT_EQ(pane->userLabel()->text(), QString());
        EXPECT_TRUE(pane->tagChips()->tags().isEmpty());
        EXPECT_EQ(pane->forwardingsModel()->rowCount(), 0);
        EXPECT_EQ(pane->forwardingsTable()->height(), 0);
        for (QWidget *control : std::initializer_list<QWidget *>{pane->connectButton(), pane->logButton(),
                                                                 pane->shellButton(), pane->autoConnectBox()}) {
            SCOPED_TRACE(control->objectName().toStdString());
            EXPECT_FALSE(control->isEnabled());
            EXPECT_FALSE(control->isVisible());
        }
        EXPECT_EQ(pane->connectButton()->text(), localized("common.action.connect"));
        EXPECT_TRUE(pane->placeholder()->isVisible());
        EXPECT_EQ(pane->placeholder()->text(), selection.isEmpty()
                                                   ? localized("tunnel.info.no-selection")
                                                   : formatted(localized("tunnel.info.several-selected"), {2}));
        pane->connectButton()->click();
        pane->toggleConnect();
        EXPECT_EQ(record.terminations, 0) << "the pane stopped the tunnel it no longer shows";
    }
}

TEST_F(TunnelInfoWidgetTest, FollowsTheShownProfileOnlyThroughOneObserverAction)
{
    saved(QStringLiteral("a"));
    saved(QStringLiteral("b"));
    makePane();
    select({"a"});
    select({"b"});

    // A changed elsewhere: the pane keeps showing B. (A change that moves A's row, such as pinning, makes A the
    // list's selection, which the pane then shows; this one leaves the list's selection alone.)
    auto other = stack().newContext();
    Profile::withUUID(named(QStringLiteral("a"))->uuid(), other.get())->setUser(QStringLiteral("changed"));
    other->save();
    EXPECT_EQ(named(QStringLiteral("a"))->user(), u"changed");
    EXPECT_EQ(shownName(), u"b");
    EXPECT_EQ(pane->userLabel()->text(), u"ana");

    // B edited five times: each edit shows, and the observer still holds one action, for B.
    Profile *b = named(QStringLiteral("b"));
    for (int i = 1; i <= 5; ++i) {
        Profile::withUUID(b->uuid(), other.get())->setUser(QStringLiteral("user%1").arg(i));
        other->save();
        EXPECT_EQ(pane->userLabel()->text(), QStringLiteral("user%1").arg(i));
    }
    const auto &actions = pane->profileObserver().actionsForManagedObjectID();
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions.begin()->first, b->objectID());
    EXPECT_EQ(actions.begin()->second.size(), 1u);

    // B deleted elsewhere: the pane clears itself. (The list would then select a row of its own and announce it:
    // without it, only the pane's observer is at work.)
    list.reset();
    other->deleteObject(Profile::withUUID(b->uuid(), other.get()));
    other->save();
    EXPECT_EQ(pane->profile(), nullptr);
    EXPECT_TRUE(pane->profileObserver().actionsForManagedObjectID().empty());
}

TEST_F(TunnelInfoWidgetTest, TheTableShowsTheEnabledForwardingsAndFollowsThem)
{
    Profile *a = saved(QStringLiteral("a"));
    for (int i = 0; i < 3; ++i)
        addForwarding(a, qint16(i));
    Forwarding *off = addForwarding(a, 3, false);
    view().save();
    makePane();
    select({"a"});
    EXPECT_EQ(pane->forwardingsModel()->rowCount(), 3);
    EXPECT_EQ(pane->forwardingsTable()->height(), 90);
    EXPECT_FALSE(pane->forwardingsModel()->isEditable());

    off->setEnabled(true);
    view().save();
    EXPECT_EQ(pane->forwardingsModel()->rowCount(), 4);
    EXPECT_EQ(pane->forwardingsTable()->height(), 120);
}

TEST_F(TunnelInfoWidgetTest, ConnectButtonAndMenuStatesFollowTheSession)
{
    struct Case
    {
        const char *name;
        const char *shown; // none: no profile
        std::function<void(TunnelInfoWidgetTest &)> arrange;
        bool connect, disconnect, remove;
        const char *button; // the button's text
        bool buttonEnabled;
    };
    const Case cases[] = {
        {"no profile", nullptr, {}, false, false, false, "common.action.connect", false},
        {"no session", "sessionless", {}, false, false, true, "common.action.connect", false},
        {"idle", "idle", {}, true, false, true, "common.action.connect", true},
        {"connected", "running",
         [](TunnelInfoWidgetTest &t) {
             TunnelSession &session = t.sessionOf(QStringLiteral("running"));
             session.connect();
             session.reportConnected();
         },
         false, true, true, "common.action.disconnect", true},
    };
    for (const char *name : {"sessionless", "idle", "running"})
        saved(QLatin1String(name));
    makePane({QStringLiteral("sessionless")});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        list->selectionModel()->clearSelection();
        // The button starts from a state of its own, so that keeping it shows.
        pane->connectButton()->setText(QStringLiteral("last"));
        pane->connectButton()->setEnabled(true);
        if (c.arrange)
            c.arrange(*this);
        if (c.shown)
            select({QLatin1String(c.shown)});
        else
            pane->setProfile(nullptr);
        EXPECT_EQ(pane->connectAction()->isEnabled(), c.connect);
        EXPECT_EQ(pane->disconnectAction()->isEnabled(), c.disconnect);
        EXPECT_EQ(pane->deleteAction()->isEnabled(), c.remove);
        EXPECT_EQ(editTargetFor(pane.get())->canDelete(), c.remove);
        EXPECT_EQ(pane->connectButton()->text(), localizedKey(c.button));
        EXPECT_EQ(pane->connectButton()->isEnabled(), c.buttonEnabled);
        // Connect does something only where its action is on.
        if (pane->session()) {
            LauncherRecord &record = *records.value(pane->profile()->uuid());
            const int launches = record.launches;
            pane->connectSession();
            EXPECT_EQ(record.launches, launches + (c.connect ? 1 : 0));
        }
    }
}

TEST_F(TunnelInfoWidgetTest, TheButtonConnectsAndDisconnectsAndTheFactsFollowTheSession)
{
    saved(QStringLiteral("a"));
    makePane();
    select({"a"});
    TunnelSession &session = sessionOf(QStringLiteral("a"));
    LauncherRecord &record = *records.value(named(QStringLiteral("a"))->uuid());
    EXPECT_EQ(pane->commandText()->fullText(), session.equivalentCommand());
    EXPECT_FALSE(pane->commandText()->fullText().isEmpty());

    pane->connectButton()->click();
    EXPECT_EQ(record.launches, 1);
    session.reportHostKey(QStringLiteral("SHA256:abc"));
    session.reportAuthMethod(QStringLiteral("publickey"));
    session.reportCipher(QStringLiteral("aes128-ctr"), true);
    session.reportConnected();
    EXPECT_EQ(pane->connectButton()->text(), localized("common.action.disconnect"));
    EXPECT_EQ(pane->keyExchangeFact("hostKey"), u"SHA256:abc");
    EXPECT_EQ(pane->keyExchangeFact("authMethods"), u"publickey");
    EXPECT_EQ(pane->keyExchangeFact("cipherCtoS"), u"aes128-ctr");

    pane->connectButton()->click();
    EXPECT_EQ(record.terminations, 1);
}

TEST_F(TunnelInfoWidgetTest, ASessionThatComesAfterTheProfileIsBound)
{
    makePane();
    // Shown before it is saved: the registry has no session for it yet.
    Profile *fresh = addProfile(QStringLiteral("fresh"));
    pane->setProfile(fresh);
    EXPECT_EQ(pane->session(), nullptr);
    view().save();
    ASSERT_NE(container->session(*fresh), nullptr);
    EXPECT_EQ(pane->session(), container->session(*fresh).get());
    EXPECT_TRUE(pane->connectAction()->isEnabled());
}

TEST_F(TunnelInfoWidgetTest, DisclosuresTurnOverByTitleAndFollowTheirTriangle)
{
    saved(QStringLiteral("a"));
    makePane();
    select({"a"});
    for (Disclosure *disclosure : {pane->commandDisclosure(), pane->keyExchangeDisclosure()}) {
        SCOPED_TRACE(disclosure->objectName().toStdString());
        EXPECT_FALSE(disclosure->isExpanded());
        EXPECT_FALSE(disclosure->content()->isVisible());
        disclosure->titleButton()->click();
        EXPECT_TRUE(disclosure->isExpanded());
        EXPECT_TRUE(disclosure->content()->isVisible());
        disclosure->titleButton()->click();
        EXPECT_FALSE(disclosure->isExpanded());
        EXPECT_FALSE(disclosure->content()->isVisible());
        disclosure->triangle()->click();
        EXPECT_TRUE(disclosure->content()->isVisible());
        EXPECT_EQ(disclosure->triangle()->arrowType(), Qt::DownArrow);
        disclosure->triangle()->click();
        EXPECT_FALSE(disclosure->content()->isVisible());
        EXPECT_EQ(disclosure->triangle()->arrowType(), Qt::RightArrow);
    }
}

TEST_F(TunnelInfoWidgetTest, TheShellButtonNeedsAHandlerAndOpensTheHandOffURL)
{
    saved(QStringLiteral("a"));
    makePane();
    select({"a"});
    list->show();
    list->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(list.get()));
    test::URLCatcher catcher;
    EXPECT_FALSE(pane->shellButton()->isEnabled());
    EXPECT_EQ(pane->shellButton()->toolTip(), localized("tunnel.title.install-tarnshell"));
    pane->openShell();
    EXPECT_TRUE(catcher.urls.isEmpty());

    test::ScopedShellHandler handler;
    ASSERT_TRUE(handler.isRegistered());
    // Asked again when the window comes to the front.
    pane->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(pane.get()));
    EXPECT_TRUE(pane->shellButton()->isEnabled());
    EXPECT_EQ(pane->shellButton()->toolTip(), u"Connect In Tarn Shell"_qs);
    pane->shellButton()->click();
    ASSERT_EQ(catcher.urls.size(), 1);
    EXPECT_EQ(QUrlQuery(catcher.urls[0]).queryItemValue(QStringLiteral("name")), u"a");
}

TEST_F(TunnelInfoWidgetTest, AFailedRunSaysWhyInThePaneAndOnTheRow)
{
    saved(QStringLiteral("a"));
    makePane();
    select({"a"});
    TunnelSession &session = sessionOf(QStringLiteral("a"));
    const auto rowTip = [&] { return rowToolTip(session); };
    EXPECT_FALSE(pane->statusLine()->isVisibleTo(pane.get()));
    EXPECT_EQ(rowTip(), QString());

    // ssh's last error line, then its exit: the reason stands in the pane and on the row.
    const auto failRun = [&] {
        session.connect();
        session.log(spdlog::level::err, QStringLiteral("Permission denied (publickey).\n"));
        test::processEvents();
        // Ended while authenticating: not tried again.
        session.reportAuthenticating();
        session.reportExit(255);
        session.runDidEnd();
        ASSERT_EQ(session.lastState(), SessionState::abnormalDisconnect);
    };
    const auto expectReadable = [&] {
        const QColor text = pane->statusLine()->palette().color(QPalette::WindowText);
        const QColor back = pane->palette().color(QPalette::Window);
        EXPECT_GT(std::abs(text.lightness() - back.lightness()), 90) << "hard to read";
    };
    failRun();
    EXPECT_TRUE(pane->statusLine()->isVisibleTo(pane.get()));
    EXPECT_EQ(pane->statusLine()->text(), u"Permission denied (publickey).");
    EXPECT_EQ(rowTip(), u"Permission denied (publickey).");
    expectReadable();
    // A pane of its own dark colours, whatever the application's are, reads too.
    QPalette dark = pane->palette();
    dark.setColor(QPalette::Window, QColor(0x24, 0x24, 0x24));
    pane->setPalette(dark);
    failRun();
    expectReadable();

    // Shown again later, and cleared by the next run.
    select({});
    list->selectionModel()->clearSelection();
    select({"a"});
    EXPECT_EQ(pane->statusLine()->text(), u"Permission denied (publickey).");
    session.connect();
    EXPECT_FALSE(pane->statusLine()->isVisibleTo(pane.get()));
    EXPECT_EQ(rowTip(), QString());
}

// What ssh wrote keeps its lines in the pane and on the row, without their line ends: a CR LF is no
// <U+000D><U+000A>, and what is inside a line is still shown by the display rule.
TEST_F(TunnelInfoWidgetTest, SshsLinesInTheReasonLoseTheirLineEndsOnly)
{
    saved(QStringLiteral("a"));
    makePane();
    select({"a"});
    TunnelSession &session = sessionOf(QStringLiteral("a"));
    session.connect();
    session.log(spdlog::level::critical,
                u"Host key for [example.org]:22 has changed.\r\nOffending key \u202e in known_hosts:3\r\n"
                u"Host key verification failed.\r\n"_qs);
    test::processEvents();
    session.reportAuthenticating();
    session.reportExit(255);
    session.runDidEnd();
    ASSERT_EQ(session.lastState(), SessionState::abnormalDisconnect);
    const QString expected = u"Host key for [example.org]:22 has changed.\nOffending key <U+202E> in known_hosts:3\n"
                             u"Host key verification failed."_qs;
    EXPECT_EQ(pane->statusLine()->text(), expected);
    EXPECT_EQ(rowToolTip(session), expected);
}

// A run that fails is retried: the reason stays in the pane and on the row until a run connects, though the retry's
// own run starts with no words from ssh. The reason is ssh's last error line, or what ended the run before ssh
// could say anything (no helper to start it, said at critical level, and retried since the helper may come back).
TEST_F(TunnelInfoWidgetTest, TheReasonStaysWhileTheRunIsRetried)
{
    dispatch::ScopedVirtualClock clock;
    const struct
    {
        const char *name;
        spdlog::level::level_enum level;
        QString reason;
    } rows[] = {
        {"ssh's error", spdlog::level::err,
         QStringLiteral("ssh: connect to host example.org port 22: Connection refused")},
        {"no helper", spdlog::level::critical, QStringLiteral("Could not reach the helper: connection refused")},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        saved(QString::fromUtf8(r.name));
        makePane();
        select({QString::fromUtf8(r.name)});
        TunnelSession &session = sessionOf(QString::fromUtf8(r.name));
        const auto rowTip = [&] { return rowToolTip(session); };
        const auto shown = [&] {
            return pane->statusLine()->isVisibleTo(pane.get()) ? pane->statusLine()->text()
                                                                : QStringLiteral("(hidden)");
        };

        session.connect();
        session.log(r.level, r.reason);
        if (r.level == spdlog::level::err)
            session.reportExit(255);
        session.runDidEnd();
        test::processEvents();
        ASSERT_EQ(session.lastState(), SessionState::retrying);
        EXPECT_EQ(shown(), r.reason);
        EXPECT_EQ(rowTip(), r.reason);

        // The retry's run is under way and has said nothing yet.
        clock.advance(std::chrono::seconds(SecureSession::retryDelaySeconds));
        test::processEvents();
        ASSERT_EQ(session.lastState(), SessionState::connecting);
        EXPECT_EQ(shown(), r.reason);
        EXPECT_EQ(rowTip(), r.reason);
        session.reportAuthenticating();
        EXPECT_EQ(shown(), r.reason);

        // Connected at last: nothing to say.
        session.reportConnected();
        EXPECT_EQ(shown(), u"(hidden)");
        EXPECT_EQ(rowTip(), QString());
        pane.reset();
        list.reset();
        container.reset();
    }
}

// ssh stays up without a forwarding it could not set up: "Connected" alone would promise a listener that is not there.
TEST_F(TunnelInfoWidgetTest, AForwardingNotSetUpIsShownWhileConnected)
{
    saved(QStringLiteral("a"));
    makePane();
    select({"a"});
    TunnelSession &session = sessionOf(QStringLiteral("a"));
    const auto rowTip = [&] { return rowToolTip(session); };
    const QString reason = QStringLiteral("Could not listen on 127.0.0.1:8080: Address already in use");

    session.connect();
    session.reportAuthenticating();
    session.reportConnected();
    EXPECT_FALSE(pane->statusLine()->isVisibleTo(pane.get()));
    // A remote forwarding is refused after ssh has connected.
    session.log(spdlog::level::err, reason);
    test::processEvents();
    EXPECT_TRUE(pane->statusLine()->isVisibleTo(pane.get()));
    EXPECT_EQ(pane->statusLine()->text(), reason);
    EXPECT_EQ(rowTip(), reason);

    // The next run starts clean.
    session.disconnect();
    session.reportExit(0);
    session.runDidEnd();
    test::processEvents();
    EXPECT_FALSE(pane->statusLine()->isVisibleTo(pane.get()));
    session.connect();
    EXPECT_FALSE(pane->statusLine()->isVisibleTo(pane.get()));
    EXPECT_EQ(rowTip(), QString());
}

// A connect refused before ssh runs leaves the state as it was: only the pane and the row can say why. Once the
// cause is gone, the next connect runs and the reason goes.
TEST_F(TunnelInfoWidgetTest, ARefusedConnectSaysWhy)
{
    using Outcome = TunnelSession::ConnectOutcome;
    const QString command = QStringLiteral("nc refused-%1 22").arg(QUuid::createUuid().toString());
    const QString keyName = QStringLiteral("gone_%1").arg(QUuid::createUuid().toString(QUuid::Id128));
    AppGroupContainer &identities = AppGroupContainer::shared();
    identities.createDirectories();
    const QString keyPath = identities.identityFileURL(AppGroupContainer::IdentityKind::privateKey, keyName).toLocalFile();
    const auto writeKey = [&] {
        QFile file(keyPath);
        return file.open(QIODevice::WriteOnly) && file.write("key\n") == 4;
    };
    struct Row
    {
        const char *name;
        std::function<void(Profile &)> prepare;
        Outcome refused;
        QStringList says;
        std::function<void(Profile &)> repair;
    };
    const Row rows[] = {
        {"values not confirmed here",
         [&](Profile &p) {
             TextDictionary options = p.safeOptions();
             options.insert(QStringLiteral("ProxyCommand"), command);
             p.setSafeOptions(options);
         },
         Outcome::refused,
         {QStringLiteral("Not connected: these options would make ssh run a program"), command},
         [](Profile &p) { ASSERT_TRUE(LocalCommandApprovals::shared().confirm(p)); }},
        {"a key deleted from the identities",
         [&](Profile &p) {
             // Chosen while it was there, deleted since from the Identities pane.
             ASSERT_TRUE(writeKey());
             p.setPrivateKeyName(keyName);
             ASSERT_TRUE(QFile::remove(keyPath));
         },
         Outcome::keyMissing,
         {QStringLiteral("Not connected: the private key “%1” is no longer among the identities").arg(keyName)},
         [&](Profile &) { ASSERT_TRUE(writeKey()); }},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        Profile *a = saved(QString::fromUtf8(r.name));
        r.prepare(*a);
        view().save();
        makePane();
        select({QString::fromUtf8(r.name)});
        TunnelSession &session = sessionOf(QString::fromUtf8(r.name));
        const auto rowTip = [&] { return rowToolTip(session); };

        ASSERT_EQ(session.connect(TunnelSession::Confirmation::refuse), r.refused);
        EXPECT_EQ(session.lastState(), SessionState::notConnected);
        EXPECT_EQ(records.value(a->uuid())->launches, 0);
        EXPECT_TRUE(pane->statusLine()->isVisibleTo(pane.get()));
        for (const QString &part : r.says)
            EXPECT_TRUE(pane->statusLine()->text().contains(part)) << qPrintable(pane->statusLine()->text());
        EXPECT_EQ(rowTip(), pane->statusLine()->text());

        r.repair(*a);
        ASSERT_EQ(session.connect(TunnelSession::Confirmation::refuse), Outcome::started);
        EXPECT_FALSE(pane->statusLine()->isVisibleTo(pane.get()));
        EXPECT_EQ(rowTip(), QString());
        pane.reset();
        list.reset();
        container.reset();
    }
    QFile::remove(keyPath);
}

TEST_F(TunnelInfoWidgetTest, AHandlerInstalledWhileRunningIsSeenByThePaneAndTheListAlike)
{
    saved(QStringLiteral("a"));
    makePane();
    select({"a"});
    list->updateActions();
    ShellAppWatch &watch = ShellAppWatch::shared();
    ASSERT_TRUE(watch.url().isEmpty());
    ASSERT_FALSE(pane->shellButton()->isEnabled());

    // Installed with no window coming to the front: the desktop's files say so.
    const int lookups = watch.lookups();
    {
        test::ScopedShellHandler handler;
        ASSERT_TRUE(handler.isRegistered());
        EXPECT_TRUE(test::waitUntil([&] { return pane->shellButton()->isEnabled(); })) << "not seen";
        list->updateActions();
        EXPECT_TRUE(list->connectInTarnShellAction()->isEnabled());
        // Updates of the list and the pane ask the kept answer, not the files.
        const int seen = watch.lookups();
        for (int i = 0; i < 20; ++i) {
            list->selectionModel()->clearSelection();
            select({"a"});
            list->updateActions();
        }
        EXPECT_EQ(watch.lookups(), seen);
        EXPECT_LE(seen - lookups, 3) << "read at every change of a file";
    }
    EXPECT_TRUE(test::waitUntil([&] { return !pane->shellButton()->isEnabled(); })) << "the removal not seen";
    list->updateActions();
    EXPECT_FALSE(list->connectInTarnShellAction()->isEnabled());
}

TEST_F(TunnelInfoWidgetTest, TheAutoConnectBoxIsSavedAtOnce)
{
    saved(QStringLiteral("a"));
    makePane();
    select({"a"});
    pane->autoConnectBox()->click();
    EXPECT_TRUE(pane->autoConnectBox()->isChecked());
    EXPECT_FALSE(view().hasChanges());
    reopen();
    EXPECT_TRUE(Profile::named(QStringLiteral("a"), &view())->autoConnect());
}

TEST_F(TunnelInfoWidgetTest, DeleteGoesThroughTheListsConfirmation)
{
    saved(QStringLiteral("a"));
    saved(QStringLiteral("keep"))->setIsDefaultProfile(true);
    view().save();
    makePane();
    QObject::connect(pane.get(), &TunnelInfoWidget::deleteRequested, list.get(), [this](const QUuid &uuid) {
        if (const auto row = list->rowOfProfile(uuid))
            list->confirmDelete({*row});
    });

    // Cancel keeps it; Delete removes it and the pane clears itself.
    select({"a"});
    prompter.answer(1);
    editTargetFor(pane->userLabel())->deleteSelection();
    ASSERT_EQ(prompter.questions().size(), 1u);
    EXPECT_EQ(prompter.questions()[0].alert.message,
              formatted(localized("profile.delete-single.alert.message"), {QStringLiteral("a")}));
    EXPECT_NE(named(QStringLiteral("a")), nullptr);
    prompter.answer(0);
    pane->deleteAction()->trigger();
    EXPECT_EQ(named(QStringLiteral("a")), nullptr);
    EXPECT_NE(shownName(), u"a");

    // The default profile is spared: nothing would go, so nothing is asked, and it stays.
    select({"keep"});
    pane->deleteProfile();
    EXPECT_EQ(prompter.questions().size(), 2u);
    EXPECT_NE(named(QStringLiteral("keep")), nullptr);
    EXPECT_EQ(shownName(), u"keep");
}

TEST_F(TunnelInfoWidgetTest, LogOpensThePopupOfTheSessionsOwnLogUnderItsButtonAndClosesIt)
{
    saved(QStringLiteral("a"));
    makePane();
    EXPECT_FALSE(pane->logButton()->isEnabled());
    EXPECT_EQ(pane->openLog(), nullptr);
    select({"a"});
    ASSERT_TRUE(pane->logButton()->isEnabled());
    QPointer<ConnectionLogPopup> log = pane->openLog();
    ASSERT_TRUE(log);
    EXPECT_EQ(pane->logPopup(), log);
    EXPECT_EQ(log->view()->log(), sessionOf(QStringLiteral("a")).connectionLog());
    EXPECT_TRUE(log->windowFlags().testFlag(Qt::Popup));
    EXPECT_TRUE(log->isVisible());
    const QPoint under = pane->logButton()->mapToGlobal(QPoint(0, pane->logButton()->height()));
    EXPECT_EQ(log->geometry().topLeft(), under);

    // Log again closes it.
    EXPECT_EQ(pane->openLog(), nullptr);
    test::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(log);
    EXPECT_EQ(pane->logPopup(), nullptr);
}

} // namespace

