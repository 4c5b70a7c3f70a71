#pragma once

#include <QByteArray>
#include <QDBusMessage>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUuid>

#include <functional>
#include <optional>
#include <vector>

namespace tarn::test {
class HelperProcess;
class SessionBus;
class SshServer;
} // namespace tarn::test

namespace tarn::bench {

class XProbe;

struct OutsideOptions
{
    int runs = 7;
    bool large = false;
    QStringList only; // empty: every part
    QString shots;    // a folder for a picture of each measured window, for a look at what was measured
};

// An install of the application in a temporary folder of its own (data, settings, runtime): its settings show the
// window at start beside the tray icon, and its store holds `profiles` profiles of the benches' library.
struct AppFolders
{
    explicit AppFolders(int profiles, const test::SshServer *server = nullptr);

    QString root() const { return m_root.path(); }
    // The uuid of the one profile that reaches `server`, when one was given.
    QUuid serverProfile;
    static QString serverProfileName() { return QStringLiteral("outside"); }

private:
    QTemporaryDir m_root;
};

// The measurements; each part prints its figures as it goes.
class OutsideBench
{
public:
    OutsideBench(const OutsideOptions &options, test::SessionBus &bus, test::HelperProcess &helper, XProbe &probe);
    // The number of parts that could not measure.
    int run();

private:
    struct Started
    {
        double paintedMs = -1; // from the fork to a painted window; -1 when it did not paint
        std::uint32_t window = 0;
        QRect area;
    };

    bool wanted(const char *part) const;
    // Starts `program` (the application on `folders`, or the minimal program without) and waits for its painted
    // window, serving the tray host's calls meanwhile.
    Started start(const QString &program, const AppFolders *folders);
    // Ends the program and everything it started (the helper, wrappers), by pid.
    void stop();
    // Runs the event loop for `ms` (the tray host answers meanwhile).
    static void idle(int ms);
    QDBusMessage call(const QString &method, const QVariantList &arguments = {}, const QString &path = {},
                      const QString &interface = {});
    QString tunnelState(const QUuid &uuid);

    bool partStart();
    bool partSteps();
    bool partConnect();
    bool partImport();
    // One import of `count` profiles into an empty store, through the window's menu key and its file dialog.
    bool importOnce(int count, const QString &folder);
    // Saves a picture of the screen over `area` as <shots>/<name>.png when asked to.
    void shot(const QString &name, const QRect &area);

    // From `trigger` to the first change of the screen over `area`, and to the last change before it stayed the
    // same for quietMs, in ms (-1 when nothing changed within `limitMs`).
    struct Change
    {
        double firstMs = -1;
        double lastMs = -1;
    };
    static constexpr double quietMs = 150;
    Change untilSettled(const QRect &area, const std::function<void()> &trigger, int limitMs = 5000);

    OutsideOptions m_options;
    test::SessionBus &m_bus;
    test::HelperProcess &m_helper;
    XProbe &m_probe;
    QByteArray m_background; // the empty screen, row after row
    QRect m_screen;
    std::unique_ptr<QProcess> m_process;
};

// The machine's load average of the last minute.
double loadAverage();
// Prints one figure: "<what>: <value>  (goal <goal>)  load <load>".
void printFigure(const QString &what, const QString &value, const QString &goal);
double median(std::vector<double> values);

} // namespace tarn::bench
