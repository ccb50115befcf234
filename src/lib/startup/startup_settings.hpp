#pragma once
// The values of settings.json that the start-up and the setup hook act on.
//
// Until the settings store exists, this reads them straight from the file in
// the data directory: a missing file means the defaults; a file that cannot be
// read, is not a JSON object, or holds one of these keys with a value of the
// wrong type or range is a load failure, which its callers skip silently.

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

// Reads `settings.json` in `data_dir`; the error is a one-line description.
Result<StartupSettings, std::string> load_startup_settings(const std::filesystem::path& data_dir);

}  // namespace qz::lib
