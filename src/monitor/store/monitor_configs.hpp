#pragma once
// Monitor configuration rows: one configuration per project in
// monitor_configs, its log sources in monitor_sources and each source's read
// positions in monitor_watermarks. Upserts keep a row's creation time;
// deletions run in one transaction each.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "scheduler/store/scheduled_jobs.hpp"

namespace qz::storage {
class Connection;
class Database;
}  // namespace qz::storage

namespace qz::monitor {

struct MonitorConfig {
  std::string project_path;
  bool enabled = true;
  std::string git_repo_url;
  std::string report_branch;
  std::string triage_provider;
  std::string triage_model;
  std::string investigate_agent_id = "claude_code";
  std::string investigate_model;
  std::string investigate_effort;
  std::string schedule_time = "03:00";
  bool auto_investigate = false;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  friend bool operator==(const MonitorConfig&, const MonitorConfig&) = default;
};

struct MonitorSource {
  std::string id;
  std::string project_path;
  std::string environment = "prod";
  std::string source_type;
  std::string label;
  std::string config_json = "{}";
  std::string secret_ref;
  bool has_secret = false;  // not stored: set on read when secret_ref is not empty
  std::string env_url;
  bool enabled = true;
  std::string error_patterns = "[]";
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  friend bool operator==(const MonitorSource&, const MonitorSource&) = default;
};

struct MonitorConfigWithSources {
  MonitorConfig config;
  std::vector<MonitorSource> sources;  // by environment, then oldest first
  friend bool operator==(const MonitorConfigWithSources&, const MonitorConfigWithSources&) = default;
};

struct MonitorWatermark {
  std::string source_id;
  std::string item_key;
  std::int64_t byte_offset = 0;
  std::string last_ts;
  std::int64_t updated_at = 0;
  friend bool operator==(const MonitorWatermark&, const MonitorWatermark&) = default;
};

// Absent for a project without a configuration. "Query monitor_config: " +
// error; the source read's "Prepare monitor sources: ", "Query monitor
// sources: ", "Row iterate: " + error.
Result<std::optional<MonitorConfigWithSources>> get_monitor_config(storage::Database& database,
                                                                   std::string_view project_path);
// Ascending by project path. "Prepare monitor configs: ", "Query monitor
// configs: ", "Row iterate: " + error, and the source read's sentences.
Result<std::vector<MonitorConfigWithSources>> list_all_monitor_configs(storage::Database& database);
// "Monitor config project_path must not be empty" (blank, before the lock);
// "Upsert monitor_config: " + error.
Result<void> upsert_monitor_config(storage::Database& database, const MonitorConfig& config);
// "Monitor source requires id and project_path"; "Upsert monitor_source: " +
// error. Saving an id under another project moves the source there.
Result<void> upsert_monitor_source(storage::Database& database, const MonitorSource& source);
// Watermarks of the project's sources, the sources, the configuration, all
// or nothing. "Begin monitor deletion: ", "Delete monitor watermarks: ",
// "Delete monitor sources: ", "Delete monitor_config: ", "Commit monitor
// deletion: " + error.
Result<void> delete_monitor_config(storage::Database& database, std::string_view project_path);
// The source's watermarks and the source, all or nothing. "Begin monitor
// deletion: ", "Delete monitor watermarks: ", "Delete monitor_source: ",
// "Commit monitor deletion: " + error.
Result<void> delete_monitor_source(storage::Database& database, std::string_view source_id);
// Ascending by item key. "Prepare watermarks: ", "Query watermarks: ",
// "Row iterate: " + error.
Result<std::vector<MonitorWatermark>> list_monitor_watermarks(storage::Database& database, std::string_view source_id);

// What a monitor save writes: the configuration, its complete source list,
// the ids of stored sources that left the list, and the monitor's job.
struct MonitorConfigWrite {
  MonitorConfig config;
  std::vector<MonitorSource> sources;
  std::vector<std::string> removed_source_ids;
  scheduler::ScheduledJob job;
};

// All rows of a save in one immediate transaction, read back inside it: a
// failure part-way leaves the stored monitor as it was. A listed source that
// another project holds moves to this one. "Begin monitor save: ",
// "Commit monitor save: " + error, and the sentences of the single-row
// writers above.
Result<std::optional<MonitorConfigWithSources>> write_monitor_config_rows(storage::Database& database,
                                                                         const MonitorConfigWrite& write);

// The project's sources on the caller's connection (inside its lock).
Result<std::vector<MonitorSource>> list_monitor_sources(storage::Connection& connection, std::string_view project_path);

}  // namespace qz::monitor
