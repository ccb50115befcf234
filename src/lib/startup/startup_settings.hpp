#pragma once
// The values of settings.json that the start-up and the setup hook act on.
//
// Loaded through the settings store from settings.json in the data directory:
// a missing file means the defaults; a file that does not load is a failure,
// which its callers skip silently.

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/result.hpp"

namespace qz::lib {

struct StartupSettings {
  bool session_logs_enabled = true;          // sessionLogsEnabled
  std::uint32_t session_logs_retention_days = 30;  // sessionLogsRetentionDays
  bool remote_enabled = false;               // remote.enabled
};

// Loads `settings.json` in `data_dir`; the error is the load's text.
Result<StartupSettings, std::string> load_startup_settings(const std::filesystem::path& data_dir);

}  // namespace qz::lib
