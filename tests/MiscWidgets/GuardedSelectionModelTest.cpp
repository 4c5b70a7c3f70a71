/*
 * Tests GuardedSelectionModel on a five-row list view. A user's mouse or key gesture that would
 * change the selection calls the guard once, before the view handles the press. A refusal leaves
 * the selection, the current index and the view's pressed and clicked signals untouched. Changes
 * made inside a ProgrammaticSelection scope, direct select calls and keys that select nothing
 * never call the guard. The fixture starts each test with row 1 selected, made inside such a scope
 * so it is not counted.
 */
#include "MiscWidgets/GuardedSelectionModel.h"

#include "TestSupport.h"

#include <QListView>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>

#include <gtest/gtest.h>

using namespace tarn;

namespace {

class GuardedSelectionModelTest : public ::testing::Test
{
public:
    GuardedSelectionModelTest()
    {
        for (int row = 0; row < 5; ++row)
            model.appendRow(new QStandardItem(QStringLiteral("row %1").arg(row)));
        view.setModel(&model);
        view.setSelectionMode(QAbstractItemView::ExtendedSelection);
        // watch() comes before the guard is set and before any input, so every gesture sent to the
        // view below reaches the selection model first.
        selection.watch(&view);
        selection.setGuard([this] {
            ++asked;
            // A guard may ask its own question here: by then the view must not have seen the gesture.
            pressesSeenByGuard.append(pressed.count());
            return allow;
        });
        view.resize(200, 300);
        view.show();
        {
            GuardedSelectionModel::ProgrammaticSelection programmatic(selection);
            // Row 1 becomes the known starting selection and current index that the refusal checks
            // compare against.
            selection.setCurrentIndex(model.index(1, 0), QItemSelectionModel::ClearAndSelect);
        }
        view.setFocus();
        // Showing and focusing the view must not leave a count behind, so the counter is reset
        // after setup.
        asked = 0;
    }

    QPoint centreOf(int row) const { return view.visualRect(model.index(row, 0)).center(); }
    QList<int> selectedRows() const
    {
        QList<int> rows;
        for (const QModelIndex &index : selection.selectedRows())
            rows.append(index.row());
        std::sort(rows.begin(), rows.end());
        return rows;
    }

    QStandardItemModel model;
    QListView view;
    GuardedSelectionModel selection{&model};
    QSignalSpy pressed{&view, &QAbstractItemView::pressed};
    QSignalSpy clicked{&view, &QAbstractItemView::clicked};
    bool allow = true;
    int asked = 0;
    QList<qsizetype> pressesSeenByGuard;
};

} // namespace

TEST_F(GuardedSelectionModelTest, AGestureAsksOnceBeforeTheViewSeesIt)
{
    struct Case
    {
        const char *name;
        bool allow;
        std::function<void(GuardedSelectionModelTest &)> gesture;
        QList<int> selectedAfter;
        // Most gestures are one question; only a case that overrides this expects more.
        int asks = 1;
    };
    const Case cases[] = {
        {"click allowed", true, [](auto &t) { QTest::mouseClick(t.view.viewport(), Qt::LeftButton, {}, t.centreOf(3)); },
         {3}},
        {"click refused", false,
         [](auto &t) { QTest::mouseClick(t.view.viewport(), Qt::LeftButton, {}, t.centreOf(3)); }, {1}},
        {"double click refused", false,
         [](auto &t) { QTest::mouseDClick(t.view.viewport(), Qt::LeftButton, {}, t.centreOf(4)); }, {1}},
        // As the window system sends it: a click, then a press that Qt follows with the double click event.
        {"click and double click refused", false,
         [](auto &t) {
             QTest::mouseClick(t.view.viewport(), Qt::LeftButton, {}, t.centreOf(4));
             // The first click asks once. This press and the double click that follows make the
             // second gesture, which asks once more, so the case expects two questions.
             QTest::mousePress(t.view.viewport(), Qt::LeftButton, {}, t.centreOf(4));
             QTest::mouseDClick(t.view.viewport(), Qt::LeftButton, {}, t.centreOf(4));
             QTest::mouseRelease(t.view.viewport(), Qt::LeftButton, {}, t.centreOf(4));
         },
         {1}, 2},
        {"click in the empty space refused", false,
         [](auto &t) {
             // A point three pixels above the viewport's bottom edge lies below the five rows;
             // even there the press is a gesture and is refused.
             QTest::mouseClick(t.view.viewport(), Qt::LeftButton, {}, QPoint(5, t.view.viewport()->height() - 3));
         },
         {1}},
        {"drag refused", false,
         [](auto &t) {
             QTest::mousePress(t.view.viewport(), Qt::LeftButton, {}, t.centreOf(2));
             QTest::mouseMove(t.view.viewport(), t.centreOf(4));
             QTest::mouseRelease(t.view.viewport(), Qt::LeftButton, {}, t.centreOf(4));
         },
         {1}},
        {"arrow key allowed", true, [](auto &t) { QTest::keyClick(&t.view, Qt::Key_Down); }, {2}},
        {"arrow key refused", false, [](auto &t) { QTest::keyClick(&t.view, Qt::Key_Down); }, {1}},
        {"select all refused", false, [](auto &t) { QTest::keyClick(&t.view, Qt::Key_A, Qt::ControlModifier); }, {1}},
        {"typing a row's first letter refused", false, [](auto &t) { QTest::keyClick(&t.view, Qt::Key_R); }, {1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        {
            // Each case starts from row 1 again, reset without asking, so an earlier case's result
            // does not carry over.
            GuardedSelectionModel::ProgrammaticSelection programmatic(selection);
            selection.setCurrentIndex(model.index(1, 0), QItemSelectionModel::ClearAndSelect);
        }
        allow = c.allow;
        asked = 0;
        pressed.clear();
        clicked.clear();
        pressesSeenByGuard.clear();
        c.gesture(*this);
        EXPECT_EQ(asked, c.asks);
        // One zero for each question: on every question the view had emitted no pressed signal
        // yet.
        EXPECT_EQ(pressesSeenByGuard, QList<qsizetype>(c.asks, 0));
        EXPECT_EQ(selectedRows(), c.selectedAfter);
        // Only a refused gesture must leave no trace in the view's signals or the current index;
        // an allowed one may emit them.
        if (!c.allow) {
            EXPECT_EQ(pressed.count(), 0);
            EXPECT_EQ(clicked.count(), 0);
            EXPECT_EQ(selection.currentIndex().row(), 1);
        }
    }
}

TEST_F(GuardedSelectionModelTest, KeysThatMoveNoSelectionAndProgrammaticChangesNeverAsk)
{
    allow = false;
    // Shift, Escape and Ctrl+C change no selection, so none of them asks even though the guard
    // would refuse.
    QTest::keyClick(&view, Qt::Key_Shift);
    QTest::keyClick(&view, Qt::Key_Escape);
    QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
    // select and setCurrentIndex called directly, outside any gesture, go through without asking.
    selection.select(model.index(4, 0), QItemSelectionModel::Select);
    selection.setCurrentIndex(model.index(4, 0), QItemSelectionModel::NoUpdate);
    {
        GuardedSelectionModel::ProgrammaticSelection programmatic(selection);
        // Even input that the application itself sends to the view.
        QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, centreOf(0));
        // Inside the scope a click on row 0 selects it, although the guard would refuse.
        EXPECT_EQ(selectedRows(), QList<int>{0});
        QTest::keyClick(&view, Qt::Key_Down);
        EXPECT_EQ(selectedRows(), QList<int>{1});
    }
    EXPECT_EQ(asked, 0);
}

TEST_F(GuardedSelectionModelTest, ARefusedGestureDropsSelectionChangesUntilItsButtonIsReleased)
{
    allow = false;
    // The refused press opens a window that lasts until the button is released.
    QTest::mousePress(view.viewport(), Qt::LeftButton, {}, centreOf(3));
    // What the view or a drag would do meanwhile.
    selection.select(model.index(2, 0), QItemSelectionModel::ClearAndSelect);
    // The select call during the held press is dropped, so row 1 stays selected.
    EXPECT_EQ(selectedRows(), QList<int>{1});
    QTest::mouseRelease(view.viewport(), Qt::LeftButton, {}, centreOf(3));
    // After the release the same call takes effect, and the whole press counted as one question.
    selection.select(model.index(2, 0), QItemSelectionModel::ClearAndSelect);
    EXPECT_EQ(selectedRows(), QList<int>{2});
    EXPECT_EQ(asked, 1);
}
