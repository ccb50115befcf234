/*
 * Validates, saves and deletes a project's monitor, which lives in three places: configuration and
 * source rows, a daily scheduled job, and a file of sealed source secrets. A save compares the
 * request with the stored sources, collects rows, removals and the job into one write, and changes
 * the secrets in memory until the rows are in. Save and delete both hold the secrets lock from
 * reading the file to writing it back, so neither overwrites the other's entries. The job id is
 * derived from the project path, which lets the delete find the job without a stored link.
 */
#include "monitor/monitor_config.hpp"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <set>

#include <fmt/core.h>

#include "core/json/parse.hpp"
#include "core/white_space.hpp"
#include "monitor/monitor_secrets.hpp"
#include "monitor/path_text.hpp"
#include "monitor/quoted_text.hpp"
#include "scheduler/store/scheduled_job_runs.hpp"
#include "storage/database.hpp"
#include "storage/secret_box/secret_box.hpp"

namespace qz::monitor {
namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// One two-byte part of "HH:MM" read as an unsigned decimal number: two digits,
// or a plus sign and one digit.
std::optional<int> two_byte_number(std::string_view part) {
  // "+7" reads as 7, so "+7:30" passes as a time.
  if (part[0] == '+') return is_ascii_digit(part[1]) ? std::optional<int>(part[1] - '0') : std::nullopt;
  if (!is_ascii_digit(part[0]) || !is_ascii_digit(part[1])) return std::nullopt;
  return (part[0] - '0') * 10 + (part[1] - '0');
}

// The length test comes first because two_byte_number indexes two bytes without checking. "23:59"
// is the last time accepted; "24:00" fails on the hour and "7:30" on its length.
bool is_schedule_time(std::string_view text) {
  if (text.size() != 5 || text[2] != ':') return false;
  const auto hours = two_byte_number(text.substr(0, 2));
  const auto minutes = two_byte_number(text.substr(3, 2));
  return hours.has_value() && minutes.has_value() && *hours <= 23 && *minutes <= 59;
}

// Keeps a blank setting from reaching the job as an empty model or effort name.
std::optional<std::string> trimmed_or_none(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace

// Checks the project fields, then each source in request order, and stops at the first broken
// rule. Environment and type names are compared exactly, so "Prod" is refused.
std::optional<std::string> validate_monitor_config(const MonitorSaveRequest& request) {
  if (is_blank(request.config.project_path)) return "projectPath: must not be empty";
  if (!is_schedule_time(request.config.schedule_time)) {
    return "scheduleTime: must be HH:MM, got " + quoted_value(request.config.schedule_time);
  }
  for (const auto& source : request.sources) {
    if (is_blank(source.id)) return "source.id: must not be empty";
    if (source.environment != "dev" && source.environment != "staging" && source.environment != "prod") {
      return "environment: must be one of dev|staging|prod, got " + quoted_value(source.environment);
    }
    if (source.source_type != "file" && source.source_type != "render" && source.source_type != "command") {
      return "sourceType: must be one of file|render|command, got " + quoted_value(source.source_type);
    }
    if (!json::parse(source.config_json).has_value()) {
      return "configJson: not valid JSON for source " + quoted_value(source.id);
    }
    // Only the outer shape is checked: "[]" passes, an object or a bare string does not, and the
    // elements are not looked at.
    const auto patterns = json::parse(source.error_patterns);
    if (!patterns.has_value() || !patterns->is_array()) {
      return "errorPatterns: must be a JSON array for source " + quoted_value(source.id);
    }
  }
  return std::nullopt;
}

std::string monitor_job_id(std::string_view project_path) { return "monitor::" + std::string(project_path); }

// Builds the whole row from the configuration, so a change of schedule, agent or enabled state
// reaches the job through the next save. The query stays empty, and the job type "monitor" marks
// the row.
scheduler::ScheduledJob monitor_job(const MonitorConfig& config, std::int64_t now) {
  scheduler::ScheduledJob job;
  job.id = monitor_job_id(config.project_path);
  job.project_path = config.project_path;
  // Falls back to the full path when the path has no last component.
  job.name = "Monitor: " + std::string(last_path_component(config.project_path).value_or(config.project_path));
  job.query = "";
  job.agent_id = config.investigate_agent_id;
  job.model = trimmed_or_none(config.investigate_model);
  job.effort = trimmed_or_none(config.investigate_effort);
  job.enabled = config.enabled;
  job.kind = "daily";
  job.time_of_day = config.schedule_time;
  job.created_at = now;
  job.updated_at = now;
  job.job_type = "monitor";
  job.parallel_tasks = false;
  job.reset_target = "job_agent";
  job.continue_until_done = false;
  job.chain_part = 0;
  return job;
}

// The request carries the complete source list: a stored source missing from it is deleted.
// Validation, reading and sealing all come before the first write, so a failure in any of them
// leaves database and secret file as they were.
Result<MonitorConfigWithSources, std::string> save_monitor_config(storage::Database& database,
                                                                  const std::filesystem::path& secrets_store,
                                                                  const MonitorSaveRequest& request, std::int64_t now) {
  if (auto refused = validate_monitor_config(request)) return fail(std::move(*refused));
  auto previous = monitor::get_monitor_config(database, request.config.project_path);
  if (!previous.has_value()) return fail(previous.error().display());

  // Held until the function returns, covering the read of the secret file, the row write and the
  // file's rewrite.
  std::lock_guard lock(monitor_secrets_lock());
  QZ_TRY(MonitorSecrets secrets, read_monitor_secrets(secrets_store));

  monitor::MonitorConfigWrite write;
  write.config = request.config;
  // Zero means that the caller has no creation time; a value from the request is kept, so saving
  // again does not reset it. The sources follow the same rule.
  write.config.created_at = request.config.created_at != 0 ? request.config.created_at : now;
  write.config.updated_at = now;

  std::set<std::string> listed;
  for (const auto& source : request.sources) listed.insert(source.id);
  const std::vector<MonitorSource> stored_sources =
      previous->has_value() ? (*previous)->sources : std::vector<MonitorSource>{};
  // With a and b stored and only b in the request, a goes onto the removal list and its secret
  // leaves the map.
  for (const auto& stored : stored_sources) {
    if (listed.contains(stored.id)) continue;
    write.removed_source_ids.push_back(stored.id);
    secrets.erase(monitor_secret_key(stored.id));
  }

  for (const auto& input : request.sources) {
    MonitorSource source = input;
    source.project_path = request.config.project_path;
    source.created_at = input.created_at != 0 ? input.created_at : now;
    source.updated_at = now;
    source.has_secret = false;
    const std::string key = monitor_secret_key(input.id);
    // Three cases: no secret in the request keeps the stored reference, an empty one deletes the
    // secret, and other text is sealed and replaces it. The reference that the request itself
    // carries is never used.
    if (!input.secret_plain.has_value()) {
      const auto same = std::find_if(stored_sources.begin(), stored_sources.end(),
                                     [&](const MonitorSource& s) { return s.id == input.id; });
      // A source that is not stored yet has no reference to keep and starts with an empty one.
      source.secret_ref = same == stored_sources.end() ? "" : same->secret_ref;
    } else if (input.secret_plain->empty()) {
      secrets.erase(key);
      source.secret_ref = "";
    } else {
      auto sealed = storage::process_secret_box().seal_text(*input.secret_plain);
      if (!sealed.has_value()) {
        return fail("encrypt secret for " + quoted_value(input.id) + ": " + sealed.error().display());
      }
      // The sealed text goes only into the secret map; the source row receives just the key under
      // which to find it.
      secrets[key] = std::move(*sealed);
      source.secret_ref = key;
    }
    write.sources.push_back(std::move(source));
  }
  write.job = monitor_job(write.config, now);

  auto written = monitor::write_monitor_config_rows(database, write);
  if (!written.has_value()) return fail(written.error().display());
  // The outer result reports a database error, the inner optional whether the configuration could
  // be read back after the write.
  if (!written->has_value()) return fail(std::string("config vanished after save"));
  // After the commit: an entry whose row did not land would only be an
  // orphan, which the next save rewrites away.
  QZ_TRY_VOID(save_monitor_secrets(secrets_store, secrets));
  return std::move(**written);
}

// Removes secrets first, then the configuration, the job's runs and the job itself. These are
// separate steps, not one transaction, so an error returned late leaves the earlier removals in
// place.
Result<void, std::string> remove_monitor_config(storage::Database& database, const std::filesystem::path& secrets_store,
                                                std::string_view project_path) {
  std::lock_guard lock(monitor_secrets_lock());
  QZ_TRY(MonitorSecrets secrets, read_monitor_secrets(secrets_store));
  auto stored = monitor::get_monitor_config(database, project_path);
  // The source ids must be read while the configuration still exists, as they lead to the secret
  // entries. If that read fails or finds nothing, the delete goes on and the secret map is left
  // unchanged.
  if (stored.has_value() && stored->has_value()) {
    for (const auto& source : (*stored)->sources) secrets.erase(monitor_secret_key(source.id));
  }
  QZ_TRY_VOID(save_monitor_secrets(secrets_store, secrets));
  auto deleted = monitor::delete_monitor_config(database, project_path);
  if (!deleted.has_value()) return fail(deleted.error().display());
  (void)scheduler::delete_scheduled_job_runs(database, monitor_job_id(project_path));
  // The result of deleting the runs is dropped, but a failure to delete the job row is reported,
  // since a remaining row would still name this monitor.
  auto job_deleted = scheduler::delete_scheduled_job_row(database, monitor_job_id(project_path));
  if (!job_deleted.has_value()) return fail(job_deleted.error().display());
  return {};
}

}  // namespace qz::monitor
