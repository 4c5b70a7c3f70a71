/*
 * Tests two pane helpers. NextTurnCall folds any number of schedule calls into one run on the next
 * event-loop turn, and a pending run is dropped once its owner is gone. setViewShortcuts attaches
 * actions with their keys to a view, or detaches them. runContextMenu shows a menu, lets a
 * function act on it, and leaves the menu to deferred deletion.
 */
#include "MiscWidgets/PaneActions.h"

#include "TestSupport.h"

#include <QAction>
#include <QApplication>
#include <QListView>
#include <QMenu>
#include <QPointer>
#include <QStringListModel>
#include <QTest>

#include <gtest/gtest.h>

using namespace tarn;

namespace {

TEST(NextTurnCall, RunsOnceForManyRequestsAndNeverAfterItsOwner)
{
    int calls = 0;
    auto owner = std::make_unique<QObject>();
    auto *call = new NextTurnCall(owner.get(), [&] { ++calls; });
    call->schedule();
    call->schedule();
    EXPECT_EQ(calls, 0);
    test::processEvents();
    EXPECT_EQ(calls, 1);
    call->schedule();
    test::processEvents();
    EXPECT_EQ(calls, 2);
    call->schedule();
    // Deleting the owner with a run still pending must leave calls at 2: nothing fires after the
    // owner.
    owner.reset();
    test::processEvents();
    EXPECT_EQ(calls, 2);
}

TEST(PaneActions, ViewShortcutsComeAndGoAndAMenuIsDeletedAfterItsRun)
{
    QStringListModel model({QStringLiteral("a")});
    QListView view;
    view.setModel(&model);
    QAction rename(QStringLiteral("Rename"));
    int renamed = 0;
    QObject::connect(&rename, &QAction::triggered, [&] { ++renamed; });
    view.show();
    // Shortcuts reach the view only while its window is active, so it is made active before F2 is
    // sent.
    QApplication::setActiveWindow(&view);
    view.setFocus();

    setViewShortcuts(&view, {{&rename, QKeySequence(Qt::Key_F2)}}, true);
    // This context lets F2 fire while focus is on the view or one of its children.
    EXPECT_EQ(rename.shortcutContext(), Qt::WidgetWithChildrenShortcut);
    QTest::keyClick(&view, Qt::Key_F2);
    EXPECT_EQ(renamed, 1);
    setViewShortcuts(&view, {{&rename, QKeySequence(Qt::Key_F2)}}, false);
    EXPECT_TRUE(rename.shortcut().isEmpty());
    EXPECT_FALSE(view.actions().contains(&rename));

    QPointer<QMenu> menu = new QMenu(&view);
    menu->addAction(&rename);
    runContextMenu(menu, [](QMenu &shown) { shown.actions().first()->trigger(); }, {});
    EXPECT_EQ(renamed, 2);
    // The menu still exists right after the run; it goes only once deferred deletes are processed.
    ASSERT_TRUE(menu);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(menu);
}

} // namespace
