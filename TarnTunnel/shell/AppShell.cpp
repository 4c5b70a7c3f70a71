#include "TarnTunnel/session/TextStorageLogHandler.h"
#include "TarnTunnel/shell/AppShell.h"

#include "Misc/Bundle.h"
#include "Misc/BundleConstants.h"
#include "Misc/Dispatch/MainQueue.h"
#include "Misc/Dispatch/SerialQueue.h"
#include "Misc/Plain/OpenFileLimit.h"
#include "Misc/ShownText.h"
#include "MiscWidgets/Prompter.h"
#include "Platform/LoginItem/LoginItem.h"
#include "TarnTunnel/editor/HostSettingsViewController.h"
#include "TarnTunnel/editor/IdentityFileDialog.h"
#include "TarnTunnel/mainwindow/MainWindow.h"
#include "TarnTunnel/mainwindow/ManageProfilesWidget.h"
#include "TarnTunnel/mainwindow/ProfileRowDelegate.h"
#include "TarnTunnel/model/AppGroupContainer.h"
#include "TarnTunnel/model/Localized.h"
#include "TarnTunnel/model/ProfileStack.h"
#include "TarnTunnel/model/SSHClientConfig.h"
#include "TarnTunnel/model/ShellAppWatch.h"
#include "TarnTunnel/model/TarnPreferences.h"
#include "TarnTunnel/model/sync/TarnSync.h"
#include "TarnTunnel/session/HelpLinks.h"
#include "TarnTunnel/session/LocalCommandDialog.h"
#include "TarnTunnel/session/OpenSSHLauncher.h"
#include "TarnTunnel/session/SessionContainer.h"
#include "TarnTunnel/session/TarnNotifications.h"
#include "TarnTunnel/shell/AboutWindow.h"
#include "TarnTunnel/shell/InstallCheck.h"
#include "TarnTunnel/shell/PreferencesWindow.h"
#include "TarnTunnel/shell/ScriptingService.h"
#include "TarnTunnel/shell/SignalPipe.h"
#include "TarnTunnel/shell/SingleInstance.h"
#include "TarnTunnel/shell/StatusIcons.h"
#include "TarnTunnel/shell/StatusItem.h"

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <QAction>
#include <QApplication>
#include <QCommandLineParser>
#include <QFileInfo>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QSessionManager>
#include <QStyle>
#include <QWindow>

#include <cstdio>

#include <signal.h>

namespace tarn {

namespace {

std::string text(const QString &string)
{
    return string.toStdString();
}

// Without the tray icon as the way in, the window shows as the program starts.
bool windowShowsAtStart(TarnPreferences &preferences)
{
    return preferences.appIconMode() != TarnPreferences::AppIconMode::menuBar;
}

// What the window takes from the toolkit and from our own resources, whatever the library holds: done while the
// profiles are still being read, it is at hand when the window is made.
void prepareWindowResources()
{
    SSHClientConfig::shared();
    ShellAppWatch::shared();
    // The list's fonts, loaded, and the glyphs its rows mostly show drawn once into each one's cache; a host line's
    // fields are isolated, and those marks have no glyph of their own: the fonts' fallbacks are looked up here too.
    const QString sample = isolatedText(u"abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ")
                           + QStringLiteral(" 0123456789 .,:@-_()\u2026");
    QImage glyphs(QSize(800, 20), QImage::Format_ARGB32_Premultiplied);
    glyphs.fill(Qt::white);
    QPainter painter(&glyphs);
    for (const QFont &font : ProfileRowDelegate::rowFonts(QApplication::font())) {
        painter.setFont(font);
        painter.drawText(QPoint(0, 15), QFontMetrics(font).elidedText(sample, Qt::ElideRight, 700));
    }
    // The search field's clear button.
    QApplication::style()->standardIcon(QStyle::SP_LineEditClearButton).pixmap(16);
}

// The command line has nothing to set: help and the version are printed, and an option or argument the program
// does not know is an error (status 2), each without starting anything. Qt has taken its own options out by now.
std::optional<int> answerCommandLine(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Keeps SSH tunnel profiles and runs each as an OpenSSH client."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QString program = QFileInfo(arguments.value(0)).fileName();
    const auto refuse = [&program](const QString &error) {
        std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", qPrintable(program), qPrintable(error),
                     qPrintable(program));
        return 2;
    };
    if (!parser.parse(arguments))
        return refuse(parser.errorText());
    if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all"))) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return 0;
    }
    if (parser.isSet(version)) {
        // As the About window gives it: the version, then the build.
        const Bundle bundle = Bundle::main();
        std::printf("%s %s (%s)\n", qPrintable(program), qPrintable(bundle.shortVersionString().value_or(QString())),
                    qPrintable(bundle.bundleVersion().value_or(QString())));
        return 0;
    }
    if (!parser.positionalArguments().isEmpty())
        return refuse(QStringLiteral("Unexpected argument '%1'.").arg(parser.positionalArguments().constFirst()));
    return std::nullopt;
}

const char *signalName(int signal)
{
    switch (signal) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
    default: return "a signal";
    }
}

} // namespace

const std::shared_ptr<spdlog::logger> &AppShell::logger()
{
    static const std::shared_ptr<spdlog::logger> logger = stderrLogger("io.tarnssh.app");
    return logger;
}

AppShell::AppShell(QObject *parent)
    : AppShell(Parts(), parent)
{
}

AppShell::AppShell(Parts parts, QObject *parent)
    : QObject(parent)
    , m_parts(std::move(parts))
    , m_openAction(new QAction(formatted(localized("shell.menu.open-main-window"), {appDisplayName()}), this))
    , m_preferencesAction(new QAction(localized("shell.menu.preferences"), this))
    , m_aboutAction(new QAction(formatted(localized("shell.menu.about"), {appDisplayName()}), this))
    , m_quitAction(new QAction(formatted(localized("shell.menu.quit"), {appDisplayName()}), this))
{
    if (!m_parts.makeTray)
        m_parts.makeTray = [] { return makeTrayAdapter(); };
    if (!m_parts.trayHostAvailable)
        m_parts.trayHostAvailable = &SystemTrayAdapter::isHostAvailable;
    if (!m_parts.syncStore) {
        m_parts.syncStore = [](std::function<void()> completion, bool lazy) {
            TarnSync::shared().syncStore(
                [completion = std::move(completion)](const std::optional<QString> &) {
                    if (completion)
                        completion();
                },
                lazy);
        };
    }
    if (m_parts.programFolder.isEmpty())
        m_parts.programFolder = QCoreApplication::applicationDirPath();

    m_preferencesAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    connect(m_preferencesAction, &QAction::triggered, this, &AppShell::showPreferences);
    connect(m_aboutAction, &QAction::triggered, this, [] { AboutWindow::showShared(); });
    // Some desktops' themes bind nothing to Quit: Ctrl+Q then, which the menu shows.
    QList<QKeySequence> quitKeys = QKeySequence::keyBindings(QKeySequence::Quit);
    if (quitKeys.isEmpty())
        quitKeys.append(QKeySequence(Qt::CTRL | Qt::Key_Q));
    m_quitAction->setShortcuts(quitKeys);
    connect(m_openAction, &QAction::triggered, this, &AppShell::showMainWindow);
    connect(m_quitAction, &QAction::triggered, this, [this] { requestQuit(true); });
}

AppShell::~AppShell()
{
    m_statusItem.reset();
    m_window.reset();
    // A check still waiting on a program that does not answer is not waited for.
    if (m_checkQueue)
        dispatch::SerialQueue::release(std::move(m_checkQueue));
    if (m_runsHeld)
        OpenSSHLauncher::releaseRuns();
}

ProfileStack &AppShell::stack() const
{
    return m_parts.stack ? *m_parts.stack : ProfileStack::shared();
}

SessionContainer &AppShell::sessions() const
{
    return m_parts.sessions ? *m_parts.sessions : SessionContainer::shared();
}

TarnPreferences &AppShell::preferences() const
{
    return m_parts.preferences ? *m_parts.preferences : TarnPreferences::shared();
}

AppShell::EarlyStart AppShell::beginStart(int argc)
{
    EarlyStart early;
    if (argc != 1)
        return early;
    early.tried = true;
    early.lock = acquireInstanceLock(early.heldElsewhere, &early.error);
    if (early.lock)
        ProfileStack::beginOpeningShared();
    return early;
}

int AppShell::run(QApplication &application, EarlyStart early)
{
    if (const auto answered = answerCommandLine(QCoreApplication::arguments()))
        return *answered;
    QApplication::setApplicationDisplayName(appDisplayName());
    QGuiApplication::setDesktopFileName(QLatin1String(bundle::applicationIdentifier));
    QApplication::setWindowIcon(applicationIcon());
    // Closing the window hides it; the tunnels and the tray go on.
    QApplication::setQuitOnLastWindowClosed(false);

    bool heldElsewhere = early.heldElsewhere;
    QString error = early.error;
    const auto lock = early.tried ? std::move(early.lock) : acquireInstanceLock(heldElsewhere, &error);
    if (!lock) {
        if (!heldElsewhere) {
            std::fprintf(stderr, "%s cannot start: %s\n", qPrintable(appDisplayName()), qPrintable(error));
            return 1;
        }
        if (showRunningInstance(QDBusConnection::sessionBus(), std::chrono::seconds(5), &error))
            return 0;
        std::fprintf(stderr, "%s\n",
                     qPrintable(formatted(localized("shell.already-running.no-answer"), {appDisplayName(), error})));
        return 1;
    }

    // Every running tunnel keeps pipes and connections open: a few hundred at once need more descriptors than a
    // desktop session's default soft limit.
    std::string limitError;
    if (!plain::raiseOpenFileLimit(&limitError))
        logger()->warn("The limit on open files stays as it is: {}", limitError);

    if (windowShowsAtStart(TarnPreferences::shared()))
        prepareWindowResources();
    // The store opens before anything starts, the helper first of all: one that does not open ends the start with
    // a message the user sees, whether the program came from a terminal or from the desktop.
    QString storeError;
    if (!ProfileStack::openShared(&storeError)) {
        logger()->critical("The profiles do not open: {}", text(storeError));
        prompter()->ask(storeFailedAlert(storeError), nullptr);
        return 1;
    }

    AppShell shell;
    connect(&shell, &AppShell::finished, &application, &QCoreApplication::quit, Qt::QueuedConnection);
    shell.launch();
    return application.exec();
}

void AppShell::launch()
{
    // A tunnel asked for before the check of our programs has answered (at start, over the bus) waits for it.
    OpenSSHLauncher::holdRuns();
    m_runsHeld = true;
    checkMissingPrograms();
    installSignalHandlers();
    startServices();
    makeWindow();
    connect(&preferences(), &TarnPreferences::appIconModeChanged, this, &AppShell::switchAppIconMode);
    // A window that shows at start paints before the tray's icon is made: its menu lists every tunnel with its
    // session. Without the window, the icon is the way in and comes at once.
    const bool windowShows = windowShowsAtStart(preferences());
    if (!windowShows)
        applyAppIconMode();
    if (windowShows || !m_statusItem)
        showMainWindow();
    followApplicationState();
    // What the window does not show waits for its first paint: the tunnels' sessions (until then each row shows a
    // tunnel that never connected), the tray's icon, the check of our programs, the automatic connections and the
    // bus names (whose runs wait for the check).
    afterFirstPaint([self = QPointer<AppShell>(this)] {
        if (!self)
            return;
        self->sessions().makeSessions();
        self->applyAppIconMode();
        self->checkInstall();
        self->startAfterFirstPaint();
    });
}

void AppShell::afterFirstPaint(std::function<void()> fn)
{
    // A window that is not shown paints nothing: the work comes on the next turn then.
    if (!m_window || !m_window->isVisible()) {
        dispatch::MainQueue::async(std::move(fn));
        return;
    }
    class FirstPaint final : public QObject
    {
    public:
        FirstPaint(QObject *parent, std::function<void()> fn) : QObject(parent), m_fn(std::move(fn)) {}
        void run()
        {
            if (m_fn)
                dispatch::MainQueue::async(std::exchange(m_fn, {}));
            deleteLater();
        }
        bool eventFilter(QObject *watched, QEvent *event) override
        {
            // Run after the paint has reached the screen: the turn that painted is over by then. A window that the
            // desktop activates as it shows paints again in the active colours (its selection, its focus): the
            // work waits for that repaint too, unless the desktop leaves the window inactive for a while.
            switch (event->type()) {
            case QEvent::Paint:
                if (m_painted || watched != parent())
                    break;
                m_painted = true;
                if (static_cast<QWidget *>(watched)->isActiveWindow())
                    run();
                else
                    dispatch::MainQueue::after(activationWait, this, [this] { run(); });
                break;
            case QEvent::WindowActivate:
                if (!m_painted || m_activated || watched != parent())
                    break;
                m_activated = true;
                if (QWindow *window = static_cast<QWidget *>(watched)->windowHandle())
                    window->installEventFilter(this);
                break;
            case QEvent::UpdateRequest:
                // The window's repaint, done in this turn.
                if (m_activated)
                    run();
                break;
            default:
                break;
            }
            return false;
        }

    private:
        std::function<void()> m_fn;
        bool m_activated = false;
        bool m_painted = false;
    };
    auto *firstPaint = new FirstPaint(m_window.get(), std::move(fn));
    m_window->installEventFilter(firstPaint);
    // A window the desktop keeps from painting (on a screen that is off) does not hold the work for long.
    dispatch::MainQueue::after(firstPaintLimit, firstPaint, [firstPaint] { firstPaint->run(); });
}

void AppShell::checkMissingPrograms()
{
    m_missingPrograms = missingPrograms(m_parts.programFolder);
    if (m_missingPrograms.isEmpty())
        return;
    logger()->error("The install is incomplete; missing: {}", text(m_missingPrograms.join(QStringLiteral(", "))));
    warnOnce(installIncompleteWarning(m_missingPrograms));
}

void AppShell::checkInstall()
{
    // Another program under one of our names (a copy gone wrong, a stand-in) would be run with a tunnel's prompts
    // and take its answers: none runs with it, and starting it as the helper is pointless. The programs may take
    // up to the check's limit to answer, so they are asked off the main thread.
    QStringList ours = requiredPrograms(m_parts.programFolder);
    ours.removeLast(); // the system's ssh
    for (const QString &program : std::as_const(m_missingPrograms))
        ours.removeAll(program);
    m_checkQueue = std::make_unique<dispatch::SerialQueue>(QStringLiteral("io.tarnssh.install-check"),
                                                           dispatch::SerialQueue::Placement::ownThread);
    m_checkQueue->async([ours, self = QPointer<AppShell>(this)] {
        const QStringList damaged = programsNotAnswering(ours);
        dispatch::MainQueue::async([self, damaged] {
            if (self)
                self->installChecked(damaged);
        });
    });
}

void AppShell::installChecked(const QStringList &damaged)
{
    OpenSSHLauncher::setInstallDamage(damaged.isEmpty() ? std::nullopt
                                                        : std::optional<QString>(installDamagedReason(damaged)));
    if (!damaged.isEmpty()) {
        m_helperDamaged = damaged.contains(requiredPrograms(m_parts.programFolder).first());
        logger()->error("The installation looks damaged; these programs did not answer as expected: {}",
                        text(damaged.join(QStringLiteral(", "))));
        warnOnce(installDamagedWarning(damaged));
    }
    // A quit under way stops the helper; it is not started again behind it.
    if (!m_quitting)
        restartHelper();
    m_installChecked = true;
    m_runsHeld = false;
    OpenSSHLauncher::releaseRuns();
}

void AppShell::installSignalHandlers()
{
    ignoreBrokenPipes();
    QString error;
    m_signals = SignalPipe::install(&error);
    if (!m_signals) {
        logger()->error("Quitting on signals is not available: {}", text(error));
        return;
    }
    connect(m_signals.get(), &SignalPipe::received, this, [this](int signal) {
        logger()->info("Quitting on {}", signalName(signal));
        requestQuit(false);
    });
}

void AppShell::restartHelper()
{
    const QString helper = QLatin1String(bundle::helperIdentifier);
    // Off, then on: a fresh helper for this run.
    loginitem::setEnabled(helper, false);
    if (m_helperDamaged)
        return;
    QString error;
    if (loginitem::setEnabled(helper, true, &error))
        return;
    logger()->error("The helper could not start: {}", text(error));
    warnOnce(helperFailedWarning(error));
}

void AppShell::startServices()
{
    TarnPreferences &settings = preferences();
    TarnPreferences::forceQuitAlwaysKeepsWindows();
    TarnPreferences::setAlertPresenter([](const QString &message) {
        prompter()->ask(notice(Alert::Style::warning, message, QString(), localized("common.action.ok")), nullptr);
    });
    installIdentityFileDialog();
    AppGroupContainer::shared().reloadIdentities();
    const QUrl folder = settings.syncServiceFolderURL();
    // Said on a turn of its own, outside the merge that found it.
    connect(&TarnSync::shared(), &TarnSync::editedProfileDeleted, this, [this](const QString &name) {
        prompter()->ask(notice(Alert::Style::warning, editedProfileDeletedMessage(name), QString(),
                               localized("common.action.ok")),
                        m_window ? m_window.get() : nullptr);
    }, Qt::QueuedConnection);
    TarnSync::shared().start(settings.syncServiceType(),
                             folder.isEmpty() ? std::nullopt : std::optional<QUrl>(folder));
    LocalCommandConfirmation::install(std::make_shared<LocalCommandDialogConfirmation>());
}

void AppShell::makeWindow()
{
    m_window = std::make_unique<MainWindow>(stack(), sessions());
    m_window->restoreGeometry(TarnPreferences::windowLayout(QLatin1String(windowGeometryKey)));
    addMenuEntries();
}

void AppShell::addMenuEntries()
{
    QMenu *file = m_window->menu(MainWindow::Menu::file);
    file->addSeparator();
    file->addAction(m_preferencesAction);
    file->addSeparator();
    file->addAction(m_quitAction);

    QMenu *help = m_window->menu(MainWindow::Menu::help);
    const struct
    {
        TextKey title;
        const QUrl &(*url)();
    } pages[] = {
        {"help.menu.faq", &faqURL},
        {"help.menu.whats-new", &releaseNotesURL},
        {"help.menu.security-and-privacy", &securityAndPrivacyURL},
        {"help.menu.helper-required", &requireTarnHelperURL},
        {"help.menu.contact-support", &supportCategoryURL},
        {"help.menu.contact-us", &contactURL},
        {"help.menu.file-transfer-howto", &fileTransferHowtoURL},
        {"help.menu.website", &productWebsiteURL},
    };
    for (const auto &page : pages) {
        const QUrl &url = page.url();
        connect(help->addAction(localized(page.title)), &QAction::triggered, this, [&url] { openLink(url); });
    }
    help->addSeparator();
    help->addAction(m_aboutAction);
}

void AppShell::applyAppIconMode()
{
    if (m_quitting)
        return;
    if (preferences().appIconMode() == TarnPreferences::AppIconMode::dock) {
        m_statusItem.reset();
        return;
    }
    if (m_statusItem)
        return;
    if (!m_parts.trayHostAvailable()) {
        // The window stands in for the tray: shown at start, and by launching the program again.
        if (!m_noTrayLogged)
            logger()->warn("The desktop has no tray host (GNOME needs the AppIndicator extension); the window stays "
                           "the way in for this run");
        m_noTrayLogged = true;
        return;
    }
    m_statusItem = std::make_unique<StatusItem>(m_parts.makeTray(), stack().viewContext(), sessions(),
                                                QList<QAction *>{m_openAction, m_preferencesAction, m_aboutAction,
                                                                 nullptr, m_quitAction});
    connect(m_statusItem.get(), &StatusItem::activated, this, &AppShell::showMainWindow);
}

void AppShell::switchAppIconMode()
{
    applyAppIconMode();
    // Without a tray icon the window is the only way in: a mode that takes the icon away shows it.
    if (!m_quitting && !m_statusItem && m_window && !m_window->isVisible())
        showMainWindow();
}

void AppShell::showMainWindow()
{
    if (!m_window)
        return;
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void AppShell::showPreferences()
{
    PreferencesWindow::showShared({&preferences(), nullptr, nullptr, m_parts.trayHostAvailable});
}

void AppShell::showTunnel(const QUuid &profile)
{
    showMainWindow();
    if (m_window)
        m_window->selectProfile(profile);
}

void AppShell::startAfterFirstPaint()
{
    if (m_quitting)
        return;
    TarnNotifications &notifications = m_parts.notifications ? *m_parts.notifications : TarnNotifications::shared();
    // Nothing in the window tells which tunnels the start left alone, and the window is frontmost at start.
    notifications.showWhileFrontmost(SessionContainer::autoConnectSkippedNotification());
    sessions().connectAutoConnectProfiles();
    connect(&notifications, &TarnNotifications::sessionClicked, this, &AppShell::showTunnel);
    registerOnBus();
}

void AppShell::registerOnBus()
{
    // The objects first: a call that started the program waits for the name, and then finds them.
    const QDBusConnection bus = QDBusConnection::sessionBus();
    m_scripting = std::make_unique<ScriptingService>(stack().viewContext(), sessions());
    connect(m_scripting.get(), &ScriptingService::showMainWindowRequested, this, &AppShell::showMainWindow);
    m_service = std::make_unique<ApplicationService>();
    QString error;
    if (!m_scripting->registerOn(bus, &error) || !m_service->registerOn(bus, &error))
        logger()->error("Not on the session bus as {}: {}", ApplicationService::serviceName, text(error));
}

void AppShell::followApplicationState()
{
    m_wasActive = QGuiApplication::applicationState() == Qt::ApplicationActive;
    m_observations.append(connect(qApp, &QGuiApplication::applicationStateChanged, this,
                                  [this](Qt::ApplicationState state) {
                                      const bool active = state == Qt::ApplicationActive;
                                      if (active == m_wasActive)
                                          return;
                                      m_wasActive = active;
                                      m_parts.syncStore({}, true);
                                  }));
#if QT_CONFIG(sessionmanager)
    m_observations.append(connect(qApp, &QGuiApplication::commitDataRequest, this, [this](QSessionManager &manager) {
        const bool interactive = manager.allowsInteraction();
        requestQuit(interactive);
        if (interactive)
            manager.release();
        if (!m_quitting)
            manager.cancel();
    }));
#endif
}

void AppShell::warnOnce(const Alert &warning)
{
    if (m_warned)
        return;
    m_warned = true;
    prompter()->ask(warning, nullptr);
}

void AppShell::requestQuit(bool interactive)
{
    if (m_quitting || m_finished) {
        // A termination signal does not wait for the user: the open question goes, and the quit goes on.
        if (!interactive && m_askingToQuit && !m_terminatedWhileAsking) {
            m_terminatedWhileAsking = true;
            if (QWidget *question = QApplication::activeModalWidget())
                question->close();
        }
        return;
    }
    if (HostSettingsViewController *editor = m_window ? m_window->manageProfiles()->hostSettingsEditor() : nullptr) {
        if (!interactive) {
            if (editor->hasUnsavedChanges())
                logger()->warn("Quitting without a question: the editor's unsaved changes are lost");
        } else {
            // The question is about edits in the window: the window comes forward first (also for a quit from the
            // tray with the window closed), so that a save the editor refuses leaves its marks in sight.
            if (editor->hasUnsavedChanges())
                showMainWindow();
            // The question runs a nested loop: a second request meanwhile is ignored.
            m_quitting = true;
            m_askingToQuit = true;
            const bool leave = editor->confirmLeaving(localized("common.save-before-quit.alert"),
                                                      localized("common.action.save-and-quit"));
            m_askingToQuit = false;
            m_quitting = false;
            if (m_terminatedWhileAsking)
                logger()->warn("Quitting without an answer: the editor's unsaved changes are lost");
            else if (!leave)
                return;
        }
    }
    m_quitting = true;
    // The user sees the quit at once, also while the last synchronisation waits on a folder that does not answer.
    hideWindows();
    m_syncLimit.startOneShot(quitSyncLimit, [this] {
        logger()->warn("The synchronisation did not end within {} s; quitting without it",
                       std::chrono::duration_cast<std::chrono::seconds>(quitSyncLimit).count());
        finishQuit();
    });
    m_parts.syncStore([self = QPointer<AppShell>(this)] {
        if (self)
            self->finishQuit();
    }, false);
}

void AppShell::hideWindows()
{
    if (m_window && !m_windowsHidden)
        TarnPreferences::setWindowLayout(QLatin1String(windowGeometryKey), m_window->saveGeometry());
    m_windowsHidden = true;
    for (QWidget *window : QApplication::topLevelWidgets())
        window->hide();
}

void AppShell::finishQuit()
{
    if (m_finished)
        return;
    m_finished = true;
    m_syncLimit.stop();
    // The windows of the application go with it (the preferences' timer with them).
    delete PreferencesWindow::shared();
    delete AboutWindow::shared();
    m_statusItem.reset();
    for (const QMetaObject::Connection &observation : std::as_const(m_observations))
        disconnect(observation);
    m_observations.clear();
    disconnect(&preferences(), &TarnPreferences::appIconModeChanged, this, &AppShell::switchAppIconMode);
    sessions().disconnectAll();
    hideWindows();
    // The runs just stopped end while the main loop still turns: their last reports come in, each ends as asked,
    // and no thread is left holding a part of them that only the main loop could delete. One that does not end in
    // time ends with the helper.
    m_runsLimit.startOneShot(quitRunsLimit, [this] {
        logger()->warn("Tunnels still running after {} ms; quitting without waiting for them", quitRunsLimit.count());
        stopHelperAndFinish();
    });
    OpenSSHLauncher::whenNoRunGoes([self = QPointer<AppShell>(this)] {
        if (self)
            self->stopHelperAndFinish();
    });
}

void AppShell::stopHelperAndFinish()
{
    if (m_helperStopped)
        return;
    m_helperStopped = true;
    m_runsLimit.stop();
    QString error;
    if (!loginitem::setEnabled(QLatin1String(bundle::helperIdentifier), false, &error))
        logger()->error("The helper did not stop: {}", text(error));
    Q_EMIT finished();
}

} // namespace tarn
