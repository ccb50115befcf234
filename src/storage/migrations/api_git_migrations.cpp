// API log and git operation record migrations.
#include "storage/migrations/migration_steps_internal.hpp"

#include <array>
#include <string_view>

#include "core/log/log.hpp"
#include "storage/connection.hpp"
#include "storage/migrations/migration_framework.hpp"
#include "storage/schema/schema_internal.hpp"

namespace qz::storage::migration {

namespace api_git_migrations_detail {

constexpr const char* kApiGitLogTarget = "quillarbor_lib::storage::database";

constexpr std::string_view kApiLogDefinitionProbe =
    "SELECT sql FROM sqlite_master WHERE type='table' AND name='api_logs'";

// The first API log referenced sessions, although its session_id also holds
// assistant and duo run ids. The rebuild keeps the ten columns of that form
// (the later ones are added afterwards) and drops the foreign key. It runs
// in one transaction so that a failure cannot strand the rows in
// api_logs_new; a partial copy left by an interrupted older attempt is
// discarded first (api_logs still holds every row, or it would not carry
// the foreign key).
constexpr std::string_view kRemoveApiLogForeignKey = R"sql(
DROP TABLE IF EXISTS api_logs_new;
CREATE TABLE api_logs_new (
  id TEXT PRIMARY KEY,
  timestamp TEXT NOT NULL,
  provider TEXT NOT NULL,
  model TEXT NOT NULL,
  session_id TEXT NOT NULL,
  input_tokens INTEGER NOT NULL DEFAULT 0,
  output_tokens INTEGER NOT NULL DEFAULT 0,
  cost_usd REAL NOT NULL DEFAULT 0.0,
  success INTEGER NOT NULL DEFAULT 1,
  error_message TEXT
);
INSERT INTO api_logs_new (id, timestamp, provider, model, session_id, input_tokens, output_tokens, cost_usd,
                          success, error_message)
  SELECT id, timestamp, provider, model, session_id, input_tokens, output_tokens, cost_usd, success, error_message
  FROM api_logs;
DROP TABLE api_logs;
ALTER TABLE api_logs_new RENAME TO api_logs;
)sql";

constexpr std::string_view kApiLogColumnProbe = "SELECT COUNT(*) FROM pragma_table_info('api_logs') WHERE name = ?1";

constexpr std::array<ColumnAddition, 12> kApiLogColumns = {{
    {"correlation_kind",
     "ALTER TABLE api_logs ADD COLUMN correlation_kind TEXT NOT NULL DEFAULT 'unknown' "
     "CHECK (correlation_kind IN ('session','assistant','run','project','none','unknown'))"},
    {"correlation_id", "ALTER TABLE api_logs ADD COLUMN correlation_id TEXT NOT NULL DEFAULT ''"},
    {"feature", "ALTER TABLE api_logs ADD COLUMN feature TEXT NOT NULL DEFAULT 'unknown'"},
    {"cached_input_tokens", "ALTER TABLE api_logs ADD COLUMN cached_input_tokens INTEGER NOT NULL DEFAULT 0"},
    {"reasoning_tokens", "ALTER TABLE api_logs ADD COLUMN reasoning_tokens INTEGER NOT NULL DEFAULT 0"},
    {"cost_usd_known",
     "ALTER TABLE api_logs ADD COLUMN cost_usd_known INTEGER NOT NULL DEFAULT 0 CHECK (cost_usd_known IN (0,1))"},
    {"pricing_source", "ALTER TABLE api_logs ADD COLUMN pricing_source TEXT"},
    {"outcome",
     "ALTER TABLE api_logs ADD COLUMN outcome TEXT NOT NULL DEFAULT 'ok' "
     "CHECK (outcome IN ('ok','error','timeout','cancelled','dropped','partial'))"},
    {"billing",
     "ALTER TABLE api_logs ADD COLUMN billing TEXT NOT NULL DEFAULT 'api_key' "
     "CHECK (billing IN ('api_key','subscription'))"},
    {"latency_ms", "ALTER TABLE api_logs ADD COLUMN latency_ms INTEGER"},
    {"http_status", "ALTER TABLE api_logs ADD COLUMN http_status INTEGER"},
    {"request_id", "ALTER TABLE api_logs ADD COLUMN request_id TEXT"},
}};

// Rows from before the explicit correlation carry it in session_id; a row
// written with a correlation is never touched.
constexpr std::string_view kBackfillApiLogs = R"sql(
UPDATE api_logs SET
  correlation_id = session_id,
  correlation_kind = CASE
    WHEN session_id = '__rirud-uvi__' THEN 'assistant'
    WHEN session_id LIKE 'api-asst-%' THEN 'assistant'
    ELSE 'session' END,
  feature = CASE
    WHEN session_id = '__rirud-uvi__' THEN 'rirud_uvi'
    WHEN session_id LIKE 'api-asst-%' THEN 'assistant_chat'
    ELSE 'changelog_turn' END
WHERE correlation_kind = 'unknown';
UPDATE api_logs SET outcome = 'error' WHERE success = 0 AND outcome = 'ok';
)sql";

constexpr std::string_view kGitRepositoryPathProbe =
    "SELECT COUNT(*) FROM pragma_table_info('git_operation_records') WHERE name='repository_path'";

}  // namespace api_git_migrations_detail

Result<void> remove_api_log_foreign_key(Connection& connection) {
  using namespace api_git_migrations_detail;
  // Any probe error means there is nothing to remove.
  auto definition = read_table_definition(connection, kApiLogDefinitionProbe);
  if (!definition.has_value()) {
    note_dropped_error(definition.error());
    return {};
  }
  if (!definition->has_value() || !contains_raw(**definition, "FOREIGN KEY")) return {};
  QZ_LOG_INFO(kApiGitLogTarget, "[database] Migrating api_logs to remove FOREIGN KEY constraint");
  // Errors are tolerated: the table keeps its foreign key until a later
  // start succeeds.
  run_ignored_rebuild(connection, kRemoveApiLogForeignKey);
  return {};
}

Result<void> add_api_log_columns(Connection& connection) {
  using namespace api_git_migrations_detail;
  QZ_TRY_VOID(add_missing_columns(connection, kApiLogColumnProbe, kApiLogColumns, "Failed to inspect api_logs column ",
                                  "Failed to add api_logs column "));
  return run_fatal(connection, schema::kCreateApiLogBackfillIndexes, "Failed to backfill api_logs correlation: ");
}

Result<void> backfill_api_log_correlation(Connection& connection) {
  return run_fatal(connection, api_git_migrations_detail::kBackfillApiLogs, "Failed to backfill api_logs correlation: ");
}

Result<void> index_api_log_columns(Connection& connection) {
  // The two indexes over the added columns could not be made when the step
  // that creates them ran on an older table; make them now rather than at
  // the next start (errors tolerated, as there, but now that the columns
  // exist a failure is unexpected and logged).
  run_tolerated_creation(connection, schema::kCreateApiLogsFeatureTimeIndex, "idx_api_logs_feature_time");
  run_tolerated_creation(connection, schema::kCreateApiLogsUnpricedIndex, "idx_api_logs_unpriced");
  return {};
}

Result<void> add_git_operation_repository_path(Connection& connection) {
  using namespace api_git_migrations_detail;
  constexpr std::string_view kLead = "Git operation repository-path migration failed: ";
  // A probe error counts as a missing column.
  auto count = count_columns(connection, kGitRepositoryPathProbe);
  if (!count.has_value() || *count < 1) {
    QZ_TRY_VOID(run_fatal(connection, "ALTER TABLE git_operation_records ADD COLUMN repository_path TEXT", kLead));
  }
  return run_fatal(connection, schema::kCreateGitOperationBackfillIndex, kLead);
}

Result<void> backfill_git_operation_repository_path(Connection& connection) {
  // At every start; a no-op once every row is filled. The repository index
  // follows in the run.
  return run_fatal(connection,
                   "UPDATE git_operation_records SET repository_path = project_path "
                   "WHERE repository_path IS NULL OR length(trim(repository_path)) = 0",
                   "Git operation repository-path migration failed: ");
}

}  // namespace qz::storage::migration
