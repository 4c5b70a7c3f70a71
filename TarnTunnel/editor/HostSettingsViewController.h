#pragma once

#include "Misc/Dispatch/Timer.h"
#include "Platform/ObjectStore/Subscription.h"
#include "Platform/ObjectStore/Value.h"
#include "TarnTunnel/model/ProfileModel.h"
#include "TarnTunnel/model/ProfileStack.h"
#include "TarnTunnel/model/sync/TarnSync.h"
#include "TarnTunnel/session/SessionContainer.h"

#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <chrono>
#include <memory>
#include <vector>

class QAbstractButton;
class QAction;
class QButtonGroup;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;

namespace tarn {

namespace ostore {
class Context;
}

class AdvancedEditingViewController;
class ConnectionEditingViewController;
class GeneralEditingViewController;
class Profile;
class Tag;
class TagsEdit;

// The profile editor: the descriptive name and tags over the general, connection and advanced tabs, with Delete,
// Cancel and Save (or Create). It edits in a context of its own, so nothing typed reaches the lists, the sessions or
// the store before Save; Cancel and Escape ask before they roll unsaved edits back. The window that shows it decides what shows once it is
// done (finished()). Store synchronisation goes on while it is shown: its context takes merged changes like any
// other (the user's unsaved values stay), and a merge that deletes the profile closes the editor with its message
// before anything can be saved. Main thread only.
class HostSettingsViewController : public QWidget
{
    Q_OBJECT

public:
    enum class Mode { editing = 0, duplicating = 1, creating = 2 };
    enum class Outcome { saved, cancelled, deleted };
    Q_ENUM(Mode)
    Q_ENUM(Outcome)
    enum Tab { generalTab = 0, connectionTab = 1, advancedTab = 2 };
    // How long Save waits for the changes the sync folder already holds before it saves without them.
    static constexpr auto pendingChangesLimit = std::chrono::seconds(2);

    // `sync` is the synchronisation of `stack`'s store; the editor leaves it running.
    explicit HostSettingsViewController(ProfileStack &stack = ProfileStack::shared(),
                                        SessionContainer &sessions = SessionContainer::shared(),
                                        TarnSync *sync = &TarnSync::shared(), QWidget *parent = nullptr);
    ~HostSettingsViewController() override;

    // Prepares the profile to edit from objects of any context: editing finds `profile` in the editor's context
    // (none found: no profile, and Save does nothing); duplicating makes a copy of it (it is required); creating
    // inserts a new profile with one local forwarding, tagged with `tag` when the context finds it. Call once.
    void setup(Mode mode, const Profile *profile, const Tag *tag = nullptr);

    Mode mode() const { return m_mode; }
    // The profile being edited, an object of context(); none before setup and after the editor has closed.
    Profile *profile() const { return m_profile; }
    ostore::Context &context() const { return *m_context; }
    bool isDescriptiveNameValid() const { return m_descriptiveNameValid; }
    // Whether the editor has closed (finished() was emitted); it does nothing more then.
    bool isClosed() const { return m_closed; }
    // Unsaved edits: changes in the context since the editor opened (a new profile left as it came is none), or
    // tags typed but not yet applied.
    bool hasUnsavedChanges() const;

    // The name and the general tab's fields and rows are valid; marks, focuses and alerts otherwise.
    bool validateProfile();
    // The Save command (the button, the action): with a sync folder, what the folder already holds is merged first,
    // so that a change or delete made on another machine meets this save now rather than after it. The window's
    // loop runs on meanwhile, with Save off; the save follows when the merge ends or pendingChangesLimit passes.
    // Without a folder it saves at once.
    void save();
    // Saves now, with what has been merged so far: applies the tags, trims the name, validates and saves; asks to
    // reconnect a running tunnel that the save changed. The program options whose values were changed in the editor count as confirmed on this machine. True once the editor has closed (saved, or nothing to save); false when it stays open with what is
    // wrong (invalid, or the store refused the save, which is reported).
    bool saveDocument();
    // Drops every unsaved edit and closes.
    void cancelHost();
    // Asks, then disconnects the profile's tunnel and deletes the profile from the store, and closes.
    void deleteHost();
    // Before the window leaves the editor: true when it has closed (no changes, Don't Save, or a save that
    // succeeded), false when it stays (Cancel, or a save that did not go through).
    bool confirmLeaving(const QString &message, const QString &saveTitle);
    // The same with the save-changes question of Cancel, Escape and a switch to another profile.
    bool confirmLeaving();
    void selectConfigTab(int tab);
    int currentTab() const;

    // The one action for saving: Ctrl+S while the editor's window is active; the main window's File menu adds it.
    QAction *saveAction() const { return m_saveAction; }

    QLineEdit *nameField() const { return m_name; }
    TagsEdit *tagsField() const { return m_tags; }
    QAbstractButton *tabButton(int tab) const;
    QPushButton *saveButton() const { return m_saveButton; }
    QPushButton *cancelButton() const { return m_cancelButton; }
    QPushButton *deleteButton() const { return m_deleteButton; }
    // Shown once a merge from another machine has changed the profile under the editor.
    QLabel *changedElsewhereNote() const { return m_changedElsewhere; }
    GeneralEditingViewController *generalEditingViewController() const { return m_general; }
    ConnectionEditingViewController *connectionEditingViewController() const { return m_connection; }
    AdvancedEditingViewController *advancedEditingViewController() const { return m_advanced; }

Q_SIGNALS:
    // The editor has closed; `profile` is the uuid of the profile it edited (null without one).
    void finished(const QUuid &profile, tarn::HostSettingsViewController::Outcome outcome);

protected:
    void showEvent(QShowEvent *event) override;
    // Escape is Cancel and Return is Save, once no field inside (a pop-up, a list, a cell being edited, a multi-line
    // field) has taken it.
    void keyPressEvent(QKeyEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void buildLayout();
    // The Save and Delete titles in their colours, moved as far as the palette needs to read on the buttons.
    void updateButtonTitleColors();
    void showProfile();
    // Focuses the name field; a new profile's placeholder name is selected.
    void focusName();
    void readNameAndTags();
    void setNameMark(bool valid, const QString &why = {});
    bool tagsDiffer() const;
    void commitOpenEditor();
    // The ssh options of the profile as the store holds it now; none when it holds no such profile.
    TextDictionary storedOptions() const;
    // Asks whether a running tunnel reconnects with what the save changed; `changed` false asks nothing.
    void askToReconnect(bool changed);
    void reportSaveFailure(const std::exception &error);
    void watchDeletion();
    void deletedElsewhere();
    // Save and its shortcut are off while Save waits for the folder's merge.
    void setTakingInPending(bool taking);
    // The merge before a save ended, or its limit passed: the save goes on unless the editor closed meanwhile.
    void pendingChangesTaken();
    // Tells the synchronisation whether this editor shows its profile.
    void noteEditing(bool open);
    void mergedFromElsewhere(const ostore::SaveNotification &notification);
    // Forgets every unsaved change and the profile shown.
    void dropEdits();
    void finish(Outcome outcome);

    // An object of the context with unsaved changes, as it is at one moment.
    struct UnsavedObject
    {
        ostore::ObjectID id;
        bool inserted = false;
        bool deleted = false;
        ostore::Row values;
        friend bool operator==(const UnsavedObject &, const UnsavedObject &) = default;
    };
    std::vector<UnsavedObject> unsavedObjects() const;

    ProfileStack &m_stack;
    SessionContainer &m_sessions;
    QPointer<TarnSync> m_sync;
    std::shared_ptr<ostore::Context> m_context;
    Mode m_mode = Mode::editing;
    Profile *m_profile = nullptr;
    QUuid m_profileUUID;
    // The profile's ssh options when the editor opened: their values came from elsewhere, not from typing here.
    TextDictionary m_openedOptions;
    // What the context held unsaved when the editor opened: a new profile or a copy, not yet an edit.
    std::vector<UnsavedObject> m_openedObjects;
    bool m_descriptiveNameValid = true;
    bool m_closed = false;
    bool m_deleting = false;
    bool m_goneElsewhere = false;
    bool m_focusName = false;
    bool m_takingInPending = false;
    // Counts the waits for a merge before a save: the end of one that was given up on changes nothing.
    quint64 m_pendingRun = 0;
    dispatch::Timer m_pendingLimit;
    // The profile's name as the synchronisation was told it; empty while it was not told.
    QString m_notedName;
    ostore::Subscription m_changes;

    QLineEdit *m_name = nullptr;
    QAction *m_nameMark = nullptr;
    TagsEdit *m_tags = nullptr;
    QButtonGroup *m_tabButtons = nullptr;
    QStackedWidget *m_tabs = nullptr;
    GeneralEditingViewController *m_general = nullptr;
    ConnectionEditingViewController *m_connection = nullptr;
    AdvancedEditingViewController *m_advanced = nullptr;
    QPushButton *m_deleteButton = nullptr;
    QPushButton *m_cancelButton = nullptr;
    QPushButton *m_saveButton = nullptr;
    QAction *m_saveAction = nullptr;
    QLabel *m_changedElsewhere = nullptr;
};

} // namespace tarn
