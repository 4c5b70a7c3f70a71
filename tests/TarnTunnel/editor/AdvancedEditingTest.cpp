/*
 * Drives the profile editor's advanced tab: an outline of SSH options, with group rows and a value
 * column, and a help view in a splitter beside or below it. The fixture saves a profile with
 * savedOptions, opens it in a fresh editor context and shows the tab in an active window, so the
 * tests can use real clicks, double clicks and keys through QTest. After each action a test
 * compares the profile's safeOptions, the values the model shows and the pop-ups' texts. The
 * fixture's destructor checks that the stored profile never changed. Layout tests resize the tab
 * and check the name column's width, the sideways scrolling and where the help sits.
 */
#include "TarnTunnel/editor/AdvancedEditingViewController.h"

#include "../model/ProfileFixture.h"
#include "MiscWidgets/EditTarget.h"

#include <QApplication>
#include <QComboBox>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLineEdit>
#include <QListView>
#include <QScrollBar>
#include <QSplitter>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>

#include <gtest/gtest.h>

#include <functional>

using namespace tarn;
using namespace tarn::testing;
using namespace Qt::StringLiterals;

namespace {

// NoSuchOption is absent from the option catalogue; the outline never shows it, but every edit
// must keep it in the profile.
const TextDictionary savedOptions{
    {u"ControlMaster"_s, u"auto"_s},
    {u"ProxyJump"_s, u"jump.example.org"_s},
    {u"ServerAliveInterval"_s, u"15"_s},
    {u"NoSuchOption"_s, u"kept"_s},
};

// Returns a copy with key set to text, or with key removed when text is nullopt; for example,
// with(savedOptions, "ProxyJump", nullopt) keeps the other three entries.
TextDictionary with(TextDictionary options, const QString &key, const std::optional<QString> &text)
{
    if (text)
        options.insert(key, *text);
    else
        options.remove(key);
    return options;
}

// The tab over a profile of the editor's own context, the profile saved in the store with `savedOptions`.
class AdvancedTab : public ProfileStoreTest
{
protected:
    // Saving first puts the profile in the store; the tab then edits the copy in a new context,
    // found by the saved object's ID. The window is activated so that focus and key events reach
    // it.
    AdvancedTab()
    {
        saved = addProfile(u"tunnel"_s);
        saved->setSafeOptions(savedOptions);
        view().save();
        editor = stack().newContext();
        profile = static_cast<Profile *>(editor->existingObject(saved->objectID()));
        tab = std::make_unique<AdvancedEditingViewController>();
        tab->resize(1000, 1400);
        tab->setProfile(profile);
        tab->show();
        QApplication::setActiveWindow(tab.get());
        EXPECT_TRUE(QTest::qWaitForWindowActive(tab.get()));
    }
    // The editor context was never saved, so a context opened now must see savedOptions exactly as
    // written.
    ~AdvancedTab() override
    {
        // Saving is the editor's: the store keeps what it had.
        auto check = stack().newContext();
        EXPECT_EQ(static_cast<Profile *>(check->existingObject(saved->objectID()))->safeOptions(), savedOptions);
        tab.reset();
    }

    SSHOptionsTreeView &tree() { return tab->treeView(); }
    // row is the option's name cell in column 0, value its cell in the value column; both come
    // from the model's lookup by option name.
    QModelIndex row(const QString &name) { return tab->model().indexOfOption(name); }
    QModelIndex value(const QString &name) { return tab->model().indexOfOption(name, SSHOptionsModel::valueColumn); }
    // Looks for a group by its title among the top-level rows, and returns an invalid index when
    // none matches.
    QModelIndex group(const QString &name)
    {
        for (int r = 0; r < tab->model().rowCount(); ++r) {
            if (tab->model().index(r, 0).data().toString() == name)
                return tab->model().index(r, 0);
        }
        return {};
    }
    QPoint centre(const QModelIndex &index) { return tree().visualRect(index).center(); }
    // As the platform delivers it: a press and release, then the double click and its release.
    void doubleClick(QPoint at)
    {
        QTest::mouseClick(tree().viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(tree().viewport(), Qt::LeftButton, {}, at);
        QTest::mouseRelease(tree().viewport(), Qt::LeftButton, {}, at);
    }

    // Every option row that shows a value, as the profile's dictionary would hold it.
    TextDictionary shown()
    {
        // Only items with a value are collected, so unset options are missing from the result,
        // just as they are missing from the profile's dictionary.
        TextDictionary result;
        for (const auto &g : tab->model().allGroupItems()) {
            for (const auto &item : g->children) {
                if (item->optionValue)
                    result.insert(item->title, *item->optionValue);
            }
        }
        return result;
    }
    // The dictionary without the option the catalogue lacks, which the outline never shows.
    static TextDictionary known(TextDictionary options)
    {
        options.remove(u"NoSuchOption"_s);
        return options;
    }

    // Null when the value cell holds no pop-up, for example for a string or number option.
    QComboBox *choice(const QString &name) { return qobject_cast<QComboBox *>(tree().indexWidget(value(name))); }
    // Picks a candidate the way a user does: open the pop-up, click the entry.
    void choose(const QString &name, const QString &candidate)
    {
        QComboBox *box = choice(name);
        ASSERT_NE(box, nullptr);
        box->showPopup();
        auto *list = box->view();
        // findText gives -1 for an unknown candidate, which yields an invalid index and stops the
        // helper at the ASSERT.
        const QModelIndex entry = list->model()->index(box->findText(candidate), 0);
        ASSERT_TRUE(entry.isValid());
        list->scrollTo(entry);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(entry).center());
    }
    // Opens the value's line editor by a double click and commits `text` with Return.
    void type(const QString &name, const QString &text)
    {
        // The cell is scrolled into view first, so that its centre falls inside the viewport where
        // the double click lands.
        tree().scrollTo(value(name));
        doubleClick(centre(value(name)));
        auto *line = qobject_cast<QLineEdit *>(tree().indexWidget(value(name)));
        ASSERT_NE(line, nullptr);
        // Selecting everything first makes the typed text replace the old value, and for an empty
        // text the Backspace clears it.
        line->selectAll();
        if (text.isEmpty())
            QTest::keyClick(line, Qt::Key_Backspace);
        else
            QTest::keyClicks(line, text);
        QTest::keyClick(line, Qt::Key_Return);
        // The delegate commits and closes on the next turn of the event loop.
        QCoreApplication::processEvents();
        // Return must have committed and closed the editor, not just left it open with the new
        // text.
        EXPECT_FALSE(tree().isEditingValue());
    }
    void select(const QStringList &names)
    {
        // Replaces any earlier selection and selects whole rows, as a user's click would.
        tree().selectionModel()->clearSelection();
        for (const QString &name : names)
            tree().selectionModel()->select(row(name), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }

    QString helpHeading()
    {
        // The help document starts with a level-2 heading; without one the helper answers "(no
        // heading)", which no expected title matches.
        const QTextBlock first = tab->helpView().document()->begin();
        return first.blockFormat().headingLevel() == 2 ? first.text().trimmed() : u"(no heading)"_s;
    }

    // saved lives in the store's context and profile in the editor's; the tab writes only to
    // profile.
    Profile *saved = nullptr;
    std::shared_ptr<ostore::Context> editor;
    Profile *profile = nullptr;
    std::unique_ptr<AdvancedEditingViewController> tab;
};

TEST_F(AdvancedTab, showsTheProfileExpandedWithItsValues)
{
    EXPECT_EQ(shown(), known(savedOptions));
    // Ten top-level rows: row 0 is a spacer, and the loop starts at 1 because only the group rows
    // after it are expected to be expanded.
    EXPECT_EQ(tab->model().rowCount(), 10);
    for (int r = 1; r < tab->model().rowCount(); ++r)
        EXPECT_TRUE(tree().isExpanded(tab->model().index(r, 0)));
    // Group rows are 30 pixels high, while option rows and the top spacer are 20.
    EXPECT_EQ(tree().visualRect(group(u"Connection"_s)).height(), 30);
    EXPECT_EQ(tree().visualRect(row(u"Compression"_s)).height(), 20);
    EXPECT_EQ(tree().visualRect(tab->model().index(0, 0)).height(), 20);
    ASSERT_NE(choice(u"ControlMaster"_s), nullptr);
    EXPECT_EQ(choice(u"ControlMaster"_s)->currentText(), u"auto"_s);
    // Compression has no saved value, so its pop-up has nothing current.
    EXPECT_EQ(choice(u"Compression"_s)->currentIndex(), -1);
    EXPECT_EQ(helpHeading(), u"Quick Help"_s);

    // Every name fits in bold, also those far below the visible rows.
    QFont bold = tree().font();
    bold.setBold(true);
    // The name column must hold a name two indentation levels deep in bold, including rows far
    // below the visible ones.
    EXPECT_GT(tree().columnWidth(0),
              2 * tree().indentation() + QFontMetrics(bold).horizontalAdvance(u"KbdInteractiveAuthentication"_s));

    // Clicks on groups and spacers select nothing.
    QTest::mouseClick(tree().viewport(), Qt::LeftButton, {}, centre(group(u"Forwarding"_s)));
    QTest::mouseClick(tree().viewport(), Qt::LeftButton, {}, centre(tab->model().index(0, 0)));
    EXPECT_TRUE(tree().selectionModel()->selectedRows().isEmpty());
}

TEST_F(AdvancedTab, inANarrowOutlineTheNamesStayWholeAndTheValuesTakeTheRest)
{
    // The width the name column gets at the fixture's 1000 pixels is what every narrower width
    // must keep.
    const int fitted = tree().columnWidth(0);
    // The widths the tab gets in the editor pane of a default window, and of the narrowest one.
    for (const int width : {620, 480, 360}) {
        SCOPED_TRACE(width);
        tab->resize(width, 700);
        QCoreApplication::processEvents();
        const int viewport = tree().viewport()->width();
        const int valueLeft = tree().header()->sectionViewportPosition(SSHOptionsModel::valueColumn);
        EXPECT_EQ(tree().columnWidth(0), fitted) << "every name whole";
        // There is room when what remains of the viewport beside the name column is at least a
        // default section wide; only without room may the outline scroll sideways.
        const bool room = viewport - fitted >= tree().header()->defaultSectionSize();
        EXPECT_EQ(tree().horizontalScrollBar()->maximum() == 0, room) << "sideways only without room for a value";
        if (room) {
            EXPECT_EQ(valueLeft + tree().columnWidth(SSHOptionsModel::valueColumn), viewport) << "values take the rest";
        }
        // The value cell starts exactly where the header places the value section.
        EXPECT_EQ(tree().visualRect(value(u"ProxyJump"_s)).left(), valueLeft);
    }
    // Wide again, every name fits again.
    tab->resize(1000, 700);
    QCoreApplication::processEvents();
    EXPECT_EQ(tree().columnWidth(0), fitted);
}

TEST_F(AdvancedTab, whereTheHelpBesideWouldCutTheNamesItGoesBelowTheOutline)
{
    const int fitted = tree().columnWidth(0);
    QTextBrowser &help = tab->helpView();
    struct Case
    {
        int width; // the tab's: a wide editor pane, the one of a default window, the one of the narrowest window
        bool below;
        bool namesWhole;
    };
    // At 1000 the help sits beside the outline; at 490 and 335 it goes below, and the names stay
    // whole in every case.
    for (const Case c : {Case{1000, false, true}, Case{490, true, true}, Case{335, true, true}}) {
        SCOPED_TRACE(c.width);
        tab->resize(c.width, 450);
        QCoreApplication::processEvents();
        // Both rectangles are mapped into the tab's coordinates so that their positions can be
        // compared.
        const QRect outline(tree().mapTo(tab.get(), QPoint()), tree().size());
        const QRect beside(help.mapTo(tab.get(), QPoint()), help.size());
        if (c.below) {
            EXPECT_GT(beside.top(), outline.bottom());
            EXPECT_EQ(outline.width(), c.width) << "the outline takes the whole width";
            EXPECT_GT(outline.height(), beside.height()) << "and most of the height";
        } else {
            EXPECT_GT(beside.left(), outline.right());
        }
        // The names stay whole when the width of column 0 is still the fitted width from 1000
        // pixels.
        EXPECT_EQ(tree().columnWidth(0) == fitted, c.namesWhole);
        const bool room = tree().viewport()->width() - fitted >= tree().header()->defaultSectionSize();
        EXPECT_EQ(tree().horizontalScrollBar()->maximum() == 0, room) << "sideways only without room for a value";
    }

    // A split the user drags stays until the help moves again.
    tab->resize(490, 450);
    QCoreApplication::processEvents();
    auto *splitter = tab->findChild<QSplitter *>(u"advancedSplitter"_s);
    ASSERT_NE(splitter, nullptr);
    QTest::mousePress(splitter->handle(1), Qt::LeftButton, {}, QPoint(5, 2));
    QTest::mouseMove(splitter->handle(1), QPoint(5, 60));
    QTest::mouseRelease(splitter->handle(1), Qt::LeftButton, {}, QPoint(5, 60));
    const QList<int> dragged = splitter->sizes();
    // 500 still keeps the help below; the first check shows the drag moved the outline away from
    // 300 (2 * 450 / 3), and the second that the resize kept the dragged sizes.
    tab->resize(500, 450);
    QCoreApplication::processEvents();
    EXPECT_NE(dragged.first(), 2 * 450 / 3);
    EXPECT_EQ(splitter->sizes(), dragged);
}

TEST_F(AdvancedTab, editsWriteThroughToTheProfile)
{
    struct Case
    {
        const char *what;
        std::function<void()> act;
        TextDictionary expected;
    };
    // Each case starts from savedOptions and lists the dictionary the profile must hold
    // afterwards.
    const Case cases[] = {
        {"choosing a candidate stores it", [&] { choose(u"Compression"_s, u"no"_s); },
         with(savedOptions, u"Compression"_s, u"no"_s)},
        {"choosing a candidate over another", [&] { choose(u"ControlMaster"_s, u"yes"_s); },
         with(savedOptions, u"ControlMaster"_s, u"yes"_s)},
        {"typing a string stores it as typed", [&] { type(u"ProxyJump"_s, u" other:22"_s); },
         with(savedOptions, u"ProxyJump"_s, u" other:22"_s)},
        {"clearing a string removes it", [&] { type(u"ProxyJump"_s, {}); },
         with(savedOptions, u"ProxyJump"_s, std::nullopt)},
        {"blanks remove a string", [&] { type(u"ProxyJump"_s, u"   "_s); },
         with(savedOptions, u"ProxyJump"_s, std::nullopt)},
        {"typing a number stores its digits", [&] { type(u"ConnectTimeout"_s, u"0042"_s); },
         with(savedOptions, u"ConnectTimeout"_s, u"42"_s)},
        {"letters do not reach a number", [&] { type(u"ConnectionAttempts"_s, u"7s"_s); },
         with(savedOptions, u"ConnectionAttempts"_s, u"7"_s)},
        {"a time takes the units its hint offers", [&] { type(u"ConnectTimeout"_s, u"1h30m"_s); },
         with(savedOptions, u"ConnectTimeout"_s, u"1h30m"_s)},
        {"a time takes none", [&] { type(u"ServerAliveInterval"_s, u"none"_s); },
         with(savedOptions, u"ServerAliveInterval"_s, u"none"_s)},
        {"other letters do not reach a time", [&] { type(u"ConnectTimeout"_s, u"5x"_s); },
         with(savedOptions, u"ConnectTimeout"_s, u"5"_s)},
        {"clearing a number removes it", [&] { type(u"ServerAliveInterval"_s, {}); },
         with(savedOptions, u"ServerAliveInterval"_s, std::nullopt)},
        {"a number ssh refuses is not stored", [&] { type(u"ConnectionAttempts"_s, u"0"_s); }, savedOptions},
        {"a number beyond 64 bits is not stored", [&] { type(u"ConnectTimeout"_s, u"99999999999999999999"_s); },
         savedOptions},
        {"Delete on two option rows removes both",
         [&] {
             select({u"ProxyJump"_s, u"ServerAliveInterval"_s});
             tree().setFocus();
             QTest::keyClick(&tree(), Qt::Key_Delete);
         },
         with(with(savedOptions, u"ProxyJump"_s, std::nullopt), u"ServerAliveInterval"_s, std::nullopt)},
        {"Backspace removes the selected option",
         [&] {
             select({u"ControlMaster"_s});
             QTest::keyClick(&tree(), Qt::Key_Backspace);
         },
         with(savedOptions, u"ControlMaster"_s, std::nullopt)},
        {"the Edit menu's Delete removes the selected options",
         [&] {
             select({u"ControlMaster"_s, u"Compression"_s});
             EditTarget *target = editTargetFor(&tree());
             ASSERT_NE(target, nullptr);
             ASSERT_TRUE(target->canDelete());
             // Only ControlMaster leaves the dictionary, because Compression, though selected, had
             // no saved value to remove.
             target->deleteSelection();
         },
         with(savedOptions, u"ControlMaster"_s, std::nullopt)},
        {"Delete on a group row changes nothing",
         [&] {
             tree().selectionModel()->clearSelection();
             tree().setCurrentIndex(group(u"Connection"_s));
             // A group row as current index, with nothing selected, offers no Delete, and the key
             // then changes nothing.
             EXPECT_FALSE(editTargetFor(&tree())->canDelete());
             QTest::keyClick(&tree(), Qt::Key_Delete);
         },
         savedOptions},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Resetting the profile and setting it on the tab again gives each case the same starting
        // outline.
        profile->setSafeOptions(savedOptions);
        tab->setProfile(profile);
        c.act();
        EXPECT_EQ(profile->safeOptions(), c.expected);
        EXPECT_EQ(shown(), known(c.expected));
        // QHash-style value() gives an empty string for an absent key, which matches the empty
        // text of a pop-up with nothing chosen.
        for (const QString &name : {u"ControlMaster"_s, u"Compression"_s})
            EXPECT_EQ(choice(name)->currentText(), c.expected.value(name));
    }
}

TEST_F(AdvancedTab, choosingTheStoredCandidateStoresItWithoutAChange)
{
    // The fresh editor context starts without changes, so the check after the choice can only be
    // caused by the choice.
    ASSERT_FALSE(editor->hasChanges());
    choose(u"ControlMaster"_s, u"auto"_s);
    EXPECT_EQ(profile->safeOptions().value(u"ControlMaster"_s), u"auto"_s);
    EXPECT_FALSE(editor->hasChanges());

    // A stored value that is no candidate shows no choice and stays until the user picks one.
    profile->setSafeOptions(with(savedOptions, u"ControlMaster"_s, u"sometimes"_s));
    tab->setProfile(profile);
    // sometimes is no candidate for ControlMaster, so nothing is current in its pop-up.
    EXPECT_EQ(choice(u"ControlMaster"_s)->currentIndex(), -1);
    tree().setFocus();
    choice(u"ControlMaster"_s)->setFocus();
    // Focus moves into the pop-up and out again without a pick, and the stored value must survive
    // that.
    tree().setFocus();
    EXPECT_EQ(profile->safeOptions().value(u"ControlMaster"_s), u"sometimes"_s);
}

// The outline is one Tab stop: its pop-ups are no stops of their own. While a value is edited, Tab and Shift+Tab
// go on to the next or previous option's value, a line editor or a pop-up, and past the last one leave the outline.
TEST_F(AdvancedTab, theOutlineIsOneTabStopAndTabInAValueGoesToTheNextOption)
{
    tree().setCurrentIndex(row(u"ConnectTimeout"_s));
    tree().setFocus(Qt::TabFocusReason);
    QTest::keyClick(&tree(), Qt::Key_Tab);
    // Tab from the outline goes straight to the quick help, so no pop-up inside the outline is a
    // stop of its own.
    EXPECT_EQ(QApplication::focusWidget(), tab->findChild<QWidget *>(u"quickHelp"_s));

    const auto valueHasKeyboard = [&](const QString &name) {
        QWidget *editor = tree().indexWidget(value(name));
        return editor && editor == QApplication::focusWidget();
    };
    tree().setFocus(Qt::TabFocusReason);
    // F2 opens the current row's value for editing and gives it the keyboard.
    QTest::keyClick(&tree(), Qt::Key_F2);
    ASSERT_TRUE(valueHasKeyboard(u"ConnectTimeout"_s));
    QTest::keyClicks(QApplication::focusWidget(), u"30"_s);
    const struct
    {
        Qt::Key key;
        const char *to;
    } steps[] = {
        {Qt::Key_Tab, "ConnectionAttempts"},
        {Qt::Key_Tab, "ServerAliveInterval"},
        {Qt::Key_Tab, "ServerAliveCountMax"},
        {Qt::Key_Tab, "TCPKeepAlive"}, // a pop-up
        {Qt::Key_Tab, "AddressFamily"},
        {Qt::Key_Backtab, "TCPKeepAlive"},
        {Qt::Key_Backtab, "ServerAliveCountMax"},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.to);
        QTest::keyClick(QApplication::focusWidget(), step.key,
                        step.key == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
        EXPECT_TRUE(valueHasKeyboard(QLatin1String(step.to)));
        // The outline's current row follows the value that has the keyboard.
        EXPECT_EQ(tree().currentIndex().row(), row(QLatin1String(step.to)).row());
    }
    EXPECT_EQ(profile->safeOptions().value(u"ConnectTimeout"_s), u"30"_s) << "Tab keeps what was typed";
    // Escape ends the editing of ServerAliveCountMax's value without changing it.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);

    // F2 on a choice gives its pop-up the keyboard; before the first value Shift+Tab leaves the outline.
    tree().setCurrentIndex(row(u"ControlMaster"_s));
    tree().setFocus(Qt::TabFocusReason);
    QTest::keyClick(&tree(), Qt::Key_F2);
    EXPECT_EQ(tab->focusWidget(), choice(u"ControlMaster"_s));
    // F2 on a choice opens its list of candidates rather than a line editor.
    EXPECT_TRUE(choice(u"ControlMaster"_s)->view()->isVisible()) << "the list of its candidates shows";
    choice(u"ControlMaster"_s)->hidePopup();
    tree().setCurrentIndex(row(u"ConnectTimeout"_s));
    tree().setFocus(Qt::TabFocusReason);
    QTest::keyClick(&tree(), Qt::Key_F2);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_FALSE(tree().isAncestorOf(QApplication::focusWidget()));
    EXPECT_NE(QApplication::focusWidget(), &tree());
}

TEST_F(AdvancedTab, aRemovalRefreshesEveryRow)
{
    // Another tab of the editor changed an option behind the outline's back.
    TextDictionary options = profile->safeOptions();
    options.insert(u"AddressFamily"_s, u"inet6"_s);
    profile->setSafeOptions(options);
    // The outline did not read the new value yet, so AddressFamily's pop-up still shows nothing
    // current.
    ASSERT_EQ(choice(u"AddressFamily"_s)->currentIndex(), -1);

    type(u"ProxyJump"_s, {});
    options.remove(u"ProxyJump"_s);
    EXPECT_EQ(profile->safeOptions(), options);
    EXPECT_EQ(shown(), known(options));
    // Removing ProxyJump through the outline reads every row again, so AddressFamily now shows the
    // value set behind the outline's back.
    EXPECT_EQ(choice(u"AddressFamily"_s)->currentText(), u"inet6"_s);
}

TEST_F(AdvancedTab, doubleClicks)
{
    struct Case
    {
        const char *what;
        std::function<QModelIndex()> where;
        bool edits;
        bool togglesGroup;
    };
    // Each case says whether a double click at that index opens a line editor and whether it
    // collapses the Forwarding group.
    const Case cases[] = {
        {"a group toggles", [&] { return group(u"Forwarding"_s); }, false, true},
        {"a group's value column toggles", [&] { return group(u"Forwarding"_s).siblingAtColumn(1); }, false, true},
        {"a string's value edits", [&] { return value(u"ProxyJump"_s); }, true, false},
        {"a number's value edits", [&] { return value(u"ConnectTimeout"_s); }, true, false},
        {"a name does nothing", [&] { return row(u"ProxyJump"_s); }, false, false},
        {"a choice's name does nothing", [&] { return row(u"Compression"_s); }, false, false},
        {"the top spacer does nothing", [&] { return tab->model().index(0, 1); }, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Forwarding is looked up again in every case, and must be expanded before each double
        // click.
        const QModelIndex target = c.where();
        const QModelIndex forwarding = group(u"Forwarding"_s);
        ASSERT_TRUE(tree().isExpanded(forwarding));
        doubleClick(centre(target));
        EXPECT_EQ(tree().isEditingValue(), c.edits);
        EXPECT_EQ(qobject_cast<QLineEdit *>(tree().indexWidget(target)) != nullptr, c.edits);
        EXPECT_EQ(tree().isExpanded(forwarding), !c.togglesGroup);
        if (c.edits) {
            auto *line = qobject_cast<QLineEdit *>(tree().indexWidget(target));
            // The line editor opens with its whole text selected, so typing replaces the value.
            EXPECT_EQ(line->selectedText(), line->text());
            QTest::keyClick(line, Qt::Key_Escape);
            // Escape closes the editor on the next turn of the event loop, as with Return in type.
            QCoreApplication::processEvents();
            EXPECT_FALSE(tree().isEditingValue());
        }
        if (c.togglesGroup) {
            // A second double click expands the group again, so the next case starts from the same
            // outline.
            doubleClick(centre(target));
            EXPECT_TRUE(tree().isExpanded(forwarding));
        }
    }
    // No double click may change the profile, including those that opened an editor and were
    // cancelled.
    EXPECT_EQ(profile->safeOptions(), savedOptions);
}

TEST_F(AdvancedTab, helpFollowsTheSelectionAndTheAppearance)
{
    select({u"ServerAliveInterval"_s});
    EXPECT_EQ(helpHeading(), u"ServerAliveInterval"_s);
    // The catalogue's help text for the option, of which the first four space-separated words must
    // appear in the help view.
    const QString help = *SSHClientConfig::shared().options().value(u"ServerAliveInterval"_s).helpContent;
    const QString firstWords = help.section(u' ', 0, 3);
    EXPECT_TRUE(tab->helpView().toPlainText().contains(firstWords)) << firstWords.toStdString();

    tree().selectionModel()->clearSelection();
    // Without a selection the help falls back to Quick Help.
    EXPECT_EQ(helpHeading(), u"Quick Help"_s);

    select({u"ConnectionAttempts"_s});
    const QPalette light = QApplication::palette();
    QPalette dark = light;
    dark.setColor(QPalette::Window, QColor(u"#202020"_s));
    dark.setColor(QPalette::Base, QColor(u"#181818"_s));
    dark.setColor(QPalette::Text, Qt::white);
    dark.setColor(QPalette::WindowText, Qt::white);
    // A dark palette is set for the whole application so that the tab reacts as it would to a
    // change of appearance.
    QApplication::setPalette(dark);
    QCoreApplication::processEvents();
    // After the change of appearance the help starts with Quick Help again, although
    // ConnectionAttempts is still selected.
    EXPECT_EQ(helpHeading(), u"Quick Help"_s);
    // The first block's text colour follows the palette: white under the dark palette, and back to
    // a fixed dark colour under the light one.
    EXPECT_EQ(QTextCursor(tab->helpView().document()->begin()).charFormat().foreground().color().name(), u"#ffffff"_s);
    QApplication::setPalette(light);
    QCoreApplication::processEvents();
    EXPECT_EQ(QTextCursor(tab->helpView().document()->begin()).charFormat().foreground().color().name(), u"#212529"_s);
    // The values were read again too.
    EXPECT_EQ(shown(), known(savedOptions));
}

TEST_F(AdvancedTab, aRefusedValueSaysWhyInTheHelp)
{
    // 0 is refused for ConnectionAttempts, as in the edit cases, and the help must then show that
    // option.
    type(u"ConnectionAttempts"_s, u"0"_s);
    EXPECT_EQ(helpHeading(), u"ConnectionAttempts"_s);
    EXPECT_TRUE(tab->helpView().toPlainText().contains(u"ConnectionAttempts"_s));
    // The refused value is not written, and since the saved profile had no ConnectionAttempts, the
    // key stays absent.
    EXPECT_FALSE(profile->safeOptions().contains(u"ConnectionAttempts"_s));
}

TEST_F(AdvancedTab, withoutAProfileNothingIsWritten)
{
    // With no profile set, the pop-ups and Delete act only on the outline.
    tab->setProfile(nullptr);
    choose(u"Compression"_s, u"yes"_s);
    select({u"ProxyJump"_s});
    QTest::keyClick(&tree(), Qt::Key_Delete);
    // The editor's copy keeps savedOptions, and the context records no change at all.
    EXPECT_EQ(profile->safeOptions(), savedOptions);
    EXPECT_FALSE(editor->hasChanges());
}

} // namespace
