#pragma once

#include "TarnTunnel/model/BackupModule.h"
#include "TestSupport.h"

#include <chrono>
#include <optional>

namespace tarn::test {

// An import run to its end, the main loop running meanwhile: whether any profile was added or replaced (false when
// none was started).
inline bool importProfiles(BackupPanels &panels, ostore::Context *context)
{
    std::optional<bool> imported;
    BackupModule::ImportHooks hooks;
    hooks.finished = [&imported](bool any) { imported = any; };
    const auto run = BackupModule::shared().startImport(panels, context, std::move(hooks));
    if (!run)
        return false;
    waitUntil([&imported] { return imported.has_value(); }, std::chrono::minutes(2));
    return imported.value_or(false);
}

// An export run to its end, the main loop running meanwhile.
inline void exportProfiles(const std::vector<Profile *> &profiles, BackupPanels &panels)
{
    const auto run = BackupModule::shared().startExport(profiles, panels);
    if (run)
        waitUntil([&run] { return run->isFinished(); }, std::chrono::minutes(2));
}

} // namespace tarn::test
