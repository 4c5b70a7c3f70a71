/*
 * Tests the identities preferences pane against the fixture's container and prompter. The fixture
 * builds the pane only after replacing the global identity file chooser with a closure that hands
 * out one queued answer. It tears the pane down before clearing that chooser. Tests change the
 * container, select rows, call the pane's actions or send real context-menu and key events, and
 * check the model, the selection and the alerts the prompter recorded. For "show in file manager",
 * a private session bus carries a fake file manager, and a URL handler captures what the desktop
 * would have opened.
 */
#include "PreferencesFixture.h"
#include "SessionBus.h"
#include "MenuKeys.h"
#include "TestSupport.h"

#include "TarnTunnel/model/Localized.h"
#include "TarnTunnel/shell/IdentitiesModel.h"
#include "TarnTunnel/shell/IdentitiesPreferencesPane.h"

#include <QAbstractItemModelTester>
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDBusConnection>
#include <QDesktopServices>
#include <QFile>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMenu>
#include <QProcess>
#include <QScrollBar>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace tarn;
using Kind = AppGroupContainer::IdentityKind;

// The desktop's file manager as a private bus sees it: it records what it was asked to show.
class FakeFileManager : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public:
    // Each ShowItems call appends its whole URI list as one entry, so a test can check both how
    // many calls came and what each one carried.
    QList<QStringList> shown;

public Q_SLOTS:
    // Exported by ExportAllSlots under the slot's own name, so the name and argument types must
    // match the FileManager1 method. The startup id can only be checked here, since the call
    // arrives over the bus.
    void ShowItems(const QStringList &uris, const QString &startupId)
    {
        EXPECT_TRUE(startupId.isEmpty());
        shown.append(uris);
    }
};

// What the desktop was asked to open instead.
class OpenedUrls : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> urls;

public Q_SLOTS:
    // Registered by slot name through QDesktopServices::setUrlHandler, so renaming this slot
    // silently breaks the capture.
    void open(const QUrl &url) { urls.append(url); }
};

namespace {

class IdentitiesPaneTest : public tarn::testing::PreferencesFixture
{
protected:
    QString sources = folder(u"sources"_qs);
    QStringList chooserAnswer; // what the next import chooses; empty: cancelled
    // Counts chooser calls, so a test can tell an import that asked and was cancelled from one
    // that never asked.
    int choosers = 0;
    std::unique_ptr<IdentitiesPreferencesPane> pane;

    IdentitiesPaneTest()
    {
        // std::exchange returns the queued answer and leaves it empty, so each answer is used once
        // and a later import with no new answer acts as cancelled.
        AppGroupContainer::setIdentityFileChooser([this](const AppGroupContainer::IdentityPanel &, QObject *window) {
            ++choosers;
            EXPECT_TRUE(window);
            return std::exchange(chooserAnswer, {});
        });
        pane = std::make_unique<IdentitiesPreferencesPane>(container);
        pane->resize(600, 300);
        // Shown so that visualRect, rendering and keyboard focus work on real geometry.
        pane->show();
    }
    ~IdentitiesPaneTest() override
    {
        // The pane goes first, while the closure capturing this fixture is still valid; clearing
        // the chooser afterwards keeps later tests from calling into a destroyed fixture.
        pane.reset();
        AppGroupContainer::setIdentityFileChooser({});
    }

    // A private key made by ssh-keygen (with its .pub beside it, which is not imported).
    QString key(const QString &name)
    {
        const QString path = sources + u'/' + name;
        QProcess keygen;
        // An empty -N gives a key without passphrase, and -C puts the name in the comment. -f
        // writes both path and path.pub. The test waits up to 20000 ms.
        keygen.start(u"ssh-keygen"_qs, {u"-q"_qs, u"-t"_qs, u"ed25519"_qs, u"-N"_qs, QString(), u"-C"_qs, name,
                                         u"-f"_qs, path});
        EXPECT_TRUE(keygen.waitForFinished(20000));
        EXPECT_EQ(keygen.exitCode(), 0) << keygen.readAllStandardError().toStdString();
        return path;
    }
    // A plain file standing for a key where the content does not matter.
    QString file(const QString &name)
    {
        const QString path = sources + u'/' + name;
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not a real key\n");
        return path;
    }
    void importKeys(const QStringList &paths)
    {
        QString error;
        container.importIdentityFiles(Kind::privateKey, paths, &error);
        // An ASSERT in a void helper returns only from the helper, so the calling test goes on
        // after a failed import.
        ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    }
    QStringList names()
    {
        QStringList list;
        for (int row = 0; row < pane->model()->rowCount(); ++row)
            list.append(pane->model()->index(row, IdentitiesModel::nameColumn).data().toString());
        return list;
    }
    QStringList selectedNames()
    {
        QStringList list;
        for (int row : pane->selectedRows())
            list.append(pane->model()->index(row, IdentitiesModel::nameColumn).data().toString());
        return list;
    }
    void select(const QList<int> &rows)
    {
        QItemSelection selection;
        // Spans columns 0 to 2 of each row. With ClearAndSelect, an empty list clears the
        // selection.
        for (int row : rows)
            selection.select(pane->model()->index(row, 0), pane->model()->index(row, 2));
        pane->tableView()->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    }
    // Right-clicks `row` and picks the menu entry that reads `title`.
    void rightClickAndPick(int row, const QString &title)
    {
        bool picked = false;
        // Stands in for running the menu. It checks the entries' keys and triggers the first
        // action whose text without mnemonic matches. If none matches, picked stays false and the
        // failure is reported below.
        pane->setContextMenuRunner([&](QMenu &menu) {
            EXPECT_EQ(test::menuKeyProblems(menu.actions()), QStringList()) << "each entry has a key of its own";
            for (QAction *action : menu.actions()) {
                if (withoutMnemonic(action->text()) == title) {
                    picked = true;
                    action->trigger();
                    return;
                }
            }
        });
        QTableView *table = pane->tableView();
        const QPoint pos = table->visualRect(pane->model()->index(row, 0)).center();
        // sendEvent delivers synchronously, so the runner has already run when it is reset on the
        // next lines. It must be reset because it captures the local picked by reference.
        QContextMenuEvent event(QContextMenuEvent::Mouse, pos, table->viewport()->mapToGlobal(pos));
        QApplication::sendEvent(table->viewport(), &event);
        pane->setContextMenuRunner({});
        EXPECT_TRUE(picked) << title.toStdString();
    }
};

TEST_F(IdentitiesPaneTest, TheTableShowsNameKindAndLocationAndFollowsReloads)
{
    // Fatal mode aborts at the first inconsistency the model reports while the imports change its
    // rows.
    QAbstractItemModelTester tester(pane->model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_EQ(pane->model()->rowCount(), 0);
    importKeys({key(u"id_work"_qs)});
    QString error;
    container.importIdentityFiles(Kind::certificate, {file(u"id_work-cert.pub"_qs)}, &error);
    // The certificate import's error is not checked; this row count catches a failure.
    ASSERT_EQ(pane->model()->rowCount(), 2);
    EXPECT_EQ(pane->model()->headerData(0, Qt::Horizontal).toString(), u"Name"_qs);
    EXPECT_EQ(pane->model()->headerData(1, Qt::Horizontal).toString(), u"Kind"_qs);
    EXPECT_EQ(pane->model()->headerData(2, Qt::Horizontal).toString(), u"Location"_qs);
    const QModelIndex key = pane->model()->index(0, 0);
    EXPECT_EQ(key.data().toString(), u"id_work"_qs);
    EXPECT_EQ(key.siblingAtColumn(1).data().toString(), u"Private Key"_qs);
    EXPECT_TRUE(key.siblingAtColumn(2).data().toString().endsWith(u"/id_work"_qs));
    EXPECT_EQ(pane->model()->index(1, 1).data().toString(), u"Certificate"_qs);
}

TEST_F(IdentitiesPaneTest, ALocationTooLongForItsColumnKeepsTheFilesName)
{
    importKeys({key(u"id_deploy_one"_qs), key(u"id_deploy_two"_qs)});
    ASSERT_EQ(pane->model()->rowCount(), 2);
    // Narrows the pane so the location column is shorter than the path, as the EXPECT_LT in cell
    // confirms.
    pane->resize(480, 300);
    QTableView &table = *pane->tableView();
    for (const qreal scale : {1.0, 2.0}) {
        SCOPED_TRACE(scale);
        // At scale 2 the image has twice the viewport's pixels, so each logical cell rectangle is
        // multiplied by scale to cut out the same cell.
        QImage drawing(table.viewport()->size() * scale, QImage::Format_ARGB32_Premultiplied);
        drawing.setDevicePixelRatio(scale);
        table.viewport()->render(&drawing);
        // The two paths differ only in their last letters: the text of the cells (each pixel unlike the cell's
        // ground, rows alternate their grounds) differs only where those show.
        const auto cell = [&](int row) {
            const QRect area = table.visualRect(pane->model()->index(row, IdentitiesModel::locationColumn));
            EXPECT_LT(area.width(), table.fontMetrics().horizontalAdvance(
                                        pane->model()->index(row, IdentitiesModel::locationColumn).data().toString()))
                << "the path is cut";
            const QImage pixels = drawing.copy(QRect(area.topLeft() * scale, area.size() * scale));
            QImage text(pixels.size(), QImage::Format_Mono);
            for (int y = 0; y < pixels.height(); ++y)
                for (int x = 0; x < pixels.width(); ++x)
                    text.setPixel(x, y, pixels.pixel(x, y) == pixels.pixel(0, 0) ? 0 : 1);
            return text;
        };
        // Clears the selection so no highlight changes the ground of either row.
        select({});
        // If the elision hid the ends of both paths, the two masks would be equal. They differ
        // only if the file names show.
        EXPECT_NE(cell(0), cell(1));
    }
}

TEST_F(IdentitiesPaneTest, ImportSelectsTheNewEntriesAndCancelKeepsTheSelection)
{
    QStringList many;
    for (int i = 0; i < 30; ++i)
        many.append(file(u"id_%1"_qs.arg(i, 2, 10, QLatin1Char('0'))));
    importKeys(many);
    select({3, 4});
    // Starting at the top makes a later scroll bar value above 0 show that the import scrolled.
    pane->tableView()->scrollToTop();

    // Two keys whose names sort last: both selected, the table scrolled to the first.
    chooserAnswer = {key(u"zz_deploy"_qs), key(u"zz_backup"_qs)};
    pane->importPrivateKeys();
    EXPECT_EQ(choosers, 1);
    // zz_backup comes first although it was chosen second: the names are read in row order.
    EXPECT_EQ(selectedNames(), (QStringList{u"zz_backup"_qs, u"zz_deploy"_qs}));
    // Finds the row of the copy of zz_deploy, the first path chosen, inside the container's
    // private key folder.
    const QModelIndex first = pane->model()->index(pane->model()->rowOf(QUrl::fromLocalFile(
                                                       container.privateKeyURL().toLocalFile() + u"/zz_deploy"_qs)),
                                                   0);
    ASSERT_TRUE(first.isValid());
    EXPECT_TRUE(pane->tableView()->viewport()->rect().intersects(pane->tableView()->visualRect(first)));
    EXPECT_GT(pane->tableView()->verticalScrollBar()->value(), 0);
    EXPECT_TRUE(prompter.questions().empty());

    // Cancelled: the selection as before, although the list was reloaded under it.
    select({1, 5});
    // chooserAnswer was emptied by the previous import, so this chooser call cancels.
    pane->importCertificates();
    EXPECT_EQ(choosers, 2);
    EXPECT_EQ(selectedNames(), (QStringList{u"id_01"_qs, u"id_05"_qs}));
}

TEST_F(IdentitiesPaneTest, AFailedImportShowsItsReasonAndKeepsTheFilesCopiedBefore)
{
    const QString fifo = sources + u"/agent_pipe"_qs;
    // A FIFO cannot be imported as a file, so the import stops there. id_first is already copied
    // and id_never is never reached.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    chooserAnswer = {file(u"id_first"_qs), fifo, file(u"id_never"_qs)};
    // Queued before the call because the alert is asked while importPrivateKeys runs.
    prompter.answer(0);
    pane->importPrivateKeys();
    ASSERT_EQ(prompter.questions().size(), 1u);
    const Alert &alert = prompter.questions()[0].alert;
    EXPECT_EQ(alert.style, Alert::Style::critical);
    EXPECT_TRUE(alert.message.contains(u"agent_pipe"_qs)) << alert.message.toStdString();
    EXPECT_FALSE(prompter.questions()[0].hadWindow) << "shown in the foreground";
    EXPECT_EQ(names(), QStringList{u"id_first"_qs});
}

TEST_F(IdentitiesPaneTest, DeleteAsksThenSelectsTheRowThatTookThePlace)
{
    importKeys({file(u"a"_qs), file(u"b"_qs), file(u"c"_qs), file(u"d"_qs)});

    // One row: its name in the question, the destructive form (Return and Escape cancel).
    select({1});
    prompter.answer(0);
    pane->deleteIdentities();
    ASSERT_EQ(prompter.questions().size(), 1u);
    const Alert &single = prompter.questions()[0].alert;
    EXPECT_EQ(single.message, u"Are you sure you want to delete “b”?"_qs);
    EXPECT_EQ(single.informativeText, u"This identity will be deleted immediately. You can’t undo this action."_qs);
    EXPECT_EQ(single.buttons.at(0).text, u"&Delete"_qs);
    EXPECT_EQ(single.buttons.at(0).shortcut, QKeySequence(Qt::CTRL | Qt::Key_D));
    // Both default and escape point at button 1, the cancel button, so Return and Escape never
    // delete.
    EXPECT_EQ(single.defaultButton, 1);
    EXPECT_EQ(single.escapeButton, 1);
    EXPECT_EQ(names(), (QStringList{u"a"_qs, u"c"_qs, u"d"_qs}));
    // After b is removed from row 1, c moves into row 1 and is selected.
    EXPECT_EQ(selectedNames(), QStringList{u"c"_qs});
    EXPECT_FALSE(QFile::exists(container.privateKeyURL().toLocalFile() + u"/b"_qs));

    // Cancel (what Return answers): nothing deleted.
    select({0, 2});
    // Button 1 is cancel, so nothing is deleted.
    prompter.answer(1);
    pane->deleteIdentities();
    EXPECT_EQ(prompter.questions()[1].alert.message, u"Are you sure you want to delete the 2 selected identities?"_qs);
    EXPECT_EQ(prompter.questions()[1].alert.informativeText,
              u"2 identities will be deleted immediately. You can’t undo this action."_qs);
    EXPECT_EQ(names().size(), 3);

    // The last row: the new last row is selected.
    select({2});
    prompter.answer(0);
    pane->deleteIdentities();
    EXPECT_EQ(names(), (QStringList{u"a"_qs, u"c"_qs}));
    EXPECT_EQ(selectedNames(), QStringList{u"c"_qs});

    // Every row: no selection.
    select({0, 1});
    prompter.answer(0);
    pane->deleteIdentities();
    EXPECT_TRUE(names().isEmpty());
    EXPECT_TRUE(pane->selectedRows().isEmpty());

    // Nothing to act on: no question.
    pane->deleteIdentities();
    // The count stays at 4, so an empty selection asks nothing.
    EXPECT_EQ(prompter.questions().size(), 4u);
}

TEST_F(IdentitiesPaneTest, TheRightClickedRowOutsideTheSelectionIsTheOnlyOneDeleted)
{
    importKeys({file(u"a"_qs), file(u"b"_qs), file(u"c"_qs), file(u"d"_qs)});
    select({0, 1});
    prompter.answer(0);
    // Rows 0 and 1 are selected, but the click on row 3 lies outside that selection, so only d is
    // asked about.
    rightClickAndPick(3, u"Delete"_qs);
    ASSERT_EQ(prompter.questions().size(), 1u);
    EXPECT_EQ(prompter.questions()[0].alert.message, u"Are you sure you want to delete “d”?"_qs);
    EXPECT_EQ(names(), (QStringList{u"a"_qs, u"b"_qs, u"c"_qs}));

    // The Delete key works on the selection.
    select({1});
    // The key only reaches the table once the window is active and the table has focus.
    ASSERT_TRUE(QTest::qWaitForWindowActive(pane.get()));
    pane->tableView()->setFocus();
    prompter.answer(0);
    QTest::keyClick(pane->tableView(), Qt::Key_Delete);
    EXPECT_EQ(names(), (QStringList{u"a"_qs, u"c"_qs}));
}

TEST_F(IdentitiesPaneTest, AnEntryWithoutANameIsAskedAboutWithEmptyTexts)
{
    importKeys({file(u"a"_qs)});
    auto entries = container.identities();
    // Removing the name from the stored entry leaves both question texts empty, as checked below.
    entries[0].remove(QLatin1String(AppGroupContainer::nameKey));
    container.setIdentities(entries);
    select({0});
    prompter.answer(1);
    pane->deleteIdentities();
    ASSERT_EQ(prompter.questions().size(), 1u);
    EXPECT_TRUE(prompter.questions()[0].alert.message.isEmpty());
    EXPECT_TRUE(prompter.questions()[0].alert.informativeText.isEmpty());
}

TEST_F(IdentitiesPaneTest, ShowInFileManagerAsksTheFileManagerElseOpensTheFolder)
{
    // A private bus keeps the fake file manager off the desktop's real session.
    test::SessionBus bus;
    ASSERT_TRUE(bus.isRunning()) << bus.errorString().toStdString();
    importKeys({file(u"a"_qs), file(u"b"_qs), file(u"c"_qs)});
    pane->setBus(bus.connection(u"tarn-test-pane"_qs));
    OpenedUrls opened;
    // file URLs now go to opened instead of launching an application.
    QDesktopServices::setUrlHandler(u"file"_qs, &opened, "open");

    // No file manager on the bus: the folder of the first file opens.
    select({2, 0});
    pane->showInFileManager();
    ASSERT_TRUE(test::waitUntil([&] { return !opened.urls.isEmpty(); }));
    EXPECT_EQ(opened.urls, QList<QUrl>{container.privateKeyURL().adjusted(QUrl::StripTrailingSlash)});

    FakeFileManager manager;
    QDBusConnection service = bus.connection(u"tarn-test-file-manager"_qs);
    ASSERT_TRUE(service.registerService(u"org.freedesktop.FileManager1"_qs));
    // ExportAllSlots makes ShowItems callable as a bus method.
    ASSERT_TRUE(service.registerObject(u"/org/freedesktop/FileManager1"_qs, &manager, QDBusConnection::ExportAllSlots));
    pane->showInFileManager();
    ASSERT_TRUE(test::waitUntil([&] { return !manager.shown.isEmpty(); }));
    const QString keys = container.privateKeyURL().toLocalFile();
    // a comes before c although row 2 was selected first, so the URIs are sent in row order.
    EXPECT_EQ(manager.shown.front(), (QStringList{QUrl::fromLocalFile(keys + u"/a"_qs).toString(),
                                                  QUrl::fromLocalFile(keys + u"/c"_qs).toString()}));
    // Lets any late fallback open arrive before the count is checked.
    test::processEvents();
    EXPECT_EQ(opened.urls.size(), 1) << "nothing opened besides";
    // Removed so the handler does not outlive the local OpenedUrls.
    QDesktopServices::unsetUrlHandler(u"file"_qs);
}

} // namespace

#include "IdentitiesPaneTest.moc"
