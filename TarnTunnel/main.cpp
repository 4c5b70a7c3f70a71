// The desktop application: everything from here on is the shell's (TarnTunnel/shell/AppShell.h).
#include "TarnTunnel/shell/AppShell.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    return tarn::AppShell::run(application);
}
