#pragma once

#include "TarnTunnel/model/AppGroupContainer.h"

#include <QAbstractTableModel>

namespace tarn {

// The container's identities (private keys and certificates, merged by name) as a table: Name, Kind, Location.
// Reset whenever the container reloads them. Main thread only.
class IdentitiesModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column { nameColumn, kindColumn, locationColumn, columnCount_ };
    // The entry's file (QUrl) under this role in every column.
    static constexpr int urlRole = Qt::UserRole + 1;

    explicit IdentitiesModel(AppGroupContainer &container, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    const AppGroupContainer::IdentityEntry &entry(int row) const { return m_entries.at(row); }
    QUrl url(int row) const;
    // The row of the entry whose file is `url`; -1 when none.
    int rowOf(const QUrl &url) const;

private:
    void reload();

    AppGroupContainer &m_container;
    QList<AppGroupContainer::IdentityEntry> m_entries;
};

} // namespace tarn
