/*
 * Stores monitor configurations, their sources and the sources' read positions in three tables,
 * and reads them back as a configuration with its sources. The public functions check their input
 * and borrow a connection from the database; the helpers in the detail namespace take that
 * connection, so the same statement code serves both single calls and the combined save. Saving a
 * whole configuration and deleting run several statements in one transaction, with read positions
 * removed before the source rows they refer to. Rows are mapped by column position, which ties the
 * column lists, the placeholders and the mappers together.
 */
#include "monitor/store/monitor_configs.hpp"

#include <initializer_list>

#include "core/white_space.hpp"
#include "storage/database.hpp"
#include "storage/query/query.hpp"
#include "storage/transaction.hpp"

namespace qz::monitor {

namespace monitor_configs_detail {

// This order is a contract: map_config reads the columns by index, and upsert_config_locked binds
// its values in the same sequence to ?1 to ?13. A column added or moved here has to change in both
// places, and in the placeholder list and the update clause of the upsert.
#define QZ_MONITOR_CONFIG_COLUMNS                                                                             \
  "project_path, enabled, git_repo_url, report_branch, triage_provider, triage_model, investigate_agent_id, " \
  "investigate_model, investigate_effort, schedule_time, auto_investigate, created_at, updated_at"
// The same contract holds for map_source, which reads indexes 0 to 11, and for
// upsert_source_locked, which binds ?1 to ?12.
#define QZ_MONITOR_SOURCE_COLUMNS                                                                                  \
  "id, project_path, environment, source_type, label, config_json, secret_ref, env_url, enabled, error_patterns, " \
  "created_at, updated_at"

constexpr std::string_view kGetConfig =
    "SELECT " QZ_MONITOR_CONFIG_COLUMNS " FROM monitor_configs WHERE project_path = ?1";
constexpr std::string_view kListConfigs =
    "SELECT " QZ_MONITOR_CONFIG_COLUMNS " FROM monitor_configs ORDER BY project_path";
// Sources come grouped by environment and, within one, oldest first. Two with equal environment
// and created_at have no defined order between them.
constexpr std::string_view kListSources =
    "SELECT " QZ_MONITOR_SOURCE_COLUMNS
    " FROM monitor_sources WHERE project_path = ?1 ORDER BY environment, created_at";

// Every column but the key and created_at takes the new value.
constexpr std::string_view kUpsertConfig =
    "INSERT INTO monitor_configs (" QZ_MONITOR_CONFIG_COLUMNS
    ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13) ON CONFLICT(project_path) DO UPDATE SET "
    "enabled = excluded.enabled, git_repo_url = excluded.git_repo_url, report_branch = excluded.report_branch, "
    "triage_provider = excluded.triage_provider, triage_model = excluded.triage_model, investigate_agent_id = "
    "excluded.investigate_agent_id, investigate_model = excluded.investigate_model, investigate_effort = "
    "excluded.investigate_effort, schedule_time = excluded.schedule_time, auto_investigate = "
    "excluded.auto_investigate, updated_at = excluded.updated_at";
// The conflict is on id alone, so writing a known id with another project_path moves that source
// to the other project. created_at keeps its first value: a row stored with created_at 100 and
// written again with created_at 250 and updated_at 250 ends up with 100 and 250.
constexpr std::string_view kUpsertSource =
    "INSERT INTO monitor_sources (" QZ_MONITOR_SOURCE_COLUMNS
    ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12) ON CONFLICT(id) DO UPDATE SET project_path = "
    "excluded.project_path, environment = excluded.environment, source_type = excluded.source_type, label = "
    "excluded.label, config_json = excluded.config_json, secret_ref = excluded.secret_ref, env_url = "
    "excluded.env_url, enabled = excluded.enabled, error_patterns = excluded.error_patterns, updated_at = "
    "excluded.updated_at";


#undef QZ_MONITOR_CONFIG_COLUMNS
#undef QZ_MONITOR_SOURCE_COLUMNS

// The first column that cannot be read ends the mapping with its error, so no partly filled
// configuration is returned.
Result<MonitorConfig, storage::SqlError> map_config(const storage::Row& row) {
  MonitorConfig c;
  QZ_TRY(c.project_path, row.text(0));
  QZ_TRY(c.enabled, row.flag32(1));
  QZ_TRY(c.git_repo_url, row.text(2));
  QZ_TRY(c.report_branch, row.text(3));
  QZ_TRY(c.triage_provider, row.text(4));
  QZ_TRY(c.triage_model, row.text(5));
  QZ_TRY(c.investigate_agent_id, row.text(6));
  QZ_TRY(c.investigate_model, row.text(7));
  QZ_TRY(c.investigate_effort, row.text(8));
  QZ_TRY(c.schedule_time, row.text(9));
  QZ_TRY(c.auto_investigate, row.flag32(10));
  QZ_TRY(c.created_at, row.int64(11));
  QZ_TRY(c.updated_at, row.int64(12));
  return c;
}

Result<MonitorSource, storage::SqlError> map_source(const storage::Row& row) {
  MonitorSource s;
  QZ_TRY(s.secret_ref, row.text(6));
  // Derived on each read and not stored: there is no column for it, and upsert_source_locked
  // ignores the field.
  s.has_secret = !s.secret_ref.empty();
  QZ_TRY(s.id, row.text(0));
  QZ_TRY(s.project_path, row.text(1));
  QZ_TRY(s.environment, row.text(2));
  QZ_TRY(s.source_type, row.text(3));
  QZ_TRY(s.label, row.text(4));
  QZ_TRY(s.config_json, row.text(5));
  QZ_TRY(s.env_url, row.text(7));
  QZ_TRY(s.enabled, row.flag32(8));
  QZ_TRY(s.error_patterns, row.text(9));
  QZ_TRY(s.created_at, row.int64(10));
  QZ_TRY(s.updated_at, row.int64(11));
  return s;
}

// Works on a borrowed connection so that write_monitor_config_rows can call it inside its open
// transaction and see rows not yet committed.
Result<std::optional<MonitorConfigWithSources>> get_locked(storage::Connection& connection,
                                                           std::string_view project_path) {
  QZ_TRY(std::optional<MonitorConfig> config,
         storage::with_context(storage::query_optional_row(connection, kGetConfig, map_config, project_path),
                               "Query monitor_config: "));
  // No configuration row means no result, even if source rows exist for that path; a configuration
  // without sources gives an empty list instead.
  if (!config.has_value()) return std::optional<MonitorConfigWithSources>{};
  QZ_TRY(std::vector<MonitorSource> sources, list_monitor_sources(connection, project_path));
  return std::optional<MonitorConfigWithSources>(MonitorConfigWithSources{std::move(*config), std::move(sources)});
}

// Runs one query for the configurations and then one more for each of them, so three
// configurations take four queries. An error in any of these fails the whole list.
Result<std::vector<MonitorConfigWithSources>> list_locked(storage::Connection& connection) {
  QZ_TRY(
      std::vector<MonitorConfig> configs,
      storage::query_list(
          connection, kListConfigs,
          storage::ListSentences{"Prepare monitor configs: ", "Query monitor configs: ", "Row iterate: "}, map_config));
  std::vector<MonitorConfigWithSources> result;
  result.reserve(configs.size());
  for (MonitorConfig& config : configs) {
    // The sources are read before the configuration is moved into the result, since the query
    // needs its project_path.
    QZ_TRY(std::vector<MonitorSource> sources, list_monitor_sources(connection, config.project_path));
    result.push_back(MonitorConfigWithSources{std::move(config), std::move(sources)});
  }
  return result;
}

// Inserts or updates the one row and touches no sources. It does not check project_path; the
// callers do that before they borrow a connection.
Result<void> upsert_config_locked(storage::Connection& connection, const MonitorConfig& c) {
  QZ_TRY_VOID(storage::with_context(
      storage::execute_sql_with_params(connection, kUpsertConfig, c.project_path, c.enabled, c.git_repo_url,
                                       c.report_branch, c.triage_provider, c.triage_model, c.investigate_agent_id,
                                       c.investigate_model, c.investigate_effort, c.schedule_time, c.auto_investigate,
                                       c.created_at, c.updated_at),
      "Upsert monitor_config: "));
  return {};
}

// As with the configuration, the callers check the id beforehand. Values are bound by position, so
// the argument order here must follow the column list.
Result<void> upsert_source_locked(storage::Connection& connection, const MonitorSource& s) {
  QZ_TRY_VOID(storage::with_context(
      storage::execute_sql_with_params(connection, kUpsertSource, s.id, s.project_path, s.environment, s.source_type,
                                       s.label, s.config_json, s.secret_ref, s.env_url, s.enabled, s.error_patterns,
                                       s.created_at, s.updated_at),
      "Upsert monitor_source: "));
  return {};
}

// One statement of a deletion, with the text put before its error so that a failure tells which
// table it concerned.
struct DeleteStep {
  std::string_view sql;
  std::string_view lead;
};

// A deletion that stopped half-way used to leave a configuration without its
// sources, or sources without their read positions: each runs as one
// transaction now.
Result<void> delete_in_transaction(storage::Connection& connection, std::string_view key,
                                   std::initializer_list<DeleteStep> steps) {
  // Declared before the steps so that each of them runs inside it; a failing step returns before
  // the commit is reached.
  QZ_TRY(storage::Transaction transaction,
         storage::with_context(storage::Transaction::begin(connection), "Begin monitor deletion: "));
  // Steps run in the order given, and each binds the same key as ?1. A key that matches no rows is
  // not an error, so deleting something absent succeeds.
  for (const DeleteStep& step : steps) {
    QZ_TRY_VOID(storage::with_context(storage::execute_sql_with_params(connection, step.sql, key), step.lead));
  }
  QZ_TRY_VOID(storage::with_context(transaction.commit(), "Commit monitor deletion: "));
  return {};
}

}  // namespace monitor_configs_detail

// Takes a connection and not the database because get_locked and list_locked call it while they
// already hold one. An unknown project gives an empty list.
Result<std::vector<MonitorSource>> list_monitor_sources(storage::Connection& connection,
                                                        std::string_view project_path) {
  return storage::query_list(
      connection, monitor_configs_detail::kListSources,
      storage::ListSentences{"Prepare monitor sources: ", "Query monitor sources: ", "Row iterate: "},
      monitor_configs_detail::map_source, project_path);
}

Result<std::optional<MonitorConfigWithSources>> get_monitor_config(storage::Database& database,
                                                                   std::string_view project_path) {
  return database.with_connection(
      [&](storage::Connection& connection) { return monitor_configs_detail::get_locked(connection, project_path); });
}

Result<std::vector<MonitorConfigWithSources>> list_all_monitor_configs(storage::Database& database) {
  return database.with_connection(
      [&](storage::Connection& connection) { return monitor_configs_detail::list_locked(connection); });
}

// Writes the configuration row alone; its sources and scheduled job are left as they are. The
// blank check comes first, so a refused write does not borrow a connection.
Result<void> upsert_monitor_config(storage::Database& database, const MonitorConfig& c) {
  if (is_blank(c.project_path)) return fail(AppError::database("Monitor config project_path must not be empty"));
  return database.with_connection(
      [&](storage::Connection& connection) { return monitor_configs_detail::upsert_config_locked(connection, c); });
}

// Both keys are required because sources are found by project_path and replaced by id.
Result<void> upsert_monitor_source(storage::Database& database, const MonitorSource& s) {
  if (is_blank(s.id) || is_blank(s.project_path)) {
    return fail(AppError::database("Monitor source requires id and project_path"));
  }
  return database.with_connection(
      [&](storage::Connection& connection) { return monitor_configs_detail::upsert_source_locked(connection, s); });
}

// Saves a configuration, its source changes and its scheduled job together, then returns what is
// stored. Sources named neither in the write nor in its removals stay untouched and appear in the
// returned value.
Result<std::optional<MonitorConfigWithSources>> write_monitor_config_rows(storage::Database& database,
                                                                         const MonitorConfigWrite& write) {
  using namespace monitor_configs_detail;
  if (is_blank(write.config.project_path)) {
    return fail(AppError::database("Monitor config project_path must not be empty"));
  }
  // All ids are checked before the transaction begins, so one blank id refuses the whole save with
  // nothing written.
  for (const MonitorSource& source : write.sources) {
    if (is_blank(source.id)) return fail(AppError::database("Monitor source requires id and project_path"));
  }
  using Stored = std::optional<MonitorConfigWithSources>;
  return database.with_connection([&](storage::Connection& connection) -> Result<Stored> {
    // Immediate mode takes SQLite's write lock at the start. A deferred transaction would ask for
    // it only at the first write, after other work might have begun.
    QZ_TRY(storage::Transaction transaction,
           storage::with_context(storage::Transaction::begin(connection, storage::Transaction::Mode::kImmediate),
                                 "Begin monitor save: "));
    QZ_TRY_VOID(upsert_config_locked(connection, write.config));
    // Removals come before the upserts. An id in both lists is therefore deleted and inserted
    // anew: it ends up stored, with its read positions gone and created_at taken from the write.
    for (const std::string& id : write.removed_source_ids) {
      QZ_TRY_VOID(storage::with_context(
          storage::execute_sql_with_params(connection, "DELETE FROM monitor_watermarks WHERE source_id = ?1", id),
          "Delete monitor watermarks: "));
      QZ_TRY_VOID(storage::with_context(
          storage::execute_sql_with_params(connection, "DELETE FROM monitor_sources WHERE id = ?1", id),
          "Delete monitor_source: "));
    }
    for (const MonitorSource& source : write.sources) QZ_TRY_VOID(upsert_source_locked(connection, source));
    // The job is written over the same connection, so it is committed with the configuration or
    // not at all.
    QZ_TRY_VOID(scheduler::insert_scheduled_job(connection, write.job));
    // Read back before the commit, so a failed read still stops the save. The result shows stored
    // values, such as the created_at kept from an existing row, which can differ from those passed
    // in.
    QZ_TRY(Stored stored, get_locked(connection, write.config.project_path));
    QZ_TRY_VOID(storage::with_context(transaction.commit(), "Commit monitor save: "));
    return stored;
  });
}

Result<void> delete_monitor_config(storage::Database& database, std::string_view project_path) {
  using monitor_configs_detail::DeleteStep;
  return database.with_connection([&](storage::Connection& connection) {
    // The read positions have to go first: their statement finds the source ids through
    // monitor_sources, and once those rows were deleted the subquery would match nothing and leave
    // the positions behind.
    return monitor_configs_detail::delete_in_transaction(
        connection, project_path,
        {DeleteStep{"DELETE FROM monitor_watermarks WHERE source_id IN (SELECT id FROM monitor_sources WHERE "
                    "project_path = ?1)",
                    "Delete monitor watermarks: "},
         DeleteStep{"DELETE FROM monitor_sources WHERE project_path = ?1", "Delete monitor sources: "},
         DeleteStep{"DELETE FROM monitor_configs WHERE project_path = ?1", "Delete monitor_config: "}});
  });
}

// Removes one source with its read positions and leaves the project's configuration in place, even
// when this was its last source.
Result<void> delete_monitor_source(storage::Database& database, std::string_view source_id) {
  using monitor_configs_detail::DeleteStep;
  return database.with_connection([&](storage::Connection& connection) {
    return monitor_configs_detail::delete_in_transaction(
        connection, source_id,
        {DeleteStep{"DELETE FROM monitor_watermarks WHERE source_id = ?1", "Delete monitor watermarks: "},
         DeleteStep{"DELETE FROM monitor_sources WHERE id = ?1", "Delete monitor_source: "}});
  });
}

// Gives the read positions of one source, one per row, ordered by item_key; a source without any
// gives an empty list.
Result<std::vector<MonitorWatermark>> list_monitor_watermarks(storage::Database& database, std::string_view source_id) {
  return database.with_connection([&](storage::Connection& connection) {
    return storage::query_list(
        connection,
        "SELECT source_id, item_key, byte_offset, last_ts, updated_at FROM monitor_watermarks WHERE "
        "source_id = ?1 ORDER BY item_key",
        storage::ListSentences{"Prepare watermarks: ", "Query watermarks: ", "Row iterate: "},
        [](const storage::Row& row) -> Result<MonitorWatermark, storage::SqlError> {
          // The indexes follow the select list above, so the two have to change together.
          MonitorWatermark w;
          QZ_TRY(w.source_id, row.text(0));
          QZ_TRY(w.item_key, row.text(1));
          QZ_TRY(w.byte_offset, row.int64(2));
          QZ_TRY(w.last_ts, row.text(3));
          QZ_TRY(w.updated_at, row.int64(4));
          return w;
        },
        source_id);
  });
}

}  // namespace qz::monitor
