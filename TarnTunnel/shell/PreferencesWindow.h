#pragma once

#include <QWidget>

#include <functional>

class QTabWidget;

namespace tarn {

class AdvancedPreferencesPane;
class AppGroupContainer;
class GeneralPreferencesPane;
class IdentitiesPreferencesPane;
class SyncPreferencesPane;
class TarnPreferences;
class TarnSync;

// What the preferences window edits; each left empty is the application's shared one.
struct PreferencesParts
{
    TarnPreferences *preferences = nullptr;
    TarnSync *sync = nullptr;
    AppGroupContainer *container = nullptr;
    // Whether the desktop shows tray icons; asked once per window.
    std::function<bool()> trayHostAvailable;
};

// The preferences window: General, Sync, Identities and Advanced in tabs. Not modal, one at a time, centred when it
// first shows, closed by Escape and Ctrl+W and deleted when closed (so nothing of it ticks while it is closed).
// Main thread only.
class PreferencesWindow : public QWidget
{
    Q_OBJECT

public:
    enum class Pane { general, sync, identities, advanced };

    using Parts = PreferencesParts;

    explicit PreferencesWindow(Parts parts = {}, QWidget *parent = nullptr);
    ~PreferencesWindow() override;

    // Shows the window, raised and active (also when the application shows only its tray icon), making it first
    // when none is open; gives it.
    static PreferencesWindow *showShared(Parts parts = {});
    // The open window; null when none is.
    static PreferencesWindow *shared();

    void selectPane(Pane pane);

    QTabWidget *tabs() const { return m_tabs; }
    GeneralPreferencesPane *generalPane() const { return m_general; }
    SyncPreferencesPane *syncPane() const { return m_sync; }
    IdentitiesPreferencesPane *identitiesPane() const { return m_identities; }
    AdvancedPreferencesPane *advancedPane() const { return m_advanced; }

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void centreOnScreen();

    QTabWidget *m_tabs;
    GeneralPreferencesPane *m_general;
    SyncPreferencesPane *m_sync;
    IdentitiesPreferencesPane *m_identities;
    AdvancedPreferencesPane *m_advanced;
};

} // namespace tarn
