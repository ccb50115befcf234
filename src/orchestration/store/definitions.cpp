/*
 * Reads and writes rows of orchestration_definitions through four free functions that keep no
 * state of their own besides SQL text built once. Input is checked and the plan encoded before the
 * store lock is requested, so a refused request does not wait for it. Under the lock, rows pass
 * through decode_definition_row, and database failures in the get, save and delete paths become
 * orchestration errors naming the step that failed. The single-row lookup and the read-back after
 * a save share one SELECT, so both hand out a definition in the same form.
 */
#include "orchestration/store/definitions.hpp"

#include <fmt/format.h>

#include "core/ids/ids.hpp"
#include "core/white_space.hpp"
#include "orchestration/model/orchestration_errors.hpp"
#include "orchestration/records/json_column.hpp"
#include "orchestration/store/store_frame.hpp"
#include "storage/query/query.hpp"

namespace qz::orchestration {
namespace {

const std::string& definition_by_id_sql() {
  // Built on first use and kept for the life of the process, as the column list does not change
  // between calls.
  static const std::string sql =
      fmt::format("SELECT {} FROM orchestration_definitions WHERE id = ?1", kDefinitionColumns);
  return sql;
}

}  // namespace

Result<std::optional<OrchestrationDefinition>> get_orchestration_definition(storage::Database& database,
                                                                            std::string_view id) {
  return with_store_lock(
      database, kLockOrchestrationDatabase,
      [&](storage::Connection& connection) -> Result<std::optional<OrchestrationDefinition>> {
        auto row = storage::query_optional_row(connection, definition_by_id_sql(), decode_definition_row, id);
        if (!row) return fail(orchestration_sqlite_error("Get orchestration definition failed", row.error()));
        // The outer result is known to hold a value here; what moves out is the optional inside
        // it, empty when no row matched.
        return std::move(*row);
      });
}

Result<std::vector<OrchestrationDefinition>> list_orchestration_definitions(
    storage::Database& database, const std::optional<std::string>& project_path) {
  // A NULL ?1 makes the first condition true for every row, so a call without a project lists the
  // definitions of all projects.
  static const std::string sql = fmt::format(
      "SELECT {} FROM orchestration_definitions WHERE ?1 IS NULL OR project_path IS NULL OR project_path = ?1 "
      "ORDER BY updated_at DESC, name COLLATE NOCASE",
      kDefinitionColumns);
  static constexpr storage::ListSentences kSentences{
      "Prepare orchestration definition list failed: ", "List orchestration definitions failed: ",
      "Decode orchestration definitions failed: "};
  return with_store_lock(database, kLockOrchestrationDatabase, [&](storage::Connection& connection) {
    return storage::query_list(connection, sql, kSentences, decode_definition_row, project_path);
  });
}

Result<OrchestrationDefinition> save_orchestration_definition(storage::Database& database,
                                                              const SaveOrchestrationDefinitionInput& input,
                                                              const time::Clock& clock) {
  const std::string_view name = trim_white_space(input.name);
  if (name.empty()) return fail(invalid_orchestration_request("name must not be empty"));
  // The id is only tested for blankness and otherwise stored as given, with outer spaces kept,
  // while the name is stored trimmed.
  const std::string id = input.id && !is_blank(*input.id) ? *input.id : ids::new_uuid_v4();
  QZ_TRY(const std::string plan_text, encode_json_column(input.plan, "plan"));
  const std::int64_t now = time::unix_millis(clock);
  return with_store_lock(
      database, kLockOrchestrationDatabase, [&](storage::Connection& connection) -> Result<OrchestrationDefinition> {
        // ?6 fills both timestamps on an insert. On a conflict created_at is not in the update
        // list and stays, and the version is taken from the stored row: a third save finds 2 and
        // writes 3. Using excluded.version would give 1, the value offered for insertion.
        auto saved = storage::execute_sql_with_params(
            connection,
            "INSERT INTO orchestration_definitions (id, project_path, name, description, version, plan_json, "
            "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, 1, ?5, ?6, ?6) ON CONFLICT(id) DO UPDATE SET "
            "project_path = excluded.project_path, name = excluded.name, description = excluded.description, "
            "plan_json = excluded.plan_json, version = orchestration_definitions.version + 1, updated_at = "
            "excluded.updated_at",
            id, input.project_path, name, input.description, plan_text, now);
        if (!saved) return fail(orchestration_sqlite_error("Save orchestration definition failed", saved.error()));
        auto stored = storage::query_one_row(connection, definition_by_id_sql(), decode_definition_row, id);
        if (!stored) return fail(orchestration_sqlite_error("Reload orchestration definition failed", stored.error()));
        return std::move(*stored);
      });
}

Result<bool> delete_orchestration_definition(storage::Database& database, std::string_view id) {
  if (is_blank(id)) return fail(invalid_orchestration_request("definition id must not be empty"));
  return with_store_lock(database, kLockOrchestrationDatabase, [&](storage::Connection& connection) -> Result<bool> {
    auto deleted =
        storage::execute_sql_with_params(connection, "DELETE FROM orchestration_definitions WHERE id = ?1", id);
    if (!deleted) return fail(orchestration_sqlite_error("Delete orchestration definition failed", deleted.error()));
    // The count of deleted rows tells the two outcomes apart.
    return *deleted > 0;
  });
}

}  // namespace qz::orchestration
