// The questions of the real main window and its editor on a private X server, as message boxes (no scripted
// answers), answered by real key events (xdotool): each button's Alt key answers with that button, and Return and
// Escape keep answering with the button that destroys nothing.
#include "TarnTunnel/editor/ForwardingTableModel.h"
#include "TarnTunnel/editor/GeneralEditingViewController.h"
#include "TarnTunnel/editor/HostSettingsViewController.h"
#include "TarnTunnel/mainwindow/MainWindow.h"
#include "TarnTunnel/mainwindow/ManageProfilesWidget.h"
#include "TarnTunnel/mainwindow/ProfileListWidget.h"
#include "TarnTunnel/session/SessionContainer.h"
#include "MiscWidgets/Prompter.h"
#include "tests/TarnTunnel/model/ProfileFixture.h"
#include "tests/TarnTunnel/session/FakeLauncher.h"
#include "tests/support/ModalDialogs.h"
#include "tests/support/TestSupport.h"
#include "tests/support/XDisplay.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QMessageBox>
#include <QTest>

using namespace tarn;

namespace {

// Sends `keys` to the private display through xdotool's key command and passes on xdotool's
// result, which the callers assert.
bool key(const QString &keys)
{
    return test::mainDisplay().xdotool({QStringLiteral("key"), keys});
}

class QuestionKeysOnX : public tarn::testing::ProfileStoreTest
{
public:
    // The window is built on the container, so the container comes first. Its sessions are fakes
    // whose launchers record into `records`.
    QuestionKeysOnX()
    {
        container = std::make_unique<SessionContainer>(view(), test::fakeSessionFactory(records));
        window = std::make_unique<MainWindow>(stack(), *container);
        window->resize(1000, 640);
        window->move(40, 40);
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    // The window is destroyed and its deferred deletes are run first. Only then is the prompter
    // that was in place before the test put back.
    ~QuestionKeysOnX() override
    {
        window.reset();
        settle();
        setPrompter(previous);
    }

    // Adds a profile with one forwarding, 8080 to localhost:80, and saves it, so the store and the
    // list hold the profile before any key is sent.
    Profile *saved(const QString &name)
    {
        Profile *profile = addProfile(name);
        Forwarding *forwarding = addForwarding(profile, 0);
        forwarding->setBindPort(8080);
        forwarding->setTargetAddress(QStringLiteral("localhost"));
        forwarding->setTargetPort(80);
        view().save();
        return profile;
    }

    // Runs `ask`, which opens a question, answers it with `keys` once it is on the screen and gives the Alt keys that
    // its buttons showed, in the order of their names.
    QStringList answerWithKeys(const QString &keys, const std::function<void()> &ask)
    {
        QStringList mnemonics;
        bool shown = false;
        // The handler runs once the modal dialog appears. It reads the sorted mnemonics of a
        // message box's buttons and then sends the answer keys while the box is still up.
        test::whenModalShows([&](QDialog &dialog) {
            shown = true;
            if (auto *box = qobject_cast<QMessageBox *>(&dialog)) {
                for (QAbstractButton *button : box->buttons())
                    mnemonics.append(QKeySequence::mnemonic(button->text()).toString());
                mnemonics.sort();
            }
            EXPECT_TRUE(key(keys));
        });
        ask();
        // Passes only when the question has been shown and no modal widget remains, meaning the
        // keys closed it.
        EXPECT_TRUE(test::waitUntil([&] { return shown && !QApplication::activeModalWidget(); })) << "no question";
        settle();
        return mnemonics;
    }

    // The server has no window manager to give the window the keyboard back when a question closes.
    void activate()
    {
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }

    // Five rounds, each followed by deferred deletes, so that chains of posted events and dialogs
    // deleted later can finish before the next step.
    static void settle()
    {
        for (int i = 0; i < 5; ++i) {
            test::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }

    // The message boxes themselves, not scripted answers.
    std::shared_ptr<Prompter> previous = setPrompter(std::make_shared<MessageBoxPrompter>());
    // Each fake session's launcher record by profile uuid, filled as sessions are made. The
    // reconnect test reads terminations from it.
    QHash<QUuid, std::shared_ptr<test::LauncherRecord>> records;
    std::unique_ptr<SessionContainer> container;
    std::unique_ptr<MainWindow> window;
};

TEST_F(QuestionKeysOnX, TheDeleteQuestionAnswersItsAltKeysReturnAndEscape)
{
    struct Case
    {
        const char *keys;
        bool deletes;
    };
    // Alt+C, Return and Escape must all keep the profile. Only Alt+D deletes it.
    const Case cases[] = {{"alt+c", false}, {"Return", false}, {"Escape", false}, {"alt+d", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.keys);
        // A fresh profile for each round. Alt+D removes it, and for the other answers the leftover
        // is deleted at the end of the round.
        const QUuid uuid = saved(QStringLiteral("web"))->uuid();
        activate();
        window->selectProfile(uuid);
        QAbstractItemView *list = window->manageProfiles()->profileList()->view();
        // The list needs the focus so that the Delete key reaches its shortcut.
        list->setFocus(Qt::OtherFocusReason);
        settle();
        // Delete opens the question from inside the key's own shortcut.
        const QStringList mnemonics =
            answerWithKeys(QString::fromLatin1(c.keys), [] { ASSERT_TRUE(key(QStringLiteral("Delete"))); });
        // Waits until the profile's absence matches the case, since the deletion can come after
        // the dialog has closed.
        EXPECT_TRUE(test::waitUntil([&] { return !Profile::withUUID(uuid, &view()) == c.deletes; }));
        EXPECT_EQ(mnemonics, (QStringList{QStringLiteral("Alt+C"), QStringLiteral("Alt+D")}));
        // Removes a kept profile so that the next round's "web" is the only one.
        if (Profile *left = Profile::withUUID(uuid, &view())) {
            view().deleteObject(left);
            view().save();
        }
    }
}

TEST_F(QuestionKeysOnX, TheReconnectQuestionAnswersItsAltKeys)
{
    struct Case
    {
        const char *keys;
        bool reconnects;
    };
    // Alt+D and Escape leave the launcher running. Only Alt+R terminates it once.
    const Case cases[] = {{"alt+d", false}, {"Escape", false}, {"alt+r", true}};
    // Raised before each edit, so every round stores a port the forwarding did not have: 9001,
    // 9002, 9003.
    int port = 9000;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.keys);
        Profile *profile = saved(QStringLiteral("web"));
        const std::shared_ptr<TunnelSession> session = container->session(*profile);
        ASSERT_TRUE(session);
        // connect and then reportConnected put the session in its connected state before the
        // profile is edited.
        session->connect();
        session->reportConnected();
        activate();
        window->manageProfiles()->editProfile(*profile);
        settle();
        HostSettingsViewController *editor = window->hostSettingsEditor();
        ASSERT_NE(editor, nullptr);
        ForwardingTableModel &model = *editor->generalEditingViewController()->forwardingModel();
        ASSERT_TRUE(model.setData(model.index(0, ForwardingTableModel::bindPortColumn), QString::number(++port),
                                  Qt::EditRole));
        const QStringList mnemonics =
            answerWithKeys(QString::fromLatin1(c.keys), [] { ASSERT_TRUE(key(QStringLiteral("ctrl+s"))); });
        EXPECT_TRUE(test::waitUntil([&] { return !window->hostSettingsEditor(); })) << "the editor stayed open";
        EXPECT_EQ(mnemonics, (QStringList{QStringLiteral("Alt+D"), QStringLiteral("Alt+R")}));
        EXPECT_EQ(records.value(profile->uuid())->terminations, c.reconnects ? 1 : 0);
        // Disconnects the session and deletes the profile, so the next round starts with neither.
        session->disconnect();
        settle();
        view().deleteObject(profile);
        view().save();
        settle();
    }
}

} // namespace
