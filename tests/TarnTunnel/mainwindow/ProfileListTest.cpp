// The profile list on a real store: its rows per section, the row updates of store changes and the selection they
// keep, the search and tag filter, names, delete, the clipboard and drops, and the actions with sessions whose
// launchers only count. Every question is answered by the scripted prompter.
#include "TarnTunnel/mainwindow/ProfileListWidget.h"

#include "CoreDataExt/ContextHelpers.h"
#include "MiscWidgets/ActionRows.h"
#include "MiscWidgets/PasteboardTypes.h"
#include "Platform/ObjectStore/Errors.h"
#include "TarnTunnel/mainwindow/AppEvents.h"
#include "TarnTunnel/mainwindow/ProfileListModel.h"
#include "TarnTunnel/mainwindow/ProfileRowText.h"
#include "TarnTunnel/mainwindow/ProfilesMime.h"
#include "TarnTunnel/model/Localized.h"
#include "TarnTunnel/model/Paths.h"
#include "TarnTunnel/session/SessionContainer.h"
#include "TarnTunnel/session/SessionState.h"
#include "tests/TarnTunnel/model/ProfileFixture.h"
#include "tests/TarnTunnel/mainwindow/ShellHandler.h"
#include "tests/TarnTunnel/session/FakeLauncher.h"
#include "tests/support/Palettes.h"
#include "tests/support/ScriptedPrompter.h"
#include "tests/support/TestSupport.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QScrollBar>
#include <QSignalSpy>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QTest>
#include <QUrlQuery>

using namespace tarn;
using test::LauncherRecord;
using Kind = ProfileListModel::RowKind;

namespace {

// Runs three rounds of event handling, so that events posted while an earlier round is handled are
// delivered too. Merges from another context's save arrive this way. Each round also deletes
// objects scheduled with deleteLater, which processEvents alone does not do outside a running
// event loop.
void processEvents()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// --- section arithmetic ---

TEST(ProfileListArithmetic, RowsOfHeadersAndItems)
{
    // One table of section sizes, with the expected header rows and the expected (section, row)
    // pairs for every table row.
    struct Case
    {
        // Number of profile items in each section, in table order.
        std::vector<int> counts;
        std::vector<int> headers;   // headerRow of each section, then of one past the end
        std::vector<std::pair<int, int>> mapped; // sectionAndRow of rows 0 .. total
    };
    // Worked case {2, 3}: section 0's header is at 0 and its items at 1 and 2. Section 1's header
    // is at 0 + 1 + 2 = 3 and its items at 4 to 6, and 7 is one past the end. A header maps to row
    // 0 of its section and item i to row 1 + i. The past-the-end row maps to {0, 0}, as every
    // case's last entry shows, the empty table included.
    const Case cases[] = {
        {{}, {0}, {{0, 0}}},
        {{3}, {0, 4}, {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 0}}},
        {{2, 3}, {0, 3, 7}, {{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}, {1, 3}, {0, 0}}},
        {{0}, {0, 1}, {{0, 0}, {0, 0}}},
        {{1, 0}, {0, 2, 3}, {{0, 0}, {0, 1}, {1, 0}, {0, 0}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.counts));
        // The last expected header is one past the end, so headerRow of the section after the last
        // gives the table's total row count.
        for (int s = 0; s < int(c.headers.size()); ++s)
            EXPECT_EQ(ProfileListModel::headerRow(c.counts, s), c.headers[size_t(s)]) << "section " << s;
        for (int row = 0; row < int(c.mapped.size()); ++row)
            EXPECT_EQ(ProfileListModel::sectionAndRow(c.counts, row), c.mapped[size_t(row)]) << "row " << row;
        // An item's table row is its header's row plus one plus its index. In {2, 3}, item 2 of
        // section 1 is 3 + 1 + 2 = 6.
        for (int s = 0; s < int(c.counts.size()); ++s) {
            for (int i = 0; i < c.counts[size_t(s)]; ++i)
                EXPECT_EQ(ProfileListModel::tableRow(c.counts, {s, i}), c.headers[size_t(s)] + 1 + i);
        }
    }
}

// --- the list over a store ---

class ProfileListTest : public tarn::testing::ProfileStoreTest
{
protected:
    // Clears the clipboard after each test, so that a copy in one test cannot leave Paste enabled
    // at the start of another; ClipboardAndDrops expects it disabled.
    ~ProfileListTest() override { QGuiApplication::clipboard()->clear(); }

    // Builds the container, the list and a model tester, in that order. The list takes the
    // container by reference. The tester's Fatal mode aborts on any inconsistent model signal for
    // the rest of the test. Profiles saved before or after this call both reach the list, the
    // latter as store changes.
    void makeList()
    {
        container = std::make_unique<SessionContainer>(view(), test::fakeSessionFactory(records));
        list = std::make_unique<ProfileListWidget>(stack(), *container, events);
        tester = std::make_unique<QAbstractItemModelTester>(list->model(),
                                                            QAbstractItemModelTester::FailureReportingMode::Fatal);
        list->setStandaloneShortcuts(true);
        // A fixed size gives the scroll and visibility checks a known viewport.
        list->resize(360, 600);
        list->show();
    }

    // Adds a profile in the window's own context and saves it at once, so that the list sees it as
    // a store change.
    Profile *saved(const QString &name, bool pinned = false)
    {
        Profile *profile = addProfile(name);
        profile->setPinned(pinned);
        view().save();
        return profile;
    }

    // One text per row: a header as its kind, an item as its name.
    QStringList rows() const
    {
        QStringList texts;
        auto *model = list->model();
        for (int row = 0; row < model->rowCount(); ++row) {
            switch (model->kind(row)) {
            case Kind::item:
                texts.append(model->index(row).data().toString());
                break;
            case Kind::pinnedHeader:
                texts.append(QStringLiteral("[pinned]"));
                break;
            case Kind::unpinnedHeader:
                texts.append(QStringLiteral("[unpinned]"));
                break;
            case Kind::hiddenHeader:
                texts.append(QStringLiteral("[hidden]"));
                // Such a header stays in the model but is not drawn. Every rows() call therefore
                // also checks that the view hides it.
                EXPECT_TRUE(list->view()->isRowHidden(row));
                break;
            }
        }
        return texts;
    }
    QStringList selected() const { return tarn::testing::namesOf(list->selectedProfiles()); }
    // Resolves each name in the window's context and restores the selection by uuid, as the list
    // itself does after a change.
    void select(const QStringList &names)
    {
        QList<QUuid> ids;
        for (const auto &name : names)
            ids.append(Profile::named(name, &view())->uuid());
        list->restoreSelection(ids, 0);
    }
    // Dereferences the record without a check, so it is used only for profiles whose session
    // record exists.
    LauncherRecord &recordOf(const QString &name) { return *records.value(Profile::named(name, &view())->uuid()); }
    // Returns 0 for a name with no profile or no record. This covers header texts such as
    // "[hidden]" and profiles deleted earlier, so whole rows() lists can be counted.
    int launchesOf(const QString &name)
    {
        const Profile *profile = Profile::named(name, &view());
        const auto record = profile ? records.value(profile->uuid()) : nullptr;
        return record ? record->launches : 0;
    }
    // Deletes through the list's own question, answered Delete.
    void deleteThroughTheList(const QString &name)
    {
        // The answer is queued before the question is asked; 0 answers Delete. value() throws if
        // the profile has no row.
        prompter.answer(0);
        list->confirmDelete({list->rowOfProfile(Profile::named(name, &view())->uuid()).value()});
    }

    // Every question the list asks takes the next queued answer.
    test::ScriptedPrompter prompter;
    AppEvents events;
    // Launch counts per profile uuid, read back by recordOf and launchesOf.
    QHash<QUuid, std::shared_ptr<LauncherRecord>> records;
    // Declared in this order so that destruction runs the other way: the tester first, then the
    // list, then the container the list refers to.
    std::unique_ptr<SessionContainer> container;
    std::unique_ptr<ProfileListWidget> list;
    std::unique_ptr<QAbstractItemModelTester> tester;
};

TEST_F(ProfileListTest, SectionsAndHeaderKinds)
{
    makeList();
    // With no profiles there is no header at all.
    EXPECT_EQ(rows(), QStringList());
    saved(QStringLiteral("b"));
    saved(QStringLiteral("a"));
    // With only unpinned profiles, a single section is shown under a hidden header.
    EXPECT_EQ(rows(), (QStringList{"[hidden]", "a", "b"}));
    Profile *pinned = saved(QStringLiteral("p"), true);
    // One pinned profile brings in both headers, drawn.
    EXPECT_EQ(rows(), (QStringList{"[pinned]", "p", "[unpinned]", "a", "b"}));
    // Headers cannot be selected.
    EXPECT_FALSE(list->model()->flags(list->model()->index(0)) & Qt::ItemIsSelectable);
    view().deleteObject(Profile::named(QStringLiteral("a"), &view()));
    view().deleteObject(Profile::named(QStringLiteral("b"), &view()));
    view().save();
    // Once the unpinned section is empty, it and its header go.
    EXPECT_EQ(rows(), (QStringList{"[pinned]", "p"}));
    EXPECT_EQ(list->firstProfile(), pinned);
}

TEST_F(ProfileListTest, TheSectionHeadersReadOnTheListInLightAndDark)
{
    makeList();
    saved(QStringLiteral("a"));
    saved(QStringLiteral("p"), true);
    ASSERT_EQ(rows(), (QStringList{"[pinned]", "p", "[unpinned]", "a"}));
    test::underEachPalette([&](const test::NamedPalette &shown) {
        SCOPED_TRACE(shown.name);
        // The grab is in device pixels while visualRect is in logical ones, so the header's area
        // is scaled by the image's pixel ratio before measuring.
        const QImage drawing = list->view()->viewport()->grab().toImage();
        const qreal scale = drawing.devicePixelRatio();
        for (const int header : {0, 2}) {
            const QRect area = list->view()->visualRect(list->model()->index(header));
            ASSERT_FALSE(area.isEmpty());
            const QRect pixels(area.topLeft() * scale, area.size() * scale);
            // 4.5 is the WCAG minimum contrast ratio for normal text, checked for each header
            // against the palette's base colour.
            EXPECT_GE(test::strongestContrast(drawing, pixels, shown.palette.color(QPalette::Base)), 4.5) << header;
        }
    });
}

TEST_F(ProfileListTest, StoreChangesKeepTheSelection)
{
    for (const char *name : {"a", "b", "c", "d"})
        saved(QLatin1String(name));
    makeList();

    // Deleting the selected row selects the row now at its index.
    select({"b"});
    // b is at row 2 of [hidden] a b c d. After the delete, row 2 holds c.
    deleteThroughTheList(QStringLiteral("b"));
    EXPECT_EQ(rows(), (QStringList{"[hidden]", "a", "c", "d"}));
    EXPECT_EQ(selected(), QStringList{"c"});

    // Deleting the last row moves up.
    select({"d"});
    // d was at row 3 of [hidden] a c d. Row 3 no longer exists after the delete, so the row above
    // it, c, is taken.
    deleteThroughTheList(QStringLiteral("d"));
    EXPECT_EQ(selected(), QStringList{"c"});

    // Pasted rows become the selection.
    select({"a"});
    // Copy puts a's uuid on the clipboard, and Paste makes a duplicate named with the " Copy"
    // suffix.
    list->copy();
    list->paste();
    EXPECT_EQ(selected(), QStringList{"a Copy"});
    // The selection follows the uuid, so a later rename of the pasted copy keeps it selected under
    // the new name.
    Profile::named(QStringLiteral("a Copy"), &view())->setName(QStringLiteral("e"));
    view().save();
    EXPECT_EQ(selected(), QStringList{"e"});

    // Pinning moves the row to Pinned, which appears, and it stays selected.
    select({"c"});
    Profile::named(QStringLiteral("c"), &view())->setPinned(true);
    view().save();
    EXPECT_EQ(rows(), (QStringList{"[pinned]", "c", "[unpinned]", "a", "e"}));
    EXPECT_EQ(selected(), QStringList{"c"});

    // A rename that moves a row keeps it selected.
    select({"a"});
    Profile::named(QStringLiteral("a"), &view())->setName(QStringLiteral("z"));
    view().save();
    EXPECT_EQ(rows(), (QStringList{"[pinned]", "c", "[unpinned]", "e", "z"}));
    EXPECT_EQ(selected(), QStringList{"z"});

    // Unpinning the last pinned profile removes Pinned and hides the other header.
    Profile::named(QStringLiteral("c"), &view())->setPinned(false);
    view().save();
    EXPECT_EQ(rows(), (QStringList{"[hidden]", "c", "e", "z"}));

    // A change saved in another context arrives merged.
    auto other = stack().newContext();
    addProfile(QStringLiteral("d2"), QStringLiteral("example.org"), other.get());
    Profile::named(QStringLiteral("e"), other.get())->setName(QStringLiteral("b"));
    other->save();
    processEvents();
    EXPECT_EQ(rows(), (QStringList{"[hidden]", "b", "c", "d2", "z"}));
}

// Changes of hundreds of rows: neighbouring rows arrive as one insertion, the user's own arrivals become a
// selection of one range, and the selection follows its profiles through later changes that shift every row.
TEST_F(ProfileListTest, ChangesOfManyRowsArriveInRunsAndTheSelectionFollowsItsProfiles)
{
    // p00 to p09, zero-padded to two digits so that they sort in number order.
    for (int i = 0; i < 10; ++i)
        saved(QStringLiteral("p%1").arg(i, 2, 10, QLatin1Char('0')));
    makeList();
    select({"p02", "p03", "p05"});
    // Three-digit zero-padded names, e.g. ("a", 2) gives a000 and a001. The prefix decides where
    // the whole block sorts: "a" before the pN rows, "q" after them, "b" between a and m.
    const auto names = [](const QString &prefix, int count) {
        QStringList names;
        for (int i = 0; i < count; ++i)
            names.append(prefix + QStringLiteral("%1").arg(i, 3, 10, QLatin1Char('0')));
        return names;
    };

    // From elsewhere: 200 rows before, 200 after, a selected profile moved and another deleted.
    QSignalSpy inserts(list->model(), &QAbstractItemModel::rowsInserted);
    auto other = stack().newContext();
    for (const QString &name : names(QStringLiteral("a"), 200) + names(QStringLiteral("q"), 200))
        addProfile(name, QStringLiteral("example.org"), other.get());
    Profile::named(QStringLiteral("p03"), other.get())->setName(QStringLiteral("m"));
    other->deleteObject(Profile::named(QStringLiteral("p05"), other.get()));
    other->save();
    processEvents();
    // One hidden header, ten profiles less the deleted p05 (the renamed p03 still counts), plus
    // 400 new rows: 410.
    EXPECT_EQ(list->model()->rowCount(), 1 + 10 - 1 + 400);
    EXPECT_LE(inserts.size(), 3) << "one insertion per run of neighbouring rows";
    // p03 now sorts as m, and the deleted p05 leaves the selection. The remaining two read in
    // table order.
    EXPECT_EQ(selected(), (QStringList{"m", "p02"}));

    // The user's own 300 arrive as the selection, in one range.
    {
        // While this guard lives, changes saved are taken as the user's own, so their rows become
        // the selection when the save arrives.
        const ProfileListWidget::OwnChange change(*list);
        for (const QString &name : names(QStringLiteral("b"), 300))
            addProfile(name, QStringLiteral("example.org"));
        view().save();
    }
    EXPECT_EQ(selected(), names(QStringLiteral("b"), 300));
    // b000 to b299 sort between the a block and m, so they form one neighbouring run and one
    // selection range.
    EXPECT_EQ(list->selectionModel()->selection().size(), 1) << "one range for neighbouring rows";

    // From elsewhere again: every row shifts under rows inserted before them, and every other selected one goes.
    for (const QString &name : names(QStringLiteral("0"), 50))
        addProfile(name, QStringLiteral("example.org"), other.get());
    QStringList kept;
    const QStringList arrived = names(QStringLiteral("b"), 300);
    // Odd indexes are deleted, leaving b000, b002 and so on still selected with gaps between them.
    for (int i = 0; i < arrived.size(); ++i) {
        if (i % 2)
            other->deleteObject(Profile::named(arrived[i], other.get()));
        else
            kept.append(arrived[i]);
    }
    other->save();
    processEvents();
    EXPECT_EQ(selected(), kept);
    // After the shifts, rowOfProfile and profileAt must still agree for each kept profile.
    for (const QString &name : kept)
        EXPECT_EQ(list->model()->profileAt(list->rowOfProfile(Profile::named(name, &view())->uuid()).value())->name(),
                  name);
}

TEST_F(ProfileListTest, TheSingleSelectedProfileIsAnnounced)
{
    Profile *a = saved(QStringLiteral("a"));
    saved(QStringLiteral("b"));
    makeList();
    QSignalSpy announced(&events, &AppEvents::selectedProfileChanged);
    select({"a"});
    // Exactly one selected profile is announced by its uuid.
    ASSERT_FALSE(announced.isEmpty());
    EXPECT_EQ(announced.last().at(0).toUuid(), a->uuid());
    // More than one selected profile announces a null uuid, which lets the pane go.
    select({"a", "b"});
    EXPECT_TRUE(announced.last().at(0).toUuid().isNull());
    // A refetch announces again, here with nothing selected.
    list->setSearchText(QStringLiteral("b"));
    EXPECT_TRUE(announced.last().at(0).toUuid().isNull());
}

TEST_F(ProfileListTest, ShortcutsAndATagRenameKeepTheSelection)
{
    saved(QStringLiteral("a"));
    saved(QStringLiteral("b"));
    makeList();
    select({"b"});
    // A tag rename refetches, and the selection survives it.
    emit events.tagNameChanged();
    EXPECT_EQ(selected(), QStringList{"b"});

    // The window is made active and the view focused, so that the key clicks reach the list's
    // shortcuts.
    QApplication::setActiveWindow(list.get());
    list->view()->setFocus();
    QTest::keyClick(list->view(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(ProfilesMime::profileUUIDs(*QGuiApplication::clipboard()->mimeData()),
              QList<QUuid>{Profile::named(QStringLiteral("b"), &view())->uuid()});
    QTest::keyClick(list->view(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(selected(), QStringList{"b Copy"});
    // 1 cancels, so the Delete key only has to ask. The count shows that it asked once.
    prompter.answer(1);
    QTest::keyClick(list->view(), Qt::Key_Delete);
    EXPECT_EQ(prompter.questions().size(), 1u);
}

TEST_F(ProfileListTest, DeletingAcrossSectionsAndWithOnlyHeadersAbove)
{
    saved(QStringLiteral("p"), true);
    saved(QStringLiteral("u"));
    saved(QStringLiteral("v"));
    makeList();
    // The pinned row goes with its section: the row now at its index is taken.
    select({"p"});
    // Rows were [pinned] p [unpinned] u v. p at row 1 goes with both headers, and row 1 is then u.
    deleteThroughTheList(QStringLiteral("p"));
    EXPECT_EQ(rows(), (QStringList{"[hidden]", "u", "v"}));
    EXPECT_EQ(selected(), QStringList{"u"});
    // Without a selection the fallback is row 0, a header with nothing above it: nothing is selected.
    list->selectionModel()->clearSelection();
    deleteThroughTheList(QStringLiteral("v"));
    EXPECT_EQ(rows(), (QStringList{"[hidden]", "u"}));
    EXPECT_EQ(selected(), QStringList());
}

// A change that arrives from elsewhere leaves what the user chose under their hand: the selection, the scroll
// position, the information pane (no announcement) and so the target of Ctrl+Return and Delete.
TEST_F(ProfileListTest, AChangeFromElsewhereLeavesTheSelectionTheScrollAndThePane)
{
    for (int i = 1; i <= 30; ++i)
        saved(QStringLiteral("p%1").arg(i, 2, 10, QLatin1Char('0')));
    makeList();
    struct Case
    {
        const char *what;
        QString chosen;
        std::function<void()> change;
        QStringList selectedAfter; // the chosen profile's, or none once it is gone
    };
    // Wraps a change so that it runs in a fresh context, is saved there, and is merged into the
    // list before the checks.
    const auto inOtherContext = [this](const std::function<void(ostore::Context &)> &change) {
        return [this, change] {
            auto other = stack().newContext();
            change(*other);
            other->save();
            processEvents();
        };
    };
    const Case cases[] = {
        {"another context's save adds a profile below", "p02",
         inOtherContext([this](ostore::Context &other) {
             // "zz arrived" sorts after every pN and "00 arrived" before them, giving one case
             // below and one above the chosen row.
             addProfile(QStringLiteral("zz arrived"), QStringLiteral("example.org"), &other);
         }),
         {"p02"}},
        {"another context's save adds a profile above", "p03",
         inOtherContext([this](ostore::Context &other) {
             addProfile(QStringLiteral("00 arrived"), QStringLiteral("example.org"), &other);
         }),
         {"p03"}},
        {"a profile pinned elsewhere moves into a new Pinned section", "p04",
         inOtherContext([](ostore::Context &other) {
             // Pinning p29 brings in a Pinned header, p29 and a drawn Unpinned header, all above
             // p04.
             Profile::named(QStringLiteral("p29"), &other)->setPinned(true);
         }),
         {"p04"}},
        {"code saves a new profile on the window's own context", "p05",
         [this] {
             addProfile(QStringLiteral("zz scripted"));
             view().save();
         },
         {"p05"}},
        {"the chosen profile is renamed elsewhere and moves", "p06",
         inOtherContext([](ostore::Context &other) {
             Profile::named(QStringLiteral("p06"), &other)->setName(QStringLiteral("p99"));
         }),
         {"p99"}},
        {"the chosen profile is deleted elsewhere", "p07",
         inOtherContext([](ostore::Context &other) {
             other.deleteObject(Profile::named(QStringLiteral("p07"), &other));
         }),
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one list, so each starts scrolled to the top with its own profile
        // chosen.
        list->view()->verticalScrollBar()->setValue(0);
        select({c.chosen});
        const int scrolled = list->view()->verticalScrollBar()->value();
        const int shownAt = list->view()->visualRect(list->model()->indexOfProfile(Profile::named(c.chosen, &view())->uuid())).top();
        QSignalSpy announced(&events, &AppEvents::selectedProfileChanged);
        const QStringList before = rows();

        c.change();

        // Guards against a change that never reached the list, which would make every later check
        // pass vacuously.
        ASSERT_NE(rows(), before) << "the change did not arrive";
        EXPECT_EQ(selected(), c.selectedAfter);
        if (!c.selectedAfter.isEmpty() && c.selectedAfter.front() == c.chosen) {
            // Rows that come above it leave the chosen row where the user sees it (the list scrolls by whole rows,
            // and a section header is lower than a profile row: as near as a row allows).
            const QRect now = list->view()->visualRect(list->model()->indexOfProfile(Profile::named(c.chosen, &view())->uuid()));
            EXPECT_LT(std::abs(now.top() - shownAt), now.height()) << now.top() << " against " << shownAt;
        } else {
            // It moved or went: the view stays where it was.
            EXPECT_EQ(list->view()->verticalScrollBar()->value(), scrolled);
        }
        // Only the deleted case expects an announcement, and then exactly one, with a null uuid.
        if (c.selectedAfter.isEmpty()) {
            // Gone: the pane lets go of it, and no other profile takes its place.
            ASSERT_EQ(announced.size(), 1);
            EXPECT_TRUE(announced.last().at(0).toUuid().isNull());
            EXPECT_FALSE(list->deleteAction()->isEnabled());
        } else {
            EXPECT_TRUE(announced.isEmpty()) << "the pane was told of another profile";
        }
        // Ctrl+Return connects what is selected, nothing else; Delete asks about it.
        const int launches = c.selectedAfter.isEmpty() ? 0 : launchesOf(c.selectedAfter.front());
        // Counts before the trigger for every row text; header texts count 0.
        std::map<QString, int> others;
        for (const QString &row : rows())
            others[row] = launchesOf(row);
        list->toggleConnectAction()->trigger();
        for (const QString &row : rows()) {
            const bool chosen = !c.selectedAfter.isEmpty() && row == c.selectedAfter.front();
            // Only the selected row may gain a launch, and exactly one.
            EXPECT_EQ(launchesOf(row), others[row] + (chosen ? 1 : 0)) << qPrintable(row);
        }
        if (!c.selectedAfter.isEmpty()) {
            EXPECT_EQ(launchesOf(c.selectedAfter.front()), launches + 1);
            // 1 cancels, so the question is asked and the profile survives. The message must name
            // the selected profile.
            prompter.answer(1);
            list->deleteAction()->trigger();
            ASSERT_FALSE(prompter.questions().empty());
            EXPECT_TRUE(prompter.questions().back().alert.message.contains(c.selectedAfter.front()));
        }
    }
}

// The user's own paste and drop select what they made, though a change from elsewhere arrives in the same turn.
TEST_F(ProfileListTest, OnlyTheUsersOwnInsertionsBecomeTheSelection)
{
    saved(QStringLiteral("a"));
    saved(QStringLiteral("b"));
    makeList();
    select({"a"});
    list->copy();
    auto other = stack().newContext();
    // This save from another context is merged in the same event turn as the paste. It must not
    // join the selection.
    addProfile(QStringLiteral("0 elsewhere"), QStringLiteral("example.org"), other.get());
    other->save();
    list->paste();
    processEvents();
    EXPECT_EQ(selected(), QStringList{"a Copy"});

    auto data = std::unique_ptr<QMimeData>(ProfilesMime::mimeData({Profile::named(QStringLiteral("b"), &view())}));
    // A drop of copied data at row 0 selects its result the same way as a paste.
    EXPECT_TRUE(list->model()->dropMimeData(data.get(), Qt::CopyAction, 0, 0, {}));
    EXPECT_EQ(selected(), QStringList{"b Copy"});
}

// A context menu acts on its clicked row: when that row is deleted elsewhere while the menu is open, the menu's
// commands act on nothing, not on the selection.
TEST_F(ProfileListTest, AClickedRowDeletedWhileItsMenuIsOpenLeavesTheMenuNothingToActOn)
{
    for (const char *name : {"api", "db", "web"})
        saved(QLatin1String(name));
    makeList();
    select({"web"});
    const QRect rect =
        list->view()->visualRect(list->model()->indexOfProfile(Profile::named(QStringLiteral("db"), &view())->uuid()));
    bool ran = false;
    // The runner takes the built menu in place of showing it. aboutToShow is emitted by hand
    // because the menu never appears.
    list->setContextMenuRunner([&](QMenu &menu) {
        ran = true;
        emit menu.aboutToShow();
        auto other = stack().newContext();
        other->deleteObject(Profile::named(QStringLiteral("db"), other.get()));
        other->save();
        processEvents();
        list->connectAction()->trigger();
        // Unanswered: a question here fails the test.
        list->deleteAction()->trigger();
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, rect.center(), list->view()->viewport()->mapToGlobal(rect.center()));
    QCoreApplication::sendEvent(list->view()->viewport(), &event);
    ASSERT_TRUE(ran);
    // web, the selection, gets no launch. The menu's commands did not fall back to it once db was
    // gone.
    EXPECT_EQ(launchesOf(QStringLiteral("web")), 0);
    EXPECT_TRUE(prompter.questions().empty()) << "a delete was asked about another profile";
    EXPECT_NE(Profile::named(QStringLiteral("web"), &view()), nullptr);
    // The selection itself is untouched by the menu.
    EXPECT_EQ(selected(), QStringList{"web"});
}

TEST_F(ProfileListTest, Search)
{
    Profile *zurich = saved(QStringLiteral("Zürich office"));
    // A forwarding's bind port is searched, so "8443" finds this profile.
    addForwarding(zurich, 0)->setBindPort(8443);
    saved(QStringLiteral("Berlin office"));
    Profile *tagged = saved(QStringLiteral("Lab"));
    // Tag names are searched too: "staging" finds Lab.
    tagged->addTagsObject(addTag(QStringLiteral("staging")));
    // A name from a file may hold a line break; the search looks across it.
    saved(QStringLiteral("Night\nshift"));
    saved(QStringLiteral("Web (prod) v1.2"));
    view().save();
    makeList();

    struct Case
    {
        const char *text;
        QStringList rows;
    };
    // Words match in any order, with extra spaces between them ignored, and every word must match:
    // "office lab" finds nothing. "Zurich" finds "Zürich", so accents are ignored. "o+" finds
    // nothing, so the text is not read as a pattern. A line break in a name is shown as <U+000A>.
    const Case cases[] = {
        {"office   berlin", {"[hidden]", "Berlin office"}},
        {"8443", {"[hidden]", "Zürich office"}},
        {"staging", {"[hidden]", "Lab"}},
        {"office lab", {}},
        {"Zurich", {"[hidden]", "Zürich office"}},
        // What the user types is looked for as it stands, signs included.
        {"(", {"[hidden]", "Web (prod) v1.2"}},
        {"(prod)", {"[hidden]", "Web (prod) v1.2"}},
        {"v1.2", {"[hidden]", "Web (prod) v1.2"}},
        {"o+", {}},
        {"shift", {"[hidden]", "Night<U+000A>shift"}},
        {"night", {"[hidden]", "Night<U+000A>shift"}},
        {"", {"[hidden]", "Berlin office", "Lab", "Night<U+000A>shift", "Web (prod) v1.2", "Zürich office"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // Setting the field's text drives the search as typing does, and searchText reports it
        // back.
        list->searchField()->setText(QString::fromUtf8(c.text));
        EXPECT_EQ(list->searchText(), QString::fromUtf8(c.text));
        EXPECT_EQ(rows(), c.rows);
    }
    EXPECT_TRUE(prompter.questions().empty());
}

// Emptying the search from the program (New, Duplicate, a tag) takes the field's clear button away as typing does.
TEST_F(ProfileListTest, TheClearButtonGoesWithTheSearchText)
{
    saved(QStringLiteral("a"));
    makeList();
    // The line edit's own clear action, found by the object name Qt gives it. Its last associated
    // widget is the button drawn in the field.
    auto *clear = list->searchField()->findChild<QAction *>(QStringLiteral("_q_qlineeditclearaction"));
    ASSERT_NE(clear, nullptr);
    QWidget *button = clear->associatedObjects().isEmpty()
                          ? nullptr
                          : qobject_cast<QWidget *>(clear->associatedObjects().constLast());
    ASSERT_NE(button, nullptr);

    list->setSearchText(QStringLiteral("a"));
    // The button fades in and out, so both changes are waited for, not checked at once.
    EXPECT_TRUE(QTest::qWaitFor([&] { return button->isVisible(); }));
    list->setSearchText({});
    EXPECT_EQ(list->searchField()->text(), QString());
    // The button fades out, and is hidden once it has.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !button->isVisible(); }));
}

TEST_F(ProfileListTest, SearchAndTagFilter)
{
    Tag *tag = addTag(QStringLiteral("prod"));
    saved(QStringLiteral("one"))->addTagsObject(tag);
    saved(QStringLiteral("two"));
    Tag *other = addTag(QStringLiteral("dev"));
    saved(QStringLiteral("three"))->addTagsObject(other);
    view().save();
    makeList();

    // Choosing a tag limits the rows to profiles with that tag.
    emit events.selectedTagChanged(tag->uuid());
    EXPECT_EQ(rows(), (QStringList{"[hidden]", "one"}));
    list->setSearchText(QStringLiteral("t"));
    // A search looks past the tag filter: three (tagged dev) and two (untagged) both match "t".
    EXPECT_EQ(rows(), (QStringList{"[hidden]", "three", "two"}));
    list->setSearchText({});
    // Emptying the search brings the tag filter back.
    EXPECT_EQ(rows(), (QStringList{"[hidden]", "one"}));
    list->setSearchText(QStringLiteral("t"));
    // Choosing another tag empties both the search text and the field.
    emit events.selectedTagChanged(other->uuid());
    EXPECT_EQ(list->searchText(), QString());
    EXPECT_EQ(list->searchField()->text(), QString());
    EXPECT_EQ(rows(), (QStringList{"[hidden]", "three"}));
}

TEST_F(ProfileListTest, OneshotCompletion)
{
    saved(QStringLiteral("a"));
    makeList();
    QStringList seen;
    // The completion runs once, after the next refetch, and sees the search text that refetch
    // used.
    list->setOneshotRefetchCompletion([&] { seen.append(QStringLiteral("after ") + list->searchText()); });
    list->setSearchText(QStringLiteral("a"));
    EXPECT_EQ(seen, QStringList{"after a"});
    list->setOneshotRefetchCompletion([&] { seen.append(QStringLiteral("same")); });
    // The same text again causes no refetch. The completion is not run at once but on a later
    // event turn.
    list->setSearchText(QStringLiteral("a"));
    EXPECT_EQ(seen.size(), 1);
    processEvents();
    EXPECT_EQ(seen, (QStringList{"after a", "same"}));
}

TEST_F(ProfileListTest, NamesAndNotation)
{
    Profile *mine = saved(QStringLiteral("Mine"));
    saved(QStringLiteral("Other"));
    struct NameCase
    {
        QString name;
        bool ok;
        int code;
    };
    // The profile's own name is accepted, and so is another's name in a different case. An exact
    // match is refused with the conflict code, and an empty name with the blank code. A name of
    // spaces only is accepted. The recovery text is empty exactly when the name is accepted.
    const NameCase names[] = {
        {QStringLiteral("Mine"), true, 0},
        {QStringLiteral("other"), true, 0},
        {QStringLiteral("Other"), false, NameValidation::conflictCode},
        {QString(), false, NameValidation::blankCode},
        {QStringLiteral("   "), true, 0},
    };
    for (const auto &c : names) {
        SCOPED_TRACE(c.name.toStdString());
        const auto result = validateProfileName(c.name, *mine);
        EXPECT_EQ(result.ok, c.ok);
        EXPECT_EQ(result.code, c.code);
        EXPECT_EQ(result.recovery.isEmpty(), c.ok);
    }
    EXPECT_EQ(validateProfileName(QStringLiteral("Other"), *mine).description,
              localized("profile.name.conflict.alert.message"));

    struct HostCase
    {
        QString address;
        QString user;
        QString notation;
    };
    // Each field sits in its own isolate (FSI ... PDI), so that its direction cannot move the others.
    const HostCase hosts[] = {
        {QString(), QStringLiteral("ops"), QString()},
        {QStringLiteral("::1"), QString(), u"\u2068[::1]\u2069 : 22"_qs},
        {QStringLiteral("[::1]"), QString(), u"\u2068[::1]\u2069 : 22"_qs},
        {QStringLiteral("example.org"), QStringLiteral("ops"), u"\u2068ops\u2069@\u2068example.org\u2069 : 22"_qs},
        // A right-to-left override in the user would show "u22 : [1::]@b": it is written out instead.
        {QStringLiteral("::1"), u"u\u202eb"_qs, u"\u2068u<U+202E>b\u2069@\u2068[::1]\u2069 : 22"_qs},
        {u"host\nother"_qs, QStringLiteral("ops"), u"\u2068ops\u2069@\u2068host<U+000A>other\u2069 : 22"_qs},
    };
    for (const auto &c : hosts) {
        mine->setAddress(c.address);
        mine->setUser(c.user);
        mine->setPort(22);
        EXPECT_EQ(hostNotation(*mine), c.notation) << c.address.toStdString();
    }
}

TEST_F(ProfileListTest, RenameThroughTheEditor)
{
    saved(QStringLiteral("a"));
    saved(QStringLiteral("b"));
    makeList();
    select({"a"});
    // Renaming opens an in-place editor that can be found by its object name.
    list->rename();
    auto *editor = list->view()->findChild<QLineEdit *>(QStringLiteral("profileNameEditor"));
    ASSERT_TRUE(editor);
    // Refused: the notice, then the editor again with the refused text.
    prompter.answer(0);
    editor->setText(QStringLiteral("b"));
    QTest::keyClick(editor, Qt::Key_Return);
    processEvents();
    ASSERT_EQ(prompter.questions().size(), 1u);
    EXPECT_EQ(prompter.questions()[0].alert.message, localized("profile.name.conflict.alert.message"));
    // The refused editor is replaced, so the new one is looked up again. It holds the refused
    // text.
    editor = list->view()->findChild<QLineEdit *>(QStringLiteral("profileNameEditor"));
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->text(), u"b");
    // Escape keeps the old name.
    QTest::keyClick(editor, Qt::Key_Escape);
    processEvents();
    EXPECT_TRUE(Profile::named(QStringLiteral("a"), &view()));
    // Accepted: saved.
    list->rename();
    editor = list->view()->findChild<QLineEdit *>(QStringLiteral("profileNameEditor"));
    ASSERT_TRUE(editor);
    editor->setText(QStringLiteral("c"));
    QTest::keyClick(editor, Qt::Key_Return);
    processEvents();
    // An accepted rename is saved at once, leaving no pending changes, and the row moves to where
    // it sorts with its selection.
    EXPECT_FALSE(view().hasChanges());
    EXPECT_EQ(rows(), (QStringList{"[hidden]", "b", "c"}));
    EXPECT_EQ(selected(), QStringList{"c"});
}

// The user's own rename moves the row to where it sorts, and the view goes with it.
TEST_F(ProfileListTest, AnOwnRenameShowsTheRowWhereItSorts)
{
    for (int i = 1; i <= 40; ++i)
        saved(QStringLiteral("p%1").arg(i, 2, 10, QLatin1Char('0')));
    makeList();
    list->view()->verticalScrollBar()->setValue(0);
    select({"p01"});
    list->rename();
    auto *editor = list->view()->findChild<QLineEdit *>(QStringLiteral("profileNameEditor"));
    ASSERT_TRUE(editor);
    // "zz renamed" sorts after every pN, so the row moves to the end of the list. The check asks
    // that the view has brought it fully into the viewport.
    editor->setText(QStringLiteral("zz renamed"));
    QTest::keyClick(editor, Qt::Key_Return);
    processEvents();
    EXPECT_EQ(selected(), QStringList{"zz renamed"});
    const QRect shown =
        list->view()->visualRect(list->model()->indexOfProfile(Profile::named(QStringLiteral("zz renamed"), &view())->uuid()));
    EXPECT_TRUE(list->view()->viewport()->rect().contains(shown)) << "out of sight at " << shown.top();
}

TEST_F(ProfileListTest, Delete)
{
    for (const char *name : {"a", "b", "c"})
        saved(QLatin1String(name));
    Profile::named(QStringLiteral("c"), &view())->setIsDefaultProfile(true);
    saved(QStringLiteral(""));
    view().save();
    makeList();
    // rows: [pinned] c [unpinned] (nameless) a b

    // Cancel changes nothing; the question names the profile, or "this tunnel".
    prompter.answer(1);
    // Every question in this part is cancelled with 1, so all six rows remain.
    list->confirmDelete({list->rowOfProfile(Profile::named(QStringLiteral("a"), &view())->uuid()).value()});
    prompter.answer(1);
    // Row 3 is the nameless profile. Its question names it with the lowercase fallback text.
    list->confirmDelete({3});
    // The question counts what goes: the default profile is spared and headers are no profiles.
    prompter.answer(1);
    // Rows 1 and 4 are the default c and a. The default is spared, so the single-profile question
    // about a is asked.
    list->confirmDelete({1, 4});
    prompter.answer(1);
    // The headers and the default are skipped, leaving a and b. The question counts 2.
    list->confirmDelete({0, 1, 2, 4, 5});
    // A header and the default leave nothing to delete. No question is asked, and none was queued.
    list->confirmDelete({0, 1});
    ASSERT_EQ(prompter.questions().size(), 4u) << "nothing to delete, nothing asked";
    EXPECT_TRUE(prompter.questions()[0].alert.message.contains(u"“a”"));
    EXPECT_TRUE(prompter.questions()[1].alert.message.contains(localized("profile.name.fallback-tunnel").toLower()));
    EXPECT_EQ(prompter.questions()[2].alert.message,
              formatted(localized("profile.delete-single.alert.message"), {QStringLiteral("a")}));
    EXPECT_EQ(prompter.questions()[2].alert.informativeText, localized("profile.delete-single.alert.informative"));
    EXPECT_EQ(prompter.questions()[3].alert.message, formatted(localized("profile.delete-multiple.alert.message"), {2}));
    EXPECT_EQ(prompter.questions()[3].alert.informativeText,
              formatted(localized("profile.delete-multiple.alert.informative"), {2}));
    EXPECT_EQ(rows().size(), 6);

    // A profile saved above the rows while the question is open does not change which go; the default stays.
    prompter.answer([&](const Alert &) {
        auto other = stack().newContext();
        Profile *early = addProfile(QStringLiteral("0 early"), QStringLiteral("example.org"), other.get());
        early->setPinned(true);
        other->save();
        processEvents();
        return 0;
    });
    // The delete still takes a and b, the profiles those rows held when asked. The default c and
    // the nameless one stay.
    list->confirmDelete({1, 4, 5});
    EXPECT_EQ(rows(), (QStringList{"[pinned]", "0 early", "c", "[unpinned]", ""}));
}

TEST_F(ProfileListTest, ControlAndDirectionCharactersOfANameAreShownNotObeyed)
{
    const QString name = u"evil \u202egpj.exe\nsecond line"_qs;
    const QString shown = u"evil <U+202E>gpj.exe<U+000A>second line"_qs;
    Profile *profile = saved(name);
    makeList();
    const int row = list->rowOfProfile(profile->uuid()).value();

    // The row paints the shown text; renaming in place starts from the stored one.
    EXPECT_EQ(list->model()->index(row).data(Qt::DisplayRole).toString(), shown);
    // Editing starts from the stored name, the right-to-left override and line break included.
    EXPECT_EQ(list->model()->index(row).data(Qt::EditRole).toString(), name);

    // The delete question names it the same way.
    prompter.answer(1);
    list->confirmDelete({row});
    ASSERT_EQ(prompter.questions().size(), 1u);
    EXPECT_TRUE(prompter.questions()[0].alert.message.contains(shown));
    // The question shows the override as its code and never holds the character itself, so it
    // cannot reverse the text around it.
    EXPECT_FALSE(prompter.questions()[0].alert.message.contains(QChar(0x202e)));
}

TEST_F(ProfileListTest, ClipboardAndDrops)
{
    Tag *tag = addTag(QStringLiteral("prod"));
    saved(QStringLiteral("a"))->addTagsObject(tag);
    view().save();
    makeList();
    select({"a"});
    // Paste starts disabled because the clipboard was cleared after the previous test.
    EXPECT_FALSE(list->pasteAction()->isEnabled());
    list->copy();
    EXPECT_TRUE(list->pasteAction()->isEnabled());
    list->paste();
    EXPECT_EQ(rows(), (QStringList{"[hidden]", "a", "a Copy"}));
    EXPECT_EQ(selected(), QStringList{"a Copy"});

    // With a tag selected, pasted profiles get it.
    saved(QStringLiteral("b"));
    emit events.selectedTagChanged(tag->uuid());
    auto data = std::unique_ptr<QMimeData>(ProfilesMime::mimeData({Profile::named(QStringLiteral("b"), &view())}));
    // While a drag started from this list is running, its own data cannot be dropped back on it.
    list->model()->setDragging(true);
    EXPECT_FALSE(list->model()->canDropMimeData(data.get(), Qt::CopyAction, -1, -1, {}));
    list->model()->setDragging(false);
    EXPECT_TRUE(list->model()->dropMimeData(data.get(), Qt::CopyAction, 0, 0, {}));
    // With the tag filter on, b itself is hidden as untagged. The dropped copy took the tag and
    // shows. a Copy shows as a copy of the tagged a.
    EXPECT_EQ(rows(), (QStringList{"[hidden]", "a", "a Copy", "b Copy"}));
    EXPECT_EQ(selected(), QStringList{"b Copy"});

    // A foreign entry that is not an object is skipped; a payload that is no array is refused.
    QMimeData mixed;
    // The non-object entry 1 is skipped and the object becomes a profile named "new". The drop
    // succeeds and selects it.
    mixed.setData(PasteboardType::profiles, R"([1, {"name": "new", "address": "n.example.org", "forwardings": []}])");
    EXPECT_TRUE(list->model()->dropMimeData(&mixed, Qt::CopyAction, -1, -1, {}));
    EXPECT_EQ(selected(), QStringList{"new"});
    QMimeData bad;
    // A payload that is a single object rather than an array is refused as a whole.
    bad.setData(PasteboardType::profiles, R"({"name": "x"})");
    EXPECT_FALSE(list->model()->dropMimeData(&bad, Qt::CopyAction, -1, -1, {}));
}

TEST_F(ProfileListTest, ActionsFollowRowsEditingAndSessions)
{
    for (const char *name : {"a", "b", "c"})
        saved(QLatin1String(name));
    makeList();
    // With nothing selected, Copy and Connect are disabled. Connect All is enabled, and Disconnect
    // All is disabled while nothing is connected.
    EXPECT_FALSE(list->copyAction()->isEnabled());
    EXPECT_FALSE(list->connectAction()->isEnabled());
    EXPECT_TRUE(list->connectAllAction()->isEnabled());
    EXPECT_FALSE(list->disconnectAllAction()->isEnabled());

    select({"a", "b"});
    EXPECT_TRUE(list->copyAction()->isEnabled());
    EXPECT_TRUE(list->deleteAction()->isEnabled());
    // Rename needs exactly one selected profile.
    EXPECT_FALSE(list->renameAction()->isEnabled());
    EXPECT_TRUE(list->connectAction()->isEnabled());
    EXPECT_FALSE(list->disconnectAction()->isEnabled());
    // While the parent is editing, Copy and Delete are turned off.
    list->setParentInEditing(true);
    EXPECT_FALSE(list->copyAction()->isEnabled());
    EXPECT_FALSE(list->deleteAction()->isEnabled());
    list->setParentInEditing(false);

    // Toggle on a mixed selection connects only the idle ones.
    select({"a"});
    list->connectProfiles();
    EXPECT_TRUE(list->disconnectAction()->isEnabled());
    select({"a", "b"});
    // a is already connected and gets no second launch. Only the idle b is launched.
    list->toggleConnect();
    EXPECT_EQ(recordOf("a").launches, 1);
    EXPECT_EQ(recordOf("b").launches, 1);
    EXPECT_EQ(recordOf("c").launches, 0);

    // Right-click outside the selection: the menu acts on that row only.
    const int cRow = list->rowOfProfile(Profile::named(QStringLiteral("c"), &view())->uuid()).value();
    const QRect rect = list->view()->visualRect(list->model()->index(cRow));
    QStringList entries;
    list->setContextMenuRunner([&](QMenu &menu) {
        for (QAction *action : menu.actions())
            entries.append(action->isSeparator() ? QStringLiteral("|") : action->objectName());
        list->connectAction()->trigger();
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, rect.center(), list->view()->viewport()->mapToGlobal(rect.center()));
    QCoreApplication::sendEvent(list->view()->viewport(), &event);
    EXPECT_EQ(recordOf("c").launches, 1);
    EXPECT_EQ(recordOf("a").launches, 1);
    EXPECT_EQ(entries, (QStringList{"connectAction", "disconnectAction", "connectInTarnShellAction", "|",
                                    "copyProfilesAction", "pasteProfilesAction", "renameProfileAction", "|",
                                    "deleteProfilesAction"}));

    // No menu on a header or on empty space.
    entries.clear();
    // Pinning a makes row 0 a drawn [pinned] header. The point near the viewport's bottom edge
    // lies below the last row.
    Profile::named(QStringLiteral("a"), &view())->setPinned(true);
    view().save();
    for (const QPoint &point : {list->view()->visualRect(list->model()->index(0)).center(),
                                QPoint(5, list->view()->viewport()->height() - 3)}) {
        QContextMenuEvent outside(QContextMenuEvent::Mouse, point, list->view()->viewport()->mapToGlobal(point));
        QCoreApplication::sendEvent(list->view()->viewport(), &outside);
    }
    EXPECT_TRUE(entries.isEmpty());
}

TEST_F(ProfileListTest, TheContextMenuLeavesOutWhatTheRowCannotDo)
{
    saved(QStringLiteral("a"));
    saved(QStringLiteral("default"))->setIsDefaultProfile(true);
    view().save();
    makeList();
    QAction settings(QStringLiteral("Settings…")), duplicate(QStringLiteral("Duplicate")), pin(QStringLiteral("Pin")),
        exportProfiles(QStringLiteral("Export…"));
    settings.setObjectName(QStringLiteral("settings"));
    duplicate.setObjectName(QStringLiteral("duplicate"));
    pin.setObjectName(QStringLiteral("pin"));
    exportProfiles.setObjectName(QStringLiteral("export"));
    // Actions from the split view are inserted into the menu between the connect and edit groups.
    list->setSplitViewActions({&settings, &duplicate, &pin, &exportProfiles});
    const auto entriesOf = [&](const QString &name) {
        const QRect rect = list->view()->visualRect(list->model()->indexOfProfile(Profile::named(name, &view())->uuid()));
        // The menu is built for the point without being shown, and the test owns it.
        std::unique_ptr<QMenu> menu(list->contextMenuFor(rect.center()));
        QStringList entries;
        for (QAction *action : menu->actions())
            entries.append(action->isSeparator() ? QStringLiteral("|") : action->objectName());
        return entries.join(u' ');
    };
    const QString connects = QStringLiteral("connectAction disconnectAction connectInTarnShellAction | ");
    const QString edits = QStringLiteral("copyProfilesAction pasteProfilesAction renameProfileAction | export");
    EXPECT_EQ(entriesOf(QStringLiteral("a")),
              connects + QStringLiteral("settings duplicate pin | ") + edits + QStringLiteral(" | deleteProfilesAction"));
    // The default profile's menu leaves out Pin and the delete entry with its separator.
    EXPECT_EQ(entriesOf(QStringLiteral("default")), connects + QStringLiteral("settings duplicate | ") + edits);
    list->setParentInEditing(true);
    // While the parent is editing, the split-view actions and Delete are left out.
    EXPECT_EQ(entriesOf(QStringLiteral("a")), connects + edits);
}

TEST_F(ProfileListTest, AFailedSaveIsShownAndRolledBack)
{
    saved(QStringLiteral("a"));
    saved(QStringLiteral("b"));
    makeList();
    // Every save now fails with this error, so each change made through the list must be rolled
    // back.
    stack().store().setSaveHook([](sqlite3 *, const ostore::SaveNotification &) {
        throw ostore::StoreError(ostore::StoreError::SaveFailed, QStringLiteral("The disk is full."));
    });
    select({"a"});
    // The first answer confirms the delete and the second acknowledges the failure alert.
    prompter.answer(0); // Delete
    prompter.answer(0); // OK to the failure
    list->deleteSelection();
    ASSERT_EQ(prompter.questions().size(), 2u);
    // The failure is shown as a critical alert carrying the error's own message.
    EXPECT_EQ(prompter.questions()[1].alert.style, Alert::Style::critical);
    EXPECT_EQ(prompter.questions()[1].alert.message, u"The disk is full.");
    processEvents();
    // Once the events are processed, no unsaved change is left and both rows are back.
    EXPECT_FALSE(view().hasChanges());
    EXPECT_EQ(rows(), (QStringList{"[hidden]", "a", "b"}));

    // A paste that cannot be saved leaves nothing behind either.
    prompter.answer(0);
    list->copy();
    list->paste();
    processEvents();
    EXPECT_FALSE(view().hasChanges());
    EXPECT_EQ(rows(), (QStringList{"[hidden]", "a", "b"}));
    stack().store().setSaveHook({});
}

TEST_F(ProfileListTest, ConnectInTarnShellOpensEachURLOnlyWithAHandler)
{
    saved(QStringLiteral("a"));
    saved(QStringLiteral("b"))->setAddress(QStringLiteral("bad host"));
    saved(QStringLiteral("c"));
    view().save();
    makeList();
    test::URLCatcher catcher;
    select({"a", "b", "c"});
    // With no handler for the shell's URLs, the action is disabled and calling it opens nothing.
    EXPECT_FALSE(list->connectInTarnShellAction()->isEnabled());
    list->connectInTarnShell();
    EXPECT_TRUE(catcher.urls.isEmpty());

    {
        test::ScopedShellHandler handler;
        ASSERT_TRUE(handler.isRegistered());
        // Seen once the desktop's files have told of it.
        EXPECT_TRUE(test::waitUntil([this] { return list->connectInTarnShellAction()->isEnabled(); }));
        list->connectInTarnShell();
    }
    // b's address "bad host" yields no URL. a and c each open one, named in its query.
    ASSERT_EQ(catcher.urls.size(), 2);
    EXPECT_EQ(QUrlQuery(catcher.urls[0]).queryItemValue(QStringLiteral("name")), u"a");
    EXPECT_EQ(QUrlQuery(catcher.urls[1]).queryItemValue(QStringLiteral("name")), u"c");
}

TEST_F(ProfileListTest, ConnectAllFollowsTheSearch)
{
    for (const char *name : {"web one", "web two", "db"})
        saved(QLatin1String(name));
    makeList();
    list->setSearchText(QStringLiteral("web"));
    // Connect All acts on the rows the search leaves, so db is not launched.
    list->connectAll();
    EXPECT_EQ(recordOf("web one").launches, 1);
    EXPECT_EQ(recordOf("web two").launches, 1);
    EXPECT_EQ(recordOf("db").launches, 0);
}

// A start paints the list before the tunnels' sessions are made: each row then shows the mark of a tunnel that never
// connected, the mark its new session shows once made, and painting does not make them.
TEST_F(ProfileListTest, RowsPaintedBeforeTheSessionsAreMadeShowANewSessionsMark)
{
    saved(QStringLiteral("alpha"));
    saved(QStringLiteral("beta"));
    SessionContainer sessions(view());
    // A model without a widget, so that no painting beyond these reads takes place.
    ProfileListModel model(stack(), sessions);
    ASSERT_TRUE(model.refetch(std::nullopt));
    // The cache key of each item row's icon, read as a painted row would read it.
    const auto marks = [&] {
        QList<qint64> keys;
        for (int row = 0; row < model.rowCount(); ++row) {
            if (model.kind(row) == ProfileListModel::RowKind::item)
                keys.append(model.index(row).data(Qt::DecorationRole).value<QIcon>().cacheKey());
        }
        return keys;
    };
    const QList<qint64> before = marks();
    ASSERT_EQ(before.size(), 2);
    // Reading the icons must not make the sessions.
    EXPECT_FALSE(sessions.sessionsMade()) << "painting a row made the sessions";
    sessions.makeSessions();
    // After the sessions are made, the same icons come back, identical to the not-connected image.
    EXPECT_EQ(marks(), before);
    EXPECT_EQ(before.first(), image(SessionState::notConnected).cacheKey());
}

TEST_F(ProfileListTest, AFailingFirstFetchShowsItsAlertAndLeavesAnEmptyList)
{
    saved(QStringLiteral("a"));
    SessionContainer sessions(view());
    // The fetch hook throws on every fetch, so the first fetch fails.
    ProfileListModel model(stack(), sessions, nullptr, [](ostore::ResultsController &, const auto &) {
        throw ostore::StoreError(ostore::StoreError::OpenFailed, QStringLiteral("The store cannot be read."));
    });
    QAbstractItemModelTester modelTester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    prompter.answer(0);
    // The failed refetch returns false and shows the error's message in an alert, answered with 0.
    EXPECT_FALSE(model.refetch(std::nullopt));
    ASSERT_EQ(prompter.questions().size(), 1u);
    EXPECT_EQ(prompter.questions()[0].alert.message, u"The store cannot be read.");
    // The list is left empty, and the model tester has seen it stay consistent.
    EXPECT_EQ(model.rowCount(), 0);
}

} // namespace

