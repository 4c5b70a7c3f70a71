/*
 * Builds the identities tab: a table over IdentitiesModel with import, delete and reveal buttons,
 * a context menu and a Delete/Backspace shortcut. The buttons and menu entries act on actionRows
 * from the click tracker, while the buttons' enabled state follows the table's selection and every
 * model reset. Imports and deletes go through the container; afterwards the pane finds rows again
 * by file URL or by position, since row numbers do not outlast a reload. Revealing asks a file
 * manager over D-Bus to show the files and falls back to opening the first file's folder.
 */
#include "TarnTunnel/shell/IdentitiesPreferencesPane.h"

#include "MiscWidgets/ActionRows.h"
#include "MiscWidgets/PaneActions.h"
#include "MiscWidgets/Prompter.h"
#include "TarnTunnel/model/Localized.h"
#include "TarnTunnel/shell/IdentitiesModel.h"

#include <QAction>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMenu>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

namespace tarn {

namespace {

// A path too long for its column gives way at its start: its end, the file's name, is what tells keys apart.
class PathDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        // Left elision keeps the end of the path, the file name, visible in a narrow column.
        option->textElideMode = Qt::ElideLeft;
    }
};

} // namespace

// Sends one ShowItems call with all files as fully encoded URIs and an empty second argument; with
// no bus connection, or when the call fails, it opens only the first file's folder. An empty list
// does nothing.
void revealInFileManager(const QList<QUrl> &files, const QDBusConnection &bus)
{
    if (files.isEmpty())
        return;
    QStringList uris;
    for (const QUrl &file : files)
        uris.append(file.toString(QUrl::FullyEncoded));
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << uris << QString();
    // Only the first file's folder serves the fallback, even when the files lie in several
    // folders; it is taken by value into the handler below.
    const QUrl folder = QUrl::fromLocalFile(QFileInfo(files.constFirst().toLocalFile()).absolutePath());
    if (!bus.isConnected()) {
        QDesktopServices::openUrl(folder);
        return;
    }
    // The watcher has no parent; the finished handler deletes it on success and on error alike.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [folder](QDBusPendingCallWatcher *w) {
        if (w->isError())
            QDesktopServices::openUrl(folder);
        w->deleteLater();
    });
}

IdentitiesPreferencesPane::IdentitiesPreferencesPane(AppGroupContainer &container, QWidget *parent)
    : QWidget(parent),
      m_container(container),
      m_model(new IdentitiesModel(container, this)),
      m_table(new QTableView(this)),
      m_clicked(new ClickedRowTracker(m_table)),
      m_importKeys(new QPushButton(localized("identity.action.import-private-keys"), this)),
      m_importCertificates(new QPushButton(localized("identity.action.import-certificates"), this)),
      // No Alt key for the destructive button: a slip of the keyboard should not start it.
      m_delete(new QPushButton(withoutMnemonic(localized("common.action.delete")), this)),
      m_reveal(new QPushButton(localized("identity.action.show-in-file-manager"), this)),
      m_deleteAction(new QAction(localized("common.action.delete"), this))
{
    setObjectName(QStringLiteral("identitiesPreferences"));
    m_table->setObjectName(QStringLiteral("identitiesTable"));
    m_importKeys->setObjectName(QStringLiteral("importPrivateKeys"));
    m_importCertificates->setObjectName(QStringLiteral("importCertificates"));
    m_delete->setObjectName(QStringLiteral("deleteIdentities"));
    m_reveal->setObjectName(QStringLiteral("showInFileManager"));

    m_table->setModel(m_model);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // One Tab stop: the arrows walk the rows, Tab goes on to the buttons.
    m_table->setTabKeyNavigation(false);
    m_table->setContextMenuPolicy(Qt::CustomContextMenu);
    m_table->setShowGrid(false);
    m_table->setAlternatingRowColors(true);
    m_table->setWordWrap(false);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setHighlightSections(false);
    m_table->horizontalHeader()->setSectionResizeMode(IdentitiesModel::nameColumn, QHeaderView::Interactive);
    // The last column, location, stretches to the remaining width, so long paths get the most
    // room.
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->setColumnWidth(IdentitiesModel::nameColumn, 200);
    m_table->setColumnWidth(IdentitiesModel::kindColumn, 110);
    m_table->setItemDelegateForColumn(IdentitiesModel::locationColumn, new PathDelegate(m_table));

    // Delete works from the table itself, also where no menu offers it.
    m_deleteAction->setShortcuts({QKeySequence::Delete, QKeySequence(Qt::Key_Backspace)});
    // With this context the keys fire only while focus is within the table.
    m_deleteAction->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    m_table->addAction(m_deleteAction);
    connect(m_deleteAction, &QAction::triggered, this, &IdentitiesPreferencesPane::deleteIdentities);

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_importKeys);
    buttons->addWidget(m_importCertificates);
    buttons->addStretch(1);
    buttons->addWidget(m_reveal);
    buttons->addWidget(m_delete);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_table, 1);
    layout->addLayout(buttons);

    connect(m_importKeys, &QPushButton::clicked, this, &IdentitiesPreferencesPane::importPrivateKeys);
    connect(m_importCertificates, &QPushButton::clicked, this, &IdentitiesPreferencesPane::importCertificates);
    connect(m_delete, &QPushButton::clicked, this, &IdentitiesPreferencesPane::deleteIdentities);
    connect(m_reveal, &QPushButton::clicked, this, &IdentitiesPreferencesPane::showInFileManager);
    connect(m_table, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        // rowAt gives -1 below the last row, which yields a menu with only the import entries.
        runContextMenu(contextMenuFor(m_table->rowAt(pos.y())), m_menuRunner, m_table->viewport()->mapToGlobal(pos));
    });
    connect(m_table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &IdentitiesPreferencesPane::updateButtons);
    // A model reset can drop the selection without selectionChanged, so the buttons are refreshed
    // on reset too.
    connect(m_model, &QAbstractItemModel::modelReset, this, &IdentitiesPreferencesPane::updateButtons);
    updateButtons();
}

void IdentitiesPreferencesPane::setContextMenuRunner(std::function<void(QMenu &menu)> runner)
{
    m_menuRunner = std::move(runner);
}

void IdentitiesPreferencesPane::setBus(const QDBusConnection &bus)
{
    m_bus = bus;
}

// Sorted ascending, whatever order the selection model reports the rows in.
QList<int> IdentitiesPreferencesPane::selectedRows() const
{
    QList<int> rows;
    for (const QModelIndex &index : m_table->selectionModel()->selectedRows())
        rows.append(index.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

QList<int> IdentitiesPreferencesPane::actionRows() const
{
    return m_clicked->actionRows();
}

void IdentitiesPreferencesPane::updateButtons()
{
    // The enabled state follows the selection alone.
    const bool any = m_table->selectionModel()->hasSelection();
    m_delete->setEnabled(any);
    m_reveal->setEnabled(any);
}

QMenu *IdentitiesPreferencesPane::contextMenuFor(int row)
{
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("identitiesMenu"));
    menu->addAction(localized("identity.action.import-private-keys"), this,
                    &IdentitiesPreferencesPane::importPrivateKeys);
    menu->addAction(localized("identity.action.import-certificates"), this,
                    &IdentitiesPreferencesPane::importCertificates);
    // Row entries appear only when the click hit a row; a click on empty space offers just the
    // imports.
    if (row >= 0) {
        menu->addSeparator();
        menu->addAction(localized("identity.action.show-in-file-manager"), this,
                        &IdentitiesPreferencesPane::showInFileManager);
        menu->addAction(localized("common.action.delete"), this, &IdentitiesPreferencesPane::deleteIdentities);
    }
    return menu;
}

// Out-of-range rows are skipped, each valid row is selected across all columns, and the previous
// selection is replaced; the current index moves to the first listed row without changing the
// selection, and only when that row is in range.
void IdentitiesPreferencesPane::selectRows(const QList<int> &rows)
{
    QItemSelection selection;
    for (int row : rows) {
        if (row >= 0 && row < m_model->rowCount())
            selection.select(m_model->index(row, 0), m_model->index(row, IdentitiesModel::columnCount_ - 1));
    }
    m_table->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    if (!rows.isEmpty() && rows.constFirst() >= 0 && rows.constFirst() < m_model->rowCount()) {
        m_table->selectionModel()->setCurrentIndex(m_model->index(rows.constFirst(), 0),
                                                   QItemSelectionModel::NoUpdate);
    }
}

void IdentitiesPreferencesPane::importPrivateKeys()
{
    import(AppGroupContainer::IdentityKind::privateKey);
}

void IdentitiesPreferencesPane::importCertificates()
{
    import(AppGroupContainer::IdentityKind::certificate);
}

void IdentitiesPreferencesPane::import(AppGroupContainer::IdentityKind kind)
{
    // Rows move with the reload: the selection is kept by file.
    QList<QUrl> remembered;
    for (int row : selectedRows())
        remembered.append(m_model->url(row));
    QString error;
    // Shows the container's import over this window and returns the entries it added; a non-empty
    // error means the import stopped part way.
    const QList<AppGroupContainer::IdentityEntry> imported = m_container.importIdentities(kind, window(), &error);
    if (!error.isEmpty()) {
        // Files copied before the failure stay; the list shows them.
        m_container.reloadIdentities();
        prompter()->ask(notice(Alert::Style::critical, error, {}, localized("common.action.ok")), nullptr);
    }
    QList<int> rows;
    // New entries take the selection; when nothing was imported, the earlier selection is restored
    // by URL.
    if (!imported.isEmpty()) {
        for (const AppGroupContainer::IdentityEntry &entry : imported)
            rows.append(m_model->rowOf(entry.value(QLatin1String(AppGroupContainer::urlKey)).toUrl()));
    } else {
        for (const QUrl &url : remembered)
            rows.append(m_model->rowOf(url));
    }
    // Entries no longer found map to -1 and are dropped.
    rows.removeAll(-1);
    selectRows(rows);
    // Scrolls only to new entries; a restored selection leaves the view where it was.
    if (!imported.isEmpty() && !rows.isEmpty())
        m_table->scrollTo(m_model->index(rows.constFirst(), 0));
}

void IdentitiesPreferencesPane::deleteIdentities()
{
    // Works on the rows the action targets rather than the plain selection, and does nothing when
    // there are none.
    const QList<int> rows = actionRows();
    if (rows.isEmpty())
        return;
    QString message;
    QString informative;
    if (rows.size() == 1) {
        // An entry without a name text asks with both texts empty.
        const QVariant name = m_model->entry(rows.constFirst()).value(QLatin1String(AppGroupContainer::nameKey));
        if (name.typeId() == QMetaType::QString) {
            message = formatted(localized("identity.delete-single.alert.message"), {name.toString()});
            informative = localized("identity.delete-single.alert.informative");
        }
    } else {
        // Counts go in as numbers: deleting 3 rows fills both texts with 3.
        message = formatted(localized("identity.delete-multiple.alert.message"), {rows.size()});
        informative = formatted(localized("identity.delete-multiple.alert.informative"), {rows.size()});
    }
    const Alert question = destructiveConfirmation(message, informative, localized("common.action.delete"),
                                                   localized("common.action.cancel"));
    // Anything but the first button, Delete, cancels.
    if (prompter()->ask(question, nullptr) != 0)
        return;
    // On failure the selection is left as it was.
    if (!m_container.deleteIdentities(rows))
        return;
    // Selects the row now at the first deleted position: deleting rows 2 and 3 of 6 leaves 4 rows
    // and selects row 2; past the end it takes the last row, and an empty table clears the
    // selection.
    const int first = rows.constFirst();
    const int count = m_model->rowCount();
    if (first < count)
        selectRows({first});
    else if (count > 0)
        selectRows({count - 1});
    else
        m_table->selectionModel()->clearSelection();
    // Scrolls only when selectRows has set a current index.
    if (const QModelIndex current = m_table->selectionModel()->currentIndex(); current.isValid())
        m_table->scrollTo(current);
}

void IdentitiesPreferencesPane::showInFileManager()
{
    QList<QUrl> files;
    for (int row : actionRows()) {
        const QUrl url = m_model->url(row);
        // Rows whose entry has no URL are skipped; when none remain, revealInFileManager does
        // nothing.
        if (!url.isEmpty())
            files.append(url);
    }
    // A bus given through setBus wins; otherwise the session bus is used.
    revealInFileManager(files, m_bus ? *m_bus : QDBusConnection::sessionBus());
}

} // namespace tarn
