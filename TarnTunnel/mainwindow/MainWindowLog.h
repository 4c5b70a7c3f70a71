#pragma once

#include <spdlog/logger.h>

#include <memory>

namespace tarn {

// The main window's logger, "io.tarnssh.main-window" (standard error), made on first use.
const std::shared_ptr<spdlog::logger> &mainWindowLogger();

} // namespace tarn
