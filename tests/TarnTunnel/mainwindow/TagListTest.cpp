// The tag pane on a real store: its rows and the row updates of store changes, the selection it keeps and announces,
// tag names, new, rename and delete, the context menu, Connect All with sessions whose launchers only count, and
// drops of profiles. Every question is answered by the scripted prompter.
#include "TarnTunnel/mainwindow/TagListWidget.h"

#include "MiscWidgets/EditTarget.h"
#include "MiscWidgets/PasteboardTypes.h"
#include "Platform/ObjectStore/Errors.h"
#include "TarnTunnel/mainwindow/AppEvents.h"
#include "TarnTunnel/mainwindow/ProfileListModel.h"
#include "TarnTunnel/mainwindow/ProfileListWidget.h"
#include "TarnTunnel/mainwindow/ProfilesMime.h"
#include "TarnTunnel/mainwindow/TagListModel.h"
#include "TarnTunnel/model/Localized.h"
#include "TarnTunnel/session/SessionContainer.h"
#include "tests/TarnTunnel/model/ProfileFixture.h"
#include "tests/TarnTunnel/session/FakeLauncher.h"
#include "tests/support/MenuKeys.h"
#include "tests/support/Palettes.h"
#include "tests/support/ScriptedPrompter.h"
#include "tests/support/TestSupport.h"

#include <QAbstractItemModelTester>
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDropEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>

using namespace tarn;
using test::LauncherRecord;
using Kind = TagListModel::RowKind;

namespace {

// Fixture for the tag pane. Tests save the tags and profiles they need and then call makePane, so
// the pane's first fetch already sees them. Later saves reach the pane through the store.
class TagListTest : public tarn::testing::ProfileStoreTest
{
protected:
    // Clears any save hook a test installed. The destructor body runs before the members and the
    // store fixture are torn down.
    ~TagListTest() override { stack().store().setSaveHook({}); }

    // The model tester is fatal, so any inconsistent row signal from the model ends the test at
    // once. The pane is made the active window so that key clicks and focus reach it.
    void makePane()
    {
        container = std::make_unique<SessionContainer>(view(), test::fakeSessionFactory(records));
        pane = std::make_unique<TagListWidget>(stack(), *container, events);
        tester = std::make_unique<QAbstractItemModelTester>(pane->model(),
                                                            QAbstractItemModelTester::FailureReportingMode::Fatal);
        pane->setStandaloneShortcuts(true);
        pane->resize(220, 400);
        pane->show();
        QApplication::setActiveWindow(pane.get());
    }

    // Saves right away, so a pane that is already built picks the tag up from that save.
    Tag *savedTag(const QString &name)
    {
        Tag *tag = addTag(name);
        view().save();
        return tag;
    }
    // The tag, when given, is set on the profile before the single save.
    Profile *savedProfile(const QString &name, Tag *tag = nullptr)
    {
        Profile *profile = addProfile(name);
        if (tag)
            profile->addTagsObject(tag);
        view().save();
        return profile;
    }

    // The text of every row: the root's, "" for the spacer, the tags' names.
    QStringList rows() const
    {
        QStringList texts;
        for (int row = 0; row < pane->model()->rowCount(); ++row)
            texts.append(pane->model()->index(row).data().toString());
        return texts;
    }
    // The root row's text comes from the catalogue, so the comparisons do not depend on the
    // language.
    QString root() const { return localized("tag.outline.root-item-tunnel"); }
    QString selected() const
    {
        // A negative row stands for no selection and shows as "(none)".
        const int row = pane->selectedRow();
        return row < 0 ? QStringLiteral("(none)") : pane->model()->index(row).data().toString();
    }
    QRect rectOf(int row) const { return pane->view()->visualRect(pane->model()->index(row)); }
    // Looks the row up by the named tag's uuid, so it finds that tag's current row even after
    // other rows have moved.
    void selectNamed(const QString &name) { pane->selectTagRow(pane->model()->rowOfTag(Tag::named(name, &view())->uuid())); }
    // The open name editor of any row; a closed one lingers until deleted later, but no row holds it any more.
    QLineEdit *editor() const
    {
        for (int row = 0; row < pane->model()->rowCount(); ++row) {
            if (auto *line = qobject_cast<QLineEdit *>(pane->view()->indexWidget(pane->model()->index(row))))
                return line;
        }
        return nullptr;
    }
    // Precondition: records holds the profile's uuid, which happens once a session has been made
    // for it.
    LauncherRecord &recordOf(const QString &name) { return *records.value(Profile::named(name, &view())->uuid()); }
    QStringList profileTags(const QString &name) { return Profile::named(name, &view())->tagNames(); }

    // Answers each question with the answers given through answer(), in order, and keeps every
    // question that was asked.
    test::ScriptedPrompter prompter;
    AppEvents events;
    QHash<QUuid, std::shared_ptr<LauncherRecord>> records;
    std::unique_ptr<SessionContainer> container;
    std::unique_ptr<TagListWidget> pane;
    std::unique_ptr<QAbstractItemModelTester> tester;
};

TEST_F(TagListTest, TagImagesStandOutFromTheRowsInLightAndDark)
{
    savedTag(QStringLiteral("work"));
    makePane();
    // Row 2 is the first tag, after the root row and the spacer.
    const QModelIndex tag = pane->model()->index(2);
    ASSERT_EQ(tag.data().toString(), QStringLiteral("work"));
    test::underEachPalette([&](const test::NamedPalette &shown) {
        SCOPED_TRACE(shown.name);
        const QImage drawing = pane->view()->viewport()->grab().toImage();
        const qreal scale = drawing.devicePixelRatio();
        // The image sits at the row's start, before its name.
        const QRect row = pane->view()->visualRect(tag);
        // The area sampled is the icon's width plus 4 pixels, over the row's full height.
        const QRect image(row.left(), row.top(), pane->view()->iconSize().width() + 4, row.height());
        // Converted to device pixels, because the grabbed image is devicePixelRatio times the
        // logical size.
        const QRect pixels(image.topLeft() * scale, image.size() * scale);
        // Some pixel in the area must reach a contrast ratio of at least 3 against the palette's
        // base colour, in each palette.
        EXPECT_GE(test::strongestContrast(drawing, pixels, shown.palette.color(QPalette::Base)), 3.0);
    });
}

TEST_F(TagListTest, RowsFollowTheStoreAsRowUpdates)
{
    savedTag(QStringLiteral("b"));
    savedTag(QStringLiteral("d"));
    makePane();
    // Counts resets so that the end can check that every change came as row changes, never as a
    // reset.
    QSignalSpy resets(pane->model(), &QAbstractItemModel::modelReset);
    EXPECT_EQ(rows(), (QStringList{root(), "", "b", "d"}));

    const auto flagsOf = [&](int row) { return pane->model()->flags(pane->model()->index(row)); };
    // The root row takes drops but is not editable. The spacer has no flags, so it can be neither
    // selected nor dropped on. Tag rows add editing.
    EXPECT_EQ(flagsOf(0), Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDropEnabled);
    EXPECT_EQ(flagsOf(1), Qt::NoItemFlags);
    EXPECT_EQ(flagsOf(2), Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsDropEnabled);
    EXPECT_FALSE(pane->model()->index(2).data(Qt::DecorationRole).value<QIcon>().isNull());
    // The selection keeps its full highlight when the window is not active.
    const QPalette palette = pane->view()->palette();
    EXPECT_EQ(palette.color(QPalette::Inactive, QPalette::Highlight), palette.color(QPalette::Active, QPalette::Highlight));

    // Saves of another context arrive merged: inserts, a rename that moves a row, a delete.
    auto other = stack().newContext();
    addTag(QStringLiteral("a"), other.get());
    addTag(QStringLiteral("c"), other.get());
    other->save();
    test::processEvents();
    EXPECT_EQ(rows(), (QStringList{root(), "", "a", "b", "c", "d"}));
    // Renaming d to 0 moves it above a in the sorted rows, and b is deleted in the same save.
    Tag::named(QStringLiteral("d"), other.get())->setName(QStringLiteral("0"));
    other->deleteObject(Tag::named(QStringLiteral("b"), other.get()));
    other->save();
    test::processEvents();
    EXPECT_EQ(rows(), (QStringList{root(), "", "0", "a", "c"}));
    // A rename in place is a row update.
    QSignalSpy updates(pane->model(), &QAbstractItemModel::dataChanged);
    Tag::named(QStringLiteral("c"), &view())->setName(QStringLiteral("cc"));
    // A save on the pane's own view updates the rows with no event processing, unlike a save from
    // the other context.
    view().save();
    EXPECT_EQ(rows(), (QStringList{root(), "", "0", "a", "cc"}));
    ASSERT_EQ(updates.size(), 1);
    // Row 4 is cc's row: root, spacer, 0, a, then cc.
    EXPECT_EQ(updates[0][0].toModelIndex().row(), 4);
    EXPECT_EQ(resets.size(), 0);
}

TEST_F(TagListTest, SelectionFollowsItsTagAndFallsBackToTheRowInItsPlace)
{
    for (const char *name : {"a", "b", "c"})
        savedTag(QLatin1String(name));
    makePane();
    // A new pane starts with the root row selected.
    EXPECT_EQ(selected(), root());

    // selectTagRow: past either end the last row, the spacer the root row.
    const std::pair<int, QString> picks[] = {{3, "b"}, {99, "c"}, {-1, "c"}, {1, root()}, {2, "a"}};
    for (const auto &[row, name] : picks) {
        pane->selectTagRow(row);
        EXPECT_EQ(selected(), name) << "row " << row;
    }

    // A tag inserted above keeps the selection on its tag, as does a rename that moves it.
    selectNamed(QStringLiteral("b"));
    // 0 sorts above b and pushes b's row down by one, yet b stays selected.
    savedTag(QStringLiteral("0"));
    EXPECT_EQ(selected(), u"b");
    Tag::named(QStringLiteral("b"), &view())->setName(QStringLiteral("z"));
    view().save();
    EXPECT_EQ(rows(), (QStringList{root(), "", "0", "a", "c", "z"}));
    EXPECT_EQ(selected(), u"z");

    // Deleting the selected tag selects the row in its place, or the last row, or the root row for the spacer.
    selectNamed(QStringLiteral("a"));
    // Once a is gone, c takes a's row (rows 0, c, z), so c is selected.
    view().deleteObject(Tag::named(QStringLiteral("a"), &view()));
    view().save();
    EXPECT_EQ(selected(), u"c");
    selectNamed(QStringLiteral("z"));
    // z was the last row, so the new last row, c, is selected.
    view().deleteObject(Tag::named(QStringLiteral("z"), &view()));
    view().save();
    EXPECT_EQ(selected(), u"c");
    // Deleting 0 and c in one save leaves only the root row and the spacer. The last row is then
    // the spacer, which falls back to the root row.
    for (const char *name : {"0", "c"})
        view().deleteObject(Tag::named(QLatin1String(name), &view()));
    view().save();
    EXPECT_EQ(rows(), (QStringList{root(), ""}));
    EXPECT_EQ(selected(), root());

    // restoreTagSelection takes the first row of the uuids that show, else the fallback.
    Tag *x = savedTag(QStringLiteral("x"));
    Tag *y = savedTag(QStringLiteral("y"));
    // The unknown uuid is skipped. Of y and x, the one on the earlier row, x, wins, even though y
    // is listed first.
    pane->restoreTagSelection({QUuid::createUuid(), y->uuid(), x->uuid()}, 0);
    EXPECT_EQ(selected(), u"x");
    // Nothing in the list shows, so the fallback row 1 is used. That row is the spacer, which
    // gives the root row.
    pane->restoreTagSelection({QUuid::createUuid()}, 1);
    EXPECT_EQ(selected(), root());
}

TEST_F(TagListTest, EverySelectionChangeAnnouncesItsTag)
{
    Tag *a = savedTag(QStringLiteral("a"));
    savedTag(QStringLiteral("b"));
    makePane();
    // Each announcement carries the tag's uuid, or a null uuid for the root row.
    QSignalSpy announced(&events, &AppEvents::selectedTagChanged);

    // By the mouse; the spacer cannot be selected.
    QTest::mouseClick(pane->view()->viewport(), Qt::LeftButton, {}, rectOf(2).center());
    ASSERT_EQ(announced.size(), 1);
    EXPECT_EQ(announced.last().at(0).toUuid(), a->uuid());
    // Clicking the spacer neither announces anything nor moves the selection.
    QTest::mouseClick(pane->view()->viewport(), Qt::LeftButton, {}, rectOf(1).center());
    EXPECT_EQ(announced.size(), 1);
    EXPECT_EQ(selected(), u"a");
    QTest::mouseClick(pane->view()->viewport(), Qt::LeftButton, {}, rectOf(0).center());
    ASSERT_EQ(announced.size(), 2);
    EXPECT_TRUE(announced.last().at(0).toUuid().isNull());

    // The keys step over the spacer.
    pane->view()->setFocus();
    // Down from the root row skips the spacer to a, and Up skips it back. Both are announced,
    // which brings the count to four.
    QTest::keyClick(pane->view(), Qt::Key_Down);
    EXPECT_EQ(selected(), u"a");
    QTest::keyClick(pane->view(), Qt::Key_Up);
    EXPECT_EQ(selected(), root());
    ASSERT_EQ(announced.size(), 4);
    EXPECT_TRUE(announced.last().at(0).toUuid().isNull());

    // An editor that refuses to be left keeps the selection.
    int asked = 0;
    // The guard is asked before the selection moves, and returning false cancels the click.
    pane->setSelectionGuard([&] { return ++asked, false; });
    QTest::mouseClick(pane->view()->viewport(), Qt::LeftButton, {}, rectOf(3).center());
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(selected(), root());
    EXPECT_EQ(announced.size(), 4);

    // A store change that leaves the selected tag selected announces nothing; one that moves it to another does.
    pane->setSelectionGuard({});
    selectNamed(QStringLiteral("b"));
    const qsizetype before = announced.size();
    // 0 sorts above b, so b's row changes but its tag stays selected, and nothing is announced.
    savedTag(QStringLiteral("0"));
    EXPECT_EQ(announced.size(), before);
    // b was the last row (root, spacer, 0, a, b), so removing it selects a, and that change is
    // announced.
    view().deleteObject(Tag::named(QStringLiteral("b"), &view()));
    view().save();
    ASSERT_EQ(announced.size(), before + 1);
    EXPECT_EQ(announced.last().at(0).toUuid(), a->uuid());
}

TEST_F(TagListTest, TheRootRowShowsEveryProfileInTheListAgain)
{
    Tag *prod = savedTag(QStringLiteral("prod"));
    savedProfile(QStringLiteral("one"), prod);
    savedProfile(QStringLiteral("two"));
    savedProfile(QStringLiteral("three"));
    makePane();
    // A profile list on the same store, container and events, so it hears the tag pane's
    // announcements.
    ProfileListWidget list(stack(), *container, events);
    const auto listed = [&] { return tarn::testing::namesOf(list.model()->profiles()); };
    // Sorted by name. With the root row selected, all three profiles show.
    EXPECT_EQ(listed(), (QStringList{"one", "three", "two"}));

    // Clicking prod narrows the list to its one profile.
    QTest::mouseClick(pane->view()->viewport(), Qt::LeftButton, {}, rectOf(2).center());
    EXPECT_EQ(list.selectedTag(), prod->uuid());
    EXPECT_EQ(listed(), QStringList{"one"});
    QTest::mouseClick(pane->view()->viewport(), Qt::LeftButton, {}, rectOf(0).center());
    EXPECT_TRUE(list.selectedTag().isNull());
    EXPECT_EQ(listed(), (QStringList{"one", "three", "two"}));
}

TEST_F(TagListTest, NewNamesAreValidated)
{
    // mine is the tag being renamed, so its own name in another case is no conflict.
    Tag *mine = savedTag(QStringLiteral("mine"));
    savedTag(QStringLiteral("Prod"));
    savedTag(QStringLiteral("Unnamed Tag"));
    struct Case
    {
        QString name;
        int code; // 0: accepted
        QString stored;
    };
    // Accepted names are stored in lower case, and a name of spaces is kept as it is. An empty
    // name is blank. A clash with another tag's name in any case is a conflict.
    const Case cases[] = {
        {QStringLiteral("Work"), 0, QStringLiteral("work")},
        {QStringLiteral("MINE"), 0, QStringLiteral("mine")},
        {QStringLiteral("   "), 0, QStringLiteral("   ")},
        {QStringLiteral("prod"), NameValidation::conflictCode, {}},
        {QStringLiteral("PROD"), NameValidation::conflictCode, {}},
        {QStringLiteral("unnamed tag"), NameValidation::conflictCode, {}},
        {QString(), NameValidation::blankCode, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const NameValidation result = validateTagName(c.name, *mine);
        EXPECT_EQ(result.ok, c.code == 0);
        EXPECT_EQ(result.code, c.code);
        EXPECT_EQ(result.accepted, c.stored);
        // A refusal carries recovery text and an acceptance has none.
        EXPECT_EQ(result.recovery.isEmpty(), c.code == 0);
        if (c.code != 0) {
            // Tag conflicts reuse the profile's recovery text.
            EXPECT_EQ(result.recovery, localized("profile.name.conflict.alert.informative"));
        }
    }
    EXPECT_EQ(validateTagName(QStringLiteral("prod"), *mine).description, localized("tag.name.conflict.alert.message"));
    EXPECT_EQ(validateTagName(QString(), *mine).description, localized("tag.name.cannot-blank.alert.message"));
}

TEST_F(TagListTest, RenameInPlace)
{
    savedTag(QStringLiteral("home"));
    savedTag(QStringLiteral("work"));
    makePane();
    // tagNameChanged is what the other panes listen to. It must stay silent for refused or
    // cancelled edits.
    QSignalSpy renamed(&events, &AppEvents::tagNameChanged);
    selectNamed(QStringLiteral("work"));
    pane->view()->setFocus();

    // Refused: the notice, then the editor again with the refused text; Escape keeps the old name.
    QTest::keyClick(pane->view(), Qt::Key_F2);
    ASSERT_TRUE(editor());
    EXPECT_EQ(editor()->selectedText(), u"work");
    // The notice's answer is given before Return, which brings the notice up.
    prompter.answer(0);
    editor()->setText(QStringLiteral("HOME"));
    QTest::keyClick(editor(), Qt::Key_Return);
    test::processEvents();
    // One question, the conflict notice. After it, the editor is open again with the refused text.
    ASSERT_EQ(prompter.questions().size(), 1u);
    EXPECT_EQ(prompter.questions()[0].alert.message, localized("tag.name.conflict.alert.message"));
    EXPECT_EQ(prompter.questions()[0].alert.informativeText, localized("profile.name.conflict.alert.informative"));
    ASSERT_TRUE(editor());
    EXPECT_EQ(editor()->text(), u"HOME");
    // Escape drops the edit, so home and work stay as they were.
    QTest::keyClick(editor(), Qt::Key_Escape);
    test::processEvents();
    EXPECT_EQ(rows(), (QStringList{root(), "", "home", "work"}));
    EXPECT_EQ(renamed.size(), 0);

    // Accepted: stored lower-case, the row moves and stays selected, the other panes hear of it.
    pane->renameTag();
    ASSERT_TRUE(editor());
    editor()->setText(QStringLiteral("Staging"));
    QTest::keyClick(editor(), Qt::Key_Return);
    test::processEvents();
    // The rename is saved straight away, so the view has no pending changes.
    EXPECT_FALSE(view().hasChanges());
    // "Staging" is stored as "staging", which still sorts after home.
    EXPECT_EQ(rows(), (QStringList{root(), "", "home", "staging"}));
    EXPECT_EQ(selected(), u"staging");
    EXPECT_EQ(renamed.size(), 1);

    // The root row has no name to edit.
    pane->selectTagRow(0);
    pane->renameTag();
    EXPECT_FALSE(editor());

    // A double click edits a tag's name, unless an editor is open elsewhere.
    QTest::mouseDClick(pane->view()->viewport(), Qt::LeftButton, {}, rectOf(0).center());
    EXPECT_FALSE(editor());
    // While the parent is editing, a double click on a tag row opens nothing either.
    pane->setParentInEditing(true);
    QTest::mouseDClick(pane->view()->viewport(), Qt::LeftButton, {}, rectOf(2).center());
    EXPECT_FALSE(editor());
    pane->setParentInEditing(false);
    QTest::mouseDClick(pane->view()->viewport(), Qt::LeftButton, {}, rectOf(2).center());
    ASSERT_TRUE(editor());
    EXPECT_EQ(editor()->text(), u"home");
}

TEST_F(TagListTest, ANewTagIsUnnamedSelectedAndEdited)
{
    const Tag *older = savedTag(QStringLiteral("Unnamed Tag"));
    savedTag(QStringLiteral("zone"));
    makePane();
    // The new tag is saved at once under the default name, so it shows next to the older tag of
    // that name.
    pane->newTagAction()->trigger();
    EXPECT_EQ(rows(), (QStringList{root(), "", "Unnamed Tag", "Unnamed Tag", "zone"}));
    EXPECT_FALSE(view().hasChanges());
    // The new tag's row, not the older one of the same name.
    const Tag *made = pane->selectedTag();
    ASSERT_TRUE(made);
    EXPECT_NE(made, older);
    ASSERT_TRUE(editor());
    EXPECT_EQ(editor()->selectedText(), u"Unnamed Tag");
    editor()->setText(QStringLiteral("Zoo"));
    QTest::keyClick(editor(), Qt::Key_Return);
    test::processEvents();
    // "Zoo" is stored as "zoo" and sorts after zone. The older Unnamed Tag keeps its row.
    EXPECT_EQ(rows(), (QStringList{root(), "", "Unnamed Tag", "zone", "zoo"}));
    EXPECT_EQ(selected(), u"zoo");
    EXPECT_EQ(pane->selectedTag(), made);

    // Renaming another tag to the new tag's name in any case is refused.
    prompter.answer(0);
    selectNamed(QStringLiteral("zone"));
    pane->renameTag();
    ASSERT_TRUE(editor());
    // Differs from the older tag's name only in case.
    editor()->setText(QStringLiteral("unnamed TAG"));
    QTest::keyClick(editor(), Qt::Key_Return);
    test::processEvents();
    ASSERT_EQ(prompter.questions().size(), 1u);
    EXPECT_EQ(prompter.questions()[0].alert.message, localized("tag.name.conflict.alert.message"));
    QTest::keyClick(editor(), Qt::Key_Escape);

    // An open editor that refuses to be left stops a new tag.
    int asked = 0;
    pane->setSelectionGuard([&] { return ++asked, false; });
    // The guard refuses, so no tag is added and there are still five rows.
    pane->newTag();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(rows().size(), 5);
}

TEST_F(TagListTest, DeleteAsksAndFindsTheTagAgainByItsUUID)
{
    for (const char *name : {"a", "b", "c"})
        savedTag(QLatin1String(name));
    makePane();
    selectNamed(QStringLiteral("b"));

    // Cancel changes nothing; the question names the tag and never deletes on Return or Escape.
    prompter.answer(1);
    pane->view()->setFocus();
    QTest::keyClick(pane->view(), Qt::Key_Delete);
    ASSERT_EQ(prompter.questions().size(), 1u);
    const Alert &question = prompter.questions()[0].alert;
    EXPECT_EQ(question.message, formatted(localized("tag.delete-single.alert.message"), {QStringLiteral("b")}));
    EXPECT_EQ(question.informativeText, localized("tag.delete-single.alert.informative"));
    EXPECT_EQ(question.style, Alert::Style::warning);
    EXPECT_EQ(question.defaultButton, 1);
    EXPECT_EQ(question.escapeButton, 1);
    // Delete's button, the first one, carries Ctrl+D.
    EXPECT_EQ(question.buttons[0].shortcut, QKeySequence(Qt::CTRL | Qt::Key_D));
    EXPECT_EQ(rows().size(), 5);

    // Renamed elsewhere while the question is open: the same tag still goes, and the row in its place is selected.
    prompter.answer([&](const Alert &) {
        auto other = stack().newContext();
        Tag::named(QStringLiteral("b"), other.get())->setName(QStringLiteral("0"));
        other->save();
        test::processEvents();
        return 0;
    });
    // The tag is found again by uuid, so the renamed 0 is the one deleted. The rows were root,
    // spacer, 0, a, c, and a now takes 0's row.
    pane->deleteTag();
    EXPECT_EQ(rows(), (QStringList{root(), "", "a", "c"}));
    EXPECT_EQ(selected(), u"a");

    // Deleted elsewhere while the question is open: nothing more happens.
    selectNamed(QStringLiteral("c"));
    // c is deleted by the other context before the answer. The pane's delete then finds no tag,
    // and the selection falls back to a, the new last row.
    prompter.answer([&](const Alert &) {
        auto other = stack().newContext();
        other->deleteObject(Tag::named(QStringLiteral("c"), other.get()));
        other->save();
        test::processEvents();
        return 0;
    });
    pane->deleteTag();
    EXPECT_EQ(rows(), (QStringList{root(), "", "a"}));
    EXPECT_EQ(selected(), u"a");

    // A tag without a name is named by the catalogue's text.
    Tag::named(QStringLiteral("a"), &view())->setName(QString());
    view().save();
    prompter.answer(1);
    pane->deleteTag();
    EXPECT_TRUE(prompter.questions().back().alert.message.contains(localized("tag.unnamed-tag")));
}

TEST_F(TagListTest, ActionsNeedARowAndNoOpenEditor)
{
    savedTag(QStringLiteral("a"));
    makePane();
    // The view's edit target must agree with the pane's actions about rename and delete.
    auto *target = editTargetFor(pane->view());
    ASSERT_TRUE(target);
    const auto states = [&] {
        return std::vector<bool>{pane->newTagAction()->isEnabled(), pane->renameAction()->isEnabled(),
                                 pane->deleteAction()->isEnabled(), target->canRename(), target->canDelete()};
    };
    // With the root row selected only New Tag is enabled, because rename and delete need a tag
    // row.
    EXPECT_EQ(states(), (std::vector<bool>{true, false, false, false, false}));
    pane->selectTagRow(2);
    EXPECT_EQ(states(), (std::vector<bool>{true, true, true, true, true}));
    // While the parent is editing every action is off, and calling renameTag or deleteTag directly
    // does nothing.
    pane->setParentInEditing(true);
    EXPECT_EQ(states(), (std::vector<bool>{false, false, false, false, false}));
    pane->renameTag();
    pane->deleteTag();
    EXPECT_FALSE(editor());
    EXPECT_TRUE(prompter.questions().empty());
}

TEST_F(TagListTest, TheContextMenuOfEachRow)
{
    savedTag(QStringLiteral("a"));
    savedTag(QStringLiteral("b"));
    makePane();
    QStringList entries;
    QStringList keyProblems;
    std::function<void(QMenu &)> choose;
    // The runner takes the place of showing the menu. It records the entries, with "|" for
    // separators, checks each entry's key, and runs `choose` when one is set.
    pane->setContextMenuRunner([&](QMenu &menu) {
        entries.clear();
        for (QAction *action : menu.actions())
            entries.append(action->isSeparator() ? QStringLiteral("|") : action->text());
        keyProblems += test::menuKeyProblems(menu.actions());
        if (choose)
            choose(menu);
    });
    const auto rightClick = [&](int row) {
        // Stays "(no menu)" when the event opens no menu.
        entries = QStringList{QStringLiteral("(no menu)")};
        const QPoint point = rectOf(row).center();
        // A mouse context menu event sent straight to the viewport at the row's centre.
        QContextMenuEvent event(QContextMenuEvent::Mouse, point, pane->view()->viewport()->mapToGlobal(point));
        QCoreApplication::sendEvent(pane->view()->viewport(), &event);
        return entries;
    };
    const QString connectAll = localized("tunnel.action.connect-all");
    const QString disconnectAll = localized("tunnel.action.disconnect-all");
    const QString newTag = localized("common.action.new-tag");
    // The spacer has no menu, and the root row's menu has no rename or delete.
    EXPECT_EQ(rightClick(1), QStringList{"(no menu)"});
    EXPECT_EQ(rightClick(0), (QStringList{connectAll, disconnectAll, "|", newTag}));
    EXPECT_EQ(rightClick(3), (QStringList{connectAll, disconnectAll, "|", localized("common.action.rename"),
                                          localized("common.action.delete") + u'…', "|", newTag}));
    EXPECT_EQ(keyProblems, QStringList()) << "each entry has a key of its own";

    // The menu acts on the clicked row, not on the selection.
    selectNamed(QStringLiteral("a"));
    // Row 3 is b. Deleting from b's menu removes b even though a is selected, and a stays
    // selected.
    choose = [&](QMenu &) { pane->deleteAction()->trigger(); };
    prompter.answer(0);
    rightClick(3);
    EXPECT_EQ(rows(), (QStringList{root(), "", "a"}));
    EXPECT_EQ(selected(), u"a");
}

TEST_F(TagListTest, ConnectAllTakesTheRowsProfilesAndFollowsTheirSessions)
{
    // web has two profiles, empty has none, and db belongs to no tag.
    Tag *web = savedTag(QStringLiteral("web"));
    savedTag(QStringLiteral("empty"));
    savedProfile(QStringLiteral("front"), web);
    savedProfile(QStringLiteral("back"), web);
    savedProfile(QStringLiteral("db"));
    makePane();
    const int emptyRow = pane->model()->rowOfTag(Tag::named(QStringLiteral("empty"), &view())->uuid());
    const int webRow = pane->model()->rowOfTag(web->uuid());
    // Selects the row, then reads whether Connect All and Disconnect All are enabled.
    const auto enabled = [&](int row) {
        pane->selectTagRow(row);
        return std::pair(pane->connectAllAction()->isEnabled(), pane->disconnectAllAction()->isEnabled());
    };
    // Nothing is connected yet. Connect All is on for rows that have profiles and off for the
    // empty tag, and Disconnect All is off everywhere.
    EXPECT_EQ(enabled(0), std::pair(true, false));
    EXPECT_EQ(enabled(emptyRow), std::pair(false, false));
    EXPECT_EQ(enabled(webRow), std::pair(true, false));

    // Launches only web's two profiles. Each fake launcher counts its launches.
    pane->connectAllAction()->trigger();
    EXPECT_EQ(recordOf("front").launches, 1);
    EXPECT_EQ(recordOf("back").launches, 1);
    EXPECT_EQ(recordOf("db").launches, 0);
    test::processEvents();
    // With both of web's sessions running, web has nothing left to connect. The root row still has
    // db.
    EXPECT_EQ(enabled(webRow), std::pair(false, true));
    EXPECT_EQ(enabled(0), std::pair(true, true));

    // The root row is still selected from the last check, so Connect All launches only db and does
    // not launch the running front again.
    pane->connectAll();
    EXPECT_EQ(recordOf("db").launches, 1);
    EXPECT_EQ(recordOf("front").launches, 1);
    // Disconnect All on web terminates web's sessions, front among them, and leaves db running.
    pane->selectTagRow(webRow);
    pane->disconnectAll();
    EXPECT_EQ(recordOf("front").terminations, 1);
    EXPECT_EQ(recordOf("db").terminations, 0);
}

TEST_F(TagListTest, DroppedProfilesGetOrLoseATag)
{
    // Two tags of one name, as a merge of two machines' libraries can leave them.
    Tag *work = savedTag(QStringLiteral("work"));
    // A second tag also named work, saved too, so that two rows of one name differ only by uuid.
    Tag *twin = addTag(QStringLiteral("work"));
    view().save();
    Profile *a = savedProfile(QStringLiteral("a"));
    Profile *b = savedProfile(QStringLiteral("b"), work);
    makePane();
    TagListModel &model = *pane->model();
    const auto dragged = [](std::vector<Profile *> profiles) {
        return std::unique_ptr<QMimeData>(ProfilesMime::mimeData(profiles));
    };
    const auto onRow = [&](const QMimeData &data, int row) {
        // Row and column -1 with a parent index: a drop on that item itself, not between rows.
        return model.dropMimeData(&data, Qt::CopyAction, -1, -1, model.index(row));
    };
    const int twinRow = model.rowOfTag(twin->uuid());

    // On a tag row: that row's tag, not the first of its name.
    EXPECT_TRUE(onRow(*dragged({a, b}), twinRow));
    EXPECT_EQ(a->tags(), std::vector<Tag *>{twin});
    EXPECT_EQ(b->tags().size(), 2u);
    // The drop is saved at once.
    EXPECT_FALSE(view().hasChanges());
    // Every profile has the tag already: nothing changes and the drop fails.
    EXPECT_FALSE(onRow(*dragged({a, b}), twinRow));

    // On the root row: the selected tag goes; with the root row selected nothing changes.
    pane->selectTagRow(0);
    EXPECT_FALSE(onRow(*dragged({a, b}), 0));
    pane->selectTagRow(model.rowOfTag(work->uuid()));
    // With work selected, b loses work, a never had it, and both keep twin.
    EXPECT_TRUE(onRow(*dragged({a, b}), 0));
    EXPECT_EQ(a->tags(), std::vector<Tag *>{twin});
    EXPECT_EQ(b->tags(), std::vector<Tag *>{twin});

    // Refused: between rows, on empty space, on the spacer, a move, no profiles.
    const auto data = dragged({a});
    struct Refused
    {
        const char *what;
        Qt::DropAction action;
        int row;
        QModelIndex parent;
    };
    // Between rows is a row index with no parent, and empty space is neither row nor parent. The
    // spacer takes no drops, and only copy actions are accepted.
    const Refused refused[] = {
        {"between rows", Qt::CopyAction, 3, {}},
        {"on empty space", Qt::CopyAction, -1, {}},
        {"on the spacer", Qt::CopyAction, -1, model.index(1)},
        {"a move", Qt::MoveAction, -1, model.index(model.rowOfTag(work->uuid()))},
    };
    for (const auto &r : refused) {
        EXPECT_FALSE(model.canDropMimeData(data.get(), r.action, r.row, -1, r.parent)) << r.what;
        EXPECT_FALSE(model.dropMimeData(data.get(), r.action, r.row, -1, r.parent)) << r.what;
    }
    QMimeData text;
    text.setText(QStringLiteral("a"));
    // Plain text lacks the profiles type, so the drop finds no profiles.
    EXPECT_FALSE(onRow(text, twinRow));
    EXPECT_EQ(a->tags(), std::vector<Tag *>{twin});

    // Entries that are no object or have no uuid are skipped; the others count. No array: refused.
    QMimeData mixed;
    // Three elements: a number, an object without a uuid, and a's entry. Only a's entry counts, so
    // a gains work.
    mixed.setData(PasteboardType::profiles, "[1, {\"name\": \"x\"}, {\"uuid\": \"" +
                                                a->uuid().toString(QUuid::WithoutBraces).toLatin1() + "\"}]");
    EXPECT_TRUE(onRow(mixed, model.rowOfTag(work->uuid())));
    EXPECT_EQ(a->tags().size(), 2u);
    QMimeData bad;
    bad.setData(PasteboardType::profiles, "{\"uuid\": \"x\"}");
    // An object rather than an array is refused, even on the root row.
    EXPECT_FALSE(onRow(bad, 0));

    // Through the view: a drop on a row's very edge still lands on that row, never between rows.
    Profile *c = savedProfile(QStringLiteral("c"));
    const auto dropAt = [&](const QPoint &point) {
        const auto data = dragged({c});
        QWidget *viewport = pane->view()->viewport();
        // Enter, move and drop in turn, as a real drag would send them. The move's acceptance
        // tells whether the view would take the drop.
        QDragEnterEvent enter(point, Qt::CopyAction, data.get(), Qt::LeftButton, {});
        QCoreApplication::sendEvent(viewport, &enter);
        QDragMoveEvent move(point, Qt::CopyAction, data.get(), Qt::LeftButton, {});
        QCoreApplication::sendEvent(viewport, &move);
        QDropEvent drop(point, Qt::CopyAction, data.get(), Qt::LeftButton, {});
        QCoreApplication::sendEvent(viewport, &drop);
        return move.isAccepted();
    };
    const QRect workRect = rectOf(model.rowOfTag(work->uuid()));
    // The top edge of work's row still counts as a drop on that row.
    EXPECT_TRUE(dropAt(QPoint(workRect.center().x(), workRect.top())));
    EXPECT_EQ(c->tags(), std::vector<Tag *>{work});
    EXPECT_FALSE(dropAt(rectOf(1).center()));
    // 3 pixels above the viewport's bottom, below the rows.
    EXPECT_FALSE(dropAt(QPoint(5, pane->view()->viewport()->height() - 3)));
    EXPECT_EQ(c->tags(), std::vector<Tag *>{work});
}

TEST_F(TagListTest, FailedSavesAreShownAndRolledBack)
{
    savedTag(QStringLiteral("a"));
    Profile *p = savedProfile(QStringLiteral("p"));
    makePane();
    // Every save now throws a save failure. The hook stays in place until the fixture's destructor
    // clears it.
    stack().store().setSaveHook([](sqlite3 *, const ostore::SaveNotification &) {
        throw ostore::StoreError(ostore::StoreError::SaveFailed, QStringLiteral("The disk is full."));
    });
    const auto lastNotice = [&] {
        const Alert &alert = prompter.questions().back().alert;
        // Only a critical alert counts as the save-failure notice.
        return alert.style == Alert::Style::critical ? alert.message : QStringLiteral("(no notice)");
    };

    prompter.answer(0);
    // The new tag's save fails: the notice shows, the row is rolled back, and no editor is left
    // open.
    pane->newTag();
    EXPECT_EQ(lastNotice(), u"The disk is full.");
    test::processEvents();
    EXPECT_EQ(rows(), (QStringList{root(), "", "a"}));
    EXPECT_FALSE(editor());

    prompter.answer(0);
    pane->selectTagRow(2);
    // saveTagName stores a name for a tag uuid. When its save fails the name a is kept.
    pane->saveTagName(pane->selectedTag()->uuid(), QStringLiteral("b"));
    EXPECT_EQ(lastNotice(), u"The disk is full.");
    EXPECT_EQ(rows(), (QStringList{root(), "", "a"}));

    prompter.answer(0); // Delete
    prompter.answer(0); // the notice
    pane->deleteTag();
    EXPECT_EQ(lastNotice(), u"The disk is full.");
    EXPECT_EQ(rows(), (QStringList{root(), "", "a"}));

    prompter.answer(0);
    const auto data = std::unique_ptr<QMimeData>(ProfilesMime::mimeData({p}));
    // The drop's failed save makes dropMimeData return false, leaves p untagged, and leaves the
    // view with no pending changes.
    EXPECT_FALSE(pane->model()->dropMimeData(data.get(), Qt::CopyAction, -1, -1, pane->model()->index(2)));
    EXPECT_EQ(lastNotice(), u"The disk is full.");
    EXPECT_TRUE(p->tags().empty());
    EXPECT_FALSE(view().hasChanges());
}

TEST_F(TagListTest, AFailingFetchShowsItsAlertAndLeavesTheFixedRows)
{
    savedTag(QStringLiteral("a"));
    // The third argument takes the place of the fetch and throws an open failure, so fetch shows
    // that alert and returns false.
    TagListModel model(stack(), nullptr, [](ostore::ResultsController &) {
        throw ostore::StoreError(ostore::StoreError::OpenFailed, QStringLiteral("The store cannot be read."));
    });
    QAbstractItemModelTester modelTester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    prompter.answer(0);
    EXPECT_FALSE(model.fetch());
    ASSERT_EQ(prompter.questions().size(), 1u);
    EXPECT_EQ(prompter.questions()[0].alert.message, u"The store cannot be read.");
    // Only the root row and the spacer remain, and the root row can still be selected.
    EXPECT_EQ(model.rowCount(), 2);
    EXPECT_TRUE(model.flags(model.index(0)) & Qt::ItemIsSelectable);
}

} // namespace
