/*
 * Stores plan documents in the SQLite table `task_plans`, where a row's status is either active or
 * archived as far as these statements set it. Reads share one helper that returns a single
 * optional text, and the simple writes are one statement each. Saving is the exception: it looks
 * up, then updates or inserts inside one transaction, because the choice depends on what the
 * lookup saw.
 */
#include "documentation/spec_writer/store/task_plans.hpp"

#include <cstdint>
#include <string>

#include "storage/database.hpp"
#include "storage/query/query.hpp"
#include "storage/query/run_write.hpp"
#include "storage/transaction.hpp"

namespace qz::documentation::store {

namespace task_plans_detail {

// Runs a query with one bound key as `?1` and returns the first column's text, or nothing when no
// row matches. `lead` goes in front of an error, so each caller keeps its own wording.
Result<std::optional<std::string>> read_text(storage::Database& database, std::string_view lead, std::string_view sql,
                                             std::string_view key) {
  return database.with_connection([&](storage::Connection& connection) {
    return storage::with_context(storage::query_optional_value(connection, sql, &storage::Row::text, key), lead);
  });
}

}  // namespace task_plans_detail

Result<std::optional<std::string>> get_active_task_plan_json(storage::Database& database,
                                                             std::string_view project_path) {
  // `datetime('now')` counts whole seconds, so several active rows can tie on `updated_at`. After
  // a save the tie does not matter for this read, since every active row of the project then holds
  // the same document.
  return task_plans_detail::read_text(database, "Get task plan failed: ",
                                      "SELECT plan_json FROM task_plans WHERE project_path = ?1 AND status = 'active' "
                                      "ORDER BY updated_at DESC LIMIT 1",
                                      project_path);
}

Result<std::optional<std::string>> get_active_task_plan_id(storage::Database& database, std::string_view project_path) {
  return task_plans_detail::read_text(database, "Get active plan ID failed: ",
                                      "SELECT id FROM task_plans WHERE project_path = ?1 AND status = 'active' ORDER "
                                      "BY updated_at DESC LIMIT 1",
                                      project_path);
}

// Takes the id as given and does not look for an active plan first, unlike save_active_task_plan,
// which finds a free id itself.
Result<void> insert_active_task_plan(storage::Database& database, std::string_view id, std::string_view project_path,
                                     std::string_view plan_json) {
  return storage::run_write(database, "Insert task plan failed: ",
                            "INSERT INTO task_plans (id, project_path, plan_json, status, created_at, updated_at) "
                            "VALUES (?1, ?2, ?3, 'active', datetime('now'), datetime('now'))",
                            id, project_path, plan_json);
}

Result<void> update_active_task_plan_json(storage::Database& database, std::string_view project_path,
                                          std::string_view plan_json) {
  // The document is `?1` and the project `?2`, the reverse of their order in the signature. Both
  // are text, so swapped arguments would still compile.
  return storage::run_write(database, "Update task plan failed: ",
                            "UPDATE task_plans SET plan_json = ?1, updated_at = datetime('now') WHERE "
                            "project_path = ?2 AND status = 'active'",
                            plan_json, project_path);
}

Result<void> save_active_task_plan(storage::Database& database, std::string_view project_path,
                                   std::string_view plan_json, std::int64_t created_millis,
                                   TaskPlanSaveStep& failed_step) {
  // Set before any work, so a failure to get the connection or begin the transaction also counts
  // as a lookup failure. Each branch below moves it on before its first statement.
  failed_step = TaskPlanSaveStep::kLookup;
  return database.with_connection([&](storage::Connection& connection) -> Result<void> {
    // Immediate mode takes SQLite's write lock before the lookup, so no other connection can
    // insert a plan between the lookup and the write. The statements below use this connection
    // directly, because the functions above would each ask the database for one again and are not
    // handed this transaction.
    QZ_TRY(storage::Transaction transaction,
           storage::with_context(storage::Transaction::begin(connection, storage::Transaction::Mode::kImmediate),
                                 "Get active plan ID failed: "));
    QZ_TRY(const auto active,
           storage::with_context(
               storage::query_optional_value(connection,
                                             "SELECT id FROM task_plans WHERE project_path = ?1 AND status = 'active' "
                                             "LIMIT 1",
                                             &storage::Row::text, project_path),
               "Get active plan ID failed: "));
    // Only the presence of a row counts here; the id is not used, as the update goes by project
    // and reaches all its active rows.
    if (active) {
      failed_step = TaskPlanSaveStep::kUpdate;
      QZ_TRY_VOID(storage::with_context(
          storage::execute_sql_with_params(connection,
                                           "UPDATE task_plans SET plan_json = ?1, updated_at = "
                                           "datetime('now') WHERE project_path = ?2 AND status = 'active'",
                                           plan_json, project_path),
          "Update task plan failed: "));
      // A failed commit is reported under the step that was being written, here the update.
      return storage::with_context(transaction.commit(), "Update task plan failed: ");
    }
    failed_step = TaskPlanSaveStep::kInsert;
    // Two projects saved for the first time in the same millisecond would
    // share the id: the later one takes the next free millisecond.
    std::string new_id;
    // If `created_millis` is 1000 and `spec-1000` is taken, the next try is `spec-1001`. The check
    // goes by id alone, so plans of other projects and archived ones count as taken too. The write
    // lock is already held, so an id found free stays free until the insert.
    for (std::int64_t millis = created_millis;; ++millis) {
      new_id = "spec-" + std::to_string(millis);
      QZ_TRY(const auto taken, storage::with_context(storage::query_optional_value(
                                                         connection, "SELECT 1 FROM task_plans WHERE id = ?1",
                                                         &storage::Row::int64, new_id),
                                                     "Insert task plan failed: "));
      if (!taken) break;
    }
    QZ_TRY_VOID(storage::with_context(
        storage::execute_sql_with_params(
            connection,
            "INSERT INTO task_plans (id, project_path, plan_json, status, created_at, updated_at) "
            "VALUES (?1, ?2, ?3, 'active', datetime('now'), datetime('now'))",
            new_id, project_path, plan_json),
        "Insert task plan failed: "));
    return storage::with_context(transaction.commit(), "Insert task plan failed: ");
  });
}

// The row stays and keeps its id, but the active lookups no longer see it, so the project's next
// save inserts a new plan if no other is active.
Result<void> archive_task_plan(storage::Database& database, std::string_view id) {
  return storage::run_write(database, "Archive task plan failed: ",
                            "UPDATE task_plans SET status = 'archived', updated_at = datetime('now') WHERE id = ?1",
                            id);
}

// Removes the row whatever its status, which also frees its id for a later save.
Result<void> delete_task_plan(storage::Database& database, std::string_view id) {
  return storage::run_write(database, "Delete task plan failed: ", "DELETE FROM task_plans WHERE id = ?1", id);
}

}  // namespace qz::documentation::store
