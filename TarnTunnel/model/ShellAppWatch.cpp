#include "TarnTunnel/model/ShellAppWatch.h"

#include "Misc/Dispatch/MainQueue.h"
#include "TarnTunnel/model/TarnPreferences.h"

#include <QDir>
#include <QFileInfo>
#include <QTimer>

namespace tarn {

ShellAppWatch &ShellAppWatch::shared()
{
    dispatch::MainQueue::assertCurrent("ShellAppWatch::shared");
    static auto *const watch = new ShellAppWatch;
    return *watch;
}

ShellAppWatch::ShellAppWatch(QObject *parent)
    : QObject(parent)
{
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, &ShellAppWatch::sourceChanged);
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, &ShellAppWatch::sourceChanged);
    refresh();
}

void ShellAppWatch::refresh()
{
    ++m_lookups;
    watchSources();
    const QUrl url = TarnPreferences::shellAppURL();
    if (url == m_url)
        return;
    m_url = url;
    Q_EMIT changed(m_url);
}

void ShellAppWatch::watchSources()
{
    // A file that does not exist yet is seen through the nearest folder that does; a file written anew (an
    // installer replaces it) leaves the watch, so the list is made again at every reading.
    QStringList paths;
    for (const QString &source : TarnPreferences::shellAppSources()) {
        QFileInfo info(source);
        while (!info.exists() && !info.isRoot() && info.absolutePath() != info.absoluteFilePath())
            info.setFile(info.absolutePath());
        if (info.exists() && !paths.contains(info.absoluteFilePath()))
            paths.append(info.absoluteFilePath());
        // A file's own folder tells of its creation and removal.
        if (QFileInfo(source).exists() && !paths.contains(QFileInfo(source).absolutePath()))
            paths.append(QFileInfo(source).absolutePath());
    }
    const QStringList watched = m_watcher.files() + m_watcher.directories();
    QStringList gone;
    for (const QString &path : watched) {
        if (!paths.contains(path))
            gone.append(path);
    }
    if (!gone.isEmpty())
        m_watcher.removePaths(gone);
    QStringList added;
    for (const QString &path : std::as_const(paths)) {
        if (!watched.contains(path))
            added.append(path);
    }
    if (!added.isEmpty())
        m_watcher.addPaths(added);
}

void ShellAppWatch::sourceChanged()
{
    // An installer writes several files in a row: they are read once it has done.
    if (std::exchange(m_refreshScheduled, true))
        return;
    QTimer::singleShot(0, this, [this] {
        m_refreshScheduled = false;
        refresh();
    });
}

} // namespace tarn
