#pragma once

// The sibling terminal application as a test sees it: a catcher of the "tarnssh:" URLs the application opens, and a
// desktop entry registered for that scheme in the test's data folder while a ScopedShellHandler lives.

#include "TarnTunnel/model/Paths.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QList>
#include <QObject>
#include <QUrl>

namespace tarn::test {

class URLCatcher : public QObject
{
    Q_OBJECT

public:
    URLCatcher() { QDesktopServices::setUrlHandler(QStringLiteral("tarnssh"), this, "open"); }
    ~URLCatcher() override { QDesktopServices::unsetUrlHandler(QStringLiteral("tarnssh")); }

    QList<QUrl> urls;

public slots:
    void open(const QUrl &url) { urls.append(url); }
};

class ScopedShellHandler
{
public:
    ScopedShellHandler()
    {
        m_written = QDir().mkpath(folder()) && write(desktopFile, "[Desktop Entry]\nName=Tarn Shell\n")
            && write(mimeCache, "[MIME Cache]\nx-scheme-handler/tarnssh=tarn-shell.desktop;\n");
    }
    ~ScopedShellHandler()
    {
        QFile::remove(folder() + u'/' + QLatin1String(mimeCache));
        QFile::remove(folder() + u'/' + QLatin1String(desktopFile));
    }
    ScopedShellHandler(const ScopedShellHandler &) = delete;
    ScopedShellHandler &operator=(const ScopedShellHandler &) = delete;

    // Whether both files were written.
    bool isRegistered() const { return m_written; }

private:
    static constexpr char desktopFile[] = "tarn-shell.desktop";
    static constexpr char mimeCache[] = "mimeinfo.cache";

    static QString folder() { return Paths::dataHome() + QStringLiteral("/applications"); }
    static bool write(const char *name, const QByteArray &text)
    {
        QFile file(folder() + u'/' + QLatin1String(name));
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
    }

    bool m_written = false;
};

} // namespace tarn::test
