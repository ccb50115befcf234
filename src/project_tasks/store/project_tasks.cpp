/*
 * Reads and writes the project_tasks table: the list and single-row reads share one column list
 * and one row mapper, and writes go through an upsert, a status update, a delete and two
 * transactional batches. A batch takes the connection once through with_connection and runs its
 * statements inside one transaction, committing only after the last entry succeeded. Errors carry
 * a prefix that names the step. The time and the status are written as given, so checking them
 * belongs to the caller.
 */
#include "project_tasks/store/project_tasks.hpp"

#include <fmt/format.h>

#include <unordered_set>

#include "core/white_space.hpp"
#include "storage/database.hpp"
#include "storage/query/query.hpp"
#include "storage/query/run_write.hpp"
#include "storage/transaction.hpp"

namespace qz::project_tasks {

namespace project_tasks_detail {

constexpr std::string_view kTaskColumns = kProjectTaskColumns;

// Every column but id and created_at takes the new value.
constexpr std::string_view kUpsertTask = R"sql(
INSERT INTO project_tasks (id, project_path, title, details, status, order_index, images, completed_at,
  completion_note, completion_percent, created_at, updated_at, spec, merged_into, parent_task_id, needs_action,
  owner_membership_id, completed_session_id, attachments)
VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19)
ON CONFLICT(id) DO UPDATE SET
  project_path = excluded.project_path, title = excluded.title, details = excluded.details,
  status = excluded.status, order_index = excluded.order_index, images = excluded.images,
  completed_at = excluded.completed_at, completion_note = excluded.completion_note,
  completion_percent = excluded.completion_percent, updated_at = excluded.updated_at, spec = excluded.spec,
  merged_into = excluded.merged_into, parent_task_id = excluded.parent_task_id,
  needs_action = excluded.needs_action, owner_membership_id = excluded.owner_membership_id,
  completed_session_id = excluded.completed_session_id, attachments = excluded.attachments
)sql";

// Each id gets its index in the list. An id of another project matches no row but still uses up
// its position: with a, x, b and x foreign, a gets 0 and b gets 2, which keeps the order with a
// gap. An id given twice ends at its later position, and tasks left out keep their old
// order_index.
Result<void> reorder_locked(storage::Connection& connection, std::string_view project_path,
                            const std::vector<std::string>& ordered_ids) {
  QZ_TRY(storage::Transaction transaction,
         storage::with_context(storage::Transaction::begin(connection), "Begin reorder tx: "));
  std::int64_t position = 0;
  for (const std::string& id : ordered_ids) {
    QZ_TRY_VOID(storage::with_context(
        storage::execute_sql_with_params(connection,
                                         "UPDATE project_tasks SET order_index = ?2 WHERE id = ?1 AND "
                                         "project_path = ?3",
                                         id, position, project_path),
        "Reorder project_task: "));
    ++position;
  }
  QZ_TRY_VOID(storage::with_context(transaction.commit(), "Commit reorder tx: "));
  return {};
}

AppError complete_project_task_error(std::string_view task_id, const storage::SqlError& error) {
  return storage::database_error(fmt::format("Complete project task {} failed: ", task_id), error);
}

// A completion keeps the first completion time and does not look at the
// current status: completing a done task again only moves updated_at and
// the completing session and provenance.
constexpr std::string_view kCompleteTask = R"sql(
UPDATE project_tasks SET status = 'done', completion_percent = 100, completed_at = COALESCE(completed_at, ?1),
  updated_at = ?1, completed_session_id = ?2, merged_into = ?3
WHERE id = ?4 AND project_path = ?5
)sql";

// Stops at the first bad entry in list order, before any row is touched. The non-empty list it
// ensures is also what lets complete_locked name the first entry when the statement cannot be
// prepared.
Result<void> check_completions(std::string_view project_path, const std::vector<ProjectTaskCompletion>& completions) {
  if (is_blank(project_path)) {
    return fail(AppError::database("Complete project tasks requires a non-empty project path"));
  }
  if (completions.empty()) return fail(AppError::database("Complete project tasks requires at least one task"));
  // The views point into the ids of the caller's vector, which outlives this local set.
  std::unordered_set<std::string_view> seen;
  seen.reserve(completions.size());
  for (const ProjectTaskCompletion& c : completions) {
    if (is_blank(c.id)) return fail(AppError::database("Complete project tasks requires non-empty task ids"));
    if (is_blank(c.completed_session_id)) {
      return fail(AppError::database(
          fmt::format("Complete project task {} requires a non-empty completed session id", c.id)));
    }
    if (is_blank(c.merged_into)) {
      return fail(
          AppError::database(fmt::format("Complete project task {} requires non-empty merge provenance", c.id)));
    }
    // The row count could not catch a repeated id: the second update would match the same row
    // again, count 1, and overwrite the session and provenance of the first. With a, b, a the
    // third entry is refused. Ids are compared exactly, so a trailing space makes a different id.
    if (!seen.insert(c.id).second) {
      return fail(AppError::database(fmt::format("Complete project tasks contains duplicate id {}", c.id)));
    }
  }
  return {};
}

Result<std::int64_t, storage::SqlError> run_completion(storage::Statement& update, std::string_view project_path,
                                                       const ProjectTaskCompletion& c, std::int64_t now) {
  // The arguments bind to ?1 through ?5 in this order; now fills ?1, which the statement uses for
  // both times. A row completed at 100 and completed again at 200 keeps 100 and gets 200 as its
  // update time.
  QZ_TRY_VOID(storage::bind_parameters(update, now, c.completed_session_id, c.merged_into, c.id, project_path));
  return storage::execute_prepared(update);
}

Result<void> complete_locked(storage::Connection& connection, std::string_view project_path,
                             const std::vector<ProjectTaskCompletion>& completions, std::int64_t now) {
  QZ_TRY(storage::Transaction transaction,
         storage::with_context(storage::Transaction::begin(connection), "Begin complete project tasks transaction: "));
  // One statement for every entry; should it not even prepare, the first
  // entry is the one that failed.
  auto prepared = connection.prepare(kCompleteTask);
  if (!prepared.has_value()) return fail(complete_project_task_error(completions.front().id, prepared.error()));
  storage::Statement& update = *prepared;
  for (const ProjectTaskCompletion& c : completions) {
    auto changed = run_completion(update, project_path, c, now);
    if (!changed.has_value()) return fail(complete_project_task_error(c.id, changed.error()));
    // The upsert's conflict rule rests on id being unique, so the count is 0 or 1. Zero means the
    // id is unknown or belongs to another project; returning here skips the commit, so entries
    // already updated in this run do not stay completed either.
    if (*changed != 1) {
      return fail(AppError::database(fmt::format(
          "Complete project task {} failed: task does not exist in project {}", c.id, project_path)));
    }
  }
  QZ_TRY_VOID(storage::with_context(transaction.commit(), "Commit complete project tasks transaction: "));
  return {};
}

}  // namespace project_tasks_detail

// Positions 0 to 18 must follow the order of kTaskColumns; a column added in the middle shifts
// every later number. The first value that cannot be read ends the mapping with its error, so no
// half-filled task is returned.
Result<ProjectTask, storage::SqlError> map_project_task_row(const storage::Row& row) {
  ProjectTask task;
  QZ_TRY(task.id, row.text(0));
  QZ_TRY(task.project_path, row.text(1));
  QZ_TRY(task.title, row.text(2));
  QZ_TRY(task.details, row.text(3));
  QZ_TRY(task.status, row.text(4));
  QZ_TRY(task.order_index, row.int64(5));
  QZ_TRY(task.images, row.text(6));
  // Read as optional because a status change away from done writes NULL here and into
  // completion_percent, while completed_session_id is cleared to an empty string and stays plain
  // text.
  QZ_TRY(task.completed_at, row.optional_int64(7));
  QZ_TRY(task.completion_note, row.text(8));
  QZ_TRY(task.completion_percent, row.optional_int64(9));
  QZ_TRY(task.created_at, row.int64(10));
  QZ_TRY(task.updated_at, row.int64(11));
  QZ_TRY(task.spec, row.text(12));
  QZ_TRY(task.merged_into, row.text(13));
  QZ_TRY(task.parent_task_id, row.text(14));
  QZ_TRY(task.needs_action, row.flag32(15));
  QZ_TRY(task.owner_membership_id, row.text(16));
  QZ_TRY(task.completed_session_id, row.text(17));
  QZ_TRY(task.attachments, row.text(18));
  return task;
}

Result<std::vector<ProjectTask>> list_project_task_rows(storage::Database& database, std::string_view project_path) {
  // The path is bound as a parameter; only the fixed column list is formatted into the text. Tasks
  // with the same order_index come oldest first.
  const std::string sql =
      fmt::format("SELECT {} FROM project_tasks WHERE project_path = ?1 ORDER BY order_index ASC, created_at ASC",
                  project_tasks_detail::kTaskColumns);
  return database.with_connection([&](storage::Connection& connection) {
    return storage::query_list(
        connection, sql,
        storage::ListSentences{"Prepare list project_tasks: ", "Query project_tasks: ", "Row iterate: "},
        map_project_task_row, project_path);
  });
}

Result<std::vector<ProjectTask>> list_all_project_task_rows(storage::Database& database) {
  const std::string sql =
      fmt::format("SELECT {} FROM project_tasks ORDER BY project_path ASC, order_index ASC, created_at ASC",
                  project_tasks_detail::kTaskColumns);
  return database.with_connection([&](storage::Connection& connection) {
    return storage::query_list(
        connection, sql,
        storage::ListSentences{"Prepare list_all project_tasks: ", "Query all project_tasks: ", "Row iterate: "},
        map_project_task_row);
  });
}

// The SQL text is built once, on the first call, and reused by later ones. An id without a row
// gives an empty optional, not an error.
Result<std::optional<ProjectTask>> get_project_task(storage::Database& database, std::string_view id) {
  // Read by every task save: the statement is the cached one.
  static const std::string sql =
      fmt::format("SELECT {} FROM project_tasks WHERE id = ?1", project_tasks_detail::kTaskColumns);
  return database.with_connection([&](storage::Connection& connection) -> Result<std::optional<ProjectTask>> {
    QZ_TRY(storage::CachedStatement statement,
           storage::with_context(connection.prepare_cached(sql), "Get project_task: "));
    return storage::with_context(storage::query_optional_row(*statement, map_project_task_row, id),
                                 "Get project_task: ");
  });
}

// The values bind in the order of the INSERT's column list, so the compiler would not notice a
// swapped pair of the same type. The creation time is bound each time but has effect only when the
// row is new.
Result<void> upsert_project_task(storage::Database& database, const ProjectTask& t) {
  return storage::run_write(database, "Upsert project_task failed: ", project_tasks_detail::kUpsertTask, t.id,
                            t.project_path, t.title, t.details, t.status, t.order_index, t.images, t.completed_at,
                            t.completion_note, t.completion_percent, t.created_at, t.updated_at, t.spec, t.merged_into,
                            t.parent_task_id, t.needs_action, t.owner_membership_id, t.completed_session_id,
                            t.attachments);
}

Result<void> update_project_task_status(storage::Database& database, std::string_view id, std::string_view status,
                                        std::int64_t now) {
  if (status == "done") {
    return storage::run_write(database, "Set project_task status: ",
                              "UPDATE project_tasks SET status = ?2, completed_at = COALESCE(completed_at, "
                              "?3), updated_at = ?3 WHERE id = ?1",
                              id, status, now);
  }
  // Each status other than done clears the completion in the same statement, so a reopened task is
  // not seen with its old completion time. An id without a row changes nothing.
  return storage::run_write(database, "Set project_task status: ",
                            "UPDATE project_tasks SET status = ?2, completed_at = NULL, completion_percent = "
                            "NULL, completed_session_id = '', updated_at = ?3 WHERE id = ?1",
                            id, status, now);
}

Result<void> complete_project_tasks(storage::Database& database, std::string_view project_path,
                                    const std::vector<ProjectTaskCompletion>& completions, std::int64_t now) {
  QZ_TRY_VOID(project_tasks_detail::check_completions(project_path, completions));
  return database.with_connection([&](storage::Connection& connection) {
    return project_tasks_detail::complete_locked(connection, project_path, completions, now);
  });
}

Result<void> reorder_project_task_rows(storage::Database& database, std::string_view project_path,
                                       const std::vector<std::string>& ordered_ids) {
  return database.with_connection([&](storage::Connection& connection) {
    return project_tasks_detail::reorder_locked(connection, project_path, ordered_ids);
  });
}

Result<void> delete_project_task_row(storage::Database& database, std::string_view id) {
  return storage::run_write(database, "Delete project_task: ", "DELETE FROM project_tasks WHERE id = ?1", id);
}

}  // namespace qz::project_tasks
