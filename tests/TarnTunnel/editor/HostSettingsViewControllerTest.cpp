// The profile editor window over a real store: setup in each mode, Save with its checks and its reconnect question,
// Cancel, Delete, the save-changes question, a profile deleted elsewhere (here or on another machine). Every
// question is answered by the scripted prompter; sessions run against a launcher that only records.
#include "TarnTunnel/editor/HostSettingsViewController.h"

#include "Misc/Dispatch/MainQueue.h"
#include "Misc/FileSystem.h"
#include "Misc/ShellString.h"
#include "TarnTunnel/editor/AdvancedEditingViewController.h"
#include "TarnTunnel/editor/ConnectionEditingViewController.h"
#include "TarnTunnel/editor/ForwardingTableModel.h"
#include "TarnTunnel/editor/ForwardingTableView.h"
#include "TarnTunnel/editor/GeneralEditingViewController.h"
#include "TarnTunnel/editor/TagsEdit.h"
#include "TarnTunnel/model/LocalCommandApprovals.h"
#include "Platform/ObjectStore/Errors.h"
#include "TarnTunnel/model/Localized.h"
#include "MiscWidgets/Contrast.h"
#include "tests/TarnTunnel/model/BackupRuns.h"
#include "tests/TarnTunnel/model/ProfileFixture.h"
#include "tests/TarnTunnel/model/ScriptedImportingAlert.h"
#include "tests/TarnTunnel/session/FakeLauncher.h"
#include "tests/TarnTunnel/session/ScriptedConfirmation.h"

#include "ModalDialogs.h"
#include "Palettes.h"
#include "ScriptedPrompter.h"
#include "TestSupport.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QComboBox>
#include <QCompleter>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>

#include <spdlog/logger.h>
#include <spdlog/sinks/null_sink.h>

#include <functional>
#include <memory>
#include <optional>

using namespace tarn;
using namespace tarn::testing;
using namespace Qt::StringLiterals;
using Mode = HostSettingsViewController::Mode;
using Outcome = HostSettingsViewController::Outcome;

namespace {

// A profile as the store holds it, read by a context of its own.
struct Stored
{
    QString name;
    QString address;
    QString user;
    qint32 port = 0;
    std::optional<QString> identityFile;
    QStringList tags;
    QList<qint32> bindPorts;
};

// Fixture over a real profile store. It adds the synchronisation object, a session container whose
// launchers only record, and the scripted prompter. It also collects each finished signal of the
// editor, as a UUID and an outcome, for the tests to compare.
class HostSettingsTest : public ProfileStoreTest
{
protected:
    HostSettingsTest()
    {
        // The lambda captures this and reads stack() only when the synchronisation asks for its
        // container, so the store need not exist yet here. The first list is empty and there is no
        // logger; TwoMachinesEditorTest replaces this object with one that has both.
        sync = std::make_unique<TarnSync>([this] { return SyncContainer{{}, stack().storePtr()}; }, nullptr);
        makeSessions();
    }
    // The editor goes first, then the container it was built over. Both go before the other
    // members and the base's store are destroyed.
    ~HostSettingsTest() override
    {
        editor.reset();
        sessions.reset();
    }

    // The registry of the view context, its sessions on launchers that only record.
    void makeSessions()
    {
        // Status callback for sessions and the container: it ignores all four arguments, so
        // nothing is reported while tests run.
        const auto quiet = [](const QString &, const QUuid &, const QUuid &, const QString &) {};
        // Each session the container makes gets a fresh LauncherRecord, filed by profile UUID so
        // recordOf can read its launches and terminations. A second session for the same UUID
        // replaces the older record in the hash.
        const auto factory = [this, quiet](Profile &profile) {
            auto record = std::make_shared<test::LauncherRecord>();
            records.insert(profile.uuid(), record);
            return dispatch::MainQueue::makeShared<TunnelSession>(profile, std::make_unique<test::FakeLauncher>(record),
                                                                  quiet);
        };
        // The container works on the view context, so sessions follow the profiles as the view
        // context holds them, not the editor's copies.
        sessions = std::make_unique<SessionContainer>(view(), factory, nullptr, quiet);
    }
    // No profiles or tags for the next case of a table.
    void freshStore()
    {
        // Editor and sessions are dropped before their profiles are deleted, so neither holds an
        // object of a profile the loop below removes.
        editor.reset();
        sessions.reset();
        // The next case starts from an empty store.
        for (ostore::ManagedObject *object : view().fetch(Profile::fetchRequest()))
            view().deleteObject(object);
        for (ostore::ManagedObject *object : view().fetch(Tag::fetchRequest()))
            view().deleteObject(object);
        // A single save commits every delete, leaving the store with no profiles or tags.
        view().save();
        // A new container is made because the old one was reset above. Old entries in records
        // stay, but new profiles bring new UUIDs, so they are never read again.
        makeSessions();
        // Cleared so each case compares its own finished signals, starting from none.
        outcomes.clear();
        finishedUUIDs.clear();
    }
    // Installs a hook that throws SaveFailed with the given text on every save of that store. It
    // lasts until setSaveHook({}) clears it, and the tests look for that text in the failure
    // alert.
    static void refuseSaves(ostore::Store &store, const char *why)
    {
        store.setSaveHook([why](sqlite3 *, const ostore::SaveNotification &) {
            throw ostore::StoreError(ostore::StoreError::SaveFailed, QString::fromUtf8(why));
        });
    }
    // A cell of the forwardings table edited as its editor commits it.
    void setCell(int row, ForwardingTableModel::Column column, const QString &value)
    {
        // Goes through the model's setData with EditRole, the path a delegate's commit takes, and
        // asserts the model accepted the value. A rejected value fails the test here rather than
        // later.
        ForwardingTableModel &model = *editor->generalEditingViewController()->forwardingModel();
        ASSERT_TRUE(model.setData(model.index(row, column), value, Qt::EditRole));
    }
    void setBindPort(int row, const QString &port) { setCell(row, ForwardingTableModel::bindPortColumn, port); }

    // Adds a profile with a single forwarding, bind port 8080 to localhost port 80, and saves it.
    // Editing and duplicating mode can then find it in the store.
    Profile *saved(const QString &name, const QString &address = u"example.org"_s)
    {
        Profile *profile = addProfile(name, address);
        Forwarding *forwarding = addForwarding(profile, 0);
        forwarding->setBindPort(8080);
        forwarding->setTargetAddress(u"localhost"_s);
        forwarding->setTargetPort(80);
        view().save();
        return profile;
    }

    // Each call replaces the previous editor. Connecting before setup means a finished signal sent
    // during setup is still recorded.
    HostSettingsViewController &open(Mode mode, const Profile *profile, const Tag *tag = nullptr)
    {
        editor = std::make_unique<HostSettingsViewController>(stack(), *sessions, sync.get());
        QObject::connect(editor.get(), &HostSettingsViewController::finished, [this](const QUuid &uuid, Outcome outcome) {
            finishedUUIDs.append(uuid);
            outcomes.append(outcome);
        });
        editor->setup(mode, profile, tag);
        // Waiting for the window to be exposed and active matters: focus checks and simulated keys
        // only behave as for a user in an active window.
        editor->resize(900, 640);
        editor->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(editor.get()));
        editor->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(editor.get()));
        return *editor;
    }

    // The first forwarding's note opened for typing, with the keyboard; gives its editor.
    static QWidget *openNoteCell(HostSettingsViewController &e)
    {
        ForwardingTableView *table = e.generalEditingViewController()->table();
        table->setFocus(Qt::OtherFocusReason);
        const QModelIndex note = table->model()->index(0, ForwardingTableModel::noteColumn);
        table->setCurrentIndex(note);
        table->edit(note);
        QWidget *cell = table->indexWidget(note);
        if (cell)
            cell->setFocus(Qt::OtherFocusReason);
        return cell;
    }
    // The tags field's list of completions for "d", open; none when it did not open.
    static QWidget *openTagCompletions(HostSettingsViewController &e)
    {
        // Typing "d" gives the completer a prefix. The popup is returned only when showCompletions
        // reports that it opened.
        TagsEdit &tags = *e.tagsField();
        tags.setFocus(Qt::OtherFocusReason);
        tags.setText(u"d"_s);
        return tags.showCompletions() ? tags.tagCompleter()->popup() : nullptr;
    }

    // Types into a field as the user does: the old text selected and replaced.
    static void type(QLineEdit *field, const QString &text)
    {
        field->setFocus(Qt::OtherFocusReason);
        field->selectAll();
        if (text.isEmpty())
            QTest::keyClick(field, Qt::Key_Delete);
        else
            QTest::keyClicks(field, text);
    }
    // Looks the field up by object name among the general pane's children; a name that matches no
    // QLineEdit gives null.
    QLineEdit *generalField(const char *name) const
    {
        return editor->generalEditingViewController()->findChild<QLineEdit *>(QLatin1String(name));
    }

    // Reads through a context made just for this call. It therefore sees only what the store
    // holds, not the unsaved objects of the view context or the editor, and gives nullopt when no
    // profile has the UUID.
    std::optional<Stored> stored(const QUuid &uuid)
    {
        const auto reader = stack().newContext();
        Profile *profile = Profile::withUUID(uuid, reader.get());
        if (!profile)
            return std::nullopt;
        Stored s{profile->name(), profile->address(), profile->user(), profile->port(), profile->identityFile(),
                 profile->tagNames(), {}};
        // Bind ports are collected in the order sortedForwardings(false) gives, so a comparison
        // with a list depends on that order.
        for (Forwarding *forwarding : profile->sortedForwardings(false))
            s.bindPorts.append(forwarding->bindPort());
        return s;
    }
    // Counts the store's keys for the entity directly, bypassing every context. A forwarding left
    // behind by a deleted profile would show up here.
    size_t storedForwardings() { return stack().store().keys(Forwarding::entityName()).size(); }
    size_t storedProfiles() { return stack().store().keys(Profile::entityName()).size(); }

    // Brings the profile's session into the connected state on its fake launcher.
    TunnelSession &connected(const Profile *profile)
    {
        const auto session = sessions->session(*profile);
        EXPECT_TRUE(session);
        session->connect();
        session->reportConnected();
        EXPECT_TRUE(session->canDisconnect());
        return *session;
    }
    // QHash::value gives a null pointer for an unknown UUID, so this is only for profiles the
    // container has made a session for.
    test::LauncherRecord &recordOf(const Profile *profile) { return *records.value(profile->uuid()); }

    QStringList messages() const
    {
        QStringList list;
        for (const auto &question : prompter.questions())
            list.append(question.alert.message);
        return list;
    }

    // Answers are queued with answer() before the question comes and used in order. questions()
    // keeps every alert that was asked, with its message, text and buttons.
    test::ScriptedPrompter prompter;
    std::unique_ptr<TarnSync> sync;
    QHash<QUuid, std::shared_ptr<test::LauncherRecord>> records;
    std::unique_ptr<SessionContainer> sessions;
    std::unique_ptr<HostSettingsViewController> editor;
    QList<QUuid> finishedUUIDs;
    QList<Outcome> outcomes;
};

// --- setup ---

TEST_F(HostSettingsTest, editingShowsTheProfileWithSaveAndDelete)
{
    // Tags are set in the view context and saved, so the editor loads them from the store. It
    // shows them sorted, as "dev, ops", and not in the order set.
    Profile *web = saved(u"web"_s);
    web->setTags({u"ops"_s, u"dev"_s});
    view().save();
    auto &e = open(Mode::editing, web);
    ASSERT_NE(e.profile(), nullptr);
    EXPECT_EQ(e.profile()->context(), &e.context());
    // The editor works on its own object in its own context. Edits therefore stay out of the view
    // context until Save.
    EXPECT_NE(e.profile(), web) << "the editor's own object";
    EXPECT_EQ(e.nameField()->text(), u"web"_s);
    EXPECT_EQ(e.tagsField()->text(), u"dev, ops"_s);
    EXPECT_EQ(e.saveButton()->text(), u"&Save"_s);
    EXPECT_TRUE(e.deleteButton()->isVisible());
    EXPECT_EQ(e.currentTab(), int(HostSettingsViewController::generalTab));
    EXPECT_TRUE(e.nameField()->hasFocus());
    // No selection in editing mode: a stray keystroke would otherwise replace the stored name.
    EXPECT_FALSE(e.nameField()->hasSelectedText()) << "a keystroke would replace the profile's name";
    EXPECT_EQ(e.generalEditingViewController()->forwardingModel()->rowCount(), 1);
    EXPECT_EQ(e.connectionEditingViewController()->profile(), e.profile());
    EXPECT_EQ(e.advancedEditingViewController()->profile(), e.profile());
    EXPECT_FALSE(e.hasUnsavedChanges());
}

TEST_F(HostSettingsTest, theSaveAndDeleteTitlesReadOnTheirButtonsInEveryPaletteAfterASwitch)
{
    // The palette changes after the editor shows, so the buttons must take the new colours, not
    // keep those they had at open.
    auto &e = open(Mode::editing, saved(u"web"_s));
    // The editor is open when the palette changes, as when the desktop switches its scheme.
    test::underEachPalette([&](const test::NamedPalette &switched) {
        SCOPED_TRACE(switched.name);
        for (QPushButton *button : {e.saveButton(), e.deleteButton()}) {
            const QPalette shown = button->palette();
            // The switched palette's face, or (where its gradient leaves no title colour that reads on all of
            // it, as the default button's tinted face may) one moved a little from it.
            EXPECT_NEAR(relativeLuminance(shown.color(QPalette::Button)),
                        relativeLuminance(switched.palette.color(QPalette::Button)), 0.08)
                << button->objectName().toStdString();
            // Checked on the palette the button actually uses, against the contrast the tests
            // require for text.
            EXPECT_GE(contrastRatio(shown.color(QPalette::ButtonText), shown.color(QPalette::Button)), textContrast)
                << button->objectName().toStdString();
        }
    });
}

TEST_F(HostSettingsTest, creatingInsertsAProfileWithOneLocalForwardingAndThePresetTag)
{
    // Two tags exist, but only the one passed to open is preset: the new profile must get "work"
    // alone, not every tag.
    Tag *work = addTag(u"work"_s);
    addTag(u"home"_s);
    view().save();
    auto &e = open(Mode::creating, nullptr, work);
    ASSERT_NE(e.profile(), nullptr);
    EXPECT_EQ(e.saveButton()->text(), u"Create"_s);
    EXPECT_FALSE(e.deleteButton()->isVisible());
    EXPECT_EQ(e.saveAction()->text(), u"&Save"_s);
    EXPECT_EQ(e.nameField()->text(), localized("profile.name.unnamed"));
    // What the user types first replaces the placeholder name.
    EXPECT_TRUE(e.nameField()->hasFocus());
    // The placeholder name is selected and focused, so typed keys replace it rather than append to
    // it.
    QTest::keyClicks(e.nameField(), u"db"_s);
    EXPECT_EQ(e.nameField()->text(), u"db"_s);
    EXPECT_EQ(e.tagsField()->text(), u"work"_s);
    // A new profile starts with a single forwarding, local and enabled.
    const auto forwardings = e.profile()->forwardings();
    ASSERT_EQ(forwardings.size(), 1u);
    EXPECT_EQ(forwardings.front()->type(), qint16(ForwardingType::local));
    EXPECT_TRUE(forwardings.front()->enabled());
    EXPECT_EQ(storedProfiles(), 0u) << "nothing saved yet";

    // Address, bind port and target are filled in because an empty new profile would fail Save's
    // checks.
    type(generalField("addressField"), u"new.example.org"_s);
    setBindPort(0, u"2222"_s);
    setCell(0, ForwardingTableModel::targetAddressColumn, u"localhost"_s);
    setCell(0, ForwardingTableModel::targetPortColumn, u"22"_s);
    // Taken before Save, which finishes the editor.
    const QUuid uuid = e.profile()->uuid();
    EXPECT_TRUE(e.saveDocument());
    const auto s = stored(uuid);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->address, u"new.example.org"_s);
    // The preset tag reaches the store with the profile; the bind port typed as text is stored as
    // the number 2222.
    EXPECT_EQ(s->tags, QStringList{u"work"_s});
    EXPECT_EQ(s->bindPorts, QList<qint32>{2222});
    EXPECT_EQ(outcomes, QList<Outcome>{Outcome::saved});
    EXPECT_EQ(finishedUUIDs, QList<QUuid>{uuid});
}

TEST_F(HostSettingsTest, duplicatingNamesTheCopyOnce)
{
    struct Case
    {
        QString source;
        QStringList others;
        QString copy;
    };
    // The copy's name takes " Copy" once and then counts. With "web Copy" already stored, "web"
    // becomes "web Copy 2"; a source already named "web Copy" also gives "web Copy 2", never "web
    // Copy Copy".
    const Case cases[] = {
        {u"web"_s, {}, u"web Copy"_s},
        {u"web"_s, {u"web Copy"_s}, u"web Copy 2"_s},
        {u"web Copy"_s, {}, u"web Copy 2"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.source.toStdString() + " beside " + c.others.join(u',').toStdString());
        // Starting from an empty store keeps the names of earlier cases from taking part in the
        // numbering.
        freshStore();
        Profile *source = saved(c.source);
        for (const QString &other : c.others)
            saved(other);
        auto &e = open(Mode::duplicating, source);
        ASSERT_NE(e.profile(), nullptr);
        EXPECT_NE(e.profile()->uuid(), source->uuid());
        EXPECT_EQ(e.nameField()->text(), c.copy);
        // The whole copy name is selected so typing replaces it; this is unlike editing, where
        // nothing is selected.
        EXPECT_EQ(e.nameField()->selectedText(), c.copy) << "typing would not replace the copy's name";
        EXPECT_EQ(e.saveButton()->text(), u"Create"_s);
        EXPECT_FALSE(e.deleteButton()->isVisible());
        // The copy brings along the source's one forwarding.
        EXPECT_EQ(e.profile()->forwardings().size(), 1u);
        editor.reset();
    }
}

TEST_F(HostSettingsTest, aProfileTheContextCannotFindLeavesSaveDoingNothing)
{
    // Added but never saved, so the profile exists only in the view context; a context of the
    // editor's own cannot fetch it.
    Profile *unsaved = addProfile(u"never saved"_s);
    auto &e = open(Mode::editing, unsaved);
    EXPECT_EQ(e.profile(), nullptr);
    EXPECT_FALSE(e.saveDocument());
    // The Save action is also tried, because it must finish nothing and ask nothing when there is
    // no profile.
    e.saveAction()->trigger();
    EXPECT_TRUE(outcomes.isEmpty());
    EXPECT_TRUE(prompter.questions().empty());
}

// --- save ---

TEST_F(HostSettingsTest, saveChecksAndTrimsTheName)
{
    struct Case
    {
        QString typed;
        std::optional<QString> saved; // none: nothing saved
        bool conflictAlert;
    };
    // Names are trimmed before they are checked. Blank or empty names fail quietly with a mark. "
    // db " is saved as "db". "other" and " other" both collide with the stored profile "other" and
    // raise the conflict alert.
    const Case cases[] = {
        {u"   "_s, std::nullopt, false},
        {u""_s, std::nullopt, false},
        {u" db "_s, u"db"_s, false},
        {u"other"_s, std::nullopt, true},
        {u" other"_s, std::nullopt, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("typed \"" + c.typed.toStdString() + "\"");
        freshStore();
        Profile *web = saved(u"web"_s);
        saved(u"other"_s);
        auto &e = open(Mode::editing, web);
        type(e.nameField(), c.typed);
        // The conflict alert is answered in advance; an unanswered question would otherwise have
        // no scripted reply.
        if (c.conflictAlert)
            prompter.answer(0);
        // Questions are counted from here, because earlier cases leave theirs in the prompter.
        const size_t asked = prompter.questions().size();
        EXPECT_EQ(e.saveDocument(), c.saved.has_value());
        // A refused save must leave the stored name as "web".
        EXPECT_EQ(stored(web->uuid())->name, c.saved.value_or(u"web"_s));
        if (c.saved) {
            EXPECT_EQ(outcomes, QList<Outcome>{Outcome::saved});
            EXPECT_EQ(prompter.questions().size(), asked);
            continue;
        }
        EXPECT_TRUE(outcomes.isEmpty());
        EXPECT_FALSE(e.isDescriptiveNameValid());
        EXPECT_TRUE(e.nameField()->hasFocus());
        if (c.conflictAlert) {
            ASSERT_EQ(prompter.questions().size(), asked + 1);
            const Alert &alert = prompter.questions().back().alert;
            EXPECT_EQ(alert.style, Alert::Style::critical);
            EXPECT_EQ(alert.message, u"Descriptive name conflicts"_s);
            EXPECT_EQ(alert.informativeText, u"Please choose a different name."_s);
            // The mark stays until the user types in the name field.
            e.generalEditingViewController()->setFocus();
            EXPECT_FALSE(e.isDescriptiveNameValid());
            QTest::keyClicks(e.nameField(), u"2"_s);
            EXPECT_TRUE(e.isDescriptiveNameValid());
        } else {
            EXPECT_EQ(prompter.questions().size(), asked) << "a blank name is marked, not alerted";
        }
        editor.reset();
    }
}

TEST_F(HostSettingsTest, aBadPortSelectsTheGeneralTabAndFocusesThePort)
{
    Profile *web = saved(u"web"_s);
    auto &e = open(Mode::editing, web);
    // An emptied port makes Save fail. The check runs while the advanced tab is showing, to prove
    // the editor switches back to the tab with the error.
    type(generalField("portField"), u""_s);
    e.selectConfigTab(HostSettingsViewController::advancedTab);
    EXPECT_FALSE(e.saveDocument());
    EXPECT_EQ(e.currentTab(), int(HostSettingsViewController::generalTab));
    EXPECT_TRUE(e.tabButton(HostSettingsViewController::generalTab)->isChecked());
    EXPECT_FALSE(e.tabButton(HostSettingsViewController::advancedTab)->isChecked());
    EXPECT_TRUE(generalField("portField")->hasFocus());
    EXPECT_TRUE(e.generalEditingViewController()->isPortMarked());
    // The store keeps the port it had, 22, because nothing is written when a check fails.
    EXPECT_EQ(stored(web->uuid())->port, 22);
    EXPECT_TRUE(outcomes.isEmpty());
}

TEST_F(HostSettingsTest, saveWithoutChangesClosesWithoutAQuestion)
{
    // What the store may hold that Save tidies by itself: that is no change of the user's to reconnect for.
    struct Case
    {
        const char *what;
        std::function<void(Profile &)> stored;
    };
    // Each case stores a form that Save writes back differently: spaces around the name, or the
    // key file as a full path rather than one under "~". The editor must not count that tidying as
    // a user change.
    const Case cases[] = {
        {"as the editor saves it", [](Profile &) {}},
        {"a name with spaces around it", [](Profile &profile) { profile.setName(u" web "_s); }},
        {"a key file by its full path",
         [](Profile &profile) { profile.setIdentityFile(tildeExpanded(u"~/.ssh/id_web"_s)); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        freshStore();
        Profile *web = saved(u"web"_s);
        c.stored(*web);
        view().save();
        // The tunnel is running, so any change that was counted would raise the reconnect
        // question.
        connected(web);
        auto &e = open(Mode::editing, web);
        EXPECT_TRUE(e.saveDocument());
        EXPECT_EQ(outcomes, QList<Outcome>{Outcome::saved});
        EXPECT_TRUE(prompter.questions().empty()) << "no reconnect question without a change";
        // No question also means no reconnect, so the launcher never saw a termination.
        EXPECT_EQ(recordOf(web).terminations, 0);
    }
}

TEST_F(HostSettingsTest, saveWritesTheFieldsAsTheStoreKeepsThem)
{
    Profile *web = saved(u"web"_s);
    // An existing tag whose name differs from the typed one only in case, so Save must reuse it
    // rather than create a second.
    addTag(u"Unnamed Tag"_s);
    view().save();
    auto &e = open(Mode::editing, web);
    // A path under the home folder is given in full and must be stored in its "~" form.
    e.profile()->setIdentityFile(userHomeDirectoryURL().toLocalFile() + u"/.ssh/id_work"_s);
    // The typed list holds an empty entry, "Dev" and " dev " differing only in case and spaces,
    // and "unnamed tag" in other case. The result is three tags.
    type(e.tagsField(), u"Dev, ops,, dev , unnamed tag"_s);
    EXPECT_TRUE(e.hasUnsavedChanges());
    EXPECT_TRUE(e.saveDocument());
    const auto s = stored(web->uuid());
    ASSERT_TRUE(s);
    EXPECT_EQ(s->identityFile, u"~/.ssh/id_work"_s);
    // In the tag pane's order, whatever the case.
    EXPECT_EQ(s->tags, (QStringList{u"dev"_s, u"ops"_s, u"Unnamed Tag"_s}));
    ASSERT_NE(Tag::named(u"Unnamed Tag"_s, &view()), nullptr);
    // Only "web" carries the existing tag, proving the typed "unnamed tag" was matched to it and
    // no second tag took the profile.
    EXPECT_EQ(namesOf(Tag::named(u"Unnamed Tag"_s, &view())->profiles()), QStringList{u"web"_s})
        << "the existing tag, not a near-duplicate";
}

TEST_F(HostSettingsTest, aFailedSaveIsReportedAndKeepsTheEditorWithItsEdits)
{
    Profile *web = saved(u"web"_s);
    auto &e = open(Mode::editing, web);
    type(e.nameField(), u"web renamed"_s);
    // From here on every save of the store throws, until the hook is cleared below.
    refuseSaves(stack().store(), "disk full");
    // Answers the failure alert; it is the only question expected.
    prompter.answer(0);
    EXPECT_FALSE(e.saveDocument());
    ASSERT_EQ(prompter.questions().size(), 1u);
    const Alert &alert = prompter.questions().front().alert;
    EXPECT_EQ(alert.style, Alert::Style::critical);
    EXPECT_EQ(alert.message, u"The profile could not be saved."_s);
    EXPECT_TRUE(alert.informativeText.contains(u"disk full"_s));
    EXPECT_TRUE(outcomes.isEmpty());
    EXPECT_FALSE(e.isClosed());
    // The edited name stays on the editor's object while the store keeps the old one, so the user
    // loses nothing to the failure.
    EXPECT_EQ(e.profile()->name(), u"web renamed"_s);
    EXPECT_EQ(stored(web->uuid())->name, u"web"_s);

    // Once the store takes saves again, the same edits go through.
    stack().store().setSaveHook({});
    // The same editor saves again, so a failed save must leave its context ready for another try.
    EXPECT_TRUE(e.saveDocument());
    EXPECT_EQ(stored(web->uuid())->name, u"web renamed"_s);
}

TEST_F(HostSettingsTest, aProgramOptionSavedHereIsConfirmedAndTheNextConnectDoesNotAsk)
{
    test::ScriptedConfirmation::Scope confirmations;
    // A fresh UUID in the command means no approval recorded by an earlier test or run can already
    // cover it, since the approvals are shared.
    const QString command = u"nc -X connect -x proxy.example:%1 %h %p"_s.arg(QUuid::createUuid().toString());
    const LocalCommandOption option{u"ProxyCommand"_s, command};
    Profile *web = saved(u"web"_s);

    // A save the store refuses records nothing.
    auto *e = &open(Mode::editing, web);
    TextDictionary options = e->profile()->safeOptions();
    options.insert(u"ProxyCommand"_s, command);
    e->profile()->setSafeOptions(options);
    // A refused save must not record the approval; it is recorded only with a save that reaches
    // the store.
    refuseSaves(stack().store(), "no");
    prompter.answer(0);
    EXPECT_FALSE(e->saveDocument());
    EXPECT_FALSE(LocalCommandApprovals::shared().isConfirmed(option));

    stack().store().setSaveHook({});
    EXPECT_TRUE(e->saveDocument());
    EXPECT_TRUE(LocalCommandApprovals::shared().isConfirmed(option));
    // The session comes from the container and sees the saved option through the view context.
    TunnelSession &session = *sessions->session(*web);
    session.connect();
    // The scripted confirmation got no request, so the approval recorded by Save was enough to
    // launch without asking.
    EXPECT_TRUE(confirmations.confirmation->requests.isEmpty());
    EXPECT_EQ(recordOf(web).launches, 1);
    EXPECT_TRUE(recordOf(web).lastParams().join(u' ').contains(u"ProxyCommand"_s));
}

// Values that came from elsewhere stay unconfirmed through a Save: a connect that may not ask is refused. What the
// editor itself changed is confirmed.
TEST_F(HostSettingsTest, saveConfirmsOnlyTheProgramValuesTypedInTheEditor)
{
    test::ScriptedConfirmation::Scope confirmations;
    // Collects import alerts so the test can check that none was raised on connect.
    ScriptedImportingAlerts alerts;
    using Outcome = TunnelSession::ConnectOutcome;
    struct Case
    {
        const char *what;
        Mode mode;
        // Runs with the editor open and the name typed; gives the ProxyCommand the profile is saved with.
        std::function<QString(HostSettingsViewController &e, const QString &imported)> edit;
        bool proxyConfirmed;
        Outcome connect;
    };
    // Random parts keep each case's commands distinct from every other case and test, so approvals
    // cannot leak between them.
    const auto unique = [] { return QUuid::createUuid().toString(QUuid::WithoutBraces); };
    const auto setOption = [](Profile &profile, const QString &name, const QString &value) {
        TextDictionary options = profile.safeOptions();
        options.insert(name, value);
        profile.setSafeOptions(options);
    };
    // Only the last case changes the ProxyCommand in the editor. The others save it unchanged:
    // from an import, from a Duplicate copy, with PermitLocalCommand turned on, or from another
    // save merged in. In all four it must stay unconfirmed and a connect that may not ask is
    // refused.
    const Case cases[] = {
        {"the name only", Mode::editing,
         [](HostSettingsViewController &, const QString &imported) { return imported; }, false, Outcome::refused},
        {"a copy made by Duplicate", Mode::duplicating,
         [](HostSettingsViewController &, const QString &imported) { return imported; }, false, Outcome::refused},
        {"LocalCommand let run", Mode::editing,
         [&](HostSettingsViewController &e, const QString &imported) {
             setOption(*e.profile(), u"PermitLocalCommand"_s, u"yes"_s);
             return imported;
         },
         false, Outcome::refused},
        {"a ProxyCommand another save stored meanwhile", Mode::editing,
         [&](HostSettingsViewController &e, const QString &) {
             // Changes the profile through the view context and saves it. The editor takes the new
             // value in before its own Save, so that value came from elsewhere.
             Profile *elsewhere = Profile::withUUID(e.profile()->uuid(), &view());
             setOption(*elsewhere, u"ProxyCommand"_s, u"nc elsewhere-"_s + unique() + u" 22"_s);
             view().save();
             return e.profile()->safeOptions().value(u"ProxyCommand"_s);
         },
         false, Outcome::refused},
        {"the ProxyCommand typed anew", Mode::editing,
         [&](HostSettingsViewController &e, const QString &) {
             const QString typed = u"nc typed-"_s + unique() + u" 22"_s;
             setOption(*e.profile(), u"ProxyCommand"_s, typed);
             return typed;
         },
         true, Outcome::started},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString name = u"imported "_s + unique();
        const QString proxy = u"nc gate-"_s + unique() + u" 22"_s;
        const QString local = u"touch /tmp/marker-"_s + unique();
        // The import brings in unconfirmed ProxyCommand and LocalCommand values, with
        // PermitLocalCommand off.
        const QJsonObject entry{{u"name"_s, name},
                                {u"address"_s, u"web.example.org"_s},
                                {u"port"_s, 22},
                                {u"forwardings"_s,
                                 QJsonArray{QJsonObject{{u"bindPort"_s, 1080}, {u"type"_s, u"dynamic"_s}}}},
                                {u"options"_s, QJsonObject{{u"ProxyCommand"_s, proxy},
                                                           {u"LocalCommand"_s, local},
                                                           {u"PermitLocalCommand"_s, u"no"_s}}}};
        // The import must add exactly one profile, which is then found by its unique name.
        ASSERT_EQ(test::importEntries(view(), QJsonArray{entry}).imported, 1);
        Profile *stored = Profile::named(name, &view());
        ASSERT_NE(stored, nullptr);

        auto &e = open(c.mode, stored);
        const QUuid uuid = e.profile()->uuid();
        type(e.nameField(), name + u" renamed"_s);
        // Gives the ProxyCommand the saved profile must hold, which is then checked against the
        // store.
        const QString saved = c.edit(e, proxy);
        ASSERT_TRUE(e.saveDocument());
        Profile *profile = Profile::withUUID(uuid, &view());
        ASSERT_NE(profile, nullptr);
        EXPECT_EQ(profile->name(), name + u" renamed"_s);
        EXPECT_EQ(profile->safeOptions().value(u"ProxyCommand"_s), saved);

        const LocalCommandApprovals &approvals = LocalCommandApprovals::shared();
        // The imported values stay unconfirmed in every case, whatever the editor did.
        EXPECT_FALSE(approvals.isConfirmed({u"ProxyCommand"_s, proxy}));
        EXPECT_FALSE(approvals.isConfirmed({u"LocalCommand"_s, local}));
        EXPECT_EQ(approvals.isConfirmed({u"ProxyCommand"_s, saved}), c.proxyConfirmed);
        // A connect from a script or at start-up, which may not ask.
        EXPECT_EQ(sessions->session(*profile)->connect(TunnelSession::Confirmation::refuse), c.connect);
        // A refused connect launches nothing; a started one launches once.
        EXPECT_EQ(recordOf(profile).launches, c.connect == Outcome::started ? 1 : 0);
        // The connect was made with Confirmation::refuse, so no confirmation or import question
        // may have come up.
        EXPECT_TRUE(confirmations.confirmation->requests.isEmpty());
        EXPECT_TRUE(alerts.questions().isEmpty());
    }
}

TEST_F(HostSettingsTest, ctrlSIsTheOneSaveShortcut)
{
    Profile *web = saved(u"web"_s);
    auto &e = open(Mode::editing, web);
    // Counts every action inside the editor that carries the standard Save key sequence; more than
    // one would make the shortcut ambiguous.
    int saveShortcuts = 0;
    for (QAction *action : e.findChildren<QAction *>()) {
        if (action->shortcuts().contains(QKeySequence(QKeySequence::Save)))
            ++saveShortcuts;
    }
    EXPECT_EQ(saveShortcuts, 1);
    // Added to the editor's own actions, so the shortcut fires whichever child has focus.
    EXPECT_TRUE(e.actions().contains(e.saveAction()));
    EXPECT_TRUE(e.saveAction()->isEnabled());
    // Delete has no shortcut of its own; that key goes to the Delete button of the question
    // instead.
    EXPECT_TRUE(e.deleteButton()->shortcut().isEmpty());
    type(e.nameField(), u"web 2"_s);
    QTest::keySequence(e.nameField(), QKeySequence::Save);
    EXPECT_EQ(outcomes, QList<Outcome>{Outcome::saved});
    EXPECT_EQ(stored(web->uuid())->name, u"web 2"_s);
}

// Return saves from wherever no field inside takes it, as the default button of a dialog; a cell being edited, the
// list of completions and a focused button keep it.
TEST_F(HostSettingsTest, returnSavesUnlessAFieldInsideTakesIt)
{
    Profile *web = saved(u"web"_s);
    addTag(u"deploy"_s);
    view().save();
    // Each case names where focus is and whether Return there saves. The cell editor, the
    // completions, Cancel and Delete keep Return; the fields, the check box and Save let it reach
    // the default button.
    const struct
    {
        const char *where;
        Qt::KeyboardModifiers modifiers;
        std::function<QWidget *(HostSettingsViewController &)> focus;
        bool saves;
    } cases[] = {
        {"the name field", Qt::NoModifier, [](HostSettingsViewController &e) { return e.nameField(); }, true},
        {"the address field, keypad Enter", Qt::KeypadModifier,
         [this](HostSettingsViewController &) { return generalField("addressField"); }, true},
        {"the tunnel options' check box", Qt::NoModifier,
         [](HostSettingsViewController &e) { return e.findChild<QWidget *>(u"userNotificationBox"_s); }, true},
        {"the Save button", Qt::NoModifier, [](HostSettingsViewController &e) { return e.saveButton(); }, true},
        {"a forwarding's cell being edited", Qt::NoModifier, &HostSettingsTest::openNoteCell, false},
        {"the tags' completions", Qt::NoModifier, &HostSettingsTest::openTagCompletions, false},
        {"the Cancel button", Qt::NoModifier, [](HostSettingsViewController &e) { return e.cancelButton(); }, false},
        {"the Delete button", Qt::NoModifier, [](HostSettingsViewController &e) { return e.deleteButton(); }, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.where);
        outcomes.clear();
        auto &e = open(Mode::editing, web);
        // Save is the default button, which is what lets Return from a plain field reach it.
        EXPECT_TRUE(e.saveButton()->isDefault());
        type(e.nameField(), u"renamed"_s);
        QWidget *target = c.focus(e);
        ASSERT_NE(target, nullptr);
        // While a popup is up, focus is left alone so the popup keeps the keyboard.
        if (!QApplication::activePopupWidget())
            target->setFocus(Qt::OtherFocusReason);
        // Return goes where a user's key would: to the open popup, or else to the focused widget.
        QWidget *keys = QApplication::activePopupWidget() ? QApplication::activePopupWidget()
                                                            : QApplication::focusWidget();
        ASSERT_NE(keys, nullptr);
        QTest::keyClick(keys, Qt::Key_Return, c.modifiers);
        // No question in any case: Return never triggered Cancel's save-changes question or
        // Delete's question.
        EXPECT_TRUE(prompter.questions().empty());
        if (c.saves) {
            EXPECT_EQ(outcomes, QList<Outcome>{Outcome::saved});
            EXPECT_EQ(stored(web->uuid())->name, u"renamed"_s);
            // Restores the stored name so the next case starts from "web".
            web->setName(u"web"_s);
            view().save();
        } else {
            EXPECT_TRUE(outcomes.isEmpty());
            EXPECT_FALSE(e.isClosed());
            EXPECT_EQ(stored(web->uuid())->name, u"web"_s);
        }
        editor.reset();
    }
}

// --- leaving ---

TEST_F(HostSettingsTest, cancelAndEscapeAskBeforeDroppingEdits)
{
    enum class Way { escape, cancelButton };
    // The numbers are the prompter's button indices, in the order checked below: Save 0, Cancel 1,
    // Don't Save 2. noQuestion marks the case with no edit and is never given to the prompter.
    enum Answer { save = 0, cancel = 1, dontSave = 2, noQuestion = -2 };
    const Mode modes[] = {Mode::creating, Mode::editing};
    const Way ways[] = {Way::escape, Way::cancelButton};
    // Two modes, two ways of leaving and four answers make sixteen cases, each on a fresh store.
    const Answer answers[] = {noQuestion, save, dontSave, cancel};
    for (const Mode mode : modes) {
        for (const Way way : ways) {
            for (const Answer answer : answers) {
                SCOPED_TRACE(::testing::Message() << (mode == Mode::creating ? "new profile" : "existing profile")
                                                << (way == Way::escape ? ", Escape" : ", Cancel button")
                                                << ", answer " << int(answer));
                freshStore();
                Profile *web = saved(u"web"_s);
                // In creating mode the editor makes a new profile, so the stored "web" is only
                // there to be counted.
                auto &e = open(mode, mode == Mode::editing ? web : nullptr);
                // Taken while the profile exists, because leaving may drop it from the editor.
                const QUuid uuid = e.profile()->uuid();
                const bool changed = answer != noQuestion;
                const size_t asked = prompter.questions().size();
                if (changed) {
                    type(e.nameField(), u"db"_s);
                    // Only a new profile needs these fields, so that Save after the question can
                    // pass its checks.
                    if (mode == Mode::creating) {
                        // What a new profile needs before it can be saved.
                        type(generalField("addressField"), u"db.example.org"_s);
                        setBindPort(0, u"8080"_s);
                        setCell(0, ForwardingTableModel::targetAddressColumn, u"localhost"_s);
                        setCell(0, ForwardingTableModel::targetPortColumn, u"80"_s);
                    }
                    // Queued before the key or click that raises the question, because the
                    // question is answered inside that event.
                    prompter.answer(answer);
                }
                if (way == Way::escape)
                    QTest::keyClick(e.nameField(), Qt::Key_Escape);
                else
                    QTest::mouseClick(e.cancelButton(), Qt::LeftButton);

                // A question comes exactly when something was typed.
                ASSERT_EQ(prompter.questions().size(), asked + (changed ? 1u : 0u));
                if (changed) {
                    const Alert &question = prompter.questions()[asked].alert;
                    EXPECT_EQ(question.message, u"Do you want to save the changes you made?"_s);
                    ASSERT_EQ(question.buttons.size(), 3u);
                    EXPECT_EQ(withoutMnemonic(question.buttons[0].text), u"Save"_s);
                    EXPECT_EQ(withoutMnemonic(question.buttons[1].text), u"Cancel"_s);
                    EXPECT_EQ(withoutMnemonic(question.buttons[2].text), u"Don't Save"_s);
                }
                const std::optional<Stored> s = stored(uuid);
                switch (answer) {
                case save:
                    EXPECT_EQ(outcomes, QList<Outcome>{Outcome::saved});
                    ASSERT_TRUE(s);
                    EXPECT_EQ(s->name, u"db"_s);
                    break;
                case cancel:
                    EXPECT_TRUE(outcomes.isEmpty());
                    EXPECT_FALSE(e.isClosed());
                    EXPECT_EQ(e.nameField()->text(), u"db"_s) << "the edits stay in the editor";
                    ASSERT_NE(e.profile(), nullptr);
                    EXPECT_EQ(e.profile()->name(), u"db"_s);
                    break;
                // No edit and Don't Save end alike: the editor finishes as cancelled with its
                // context rolled back.
                case noQuestion:
                case dontSave:
                    EXPECT_EQ(outcomes, QList<Outcome>{Outcome::cancelled});
                    EXPECT_FALSE(e.context().hasChanges()) << "rolled back";
                    break;
                }
                // Unless saved, an existing profile keeps its stored name "web" and a new profile
                // never reaches the store.
                if (answer != save) {
                    EXPECT_EQ(s.has_value(), mode == Mode::editing) << "a new profile reaches the store only by Save";
                    if (s) {
                        EXPECT_EQ(s->name, u"web"_s);
                    }
                }
                // Two profiles are stored only when a new profile was saved beside "web".
                EXPECT_EQ(storedProfiles(), answer == save && mode == Mode::creating ? 2u : 1u);
            }
        }
    }
}

TEST_F(HostSettingsTest, escapeInsideClosesOnlyWhatIsOpen)
{
    Profile *web = saved(u"web"_s);
    addTag(u"deploy"_s);
    view().save();
    // What is open when Escape comes, and the widget that shows it.
    const struct
    {
        const char *what;
        std::function<QWidget *(HostSettingsViewController &)> open;
    } cases[] = {
        {"a forwarding's cell being edited", &HostSettingsTest::openNoteCell},
        {"the tags' completions", &HostSettingsTest::openTagCompletions},
        {"a combo box's list", [](HostSettingsViewController &e) -> QWidget * {
             e.selectConfigTab(HostSettingsViewController::connectionTab);
             QComboBox *box = e.connectionEditingViewController()->privateKeyPopUp();
             box->setFocus(Qt::OtherFocusReason);
             box->showPopup();
             return box->view()->isVisible() ? box->view() : nullptr;
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        outcomes.clear();
        auto &e = open(Mode::editing, web);
        type(e.nameField(), u"renamed"_s);
        QWidget *shown = c.open(e);
        ASSERT_NE(shown, nullptr);
        ASSERT_TRUE(shown->isVisible());
        // Escape goes to the popup if one is up, else to the focused widget, as it would for a
        // user.
        QWidget *keys = QApplication::activePopupWidget() ? QApplication::activePopupWidget()
                                                            : QApplication::focusWidget();
        ASSERT_NE(keys, nullptr);
        QTest::keyClick(keys, Qt::Key_Escape);
        // Escape must close only the inner popup or cell editor, not reach the editor's Cancel
        // handling.
        EXPECT_FALSE(shown->isVisible()) << "Escape closes what was open";
        EXPECT_TRUE(outcomes.isEmpty());
        EXPECT_FALSE(e.isClosed());
        EXPECT_TRUE(prompter.questions().empty());
        EXPECT_EQ(e.profile()->name(), u"renamed"_s) << "the edits stay";
        EXPECT_EQ(e.nameField()->text(), u"renamed"_s);
        EXPECT_EQ(stored(web->uuid())->name, u"web"_s) << "nothing saved";
        editor.reset();
    }
}

TEST_F(HostSettingsTest, confirmLeavingAnswersWhetherTheEditorClosed)
{
    enum Edit { none, name, tagsOnly };
    struct Case
    {
        const char *what;
        Edit edit;
        QString typedName;
        // -1 stands for the question closed without a button. With a refused store the second
        // answer dismisses the failure alert.
        std::vector<int> answers; // the save-changes question first
        bool refuseSave;
        bool result;
        std::optional<Outcome> outcome;
        QString storedName;
    };
    // The result is true only when the editor actually closed. Cancel, a closed question, a blank
    // name on Save and a save the store refuses all leave it open and give false.
    const Case cases[] = {
        {"no changes", none, {}, {}, false, true, Outcome::cancelled, u"web"_s},
        {"Cancel", name, u"db"_s, {1}, false, false, std::nullopt, u"web"_s},
        {"closed otherwise", name, u"db"_s, {-1}, false, false, std::nullopt, u"web"_s},
        {"Don't Save", name, u"db"_s, {2}, false, true, Outcome::cancelled, u"web"_s},
        {"Save", name, u" db "_s, {0}, false, true, Outcome::saved, u"db"_s},
        {"Save a blank name", name, u"   "_s, {0}, false, false, std::nullopt, u"web"_s},
        {"tags only, Cancel", tagsOnly, {}, {1}, false, false, std::nullopt, u"web"_s},
        {"tags only, Save", tagsOnly, {}, {0}, false, true, Outcome::saved, u"web"_s},
        {"Save refused by the store", name, u"db"_s, {0, 0}, true, false, std::nullopt, u"web"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        freshStore();
        Profile *web = saved(u"web"_s);
        auto &e = open(Mode::editing, web);
        if (c.edit == name)
            type(e.nameField(), c.typedName);
        if (c.edit == tagsOnly)
            type(e.tagsField(), u"ops"_s);
        if (c.refuseSave)
            refuseSaves(stack().store(), "no");
        for (int answer : c.answers)
            prompter.answer(answer);
        const size_t asked = prompter.questions().size();
        // The question's message and its Save button title are the arguments, not the fixed ones
        // used by Cancel and Escape.
        EXPECT_EQ(e.confirmLeaving(u"Leave?"_s, u"Save and Go"_s), c.result);
        // Exactly as many questions as answers queued, so the no-change case asks nothing.
        ASSERT_EQ(prompter.questions().size(), asked + c.answers.size());
        if (!c.answers.empty()) {
            const Alert &question = prompter.questions()[asked].alert;
            EXPECT_EQ(question.message, u"Leave?"_s);
            EXPECT_EQ(question.informativeText, u"Your changes will be lost if you don't save them."_s);
            ASSERT_EQ(question.buttons.size(), 3u);
            EXPECT_EQ(question.buttons[0].text, u"Save and Go"_s);
            EXPECT_EQ(question.buttons[1].text, u"Cancel"_s);
            EXPECT_EQ(question.buttons[2].text, u"Don't Save"_s);
        }
        EXPECT_EQ(outcomes.isEmpty() ? std::nullopt : std::optional<Outcome>(outcomes.front()), c.outcome);
        EXPECT_EQ(e.isClosed(), c.result);
        // The hook is cleared here so the next case's freshStore can save.
        stack().store().setSaveHook({});
        const auto s = stored(web->uuid());
        ASSERT_TRUE(s);
        EXPECT_EQ(s->name, c.storedName);
        // Tags reach the store only when a tags-only edit was saved.
        EXPECT_EQ(s->tags, c.edit == tagsOnly && c.outcome == Outcome::saved ? QStringList{u"ops"_s} : QStringList());
        EXPECT_EQ(web->name(), c.storedName) << "the view context follows the store";
        if (!c.result && c.edit == name) {
            // Compared with the trimmed name because the editor trims it on the failed Save.
            EXPECT_EQ(e.profile()->name(), c.typedName.trimmed()) << "the edits stay in the editor";
        }
        if (c.outcome == Outcome::cancelled) {
            EXPECT_FALSE(e.context().hasChanges()) << "rolled back";
        }
        editor.reset();
    }
}

TEST_F(HostSettingsTest, nothingReachesTheStoreBeforeSave)
{
    Profile *web = saved(u"web"_s);
    web->setUser(u"alice"_s);
    view().save();
    auto &e = open(Mode::editing, web);
    type(generalField("addressField"), u"changed.example.org"_s);
    // Edits are made on the general, connection and advanced tabs, to show that none of them
    // writes through to the view context or the store.
    e.generalEditingViewController()->newForwarding();
    e.selectConfigTab(HostSettingsViewController::connectionTab);
    e.connectionEditingViewController()->ipv6Radio()->click();
    e.selectConfigTab(HostSettingsViewController::advancedTab);
    AdvancedEditingViewController &advanced = *e.advancedEditingViewController();
    advanced.commitText(advanced.model().indexOfOption(u"ServerAliveInterval"_s, SSHOptionsModel::valueColumn),
                        u"45"_s);
    // These assert the edits landed on the editor's object, so the checks against the view context
    // below mean something.
    ASSERT_EQ(e.profile()->safeOptions().value(u"ServerAliveInterval"_s), u"45"_s);
    ASSERT_EQ(e.profile()->addressFamilyType(), AddressFamilyType::inet6);

    EXPECT_EQ(web->address(), u"example.org"_s);
    EXPECT_EQ(web->forwardings().size(), 1u);
    // The view context's object still has its old address family, forwarding count and option.
    EXPECT_EQ(web->addressFamilyType(), AddressFamilyType::any);
    EXPECT_NE(web->safeOptions().value(u"ServerAliveInterval"_s), u"45"_s);
    EXPECT_EQ(storedForwardings(), 1u);

    // Cancel rolls the editor's context back and drops its profile.
    e.cancelHost();
    EXPECT_EQ(outcomes, QList<Outcome>{Outcome::cancelled});
    EXPECT_EQ(e.profile(), nullptr);
    EXPECT_FALSE(e.context().hasChanges());
    const auto s = stored(web->uuid());
    EXPECT_EQ(s->address, u"example.org"_s);
    EXPECT_EQ(s->bindPorts, QList<qint32>{8080});
    // Nothing reached the view context either, and the second forwarding was never stored.
    EXPECT_EQ(web->addressFamilyType(), AddressFamilyType::any);
    EXPECT_EQ(storedForwardings(), 1u);
}

TEST_F(HostSettingsTest, anotherSaveWhileEditingKeepsBothChanges)
{
    Profile *web = saved(u"web"_s);
    auto &e = open(Mode::editing, web);
    type(generalField("addressField"), u"edited.example.org"_s);
    // Another context changes the user and saves while the editor has an unsaved address.
    web->setUser(u"bob"_s);
    view().save();
    // The editor takes the other save's user into its object without losing its own edit.
    EXPECT_EQ(e.profile()->user(), u"bob"_s);
    EXPECT_TRUE(e.saveDocument());
    const auto s = stored(web->uuid());
    EXPECT_EQ(s->address, u"edited.example.org"_s);
    // The editor's Save writes its address without overwriting the user saved meanwhile.
    EXPECT_EQ(s->user, u"bob"_s);
}

// --- reconnect ---

TEST_F(HostSettingsTest, reconnectIsAskedOnlyForARunningTunnelThatTheSaveChanged)
{
    enum Run { noSession, idle, running };
    struct Case
    {
        const char *what;
        Run run;
        bool change;
        std::optional<int> answer; // none: no question
    };
    // The question comes only when a session is running and the save changed the profile. With no
    // session, an idle one, or a save that changed nothing, nothing is asked.
    const Case cases[] = {
        {"no session", noSession, true, std::nullopt},
        {"not running", idle, true, std::nullopt},
        {"running, nothing saved", running, false, std::nullopt},
        {"running, Reconnect", running, true, 0},
        {"running, Don't Reconnect", running, true, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A profile without a session: the sibling terminal's local shell, which is no tunnel.
        Profile *web = saved(QString::fromUtf8(c.what), c.run == noSession ? u"/dev/tty"_s : u"example.org"_s);
        ASSERT_EQ(sessions->session(*web) != nullptr, c.run != noSession);
        // Only the running case is connected, which gives one launch in its record.
        TunnelSession *session = c.run == running ? &connected(web) : nullptr;
        auto &e = open(Mode::editing, web);
        // A new bind port is a change the save writes, so a running tunnel is out of date after
        // it.
        if (c.change)
            setBindPort(0, u"9090"_s);
        if (c.answer)
            prompter.answer(*c.answer);
        const size_t asked = prompter.questions().size();
        EXPECT_TRUE(e.saveDocument());
        ASSERT_EQ(prompter.questions().size(), asked + (c.answer ? 1 : 0));
        if (c.answer) {
            const Alert &question = prompter.questions().back().alert;
            EXPECT_EQ(question.message,
                      u"Would you like to reconnect “%1” for changes to take effect?"_s.arg(QString::fromUtf8(c.what)));
            ASSERT_EQ(question.buttons.size(), 2u);
            EXPECT_EQ(question.buttons[0].text, u"Reconnect"_s);
            EXPECT_EQ(question.buttons[1].text, u"Don't Reconnect"_s);
        }
        // Reconnect only marks the session to connect again and terminates the run; the session
        // still counts as up until its run reports an end.
        if (session) {
            const bool reconnect = c.answer == 0;
            EXPECT_EQ(session->reactivateAfterDisconnected, reconnect);
            EXPECT_EQ(recordOf(web).terminations, reconnect ? 1 : 0);
            EXPECT_EQ(session->canDisconnect(), true);
            if (reconnect) {
                // The run ends; the session connects again with the saved settings.
                session->reportExit(0);
                session->runDidEnd();
                test::processEvents();
                EXPECT_EQ(recordOf(web).launches, 2);
                EXPECT_TRUE(recordOf(web).lastParams().join(u' ').contains(u"9090"_s));
            } else {
                EXPECT_EQ(recordOf(web).launches, 1);
                // Don't Reconnect leaves the first run connected with the old settings.
                EXPECT_EQ(session->lastState(), SessionState::connected);
            }
        }
        // The last outcome is used because outcomes are not cleared between these cases.
        EXPECT_EQ(outcomes.back(), Outcome::saved);
        editor.reset();
    }
}

// --- delete ---

TEST_F(HostSettingsTest, deleteAsksAboutTheProfileByName)
{
    struct Case
    {
        QString name;
        QString message;
    };
    // A profile with an empty name is called "this tunnel" in the question rather than "".
    const Case cases[] = {
        {u"web"_s, u"Are you sure you want to delete the tunnel “web”?"_s},
        {u""_s, u"Are you sure you want to delete the tunnel “this tunnel”?"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        Profile *profile = saved(c.name, u"host.example.org"_s);
        auto &e = open(Mode::editing, profile);
        // Answers Cancel, so the profile stays and only the question is checked.
        prompter.answer(1);
        e.deleteHost();
        const Alert &question = prompter.questions().back().alert;
        EXPECT_EQ(question.message, c.message);
        EXPECT_EQ(question.informativeText,
                  u"This tunnel will be deleted immediately. You can't undo this action."_s);
        ASSERT_EQ(question.buttons.size(), 2u);
        EXPECT_EQ(question.buttons[0].text, u"&Delete"_s);
        // The Delete button of the question carries Ctrl+D, while the editor's own Delete button
        // has no shortcut.
        EXPECT_EQ(question.buttons[0].shortcut, QKeySequence(Qt::CTRL | Qt::Key_D));
        EXPECT_EQ(question.buttons[1].text, u"Cancel"_s);
        EXPECT_TRUE(stored(profile->uuid()));
        EXPECT_FALSE(e.isClosed());
        editor.reset();
    }
}

TEST_F(HostSettingsTest, returnAndEscapeInTheDeleteQuestionCancel)
{
    for (int key : {Qt::Key_Return, Qt::Key_Escape}) {
        SCOPED_TRACE(key == Qt::Key_Return ? "Return" : "Escape");
        Profile *web = saved(u"web"_s);
        auto &e = open(Mode::editing, web);
        // The real message box, answered by a key.
        const auto scripted = setPrompter(std::make_shared<MessageBoxPrompter>());
        bool shown = false;
        // Runs when the modal box shows and presses the key on it. Neither Return nor Escape may
        // choose Delete.
        test::whenModalShows([&](QDialog &dialog) {
            shown = true;
            QTest::keyClick(&dialog, Qt::Key(key));
        });
        e.deleteHost();
        setPrompter(scripted);
        EXPECT_TRUE(shown);
        EXPECT_FALSE(e.isClosed());
        EXPECT_TRUE(stored(web->uuid()));
        editor.reset();
    }
}

TEST_F(HostSettingsTest, deleteDisconnectsTheTunnelAndRemovesTheProfileWithItsForwardings)
{
    Profile *web = saved(u"web"_s);
    // A second forwarding on web and one on other make three forwardings stored.
    addForwarding(web, 1)->setBindPort(8081);
    Profile *other = saved(u"other"_s);
    const QUuid uuid = web->uuid();
    // Held here: the delete takes the session out of the container.
    const std::shared_ptr<TunnelSession> session = sessions->session(*web);
    connected(web);
    auto &e = open(Mode::editing, web);
    ASSERT_EQ(storedForwardings(), 3u);
    prompter.answer(0);
    // Answers Delete: the running tunnel is terminated without the flag that would connect it
    // again, and the profile goes.
    e.deleteHost();
    EXPECT_EQ(recordOf(web).terminations, 1);
    EXPECT_FALSE(session->reactivateAfterDisconnected);
    EXPECT_EQ(outcomes, QList<Outcome>{Outcome::deleted});
    EXPECT_EQ(finishedUUIDs, QList<QUuid>{uuid});
    EXPECT_FALSE(stored(uuid));
    // Of the three forwardings only other's remains, so the delete took both of web's.
    EXPECT_EQ(storedForwardings(), 1u) << "the forwardings went with their profile";
    EXPECT_TRUE(stored(other->uuid()));
    EXPECT_EQ(Profile::withUUID(uuid, &view()), nullptr);
    // Lets any notice of the deletion arrive; the editor must not report its own delete as one
    // made elsewhere.
    test::processEvents();
    EXPECT_TRUE(prompter.questions().size() == 1u) << "no deleted-elsewhere message for the editor's own delete";
}

TEST_F(HostSettingsTest, aDeleteTheStoreRefusesIsReportedAndKeepsTheEditor)
{
    Profile *web = saved(u"web"_s);
    auto &e = open(Mode::editing, web);
    type(e.nameField(), u"web edited"_s);
    refuseSaves(stack().store(), "locked");
    // The first answer confirms Delete; the second dismisses the failure alert.
    prompter.answer(0);
    prompter.answer(0);
    e.deleteHost();
    ASSERT_EQ(prompter.questions().size(), 2u);
    EXPECT_EQ(prompter.questions()[1].alert.message, u"The profile could not be saved."_s);
    EXPECT_FALSE(e.isClosed());
    EXPECT_TRUE(outcomes.isEmpty());
    ASSERT_NE(e.profile(), nullptr);
    EXPECT_FALSE(e.profile()->isDeleted());
    EXPECT_FALSE(e.context().hasChanges()) << "rolled back";
    // The rollback also drops the name typed before the delete, so the field shows the stored
    // "web" again.
    EXPECT_EQ(e.nameField()->text(), u"web"_s);
    stack().store().setSaveHook({});
    EXPECT_TRUE(stored(web->uuid()));
    // The store keeps the profile and its one forwarding.
    EXPECT_EQ(storedForwardings(), 1u);
}

// --- deleted elsewhere ---

TEST_F(HostSettingsTest, aProfileDeletedElsewhereClosesTheEditorWithoutSaving)
{
    Profile *web = saved(u"web"_s);
    const QUuid uuid = web->uuid();
    auto &e = open(Mode::editing, web);
    // A new forwarding and a new name exist only in the editor when the profile goes.
    e.generalEditingViewController()->newForwarding();
    type(e.nameField(), u"web edited"_s);
    ASSERT_EQ(e.profile()->forwardings().size(), 2u);

    // Answers the deleted-elsewhere notice that follows.
    prompter.answer(0);
    // The view context deletes the profile and saves, standing for any deletion the editor did not
    // make.
    view().deleteObject(web);
    view().save();
    // Save fails at once, before the notice arrives with the processed events.
    EXPECT_FALSE(e.saveDocument()) << "nothing is saved once the profile has gone";
    test::processEvents();
    ASSERT_EQ(prompter.questions().size(), 1u);
    // The notice names the profile by the name the user typed, inside bidirectional isolate marks.
    EXPECT_EQ(prompter.questions().front().alert.message,
              u"“\u2068web edited\u2069”, which you changed, was deleted on another computer."_s);
    EXPECT_EQ(prompter.questions().front().alert.informativeText,
              u"This profile was deleted elsewhere; your changes to it cannot be saved."_s);
    EXPECT_EQ(outcomes, QList<Outcome>{Outcome::cancelled});
    EXPECT_EQ(finishedUUIDs, QList<QUuid>{uuid});
    EXPECT_EQ(e.profile(), nullptr);
    EXPECT_FALSE(e.saveDocument());
    EXPECT_FALSE(e.context().hasChanges());
    EXPECT_FALSE(stored(uuid));
    // The forwarding added in the editor was never stored, and the stored one went with its
    // profile.
    EXPECT_EQ(storedForwardings(), 0u) << "no forwarding without its profile";
}

// --- tags ---

TEST_F(HostSettingsTest, theTagsFieldCompletesFromSavedTagsOnly)
{
    Profile *web = saved(u"web"_s);
    addTag(u"Dev"_s);
    addTag(u"deploy"_s);
    addTag(u"ops"_s);
    view().save();
    auto &e = open(Mode::editing, web);
    // Set in the editor's context only, so the completer must not offer it even though it starts
    // with "d".
    e.profile()->setTags({u"draft"_s}, &e.context()); // a tag of the editor only, not saved
    TagsEdit &tags = *e.tagsField();
    tags.setFocus(Qt::OtherFocusReason);
    tags.setText(u"d"_s);
    ASSERT_TRUE(tags.showCompletions());
    QStringList offered;
    // setCurrentRow returns false past the last row, which ends the loop.
    for (int row = 0; tags.tagCompleter()->setCurrentRow(row); ++row)
        offered.append(tags.tagCompleter()->currentCompletion());
    // In the tag order, whatever the collation of the machine.
    QStringList saved;
    // Fetches every tag in the tags' own sort order and keeps those starting with "d" in any case:
    // "Dev" and "deploy".
    for (ostore::ManagedObject *object : view().fetch({Tag::entityName(), {}, Tag::sortDescriptors(), 0, 0})) {
        const QString name = static_cast<Tag *>(object)->name();
        if (name.startsWith(u'd', Qt::CaseInsensitive))
            saved.append(name);
    }
    EXPECT_EQ(saved.size(), 2);
    EXPECT_EQ(offered, saved) << "not the editor's unsaved \"draft\"";
    // Hidden so the popup is not left open for the next test.
    tags.tagCompleter()->popup()->hide();
}

// --- synchronisation ---

// Two machines over one sync folder: this store (the editor's) and another one, each with its synchronisation.
class TwoMachinesEditorTest : public HostSettingsTest
{
protected:
    void SetUp() override
    {
        // The folder must exist before either synchronisation is started on it.
        ASSERT_TRUE(QDir().mkpath(cloud));
        // Replaces the fixture's synchronisation with one that names this machine's store file and
        // logs to the discarding logger.
        sync = std::make_unique<TarnSync>(
            [this] { return SyncContainer{{{sqliteStoreType, QUrl::fromLocalFile(storePath())}}, stack().storePtr()}; },
            logger);
        web = saved(u"web"_s);
        uuid = web->uuid();
        // This machine sends "web" to the folder first, and waits until nothing is running.
        sync->start(ServiceType::folder, QUrl::fromLocalFile(cloud));
        ASSERT_TRUE(test::waitUntil([&] { return sync->activeSyncCount() == 0; }));
        otherSync.start(ServiceType::folder, QUrl::fromLocalFile(cloud));
        // The other machine starts only once the folder holds the profile, and the wait ends when
        // its view context has that profile. Both machines then begin with the same "web".
        ASSERT_TRUE(test::waitUntil([&] { return otherStack.viewContext().count(Profile::fetchRequest()) == 1; }));
    }
    void TearDown() override
    {
        // The editor and this machine's synchronisation stop here. This class's members, including
        // the other stack and the temporary folder, are destroyed before the base's members.
        editor.reset();
        sync.reset();
    }
    // Asks for a sync, then waits until its completion has run and no sync is active; it gives
    // waitUntil's result, false when the wait ran out.
    static bool syncNow(TarnSync &machine)
    {
        bool done = false;
        machine.syncStore([&](const std::optional<QString> &) { done = true; }, false);
        return test::waitUntil([&] { return done && machine.activeSyncCount() == 0; });
    }
    // The other machine's copy of "web", the one profile SetUp waits for.
    Profile *otherCopy() { return static_cast<Profile *>(otherStack.viewContext().fetch(Profile::fetchRequest()).front()); }
    // The other machine deletes the profile and sends the delete to the folder.
    void deleteOnTheOtherMachine()
    {
        otherStack.viewContext().deleteObject(otherCopy());
        otherStack.viewContext().save();
        ASSERT_TRUE(syncNow(otherSync));
    }

    // Declaration order is initialisation order: the folder, the path inside it, then the other
    // store and its synchronisation all build on the temporary directory.
    QTemporaryDir other;
    QString cloud = other.filePath(u"cloud"_s);
    // Sync messages go to a discarding sink, so tests log nothing.
    std::shared_ptr<spdlog::logger> logger =
        std::make_shared<spdlog::logger>("io.tarnssh.sync.test", std::make_shared<spdlog::sinks::null_sink_mt>());
    ProfileStack otherStack{other.filePath(u"TarnSSH.sqlite"_s)};
    TarnSync otherSync{[this] {
        return SyncContainer{{{sqliteStoreType, QUrl::fromLocalFile(otherStack.store().path())}}, otherStack.storePtr()};
    }, logger};
    Profile *web = nullptr;
    QUuid uuid;
};

TEST_F(TwoMachinesEditorTest, aDeleteFromAnotherMachineReachesTheShownEditorWithItsMessage)
{
    auto &e = open(Mode::editing, web);
    type(e.nameField(), u"web edited"_s);
    // The editor does not pause synchronisation, so a merge can reach it while it shows.
    EXPECT_FALSE(sync->paused()) << "synchronisation goes on while the editor shows";
    deleteOnTheOtherMachine();

    // This machine's next merge (a folder change asks for one) reaches the editor before any Save.
    prompter.answer(0);
    ASSERT_TRUE(syncNow(*sync));
    ASSERT_TRUE(test::waitUntil([&] { return !outcomes.isEmpty(); }));
    ASSERT_EQ(prompter.questions().size(), 1u);
    EXPECT_EQ(prompter.questions().front().alert.message,
              u"“\u2068web edited\u2069”, which you changed, was deleted on another computer."_s);
    EXPECT_EQ(prompter.questions().front().alert.informativeText,
              u"This profile was deleted elsewhere; your changes to it cannot be saved."_s);
    EXPECT_EQ(outcomes, QList<Outcome>{Outcome::cancelled});
    // After the notice the editor has no profile to save.
    EXPECT_FALSE(e.saveDocument());
    EXPECT_FALSE(stored(uuid)) << "nothing brought it back";

    // Nothing this machine sends afterwards brings it back on the other one either.
    ASSERT_TRUE(syncNow(*sync));
    ASSERT_TRUE(syncNow(otherSync));
    EXPECT_EQ(otherStack.viewContext().count(Profile::fetchRequest()), 0);
}

// The delete is in the folder, but this machine has not looked yet (the folder is watched with a latency): Save
// takes it in first, and says so, instead of saving changes that the next merge deletes without a word.
TEST_F(TwoMachinesEditorTest, aSaveTakesInADeleteAlreadyInTheFolderAndNamesTheProfile)
{
    auto &e = open(Mode::editing, web);
    type(e.nameField(), u"web edited"_s);
    deleteOnTheOtherMachine();
    // Nothing has been merged on this machine yet, so the editor is still open with its edit.
    ASSERT_TRUE(outcomes.isEmpty()) << "the delete was merged before Save: the case shows nothing";

    prompter.answer(0);
    // The asynchronous Save merges the folder first, meets the delete and closes with the notice
    // instead of saving.
    e.save();
    ASSERT_TRUE(test::waitUntil([&] { return e.isClosed(); }));
    // Exactly one question: the notice, with the edited name.
    EXPECT_EQ(messages(), QStringList{u"“\u2068web edited\u2069”, which you changed, was deleted on another computer."_s});
    EXPECT_EQ(outcomes, QList<Outcome>{Outcome::cancelled});
    EXPECT_FALSE(stored(uuid));
}

// Save returns while the merge before it runs, the window's loop turning: Save, its shortcut and a second click
// do nothing meanwhile, and the edit is saved once when the merge ends.
TEST_F(TwoMachinesEditorTest, SaveAgainWhileTheMergeBeforeItRunsSavesOnce)
{
    auto &e = open(Mode::editing, web);
    type(e.nameField(), u"web edited"_s);
    // Save returns before the merge ends, so the editor is still open right after the click.
    QTest::mouseClick(e.saveButton(), Qt::LeftButton);
    ASSERT_FALSE(e.isClosed()) << "Save waited for the merge inside the click";
    // While the merge runs, both the button and the action are disabled.
    EXPECT_FALSE(e.saveButton()->isEnabled());
    EXPECT_FALSE(e.saveAction()->isEnabled());
    // A second click, the shortcut and a direct call all come while Save is under way and must
    // start nothing more.
    QTest::mouseClick(e.saveButton(), Qt::LeftButton);
    QTest::keySequence(&e, QKeySequence::Save);
    e.save();
    ASSERT_TRUE(test::waitUntil([&] { return e.isClosed(); }));
    // One finished signal and no question show that the edit was saved once.
    EXPECT_EQ(outcomes, QList<Outcome>{Outcome::saved});
    EXPECT_EQ(stored(uuid)->name, u"web edited"_s);
    EXPECT_TRUE(prompter.questions().empty());
}

// A change from another machine that arrives while the editor shows merges into its fields, and the editor says so.
TEST_F(TwoMachinesEditorTest, aChangeFromAnotherMachineIsMergedAndSaid)
{
    auto &e = open(Mode::editing, web);
    type(e.nameField(), u"web edited"_s);
    // The note stays hidden until something from elsewhere is merged.
    EXPECT_FALSE(e.changedElsewhereNote()->isVisibleTo(&e));
    otherCopy()->setAddress(u"other.example.org"_s);
    otherStack.viewContext().save();
    // The other machine sends its address change, and this machine's sync takes it in while the
    // editor shows.
    ASSERT_TRUE(syncNow(otherSync));
    ASSERT_TRUE(syncNow(*sync));
    ASSERT_TRUE(test::waitUntil([&] { return e.changedElsewhereNote()->isVisibleTo(&e); }));
    // The merged address reaches the editor's object, while the name the user typed and has not
    // saved is kept.
    EXPECT_EQ(e.profile()->address(), u"other.example.org"_s);
    EXPECT_EQ(e.nameField()->text(), u"web edited"_s) << "the user's unsaved value stays";
    EXPECT_TRUE(e.saveDocument());
    EXPECT_EQ(stored(uuid)->name, u"web edited"_s);
    // Saving writes both: the user's name and the other machine's address.
    EXPECT_EQ(stored(uuid)->address, u"other.example.org"_s);
}
} // namespace
