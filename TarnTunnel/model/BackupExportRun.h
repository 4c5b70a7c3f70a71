#pragma once

#include "TarnTunnel/model/BackupModule.h"

namespace tarn::backup {

// Starts writing `profiles` to `path` as the document of the program `identifier` at `version`; see
// BackupModule::startExport.
std::unique_ptr<BackupRun> startExportRun(BackupPanels &panels, const std::vector<Profile *> &profiles, QString path,
                                          QString identifier, QString version, std::function<void()> finished);

} // namespace tarn::backup
