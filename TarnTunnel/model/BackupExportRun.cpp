#include "TarnTunnel/model/BackupExportRun.h"

#include "TarnTunnel/model/BackupFormat.h"
#include "TarnTunnel/model/BackupWorkEnd.h"
#include "TarnTunnel/model/Localized.h"
#include "TarnTunnel/model/Profile.h"

#include <QThreadPool>

#include <algorithm>
#include <atomic>

namespace tarn::backup {

namespace {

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
        , m_document(identifier, version, qsizetype(profiles.size()))
    {
        m_profiles.reserve(profiles.size());
        for (Profile *profile : profiles) {
            if (ostore::Context *context = profile->context())
                m_profiles.push_back({context->weak_from_this(), profile->objectID()});
        }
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
                m_document.add(*profile);
        }
        showStep(formatted(localized("profile.export.progress.entries"), {m_next, total}), m_next, total);
        if (m_next < total) {
            QMetaObject::invokeMethod(this, [this] { buildPart(); }, Qt::QueuedConnection);
            return;
        }
        m_document.finish();
        m_work.begin();
        QThreadPool::globalInstance()->start([this] { write(); });
    }

    // On a worker thread.
    void write()
    {
        const QByteArray &data = m_document.bytes();
        const qint64 total = data.size();
        const auto kilobytes = [](qint64 bytes) { return (bytes + 1023) / 1024; };
        const auto error = BackupModule::writeExportFile(m_path, data, [this, total, &kilobytes](qint64 written) {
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
    ExportDocument m_document;
    qsizetype m_next = 0;
    qsizetype m_part = 1;
    std::unique_ptr<BackupProgress> m_progress;
    bool m_finished = false;
    std::atomic<bool> m_cancelled = false;
    WorkEnd m_work;
};

} // namespace

std::unique_ptr<BackupRun> startExportRun(BackupPanels &panels, const std::vector<Profile *> &profiles, QString path,
                                          QString identifier, QString version, std::function<void()> finished)
{
    auto run = std::make_unique<ExportRun>(panels, profiles, std::move(path), std::move(identifier),
                                           std::move(version), std::move(finished));
    run->start();
    return run;
}

} // namespace tarn::backup
