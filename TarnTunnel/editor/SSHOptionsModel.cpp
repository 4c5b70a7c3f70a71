/*
 * Presents the ssh options catalogue as a two-level Qt item model. The top level holds one spacer
 * and then one row per catalogue group, and each group's children are its option rows followed by
 * a spacer. buildGroups() builds that tree and resets the model. refresh() and setOptionValue()
 * only change optionValue on existing rows and emit dataChanged, so rows exist for them only after
 * buildGroups(). Each QModelIndex carries a raw pointer to its item, which is owned by m_items or
 * by a parent's children, so indexes go stale after a rebuild.
 */
#include "TarnTunnel/editor/SSHOptionsModel.h"

#include "TarnTunnel/model/Localized.h"
#include "TarnTunnel/model/Profile.h"

#include <QFont>
#include <QSize>

#include <algorithm>

namespace tarn {

std::optional<SSHOptionOutlineRowType> sshOptionOutlineRowType(int raw)
{
    // Only the three declared raw values map back to a kind; any other number, such as 7, gives
    // none.
    switch (raw) {
    case int(SSHOptionOutlineRowType::group):
    case int(SSHOptionOutlineRowType::whiteSpace):
    case int(SSHOptionOutlineRowType::dataRow):
        return SSHOptionOutlineRowType(raw);
    default:
        return std::nullopt;
    }
}

std::optional<qint64> SSHOptionOutlineViewItem::optionNumberValue() const
{
    if (!optionValue)
        return std::nullopt;
    const QString &text = *optionValue;
    // An optional sign and digits, nothing else: QString's own reader would also take blanks around the number.
    const qsizetype start = !text.isEmpty() && (text.front() == u'+' || text.front() == u'-') ? 1 : 0;
    // For example, "-42" gives start 1 and then -42, while "+", " 42" or "4x" give 0. Digits
    // beyond 64 bits pass this check, but toLongLong() then fails, so they give 0 as well.
    if (text.size() == start
        || !std::all_of(text.begin() + start, text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
        return 0;
    bool ok = false;
    const qint64 number = text.toLongLong(&ok);
    return ok ? number : 0;
}

void SSHOptionOutlineViewItem::setOptionNumberValue(std::optional<qint64> number)
{
    // Passing none clears the value, so the row is no longer highlighted.
    optionValue = number ? std::optional<QString>(QString::number(*number)) : std::nullopt;
}

namespace {

std::unique_ptr<SSHOptionOutlineViewItem> makeItem(SSHOptionOutlineRowType type, const QString &title = {},
                                                   SSHOptionOutlineViewItem *parent = nullptr)
{
    auto item = std::make_unique<SSHOptionOutlineViewItem>();
    item->rowType = type;
    item->title = title;
    item->parent = parent;
    return item;
}

} // namespace

SSHOptionsModel::SSHOptionsModel(QObject *parent)
    : QAbstractItemModel(parent)
{
}

SSHOptionsModel::~SSHOptionsModel() = default;

void SSHOptionsModel::buildGroups(const SSHClientConfig &config)
{
    beginResetModel();
    m_items.clear();
    m_items.push_back(makeItem(SSHOptionOutlineRowType::whiteSpace));
    for (const auto &group : config.groups()) {
        auto groupItem = makeItem(SSHOptionOutlineRowType::group, group.name);
        for (const QString &name : group.options) {
            // Names that a group lists but the catalogue lacks are skipped, so a group can end up
            // holding only its spacer.
            const auto entry = config.options().constFind(name);
            if (entry == config.options().constEnd())
                continue;
            auto row = makeItem(SSHOptionOutlineRowType::dataRow, name, groupItem.get());
            row->option = *entry;
            groupItem->children.push_back(std::move(row));
        }
        groupItem->children.push_back(makeItem(SSHOptionOutlineRowType::whiteSpace, {}, groupItem.get()));
        m_items.push_back(std::move(groupItem));
    }
    endResetModel();
}

void SSHOptionsModel::refresh(Profile &profile)
{
    // The profile's options are read once, into a copy used for the whole pass.
    const TextDictionary options = profile.safeOptions();
    for (const auto &group : m_items) {
        if (group->rowType != SSHOptionOutlineRowType::group)
            continue;
        int first = -1;
        int last = -1;
        for (int row = 0; row < int(group->children.size()); ++row) {
            auto &item = *group->children[row];
            if (item.rowType != SSHOptionOutlineRowType::dataRow)
                continue;
            const auto stored = options.constFind(item.title);
            std::optional<QString> value;
            if (stored != options.constEnd())
                value = *stored;
            // Unchanged rows are not recorded. first and last bound the changed rows of this
            // group, so the announced range can also cover unchanged rows between them.
            if (value == item.optionValue)
                continue;
            item.optionValue = std::move(value);
            if (first < 0)
                first = row;
            last = row;
        }
        if (first >= 0) {
            const QModelIndex parent = indexOf(group.get());
            // One range per group, covering both columns from row first to row last.
            emit dataChanged(index(first, optionColumn, parent), index(last, valueColumn, parent));
        }
    }
}

SSHOptionOutlineViewItem *SSHOptionsModel::itemAt(const QModelIndex &index) const
{
    return index.isValid() ? static_cast<SSHOptionOutlineViewItem *>(index.internalPointer()) : nullptr;
}

const std::vector<std::unique_ptr<SSHOptionOutlineViewItem>> &
SSHOptionsModel::siblingsOf(const SSHOptionOutlineViewItem *item) const
{
    // Top-level items have no parent and live in m_items.
    return item->parent ? item->parent->children : m_items;
}

QModelIndex SSHOptionsModel::indexOf(const SSHOptionOutlineViewItem *item, int column) const
{
    if (!item)
        return {};
    const auto &siblings = siblingsOf(item);
    // The row is found by a linear search among the siblings. An item no longer in the tree gives
    // an invalid index.
    const auto found = std::find_if(siblings.begin(), siblings.end(), [item](const auto &s) { return s.get() == item; });
    if (found == siblings.end())
        return {};
    return createIndex(int(found - siblings.begin()), column, const_cast<SSHOptionOutlineViewItem *>(item));
}

QModelIndex SSHOptionsModel::indexOfOption(const QString &name, int column) const
{
    // Only the second level is searched, because option rows live there; the first row whose title
    // matches wins.
    for (const auto &group : m_items) {
        for (const auto &item : group->children) {
            if (item->rowType == SSHOptionOutlineRowType::dataRow && item->title == name)
                return indexOf(item.get(), column);
        }
    }
    return {};
}

void SSHOptionsModel::setOptionValue(const QModelIndex &index, const std::optional<QString> &value)
{
    auto *item = itemAt(index);
    if (!item)
        return;
    item->optionValue = value;
    // Both columns are announced because the Option cell's font depends on whether a value is set.
    emit dataChanged(index.siblingAtColumn(optionColumn), index.siblingAtColumn(valueColumn));
}

QModelIndex SSHOptionsModel::index(int row, int column, const QModelIndex &parent) const
{
    if (row < 0 || column < 0 || column >= columnCount_)
        return {};
    const auto &rows = parent.isValid() ? itemAt(parent)->children : m_items;
    // Only the Option column of a row has children, which matches rowCount(); a parent in the
    // Value column yields no rows.
    if (parent.isValid() && parent.column() != optionColumn)
        return {};
    if (row >= int(rows.size()))
        return {};
    return createIndex(row, column, rows[row].get());
}

QModelIndex SSHOptionsModel::parent(const QModelIndex &child) const
{
    const auto *item = itemAt(child);
    // A top-level item has a null parent, and indexOf(nullptr) gives the invalid root index.
    return item ? indexOf(item->parent) : QModelIndex();
}

int SSHOptionsModel::rowCount(const QModelIndex &parent) const
{
    if (!parent.isValid())
        return int(m_items.size());
    return parent.column() == optionColumn ? int(itemAt(parent)->children.size()) : 0;
}

int SSHOptionsModel::columnCount(const QModelIndex &) const
{
    return columnCount_;
}

QVariant SSHOptionsModel::data(const QModelIndex &index, int role) const
{
    const auto *item = itemAt(index);
    if (!item)
        return {};
    const bool isOption = item->rowType == SSHOptionOutlineRowType::dataRow;
    switch (role) {
    case Qt::DisplayRole:
        if (index.column() == optionColumn)
            return item->title;
        // The Value column shows the stored text, or nothing when the profile does not set the
        // option.
        return item->optionValue ? QVariant(*item->optionValue) : QVariant();
    case Qt::EditRole:
    case valueRole:
        return item->optionValue ? QVariant(*item->optionValue) : QVariant();
    case numberValueRole: {
        const auto number = item->optionNumberValue();
        return number ? QVariant(*number) : QVariant();
    }
    case highlightedRole:
        return item->isHighlighted();
    case Qt::FontRole:
        // An option the profile sets gets a bold name, and group headings get DemiBold.
        if (item->isHighlighted() && index.column() == optionColumn) {
            QFont font;
            font.setBold(true);
            return font;
        }
        if (item->rowType == SSHOptionOutlineRowType::group) {
            QFont font;
            font.setWeight(QFont::DemiBold);
            return font;
        }
        return {};
    case optionTypeRole:
        // option is dereferenced only for data rows, and buildGroups() fills it for each one.
        return isOption ? QVariant(int(item->option->type)) : QVariant();
    case candidatesRole:
        return isOption ? item->option->candidateValues.value_or(QStringList()) : QStringList();
    case strictRole:
        return isOption && item->option->strict;
    case rowTypeRole:
        return int(item->rowType);
    case Qt::SizeHintRole:
        // A width of -1 leaves the width to the view. Groups are 30 px tall and every other row is
        // 20 px.
        return QSize(-1, item->rowType == SSHOptionOutlineRowType::group ? groupRowHeight : rowHeight);
    default:
        return {};
    }
}

QVariant SSHOptionsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    if (section == optionColumn)
        return localized("profile.editor.options.column.option");
    if (section == valueColumn)
        return localized("profile.editor.options.column.value");
    return {};
}

Qt::ItemFlags SSHOptionsModel::flags(const QModelIndex &index) const
{
    const auto *item = itemAt(index);
    if (!item)
        return Qt::NoItemFlags;
    // Groups and spacers stay enabled but can be neither selected nor edited.
    if (item->rowType != SSHOptionOutlineRowType::dataRow)
        return Qt::ItemIsEnabled;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    if (index.column() == valueColumn)
        flags |= Qt::ItemIsEditable;
    return flags;
}

} // namespace tarn
