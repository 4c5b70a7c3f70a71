// The application shell's states: the tray's status menu with a submenu open over the fixture store (one tunnel
// connected for real, one in progress, one failed), the menu of an empty store, the status icons on light and dark
// panels, the two warnings of the start through the real prompter, the local command question, and the window as
// the shell opens it at a start.

#include "Gallery.h"
#include "GalleryData.h"

#include "MiscWidgets/Prompter.h"
#include "TarnTunnel/model/LocalCommandApprovals.h"
#include "TarnTunnel/model/Profile.h"
#include "TarnTunnel/model/ProfileStack.h"
#include "TarnTunnel/session/LocalCommandDialog.h"
#include "TarnTunnel/session/SessionContainer.h"
#include "TarnTunnel/mainwindow/MainWindow.h"
#include "TarnTunnel/model/TarnPreferences.h"
#include "TarnTunnel/shell/AppShell.h"
#include "TarnTunnel/shell/InstallCheck.h"
#include "TarnTunnel/shell/StatusIcons.h"
#include "TarnTunnel/shell/StatusMenu.h"
#include "TestSupport.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QMenu>
#include <QPainter>
#include <QTemporaryDir>

namespace tarn::gallery {

namespace {

// The application's entries of the tray menu, as the shell makes them.
struct Tail
{
    Tail()
    {
        preferences.setEnabled(false);
        about.setEnabled(false);
        quit.setShortcut(QKeySequence::Quit);
    }
    QList<QAction *> actions() { return {&open, &preferences, &about, nullptr, &quit}; }

    QAction open{u"Open Tarn Tunnel"_qs};
    QAction preferences{u"Preferences…"_qs};
    QAction about{u"About Tarn Tunnel"_qs};
    QAction quit{u"Quit Tarn Tunnel"_qs};
};

// The menu open, and the submenu titled `open` (if any) open beside it, as one picture on the window colour.
QImage grabMenu(QMenu &menu, const QString &open = {})
{
    menu.popup({40, 40});
    test::waitUntil([&menu] { return menu.isVisible(); }, std::chrono::seconds(5));
    QMenu *submenu = nullptr;
    for (QAction *action : menu.actions()) {
        if (action->menu() && action->text() == open) {
            menu.setActiveAction(action);
            submenu = action->menu();
            submenu->popup(menu.geometry().topRight() + QPoint(0, menu.actionGeometry(action).top()));
            test::waitUntil([submenu] { return submenu->isVisible(); }, std::chrono::seconds(5));
        }
    }
    test::processEvents();
    const QImage top = menu.grab().toImage();
    const QImage side = submenu ? submenu->grab().toImage() : QImage();
    const int offset = submenu ? menu.actionGeometry(menu.activeAction()).top() : 0;
    QImage picture(top.width() + side.width() + 24, qMax(top.height(), offset + side.height()) + 24,
                   QImage::Format_ARGB32_Premultiplied);
    picture.fill(qApp->palette().color(QPalette::Window));
    QPainter painter(&picture);
    painter.drawImage(12, 12, top);
    if (!side.isNull())
        painter.drawImage(12 + top.width() - 4, 12 + offset, side);
    painter.end();
    if (submenu)
        submenu->hide();
    menu.hide();
    return picture;
}

// A tunnel of the fixture in a state it shows for the menu: in progress, or failed.
void showInProgress(const QString &name)
{
    if (Profile *profile = GalleryData::profile(name)) {
        if (const auto session = sessionOf(*profile))
            session->reportAuthenticating();
    }
}

void showFailed(const QString &name)
{
    if (Profile *profile = GalleryData::profile(name)) {
        if (const auto session = sessionOf(*profile)) {
            session->reportAuthenticating();
            session->reportExit(255);
            session->runDidEnd();
        }
    }
}

QImage statusMenu(GalleryData &)
{
    showInProgress(u"Staging database"_qs);
    showFailed(u"Grafana"_qs);
    Tail tail;
    StatusMenu menu(ProfileStack::shared().viewContext(), SessionContainer::shared(), tail.actions(), false);
    return grabMenu(*menu.menu(), u"work"_qs);
}

QImage emptyStatusMenu(GalleryData &)
{
    QTemporaryDir folder;
    ProfileStack stack(folder.filePath(u"empty.sqlite"_qs));
    SessionContainer sessions(stack.viewContext(), [](Profile &) { return nullptr; }, nullptr,
                              [](const QString &, const QUuid &, const QUuid &, const QString &) {});
    Tail tail;
    StatusMenu menu(stack.viewContext(), sessions, tail.actions(), false);
    return grabMenu(*menu.menu());
}

// The six icons in a row at the tray's size and doubled, on a light panel above and a dark one below.
QImage statusIcons(GalleryData &)
{
    using I = StatusIcon;
    const I icons[] = {I::connected, I::disconnected, I::connecting1, I::connecting2, I::connecting3, I::shortfall};
    const int cell = 64;
    QImage sheet(cell * int(std::size(icons)), cell * 2, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&sheet);
    for (const bool dark : {false, true}) {
        const int top = dark ? cell : 0;
        painter.fillRect(0, top, sheet.width(), cell, dark ? QColor(0x30, 0x30, 0x30) : QColor(0xf0, 0xf0, 0xf0));
        for (int i = 0; i < int(std::size(icons)); ++i) {
            const QIcon &icon = statusIcon(icons[i], dark);
            painter.drawPixmap(i * cell + 4, top + 4, icon.pixmap(22, 22));
            painter.drawPixmap(i * cell + 18, top + 18, icon.pixmap(44, 44));
        }
    }
    painter.end();
    return sheet;
}

QImage installWarning(GalleryData &)
{
    return grabModal([] {
        prompter()->ask(installIncompleteWarning(requiredPrograms(u"/opt/tarn-tunnel/bin"_qs).mid(0, 2)), nullptr);
    });
}

QImage helperWarning(GalleryData &)
{
    return grabModal([] {
        prompter()->ask(helperFailedWarning(u"tarn-tunnel-helper ended at once (exit status 1)"_qs), nullptr);
    });
}

// The window as the application opens it at a start: the shell's own run over the fixture's store with sessions of
// its own that have not run yet (a fresh helper, the window with the shell's menu entries, no tray host), drawn,
// then quit in order.
QImage windowAtStart(GalleryData &)
{
    SessionContainer sessions(ProfileStack::shared().viewContext(), {}, &TarnPreferences::shared(),
                              [](const QString &, const QUuid &, const QUuid &, const QString &) {});
    AppShell::Parts parts;
    parts.sessions = &sessions;
    parts.trayHostAvailable = [] { return false; };
    parts.syncStore = [](std::function<void()> completion, bool) {
        if (completion)
            completion();
    };
    parts.programFolder = test::buildBinDir();
    // The helper is not beside this program.
    qputenv("TARN_HELPER_PATH", QFile::encodeName(test::buildBinDir() + u"/tarn-tunnel-helper"_qs));
    TarnPreferences::shared().setAppIconMode(TarnPreferences::AppIconMode::dock);
    AppShell shell(parts);
    shell.launch();
    test::processEvents();
    const QImage picture = grabShown(*shell.mainWindow());
    shell.requestQuit(false);
    return picture;
}

QImage localCommandQuestion(GalleryData &)
{
    LocalCommandConfirmation::Request request;
    request.profileName = u"Bastion"_qs;
    request.options = {{u"ProxyCommand"_qs, u"nc -X 5 -x proxy.corp.example.com:1080 %h %p"_qs},
                       {u"LocalCommand"_qs, u"notify-send 'bastion up'"_qs}};
    LocalCommandDialog dialog(request);
    return grabShown(dialog);
}

} // namespace

std::vector<State> shellStates()
{
    return {
        {u"shell-status-menu"_qs, statusMenu},
        {u"shell-status-menu-empty"_qs, emptyStatusMenu},
        {u"shell-status-icons"_qs, statusIcons},
        {u"shell-install-warning"_qs, installWarning},
        {u"shell-helper-warning"_qs, helperWarning},
        {u"shell-local-command-question"_qs, localCommandQuestion},
        // Last: the shell's start replaces the fixture's helper, which ends the live tunnel's run.
        {u"shell-window-at-start"_qs, windowAtStart},
    };
}

} // namespace tarn::gallery
