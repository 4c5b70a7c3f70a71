#include "TarnTunnel/model/BackupModule.h"

#include "CoreDataExt/ContextHelpers.h"
#include "Misc/Bundle.h"
#include "Misc/JsonWriter.h"
#include "Misc/WriteFailure.h"
#include "TarnTunnel/model/Localized.h"
#include "TarnTunnel/model/Profile.h"
#include "TarnTunnel/model/ProfileJSON.h"
#include "TarnTunnel/model/ProfileStack.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QThreadPool>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>

#include <malloc.h>

namespace tarn {

namespace {

Q_LOGGING_CATEGORY(lcBackup, "tarn.model.backup")

QString fileName(const QString &path)
{
    return QFileInfo(path).fileName();
}

// How many refused entries the closing alert names with their reasons; the log has them all.
constexpr qsizetype shownProblems = 5;

// The export file is written in parts of this size, Cancel looked at between them.
constexpr qint64 writePart = qint64(1) << 20;

// The document's head up to the opening of "profiles".
void beginDocument(JsonWriter &writer, const QString &identifier, const QString &version)
{
    writer.beginObject();
    writer.key(QStringLiteral("appID"));
    writer.value(identifier);
    writer.key(QStringLiteral("appVersion"));
    writer.value(version);
    writer.key(QStringLiteral("profiles"));
    writer.beginArray();
}

void endDocument(JsonWriter &writer)
{
    writer.endArray();
    writer.endObject();
    writer.endDocument();
}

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

// Whether a run's work on other threads is over. The last step of the work says so after its last post to the run,
// so the run, which outlives its work, never meets a step that is still going.
class WorkEnd
{
public:
    void begin()
    {
        const std::lock_guard lock(m_mutex);
        m_over = false;
    }
    void end()
    {
        const std::lock_guard lock(m_mutex);
        m_over = true;
        m_changed.notify_all();
    }
    // Returns once the work is over. The main queue's work runs meanwhile (never the run's own posts): a step may be
    // waiting for the main thread, for a question about a duplicate.
    void await()
    {
        std::unique_lock lock(m_mutex);
        while (!m_over) {
            lock.unlock();
            if (QCoreApplication *app = QCoreApplication::instance())
                QCoreApplication::sendPostedEvents(app, QEvent::MetaCall);
            lock.lock();
            m_changed.wait_for(lock, std::chrono::milliseconds(5), [this] { return m_over; });
        }
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_over = true;
};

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

// One export under way: the document is built on the main thread one part of the profiles per turn of the main
// loop (the profiles are the window's objects), then written on a worker thread one part of the file at a time. The
// writer reaches the run by posts addressed to it; the run outlives the writer.
class ExportRun final : public BackupRun
{
public:
    ExportRun(BackupPanels &panels, const std::vector<Profile *> &profiles, QString path, QString identifier,
              QString version, std::function<void()> finished)
        : m_panels(&panels)
        , m_path(std::move(path))
        , m_finishedHook(std::move(finished))
        , m_writer(m_data)
    {
        m_profiles.reserve(profiles.size());
        for (Profile *profile : profiles) {
            if (ostore::Context *context = profile->context())
                m_profiles.push_back({context->weak_from_this(), profile->objectID()});
        }
        m_data.reserve(qsizetype(profiles.size()) * 1536 + 128);
        beginDocument(m_writer, identifier, version);
        m_part = BackupModule::partSize(qsizetype(m_profiles.size()));
    }

    ~ExportRun() override
    {
        if (!m_finished) {
            // Given up: the writer stops at its next part, and leaves no file behind.
            m_panels = nullptr;
            m_finishedHook = nullptr;
            m_progress.reset();
            m_cancelled = true;
        }
        m_work.await();
    }

    bool isFinished() const override { return m_finished; }

    void start()
    {
        m_progress = m_panels->showProgress(formatted(localized("profile.export.progress.title"), {fileName(m_path)}),
                                            [this] { cancel(); });
        buildPart();
    }

private:
    void cancel()
    {
        if (m_cancelled.exchange(true) || !m_progress)
            return;
        m_progress->setStep(localized("profile.backup.progress.cancelling"), 0, 0, false);
    }

    void showStep(const QString &text, qint64 done, qint64 total)
    {
        if (m_progress && !m_cancelled)
            m_progress->setStep(text, done, total, true);
    }

    void buildPart()
    {
        if (m_cancelled)
            return finish(std::nullopt);
        const qsizetype total = qsizetype(m_profiles.size());
        const qsizetype end = std::min(total, m_next + m_part);
        for (; m_next < end; ++m_next) {
            const auto &[context, id] = m_profiles[size_t(m_next)];
            // A profile deleted since the export began is left out.
            const auto owner = context.lock();
            auto *profile = owner ? static_cast<Profile *>(owner->registeredObject(id)) : nullptr;
            if (profile && !profile->isDeleted())
                writeExportJSON(*profile, m_writer);
        }
        showStep(formatted(localized("profile.export.progress.entries"), {m_next, total}), m_next, total);
        if (m_next < total) {
            QMetaObject::invokeMethod(this, [this] { buildPart(); }, Qt::QueuedConnection);
            return;
        }
        endDocument(m_writer);
        m_work.begin();
        QThreadPool::globalInstance()->start([this] { write(); });
    }

    // On a worker thread.
    void write()
    {
        const qint64 total = m_data.size();
        const auto kilobytes = [](qint64 bytes) { return (bytes + 1023) / 1024; };
        const auto error = BackupModule::writeExportFile(m_path, m_data, [this, total, &kilobytes](qint64 written) {
            if (m_cancelled)
                return false;
            QMetaObject::invokeMethod(
                this,
                [this, written, total, kilobytes] {
                    showStep(formatted(localized("profile.export.progress.writing"),
                                       {kilobytes(written), kilobytes(total)}),
                             written, total);
                },
                Qt::QueuedConnection);
            return true;
        });
        QMetaObject::invokeMethod(this, [this, error] { finish(error); }, Qt::QueuedConnection);
        m_work.end();
    }

    // The end, told last: whoever started the run may let go of it from within `finished`.
    void finish(const std::optional<QString> &error)
    {
        m_progress.reset();
        m_finished = true;
        BackupPanels *panels = std::exchange(m_panels, nullptr);
        const auto finished = std::exchange(m_finishedHook, nullptr);
        if (panels && error && !m_cancelled)
            panels->showError(*error);
        if (finished)
            finished();
    }

    BackupPanels *m_panels;
    const QString m_path;
    std::function<void()> m_finishedHook;
    std::vector<std::pair<std::weak_ptr<ostore::Context>, ostore::ObjectID>> m_profiles;
    QByteArray m_data;
    JsonWriter m_writer;
    qsizetype m_next = 0;
    qsizetype m_part = 1;
    std::unique_ptr<BackupProgress> m_progress;
    bool m_finished = false;
    std::atomic<bool> m_cancelled = false;
    WorkEnd m_work;
};

} // namespace

BackupModule &BackupModule::shared()
{
    static BackupModule module;
    return module;
}

const QStringList &BackupModule::importFileExtensions()
{
    static const QStringList extensions{QStringLiteral("json"), QStringLiteral("txt"), QLatin1String(fileExtension)};
    return extensions;
}

QString BackupModule::proposedFileName(const QDateTime &when)
{
    return when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

std::optional<QByteArray> BackupModule::exportDocument(const std::vector<Profile *> &profiles)
{
    const Bundle bundle = Bundle::main();
    const auto version = bundle.bundleVersion();
    const auto identifier = bundle.bundleIdentifier();
    if (!version || !identifier)
        return std::nullopt;
    // Written as it goes: a tree of JSON values for thousands of profiles cost four times the writing.
    QByteArray data;
    data.reserve(qsizetype(profiles.size()) * 1536 + 128);
    JsonWriter writer(data);
    beginDocument(writer, *identifier, *version);
    for (const Profile *profile : profiles)
        writeExportJSON(*profile, writer);
    endDocument(writer);
    return data;
}

std::optional<QString> BackupModule::writeExportFile(const QString &path, const QByteArray &data,
                                                     const std::function<bool(qint64 written)> &carryOn)
{
    QSaveFile file(path);
    // The device's own text for a failed write is often "Unknown error": the system's reason, taken right after
    // the call that failed, says what the user can do about it.
    const auto failed = [&] {
        const int error = errno;
        return formatted(localized("profile.export.write-failed"),
                         {fileName(path), error ? writeFailureReason(error) : file.errorString()});
    };
    errno = 0;
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return failed();
    for (qint64 written = 0; written < data.size();) {
        if (carryOn && !carryOn(written)) {
            file.cancelWriting();
            return std::nullopt;
        }
        const qint64 part = std::min(writePart, data.size() - written);
        errno = 0;
        if (file.write(data.constData() + written, part) != part)
            return failed();
        written += part;
    }
    if (carryOn && !carryOn(data.size())) {
        file.cancelWriting();
        return std::nullopt;
    }
    errno = 0;
    if (!file.commit())
        return failed();
    return std::nullopt;
}

BackupModule::ReadResult BackupModule::readImportFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {std::nullopt, QStringLiteral("The file “%1” could not be read: %2").arg(fileName(path), file.errorString())};
    const QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return {std::nullopt, QStringLiteral("The file “%1” could not be read: %2").arg(fileName(path), file.errorString())};

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(data, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return {std::nullopt, QStringLiteral("The file “%1” is not valid JSON: %2 at offset %3.")
                                  .arg(fileName(path), parseError.errorString())
                                  .arg(parseError.offset)};
    if (document.isArray())
        return {document.array(), {}};
    const QJsonObject root = document.object();
    for (const QString &key : {QStringLiteral("hosts"), QStringLiteral("profiles")}) {
        const QJsonValue entries = root.value(key);
        if (entries.isArray())
            return {entries.toArray(), {}};
    }
    return {std::nullopt, formatted(localized("profile.import.no-list.message"), {fileName(path)})};
}

BackupModule::ImportOutcome BackupModule::importEntries(ostore::Context &context, const QJsonArray &entries)
{
    ImportOutcome outcome;
    context.performAndWait([&] {
        resetImportState();
        // Half an import is worse than none: the entries after an error would be lost without a word.
        bool saving = false;
        try {
            outcome.imported = importProfileEntries(context, entries);
            saving = true;
            coredata::saveIfChanged(context);
            return;
        } catch (...) {
            outcome.error = importFailure(saving, std::current_exception());
        }
        context.rollback();
        outcome.imported = 0;
        qCWarning(lcBackup).noquote() << *outcome.error;
    });
    return outcome;
}

qsizetype BackupModule::partSize(qsizetype total)
{
    return std::clamp<qsizetype>(total / 50, 50, 2000);
}

QString BackupModule::importResultMessage(int imported)
{
    return imported >= 1 ? localized("profile.import.succeed.message") : localized("profile.import.failure.message");
}

QString BackupModule::importResultInformativeText(const ImportState &state)
{
    const QString separator = localized("common.punctuation.comma") + u' ';
    QString text = counted(state.added, "profile.import.added.message", "profile.import.added.message.plural");
    if (state.replaced > 0)
        text += separator
                + counted(state.replaced, "profile.import.replaced.message", "profile.import.replaced.message.plural");
    if (state.skipped > 0)
        text += separator
                + counted(state.skipped, "profile.import.skipped.message", "profile.import.skipped.message.plural");
    text += localized("common.punctuation.period");
    if (!state.problems.isEmpty())
        text += u"\n\n" + state.problems.mid(0, shownProblems).join(u'\n');
    if (state.problems.size() > shownProblems)
        text += u"\n…";
    return text;
}

std::unique_ptr<BackupRun> BackupModule::startExport(const std::vector<Profile *> &profiles, BackupPanels &panels,
                                                     std::function<void()> finished) const
{
    const Bundle bundle = Bundle::main();
    const auto version = bundle.bundleVersion();
    const auto identifier = bundle.bundleIdentifier();
    if (!version || !identifier)
        return nullptr;
    const auto path = panels.chooseExportFile(proposedFileName());
    if (!path)
        return nullptr;
    auto run = std::make_unique<ExportRun>(panels, profiles, *path, *identifier, *version, std::move(finished));
    run->start();
    return run;
}

std::unique_ptr<BackupRun> BackupModule::startImport(BackupPanels &panels, ostore::Context *context,
                                                     ImportHooks hooks) const
{
    if (importing) {
        qCWarning(lcBackup) << "An import is under way already; the new one is not started.";
        return nullptr;
    }
    const auto path = panels.chooseImportFile();
    if (!path)
        return nullptr;
    auto run = std::make_unique<ImportRun>(panels, contextOrView(context), *path, std::move(hooks));
    run->start();
    return run;
}

} // namespace tarn
