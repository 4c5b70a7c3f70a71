// libFuzzer target for the import of a backup file: the input is written as the file, read and imported into a
// store holding one profile that entries can name by its uuid. The duplicate question gets fixed answers in turn.
// After each input the import must have saved or rolled back everything, counted no more profiles than entries, and
// left the stored profile alone when the import or its save failed; then the store goes back to that one profile.
#include "CoreDataExt/ContextHelpers.h"
#include "TarnTunnel/model/BackupModule.h"
#include "TarnTunnel/model/Paths.h"
#include "TarnTunnel/model/Profile.h"
#include "TarnTunnel/model/ProfileStack.h"
#include "TarnTunnel/model/Tag.h"
#include "tests/TarnTunnel/model/BackupRuns.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

using namespace tarn;

namespace {

constexpr char seedUUID[] = "6f1c2a3e-0000-4000-8000-000000000001";
constexpr char seedDocument[] = R"([{"uuid":"6f1c2a3e-0000-4000-8000-000000000001","name":"seed","address":"seed.example.org",
"tags":["work"],"forwardings":[{"type":"local","bindPort":8080,"targetAddress":"localhost","targetPort":80}]}])";

struct Answer
{
    int code;
    bool applyToAll;
};
constexpr Answer answers[] = {{ImportingAlert::replace, false},
                              {ImportingAlert::keepBoth, false},
                              {ImportingAlert::skip, true}};
std::size_t nextAnswer = 0;

class FixedAlert : public ImportingAlert
{
public:
    int runModal(const QString &) override
    {
        m_answer = answers[nextAnswer++ % std::size(answers)];
        return m_answer.code;
    }
    bool applyToAll() const override { return m_answer.applyToAll; }

private:
    Answer m_answer{ImportingAlert::skip, false};
};

struct Harness
{
    Harness()
    {
        Paths::setOverrideRoot(root.path());
        setImportingAlertFactory([] { return std::make_unique<FixedAlert>(); });
        stack = std::make_unique<ProfileStack>(root.filePath(QStringLiteral("TarnSSH.sqlite")));
        file = root.filePath(QStringLiteral("input.tarnssh"));
        seed();
    }

    ostore::Context &context() { return stack->viewContext(); }

    void seed()
    {
        const auto outcome = test::importEntries(context(), QJsonDocument::fromJson(seedDocument).array());
        if (outcome.imported != 1 || outcome.error)
            std::abort();
    }

    // Only the seed profile, unchanged, is stored.
    bool holdsOnlyTheSeed()
    {
        const auto all = coredata::fetchAll<Profile>(context(), ostore::Predicate::True());
        return all.size() == 1 && all.front()->uuid() == QUuid::fromString(QLatin1String(seedUUID))
               && all.front()->name() == QLatin1String("seed");
    }

    void clear()
    {
        for (Profile *profile : coredata::fetchAll<Profile>(context(), ostore::Predicate::True()))
            context().deleteObject(profile);
        for (Tag *tag : coredata::fetchAll<Tag>(context(), ostore::Predicate::True()))
            context().deleteObject(tag);
        context().save();
        seed();
    }

    QTemporaryDir root;
    std::unique_ptr<ProfileStack> stack;
    QString file;
};

Harness *harness = nullptr;

// The import's own warnings (a bad entry, a failed save) are expected here by the thousand.
void quietMessages(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtCriticalMsg || type == QtFatalMsg)
        std::fprintf(stderr, "%s\n", qPrintable(message));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    qInstallMessageHandler(quietMessages);
    static QCoreApplication app(*argc, *argv);
    static Harness shared;
    harness = &shared;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    {
        QFile out(harness->file);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        out.write(reinterpret_cast<const char *>(data), qint64(size));
    }
    nextAnswer = 0;
    const auto read = BackupModule::readImportFile(harness->file);
    if (!read.entries) {
        if (!harness->holdsOnlyTheSeed())
            std::abort();
        return 0;
    }
    const auto outcome = test::importFile(harness->context(), harness->file);
    if (harness->context().hasChanges() || outcome.imported < 0 || outcome.imported > read.entries->size())
        std::abort();
    if (outcome.error && (outcome.imported != 0 || !harness->holdsOnlyTheSeed()))
        std::abort();
    harness->clear();
    return 0;
}
