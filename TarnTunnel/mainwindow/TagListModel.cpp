/*
 * Presents the tags fetched by an object-store results controller as a flat Qt list model with two
 * fixed rows ahead of them, and turns profile drops into tag changes saved through the view
 * context. fetch() runs the fetcher and replaces m_tags under a model reset. After that, the
 * controller reports each store batch through willChangeContent, didChangeObject and
 * didChangeContent. These record the changed rows in m_changes, then replay them as updates,
 * removals and insertions, and finally check m_tags against a fresh read. The pane passes in its
 * selected tag with setSelectedTag, so that a drop on the root row knows which tag to take away.
 */
#include "TarnTunnel/mainwindow/TagListModel.h"

#include "Misc/ShownText.h"
#include "MiscWidgets/PasteboardTypes.h"
#include "MiscWidgets/Prompter.h"
#include "Platform/ObjectStore/Errors.h"
#include "TarnTunnel/mainwindow/MainWindowImages.h"
#include "TarnTunnel/mainwindow/MainWindowLog.h"
#include "TarnTunnel/mainwindow/ProfilesMime.h"
#include "TarnTunnel/mainwindow/SaveShowingFailure.h"
#include "TarnTunnel/model/Localized.h"
#include "TarnTunnel/model/Profile.h"
#include "TarnTunnel/model/ProfileStack.h"
#include "TarnTunnel/model/Tag.h"

#include <QMimeData>
#include <QSize>
#include <QWidget>

#include <algorithm>

namespace tarn {

namespace {

// The spacer row is a gap, not a row of text.
constexpr int spacerHeight = 8;

} // namespace

NameValidation validateTagName(const QString &name, const Tag &tag, ostore::Context *context)
{
    // The name is lower-cased before both checks, so "Work" and "work" are judged as one name, and
    // the lowered form is what is returned when accepted.
    const QString lowered = name.toLower();
    return validateName(
        lowered, [&] { return Tag::isNameAvailableIgnoringCase(lowered, &tag, context); },
        "tag.name.cannot-blank.alert.message", "tag.name.conflict.alert.message");
}

// The stack is held by reference and must outlive the model. Without a fetcher, the controller's
// own performFetch is used.
TagListModel::TagListModel(ProfileStack &stack, QObject *parent, Fetcher fetcher)
    : QAbstractListModel(parent)
    , m_stack(stack)
    , m_fetcher(fetcher ? std::move(fetcher) : Fetcher([](ostore::ResultsController &c) { c.performFetch(); }))
    , m_controller(Tag::resultsController(&stack.viewContext()))
{
    // Nothing is fetched yet: until fetch() runs, rowCount() is just the two fixed rows.
    m_controller->setDelegate(this);
}

TagListModel::~TagListModel()
{
    // Cleared before m_controller is destroyed, so the controller holds no pointer to this model
    // while its members are torn down.
    m_controller->setDelegate(nullptr);
}

ostore::Context &TagListModel::context() const
{
    return m_stack.viewContext();
}

QWidget *TagListModel::alertWindow() const
{
    // m_alertWidget is a QPointer, so a deleted widget reads as null and alerts get no parent
    // window.
    return m_alertWidget ? m_alertWidget->window() : nullptr;
}

std::vector<Tag *> TagListModel::fetchedTags() const
{
    std::vector<Tag *> tags;
    // Only Tag objects are kept, in the controller's order.
    for (auto *object : m_controller->fetchedObjects()) {
        if (auto *tag = dynamic_cast<Tag *>(object))
            tags.push_back(tag);
    }
    return tags;
}

bool TagListModel::fetch()
{
    try {
        m_fetcher(*m_controller);
    } catch (const ostore::StoreError &error) {
        mainWindowLogger()->error("The tag pane cannot fetch its tags: {}", error.message().toStdString());
        prompter()->ask(notice(Alert::Style::critical, error.message(), {}, localized("common.action.ok")),
                        alertWindow());
        return false;
    }
    beginResetModel();
    m_tags = fetchedTags();
    endResetModel();
    return true;
}

TagListModel::RowKind TagListModel::kind(int row) const
{
    if (row == rootRow)
        return RowKind::root;
    // Every other row counts as a tag row, including negatives and rows past the end; tagAt() is
    // what tells whether a tag stands there.
    return row == spacerRow ? RowKind::spacer : RowKind::tag;
}

Tag *TagListModel::tagAt(int row) const
{
    // Row 2 maps to m_tags[0]; row 1 gives -1 and row 2 + size gives size, and both yield nullptr.
    const int index = row - firstTagRow;
    return index >= 0 && index < int(m_tags.size()) ? m_tags[size_t(index)] : nullptr;
}

QUuid TagListModel::uuidAt(int row) const
{
    const Tag *tag = tagAt(row);
    return tag ? tag->uuid() : QUuid();
}

int TagListModel::rowOfTag(const QUuid &uuid) const
{
    // A null uuid never matches, even if some tag had one.
    if (uuid.isNull())
        return -1;
    for (size_t i = 0; i < m_tags.size(); ++i) {
        if (m_tags[i]->uuid() == uuid)
            return int(i) + firstTagRow;
    }
    return -1;
}

int TagListModel::rowCount(const QModelIndex &parent) const
{
    // Top-level only. For example, 3 tags give 5 rows.
    return parent.isValid() ? 0 : int(m_tags.size()) + firstTagRow;
}

QVariant TagListModel::data(const QModelIndex &index, int role) const
{
    // Rejects indexes of other models and rows past the end, so tagAt() below is non-null for tag
    // rows.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const int row = index.row();
    // Answered for every kind of row, before the per-kind switch drops the other roles.
    if (role == RowKindRole)
        return int(kind(row));
    switch (kind(row)) {
    case RowKind::root:
        return role == Qt::DisplayRole ? QVariant(localized("tag.outline.root-item-tunnel")) : QVariant();
    case RowKind::spacer:
        return role == Qt::SizeHintRole ? QVariant(QSize(0, spacerHeight)) : QVariant();
    case RowKind::tag:
        break;
    }
    const Tag *tag = tagAt(row);
    switch (role) {
    case Qt::DisplayRole:
        // Display shows the name through shownText, while Edit hands the editor the stored name
        // unchanged.
        return shownText(tag->name());
    case Qt::EditRole:
        return tag->name();
    case Qt::DecorationRole:
        return sidebarTagImage();
    case UUIDRole:
        return tag->uuid();
    default:
        return {};
    }
}

Qt::ItemFlags TagListModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    switch (kind(index.row())) {
    case RowKind::root:
        // The root row takes drops but is not editable.
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDropEnabled;
    case RowKind::spacer:
        return Qt::NoItemFlags;
    case RowKind::tag:
        break;
    }
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsDropEnabled;
}

// --- drops ---

QStringList TagListModel::mimeTypes() const
{
    return {PasteboardType::profiles};
}

Qt::DropActions TagListModel::supportedDropActions() const
{
    // The list offers its profiles as a copy only: a move would make Qt remove the dragged rows from its model.
    return Qt::CopyAction;
}

bool TagListModel::canDropMimeData(const QMimeData *data, Qt::DropAction action, int row, int,
                                   const QModelIndex &parent) const
{
    if (!data || action != Qt::CopyAction || !data->hasFormat(PasteboardType::profiles))
        return false;
    // row -1 under a valid parent means onto a row rather than between rows; any other position is
    // refused.
    if (row != -1 || !parent.isValid() || !checkIndex(parent, CheckIndexOption::ParentIsInvalid))
        return false;
    // The spacer has no flags, so it is refused here.
    return flags(parent) & Qt::ItemIsDropEnabled;
}

bool TagListModel::dropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
                                const QModelIndex &parent)
{
    // Checked again because dropMimeData can be reached without a prior canDropMimeData.
    if (!canDropMimeData(data, action, row, column, parent))
        return false;
    const QList<QUuid> uuids = ProfilesMime::profileUUIDs(*data);
    if (uuids.isEmpty())
        return false;
    ostore::Context &context = this->context();
    const auto profiles = Profile::withUUIDs(uuids, &context);
    if (!profiles) {
        mainWindowLogger()->error("The profiles dropped on the tag pane cannot be fetched");
        return false;
    }
    // With no selected tag found on the root row, or no tag at the target row, nothing is changed,
    // and the hasChanges check below returns false.
    if (kind(parent.row()) == RowKind::root) {
        // With the root row selected there is no tag to take away.
        if (Tag *selected = Tag::withUUID(m_selectedTag, &context)) {
            for (Profile *profile : *profiles)
                profile->removeTagsObject(selected);
        }
    } else if (Tag *target = Tag::withUUID(uuidAt(parent.row()), &context)) {
        // By uuid, not by name: two tags may share a name.
        for (Profile *profile : *profiles)
            profile->addTagsObject(target);
    }
    // Skips an empty save, so true means a change was actually written.
    if (!context.hasChanges())
        return false;
    return saveShowingFailure(context, alertWindow());
}

// --- store changes ---

void TagListModel::willChangeContent()
{
    // Drops anything left from a batch that did not finish.
    m_changes.clear();
    // Emitted before any row moves, so the pane can note its selection while it still points at
    // the old rows.
    emit storeChangeBegins();
}

void TagListModel::didChangeObject(ostore::ManagedObject *object, const ostore::IndexPath &from,
                                   ostore::ResultsChange type, const ostore::IndexPath &to)
{
    // Only recorded. No row changes until didChangeContent.
    m_changes.record(object, from, type, to);
}

void TagListModel::didChangeContent()
{
    // The list after the batch: the state the row steps below must end in.
    const std::vector<Tag *> next = fetchedTags();
    std::vector<int> deletedRows = ostore::ResultsChanges::rows(m_changes.deleted, firstTagRow);
    std::vector<int> insertedRows = ostore::ResultsChanges::rows(m_changes.inserted, firstTagRow);
    // Removing rows from the bottom up keeps the remaining recorded rows valid. For example, with
    // deletions at 5 and 3, removing 5 first leaves row 3 where it was.
    std::sort(deletedRows.begin(), deletedRows.end(), std::greater<>());
    // Insertions go top-down at their final rows. For example, inserting 2 then 4: by the time 4
    // is inserted, rows 2 and 3 already hold their final tags.
    std::sort(insertedRows.begin(), insertedRows.end());

    // Updates at the rows as they stand, then removals from the bottom up (old rows), then insertions from the top
    // down (new rows): each step leaves the rows above it as they end.
    const int oldRows = rowCount();
    for (int row : ostore::ResultsChanges::rows(m_changes.updated, firstTagRow)) {
        if (row >= firstTagRow && row < oldRows)
            emit dataChanged(index(row), index(row));
    }
    for (int row : deletedRows) {
        if (row < firstTagRow || row >= rowCount())
            continue;
        beginRemoveRows({}, row, row);
        m_tags.erase(m_tags.begin() + (row - firstTagRow));
        endRemoveRows();
    }
    QList<int> inserted;
    for (int row : insertedRows) {
        const size_t at = size_t(row - firstTagRow);
        // A row beyond the current end cannot be inserted, and a row with no matching entry in
        // next has no tag to take.
        if (row < firstTagRow || at > m_tags.size() || at >= next.size())
            continue;
        beginInsertRows({}, row, row);
        // The pointer is taken from the fresh read, so the inserted row already holds its final
        // tag.
        m_tags.insert(m_tags.begin() + ptrdiff_t(at), next[at]);
        endInsertRows();
        inserted.append(row);
    }
    if (m_tags != next) {
        // A batch the rows cannot follow (an object updated in place while its neighbours moved past it): start
        // over; the pane puts its selection back by uuid.
        mainWindowLogger()->debug("The tag pane reloads its rows after a change it cannot follow");
        beginResetModel();
        m_tags = next;
        endResetModel();
        // With inserted empty, the pane restores its selection by uuid instead of opening an
        // editor on a new row.
        inserted.clear();
    }
    m_changes.clear();
    emit storeChangeApplied(inserted);
}

} // namespace tarn
