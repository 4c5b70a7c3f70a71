#pragma once

#include "Platform/ObjectStore/ResultsController.h"
#include "TarnTunnel/editor/ForwardingRows.h"
#include "TarnTunnel/model/Forwarding.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QList>
#include <QUuid>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

namespace tarn {

class Profile;

// The forwardings of one profile, one row each by ascending priority, following a results controller on the given
// context. Edits write straight into the forwardings (the editor's context keeps them until Save). Besides the
// stored values the model keeps what the rows show: the marks of the last validation and which port a socket path
// hides, by forwarding uuid, so they survive reordering.
class ForwardingTableModel : public QAbstractTableModel, private ostore::ResultsControllerDelegate
{
    Q_OBJECT

public:
    enum Column { enabledColumn, typeColumn, bindAddressColumn, bindPortColumn, arrowColumn, targetAddressColumn,
                  targetPortColumn, noteColumn, columnCount_ };
    enum Role {
        // Bool on the bind port, target address and target port: the last validation marked the field.
        markRole = Qt::UserRole + 1,
        // QColor behind the cell: the local or remote side, or the target side.
        fillColorRole,
        // Bool: the cell shows nothing (a port beside a socket path; the target side and arrow of a dynamic one).
        hiddenRole,
        // QUuid of the row's forwarding, on every column.
        uuidRole,
        // QString on the address and port cells of an editable table: what the cell holds ("Port", "Host"), shown
        // while it is empty.
        placeholderRole,
    };
    // Priorities are 16-bit: a profile never holds more forwardings than this.
    static constexpr int maximumForwardings = 32768;

    explicit ForwardingTableModel(QObject *parent = nullptr);
    ~ForwardingTableModel() override;

    // Follows the forwardings of `profile` (only the enabled ones with `enabledOnly`) in `context`, which must
    // outlive the model or the next call; none empties the table.
    void setProfile(Profile *profile, ostore::Context *context, bool enabledOnly = false);
    Profile *profile() const { return m_profile; }

    // New and duplicated rows stop at this many (maximumForwardings unless a test sets fewer).
    void setRowLimit(int limit) { m_rowLimit = std::min(limit, maximumForwardings); }
    int rowLimit() const { return m_rowLimit; }

    // Read-only tables offer no editors and no enable box, and show the type as text.
    void setEditable(bool editable);
    bool isEditable() const { return m_editable; }

    const std::vector<Forwarding *> &forwardings() const { return m_rows; }
    Forwarding *forwardingAt(int row) const;
    int rowOf(const QUuid &uuid) const;

    // Validates every row and sets its marks; the first invalid row, -1 when all are valid.
    int validateRows();
    ForwardingMarks marks(int row) const;

    // Inserts a new forwarding at `position` (clamped), or a copy of the forwarding at `sourceRow` below it, and
    // renumbers the priorities. Gives the new forwarding, none at the limit.
    Forwarding *insertNewForwarding(int position);
    Forwarding *duplicateForwarding(int sourceRow);
    // Deletes the forwardings of `rows` from the context; the others keep their priorities.
    void deleteForwardings(const QList<int> &rows);
    // Moves the rows as a drop above `destination` would and renumbers; false (and nothing changes) when a row or
    // the destination is out of range.
    bool moveForwardings(const QList<int> &rows, int destination);


    QString dragToken() const { return m_token; }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    Qt::DropActions supportedDropActions() const override;
    Qt::DropActions supportedDragActions() const override;
    QStringList mimeTypes() const override;
    QMimeData *mimeData(const QModelIndexList &indexes) const override;
    bool canDropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
                         const QModelIndex &parent) const override;
    bool dropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
                      const QModelIndex &parent) override;

signals:
    // Rows are about to come, go or move (the view notes its action rows).
    void rowsAboutToChange();
    // Rows came, went or moved; `uuids` are the forwardings to select, empty for none asked.
    void rowsChanged(const QList<QUuid> &uuids);

private:
    struct RowState
    {
        ForwardingMarks marks;
        bool bindPortHidden = false;
        bool targetPortHidden = false;
    };

    void willChangeContent() override;
    void didChangeObject(ostore::ManagedObject *object, const ostore::IndexPath &oldPath, ostore::ResultsChange change,
                         const ostore::IndexPath &newPath) override;
    void didChangeContent() override;

    std::vector<Forwarding *> fetchedForwardings() const;
    RowState &stateOf(const Forwarding &forwarding);
    RowState stateOf(const Forwarding &forwarding) const;
    static RowState layoutFor(const Forwarding &forwarding);
    void renumber(std::vector<Forwarding *> &order);
    void emitRowChanged(int row);
    // The dragged rows of a payload of this model: ascending, in range, no duplicates, not empty.
    std::optional<QList<int>> draggedRows(const QMimeData *data) const;

    Profile *m_profile = nullptr;
    ostore::Context *m_context = nullptr;
    std::unique_ptr<ostore::ResultsController> m_controller;
    std::vector<Forwarding *> m_rows;
    QHash<QUuid, RowState> m_states;
    ostore::ResultsChanges m_changes;
    QList<QUuid> m_pendingSelection;
    QString m_token;
    bool m_editable = true;
    int m_rowLimit = maximumForwardings;
};

} // namespace tarn
