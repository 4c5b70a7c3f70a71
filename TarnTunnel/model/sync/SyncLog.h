#pragma once

#include <QString>

#include <memory>

namespace spdlog {
class logger;
}

namespace tarn {

// The sync log "io.tarnssh.sync": every level from trace, into rolling files named after the application in
// `folder` (critical written at once).
std::shared_ptr<spdlog::logger> makeSyncLogger(const QString &folder);

// What begins the log files' names: the bundle identifier, else the process name, else nothing (no files).
QString syncLogFilePrefix();

} // namespace tarn
