/*
 * Times the built application from outside: it launches programs with private XDG folders, watches
 * their windows through XProbe screen grabs, drives them with synthetic keys and clicks, and calls
 * the application's D-Bus scripting interface. OutsideBench::run calls each wanted part in turn
 * (start, steps, connect, import) and counts those that return false. Each part pairs start(),
 * which puts the launched program in m_process, with stop(), which ends it and takes the helper
 * folder back. AppFolders writes the store and preferences under a temporary root before the
 * program starts, and ExecTrace times ssh execs with strace. A negative time marks "not measured"
 * throughout and prints as "none".
 */
#include "OutsideRun.h"
#include "XProbe.h"

#include "HelperProcess.h"
#include "SessionBus.h"
#include "SshServer.h"
#include "TestSupport.h"
#include "bench/support/ImportFile.h"
#include "bench/support/ProfileLibrary.h"

#include "TarnTunnel/model/AppGroupContainer.h"
#include "TarnTunnel/model/Paths.h"
#include "TarnTunnel/model/Profile.h"
#include "TarnTunnel/model/ProfileStack.h"
#include "TarnTunnel/model/TarnPreferences.h"
#include "TarnTunnel/shell/ScriptingService.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMetaType>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>

#include <signal.h>

namespace tarn::bench {

namespace {

// The bus name call() and the asynchronous Connect in partConnect address.
const QString busName = QStringLiteral("io.tarnssh.TarnTunnel");
// The fill of the probe window XProbe::cover maps; partImport waits until the probed area no
// longer reads as all this value.
constexpr std::uint32_t coverColour = 0xff00ff;
// X keysyms
constexpr std::uint32_t keyDown = 0xff54;
constexpr std::uint32_t keyPageDown = 0xff56;
// Confirms the typed path in the file dialog, and dismisses the result notice.
constexpr std::uint32_t keyReturn = 0xff0d;

// The resident size of process `pid`, in MiB (-1 when it is gone).
double residentMegabytes(pid_t pid)
{
    // Open fails once the process has exited, which gives -1.
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        // The line reads like "VmRSS:   204800 kB": dropping the six-character label, trimming and
        // taking the first word gives kB, and dividing by 1024 gives 200.0 MiB.
        if (line.startsWith("VmRSS:"))
            return double(line.mid(6).trimmed().split(' ').first().toLongLong()) / 1024.0;
    }
    // No VmRSS line also yields -1.
    return -1;
}

// Seconds since the epoch, as strace's -ttt prints them.
double wallSeconds()
{
    // CLOCK_REALTIME shares its epoch with strace -ttt, so the two subtract directly. For example,
    // tv_sec 12 and tv_nsec 500000000 give 12.5.
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

QString ms(double value)
{
    // A negative value, such as the median of nothing, prints as "none". Otherwise the value keeps
    // one decimal, so 12.345 gives "12.3 ms".
    return value < 0 ? QStringLiteral("none") : QStringLiteral("%1 ms").arg(value, 0, 'f', 1);
}

// The rows of `area` out of an image of the whole screen `screen` (32-bit pixels).
QByteArray crop(const QByteArray &image, const QRect &screen, const QRect &area)
{
    const QRect inside = area.intersected(screen);
    // An area reaching past the screen, or an image shorter than width*height*4 bytes, gives an
    // empty result. start() then never treats a grab as equal to the background.
    if (inside != area || image.size() < qsizetype(screen.width()) * screen.height() * 4)
        return {};
    QByteArray out;
    out.reserve(qsizetype(area.width()) * area.height() * 4);
    // Row y of the area starts at byte (y*screenWidth + x)*4. For example, on a 1280-wide screen
    // with x = 10, row 2 starts at (2*1280+10)*4 = 10280; each row copies width*4 bytes, and
    // bottom() is inclusive.
    for (int y = area.top(); y <= area.bottom(); ++y)
        out.append(image.constData() + (qsizetype(y) * screen.width() + area.x()) * 4, qsizetype(area.width()) * 4);
    return out;
}

// The processes whose program is one of `programs` (absolute paths).
QList<pid_t> processesRunning(const QStringList &programs)
{
    QList<pid_t> pids;
    // Non-numeric entries such as "self" fail toInt and are skipped below.
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool number = false;
        const pid_t pid = pid_t(entry.toInt(&number));
        if (!number)
            continue;
        // The exe link points at the program's absolute path, and the match below is exact, so
        // `programs` must hold paths in the same form.
        const QString program = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
        if (programs.contains(program))
            pids.append(pid);
    }
    return pids;
}

// The execve calls of ssh in an strace -f -ttt log: the time of each, and whether it was the configuration query
// (ssh -G) rather than a run.
struct SshExec
{
    // The strace -ttt timestamp, in seconds since the epoch.
    double seconds;
    // True when one argument is exactly "-G".
    bool query;
};
std::vector<SshExec> sshExecs(const QString &logPath)
{
    // Matches a strace -f line: the pid, then the -ttt time (capture 1), then an execve of a path
    // ending in /ssh and its argument list up to "]" (capture 2). For example, `4321 12.5
    // execve("/usr/bin/ssh", ["ssh", "-G", "h"` gives 12.5 with query true.
    static const QRegularExpression line(QStringLiteral(R"(^\d+\s+(\d+\.\d+) execve\("[^"]*/ssh", \[([^\]]*))"));
    std::vector<SshExec> found;
    QFile file(logPath);
    // A log that is missing or unreadable yields no execs; callers poll, so empty reads as "not
    // yet".
    if (!file.open(QIODevice::ReadOnly))
        return found;
    for (const QByteArray &raw : file.readAll().split('\n')) {
        const auto match = line.match(QString::fromUtf8(raw));
        if (match.hasMatch())
            found.push_back({match.captured(1).toDouble(), match.captured(2).contains(QStringLiteral("\"-G\""))});
    }
    return found;
}

// An strace that logs the execve calls of its processes and their children with wall-clock times.
class ExecTrace
{
public:
    // open() creates the temporary file so fileName() is valid before it is handed to strace's -o.
    ExecTrace() { m_log.open(); }
    // Going out of scope detaches or ends the trace.
    ~ExecTrace() { stop(); }

    // Attaches to running processes; true once all are attached.
    bool attach(const QList<pid_t> &pids)
    {
        // Each pid gets its own -p, and -f in the arguments also follows the children they fork.
        QStringList arguments = traceArguments();
        for (const pid_t pid : pids)
            arguments << QStringLiteral("-p") << QString::number(pid);
        m_strace.start(QStringLiteral("strace"), arguments);
        if (!m_strace.waitForStarted())
            return false;
        QByteArray said;
        // Standard error arrives in pieces, so it accumulates in `said`. The wait lasts up to 10
        // s, until at least one "attached" report per pid has appeared.
        return test::waitUntil(
            [&] {
                said += m_strace.readAllStandardError();
                return said.count("attached") >= pids.size();
            },
            std::chrono::seconds(10));
    }
    // Starts `program` under the trace; its standard input and output are the trace's.
    bool run(const QString &program, const QStringList &programArguments)
    {
        // "--" ends strace's options, so the program's own arguments are not read as strace's.
        m_strace.start(QStringLiteral("strace"), traceArguments() << QStringLiteral("--") << program << programArguments);
        return m_strace.waitForStarted();
    }
    QProcess &process() { return m_strace; }
    // Re-reads and parses the whole log on each call, so each poll costs time in proportion to the
    // log.
    std::vector<SshExec> execs() const { return sshExecs(m_log.fileName()); }
    // Detaches (or ends what it started) and waits for it.
    void stop()
    {
        if (m_strace.state() == QProcess::NotRunning)
            return;
        // Closing the write channel gives a child of run() end of input; the bash loop in
        // partConnect then stops reading. SIGINT ends strace, and SIGKILL follows if it has not
        // finished within 10 s.
        m_strace.closeWriteChannel();
        ::kill(pid_t(m_strace.processId()), SIGINT);
        if (!m_strace.waitForFinished(10000)) {
            ::kill(pid_t(m_strace.processId()), SIGKILL);
            m_strace.waitForFinished(10000);
        }
    }

private:
    QStringList traceArguments() const
    {
        // -f follows forks, -ttt prints epoch times with microseconds, only execve is traced, and
        // the log goes to the temporary file.
        return {QStringLiteral("-f"), QStringLiteral("-ttt"), QStringLiteral("-e"), QStringLiteral("trace=execve"),
                QStringLiteral("-o"), m_log.fileName()};
    }

    // Created in the constructor and kept until destruction, so execs() can parse it after stop().
    QTemporaryFile m_log;
    QProcess m_strace;
};

} // namespace

// The first field of /proc/loadavg is the one-minute load; an unreadable file gives -1.
double loadAverage()
{
    double load = -1;
    if (FILE *file = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(file, "%lf", &load) != 1)
            load = -1;
        std::fclose(file);
    }
    return load;
}

void printFigure(const QString &what, const QString &value, const QString &goal)
{
    // Fixed-width columns keep every figure, goal and load aligned across parts.
    std::printf("  %-52s %-34s goal %-22s load %.2f\n", qPrintable(what), qPrintable(value), qPrintable(goal),
                loadAverage());
    std::fflush(stdout);
}

// Takes a copy, so sorting leaves the caller's order intact. An odd count gives the middle value,
// so {5,1,9} gives 5. An even count averages the two middle values, so {4,1,3,2} gives (2+3)/2 =
// 2.5. An empty input gives -1.
double median(std::vector<double> values)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

AppFolders::AppFolders(int profiles, const test::SshServer *server)
{
    // Set before TarnPreferences and ProfileStack are created below, so that both work under the
    // temporary root.
    Paths::setOverrideRoot(m_root.path());
    const QString runtime = m_root.filePath(QStringLiteral("runtime"));
    QDir().mkpath(runtime);
    // XDG_RUNTIME_DIR must be owned by the user with mode 0700; start() points it here.
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    {
        // The block destroys the preferences object before the store is opened.
        TarnPreferences preferences;
        preferences.setAppIconMode(TarnPreferences::AppIconMode::both);
        if (server) {
            // The test server's client configuration without its ConnectTimeout guard: like most users' files it
            // then sets no bound, so the wrapper has no reason to ask ssh about one before the run.
            const QString config = m_root.filePath(QStringLiteral("ssh_config"));
            QFile file(config);
            if (file.open(QIODevice::WriteOnly))
                file.write(test::SshServer::clientConfigText({server->knownHostsPath()}, *server, QByteArray()));
            preferences.setCustomConfigFilePath(config);
        }
    }
    // The store this opens is the one whose location Paths derives from the override root.
    ProfileStack stack(ProfileStack::storeURL());
    ostore::Context &view = stack.viewContext();
    // Writes `profiles` generated profiles; zero leaves the store empty.
    if (profiles > 0)
        fillProfileLibrary(view, profiles);
    if (server) {
        AppGroupContainer container;
        QString error;
        // A failed import leaves `keys` empty, and the profile below then names no private key.
        const auto keys = container.importIdentityFiles(
            AppGroupContainer::IdentityKind::privateKey, {server->clientKeyPath(test::SshServer::ClientKey::Plain)},
            &error);
        auto *profile = view.insert<Profile>();
        profile->setName(serverProfileName());
        profile->setAddress(server->host());
        profile->setPort(server->port());
        profile->setUser(server->userName());
        if (!keys.isEmpty())
            profile->setPrivateKeyName(keys.first().value(QLatin1String(AppGroupContainer::nameKey)).toString());
        // The uuid partConnect passes to tunnelState while it waits for the tunnel's states.
        serverProfile = profile->uuid();
        // Commits the profile to the store before any program is started against these folders.
        view.save();
    }
}

OutsideBench::OutsideBench(const OutsideOptions &options, test::SessionBus &bus, test::HelperProcess &helper,
                           XProbe &probe)
    : m_options(options)
    , m_bus(bus)
    , m_helper(helper)
    , m_probe(probe)
{
    // Taken as the display's size; m_background is the screen before anything runs. start()
    // rejects grabs equal to this background, since they show nothing drawn yet.
    m_screen = QRect(0, 0, 1280, 1024);
    m_background = m_probe.screen(m_screen);
}

bool OutsideBench::wanted(const char *part) const
{
    // An empty --only wants every part; otherwise names are compared exactly, so "Start" matches
    // nothing.
    return m_options.only.isEmpty() || m_options.only.contains(QLatin1String(part));
}

int OutsideBench::run()
{
    int failures = 0;
    // Each part runs even after an earlier one fails, and run() returns how many failed.
    if (wanted("start") && !partStart())
        ++failures;
    if (wanted("steps") && !partSteps())
        ++failures;
    if (wanted("connect") && !partConnect())
        ++failures;
    if (wanted("import") && !partImport())
        ++failures;
    return failures;
}

void OutsideBench::idle(int ms)
{
    // A condition that never holds makes waitUntil run for its full `ms`.
    test::waitUntil([] { return false; }, std::chrono::milliseconds(ms));
}

OutsideBench::Started OutsideBench::start(const QString &program, const AppFolders *folders)
{
    Started started;
    m_process = std::make_unique<QProcess>();
    // Without folders (the minimal program), the child keeps this process's XDG folders, which
    // main points at its private ground.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (folders) {
        environment.insert(QStringLiteral("XDG_DATA_HOME"), folders->root() + QStringLiteral("/data"));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), folders->root() + QStringLiteral("/config"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), folders->root() + QStringLiteral("/runtime"));
    }
    // Removed so the program does not inherit any TARN_HELPER_PATH set in this process.
    environment.remove(QStringLiteral("TARN_HELPER_PATH"));
    m_process->setProcessEnvironment(environment);
    // Output is discarded, so no pipe can fill and stall the child.
    m_process->setStandardOutputFile(QProcess::nullDevice());
    m_process->setStandardErrorFile(QProcess::nullDevice());

    QElapsedTimer clock;
    clock.start();
    m_process->start(program, {});
    if (!m_process->waitForStarted())
        return started;
    const pid_t pid = pid_t(m_process->processId());
    QByteArray last;
    double lastMs = 0;
    // Runs for at most 120 s while the program lives, polling about every millisecond. It first
    // waits until the pid has a window. It then ignores grabs that are empty, a single colour, or
    // equal to the background. A grab equal to the previous counted one, with unchanged geometry,
    // ends the wait with the earlier one's time. For example, counted grabs at 300 ms (A), 310 ms
    // (B) and 320 ms (B) give paintedMs 310.
    while (clock.elapsed() < 120000 && m_process->state() == QProcess::Running) {
        QCoreApplication::processEvents();
        QThread::usleep(1000);
        if (!started.window) {
            started.window = m_probe.windowOf(pid);
            if (!started.window)
                continue;
        }
        const double now = double(clock.nsecsElapsed()) / 1e6;
        const QRect area = m_probe.geometry(started.window);
        const QByteArray pixels = m_probe.screen(area);
        if (pixels.isEmpty() || XProbe::isUniform(pixels) || pixels == crop(m_background, m_screen, area)) {
            // A blank grab between two equal ones resets the comparison, so both must be counted
            // grabs in a row.
            last.clear();
            continue;
        }
        if (pixels == last && area == started.area) {
            started.paintedMs = lastMs;
            return started;
        }
        last = pixels;
        lastMs = now;
        started.area = area;
    }
    // On timeout or exit, paintedMs keeps its initial value, which callers read as no painted
    // window through < 0.
    return started;
}

void OutsideBench::stop()
{
    // 0 when nothing was started or it has already exited, which skips the signals.
    const pid_t pid = m_process && m_process->state() != QProcess::NotRunning ? pid_t(m_process->processId()) : 0;
    if (pid > 0) {
        // The program may still be asking the tray host, which answers on this thread: the wait serves it. The end
        // may be noticed there too, where waitForFinished() no longer says it.
        const auto finishedWithin = [this](int ms) {
            return test::waitUntil(
                [this] { return m_process->state() == QProcess::NotRunning || m_process->waitForFinished(10); },
                std::chrono::milliseconds(ms));
        };
        ::kill(pid, SIGTERM);
        // SIGTERM gets 20 s, then SIGKILL gets 10 s more.
        if (!finishedWithin(20000)) {
            ::kill(pid, SIGKILL);
            finishedWithin(10000);
        }
    }
    // Destroys the QProcess; m_process is null until the next start().
    m_process.reset();
    // The helper the program started and whatever else carries the helper folder; then the folder is ours again.
    m_helper.stop();
    m_helper.useServiceFolder();
}

QDBusMessage OutsideBench::call(const QString &method, const QVariantList &arguments, const QString &path,
                                const QString &interface)
{
    // An empty path or interface means the scripting object and interface. The call blocks for up
    // to 60 s, and a failure comes back as a message of type Error, which callers check.
    QDBusMessage message = QDBusMessage::createMethodCall(
        busName, path.isEmpty() ? QLatin1String(ScriptingService::objectPath) : path,
        interface.isEmpty() ? QLatin1String(ScriptingService::interfaceName) : interface, method);
    message.setArguments(arguments);
    return m_bus.connection().call(message, QDBus::Block, 60000);
}

QString OutsideBench::tunnelState(const QUuid &uuid)
{
    // Properties.Get takes the tunnel interface and the property name. The reply holds a variant
    // wrapped in a QDBusVariant, unpacked below.
    const QDBusMessage reply =
        call(QStringLiteral("Get"),
             {QLatin1String(ScriptingService::tunnelInterfaceName), QStringLiteral("State")},
             ScriptingService::pathOf(uuid), QStringLiteral("org.freedesktop.DBus.Properties"));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return qvariant_cast<QDBusVariant>(reply.arguments().first()).variant().toString();
}

OutsideBench::Change OutsideBench::untilSettled(const QRect &area, const std::function<void()> &trigger,
                                                int limitMs)
{
    // The baseline is grabbed before the trigger, so the first differing grab is the first change
    // after it.
    QByteArray last = m_probe.screen(area);
    Change change;
    QElapsedTimer clock;
    clock.start();
    trigger();
    // Polls about every 0.3 ms: firstMs is the first differing grab and lastMs the latest. The
    // loop stops once a change has been followed by more than quietMs without another, or at
    // limitMs. For example, changes at 12 and 20 ms give lastMs 20, and the loop ends at the first
    // unchanged grab after 20 + quietMs. Times include the grab itself.
    while (clock.elapsed() < limitMs) {
        QByteArray now = m_probe.screen(area);
        const double at = double(clock.nsecsElapsed()) / 1e6;
        if (now != last) {
            if (change.firstMs < 0)
                change.firstMs = at;
            change.lastMs = at;
            last = std::move(now);
        } else if (change.firstMs >= 0 && at - change.lastMs > quietMs) {
            break;
        }
        QThread::usleep(300);
    }
    return change;
}

void OutsideBench::shot(const QString &name, const QRect &area)
{
    // Without --shots no screenshots are taken.
    if (m_options.shots.isEmpty())
        return;
    QByteArray pixels = m_probe.screen(area);
    // A grab shorter than the area's pixels is not saved.
    if (pixels.size() < qsizetype(area.width()) * area.height() * 4)
        return;
    // The QImage uses the grabbed bytes without copying; `pixels` lives until after save().
    const QImage image(reinterpret_cast<const uchar *>(pixels.constData()), area.width(), area.height(),
                       QImage::Format_RGB32);
    image.save(m_options.shots + u'/' + name + QStringLiteral(".png"));
}

bool OutsideBench::partStart()
{
    std::printf("\nStart to a painted window (mapped, drawn, and the same on the next look), fork to paint:\n");
    // One program under test, with the folders it starts with and its painted-window times.
    struct Kind
    {
        QString name;
        QString program;
        std::unique_ptr<AppFolders> folders;
        std::vector<double> times;
    };
    std::vector<Kind> kinds;
    // The minimal Widgets program built beside the benchmark, started with no folders of its own.
    kinds.push_back({QStringLiteral("minimal Qt Widgets program"),
                     test::buildBinDir() + QStringLiteral("/../bench/bench_outside_minimal"), nullptr, {}});
    // Measures only the writing of the stores, which the AppFolders constructors do.
    QElapsedTimer preparing;
    preparing.start();
    kinds.push_back({QStringLiteral("empty store"), test::buildBinDir() + QStringLiteral("/tarn-tunnel"),
                     std::make_unique<AppFolders>(0), {}});
    kinds.push_back({QStringLiteral("10,000 profiles"), test::buildBinDir() + QStringLiteral("/tarn-tunnel"),
                     std::make_unique<AppFolders>(10000), {}});
    if (m_options.large)
        kinds.push_back({QStringLiteral("100,000 profiles"), test::buildBinDir() + QStringLiteral("/tarn-tunnel"),
                         std::make_unique<AppFolders>(100000), {}});
    std::printf("  (stores written in %.1f s)\n", double(preparing.elapsed()) / 1000);

    // A first start of each, not counted: the store's first open and the file cache.
    for (Kind &kind : kinds) {
        // An unmeasured warm-up start of each kind; any kind that never paints fails the whole
        // part.
        const Started started = start(kind.program, kind.folders.get());
        stop();
        if (started.paintedMs < 0) {
            std::printf("  %s: no painted window\n", qPrintable(kind.name));
            return false;
        }
    }
    // Kinds alternate within each run, so drift in the machine's load affects all of them alike.
    for (int run = 0; run < m_options.runs; ++run) {
        for (Kind &kind : kinds) {
            const Started started = start(kind.program, kind.folders.get());
            if (run == 0)
                shot(QStringLiteral("start-") + QString(kind.name).replace(u' ', u'-').remove(u','), started.area);
            stop();
            kind.times.push_back(started.paintedMs);
            idle(200);
        }
    }
    // The indexes follow push order: 0 is the minimal program, 1 the empty store, 2 the
    // 10,000-profile store and 3 the optional 100,000-profile store.
    const double minimal = median(kinds[0].times);
    const double empty = median(kinds[1].times);
    for (const Kind &kind : kinds) {
        QString spread;
        for (double t : kind.times)
            spread += QString::number(t, 'f', 0) + u' ';
        std::printf("  %-28s median %7.1f ms   runs: %s\n", qPrintable(kind.name), median(kind.times),
                    qPrintable(spread.trimmed()));
    }
    // For example, 300 ms against 200 ms prints "1.50x (300.0 ms / 200.0 ms)".
    printFigure(QStringLiteral("start, empty store / minimal program"),
                QStringLiteral("%1x (%2 / %3)").arg(empty / minimal, 0, 'f', 2).arg(ms(empty), ms(minimal)),
                QStringLiteral("<= 2x"));
    const double tenThousand = median(kinds[2].times);
    printFigure(QStringLiteral("start, 10,000 profiles / empty store"),
                QStringLiteral("%1x (%2)").arg(tenThousand / empty, 0, 'f', 2).arg(ms(tenThousand)),
                QStringLiteral("<= 1.5x"));
    if (kinds.size() > 3) {
        const double large = median(kinds[3].times);
        printFigure(QStringLiteral("start, 100,000 profiles / empty store"),
                    QStringLiteral("%1x (%2)").arg(large / empty, 0, 'f', 2).arg(ms(large)), QStringLiteral("-"));
    }
    return true;
}

bool OutsideBench::partSteps()
{
    std::printf("\nWindow steps at 10,000 profiles:\n");
    AppFolders folders(10000);
    const Started started = start(test::buildBinDir() + QStringLiteral("/tarn-tunnel"), &folders);
    if (started.paintedMs < 0) {
        std::printf("  no painted window\n");
        stop();
        return false;
    }
    idle(1000);

    // A script's ListTunnels: the call out, 10,000 entries back and read.
    std::vector<double> listing;
    // The first of 21 calls is reported alone; the median covers the other 20.
    for (int i = 0; i < 21; ++i) {
        QElapsedTimer clock;
        clock.start();
        const QDBusMessage reply = call(QStringLiteral("ListTunnels"));
        const double took = double(clock.nsecsElapsed()) / 1e6;
        if (reply.type() != QDBusMessage::ReplyMessage) {
            std::printf("  ListTunnels failed: %s\n", qPrintable(reply.errorMessage()));
            stop();
            return false;
        }
        if (i == 0) {
            printFigure(QStringLiteral("D-Bus ListTunnels, first call"), ms(took), QStringLiteral("-"));
            continue;
        }
        listing.push_back(took);
    }
    printFigure(QStringLiteral("D-Bus ListTunnels round trip, median of 20"), ms(median(listing)),
                QStringLiteral("<= 70 ms (50 + 20)"));

    // Keys in the list: a click on a row gives the list the focus; each key's time runs to the first change on the
    // screen over the window.
    m_probe.focus(started.window);
    // The click lands 2/5 across the window and 120 px below its top edge.
    m_probe.click(started.area.topLeft() + QPoint(started.area.width() * 2 / 5, 120));
    idle(500);
    shot(QStringLiteral("steps-list"), started.area);
    // What one look at the whole window costs: the step figures are as fine as this.
    std::vector<double> looks;
    // Twenty grabs of the whole window; their median is the resolution of the key timings below.
    for (int i = 0; i < 20; ++i) {
        QElapsedTimer look;
        look.start();
        m_probe.screen(started.area);
        looks.push_back(double(look.nsecsElapsed()) / 1e6);
    }
    std::printf("  (one look at the %dx%d window: %.1f ms)\n", started.area.width(), started.area.height(),
                median(looks));
    for (const auto &[name, keysym, goal] :
         {std::tuple{QStringLiteral("Down in the list"), keyDown, QStringLiteral("<= 30 ms (10 + 20)")},
          std::tuple{QStringLiteral("Page_Down in the list"), keyPageDown, QStringLiteral("<= 28 ms (8 + 20)")}}) {
        std::vector<double> first, settled;
        for (int i = 0; i < 20; ++i) {
            // Structured bindings cannot be captured by lambdas before C++20, hence the
            // init-capture of keysym.
            const Change change = untilSettled(started.area, [&, keysym = keysym] { m_probe.key(keysym); });
            // A key press with no visible change in time is dropped; the figure's label shows how
            // many counted.
            if (change.firstMs >= 0) {
                first.push_back(change.firstMs);
                settled.push_back(change.lastMs);
            }
            idle(100);
        }
        printFigure(name + QStringLiteral(", key to first repaint (%1)").arg(first.size()), ms(median(first)), goal);
        printFigure(name + QStringLiteral(", key to its last repaint (%1)").arg(settled.size()), ms(median(settled)),
                    goal);
    }
    shot(QStringLiteral("steps-keys"), started.area);

    // A save of an edit: Ctrl+I opens the editor on the selected profile, a letter goes into its focused field,
    // and Ctrl+S saves; the time runs from Ctrl+S to the window's repaint.
    const pid_t pid = pid_t(m_process->processId());
    std::vector<double> saves;
    double firstSave = -1;
    // Eight rounds: the first save is reported alone, and the median covers the other seven.
    for (int i = 0; i < 8; ++i) {
        m_probe.focus(started.window);
        m_probe.key('i', true);
        std::uint32_t editor = 0;
        test::waitUntil(
            [&] {
                // Any window of the program other than the main one counts as the editor; the last
                // one listed wins.
                for (const std::uint32_t window : m_probe.windowsOf(pid))
                    editor = window != started.window ? window : editor;
                return editor != 0;
            },
            std::chrono::seconds(5));
        idle(500);
        // If no editor appeared, the letter goes to the main window.
        m_probe.focus(editor ? editor : started.window);
        m_probe.key('x');
        idle(300);
        if (i == 0)
            shot(QStringLiteral("steps-editor"), editor ? m_probe.geometry(editor) : started.area);
        // The timing watches the main window's area, from Ctrl+S until its repaint settles.
        const Change change = untilSettled(started.area, [&] { m_probe.key('s', true); });
        if (i == 0)
            firstSave = change.lastMs;
        else if (change.lastMs >= 0)
            saves.push_back(change.lastMs);
        // Waits until only the main window is left, so the next round opens a fresh editor.
        test::waitUntil([&] { return m_probe.windowsOf(pid).size() <= 1; }, std::chrono::seconds(5));
        idle(300);
    }
    shot(QStringLiteral("steps-saved"), started.area);
    printFigure(QStringLiteral("Save of an edit (Ctrl+S), first"), ms(firstSave), QStringLiteral("<= 50 ms (30 + 20)"));
    printFigure(QStringLiteral("Save of an edit (Ctrl+S), median of %1 more").arg(saves.size()), ms(median(saves)),
                QStringLiteral("<= 50 ms (30 + 20)"));
    stop();
    return true;
}

bool OutsideBench::partConnect()
{
    std::printf("\nConnect to ssh's exec, under strace -f -ttt -e trace=execve:\n");
    test::SshServer server;
    if (!server.start()) {
        std::printf("  no sshd: %s\n", qPrintable(server.error()));
        return false;
    }
    AppFolders folders(0, &server);
    const Started started = start(test::buildBinDir() + QStringLiteral("/tarn-tunnel"), &folders);
    const QUuid uuid = folders.serverProfile;
    // "Not Connected" is the state of a tunnel that has never run.
    if (started.paintedMs < 0
        || !test::waitUntil([&] { return tunnelState(uuid) == u"Not Connected"; }, std::chrono::seconds(30))) {
        std::printf("  the application did not come up with its profile (%s)\n", qPrintable(tunnelState(uuid)));
        stop();
        return false;
    }

    // The script's own spawn: a shell that starts ssh at each line it reads, as a script would.
    ExecTrace plain;
    // "bash" becomes $0, so the client arguments land in "$@". Each line written runs one ssh and
    // then prints "done".
    plain.run(QStringLiteral("bash"),
              QStringList{QStringLiteral("-c"),
                          QStringLiteral("while read -r _; do /usr/bin/ssh \"$@\" true </dev/null >/dev/null 2>&1; "
                                         "echo done; done"),
                          QStringLiteral("bash")}
                  + server.clientArguments(test::SshServer::ClientKey::Plain));
    // The helper and wrapper programs; each pair attaches to whichever of them are running at that
    // moment.
    const QStringList ours{test::buildBinDir() + QStringLiteral("/tarn-tunnel-helper"),
                           test::buildBinDir() + QStringLiteral("/io.tarnssh.openssh")};

    std::vector<double> plainDelays, firstDelays, runDelays;
    for (int pair = 0; pair < 20; ++pair) {
        const size_t before = plain.execs().size();
        // A wall-clock request time subtracts directly from strace's times. For example, 12.500
        // and an exec at 12.512 give 12 ms.
        double asked = wallSeconds();
        plain.process().write("\n");
        plain.process().waitForBytesWritten(1000);
        if (!test::waitUntil([&] { return plain.execs().size() > before; }, std::chrono::seconds(10))) {
            std::printf("  the plain ssh did not start\n");
            break;
        }
        plainDelays.push_back((plain.execs().back().seconds - asked) * 1000);
        // The read drains standard output, and "done" appears once that ssh has exited.
        if (!test::waitUntil([&] { return plain.process().readAllStandardOutput().contains("done"); },
                             std::chrono::seconds(20))) {
            std::printf("  the plain ssh did not end\n");
            break;
        }

        ExecTrace traced;
        if (!traced.attach(processesRunning(ours))) {
            std::printf("  strace could not attach to the helper and its wrappers\n");
            break;
        }
        asked = wallSeconds();
        // Sent asynchronously, so this thread keeps polling the trace while the Connect reply is
        // pending.
        m_bus.connection().asyncCall(QDBusMessage::createMethodCall(
            busName, QLatin1String(ScriptingService::objectPath), QLatin1String(ScriptingService::interfaceName),
            QStringLiteral("Connect")) << AppFolders::serverProfileName());
        const bool ran = test::waitUntil(
            [&] {
                const auto execs = traced.execs();
                // Waits for an ssh exec that is not a -G query, which is the run itself.
                return std::any_of(execs.begin(), execs.end(), [](const SshExec &e) { return !e.query; });
            },
            std::chrono::seconds(20));
        const auto execs = traced.execs();
        if (!ran || execs.empty()) {
            std::printf("  the application's ssh did not start (%s)\n", qPrintable(tunnelState(uuid)));
            break;
        }
        // The first ssh exec may be the query; runDelays takes the first exec that is not one.
        firstDelays.push_back((execs.front().seconds - asked) * 1000);
        for (const SshExec &exec : execs) {
            if (!exec.query) {
                runDelays.push_back((exec.seconds - asked) * 1000);
                break;
            }
        }
        // The trace is stopped only after the tunnel reports Connected, so it still covers the
        // run's execs.
        const bool connected =
            test::waitUntil([&] { return tunnelState(uuid) == u"Connected"; }, std::chrono::seconds(20));
        traced.stop();
        if (!connected) {
            std::printf("  the tunnel did not come up (%s)\n", qPrintable(tunnelState(uuid)));
            break;
        }
        call(QStringLiteral("Disconnect"), {AppFolders::serverProfileName()});
        // A tunnel the user took down reads "Disconnected"; one never run, "Not Connected".
        if (!test::waitUntil(
                [&] {
                    const QString state = tunnelState(uuid);
                    return state == u"Disconnected" || state == u"Not Connected";
                },
                std::chrono::seconds(20))) {
            std::printf("  the tunnel did not go down (%s)\n", qPrintable(tunnelState(uuid)));
            break;
        }
        idle(200);
    }
    plain.stop();
    stop();
    server.stop();
    // A pair broken after its plain run leaves one more plain delay than Connect delays; that, or
    // no pair at all, fails the part.
    if (plainDelays.size() != firstDelays.size() || plainDelays.empty())
        return false;
    const double plainMedian = median(plainDelays);
    printFigure(QStringLiteral("request to exec, plain ssh from a script"), ms(plainMedian), QStringLiteral("-"));
    printFigure(QStringLiteral("request to exec, D-Bus Connect, first ssh"),
                QStringLiteral("%1 (+%2)").arg(ms(median(firstDelays))).arg(median(firstDelays) - plainMedian, 0, 'f', 1),
                QStringLiteral("within 10 ms of plain"));
    printFigure(QStringLiteral("request to exec, D-Bus Connect, the run's ssh"),
                QStringLiteral("%1 (+%2)").arg(ms(median(runDelays))).arg(median(runDelays) - plainMedian, 0, 'f', 1),
                QStringLiteral("within 10 ms of plain"));
    std::printf("  (%zu pairs; the first ssh may be the wrapper's ssh -G query of the configuration)\n",
                plainDelays.size());
    return true;
}

bool OutsideBench::partImport()
{
    std::printf("\nImport through the window (Ctrl+O, the file dialog answered by keys) into an empty store, a probe\n"
                "uncovering part of the window every 300 ms and timing its repaint:\n");
    // Registered so qdbus_cast can read ListTunnels replies in importOnce.
    qDBusRegisterMetaType<ScriptTunnel>();
    qDBusRegisterMetaType<ScriptTunnelList>();
    QTemporaryDir files;
    bool measured = importOnce(10000, files.path());
    if (m_options.large)
        measured = importOnce(100000, files.path()) && measured;
    return measured;
}

bool OutsideBench::importOnce(int count, const QString &folder)
{
    // Any count other than 10000 is labelled "100,000".
    const QString label = count == 10000 ? QStringLiteral("10,000") : QStringLiteral("100,000");
    // An empty path means the file could not be written, which fails this import.
    const QString path = importFile(folder, count);
    AppFolders folders(0);
    const Started started = start(test::buildBinDir() + QStringLiteral("/tarn-tunnel"), &folders);
    if (started.paintedMs < 0 || path.isEmpty()) {
        std::printf("  no painted window or no import file\n");
        stop();
        return false;
    }
    const pid_t pid = pid_t(m_process->processId());
    // The result notice is recognised by carrying this same title.
    const QByteArray mainTitle = m_probe.title(started.window);
    idle(1000);
    // The program's windows other than its main one.
    const auto others = [&] {
        std::vector<std::uint32_t> windows = m_probe.windowsOf(pid);
        windows.erase(std::remove(windows.begin(), windows.end(), started.window), windows.end());
        return windows;
    };

    m_probe.focus(started.window);
    m_probe.key('o', true);
    std::uint32_t dialog = 0;
    if (!test::waitUntil(
            [&] {
                const auto windows = others();
                // The first other window is taken as the file dialog.
                dialog = windows.empty() ? 0 : windows.front();
                return dialog != 0;
            },
            std::chrono::seconds(20))) {
        std::printf("  Ctrl+O showed no file dialog\n");
        stop();
        return false;
    }
    idle(1000);
    m_probe.focus(dialog);
    m_probe.type(path.toUtf8());
    idle(300);
    shot(QStringLiteral("import-dialog-%1").arg(count), m_probe.geometry(dialog));

    // Below the menu bar at the window's left: the progress dialog, centred over the window, leaves it uncovered.
    const QRect area(started.area.x() + 10, started.area.y() + 60, 60, 40);
    std::vector<double> repaints;
    double endMs = -1;
    QElapsedTimer clock;
    clock.start();
    m_probe.key(keyReturn);
    // At most 600 s. In each 300 ms slot a cover window of coverColour is mapped over the area and
    // taken away, and the time until the area stops reading as all coverColour is the repaint,
    // capped at 120 s. For example, a slot starting at 900 ms with a 40 ms repaint records 40 and
    // then waits until 1200 ms.
    while (clock.elapsed() < 600000) {
        const qint64 next = clock.elapsed() + 300;
        const std::uint32_t cover = m_probe.cover(area, coverColour);
        m_probe.uncover(cover);
        QElapsedTimer repaint;
        repaint.start();
        while (XProbe::isAll(m_probe.screen(area), coverColour) && repaint.elapsed() < 120000)
            QThread::usleep(300);
        repaints.push_back(double(repaint.nsecsElapsed()) / 1e6);
        // After the notice is found, probing goes on for 2 s more to time repaints after the end.
        if (endMs < 0) {
            // The end: the result notice, titled as the window is.
            for (const std::uint32_t window : others()) {
                // The file dialog is excluded, since only the result notice shares the main title.
                if (window != dialog && m_probe.title(window) == mainTitle) {
                    endMs = double(clock.nsecsElapsed()) / 1e6;
                    shot(QStringLiteral("import-result-%1").arg(count), m_probe.geometry(window));
                    m_probe.focus(window);
                    // Return dismisses the notice.
                    m_probe.key(keyReturn);
                    break;
                }
            }
        } else if (clock.elapsed() > endMs + 2000) {
            break;
        }
        while (clock.elapsed() < next)
            QThread::usleep(1000);
    }
    shot(QStringLiteral("import-after-%1").arg(count), started.area);
    const double longest = repaints.empty() ? -1 : *std::max_element(repaints.begin(), repaints.end());
    // Counts the probes whose repaint took more than 100 ms.
    const auto over = std::count_if(repaints.begin(), repaints.end(), [](double t) { return t > 100; });
    printFigure(QStringLiteral("import %1: longest repaint of %2 probes").arg(label).arg(repaints.size()),
                ms(longest), QStringLiteral("<= 100 ms"));
    printFigure(QStringLiteral("import %1: probes over 100 ms").arg(label), QString::number(over),
                QStringLiteral("0"));
    printFigure(QStringLiteral("import %1: Return to the result notice").arg(label), ms(endMs),
                count == 100000 ? QStringLiteral("<= 20 s") : QStringLiteral("-"));
    const QList<pid_t> helpers = processesRunning({test::buildBinDir() + QStringLiteral("/tarn-tunnel-helper")});
    // The first helper process found; -1 when none is running.
    const double helperMegabytes = helpers.isEmpty() ? -1 : residentMegabytes(helpers.first());
    const double appMegabytes = residentMegabytes(pid);
    printFigure(QStringLiteral("import %1: resident, application / helper").arg(label),
                QStringLiteral("%1 MiB / %2 MiB").arg(appMegabytes, 0, 'f', 0).arg(helperMegabytes, 0, 'f', 1),
                count == 100000 ? QStringLiteral("<= 1 GiB") : QStringLiteral("-"));
    const QDBusMessage listed = call(QStringLiteral("ListTunnels"));
    // An error reply has no arguments and counts as zero tunnels.
    const auto tunnels = listed.arguments().isEmpty() ? ScriptTunnelList()
                                                      : qdbus_cast<ScriptTunnelList>(listed.arguments().first());
    std::printf("  (the store lists %lld tunnels after it)\n", static_cast<long long>(tunnels.size()));
    stop();
    // Success needs the result notice to have been seen and the store to list exactly `count`
    // tunnels.
    return endMs >= 0 && tunnels.size() == count;
}

} // namespace tarn::bench
