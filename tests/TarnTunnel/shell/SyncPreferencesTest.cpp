/*
 * Tests the Linux sync preferences: the wording of how long ago a sync happened, the check that a
 * folder can serve for sync, the decision function changeSyncService, and the pane itself. run()
 * drives changeSyncService through scripted dialog callbacks, records every question, message and
 * chooser opening in an Asked, and expects the completion callback exactly once. SyncPaneTest
 * builds a pane on the fixture's preferences, sync object, prompter and clock, with a chooser that
 * hands out queued answers. choose() picks a type and waits until the pane stops changing, because
 * a chosen folder is checked on a thread of its own. StalledCloud supplies a folder on a mount
 * that stops answering, with a guard thread that lifts the stall after about 30 s.
 */
#include "PreferencesFixture.h"
#include "ModalDialogs.h"
#include "StallingFolder.h"
#include "TestSupport.h"

#include "Misc/ShellString.h"
#include "TarnTunnel/shell/SyncPreferencesPane.h"
#include "TarnTunnel/shell/SyncServiceChange.h"

#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <unistd.h>

using namespace std::chrono_literals;
using namespace tarn;
using Kind = SyncStep::Kind;

namespace {

TEST(RelativeTimeText, HowLongAgoInWords)
{
    // A fixed UTC instant keeps every case down to the difference alone; addSecs(-secondsAgo) puts
    // negative offsets in the future.
    const QDateTime now = QDateTime(QDate(2026, 3, 10), QTime(12, 0), Qt::UTC);
    struct Case
    {
        qint64 secondsAgo;
        const char *text;
    };
    // Each boundary sits next to its neighbour: 59/60 s, 3599/3600 s, 86399/86400 s and
    // 2*86400-1/2*86400 s. Counts are truncated, not rounded: 119 s still reads "1 minute ago".
    const Case cases[] = {
        {0, "just now"},
        {59, "just now"},
        {-3600, "just now"}, // a clock set back: the last sync lies ahead
        {60, "1 minute ago"},
        {119, "1 minute ago"},
        {180, "3 minutes ago"},
        {3599, "59 minutes ago"},
        {3600, "1 hour ago"},
        {7200, "2 hours ago"},
        {86399, "23 hours ago"},
        {86400, "yesterday"},
        {2 * 86400 - 1, "yesterday"},
        {2 * 86400, "2 days ago"},
        {40 * 86400, "40 days ago"},
    };
    for (const Case &c : cases) {
        // Labels any failure with the offset that caused it.
        SCOPED_TRACE(c.secondsAgo);
        EXPECT_EQ(relativeTimeText(now.addSecs(-c.secondsAgo), now), QString::fromUtf8(c.text));
    }
}

TEST(SyncFolderProblem, AFolderMustExistBeAFolderAndLetUsWriteAndSearchIt)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("file"));
    // The QFile temporary creates an empty regular file and closes it when the statement ends.
    ASSERT_TRUE(QFile(file).open(QIODevice::WriteOnly));
    struct Case
    {
        QString path;
        std::optional<QString> problem;
    };
    // nullopt means the folder can serve. A path below a regular file reports "it does not exist"
    // rather than "it is not a folder", and so does an empty path.
    const Case cases[] = {
        {dir.path(), std::nullopt},
        {dir.filePath(QStringLiteral("missing")), QStringLiteral("it does not exist")},
        {file + u"/below"_qs, QStringLiteral("it does not exist")},
        {QString(), QStringLiteral("it does not exist")},
        {file, QStringLiteral("it is not a folder")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_EQ(syncFolderProblem(c.path), c.problem);
    }
}

// Root may write and search anywhere: the permission rows hold for other users only.
TEST(SyncFolderProblem, AFolderWeCannotWriteOrSearchIsRefused)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "root may write to and open any folder: run as another user to check the permission rows";
    QTemporaryDir dir;
    const QString readOnly = dir.filePath(QStringLiteral("read-only"));
    const QString closed = dir.filePath(QStringLiteral("closed"));
    ASSERT_TRUE(QDir().mkpath(readOnly));
    ASSERT_TRUE(QDir().mkpath(closed));
    // "read-only" lacks the write bit and "closed" lacks the search (execute) bit; both cases
    // expect the same message.
    ASSERT_TRUE(QFile::setPermissions(readOnly, QFile::ReadOwner | QFile::ExeOwner));
    ASSERT_TRUE(QFile::setPermissions(closed, QFile::ReadOwner | QFile::WriteOwner));
    EXPECT_EQ(syncFolderProblem(readOnly), QStringLiteral("you cannot write to it or open it"));
    EXPECT_EQ(syncFolderProblem(closed), QStringLiteral("you cannot write to it or open it"));
    // Gives the owner rights back so QTemporaryDir can delete both folders when it goes out of
    // scope.
    QFile::setPermissions(readOnly, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile::setPermissions(closed, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// What changeSyncService asked, and the answers it got.
struct Script
{
    std::optional<bool> confirm;                   // nothing: a question fails the case
    // The outer optional says whether the chooser may open; an inner nullopt stands for a chooser
    // that was cancelled.
    std::optional<std::optional<QString>> chooser; // nothing: opening the chooser fails the case
    std::optional<QString> problem;                // what the folder check says
};

// Records what changeSyncService did, in order. Each question is stored as "message | first
// button". Each message is stored as "message | informative text", or as the message alone when
// there is no informative text.
struct Asked
{
    QStringList questions;
    QStringList messages;
    int choosers = 0;
};

// An answer from a chooser that opened and returned this folder. The cancelled answer below is the
// outer value present with the inner one empty: a chooser that opened and was cancelled.
std::optional<std::optional<QString>> chosen(const QString &folder)
{
    return std::optional<std::optional<QString>>(std::in_place, folder);
}
const std::optional<std::optional<QString>> cancelled(std::in_place);

// The callbacks capture script and asked by reference, so they are only valid during this call.
// The change must therefore end before changeSyncService returns, which it can because
// folderProblem answers at once. If the change never ends, a default SyncChange is returned after
// the failure is recorded.
SyncChange run(ServiceType stored, int chosen, const Script &script, Asked &asked)
{
    SyncChangeDialogs dialogs;
    dialogs.confirm = [&](const Alert &alert) {
        asked.questions.append(alert.message + u" | "_qs + alert.buttons.at(0).text);
        EXPECT_TRUE(script.confirm.has_value()) << "unexpected question: " << alert.message.toStdString();
        // An unscripted question fails the case and is then answered false, as a Cancel.
        return script.confirm.value_or(false);
    };
    dialogs.inform = [&](const Alert &alert) {
        asked.messages.append(alert.message + (alert.informativeText.isEmpty() ? u""_qs : u" | "_qs + alert.informativeText));
        // Every message is expected to carry exactly one button.
        EXPECT_EQ(alert.buttons.size(), 1u);
    };
    dialogs.chooseFolder = [&]() -> std::optional<QString> {
        ++asked.choosers;
        EXPECT_TRUE(script.chooser.has_value()) << "unexpected folder chooser";
        // An unscripted chooser fails the case and then behaves as if it were cancelled.
        return script.chooser.value_or(std::nullopt);
    };
    // Answers at once with the scripted problem; std::nullopt means the folder passed the check.
    dialogs.folderProblem = [&](const QString &, const auto &answered) { answered(script.problem); };
    std::optional<SyncChange> change;
    changeSyncService(stored, chosen, dialogs, [&](const SyncChange &done) {
        // Guards against a second call of the completion callback.
        EXPECT_FALSE(change) << "the change ended twice";
        change = done;
    });
    EXPECT_TRUE(change) << "the change did not end";
    return change.value_or(SyncChange{});
}

// chosen is the pop-up row the user picked. The cases use 0 for none, 1 for iCloud and 2 for
// folder; 7 is a tag that matches no service.
TEST(ChangeSyncService, DecisionTable)
{
    const QString f = QStringLiteral("/srv/sync/F");
    const QString g = QStringLiteral("/srv/sync/G");
    // Switching to a folder stops the running service, stores the type, stores the folder and then
    // starts the service on it, in that order.
    const std::vector<SyncStep> toFolderF{{Kind::stop, ServiceType::none, {}},
                                          {Kind::storeType, ServiceType::folder, {}},
                                          {Kind::storeFolder, ServiceType::folder, f},
                                          {Kind::start, ServiceType::folder, f}};
    const std::vector<SyncStep> toFolderG{{Kind::stop, ServiceType::none, {}},
                                          {Kind::storeType, ServiceType::folder, {}},
                                          {Kind::storeFolder, ServiceType::folder, g},
                                          {Kind::start, ServiceType::folder, g}};
    // Disabling is just a stop followed by storing none; no folder is stored.
    const std::vector<SyncStep> toNone{{Kind::stop, ServiceType::none, {}}, {Kind::storeType, ServiceType::none, {}}};
    const QString icloudAlert =
        u"iCloud is not available | iCloud does not exist on Linux. To keep your profiles in step across machines, "
        u"choose Folder and pick a shared or file-synchronised folder."_qs;
    struct Case
    {
        const char *what;
        ServiceType stored;
        int chosen;
        Script script;
        std::vector<SyncStep> steps;
        ServiceType shown;
        QStringList questions;
        QStringList messages;
        int choosers;
    };
    // Columns: description, stored service, picked row, script (confirm, chooser, problem),
    // expected steps, expected pop-up, questions, messages and number of choosers opened. Trace
    // "iCloud to folder, Cancel": confirm is false, so the chooser never opens (0), there are no
    // steps and the pop-up stays on iCloud. From none, no question is asked before the chooser.
    // Picking iCloud always gives the alert and no steps, and the pop-up keeps the stored service.
    const Case cases[] = {
        {"none to a usable folder", ServiceType::none, 2, {std::nullopt, chosen(f), std::nullopt},
         toFolderF, ServiceType::folder, {}, {}, 1},
        {"none to folder, chooser cancelled", ServiceType::none, 2, {std::nullopt, cancelled, std::nullopt},
         {}, ServiceType::none, {}, {}, 1},
        {"none to a folder that cannot serve", ServiceType::none, 2,
         {std::nullopt, chosen(f), u"you cannot write to it or open it"_qs}, {}, ServiceType::none, {},
         {u"The folder “/srv/sync/F” cannot be used for sync: you cannot write to it or open it."_qs}, 1},
        {"folder to none, Disable", ServiceType::folder, 0, {true, std::nullopt, std::nullopt}, toNone,
         ServiceType::none, {u"Are you sure you want to disable Folder sync? | Disable"_qs}, {}, 0},
        {"folder to none, Cancel", ServiceType::folder, 0, {false, std::nullopt, std::nullopt}, {},
         ServiceType::folder, {u"Are you sure you want to disable Folder sync? | Disable"_qs}, {}, 0},
        {"folder again offers no new folder", ServiceType::folder, 2, {}, {}, ServiceType::folder, {}, {}, 0},
        {"none again", ServiceType::none, 0, {}, {}, ServiceType::none, {}, {}, 0},
        {"iCloud to folder, Change, usable G", ServiceType::iCloud, 2, {true, chosen(g), std::nullopt},
         toFolderG, ServiceType::folder, {u"Are you sure you want to change iCloud sync to Folder sync? | Change"_qs},
         {}, 1},
        {"iCloud to folder, Cancel", ServiceType::iCloud, 2, {false, std::nullopt, std::nullopt}, {},
         ServiceType::iCloud, {u"Are you sure you want to change iCloud sync to Folder sync? | Change"_qs}, {}, 0},
        {"iCloud to none, Disable", ServiceType::iCloud, 0, {true, std::nullopt, std::nullopt}, toNone,
         ServiceType::none, {u"Are you sure you want to disable iCloud sync? | Disable"_qs}, {}, 0},
        {"none to iCloud", ServiceType::none, 1, {}, {}, ServiceType::none, {}, {icloudAlert}, 0},
        {"folder to iCloud", ServiceType::folder, 1, {}, {}, ServiceType::folder, {}, {icloudAlert}, 0},
        {"iCloud to iCloud still says so", ServiceType::iCloud, 1, {}, {}, ServiceType::iCloud, {}, {icloudAlert}, 0},
        {"an unknown tag", ServiceType::folder, 7, {}, {}, ServiceType::folder, {}, {}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh Asked for each case, so the recorded lists hold only that case's dialogs.
        Asked asked;
        const SyncChange change = run(c.stored, c.chosen, c.script, asked);
        EXPECT_EQ(change.steps, c.steps);
        EXPECT_EQ(change.shown, c.shown);
        EXPECT_EQ(asked.questions, c.questions);
        EXPECT_EQ(asked.messages, c.messages);
        EXPECT_EQ(asked.choosers, c.choosers);
    }

    // A change between two running services asks first, then checks the folder: a refused one leaves the old one.
    Asked asked;
    // The question is answered yes and the chooser returns G, but the folder check refuses it. So
    // there is one question, one error message, no steps, and the pop-up goes back to iCloud.
    const SyncChange refused =
        run(ServiceType::iCloud, 2, {true, chosen(g), u"it is not a folder"_qs}, asked);
    EXPECT_TRUE(refused.steps.empty());
    EXPECT_EQ(refused.shown, ServiceType::iCloud);
    EXPECT_EQ(asked.questions.size(), 1);
    EXPECT_EQ(asked.messages, QStringList{u"The folder “/srv/sync/G” cannot be used for sync: it is not a folder."_qs});
}

// A folder "cloud" on a mount that does not answer, from the start. Hang guard: should a check wait for it on the
// window's thread, the stall ends after a while and the case fails rather than hangs.
class StalledCloud
{
public:
    // If the mount or the mkpath fails, the constructor returns without starting the guard, and
    // isReady() reports false. The folder is created before the stall, while the mount still
    // answers.
    StalledCloud()
    {
        if (!m_disk.isMounted() || !QDir().mkpath(path()))
            return;
        m_disk.setStalled(true);
        m_guard = std::thread([this] {
            // Polls every 50 ms, at most 600 times (about 30 s), so an early m_done ends the wait
            // within about 50 ms.
            for (int i = 0; i < 600 && !m_done; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            // Runs on both exits of the loop, so the mount answers again before the destructor's
            // join returns and m_disk is destroyed.
            m_disk.setStalled(false);
        });
    }
    ~StalledCloud()
    {
        // Set before the join so the guard leaves its loop instead of sleeping out the full 30 s.
        m_done = true;
        if (m_guard.joinable())
            m_guard.join();
    }
    // True only when the mount and the folder were both made and the guard thread is running.
    bool isReady() const { return m_guard.joinable(); }
    QString errorString() const { return m_disk.errorString(); }
    QString path() const { return m_disk.path() + u"/cloud"_qs; }

private:
    test::StallingFolder m_disk;
    // Atomic because the guard thread reads it while the destructor writes it.
    std::atomic<bool> m_done = false;
    std::thread m_guard;
};

// The fixture supplies preferences, sync, prompter, clock, root and folder(). Each test starts
// with a pane built from the stored preferences.
class SyncPaneTest : public tarn::testing::PreferencesFixture
{
protected:
    std::unique_ptr<SyncPreferencesPane> pane = makePane();
    // Answers handed out front first, one per chooser opening; a nullopt entry is a cancelled
    // chooser.
    std::vector<std::optional<QString>> chooserAnswers;
    int choosersOpened = 0;

    // The chooser checks the member pane, not made, so it refers to whichever pane is current when
    // it opens. Tests that change the stored service build a new pane, because the pop-up reflects
    // what is stored when the pane is created.
    std::unique_ptr<SyncPreferencesPane> makePane()
    {
        auto made = std::make_unique<SyncPreferencesPane>(preferences, *sync);
        made->setFolderChooser([this]() -> std::optional<QString> {
            ++choosersOpened;
            // The folder's row shows while the chooser is open.
            EXPECT_TRUE(pane->showsFolderPath());
            if (chooserAnswers.empty()) {
                ADD_FAILURE() << "unexpected folder chooser";
                return std::nullopt;
            }
            auto answer = chooserAnswers.front();
            chooserAnswers.erase(chooserAnswers.begin());
            return answer;
        });
        return made;
    }
    // Picks the type and waits for the change to end (a chosen folder is checked on a thread of its own).
    void choose(ServiceType type)
    {
        // changeSyncServiceType takes a row index, so findData maps the service type to its row.
        pane->changeSyncServiceType(pane->serviceTypeButton()->findData(int(type)));
        // A failed ASSERT here returns only from this helper; the test itself goes on.
        ASSERT_TRUE(test::waitUntil([&] { return !pane->isChanging(); }));
    }
    ServiceType popup() const { return ServiceType(pane->serviceTypeButton()->currentData().toInt()); }
    ServiceType stored() { return preferences.syncServiceType(); }
    void idle()
    {
        // Waits until no sync is running, so later checks of the ensemble and of the last-synced
        // text see a finished attempt.
        ASSERT_TRUE(test::waitUntil([&] { return sync->activeSyncCount() == 0; }));
    }
    // Stores the folder service with a folder below a regular file (the file "plain"), and gives the folder.
    QString storeFolderBelowAFile()
    {
        const QString file = root.filePath(u"plain"_qs);
        EXPECT_TRUE(QFile(file).open(QIODevice::WriteOnly));
        const QString folder = file + u"/sync"_qs;
        preferences.setSyncServiceType(TarnPreferences::ServiceType::folder);
        preferences.setSyncServiceFolderURL(QUrl::fromLocalFile(folder));
        return folder;
    }
};

TEST_F(SyncPaneTest, ChoosingAFolderStartsItsServiceAndShowsTheFolder)
{
    EXPECT_EQ(popup(), ServiceType::none);
    EXPECT_FALSE(pane->showsFolderPath());
    EXPECT_FALSE(pane->showsLastSynced());
    // this-> is needed because the local variable named folder hides the fixture's folder().
    const QString folder = this->folder(u"cloud"_qs);
    chooserAnswers = {folder};
    choose(ServiceType::folder);
    EXPECT_EQ(stored(), ServiceType::folder);
    EXPECT_EQ(preferences.syncServiceFolderURL(), QUrl::fromLocalFile(folder));
    EXPECT_EQ(sync->currentServiceType(), ServiceType::folder);
    EXPECT_TRUE(sync->folderMonitor());
    idle();
    EXPECT_TRUE(sync->ensemble() && sync->ensemble()->isLeeched());
    EXPECT_EQ(popup(), ServiceType::folder);
    EXPECT_TRUE(pane->showsFolderPath());
    EXPECT_TRUE(pane->showsLastSynced());
    EXPECT_EQ(pane->folderPathText(), tildeAbbreviated(folder));
    EXPECT_TRUE(prompter.questions().empty());

    // Disable: the question names the folder service; the service stops and none is stored.
    prompter.answer(0);
    choose(ServiceType::none);
    ASSERT_EQ(prompter.questions().size(), 1u);
    EXPECT_EQ(prompter.questions()[0].alert.message, u"Are you sure you want to disable Folder sync?"_qs);
    // The question must be raised on the pane itself.
    EXPECT_EQ(prompter.questions()[0].window, pane.get());
    // The service may stop only after the change has ended, so this waits for it.
    ASSERT_TRUE(test::waitUntil([&] { return sync->currentServiceType() == ServiceType::none; }));
    EXPECT_EQ(stored(), ServiceType::none);
    EXPECT_FALSE(sync->folderMonitor());
    EXPECT_FALSE(pane->showsFolderPath());
    EXPECT_FALSE(pane->showsLastSynced());
}

// The folder panel itself: a path typed into its name field and Return choose that folder, not one the panel
// selected on the way while the path was typed (its parent, or a folder above).
TEST_F(SyncPaneTest, APathTypedIntoTheRealPanelAndReturnChooseThatFolder)
{
    // A sibling folder is created as well, so a wrong selection made by the panel would show up as
    // a different path.
    const QString typed = folder(u"home/Sync"_qs);
    folder(u"home/Other"_qs);
    // This pane has no chooser set, so the real QFileDialog opens.
    SyncPreferencesPane real(preferences, *sync);
    real.show();
    bool shown = false;
    test::whenModalShows([&](QDialog &dialog) {
        shown = qobject_cast<QFileDialog *>(&dialog) != nullptr;
        // The full path is typed into the panel's name field, "fileNameEdit", and Return is
        // pressed in the same field.
        auto *name = dialog.findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(name, nullptr);
        QTest::keyClicks(name, typed);
        QTest::keyClick(name, Qt::Key_Return);
    });
    real.changeSyncServiceType(real.serviceTypeButton()->findData(int(ServiceType::folder)));
    ASSERT_TRUE(test::waitUntil([&] { return !real.isChanging(); }));
    EXPECT_TRUE(shown);
    EXPECT_EQ(preferences.syncServiceFolderURL(), QUrl::fromLocalFile(typed));
    EXPECT_EQ(stored(), ServiceType::folder);
    idle();
}

// The same, typed the moment the panel opens, before it has read its folder or taken the focus: what the panel
// writes into the field on the way must not take the place of the typed path.
TEST_F(SyncPaneTest, APathTypedTheMomentThePanelOpensAndReturnChooseThatFolder)
{
    const QString typed = folder(u"home/Sync"_qs);
    folder(u"home/Other"_qs);
    // Storing "home" makes the panel open in the parent of the typed folder.
    preferences.setSyncServiceFolderURL(QUrl::fromLocalFile(root.filePath(u"home"_qs)));
    SyncPreferencesPane real(preferences, *sync);
    real.show();
    // An application-wide filter that catches the first Show of any QFileDialog. It queues the
    // typing on that panel's own event loop, so the typing happens on the loop's first turn.
    struct TypeAtShow : QObject
    {
        QString text;
        bool typed = false;
        bool eventFilter(QObject *watched, QEvent *event) override
        {
            auto *panel = qobject_cast<QFileDialog *>(watched);
            if (!panel || event->type() != QEvent::Show || typed)
                return false;
            typed = true;
            // The first turn of the panel's own loop, before it has read its folder or taken the focus.
            QTimer::singleShot(0, panel, [panel, text = text] {
                auto *name = panel->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
                ASSERT_NE(name, nullptr);
                QTest::keyClicks(name, text);
                QTest::keyClick(name, Qt::Key_Return);
            });
            // Returning false lets the Show event reach the panel as usual.
            return false;
        }
    } typing;
    typing.text = typed;
    qApp->installEventFilter(&typing);
    test::whenModalShows([](QDialog &) {});
    real.changeSyncServiceType(real.serviceTypeButton()->findData(int(ServiceType::folder)));
    ASSERT_TRUE(test::waitUntil([&] { return !real.isChanging(); }));
    // Removed before typing goes out of scope at the end of the test.
    qApp->removeEventFilter(&typing);
    EXPECT_TRUE(typing.typed);
    EXPECT_EQ(preferences.syncServiceFolderURL().toLocalFile(), typed);
    EXPECT_EQ(stored(), ServiceType::folder);
    idle();
}

TEST_F(SyncPaneTest, CancelledAndRefusedChangesPutThePopupBack)
{
    // The chooser cancelled: nothing stored, the pop-up back on none.
    chooserAnswers = {std::nullopt};
    // The pop-up is moved to folder first, so the test shows that a cancelled chooser puts it back
    // on none.
    pane->serviceTypeButton()->setCurrentIndex(pane->serviceTypeButton()->findData(int(ServiceType::folder)));
    choose(ServiceType::folder);
    EXPECT_EQ(popup(), ServiceType::none);
    EXPECT_FALSE(pane->showsFolderPath());
    EXPECT_EQ(stored(), ServiceType::none);

    // A folder below a regular file cannot serve: an error naming it, nothing changes.
    const QString file = root.filePath(u"plain"_qs);
    ASSERT_TRUE(QFile(file).open(QIODevice::WriteOnly));
    chooserAnswers = {file + u"/sync"_qs};
    // The refusal comes through the prompter as a critical alert; its single button is answered in
    // advance.
    prompter.answer(0);
    choose(ServiceType::folder);
    ASSERT_EQ(prompter.questions().size(), 1u);
    EXPECT_EQ(prompter.questions()[0].alert.style, Alert::Style::critical);
    EXPECT_TRUE(prompter.questions()[0].alert.message.contains(tildeAbbreviated(file + u"/sync"_qs)));
    EXPECT_TRUE(prompter.questions()[0].alert.message.endsWith(u"it does not exist."_qs));
    EXPECT_EQ(popup(), ServiceType::none);
    EXPECT_EQ(stored(), ServiceType::none);
    EXPECT_EQ(sync->currentServiceType(), ServiceType::none);
    EXPECT_FALSE(sync->folderMonitor());

    // One chooser was opened per attempt.
    EXPECT_EQ(choosersOpened, 2);
}

TEST_F(SyncPaneTest, ThePopupOffersOnlyTheServicesOfThisSystemAndShowsAStoredICloudAsItIs)
{
    // Lists the service types of the pop-up's rows in order, read from each row's item data.
    const auto offered = [&] {
        QList<ServiceType> types;
        for (int i = 0; i < pane->serviceTypeButton()->count(); ++i)
            types.append(ServiceType(pane->serviceTypeButton()->itemData(i).toInt()));
        return types;
    };
    EXPECT_EQ(offered(), (QList<ServiceType>{ServiceType::none, ServiceType::folder}));

    // A stored iCloud keeps its value and shows as it is, until another service replaces it.
    preferences.setSyncServiceType(TarnPreferences::ServiceType::iCloud);
    // A new pane is built so the pop-up is rebuilt from the newly stored iCloud. iCloud is offered
    // only while it is the stored service.
    pane = makePane();
    EXPECT_EQ(popup(), ServiceType::iCloud);
    EXPECT_EQ(pane->serviceTypeButton()->currentText(), u"iCloud"_qs);
    EXPECT_EQ(offered(), (QList<ServiceType>{ServiceType::none, ServiceType::iCloud, ServiceType::folder}));
    EXPECT_EQ(stored(), ServiceType::iCloud);

    prompter.answer(0);
    choose(ServiceType::none);
    EXPECT_EQ(stored(), ServiceType::none);
    EXPECT_EQ(popup(), ServiceType::none);
    EXPECT_EQ(offered(), (QList<ServiceType>{ServiceType::none, ServiceType::folder}));
}

TEST_F(SyncPaneTest, DisablingAFolderServiceWhoseLeechFailedStopsItForGood)
{
    // The stored folder became unusable after it was chosen: its leech fails and is retried on every trigger.
    const QString gone = storeFolderBelowAFile();
    // Starts the service directly on the unreachable folder, bypassing the pane's folder check.
    sync->start(ServiceType::folder, QUrl::fromLocalFile(gone));
    idle();
    ASSERT_FALSE(sync->ensemble()->isLeeched());
    pane = makePane();
    EXPECT_EQ(popup(), ServiceType::folder);

    prompter.answer(0);
    choose(ServiceType::none);
    EXPECT_EQ(stored(), ServiceType::none);
    EXPECT_EQ(sync->currentServiceType(), ServiceType::none);
    EXPECT_FALSE(sync->folderMonitor());
    EXPECT_FALSE(sync->observesContextSaves());
    bool done = false;
    // Once the service is disabled, syncStore completes at once. That is why done is checked right
    // away, without waiting.
    sync->syncStore([&](const std::optional<QString> &) { done = true; }, false);
    EXPECT_TRUE(done) << "no further attempt";
    EXPECT_EQ(sync->activeSyncCount(), 0);
}

// Time passes only when the test moves the fixture's clock with advance.
TEST_F(SyncPaneTest, TheLastSyncedTextFollowsTheClockAndEachSync)
{
    const QString folder = this->folder(u"cloud"_qs);
    chooserAnswers = {folder};
    choose(ServiceType::folder);
    idle();
    pane->show();
    EXPECT_EQ(pane->lastSyncedText(), u"Last synced just now"_qs);
    clock.advance(3min);
    EXPECT_EQ(pane->lastSyncedText(), u"Last synced 3 minutes ago"_qs);
    clock.advance(1h);
    EXPECT_EQ(pane->lastSyncedText(), u"Last synced 1 hour ago"_qs);

    // A merge now: the text follows at once (on the next turn), not only at the next tick.
    bool merged = false;
    // merged is set only when the sync completes without an error.
    sync->syncStore([&](const std::optional<QString> &error) { merged = !error; }, false);
    ASSERT_TRUE(test::waitUntil([&] { return merged; }));
    ASSERT_TRUE(test::waitUntil([&] { return pane->lastSyncedText() == u"Last synced just now"_qs; }));

    // Hidden, the pane still ticks every second.
    pane->hide();
    // The pane is hidden, yet its text still follows the clock.
    clock.advance(2min);
    EXPECT_EQ(pane->lastSyncedText(), u"Last synced 2 minutes ago"_qs);
}

TEST_F(SyncPaneTest, AFolderNeverReachedShowsNeverAndWhyUntilASyncSucceeds)
{
    const QString folder = storeFolderBelowAFile();
    const QString file = root.filePath(u"plain"_qs);
    pane = makePane();
    pane->show();
    // Before any attempt, the pane says "never" and shows no problem.
    EXPECT_EQ(pane->lastSyncedText(), u"Last synced never"_qs);
    EXPECT_FALSE(pane->showsProblem()) << "nothing tried yet";
    sync->start(ServiceType::folder, QUrl::fromLocalFile(folder));
    idle();
    // Moving the clock forward lets the pane's tick pick up the failed attempt.
    clock.advance(20s);
    EXPECT_EQ(pane->lastSyncedText(), u"Last synced never"_qs);
    EXPECT_TRUE(pane->showsProblem());
    EXPECT_EQ(pane->problemText(), u"The folder cannot be reached: it is missing or not a folder."_qs);

    // The folder appears: the next attempt succeeds, and the problem goes.
    ASSERT_TRUE(QFile::remove(file));
    ASSERT_TRUE(QDir().mkpath(folder));
    // Moving the clock forward by one retry interval triggers the next attempt, which now finds
    // the folder.
    clock.advance(TarnSync::retryInterval);
    idle();
    ASSERT_TRUE(test::waitUntil([&] { return pane->lastSyncedText() == u"Last synced just now"_qs; }));
    EXPECT_FALSE(pane->showsProblem());

    EXPECT_TRUE(pane->showsLastSynced());

    // The folder goes again: the problem shows while the folder service is chosen, and not after. The success of a
    // moment ago does not read as if syncing worked.
    ASSERT_TRUE(QDir(folder).removeRecursively());
    bool done = false;
    sync->syncStore([&](const std::optional<QString> &) { done = true; }, false);
    ASSERT_TRUE(test::waitUntil([&] { return done; }));
    EXPECT_TRUE(pane->showsProblem());
    EXPECT_FALSE(pane->showsLastSynced()) << "\"Last synced just now\" above the failure";
    prompter.answer(0);
    choose(ServiceType::none);
    EXPECT_FALSE(pane->showsProblem());
}

// A chosen folder on a mount that does not answer is refused once the time limit passes, while the window's loop
// runs on; nothing of the service changes.
TEST_F(SyncPaneTest, AChosenFolderThatDoesNotAnswerIsRefusedWithoutHoldingUpTheWindow)
{
    if (!test::StallingFolder::isAvailable())
        GTEST_SKIP() << "no /dev/fuse here";
    // The stall starts here, before the pane's check ever touches the folder.
    StalledCloud stalled;
    ASSERT_TRUE(stalled.isReady()) << qPrintable(stalled.errorString());
    const QString cloud = stalled.path();

    chooserAnswers = {cloud};
    prompter.answer(0);
    // The limit passes on the main queue's clock once the window's loop turns.
    QTimer::singleShot(0, [&] { clock.advance(TarnSync::stallLimit); });
    choose(ServiceType::folder);
    ASSERT_EQ(prompter.questions().size(), 1u);
    EXPECT_EQ(prompter.questions()[0].alert.message,
              u"The folder “"_qs % tildeAbbreviated(cloud)
                  % u"” cannot be used for sync: it does not answer (a network or removable disk may be stuck); try "
                    u"again once it does.");
    EXPECT_EQ(stored(), ServiceType::none);
    EXPECT_EQ(sync->currentServiceType(), ServiceType::none);
    EXPECT_EQ(popup(), ServiceType::none);
}

// While a chosen folder is checked the window's loop runs on: the pop-up is off, and a second pick that reaches the
// pane meanwhile neither opens the chooser again nor changes anything; the first change ends once.
TEST_F(SyncPaneTest, APickWhileTheChosenFolderIsCheckedDoesNothing)
{
    if (!test::StallingFolder::isAvailable())
        GTEST_SKIP() << "no /dev/fuse here";
    StalledCloud stalled;
    ASSERT_TRUE(stalled.isReady()) << qPrintable(stalled.errorString());
    const QString cloud = stalled.path();

    // The same folder row is used for both picks.
    const int folderItem = pane->serviceTypeButton()->findData(int(ServiceType::folder));
    chooserAnswers = {cloud};
    prompter.answer(0);
    bool offMeanwhile = false;
    // This runs while the check is waiting on the stalled folder. It records whether the pop-up is
    // disabled, sends a second pick that must be ignored, and then ends the check by passing the
    // limit.
    QTimer::singleShot(0, [&] {
        offMeanwhile = !pane->serviceTypeButton()->isEnabled();
        pane->changeSyncServiceType(folderItem);
        clock.advance(TarnSync::stallLimit);
    });
    pane->changeSyncServiceType(folderItem);
    ASSERT_TRUE(test::waitUntil([&] { return !pane->isChanging(); }));
    EXPECT_TRUE(offMeanwhile);
    EXPECT_TRUE(pane->serviceTypeButton()->isEnabled());
    EXPECT_EQ(choosersOpened, 1);
    // There is exactly one refusal, so the second pick neither started its own change nor ended
    // the first one again.
    ASSERT_EQ(prompter.questions().size(), 1u) << "the refusal is said once";
    EXPECT_TRUE(prompter.questions()[0].alert.message.contains(u"it does not answer"_qs));
    EXPECT_EQ(stored(), ServiceType::none);
    EXPECT_EQ(popup(), ServiceType::none);
}

TEST_F(SyncPaneTest, NothingOfThePaneTicksOnceItIsGone)
{
    // pendingCount counts what is scheduled on the fixture's clock; each pane adds one scheduled
    // tick. The fixture's pane is already counted in before, so after both panes are destroyed the
    // count is one less than before.
    const std::size_t before = clock.clock().pendingCount();
    auto another = std::make_unique<SyncPreferencesPane>(preferences, *sync);
    EXPECT_EQ(clock.clock().pendingCount(), before + 1);
    another.reset();
    pane.reset();
    EXPECT_EQ(clock.clock().pendingCount(), before - 1);
}

} // namespace
