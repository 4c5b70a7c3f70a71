#pragma once

#include "TarnTunnel/session/TunnelSession.h"

#include <QPointer>
#include <QTextEdit>

#include <memory>

class QTextDocument;

namespace tarn {

// The connection log of one session, shown live: the view displays the session's own document, not a copy, so
// every line the session logs appears while the view is open. It opens at the last line and follows the end while
// the user is at the bottom; a user scrolled up, by a single pixel even, keeps the position. The session is held
// weakly (a view never keeps a run alive), its document strongly (the log stays readable after the session has
// gone). Read-only. Main thread only.
class ConnectionLogView : public QTextEdit
{
    Q_OBJECT

public:
    static constexpr int margin = 8;

    explicit ConnectionLogView(QWidget *parent = nullptr);
    ~ConnectionLogView() override;

    // Shows `session`'s log from now on; none (or a session that is gone) keeps what is shown.
    void setSession(TunnelSession *session);
    TunnelSession *session() const { return m_session; }
    // The shown log; none before a session was given.
    const std::shared_ptr<QTextDocument> &log() const { return m_log; }

    // Lays the whole document out (a long one is laid out lazily otherwise) and shows its last line.
    void scrollToLastLine();

    // Opens a view of `session`'s log as a popup window under `anchor`, deleted when it closes.
    static ConnectionLogView *popUp(TunnelSession *session, QWidget *anchor);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void contentsWillChange();
    void layoutChanged();
    void settle();

    QPointer<TunnelSession> m_session;
    std::shared_ptr<QTextDocument> m_log;
    // Whether the view was at its bottom when the current burst of changes began.
    bool m_atBottomBeforeChanging = true;
    // From a settled layout until the next change.
    bool m_layoutFinished = true;
    bool m_settleScheduled = false;
    bool m_announcingSize = false;
    QList<QMetaObject::Connection> m_logConnections;
};

} // namespace tarn
