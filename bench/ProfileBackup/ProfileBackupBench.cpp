// Goals: export of 10,000 profiles <= 0.2 s, import of them <= 1 s.
#include "TarnTunnel/model/BackupModule.h"
#include "bench/support/ProfileLibrary.h"
#include "TarnTunnel/model/Forwarding.h"
#include "TarnTunnel/model/Paths.h"
#include "TarnTunnel/model/Profile.h"
#include "TarnTunnel/model/ProfileStack.h"
#include "TarnTunnel/model/Tag.h"

#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include <cstdlib>
#include <memory>

using namespace tarn;

namespace {

constexpr int kProfiles = 10000;

// Every duplicate is replaced, asked once.
class ReplaceAll : public ImportingAlert
{
public:
    int runModal(const QString &) override { return ImportingAlert::replace; }
    bool applyToAll() const override { return true; }
};

// The application's folders under a temporary root, and a store holding the library the export reads.
struct Library
{
    Library()
    {
        Paths::setOverrideRoot(root.path());
        setImportingAlertFactory([] { return std::make_unique<ReplaceAll>(); });
        stack = std::make_unique<ProfileStack>(root.filePath(QStringLiteral("library.sqlite")));
        ostore::Context &context = stack->viewContext();
        bench::fillProfileLibrary(context, kProfiles);
        profiles = *Profile::allTunnels(&context);
        file = root.filePath(QStringLiteral("backup.tarnssh"));
        if (BackupModule::writeExportFile(file, *BackupModule::exportDocument(profiles)))
            std::abort();
    }

    QTemporaryDir root;
    std::unique_ptr<ProfileStack> stack;
    std::vector<Profile *> profiles;
    QString file;
};

Library &library()
{
    static Library shared;
    return shared;
}

void BM_Export(benchmark::State &state)
{
    Library &lib = library();
    const QString path = lib.root.filePath(QStringLiteral("export.tarnssh"));
    for (auto _ : state) {
        const auto data = BackupModule::exportDocument(lib.profiles);
        if (!data || BackupModule::writeExportFile(path, *data)) {
            state.SkipWithError("the export failed");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * kProfiles);
}
BENCHMARK(BM_Export)->Unit(benchmark::kMillisecond)->UseRealTime();

// Reads the backup file and imports it into a fresh store: an empty one, where every profile is added, or
// (replacing:1) one that took the file once already, where every profile matches one stored and replaces it.
void BM_Import(benchmark::State &state)
{
    Library &lib = library();
    const bool replacing = state.range(0) != 0;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        auto stack = std::make_unique<ProfileStack>(dir.filePath(QStringLiteral("TarnSSH.sqlite")));
        if (replacing)
            BackupModule::importEntries(stack->viewContext(), *BackupModule::readImportFile(lib.file).entries);
        state.ResumeTiming();

        const auto read = BackupModule::readImportFile(lib.file);
        const auto outcome = read.entries ? BackupModule::importEntries(stack->viewContext(), *read.entries)
                                          : BackupModule::ImportOutcome{};
        if (outcome.imported != kProfiles || outcome.error
            || (replacing ? importState().replaced : importState().added) != kProfiles) {
            state.SkipWithError("the import did not take every profile");
            return;
        }

        state.PauseTiming();
        stack.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kProfiles);
}
BENCHMARK(BM_Import)->ArgName("replacing")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
