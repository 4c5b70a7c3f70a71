#include "TarnTunnel/model/BackupImportRun.h"

#include "CoreDataExt/ContextHelpers.h"
#include "TarnTunnel/model/BackupFormat.h"
#include "TarnTunnel/model/BackupWorkEnd.h"
#include "TarnTunnel/model/Localized.h"
#include "TarnTunnel/model/Profile.h"

#include <QLoggingCategory>

#include <atomic>

#include <malloc.h>

namespace tarn {

namespace {

Q_LOGGING_CATEGORY(lcBackup, "tarn.model.backup")

// Why an import failed: while importing nothing was imported, else the save failed.
QString importFailure(bool saving, const std::exception_ptr &error)
{
    QString reason = QStringLiteral("an unknown error.");
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &failure) {
        reason = QString::fromUtf8(failure.what());
    } catch (...) {
    }
    return (saving ? QStringLiteral("The imported profiles could not be saved: %1")
                   : QStringLiteral("The import stopped, and nothing was imported: %1"))
        .arg(reason);
}

using backup::fileName;
using backup::WorkEnd;

// Only one import at a time: the import state is the run's.
bool importing = false;

// One import under way. Its steps run on a worker context of the store, one part of the entries per step so that
// Cancel is looked at between parts; what the window shows runs on the main thread, where the run lives. Its work
// reaches it by posts addressed to it; it outlives that work (its destruction waits for the work's end).
class ImportRun final : public BackupRun
{
public:
    ImportRun(BackupPanels &panels, ostore::Context &view, QString path, BackupModule::ImportHooks hooks)
        : m_panels(&panels)
        , m_view(view.weak_from_this())
        , m_worker(view.store().newWorkerContext(QStringLiteral("io.tarnssh.import")))
        , m_path(std::move(path))
        , m_hooks(std::move(hooks))
    {
        importing = true;
    }

    ~ImportRun() override
    {
        if (!m_finished) {
            // Given up (its owner went first): nothing is shown or told from now on, and the import stops where it
            // can; a save already under way completes.
            m_panels = nullptr;
            m_hooks = {};
            m_progress.reset();
            int expected = running;
            m_stage.compare_exchange_strong(expected, cancelled);
            m_questionsStopped = true;
        }
        m_work.await();
        // The last step holds the worker context until it has returned; once the queue has run one more (empty)
        // step, the context is this run's alone and ends here, not on its own queue.
        m_worker->performAndWait([] {});
        importing = false;
    }

    bool isFinished() const override { return m_finished; }

    void start()
    {
        m_progress = m_panels->showProgress(formatted(localized("profile.import.progress.title"), {fileName(m_path)}),
                                            [this] { cancel(); });
        showStep(localized("profile.import.progress.reading"), 0, 0, true);
        m_work.begin();
        m_worker->perform([this] { read(); });
    }

private:
    enum Stage { running, saving, cancelled };

    // --- main thread ---

    void cancel()
    {
        int expected = running;
        if (m_stage.compare_exchange_strong(expected, cancelled)) {
            m_questionsStopped = true;
            showStep(localized("profile.backup.progress.cancelling"), 0, 0, false);
        }
    }

    void showStep(const QString &text, qint64 done, qint64 total, bool cancellable)
    {
        if (m_progress)
            m_progress->setStep(text, done, total, cancellable);
    }

    // From the worker: `fn` on the main thread, unless the run has gone by then.
    void post(std::function<void()> fn)
    {
        QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
    }

    // From the worker: the step, unless Cancel has been chosen since.
    void postStep(QString text, qint64 done, qint64 total)
    {
        post([this, text = std::move(text), done, total] {
            if (m_stage != cancelled)
                showStep(text, done, total, m_stage == running);
        });
    }

    // The end, told last: whoever started the run may let go of it from within `finished`.
    void finish(std::optional<QString> error, int imported)
    {
        m_progress.reset();
        m_finished = true;
        importing = false;
        BackupPanels *panels = std::exchange(m_panels, nullptr);
        const auto finished = std::exchange(m_hooks.finished, nullptr);
        m_hooks.added = nullptr;
        if (!panels)
            return;
        if (error)
            panels->showError(*error);
        else if (m_stage != cancelled)
            panels->showImportResult(imported >= 1, BackupModule::importResultMessage(imported),
                                     BackupModule::importResultInformativeText(importState()));
        if (finished)
            finished(!error && m_stage != cancelled && imported >= 1);
    }

    // From the worker, as its last step.
    void postFinish(std::optional<QString> error, int imported)
    {
        post([this, error = std::move(error), imported] { finish(error, imported); });
        m_work.end();
    }

    // The saved profiles reach the window's context a part per turn of the main loop; the result alert follows
    // once all have.
    void awaitMerge(int imported)
    {
        const auto view = m_view.lock();
        const size_t pending = view ? view->pendingMergeCount() : 0;
        if (pending == 0)
            return finish(std::nullopt, imported);
        m_mergeTotal = std::max(m_mergeTotal, pending);
        showStep(localized("profile.import.progress.saved"), qint64(m_mergeTotal - pending), qint64(m_mergeTotal),
                 false);
        QMetaObject::invokeMethod(this, [this, imported] { awaitMerge(imported); }, Qt::QueuedConnection);
    }

    // --- worker ---

    void read()
    {
        if (m_stage == cancelled)
            return postFinish(std::nullopt, 0);
        const BackupModule::ReadResult read = BackupModule::readImportFile(m_path);
        if (!read.entries)
            return postFinish(read.error, 0);
        if (read.entries->isEmpty())
            return postFinish(formatted(localized("profile.import.empty-list.message"), {fileName(m_path)}), 0);
        resetImportState();
        m_import.emplace(*m_worker, *read.entries, &m_questionsStopped);
        m_part = int(BackupModule::partSize(m_import->total()));
        next();
    }

    void next()
    {
        postStep(formatted(localized("profile.import.progress.entries"), {m_import->done(), m_import->total()}),
                 m_import->done(), m_import->total());
        m_worker->perform([this] { importPart(); });
    }

    void importPart()
    {
        if (m_stage == cancelled)
            return drop(std::nullopt);
        bool more = false;
        try {
            more = m_import->importNext(m_part);
        } catch (...) {
            // A question refused once the run was cancelled stops the import too: no error then.
            return drop(m_stage == cancelled ? std::nullopt
                                             : std::optional(importFailure(false, std::current_exception())));
        }
        if (more)
            return next();
        postStep(formatted(localized("profile.import.progress.entries"), {m_import->total(), m_import->total()}),
                 m_import->total(), m_import->total());
        int expected = running;
        // From here on the import goes through: the save cannot be taken back.
        if (!m_stage.compare_exchange_strong(expected, saving))
            return drop(std::nullopt);
        const int imported = m_import->imported();
        QSet<QUuid> added;
        for (ostore::ManagedObject *object : m_worker->registeredObjects()) {
            if (object->isInserted() && object->entity().name() == Profile::entityName())
                added.insert(static_cast<Profile *>(object)->uuid());
        }
        // Told before the save, whose note to the window's context follows.
        post([this, added = std::move(added)] {
            if (m_hooks.added)
                m_hooks.added(added);
        });
        post([this, imported] {
            showStep(formatted(localized("profile.import.progress.saving"), {imported}), 0, 0, false);
        });
        try {
            coredata::saveIfChanged(*m_worker);
        } catch (...) {
            return drop(importFailure(true, std::current_exception()));
        }
        m_import.reset();
        m_worker->reset();
        // Here, before the work's end: the window's context takes the save in parts meanwhile.
        releaseFreedPages();
        // Posted after the store's own note of the save to the window's context.
        post([this, imported] { awaitMerge(imported); });
        m_work.end();
    }

    // Ends without a save: what the parts imported is dropped, the store stays as it was.
    void drop(std::optional<QString> error)
    {
        if (error)
            qCWarning(lcBackup).noquote() << *error;
        m_import.reset();
        m_worker->rollback();
        m_worker->reset();
        releaseFreedPages();
        postFinish(std::move(error), 0);
    }

    // The import's transient values (the file's document, the worker's objects) are freed by now, on this thread's
    // heap; the allocator keeps their pages unless told to give them back. Here, not on the main thread: handing
    // back the pages of 100,000 imported profiles takes about a second.
    static void releaseFreedPages()
    {
        malloc_trim(0);
    }

    BackupPanels *m_panels;
    std::weak_ptr<ostore::Context> m_view;
    size_t m_mergeTotal = 0;
    std::shared_ptr<ostore::Context> m_worker;
    const QString m_path;
    BackupModule::ImportHooks m_hooks;
    std::unique_ptr<BackupProgress> m_progress;
    bool m_finished = false;
    std::atomic<int> m_stage = running;
    // Set on the main thread once the run is cancelled: the question about a duplicate is then no longer asked.
    std::atomic<bool> m_questionsStopped = false;
    WorkEnd m_work;
    // The worker's.
    std::optional<ProfileEntriesImport> m_import;
    int m_part = 1;
};

} // namespace

namespace backup {

bool mayStartImport()
{
    if (importing) {
        qCWarning(lcBackup) << "An import is under way already; the new one is not started.";
        return false;
    }
    return true;
}

std::unique_ptr<BackupRun> startImportRun(BackupPanels &panels, ostore::Context &view, QString path,
                                          BackupModule::ImportHooks hooks)
{
    auto run = std::make_unique<ImportRun>(panels, view, std::move(path), std::move(hooks));
    run->start();
    return run;
}

} // namespace backup

} // namespace tarn
