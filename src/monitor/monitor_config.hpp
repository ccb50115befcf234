#pragma once
// Keeping a project's monitor: the checks a save request must pass, the save
// (configuration, complete source list, sealed source secrets and the daily
// scheduled job, the rows in one transaction and the secret file after it),
// and the delete.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "monitor/monitor_records.hpp"
#include "scheduler/store/scheduled_jobs.hpp"

namespace qz::storage {
class Database;
}

namespace qz::monitor {

// The first rule the request breaks, as the user reads it; nothing when it
// passes.
[[nodiscard]] std::optional<std::string> validate_monitor_config(const MonitorSaveRequest& request);

// The job row that runs the monitor daily ("monitor::" + project path).
[[nodiscard]] scheduler::ScheduledJob monitor_job(const MonitorConfig& config, std::int64_t now);
[[nodiscard]] std::string monitor_job_id(std::string_view project_path);

Result<MonitorConfigWithSources, std::string> save_monitor_config(storage::Database& database,
                                                                  const std::filesystem::path& secrets_store,
                                                                  const MonitorSaveRequest& request, std::int64_t now);

Result<void, std::string> remove_monitor_config(storage::Database& database, const std::filesystem::path& secrets_store,
                                                std::string_view project_path);

}  // namespace qz::monitor
