#pragma once

#include "TarnTunnel/model/BackupModule.h"

namespace tarn::backup {

// Whether an import may start now: one at a time, the import state being the run's.
bool mayStartImport();

// Starts importing the file at `path` into the store of `view`; see BackupModule::startImport.
std::unique_ptr<BackupRun> startImportRun(BackupPanels &panels, ostore::Context &view, QString path,
                                          BackupModule::ImportHooks hooks);

} // namespace tarn::backup
