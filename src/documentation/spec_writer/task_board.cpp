/*
 * Turns the task plan store's results into the texts shown to the caller: each function makes one
 * store call and, on failure, puts its own lead before the store's error. Success passes the plan
 * text through or returns nothing further. The calls block on the database and keep no state
 * between them.
 */
#include "documentation/spec_writer/task_board.hpp"

#include "core/app_error.hpp"
#include "core/log/log.hpp"
#include "core/time/clock.hpp"
#include "documentation/spec_writer/project_tree.hpp"
#include "documentation/spec_writer/store/task_plans.hpp"

namespace qz::documentation {

Result<std::optional<std::string>, std::string> load_task_board_state(storage::Database& database,
                                                                      const std::string& project_path) {
  auto plan = store::get_active_task_plan_json(database, project_path);
  // A project without an active plan is a success holding an empty optional, so only a real read
  // error fails here.
  if (!plan.has_value()) return fail("Failed to load spec writer state: " + plan.error().display());
  return std::move(*plan);
}

Result<void, std::string> save_task_board_state(storage::Database& database, const std::string& project_path,
                                                const std::string& state_json) {
  store::TaskPlanSaveStep step = store::TaskPlanSaveStep::kLookup;
  // The current time is the first number tried for a new plan's id and goes unused when an active
  // plan exists. `step` is filled in by the call and is read only after a failure.
  auto saved = store::save_active_task_plan(database, project_path, state_json, time::unix_millis(), step);
  if (saved.has_value()) return {};
  switch (step) {
    case store::TaskPlanSaveStep::kLookup:
      return fail("Failed to check existing state: " + saved.error().display());
    case store::TaskPlanSaveStep::kInsert:
      return fail("Failed to save spec writer state: " + saved.error().display());
    // Leaves the switch for the return below it, which gives the function a result on every path.
    case store::TaskPlanSaveStep::kUpdate:
      break;
  }
  return fail("Failed to update spec writer state: " + saved.error().display());
}

Result<void, std::string> archive_task_plan(storage::Database& database, const std::string& plan_id) {
  auto archived = store::archive_task_plan(database, plan_id);
  if (!archived.has_value()) return fail("Failed to archive: " + archived.error().display());
  // Also logged when the id matched no row, since the store does not report how many rows changed.
  QZ_LOG_INFO(kSpecWriterLogTarget, "Archived spec state {}", plan_id);
  return {};
}

Result<void, std::string> delete_task_plan(storage::Database& database, const std::string& plan_id) {
  auto deleted = store::delete_task_plan(database, plan_id);
  if (!deleted.has_value()) return fail("Failed to delete: " + deleted.error().display());
  QZ_LOG_INFO(kSpecWriterLogTarget, "Deleted spec state {}", plan_id);
  return {};
}

}  // namespace qz::documentation
