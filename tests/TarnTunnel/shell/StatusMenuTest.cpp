// The tray menu as a widget: its layout around the listed part, the enabled rules, what the items do, and when it
// is built afresh.
#include "TarnTunnel/shell/StatusMenu.h"

#include "TarnTunnel/model/Localized.h"
#include "TarnTunnel/session/TunnelSession.h"
#include "MenuKeys.h"
#include "TestSupport.h"
#include "tests/TarnTunnel/shell/ShellFixture.h"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QPointer>

#include <gtest/gtest.h>

using namespace tarn;
using S = SessionState;

namespace {

// A submenu as a host opens it: it is about to show.
QMenu *opened(QMenu *submenu)
{
    Q_EMIT submenu->aboutToShow();
    return submenu;
}

// The menu as text: one word per item as it reads (its key unmarked), "-" for a separator, "title[...]" for a
// submenu (opened), "(off)" after a disabled item.
QString describe(const QMenu *menu)
{
    QStringList items;
    for (const QAction *action : menu->actions()) {
        QString text = action->isSeparator() ? QStringLiteral("-") : withoutMnemonic(action->text());
        if (action->menu())
            text += u'[' + describe(opened(action->menu())) + u']';
        else if (!action->isSeparator() && !action->isEnabled())
            text += QStringLiteral("(off)");
        items.append(text);
    }
    return items.join(u' ');
}

// The item titled `title` of `menu`, or of the submenu titled `submenu`.
QAction *item(const QMenu *menu, const QString &title, const QString &submenu = {})
{
    if (!submenu.isEmpty()) {
        for (const QAction *action : menu->actions()) {
            if (action->menu() && action->text() == submenu)
                return item(opened(action->menu()), title);
        }
        return nullptr;
    }
    for (QAction *action : menu->actions()) {
        if (withoutMnemonic(action->text()) == title)
            return action;
    }
    return nullptr;
}

class StatusMenuTest : public test::ShellStoreTest
{
protected:
    StatusMenuTest()
    {
        open.setText(u"Open"_qs);
        quit.setText(u"Quit"_qs);
    }

    std::unique_ptr<StatusMenu> makeMenu()
    {
        makeSessions();
        return std::make_unique<StatusMenu>(view(), *sessions, QList<QAction *>{&open, nullptr, &quit}, false);
    }
    static void connectSession(TunnelSession &session)
    {
        session.connect();
        session.reportConnected();
    }

    QAction open;
    QAction quit;
};

TEST_F(StatusMenuTest, TheListedPartStandsBetweenTheHeadAndTheApplicationsEntries)
{
    {
        const auto menu = makeMenu();
        EXPECT_EQ(describe(menu->menu()), u"Connect All(off) Disconnect All(off) - Open - Quit"_qs);
    }
    Tag *work = addTag(u"work"_qs);
    tunnel(u"A"_qs, 2)->addTagsObject(work);
    tunnel(u"B"_qs, 1)->addTagsObject(work);
    tunnel(u"C"_qs);
    view().save();
    const auto menu = makeMenu();
    EXPECT_EQ(describe(menu->menu()),
              u"Connect All Disconnect All(off) - work[Connect All Disconnect All(off) - B A] Untagged[C] - Open - Quit"_qs);
    // The application's entries are its own objects, not copies.
    EXPECT_EQ(item(menu->menu(), u"Quit"_qs), &quit);
}

TEST_F(StatusMenuTest, TheLetterOfAnItemThatIsOffRunsNothing)
{
    tunnel(u"A"_qs);
    view().save();
    const auto menu = makeMenu();
    menu->validate();
    ASSERT_FALSE(item(menu->menu(), u"Disconnect All"_qs)->isEnabled());
    TunnelSession &session = sessionOf(Profile::named(u"A"_qs, &view()));
    const SessionState before = session.lastState();
    EXPECT_EQ(test::menuKeyProblems(menu->menu()->actions()).filter(u"shares"_qs), QStringList());
    EXPECT_EQ(test::lettersOfOffEntriesThatRun(menu->menu(), {0, 0}), QStringList());
    EXPECT_EQ(session.lastState(), before) << "the tunnel did not start";
}

TEST_F(StatusMenuTest, EnabledStatesFollowTheRulesAndTheSessionsWhileTheMenuIsOpen)
{
    Tag *work = addTag(u"work"_qs);
    Profile *a = tunnel(u"A"_qs);
    a->addTagsObject(work);
    tunnel(u"B"_qs);
    view().save();
    const auto menu = makeMenu();
    connectSession(sessionOf(a));

    // Connect All of a tag none of whose tunnels can connect is off; a connected item is on (it disconnects).
    menu->validate();
    EXPECT_EQ(describe(menu->menu()),
              u"Connect All Disconnect All - work[Connect All(off) Disconnect All - A] Untagged[B] - Open - Quit"_qs);

    // A state change while the menu is open: the enabled states and the item's image follow at once.
    menu->menu()->popup({0, 0});
    ASSERT_TRUE(test::waitUntil([&] { return menu->menu()->isVisible(); }));
    sessionOf(a).disconnect();
    sessionOf(a).reportExit(0);
    sessionOf(a).runDidEnd();
    ASSERT_EQ(sessionOf(a).lastState(), S::disconnected);
    EXPECT_EQ(describe(menu->menu()),
              u"Connect All Disconnect All(off) - work[Connect All Disconnect All(off) - A] Untagged[B] - Open - Quit"_qs);
    EXPECT_EQ(item(menu->menu(), u"A"_qs, u"work"_qs)->icon().cacheKey(), sessionOf(a).stateImage().cacheKey());
    connectSession(sessionOf(a));
    EXPECT_EQ(item(menu->menu(), u"A"_qs, u"work"_qs)->icon().cacheKey(), sessionOf(a).stateImage().cacheKey());
    EXPECT_TRUE(item(menu->menu(), u"Disconnect All"_qs)->isEnabled());
    menu->menu()->hide();
}

TEST_F(StatusMenuTest, ItemsConnectAndDisconnectTheirTunnelsAndTheirTags)
{
    Tag *work = addTag(u"work"_qs);
    Profile *a = tunnel(u"A"_qs, 2);
    Profile *b = tunnel(u"B"_qs, 1);
    a->addTagsObject(work);
    b->addTagsObject(work);
    Profile *c = tunnel(u"C"_qs);
    view().save();
    const auto menu = makeMenu();
    // As the user does: the menu opens (its states are set), then the item is chosen.
    const auto choose = [&menu](const QString &title, const QString &submenu = {}) {
        menu->validate();
        QAction *action = item(menu->menu(), title, submenu);
        ASSERT_TRUE(action && action->isEnabled()) << qPrintable(submenu + u'/' + title);
        action->trigger();
    };

    // A profile item toggles its own tunnel.
    choose(u"C"_qs, u"Untagged"_qs);
    EXPECT_EQ(records.value(c->uuid())->launches, 1);
    sessionOf(c).reportConnected();
    choose(u"C"_qs, u"Untagged"_qs);
    EXPECT_EQ(records.value(c->uuid())->terminations, 1);

    // A tag's Connect All connects that tag's tunnels only, its Disconnect All disconnects them.
    choose(u"Connect All"_qs, u"work"_qs);
    EXPECT_EQ(sessionOf(a).lastState(), S::connecting);
    EXPECT_EQ(sessionOf(b).lastState(), S::connecting);
    EXPECT_EQ(records.value(c->uuid())->launches, 1);
    choose(u"Disconnect All"_qs, u"work"_qs);
    EXPECT_EQ(records.value(a->uuid())->terminations, 1);
    EXPECT_EQ(records.value(b->uuid())->terminations, 1);
    EXPECT_EQ(records.value(c->uuid())->terminations, 1);

    // The head's Connect All connects every tunnel.
    for (Profile *profile : {a, b, c}) {
        sessionOf(profile).reportExit(0);
        sessionOf(profile).runDidEnd();
    }
    choose(u"Connect All"_qs);
    for (Profile *profile : {a, b, c})
        EXPECT_EQ(sessionOf(profile).lastState(), S::connecting) << profile->name().toStdString();
    // And its Disconnect All disconnects every one.
    choose(u"Disconnect All"_qs);
    for (Profile *profile : {a, b, c})
        EXPECT_EQ(records.value(profile->uuid())->terminations, 2) << profile->name().toStdString();
}

// The tray's export follows one menu object: a rebuild changes that menu's items, also while it is open; the
// submenus of the previous items stay until the main loop deletes them.
TEST_F(StatusMenuTest, ARebuildChangesTheOneMenuInPlaceAndKeepsAnOpenSubmenuUntilLater)
{
    tunnel(u"A"_qs)->addTagsObject(addTag(u"work"_qs));
    view().save();
    const auto menu = makeMenu();
    QMenu *const kept = menu->menu();
    kept->popup({0, 0});
    ASSERT_TRUE(test::waitUntil([&] { return kept->isVisible(); }));
    QPointer<QMenu> oldSubmenu = item(kept, u"work"_qs)->menu();
    ASSERT_TRUE(oldSubmenu);

    Profile::named(u"A"_qs, &view())->setName(u"B"_qs);
    view().save();
    menu->rebuild();
    EXPECT_EQ(menu->menu(), kept);
    EXPECT_TRUE(kept->isVisible());
    EXPECT_EQ(describe(kept), u"Connect All Disconnect All(off) - work[Connect All Disconnect All(off) - B] - Open - Quit"_qs);
    EXPECT_TRUE(oldSubmenu) << "deleted under the open menu";
    // Later: when the main loop deletes what waits for deletion.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(oldSubmenu.isNull());
    // The application's entries live on in the menu.
    EXPECT_EQ(item(kept, u"Open"_qs), &open);
    kept->hide();
}

// A submenu lists its tunnels once it is about to show; one still open when the menu is rebuilt is listed at once
// in the new menu, one closed before is not.
TEST_F(StatusMenuTest, ASubmenuGetsItsItemsWhenItIsAboutToShow)
{
    tunnel(u"A"_qs)->addTagsObject(addTag(u"work"_qs));
    tunnel(u"B"_qs);
    view().save();
    const auto menu = makeMenu();
    const auto submenu = [&menu](const QString &title) -> QMenu * {
        for (QAction *action : menu->menu()->actions()) {
            if (action->menu() && action->text() == title)
                return action->menu();
        }
        return nullptr;
    };
    ASSERT_TRUE(submenu(u"work"_qs) && submenu(u"Untagged"_qs));
    EXPECT_TRUE(submenu(u"work"_qs)->actions().isEmpty());
    EXPECT_TRUE(submenu(u"Untagged"_qs)->actions().isEmpty());

    Q_EMIT submenu(u"work"_qs)->aboutToShow();
    EXPECT_NE(item(submenu(u"work"_qs), u"A"_qs), nullptr);
    EXPECT_TRUE(submenu(u"Untagged"_qs)->actions().isEmpty()) << "only the opened submenu is listed";
    // Shown again, it is not listed twice.
    Q_EMIT submenu(u"work"_qs)->aboutToShow();
    EXPECT_EQ(submenu(u"work"_qs)->actions().size(), 4);

    menu->rebuild();
    EXPECT_NE(item(submenu(u"work"_qs), u"A"_qs), nullptr) << "open across the rebuild";
    EXPECT_TRUE(submenu(u"Untagged"_qs)->actions().isEmpty());

    Q_EMIT submenu(u"work"_qs)->aboutToHide();
    menu->rebuild();
    EXPECT_TRUE(submenu(u"work"_qs)->actions().isEmpty());
    Q_EMIT submenu(u"Untagged"_qs)->aboutToShow();
    EXPECT_EQ(describe(submenu(u"Untagged"_qs)), u"B"_qs);
}

TEST_F(StatusMenuTest, OneBatchOfChangesIsOneRebuild)
{
    const auto menu = makeMenu();
    const int before = menu->rebuildCount();
    for (int i = 0; i < 1000; ++i) {
        Profile *profile = tunnel(QStringLiteral("tunnel %1").arg(i, 4, 10, QLatin1Char('0')));
        if (i % 2)
            profile->addTagsObject(addTag(QString::number(i)));
    }
    view().save();
    test::processEvents();
    test::processEvents();
    EXPECT_EQ(menu->rebuildCount(), before + 1);
    EXPECT_EQ(menu->menu()->actions().size(), 3 + 500 + 1 + 1 + 3) << "tags, the untagged item, separators, tail";

    // A rename is one more.
    Profile *first = Profile::named(u"tunnel 0000"_qs, &view());
    ASSERT_TRUE(first);
    first->setName(u"renamed"_qs);
    view().save();
    test::processEvents();
    EXPECT_EQ(menu->rebuildCount(), before + 2);
}

// Another context's save taken in parts is one rebuild, once its last part is in, with every profile listed.
TEST_F(StatusMenuTest, ASaveTakenInPartsIsOneRebuildOnceItIsAllIn)
{
    const auto menu = makeMenu();
    view().setMergeStep(10);
    const int before = menu->rebuildCount();
    const auto other = stack().store().newContext();
    for (int i = 0; i < 45; ++i)
        addProfile(QStringLiteral("tunnel %1").arg(i, 2, 10, QLatin1Char('0')), QStringLiteral("example.org"),
                   other.get());
    other->save();
    ASSERT_TRUE(test::waitUntil([&] { return view().pendingMergeCount() == 0; }));
    test::processEvents();
    test::processEvents();
    EXPECT_EQ(menu->rebuildCount(), before + 1);
    EXPECT_EQ(menu->menu()->actions().size(), 3 + 45 + 1 + 3) << "the head, the tunnels, a separator, the tail";
}

} // namespace
