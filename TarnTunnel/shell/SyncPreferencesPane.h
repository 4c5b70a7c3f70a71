#pragma once

#include "Misc/Dispatch/Clock.h"
#include "Misc/Dispatch/Timer.h"
#include "TarnTunnel/shell/SyncServiceChange.h"

#include <QDateTime>
#include <QWidget>

class QComboBox;
class QLabel;

namespace tarn {

class TarnPreferences;

// The sync tab of the preferences: the service (none or folder) with its confirmations, the folder in use and
// how long ago the last synchronisation was ("never" before the first), refreshed every second while the pane exists
// and at once after each synchronisation while it is shown, and what keeps the folder from syncing while it lasts.
// Main thread only.
class SyncPreferencesPane : public QWidget
{
    Q_OBJECT

public:
    static constexpr dispatch::Duration refreshInterval{1000};

    SyncPreferencesPane(TarnPreferences &preferences, TarnSync &sync, QWidget *parent = nullptr);
    ~SyncPreferencesPane() override;

    // Replaces the folder chooser (a directory panel over the pane's window).
    void setFolderChooser(std::function<std::optional<QString>()> chooser);

    // The user picked the pop-up item at `index`. A chosen folder is checked before the change applies, while the
    // window's loop runs on; the pop-up is off until then.
    void changeSyncServiceType(int index);
    // A change is waiting for its folder check.
    bool isChanging() const { return m_changing; }
    void updateSyncLayout(ServiceType type);
    void updateLastSyncedMoment();

    QComboBox *serviceTypeButton() const { return m_serviceType; }
    bool showsFolderPath() const;
    bool showsLastSynced() const;
    QString folderPathText() const;
    QString lastSyncedText() const;
    bool showsProblem() const;
    QString problemText() const;

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    // Selects the stored type in the pop-up and lays the pane out for it.
    void resetServiceType();
    void showServiceType(ServiceType shown);
    void finishChange(const SyncChange &change);
    void apply(const std::vector<SyncStep> &steps);
    std::optional<QString> chooseFolder();
    void updateFolderPath();
    void updateProblem();
    QDateTime now() const; // the wall time, moved on by the main queue's clock

    TarnPreferences &m_preferences;
    TarnSync &m_sync;
    QComboBox *m_serviceType;
    QWidget *m_folderRow;
    QLabel *m_folderPath;
    QLabel *m_lastSynced;
    QLabel *m_problem;
    ServiceType m_shownType = ServiceType::none; // what the layout is for
    bool m_changing = false;
    std::function<std::optional<QString>()> m_folderChooser;
    dispatch::Timer m_refresh;
    QMetaObject::Connection m_syncObservation;
    QDateTime m_wallAtCreation;
    dispatch::TimePoint m_clockAtCreation;
};

} // namespace tarn
