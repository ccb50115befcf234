#include "core/log/log.hpp"

#include <spdlog/spdlog.h>

namespace qz::log {

// Provisional: forwards to spdlog's default logger until the buffered facade lands.
bool enabled(Level level) { return static_cast<int>(level) <= static_cast<int>(Level::kInfo); }

void write(Level level, std::string_view target, std::string message) {
  auto spd = level == Level::kError  ? spdlog::level::err
             : level == Level::kWarn ? spdlog::level::warn
             : level == Level::kInfo ? spdlog::level::info
                                     : spdlog::level::debug;
  spdlog::log(spd, "{} {}", target, message);
}

}  // namespace qz::log
