#pragma once

#include <QObject>
#include <QPointer>

class QWidget;

namespace tarn {

// Keeps the user's input from a window while it lives, as a modal window on it would: keys, the window's shortcuts,
// clicks, the wheel, context menus and drops. Other windows (a progress window, a question) take input as usual.
// Main thread.
class WindowInputBlock : public QObject
{
public:
    explicit WindowInputBlock(QWidget *window);
    ~WindowInputBlock() override;
    WindowInputBlock(const WindowInputBlock &) = delete;
    WindowInputBlock &operator=(const WindowInputBlock &) = delete;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool isInWindow(QObject *object) const;

    QPointer<QWidget> m_window;
};

} // namespace tarn
