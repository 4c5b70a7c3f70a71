/*
 * Gives the main window a single logger, made by stderrLogger on the first call and returned by
 * reference afterwards.
 */
#include "TarnTunnel/session/TextStorageLogHandler.h"
#include "TarnTunnel/mainwindow/MainWindowLog.h"

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

namespace tarn {

const std::shared_ptr<spdlog::logger> &mainWindowLogger()
{
    // A function-local static is initialised once, even when the first calls race.
    static const std::shared_ptr<spdlog::logger> logger = stderrLogger("io.tarnssh.main-window");
    return logger;
}

} // namespace tarn
