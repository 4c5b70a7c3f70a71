/*
 * Builds the sync logger, which writes every level from trace through a rolling file sink in the
 * given folder, with file names beginning with the bundle identifier or else the application name.
 */
#include "TarnTunnel/model/sync/SyncLog.h"

#include "Misc/Bundle.h"
#include "Platform/Sync/RollingLogSink.h"

#include <spdlog/logger.h>

#include <QCoreApplication>

namespace tarn {

QString syncLogFilePrefix()
{
    // A missing or empty bundle identifier falls back to the application name.
    if (auto identifier = Bundle::main().bundleIdentifier(); identifier && !identifier->isEmpty())
        return *identifier;
    return QCoreApplication::applicationName();
}

std::shared_ptr<spdlog::logger> makeSyncLogger(const QString &folder)
{
    auto sink = std::make_shared<sync::RollingLogSink>(folder, syncLogFilePrefix());
    auto logger = std::make_shared<spdlog::logger>("io.tarnssh.sync", std::move(sink));
    logger->set_level(spdlog::level::trace);
    logger->flush_on(spdlog::level::off);
    return logger;
}

} // namespace tarn
