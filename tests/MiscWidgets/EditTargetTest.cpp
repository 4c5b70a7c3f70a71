/*
 * Checks that editTargetFor walks up from the focused widget to the EditTarget of the nearest pane
 * that has one, counting the pane itself and stopping at a separate window such as a dialog. A
 * plain EditTarget reports every ability as off. An ActionEditTarget is given actions in the order
 * copy, paste, delete, rename: a null slot means the ability is off, and an action's enabled state
 * decides the rest.
 */
#include "MiscWidgets/EditTarget.h"

#include <QAction>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

using namespace tarn;

TEST(EditTarget, TheFocusReachesTheTargetOfTheInnermostPaneAroundIt)
{
    QWidget window;
    auto *outerPane = new QWidget(&window);
    // The inner pane sits inside the outer pane, and both have their own targets. The field under
    // the window alone has no pane around it.
    auto *outer = new EditTarget(outerPane);
    auto *field = new QLineEdit(outerPane);
    auto *innerPane = new QWidget(outerPane);
    auto *inner = new EditTarget(innerPane);
    auto *innerField = new QLineEdit(innerPane);
    auto *loose = new QLineEdit(&window);
    // A window inside the pane (a dialog) is no part of it.
    auto *dialog = new QWidget(outerPane, Qt::Dialog);
    auto *dialogField = new QLineEdit(dialog);

    struct Case
    {
        const char *name;
        QWidget *focus;
        EditTarget *expected;
    };
    // The outer pane itself counts as inside its own target, and a null focus yields no target.
    const Case cases[] = {
        {"a field of the outer pane", field, outer},
        {"the outer pane itself", outerPane, outer},
        {"a field of the inner pane", innerField, inner},
        {"a widget of no pane", loose, nullptr},
        {"a dialog of the pane", dialogField, nullptr},
        {"no focus", nullptr, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(editTargetFor(c.focus), c.expected);
    }
}

TEST(EditTarget, EveryAbilityIsOffUnlessThePaneSaysOtherwise)
{
    QWidget pane;
    EditTarget target(&pane);
    EXPECT_FALSE(target.canCopy());
    EXPECT_FALSE(target.canPaste());
    EXPECT_FALSE(target.canDelete());
    EXPECT_FALSE(target.canRename());
}

TEST(EditTarget, AnActionTargetFollowsItsActions)
{
    QWidget pane;
    QAction copy(QStringLiteral("Copy")), rename(QStringLiteral("Rename"));
    int copies = 0;
    QObject::connect(&copy, &QAction::triggered, [&] { ++copies; });
    // Paste and delete have no action, so they report false.
    ActionEditTarget target(&pane, {&copy, nullptr, nullptr, &rename});
    EXPECT_TRUE(target.canCopy());
    EXPECT_TRUE(target.canRename());
    EXPECT_FALSE(target.canPaste());
    EXPECT_FALSE(target.canDelete());
    target.copy();
    // With no paste action, paste triggers nothing, so the copy count stays at one.
    target.paste();
    EXPECT_EQ(copies, 1);
    // Disabling the action turns off the ability, which shows that canCopy reads the action's
    // current state.
    copy.setEnabled(false);
    EXPECT_FALSE(target.canCopy());
}
