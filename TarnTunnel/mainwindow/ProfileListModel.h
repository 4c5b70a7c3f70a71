#pragma once

#include "Platform/ObjectStore/ResultsController.h"

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace tarn {

class NextTurnCall;
class Profile;
class ProfileStack;
class SessionContainer;

// The rows of the profile list over a sectioned results controller on a stack's view context: per section one
// header row, then its profiles (Pinned first, then Unpinned; either may be missing). Every change of the store
// arrives as row removals and insertions and dataChanged worked out from the section counts as they stood when the
// change began, never as a reset; only a refetch resets. Main thread only.
class ProfileListModel : public QAbstractListModel, private ostore::ResultsControllerDelegate
{
    Q_OBJECT

public:
    enum class RowKind { item, pinnedHeader, unpinnedHeader, hiddenHeader };

    enum Role {
        NameRole = Qt::DisplayRole, // also Qt::EditRole
        StateImageRole = Qt::DecorationRole,
        HostNotationRole = Qt::UserRole + 1,
        TagsRole,
        HasTagRole,
        UUIDRole,
        RowKindRole,
    };

    // Runs a fetch of the controller with a predicate; throws ostore::StoreError. Tests give one that fails.
    using Fetcher = std::function<void(ostore::ResultsController &, const std::optional<ostore::Predicate> &)>;

    ProfileListModel(ProfileStack &stack, SessionContainer &sessions, QObject *parent = nullptr, Fetcher fetcher = {});
    ~ProfileListModel() override;

    // Row arithmetic over section counts: the header of section s sits after every earlier section and its header;
    // a section past the end gives the total number of rows.
    static int headerRow(const std::vector<int> &counts, int section);
    static int tableRow(const std::vector<int> &counts, const ostore::IndexPath &path);
    // (section, row within it: 0 for the header, k for item k - 1); (0, 0) for a row past the end.
    static std::pair<int, int> sectionAndRow(const std::vector<int> &counts, int row);

    ostore::Context &context() const;
    ostore::ResultsController &controller() { return *m_controller; }

    // Fetches with `predicate` (the tunnel predicate for none); a failure shows its alert and keeps the rows as they
    // are. True on success, after which the model was reset.
    bool refetch(const std::optional<ostore::Predicate> &predicate);

    // The item counts of the sections as the rows show them.
    const std::vector<int> &sectionCounts() const { return m_counts; }
    RowKind kind(int row) const;
    bool isHeader(int row) const;
    Profile *profileAt(int row) const;
    QUuid uuidAt(int row) const;
    int rowOfProfile(const QUuid &uuid) const;
    // Every profile the list holds, in row order.
    std::vector<Profile *> profiles() const;
    Profile *firstProfile() const;
    QModelIndex indexOfProfile(const QUuid &uuid) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Drag and drop: profiles travel as ProfilesMime; a drop is handed to the drop handler (the list's paste).
    QStringList mimeTypes() const override;
    QMimeData *mimeData(const QModelIndexList &indexes) const override;
    Qt::DropActions supportedDragActions() const override;
    Qt::DropActions supportedDropActions() const override;
    bool canDropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
                         const QModelIndex &parent) const override;
    bool dropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
                      const QModelIndex &parent) override;

    // A drag that began in the list's own view is going on: its drop is refused.
    void setDragging(bool dragging) { m_dragging = dragging; }
    void setDropHandler(std::function<bool(const QMimeData &)> handler) { m_dropHandler = std::move(handler); }

signals:
    // A store change is about to be applied: the rows still stand as before it.
    void storeChangeBegins();
    // A store change is about to remove rows `first` to `last`, which still stand.
    void storeChangeRemoves(int first, int last);
    // A store change has been applied; `inserted` are the rows it inserted.
    void storeChangeApplied(const QList<int> &inserted);

private:
    struct Row
    {
        ostore::ManagedObject *object = nullptr; // none for a header
        QString sectionName;                     // a header's
        // Read once, when first asked: reading 10,000 uuids up front costs a refetch milliseconds.
        mutable std::optional<QUuid> uuid;
    };
    static QUuid uuidOf(const Row &row);
    using ObjectChange = ostore::ResultsChanges::Entry;

    void willChangeContent() override;
    void didChangeSection(const ostore::ResultsSection &section, int index, ostore::ResultsChange type) override;
    void didChangeObject(ostore::ManagedObject *object, const ostore::IndexPath &from, ostore::ResultsChange type,
                         const ostore::IndexPath &to) override;
    void didChangeContent() override;

    void rebuildRows();
    std::vector<Row> rowsOfController() const;
    bool rowsMatchController() const;
    // Puts the rows in the controller's order without a reset, should a batch have left them otherwise.
    void repairOrder();
    void sessionChanged(const QUuid &uuid);
    void updateSessionRows();
    RowKind headerKind(const Row &row) const;
    // Runs of consecutive rows a change removes or inserts, each told as one removal or insertion.
    void removeRun(const ostore::IndexPath &first, int count);
    void insertRun(const std::vector<ObjectChange>::const_iterator &first, int count, QList<int> &inserted);
    // Between these the rows are m_rows followed by what is left of m_unplaced, so that a change's runs, inserted
    // from the top, each move only the rows before them once instead of every row after them.
    void beginPlacing();
    void endPlacing();
    int rowTotal() const { return int(m_rows.size() + m_unplaced.size() - m_unplacedFrom); }
    const Row &rowAt(int row) const
    {
        return size_t(row) < m_rows.size() ? m_rows[size_t(row)]
                                           : m_unplaced[m_unplacedFrom + size_t(row) - m_rows.size()];
    }
    void rowsMoved() { m_rowIndex.reset(); }

    ProfileStack &m_stack;
    SessionContainer &m_sessions;
    Fetcher m_fetcher;
    std::unique_ptr<ostore::ResultsController> m_controller;
    std::vector<Row> m_rows;
    std::vector<Row> m_unplaced;
    size_t m_unplacedFrom = 0;
    // The row of each listed profile by uuid, made again on the first lookup after rows moved: finding the rows of
    // a selection of thousands after a change would otherwise walk the list once per profile.
    mutable std::optional<QHash<QUuid, int>> m_rowIndex;
    std::vector<int> m_counts;        // lastSectionInfo: adjusted while a change is applied
    std::vector<QString> m_sectionNames;
    ostore::ResultsChanges m_changes;
    std::vector<int> m_deletedSections;
    std::vector<std::pair<int, QString>> m_insertedSections;
    bool m_dragging = false;
    // Profiles whose session changed while the row index was to be made again; their rows are told next turn.
    QList<QUuid> m_sessionRows;
    NextTurnCall *m_sessionRowsUpdate = nullptr;
    std::function<bool(const QMimeData &)> m_dropHandler;
};

} // namespace tarn
