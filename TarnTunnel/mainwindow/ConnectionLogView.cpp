#include "TarnTunnel/mainwindow/ConnectionLogView.h"

#include "Misc/Dispatch/MainQueue.h"
#include "MiscWidgets/ViewScrolling.h"
#include "TarnTunnel/session/TunnelSession.h"

#include <QAbstractTextDocumentLayout>
#include <QTextDocument>
#include <QTimer>

namespace tarn {

namespace {

constexpr QSize popupSize(640, 360);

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

ConnectionLogView::~ConnectionLogView()
{
    // The document outlives this view: it must not keep laying out against the viewport that goes with it.
    if (m_log && m_log->documentLayout()->paintDevice() == viewport())
        m_log->documentLayout()->setPaintDevice(nullptr);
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
    if (m_log && m_log->documentLayout()->paintDevice() == viewport())
        m_log->documentLayout()->setPaintDevice(nullptr);

    m_log = session->connectionLog();
    setDocument(m_log.get());
    setReadOnly(true);
    m_layoutFinished = true;
    m_atBottomBeforeChanging = true;
    m_logConnections = {
        connect(m_log.get(), &QTextDocument::contentsChange, this, &ConnectionLogView::contentsWillChange),
        connect(m_log->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
                &ConnectionLogView::layoutChanged),
    };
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

ConnectionLogView *ConnectionLogView::popUp(TunnelSession *session, QWidget *anchor)
{
    auto *view = new ConnectionLogView(anchor);
    view->setWindowFlags(Qt::Popup);
    view->setAttribute(Qt::WA_DeleteOnClose);
    view->setSession(session);
    view->resize(popupSize);
    if (anchor)
        view->move(anchor->mapToGlobal(QPoint(0, anchor->height())));
    view->show();
    return view;
}

} // namespace tarn
