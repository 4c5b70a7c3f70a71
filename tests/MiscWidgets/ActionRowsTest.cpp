/*
 * Checks which rows a context action applies to: the clicked row alone when it lies outside the
 * selection, otherwise every selected row in ascending order, where a row counts as soon as any of
 * its cells is selected. actionRows is first tested directly on a bare selection model. A fixture
 * then drives a real QTableView whose custom menu reads the ClickedRowTracker while the menu is
 * still running. It checks that a mouse click over a row is remembered until the menu closes, that
 * keyboard menus and clicks below the rows fall back to the selection, and that a view showing no
 * menu passes the event on to its parent.
 */
#include "MiscWidgets/ActionRows.h"

#include "TestSupport.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QStandardItemModel>
#include <QTableView>
#include <QTimer>

#include <gtest/gtest.h>

using namespace tarn;

namespace {

// Six rows of two columns.
std::unique_ptr<QStandardItemModel> sixRows()
{
    // Column 0 holds "name N" and column 1 holds "host N" for rows 0 to 5, so every index used by
    // the cases exists in both columns.
    auto model = std::make_unique<QStandardItemModel>(6, 2);
    for (int row = 0; row < 6; ++row) {
        model->setItem(row, 0, new QStandardItem(QStringLiteral("name %1").arg(row)));
        model->setItem(row, 1, new QStandardItem(QStringLiteral("host %1").arg(row)));
    }
    return model;
}

// Each row is selected through its column-0 index with the Rows flag, so both cells of the row are
// selected. The order given in the list is kept as given, so the expected results show that
// actionRows sorts.
void selectRows(QItemSelectionModel &selection, std::initializer_list<int> rows)
{
    for (const int row : rows)
        selection.select(selection.model()->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

} // namespace

TEST(ActionRows, TheClickedRowAloneWhenItIsOutsideTheSelectionElseTheSelectedRowsInOrder)
{
    struct Case
    {
        const char *name;
        std::initializer_list<int> selected;
        // -1 stands for a menu opened without a clicked row.
        int clicked;
        QList<int> expected;
    };
    // Traced: selection {1, 2} with a click on 4 gives {4}, because 4 is not selected; selection
    // {4, 0, 2} with a click on 2 gives {0, 2, 4}, sorted; with no click the selection alone is
    // used, so no selection gives an empty list; a click with nothing selected gives the clicked
    // row.
    const Case cases[] = {
        {"clicked outside a selection", {1, 2}, 4, {4}},
        {"clicked inside a selection of three", {4, 0, 2}, 2, {0, 2, 4}},
        {"no click", {3, 1}, -1, {1, 3}},
        {"no click and no selection", {}, -1, {}},
        {"clicked without a selection", {}, 5, {5}},
    };
    const auto model = sixRows();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh selection model for each case, so no case's selection leaks into the next.
        QItemSelectionModel selection(model.get());
        selectRows(selection, c.selected);
        EXPECT_EQ(actionRows(selection, c.clicked), c.expected);
    }
}

TEST(ActionRows, ARowWithOnlySomeCellsSelectedCountsAsSelected)
{
    const auto model = sixRows();
    QItemSelectionModel selection(model.get());
    // Only cells (3,1), (3,0) and (1,1) are selected. Row 1 has just its second cell selected, yet
    // a click on row 1 still counts as inside the selection, so the result is {1, 3} rather than
    // {1}.
    selection.select(model->index(3, 1), QItemSelectionModel::Select);
    selection.select(model->index(3, 0), QItemSelectionModel::Select);
    selection.select(model->index(1, 1), QItemSelectionModel::Select);
    EXPECT_EQ(actionRows(selection, 1), (QList<int>{1, 3}));
}

class ClickedRowTrackerTest : public ::testing::Test
{
protected:
    ClickedRowTrackerTest()
    {
        // CustomContextMenu makes the view emit customContextMenuRequested, which the handler
        // below answers with its own menu. Rows 0 to 2 are selected before any menu opens, so
        // every case starts from the same selection.
        view.setModel(model.get());
        view.setSelectionBehavior(QAbstractItemView::SelectRows);
        view.setSelectionMode(QAbstractItemView::ExtendedSelection);
        view.setContextMenuPolicy(Qt::CustomContextMenu);
        view.resize(400, 300);
        view.show();
        selectRows(*view.selectionModel(), {0, 1, 2});
        // The menu as a pane shows it: its action reads the action rows while the menu runs.
        QObject::connect(&view, &QWidget::customContextMenuRequested, [this](const QPoint &) {
            QMenu menu;
            QAction *act = menu.addAction(QStringLiteral("Act"));
            QObject::connect(act, &QAction::triggered, [this] {
                rowsInAction = tracker->actionRows();
                clickedInAction = tracker->clickedRow();
            });
            // The zero timer fires inside menu.exec's nested event loop. It waits until the menu
            // is on screen, triggers the action as a user would, then closes the menu so that exec
            // returns instead of hanging the test.
            QTimer::singleShot(0, &menu, [&menu, act] {
                test::waitUntil([&menu] { return menu.isVisible(); });
                menu.setActiveAction(act);
                act->trigger();
                menu.close();
            });
            menu.exec(view.viewport()->mapToGlobal(QPoint(5, 5)));
            // Read after exec has returned but while the signal handler is still running, so it
            // shows how long the tracker keeps the clicked row.
            clickedAfterMenu = tracker->clickedRow();
        });
    }

    // Viewport coordinates of the middle of the row's first cell, the same coordinates the context
    // menu event below is given in.
    QPoint centreOfRow(int row) const { return view.visualRect(model->index(row, 0)).center(); }

    void openMenu(QContextMenuEvent::Reason reason, const QPoint &at)
    {
        // The event is built with the given reason and sent straight to the viewport, so keyboard
        // and mouse menus can be told apart without real input.
        QContextMenuEvent event(reason, at, view.viewport()->mapToGlobal(at));
        QApplication::sendEvent(view.viewport(), &event);
    }

    // The model is declared before the view, so it is created before the constructor's setModel
    // call and destroyed after the view that shows it. The tracker is declared after the view, so
    // the view already exists when the tracker is given it.
    std::unique_ptr<QStandardItemModel> model = sixRows();
    QTableView view;
    ClickedRowTracker *tracker = new ClickedRowTracker(&view);
    QList<int> rowsInAction;
    // -2 is distinct from -1, which means no clicked row, so a handler that never ran cannot pass
    // for one that saw no click.
    int clickedInAction = -2;
    int clickedAfterMenu = -2;
};

// Row 4 lies outside the selected rows 0 to 2, so the action sees {4}; row 1 lies inside, so it
// sees all three. Afterwards clickedRow is -1 and actionRows is the untouched selection again.
TEST_F(ClickedRowTrackerTest, AMenuOpenedByTheMouseActsOnTheRowUnderThePointerUntilItHasClosed)
{
    struct Case
    {
        const char *name;
        int row;
        QList<int> expected;
    };
    const Case cases[] = {
        {"outside the selection", 4, {4}},
        {"inside the selection", 1, {0, 1, 2}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        openMenu(QContextMenuEvent::Mouse, centreOfRow(c.row));
        EXPECT_EQ(clickedInAction, c.row);
        EXPECT_EQ(rowsInAction, c.expected);
        EXPECT_EQ(clickedAfterMenu, c.row);
        EXPECT_EQ(tracker->clickedRow(), -1);
        EXPECT_EQ(tracker->actionRows(), (QList<int>{0, 1, 2}));
    }
}

TEST_F(ClickedRowTrackerTest, AMenuOpenedByTheKeyboardOrBelowTheRowsActsOnTheSelection)
{
    struct Case
    {
        const char *name;
        QContextMenuEvent::Reason reason;
        QPoint at;
    };
    const Case cases[] = {
        {"keyboard", QContextMenuEvent::Keyboard, centreOfRow(4)},
        {"mouse below the last row", QContextMenuEvent::Mouse, QPoint(5, view.viewport()->height() - 2)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Reset on each pass, so the second case cannot pass on the value left by the first.
        clickedInAction = -2;
        openMenu(c.reason, c.at);
        EXPECT_EQ(clickedInAction, -1);
        EXPECT_EQ(rowsInAction, (QList<int>{0, 1, 2}));
    }
}

TEST_F(ClickedRowTrackerTest, AViewThatShowsNoMenuLetsTheEventGoToItsParent)
{
    // The view has the default policy, which is not custom. The test expects the event to reach
    // MenuWatcher, which stands between the view and the top-level parent.
    QWidget parent;
    struct MenuWatcher : QWidget
    {
        using QWidget::QWidget;
        int menus = 0;
        void contextMenuEvent(QContextMenuEvent *event) override
        {
            ++menus;
            // Accepted here, so the event stops at the watcher and counts exactly once.
            event->accept();
        }
    };
    auto *watcher = new MenuWatcher(&parent);
    QTableView inner(watcher);
    inner.setModel(model.get());
    inner.setContextMenuPolicy(Qt::DefaultContextMenu);
    new ClickedRowTracker(&inner);
    parent.show();
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(3, 3), inner.viewport()->mapToGlobal(QPoint(3, 3)));
    QApplication::sendEvent(inner.viewport(), &event);
    // Exactly one delivery shows that the tracker neither consumed the event nor delivered it
    // twice.
    EXPECT_EQ(watcher->menus, 1);
}
