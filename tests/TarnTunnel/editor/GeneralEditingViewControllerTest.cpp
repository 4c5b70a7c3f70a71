/*
 * Checks the general tab of the profile editor: the address, port and user fields, the icon
 * pop-up, the tunnel options and the table of forwardings with its buttons, menu and keyboard
 * handling. Each test calls open(), which saves a profile with numbered forwardings to the store,
 * opens it again in a new context and configures the tab on that copy. Edits therefore reach the
 * context's objects at once, while view() and storedRows() read the saved store and show only what
 * a save pushed there. Tests drive the tab by keys, mouse and its actions, then compare the
 * model's rows, priorities, selection, focus and the stored values. Link opening and alerts are
 * captured by the fixture, so nothing leaves the test process.
 */
#include "TarnTunnel/editor/GeneralEditingViewController.h"

#include "MiscWidgets/EditTarget.h"
#include "TarnTunnel/editor/ForwardingCellDelegate.h"
#include "TarnTunnel/editor/ForwardingTableModel.h"
#include "TarnTunnel/editor/ForwardingTableView.h"
#include "TarnTunnel/model/Localized.h"
#include "TarnTunnel/session/HelpLinks.h"
#include "tests/TarnTunnel/model/ProfileFixture.h"

#include "MenuKeys.h"
#include "ScriptedPrompter.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <memory>

using namespace tarn;
using namespace tarn::testing;

namespace {

using Model = ForwardingTableModel;

// Fixture built on the profile store test base, which supplies view(), stack(), addProfile() and
// addForwarding().
class GeneralTabTest : public ProfileStoreTest
{
protected:
    GeneralTabTest()
    {
        // Opened links are collected in openedLinks instead of being opened, and the opener that
        // was in place is kept in m_links.
        m_links = setLinkOpener([this](const QUrl &url) { openedLinks.append(url); });
    }
    // Putting the earlier opener back keeps the recording opener from leaking into later tests.
    ~GeneralTabTest() override { setLinkOpener(m_links); }

    // Saves a profile with forwardings bound to ports 1001, 1002, ... and opens it in a new editor context.
    void open(int count, const QString &address = u"example.org"_qs, qint32 port = 22)
    {
        Profile *saved = addProfile(u"web"_qs, address);
        saved->setPort(port);
        for (int i = 0; i < count; ++i) {
            Forwarding *forwarding = addForwarding(saved, qint16(i));
            // The bind port encodes the row's creation order, for example the third forwarding
            // gets 1003; rows() relies on this to tell where each row came from after moves and
            // inserts.
            forwarding->setBindPort(1001 + i);
            forwarding->setTargetAddress(u"localhost"_qs);
            forwarding->setTargetPort(80);
            forwarding->setNote(u"note %1"_qs.arg(i));
        }
        // The save has to come before newContext(): the new context only finds the profile once it
        // is in the store, and edits made afterwards stay out of view() until that context is
        // saved.
        view().save();
        context = stack().newContext();
        // The tab must be given the new context's object with the same uuid, not the saved one, or
        // its edits would go straight into the store seen by view().
        profile = coredataExisting(saved);
        tab = std::make_unique<GeneralEditingViewController>();
        tab->resize(700, 400);
        tab->configure(profile, *context);
        tab->show();
        // Key and focus checks need an exposed, active window; without it
        // QApplication::focusWidget() stays null and keyboard steps never reach the widgets.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(tab.get()));
        tab->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(tab.get()));
    }

    Profile *coredataExisting(Profile *saved)
    {
        // Linear scan by uuid over every profile in the context; returns nullptr when the profile
        // was never saved.
        for (ostore::ManagedObject *object : context->fetch(Profile::fetchRequest())) {
            if (static_cast<Profile *>(object)->uuid() == saved->uuid())
                return static_cast<Profile *>(object);
        }
        return nullptr;
    }

    // Both accessors dereference tab, so they are only usable between open() and tab.reset().
    Model &model() const { return *tab->forwardingModel(); }
    ForwardingTableView &table() const { return *tab->table(); }

    // The rows by their original position (bind port 1001 is 0); -1 for a new row.
    QList<int> rows() const
    {
        QList<int> rows;
        for (const Forwarding *forwarding : model().forwardings())
            rows.append(forwarding->bindPort() >= 1001 ? forwarding->bindPort() - 1001 : -1);
        return rows;
    }
    QList<int> priorities() const
    {
        QList<int> priorities;
        for (const Forwarding *forwarding : model().forwardings())
            priorities.append(forwarding->priority());
        return priorities;
    }
    QList<int> selectedRows() const
    {
        QList<int> rows;
        for (const QModelIndex &index : table().selectionModel()->selectedRows())
            rows.append(index.row());
        // Sorted because the selection model reports rows in the order they were selected.
        std::sort(rows.begin(), rows.end());
        return rows;
    }
    void select(const QList<int> &rows)
    {
        // Starts from an empty selection, so select({}) leaves nothing selected, which the "no
        // selection" cases rely on.
        table().clearSelection();
        for (int row : rows)
            table().selectionModel()->select(model().index(row, 0),
                                             QItemSelectionModel::Select | QItemSelectionModel::Rows);
        if (!rows.isEmpty())
            table().selectionModel()->setCurrentIndex(model().index(rows.last(), 1), QItemSelectionModel::NoUpdate);
    }
    // What the saved store holds: the forwardings' bind ports by priority.
    QList<int> storedRows()
    {
        QList<int> ports;
        auto request = Forwarding::fetchRequest();
        for (ostore::ManagedObject *object : view().fetch(request))
            ports.append(static_cast<Forwarding *>(object)->bindPort());
        // Sorted so the result does not depend on fetch order. Every open() saves another profile
        // with its forwardings, so within one test the count grows with each open().
        std::sort(ports.begin(), ports.end());
        return ports;
    }

    // Declared before tab so the tab, which was configured with a reference to *context, is
    // destroyed first; tests that reset both by hand keep the same order.
    std::shared_ptr<ostore::Context> context;
    Profile *profile = nullptr;
    std::unique_ptr<GeneralEditingViewController> tab;
    QList<QUrl> openedLinks;
    // From its use here: queued answer() values are given to the alerts in order, and questions()
    // records each alert with the window it was shown for.
    test::ScriptedPrompter prompter;

private:
    LinkOpener m_links;
};

} // namespace

TEST_F(GeneralTabTest, FieldsWriteThroughAndTheIconPopUpOffersTheLocalizedDefaultFirst)
{
    open(1);
    auto *address = tab->findChild<QLineEdit *>(u"addressField"_qs);
    auto *port = tab->findChild<QLineEdit *>(u"portField"_qs);
    auto *user = tab->findChild<QLineEdit *>(u"userField"_qs);
    auto *icon = tab->findChild<QComboBox *>(u"iconPopUp"_qs);
    ASSERT_TRUE(address && port && user && icon);
    EXPECT_EQ(address->text(), u"example.org"_qs);
    EXPECT_EQ(port->text(), u"22"_qs);
    address->selectAll();
    // selectAll() first so the typed text replaces the shown value instead of being appended to
    // it.
    QTest::keyClicks(address, u"db.internal"_qs);
    port->selectAll();
    // The field refuses the letter, so only the digits arrive: "2x2222" ends as 22222, which is
    // why a non-digit is typed on purpose.
    QTest::keyClicks(port, u"2x2222"_qs);
    QTest::keyClicks(user, u"ops"_qs);
    // The profile already holds the new values after typing alone, with no commit or focus change.
    EXPECT_EQ(profile->address(), u"db.internal"_qs);
    EXPECT_EQ(profile->port(), 22222);
    EXPECT_EQ(profile->user(), u"ops"_qs);

    // One pop-up entry per built-in icon name. Entry 0 shows a localized label but keeps the raw
    // name as its data; the rest show the raw names.
    ASSERT_EQ(icon->count(), Profile::builtinIconNames().size());
    EXPECT_EQ(icon->itemText(0), localized("shell.favicon.display-name.default"));
    EXPECT_EQ(icon->itemData(0).toString(), u"default"_qs);
    for (int i = 1; i < icon->count(); ++i)
        EXPECT_EQ(icon->itemText(i), Profile::builtinIconNames().at(i));
    icon->setFocus();
    // Moving to entry 1 with the keyboard sets the profile's icon at once.
    QTest::keyClick(icon, Qt::Key_Down);
    EXPECT_EQ(profile->iconName(), Profile::builtinIconNames().at(1));

    // Cancel leaves the tab without a profile; the saved store never saw the edits.
    tab->setProfile(nullptr);
    EXPECT_EQ(model().rowCount(), 0);
    EXPECT_EQ(address->text(), QString());
    // The context was never saved, so the store still holds the address from open().
    const auto saved = view().fetch(Profile::fetchRequest());
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(static_cast<Profile *>(saved[0])->address(), u"example.org"_qs);
}

// The tunnel options (notifications and retries) are reached by Tab after the table's buttons, each called by its
// label, and what the keys set is in the store after a save and in a tab opened afresh.
TEST_F(GeneralTabTest, TheTunnelOptionsAreReachedByKeysAndTheirValuesAreSavedAndShownAgain)
{
    open(1);
    auto *add = tab->findChild<QToolButton *>(u"newForwardingButton"_qs);
    auto *notify = tab->findChild<QCheckBox *>(u"userNotificationBox"_qs);
    auto *retries = tab->findChild<QSpinBox *>(u"retryAttemptsField"_qs);
    ASSERT_TRUE(add && notify && retries);
    EXPECT_FALSE(notify->isChecked());
    EXPECT_EQ(retries->value(), 999);
    // withoutMnemonic() drops the & marks, so the check asks for real words and not just a
    // shortcut sign.
    EXPECT_FALSE(withoutMnemonic(notify->text()).isEmpty());
    const auto labels = tab->findChildren<QLabel *>();
    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(),
                            [&](const QLabel *label) { return label->buddy() == retries && !label->text().isEmpty(); }))
        << "the retry field has no label";

    add->setFocus();
    // Past the table's other buttons, whichever of them are enabled.
    for (int presses = 0; presses < 3 && QApplication::focusWidget() != notify; ++presses)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), notify);
    QTest::keyClick(notify, Qt::Key_Space);
    EXPECT_TRUE(profile->userNotification());
    QTest::keyClick(notify, Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), retries);
    // Ctrl+A selects the whole value so typing "5" replaces it instead of adding a digit to it.
    QTest::keyClick(retries, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(retries, u"5"_qs);
    EXPECT_EQ(profile->retryAttempts(), 5);
    // Saving the tab's context is what makes the new values visible through view().
    context->save();

    const auto saved = view().fetch(Profile::fetchRequest());
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_TRUE(static_cast<Profile *>(saved[0])->userNotification());
    EXPECT_EQ(static_cast<Profile *>(saved[0])->retryAttempts(), 5);

    // Opened again, as the editor does, on a context of its own; a click turns notifications off again.
    tab->setProfile(nullptr);
    // context must be replaced before coredataExisting(), which searches the context member.
    context = stack().newContext();
    profile = coredataExisting(static_cast<Profile *>(saved[0]));
    ASSERT_NE(profile, nullptr);
    tab->configure(profile, *context);
    EXPECT_TRUE(notify->isChecked());
    EXPECT_EQ(retries->value(), 5);
    QTest::mouseClick(notify, Qt::LeftButton, {}, notify->rect().center());
    EXPECT_FALSE(profile->userNotification());
    // The option is also kept as text in the profile's options, where off is written "no".
    EXPECT_EQ(profile->safeOptions().value(u"UserNotification"_qs), u"no"_qs);
}

TEST_F(GeneralTabTest, TheTableIsAsTallAsItsRowsAndAtLeastOneRow)
{
    open(0);
    const int header = table().horizontalHeader()->sizeHint().height();
    // 30 is the height of one row; an empty table still keeps room for one.
    EXPECT_EQ(table().height(), 30 + header);
    tab->newForwarding();
    tab->newForwarding();
    tab->newForwarding();
    EXPECT_EQ(table().height(), 3 * 30 + header);
    // Three rows fit in the grown table, so there is nothing to scroll.
    EXPECT_EQ(table().verticalScrollBar()->maximum(), 0);
}

TEST_F(GeneralTabTest, NewForwardingsGoBelowTheActionRowAndAreSelected)
{
    struct Case
    {
        const char *name;
        QList<int> selection;
        QList<int> rows;
        int selected;
    };
    // Worked case: with row 2 selected the new row goes in at index 3, the old row 3 moves to 4,
    // and the priorities are renumbered to 0..4.
    const Case cases[] = {
        {"no selection: at the top", {}, {-1, 0, 1, 2, 3}, 0},
        {"row 2 selected: at row 3", {2}, {0, 1, 2, -1, 3}, 3},
        {"last row selected: at the end", {3}, {0, 1, 2, 3, -1}, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        open(4);
        select(c.selection);
        tab->newForwarding();
        EXPECT_EQ(rows(), c.rows);
        EXPECT_EQ(priorities(), (QList<int>{0, 1, 2, 3, 4}));
        EXPECT_EQ(selectedRows(), QList<int>{c.selected});
        const Forwarding *added = model().forwardingAt(c.selected);
        EXPECT_EQ(added->type(), qint16(ForwardingType::local));
        EXPECT_TRUE(added->enabled());
        EXPECT_EQ(added->profile(), profile);
        EXPECT_TRUE(table().hasFocus());
        // The tab goes before its context, as the field order does, so each iteration starts from
        // a fresh open().
        tab.reset();
        context.reset();
        // Each open() saves four more forwardings and nothing here is saved, so the stored count
        // stays a multiple of four; a saved new row would break that.
        EXPECT_EQ(storedRows().size() % 4, 0) << "the saved store is unchanged";
    }
}

TEST_F(GeneralTabTest, DuplicateCopiesEveryFieldBelowItsSourceWithANewUuid)
{
    open(3);
    Forwarding *source = model().forwardingAt(1);
    // Non-default values on the source make the field-by-field comparison mean something.
    source->setType(ForwardingType::remote);
    source->setBindAddress(u"0.0.0.0"_qs);
    source->setEnabled(false);
    select({1});
    EXPECT_TRUE(tab->duplicateAction()->isEnabled());
    tab->duplicateForwarding();
    ASSERT_EQ(model().rowCount(), 4);
    const Forwarding *copy = model().forwardingAt(2);
    EXPECT_NE(copy, source);
    EXPECT_NE(copy->uuid(), source->uuid());
    EXPECT_FALSE(copy->uuid().isNull());
    EXPECT_EQ(copy->type(), source->type());
    EXPECT_EQ(copy->bindAddress(), source->bindAddress());
    EXPECT_EQ(copy->bindPort(), source->bindPort());
    EXPECT_EQ(copy->targetAddress(), source->targetAddress());
    EXPECT_EQ(copy->targetPort(), source->targetPort());
    EXPECT_EQ(copy->note(), source->note());
    EXPECT_EQ(copy->enabled(), source->enabled());
    EXPECT_EQ(priorities(), (QList<int>{0, 1, 2, 3}));
    EXPECT_EQ(selectedRows(), QList<int>{2});

    // Without an action row there is nothing to duplicate.
    table().clearSelection();
    EXPECT_FALSE(tab->duplicateAction()->isEnabled());
    // Called directly despite the disabled action, to show the method itself does nothing without
    // a selection.
    tab->duplicateForwarding();
    EXPECT_EQ(model().rowCount(), 4);
    // Only the three forwardings saved by open() are stored, so the edited source and the copy
    // never reached the store.
    EXPECT_EQ(storedRows(), (QList<int>{1001, 1002, 1003}));
}

TEST_F(GeneralTabTest, DeletingSelectsTheNearestRowAndLeavesGapsInThePriorities)
{
    struct Case
    {
        const char *name;
        QList<int> selection;
        QList<int> rows;
        QList<int> priorities;
        int selected;
    };
    // Worked case: deleting rows 1 and 2 of five keeps rows 0, 3 and 4 with priorities 0, 3 and 4
    // (not renumbered), and the selection moves to index 1, the old row 3.
    const Case cases[] = {
        {"rows 1 and 2 of five", {1, 2}, {0, 3, 4}, {0, 3, 4}, 1},
        {"the last row", {4}, {0, 1, 2, 3}, {0, 1, 2, 3}, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        open(5);
        select(c.selection);
        auto *button = tab->findChild<QToolButton *>(u"deleteForwardingButton"_qs);
        ASSERT_TRUE(button && button->isEnabled());
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_EQ(rows(), c.rows);
        EXPECT_EQ(priorities(), c.priorities);
        EXPECT_EQ(selectedRows(), QList<int>{c.selected});
        // Rows remain after these deletions, so no confirmation was asked.
        EXPECT_TRUE(prompter.questions().empty());
        tab.reset();
        context.reset();
    }
    // Two opens of five forwardings each and no save leave ten stored rows.
    EXPECT_EQ(storedRows().size(), 10);
}

TEST_F(GeneralTabTest, DeleteAndBackspaceOnTheTableDeleteTheSelection)
{
    open(3);
    select({0});
    table().setFocus();
    QTest::keyClick(&table(), Qt::Key_Delete);
    // After the delete the selection moves to the nearest row, now row 0 (originally row 1), so
    // Backspace removes that one next.
    EXPECT_EQ(rows(), (QList<int>{1, 2}));
    QTest::keyClick(&table(), Qt::Key_Backspace);
    EXPECT_EQ(rows(), (QList<int>{2}));
    // The delete button needs a selection.
    table().clearSelection();
    EXPECT_FALSE(tab->findChild<QToolButton *>(u"deleteForwardingButton"_qs)->isEnabled());
}

TEST_F(GeneralTabTest, TheKeyboardOpensACellAndTabsThroughTheCellsThatTakeAnEdit)
{
    open(2);
    // The second row listens on a socket path: its port takes no edit.
    ASSERT_TRUE(model().setData(model().index(1, Model::bindAddressColumn), u"/run/app.sock"_qs, Qt::EditRole));
    table().setFocus(Qt::OtherFocusReason);
    select({0});
    // The cell whose editor is open and has the keyboard; (-1, -1) for none.
    const auto edited = [this]() -> std::pair<int, int> {
        const QModelIndex current = table().currentIndex();
        QWidget *editor = current.isValid() ? table().indexWidget(current) : nullptr;
        if (!editor || (editor != QApplication::focusWidget() && !editor->isAncestorOf(QApplication::focusWidget())))
            return {-1, -1};
        return {current.row(), current.column()};
    };

    // Return, Enter and F2 open the current cell; Escape closes it.
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_F2}) {
        SCOPED_TRACE(QKeySequence(key).toString().toStdString());
        table().setCurrentIndex(model().index(0, Model::bindAddressColumn));
        QTest::keyClick(&table(), key);
        EXPECT_EQ(edited(), std::make_pair(0, int(Model::bindAddressColumn)));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        EXPECT_EQ(edited(), std::make_pair(-1, -1));
    }

    // Tab and Shift+Tab go from cell to cell, across rows, past the arrow and the covered port.
    table().setCurrentIndex(model().index(0, Model::bindPortColumn));
    QTest::keyClick(&table(), Qt::Key_F2);
    // Ctrl+A selects the editor's text so the typed port replaces 1002... no: replaces the row's
    // current port, and the Tab steps then have to keep the new one.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(QApplication::focusWidget(), u"2001"_qs);
    const struct
    {
        Qt::Key key;
        int row;
        Model::Column column;
    } steps[] = {
        {Qt::Key_Tab, 0, Model::targetAddressColumn},
        {Qt::Key_Tab, 0, Model::targetPortColumn},
        {Qt::Key_Tab, 0, Model::noteColumn},
        {Qt::Key_Tab, 1, Model::typeColumn},
        {Qt::Key_Tab, 1, Model::bindAddressColumn},
        {Qt::Key_Tab, 1, Model::targetAddressColumn},
        {Qt::Key_Backtab, 1, Model::bindAddressColumn},
        {Qt::Key_Backtab, 1, Model::typeColumn},
        {Qt::Key_Backtab, 0, Model::noteColumn},
    };
    for (const auto &step : steps) {
        // Row and column are folded into one number only to label the failure message.
        SCOPED_TRACE(step.row * 10 + step.column);
        QTest::keyClick(QApplication::focusWidget(), step.key,
                        step.key == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
        EXPECT_EQ(edited(), std::make_pair(step.row, int(step.column)));
        // The selection follows the edited cell's row, also across row boundaries.
        EXPECT_EQ(selectedRows(), QList<int>{step.row});
    }
    EXPECT_EQ(model().forwardings().at(0)->bindPort(), 2001) << "what was typed before the Tab is kept";

    // Past the last cell the edit ends and the keyboard goes on to the "+" below the table; before the first cell
    // it goes back to the control above it. What was typed is kept either way.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    const struct
    {
        Qt::Key key;
        int row;
        Model::Column column;
        const char *leavesTo;
    } leaving[] = {
        {Qt::Key_Tab, 1, Model::noteColumn, "newForwardingButton"},
        {Qt::Key_Backtab, 0, Model::typeColumn, "iconPopUp"},
    };
    for (const auto &leave : leaving) {
        SCOPED_TRACE(leave.leavesTo);
        table().setCurrentIndex(model().index(leave.row, leave.column));
        QTest::keyClick(&table(), Qt::Key_F2);
        ASSERT_EQ(edited(), std::make_pair(leave.row, int(leave.column)));
        QTest::keyClick(QApplication::focusWidget(), leave.key,
                        leave.key == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
        EXPECT_EQ(edited(), std::make_pair(-1, -1));
        ASSERT_TRUE(QApplication::focusWidget());
        EXPECT_EQ(QApplication::focusWidget()->objectName(), QLatin1String(leave.leavesTo));
    }
    EXPECT_EQ(model().forwardings().at(0)->bindPort(), 2001);

    // Without a cell being edited the table is one stop: Tab and Ctrl+Tab leave it, the arrows stay inside.
    for (const QKeyCombination keys : {QKeyCombination(Qt::Key_Tab), QKeyCombination(Qt::ControlModifier, Qt::Key_Tab)}) {
        SCOPED_TRACE(QKeySequence(keys).toString().toStdString());
        table().setCurrentIndex(model().index(0, Model::bindAddressColumn));
        table().setFocus(Qt::TabFocusReason);
        // The same key that moves between cells during an edit moves past the table when no cell
        // is open.
        QTest::keyClick(&table(), keys.key(), keys.keyboardModifiers());
        ASSERT_TRUE(QApplication::focusWidget());
        EXPECT_EQ(QApplication::focusWidget()->objectName(), u"newForwardingButton"_qs);
    }
    table().setFocus(Qt::TabFocusReason);
    // Arrows move the current cell inside the table, here from bind address to bind port, without
    // giving up focus.
    QTest::keyClick(&table(), Qt::Key_Right);
    EXPECT_TRUE(table().hasFocus());
    EXPECT_EQ(table().currentIndex().column(), int(Model::bindPortColumn));
}

// Which cell is the host and which the port shows before anything is typed: an empty address or port cell shows
// what it holds, dimmed, and so does its editor; a filled cell shows its value.
TEST_F(GeneralTabTest, EmptyAddressAndPortCellsSayWhatTheyHold)
{
    // The using-declaration makes the protected initStyleOption callable from the test.
    struct ShownDelegate : ForwardingCellDelegate
    {
        using ForwardingCellDelegate::initStyleOption;
    };
    open(2);
    const struct
    {
        Model::Column column;
        const char *word;
        const char *filled;
    } cells[] = {
        {Model::bindAddressColumn, "Address", ""},
        {Model::bindPortColumn, "Port", "1002"},
        {Model::targetAddressColumn, "Host", "localhost"},
        {Model::targetPortColumn, "Host port", "80"},
    };
    ShownDelegate delegate;
    for (const auto &cell : cells) {
        SCOPED_TRACE(cell.word);
        const QModelIndex empty = model().index(0, cell.column);
        // Only row 0's cell is emptied; row 1 keeps its values for the filled-cell check.
        ASSERT_TRUE(model().setData(empty, QString(), Qt::EditRole));
        QStyleOptionViewItem option;
        option.initFrom(&table());
        delegate.initStyleOption(&option, empty);
        EXPECT_EQ(option.text, QLatin1String(cell.word));
        // Dimmed is checked only as a text color different from the table's own.
        EXPECT_NE(option.palette.color(QPalette::Text), table().palette().color(QPalette::Text)) << "dimmed";

        if (*cell.filled) {
            QStyleOptionViewItem filled;
            filled.initFrom(&table());
            delegate.initStyleOption(&filled, model().index(1, cell.column));
            EXPECT_EQ(filled.text, QLatin1String(cell.filled));
        }

        table().setFocus(Qt::OtherFocusReason);
        table().setCurrentIndex(empty);
        // The open editor must carry the same word as its placeholder text.
        table().edit(empty);
        auto *editor = qobject_cast<QLineEdit *>(table().indexWidget(empty));
        ASSERT_NE(editor, nullptr);
        EXPECT_EQ(editor->placeholderText(), QLatin1String(cell.word));
        // Escape closes the editor before the next column is set up.
        QTest::keyClick(editor, Qt::Key_Escape);
    }
    // Columns other than address and port give no placeholder at all.
    EXPECT_FALSE(model().index(0, Model::noteColumn).data(Model::placeholderRole).isValid());
}

TEST_F(GeneralTabTest, EveryButtonIsCalledByAWordAndItsTipHasNoKeyMark)
{
    open(1);
    int buttons = 0;
    for (QToolButton *button : tab->findChildren<QToolButton *>()) {
        // The marks inside the fields are no Tab stops: their tip is their word.
        if (!button->isVisible() || !(button->focusPolicy() & Qt::TabFocus))
            continue;
        ++buttons;
        SCOPED_TRACE(button->objectName().toStdString());
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(button);
        ASSERT_NE(accessible, nullptr);
        const QString name = accessible->text(QAccessible::Name);
        // At least one letter is needed, so a name made only of "+" or "−" fails.
        EXPECT_TRUE(std::any_of(name.cbegin(), name.cend(), [](QChar c) { return c.isLetter(); }))
            << "called \"" << name.toStdString() << '"';
        // An & in a tooltip would show literally as a mnemonic mark.
        EXPECT_FALSE(button->toolTip().contains(u'&')) << button->toolTip().toStdString();
    }
    EXPECT_EQ(buttons, 3) << "+, − and Duplicate";
}

TEST_F(GeneralTabTest, DeletingEveryRowAsksTheControlMasterQuestionFirst)
{
    open(2);
    select({0, 1});
    // Cancel keeps them all.
    prompter.answer(1);
    tab->deleteForwardings();
    ASSERT_EQ(prompter.questions().size(), 1u);
    const Alert &question = prompter.questions()[0].alert;
    EXPECT_EQ(question.message, localized("tunnel.controlmaster.alert.message"));
    EXPECT_EQ(question.informativeText, localized("tunnel.controlmaster.alert.informative"));
    ASSERT_EQ(question.buttons.size(), 3u);
    EXPECT_EQ(question.buttons[0].text, localized("common.action.ok"));
    EXPECT_EQ(question.buttons[1].text, localized("common.action.cancel"));
    EXPECT_EQ(question.buttons[2].text, localized("tunnel.controlmaster.alert.button"));
    // The alert must be shown for the tab's window, not parentless.
    EXPECT_EQ(prompter.questions()[0].window, tab->window());
    EXPECT_EQ(rows(), (QList<int>{0, 1}));
    EXPECT_TRUE(openedLinks.isEmpty());

    // The help button opens the page once and asks again; OK empties the table.
    prompter.answer(2);
    prompter.answer(0);
    tab->deleteForwardings();
    EXPECT_EQ(prompter.questions().size(), 3u);
    EXPECT_EQ(openedLinks, QList<QUrl>{controlMasterExplanationURL()});
    EXPECT_EQ(controlMasterExplanationURL().path(), u"/t/1077"_qs);
    EXPECT_EQ(model().rowCount(), 0);
    // An empty table shrinks back to the one-row minimum height.
    EXPECT_EQ(table().height(), 30 + table().horizontalHeader()->sizeHint().height());
    // The deletions stay in the context; the store still holds both forwardings.
    EXPECT_EQ(storedRows(), (QList<int>{1001, 1002}));
}

TEST_F(GeneralTabTest, TheForwardingsMenuGivesEachEntryAKeyOfItsOwn)
{
    open(2);
    // An empty problem list means every action in the context menu has a key of its own.
    EXPECT_EQ(test::menuKeyProblems(tab->contextMenu()->actions()), QStringList());
}

TEST_F(GeneralTabTest, ARightClickedUnselectedRowIsDeletedAlone)
{
    open(4);
    select({0, 1});
    // Row 3 lies outside the selected rows 0 and 1; its cell center is where the right click
    // lands.
    const QRect rowRect = table().visualRect(model().index(3, ForwardingTableModel::noteColumn));
    bool menuShown = false;
    // The menu runs its own event loop while the context-menu event is handled, so the checks are
    // queued to run inside that loop and close the menu, letting sendEvent return.
    QTimer::singleShot(0, this->tab.get(), [&] {
        QMenu *menu = tab->contextMenu();
        menuShown = menu->isVisible();
        EXPECT_TRUE(tab->duplicateAction()->isEnabled());
        tab->deleteAction()->trigger();
        menu->close();
    });
    QContextMenuEvent event(
        QContextMenuEvent::Mouse, rowRect.center(), table().viewport()->mapToGlobal(rowRect.center()));
    QApplication::sendEvent(table().viewport(), &event);
    EXPECT_TRUE(menuShown);
    // Only the right-clicked row 3 is removed; the selected rows 0 and 1 stay.
    EXPECT_EQ(rows(), (QList<int>{0, 1, 2}));
    EXPECT_TRUE(prompter.questions().empty());
}

TEST_F(GeneralTabTest, ValidationMarksFocusesAndRevealsTheFirstProblem)
{
    struct Case
    {
        const char *name;
        QString address;
        qint32 port;
        bool badRow;
        bool result;
        const char *focused;
        bool addressMarked, portMarked, rowMarked;
    };
    // The address is checked before the port and the fields before the rows: with both fields bad
    // the address gets the focus, and a bad row takes focus only when both fields pass. Ports 1
    // and 65535 are the accepted ends of the range.
    const Case cases[] = {
        {"empty address", {}, 22, true, false, "addressField", true, false, true},
        {"port 0", u"h"_qs, 0, false, false, "portField", false, true, false},
        {"port 65536", u"h"_qs, 65536, false, false, "portField", false, true, false},
        {"ports 1 and 65535 pass", u"h"_qs, 1, false, true, nullptr, false, false, false},
        {"port 65535", u"h"_qs, 65535, false, true, nullptr, false, false, false},
        {"both bad: the address first", {}, 0, false, false, "addressField", true, true, false},
        {"fields good, row bad", u"h"_qs, 22, true, false, "forwardingsTable", false, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        open(3, c.address, c.port);
        if (c.badRow)
            model().forwardingAt(2)->setBindPort(0);
        // The page is scrolled to its end and the focus put elsewhere first, so scrolling back to
        // a marked field and moving the focus can both be seen.
        tab->scrollArea()->verticalScrollBar()->setValue(tab->scrollArea()->verticalScrollBar()->maximum());
        tab->findChild<QLineEdit *>(u"userField"_qs)->setFocus();
        EXPECT_EQ(tab->validateInput(true), c.result);
        EXPECT_EQ(tab->isAddressMarked(), c.addressMarked);
        EXPECT_EQ(tab->isPortMarked(), c.portMarked);
        EXPECT_EQ(model().index(2, Model::bindPortColumn).data(Model::markRole).toBool(), c.rowMarked);
        if (c.focused) {
            ASSERT_NE(QApplication::focusWidget(), nullptr);
            EXPECT_EQ(QApplication::focusWidget()->objectName(), QLatin1String(c.focused));
        }
        if (c.addressMarked || c.portMarked) {
            EXPECT_EQ(tab->scrollArea()->verticalScrollBar()->value(), 0);
        }
        if (c.focused && QLatin1String(c.focused) == QLatin1String("forwardingsTable")) {
            EXPECT_EQ(selectedRows(), QList<int>{2});
        }
        tab.reset();
        context.reset();
    }
}

TEST_F(GeneralTabTest, AnInvalidRowIsRevealedInTheTableAndTheTableInThePage)
{
    open(12);
    // Shrinking the window makes both the rows inside the table and the page itself scroll.
    tab->resize(700, 260);
    QApplication::processEvents();
    QScrollBar *page = tab->scrollArea()->verticalScrollBar();
    QScrollBar *rows = table().verticalScrollBar();
    ASSERT_GT(rows->maximum(), 0) << "the rows scroll inside the table";
    // A row counts as in view only when its cell is inside the table's viewport and both its top
    // and bottom corners are inside the visible part of the page.
    const auto inView = [&](int row) {
        const QRect cell = table().visualRect(model().index(row, Model::typeColumn));
        if (!table().viewport()->rect().contains(cell))
            return false;
        QWidget *pageArea = tab->scrollArea()->viewport();
        const QRect shown(tab->scrollArea()->widget()->mapFrom(pageArea, QPoint(0, 0)), pageArea->size());
        const QPoint top = table().viewport()->mapTo(tab->scrollArea()->widget(), cell.topLeft());
        const QPoint bottom = table().viewport()->mapTo(tab->scrollArea()->widget(), cell.bottomLeft());
        return shown.contains(top) && shown.contains(bottom);
    };
    struct Case
    {
        const char *name;
        int badRow;
        bool fromTheEnd; // the table and the page scrolled to their ends first
    };
    const Case cases[] = {
        {"row 6 from the top", 6, false},
        {"row 0 from the end", 0, true},
        {"the last row", 11, false},
        {"row 1, already in view", 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (const Forwarding *forwarding : model().forwardings())
            const_cast<Forwarding *>(forwarding)->setBindPort(2000);
        model().forwardingAt(c.badRow)->setBindPort(0);
        rows->setValue(c.fromTheEnd ? rows->maximum() : 0);
        page->setValue(c.fromTheEnd ? page->maximum() : 0);
        const int pageBefore = page->value();
        const bool alreadyShown = inView(c.badRow);
        EXPECT_FALSE(tab->validateInput(true));
        EXPECT_EQ(selectedRows(), QList<int>{c.badRow});
        EXPECT_TRUE(inView(c.badRow));
        // When the row could already be seen, validation must not move the page.
        if (alreadyShown) {
            EXPECT_EQ(page->value(), pageBefore);
        }
    }
}

TEST_F(GeneralTabTest, ManyForwardingsScrollInsideTheTableAndItsButtonsStayInView)
{
    open(15);
    // The editor's room in the narrowest window.
    tab->resize(520, 300);
    QApplication::processEvents();
    EXPECT_GT(table().verticalScrollBar()->maximum(), 0);
    // Even squeezed, the table keeps room for at least three rows.
    EXPECT_GE(table().height(), 3 * 30 + table().horizontalHeader()->sizeHint().height());
    QScrollArea *area = tab->scrollArea();
    area->verticalScrollBar()->setValue(0);
    // Each button must lie entirely inside the page's viewport with the page at its top.
    for (const char *name : {"newForwardingButton", "deleteForwardingButton", "duplicateForwardingButton"}) {
        SCOPED_TRACE(name);
        auto *button = tab->findChild<QToolButton *>(QLatin1String(name));
        ASSERT_NE(button, nullptr);
        const QRect shown = QRect(button->mapTo(area->viewport(), QPoint(0, 0)), button->size());
        EXPECT_TRUE(area->viewport()->rect().contains(shown));
    }
    // With room, every row shows and nothing scrolls.
    tab->resize(700, 900);
    QApplication::processEvents();
    EXPECT_EQ(table().verticalScrollBar()->maximum(), 0);
    // With enough room the table grows to its fitting height and stops scrolling.
    EXPECT_EQ(table().height(), table().fittingHeight());
}

TEST_F(GeneralTabTest, NewAndDuplicateAreDisabledAtTheRowLimit)
{
    open(2);
    // A limit of 3 with two rows leaves room for exactly one more.
    model().setRowLimit(3);
    select({0});
    EXPECT_TRUE(tab->newAction()->isEnabled());
    tab->newForwarding();
    EXPECT_EQ(model().rowCount(), 3);
    EXPECT_FALSE(tab->newAction()->isEnabled());
    EXPECT_FALSE(tab->duplicateAction()->isEnabled());
    EXPECT_FALSE(tab->findChild<QToolButton *>(u"newForwardingButton"_qs)->isEnabled());
    // Delete stays available at the limit, since removing rows is how to get under it again.
    EXPECT_TRUE(tab->deleteAction()->isEnabled());
}

TEST_F(GeneralTabTest, ADoubleClickEditsTheFieldUnderThePointer)
{
    open(2);
    for (int column : {int(Model::targetAddressColumn), int(Model::noteColumn), int(Model::bindPortColumn)}) {
        SCOPED_TRACE(column);
        const QModelIndex index = model().index(1, column);
        const QPoint at = table().visualRect(index).center();
        // The first click selects the row, so the double click opens the editor of the cell under
        // the pointer.
        QTest::mouseClick(table().viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(table().viewport(), Qt::LeftButton, {}, at);
        auto *editor = qobject_cast<QLineEdit *>(table().indexWidget(index));
        ASSERT_NE(editor, nullptr);
        EXPECT_EQ(editor->text(), index.data(Qt::EditRole).toString());
        // The editor is committed and closed before the next column is tried.
        table().commitOpenEditor();
    }
}

TEST_F(GeneralTabTest, TheWindowsEditDeleteActsOnTheTableThatHoldsTheFocus)
{
    open(3);
    EditTarget *target = editTargetFor(&table());
    ASSERT_NE(target, nullptr);
    // Only the table has an edit target; a line edit gets nullptr.
    EXPECT_EQ(editTargetFor(tab->findChild<QLineEdit *>(u"addressField"_qs)), nullptr);
    EXPECT_FALSE(target->canDelete());
    int announced = 0;
    // The target announces changes in what it can do, so callers can update their menu state when
    // the selection changes.
    QObject::connect(target, &EditTarget::editStateChanged, [&announced] { ++announced; });
    select({1});
    EXPECT_GT(announced, 0);
    EXPECT_TRUE(target->canDelete());
    // Deletes selected row 1 as the table's own delete would, leaving the original rows 0 and 2.
    target->deleteSelection();
    EXPECT_EQ(rows(), (QList<int>{0, 2}));
}
