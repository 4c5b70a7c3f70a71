#pragma once

#include "Platform/ObjectStore/Context.h"
#include "Platform/ObjectStore/FetchRequest.h"

#include <QString>

#include <optional>
#include <vector>

namespace tarn::ostore {

struct IndexPath
{
    int section = -1;
    int row = -1;

    bool isValid() const { return section >= 0 && row >= 0; }
    friend bool operator==(const IndexPath &a, const IndexPath &b) { return a.section == b.section && a.row == b.row; }
};

struct ResultsSection
{
    QString name; // the section key's text ("1"/"0" for a Boolean); empty without a section key
    std::vector<ManagedObject *> objects;
};

enum class ResultsChange { Insert = 1, Delete = 2, Move = 3, Update = 4 };

// Told about every change of a controller's results, framed by willChangeContent()/didChangeContent(): first the
// sections that come and go, then the objects (deletes with their old path, inserts with their new one, moves with
// both, updates with both).
class ResultsControllerDelegate
{
public:
    virtual ~ResultsControllerDelegate() = default;
    virtual void willChangeContent() {}
    virtual void didChangeSection(const ResultsSection &, int, ResultsChange) {}
    virtual void didChangeObject(ManagedObject *, const IndexPath &, ResultsChange, const IndexPath &) {}
    virtual void didChangeContent() {}
};

// One change of a controller's results as the paths it deletes, inserts and updates, gathered from a delegate's
// didChangeObject() calls: a move is a deletion at its old path and an insertion at its new one, an update keeps the
// old path (where the row stands until the change is applied), and a path that is not valid is left out.
struct ResultsChanges
{
    struct Entry
    {
        ManagedObject *object;
        IndexPath path;
    };
    std::vector<Entry> deleted;
    std::vector<Entry> inserted;
    std::vector<Entry> updated;

    void clear();
    void record(ManagedObject *object, const IndexPath &from, ResultsChange type, const IndexPath &to);
    // The rows of `entries` (for results without sections), each moved by `offset`.
    static std::vector<int> rows(const std::vector<Entry> &entries, int offset = 0);
};

// The sorted, optionally sectioned results of a fetch request that follow the changes of their context (its own
// edits, saves and merged saves of other contexts) once fetched. A change places only the objects it concerns (the
// changed ones and those they relate to); the fetch runs whole again for changes too large to place one by one.
// When the sort reads only the entity's own attributes, a controller that fetches again (a search, with another
// predicate at each keystroke) from then on also keeps every object of the entity in that order, so that the next
// performFetch() filters it instead of sorting again; one fetched once sorts only what it lists. The context must
// outlive the controller; after the context's reset() the controller must fetch again, and until then it lists the
// destroyed objects and leaves the context's changes alone.
class ResultsController
{
public:
    ResultsController(Context &context, FetchRequest request, QString sectionKeyPath = {});

    Context &context() const { return m_context; }
    FetchRequest &fetchRequest() { return m_request; }
    const QString &sectionKeyPath() const { return m_sectionKey; }
    void setDelegate(ResultsControllerDelegate *delegate) { m_delegate = delegate; }

    // Runs the fetch again (with the request as it is now) and starts following the context; throws StoreError.
    void performFetch();
    bool hasFetched() const { return m_fetched; }

    const std::vector<ResultsSection> &sections() const { return m_sections; }
    std::vector<ManagedObject *> fetchedObjects() const;
    ManagedObject *objectAt(const IndexPath &path) const;
    IndexPath indexPathOf(const ManagedObject *object) const; // invalid when absent

private:
    // Where an object was listed before a change and where it is listed after it (invalid: not listed).
    struct Placement
    {
        ManagedObject *object;
        IndexPath from;
        IndexPath to;
    };

    std::vector<ResultsSection> compute();
    std::vector<ResultsSection> sectioned(const std::vector<ManagedObject *> &objects) const;
    void contextChanged(const ChangeSet &changes);
    // Whether the request's whole order can be kept: sorted by stored attributes of the entity, not limited.
    bool canKeepOrder() const;
    // Brings the kept order up to date (made anew when missing or sorted otherwise); false when it cannot be kept.
    bool refreshOrder();
    // Places `objects` in the kept order again.
    void reorder(const std::vector<ManagedObject *> &objects);
    // The objects of the request's entity that a change may have moved in or out of the results, or nullopt when
    // the change must be followed by a whole fetch.
    std::optional<std::vector<ManagedObject *>> concernedObjects(const ChangeSet &changes) const;
    // Places `objects` (removed, listed again, moved) in a copy of the results; nullopt when that cannot be done
    // one by one and a whole fetch must run.
    std::optional<std::vector<ResultsSection>> placeObjects(const std::vector<ManagedObject *> &objects,
                                                            std::vector<Placement> &placements) const;
    bool isListed(ManagedObject *object) const;
    QString sectionOf(const ManagedObject &object) const;
    void noteUnsaved();

    Context &m_context;
    FetchRequest m_request;
    QString m_sectionKey;
    ResultsControllerDelegate *m_delegate = nullptr;
    std::vector<ResultsSection> m_sections;
    bool m_fetched = false;
    quint64 m_resets = 0; // the context's resetCount() at the last fetch
    // Listed objects that were unsaved inserts when placed. Among objects the descriptors cannot tell apart a fetch
    // lists the saved ones before the unsaved inserts, so a save may move them.
    std::vector<ManagedObject *> m_unsaved;
    // Every object of the entity in the order of m_orderedBy (when m_ordered), and its unsaved inserts.
    std::vector<ManagedObject *> m_order;
    std::vector<ManagedObject *> m_unsavedInOrder;
    std::vector<SortDescriptor> m_orderedBy;
    QString m_orderedEntity;
    bool m_ordered = false;
    Subscription m_subscription;
};

} // namespace tarn::ostore
