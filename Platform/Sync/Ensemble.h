#pragma once

#include "Platform/ObjectStore/Context.h"
#include "Platform/ObjectStore/Errors.h"
#include "Platform/ObjectStore/Store.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tarn::sync {

// An object as the facility sees it when it needs its global identifier: its ID and its saved values.
struct ObjectSnapshot
{
    ostore::ObjectID id;
    QHash<QString, ostore::Value> values;

    ostore::Value value(const QString &key) const { return values.value(key); }
};

// The questions the facility asks its owner. Everything but mergeIntoViewContext() and handleDeleech() may be asked
// on a thread other than the main one; allowsSavingMergedChanges() is never asked on the main thread.
class EnsembleDelegate
{
public:
    virtual ~EnsembleDelegate() = default;

    // Whether merged changes may be saved now; "no" keeps the events for the next merge.
    virtual bool allowsSavingMergedChanges(ostore::Context &saving, ostore::Context &repair) = 0;
    // Saving merged changes failed validation; answer true after repairing `repair` to have the save tried again.
    virtual bool repairFailedMerge(ostore::Context &saving, const ostore::ValidationError &error,
                                   ostore::Context &repair) = 0;
    // Merged changes were saved.
    virtual void mergeIntoViewContext(const ostore::SaveNotification &notification) = 0;
    // The facility detached the store by itself (its registration vanished from the folder). On the main thread.
    virtual void handleDeleech(const std::optional<QString> &error) = 0;
    // The global identifier of each object, in order. Called inside a save: it must not touch the store.
    virtual QStringList globalIdentifiers(const std::vector<ObjectSnapshot> &objects) = 0;
};

// An error text, or nothing on success.
using Completion = std::function<void(const std::optional<QString> &error)>;

// Keeps one store in step with other machines through a shared folder. Each recorded save becomes an event file;
// merging applies the other machines' events with per-property last-writer-wins on Lamport stamps, deletes that are
// final, and to-many memberships as elements of their own, so machines that have seen the same files hold the same
// objects. It takes the store's save hook. Operations run one at a time on the facility's own queue and thread;
// their completions run on the main thread. Nothing of it touches the folder on the calling thread.
class Ensemble : public QObject
{
    Q_OBJECT

public:
    Ensemble(const QString &identifier, std::shared_ptr<ostore::Store> store, const QString &cloudRoot,
             EnsembleDelegate *delegate);
    // Gives the store's save hook back and waits for the work already queued.
    ~Ensemble() override;
    // Ends the facility without waiting: the save hook is given back at once, the work already queued still runs
    // (asking no delegate), and the engine goes after it. For owners that must not wait on a folder that may not
    // answer.
    static void release(std::unique_ptr<Ensemble> ensemble);

    const QString &identifier() const;
    const QString &cloudRoot() const;
    // Empty while not leeched. A store that finds another one writing under its identifier (a copied store file)
    // takes a new one, kept in the store file, and sends its data again under it.
    QString storeIdentifier() const;
    bool isLeeched() const;
    // Whether the last leech or merge found the cloud root as a folder; true before the first.
    bool isFolderReachable() const;

    void leech(Completion completion);
    void merge(Completion completion);
    void deleech(Completion completion);

    // A merge writes a baseline and prunes once "events" holds more files than this; covered events older than
    // the grace period go.
    void setBaselineThreshold(int eventFiles);
    void setGracePeriod(std::chrono::seconds grace);
    // Where the facility's diagnostics go (errors only); qWarning by default.
    void setDiagnostics(std::function<void(const QString &)> sink);

Q_SIGNALS:
    // A save of the store has been recorded (main thread).
    void contextSaved();

private:
    struct Engine;
    std::shared_ptr<Engine> d;
};

} // namespace tarn::sync
