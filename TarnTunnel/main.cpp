// The desktop application: everything from here on is the shell's (TarnTunnel/shell/AppShell.h).
#include "TarnTunnel/shell/AppShell.h"

#include <QApplication>

int main(int argc, char **argv)
{
    // A plain start reads the profiles while QApplication connects to the display.
    tarn::AppShell::EarlyStart early = tarn::AppShell::beginStart(argc);
    QApplication application(argc, argv);
    return tarn::AppShell::run(application, std::move(early));
}
