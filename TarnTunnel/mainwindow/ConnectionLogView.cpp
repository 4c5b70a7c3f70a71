#include "TarnTunnel/mainwindow/ConnectionLogView.h"

#include "Misc/Dispatch/MainQueue.h"
#include "MiscWidgets/ViewScrolling.h"
#include "TarnTunnel/session/TunnelSession.h"

#include <QAbstractTextDocumentLayout>
#include <QAction>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScreen>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace tarn {

namespace {

bool closesPopup(const QKeyEvent &key)
{
    return key.matches(QKeySequence::Cancel) || key.matches(QKeySequence::Close);
}

// The enabled command of `window` (its own actions, its menus' and its widgets') whose shortcut is `key`.
QAction *commandFor(QWidget *window, const QKeyEvent &key)
{
    if (!window)
        return nullptr;
    const QKeySequence pressed(key.keyCombination());
    const auto matching = [&pressed](QWidget *widget) -> QAction * {
        for (QAction *action : widget->actions()) {
            if (action->isEnabled() && action->shortcutContext() != Qt::WidgetShortcut
                && action->shortcuts().contains(pressed))
                return action;
        }
        return nullptr;
    };
    if (QAction *action = matching(window))
        return action;
    for (QWidget *widget : window->findChildren<QWidget *>()) {
        if (QAction *action = matching(widget))
            return action;
    }
    return nullptr;
}

} // namespace

ConnectionLogView::ConnectionLogView(QWidget *parent)
    : QTextEdit(parent)
{
    setObjectName(QStringLiteral("connectionLog"));
    setReadOnly(true);
    setUndoRedoEnabled(false);
    // Margins around the viewport, not in the document: the document is the session's, other views may show it.
    setViewportMargins(margin, margin, margin, margin);
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);
}

void ConnectionLogView::setSession(TunnelSession *session)
{
    dispatch::MainQueue::assertCurrent("ConnectionLogView::setSession");
    if (!session)
        return;
    m_session = session;
    for (const auto &connection : std::as_const(m_logConnections))
        disconnect(connection);
    m_logConnections.clear();

    m_log = session->connectionLog();
    auto *built = new QTextDocument(this);
    m_log->render(*built);
    setDocument(built);
    delete std::exchange(m_built, built);
    setReadOnly(true);
    m_layoutFinished = true;
    m_atBottomBeforeChanging = true;
    m_logConnections = {
        connect(m_log.get(), &ConnectionLog::appended, this, &ConnectionLogView::appended),
        connect(m_log.get(), &ConnectionLog::cut, this, &ConnectionLogView::cut),
        connect(m_log.get(), &ConnectionLog::cleared, m_built, &QTextDocument::clear),
        connect(m_built, &QTextDocument::contentsChange, this, &ConnectionLogView::contentsWillChange),
        connect(m_built->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
                &ConnectionLogView::layoutChanged),
    };
}

void ConnectionLogView::appended(qsizetype position)
{
    m_log->render(*m_built, position);
}

void ConnectionLogView::cut(qsizetype characters)
{
    QTextCursor cursor(m_built);
    cursor.setPosition(int(std::min<qsizetype>(characters, m_built->characterCount() - 1)), QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
}

void ConnectionLogView::scrollToLastLine()
{
    // A long document is laid out lazily, and a forced layout tells its new size only on a later turn of the event
    // loop: the scroll bar learns the full range now.
    QAbstractTextDocumentLayout *layout = document()->documentLayout();
    const QSizeF size = layout->documentSize();
    m_announcingSize = true;
    emit layout->documentSizeChanged(size);
    m_announcingSize = false;
    scrollToBottom(this);
    m_atBottomBeforeChanging = true;
}

void ConnectionLogView::showEvent(QShowEvent *event)
{
    QTextEdit::showEvent(event);
    scrollToLastLine();
}

void ConnectionLogView::contentsWillChange()
{
    // The position is sampled before the first change of a burst; the scroll bar only learns of the change once
    // the layout has handled it.
    if (m_layoutFinished) {
        m_atBottomBeforeChanging = isScrolledToBottom(this);
        m_layoutFinished = false;
    }
    layoutChanged();
}

void ConnectionLogView::layoutChanged()
{
    if (m_announcingSize || std::exchange(m_settleScheduled, true))
        return;
    // After the layout pass that reported the change, and once for a whole burst of appended lines.
    QTimer::singleShot(0, this, &ConnectionLogView::settle);
}

void ConnectionLogView::settle()
{
    m_settleScheduled = false;
    if (m_atBottomBeforeChanging)
        scrollToLastLine();
    m_layoutFinished = true;
}

// --- the popup ---

ConnectionLogPopup::ConnectionLogPopup(TunnelSession *session, QWidget *anchor)
    : QFrame(anchor ? anchor->window() : nullptr, Qt::Popup)
    , m_anchor(anchor)
    , m_view(new ConnectionLogView(this))
{
    setObjectName(QStringLiteral("connectionLogPopup"));
    setAttribute(Qt::WA_DeleteOnClose);
    setFrameShape(QFrame::StyledPanel);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->addWidget(m_view);
    m_view->setFrameShape(QFrame::NoFrame);
    m_view->setSession(session);
    // The keys scroll the log: the popup's focus is the view's (a popup gives the focus it has when it opens).
    setFocusProxy(m_view);
    m_view->setFocus(Qt::PopupFocusReason);
    // The text edit takes the keys first and ignores Escape only when it has nothing to do with it.
    m_view->installEventFilter(this);
    if (anchor) {
        const QRect anchorFrame(anchor->mapToGlobal(QPoint(0, 0)), anchor->size());
        QScreen *screen = anchor->screen();
        setGeometry(placement(anchorFrame, screen ? screen->availableGeometry() : QRect(QPoint(), preferredSize)));
    } else {
        resize(preferredSize);
    }
}

QRect ConnectionLogPopup::placement(const QRect &anchor, const QRect &available, QSize size)
{
    size = size.boundedTo(available.size());
    const int roomBelow = available.bottom() - anchor.bottom();
    const int roomAbove = anchor.top() - available.top();
    int top = 0;
    if (size.height() <= roomBelow) {
        top = anchor.bottom() + 1;
    } else if (size.height() <= roomAbove) {
        top = anchor.top() - size.height();
    } else if (roomBelow >= roomAbove) {
        size.setHeight(std::max(roomBelow, 0));
        top = anchor.bottom() + 1;
    } else {
        size.setHeight(roomAbove);
        top = available.top();
    }
    const int left = std::clamp(anchor.left(), available.left(), available.right() + 1 - size.width());
    return {QPoint(left, top), size};
}

bool ConnectionLogPopup::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_view && (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride)
        && closesPopup(*static_cast<QKeyEvent *>(event))) {
        event->accept();
        if (event->type() == QEvent::KeyPress)
            close();
        return true;
    }
    return QFrame::eventFilter(watched, event);
}

void ConnectionLogPopup::keyPressEvent(QKeyEvent *event)
{
    if (closesPopup(*event)) {
        close();
        return;
    }
    // While the popup holds the keyboard the window's shortcuts do not fire: a key of one of its commands (Quit, a
    // menu's key) closes the popup and runs the command, as the key would have without the popup.
    if (const QPointer<QAction> command = commandFor(m_anchor ? m_anchor->window() : parentWidget(), *event)) {
        event->accept();
        close();
        if (command && command->isEnabled())
            command->trigger();
        return;
    }
    QFrame::keyPressEvent(event);
}

void ConnectionLogPopup::mousePressEvent(QMouseEvent *event)
{
    // A click on the anchor only closes: handed on, it would open the popup again at once.
    const QPoint global = event->globalPosition().toPoint();
    if (m_anchor && m_anchor->isVisible() && m_anchor->rect().contains(m_anchor->mapFromGlobal(global)))
        setAttribute(Qt::WA_NoMouseReplay);
    QFrame::mousePressEvent(event);
}

} // namespace tarn
