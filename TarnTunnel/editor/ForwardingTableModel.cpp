/*
 * Shows the forwardings of one profile as a Qt table model, one row per fetched forwarding, and
 * keeps those rows in step with an object-store results controller. setProfile fetches the rows
 * and installs the model as the controller's delegate. The edit operations (insert, duplicate,
 * delete, move) write to the context and call processPendingChanges, and the controller's
 * willChangeContent, didChangeObject and didChangeContent callbacks then patch m_rows row by row
 * or reset it. View-only state (validation marks, hidden ports) lives in m_states by forwarding
 * uuid, so it follows a forwarding when rows move. Drags carry row numbers in JSON tagged with the
 * model's own token, and a drop turns into moveForwardings.
 */
#include "TarnTunnel/editor/ForwardingTableModel.h"

#include "CoreDataExt/AttributeAccess.h"
#include "CoreDataExt/ContextHelpers.h"
#include "MiscWidgets/Appearance.h"
#include "MiscWidgets/PasteboardTypes.h"
#include "Platform/ObjectStore/Errors.h"
#include "TarnTunnel/model/Localized.h"
#include "TarnTunnel/model/Profile.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeData>
#include <QPixmap>

#include <algorithm>
#include <set>

namespace tarn {

namespace {

// forwardingType gives an optional, so a stored type it does not know is treated as local here,
// both for display and for layout.
ForwardingType typeOf(const Forwarding &forwarding)
{
    return forwardingType(forwarding.type()).value_or(ForwardingType::local);
}

QString portText(qint32 port)
{
    // An empty field stores 0; showing 0 as empty keeps the two the same.
    return port == 0 ? QString() : QString::number(port);
}

} // namespace

// The token is a fresh uuid for each model instance; draggedRows compares it so that only payloads
// made by this same model are accepted.
ForwardingTableModel::ForwardingTableModel(QObject *parent)
    : QAbstractTableModel(parent)
    , m_token(QUuid::createUuid().toString(QUuid::WithoutBraces))
{
}

ForwardingTableModel::~ForwardingTableModel() = default;

void ForwardingTableModel::setProfile(Profile *profile, ostore::Context *context, bool enabledOnly)
{
    // Everything is replaced inside one reset. A null profile or a null context leaves both
    // members null and the table empty.
    beginResetModel();
    m_controller.reset();
    m_rows.clear();
    // Marks and hidden-port state of the previous profile's forwardings are dropped with it.
    m_states.clear();
    m_profile = profile && context ? profile : nullptr;
    m_context = m_profile ? context : nullptr;
    if (m_profile) {
        m_controller = Forwarding::resultsController(*m_profile, enabledOnly, m_context);
        try {
            m_controller->performFetch();
        } catch (const ostore::StoreError &) {
            // A failed fetch leaves the table empty.
        }
        // The first rows are read straight from the fetched objects below; the delegate handles
        // only later changes.
        m_controller->setDelegate(this);
        m_rows = fetchedForwardings();
    }
    endResetModel();
}

void ForwardingTableModel::setEditable(bool editable)
{
    // An unchanged value skips the reset, which would otherwise close open editors and clear the
    // view's state.
    if (m_editable == editable)
        return;
    // A reset is needed because flags, placeholders and the view's applyEditable (run on
    // modelReset) all depend on m_editable.
    beginResetModel();
    m_editable = editable;
    endResetModel();
}

Forwarding *ForwardingTableModel::forwardingAt(int row) const
{
    // Negative or past-the-end rows give nullptr; marks, data, setData, duplicate and delete all
    // use this as their range check.
    return row >= 0 && row < int(m_rows.size()) ? m_rows[size_t(row)] : nullptr;
}

int ForwardingTableModel::rowOf(const QUuid &uuid) const
{
    const auto it
        = std::find_if(m_rows.cbegin(), m_rows.cend(), [&](const Forwarding *f) { return f->uuid() == uuid; });
    // -1 when no shown row has the uuid, such as a deleted forwarding or one filtered out by
    // enabledOnly.
    return it == m_rows.cend() ? -1 : int(it - m_rows.cbegin());
}

std::vector<Forwarding *> ForwardingTableModel::fetchedForwardings() const
{
    std::vector<Forwarding *> rows;
    // No controller (no profile) or an unfetched one (the fetch failed) gives no rows.
    if (!m_controller || !m_controller->hasFetched())
        return rows;
    const auto objects = m_controller->fetchedObjects();
    rows.reserve(objects.size());
    for (ostore::ManagedObject *object : objects)
        rows.push_back(static_cast<Forwarding *>(object));
    return rows;
}

// Derives the hidden flags from the stored values; marks start at their default. Example: a local
// forwarding whose bind address is a socket path hides its bind port, while a dynamic one with the
// same address keeps it shown.
ForwardingTableModel::RowState ForwardingTableModel::layoutFor(const Forwarding &forwarding)
{
    RowState state;
    // A dynamic forwarding shows its bind port whatever its bind address holds, until the address is typed.
    state.bindPortHidden = typeOf(forwarding) != ForwardingType::dynamic && isSocketPath(forwarding.bindAddress());
    state.targetPortHidden = isSocketPath(forwarding.targetAddress());
    return state;
}

// Creates the entry on first use so that setData and validateRows can write into it.
ForwardingTableModel::RowState &ForwardingTableModel::stateOf(const Forwarding &forwarding)
{
    const QUuid uuid = forwarding.uuid();
    auto it = m_states.find(uuid);
    if (it == m_states.end())
        it = m_states.insert(uuid, layoutFor(forwarding));
    return *it;
}

// The const form computes a fresh layout without storing it, so reading data never grows m_states.
ForwardingTableModel::RowState ForwardingTableModel::stateOf(const Forwarding &forwarding) const
{
    const auto it = m_states.constFind(forwarding.uuid());
    return it == m_states.cend() ? layoutFor(forwarding) : *it;
}

ForwardingMarks ForwardingTableModel::marks(int row) const
{
    const Forwarding *forwarding = forwardingAt(row);
    return forwarding ? stateOf(*forwarding).marks : ForwardingMarks{};
}

// Checks every row without stopping early. Example: rows 1 and 3 invalid, so both get their marks
// and 1 is returned. dataChanged goes out only for rows whose marks changed.
int ForwardingTableModel::validateRows()
{
    int firstInvalid = -1;
    for (int row = 0; row < int(m_rows.size()); ++row) {
        const Forwarding &forwarding = *m_rows[size_t(row)];
        RowState &state = stateOf(forwarding);
        const ForwardingMarks marks = validateForwarding(forwarding);
        if (state.marks != marks) {
            state.marks = marks;
            emitRowChanged(row);
        }
        if (!marks.valid && firstInvalid == -1)
            firstInvalid = row;
    }
    return firstInvalid;
}

void ForwardingTableModel::emitRowChanged(int row)
{
    // The whole row, because one field changes several cells: typing a socket path as the bind
    // address hides and unmarks the bind port beside it.
    emit dataChanged(index(row, 0), index(row, columnCount_ - 1));
}

int ForwardingTableModel::rowCount(const QModelIndex &parent) const
{
    // A flat table: any valid parent has no children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

int ForwardingTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : columnCount_;
}

QVariant ForwardingTableModel::data(const QModelIndex &index, int role) const
{
    const Forwarding *forwarding = index.isValid() ? forwardingAt(index.row()) : nullptr;
    if (!forwarding)
        return {};
    const RowState state = stateOf(*forwarding);
    const ForwardingType type = typeOf(*forwarding);
    const bool dynamic = type == ForwardingType::dynamic;
    const int column = index.column();
    switch (role) {
    // The uuid is given on every column, so the view can map any cell back to its forwarding.
    case uuidRole:
        return forwarding->uuid();
    case hiddenRole:
        switch (column) {
        case bindPortColumn:
            return state.bindPortHidden;
        case arrowColumn:
        case targetAddressColumn:
            // A dynamic forwarding has no target, so its arrow and target address are hidden.
            return dynamic;
        case targetPortColumn:
            return dynamic || state.targetPortHidden;
        default:
            return false;
        }
    case markRole:
        switch (column) {
        case bindPortColumn:
            return !state.marks.bindPortOK;
        case targetAddressColumn:
            return !state.marks.targetAddressOK;
        case targetPortColumn:
            return !state.marks.targetPortOK;
        default:
            return false;
        }
    case fillColorRole:
        switch (column) {
        case bindAddressColumn:
        case bindPortColumn:
            // Remote forwardings take the remote color on the bind side; local and dynamic ones
            // take the local color.
            return forwardingSideColor(type == ForwardingType::remote ? ForwardingSide::remote : ForwardingSide::local,
                                       isDarkAppearance());
        case targetAddressColumn:
        case targetPortColumn:
            return dynamic ? QVariant() : QVariant(forwardingSideColor(ForwardingSide::target, isDarkAppearance()));
        default:
            return {};
        }
    case Qt::ToolTipRole:
        // An error text wins over the placeholder; otherwise the tooltip is the placeholder, so a
        // valid cell in a read-only table has none.
        if (column == bindPortColumn && !state.marks.bindPortOK)
            return localized("profile.editor.port.invalid");
        if (column == targetPortColumn && !state.marks.targetPortOK)
            return localized("profile.editor.port.invalid");
        if (column == targetAddressColumn && !state.marks.targetAddressOK)
            return localized("tunnel.port-forwarding.target.invalid");
        return data(index, placeholderRole);
    case placeholderRole:
        // Placeholders appear only in an editable table.
        if (!m_editable)
            return {};
        switch (column) {
        case bindAddressColumn: return localized("tunnel.port-forwarding.bind-address.placeholder");
        case bindPortColumn: return localized("tunnel.port-forwarding.bind-port.placeholder");
        case targetAddressColumn: return localized("tunnel.port-forwarding.target-address.placeholder");
        case targetPortColumn: return localized("tunnel.port-forwarding.target-port.placeholder");
        default: return {};
        }
    case Qt::CheckStateRole:
        if (column == enabledColumn)
            return forwarding->enabled() ? Qt::Checked : Qt::Unchecked;
        return {};
    case Qt::DecorationRole:
        if (column == arrowColumn && !dynamic)
            return QPixmap::fromImage(forwardingArrowImage(type, isDarkAppearance()));
        return {};
    case Qt::DisplayRole:
    case Qt::EditRole:
        switch (column) {
        case typeColumn:
            // The edit value is the enum as an int, which setData turns back with forwardingType;
            // the display value is the localized name.
            if (role == Qt::EditRole)
                return int(type);
            return description(type);
        case bindAddressColumn:
            return forwarding->bindAddress();
        case bindPortColumn:
            return portText(forwarding->bindPort());
        case targetAddressColumn:
            return forwarding->targetAddress();
        case targetPortColumn:
            return portText(forwarding->targetPort());
        case noteColumn:
            return forwarding->note();
        default:
            return {};
        }
    default:
        return {};
    }
}

bool ForwardingTableModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    // A read-only table or a row out of range refuses every edit.
    Forwarding *forwarding = index.isValid() && m_editable ? forwardingAt(index.row()) : nullptr;
    if (!forwarding)
        return false;
    RowState &state = stateOf(*forwarding);
    const int column = index.column();
    if (role == Qt::CheckStateRole) {
        if (column != enabledColumn)
            return false;
        // Compares with Qt::Checked, so Qt::PartiallyChecked counts as off.
        const bool on = value.toInt() == Qt::Checked;
        forwarding->setEnabled(on);
        // A disabled forwarding shows no marks.
        if (!on)
            state.marks = {};
        emitRowChanged(index.row());
        return true;
    }
    if (role != Qt::EditRole)
        return false;
    // Typing in a field clears that field's own mark; the marks come back only from the next validation.
    switch (column) {
    case typeColumn: {
        // An int that is no known type is refused and nothing is written.
        const auto type = forwardingType(value.toInt());
        if (!type)
            return false;
        forwarding->setType(*type);
        // A new type recomputes the whole layout, which also resets all three marks to their
        // default.
        state = layoutFor(*forwarding);
        break;
    }
    case bindAddressColumn:
        forwarding->setBindAddress(value.toString());
        state.bindPortHidden = isSocketPath(value.toString());
        break;
    case bindPortColumn:
        // Text that is not a number stores 0, which portText shows as an empty cell: "abc" ends up
        // blank.
        forwarding->setBindPort(value.toString().toInt());
        state.marks.bindPortOK = true;
        break;
    case targetAddressColumn:
        forwarding->setTargetAddress(value.toString());
        state.targetPortHidden = isSocketPath(value.toString());
        state.marks.targetAddressOK = true;
        break;
    case targetPortColumn:
        forwarding->setTargetPort(value.toString().toInt());
        state.marks.targetPortOK = true;
        break;
    case noteColumn:
        forwarding->setNote(value.toString());
        break;
    default:
        return false;
    }
    // Refreshes the whole row, as the hidden and mark state of neighbouring cells may have
    // changed.
    emitRowChanged(index.row());
    return true;
}

Qt::ItemFlags ForwardingTableModel::flags(const QModelIndex &index) const
{
    // An invalid index is the empty area below the rows; only an editable table takes drops there.
    if (!index.isValid())
        return m_editable ? Qt::ItemIsDropEnabled : Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled;
    if (!m_editable)
        return flags;
    flags |= Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
    // Hidden is read through data so that what is shown and what can be edited always agree;
    // hidden cells get no editor.
    const bool hidden = data(index, hiddenRole).toBool();
    switch (index.column()) {
    case enabledColumn:
        flags |= Qt::ItemIsUserCheckable;
        break;
    // The arrow is selectable and draggable but never editable.
    case arrowColumn:
        break;
    default:
        if (!hidden)
            flags |= Qt::ItemIsEditable;
    }
    return flags;
}

QVariant ForwardingTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Only horizontal display titles; the port and arrow columns get an empty title.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case enabledColumn:
        return localized("tunnel.port-forwarding.enabled");
    case typeColumn:
        return localized("tunnel.port-forwarding.type");
    case bindAddressColumn:
        return localized("tunnel.port-forwarding.bind");
    case targetAddressColumn:
        return localized("tunnel.port-forwarding.target");
    case noteColumn:
        return localized("tunnel.port-forwarding.note");
    default:
        return QString();
    }
}

// Sets each forwarding's priority to its position and writes only where it differs. Example:
// inserting at 1 into three rows gives the new one 1 and moves the old rows 1 and 2 to 2 and 3.
// Then it processes the pending changes so the controller's delegate callbacks see the new order.
void ForwardingTableModel::renumber(std::vector<Forwarding *> &order)
{
    for (size_t position = 0; position < order.size(); ++position) {
        if (order[position]->priority() != qint16(position))
            order[position]->setPriority(qint16(position));
    }
    m_context->processPendingChanges();
}

Forwarding *ForwardingTableModel::insertNewForwarding(int position)
{
    // No profile, or a table already at the row limit, adds nothing.
    if (!m_profile || int(m_rows.size()) >= m_rowLimit)
        return nullptr;
    // The new forwarding is not in m_rows yet; it arrives through didChangeContent.
    auto *forwarding = m_context->insert<Forwarding>();
    forwarding->setProfile(m_profile);
    std::vector<Forwarding *> order = m_rows;
    // Clamped: position -5 becomes 0, and 99 in three rows becomes 3, the end.
    order.insert(order.begin() + std::clamp(position, 0, int(order.size())), forwarding);
    // Set before renumber, so that didChangeContent finds it and asks the view to select the new
    // row.
    m_pendingSelection = {forwarding->uuid()};
    renumber(order);
    return forwarding;
}

Forwarding *ForwardingTableModel::duplicateForwarding(int sourceRow)
{
    Forwarding *source = forwardingAt(sourceRow);
    if (!source || int(m_rows.size()) >= m_rowLimit)
        return nullptr;
    auto *forwarding = m_context->insert<Forwarding>();
    // Copies every attribute but the uuid, so the copy keeps its own; rowOf and m_states key on
    // it.
    coredata::copyAttributesTo(*source, *forwarding, {QStringLiteral("uuid")});
    forwarding->setProfile(m_profile);
    std::vector<Forwarding *> order = m_rows;
    // sourceRow passed forwardingAt, so sourceRow + 1 is at most the end.
    order.insert(order.begin() + sourceRow + 1, forwarding);
    m_pendingSelection = {forwarding->uuid()};
    renumber(order);
    return forwarding;
}

void ForwardingTableModel::deleteForwardings(const QList<int> &rows)
{
    std::vector<Forwarding *> doomed;
    for (int row : rows) {
        // Rows out of range are skipped.
        if (Forwarding *forwarding = forwardingAt(row))
            doomed.push_back(forwarding);
    }
    if (doomed.empty())
        return;
    for (Forwarding *forwarding : doomed) {
        // The state entry goes with the forwarding so no stale marks are left behind.
        m_states.remove(forwarding->uuid());
        coredata::deleteExistingObject(*m_context, forwarding);
    }
    // No renumbering: priorities 0, 1, 2 become 0, 2 after deleting row 1.
    m_context->processPendingChanges();
}

bool ForwardingTableModel::moveForwardings(const QList<int> &rows, int destination)
{
    // Works on a copy; when moveRows refuses, neither m_rows nor any priority changes.
    std::vector<Forwarding *> order = m_rows;
    if (!tarn::moveRows(order, rows, destination))
        return false;
    QList<QUuid> moved;
    // Reads m_rows with the old row numbers, relying on moveRows having returned false for any out
    // of range.
    for (int row : rows)
        moved.append(m_rows[size_t(row)]->uuid());
    m_pendingSelection = moved;
    renumber(order);
    return true;
}

// --- Following the results controller ---

void ForwardingTableModel::willChangeContent()
{
    // Each batch of changes starts from an empty record.
    m_changes.clear();
}

void ForwardingTableModel::didChangeObject(ostore::ManagedObject *object, const ostore::IndexPath &oldPath,
                                           ostore::ResultsChange change, const ostore::IndexPath &newPath)
{
    // Only recorded here; the rows change once the whole batch is known in didChangeContent.
    m_changes.record(object, oldPath, change, newPath);
}

void ForwardingTableModel::didChangeContent()
{
    const std::vector<Forwarding *> next = fetchedForwardings();
    // Taken and cleared, so a selection request is used once.
    const QList<QUuid> selection = std::exchange(m_pendingSelection, {});
    std::vector<int> deleted = ostore::ResultsChanges::rows(m_changes.deleted);
    std::vector<int> inserted = ostore::ResultsChanges::rows(m_changes.inserted);
    const std::vector<int> updated = ostore::ResultsChanges::rows(m_changes.updated);
    // With no rows added or removed the model keeps its rows and only refreshes the updated ones.
    if (deleted.empty() && inserted.empty()) {
        // Updates only: the rows stay, so an open cell editor stays open.
        m_rows = next;
        for (int row : updated) {
            if (row >= 0 && row < int(m_rows.size()))
                emitRowChanged(row);
        }
        if (!selection.isEmpty())
            emit rowsChanged(selection);
        return;
    }
    emit rowsAboutToChange();
    // Highest first, so removing one row does not shift the next one still to go: removing 3 then
    // 1.
    std::sort(deleted.begin(), deleted.end(), std::greater<>());
    deleted.erase(std::unique(deleted.begin(), deleted.end()), deleted.end());
    // Lowest first, so each row lands at its final index: inserting at 0 and then 2 fills the new
    // order front to back.
    std::sort(inserted.begin(), inserted.end());
    inserted.erase(std::unique(inserted.begin(), inserted.end()), inserted.end());
    bool consistent = true;
    for (int row : deleted) {
        if (row < 0 || row >= int(m_rows.size())) {
            consistent = false;
            break;
        }
        beginRemoveRows({}, row, row);
        m_rows.erase(m_rows.begin() + row);
        endRemoveRows();
    }
    if (consistent) {
        for (int row : inserted) {
            // A row that is past the current rows or the fetched ones marks the changes as
            // inconsistent and stops the inserts.
            if (row < 0 || row > int(m_rows.size()) || row >= int(next.size())) {
                consistent = false;
                break;
            }
            beginInsertRows({}, row, row);
            m_rows.insert(m_rows.begin() + row, next[size_t(row)]);
            endInsertRows();
        }
    }
    // Also covers batches whose patched rows differ from the fetched order.
    if (!consistent || m_rows != next) {
        // The reported changes did not add up to the new order: show the new order as a whole.
        beginResetModel();
        m_rows = next;
        endResetModel();
    }
    // Updated rows are refreshed once the structure is settled; indexes outside the current rows
    // are skipped.
    for (int row : updated) {
        if (row >= 0 && row < int(m_rows.size()))
            emitRowChanged(row);
    }
    // Sent even with an empty selection: the view then redoes its spans and height and selects the
    // row nearest its fallback.
    emit rowsChanged(selection);
}

// --- Reordering by drag ---

Qt::DropActions ForwardingTableModel::supportedDropActions() const
{
    // Rows can only be moved, never copied, whether by drag or by drop.
    return Qt::MoveAction;
}

Qt::DropActions ForwardingTableModel::supportedDragActions() const
{
    return Qt::MoveAction;
}

QStringList ForwardingTableModel::mimeTypes() const
{
    return {PasteboardType::forwardingRows};
}

QMimeData *ForwardingTableModel::mimeData(const QModelIndexList &indexes) const
{
    // The set sorts and merges: a row dragged by its eight cells gives one row number, as in
    // {"source": token, "rows": [1, 3]}.
    std::set<int> rows;
    for (const QModelIndex &index : indexes) {
        if (index.isValid() && index.model() == this)
            rows.insert(index.row());
    }
    // No valid index gives no payload, and no drag starts.
    if (rows.empty())
        return nullptr;
    QJsonArray list;
    for (int row : rows)
        list.append(row);
    auto *data = new QMimeData;
    data->setData(PasteboardType::forwardingRows,
                  QJsonDocument(QJsonObject{{QStringLiteral("source"), m_token}, {QStringLiteral("rows"), list}})
                      .toJson(QJsonDocument::Compact));
    return data;
}

std::optional<QList<int>> ForwardingTableModel::draggedRows(const QMimeData *data) const
{
    // A read-only table accepts no drop.
    if (!m_editable || !data || !data->hasFormat(PasteboardType::forwardingRows))
        return std::nullopt;
    const QJsonObject payload = QJsonDocument::fromJson(data->data(PasteboardType::forwardingRows)).object();
    // A payload from another model instance is refused, as its row numbers refer to other rows.
    if (payload.value(QStringLiteral("source")).toString() != m_token)
        return std::nullopt;
    const QJsonArray list = payload.value(QStringLiteral("rows")).toArray();
    QList<int> rows;
    for (const QJsonValue &value : list) {
        // One value that is not a number refuses the whole payload.
        if (!value.isDouble())
            return std::nullopt;
        const double number = value.toDouble();
        // Fractions, negatives and rows past the end refuse it: 2.5, or 7 with five rows.
        if (number != double(qint64(number)) || number < 0 || number >= double(m_rows.size()))
            return std::nullopt;
        rows.append(int(number));
    }
    if (rows.isEmpty())
        return std::nullopt;
    QList<int> sorted = rows;
    std::sort(sorted.begin(), sorted.end());
    // A repeated row refuses the payload.
    if (std::adjacent_find(sorted.cbegin(), sorted.cend()) != sorted.cend())
        return std::nullopt;
    // Gives the rows ascending.
    return sorted;
}

bool ForwardingTableModel::canDropMimeData(const QMimeData *data, Qt::DropAction action, int, int,
                                           const QModelIndex &) const
{
    // The same checks as a drop, so the view's drop indicator matches what dropMimeData will do.
    return action == Qt::MoveAction && draggedRows(data).has_value();
}

bool ForwardingTableModel::dropMimeData(const QMimeData *data, Qt::DropAction action, int row, int,
                                        const QModelIndex &parent)
{
    if (action != Qt::MoveAction)
        return false;
    // Every row number is checked before any row is looked at or moved.
    const auto rows = draggedRows(data);
    if (!rows)
        return false;
    // A drop onto a row lands above it; a drop past the last row (or on no row) at the end.
    int destination = parent.isValid() ? parent.row() : row;
    // Row is -1 on empty space below the rows, which moves the dragged rows to the end.
    if (destination < 0)
        destination = int(m_rows.size());
    return moveForwardings(*rows, destination);
}

} // namespace tarn
