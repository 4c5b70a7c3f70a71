#pragma once

#include "CoreDataExt/ContextObserver.h"
#include "TarnTunnel/model/Profile.h"
#include "TarnTunnel/session/TunnelSession.h"

#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QUuid>
#include <QWidget>

class QAction;
class QCheckBox;
class QFormLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class QToolButton;

namespace tarn {

class AppEvents;
class ConnectionLogPopup;
class SpaceWrappedLabel;
class ForwardingTableModel;
class ForwardingTableView;
class ProfileStack;
class SessionContainer;

// The tags of a profile as read-only chips, wrapped onto as many lines as the width needs.
class TagChips : public QWidget
{
    Q_OBJECT

public:
    explicit TagChips(QWidget *parent = nullptr);

    void setTags(const QStringList &tags);
    QStringList tags() const { return m_tags; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    // The chips' rectangles when laid out within `width`.
    QList<QRect> layoutChips(int width) const;

    QStringList m_tags;
};

// One disclosure: a triangle and a clickable title above content that shows only while it is expanded.
class Disclosure : public QWidget
{
    Q_OBJECT

public:
    Disclosure(const QString &title, QWidget *content, QWidget *parent = nullptr);

    bool isExpanded() const { return m_expanded; }
    void setExpanded(bool expanded);
    QToolButton *triangle() const { return m_triangle; }
    QToolButton *titleButton() const { return m_title; }
    QWidget *content() const { return m_content; }

private:
    QToolButton *m_triangle;
    QToolButton *m_title;
    QWidget *m_content;
    bool m_expanded = false;
};

// The detail pane of the main window while no profile is edited: the selected tunnel's user, tags and enabled
// forwardings (read-only), a button that connects or disconnects it, its log, the hand-off to Tarn Shell, the
// equivalent ssh command and the facts of the key exchange (two disclosures), and the automatic-connection box.
//
// The pane follows the profile list's single selection (AppEvents), a context observer on the view context with one
// action for the shown profile (an update rebinds, a deletion clears), the forwardings' results controller and the
// session's signals; it rebinds the session too when the registry's session of the shown profile changes. It never
// keeps a session alive. Delete is not done here: the pane asks for it (deleteRequested), and the list's
// confirmation decides. Main thread only.
class TunnelInfoWidget : public QWidget
{
    Q_OBJECT

public:
    static constexpr int forwardingRowHeight = 30;

    TunnelInfoWidget(ProfileStack &stack, SessionContainer &sessions, AppEvents &events, QWidget *parent = nullptr);
    ~TunnelInfoWidget() override;

    // The shown profile; none clears the pane. Every call rebinds, also with the same profile.
    void setProfile(Profile *profile);
    Profile *profile() const { return m_profile; }
    // The shown profile's session; none without a profile or while the registry has none for it.
    TunnelSession *session() const { return m_session; }
    // How many rows the list has selected, for what the pane says while it shows no profile.
    void setSelectionCount(int count);

    // The menu commands and their states.
    void toggleConnect();
    void connectSession();
    void disconnectSession();
    void deleteProfile();
    // The check box's value is saved at once, on the view context's own instance of the profile.
    void toggleAutoConnect();
    void openShell();
    // Opens the shown session's log as a popup under the Log button; closes it when it is open.
    ConnectionLogPopup *openLog();
    ConnectionLogPopup *logPopup() const;
    void updateActions();

    // Asks once more which application opens the hand-off URLs (the window does so whenever it becomes active;
    // between times the shared ShellAppWatch follows the desktop's files).
    void refreshShellHandler();

    QAction *connectAction() const { return m_connectAction; }
    QAction *disconnectAction() const { return m_disconnectAction; }
    QAction *deleteAction() const { return m_deleteAction; }

    QScrollArea *scrollArea() const { return m_scroll; }
    // Shown in place of the details while no profile is shown: no selection, or several rows.
    QLabel *placeholder() const { return m_placeholder; }
    QLabel *userLabel() const { return m_user; }
    TagChips *tagChips() const { return m_tags; }
    ForwardingTableView *forwardingsTable() const { return m_forwardings; }
    ForwardingTableModel *forwardingsModel() const { return m_forwardingsModel; }
    QPushButton *connectButton() const { return m_connectButton; }
    QPushButton *logButton() const { return m_logButton; }
    QPushButton *shellButton() const { return m_shellButton; }
    // Why the shown tunnel's last run failed; hidden while there is nothing to say.
    QLabel *statusLine() const { return m_status; }
    Disclosure *commandDisclosure() const { return m_commandDisclosure; }
    SpaceWrappedLabel *commandText() const { return m_command; }
    Disclosure *keyExchangeDisclosure() const { return m_keyExchangeDisclosure; }
    // The value shown for a fact of the key exchange, by the session's property name ("hostKey", ...).
    QString keyExchangeFact(const char *property) const;
    QCheckBox *autoConnectBox() const { return m_autoConnect; }
    const coredata::CoreDataContextObserver &profileObserver() const { return m_profileObserver; }

    // As wide as the narrowest its content can be laid out (the pane scrolls only vertically), so that a narrow
    // window narrows the panes beside it instead of cutting this one.
    QSize minimumSizeHint() const override;

signals:
    // The user asked to delete the shown profile.
    void deleteRequested(const QUuid &profile);

protected:
    void changeEvent(QEvent *event) override;

private:
    void showSelectedProfile(const QUuid &uuid);
    void bindSession();
    void refreshFromProfile();
    void updateConnectButton();
    void updateStatusLine();
    void updateCommand();
    void updateKeyExchange();
    void updateShellButton();

    ostore::Context &m_context;
    SessionContainer &m_sessions;
    coredata::CoreDataContextObserver m_profileObserver;
    QPointer<Profile> m_profile;
    QPointer<TunnelSession> m_session;
    QList<QMetaObject::Connection> m_sessionConnections;
    QPointer<ConnectionLogPopup> m_logPopup;

    QScrollArea *m_scroll;
    QLabel *m_placeholder;
    int m_selectionCount = 0;
    QLabel *m_user;
    TagChips *m_tags;
    ForwardingTableModel *m_forwardingsModel;
    ForwardingTableView *m_forwardings;
    QPushButton *m_connectButton;
    QPushButton *m_logButton;
    QPushButton *m_shellButton;
    QLabel *m_status;
    Disclosure *m_commandDisclosure;
    SpaceWrappedLabel *m_command;
    Disclosure *m_keyExchangeDisclosure;
    QList<QPair<const char *, QLabel *>> m_facts;
    QCheckBox *m_autoConnect;

    QAction *m_connectAction;
    QAction *m_disconnectAction;
    QAction *m_deleteAction;
};

} // namespace tarn
