#pragma once

#include "TarnTunnel/model/AppGroupContainer.h"

#include <QDBusConnection>
#include <QList>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

class QAction;
class QMenu;
class QPushButton;
class QTableView;

namespace tarn {

class ClickedRowTracker;
class IdentitiesModel;

// Asks the desktop's file manager to show `files` selected (org.freedesktop.FileManager1.ShowItems on `bus`); when
// no file manager answers, opens the folder of the first file instead. Returns at once; nothing happens without
// files.
void revealInFileManager(const QList<QUrl> &files, const QDBusConnection &bus = QDBusConnection::sessionBus());

// The identities tab of the preferences: the imported private keys and certificates of the container, imported,
// deleted after a question and shown in the file manager. The actions work on the action rows (the right-clicked
// row when it lies outside the selection, else the selection). Main thread only.
class IdentitiesPreferencesPane : public QWidget
{
    Q_OBJECT

public:
    explicit IdentitiesPreferencesPane(AppGroupContainer &container, QWidget *parent = nullptr);

    void importPrivateKeys();
    void importCertificates();
    void deleteIdentities();
    void showInFileManager();

    // The context menu of `row` (-1: the empty area); the caller owns it.
    QMenu *contextMenuFor(int row);
    // Runs the context menus instead of executing them (tests pick an entry there).
    void setContextMenuRunner(std::function<void(QMenu &menu)> runner);
    // The bus on which the file manager is asked.
    void setBus(const QDBusConnection &bus);

    QTableView *tableView() const { return m_table; }
    IdentitiesModel *model() const { return m_model; }
    QList<int> selectedRows() const;
    QList<int> actionRows() const;

private:
    void import(AppGroupContainer::IdentityKind kind);
    void selectRows(const QList<int> &rows);
    void updateButtons();

    AppGroupContainer &m_container;
    IdentitiesModel *m_model;
    QTableView *m_table;
    ClickedRowTracker *m_clicked;
    QPushButton *m_importKeys;
    QPushButton *m_importCertificates;
    QPushButton *m_delete;
    QPushButton *m_reveal;
    QAction *m_deleteAction;
    std::function<void(QMenu &menu)> m_menuRunner;
    std::optional<QDBusConnection> m_bus; // the session bus unless set
};

} // namespace tarn
