/*
 * Keeps input from one top-level window by filtering every event in the application. The filter is
 * installed when the block is built and removed when it is destroyed. eventFilter consumes input
 * events whose target belongs to the window and lets all other events through.
 */
#include "MiscWidgets/WindowInputBlock.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QWidget>
#include <QWindow>

namespace tarn {

WindowInputBlock::WindowInputBlock(QWidget *window)
    : m_window(window ? window->window() : nullptr)
{
    if (m_window)
        QCoreApplication::instance()->installEventFilter(this);
}

WindowInputBlock::~WindowInputBlock()
{
    // The application may already be gone when the block is destroyed.
    if (QCoreApplication *app = QCoreApplication::instance())
        app->removeEventFilter(this);
}

bool WindowInputBlock::isInWindow(QObject *object) const
{
    if (!m_window)
        return false;
    if (auto *widget = qobject_cast<QWidget *>(object))
        return widget->window() == m_window;
    if (auto *window = qobject_cast<QWindow *>(object))
        return window == m_window->windowHandle();
    // A shortcut goes to its action, which answers it for the widgets it was added to.
    if (auto *action = qobject_cast<QAction *>(object)) {
        const QList<QObject *> owners = action->associatedObjects();
        return std::any_of(owners.begin(), owners.end(), [this](QObject *owner) {
            auto *widget = qobject_cast<QWidget *>(owner);
            return widget && widget->window() == m_window;
        });
    }
    return false;
}

bool WindowInputBlock::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::ShortcutOverride:
        // Taken here, the key is no shortcut either; the key press that follows is dropped below.
        if (isInWindow(watched)) {
            event->accept();
            return true;
        }
        break;
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Shortcut:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
        if (isInWindow(watched))
            return true;
        break;
    default:
        break;
    }
    // Events that are not input, or whose target lies outside the window, pass on unchanged.
    return QObject::eventFilter(watched, event);
}

} // namespace tarn
