#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QUrl>

namespace tarn {

// The application registered for "tarnssh:" URLs (TarnPreferences::shellAppURL), asked once and kept, so that
// every window part that offers the hand-off shares one answer without reading the desktop's MIME files at each
// update. It is asked again on refresh() (the main window calls it when it comes to the front) and whenever one of
// those files, or a folder that holds them, changes. Main thread only.
class ShellAppWatch : public QObject
{
    Q_OBJECT

public:
    // The one watch of the run, made on first use.
    static ShellAppWatch &shared();

    explicit ShellAppWatch(QObject *parent = nullptr);

    // Empty when no application handles the scheme.
    QUrl url() const { return m_url; }
    // Reads the files again now; `changed` follows when the answer differs.
    void refresh();
    // How many times the files were read.
    int lookups() const { return m_lookups; }

Q_SIGNALS:
    void changed(const QUrl &url);

private:
    void watchSources();
    void sourceChanged();

    QFileSystemWatcher m_watcher;
    QUrl m_url;
    int m_lookups = 0;
    bool m_refreshScheduled = false;
};

} // namespace tarn
