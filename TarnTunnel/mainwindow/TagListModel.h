#pragma once

#include "Platform/ObjectStore/ResultsController.h"
#include "TarnTunnel/mainwindow/ProfileRowText.h"

#include <QAbstractListModel>
#include <QList>
#include <QPointer>
#include <QUuid>

#include <functional>
#include <memory>
#include <vector>

class QWidget;

namespace tarn {

class ProfileStack;
class Tag;

// The answer to a new name typed for `tag`: refused when empty, or when another tag of `context` (the tag's own
// without one) has the lower-cased name in any letter case; else accepted as the lower-cased name (`accepted`).
// Blanks count as a name.
NameValidation validateTagName(const QString &name, const Tag &tag, ostore::Context *context = nullptr);

// The rows of the tag pane over the tags of a stack's view context in the tag order: row 0 stands for every tunnel
// profile, row 1 is an empty spacer (neither selectable nor a drop target), row 2 + i is tag i. Every change of the
// store arrives as row removals, insertions and dataChanged, never as a reset while the rows can follow it.
// Profiles dropped on the root row or a tag row lose or get a tag. Main thread only.
class TagListModel : public QAbstractListModel, private ostore::ResultsControllerDelegate
{
    Q_OBJECT

public:
    enum class RowKind { root, spacer, tag };

    enum Role {
        UUIDRole = Qt::UserRole + 1,
        RowKindRole,
    };

    static constexpr int rootRow = 0;
    static constexpr int spacerRow = 1;
    static constexpr int firstTagRow = 2;

    // Runs the fetch of the controller; throws ostore::StoreError. Tests give one that fails.
    using Fetcher = std::function<void(ostore::ResultsController &)>;

    explicit TagListModel(ProfileStack &stack, QObject *parent = nullptr, Fetcher fetcher = {});
    ~TagListModel() override;

    ostore::Context &context() const;

    // Fetches the tags; a failure is logged and shown, and the rows stay as they are (the two fixed rows at least).
    bool fetch();
    // The widget whose window the model's alerts belong to; none: the whole application.
    void setAlertWidget(QWidget *widget) { m_alertWidget = widget; }

    RowKind kind(int row) const;
    // The tag of a row; none for the root row, the spacer and rows past the end.
    Tag *tagAt(int row) const;
    QUuid uuidAt(int row) const;
    // The row of the tag with this uuid; -1 when none shows.
    int rowOfTag(const QUuid &uuid) const;
    const std::vector<Tag *> &tags() const { return m_tags; }

    // The tag selected in the pane (null for none or the root row): a drop on the root row removes it.
    void setSelectedTag(const QUuid &tag) { m_selectedTag = tag; }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    QStringList mimeTypes() const override;
    Qt::DropActions supportedDropActions() const override;
    // Only a copy of dragged profiles, onto the root row or a tag row itself (row -1 under a valid parent).
    bool canDropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
                         const QModelIndex &parent) const override;
    // On a tag row the profiles get that tag; on the root row they lose the selected tag. True only when something
    // changed and was saved.
    bool dropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
                      const QModelIndex &parent) override;

signals:
    // A store change is about to be applied: the rows still stand as before it.
    void storeChangeBegins();
    // A store change has been applied; `inserted` are the rows it inserted.
    void storeChangeApplied(const QList<int> &inserted);

private:
    void willChangeContent() override;
    void didChangeObject(ostore::ManagedObject *object, const ostore::IndexPath &from, ostore::ResultsChange type,
                         const ostore::IndexPath &to) override;
    void didChangeContent() override;

    std::vector<Tag *> fetchedTags() const;
    QWidget *alertWindow() const;

    ProfileStack &m_stack;
    Fetcher m_fetcher;
    std::unique_ptr<ostore::ResultsController> m_controller;
    std::vector<Tag *> m_tags;
    QUuid m_selectedTag;
    QPointer<QWidget> m_alertWidget;
    // Rows of the batch under way, as the pane numbers them.
    ostore::ResultsChanges m_changes;
};

} // namespace tarn
