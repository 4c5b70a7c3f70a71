/*
 * Presents the container's identities as a flat table, from a copy of the entries taken at
 * construction and replaced wholesale on each identitiesChanged inside a model reset, so views
 * drop their old indexes and selections. Cells read named keys from each entry, and the entry's
 * file URL answers under urlRole in every column. url and rowOf search by that URL, so callers can
 * find an entry again after a reload has moved rows.
 */
#include "TarnTunnel/shell/IdentitiesModel.h"

#include "TarnTunnel/model/Localized.h"

namespace tarn {

IdentitiesModel::IdentitiesModel(AppGroupContainer &container, QObject *parent)
    : QAbstractTableModel(parent),
      m_container(container),
      m_entries(container.identities())
{
    connect(&m_container, &AppGroupContainer::identitiesChanged, this, &IdentitiesModel::reload);
}

void IdentitiesModel::reload()
{
    // The reset brackets the swap so attached views never use old row numbers against the new
    // list.
    beginResetModel();
    m_entries = m_container.identities();
    endResetModel();
}

int IdentitiesModel::rowCount(const QModelIndex &parent) const
{
    // A valid parent is a cell, and cells have no children in a flat table.
    return parent.isValid() ? 0 : int(m_entries.size());
}

int IdentitiesModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(columnCount_);
}

QVariant IdentitiesModel::data(const QModelIndex &index, int role) const
{
    // Invalid or out-of-range indexes are rejected before at() reads the row.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid))
        return {};
    const AppGroupContainer::IdentityEntry &e = m_entries.at(index.row());
    // Checked before the role filter and the column switch, so it answers the same in every
    // column.
    if (role == urlRole)
        return e.value(QLatin1String(AppGroupContainer::urlKey));
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
        return {};
    switch (index.column()) {
    case nameColumn: return e.value(QLatin1String(AppGroupContainer::nameKey));
    case kindColumn: return e.value(QLatin1String(AppGroupContainer::typeNameKey));
    case locationColumn: return e.value(QLatin1String(AppGroupContainer::pathKey));
    }
    return {};
}

QVariant IdentitiesModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case nameColumn: return localized("identity.column.name");
    case kindColumn: return localized("identity.column.kind");
    case locationColumn: return localized("identity.column.location");
    }
    return {};
}

QUrl IdentitiesModel::url(int row) const
{
    // The row must be a valid index into the current entries.
    return m_entries.at(row).value(QLatin1String(AppGroupContainer::urlKey)).toUrl();
}

int IdentitiesModel::rowOf(const QUrl &url) const
{
    // Linear search, first match wins; -1 when no entry carries that URL, which callers filter
    // out.
    for (int row = 0; row < m_entries.size(); ++row) {
        if (this->url(row) == url)
            return row;
    }
    return -1;
}

} // namespace tarn
