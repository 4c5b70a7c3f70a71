#include "TarnTunnel/mainwindow/MainWindowLog.h"

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

namespace tarn {

const std::shared_ptr<spdlog::logger> &mainWindowLogger()
{
    static const std::shared_ptr<spdlog::logger> logger = [] {
        constexpr char name[] = "io.tarnssh.main-window";
        if (auto existing = spdlog::get(name))
            return existing;
        return spdlog::stderr_logger_mt(name);
    }();
    return logger;
}

} // namespace tarn
