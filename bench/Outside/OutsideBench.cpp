// The built tarn-tunnel measured from outside, as a user's desktop runs it: a private X server, a private session
// bus with a Secret Service and a tray host, the helper it starts itself, at most 1,024 open files, its own home and
// folders. Each figure is printed beside its goal and the machine's load of the last minute, which the figure needs
// to be read: run it on an idle machine.
//
//   build-tests/bench/bench_outside [--runs N] [--large] [--only start,steps,connect,import] [--shots DIR]
#include "OutsideRun.h"
#include "XProbe.h"

#include "FakeStatusNotifierWatcher.h"
#include "HelperProcess.h"
#include "SessionBus.h"
#include "SshServer.h"
#include "TestSupport.h"
#include "XDisplay.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

#include <sys/resource.h>

using namespace tarn;
using namespace tarn::bench;

int main(int argc, char **argv)
{
    // Its own home and folders: nothing the programs write lands in the user's.
    const test::PrivateGround ground;
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = std::min<rlim_t>(1024, files.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &files);

    test::XDisplay display;
    if (!display.isRunning()) {
        std::fprintf(stderr, "no X server: %s\n", qPrintable(display.errorString()));
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    QCoreApplication application(argc, argv);

    OutsideOptions options;
    const QStringList arguments = application.arguments();
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (argument == u"--large")
            options.large = true;
        else if (argument == u"--runs" && i + 1 < arguments.size())
            options.runs = std::max(1, arguments.at(++i).toInt());
        else if (argument == u"--shots" && i + 1 < arguments.size())
            options.shots = arguments.at(++i);
        else if (argument == u"--only" && i + 1 < arguments.size())
            options.only = arguments.at(++i).split(u',', Qt::SkipEmptyParts);
        else {
            std::fprintf(stderr, "usage: %s [--runs N] [--large] [--only start,steps,connect,import] [--shots DIR]\n",
                         argv[0]);
            return 2;
        }
    }

    test::SessionBus bus(test::SessionBus::Services::SecretService);
    if (!bus.isRunning()) {
        std::fprintf(stderr, "no session bus: %s\n", qPrintable(bus.errorString()));
        return 1;
    }
    test::FakeStatusNotifierWatcher tray(bus.connection());
    test::HelperProcess helper;
    if (!tray.isRegistered() || !helper.useServiceFolder()) {
        std::fprintf(stderr, "no tray host or helper folder\n");
        return 1;
    }
    XProbe probe;
    if (!probe.isConnected()) {
        std::fprintf(stderr, "cannot reach the X server\n");
        return 1;
    }

    std::printf("tarn-tunnel from outside: Xvfb %s, private bus, tray host, open files <= %llu, %d runs each\n",
                qPrintable(display.name()), static_cast<unsigned long long>(files.rlim_cur), options.runs);
    OutsideBench bench(options, bus, helper, probe);
    const int failures = bench.run();
    return failures == 0 ? 0 : 1;
}
