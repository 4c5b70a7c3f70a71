#pragma once

#include <QProcess>
#include <QString>

#include <memory>

namespace tarn::test {

// A private X server (Xvfb) on a display number found free at run time; while it lives, DISPLAY of this process
// names it. The server runs in a process group of its own, which the destructor ends (and reaps) leaving no lock
// file or socket behind.
class XDisplay
{
public:
    XDisplay();
    ~XDisplay();
    XDisplay(const XDisplay &) = delete;
    XDisplay &operator=(const XDisplay &) = delete;

    bool isRunning() const { return m_server != nullptr; }
    QString errorString() const { return m_error; }
    // ":<number>"
    QString name() const { return m_name; }

    // Whether a top-level window titled `title` is mapped (shown) on the display, as xwininfo reports it.
    bool isWindowShown(const QString &title) const;

private:
    std::unique_ptr<QProcess> m_server;
    int m_number = -1;
    QString m_name;
    QString m_error;
    QByteArray m_previous;
    bool m_hadPrevious = false;
};

} // namespace tarn::test
