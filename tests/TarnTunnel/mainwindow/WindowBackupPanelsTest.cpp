/*
 * Tests the window's backup panels: the save panel proposed for an export, the open panel and
 * duplicate question for an import, the result alerts, and the progress window for long runs that
 * finish, are cancelled or are given up. File panels are answered by a hook installed with
 * test::whenModalShows before the call that opens them. Alerts are answered in order through the
 * ScriptedPrompter, which keeps each question asked. WatchedProgressPanels replaces the file
 * panels with a fixed path and records each counted progress value, so tests can check that values
 * only rise and end at the full count. The store is checked in the window's context and again
 * after reopen().
 */
#include "TarnTunnel/mainwindow/WindowBackupPanels.h"

#include "ModalDialogs.h"
#include "ScriptedPrompter.h"
#include "TarnTunnel/mainwindow/BackupProgressDialog.h"
#include "TarnTunnel/mainwindow/ImportingAlertDialog.h"
#include "TarnTunnel/model/Localized.h"
#include "tests/TarnTunnel/model/BackupRuns.h"
#include "tests/TarnTunnel/model/ProfileFixture.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <set>

using namespace tarn;
using namespace tarn::testing;

namespace {

// What the file panel showed while it ran.
struct PanelSeen
{
    // Stays false if no QFileDialog ran, so tests assert it before trusting the other fields.
    bool open = false;
    QFileDialog::AcceptMode mode = QFileDialog::AcceptOpen;
    QStringList filters;
    QString defaultSuffix;
    QString proposedName;
    QString fileNameLabel;
    bool showsHidden = false;
    Qt::WindowModality modality = Qt::NonModal;
    QWidget *parent = nullptr;
};

// Once the panel runs and is active, records it and answers it: `fileName` typed and accepted, or cancelled when
// none.
void answerPanel(PanelSeen &seen, std::optional<QString> fileName)
{
    // The panel's fields are captured by reference, so `seen` must outlive the call that opens the
    // panel; `fileName` is copied into the hook.
    test::whenModalShows([&seen, fileName](QDialog &dialog) {
        auto *panel = qobject_cast<QFileDialog *>(&dialog);
        // Other modal dialogs are ignored here and left to the code that handles them.
        if (!panel)
            return;
        seen.open = true;
        seen.mode = panel->acceptMode();
        seen.filters = panel->nameFilters();
        seen.defaultSuffix = panel->defaultSuffix();
        seen.fileNameLabel = panel->labelText(QFileDialog::FileName);
        seen.showsHidden = panel->filter().testFlag(QDir::Hidden);
        seen.modality = panel->windowModality();
        seen.parent = panel->parentWidget();
        // The edit is looked up by its object name in the panel's widgets; if it is not found,
        // proposedName stays empty and the panel is rejected even when a name was given.
        auto *edit = panel->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        seen.proposedName = edit ? edit->text() : QString();
        if (fileName && edit) {
            // The edit already holds the proposed name, so without clearing it the typed text
            // would be added to that name.
            edit->clear();
            QTest::keyClicks(edit, *fileName);
            // QFileDialog hides accept(); through QDialog it still reaches the panel's own check.
            dialog.accept();
        } else {
            dialog.reject();
        }
    });
}

// A fresh window, panels and temporary folder are built for every test, so no panel, file or
// answer carries over between tests.
class WindowBackupPanelsTest : public ProfileStoreTest
{
protected:
    WindowBackupPanelsTest()
    {
        // The window is shown so that window-modal panels and alerts have a visible parent. The
        // current directory is set to the temporary folder, so anything written relative to it
        // lands there.
        window.resize(700, 500);
        window.show();
        QDir::setCurrent(folder.path());
    }

    // Declared before `panels`, which takes its address, so the window is built first and
    // destroyed after the panels.
    QWidget window;
    WindowBackupPanels panels{&window};
    QTemporaryDir folder;
    // Each expected alert needs an answer(0) given before it, and questions() lists every alert
    // asked together with its window.
    test::ScriptedPrompter prompts;
};

} // namespace

TEST_F(WindowBackupPanelsTest, TheExportPanelProposesTheNameAndGivesTheChosenFile)
{
    struct Case
    {
        const char *name;
        std::optional<QString> typed;
        std::optional<QString> chosen;
    };
    // When a name is typed without the extension, the panel's default suffix adds it, so "home"
    // comes back as "home.tarnssh". A cancelled panel gives no file.
    const Case cases[] = {
        {"a name with the extension", u"work.tarnssh"_qs, u"work.tarnssh"_qs},
        {"a name without it", u"home"_qs, u"home.tarnssh"_qs},
        {"cancelled", std::nullopt, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PanelSeen seen;
        // The full path is typed so that the chosen file is in the temporary folder, whichever
        // directory the panel opened in.
        answerPanel(seen, c.typed ? std::optional<QString>(folder.filePath(*c.typed)) : std::nullopt);
        // The argument becomes the proposed name with ".tarnssh" added, giving "2024-05-06
        // 07:08:09.tarnssh".
        const std::optional<QString> chosen = panels.chooseExportFile(u"2024-05-06 07:08:09"_qs);
        ASSERT_TRUE(seen.open);
        EXPECT_EQ(seen.mode, QFileDialog::AcceptSave);
        EXPECT_EQ(seen.filters, QStringList{u"*.tarnssh"_qs});
        EXPECT_EQ(seen.defaultSuffix, u"tarnssh"_qs);
        EXPECT_EQ(seen.proposedName, u"2024-05-06 07:08:09.tarnssh"_qs);
        EXPECT_EQ(seen.fileNameLabel, localized("profile.export.panel.label"));
        EXPECT_TRUE(seen.showsHidden);
        EXPECT_EQ(seen.modality, Qt::WindowModal);
        EXPECT_EQ(seen.parent, &window);
        EXPECT_EQ(chosen, c.chosen ? std::optional<QString>(folder.filePath(*c.chosen)) : std::nullopt);
    }
}

TEST_F(WindowBackupPanelsTest, AnImportThroughTheWindowAsksInItsDialogsAndShowsTheOutcome)
{
    Profile *stored = addProfile(QStringLiteral("stored"), QStringLiteral("old.example.org"));
    view().save();
    // The first entry has the stored profile's uuid, so it is a duplicate to replace. The second
    // has no uuid and is added. That gives "1 item was added, 1 item was replaced."
    const QJsonArray entries{
        QJsonObject{{QStringLiteral("uuid"), stored->uuid().toString(QUuid::WithoutBraces)},
                    {QStringLiteral("name"), QStringLiteral("stored")},
                    {QStringLiteral("address"), QStringLiteral("new.example.org")},
                    {QStringLiteral("forwardings"), QJsonArray{}}},
        QJsonObject{{QStringLiteral("name"), QStringLiteral("added")},
                    {QStringLiteral("address"), QStringLiteral("added.example.org")},
                    {QStringLiteral("forwardings"), QJsonArray{}}}};
    QFile file(folder.filePath(QStringLiteral("backup.json")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(QJsonObject{{QStringLiteral("profiles"), entries}}).toJson());
    file.close();

    // The real duplicate dialog is used on the window, and the alert factory is reset to empty
    // after the import so that later tests do not get it.
    ImportingAlertDialog::install(&window);
    QString question;
    // The duplicate question: the real dialog, answered Replace once it shows.
    QTimer poll;
    // The dialog runs its own modal loop inside importProfiles, so a timer firing within that loop
    // is the only way to reach it.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto *dialog = qobject_cast<ImportingAlertDialog *>(QApplication::activeModalWidget());
        // A non-empty question means the dialog was already answered, so it is never clicked
        // twice.
        if (!dialog || !dialog->isVisible() || !question.isEmpty())
            return;
        question = dialog->questionLabel()->text();
        dialog->replaceButton()->click();
    });
    poll.start(5);
    PanelSeen seen;
    answerPanel(seen, folder.filePath(QStringLiteral("backup.json")));
    // This answers the result alert that follows the import.
    prompts.answer(0);

    EXPECT_TRUE(test::importProfiles(panels, &view()));
    setImportingAlertFactory({});

    EXPECT_EQ(seen.mode, QFileDialog::AcceptOpen);
    EXPECT_EQ(seen.filters, QStringList{u"*.json *.txt *.tarnssh"_qs});
    EXPECT_EQ(seen.fileNameLabel, localized("profile.import.panel.label"));
    // The duplicate's name fills the placeholder in the localized question.
    EXPECT_EQ(question, formatted(localized("profile.import.replace-alert.message"), {u"stored"_qs}));
    EXPECT_EQ(stored->address(), u"new.example.org"_qs);
    ASSERT_EQ(prompts.questions().size(), 1u);
    const Alert &result = prompts.questions().front().alert;
    EXPECT_EQ(result.style, Alert::Style::information);
    EXPECT_EQ(result.message, localized("profile.import.succeed.message"));
    EXPECT_EQ(result.informativeText, u"1 item was added, 1 item was replaced."_qs);
    EXPECT_EQ(prompts.questions().front().window, &window);
}

TEST_F(WindowBackupPanelsTest, AnImportThatAddedNothingEndsWithAWarning)
{
    // The counts text goes through unchanged as the informative text; only the style depends on
    // whether anything was imported.
    for (const bool imported : {true, false}) {
        // One answer is given before each of the two alerts.
        prompts.answer(0);
        panels.showImportResult(imported, u"message"_qs, u"counts"_qs);
    }
    ASSERT_EQ(prompts.questions().size(), 2u);
    EXPECT_EQ(prompts.questions()[0].alert.style, Alert::Style::information);
    EXPECT_EQ(prompts.questions()[1].alert.style, Alert::Style::warning);
    EXPECT_EQ(prompts.questions()[1].alert.informativeText, u"counts"_qs);
}

TEST_F(WindowBackupPanelsTest, AnUnreadableFileIsReportedOnTheWindow)
{
    PanelSeen seen;
    const QString path = folder.filePath(QStringLiteral("broken.json"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The file is not valid JSON, so reading it fails before any entry is imported.
    file.write("{ not json");
    file.close();
    answerPanel(seen, path);
    prompts.answer(0);

    EXPECT_FALSE(test::importProfiles(panels, &view()));

    ASSERT_EQ(prompts.questions().size(), 1u);
    EXPECT_EQ(prompts.questions().front().alert.style, Alert::Style::warning);
    EXPECT_FALSE(prompts.questions().front().alert.message.isEmpty());
    EXPECT_EQ(prompts.questions().front().window, &window);
}

namespace {

// The window's own panels, progress window and alerts, with the file chosen by the test; the progress window shows
// at once (no delay to wait out) and what it showed is recorded.
class WatchedProgressPanels : public WindowBackupPanels
{
public:
    // The file panels are replaced by `file`, and the rest is the window's own behaviour. A null
    // `file` acts as a cancelled panel.
    explicit WatchedProgressPanels(QWidget *window)
        : WindowBackupPanels(window)
        , m_window(window)
    {
        // With no delay, the progress window shows as soon as a run starts, so even a short run
        // records its values.
        setProgressDelay(std::chrono::milliseconds(0));
    }

    std::optional<QString> chooseExportFile(const QString &) override { return file; }
    std::optional<QString> chooseImportFile() override { return file; }

    std::unique_ptr<BackupProgress> showProgress(const QString &title, std::function<void()> cancel) override
    {
        // The base class creates the progress window, so it can only be found as a child of the
        // window after this call.
        auto progress = WindowBackupPanels::showProgress(title, std::move(cancel));
        dialog = m_window->findChild<BackupProgressDialog *>();
        if (dialog) {
            shown = dialog->isVisible();
            modality = dialog->windowModality();
            // The dialog is the connection's context, so the connection is dropped when the dialog
            // is deleted.
            QObject::connect(dialog->progressBar(), &QProgressBar::valueChanged, dialog, [this](int value) {
                // A busy bar (between counted steps) counts nothing.
                if (dialog->progressBar()->maximum() > 0)
                    values.push_back({dialog->progressBar()->maximum(), value});
                // Runs on every value change, busy ones included, so a cancel from onValue can
                // come at the first value shown.
                if (onValue)
                    onValue(*dialog);
            });
        }
        return progress;
    }

    std::optional<QString> file;
    // The QPointer becomes null when the dialog is deleted, which is how tests check that the
    // window went away.
    QPointer<BackupProgressDialog> dialog;
    bool shown = false;
    Qt::WindowModality modality = Qt::NonModal;
    // Each counted value with the bar's maximum: a step counts its own things (entries, bytes).
    std::vector<std::pair<int, int>> values;
    // Runs as each value shows.
    std::function<void(BackupProgressDialog &)> onValue;

private:
    QWidget *m_window;
};

// Cancels in the progress window while a duplicate question is open (with a click or with Escape), then answers
// Replace for all: the part under way goes on to its end, the next one stops.
class CancellingAlert : public ImportingAlert
{
public:
    CancellingAlert(QWidget *window, bool withEscape)
        : m_window(window)
        , m_withEscape(withEscape)
    {
    }
    // The cancel happens while this question is open, inside the import's own run. The answer is
    // still Replace, so the current part finishes before the cancel takes hold.
    int runModal(const QString &) override
    {
        auto *dialog = m_window->findChild<BackupProgressDialog *>();
        if (dialog && m_withEscape)
            QTest::keyClick(dialog, Qt::Key_Escape);
        else if (dialog)
            dialog->cancelButton()->click();
        return ImportingAlert::replace;
    }
    // Applies the answer to every later duplicate, so the question is asked at most once per run.
    bool applyToAll() const override { return true; }

private:
    QWidget *m_window;
    bool m_withEscape;
};

QJsonObject entryNamed(int i)
{
    // Each entry gets its own name, host and bind port (i = 5 gives "imported 5",
    // "host5.example.org" and 10005). All entries share the tag "imported", which the cancel test
    // checks was never created.
    return QJsonObject{{QStringLiteral("name"), QStringLiteral("imported %1").arg(i)},
                       {QStringLiteral("address"), QStringLiteral("host%1.example.org").arg(i)},
                       {QStringLiteral("tags"), QJsonArray{QStringLiteral("imported")}},
                       {QStringLiteral("forwardings"),
                        QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("local")},
                                               {QStringLiteral("bindPort"), 10000 + i},
                                               {QStringLiteral("targetAddress"), QStringLiteral("localhost")},
                                               {QStringLiteral("targetPort"), 80}}}}};
}

void writeFile(const QString &path, const QJsonArray &entries)
{
    QFile file(path);
    // An ASSERT here returns only from writeFile. The file is closed when `file` goes out of scope
    // at the end.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(QJsonObject{{QStringLiteral("profiles"), entries}}).toJson());
}

// Whether each step's values only rise.
bool rising(const std::vector<std::pair<int, int>> &values)
{
    // Only neighbours with the same maximum are compared, so a new step may start lower. For
    // example, (300,300) then (1000,0) passes, but (300,150) then (300,100) fails.
    for (size_t i = 1; i < values.size(); ++i) {
        if (values[i].first == values[i - 1].first && values[i].second < values[i - 1].second)
            return false;
    }
    return true;
}

// The distinct values shown while counting `maximum` things.
std::set<int> valuesOf(const std::vector<std::pair<int, int>> &values, int maximum)
{
    // A set, so a value shown several times counts once, and rbegin() gives the largest.
    std::set<int> seen;
    for (const auto &[of, value] : values) {
        if (of == maximum)
            seen.insert(value);
    }
    return seen;
}

} // namespace

TEST_F(WindowBackupPanelsTest, ALongImportShowsRisingProgressThenTheResultAlert)
{
    // With 300 entries, the counting step has maximum 300, which is how its values are picked out
    // of the others.
    constexpr int count = 300;
    QJsonArray entries;
    for (int i = 0; i < count; ++i)
        entries.append(entryNamed(i));
    WatchedProgressPanels watched(&window);
    watched.file = folder.filePath(QStringLiteral("many.json"));
    writeFile(*watched.file, entries);
    prompts.answer(0);

    EXPECT_TRUE(test::importProfiles(watched, &view()));

    EXPECT_TRUE(watched.shown);
    EXPECT_EQ(watched.modality, Qt::WindowModal);
    // Counted in parts: several values on the way, never going back, the last one every entry.
    EXPECT_TRUE(rising(watched.values)) << ::testing::PrintToString(watched.values);
    const std::set<int> entriesRead = valuesOf(watched.values, count);
    // At least four distinct values show that the entries were counted in several parts and not in
    // one jump.
    EXPECT_GE(entriesRead.size(), 4u);
    ASSERT_FALSE(entriesRead.empty());
    EXPECT_EQ(*entriesRead.rbegin(), count);
    // The window goes before the result alert comes.
    EXPECT_TRUE(watched.dialog.isNull());
    ASSERT_EQ(prompts.questions().size(), 1u);
    EXPECT_EQ(prompts.questions().front().alert.message, localized("profile.import.succeed.message"));
    EXPECT_EQ(prompts.questions().front().alert.informativeText, u"300 items were added."_qs);
    EXPECT_EQ(Profile::allTunnels(&view())->size(), size_t(count));
    // Reopening proves that the 300 profiles were saved and do not only exist in memory.
    reopen();
    EXPECT_EQ(Profile::allTunnels(&view())->size(), size_t(count));
}

TEST_F(WindowBackupPanelsTest, CancelInTheImportsProgressLeavesTheStoreAsItWas)
{
    for (const bool withEscape : {false, true}) {
        SCOPED_TRACE(withEscape ? "Escape" : "the Cancel button");
        // Reopening at the start of each round discards whatever the previous round left in the
        // window's context.
        reopen();
        Profile *stored = addProfile(QStringLiteral("stored"), QStringLiteral("old.example.org"));
        view().save();
        const QUuid uuid = stored->uuid();
        const size_t before = Profile::allTunnels(&view())->size();
        // The duplicate comes in the second part of the entries, so that parts were imported before the cancel
        // and one follows it.
        QJsonArray entries;
        for (int i = 0; i < 200; ++i) {
            QJsonObject entry = entryNamed(i);
            if (i == 60) {
                entry.insert(QStringLiteral("uuid"), uuid.toString(QUuid::WithoutBraces));
                entry.insert(QStringLiteral("address"), QStringLiteral("new.example.org"));
            }
            entries.append(entry);
        }
        WatchedProgressPanels watched(&window);
        watched.file = folder.filePath(QStringLiteral("cancelled.json"));
        writeFile(*watched.file, entries);
        // The cancel arrives from inside the duplicate question, while the import is part-way
        // through.
        setImportingAlertFactory([this, withEscape] { return std::make_unique<CancellingAlert>(&window, withEscape); });

        // A cancelled import reports false and asks for no result alert, which is why no answer is
        // queued for prompts.
        EXPECT_FALSE(test::importProfiles(watched, &view()));
        setImportingAlertFactory({});

        // No result alert, no profile, no tag, the duplicate as it was: in the window's context and in the file.
        EXPECT_TRUE(prompts.questions().empty());
        EXPECT_TRUE(watched.dialog.isNull());
        // Checked in memory and again from the saved store, so neither a rollback that was never
        // saved nor a save of the cancelled changes would pass.
        for (const bool reopened : {false, true}) {
            SCOPED_TRACE(reopened ? "reopened" : "in the window's context");
            if (reopened)
                reopen();
            EXPECT_EQ(Profile::allTunnels(&view())->size(), before);
            EXPECT_EQ(Tag::named(QStringLiteral("imported"), &view()), nullptr);
            ASSERT_NE(Profile::withUUID(uuid, &view()), nullptr);
            EXPECT_EQ(Profile::withUUID(uuid, &view())->address(), u"old.example.org"_qs);
        }
    }
}

// A run given up by its owner (the window going while it imports) stops its work before its end returns: nothing
// more is shown or asked (the duplicate at the end of the file included), the store is as it was, and the next
// import starts at once.
TEST_F(WindowBackupPanelsTest, AnImportGivenUpStopsItsWorkAndLeavesTheStoreAsItWas)
{
    Profile *stored = addProfile(QStringLiteral("stored"), QStringLiteral("old.example.org"));
    view().save();
    const QUuid uuid = stored->uuid();
    const size_t before = Profile::allTunnels(&view())->size();
    QJsonArray entries;
    // 3000 entries keep the run busy long enough to give it up part-way. The duplicate is put last
    // so that reaching the end would ask a question.
    for (int i = 0; i < 3000; ++i)
        entries.append(entryNamed(i));
    QJsonObject duplicate = entryNamed(3000);
    duplicate.insert(QStringLiteral("uuid"), uuid.toString(QUuid::WithoutBraces));
    entries.append(duplicate);
    WatchedProgressPanels watched(&window);
    watched.file = folder.filePath(QStringLiteral("given-up.json"));
    writeFile(*watched.file, entries);
    int questions = 0;
    struct CountedAlert : ImportingAlert
    {
        int &count;
        explicit CountedAlert(int &count)
            : count(count)
        {
        }
        // The comma operator counts the question, then answers Replace.
        int runModal(const QString &) override { return ++count, ImportingAlert::replace; }
        bool applyToAll() const override { return true; }
    };
    setImportingAlertFactory([&questions] { return std::make_unique<CountedAlert>(questions); });
    // The guard resets the factory even when an ASSERT ends the test early.
    const auto noQuestions = qScopeGuard([] { setImportingAlertFactory({}); });

    bool counting = false;
    // Set by the first counted value, which means entries are being imported.
    watched.onValue = [&counting](BackupProgressDialog &) { counting = true; };
    bool ended = false;
    BackupModule::ImportHooks hooks;
    hooks.finished = [&ended](bool) { ended = true; };
    // The returned run is the owner. Resetting it gives the import up, and the finished hook fires
    // only if the import ends on its own.
    auto run = BackupModule::shared().startImport(watched, &view(), std::move(hooks));
    ASSERT_NE(run, nullptr);
    // Given up once it counts the entries it imported, outside its own calls.
    ASSERT_TRUE(test::waitUntil([&counting] { return counting; }));
    // Given up from the test's loop and not from inside a callback of the run.
    run.reset();

    EXPECT_FALSE(ended);
    EXPECT_EQ(questions, 0);
    EXPECT_TRUE(watched.dialog.isNull());
    // Lets any queued work run, so that a late alert or question would have shown before the
    // checks below.
    test::processEvents();
    EXPECT_TRUE(prompts.questions().empty());
    for (const bool reopened : {false, true}) {
        SCOPED_TRACE(reopened ? "reopened" : "in the window's context");
        if (reopened)
            reopen();
        EXPECT_EQ(Profile::allTunnels(&view())->size(), before);
        ASSERT_NE(Profile::withUUID(uuid, &view()), nullptr);
        EXPECT_EQ(Profile::withUUID(uuid, &view())->address(), u"old.example.org"_qs);
    }

    // A second import, started at once, has to complete, which shows the run that was given up
    // released whatever it held.
    WatchedProgressPanels next(&window);
    next.file = folder.filePath(QStringLiteral("next.json"));
    writeFile(*next.file, QJsonArray{entryNamed(0)});
    prompts.answer(0);
    EXPECT_TRUE(test::importProfiles(next, &view()));
}

TEST_F(WindowBackupPanelsTest, ALongExportShowsRisingProgressAndCancelLeavesNoFileBehind)
{
    constexpr int count = 200;
    for (int i = 0; i < count; ++i)
        addProfile(QStringLiteral("exported %1").arg(i));
    view().save();
    // A copy of the list, taken before any export, is used for all three runs.
    const auto profiles = *Profile::allTunnels(&view());

    // Exported to the end: the file holds every profile, the progress rose on the way.
    WatchedProgressPanels done(&window);
    done.file = folder.filePath(QStringLiteral("all.tarnssh"));
    test::exportProfiles(profiles, done);
    EXPECT_TRUE(done.shown);
    EXPECT_TRUE(done.dialog.isNull());
    EXPECT_TRUE(rising(done.values)) << ::testing::PrintToString(done.values);
    const std::set<int> profilesRead = valuesOf(done.values, count);
    EXPECT_GE(profilesRead.size(), 3u);
    ASSERT_FALSE(profilesRead.empty());
    EXPECT_EQ(*profilesRead.rbegin(), count);
    // Reading the export back through the import reader checks that the file is complete and holds
    // every profile.
    const auto read = BackupModule::readImportFile(*done.file);
    ASSERT_TRUE(read.entries);
    EXPECT_EQ(read.entries->size(), count);
    EXPECT_TRUE(prompts.questions().empty());

    // Cancelled on the way, to a new file and over an earlier one: no file, the earlier one as it was, no alert.
    const QString earlier = folder.filePath(QStringLiteral("earlier.tarnssh"));
    {
        // Scoped so the file is closed and its content written before the export over it starts.
        QFile file(earlier);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("earlier export");
    }
    // One path is new and one already exists. A cancel must leave the first missing and the second
    // unchanged.
    for (const QString &path : {folder.filePath(QStringLiteral("new.tarnssh")), earlier}) {
        SCOPED_TRACE(path.toStdString());
        WatchedProgressPanels cancelled(&window);
        cancelled.file = path;
        // Cancel at the first counted value, so exactly one value is recorded.
        cancelled.onValue = [](BackupProgressDialog &dialog) { dialog.cancelButton()->click(); };
        test::exportProfiles(profiles, cancelled);
        EXPECT_TRUE(cancelled.dialog.isNull());
        EXPECT_EQ(cancelled.values.size(), 1u);
        EXPECT_TRUE(prompts.questions().empty());
    }
    EXPECT_FALSE(QFileInfo::exists(folder.filePath(QStringLiteral("new.tarnssh"))));
    QFile file(earlier);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("earlier export"));
    // The only files left should be all.tarnssh and earlier.tarnssh. Hidden files are counted too,
    // so a leftover hidden temporary file would change the count.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden).size(), 2) << "no temporary file left";
}
