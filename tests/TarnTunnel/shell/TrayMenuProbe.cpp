// The tray's side of TrayMenuExportTest: the application's status item under the X display and on the session bus
// of the environment, over the store at argv[1] holding one tunnel named "before". Each line "rename <name>" on
// standard input renames that tunnel, each line "tag <name>" gives it that tag alone, each line "import <count>" saves
// that many more tunnels from another context (as an import does: the window's context takes them in parts), and
// each answers "saved"; the end of standard input, or the menu's Quit, ends the program.
#include "TarnTunnel/model/Profile.h"
#include "TarnTunnel/model/ProfileStack.h"
#include "TarnTunnel/session/SessionContainer.h"
#include "TarnTunnel/shell/StatusItem.h"

#include <QAction>
#include <QApplication>
#include <QSocketNotifier>

#include <cstdio>
#include <iostream>
#include <string>

#include <unistd.h>

using namespace tarn;

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    if (argc != 2)
        return 2;
    ProfileStack stack(QString::fromLocal8Bit(argv[1]));
    ostore::Context &view = stack.viewContext();
    Profile *profile = view.insert<Profile>();
    profile->setName(QStringLiteral("before"));
    profile->setAddress(QStringLiteral("host.example.org"));
    view.save();

    SessionContainer sessions(view);
    QAction quit(QStringLiteral("Quit"));
    QObject::connect(&quit, &QAction::triggered, &application, &QCoreApplication::quit);
    StatusItem item(makeTrayAdapter(), view, sessions, {&quit});

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        std::string line;
        if (!std::getline(std::cin, line)) {
            input.setEnabled(false);
            QCoreApplication::quit();
            return;
        }
        const std::string rename = "rename ";
        const std::string tag = "tag ";
        const std::string import = "import ";
        if (line.rfind(rename, 0) == 0) {
            profile->setName(QString::fromStdString(line.substr(rename.size())));
        } else if (line.rfind(tag, 0) == 0) {
            profile->setTags({QString::fromStdString(line.substr(tag.size()))}, &view);
        } else if (line.rfind(import, 0) == 0) {
            const auto other = stack.store().newContext();
            const int count = std::stoi(line.substr(import.size()));
            for (int i = 0; i < count; ++i) {
                Profile *imported = other->insert<Profile>();
                imported->setName(QStringLiteral("imported %1").arg(i, 4, 10, QLatin1Char('0')));
                imported->setAddress(QStringLiteral("host.example.org"));
            }
            other->save();
        } else {
            return;
        }
        view.save();
        std::printf("saved\n");
        std::fflush(stdout);
    });
    return application.exec();
}
