#pragma once

#include "Misc/Dispatch/Timer.h"
#include "Platform/LoginItem/ServiceLock.h"
#include "TarnTunnel/shell/TrayAdapter.h"

#include <spdlog/logger.h>

#include <QList>
#include <QObject>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

class QAction;
class QApplication;

namespace tarn {

namespace dispatch {
class SerialQueue;
}
struct Alert;
class ApplicationService;
class ScriptingService;
class TarnNotifications;
class MainWindow;
class ProfileStack;
class SessionContainer;
class SignalPipe;
class StatusItem;
class TarnPreferences;

// The application as a whole: it starts the parts in order (the signals, the preferences, the identities,
// synchronisation, the main window, the tray; once the window has painted, the check of our programs (a fresh
// helper once it answers), automatic connections, notifications and the bus object, their runs waiting for the
// check), keeps the window and the tray in step with the icon mode, and quits in order: the editor's
// question, one synchronisation (10 s at most), then the tray, the observations, every tunnel and the helper go.
// Main thread only; one per run.
class AppShell : public QObject
{
    Q_OBJECT

public:
    // Where the main window's geometry is kept.
    static constexpr char windowGeometryKey[] = "TarnTunnelMainWindow";
    // How long quitting waits for the synchronisation.
    static constexpr dispatch::Duration quitSyncLimit{10000};
    // How long the work that waits for the window's first paint waits at most.
    static constexpr dispatch::Duration firstPaintLimit{1000};
    // How long the work after the first paint waits for the desktop to activate the window that painted.
    static constexpr dispatch::Duration activationWait{100};
    // How long quitting waits for the tunnels it stopped to end.
    static constexpr dispatch::Duration quitRunsLimit{3000};

    // One synchronisation of the store; `completion` runs once it is done.
    using SyncStore = std::function<void(std::function<void()> completion, bool lazy)>;
    using TrayFactory = std::function<std::unique_ptr<TrayAdapter>()>;

    // What the shell works with; each left empty is the application's own.
    struct Parts
    {
        ProfileStack *stack = nullptr;          // ProfileStack::shared()
        SessionContainer *sessions = nullptr;   // SessionContainer::shared()
        TarnPreferences *preferences = nullptr; // TarnPreferences::shared()
        TrayFactory makeTray;                   // the system tray icon
        std::function<bool()> trayHostAvailable; // SystemTrayAdapter::isHostAvailable()
        SyncStore syncStore;                    // TarnSync::shared().syncStore()
        TarnNotifications *notifications = nullptr; // TarnNotifications::shared()
        // The folder whose programs the install check looks for; the running program's folder.
        QString programFolder;
    };

    // The application's own parts.
    explicit AppShell(QObject *parent = nullptr);
    explicit AppShell(Parts parts, QObject *parent = nullptr);
    ~AppShell() override;

    // What a plain start (a command line without arguments) does before QApplication exists: it takes the
    // instance lock and, holding it, starts reading the profiles on threads of their own, so that the reading goes
    // on while the toolkit connects to the display. Anything else on the command line leaves it all to run().
    struct EarlyStart
    {
        bool tried = false;
        std::optional<loginitem::ServiceLock> lock;
        bool heldElsewhere = false;
        QString error;
    };
    static EarlyStart beginStart(int argc);

    // The whole program after QApplication: one instance per user (a second launch shows the first one's window
    // and ends), then launch() and the event loop. Gives the exit code.
    static int run(QApplication &application, EarlyStart early);

    // The start-up steps in order; the window shows at once (unless only the tray is wanted). Once it has painted
    // (on the next turn when it is not shown), our programs are checked off the main thread, and the automatic
    // connections and the bus names come; tunnels asked for before the check answers wait for it and the helper.
    void launch();
    // The check of our programs has answered (and the helper has started unless it is damaged).
    bool installCheckHasAnswered() const { return m_installChecked; }

    // Quits in order; `interactive` asks an editor with unsaved changes first (a signal does not: its changes are
    // lost, and the log says so). A request while another waits for the synchronisation is ignored.
    void requestQuit(bool interactive);
    bool isQuitting() const { return m_quitting; }

    // Shows the main window, raised and active.
    void showMainWindow();
    // Opens the preferences window, or raises the open one, also when only the tray icon shows.
    void showPreferences();
    // What a click on a tunnel's notification does: the window comes forward and selects the tunnel's row when the
    // list shows it (a search or tag that hides it stays, and nothing is selected).
    void showTunnel(const QUuid &profile);

    MainWindow *mainWindow() const { return m_window.get(); }
    StatusItem *statusItem() const { return m_statusItem.get(); }
    QAction *quitAction() const { return m_quitAction; }
    QAction *openAction() const { return m_openAction; }
    QAction *preferencesAction() const { return m_preferencesAction; }
    QAction *aboutAction() const { return m_aboutAction; }

    // The shell's logger, "io.tarnssh.app" (standard error).
    static const std::shared_ptr<spdlog::logger> &logger();

Q_SIGNALS:
    // Quitting is done: the event loop may end.
    void finished();

private:
    void checkMissingPrograms();
    // Runs `fn` on the turn after the main window's first paint.
    void afterFirstPaint(std::function<void()> fn);
    void checkInstall();
    void installChecked(const QStringList &damaged);
    void installSignalHandlers();
    void restartHelper();
    void startServices();
    void makeWindow();
    void addMenuEntries();
    void applyAppIconMode();
    void switchAppIconMode();
    void startAfterFirstPaint();
    void registerOnBus();
    void followApplicationState();
    // Shows the first warning of the start; the others go to the log only.
    void warnOnce(const Alert &warning);
    // Hides every window of the application, the main window's geometry kept first.
    void hideWindows();
    void finishQuit();
    void stopHelperAndFinish();

    ProfileStack &stack() const;
    SessionContainer &sessions() const;
    TarnPreferences &preferences() const;

    Parts m_parts;
    std::unique_ptr<MainWindow> m_window;
    std::unique_ptr<StatusItem> m_statusItem;
    std::unique_ptr<SignalPipe> m_signals;
    // The bus objects outlive the name, which goes first.
    std::unique_ptr<ScriptingService> m_scripting;
    std::unique_ptr<ApplicationService> m_service;
    QAction *m_openAction;
    QAction *m_preferencesAction;
    QAction *m_aboutAction;
    QAction *m_quitAction;
    QList<QMetaObject::Connection> m_observations;
    dispatch::Timer m_syncLimit;
    dispatch::Timer m_runsLimit;
    bool m_warned = false;
    bool m_helperDamaged = false;
    // Found missing at the start; the check that follows the first paint asks the others.
    QStringList m_missingPrograms;
    std::unique_ptr<dispatch::SerialQueue> m_checkQueue;
    bool m_installChecked = false;
    // This shell holds the launchers' runs until its check answers.
    bool m_runsHeld = false;
    bool m_noTrayLogged = false;
    bool m_wasActive = false;
    bool m_quitting = false;
    bool m_finished = false;
    bool m_windowsHidden = false;
    bool m_helperStopped = false;
    // The quit's question about unsaved edits is open, and a termination signal came meanwhile.
    bool m_askingToQuit = false;
    bool m_terminatedWhileAsking = false;
};

} // namespace tarn
