/*
 * Presents the results controller's sectioned profiles as one flat list: each section becomes a
 * header row followed by its objects, and m_counts and m_sectionNames mirror the sections so that
 * index paths and table rows convert into each other. A store change is collected through the
 * delegate callbacks and applied in didChangeContent() as updates, runs of deletions, section
 * removals, section insertions and runs of insertions. If the rows still differ from the store's
 * order afterwards, a layout change puts them in order. Session events refresh only the decoration
 * of a profile's row, found by uuid through a lazily built index. Drops go to m_dropHandler, and
 * their rows arrive through the store change.
 */
#include "TarnTunnel/mainwindow/ProfileListModel.h"

#include "CoreDataExt/ContextHelpers.h"
#include "Misc/ShownText.h"
#include "MiscWidgets/PaneActions.h"
#include "MiscWidgets/PasteboardTypes.h"
#include "MiscWidgets/Prompter.h"
#include "Platform/ObjectStore/Errors.h"
#include "TarnTunnel/mainwindow/MainWindowLog.h"
#include "TarnTunnel/mainwindow/ProfileRowText.h"
#include "TarnTunnel/mainwindow/ProfilesMime.h"
#include "TarnTunnel/model/Localized.h"
#include "TarnTunnel/model/Profile.h"
#include "TarnTunnel/model/ProfileModel.h"
#include "TarnTunnel/model/ProfileStack.h"
#include "TarnTunnel/session/SessionContainer.h"
#include "TarnTunnel/session/SessionState.h"

#include <QMimeData>

#include <algorithm>

namespace tarn {

namespace {

// A header whose section name equals this is the pinned header; any other name is the unpinned
// one, or hidden when it is the only section.
const QString pinnedSectionName = QStringLiteral("1");

} // namespace

ProfileListModel::ProfileListModel(ProfileStack &stack, SessionContainer &sessions, QObject *parent, Fetcher fetcher)
    : QAbstractListModel(parent)
    , m_stack(stack)
    , m_sessions(sessions)
    , m_fetcher(fetcher ? std::move(fetcher) : Fetcher(&coredata::performRefetch))
{
    ostore::FetchRequest request{Profile::entityName(), Profile::tunnelPredicate(), Profile::sortDescriptors(), 0, 0};
    // The controller groups its results into sections by key::pinned, and this model receives its
    // change callbacks as delegate.
    m_controller = std::make_unique<ostore::ResultsController>(stack.viewContext(), std::move(request), key::pinned);
    m_controller->setDelegate(this);
    // Only a TunnelSession with a profile names a row to refresh; other senders are ignored.
    const auto sessionShowsOtherwise = [this](QObject *session) {
        if (const auto *tunnel = qobject_cast<TunnelSession *>(session)) {
            if (const auto *profile = tunnel->profile())
                sessionChanged(profile->uuid());
        }
    };
    connect(&SessionEvents::shared(), &SessionEvents::sessionStateDidChange, this, sessionShowsOtherwise);
    connect(&SessionEvents::shared(), &SessionEvents::sessionShortfallDidChange, this, sessionShowsOtherwise);
    connect(&sessions, &SessionContainer::sessionChanged, this, &ProfileListModel::sessionChanged);
    // Queued session rows are handled on a later turn through this call; see sessionChanged().
    m_sessionRowsUpdate = new NextTurnCall(this, [this] { updateSessionRows(); });
}

ProfileListModel::~ProfileListModel()
{
    // The delegate is cleared first so the controller no longer calls into a model being
    // destroyed.
    m_controller->setDelegate(nullptr);
}

ostore::Context &ProfileListModel::context() const
{
    return m_stack.viewContext();
}

// Each earlier section takes its header plus its objects. With counts {2, 3}, section 0 starts at
// row 0, section 1 at row 3, and section 2 (past the end) at row 7, the row total.
int ProfileListModel::headerRow(const std::vector<int> &counts, int section)
{
    int row = 0;
    for (int s = 0; s < section && s < int(counts.size()); ++s)
        row += counts[size_t(s)] + 1;
    return row;
}

int ProfileListModel::tableRow(const std::vector<int> &counts, const ostore::IndexPath &path)
{
    // A section past the counts maps to the end row. With counts {2, 3}, path {1, 0} gives 3 + 1 +
    // 0 = 4.
    if (path.section >= int(counts.size()))
        return headerRow(counts, path.section);
    return headerRow(counts, path.section) + 1 + path.row;
}

// The inverse, where row 0 of a section is its header: with counts {2, 3}, row 4 gives {1, 1}, and
// a row past the end gives {0, 0}.
std::pair<int, int> ProfileListModel::sectionAndRow(const std::vector<int> &counts, int row)
{
    int start = 0;
    for (int s = 0; s < int(counts.size()); ++s) {
        const int rows = counts[size_t(s)] + 1;
        if (row >= start && row < start + rows)
            return {s, row - start};
        start += rows;
    }
    return {0, 0};
}

bool ProfileListModel::refetch(const std::optional<ostore::Predicate> &predicate)
{
    try {
        // A null predicate falls back to the tunnel predicate the controller was made with.
        m_fetcher(*m_controller, predicate.value_or(Profile::tunnelPredicate()));
    } catch (const ostore::StoreError &error) {
        mainWindowLogger()->error("The profile list cannot fetch its profiles: {}", error.message().toStdString());
        prompter()->ask(notice(Alert::Style::critical, error.message(), {}, localized("common.action.ok")), nullptr);
        return false;
    }
    // A successful fetch may change any row, so the whole model is reset.
    beginResetModel();
    rebuildRows();
    endResetModel();
    return true;
}

QUuid ProfileListModel::uuidOf(const Row &row)
{
    // The uuid is fetched once and cached in the row; headers and non-profile objects cache a null
    // uuid.
    if (!row.uuid) {
        const auto *profile = dynamic_cast<const Profile *>(row.object);
        row.uuid = profile ? profile->uuid() : QUuid();
    }
    return *row.uuid;
}

std::vector<ProfileListModel::Row> ProfileListModel::rowsOfController() const
{
    std::vector<Row> rows;
    rows.reserve(m_rows.size() + 2);
    for (const auto &section : m_controller->sections()) {
        // Each section contributes its header row first, then its objects in the controller's
        // order.
        rows.push_back({nullptr, section.name, {}});
        for (auto *object : section.objects)
            rows.push_back({object, {}, {}});
    }
    return rows;
}

// Compares headers by section name and objects by pointer, and requires that no rows are left
// over.
bool ProfileListModel::rowsMatchController() const
{
    size_t row = 0;
    for (const auto &section : m_controller->sections()) {
        if (row >= m_rows.size() || m_rows[row].object || m_rows[row].sectionName != section.name)
            return false;
        ++row;
        for (auto *object : section.objects) {
            if (row >= m_rows.size() || m_rows[row].object != object)
                return false;
            ++row;
        }
    }
    return row == m_rows.size();
}

void ProfileListModel::rebuildRows()
{
    m_rows = rowsOfController();
    // Called after each change of m_rows, here and in every mutation below.
    rowsMoved();
    m_counts.clear();
    m_sectionNames.clear();
    for (const auto &section : m_controller->sections()) {
        m_counts.push_back(int(section.objects.size()));
        m_sectionNames.push_back(section.name);
    }
}

ProfileListModel::RowKind ProfileListModel::headerKind(const Row &row) const
{
    if (row.sectionName == pinnedSectionName)
        return RowKind::pinnedHeader;
    // With only one section its header is the hidden kind unless it is the pinned section, for
    // example when every profile falls into the one unpinned section.
    return m_counts.size() == 1 ? RowKind::hiddenHeader : RowKind::unpinnedHeader;
}

ProfileListModel::RowKind ProfileListModel::kind(int row) const
{
    // Out-of-range rows report item, while isHeader() reports false for them.
    if (row < 0 || row >= rowTotal())
        return RowKind::item;
    const Row &r = rowAt(row);
    return r.object ? RowKind::item : headerKind(r);
}

bool ProfileListModel::isHeader(int row) const
{
    return row >= 0 && row < rowTotal() && !rowAt(row).object;
}

Profile *ProfileListModel::profileAt(int row) const
{
    if (row < 0 || row >= rowTotal())
        return nullptr;
    return dynamic_cast<Profile *>(rowAt(row).object);
}

QUuid ProfileListModel::uuidAt(int row) const
{
    return row >= 0 && row < rowTotal() ? uuidOf(rowAt(row)) : QUuid();
}

int ProfileListModel::rowOfProfile(const QUuid &uuid) const
{
    if (uuid.isNull())
        return -1;
    // The uuid-to-row index is built on the first lookup and covers only object rows; a null uuid
    // always gives -1.
    if (!m_rowIndex) {
        m_rowIndex.emplace();
        m_rowIndex->reserve(rowTotal());
        for (int row = 0; row < rowTotal(); ++row) {
            if (rowAt(row).object)
                m_rowIndex->insert(uuidOf(rowAt(row)), row);
        }
    }
    return m_rowIndex->value(uuid, -1);
}

QModelIndex ProfileListModel::indexOfProfile(const QUuid &uuid) const
{
    const int row = rowOfProfile(uuid);
    return row < 0 ? QModelIndex() : index(row);
}

std::vector<Profile *> ProfileListModel::profiles() const
{
    std::vector<Profile *> profiles;
    profiles.reserve(size_t(rowTotal()));
    for (int row = 0; row < rowTotal(); ++row) {
        if (auto *profile = dynamic_cast<Profile *>(rowAt(row).object))
            profiles.push_back(profile);
    }
    return profiles;
}

Profile *ProfileListModel::firstProfile() const
{
    for (int row = 0; row < rowTotal(); ++row) {
        if (auto *profile = dynamic_cast<Profile *>(rowAt(row).object))
            return profile;
    }
    return nullptr;
}

int ProfileListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : rowTotal();
}

QVariant ProfileListModel::data(const QModelIndex &index, int role) const
{
    // An invalid index, or one with a parent, gives no data.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Row &row = rowAt(index.row());
    if (role == RowKindRole)
        return int(row.object ? RowKind::item : headerKind(row));
    if (!row.object) {
        // Headers carry only display text, the pinned or unpinned section title.
        if (role == Qt::DisplayRole)
            return row.sectionName == pinnedSectionName ? localized("profile.section.pinned")
                                                        : localized("profile.section.unpinned");
        return {};
    }
    const auto *profile = dynamic_cast<const Profile *>(row.object);
    if (!profile)
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return shownText(profile->name());
    case Qt::EditRole:
        return profile->name();
    case Qt::DecorationRole:
        // Rows painted before the sessions are made (the first paint of a start) show what a new session shows.
        if (!m_sessions.sessionsMade())
            return image(SessionState::notConnected);
        if (const auto session = m_sessions.session(*profile))
            return session->stateImage();
        return {};
    case Qt::ToolTipRole:
        // A tooltip shows only when the session is already made and has failure text.
        if (const auto session = m_sessions.sessionIfMade(*profile)) {
            if (QString failure = shownLines(failureText(*session)); !failure.isEmpty())
                return failure;
        }
        return {};
    case HostNotationRole:
        return hostNotation(*profile);
    case TagsRole:
        return tagsText(*profile);
    case HasTagRole:
        return !profile->tags().empty();
    case UUIDRole:
        return uuidOf(row);
    default:
        return {};
    }
}

Qt::ItemFlags ProfileListModel::flags(const QModelIndex &index) const
{
    // The invalid index stands for the list itself, which accepts drops; headers allow nothing, so
    // they are never selected, edited or dragged.
    if (!index.isValid())
        return Qt::ItemIsDropEnabled;
    if (isHeader(index.row()))
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsDragEnabled;
}

QHash<int, QByteArray> ProfileListModel::roleNames() const
{
    auto names = QAbstractListModel::roleNames();
    names.insert(HostNotationRole, "hostNotation");
    names.insert(TagsRole, "tags");
    names.insert(HasTagRole, "hasTag");
    names.insert(UUIDRole, "uuid");
    names.insert(RowKindRole, "rowKind");
    return names;
}

QStringList ProfileListModel::mimeTypes() const
{
    return {PasteboardType::profiles};
}

QMimeData *ProfileListModel::mimeData(const QModelIndexList &indexes) const
{
    QList<int> rows;
    // A row can appear in several indexes, so rows are sorted and deduplicated; headers are
    // skipped, and a selection of only headers gives no data.
    for (const auto &index : indexes)
        rows.append(index.row());
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    std::vector<Profile *> profiles;
    for (int row : rows) {
        if (auto *profile = profileAt(row))
            profiles.push_back(profile);
    }
    if (profiles.empty())
        return nullptr;
    return ProfilesMime::mimeData(profiles);
}

Qt::DropActions ProfileListModel::supportedDragActions() const
{
    return Qt::CopyAction;
}

Qt::DropActions ProfileListModel::supportedDropActions() const
{
    return Qt::CopyAction;
}

bool ProfileListModel::canDropMimeData(const QMimeData *data, Qt::DropAction action, int, int,
                                       const QModelIndex &) const
{
    // Nothing is accepted while m_dragging is set, and only copies of profile data are accepted
    // otherwise.
    return !m_dragging && data && action == Qt::CopyAction && data->hasFormat(PasteboardType::profiles);
}

bool ProfileListModel::dropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
                                    const QModelIndex &parent)
{
    // Without a drop handler no drop is accepted.
    if (!canDropMimeData(data, action, row, column, parent) || !m_dropHandler)
        return false;
    // Wherever it lands, a drop is a paste: its rows arrive through the store change.
    return m_dropHandler(*data);
}

// --- store changes ---

void ProfileListModel::willChangeContent()
{
    // A batch starts from empty change lists.
    m_changes.clear();
    m_deletedSections.clear();
    m_insertedSections.clear();
    emit storeChangeBegins();
}

void ProfileListModel::didChangeSection(const ostore::ResultsSection &section, int index, ostore::ResultsChange type)
{
    if (type == ostore::ResultsChange::Insert)
        m_insertedSections.emplace_back(index, section.name);
    else if (type == ostore::ResultsChange::Delete)
        m_deletedSections.push_back(index);
}

void ProfileListModel::didChangeObject(ostore::ManagedObject *object, const ostore::IndexPath &from,
                                       ostore::ResultsChange type, const ostore::IndexPath &to)
{
    m_changes.record(object, from, type, to);
}

void ProfileListModel::didChangeContent()
{
    auto &deletions = m_changes.deleted;
    auto &insertions = m_changes.inserted;
    const auto byPath = [](const ObjectChange &a, const ObjectChange &b) {
        return std::pair(a.path.section, a.path.row) < std::pair(b.path.section, b.path.row);
    };
    // Deletions run from the last row up, so removing one never shifts the paths still to remove;
    // insertions run from the first row down, so each lands at its final position.
    std::sort(deletions.begin(), deletions.end(), [&](const auto &a, const auto &b) { return byPath(b, a); });
    std::sort(insertions.begin(), insertions.end(), byPath);
    // Sections follow the same rule: they are deleted from the highest index and inserted from the
    // lowest.
    std::sort(m_deletedSections.begin(), m_deletedSections.end(), std::greater<>());
    std::sort(m_insertedSections.begin(), m_insertedSections.end());

    // Updates first, at the rows the counts give before anything moves.
    for (const auto &change : m_changes.updated) {
        const int row = tableRow(m_counts, change.path);
        // An update is signalled only when the row there still holds the changed object.
        if (row >= 0 && row < int(m_rows.size()) && m_rows[size_t(row)].object == change.object)
            emit dataChanged(index(row), index(row));
    }
    // Neighbouring rows go and come as one run each: an import of thousands is then a handful of insertions, not
    // one per row, each of which would move every row after it and every persistent index.
    for (size_t first = 0; first < deletions.size();) {
        size_t last = first;
        // A run grows while the next deletion sits in the same section directly above. Rows 5, 4
        // and 3 of section 0 become one removeRun() at row 3 with count 3.
        while (last + 1 < deletions.size() && deletions[last + 1].path.section == deletions[first].path.section
               && deletions[last + 1].path.row == deletions[last].path.row - 1)
            ++last;
        removeRun(deletions[last].path, int(last - first + 1));
        first = last + 1;
    }
    for (int section : m_deletedSections) {
        // Sections the counts do not know are skipped; otherwise the header row goes along with
        // its count and name.
        if (section >= int(m_counts.size()))
            continue;
        const int row = headerRow(m_counts, section);
        beginRemoveRows({}, row, row);
        m_rows.erase(m_rows.begin() + row);
        rowsMoved();
        m_counts.erase(m_counts.begin() + section);
        m_sectionNames.erase(m_sectionNames.begin() + section);
        endRemoveRows();
    }
    for (const auto &[section, name] : m_insertedSections) {
        // A section index past the end is clamped, so the header is appended after the last
        // section.
        const int at = std::min(section, int(m_counts.size()));
        const int row = headerRow(m_counts, at);
        beginInsertRows({}, row, row);
        m_rows.insert(m_rows.begin() + row, Row{nullptr, name, {}});
        rowsMoved();
        m_counts.insert(m_counts.begin() + at, 0);
        m_sectionNames.insert(m_sectionNames.begin() + at, name);
        endInsertRows();
    }
    QList<int> inserted;
    // Without insertions no placing starts, and endPlacing() then finds nothing unplaced.
    if (!insertions.empty())
        beginPlacing();
    for (size_t first = 0; first < insertions.size();) {
        size_t last = first;
        // Insertions merge the other way: rows 2, 3 and 4 of one section become one run of three.
        while (last + 1 < insertions.size() && insertions[last + 1].path.section == insertions[first].path.section
               && insertions[last + 1].path.row == insertions[last].path.row + 1)
            ++last;
        insertRun(insertions.cbegin() + qsizetype(first), int(last - first + 1), inserted);
        first = last + 1;
    }
    endPlacing();
    // Runs alone can leave rows out of order, so repairOrder() checks them against the controller.
    repairOrder();
    // A header's kind depends on how many sections there are.
    for (int s = 0; s < int(m_counts.size()); ++s) {
        const int row = headerRow(m_counts, s);
        emit dataChanged(index(row), index(row));
    }
    m_changes.clear();
    m_deletedSections.clear();
    m_insertedSections.clear();
    // Listeners get the table rows of every inserted profile, after all batch state is cleared.
    emit storeChangeApplied(inserted);
}

void ProfileListModel::removeRun(const ostore::IndexPath &first, int count)
{
    // A path in an unknown section is ignored.
    if (first.section >= int(m_counts.size()))
        return;
    const int row = tableRow(m_counts, first);
    // The count is clamped to the rows that exist, and nothing happens when none do.
    count = std::min(count, int(m_rows.size()) - row);
    if (count <= 0)
        return;
    // storeChangeRemoves is emitted before the rows leave, while they are still readable.
    emit storeChangeRemoves(row, row + count - 1);
    beginRemoveRows({}, row, row + count - 1);
    m_rows.erase(m_rows.begin() + row, m_rows.begin() + row + count);
    rowsMoved();
    m_counts[size_t(first.section)] -= count;
    endRemoveRows();
}

void ProfileListModel::insertRun(const std::vector<ObjectChange>::const_iterator &first, int count,
                                 QList<int> &inserted)
{
    if (first->path.section >= int(m_counts.size()))
        return;
    // The row is clamped to the row total, so a run past the end is appended.
    const int row = std::min(tableRow(m_counts, first->path), rowTotal());
    // The rows before the run go over to the placed ones, which leaves the list as it reads.
    while (int(m_rows.size()) < row)
        m_rows.push_back(std::move(m_unplaced[m_unplacedFrom++]));
    std::vector<Row> rows;
    rows.reserve(size_t(count));
    for (auto change = first; change != first + count; ++change)
        rows.push_back(Row{change->object, {}, {}});
    beginInsertRows({}, row, row + count - 1);
    m_rows.insert(m_rows.begin() + row, std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    rowsMoved();
    m_counts[size_t(first->path.section)] += count;
    endInsertRows();
    // Every row of the run is reported, in ascending order within the run.
    for (int i = 0; i < count; ++i)
        inserted.append(row + i);
}

void ProfileListModel::beginPlacing()
{
    // All rows move to m_unplaced; insertRun() moves them back up to each run's start, and
    // endPlacing() appends the rest. With rows [H, A, B] and X inserted at row 2, H and A come
    // back, X is inserted after them, and then B follows.
    m_unplaced = std::exchange(m_rows, {});
    m_unplacedFrom = 0;
    m_rows.reserve(m_unplaced.size() + m_changes.inserted.size());
}

void ProfileListModel::endPlacing()
{
    // The unplaced tail keeps its order after the last run.
    m_rows.insert(m_rows.end(), std::make_move_iterator(m_unplaced.begin() + qsizetype(m_unplacedFrom)),
                  std::make_move_iterator(m_unplaced.end()));
    m_unplaced.clear();
    m_unplacedFrom = 0;
}

void ProfileListModel::repairOrder()
{
    if (rowsMatchController())
        return;
    // An object that changed without changing its index while its neighbours moved past it: the batch cannot
    // say so, so the rows are put in order as a layout change, which keeps the selection on its profiles.
    mainWindowLogger()->debug("The profile list puts its rows in the store's order after a change");
    emit layoutAboutToBeChanged();
    // Persistent indexes are matched by object across the rebuild; a header's index, or one whose
    // profile has left the rows, becomes invalid.
    const QModelIndexList before = persistentIndexList();
    std::vector<ostore::ManagedObject *> objects;
    for (const auto &index : before)
        objects.push_back(m_rows[size_t(index.row())].object);
    rebuildRows();
    QHash<const ostore::ManagedObject *, int> rowOfObject;
    rowOfObject.reserve(qsizetype(m_rows.size()));
    for (size_t row = 0; row < m_rows.size(); ++row) {
        if (m_rows[row].object)
            rowOfObject.insert(m_rows[row].object, int(row));
    }
    QModelIndexList after;
    for (const auto *object : objects) {
        const int found = object ? rowOfObject.value(object, -1) : -1;
        after.append(found < 0 ? QModelIndex() : index(found));
    }
    changePersistentIndexList(before, after);
    emit layoutChanged();
}

void ProfileListModel::sessionChanged(const QUuid &uuid)
{
    // Sessions come by the thousand as a large save is merged in parts, each part after rows moved: their rows are
    // looked up on the next turn, with the row index made once, not once in every part's turn.
    if (!m_rowIndex) {
        m_sessionRows.append(uuid);
        m_sessionRowsUpdate->schedule();
        return;
    }
    const int row = rowOfProfile(uuid);
    // Only the decoration is refreshed; a uuid that is not in the list gives -1, and nothing is
    // emitted.
    if (row >= 0)
        emit dataChanged(index(row), index(row), {Qt::DecorationRole});
}

void ProfileListModel::updateSessionRows()
{
    // The queue is taken out before the signals go, so sessions queued from a slot wait for the
    // next run.
    for (const QUuid &uuid : std::exchange(m_sessionRows, {})) {
        if (const int row = rowOfProfile(uuid); row >= 0)
            emit dataChanged(index(row), index(row), {Qt::DecorationRole});
    }
}

} // namespace tarn
