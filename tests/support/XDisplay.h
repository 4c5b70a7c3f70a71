#pragma once

#include <QProcess>
#include <QString>

#include <memory>

namespace tarn::test {

// A private X server (Xvfb) on a display number found free at run time; while it lives, DISPLAY of this process
// names it. The server runs in a process group of its own and is killed (and reaped) by the destructor.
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
    // Whether another client could grab the pointer and the keyboard now (nobody holds them): tried from a
    // connection of its own, and released at once.
    bool canGrabInput() const;
    // Runs xdotool on the display with `arguments` (real key and mouse events through XTEST); true when it succeeded.
    bool xdotool(const QStringList &arguments) const;

private:
    std::unique_ptr<QProcess> m_server;
    QString m_name;
    QString m_error;
    QByteArray m_previous;
    bool m_hadPrevious = false;
};

// The display of a test program whose main is TestMainX.cpp (tarn_add_test's XDISPLAY).
XDisplay &mainDisplay();

} // namespace tarn::test
