/*
 * Holds the shared BackupModule, the part size used between Cancel checks, the texts of the
 * import's closing alert, and the two entry points. Each entry point asks the panels for a file
 * and hands the choice to a run. An export needs the program's version and identifier. An import
 * is refused while another is under way, and this is checked before the file chooser.
 */
#include "TarnTunnel/model/BackupModule.h"

#include "Misc/Bundle.h"
#include "TarnTunnel/model/BackupExportRun.h"
#include "TarnTunnel/model/BackupImportRun.h"
#include "TarnTunnel/model/Localized.h"
#include "TarnTunnel/model/ProfileImport.h"
#include "TarnTunnel/model/ProfileStack.h"

#include <algorithm>

namespace tarn {

namespace {

// How many refused entries the closing alert names with their reasons; the log has them all.
constexpr qsizetype shownProblems = 5;

} // namespace

BackupModule &BackupModule::shared()
{
    // Created on first use; C++ makes this initialization thread-safe.
    static BackupModule module;
    return module;
}

qsizetype BackupModule::partSize(qsizetype total)
{
    // A fiftieth of the total, kept between 50 and 2000. For example, 1000 entries give 50, 10,000
    // give 200, and 500,000 give 2000.
    return std::clamp<qsizetype>(total / 50, 50, 2000);
}

QString BackupModule::importResultMessage(int imported)
{
    return imported >= 1 ? localized("profile.import.succeed.message") : localized("profile.import.failure.message");
}

QString BackupModule::importResultInformativeText(const ImportState &state)
{
    const QString separator = localized("common.punctuation.comma") + u' ';
    // The added count always appears, even when zero; replaced and skipped appear only when
    // positive.
    QString text = counted(state.added, "profile.import.added.message", "profile.import.added.message.plural");
    if (state.replaced > 0)
        text += separator
                + counted(state.replaced, "profile.import.replaced.message", "profile.import.replaced.message.plural");
    if (state.skipped > 0)
        text += separator
                + counted(state.skipped, "profile.import.skipped.message", "profile.import.skipped.message.plural");
    text += localized("common.punctuation.period");
    // With 7 problems, the first 5 are listed and a closing "…" line follows.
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
    // Without both values, no export starts and nothing is shown.
    if (!version || !identifier)
        return nullptr;
    const auto path = panels.chooseExportFile(proposedFileName());
    if (!path)
        return nullptr;
    return backup::startExportRun(panels, profiles, *path, *identifier, *version, std::move(finished));
}

std::unique_ptr<BackupRun> BackupModule::startImport(BackupPanels &panels, ostore::Context *context,
                                                     ImportHooks hooks) const
{
    // Checked before the chooser, so the user is not asked for a file that would not be imported.
    if (!backup::mayStartImport())
        return nullptr;
    const auto path = panels.chooseImportFile();
    if (!path)
        return nullptr;
    return backup::startImportRun(panels, contextOrView(context), *path, std::move(hooks));
}

} // namespace tarn
