// tarn-gallery <folder>: draws the main window's panes and dialogs on a fixture store, one PNG per state, for review
// (scripts/gallery.sh) and for the gallery's test. `tarn-gallery --list` names the states.

#include "Gallery.h"
#include "GalleryData.h"

#include "TarnTunnel/model/Paths.h"
#include "TarnTunnel/shell/StatusIcons.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QStyle>
#include <QStyleFactory>
#include <QTemporaryDir>

#include <cstdio>

using namespace tarn::gallery;

namespace {

std::vector<State> allStates()
{
    std::vector<State> states = groundworkStates();
    for (State &state : paneStates())
        states.push_back(std::move(state));
    for (State &state : hostSettingsStates())
        states.push_back(std::move(state));
    for (State &state : tagPaneStates())
        states.push_back(std::move(state));
    for (State &state : infoStates())
        states.push_back(std::move(state));
    for (State &state : windowStates())
        states.push_back(std::move(state));
    for (State &state : preferencesStates())
        states.push_back(std::move(state));
    for (State &state : scriptStates())
        states.push_back(std::move(state));
    for (State &state : fitStates())
        states.push_back(std::move(state));
    for (State &state : focusStates())
        states.push_back(std::move(state));
    // Last: the shell's start replaces the fixture's helper, which ends the live tunnel's run.
    for (State &state : shellStates())
        states.push_back(std::move(state));
    return states;
}

// The application's folders for the run, made before anything reads them and removed after everything that may
// still write there at exit (a function-local static is destroyed after those made later).
bool useTemporaryRoot()
{
    static QTemporaryDir root;
    if (!root.isValid())
        return false;
    tarn::Paths::setOverrideRoot(root.path());
    // Without a session's runtime folder, the programs and Qt would make their fallbacks in the shared temporary
    // folder and leave them there: give them one inside the root.
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        const QString runtime = root.filePath(u"runtime"_qs);
        if (!QDir().mkpath(runtime) || !QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
            return false;
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    const QStringList arguments = [&] {
        QStringList list;
        for (int i = 1; i < argc; ++i)
            list.append(QString::fromLocal8Bit(argv[i]));
        return list;
    }();
    if (arguments == QStringList{u"--list"_qs}) {
        for (const State &state : allStates())
            std::printf("%s\n", qPrintable(state.name));
        return 0;
    }
    if (arguments.isEmpty() || arguments.first().startsWith(u'-')) {
        std::fprintf(stderr, "usage: tarn-gallery <folder> [state ...] | --list\n");
        return 2;
    }
    const QString folder = arguments.first();
    // Only the states named after the folder, when any are.
    const QStringList only = arguments.mid(1);
    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "cannot make %s\n", qPrintable(folder));
        return 1;
    }
    if (!useTemporaryRoot()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    QApplication app(argc, argv);
    QApplication::setApplicationDisplayName(u"Tarn Tunnel"_qs);
    QApplication::setWindowIcon(tarn::applicationIcon());
    // The same look on every machine: Fusion with its own palette and the DejaVu fonts.
    QApplication::setStyle(QStyleFactory::create(u"Fusion"_qs));
    QApplication::setPalette(QApplication::style()->standardPalette());
    QApplication::setFont(QFont(u"DejaVu Sans"_qs, 10));

    int failures = 0;
    {
        GalleryData data;
        if (!data.setUp()) {
            std::fprintf(stderr, "the fixture failed: %s\n", qPrintable(data.error()));
            return 1;
        }
        for (const State &state : allStates()) {
            if (!only.isEmpty() && !only.contains(state.name))
                continue;
            const QImage picture = state.render(data);
            const QString path = QDir(folder).filePath(state.name + u".png"_qs);
            if (picture.isNull() || !picture.save(path)) {
                std::fprintf(stderr, "%s: not drawn\n", qPrintable(state.name));
                ++failures;
                continue;
            }
            std::printf("%s %dx%d\n", qPrintable(path), picture.width(), picture.height());
        }
    }
    return failures == 0 ? 0 : 1;
}
