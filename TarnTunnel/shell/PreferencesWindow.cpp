/*
 * Builds the preferences window, four panes in tabs over the preferences, sync and container
 * objects, and keeps at most one shared instance. completed() fills every Parts member left empty
 * with the application's shared object, the constructor hands them to the panes, and showShared()
 * makes a window only when the shared QPointer is null. Since the window deletes itself when
 * closed, the pointer drops back to null and the next showShared() builds a fresh window.
 */
#include "TarnTunnel/shell/PreferencesWindow.h"

#include "TarnTunnel/model/AppGroupContainer.h"
#include "TarnTunnel/model/Localized.h"
#include "TarnTunnel/model/TarnPreferences.h"
#include "TarnTunnel/model/sync/TarnSync.h"
#include "TarnTunnel/shell/AdvancedPreferencesPane.h"
#include "TarnTunnel/shell/GeneralPreferencesPane.h"
#include "TarnTunnel/shell/IdentitiesPreferencesPane.h"
#include "TarnTunnel/shell/SyncPreferencesPane.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QScreen>
#include <QShortcut>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QVBoxLayout>

namespace tarn {

namespace {

// A QPointer turns null by itself when the window is deleted, so shared() never hands out a
// dangling pointer.
QPointer<PreferencesWindow> &sharedWindow()
{
    static QPointer<PreferencesWindow> window;
    return window;
}

// Only members that are null or empty are replaced; anything the caller gave is kept.
PreferencesWindow::Parts completed(PreferencesWindow::Parts parts)
{
    if (!parts.preferences)
        parts.preferences = &TarnPreferences::shared();
    if (!parts.sync)
        parts.sync = &TarnSync::shared();
    if (!parts.container)
        parts.container = &AppGroupContainer::shared();
    if (!parts.trayHostAvailable)
        parts.trayHostAvailable = &QSystemTrayIcon::isSystemTrayAvailable;
    return parts;
}

} // namespace

PreferencesWindow::PreferencesWindow(Parts given, QWidget *parent)
    : QWidget(parent, Qt::Window)
{
    const Parts parts = completed(std::move(given));
    setObjectName(QStringLiteral("preferencesWindow"));
    setWindowTitle(localized("preferences.window.title"));
    setAttribute(Qt::WA_DeleteOnClose);

    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(QStringLiteral("preferencesTabs"));
    m_tabs->setDocumentMode(true);
    // trayHostAvailable is called once here; the pane keeps only the resulting bool.
    m_general = new GeneralPreferencesPane(*parts.preferences, parts.trayHostAvailable(), m_tabs);
    m_sync = new SyncPreferencesPane(*parts.preferences, *parts.sync, m_tabs);
    m_identities = new IdentitiesPreferencesPane(*parts.container, m_tabs);
    m_advanced = new AdvancedPreferencesPane(*parts.preferences, m_tabs);
    // The tabs must be added in the order of the Pane enum, since selectPane() uses its value as
    // the tab index.
    m_tabs->addTab(m_general, localized("preferences.tab.general"));
    m_tabs->addTab(m_sync, localized("preferences.tab.sync"));
    m_tabs->addTab(m_identities, localized("preferences.tab.identities"));
    m_tabs->addTab(m_advanced, localized("preferences.tab.advanced"));
    m_tabs->setCurrentIndex(0);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->addWidget(m_tabs);
    resize(640, 420);

    // Escape closes the window in keyPressEvent(), once no control inside (an open list) has taken it.
    auto *closeKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_W), this);
    // A window shortcut fires wherever the focus is inside this window.
    closeKey->setContext(Qt::WindowShortcut);
    connect(closeKey, &QShortcut::activated, this, &QWidget::close);
    // The next and previous pane from wherever the focus is: the tab widget's own keys reach it only when no
    // control inside takes them first (a pop-up takes Ctrl+Page Down as a change of its choice).
    const struct
    {
        QKeySequence keys;
        int step;
    } paneKeys[] = {
        {QKeySequence(Qt::CTRL | Qt::Key_Tab), 1},
        {QKeySequence(Qt::CTRL | Qt::Key_PageDown), 1},
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab), -1},
        {QKeySequence(Qt::CTRL | Qt::Key_PageUp), -1},
    };
    for (const auto &paneKey : paneKeys) {
        auto *shortcut = new QShortcut(paneKey.keys, this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, [this, step = paneKey.step] {
            // Adding count() before the modulo keeps the index from going negative: with 4 tabs,
            // stepping -1 from index 0 gives (0 - 1 + 4) % 4 = 3, the last pane.
            m_tabs->setCurrentIndex((m_tabs->currentIndex() + step + m_tabs->count()) % m_tabs->count());
        });
    }
}

PreferencesWindow::~PreferencesWindow() = default;

void PreferencesWindow::keyPressEvent(QKeyEvent *event)
{
    // Escape reaches this only when the focused child did not accept it.
    if (event->matches(QKeySequence::Cancel)) {
        event->accept();
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

PreferencesWindow *PreferencesWindow::shared()
{
    return sharedWindow();
}

PreferencesWindow *PreferencesWindow::showShared(Parts parts)
{
    QPointer<PreferencesWindow> &window = sharedWindow();
    // Noted before creating, so only a new window is centred; a later call leaves it where the
    // user moved it.
    const bool made = !window;
    if (made)
        window = new PreferencesWindow(std::move(parts));
    // Centred after show() so frameGeometry() comes from the shown window.
    window->show();
    if (made)
        window->centreOnScreen();
    // Raised and activated on every call, so a second call brings an open window to the front.
    window->raise();
    window->activateWindow();
    return window;
}

void PreferencesWindow::selectPane(Pane pane)
{
    // No range check: the enum's value is the tab index.
    m_tabs->setCurrentIndex(int(pane));
}

void PreferencesWindow::centreOnScreen()
{
    // Window managers that place windows themselves (every Wayland one) ignore this.
    const QScreen *screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    QRect frame = frameGeometry();
    // For example, a 640×420 frame on an available area of 1920×1080 at the origin gets its
    // top-left at (640, 330).
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
}

} // namespace tarn
