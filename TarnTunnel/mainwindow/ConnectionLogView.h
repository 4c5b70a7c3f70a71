#pragma once

#include "TarnTunnel/session/TunnelSession.h"

#include <QFrame>
#include <QPointer>
#include <QTextEdit>

#include <memory>

namespace tarn {

// The connection log of one session, shown live: the view builds a document of the session's log when it is given
// the session, and every line the session logs (and every cut at the log's cap) goes into it while the view is
// open; a log costs no document while no view shows it. It opens at the last line and follows the end while the
// user is at the bottom; a user scrolled up, by a single pixel even, keeps the position. The session is held weakly
// (a view never keeps a run alive), its log strongly (the log stays readable after the session has gone).
// Read-only. Main thread only.
class ConnectionLogView : public QTextEdit
{
    Q_OBJECT

public:
    static constexpr int margin = 8;

    explicit ConnectionLogView(QWidget *parent = nullptr);

    // Shows `session`'s log from now on; none (or a session that is gone) keeps what is shown.
    void setSession(TunnelSession *session);
    TunnelSession *session() const { return m_session; }
    // The shown log; none before a session was given.
    const std::shared_ptr<ConnectionLog> &log() const { return m_log; }

    // Lays the whole document out (a long one is laid out lazily otherwise) and shows its last line.
    void scrollToLastLine();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void appended(qsizetype position);
    void cut(qsizetype characters);
    void contentsWillChange();
    void layoutChanged();
    void settle();

    QPointer<TunnelSession> m_session;
    std::shared_ptr<ConnectionLog> m_log;
    // Built from the log, a child of this view.
    QTextDocument *m_built = nullptr;
    // Whether the view was at its bottom when the current burst of changes began.
    bool m_atBottomBeforeChanging = true;
    // From a settled layout until the next change.
    bool m_layoutFinished = true;
    bool m_settleScheduled = false;
    bool m_announcingSize = false;
    QList<QMetaObject::Connection> m_logConnections;
};

// A session's connection log as a popup window: a frame holding a ConnectionLogView, placed under an anchor (the
// pane's Log button) and kept on the anchor's screen. It closes as a popup does: on Escape or Ctrl+W, on a click
// outside, and on a click on the anchor (which then does not open it again); the key of one of the window's commands
// (Quit, a menu's shortcut) closes it and runs the command. Deleted when it closes.
class ConnectionLogPopup : public QFrame
{
    Q_OBJECT

public:
    // The size it takes where the screen has room for it.
    static constexpr QSize preferredSize{640, 360};

    // Shows `session`'s log; the popup belongs to the anchor's window.
    ConnectionLogPopup(TunnelSession *session, QWidget *anchor);

    ConnectionLogView *view() const { return m_view; }

    // The popup's frame for `anchor` on `available` (a screen's available geometry): under the anchor where it
    // fits, else above it, else on the side with more room; shrunk to fit, never off the screen.
    static QRect placement(const QRect &anchor, const QRect &available, QSize size = preferredSize);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    QPointer<QWidget> m_anchor;
    ConnectionLogView *m_view;
};

} // namespace tarn
